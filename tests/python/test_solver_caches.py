"""What the solvers keep between calls (the collected linear terms of GenericODE2 and
mass objects, kept mass matrices, the pivots of the sparse factors, the work data of a
solver object) against the
changes a script makes meanwhile: a re-assembly between the phases of a solver
class, a parameter change during a running solve or between phases, and a solver
object used for another system. Results are checked against closed forms of the
oscillator m q'' + d q' + k q = f."""
import gc
import math

import numpy as np
import pytest

import tobrel
from oscillator_model import quiet_settings

OVT = tobrel.OutputVariableType

REASSEMBLED = "MainSystem (mbs) was assembled again after InitializeSolver()"
SIZES_CHANGED = "Systen sizes do not match"
OTHER_SYSTEM = "MainSolverBase was initialized for another MainSystem"
NOT_ASSEMBLED = "system is inconsistent and cannot be solved"
INTERNAL = "ResizableArray"

SOLVERS = {
    'static': tobrel.MainSolverStatic,
    'implicit': tobrel.MainSolverImplicitSecondOrder,
    'explicit': tobrel.MainSolverExplicit,
}


def oscillator(mbs, m=1.0, k=4.0, d=0.0, f=0.0, q0=0.0):
    """one 1D node and one GenericODE2 with M, K, D and f: all its terms are collected by the solvers"""
    node = mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': [0.], 'initialCoordinates': [q0],
                        'initialVelocities': [0.]})
    return mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': [[m]],
                          'stiffnessMatrix': [[k]], 'dampingMatrix': [[d]], 'forceVector': [f]})


def new_system(SC=None, **kwargs):
    SC = SC or tobrel.SystemContainer()
    mbs = SC.AddSystem()
    oscillator(mbs, **kwargs)
    mbs.Assemble()
    return SC, mbs


def settings(kind, end_time=1.0, steps=1000):
    s = quiet_settings(end_time, steps, rho=1.0)  # trapezoidal rule: no numerical damping
    s.timeIntegration.explicitIntegration.dynamicSolverType = tobrel.DynamicSolverType.RK44
    s.staticSolver.numberOfLoadSteps = 2
    return s


def q(mbs):
    return mbs.systemData.GetODE2Coordinates()[0]


def free_response(m, k, d, f, q0, v0, t):
    """q(t), q'(t) of m q'' + d q' + k q = f (underdamped or undamped) from q(0) = q0, q'(0) = v0"""
    omega0, qs = math.sqrt(k / m), f / k
    zeta = d / (2. * math.sqrt(k * m))
    omega_d = omega0 * math.sqrt(1. - zeta * zeta)
    a, sigma = q0 - qs, zeta * omega0
    b = (v0 + sigma * a) / omega_d
    e, c, s = math.exp(-sigma * t), math.cos(omega_d * t), math.sin(omega_d * t)
    u = e * (a * c + b * s)
    u_t = e * (-sigma * (a * c + b * s) + omega_d * (-a * s + b * c))
    return qs + u, u_t


def switched_response(before, after, q0, t1, t):
    """q(t) when the parameters (m, k, d, f) change from before to after at time t1"""
    q1, v1 = free_response(*before, q0, 0., t1)
    return free_response(*after, q1, v1, t - t1)[0]


# ------------------------------------------------------------ re-assembly between phases

def phase_call(name):
    calls = {
        'CheckInitialized': lambda sol, mbs, s: sol.CheckInitialized(mbs),
        'Newton': lambda sol, mbs, s: sol.Newton(mbs, s),
        'DiscontinuousIteration': lambda sol, mbs, s: sol.DiscontinuousIteration(mbs, s),
        'SolveSteps': lambda sol, mbs, s: sol.SolveSteps(mbs, s),
        'FinalizeSolver': lambda sol, mbs, s: sol.FinalizeSolver(mbs, s),
        'InitializeStep': lambda sol, mbs, s: sol.InitializeStep(mbs, s),
        'ComputeNewtonJacobian': lambda sol, mbs, s: sol.ComputeNewtonJacobian(mbs, s),
        'ComputeODE2RHS': lambda sol, mbs, s: sol.ComputeODE2RHS(mbs),
        'ComputeMassMatrix': lambda sol, mbs, s: sol.ComputeMassMatrix(mbs),
    }
    return calls[name]


