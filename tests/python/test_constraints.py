"""Constraints with Lagrange multipliers (coordinate, distance and coordinate-vector
constraints; generic, spherical, revolute, prismatic and rolling-disc joints) in
solved models, against closed forms: prescribed motion and its reaction force,
pendulums (energy, period), sliding on an incline, a spherical double pendulum,
a disc rolling down an incline, a planar chain on the sparse solver. Also the
refusal of bad parameters at assembly, switched-off constraints and the outputs."""
import math

import numpy as np
import pytest

import tobrel

OVT = tobrel.OutputVariableType


def settings(end_time, steps, rho=0.9, sparse=False):
    s = tobrel.SimulationSettings()
    s.solutionSettings.writeSolutionToFile = False
    s.timeIntegration.verboseMode = 0
    s.timeIntegration.endTime = end_time
    s.timeIntegration.numberOfSteps = steps
    s.timeIntegration.generalizedAlpha.spectralRadius = rho
    if sparse:
        s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    return s


def new_system():
    SC = tobrel.SystemContainer()
    return SC, SC.AddSystem()


def ground_marker(mbs, position=(0., 0., 0.)):
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    return mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': ground, 'localPosition': list(position)})


def coordinate_marker(mbs, node, coordinate):
    return mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': coordinate})


def coordinate_constraint(mbs, markers, **kw):
    d = {'objectType': 'ConnectorCoordinate', 'markerNumbers': markers, 'offset': 0., 'factorValue1': 1., 'velocityLevel': False}
    d.update(kw)
    return mbs.AddObject(d)


def mass_1d(mbs, m, x0=0., v0=0.):
    node = mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': [0.], 'initialCoordinates': [x0], 'initialVelocities': [v0]})
    mbs.AddObject({'objectType': 'Mass1D', 'physicsMass': m, 'nodeNumber': node, 'referencePosition': [0., 0., 0.]})
    ground = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    return node, coordinate_marker(mbs, ground, 0), coordinate_marker(mbs, node, 0)


# ---------------------------------------------------------------------------
# coordinate constraint

def test_prescribed_coordinate_motion_and_its_reaction_force():
    m, A, w, t_end = 2.0, 0.1, 3.0, 0.5
    SC, mbs = new_system()
    node, m0, m1 = mass_1d(mbs, m)
    c = coordinate_constraint(mbs, [m0, m1], offset=A, offsetUserFunction=lambda mbs_, t, offset: offset * math.sin(w * t))
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(t_end, 500)) is True
    q = mbs.systemData.GetODE2Coordinates()[0]
    assert q == pytest.approx(A * math.sin(w * t_end), abs=1e-10)
    # m q'' + lambda = 0 for the coordinate of marker 1
    assert mbs.GetObjectOutput(c, OVT.Force) == pytest.approx(m * A * w * w * math.sin(w * t_end), rel=1e-3)
    assert mbs.GetObjectOutput(c, OVT.Displacement) == pytest.approx(q, abs=1e-14)
    assert abs(mbs.GetObjectOutput(c, OVT.ConstraintEquation)) < 1e-10


def test_coordinate_constraint_on_an_ode1_coordinate_refuses_the_assembly_until_it_is_attached_again():
    """a connector reaching first order coordinates fits none of the evaluation loops: the assembly is refused
    and the solves with it (never a run on the system without the connector); attached to the mass again,
    the constraint holds the mass at its offset"""
    SC, mbs = new_system()
    node, m0, m1 = mass_1d(mbs, 2.)
    ode1 = mbs.AddNode({'nodeType': 'GenericODE1', 'referenceCoordinates': [0.], 'numberOfODE1Coordinates': 1, 'initialCoordinates': [1.]})
    c = coordinate_constraint(mbs, [m0, mbs.AddMarker({'markerType': 'NodeODE1Coordinate', 'nodeNumber': ode1, 'coordinate': 0})], offset=0.3)
    with pytest.raises(RuntimeError, match='object %d: ODE1 type not implemented' % c):
        mbs.Assemble()
    assert not mbs.systemIsConsistent
    for solve in (lambda: SC.StaticSolve(mbs, settings(1., 10)), lambda: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(1., 10))):
        with pytest.raises(RuntimeError, match='system is inconsistent'):
            solve()
    mbs.SetObjectParameter(c, 'markerNumbers', [m0, m1])
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.1, 10)) is True
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(0.3, abs=1e-10)


def test_velocity_level_coordinate_constraint_moves_at_the_given_speed():
    v, x0, t_end = 0.4, 0.25, 1.0
    SC, mbs = new_system()
    node, m0, m1 = mass_1d(mbs, 1.5, x0=x0, v0=v)
    c = coordinate_constraint(mbs, [m0, m1], offset=v, velocityLevel=True)
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(t_end, 100)) is True
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(x0 + v * t_end, abs=1e-10)
    assert mbs.GetObjectOutput(c, OVT.Velocity) == pytest.approx(v, abs=1e-10)


