// Python classes MainSolverStatic, MainSolverImplicitSecondOrder and
// MainSolverExplicit. Members are registered in one order for the three
// classes; a method that takes a system runs the initialization check first
// and does not run its operation when the check fails (the report reaches the
// script as RuntimeError). Arrays are new copies; the timer is a reference
// into the solver that keeps the solver object alive.
#include "foundation/BindingTools.h"
#include "bindings/registration.h"
#include "pyinterface/ItemConversions.h"
#include "pyinterface/PyConversions.h"
#include "solvers/MainSolver.h"
#include "system/CSystem.h"
#include "mainsystem/MainSystem.h"

#include <pybind11/numpy.h>

#include <sstream>
#include <string>
#include <type_traits>

namespace {

using tobrel::RaiseIfErrorPending;
// With forcecast pybind11 converts other input, such as an integer array or a nested list, to an
// array of Real. The array may be a temporary, and its memory order is not fixed, so elements must
// be read through the conversion functions and not as one contiguous block.
typedef py::array_t<Real, py::array::forcecast> RealArray;

// Wraps the text that Print writes in the class name, for example "<MainSolverStatic:", a new
// line, the printed text and " >". The class name is passed in because S does not supply it as
// text.
template <typename S>
std::string Representation(const S& solver, const char* className)
{
    std::ostringstream os;
    solver.Print(os);
    return std::string("<") + className + ":\n" + os.str() + " >";
}

//! how a phase relates to a call of the solver object in progress
enum class PhaseKind {
    Step,    //!< a part of a step or a computation: allowed from the user functions of a running call
    Restart, //!< re-initializes, re-sizes or restarts the solver: refused while a call is in progress
    Run,     //!< the step loop: refused while a call is in progress, a failure if a call was refused during it
};

//! a phase method (mainSystem, simulationSettings) -> R that runs op(solver, cSystem, settings) after the check
template <typename R, typename S, typename Op>
void DefPhase(py::class_<S>& c, const char* name, Op op, const char* doc, PhaseKind kind = PhaseKind::Step)
{
    // Built once at registration and copied into the lambda, so that a refusal report can name the
    // call, for example "MainSolver::Newton". The prefix is the same for the three classes.
    const std::string operation = std::string("MainSolver::") + name;
    c.def(
        name,
        [op, kind, operation](S& solver, MainSystem& mainSystem, const SimulationSettings& settings) -> R {
            // a phase serves the render window: not from a drawing function, which the window waits for
            if (CSystem::RefuseWhileDrawing(operation)) {
                // A refusal leaves a report, which is raised here as an exception. The return
                // below serves the case without a pending report and gives false, 0 or nothing,
                // depending on R.
                RaiseIfErrorPending();
                return R();
            }
            // a phase runs user functions: the system counts as being solved meanwhile, and the
            // solver's functions receive it. A system being solved takes the phases of the object
            // whose call solves it only (its own functions run them); another object's would step,
            // restart or finish it under that call
            if (solver.runningMainSystem != &mainSystem && CSystem::RefuseWhileBeingSolved(mainSystem.GetCSystem(), operation)) {
                // The test above lets a phase through when this same object already runs a call on
                // this same system, which is how a user function can call Newton on the solver it
                // received. For another system or an idle object, the system itself is asked
                // whether it is being solved.
                RaiseIfErrorPending();
                return R();
            }
            // Two branches are needed because a variable of type void cannot be declared. They
            // keep the same order: refusal by kind, system check, scopes, operation, raise.
            if constexpr (std::is_void_v<R>) {
                // For a Step phase the first condition is false and RefuseWhileRunning is not
                // called, so a nested call from a user function gets through.
                if (kind != PhaseKind::Step && solver.RefuseWhileRunning(operation)) {
                    RaiseIfErrorPending();
                    return;
                }
                // A null pointer means the initialization check failed. The operation is then
                // skipped, and the report is raised after the block.
                if (CSystem* cSystem = solver.CheckedSystem(mainSystem)) {
                    // The two scope objects mark the system as being solved and the solver as
                    // running until the block ends. Their destructors also run when op throws, for
                    // example from a Python user function, so neither mark outlives the call. They
                    // must stand before op and need names, since an unnamed temporary would end at
                    // once.
                    CSystem::SolveScope solving(*cSystem);
                    MainSolverBase::RunScope running(solver, mainSystem);
                    op(solver.GetCSolver(), *cSystem, settings);
                }
                // Stands outside the block, so both scopes have ended before the exception starts
                // its way to the script.
                RaiseIfErrorPending();
            } else {
                // Value-initialized to false or 0, which is what the caller gets if the operation
                // did not run and no report is pending.
                R result{};
                if (kind != PhaseKind::Step && solver.RefuseWhileRunning(operation)) {
                    RaiseIfErrorPending();
                    return result;
                }
                // Same check and scopes as in the void branch; here the scopes also cover the
                // handling of the result below.
                if (CSystem* cSystem = solver.CheckedSystem(mainSystem)) {
                    CSystem::SolveScope solving(*cSystem);
                    MainSolverBase::RunScope running(solver, mainSystem);
                    result = op(solver.GetCSolver(), *cSystem, settings);
                    // EndOfRun takes and returns the success flag of the step loop, so the call is
                    // compiled for bool results and made for kind Run. It happens while the run
                    // scope is still open. Example: a user function calls a Restart phase and
                    // swallows the exception; SolveSteps may still return true, and EndOfRun then
                    // has the last word on the result.
                    if constexpr (std::is_same_v<R, bool>) {
                        if (kind == PhaseKind::Run) { result = solver.EndOfRun(result); }
                    }
                }
                RaiseIfErrorPending();
                return result;
            }
        },
        doc, py::arg("mainSystem"), py::arg("simulationSettings"));
}

// Adds the record properties shared by the three classes. They differ in how a script changes
// them: a change to a field of timer reaches the solver directly, while the other records have to
// be read, changed and assigned back.
template <typename S>
void AddRecordProperties(py::class_<S>& c)
{
    // The explicit return type CSolverTimer& is needed: without it the lambda would return a copy,
    // and reference_internal would have nothing inside the solver to refer to.
    c.def_property("timer", py::cpp_function([](S& s) -> CSolverTimer& { return s.GetTimer(); }, py::return_value_policy::reference_internal),
                   py::cpp_function([](S& s, const CSolverTimer& record) { s.SetTimer(record); }));
    // The lambda has no declared return type, so it returns by value even if GetIt returns a
    // reference. Setting a field on solver.it therefore changes a temporary record; the assignment
    // solver.it = record goes through SetIt. The same holds for conv and output below.
    c.def_property("it", [](const S& s) { return s.GetIt(); }, [](S& s, const SolverIterationData& record) { s.SetIt(record); });
    c.def_property("conv", [](const S& s) { return s.GetConv(); }, [](S& s, const SolverConvergenceData& record) { s.SetConv(record); });
    c.def_property("output", [](const S& s) { return s.GetOutput(); }, [](S& s, const SolverOutputData& record) { s.SetOutput(record); });
}

// Kept apart from the other records because the explicit solver class does not register it. The
// getter returns a copy, so changed settings must be assigned back as a whole.
template <typename S>
void AddNewtonProperty(py::class_<S>& c)
{
    c.def_property("newton", [](const S& s) { return s.GetNewton(); }, [](S& s, const NewtonSettings& record) { s.SetNewton(record); });
}

// Runs the check alone, without starting an operation or opening a scope. A failed check that left
// a report reaches the script as an exception and not as the value false. The static and the
// implicit class register it.
template <typename S>
void AddCheckInitialized(py::class_<S>& c)
{
    c.def(
        "CheckInitialized",
        [](const S& s, const MainSystem& mainSystem) {
            const bool result = s.CheckInitialized(mainSystem);
            RaiseIfErrorPending();
            return result;
        },
        "check if MainSolver and MainSystem are correctly initialized ==> otherwise raise SysError", py::arg("mainSystem"));
}

// Forwards to the C++ solver and needs only the settings. As no system takes part, there is no
// initialization check and no scope.
template <typename S>
void AddComputeLoadFactor(py::class_<S>& c)
{
    c.def("ComputeLoadFactor", [](const S& s, const SimulationSettings& settings) { return s.GetCSolver().ComputeLoadFactor(settings); },
          "for static solver, this is a factor in interval [0,1]; MUST be overwritten", py::arg("simulationSettings"));
}

//! the members from GetSolverName to GetDataSize; PostNewton only for the implicit solver
template <typename S>
void AddSolverOperations(py::class_<S>& c, bool withPostNewton)
{
    // Short name for the parameter type in the lambdas below. It is a const reference, so the
    // operations see the settings object of the script and not a copy.
    typedef const SimulationSettings& Settings;
    // This query and the two after it read from the C++ solver without a MainSystem, so they can
    // be called before any initialization check has passed.
    c.def("GetSolverName", [](const S& s) { return s.GetCSolver().GetSolverName(); },
          "get solver name - needed for output file header and visualization window");
    c.def("IsStaticSolver", [](const S& s) { return s.GetCSolver().IsStaticSolver(); },
          "return true, if static solver; needs to be overwritten in derived class");
    c.def("GetSimulationEndTime", [](const S& s, Settings settings) { return s.GetCSolver().GetSimulationEndTime(settings); },
          "compute simulation end time (depends on static or time integration solver)", py::arg("simulationSettings"));
    // Written out because DefPhase has no place for the additional argument severity. The core is
    // the same: check the system, open both scopes, run the operation, raise a pending report.
    c.def(
        "ReduceStepSize",
        [](S& s, MainSystem& mainSystem, Settings settings, Index severity) {
            // Stays false when the check fails, so a skipped reduction is not taken for a
            // successful one.
            bool result = false;
            if (CSystem* cSystem = s.CheckedSystem(mainSystem)) {
                CSystem::SolveScope solving(*cSystem);
                MainSolverBase::RunScope running(s, mainSystem);
                result = s.GetCSolver().ReduceStepSize(*cSystem, settings, severity, -1.);
            }
            RaiseIfErrorPending();
            return result;
        },
        "reduce step size (1..normal, 2..severe problems); return true, if reduction was successful", py::arg("mainSystem"),
        py::arg("simulationSettings"), py::arg("severity"));
    // From here on most operations differ only in the C++ call, so each lambda just adapts one
    // method to the form (solver, system, settings) that DefPhase expects. Without a PhaseKind
    // argument the phase counts as Step and can be called from a user function during a solve.
    DefPhase<void>(c, "IncreaseStepSize", [](CSolverBase& cs, CSystem& sys, Settings st) { cs.IncreaseStepSize(sys, st, -1.); },
                   "increase step size if convergence is good");
    // Calls the member of the solver object, which takes the MainSystem itself, and not a method
    // of the inner C++ solver through DefPhase. This binding adds the raise of a pending report;
    // the scopes are not opened here.
    c.def(
        "InitializeSolver",
        [](S& s, MainSystem& mainSystem, Settings settings) {
            const bool result = s.InitializeSolver(mainSystem, settings);
            RaiseIfErrorPending();
            return result;
        },
        "initialize solverSpecific,data,it,conv; set/compute initial conditions (solver-specific!); initialize output files",
        py::arg("mainSystem"), py::arg("simulationSettings"));
    // This phase and the other initialization parts below are of kind Restart: they reset or
    // resize data that a running step loop still uses. A user function that calls one during
    // SolveSteps gets the refusal before the system is checked or anything is changed.
    DefPhase<void>(c, "PreInitializeSolverSpecific", [](CSolverBase& cs, CSystem& sys, Settings st) { cs.PreInitializeSolverSpecific(sys, st); },
                   "pre-initialize for solver specific tasks; called at beginning of InitializeSolver, right after Solver data reset",
                   PhaseKind::Restart);
    DefPhase<void>(c, "InitializeSolverOutput", [](CSolverBase& cs, CSystem& sys, Settings st) { cs.InitializeSolverOutput(sys, st); },
                   "initialize output files; called from InitializeSolver()",
                   PhaseKind::Restart);
    // Returns bool, yet its kind is Restart, so the result is handed back as it is and does not
    // pass through EndOfRun.
    DefPhase<bool>(c, "InitializeSolverPreChecks", [](CSolverBase& cs, CSystem& sys, Settings st) { return cs.InitializeSolverPreChecks(sys, st); },
                   "check if system is solvable; initialize dense/sparse computation modes",
                   PhaseKind::Restart);
    DefPhase<void>(c, "InitializeSolverData", [](CSolverBase& cs, CSystem& sys, Settings st) { cs.InitializeSolverData(sys, st); },
                   "initialize all data,it,conv; called from InitializeSolver()",
                   PhaseKind::Restart);
    DefPhase<void>(c, "InitializeSolverInitialConditions",
                   [](CSolverBase& cs, CSystem& sys, Settings st) { cs.InitializeSolverInitialConditions(sys, st); },
                   "set/compute initial conditions (solver-specific!); called from InitializeSolver()",
                   PhaseKind::Restart);
    DefPhase<void>(c, "PostInitializeSolverSpecific", [](CSolverBase& cs, CSystem& sys, Settings st) { cs.PostInitializeSolverSpecific(sys, st); },
                   "post-initialize for solver specific tasks; called at the end of InitializeSolver",
                   PhaseKind::Restart);
    // Delegates the whole sequence to the solver object, like InitializeSolver above. A report
    // left by one of its phases is raised in place of the returned flag.
    c.def(
        "SolveSystem",
        [](S& s, MainSystem& mainSystem, Settings settings) {
            const bool result = s.SolveSystem(mainSystem, settings);
            RaiseIfErrorPending();
            return result;
        },
        "solve System: InitializeSolver, SolveSteps, FinalizeSolver", py::arg("mainSystem"), py::arg("simulationSettings"));
    // Restart also fits the end of a solve: closing the output files from a user function would
    // take them away from the steps that follow.
    DefPhase<void>(c, "FinalizeSolver", [](CSolverBase& cs, CSystem& sys, Settings st) { cs.FinalizeSolver(sys, st); },
                   "write concluding information (timer statistics, messages) and close files",
                   PhaseKind::Restart);
    // The one phase of kind Run. It is refused while this object runs another call, and its result
    // passes through EndOfRun, so true means that the loop succeeded and EndOfRun confirmed it.
    DefPhase<bool>(c, "SolveSteps", [](CSolverBase& cs, CSystem& sys, Settings st) { return cs.SolveSteps(sys, st); },
                   "main solver part: calls multiple InitializeStep(...)/ DiscontinuousIteration(...)/ FinishStep(...); do step reduction if necessary; return true if success, false else",
                   PhaseKind::Run);
    // The phases from here to WriteCoordinatesToFile keep the default kind Step. A script can
    // build its own step from them, or call them on the same solver and system inside a user
    // function.
    DefPhase<void>(c, "UpdateCurrentTime", [](CSolverBase& cs, CSystem& sys, Settings st) { cs.UpdateCurrentTime(sys, st); },
                   "update currentTime (and load factor); MUST be overwritten in special solver class");
    DefPhase<void>(c, "InitializeStep", [](CSolverBase& cs, CSystem& sys, Settings st) { cs.InitializeStep(sys, st); },
                   "initialize static step / time step; python-functions; do some outputs, checks, etc.");
    DefPhase<void>(c, "FinishStep", [](CSolverBase& cs, CSystem& sys, Settings st) { cs.FinishStep(sys, st); },
                   "finish static step / time step; write output of results to file");
    DefPhase<bool>(c, "DiscontinuousIteration", [](CSolverBase& cs, CSystem& sys, Settings st) { return cs.DiscontinuousIteration(sys, st); },
                   "perform discontinuousIteration for static step / time step; CALLS ComputeNewtonResidual");
    // Called from a user function this is a nested call: the outer phase already holds the scopes,
    // and DefPhase opens a second pair that ends before the outer one.
    DefPhase<bool>(c, "Newton", [](CSolverBase& cs, CSystem& sys, Settings st) { return cs.Newton(sys, st); },
                   "perform Newton method for given solver method");
    // Without the flag the method is not registered at all, so on the static and the explicit
    // class the name PostNewton raises AttributeError and does not run an empty operation.
    if (withPostNewton) {
        DefPhase<Real>(c, "PostNewton", [](CSolverBase& cs, CSystem& sys, Settings st) { return cs.PostNewton(sys, st); },
                       "call PostNewton for all relevant objects (contact, friction, ... iterations); returns error for discontinuous iteration");
    }
    // The residual vector itself stays in the solver and can be read with GetSystemResidual; the
    // scalar returned here is 0 if the operation was not run.
    DefPhase<Real>(c, "ComputeNewtonResidual", [](CSolverBase& cs, CSystem& sys, Settings st) { return cs.ComputeNewtonResidual(sys, st); },
                   "compute residual for Newton method (e.g. static or time step); store residual vector in systemResidual and return scalar residual (specific computation may depend on solver types)");
    // Written out for the extra flag initial, which DefPhase cannot pass on. Its default is True,
    // so a script that applies a computed Newton solution has to pass initial=False.
    c.def(
        "ComputeNewtonUpdate",
        [](S& s, MainSystem& mainSystem, Settings settings, bool initial) {
            if (CSystem* cSystem = s.CheckedSystem(mainSystem)) {
                CSystem::SolveScope solving(*cSystem);
                MainSolverBase::RunScope running(s, mainSystem);
                s.GetCSolver().ComputeNewtonUpdate(*cSystem, settings, initial);
            }
            // Placed after the block so that the scopes are closed first, as in DefPhase.
            RaiseIfErrorPending();
        },
        "compute update for currentState from newtonSolution (decrement from residual and jacobian); if initial, this is for the initial update with newtonSolution=0",
        py::arg("mainSystem"), py::arg("simulationSettings"), py::arg("initial") = true);
    DefPhase<void>(c, "ComputeNewtonJacobian", [](CSolverBase& cs, CSystem& sys, Settings st) { cs.ComputeNewtonJacobian(sys, st); },
                   "compute jacobian for newton method of given solver method; store result in systemJacobian");
    DefPhase<void>(c, "WriteSolutionFileHeader", [](CSolverBase& cs, CSystem& sys, Settings st) { cs.WriteSolutionFileHeader(sys, st); },
                   "write unique file header, depending on static/ dynamic simulation");
    DefPhase<void>(c, "WriteCoordinatesToFile", [](CSolverBase& cs, CSystem& sys, Settings st) { cs.WriteCoordinatesToFile(sys, st); },
                   "write unique coordinates solution file");
    c.def("IsVerboseCheck", [](const S& s, Index level) { return s.GetCSolver().IsVerboseCheck(level); },
          "return true, if file or console output is at or above the given level", py::arg("level"));
    // The Python keyword for the text is str, so a call by keyword reads VerboseWrite(level=1,
    // str="...").
    c.def("VerboseWrite", [](S& s, Index level, const std::string& text) { s.GetCSolver().VerboseWrite(level, text); },
          "write to console and/or file in case of level", py::arg("level"), py::arg("str"));
    // The four sizes are read from the solver's data at the time of the call. The first three add
    // up to the size of the system matrices and of the residual: with nODE2=6, nODE1=0 and nAE=2
    // the jacobian is 8 by 8. nData does not enter this sum.
    c.def("GetODE2size", [](const S& s) { return s.GetCSolver().data.nODE2; }, "number of ODE2 equations in solver");
    c.def("GetODE1size", [](const S& s) { return s.GetCSolver().data.nODE1; }, "number of ODE1 equations in solver (not yet implemented)");
    c.def("GetAEsize", [](const S& s) { return s.GetCSolver().data.nAE; }, "number of algebraic equations in solver");
    c.def("GetDataSize", [](const S& s) { return s.GetCSolver().data.nData; }, "number of data (history) variables in solver");
}

// ---- matrices and vectors, one definition per member
template <typename S>
void AddGetSystemJacobian(py::class_<S>& c)
{
    // Reads the matrix through an accessor of the solver object, then converts it to a NumPy
    // array. Changing that array does not change the solver; SetSystemJacobian writes a matrix
    // back.
    c.def("GetSystemJacobian", [](const S& s) { return Matrix2NumPy(s.GetSystemJacobian()); },
          "get locally stored / last computed system jacobian of solver");
}
// Has its own function, apart from the jacobian, because the explicit class registers the mass
// matrix but no jacobian.
template <typename S>
void AddGetSystemMassMatrix(py::class_<S>& c)
{
    c.def("GetSystemMassMatrix", [](const S& s) { return Matrix2NumPy(s.GetSystemMassMatrix()); },
          "get locally stored / last computed mass matrix of solver");
}
// The vector is taken straight from the solver's data, with no accessor in between as for the
// matrices. It holds what the last operation left there; reading it computes nothing.
template <typename S>
void AddGetSystemResidual(py::class_<S>& c)
{
    c.def("GetSystemResidual", [](const S& s) { return Vector2NumPy(s.GetCSolver().data.systemResidual); },
          "get locally stored / last computed system residual");
}
// Belongs to the classes with a Newton method, so it is registered through AddFullMatrixMembers
// and not for the explicit class.
template <typename S>
void AddGetNewtonSolution(py::class_<S>& c)
{
    c.def("GetNewtonSolution", [](const S& s) { return Vector2NumPy(s.GetCSolver().data.newtonSolution); },
          "get locally stored / last computed solution (=increment) of Newton");
}
// Works in two steps: the NumPy array is converted to a local matrix, which is then passed to the
// solver object. The array of the script is not referred to afterwards, so later changes to it
// have no effect on the solver.
template <typename S>
void AddSetSystemJacobian(py::class_<S>& c)
{
    c.def(
        "SetSystemJacobian",
        [](S& s, const RealArray& array) {
            ResizableMatrix matrix;
            NumPy2Matrix<Real>(array, matrix);
            s.SetSystemJacobian(matrix);
            // One raise at the end covers a report from the conversion as well as one from the
            // setter.
            RaiseIfErrorPending();
        },
        "set locally stored system jacobian of solver; must have size nODE2+nODE1+nAE", py::arg("systemJacobian"));
}
// Same two steps as for the jacobian. The size includes the algebraic equations: for nODE2=6,
// nODE1=0 and nAE=2 an 8 by 8 matrix is needed, not 6 by 6.
template <typename S>
void AddSetSystemMassMatrix(py::class_<S>& c)
{
    c.def(
        "SetSystemMassMatrix",
        [](S& s, const RealArray& array) {
            ResizableMatrix matrix;
            NumPy2Matrix<Real>(array, matrix);
            s.SetSystemMassMatrix(matrix);
            RaiseIfErrorPending();
        },
        "set locally stored mass matrix of solver; must have size nODE2+nODE1+nAE", py::arg("systemMassMatrix"));
}
// The one-dimensional counterpart of the two matrix setters. With the sizes of the example above
// the vector has 8 entries, the algebraic equations coming last.
template <typename S>
void AddSetSystemResidual(py::class_<S>& c)
{
    c.def(
        "SetSystemResidual",
        [](S& s, const RealArray& array) {
            ResizableVector vector;
            NumPy2Vector(array, vector);
            s.SetSystemResidual(vector);
            RaiseIfErrorPending();
        },
        "set locally stored system residual; must have size nODE2+nODE1+nAE", py::arg("systemResidual"));
}

//! a computation on the system with the check first
template <typename S, typename F, typename... Extra>
void DefComputation(py::class_<S>& c, const char* name, F f, const char* doc, const Extra&... extra)
{
    // The argument mainSystem comes first and the names and defaults in extra follow in the order
    // of the parameters of f. If their number does not match, pybind11 stops the compilation. The
    // check itself is left to the solver members that f calls, since this helper only registers.
    c.def(name, f, doc, py::arg("mainSystem"), extra...);
}

// The factor scales the whole matrix while it is computed, so the default 1.0 gives the plain mass
// matrix. The result is stored in the solver, where it replaces an earlier one.
template <typename S>
void AddComputeMassMatrix(py::class_<S>& c)
{
    DefComputation(
        c, "ComputeMassMatrix",
        [](S& s, MainSystem& mainSystem, Real factor) {
            s.ComputeMassMatrix(mainSystem, factor);
            RaiseIfErrorPending();
        },
        "compute systemMassMatrix (multiplied with factor) in cSolver and return mass matrix", py::arg("scalarFactor") = 1.0);
}
// Registers three computations that build one jacobian and whose order matters:
// ComputeJacobianODE2RHS comes first because it clears the matrix, the other two add to it.
// Example: factor 2 in the first call and 3 in ComputeJacobianODE2RHS_t give 2 times the position
// part plus 3 times the velocity part. In the reverse order the velocity part would be erased.
template <typename S>
void AddComputeJacobians(py::class_<S>& c)
{
    DefComputation(
        c, "ComputeJacobianODE2RHS",
        [](S& s, MainSystem& mainSystem, Real factor) {
            s.ComputeJacobianODE2RHS(mainSystem, factor);
            RaiseIfErrorPending();
        },
        "set systemJacobian to zero and add jacobian (multiplied with factor) of ODE2RHS to systemJacobian in cSolver",
        py::arg("scalarFactor") = 1.0);
    // Adds to what is stored, so calling it twice without clearing in between counts the velocity
    // part twice.
    DefComputation(
        c, "ComputeJacobianODE2RHS_t",
        [](S& s, MainSystem& mainSystem, Real factor) {
            s.ComputeJacobianODE2RHS_t(mainSystem, factor);
            RaiseIfErrorPending();
        },
        "add jacobian of ODE2RHS_t (multiplied with factor) to systemJacobian in cSolver", py::arg("scalarFactor") = 1.0);
    // Takes two factors because the constraints can depend on positions and on velocities, and an
    // integration method weights the two derivatives differently. With factor 0 for one of them,
    // that derivative contributes nothing.
    DefComputation(
        c, "ComputeJacobianAE",
        [](S& s, MainSystem& mainSystem, Real factorODE2, Real factorODE2_t, bool velocityLevel) {
            s.ComputeJacobianAE(mainSystem, factorODE2, factorODE2_t, velocityLevel);
            RaiseIfErrorPending();
        },
        "add jacobian of algebraic equations (multiplied with factor) to systemJacobian in cSolver; the scalarFactors are scaling the derivatives w.r.t. ODE2 coordinates and w.r.t. ODE2_t (velocity) coordinates; if velocityLevel == true, the constraints are evaluated at velocity level",
        py::arg("scalarFactor_ODE2") = 1.0, py::arg("scalarFactor_ODE2_t") = 1.0, py::arg("velocityLevel") = false);
}
// Fills the first part of systemResidual. No value is returned; the script reads the result with
// GetSystemResidual.
template <typename S>
void AddComputeODE2RHS(py::class_<S>& c)
{
    DefComputation(
        c, "ComputeODE2RHS",
        [](S& s, MainSystem& mainSystem) {
            s.ComputeODE2RHS(mainSystem);
            RaiseIfErrorPending();
        },
        "compute the RHS of ODE2 equations in systemResidual in range(0,nODE2)");
}
// Separate from the ODE2 part so that it can be left out: the implicit and the explicit class
// register it, the static class does not.
template <typename S>
void AddComputeODE1RHS(py::class_<S>& c)
{
    DefComputation(
        c, "ComputeODE1RHS",
        [](S& s, MainSystem& mainSystem) {
            s.ComputeODE1RHS(mainSystem);
            RaiseIfErrorPending();
        },
        "compute the RHS of ODE1 equations in systemResidual in range(0,nODE1)");
}
// Writes behind the differential equations. With nODE2=6, nODE1=0 and nAE=2 the results are at the
// indices 6 and 7 of systemResidual.
template <typename S>
void AddComputeAlgebraicEquations(py::class_<S>& c)
{
    DefComputation(
        c, "ComputeAlgebraicEquations",
        [](S& s, MainSystem& mainSystem, bool velocityLevel) {
            s.ComputeAlgebraicEquations(mainSystem, velocityLevel);
            RaiseIfErrorPending();
        },
        "compute the algebraic equations in systemResidual in range(nODE2+nODE1, nODE2+nODE1+nAE)", py::arg("velocityLevel") = false);
}

//! the matrices and vectors of the static and the implicit solver; ODE1 right-hand side only for the implicit one
template <typename S>
void AddFullMatrixMembers(py::class_<S>& c, bool withODE1)
{
    // The order of these calls is the order of registration. Getters come first, then setters,
    // then computations.
    AddGetSystemJacobian(c);
    AddGetSystemMassMatrix(c);
    AddGetSystemResidual(c);
    AddGetNewtonSolution(c);
    AddSetSystemJacobian(c);
    AddSetSystemMassMatrix(c);
    AddSetSystemResidual(c);
    AddComputeMassMatrix(c);
    AddComputeJacobians(c);
    AddComputeODE2RHS(c);
    // False for the static solver, whose class then has no attribute ComputeODE1RHS.
    if (withODE1) { AddComputeODE1RHS(c); }
    AddComputeAlgebraicEquations(c);
}

// ---- user functions of the implicit solver

typedef CSolverImplicitSecondOrderTimeIntUserFunction UserFunctionSolver;

//! the Python arguments of a user-function call: the live objects, never copies
py::tuple CallArguments(MainSolverImplicitSecondOrder& solver, MainSystem& mainSystem, const SimulationSettings& settings)
{
    // The reference policy gives Python no ownership, so dropping the wrappers does not delete the
    // C++ objects. If a wrapper for an object already exists, pybind11 returns that one, and the
    // function sees the very solver and system of the script. The references do not prolong the
    // life of the objects.
    return py::make_tuple(py::cast(&solver, py::return_value_policy::reference), py::cast(&mainSystem, py::return_value_policy::reference),
                          py::cast(&settings, py::return_value_policy::reference));
}

// Applies Python's own rule of truth to the result of a user function, so it need not be a bool.
// Note that None is false: a function that ends without a return statement reports failure.
bool TruthValue(const py::object& value)
{
    // The result is 1 for true, 0 for false and -1 if the test itself raised, for example in a
    // __bool__ method. In the last case the Python error is already set and is passed on as a C++
    // exception.
    const int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) { throw py::error_already_set(); }
    return truth == 1;
}