PHASES = ['CheckInitialized', 'Newton', 'DiscontinuousIteration', 'SolveSteps', 'FinalizeSolver', 'InitializeStep',
          'ComputeNewtonJacobian', 'ComputeODE2RHS', 'ComputeMassMatrix']
REASSEMBLIES = {
    # the same items assembled again: the coordinate lists are rebuilt at new addresses
    'same sizes': lambda mbs: mbs.Assemble(),
    # a second oscillator: other coordinate counts
    'sizes changed': lambda mbs: (oscillator(mbs, k=9.0), mbs.Assemble()),
}


@pytest.mark.parametrize("kind", list(SOLVERS))
@pytest.mark.parametrize("change", list(REASSEMBLIES))
@pytest.mark.parametrize("phase", PHASES)
def test_reassembly_between_phases_is_refused_until_the_next_initialization(kind, change, phase, capsys):
    if kind == 'explicit' and phase in ('ComputeNewtonJacobian', 'CheckInitialized'):
        pytest.skip("not a member of the explicit solver class")
    SC, mbs = new_system(k=4.0, f=8.0, q0=0.5)
    s = settings(kind, steps=200)
    solver = SOLVERS[kind]()
    assert solver.InitializeSolver(mbs, s)
    REASSEMBLIES[change](mbs)
    capsys.readouterr()
    with pytest.raises(RuntimeError) as error:
        phase_call(phase)(solver, mbs, s)
    text = str(error.value) + capsys.readouterr().out
    assert (REASSEMBLED if change == 'same sizes' else SIZES_CHANGED) in text
    assert "InitializeSolver()" in text and INTERNAL not in text
    assert mbs.systemData.GetTime() == 0.  # nothing ran

    # a new initialization makes the solver fit the new assembly: the run is right again
    assert solver.InitializeSolver(mbs, s)
    assert solver.SolveSteps(mbs, s)
    solver.FinalizeSolver(mbs, s)
    if kind == 'static':
        expected = [2.] if change == 'same sizes' else [2., 0.]  # q = f/k for both oscillators
        np.testing.assert_allclose(mbs.systemData.GetODE2Coordinates(), expected, rtol=1e-10, atol=1e-12)
    else:
        assert q(mbs) == pytest.approx(free_response(1., 4., 0., 8., 0.5, 0., 1.0)[0], abs=1e-4)


# ------------------------------------------------------------ parameter changes during a run

# (parameter, value before, value after); the oscillator starts with m = 1, k = 4, d = 0, f = 0
CHANGES = {
    'stiffnessMatrix': ('k', 4.0, 9.0),
    'dampingMatrix': ('d', 0.0, 2.0),
    'forceVector': ('f', 0.0, 8.0),
    'massMatrix': ('m', 1.0, 4.0),
}


def change_value(parameter, value):
    return [value] if parameter == 'forceVector' else [[value]]


def parameters_with(name, value):
    p = {'m': 1.0, 'k': 4.0, 'd': 0.0, 'f': 0.0}
    p[name] = value
    return p['m'], p['k'], p['d'], p['f']


