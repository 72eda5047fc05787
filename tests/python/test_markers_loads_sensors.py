"""Markers, loads and sensors through the MainSystem item interface: dictionaries of every type
(table-driven round trips), refused input, load values with user functions, sensor values in the
configurations they allow, and the refusal of items that point at the wrong thing."""
import math

import numpy as np
import pytest

import tobrel

import planar_cables

# the model the items are attached to
#   node 0: Point at (1, 2, 3); node 1: RigidBodyEP at the origin; node 2, 3: Point for the super element
#   object 0: MassPoint (m = 2.5) on node 0; object 1: RigidBody (m = 2, centre of mass (0, 0.1, 0)) on node 1
#   object 2: GenericODE2 on nodes 2 and 3 (a super element without reference frame)
NODES = [
    {'nodeType': 'Point', 'referenceCoordinates': [1, 2, 3]},
    {'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0, 0, 0, 1, 0, 0, 0]},
    {'nodeType': 'Point', 'referenceCoordinates': [1, 0, 0]},
    {'nodeType': 'Point', 'referenceCoordinates': [-1, 0, 0]},
]
OBJECTS = [
    {'objectType': 'MassPoint', 'physicsMass': 2.5, 'nodeNumber': 0},
    {'objectType': 'RigidBody', 'physicsMass': 2., 'physicsInertia': [1, 2, 3, 0, 0, 0], 'physicsCenterOfMass': [0, 0.1, 0],
     'nodeNumber': 1},
    {'objectType': 'GenericODE2', 'nodeNumbers': [2, 3], 'massMatrix': np.eye(6), 'stiffnessMatrix': np.zeros((6, 6)),
     'dampingMatrix': [], 'forceVector': [0] * 6},
]

# type name, keys of the dictionary in order, defaults of the parameter keys, a model dictionary
MARKER_TYPES = [
    ('BodyPosition', ['markerType', 'bodyNumber', 'localPosition', 'name', 'Vshow'],
     {'bodyNumber': -1, 'localPosition': [0., 0., 0.], 'Vshow': True}, {'bodyNumber': 1, 'localPosition': [0.1, 0.2, 0.3]}),
    ('BodyRigid', ['markerType', 'bodyNumber', 'localPosition', 'name', 'Vshow'],
     {'bodyNumber': -1, 'localPosition': [0., 0., 0.], 'Vshow': True}, {'bodyNumber': 1, 'localPosition': [0., 0., 1.]}),
    ('BodyMass', ['markerType', 'bodyNumber', 'name', 'Vshow'], {'bodyNumber': -1, 'Vshow': True}, {'bodyNumber': 0}),
    ('SuperElementPosition', ['markerType', 'bodyNumber', 'meshNodeNumbers', 'weightingFactors', 'name', 'Vshow',
                              'VshowMarkerNodes'],
     {'bodyNumber': -1, 'meshNodeNumbers': [], 'weightingFactors': [], 'Vshow': True, 'VshowMarkerNodes': True},
     {'bodyNumber': 2, 'meshNodeNumbers': [0, 1], 'weightingFactors': [0.5, 0.5]}),
    ('SuperElementRigid', ['markerType', 'bodyNumber', 'offset', 'meshNodeNumbers', 'weightingFactors', 'useAlternativeApproach',
                           'name', 'Vshow', 'VshowMarkerNodes'],
     {'bodyNumber': -1, 'offset': [0., 0., 0.], 'meshNodeNumbers': [], 'weightingFactors': [], 'useAlternativeApproach': True,
      'Vshow': True, 'VshowMarkerNodes': True},
     {'bodyNumber': 2, 'offset': [0, 0.5, 0], 'meshNodeNumbers': [0, 1], 'weightingFactors': [0.5, 0.5],
      'useAlternativeApproach': False, 'VshowMarkerNodes': False}),
    ('NodePosition', ['markerType', 'nodeNumber', 'name', 'Vshow'], {'nodeNumber': -1, 'Vshow': True}, {'nodeNumber': 0}),
    ('NodeRigid', ['markerType', 'nodeNumber', 'name', 'Vshow'], {'nodeNumber': -1, 'Vshow': True}, {'nodeNumber': 1}),
    ('NodeCoordinate', ['markerType', 'nodeNumber', 'coordinate', 'name', 'Vshow'], {'nodeNumber': -1, 'coordinate': -1, 'Vshow': True},
     {'nodeNumber': 0, 'coordinate': 2}),
    ('NodeODE1Coordinate', ['markerType', 'nodeNumber', 'coordinate', 'name', 'Vshow'],
     {'nodeNumber': -1, 'coordinate': -1, 'Vshow': False}, {'nodeNumber': 0, 'coordinate': 0, 'Vshow': True}),
    ('NodeRotationCoordinate', ['markerType', 'nodeNumber', 'rotationCoordinate', 'name', 'Vshow'],
     {'nodeNumber': -1, 'rotationCoordinate': -1, 'Vshow': True}, {'nodeNumber': 1, 'rotationCoordinate': 2}),
    ('ObjectODE2Coordinates', ['markerType', 'objectNumber', 'name', 'Vshow'], {'objectNumber': -1, 'Vshow': True},
     {'objectNumber': 0}),
]
# the markers of the model dictionaries above, in this order, are markers 0 .. 10

LOAD_TYPES = [
    ('ForceVector', ['loadType', 'markerNumber', 'loadVector', 'bodyFixed', 'loadVectorUserFunction', 'name', 'Vshow'],
     {'markerNumber': -1, 'loadVector': [0., 0., 0.], 'bodyFixed': False, 'loadVectorUserFunction': 0, 'Vshow': True},
     {'markerNumber': 5, 'loadVector': [1, 2, 3]}),
    ('TorqueVector', ['loadType', 'markerNumber', 'loadVector', 'bodyFixed', 'loadVectorUserFunction', 'name', 'Vshow'],
     {'markerNumber': -1, 'loadVector': [0., 0., 0.], 'bodyFixed': False, 'loadVectorUserFunction': 0, 'Vshow': True},
     {'markerNumber': 1, 'loadVector': [0, 0, 4], 'bodyFixed': True}),
    ('MassProportional', ['loadType', 'markerNumber', 'loadVector', 'loadVectorUserFunction', 'name', 'Vshow'],
     {'markerNumber': -1, 'loadVector': [0., 0., 0.], 'loadVectorUserFunction': 0, 'Vshow': True},
     {'markerNumber': 2, 'loadVector': [0, -9.81, 0]}),
    ('Coordinate', ['loadType', 'markerNumber', 'load', 'loadUserFunction', 'name', 'Vshow'],
     {'markerNumber': -1, 'load': 0., 'loadUserFunction': 0, 'Vshow': True}, {'markerNumber': 7, 'load': -2.5}),
]

_SENSOR_FILE = {'writeToFile': True, 'fileName': ''}
SENSOR_TYPES = [
    ('Node', ['sensorType', 'nodeNumber', 'writeToFile', 'fileName', 'outputVariableType', 'name', 'Vshow'],
     dict(nodeNumber=-1, outputVariableType=tobrel.OutputVariableType._None, Vshow=True, **_SENSOR_FILE),
     {'nodeNumber': 0, 'outputVariableType': tobrel.OutputVariableType.Position}),
    ('Object', ['sensorType', 'objectNumber', 'writeToFile', 'fileName', 'outputVariableType', 'name', 'Vshow'],
     dict(objectNumber=-1, outputVariableType=tobrel.OutputVariableType._None, Vshow=True, **_SENSOR_FILE),
     {'objectNumber': 2, 'outputVariableType': tobrel.OutputVariableType.Coordinates, 'writeToFile': False}),
    ('Body', ['sensorType', 'bodyNumber', 'localPosition', 'writeToFile', 'fileName', 'outputVariableType', 'name', 'Vshow'],
     dict(bodyNumber=-1, localPosition=[0., 0., 0.], outputVariableType=tobrel.OutputVariableType._None, Vshow=True, **_SENSOR_FILE),
     {'bodyNumber': 0, 'localPosition': [0, 0, 0], 'outputVariableType': tobrel.OutputVariableType.Position, 'fileName': 'b.txt'}),
    ('SuperElement', ['sensorType', 'bodyNumber', 'meshNodeNumber', 'writeToFile', 'fileName', 'outputVariableType', 'name', 'Vshow'],
     dict(bodyNumber=-1, meshNodeNumber=-1, outputVariableType=tobrel.OutputVariableType._None, Vshow=True, **_SENSOR_FILE),
     {'bodyNumber': 2, 'meshNodeNumber': 1, 'outputVariableType': tobrel.OutputVariableType.Position}),
    ('Marker', ['sensorType', 'markerNumber', 'writeToFile', 'fileName', 'outputVariableType', 'name', 'Vshow'],
     dict(markerNumber=-1, outputVariableType=tobrel.OutputVariableType._None, Vshow=True, **_SENSOR_FILE),
     {'markerNumber': 5, 'outputVariableType': tobrel.OutputVariableType.Position, 'Vshow': False}),
    ('Load', ['sensorType', 'loadNumber', 'writeToFile', 'fileName', 'name', 'Vshow'],
     dict(loadNumber=-1, Vshow=True, **_SENSOR_FILE), {'loadNumber': 3}),
    ('UserFunction', ['sensorType', 'sensorNumbers', 'factors', 'writeToFile', 'fileName',
                      'sensorUserFunction', 'name', 'Vshow'],
     dict(sensorNumbers=[], factors=[], sensorUserFunction=0, Vshow=True, **_SENSOR_FILE),
     {'sensorNumbers': [0, 4], 'factors': (2., 3.)}),
]


def plain(value):
    """an index object as its int, tuples and arrays as lists, for comparisons"""
    if isinstance(value, (tobrel.NodeIndex, tobrel.ObjectIndex, tobrel.MarkerIndex, tobrel.LoadIndex, tobrel.SensorIndex)):
        return int(value)
    if isinstance(value, (list, tuple, np.ndarray)):
        return [plain(v) for v in value]
    return value


def full_dictionary(typeKey, typeName, model):
    """a complete dictionary of the type: its defaults overwritten by the model entries"""
    return dict({typeKey: typeName}, **model)


@pytest.fixture
def mbs(mbs):
    """the shared empty system, with the nodes and bodies the markers, loads and sensors attach to"""
    for node in NODES:
        mbs.AddNode(dict(node))
    for item in OBJECTS:
        mbs.AddObject(dict(item))
    return mbs


def add_all_markers(system):
    for name, _, defaults, model in MARKER_TYPES:
        system.AddMarker(dict(defaults, markerType=name, **model))


# ---------------------------------------------------------------------------
# dictionaries

@pytest.mark.parametrize('kind, typeKey, table', [
    ('Marker', 'markerType', MARKER_TYPES), ('Load', 'loadType', LOAD_TYPES), ('Sensor', 'sensorType', SENSOR_TYPES)])
def test_default_dictionaries_of_every_type(mbs, kind, typeKey, table):
    for name, keys, defaults, _ in table:
        d = getattr(mbs, 'Get%sDefaults' % kind)(name)
        assert list(d.keys()) == keys, name
        assert d[typeKey] == name
        assert d['name'] == ''
        for key, value in defaults.items():
            assert plain(d[key]) == plain(value), (name, key)
            if isinstance(value, (bool, float, str)):
                assert type(d[key]) is type(value), (name, key)


def test_item_numbers_come_back_as_index_objects(mbs):
    assert isinstance(mbs.GetMarkerDefaults('BodyPosition')['bodyNumber'], tobrel.ObjectIndex)
    assert isinstance(mbs.GetMarkerDefaults('NodeRigid')['nodeNumber'], tobrel.NodeIndex)
    assert isinstance(mbs.GetLoadDefaults('Coordinate')['markerNumber'], tobrel.MarkerIndex)
    assert isinstance(mbs.GetSensorDefaults('Load')['loadNumber'], tobrel.LoadIndex)
    assert isinstance(mbs.GetSensorDefaults('Node')['outputVariableType'], tobrel.OutputVariableType)


@pytest.mark.parametrize('kind, typeKey, table', [
    ('Marker', 'markerType', MARKER_TYPES), ('Load', 'loadType', LOAD_TYPES), ('Sensor', 'sensorType', SENSOR_TYPES)])
def test_round_trip_of_every_type(mbs, kind, typeKey, table):
    add = getattr(mbs, 'Add' + kind)
    get = getattr(mbs, 'Get' + kind)
    modify = getattr(mbs, 'Modify' + kind)
    for number, (name, keys, defaults, model) in enumerate(table):
        d = full_dictionary(typeKey, name, dict(defaults, **model))
        index = add(d)
        assert int(index) == number
        back = get(index)
        assert list(back.keys()) == keys
        assert back['name'] == kind.lower() + str(number)  # default name
        for key, value in model.items():
            assert plain(back[key]) == plain(value), (name, key)
        modify(index, back)  # its own dictionary changes nothing
        again = get(index)
        assert {k: plain(v) for k, v in again.items()} == {k: plain(v) for k, v in back.items()}, name


def test_user_function_sensor_lists(mbs):
    add_all_markers(mbs)
    number = mbs.AddSensor({'sensorType': 'UserFunction', 'sensorNumbers': [tobrel.SensorIndex(0), 1], 'factors': np.array([1., 2.]),
                            'writeToFile': False, 'fileName': '', 'name': 'u'})
    d = mbs.GetSensor(number)
    assert all(isinstance(n, tobrel.SensorIndex) for n in d['sensorNumbers'])
    assert plain(d['sensorNumbers']) == [0, 1]
    assert d['factors'] == [1., 2.] and all(isinstance(f, float) for f in d['factors'])


# ---------------------------------------------------------------------------
# refused input

def test_refused_marker_input(mbs):
    m = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': 1, 'localPosition': [1, 2, 3]})
    with pytest.raises(RuntimeError):
        mbs.SetMarkerParameter(m, 'localPosition', [1, 2])  # size error, value kept
    assert mbs.GetMarkerParameter(m, 'localPosition') == [1., 2., 3.]
    with pytest.raises(RuntimeError):
        mbs.SetMarkerParameter(m, 'localPositions', [1, 2, 3])
    with pytest.raises(RuntimeError):
        mbs.GetMarkerParameter(m, 'Vcolor')
    # an index of another kind is refused and the number stays as it was
    o = mbs.AddMarker({'markerType': 'ObjectODE2Coordinates', 'objectNumber': 0})
    with pytest.raises(RuntimeError):
        mbs.SetMarkerParameter(o, 'objectNumber', tobrel.NodeIndex(1))
    assert int(mbs.GetMarkerParameter(o, 'objectNumber')) == 0
    with pytest.raises((KeyError, RuntimeError), match='useAlternativeApproach'):  # a required key read by a cast
        mbs.AddMarker({'markerType': 'SuperElementRigid', 'bodyNumber': 2, 'offset': [0, 0, 0], 'meshNodeNumbers': [0],
                       'weightingFactors': [1.]})
    with pytest.raises(RuntimeError):
        mbs.AddLoad({'loadType': 'Force', 'markerNumber': 0, 'loadVector': [0, 0, 0]})


def test_output_variable_type_kinds(mbs):
    n = mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': 0, 'writeToFile': False, 'fileName': '', 'outputVariableType': 2})
    assert mbs.GetSensorParameter(n, 'outputVariableType') == tobrel.OutputVariableType.Position
    with pytest.raises((RuntimeError, TypeError)):
        mbs.SetSensorParameter(n, 'outputVariableType', 16)  # only enumeration values
    mbs.SetSensorParameter(n, 'outputVariableType', tobrel.OutputVariableType.Velocity)
    assert mbs.GetSensorParameter(n, 'outputVariableType') == tobrel.OutputVariableType.Velocity
    load = mbs.AddSensor({'sensorType': 'Load', 'loadNumber': 0, 'writeToFile': False, 'fileName': ''})
    with pytest.raises(RuntimeError):
        mbs.GetSensorParameter(load, 'outputVariableType')


# ---------------------------------------------------------------------------
# loads

def test_load_values_with_and_without_user_function(mbs):
    add_all_markers(mbs)
    force = mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': 5, 'loadVector': [1, 2, 3]})
    coordinate = mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': 7, 'load': -2.5})
    values = mbs.GetLoadValues(force)
    assert isinstance(values, np.ndarray) and values.shape == (3,)
    assert list(values) == [1., 2., 3.]
    value = mbs.GetLoadValues(coordinate)
    assert isinstance(value, float) and value == -2.5

    received = []

    def f(system, t, loadVector):
        received.append((system, t, loadVector))
        return [10 * t, 0, loadVector[2] + 1]
    mbs.ModifyLoad(force, dict(mbs.GetLoad(force), loadVectorUserFunction=f))
    assert list(mbs.GetLoadValues(force)) == [0., 0., 4.]  # the function's value, not loadVector
    system, t, loadVector = received[-1]
    assert system is mbs and t == 0. and loadVector == [1., 2., 3.]
    mbs.SetLoadParameter(force, 'loadVectorUserFunction', 0)  # SetParameter with 0 keeps the function
    assert list(mbs.GetLoadValues(force)) == [0., 0., 4.]
    mbs.ModifyLoad(force, dict(mbs.GetLoad(force), loadVectorUserFunction=0))  # a dictionary with 0 removes it
    assert list(mbs.GetLoadValues(force)) == [1., 2., 3.]
    assert mbs.GetLoadParameter(force, 'loadVectorUserFunction') is None

    mbs.SetLoadParameter(coordinate, 'loadUserFunction', lambda system, t, load: 2 * load)
    assert mbs.GetLoadValues(coordinate) == -5.
    with pytest.raises(RuntimeError):
        mbs.SetLoadParameter(coordinate, 'loadUserFunction', 'no function')
    assert mbs.GetLoadValues(coordinate) == -5.  # the stored function stays


# (add, read the dictionary, read the parameter, key) for one item of each kind that stores a function
STORED_FUNCTION_ITEMS = [
    ('load', lambda s, f: s.AddLoad({'loadType': 'ForceVector', 'markerNumber': 5, 'loadVector': [0, 0, 0],
                                       'loadVectorUserFunction': f}),
     'GetLoad', 'GetLoadParameter', 'ModifyLoad', 'loadVectorUserFunction'),
    ('sensor', lambda s, f: s.AddSensor({'sensorType': 'UserFunction', 'sensorNumbers': [], 'factors': [], 'writeToFile': False,
                                         'sensorUserFunction': f}),
     'GetSensor', 'GetSensorParameter', 'ModifySensor', 'sensorUserFunction'),
    ('graphics', lambda s, f: s.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0],
                                         'VgraphicsDataUserFunction': f}),
     'GetObject', 'GetObjectParameter', 'ModifyObject', 'VgraphicsDataUserFunction'),
]


