// Planar ANCF cable: the computation shared by the cable element and the cable
// with axially moving material. The axis between two nodes of position and
// slope (x, y, slope x, slope y each) is a cubic Hermite curve of the axial
// coordinate 0 <= x <= L; the element resists axial strain (|r'| - 1) and
// bending (curvature of the axis), both with optional rate damping.
//
// Element coordinates q (8 items): node 0's four coordinates, then node 1's,
// each the node's ODE2 coordinates plus its reference coordinates. The derived
// types answer the four accessors (length, mass per length, material, integration
// rule) from their own parameter records.
#pragma once

#include "foundation/AutoDiff.h"
#include "foundation/HeaderConstants.h"
#include "foundation/Matrix.h"
#include "foundation/SlimVector.h"
#include "foundation/Vector.h"
#include "system/CObject.h"

#include <cmath>

class CObjectANCFCable2DBase : public CObjectBody
{
protected:
    mutable bool massMatrixComputed = false;           //!< precomputedMassMatrix is valid
    mutable ConstSizeMatrix<64> precomputedMassMatrix; //!< cached 8 x 8 mass matrix (depends on L and rhoA only)

public:
    //! length L of the undeformed cable
    virtual Real GetLength() const;
    //! mass per length rhoA
    virtual Real GetMassPerLength() const;
    //! EI, EA, bending damping, axial damping, reference axial strain, reference curvature
    virtual void GetMaterialParameters(Real& bendingStiffness, Real& axialStiffness, Real& bendingDamping, Real& axialDamping,
                                       Real& referenceAxialStrain, Real& referenceCurvature) const;
    //! 4-point axial and 2-point bending rule instead of 5 and 3 points
    virtual bool UseReducedOrderIntegration() const { return false; }

    // ------------------------------------------------------------------
    //! first x-derivatives of the shape functions of the cubic Hermite axis at 0 <= x <= L (order:
    //! position 0, slope 0, position 1, slope 1)
    static Vector4D ComputeShapeFunctions_x(Real x, Real L);

    //! SV[0] (q0[0], q0[1]) + SV[1] (q0[2], q0[3]) + SV[2] (q1[0], q1[1]) + SV[3] (q1[2], q1[3]); checked item access
    static Vector2D MapCoordinates(const Vector4D& SV, const VectorBase<Real>& q0, const VectorBase<Real>& q1);

    // ------------------------------------------------------------------
    CObjectType GetType() const override { return CObjectType::Body | CObjectType::MultiNoded; }
    void ParametersHaveChanged() override { massMatrixComputed = false; }
    Index GetODE2Size() const override { return 8; }
    Index GetNumberOfNodes() const override { return 2; }

    //! generalized internal forces (elastic and damping), 8 items
    void ComputeODE2LHS(Vector& ode2Lhs) const override;
    //! ODE2_ODE2 | ODE2_ODE2_t, both computed by ComputeODE2LHSJacobian
    JacobianType GetAvailableJacobians() const override;
    //! d(lhs)/dq and d(lhs)/dq_t by forward automatic differentiation; both matrices must be at least 8 x 8
    void ComputeODE2LHSJacobian(Matrix& jacobianODE2, Matrix& jacobianODE2_t) const override;

    AccessFunctionType GetAccessFunctionTypes() const override;
    OutputVariableType GetOutputVariableTypes() const override;
    void GetAccessFunctionBody(AccessFunctionType accessType, const Vector3D& localPosition, Matrix& value) const override;
    //! forces on the axis (y = 0) and the mass-proportional load project with the shape functions: constant
    LoadDependence GetLoadDependence(LoadType loadType, bool bodyFixed, const Vector3D& localPosition) const override;
    void GetOutputVariableBody(OutputVariableType variableType, const Vector3D& localPosition, ConfigurationType configuration,
                               Vector& value) const override;

    Vector3D GetPosition(const Vector3D& localPosition, ConfigurationType configuration = ConfigurationType::Current) const override;
    Vector3D GetVelocity(const Vector3D& localPosition, ConfigurationType configuration = ConfigurationType::Current) const override;
    Vector3D GetDisplacement(const Vector3D& localPosition, ConfigurationType configuration = ConfigurationType::Current) const override;
    Matrix3D GetRotationMatrix(const Vector3D& localPosition, ConfigurationType configuration = ConfigurationType::Current) const override;
    Vector3D GetAngularVelocity(const Vector3D& localPosition, ConfigurationType configuration = ConfigurationType::Current) const override;
    Vector3D GetAngularVelocityLocal(const Vector3D& localPosition, ConfigurationType configuration = ConfigurationType::Current) const override;
    Vector3D GetLocalCenterOfMass() const override;

    //! rhoA int S^T S dx (8 x 8), cached
    void ComputeMassMatrix(Matrix& massMatrix) const override;
    bool HasConstantMassMatrix() const override { return true; }
    bool HasConstantDisplacementMassIntegral() const override { return true; } // rhoA int S dx

