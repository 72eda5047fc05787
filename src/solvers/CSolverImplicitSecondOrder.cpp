/*
 * Advances a second-order mechanical system with constraints and first-order equations by one
 * implicit step at a time, with either the Newmark or the generalized-alpha formulas.
 * Initialization sets the integration parameters and then solves one linear system for consistent
 * accelerations, multipliers and ODE1 velocities. In each step a predictor sets the accelerations
 * to zero, then residual, jacobian and corrector work on increments of the coordinates, and the
 * algorithmic accelerations are completed afterwards. Residual, jacobian and corrector share one
 * scaling by h*h*beta and must change together. Three-parameter rotation vectors of Lie-group
 * nodes leave this additive scheme: their increments are collected over the step and composed with
 * the rotation at its start.
 */
#include "solvers/CSolverImplicitSecondOrder.h"

#include "foundation/ErrorReporting.h"
#include "system/CSystem.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace {
// Rotation vector: its direction is the axis and its length the angle in radians.
typedef std::array<Real, 3> Rot3;
typedef std::array<Real, 9> Mat3; // row-major

//! rotation matrix of a rotation vector (Rodrigues)
Mat3 ExpRotation(const Rot3& r)
{
    // The result is I + a*S + b*S*S, with S the skew matrix of r. For r = (0, 0, pi/2), a is 2/pi
    // and b is 4/pi^2, which gives the quarter turn about z with entry [3] = 1 and entry [1] = -1.
    const Real angle = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    Real a, b; // sin(angle)/angle, (1 - cos(angle))/angle^2
    // Series for small angles: the closed forms divide by zero at angle 0, and 1 - cos(angle)
    // loses its digits long before that.
    if (angle < 1e-6) {
        a = 1. - angle * angle / 6.;
        b = 0.5 - angle * angle / 24.;
    } else {
        a = std::sin(angle) / angle;
        b = (1. - std::cos(angle)) / (angle * angle);
    }
    const Mat3 skew = {0., -r[2], r[1], r[2], 0., -r[0], -r[1], r[0], 0.};
    Mat3 result;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            Real skew2 = 0.;
            for (int k = 0; k < 3; k++) { skew2 += skew[3 * i + k] * skew[3 * k + j]; }
            result[3 * i + j] = (i == j ? 1. : 0.) + a * skew[3 * i + j] + b * skew2;
        }
    }
    return result;
}

//! rotation vector of a rotation matrix, angle in [0, pi]
Rot3 LogRotation(const Mat3& m)
{
    // The trace of a rotation matrix is 1 + 2 cos(angle). Round-off can push the cosine slightly
    // beyond 1 or -1, where acos returns NaN, hence the clamp.
    const Real cosAngle = std::clamp(0.5 * (m[0] + m[4] + m[8] - 1.), -1., 1.);
    const Real angle = std::acos(cosAngle);
    const Rot3 axial = {0.5 * (m[7] - m[5]), 0.5 * (m[2] - m[6]), 0.5 * (m[3] - m[1])}; // sin(angle) * axis
    // For tiny angles sin(angle) equals the angle to machine precision, so the axial part already
    // is the rotation vector and the division by a vanishing sine is avoided.
    if (angle < 1e-6) { return axial; }
    // Above 3.1 the sine, and with it the axial part, tends to zero, so angle / sin(angle) would
    // amplify round-off. The branch below takes the axis from entries that stay large there.
    if (angle < 3.1) {
        const Real f = angle / std::sin(angle);
        return {f * axial[0], f * axial[1], f * axial[2]};
    }
    // near pi: the axis from the symmetric part, its sign from the axial part
    Rot3 axis;
    const Real d = 1. - cosAngle;
    // The diagonal entries are cosAngle + d * axis[i]^2, so the largest one belongs to the largest
    // axis component. Dividing by that component below is then well conditioned, as it is at least
    // 1/sqrt(3) of the axis length.
    int largest = (m[0] >= m[4] && m[0] >= m[8]) ? 0 : (m[4] >= m[8] ? 1 : 2);
    // For a half turn about x the diagonal is 1, -1, -1: cosAngle is -1, d is 2 and the first
    // component becomes sqrt((1 + 1) / 2) = 1. The others follow as 0, and the result is (pi, 0,
    // 0).
    axis[largest] = std::sqrt(std::max(0., (m[4 * largest] - cosAngle) / d));
    for (int i = 0; i < 3; i++) {
        // The mean of two mirrored off-diagonal entries is d * axis[i] * axis[largest]; the sine
        // terms cancel in the sum.
        if (i != largest) { axis[i] = 0.5 * (m[3 * i + largest] + m[3 * largest + i]) / (d * axis[largest]); }
    }
    const Real norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    // The square root above fixes the axis up to its sign. At exactly pi the axial part vanishes
    // and the sign stays positive, which is valid because both signs then describe the same
    // rotation.
    const Real sign = (axis[0] * axial[0] + axis[1] * axial[1] + axis[2] * axial[2] < 0.) ? -1. : 1.;
    return {sign * angle * axis[0] / norm, sign * angle * axis[1] / norm, sign * angle * axis[2] / norm};
}

