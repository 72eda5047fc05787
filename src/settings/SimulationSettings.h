// The simulation settings tree (solver options): SimulationSettings with
// TimeIntegrationSettings, SolutionSettings, StaticSolverSettings,
// LinearSolverSettings and their nested records. The classes are generated from
// tools/settingsgen/simulation_tables.py; a solver receives the root by reference
// and reads it while it runs.
#pragma once

#include "settings/generated/SimulationSettings.h"
