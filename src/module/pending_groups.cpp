// Registration groups whose classes do not exist yet. Each later group moves
// out of this file into the file next to the C++ it binds.
#include "module/registration.h"

void RegisterSolverClasses(py::module_&) {}
