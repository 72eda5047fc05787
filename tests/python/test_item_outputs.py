"""The output variables the item tables list (and the items reference, docs/items.md, shows) are
exactly those the items serve: for every node, object and marker type a small assembled
model is asked for every OutputVariableType through the type's access path; a listed
variable gives a value, every other one is refused. The user-function calls the tables
state are the calls the items make."""
import ast
import math
import os
import sys

import numpy as np
import pytest

import tobrel
from item_models import ALL_VARIABLES, MARKERS, NODES, OBJECTS, OVT, add_node, body_marker, ground, new_system, rigid_body_2d

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TABLES = os.path.join(ROOT, 'tools', 'itemgen', 'tables')
sys.path.insert(0, os.path.join(ROOT, 'tools', 'itemgen'))
import readme_items  # noqa: E402
import oscillator_model  # noqa: E402


def tables(kind):
    found = {}
    for name in sorted(os.listdir(TABLES)):
        if name.startswith(kind) and name.endswith('.tbl'):
            with open(os.path.join(TABLES, name), encoding='utf-8') as f:
                t = ast.literal_eval(f.read())
            if t['kind'] == kind:
                found[t['typeName']] = t
    return found


def test_every_type_has_a_model_and_the_enumeration_is_in_step():
    assert set(tables('Node')) == set(NODES)
    assert set(tables('Object')) == set(OBJECTS)
    assert set(tables('Marker')) == set(MARKERS)
    assert list(readme_items.OUTPUT_VARIABLE_NAMES) == ALL_VARIABLES


def served(request):
    """True if the request gives a value, False if it is refused (the kind of the error raised
    for a refused request is not this test's matter)"""
    try:
        request()
        return True
    except Exception:  # noqa: BLE001
        return False


@pytest.mark.parametrize('typeName', sorted(tables('Node')))
def test_node_outputs_are_the_listed_ones(typeName):
    table = tables('Node')[typeName]
    SC, mbs = new_system()
    n = add_node(mbs, typeName)
    mbs.Assemble()
    got = [v for v in ALL_VARIABLES if served(lambda: mbs.GetNodeOutput(n, getattr(OVT, v)))]
    assert got == table['outputVariables']
    SC.Reset()


@pytest.mark.parametrize('typeName', sorted(tables('Object')))
def test_object_outputs_are_the_listed_ones(typeName):
    table = tables('Object')[typeName]
    SC, mbs = new_system()
    o = OBJECTS[typeName](mbs)
    mbs.Assemble()
    assert mbs.systemIsConsistent
    call, sensor = readme_items.output_access('Object', table)
    if sensor == 'Body':
        def request(v):
            return mbs.GetObjectOutputBody(o, getattr(OVT, v), [0., 0., 0.])
        other = lambda v: mbs.GetObjectOutput(o, getattr(OVT, v))  # noqa: E731
    else:
        def request(v):
            return mbs.GetObjectOutput(o, getattr(OVT, v))
        other = lambda v: mbs.GetObjectOutputBody(o, getattr(OVT, v), [0., 0., 0.])  # noqa: E731
    assert [v for v in ALL_VARIABLES if served(lambda: request(v))] == table['outputVariables']
    # the access path is the one named: the other call serves nothing
    assert [v for v in ALL_VARIABLES if served(lambda: other(v))] == []
    mesh = [v for v in ALL_VARIABLES if served(lambda: mbs.GetObjectOutputSuperElement(o, getattr(OVT, v), 0))]
    assert mesh == table.get('outputVariablesSuperElement', [])
    if not table['outputVariables']:
        assert table.get('outputNote', '').startswith('no output variable'), 'say how the item is read instead'
    SC.Reset()


@pytest.mark.parametrize('typeName', sorted(tables('Marker')))
def test_marker_outputs_are_the_listed_ones(typeName):
    table = tables('Marker')[typeName]
    got = []
    for v in ALL_VARIABLES:
        SC, mbs = new_system()
        m = MARKERS[typeName](mbs)
        s = mbs.AddSensor({'sensorType': 'Marker', 'markerNumber': m, 'outputVariableType': getattr(OVT, v), 'writeToFile': False})
        try:
            mbs.Assemble()  # refuses a variable the marker does not offer
            mbs.GetSensorValues(s)
            got.append(v)
        except Exception:  # noqa: BLE001 (a refused read: RuntimeError, whatever the path)
            pass
        SC.Reset()
    assert got == table['outputVariables']


