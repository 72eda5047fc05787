/*
 * Lets stored functions stand in for nine operations of the implicit second-order integrator. The
 * overrides share one pattern: if a function is stored, it is called inside an activity scope of
 * the solver object with that object, the system from FunctionSystem() and the settings; otherwise
 * the call goes unchanged to the base class. The setters store solver and system before the
 * function, so a function set through them finds both pointers filled. The residual, update and
 * Jacobian overrides also drop the timer's hand-over around the call.
 */
#include "solvers/CSolverImplicitSecondOrderUserFunction.h"

#include "solvers/MainSolver.h"

// NAME is pasted into both the setter's name and the member's name, so the two must keep the same
// ending in the header. Setting an empty function brings the standard operation back, but still
// replaces both back references.
#define TOBREL_USER_FUNCTION_SETTER(NAME, TYPE)                                                                                     \
    void CSolverImplicitSecondOrderTimeIntUserFunction::SetUserFunction##NAME(MainSolverImplicitSecondOrder& solver, MainSystem& system, \
                                                                              const TYPE& f)                                        \
    {                                                                                                                               \
        SetBackReferences(solver, system);                                                                                          \
        userFunction##NAME = f;                                                                                                     \
    }

// The second argument must be the member's type from the header: the update function takes an
// extra bool, and the residual and PostNewton functions return a Real.
TOBREL_USER_FUNCTION_SETTER(UpdateCurrentTime, BoolFunction)
TOBREL_USER_FUNCTION_SETTER(InitializeStep, BoolFunction)
TOBREL_USER_FUNCTION_SETTER(FinishStep, BoolFunction)
TOBREL_USER_FUNCTION_SETTER(DiscontinuousIteration, BoolFunction)
TOBREL_USER_FUNCTION_SETTER(Newton, BoolFunction)
TOBREL_USER_FUNCTION_SETTER(ComputeNewtonUpdate, UpdateFunction)
TOBREL_USER_FUNCTION_SETTER(ComputeNewtonResidual, RealFunction)
TOBREL_USER_FUNCTION_SETTER(ComputeNewtonJacobian, BoolFunction)
TOBREL_USER_FUNCTION_SETTER(PostNewton, RealFunction)

#undef TOBREL_USER_FUNCTION_SETTER

MainSystem& CSolverImplicitSecondOrderTimeIntUserFunction::FunctionSystem() const
{
    // the functions belong to the solver object: they run in every solve of it and work on the
    // system it solves, not on the one named when they were set
    if (mainSolver && mainSolver->runningMainSystem) { return *mainSolver->runningMainSystem; }
    // Without a running solve, the system of the latest setter call counts, whichever function
    // that call set, because the nine functions share one pointer.
    return *mainSystem;
}

// each function runs as the innermost activity of its solver object: while it runs (not while a phase
// that it calls runs), it may hand its matrices back to the running solver

void CSolverImplicitSecondOrderTimeIntUserFunction::UpdateCurrentTime(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    if (userFunctionUpdateCurrentTime) {
        // The scope needs a name: an unnamed temporary would end with this statement, before the
        // function runs.
        const MainSolverBase::ActivityScope ownFunction(mainSolver, true);
        // The bool result is dropped because the overridden method returns void, so returning
        // false does not stop the step from here.
        userFunctionUpdateCurrentTime(*mainSolver, FunctionSystem(), simulationSettings);
        return;
    }
    CSolverImplicitSecondOrderTimeInt::UpdateCurrentTime(computationalSystem, simulationSettings);
}

void CSolverImplicitSecondOrderTimeIntUserFunction::InitializeStep(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    if (userFunctionInitializeStep) {
        const MainSolverBase::ActivityScope ownFunction(mainSolver, true);
        userFunctionInitializeStep(*mainSolver, FunctionSystem(), simulationSettings);
        return;
    }
    CSolverImplicitSecondOrderTimeInt::InitializeStep(computationalSystem, simulationSettings);
}

void CSolverImplicitSecondOrderTimeIntUserFunction::FinishStep(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    if (userFunctionFinishStep) {
        const MainSolverBase::ActivityScope ownFunction(mainSolver, true);
        // As in UpdateCurrentTime and InitializeStep, the function's bool has no effect.
        userFunctionFinishStep(*mainSolver, FunctionSystem(), simulationSettings);
        return;
    }
    CSolverImplicitSecondOrderTimeInt::FinishStep(computationalSystem, simulationSettings);
}

