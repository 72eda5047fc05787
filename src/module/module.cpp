// Module entry of tobrelCPP: the entry checks the interpreter against the
// Python version this library was compiled for, creates the module and runs
// the module body, which registers every Python-visible name in start-up order.
// A failing body turns into an ImportError carrying the failure's own text.
#include "module/registration.h"
#include "foundation/Version.h"
#include <string>

namespace {
const char* moduleDocString =
    "TOBREL binding Python<->C++\n -> usage:\nSC=tob.SystemContainer()\nmbs=SC.AddSystem()\n"
    " see theDoc.pdf for tutorials, interface description and further information";
}

static void pybind11_init_tobrelCPP(py::module_& m);
static py::module_::module_def tobrelModuleDefinition;

extern "C" PYBIND11_EXPORT PyObject* PyInit_tobrelCPP()
{
    PYBIND11_CHECK_PYTHON_VERSION
    PYBIND11_ENSURE_INTERNALS_READY
    auto m = py::module_::create_extension_module("tobrelCPP", nullptr, &tobrelModuleDefinition);
    try {
        pybind11_init_tobrelCPP(m);
        return m.ptr();
    } catch (py::error_already_set& e) {
        std::string text = e.what();
        PyErr_Clear(); // the caught error holds its own copy
        PyErr_SetString(PyExc_ImportError, text.c_str());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    return nullptr; // the partly filled module is released with m
}

static void pybind11_init_tobrelCPP(py::module_& m)
{
    m.doc() = moduleDocString;                          // 1
    py::dict variablesDictionary;                       // 2
    py::dict sysDictionary;

    RegisterFunctionTest(m);                            // 3
    RegisterFunctionStopRenderer(m, sysDictionary);     // 4
    RegisterEnumerationsItemTypes(m);                   // 5
    RegisterSimulationSettings(m);                      // 6
    RegisterVisualizationSettings(m);                   // 7
    RegisterSolverRecords(m);                           // 8
    RegisterSolverClasses(m);                           // 9
    RegisterEnumerationsSystem(m);                      // 10
    RegisterModuleFunctions(m);                         // 11

    m.attr("variables") = variablesDictionary;          // 12
    m.attr("sys") = sysDictionary;

    RegisterMainSystem(m);                              // 13
    RegisterSystemData(m);                              // 14
    RegisterIndexClasses(m);                            // 15
    RegisterMatrixContainer(m);                         // 16
    RegisterSystemContainer(m);                         // 17

    m.attr("__version__") = tobrel::versionString;      // 18
}
