"""The Newton method of the static solver and the implicit integrators against closed forms:
a converged state satisfies its equations (a stiff spring, a taut cable), mechanisms held by
their joints find their equilibrium (the stiffness of the reaction forces is in the jacobian
and the multipliers start from a regular guess), a pendulum chain converges quadratically,
and the older generalized-alpha integrator reports a step whose Newton iteration failed."""
import math
import os
import sys

import numpy as np
import pytest

import tobrel

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oscillator_model import quiet_settings  # noqa: E402
from planar_cables import cable, fix  # noqa: E402

G = 9.81


# ------------------------------------------------------------------ a converged state satisfies its equations

def hanging_spring(adapt):
    """a mass on a stiff spring (k = 1e6, unstretched length 1) from the origin, started at 0.3 rad
    under the load (5, -9.81); returns the angle of the static solution from the vertical"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    phi = 0.3
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0]})
    node = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': [math.sin(phi), -math.cos(phi)]})
    mass = mbs.AddObject({'objectType': 'MassPoint2D', 'physicsMass': 1., 'nodeNumber': node})
    m0 = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0, 0, 0]})
    m1 = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': mass, 'localPosition': [0, 0, 0]})
    mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [m0, m1], 'stiffness': 1e6, 'damping': 0., 'referenceLength': 1.})
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': m1, 'loadVector': [5, -G, 0]})
    mbs.Assemble()
    s = quiet_settings()
    s.staticSolver.newton.adaptInitialResidual = adapt
    assert SC.StaticSolve(mbs, s) is True
    x, y = mbs.GetNodeOutput(node, tobrel.OutputVariableType.Position)[:2]
    return math.atan2(x, -y)


@pytest.mark.parametrize('adapt', [True, False], ids=['adapted', 'plain'])
def test_static_spring_finds_the_direction_of_its_load(adapt):
    # the first iterate leaves the equilibrium far behind (residual 1e10 from 11): a True solve
    # is one whose residual has come down from where it started
    assert hanging_spring(adapt) == pytest.approx(math.atan(5 / G), abs=1e-8)


def elastic_catenary_sag(span, EA, w):
    """mid-span sag of a cable of unstretched length = span between two supports at one height,
    weight w per unstretched length: H from x(L/2) = span/2 with x(s) = H s/EA + H/w asinh(w s/H)"""
    half = span / 2
    lo, hi = 1e-6, 1e9
    for _ in range(200):  # bisection on log H; x(L/2) grows with H
        H = math.sqrt(lo * hi)
        if H * half / EA + H / w * math.asinh(w * half / H) < half:
            lo = H
        else:
            hi = H
    return w * half ** 2 / (2 * EA) + H / w * (math.sqrt(1 + (w * half / H) ** 2) - 1)


def test_taut_cable_between_two_pins_sags_as_the_elastic_catenary():
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    n, L, EA, rhoA = 16, 1., 1e5, 1.
    nodes, objects = cable(mbs, n, L, EI=1e-4, EA=EA, rhoA=rhoA)  # nearly no bending stiffness
    fix(mbs, nodes[0], [0, 1])
    fix(mbs, nodes[-1], [0, 1])
    for o in objects:
        marker = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': o})
        mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': marker, 'loadVector': [0, -G, 0]})
    mbs.Assemble()
    s = quiet_settings()
    s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    assert SC.StaticSolve(mbs, s) is True
    sag = -mbs.GetNodeOutput(nodes[n // 2], tobrel.OutputVariableType.Displacement)[1]
    # 1.3e-8 is the discretisation error of the 16 elements
    assert sag == pytest.approx(elastic_catenary_sag(L, EA, rhoA * G), rel=3e-8)


# ------------------------------------------------------------------ a solved state is accepted

def weighted_cantilever(EA, g, n, L=2., EI=5., rhoA=1.5):
    """a cable cantilever of n ANCFCable2D elements under its own weight (gravity g along y), clamped
    by ConnectorCoordinate on x, y and the slope's y of its first node; returns the system container,
    the system, the tip node and the small-deflection tip displacement q L^4 / (8 EI)"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    nodes, objects = cable(mbs, n, L, EI=EI, EA=EA, rhoA=rhoA)
    fix(mbs, nodes[0], [0, 1, 3])
    for o in objects:
        marker = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': o})
        mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': marker, 'loadVector': [0, g, 0]})
    mbs.Assemble()
    return SC, mbs, nodes[-1], rhoA * g * L ** 4 / (8 * EI)


def tip_deflection(mbs, node):
    return mbs.GetNodeOutput(node, tobrel.OutputVariableType.Displacement)[1]