@pytest.mark.parametrize('add, getDict, getParameter, modify, key', [row[1:] for row in STORED_FUNCTION_ITEMS],
                         ids=[row[0] for row in STORED_FUNCTION_ITEMS])
def test_stored_function_is_handed_out_as_a_new_callable(mbs, add, getDict, getParameter, modify, key):
    add_all_markers(mbs)
    calls = []

    def f(*args):
        calls.append(args)
        return 'result'
    number = add(mbs, f)
    for handedOut in (getattr(mbs, getDict)(number)[key], getattr(mbs, getParameter)(number, key)):
        assert callable(handedOut) and handedOut is not f
        assert handedOut(1, 'two') == 'result' and calls[-1] == (1, 'two')  # forwards to the stored function
    # giving the item its own dictionary back keeps calling the same function, without wrappers piling up
    for _ in range(3):
        getattr(mbs, modify)(number, getattr(mbs, getDict)(number))
    handedOut = getattr(mbs, getDict)(number)[key]
    assert handedOut(3) == 'result' and calls[-1] == (3,)
    assert getattr(handedOut, 'func', None) is f


def test_failing_load_user_functions(mbs):
    add_all_markers(mbs)
    force = mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': 5, 'loadVector': [1, 2, 3],
                         'loadVectorUserFunction': lambda system, t, v: [1, 2]})
    with pytest.raises(RuntimeError, match='dataSize mismatch'):
        mbs.GetLoadValues(force)
    mbs.SetLoadParameter(force, 'loadVectorUserFunction', lambda system, t, v: 7.)
    with pytest.raises(RuntimeError):
        mbs.GetLoadValues(force)

    def raising(system, t, v):
        raise ValueError('bad load')
    mbs.SetLoadParameter(force, 'loadVectorUserFunction', raising)
    with pytest.raises(ValueError, match='bad load'):
        mbs.GetLoadValues(force)
    # the load still works once the function is replaced
    mbs.SetLoadParameter(force, 'loadVectorUserFunction', lambda system, t, v: [0, 0, 1])
    assert list(mbs.GetLoadValues(force)) == [0., 0., 1.]


