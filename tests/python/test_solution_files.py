"""Solution, sensor and solver information files as a script finds them after a
solve: exact header lines, write periods, footers (also of failed runs),
directories, appending, and files that cannot be opened."""
import re

import numpy as np
import pytest

import tobrel
from oscillator_model import add_coordinate_load, add_oscillator, dynamic_settings, new_system, read_file, static_settings

DATE = r"\d{4}-\d{2}-\d{2},\d{2}:\d{2}:\d{2}"
DYNAMIC_NAME = "implicit second order time integration"
STATIC_NAME = "nonlinear static solver"
FAILED_LINE = "#simulation failed (solver did not finish successfully)"


def solve_quietly(call, *args):
    """result of a solve call; a reported error (RuntimeError) counts as False"""
    try:
        return call(*args)
    except RuntimeError:
        return False


def footer_fields(footer):
    """the key=value pairs of the '#Solver Info:' line"""
    line = next(line for line in footer if line.startswith("#Solver Info: "))
    return dict(item.split("=") for item in line[len("#Solver Info: "):].split(","))


def test_dynamic_header_data_and_footer(tmp_path):
    g = 9.81
    SC, mbs, node = new_system(mass=2.0, stiffness=0.0, force=-2.0 * g, n=3)
    s = dynamic_settings(tmp_path, steps=10)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s) is True

    header, rows, footer = read_file(tmp_path / 'solution.txt')
    assert header[0] == "#Tobrel " + DYNAMIC_NAME + " solver solution file"
    assert re.fullmatch("#simulation started=" + DATE, header[1])
    assert header[2:] == [
        "#columns contain: time, ODE2 displacements, ODE2 velocities, ODE2 accelerations, AE coordinates, Data coordinates",
        "#number of system coordinates [nODE2, nODE1, nAlgebraic, nData] = [3,0,0,0]",
        "#number of written coordinates [nODE2, nVel2, nAcc2, nODE1, nVel1, nAlgebraic, nData] = [3,3,3,0,0,0,0]",
        "#total columns exported  (excl. time) = 9",
        "#number of time steps (planned) = 10",
        "#"]

    times = [r[0] for r in rows]
    assert times == pytest.approx(np.linspace(0, 1, 11), abs=1e-12)
    assert all(len(r) == 10 for r in rows)
    # the last line is the final state: free fall under constant force, x = -g t^2/2, v = -g t
    last = rows[-1]
    assert last[1:4] == pytest.approx([-g / 2] * 3, rel=1e-8)
    assert last[4:7] == pytest.approx([-g] * 3, rel=1e-8)
    assert last[1:4] == pytest.approx(list(mbs.systemData.GetODE2Coordinates()), rel=1e-9)

    assert re.fullmatch("#simulation finished=" + DATE, footer[0])
    fields = footer_fields(footer)
    assert fields["stepReductionFailed(or step failed)"] == "0"
    assert fields["discontinuousIterationSuccessful"] == "1"
    assert fields["newtonSolutionDiverged"] == "0"
    assert fields["total time steps"] == "10"
    assert int(fields["total Newton iterations"]) >= 10
    assert set(fields) == {"stepReductionFailed(or step failed)", "discontinuousIterationSuccessful",
                           "newtonSolutionDiverged", "massMatrixNotInvertible", "total time steps",
                           "total Newton iterations", "total Newton jacobians"}
    assert FAILED_LINE not in footer


def test_static_run_writes_no_velocities_and_load_steps(tmp_path):
    k, F = 200.0, 10.0
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = add_oscillator(mbs, stiffness=k)
    add_coordinate_load(mbs, node, F)
    mbs.Assemble()
    s = static_settings(tmp_path, load_steps=4)
    s.solutionSettings.exportVelocities = True
    s.solutionSettings.exportAccelerations = True
    s.solutionSettings.solutionInformation = "spring test"
    assert SC.StaticSolve(mbs, s) is True

    header, rows, footer = read_file(tmp_path / 'solution.txt')
    assert header[0] == "#Tobrel " + STATIC_NAME + " static solver solution file"
    assert header[2] == "#columns contain: time, ODE2 displacements, AE coordinates, Data coordinates"
    assert header[4] == "#number of written coordinates [nODE2, nVel2, nAcc2, nODE1, nVel1, nAlgebraic, nData] = [1,0,0,0,0,0,0]"
    assert header[5] == "#total columns exported  (excl. time) = 1"
    assert header[6] == "#number of load steps (planned) = 4"
    assert header[7:] == ["#", "#solution information = spring test"]
    # every load step is written; linear load steps: u = lambda F / k
    assert [r[0] for r in rows] == pytest.approx([0, 0.25, 0.5, 0.75, 1.0])
    assert [r[1] for r in rows] == pytest.approx([lam * F / k for lam in (0, 0.25, 0.5, 0.75, 1.0)], rel=1e-9, abs=1e-14)
    assert footer_fields(footer)["total time steps"] == "4"


