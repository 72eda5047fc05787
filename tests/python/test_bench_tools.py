"""The timing helper of the benchmarks (bench/benchtools.py): a time per step is the
difference of the step loops of many and of one step, and a difference that is not
positive is a failed measurement, never a figure. Scripted clocks stand in for time, so
nothing here is timed."""
import itertools
import os
import sys

import pytest
import tobrel

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'bench'))
import benchtools  # noqa: E402
from oscillator_model import new_system, quiet_settings  # noqa: E402


def scripted_clock(durations):
    """a clock whose successive readings pairs (start, end) last the given durations"""
    readings = itertools.chain.from_iterable((0., d) for d in durations)
    return lambda: next(readings)


@pytest.mark.parametrize("solver_class", [tobrel.MainSolverImplicitSecondOrder, tobrel.MainSolverExplicit])
def test_time_per_step_is_the_difference_of_the_step_loops(solver_class):
    SC, mbs, node = new_system(x0=0.1)
    calls = []

    def settings(n):
        calls.append(n)
        return quiet_settings(end_time=0.01 * n, steps=n)

    # per repeat: the loop of one step, then the loop of 11 steps (seconds)
    m = benchtools.time_per_step(mbs, settings, 11, solver_class, repeats=3,
                                 clock=scripted_clock([1e-3, 3e-3, 1e-3, 2e-3, 1e-3, 5e-3]))
    assert calls == [1, 11] * 3
    assert m.ok and m.values == pytest.approx([200., 100., 400.]) and m.median == pytest.approx(200.)
    assert m.text(0, 1) == "200.0 +-75%" and m.ratio(100.) == "2.00" and (m / 2).median == pytest.approx(100.)
    assert mbs.systemData.GetTime() == pytest.approx(0.11)  # the last loop ran its steps

    # a loop of 11 steps that took no longer than the loop of one: failed, in every text
    m = benchtools.time_per_step(mbs, settings, 11, solver_class, repeats=3,
                                 clock=scripted_clock([1e-3, 3e-3, 2e-3, 2e-3, 1e-3, 5e-3]))
    assert not m.ok and m.failure == "not positive in 1 of 3 repeats"
    assert m.text(8) == "  failed" and m.ratio(1.) == "failed" and (m / 2).text() == "failed"
    assert benchtools.failures([("chain", m)]) == ["  failed measurement: chain: not positive in 1 of 3 repeats"]


def test_a_failed_floor_or_run_is_no_figure():
    good, bad = benchtools.Measurement([2., 3., 4.]), benchtools.Measurement([-1., 3., 4.])
    assert good.ratio(bad) == "failed" and bad.ratio(good) == "failed" and good.ratio(0.) == "failed"
    assert good.ratio(good) == "1.00" and benchtools.failures([("good", good)]) == []
    # a run that fails gives no time at all
    SC, mbs, node = new_system(x0=0.1)
    s = quiet_settings(end_time=1., steps=1)
    s.timeIntegration.newton.maxIterations = 0
    s.timeIntegration.adaptiveStep = False
    with pytest.raises(AssertionError, match="SolveSteps failed"):
        benchtools.step_loop_seconds(mbs, tobrel.MainSolverImplicitSecondOrder(), s)


def test_a_difference_that_is_not_positive_is_a_failed_measurement():
    M = benchtools.Measurement
    # a rebuild with its draw against the draw of the same pass: one pass where it did not show
    rebuild = benchtools.difference(M([5., 6., 7.]), M([4., 6.5, 5.]), 'rebuild + draw - draw')
    assert not rebuild.ok and rebuild.failure == "rebuild + draw - draw is not positive in 1 of 3 repeats"
    assert rebuild.text(8) == "  failed" and rebuild.ratio(1.) == "failed" and (rebuild / 2).text() == "failed"
    assert benchtools.failures([("rebuild", rebuild)]) == [
        "  failed measurement: rebuild: rebuild + draw - draw is not positive in 1 of 3 repeats"]
    # paired repeat by repeat, a number taken from every repeat or as one value
    assert benchtools.difference(M([5., 6., 7.]), M([4., 5., 5.])).values == [1., 1., 2.]
    outside = benchtools.difference(M([30., 40., 50.]), 10.)
    assert outside.values == [20., 30., 40.] and outside.text(0, 1) == "30.0 +-33%"
    assert benchtools.difference(3000., 1000.).text(0, 0, spread=False) == "2000"
    assert benchtools.difference(1000., 1000.).text(0, 0, spread=False) == "failed"
    # a failed side passes its reason on; repeats that cannot be paired are an error of the caller
    assert benchtools.difference(M([1., 2.]), M([-1., 3.])).failure == "not positive in 1 of 2 repeats"
    with pytest.raises(ValueError, match="difference of 2 and 3 repeats"):
        benchtools.difference(M([1., 2.]), M([1., 2., 3.]))


def test_the_growth_exponent_of_a_failed_time_is_failed():
    M = benchtools.Measurement
    sizes = [100, 1000, 10000]
    times = [M([10.]), M([100.]), M([-1.])]
    assert benchtools.growth_exponent(sizes, times, 0, 1) == "1.00"
    assert benchtools.growth_exponent(sizes, times) == "failed" and benchtools.growth_exponent(sizes, times, 1, 2) == "failed"
    floors = [10., 0., 1000.]  # numbers as well: a floor of zero is no figure
    assert benchtools.growth_exponent(sizes, floors) == "1.00" and benchtools.growth_exponent(sizes, floors, 0, 1) == "failed"
    assert benchtools.growth_exponent([100], [M([10.])]) == "failed"  # one size: no slope


def test_the_share_of_the_linear_solve_is_no_figure_when_the_loops_do_not_differ():
    SC, mbs, node = new_system(x0=0.1)
    calls = []

    def settings(n):
        calls.append(n)
        s = quiet_settings(end_time=0.01 * n, steps=n)
        s.linearSolverType = tobrel.LinearSolverType.EigenSparse
        return s

    # three loops of one step, two of 201 (their factorisations far more than one step's); the fastest of
    # each on the scripted clock: 1 ms and 4 ms
    share = benchtools.linear_solve_share(mbs, settings, 201, clock=scripted_clock([3e-3, 1e-3, 2e-3, 5e-3, 4e-3]))
    assert calls == [1, 1, 1, 201, 201] and share is not None and share > 0.
    # a loop of 201 steps no longer than the fastest loop of one: no share
    assert benchtools.linear_solve_share(mbs, settings, 201, clock=scripted_clock([3e-3, 1e-3, 2e-3, 1e-3, 1e-3])) is None


def test_the_timed_step_loop_runs_the_solver_timers_as_a_whole_solve_does():
    # a fresh solver object has its timers on; the timed loop runs them only where the settings
    # display computation times, and the linear solve's share needs them on
    SC, mbs, node = new_system(x0=0.1)
    for display, timers, counting in [(False, None, False), (True, None, True), (False, True, True), (True, False, False)]:
        s = quiet_settings(end_time=0.1, steps=10)
        s.displayComputationTime = display
        solver = tobrel.MainSolverImplicitSecondOrder()
        assert solver.timer.useTimer is True
        benchtools.step_loop_seconds(mbs, solver, s, timers=timers)
        assert solver.timer.useTimer is counting
        assert (solver.timer.newtonIncrement > 0.) is counting
