// The solver framework: construction, the driver with its stage guard,
// initialization, the step loop, the discontinuous iteration and the idle work.
// The Newton method is in Newton.cpp, the output files in SolutionFiles.cpp.
#include "solvers/CSolverBase.h"

#include "foundation/ErrorReporting.h"
#include "foundation/InterruptRequest.h"
#include "foundation/OutputStream.h"
#include "foundation/Timer.h"
#include "foundation/Version.h"
#include "graphics/RendererLink.h"
#include "pyinterface/UserFunctionCall.h"
#include "solvers/CSolverExplicit.h"
#include "solvers/SolutionFiles.h"
#include "system/CSensor.h"
#include "system/CSystem.h"
#include "mainsystem/MainSystem.h"

#include <pybind11/pybind11.h>
#include <pybind11/eval.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

//! the deprecation warning of the pre-step scripts is given once per process
std::atomic<bool> preStepPyExecuteWarned{false};

//! true if no item of vector is NaN or inf: an item times zero is NaN exactly for those (else
//! +0 or -0), and a sum with a NaN term is NaN; eight sums, so that the products run in pairs and
//! four chains of additions overlap (one chain waits for each addition)
bool AllFinite(const ResizableVector& vector)
{
    // Works on the raw data, since the result is needed after each accepted step over every
    // coordinate of the state.
    const Real* x = vector.GetDataPointer();
    const Index n = vector.NumberOfItems();
    Real s[8] = {0., 0., 0., 0., 0., 0., 0., 0.};
    Index i = 0;
    for (; i + 8 <= n; i += 8) {
        // For example 3 * 0 adds 0, while inf * 0 adds NaN, which stays in its sum from then on.
        // This rests on IEEE arithmetic: a compiler option that assumes there are no NaNs may drop
        // the products and with them the check.
        for (int k = 0; k < 8; k++) { s[k] += x[i + k] * 0.; }
    }
    // Takes the rest that does not fill a block of eight: with n = 19 the blocks cover 0 to 15 and
    // this loop 16 to 18. An empty vector runs neither loop and counts as finite.
    for (; i < n; i++) { s[0] += x[i] * 0.; }
    return !std::isnan(((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7])));
}

//! index of the first item of vector that is NaN or inf, or -1
Index FirstNonFinite(const ResizableVector& vector)
{
    // The fast test answers the usual case; the search item by item is paid for only when there is
    // something to find.
    if (AllFinite(vector)) { return -1; }
    for (Index i = 0; i < vector.NumberOfItems(); i++) {
        if (!std::isfinite(vector[i])) { return i; }
    }
    return -1;
}

//! " (node n, local coordinate k)" for the global coordinate index of a node group, or nothing
std::string NodeOfCoordinate(const CSystemData& systemData, CNodeGroup group, Index index)
{
    // Searches the nodes one after the other. That is cheap enough here, because the text is built
    // only after a non-finite value was found.
    const ResizableArray<CNode*>& nodes = systemData.GetCNodes();
    for (Index n = 0; n < nodes.NumberOfItems(); n++) {
        const CNode& node = *nodes[n];
        if (!IsOfTypeAndNotNone(node.GetNodeGroup(), group)) { continue; }
        Index first = -1;
        Index count = 0;
        if (group == CNodeGroup::ODE2variables) { first = node.GetGlobalODE2CoordinateIndex(); count = node.GetNumberOfODE2Coordinates(); }
        else if (group == CNodeGroup::ODE1variables) { first = node.GetGlobalODE1CoordinateIndex(); count = node.GetNumberOfODE1Coordinates(); }
        else { first = node.GetGlobalDataCoordinateIndex(); count = node.GetNumberOfDataCoordinates(); }
        // The range is half open. A node with first = 6 and count = 3 owns 6, 7 and 8, so index 7
        // is its local coordinate 1; a node with count 0 owns nothing.
        if (index >= first && index < first + count) {
            return " (node " + std::to_string(n) + ", local coordinate " + std::to_string(index - first) + ")";
        }
    }
    return std::string();
}

} // namespace

// ================================================================== lifecycle

CSolverBase::CSolverBase()
{
    // The iteration values set below hold until InitializeSolverOutput copies those of the chosen
    // settings branch over them.
    timer.Reset(true);
    discontinuous.maxIterations = 5;
    discontinuous.ignoreMaxIterations = true;
    discontinuous.iterationTolerance = 1.0;
    // Runs inside the constructor, where a virtual call reaches the base version, and several of
    // those throw. ResetOutput and CloseAndReleaseFiles must therefore stay free of calls such as
    // GetSolverName or IsStaticSolver.
    ResetOutput();
}

// The sensor streams are held by raw pointers, so a solver that is destroyed without a completed
// final stage still has to release them here.
CSolverBase::~CSolverBase()
{
    CloseAndReleaseFiles();
}

// Closes the files of the run and frees the sensor streams. It may be called repeatedly: the freed
// entries are set to null and the list is emptied, so a second call finds no stream to delete.
void CSolverBase::CloseAndReleaseFiles()
{
    // the last writes happen here: a file whose buffer cannot be written is warned about
    const Real t = it.currentTime;
    file.solutionFile.CloseChecked(t);
    file.solverFile.CloseChecked(t);
    for (Index i = 0; i < file.sensorFileList.NumberOfItems(); i++) {
        SolverOutputFile* stream = file.sensorFileList[i];
        // Sensors without a file, or with one that could not be opened, have a null entry.
        if (stream) {
            stream->CloseChecked(t);
            delete stream;
            file.sensorFileList[i] = nullptr;
        }
    }
    // Emptied, because InitializeSolverOutput appends one entry per sensor and relies on entry i
    // belonging to sensor i; leftovers would shift the indices.
    file.sensorFileList.Flush();
}

// Called back by the interrupt scopes of SolveSystem and SolveSteps. The closing lines go into the
// open files before they are closed, so the output up to the last completed step stays readable.
void CSolverBase::CompleteFilesAfterInterrupt(const SimulationSettings& simulationSettings)
{
    if (simulationSettings.solutionSettings.writeFileFooter && output.writeToSolutionFile && file.solutionFile.is_open()) {
        file.solutionFile << "#simulation interrupted by user (CTRL+C)=" << GetDateTimeString() << ", t = " << it.currentTime << "\n";
    }
    if (file.solverFile.is_open()) { file.solverFile << tobrel::interrupt::message; }
    CloseAndReleaseFiles();
}

// Brings the output data and the files to the state of a solver that has not run. InitializeSolver
// calls it before it opens new files, which closes those of the former run.
void CSolverBase::ResetOutput()
{
    output.InitializeData();
    CloseAndReleaseFiles();
}

// ====================================================== base virtual operations

bool CSolverBase::IsStaticSolver() const
{
    // The kind of solver decides which settings branch is read, so there is no sensible default: a
    // solver class that does not override this fails at its first use instead of running with the
    // wrong branch.
    tobrel::ThrowRuntimeError("CSolverBase::illegal call");
}

// False means that no smaller step is available. SolveSteps then ends the run, so a solver without
// step control needs no override.
bool CSolverBase::ReduceStepSize(CSystem&, const SimulationSettings&, Index, Real)
{
    return false;
}

void CSolverBase::IncreaseStepSize(CSystem&, const SimulationSettings&, Real) {}

// The callers in this part ask for the factor only after IsStaticSolver returned true, so a time
// integration never reaches this throw through them.
Real CSolverBase::ComputeLoadFactor(const SimulationSettings&) const
{
    tobrel::ThrowRuntimeError("CSolverBase::illegal call to ComputeLoadFactor");
}

std::string CSolverBase::GetSolverName() const
{
    tobrel::ThrowRuntimeError("CSolverBase::illegal call to GetSolverName");
}

// An override has to set it.currentTime for the step about to be computed; InitializeStep copies
// that value into the system state right afterwards.
void CSolverBase::UpdateCurrentTime(CSystem&, const SimulationSettings&)
{
    tobrel::ThrowRuntimeError("CSolverBase::illegal call to UpdateCurrentTime");
}

Real CSolverBase::ComputeNewtonResidual(CSystem&, const SimulationSettings&)
{
    tobrel::ThrowRuntimeError("CSolverBase::illegal call to ComputeNewtonResidual");
}

void CSolverBase::ComputeNewtonUpdate(CSystem&, const SimulationSettings&, bool)
{
    tobrel::ThrowRuntimeError("CSolverBase::illegal call to ComputeNewtonUpdate");
}

void CSolverBase::ComputeNewtonJacobian(CSystem&, const SimulationSettings&)
{
    tobrel::ThrowRuntimeError("CSolverBase::illegal call");
}

Real CSolverBase::StepStartTime()
{
    if (timedStepIndex != it.currentStepIndex) {
        timedStepIndex = it.currentStepIndex;
        timedStepStart = it.currentTime;
    }
    return timedStepStart;
}

// A solver that is neither static nor derived from the explicit class counts as implicit, so a new
// kind of solver needs a branch of its own here.
tobrel::RunMethod CSolverBase::RunMethodOfSolver() const
{
    if (IsStaticSolver()) { return tobrel::RunMethod::Static; }
    if (dynamic_cast<const CSolverExplicitTimeInt*>(this)) { return tobrel::RunMethod::Explicit; }
    return tobrel::RunMethod::ImplicitSecondOrder;
}

