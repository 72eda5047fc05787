// The settings checks every solver makes before a run changes anything: the solver classes
// (static, implicit, explicit) call them first in InitializeSolver, the two older integrators
// before their start. A setting for which the method is meaningless (an unstable spectral
// radius, a tolerance that accepts every residual, a step factor that never shrinks the step,
// times that run backwards) refuses the run while state, time and files are untouched.
#pragma once

#include "foundation/BasicDefinitions.h"

#include <string>

class CSystemData;
class SimulationSettings;

namespace tobrel {

//! the methods whose settings are checked
enum class RunMethod { Static, ImplicitSecondOrder, Explicit, LegacyExplicitEuler, LegacyGeneralizedAlpha };

//! the first setting that refuses a run of method on a system with numberOfAlgebraicCoordinates
//! multipliers, as "simulationSettings.<key> must be <valid range> (<why>), but is <value>";
//! empty if every setting fits
std::string RefusedRunSetting(const SimulationSettings& simulationSettings, RunMethod method, Index numberOfAlgebraicCoordinates);

//! the first name of a file that a run of method would open (solution file, solver information file,
//! sensor files) which holds a NUL character, as EmbeddedNullText naming its key (the system would
//! open another file, named by the part before the NUL); empty if every name fits
std::string RefusedFileName(const SimulationSettings& simulationSettings, const CSystemData& systemData, RunMethod method);

} // namespace tobrel
