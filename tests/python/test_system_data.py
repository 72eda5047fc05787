"""SystemData: sizes, coordinates of the five configurations, states, local-to-global lists, Info."""
import numpy as np
import pytest

import tobrel

CT = tobrel.ConfigurationType
CONFIGURATIONS = [CT.Initial, CT.Current, CT.Reference, CT.StartOfStep, CT.Visualization]


@pytest.fixture
def assembled(mbs):
    mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [1, 2, 3], 'initialCoordinates': [0.1, 0.2, 0.3],
                 'initialVelocities': [1, 0, 0]})
    mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0, 0], 'numberOfODE2Coordinates': 2,
                 'initialCoordinates': [5, 6], 'initialCoordinates_t': [7, 8]})
    mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0, 0, 0, 1, 0, 0, 0]})  # 7 ODE2, 1 AE
    mbs.Assemble()
    return mbs


def test_before_assembly(mbs, capfd):
    data = mbs.systemData
    assert data.ODE2Size() == 0 and data.SystemSize() == 0
    assert data.GetODE2Coordinates().size == 0
    data.SetODE2Coordinates([])
    capfd.readouterr()
    with pytest.raises(RuntimeError):
        data.GetObjectLTGODE2(0)
    assert 'GetObjectLTGODE2: illegal index' in capfd.readouterr().out


def test_sizes_and_initial_state(assembled):
    data = assembled.systemData
    assert data.NumberOfNodes() == 3 and data.NumberOfObjects() == 0
    assert data.ODE2Size() == 12 and data.AEsize() == 1 and data.ODE1Size() == 0 and data.DataSize() == 0
    assert data.SystemSize() == data.ODE2Size() + data.ODE1Size() + data.AEsize()
    assert data.GetODE2Coordinates(configuration=CT.Initial).tolist() == pytest.approx([0.1, 0.2, 0.3, 5, 6] + [0] * 7)
    assert data.GetODE2Coordinates_t(CT.Initial).tolist() == pytest.approx([1, 0, 0, 7, 8] + [0] * 7)
    for configuration in [CT.Current, CT.Visualization]:
        assert data.GetODE2Coordinates(configuration).tolist() == data.GetODE2Coordinates(CT.Initial).tolist()
    assert data.GetODE2Coordinates(CT.Reference).tolist() == pytest.approx([1, 2, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0])


@pytest.mark.parametrize('getter, setter, size', [
    ('GetODE2Coordinates', 'SetODE2Coordinates', 12), ('GetODE2Coordinates_t', 'SetODE2Coordinates_t', 12),
    ('GetODE2Coordinates_tt', 'SetODE2Coordinates_tt', 12), ('GetAECoordinates', 'SetAECoordinates', 1),
    ('GetODE1Coordinates', 'SetODE1Coordinates', 0), ('GetDataCoordinates', 'SetDataCoordinates', 0),
])
def test_coordinate_set_get_and_size_check(assembled, getter, setter, size):
    data = assembled.systemData
    assert getattr(data, getter)().size == size
    for configuration in CONFIGURATIONS:
        n = getattr(data, getter)(configuration).size  # the size assembly gave this configuration
        values = np.arange(n, dtype=float) + 10 * int(configuration)
        getattr(data, setter)(values, configuration)   # a numpy array
        getattr(data, setter)(list(values), configuration=configuration)  # a list
        got = getattr(data, getter)(configuration)
        assert got.tolist() == values.tolist()
        got[:] = -1  # a copy: the system is not changed
        assert getattr(data, getter)(configuration).tolist() == values.tolist()
        short = setter.replace('Coordinates', 'Coords').replace('Set', 'SystemData::Set')
        with pytest.raises(RuntimeError, match='^' + short + ': incompatible size of vectors$'):
            getattr(data, setter)([0.] * (n + 1), configuration)
        assert getattr(data, getter)(configuration).tolist() == values.tolist()


def test_invalid_configuration(assembled):
    data = assembled.systemData
    with pytest.raises(RuntimeError, match=r'^ERROR: no valid configurationType in MainSystemData::GetCSystemState$'):
        data.GetTime(CT._None)
    with pytest.raises(RuntimeError, match=r'GetCSystemState \(const\)$'):
        data.GetODE2Coordinates(CT._None)
    with pytest.raises(RuntimeError, match=r'GetCSystemState$'):
        data.SetODE2Coordinates([0.] * 12, CT.EndOfEnumList)