// Sets the end time of the step from its start and the current step size, and shortens the last
// step so that it ends exactly at the end time. A retry with a reduced size gives the right time,
// because the start comes from StepStartTime and not from it.currentTime.
void CSolverBase::AdvanceCurrentTime(bool fixedStepSize)
{
    // A reference: shortening h below changes the step size that the rest of the step computes
    // with.
    Real& h = it.currentStepSize;
    const Real start = StepStartTime();
    // With start 0.95, step size 0.1 and end time 1, h becomes 0.05. The end time is assigned and
    // not added up, so no rounding error can leave a tiny extra step.
    if (start + h > it.endTime) {
        h = it.endTime - start;
        it.currentTime = it.endTime;
        return;
    }
    Real next = start + h;
    if (fixedStepSize) {
        // a step reduced on a failure moves the time off the grid: the time always advances by
        // the step taken, and snaps to the grid only where it lies on it up to rounding
        const Real onGrid = it.startTime + static_cast<Real>(it.currentStepIndex) * h;
        // Ten additions of 0.1 give 0.9999999999999999, while 10 * 0.1 gives 1; the snap removes
        // this drift. After step 3 was halved to 0.05 from a start of 0.2, the time is 0.25 but
        // the formula gives 0.15: the distance is far above 1e-6 * h and the time stays at 0.25.
        if (std::fabs(next - onGrid) <= 1e-6 * h) { next = onGrid; }
    }
    it.currentTime = next;
}

// The first reason wins. The place that detects a failure records the exact cause, and the more
// general texts that callers add later have no effect. InitializeSolver clears the reason for the
// next run.
void CSolverBase::RecordFailure(const std::string& reason)
{
    if (failureReason.empty()) { failureReason = reason; }
}

// Reports message as a Python error and records the cause for the final warning. It returns false
// in every case, so a check can end with return RefuseRun(...). A separate reason is passed when
// the warning should read differently from the reported error.
bool CSolverBase::RefuseRun(const std::string& message, const std::string& reason)
{
    PyError(message, file.solverFile);
    const std::string prefix = GetSolverName() + ": "; // the warning names the solver itself
    const std::string& text = reason.empty() ? message : reason;
    // WarnRunFailed puts the solver name in front again. A text that starts with the name and ": "
    // loses that part here, so the name does not appear twice.
    RecordFailure("the initialization was refused: " + (text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text));
    return false;
}

// Turns the convergence flags of the last attempt into words. The flags are tested from the
// specific cause to the general one and the first that applies is used, so this must be called
// before another attempt changes them.
std::string CSolverBase::StepFailureText() const
{
    // The row is negative when the linear solver could not name an equation; the text then leaves
    // that part out.
    if (conv.linearSolverFailed) {
        return "the linear solver failed (singular system matrix" +
               (conv.linearSolverCausingRow >= 0 ? ", causing equation " + std::to_string(conv.linearSolverCausingRow) : std::string()) + ")";
    }
    if (conv.newtonSolutionDiverged) { return "Newton diverged"; }
    if (!conv.newtonConverged) { return "Newton did not converge"; }
    if (!conv.discontinuousIterationSuccessful) { return "the discontinuous iteration did not converge"; }
    return "the step was rejected";
}

// Writes the one warning that ends a failed run: the recorded reason and, if steps were tried,
// where their course can be read. It must run before the files are closed, since it also writes to
// the solver information file.
void CSolverBase::WarnRunFailed(const SimulationSettings& simulationSettings, bool refused)
{
    const std::string branch = IsStaticSolver() ? "staticSolver" : "timeIntegration";
    const std::string& fileName = simulationSettings.solutionSettings.solverInformationFileName;
    // A failure for which no reason was recorded was at least reported when it happened, so the
    // text points there.
    const std::string reason = failureReason.empty() ? std::string("see the error reported above") : failureReason;
    if (refused) { // no step ran: there is no course of the run to look at
        PyWarning(GetSolverName() + ": the run ended as a failure: " + reason, file.solverFile);
        return;
    }
    std::string where;
    // The file is named as a source only if it was requested and is really open; otherwise the
    // reader is told which settings would produce the information.
    if (output.writeToSolverFile && file.solverFile.is_open()) {
        where = "the course of the run is in the solver information file '" + fileName + "'";
        if (output.verboseMode == 0) { where += " (on the console with simulationSettings." + branch + ".verboseMode >= 1)"; }
    } else {
        where = "for the course of the run set simulationSettings." + branch + ".verboseMode >= 1 (console) or simulationSettings." + branch +
                ".verboseModeFile >= 1 (the solver information file '" + fileName + "')";
    }
    PyWarning(GetSolverName() + ": the run ended as a failure: " + reason + "; " + where, file.solverFile);
}

Real CSolverBase::GetSimulationEndTime(const SimulationSettings& simulationSettings) const
{
    if (IsStaticSolver()) { return simulationSettings.staticSolver.loadStepDuration; }
    return simulationSettings.timeIntegration.endTime;
}

// True if the console or the file wants this level. Callers test it before they build a text,
// which saves the conversion of whole vectors to strings in quiet runs.
bool CSolverBase::IsVerboseCheck(Index level) const
{
    return std::max(output.verboseMode, output.verboseModeFile) >= level;
}

// Decides separately for console and file, so with verboseMode 0 and verboseModeFile 2 a text of
// level 2 goes to the file alone.
void CSolverBase::VerboseWrite(Index level, const std::string& text)
{
    timer.StartTimer(timer.overhead);
    if (output.verboseMode >= level) { globalOutputStream << text; }
    if (output.verboseModeFile >= level && file.solverFile.is_open()) {
        file.solverFile << text;
        file.solverFile.CheckWritten(it.currentTime);
    }
    timer.StopTimer(timer.overhead);
}

// Gives the render side and its dialogs their turn on the solver's thread. It is called in
// InitializeStep, so a window stays responsive only as often as steps are attempted.
void CSolverBase::DoIdleOperations(CSystem& computationalSystem)
{
    // texts the render side wants printed, then its dialogs, queued code and key events
    for (const std::string& text : tobrel::renderer::TakeQueuedPrints()) { globalOutputStream << text; }
    // The function pointer is loaded once into a local variable. Test and call then use the same
    // value even if another thread resets the shared pointer in between.
    if (auto serveQueues = tobrel::renderer::processRequestQueuesFunction.load(std::memory_order_acquire)) { serveQueues(); }
    // drawing user functions requested by the render side
    computationalSystem.GetPostProcessData().ProcessUserFunctionDrawing();
    // a renderer without a thread of its own lives on this thread's passes
    if (tobrel::renderer::WindowOpenAndRunning() && !tobrel::renderer::useMultiThreadedRendering.load(std::memory_order_acquire)) {
        if (auto idle = tobrel::renderer::doRendererIdleTasksFunction.load(std::memory_order_acquire)) { idle(0.); }
    }
}

// ===================================================================== driver

namespace {

//! the pending Python error indicator, taken out of the interpreter while the solver goes on
//! after a report (so that later calls into Python run with a clear indicator), and put back
//! when the run ends
class PendingErrorKeeper
{
    // Owned references; type is null exactly while nothing is kept, and the other functions test
    // this.
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;

public:
    //! keeps the first reported error; later ones are dropped (their text was printed)
    void Take()
    {
        if (!PyErr_Occurred()) { return; }
        if (type) {
            PyErr_Clear();
            return;
        }
        // The fetch also clears the indicator, so the solver can call into Python again without an
        // old error appearing to come from that call.
        PyErr_Fetch(&type, &value, &traceback);
    }
    //! restores the kept error unless another error is pending
    void Restore()
    {
        if (!type) { return; }
        // PyErr_Restore would overwrite a newer pending error; the newer one stays and the kept
        // one is released.
        if (PyErr_Occurred()) {
            Discard();
            return;
        }
        PyErr_Restore(type, value, traceback);
        // PyErr_Restore takes the references over. They are set to null without a decrement, or
        // Discard in the destructor would release them a second time.
        type = value = traceback = nullptr;
    }
    void Discard()
    {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        type = value = traceback = nullptr;
    }
    ~PendingErrorKeeper() { Discard(); }
};

// The keeper of the innermost SolveSystem running on this thread, or null outside of one. Being
// thread-local, it cannot receive an error that another thread reported.
thread_local PendingErrorKeeper* activeErrorKeeper = nullptr;

//! runs one stage of SolveSystem; reports what escapes it and passes Python and runtime errors on
template <typename Stage>
void RunGuardedStage(const char* stageName, bool& result, Stage&& stage)
{
    // result is written only when the stage returns normally or ends in the last handler. After a
    // rethrow it keeps its former value, and the caller has to set it.
    const std::string name(stageName);
    try {
        result = stage();
    } catch (py::error_already_set& error) {
        SysError("Error in solver function '" + name + "' originating from python code (referred line number my be wrong!):\n"
                 + std::string(error.what()) + "; check your python code!");
        throw;
    } catch (std::runtime_error& error) {
        SysError("TOBREL raised internal error in '" + name + "':\n" + std::string(error.what()));
        // Only the text is passed on: an exception of a derived class leaves as a plain
        // runtime_error, and callers cannot tell such classes apart.
        throw std::runtime_error(error.what());
    } catch (...) {
        // Anything else ends here. The run goes on as a failed one through its normal path, with
        // the warning and the final stage, and not as an exception.
        SysError("Unexpected exception during '" + name + "'");
        // an interrupted stage never counts as done
        result = false;
    }
}

} // namespace