@pytest.mark.parametrize('n', [2, 4, 8, 16, 32])
@pytest.mark.parametrize('g', [-1e-3, -G])
@pytest.mark.parametrize('EA', [1e4, 1e6, 1e8])
def test_cable_cantilever_under_its_weight_is_solved_at_default_settings(EA, g, n):
    # a small load leaves a small start residual while the stiff axial terms keep a round-off of
    # their own: the solve ends where the Newton correction has reached the round-off of the
    # coordinates
    SC, mbs, tip, small_deflection = weighted_cantilever(EA, g, n)
    assert SC.StaticSolve(mbs, quiet_settings()) is True
    if g == -1e-3 and n >= 4:  # two elements at EA = 1e8 lock (6.8e-4, growing as g^2)
        assert tip_deflection(mbs, tip) == pytest.approx(small_deflection, rel=1e-4)


def rolled_beam(n, L=1., EI=1., EA=1e6, GA=1e6):
    """a clamped geometrically exact beam of n elements under the end moment that bends its tip by
    a quarter turn, M = (pi / 2) EI / L; returns the container, the system, the tip node and M L / EI"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    h = L / n
    nodes = [mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [i * h, 0, 0]}) for i in range(n + 1)]
    for i in range(n):
        mbs.AddObject({'objectType': 'BeamGeometricallyExact2D', 'nodeNumbers': [nodes[i], nodes[i + 1]], 'physicsLength': h,
                       'physicsMassPerLength': 1., 'physicsCrossSectionInertia': 1e-3, 'physicsBendingStiffness': EI,
                       'physicsAxialStiffness': EA, 'physicsShearStiffness': GA})
    fix(mbs, nodes[0], [0, 1, 2])
    M = 0.25 * 2 * math.pi * EI / L
    marker = mbs.AddMarker({'markerType': 'NodeRigid', 'nodeNumber': nodes[-1]})
    mbs.AddLoad({'loadType': 'TorqueVector', 'markerNumber': marker, 'loadVector': [0, 0, M]})
    mbs.Assemble()
    return SC, mbs, nodes[-1], M * L / EI


@pytest.mark.parametrize('relative_tolerance', [None, 1e-10], ids=['default', 'tight'])
@pytest.mark.parametrize('n', [8, 16, 32, 64])
def test_beam_rolled_by_an_end_moment_reaches_its_tip_rotation(n, relative_tolerance):
    # each load step starts from a small residual (0.31); the first iterate's axial forces are of
    # size 1e4, whose round-off (1e-9) a residual test relative to the start can never pass
    SC, mbs, tip, rotation = rolled_beam(n)
    s = quiet_settings()
    s.staticSolver.numberOfLoadSteps = 5
    if relative_tolerance is not None:
        s.staticSolver.newton.relativeTolerance = relative_tolerance
    assert SC.StaticSolve(mbs, s) is True
    assert mbs.GetNodeOutput(tip, tobrel.OutputVariableType.Coordinates)[2] == pytest.approx(rotation, abs=1e-6)


@pytest.mark.parametrize('EA, n', [(1e6, 4), (1e8, 16)])
def test_cable_cantilever_reaches_a_tolerance_the_round_off_allows(EA, n):
    SC, mbs, tip, small_deflection = weighted_cantilever(EA, -1e-3, n)
    s = quiet_settings()
    s.staticSolver.newton.relativeTolerance = 1e-10
    assert SC.StaticSolve(mbs, s) is True
    assert tip_deflection(mbs, tip) == pytest.approx(small_deflection, rel=1e-4)


def test_stiff_cable_cantilever_falls_in_time_at_default_settings():
    # EA = 1e8: the round-off of the axial forces is far above a small load's residual. Both
    # integrators run on the same Newton: each solves every step, a step of half the size gives the
    # same motion, the tip has not moved faster than free fall, and the two agree
    tips = {}
    for integrator in ('GeneralizedAlpha', 'GeneralizedAlphaOldSolver'):
        for steps in (200, 400):
            SC, mbs, tip, _ = weighted_cantilever(1e8, -1e-3, 16)
            s = quiet_settings(end_time=0.2, steps=steps, rho=0.8, sparse=integrator == 'GeneralizedAlpha')
            assert SC.TimeIntegrationSolve(mbs, integrator, s) is True
            assert mbs.systemData.GetTime() == pytest.approx(0.2)
            tips[integrator, steps] = tip_deflection(mbs, tip)
    free_fall = -0.5e-3 * 0.2 ** 2
    assert free_fall < tips['GeneralizedAlpha', 200] < 0.5 * free_fall
    assert tips['GeneralizedAlpha', 400] == pytest.approx(tips['GeneralizedAlpha', 200], rel=1e-3)
    # the older integrator starts a constrained system from zero accelerations: an error of the
    # order of the step, which halves with it
    old = [tips['GeneralizedAlphaOldSolver', steps] for steps in (200, 400)]
    assert abs(old[1] - tips['GeneralizedAlpha', 400]) < 0.6 * abs(old[0] - tips['GeneralizedAlpha', 200]) < 1e-2 * abs(old[0])

# ------------------------------------------------------------------ mechanisms held by their joints

L_ROD, M_ROD = 1., 2.


def pendulum(mbs, joint, theta0=0.3, side_force=0., scale=1.):
    """the rod of the first model (RigidBody2D on JointRevolute2D, angle coordinate = swing angle),
    or a point on a ConnectorDistance of length L, started at theta0 with a side force at the tip;
    scale multiplies the mass (and so the weight); returns (load number of the side force,
    function giving the swing angle)"""
    mass = M_ROD * scale
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0]})
    pin = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0, 0, 0]})
    if joint == 'revolute':
        node = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0, -0.5 * L_ROD, 0],
                            'initialCoordinates': [0.5 * L_ROD * math.sin(theta0), 0.5 * L_ROD * (1 - math.cos(theta0)), theta0]})
        rod = mbs.AddObject({'objectType': 'RigidBody2D', 'nodeNumber': node, 'physicsMass': mass, 'physicsInertia': mass * L_ROD ** 2 / 12})
        top, centre, tip = [mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': rod, 'localPosition': [0, y, 0]})
                            for y in (0.5 * L_ROD, 0., -0.5 * L_ROD)]
        mbs.AddObject({'objectType': 'JointRevolute2D', 'markerNumbers': [pin, top]})
        mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': centre, 'loadVector': [0, -mass * G, 0]})
        angle = lambda: mbs.systemData.GetODE2Coordinates()[2]  # noqa: E731
    else:
        node = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': [L_ROD * math.sin(theta0), -L_ROD * math.cos(theta0)]})
        point = mbs.AddObject({'objectType': 'MassPoint2D', 'nodeNumber': node, 'physicsMass': mass})
        tip = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': point, 'localPosition': [0, 0, 0]})
        mbs.AddObject({'objectType': 'ConnectorDistance', 'markerNumbers': [pin, tip], 'distance': L_ROD})
        mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': tip, 'loadVector': [0, -mass * G, 0]})

        def angle():
            x, y = mbs.GetNodeOutput(node, tobrel.OutputVariableType.Position)[:2]
            return math.atan2(x, -y)
    load = mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': tip, 'loadVector': [side_force, 0, 0]})
    return load, angle


def equilibrium_angle(joint, side_force):
    """moment balance about the pin: P L cos = m g (L/2) sin for the rod, P L cos = m g L sin for the point"""
    arm = 0.5 if joint == 'revolute' else 1.
    return math.atan(side_force * L_ROD / (M_ROD * G * arm * L_ROD))


@pytest.mark.parametrize('sparse', [False, True], ids=['dense', 'sparse'])
@pytest.mark.parametrize('joint', ['revolute', 'distance'])
def test_static_pendulum_finds_its_equilibrium_at_default_settings(joint, sparse):
    for side_force in (0., 5.):
        SC = tobrel.SystemContainer()
        mbs = SC.AddSystem()
        _, angle = pendulum(mbs, joint, side_force=side_force)
        mbs.Assemble()
        s = quiet_settings(sparse=sparse)
        assert SC.StaticSolve(mbs, s) is True
        assert angle() == pytest.approx(equilibrium_angle(joint, side_force), abs=1e-6)


def largest_algebraic_residual(mbs):
    """the largest residual of the algebraic equations at the current state of mbs"""
    state = mbs.systemData.GetSystemState()
    checker = tobrel.MainSolverStatic()
    assert checker.InitializeSolver(mbs, quiet_settings())
    mbs.systemData.SetSystemState(state)
    checker.ComputeAlgebraicEquations(mbs, False)
    n = mbs.systemData.ODE2Size() + mbs.systemData.ODE1Size()
    return float(np.max(np.abs(np.asarray(checker.GetSystemResidual())[n:])))


@pytest.mark.parametrize('joint', ['revolute', 'distance'])
def test_joint_is_closed_beside_a_large_force(joint):
    # beside the pendulum, a point on a stiff linear spring under 1e7 N: the residual norm adds the
    # joint's gap (a length) to that force, which one iteration balances; a decrease of the sum by
    # the relative tolerance alone would accept the pendulum one iteration short, its joint open
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    _, angle = pendulum(mbs, joint, side_force=5.)
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [3, 0, 0]})
    anchor = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0, 0, 0]})
    node = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': [3, 0]})
    point = mbs.AddObject({'objectType': 'MassPoint2D', 'nodeNumber': node, 'physicsMass': 1.})
    held = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': point, 'localPosition': [0, 0, 0]})
    k, force = 1e9, 1e7
    mbs.AddObject({'objectType': 'ConnectorCartesianSpringDamper', 'markerNumbers': [anchor, held], 'stiffness': [k, k, 0], 'damping': [0, 0, 0]})
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': held, 'loadVector': [force, 0, 0]})
    mbs.Assemble()
    assert SC.StaticSolve(mbs, quiet_settings()) is True
    assert largest_algebraic_residual(mbs) <= 1e-9
    assert angle() == pytest.approx(equilibrium_angle(joint, 5.), abs=1e-6)
    assert mbs.systemData.GetODE2Coordinates()[-2] == pytest.approx(force / k, rel=1e-9)


def test_static_solver_class_follows_a_changed_load_and_a_reassembly():
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    load, angle = pendulum(mbs, 'revolute')
    mbs.Assemble()
    solver = tobrel.MainSolverStatic()
    s = quiet_settings()
    for side_force, reassemble in ((5., False), (-3., False), (12., True)):
        mbs.SetLoadParameter(load, 'loadVector', [side_force, 0, 0])
        if reassemble:
            mbs.Assemble()
        assert solver.SolveSystem(mbs, s) is True
        assert angle() == pytest.approx(equilibrium_angle('revolute', side_force), abs=1e-6)
    # the same system through the step phases: a second load after the first solve
    solver.InitializeSolver(mbs, s)
    assert solver.SolveSteps(mbs, s) is True
    solver.FinalizeSolver(mbs, s)
    assert angle() == pytest.approx(equilibrium_angle('revolute', 12.), abs=1e-6)


def test_implicit_step_of_a_pendulum_at_rest_starts_from_its_reaction_force():
    # hanging at rest: the initial accelerations come with the multipliers that carry the weight,
    # so that the first step starts in equilibrium and needs one Newton iteration
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    pendulum(mbs, 'revolute', theta0=0.)
    mbs.Assemble()
    solver = tobrel.MainSolverImplicitSecondOrder()
    s = quiet_settings(end_time=0.01, steps=1)
    solver.InitializeSolver(mbs, s)
    np.testing.assert_allclose(np.abs(mbs.systemData.GetAECoordinates()), [0., M_ROD * G], atol=1e-9)
    assert solver.SolveSteps(mbs, s) is True
    assert solver.it.newtonStepsCount == 1
    solver.FinalizeSolver(mbs, s)


# ------------------------------------------------------------------ what an iteration keeps of its constraints

def residual_and_jacobian(solver, mbs, s):
    """the Newton residual and then the Newton jacobian at the present state (as an iteration forms them)"""
    solver.ComputeNewtonResidual(mbs, s)
    residual = np.array(solver.GetSystemResidual())
    solver.ComputeNewtonJacobian(mbs, s)
    return residual, np.array(solver.GetSystemJacobian())


@pytest.mark.parametrize('sparse', [False, True], ids=['dense', 'sparse'])
def test_joint_evaluations_follow_a_marker_moved_at_the_same_state(sparse):
    # An iteration evaluates each joint once per state and keeps what its jacobian needs again. Moving
    # the joint's marker on the rod while the state stays bit for bit the same must still be seen by
    # the residual and the jacobian that follow, as a solver that never saw the old marker sees them.
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    pendulum(mbs, 'revolute', theta0=0.3, side_force=5.)
    mbs.Assemble()
    top = 1  # the rod's marker held by the joint (pin, top, centre, tip)
    assert mbs.GetMarker(top)['localPosition'][1] == pytest.approx(0.5 * L_ROD)
    s = quiet_settings(end_time=0.01, steps=1, sparse=sparse)
    solver = tobrel.MainSolverImplicitSecondOrder()
    solver.InitializeSolver(mbs, s)
    state = mbs.systemData.GetSystemState()
    accelerations = mbs.systemData.GetODE2Coordinates_tt()
    before, _ = residual_and_jacobian(solver, mbs, s)

    y = 0.4 * L_ROD
    mbs.SetMarkerParameter(top, 'localPosition', [0., y, 0.])
    after, jacobian = residual_and_jacobian(solver, mbs, s)
    np.testing.assert_array_equal(mbs.systemData.GetODE2Coordinates(), state[0])

    # the joint equations p_top - p_pin at the same state: the marker moved by (0, y - L/2) on the rod
    theta = mbs.systemData.GetODE2Coordinates()[2]
    shift = (y - 0.5 * L_ROD) * np.array([-math.sin(theta), math.cos(theta)])
    np.testing.assert_allclose(after[3:5] - before[3:5], shift, atol=1e-14)
    # their derivative by the angle: d/dtheta of the rotated marker position (0, y)
    np.testing.assert_allclose(jacobian[3:5, 2], y * np.array([-math.cos(theta), -math.sin(theta)]), atol=1e-14)

    fresh = tobrel.MainSolverImplicitSecondOrder()
    fresh.InitializeSolver(mbs, s)
    mbs.systemData.SetSystemState(state)
    mbs.systemData.SetODE2Coordinates_tt(accelerations)
    expected_residual, expected_jacobian = residual_and_jacobian(fresh, mbs, s)
    np.testing.assert_array_equal(after, expected_residual)
    np.testing.assert_array_equal(jacobian, expected_jacobian)


# ------------------------------------------------------------------ a pendulum chain in time

def pendulum_chain(n=32, length=0.1, mass=0.2):
    """n RigidBody2D links joined by JointRevolute2D (the first on a fixed pin), horizontal at rest"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    previous = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0., 0., 0.]})
    for i in range(n):
        node = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [(i + 0.5) * length, 0., 0.]})
        body = mbs.AddObject({'objectType': 'RigidBody2D', 'physicsMass': mass, 'physicsInertia': mass * length ** 2 / 12, 'nodeNumber': node})
        left = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [-0.5 * length, 0., 0.]})
        mbs.AddObject({'objectType': 'JointRevolute2D', 'markerNumbers': [previous, left]})
        previous = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0.5 * length, 0., 0.]})
        marker = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
        mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': marker, 'loadVector': [0., -G, 0.]})
    mbs.Assemble()
    return SC, mbs