// Runs when the function is set, so that a wrong argument is reported at that call and not in the
// middle of a later step. None is let through, because it has the meaning of no function.
void CheckCallable(const py::object& function)
{
    if (!function.is_none() && !PyCallable_Check(function.ptr())) {
        // The message contains the type and not the value, for example "<class 'int'>" when a
        // number was passed.
        throw py::type_error("user function must be a callable or None, got " + std::string(py::str(py::type::handle_of(function))));
    }
}

// Turns a Python callable into the function type of the solver. None gives an empty function, by
// which the solver goes back to its built-in operation.
UserFunctionSolver::BoolFunction BoolFunctionOf(const py::object& function)
{
    if (function.is_none()) { return {}; }
    // The capture holds a reference to the Python function, which thereby lives as long as the
    // stored C++ function. Copying or destroying the latter changes a Python reference count, so
    // the GIL must be held. The star unpacks the tuple into three positional arguments.
    return [function](MainSolverImplicitSecondOrder& s, MainSystem& m, const SimulationSettings& st) -> bool {
        return TruthValue(function(*CallArguments(s, m, st)));
    };
}

// Counterpart for operations that give a number, such as the residual. The cast accepts an int, so
// 2 becomes 2.0, but it throws for None: a forgotten return is an error here, whereas
// BoolFunctionOf takes it as false.
UserFunctionSolver::RealFunction RealFunctionOf(const py::object& function)
{
    if (function.is_none()) { return {}; }
    return [function](MainSolverImplicitSecondOrder& s, MainSystem& m, const SimulationSettings& st) -> Real {
        return function(*CallArguments(s, m, st)).cast<Real>();
    };
}

