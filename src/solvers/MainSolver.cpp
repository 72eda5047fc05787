/*
 * Puts a checked layer around the numerical solvers: a call is first tested for being allowed now
 * and for fitting the assembled system, then handed to the solver behind GetCSolver.
 * InitializeSolver and SolveSystem record the coordinate counts of the system, and the Compute
 * functions and matrix setters later compare against them. RunScope marks the object as running,
 * so that calls coming back from user functions can be refused; such a refusal sets
 * callRefusedDuringRun, which turns the outcome of the run into a failure. Results stay in the
 * solver's own matrices and residual, from which the Get functions return the matrices in dense
 * form.
 */
#include "solvers/MainSolver.h"

#include "foundation/ErrorReporting.h"
#include "system/CSystem.h"
#include "mainsystem/MainSystem.h"

namespace {

//! the four coordinate counts of the system behind mainSystem (all 0 without one)
SlimArray<Index, 4> SystemSizes(const MainSystem& mainSystem)
{
    const CSystem* cSystem = mainSystem.GetCSystem();
    // SetInitialized can get here before its caller has tested the system for null, so a missing
    // system must yield counts instead of a crash.
    if (!cSystem) { return {0, 0, 0, 0}; }
    const CSystemData& d = cSystem->GetSystemData();
    return {d.GetNumberOfCoordinatesODE2(), d.GetNumberOfCoordinatesODE1(), d.GetNumberOfCoordinatesAE(),
            d.GetNumberOfCoordinatesData()};
}

// Same order as SystemSizes (ODE2, ODE1, AE, data), because SameSizes compares entry by entry.
SlimArray<Index, 4> SolverSizes(const CSolverBase& solver)
{
    return {solver.data.nODE2, solver.data.nODE1, solver.data.nAE, solver.data.nData};
}

bool SameSizes(const SlimArray<Index, 4>& a, const SlimArray<Index, 4>& b)
{
    for (Index i = 0; i < 4; i++) {
        if (a[i] != b[i]) { return false; }
    }
    return true;
}

// Shared by CheckInitialized and CheckSolverInitialized, so both report the same condition in the
// same words.
const char* const notInitializedText = "MainSolverBase is not correctly initialized; call InitializeSolver() first";

} // namespace

// =============================================================== MainSolverBase

CSolverBase& MainSolverBase::GetCSolver()
{
    // The base has no solver of its own that could be changed, so every path that needs a writable
    // one ends here with an exception.
    tobrel::ThrowRuntimeError("MainSolverBase: GetCSolver(): illegal call");
}

const CSolverBase& MainSolverBase::GetCSolver() const
{
    // Built at the first call and then shared by all callers; it lets const queries such as the
    // size checks work on a plain base object.
    static const CSolverBase defaultSolver;
    return defaultSolver;
}

// Scopes can nest: a user function of a running solver may call a Compute function of the same
// object, which opens a second scope. The outer system is remembered first, so that the inner
// scope can tell it is not the outermost.
MainSolverBase::RunScope::RunScope(MainSolverBase& runningSolver, MainSystem& mainSystem)
    : solver(runningSolver), outerSystem(runningSolver.runningMainSystem), activity(&runningSolver, false)
{
    // Only the outermost scope registers the system and clears the flag. If an inner scope cleared
    // it too, a refusal noted earlier in the run would be lost before EndOfRun reads it.
    if (!outerSystem) {
        solver.runningMainSystem = &mainSystem;
        solver.callRefusedDuringRun = false;
    }
}

// Returns true if the caller must give up. CSystem gets the first chance to refuse; the message
// below is raised only when it does not, for example because the running system is not the one
// marked as being solved.
bool MainSolverBase::RefuseWhileRunning(const std::string& operation)
{
    if (!runningMainSystem) { return false; }
    // the solver's data are sized for the running call and read by its loop: a re-initialization
    // would re-size them under it, whatever system it names
    if (!CSystem::RefuseWhileBeingSolved(runningMainSystem->GetCSystem(), operation)) {
        PyError(operation + ": not allowed while the system is being solved (called from a user function of the running solver); "
                            "initializing, solving and finalizing this solver must wait until it has returned");
    }
    // Remembered beyond this call, because the user function may carry on as if nothing had
    // happened; InitializeSolver and EndOfRun read it afterwards.
    callRefusedDuringRun = true;
    return true;
}

