"""The Newton method of the static solver and the implicit integrators against closed forms:
a converged state satisfies its equations (a stiff spring, a taut cable), mechanisms held by
their joints find their equilibrium (the stiffness of the reaction forces is in the jacobian
and the multipliers start from a regular guess), a pendulum chain converges quadratically,
rods and bodies under loads that turn with them (the derivative of the loads is in the jacobian)
find their equilibrium and converge as with the jacobian differenced over the whole system, and the older generalized-alpha integrator reports a step whose Newton iteration failed."""
import math
import os
import re
import sys

import numpy as np
import pytest

import tobrel

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oscillator_model import quiet_settings  # noqa: E402
from planar_cables import cable, fix  # noqa: E402
import item_models  # noqa: E402
import ffrf_truss as truss  # noqa: E402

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


@pytest.mark.parametrize('euler_parameter', [2., 1e3, 2.**31])
def test_a_static_solve_started_far_off_its_constraints_is_true_only_where_it_closes_them(euler_parameter):
    # a body held by a generic joint whose Euler parameters start far from unit length: the residual
    # the solve starts from grows with the square of that length, and a goal of the constraints
    # relative to it accepted them far from closed (True with the parameters' constraint off by 1e-3
    # from 1e3, by 1.7e10 from 2^31)
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0]})
    anchor = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': ground, 'localPosition': [0, 0, 0]})
    node = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0, 0, 0, 1, 0, 0, 0],
                        'initialCoordinates': [0, 0, 0, 0, euler_parameter, 0, 0]})
    body = mbs.AddObject({'objectType': 'RigidBody', 'nodeNumber': node, 'physicsMass': 2., 'physicsInertia': [1, 2, 3, 0, 0, 0],
                          'physicsCenterOfMass': [0, 0.1, 0]})
    held = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': body, 'localPosition': [0, 0, 0]})
    mbs.AddObject({'objectType': 'JointGeneric', 'markerNumbers': [anchor, held], 'rotationMarker0': np.eye(3).tolist(),
                   'rotationMarker1': np.eye(3).tolist(), 'offsetUserFunctionParameters': [0.] * 6})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body}),
                 'loadVector': [0, 0, -9.81]})
    mbs.Assemble()
    if SC.StaticSolve(mbs, quiet_settings()):
        assert largest_algebraic_residual(mbs) <= 1e-8
        p = np.asarray(mbs.systemData.GetODE2Coordinates())[3:7] + np.array([1, 0, 0, 0])
        assert np.linalg.norm(p) == pytest.approx(1., abs=1e-8)
    else:
        assert euler_parameter > 1e3  # the near starts are solved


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


def chain_tip_gap(mbs, n, length=0.1):
    """distance of the chain's free end (the right end of link n - 1) from the point (n length, 0)"""
    q = mbs.systemData.GetODE2Coordinates()
    x, y, phi = (n - 0.5) * length + q[3 * n - 3], q[3 * n - 2], q[3 * n - 1]
    return math.hypot(x + 0.5 * length * math.cos(phi) - n * length, y + 0.5 * length * math.sin(phi))


