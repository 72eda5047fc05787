// The older fixed-step integrators: common start and end protocol, solution
// file, console lines, explicit Euler and the older generalized-alpha method.
#include "solvers/LegacySolvers.h"
#include "solvers/NewtonIteration.h"

#include "foundation/ErrorReporting.h"
#include "foundation/InterruptRequest.h"
#include "foundation/OutputStream.h"
#include "foundation/Timer.h"
#include "foundation/Version.h"
#include "pyinterface/PyConversions.h"
#include "pyinterface/UserFunctionCall.h"
#include "settings/SimulationSettings.h"
#include "solvers/SolutionFiles.h"
#include "system/CSensor.h"
#include "system/TemporaryComputationData.h"
#include "system/CSystem.h"

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>


#include <exception>
#include <string>

namespace py = pybind11;

namespace {

//! the texts that differ between the two integrators
struct LegacyTexts {
    // Prefix of the error for a system that is not assembled consistently;
    // LegacySystemIsConsistent appends the change that calls for a new assembly when the system
    // can name one.
    const char* inconsistent;
    const char* started;
    const char* banner;
    // Serves twice: as the solver name in the title line of the solution file, and as the prefix
    // of the node count and sensor errors raised before a run starts.
    const char* fileName;
    // Shown at the end by explicit Euler regardless of the outcome; the generalized-alpha run does
    // not read this field, because it chooses between a success and an error text itself.
    const char* finished;
};

const LegacyTexts rk1Texts = {
    "Solver RungeKutta1: system is inconsistent and cannot be solved (call Assemble() and check error messages)",
    "Explicit solver started", "Time integration solver: explicit RungeKutta RK1\n++++++++++++++++++++++++++++++++++++++++++++++++\n",
    "RungeKutta1", "Explicit solver finished"};

const LegacyTexts alphaTexts = {
    "SolverGeneralizedAlpha: system is inconsistent and cannot be solved (call Assemble() and check error messages)",
    "Generalized-Alpha solver started", "Time integration: generalized-alpha\n+++++++++++++++++++++++++++++++++++\n",
    "generalized alpha", ""};

//! false (reported) for an inconsistent system; nothing is changed
bool LegacySystemIsConsistent(const CSystem& cSystem, const LegacyTexts& texts)
{
    // The checks run from the general to the particular and stop at the first fault, so one failed
    // start gives one error. Both integrators call this before LegacyStart, hence a refused run
    // leaves flags, times, states and files as they were.
    if (!cSystem.IsSystemConsistent()) {
        const std::string& change = cSystem.ChangeNeedingAssembly();
        SysError(std::string(texts.inconsistent) + (change.empty() ? std::string() : "; changed since the last assembly: " + change));
        return false;
    }
    std::string changedNode;
    // Node counts can differ from those of the last assembly although the system still counts as
    // consistent. The vectors and matrices of the run are sized from the assembled counts, so the
    // run is refused here instead of working with sizes that no longer fit.
    if (cSystem.NodeCountsChangedSinceAssembly(changedNode)) {
        SysError(std::string(texts.fileName) + ": " + changedNode);
        return false;
    }
    const std::string sensorFault = FirstSensorFault(cSystem.GetSystemData());
    if (!sensorFault.empty()) {
        SysError(std::string(texts.fileName) + ": " + sensorFault);
        return false;
    }
    return true;
}

//! common start steps 1-3, after LegacySystemIsConsistent: flags, message and banner of a run that starts
void LegacyStart(CSystem& cSystem, const SimulationSettings& simulationSettings, const LegacyTexts& texts)
{
    PostProcessData& postProcessData = cSystem.GetPostProcessData();
    // A stop request left over from an earlier run would end the new one at its first step
    // boundary, so both stop flags are cleared before the loop starts to poll them. The release
    // stores pair with the acquire loads in the step loops and in ReportStopByError.
    postProcessData.stopSimulation.store(false, std::memory_order_release);
    postProcessData.stopSimulationByError.store(false, std::memory_order_release);
    postProcessData.SetVisualizationMessage(texts.started);
    // These integrators do no load stepping, so the loads act in full from the first evaluation
    // on.
    cSystem.SetLoadFactor(1.);
    // Drops a jacobian request that was raised before this run. During the run the
    // generalized-alpha Newton polls this signal through SystemRequestsJacobian, and NewJacobian
    // clears it again.
    cSystem.SetSolverSignalJacobianUpdate(false);
    if (simulationSettings.timeIntegration.verboseMode >= 1) {
        globalOutputStream << "TOBREL V" << tobrel::versionString << "\n" << texts.banner;
    }
}

//! common start step 4
void LegacyResetFlags(CSystem& cSystem, const SimulationSettings& simulationSettings)
{
    PostProcessData& postProcessData = cSystem.GetPostProcessData();
    postProcessData.simulationFinished.store(false, std::memory_order_release);
    postProcessData.postProcessDataReady.store(false, std::memory_order_release);
    // The start time goes into the initial state because LegacyWriteCoordinatesToFile takes its
    // reference time from there when it decides whether a line is due. This must therefore happen
    // before the first line is written.
    cSystem.GetSystemData().GetCData().initialState.time = simulationSettings.timeIntegration.startTime;
}

//! the solution file, if it is written; false without a file
bool LegacyOpenSolutionFile(const CSystem& cSystem, const SimulationSettings& simulationSettings, SolverOutputFile& file,
                            const std::string& solverName)
{
    const SolutionSettings& s = simulationSettings.solutionSettings;
    const std::string& name = s.coordinatesSolutionFileName;
    // False covers three cases: writing is switched off, the name is empty, or the file cannot be
    // opened. Only the last one is reported; the run then continues without a file, and the kept
    // report makes SolveSystem return false at its end.
    if (!s.writeSolutionToFile || name.empty()) { return false; }
    if (!file.Open(name, solverName + ": the solution file '" + name + "'", s.appendToFile, s.outputPrecision)) {
        SysError("failed to open file '" + name + "'");
        return false;
    }
    LegacyWriteSolutionFileHeader(cSystem, simulationSettings, file, solverName);
    // A failed write of the header is noticed here, before the first step is computed. No state
    // line exists yet, so the start time stands for the place in the run.
    file.CheckWritten(simulationSettings.timeIntegration.startTime);
    return true;
}

//! "STEP" line; with verboseMode 1 every 2 s of wall time (and at the last step), from 2 at every step
//! at a step boundary after an interrupt: a last comment line (with a footer), then the file is closed
void LegacyCompleteFileAfterInterrupt(std::ofstream& file, bool writeFile, const SolutionSettings& solutionSettings, const CSystem& cSystem)
{
    // The handler is registered even if no file was opened, so a closed stream has to be a normal
    // case here.
    if (!file.is_open()) { return; }
    if (writeFile && solutionSettings.writeFileFooter) {
        file << "#simulation interrupted by user (CTRL+C)=" << GetDateTimeString() << ", t = "
             << cSystem.GetSystemData().GetCData().currentState.time << "\n";
    }
    // Closing flushes the buffered lines; the process ends after this handler, so lines still in
    // the buffer must reach the disk now.
    file.close();
}

// Prints the progress line when it is due and estimates the remaining time from the mean time per
// step so far. With n = 1000, k = 250 and 10 s elapsed it gives 750 * 10 / 250 = 30 s. During the
// first second and at k = 0 the estimate is shown as 0, since the mean would be unreliable or a
// division by zero.
void LegacyStepLine(Index verbose, Index k, Index n, Real t, Real loopStart, Real& printMark, bool forceAtEnd)
{
    if (verbose <= 0) { return; }
    const Real now = GetTimeInSeconds();
    const bool due = verbose >= 2 || now - printMark >= 2. || (forceAtEnd && k == n);
    if (!due) { return; }
    // The mark moves on by exactly 2 s and not to the present time, which keeps the lines on a
    // fixed raster. With a loop start at 100 s and a line printed at 102.5 s the mark becomes 102,
    // so the next line is due at 104 s and not at 104.5 s.
    if (verbose == 1 && now - printMark >= 2.) { printMark += 2.; }
    const Real elapsed = now - loopStart;
    const Real timeToGo = (elapsed > 1. && k > 0) ? static_cast<Real>(n - k) * elapsed / static_cast<Real>(k) : 0.;
    globalOutputStream << "STEP" << k << ", t = " << t << " sec, timeToGo = " << timeToGo << " sec\n";
}

//! console end message and file footer (the generalized-alpha integrator adds its info line)
void LegacyEndMessage(CSystem& cSystem, const SimulationSettings& simulationSettings, Real elapsed)
{
    // A stop is announced at every verbosity, while the normal end message needs verboseMode 1 or
    // displayComputationTime.
    if (cSystem.GetPostProcessData().stopSimulation.load(std::memory_order_acquire)) {
        globalOutputStream << "Time integration stopped by user after " << elapsed << " seconds.\n";
    } else if (simulationSettings.timeIntegration.verboseMode >= 1 || simulationSettings.displayComputationTime) {
        globalOutputStream << "Time integration finished after " << elapsed << " seconds.\n";
    }
}

//! a run stopped by the render window that closed because an error was reported is a failure: reported here
void ReportStopByError(CSystem& cSystem, const char* solver)
{
    const PostProcessData& postProcessData = cSystem.GetPostProcessData();
    // Both flags are required: a stop by the user sets no error and is a regular end of the run,
    // whereas a stop that comes with the error flag has to turn the result into a failure. The
    // report is picked up by the Stash call that follows in both integrators.
    if (postProcessData.stopSimulation.load(std::memory_order_acquire) &&
        postProcessData.stopSimulationByError.load(std::memory_order_acquire)) {
        SysError(std::string(solver) + "::SolveSystem: the run was stopped at t = " + ToString(cSystem.GetSystemData().GetCData().currentState.time) +
                 " because the render window closed after an error was reported; the run ends as a failure");
    }
}

//! true if every coordinate and velocity is a finite number
bool StateIsFinite(const CSystemState& state)
{
    // Accelerations and data coordinates are not examined. A bad acceleration still shows up here,
    // because both integrators compute the new velocities from it. Empty vectors pass, so a system
    // without ODE1 or algebraic coordinates needs no special case.
    for (const ResizableVector* v : {&state.ODE2Coords, &state.ODE2Coords_t, &state.ODE1Coords, &state.AECoords}) {
        for (Index i = 0; i < v->NumberOfItems(); i++) {
            if (!std::isfinite(v->GetDataPointer()[i])) { return false; }
        }
    }
    return true;
}

//! system error for a state that turned NaN or inf; the run ends as a failure
void ReportNotFinite(const char* solver, Real t)
{
    SysError(std::string(solver) + "::SolveSystem: solution is not finite (NaN or inf) at t = " + ToString(t) + "; simulation stopped");
}

} // namespace