// To be called after a report from which the solver continues. Outside of SolveSystem there is no
// keeper, for instance when a script calls the phases one by one; the error then stays pending and
// reaches the caller.
void CSolverBase::KeepReportedError()
{
    if (activeErrorKeeper) { activeErrorKeeper->Take(); }
}

// Runs the stages in order: initialization, the steps if it succeeded, and the final stage in
// every case. Failures come in two forms. A refused or failed stage returns false and ends with a
// warning; an exception is held back until the final stage has closed the files and is then thrown
// again.
bool CSolverBase::SolveSystem(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    // from the opening to the closing of the files: an interrupt ends the process at a step boundary
    tobrel::interrupt::InterruptibleRunScope interruptScope([this, &simulationSettings]() { CompleteFilesAfterInterrupt(simulationSettings); });
    PendingErrorKeeper errorKeeper;
    // A user function may start another solver during this run. The outer keeper is remembered so
    // that errors of the outer run go to it again afterwards.
    PendingErrorKeeper* outerKeeper = activeErrorKeeper;
    activeErrorKeeper = &errorKeeper;
    // Resets the pointer on every way out, exceptions included. It is declared after errorKeeper
    // and so destroyed before it, which means the pointer never refers to a destroyed keeper.
    struct KeeperScope {
        PendingErrorKeeper* outer;
        ~KeeperScope() { activeErrorKeeper = outer; }
    } keeperScope{outerKeeper};

    bool result = true;
    bool initialized = false;
    std::exception_ptr stageException;
    try {
        RunGuardedStage("CSolverBase::InitializeSolver", result,
                        [&]() { return InitializeSolver(computationalSystem, simulationSettings); });
        KeepReportedError();
        // Remembered separately, because result may turn false during the steps as well: the
        // warning must know whether any step could have run.
        initialized = result;
        // Has an effect only if the refusing check recorded nothing more precise.
        if (!result) { RecordFailure("the initialization was refused (see the error reported above)"); }

        timer.Reset(simulationSettings.displayComputationTime);
        // The start is stored as a negative number and the end added later: -100 at the start and
        // +103.5 at the end leave 3.5 seconds. The initialization lies before this line and is not
        // counted.
        timer.total = -GetTimeInSeconds();

        if (result) {
            RunGuardedStage("CSolverBase::SolveSteps", result,
                            [&]() { return SolveSteps(computationalSystem, simulationSettings); });
            KeepReportedError();
        }
        timer.total += GetTimeInSeconds();
    } catch (...) {
        // the footer and the closing of the files still happen; the error goes on afterwards
        stageException = std::current_exception();
        result = false;
        // A negative total means that the clock was started and not yet stopped, so the exception
        // came out of the steps. If the initialization threw before the clock started, there is
        // nothing to add.
        if (timer.total < 0.) { timer.total += GetTimeInSeconds(); }
    }

    output.finishedSuccessfully = result; // read by FinalizeSolver for the end texts
    if (stageException) {
        // the pending state belongs to the exception in flight: keep it out of the final stage
        errorKeeper.Discard();
        try {
            bool finalizeResult = true;
            PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
            // The warning and the final stage may call into Python, which needs a clear indicator,
            // so whatever is pending is set aside meanwhile.
            PyErr_Fetch(&type, &value, &traceback);
            RecordFailure("an error was raised during the run (see the error reported above)");
            WarnRunFailed(simulationSettings, !initialized);
            RunGuardedStage("CSolverBase::FinalizeSolver", finalizeResult, [&]() {
                FinalizeSolver(computationalSystem, simulationSettings);
                return true;
            });
            // Errors from the final stage are dropped here, since the exception thrown below
            // already tells the caller what went wrong first.
            PyErr_Clear();
            PyErr_Restore(type, value, traceback);
        } catch (...) {
            // the first error is the one the caller sees
        }
        // Set again, so that the solver reads as failed after the run whatever the final stage
        // left in the flag.
        output.finishedSuccessfully = false;
        std::rethrow_exception(stageException);
    }

    // one warning says why a run failed, also at the default verbosity
    if (!result) { WarnRunFailed(simulationSettings, !initialized); }
    // The final stage gets a result of its own. Passing result would let a successful final stage
    // turn a failed run into a success.
    bool finalizeResult = true;
    RunGuardedStage("CSolverBase::FinalizeSolver", finalizeResult, [&]() {
        FinalizeSolver(computationalSystem, simulationSettings);
        return true;
    });
    if (!finalizeResult) { result = false; }
    output.finishedSuccessfully = result;
    // Puts the first reported error back at the very end. The Python caller sees it even if the
    // run went on after the report, for example after an output file could not be opened.
    errorKeeper.Restore();
    return result;
}

// ============================================================= initialization

bool CSolverBase::InitializeSolver(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    // what the previous run collected belongs to its system (maybe another one): a refused
    // initialization must not leave it to FinalizeSolver
    data.tempCompData.linearODE2Terms.Clear();
    // The old files are closed and the old reason cleared before the first check, because
    // RefuseRun records a reason only where none is stored: a leftover would be reported for this
    // run.
    ResetOutput();
    failureReason.clear();
    runReachedEnd = false;
    // a setting that makes the method meaningless refuses the run before state, time or files change
    const std::string refused =
        tobrel::RefusedRunSetting(simulationSettings, RunMethodOfSolver(), computationalSystem.GetSystemData().GetNumberOfCoordinatesAE());
    if (!refused.empty()) { return RefuseRun(GetSolverName() + ": " + refused); }
    const std::string badName = tobrel::RefusedFileName(simulationSettings, computationalSystem.GetSystemData(), RunMethodOfSolver());
    if (!badName.empty()) { return RefuseRun(GetSolverName() + ": " + badName); }
    // The second test runs only if the first passed, so the computed checks can rely on an
    // assembled system that is not empty.
    if (!RunIsPossible(computationalSystem, simulationSettings) || !RunPassesComputedChecks(computationalSystem, simulationSettings)) {
        return false;
    }
    // The order of the following phases is fixed. The output phase copies the verbosity and opens
    // the files for later messages; the pre-checks store the coordinate counts; the data phase
    // sizes matrices and vectors by them; and the initial conditions set times and state and write
    // the file headers.
    PreInitializeSolverSpecific(computationalSystem, simulationSettings);
    InitializeSolverOutput(computationalSystem, simulationSettings);
    if (!InitializeSolverPreChecks(computationalSystem, simulationSettings)) { return false; }
    InitializeSolverData(computationalSystem, simulationSettings);
    InitializeSolverInitialConditions(computationalSystem, simulationSettings);
    PostInitializeSolverSpecific(computationalSystem, simulationSettings);
    output.finishedSuccessfully = true; // until a step fails
    return true;
}

// Copies the output, Newton and discontinuous settings of the solver's own branch and opens the
// files of the run. A file that cannot be opened is reported, but the run continues without it.
void CSolverBase::InitializeSolverOutput(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    const bool isStatic = IsStaticSolver();
    const SolutionSettings& solutionSettings = simulationSettings.solutionSettings;
    // newton and discontinuous are copies. Changing these settings while the run is going has no
    // effect before the next initialization.
    if (isStatic) {
        const StaticSolverSettings& branch = simulationSettings.staticSolver;
        output.verboseMode = branch.verboseMode;
        output.verboseModeFile = branch.verboseModeFile;
        output.stepInformation = branch.stepInformation;
        newton = branch.newton;
        discontinuous = branch.discontinuous;
    } else {
        const TimeIntegrationSettings& branch = simulationSettings.timeIntegration;
        output.verboseMode = branch.verboseMode;
        output.verboseModeFile = branch.verboseModeFile;
        output.stepInformation = branch.stepInformation;
        newton = branch.newton;
        discontinuous = branch.discontinuous;
    }
    const bool append = solutionSettings.appendToFile;

    // solution file
    output.writeToSolutionFile = solutionSettings.writeSolutionToFile;
    const std::string& solutionFileName = solutionSettings.coordinatesSolutionFileName;
    if (output.writeToSolutionFile && !solutionFileName.empty()) {
        const std::string label = GetSolverName() + ": the solution file '" + solutionFileName + "'";
        if (!file.solutionFile.Open(solutionFileName, label, append, solutionSettings.outputPrecision)) {
            // Cleared, so that FinishStep does not call the writer for a file that is not open.
            output.writeToSolutionFile = false;
            SysError("failed to open solution file '" + solutionFileName + "'", file.solverFile);
            KeepReportedError();
        }
    } else {
        output.writeToSolutionFile = false;
    }

    // solver information file
    output.writeToSolverFile = false;
    const std::string& solverFileName = solutionSettings.solverInformationFileName;
    // At file verbosity 0 the file is not even opened, so an existing one from an earlier run
    // stays untouched.
    if (output.verboseModeFile > 0 && !solverFileName.empty()) {
        const std::string label = GetSolverName() + ": the solver information file '" + solverFileName + "'";
        if (file.solverFile.Open(solverFileName, label, append, solutionSettings.outputPrecision)) {
            output.writeToSolverFile = true;
        } else {
            SysError("failed to open solver information file '" + solverFileName + "'");
            KeepReportedError();
        }
    }

    // sensor files: one entry per sensor, null for a sensor without file
    const ResizableArray<CSensor*>& sensors = computationalSystem.GetSystemData().GetCSensors();
    for (Index i = 0; i < sensors.NumberOfItems(); i++) {
        const CSensor* sensor = sensors[i];
        std::string fileName = sensor ? sensor->FileWritingInterval() : std::string();
        if (sensor && sensor->GetWriteToFileFlag() && !fileName.empty()) {
            // Owned by the list once appended; CloseAndReleaseFiles deletes it. On a failed
            // opening it is deleted at once.
            SolverOutputFile* stream = new SolverOutputFile();
            const std::string label = GetSolverName() + ": the sensor file '" + fileName + "' (sensor " + std::to_string(i) + ")";
            if (stream->Open(fileName, label, append, solutionSettings.outputPrecision)) {
                file.sensorFileList.Append(stream);
            } else {
                delete stream;
                // A null entry is appended on failure too, or the following sensors would write
                // into each other's files.
                file.sensorFileList.Append(nullptr);
                SysError("failed to open sensor file '" + fileName + "' (sensor number " + std::to_string(i) + ")", file.solverFile);
                KeepReportedError();
            }
        } else {
            file.sensorFileList.Append(nullptr);
        }
    }

    if (IsVerboseCheck(1)) {
        VerboseWrite(1, std::string("+++++++++++++++++++++++++++++++\nTOBREL V") + tobrel::versionString + " solver: " + GetSolverName() + "\n");
    }
}