@pytest.mark.parametrize('h, most_iterations', [(1e-2, 4.), (1e-3, 2.)])
def test_pendulum_chain_converges_without_step_reduction(h, most_iterations):
    SC, mbs = pendulum_chain()
    s = quiet_settings(end_time=0.5, steps=round(0.5 / h), rho=0.8, sparse=True)
    solver = tobrel.MainSolverImplicitSecondOrder()
    solver.InitializeSolver(mbs, s)
    assert solver.SolveSteps(mbs, s) is True
    steps = solver.it.currentStepIndex - 1
    iterations = solver.it.newtonStepsCount
    solver.FinalizeSolver(mbs, s)
    assert steps == round(0.5 / h)  # no step was reduced
    assert iterations / steps <= most_iterations
    # the chain holds together: every joint is closed
    assert np.max(np.abs(mbs.systemData.GetAECoordinates())) > 0.
    q = mbs.systemData.GetODE2Coordinates()
    start, gap = np.zeros(2), 0.
    for i in range(32):
        centre = np.array([(i + 0.5) * 0.1 + q[3 * i], q[3 * i + 1]])
        half = 0.05 * np.array([math.cos(q[3 * i + 2]), math.sin(q[3 * i + 2])])
        gap = max(gap, np.linalg.norm(centre - half - start))
        start = centre + half
    assert gap < 1e-8


@pytest.mark.parametrize('sparse', [False, True], ids=['dense', 'sparse'])
def test_steps_of_jointed_models_allocate_nothing(sparse):
    # counts[k] is taken before step k + 1: from the third step on nothing more is allocated
    SC, mbs = pendulum_chain(n=4)
    counts = []
    mbs.SetPreStepUserFunction(lambda mbs_, t: counts.append(tobrel.InfoStat(False)) or True)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', quiet_settings(end_time=0.2, steps=20, rho=0.8, sparse=sparse)) is True
    assert len(counts) == 20 and counts[2] == counts[-1]

    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    pendulum(mbs, 'revolute', side_force=5.)
    mbs.Assemble()
    counts = []
    mbs.SetPreStepUserFunction(lambda mbs_, t: counts.append(tobrel.InfoStat(False)) or True)
    s = quiet_settings(sparse=sparse)
    s.staticSolver.numberOfLoadSteps = 10
    assert SC.StaticSolve(mbs, s) is True
    assert len(counts) == 10 and counts[2] == counts[-1]
