"""Settings that make a method meaningless are refused when the run is initialised, with a
message naming the key and its valid range, before the run changes anything: the state and
time of the system stay those of the previous run, and no output file is opened (so none is
truncated). Every solver route passes through the same checks: the one-call solves, the solver
classes and the two older integrators."""
import numpy as np
import pytest

import tobrel
from oscillator_model import add_oscillator, quiet_settings


def oscillator_system():
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    add_oscillator(mbs, mass=1.0, stiffness=100.0, x0=0.1)
    mbs.Assemble()
    return SC, mbs


def constrained_system(offset=0.0):
    """the oscillator's coordinate held at offset by a constraint to the ground (one algebraic coordinate)"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = add_oscillator(mbs, mass=1.0, stiffness=100.0, x0=offset, v0=1.0)
    ground = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    markers = [mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': n, 'coordinate': 0}) for n in (ground, node)]
    mbs.AddObject({'objectType': 'ConnectorCoordinate', 'markerNumbers': markers, 'offset': offset, 'factorValue1': 1.,
                   'velocityLevel': False})
    mbs.Assemble()
    return SC, mbs


def settings_values(settings):
    """the plain value tree of settings (what SetDictionary takes)"""
    def values(typed):
        return {k: v['value'] if 'type' in v and 'value' in v else values(v) for k, v in typed.items()}
    return values(settings.GetDictionaryWithTypeInfo())


def via_dictionary(path, value):
    """a change made through SetDictionary (which checks the ranges of the property setters)"""
    def change(s):
        d = settings_values(s)
        *records, key = path.split('.')
        target = d
        for record in records:
            target = target[record]
        target[key] = value
        s.SetDictionary(d)
    return change


def assign(path, value):
    def change(s):
        *records, key = path.split('.')
        target = s
        for record in records:
            target = getattr(target, record)
        setattr(target, key, value)
    return change


def explicit(method):
    return assign('timeIntegration.explicitIntegration.dynamicSolverType', getattr(tobrel.DynamicSolverType, method))


SOLVES = {
    'static': lambda SC, mbs, s: SC.StaticSolve(mbs, s),
    'implicit': lambda SC, mbs, s: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s),
    'implicit class': lambda SC, mbs, s: tobrel.MainSolverImplicitSecondOrder().InitializeSolver(mbs, s),
    'static class': lambda SC, mbs, s: tobrel.MainSolverStatic().SolveSystem(mbs, s),
    'explicit': lambda SC, mbs, s: tobrel.MainSolverExplicit().SolveSystem(mbs, s),
    'RungeKutta1': lambda SC, mbs, s: SC.TimeIntegrationSolve(mbs, 'RungeKutta1', s),
    'older alpha': lambda SC, mbs, s: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlphaOldSolver', s),
}

# (solve, changes of the settings, text of the refusal); the key is named with its range
CASES = {
    'spectral radius above 1': ('implicit', [assign('timeIntegration.generalizedAlpha.spectralRadius', 1.5)],
                                'timeIntegration.generalizedAlpha.spectralRadius must be at least 0 and at most 1'),
    'spectral radius, class': ('implicit class', [assign('timeIntegration.generalizedAlpha.spectralRadius', 5.0)],
                               'spectralRadius must be at least 0 and at most 1'),
    'spectral radius, older': ('older alpha', [assign('timeIntegration.generalizedAlpha.spectralRadius', 1.5)],
                               'spectralRadius must be at least 0 and at most 1'),
    'relative tolerance inf': ('static', [assign('staticSolver.newton.relativeTolerance', float('inf'))],
                               'staticSolver.newton.relativeTolerance must be at least 0 and below 1'),
    'relative tolerance 1e300': ('implicit', [assign('timeIntegration.newton.relativeTolerance', 1e300)],
                                 'timeIntegration.newton.relativeTolerance must be at least 0 and below 1'),
    'absolute tolerance inf': ('static class', [assign('staticSolver.newton.absoluteTolerance', float('inf'))],
                               'staticSolver.newton.absoluteTolerance must be at least 0 and below 1e150'),
    'absolute tolerance 1e300': ('older alpha', [assign('timeIntegration.newton.absoluteTolerance', 1e300)],
                                 'timeIntegration.newton.absoluteTolerance must be at least 0 and below 1e150'),
    'start after end, implicit': ('implicit', [assign('timeIntegration.startTime', 2.0)],
                                  'timeIntegration.endTime must be at least timeIntegration.startTime = 2'),
    'start after end, RK44': ('explicit', [explicit('RK44'), assign('timeIntegration.startTime', 2.0)],
                              'timeIntegration.endTime must be at least timeIntegration.startTime = 2'),
    'start after end, RungeKutta1': ('RungeKutta1', [via_dictionary('timeIntegration.startTime', 2.0)],
                                     'timeIntegration.endTime must be at least timeIntegration.startTime'),
    'zero tolerance, DOPRI5': ('explicit', [explicit('DOPRI5'), assign('timeIntegration.absoluteTolerance', 0.0)],
                               'timeIntegration.absoluteTolerance must be finite and above 0'),
    'zero tolerance, ODE23': ('explicit', [explicit('ODE23'), assign('timeIntegration.absoluteTolerance', 0.0)],
                              'timeIntegration.absoluteTolerance must be finite and above 0'),
    'step decrease 1, static': ('static', [assign('staticSolver.adaptiveStepDecrease', 1.0)],
                                'staticSolver.adaptiveStepDecrease must be above 0 and below 1'),
    'step decrease 1.5, implicit': ('implicit', [assign('timeIntegration.adaptiveStepDecrease', 1.5)],
                                    'timeIntegration.adaptiveStepDecrease must be above 0 and below 1'),
    'step decrease 0, implicit': ('implicit', [assign('timeIntegration.adaptiveStepDecrease', 0.0)],
                                  'timeIntegration.adaptiveStepDecrease must be above 0 and below 1'),
    'RungeKutta1 with a constraint': ('RungeKutta1', [], 'does not support algebraic coordiantes (constraints); the system has 1'),
}


class KeptRun:
    """what a run leaves and a refused run must keep: the state, the times of the initial and current
    configuration, the stop and jacobian-update flags of the system, a solution and a solver
    information file; settings() writes both files"""
    def __init__(self, mbs, tmp_path):
        sd = self.sd = mbs.systemData
        self.mbs = mbs
        # a time of the initial configuration that no start time resets it to by accident
        sd.SetTime(0.1, tobrel.ConfigurationType.Initial)
        self.times = [sd.GetTime(c) for c in (tobrel.ConfigurationType.Initial, tobrel.ConfigurationType.Current)]
        self.state = [np.array(sd.GetODE2Coordinates()), np.array(sd.GetODE2Coordinates_t())]
        mbs.SetRenderEngineStopFlag(True)
        mbs.solverSignalJacobianUpdate = True
        self.files = {'solution': tmp_path / 'solution.txt', 'information': tmp_path / 'information.txt'}
        for path in self.files.values():
            path.write_text('kept from before\n')

    def settings(self):
        s = quiet_settings(end_time=1.0, steps=100)
        s.solutionSettings.writeSolutionToFile = True
        s.solutionSettings.coordinatesSolutionFileName = str(self.files['solution'])
        s.solutionSettings.solverInformationFileName = str(self.files['information'])
        s.timeIntegration.verboseModeFile = s.staticSolver.verboseModeFile = 1
        return s

    def assert_untouched(self):
        sd = self.sd
        assert [sd.GetTime(c) for c in (tobrel.ConfigurationType.Initial, tobrel.ConfigurationType.Current)] == self.times
        np.testing.assert_array_equal(sd.GetODE2Coordinates(), self.state[0])
        np.testing.assert_array_equal(sd.GetODE2Coordinates_t(), self.state[1])
        assert self.mbs.GetRenderEngineStopFlag() is True and self.mbs.solverSignalJacobianUpdate is True
        for name, path in self.files.items():
            assert path.read_text() == 'kept from before\n', name


def assert_refused(solve, SC, mbs, s):
    """the text of the RuntimeError of a refused solve"""
    with pytest.raises(RuntimeError) as error:
        result = SOLVES[solve](SC, mbs, s)
        assert result is False  # a refusal that did not raise is still no success
        raise RuntimeError('returned False without an error')
    return str(error.value)


@pytest.mark.parametrize('case', list(CASES))
def test_meaningless_settings_are_refused_before_the_run_changes_anything(tmp_path, case):
    solve, changes, text = CASES[case]
    SC, mbs = constrained_system() if case == 'RungeKutta1 with a constraint' else oscillator_system()
    # a previous run leaves the system at its end: the refused run must not reset it
    before = quiet_settings(end_time=0.3, steps=30, rho=0.8)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', before)
    assert mbs.systemData.GetTime() == pytest.approx(0.3)
    kept = KeptRun(mbs, tmp_path)
    s = kept.settings()
    for change in changes:
        change(s)

    message = assert_refused(solve, SC, mbs, s)
    assert text in message
    assert 'but is' in message or case == 'RungeKutta1 with a constraint'
    kept.assert_untouched()


def empty_system():
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})  # no coordinates
    mbs.Assemble()
    return SC, mbs


def unassembled_system():
    """the oscillator after a run, with a second oscillator added since the assembly"""
    SC, mbs = oscillator_system()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', quiet_settings(end_time=0.3, steps=30))
    add_oscillator(mbs, mass=1.0, stiffness=100.0, x0=0.2)
    return SC, mbs


def held_by_offset_system():
    """the oscillator held at 0.05 by a constraint to the ground, after a run: the explicit solver
    eliminates a constraint only where it holds its coordinate at zero"""
    SC, mbs = constrained_system(offset=0.05)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', quiet_settings(end_time=0.3, steps=30))
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(0.05)
    return SC, mbs


def system_with_a_sensor_on_a_missing_node():
    """the oscillator after a run, with a sensor on a node that does not exist: the assembly reports
    it and still completes, a run would evaluate it"""
    SC, mbs = oscillator_system()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', quiet_settings(end_time=0.3, steps=30))
    mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': 7, 'outputVariableType': tobrel.OutputVariableType.Coordinates,
                   'writeToFile': False})
    with pytest.raises(RuntimeError, match='invalid node number 7'):
        mbs.Assemble()
    return SC, mbs


def massless_coordinate_system():
    """two coordinates held by springs, the second without mass, after an implicit run (which the
    springs make solvable): the explicit solvers' constant mass matrix is singular"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0., 0.], 'initialCoordinates': [0.1, 0.1],
                        'initialCoordinates_t': [0., 0.], 'numberOfODE2Coordinates': 2})
    mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': np.diag([1., 0.]),
                   'stiffnessMatrix': 100. * np.eye(2), 'dampingMatrix': np.zeros((2, 2)), 'forceVector': [0., 1.]})
    mbs.Assemble()
    s = quiet_settings(end_time=0.3, steps=30)
    s.timeIntegration.generalizedAlpha.computeInitialAccelerations = False
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    assert mbs.systemData.GetODE2Coordinates()[1] == pytest.approx(0.01)  # the massless coordinate at f / k
    return SC, mbs


