// Solution, sensor and solver information files of the solvers: headers, data
// lines at the write periods, and the end-of-run report with the file footer.
//
// Numbers in the solution and sensor files are written by the file stream's own
// formatting (precision solutionSettings.outputPrecision, set when the file is
// opened). The writers allocate nothing: they stream straight from the state
// vectors, so writing a line in every step keeps a step free of allocations.
#include "solvers/SolutionFiles.h"

#include "foundation/ErrorReporting.h"
#include "graphics/RendererLink.h"
#include "solvers/CSolverBase.h"
#include "system/CSensor.h"
#include "system/CSystem.h"

#include <algorithm>
#include <ctime>

namespace {
//! tolerance of the write-period test: a line is due once t reaches the due time up to this
constexpr Real writePeriodTolerance = 1e-10;
} // namespace

// The comma goes before each value, so the caller has to write the first column (the time) itself:
// a time of 0.5 and v = [1, 2] give 0.5,1,2. An empty vector adds nothing, not even a comma, which
// lets the line writers pass vectors of length zero without a test.
void WriteCommaSeparated(std::ostream& file, const Vector& v)
{
    const Real* values = v.GetDataPointer();
    for (Index i = 0; i < v.NumberOfItems(); i++) { file << ',' << values[i]; }
}

// A refused time leaves dueTime untouched; an accepted one moves it on by a period, but not to a
// time before t. With period 0.01 and dueTime 0.01, t = 0.004 is refused, while t = 0.01 is
// accepted and gives 0.02. If a large step then lands on t = 0.05, max(0.03, 0.05) sets 0.05, so
// skipped periods are not made up by a burst of lines. With period 0, dueTime stays at the last
// written time and each later step is due.
bool LineIsDue(Real t, Real initialTime, Real& dueTime, Real period)
{
    // A time summed up from step sizes can end a hair below the due time, as 0.0099999999999 for
    // 0.01; without the tolerance its line would slip to the next step. The initial time passes
    // whatever dueTime holds.
    if (t != initialTime && t - dueTime < -writePeriodTolerance) { return false; }
    dueTime = std::max(dueTime + period, t);
    return true;
}

namespace {

//! the written column counts of the solution file
struct WrittenCounts {
    Index nODE2, nODE1, nAE, nData;
    Index nVel2, nAcc2, nVel1, nAEw, nDataw;
};

// Both the header and the data lines take their columns from here, which keeps the announced and
// the written columns in step. ODE2 and ODE1 coordinates have no export switch, so their system
// counts are also their written counts. A static solver gets zero velocity and acceleration
// columns even if the settings ask for them.
WrittenCounts GetWrittenCounts(const CSystemData& systemData, const SolutionSettings& s, bool isStatic)
{
    WrittenCounts c;
    c.nODE2 = systemData.GetNumberOfCoordinatesODE2();
    c.nODE1 = systemData.GetNumberOfCoordinatesODE1();
    c.nAE = systemData.GetNumberOfCoordinatesAE();
    c.nData = systemData.GetNumberOfCoordinatesData();
    c.nVel2 = (s.exportVelocities && !isStatic) ? c.nODE2 : 0;
    c.nAcc2 = (s.exportAccelerations && !isStatic) ? c.nODE2 : 0;
    c.nVel1 = (s.exportODE1Velocities && !isStatic) ? c.nODE1 : 0;
    c.nAEw = s.exportAlgebraicCoordinates ? c.nAE : 0;
    c.nDataw = s.exportDataCoordinates ? c.nData : 0;
    return c;
}

} // namespace

std::string GetDateTimeString()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the record of this call; localtime would return one shared by the whole
    // process, which another thread may overwrite.
    localtime_r(&now, &local);
    char text[64];
    // strftime returns 0 if the text does not fit, and the buffer content is then unspecified and
    // must not be read. This format takes 19 characters and the closing NUL.
    if (std::strftime(text, sizeof(text), "%Y-%m-%d,%H:%M:%S", &local) == 0) { return std::string(); }
    return std::string(text);
}