//! rotation vector of exp(start) exp(increment), of all equivalent vectors the one closest to start
Rot3 ComposeRotations(const Rot3& start, const Rot3& increment)
{
    const Mat3 a = ExpRotation(start);
    const Mat3 b = ExpRotation(increment);
    Mat3 product;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            Real sum = 0.;
            for (int k = 0; k < 3; k++) { sum += a[3 * i + k] * b[3 * k + j]; }
            product[3 * i + j] = sum;
        }
    }
    // The logarithm returns angles up to pi, so a rotation growing past a half turn would jump to
    // the opposite axis. The search below undoes that jump and keeps the coordinates continuous
    // from step to step.
    Rot3 result = LogRotation(product);
    const Real angle = std::sqrt(result[0] * result[0] + result[1] * result[1] + result[2] * result[2]);
    // A vanishing rotation has no axis along which full turns could be added, and the factor below
    // divides by the angle.
    if (angle > 1e-12) {
        Rot3 best = result;
        Real bestDistance = 1e300;
        // Example about x: start 3.1 and increment 0.1 give the logarithm -3.083. With turn = -1
        // the factor is (3.083 - 6.283) / 3.083, which yields 3.2, the candidate at distance 0.1
        // from start.
        for (int turn = -2; turn <= 2; turn++) {
            const Real f = (angle + 2. * M_PI * turn) / angle;
            const Rot3 candidate = {f * result[0], f * result[1], f * result[2]};
            Real distance = 0.;
            for (int i = 0; i < 3; i++) { distance += (candidate[i] - start[i]) * (candidate[i] - start[i]); }
            if (distance < bestDistance) {
                bestDistance = distance;
                best = candidate;
            }
        }
        result = best;
    }
    return result;
}

// The predictor and corrector of the ODE2 coordinates, item by item; the vectors (coordinates,
// velocities, accelerations, algorithmic accelerations, increment) have storage of their own.
void PredictNewmark(Index n, Real* __restrict__ q, Real* __restrict__ v, Real* __restrict__ a, Real h, Real beta, Real gamma)
{
    for (Index i = 0; i < n; i++) {
        // The coordinates go first because they need the velocity and acceleration at the start of
        // the step, which the next lines overwrite.
        q[i] += h * v[i];
        q[i] += h * h * (0.5 - beta) * a[i];
        v[i] += (1. - gamma) * h * a[i];
        a[i] = 0.;
    }
}

// Generalized-alpha predictor. The algorithmic acceleration replaces the true one in the Newmark
// formulas, first with its old value and then with the part of its new value that is known before
// the iteration. It is updated in place, so a second call without restoring the state would
// advance it again.
void PredictGeneralizedAlpha(Index n, Real* __restrict__ q, Real* __restrict__ v, Real* __restrict__ a, Real* __restrict__ aAlg, Real h,
                             Real beta, Real gamma, Real fAlgOld, Real fAlgA)
{
    for (Index i = 0; i < n; i++) {
        q[i] += h * v[i];
        q[i] += h * h * (0.5 - beta) * aAlg[i];
        v[i] += (1. - gamma) * h * aAlg[i];
        // The old true acceleration enters here and must be read before it is set to zero. The
        // missing share of the new acceleration is added by UpdateAAlgorithmic once the step is
        // solved.
        aAlg[i] = fAlgOld * aAlg[i] + fAlgA * a[i];
        q[i] += h * h * beta * aAlg[i];
        v[i] += gamma * h * aAlg[i];
        a[i] = 0.;
    }
}

void SubtractScaled(Index n, Real* __restrict__ x, const Real* __restrict__ dx, Real factor)
{
    for (Index i = 0; i < n; i++) { x[i] -= factor * dx[i]; }
}

void AddScaled(Index n, Real* __restrict__ x, const Real* __restrict__ dx, Real factor)
{
    for (Index i = 0; i < n; i++) { x[i] += factor * dx[i]; }
}

// Applies one Newton increment with a minus sign. The factors are dv/dq and da/dq of the
// integration formula, so q, v and a satisfy it after every correction.
void CorrectODE2(Index n, Real* __restrict__ q, Real* __restrict__ v, Real* __restrict__ a, const Real* __restrict__ dq, Real factorV,
                 Real factorA)
{
    for (Index i = 0; i < n; i++) {
        q[i] -= dq[i];
        v[i] -= factorV * dq[i];
        a[i] -= factorA * dq[i];
    }
}
} // namespace

// Rebuilds the rotation coordinates from the start of the step and the total increment, not from
// the last iterate, so repeated corrections in one step do not pile up compositions. Needs
// lieGroupStart and lieGroupIncrements filled for this step.
void CSolverImplicitSecondOrderTimeInt::ComposeLieGroupRotations(CSystem& computationalSystem)
{
    CData& cData = computationalSystem.GetSystemData().GetCData();
    Real* q = cData.currentState.ODE2Coords.GetDataPointer();
    const ResizableVector& reference = cData.referenceState.ODE2Coords;
    for (Index k = 0; k < lieGroupRotationIndices.NumberOfItems(); k++) {
        const Index g = lieGroupRotationIndices[k];
        Rot3 start, increment;
        for (int i = 0; i < 3; i++) {
            // State coordinates are relative to the reference configuration, but rotations compose
            // only as full rotation vectors. The reference is therefore added here and subtracted
            // again when the result is stored.
            start[i] = reference[g + i] + lieGroupStart[3 * k + i];
            increment[i] = lieGroupIncrements[3 * k + i];
        }
        const Rot3 rotation = ComposeRotations(start, increment);
        for (int i = 0; i < 3; i++) { q[g + i] = rotation[i] - reference[g + i]; }
    }
}

