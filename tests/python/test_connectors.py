"""Penalty connectors between markers: their dictionaries, outputs and force
laws, and the motion they produce against closed forms."""
import math

import numpy as np
import pytest

import tobrel
from oscillator_model import quiet_settings

OVT = tobrel.OutputVariableType


def settings(end_time, steps, rho=1.0, sparse=False):
    return quiet_settings(end_time, steps, rho, sparse)


def ground_and_point(mbs, position, velocity=(0., 0., 0.), mass=1.0):
    """a ground marker at the origin and a mass point; returns (ground marker, point marker, node)"""
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': list(position), 'initialVelocities': list(velocity)})
    body = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': mass, 'nodeNumber': node})
    m0 = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0., 0., 0.]})
    m1 = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0., 0., 0.]})
    return m0, m1, node


def new_system():
    SC = tobrel.SystemContainer()
    return SC, SC.AddSystem()


# ---------------------------------------------------------------------------
# item glue, shown on the spring-damper

def test_connector_dictionary_defaults_and_round_trip():
    SC, mbs = new_system()
    m0, m1, _ = ground_and_point(mbs, [1., 0., 0.])
    c = mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': np.array([int(m0), 1]),
                       'referenceLength': 1., 'stiffness': 10., 'damping': 0.})
    d = mbs.GetObject(c)
    assert list(d.keys()) == ['objectType', 'markerNumbers', 'referenceLength', 'stiffness', 'damping', 'force', 'activeConnector',
                              'springForceUserFunction', 'name', 'Vshow', 'VdrawSize', 'Vcolor']
    assert [int(m) for m in d['markerNumbers']] == [0, 1]
    assert d['activeConnector'] is True and d['springForceUserFunction'] == 0
    assert d['Vshow'] is True and d['VdrawSize'] == -1. and d['Vcolor'] == [-1.] * 4
    assert mbs.GetObjectParameter(c, 'springForceUserFunction') is None
    mbs.ModifyObject(c, d)
    again = mbs.GetObject(c)
    assert [int(m) for m in again.pop('markerNumbers')] == [0, 1]
    d.pop('markerNumbers')
    assert again == d
    with pytest.raises(RuntimeError):
        mbs.GetObjectParameter(c, 'objectType')


def test_a_missing_required_key_refuses_the_add():
    SC, mbs = new_system()
    m0, m1, _ = ground_and_point(mbs, [1., 0., 0.])
    count = mbs.systemData.NumberOfObjects()
    with pytest.raises(RuntimeError):
        mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [m0, m1], 'referenceLength': 1., 'damping': 0.})
    assert mbs.systemData.NumberOfObjects() == count


def test_a_connector_needs_two_valid_markers():
    SC, mbs = new_system()
    m0, m1, _ = ground_and_point(mbs, [1., 0., 0.])
    for markers in ([m0], [m0, 7]):
        SC2, mbs2 = new_system()
        a, b, _ = ground_and_point(mbs2, [1., 0., 0.])
        mbs2.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': markers, 'referenceLength': 1., 'stiffness': 1.,
                        'damping': 0.})
        with pytest.raises(RuntimeError):
            mbs2.Assemble()


# a refused modify leaves the item as it was: the function stays
@pytest.mark.parametrize('value, message, cleared', [
    (0, None, True),
    (1, 'must be either valid python function or 0, but got 1', False),
    ('text', 'must be either valid py::function or int, but got text', False),
])
def test_user_function_keys_of_a_dictionary(value, message, cleared, capsys):
    SC, mbs, c, _ = spring_damper([1.5, 0., 0.], stiffness=1., springForceUserFunction=lambda *a: 0.)
    d = mbs.GetObject(c)
    d['springForceUserFunction'] = value
    if message is None:
        mbs.ModifyObject(c, d)
    else:
        with pytest.raises(RuntimeError):
            mbs.ModifyObject(c, d)
        assert message in capsys.readouterr().out
    assert (mbs.GetObject(c)['springForceUserFunction'] == 0) == cleared


def test_marker_number_entries_of_other_index_kinds_are_reported(capsys):
    SC, mbs, c, _ = spring_damper([1.5, 0., 0.], stiffness=1.)
    d = mbs.GetObject(c)
    d['markerNumbers'] = [tobrel.ObjectIndex(0), 1]
    with pytest.raises(RuntimeError):
        mbs.ModifyObject(c, d)
    assert [int(m) for m in mbs.GetObject(c)['markerNumbers']] == [0, 1]  # the refused modify changed nothing
    with pytest.raises(RuntimeError):
        mbs.SetObjectParameter(c, 'noSuchKey', 1.)
    assert 'ObjectConnectorSpringDamper::SetParameter(...): illegal parameter name noSuchKey cannot be modified' in capsys.readouterr().out


def test_a_failing_spring_user_function_ends_the_solve(capsys):
    def law(*args):
        raise ValueError('no force today')

    SC, mbs, c, _ = spring_damper([1.5, 0., 0.], stiffness=1., springForceUserFunction=law)
    with pytest.raises(RuntimeError):
        SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.01, 10))
    out = capsys.readouterr().out
    assert "Error in python USER FUNCTION 'ObjectConnectorSpringDamper::springForceUserFunction'" in out and 'no force today' in out


# ---------------------------------------------------------------------------
# spring-damper

def spring_damper(position, velocity=(0., 0., 0.), **keys):
    SC, mbs = new_system()
    m0, m1, node = ground_and_point(mbs, position, velocity)
    d = {'objectType': 'ConnectorSpringDamper', 'markerNumbers': [m0, m1], 'referenceLength': 1., 'stiffness': 0., 'damping': 0.}
    d.update(keys)
    c = mbs.AddObject(d)
    mbs.Assemble()
    return SC, mbs, c, node


