// The explicit Runge-Kutta integrator: tableaux, initialization, the explicit
// step with its stage loop, the accelerations, the error control of the
// embedded pairs and the step-size operations. Constraint elimination and the
// Lie-group update are in CSolverExplicitLieGroup.cpp.
#include "solvers/CSolverExplicit.h"

#include "foundation/ErrorReporting.h"
#include "foundation/GeneralMatrixEigenSparse.h"
#include "system/CSystem.h"

#include <algorithm>
#include <cmath>
#include <sstream>

// ================================================================== tableaux

Index CSolverExplicitTimeInt::SetButcherTableau(DynamicSolverType type, ResizableMatrix& A, ResizableVector& b, ResizableVector& c,
                                                ResizableVector& bEmbedded)
{
    // The method runs more than once per run (from the settings hook and from RunIsPossible), so
    // the flag is cleared first; just the two embedded pairs below set it again.
    hasEmbeddedMethod = false;
    // Fills the strictly lower triangle. Row 0 of an explicit tableau is empty, so the listed rows
    // start at index 1, and entries left out stay zero. For RK44 the lists give A(1,0) = 0.5,
    // A(2,1) = 0.5 and A(3,2) = 1.
    auto setA = [&A](Index s, std::initializer_list<std::initializer_list<Real>> rows) {
        A.SetNumberOfRowsAndColumns(s, s);
        A.SetAll(0.);
        Index i = 1;
        for (const auto& row : rows) {
            Index j = 0;
            for (Real value : row) { A(i, j++) = value; }
            i++;
        }
    };
    switch (type) {
    case DynamicSolverType::ExplicitEuler:
        setA(1, {});
        c = {0.};
        b = {1.};
        methodOrder = 1;
        break;
    case DynamicSolverType::ExplicitMidpoint:
        setA(2, {{0.5}});
        c = {0., 0.5};
        // The first slope has weight zero: it serves to reach the midpoint, and the step itself
        // uses the slope found there.
        b = {0., 1.};
        methodOrder = 2;
        break;
    case DynamicSolverType::RK33: // Heun's third-order method
        setA(3, {{1. / 3.}, {0., 2. / 3.}});
        c = {0., 1. / 3., 2. / 3.};
        b = {0.25, 0., 0.75};
        methodOrder = 3;
        break;
    case DynamicSolverType::RK44: // classical fourth-order method
        setA(4, {{0.5}, {0., 0.5}, {0., 0., 1.}});
        c = {0., 0.5, 0.5, 1.};
        b = {1. / 6., 1. / 3., 1. / 3., 1. / 6.};
        methodOrder = 4;
        break;
    // Seven stages for order six. Each row of A sums to its entry in c, which is a quick check
    // after an edit: row 2 gives -r/10 + (5 + 2r)/10 = (5 + r)/10, about 0.7236. The weights in b
    // sum to 1.
    case DynamicSolverType::RK67: {
        const Real r = std::sqrt(5.);
        A.SetNumberOfRowsAndColumns(7, 7);
        A.SetAll(0.);
        A(1, 0) = (5. - r) / 10.;
        A(2, 0) = -r / 10.;
        A(2, 1) = (5. + 2. * r) / 10.;
        A(3, 0) = (-15. + 7. * r) / 20.;
        A(3, 1) = (-1. + r) / 4.;
        A(3, 2) = (15. - 7. * r) / 10.;
        A(4, 0) = (5. - r) / 60.;
        A(4, 1) = 0.;
        A(4, 2) = 1. / 6.;
        A(4, 3) = (15. + 7. * r) / 60.;
        A(5, 0) = (5. + r) / 60.;
        A(5, 1) = 0.;
        A(5, 2) = (9. - 5. * r) / 12.;
        A(5, 3) = 1. / 6.;
        A(5, 4) = (-5. + 3. * r) / 10.;
        A(6, 0) = 1. / 6.;
        A(6, 1) = 0.;
        A(6, 2) = (-55. + 25. * r) / 12.;
        A(6, 3) = (-25. - 7. * r) / 12.;
        A(6, 4) = 5. - 2. * r;
        A(6, 5) = (5. + r) / 2.;
        c = {0., (5. - r) / 10., (5. + r) / 10., (5. - r) / 10., (5. + r) / 10., (5. - r) / 10., 1.};
        b = {1. / 12., 0., 0., 0., 5. / 12., 5. / 12., 1. / 12.};
        methodOrder = 6;
        break;
    }
    case DynamicSolverType::ODE23: { // Bogacki-Shampine 3(2)
        setA(4, {{0.5}, {0., 0.75}, {2. / 9., 1. / 3., 4. / 9.}});
        c = {0., 0.5, 0.75, 1.};
        b = {2. / 9., 1. / 3., 4. / 9., 0.};
        // These are the differences b - bEmbedded, so the second set of weights follows by
        // subtraction: 2/9 + 5/72 = 7/24, 1/3 - 1/12 = 1/4, 4/9 - 1/9 = 1/3 and 0 + 1/8 = 1/8,
        // which again sum to 1.
        const Real error[4] = {-5. / 72., 1. / 12., 1. / 9., -1. / 8.};
        bEmbedded.SetNumberOfItems(4);
        for (Index i = 0; i < 4; i++) { bEmbedded[i] = b[i] - error[i]; }
        hasEmbeddedMethod = true;
        methodOrder = 3;
        break;
    }
    case DynamicSolverType::DOPRI5: // Dormand-Prince 5(4)
        // The last row of A equals b, so the seventh stage is evaluated at the new end-of-step
        // state. Its weight in b is zero; it enters through bEmbedded, where it has 1/40.
        setA(7, {{1. / 5.},
                 {3. / 40., 9. / 40.},
                 {44. / 45., -56. / 15., 32. / 9.},
                 {19372. / 6561., -25360. / 2187., 64448. / 6561., -212. / 729.},
                 {9017. / 3168., -355. / 33., 46732. / 5247., 49. / 176., -5103. / 18656.},
                 {35. / 384., 0., 500. / 1113., 125. / 192., -2187. / 6784., 11. / 84.}});
        c = {0., 1. / 5., 3. / 10., 4. / 5., 8. / 9., 1., 1.};
        b = {35. / 384., 0., 500. / 1113., 125. / 192., -2187. / 6784., 11. / 84., 0.};
        bEmbedded = {5179. / 57600., 0., 7571. / 16695., 393. / 640., -92097. / 339200., 187. / 2100., 1. / 40.};
        hasEmbeddedMethod = true;
        methodOrder = 5;
        break;
    default:
        // Zero stages is the refusal signal. RunIsPossible and InitializeSolverPreChecks both turn
        // it into false; the arrays passed in are left as they were.
        PyError("SolverExplicit: invalid explicitIntegration.dynamicSolverType; must be explicit solver!", file.solverFile);
        KeepReportedError();
        RecordFailure("the initialization was refused: SolverExplicit: invalid explicitIntegration.dynamicSolverType; must be explicit solver!");
        return 0;
    }
    return c.NumberOfItems();
}

