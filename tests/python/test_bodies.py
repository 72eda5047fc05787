"""Bodies through the MainSystem item interface: dictionaries, parameters and refused input of
every body type, table-driven; body outputs against closed forms."""
import math

import numpy as np
import pytest

import tobrel

NODES = {  # node dictionaries the bodies sit on
    'Point': {'nodeType': 'Point', 'referenceCoordinates': [1, 2, 3]},
    'Point2D': {'nodeType': 'Point2D', 'referenceCoordinates': [1, 2]},
    '1D': {'nodeType': '1D', 'referenceCoordinates': [1]},
    'RigidBodyEP': {'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0, 0, 0, 1, 0, 0, 0]},
    'RigidBody2D': {'nodeType': 'RigidBody2D', 'referenceCoordinates': [0, 0, 0]},
    'GenericODE2': {'nodeType': 'GenericODE2', 'referenceCoordinates': [0, 0], 'numberOfODE2Coordinates': 2,
                    'initialCoordinates': [0, 0], 'initialCoordinates_t': [0, 0]},
    'GenericODE1': {'nodeType': 'GenericODE1', 'referenceCoordinates': [0, 0], 'numberOfODE1Coordinates': 2,
                    'initialCoordinates': [0, 0]},
}

# type name, node type, dictionary keys in order, a model dictionary (node numbers filled in by the test)
BODY_TYPES = [
    ('MassPoint', 'Point', ['objectType', 'physicsMass', 'nodeNumber', 'name', 'Vshow', 'VgraphicsData'],
     {'physicsMass': 2.5}),
    ('MassPoint2D', 'Point2D', ['objectType', 'physicsMass', 'nodeNumber', 'name', 'Vshow', 'VgraphicsData'],
     {'physicsMass': 1.5}),
    ('Mass1D', '1D', ['objectType', 'physicsMass', 'nodeNumber', 'referencePosition', 'referenceRotation', 'name', 'Vshow',
                      'VgraphicsData'],
     {'physicsMass': 3., 'referencePosition': [1, 2, 3], 'referenceRotation': [[0, -1, 0], [1, 0, 0], [0, 0, 1]]}),
    ('RotationalMass1D', '1D', ['objectType', 'physicsInertia', 'nodeNumber', 'referencePosition', 'referenceRotation', 'name',
                                'Vshow', 'VgraphicsData'],
     {'physicsInertia': 0.7, 'referencePosition': [0, 0, 1]}),
    ('RigidBody', 'RigidBodyEP', ['objectType', 'physicsMass', 'physicsInertia', 'physicsCenterOfMass', 'nodeNumber', 'name',
                                  'Vshow', 'VgraphicsDataUserFunction', 'VgraphicsData'],
     {'physicsMass': 2., 'physicsInertia': [1, 2, 3, 0, 0, 0.1], 'physicsCenterOfMass': [0, 0.1, 0]}),
    ('RigidBody2D', 'RigidBody2D', ['objectType', 'physicsMass', 'physicsInertia', 'nodeNumber', 'name', 'Vshow',
                                    'VgraphicsDataUserFunction', 'VgraphicsData'],
     {'physicsMass': 2., 'physicsInertia': 0.5}),
    ('Ground', None, ['objectType', 'referencePosition', 'name', 'Vshow', 'VgraphicsDataUserFunction', 'Vcolor', 'VgraphicsData'],
     {'referencePosition': [10, 0, 0], 'Vcolor': [1, 0, 0, 1]}),
    ('GenericODE2', 'GenericODE2', ['objectType', 'nodeNumbers', 'massMatrix', 'stiffnessMatrix', 'dampingMatrix', 'forceVector',
                                    'forceUserFunction', 'massMatrixUserFunction', 'coordinateIndexPerNode', 'tempCoordinates',
                                    'tempCoordinates_t', 'tempCoordinates_tt', 'name', 'Vshow', 'Vcolor', 'VtriangleMesh',
                                    'VshowNodes', 'VgraphicsDataUserFunction'],
     {'massMatrix': np.eye(2), 'stiffnessMatrix': 4 * np.eye(2), 'dampingMatrix': [], 'forceVector': [1, 0]}),
    ('GenericODE1', 'GenericODE1', ['objectType', 'nodeNumbers', 'systemMatrix', 'rhsVector', 'rhsUserFunction',
                                    'coordinateIndexPerNode', 'tempCoordinates', 'tempCoordinates_t', 'name', 'Vshow'],
     {'systemMatrix': [[0, 1], [-4, 0]], 'rhsVector': [0, 1]}),
]
IDS = [entry[0] for entry in BODY_TYPES]


def Body(mbs, typeName, nodeType, values):
    d = {'objectType': typeName}
    if nodeType is not None:
        node = mbs.AddNode(dict(NODES[nodeType]))
        key = 'nodeNumbers' if typeName.startswith('Generic') else 'nodeNumber'
        d[key] = [node] if key == 'nodeNumbers' else node
    d.update(values)
    return d


def Same(a, b):
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
        return (a.size == 0 and b.size == 0) or np.array_equal(a, b)
    index = (tobrel.NodeIndex, tobrel.ObjectIndex)
    if isinstance(a, index) or isinstance(b, index):
        return int(a) == int(b)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(Same(x, y) for x, y in zip(a, b))
    return a == b or (callable(a) and callable(b))


@pytest.mark.parametrize('typeName, nodeType, keys, values', BODY_TYPES, ids=IDS)
def test_defaults_round_trip_and_parameters(mbs, typeName, nodeType, keys, values):
    defaults = mbs.GetObjectDefaults(typeName)
    assert list(defaults.keys()) == keys
    assert defaults['objectType'] == typeName and defaults['name'] == '' and defaults['Vshow'] is True
    if 'nodeNumber' in keys:
        assert isinstance(defaults['nodeNumber'], tobrel.NodeIndex) and int(defaults['nodeNumber']) == -1
    for key in keys:
        if 'UserFunction' in key:
            assert defaults[key] == 0

    d = Body(mbs, typeName, nodeType, values)
    number = mbs.AddObject(d)
    assert isinstance(number, tobrel.ObjectIndex)
    read = mbs.GetObject(number)
    assert list(read.keys()) == keys
    assert read['name'] == 'object0'
    for key, value in values.items():
        assert Same(read[key], value), key

    # the object's own dictionary given back changes nothing
    mbs.ModifyObject(number, read)
    again = mbs.GetObject(number)
    for key in keys:
        assert Same(again[key], read[key]), key

    # every parameter name of the dictionary but the graphics list is readable
    for key in keys[1:]:
        if key == 'VgraphicsData':
            with pytest.raises(RuntimeError):
                mbs.GetObjectParameter(number, key)
        elif 'UserFunction' in key:  # none set: 0 in the dictionary, None as a parameter
            assert read[key] == 0 and mbs.GetObjectParameter(number, key) is None
        else:
            assert Same(mbs.GetObjectParameter(number, key), read[key]), key
    mbs.SetObjectParameter(number, 'name', 'renamed')
    assert mbs.GetObjectParameter(number, 'name') == 'renamed'
    with pytest.raises(RuntimeError):
        mbs.GetObjectParameter(number, 'nodeNumberss')
    with pytest.raises(RuntimeError):
        mbs.SetObjectParameter(number, 'noSuchParameter', 1)


@pytest.mark.parametrize('typeName, nodeType, keys, values', BODY_TYPES, ids=IDS)
def test_optional_keys_keep_their_values_and_models_assemble(mbs, typeName, nodeType, keys, values):
    number = mbs.AddObject(Body(mbs, typeName, nodeType, values))
    optional = {'physicsCenterOfMass', 'referencePosition', 'referenceRotation', 'systemMatrix', 'rhsVector'} & set(values)
    if typeName == 'Ground':
        optional = set()  # the ground's position is required
    modifying = {k: v for k, v in mbs.GetObject(number).items() if k not in optional}
    mbs.ModifyObject(number, modifying)
    for key in optional:
        assert Same(mbs.GetObjectParameter(number, key), values[key]), key
    mbs.Assemble()


def test_graphics_list_is_kept(mbs):
    graphics = [{'type': 'Line', 'data': [0, 0, 0, 1, 0, 0], 'color': [1, 0, 0, 1]}]
    number = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0], 'VgraphicsData': graphics})
    d = mbs.GetObject(number)
    assert d['VgraphicsData'] == graphics
    graphics[0]['color'] = [0, 0, 0, 1]  # the item holds its own copy
    mbs.ModifyObject(number, d)
    assert mbs.GetObject(number)['VgraphicsData'][0]['color'] == [1, 0, 0, 1]