    // ------------------------------------------------------------------
    //! current coordinates plus reference coordinates of both nodes (8 items)
    void ComputeCurrentObjectCoordinates(ConstSizeVector<8>& q) const;
    //! current velocities of both nodes (8 items)
    void ComputeCurrentObjectVelocities(ConstSizeVector<8>& q_t) const;

    //! r'(x) in a configuration (reference part added unless Reference)
    Vector2D ComputeSlopeVector(Real x, ConfigurationType configuration) const;
    //! r''(x)
    Vector2D ComputeSlopeVector_x(Real x, ConfigurationType configuration) const;
    //! time derivative of r'(x)
    Vector2D ComputeSlopeVector_t(Real x, ConfigurationType configuration) const;
    Real ComputeAxialStrain(Real x, ConfigurationType configuration) const;
    Real ComputeCurvature(Real x, ConfigurationType configuration) const;
    Real ComputeCurvature_t(Real x, ConfigurationType configuration) const;

    //! the internal forces for element coordinates q and velocities q_t (both 8 items of T), into lhs (8 items)
    template <class T>
    void ComputeODE2LHStemplate(T* lhs, const T* q, const T* q_t) const;

protected:
    //! the nodes' coordinates in a configuration, without (false) or with (true) the reference part, into q (8 items)
    void GetNodalCoordinates(ConfigurationType configuration, bool addReference, Real* q) const;
    //! the nodes' velocities in a configuration into q_t (8 items)
    void GetNodalVelocities(ConfigurationType configuration, Real* q_t) const;
    //! adds the mass-weighted shape-function integrals rhoA int S_i dx into columns 0..7 of value (rows x and y)
    void AddDisplacementMassIntegral(Matrix& value) const;
    //! a vector interpolated with shape functions (or derivatives) shape at x from the nodal coordinates
    //! (velocities false, reference part added unless Reference) or velocities of a configuration
    Vector2D Interpolate(void (*shape)(Real, Real, Real*), Real x, ConfigurationType configuration, bool velocities) const;
    //! the jacobian of the undamped left-hand side in closed form (d(lhs)/dq; d(lhs)/dq_t is zero)
    void ComputeJacobianUndamped(Matrix& jacobianODE2, Matrix& jacobianODE2_t) const;
    //! jacobians of the left-hand side by automatic differentiation with numberOfDerivatives (8: coordinates only, 16: and velocities)
    template <int numberOfDerivatives>
    void ComputeJacobianAD(Matrix& jacobianODE2, Matrix& jacobianODE2_t) const;
};

// ---------------------------------------------------------------------------
// inline kernels shared with the markers and the joints that slide along cables

namespace ANCFCable2D {

//! SV combined with element coordinates q (8 items, node 0's four, then node 1's): component 0 and 1
template <class T, class TS>
inline void Map(const TS* SV, const T* q, T& rx, T& ry)
{
    rx = SV[0] * q[0] + SV[1] * q[2] + SV[2] * q[4] + SV[3] * q[6];
    ry = SV[0] * q[1] + SV[1] * q[3] + SV[2] * q[5] + SV[3] * q[7];
}

//! shape functions, their first and their second derivatives at x for length L (each 4 items)
inline void ShapeFunctions(Real x, Real L, Real* S)
{
    const Real xi = x / L;
    S[0] = 1. - 3. * xi * xi + 2. * xi * xi * xi;
    S[1] = L * (xi - 2. * xi * xi + xi * xi * xi);
    S[2] = 3. * xi * xi - 2. * xi * xi * xi;
    S[3] = L * (xi * xi * xi - xi * xi);
}

inline void ShapeFunctions_x(Real x, Real L, Real* S)
{
    const Real xi = x / L;
    S[0] = (6. * xi * xi - 6. * xi) / L;
    S[1] = 1. - 4. * xi + 3. * xi * xi;
    S[2] = (6. * xi - 6. * xi * xi) / L;
    S[3] = 3. * xi * xi - 2. * xi;
}

inline void ShapeFunctions_xx(Real x, Real L, Real* S)
{
    const Real xi = x / L;
    S[0] = (12. * xi - 6.) / (L * L);
    S[1] = (6. * xi - 4.) / L;
    S[2] = (6. - 12. * xi) / (L * L);
    S[3] = (6. * xi - 2.) / L;
}

//! first derivatives of the shape functions at xi = x / L, with inverseL = 1 / L
inline void ShapeFunctionsAt_x(Real xi, Real inverseL, Real* S)
{
    S[0] = (6. * xi * xi - 6. * xi) * inverseL;
    S[1] = 1. - 4. * xi + 3. * xi * xi;
    S[2] = (6. * xi - 6. * xi * xi) * inverseL;
    S[3] = 3. * xi * xi - 2. * xi;
}

//! second derivatives of the shape functions at xi = x / L, with inverseL = 1 / L
inline void ShapeFunctionsAt_xx(Real xi, Real inverseL, Real* S)
{
    S[0] = (12. * xi - 6.) * (inverseL * inverseL);
    S[1] = (6. * xi - 4.) * inverseL;
    S[2] = (6. - 12. * xi) * (inverseL * inverseL);
    S[3] = (6. * xi - 2.) * inverseL;
}

template <class T> inline T Sqrt(const T& a) { using std::sqrt; return sqrt(a); }

//! a Gauss-Legendre rule on [-1, 1]
struct GaussRule {
    Index n;
    const Real* points;
    const Real* weights;
};
//! the rules of the axial part (5 points, reduced 4) and of the bending part (3 points, reduced 2)
inline GaussRule AxialRule(bool reduced)
{
    return reduced ? GaussRule{4, gaussPoints4.GetDataPointer(), gaussWeights4.GetDataPointer()}
                   : GaussRule{5, gaussPoints5.GetDataPointer(), gaussWeights5.GetDataPointer()};
}
inline GaussRule BendingRule(bool reduced)
{
    return reduced ? GaussRule{2, gaussPoints2.GetDataPointer(), gaussWeights2.GetDataPointer()}
                   : GaussRule{3, gaussPoints3.GetDataPointer(), gaussWeights3.GetDataPointer()};
}

//! the six material values of a cable parameter record (both cable types name them alike)
template <class TParameters>
inline void MaterialParameters(const TParameters& p, Real& bendingStiffness, Real& axialStiffness, Real& bendingDamping, Real& axialDamping,
                               Real& referenceAxialStrain, Real& referenceCurvature)
{
    bendingStiffness = p.physicsBendingStiffness;
    axialStiffness = p.physicsAxialStiffness;
    bendingDamping = p.physicsBendingDamping;
    axialDamping = p.physicsAxialDamping;
    referenceAxialStrain = p.physicsReferenceAxialStrain;
    referenceCurvature = p.physicsReferenceCurvature;
}

} // namespace ANCFCable2D

