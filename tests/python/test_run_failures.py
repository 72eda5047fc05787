"""Runs that cannot give a result end as failures with a clear error instead of looping,
hanging or answering True: non-finite times and step sizes, a state that turns NaN or inf;
an output precision beyond a double's is clamped."""
import math

import numpy as np
import pytest

import tobrel
from oscillator_model import dynamic_settings, held_twice_system, new_system, read_file, static_settings

INF, NAN = float('inf'), float('nan')


def solve(SC, mbs, settings, static):
    """False, or the RuntimeError of the run: a failed run is never True"""
    try:
        if static:
            return SC.StaticSolve(mbs, settings)
        return SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings)
    except RuntimeError as e:
        return e


@pytest.mark.parametrize('static, branch, field, value', [
    (True, 'staticSolver', 'loadStepDuration', INF),
    (True, 'staticSolver', 'loadStepStart', INF),
    (True, 'staticSolver', 'minimumStepSize', INF),
    (False, 'timeIntegration', 'endTime', INF),
    (False, 'timeIntegration', 'startTime', INF),
    (False, 'timeIntegration', 'initialStepSize', INF),
])
def test_non_finite_times_and_step_sizes_are_refused_at_initialisation(tmp_path, static, branch, field, value):
    SC, mbs, node = new_system(stiffness=10.0, force=1.0)
    settings = static_settings(tmp_path) if static else dynamic_settings(tmp_path, steps=4)
    try:
        setattr(getattr(settings, branch), field, value)
    except RuntimeError:
        pytest.skip('the settings refuse %s = %s themselves' % (field, value))
    result = solve(SC, mbs, settings, static)
    assert isinstance(result, RuntimeError), result
    assert 'simulationSettings.%s.%s must be finite' % (branch, field) in str(result)
    # the same system solves with finite settings
    settings = static_settings(tmp_path) if static else dynamic_settings(tmp_path, steps=4)
    assert solve(SC, mbs, settings, static) is True


def test_a_state_that_is_not_finite_ends_the_run(tmp_path):
    # a first-order node that no object uses keeps its initial values: inf from the script stays in the state
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    n = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})
    mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1, 'nodeNumber': n})
    mbs.AddNode({'nodeType': 'GenericODE1', 'referenceCoordinates': [0, 0], 'initialCoordinates': [0, 0],
                 'numberOfODE1Coordinates': 2})
    mbs.Assemble()
    mbs.systemData.SetODE1Coordinates([0., INF], tobrel.ConfigurationType.Initial)
    result = solve(SC, mbs, dynamic_settings(tmp_path, steps=4), False)
    assert isinstance(result, RuntimeError), result
    assert 'the state is not finite at t = 0: ODE1 coordinate 1 (node 1, local coordinate 1) is inf' in str(result)

    # a force that turns NaN during the run: the first step with it fails, and so does the run
    SC, mbs, node = new_system(stiffness=10.0)
    marker = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
    mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': marker, 'load': 1.,
                 'loadUserFunction': lambda m, t, load: load if t < 0.5 else NAN})
    mbs.Assemble()
    assert solve(SC, mbs, dynamic_settings(tmp_path, steps=10), False) is not True
    assert mbs.systemData.GetTime() < 0.5 + 1e-12