@pytest.mark.parametrize("kind", ['implicit', 'explicit'])
@pytest.mark.parametrize("parameter", list(CHANGES))
@pytest.mark.parametrize("when", ['pre-step function', 'between phases'])
@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "sparse"])
def test_parameter_change_during_a_dynamic_run_takes_effect(kind, parameter, when, sparse):
    name, before, after = CHANGES[parameter]
    q0, end, steps = 0.1, 1.0, 1000
    h = end / steps
    SC, mbs = new_system(q0=q0)
    s = settings(kind, end, steps)
    if sparse:
        s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    solver = SOLVERS[kind]()
    if when == 'pre-step function':
        t1 = 0.5
        # the function gets the end time of the coming step: the steps from t1 on use the new value
        def pre_step(mbs_, t):
            if t > t1 + 0.5 * h:
                mbs_.SetObjectParameter(0, parameter, change_value(parameter, after))
            return True
        mbs.SetPreStepUserFunction(pre_step)
        assert solver.SolveSystem(mbs, s)
    else:
        t1 = 0.  # after the initialization (which computed the initial accelerations) and before the steps
        assert solver.InitializeSolver(mbs, s)
        mbs.SetObjectParameter(0, parameter, change_value(parameter, after))
        assert solver.SolveSteps(mbs, s)
        solver.FinalizeSolver(mbs, s)
    assert mbs.systemData.GetTime() == pytest.approx(end)
    # the trapezoidal rule averages the accelerations before and after the change over the first
    # step: its solution follows the switch at the middle of that step; Runge-Kutta steps use the
    # new value throughout. A change before the first step gives new initial accelerations: the
    # run is that of the new parameters
    switch = t1 + (0.5 * h if kind == 'implicit' and when == 'pre-step function' else 0.)
    expected = switched_response(parameters_with(name, before), parameters_with(name, after), q0, switch, end)
    unchanged = free_response(*parameters_with(name, before), q0, 0., end)[0]
    assert abs(expected - unchanged) > 5e-3  # far beyond the tolerance below
    assert q(mbs) == pytest.approx(expected, abs=2e-6 * (1. + abs(expected)))
    assert mbs.GetObjectParameter(0, parameter) == pytest.approx(np.array(change_value(parameter, after)))


@pytest.mark.parametrize("parameter, after, expected", [
    ('forceVector', [8.], 2.0),            # q = f/k = 8/4
    ('stiffnessMatrix', [[8.]], 0.5),      # q = 4/8 with f = 4
])
@pytest.mark.parametrize("when", ['pre-step function', 'between phases'])
@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "sparse"])
def test_parameter_change_during_a_static_solve_takes_effect(parameter, after, expected, when, sparse):
    SC, mbs = new_system(k=4.0, f=(0. if parameter == 'forceVector' else 4.0))
    s = settings('static')
    if sparse:
        s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    solver = tobrel.MainSolverStatic()
    if when == 'pre-step function':
        mbs.SetPreStepUserFunction(lambda m, t: (m.SetObjectParameter(0, parameter, after), True)[1])
        assert solver.SolveSystem(mbs, s)
    else:
        assert solver.InitializeSolver(mbs, s)
        mbs.SetObjectParameter(0, parameter, after)
        assert solver.SolveSteps(mbs, s)
        solver.FinalizeSolver(mbs, s)
    assert q(mbs) == pytest.approx(expected, rel=1e-10)


def test_modified_newton_takes_a_new_jacobian_after_a_stiffness_change():
    # with the former jacobian (k = 4) the iteration q -= (9 q - f)/4 would diverge
    SC, mbs = new_system(k=4.0, f=9.0)
    s = settings('static')
    s.staticSolver.newton.useModifiedNewton = True
    mbs.SetPreStepUserFunction(lambda m, t: (m.SetObjectParameter(0, 'stiffnessMatrix', [[9.]]), True)[1])
    assert SC.StaticSolve(mbs, s)
    assert q(mbs) == pytest.approx(1.0, rel=1e-10)


def nonsymmetric_stiffness(n, m):
    """1 on the diagonal, -m below it, ones in the last column: its condition number is about m,
    and the sparse factors of its diagonal pivots grow like m^(n-1)"""
    K = np.eye(n) - m * np.eye(n, k=-1)
    K[:, -1] = 1.
    return K


