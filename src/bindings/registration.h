// Registration groups of the Python module tobrelCPP.
// The module body (module.cpp) calls them in start-up order; each group is
// defined in the file next to the C++ it binds.
#pragma once
#include <pybind11/pybind11.h>

namespace py = pybind11;

// step 3, 4
void RegisterFunctionTest(py::module_& m);
void RegisterFunctionStopRenderer(py::module_& m, py::dict sysDictionary);
// step 5: AccessFunctionType, ObjectType, NodeType, NodeGroup (each exported)
void RegisterEnumerationsItemTypes(py::module_& m);
// step 6
void RegisterSimulationSettings(py::module_& m);
// step 7
void RegisterVisualizationSettings(py::module_& m);
// step 8
void RegisterSolverRecords(py::module_& m);
// step 9
void RegisterSolverClasses(py::module_& m);
// step 10: OutputVariableType, ConfigurationType, ItemType, DynamicSolverType, KeyCode, LinearSolverType
void RegisterEnumerationsSystem(py::module_& m);
// step 11 (StartRenderer, DoRendererIdleTasks and Go come from the renderer's group)
void RegisterModuleFunctions(py::module_& m);
void RegisterFunctionsStartRenderer(py::module_& m);
void RegisterFunctionGo(py::module_& m);
// steps 13 to 17
void RegisterMainSystem(py::module_& m);
void RegisterSystemData(py::module_& m);
void RegisterIndexClasses(py::module_& m);
void RegisterMatrixContainer(py::module_& m);
void RegisterSystemContainer(py::module_& m);
