// Registration groups whose classes do not exist yet. Each later group moves
// out of this file into the file next to the C++ it binds.
#include "module/registration.h"

void RegisterSolverRecords(py::module_&) {}
void RegisterSolverClasses(py::module_&) {}
void RegisterMainSystem(py::module_&) {}
void RegisterSystemData(py::module_&) {}
void RegisterIndexClasses(py::module_&) {}
void RegisterSystemContainer(py::module_&) {}