std::string CSolverExplicitTimeInt::GetSolverName() const
{
    std::ostringstream s;
    s << "explicit time integration (" << dynamicSolverType << ")";
    return s.str();
}

// ============================================================ initialization

bool CSolverExplicitTimeInt::InitializeSolver(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    // Cleared before the base initialization, because PostInitializeSolverSpecific may set it and
    // has no return value of its own to report a singular mass matrix. The last line of this
    // method merges it into the result.
    initializationRefused = false;
    dynamicSolverType = simulationSettings.timeIntegration.explicitIntegration.dynamicSolverType; // named by a refusal
    const bool ok = CSolverBase::InitializeSolver(computationalSystem, simulationSettings);
    return ok && !initializationRefused;
}

void CSolverExplicitTimeInt::PreInitializeSolverSpecific(CSystem&, const SimulationSettings& simulationSettings)
{
    const ExplicitIntegrationSettings& settings = simulationSettings.timeIntegration.explicitIntegration;
    dynamicSolverType = settings.dynamicSolverType;
    numberOfStages = SetButcherTableau(dynamicSolverType, butcherA, butcherB, butcherC, butcherBEmbedded);
    eliminateConstraints = settings.eliminateConstraints;
    useLieGroupIntegration = settings.useLieGroupIntegration;
    // The minimum step size warning is given once per initialization, not once per step.
    minStepSizeWarned = false;
    if (numberOfStages == 0) { return; } // reported; the pre-checks refuse the run
    // Newton takes the first stage directly from the start values without combining slopes. A
    // non-zero c[0] would evaluate that state at a time it does not belong to.
    if (butcherC[0] != 0.) { tobrel::ThrowRuntimeError("SolverExplicit: c[0] in Butcher tableau must be zero"); }
}

bool CSolverExplicitTimeInt::RunIsPossible(const CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    if (!CSolverBase::RunIsPossible(computationalSystem, simulationSettings)) { return false; }
    const ExplicitIntegrationSettings& settings = simulationSettings.timeIntegration.explicitIntegration;
    if (SetButcherTableau(settings.dynamicSolverType, butcherA, butcherB, butcherC, butcherBEmbedded) == 0) { return false; } // reported
    // the constraints are checked again (and their coordinates kept) after the initial conditions
    if (settings.eliminateConstraints && computationalSystem.GetSystemData().GetNumberOfCoordinatesAE() != 0) {
        // The list is filled here as a trial to see whether elimination works;
        // PostInitializeSolverSpecific empties it again before the constraints are checked for the
        // run.
        constrainedODE2Coordinates.Flush();
        if (!EliminatedConstraints(computationalSystem, constrainedODE2Coordinates)) { return false; }
    }
    return true;
}

bool CSolverExplicitTimeInt::InitializeSolverPreChecks(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    if (numberOfStages == 0) { return false; }
    return CSolverBase::InitializeSolverPreChecks(computationalSystem, simulationSettings);
}

void CSolverExplicitTimeInt::InitializeSolverData(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    // ODE1 coordinates count once, ODE2 coordinates twice, for position and velocity. With nODE1 =
    // 2 and nODE2 = 3 the system size is 8. ErrorControl averages over the same number.
    data.nSys = data.nODE1 + 2 * data.nODE2;
    conv.InitializeData();
    data.SetLinearSolverType(simulationSettings.linearSolverType);
    data.systemMassMatrix->SetNumberOfRowsAndColumns(data.nODE2, data.nODE2);
    // The step solves with the mass matrix alone, so the Jacobians and the vectors listed below
    // are given size zero.
    data.systemJacobian->SetNumberOfRowsAndColumns(0, 0);
    data.jacobianAE->SetNumberOfRowsAndColumns(0, 0);
    for (ResizableVector* v : {&data.systemResidual, &data.newtonSolution, &data.tempODE2F0, &data.tempODE2F1, &data.tempODE1F0,
                               &data.tempODE1F1, &data.startOfStepStateAAlgorithmic}) {
        v->SetNumberOfItems(0);
    }
    // Holds the ODE2 right-hand side in each acceleration evaluation, so it needs its full size
    // before the first step.
    data.tempODE2.SetNumberOfItems(data.nODE2);
    data.ResetTemporaryComputationData();
    computationalSystem.PrepareLinearODE2Terms(data.tempCompData); // collected again after a re-assembly or parameter change
    it.ResetIterationCounters();
    conv.residual = 0.;
    conv.lastResidual = 0.;
    conv.contractivity = 0.;
    conv.errorCoordinateFactor = 1.;
}

