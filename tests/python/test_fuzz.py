"""A short run of the seeded fuzzer (tests/fuzz/fuzz.py) with a fixed seed: every case
builds the model with one item of every type, mutates dictionaries, settings, graphics
lists, solver-phase orders and user functions, assembles, solves, reads outputs and
sensors; the run fails on a crash, a hang, a SystemError or other unexpected exception
kind, a refused call that changed something, or a successful solve with a non-finite
state or a violated constraint, unless tests/fuzz/known.py lists the finding.
Longer runs: see README, Developer notes."""
import os
import subprocess
import sys

FUZZ = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'fuzz', 'fuzz.py')
SEED = '20261227'
CASES = 300
# the module search path as given, made absolute now: the tests run in temporary folders
PYTHONPATH = os.pathsep.join(os.path.abspath(p) for p in os.environ.get('PYTHONPATH', '').split(os.pathsep) if p)


def test_fixed_seed_run_finds_nothing_new(tmp_path):
    run = subprocess.run([sys.executable, FUZZ, '--seed', SEED, '--cases', str(CASES), '--batch', '30', '--jobs', '2',
                          '--timeout', '20', '--workdir', str(tmp_path)], capture_output=True, text=True, timeout=600,
                         env=dict(os.environ, PYTHONPATH=PYTHONPATH))
    report = run.stdout + run.stderr
    assert run.returncode == 0, report
    assert '%d cases run' % CASES in report, report