def test_factor_and_offset_couple_two_coordinates_statically():
    # two masses on springs k1, k2 with loads; 2 q1 - q0 = 0.5 couples them
    SC, mbs = new_system()
    nodes = [mbs.AddNode({'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': 1, 'referenceCoordinates': [0.], 'initialCoordinates': [0.],
                          'initialCoordinates_t': [0.]}) for i in range(2)]
    k0, k1, f0, f1 = 100., 400., 3., -2.
    mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': nodes, 'massMatrix': np.eye(2), 'stiffnessMatrix': np.diag([k0, k1]),
                   'dampingMatrix': np.zeros((2, 2)), 'forceVector': [f0, f1]})
    c = coordinate_constraint(mbs, [coordinate_marker(mbs, nodes[0], 0), coordinate_marker(mbs, nodes[1], 0)], offset=0.5, factorValue1=2.)
    mbs.Assemble()
    s = settings(1., 1)
    s.staticSolver.verboseMode = 0
    assert SC.StaticSolve(mbs, s) is True
    # k0 q0 - f0 - lambda = 0, k1 q1 - f1 + 2 lambda = 0, 2 q1 - q0 = 0.5
    K = np.array([[k0, 0., -1.], [0., k1, 2.], [-1., 2., 0.]])
    q0, q1, lam = np.linalg.solve(K, [f0, f1, 0.5])
    np.testing.assert_allclose(mbs.systemData.GetODE2Coordinates(), [q0, q1], atol=1e-10)
    # (the static solver's multipliers carry the opposite sign of the dynamic ones)
    assert abs(mbs.GetObjectOutput(c, OVT.Force)) == pytest.approx(abs(lam), rel=1e-8)
    assert mbs.GetObjectOutput(c, OVT.Displacement) == pytest.approx(q1 - q0, abs=1e-10)


def test_coordinate_vector_constraint_keeps_the_sum_of_two_coordinates():
    # x0 + x1 = 0.3 for two equal masses, a force f on the first: both accelerate at f / (2 m), oppositely
    m, f, t_end = 2.0, 3.0, 0.5
    SC, mbs = new_system()
    nodes = [mbs.AddNode({'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': 1, 'referenceCoordinates': [0.], 'initialCoordinates': [x],
                          'initialCoordinates_t': [0.]}) for x in (0.1, 0.2)]
    body = mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': nodes, 'massMatrix': m * np.eye(2), 'stiffnessMatrix': np.zeros((2, 2)),
                          'dampingMatrix': np.zeros((2, 2)), 'forceVector': [f, 0.]})
    ground = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    c = mbs.AddObject({'objectType': 'ConnectorCoordinateVector', 'markerNumbers': [coordinate_marker(mbs, ground, 0),
                       mbs.AddMarker({'markerType': 'ObjectODE2Coordinates', 'objectNumber': body})],
                       'scalingMarker0': np.zeros((0, 0)), 'scalingMarker1': [[1., 1.]], 'offset': [0.3], 'velocityLevel': False})
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(t_end, 100)) is True
    shift = f / (4 * m) * t_end ** 2
    np.testing.assert_allclose(mbs.systemData.GetODE2Coordinates(), [0.1 + shift, 0.2 - shift], atol=1e-10)
    assert abs(mbs.GetObjectOutput(c, OVT.Force)) == pytest.approx(0.5 * f, rel=1e-8)  # one equation: a float
    assert abs(mbs.GetObjectOutput(c, OVT.ConstraintEquation)) < 1e-12


def test_constraint_between_two_coordinates_of_one_node_in_a_small_model():
    # the constraint's coordinate list names the node twice: its jacobian block is wider than the system
    k, f = 100., 2.
    SC, mbs = new_system()
    node = mbs.AddNode({'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': 2, 'referenceCoordinates': [0., 0.], 'initialCoordinates': [0., 0.],
                        'initialCoordinates_t': [0., 0.]})
    mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': np.eye(2), 'stiffnessMatrix': k * np.eye(2),
                   'dampingMatrix': np.zeros((2, 2)), 'forceVector': [f, 0.]})
    coordinate_constraint(mbs, [coordinate_marker(mbs, node, 0), coordinate_marker(mbs, node, 1)])
    mbs.Assemble()
    s = settings(1., 1)
    s.staticSolver.verboseMode = 0
    assert SC.StaticSolve(mbs, s) is True
    # q0 = q1 shares the force between both springs
    np.testing.assert_allclose(mbs.systemData.GetODE2Coordinates(), [f / (2 * k)] * 2, atol=1e-12)


def test_switched_off_constraint_lets_the_mass_move_freely():
    v, t_end = 0.7, 0.5
    SC, mbs = new_system()
    node, m0, m1 = mass_1d(mbs, 1.0, v0=v)
    c = coordinate_constraint(mbs, [m0, m1], activeConnector=False)
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(t_end, 50)) is True
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(v * t_end, abs=1e-12)
    assert mbs.GetObjectOutput(c, OVT.Force) == pytest.approx(0., abs=1e-12)


def test_error_in_offset_function_ends_the_solve_with_its_message(capsys):
    SC, mbs = new_system()
    node, m0, m1 = mass_1d(mbs, 1.0)

    def offset(mbs_, t, o):
        raise ValueError("offset failed on purpose")
    coordinate_constraint(mbs, [m0, m1], offsetUserFunction=offset)
    mbs.Assemble()
    with pytest.raises(Exception):
        SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.1, 10))
    out = capsys.readouterr().out
    assert "ObjectConnectorCoordinate::offsetUserFunction" in out
    assert "offset failed on purpose" in out