# ---------------------------------------------------------------------------
# sensors

def sensor_values(system, number, configuration=None):
    if not hasattr(system, 'GetSensorValues'):
        pytest.skip('MainSystem.GetSensorValues is not bound in this build')
    if configuration is None:
        return system.GetSensorValues(number)
    return system.GetSensorValues(number, configuration)


def test_sensor_values_float_or_array(mbs):
    add_all_markers(mbs)
    mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': 7, 'load': -2.5})
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': 5, 'loadVector': [1, 2, 3]})
    node = mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': 0, 'writeToFile': False, 'fileName': '',
                          'outputVariableType': tobrel.OutputVariableType.Position})
    marker = mbs.AddSensor({'sensorType': 'Marker', 'markerNumber': 5, 'writeToFile': False, 'fileName': '',
                            'outputVariableType': tobrel.OutputVariableType.Position})
    scalarLoad = mbs.AddSensor({'sensorType': 'Load', 'loadNumber': 0, 'writeToFile': False, 'fileName': ''})
    vectorLoad = mbs.AddSensor({'sensorType': 'Load', 'loadNumber': 1, 'writeToFile': False, 'fileName': ''})
    coordinates = mbs.AddSensor({'sensorType': 'Marker', 'markerNumber': 7, 'writeToFile': False, 'fileName': '',
                                 'outputVariableType': tobrel.OutputVariableType.Coordinates})
    mbs.Assemble()
    position = sensor_values(mbs, node)
    assert isinstance(position, np.ndarray) and position.shape == (3,) and list(position) == [1., 2., 3.]
    assert list(sensor_values(mbs, marker)) == [1., 2., 3.]
    for configuration in (tobrel.ConfigurationType.Current, tobrel.ConfigurationType.Reference, tobrel.ConfigurationType.Initial):
        value = sensor_values(mbs, scalarLoad, configuration)
        assert isinstance(value, float) and value == -2.5
    assert list(sensor_values(mbs, vectorLoad)) == [1., 2., 3.]
    # a marker sensor asked for another configuration reports, and a variable markers lack gives no values
    with pytest.raises(RuntimeError):
        sensor_values(mbs, marker, tobrel.ConfigurationType.Reference)
    with pytest.raises(RuntimeError):
        sensor_values(mbs, coordinates)


