"""A refused add, of any item kind, adds nothing and is never answered as a success.

Two failure paths: the factory refuses (unknown type, bad name, a value a converter rejects),
reports a user error and the call raises that RuntimeError; or reading the dictionary throws
(a required key that is missing, a value that does not cast), which the add reports and passes
on as a RuntimeError carrying the original text followed by the key and what it expects. A
refused modify raises the same and leaves the item as it was.
"""
import pytest

import tobrel

OVT = tobrel.OutputVariableType


def Model(interactive):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    n = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})
    o = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1, 'nodeNumber': n})
    m = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': o, 'localPosition': [0, 0, 0]})
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': m, 'loadVector': [0, 0, 1]})
    mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': n, 'outputVariableType': OVT.Position, 'writeToFile': False})
    mbs.Assemble()
    assert mbs.systemIsConsistent
    mbs.interactiveMode = interactive
    return SC, mbs


def Comparable(item):
    """an item's dictionary with stored functions left out (each read hands out a new callable)
    and item numbers as int (index objects compare by identity)"""
    return {key: int(value) if type(value).__name__.endswith('Index') else value
            for key, value in item.items() if not callable(value)}


def Counts(mbs):
    d = mbs.systemData
    return (d.NumberOfNodes(), d.NumberOfObjects(), d.NumberOfMarkers(), d.NumberOfLoads(), d.NumberOfSensors())


N, O, M = tobrel.NodeIndex(0), tobrel.ObjectIndex(0), tobrel.MarkerIndex(0)

# kind, dictionary (or other value), text the report or the exception must contain
REFUSED = [
    ('Node', {'nodeType': 'Pointx'}, "contains invalid node type 'Pointx'"),
    ('Node', {}, "must contain item 'nodeType'"),
    ('Node', {'nodeType': 'Point', 'referenceCoordinates': [1, 2]}, "failed to convert 'referenceCoordinates' into Vector3D"),
    ('Node', {'nodeType': 'Point', 'name': 'node7'}, "may not have the format 'node[0-9][...]'"),
    ('Node', {'nodeType': 'Point', 'name': 'node0'}, "'node0' already exists; item not added"),
    ('Node', 5, "TypeError: 'int' object is not iterable"),
    ('Object', {'objectType': 'Foo'}, "contains invalid object type 'Foo'"),
    ('Object', {'objectType': 'MassPoint'}, "KeyError: 'physicsMass'"),
    ('Object', {'objectType': 'MassPoint', 'physicsMass': 'heavy', 'nodeNumber': N}, 'Unable to cast'),
    ('Object', {'objectType': 'MassPoint', 'physicsMass': 1, 'nodeNumber': O}, 'Expected NodeIndex'),
    ('Marker', {'markerType': 'Foo'}, "contains invalid marker type 'Foo'"),
    ('Marker', {'markerType': 'BodyPosition'}, "KeyError: 'bodyNumber'"),
    ('Marker', {'markerType': 'BodyPosition', 'bodyNumber': N, 'localPosition': [0, 0, 0]}, 'Expected ObjectIndex'),
    ('Load', {'loadType': 'Foo'}, "contains invalid load type 'Foo'"),
    ('Load', {'loadType': 'ForceVector'}, "KeyError: 'markerNumber'"),
    ('Load', {'loadType': 'ForceVector', 'markerNumber': M, 'loadVector': [0, 0]}, "failed to convert 'loadVector' into Vector3D"),
    ('Sensor', {'sensorType': 'Foo'}, "contains invalid sensor type 'Foo'"),
    ('Sensor', {'sensorType': 'Node'}, "KeyError: 'nodeNumber'"),
    ('Sensor', None, "TypeError: 'NoneType' object is not iterable"),
]


@pytest.mark.parametrize('interactive', [False, True], ids=['plain', 'interactive'])
@pytest.mark.parametrize('kind, value, text', REFUSED)
def test_refused_add_adds_nothing_and_raises(capfd, interactive, kind, value, text):
    SC, mbs = Model(interactive)
    before = Counts(mbs)
    items = [Comparable(getattr(mbs, 'Get' + kind)(i)) for i in range(before[['Node', 'Object', 'Marker', 'Load', 'Sensor'].index(kind)])]
    capfd.readouterr()
    with pytest.raises(RuntimeError) as info:
        getattr(mbs, 'Add' + kind)(dict(value) if isinstance(value, dict) else value)  # the add writes the name into a dict
    out, err = capfd.readouterr()
    assert text in out + err + str(info.value)
    assert Counts(mbs) == before
    assert [Comparable(getattr(mbs, 'Get' + kind)(i)) for i in range(len(items))] == items
    if isinstance(value, dict) and not interactive:
        assert not mbs.systemIsConsistent  # the add marked the system as changed before it failed
    mbs.Assemble()  # the refused item left nothing half-built behind
    assert mbs.systemIsConsistent


@pytest.mark.parametrize('kind, number, dictionary, key', [
    ('Object', O, {'physicsMass': 2}, 'nodeNumber'),
    ('Marker', M, {}, 'bodyNumber'),
    ('Load', tobrel.LoadIndex(0), {}, 'markerNumber'),
    ('Sensor', tobrel.SensorIndex(0), {}, 'nodeNumber'),
])
def test_missing_key_in_add_and_in_modify(kind, number, dictionary, key):
    SC, mbs = Model(False)
    typeKey = kind.lower() + 'Type'
    typeName = mbs.__getattribute__('Get' + kind)(number)[typeKey]
    # the add reports and raises a RuntimeError with the KeyError's text, then says what is missing
    missing = "KeyError: '%s'\n.*: the required key '%s' .* is missing" % (key, key)
    with pytest.raises(RuntimeError, match=missing):
        getattr(mbs, 'Add' + kind)(dict(dictionary, **{typeKey: typeName}))
    # the modify raises the same, and leaves the item as it was
    before = Comparable(getattr(mbs, 'Get' + kind)(number))
    with pytest.raises(RuntimeError, match=missing):
        getattr(mbs, 'Modify' + kind)(number, dictionary)
    assert Comparable(getattr(mbs, 'Get' + kind)(number)) == before
    assert not mbs.systemIsConsistent
