// Planar ANCF cable: shape functions, internal forces and their jacobian,
// mass matrix, kinematics of axis points, access functions and outputs.
#include "items/flexible/ANCFCable2DBase.h"

#include "foundation/ErrorReporting.h"
#include "items/flexible/FlexibleTools.h"
#include "system/CNode.h"

#include <cmath>
#include <stdexcept>

using namespace ANCFCable2D;

namespace {

// The cast is unchecked: both nodes of the element must be ODE2 nodes with at least four
// coordinates, otherwise the coordinate views read below are meaningless.
const CNodeODE2& CableNode(const CObject& object, Index localIndex) { return static_cast<const CNodeODE2&>(*object.GetCNode(localIndex)); }

//! the four values of a view into q (checked: at least four items)
void CopyFour(const VectorBase<Real>& source, Real* target)
{
    for (Index i = 0; i < 4; i++) { target[i] = source[i]; }
}

Vector3D PlanarVector(Real x, Real y) { return Vector3D({x, y, 0.}); }

Matrix3D RotationAboutZ(Real angle)
{
    // Positive angles turn counterclockwise: for angle pi/2 the first column becomes (0, 1, 0), so
    // the local x axis points along global y.
    const Real c = std::cos(angle), s = std::sin(angle);
    return Matrix3D(3, 3, {c, -s, 0., s, c, 0., 0., 0., 1.});
}


} // namespace

// ---------------------------------------------------------------------------
// accessors of the abstract base

Real CObjectANCFCable2DBase::GetLength() const { throw std::runtime_error("unexpected TOBREL internal error"); }
// The mass matrix and the displacement mass integral read the mass through this accessor, so a
// concrete cable has to override it before either can be evaluated.
Real CObjectANCFCable2DBase::GetMassPerLength() const { throw std::runtime_error("unexpected TOBREL internal error"); }
void CObjectANCFCable2DBase::GetMaterialParameters(Real&, Real&, Real&, Real&, Real&, Real&) const
{
    // None of the six references is written before the throw, so callers must not use their
    // uninitialised locals after catching it.
    throw std::runtime_error("unexpected TOBREL internal error");
}

// ---------------------------------------------------------------------------
// shape functions

Vector4D CObjectANCFCable2DBase::ComputeShapeFunctions_x(Real x, Real L)
{
    Vector4D S;
    ShapeFunctions_x(x, L, S.GetDataPointer());
    return S;
}

// Each node stores (x, y, slope x, slope y), so SV[0] and SV[2] weight the end positions while
// SV[1] and SV[3] weight the end slopes. With SV = (0.5, 0.25, 0.5, -0.25), q0 = (0, 0, 1, 0) and
// q1 = (2, 0, 1, 0) the result is (0 + 0.25 + 1 - 0.25, 0) = (1, 0).
Vector2D CObjectANCFCable2DBase::MapCoordinates(const Vector4D& SV, const VectorBase<Real>& q0, const VectorBase<Real>& q1)
{
    return Vector2D({SV[0] * q0[0] + SV[1] * q0[2] + SV[2] * q1[0] + SV[3] * q1[2],
                     SV[0] * q0[1] + SV[1] * q0[3] + SV[2] * q1[1] + SV[3] * q1[3]});
}

// ---------------------------------------------------------------------------
// element coordinates

void CObjectANCFCable2DBase::ComputeCurrentObjectCoordinates(ConstSizeVector<8>& q) const
{
    // The two views write straight into q, node 0 at items 0 to 3 and node 1 at items 4 to 7, so q
    // must already have eight items when this is called.
    LinkedDataVector q0(q, 0, 4), q1(q, 4, 4);
    for (Index n = 0; n < 2; n++) {
        const CNodeODE2& node = CableNode(*this, n);
        LinkedDataVector u = node.GetCurrentCoordinateVector();
        LinkedDataVector r = node.GetReferenceCoordinateVector();
        LinkedDataVector& target = n == 0 ? q0 : q1;
        // The node's current coordinates are changes relative to its reference coordinates. The
        // strains need absolute positions and slopes, hence the sum.
        for (Index i = 0; i < 4; i++) { target[i] = u[i] + r[i]; }
    }
}

// Works like ComputeCurrentObjectCoordinates, but without a reference part, because the reference
// coordinates are constant in time and drop out of the rates.
void CObjectANCFCable2DBase::ComputeCurrentObjectVelocities(ConstSizeVector<8>& q_t) const
{
    LinkedDataVector q0(q_t, 0, 4), q1(q_t, 4, 4);
    for (Index n = 0; n < 2; n++) {
        LinkedDataVector v = CableNode(*this, n).GetCurrentCoordinateVector_t();
        LinkedDataVector& target = n == 0 ? q0 : q1;
        for (Index i = 0; i < 4; i++) { target[i] = v[i]; }
    }
}

