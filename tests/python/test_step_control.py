"""Step-size control in combination with the time axis and the end of a run: a step
reduced on a failure moves the time by the step actually taken (also with a fixed
step size), the explicit error control cannot stall the time, a diagonal mass matrix
gives the same run with the dense and the sparse solver type, and a run that ends as
a failure says why in one warning."""
import math
import time

import numpy as np
import pytest

import tobrel
from closed_forms import dropped_on_contact
from oscillator_model import new_system, quiet_settings

FAILED = 'the run ended as a failure'


def oscillator_settings(steps=20, end_time=2.0):
    return quiet_settings(end_time, steps)


def forced_reduction(mbs, t_fail, recommended):
    """a post-Newton function that fails the first step beyond t_fail once, recommending a
    smaller step; returns the list of the times of the steps tried"""
    times = []
    state = {'done': False}

    def post_newton(m, t):
        times.append(t)
        if not state['done'] and t > t_fail:
            state['done'] = True
            return [10.0, recommended]
        return [0.0, -1.0]
    mbs.SetPostNewtonUserFunction(post_newton)
    return times


@pytest.mark.parametrize('solver, adaptive, automatic', [
    ('implicit', False, True),   # a failed step is still reduced: the time must follow the step taken
    ('implicit', True, True),
    ('explicit RK44', True, False),
    ('explicit RK44', False, True),  # RK44 has no error control: automaticStepSize is dropped, no reduction
])
def test_reduced_step_moves_the_time_by_the_step_taken(solver, adaptive, automatic):
    omega = 1.0
    SC, mbs, node = new_system(mass=1.0, stiffness=omega ** 2, x0=1.0)
    times = forced_reduction(mbs, 0.5, 0.05)
    s = oscillator_settings()
    s.timeIntegration.adaptiveStep = adaptive
    s.timeIntegration.automaticStepSize = automatic
    if solver == 'implicit':
        ok = SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    else:
        s.timeIntegration.explicitIntegration.dynamicSolverType = tobrel.DynamicSolverType.RK44
        ok = tobrel.MainSolverExplicit().SolveSystem(mbs, s)
    reduction_possible = adaptive or (automatic and solver == 'implicit')
    if not reduction_possible:
        assert ok is False  # the forced failure cannot be answered by a smaller step
        return
    assert ok is True
    assert mbs.systemData.GetTime() == pytest.approx(2.0, abs=1e-12)
    # the accepted steps: the times grow, never by more than the maximum step and never jump
    accepted = sorted(set(round(t, 12) for t in times))
    steps = np.diff([0.0] + accepted)
    assert steps.min() > 0 and steps.max() <= 0.1 + 1e-12
    assert 0.05 - 1e-12 <= min(steps) <= 0.05 + 1e-12  # the reduced step was taken
    q = mbs.systemData.GetODE2Coordinates()[0]
    assert q == pytest.approx(math.cos(omega * 2.0), abs=1.5e-2)


def test_fixed_step_times_stay_on_the_grid_without_a_reduction():
    SC, mbs, node = new_system(mass=1.0, stiffness=1.0, x0=1.0)
    times = []
    mbs.SetPreStepUserFunction(lambda m, t: times.append(t) or True)
    s = oscillator_settings(steps=1000, end_time=1.0)
    s.timeIntegration.adaptiveStep = False
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    # no accumulated rounding: each time is start + index h, as computed directly
    assert times == [i * 1e-3 for i in range(1, 1001)]


def mass_point(v0=1.0):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    n = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0], 'initialVelocities': [v0, 0, 0]})
    mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 2.0, 'nodeNumber': n})
    m = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': n})
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': m, 'loadVector': [0, -4.0, 0]})
    mbs.Assemble()
    return SC, mbs, n