# ---------------------------------------------------------------------------
# dictionaries, defaults and refusals

DEFAULT_KEYS = {
    'ConnectorDistance': ['markerNumbers', 'distance', 'activeConnector', 'name', 'Vshow', 'VdrawSize', 'Vcolor'],
    'ConnectorCoordinate': ['markerNumbers', 'offset', 'factorValue1', 'velocityLevel', 'offsetUserFunction', 'offsetUserFunction_t',
                            'activeConnector', 'name', 'Vshow', 'VdrawSize', 'Vcolor'],
    'ConnectorCoordinateVector': ['markerNumbers', 'scalingMarker0', 'scalingMarker1', 'offset', 'velocityLevel', 'activeConnector',
                                  'name', 'Vshow', 'Vcolor'],
    'JointGeneric': ['markerNumbers', 'constrainedAxes', 'rotationMarker0', 'rotationMarker1', 'activeConnector',
                     'offsetUserFunctionParameters', 'offsetUserFunction', 'offsetUserFunction_t', 'name', 'Vshow', 'VaxesRadius',
                     'VaxesLength', 'Vcolor'],
    'JointSpherical': ['markerNumbers', 'constrainedAxes', 'activeConnector', 'name', 'Vshow', 'VjointRadius', 'Vcolor'],
    'JointRollingDisc': ['markerNumbers', 'constrainedAxes', 'activeConnector', 'discRadius', 'planeNormal', 'name', 'Vshow',
                         'VdiscWidth', 'Vcolor'],
    'JointRevolute2D': ['markerNumbers', 'activeConnector', 'name', 'Vshow', 'VdrawSize', 'Vcolor'],
    'JointPrismatic2D': ['markerNumbers', 'axisMarker0', 'normalMarker1', 'constrainRotation', 'activeConnector', 'name', 'Vshow',
                         'VdrawSize', 'Vcolor'],
}


@pytest.mark.parametrize("type_name", sorted(DEFAULT_KEYS))
def test_defaults_list_the_keys_in_order_and_read_back_unchanged(type_name):
    SC, mbs = new_system()
    d = mbs.GetObjectDefaults(type_name)
    assert list(d) == ['objectType'] + DEFAULT_KEYS[type_name]
    assert [int(m) for m in d['markerNumbers']] == [-1, -1]
    assert d['Vshow'] is True and d['Vcolor'] == [-1.] * 4


def test_default_values_of_the_joint_parameters():
    SC, mbs = new_system()
    assert mbs.GetObjectDefaults('JointSpherical')['VjointRadius'] == 0.10000000149011612
    assert mbs.GetObjectDefaults('JointSpherical')['constrainedAxes'] == [1, 1, 1]
    generic = mbs.GetObjectDefaults('JointGeneric')
    assert generic['constrainedAxes'] == [1] * 6
    assert generic['rotationMarker0'] == [[1., 0., 0.], [0., 1., 0.], [0., 0., 1.]]
    assert generic['offsetUserFunction'] == 0
    disc = mbs.GetObjectDefaults('JointRollingDisc')
    assert disc['planeNormal'] == [0., 0., 1.] and disc['discRadius'] == 0.
    prismatic = mbs.GetObjectDefaults('JointPrismatic2D')
    assert prismatic['axisMarker0'] == [1., 0., 0.] and prismatic['normalMarker1'] == [0., 1., 0.]
    assert mbs.GetObjectDefaults('ConnectorCoordinate')['factorValue1'] == 1.


def test_parameters_are_read_and_set_by_name_and_unknown_names_are_refused():
    SC, mbs = new_system()
    node, m0, m1 = mass_1d(mbs, 1.0)
    c = coordinate_constraint(mbs, [m0, m1], offset=0.2)
    assert mbs.GetObjectParameter(c, 'offset') == 0.2
    assert mbs.GetObjectParameter(c, 'offsetUserFunction') is None
    mbs.SetObjectParameter(c, 'factorValue1', 3.)
    assert mbs.GetObject(c)['factorValue1'] == 3.
    with pytest.raises(RuntimeError):
        mbs.GetObjectParameter(c, 'objectType')
    with pytest.raises(RuntimeError):
        mbs.SetObjectParameter(c, 'stiffness', 1.)
    # the dictionary read back passes through ModifyObject unchanged
    before = mbs.GetObject(c)
    mbs.ModifyObject(c, before)
    assert mbs.GetObject(c)['offset'] == before['offset'] and list(map(int, mbs.GetObject(c)['markerNumbers'])) == [int(m0), int(m1)]