void CObjectANCFCable2DBase::GetNodalCoordinates(ConfigurationType configuration, bool addReference, Real* q) const
{
    for (Index n = 0; n < 2; n++) {
        const CNodeODE2& node = CableNode(*this, n);
        CopyFour(node.GetCoordinateVector(configuration), q + 4 * n);
        // In the reference configuration the copied values already are the reference coordinates,
        // and adding them again would double them. For a reference x of 2 and a current change of
        // 0.1 the result is 2.1 in the current and 2 in the reference configuration.
        if (addReference && configuration != ConfigurationType::Reference) {
            LinkedDataVector r = node.GetReferenceCoordinateVector();
            for (Index i = 0; i < 4; i++) { q[4 * n + i] += r[i]; }
        }
    }
}

void CObjectANCFCable2DBase::GetNodalVelocities(ConfigurationType configuration, Real* q_t) const
{
    for (Index n = 0; n < 2; n++) { CopyFour(CableNode(*this, n).GetCoordinateVector_t(configuration), q_t + 4 * n); }
}

// ---------------------------------------------------------------------------
// internal forces and jacobian

void CObjectANCFCable2DBase::ComputeODE2LHS(Vector& ode2Lhs) const
{
    ConstSizeVector<8> q, q_t;
    // The sizes have to be set before the coordinate functions are called, since these place views
    // on the storage and do not resize it.
    q.SetNumberOfItems(8);
    q_t.SetNumberOfItems(8);
    ComputeCurrentObjectCoordinates(q);
    Real EI, EA, bendingDamping, axialDamping, referenceAxialStrain, referenceCurvature;
    GetMaterialParameters(EI, EA, bendingDamping, axialDamping, referenceAxialStrain, referenceCurvature);
    if (axialDamping != 0. || bendingDamping != 0.) {
        ComputeCurrentObjectVelocities(q_t);
    } else {
        q_t.SetAll(0.); // not read by the kernel
    }
    // Sized before the raw pointer is taken: the kernel receives bare pointers and cannot check or
    // change the number of entries.
    ode2Lhs.SetNumberOfItems(8);
    // The same kernel runs with Real here and with AD numbers in ComputeJacobianAD, so a change of
    // the force law reaches the damped jacobian by itself. ComputeJacobianUndamped is written out
    // by hand and must be changed along with it.
    ComputeODE2LHStemplate<Real>(ode2Lhs.GetDataPointer(), q.GetDataPointer(), q_t.GetDataPointer());
}


// Runs the force kernel once on numbers that carry their derivatives. With 16 derivatives, slots 0
// to 7 belong to the coordinates and slots 8 to 15 to the velocities; a count of 8 would leave the
// velocity block zero. Both matrices must be 8 x 8 on entry, as they are filled entry by entry and
// not sized.
template <int numberOfDerivatives>
void CObjectANCFCable2DBase::ComputeJacobianAD(Matrix& jacobianODE2, Matrix& jacobianODE2_t) const
{
    typedef ngstd::AutoDiff<numberOfDerivatives, Real> AD;
    ConstSizeVector<8> q, q_t;
    q.SetNumberOfItems(8);
    q_t.SetNumberOfItems(8);
    ComputeCurrentObjectCoordinates(q);
    ComputeCurrentObjectVelocities(q_t);

    AD qAD[8], q_tAD[8], lhsAD[8];
    for (Index i = 0; i < 8; i++) {
        qAD[i] = AD(q[i]);
        // Seeds coordinate i as independent variable i: its derivative with respect to itself is 1
        // and the others stay 0.
        qAD[i].DValue(i) = 1.;
        q_tAD[i] = AD(q_t[i]);
        // The condition also keeps the index 8 + i from leaving the derivative array when the
        // template is used with fewer than 16 derivatives.
        if (numberOfDerivatives == 16) { q_tAD[i].DValue(8 + i) = 1.; }
    }
    ComputeODE2LHStemplate<AD>(lhsAD, qAD, q_tAD);
    for (Index i = 0; i < 8; i++) {
        for (Index j = 0; j < 8; j++) {
            // Row i is the force component and column j the coordinate, so the entry is the
            // derivative of force i with respect to coordinate j.
            jacobianODE2(i, j) = lhsAD[i].DValue(j);
            jacobianODE2_t(i, j) = numberOfDerivatives == 16 ? lhsAD[i].DValue(8 + j) : 0.;
        }
    }
}