def test_body_mass_marker_has_no_velocity_level(mbs):
    add_all_markers(mbs)
    s = mbs.AddSensor({'sensorType': 'Marker', 'markerNumber': 2, 'writeToFile': False, 'fileName': '',
                       'outputVariableType': tobrel.OutputVariableType.Position})
    with pytest.raises(RuntimeError, match="'Position' is not available in marker"):
        mbs.Assemble()  # reported, but a model with sensor problems is still assembled
    assert mbs.systemIsConsistent
    # the integrity check would refuse this sensor as well
    mbs.SetSensorParameter(s, 'outputVariableType', tobrel.OutputVariableType.Velocity)
    with pytest.raises(RuntimeError, match='velocityLevel not available for Marker'):
        sensor_values(mbs, s)
    # the mass marker writes no position: the sensor reports the zeros it starts from
    mbs.SetSensorParameter(s, 'outputVariableType', tobrel.OutputVariableType.Position)
    assert list(sensor_values(mbs, s)) == [0., 0., 0.]


def test_rigid_body_markers_closed_form(mbs):
    """BodyRigid at a local point of a rigid body: position = node + local point; BodyMass at the centre of mass"""
    add_all_markers(mbs)
    rigid = mbs.AddSensor({'sensorType': 'Marker', 'markerNumber': 1, 'writeToFile': False, 'fileName': '',
                           'outputVariableType': tobrel.OutputVariableType.Position})
    rotation = mbs.AddSensor({'sensorType': 'Marker', 'markerNumber': 1, 'writeToFile': False, 'fileName': '',
                              'outputVariableType': tobrel.OutputVariableType.Rotation})
    mbs.Assemble()
    assert list(sensor_values(mbs, rigid)) == pytest.approx([0., 0., 1.], abs=1e-15)
    assert list(sensor_values(mbs, rotation)) == pytest.approx([0., 0., 0.], abs=1e-15)


def test_user_function_sensor(mbs):
    add_all_markers(mbs)
    node = mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': 0, 'writeToFile': False, 'fileName': '',
                          'outputVariableType': tobrel.OutputVariableType.Position})
    received = []

    def f(system, t, sensorNumbers, factors, configuration):
        received.append((t, sensorNumbers, factors, configuration))
        p = system.GetSensorValues(sensorNumbers[0], configuration)
        return [factors[0] * p[2]]
    s = mbs.AddSensor({'sensorType': 'UserFunction', 'sensorNumbers': [node], 'factors': [2.], 'writeToFile': False, 'fileName': '',
                       'sensorUserFunction': f})
    mbs.Assemble()
    value = sensor_values(mbs, s)
    assert isinstance(value, float) and value == 6.
    t, numbers, factors, configuration = received[-1]
    assert numbers == [0] and type(numbers[0]) is int and factors == [2.]
    assert configuration == tobrel.ConfigurationType.Current
    sensor_values(mbs, s, tobrel.ConfigurationType.Visualization)
    assert received[-1][3] == tobrel.ConfigurationType.Visualization

    mbs.SetSensorParameter(s, 'sensorUserFunction', lambda system, t, n, fa, c: 3.)  # a plain number is no list
    with pytest.raises(RuntimeError):
        sensor_values(mbs, s)
    mbs.SetSensorParameter(s, 'sensorUserFunction', lambda system, t, n, fa, c: np.array([1., 2.]))
    assert list(sensor_values(mbs, s)) == [1., 2.]


def test_user_function_sensor_reading_itself_is_refused(mbs):
    s = mbs.AddSensor({'sensorType': 'UserFunction', 'sensorNumbers': [], 'factors': [], 'writeToFile': False, 'fileName': '',
                       'sensorUserFunction': lambda system, t, n, f, c: [0.]})
    mbs.Assemble()

    def recursive(system, t, sensorNumbers, factors, configuration):
        return [float(system.GetSensorValues(s))]
    mbs.SetSensorParameter(s, 'sensorUserFunction', recursive)
    with pytest.raises(RuntimeError, match='recursion is refused'):
        sensor_values(mbs, s)
    # the refusal leaves the sensor usable
    mbs.SetSensorParameter(s, 'sensorUserFunction', lambda system, t, n, f, c: [1.])
    assert sensor_values(mbs, s) == 1.


