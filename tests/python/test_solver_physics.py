"""Static and dynamic solutions against closed forms: free fall, the exact
discrete solution of the generalized-alpha method for a linear oscillator,
static load stepping of a linear spring, the invariants of a torque-free rigid
body for each rotation parameterisation, dense against sparse linear algebra, the
initial accelerations of a rod turning about a pin, a repeated constraint reported as
singular or ignored as redundant."""
import math
import os
import sys

import numpy as np
import pytest

import tobrel

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import closed_forms  # noqa: E402
from oscillator_model import held_twice_system, quiet_settings  # noqa: E402

OVT = tobrel.OutputVariableType
#: Newton stops at a relative residual of 1e-8; linear models converge in one iteration
TOL_NEWTON = 1e-8


def settings(end_time=1.0, steps=100, rho=None, sparse=False):
    return quiet_settings(end_time, steps, rho, sparse)


def spring_system(mass, stiffness, u0=0.0, v0=0.0, load=None):
    """one-coordinate GenericODE2 spring m u'' + k u = F; F as a coordinate load (load stepping)"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': 1, 'referenceCoordinates': [0.], 'initialCoordinates': [u0],
                        'initialCoordinates_t': [v0]})
    mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': [[mass]],
                   'stiffnessMatrix': [[stiffness]], 'dampingMatrix': [[0.]], 'forceVector': [0.]})
    if load is not None:
        marker = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
        mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': marker, 'load': load})
    mbs.Assemble()
    return SC, mbs


def test_free_fall_of_a_mass_point():
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    x0, v0, g, m = [1., 2., 3.], [0.5, -1., 4.], [0., 0., -9.81], 2.5
    node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': x0, 'initialVelocities': v0})
    body = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': m, 'nodeNumber': node})
    marker = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': marker, 'loadVector': g})
    mbs.Assemble()
    for rho in (1.0, 0.6):
        assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(end_time=2.0, steps=50, rho=rho)) is True
        x, v = closed_forms.free_fall(x0, v0, g, 2.0)
        # the method integrates a constant acceleration exactly
        np.testing.assert_allclose(mbs.GetNodeOutput(node, OVT.Position), x, rtol=0, atol=1e-10)
        np.testing.assert_allclose(mbs.GetNodeOutput(node, OVT.Velocity), v, rtol=0, atol=1e-10)


@pytest.mark.parametrize("rho", [1.0, 0.8, 0.3])
def test_oscillator_follows_the_exact_discrete_solution_of_the_method(rho):
    m, k, u0, v0 = 2.0, 800.0, 0.01, -0.3
    omega = math.sqrt(k / m)
    n, h = 200, 0.005  # omega h = 0.1
    SC, mbs = spring_system(m, k, u0, v0)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(end_time=n * h, steps=n, rho=rho)) is True
    u_ref, v_ref = closed_forms.generalized_alpha_oscillator(u0, v0, omega, h, n, rho)
    amplitude = math.hypot(u0, v0 / omega)
    u, v = mbs.systemData.GetODE2Coordinates()[0], mbs.systemData.GetODE2Coordinates_t()[0]
    assert abs(u - u_ref) <= 1e-7 * amplitude
    assert abs(v - v_ref) <= 1e-7 * amplitude * omega

    # the discrete energy decays by the spectral radius of the amplification matrix per step
    A = closed_forms.generalized_alpha_step_matrix(omega, h, rho)
    energy0 = 0.5 * k * u0 ** 2 + 0.5 * m * v0 ** 2
    energy = 0.5 * k * u ** 2 + 0.5 * m * v ** 2
    factor = closed_forms.spectral_radius(A) ** (2 * n)
    if rho == 1.0:
        assert factor == pytest.approx(1.0, abs=1e-12)
        assert energy == pytest.approx(energy0, rel=1e-6)  # the trapezoidal rule conserves the energy
    else:
        assert factor < 1.0
        # the energy of the oscillating state follows the modulus of the principal roots
        assert energy / energy0 == pytest.approx(factor, rel=0.05)


@pytest.mark.parametrize("geometric, steps", [(False, 10), (True, 8)])
def test_static_load_stepping_of_a_linear_spring(geometric, steps):
    k, force = 250.0, 4.0
    SC, mbs = spring_system(1.0, k, load=force)
    s = settings()
    s.staticSolver.numberOfLoadSteps = steps
    s.staticSolver.loadStepGeometric = geometric
    s.staticSolver.adaptiveStep = False
    records = []
    mbs.SetPostNewtonUserFunction(lambda mbs_, t: records.append((t, mbs_.systemData.GetODE2Coordinates()[0])) or [0., -1.])
    assert SC.StaticSolve(mbs, s) is True
    if geometric:
        factors = [1000. ** (i / (steps - 1)) / 1000. for i in range(steps)]
    else:
        factors = [(i + 1) / steps for i in range(steps)]
    assert [t for t, _ in records] == pytest.approx(factors, rel=1e-12)
    for (t, u), factor in zip(records, factors):
        assert u == pytest.approx(factor * force / k, rel=1e-8)
    assert records[-1][0] == 1.0


RIGID_NODES = [
    # node type, initial coordinates for zero rotation, initial velocities for local angular velocity w
    ('RigidBodyEP', [0., 0., 0., 1., 0., 0., 0.], lambda w: [0., 0., 0., 0.] + [0.5 * wi for wi in w]),
    ('RigidBodyRxyz', [0.] * 6, lambda w: [0., 0., 0.] + list(w)),
    ('RigidBodyRotVecLG', [0.] * 6, lambda w: [0., 0., 0.] + list(w)),
]


def torque_free_drift(node_type, reference, velocities, steps, sparse=False):
    inertia = np.diag([1.0, 2.0, 3.5])
    w0 = [1.2, 0.4, -0.3]
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': node_type, 'referenceCoordinates': reference, 'initialVelocities': velocities(w0)})
    mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': 3.0, 'physicsInertia': [1.0, 2.0, 3.5, 0., 0., 0.],
                   'nodeNumber': node})
    mbs.Assemble()
    s = settings(end_time=1.0, steps=steps, sparse=sparse)
    s.timeIntegration.newton.relativeTolerance = 1e-12
    s.timeIntegration.newton.absoluteTolerance = 1e-14
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s) is True
    energy0, momentum0 = closed_forms.rigid_body_invariants(inertia, w0, np.eye(3))
    energy, momentum = closed_forms.rigid_body_invariants(inertia, mbs.GetNodeOutput(node, OVT.AngularVelocityLocal),
                                                          mbs.GetNodeOutput(node, OVT.RotationMatrix))
    return abs(energy - energy0) / energy0, np.linalg.norm(momentum - momentum0) / np.linalg.norm(momentum0)


def invariant_cases():
    for node_type, reference, velocities in RIGID_NODES:
        for invariant, name in ((0, 'energy'), (1, 'momentum')):
            yield pytest.param(node_type, reference, velocities, invariant, id=node_type + '-' + name)


@pytest.mark.parametrize("node_type, reference, velocities, invariant", invariant_cases())
def test_torque_free_rigid_body_conserves_energy_and_momentum_to_second_order(node_type, reference, velocities, invariant):
    drift_coarse = torque_free_drift(node_type, reference, velocities, 100)[invariant]
    drift_fine = torque_free_drift(node_type, reference, velocities, 200)[invariant]
    assert drift_coarse < 1e-4
    # halving the step reduces the drift about four times (second order); 3 leaves room
    assert drift_fine < drift_coarse / 3.0


@pytest.mark.parametrize("node_type, reference, velocities", RIGID_NODES, ids=[n[0] for n in RIGID_NODES])
def test_rotation_about_a_principal_axis_beyond_half_a_turn(node_type, reference, velocities):
    # 5 rad about z within 1 s: the orientation is exp(5 t e_z) at every step
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': node_type, 'referenceCoordinates': reference, 'initialVelocities': velocities([0., 0., 5.])})
    mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': 1.0, 'physicsInertia': [1.0, 2.0, 3.5, 0., 0., 0.],
                   'nodeNumber': node})
    mbs.Assemble()
    s = settings(end_time=1.0, steps=200)
    s.timeIntegration.newton.relativeTolerance = 1e-12
    s.timeIntegration.newton.absoluteTolerance = 1e-14
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s) is True
    c, sn = math.cos(5.), math.sin(5.)
    rotation = np.asarray(mbs.GetNodeOutput(node, OVT.RotationMatrix)).reshape(3, 3)
    # rotation about a fixed axis is linear in the Tait-Bryan angle and in the rotation vector (exact up
    # to Newton's tolerance); Euler parameters change nonlinearly: an O(h^2) error, (omega h)^2 = 6e-4
    tolerance = 2e-4 if node_type == 'RigidBodyEP' else 1e-7
    np.testing.assert_allclose(rotation, [[c, -sn, 0.], [sn, c, 0.], [0., 0., 1.]], rtol=0, atol=tolerance)
    np.testing.assert_allclose(mbs.GetNodeOutput(node, OVT.AngularVelocityLocal), [0., 0., 5.], rtol=0, atol=50 * tolerance)


def test_dense_and_sparse_linear_solvers_agree():
    def run(sparse):
        SC = tobrel.SystemContainer()
        mbs = SC.AddSystem()
        n = mbs.AddNode({'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': 3, 'referenceCoordinates': [0., 0., 0.],
                         'initialCoordinates': [0.01, -0.02, 0.], 'initialCoordinates_t': [0., 0.3, 0.]})
        K = np.array([[200., -100., 0.], [-100., 200., -100.], [0., -100., 100.]])
        mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [n], 'massMatrix': np.diag([1., 2., 0.5]),
                       'stiffnessMatrix': K, 'dampingMatrix': 0.01 * K, 'forceVector': [0., 0., 0.]})
        rigid = mbs.AddNode({'nodeType': 'RigidBodyRxyz', 'referenceCoordinates': [0.] * 6,
                             'initialVelocities': [0.1, 0., 0., 1.2, 0.4, -0.3]})
        mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': 3.0, 'physicsInertia': [1.0, 2.0, 3.5, 0., 0., 0.],
                       'nodeNumber': rigid})
        mbs.Assemble()
        assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(end_time=0.5, steps=50, sparse=sparse)) is True
        return np.concatenate([mbs.systemData.GetODE2Coordinates(), mbs.systemData.GetODE2Coordinates_t()])

    np.testing.assert_allclose(run(True), run(False), rtol=0, atol=1e-10)


def pinned_rod(pin_at, theta0, omega, L=1.0, m=2.0, g=9.81):
    """the rod of the README's pendulum on a JointRevolute2D, pinned at its top (pin_at = L/2) or
    at its centre (0), swung out by theta0 and turning at omega; gravity at the centre"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0]})
    pin = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0, 0, 0]})
    r = pin_at  # centre of the rod at r (sin theta, -cos theta), velocity r omega (cos theta, sin theta)
    node = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0, -r, 0],
                        'initialCoordinates': [r * math.sin(theta0), r * (1 - math.cos(theta0)), theta0],
                        'initialVelocities': [r * omega * math.cos(theta0), r * omega * math.sin(theta0), omega]})
    rod = mbs.AddObject({'objectType': 'RigidBody2D', 'nodeNumber': node, 'physicsMass': m, 'physicsInertia': m * L**2 / 12})
    top = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': rod, 'localPosition': [0, r, 0]})
    centre = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': rod, 'localPosition': [0, 0, 0]})
    mbs.AddObject({'objectType': 'JointRevolute2D', 'markerNumbers': [pin, top]})
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': centre, 'loadVector': [0, -m * g, 0]})
    mbs.Assemble()
    return SC, mbs