// Chooses between the two ways to the jacobian by the same damping test as ComputeODE2LHS and
// GetAvailableJacobians. The three tests have to agree, otherwise a velocity block could be
// announced but left zero, or filled but not announced.
void CObjectANCFCable2DBase::ComputeODE2LHSJacobian(Matrix& jacobianODE2, Matrix& jacobianODE2_t) const
{
    Real EI, EA, bendingDamping, axialDamping, referenceAxialStrain, referenceCurvature;
    GetMaterialParameters(EI, EA, bendingDamping, axialDamping, referenceAxialStrain, referenceCurvature);
    // with damping the rates enter: automatic differentiation in coordinates and velocities
    if (axialDamping != 0. || bendingDamping != 0.) {
        ComputeJacobianAD<16>(jacobianODE2, jacobianODE2_t);
    } else {
        ComputeJacobianUndamped(jacobianODE2, jacobianODE2_t);
    }
}

// Builds the stiffness matrix in closed form from the axial and the bending energy at their Gauss
// points. It holds only for zero damping, because no velocity enters. The slope must not vanish at
// a Gauss point, since its length and its square are divided by.
void CObjectANCFCable2DBase::ComputeJacobianUndamped(Matrix& jacobianODE2, Matrix& jacobianODE2_t) const
{
    ConstSizeVector<8> qv;
    qv.SetNumberOfItems(8);
    ComputeCurrentObjectCoordinates(qv);
    const Real* q = qv.GetDataPointer();
    const Real L = GetLength();
    Real EI, EA, bendingDamping, axialDamping, referenceAxialStrain, referenceCurvature;
    GetMaterialParameters(EI, EA, bendingDamping, axialDamping, referenceAxialStrain, referenceCurvature);
    // The flag selects the Gauss rules of both parts. They must be the ones used for the forces,
    // or the matrix is not the derivative of the force that the Newton iteration sees.
    const bool reduced = UseReducedOrderIntegration();
    const Real inverseL = 1. / L;
    // the jacobian of the internal forces is the Hessian of the strain energy: symmetric. The rank
    // updates of both parts go into the upper triangle of Ku only; the second derivatives of the
    // curvature, which touch few entries, go into K (both triangles); the sum is written at the end.
    Real Ku[8][8] = {};
    Real K[8][8] = {};

    // axial part: f S'_k S'_m [(EA/|r'|^2 - N/|r'|^3) r'_i r'_j + (N/|r'|) delta_ij]
    {
        const GaussRule rule = AxialRule(reduced);
        for (Index p = 0; p < rule.n; p++) {
            // The rule is given on [-1, 1]; the factor L/2 scales its weights to the element
            // length, and 0.5 p + 0.5 maps its points to the relative position in [0, 1], for
            // example p = 0 to the middle 0.5.
            const Real f = 0.5 * L * rule.weights[p];
            Real Sx[4], r[2];
            ShapeFunctionsAt_x(0.5 * rule.points[p] + 0.5, inverseL, Sx);
            Map(Sx, q, r[0], r[1]);
            const Real length = std::sqrt(r[0] * r[0] + r[1] * r[1]);
            const Real inverseLength = 1. / length;
            // The slope has length 1 where the cable is unstretched, so length - 1 is the axial
            // strain; the reference strain shifts the state in which N vanishes.
            const Real N = EA * (length - 1. - referenceAxialStrain);
            // EA / |r'|^2 - N / |r'|^3 and N / |r'|
            const Real b = N * inverseLength, a = (EA - b) * (inverseLength * inverseLength);
            // These are the entries of the symmetric 2 x 2 block shared by all pairs of shape
            // functions. For r' = (2, 0), EA = 100 and no reference strain, N = 100, b = 50 and a
            // = 12.5, giving A00 = 100 f along the cable and A11 = 50 f across it, the stiffness
            // that comes from the tension alone.
            const Real A00 = f * (a * r[0] * r[0] + b), A01 = f * a * r[0] * r[1], A11 = f * (a * r[1] * r[1] + b);
            for (Index k = 0; k < 4; k++) {
                for (Index m = k; m < 4; m++) {
                    const Real s = Sx[k] * Sx[m];
                    Ku[2 * k][2 * m] += s * A00;
                    Ku[2 * k][2 * m + 1] += s * A01;
                    Ku[2 * k + 1][2 * m + 1] += s * A11;
                    // For m = k this entry would lie below the diagonal, where it is the mirror
                    // image of the one written two lines above. Ku keeps the upper triangle only,
                    // so it is left out.
                    if (m != k) { Ku[2 * k + 1][2 * m] += s * A01; }
                }
            }
        }
    }
    // bending part: f [EI dkappa dkappa^T + M d2kappa] with kappa = c/g
    {
        const GaussRule rule = BendingRule(reduced);
        for (Index p = 0; p < rule.n; p++) {
            const Real f = 0.5 * L * rule.weights[p];
            Real Sx[4], Sxx[4], r[2], rx[2];
            const Real xi = 0.5 * rule.points[p] + 0.5;
            ShapeFunctionsAt_x(xi, inverseL, Sx);
            ShapeFunctionsAt_xx(xi, inverseL, Sxx);
            Map(Sx, q, r[0], r[1]);
            Map(Sxx, q, rx[0], rx[1]);
            // c is the cross product of r' and r'', g the squared slope length. Their quotient is
            // the change of the slope angle per unit of the axis coordinate x, not per unit of
            // deformed length: r' = (2, 0) and r'' = (0, 2) give c = 4, g = 4 and kappa = 1.
            const Real c = r[0] * rx[1] - r[1] * rx[0];
            const Real g = r[0] * r[0] + r[1] * r[1];
            const Real ig = 1. / g, ig2 = ig * ig;
            // The moment vanishes at the reference curvature, so a cable that is curved in its
            // stress-free state carries no bending force there.
            const Real M = EI * (c * ig - referenceCurvature);
            Real dc[8], dg[8];
            for (Index k = 0; k < 4; k++) {
                // Gradients of c and g, with the x coordinate of shape function k at index 2k and
                // its y coordinate at 2k + 1. The x coordinates enter c through r[0] and rx[0],
                // the y coordinates through r[1] and rx[1].
                dc[2 * k] = Sx[k] * rx[1] - r[1] * Sxx[k];
                dc[2 * k + 1] = r[0] * Sxx[k] - rx[0] * Sx[k];
                dg[2 * k] = 2. * Sx[k] * r[0];
                dg[2 * k + 1] = 2. * Sx[k] * r[1];
            }
            const Real fM = f * M, fEI = f * EI;
            // EI dk dk^T - M (dc dg^T + dg dc^T) / g^2 + 2 M c dg dg^T / g^3 with dk = dc / g - c dg / g^2:
            // alpha dc dc^T + beta (dc dg^T + dg dc^T) + gamma dg dg^T = u dc^T + v dg^T
            const Real alpha = fEI * ig2, beta = -(fEI * c + fM * g) * (ig2 * ig), gamma = c * (fEI * c + 2. * fM * g) * (ig2 * ig2);
            Real u[8], v[8];
            // Collecting the factors of dc and dg first turns the four outer products into two,
            // which leaves two multiplications per matrix entry in the loop below.
            for (Index i = 0; i < 8; i++) {
                u[i] = alpha * dc[i] + beta * dg[i];
                v[i] = beta * dc[i] + gamma * dg[i];
            }
            for (Index i = 0; i < 8; i++) {
                // The single terms u dc^T and v dg^T are not symmetric, but their sum is, so
                // computing the part with j >= i is enough.
                for (Index j = i; j < 8; j++) { Ku[i][j] += u[i] * dc[j] + v[i] * dg[j]; }
            }
            // second derivatives of c (x-y couplings of S' and S'') and of g (2 S'_k S'_m on equal components)
            const Real fMg = fM * ig, fMcg2 = fM * c * ig2;
            // This part is weighted with the moment and vanishes for M = 0. Both loops run over
            // all four functions, so the equal-component entries reach both triangles of K without
            // mirroring.
            for (Index k = 0; k < 4; k++) {
                for (Index m = 0; m < 4; m++) {
                    // Antisymmetric in k and m, hence zero for k = m: the x and y coordinates of
                    // the same shape function are not coupled by c.
                    const Real d2c = Sx[k] * Sxx[m] - Sxx[k] * Sx[m]; // d2c / (dqx_k dqy_m)
                    const Real d2g = 2. * Sx[k] * Sx[m];
                    K[2 * k][2 * m + 1] += fMg * d2c;
                    // The mirrored entry is written explicitly because the x-y coupling lies in
                    // another block of K than its transpose.
                    K[2 * m + 1][2 * k] += fMg * d2c;
                    K[2 * k][2 * m] -= fMcg2 * d2g;
                    K[2 * k + 1][2 * m + 1] -= fMcg2 * d2g;
                }
            }
        }
    }
    Real* jq = jacobianODE2.GetDataPointer();
    Real* jv = jacobianODE2_t.GetDataPointer();
    // The results are written through raw pointers without index checks, so a wrong size must be
    // caught before the loop. The matrices are not resized here.
    if (jacobianODE2.NumberOfRows() != 8 || jacobianODE2.NumberOfColumns() != 8 || jacobianODE2_t.NumberOfRows() != 8 ||
        jacobianODE2_t.NumberOfColumns() != 8) {
        throw std::runtime_error("CObjectANCFCable2DBase::ComputeODE2LHSJacobian: jacobians must have size 8 x 8");
    }
    for (Index i = 0; i < 8; i++) {
        for (Index j = 0; j < 8; j++) {
            // Entries of Ku below the diagonal are taken from their mirror image, while K already
            // holds both triangles.
            jq[8 * i + j] = (i <= j ? Ku[i][j] : Ku[j][i]) + K[i][j];
            // Cleared although no velocity block is announced, so that a caller reading the matrix
            // does not find old values.
            jv[8 * i + j] = 0.;
        }
    }
}

