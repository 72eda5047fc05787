"""Whole solver runs as a user watches them: the Newton texts of convergence,
divergence and failure, how often the system user functions are called when a
step is repeated, the fading stabilizer of the static solver, and the example
that the README's main command runs."""
import math
import os
import re
import subprocess
import sys

import pytest

import tobrel
from oscillator_model import add_coordinate_load, add_oscillator, dynamic_settings, new_system, read_file, static_settings

EXAMPLE = os.path.join(os.path.dirname(__file__), '..', '..', 'examples', 'example_first.py')


def run(capsys, SC, mbs, s):
    """(result, console text) of a generalized-alpha run; a reported error counts as False"""
    try:
        ok = SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    except RuntimeError:
        ok = False
    return ok, capsys.readouterr().out


def test_newton_texts_of_converged_steps(tmp_path, capsys):
    # free mass under a unit force: one trapezoidal step per Newton solve
    SC, mbs, node = new_system(stiffness=0.0, force=1.0)
    s = dynamic_settings(tmp_path, steps=4)
    s.timeIntegration.verboseMode = 2
    ok, out = run(capsys, SC, mbs, s)
    assert ok
    assert len(re.findall(r"Newton: initial residual = [^;]+; goals: relTol=1e-08, absTol=1e-10\n", out)) == 4
    assert len(re.findall(r"  Newton: converged after \d+ steps; relative error = ", out)) == 4
    assert "convergence failed" not in out and "solver finished after " in out
    assert "Update Jacobian" not in out  # full Newton writes no jacobian-update line

    # relative goal out of reach, absolute goal met
    s.timeIntegration.newton.relativeTolerance = 1e-30
    s.timeIntegration.newton.absoluteTolerance = 1e-3
    ok, out = run(capsys, SC, mbs, s)
    assert ok
    assert out.count("  Newton convergence reached with absolute error = ") == 4

    # modified Newton: the first iteration of the run builds the jacobian
    s = dynamic_settings(tmp_path, steps=4)
    s.timeIntegration.verboseMode = 2
    s.timeIntegration.newton.useModifiedNewton = True
    ok, out = run(capsys, SC, mbs, s)
    assert ok
    assert "  Update Jacobian ... (flags: jacUpdateReq=1, fullNewtonReq=0, sigJacUpdate=0\n" in out


def test_full_newton_divergence_ends_the_run_as_failure(tmp_path, capsys):
    # a unit mass at v0 = 10 under a unit force, h = 0.1: the first Newton iterate is the exact
    # q = v0 h + h^2/2 = 1.005, v = v0 + h = 10.1; measured by the size of the increment, with
    # unreachable tolerances, the divergence test decides against the bound 1e-3
    SC, mbs, node = new_system(stiffness=0.0, v0=10.0, force=1.0)
    s = dynamic_settings(tmp_path, steps=10)
    s.timeIntegration.verboseMode = 4
    s.timeIntegration.newton.newtonResidualMode = 1
    s.timeIntegration.newton.relativeTolerance = 1e-30
    s.timeIntegration.newton.absoluteTolerance = 1e-30
    s.timeIntegration.newton.maximumSolutionNorm = 1e-6
    s.timeIntegration.minimumStepSize = 0.05
    s.timeIntegration.automaticStepSize = False  # adaptive steps report each reduction
    ok, out = run(capsys, SC, mbs, s)
    assert ok is False
    assert "  solution did not converge with full Newton\n" in out
    assert ("  Reasons for Newton divergence(maximum value=0.001): \n    normU = 1.005\n    normV = 10.1\n"
            "    normLambda = 0\n") in out
    assert "  Newton (time/load step #1): convergence failed after 1 iterations; relative error = " in out
    assert ", time = 0.1\n" in out
    assert "  Solve steps: adaptive step reduction to size = 0.05\n" in out
    assert "Solve steps: adaptive step reduction reached minimum step size; stop solver\n" in out
    assert "solver failed after " in out and "solver finished after" not in out
    header, rows, footer = read_file(tmp_path / 'solution.txt')
    assert [r[0] for r in rows] == [0.0]  # only the initial state: no step was accepted
    assert "stepReductionFailed(or step failed)=1" in footer[1]
    assert footer[-1] == "#simulation failed (solver did not finish successfully)"