@pytest.mark.parametrize('position, velocity, keys, force', [
    ([1.5, 0., 0.], [0., 0., 0.], {'stiffness': 1000.}, [500., 0., 0.]),            # k (L - L0)
    ([0., 2., 0.], [0., 0., 0.], {'force': 3.}, [0., 3., 0.]),                     # constant force along e
    ([0., 0., 1.], [0., 0., 2.], {'damping': 10.}, [0., 0., 20.]),                 # d (v . e)
    ([1.5, 0., 0.], [0., 0., 0.], {'stiffness': 1000., 'activeConnector': False}, [0., 0., 0.]),
])
def test_spring_damper_force_law(position, velocity, keys, force):
    SC, mbs, c, _ = spring_damper(position, velocity, **keys)
    assert np.allclose(mbs.GetObjectOutput(c, OVT.Force), force)
    assert mbs.GetObjectOutput(c, OVT.Distance) == pytest.approx(np.linalg.norm(position))
    assert np.allclose(mbs.GetObjectOutput(c, OVT.Displacement), position)
    assert np.allclose(mbs.GetObjectOutput(c, OVT.Velocity), velocity)


def test_spring_damper_user_function_replaces_the_law():
    calls = []

    def law(mbs, t, u, v, k, d, f):
        calls.append((u, v, k, d, f))
        return k * u + d * v + f + 1.

    SC, mbs, c, _ = spring_damper([2., 0., 0.], [0.5, 0., 0.], stiffness=10., damping=2., force=3., springForceUserFunction=law)
    assert np.allclose(mbs.GetObjectOutput(c, OVT.Force), [10. + 1. + 3. + 1., 0., 0.])
    assert calls[-1] == pytest.approx((1., 0.5, 10., 2., 3.))


def test_spring_damper_refuses_other_outputs():
    SC, mbs, c, _ = spring_damper([1.5, 0., 0.], stiffness=1.)
    with pytest.raises(RuntimeError, match='python'):
        mbs.GetObjectOutput(c, OVT.Rotation)


def test_coinciding_spring_markers_give_no_force_and_a_report(capsys):
    SC, mbs, c, _ = spring_damper([0., 0., 0.], stiffness=10., force=2.)
    with pytest.raises(RuntimeError):
        mbs.GetObjectOutput(c, OVT.Force)
    assert 'springLength = 0' in capsys.readouterr().out


def test_static_deflection_of_a_hanging_spring():
    """a mass on a vertical spring under gravity: the spring stretches by m g / k (static solver, load steps);
    a Cartesian spring acting only across the axis holds the mass sideways (a spring at its rest length has no
    transverse stiffness)"""
    m, k, L0, g = 3., 500., 0.5, 9.81
    SC, mbs = new_system()
    m0, m1, node = ground_and_point(mbs, [0., -L0, 0.], mass=m)
    body = mbs.GetMarker(m1)['bodyNumber']
    mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -g, 0.]})
    c = mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [m0, m1], 'referenceLength': L0, 'stiffness': k,
                       'damping': 1.})
    mbs.AddObject({'objectType': 'ConnectorCartesianSpringDamper', 'markerNumbers': [m0, m1], 'stiffness': [100., 0., 100.]})
    mbs.Assemble()
    s = settings(1., 1)
    s.staticSolver.numberOfLoadSteps = 4
    assert SC.StaticSolve(mbs, s) is True
    assert mbs.GetNodeOutput(node, OVT.Position)[1] == pytest.approx(-L0 - m * g / k, rel=1e-9)
    assert np.allclose(mbs.GetObjectOutput(c, OVT.Force), [0., -m * g, 0.])


def test_hanging_chain_of_springs_between_point_markers():
    """two masses in a vertical chain, the lower spring between a node marker and a body marker with a
    local offset: static stretches (m1 + m2) g / k and m2 g / k; with the markers of the lower spring swapped
    (and the system assembled again) its force points the other way"""
    m1, m2, k, L0, g, offset = 2., 3., 400., 0.5, 9.81, 0.2
    SC, mbs = new_system()
    m0, mA, nodeA = ground_and_point(mbs, [0., -L0, 0.], mass=m1)
    nodeB = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0., -2. * L0 - offset, 0.]})
    bodyB = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': m2, 'nodeNumber': nodeB})
    onA = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': nodeA})
    onB = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': bodyB, 'localPosition': [0., offset, 0.]})
    for body, mass in ((mbs.GetMarker(mA)['bodyNumber'], m1), (bodyB, m2)):
        marker = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
        mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': marker, 'loadVector': [0., -g, 0.]})
    mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [m0, mA], 'referenceLength': L0, 'stiffness': k, 'damping': 1.})
    lower = mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [onA, onB], 'referenceLength': L0, 'stiffness': k,
                           'damping': 1.})
    for m in (mA, onB):  # sideways holders: a spring at its rest length has no transverse stiffness
        mbs.AddObject({'objectType': 'ConnectorCartesianSpringDamper', 'markerNumbers': [m0, m], 'stiffness': [100., 0., 100.]})
    mbs.Assemble()
    s = settings(1., 1, sparse=True)
    s.staticSolver.numberOfLoadSteps = 4
    assert SC.StaticSolve(mbs, s) is True
    yA = -L0 - (m1 + m2) * g / k
    assert mbs.GetNodeOutput(nodeA, OVT.Position)[1] == pytest.approx(yA, rel=1e-9)
    assert mbs.GetNodeOutput(nodeB, OVT.Position)[1] == pytest.approx(yA - L0 - m2 * g / k - offset, rel=1e-9)
    assert np.allclose(mbs.GetObjectOutput(lower, OVT.Force), [0., -m2 * g, 0.])

    swapped = mbs.GetObject(lower)
    swapped['markerNumbers'] = [onB, onA]
    mbs.ModifyObject(lower, swapped)
    mbs.Assemble()
    assert SC.StaticSolve(mbs, s) is True
    assert np.allclose(mbs.GetObjectOutput(lower, OVT.Force), [0., m2 * g, 0.])
    assert np.allclose(mbs.GetObjectOutput(lower, OVT.Displacement), [0., L0 + m2 * g / k, 0.])