std::string GetSensorTypeString(SensorType type)
{
    // The switch runs on the integer so that 0 can be a label without naming an enumerator. None
    // of the enumerators listed here can have the value 0, because a second label of the same
    // value would not compile.
    switch (static_cast<std::int32_t>(type)) {
    case 0: return "_None";
    case static_cast<std::int32_t>(SensorType::Node): return "Node";
    case static_cast<std::int32_t>(SensorType::Object): return "Object";
    case static_cast<std::int32_t>(SensorType::Body): return "Body";
    case static_cast<std::int32_t>(SensorType::SuperElement): return "SuperElement";
    case static_cast<std::int32_t>(SensorType::Marker): return "Marker";
    case static_cast<std::int32_t>(SensorType::Load): return "Load";
    case static_cast<std::int32_t>(SensorType::UserFunction): return "UserFunction";
    default:
        SysError("GetSensorTypeString: invalid variable type");
        return "Invalid";
    }
}

// Either flag is enough. FinalizeSolver asks once, at its start, and uses that answer for all its
// texts, so both flags need their final values before it is called.
bool SolverRunFailed(const CSolverBase& solver)
{
    return solver.conv.stepReductionFailed || !solver.output.finishedSuccessfully;
}

// Data lines do not depend on writeFileHeader, so a file may hold lines without this header. The
// column names follow the order in which WriteCoordinatesToFile streams the vectors; a change of
// that order has to be made in both methods.
void CSolverBase::WriteSolutionFileHeader(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    const SolutionSettings& s = simulationSettings.solutionSettings;
    if (!output.writeToSolutionFile || !s.writeFileHeader) { return; }

    const bool isStatic = IsStaticSolver();
    const WrittenCounts c = GetWrittenCounts(computationalSystem.GetSystemData(), s, isStatic);
    SolverOutputFile& f = file.solutionFile;

    f << "#Tobrel " << GetSolverName() << " " << (isStatic ? "static " : "") << "solver solution file\n";
    f << "#simulation started=" << GetDateTimeString() << "\n";
    f << "#columns contain: time, ODE2 displacements";
    if (c.nVel2 > 0) { f << ", ODE2 velocities"; }
    if (c.nAcc2 > 0) { f << ", ODE2 accelerations"; }
    if (c.nODE1 > 0) { f << ", ODE1 coordinates"; }
    if (c.nVel1 > 0) { f << ", ODE1 velocities"; }
    // The algebraic and data columns are named by their export switch alone, also for a system
    // without such coordinates; the count lines below then show 0 for them.
    if (s.exportAlgebraicCoordinates) { f << ", AE coordinates"; }
    if (s.exportDataCoordinates) { f << ", Data coordinates"; }
    f << "\n";
    f << "#number of system coordinates [nODE2, nODE1, nAlgebraic, nData] = [" << c.nODE2 << "," << c.nODE1 << "," << c.nAE << ","
      << c.nData << "]\n";
    // With nODE2 = 6, nAE = 3, no ODE1 or data coordinates, and only velocities and algebraic
    // coordinates exported, this line reads [6,6,0,0,0,3,0] and the total below is 15. A data line
    // then has 16 entries, the time included.
    f << "#number of written coordinates [nODE2, nVel2, nAcc2, nODE1, nVel1, nAlgebraic, nData] = [" << c.nODE2 << "," << c.nVel2 << ","
      << c.nAcc2 << "," << c.nODE1 << "," << c.nVel1 << "," << c.nAEw << "," << c.nDataw << "]\n";
    f << "#total columns exported  (excl. time) = " << (c.nODE2 + c.nVel2 + c.nAcc2 + c.nODE1 + c.nVel1 + c.nAEw + c.nDataw) << "\n";
    // The planned number comes from the settings; the number of steps really done is known only at
    // the end and stands in the footer.
    if (isStatic) {
        f << "#number of load steps (planned) = " << simulationSettings.staticSolver.numberOfLoadSteps << "\n";
    } else {
        f << "#number of time steps (planned) = " << simulationSettings.timeIntegration.numberOfSteps << "\n";
    }
    f << "#\n";
    if (!s.solutionInformation.empty()) { f << "#solution information = " << s.solutionInformation << "\n"; }
    f.CheckWritten(computationalSystem.GetSystemData().GetCData().currentState.time);
}