INCONSISTENT = 'SolverGeneralizedAlpha: system is inconsistent and cannot be solved (call Assemble()'
EMPTY = 'Solver cannot solve for system size = 0'
MISSING_NODE = 'Sensor 0, type = SensorType::Node, contains invalid node number 7; a run evaluates every sensor'
SINGULAR_MASS = 'Initialization (with constant mass matrix): System mass matrix seems to be singular / not invertible!'
# (system, solve, changes of the settings, text of the refusal)
SYSTEM_CASES = {
    'empty, static': (empty_system, 'static', [], EMPTY),
    'empty, static class': (empty_system, 'static class', [], EMPTY),
    'empty, implicit': (empty_system, 'implicit', [], EMPTY),
    'empty, implicit class': (empty_system, 'implicit class', [], EMPTY),
    'empty, explicit': (empty_system, 'explicit', [explicit('RK44')], EMPTY),
    'empty, older alpha': (empty_system, 'older alpha', [], 'GeneralizedAlpha: System size = 0'),
    'unassembled, static': (unassembled_system, 'static', [], INCONSISTENT),
    'unassembled, implicit class': (unassembled_system, 'implicit class', [], INCONSISTENT),
    'unassembled, explicit': (unassembled_system, 'explicit', [explicit('DOPRI5')], INCONSISTENT),
    'unassembled, RungeKutta1': (unassembled_system, 'RungeKutta1', [],
                                 'Solver RungeKutta1: system is inconsistent and cannot be solved (call Assemble()'),
    'unassembled, older alpha': (unassembled_system, 'older alpha', [], INCONSISTENT),
    'explicit, implicit type': (oscillator_system, 'explicit', [explicit('GeneralizedAlpha')],
                                'SolverExplicit: invalid explicitIntegration.dynamicSolverType; must be explicit solver!'),
    'missing sensor node, static': (system_with_a_sensor_on_a_missing_node, 'static', [], MISSING_NODE),
    'missing sensor node, implicit class': (system_with_a_sensor_on_a_missing_node, 'implicit class', [], MISSING_NODE),
    'missing sensor node, explicit': (system_with_a_sensor_on_a_missing_node, 'explicit', [explicit('RK44')], MISSING_NODE),
    'missing sensor node, RungeKutta1': (system_with_a_sensor_on_a_missing_node, 'RungeKutta1', [], MISSING_NODE),
    'missing sensor node, older alpha': (system_with_a_sensor_on_a_missing_node, 'older alpha', [], MISSING_NODE),
    'explicit, singular mass matrix': (massless_coordinate_system, 'explicit', [explicit('RK44')], SINGULAR_MASS),
    'explicit, singular sparse mass matrix': (massless_coordinate_system, 'explicit',
                                              [explicit('DOPRI5'), assign('linearSolverType', tobrel.LinearSolverType.EigenSparse)],
                                              SINGULAR_MASS),
    'explicit, constraint with offset': (held_by_offset_system, 'explicit', [explicit('RK44')],
                                         'which does not hold its coordinate at zero (offset, offset function, zero factor or velocity '
                                         'level); aborting solver'),
}