def rigid_pair(mbs):
    """two rigid bodies with rigid markers; returns the two markers"""
    markers = []
    for x in (0., 1.):
        node = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [x, 0., 0., 1., 0., 0., 0.]})
        body = mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': 1., 'physicsInertia': [1., 1., 1., 0., 0., 0.], 'nodeNumber': node})
        markers.append(mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': body, 'localPosition': [0., 0., 0.]}))
    return markers


@pytest.mark.parametrize("joint, message", [
    ({'objectType': 'JointGeneric', 'constrainedAxes': [1, 1, 1, 2, 0, 0]}, "constrainedAxes must have 6 entries, each 0 (free) or 1 (locked)"),
    ({'objectType': 'JointGeneric', 'constrainedAxes': [1, 1, 1]}, "constrainedAxes must have 6 entries"),
    ({'objectType': 'JointSpherical', 'constrainedAxes': [1, -1, 1]}, "constrainedAxes must have 3 entries, each 0 (free) or 1 (locked)"),
    ({'objectType': 'JointRollingDisc', 'discRadius': 0.5, 'constrainedAxes': [1, 1, 3]}, "constrainedAxes must have 3 entries"),
    ({'objectType': 'JointRollingDisc', 'discRadius': 0.}, "CObjectJointRollingDisc: discRadius must be > 0"),
    ({'objectType': 'JointRollingDisc', 'discRadius': 0.5, 'planeNormal': [0., 0., 0.]}, "planeNormal must not be the zero vector"),
])
def test_bad_joint_parameters_are_refused_at_assembly(joint, message, capsys):
    SC, mbs = new_system()
    joint = dict(joint, markerNumbers=rigid_pair(mbs))
    if joint['objectType'] == 'JointGeneric':
        joint.update(rotationMarker0=np.eye(3).tolist(), rotationMarker1=np.eye(3).tolist(), offsetUserFunctionParameters=[0.] * 6)
    mbs.AddObject(joint)
    with pytest.raises(RuntimeError):
        mbs.Assemble()
    out = capsys.readouterr().out
    assert "contains inconsistent data" in out and message in out


@pytest.mark.parametrize("s0, s1, offset, message", [
    ([[1.], [1.]], [[1.], [1.], [1.]], [], "number of rows in scaling matrices must be identical or one scaling matrix can have zero rows"),
    (np.zeros((0, 0)), np.zeros((0, 0)), [], "number of rows in scaling matrices must be identical"),
    ([[1.], [1.]], [[1.], [2.]], [0.5], "length of offset vector must be either 0 or identical to number of rows of scaling matrices"),
    ([[1., 1.]], [[1.]], [], "marker 0 must have number of (marker) coordinates same as the number of columns in scalingMarker0"),
])
def test_inconsistent_coordinate_vector_constraints_are_refused(s0, s1, offset, message, capsys):
    SC, mbs = new_system()
    node, m0, m1 = mass_1d(mbs, 1.0)
    mbs.AddObject({'objectType': 'ConnectorCoordinateVector', 'markerNumbers': [m0, m1], 'scalingMarker0': s0, 'scalingMarker1': s1,
                   'offset': offset, 'velocityLevel': False})
    with pytest.raises(RuntimeError):
        mbs.Assemble()
    assert message in capsys.readouterr().out


# ---------------------------------------------------------------------------
# mechanisms against closed forms

def complete_elliptic_k(k):
    """K(k) through the arithmetic-geometric mean"""
    a, b = 1.0, math.sqrt(1.0 - k * k)
    for _ in range(30):
        a, b = 0.5 * (a + b), math.sqrt(a * b)
    return math.pi / (2.0 * a)


def test_pendulum_on_a_distance_constraint_reaches_the_bottom_with_the_speed_of_free_fall():
    # released from rest at the horizontal: at the bottom v = sqrt(2 g L), reached after a quarter period
    # T/4 = sqrt(L/g) K(sin 45 deg)
    g, L, m = 9.81, 0.8, 1.5
    SC, mbs = new_system()
    anchor = ground_marker(mbs)
    node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [L, 0., 0.]})
    body = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': m, 'nodeNumber': node})
    marker = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0., 0., 0.]})
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': marker, 'loadVector': [0., -m * g, 0.]})
    c = mbs.AddObject({'objectType': 'ConnectorDistance', 'markerNumbers': [anchor, marker], 'distance': L})
    mbs.Assemble()
    t_quarter = math.sqrt(L / g) * complete_elliptic_k(math.sqrt(0.5))
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(t_quarter, 2000)) is True
    x, y, z = mbs.GetNodeOutput(node, OVT.Position)
    v = mbs.GetNodeOutput(node, OVT.Velocity)
    assert math.hypot(x, y) == pytest.approx(L, abs=1e-10)
    assert abs(x) < 1e-3 * L and y == pytest.approx(-L, rel=1e-6)
    assert np.linalg.norm(v) == pytest.approx(math.sqrt(2 * g * L), rel=1e-4)
    # at the bottom the rod carries weight and centripetal force: 3 m g
    assert abs(mbs.GetObjectOutput(c, OVT.Force)) == pytest.approx(3 * m * g, rel=1e-3)
    assert mbs.GetObjectOutput(c, OVT.Distance) == pytest.approx(L, abs=1e-10)


def physical_pendulum(theta0, m, J, l, g):
    """a RigidBody2D with its centre of mass l below a revolute joint at the origin, turned by theta0"""
    SC, mbs = new_system()
    anchor = ground_marker(mbs)
    node = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0., -l, 0.],
                        'initialCoordinates': [l * math.sin(theta0), l - l * math.cos(theta0), theta0]})
    body = mbs.AddObject({'objectType': 'RigidBody2D', 'physicsMass': m, 'physicsInertia': J, 'nodeNumber': node})
    pivot = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0., l, 0.]})
    mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -g, 0.]})
    joint = mbs.AddObject({'objectType': 'JointRevolute2D', 'markerNumbers': [anchor, pivot]})
    mbs.Assemble()
    return SC, mbs, node, joint