void CSolverBase::WriteCoordinatesToFile(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    const SolutionSettings& s = simulationSettings.solutionSettings;
    const CData& cData = computationalSystem.GetSystemData().GetCData();
    const CSystemState& state = cData.currentState;
    // The test has a side effect: lastSolutionWritten moves on even if the file then turns out to
    // be closed.
    if (!LineIsDue(state.time, cData.initialState.time, output.lastSolutionWritten, s.solutionWritePeriod)) { return; }

    SolverOutputFile& f = file.solutionFile;
    if (!f.is_open()) { return; } // a closed stream would swallow the line anyway

    const bool isStatic = IsStaticSolver();
    const WrittenCounts c = GetWrittenCounts(computationalSystem.GetSystemData(), s, isStatic);
    f << state.time;
    // The ODE1 coordinates need no count test, since an empty vector writes nothing. The
    // velocities and accelerations do need it: their vectors can hold values although the solver
    // is static or the export is off.
    WriteCommaSeparated(f, state.ODE2Coords);
    if (c.nVel2 > 0) { WriteCommaSeparated(f, state.ODE2Coords_t); }
    if (c.nAcc2 > 0) { WriteCommaSeparated(f, state.ODE2Coords_tt); }
    WriteCommaSeparated(f, state.ODE1Coords);
    if (c.nVel1 > 0) { WriteCommaSeparated(f, state.ODE1Coords_t); }
    if (s.exportAlgebraicCoordinates) { WriteCommaSeparated(f, state.AECoords); }
    if (s.exportDataCoordinates) { WriteCommaSeparated(f, state.dataCoords); }
    f << "\n";
    f.CheckWritten(state.time);
}

void CSolverBase::WriteSensorsFileHeader(CSystem& computationalSystem, const SimulationSettings& /*simulationSettings*/)
{
    const CSystemData& systemData = computationalSystem.GetSystemData();
    const ResizableArray<CSensor*>& sensors = systemData.GetCSensors();
    // Sensor i belongs to entry i of the file list. The shorter length bounds the loop, and a null
    // entry skips its sensor without shifting the index of the later ones.
    const Index n = std::min(sensors.NumberOfItems(), file.sensorFileList.NumberOfItems());
    const bool isStatic = IsStaticSolver();
    for (Index i = 0; i < n; i++) {
        SolverOutputFile* stream = file.sensorFileList[i];
        if (stream == nullptr) { continue; }
        const CSensor& sensor = *sensors[i];
        SolverOutputFile& f = *stream;
        f << "#Tobrel " << GetSolverName() << " " << (isStatic ? "static " : "") << "sensor output file\n";
        f << "#measure " << GetSensorTypeString(sensor.GetType());
        if (sensor.GetType() != SensorType::UserFunction) { f << " number = " << sensor.GetTypeDependentIndex(); }
        f << "\n";
        f << "#OutputVariableType = " << GetOutputVariableTypeString(sensor.GetOutputVariableType()) << "\n";
        f << "#simulation started = " << GetDateTimeString() << "\n";
        f << "#columns contain: time, comma separated sensor values (e.g, x,y,z position coordinates)\n";
        // The sensor is evaluated here only to learn how many values it gives. The buffer is
        // shared with WriteSensorsToFile, which fills it anew for each line.
        sensor.GetSensorValues(systemData, output.sensorValuesTemp, ConfigurationType::Current);
        f << "#number of sensor values = " << output.sensorValuesTemp.NumberOfItems() << "\n";
        f << "#\n";
        f.CheckWritten(systemData.GetCData().currentState.time);
    }
}

