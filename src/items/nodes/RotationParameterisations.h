// Rotation parameterisations of the rigid-body nodes: rotation matrices and the
// G matrices that map parameter rates to angular velocities (omega = G * rates
// in the global frame, omegaLocal = Glocal * rates in the body frame).
// All formulas are finite for every argument; the rotation vector uses forms
// that keep full accuracy near zero angle.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/LinearAlgebra.h"
#include "foundation/Matrix.h"
#include "foundation/SlimVector.h"
#include "foundation/Vector.h"

#include <cmath>

namespace RigidBodyMath {

//! S(u) x = u cross x
inline Matrix3D SkewMatrix(const Vector3D& u)
{
    return Matrix3D(3, 3, {0., -u[2], u[1], u[2], 0., -u[0], -u[1], u[0], 0.});
}

//! rotation about z by angle
inline Matrix3D RotationMatrixZ(Real angle)
{
    const Real c = std::cos(angle), s = std::sin(angle);
    return Matrix3D(3, 3, {c, -s, 0., s, c, 0., 0., 0., 1.});
}

//! rotation matrix of the Euler parameters ep (at least 4 items, e0 scalar part); no
//! normalisation: parameters off the unit sphere give a matrix that is not orthogonal
template <class TVector>
Matrix3D EulerParametersToRotationMatrix(const TVector& ep)
{
    const Real e0 = ep[0], e1 = ep[1], e2 = ep[2], e3 = ep[3];
    return Matrix3D(3, 3,
                    {1. - 2. * (e2 * e2 + e3 * e3), 2. * (e1 * e2 - e0 * e3), 2. * (e1 * e3 + e0 * e2),
                     2. * (e1 * e2 + e0 * e3), 1. - 2. * (e1 * e1 + e3 * e3), 2. * (e2 * e3 - e0 * e1),
                     2. * (e1 * e3 - e0 * e2), 2. * (e2 * e3 + e0 * e1), 1. - 2. * (e1 * e1 + e2 * e2)});
}

//! global-frame G of Euler parameters (3 x 4); linear in ep, so G(ep_t) is G_t
template <class TVector>
ConstSizeMatrix<12> EulerParametersG(const TVector& ep)
{
    const Real e0 = ep[0], e1 = ep[1], e2 = ep[2], e3 = ep[3];
    return ConstSizeMatrix<12>(3, 4, {-2. * e1, 2. * e0, -2. * e3, 2. * e2,
                                      -2. * e2, 2. * e3, 2. * e0, -2. * e1,
                                      -2. * e3, -2. * e2, 2. * e1, 2. * e0});
}

//! body-frame G of Euler parameters (3 x 4)
template <class TVector>
ConstSizeMatrix<12> EulerParametersGlocal(const TVector& ep)
{
    const Real e0 = ep[0], e1 = ep[1], e2 = ep[2], e3 = ep[3];
    return ConstSizeMatrix<12>(3, 4, {-2. * e1, 2. * e0, 2. * e3, -2. * e2,
                                      -2. * e2, -2. * e3, 2. * e0, 2. * e1,
                                      -2. * e3, 2. * e2, -2. * e1, 2. * e0});
}

//! A = Rx(phi0) Ry(phi1) Rz(phi2)
template <class TVector>
Matrix3D RxyzToRotationMatrix(const TVector& phi)
{
    const Real c0 = std::cos(phi[0]), s0 = std::sin(phi[0]);
    const Real c1 = std::cos(phi[1]), s1 = std::sin(phi[1]);
    const Real c2 = std::cos(phi[2]), s2 = std::sin(phi[2]);
    return Matrix3D(3, 3, {c1 * c2, -c1 * s2, s1,
                           s0 * s1 * c2 + c0 * s2, c0 * c2 - s0 * s1 * s2, -s0 * c1,
                           s0 * s2 - c0 * s1 * c2, c0 * s1 * s2 + s0 * c2, c0 * c1});
}

//! global-frame G of Tait-Bryan angles x, y, z (needs phi0, phi1)
template <class TVector>
ConstSizeMatrix<12> RxyzG(const TVector& phi)
{
    const Real c0 = std::cos(phi[0]), s0 = std::sin(phi[0]);
    const Real c1 = std::cos(phi[1]), s1 = std::sin(phi[1]);
    return ConstSizeMatrix<12>(3, 3, {1., 0., s1, 0., c0, -s0 * c1, 0., s0, c0 * c1});
}

//! body-frame G of Tait-Bryan angles x, y, z (needs phi1, phi2)
template <class TVector>
ConstSizeMatrix<12> RxyzGlocal(const TVector& phi)
{
    const Real c1 = std::cos(phi[1]), s1 = std::sin(phi[1]);
    const Real c2 = std::cos(phi[2]), s2 = std::sin(phi[2]);
    return ConstSizeMatrix<12>(3, 3, {c1 * c2, s2, 0., -c1 * s2, c2, 0., s1, 0., 1.});
}

//! time derivative of RxyzG (needs phi0, phi1 and their rates)
template <class TVector, class TVector_t>
ConstSizeMatrix<12> RxyzG_t(const TVector& phi, const TVector_t& phi_t)
{
    const Real c0 = std::cos(phi[0]), s0 = std::sin(phi[0]);
    const Real c1 = std::cos(phi[1]), s1 = std::sin(phi[1]);
    const Real p0 = phi_t[0], p1 = phi_t[1];
    return ConstSizeMatrix<12>(3, 3, {0., 0., c1 * p1,
                                      0., -s0 * p0, s0 * s1 * p1 - c0 * c1 * p0,
                                      0., c0 * p0, -s0 * c1 * p0 - c0 * s1 * p1});
}

//! time derivative of RxyzGlocal (needs phi1, phi2 and their rates)
template <class TVector, class TVector_t>
ConstSizeMatrix<12> RxyzGlocal_t(const TVector& phi, const TVector_t& phi_t)
{
    const Real c1 = std::cos(phi[1]), s1 = std::sin(phi[1]);
    const Real c2 = std::cos(phi[2]), s2 = std::sin(phi[2]);
    const Real p1 = phi_t[1], p2 = phi_t[2];
    return ConstSizeMatrix<12>(3, 3, {-s1 * c2 * p1 - c1 * s2 * p2, c2 * p2, 0.,
                                      s1 * s2 * p1 - c1 * c2 * p2, -s2 * p2, 0.,
                                      c1 * p1, 0., 0.});
}

//! Rodrigues' formula A = I + sin(phi)/phi S(r) + (1 - cos phi)/phi^2 S(r)^2, phi = |r|;
//! exactly the unit matrix for r = 0. The second coefficient is evaluated as
//! (1/2) (sin(phi/2)/(phi/2))^2, which equals it without the cancellation of 1 - cos phi,
//! and phi is formed without overflow or underflow of the squares.
inline Matrix3D RotationVectorToRotationMatrix(const Vector3D& r)
{
    const Real phi = std::hypot(r[0], std::hypot(r[1], r[2]));
    Matrix3D A(3, 3, {1., 0., 0., 0., 1., 0., 0., 0., 1.});
    if (phi == 0.) { return A; }
    const Real c1 = std::sin(phi) / phi;
    const Real halfSinc = std::sin(0.5 * phi) / (0.5 * phi);
    const Real c2 = 0.5 * halfSinc * halfSinc;
    const Matrix3D S = SkewMatrix(r);
    for (Index i = 0; i < 3; i++) {
        for (Index j = 0; j < 3; j++) {
            Real s2 = 0.;
            for (Index k = 0; k < 3; k++) { s2 += S(i, k) * S(k, j); }
            A(i, j) += c1 * S(i, j) + c2 * s2;
        }
    }
    return A;
}

//! rotation vector given as any vector of exactly 3 items
template <class TVector>
Matrix3D RotationVectorToRotationMatrix(const TVector& r)
{
    Vector3D v;
    v.CopyFrom(r); // "SlimVectorBase<T, >::CopyFrom(TVector) size mismatch" unless 3 items
    return RotationVectorToRotationMatrix(v);
}

//! Tait-Bryan angles x, y, z of a rotation matrix
inline Vector3D RotationMatrixToRxyzAngles(const Matrix3D& A)
{
    const Real a02 = A(0, 2);
    return Vector3D({std::atan2(-A(1, 2), A(2, 2)), std::atan2(a02, std::sqrt(std::fabs(1. - a02 * a02))), std::atan2(-A(0, 1), A(0, 0))});
}

//! rows x columns matrix times the items offset.. of a vector, first three rows only
template <class TMatrix, class TVector>
Vector3D Mult3(const TMatrix& G, const TVector& v)
{
    Vector3D result({0., 0., 0.});
    for (Index i = 0; i < 3; i++) {
        for (Index j = 0; j < G.NumberOfColumns(); j++) { result[i] += G(i, j) * v[j]; }
    }
    return result;
}

} // namespace RigidBodyMath
