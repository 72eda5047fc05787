// Constant matrices and Gauss-Legendre integration rules, built when the
// library is loaded and never changed: unit and zero 3x3 matrices for
// rotations, and the points and weights on [-1, 1] of the rules of orders 2 to 5
// (points ascending, weights in the order of their points) for integration
// along beams and cables.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/Matrix.h"
#include "foundation/SlimVector.h"

extern const Matrix3DF unitMatrix3DF;            //!< 3x3 identity of float
extern const Matrix3D unitMatrix3D;              //!< 3x3 identity
extern const Matrix3D zeroMatrix3D;              //!< 3x3 zero matrix
extern const MatrixBase<int> unitMatrix3DInt;    //!< 3x3 identity of int (heap storage)

extern const SlimVector<2> gaussPoints2;
extern const SlimVector<2> gaussWeights2;
extern const SlimVector<3> gaussPoints3;
extern const SlimVector<3> gaussWeights3;
extern const SlimVector<4> gaussPoints4;
extern const SlimVector<4> gaussWeights4;
extern const SlimVector<5> gaussPoints5;
extern const SlimVector<5> gaussWeights5;