// ================================================================ file helpers

void LegacyWriteSolutionFileHeader(const CSystem& cSystem, const SimulationSettings& simulationSettings, std::ofstream& file,
                                   const std::string& solverName)
{
    const SolutionSettings& s = simulationSettings.solutionSettings;
    // Without a header the file holds bare number rows, and a reader has to know the column layout
    // from elsewhere.
    if (!s.writeFileHeader) { return; }
    const CSystemData& d = cSystem.GetSystemData();
    const Index nODE2 = d.GetNumberOfCoordinatesODE2();
    const Index nODE1 = d.GetNumberOfCoordinatesODE1();
    const Index nAE = d.GetNumberOfCoordinatesAE();
    const Index nData = d.GetNumberOfCoordinatesData();
    const bool vel = s.exportVelocities, acc = s.exportAccelerations, ae = s.exportAlgebraicCoordinates, data = s.exportDataCoordinates;

    file << "#Tobrel " << solverName << " " << "solver solution file\n";
    file << "#simulation started=" << GetDateTimeString() << "\n";
    // The order of the names below is the order in which LegacyWriteCoordinatesToFile writes the
    // values. A column added or moved in one of the two functions needs the same change in the
    // other, and in the list of written counts as well.
    file << "#columns contain: time, ODE2 displacements";
    if (vel) { file << ", ODE2 velocities"; }
    if (acc) { file << ", ODE2 accelerations"; }
    if (nODE1 > 0) { file << ", ODE1 coordinates"; }
    if (vel && nODE1 > 0) { file << ", ODE1 velocities"; }
    if (ae) { file << ", AE coordinates"; }
    if (data) { file << ", Data coordinates"; }
    file << "\n";
    file << "#number of system coordinates [nODE2, nODE1, nAlgebraic, nData] = [" << nODE2 << "," << nODE1 << "," << nAE << "," << nData
         << "]\n";
    // One count per column group, zero where the group is switched off, so that readers can split
    // a row without parsing the text above. With 6 ODE2 and 5 algebraic coordinates, velocities
    // and algebraic coordinates exported and the rest off or absent, it reads 6,6,0,0,0,5,0 with a
    // total of 17; the time column comes on top of that.
    const Index written[7] = {nODE2, vel ? nODE2 : 0, acc ? nODE2 : 0, nODE1, vel ? nODE1 : 0, ae ? nAE : 0, data ? nData : 0};
    file << "#number of written coordinates [nODE2, nVel2, nAcc2, nODE1, nVel1, nAlgebraic, nData] = [";
    Index total = 0;
    for (Index i = 0; i < 7; i++) {
        file << (i ? "," : "") << written[i];
        total += written[i];
    }
    file << "]\n";
    file << "#total columns exported  (excl. time) = " << total << "\n";
    file << "#number of time steps (planned) = " << simulationSettings.timeIntegration.numberOfSteps << "\n";
    file << "#\n";
    if (!s.solutionInformation.empty()) { file << "#solution information = " << s.solutionInformation << "\n"; }
}

// Writes one row for the current state if the write period has elapsed. nextWriteTime belongs to
// the caller and is passed on by reference to LineIsDue, so it has to live as long as the run and
// start at the start time.
void LegacyWriteCoordinatesToFile(Real& nextWriteTime, const SolutionSettings& solutionSettings, SolverOutputFile& file, const CSystem& cSystem)
{
    const CData& cData = cSystem.GetSystemData().GetCData();
    const CSystemState& state = cData.currentState;
    const Real t = state.time;
    // Steps between two write times return here before anything is written, so the file can hold
    // far fewer rows than the run has steps.
    if (!LineIsDue(t, cData.initialState.time, nextWriteTime, solutionSettings.solutionWritePeriod)) { return; }
    file << t;
    WriteCommaSeparated(file, state.ODE2Coords);
    if (solutionSettings.exportVelocities) { WriteCommaSeparated(file, state.ODE2Coords_t); }
    if (solutionSettings.exportAccelerations) { WriteCommaSeparated(file, state.ODE2Coords_tt); }
    // the columns the header announces, in its order: ODE1 coordinates (and their velocities) of a system that has them
    const Index nODE1 = cSystem.GetSystemData().GetNumberOfCoordinatesODE1();
    if (nODE1 > 0) {
        WriteCommaSeparated(file, state.ODE1Coords);
        if (solutionSettings.exportVelocities) { WriteCommaSeparated(file, state.ODE1Coords_t); }
    }
    if (solutionSettings.exportAlgebraicCoordinates) { WriteCommaSeparated(file, state.AECoords); }
    if (solutionSettings.exportDataCoordinates) { WriteCommaSeparated(file, state.dataCoords); }
    file << "\n";
    // Each row is checked with its own time, so that an output error can be tied to the point of
    // the run where it occurred.
    file.CheckWritten(t);
}

