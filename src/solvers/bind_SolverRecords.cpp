// Python classes of the six solver working records. Each class has a
// constructor without arguments, a read-write property per member (bound
// straight to the member, no range check) and the record's few operations.
// The work vectors are exposed as properties of the vector type itself; the
// module registers no conversion for that type, so they cannot be used from
// Python (reading or writing one raises the binding's conversion error).
#include "module/registration.h"
#include "settings/SettingsSupport.h"
#include "solvers/SolverData.h"

#include <string>

namespace {

// The lambda keeps className as a bare pointer, so the text has to live as long as the bound
// method. The calls below pass string literals, which last for the whole program; the buffer of a
// temporary string would dangle.
template <typename R>
void AddRepr(py::class_<R>& c, const char* className)
{
    // No class here defines __str__, so Python's str() and print() fall back to this text too.
    c.def("__repr__", [className](const R& record) { return tobrel::settings::SettingsRepr(record, className); });
}

// The properties are written out one by one, so a field added to TOBREL_CSOLVERTIMER_FIELDS
// appears in Python only after a line is added here as well.
void RegisterSolverTimer(py::module_& m)
{
    py::class_<CSolverTimer> c(m, "CSolverTimer");
    c.def(py::init<>());
    // Change this only while no phase is running. If StartTimer has subtracted a reading of 100
    // and the flag is then cleared, StopTimer adds nothing and the counter keeps the -100.
    c.def_readwrite("useTimer", &CSolverTimer::useTimer);
    c.def_readwrite("total", &CSolverTimer::total);
    // A phase counter is a duration only while its phase is stopped. With 2 seconds gathered, a
    // start at reading 100 leaves -98, and the stop at reading 103 gives 5.
    c.def_readwrite("factorization", &CSolverTimer::factorization);
    c.def_readwrite("newtonIncrement", &CSolverTimer::newtonIncrement);
    c.def_readwrite("integrationFormula", &CSolverTimer::integrationFormula);
    c.def_readwrite("ODE2RHS", &CSolverTimer::ODE2RHS);
    c.def_readwrite("ODE1RHS", &CSolverTimer::ODE1RHS);
    c.def_readwrite("AERHS", &CSolverTimer::AERHS);
    c.def_readwrite("totalJacobian", &CSolverTimer::totalJacobian);
    c.def_readwrite("jacobianODE1", &CSolverTimer::jacobianODE1);
    c.def_readwrite("jacobianODE2", &CSolverTimer::jacobianODE2);
    c.def_readwrite("jacobianODE2_t", &CSolverTimer::jacobianODE2_t);
    c.def_readwrite("jacobianAE", &CSolverTimer::jacobianAE);
    c.def_readwrite("massMatrix", &CSolverTimer::massMatrix);
    c.def_readwrite("reactionForces", &CSolverTimer::reactionForces);
    c.def_readwrite("postNewton", &CSolverTimer::postNewton);
    c.def_readwrite("errorEstimator", &CSolverTimer::errorEstimator);
    c.def_readwrite("writeSolution", &CSolverTimer::writeSolution);
    c.def_readwrite("overhead", &CSolverTimer::overhead);
    c.def_readwrite("python", &CSolverTimer::python);
    c.def_readwrite("visualization", &CSolverTimer::visualization);
    // No argument name is given to pybind11, so the flag has to be passed by position;
    // Reset(useSolverTimer=True) is refused with a TypeError.
    c.def("Reset", &CSolverTimer::Reset,
          "reset solver timings to initial state by assigning default values; useSolverTimer sets the useTimer flag");
    c.def("Sum", &CSolverTimer::Sum, "compute sum of all timers (except for those counted multiple, e.g., jacobians");
    // the argument is converted into a value of its own: neither the timer nor a Python variable changes
    c.def("StartTimer", [](const CSolverTimer& timer, Real value) { timer.StartTimer(value); },
          "start timer function for a given variable; subtracts current CPU time from value");
    // StopTimer works on its argument alone, while StartTimer also clears handOverTarget, so a
    // reading still waiting for the next phase is dropped by a call from Python.
    c.def("StopTimer", [](const CSolverTimer& timer, Real value) { timer.StopTimer(value); },
          "stop timer function for a given variable; adds current CPU time to value");
    // This text is built by the record itself, whereas __repr__ goes through SettingsRepr; a
    // change to one does not carry over to the other.
    c.def("ToString", &CSolverTimer::ToString, "converts the current timings to a string");
    AddRepr(c, "CSolverTimer");
}

// The matrices, their pointers, tempCompData and the two system stamps have no property. Python
// influences the choice of matrices only through the methods bound at the end.
void RegisterSolverLocalData(py::module_& m)
{
    // The record cannot be copied. A binding elsewhere that returns one by pointer or reference
    // needs a reference policy, since pybind11's copy policy throws at run time for such a type.
    py::class_<SolverLocalData> c(m, "SolverLocalData");
    c.def(py::init<>());
    c.def_readwrite("nODE2", &SolverLocalData::nODE2);
    c.def_readwrite("nODE1", &SolverLocalData::nODE1);
    c.def_readwrite("nAE", &SolverLocalData::nAE);
    c.def_readwrite("nData", &SolverLocalData::nData);
    // nSys and startAE are stored values, not computed on reading: with nODE2 = 6, nODE1 = 2 and
    // nAE = 3 they should be 11 and 8, and writing another nAE from Python leaves both as they
    // were.
    c.def_readwrite("nSys", &SolverLocalData::nSys);
    c.def_readwrite("startAE", &SolverLocalData::startAE);
    // Binding the vectors still succeeds at import, because pybind11 looks for a conversion only
    // when the attribute is read or written.
    c.def_readwrite("systemResidual", &SolverLocalData::systemResidual);
    c.def_readwrite("newtonSolution", &SolverLocalData::newtonSolution);
    c.def_readwrite("tempODE2", &SolverLocalData::tempODE2);
    c.def_readwrite("temp2ODE2", &SolverLocalData::temp2ODE2);
    c.def_readwrite("tempODE2F0", &SolverLocalData::tempODE2F0);
    c.def_readwrite("tempODE2F1", &SolverLocalData::tempODE2F1);
    c.def_readwrite("tempODE1F0", &SolverLocalData::tempODE1F0);
    c.def_readwrite("tempODE1F1", &SolverLocalData::tempODE1F1);
    c.def_readwrite("startOfStepStateAAlgorithmic", &SolverLocalData::startOfStepStateAAlgorithmic);
    c.def_readwrite("aAlgorithmic", &SolverLocalData::aAlgorithmic);
    c.def("CleanUpMemory", &SolverLocalData::CleanUpMemory, "if desired, temporary data is cleaned up to safe memory");
    // LinearSolverType is converted at the time of the call, so its Python type has to be
    // registered by then, though not necessarily before this line.
    c.def("SetLinearSolverType", &SolverLocalData::SetLinearSolverType,
          "set linear solver type and matrix version: links system matrices to according dense/sparse versions");
    // Handing the result back to SetLinearSolverType is not neutral in every case: the member's
    // default _None differs from TOBdense and would therefore select the sparse matrices.
    c.def("GetLinearSolverType", &SolverLocalData::GetLinearSolverType, "return current linear solver type (dense/sparse)");
    AddRepr(c, "SolverLocalData");
}

void RegisterSolverIterationData(py::module_& m)
{
    py::class_<SolverIterationData> c(m, "SolverIterationData");
    c.def(py::init<>());
    c.def_readwrite("maxStepSize", &SolverIterationData::maxStepSize);
    c.def_readwrite("minStepSize", &SolverIterationData::minStepSize);
    c.def_readwrite("initialStepSize", &SolverIterationData::initialStepSize);
    c.def_readwrite("lastStepSize", &SolverIterationData::lastStepSize);
    c.def_readwrite("currentStepSize", &SolverIterationData::currentStepSize);
    c.def_readwrite("recommendedStepSize", &SolverIterationData::recommendedStepSize);
    c.def_readwrite("numberOfSteps", &SolverIterationData::numberOfSteps);
    // The index ends one above the steps done: after 100 steps it reads 101. NumberOfStepsDone,
    // which corrects for this and returns 0 for an index of 0, is not bound, so scripts have to
    // subtract one themselves.
    c.def_readwrite("currentStepIndex", &SolverIterationData::currentStepIndex);
    c.def_readwrite("adaptiveStep", &SolverIterationData::adaptiveStep);
    c.def_readwrite("automaticStepSize", &SolverIterationData::automaticStepSize);
    c.def_readwrite("currentTime", &SolverIterationData::currentTime);
    c.def_readwrite("startTime", &SolverIterationData::startTime);
    c.def_readwrite("endTime", &SolverIterationData::endTime);
    c.def_readwrite("discontinuousIteration", &SolverIterationData::discontinuousIteration);
    c.def_readwrite("newtonSteps", &SolverIterationData::newtonSteps);
    // Two Newton calls of 3 and 4 iterations leave newtonSteps at 4 and this counter at 7.
    c.def_readwrite("newtonStepsCount", &SolverIterationData::newtonStepsCount);
    c.def_readwrite("newtonJacobiCount", &SolverIterationData::newtonJacobiCount);
    c.def_readwrite("rejectedModifiedNewtonSteps", &SolverIterationData::rejectedModifiedNewtonSteps);
    c.def_readwrite("discontinuousIterationsCount", &SolverIterationData::discontinuousIterationsCount);
    // ResetIterationCounters does not touch this counter, unlike the Newton and
    // discontinuous-iteration ones, so it needs its own reset where a run must start from 0.
    c.def_readwrite("rejectedAutomaticStepSizeSteps", &SolverIterationData::rejectedAutomaticStepSizeSteps);
    c.def_readwrite("automaticStepSizeError", &SolverIterationData::automaticStepSizeError);
    c.def("ToString", &SolverIterationData::ToString, "convert iteration statistics to string; used for displayStatistics option");
    AddRepr(c, "SolverIterationData");
}

void RegisterSolverConvergenceData(py::module_& m)
{
    py::class_<SolverConvergenceData> c(m, "SolverConvergenceData");
    // A new record is not all false and zero: discontinuousIterationSuccessful,
    // jacobianUpdateRequested and massMatrixNotInvertible start true, linearSolverCausingRow at -1
    // and errorCoordinateFactor at 1.
    c.def(py::init<>());
    c.def_readwrite("stepReductionFailed", &SolverConvergenceData::stepReductionFailed);
    c.def_readwrite("discontinuousIterationSuccessful", &SolverConvergenceData::discontinuousIterationSuccessful);
    c.def_readwrite("linearSolverFailed", &SolverConvergenceData::linearSolverFailed);
    c.def_readwrite("linearSolverCausingRow", &SolverConvergenceData::linearSolverCausingRow);
    c.def_readwrite("newtonConverged", &SolverConvergenceData::newtonConverged);
    c.def_readwrite("newtonSolutionDiverged", &SolverConvergenceData::newtonSolutionDiverged);
    c.def_readwrite("jacobianUpdateRequested", &SolverConvergenceData::jacobianUpdateRequested);
    c.def_readwrite("massMatrixNotInvertible", &SolverConvergenceData::massMatrixNotInvertible);
    c.def_readwrite("discontinuousIterationError", &SolverConvergenceData::discontinuousIterationError);
    c.def_readwrite("residual", &SolverConvergenceData::residual);
    c.def_readwrite("lastResidual", &SolverConvergenceData::lastResidual);
    c.def_readwrite("contractivity", &SolverConvergenceData::contractivity);
    c.def_readwrite("errorCoordinateFactor", &SolverConvergenceData::errorCoordinateFactor);
    // The defaults are assigned into the existing object, so Python names that refer to it stay
    // valid and see the new values, while anything set through the properties is lost.
    c.def("InitializeData", &SolverConvergenceData::InitializeData, "initialize SolverConvergenceData by assigning default values");
    AddRepr(c, "SolverConvergenceData");
}

void RegisterSolverOutputData(py::module_& m)
{
    py::class_<SolverOutputData> c(m, "SolverOutputData");
    c.def(py::init<>());
    c.def_readwrite("finishedSuccessfully", &SolverOutputData::finishedSuccessfully);
    c.def_readwrite("verboseMode", &SolverOutputData::verboseMode);
    c.def_readwrite("verboseModeFile", &SolverOutputData::verboseModeFile);
    c.def_readwrite("stepInformation", &SolverOutputData::stepInformation);
    c.def_readwrite("writeToSolutionFile", &SolverOutputData::writeToSolutionFile);
    c.def_readwrite("writeToSolverFile", &SolverOutputData::writeToSolverFile);
    // This is the one vector of the record; the other properties here are plain flags and numbers,
    // which pybind11 converts by itself.
    c.def_readwrite("sensorValuesTemp", &SolverOutputData::sensorValuesTemp);
    c.def_readwrite("lastSolutionWritten", &SolverOutputData::lastSolutionWritten);
    c.def_readwrite("lastSensorsWritten", &SolverOutputData::lastSensorsWritten);
    c.def_readwrite("lastImageRecorded", &SolverOutputData::lastImageRecorded);
    c.def_readwrite("cpuStartTime", &SolverOutputData::cpuStartTime);
    c.def_readwrite("cpuLastTimePrinted", &SolverOutputData::cpuLastTimePrinted);
    c.def("InitializeData", &SolverOutputData::InitializeData, "initialize SolverOutputData by assigning default values");
    AddRepr(c, "SolverOutputData");
}

// Neither the streams nor sensorFileList has a property. The list holds pointers to streams that
// the solver deletes, so a reference kept by a script could outlive its stream.
void RegisterSolverFileData(py::module_& m)
{
    py::class_<SolverFileData> c(m, "SolverFileData");
    // Constructing a record touches no file: its two streams stay closed until Open is called on
    // them from C++.
    c.def(py::init<>());
    AddRepr(c, "SolverFileData");
}

} // namespace

// Call this once per module, since pybind11 throws when a type is registered a second time.
void RegisterSolverRecords(py::module_& m)
{
    // The order of these calls is free: none of the six classes is a base of another or occurs in
    // another's bound signatures.
    RegisterSolverTimer(m);
    RegisterSolverLocalData(m);
    RegisterSolverIterationData(m);
    RegisterSolverConvergenceData(m);
    RegisterSolverOutputData(m);
    RegisterSolverFileData(m);
}