void CSolverExplicitTimeInt::PostInitializeSolverSpecific(CSystem& computationalSystem, const SimulationSettings& /*simulationSettings*/)
{
    if (useLieGroupIntegration) { BuildLieGroupLists(computationalSystem); }
    // Without a second set of weights ErrorControl is not called and nothing would choose a new
    // size. Switching the flag off also lets IncreaseStepSize work and changes what
    // UpdateCurrentTime passes on.
    if (!hasEmbeddedMethod) { it.automaticStepSize = false; }

    constrainedODE2Coordinates.Flush();
    if (data.nAE != 0) { CheckConstraintsForElimination(computationalSystem); }

    CSystemState& current = computationalSystem.GetSystemData().GetCData().currentState;
    current.ODE2Coords_tt.SetNumberOfItems(data.nODE2);
    current.ODE2Coords_tt.SetAll(0.);
    current.ODE1Coords_t.SetNumberOfItems(data.nODE1);
    current.ODE1Coords_t.SetAll(0.);
    current.AECoords.SetAll(0.);

    hasConstantMassMatrix = AllMassMatricesAreConstant(computationalSystem);
    // Remembers the state of the cached terms that the factorization belongs to.
    // ComputeODE2Accelerations compares it in each evaluation and gives up the constant matrix
    // when it differs.
    keptMassMatrixGeneration = computationalSystem.GetSystemData().GetCachedTermsGeneration();
    // An empty vector means that no diagonal is in use. The size of this vector, not a flag,
    // decides between division and factorized solve later.
    massDiagonal.SetNumberOfItems(0);
    if (hasConstantMassMatrix) {
        const Index row = FactorizeConstantMassMatrix(computationalSystem);
        if (row != -1) {
            RefuseSingularMassMatrix(row); // the route of the phases called one by one: RunPassesComputedChecks did not run
            initializationRefused = true; // no step with a failed factorization
        } else {
            conv.massMatrixNotInvertible = false;
        }
    }

    // CombineStages takes its loop length from the start vector and does not check the slopes, so
    // the stage vectors must have the sizes of startODE2, startODE2_t and startODE1 set below.
    for (Index i = 0; i < numberOfStages; i++) {
        stageODE2[i].SetNumberOfItems(data.nODE2);
        stageODE2_t[i].SetNumberOfItems(data.nODE2);
        stageODE1[i].SetNumberOfItems(data.nODE1);
        stageODE2[i].SetAll(0.);
        stageODE2_t[i].SetAll(0.);
        stageODE1[i].SetAll(0.);
    }
    // The second solution gets vectors of its own, so that the comparison in ErrorControl does not
    // disturb the current state.
    if (hasEmbeddedMethod) {
        embeddedODE2.SetNumberOfItems(data.nODE2);
        embeddedODE2_t.SetNumberOfItems(data.nODE2);
        embeddedODE1.SetNumberOfItems(data.nODE1);
    }
    startODE2.SetNumberOfItems(data.nODE2);
    startODE2_t.SetNumberOfItems(data.nODE2);
    startODE1.SetNumberOfItems(data.nODE1);
}

// One body with a varying mass matrix, or a listed object that is not a CObjectBody, is enough for
// false: the matrix is then built and factorized in each evaluation. An empty list gives true.
bool CSolverExplicitTimeInt::AllMassMatricesAreConstant(const CSystem& computationalSystem)
{
    const ResizableArray<CObject*>& objects = computationalSystem.GetSystemData().GetCObjects();
    for (Index objectNumber : computationalSystem.GetSystemData().GetObjectsBodyWithODE2Coords()) {
        const CObjectBody* body = dynamic_cast<const CObjectBody*>(objects[objectNumber]);
        if (!body || !body->HasConstantMassMatrix()) { return false; }
    }
    return true;
}

// Builds the mass matrix once and prepares it for the steps, either as massDiagonal or as a
// factorization. Returns -1 on success, otherwise the row that the factorization names as the
// cause. The matrix and data.nODE2 must have their sizes before the call.
Index CSolverExplicitTimeInt::FactorizeConstantMassMatrix(CSystem& computationalSystem)
{
    GeneralMatrix& massMatrix = *data.systemMassMatrix;
    timer.StartTimer(timer.massMatrix);
    massMatrix.SetAllZero();
    computationalSystem.ComputeMassMatrix(data.tempCompData, massMatrix);
    timer.StopTimer(timer.massMatrix);

    timer.StartTimer(timer.factorization);
    massMatrix.FinalizeMatrix();
    // a diagonal mass matrix is divided by directly: no factorization, and for the dense
    // solver type no N x N product in the steps
    const bool diagonal = DiagonalOfMassMatrix(massMatrix, massDiagonal);
    // The first argument is false here, while the evaluation during the steps passes
    // ignoreSingularJacobian. A singular constant matrix is therefore refused at initialization
    // whatever that setting says.
    const Index row = diagonal ? -1 : MassMatrixFactorization(massMatrix, true).Factorize(false, 0);
    timer.StopTimer(timer.factorization);
    if (row != -1) { massDiagonal.SetNumberOfItems(0); }
    return row;
}