def test_physical_pendulum_on_a_revolute_joint_swings_with_the_small_amplitude_period():
    m, J, l, g, theta0 = 2.0, 0.15, 0.4, 9.81, 0.01
    period = 2 * math.pi * math.sqrt((J + m * l * l) / (m * g * l))
    SC, mbs, node, joint = physical_pendulum(theta0, m, J, l, g)
    # a quarter period: through the bottom at full speed; half a period: at the other side
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(period / 4, 500)) is True
    theta, omega = mbs.systemData.GetODE2Coordinates()[2], mbs.systemData.GetODE2Coordinates_t()[2]
    assert abs(theta) < 2e-3 * theta0
    assert omega == pytest.approx(-theta0 * 2 * math.pi / period, rel=1e-3)
    SC, mbs, node, joint = physical_pendulum(theta0, m, J, l, g)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(period / 2, 1000)) is True
    assert mbs.systemData.GetODE2Coordinates()[2] == pytest.approx(-theta0, rel=1e-3)
    # the pivot stays at the origin
    x, y = mbs.systemData.GetODE2Coordinates()[:2]
    theta = mbs.systemData.GetODE2Coordinates()[2]
    assert abs(x - l * math.sin(theta)) < 1e-10 and abs(-l + y + l * math.cos(theta)) < 1e-10


def test_mass_slides_down_a_frictionless_inclined_prismatic_joint():
    # generic joint free only along x of a joint frame tilted by alpha: s = g sin(alpha) t^2 / 2, N = m g cos(alpha)
    g, m, alpha, t_end = 9.81, 3.0, 0.5, 0.6
    SC, mbs = new_system()
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    rail = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': ground, 'localPosition': [0.2, 0.1, 0.]})
    node = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0.2, 0.1, 0., 1., 0., 0., 0.]})
    body = mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': m, 'physicsInertia': [0.1, 0.2, 0.3, 0., 0., 0.], 'nodeNumber': node})
    slider = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': body, 'localPosition': [0., 0., 0.]})
    mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -g, 0.]})
    c, s = math.cos(alpha), math.sin(alpha)
    frame = [[c, s, 0.], [-s, c, 0.], [0., 0., 1.]]  # joint x points down the slope (cos a, -sin a)
    joint = mbs.AddObject({'objectType': 'JointGeneric', 'markerNumbers': [rail, slider], 'constrainedAxes': [0, 1, 1, 1, 1, 1],
                           'rotationMarker0': frame, 'rotationMarker1': frame, 'offsetUserFunctionParameters': [0.] * 6})
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(t_end, 300)) is True
    travel = 0.5 * g * s * t_end ** 2
    np.testing.assert_allclose(mbs.GetObjectOutput(joint, OVT.DisplacementLocal), [travel, 0., 0.], atol=1e-8)
    np.testing.assert_allclose(mbs.GetNodeOutput(node, OVT.Position), [0.2 + travel * c, 0.1 - travel * s, 0.], atol=1e-8)
    force = mbs.GetObjectOutput(joint, OVT.ForceLocal)
    assert force[0] == 0.  # the free axis carries no force
    assert abs(force[1]) == pytest.approx(m * g * c, rel=1e-8)
    np.testing.assert_allclose(mbs.GetObjectOutput(joint, OVT.Rotation), [0., 0., 0.], atol=1e-12)


def test_planar_slider_on_an_inclined_prismatic_joint():
    # RigidBody2D on a rail tilted by alpha (axis of the ground marker), rotation locked: s = g sin(alpha) t^2 / 2,
    # the multiplier of the normal direction carries m g cos(alpha) (unit normal), the rotation stays zero
    g, m, alpha, t_end = 9.81, 1.5, 0.3, 0.5
    c, s = math.cos(alpha), math.sin(alpha)
    SC, mbs = new_system()
    rail = ground_marker(mbs, (0.1, 0.2, 0.))
    node = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0.1, 0.2, 0.]})
    body = mbs.AddObject({'objectType': 'RigidBody2D', 'physicsMass': m, 'physicsInertia': 0.05, 'nodeNumber': node})
    slider = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': body, 'localPosition': [0., 0., 0.]})
    mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -g, 0.]})
    joint = mbs.AddObject({'objectType': 'JointPrismatic2D', 'markerNumbers': [rail, slider], 'axisMarker0': [c, -s, 0.],
                           'normalMarker1': [s, c, 0.]})
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(t_end, 200)) is True
    travel = 0.5 * g * s * t_end ** 2
    np.testing.assert_allclose(mbs.systemData.GetODE2Coordinates(), [travel * c, -travel * s, 0.], atol=1e-9)
    lam = mbs.systemData.GetAECoordinates()
    assert abs(lam[0]) == pytest.approx(m * g * c, rel=1e-8)
    # the normal force acts along the normal of the slider through the rail point: the rotation lock
    # carries its moment about the slider, normal force times the distance travelled
    assert abs(lam[1]) == pytest.approx(m * g * c * travel, rel=1e-6)