@pytest.mark.parametrize('part', ['ODE2 coordinate', 'ODE2 velocity coordinate', 'ODE1 coordinate'])
@pytest.mark.parametrize('index', [0, 3, 6, 7, 8])
@pytest.mark.parametrize('value', [NAN, INF, -INF])
def test_a_non_finite_coordinate_anywhere_in_a_vector_ends_the_run(tmp_path, part, index, value):
    # nine coordinates of each kind, one of them not finite, the others finite (zeros of both
    # signs, the largest and the smallest double): found wherever it is, named with its node
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    for i in range(3):
        n = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [i, 0, 0]})
        mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1, 'nodeNumber': n})
    mbs.AddNode({'nodeType': 'GenericODE1', 'referenceCoordinates': [0.] * 9, 'initialCoordinates': [0.] * 9,
                 'numberOfODE1Coordinates': 9})
    mbs.Assemble()
    finite = [0., -0., 1.7976931348623157e308, -5e-324, 1., -1e300, 0., -0., 2.5]
    values = list(finite)
    values[index] = value
    data, initial = mbs.systemData, tobrel.ConfigurationType.Initial
    {'ODE2 coordinate': data.SetODE2Coordinates, 'ODE2 velocity coordinate': data.SetODE2Coordinates_t,
     'ODE1 coordinate': data.SetODE1Coordinates}[part](values, initial)
    result = solve(SC, mbs, dynamic_settings(tmp_path, steps=4), False)
    assert isinstance(result, RuntimeError), result
    node, local = (index // 3, index % 3) if part != 'ODE1 coordinate' else (3, index)
    assert ('the state is not finite at t = 0: %s %d (node %d, local coordinate %d) is %s'
            % (part, index, node, local, repr(value))) in str(result)
    assert mbs.systemData.GetTime() == 0.


def test_huge_output_precision_is_clamped(tmp_path):
    SC, mbs, node = new_system(stiffness=4.0, x0=1.0)
    settings = dynamic_settings(tmp_path, steps=10)
    settings.solutionSettings.outputPrecision = 2147483647
    settings.outputPrecision = 2147483647
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings)
    header, rows, footer = read_file(tmp_path / 'solution.txt')
    assert len(rows) == 11
    text = open(tmp_path / 'solution.txt').read().splitlines()[len(header) + 5]
    digits = max(len(v.strip().lstrip('-').replace('.', '').split('e')[0].lstrip('0')) for v in text.split(','))
    assert digits <= 17  # what a double carries
    # the undamped oscillator x = cos(2 t): the run is right, not only short
    assert rows[-1][1] == pytest.approx(math.cos(2.), abs=2e-2)
    tobrel.SetOutputPrecision(10**9)
    tobrel.Print(math.pi)
    tobrel.SetOutputPrecision(6)
    assert np.isfinite(rows[-1][1])


def test_steps_after_the_end_with_a_state_made_non_finite_fail(tmp_path):
    """a run that reached its end time has no step left; a state set since then (the phases called one by
    one) that is not finite is not handed back as a success, a finite one is"""
    SC, mbs, node = new_system(stiffness=10.0)
    mbs.Assemble()
    s = dynamic_settings(tmp_path, steps=4)
    solver = tobrel.MainSolverImplicitSecondOrder()
    assert solver.SolveSystem(mbs, s) is True
    end = mbs.systemData.GetTime()
    q = list(mbs.systemData.GetODE2Coordinates())
    assert solver.SolveSteps(mbs, s) is True  # nothing to do
    mbs.systemData.SetODE2Coordinates([NAN] + q[1:])
    try:
        result = solver.SolveSteps(mbs, s)
    except RuntimeError as e:
        result = e
    assert result is not True
    assert mbs.systemData.GetTime() == end
    mbs.systemData.SetODE2Coordinates(q)
    assert solver.SolveSteps(mbs, s) is True


# ---------------------------------------------------------------------------
# singular systems

SINGULAR = 'System Jacobian seems to be singular / not invertible!'
FAILED = 'the run ended as a failure'


def point_held_by_nothing():
    """a mass point under a force and nothing else: its static stiffness is zero"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.]})
    mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': node})
    marker = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': node})
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': marker, 'loadVector': [0., -1., 0.]})
    mbs.Assemble()
    return SC, mbs


def coordinate_without_mass_or_stiffness():
    """an oscillator on coordinate 0 and a loaded coordinate 1 with neither mass nor stiffness"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': 2, 'referenceCoordinates': [0., 0.],
                        'initialCoordinates': [0., 0.], 'initialCoordinates_t': [0., 0.]})
    mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': np.diag([1., 0.]),
                   'stiffnessMatrix': np.diag([1., 0.]), 'dampingMatrix': np.zeros((2, 2)), 'forceVector': [0., 1.]})
    mbs.Assemble()
    return SC, mbs


def run_route(SC, mbs, route, settings):
    if route == 'StaticSolve':
        return SC.StaticSolve(mbs, settings)
    if route == 'MainSolverStatic':
        return tobrel.MainSolverStatic().SolveSystem(mbs, settings)
    if route == 'TimeIntegrationSolve':
        return SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings)
    return tobrel.MainSolverImplicitSecondOrder().SolveSystem(mbs, settings)


@pytest.mark.parametrize('model, equation', [(point_held_by_nothing, 0), (coordinate_without_mass_or_stiffness, 1),
                                             (held_twice_system, 3)])  # equations 2, 3: the constraints