JacobianType CObjectANCFCable2DBase::GetAvailableJacobians() const
{
    Real EI, EA, bendingDamping, axialDamping, referenceAxialStrain, referenceCurvature;
    GetMaterialParameters(EI, EA, bendingDamping, axialDamping, referenceAxialStrain, referenceCurvature);
    JacobianType flags = JacobianType::ODE2_ODE2 | JacobianType::ODE2_ODE2_function;
    // without damping the velocities do not enter: no velocity block
    if (axialDamping != 0. || bendingDamping != 0.) { flags = flags | JacobianType::ODE2_ODE2_t | JacobianType::ODE2_ODE2_t_function; }
    return flags;
}

// ---------------------------------------------------------------------------
// mass matrix

void CObjectANCFCable2DBase::ComputeMassMatrix(Matrix& massMatrix) const
{
    // The matrix does not depend on the coordinates, so it is integrated once and copied
    // afterwards. A changed length or mass per length has no effect while the flag stays set.
    if (massMatrixComputed) {
        massMatrix.CopyFrom(precomputedMassMatrix);
        return;
    }
    massMatrix.SetNumberOfRowsAndColumns(8, 8);
    massMatrix.SetAll(0.);
    const Real L = GetLength();
    const Real rhoA = GetMassPerLength();
    for (Index p = 0; p < 4; p++) {
        // Maps the Gauss point from [-1, 1] to [0, L]; the point 0 gives L/2. The shape functions
        // used here take the length coordinate x, unlike the ...At_x variants of the jacobian,
        // which take the relative position.
        const Real x = 0.5 * L * gaussPoints4[p] + 0.5 * L;
        const Real f = 0.5 * L * gaussWeights4[p] * rhoA;
        Real S[4];
        ShapeFunctions(x, L, S);
        for (Index i = 0; i < 4; i++) {
            for (Index j = 0; j < 4; j++) {
                // The same value goes to the x-x and the y-y entry; x and y are not coupled, so
                // the remaining entries keep the zero set above.
                const Real m = S[i] * (f * S[j]);
                massMatrix(2 * i, 2 * j) += m;
                massMatrix(2 * i + 1, 2 * j + 1) += m;
            }
        }
    }
    precomputedMassMatrix.CopyFrom(massMatrix);
    // Set after the copy has succeeded, so an exception on the way leaves the matrix marked as not
    // computed.
    massMatrixComputed = true;
}