def test_listed_outputs_have_their_values():
    """a few listed variables against what the model sets: the values are real, not just present"""
    SC, mbs = new_system()
    n = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [1., 2., 3.], 'initialCoordinates': [0.5, 0., 0.],
                     'initialVelocities': [0., 4., 0.]})
    b = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': n})
    g = ground(mbs)
    spring = mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [body_marker(mbs, g), body_marker(mbs, b)],
                            'referenceLength': 1., 'stiffness': 10., 'damping': 0.})
    mbs.Assemble()
    assert list(mbs.GetNodeOutput(n, OVT.Position)) == [1.5, 2., 3.]
    assert list(mbs.GetObjectOutputBody(b, OVT.Velocity, [0., 0., 0.])) == [0., 4., 0.]
    assert mbs.GetObjectOutput(spring, OVT.Distance) == pytest.approx(math.sqrt(1.5 ** 2 + 4 + 9))
    SC.Reset()


def quiet_settings(steps, end_time):
    return oscillator_model.quiet_settings(end_time, steps)


def test_revolute_joint_reactions_are_its_multipliers():
    """as the items reference says: a pendulum hanging at rest under gravity; the multipliers read through
    GetObjectLTGAE give the joint force, -lambda on the body (marker 1) carrying its weight"""
    m, g, L = 2., 9.81, 0.5
    SC, mbs = new_system()
    node = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0., -L, 0.]})
    body = mbs.AddObject({'objectType': 'RigidBody2D', 'physicsMass': m, 'physicsInertia': 0.1, 'nodeNumber': node})
    joint = mbs.AddObject({'objectType': 'JointRevolute2D',
                           'markerNumbers': [body_marker(mbs, ground(mbs)), body_marker(mbs, body, position=(0., L, 0.))]})
    mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -g, 0.]})
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', quiet_settings(20, 0.2))
    d = mbs.systemData
    multipliers = d.GetAECoordinates()[d.GetObjectLTGAE(joint)]
    np.testing.assert_allclose(-multipliers, [0., m * g], atol=1e-8)
    SC.Reset()


def pyfunction_fields():
    for kind in ('Node', 'Object', 'Marker', 'Load', 'Sensor'):
        for typeName, t in tables(kind).items():
            for f in t.get('parameters', []) + t.get('initialValues', []) + t.get('visualization', []):
                if f['kind'] == 'PyFunction':
                    yield kind, typeName, f


def test_every_user_function_states_its_call_and_return():
    fields = list(pyfunction_fields())
    assert len(fields) >= 20
    for kind, typeName, f in fields:
        assert f['call'].startswith('(mbs, ') and f['call'].endswith(')'), (typeName, f['key'])
        assert f['returns'], (typeName, f['key'])


def test_user_functions_are_called_as_stated():
    """the argument list recorded by a few user functions is the one the tables state"""
    calls = {}

    def recorder(name, result):
        def f(*args):
            calls[name] = args
            return result
        return f

    SC, mbs = new_system()
    n, b = rigid_body_2d(mbs, (1., 0.))
    g = ground(mbs)
    m0, m1 = body_marker(mbs, g), body_marker(mbs, b)
    mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [m0, m1], 'referenceLength': 1., 'stiffness': 1.,
                   'damping': 0., 'springForceUserFunction': recorder('springForceUserFunction', 0.)})
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': m1, 'loadVector': [0., 1., 0.],
                 'loadVectorUserFunction': recorder('loadVectorUserFunction', [0., 0., 0.])})
    ground_node = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    c0 = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': ground_node, 'coordinate': 0})
    c1 = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': n, 'coordinate': 2})
    mbs.AddObject({'objectType': 'ConnectorCoordinate', 'markerNumbers': [c0, c1], 'offset': 0.25, 'factorValue1': 1.,
                   'velocityLevel': False, 'offsetUserFunction': recorder('offsetUserFunction', 0.)})
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', quiet_settings(2, 0.02))
    stated = {(typeName, f['key']): f['call'] for kind, typeName, f in pyfunction_fields()}
    for (typeName, key) in [('ConnectorSpringDamper', 'springForceUserFunction'), ('ForceVector', 'loadVectorUserFunction'),
                            ('ConnectorCoordinate', 'offsetUserFunction')]:
        names = [a.strip() for a in stated[(typeName, key)][1:-1].split(',')]
        args = calls[key]
        assert len(args) == len(names), (typeName, key)
        assert args[0] is mbs and isinstance(args[1], float)
    assert calls['offsetUserFunction'][2] == 0.25
    assert list(calls['loadVectorUserFunction'][2]) == [0., 1., 0.]
    SC.Reset()