// Fixes the parameters used by predictor, jacobian and corrector. In generalized-alpha mode beta
// and gamma from the settings are replaced by values derived from the spectral radius.
void CSolverImplicitSecondOrderTimeInt::PreInitializeSolverSpecific(CSystem&, const SimulationSettings& simulationSettings)
{
    const GeneralizedAlphaSettings& settings = simulationSettings.timeIntegration.generalizedAlpha;
    newmarkBeta = settings.newmarkBeta;
    newmarkGamma = settings.newmarkGamma;
    factJacAlgorithmic = 1.;
    if (settings.useNewmark) {
        // Equal alphas make (1 - alphaM) / (1 - alphaF) equal to 1, so the shared factors in
        // jacobian and corrector reduce to the plain Newmark ones.
        alphaM = 0.5;
        alphaF = 0.5;
        spectralRadius = 1.;
    } else {
        const Real rho = settings.spectralRadius;
        // For a spectral radius of 0.8, alphaF is 0.444, alphaM is 0.333, gamma is 0.611, beta is
        // 0.309 and factJacAlgorithmic is 0.833. For 1 the result is alphaF = alphaM = 0.5, gamma
        // = 0.5 and beta = 0.25.
        alphaF = rho / (rho + 1.);
        alphaM = (2. * rho - 1.) / (rho + 1.);
        newmarkGamma = 0.5 + alphaF - alphaM;
        newmarkBeta = 0.25 * (newmarkGamma + 0.5) * (newmarkGamma + 0.5);
        spectralRadius = rho;
        factJacAlgorithmic = (1. - alphaF) / (1. - alphaM);
    }
    // Multiplies the ODE2 equations by h*h*beta, which takes the 1/(h*h) growth out of the mass
    // terms for small steps. The multiplier increments are scaled to match in ComputeNewtonUpdate.
    scaleODE2Residual = true;
}

void CSolverImplicitSecondOrderTimeInt::PostInitializeSolverSpecific(CSystem&, const SimulationSettings& simulationSettings)
{
    if (!IsVerboseCheck(2)) { return; }
    if (simulationSettings.timeIntegration.generalizedAlpha.useNewmark) {
        VerboseWrite(2, "  NEWMARK: beta=" + ToString(newmarkBeta) + ", gamma=" + ToString(newmarkGamma) + "\n");
    } else {
        VerboseWrite(2, "  Generalized-alpha: spectralRadius=" + ToString(spectralRadius) + ", alphaM=" + ToString(alphaM) + ", alphaF="
                            + ToString(alphaF) + ", beta=" + ToString(newmarkBeta) + ", gamma=" + ToString(newmarkGamma)
                            + ", factJacA=" + ToString(factJacAlgorithmic) + "\n");
    }
}

// The mass-matrix flags and the Lie-group list are reset before the initial accelerations are
// computed, because that computation already decides whether its mass matrix is kept.
void CSolverImplicitSecondOrderTimeInt::InitializeSolverInitialConditions(CSystem& computationalSystem,
                                                                          const SimulationSettings& simulationSettings)
{
    CSolverBase::InitializeSolverInitialConditions(computationalSystem, simulationSettings);
    keepMassMatrix = computationalSystem.HasConstantMassMatrix();
    massMatrixKept = false;
    massMatrixComputed = false;

    lieGroupRotationIndices.Flush();
    const ResizableArray<CNode*>& nodes = computationalSystem.GetSystemData().GetCNodes();
    for (Index i = 0; i < nodes.NumberOfItems(); i++) {
        const CNode* node = nodes[i];
        // Both type and group are bit masks; a node must carry the Lie-group rotation bit and own
        // ODE2 coordinates. Nodes whose rotation does not have three coordinates stay in the
        // additive update.
        if (node && (static_cast<Index>(node->GetType()) & static_cast<Index>(Node::RotationLieGroup))
            && (static_cast<Index>(node->GetNodeGroup()) & static_cast<Index>(CNodeGroup::ODE2variables))) {
            const CNodeRigidBody* rigid = dynamic_cast<const CNodeRigidBody*>(node);
            if (rigid && rigid->GetNumberOfRotationCoordinates() == 3) {
                // The rotation block follows the displacements: with a global index of 12 and
                // three displacement coordinates, 15 is stored.
                lieGroupRotationIndices.Append(node->GetGlobalODE2CoordinateIndex() + rigid->GetNumberOfDisplacementCoordinates());
            }
        }
    }
    lieGroupStart.SetNumberOfItems(3 * lieGroupRotationIndices.NumberOfItems());
    lieGroupIncrements.SetNumberOfItems(3 * lieGroupRotationIndices.NumberOfItems());
    ComputeInitialAccelerations(computationalSystem, simulationSettings);
}