// The order of the tests decides which message the user sees: first the system itself, then the
// solver, then whether the two fit each other. Each later test relies on the system pointer tested
// first.
bool MainSolverBase::CheckInitialized(const MainSystem& mainSystem) const
{
    const CSystem* cSystem = mainSystem.GetCSystem();
    if (!cSystem || !cSystem->IsSystemConsistent()) {
        SysError("MainSystem (mbs) is not correctly initialized; call MainSystem.Assemble() first");
        return false;
    }
    std::string changedNode;
    if (cSystem->NodeCountsChangedSinceAssembly(changedNode)) {
        SysError("MainSolverBase: " + changedNode);
        return false;
    }
    const SlimArray<Index, 4> solverSizes = SolverSizes(GetCSolver());
    // The counts recorded from the system must equal those the solver holds in its data. A set
    // flag alone is not enough, since SetInitialized raises it before the solver has done its
    // part.
    if (!isInitialized || !SameSizes(initializedSystemSizes, solverSizes)) {
        SysError(notInitializedText);
        return false;
    }
    // Catches a system that has grown or shrunk since the initialization, e.g. counts (6, 0, 1, 0)
    // recorded and (12, 0, 2, 0) found now.
    if (!SameSizes(solverSizes, SystemSizes(mainSystem))) {
        SysError("Systen sizes do not match; either MainSolverBase is not correctly initialized or MainSystem (mbs) has changed; call Assemble() and InitializeSolver() first");
        return false;
    }
    // the solver's work data (states of the step, kept matrices, item lists) were built for one
    // assembly of one system: another system or a new assembly needs a new initialization
    const SolverLocalData& data = GetCSolver().data;
    const CSystemData& systemData = cSystem->GetSystemData();
    // Two different systems can both have counts (6, 0, 1, 0) and pass the size tests; only the
    // identity tells them apart.
    if (data.systemIdentity != systemData.GetSystemIdentity()) {
        SysError("MainSolverBase was initialized for another MainSystem; call InitializeSolver() with this MainSystem first");
        return false;
    }
    // Assembling the same system again may leave identity and counts as they were, so the
    // generation is compared as well.
    if (data.assemblyGeneration != systemData.GetAssemblyGeneration()) {
        SysError("MainSystem (mbs) was assembled again after InitializeSolver() (which resets its state and rebuilds its coordinate lists); call InitializeSolver() again before the next solver phase");
        return false;
    }
    return true;
}

// Weaker than CheckInitialized: without a MainSystem it compares only recorded counts with the
// solver's, and cannot notice a new assembly. It serves the setters, which get no system passed.
bool MainSolverBase::CheckSolverInitialized() const
{
    if (isInitialized && SameSizes(initializedSystemSizes, SolverSizes(GetCSolver()))) { return true; }
    SysError(notInitializedText);
    return false;
}

// Called before the solver does its work, so the flag is provisional; InitializeSolver takes it
// back if the initialization fails.
void MainSolverBase::SetInitialized(const MainSystem& mainSystem)
{
    isInitialized = true;
    SetInitializedSystemSizes(SystemSizes(mainSystem));
}

// A null result means that CheckInitialized has already reported the reason, so callers just
// return.
CSystem* MainSolverBase::CheckedSystem(MainSystem& mainSystem) const
{
    // an operation whose check failed does not run: the solver's storage need not fit the system
    return CheckInitialized(mainSystem) ? mainSystem.GetCSystem() : nullptr;
}