// Prints each share as a percentage of the total time. The caller must have stopped the total
// clock and ruled out a total of exactly zero, since every line divides by it.
void LegacySolverTimer::Print() const
{
    globalOutputStream << "  total time= " << total << " seconds\n";
    const std::pair<const char*, Real> lines[] = {
        {"  factorization = ", factorization}, {"  newtonIncrement = ", newtonIncrement}, {"  integrationFormula = ", integrationFormula},
        {"  ODE2RHS       = ", ODE2RHS},       {"  AERHS         = ", AERHS},             {"  totalJacobian = ", totalJacobian},
        {"  jacobianODE2_t= ", jacobianODE2_t}, {"  jacobianODE2  = ", jacobianODE2},     {"  jacobianAE    = ", jacobianAE},
        {"  massMatrix    = ", massMatrix},    {"  reactionForces= ", reactionForces},   {"  postNewtonStep= ", postNewtonStep},
        {"  writeSolution = ", writeSolution}, {"  overhead      = ", overhead},         {"  python        = ", python},
        {"  visualization = ", visualization},
    };
    for (const auto& line : lines) { globalOutputStream << line.first << 100. * line.second / total << "%\n"; }
    // The three partial jacobian times are left out of the sum, because NewJacobian measures them
    // while the totalJacobian clock is already running.
    const Real sum = factorization + newtonIncrement + integrationFormula + ODE2RHS + AERHS + totalJacobian + massMatrix + reactionForces
                     + postNewtonStep + writeSolution + overhead + python + visualization;
    globalOutputStream << "  === sum = " << 100. * sum / total << "%\n\n";
}

// ============================================================== explicit Euler

template <typename TMatrix>
bool SolverRK1<TMatrix>::SolveSystem(CSystem& cSystem, const SimulationSettings& simulationSettings, TMatrix& massMatrix)
{
    // the reports after which the run goes on are kept aside, so that the item code and user
    // functions of the run see no pending error; the first is put back at the end, and the run
    // is then a failure
    PyErrorKeeper reports;
    // The order of refusals matters: up to the constraint check below nothing of the system has
    // been changed, so a caller can correct the model and start again.
    if (!LegacySystemIsConsistent(cSystem, rk1Texts)) { return false; }
    CData& cData = cSystem.GetSystemData().GetCData();
    if (cData.initialState.AECoords.NumberOfItems() != 0) { // refused before by SystemContainerTimeIntegrationSolve
        SysError("SolverRK1::SolveSystem: explicit time integration does not support algebraic coordiantes (constraints)");
        return false;
    }
    LegacyStart(cSystem, simulationSettings, rk1Texts);
    LegacyResetFlags(cSystem, simulationSettings);

    const TimeIntegrationSettings& ti = simulationSettings.timeIntegration;
    const Index verbose = ti.verboseMode;
    const Index n = ti.numberOfSteps;
    const Real startTime = ti.startTime;
    // The step size is fixed for the whole run and needs at least one step. With start 0, end 1
    // and 4 steps it is 0.25.
    const Real h = (ti.endTime - startTime) / n;
    // Declared ahead of the interrupt scope, whose handler captures the file by reference: locals
    // are destroyed in reverse order, so the handler is withdrawn while the file still exists.
    SolverOutputFile file;
    const bool writeFile = LegacyOpenSolutionFile(cSystem, simulationSettings, file, rk1Texts.fileName);
    // an interrupt during the run ends the process at a step boundary, with the file complete
    tobrel::interrupt::InterruptibleRunScope interruptScope(
        [&]() { LegacyCompleteFileAfterInterrupt(file, writeFile, simulationSettings.solutionSettings, cSystem); });
    // Sets aside a report from opening the file, so that the step loop starts without a pending
    // error.
    reports.Stash();

    const Index nODE2 = cSystem.GetSystemData().GetNumberOfCoordinatesODE2();
    const Index nODE1 = cSystem.GetSystemData().GetNumberOfCoordinatesODE1();
    massMatrix.SetNumberOfRowsAndColumns(nODE2, nODE2);
    // f holds the right-hand side of the second-order equations and g that of the first-order
    // ones. w is a work vector that first carries the position increment, then the accelerations
    // and finally the velocity increment.
    ResizableVector f(nODE2), w(nODE2), g(nODE1);
    TemporaryComputationData temp;

    CSystemState& current = cData.currentState;
    current.ODE2Coords.CopyFrom(cData.initialState.ODE2Coords);
    current.ODE2Coords_t.CopyFrom(cData.initialState.ODE2Coords_t);
    // Accelerations are results and not initial data. They start at zero, which is what the first
    // row of the file shows; later rows show the accelerations computed at the start of the step
    // that led to the written state.
    current.ODE2Coords_tt.SetNumberOfItems(nODE2);
    current.ODE2Coords_tt.SetAll(0.);
    // first-order coordinates take the same explicit Euler step y += h y_t, with y_t of the step start
    current.ODE1Coords.CopyFrom(cData.initialState.ODE1Coords);
    current.ODE1Coords_t.SetNumberOfItems(nODE1);
    current.ODE1Coords_t.SetAll(0.);

    Real nextWrite = startTime;
    const Real loopStart = GetTimeInSeconds();
    Real printMark = loopStart;
    if (verbose >= 2) { globalOutputStream << "start time integration loop\n"; }
    PostProcessData& postProcessData = cSystem.GetPostProcessData();
    bool finite = true;

    // The loop passes n + 1 times for n steps: each pass first outputs the state reached and then
    // computes a step, and the last pass only outputs. With n = 2, start 0 and h = 0.5 the states
    // at 0, 0.5 and 1 are offered for output.
    for (Index k = 0; k <= n; k++) {
        tobrel::interrupt::CheckAtStepBoundary();
        // The time is computed from the step number and not summed up, so rounding errors do not
        // build up over many steps.
        const Real t = k * h + startTime;
        current.time = t;
        LegacyStepLine(verbose, k, n, t, loopStart, printMark, true);
        if (writeFile) { LegacyWriteCoordinatesToFile(nextWrite, simulationSettings.solutionSettings, file, cSystem); }
        cSystem.UpdatePostProcessData(false);
        // The exit comes after output and visualization, so the final state, or the state at which
        // a stop was requested, is still offered to both.
        if (k == n || postProcessData.stopSimulation.load(std::memory_order_acquire)) { break; }

        // All evaluations of the step come before the first change of a coordinate, because
        // explicit Euler takes every derivative at the step start. Moving one of them below the
        // updates would mix two states in one step.
        massMatrix.SetAllZero();
        cSystem.ComputeMassMatrix(temp, massMatrix);
        cSystem.ComputeSystemODE2RHS(temp, f);
        if (nODE1 > 0) { cSystem.ComputeSystemODE1RHS(temp, g); } // of the step start, as f
        if (verbose >= 3) { globalOutputStream << "  systemRHS=" << f << "\n"; }
        if (verbose >= 4) {
            globalOutputStream << "  mass matrix=\n";
            massMatrix.Print(globalOutputStream);
            globalOutputStream << "\n";
        }
        massMatrix.FinalizeMatrix();
        massMatrix.Factorize(); // a failed factorization makes Solve throw

        // Positions must be advanced before the velocities are overwritten; in the opposite order
        // the new velocity would enter and the scheme would be a different one. With q = 0, v = 1,
        // a = -2 and h = 0.1 the step gives q = 0.1 and then v = 0.8.
        w.CopyFrom(current.ODE2Coords_t);
        w *= h;
        current.ODE2Coords += w; // the position update uses the velocities of the step start
        // Solves M a = f. The accelerations are stored before w is scaled by h, since the same
        // vector then serves as the velocity increment.
        massMatrix.Solve(f, w);
        current.ODE2Coords_tt.CopyFrom(w);
        w *= h;
        current.ODE2Coords_t += w;
        if (nODE1 > 0) {
            current.ODE1Coords_t.CopyFrom(g);
            g *= h;
            current.ODE1Coords += g;
        }
        if (verbose >= 3) {
            globalOutputStream << "  solutionU=\n" << current.ODE2Coords << "\n" << "  solutionV=\n" << current.ODE2Coords_t << "\n"
                               << "  solutionA=\n" << current.ODE2Coords_tt << "\n";
        }
        // Checked after every step, so a diverging run ends at once and not after filling the file
        // with NaN. The state belongs to the step end while current.time is still the step start,
        // hence the added h in the report.
        if (!StateIsFinite(current)) {
            ReportNotFinite("SolverRK1", current.time + h);
            finite = false;
            break;
        }
    }

    LegacyEndMessage(cSystem, simulationSettings, GetTimeInSeconds() - loopStart);
    ReportStopByError(cSystem, "SolverRK1");
    // Takes in the reports of the end phase too, such as a stop by error, so that KeepsError below
    // sees them.
    reports.Stash();
    // the footer says the run ended: it is written only after every line before it has reached the file
    if (simulationSettings.solutionSettings.writeFileFooter && writeFile && file.FlushChecked(current.time)) {
        file << "#simulation finished=" << GetDateTimeString() << "\n";
    }
    file.CloseChecked(current.time);
    // Set after the file has been closed, so another thread that sees the flag finds the output of
    // the run complete.
    postProcessData.simulationFinished.store(true, std::memory_order_release);
    postProcessData.SetVisualizationMessage(rk1Texts.finished);
    // A run that reached its end still counts as failed if anything was reported on the way, for
    // example a solution file that could not be opened.
    return finite && !reports.KeepsError();
}