@pytest.mark.parametrize('change', ['link added', 'joint switched off', 'joint moved to another link'])
def test_sparse_newton_matrix_follows_a_changed_joint_pattern_between_runs(change):
    # The sparse Newton matrix of a kept solver writes the joints' blocks, their transposed and the
    # stiffness of their reaction forces straight to the places found at its earlier runs. After a
    # change of the joints between runs (a joint added and the system assembled again, a joint switched
    # off, a joint re-attached to another link) its matrix at a state must be the dense matrix of a
    # solver that never saw the old joints, at the first jacobian and at the second, which goes along
    # the places found by the first; and the run that follows keeps the new joints.
    n, length = 4, 0.1
    SC, mbs = pendulum_chain(n=n, length=length)
    s = quiet_settings(end_time=0.05, steps=10, rho=0.8, sparse=True)
    solver = tobrel.MainSolverImplicitSecondOrder()
    solver.InitializeSolver(mbs, s)
    assert solver.SolveSteps(mbs, s) is True
    solver.FinalizeSolver(mbs, s)

    joints = [i for i in range(mbs.systemData.NumberOfObjects()) if mbs.GetObject(i)['objectType'] == 'JointRevolute2D']
    left, right = (lambda i: 1 + 3 * i), (lambda i: 2 + 3 * i)  # the markers of link i (left, right, mass)
    if change == 'link added':  # a fifth link on a joint at the free end: three coordinates and two equations more
        node = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [(n + 0.5) * length, 0., 0.]})
        body = mbs.AddObject({'objectType': 'RigidBody2D', 'physicsMass': 0.2, 'physicsInertia': 0.2 * length ** 2 / 12, 'nodeNumber': node})
        marker = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [-0.5 * length, 0., 0.]})
        mbs.AddObject({'objectType': 'JointRevolute2D', 'markerNumbers': [right(n - 1), marker]})
        mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
        mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -G, 0.]})
        mbs.Assemble()
    elif change == 'joint switched off':  # the last link falls off: its equations hold its multipliers at zero
        mbs.SetObjectParameter(joints[-1], 'activeConnector', False)
    else:  # the joint of links 2 and 3 holds link 3 at the right end of link 1 instead: same size, other columns
        assert mbs.GetObject(joints[3])['markerNumbers'] == [right(2), left(3)]
        mbs.SetObjectParameter(joints[3], 'markerNumbers', [right(1), left(3)])
        mbs.Assemble()

    solver.InitializeSolver(mbs, s)
    state = mbs.systemData.GetSystemState()
    accelerations = mbs.systemData.GetODE2Coordinates_tt()
    first = residual_and_jacobian(solver, mbs, s)
    second = residual_and_jacobian(solver, mbs, s)

    dense = tobrel.MainSolverImplicitSecondOrder()
    s_dense = quiet_settings(end_time=0.05, steps=10, rho=0.8)
    dense.InitializeSolver(mbs, s_dense)
    mbs.systemData.SetSystemState(state)
    mbs.systemData.SetODE2Coordinates_tt(accelerations)
    expected_residual, expected_jacobian = residual_and_jacobian(dense, mbs, s_dense)
    dense.FinalizeSolver(mbs, s_dense)
    for residual, jacobian in (first, second):
        np.testing.assert_allclose(residual, expected_residual, rtol=1e-13, atol=1e-13 * np.abs(expected_residual).max())
        np.testing.assert_allclose(jacobian, expected_jacobian, rtol=1e-13, atol=1e-13 * np.abs(expected_jacobian).max())

    mbs.systemData.SetSystemState(state)
    mbs.systemData.SetODE2Coordinates_tt(accelerations)
    velocities = np.array(mbs.systemData.GetODE2Coordinates_t())
    assert solver.SolveSteps(mbs, s) is True
    solver.FinalizeSolver(mbs, s)
    multipliers = np.array(mbs.systemData.GetAECoordinates())
    if change == 'link added':  # the new link hangs at the old free end
        q = mbs.systemData.GetODE2Coordinates()
        assert len(q) == 3 * (n + 1)
        end = np.array([(n - 0.5) * length + q[3 * n - 3], q[3 * n - 2]]) + 0.5 * length * np.array([math.cos(q[3 * n - 1]), math.sin(q[3 * n - 1])])
        start = np.array([(n + 0.5) * length + q[3 * n], q[3 * n + 1]]) - 0.5 * length * np.array([math.cos(q[3 * n + 2]), math.sin(q[3 * n + 2])])
        assert np.linalg.norm(end - start) < 1e-8
        assert np.abs(multipliers[-2:]).max() > 0.
    elif change == 'joint switched off':  # the last link flies freely: its centre's velocity gains -g t, its rotation keeps its rate
        assert np.all(multipliers[-2:] == 0.)
        change_of_velocity = np.array(mbs.systemData.GetODE2Coordinates_t())[3 * n - 3:] - velocities[3 * n - 3:]
        np.testing.assert_allclose(change_of_velocity, [0., -G * 0.05, 0.], atol=1e-9)
        assert chain_tip_gap(mbs, n, length) > 1e-3
    else:  # link 2 hangs at one joint only
        q = mbs.systemData.GetODE2Coordinates()
        right_of_1 = np.array([1.5 * length + q[3], q[4]]) + 0.5 * length * np.array([math.cos(q[5]), math.sin(q[5])])
        left_of_3 = np.array([3.5 * length + q[9], q[10]]) - 0.5 * length * np.array([math.cos(q[11]), math.sin(q[11])])
        assert np.linalg.norm(right_of_1 - left_of_3) < 1e-8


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

    # a load whose derivative is differenced: the thruster on a spinning body (defined below)
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    spinning_body(mbs, 'RigidBodyEP')
    mbs.Assemble()
    counts = []
    mbs.SetPreStepUserFunction(lambda mbs_, t: counts.append(tobrel.InfoStat(False)) or True)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', quiet_settings(end_time=0.2, steps=20, rho=0.8, sparse=sparse)) is True
    assert len(counts) == 20 and counts[2] == counts[-1]