// ---------------------------------------------------------------------------
// kinematics

Vector2D CObjectANCFCable2DBase::Interpolate(void (*shape)(Real, Real, Real*), Real x, ConfigurationType configuration, bool velocities) const
{
    Real q[8], S[4];
    // Velocities are mapped with the same shape functions as positions, because these do not
    // depend on time. For positions and slopes the reference part is included, so the result
    // describes the absolute shape and not the deformation.
    if (velocities) {
        GetNodalVelocities(configuration, q);
    } else {
        GetNodalCoordinates(configuration, true, q);
    }
    shape(x, GetLength(), S);
    Vector2D r;
    Map(S, q, r[0], r[1]);
    return r;
}

Vector2D CObjectANCFCable2DBase::ComputeSlopeVector(Real x, ConfigurationType configuration) const
{
    return Interpolate(ShapeFunctions_x, x, configuration, false);
}

Vector2D CObjectANCFCable2DBase::ComputeSlopeVector_x(Real x, ConfigurationType configuration) const
{
    // Second derivative of the axis with respect to x, needed for the curvature; unlike the slope
    // it is zero for a straight, evenly stretched cable.
    return Interpolate(ShapeFunctions_xx, x, configuration, false);
}

Vector2D CObjectANCFCable2DBase::ComputeSlopeVector_t(Real x, ConfigurationType configuration) const
{
    return Interpolate(ShapeFunctions_x, x, configuration, true);
}

Real CObjectANCFCable2DBase::ComputeAxialStrain(Real x, ConfigurationType configuration) const
{
    const Vector2D r = ComputeSlopeVector(x, configuration);
    // Total strain against a slope of length 1, without subtracting the reference strain: a slope
    // (1.02, 0) gives 0.02. ForceLocal subtracts the reference value itself.
    return std::sqrt(r[0] * r[0] + r[1] * r[1]) - 1.;
}

