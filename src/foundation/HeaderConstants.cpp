/*
 * Initialization runs from top to bottom here, so the square roots must stand above the point and
 * weight lists built from them; static objects in other source files cannot count on these
 * constants being ready.
 */
#include "foundation/HeaderConstants.h"

#include <cmath>

const Matrix3DF unitMatrix3DF(3, 3, {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f});
const Matrix3D unitMatrix3D(3, 3, {1., 0., 0., 0., 1., 0., 0., 0., 1.});
const Matrix3D zeroMatrix3D(3, 3, 0.);
const MatrixBase<int> unitMatrix3DInt(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});

namespace {
const Real gauss2 = std::sqrt(1. / 3.);
const Real gauss3 = std::sqrt(0.6);
// Outer point, about 0.861; the minus sign in gauss4b gives the inner one, about 0.340.
const Real gauss4a = std::sqrt(3. / 7. + std::sqrt(120.) / 35.);
const Real gauss4b = std::sqrt(3. / 7. - std::sqrt(120.) / 35.);
const Real gauss4c = 5. / (3. * std::sqrt(120.));
} // namespace

const SlimVector<2> gaussPoints2({-gauss2, gauss2});
const SlimVector<2> gaussWeights2({1., 1.});
const SlimVector<3> gaussPoints3({-gauss3, 0., gauss3});
const SlimVector<3> gaussWeights3({5. / 9., 8. / 9., 5. / 9.});
const SlimVector<4> gaussPoints4({-gauss4a, -gauss4b, gauss4b, gauss4a});
// The offset gauss4c, about 0.152, cancels in the sum: 2 * 0.348 + 2 * 0.652 = 2, the interval
// length.
const SlimVector<4> gaussWeights4({0.5 - gauss4c, 0.5 + gauss4c, 0.5 + gauss4c, 0.5 - gauss4c});
// tabulated values, used as given (they differ from the closed forms in the last digit)
const SlimVector<5> gaussPoints5({-0.906179845938664, -0.5384693101056831, 0., 0.5384693101056831, 0.906179845938664});
const SlimVector<5> gaussWeights5({0.23692688505618914, 0.47862867049936636, 0.5688888888888889,
                                   0.47862867049936636, 0.23692688505618914});