# ------------------------------------------------------------------ loads that turn with the bodies

def wrapped(angle):
    """angle in (-pi, pi]: the rod's angle coordinate may reach its equilibrium one turn away"""
    return math.remainder(angle, 2 * math.pi)


@pytest.mark.parametrize('start', ['0.3 rad', '0.05 rad off'])
@pytest.mark.parametrize('side_force', [20., 50., 100., 1000.])
def test_rod_under_a_large_side_force_finds_its_equilibrium(side_force, start):
    # the side force's moment about the pin, P L cos(theta), changes with the angle: without its derivative
    # in the jacobian Newton only contracts linearly, and from P = 20 N not at all (weight and force
    # scale together, so smaller load steps do not help)
    expected = equilibrium_angle('revolute', side_force)
    theta0 = 0.3 if start == '0.3 rad' else expected - 0.05
    for load_steps, sparse in ((1, False), (10, False), (1, True)):
        SC = tobrel.SystemContainer()
        mbs = SC.AddSystem()
        _, angle = pendulum(mbs, 'revolute', theta0=theta0, side_force=side_force)
        mbs.Assemble()
        s = quiet_settings(sparse=sparse)
        s.staticSolver.numberOfLoadSteps = load_steps
        assert SC.StaticSolve(mbs, s) is True
        assert wrapped(angle() - expected) == pytest.approx(0., abs=1e-8)


def spatial_rod(mbs, node_type, theta0, force, body_fixed):
    """the rod of the first model as a RigidBody on a hinge about z (JointGeneric at its top), started at
    theta0 from hanging, with a force (force, 0, 0) at its tip, global or body-fixed; returns the swing angle"""
    if node_type == 'RigidBodyEP':
        reference = [0., -0.5 * L_ROD, 0., 1., 0., 0., 0.]
        rotation = [math.cos(theta0 / 2) - 1., 0., 0., math.sin(theta0 / 2)]
    else:
        reference = [0., -0.5 * L_ROD, 0., 0., 0., 0.]
        rotation = [0., 0., theta0]
    node = mbs.AddNode({'nodeType': node_type, 'referenceCoordinates': reference,
                        'initialCoordinates': [0.5 * L_ROD * math.sin(theta0), 0.5 * L_ROD * (1 - math.cos(theta0)), 0.] + rotation})
    inertia = M_ROD * L_ROD ** 2 / 12
    rod = mbs.AddObject({'objectType': 'RigidBody', 'nodeNumber': node, 'physicsMass': M_ROD, 'physicsInertia': [inertia, 0.01, inertia, 0, 0, 0]})
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0]})
    pin, top, tip = [mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': body, 'localPosition': [0, y, 0]})
                     for body, y in ((ground, 0.), (rod, 0.5 * L_ROD), (rod, -0.5 * L_ROD))]
    mbs.AddObject({'objectType': 'JointGeneric', 'markerNumbers': [pin, top], 'constrainedAxes': [1, 1, 1, 1, 1, 0],
                   'rotationMarker0': np.eye(3), 'rotationMarker1': np.eye(3), 'offsetUserFunctionParameters': [0.] * 6})
    weight = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': rod})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': weight, 'loadVector': [0, -G, 0]})
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': tip, 'loadVector': [force, 0, 0], 'bodyFixed': body_fixed})

    def angle():
        x, y = mbs.GetNodeOutput(node, tobrel.OutputVariableType.Position)[:2]
        return math.atan2(x, -y)
    return angle


