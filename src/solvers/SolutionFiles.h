// Texts and data lines of the solver output files: the date text of the file headers,
// the type text of a sensor, the comma-separated columns and the write-period test. The writers themselves are members of CSolverBase
// (WriteSolutionFileHeader, WriteCoordinatesToFile, WriteSensorsFileHeader,
// WriteSensorsToFile, FinalizeSolver), defined in SolutionFiles.cpp.
#pragma once

#include "foundation/ItemTypes.h"
#include "foundation/Vector.h"

#include <ostream>
#include <string>

//! writes "," + value for every item of v: the data columns of a solution or sensor file line
void WriteCommaSeparated(std::ostream& file, const Vector& v);

//! the write-period test of the file writers: true if a line is due at time t (always at the
//! initial time, else once t reaches dueTime up to a small tolerance); then advances dueTime by period
bool LineIsDue(Real t, Real initialTime, Real& dueTime, Real period);

//! local date and time of the call, to the second: "%Y-%m-%d,%H:%M:%S"
std::string GetDateTimeString();

//! "_None", "Node", "Object", "Body", "SuperElement", "Marker", "Load", "UserFunction";
//! any other value reports a system error and gives "Invalid"
std::string GetSensorTypeString(SensorType type);

class CSolverBase;

//! true if the run failed (a failed step reduction, failed pre-checks or a stage that
//! ended with an error); decides the end texts of FinalizeSolver and the file footer
bool SolverRunFailed(const CSolverBase& solver);