// Needed for the operation with a fourth argument. The Python function is called as f(solver,
// mainSystem, simulationSettings, initial), so CallArguments with its fixed three entries is not
// used.
UserFunctionSolver::UpdateFunction UpdateFunctionOf(const py::object& function)
{
    if (function.is_none()) { return {}; }
    return [function](MainSolverImplicitSecondOrder& s, MainSystem& m, const SimulationSettings& st, bool initial) -> bool {
        return TruthValue(function(py::cast(&s, py::return_value_policy::reference), py::cast(&m, py::return_value_policy::reference),
                                   py::cast(&st, py::return_value_policy::reference), initial));
    };
}

// Creates one setter method from a converter and a pointer to a member function of the inner
// solver. The converter must suit the operation: truth value, number or truth value with the flag
// initial.
template <typename Convert, typename Setter>
void DefUserFunctionSetter(py::class_<MainSolverImplicitSecondOrder>& c, const char* name, Convert convert, Setter setter)
{
    c.def(
        name,
        [convert, setter](MainSolverImplicitSecondOrder& s, MainSystem& mainSystem, const py::object& function) {
            // Comes first because it throws: on a wrong argument the function set before and the
            // system held before stay as they were.
            CheckCallable(function);
            // the system handed to the functions stays alive while the solver refers to it
            s.userFunctionMainSystem = py::cast(&mainSystem, py::return_value_policy::reference);
            (s.cSolver.*setter)(s, mainSystem, convert(function));
        },
        "set user function", py::arg("mainSystem"), py::arg("userFunction"));
}