@pytest.mark.parametrize('node_type', ['RigidBodyEP', 'RigidBodyRxyz'])
def test_spatial_rod_under_a_tip_force_finds_its_equilibrium(node_type):
    # moment balance about the hinge: a global force P L cos = m g L/2 sin, a body-fixed one (normal to
    # the rod) P L = m g L/2 sin
    for force, body_fixed, expected in ((50., False, math.atan(2 * 50. / (M_ROD * G))), (1000., False, math.atan(2 * 1000. / (M_ROD * G))),
                                        (5., True, math.asin(2 * 5. / (M_ROD * G)))):
        SC = tobrel.SystemContainer()
        mbs = SC.AddSystem()
        angle = spatial_rod(mbs, node_type, 0.3, force, body_fixed)
        mbs.Assemble()
        assert SC.StaticSolve(mbs, quiet_settings()) is True
        assert angle() == pytest.approx(expected, abs=1e-8)


def test_kept_solver_follows_a_load_moved_and_made_body_fixed():
    # what a solver keeps of the loads whose derivative enters its jacobian follows the model: the side force
    # moved to the rod's frame at the tip (with the re-assembly that needs), then made body-fixed while the
    # solver is initialized, gives the jacobian of a new solver, and the equilibria of the moment balance
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    side_force = 5.
    load, angle = pendulum(mbs, 'revolute', side_force=side_force)
    frame = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': 1, 'localPosition': [0, -0.5 * L_ROD, 0]})
    mbs.Assemble()
    solver = tobrel.MainSolverStatic()
    s = quiet_settings()
    assert solver.SolveSystem(mbs, s) is True
    mbs.SetLoadParameter(load, 'markerNumber', frame)
    mbs.Assemble()
    assert solver.SolveSystem(mbs, s) is True
    assert angle() == pytest.approx(equilibrium_angle('revolute', side_force), abs=1e-8)

    assert solver.InitializeSolver(mbs, s)
    residual_and_jacobian(solver, mbs, s)
    mbs.SetLoadParameter(load, 'bodyFixed', True)
    state = mbs.systemData.GetSystemState()
    _, kept = residual_and_jacobian(solver, mbs, s)
    fresh = tobrel.MainSolverStatic()
    assert fresh.InitializeSolver(mbs, s)
    mbs.systemData.SetSystemState(state)
    _, expected = residual_and_jacobian(fresh, mbs, s)
    np.testing.assert_array_equal(kept, expected)
    assert solver.SolveSteps(mbs, s) is True
    solver.FinalizeSolver(mbs, s)
    # a force normal to the rod at its tip: P L = m g L/2 sin
    assert angle() == pytest.approx(math.asin(side_force / (M_ROD * G * 0.5)), abs=1e-8)


def newton_iterations(solve, system_wide):
    """the Newton iterations of solve(settings) with the jacobian differenced object by object (the loads'
    derivative added by the system) or over the whole system"""
    s = quiet_settings(end_time=1., steps=40)
    s.timeIntegration.newton.numericalDifferentiation.doSystemWideDifferentiation = system_wide
    return solve(s)