void CSolverExplicitTimeInt::RefuseSingularMassMatrix(Index row)
{
    // These flags alone would not stop a later step: Newton clears linearSolverFailed at its
    // start, and a constant matrix is not factorized again there. The callers therefore also
    // refuse the run through their own result or initializationRefused.
    conv.linearSolverFailed = true;
    conv.massMatrixNotInvertible = true;
    conv.linearSolverCausingRow = row;
    ReportSingularMassMatrix("CSolverExplicit: Initialization (with constant mass matrix): System mass matrix seems to be singular / not invertible!", row);
    RecordFailure("the initialization was refused: the constant mass matrix is singular (causing equation " + std::to_string(row) + ")");
}

bool CSolverExplicitTimeInt::RunPassesComputedChecks(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    // the constant mass matrix is factorized here, before the run opens its files, clears the flags and
    // resets time and state, so that a singular one leaves them as they are; the initialization
    // factorizes it again into the sized solver data
    const Index nODE2 = computationalSystem.GetSystemData().GetNumberOfCoordinatesODE2();
    if (nODE2 == 0 || !AllMassMatricesAreConstant(computationalSystem)) { return true; }
    // The check runs before the solver data is sized, so the count, the matrix type and the
    // dimensions are set first; DiagonalOfMassMatrix compares the matrix with data.nODE2 and would
    // reject a mismatch.
    data.nODE2 = nODE2;
    data.SetLinearSolverType(simulationSettings.linearSolverType);
    data.systemMassMatrix->SetNumberOfRowsAndColumns(nODE2, nODE2);
    const Index row = FactorizeConstantMassMatrix(computationalSystem);
    if (row == -1) { return true; }
    RefuseSingularMassMatrix(row);
    return false;
}

// Call it with copy = true before factorizing and with copy = false before solving. Copying again
// before a solve would overwrite the dense LU factors with the plain matrix.
GeneralMatrix& CSolverExplicitTimeInt::MassMatrixFactorization(GeneralMatrix& massMatrix, bool copy)
{
    // the sparse factorization is kept apart from the matrix; the dense one replaces the matrix by
    // its LU factors, so it works on a copy and the solver's mass matrix stays M
    if (massMatrix.GetSystemMatrixType() != LinearSolverType::TOBdense) { return massMatrix; }
    if (copy) { massMatrixFactorization.SetMatrix(static_cast<const GeneralMatrixTOBdense&>(massMatrix).GetMatrixTOBdense()); }
    return massMatrixFactorization;
}

// True when each off-diagonal entry is exactly zero and each diagonal entry is finite and
// non-zero; there is no tolerance. On false the output vector is empty, which sends
// ComputeODE2Accelerations to the factorized solve.
bool CSolverExplicitTimeInt::DiagonalOfMassMatrix(const GeneralMatrix& massMatrix, ResizableVector& diagonal) const
{
    const Index n = data.nODE2;
    auto refuse = [&diagonal]() {
        diagonal.SetNumberOfItems(0);
        return false;
    };
    if (massMatrix.NumberOfRows() != n || massMatrix.NumberOfColumns() != n) { return refuse(); }
    diagonal.SetNumberOfItems(n);
    diagonal.SetAll(0.);
    if (massMatrix.GetSystemMatrixType() == LinearSolverType::EigenSparse) {
        const EigenSparseMatrix& m = static_cast<const GeneralMatrixEigenSparse&>(massMatrix).GetEigenMatrix();
        for (int j = 0; j < m.outerSize(); j++) {
            for (EigenSparseMatrix::InnerIterator entry(m, j); entry; ++entry) {
                // Only non-zero values off the diagonal count against the matrix; an entry that is
                // stored but zero does no harm.
                if (entry.row() == j) { diagonal[j] += entry.value(); }
                else if (entry.value() != 0.) { return refuse(); }
            }
        }
    } else if (massMatrix.GetSystemMatrixType() == LinearSolverType::TOBdense) {
        const ResizableMatrix& m = static_cast<const GeneralMatrixTOBdense&>(massMatrix).GetMatrixTOBdense();
        // The data is read row by row, entry (i, j) at i * n + j. The size check above is what
        // keeps this index inside the matrix.
        const Real* p = m.GetDataPointer();
        for (Index i = 0; i < n; i++) {
            for (Index j = 0; j < n; j++) {
                if (i == j) { diagonal[i] = p[i * n + j]; }
                else if (p[i * n + j] != 0.) { return refuse(); }
            }
        }
    } else {
        return refuse();
    }
    for (Index i = 0; i < n; i++) {
        // The steps divide by these values. Zero, inf and NaN all fail this test, NaN through
        // isfinite since it does compare as unequal to zero.
        if (!(diagonal[i] != 0. && std::isfinite(diagonal[i]))) { return refuse(); } // the factorization reports it
    }
    return true;
}

// ============================================================ explicit step

namespace {
// An empty vector counts as finite, so a system without ODE1 or without ODE2 coordinates passes
// StateIsFinite on that part.
bool AllFinite(const ResizableVector& v)
{
    const Real* p = v.GetDataPointer();
    for (Index i = 0; i < v.NumberOfItems(); i++) {
        if (!std::isfinite(p[i])) { return false; }
    }
    return true;
}
} // namespace

bool CSolverExplicitTimeInt::StateIsFinite(const ResizableVector& q, const ResizableVector& v, const ResizableVector& y)
{
    return AllFinite(q) && AllFinite(v) && AllFinite(y);
}