// Pairs each operation with its converter. The two that give an error value, ComputeNewtonResidual
// and PostNewton, take RealFunctionOf, ComputeNewtonUpdate takes UpdateFunctionOf, and the
// remaining six take BoolFunctionOf. The setters share the single field userFunctionMainSystem, so
// they should be called with the same mainSystem: the last one passed is the one kept alive.
void AddUserFunctionSetters(py::class_<MainSolverImplicitSecondOrder>& c)
{
    DefUserFunctionSetter(c, "SetUserFunctionUpdateCurrentTime", BoolFunctionOf, &UserFunctionSolver::SetUserFunctionUpdateCurrentTime);
    DefUserFunctionSetter(c, "SetUserFunctionInitializeStep", BoolFunctionOf, &UserFunctionSolver::SetUserFunctionInitializeStep);
    DefUserFunctionSetter(c, "SetUserFunctionFinishStep", BoolFunctionOf, &UserFunctionSolver::SetUserFunctionFinishStep);
    DefUserFunctionSetter(c, "SetUserFunctionDiscontinuousIteration", BoolFunctionOf,
                          &UserFunctionSolver::SetUserFunctionDiscontinuousIteration);
    DefUserFunctionSetter(c, "SetUserFunctionNewton", BoolFunctionOf, &UserFunctionSolver::SetUserFunctionNewton);
    // The Python function receives the additional argument initial here, so a function with three
    // parameters fails when it is called, not when it is set.
    DefUserFunctionSetter(c, "SetUserFunctionComputeNewtonUpdate", UpdateFunctionOf, &UserFunctionSolver::SetUserFunctionComputeNewtonUpdate);
    DefUserFunctionSetter(c, "SetUserFunctionComputeNewtonResidual", RealFunctionOf,
                          &UserFunctionSolver::SetUserFunctionComputeNewtonResidual);
    DefUserFunctionSetter(c, "SetUserFunctionComputeNewtonJacobian", BoolFunctionOf,
                          &UserFunctionSolver::SetUserFunctionComputeNewtonJacobian);
    DefUserFunctionSetter(c, "SetUserFunctionPostNewton", RealFunctionOf, &UserFunctionSolver::SetUserFunctionPostNewton);
}