@pytest.mark.parametrize("n", [14, 20, 30])
def test_sparse_factors_kept_across_stiffness_changes_solve_each_new_matrix(n):
    """a static solver kept across solves, the stiffness set between them: the sparse matrix keeps the
    pivots of its last factorization for the next ones. The diagonal pivots of m = 0.05 pass the pivot
    test up to m = 100, but their factors grow beyond any precision from m of about 5 on (m = 5 after
    m = 0.05 also has factors of the pivot search that grow); each linear problem is solved in one
    Newton iteration, as numpy solves it"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': n, 'referenceCoordinates': [0.] * n,
                        'initialCoordinates': [0.] * n, 'initialCoordinates_t': [0.] * n})
    f = np.cos(np.arange(n)) + 0.1
    body = mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': np.zeros((n, n)),
                          'stiffnessMatrix': nonsymmetric_stiffness(n, 0.05), 'dampingMatrix': np.zeros((n, n)), 'forceVector': f})
    mbs.Assemble()
    s = settings('static')
    s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    s.staticSolver.numberOfLoadSteps = 1
    solver = tobrel.MainSolverStatic()
    for m in [0.05, 20., 50., 99., 0.05, 5., 9., 0.05]:
        K = nonsymmetric_stiffness(n, m)
        mbs.SetObjectParameter(body, 'stiffnessMatrix', K)
        assert solver.SolveSystem(mbs, s) is True, f"m = {m}"
        x = np.linalg.solve(K, f)
        error = np.max(np.abs(np.array(mbs.systemData.GetODE2Coordinates()) - x)) / np.max(np.abs(x))
        assert error < 1e-13, f"m = {m}"
        assert solver.it.newtonStepsCount == 1, f"m = {m}"


# ------------------------------------------------------------ a solver object and another system

@pytest.mark.parametrize("kind", list(SOLVERS))
@pytest.mark.parametrize("objects", ['fewer objects', 'as many objects'])
def test_solve_system_on_another_unassembled_system_reports_the_real_refusal(kind, objects, capsys):
    SC, mbs = new_system(k=4.0, f=8.0)
    other = SC.AddSystem()
    if objects == 'fewer objects':
        other.AddNode({'nodeType': '1D', 'referenceCoordinates': [0.], 'initialCoordinates': [0.], 'initialVelocities': [0.]})
    else:
        oscillator(other, k=9.0, f=9.0, q0=0.5)
    s = settings(kind, steps=10)
    solver = SOLVERS[kind]()
    assert solver.InitializeSolver(mbs, s)
    capsys.readouterr()
    with pytest.raises(RuntimeError) as error:
        solver.SolveSystem(other, s)
    text = str(error.value) + capsys.readouterr().out
    assert NOT_ASSEMBLED in text and INTERNAL not in text
    if objects == 'as many objects':  # nothing of the first system's run was evaluated on the other's object
        assert list(other.GetObjectParameter(0, 'tempCoordinates')) == []


@pytest.mark.parametrize("kind", list(SOLVERS))
@pytest.mark.parametrize("phase", ['Newton', 'SolveSteps', 'FinalizeSolver', 'ComputeODE2RHS'])
def test_phases_on_another_system_of_the_same_size_are_refused(kind, phase, capsys):
    SC, mbs = new_system(k=4.0, f=8.0, q0=0.5)
    _, other = new_system(SC, k=9.0, f=9.0, q0=0.5)
    s = settings(kind, steps=200)
    solver = SOLVERS[kind]()
    assert solver.InitializeSolver(mbs, s)
    capsys.readouterr()
    with pytest.raises(RuntimeError) as error:
        phase_call(phase)(solver, other, s)
    assert OTHER_SYSTEM in str(error.value) + capsys.readouterr().out
    assert q(other) == 0.5 and other.systemData.GetTime() == 0.

    # the same object solves the other system with that system's terms, and the first one again
    assert solver.SolveSystem(other, s)
    if kind == 'static':
        assert q(other) == pytest.approx(1.0, rel=1e-10)
    else:
        assert q(other) == pytest.approx(free_response(1., 9., 0., 9., 0.5, 0., 1.0)[0], abs=1e-4)
    assert solver.SolveSystem(mbs, s)
    if kind == 'static':
        assert q(mbs) == pytest.approx(2.0, rel=1e-10)
    else:
        assert q(mbs) == pytest.approx(free_response(1., 4., 0., 8., 0.5, 0., 1.0)[0], abs=1e-4)


@pytest.mark.parametrize("kind", ['implicit', 'explicit'])
@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "sparse"])
def test_terms_are_collected_again_once_per_change_not_per_step(kind, sparse):
    SC, mbs = new_system(q0=0.1)
    s = settings(kind, 0.1, 40)
    if sparse:
        s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    counts = []

    def pre_step(mbs_, t):
        counts.append(tobrel.InfoStat(False))
        if len(counts) == 10:  # one change in the tenth step
            mbs_.SetObjectParameter(0, 'stiffnessMatrix', [[9.]])
        return True
    mbs.SetPreStepUserFunction(pre_step)
    # systems of earlier tests left in reference cycles, freed by a collection during the steps, would
    # count as allocations of these steps (a freed system resets its data)
    gc.collect()
    assert SOLVERS[kind]().SolveSystem(mbs, s)
    assert len(counts) == 40
    # counts[k] is taken before step k + 1: nothing is allocated between the first steps and the
    # change, and nothing from the step after the change on
    assert counts[1] == counts[9]
    assert counts[11] == counts[-1]


def marker_offset_model(planar):
    """a body hung from an anchor point by a spring (unstretched length 1, no gravity) and held softly
    across by a Cartesian spring, the planar body's angle by a torsion spring: the spring's end is a
    marker at an offset p in the body frame. At rest the end lies 1 below the anchor, so the body's
    displacement is -p"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0]})
    # the anchor: a mass point held at the origin by a Cartesian spring (unloaded at rest)
    anchorBody = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1,
                                'nodeNumber': mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})})
    anchor = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': anchorBody, 'localPosition': [0, 0, 0]})
    origin = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0, 0, 0]})
    mbs.AddObject({'objectType': 'ConnectorCartesianSpringDamper', 'markerNumbers': [origin, anchor],
                   'stiffness': [100, 100, 100]})
    if planar:
        node = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0, -1, 0]})
        body = mbs.AddObject({'objectType': 'RigidBody2D', 'nodeNumber': node, 'physicsMass': 1, 'physicsInertia': 1})
    else:
        node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, -1, 0]})
        body = mbs.AddObject({'objectType': 'MassPoint', 'nodeNumber': node, 'physicsMass': 1})
    end = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0, 0, 0]})
    centre = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0, 0, 0]})
    mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [anchor, end], 'referenceLength': 1,
                   'stiffness': 100, 'damping': 0})
    # the other directions (and the angle) held by a Cartesian spring from the ground point below the anchor
    below = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0, -1, 0]})
    mbs.AddObject({'objectType': 'ConnectorCartesianSpringDamper', 'markerNumbers': [below, centre],
                   'stiffness': [1, 0, 1]})
    if planar:
        rotation = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 2})
        fixed = mbs.AddMarker({'markerType': 'NodeCoordinate',
                               'nodeNumber': mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0, 0, 0]}),
                               'coordinate': 0})
        mbs.AddObject({'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': [fixed, rotation],
                       'stiffness': 10, 'damping': 0})
    mbs.Assemble()
    return SC, mbs, end