Real CObjectANCFCable2DBase::ComputeCurvature(Real x, ConfigurationType configuration) const
{
    const Vector2D r = ComputeSlopeVector(x, configuration);
    const Vector2D rx = ComputeSlopeVector_x(x, configuration);
    // The same measure c/g as in the bending part of the jacobian, so the moment output matches
    // the stiffness. The slope must not be zero.
    return (r[0] * rx[1] - rx[0] * r[1]) / (r[0] * r[0] + r[1] * r[1]);
}

// Time derivative of c/g by the quotient rule, (g c_t - g_t c) / g^2 with g_t = 2 r'.r'_t. The
// nodal velocities are mapped with the first and the second derivatives of the shape functions to
// obtain the rates of r' and r''.
Real CObjectANCFCable2DBase::ComputeCurvature_t(Real x, ConfigurationType configuration) const
{
    const Real L = GetLength();
    Real q_t[8], Sx[4], Sxx[4];
    GetNodalVelocities(configuration, q_t);
    ShapeFunctions_x(x, L, Sx);
    ShapeFunctions_xx(x, L, Sxx);
    const Vector2D r = ComputeSlopeVector(x, configuration);
    const Vector2D rx = ComputeSlopeVector_x(x, configuration);
    Real rt[2], rxt[2];
    Map(Sx, q_t, rt[0], rt[1]);
    Map(Sxx, q_t, rxt[0], rxt[1]);
    const Real g = r[0] * r[0] + r[1] * r[1];
    const Real cr = r[0] * rx[1] - r[1] * rx[0];
    const Real c_t = rx[1] * rt[0] - rx[0] * rt[1] + r[0] * rxt[1] - r[1] * rxt[0];
    return (g * c_t - 2. * (r[0] * rt[0] + r[1] * rt[1]) * cr) / (g * g);
}

Vector3D CObjectANCFCable2DBase::GetPosition(const Vector3D& localPosition, ConfigurationType configuration) const
{
    const Real L = GetLength();
    Real q[8], S[4];
    GetNodalCoordinates(configuration, true, q);
    ShapeFunctions(localPosition[0], L, S);
    Real px, py;
    Map(S, q, px, py);
    const Real y = localPosition[1];
    // Off the axis the point is moved by y along the unit normal (-ry, rx)/length, with the cross
    // section staying perpendicular to the axis. For a slope (0, 2) and y = 0.1 the shift is
    // (-0.1, 0). On the axis the slope is not evaluated, so a zero slope does not throw there.
    if (y != 0.) {
        Real Sx[4], rx, ry;
        ShapeFunctions_x(localPosition[0], L, Sx);
        Map(Sx, q, rx, ry);
        const Real length = std::sqrt(rx * rx + ry * ry);
        if (length == 0.) { throw std::runtime_error("CObjectANCFCable2DBase::GetPosition(...): slope vector has length 0!"); }
        px += -y * ry / length;
        py += y * rx / length;
    }
    return PlanarVector(px, py);
}

Vector3D CObjectANCFCable2DBase::GetVelocity(const Vector3D& localPosition, ConfigurationType configuration) const
{
    const Vector2D v = Interpolate(ShapeFunctions, localPosition[0], configuration, true);
    return PlanarVector(v[0], v[1]);
}

Vector3D CObjectANCFCable2DBase::GetDisplacement(const Vector3D& localPosition, ConfigurationType configuration) const
{
    // The reference coordinates describe the undeformed cable itself, so reading them as a
    // displacement would return its position.
    if (configuration == ConfigurationType::Reference) { return PlanarVector(0., 0.); }
    Real u[8], S[4], ux, uy;
    // With addReference false only the change of the nodal coordinates is mapped, which is the
    // displacement of the axis.
    GetNodalCoordinates(configuration, false, u);
    ShapeFunctions(localPosition[0], GetLength(), S);
    Map(S, u, ux, uy);
    return PlanarVector(ux, uy);
}

Matrix3D CObjectANCFCable2DBase::GetRotationMatrix(const Vector3D& localPosition, ConfigurationType configuration) const
{
    const Vector2D r = ComputeSlopeVector(localPosition[0], configuration);
    // atan2 uses both signs, so the frame is right in all four quadrants; a slope (-1, 0) gives
    // the angle pi and not 0.
    return RotationAboutZ(std::atan2(r[1], r[0]));
}

