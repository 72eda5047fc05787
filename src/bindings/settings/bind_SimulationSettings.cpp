// Registration group of the simulation settings classes, in the order in which
// a class comes before every class that nests it.
#include "bindings/registration.h"
#include "settings/generated/SimulationSettingsBindings.h"

void RegisterSimulationSettings(py::module_& m)
{
    tobrel::settings::BindSimulationSettingsRecords(m);
}