def test_spring_damper_oscillator_position_and_damped_frequency():
    """m x'' + d x' + k x = 0 along x, x(0) = 0.1: position at time T and the spacing
    of the zero crossings 2 pi / omega_d"""
    m, k, d, x0 = 2., 800., 4., 0.1
    SC, mbs = new_system()
    m0, m1, node = ground_and_point(mbs, [1. + x0, 0., 0.], mass=m)
    mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [m0, m1], 'referenceLength': 1., 'stiffness': k,
                   'damping': d})
    mbs.Assemble()
    times, xs = [], []
    mbs.SetPreStepUserFunction(lambda mbs_, t: (times.append(t), xs.append(
        mbs_.GetNodeOutput(node, OVT.Position, tobrel.ConfigurationType.StartOfStep)[0] - 1.)) and True)
    T, steps = 0.6, 3000
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(T, steps)) is True
    delta = d / (2. * m)
    wd = math.sqrt(k / m - delta * delta)
    exact = x0 * math.exp(-delta * T) * (math.cos(wd * T) + delta / wd * math.sin(wd * T))
    x = mbs.GetNodeOutput(node, OVT.Position)[0] - 1.
    assert x == pytest.approx(exact, abs=2e-4 * x0)
    # zero crossings by linear interpolation: their spacing is half the damped period
    crossings = [times[i] - xs[i] * (times[i + 1] - times[i]) / (xs[i + 1] - xs[i])
                 for i in range(len(xs) - 1) if xs[i] * xs[i + 1] < 0.]
    assert len(crossings) >= 4
    assert np.mean(np.diff(crossings)) == pytest.approx(math.pi / wd, rel=1e-4)


# ---------------------------------------------------------------------------
# Cartesian spring-damper

def cartesian(position, velocity=(0., 0., 0.), mass=1.0, **keys):
    SC, mbs = new_system()
    m0, m1, node = ground_and_point(mbs, position, velocity, mass)
    d = {'objectType': 'ConnectorCartesianSpringDamper', 'markerNumbers': [m0, m1], 'stiffness': [0., 0., 0.]}
    d.update(keys)
    c = mbs.AddObject(d)
    mbs.Assemble()
    return SC, mbs, c, node


@pytest.mark.parametrize('velocity, keys, force', [
    ([0., 0., 0.], {'stiffness': [100., 0., 0.], 'offset': [1., 0., 0.]}, [50., 0., 0.]),
    ([1., 1., 1.], {'stiffness': [100., 0., 0.], 'offset': [1., 0., 0.], 'damping': [0., 3., 0.]}, [50., 3., 0.]),
    ([0., 0., 0.], {'stiffness': [100., 0., 0.], 'offset': [1., 0., 0.], 'activeConnector': False}, [0., 0., 0.]),
])
def test_cartesian_spring_damper_force_law(velocity, keys, force):
    SC, mbs, c, _ = cartesian([1.5, 2., 0.], velocity, **keys)
    assert np.allclose(mbs.GetObjectOutput(c, OVT.Force), force)
    # the displacement and its length are measured from the offset, not between the markers
    assert np.allclose(mbs.GetObjectOutput(c, OVT.Displacement), [0.5, 2., 0.])
    assert mbs.GetObjectOutput(c, OVT.Distance) == pytest.approx(math.hypot(0.5, 2.))
    assert np.allclose(mbs.GetObjectOutput(c, OVT.Velocity), velocity)


def test_cartesian_spring_damper_defaults_and_user_function():
    SC, mbs, c, _ = cartesian([1., 0., 0.], stiffness=[1., 2., 3.])
    d = mbs.GetObject(c)
    assert d['damping'] == [0., 0., 0.] and d['offset'] == [0., 0., 0.]
    assert list(d.keys())[5:7] == ['springForceUserFunction', 'activeConnector']
    mbs.SetObjectParameter(c, 'springForceUserFunction', lambda mbs_, t, u, v, k, dd, o: [k[i] * u[i] + 7. for i in range(3)])
    assert np.allclose(mbs.GetObjectOutput(c, OVT.Force), [8., 7., 7.])
    mbs.SetObjectParameter(c, 'springForceUserFunction', lambda mbs_, t, u, v, k, dd, o: [1., 2.])
    with pytest.raises(RuntimeError):
        mbs.GetObjectOutput(c, OVT.Force)


def test_cartesian_spring_damper_oscillates_per_axis():
    """three uncoupled oscillators: u_i(T) = u0_i cos(sqrt(k_i/m) T)"""
    m, k, u0, T = 0.5, np.array([50., 200., 800.]), np.array([0.1, -0.05, 0.02]), 0.3
    SC, mbs, c, node = cartesian(list(u0), mass=m, stiffness=list(k))
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(T, 3000)) is True
    assert np.allclose(mbs.GetNodeOutput(node, OVT.Position), u0 * np.cos(np.sqrt(k / m) * T), atol=2e-4 * abs(u0).max())


# ---------------------------------------------------------------------------
# rigid-body spring-damper

def rigid_pair(mbs, rotation1=None, position1=(0., 0., 0.), inertia=(1., 1., 1.), mass=1.):
    """a rigid body (Euler parameters) and a ground rigid marker; returns (ground marker, body marker, node)"""
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    ep = [1., 0., 0., 0.] if rotation1 is None else rotation1
    node = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': list(position1) + ep,
                        'initialVelocities': [0.] * 7})
    body = mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': mass, 'physicsInertia': list(inertia) + [0., 0., 0.],
                          'nodeNumber': node})
    m0 = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': ground, 'localPosition': [0., 0., 0.]})
    m1 = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': body, 'localPosition': [0., 0., 0.]})
    return m0, m1, node


