// Common base of the solvers that run on a computational system: the driver
// SolveSystem runs InitializeSolver, SolveSteps and FinalizeSolver; each stage
// is a chain of virtual operations that the concrete solvers (static solver,
// implicit and explicit time integrators) override where their method differs.
// The base owns all solver state in six records, two private copies of the
// settings records in use, and the output streams. Only the Python thread
// enters a solver; the settings are read, never written.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "settings/SimulationSettings.h"
#include "solvers/NewtonIteration.h"
#include "solvers/RunSettingsChecks.h"
#include "solvers/SolverData.h"

#include <string>

class CSystem;

class CSolverBase
{
public:
    CSolverTimer timer;
    SolverLocalData data;
    SolverIterationData it;
    SolverConvergenceData conv;
    SolverOutputData output;
    SolverFileData file;
    NewtonSettings newton;                 //!< copy of the Newton settings of the running branch
    DiscontinuousSettings discontinuous;   //!< copy of the discontinuous-iteration settings in use

    //! default records; discontinuous = {5, true, 1.0}; then ResetOutput
    CSolverBase();
    CSolverBase(const CSolverBase&) = delete;
    CSolverBase& operator=(const CSolverBase&) = delete;
    //! closes the output files and deletes the sensor streams
    virtual ~CSolverBase();

    // ---- solver identity and step-size control
    virtual bool IsStaticSolver() const;
    //! severity: 1 normal, 2 severe problems; true if the step size was reduced
    virtual bool ReduceStepSize(CSystem& computationalSystem, const SimulationSettings& simulationSettings,
                                Index severity, Real suggestedStepSize);
    virtual void IncreaseStepSize(CSystem& computationalSystem, const SimulationSettings& simulationSettings,
                                  Real suggestedStepSize);
    //! load factor of the static solver
    virtual Real ComputeLoadFactor(const SimulationSettings& simulationSettings) const;
    virtual std::string GetSolverName() const;