// Refuses systems and settings with which no step could be computed. InitializeSolver calls it
// before files are opened and state is changed; InitializeSolverPreChecks repeats it.
bool CSolverBase::RunIsPossible(const CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    if (!computationalSystem.IsSystemConsistent()) {
        // the reported text is the same for every solver, scripts look for it; the warning of the
        // failed run names this solver only
        std::string inconsistent = "system is inconsistent and cannot be solved (call Assemble() and check error messages, file.solverFile)";
        const std::string& change = computationalSystem.ChangeNeedingAssembly();
        if (!change.empty()) { inconsistent += "; changed since the last assembly: " + change; }
        return RefuseRun("SolverGeneralizedAlpha: " + inconsistent, inconsistent);
    }
    std::string changedNode;
    if (computationalSystem.NodeCountsChangedSinceAssembly(changedNode)) { return RefuseRun(GetSolverName() + ": " + changedNode); }
    const CSystemData& systemData = computationalSystem.GetSystemData();
    // Data coordinates are left out of the sum, since they are not unknowns of the equations: a
    // system that has nothing else cannot be solved.
    if (systemData.GetNumberOfCoordinatesODE2() + systemData.GetNumberOfCoordinatesODE1() + systemData.GetNumberOfCoordinatesAE() == 0) {
        return RefuseRun("Solver cannot solve for system size = 0");
    }
    const std::string sensorFault = FirstSensorFault(systemData);
    if (!sensorFault.empty()) { return RefuseRun(GetSolverName() + ": " + sensorFault); }
    const LinearSolverType type = simulationSettings.linearSolverType;
    if (type != LinearSolverType::TOBdense && type != LinearSolverType::EigenSparse) {
        // The matrix pointers get a target even on this refusal, because InitializeSolverData,
        // which otherwise selects the matrices, is not reached.
        data.systemJacobian = &data.systemJacobianSparse;
        data.systemMassMatrix = &data.systemMassMatrixSparse;
        data.jacobianAE = &data.jacobianAEsparse;
        return RefuseRun("CSolverBase::InitializeSolverPreChecks: Unsupported simulationSettings.linearSolverType");
    }
    return true;
}

bool CSolverBase::InitializeSolverPreChecks(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    // Repeated here because a script may call this phase directly. The qualified name selects the
    // check of this class, whatever a derived solver adds to it.
    if (!CSolverBase::RunIsPossible(computationalSystem, simulationSettings)) { return false; }
    PostProcessData& postProcessData = computationalSystem.GetPostProcessData();
    postProcessData.SetVisualizationMessage(GetSolverName() + " started");
    postProcessData.SetSolutionInformation(simulationSettings.solutionSettings.solutionInformation);

    const CSystemData& systemData = computationalSystem.GetSystemData();
    data.nODE2 = systemData.GetNumberOfCoordinatesODE2();
    data.nODE1 = systemData.GetNumberOfCoordinatesODE1();
    data.nAE = systemData.GetNumberOfCoordinatesAE();
    data.nData = systemData.GetNumberOfCoordinatesData();
    // The unknowns are ordered ODE2, ODE1, algebraic. With 6, 2 and 3 of them nSys is 11 and the
    // algebraic part starts at index 8; without algebraic equations startAE is 0 and must not be
    // used as an offset.
    data.nSys = data.nODE2 + data.nODE1 + data.nAE;
    data.startAE = (data.nAE > 0) ? data.nODE2 + data.nODE1 : 0;
    data.systemIdentity = systemData.GetSystemIdentity(); // the work data below are built for this assembly
    data.assemblyGeneration = systemData.GetAssemblyGeneration();

    if (IsStaticSolver() && data.nODE1 > 0) {
        SysError("StaticSolver cannot solve first order differential equations (ODE1) for now", file.solverFile);
        KeepReportedError();
    }

    if (simulationSettings.linearSolverType == LinearSolverType::TOBdense) {
        if (data.nSys > 1000) {
            PyWarning("The number of total coordinates (unknowns) is larger than 1000. Consider a sparse solver (SimulationSettings().linearSolverType) to reduce memory consumption and computation time.",
                      file.solverFile);
        }
    } else if (simulationSettings.numberOfThreads < 1 || simulationSettings.numberOfThreads > 100) { // EigenSparse
        PyError("simulationSettings.numberOfThreads is out of range(1..100)!");
        KeepReportedError();
    }

    // The stop flags must be cleared before the steps start: SolveSteps tests stopSimulation
    // before its first step, and a request left from the last run would end the new one at once.
    postProcessData.simulationFinished.store(false, std::memory_order_release);
    postProcessData.stopSimulation.store(false, std::memory_order_release);
    postProcessData.stopSimulationByError.store(false, std::memory_order_release);
    // Full loads are the starting value; a time integration is not scaled by a load factor.
    computationalSystem.SetLoadFactor(1.);
    computationalSystem.SetSolverSignalJacobianUpdate(false);
    postProcessData.postProcessDataReady.store(false, std::memory_order_release);
    return true;
}

void CSolverBase::InitializeSolverData(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    // Prepares matrices, vectors and counters for the counts found by InitializeSolverPreChecks.
    // It must run again after an assembly that changes these counts.
    conv.InitializeData();
    // Selects the kind of matrix first, since the next lines set the sizes through the matrix
    // pointers.
    data.SetLinearSolverType(simulationSettings.linearSolverType);

    data.systemMassMatrix->SetNumberOfRowsAndColumns(data.nODE2, data.nODE2);
    data.systemJacobian->SetNumberOfRowsAndColumns(data.nSys, data.nSys);
    data.jacobianAE->SetNumberOfRowsAndColumns(data.nODE2, data.nAE);

    // nothing evaluated yet: what a script reads of them before the first residual is 0, not a
    // former run's numbers or uninitialised memory
    data.systemResidual.SetNumberOfItems(data.nSys);
    data.systemResidual.SetAll(0.);
    data.newtonSolution.SetNumberOfItems(data.nSys);
    data.newtonSolution.SetAll(0.);
    data.tempODE2.SetNumberOfItems(data.nODE2);
    // the work vectors of the numerical jacobians (tempODE2F0, tempODE2F1) and of the static solver's
    // stabilizer (temp2ODE2) are sized by the functions that use them, mostly to the coordinates of one
    // object, in the first step: a large model keeps no idle vectors of all its coordinates
    data.tempODE1F0.SetNumberOfItems(data.nODE1);
    data.tempODE1F1.SetNumberOfItems(data.nODE1);
    data.ResetTemporaryComputationData();
    computationalSystem.PrepareLinearODE2Terms(data.tempCompData); // collected again after a re-assembly or parameter change
    data.startOfStepStateAAlgorithmic.SetNumberOfItems(data.nODE2);

    it.ResetIterationCounters();

    // With 100 unknowns and the weighting switched on the factor is 10; otherwise, and for an
    // empty system, it is 1.
    conv.errorCoordinateFactor = (newton.weightTolerancePerCoordinate && data.nSys > 0) ? std::sqrt(static_cast<Real>(data.nSys)) : 1.;

    if (newton.newtonResidualMode != 0 && newton.newtonResidualMode != 1) {
        PyError("MainSolverBase::InitializeSolverData: NewtonSettings.newtonResidualMode: unsupported mode");
        KeepReportedError();
    }
}