def euler_parameters_about(axis, angle):
    a = np.asarray(axis, dtype=float)
    return [math.cos(angle / 2.)] + list(math.sin(angle / 2.) * a / np.linalg.norm(a))


def rigid_spring(rotation1=None, position1=(0., 0., 0.), **keys):
    SC, mbs = new_system()
    m0, m1, node = rigid_pair(mbs, rotation1, position1)
    d = {'objectType': 'ConnectorRigidBodySpringDamper', 'markerNumbers': [m0, m1], 'stiffness': np.zeros((6, 6)),
         'damping': np.zeros((6, 6)), 'rotationMarker0': np.eye(3), 'rotationMarker1': np.eye(3)}
    d.update(keys)
    c = mbs.AddObject(d)
    mbs.Assemble()
    return SC, mbs, c, node


def test_rigid_body_spring_damper_law_and_outputs():
    k = 1000.
    K = k * np.eye(6)
    # marker 1 moved along joint axis 0 (joint frame 0 turned by 90 degrees about z: axis 0 = global y)
    Rz = np.array([[0., -1., 0.], [1., 0., 0.], [0., 0., 1.]])
    SC, mbs, c, _ = rigid_spring(position1=(0., 0.02, 0.), stiffness=K, rotationMarker0=Rz, rotationMarker1=Rz)
    assert np.allclose(mbs.GetObjectOutput(c, OVT.DisplacementLocal), [0.02, 0., 0.])
    assert np.allclose(mbs.GetObjectOutput(c, OVT.ForceLocal), [20., 0., 0.])
    assert np.allclose(mbs.GetObjectOutput(c, OVT.TorqueLocal), [0., 0., 0.])
    # an offset alone: f = -K offset
    offset = [0.1, 0., 0., 0., 0.2, 0.]
    mbs.SetObjectParameter(c, 'offset', offset)
    mbs.SetObjectParameter(c, 'rotationMarker0', np.eye(3).tolist())
    mbs.SetObjectParameter(c, 'rotationMarker1', np.eye(3).tolist())
    assert np.allclose(mbs.GetObjectOutput(c, OVT.ForceLocal), [-100., 20., 0.])
    assert np.allclose(mbs.GetObjectOutput(c, OVT.TorqueLocal), [0., -200., 0.])
    with pytest.raises(RuntimeError):
        mbs.GetObjectOutput(c, OVT.Force)


@pytest.mark.parametrize('axis, angle', [(0, 0.7), (2, -2.5), (1, 0.4)])
def test_rigid_body_spring_damper_rotation_angles(axis, angle):
    SC, mbs, c, _ = rigid_spring(rotation1=euler_parameters_about(np.eye(3)[axis], angle))
    expected = [0., 0., 0.]
    expected[axis] = angle
    assert np.allclose(mbs.GetObjectOutput(c, OVT.Rotation), expected)


def test_rigid_body_spring_damper_torsional_period():
    """J phi'' + k phi = 0 about the body's z axis: phi(T) = phi0 cos(sqrt(k/J) T)"""
    J, k, phi0, T = 0.2, 50., 0.3, 0.4
    SC, mbs = new_system()
    m0, m1, node = rigid_pair(mbs, rotation1=euler_parameters_about([0., 0., 1.], phi0), inertia=(0.1, 0.15, J))
    K = np.diag([1e4, 1e4, 1e4, 100., 100., k])
    c = mbs.AddObject({'objectType': 'ConnectorRigidBodySpringDamper', 'markerNumbers': [m0, m1], 'stiffness': K,
                       'damping': np.zeros((6, 6)), 'rotationMarker0': np.eye(3), 'rotationMarker1': np.eye(3)})
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(T, 2000)) is True
    phi = mbs.GetObjectOutput(c, OVT.Rotation)[2]
    assert phi == pytest.approx(phi0 * math.cos(math.sqrt(k / J) * T), abs=1e-3 * phi0)


def test_rigid_body_spring_damper_post_newton_user_function_keeps_history(tmp_path):
    SC, mbs = new_system()
    m0, m1, node = rigid_pair(mbs)
    data = mbs.AddNode({'nodeType': 'GenericData', 'numberOfDataCoordinates': 2, 'initialCoordinates': [0., 5.]})
    seen = []

    def post_newton(mbs_, t, x, d, theta, e, g, K, D, R0, R1, offset):
        seen.append(list(x))
        return [0., -1., x[0] + 1., x[1]]  # counts the post-Newton steps; no error, no step size

    c = mbs.AddObject({'objectType': 'ConnectorRigidBodySpringDamper', 'markerNumbers': [m0, m1], 'nodeNumber': data,
                       'stiffness': np.eye(6), 'damping': np.zeros((6, 6)), 'rotationMarker0': np.eye(3),
                       'rotationMarker1': np.eye(3), 'postNewtonStepUserFunction': post_newton})
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.01, 10)) is True
    assert len(seen) == 10 and seen[-1] == [9., 5.]
    # a result shorter than [error, step size, data ...] fails the run
    mbs.SetObjectParameter(c, 'postNewtonStepUserFunction', lambda *args: [0.5])
    with pytest.raises(RuntimeError):
        SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.01, 10))
    # the history node is optional: -1 (none) may be set again, a node that does not exist may not
    with pytest.raises(RuntimeError, match="parameter 'nodeNumber' must hold numbers of existing nodes"):
        mbs.SetObjectParameter(c, 'nodeNumber', 99)
    mbs.SetObjectParameter(c, 'nodeNumber', -1)
    assert int(mbs.GetObjectParameter(c, 'nodeNumber')) == -1 and not mbs.systemIsConsistent