@pytest.mark.parametrize('planar', [False, True])
def test_a_marker_offset_changed_after_assembly_takes_effect_in_the_next_solve(planar):
    """the connectors read the points of their markers directly; a changed offset of a marker (or
    reference position of its node) is read where it lives, not as it was at the assembly"""
    SC, mbs, end = marker_offset_model(planar)
    settings = quiet_settings()
    assert SC.StaticSolve(mbs, settings)
    assert np.allclose(mbs.systemData.GetODE2Coordinates(), 0, atol=1e-10)
    mbs.SetMarkerParameter(end, 'localPosition', [0, 0.25, 0])  # the spring's end 0.25 above the centre
    assert SC.StaticSolve(mbs, settings)
    q = mbs.systemData.GetODE2Coordinates()
    assert np.allclose(q[:3], 0, atol=1e-8) and np.allclose(q[3:5], [0, -0.25], atol=1e-8)


# ------------------------------------------------------------ the sparse pattern after a re-assembly

def spring_chain(mbs, n, k, force):
    """n 1D masses, the first on a ground spring (a GenericODE2 on its node), springs (connectors) between
    neighbours, the force on the last one; returns the markers and the springs"""
    nodes = [mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': [0.], 'initialCoordinates': [0.], 'initialVelocities': [0.]})
             for _ in range(n)]
    for node in nodes:
        mbs.AddObject({'objectType': 'Mass1D', 'physicsMass': 1., 'nodeNumber': node})
    mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [nodes[0]], 'massMatrix': [[0.]], 'stiffnessMatrix': [[k]],
                   'dampingMatrix': [[0.]], 'forceVector': [0.]})
    markers = [mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0}) for node in nodes]
    springs = [mbs.AddObject({'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': [markers[i], markers[i + 1]],
                              'stiffness': k, 'damping': 0.}) for i in range(n - 1)]
    mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': markers[-1], 'load': force})
    return markers, springs