def test_items_pointing_at_the_wrong_thing_are_refused(mbs):
    # markers on numbers out of range or on objects of the wrong kind end in an error, never a crash;
    # the markers are changed after an assembly (before one, outputs are refused at once)
    far = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': 0, 'localPosition': [0, 0, 0], 'name': 'far'})
    s = mbs.AddSensor({'sensorType': 'Marker', 'markerNumber': far, 'writeToFile': False, 'fileName': '',
                       'outputVariableType': tobrel.OutputVariableType.Position})
    mbs.Assemble()
    mbs.ModifyMarker(far, {'markerType': 'BodyPosition', 'bodyNumber': 17, 'localPosition': [0, 0, 0], 'name': 'far'})
    with pytest.raises(RuntimeError):
        sensor_values(mbs, s)
    with pytest.raises(RuntimeError):
        mbs.Assemble()
    mbs.ModifyMarker(far, {'markerType': 'BodyPosition', 'bodyNumber': 0, 'localPosition': [0, 0, 0], 'name': 'far'})
    wrong = mbs.AddMarker({'markerType': 'SuperElementPosition', 'bodyNumber': 2, 'meshNodeNumbers': [0], 'weightingFactors': [1.],
                           'name': 'wrong'})
    s2 = mbs.AddSensor({'sensorType': 'Marker', 'markerNumber': wrong, 'writeToFile': False, 'fileName': '',
                        'outputVariableType': tobrel.OutputVariableType.Position})
    mbs.Assemble()
    mbs.ModifyMarker(wrong, {'markerType': 'SuperElementPosition', 'bodyNumber': 0, 'meshNodeNumbers': [0], 'weightingFactors': [1.],
                             'name': 'wrong'})
    with pytest.raises(RuntimeError, match='not a super element'):
        sensor_values(mbs, s2)
    with pytest.raises(RuntimeError):
        mbs.Assemble()  # the consistency check refuses the super-element marker on a mass point
    # a new item is not read before the next assembly
    s3 = mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': 0, 'writeToFile': False, 'fileName': '',
                        'outputVariableType': tobrel.OutputVariableType.Position})
    with pytest.raises(RuntimeError, match='the system is not assembled'):
        sensor_values(mbs, s3)


@pytest.mark.parametrize('sensor, fault', [
    ({'sensorType': 'Node', 'nodeNumber': 99, 'outputVariableType': tobrel.OutputVariableType.Position},
     'type = SensorType::Node, contains invalid node number 99'),
    ({'sensorType': 'Body', 'bodyNumber': 99, 'localPosition': [0, 0, 0], 'outputVariableType': tobrel.OutputVariableType.Position},
     'type = SensorType::Body, contains invalid object number 99'),
    ({'sensorType': 'Marker', 'markerNumber': 99, 'outputVariableType': tobrel.OutputVariableType.Position},
     'type = SensorType::Marker, contains invalid marker number 99'),
    ({'sensorType': 'Load', 'loadNumber': 99}, 'type = SensorType::Load, contains invalid load number 99'),
], ids=['node', 'body', 'marker', 'load'])
def test_sensor_on_an_item_that_does_not_exist_says_so(mbs, sensor, fault):
    # the assembly reports such a sensor and completes; its values are then refused by name, not by
    # an index check deep inside
    number = mbs.AddSensor(dict(sensor, writeToFile=False, fileName=''))
    with pytest.raises(RuntimeError, match=fault):
        mbs.Assemble()
    with pytest.raises(RuntimeError, match='GetSensorValues: sensor %d, %s' % (number, fault)):
        sensor_values(mbs, number)


def test_super_element_markers_on_a_generic_body(mbs):
    """weighted mean of two mesh nodes; the rigid marker of an undeformed body has the unit rotation"""
    position = mbs.AddMarker({'markerType': 'SuperElementPosition', 'bodyNumber': 2, 'meshNodeNumbers': [0, 1],
                              'weightingFactors': [0.25, 0.75]})
    rigid = mbs.AddMarker({'markerType': 'SuperElementRigid', 'bodyNumber': 2, 'offset': [0, 0.5, 0], 'meshNodeNumbers': [0, 1],
                           'weightingFactors': [0.5, 0.5], 'useAlternativeApproach': False})
    p = mbs.AddSensor({'sensorType': 'Marker', 'markerNumber': position, 'writeToFile': False, 'fileName': '',
                       'outputVariableType': tobrel.OutputVariableType.Position})
    r = mbs.AddSensor({'sensorType': 'Marker', 'markerNumber': rigid, 'writeToFile': False, 'fileName': '',
                       'outputVariableType': tobrel.OutputVariableType.Position})
    rot = mbs.AddSensor({'sensorType': 'Marker', 'markerNumber': rigid, 'writeToFile': False, 'fileName': '',
                         'outputVariableType': tobrel.OutputVariableType.Rotation})
    mbs.Assemble()
    assert list(sensor_values(mbs, p)) == pytest.approx([0.25 * 1 + 0.75 * -1, 0., 0.], abs=1e-15)
    assert list(sensor_values(mbs, r)) == pytest.approx([0., 0.5, 0.], abs=1e-15)
    assert list(sensor_values(mbs, rot)) == pytest.approx([0., 0., 0.], abs=1e-15)


def test_static_load_steps_scale_constant_loads_but_not_user_function_loads(tmp_path):
    """linear spring k with a constant load F and a user-function load G on one coordinate:
    at load factor lam the static solution is u = (lam F + G) / k"""
    k, F, G, steps = 200., 4., -1., 4
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    if not hasattr(SC, 'StaticSolve'):
        pytest.skip('SystemContainer.StaticSolve is not bound in this build')
    node = mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0.], 'initialCoordinates': [0.],
                        'initialCoordinates_t': [0.], 'numberOfODE2Coordinates': 1})
    mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': np.eye(1), 'stiffnessMatrix': k * np.eye(1),
                   'dampingMatrix': np.zeros((1, 1)), 'forceVector': [0.]})
    marker = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
    mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': marker, 'load': F})
    mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': marker, 'load': 0., 'loadUserFunction': lambda system, t, load: G})
    mbs.Assemble()
    s = tobrel.SimulationSettings()
    s.staticSolver.numberOfLoadSteps = steps
    s.staticSolver.adaptiveStep = False
    s.staticSolver.verboseMode = 0
    s.solutionSettings.coordinatesSolutionFileName = str(tmp_path / 'solution.txt')
    records = []
    mbs.SetPostNewtonUserFunction(lambda system, t: records.append((t, system.systemData.GetODE2Coordinates()[0])) or [0., -1.])
    assert SC.StaticSolve(mbs, s) is True
    assert len(records) == steps
    for t, u in records:
        assert u == pytest.approx((t * F + G) / k, rel=1e-8)  # Newton tolerance
    assert records[-1][0] == 1.