// ================================================================ generalized-alpha

namespace {

// Subtracting the time at the start and adding it at the stop accumulates durations without a
// second variable: a start at 100.0 and a stop at 100.3 add 0.3. Between the two calls the value
// is meaningless, so each start needs its stop before the timer is printed.
void StartClock(Real& value) { value -= GetTimeInSeconds(); }
void StopClock(Real& value) { value += GetTimeInSeconds(); }

//! the parameters of the method, fixed for the run
struct AlphaStepMethod
{
    Real h = 0., beta = 0., gamma = 0., alphaM = 0., alphaF = 0.;
    // Equals (1 - alphaF) / (1 - alphaM), or 1 for Newmark. It enters every jacobian term that
    // reaches positions or velocities through the accelerations, and must match the formula in
    // Correct.
    Real factJacA = 1.; //!< the derivative of the algorithmic acceleration by the acceleration
    bool useNewmark = false;
    // Passed to the algebraic equations and used to choose their factor in the jacobian. Both
    // places must use the same value, or the jacobian would belong to other equations than the
    // residual.
    bool index2 = false;
    Index verbose = 0;
};

//! the working data of one step of the older generalized-alpha integrator and its Newton solve: the
//! unknowns are the accelerations and the multipliers; positions and velocities follow from the
//! Newmark formulas; the iteration itself is the solvers' shared one
template <typename TMatrix>
class AlphaStep final : public tobrel::NewtonEquations
{
public:
    // Sizes everything from the current state, so the caller must have copied the initial
    // coordinates and multipliers into it first. The block vectors r2, rAE, dx2 and dxAE refer to
    // parts of r and dx, which are declared earlier and therefore exist when the links are made; r
    // and dx keep their size from then on.
    AlphaStep(CSystem& cSystem_, PyErrorKeeper& reports_, const NewtonSettings& newton_, LegacySolverTimer& timer_, CSystemState& current_,
              TMatrix& J_, const AlphaStepMethod& method_)
        : nODE2(current_.ODE2Coords.NumberOfItems()), nAE(current_.AECoords.NumberOfItems()), J(J_), r(nODE2 + nAE), dx(nODE2 + nAE),
          f(nODE2), f0(nODE2), f1(nODE2), aAlg(nODE2), r2(r, 0, nODE2), rAE(r, nODE2, nAE), dx2(dx, 0, nODE2), dxAE(dx, nODE2, nAE),
          cSystem(cSystem_), reports(reports_), newton(newton_), timer(timer_), current(current_), method(method_),
          referenceSize(cSystem_.GetSystemData().GetCData().referenceState.ODE2Coords.GetL2Norm())
    {
        M.SetNumberOfRowsAndColumns(nODE2, nODE2);
        r.SetAll(0.);
        dx.SetAll(0.);
    }

    const Index nODE2, nAE;
    TMatrix M, Z;
    TMatrix& J;
    // r and dx stack the ODE2 part first and the algebraic part behind it, matching the block
    // layout of J. f0 and f1 are work vectors for the numerical differentiation.
    ResizableVector r, dx, f, f0, f1;
    ResizableVector aAlg;          //!< the algorithmic accelerations
    // Kept apart from the saved state of the step, because the algorithmic acceleration is no
    // member of CSystemState and must be restored separately when a step is repeated or given up.
    ResizableVector aAlgStepStart; //!< aAlg at the start of the step
    TemporaryComputationData temp;

    //! the values a Newton solve starts from: the current positions, velocities and accelerations and
    //! aAlg; the unknowns start from zero accelerations and multipliers
    void SaveStartValues()
    {
        // These copies are the fixed base of the formulas in Correct, so this has to be called
        // before each Newton solve, after the state has been set back for a repeated discontinuous
        // iteration.
        qStart.CopyFrom(current.ODE2Coords);
        vStart.CopyFrom(current.ODE2Coords_t);
        aStart.CopyFrom(current.ODE2Coords_tt);
        aAlgStart.CopyFrom(aAlg);
        // Zeroing the unknowns comes last: the accelerations of the step start are still needed by
        // the integration formula and survive only in aStart.
        current.ODE2Coords_tt.SetAll(0.);
        current.AECoords.SetAll(0.);
    }

    //! r = [M a - f; g] at the current state, the reaction forces of the multipliers optional
    void ComputeResidual(bool reactionForces)
    {
        StartClock(timer.massMatrix);
        // M is filled again at every residual because it may depend on the configuration.
        // NewJacobian adds the matrix left by the latest call, so a residual must have been
        // computed before a jacobian is requested.
        M.SetAllZero();
        cSystem.ComputeMassMatrix(temp, M);
        StopClock(timer.massMatrix);
        StartClock(timer.ODE2RHS);
        cSystem.ComputeSystemODE2RHS(temp, f);
        StopClock(timer.ODE2RHS);
        StartClock(timer.AERHS);
        if (nAE > 0) { cSystem.ComputeAlgebraicEquations(temp, rAE, method.index2); }
        StopClock(timer.AERHS);
        if (nODE2 > 0) {
            // The product overwrites the ODE2 part of r, which is why it precedes both the
            // subtraction of the forces and the reaction forces added to the same block.
            M.MultMatrixVector(current.ODE2Coords_tt, r2);
            r2 -= f;
        }
        // Start and Restart leave the reaction forces out, which changes nothing there since the
        // multipliers are zero at that point. After a correction they are needed for the force
        // balance.
        if (reactionForces && nAE > 0) {
            StartClock(timer.reactionForces);
            cSystem.ComputeODE2ProjectedReactionForces(temp, current.AECoords, r2);
            StopClock(timer.reactionForces);
        }
    }