bool CSolverImplicitSecondOrderTimeInt::SolveSteps(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    // a parameter changed between InitializeSolver and the first step (a mass, a stiffness): the
    // initial accelerations computed before are those of the old system
    if (atInitialState && initialAccelerationsGeneration != computationalSystem.GetSystemData().GetCachedTermsGeneration()) {
        ComputeInitialAccelerations(computationalSystem, simulationSettings);
    }
    // Cleared before the steps run, so a later call that continues the run keeps the accelerations
    // reached so far instead of recomputing them.
    atInitialState = false;
    return CSolverBase::SolveSteps(computationalSystem, simulationSettings);
}

// Solves the mass matrix bordered by the constraint jacobian for accelerations and multipliers,
// with identity rows for the ODE1 velocities. When this is switched off or the matrix is singular,
// accelerations and multipliers start at zero and the run goes on.
void CSolverImplicitSecondOrderTimeInt::ComputeInitialAccelerations(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    atInitialState = true;
    // Remembers which parameters the result belongs to; SolveSteps compares this number to detect
    // a change before the first step.
    initialAccelerationsGeneration = computationalSystem.GetSystemData().GetCachedTermsGeneration();
    CSystemState& current = computationalSystem.GetSystemData().GetCData().currentState;
    ResizableVector& a = current.ODE2Coords_tt;
    a.SetNumberOfItems(data.nODE2);
    a.SetAll(0.);
    bool initialMultipliersSet = false;

    if (simulationSettings.timeIntegration.generalizedAlpha.computeInitialAccelerations) {
        GeneralMatrix& jacobian = *data.systemJacobian;
        GeneralMatrix& massMatrix = *data.systemMassMatrix;
        jacobian.SetAllZero();
        computationalSystem.JacobianAE(data.tempCompData, newton, jacobian, 1., 1., false, 1., 1.);
        massMatrix.SetAllZero();
        computationalSystem.ComputeMassMatrix(data.tempCompData, massMatrix);
        // The mass matrix goes in unscaled, since the unknowns here are the accelerations
        // themselves and not coordinate increments.
        jacobian.AddSubmatrix(massMatrix, 0, 0);
        KeepMassMatrix(computationalSystem, massMatrix);
        massMatrixComputed = true;
        // The identity block makes each ODE1 unknown equal to its right-hand side and keeps the
        // matrix regular in these rows.
        if (data.nODE1 > 0) { jacobian.AddDiagonalMatrix(1., data.nODE1, data.nODE2, data.nODE2); }

        // right-hand side [f; f1; -d(C_q v)/dq v]: systemResidual and newtonSolution serve as work vectors
        ResizableVector& rhs = data.systemResidual;
        ResizableVector& solution = data.newtonSolution;
        // The constraint rows must be zero before the velocity terms are added to them; without
        // initial velocity they stay zero.
        rhs.SetAll(0.);
        LinkedDataVector rhsODE2(rhs, 0, data.nODE2);
        LinkedDataVector rhsODE1(rhs, data.nODE2, data.nODE1);
        LinkedDataVector rhsAE(rhs, data.startAE, data.nAE);
        computationalSystem.ComputeSystemODE2RHS(data.tempCompData, rhsODE2);
        // the ODE1 rows give the initial ODE1 velocities y_t = f1(y) (the trapezoidal rule needs them)
        if (data.nODE1 > 0) { computationalSystem.ComputeSystemODE1RHS(data.tempCompData, rhsODE1); }

        if (IsVerboseCheck(3)) { VerboseWrite(3, "    initial accelerations update Jacobian: Jac    = " + ToString(jacobian) + "\n"); }

        // the constraints' second time derivative C_q a + d(C_q v)/dq v = 0 puts its velocity terms to the right
        const ResizableVector& v = current.ODE2Coords_t;
        // The velocity terms are quadratic in v, so for a system at rest they vanish and their
        // numerical differentiation is skipped.
        if (data.nAE > 0 && v.GetL2Norm() > 1e-10) {
            ResizableVector& velocityTerms = data.temp2ODE2; // work vectors, as tempODE2F0 and tempODE2F1
            computationalSystem.ComputeConstraintVelocityTerms(data.tempCompData, newton.numericalDifferentiation, data.tempODE2F0,
                                                               data.tempODE2F1, v, velocityTerms, -1.);
            rhsAE += velocityTerms;
            if (IsVerboseCheck(3)) {
                VerboseWrite(3, "vInitial = " + ToString(v) + "\n");
                VerboseWrite(3, "Cqv2     = " + ToString(velocityTerms) + "\n");
            }
        }

        const LinearSolverSettings& linearSettings = simulationSettings.linearSolverSettings;
        const bool ignoreRedundant = linearSettings.ignoreSingularJacobian || linearSettings.ignoreRedundantConstraints;
        // When redundant constraints alone are tolerated, the tolerance starts at the first
        // algebraic row; otherwise row 0 is passed.
        const Index redundantStart = (linearSettings.ignoreRedundantConstraints && !linearSettings.ignoreSingularJacobian) ? data.startAE : 0;
        jacobian.FinalizeMatrix();
        const Index row = jacobian.Factorize(ignoreRedundant, redundantStart);
        // A result of -1 means success; other values are treated as failure, and the row is named
        // in the warning when it lies inside the matrix.
        if (row == -1) {
            solution.SetAll(0.);
            jacobian.Solve(rhs, solution);
            for (Index i = 0; i < data.nODE2; i++) { a[i] = solution[i]; }
            for (Index i = 0; i < data.nODE1; i++) { current.ODE1Coords_t[i] = solution[data.nODE2 + i]; }
            // the multipliers of the initial accelerations start the first step
            for (Index i = 0; i < data.nAE; i++) { current.AECoords[i] = solution[data.startAE + i]; }
            initialMultipliersSet = true;
        } else {
            std::string text = "CSolverImplicitSecondOrder::InitializeSolverInitialConditions: System Jacobian seems to be singular / not invertible!";
            if (row < jacobian.NumberOfRows()) {
                text += "The solver returned the causing system equation number (coordinate number) = " + std::to_string(row) + "\n";
            }
            text += "\n******************************************\n\nWARNING: using zero initial accelerations!\n\n******************************************\n";
            PyWarning(text);
            a.SetAll(0.);
        }
        // the factorization above is not the Newton jacobian
        conv.jacobianUpdateRequested = true;
    }

    // Covers both the switched-off computation and the failed factorization, so no multipliers of
    // an earlier run start the first step.
    if (!initialMultipliersSet) { current.AECoords.SetAll(0.); }
    data.aAlgorithmic.SetNumberOfItems(data.nODE2);
    // The algorithmic acceleration has no history at the start and takes the true one, also when
    // that is zero.
    data.aAlgorithmic.CopyFrom(a);
    if (IsVerboseCheck(3)) { VerboseWrite(3, "initial accelerations = " + ToString(a) + "\n"); }
}