def test_graphics_read_back_shares_nothing(mbs):
    """the item keeps and returns deep copies: changing the script's inner lists or an earlier read-back
    changes neither a later read-back nor what a modify with the read-back dictionary draws"""
    import copy
    graphics = [{'type': 'Line', 'data': [0, 0, 0, 1, 0, 0], 'color': [1, 0, 0, 1]},
                {'type': 'TriangleList', 'points': [0, 0, 0, 1, 0, 0, 0, 1, 0], 'triangles': [0, 1, 2], 'colors': [0, 0, 1, 1] * 3},
                {'type': 'Text', 'position': [0, 0, 1], 'text': 'label', 'color': [0, 0, 0, 1]}]
    original = copy.deepcopy(graphics)
    number = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0], 'VgraphicsData': graphics})
    first = mbs.GetObject(number)['VgraphicsData']
    graphics[0]['color'][0] = 0.5  # the script's inner lists
    graphics[1]['points'][3] = 5.
    first[0]['data'][3] = 7.  # an earlier read-back
    first[1]['triangles'].append(0)
    second = mbs.GetObject(number)['VgraphicsData']
    assert second == original
    mbs.ModifyObject(number, mbs.GetObject(number))  # draws from the read-back: the original graphics
    assert mbs.GetObject(number)['VgraphicsData'] == original