    tobrel::NewtonStart Start() override
    {
        ComputeResidual(false);
        if (method.verbose >= 4) {
            globalOutputStream << "  mass matrix=\n";
            M.Print(globalOutputStream);
            globalOutputStream << "\n";
        }
        tobrel::NewtonStart start;
        start.residual = r.GetL2Norm();
        if (method.verbose >= 2) { globalOutputStream << "Newton: initial residual = " << start.residual << "\n"; }
        // A tiny start residual would make a poor reference for relative errors, and zero would
        // make the ratio undefined. It is raised above the absolute tolerance: with a tolerance of
        // 1e-10 and a residual of 0 the reference becomes 1e-8.
        if (start.residual <= newton.absoluteTolerance) { start.residual = 100. * newton.absoluteTolerance; }
        start.algebraicResidual = rAE.GetL2Norm();
        return start;
    }

    void Restart() override
    {
        // Goes back to the values saved before the solve, not to the last iterate, so a restarted
        // Newton carries nothing over from the failed attempt. The residual is evaluated last
        // because it must belong to the restored state.
        current.ODE2Coords.CopyFrom(qStart);
        current.ODE2Coords_t.CopyFrom(vStart);
        current.ODE2Coords_tt.SetAll(0.);
        aAlg.CopyFrom(aAlgStart);
        current.AECoords.SetAll(0.);
        ComputeResidual(false);
    }

    bool SystemRequestsJacobian() override { return cSystem.GetSolverSignalJacobianUpdate(); }

    bool NewJacobian() override
    {
        const Real h = method.h, factJacA = method.factJacA;
        StartClock(timer.totalJacobian);
        J.SetAllZero();
        StartClock(timer.jacobianODE2);
        Z.SetNumberOfRowsAndColumns(nODE2, nODE2);
        Z.SetAllZero();
        cSystem.NumericalJacobianODE2RHS(temp, newton.numericalDifferentiation, f0, f1, Z, 1.);
        // The residual contains -f, and a change of the acceleration moves the positions by h^2
        // beta factJacA, so the stiffness enters with the negative product. With h = 0.01, beta =
        // 0.25 and factJacA = 1 the factor is -2.5e-5, which is why the mass matrix dominates J
        // for small steps.
        Z.MultiplyWithFactor(-(h * h * method.beta * factJacA));
        J.AddSubmatrix(Z, 0, 0);
        StopClock(timer.jacobianODE2);
        StartClock(timer.jacobianODE2_t);
        Z.SetAllZero();
        cSystem.NumericalJacobianODE2RHS_t(temp, newton.numericalDifferentiation, f0, f1, Z, 1.);
        // The same chain rule for the velocities, whose change per unit of acceleration is h gamma
        // factJacA. Z is reused from the stiffness part and therefore has to be cleared in
        // between.
        Z.MultiplyWithFactor(-(h * method.gamma * factJacA));
        J.AddSubmatrix(Z, 0, 0);
        StopClock(timer.jacobianODE2_t);
        StartClock(timer.jacobianAE);
        // with the stiffness of the reaction forces, d(C_q^T lambda)/dq, through q(a)
        const Real positionFactor = h * h * method.beta * factJacA;
        // The constraint rows follow the same choice as the residual: with index2 the derivative
        // by the accelerations goes through the velocities and takes h gamma factJacA, otherwise
        // it goes through the positions and takes h^2 beta factJacA.
        cSystem.JacobianAE(temp, newton, J, method.index2 ? h * method.gamma * factJacA : positionFactor, h * method.gamma * factJacA, false,
                           1., 1., positionFactor);
        // The derivative of M a by the accelerations. A dependence of M on the positions is not
        // included, which affects how fast Newton converges but not the solution, since that is
        // fixed by the residual.
        J.AddSubmatrix(M, 0, 0);
        StopClock(timer.jacobianAE);
        // The request is fulfilled now; left standing, it would ask for another jacobian at the
        // next poll.
        cSystem.SetSolverSignalJacobianUpdate(false);
        if (method.verbose >= 3) {
            globalOutputStream << "    update Jacobian: Jac    = ";
            J.Print(globalOutputStream);
            globalOutputStream << "\n";
        } else if (method.verbose >= 2) {
            globalOutputStream << "    update Jacobian\n";
        }
        StartClock(timer.factorization);
        J.FinalizeMatrix();
        // Factorize signals success with -1; other return values mean that the matrix could not be
        // factorized.
        const bool factorized = J.Factorize() == -1;
        if (!factorized) {
            SysError("SolverGeneralizedAlpha::SolveSystem: System Jacobian not invertible!");
            // The error is put aside at once, so the code that runs until the step is given up
            // meets no pending error. The return value tells the iteration about the failure.
            reports.Stash();
        }
        StopClock(timer.factorization);
        StopClock(timer.totalJacobian);
        return factorized;
    }

    void Correct() override
    {
        StartClock(timer.integrationFormula);
        // J may stem from an earlier iterate or step, as in a modified Newton: the factorization
        // is reused and only the right-hand side is new.
        J.Solve(r, dx);
        current.ODE2Coords_tt -= dx2;
        if (nAE > 0) { current.AECoords -= dxAE; }
        if (method.verbose >= 4) { globalOutputStream << "newtonIncrement = " << dx << "\n"; }
        const Real h = method.h, beta = method.beta, gamma = method.gamma, alphaM = method.alphaM, alphaF = method.alphaF;
        const Real* a = current.ODE2Coords_tt.GetDataPointer();
        Real* q = current.ODE2Coords.GetDataPointer();
        Real* v = current.ODE2Coords_t.GetDataPointer();
        Real* pAlg = aAlg.GetDataPointer();
        for (Index j = 0; j < nODE2; j++) {
            pAlg[j] = a[j];
            if (!method.useNewmark) {
                // Solves (1 - alphaM) aAlg + alphaM aAlgStart = (1 - alphaF) a + alphaF aStart for
                // aAlg. With spectralRadius 1 both alphas are 0.5, so aAlg = a + aStart -
                // aAlgStart; for aStart = aAlgStart it is simply a.
                pAlg[j] = method.factJacA * pAlg[j] + alphaF / (1. - alphaM) * aStart[j] + alphaM / (alphaM - 1.) * aAlgStart[j];
            }
            // the terms of the step start use its algorithmic acceleration, as those of the step end
            // (with the physical one the method is only first-order accurate for spectralRadius < 1)
            q[j] = qStart[j] + h * vStart[j] + (1. - 2. * beta) * (0.5 * h * h) * aAlgStart[j] + h * h * beta * pAlg[j];
            // Positions and velocities are rebuilt from the step start in every correction and not
            // incremented, so they satisfy the integration formulas exactly for the present
            // accelerations, however many iterations were needed.
            v[j] = vStart[j] + (1. - gamma) * h * aAlgStart[j] + gamma * h * pAlg[j];
        }
        StopClock(timer.integrationFormula);
    }

    Real Residual() override
    {
        ComputeResidual(true);
        return r.GetL2Norm();
    }