@pytest.mark.parametrize('start, end_time', [('0.3 rad', 1.), ('0.05 rad off', 4.)])
def test_swinging_rod_needs_the_iterations_of_the_differenced_jacobian(tmp_path, start, end_time):
    # the rod under P = 50 N, 40 steps: the implicit integrator and the older generalized-alpha method
    # (which forms its matrix on its own) need the Newton iterations of the jacobian differenced over the
    # whole system, within 10 %; before the loads' derivative was in the matrix they needed 1.5 to 3.5 times as many
    side_force = 50.
    theta0 = 0.3 if start == '0.3 rad' else equilibrium_angle('revolute', side_force) - 0.05

    def model():
        SC = tobrel.SystemContainer()
        mbs = SC.AddSystem()
        pendulum(mbs, 'revolute', theta0=theta0, side_force=side_force)
        mbs.Assemble()
        return SC, mbs

    def implicit(s):
        s.timeIntegration.endTime = end_time
        _, mbs = model()
        solver = tobrel.MainSolverImplicitSecondOrder()
        assert solver.SolveSystem(mbs, s) is True
        assert solver.it.currentStepIndex - 1 == 40  # no step reduced
        return solver.it.newtonStepsCount

    def older(s):
        s.timeIntegration.endTime = end_time
        s.solutionSettings.writeSolutionToFile = True
        s.solutionSettings.coordinatesSolutionFileName = str(tmp_path / 'solution.txt')
        SC, mbs = model()
        assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlphaOldSolver', s) is True
        return int(re.search(r'total Newton iterations=(\d+)', (tmp_path / 'solution.txt').read_text()).group(1))

    for solve in (implicit, older):
        assert newton_iterations(solve, False) <= 1.1 * newton_iterations(solve, True)


def spinning_body(mbs, node_type):
    """a free RigidBody spinning about z at 20 rad/s, driven by a body-fixed force (0, 10, 0) at its point
    (0.5, 0, 0) (a thruster): the torque 5 about z turns it at phi = w0 t + (5 / Izz) t^2 / 2; returns
    (node, w0, angular acceleration)"""
    w0, izz = 20., 0.5
    if node_type == 'RigidBodyEP':
        reference, velocities = [0., 0., 0., 1., 0., 0., 0.], [0., 0., 0., 0., 0., 0., 0.5 * w0]
    else:
        reference, velocities = [0.] * 6, [0., 0., 0., 0., 0., w0]
    node = mbs.AddNode({'nodeType': node_type, 'referenceCoordinates': reference, 'initialVelocities': velocities})
    body = mbs.AddObject({'objectType': 'RigidBody', 'nodeNumber': node, 'physicsMass': 2., 'physicsInertia': [0.3, 0.4, izz, 0., 0., 0.]})
    thruster = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': body, 'localPosition': [0.5, 0., 0.]})
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': thruster, 'loadVector': [0., 10., 0.], 'bodyFixed': True})
    return node, w0, 0.5 * 10. / izz


@pytest.mark.parametrize('node_type', ['RigidBodyEP', 'RigidBodyRxyz'])
def test_spinning_body_with_a_thruster_converges_as_with_the_differenced_jacobian(node_type):
    # the thruster's force turns with the body (its generalized force depends on the rotation parameters):
    # the jacobian equals the one differenced over the whole system, and so do the Newton iterations
    def run(system_wide):
        SC = tobrel.SystemContainer()
        mbs = SC.AddSystem()
        node, w0, alpha = spinning_body(mbs, node_type)
        mbs.Assemble()
        s = quiet_settings(end_time=1., steps=100, rho=0.8)
        s.timeIntegration.newton.numericalDifferentiation.doSystemWideDifferentiation = system_wide
        solver = tobrel.MainSolverImplicitSecondOrder()
        assert solver.SolveSystem(mbs, s) is True
        _, jacobian = residual_and_jacobian(solver, mbs, s)
        A = np.array(mbs.GetNodeOutput(node, tobrel.OutputVariableType.RotationMatrix)).reshape(3, 3)
        return solver.it.newtonStepsCount, jacobian, A, w0 * 1. + 0.5 * alpha * 1. ** 2

    iterations, jacobian, A, phi = run(False)
    differenced_iterations, differenced, _, _ = run(True)
    assert iterations <= 1.1 * differenced_iterations
    np.testing.assert_allclose(jacobian, differenced, rtol=1e-6, atol=1e-6 * np.abs(differenced).max())
    if node_type == 'RigidBodyRxyz':  # the angle about z grows quadratically: the integrator is exact for it
        np.testing.assert_allclose(A, [[math.cos(phi), -math.sin(phi), 0.], [math.sin(phi), math.cos(phi), 0.], [0., 0., 1.]], atol=1e-10)


