"""Solution, sensor and solver information files whose writes fail: the run goes on and
returns its own result, and one warning per file names the file and the time of the run at
which writing failed; a cut file ends before that time and has no footer, so that it never
passes for a whole one. '/dev/full' fails every write (ENOSPC); a file size limit set in a
child process (RLIMIT_FSIZE, no root needed) cuts a real file in the middle of a line."""
import os
import re
import subprocess
import sys
import textwrap

import pytest

import tobrel
from oscillator_model import add_oscillator

HERE = os.path.dirname(os.path.abspath(__file__))
FULL = '/dev/full'
STEPS, END = 1000, 1.
FAILED = re.compile(r"(?P<label>[^\n]*): writing failed at t = (?P<t>[-+.e\d]+) \((?P<reason>[^)]*)\); "
                    r"the file is incomplete: it ends before that time")

pytestmark = pytest.mark.skipif(not os.path.exists(FULL), reason='needs /dev/full')


def oscillator_with_sensor(sensorFile):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = add_oscillator(mbs, x0=0.1, n=3)
    mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': node, 'outputVariableType': tobrel.OutputVariableType.Coordinates,
                   'fileName': sensorFile or 'unused.txt', 'writeToFile': bool(sensorFile)})
    mbs.Assemble()
    return SC, mbs, node


def settings(solutionFile, informationFile):
    s = tobrel.SimulationSettings()
    s.timeIntegration.numberOfSteps = STEPS
    s.timeIntegration.endTime = END
    s.timeIntegration.verboseMode = 0
    s.staticSolver.verboseMode = 0
    s.staticSolver.numberOfLoadSteps = STEPS
    s.solutionSettings.writeSolutionToFile = bool(solutionFile)
    s.solutionSettings.coordinatesSolutionFileName = solutionFile or 'unused.txt'
    s.solutionSettings.solutionWritePeriod = 0.
    s.solutionSettings.sensorsWritePeriod = 0.
    if informationFile:
        s.solutionSettings.solverInformationFileName = informationFile
        s.timeIntegration.verboseModeFile = s.staticSolver.verboseModeFile = 2  # a line per Newton solve
    return s


SOLVES = {
    'implicit': lambda SC, mbs, s: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s),
    'explicit': lambda SC, mbs, s: tobrel.MainSolverExplicit().SolveSystem(mbs, s),
    'static': lambda SC, mbs, s: SC.StaticSolve(mbs, s),
    'RungeKutta1': lambda SC, mbs, s: SC.TimeIntegrationSolve(mbs, 'RungeKutta1', s),
    'older alpha': lambda SC, mbs, s: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlphaOldSolver', s),
}
# which file goes to /dev/full: its label in the warning
KINDS = {'solution': "the solution file '/dev/full'", 'sensor': "the sensor file '/dev/full' (sensor 0)",
         'information': "the solver information file '/dev/full'"}


def cases():
    for solve in SOLVES:
        for kind in KINDS:
            if solve in ('RungeKutta1', 'older alpha') and kind != 'solution':
                continue  # the older integrators write the solution file only
            yield pytest.param(solve, kind, id='%s-%s' % (solve, kind))


@pytest.mark.parametrize("solve, kind", cases())
def test_a_file_whose_writes_fail_is_warned_once_with_the_time(solve, kind, capsys):
    SC, mbs, node = oscillator_with_sensor(FULL if kind == 'sensor' else None)
    s = settings(FULL if kind == 'solution' else 'solution.txt', FULL if kind == 'information' else None)
    # the run itself goes on and succeeds: its state is the oscillator's, and the other files are whole
    assert SOLVES[solve](SC, mbs, s) is True
    assert mbs.systemData.GetTime() == pytest.approx(END)
    out = capsys.readouterr().out
    warnings = FAILED.findall(out)
    assert len(warnings) == 1, out
    label, t, reason = warnings[0]
    assert label.endswith(KINDS[kind]) and reason == 'No space left on device'
    # a file of a few hundred kB fails when the stream's buffer is first written out, early in the run
    assert 0. <= float(t) < END, out
    if kind != 'solution':
        with open('solution.txt') as f:
            assert '#simulation finished' in f.read()


CHILD = textwrap.dedent('''
    import resource, signal, sys
    sys.path.insert(0, {here!r})
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write beyond the limit fails with EFBIG instead
    resource.setrlimit(resource.RLIMIT_FSIZE, ({limit}, {limit}))
    import tobrel
    import test_failed_writes as t
    SC, mbs, node = t.oscillator_with_sensor('sensor.txt')
    s = t.settings('solution.txt', None)
    print('result', t.SOLVES[{solve!r}](SC, mbs, s))
''')


@pytest.mark.parametrize("solve", ['implicit', 'static', 'RungeKutta1'])
def test_a_file_cut_by_a_size_limit_ends_before_the_time_warned_and_has_no_footer(solve, tmp_path):
    limit = 6000
    run = subprocess.run([sys.executable, '-c', CHILD.format(here=HERE, limit=limit, solve=solve)], cwd=tmp_path,
                         capture_output=True, text=True, timeout=120, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert run.returncode == 0, run.stdout + run.stderr
    assert 'result True' in run.stdout
    warned = {label.split(': ', 1)[1]: float(t) for label, t, reason in FAILED.findall(run.stdout) if reason == 'File too large'}
    files = {'solution.txt': "the solution file 'solution.txt'"}
    if solve != 'RungeKutta1':
        files['sensor.txt'] = "the sensor file 'sensor.txt' (sensor 0)"
    assert sorted(warned) == sorted(files.values()), run.stdout
    for name, label in files.items():
        with open(tmp_path / name) as f:
            text = f.read()
        assert len(text) == limit  # cut at the limit (mostly in the middle of a line)
        assert '#simulation finished' not in text
        lines = [line for line in text.splitlines()[:-1] if not line.startswith('#')]
        assert lines, name
        # every complete line lies before the time in the warning
        assert float(lines[-1].split(',')[0]) < warned[label] <= END
