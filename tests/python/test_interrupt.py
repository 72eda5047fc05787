"""An interrupt (CTRL+C) ends a process that imported the module with exit code 2 and a
message on the console and in an open log file: at once, or, during a solve, at the
solver's next step boundary, with its output files whole and closed."""
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

MESSAGE = "Process interrupted by user (CTRL+C)!"


def interrupt_when(process, ready):
    """sends SIGINT to process once ready() (which may read its output) returns what it read so
    far; (code, output, errors), the process killed if it does not end"""
    try:
        before = ready()
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return process.returncode, before + out, err


def run_and_interrupt(script, folder):
    # run outside the source tree, whose tobrel folder has no compiled module
    process = subprocess.Popen([sys.executable, "-u", "-c", script], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=dict(os.environ), cwd=folder)

    def ready():  # until the script says it is ready for the signal
        before = ""
        while True:
            line = process.stdout.readline()
            assert line, "script ended early: " + process.stderr.read()
            if line == "ready\n":
                return before
            before += line

    return interrupt_when(process, ready)


@pytest.mark.parametrize("waiting", [
    "time.sleep(30)",                                   # blocked in a system call
    "x = 0\n    while True:\n        x += 1",            # busy in Python code
])
def test_interrupt_ends_process_with_code_2(waiting, tmp_path):
    script = (
        "import time, tobrel\n"
        "print('ready', flush=True)\n"
        "try:\n"
        f"    {waiting}\n"
        "finally:\n"
        "    print('finally ran', flush=True)\n"
    )
    code, out, err = run_and_interrupt(script, tmp_path)
    assert code == 2
    assert out == MESSAGE + "\n"
    assert "KeyboardInterrupt" not in err


def test_interrupt_message_reaches_log_file(tmp_path):
    log = tmp_path / "log.txt"
    script = (
        "import time, tobrel\n"
        f"tobrel.SetWriteToFile({str(log)!r})\n"
        "tobrel.Print('working')\n"
        "print('ready', flush=True)\n"
        "time.sleep(30)\n"
    )
    code, out, err = run_and_interrupt(script, tmp_path)
    assert code == 2
    assert out == "working \n" + MESSAGE + "\n"
    assert log.read_text() == "working \n" + MESSAGE + "\n"


# ---------------------------------------------------------------------------
# an interrupt during a solve: the solver ends the process at its next step boundary,
# after it has completed and closed its output files

MODEL = (
    "import sys, numpy as np, tobrel\n"
    "OVT = tobrel.OutputVariableType\n"
    "SC = tobrel.SystemContainer()\n"
    "mbs = SC.AddSystem()\n"
    "n = 30\n"
    "node = mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0.] * n, 'initialCoordinates': [0.01] * n,\n"
    "                    'initialCoordinates_t': [0.] * n, 'numberOfODE2Coordinates': n})\n"
    "mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': np.eye(n),\n"
    "               'stiffnessMatrix': 100. * np.eye(n), 'dampingMatrix': np.zeros((n, n)), 'forceVector': [1.] * n})\n"
    "mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': node, 'outputVariableType': OVT.Coordinates,\n"
    "               'fileName': 'sensor.txt', 'writeToFile': True})\n"
    "mbs.Assemble()\n"
    "s = tobrel.SimulationSettings()\n"
    "s.timeIntegration.numberOfSteps = 10**7\n"
    "s.timeIntegration.endTime = 1e4\n"
    "s.timeIntegration.verboseMode = 0\n"
    "s.timeIntegration.verboseModeFile = 1\n"
    "s.staticSolver.numberOfLoadSteps = 10**7\n"
    "s.staticSolver.verboseMode = 0\n"
    "s.staticSolver.verboseModeFile = 1\n"
    "s.solutionSettings.solutionWritePeriod = 0.\n"
    "s.solutionSettings.sensorsWritePeriod = 0.\n"
    "s.solutionSettings.coordinatesSolutionFileName = 'solution.txt'\n"
    "s.solutionSettings.solverInformationFileName = 'solverInformation.txt'\n"
    "tobrel.SetWriteToFile('log.txt')\n"
)

SOLVES = {
    "TimeIntegrationSolve": "SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)",
    "solver phases": ("solver = tobrel.MainSolverImplicitSecondOrder()\n"
                      "solver.InitializeSolver(mbs, s)\n"
                      "solver.SolveSteps(mbs, s)\n"
                      "solver.FinalizeSolver(mbs, s)"),
    "explicit": "tobrel.MainSolverExplicit().SolveSystem(mbs, s)",
    "static": "tobrel.MainSolverStatic().SolveSystem(mbs, s)",
    "older generalized-alpha": "SC.TimeIntegrationSolve(mbs, 'GeneralizedAlphaOldSolver', s)",
    "older explicit Euler": "SC.TimeIntegrationSolve(mbs, 'RungeKutta1', s)",
}