def test_time(assembled):
    data = assembled.systemData
    data.SetTime(1.5)
    assert data.GetTime() == 1.5 and data.GetTime(CT.Initial) == 0
    data.SetTime(newTime=2.5, configurationType=CT.Initial)
    assert data.GetTime(configurationType=CT.Initial) == 2.5


def test_system_state_copy_between_configurations(assembled):
    data = assembled.systemData
    data.SetODE2Coordinates(list(range(12)))
    data.SetODE2Coordinates_tt([9.] * 12, CT.Initial)
    data.SetTime(3.0, CT.Initial)
    state = data.GetSystemState()
    assert len(state) == 5
    data.SetSystemState(state, CT.Initial)
    assert data.GetODE2Coordinates(CT.Initial).tolist() == list(range(12))
    assert data.GetODE2Coordinates_tt(CT.Initial).tolist() == [9.] * 12 and data.GetTime(CT.Initial) == 3.0


def test_system_state_partial_and_refused(assembled):
    data = assembled.systemData
    state = data.GetSystemState()
    state[0] = state[0] + 1
    state[1] = state[1] + 2
    with pytest.raises(IndexError):
        data.SetSystemState(state[:2], CT.Initial)
    assert data.GetODE2Coordinates(CT.Initial).tolist() == state[0].tolist()  # written before the failure
    before = data.GetODE2Coordinates(CT.Reference).tolist()
    with pytest.raises(TypeError):
        data.SetSystemState(tuple(data.GetSystemState()), CT.Reference)
    assert data.GetODE2Coordinates(CT.Reference).tolist() == before


def test_ltg_lists_refuse_bad_numbers(assembled, capfd):
    data = assembled.systemData
    with pytest.raises(RuntimeError, match=r'PackedIndexLists::operator\[\], i < 0'):
        data.GetObjectLTGODE2(-1)
    for name in ['GetObjectLTGODE2', 'GetObjectLTGODE1', 'GetObjectLTGAE', 'GetObjectLTGData']:
        capfd.readouterr()
        with pytest.raises(RuntimeError):
            getattr(data, name)(tobrel.ObjectIndex(0))
        assert name + ': illegal index' in capfd.readouterr().out


def test_info_prints_every_item(assembled, capfd):
    capfd.readouterr()
    assembled.systemData.Info()
    lines = capfd.readouterr().out.splitlines()
    assert lines[0] == 'node0:' and lines[2] == 'node1:' and lines[4] == 'node2:'
    assert lines[1] == '    ' + str(assembled.GetNode(0))
    assert len(lines) == 6


def test_standalone_system_data():
    data = tobrel.SystemData()
    assert data.NumberOfNodes() == 0 and data.NumberOfSensors() == 0
    data.Info()
    with pytest.raises(RuntimeError):
        data.ODE2Size()


def test_index_classes():
    for cls in [tobrel.NodeIndex, tobrel.ObjectIndex, tobrel.MarkerIndex, tobrel.LoadIndex, tobrel.SensorIndex]:
        assert cls().GetIndex() == -1 and repr(cls()) == '-1' and cls().GetTypeString() == cls.__name__
        i = cls(7)
        assert int(i) == 7 and i.__index__() == 7 and str(i) == '7'
        i.SetIndex(-5)
        assert i.GetIndex() == -5
    assert [10, 20, 30][tobrel.NodeIndex(1)] == 20 and len(range(tobrel.NodeIndex(3))) == 3
    assert tobrel.ObjectIndex(tobrel.NodeIndex(2)).GetIndex() == 2
    with pytest.raises(TypeError):
        tobrel.NodeIndex(2.0)
    with pytest.raises(TypeError):
        tobrel.NodeIndex('2')


INDEX_CLASSES = [tobrel.NodeIndex, tobrel.ObjectIndex, tobrel.MarkerIndex, tobrel.LoadIndex, tobrel.SensorIndex]