bool MainSolverBase::InitializeSolver(MainSystem& mainSystem, const SimulationSettings& simulationSettings)
{
    // All three refusals come before SetInitialized, so a refused call leaves the recorded counts
    // and the flag of an earlier initialization untouched.
    if (CSystem::RefuseWhileDrawing("MainSolver::InitializeSolver")) { return false; }
    if (RefuseWhileRunning("MainSolver::InitializeSolver")) { return false; }
    if (CSystem::RefuseWhileBeingSolved(mainSystem.GetCSystem(), "MainSolver::InitializeSolver")) { return false; }
    SetInitialized(mainSystem);
    CSystem* cSystem = mainSystem.GetCSystem();
    if (!cSystem) {
        SysError("MainSystem (mbs) is not correctly initialized; call MainSystem.Assemble() first");
        isInitialized = false;
        return false;
    }
    // The two scopes end in reverse order: first this object stops counting as running, then the
    // system is released. Both need a system that is not null, hence the test above.
    CSystem::SolveScope solving(*cSystem);
    RunScope running(*this, mainSystem);
    bool result = GetCSolver().InitializeSolver(*cSystem, simulationSettings);
    // Tested only after a success; a failed initialization is already false and needs no second
    // message.
    if (result && callRefusedDuringRun) {
        // the function that made the refused call went on: the initialization is not what was asked
        PyError(GetCSolver().GetSolverName() + ": the initialization was refused: a call that would re-initialize, re-size or restart "
                "the solver was made during it (see the error reported above)");
        result = false;
    }
    if (!result) { isInitialized = false; }
    return result;
}

// Does not ask for an earlier InitializeSolver: the counts are recorded here and the solver's own
// SolveSystem gets the whole job.
bool MainSolverBase::SolveSystem(MainSystem& mainSystem, const SimulationSettings& simulationSettings)
{
    if (CSystem::RefuseWhileDrawing("MainSolver::SolveSystem")) { return false; }
    if (RefuseWhileRunning("MainSolver::SolveSystem")) { return false; }
    if (CSystem::RefuseWhileBeingSolved(mainSystem.GetCSystem(), "MainSolver::SolveSystem")) { return false; }
    SetInitialized(mainSystem);
    CSystem* cSystem = mainSystem.GetCSystem();
    if (!cSystem) {
        SysError("MainSystem (mbs) is not correctly initialized; call MainSystem.Assemble() first");
        return false;
    }
    std::string changedNode;
    // Tested here because this path does not go through CheckInitialized, which does the same test
    // for the single phases.
    if (cSystem->NodeCountsChangedSinceAssembly(changedNode)) {
        SysError("MainSolverBase: " + changedNode);
        return false;
    }
    CSystem::SolveScope solving(*cSystem);
    RunScope running(*this, mainSystem);
    const bool result = GetCSolver().SolveSystem(*cSystem, simulationSettings);
    // Evaluated while the run scope is still open, so the flag read there belongs to this run.
    return EndOfRun(result);
}

// Passes the result through unless a call was refused; then even a successful run returns false,
// and the warning points back to the earlier error.
bool MainSolverBase::EndOfRun(bool result)
{
    if (!callRefusedDuringRun) { return result; }
    // the function that made the refused call went on; the run did not do what it was asked
    PyWarning(GetCSolver().GetSolverName() + ": the run ended as a failure: a call that would re-initialize, re-size or restart the "
              "running solver was refused (see the error reported above)");
    return false;
}

// Number of equations, and so the side length of the system matrices. Data coordinates have no
// equation and are left out: counts (6, 2, 1, 4) give 9, not 13.
Index MainSolverBase::InitializedSystemSize() const
{
    return initializedSystemSizes[0] + initializedSystemSizes[1] + initializedSystemSizes[2];
}

Index MainSolverBase::SolverSystemSize() const
{
    return GetCSolver().data.nSys;
}

// The result is returned by value, so changing it does not change the solver's matrix;
// SetSystemJacobian writes one back.
ResizableMatrix MainSolverBase::GetSystemJacobian() const
{
    return GetCSolver().data.systemJacobian->GetDenseMatrix();
}