// Reassembles the mass matrix for the current state. Without a constant mass matrix this runs for
// each residual; a kept one is rebuilt after the generation number has changed.
void CSolverImplicitSecondOrderTimeInt::RefreshMassMatrix(CSystem& computationalSystem)
{
    GeneralMatrix& massMatrix = *data.systemMassMatrix;
    if (massMatrixKept) { // a body's parameters changed during the run: its mass may have, too
        // The changed parameters may also have altered whether the mass is constant. The jacobian
        // contains the old mass and is requested anew, as a Newton method that reuses it would
        // otherwise iterate with the wrong matrix.
        keepMassMatrix = computationalSystem.HasConstantMassMatrix();
        conv.jacobianUpdateRequested = true;
    }
    timer.StartTimer(timer.massMatrix);
    massMatrix.SetAllZero();
    computationalSystem.ComputeMassMatrix(data.tempCompData, massMatrix);
    KeepMassMatrix(computationalSystem, massMatrix);
    massMatrixComputed = true;
    timer.StopTimer(timer.massMatrix);
}

void CSolverImplicitSecondOrderTimeInt::KeepMassMatrix(const CSystem& computationalSystem, GeneralMatrix& massMatrix)
{
    massMatrixKept = keepMassMatrix;
    // Recorded for a matrix that is not kept as well, because ComputeNewtonJacobian compares it
    // before reusing the mass matrix of the last residual.
    keptMassMatrixGeneration = computationalSystem.GetSystemData().GetCachedTermsGeneration();
    // a kept sparse mass matrix is built once: its products then run on the compressed storage
    if (massMatrixKept) { massMatrix.FinalizeMatrix(); }
}

void CSolverImplicitSecondOrderTimeInt::UpdateCurrentTime(CSystem&, const SimulationSettings&)
{
    AdvanceCurrentTime(!it.adaptiveStep);
}