# ---------------------------------------------------------------------------
# coordinate spring-damper

def coordinate_pair(mbs, x0=0., v0=0., mass=1.):
    """a coordinate marker on a ground node and one on a 1D mass; returns (ground marker, mass marker, node)"""
    ground = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    node = mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': [0.], 'initialCoordinates': [x0], 'initialVelocities': [v0]})
    mbs.AddObject({'objectType': 'Mass1D', 'physicsMass': mass, 'nodeNumber': node})
    m0 = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': ground, 'coordinate': 0})
    m1 = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
    return m0, m1, node


@pytest.mark.parametrize('x, v, keys, force', [
    (0.3, 0., {'stiffness': 100., 'offset': 0.1}, 20.),
    (0.1, 0., {'stiffness': 100., 'offset': 0.1}, 0.),
    (0., 0.05, {'dryFriction': 2., 'dryFrictionProportionalZone': 0.1}, 1.),   # inside the zone: mu v / z
    (0., 0.1, {'dryFriction': 2., 'dryFrictionProportionalZone': 0.1}, 2.),    # |v| = z is outside
    (0., -0.3, {'dryFriction': 2., 'dryFrictionProportionalZone': 0.1}, -2.),
    (0., 0., {'dryFriction': 2., 'dryFrictionProportionalZone': 0.1}, 0.),
    (0., 1e-9, {'dryFriction': 2.}, 2.),                                       # no zone: mu sign(v)
    (0., 0.05, {'dryFriction': 2., 'dryFrictionProportionalZone': -1.}, 2.),
    (0.3, 0.2, {'stiffness': 100., 'activeConnector': False}, 0.),
])
def test_coordinate_spring_damper_force_law(x, v, keys, force):
    SC, mbs = new_system()
    m0, m1, _ = coordinate_pair(mbs, x, v)
    d = {'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': [m0, m1], 'stiffness': 0.}
    d.update(keys)
    c = mbs.AddObject(d)
    mbs.Assemble()
    assert mbs.GetObjectOutput(c, OVT.Force) == pytest.approx(force)
    assert mbs.GetObjectOutput(c, OVT.Displacement) == pytest.approx(x)
    assert mbs.GetObjectOutput(c, OVT.Velocity) == pytest.approx(v)


def test_coordinate_spring_damper_user_function_replaces_the_law():
    SC, mbs = new_system()
    m0, m1, _ = coordinate_pair(mbs, 0.3, 0.2)
    args = []
    c = mbs.AddObject({'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': [m0, m1], 'stiffness': 100., 'offset': 0.1,
                       'dryFriction': 3., 'springForceUserFunction': lambda mbs_, *a: args.append(a) or -4.})
    mbs.Assemble()
    assert mbs.GetObjectOutput(c, OVT.Force) == -4.
    assert args[-1][1:] == pytest.approx((0.3, 0.2, 100., 0., 0.1, 3., 0.))


def test_coulomb_oscillator_loses_2_mu_over_k_per_half_period():
    """m x'' + k x + mu sign(x') = 0 from rest at x0: the turning points at multiples of pi/omega
    are (-1)^n (x0 - 2 n mu/k), and the mass sticks at the first one with |x| <= mu/k"""
    m, k, mu, x0 = 1., 100., 5., 0.42
    omega = math.sqrt(k / m)
    SC, mbs = new_system()
    m0, m1, node = coordinate_pair(mbs, x0, 0., m)
    mbs.AddObject({'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': [m0, m1], 'stiffness': k, 'dryFriction': mu,
                   'dryFrictionProportionalZone': 1e-4})
    mbs.Assemble()
    samples = {}
    half = math.pi / omega
    h = half / 400

    def record(mbs_, t):
        for j in (1, 2):
            if abs(t - j * half) < 0.5 * h:
                samples[j] = float(mbs_.GetNodeOutput(node, OVT.Coordinates))
        return True

    mbs.SetPreStepUserFunction(record)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(6 * half, 2400)) is True
    assert samples[1] == pytest.approx(-(x0 - 2 * mu / k), abs=2e-3)
    assert samples[2] == pytest.approx(x0 - 4 * mu / k, abs=2e-3)
    # turning points (-1)^n (x0 - 2 n mu/k): -0.32, 0.22, -0.12, 0.02; the last lies inside the sticking band |x| <= mu/k
    assert float(mbs.GetNodeOutput(node, OVT.Coordinates)) == pytest.approx(x0 - 8 * mu / k, abs=3e-3)
    assert abs(float(mbs.GetNodeOutput(node, OVT.Coordinates_t))) < 1e-2


# ---------------------------------------------------------------------------
# contact of coordinates

def bouncing_mass(h, k, d, m=1., g=9.81, state=1.):
    """a 1D mass at height h above a ground coordinate under gravity, with a contact; returns (SC, mbs, node, contact)"""
    SC, mbs = new_system()
    m0, m1, node = coordinate_pair(mbs, h, 0., m)
    mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': m1, 'load': -m * g})
    data = mbs.AddNode({'nodeType': 'GenericData', 'numberOfDataCoordinates': 1, 'initialCoordinates': [state]})
    c = mbs.AddObject({'objectType': 'ContactCoordinate', 'markerNumbers': [m0, m1], 'nodeNumber': data, 'contactStiffness': k,
                       'contactDamping': d, 'offset': 0.})
    mbs.Assemble()
    return SC, mbs, node, c