// ---- the three classes

const char* solverClassUsage =
    "\nThe object keeps its solver between calls: SolveSystem(mainSystem, simulationSettings) runs a whole solve, "
    "InitializeSolver, SolveSteps and FinalizeSolver run it phase by phase, and the single operations (InitializeStep, Newton, "
    "ComputeNewtonResidual, ...) run one part of a step. timer, it, conv and output give the solver's records; the Get.../Set... "
    "members give its matrices and vectors. The solve functions SystemContainer.TimeIntegrationSolve and StaticSolve instead build "
    "a fresh solver for each call.";

// The three class texts are built when the module is loaded, each from its own introduction and
// the common usage text above. As std::string objects of this file they outlive the registration
// that reads them through c_str.
const std::string mainSolverStaticDoc =
    std::string("MainSolverStatic: static solver (Newton method with load steps) owned by the script; settings in "
                "simulationSettings.staticSolver.") + solverClassUsage;
const std::string mainSolverImplicitDoc =
    std::string("MainSolverImplicitSecondOrder: implicit time integrator (generalized-alpha or Newmark, settings in "
                "simulationSettings.timeIntegration) owned by the script; the nine SetUserFunction... members replace single "
                "operations of a step by Python functions f(solver, mainSystem, simulationSettings), None restores the built-in "
                "operation.") + solverClassUsage;
