"""Penalty connectors between markers: their dictionaries, outputs and force
laws, and the motion they produce against closed forms."""
import math

import numpy as np
import pytest

import tobrel

OVT = tobrel.OutputVariableType


def settings(end_time, steps, rho=1.0, sparse=False):
    s = tobrel.SimulationSettings()
    s.solutionSettings.writeSolutionToFile = False
    s.timeIntegration.verboseMode = 0
    s.staticSolver.verboseMode = 0
    s.timeIntegration.endTime = end_time
    s.timeIntegration.numberOfSteps = steps
    s.timeIntegration.generalizedAlpha.spectralRadius = rho
    if sparse:
        s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    return s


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


@pytest.mark.parametrize('sparse', [False, True])
def test_steps_with_connectors_allocate_nothing(sparse):
    SC, mbs = new_system()
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    previous = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0., 0., 0.]})
    for i in range(3):
        node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0.1 * (i + 1), 0., 0.]})
        body = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': node})
        marker = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0., 0., 0.]})
        mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [previous, marker], 'referenceLength': 0.1,
                       'stiffness': 1e3, 'damping': 1.})
        mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
        mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -9.81, 0.]})
        previous = marker
    mbs.Assemble()
    counts = []
    mbs.SetPreStepUserFunction(lambda mbs_, t: counts.append(tobrel.InfoStat(False)) or True)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.1, 20, rho=0.9, sparse=sparse)) is True
    assert len(counts) == 20
    assert counts[2] == counts[-1]
