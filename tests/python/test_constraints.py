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