const std::string mainSolverExplicitDoc =
    std::string("MainSolverExplicit: explicit Runge-Kutta integrators (ExplicitEuler, ExplicitMidpoint, RK33, RK44, RK67, and "
                "ODE23, DOPRI5 with automatic step size; chosen by simulationSettings.timeIntegration.explicitIntegration."
                "dynamicSolverType) owned by the script.") + solverClassUsage;

// Registers the static solver: shared records, Newton settings and full matrices, but neither
// PostNewton nor the ODE1 right-hand side. The constructor takes no arguments, so a new object has
// no system yet; the system arrives with each call.
void RegisterMainSolverStatic(py::module_& m)
{
    py::class_<MainSolverStatic> c(m, "MainSolverStatic", mainSolverStaticDoc.c_str());
    c.def(py::init<>());
    AddRecordProperties(c);
    AddNewtonProperty(c);
    // Reads and writes the value of the inner solver directly, without a range check, so a new
    // value holds from the next time the solver reads it.
    c.def_property("loadStepGeometricFactor", [](const MainSolverStatic& s) { return s.cSolver.loadStepGeometricFactor; },
                   [](MainSolverStatic& s, Real value) { s.cSolver.loadStepGeometricFactor = value; });
    AddCheckInitialized(c);
    AddComputeLoadFactor(c);
    AddSolverOperations(c, false);
    AddFullMatrixMembers(c, false);
    c.def("__repr__", [](const MainSolverStatic& s) { return Representation(s, "MainSolverStatic"); });
}