ResizableMatrix MainSolverBase::GetSystemMassMatrix() const
{
    return GetCSolver().data.systemMassMatrix->GetDenseMatrix();
}

// Follows one of two rule sets: during a run, only the solver's own functions may write and the
// size must match the solver's; outside a run, the object must be initialized and the size must
// match the recorded counts.
void MainSolverBase::SetSystemMatrix(GeneralMatrix& target, const Matrix& matrix, const char* name)
{
    const std::string operation = std::string("MainSolverBase::") + name;
    if (runningMainSystem) {
        // while the object runs, its own functions hand their matrices back this way (a jacobian function sets
        // the jacobian the solver then factorizes); from anywhere else (a phase of this or of another solver
        // object, a function of the items or of the system) the matrix would change under the loop that fills
        // or uses it, and a matrix of another size would re-size it
        const Index size = SolverSystemSize();
        std::string refusal;
        // Looks at the innermost activity, not just at whether something runs: an item function
        // called within this solver's run is refused too.
        if (innermostActivity.solver != this || !innermostActivity.ownFunction) {
            refusal = "not allowed while the system is being solved (called while this solver runs, but not from one of its own "
                      "user functions: from a phase of a solver object, a function of an item or of the system); the running "
                      "solver's own functions may set its matrices";
        } else if (matrix.NumberOfRows() != size || matrix.NumberOfColumns() != size) {
            // With 7 equations, a 6 x 6 matrix is refused here, and the message names both sizes.
            refusal = "not allowed while the system is being solved: a matrix of " + std::to_string(matrix.NumberOfRows()) + " x " +
                      std::to_string(matrix.NumberOfColumns()) + " would re-size the matrices of the running solve, which are " +
                      std::to_string(size) + " x " + std::to_string(size);
        }
        if (!refusal.empty()) {
            PyError(operation + ": " + refusal);
            // Both kinds of refusal count against the run, as the calling function may go on
            // without the matrix it wanted to set.
            callRefusedDuringRun = true;
            return;
        }
        target.SetMatrix(matrix);
        return;
    }
    if (!CheckSolverInitialized()) { return; }
    const Index n = InitializedSystemSize();
    // For counts (6, 0, 1, 4) only a 7 x 7 matrix is accepted; otherwise the target keeps its
    // content.
    if (matrix.NumberOfRows() != n || matrix.NumberOfColumns() != n) {
        SysError(std::string("MainSolverBase::") + name
                 + "(...): matrix has wrong size or MainSolverBase is not correctly initialized; call InitializeSolver() first");
        return;
    }
    target.SetMatrix(matrix);
}

void MainSolverBase::SetSystemJacobian(const Matrix& matrix)
{
    SetSystemMatrix(*GetCSolver().data.systemJacobian, matrix, "SetSystemJacobian");
}

void MainSolverBase::SetSystemMassMatrix(const Matrix& matrix)
{
    SetSystemMatrix(*GetCSolver().data.systemMassMatrix, matrix, "SetSystemMassMatrix");
}

// The vector spans all equations in the order ODE2, ODE1, AE, the same layout the residual
// functions below fill part by part.
void MainSolverBase::SetSystemResidual(const Vector& residual)
{
    if (!CheckSolverInitialized()) { return; }
    if (residual.NumberOfItems() != InitializedSystemSize()) {
        SysError("MainSolverBase::SetSystemResidual(...): vector has wrong size or MainSolverBase is not correctly initialized; call InitializeSolver() first");
        return;
    }
    GetCSolver().data.systemResidual.CopyFrom(residual);
    // The residual now comes from the caller, so what the solver kept for the previous one must no
    // longer be taken as belonging to it.
    GetCSolver().algebraicSquaresKept = false;
}

