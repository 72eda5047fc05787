// Module entry of tobrelCPP: the module body registers every Python-visible
// name in start-up order. PYBIND11_MODULE performs the interpreter check
// against the Python version this library was compiled for.
#include "module/registration.h"
#include "foundation/Version.h"

namespace {
const char* moduleDocString =
    "TOBREL binding Python<->C++\n -> usage:\nSC=tob.SystemContainer()\nmbs=SC.AddSystem()\n"
    " see theDoc.pdf for tutorials, interface description and further information";
}

PYBIND11_MODULE(tobrelCPP, m)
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
