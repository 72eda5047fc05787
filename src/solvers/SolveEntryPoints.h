// One-call solve operations of the system container: each call builds a fresh
// solver for one run on the computational system behind a MainSystem and
// destroys it before returning. Nothing of the solver survives the call except
// what it wrote into the system (states, post-processing data) and into files.
#pragma once

#include <pybind11/pybind11.h>
#include <string>

class MainSystem;
class MainSystemContainer;
class SimulationSettings;

//! runs the time integrator named solverName ("GeneralizedAlpha", "RungeKutta1",
//! "GeneralizedAlphaOldSolver") on the system; true if the solver reports success.
//! Errors are reported (PyError/SysError) and answered with false; nothing is thrown.
bool SystemContainerTimeIntegrationSolve(MainSystem& mainSystem, const std::string& solverName,
                                         const SimulationSettings& simulationSettings);

//! runs the static solver with its load steps on the system; true on success.
//! Errors are reported and answered with false; nothing is thrown.
bool SystemContainerStaticSolve(MainSystem& mainSystem, const SimulationSettings& simulationSettings);

//! registers TimeIntegrationSolve and StaticSolve on the Python class SystemContainer
//! (called by the class's registration, after GetSystem and before __repr__)
void AddSolveMembers(pybind11::class_<MainSystemContainer>& c);