void CSolverBase::WriteSensorsToFile(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    const CSystemData& systemData = computationalSystem.GetSystemData();
    const CData& cData = systemData.GetCData();
    const Real t = cData.currentState.time;
    // One test serves all sensors, with a due time separate from that of the solution file. It has
    // to stay outside the loop: with due time 0.01, period 0.01 and t = 0.01, the first sensor
    // would move the due time to 0.02 and the second would be refused.
    if (!LineIsDue(t, cData.initialState.time, output.lastSensorsWritten, simulationSettings.solutionSettings.sensorsWritePeriod)) { return; }

    const ResizableArray<CSensor*>& sensors = systemData.GetCSensors();
    const Index n = std::min(sensors.NumberOfItems(), file.sensorFileList.NumberOfItems());
    for (Index i = 0; i < n; i++) {
        SolverOutputFile* stream = file.sensorFileList[i];
        if (stream == nullptr) { continue; }
        // Each sensor overwrites the same buffer, so its line is streamed before the next sensor
        // is evaluated.
        sensors[i]->GetSensorValues(systemData, output.sensorValuesTemp, ConfigurationType::Current);
        *stream << t;
        WriteCommaSeparated(*stream, output.sensorValuesTemp);
        *stream << "\n";
        stream->CheckWritten(t);
    }
}

// Ends a failed run on the same path as a good one; only the texts differ. The order matters: the
// evaluation of the linear objects needs the solver data and the footer needs the open solution
// file, so freeing memory and closing files come after them.
void CSolverBase::FinalizeSolver(CSystem& computationalSystem, const SimulationSettings& simulationSettings)
{
    PostProcessData& postProcessData = computationalSystem.GetPostProcessData();
    const bool failed = SolverRunFailed(*this);
    // the collected linear objects were not evaluated one by one during the run: their work data
    // get the final state; evaluations with this record then go object by object again
    computationalSystem.EvaluateCollectedODE2LHS(data.tempCompData);
    data.tempCompData.linearODE2Terms.Clear();

    if (IsVerboseCheck(1)) {
        // a failed run never ends with a text that reads like success
        if (failed) {
            VerboseWrite(1, "solver failed after " + ToString(timer.total) + " seconds.\n");
        } else if (postProcessData.stopSimulation.load(std::memory_order_acquire)) {
            // Failure is tested first, so a run that was both stopped and failed reads as failed.
            // The footer and the visualization message do not mention a stop by the user.
            VerboseWrite(1, "solver stopped by user after " + ToString(timer.total) + " seconds.\n");
        } else {
            VerboseWrite(1, "solver finished after " + ToString(timer.total) + " seconds.\n");
        }
        if (simulationSettings.displayComputationTime) { VerboseWrite(1, timer.ToString()); }
        if (simulationSettings.displayStatistics) { VerboseWrite(1, it.ToString()); }
    }

    // the footer says the run ended: it is written only after every line before it has reached the file
    if (simulationSettings.solutionSettings.writeFileFooter && output.writeToSolutionFile && file.solutionFile.FlushChecked(it.currentTime)) {
        SolverOutputFile& f = file.solutionFile;
        // A failed run gets this line too, so it is no sign of success by itself; the flags and
        // the failure line below tell the result.
        f << "#simulation finished=" << GetDateTimeString() << "\n";
        f << "#Solver Info:"
          << " stepReductionFailed(or step failed)=" << conv.stepReductionFailed
          << ",discontinuousIterationSuccessful=" << conv.discontinuousIterationSuccessful
          << ",newtonSolutionDiverged=" << conv.newtonSolutionDiverged
          << ",massMatrixNotInvertible=" << conv.massMatrixNotInvertible
          << ",total time steps=" << it.NumberOfStepsDone()
          << ",total Newton iterations=" << it.newtonStepsCount
          << ",total Newton jacobians=" << it.newtonJacobiCount << "\n";
        if (failed) { f << "#simulation failed (solver did not finish successfully)\n"; }
    }

    // the frame requested with the last step is written before the solve returns
    if (tobrel::renderer::WindowOpenAndRunning() && !postProcessData.WaitForRequestedImage(true)) {
        PyWarning("CSystem::UpdatePostProcessData:: timeout for record image; try to decrease scene complexity");
    }
    // Stored after the wait for the image: a thread that sees true through an acquire load also
    // sees what this thread wrote before.
    postProcessData.simulationFinished.store(true, std::memory_order_release);

    // Frees the matrices and vectors of the solver data; the timer and iteration records are
    // separate and keep their values.
    if (simulationSettings.cleanUpMemory) { data.CleanUpMemory(); }

    postProcessData.SetVisualizationMessage(failed ? "Solver finished with errors" : "Solver finished successfully");

    CloseAndReleaseFiles();
}