TRIANGLE_INDICES = [  # case, value, accepted as
    ('int', 2, 2), ('integral float', 2.0, 2), ('numpy int', np.int64(2), 2), ('beyond int32', 2 ** 33, None), ('fraction', 2.5, None),
    ('nan', float('nan'), None), ('text', '2', None), ('negative', -1, None)]


@pytest.mark.parametrize('value, accepted', [c[1:] for c in TRIANGLE_INDICES], ids=[c[0] for c in TRIANGLE_INDICES])
def test_triangle_indices_are_integers_in_range(mbs, capfd, value, accepted):
    """a triangle index is an integer (a float only with an integer value); nothing is cut to an int"""
    points = [0, 0, 0, 1, 0, 0, 0, 1, 0]
    ground = {'objectType': 'Ground', 'referencePosition': [0, 0, 0],
              'VgraphicsData': [{'type': 'TriangleList', 'points': points, 'triangles': [0, 1, value]}]}
    node = mbs.AddNode(dict(NODES['GenericODE2']))
    generic = {'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': np.eye(2), 'stiffnessMatrix': np.eye(2),
               'dampingMatrix': [], 'forceVector': [], 'VtriangleMesh': [[0, 1, value]]}
    if accepted is None:
        with pytest.raises(RuntimeError) as refused:
            mbs.AddObject(ground)
        assert 'GraphicsData::TriangleList::triangles' in str(refused.value)
        if value != -1:  # a negative index is an integer: the mesh check of the assembly refuses it
            with pytest.raises(RuntimeError) as refused:
                mbs.AddObject(generic)
            assert "key 'VtriangleMesh'" in str(refused.value) and ('not an integer' in str(refused.value) or
                                                                    'outside the range of 32-bit integers' in str(refused.value) or
                                                                    "entries must be integers" in str(refused.value))
        assert mbs.systemData.NumberOfObjects() == 0
        return
    number = mbs.AddObject(ground)
    assert mbs.GetObject(number)['VgraphicsData'][0]['triangles'][2] == value
    number = mbs.AddObject(generic)
    assert mbs.GetObject(number)['VtriangleMesh'].tolist() == [[0, 1, accepted]]
    mbs.SetObjectParameter(number, 'VtriangleMesh', [[0, 1, 1]])
    with pytest.raises(RuntimeError, match="parameter 'VtriangleMesh'"):
        mbs.SetObjectParameter(number, 'VtriangleMesh', [[0, 1, 2 ** 40]])
    assert mbs.GetObject(number)['VtriangleMesh'].tolist() == [[0, 1, 1]]