// Leaves its result in the solver's mass matrix, to be read with GetSystemMassMatrix. The Compute
// functions below share its pattern: check the system, open both scopes, then work on the solver's
// data.
void MainSolverBase::ComputeMassMatrix(MainSystem& mainSystem, Real scalarFactor)
{
    CSystem* cSystem = CheckedSystem(mainSystem);
    if (!cSystem) { return; }
    CSystem::SolveScope solving(*cSystem); // user functions of the items may run
    RunScope running(*this, mainSystem);
    SolverLocalData& data = GetCSolver().data;
    // Removes what an earlier call or SetSystemMassMatrix left behind.
    data.systemMassMatrix->SetAllZero();
    cSystem->ComputeMassMatrix(data.tempCompData, *data.systemMassMatrix);
    // Scales the finished matrix: factor 2 turns an entry 3 into 6. Factor 1 would change nothing
    // and is skipped.
    if (scalarFactor != 1.) { data.systemMassMatrix->MultiplyWithFactor(scalarFactor); }
}

// Starts a new jacobian, so it has to come first when several parts are combined; called later, it
// would wipe out the parts already there.
void MainSolverBase::ComputeJacobianODE2RHS(MainSystem& mainSystem, Real scalarFactor)
{
    CSystem* cSystem = CheckedSystem(mainSystem);
    if (!cSystem) { return; }
    CSystem::SolveScope solving(*cSystem); // user functions of the items may run
    RunScope running(*this, mainSystem);
    CSolverBase& solver = GetCSolver();
    SolverLocalData& data = solver.data;
    const Index n = InitializedSystemSize();
    // Sized for all equations, not just the ODE2 part: counts (6, 0, 1, 0) give 7 x 7, leaving
    // room for the algebraic rows and columns.
    data.systemJacobian->SetNumberOfRowsAndColumns(n, n);
    data.systemJacobian->SetAllZero();
    cSystem->NumericalJacobianODE2RHS(data.tempCompData, solver.newton.numericalDifferentiation, data.tempODE2F0, data.tempODE2F1,
                                      *data.systemJacobian, scalarFactor);
}

// Neither sizes nor clears the jacobian, unlike ComputeJacobianODE2RHS, and so works on the matrix
// as the preceding calls left it.
void MainSolverBase::ComputeJacobianODE2RHS_t(MainSystem& mainSystem, Real scalarFactor)
{
    CSystem* cSystem = CheckedSystem(mainSystem);
    if (!cSystem) { return; }
    CSystem::SolveScope solving(*cSystem); // user functions of the items may run
    RunScope running(*this, mainSystem);
    CSolverBase& solver = GetCSolver();
    SolverLocalData& data = solver.data;
    cSystem->NumericalJacobianODE2RHS_t(data.tempCompData, solver.newton.numericalDifferentiation, data.tempODE2F0, data.tempODE2F1,
                                        *data.systemJacobian, scalarFactor);
}

// Also takes the jacobian as it stands, without sizing or clearing. The position and velocity
// parts have separate factors; the last two factors of the call are fixed to 1.
void MainSolverBase::ComputeJacobianAE(MainSystem& mainSystem, Real scalarFactorODE2, Real scalarFactorODE2_t, bool velocityLevel)
{
    CSystem* cSystem = CheckedSystem(mainSystem);
    if (!cSystem) { return; }
    CSystem::SolveScope solving(*cSystem); // user functions of the items may run
    RunScope running(*this, mainSystem);
    CSolverBase& solver = GetCSolver();
    cSystem->JacobianAE(solver.data.tempCompData, solver.newton, *solver.data.systemJacobian, scalarFactorODE2, scalarFactorODE2_t,
                        velocityLevel, 1., 1.);
}

void MainSolverBase::ComputeODE2RHS(MainSystem& mainSystem)
{
    CSystem* cSystem = CheckedSystem(mainSystem);
    if (!cSystem) { return; }
    CSystem::SolveScope solving(*cSystem); // user functions of the items may run
    RunScope running(*this, mainSystem);
    SolverLocalData& data = GetCSolver().data;
    // A window onto the first nODE2 entries, so the result lands directly in the solver's residual
    // and the other parts keep their values.
    LinkedDataVector view(data.systemResidual, 0, data.nODE2);
    cSystem->ComputeSystemODE2RHS(data.tempCompData, view);
}