    // ---- initialization
    //! the whole initialization chain; false if a refusal or the pre-checks fail
    virtual bool InitializeSolver(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    virtual void PreInitializeSolverSpecific(CSystem& /*computationalSystem*/, const SimulationSettings& /*simulationSettings*/) {}
    virtual void PostInitializeSolverSpecific(CSystem& /*computationalSystem*/, const SimulationSettings& /*simulationSettings*/) {}
    //! the refusals of a run on this system and settings that need no computation (an inconsistent or
    //! empty system, changed coordinate counts, the linear solver type), made before the run changes
    //! state, time, flags or files; false after the report
    virtual bool RunIsPossible(const CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    //! the refusals that need a computation on the system (the explicit solvers' singular constant mass
    //! matrix), made right after RunIsPossible and as early; false after the report
    virtual bool RunPassesComputedChecks(CSystem& /*computationalSystem*/, const SimulationSettings& /*simulationSettings*/) { return true; }
    //! settings copies, output files, start banner
    virtual void InitializeSolverOutput(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    //! solvability checks (those of RunIsPossible again, for the phases called one by one), sizes, linear solver choice
    virtual bool InitializeSolverPreChecks(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    //! convergence reset, matrices, vectors, counters
    virtual void InitializeSolverData(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    //! times, step sizes, initial state, file headers
    virtual void InitializeSolverInitialConditions(CSystem& computationalSystem, const SimulationSettings& simulationSettings);

    // ---- driver and stages
    //! InitializeSolver, SolveSteps, FinalizeSolver, each inside the stage guard; true on success
    virtual bool SolveSystem(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    //! end report, footer, flags, clean-up, closing of the files
    virtual void FinalizeSolver(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    //! main loop from startTime to endTime; true if the end was reached or the run was stopped on request
    virtual bool SolveSteps(CSystem& computationalSystem, const SimulationSettings& simulationSettings);

    //! a run at its end time asked for more steps: false where there is nothing left to do (the time
    //! integrators: a larger endTime continues them); true where the solver has prepared a new solve
    virtual bool SolveAgainFromEnd(CSystem& /*computationalSystem*/, const SimulationSettings& /*simulationSettings*/) { return false; }

    // ---- one step
    virtual void UpdateCurrentTime(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    virtual void InitializeStep(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    virtual void FinishStep(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    //! Newton solves followed by the post-Newton steps; true if the step is accepted
    virtual bool DiscontinuousIteration(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    //! true if the iteration converged
    virtual bool Newton(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    //! fills data.systemResidual; returns its scalar size
    virtual Real ComputeNewtonResidual(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    //! the sum of the squares of the algebraic part of data.systemResidual, added from 0 in the order of
    //! its items, where a ComputeNewtonResidual has found it in its own pass over the residual. Newton
    //! clears algebraicSquaresKept before each ComputeNewtonResidual, SetSystemResidual when it writes
    //! the residual (a solver function in between)
    Real keptAlgebraicSquares = 0.;
    bool algebraicSquaresKept = false;
    //! initial: predictor; else applies the increment data.newtonSolution
    virtual void ComputeNewtonUpdate(CSystem& computationalSystem, const SimulationSettings& simulationSettings, bool initial);
    //! fills data.systemJacobian
    virtual void ComputeNewtonJacobian(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    //! the numbers of the shared Newton iteration, from the running branch's NewtonSettings
    tobrel::NewtonLoopSettings NewtonLoopSettingsOfRun() const;
    //! records a jacobian whose factorization failed at causingRow in conv; at the step's first
    //! iteration reports it (SysError naming the step and the equation), at a later one only in the trace
    void ReportSingularJacobian(CSystem& computationalSystem, Index causingRow);
    //! start values of the Lagrange multipliers of a Newton solve, called before its first residual;
    //! default: those in the current state (the last converged step, or the initial values)
    virtual void StartNewtonMultipliers(CSystem& /*computationalSystem*/, const SimulationSettings& /*simulationSettings*/) {}
    virtual void UpdateAAlgorithmic(CSystem& /*computationalSystem*/, const SimulationSettings& /*simulationSettings*/) {}
    //! post-Newton user function and the connectors' post-Newton steps; returns the discontinuous-iteration error
    virtual Real PostNewton(CSystem& computationalSystem, const SimulationSettings& simulationSettings);

    // ---- output files
    virtual void WriteSolutionFileHeader(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    virtual void WriteCoordinatesToFile(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    virtual void WriteSensorsFileHeader(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    virtual void WriteSensorsToFile(CSystem& computationalSystem, const SimulationSettings& simulationSettings);

    // ---- helpers
    //! loadStepDuration of the static solver, else timeIntegration.endTime
    virtual Real GetSimulationEndTime(const SimulationSettings& simulationSettings) const;
    //! serves what the render thread queued for the Python thread
    virtual void DoIdleOperations(CSystem& computationalSystem);
    //! true if max(verboseMode, verboseModeFile) >= level
    virtual bool IsVerboseCheck(Index level) const;
    //! text unchanged to the console if verboseMode >= level, to the solver file if verboseModeFile >= level
    virtual void VerboseWrite(Index level, const std::string& text);

    //! output.InitializeData(); closes the files, deletes the sensor streams
    void ResetOutput();

    //! after a report (PyError, SysError) on which the run goes on: takes the pending Python
    //! error out of the interpreter, so that later calls into Python run with a clear
    //! indicator; SolveSystem puts the first such error back when the run ends
    static void KeepReportedError();

protected:
    std::string failureReason; //!< why the run ends as a failure (the first reason found), empty while it goes on
    bool runReachedEnd = false; //!< SolveSteps reached the end time since the last InitializeSolver
    Index timedStepIndex = -1;  //!< the step index whose start time is timedStepStart (-1: none since the last step)
    Real timedStepStart = 0.;   //!< the time at which step timedStepIndex began
    //! the last singular jacobian of Newton (conv.linearSolverFailed) was that of the step's first
    //! iteration, at the state the step starts from: no smaller step can make it regular
    bool singularAtStepStart = false;

    //! the method whose settings InitializeSolver checks (static, implicit or explicit)
    tobrel::RunMethod RunMethodOfSolver() const;
    //! the time at which the running step began: it.currentTime when it is first asked for after
    //! FinishStep or a change of it.currentStepIndex, unchanged by further asks and by repetitions
    //! of the step with another size
    Real StepStartTime();

    //! keeps reason as the failure reason of the run unless one was kept before
    void RecordFailure(const std::string& reason);
    //! PyError of message (a copy into the solver information file) and message as the failure
    //! reason (reason instead, if given); returns false, for the refusals of the initialization
    bool RefuseRun(const std::string& message, const std::string& reason = std::string());
    //! what made the step fail, from the convergence flags: "Newton did not converge", ...
    std::string StepFailureText() const;
    //! the one warning of a failed run: the failure reason and where to look for the course of the run
    //! (nowhere after a refused initialization)
    void WarnRunFailed(const SimulationSettings& simulationSettings, bool refused);
    //! " ODE2 coordinate 3 (node 1, local coordinate 0) is nan" for the first item of the current
    //! state that is not finite, or empty
    std::string FirstNonFiniteCoordinateText(const CSystem& computationalSystem) const;
    //! it.currentTime = StepStartTime() + h (h = it.currentStepSize), the last step shortened to end
    //! at it.endTime: a function of the step, however often it is asked for; with fixedStepSize a
    //! time on the grid it.startTime + it.currentStepIndex h is taken from that product, so that no
    //! rounding accumulates over the steps of a fixed step size
    void AdvanceCurrentTime(bool fixedStepSize);
    //! closes both files and deletes and removes every sensor stream
    void CloseAndReleaseFiles();
    //! at a step boundary after an interrupt: a last comment line in the solution file (with a
    //! footer), the interrupt message in the solver information file, then CloseAndReleaseFiles
    void CompleteFilesAfterInterrupt(const SimulationSettings& simulationSettings);
    //! time update and report of InitializeStep, without the user functions
    void WriteStepHeader(CSystem& computationalSystem, const SimulationSettings& simulationSettings);
    //! the pre-step user function of the system; false if it asked to stop
    bool CallPreStepUserFunction(CSystem& computationalSystem);
    //! the post-Newton user function; returns [error, recommended step size]
    void CallPostNewtonUserFunction(CSystem& computationalSystem, Real& error, Real& recommendedStepSize);
    //! restores the current state's ODE2, ODE1 and AE coordinates (not data, not time) and aAlgorithmic
    void RestoreStepStartCoordinates(CSystem& computationalSystem);
    //! true if every coordinate of the current state is finite; otherwise reports the first
    //! non-finite one (its node too) and the run ends as a failure
    bool CurrentStateIsFinite(CSystem& computationalSystem);
};