// Defines a read and write property whose Python name is the name of the C++ member, made into
// text by #NAME. It expects a local variable c of the class type and is undefined after its use.
// The values go to the inner solver without a range check.
#define TOBREL_IMPLICIT_PARAMETER(NAME)                                                                   \
    c.def_property(#NAME, [](const MainSolverImplicitSecondOrder& s) { return s.cSolver.NAME; },         \
                   [](MainSolverImplicitSecondOrder& s, Real value) { s.cSolver.NAME = value; })

// Registers the class with the largest set of members: besides the shared ones it has the
// integration parameters, the algorithmic accelerations and the user functions.
void RegisterMainSolverImplicitSecondOrder(py::module_& m)
{
    py::class_<MainSolverImplicitSecondOrder> c(m, "MainSolverImplicitSecondOrder", mainSolverImplicitDoc.c_str());
    c.def(py::init<>());
    AddRecordProperties(c);
    AddNewtonProperty(c);
    TOBREL_IMPLICIT_PARAMETER(newmarkBeta);
    TOBREL_IMPLICIT_PARAMETER(newmarkGamma);
    TOBREL_IMPLICIT_PARAMETER(alphaM);
    TOBREL_IMPLICIT_PARAMETER(alphaF);
    TOBREL_IMPLICIT_PARAMETER(spectralRadius);
    TOBREL_IMPLICIT_PARAMETER(factJacAlgorithmic);
    AddCheckInitialized(c);
    AddComputeLoadFactor(c);
    // A copy of the current vector. Together with the copy from the start of the step, a script
    // can compare the two or see what a repeated step begins from.
    c.def("GetAAlgorithmic", [](const MainSolverImplicitSecondOrder& s) { return Vector2NumPy(s.cSolver.data.aAlgorithmic); },
          "get locally stored / last computed algorithmic accelerations");
    c.def("GetStartOfStepStateAAlgorithmic",
          [](const MainSolverImplicitSecondOrder& s) { return Vector2NumPy(s.cSolver.data.startOfStepStateAAlgorithmic); },
          "get locally stored / last computed algorithmic accelerations at start of step");
    AddUserFunctionSetters(c);
    // True adds PostNewton, which matches the setter SetUserFunctionPostNewton registered just
    // above.
    AddSolverOperations(c, true);
    AddFullMatrixMembers(c, true);
    c.def("__repr__", [](const MainSolverImplicitSecondOrder& s) { return Representation(s, "MainSolverImplicitSecondOrder"); });
}