template <class T>
void CObjectANCFCable2DBase::ComputeODE2LHStemplate(T* lhs, const T* q, const T* q_t) const
{
    using namespace ANCFCable2D;
    for (Index i = 0; i < 8; i++) { lhs[i] = T(0.); }
    const Real L = GetLength();
    Real EI, EA, bendingDamping, axialDamping, referenceAxialStrain, referenceCurvature;
    GetMaterialParameters(EI, EA, bendingDamping, axialDamping, referenceAxialStrain, referenceCurvature);
    const bool reduced = UseReducedOrderIntegration();
    const Real inverseL = 1. / L;

    // axial part
    {
        const GaussRule rule = AxialRule(reduced);
        for (Index p = 0; p < rule.n; p++) {
            const Real f = 0.5 * L * rule.weights[p];
            Real Sx[4];
            ShapeFunctionsAt_x(0.5 * rule.points[p] + 0.5, inverseL, Sx);
            T rx, ry;
            Map(Sx, q, rx, ry);
            const T length = Sqrt(rx * rx + ry * ry);
            const T inverseLength = 1. / length;
            const T strain = length - 1.;
            T force = EA * (strain - referenceAxialStrain);
            if (axialDamping != 0.) {
                T rtx, rty;
                Map(Sx, q_t, rtx, rty);
                force += axialDamping * ((rtx * rx + rty * ry) * inverseLength);
            }
            const T factor = (f * force) * inverseLength;
            const T fx = factor * rx, fy = factor * ry;
            for (Index k = 0; k < 4; k++) {
                lhs[2 * k] += Sx[k] * fx;
                lhs[2 * k + 1] += Sx[k] * fy;
            }
        }
    }
    // bending part
    {
        const GaussRule rule = BendingRule(reduced);
        for (Index p = 0; p < rule.n; p++) {
            const Real f = 0.5 * L * rule.weights[p];
            Real Sx[4], Sxx[4];
            const Real xi = 0.5 * rule.points[p] + 0.5;
            ShapeFunctionsAt_x(xi, inverseL, Sx);
            ShapeFunctionsAt_xx(xi, inverseL, Sxx);
            T rx, ry, rxx, rxy;
            Map(Sx, q, rx, ry);
            Map(Sxx, q, rxx, rxy);
            const T c = rx * rxy - ry * rxx;
            const T g = rx * rx + ry * ry;
            const T ig = 1. / g;
            const T curvature = c * ig;
            T moment = EI * (curvature - referenceCurvature);
            if (bendingDamping != 0.) {
                T rtx, rty, rttx, rtty;
                Map(Sx, q_t, rtx, rty);
                Map(Sxx, q_t, rttx, rtty);
                const T c_t = rx * rtty - ry * rttx + rtx * rxy - rty * rxx;
                moment += bendingDamping * ((c_t * g - 2. * c * (rtx * rx + rty * ry)) * (ig * ig));
            }
            const T fm = f * moment;
            const T a = fm * ig;                     // multiplies the first bracket of the variation
            const T b = (2. * fm) * c * (ig * ig); // multiplies S'_k r'_j
            for (Index k = 0; k < 4; k++) {
                lhs[2 * k] += a * (Sx[k] * rxy - ry * Sxx[k]) - b * (Sx[k] * rx);
                lhs[2 * k + 1] += a * (rx * Sxx[k] - rxx * Sx[k]) - b * (Sx[k] * ry);
            }
        }
    }
}