// With initial set this is the predictor from the end of the last step; otherwise it subtracts
// data.newtonSolution from the state. The predictor must run once per step before the corrections,
// since it stores the Lie-group start values and sets the accelerations to zero.
void CSolverImplicitSecondOrderTimeInt::ComputeNewtonUpdate(CSystem& computationalSystem, const SimulationSettings& simulationSettings,
                                                            bool initial)
{
    timer.StartTimer(timer.integrationFormula);
    CSystemState& current = computationalSystem.GetSystemData().GetCData().currentState;
    Real* q = current.ODE2Coords.GetDataPointer();
    Real* v = current.ODE2Coords_t.GetDataPointer();
    Real* a = current.ODE2Coords_tt.GetDataPointer();
    Real* y = current.ODE1Coords.GetDataPointer();
    Real* yt = current.ODE1Coords_t.GetDataPointer();
    Real* aAlg = data.aAlgorithmic.GetDataPointer();
    const Index nODE2 = data.nODE2;
    const Index nODE1 = data.nODE1;
    const Real h = it.currentStepSize;
    const Real beta = newmarkBeta;
    const Real gamma = newmarkGamma;

    const Index nLieGroup = lieGroupRotationIndices.NumberOfItems();
    if (initial) {
        // The start values are saved before the predictor changes q; both the increment of the
        // step and the composition refer to them.
        for (Index k = 0; k < nLieGroup; k++) {
            for (Index i = 0; i < 3; i++) { lieGroupStart[3 * k + i] = q[lieGroupRotationIndices[k] + i]; }
        }
        const bool useNewmark = simulationSettings.timeIntegration.generalizedAlpha.useNewmark;
        // For a spectral radius of 0.8 these factors are -0.5 and 0.667, and UpdateAAlgorithmic
        // adds 0.833. Their sum is 1, so a constant acceleration is reproduced exactly.
        const Real fAlgOld = alphaM / (alphaM - 1.);
        const Real fAlgA = alphaF / (1. - alphaM);
        if (useNewmark) {
            PredictNewmark(nODE2, q, v, a, h, beta, gamma);
        } else {
            PredictGeneralizedAlpha(nODE2, q, v, a, aAlg, h, beta, gamma, fAlgOld, fAlgA);
        }
        // Trapezoidal rule: half a step with the old slope here, the other half through the
        // correction of yt. Setting yt to zero makes y and yt consistent with a new slope of zero.
        for (Index i = 0; i < nODE1; i++) {
            y[i] += 0.5 * h * yt[i];
            yt[i] = 0.;
        }
        if (nLieGroup > 0) {
            // the Newmark update of the rotation coordinates is the body-frame increment of the step
            for (Index k = 0; k < nLieGroup; k++) {
                for (Index i = 0; i < 3; i++) {
                    const Index g = lieGroupRotationIndices[k] + i;
                    lieGroupIncrements[3 * k + i] = q[g] - lieGroupStart[3 * k + i];
                }
            }
            ComposeLieGroupRotations(computationalSystem);
        }
    } else {
        // The increment is laid out like the residual: ODE2 coordinates, ODE1 coordinates, and the
        // multipliers from startAE on.
        const Real* dq = data.newtonSolution.GetDataPointer();
        const Real* dy = dq + nODE2;
        const Real* dl = dq + data.startAE;
        // Under Newmark with h = 0.1, beta = 0.25 and gamma = 0.5, factorV is 20 and factorA is
        // 400: an increment of -0.001 raises q by 0.001, v by 0.02 and a by 0.4.
        const Real factorV = gamma / (beta * h);
        const Real factorA = (1. - alphaM) / (h * h * beta * (1. - alphaF));
        CorrectODE2(nODE2, q, v, a, dq, factorV, factorA);
        // With scaled ODE2 equations the solved unknown is h*h*beta times the multiplier
        // increment, so the scaling is divided out. For h = 0.01 and beta = 0.25 the factor is
        // 40000.
        const Real factorL = scaleODE2Residual ? 1. / (h * h * beta) : 1.;
        SubtractScaled(data.nAE, current.AECoords.GetDataPointer(), dl, factorL); // the multipliers have storage of their own
        for (Index i = 0; i < nODE1; i++) {
            y[i] -= dy[i];
            // With h = 0.1 an increment of -0.01 raises yt by 0.2, and h/2 times 0.2 is the 0.01
            // added to y.
            yt[i] -= (2. / h) * dy[i];
        }
        if (nLieGroup > 0) {
            for (Index k = 0; k < nLieGroup; k++) {
                // CorrectODE2 has also changed the rotation entries of q additively. The
                // composition that follows overwrites them from the accumulated increments.
                for (Index i = 0; i < 3; i++) { lieGroupIncrements[3 * k + i] -= dq[lieGroupRotationIndices[k] + i]; }
            }
            ComposeLieGroupRotations(computationalSystem);
        }
    }
    timer.StopTimerHandingOver(timer.integrationFormula, timer.ODE2RHS); // in Newton the residual follows
}