Vector3D CObjectANCFCable2DBase::GetAngularVelocity(const Vector3D& localPosition, ConfigurationType configuration) const
{
    if (configuration != ConfigurationType::Current) {
        throw std::runtime_error("CObjectANCFCable2D::GetAngularVelocity: call only possible for current configuration");
    }
    const Vector2D r = ComputeSlopeVector(localPosition[0], configuration);
    const Vector2D rt = ComputeSlopeVector_t(localPosition[0], configuration);
    // Rate of the slope angle: the part of r'_t perpendicular to r', divided by the slope length.
    // A slope (2, 0) with the rate (0, 2) gives 4/4 = 1, while a rate along the slope only
    // stretches the cable and gives 0.
    return Vector3D({0., 0., (r[0] * rt[1] - r[1] * rt[0]) / (r[0] * r[0] + r[1] * r[1])});
}

Vector3D CObjectANCFCable2DBase::GetAngularVelocityLocal(const Vector3D& localPosition, ConfigurationType configuration) const
{
    // The local frame is turned about the z axis, which leaves a vector along z unchanged, so
    // local and global components agree.
    return GetAngularVelocity(localPosition, configuration);
}

Vector3D CObjectANCFCable2DBase::GetLocalCenterOfMass() const { return PlanarVector(0., 0.); }

// ---------------------------------------------------------------------------
// access functions and outputs

void CObjectANCFCable2DBase::AddDisplacementMassIntegral(Matrix& value) const
{
    // Adds to value without clearing it: the caller supplies a zeroed matrix with at least two
    // rows and eight columns. Multiplied by the nodal displacements, the result is the integral of
    // mass per length times displacement.
    const Real L = GetLength();
    const Real rhoA = GetMassPerLength();
    for (Index p = 0; p < 2; p++) {
        const Real xp = 0.5 * L * gaussPoints2[p] + 0.5 * L;
        const Real f = 0.5 * L * gaussWeights2[p] * rhoA;
        Real S[4];
        ShapeFunctions(xp, L, S);
        for (Index i = 0; i < 4; i++) {
            value(0, 2 * i) += f * S[i];
            value(1, 2 * i + 1) += f * S[i];
        }
    }
}

AccessFunctionType CObjectANCFCable2DBase::GetAccessFunctionTypes() const
{
    return AccessFunctionType::TranslationalVelocity_qt | AccessFunctionType::AngularVelocity_qt | AccessFunctionType::DisplacementMassIntegral_q;
}

OutputVariableType CObjectANCFCable2DBase::GetOutputVariableTypes() const
{
    return OutputVariableType::Position | OutputVariableType::Displacement | OutputVariableType::Velocity | OutputVariableType::Director1 |
           OutputVariableType::ForceLocal | OutputVariableType::TorqueLocal | OutputVariableType::StrainLocal | OutputVariableType::CurvatureLocal;
}

LoadDependence CObjectANCFCable2DBase::GetLoadDependence(LoadType loadType, bool bodyFixed, const Vector3D& localPosition) const
{
    // a point off the axis and the frame follow the slope
    const bool onAxis = localPosition[1] == 0.;
    // A force with a fixed direction on the axis acts through the shape functions alone, and the
    // mass integral depends on neither coordinates nor time. A body-fixed force turns with the
    // slope, and torques act through the slope-dependent rotation jacobian.
    if ((loadType == LoadType::ForceVector && onAxis && !bodyFixed) || loadType == LoadType::MassProportional) { return LoadDependence::Constant; }
    return LoadDependence::Varies;
}