@pytest.mark.parametrize("period,expected", [
    (10.0, [0.0, 1.0]),                      # longer than the run: initial and final line only
    (0.25, [0.0, 0.3, 0.5, 0.8, 1.0]),       # due times 0.25, then t, then t + period ...
    (0.04, [0.1 * i for i in range(11)]),    # a step passing several periods writes once
])
def test_write_periods(tmp_path, period, expected):
    SC, mbs, node = new_system(stiffness=10.0)
    s = dynamic_settings(tmp_path, steps=10)
    s.solutionSettings.solutionWritePeriod = period
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    header, rows, footer = read_file(tmp_path / 'solution.txt')
    assert [r[0] for r in rows] == pytest.approx(expected, abs=1e-12)


def test_header_and_footer_switches(tmp_path):
    SC, mbs, node = new_system(stiffness=10.0)
    s = dynamic_settings(tmp_path, steps=4)
    s.solutionSettings.writeFileHeader = False
    s.solutionSettings.writeFileFooter = False
    s.solutionSettings.exportVelocities = False
    s.solutionSettings.exportAccelerations = False
    s.solutionSettings.exportAlgebraicCoordinates = False
    s.solutionSettings.exportDataCoordinates = False
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    lines = open(tmp_path / 'solution.txt').read().splitlines()
    assert not any(line.startswith('#') for line in lines)
    assert [len(line.split(',')) for line in lines] == [2] * 5

    s.solutionSettings.writeSolutionToFile = False
    (tmp_path / 'solution.txt').unlink()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    assert not (tmp_path / 'solution.txt').exists()


def test_append_and_truncate(tmp_path):
    SC, mbs, node = new_system(stiffness=10.0)
    s = dynamic_settings(tmp_path, steps=2)
    for _ in range(2):
        assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    text = open(tmp_path / 'solution.txt').read()
    assert text.count("#Tobrel ") == 1

    s.solutionSettings.appendToFile = True
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    text = open(tmp_path / 'solution.txt').read()
    assert text.count("#Tobrel ") == 2 and text.count("#Solver Info:") == 2


def test_directories_are_created(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    SC, mbs, node = new_system(stiffness=10.0)
    s = dynamic_settings(tmp_path, steps=2)
    s.solutionSettings.coordinatesSolutionFileName = 'out/a/b.txt'
    s.timeIntegration.verboseModeFile = 1
    s.solutionSettings.solverInformationFileName = 'info/solver.txt'
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    assert (tmp_path / 'out' / 'a' / 'b.txt').is_file()
    info = (tmp_path / 'info' / 'solver.txt').read_text()
    assert "TOBREL V" + tobrel.GetVersionString() + " solver: " + DYNAMIC_NAME + "\n" in info
    assert "solver finished after " in info


def test_solution_file_that_cannot_be_opened_is_reported(tmp_path, capsys):
    SC, mbs, node = new_system(stiffness=10.0)
    s = dynamic_settings(tmp_path, steps=2)
    s.solutionSettings.coordinatesSolutionFileName = str(tmp_path)  # a directory
    with pytest.raises(RuntimeError):
        SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    assert "failed to open solution file '" + str(tmp_path) + "'" in capsys.readouterr().out


def test_sensor_and_solver_information_files_that_cannot_be_opened_are_reported(tmp_path, capsys):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = add_oscillator(mbs, stiffness=0.0, force=1.0)
    good = tmp_path / 'good.txt'
    for fileName in (str(good), str(tmp_path)):  # the second name is a directory
        mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': node, 'writeToFile': True, 'fileName': fileName,
                       'outputVariableType': tobrel.OutputVariableType.Coordinates})
    mbs.Assemble()
    s = dynamic_settings(tmp_path, steps=4)
    s.timeIntegration.verboseModeFile = 1
    s.solutionSettings.solverInformationFileName = str(tmp_path)
    with pytest.raises(RuntimeError):
        SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    out = capsys.readouterr().out
    assert "failed to open sensor file '" + str(tmp_path) + "' (sensor number 1)" in out
    assert "failed to open solver information file '" + str(tmp_path) + "'" in out
    # the run itself goes on: the other files are complete
    header, rows, footer = read_file(good)
    assert [r[0] for r in rows] == pytest.approx([0, 0.25, 0.5, 0.75, 1.0])
    header, rows, footer = read_file(tmp_path / 'solution.txt')
    assert len(rows) == 5 and footer_fields(footer)["stepReductionFailed(or step failed)"] == "0"
    assert footer[-1] != FAILED_LINE


