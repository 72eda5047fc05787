"""What the items keep, read back as it was given: names (the names an add gives, names set by a script,
what the dictionaries, parameters and lookups by name read, and the uniqueness check of an add, for the
five item kinds) and the coordinate vectors of the 1D node (one item as a rule, any length accepted)."""
import math

import pytest

import tobrel


def Chain(mbs, n):
    """n 1D nodes with masses, a coordinate marker on each, springs between them, a load and a sensor on the first"""
    for i in range(n):
        node = mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': [0.]})
        mbs.AddObject({'objectType': 'Mass1D', 'physicsMass': 1., 'nodeNumber': node})
        mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
        if i > 0:
            mbs.AddObject({'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': [i - 1, i], 'stiffness': 1.})
    mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': 0, 'load': 1.})
    mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': 0, 'writeToFile': False, 'outputVariableType': tobrel.OutputVariableType.Coordinates})


KINDS = ['Node', 'Object', 'Marker', 'Load', 'Sensor']


def Count(mbs, kind):
    return getattr(mbs.systemData, 'NumberOf%ss' % kind)()


def test_default_names_read_and_look_up_by_every_route(mbs):
    Chain(mbs, 12)
    for kind in KINDS:
        word = kind.lower()
        for i in range(Count(mbs, kind)):
            name = word + str(i)
            assert getattr(mbs, 'Get' + kind)(i)['name'] == name
            assert getattr(mbs, 'Get%sParameter' % kind)(i, 'name') == name
            assert int(getattr(mbs, 'Get%sNumber' % kind)(name)) == i
        # what is not a name of this kind is found nowhere
        for other in [word, word + '012', word + '12x', word + '-1', word.capitalize() + '0', ('load' if kind != 'Load' else 'node') + '0',
                      word + str(Count(mbs, kind))]:
            assert int(getattr(mbs, 'Get%sNumber' % kind)(other)) == -1, other
    d = {'nodeType': '1D', 'referenceCoordinates': [0.]}
    mbs.AddNode(d)
    assert d['name'] == 'node12'  # the add writes the name it gives into the caller's dictionary


# names a script may set (SetParameter does not check the form), as they must read back
SET_NAMES = ['spring', '', 'node', 'node007', 'node0', 'node5', 'node 5', 'node5.', 'Node3', 'marker2', 'node' + '9' * 18,
             'node' + '9' * 19 + '1', 'a name longer than fifteen characters', 'n\u00e4me', 'node18446744073709551617']


@pytest.mark.parametrize('name', SET_NAMES)
def test_a_set_name_reads_back_as_set(mbs, name):
    Chain(mbs, 8)
    mbs.SetNodeParameter(3, 'name', name)
    assert mbs.GetNodeParameter(3, 'name') == name
    assert mbs.GetNode(3)['name'] == name
    # the lookup finds the first item of that name: an item before 3 keeps its default name
    assert int(mbs.GetNodeNumber(name)) == (0 if name == 'node0' else 3)
    # a node renamed into another node's default name: the lookup finds the first of the two
    if name == 'node5':
        mbs.SetNodeParameter(3, 'name', 'x')
        assert int(mbs.GetNodeNumber('node5')) == 5
    # the other items keep their names
    assert [mbs.GetNode(i)['name'] for i in range(8) if i != 3] == ['node%d' % i for i in range(8) if i != 3]


def test_names_through_modify_and_the_uniqueness_of_adds(mbs, capfd):
    Chain(mbs, 3)
    d = mbs.GetObject(1)
    d['name'] = 'mass1'
    mbs.ModifyObject(1, d)
    assert mbs.GetObject(1)['name'] == 'mass1' and int(mbs.GetObjectNumber('mass1')) == 1
    assert int(mbs.GetObjectNumber('object1')) == -1
    # a name given through a modify or a parameter is taken by the add's uniqueness check
    mbs.SetMarkerParameter(0, 'name', 'left')
    with pytest.raises(RuntimeError):
        mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': 0, 'coordinate': 0, 'name': 'left'})
    assert "'left' already exists" in capfd.readouterr().out
    with pytest.raises(RuntimeError):
        mbs.AddObject({'objectType': 'Mass1D', 'physicsMass': 1., 'nodeNumber': 0, 'name': 'mass1'})
    assert "'mass1' already exists" in capfd.readouterr().out
    # the default name of another kind is a free name here
    n = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': 0, 'coordinate': 0, 'name': 'node1'})
    assert mbs.GetMarker(n)['name'] == 'node1' and int(mbs.GetMarkerNumber('node1')) == int(n)
    assert int(mbs.GetNodeNumber('node1')) == 1