    void FillNorms(unsigned parts, tobrel::NewtonNorms& norms) override
    {
        // The bit mask lets the iteration ask just for the norms it tests, which saves work on
        // large systems; fields that were not requested stay as they are.
        if (parts & tobrel::algebraicNorm) { norms.algebraicResidual = nAE == 0 ? 0. : rAE.GetL2Norm(); }
        if (parts & tobrel::correctionNorms) {
            // the unknowns are accelerations: the correction of the positions is h^2 beta times theirs
            norms.correction = method.h * method.h * method.beta * method.factJacA * dx2.GetL2Norm();
            // The size of the reference coordinates is added so that the comparison keeps a
            // sensible scale while the displacements are still near zero, as at the start of a run
            // from rest.
            norms.coordinateSize = std::sqrt(current.ODE2Coords.GetL2NormSquared()) + referenceSize;
        }
        if (parts & tobrel::divergenceNorms) {
            // The divergence norms are handed over squared; the trace takes the roots before it
            // prints them.
            norms.squaredPositions = current.ODE2Coords.GetL2NormSquared();
            norms.squaredVelocities = current.ODE2Coords_t.GetL2NormSquared();
            norms.squaredMultipliers = current.AECoords.GetL2NormSquared();
        }
    }

private:
    LinkedDataVector r2, rAE, dx2, dxAE;
    ResizableVector qStart, vStart, aStart, aAlgStart;
    CSystem& cSystem;
    PyErrorKeeper& reports;
    const NewtonSettings& newton;
    LegacySolverTimer& timer;
    CSystemState& current;
    const AlphaStepMethod method;
    // Constant during the run, so the norm is computed once in the constructor.
    const Real referenceSize;
};

//! the console texts of the older generalized-alpha integrator's Newton
template <typename TMatrix>
class LegacyNewtonTraceOf final : public tobrel::NewtonTrace
{
public:
    // Holds references to the working data of the step, so each print shows the iterate of that
    // moment. The objects behind them have to outlive the trace.
    LegacyNewtonTraceOf(Index verbose_, const CSystemState& current_, const ResizableVector& r_, TMatrix& J_, Real maximumSolutionNorm_)
        : verbose(verbose_), current(current_), r(r_), J(J_), maximumSolutionNorm(maximumSolutionNorm_)
    {
    }
    //! the time step whose Newton runs, for the failure line
    Index step = 0;

    void IterationStarts(Index iteration) override
    {
        if (verbose >= 2) { globalOutputStream << "  Newton: STEP " << iteration << ":\n"; }
    }
    void BeforeCorrection() override
    {
        if (verbose >= 4) {
            globalOutputStream << "    JacInv = ";
            J.Print(globalOutputStream);
            globalOutputStream << "\n" << "systemResidual = " << r << "\n";
        }
    }
    void ResidualComputed(Index iteration, Real residual, Real /*startResidual*/, Real /*lastResidual*/) override
    {
        if (verbose == 2) { globalOutputStream << "    STEP " << iteration << ": residual = " << residual << "\n"; }
        if (verbose >= 3) {
            globalOutputStream << "    solU         = " << current.ODE2Coords << "\n" << "    solV         = " << current.ODE2Coords_t << "\n"
                               << "    solA         = " << current.ODE2Coords_tt << "\n" << "    solLambda    = " << current.AECoords << "\n"
                               << "    new residual = " << r << "\n";
        }
    }
    void Converged(tobrel::NewtonVerdict verdict, const tobrel::NewtonIterate& iterate) override
    {
        if (verbose < 2) { return; }
        if (verdict == tobrel::NewtonVerdict::absoluteResidual) {
            globalOutputStream << "  convergence reached with absolute error = " << iterate.residual << "\n";
        } else if (verdict == tobrel::NewtonVerdict::smallCorrection) {
            globalOutputStream << "  convergence reached with a correction of " << iterate.correction << " against the coordinates' size "
                               << iterate.coordinateSize << "\n";
        }
    }
    void DivergedWithFullNewton(const tobrel::NewtonNorms& norms) override
    {
        if (verbose >= 1) { globalOutputStream << "  solution diverged with full Newton\n"; }
        if (verbose >= 4) {
            // The limit is meant for squared norms, so its root is printed to be comparable with
            // the roots below: a setting of 1e20 appears as 1e10.
            globalOutputStream << "  Reasons for Newton divergence(maximum value=" << std::sqrt(maximumSolutionNorm) << "): \n"
                               << "    normU = " << std::sqrt(norms.squaredPositions) << "\n" << "    normV = " << std::sqrt(norms.squaredVelocities)
                               << "\n" << "    normLambda = " << std::sqrt(norms.squaredMultipliers) << "\n";
        }
    }
    void DivergedWithModifiedNewton() override
    {
        if (verbose >= 2) { globalOutputStream << "  full Newton requested because of diverged solution\n"; }
    }
    void Contractivity(Real contractivity, Real lastResidual) override
    {
        if (verbose >= 2) { globalOutputStream << "  contractivity = " << contractivity << "\n" << "  last residual = " << lastResidual << "\n"; }
    }
    void FullNewtonAfterRestart() override
    {
        if (verbose >= 2) { globalOutputStream << "  switch to full Newton due to repeated bad contractivity\n"; }
    }
    void Restarted(bool diverged) override
    {
        // A restart after divergence has already been announced by one of the two divergence
        // messages, so only the one due to bad contractivity is printed here.
        if (verbose >= 2 && !diverged) { globalOutputStream << "  Newton restarted and jacobian updated due to bad contractivity\n"; }
    }
    void Finished(bool converged, Index iterations, Real residual, Real startResidual) override
    {
        if (converged) {
            if (verbose >= 2) {
                globalOutputStream << "  Newton: converged after " << iterations << " steps; relative error = " << residual / startResidual << "\n";
            }
        } else if (verbose >= 1) {
            globalOutputStream << "  Newton (time step: " << step << "): convergence failed after " << iterations << " steps; relative error = "
                               << residual / startResidual << "\n";
        }
    }

private:
    const Index verbose;
    const CSystemState& current;
    const ResizableVector& r;
    TMatrix& J;
    const Real maximumSolutionNorm;
};

} // namespace