void CObjectANCFCable2DBase::GetAccessFunctionBody(AccessFunctionType accessType, const Vector3D& localPosition, Matrix& value) const
{
    const Real L = GetLength();
    const Real x = localPosition[0];
    switch (accessType) {
    case AccessFunctionType::TranslationalVelocity_qt: {
        Real S[4];
        ShapeFunctions(x, L, S);
        value.SetNumberOfRowsAndColumns(3, 8);
        value.SetAll(0.);
        const Real y = localPosition[1];
        // Contribution of the turning cross section, the derivative of y (-t_y, t_x)/|t| from
        // GetPosition. It is assigned first and the axis part is added afterwards; in the other
        // order the assignment would erase the shape functions.
        if (y != 0.) {
            const Vector2D t = ComputeSlopeVector(x, ConfigurationType::Current);
            const Real length = std::sqrt(t[0] * t[0] + t[1] * t[1]);
            if (length == 0.) { throw std::runtime_error("CObjectANCFCable2DBase::GetPosition(...): slope vector has length 0!"); }
            Real Sx[4];
            ShapeFunctions_x(x, L, Sx);
            const Real tn[2] = {-t[1], t[0]};
            const Real l3 = length * length * length;
            for (Index i = 0; i < 4; i++) {
                for (Index j = 0; j < 2; j++) {
                    // dt = S'_i e_j, dt_perp = S'_i e_j_perp with e_0_perp = (0, 1), e_1_perp = (-1, 0)
                    const Real dt[2] = {j == 0 ? Sx[i] : 0., j == 1 ? Sx[i] : 0.};
                    const Real dtn[2] = {j == 0 ? 0. : -Sx[i], j == 0 ? Sx[i] : 0.};
                    const Real tdt = t[0] * dt[0] + t[1] * dt[1];
                    // Quotient rule: the first term turns the normal, the second removes the
                    // change of the slope length, so pure stretching moves the point by nothing.
                    // For t = (1, 0) and a change of t_x, dtn is (0, S') and tn tdt is (0, S'),
                    // which cancel.
                    for (Index row = 0; row < 2; row++) { value(row, 2 * i + j) = y * (dtn[row] / length - tn[row] * tdt / l3); }
                }
            }
        }
        for (Index i = 0; i < 4; i++) {
            value(0, 2 * i) += S[i];
            value(1, 2 * i + 1) += S[i];
        }
        break;
    }
    case AccessFunctionType::AngularVelocity_qt: {
        value.SetNumberOfRowsAndColumns(3, 8);
        value.SetAll(0.);
        const Vector2D t = ComputeSlopeVector(x, ConfigurationType::Current);
        const Real g = t[0] * t[0] + t[1] * t[1];
        Real Sx[4];
        ShapeFunctions_x(x, L, Sx);
        for (Index i = 0; i < 4; i++) {
            // Derivative of the slope angle with respect to the nodal coordinates. Multiplied by
            // the nodal velocities it gives the z component of GetAngularVelocity; rows 0 and 1
            // stay zero in the plane.
            value(2, 2 * i) = -(t[1] / g) * Sx[i];
            value(2, 2 * i + 1) = (t[0] / g) * Sx[i];
        }
        break;
    }
    case AccessFunctionType::DisplacementMassIntegral_q: {
        value.SetNumberOfRowsAndColumns(3, 8);
        value.SetAll(0.);
        AddDisplacementMassIntegral(value);
        break;
    }
    default: SysError("CObjectANCFCable2D:GetAccessFunctionBody illegal accessType");
    }
}

void CObjectANCFCable2DBase::GetOutputVariableBody(OutputVariableType variableType, const Vector3D& localPosition,
                                                   ConfigurationType configuration, Vector& value) const
{
    // Position, Displacement and Velocity have no case in the switch below, so they have to be
    // answered here; true means that value is already filled.
    if (FlexibleTools::PointOutput(*this, variableType, localPosition, configuration, value)) { return; }
    const Real x = localPosition[0];
    Real EI, EA, bendingDamping, axialDamping, referenceAxialStrain, referenceCurvature;
    GetMaterialParameters(EI, EA, bendingDamping, axialDamping, referenceAxialStrain, referenceCurvature);
    switch (variableType) {
    case OutputVariableType::Director1: {
        const Vector2D r = ComputeSlopeVector(x, configuration);
        // The slope is written without normalising, so the length of this vector is the local
        // stretch and not 1.
        BodyTools::SetValue(value, PlanarVector(r[0], r[1]));
        break;
    }
    case OutputVariableType::ForceLocal: {
        Real force = EA * (ComputeAxialStrain(x, configuration) - referenceAxialStrain);
        if (axialDamping != 0.) {
            const Vector2D r = ComputeSlopeVector(x, configuration);
            const Vector2D rt = ComputeSlopeVector_t(x, configuration);
            // Rate of the slope length, r'.r'_t / |r'|, which is the rate of the axial strain. It
            // is skipped without axial damping, so the velocities are not read then.
            force += axialDamping * (r[0] * rt[0] + r[1] * rt[1]) / std::sqrt(r[0] * r[0] + r[1] * r[1]);
        }
        BodyTools::SetScalarValue(value, force);
        break;
    }
    case OutputVariableType::TorqueLocal: {
        Real moment = EI * (ComputeCurvature(x, configuration) - referenceCurvature);
        // The damping part uses the rate of the same curvature measure, so a steady shape gives
        // the elastic moment alone.
        if (bendingDamping != 0.) { moment += bendingDamping * ComputeCurvature_t(x, configuration); }
        BodyTools::SetScalarValue(value, moment);
        break;
    }
    case OutputVariableType::StrainLocal: BodyTools::SetScalarValue(value, ComputeAxialStrain(x, configuration)); break;
    case OutputVariableType::CurvatureLocal: BodyTools::SetScalarValue(value, ComputeCurvature(x, configuration)); break;
    default: SysError("CObjectANCFCable2D::GetOutputVariableBody failed");
    }
}