def test_offset_function_prescribes_the_joint_rotation_and_displacement():
    # a body held by a fully locked generic joint follows the offsets exactly
    SC, mbs = new_system()
    anchor = ground_marker(mbs)
    node = mbs.AddNode({'nodeType': 'RigidBodyRxyz', 'referenceCoordinates': [0.] * 6})
    body = mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': 1., 'physicsInertia': [0.1, 0.2, 0.3, 0., 0., 0.], 'nodeNumber': node})
    marker = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': body, 'localPosition': [0., 0., 0.]})
    joint = mbs.AddObject({'objectType': 'JointGeneric', 'markerNumbers': [anchor, marker], 'rotationMarker0': np.eye(3).tolist(),
                           'rotationMarker1': np.eye(3).tolist(), 'offsetUserFunctionParameters': [0.1, 0.2, 0., 0., 0., 1.],
                           'offsetUserFunction': lambda mbs_, t, p: [p[0] * t, p[1], 0., 0., 0., p[5] * t]})
    mbs.Assemble()
    t_end = 0.5
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(t_end, 100)) is True
    np.testing.assert_allclose(mbs.GetNodeOutput(node, OVT.Position), [0.1 * t_end, 0.2, 0.], atol=1e-10)
    np.testing.assert_allclose(mbs.GetNodeOutput(node, OVT.Rotation), [0., 0., t_end], atol=1e-10)


def rigid_link(mbs, centre, length, m, velocity=(0., 0., 0.), ep_t=(0., 0., 0., 0.)):
    """a slender rod along x with its centre at centre"""
    node = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': list(centre) + [1., 0., 0., 0.],
                        'initialVelocities': list(velocity) + list(ep_t)})
    J = m * length ** 2 / 12
    body = mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': m, 'physicsInertia': [0.01 * J, J, J, 0., 0., 0.], 'nodeNumber': node})
    return node, body


def link_end(mbs, node, x):
    """global position of the point x along the local x axis of a rigid-body node"""
    R = np.array(mbs.GetNodeOutput(node, OVT.RotationMatrix)).reshape(3, 3)
    return mbs.GetNodeOutput(node, OVT.Position) + R @ np.array([x, 0., 0.])


def test_spherical_double_pendulum_keeps_its_energy():
    g, L, m = 9.81, 0.5, 1.2
    SC, mbs = new_system()
    anchor = ground_marker(mbs)
    links = []
    for i in range(2):
        # both links horizontal along x; the second one turns sideways about its joint (omega_y = -6 / s),
        # out of the plane of gravity and rods: its centre moves at 1.5 m/s along z
        node, body = rigid_link(mbs, (L * (i + 0.5), 0., 0.), L, m, velocity=(0., 0., 1.5 * i), ep_t=(0., 0., -3. * i, 0.))
        mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
        mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -g, 0.]})
        links.append((node, body))
    ends = [mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': b, 'localPosition': [x, 0., 0.]})
            for (n, b) in links for x in (-0.5 * L, 0.5 * L)]
    mbs.AddObject({'objectType': 'JointSpherical', 'markerNumbers': [anchor, ends[0]]})
    mbs.AddObject({'objectType': 'JointSpherical', 'markerNumbers': [ends[1], ends[2]]})
    mbs.Assemble()

    def energy():
        e = 0.
        for node, body in links:
            v = mbs.GetNodeOutput(node, OVT.Velocity)
            w = mbs.GetNodeOutput(node, OVT.AngularVelocityLocal)
            J = m * L ** 2 / 12
            e += 0.5 * m * v @ v + 0.5 * (0.01 * J * w[0] ** 2 + J * w[1] ** 2 + J * w[2] ** 2)
            e += m * g * mbs.GetNodeOutput(node, OVT.Position)[1]
        return e
    e0 = energy()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(1.0, 1000, rho=0.9)) is True
    # the numerical damping of the method at these low frequencies (omega h ~ 0.01) is far below 1e-5
    swing = m * g * L  # scale of the exchanged energies
    assert abs(energy() - e0) < 1e-5 * swing
    # the joints hold: the first end at the origin, the links connected
    np.testing.assert_allclose(link_end(mbs, links[0][0], -0.5 * L), [0., 0., 0.], atol=1e-10)
    np.testing.assert_allclose(link_end(mbs, links[0][0], 0.5 * L), link_end(mbs, links[1][0], -0.5 * L), atol=1e-10)
    assert abs(mbs.GetNodeOutput(links[1][0], OVT.Position)[2]) > 0.1  # it did leave the plane