def rotation_vector_to_matrix(phi):
    """R = I + sin(t)/t P + (1/2) (sin(t/2)/(t/2))^2 P P, P = skew(phi), t = |phi|"""
    phi = np.asarray(phi, dtype=float)
    t = np.linalg.norm(phi)
    P = np.array([[0., -phi[2], phi[1]], [phi[2], 0., -phi[0]], [-phi[1], phi[0], 0.]])
    f1 = math.sin(t) / t if t else 1.
    f2 = math.sin(t / 2) / (t / 2) if t else 1.
    return np.eye(3) + f1 * P + 0.5 * f2 ** 2 * P @ P


def rxyz_angles(A):
    return [math.atan2(-A[1, 2], A[2, 2]), math.atan2(A[0, 2], math.sqrt(abs(1 - A[0, 2] ** 2))), math.atan2(-A[0, 1], A[0, 0])]


@pytest.mark.parametrize('alternative, factor', [(True, 1.), (False, 2. / 3.)])
def test_rigid_super_element_marker_fits_a_small_rotation(alternative, factor):
    """six mesh nodes at distance a on the coordinate axes, weights 1/6, displaced by theta x r and moving with
    omega x r: the alternative approach recovers theta and omega (M = 2/3 a^2 I), the scalar one 2/3 of them (s = a^2)"""
    a = 2.
    theta = np.array([0.01, 0.02, -0.015])
    omega = np.array([0.3, -0.1, 0.2])
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    arms = [a * e for e in np.vstack([np.eye(3), -np.eye(3)])]
    nodes = [mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': list(r), 'initialCoordinates': list(np.cross(theta, r)),
                          'initialVelocities': list(np.cross(omega, r))}) for r in arms]
    n = 3 * len(nodes)
    body = mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': nodes, 'massMatrix': np.eye(n), 'stiffnessMatrix': np.zeros((n, n)),
                          'dampingMatrix': [], 'forceVector': [0.] * n})
    marker = mbs.AddMarker({'markerType': 'SuperElementRigid', 'bodyNumber': body, 'offset': [0., 0., 0.],
                            'meshNodeNumbers': list(range(6)), 'weightingFactors': [1. / 6.] * 6, 'useAlternativeApproach': alternative})

    def sensor(variable):
        return mbs.AddSensor({'sensorType': 'Marker', 'markerNumber': marker, 'writeToFile': False, 'fileName': '',
                              'outputVariableType': variable})
    rotation = sensor(tobrel.OutputVariableType.Rotation)
    angularVelocity = sensor(tobrel.OutputVariableType.AngularVelocityLocal)
    position = sensor(tobrel.OutputVariableType.Position)
    mbs.Assemble()
    expected = rxyz_angles(rotation_vector_to_matrix(factor * theta))
    assert list(sensor_values(mbs, rotation)) == pytest.approx(expected, abs=1e-15)
    assert list(sensor_values(mbs, angularVelocity)) == pytest.approx(list(factor * omega), abs=1e-15)
    assert list(sensor_values(mbs, position)) == pytest.approx([0., 0., 0.], abs=1e-15)


@pytest.mark.parametrize('alternative, nodes, message', [
    (False, [[0, 0, 0]], 'which are not lying at [0,0,0]\n'),
    (True, [[0, 0, 0]], 'not lying on a line which goes trough [0,0,0]'),
    (False, [[1, 0, 0], [-1, 0, 0]], None),
    (True, [[1, 0, 0], [-1, 0, 0]], 'not lying on a line which goes trough [0,0,0]'),
])
def test_rigid_super_element_marker_needs_nodes_that_can_rotate(capsys, alternative, nodes, message):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    numbers = [mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': r}) for r in nodes]
    n = 3 * len(numbers)
    body = mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': numbers, 'massMatrix': np.eye(n), 'stiffnessMatrix': np.zeros((n, n)),
                          'dampingMatrix': [], 'forceVector': [0.] * n})
    mbs.AddMarker({'markerType': 'SuperElementRigid', 'bodyNumber': body, 'offset': [0., 0., 0.],
                   'meshNodeNumbers': list(range(len(nodes))), 'weightingFactors': [1. / len(nodes)] * len(nodes),
                   'useAlternativeApproach': alternative})
    if message is None:
        mbs.Assemble()
        return
    with pytest.raises(RuntimeError):
        mbs.Assemble()
    out = capsys.readouterr().out
    assert 'Marker 0 contains inconsistent data:\nMarkerSuperElementRigid: ' in out
    assert message in out


def test_super_element_marker_checks_and_weight_warning(capsys):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    numbers = [mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': r}) for r in ([1, 0, 0], [-1, 0, 0])]
    body = mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': numbers, 'massMatrix': np.eye(6), 'stiffnessMatrix': np.zeros((6, 6)),
                          'dampingMatrix': [], 'forceVector': [0.] * 6})
    m = mbs.AddMarker({'markerType': 'SuperElementPosition', 'bodyNumber': body, 'meshNodeNumbers': [0, 1], 'weightingFactors': [0.5, 0.4]})
    mbs.Assemble()  # a weight sum off 1 only warns
    assert 'MainMarkerSuperElementPosition: Sum of weightingFactors should be 1, but received0.9, weightingFactors=' in capsys.readouterr().out
    for meshNodes, weights, message in [
            ([0, 1, 1], [0.5, 0.5], 'MarkerSuperElementPosition: number of nodes (3) and number of weighting factors (2) must be same'),
            ([0, 2], [0.5, 0.5], 'MarkerSuperElementPosition: local node index 2 is larger than the number of nodes in the generic body object0 '
                                 '(number of nodes = 2)'),
            ([], [], 'MarkerSuperElementPosition: number of nodes must be larger than zero')]:
        mbs.ModifyMarker(m, {'markerType': 'SuperElementPosition', 'bodyNumber': body, 'meshNodeNumbers': meshNodes,
                             'weightingFactors': weights, 'name': 'm'})
        with pytest.raises(RuntimeError):
            mbs.Assemble()
        assert message in capsys.readouterr().out


def test_user_function_sensor_without_function(mbs, capsys):
    s = mbs.AddSensor({'sensorType': 'UserFunction', 'sensorNumbers': [], 'factors': [], 'writeToFile': False, 'fileName': '',
                       'sensorUserFunction': lambda system, t, n, f, c: [0.]})
    mbs.Assemble()
    d = mbs.GetSensor(s)
    d['sensorUserFunction'] = 0  # empties the function
    mbs.ModifySensor(s, d)
    with pytest.raises(RuntimeError):
        sensor_values(mbs, s)
    assert "Unknown error in python USER FUNCTION 'SensorUserFunction::sensorUserFunction'" in capsys.readouterr().out
    with pytest.raises(RuntimeError):
        mbs.Assemble()  # the integrity check refuses the empty function
    assert 'contains empty user function' in capsys.readouterr().out