void MainSolverBase::ComputeODE1RHS(MainSystem& mainSystem)
{
    CSystem* cSystem = CheckedSystem(mainSystem);
    if (!cSystem) { return; }
    CSystem::SolveScope solving(*cSystem); // user functions of the items may run
    RunScope running(*this, mainSystem);
    SolverLocalData& data = GetCSolver().data;
    // The ODE1 part starts right behind the ODE2 part: with nODE2 = 6 and nODE1 = 2 it covers
    // entries 6 and 7.
    LinkedDataVector view(data.systemResidual, data.nODE2, data.nODE1);
    cSystem->ComputeSystemODE1RHS(data.tempCompData, view);
}

void MainSolverBase::ComputeAlgebraicEquations(MainSystem& mainSystem, bool velocityLevel)
{
    CSystem* cSystem = CheckedSystem(mainSystem);
    if (!cSystem) { return; }
    CSystem::SolveScope solving(*cSystem); // user functions of the items may run
    RunScope running(*this, mainSystem);
    SolverLocalData& data = GetCSolver().data;
    // Without constraints there is no algebraic part to fill, so the residual stays as it is.
    if (data.nAE == 0) { return; }
    // Last part of the residual: with 6 ODE2, 2 ODE1 and 1 algebraic equation it is entry 8.
    LinkedDataVector view(data.systemResidual, data.nODE2 + data.nODE1, data.nAE);
    cSystem->ComputeAlgebraicEquations(data.tempCompData, view, velocityLevel);
}

// ===================================================================== printing

void MainSolverBase::PrintInitialization(std::ostream& os) const
{
    os << "  isInitialized = " << (isInitialized ? 1 : 0) << "\n";
    os << "  initializedSystemSizes = " << initializedSystemSizes << "\n";
}

void MainSolverBase::Print(std::ostream& os) const
{
    os << "MainSolverBase" << ":\n";
    os << "  cSolver = " << "CSolverBase" << "\n";
    PrintInitialization(os);
    os << "\n";
}

// The base prints its block first, including the initialization state, which is then written again
// after the values specific to this solver; the other two derived classes do the same.
void MainSolverStatic::Print(std::ostream& os) const
{
    os << "MainSolverStatic" << ":\n" << ":";
    MainSolverBase::Print(os);
    os << "  cSolver = " << "CSolverBase" << "\n";
    os << "  cSolver.loadStepGeometricFactor = " << cSolver.loadStepGeometricFactor << "\n";
    PrintInitialization(os);
    os << "\n";
}

// The integration parameters are read from the solver at the moment of printing, so they show its
// current state, not the settings of the next run.
void MainSolverImplicitSecondOrder::Print(std::ostream& os) const
{
    os << "MainSolverImplicitSecondOrder" << ":\n" << ":";
    MainSolverBase::Print(os);
    os << "  GetCSolverImplicitSecondOrder().newmarkBeta = " << cSolver.newmarkBeta << "\n";
    os << "  GetCSolverImplicitSecondOrder().newmarkGamma = " << cSolver.newmarkGamma << "\n";
    os << "  GetCSolverImplicitSecondOrder().alphaM = " << cSolver.alphaM << "\n";
    os << "  GetCSolverImplicitSecondOrder().alphaF = " << cSolver.alphaF << "\n";
    os << "  GetCSolverImplicitSecondOrder().spectralRadius = " << cSolver.spectralRadius << "\n";
    os << "  GetCSolverImplicitSecondOrder().factJacAlgorithmic = " << cSolver.factJacAlgorithmic << "\n";
    PrintInitialization(os);
    os << "\n";
}

void MainSolverExplicit::Print(std::ostream& os) const
{
    os << "MainSolverExplicit" << ":\n" << ":";
    MainSolverBase::Print(os);
    os << "  cSolver = " << "CSolverBase" << "\n";
    PrintInitialization(os);
    os << "\n";
}