void CSolverBase::InitializeSolverInitialConditions(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    // Both branches fill the same fields of it, so that the step loop need not know whether it
    // advances a load or the time.
    if (IsStaticSolver()) {
        const StaticSolverSettings& s = simulationSettings.staticSolver;
        it.numberOfSteps = s.numberOfLoadSteps;
        it.startTime = s.loadStepStart;
        it.endTime = s.loadStepStart + s.loadStepDuration;
        it.minStepSize = s.minimumStepSize;
        // The regular step is also the largest one: a duration of 1 in 10 load steps gives 0.1.
        // The number of steps must not be zero here.
        it.maxStepSize = s.loadStepDuration / s.numberOfLoadSteps;
        it.adaptiveStep = s.adaptiveStep;
        it.automaticStepSize = false;
        if (s.loadStepGeometric && s.adaptiveStep) {
            PyWarning("CSolverBase::InitializeSolverPreChecks: staticSolver.adaptiveStep is not possible for staticSolver.loadStepGeometric; adaptiveStep will be ignored",
                      file.solverFile);
            it.adaptiveStep = false;
        }
    } else {
        const TimeIntegrationSettings& s = simulationSettings.timeIntegration;
        it.numberOfSteps = s.numberOfSteps;
        // Zero steps would make the division for maxStepSize fail. Only the solver's own count is
        // corrected, the settings keep their value.
        if (it.numberOfSteps == 0) {
            PyWarning("SolverInitialConditions: TimeIntegration.numberOfSteps == 0: setting number of steps to 1", file.solverFile);
            it.numberOfSteps = 1;
        }
        it.startTime = s.startTime;
        it.endTime = s.endTime;
        it.minStepSize = s.minimumStepSize;
        it.maxStepSize = (it.endTime - it.startTime) / it.numberOfSteps;
        if (s.automaticStepSize) {
            // An initial size of 0 stands for the largest step. The field is set only with
            // automatic step size, and it is read only in that case.
            it.initialStepSize = (s.initialStepSize == 0.) ? it.maxStepSize : s.initialStepSize;
        }
        it.adaptiveStep = s.adaptiveStep;
        it.automaticStepSize = s.automaticStepSize;
        it.automaticStepSizeError = 0.;
        it.rejectedAutomaticStepSizeSteps = 0;
    }

    if (IsVerboseCheck(3)) {
        VerboseWrite(3, "number of steps = " + std::to_string(it.numberOfSteps) + "\n");
        VerboseWrite(3, "start time = " + ToString(it.startTime) + "\n");
        VerboseWrite(3, "end time = " + ToString(it.endTime) + "\n");
        VerboseWrite(3, "minStepSize = " + ToString(it.minStepSize) + "\n");
        VerboseWrite(3, "maxStepSize = " + ToString(it.maxStepSize) + "\n");
        VerboseWrite(3, std::string("adaptiveStep = ") + (it.adaptiveStep ? "1" : "0") + "\n");
    }

    CData& cData = computationalSystem.GetSystemData().GetCData();
    // The time goes into the initial state before that is copied, so the current state starts with
    // the same time. SolveSteps compares the two times to notice a state that was reset in
    // between.
    cData.initialState.time = it.startTime;
    it.currentTime = it.startTime;
    timedStepIndex = -1;
    cData.currentState = cData.initialState;
    // the first step (and the initial accelerations) use the contact states of the initial configuration
    computationalSystem.InitializeDiscontinuousStates(data.tempCompData);

    if (!IsStaticSolver()) {
        // Static solvers have no accelerations and ODE1 rates to store, so these vectors are sized
        // for time integration only.
        data.aAlgorithmic.SetNumberOfItems(data.nODE2);
        cData.currentState.ODE2Coords_tt.SetNumberOfItems(data.nODE2);
        cData.currentState.ODE1Coords_t.SetNumberOfItems(data.nODE1);
    }

    // the step size of the first step, also for a step loop of the script's own (SolveSteps sets it again)
    it.currentStepSize = it.automaticStepSize ? it.initialStepSize : it.maxStepSize;
    // The output marks begin at the start time, and the intervals of solution, sensors and images
    // are counted from there.
    output.lastSolutionWritten = it.startTime;
    output.lastSensorsWritten = it.startTime;
    output.lastImageRecorded = it.startTime;
    output.cpuStartTime = GetTimeInSeconds();
    output.cpuLastTimePrinted = output.cpuStartTime;

    // The headers come last, when step counts, times and the initial state are known.
    WriteSolutionFileHeader(computationalSystem, simulationSettings);
    WriteSensorsFileHeader(computationalSystem, simulationSettings);
}

// ================================================================= step loop

std::string CSolverBase::FirstNonFiniteCoordinateText(const CSystem& computationalSystem) const
{
    const CSystemData& systemData = computationalSystem.GetSystemData();
    const CSystemState& state = systemData.GetCData().currentState;
    // The table holds references, so no vector is copied. Accelerations are not in it and are not
    // tested.
    const struct {
        const ResizableVector& vector;
        const char* name;
        CNodeGroup group;
    } parts[] = {
        {state.ODE2Coords, "ODE2 coordinate", CNodeGroup::ODE2variables},
        {state.ODE2Coords_t, "ODE2 velocity coordinate", CNodeGroup::ODE2variables},
        {state.ODE1Coords, "ODE1 coordinate", CNodeGroup::ODE1variables},
        {state.AECoords, "algebraic coordinate", CNodeGroup::_None},
        {state.dataCoords, "data coordinate", CNodeGroup::DataVariables},
    };
    // Stops at the first vector with a bad value, so positions are named before velocities. A hit
    // at index 7 that belongs to node 2 reads "ODE2 coordinate 7 (node 2, local coordinate 1) is"
    // and the value; algebraic coordinates are given without a node.
    for (const auto& part : parts) {
        const Index i = FirstNonFinite(part.vector);
        if (i < 0) { continue; }
        const std::string node = (part.group == CNodeGroup::_None) ? std::string() : NodeOfCoordinate(systemData, part.group, i);
        return std::string(part.name) + " " + std::to_string(i) + node + " is " + ToString(part.vector[i]);
    }
    return std::string();
}

// Ends silently for a finite state. Otherwise it reports, keeps the Python error for the end of
// the run and records the reason, so callers have nothing left to do but stop.
bool CSolverBase::CurrentStateIsFinite(CSystem& computationalSystem)
{
    const std::string coordinate = FirstNonFiniteCoordinateText(computationalSystem);
    if (coordinate.empty()) { return true; }
    const std::string reason = "the state is not finite at t = " + ToString(computationalSystem.GetSystemData().GetCData().currentState.time)
                               + ": " + coordinate;
    PyError(GetSolverName() + ": " + reason + "; the run ends as a failure", file.solverFile);
    KeepReportedError();
    RecordFailure(reason);
    return false;
}