@pytest.mark.parametrize('solver', ['GeneralizedAlpha', 'RK44', 'DOPRI5'])
def test_bouncing_mass_penetration_and_rebound_height(solver):
    """undamped contact: energy m g (h + delta) = k delta^2 / 2 gives the deepest penetration, and the mass
    rises back to h; the contact time is half the period pi sqrt(m/k) of the contact spring. The explicit
    methods switch the contact in the post-Newton step after each step, as the implicit one does after Newton"""
    h, k, m, g = 0.2, 1e5, 1., 9.81
    SC, mbs, node, c = bouncing_mass(h, k, 0., m, g)
    heights = []
    mbs.SetPreStepUserFunction(lambda mbs_, t: heights.append(float(mbs_.GetNodeOutput(node, OVT.Coordinates))) or True)
    fall = math.sqrt(2 * h / g)
    T = 2 * fall + 0.02
    s = settings(T, 20000)
    if solver == 'GeneralizedAlpha':
        assert SC.TimeIntegrationSolve(mbs, solver, s) is True
    else:
        s.timeIntegration.explicitIntegration.dynamicSolverType = getattr(tobrel.DynamicSolverType, solver)
        s.timeIntegration.absoluteTolerance = s.timeIntegration.relativeTolerance = 1e-8
        assert tobrel.MainSolverExplicit().SolveSystem(mbs, s) is True
    heights.append(float(mbs.GetNodeOutput(node, OVT.Coordinates)))
    delta = (m * g + math.sqrt((m * g) ** 2 + 2 * k * m * g * h)) / k
    assert min(heights) == pytest.approx(-delta, rel=2e-2)
    assert max(heights[len(heights) // 2:]) == pytest.approx(h, rel=1e-2)


def test_older_explicit_euler_refuses_a_contact_before_its_first_step(tmp_path):
    """the older explicit Euler integrator runs no post-Newton step: the contact would never close and
    the mass would fall through the ground in a run reported as success"""
    SC, mbs, node, c = bouncing_mass(0.2, 1e5, 0.)
    s = settings(0.5, 1000)
    s.solutionSettings.writeSolutionToFile = True
    s.solutionSettings.coordinatesSolutionFileName = str(tmp_path / 'solution.txt')
    with pytest.raises(RuntimeError, match='SolverRK1::SolveSystem: this integrator runs no post-Newton step, which object %d' % c):
        SC.TimeIntegrationSolve(mbs, 'RungeKutta1', s)
    assert float(mbs.GetNodeOutput(node, OVT.Coordinates)) == 0.2 and mbs.systemData.GetTime() == 0.
    assert not (tmp_path / 'solution.txt').exists()
    # a switched-off contact holds nothing: nothing is left out
    mbs.SetObjectParameter(c, 'activeConnector', False)
    assert SC.TimeIntegrationSolve(mbs, 'RungeKutta1', s) is True
    step = 0.5 / 1000  # explicit Euler of the free fall: x_n = x_0 - g step^2 n (n - 1) / 2
    assert float(mbs.GetNodeOutput(node, OVT.Coordinates)) == pytest.approx(0.2 - 9.81 * step ** 2 * 1000 * 999 / 2, rel=1e-12)


def test_damped_contact_rests_at_the_static_penetration():
    k, m, g = 1e4, 2., 9.81
    SC, mbs, node, c = bouncing_mass(0.01, k, 2. * math.sqrt(k * m), m, g)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(1., 2000)) is True
    assert float(mbs.GetNodeOutput(node, OVT.Coordinates)) == pytest.approx(-m * g / k, rel=1e-3)


@pytest.mark.parametrize('solver', ['GeneralizedAlpha', 'GeneralizedAlphaOldSolver'])
@pytest.mark.parametrize('state', [0., -1., 0.1, 5.])
def test_contact_starts_in_the_state_of_the_initial_gap(solver, state):
    """a mass 0.1 m above the contact, released at rest, falls freely in the first step whatever the
    contact's data coordinate was started with (closed, the gap, open)"""
    h, k, g, dt = 0.1, 1e5, 9.81, 1e-3
    SC, mbs, node, c = bouncing_mass(h, k, 0., g=g, state=state)
    assert SC.TimeIntegrationSolve(mbs, solver, settings(dt, 1)) is True
    assert float(mbs.GetNodeOutput(node, OVT.Coordinates_t)) == pytest.approx(-g * dt, rel=1e-6)
    assert float(mbs.GetNodeOutput(node, OVT.Coordinates)) == pytest.approx(h - 0.5 * g * dt ** 2, rel=1e-9)
    assert mbs.systemData.GetDataCoordinates()[0] > 0.  # open


def test_contact_started_closed_over_a_gap_conserves_the_energy_of_the_drop():
    """started with the state 'closed' over the open gap, the undamped bounce still rises back to the
    height it fell from (energy m g h), and touches down after the free-fall time sqrt(2 h / g)"""
    h, k, m, g = 0.1, 1e5, 1., 9.81
    SC, mbs, node, c = bouncing_mass(h, k, 0., m, g, state=0.)
    samples = []
    mbs.SetPreStepUserFunction(lambda mbs_, t: samples.append((t, float(mbs_.GetNodeOutput(node, OVT.Coordinates)))) or True)
    fall = math.sqrt(2 * h / g)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(2 * fall + 0.02, 10000)) is True
    touchdown = next(t for t, x in samples if x <= 0.)
    assert touchdown == pytest.approx(fall, abs=2e-4)
    assert max(x for t, x in samples if t > fall) == pytest.approx(h, rel=1e-2)


def test_contact_state_switches_in_the_post_newton_step():
    # the mass crosses the gap during the step: the post-Newton step closes the contact
    SC, mbs, node, c = bouncing_mass(1e-6, 1e3, 0., state=1.)
    mbs.SetNodeParameter(node, 'initialVelocities', [-1.])
    mbs.Assemble()  # the initial state is taken at assembly
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(1e-3, 1)) is True
    assert float(mbs.GetNodeOutput(node, OVT.Coordinates)) < 0.
    assert mbs.systemData.GetDataCoordinates()[0] <= 0.  # now closed: the gap of that moment
    with pytest.raises(RuntimeError):
        mbs.GetObjectOutput(c, OVT.Distance)  # not delivered by this contact