def test_refused_input(mbs):
    node = mbs.AddNode(dict(NODES['Point']))
    with pytest.raises(RuntimeError):
        mbs.AddObject({'objectType': 'Masspoint', 'physicsMass': 1, 'nodeNumber': node})
    with pytest.raises((KeyError, RuntimeError), match='physicsMass'):  # a required key read by a cast
        mbs.AddObject({'objectType': 'MassPoint', 'nodeNumber': node})
    with pytest.raises(RuntimeError):  # an index of another kind
        mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1, 'nodeNumber': tobrel.ObjectIndex(0)})
    with pytest.raises(RuntimeError):  # a vector of the wrong length
        mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': 1, 'physicsInertia': [1, 2, 3], 'nodeNumber': node})
    with pytest.raises(RuntimeError):  # neither a function nor 0
        mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0], 'VgraphicsDataUserFunction': 'draw'})
    # a mass point on a 2D node fails the integrity check
    node2 = mbs.AddNode(dict(NODES['Point2D']))
    mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1, 'nodeNumber': node2})
    with pytest.raises(RuntimeError):
        mbs.Assemble()


def test_user_function_parameters(mbs):
    number = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0]})
    assert mbs.GetObjectParameter(number, 'VgraphicsDataUserFunction') is None
    assert mbs.GetObject(number)['VgraphicsDataUserFunction'] == 0

    def draw(mbs, objectNumber):
        return []

    mbs.SetObjectParameter(number, 'VgraphicsDataUserFunction', draw)
    assert callable(mbs.GetObjectParameter(number, 'VgraphicsDataUserFunction'))
    mbs.SetObjectParameter(number, 'VgraphicsDataUserFunction', 0)  # 0 keeps the function
    assert callable(mbs.GetObjectParameter(number, 'VgraphicsDataUserFunction'))
    mbs.ModifyObject(number, {'referencePosition': [0, 0, 0], 'name': 'ground', 'VgraphicsDataUserFunction': 0})  # a dictionary 0 empties it
    assert mbs.GetObjectParameter(number, 'VgraphicsDataUserFunction') is None
    with pytest.raises(RuntimeError):
        mbs.SetObjectParameter(number, 'VgraphicsDataUserFunction', 'draw')


def test_generic_objects_check_their_sizes(mbs):
    node = mbs.AddNode(dict(NODES['GenericODE2']))
    mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': np.eye(3), 'stiffnessMatrix': [],
                   'dampingMatrix': [], 'forceVector': []})
    with pytest.raises(RuntimeError):
        mbs.Assemble()
    with pytest.raises(RuntimeError):  # a node number that does not exist is reported
        mbs.AddObject({'objectType': 'GenericODE1', 'nodeNumbers': [5]})


def test_body_outputs_match_closed_forms(mbs):
    if not hasattr(mbs, 'GetObjectOutputBody'):
        pytest.skip('MainSystem.GetObjectOutputBody is not bound yet')
    point = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [1, 2, 3], 'initialCoordinates': [0.5, 0, 0],
                         'initialVelocities': [0, 2, 0]})
    mp = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 2, 'nodeNumber': point})
    node1D = mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': [0], 'initialCoordinates': [math.pi / 2],
                          'initialVelocities': [3]})
    rot = mbs.AddObject({'objectType': 'RotationalMass1D', 'physicsInertia': 1, 'nodeNumber': node1D,
                         'referencePosition': [0, 0, 1]})
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [10, 0, 0]})
    mbs.Assemble()
    Out = tobrel.OutputVariableType
    assert list(mbs.GetObjectOutputBody(mp, Out.Position, [1, 2, 3])) == pytest.approx([2.5, 4, 6])
    assert list(mbs.GetObjectOutputBody(mp, Out.Displacement, [1, 2, 3])) == pytest.approx([0.5, 0, 0])
    assert list(mbs.GetObjectOutputBody(mp, Out.Velocity, [1, 2, 3])) == pytest.approx([0, 2, 0])
    assert list(mbs.GetObjectOutputBody(rot, Out.Position, [1, 0, 0])) == pytest.approx([0, 1, 1])
    assert list(mbs.GetObjectOutputBody(rot, Out.Velocity, [1, 0, 0])) == pytest.approx([-3, 0, 0])
    assert mbs.GetObjectOutputBody(rot, Out.Rotation, [0, 0, 0]) == pytest.approx(math.pi / 2)  # one value: a float
    assert list(mbs.GetObjectOutputBody(ground, Out.Position, [1, 2, 3])) == pytest.approx([11, 2, 3])
    assert list(mbs.GetObjectOutputBody(ground, Out.RotationMatrix, [0, 0, 0])) == [1, 0, 0, 0, 1, 0, 0, 0, 1]
    with pytest.raises(RuntimeError):  # not among the mass point's output variables
        mbs.GetObjectOutputBody(mp, Out.Rotation, [0, 0, 0])