@pytest.mark.parametrize('sparse', [False, True], ids=['dense', 'sparse'])
@pytest.mark.parametrize('markers', ['NodePosition', 'BodyPosition'])
def test_two_mass_points_on_a_spherical_joint_move_as_one_body_under_a_force_on_one(markers, sparse):
    """a force with all three components on the first of two mass points joined by a spherical joint:
    both accelerate with F / (m1 + m2), the joint passes m2 F / (m1 + m2) on to the second; the constant
    acceleration makes the positions exact quadratics of time"""
    m1, m2, F, t_end = 2., 3., np.array([1.5, -2., 4.]), 0.5
    SC, mbs = new_system()
    points = []
    for m in (m1, m2):
        node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0.2, -0.1, 0.3]})
        body = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': m, 'nodeNumber': node})
        marker = (mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': node}) if markers == 'NodePosition' else
                  mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0., 0., 0.]}))
        points.append((node, marker))
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': points[0][1], 'loadVector': list(F)})
    joint = mbs.AddObject({'objectType': 'JointSpherical', 'markerNumbers': [points[0][1], points[1][1]]})
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(t_end, 50, sparse=sparse)) is True
    a = F / (m1 + m2)
    for node, _ in points:
        np.testing.assert_allclose(mbs.GetNodeOutput(node, OVT.Displacement), 0.5 * a * t_end ** 2, rtol=1e-9, atol=1e-12)
        np.testing.assert_allclose(mbs.GetNodeOutput(node, OVT.Velocity), a * t_end, rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(np.abs(mbs.GetObjectOutput(joint, OVT.Force)), np.abs(m2 * a), rtol=1e-8)


def test_disc_rolls_down_an_incline_at_two_thirds_of_the_sliding_acceleration():
    g, r, m, alpha, t_end = 9.81, 0.3, 2.0, 0.4, 0.8
    normal = np.array([0., math.sin(alpha), math.cos(alpha)])
    downhill = np.array([0., math.cos(alpha), -math.sin(alpha)])
    SC, mbs = new_system()
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    plane = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': ground, 'localPosition': [0., 0., 0.]})
    centre = r * normal
    node = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': list(centre) + [1., 0., 0., 0.]})
    # uniform disc with its axis along local x
    body = mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': m, 'nodeNumber': node,
                          'physicsInertia': [0.5 * m * r * r, 0.25 * m * r * r, 0.25 * m * r * r, 0., 0., 0.]})
    disc = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': body, 'localPosition': [0., 0., 0.]})
    mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., 0., -g]})
    joint = mbs.AddObject({'objectType': 'JointRollingDisc', 'markerNumbers': [plane, disc], 'discRadius': r, 'planeNormal': list(normal)})
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(t_end, 400)) is True
    a = 2. / 3. * g * math.sin(alpha)
    np.testing.assert_allclose(mbs.GetNodeOutput(node, OVT.Position), centre + 0.5 * a * t_end ** 2 * downhill, atol=1e-5)
    np.testing.assert_allclose(mbs.GetNodeOutput(node, OVT.Velocity), a * t_end * downhill, rtol=0, atol=2e-5)
    # rolling: the disc turns about its axis at v / r
    w = mbs.GetNodeOutput(node, OVT.AngularVelocity)
    assert abs(w[0]) == pytest.approx(a * t_end / r, rel=1e-5)
    np.testing.assert_allclose(mbs.GetObjectOutput(joint, OVT.Position), centre + 0.5 * a * t_end ** 2 * downhill - r * normal, atol=1e-5)
    # contact force: normal m g cos(alpha), friction m a / 2 (the part of gravity the rolling takes up)
    lateral, longitudinal, normal_force = mbs.GetObjectOutput(joint, OVT.ForceLocal)
    assert abs(normal_force) == pytest.approx(m * g * math.cos(alpha), rel=1e-5)
    assert abs(longitudinal) == pytest.approx(m * g * math.sin(alpha) / 3., rel=1e-4)
    assert abs(lateral) < 1e-8
    # the contact point moves over the plane with the centre
    np.testing.assert_allclose(mbs.GetObjectOutput(joint, OVT.VelocityLocal), a * t_end * downhill, rtol=0, atol=2e-5)


def planar_chain(mbs, n, length=0.25, m=0.5, g=9.81):
    """n RigidBody2D links, horizontal at the start, joined by revolute joints; the first hangs at the origin"""
    J = m * length ** 2 / 12
    previous = ground_marker(mbs)
    nodes = []
    for i in range(n):
        node = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [(i + 0.5) * length, 0., 0.]})
        body = mbs.AddObject({'objectType': 'RigidBody2D', 'physicsMass': m, 'physicsInertia': J, 'nodeNumber': node})
        left = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [-0.5 * length, 0., 0.]})
        mbs.AddObject({'objectType': 'JointRevolute2D', 'markerNumbers': [previous, left]})
        previous = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0.5 * length, 0., 0.]})
        mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
        mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -g, 0.]})
        nodes.append(node)

    def energy():
        q = mbs.systemData.GetODE2Coordinates()
        v = mbs.systemData.GetODE2Coordinates_t()
        return sum(0.5 * m * (v[3 * i] ** 2 + v[3 * i + 1] ** 2) + 0.5 * J * v[3 * i + 2] ** 2 + m * g * q[3 * i + 1] for i in range(n))

    def joint_gaps():
        q = mbs.systemData.GetODE2Coordinates()
        ends, start = [], np.zeros(2)
        for i in range(n):
            centre = np.array([(i + 0.5) * length + q[3 * i], q[3 * i + 1]])
            half = 0.5 * length * np.array([math.cos(q[3 * i + 2]), math.sin(q[3 * i + 2])])
            ends.append(np.linalg.norm(centre - half - start))
            start = centre + half
        return max(ends)
    return energy, joint_gaps