# ------------------------------------------------------------------ the derivative of every kind of load

def _rod_2d(mbs):
    return item_models.rigid_body_2d(mbs)


def _spatial(node_type):
    def build(mbs):
        reference = [0., 0., 0., 1., 0., 0., 0.] if node_type == 'RigidBodyEP' else [0.] * 6
        node = mbs.AddNode({'nodeType': node_type, 'referenceCoordinates': reference})
        return node, mbs.AddObject({'objectType': 'RigidBody', 'nodeNumber': node, 'physicsMass': 2., 'physicsInertia': [0.3, 0.4, 0.5, 0., 0., 0.],
                                    'physicsCenterOfMass': [0.1, -0.2, 0.3]})
    return build


def _at(marker_type, build, position=(0.3, -0.4, 0.2)):
    """builder of a marker of marker_type on the body (node for the node markers) that build adds"""
    def add(mbs):
        node, body = build(mbs)
        if marker_type.startswith('Node'):
            extra = {'rotationCoordinate': 2} if marker_type == 'NodeRotationCoordinate' else {}
            return mbs.AddMarker({'markerType': marker_type, 'nodeNumber': node, **extra})
        if marker_type == 'BodyMass':
            return mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
        return mbs.AddMarker({'markerType': marker_type, 'bodyNumber': body, 'localPosition': list(position)})
    return add


def _first_cable_element(mbs):
    nodes, objects = item_models.cable(mbs, 1, 1.)
    return nodes[0], objects[0]


def _beam(mbs):
    body = item_models.OBJECTS['BeamGeometricallyExact2D'](mbs)
    return None, body


def _rotational_mass(mbs):
    return None, item_models.OBJECTS['RotationalMass1D'](mbs)


