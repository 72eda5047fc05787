// Texts of the solver output files: the date text of the file headers and the
// type text of a sensor. The writers themselves are members of CSolverBase
// (WriteSolutionFileHeader, WriteCoordinatesToFile, WriteSensorsFileHeader,
// WriteSensorsToFile, FinalizeSolver), defined in SolutionFiles.cpp.
#pragma once

#include "foundation/ItemTypes.h"

#include <string>

//! local date and time of the call, to the second: "%Y-%m-%d,%H:%M:%S"
std::string GetDateTimeString();

//! "_None", "Node", "Object", "Body", "SuperElement", "Marker", "Load", "UserFunction";
//! any other value reports a system error and gives "Invalid"
std::string GetSensorTypeString(SensorType type);

class CSolverBase;

//! true if the run failed (a failed step reduction, failed pre-checks or a stage that
//! ended with an error); decides the end texts of FinalizeSolver and the file footer
bool SolverRunFailed(const CSolverBase& solver);
