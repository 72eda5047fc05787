"""A short run of the seeded fuzzer (tests/fuzz/fuzz.py) with a fixed seed: every case
builds the model with one item of every type, mutates dictionaries, settings, graphics
lists, solver-phase orders and user functions, assembles, solves, reads outputs and
sensors; directed cases re-enter running solvers from their user functions, assemble
step by step between solver phases, set counts and item numbers out of range and
interrupt child processes during their runs. The run fails on a crash, a hang, a
SystemError or other unexpected exception kind, a refused call that changed something,
a successful solve with a non-finite state or a violated constraint, or an interrupted
run that left a file cut, unless tests/fuzz/known.py lists the finding. The window run
draws fuzzed graphics lists, visualization settings and render states in a real window
(one or two threads) with graphics functions that make calls the drawing must refuse, take
long or raise KeyboardInterrupt, SystemExit or ZeroDivisionError, key-press functions that
raise them, and slow frames while a new container asks for the window.
Longer runs: see docs/developer.md, "Developer notes"."""
import os
import subprocess
import sys

import pytest

FUZZ = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'fuzz', 'fuzz.py')
SEED = '20261227'
CASES = 300
WINDOW_CASES = 20
# the module search path as given, made absolute now: the tests run in temporary folders
PYTHONPATH = os.pathsep.join(os.path.abspath(p) for p in os.environ.get('PYTHONPATH', '').split(os.pathsep) if p)


def run_fuzzer(folder, *options, timeout=600):
    run = subprocess.run([sys.executable, FUZZ, '--seed', SEED, '--jobs', '2', '--workdir', str(folder)] + list(options),
                         capture_output=True, text=True, timeout=timeout, env=dict(os.environ, PYTHONPATH=PYTHONPATH))
    return run.returncode, run.stdout + run.stderr


def test_fixed_seed_run_finds_nothing_new(tmp_path):
    code, report = run_fuzzer(tmp_path, '--cases', str(CASES), '--batch', '30', '--timeout', '20')
    assert code == 0, report
    assert '%d cases run' % CASES in report, report


@pytest.mark.skipif(not os.environ.get('DISPLAY'), reason='needs an X server (run through ./build.sh test)')
def test_fixed_seed_window_run_finds_nothing_new(tmp_path):
    code, report = run_fuzzer(tmp_path, '--window', '--cases', str(WINDOW_CASES), '--batch', '5', '--timeout', '30', timeout=300)
    assert code == 0, report
    assert '%d cases run' % WINDOW_CASES in report, report