def test_failed_precheck_writes_no_file_and_says_so(tmp_path, capsys):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    add_oscillator(mbs, stiffness=10.0)  # not assembled
    s = static_settings(tmp_path)
    s.staticSolver.verboseMode = 1
    assert solve_quietly(SC.StaticSolve, mbs, s) is False
    out = capsys.readouterr().out
    assert "system is inconsistent and cannot be solved" in out
    # refused before the run opens its files: no file, and the warning says so without pointing to
    # a course of the run (no step ran)
    assert not (tmp_path / 'solution.txt').exists()
    warning = out[out.index('Python WARNING'):]
    assert 'nonlinear static solver: the run ended as a failure: the initialization was refused: system is inconsistent' in warning
    assert 'course of the run' not in warning and 'solver finished after' not in out


def test_failed_steps_footer_says_so(tmp_path):
    # no mass and no stiffness: every Newton solve is singular, the step size shrinks to its minimum
    SC, mbs, node = new_system(mass=0.0, stiffness=0.0, force=1.0)
    s = dynamic_settings(tmp_path, steps=10)
    s.timeIntegration.minimumStepSize = 1e-3
    assert solve_quietly(SC.TimeIntegrationSolve, mbs, 'GeneralizedAlpha', s) is False
    header, rows, footer = read_file(tmp_path / 'solution.txt')
    assert footer_fields(footer)["stepReductionFailed(or step failed)"] == "1"
    assert footer[-1] == FAILED_LINE


def test_console_end_texts(tmp_path, capsys):
    SC, mbs, node = new_system(stiffness=10.0)
    s = dynamic_settings(tmp_path, steps=5)
    s.timeIntegration.verboseMode = 1
    s.displayStatistics = True
    s.displayComputationTime = True
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    out = capsys.readouterr().out
    assert "solver finished after " in out
    assert "Solver iteration statistics:\ntotal number of steps:        5\n" in out
    assert "CPU-time statistics:" in out


def test_sensor_files(tmp_path):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = add_oscillator(mbs, stiffness=0.0, force=1.0, n=2)
    sensorFile = tmp_path / 'sensors' / 'node.txt'
    mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': node, 'writeToFile': True, 'fileName': str(sensorFile),
                   'outputVariableType': tobrel.OutputVariableType.Coordinates})
    # a sensor without file name and one that does not write get no file
    mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': node, 'writeToFile': True, 'fileName': '',
                   'outputVariableType': tobrel.OutputVariableType.Coordinates_t})
    mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': node, 'writeToFile': False,
                   'fileName': str(tmp_path / 'never.txt'), 'outputVariableType': tobrel.OutputVariableType.Coordinates})
    mbs.Assemble()
    s = dynamic_settings(tmp_path, steps=4)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)

    header, rows, footer = read_file(sensorFile)
    assert header[0] == "#Tobrel " + DYNAMIC_NAME + " sensor output file"
    assert header[1] == "#measure Node number = 0"
    assert header[2] == "#OutputVariableType = Coordinates"
    assert re.fullmatch("#simulation started = " + DATE, header[3])
    assert header[4:] == ["#columns contain: time, comma separated sensor values (e.g, x,y,z position coordinates)",
                          "#number of sensor values = 2", "#"]
    assert footer == []
    assert [r[0] for r in rows] == pytest.approx([0, 0.25, 0.5, 0.75, 1.0])
    # unit force on unit mass: x = t^2/2
    assert [v for r in rows for v in r[1:]] == pytest.approx([t * t / 2 for t in (0, 0.25, 0.5, 0.75, 1.0) for _ in range(2)],
                                                           abs=1e-10)
    assert sorted(p.name for p in tmp_path.rglob('*.txt')) == ['node.txt', 'solution.txt']

    # a second run truncates, with appendToFile it appends header and lines
    s.solutionSettings.appendToFile = True
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    text = sensorFile.read_text()
    assert text.count("#Tobrel ") == 2 and len([line for line in text.splitlines() if not line.startswith('#')]) == 10