@pytest.mark.parametrize('case', list(SYSTEM_CASES))
def test_systems_that_cannot_be_solved_are_refused_before_the_run_changes_anything(tmp_path, case):
    # the refusal comes before the solution and solver information files are opened (truncated),
    # the flags are cleared and the time and state are reset to the start
    make, solve, changes, text = SYSTEM_CASES[case]
    SC, mbs = make()
    kept = KeptRun(mbs, tmp_path)
    s = kept.settings()
    for change in changes:
        change(s)
    assert text in assert_refused(solve, SC, mbs, s)
    kept.assert_untouched()


@pytest.mark.parametrize('use_newmark', [False, True])
def test_spectral_radius_bounds_and_newmark(use_newmark):
    # 1 is the undamped bound of the method; with useNewmark the spectral radius is not used
    SC, mbs = oscillator_system()
    s = quiet_settings(end_time=1.0, steps=100, rho=1.0)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    # undamped trapezoidal rule on q'' = -100 q: amplitude kept, q(1) near 0.1 cos(10)
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(0.1 * np.cos(10.0), abs=3e-3)
    s.timeIntegration.generalizedAlpha.spectralRadius = 1.5
    s.timeIntegration.generalizedAlpha.useNewmark = use_newmark
    if use_newmark:
        assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
        assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(0.1 * np.cos(10.0), abs=3e-3)
    else:
        with pytest.raises(RuntimeError, match='spectralRadius must be at least 0 and at most 1'):
            SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)