// Fills data.systemResidual with inertia minus forces plus reaction forces, then the ODE1 defect
// f1 - y_t, then the constraints. It returns the norm before scaling, so the convergence measure
// does not shrink with the square of the step size.
Real CSolverImplicitSecondOrderTimeInt::ComputeNewtonResidual(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    CSystemState& current = computationalSystem.GetSystemData().GetCData().currentState;
    LinkedDataVector residualODE2(data.systemResidual, 0, data.nODE2);
    LinkedDataVector residualODE1(data.systemResidual, data.nODE2, data.nODE1);
    LinkedDataVector residualAE(data.systemResidual, data.startAE, data.nAE);
    GeneralMatrix& massMatrix = *data.systemMassMatrix;

    const std::uint64_t generation = computationalSystem.GetSystemData().GetCachedTermsGeneration();
    // A mass matrix that depends on the state is assembled at every iterate; a constant one is
    // reused until the generation number moves.
    if (!massMatrixKept || keptMassMatrixGeneration != generation) { RefreshMassMatrix(computationalSystem); }

    timer.StartTimer(timer.ODE2RHS);
    computationalSystem.ComputeSystemODE2RHS(data.tempCompData, data.tempODE2);
    timer.StopTimer(timer.ODE2RHS);

    if (data.nODE2 > 0) {
        massMatrix.MultMatrixVectorSubtract(current.ODE2Coords_tt, data.tempODE2, residualODE2);
    }

    timer.StartTimer(timer.reactionForces);
    if (data.nAE > 0) { computationalSystem.ComputeODE2ProjectedReactionForces(data.tempCompData, current.AECoords, residualODE2); }
    Real* running = &timer.reactionForces; // each clock reading from here ends one phase and starts the next

    if (data.nODE1 > 0) {
        timer.SwitchTimer(*running, timer.ODE1RHS);
        running = &timer.ODE1RHS;
        computationalSystem.ComputeSystemODE1RHS(data.tempCompData, residualODE1);
        residualODE1 -= current.ODE1Coords_t;
    }

    if (data.nAE > 0) {
        // the constraints were evaluated at this state for the reaction forces above; only the first-order
        // right-hand side (user functions among it) runs in between
        timer.SwitchTimer(*running, timer.AERHS);
        running = &timer.AERHS;
        computationalSystem.ComputeAlgebraicEquations(data.tempCompData, residualAE,
                                                      simulationSettings.timeIntegration.generalizedAlpha.useIndex2Constraints,
                                                      data.nODE1 == 0);
    }
    timer.StopTimer(*running);

    // the norm of the whole residual, then the ODE2 part scaled: in one pass, each item squared and
    // added in the order of the items before it is scaled; the squares of the algebraic part are added
    // on their own beside (the algebraic norm of Newton's judgement)
    Real* r = data.systemResidual.GetDataPointer();
    const Index nSys = data.systemResidual.NumberOfItems();
    // Zero without scaling; both loops below are then skipped and the whole vector goes through
    // the plain summation.
    const Index nScaled = scaleODE2Residual ? std::min(data.nODE2, nSys) : 0;
    const Real scale = it.currentStepSize * it.currentStepSize * newmarkBeta;
    Real sum = 0.;
    Index i = 0;
    for (; i + 2 <= nScaled; i += 2) {
        sum += r[i] * r[i];
        sum += r[i + 1] * r[i + 1];
        r[i] = r[i] * scale;
        r[i + 1] = r[i + 1] * scale;
    }
    for (; i < nScaled; i++) {
        sum += r[i] * r[i];
        r[i] = r[i] * scale;
    }
    // The separate algebraic sum needs the constraints to be the last block, behind the scaled
    // part. Otherwise the total is formed alone and no algebraic norm is marked as available.
    if (data.nAE > 0 && data.startAE >= i && data.startAE + data.nAE == nSys) {
        sum = tobrel::AddSquares(sum, r, i, data.startAE);
        Real algebraic = 0.;
        for (i = data.startAE; i < nSys; i++) {
            const Real square = r[i] * r[i];
            sum += square;
            algebraic += square;
        }
        keptAlgebraicSquares = algebraic;
        algebraicSquaresKept = true;
    } else {
        sum = tobrel::AddSquares(sum, r, i, nSys);
    }
    // The norm is related to the problem size through errorCoordinateFactor.
    return std::sqrt(sum) / conv.errorCoordinateFactor;
}