@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "sparse"])
def test_planar_chain_keeps_its_joints_and_loses_energy_only_to_the_damping(sparse):
    SC, mbs = new_system()
    energy, joint_gaps = planar_chain(mbs, 8)
    mbs.Assemble()
    e0 = energy()
    losses = []
    mbs.SetPreStepUserFunction(lambda mbs_, t: losses.append(e0 - energy()) or True)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.4, 400, rho=0.9, sparse=sparse)) is True
    assert joint_gaps() < 1e-10
    swing = 8 * 0.5 * 9.81 * 1.0  # the chain's weight times a fall of its length
    # generalized-alpha only dissipates: the energy never rises and falls by a small part of the swing
    assert min(losses) > -1e-9 * swing
    assert 0. <= e0 - energy() < 1e-4 * swing


def test_chain_whose_masses_change_by_orders_in_the_run_moves_as_with_the_dense_solver():
    """the sparse solver keeps the pivots of its Newton matrix from one factorization to the next; when
    the masses of the links change by orders of magnitude during the run those pivots no longer fit and
    are searched again: the motion stays that of the dense solver and the joints hold"""
    states = {}
    for sparse in (False, True):
        SC, mbs = new_system()
        energy, joint_gaps = planar_chain(mbs, 8)
        mbs.Assemble()
        bodies = [i for i in range(mbs.systemData.NumberOfObjects()) if mbs.GetObject(i)['objectType'] == 'RigidBody2D']

        def change_masses(mbs_, t):
            for k, body in enumerate(bodies):  # every other link light, then heavy again, alternating
                light = (k % 2 == 0) == (t < 0.1 or t >= 0.2)
                factor = 1e-5 if light else 1e3
                mbs_.SetObjectParameter(body, 'physicsMass', 0.5 * factor)
                mbs_.SetObjectParameter(body, 'physicsInertia', 0.5 * factor * 0.25 ** 2 / 12)
            return True
        mbs.SetPreStepUserFunction(change_masses)
        assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.3, 300, rho=0.9, sparse=sparse)) is True
        assert joint_gaps() < 1e-10
        states[sparse] = (mbs.systemData.GetODE2Coordinates(), mbs.systemData.GetODE2Coordinates_t())
    for dense, sparse in zip(states[False], states[True]):
        assert np.allclose(sparse, dense, rtol=1e-7, atol=1e-7 * np.max(np.abs(dense)))


@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "sparse"])
def test_steps_of_a_model_with_joints_allocate_nothing_after_the_first(sparse):
    SC, mbs = new_system()
    planar_chain(mbs, 4)
    # and one constraint of each other kind on a free rigid body
    for joint in ({'objectType': 'JointSpherical', 'constrainedAxes': [1, 0, 1]}, {'objectType': 'ConnectorDistance', 'distance': 1.},
                  {'objectType': 'JointGeneric', 'constrainedAxes': [1, 1, 1, 0, 1, 1], 'rotationMarker0': np.eye(3).tolist(),
                   'rotationMarker1': np.eye(3).tolist(), 'offsetUserFunctionParameters': [0.] * 6}):
        m0, m1 = rigid_pair(mbs)
        mbs.AddObject(dict(joint, markerNumbers=[m0, m1]))
    node, m0, m1 = mass_1d(mbs, 1.0, v0=0.5)
    coordinate_constraint(mbs, [m0, m1], offset=0.5, velocityLevel=True)
    node, m0, m1 = mass_1d(mbs, 1.0)
    mbs.AddObject({'objectType': 'ConnectorCoordinateVector', 'markerNumbers': [m0, m1], 'scalingMarker0': [[1.]], 'scalingMarker1': [[2.]],
                   'offset': [], 'velocityLevel': False})
    slider = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0., 1., 0.], 'initialVelocities': [0.3, 0., 0.]})
    body = mbs.AddObject({'objectType': 'RigidBody2D', 'physicsMass': 1., 'physicsInertia': 0.1, 'nodeNumber': slider})
    mbs.AddObject({'objectType': 'JointPrismatic2D', 'markerNumbers': [ground_marker(mbs, (0., 1., 0.)),
                   mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': body, 'localPosition': [0., 0., 0.]})],
                   'axisMarker0': [1., 0., 0.], 'normalMarker1': [0., 1., 0.]})
    mbs.Assemble()
    counts = []
    mbs.SetPreStepUserFunction(lambda mbs_, t: counts.append(tobrel.InfoStat(False)) or True)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.05, 25, sparse=sparse)) is True
    assert counts[2] == counts[-1]


def test_coinciding_markers_of_a_distance_constraint_are_reported_not_divided_by(capsys):
    SC, mbs = new_system()
    m0, m1 = rigid_pair(mbs)
    node = mbs.GetNode(1)
    node['referenceCoordinates'] = [0., 0., 0., 1., 0., 0., 0.]
    mbs.ModifyNode(1, node)
    c = mbs.AddObject({'objectType': 'ConnectorDistance', 'markerNumbers': [m0, m1], 'distance': 0.})
    mbs.Assemble()
    with pytest.raises(RuntimeError):
        SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.01, 2))
    assert "CObjectConnectorDistance::ComputeAlgebraicEquationsJacobian: currentDistance = 0" in capsys.readouterr().out
    assert not np.isnan(mbs.systemData.GetODE2Coordinates()).any()
    assert mbs.GetObjectOutput(c, OVT.Distance) == 0.