def test_sparse_pattern_changed_by_a_reassembly_gives_the_deflection_of_the_new_chain():
    """one static solver object on a chain of springs in series (the sparse matrix keeps the places of its
    first build and no triplet list) while a re-assembly changes the pattern: a spring moved to other masses
    (the same size, other positions), then masses and springs added (another size); each tip deflection is
    the force times the sum of the compliances on its path to the ground"""
    k, force = 250., 3.
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    markers, springs = spring_chain(mbs, 4, k, force)
    mbs.Assemble()
    s = settings('static')
    s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    solver = tobrel.MainSolverStatic()

    def deflections():
        assert solver.SolveSystem(mbs, s) is True
        return np.array(mbs.systemData.GetODE2Coordinates())

    for _ in range(2):  # built, then the kept pattern filled
        assert deflections() == pytest.approx(force / k * np.arange(1, 5), rel=1e-8)
    # the last spring from mass 2 to mass 0: the tip hangs on the ground spring and this one, masses 1 and 2 on mass 0
    mbs.SetObjectParameter(springs[-1], 'markerNumbers', [markers[0], markers[-1]])
    mbs.Assemble()
    assert deflections() == pytest.approx(force / k * np.array([1., 1., 1., 2.]), rel=1e-8)
    # back to the straight chain, and a second one of three unloaded masses on a ground spring of its own
    mbs.SetObjectParameter(springs[-1], 'markerNumbers', [markers[-2], markers[-1]])
    spring_chain(mbs, 3, 2 * k, 0.)
    mbs.Assemble()
    q = deflections()
    assert q[:4] == pytest.approx(force / k * np.arange(1, 5), rel=1e-8)
    assert q[4:] == pytest.approx(np.zeros(3), abs=1e-12)


# ------------------------------------------------------------ the points a planar joint copies