def _ffrf(mbs):
    """the truss of the floating-frame tests as a full-mesh body, with supports of a stiffness that leaves
    the loads' share of the right-hand side its digits"""
    frame = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0., 0., 0., 1., 0., 0., 0.]})
    nodes = [frame] + [mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': list(p)}) for p in truss.POINTS]
    M, K = truss.truss_matrices()
    return frame, mbs.AddObject({'objectType': 'FFRF', 'nodeNumbers': nodes, 'massMatrixFF': M,
                                 'stiffnessMatrixFF': truss.supported_stiffness(K, penalty=1e3), 'dampingMatrixFF': [], 'forceVector': []})


def _super_element(body_type, rigid):
    def add(mbs):
        body = _ffrf(mbs)[1] if body_type == 'FFRF' else item_models.OBJECTS[body_type](mbs)
        d = {'markerType': 'SuperElementRigid' if rigid else 'SuperElementPosition', 'bodyNumber': body, 'meshNodeNumbers': [1, 2, 4],
             'weightingFactors': [0.2, 0.3, 0.5]}
        if rigid:
            d.update(offset=[0.1, 0., 0.], useAlternativeApproach=False)
        return mbs.AddMarker(d)
    return add


def _varying_force(mbs, t, force):
    return [force[0] * math.cos(t), force[1], force[2] + t]


# marker builder, load type, load vector, body-fixed, user function; each case one load, whose derivative is
# in closed form (planar rigid bodies), differenced (turning bodies and frames) or zero (the rest)
LOAD_CASES = {
    'RigidBody2D BodyPosition force': (_at('BodyPosition', _rod_2d), 'ForceVector', [3., -2., 0.], False, None),
    'RigidBody2D BodyRigid body-fixed force': (_at('BodyRigid', _rod_2d), 'ForceVector', [3., -2., 1.], True, None),
    'RigidBody2D NodeRigid body-fixed force': (_at('NodeRigid', _rod_2d), 'ForceVector', [3., -2., 0.], True, None),
    'RigidBody2D BodyRigid body-fixed torque': (_at('BodyRigid', _rod_2d), 'TorqueVector', [1., 2., 3.], True, None),
    'RigidBody EP BodyPosition force': (_at('BodyPosition', _spatial('RigidBodyEP')), 'ForceVector', [3., -2., 1.], False, None),
    'RigidBody EP BodyRigid torque': (_at('BodyRigid', _spatial('RigidBodyEP')), 'TorqueVector', [1., 2., 3.], False, None),
    'RigidBody EP BodyMass off the centre': (_at('BodyMass', _spatial('RigidBodyEP')), 'MassProportional', [0., -9.81, 1.], False, None),
    'RigidBody EP reference point force': (_at('BodyPosition', _spatial('RigidBodyEP'), (0., 0., 0.)), 'ForceVector', [3., -2., 1.], False,
                                           None),
    'RigidBody Rxyz BodyRigid body-fixed force': (_at('BodyRigid', _spatial('RigidBodyRxyz')), 'ForceVector', [3., -2., 1.], True, None),
    'RigidBody Rxyz BodyRigid force of time': (_at('BodyRigid', _spatial('RigidBodyRxyz')), 'ForceVector', [3., -2., 1.], False,
                                               _varying_force),
    'RigidBody Rxyz NodeRigid body-fixed torque': (_at('NodeRigid', _spatial('RigidBodyRxyz')), 'TorqueVector', [1., 2., 3.], True, None),
    'RigidBody Rxyz NodeRotationCoordinate load': (_at('NodeRotationCoordinate', _spatial('RigidBodyRxyz')), 'LoadCoordinate', 2., False,
                                                   None),
    'ANCFCable2D BodyPosition off the axis': (_at('BodyPosition', _first_cable_element, (0.4, 0.1, 0.)), 'ForceVector', [3., -2., 0.],
                                              False, None),
    'ANCFCable2D BodyRigid torque': (_at('BodyRigid', _first_cable_element, (0.4, 0., 0.)), 'TorqueVector', [0., 0., 3.], False, None),
    'ANCFCable2D NodeRigid torque': (_at('NodeRigid', _first_cable_element), 'TorqueVector', [0., 0., 3.], False, None),
    'RigidBody EP NodeRigid force': (_at('NodeRigid', _spatial('RigidBodyEP')), 'ForceVector', [3., -2., 1.], False, None),
    'ANCFCable2D BodyMass': (_at('BodyMass', _first_cable_element), 'MassProportional', [0., -9.81, 0.], False, None),
    'BeamGeometricallyExact2D BodyRigid body-fixed force': (_at('BodyRigid', _beam, (0.4, 0., 0.)), 'ForceVector', [3., -2., 0.], True,
                                                            None),
    'BeamGeometricallyExact2D BodyRigid torque': (_at('BodyRigid', _beam, (0.4, 0., 0.)), 'TorqueVector', [0., 0., 3.], True, None),
    'RotationalMass1D BodyPosition off the axis': (_at('BodyPosition', _rotational_mass), 'ForceVector', [3., -2., 1.], False, None),
    'MassPoint2D BodyPosition force': (_at('BodyPosition', item_models.mass_point_2d), 'ForceVector', [3., -2., 0.], False, None),
    'FFRF SuperElementPosition force': (_super_element('FFRF', False), 'ForceVector', [3., -2., 1.], False, None),
    'FFRFreducedOrder SuperElementRigid body-fixed force': (_super_element('FFRFreducedOrder', True), 'ForceVector', [3., -2., 1.], True,
                                                            None),
    'FFRF BodyMass': (_at('BodyMass', _ffrf), 'MassProportional', [0., -9.81, 1.], False, None),
    'FFRFreducedOrder SuperElementRigid torque': (_super_element('FFRFreducedOrder', True), 'TorqueVector', [1., 2., 3.], False, None),
    'GenericODE2 SuperElementPosition force': (lambda mbs: mbs.AddMarker({'markerType': 'SuperElementPosition', 'bodyNumber':
                                                                          item_models.generic_ode2(mbs), 'meshNodeNumbers': [0, 1],
                                                                          'weightingFactors': [0.3, 0.7]}),
                                               'ForceVector', [3., -2., 1.], False, None),
}


# of a global force on a floating-frame body with Euler parameters, the derivative of the frame's rows by the
# mesh coordinates is the transposed one of the mesh rows by the frame's: exact but for the part along the
# Euler parameters themselves (which the multiplier of their normalisation takes up)
ALONG_EULER_PARAMETERS_FREE = {'FFRF SuperElementPosition force', 'FFRF BodyMass'}


@pytest.mark.parametrize('case', list(LOAD_CASES))
def test_load_derivative_equals_central_differences(case):
    # d(J^T f)/dq of one load (the ODE2 jacobian with the load minus the one with a zero load vector) against
    # central differences of its generalized force, at a state off the reference and a time t != 0
    add_marker, load_type, vector, body_fixed, function = LOAD_CASES[case]
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    marker = add_marker(mbs)
    if load_type == 'LoadCoordinate':
        key, zero = 'load', 0.
        load = mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': marker, 'load': vector})
    else:
        key, zero = 'loadVector', [0., 0., 0.]
        d = {'loadType': load_type, 'markerNumber': marker, 'loadVector': vector}
        if load_type != 'MassProportional':
            d['bodyFixed'] = body_fixed
        if function:
            d['loadVectorUserFunction'] = function
        load = mbs.AddLoad(d)
    mbs.Assemble()
    solver = tobrel.MainSolverImplicitSecondOrder()
    assert solver.InitializeSolver(mbs, quiet_settings())
    data = mbs.systemData
    n = data.ODE2Size()
    q0 = np.random.default_rng(7).uniform(-0.3, 0.3, n)
    for node in range(data.NumberOfNodes()):  # Euler parameters on the unit sphere, where the body's points are rotated
        if mbs.GetNode(node)['nodeType'] == 'RigidBodyEP':
            i = mbs.GetNodeODE2Index(node) + 3
            reference = np.array(mbs.GetNode(node)['referenceCoordinates'][3:])
            e = reference + q0[i:i + 4]
            q0[i:i + 4] = e / np.linalg.norm(e) - reference
    data.SetTime(0.7)

    def with_load(value, evaluate):
        mbs.SetLoadParameter(load, key, value)
        return evaluate()

    def generalized_force(q):
        data.SetODE2Coordinates(list(q))

        def rhs():
            solver.ComputeODE2RHS(mbs)
            return np.array(solver.GetSystemResidual())[:n]
        return with_load(vector, rhs) - with_load(zero, rhs)

    def jacobian():
        data.SetODE2Coordinates(list(q0))
        solver.ComputeJacobianODE2RHS(mbs)
        return np.array(solver.GetSystemJacobian())[:n, :n]

    analytic = with_load(vector, jacobian) - with_load(zero, jacobian)
    eps = 1e-6
    differences = np.array([(generalized_force(q0 + eps * e) - generalized_force(q0 - eps * e)) / (2 * eps) for e in np.eye(n)]).T
    if case in ALONG_EULER_PARAMETERS_FREE:  # the frame's Euler parameters are its coordinates 3 .. 6
        e = np.array(mbs.GetNode(0)['referenceCoordinates'][3:]) + q0[3:7]
        tangent = np.eye(4) - np.outer(e, e)
        analytic[3:7], differences[3:7] = tangent @ analytic[3:7], tangent @ differences[3:7]
    np.testing.assert_allclose(analytic, differences, rtol=1e-6, atol=1e-7 * max(1., np.abs(differences).max()))