def interrupt_when_written(script, folder, path, size=200000, unbuffered=True):
    """runs script, sends SIGINT once the file path has grown beyond size bytes; (code, out, err)"""
    environment = dict(os.environ)
    if not unbuffered:
        environment.pop("PYTHONUNBUFFERED", None)
    process = subprocess.Popen([sys.executable] + (["-u"] if unbuffered else []) + ["-c", script], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=environment, cwd=folder)

    def ready():
        deadline = time.monotonic() + 60
        while not (path.exists() and path.stat().st_size > size):
            assert process.poll() is None, "script ended early: " + process.stderr.read()
            assert time.monotonic() < deadline, "the file did not grow"
            time.sleep(0.01)
        return ""

    return interrupt_when(process, ready)


def whole_lines(path):
    """the rows of a comma-separated output file, which must end with a whole line"""
    text = path.read_text()
    assert text.endswith("\n"), path.name + " ends in the middle of a line: " + repr(text[-80:])
    rows = np.loadtxt(path, comments="#", delimiter=",", ndmin=2)
    return rows, text.splitlines()


@pytest.mark.parametrize("solve", list(SOLVES.values()), ids=list(SOLVES))
def test_interrupt_during_a_solve_leaves_whole_closed_files(solve, tmp_path):
    code, out, err = interrupt_when_written(MODEL + solve + "\nprint('solve returned')\n", tmp_path, tmp_path / "solution.txt")
    assert code == 2, err
    assert out == MESSAGE + "\n", err
    assert (tmp_path / "log.txt").read_text() == MESSAGE + "\n"

    rows, lines = whole_lines(tmp_path / "solution.txt")
    assert rows.shape[0] > 100 and rows.shape[1] > 30
    assert lines[-1].startswith("#simulation interrupted by user (CTRL+C)=")
    times = rows[:, 0]
    assert np.all(np.diff(times) > 0)
    if "RungeKutta1" in solve or "GeneralizedAlphaOldSolver" in solve:
        return  # the older integrators write neither sensor nor solver information files
    sensor_rows, _ = whole_lines(tmp_path / "sensor.txt")
    assert sensor_rows.shape[1] == 31 and sensor_rows.shape[0] > 100
    # the sensor was written with every step up to the one the solution file ends with
    assert abs(sensor_rows[-1, 0] - times[-1]) < 1e-9
    assert (tmp_path / "solverInformation.txt").read_text().endswith("\n" + MESSAGE + "\n")


def test_a_second_interrupt_ends_a_solve_at_once(tmp_path):
    """a step that never ends (its pre-step function loops) is not waited for on the second interrupt"""
    script = MODEL + (
        "import time\n"
        "def preStep(mbs, t):\n"
        "    if t > 0.01:\n"
        "        print('ready', flush=True)\n"
        "        while True:\n"
        "            time.sleep(0.01)\n"
        "    return True\n"
        "mbs.SetPreStepUserFunction(preStep)\n"
        "SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)\n"
    )
    process = subprocess.Popen([sys.executable, "-u", "-c", script], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=dict(os.environ), cwd=tmp_path)
    try:
        assert process.stdout.readline() == "ready\n", process.stderr.read()
        process.send_signal(signal.SIGINT)
        time.sleep(0.5)
        assert process.poll() is None  # recorded: the step boundary has not come
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 2
    assert out == MESSAGE + "\n"


def test_what_the_script_printed_before_the_interrupt_is_kept(tmp_path):
    """a buffered sys.stdout (a pipe) is flushed before the process ends at the step boundary"""
    script = MODEL + (
        "printed = []\n"
        "def preStep(mbs, t):\n"
        "    if t > 0.01 and not printed:\n"
        "        print('solving')\n"  # stays in the buffer of the pipe
        "        printed.append(t)\n"
        "    return True\n"
        "mbs.SetPreStepUserFunction(preStep)\n"
    ) + SOLVES["TimeIntegrationSolve"] + "\n"
    code, out, err = interrupt_when_written(script, tmp_path, tmp_path / "solution.txt", unbuffered=False)
    assert code == 2, err
    assert out == "solving\n" + MESSAGE + "\n"