@pytest.mark.parametrize("cls", INDEX_CLASSES, ids=lambda c: c.__name__)
def test_index_numbers_are_read_as_every_bound_int_and_refused_calls_name_the_forms(cls):
    """construction and SetIndex take what every bound int argument takes (an int, a bool, an integer type
    with __index__ such as numpy's or another index) within 32 bits; anything else is a TypeError that lists
    the accepted forms and what the call received"""
    other_kind = INDEX_CLASSES[(INDEX_CLASSES.index(cls) + 1) % 5]
    accepted = [(7, 7), (True, 1), (np.int64(3), 3), (np.int32(-4), -4), (other_kind(4), 4), (-2**31, -2**31), (2**31 - 1, 2**31 - 1)]
    for value, number in accepted:
        assert cls(value).GetIndex() == number and cls(index=value).GetIndex() == number, value
        i = cls(0)
        i.SetIndex(value)
        assert i.GetIndex() == number, value
        i.SetIndex(index=value)
        assert int(i) == number, value
    path = 'tobrel.tobrelCPP.' + cls.__name__
    constructor = ('__init__(): incompatible constructor arguments. The following argument types are supported:\n'
                   '    1. %s()\n    2. %s(index: int)\n\nInvoked with: ' % (path, path))
    set_index = ('SetIndex(): incompatible function arguments. The following argument types are supported:\n'
                 '    1. (self: %s, index: int) -> None\n\nInvoked with: 5' % path)
    refused = [((2.0,), {}, '2.0'), (('2',), {}, "'2'"), ((None,), {}, 'None'), ((2**31,), {}, '2147483648'),
               ((-2**31 - 1,), {}, '-2147483649'), ((np.float64(3),), {}, '3.0'), ((1, 2), {}, '1, 2'),
               ((), {'idx': 7}, 'kwargs: idx=7'), ((1,), {'index': 2}, '1; kwargs: index=2')]
    for args, kwargs, received in refused:
        with pytest.raises(TypeError) as info:
            cls(*args, **kwargs)
        assert str(info.value) == constructor + received, (args, kwargs)
        i = cls(5)
        with pytest.raises(TypeError) as info:
            i.SetIndex(*args, **kwargs)
        assert str(info.value) == set_index + ('; ' if received.startswith('kwargs') else ', ') + received, (args, kwargs)
        assert i.GetIndex() == 5  # a refused SetIndex leaves the number
    with pytest.raises(TypeError, match=r'^GetIndex\(\): incompatible function arguments.*\n    1\. \(self: %s\) -> int\n\nInvoked with: 5, 1$' % path):
        cls(5).GetIndex(1)


def test_index_members_read_like_the_other_bound_members():
    N, O = tobrel.NodeIndex, tobrel.ObjectIndex
    assert N.SetIndex.__doc__ == 'SetIndex(self: tobrel.tobrelCPP.NodeIndex, index: int) -> None\n\nset index with index / int\n'
    assert O.__eq__.__doc__.startswith('__eq__(self: tobrel.tobrelCPP.ObjectIndex, other: object) -> object\n\n')
    assert N.__init__.__doc__.splitlines()[-1] == '2. __init__(self: tobrel.tobrelCPP.NodeIndex, index: int) -> None'
    assert (N.__module__, N.__name__, repr(N)) == ('tobrel.tobrelCPP', 'NodeIndex', "<class 'tobrel.tobrelCPP.NodeIndex'>")
    # the members called by name answer as the operators do
    i = N(3)
    assert i.__eq__(other=3) is True and i.__ne__(O(3)) is False and i.__eq__('3') is NotImplemented
    assert (i.__int__(), i.__index__(), i.__repr__(), i.__hash__()) == (3, 3, '3', hash(3)) and N(-1).__hash__() == hash(-1)
    assert f'{i}' == '3' and float(i) == 3.0 and bool(N(0)) and np.arange(5)[i] == 3
    with pytest.raises(TypeError):
        i < N(4)
    with pytest.raises(TypeError):
        i + 1