void CSolverExplicitTimeInt::ReportSingularMassMatrix(const std::string& text, Index row)
{
    std::string message = text;
    // The number is added to the message only if it names an existing equation of the mass matrix.
    if (row < data.systemMassMatrix->NumberOfRows()) {
        message += "The solver returned the causing system equation number (coordinate number) = " + std::to_string(row) + "\n";
    }
    SysError(message, file.solverFile);
    KeepReportedError();
}

// Solves M a = f for the state and time now held in the current state, so the caller must set both
// first. Newton calls it once per stage and once more for the end of the step. False means that
// the solve failed and acceleration was not computed.
bool CSolverExplicitTimeInt::ComputeODE2Accelerations(CSystem& computationalSystem, const SimulationSettings& simulationSettings,
                                                      ResizableVector& rhs, ResizableVector& acceleration, GeneralMatrix& massMatrix)
{
    if (data.nODE2 == 0) { return true; }
    if (hasConstantMassMatrix && keptMassMatrixGeneration != computationalSystem.GetSystemData().GetCachedTermsGeneration()) {
        // a body's parameters changed during the run: the factorized mass matrix may be outdated,
        // it is built and factorized with every evaluation from now on
        hasConstantMassMatrix = false;
        // Without this the size test further down would still succeed and divide by the outdated
        // diagonal, although a new matrix had just been factorized.
        massDiagonal.SetNumberOfItems(0);
    }
    if (!hasConstantMassMatrix) {
        timer.StartTimer(timer.massMatrix);
        massMatrix.SetAllZero();
        computationalSystem.ComputeMassMatrix(data.tempCompData, massMatrix);
        timer.StopTimer(timer.massMatrix);
    }
    timer.StartTimer(timer.ODE2RHS);
    computationalSystem.ComputeSystemODE2RHS(data.tempCompData, rhs);
    timer.StopTimer(timer.ODE2RHS);

    if (!hasConstantMassMatrix) {
        timer.StartTimer(timer.factorization);
        massMatrix.FinalizeMatrix();
        const Index row = MassMatrixFactorization(massMatrix, true).Factorize(simulationSettings.linearSolverSettings.ignoreSingularJacobian, 0);
        timer.StopTimer(timer.factorization);
        if (row != -1) {
            conv.linearSolverFailed = true;
            conv.linearSolverCausingRow = row;
            if (IsVerboseCheck(1)) {
                VerboseWrite(1, "  Explicit (time/load step #" + std::to_string(it.currentStepIndex) + "): inversion of mass matrix failed"
                                    + ", time = " + ToString(it.currentTime) + "\n");
            }
            ReportSingularMassMatrix("CSolverExplicit: System mass matrix seems to be singular / not invertible!\n", row);
        }
    }
    // The flag is tested instead of the row, which exists only in the branch above. Newton has
    // cleared it at the start of the step, so a failure flagged since then stops the solve.
    if (conv.linearSolverFailed) { return false; }

    timer.StartTimer(timer.newtonIncrement);
    // A full-length diagonal replaces the linear solve by one division per coordinate: f = (6, 8)
    // and m = (2, 4) give a = (3, 2). An empty one leads to the factors made earlier.
    if (massDiagonal.NumberOfItems() == data.nODE2) {
        const Real* f = rhs.GetDataPointer();
        const Real* m = massDiagonal.GetDataPointer();
        Real* a = acceleration.GetDataPointer();
        for (Index i = 0; i < data.nODE2; i++) { a[i] = f[i] / m[i]; }
    } else {
        MassMatrixFactorization(massMatrix, false).Solve(rhs, acceleration);
    }
    timer.StopTimer(timer.newtonIncrement);
    return true;
}

// Computes x = start + h * sum(weights[j] * slopes[j]). With the midpoint weights (0, 1), h = 0.1,
// a start value of 1 and slopes 5 and 2, one term is kept and x = 1 + 0.1 * 2 = 1.2.
// numberOfWeights must not exceed maxStages, the length of the two local arrays.
void CSolverExplicitTimeInt::CombineStages(ResizableVector& x, const ResizableVector& start,
                                           const std::array<ResizableVector, maxStages>& slopes, const Real* weights,
                                           Index numberOfWeights, Real h)
{
    // the non-zero terms, summed per item in stage order (as one vector update per stage would)
    Real factor[maxStages];
    const Real* slope[maxStages];
    Index n = 0;
    for (Index j = 0; j < numberOfWeights; j++) {
        // Skipping zero weights saves work and also keeps an unused slope out of the result: 0 *
        // inf would be NaN and spoil the sum.
        if (weights[j] != 0.) {
            factor[n] = weights[j] * h;
            slope[n] = slopes[j].GetDataPointer();
            n++;
        }
    }
    const Index size = start.NumberOfItems();
    Real* target = x.GetDataPointer();
    const Real* s = start.GetDataPointer();
    for (Index k = 0; k < size; k++) {
        Real value = s[k];
        for (Index j = 0; j < n; j++) { value += factor[j] * slope[j][k]; }
        target[k] = value;
    }
}