def dynamic_settings(end_time, steps, spectral_radius=None):
    """quiet settings of a run without solution file over end_time in steps steps"""
    s = tobrel.SimulationSettings()
    s.solutionSettings.writeSolutionToFile = False
    s.timeIntegration.verboseMode = 0
    s.timeIntegration.endTime = end_time
    s.timeIntegration.numberOfSteps = steps
    if spectral_radius is not None:
        s.timeIntegration.generalizedAlpha.spectralRadius = spectral_radius
    return s


def test_falling_rigid_body_under_mass_proportional_and_user_function_loads():
    """a rigid body with an offset centre of mass under gravity (BodyMass marker) and a constant upward force from a
    user function at the centre of mass' node point: without rotation the reference point moves as z = (F/m - g) t^2 / 2,
    exact for the trapezoidal rule; the load sensor reports the user function's value at the current time"""
    m, g, F, T = 2., 9.81, 5., 0.5
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    if not hasattr(SC, 'TimeIntegrationSolve'):
        pytest.skip('SystemContainer.TimeIntegrationSolve is not bound in this build')
    node = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0, 0, 0, 1, 0, 0, 0]})
    body = mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': m, 'physicsInertia': [1, 1, 1, 0, 0, 0],
                          'physicsCenterOfMass': [0, 0, 0.3], 'nodeNumber': node})
    massMarker = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
    comMarker = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': body, 'localPosition': [0, 0, 0.3]})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': massMarker, 'loadVector': [0, 0, -g]})
    times = []
    force = mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': comMarker, 'loadVector': [0, 0, 0],
                         'loadVectorUserFunction': lambda system, t, v: times.append(t) or [0, 0, F]})
    loadSensor = mbs.AddSensor({'sensorType': 'Load', 'loadNumber': force, 'writeToFile': False})
    position = mbs.AddSensor({'sensorType': 'Marker', 'markerNumber': comMarker, 'writeToFile': False,
                              'outputVariableType': tobrel.OutputVariableType.Position})
    mbs.Assemble()
    s = dynamic_settings(T, 50, spectral_radius=1.)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s) is True
    assert max(times) == pytest.approx(T)
    z = 0.5 * (F / m - g) * T ** 2
    assert list(sensor_values(mbs, position)) == pytest.approx([0., 0., 0.3 + z], abs=1e-9)
    assert list(sensor_values(mbs, loadSensor)) == [0., 0., F]
    assert list(mbs.GetLoadValues(force)) == [0., 0., F]


@pytest.mark.parametrize('load, message', [
    ({'loadType': 'ForceVector', 'markerNumber': 0, 'loadVector': [1, 0, 0], 'bodyFixed': True},
     'must provide orientation (e.g. RigidBody marker) in case that bodyFixed == True'),
    ({'loadType': 'TorqueVector', 'markerNumber': 0, 'loadVector': [1, 0, 0]}, "contains marker with invalid type"),
    ({'loadType': 'MassProportional', 'markerNumber': 0, 'loadVector': [1, 0, 0]}, "contains marker with invalid type"),
])
def test_loads_on_markers_that_cannot_carry_them_are_refused(mbs, capsys, load, message):
    mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': 1, 'localPosition': [0, 0, 0]})
    mbs.AddLoad(load)
    with pytest.raises(RuntimeError):
        mbs.Assemble()
    assert message in capsys.readouterr().out


# ------------------------------------------------------------------ loads whose projection is kept during a run

def _falling(node, body):
    def add(mbs):
        return mbs.AddObject(dict(body, nodeNumber=mbs.AddNode(dict(node))))  # AddNode names the dictionary it is given
    return add


FALLING_BODIES = {  # builders of a free body whose second ODE2 coordinate is the y of a point on it
    'MassPoint': _falling({'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.]}, {'objectType': 'MassPoint', 'physicsMass': 2.}),
    'MassPoint2D': _falling({'nodeType': 'Point2D', 'referenceCoordinates': [0., 0.]}, {'objectType': 'MassPoint2D', 'physicsMass': 2.}),
    'RigidBody2D': _falling({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0., 0., 0.]},
                            {'objectType': 'RigidBody2D', 'physicsMass': 2., 'physicsInertia': 0.1}),
    'RigidBody': _falling({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0, 0, 0, 1, 0, 0, 0]},
                          {'objectType': 'RigidBody', 'physicsMass': 2., 'physicsInertia': [1, 1, 1, 0, 0, 0]}),
    'RigidBody off centre': _falling({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0, 0, 0, 1, 0, 0, 0]},
                                     {'objectType': 'RigidBody', 'physicsMass': 2., 'physicsInertia': [1, 1, 1, 0, 0, 0],
                                      'physicsCenterOfMass': [0.2, 0., 0.]}),
    'ANCFCable2D': lambda mbs: planar_cables.cable(mbs, 1, 0.5)[1][0],  # a free element falls without bending
}


@pytest.mark.parametrize('body', list(FALLING_BODIES))
def test_gravity_changed_during_a_run_takes_effect(body):
    """a body falling under gravity g1, set to g2 by a pre-step function before the step that ends at t1 (the
    time it is given): with the trapezoidal rule the velocity grows by g1 per second before and g2 after, the
    step of the change averaging both; the gravity of the second run with the same solver is the one set last"""
    g1, g2, t1, T, steps = 9.81, 4.0, 0.5, 1., 100
    h = T / steps
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    number = FALLING_BODIES[body](mbs)
    marker = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': number})
    load = mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': marker, 'loadVector': [0., -g1, 0.]})
    mbs.SetPreStepUserFunction(lambda system, t: (t >= t1 - 1e-12 and system.SetLoadParameter(load, 'loadVector', [0., -g2, 0.])) or True)
    mbs.Assemble()
    s = dynamic_settings(T, steps, spectral_radius=1.)
    solver = tobrel.MainSolverImplicitSecondOrder()
    assert solver.SolveSystem(mbs, s) is True
    velocity = mbs.systemData.GetODE2Coordinates_t()[1]
    assert velocity == pytest.approx(-(g1 * t1 + g2 * (T - t1) - 0.5 * h * (g1 - g2)), rel=1e-9)
    # a new run from the initial state with the same solver: g2 from the start
    mbs.SetPreStepUserFunction(None)
    assert solver.SolveSystem(mbs, s) is True
    assert mbs.systemData.GetODE2Coordinates_t()[1] == pytest.approx(-g2 * T, rel=1e-9)