def test_index_subclasses_weak_references_and_copies():
    """a subclass of an index class is an index of its kind where item numbers are read; an index takes weak
    references; copies and pickles are refused, since nothing could tell them from the item they name"""
    import copy
    import pickle
    import weakref

    class Named(tobrel.NodeIndex):
        def __init__(self, number, label):
            super().__init__(number)
            self.label = label

    class OtherKind(tobrel.ObjectIndex):
        pass

    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.]})
    n = Named(0, 'base')
    assert isinstance(n, tobrel.NodeIndex) and n == node and hash(n) == hash(node) and n.label == 'base'
    assert n.GetTypeString() == 'NodeIndex' and repr(n) == '0' and [5, 6][n] == 5
    assert mbs.GetNode(n)['nodeType'] == 'Point'
    with pytest.raises(RuntimeError, match="Expected NodeIndex, but received '0', type=<class '.*OtherKind'>'"):
        mbs.GetNode(OtherKind(0))
    body = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': n})
    assert type(mbs.GetObject(body)['nodeNumber']) is tobrel.NodeIndex

    reference = weakref.ref(node)
    assert reference() is node
    del node
    assert reference() is None
    for make_copy in (copy.copy, copy.deepcopy, pickle.dumps):
        with pytest.raises(TypeError, match='cannot pickle'):
            make_copy(tobrel.MarkerIndex(2))


def test_an_index_object_is_small_and_a_failed_allocation_raises_memory_error(tmp_path):
    """scripts keep one or two index objects per item: each costs a few tens of bytes of resident memory,
    and an allocation that fails while one is made raises MemoryError (never a crash)"""
    import os
    import subprocess
    import sys
    if not os.path.exists('/proc/self/status'):
        pytest.skip('resident set from /proc')
    child = """
import gc, sys, tobrel
def resident():
    with open('/proc/self/status') as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith('VmRSS:'))
SC = tobrel.SystemContainer()
mbs = SC.AddSystem()
node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.]})
mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': node, 'name': 'mass'})
n = 400000
kept = [None] * n
gc.collect()
start = resident()
for i in range(n):
    kept[i] = tobrel.NodeIndex(i) if i % 2 else mbs.GetObjectNumber('mass')
print('bytes', (resident() - start) / n)
del kept
try:
    import _testcapi
except ImportError:
    sys.exit(0)
calls = {'constructor': lambda: tobrel.MarkerIndex(index=5), 'SetIndex': lambda: tobrel.NodeIndex(5).SetIndex(1.5),
         'made by the system': lambda: mbs.GetObjectNumber('mass')}
for name, call in calls.items():
    for start in range(40):  # the first, second, ... allocation of the call fails
        error = None
        _testcapi.set_nomemory(start, start + 1)
        try:
            result = call()
        except BaseException as e:
            error = e
        finally:
            _testcapi.remove_mem_hooks()
        if error is None:
            assert name != 'SetIndex' and int(result) == (5 if name == 'constructor' else 0), (name, start)
        else:
            assert type(error) is MemoryError or (name == 'SetIndex' and type(error) is TypeError and
                                                  str(error).startswith('SetIndex(): incompatible')), (name, start, repr(error))
print('allocations checked')
"""
    run = subprocess.run([sys.executable, '-c', child], cwd=tmp_path, capture_output=True, text=True, timeout=120,
                         env={**{k: v for k, v in os.environ.items() if k != 'PYTHONMALLOC'}, 'PYTHONPATH': os.pathsep.join(sys.path)})
    assert run.returncode == 0, run.stdout + run.stderr
    assert float(run.stdout.split()[1]) < 64  # the object of a 32-bit number (a bound C++ value costs some 140 bytes)