def test_step_decrease_is_not_checked_without_step_reduction():
    # the factor only acts where a failed step is reduced
    SC, mbs = oscillator_system()
    s = quiet_settings(end_time=0.5, steps=50, rho=0.8)
    s.timeIntegration.adaptiveStep = False
    s.timeIntegration.adaptiveStepDecrease = 1.0
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)


# the text of the refusal of an unassembled system is the same for every solver (scripts look for it);
# the warning of the failed run names the solver that ran, and no other
SOLVER_NAMES = {'static': 'nonlinear static solver', 'static class': 'nonlinear static solver',
                'implicit': 'implicit second order time integration', 'implicit class': 'implicit second order time integration',
                'explicit': 'explicit time integration (RK44)'}
WHOLE_RUNS = dict(SOLVES, **{'implicit class': lambda SC, mbs, s: tobrel.MainSolverImplicitSecondOrder().SolveSystem(mbs, s)})


@pytest.mark.parametrize('solve', list(SOLVER_NAMES))
def test_unassembled_system_refusal_warning_names_the_solver_that_ran(solve, capsys):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    add_oscillator(mbs, mass=1.0, stiffness=100.0, x0=0.1)  # not assembled
    s = quiet_settings()
    s.timeIntegration.explicitIntegration.dynamicSolverType = tobrel.DynamicSolverType.RK44
    with pytest.raises(RuntimeError, match=r'SolverGeneralizedAlpha: system is inconsistent and cannot be solved \(call Assemble\(\)'):
        WHOLE_RUNS[solve](SC, mbs, s)
    out = capsys.readouterr().out
    warning = out[out.index('Python WARNING'):]
    assert SOLVER_NAMES[solve] + ': the run ended as a failure: the initialization was refused: system is inconsistent' in warning
    assert 'GeneralizedAlpha' not in warning