@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "sparse"])
@pytest.mark.parametrize("pin_at, theta0, omega", [
    (0.5, 0.0, 3.0),    # hanging, 3 rad/s: the centre accelerates by omega^2 L/2 = 4.5 m/s^2 towards the pin
    (0.5, math.radians(60), 3.0),
    (0.5, math.radians(60), 0.0),
    (0.0, 0.4, 3.0),    # pinned at the centre: the joint's equations are linear, no velocity terms
], ids=["hanging", "swung out", "at rest", "pinned at the centre"])
def test_initial_accelerations_of_a_turning_rod_on_a_pin(sparse, pin_at, theta0, omega, capsys):
    """the implicit integrator's initial accelerations against the rod's equations of motion: about
    the pin theta'' = -m g r sin(theta) / (I + m r^2), and the centre on its circle of radius r has
    the tangential acceleration r theta'' and the centripetal one r omega^2; the multipliers carry
    the rest of the weight. The same with the dense and the sparse solver, and without warnings."""
    L, m, g = 1.0, 2.0, 9.81
    SC, mbs = pinned_rod(pin_at, theta0, omega, L, m, g)
    s = settings(end_time=0.01, steps=10, rho=0.8, sparse=sparse)
    solver = tobrel.MainSolverImplicitSecondOrder()
    assert solver.InitializeSolver(mbs, s)
    r, c, sn = pin_at, math.cos(theta0), math.sin(theta0)
    angular = -m * g * r * sn / (m * L**2 / 12 + m * r * r)
    expected = [r * (angular * c - omega**2 * sn), r * (angular * sn + omega**2 * c), angular]
    np.testing.assert_allclose(mbs.systemData.GetODE2Coordinates_tt(), expected, rtol=0, atol=1e-7)
    # the multipliers of the initial accelerations: M a + C_q^T lambda = f, where the joint's position
    # rows of C_q are the identity: lambda = f - m a_centre
    np.testing.assert_allclose(mbs.systemData.GetAECoordinates(), [-m * expected[0], -m * g - m * expected[1]], rtol=0, atol=1e-6)
    assert solver.SolveSteps(mbs, s) is True
    solver.FinalizeSolver(mbs, s)
    assert capsys.readouterr().out == ''