@pytest.mark.parametrize('method', ['DOPRI5', 'ODE23'])
@pytest.mark.parametrize('field, value, accepted', [
    ('stepSizeMaxIncrease', 0.5, False),
    ('stepSizeMaxIncrease', 1e-3, False),
    ('stepSizeMaxIncrease', 0.0, False),
    ('stepSizeMaxIncrease', -0.0, False),
    ('stepSizeMaxIncrease', 5e-324, False),
    ('stepSizeMaxIncrease', 1.0, True),
    ('stepSizeMaxIncrease', 10.0, True),
    ('stepSizeSafety', 0.0, False),
    ('stepSizeSafety', 1.5, False),
    ('stepSizeSafety', 1.0, True),
    ('stepSizeSafety', 0.2, True),
])
def test_explicit_step_control_settings(method, field, value, accepted, capfd):
    SC, mbs, n = mass_point()
    s = oscillator_settings(steps=10, end_time=1.0)
    s.timeIntegration.explicitIntegration.dynamicSolverType = getattr(tobrel.DynamicSolverType, method)
    s.timeIntegration.relativeTolerance = 1e-10
    s.timeIntegration.absoluteTolerance = 1e-10
    setattr(s.timeIntegration, field, value)
    if not accepted:
        with pytest.raises(RuntimeError) as error:
            tobrel.MainSolverExplicit().SolveSystem(mbs, s)
        assert 'simulationSettings.timeIntegration.%s must be' % field in str(error.value)
        assert capfd.readouterr().out.count(FAILED) == 1
        return
    assert tobrel.MainSolverExplicit().SolveSystem(mbs, s) is True
    # free fall with a = -2: both methods integrate the quadratic exactly
    assert mbs.systemData.GetTime() == pytest.approx(1.0, abs=1e-12)
    pos = mbs.GetNodeOutput(n, tobrel.OutputVariableType.Displacement)
    assert pos[0] == pytest.approx(1.0, abs=1e-9) and pos[1] == pytest.approx(-1.0, abs=1e-9)
    assert FAILED not in capfd.readouterr().out


@pytest.mark.parametrize('value', [-1.0, float('nan')])
def test_a_refused_settings_value_changes_nothing(value):
    s = tobrel.SimulationSettings()
    s.timeIntegration.stepSizeMaxIncrease = 3.0
    with pytest.raises(RuntimeError):
        s.timeIntegration.stepSizeMaxIncrease = value
    assert s.timeIntegration.stepSizeMaxIncrease == 3.0


def dropped_mass(damping, height=0.1, k=1e5, m=1., g=9.81):
    """a 1D mass at height above a penalty contact on ground (ContactCoordinate), under gravity"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    ground = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    node = mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': [0.], 'initialCoordinates': [height], 'initialVelocities': [0.]})
    mbs.AddObject({'objectType': 'Mass1D', 'physicsMass': m, 'nodeNumber': node})
    m0 = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': ground, 'coordinate': 0})
    m1 = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
    mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': m1, 'load': -m * g})
    state = mbs.AddNode({'nodeType': 'GenericData', 'numberOfDataCoordinates': 1, 'initialCoordinates': [1.]})
    mbs.AddObject({'objectType': 'ContactCoordinate', 'markerNumbers': [m0, m1], 'nodeNumber': state, 'contactStiffness': k,
                   'contactDamping': damping, 'offset': 0.})
    mbs.Assemble()
    return SC, mbs, node


def stop_after(seconds):
    """a pre-step function that raises once the run has taken longer than seconds: a step control
    that repeats a step for ever fails the test instead of blocking the suite"""
    start = time.monotonic()

    def check(mbs, t):
        if time.monotonic() - start > seconds:
            raise RuntimeError('the run did not end within %g s (t = %g)' % (seconds, t))
        return True
    return check


@pytest.mark.parametrize('method', ['DOPRI5', 'ODE23'])
@pytest.mark.parametrize('end_time, steps', [(0.2, 50), (0.2, 100), (0.2, 200), (0.2, 300), (0.2, 400), (0.35, 400), (0.35, 700)])
def test_embedded_pairs_pass_the_impact_on_a_penalty_contact(method, end_time, steps):
    """a step that closes the contact is repeated with the contact closed over the same interval; the
    error control then rejects it and tries a smaller one. The largest step (end_time / steps, 4 ms to
    0.5 ms) decides where the impact at sqrt(2 h / g) = 0.1428 s falls in a step; the runs pass it and
    end, with the rebound of the closed form"""
    s = oscillator_settings(steps=steps, end_time=end_time)
    s.timeIntegration.explicitIntegration.dynamicSolverType = getattr(tobrel.DynamicSolverType, method)
    for damping in (63., 632.):  # 10 % of the critical damping: a rebound; critical: the mass stays on the contact
        SC, mbs, node = dropped_mass(damping)
        mbs.SetPreStepUserFunction(stop_after(20.))
        assert tobrel.MainSolverExplicit().SolveSystem(mbs, s) is True
        assert mbs.systemData.GetTime() == pytest.approx(end_time, abs=1e-12)
        x = float(mbs.GetNodeOutput(node, tobrel.OutputVariableType.Coordinates))
        v = float(mbs.GetNodeOutput(node, tobrel.OutputVariableType.Coordinates_t))
        if damping == 632.:
            if end_time > 0.3:  # the transient has decayed like exp(-316 / s t)
                assert x == pytest.approx(-9.81e-5, rel=1e-9) and abs(v) < 1e-12
            continue
        # the contact switches where a step ends: the release loses the damping force d v for part
        # of that step, an error of order d v h / m in the rebound velocity (about 1 m/s)
        x_exact, v_exact = dropped_on_contact(end_time, 0.1, 1e5, damping)
        assert v == pytest.approx(v_exact, abs=2e-2)
        assert x == pytest.approx(x_exact, abs=4e-3)


def mass_chain(n):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    nodes = [mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': [0.], 'initialCoordinates': [0.01 * i],
                          'initialVelocities': [0.]}) for i in range(n)]
    for i, nd in enumerate(nodes):
        mbs.AddObject({'objectType': 'Mass1D', 'physicsMass': 1.0 + i, 'nodeNumber': nd})
    spring = 50.0 * np.array([[1., -1.], [-1., 1.]])
    for i in range(n - 1):
        mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [nodes[i], nodes[i + 1]], 'massMatrix': np.zeros((2, 2)),
                       'stiffnessMatrix': spring, 'dampingMatrix': np.zeros((2, 2)), 'forceVector': [0., 0.]})
    mbs.Assemble()
    return SC, mbs


@pytest.mark.parametrize('method', ['RK44', 'DOPRI5'])
def test_diagonal_mass_matrix_gives_the_same_run_dense_and_sparse(method):
    results = []
    for solver_type in ('TOBdense', 'EigenSparse'):
        SC, mbs = mass_chain(6)
        s = oscillator_settings(steps=200, end_time=1.0)
        s.linearSolverType = getattr(tobrel.LinearSolverType, solver_type)
        s.timeIntegration.explicitIntegration.dynamicSolverType = getattr(tobrel.DynamicSolverType, method)
        assert tobrel.MainSolverExplicit().SolveSystem(mbs, s)
        results.append(np.array(mbs.systemData.GetODE2Coordinates()))
    assert np.array_equal(results[0], results[1])
    # the springs keep the total momentum (zero) and so the mass-weighted mean of the coordinates
    masses = 1.0 + np.arange(6)
    assert masses @ results[0] == pytest.approx(masses @ (0.01 * np.arange(6)), abs=1e-10)


def pendulum_spring(x0=1., load=None):
    """a mass point on a spring to ground: geometrically nonlinear, so Newton needs iterations"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    g = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0, 0, 0]})
    n = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [x0, 0, 0], 'initialVelocities': [0, 2, 0]})
    mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1, 'nodeNumber': n})
    mg = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': g})
    mn = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': n})
    mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [mg, mn], 'stiffness': 100, 'damping': 0,
                   'referenceLength': 1})
    if load is not None:
        mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': mn, 'loadVector': list(load)})
    mbs.Assemble()
    return SC, mbs