def test_user_functions_are_called_again_for_a_repeated_step(tmp_path):
    SC, mbs, node = new_system(stiffness=10.0)
    events = []
    mbs.SetPreStepUserFunction(lambda m, t: events.append(('pre', t)) or True)

    def post_newton(m, t):
        events.append(('post', t))
        # the first solve asks for the step to be repeated with h = 0.1
        return [1.0, 0.1] if len(events) == 2 else [0.0, -1.0]

    mbs.SetPostNewtonUserFunction(post_newton)
    s = dynamic_settings(tmp_path, steps=2)
    s.timeIntegration.discontinuous.iterationTolerance = 0.5
    s.timeIntegration.adaptiveStepRecoverySteps = 1000  # the step size stays reduced
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    # every attempt of a step: one pre-step call, one post-Newton call per Newton solve
    times = [0.5] + [0.1 * i for i in range(1, 11)]
    assert [kind for kind, t in events] == ['pre', 'post'] * len(times)
    assert [t for kind, t in events[::2]] == pytest.approx(times)
    assert [t for kind, t in events[1::2]] == pytest.approx(times)


def test_static_stabilizer_fades_out_with_the_load(tmp_path):
    # m q'' + k q = s F with the stabilizer term -(1 - s^2) sigma m (q - q_start of step):
    # q_n = (s F + c q_(n-1)) / (k + c), c = (1 - s^2) sigma m, and q = F/k at s = 1
    m, k, F, sigma, n = 2.0, 50.0, 10.0, 100.0, 5
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = add_oscillator(mbs, mass=m, stiffness=k)
    add_coordinate_load(mbs, node, F)
    mbs.Assemble()
    s = static_settings(tmp_path, load_steps=n)
    s.staticSolver.stabilizerODE2term = sigma
    assert SC.StaticSolve(mbs, s)
    header, rows, footer = read_file(tmp_path / 'solution.txt')
    expected, q = [0.0], 0.0
    for i in range(1, n + 1):
        factor = i / n
        c = (1 - factor ** 2) * sigma * m
        q = (factor * F + c * q) / (k + c)
        expected.append(q)
    assert [r[1] for r in rows] == pytest.approx(expected, rel=1e-7)
    assert rows[-1][1] == pytest.approx(F / k, rel=1e-9)
    assert rows[2][1] < 0.5 * 2 / n * F / k  # the stabilizer holds the intermediate steps back


def test_example_runs_a_simulation_that_matches_its_closed_forms(tmp_path):
    result = subprocess.run([sys.executable, os.path.abspath(EXAMPLE)], cwd=tmp_path, capture_output=True, text=True,
                            env=dict(os.environ), timeout=120)
    assert result.returncode == 0, result.stderr
    out = result.stdout
    assert "static solve successful: True" in out and "time integration successful: True" in out

    def value(label):
        return float(re.search(re.escape(label) + r"\s*=\s*(\S+)", out).group(1))

    xs = -2.0 * 9.81 / 800.0
    assert value("rest position") == pytest.approx(xs, rel=1e-7)
    # trapezoidal rule: x = xs (1 - cos(w_d t)), w_d = 2/h atan(w h / 2)
    h, w = 1.0 / 2000, 20.0
    assert value("final position") == pytest.approx(xs * (1 - math.cos(2 / h * math.atan(w * h / 2))), rel=1e-8)
    for name, lines in (('staticSolution.txt', 2), ('coordinatesSolution.txt', 101), ('sensorPosition.txt', 101)):
        header, rows, footer = read_file(tmp_path / 'example_output' / name)
        assert len(rows) == lines