def test_a_run_that_cannot_reduce_its_step_any_further_reports_failure(capsys):
    SC, mbs = spring_system(1.0, 100.0, 0.01)
    s = settings(steps=10)
    s.timeIntegration.newton.maxIterations = 0  # every Newton call fails
    s.timeIntegration.automaticStepSize = False
    s.timeIntegration.minimumStepSize = 0.02
    s.timeIntegration.verboseMode = 1
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s) is False
    out = capsys.readouterr().out
    assert "Solve steps: adaptive step reduction reached minimum step size; stop solver" in out
    assert "  Solve steps: adaptive step reduction to size = 0.05\n" in out


def test_singular_jacobian_is_reported_and_raised(capsys):
    SC, mbs = spring_system(1.0, 0.0, load=1.0)  # no stiffness: singular static jacobian
    s = settings()
    s.staticSolver.adaptiveStep = False
    with pytest.raises(RuntimeError):
        SC.StaticSolve(mbs, s)
    out = capsys.readouterr().out
    assert "CSolverBase::Newton: System Jacobian seems to be singular / not invertible!" in out
    assert "causing system equation number (coordinate number) = 0" in out


@pytest.mark.parametrize("solve", ["static", "dynamic"])
def test_a_repeated_constraint_is_reported_or_ignored_as_redundant(solve, capsys):
    # equations 0, 1: the coordinates, 2, 3: the constraints; the elimination of the dense solver
    # meets the repeated constraint as the vanishing pivot of equation 3
    m, k, F = 2.0, 50.0, 3.0
    omega, n, h = math.sqrt(k / m), 100, 0.01

    def run(ignore):
        SC, mbs = held_twice_system(m, k, F)
        s = settings(end_time=n * h, steps=n, rho=0.8)
        s.staticSolver.adaptiveStep = False
        s.linearSolverSettings.ignoreRedundantConstraints = ignore
        if solve == "static":
            return mbs, SC.StaticSolve(mbs, s)
        return mbs, SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)

    with pytest.raises(RuntimeError):
        run(False)
    out = capsys.readouterr().out
    assert "System Jacobian seems to be singular / not invertible!" in out
    assert "causing system equation number (coordinate number) = 3" in out

    mbs, solved = run(True)
    assert solved is True
    u = mbs.systemData.GetODE2Coordinates()
    multipliers = mbs.systemData.GetAECoordinates()
    assert abs(u[0]) <= 1e-14 * F / k
    # the multipliers together carry the spring force k u1 on the held coordinate
    assert abs(multipliers[0] + multipliers[1]) == pytest.approx(k * u[1], rel=TOL_NEWTON)
    if solve == "static":
        # the unknown of the redundant equation is 0 (in a time step the elimination of the repeated
        # row can leave a pivot of round-off instead of 0, and the two multipliers may share the force)
        assert multipliers[1] == 0.
        assert u[1] == pytest.approx(F / k, rel=TOL_NEWTON)
    else:  # m u1'' + k u1 = F from rest: the generalized-alpha oscillator about the static deflection
        w, _ = closed_forms.generalized_alpha_oscillator(-F / k, 0., omega, h, n, 0.8)
        assert u[1] == pytest.approx(F / k + w, abs=1e-7 * F / k)


