"""What a script sees when its item dictionaries are wrong: the RuntimeError says what went
wrong, unknown keys and type names get a close match, any sequence of numbers is taken,
non-finite numbers are refused, and a refused modify leaves the item as it was."""
import math

import pytest

import tobrel

USER_ERROR = "Tobrel: parsing of python file terminated due to python (user) error"
INF, NAN = float('inf'), float('nan')


def Counts(mbs):
    d = mbs.systemData
    return (d.NumberOfNodes(), d.NumberOfObjects(), d.NumberOfMarkers(), d.NumberOfLoads(), d.NumberOfSensors())


def test_unknown_key_warns_with_close_match_and_the_add_goes_on(mbs, capfd):
    n = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [1, 2, 3], 'initialVelocity': [4, 5, 6]})
    out = capfd.readouterr().out
    assert "WARNING" in out and "ERROR" not in out
    assert "node 'node0' (type 'Point'): unknown key 'initialVelocity' is ignored; did you mean 'initialVelocities'?" in out
    assert "valid keys: 'nodeType', 'referenceCoordinates', 'initialCoordinates', 'initialVelocities', 'name'" in out
    node = mbs.GetNode(n)
    assert node['referenceCoordinates'] == [1., 2., 3.] and node['initialVelocities'] == [0., 0., 0.]
    # no close match: the valid keys only; a modify with the item's own dictionary warns about nothing
    mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1, 'nodeNumber': n, 'colour': 3})
    out = capfd.readouterr().out
    assert "unknown key 'colour' is ignored\nvalid keys: 'objectType', 'physicsMass', 'nodeNumber', 'name'" in out
    mbs.ModifyObject(0, mbs.GetObject(0))
    mbs.ModifyNode(n, mbs.GetNode(n))
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize('kind, d, texts', [
    ('Node', {'nodeType': 'Pointt'}, ["contains invalid node type 'Pointt'; did you mean 'Point'?\nvalid node types: 'Point', "]),
    ('Sensor', {'sensorType': 'xyz'}, ["contains invalid sensor type 'xyz'\nvalid sensor types: 'Node', "]),
    # a missing required key says it is missing, after the converter's own text
    ('Node', {'nodeType': 'Point'}, ["failed to convert 'referenceCoordinates' into Vector3D",
                                     "the required key 'referenceCoordinates' is missing"]),
    # a size mismatch says the size received
    ('Node', {'nodeType': 'Point', 'referenceCoordinates': [1, 2]}, ["expected 3 items in list! (received 2 items)"]),
])
def test_reported_errors_start_with_the_fixed_sentence(mbs, kind, d, texts):
    with pytest.raises(RuntimeError) as info:
        getattr(mbs, 'Add' + kind)(d)
    first, rest = str(info.value).split('\n', 1)
    assert first == USER_ERROR
    for text in texts:
        assert text in rest
    assert Counts(mbs) == (0, 0, 0, 0, 0)


def test_cast_failures_name_the_key_and_the_expected_form(mbs):
    n = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})
    with pytest.raises(RuntimeError, match="Unable to cast.*\nobject 'object0' \\(type 'MassPoint'\\): key 'physicsMass' "
                                           "expects a number \\(float or int\\), but received 'heavy'"):
        mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 'heavy', 'nodeNumber': n})
    with pytest.raises(RuntimeError, match="key 'referenceCoordinates' expects a list, tuple or numpy array of 3 numbers"):
        mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 'a', 0]})
    with pytest.raises(RuntimeError, match="KeyError: 'nodeNumber'\n.*the required key 'nodeNumber' .* is missing"):
        mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1})
    with pytest.raises(RuntimeError, match="parameter 'referenceCoordinates' expects a list, tuple or numpy array of 3 numbers"):
        mbs.SetNodeParameter(n, 'referenceCoordinates', [0, None, 0])
    assert Counts(mbs) == (1, 0, 0, 0, 0)


def test_any_sequence_of_numbers_is_taken(mbs):
    np = pytest.importorskip('numpy')
    n = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': (1., 2., 3.), 'initialCoordinates': np.array([0., 0., 1.])})
    b = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': (0, 0, 0)})
    mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 2, 'nodeNumber': n})
    mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': 1, 'physicsInertia': (1, 1, 1, 0, 0, 0),
                   'nodeNumber': mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': (0, 0, 0, 1, 0, 0, 0)})})
    assert mbs.GetNode(n)['referenceCoordinates'] == [1., 2., 3.]
    assert mbs.GetNode(b)['referenceCoordinates'] == [0., 0., 0.]
    mbs.SetNodeParameter(n, 'initialVelocities', (4, 5, 6))
    assert mbs.GetNodeParameter(n, 'initialVelocities') == [4., 5., 6.]
    m = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': n})
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': m, 'loadVector': (0, 0, -1)})
    mbs.Assemble()
    assert mbs.systemIsConsistent


def Model(mbs):
    n = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})
    mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1, 'nodeNumber': n})
    m = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': n})
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': m, 'loadVector': [0, 0, -1]})
    return n