// Forms an end-of-step state from the start values and the stored slopes. Newton uses it for both
// sets of weights; as it reads startODE2 and not the current state, the second call is not
// affected by the first.
void CSolverExplicitTimeInt::StepEvaluation(CSystem& computationalSystem, ResizableVector& q, ResizableVector& v, ResizableVector& y,
                                            const ResizableVector& weights, Real h)
{
    const Real* w = weights.GetDataPointer();
    // Must stay the same test as in Newton, because the slopes in stageODE2 were made for one of
    // the two updates. If there are no Lie-group nodes and the other list covers all nODE2
    // coordinates, the plain sum is used even with the setting on.
    const bool lieGroup = useLieGroupIntegration && (lieGroupNodes.NumberOfItems() != 0 || nonLieODE2Coordinates.NumberOfItems() != data.nODE2);
    if (lieGroup) {
        // The Lie-group call receives no start vector, so q has to hold the start values
        // beforehand.
        q.CopyFrom(startODE2);
        LieGroupODE2StepEvaluation(computationalSystem, q, h, weights);
    } else {
        CombineStages(q, startODE2, stageODE2, w, numberOfStages, h);
    }
    CombineStages(v, startODE2_t, stageODE2_t, w, numberOfStages, h);
    CombineStages(y, startODE1, stageODE1, w, numberOfStages, h);
    if (eliminateConstraints) {
        Real* pq = q.GetDataPointer();
        Real* pv = v.GetDataPointer();
        for (Index k : constrainedODE2Coordinates) {
            pq[k] = 0.;
            pv[k] = 0.;
        }
    }
}

// Performs one complete explicit step; there is no iteration despite the name. It saves the start
// values, runs the stages on the current state, forms the new state, evaluates its derivatives and
// then lets ErrorControl judge the step. False means a failed solve, a non-finite state or a
// rejected step.
bool CSolverExplicitTimeInt::Newton(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    CData& cData = computationalSystem.GetSystemData().GetCData();
    CSystemState& current = cData.currentState;
    ResizableVector& q = current.ODE2Coords;
    ResizableVector& v = current.ODE2Coords_t;
    ResizableVector& a = current.ODE2Coords_tt;
    ResizableVector& y = current.ODE1Coords;
    ResizableVector& yt = current.ODE1Coords_t;
    GeneralMatrix& massMatrix = *data.systemMassMatrix;

    timer.StartTimer(timer.overhead);
    // Cleared for each step, since the acceleration routine only ever sets the failure flag and
    // refuses to solve while it is set.
    conv.linearSolverFailed = false;
    conv.linearSolverCausingRow = -1;
    conv.newtonConverged = true;
    conv.newtonSolutionDiverged = false;
    // The right-hand sides are evaluated on the current state itself, so each stage overwrites q,
    // v and y. The copies are what the stages and the final update are built from.
    startODE2.CopyFrom(q);
    startODE2_t.CopyFrom(v);
    startODE1.CopyFrom(y);
    const Real t0 = cData.startOfStepState.time;
    const Real h = it.currentStepSize;
    timer.StopTimer(timer.overhead);

    const bool lieGroup = useLieGroupIntegration && (lieGroupNodes.NumberOfItems() != 0 || nonLieODE2Coordinates.NumberOfItems() != data.nODE2);
    bool solved = true;
    for (Index i = 0; i < numberOfStages && solved; i++) {
        timer.StartTimer(timer.integrationFormula);
        // Stage 0 is the start state, which q, v and y still hold here.
        if (i > 0) {
            // Start of row i in the row-wise stored tableau; for stage 2 of a four-stage method it
            // is offset 8. Passing i as the number of weights makes a stage read only slopes that
            // already exist.
            const Real* row = butcherA.GetDataPointer() + i * butcherA.NumberOfColumns();
            if (lieGroup) {
                q.CopyFrom(startODE2);
                UpdateODE2StageCoordinatesLieGroup(computationalSystem, q, h, i);
            } else {
                CombineStages(q, startODE2, stageODE2, row, i, h);
            }
            CombineStages(v, startODE2_t, stageODE2_t, row, i, h);
            CombineStages(y, startODE1, stageODE1, row, i, h);
        }
        // Loads that depend on time must see the stage time: with h = 0.01 the third DOPRI5 stage
        // lies at t0 + 0.3 * 0.01 = t0 + 0.003.
        current.time = t0 + butcherC[i] * h;
        timer.StopTimer(timer.integrationFormula);

        if (data.nODE1 > 0) {
            timer.StartTimer(timer.ODE1RHS);
            computationalSystem.ComputeSystemODE1RHS(data.tempCompData, stageODE1[i]);
            timer.StopTimer(timer.ODE1RHS);
        }
        solved = ComputeODE2Accelerations(computationalSystem, simulationSettings, data.tempODE2, stageODE2_t[i], massMatrix);

        timer.StartTimer(timer.integrationFormula);
        if (lieGroup) {
            LieGroupComputeKstage(computationalSystem, v, stageODE2[i], h, i);
        } else {
            // The slope of the positions is the stage velocity, already combined from the earlier
            // accelerations. With Lie-group coordinates it is not taken over unchanged, hence the
            // separate call above.
            stageODE2[i].CopyFrom(v);
        }
        if (eliminateConstraints) {
            // the eliminated coordinates stay at zero in the stages too, so the free coordinates
            // never see them move and the method keeps its order on the reduced system
            Real* kq = stageODE2[i].GetDataPointer();
            Real* kv = stageODE2_t[i].GetDataPointer();
            for (Index k : constrainedODE2Coordinates) {
                kq[k] = 0.;
                kv[k] = 0.;
            }
        }
        timer.StopTimer(timer.integrationFormula);
    }
    // the next stage (or the final update) builds on the start values again
    q.CopyFrom(startODE2);
    v.CopyFrom(startODE2_t);
    y.CopyFrom(startODE1);
    if (!solved) { return false; }

    timer.StartTimer(timer.integrationFormula);
    StepEvaluation(computationalSystem, q, v, y, butcherB, h);
    timer.StopTimer(timer.integrationFormula);

    // The second solution goes into separate vectors; the state carried on is the one formed with
    // butcherB.
    if (hasEmbeddedMethod) {
        timer.StartTimer(timer.errorEstimator);
        StepEvaluation(computationalSystem, embeddedODE2, embeddedODE2_t, embeddedODE1, butcherBEmbedded, h);
        timer.StopTimer(timer.errorEstimator);
    }

    // consistent derivatives of the end-of-step state for output and sensors
    current.time = it.currentTime;
    if (data.nODE1 > 0) {
        timer.StartTimer(timer.ODE1RHS);
        computationalSystem.ComputeSystemODE1RHS(data.tempCompData, yt);
        timer.StopTimer(timer.ODE1RHS);
    }
    // Comes on top of the stages, so ODE23 with its four stages evaluates the accelerations five
    // times per step. The result is not reused as the first slope of the next step. A singular
    // matrix at the new state makes the step fail.
    if (!ComputeODE2Accelerations(computationalSystem, simulationSettings, data.tempODE2, a, massMatrix)) { return false; }
    if (eliminateConstraints) {
        Real* pa = a.GetDataPointer();
        for (Index k : constrainedODE2Coordinates) { pa[k] = 0.; }
    }

    // Must come before ErrorControl. A NaN error makes the comparison h > hOpt false there, and
    // the step would count as accepted. The flag set here makes ReduceStepSize end the run instead
    // of trying a smaller step.
    if (!StateIsFinite(q, v, y)) {
        // an unstable step: the run ends as a failure instead of going on with NaN or inf
        conv.newtonSolutionDiverged = true;
        SysError("CSolverExplicit: solution is not finite (NaN or inf) at t = " + ToString(it.currentTime)
                     + "; the step size may exceed the stability limit of the method", file.solverFile);
        KeepReportedError();
        RecordFailure("the state is not finite at t = " + ToString(it.currentTime) + ": " + FirstNonFiniteCoordinateText(computationalSystem));
        return false;
    }

    bool rejected = false;
    if (hasEmbeddedMethod) {
        timer.StartTimer(timer.errorEstimator);
        rejected = ErrorControl(computationalSystem, simulationSettings, t0, h);
        timer.StopTimer(timer.errorEstimator);
    } else if (IsVerboseCheck(2)) {
        VerboseWrite(2, "  Explicit step finished\n");
    }

    if (!conv.linearSolverFailed && IsVerboseCheck(3)) {
        std::string text;
        if (data.nODE2 > 0) {
            text += "    solutionODE2   =\n" + ToString(q) + "\n";
            text += "    solutionODE2_t =\n" + ToString(v) + "\n";
            text += "    solutionODE2_tt=\n" + ToString(a) + "\n";
        }
        if (data.nODE1 > 0) {
            text += "    solutionODE1   =\n" + ToString(y) + "\n";
            text += "    solutionODE1_t =\n" + ToString(yt) + "\n";
        }
        VerboseWrite(3, text);
    }
    return !conv.linearSolverFailed && !rejected;
}