bool CSolverBase::SolveSteps(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    // also when the phases are called one by one: an interrupt during the steps ends the process at a step boundary
    tobrel::interrupt::InterruptibleRunScope interruptScope([this, &simulationSettings]() { CompleteFilesAfterInterrupt(simulationSettings); });
    // the run goes on from the time of the system's state (another solver may have reset it)
    const Real stateTime = computationalSystem.GetSystemData().GetCData().currentState.time;
    // The times are compared exactly, because the solver itself wrote both: any difference means
    // that the state was changed from outside. The run then no longer counts as finished.
    if (stateTime != it.currentTime) {
        runReachedEnd = false;
        it.currentTime = stateTime;
    }
    // a time integration that reached its end time has nothing left to do: no step, no output (a
    // larger timeIntegration.endTime continues it); a static run solves again from its solution,
    // since loads and parameters may have changed since
    const Real runEndTime = IsStaticSolver() ? it.endTime : simulationSettings.timeIntegration.endTime;
    // The tolerance grows with the end time but not below 1e-10: an end time of 5 gives 5e-10, one
    // of 0.01 gives 1e-10.
    const Real endTolerance = 1e-10 * std::max(1., std::fabs(runEndTime));
    if (runReachedEnd && std::fabs(it.currentTime - runEndTime) <= endTolerance) {
        // a state changed since then (phases called one by one) is not handed back as a success when it is not finite
        if (!CurrentStateIsFinite(computationalSystem)) {
            output.finishedSuccessfully = false;
            return false;
        }
        // A solver that does not want to run again from its end returns success here without
        // touching state or files.
        if (!SolveAgainFromEnd(computationalSystem, simulationSettings)) {
            if (IsVerboseCheck(1)) { VerboseWrite(1, "Solve steps: the run has reached its end time; nothing to do\n"); }
            output.finishedSuccessfully = true;
            return true;
        }
    }
    if (runReachedEnd && it.currentTime > runEndTime) {
        // an end time before the time reached: the run cannot go back
        const std::string text = "the run has reached its end time; call InitializeSolver() again (the run is at t = " +
                                 ToString(it.currentTime) + ", beyond the end time " + ToString(runEndTime) + ")";
        PyError(GetSolverName() + ": " + text, file.solverFile);
        KeepReportedError();
        RecordFailure(text);
        output.finishedSuccessfully = false;
        return false;
    }
    // Read before the flag is cleared in the next line; otherwise the state at the former end
    // would be written a second time as an initial step.
    const bool continued = runReachedEnd; // its state was written when it reached the former end
    runReachedEnd = false;
    if (!IsStaticSolver()) { it.endTime = runEndTime; } // the first step may end there already
    if (IsVerboseCheck(2)) { VerboseWrite(2, "\nStart steps solving loop\n"); }

    it.currentStepSize = it.automaticStepSize ? it.initialStepSize : it.maxStepSize;
    // Index 0 marks the initial state for FinishStep, which leaves out the averages per step for
    // it. The count goes to 1 before the first real step.
    it.currentStepIndex = 0;
    timedStepIndex = -1; // the steps of this loop start where the state is
    conv.stepReductionFailed = false;
    // A jacobian from an earlier loop may belong to other parameters or another step size, so the
    // first Newton iteration gets a new one.
    conv.jacobianUpdateRequested = true;
    Index recoveryCounter = 0;

    // A run that starts from NaN or infinity would fail in Newton with a misleading cause, so it
    // ends here before anything is written.
    if (!CurrentStateIsFinite(computationalSystem)) {
        conv.stepReductionFailed = true;
        output.finishedSuccessfully = false;
        return false;
    }
    if (!continued) {
        if (IsVerboseCheck(2)) { VerboseWrite(2, "\nWrite initial step to solution file and visualize ...\n"); }
        FinishStep(computationalSystem, simulationSettings);
    }
    bool finished = false;
    it.currentStepIndex += 1;

    CData& cData = computationalSystem.GetSystemData().GetCData();
    PostProcessData& postProcessData = computationalSystem.GetPostProcessData();
    const Index recoverySteps = IsStaticSolver() ? simulationSettings.staticSolver.adaptiveStepRecoverySteps
                                                 : simulationSettings.timeIntegration.adaptiveStepRecoverySteps;
    const std::string branchName = IsStaticSolver() ? "staticSolver" : "timeIntegration";

    // Each pass computes one step; the inner loop repeats it with smaller sizes until it succeeds
    // or no attempt is left. Success leaves through the return at the top of the pass, failure
    // through stepReductionFailed.
    while (!conv.stepReductionFailed) {
        // Tested between steps, so a stop request, for instance from a pre-step function that
        // returned False, takes effect after the current step was completed and written.
        if (finished || postProcessData.stopSimulation.load(std::memory_order_acquire)) {
            if (!finished && postProcessData.stopSimulationByError.load(std::memory_order_acquire)) {
                const std::string text = "the run was stopped at t = " + ToString(it.currentTime) +
                                         " because the render window closed after an error was reported";
                SysError("CSolverBase::SolveSteps: " + text + "; the run ends as a failure", file.solverFile);
                KeepReportedError();
                RecordFailure(text);
                return false;
            }
            output.finishedSuccessfully = true;
            // A run that was stopped early has not reached its end, and a later call goes on
            // computing instead of finding nothing to do.
            runReachedEnd = finished;
            return true;
        }

        // The state to return to when an attempt fails. The algorithmic accelerations are not part
        // of the system state and are saved separately; whoever restores one must restore the
        // other.
        cData.startOfStepState = cData.currentState;
        data.startOfStepStateAAlgorithmic.CopyFrom(data.aAlgorithmic);

        bool stepDone = false;
        while (!stepDone) {
            tobrel::interrupt::CheckAtStepBoundary(); // every line of the steps before is written
            // Runs for each attempt, not once per step: a retry sets the time from the reduced
            // size and calls the pre-step user function again, which therefore must tolerate
            // repeated calls.
            InitializeStep(computationalSystem, simulationSettings);
            if (newton.modifiedNewtonJacUpdatePerStep) { conv.jacobianUpdateRequested = true; }
            // Stored after InitializeStep, which may have shortened the step to meet the end time,
            // and before a reduction changes it: it is the size this attempt really used.
            it.lastStepSize = it.currentStepSize;

            if (DiscontinuousIteration(computationalSystem, simulationSettings)) {
                if (!CurrentStateIsFinite(computationalSystem)) {
                    conv.stepReductionFailed = true; // a non-finite state is no result
                    // Leaves the inner loop only; the flag set before it ends the outer one.
                    break;
                }
                // The negated comparison also catches a NaN time. An unchanged time comes from
                // rounding: at t = 1e16 adding a step of 0.1 gives 1e16 again.
                if (!(it.currentTime > cData.startOfStepState.time)) {
                    // a step that leaves the time where it was would be repeated without end
                    RecordFailure("the time does not advance at t = " + ToString(cData.startOfStepState.time) + " (step size " +
                                  ToString(it.currentStepSize) + ")");
                    conv.stepReductionFailed = true;
                    break;
                }
                FinishStep(computationalSystem, simulationSettings);
                recoveryCounter += 1;
                // The step may grow after enough successes in a row, and only if the last one was
                // easy: 4 Newton steps and 1 discontinuous iteration make 5 and pass, 6 do not.
                // The counter is kept after a hard step, so the next easy one enlarges the step.
                if (recoveryCounter >= recoverySteps && it.newtonSteps + it.discontinuousIteration < 6) {
                    IncreaseStepSize(computationalSystem, simulationSettings, -1.);
                    recoveryCounter = 0;
                }
                stepDone = true;
            } else if (conv.linearSolverFailed && singularAtStepStart) {
                // reported once by Newton; the run ends instead of trying ever smaller steps
                RecordFailure(StepFailureText() + " at t = " + ToString(it.currentTime) +
                              ", at the state the step starts from: a smaller step cannot make the system regular");
                cData.currentState = cData.startOfStepState; // the run ends at the last completed step
                data.aAlgorithmic.CopyFrom(data.startOfStepStateAAlgorithmic);
                conv.stepReductionFailed = true;
                stepDone = true;
            } else if (!it.adaptiveStep && !it.automaticStepSize) {
                RecordFailure(StepFailureText() + " at t = " + ToString(it.currentTime) + " and the step size is not reduced on a failure (simulationSettings." +
                              branchName + ".adaptiveStep is False)");
                conv.stepReductionFailed = true;
                stepDone = true;
            } else {
                // Time and cause are read before the state is restored and ReduceStepSize is
                // called, as both may change what they are read from.
                const Real failedTime = it.currentTime;
                const std::string failure = StepFailureText();
                // Restores the complete state, data coordinates included, unlike
                // RestoreStepStartCoordinates between two discontinuous iterations.
                cData.currentState = cData.startOfStepState;
                data.aAlgorithmic.CopyFrom(data.startOfStepStateAAlgorithmic);
                const bool reduced = ReduceStepSize(computationalSystem, simulationSettings, 1, it.recommendedStepSize);
                // The inner loop ends only through a success or a refusal. A zero, negative or NaN
                // step size would keep it running without progress, so such a result is treated as
                // an error.
                if (reduced && !(std::isfinite(it.currentStepSize) && it.currentStepSize > 0.)) {
                    const std::string reason = "step reduction gave the step size " + ToString(it.currentStepSize);
                    PyError(GetSolverName() + ": " + reason + "; the run ends as a failure", file.solverFile);
                    KeepReportedError();
                    RecordFailure(reason);
                    conv.stepReductionFailed = true;
                    stepDone = true;
                } else if (!reduced) {
                    // If the failed attempt was still above the minimum size, the limit was not
                    // the cause and only the failure itself is named; otherwise the text points to
                    // the setting that stopped the reduction.
                    if (it.lastStepSize > it.minStepSize) {
                        RecordFailure(failure + " at t = " + ToString(failedTime));
                    } else {
                        RecordFailure("the step size cannot be reduced below simulationSettings." + branchName + ".minimumStepSize = " +
                                      ToString(it.minStepSize) + " (" + failure + " at t = " + ToString(failedTime) + " with the step size " +
                                      ToString(it.lastStepSize) + ")");
                    }
                    conv.stepReductionFailed = true;
                    if (IsVerboseCheck(1)) {
                        VerboseWrite(1, "Solve steps: adaptive step reduction reached minimum step size; stop solver\n");
                    }
                    stepDone = true;
                } else {
                    if (IsVerboseCheck(1) && !it.automaticStepSize) {
                        VerboseWrite(1, "  Solve steps: adaptive step reduction to size = " + ToString(it.currentStepSize) + "\n");
                    }
                    // After a reduction the full number of successful steps is needed again before
                    // the size may grow.
                    recoveryCounter = 0;
                }
            }
        }
        it.currentStepIndex += 1;
        // Only marks the end; the test at the top of the next pass returns the success.
        if (it.currentTime >= it.endTime - 1e-10) { finished = true; }
    }
    output.finishedSuccessfully = false;
    return false;
}

void CSolverBase::WriteStepHeader(CSystem& /*computationalSystem*/, const SimulationSettings& simulationSettings)
{
    std::string line = "+++++++++++++++ COMPUTE STEP +++++++++++++++\nSTEP" + std::to_string(it.currentStepIndex);
    if (IsStaticSolver()) {
        // Load factor and time often coincide in a static run; the time is then left out of the
        // line.
        Real factor = ComputeLoadFactor(simulationSettings);
        line += ", factor = " + ToString(factor);
        if (factor != it.currentTime) { line += ", t = " + ToString(it.currentTime); }
    } else {
        line += ", t = " + ToString(it.currentTime);
    }
    if (it.adaptiveStep) { line += ", step size = " + ToString(it.currentStepSize); }
    line += "\n";
    VerboseWrite(2, line);
}