def unreachable_newton(s):
    s.timeIntegration.newton.relativeTolerance = 1e-300
    s.timeIntegration.newton.absoluteTolerance = 1e-300
    s.timeIntegration.newton.maxIterations = 2


def run_newton_fixed(tmp_path):
    SC, mbs = pendulum_spring()
    s = oscillator_settings()
    unreachable_newton(s)
    s.timeIntegration.adaptiveStep = False
    s.timeIntegration.automaticStepSize = False
    return SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)


def run_minimum_step(tmp_path):
    SC, mbs = pendulum_spring()
    s = oscillator_settings()
    unreachable_newton(s)
    s.timeIntegration.minimumStepSize = 0.01
    return SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)


def run_static_minimum_step(tmp_path):
    # the spring pendulum stretched and loaded: at its reference length the spring has no lateral
    # stiffness, a singular static system that raises instead of reducing the step
    SC, mbs = pendulum_spring(x0=1.5, load=(0., -1., 0.))
    s = oscillator_settings()
    s.staticSolver.newton.relativeTolerance = 1e-300
    s.staticSolver.newton.absoluteTolerance = 1e-300
    s.staticSolver.newton.maxIterations = 2
    s.staticSolver.numberOfLoadSteps = 2
    s.staticSolver.minimumStepSize = 0.2
    s.staticSolver.verboseMode = 0
    return SC.StaticSolve(mbs, s)


def run_not_finite(tmp_path):
    SC, mbs, node = new_system(stiffness=10.0)
    marker = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
    mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': marker, 'load': 1.,
                 'loadUserFunction': lambda m, t, load: load if t < 0.5 else float('nan')})
    mbs.Assemble()
    s = oscillator_settings(steps=10, end_time=1.0)
    s.timeIntegration.explicitIntegration.dynamicSolverType = tobrel.DynamicSolverType.RK44
    return tobrel.MainSolverExplicit().SolveSystem(mbs, s)