bool CSolverExplicitTimeInt::DiscontinuousIteration(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    // a repetition of the step after a switch (a contact closing) covers the same interval: a size
    // proposed by the error control of an earlier repetition would integrate past the time the step
    // ends at, and a rejection measured on that other size could propose the size just tried
    struct IterationScope {
        // The destructor clears the flag on leaving the method, also when the base iteration
        // throws; otherwise ErrorControl would keep withholding its step size afterwards.
        bool& flag;
        ~IterationScope() { flag = false; }
    } scope{iteratingStep};
    iteratingStep = true;
    // Starts from the present size, so the assignment after the iteration changes nothing when
    // ErrorControl did not run. Otherwise the proposal of its last call takes effect there.
    proposedStepSize = it.currentStepSize;
    const bool accepted = CSolverBase::DiscontinuousIteration(computationalSystem, simulationSettings);
    it.currentStepSize = proposedStepSize;
    return accepted;
}

// Measures the difference between the two solutions relative to the tolerances, derives the next
// step size and decides on acceptance. An error of 1 is just at the tolerance. Returns true for a
// rejected step, which Newton passes on as a failure.
bool CSolverExplicitTimeInt::ErrorControl(CSystem& computationalSystem, const SimulationSettings& simulationSettings, Real t0, Real h)
{
    const TimeIntegrationSettings& settings = simulationSettings.timeIntegration;
    const Real absTol = settings.absoluteTolerance;
    const Real relTol = settings.relativeTolerance;
    // Written as a negation so that NaN is caught too. A positive value keeps the divisor below
    // away from zero when a coordinate is zero at both ends.
    if (!(absTol > 0.)) { tobrel::ThrowRuntimeError("SolverExplicit: absolute tolerance must be > 0"); } // refused at initialization already
    if (data.nODE1 + data.nODE2 < 1) { tobrel::ThrowRuntimeError("SolverExplicit: total number of ODE1 and ODE2 coordinates must not be zero"); }

    const CSystemState& current = computationalSystem.GetSystemData().GetCData().currentState;
    auto sumOf = [relTol, absTol](const ResizableVector& embedded, const ResizableVector& solution, const ResizableVector& start) {
        const Real* e = embedded.GetDataPointer();
        const Real* x = solution.GetDataPointer();
        const Real* s = start.GetDataPointer();
        Real sum = 0.;
        for (Index i = 0; i < solution.NumberOfItems(); i++) {
            // Each difference is scaled by the larger magnitude at start and end. For e = 2, x =
            // 1.999, s = 1 and both tolerances 1e-3 the divisor is 0.003 and the term about -0.33.
            const Real term = (e[i] - x[i]) / (std::max(std::fabs(e[i]), std::fabs(s[i])) * relTol + absTol);
            sum += term * term;
        }
        return sum;
    };
    Real sum = sumOf(embeddedODE1, current.ODE1Coords, startODE1);
    sum += sumOf(embeddedODE2, current.ODE2Coords, startODE2);
    sum += sumOf(embeddedODE2_t, current.ODE2Coords_t, startODE2_t);
    // Root mean square over positions, velocities and ODE1 coordinates, so the measure does not
    // grow just because the system has more of them.
    Real error = std::sqrt(sum / static_cast<Real>(data.nODE1 + 2 * data.nODE2));
    it.automaticStepSizeError = error;
    // Avoids dividing by zero in the next formula. With order 3 the replacement gives hOpt = 10000
    // * h, which the growth limit and the maximum step size then cut back.
    if (error == 0.) { error = 1e-12; }

    // The difference of the pair shrinks with h to the power methodOrder, so this is the size at
    // which the error would be about 1. An error of 8 with order 3 gives hOpt = h / 2.
    const Real hOpt = h * std::pow(1. / error, 1. / static_cast<Real>(methodOrder));
    // the new step never falls below the minimum step size (nor above the maximum one, which
    // bounds it when it is the smaller), whatever limits the growth
    const Real hMin = std::min(it.minStepSize, it.maxStepSize);
    // For h = 0.01, hOpt = 0.005 and a safety factor of 0.9 the proposal is 0.0045, unless a limit
    // is hit. The outer max returns hMin itself, which makes the equality test below exact.
    const Real hNew = std::max(hMin, std::min(it.maxStepSize, std::min(settings.stepSizeMaxIncrease * h, settings.stepSizeSafety * hOpt)));

    bool rejected = false;
    // a step is limited by the minimum only where its error estimate asked for a smaller one
    // (a step below the minimum within the tolerances, e.g. from a small initialStepSize or the
    // last step shortened to the end time, just grows to it)
    if (hNew == hMin && h > hOpt) {
        if (!minStepSizeWarned) {
            PyWarning("ExplicitSolver: t=" + ToString(t0)
                          + "; automatic stepsize control reached minStepSize; integration continued, but error will be larger than given tolerances; reduce timeIntegration.minStepSize or increase tolerances",
                      file.solverFile);
            minStepSizeWarned = true;
        }
    } else if (h > hOpt) {
        rejected = true;
        it.rejectedAutomaticStepSizeSteps += 1;
    }
    proposedStepSize = hNew;
    // During a discontinuous iteration the size must stay fixed for the repetitions, so the
    // proposal waits in proposedStepSize until that iteration is over.
    if (!iteratingStep) { it.currentStepSize = hNew; }

    if (IsVerboseCheck(2)) {
        std::string text = "  Explicit step: error estimation = " + ToString(error) + ", hOpt=" + ToString(hOpt) + ", hNew=" + ToString(hNew) + "\n";
        if (rejected) { text += "    step REJECTED. Restart with h=hNew\n"; }
        VerboseWrite(2, text);
    }
    return rejected;
}