void CSolverBase::InitializeStep(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    // The time is advanced first, because the user functions and loads of this step are evaluated
    // at its end time and not at its start.
    UpdateCurrentTime(computationalSystem, simulationSettings);
    computationalSystem.GetSystemData().GetCData().currentState.time = it.currentTime;

    if (IsVerboseCheck(2)) { WriteStepHeader(computationalSystem, simulationSettings); }

    const bool isStatic = IsStaticSolver();
    // Read from the settings at each attempt, so an end time changed by a user function takes part
    // in the run. As the time was already advanced above, the change acts from the next attempt
    // on.
    if (!isStatic) { it.endTime = simulationSettings.timeIntegration.endTime; }

    timer.StartTimer(timer.python);
    if (computationalSystem.GetPreStepUserFunction()) {
        if (!CallPreStepUserFunction(computationalSystem)) {
            if (IsVerboseCheck(1)) {
                VerboseWrite(1, "\n++++++++++++++++++++++++++++++\nPreStepUserFunction returned False; simulation is stopped after current step\n\n");
            }
            computationalSystem.GetPostProcessData().stopSimulation.store(true, std::memory_order_release);
        }
    }

    const std::string& script = isStatic ? simulationSettings.staticSolver.preStepPyExecute
                                         : simulationSettings.timeIntegration.preStepPyExecute;
    if (!script.empty()) {
        // exchange sets the flag and returns its former value in one operation, so two threads
        // cannot both see false and warn twice.
        if (!preStepPyExecuteWarned.exchange(true)) {
            PyWarning("simulationSettings.timeIntegration.preStepPyExecute and simulationSettings.staticSolver.preStepPyExecute are deprecated! Use mbs.SetPreStepUserFunction(...) instead.");
        }
        // An error left pending by earlier code would seem to come from the script, so it is
        // raised before the script runs.
        tobrel::RaisePendingErrorBeforeCall();
        // Globals and locals are the same dictionary. Names that the script defines stay in
        // __main__ and are found by its functions and by the next steps.
        py::object mainNamespace = py::module_::import("__main__").attr("__dict__");
        py::exec(script, mainNamespace, mainNamespace);
    }

    DoIdleOperations(computationalSystem);
    timer.StopTimer(timer.python);
}

// Calls the user's function with the system and the time of the step. False means stop after this
// step; exceptions are reported with the name of the function and passed on.
bool CSolverBase::CallPreStepUserFunction(CSystem& computationalSystem)
{
    static const std::string description =
        "CSolverBase::InitializeStep: PythonPreStepUserFunction failed (check code; check return value)";
    // The starting value stands if the call ends in an exception of unknown type, so that such a
    // failure stops the run after the current step.
    bool result = false;
    const MainSystem* mainSystem = computationalSystem.GetUserFunctionMainSystem();
    if (!mainSystem) { return true; } // no system to hand over: the function was never set through a system
    tobrel::RaisePendingErrorBeforeCall();
    try {
        result = computationalSystem.GetPreStepUserFunction()(*mainSystem, it.currentTime);
    } catch (py::error_already_set& error) {
        SysError("Error in python USER FUNCTION '" + description + "' (referred line number my be wrong!):\n"
                 + std::string(error.what()) + "; check your python code!");
        throw;
    } catch (std::runtime_error& error) {
        SysError("Internal error in python in USER FUNCTION '" + description + "' (referred line number my be wrong!):\n"
                 + std::string(error.what()) + "; check your python code!");
        throw std::runtime_error(error.what());
    } catch (...) {
        SysError("Unknown error in python USER FUNCTION '" + description + "' (referred line number my be wrong!): check your python code!");
        KeepReportedError();
    }
    return result;
}

// Fetches the user's error and step size recommendation as a pair, with the same treatment of
// exceptions as the pre-step function.
void CSolverBase::CallPostNewtonUserFunction(CSystem& computationalSystem, Real& error, Real& recommendedStepSize)
{
    static const std::string description =
        "CSolverBase::PostNewton: PythonPostNewtonUserFunction failed (check code; check return value)";
    // The first number is the error, the second the recommended step size; the Python function has
    // to return them in this order.
    std::array<Real, 2> result = {0., 0.};
    const MainSystem* mainSystem = computationalSystem.GetUserFunctionMainSystem();
    if (mainSystem) {
        tobrel::RaisePendingErrorBeforeCall();
        try {
            result = computationalSystem.GetPostNewtonUserFunction()(*mainSystem, it.currentTime);
        } catch (py::error_already_set& e) {
            SysError("Error in python USER FUNCTION '" + description + "' (referred line number my be wrong!):\n"
                     + std::string(e.what()) + "; check your python code!");
            throw;
        } catch (std::runtime_error& e) {
            SysError("Internal error in python in USER FUNCTION '" + description + "' (referred line number my be wrong!):\n"
                     + std::string(e.what()) + "; check your python code!");
            throw std::runtime_error(e.what());
        } catch (...) {
            SysError("Unknown error in python USER FUNCTION '" + description + "' (referred line number my be wrong!): check your python code!");
            KeepReportedError();
        }
    }
    error = result[0];
    recommendedStepSize = result[1];
}

// Takes the coordinates, velocities and accelerations back to the start of the step for another
// discontinuous iteration. Data coordinates are deliberately not among them: they carry the
// contact or friction states found by the last iteration, and without them the next one would
// repeat the same solution. The time stays at the end of the step.
void CSolverBase::RestoreStepStartCoordinates(CSystem& computationalSystem)
{
    CData& cData = computationalSystem.GetSystemData().GetCData();
    CSystemState& current = cData.currentState;
    const CSystemState& start = cData.startOfStepState;
    current.ODE2Coords.CopyFrom(start.ODE2Coords);
    current.ODE2Coords_t.CopyFrom(start.ODE2Coords_t);
    current.ODE2Coords_tt.CopyFrom(start.ODE2Coords_tt);
    current.ODE1Coords.CopyFrom(start.ODE1Coords);
    current.ODE1Coords_t.CopyFrom(start.ODE1Coords_t);
    current.AECoords.CopyFrom(start.AECoords);
    data.aAlgorithmic.CopyFrom(data.startOfStepStateAAlgorithmic);
}

// Repeats Newton with fixed discontinuous states until these states agree with the solution.
// Newton solves the step, PostNewton updates the states and returns how far they were off, and an
// error above the tolerance starts the next round from the beginning of the step.
bool CSolverBase::DiscontinuousIteration(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    conv.discontinuousIterationError = 0.;
    conv.discontinuousIterationSuccessful = false;
    it.discontinuousIteration = 0;
    const Index maxIterations = discontinuous.maxIterations;

    // With zero iterations the step counts as successful without a call of Newton.
    if (maxIterations == 0) {
        conv.discontinuousIterationSuccessful = true;
        return true;
    }
    if (maxIterations < 0) { return false; }

    const bool isStatic = IsStaticSolver();
    while (!conv.discontinuousIterationSuccessful) {
        if (IsVerboseCheck(2)) {
            VerboseWrite(2, "  START discontinuous iteration " + std::to_string(it.discontinuousIteration) + ":\n");
        }
        if (!Newton(computationalSystem, simulationSettings)) {
            // Set above the tolerance so that the stored error does not look like a reached goal.
            // The success flag concerns the discontinuous states alone; false is returned, and
            // StepFailureText finds the cause in the flags of Newton.
            conv.discontinuousIterationError = 2. * discontinuous.iterationTolerance;
            conv.discontinuousIterationSuccessful = true;
            return false;
        }
        // The accelerations are brought up to date before PostNewton, which evaluates the states
        // on the solution just found.
        UpdateAAlgorithmic(computationalSystem, simulationSettings);
        const Real error = PostNewton(computationalSystem, simulationSettings);
        conv.discontinuousIterationError = error;

        if (IsVerboseCheck(2)) {
            VerboseWrite(2, "  discontinuous iteration error = " + ToString(error) + " (disc.it.=" + std::to_string(it.discontinuousIteration)
                                + ", error goal = " + ToString(discontinuous.iterationTolerance)
                                + (discontinuous.iterationTolerance >= error ? " ... REACHED" : "") + ")\n");
        }
        if (IsVerboseCheck(3)) {
            const CSystemState& state = computationalSystem.GetSystemData().GetCData().currentState;
            std::string text = "    disc.it. solU      = " + ToString(state.ODE2Coords) + "\n";
            if (!isStatic) {
                text += "    disc.it. solV      = " + ToString(state.ODE2Coords_t) + "\n";
                text += "    disc.it. solA      = " + ToString(state.ODE2Coords_tt) + "\n";
            }
            text += "    disc.it. solData   = " + ToString(state.dataCoords) + "\n";
            text += "    disc.it. solLambda = " + ToString(state.AECoords) + "\n";
            VerboseWrite(3, text);
        }
        it.discontinuousIteration += 1;
        it.discontinuousIterationsCount += 1;

        // With a tolerance of 1 and 5 iterations, an error of 3 after round 2 leads to another
        // round. After round 5 the step is accepted all the same if ignoreMaxIterations is set,
        // and fails otherwise.
        if (error > discontinuous.iterationTolerance) {
            if (it.discontinuousIteration < maxIterations) {
                RestoreStepStartCoordinates(computationalSystem);
                // The value -1 means no recommendation. A recommended size below the present one
                // makes the step fail on purpose, so that SolveSteps reduces it; the factor counts
                // a size that equals the present one up to rounding as a recommendation too.
                if (it.recommendedStepSize != -1. && it.recommendedStepSize < 1.00000001 * it.currentStepSize) {
                    conv.discontinuousIterationSuccessful = false;
                    return false;
                }
            } else if (discontinuous.ignoreMaxIterations) {
                conv.discontinuousIterationSuccessful = true;
            } else {
                return false;
            }
        } else {
            conv.discontinuousIterationSuccessful = true;
        }
        // Ends the loop when the rounds are used up, whatever the last round decided.
        if (it.discontinuousIteration >= maxIterations) { break; }
    }
    return conv.discontinuousIterationSuccessful;
}