def test_names_survive_a_solve_and_a_new_container(SC):
    mbs = SC.AddSystem()
    Chain(mbs, 4)
    mbs.SetObjectParameter(2, 'name', 'the second mass, named at length')
    mbs.Assemble()
    s = tobrel.SimulationSettings()
    s.solutionSettings.writeSolutionToFile = False
    s.timeIntegration.numberOfSteps = 5
    s.timeIntegration.endTime = 0.01
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    assert [mbs.GetObject(i)['name'] for i in range(4)] == ['object0', 'object1', 'the second mass, named at length', 'object3']
    other = SC.AddSystem()
    Chain(other, 2)
    assert [other.GetNode(i)['name'] for i in range(2)] == ['node0', 'node1']


def Oscillator(SC, reference):
    """mass m on a 1D node, tied to a ground coordinate by a spring k: x0 = 0.01, v0 = 0.2"""
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': reference, 'initialCoordinates': [0.01], 'initialVelocities': [0.2]})
    mbs.AddObject({'objectType': 'Mass1D', 'physicsMass': 2., 'nodeNumber': node})
    ground = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    markers = [mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': n, 'coordinate': 0}) for n in (ground, node)]
    mbs.AddObject({'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': markers, 'stiffness': 50.})
    return mbs, node


# a vector of the 1D node set to another length and back: (key, values, the assembly's refusal)
NODE_VECTORS = [
    ('referenceCoordinates', [0.25, 1., 2.], 'size mismatch'),
    ('referenceCoordinates', [], 'size mismatch'),
    ('initialCoordinates', [0.01, 7.], 'inconsistent size of initial displacement coordinates vector (2)'),
    ('initialVelocities', [0.2, 0., 0., 0.], 'inconsistent size of initial velocity coordinate vector (4)'),
    ('initialVelocities', [], 'inconsistent size of initial velocity coordinate vector (0)'),
]


@pytest.mark.parametrize('key, values, refusal', NODE_VECTORS)
def test_node_vectors_of_any_length_read_back_and_the_oscillator_keeps_its_period(SC, capfd, key, values, refusal):
    mbs, node = Oscillator(SC, [0.25])
    original = mbs.GetNodeParameter(node, key)
    mbs.SetNodeParameter(node, key, values)
    assert list(mbs.GetNodeParameter(node, key)) == values and list(mbs.GetNode(node)[key]) == values
    d = mbs.GetNode(node)
    mbs.ModifyNode(node, d)
    assert list(mbs.GetNode(node)[key]) == values
    with pytest.raises(RuntimeError) as info:
        mbs.Assemble()
    assert refusal in capfd.readouterr().out + str(info.value)
    # back to one item: x(t) = x0 cos(w t) + v0 / w sin(w t) after two and a half periods
    mbs.SetNodeParameter(node, key, original)
    assert list(mbs.GetNode(node)[key]) == list(original)
    mbs.Assemble()
    w = math.sqrt(50. / 2.)
    t = 2.5 * 2 * math.pi / w
    s = tobrel.SimulationSettings()
    s.solutionSettings.writeSolutionToFile = False
    s.timeIntegration.numberOfSteps = 4000
    s.timeIntegration.endTime = t
    s.timeIntegration.generalizedAlpha.spectralRadius = 1.
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    x = mbs.systemData.GetODE2Coordinates()[0]
    assert x == pytest.approx(0.01 * math.cos(w * t) + 0.2 / w * math.sin(w * t), abs=2e-5)
    position = mbs.GetObjectOutputBody(0, tobrel.OutputVariableType.Position, [0., 0., 0.])
    assert position[0] == pytest.approx(0.25 + x, abs=1e-14)