@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "sparse"])
def test_steps_after_the_first_allocate_nothing(sparse):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    point = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.], 'initialVelocities': [1., 0., 2.]})
    body = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 2.0, 'nodeNumber': point})
    marker = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': marker, 'loadVector': [0., 0., -9.81]})
    rigid = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0., 0., 0., 1., 0., 0., 0.],
                         'initialVelocities': [0., 0., 0., 0., 0.3, 0.1, -0.2]})
    mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': 3.0, 'physicsInertia': [1.0, 2.0, 3.5, 0., 0., 0.],
                   'nodeNumber': rigid})
    mbs.Assemble()
    counts = []
    mbs.SetPreStepUserFunction(lambda mbs_, t: counts.append(tobrel.InfoStat(False)) or True)
    s = settings(end_time=0.2, steps=20, sparse=sparse)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s) is True
    assert len(counts) == 20
    # counts[k] is taken before step k + 1: from the third step on nothing more is allocated
    assert counts[2] == counts[-1]


def test_first_order_coordinates_follow_the_trapezoidal_rule():
    lam, y0, n, h = 3.0, 0.7, 40, 0.025
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'GenericODE1', 'numberOfODE1Coordinates': 1, 'referenceCoordinates': [0.],
                        'initialCoordinates': [y0]})
    mbs.AddObject({'objectType': 'GenericODE1', 'nodeNumbers': [node], 'systemMatrix': [[-lam]], 'rhsVector': [0.]})
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(end_time=n * h, steps=n)) is True
    # y' = -lam y with the trapezoidal rule: y_n = y0 ((1 - lam h/2)/(1 + lam h/2))^n, which needs the
    # consistent start y'(0) = -lam y0
    ratio = (1. - 0.5 * lam * h) / (1. + 0.5 * lam * h)
    assert mbs.systemData.GetODE1Coordinates()[0] == pytest.approx(y0 * ratio ** n, rel=1e-8)


def test_static_solver_reports_first_order_coordinates_and_keeps_them(capsys):
    k, force, y0 = 250.0, 4.0, 0.7
    SC, mbs = spring_system(1.0, k, load=force)
    node = mbs.AddNode({'nodeType': 'GenericODE1', 'numberOfODE1Coordinates': 1, 'referenceCoordinates': [0.],
                        'initialCoordinates': [y0]})
    mbs.AddObject({'objectType': 'GenericODE1', 'nodeNumbers': [node], 'systemMatrix': [[-3.]], 'rhsVector': [0.]})
    mbs.Assemble()
    with pytest.raises(RuntimeError):  # the report is a system error; the equilibrium is still solved
        SC.StaticSolve(mbs, settings())
    assert "StaticSolver cannot solve first order differential equations (ODE1) for now" in capsys.readouterr().out
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(force / k, rel=1e-8)
    assert mbs.systemData.GetODE1Coordinates()[0] == y0
