// Python classes of the six solver working records. Each class has a
// constructor without arguments, a read-write property per member (bound
// straight to the member, no range check) and the record's few operations.
// The work vectors are exposed as properties of the vector type itself; the
// module registers no conversion for that type, so they cannot be used from
// Python (reading or writing one raises the binding's conversion error).
#include "bindings/registration.h"
#include "settings/SettingsSupport.h"
#include "solvers/SolverData.h"

#include <string>

namespace {

//! one read-write property per field of the record's field list (Record names the record)
#define TOBREL_BIND_SOLVER_FIELD(type, name, value) c.def_readwrite(#name, &Record::name);

template <typename R>
void AddRepr(py::class_<R>& c, const char* className)
{
    c.def("__repr__", [className](const R& record) { return tobrel::settings::SettingsRepr(record, className); });
}

void RegisterSolverTimer(py::module_& m)
{
    py::class_<CSolverTimer> c(m, "CSolverTimer");
    c.def(py::init<>());
    using Record = CSolverTimer;
    TOBREL_CSOLVERTIMER_FIELDS(TOBREL_BIND_SOLVER_FIELD)
    c.def("Reset", &CSolverTimer::Reset,
          "reset solver timings to initial state by assigning default values; useSolverTimer sets the useTimer flag",
          py::arg("useSolverTimer"));
    c.def("Sum", &CSolverTimer::Sum, "compute sum of all timers (except for those counted multiple, e.g., jacobians");
    // the argument is converted into a value of its own: neither the timer nor a Python variable changes
    c.def("StartTimer", [](const CSolverTimer& timer, Real value) { timer.StartTimer(value); },
          "start timer function for a given variable; subtracts current CPU time from value", py::arg("value"));
    c.def("StopTimer", [](const CSolverTimer& timer, Real value) { timer.StopTimer(value); },
          "stop timer function for a given variable; adds current CPU time to value", py::arg("value"));
    c.def("ToString", &CSolverTimer::ToString, "converts the current timings to a string");
    AddRepr(c, "CSolverTimer");
}

void RegisterSolverLocalData(py::module_& m)
{
    py::class_<SolverLocalData> c(m, "SolverLocalData");
    c.def(py::init<>());
    c.def_readwrite("nODE2", &SolverLocalData::nODE2);
    c.def_readwrite("nODE1", &SolverLocalData::nODE1);
    c.def_readwrite("nAE", &SolverLocalData::nAE);
    c.def_readwrite("nData", &SolverLocalData::nData);
    c.def_readwrite("nSys", &SolverLocalData::nSys);
    c.def_readwrite("startAE", &SolverLocalData::startAE);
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
    c.def("SetLinearSolverType", &SolverLocalData::SetLinearSolverType,
          "set linear solver type and matrix version: links system matrices to according dense/sparse versions",
          py::arg("type"));
    c.def("GetLinearSolverType", &SolverLocalData::GetLinearSolverType, "return current linear solver type (dense/sparse)");
    AddRepr(c, "SolverLocalData");
}

void RegisterSolverIterationData(py::module_& m)
{
    py::class_<SolverIterationData> c(m, "SolverIterationData");
    c.def(py::init<>());
    using Record = SolverIterationData;
    TOBREL_SOLVERITERATIONDATA_FIELDS(TOBREL_BIND_SOLVER_FIELD)
    c.def("ToString", &SolverIterationData::ToString, "convert iteration statistics to string; used for displayStatistics option");
    AddRepr(c, "SolverIterationData");
}

void RegisterSolverConvergenceData(py::module_& m)
{
    py::class_<SolverConvergenceData> c(m, "SolverConvergenceData");
    c.def(py::init<>());
    using Record = SolverConvergenceData;
    TOBREL_SOLVERCONVERGENCEDATA_FIELDS(TOBREL_BIND_SOLVER_FIELD)
    c.def("InitializeData", &SolverConvergenceData::InitializeData, "initialize SolverConvergenceData by assigning default values");
    AddRepr(c, "SolverConvergenceData");
}

void RegisterSolverOutputData(py::module_& m)
{
    py::class_<SolverOutputData> c(m, "SolverOutputData");
    c.def(py::init<>());
    using Record = SolverOutputData;
    TOBREL_SOLVEROUTPUTDATA_FIELDS(TOBREL_BIND_SOLVER_FIELD)
    c.def("InitializeData", &SolverOutputData::InitializeData, "initialize SolverOutputData by assigning default values");
    AddRepr(c, "SolverOutputData");
}

void RegisterSolverFileData(py::module_& m)
{
    py::class_<SolverFileData> c(m, "SolverFileData");
    c.def(py::init<>());
    AddRepr(c, "SolverFileData");
}

} // namespace

void RegisterSolverRecords(py::module_& m)
{
    RegisterSolverTimer(m);
    RegisterSolverLocalData(m);
    RegisterSolverIterationData(m);
    RegisterSolverConvergenceData(m);
    RegisterSolverOutputData(m);
    RegisterSolverFileData(m);
}