bool CSolverImplicitSecondOrderTimeIntUserFunction::DiscontinuousIteration(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    if (userFunctionDiscontinuousIteration) {
        const MainSolverBase::ActivityScope ownFunction(mainSolver, true);
        // Here the bool counts: it reaches the caller as the result of the discontinuous
        // iteration.
        return userFunctionDiscontinuousIteration(*mainSolver, FunctionSystem(), simulationSettings);
    }
    return CSolverImplicitSecondOrderTimeInt::DiscontinuousIteration(computationalSystem, simulationSettings);
}

bool CSolverImplicitSecondOrderTimeIntUserFunction::Newton(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    if (userFunctionNewton) {
        const MainSolverBase::ActivityScope ownFunction(mainSolver, true);
        // The base Newton loop does not run in this case, so the function has to carry out the
        // iterations itself and report the outcome in its bool.
        return userFunctionNewton(*mainSolver, FunctionSystem(), simulationSettings);
    }
    return CSolverImplicitSecondOrderTimeInt::Newton(computationalSystem, simulationSettings);
}

namespace {
//! a phase's clock reading is not handed over across a user function: its time is no phase of the solver
struct PhaseHandOverDropped {
    const CSolverTimer& timer;
    // Dropping before the call keeps a reading of the preceding phase from being continued over
    // the function's run time.
    explicit PhaseHandOverDropped(const CSolverTimer& timer_) : timer(timer_) { timer.DropHandOver(); }
    // The second drop covers phases that the function itself called, whose last reading could
    // otherwise pass to the next phase. As a destructor it also runs when the function throws.
    ~PhaseHandOverDropped() { timer.DropHandOver(); }
};
} // namespace

Real CSolverImplicitSecondOrderTimeIntUserFunction::ComputeNewtonResidual(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    if (userFunctionComputeNewtonResidual) {
        const MainSolverBase::ActivityScope ownFunction(mainSolver, true);
        // Declared after ownFunction and therefore destroyed before it: the hand-over is dropped
        // while the activity scope is still open.
        const PhaseHandOverDropped dropped(timer);
        return userFunctionComputeNewtonResidual(*mainSolver, FunctionSystem(), simulationSettings);
    }
    return CSolverImplicitSecondOrderTimeInt::ComputeNewtonResidual(computationalSystem, simulationSettings);
}

void CSolverImplicitSecondOrderTimeIntUserFunction::ComputeNewtonUpdate(CSystem& computationalSystem, const SimulationSettings& simulationSettings,
                                                                        bool initial)
{
    if (userFunctionComputeNewtonUpdate) {
        const MainSolverBase::ActivityScope ownFunction(mainSolver, true);
        const PhaseHandOverDropped dropped(timer);
        // One function replaces both predictor and corrector, so it must look at initial to tell
        // them apart.
        userFunctionComputeNewtonUpdate(*mainSolver, FunctionSystem(), simulationSettings, initial);
        return;
    }
    CSolverImplicitSecondOrderTimeInt::ComputeNewtonUpdate(computationalSystem, simulationSettings, initial);
}

void CSolverImplicitSecondOrderTimeIntUserFunction::ComputeNewtonJacobian(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    if (userFunctionComputeNewtonJacobian) {
        const MainSolverBase::ActivityScope ownFunction(mainSolver, true);
        const PhaseHandOverDropped dropped(timer);
        userFunctionComputeNewtonJacobian(*mainSolver, FunctionSystem(), simulationSettings);
        return;
    }
    CSolverImplicitSecondOrderTimeInt::ComputeNewtonJacobian(computationalSystem, simulationSettings);
}

Real CSolverImplicitSecondOrderTimeIntUserFunction::PostNewton(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    if (userFunctionPostNewton) {
        const MainSolverBase::ActivityScope ownFunction(mainSolver, true);
        // The function's Real is returned unchanged in place of the base result.
        return userFunctionPostNewton(*mainSolver, FunctionSystem(), simulationSettings);
    }
    return CSolverImplicitSecondOrderTimeInt::PostNewton(computationalSystem, simulationSettings);
}