def hanging_pendulum(carrier, d=0.4, m=2., J=0.15, theta0=0.):
    """a RigidBody2D (mass m, inertia J about its centre) pinned by a JointRevolute2D at the point d above its
    centre to a carrier point at the origin: a ground point, or the centre of a RigidBody2D held at its
    reference by three coordinate constraints; turned by theta0 from hanging straight down"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    items = {'ground': ground}
    if carrier == 'ground':
        items['top'] = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0., 0., 0.]})
    else:
        items['carrierNode'] = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0., 0., 0.]})
        carrierBody = mbs.AddObject({'objectType': 'RigidBody2D', 'physicsMass': 1., 'physicsInertia': 1.,
                                     'nodeNumber': items['carrierNode']})
        fixed = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
        for k in range(3):
            markers = [mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': fixed, 'coordinate': 0}),
                       mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': items['carrierNode'], 'coordinate': k})]
            mbs.AddObject({'objectType': 'ConnectorCoordinate', 'markerNumbers': markers, 'offset': 0., 'factorValue1': 1.,
                           'velocityLevel': False})
        items['top'] = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': carrierBody, 'localPosition': [0., 0., 0.]})
    items['node'] = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0., -d, 0.],
                                 'initialCoordinates': [d * math.sin(theta0), d - d * math.cos(theta0), theta0]})
    body = mbs.AddObject({'objectType': 'RigidBody2D', 'physicsMass': m, 'physicsInertia': J, 'nodeNumber': items['node']})
    items['pivot'] = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0., d, 0.]})
    mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -9.81, 0.]})
    items['joint'] = mbs.AddObject({'objectType': 'JointRevolute2D', 'markerNumbers': [items['top'], items['pivot']]})
    mbs.Assemble()
    return SC, mbs, items


@pytest.mark.parametrize('carrier', ['body', 'ground'])
def test_a_kept_solver_swings_a_pendulum_with_the_pivot_distance_set_between_runs(carrier):
    """the pendulum's pivot marker and its node's reference moved between two runs of one solver object:
    each run swings with the small-amplitude period 2 pi sqrt((J + m d^2) / (m g d)) of its own d"""
    m, J, g, theta0 = 2., 0.15, 9.81, 0.01
    SC, mbs, items = hanging_pendulum(carrier, 0.4, m, J, theta0)
    solver = tobrel.MainSolverImplicitSecondOrder()
    for d in (0.4, 0.1):
        mbs.SetMarkerParameter(items['pivot'], 'localPosition', [0., d, 0.])
        mbs.SetNodeParameter(items['node'], 'referenceCoordinates', [0., -d, 0.])
        mbs.SetNodeParameter(items['node'], 'initialCoordinates', [d * math.sin(theta0), d - d * math.cos(theta0), theta0])
        period = 2 * math.pi * math.sqrt((J + m * d * d) / (m * g * d))
        # a quarter period: through the bottom at full speed
        assert solver.SolveSystem(mbs, quiet_settings(period / 4, 400, rho=0.9, sparse=True)) is True
        q, v = mbs.systemData.GetODE2Coordinates(), mbs.systemData.GetODE2Coordinates_t()
        assert abs(q[-1]) < 2e-3 * theta0
        assert v[-1] == pytest.approx(-theta0 * 2 * math.pi / period, rel=1e-3)


# (carrier, item, value, the centre of the pendulum afterwards) of a pendulum hanging at rest, d = 0.4
CHANGED_POINTS = {
    'pivot marker': ('body', 'pivot', [0., 0.25, 0.], [0., -0.25]),
    'pendulum reference': ('body', 'node', [0., -0.5, 0.], [0., -0.4]),  # the node's coordinates take up the change
    'carrier marker': ('body', 'top', [0., 0.1, 0.], [0., -0.3]),
    'carrier reference': ('body', 'carrierNode', [0., 0.2, 0.], [0., -0.2]),
    'pivot marker on ground': ('ground', 'pivot', [0., 0.25, 0.], [0., -0.25]),
    'pendulum reference on ground': ('ground', 'node', [0., -0.5, 0.], [0., -0.4]),
    'ground marker': ('ground', 'top', [0., 0.1, 0.], [0., -0.3]),
    'ground reference': ('ground', 'ground', [0., 0.2, 0.], [0., -0.2]),
}
SETTERS = {'pivot': ('SetMarkerParameter', 'localPosition'), 'top': ('SetMarkerParameter', 'localPosition'),
           'node': ('SetNodeParameter', 'referenceCoordinates'), 'carrierNode': ('SetNodeParameter', 'referenceCoordinates'),
           'ground': ('SetObjectParameter', 'referencePosition')}


@pytest.mark.parametrize('carrier, item, value, centre', CHANGED_POINTS.values(), ids=CHANGED_POINTS.keys())
def test_a_joint_point_changed_by_a_user_function_during_a_run_holds_from_the_next_step(carrier, item, value, centre):
    """a pendulum at rest hanging straight down from its pivot; a pre-step function moves a point of the joint
    (a marker's local position, a node's reference, the ground's position) up or down: from the next step the
    joint holds at the new points, the pendulum hanging straight below, at rest again once the numerical damping
    has taken the jump's velocity (the joint carries m g)"""
    m = 2.
    SC, mbs, items = hanging_pendulum(carrier, 0.4, m)
    changed = []

    def pre_step(mbs, t):
        if t >= 0.1 and not changed:
            setter, parameter = SETTERS[item]
            getattr(mbs, setter)(items[item], parameter, value)
            changed.append(t)
        return True

    mbs.SetPreStepUserFunction(pre_step)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', quiet_settings(2., 2000, rho=0.5, sparse=True)) is True
    assert changed
    position = mbs.GetNodeOutput(items['node'], OVT.Position)
    assert position[:2] == pytest.approx(centre, abs=1e-8)
    assert mbs.systemData.GetODE2Coordinates()[-1] == pytest.approx(0., abs=1e-8)
    # its multipliers, the joint's force (the joint was added last)
    assert np.linalg.norm(mbs.systemData.GetAECoordinates()[-2:]) == pytest.approx(m * 9.81, rel=1e-6)