// ============================================================ step sizes, time

bool CSolverExplicitTimeInt::ReduceStepSize(CSystem& computationalSystem, const SimulationSettings&, Index, Real)
{
    it.currentTime = computationalSystem.GetSystemData().GetCData().currentState.time;
    if (conv.discontinuousIterationSuccessful) {
        // a step rejected by the error control is repeated with its new size; a failed
        // mass-matrix solve or a non-finite state ends the run
        if (conv.linearSolverFailed || conv.newtonSolutionDiverged) { return false; }
        // The negated comparison also ends the run when the proposed size is NaN.
        if (!(it.currentStepSize < it.lastStepSize)) {
            // the same step with the same size would be rejected again, without end
            RecordFailure("the error control rejected the step at t = " + ToString(it.currentTime) + " of size " + ToString(it.lastStepSize) +
                          " and proposed the size " + ToString(it.currentStepSize) + " for its repetition");
            return false;
        }
        return true;
    }
    const Real hl = it.lastStepSize;
    // At the minimum no smaller step is allowed, so the failure is final.
    if (!(hl > it.minStepSize)) { return false; }
    // The value -1 stands for no recommendation, and the step is at least halved. With a
    // recommendation the limit is three quarters: for hl = 0.01 and a small enough minimum, a
    // recommended 0.002 is taken, while 0.02 is cut to 0.0075.
    if (it.recommendedStepSize == -1.) {
        it.currentStepSize = std::max(it.minStepSize, std::min(it.currentStepSize, 0.5 * hl));
    } else {
        it.currentStepSize = std::max(it.minStepSize, std::min(0.75 * hl, it.recommendedStepSize));
    }
    return true;
}

void CSolverExplicitTimeInt::IncreaseStepSize(CSystem&, const SimulationSettings&, Real)
{
    // ErrorControl has already chosen the next size; doubling it here would override the error
    // estimate.
    if (it.automaticStepSize) { return; }
    it.currentStepSize = std::min(it.maxStepSize, 2. * it.currentStepSize);
}

void CSolverExplicitTimeInt::UpdateCurrentTime(CSystem&, const SimulationSettings&)
{
    // The argument is true only for a constant step size. PostInitializeSolverSpecific has
    // switched automaticStepSize off for methods without an embedded pair, so for these
    // adaptiveStep alone decides.
    AdvanceCurrentTime(!it.adaptiveStep && !it.automaticStepSize);
}
