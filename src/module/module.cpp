// Module entry of tobrelCPP: the entry checks the interpreter against the
// Python version this library was compiled for, creates the module and runs
// the module body, which registers every Python-visible name in start-up order.
// A failing body turns into an ImportError carrying the failure's own text.
#include "bindings/registration.h"
#include "foundation/Version.h"
#include <string>

namespace {
const char* moduleDocString =
    "TOBREL binding Python<->C++\n -> usage:\nSC=tob.SystemContainer()\nmbs=SC.AddSystem()\n"
    " see theDoc.pdf for tutorials, interface description and further information";
}

static void pybind11_init_tobrelCPP(py::module_& m);
static py::module_::module_def tobrelModuleDefinition;

namespace {
//! the version this library was compiled for, as the interpreter writes it ("3.11")
const char* const compiledPythonVersion = PYBIND11_TOSTRING(PY_MAJOR_VERSION) "." PYBIND11_TOSTRING(PY_MINOR_VERSION);

//! The library registers its classes once per process: a second load under another module name
//! (import tobrelCPP beside import tobrel) would register them again, and the half-built second
//! module would damage the first. The entry therefore runs once; a later entry is refused.
enum class LoadState { notLoaded, loaded, failed };
LoadState loadState = LoadState::notLoaded;
std::string loadedModuleName;
} // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit_tobrelCPP()
{
    const char* interpreterVersion = Py_GetVersion();
    if (!tobrel::InterpreterVersionMatches(interpreterVersion, compiledPythonVersion)) {
        PyErr_Format(PyExc_ImportError, "Python version mismatch: module was compiled for Python %s, but the interpreter version is incompatible: %s.",
                     compiledPythonVersion, interpreterVersion);
        return nullptr;
    }
    if (loadState == LoadState::loaded) {
        PyErr_Format(PyExc_ImportError,
                     "tobrelCPP is already loaded in this process as module '%s'; it cannot be loaded a second time under another "
                     "name: import it either through the package (import tobrel) or directly (import tobrelCPP), not both",
                     loadedModuleName.c_str());
        return nullptr;
    }
    if (loadState == LoadState::failed) {
        PyErr_SetString(PyExc_ImportError, "tobrelCPP: an earlier load of the module failed in this process; restart the interpreter");
        return nullptr;
    }
    loadState = LoadState::failed; // until the body has run through
    PYBIND11_ENSURE_INTERNALS_READY
    auto m = py::module_::create_extension_module("tobrelCPP", nullptr, &tobrelModuleDefinition);
    try {
        pybind11_init_tobrelCPP(m);
        const char* name = PyModule_GetName(m.ptr());
        if (name == nullptr) { PyErr_Clear(); name = "tobrelCPP"; }
        loadedModuleName = name;
        loadState = LoadState::loaded;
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