// Derivative of the residual with respect to the coordinate increments, with v and a eliminated
// through the integration formula. The factors must match those in ComputeNewtonUpdate, or Newton
// loses its convergence rate.
void CSolverImplicitSecondOrderTimeInt::ComputeNewtonJacobian(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    timer.StartTimer(timer.totalJacobian);
    const Real h = it.currentStepSize;
    const Real beta = newmarkBeta;
    const Real gamma = newmarkGamma;
    const Real scale = scaleODE2Residual ? h * h * beta : 1.;
    GeneralMatrix& jacobian = *data.systemJacobian;
    // the mass matrix of the last residual; computed here if the jacobian comes first (the phases of a
    // solver class called in another order) or the bodies' parameters changed since
    if (!massMatrixComputed || keptMassMatrixGeneration != computationalSystem.GetSystemData().GetCachedTermsGeneration()) {
        RefreshMassMatrix(computationalSystem);
    }
    jacobian.SetAllZero();

    timer.StartTimer(timer.massMatrix);
    // This is da/dq times the scaling. Scaled, h and beta cancel and (1 - alphaM) / (1 - alphaF)
    // remains: 1 for Newmark, 1.2 for a spectral radius of 0.8.
    const Real massFactor = (1. - alphaM) / ((1. - alphaF) * h * h * beta) * scale;
    if (jacobian.GetSystemMatrixType() == LinearSolverType::EigenSparse) { // a kept mass matrix is built
        static_cast<GeneralMatrixEigenSparse&>(jacobian).AddMatrix(static_cast<const GeneralMatrixEigenSparse&>(*data.systemMassMatrix), massFactor);
    } else {
        jacobian.AddSubmatrix(*data.systemMassMatrix, 0, 0);
        // This scales the entire matrix, so it must happen while the mass matrix is the sole
        // content, before stiffness, damping and constraints are added.
        jacobian.MultiplyWithFactor(massFactor);
    }
    // the phases one after the other: each clock reading ends one and starts the next
    timer.SwitchTimer(timer.massMatrix, timer.jacobianODE2);
    // The right-hand side enters the residual with a minus sign, hence the negative factor; it
    // carries the scaling of the ODE2 rows.
    computationalSystem.NumericalJacobianODE2RHS(data.tempCompData, newton.numericalDifferentiation, data.tempODE2F0, data.tempODE2F1,
                                                 jacobian, -scale);
    timer.SwitchTimer(timer.jacobianODE2, timer.jacobianODE2_t);
    // Damping is weighted with dv/dq = gamma / (h*beta). Scaled, this becomes gamma*h, for example
    // 0.005 with h = 0.01 and gamma = 0.5.
    computationalSystem.NumericalJacobianODE2RHS_t(data.tempCompData, newton.numericalDifferentiation, data.tempODE2F0, data.tempODE2F1,
                                                   jacobian, -(gamma / (h * beta)) * scale);
    Real* running = &timer.jacobianODE2_t;

    if (data.nODE1 > 0) {
        timer.SwitchTimer(*running, timer.jacobianODE1);
        running = &timer.jacobianODE1;
        computationalSystem.NumericalJacobianODE1RHS(data.tempCompData, newton.numericalDifferentiation, data.tempODE1F0, data.tempODE1F1,
                                                     jacobian, 1.);
        // The derivative of -y_t under the trapezoidal rule, -200 for h = 0.01. The ODE1 rows are
        // not scaled.
        jacobian.AddDiagonalMatrix(-2. / h, data.nODE1, data.nODE2, data.nODE2);
    }

    if (data.nAE > 0) {
        timer.SwitchTimer(*running, timer.jacobianAE);
        running = &timer.jacobianAE;
        // Index-2 constraints are imposed on velocities, so their derivative by the coordinates
        // takes the factor dv/dq; on position level that factor is 1.
        const bool index2 = simulationSettings.timeIntegration.generalizedAlpha.useIndex2Constraints;
        // with the stiffness of the reaction forces, d(C_q^T lambda)/dq, in the scaled ODE2 equations
        computationalSystem.JacobianAE(data.tempCompData, newton, jacobian, index2 ? gamma / (h * beta) : 1., gamma / (h * beta), false, 1.,
                                       1. / scale, scale);
    }
    computationalSystem.SetSolverSignalJacobianUpdate(false);
    timer.StopTimersHandingOver(*running, timer.totalJacobian, timer.factorization); // in Newton the factorization follows

    if (IsVerboseCheck(3)) {
        VerboseWrite(3, "    update Jacobian: Jac    = " + ToString(jacobian) + "\n");
    } else if (IsVerboseCheck(2)) {
        VerboseWrite(2, "    update Jacobian\n");
    }
}

// Adds the share of the converged acceleration that the predictor left out. It belongs after the
// iteration and once per step, since each call adds to the stored value.
void CSolverImplicitSecondOrderTimeInt::UpdateAAlgorithmic(CSystem& computationalSystem, const SimulationSettings&)
{
    const ResizableVector& a = computationalSystem.GetSystemData().GetCData().currentState.ODE2Coords_tt;
    const Real factor = (1. - alphaF) / (1. - alphaM);
    const Index n = data.nODE2;
    // The loop below works on raw pointers and does not check the sizes itself.
    if (a.NumberOfItems() < n || data.aAlgorithmic.NumberOfItems() < n) {
        throw std::runtime_error("CSolverImplicitSecondOrder::UpdateAAlgorithmic: the accelerations do not match the ODE2 coordinates");
    }
    const Real* aData = a.GetDataPointer();
    Real* aAlg = data.aAlgorithmic.GetDataPointer();
    AddScaled(n, aAlg, aData, factor); // two vectors of their own
}

// Returns false when the step size is already at its minimum, which tells the caller that no
// smaller try is possible. A NaN step size also ends here, because the comparison is negated.
bool CSolverImplicitSecondOrderTimeInt::ReduceStepSize(CSystem& computationalSystem, const SimulationSettings& simulationSettings, Index,
                                                       Real)
{
    // The time goes back to the one held in the current state even when the reduction is refused.
    it.currentTime = computationalSystem.GetSystemData().GetCData().currentState.time;
    if (!(it.currentStepSize > it.minStepSize)) { return false; }
    // The value -1 stands for no recommendation, and the step then shrinks by the factor from the
    // settings.
    if (it.recommendedStepSize == -1.) {
        it.currentStepSize = std::max(it.minStepSize, it.currentStepSize * simulationSettings.timeIntegration.adaptiveStepDecrease);
    } else {
        // A recommendation is followed only if it cuts the step by at least a quarter. From 0.01,
        // a recommended 0.009 gives 0.0075 and a recommended 0.002 gives 0.002, unless the minimum
        // is larger.
        it.currentStepSize = std::max(it.minStepSize, std::min(0.75 * it.currentStepSize, it.recommendedStepSize));
    }
    return true;
}

// Grows the step by a fixed factor up to the maximum; a suggested size passed by the caller has no
// influence.
void CSolverImplicitSecondOrderTimeInt::IncreaseStepSize(CSystem&, const SimulationSettings& simulationSettings, Real)
{
    it.currentStepSize = std::min(it.maxStepSize, it.currentStepSize * simulationSettings.timeIntegration.adaptiveStepIncrease);
}