@pytest.mark.parametrize('node_dict, message', [
    ({'nodeType': 'GenericData', 'numberOfDataCoordinates': 2, 'initialCoordinates': [0., 0.]}, 'must have 1 coordinate (found: 2)'),
    ({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]}, "requested node type was 'GenericData'"),
])
def test_contact_node_is_checked_at_assembly(node_dict, message, capsys):
    SC, mbs = new_system()
    m0, m1, _ = coordinate_pair(mbs)
    node = mbs.AddNode(node_dict)
    mbs.AddObject({'objectType': 'ContactCoordinate', 'markerNumbers': [m0, m1], 'nodeNumber': node, 'contactStiffness': 1.,
                   'contactDamping': 0., 'offset': 0.})
    with pytest.raises(RuntimeError):
        mbs.Assemble()
    assert message in capsys.readouterr().out


# ---------------------------------------------------------------------------
# rolling disc with penalty contact

def rotation_to_euler_parameters(R):
    q0 = 0.5 * math.sqrt(1. + np.trace(R))
    return [q0, (R[2, 1] - R[1, 2]) / (4 * q0), (R[0, 2] - R[2, 0]) / (4 * q0), (R[1, 0] - R[0, 1]) / (4 * q0)]


def sliding_disc(normal, v0, mu, m=2., r=0.3, k=1e5, g=9.81, **keys):
    """an upright disc (axis = body x) standing on the plane through the origin with the given normal, its centre
    sliding with v0 along the rolling direction t without spin; gravity along -normal"""
    n = np.asarray(normal, dtype=float) / np.linalg.norm(normal)
    axis = np.array([1., 0., 0.]) if abs(n[0]) < 0.9 else np.array([0., 1., 0.])
    axis = axis - (axis @ n) * n
    axis /= np.linalg.norm(axis)
    t = np.cross(n, axis)
    SC, mbs = new_system()
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    centre = (r - m * g / k) * n  # at the static penetration
    node = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': list(centre) + rotation_to_euler_parameters(np.column_stack([axis, t, n])),
                        'initialVelocities': list(v0 * t) + [0.] * 4})
    body = mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': m, 'nodeNumber': node,
                          'physicsInertia': [0.5 * m * r * r, 0.25 * m * r * r, 0.25 * m * r * r, 0., 0., 0.]})
    mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': list(-g * n)})
    m0 = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': ground, 'localPosition': [0., 0., 0.]})
    m1 = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': body, 'localPosition': [0., 0., 0.]})
    data = mbs.AddNode({'nodeType': 'GenericData', 'numberOfDataCoordinates': 3, 'initialCoordinates': [0., 0., 0.]})
    d = {'objectType': 'ConnectorRollingDiscPenalty', 'markerNumbers': [m0, m1], 'nodeNumber': data, 'contactStiffness': k,
         'contactDamping': 2. * math.sqrt(k * m), 'dryFriction': [mu, mu], 'dryFrictionProportionalZone': 0.05,
         'discRadius': r, 'planeNormal': list(normal)}
    d.update(keys)
    c = mbs.AddObject(d)
    return SC, mbs, node, c, t


def test_disc_data_node_with_fewer_than_three_coordinates_is_refused_at_assembly():
    # the contact state takes three data coordinates; with fewer every evaluation failed, deep in the solve
    SC, mbs, node, c, t = sliding_disc((0., 0., 1.), 1., 0.3)
    short = mbs.AddNode({'nodeType': 'GenericData', 'numberOfDataCoordinates': 2, 'initialCoordinates': [0., 0.]})
    mbs.SetObjectParameter(c, 'nodeNumber', short)
    with pytest.raises(RuntimeError, match=r'NodeGenericData \(Node %d\) must have 3 coordinates \(found: 2\)' % short):
        mbs.Assemble()
    with pytest.raises(RuntimeError, match='system is inconsistent'):
        SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.01, 10))


@pytest.mark.parametrize('normal', [(0., 0., 1.), (0., 1., 0.), (1., 1., 1.)])
def test_sliding_disc_settles_to_rolling_at_two_thirds_of_its_speed(normal):
    """friction mu m g decelerates the centre (v = v0 - mu g t) and spins the disc (J = m r^2 / 2) up until
    v = omega r at t = v0 / (3 mu g); from then on it rolls at 2/3 v0; any plane orientation"""
    v0, mu, g, m, r = 2., 0.3, 9.81, 2., 0.3
    SC, mbs, node, c, t = sliding_disc(normal, v0, mu, m, r)
    mbs.Assemble()
    early = []
    mbs.SetPreStepUserFunction(lambda mbs_, time: (abs(time - 0.1) < 5e-4 and early.append(mbs_.GetNodeOutput(node, OVT.Velocity) @ t)) or True)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.6, 600, rho=0.9)) is True
    assert early[0] == pytest.approx(v0 - mu * g * 0.1, rel=2e-3)
    v = mbs.GetNodeOutput(node, OVT.Velocity)
    omega = mbs.GetNodeOutput(node, OVT.AngularVelocity)
    assert v @ t == pytest.approx(2. / 3. * v0, rel=1e-4)
    assert np.linalg.norm(omega) * r == pytest.approx(2. / 3. * v0, rel=1e-4)
    lateral, longitudinal, normal_force = mbs.GetObjectOutput(c, OVT.ForceLocal)
    assert normal_force == pytest.approx(m * g, rel=1e-4) and abs(longitudinal) < 1e-6 and abs(lateral) < 1e-6
    # the contact point lies in the plane (up to the static penetration), under the centre
    n = np.asarray(normal) / np.linalg.norm(normal)
    assert mbs.GetObjectOutput(c, OVT.Position) @ n == pytest.approx(-m * g / 1e5, rel=1e-3)


