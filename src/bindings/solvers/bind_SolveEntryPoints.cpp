// The solve members of the Python class SystemContainer. Both take their
// arguments by position or by name; the settings object is passed by reference, so
// the solver reads the very object the script handed in.
#include "solvers/SolveEntryPoints.h"

#include "foundation/BindingTools.h"
#include "settings/SimulationSettings.h"
#include "mainsystem/MainSystem.h"
#include "mainsystem/MainSystemContainer.h"

#include <string>

namespace py = pybind11;

void AddSolveMembers(py::class_<MainSystemContainer>& c)
{
    using tobrel::CheckedCall;
    c.def("TimeIntegrationSolve",
          CheckedCall<bool(MainSystemContainer&, MainSystem&, std::string, const SimulationSettings&)>(
              [](MainSystemContainer&, MainSystem& mainSystem, std::string solverName, const SimulationSettings& simulationSettings) {
                  return SystemContainerTimeIntegrationSolve(mainSystem, solverName, simulationSettings);
              }),
          "Solve system in time with a specific time integrator", py::arg("mainSystem"), py::arg("solverName"), py::arg("simulationSettings"));
    c.def("StaticSolve",
          CheckedCall<bool(MainSystemContainer&, MainSystem&, const SimulationSettings&)>(
              [](MainSystemContainer&, MainSystem& mainSystem, const SimulationSettings& simulationSettings) {
                  return SystemContainerStaticSolve(mainSystem, simulationSettings);
              }),
          "Statically solve system (linear/nonlinear)", py::arg("mainSystem"), py::arg("simulationSettings"));
}
