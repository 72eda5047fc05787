"""System user functions as a script uses them: when and how often the solver
calls them, what their results do, how they are replaced, cleared and refused."""
import pytest

import tobrel
from oscillator_model import add_oscillator, dynamic_settings, new_system, static_settings

STOP_TEXT = "\n++++++++++++++++++++++++++++++\nPreStepUserFunction returned False; simulation is stopped after current step\n\n"


def test_pre_step_called_once_per_step_with_step_time(tmp_path):
    SC, mbs, node = new_system(stiffness=10.0)
    calls = []

    def pre_step(m, t):
        calls.append((m, t))
        return True

    mbs.SetPreStepUserFunction(pre_step)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', dynamic_settings(tmp_path, steps=8))
    assert [t for m, t in calls] == pytest.approx([0.125 * i for i in range(1, 9)])
    assert all(m is mbs for m, t in calls)  # the script's own system object


def test_pre_step_in_static_solver_gets_load_step_time(tmp_path):
    SC, mbs, node = new_system(stiffness=10.0, force=1.0)
    times = []
    mbs.SetPreStepUserFunction(lambda m, t: times.append(t) or True)
    assert SC.StaticSolve(mbs, static_settings(tmp_path, load_steps=4))
    assert times == pytest.approx([0.25, 0.5, 0.75, 1.0])


def test_pre_step_false_stops_after_current_step(tmp_path, capsys):
    SC, mbs, node = new_system(stiffness=0.0, force=1.0)
    calls = []

    def pre_step(m, t):
        calls.append(t)
        return t < 0.45

    mbs.SetPreStepUserFunction(pre_step)
    s = dynamic_settings(tmp_path, steps=10)
    s.timeIntegration.verboseMode = 1
    # a stop on request is a successful run
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s) is True
    out = capsys.readouterr().out
    assert STOP_TEXT in out
    assert "solver stopped by user after " in out
    assert calls == pytest.approx([0.1, 0.2, 0.3, 0.4, 0.5])
    # the step at t = 0.5 is computed and finished: x = t^2/2 for unit force and mass
    assert mbs.systemData.GetTime() == pytest.approx(0.5)
    assert list(mbs.systemData.GetODE2Coordinates()) == pytest.approx([0.125], rel=1e-9)
    rows = [line for line in open(tmp_path / 'solution.txt') if not line.startswith('#')]
    assert float(rows[-1].split(',')[0]) == pytest.approx(0.5)

    # the stop flag of the finished run does not stop the next run
    mbs.SetPreStepUserFunction(None)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', dynamic_settings(tmp_path, steps=10))
    assert mbs.systemData.GetTime() == pytest.approx(1.0)


def test_replace_clear_and_refuse(tmp_path):
    SC, mbs, node = new_system(stiffness=10.0)
    first, second = [], []
    mbs.SetPreStepUserFunction(lambda m, t: first.append(t) or True)
    mbs.SetPreStepUserFunction(lambda m, t: second.append(t) or True)
    s = dynamic_settings(tmp_path, steps=2)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    assert (len(first), len(second)) == (0, 2)

    # not a callable: the conversion error, the stored function stays
    for bad in (0, "f", [1]):
        with pytest.raises(TypeError):
            mbs.SetPreStepUserFunction(bad)
        with pytest.raises(TypeError):
            mbs.SetPostNewtonUserFunction(bad)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    assert len(second) == 4

    mbs.SetPreStepUserFunction(None)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    assert len(second) == 4


def test_reset_removes_both_functions(tmp_path):
    SC, mbs, node = new_system(stiffness=10.0)
    calls = []
    mbs.SetPreStepUserFunction(lambda m, t: calls.append('pre') or True)
    mbs.SetPostNewtonUserFunction(lambda m, t: calls.append('post') or [0., -1.])
    mbs.Reset()
    add_oscillator(mbs, stiffness=10.0)
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', dynamic_settings(tmp_path, steps=3))
    assert calls == []


def post_newton_run(tmp_path, function, tolerance=1.0, max_iterations=3, ignore_max=True, steps=4):
    SC, mbs, node = new_system(stiffness=10.0)
    mbs.SetPostNewtonUserFunction(function)
    s = dynamic_settings(tmp_path, steps=steps)
    s.timeIntegration.discontinuous.iterationTolerance = tolerance
    s.timeIntegration.discontinuous.maxIterations = max_iterations
    s.timeIntegration.discontinuous.ignoreMaxIterations = ignore_max
    s.timeIntegration.minimumStepSize = 1e-4
    return SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)


def test_post_newton_error_enters_discontinuous_iteration(tmp_path):
    # error 0.5 against tolerance 1: one Newton solve and one call per step
    times = []
    assert post_newton_run(tmp_path, lambda m, t: times.append(t) or [-0.5, -1.])
    assert times == pytest.approx([0.25, 0.5, 0.75, 1.0])

    # |-0.5| above tolerance 0.1: every step runs all three discontinuous iterations
    times = []
    assert post_newton_run(tmp_path, lambda m, t: times.append(t) or [-0.5, -1.], tolerance=0.1)
    assert times == pytest.approx([t for t in (0.25, 0.5, 0.75, 1.0) for _ in range(3)])


@pytest.mark.parametrize("recommended,repeat_size", [(0.0, 1e-4),    # 0: minimum step size
                                                     (0.03, 0.03)])  # positive: step repeated with that size
def test_post_newton_step_size_recommendation(tmp_path, recommended, repeat_size):
    times = []

    def post_newton(m, t):
        times.append(t)
        if len(times) == 1:
            return [1.0, recommended]  # above tolerance 0.5: step rejected
        return [0.0, -1.0]

    assert post_newton_run(tmp_path, post_newton, tolerance=0.5)
    assert times[0] == pytest.approx(0.25)
    assert times[1] == pytest.approx(repeat_size)


@pytest.mark.parametrize("result", [[0., 0., 0.], "no", None, [1.0]])
def test_post_newton_wrong_result_fails_the_solve(tmp_path, capsys, result):
    with pytest.raises(RuntimeError):
        post_newton_run(tmp_path, lambda m, t: result)
    assert "PostNewton" in capsys.readouterr().out


def test_pre_step_exception_fails_the_solve(tmp_path, capsys):
    SC, mbs, node = new_system(stiffness=10.0)

    def pre_step(m, t):
        raise ValueError("broken pre-step function")

    mbs.SetPreStepUserFunction(pre_step)
    s = dynamic_settings(tmp_path, steps=4)
    with pytest.raises(RuntimeError):
        SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    out = capsys.readouterr().out
    assert "PythonPreStepUserFunction failed (check code; check return value)" in out
    assert "broken pre-step function" in out
    # whatever the file holds of the aborted run, it never ends like a successful one
    text = open(tmp_path / 'solution.txt').read()
    assert "#Solver Info:" not in text or text.endswith("#simulation failed (solver did not finish successfully)\n")