// Updates the discontinuous states after Newton and returns their error, which
// DiscontinuousIteration compares with the tolerance.
Real CSolverBase::PostNewton(CSystem& computationalSystem, const SimulationSettings&)
{
    // Reset for every round, or a recommendation from an earlier one would reduce the step again.
    it.recommendedStepSize = -1.;
    timer.StartTimer(timer.python);
    Real userError = 0.;
    if (computationalSystem.GetPostNewtonUserFunction()) {
        Real error = 0., recommended = 0.;
        CallPostNewtonUserFunction(computationalSystem, error, recommended);
        userError = std::fabs(error);
        // A negative number from the user function means that it recommends nothing.
        if (recommended >= 0.) { it.recommendedStepSize = recommended; }
    }
    timer.SwitchTimer(timer.python, timer.postNewton);
    // Comes after the user function, because it is given the recommendation that the function may
    // have set.
    const Real error = computationalSystem.PostNewtonStep(data.tempCompData, it.recommendedStepSize);
    timer.StopTimer(timer.postNewton);
    // The errors are added, so the two can miss the goal together: 0.4 and 0.7 exceed a tolerance
    // of 1 although neither does alone.
    return error + userError;
}

// Does what follows an accepted step: progress report, real-time pace, solution and sensor files,
// and the picture. SolveSteps also calls it once for the initial state with index 0; failed
// attempts never get here.
void CSolverBase::FinishStep(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    timedStepIndex = -1; // the step is done: the next one begins where it ended, whatever its index
    CData& cData = computationalSystem.GetSystemData().GetCData();
    const Real t = cData.currentState.time;
    const TimeIntegrationSettings& timeIntegration = simulationSettings.timeIntegration;
    // the clock only where a report or the real-time pace reads it
    const bool clockRead = output.verboseMode >= 1 || output.verboseModeFile >= 1 || timeIntegration.simulateInRealtime;
    // Without a reader of the clock now stays 0. The interval test below is then meaningless, but
    // both report flags are false at verbosity 0 anyway.
    Real now = clockRead ? GetTimeInSeconds() : 0.;
    const bool atEnd = it.currentTime + 1e-10 >= it.endTime;
    const bool printIntervalReached = now - output.cpuLastTimePrinted >= 2.;
    // Level 2 reports each step; level 1 reports about every two seconds and at the end, so that a
    // fast run does not spend its time on printing.
    const bool fileReport = output.verboseModeFile >= 2 || (output.verboseModeFile == 1 && (printIntervalReached || atEnd));
    const bool consoleReport = output.verboseMode >= 2 || (output.verboseMode == 1 && (printIntervalReached || atEnd));

    if (timeIntegration.simulateInRealtime) {
        // Waits until the clock has caught up with the simulated time. At a factor of 2 one
        // simulated second must take half a real one: t = 1 waits until 0.5 seconds have passed. A
        // run slower than that does not wait.
        while (t - it.startTime > (now - output.cpuStartTime) * timeIntegration.realtimeFactor) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            now = GetTimeInSeconds();
        }
    }

    const bool isStatic = IsStaticSolver();
    if (fileReport || consoleReport) {
        timer.StartTimer(timer.overhead);
        output.cpuLastTimePrinted += 2.;
        Real timeToGo = 0.;
        const Real elapsed = now - output.cpuStartTime;
        // An estimate needs some progress: shortly after the start the quotient would be mostly
        // noise, and at the start time itself a division by zero.
        if (elapsed > 0.1 && t - it.startTime > 0.001 * (it.endTime - it.startTime) && it.currentStepIndex != 0) {
            // Assumes an even pace: 10 seconds spent to reach t = 2 of 10 give 10 / 2 * 8 = 40
            // seconds to go.
            timeToGo = elapsed / (t - it.startTime) * (it.endTime - t);
        }
        std::string line = "STEP" + std::to_string(it.currentStepIndex);
        if (isStatic) {
            line += ", factor = " + ToString(ComputeLoadFactor(simulationSettings));
        } else {
            line += ", t = " + ToString(t) + " sec";
        }
        const Real stepIndex = static_cast<Real>(it.currentStepIndex);
        if (output.stepInformation > 0) { line += ", timeToGo = " + ToString(timeToGo); }
        // The averages divide by the step index, so the initial state with index 0 must be left
        // out.
        if (output.stepInformation > 1 && it.currentStepIndex != 0) {
            line += " sec, Nit/step = " + ToString(it.newtonStepsCount / stepIndex);
        }
        if (output.stepInformation > 2 && it.currentStepIndex != 0) {
            line += " Dit/step = " + ToString(it.discontinuousIterationsCount / stepIndex)
                    + " jac/step = " + ToString(it.newtonJacobiCount / stepIndex);
        }
        line += "\n";
        if (consoleReport) { globalOutputStream << line; }
        if (fileReport && file.solverFile.is_open()) {
            file.solverFile << line;
            file.solverFile.CheckWritten(t);
        }
        if (IsVerboseCheck(2)) { VerboseWrite(2, "+++++++++++++++ STEP FINISHED ++++++++++++++\n\n"); }
        timer.StopTimer(timer.overhead);
    }

    timer.StartTimer(timer.writeSolution);
    if (output.writeToSolutionFile) {
        // At the end time the mark is moved one step back before the writer is called, so that the
        // final state lies a step after the last writing even when an output interval is not
        // complete.
        if (std::fabs(t - it.endTime) <= 1e-10) { output.lastSolutionWritten = it.endTime - it.currentStepSize; }
        WriteCoordinatesToFile(computationalSystem, simulationSettings);
    }
    if (computationalSystem.GetSystemData().GetCSensors().NumberOfItems() > 0) {
        // The same shift for the sensor files, which have a mark of their own.
        if (std::fabs(t - it.endTime) <= 1e-10) { output.lastSensorsWritten = it.endTime - it.currentStepSize; }
        WriteSensorsToFile(computationalSystem, simulationSettings);
    }
    timer.SwitchTimer(timer.writeSolution, timer.visualization);
    // a frame at every multiple k * interval after the start that a step reaches, up to a small
    // fraction of the step (the times of the steps carry round-off): each multiple is formed from
    // its number k, never by adding up the interval; a step that passes several multiples records
    // one frame. lastImageRecorded is the last multiple recorded; interval 0: every step
    bool recordImage = false;
    const Real interval = simulationSettings.solutionSettings.recordImagesInterval;
    if (interval == 0.) {
        recordImage = true;
    } else if (interval > 0. && std::isfinite(interval)) {
        const Real tolerance = 1e-6 * std::fabs(it.currentStepSize) + 16. * std::numeric_limits<Real>::epsilon() * std::fabs(t);
        // Turns the mark back into its number k. Rounding is right here, because the mark was
        // formed as a multiple and is off by round-off at most.
        const Real recorded = std::round((output.lastImageRecorded - it.startTime) / interval);
        // With interval 0.1 and steps of 0.03 from t = 0, the step at 0.09 is too early and the
        // one at 0.12 gives the first frame. The mark becomes 0.1 and not 0.12, so the next frame
        // is due from 0.2 on and comes at 0.21.
        if (t - it.startTime >= (recorded + 1.) * interval - tolerance) {
            // A step of 0.25 passes 0.1 and 0.2 at once: reached is 2, one frame is taken, and the
            // next is due from 0.3.
            const Real reached = std::floor((t - it.startTime + tolerance) / interval);
            // The maximum guards against a division that rounds just below a whole number; the
            // mark always moves on by at least one interval, and no frame is taken twice.
            output.lastImageRecorded = it.startTime + std::max(reached, recorded + 1.) * interval;
            recordImage = true;
        }
    }
    // Without a running window no picture data are prepared, which keeps runs without graphics
    // free of this cost.
    if (tobrel::renderer::WindowOpenAndRunning()) { computationalSystem.UpdatePostProcessData(recordImage); }
    // Comes after the update, so the user looks at the step just finished while the solver waits.
    if (simulationSettings.pauseAfterEachStep) { computationalSystem.GetPostProcessData().WaitForUserToContinue(); }
    timer.StopTimer(timer.visualization);
}