def run_refused_initialisation(tmp_path):
    SC, mbs, n = mass_point()
    s = oscillator_settings()
    s.timeIntegration.stepSizeMaxIncrease = 0.5
    return tobrel.MainSolverExplicit().SolveSystem(mbs, s)


def run_time_stops(tmp_path):
    SC, mbs, node = new_system(stiffness=1.0, x0=1.0)
    solver = tobrel.MainSolverImplicitSecondOrder()
    solver.SetUserFunctionUpdateCurrentTime(mbs, lambda solver, m, s: True)  # never advances the time
    return solver.SolveSystem(mbs, oscillator_settings())


def run_with_solver_file(tmp_path):
    SC, mbs = pendulum_spring()
    s = oscillator_settings()
    unreachable_newton(s)
    s.timeIntegration.minimumStepSize = 0.01
    s.timeIntegration.verboseModeFile = 1
    s.solutionSettings.solverInformationFileName = str(tmp_path / 'info.txt')
    return SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)


def run_success(tmp_path):
    SC, mbs, node = new_system(stiffness=1.0, x0=1.0)
    return SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', oscillator_settings())


@pytest.mark.parametrize('run, texts', [
    (run_newton_fixed, ['implicit second order time integration: ' + FAILED + ': Newton did not converge at t = 0.1 and the step size '
                        'is not reduced on a failure (simulationSettings.timeIntegration.adaptiveStep is False)',
                        'set simulationSettings.timeIntegration.verboseMode >= 1 (console)', "solver information file 'solverInformation.txt'"]),
    (run_minimum_step, ['the step size cannot be reduced below simulationSettings.timeIntegration.minimumStepSize = 0.01 '
                        '(Newton did not converge at t = 0.01 with the step size 0.01)']),
    (run_static_minimum_step, ['the step size cannot be reduced below simulationSettings.staticSolver.minimumStepSize = 0.2',
                               'set simulationSettings.staticSolver.verboseMode >= 1']),
    (run_not_finite, ['explicit time integration (RK44): ' + FAILED + ': the state is not finite at t = 0.5: ODE2 velocity '
                      'coordinate 0 (node 0, local coordinate 0) is nan;']),
    (run_refused_initialisation, ['explicit time integration (DOPRI5): ' + FAILED + ': the initialization was refused: '
                                  'simulationSettings.timeIntegration.stepSizeMaxIncrease must be >= 1']),
    (run_time_stops, [FAILED + ': the time does not advance at t = 0']),
    (run_with_solver_file, ["the course of the run is in the solver information file '",
                            "(on the console with simulationSettings.timeIntegration.verboseMode >= 1)"]),
    (run_success, []),
])
def test_a_failed_run_says_why_in_one_warning(tmp_path, capfd, run, texts):
    try:
        result = run(tmp_path)
    except RuntimeError:
        result = False  # a reported error raises; the run failed all the same
    out = capfd.readouterr().out
    if not texts:
        assert result is True and FAILED not in out
        return
    assert result is False
    assert out.count(FAILED) == 1, out
    warning = out[out.rindex('Python WARNING', 0, out.index(FAILED)):]
    for text in texts:
        assert text in warning, (text, warning)
    if run is run_with_solver_file:
        assert FAILED in (tmp_path / 'info.txt').read_text()


def test_unknown_settings_dictionary_keys_are_warned_and_ignored(capfd):
    s = tobrel.SimulationSettings()
    d = s.GetDictionaryWithTypeInfo()

    def values(x):
        return {k: values(v) for k, v in x.items()} if 'value' not in x else x['value']
    plain = values(d)
    plain['numberOfThread'] = 3
    plain['timeIntegration']['endTme'] = 5.0
    plain['timeIntegration']['endTime'] = 4.0
    capfd.readouterr()
    s.SetDictionary(plain)
    out = capfd.readouterr().out
    assert ("SimulationSettings::SetDictionary: unknown key 'numberOfThread' is ignored; did you mean 'numberOfThreads'?"
            in out)
    assert ("TimeIntegrationSettings::SetDictionary: unknown key 'endTme' is ignored; did you mean 'endTime'?\nvalid keys: "
            "'newton', 'discontinuous', 'startTime', 'endTime'" in out)
    assert out.count('unknown key') == 2
    assert s.timeIntegration.endTime == 4.0 and s.numberOfThreads == 1
    s.SetDictionary(values(d))
    assert 'unknown key' not in capfd.readouterr().out