@pytest.mark.parametrize('body', ['MassPoint', 'RigidBody2D', 'RigidBody'])
@pytest.mark.parametrize('before, after', [([0., -9.81, 0.], [4., 0., 0.]), ([0., 0., 0.], [0., -4., 0.])])
def test_zero_direction_of_a_kept_load_set_during_a_run(body, before, after):
    """a free body under a mass-proportional load whose zero directions are not added while it is kept: set by a
    pre-step function before the step that ends at t1 to a vector whose nonzero lies in such a direction, the
    velocity in every direction grows by the load before t1 and by the new load after, the step of the change
    averaging both (trapezoidal rule); a second run with the same solver has the new load from the start"""
    t1, T, steps = 0.5, 1., 100
    h = T / steps
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    number = FALLING_BODIES[body](mbs)
    marker = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': number})
    load = mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': marker, 'loadVector': before})
    mbs.SetPreStepUserFunction(lambda system, t: (t >= t1 - 1e-12 and system.SetLoadParameter(load, 'loadVector', after)) or True)
    mbs.Assemble()
    s = dynamic_settings(T, steps, spectral_radius=1.)
    solver = tobrel.MainSolverImplicitSecondOrder()
    assert solver.SolveSystem(mbs, s) is True
    velocity = mbs.systemData.GetODE2Coordinates_t()
    for k in range(2):
        expected = before[k] * t1 + after[k] * (T - t1) - 0.5 * h * (before[k] - after[k])
        assert velocity[k] == pytest.approx(expected, rel=1e-9, abs=1e-12)
    mbs.SetPreStepUserFunction(None)
    assert solver.SolveSystem(mbs, s) is True
    velocity = mbs.systemData.GetODE2Coordinates_t()
    assert [velocity[0], velocity[1]] == pytest.approx([after[0] * T, after[1] * T], rel=1e-9, abs=1e-12)


@pytest.mark.parametrize('user_load_at', [None, 0, 2, 5])
def test_kept_loads_add_as_evaluated_loads_do(user_load_at):
    """three falling point masses with kept loads only (gravity on each, a second mass-proportional load on
    the first and on the last): each falls with the sum of its loads; with a force of a user function among
    them (zero, on the middle mass: the loads are then added one by one) the states are the same, bit for bit"""
    g, T, steps = 9.81, 0.5, 20
    masses, extra = (2., 3., 4.), {0: 5., 2: -1.5}

    def final_state(user_load_at):
        SC = tobrel.SystemContainer()
        mbs = SC.AddSystem()
        markers, bodies = [], []
        for i, m in enumerate(masses):
            node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [i, 0., 0.]})
            bodies.append(mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': m, 'nodeNumber': node}))
            markers.append(mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': bodies[-1]}))
        point = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': bodies[1], 'localPosition': [0., 0., 0.]})
        loads = [(i, [0., -g, 0.]) for i in range(3)] + [(i, [0., -b, 0.]) for i, b in extra.items()]
        for j in range(len(loads) + 1):  # the user function's load before load j
            if j == user_load_at:
                mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': point, 'loadVector': [0., 0., 0.],
                             'loadVectorUserFunction': lambda m, t, load: [0., 0., 0.]})
            if j < len(loads):
                mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': markers[loads[j][0]], 'loadVector': loads[j][1]})
        mbs.Assemble()
        s = dynamic_settings(T, steps)
        assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s) is True
        return np.array(mbs.systemData.GetODE2Coordinates()), np.array(mbs.systemData.GetODE2Coordinates_t())

    q, v = final_state(user_load_at)
    for i, m in enumerate(masses):
        a = -(g + extra.get(i, 0.))
        assert v[3 * i + 1] == pytest.approx(a * T, rel=1e-9)
        assert q[3 * i + 1] == pytest.approx(0.5 * a * T * T, rel=1e-6)
    if user_load_at is not None:
        q_kept, v_kept = final_state(None)
        assert q.tobytes() == q_kept.tobytes() and v.tobytes() == v_kept.tobytes()


def hanging_point_mass(mbs, ground, x, m, k):
    """a point mass m at (x, 0, 0) on a spring k in every direction to the same point of ground; returns
    the body and its BodyMass marker"""
    node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [x, 0., 0.]})
    body = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': m, 'nodeNumber': node})
    anchor = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [x, 0., 0.]})
    point = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0., 0., 0.]})
    mbs.AddObject({'objectType': 'ConnectorCartesianSpringDamper', 'markerNumbers': [anchor, point], 'stiffness': [k, k, k]})
    return body, mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})


def test_static_solver_class_follows_a_changed_mass_and_gravity():
    """a point mass hanging from a spring k: the deflection m g / k follows the mass, the gravity and the
    marker of the load with the same solver object"""
    k = 500.
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    bodies, masses = zip(*(hanging_point_mass(mbs, ground, x, 1., k) for x in (0., 1.)))
    load = mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': masses[0], 'loadVector': [0., -10., 0.]})
    mbs.Assemble()
    s = tobrel.SimulationSettings()
    s.staticSolver.verboseMode = 0
    s.solutionSettings.writeSolutionToFile = False
    solver = tobrel.MainSolverStatic()

    def deflections():
        assert solver.SolveSystem(mbs, s) is True
        q = mbs.systemData.GetODE2Coordinates()
        return q[1], q[4]

    assert deflections() == pytest.approx((-1. * 10. / k, 0.), rel=1e-9)
    mbs.SetLoadParameter(load, 'loadVector', [0., -20., 0.])
    assert deflections() == pytest.approx((-1. * 20. / k, 0.), rel=1e-9)
    mbs.SetObjectParameter(bodies[0], 'physicsMass', 3.)
    assert deflections() == pytest.approx((-3. * 20. / k, 0.), rel=1e-9)
    mbs.SetLoadParameter(load, 'markerNumber', masses[1])
    mbs.Assemble()
    assert deflections() == pytest.approx((0., -1. * 20. / k), rel=1e-9, abs=1e-15)


def test_static_load_steps_scale_kept_gravity():
    """a point mass m on a spring k under gravity g (a load whose projection is kept) in 4 static load
    steps: at load factor lam the deflection is lam m g / k"""
    m, g, k, steps = 2., 10., 400., 4
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    _, mass = hanging_point_mass(mbs, ground, 0., m, k)
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -g, 0.]})
    mbs.Assemble()
    s = tobrel.SimulationSettings()
    s.staticSolver.numberOfLoadSteps = steps
    s.staticSolver.adaptiveStep = False
    s.staticSolver.verboseMode = 0
    s.solutionSettings.writeSolutionToFile = False
    records = []
    mbs.SetPostNewtonUserFunction(lambda system, t: records.append((t, system.systemData.GetODE2Coordinates()[1])) or [0., -1.])
    assert SC.StaticSolve(mbs, s) is True
    assert [t for t, _ in records] == pytest.approx([(i + 1) / steps for i in range(steps)])
    for t, y in records:
        assert y == pytest.approx(-t * m * g / k, rel=1e-9)
