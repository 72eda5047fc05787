// Weighted sums over the mesh nodes of a super element and the small-rotation
// fit of the rigid super-element marker, shared by the marker and its
// consistency check.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/Matrix.h"
#include "foundation/SlimVector.h"
#include "foundation/Vector.h"
#include "items/nodes/RotationParameterisations.h"
#include "system/CObject.h"

namespace SuperElementMarkerMath {

enum class MeshNodeQuantity { Position, Velocity, LocalPosition, LocalVelocity };

//! sum over i of weightingFactors[i] times the quantity of mesh node meshNodeNumbers[i]; the weights
//! are read with a checked access (fewer weights than nodes throw)
Vector3D WeightedMeshNodeSum(const CObjectSuperElement& body, const ArrayIndex& meshNodeNumbers, const Vector& weightingFactors,
                             MeshNodeQuantity quantity, ConfigurationType configuration);

//! R = I + f1 P + (1/2) f2^2 P P with P = skew(phi), t = |phi|, f1 = sin(t)/t, f2 = sin(t/2)/(t/2); unit matrix at phi = 0
Matrix3D RotationVectorToRotationMatrix(const Vector3D& rotationVector);

//! reference quantities of the rigid fit: r0 = offset + sum w_i y_i(Reference), arms r_k = y_k(Reference) - r0,
//! M = -sum w_k S(r_k) S(r_k) and s = sum w_k |r_k|^2
class ReferenceArms
{
    const CObjectSuperElement& body;
    const ArrayIndex& meshNodeNumbers;
    const Vector& weightingFactors;

public:
    Vector3D r0;
    Matrix3D M;
    Real s;

    ReferenceArms(const CObjectSuperElement& body, const Vector3D& offset, const ArrayIndex& meshNodeNumbers, const Vector& weightingFactors);
    //! r_k
    Vector3D Arm(Index k) const;
    //! M^-1 b (alternative approach; throws for a singular M) or b / s
    Vector3D Solve(const Vector3D& b, bool useAlternativeApproach) const;
};

} // namespace SuperElementMarkerMath