# kind, dictionary with one non-finite number (coordinates, positions, physical parameters)
NON_FINITE = [
    ('Node', {'nodeType': 'Point', 'referenceCoordinates': [NAN, 0, 0]}, 'referenceCoordinates'),
    ('Node', {'nodeType': 'PointGround', 'referenceCoordinates': [0, 0, NAN]}, 'referenceCoordinates'),
    ('Node', {'nodeType': 'GenericODE1', 'referenceCoordinates': [0, 0], 'initialCoordinates': [INF, INF],
              'numberOfODE1Coordinates': 2}, 'initialCoordinates'),
    ('Node', {'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0], 'initialVelocities': [0, -INF, 0]}, 'initialVelocities'),
    ('Object', {'objectType': 'MassPoint', 'physicsMass': INF, 'nodeNumber': 0}, 'physicsMass'),
    ('Object', {'objectType': 'RigidBody', 'physicsMass': 1, 'physicsInertia': [1, 1, NAN, 0, 0, 0], 'nodeNumber': 0},
     'physicsInertia'),
    ('Marker', {'markerType': 'BodyPosition', 'bodyNumber': 0, 'localPosition': [0, INF, 0]}, 'localPosition'),
    ('Load', {'loadType': 'ForceVector', 'markerNumber': 0, 'loadVector': [0, 0, NAN]}, 'loadVector'),
]


@pytest.mark.parametrize('kind, d, key', NON_FINITE)
def test_non_finite_numbers_are_refused(mbs, kind, d, key):
    Model(mbs)
    before = Counts(mbs)
    with pytest.raises(RuntimeError) as info:
        getattr(mbs, 'Add' + kind)(d)
    assert str(info.value).startswith(USER_ERROR + '\n')
    assert "key '%s' must hold finite numbers (no NaN or inf)" % key in str(info.value)
    assert Counts(mbs) == before
    mbs.Assemble()
    assert mbs.systemIsConsistent


def test_refused_modify_leaves_the_item_as_it_was(mbs):
    n = Model(mbs)
    before = mbs.GetNode(n)
    # the first keys are good, a later one is refused: nothing is applied
    changed = dict(before, referenceCoordinates=[1, 2, 3], initialCoordinates=[4, 5, 6], initialVelocities=[1, 2])
    with pytest.raises(RuntimeError, match='received 2 items'):
        mbs.ModifyNode(n, changed)
    assert mbs.GetNode(n) == before
    changed['initialVelocities'] = [NAN, 0, 0]
    with pytest.raises(RuntimeError, match="key 'initialVelocities' must hold finite numbers"):
        mbs.ModifyNode(n, changed)
    assert mbs.GetNode(n) == before
    # a cast failure in a later key, and a refused parameter
    obj = {k: v for k, v in mbs.GetObject(0).items() if not callable(v)}
    with pytest.raises(RuntimeError, match="key 'nodeNumber' expects"):
        mbs.ModifyObject(0, dict(obj, physicsMass=5., nodeNumber='zero'))
    assert mbs.GetObject(0)['physicsMass'] == 1.
    with pytest.raises(RuntimeError, match="parameter 'physicsMass' must hold finite numbers"):
        mbs.SetObjectParameter(0, 'physicsMass', NAN)
    assert mbs.GetObjectParameter(0, 'physicsMass') == 1.
    # the accepted modify is applied whole
    changed['initialVelocities'] = [0, 0, 7]
    mbs.ModifyNode(n, changed)
    assert mbs.GetNode(n)['initialCoordinates'] == [4., 5., 6.] and mbs.GetNode(n)['initialVelocities'] == [0., 0., 7.]
    assert not math.isnan(mbs.GetNode(n)['referenceCoordinates'][0])


@pytest.mark.parametrize('read', [
    lambda mbs: mbs.GetSensorValues(0),
    lambda mbs: mbs.GetNodeOutput(0, tobrel.OutputVariableType.Position),
    lambda mbs: mbs.GetObjectOutputBody(0, tobrel.OutputVariableType.Position, [0, 0, 0]),
], ids=['sensor', 'node', 'body'])
def test_outputs_before_assembly_are_refused(mbs, read):
    n = Model(mbs)
    mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': n, 'outputVariableType': tobrel.OutputVariableType.Position,
                   'writeToFile': False})
    with pytest.raises(RuntimeError, match='the system is not assembled .* call mbs.Assemble\\(\\) first'):
        read(mbs)
    mbs.Assemble()
    read(mbs)
    # an item added later is not covered by the last assembly
    mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [1, 0, 0]})
    with pytest.raises(RuntimeError, match='the system is not assembled'):
        read(mbs)


def test_invalid_sensor_beside_a_user_function_sensor(mbs):
    Model(mbs)
    mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': 7, 'outputVariableType': tobrel.OutputVariableType.Position,
                   'writeToFile': False})
    mbs.AddSensor({'sensorType': 'UserFunction', 'sensorNumbers': [], 'factors': [], 'writeToFile': False,
                   'sensorUserFunction': lambda mbs, t, numbers, factors, configuration: [1.]})
    # the sensor problem is the error, and the system is assembled as with the invalid sensor alone
    with pytest.raises(RuntimeError, match='contains invalid node number 7'):
        mbs.Assemble()
    assert mbs.systemIsConsistent
    assert mbs.GetSensorValues(1) == 1.
    # the same in interactive mode, where every add and modify assembles
    mbs.interactiveMode = True
    with pytest.raises(RuntimeError, match='contains invalid node number 7'):  # the first report stands
        mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': 8, 'outputVariableType': tobrel.OutputVariableType.Position,
                       'writeToFile': False})
    d = mbs.GetSensor(1)
    d['sensorNumbers'] = []
    with pytest.raises(RuntimeError, match='contains invalid node number 7'):
        mbs.ModifySensor(1, d)
    assert mbs.systemIsConsistent