@pytest.mark.parametrize('route, changes', [
    ('StaticSolve', {}),
    ('StaticSolve', {'linearSolverType': tobrel.LinearSolverType.EigenSparse}),
    ('StaticSolve', {'staticSolver.newton.useModifiedNewton': True}),
    ('StaticSolve', {'staticSolver.numberOfLoadSteps': 4}),
    ('MainSolverStatic', {}),
    ('TimeIntegrationSolve', {}),
    ('TimeIntegrationSolve', {'linearSolverType': tobrel.LinearSolverType.EigenSparse}),
    ('TimeIntegrationSolve', {'timeIntegration.newton.useModifiedNewton': True}),
    ('MainSolverImplicitSecondOrder', {}),
])
def test_a_singular_system_is_reported_once_and_raises(capfd, model, equation, route, changes):
    """the jacobian of the first iteration belongs to the state the step starts from: a coordinate
    held by nothing or a repeated constraint stays singular for every smaller load step or time step,
    so the run ends with one report and raises with the equation instead of reducing the step to
    minimumStepSize"""
    SC, mbs = model()
    static = route.startswith('Static') or route == 'MainSolverStatic'
    if not static and model is point_held_by_nothing:
        pytest.skip('its mass matrix makes the time step regular')
    if model is held_twice_system and 'timeIntegration.newton.useModifiedNewton' in changes:
        pytest.skip('the dense elimination of a time step meets the repeated constraint as a pivot of round-off, '
                    'zero in some steps only (in none of those where modified Newton factorizes)')
    s = tobrel.SimulationSettings()
    s.solutionSettings.writeSolutionToFile = False
    s.staticSolver.verboseMode = 0
    s.timeIntegration.generalizedAlpha.computeInitialAccelerations = False  # its own warning of a singular matrix
    for key, value in changes.items():
        record = s
        *path, field = key.split('.')
        for name in path:
            record = getattr(record, name)
        setattr(record, field, value)
    capfd.readouterr()
    with pytest.raises(RuntimeError) as error:
        run_route(SC, mbs, route, s)
    text = str(error.value)
    assert SINGULAR in text
    assert 'causing system equation number (coordinate number) = %d' % equation in text
    out = capfd.readouterr().out
    assert out.count(SINGULAR) == 1, out
    assert out.count(FAILED) == 1
    assert 'a smaller step cannot make the system regular' in out
    assert 'minimumStepSize' not in out
    # the run ends at the last completed step, the one before the step reported
    reported = float(text.split('time = ')[1].split()[0])
    step = 1. / s.staticSolver.numberOfLoadSteps if static else 0.01
    assert mbs.systemData.GetTime() == pytest.approx(reported - step, abs=1e-12)


def test_a_singular_jacobian_at_a_later_iterate_fails_the_step_only(capfd):
    """a spring that hardens as k (u + u^3) up to its stop at u = 1 and keeps 2 k beyond: the first
    Newton iterate under the load 1.5 k from u = 0 lands on the flat part beyond the stop, where the
    jacobian is zero. That is no singular system: the step fails like a Newton iteration that does not
    converge, the reduced load steps pass, and the run ends at u + u^3 = 1.5 without a report"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    ground = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    node = mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': [0.], 'initialCoordinates': [0.], 'initialVelocities': [0.]})
    mbs.AddObject({'objectType': 'Mass1D', 'physicsMass': 1., 'nodeNumber': node})
    m0 = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': ground, 'coordinate': 0})
    m1 = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})

    def force(mbs_, t, u, v, k, d, offset, friction, zone):
        return k * (u + u ** 3) if u < 1. else 2. * k
    mbs.AddObject({'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': [m0, m1], 'stiffness': 1.,
                   'springForceUserFunction': force})
    mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': m1, 'load': 1.5})
    mbs.Assemble()
    s = tobrel.SimulationSettings()
    s.solutionSettings.writeSolutionToFile = False
    s.staticSolver.verboseMode = 1
    capfd.readouterr()
    assert SC.StaticSolve(mbs, s) is True
    u = mbs.systemData.GetODE2Coordinates()[0]
    assert u + u ** 3 == pytest.approx(1.5, rel=1e-12)
    out = capfd.readouterr().out
    assert 'SYSTEM ERROR' not in out and FAILED not in out
    # the course of the run names it at verboseMode 1
    assert SINGULAR + '\n' in out and 'at Newton iteration 2, away from the state the step started from' in out