@pytest.mark.parametrize("cls", INDEX_CLASSES, ids=lambda c: c.__name__)
def test_indices_compare_and_hash_by_their_number(cls):
    other_kind = INDEX_CLASSES[(INDEX_CLASSES.index(cls) + 1) % 5]
    # (left, right, equal): an index equals every index and integer of its number, whatever the kind
    cases = [
        (cls(3), cls(3), True), (cls(3), 3, True), (3, cls(3), True), (cls(0), 0, True), (cls(), -1, True),
        (cls(3), np.int64(3), True), (np.int32(3), cls(3), True), (cls(3), other_kind(3), True), (other_kind(3), cls(3), True),
        (cls(3), cls(4), False), (cls(3), 4, False), (cls(3), other_kind(4), False),
        (cls(3), 3.0, False), (cls(1), True, False), (cls(3), "3", False), (cls(3), None, False), (cls(3), 2**70, False),
    ]
    for left, right, equal in cases:
        assert bool(left == right) is equal and bool(left != right) is (not equal), (left, right)
    for i in (-1, 0, 3, 2**31 - 1):
        assert hash(cls(i)) == hash(i) == hash(other_kind(i))

    # lookups by int and by index find the same entries
    numbers = {cls(i): i for i in range(5)}
    assert numbers[2] == 2 and numbers[cls(4)] == 4 and numbers[other_kind(1)] == 1 and 3 in numbers and cls(3) in set(range(5))
    assert [cls(i) for i in range(4)].index(2) == 2 and list(range(4)).index(cls(3)) == 3


def test_sets_and_dicts_of_item_numbers_do_not_depend_on_the_order_of_insertion():
    """equality is an equivalence relation: a set or dict of equal numbers keeps one entry, in every order"""
    import itertools
    for order in itertools.permutations([3] + [cls(3) for cls in INDEX_CLASSES]):
        assert len(set(order)) == 1, order
        d = {}
        for position, key in enumerate(order):
            d[key] = position
        assert list(d.values()) == [len(order) - 1], order  # one key, the last value
        assert all(d[cls(3)] == len(order) - 1 for cls in INDEX_CLASSES) and d[3] == len(order) - 1
    N, O = tobrel.NodeIndex, tobrel.ObjectIndex
    assert len({3, N(3), O(3)}) == len({N(3), O(3), 3}) == 1
    assert len({N(3), O(4), 3, 4}) == 2


def test_an_item_number_argument_takes_its_own_index_or_an_int_only():
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.]})
    body = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': node})
    marker = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0., 0., 0.]})
    load = mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': marker, 'loadVector': [0., 0., 1.]})
    sensor = mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': node, 'outputVariableType': tobrel.OutputVariableType.Position,
                            'storeInternal': True, 'writeToFile': False})
    getters = {tobrel.NodeIndex: mbs.GetNode, tobrel.ObjectIndex: mbs.GetObject, tobrel.MarkerIndex: mbs.GetMarker,
               tobrel.LoadIndex: mbs.GetLoad, tobrel.SensorIndex: mbs.GetSensor}
    assert all(number == 0 for number in (node, body, marker, load, sensor))
    for cls, get in getters.items():
        assert get(cls(0)) == get(0)
        for other in INDEX_CLASSES:
            if other is not cls:
                with pytest.raises(RuntimeError, match='Expected %s, but received' % cls.__name__):
                    get(other(0))


def test_item_numbers_of_a_model_compare_with_those_the_system_returns():
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    nodes = [mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [i, 0., 0.]}) for i in range(3)]
    bodies = [mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': n}) for n in nodes]
    markers = [mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': b, 'localPosition': [0., 0., 0.]}) for b in bodies]
    load = mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': markers[2], 'loadVector': [0., 0., 1.]})
    mbs.Assemble()
    assert nodes[0] == 0 and bodies[1] == 1 and load == 0
    # the item dictionaries give the numbers back: a search by == and a dictionary keyed by item numbers find them
    assert all(mbs.GetObject(b)['nodeNumber'] == n for b, n in zip(bodies, nodes))
    assert [b for b in bodies if mbs.GetObject(b)['nodeNumber'] == nodes[2]] == [bodies[2]]
    body_of_node = {mbs.GetObject(b)['nodeNumber']: b for b in bodies}
    assert body_of_node[nodes[1]] == bodies[1] and body_of_node[2] == 2
    assert mbs.GetMarker(markers[1])['bodyNumber'] == bodies[1] and mbs.GetLoad(load)['markerNumber'] == markers[2]
    # numbers compare as numbers, whatever their kind; the kind is checked where a number is read
    assert mbs.GetObject(bodies[0])['nodeNumber'] == bodies[0] and mbs.GetObject(bodies[0])['nodeNumber'] != bodies[1]
