// Rotation-group helpers of the explicit integrator: composition of rotation
// vectors through quaternions and the inverse tangent operator with its
// small-angle series, checked against rotation matrices and closed forms.
#include <gtest/gtest.h>

#include "foundation/LinearAlgebra.h"
#include "solvers/CSolverExplicit.h"

#include <cmath>

namespace {

//! rotation matrix of a rotation vector (Rodrigues)
Matrix3D Rotation(const Vector3D& r)
{
    const Real angle = r.GetL2Norm();
    Matrix3D m(3, 3, 0.);
    for (Index i = 0; i < 3; i++) { m(i, i) = 1.; }
    if (angle == 0.) { return m; }
    const Real a = std::sin(angle) / angle, b = (1. - std::cos(angle)) / (angle * angle);
    const Real s[3][3] = {{0., -r[2], r[1]}, {r[2], 0., -r[0]}, {-r[1], r[0], 0.}};
    for (Index i = 0; i < 3; i++) {
        for (Index j = 0; j < 3; j++) {
            Real s2 = 0.;
            for (Index k = 0; k < 3; k++) { s2 += s[i][k] * s[k][j]; }
            m(i, j) += a * s[i][j] + b * s2;
        }
    }
    return m;
}

void ExpectNear(const Vector3D& a, const Vector3D& b, Real tolerance)
{
    for (Index i = 0; i < 3; i++) { EXPECT_NEAR(a[i], b[i], tolerance) << "component " << i; }
}

} // namespace

TEST(ExplicitLieGroup, ComposeRotationVectors)
{
    typedef CSolverExplicitTimeInt S;
    ExpectNear(S::ComposeRotationVectors(Vector3D({0., 0., 1.}), Vector3D({0., 0., 0.5})), Vector3D({0., 0., 1.5}), 1e-15);
    ExpectNear(S::ComposeRotationVectors(Vector3D({0.3, -0.2, 0.7}), Vector3D({-0.3, 0.2, -0.7})), Vector3D({0., 0., 0.}), 1e-15);
    // 6.5 about z, expressed with an angle below 2 pi (about -z)
    ExpectNear(S::ComposeRotationVectors(Vector3D({0., 0., 6.}), Vector3D({0., 0., 0.5})), Vector3D({0., 0., 6.5 - 4. * M_PI}), 1e-14);
    // general axes: the composed vector is the rotation of R(a) R(b)
    const Vector3D a({0.3, 0., 0.}), b({0., 0.4, 0.});
    const Vector3D c = S::ComposeRotationVectors(a, b);
    ExpectNear(c, Vector3D({0.29598, 0.39698, 0.06000}), 5e-6);
    const Matrix3D product = Rotation(a) * Rotation(b);
    const Matrix3D composed = Rotation(c);
    for (Index i = 0; i < 3; i++) {
        for (Index j = 0; j < 3; j++) { EXPECT_NEAR(product(i, j), composed(i, j), 1e-15); }
    }
}

TEST(ExplicitLieGroup, TangentOperatorInverse)
{
    typedef CSolverExplicitTimeInt S;
    const Matrix3D identity = S::RotationVectorTangentOperatorInverse(Vector3D({0., 0., 0.}));
    for (Index i = 0; i < 3; i++) {
        for (Index j = 0; j < 3; j++) { EXPECT_EQ(identity(i, j), i == j ? 1. : 0.); }
    }
    // the series branch (|theta| <= 0.02) and the tangent branch meet at the switch
    const Vector3D axis({0.6, -0.8, 0.});
    const Matrix3D below = S::RotationVectorTangentOperatorInverse(0.02 * axis);
    const Matrix3D above = S::RotationVectorTangentOperatorInverse((0.02 * (1. + 1e-12)) * axis);
    for (Index i = 0; i < 9; i++) { EXPECT_NEAR(below.GetDataPointer()[i], above.GetDataPointer()[i], 1e-14); }
    // closed form I + 0.5 skew + (1 - g)/phi^2 skew^2 at a large angle; the axis is an eigenvector with value 1
    const Vector3D theta({0.9, 0.3, -1.1});
    const Matrix3D t = S::RotationVectorTangentOperatorInverse(theta);
    ExpectNear(t * theta, theta, 1e-14);
    const Real phi = theta.GetL2Norm();
    const Real g = 0.5 * phi / std::tan(0.5 * phi);
    const Real s[3][3] = {{0., -theta[2], theta[1]}, {theta[2], 0., -theta[0]}, {-theta[1], theta[0], 0.}};
    for (Index i = 0; i < 3; i++) {
        for (Index j = 0; j < 3; j++) {
            Real s2 = 0.;
            for (Index k = 0; k < 3; k++) { s2 += s[i][k] * s[k][j]; }
            EXPECT_NEAR(t(i, j), (i == j ? 1. : 0.) + 0.5 * s[i][j] + (1. - g) / (phi * phi) * s2, 1e-14);
        }
    }
}