@pytest.mark.parametrize('normal', [(0., 0., 1.), (0., 1., 0.)])
def test_rolling_resistance_slows_a_frictionless_disc_exponentially(normal):
    """without dry friction the resistance mu_r |f_N| v_in-plane is the only force along the plane:
    m v' = -mu_r m g v, v(T) = v0 exp(-mu_r g T), on a plane of any orientation"""
    v0, mu_r, g, T = 1.5, 0.2, 9.81, 0.5
    SC, mbs, node, c, t = sliding_disc(normal, v0, 0., rollingFrictionViscous=mu_r)
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(T, 1000, rho=0.9)) is True
    assert mbs.GetNodeOutput(node, OVT.Velocity) @ t == pytest.approx(v0 * math.exp(-mu_r * g * T), rel=1e-3)


@pytest.mark.parametrize('keys, message', [
    ({'discRadius': 0.}, 'discRadius must be > 0'),
    ({'dryFriction': [0.3, -0.1]}, 'dryFriction coefficients must be positive'),
    ({'planeNormal': [0., 0., 0.]}, 'planeNormal must not be the zero vector'),
])
def test_rolling_disc_parameters_are_checked_at_assembly(keys, message, capsys):
    SC, mbs, node, c, t = sliding_disc((0., 0., 1.), 1., 0.3, **keys)
    with pytest.raises(RuntimeError):
        mbs.Assemble()
    assert message in capsys.readouterr().out


# ---------------------------------------------------------------------------
# steps after the first allocate nothing

def spring_chain():
    SC, mbs = new_system()
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    previous = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0., 0., 0.]})
    for i in range(3):
        node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0.1 * (i + 1), 0., 0.]})
        body = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': node})
        marker = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0., 0., 0.]})
        kind = ('ConnectorSpringDamper', 'ConnectorCartesianSpringDamper')[i % 2]
        keys = {'referenceLength': 0.1, 'stiffness': 1e3, 'damping': 1.} if i % 2 == 0 else {'stiffness': [1e3] * 3, 'offset': [0.1, 0., 0.]}
        mbs.AddObject(dict({'objectType': kind, 'markerNumbers': [previous, marker]}, **keys))
        mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
        mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -9.81, 0.]})
        previous = marker
    return SC, mbs


def contact_and_friction():
    SC, mbs, node, c = bouncing_mass(0.001, 1e4, 10.)
    m0, m1, _ = coordinate_pair(mbs, 0.1, 1.)
    mbs.AddObject({'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': [m0, m1], 'stiffness': 100., 'dryFriction': 1.,
                   'dryFrictionProportionalZone': 0.01})
    return SC, mbs


def rolling_disc():
    SC, mbs, node, c, t = sliding_disc((0., 0., 1.), 1., 0.3)
    return SC, mbs


@pytest.mark.parametrize('sparse', [False, True])
@pytest.mark.parametrize('model', [spring_chain, contact_and_friction, rolling_disc])
def test_steps_with_connectors_allocate_nothing(model, sparse):
    SC, mbs = model()
    mbs.Assemble()
    counts = []
    mbs.SetPreStepUserFunction(lambda mbs_, t: counts.append(tobrel.InfoStat(False)) or True)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.05, 20, rho=0.9, sparse=sparse)) is True
    assert len(counts) == 20
    # counts[k] is taken before step k + 1
    assert counts[2] == counts[-1]


@pytest.mark.parametrize('damping_before, damping_after', [(0., 4.), (4., 0.), (0., 0.)],
                         ids=['switched-on', 'switched-off', 'never'])
@pytest.mark.parametrize('sparse', [False, True], ids=['dense', 'sparse'])
def test_damping_switched_during_a_run_follows_the_closed_form(damping_before, damping_after, sparse):
    """m x'' + d x' + k x = 0 with d changed at t1 by a pre-step function: free vibration up to t1 and from the
    state there on. A connector without damping has a zero velocity block in the jacobian, which appears or
    vanishes with the change"""
    m, k, x0, t1, end = 1., 100., 0.1, 0.5, 1.5
    SC, mbs = new_system()
    m0, m1, node = coordinate_pair(mbs, x0, 0., m)
    c = mbs.AddObject({'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': [m0, m1], 'stiffness': k,
                       'damping': damping_before})

    def switch(mbs_, t):
        if t >= t1 - 1e-12 and mbs_.GetObjectParameter(c, 'damping') != damping_after:
            mbs_.SetObjectParameter(c, 'damping', damping_after)
        return True

    mbs.SetPreStepUserFunction(switch)
    mbs.Assemble()
    solver = tobrel.MainSolverImplicitSecondOrder()
    assert solver.SolveSystem(mbs, settings(end, 3000, sparse=sparse)) is True
    # linear equations and the jacobian of the damping as it is: one Newton iteration per step
    assert solver.it.newtonStepsCount == 3000

    def free(x, v, d, t):
        omega = math.sqrt(k / m)
        zeta = d / (2. * math.sqrt(k * m))
        wd = omega * math.sqrt(1. - zeta ** 2)
        a, b = x, (v + zeta * omega * x) / wd
        e = math.exp(-zeta * omega * t)
        pos = e * (a * math.cos(wd * t) + b * math.sin(wd * t))
        vel = e * ((b * wd - zeta * omega * a) * math.cos(wd * t) - (a * wd + zeta * omega * b) * math.sin(wd * t))
        return pos, vel

    x1, v1 = free(x0, 0., damping_before, t1)
    x, v = free(x1, v1, damping_after, end - t1)
    assert float(mbs.GetNodeOutput(node, OVT.Coordinates)) == pytest.approx(x, abs=2e-4 * x0)
    assert float(mbs.GetNodeOutput(node, OVT.Coordinates_t)) == pytest.approx(v, abs=1e-3 * math.sqrt(k / m) * x0)