#undef TOBREL_IMPLICIT_PARAMETER

// Registers the explicit integrators. Newton settings, CheckInitialized, jacobian and algebraic
// equations are left out, so the matrix members are added one by one and not through
// AddFullMatrixMembers.
void RegisterMainSolverExplicit(py::module_& m)
{
    py::class_<MainSolverExplicit> c(m, "MainSolverExplicit", mainSolverExplicitDoc.c_str());
    c.def(py::init<>());
    AddRecordProperties(c);
    AddComputeLoadFactor(c);
    // Both values are read from the inner solver at the time of the call and describe the method
    // it holds then.
    c.def("GetNumberOfStages", [](const MainSolverExplicit& s) { return s.cSolver.numberOfStages; }, "return number of stages in current method");
    c.def("GetMethodOrder", [](const MainSolverExplicit& s) { return s.cSolver.methodOrder; },
          "return order of method (higher value in methods with automatic step size, e.g., DOPRI5=5)");
    AddSolverOperations(c, false);
    // These calls pick the mass matrix, the residual and the two right-hand sides.
    AddGetSystemMassMatrix(c);
    AddGetSystemResidual(c);
    AddSetSystemMassMatrix(c);
    AddSetSystemResidual(c);
    AddComputeMassMatrix(c);
    AddComputeODE2RHS(c);
    AddComputeODE1RHS(c);
    c.def("__repr__", [](const MainSolverExplicit& s) { return Representation(s, "MainSolverExplicit"); });
}

} // namespace

// The three classes do not derive from each other in Python, so their order is free. The default
// arguments used here are plain numbers and flags, which pybind11 can convert at registration
// without needing another registered class.
void RegisterSolverClasses(py::module_& m)
{
    RegisterMainSolverStatic(m);
    RegisterMainSolverImplicitSecondOrder(m);
    RegisterMainSolverExplicit(m);
}