// Runs the implicit integration with a fixed step. After the refusals it derives the method
// parameters, opens the file and computes initial accelerations; then each step saves its start
// state, solves with Newton, and lets the items update their discontinuous states, repeating the
// solve until these settle. A failed Newton ends the run at the start of that step, since there is
// no smaller step to fall back to.
template <typename TMatrix>
bool SolverGeneralizedAlpha<TMatrix>::SolveSystem(CSystem& cSystem, const SimulationSettings& simulationSettings, TMatrix& J)
{
    PyErrorKeeper reports; // as in explicit Euler: reports after which the run goes on
    if (!LegacySystemIsConsistent(cSystem, alphaTexts)) { return false; }
    CSystemData& systemData = cSystem.GetSystemData();
    const Index nODE2 = systemData.GetNumberOfCoordinatesODE2();
    const Index nODE1 = systemData.GetNumberOfCoordinatesODE1();
    const Index nAE = systemData.GetNumberOfCoordinatesAE();
    // nODE1 is part of the sum only for the size test; once the check below has passed it is zero,
    // so J has the nODE2 + nAE rows that the step's residual has.
    const Index nSys = nODE2 + nODE1 + nAE;
    // refused before the run changes state, time, flags or files: the rows of first-order coordinates
    // stay empty in the jacobian, which could never be factorized; an empty system has nothing to solve
    if (nODE1 > 0) {
        SysError("SolverGeneralizedAlpha: this integrator cannot solve first order differential equations (ODE1); use the integrator 'GeneralizedAlpha'");
        return false;
    }
    if (nSys == 0) {
        SysError("GeneralizedAlpha: System size = 0");
        return false;
    }
    LegacyStart(cSystem, simulationSettings, alphaTexts);
    const TimeIntegrationSettings& ti = simulationSettings.timeIntegration;
    const GeneralizedAlphaSettings& ga = ti.generalizedAlpha;
    const NewtonSettings& newton = ti.newton;
    const Index verbose = ti.verboseMode;

    Real beta, gamma, alphaM, alphaF, factJacA;
    if (ga.useNewmark) {
        beta = ga.newmarkBeta;
        gamma = ga.newmarkGamma;
        // Both alphas zero turn the general formulas into plain Newmark; Correct then takes the
        // acceleration itself as the algorithmic one.
        alphaM = alphaF = 0.;
        factJacA = 1.;
        if (verbose >= 2) { globalOutputStream << "  NEWMARK: beta=" << beta << ", gamma=" << gamma << "\n"; }
    } else {
        const Real rho = ga.spectralRadius;
        // One parameter sets the numerical damping, and the others follow from it. For 1 the
        // result is alphaM = alphaF = 0.5, gamma = 0.5, beta = 0.25 and no damping. For 0.9 it is
        // about alphaM = 0.421, alphaF = 0.474, gamma = 0.553, beta = 0.277 and factJacA = 0.909.
        alphaM = (2. * rho - 1.) / (rho + 1.);
        alphaF = rho / (rho + 1.);
        gamma = 0.5 + alphaF - alphaM;
        beta = 0.25 * (gamma + 0.5) * (gamma + 0.5);
        factJacA = (1. - alphaF) / (1. - alphaM);
        if (verbose >= 2) {
            globalOutputStream << "  Generalized-alpha: " << "spectralRadius=" << rho << ", alphaM=" << alphaM << ", alphaF=" << alphaF
                               << ", beta=" << beta << ", gamma=" << gamma << ", factJacA=" << factJacA << "\n";
        }
    }
    LegacyResetFlags(cSystem, simulationSettings);

    SolverOutputFile file;
    const bool writeFile = LegacyOpenSolutionFile(cSystem, simulationSettings, file, alphaTexts.fileName);
    // an interrupt during the run ends the process at a step boundary, with the file complete
    tobrel::interrupt::InterruptibleRunScope interruptScope(
        [&]() { LegacyCompleteFileAfterInterrupt(file, writeFile, simulationSettings.solutionSettings, cSystem); });
    reports.Stash();

    J.SetNumberOfRowsAndColumns(nSys, nSys);
    CData& cData = systemData.GetCData();
    CSystemState& current = cData.currentState;
    // Has to precede the construction of AlphaStep, which reads the numbers of coordinates and
    // multipliers from this state.
    current.ODE2Coords.CopyFrom(cData.initialState.ODE2Coords);
    current.ODE2Coords_t.CopyFrom(cData.initialState.ODE2Coords_t);
    current.ODE1Coords.CopyFrom(cData.initialState.ODE1Coords);
    current.AECoords.CopyFrom(cData.initialState.AECoords);
    current.ODE2Coords_tt.SetNumberOfItems(nODE2);
    Real nextWrite = ti.startTime;
    const Index n = ti.numberOfSteps;
    const Real h = (ti.endTime - ti.startTime) / n;

    const Real runStart = GetTimeInSeconds();
    Real printMark = runStart;
    LegacySolverTimer timer;
    timer.Reset();
    timer.total -= GetTimeInSeconds();
    auto start = [](Real& value) { StartClock(value); };
    auto stop = [](Real& value) { StopClock(value); };

    // the working data of a step and its Newton solve
    AlphaStepMethod method;
    method.h = h;
    method.beta = beta;
    method.gamma = gamma;
    method.alphaM = alphaM;
    method.alphaF = alphaF;
    method.factJacA = factJacA;
    method.useNewmark = ga.useNewmark;
    method.index2 = ga.useIndex2Constraints;
    method.verbose = verbose;
    AlphaStep<TMatrix> step(cSystem, reports, newton, timer, current, J, method);
    // Short names for members of the step, not copies: the initial accelerations below use the
    // same matrix and vectors as the later Newton solves.
    TMatrix& M = step.M;
    ResizableVector& f = step.f;
    ResizableVector& aAlg = step.aAlg;
    ResizableVector& aAlgStepStart = step.aAlgStepStart;
    TemporaryComputationData& temp = step.temp;

    // initial accelerations, with the contact states of the initial configuration
    cSystem.InitializeDiscontinuousStates(temp);
    ResizableVector aInit(nODE2);
    M.SetAllZero();
    cSystem.ComputeMassMatrix(temp, M);
    cSystem.ComputeSystemODE2RHS(temp, f);
    M.FinalizeMatrix();
    // A singular mass matrix, for instance from a coordinate without inertia, is no reason to
    // stop: the implicit step factorizes J, where stiffness, damping and constraints contribute.
    // Only the start values are lost, so zero is used after a warning.
    if (M.Factorize() == -1) {
        M.Solve(f, aInit);
    } else {
        PyWarning("SolverGeneralizedAlpha::SolveSystem: Mass Matrix not invertible!\nWARNING: using zero initial accelerations\n");
        if (verbose >= 3) {
            globalOutputStream << "mass matrix =\n";
            M.Print(globalOutputStream);
            globalOutputStream << "\n";
        }
        aInit.SetAll(0.);
    }
    current.ODE2Coords_tt.CopyFrom(aInit);
    // The accelerations from M a = f ignore the reaction forces and would in general violate the
    // constraints, so a constrained system starts from zero instead.
    if (nAE > 0) { current.ODE2Coords_tt.SetAll(0.); }
    current.AECoords.SetAll(0.);
    // There is no earlier step to take an algorithmic acceleration from, so it starts equal to the
    // physical one.
    aAlg.CopyFrom(current.ODE2Coords_tt);
    if (verbose >= 3) { globalOutputStream << "initial accelerations = " << aInit << "\n"; }
    if (verbose >= 2) { globalOutputStream << "start time integration loop\n"; }

    bool failure = false, converged = true, diverged = false, jacobianUpdate = true;
    bool notFinite = false;
    Index steps = 0, iterations = 0, jacobians = 0, fullNewtonSwitches = 0;
    PostProcessData& postProcessData = cSystem.GetPostProcessData();
    const Real tolerance = ti.discontinuous.iterationTolerance;


    LegacyNewtonTraceOf<TMatrix> trace(verbose, current, step.r, J, newton.maximumSolutionNorm);
    // its step loop renews no jacobian per step
    const tobrel::NewtonLoopSettings loop = tobrel::NewtonLoopSettingsFrom(newton, false);
    Real W = 0., X = 0., contractivity = 0.;

    Index k = 0;
    while (k <= n && !postProcessData.stopSimulation.load(std::memory_order_acquire)) {
        tobrel::interrupt::CheckAtStepBoundary();
        // The time is set twice per pass: here to the state already reached, so that its row
        // carries the right time, and further down to the step end, where the implicit method
        // evaluates forces and constraints.
        current.time = k * h + ti.startTime;
        start(timer.writeSolution);
        if (writeFile) { LegacyWriteCoordinatesToFile(nextWrite, simulationSettings.solutionSettings, file, cSystem); }
        stop(timer.writeSolution);
        start(timer.visualization);
        cSystem.UpdatePostProcessData(false);
        stop(timer.visualization);
        if (k == n) { break; }
        current.time = (k + 1) * h + ti.startTime;

        if (!ti.preStepPyExecute.empty()) {
            start(timer.python);
            // Python code must not be entered with an error pending, so such an error is raised
            // before the user's statements run.
            tobrel::RaisePendingErrorBeforeCall();
            py::object mainNamespace = py::module_::import("__main__").attr("__dict__");
            // The main module serves as both global and local namespace, so the statements see the
            // variables of the user's script, and what they assign remains there for the next
            // step.
            py::exec(ti.preStepPyExecute, mainNamespace, mainNamespace);
            stop(timer.python);
        }

        start(timer.overhead);
        if (verbose >= 3) { globalOutputStream << "+++++++++++++++++++++++++++++++++++++++++\n"; }
        LegacyStepLine(verbose, k, n, current.time, runStart, printMark, false);
        stop(timer.overhead);
        if (simulationSettings.pauseAfterEachStep) { postProcessData.WaitForUserToContinue(); }

        // Taken after the user's statements, so that changes they make to the state survive a
        // repetition of the step. The copy already carries the time of the step end, which is why
        // the failure path below sets the time itself.
        cData.startOfStepState = current;
        aAlgStepStart.CopyFrom(aAlg);

        if (ti.discontinuous.maxIterations >= 1) {
            // A start value just above the tolerance, so that with a positive tolerance the first
            // pass is always made.
            Real error = 1.1 * tolerance;
            Index d = 0;
            while (error > tolerance) {
                if (verbose >= 2) { globalOutputStream << "  START discontinuous iteration " << d << ":\n"; }
                failure = false;
                converged = false;
                start(timer.overhead);
                step.SaveStartValues();
                stop(timer.overhead);

                // ---- Newton, on the shared iteration
                trace.step = k;
                const tobrel::NewtonOutcome outcome = tobrel::RunNewton(step, loop, trace, {W, X, contractivity, diverged, jacobianUpdate});
                converged = outcome.converged;
                failure = failure || outcome.stopped;
                iterations += outcome.iterations;
                jacobians += outcome.jacobians;
                fullNewtonSwitches += outcome.switchesToFullNewton;
                const Real S = outcome.startResidual;
                const Index i = outcome.iterations;
                if (!converged && !failure) {
                    // this integrator has no step reduction: a step whose Newton iteration failed ends the run,
                    // at the state where the step started
                    PyWarning("SolverGeneralizedAlpha: Newton did not converge in time step " + std::to_string(k) + " at t = " + ToString(current.time)
                              + " (relative error " + ToString(W / S) + " after " + std::to_string(i)
                              + " iterations); the run ends as a failure at the start of the step");
                    failure = true;
                }
                if (failure) {
                    // The state of a step that failed is discarded: coordinates, time and
                    // algorithmic accelerations return to the step start together, so the state
                    // left behind is the last accepted one and matches its time.
                    current = cData.startOfStepState;
                    current.time = k * h + ti.startTime;
                    aAlg.CopyFrom(aAlgStepStart);
                    break;
                }
                if (verbose >= 3) {
                    globalOutputStream << "  Time step " << k << ":\n" << "    STEP solU      = " << current.ODE2Coords << "\n"
                                       << "    STEP solV      = " << current.ODE2Coords_t << "\n" << "    STEP solA      = "
                                       << current.ODE2Coords_tt << "\n" << "    STEP solLambda = " << current.AECoords << "\n";
                }

                // ---- post-Newton step of the items
                Real recommendedStepSize = -1.;
                // The items compare the contact or friction states they assumed during Newton with
                // those that follow from the new solution. The returned error tells how far the
                // two are apart and decides whether the step is solved again.
                error = cSystem.PostNewtonStep(temp, recommendedStepSize);
                d++;
                if (error > tolerance) {
                    if (verbose >= 2) {
                        globalOutputStream << "  discontinuous iteration error = " << error << " (disc.it.=" << d
                                           << ", error goal = " << tolerance << ")" << "\n";
                    }
                    // Only a further pass needs the old state back. With maxIterations 5 the
                    // coordinates are reset after passes 1 to 4; after the fifth the solution is
                    // kept although its error is above the tolerance, and the run goes on with it.
                    // Data coordinates are left out, so the discontinuous states just updated
                    // carry over into the next pass.
                    if (d < ti.discontinuous.maxIterations) {
                        current.ODE2Coords.CopyFrom(cData.startOfStepState.ODE2Coords);
                        current.ODE2Coords_t.CopyFrom(cData.startOfStepState.ODE2Coords_t);
                        current.ODE2Coords_tt.CopyFrom(cData.startOfStepState.ODE2Coords_tt);
                        current.AECoords.CopyFrom(cData.startOfStepState.AECoords);
                        aAlg.CopyFrom(aAlgStepStart);
                    }
                }
                if (d >= ti.discontinuous.maxIterations) { break; }
            }
        }
        // Counted before the exit below, so the step that failed is part of the reported number of
        // steps.
        k++;
        steps++;
        if (!failure && !StateIsFinite(current)) {
            ReportNotFinite("SolverGeneralizedAlpha", current.time);
            notFinite = true;
        }
        if (failure || notFinite) { break; }
    }

    // Closes the clock opened before the loop; until here the total is a large negative number.
    timer.total += GetTimeInSeconds();
    LegacyEndMessage(cSystem, simulationSettings, GetTimeInSeconds() - runStart);
    ReportStopByError(cSystem, "SolverGeneralizedAlpha");
    reports.Stash();
    if (simulationSettings.displayStatistics) {
        globalOutputStream << "====================\nCPU-time statistics:\n";
        if (timer.total == 0.) { globalOutputStream << "  total CPU time is zero; no statistics available!\n\n"; }
        else { timer.Print(); }
    }
    // The flush is the last condition, so it is attempted only when a footer is wanted and a file
    // exists, and an output error suppresses the line that would call the run finished.
    if (simulationSettings.solutionSettings.writeFileFooter && writeFile && file.FlushChecked(current.time)) {
        file << "#simulation finished=" << GetDateTimeString() << "\n";
        file << "#Solver Info:" << " errorOccurred=" << (failure ? 1 : 0) << ",converged=" << (converged ? 1 : 0)
             << ",solutionDiverged=" << (diverged ? 1 : 0) << ",total time steps=" << steps << ",total Newton iterations=" << iterations
             << ",total Newton jacobians=" << jacobians << "\n";
    }
    file.CloseChecked(current.time);
    // As in explicit Euler, set once the file is closed, so whoever waits for this flag can read
    // the complete file.
    postProcessData.simulationFinished.store(true, std::memory_order_release);
    if (verbose >= 2 || simulationSettings.displayStatistics) {
        globalOutputStream << "total number of time steps:        " << steps << "\n" << "total number of Newton iterations: " << iterations
                           << "\n" << "total number of Newton Jacobians:  " << jacobians << "\n";
        if (fullNewtonSwitches) { globalOutputStream << "full Newton steps:      " << fullNewtonSwitches << "\n"; }
    }
    postProcessData.SetVisualizationMessage((failure || diverged || !converged) ? "Generalized-Alpha solver finished with errors"
                                                                                : "Generalized-Alpha solver finished successfully");
    // a run that ended with a failure or after a report is not reported as success
    return !failure && !notFinite && !reports.KeepsError();
}

// The member functions are defined in this source file and not in the header, so the linker finds
// only the variants listed here. A further matrix type needs its own pair of lines.
template class SolverRK1<GeneralMatrixTOBdense>;
template class SolverRK1<GeneralMatrixEigenSparse>;
template class SolverGeneralizedAlpha<GeneralMatrixTOBdense>;
template class SolverGeneralizedAlpha<GeneralMatrixEigenSparse>;
