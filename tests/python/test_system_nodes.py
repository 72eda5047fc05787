"""Nodes through the MainSystem item interface: all twelve node types, table-driven."""
import numpy as np
import pytest

import tobrel

FIXED_KEYS = ['nodeType', 'referenceCoordinates', 'initialCoordinates', 'initialVelocities', 'name', 'Vshow', 'VdrawSize', 'Vcolor']

# type name, dictionary keys in order, default reference coordinates, a model dictionary,
# initial displacement of the model (coordinates read back after assembly)
NODE_TYPES = [
    ('Point', FIXED_KEYS, [0, 0, 0], {'referenceCoordinates': [1, 2, 3], 'initialCoordinates': [0.1, 0.2, 0.3]}, [0.1, 0.2, 0.3]),
    ('PointGround', ['nodeType', 'referenceCoordinates', 'name', 'Vshow', 'VdrawSize', 'Vcolor'], [0, 0, 0],
     {'referenceCoordinates': [1, 2, 3]}, []),
    ('Point2D', FIXED_KEYS, [0, 0], {'referenceCoordinates': [1, 2], 'initialCoordinates': [0.5, -0.5]}, [0.5, -0.5]),
    ('RigidBodyEP', FIXED_KEYS, [0] * 7, {'referenceCoordinates': [1, 2, 3, 1, 0, 0, 0]}, [0] * 7),
    ('RigidBodyRxyz', FIXED_KEYS, [0] * 6, {'referenceCoordinates': [1, 2, 3, 0, 0, 0], 'initialCoordinates': [0, 0, 0, 0.1, 0, 0]},
     [0, 0, 0, 0.1, 0, 0]),
    ('RigidBodyRotVecLG', FIXED_KEYS, [0] * 6, {'referenceCoordinates': [1, 2, 3, 0, 0, 0]}, [0] * 6),
    ('RigidBody2D', FIXED_KEYS, [0, 0, 0], {'referenceCoordinates': [1, 2, 0], 'initialCoordinates': [0, 0, 0.25]}, [0, 0, 0.25]),
    ('Point2DSlope1', FIXED_KEYS, [0, 0, 1, 0], {'referenceCoordinates': [1, 2, 1, 0]}, [0, 0, 0, 0]),
    ('1D', ['nodeType', 'referenceCoordinates', 'initialCoordinates', 'initialVelocities', 'name', 'Vshow'], [0],
     {'referenceCoordinates': [1], 'initialCoordinates': [0.5], 'initialVelocities': [0]}, 0.5),
    ('GenericODE2', ['nodeType', 'referenceCoordinates', 'numberOfODE2Coordinates', 'initialCoordinates', 'initialCoordinates_t', 'name',
                     'Vshow'], [],
     {'referenceCoordinates': [1, 2], 'numberOfODE2Coordinates': 2, 'initialCoordinates': [0.5, 0.25], 'initialCoordinates_t': [0, 0]},
     [0.5, 0.25]),
    ('GenericODE1', ['nodeType', 'referenceCoordinates', 'numberOfODE1Coordinates', 'initialCoordinates', 'name', 'Vshow'], [],
     {'referenceCoordinates': [1, 2], 'numberOfODE1Coordinates': 2, 'initialCoordinates': [0.5, 0.25]}, [0.5, 0.25]),
    ('GenericData', ['nodeType', 'numberOfDataCoordinates', 'initialCoordinates', 'name', 'Vshow'], None,
     {'numberOfDataCoordinates': 2, 'initialCoordinates': [0.5, 0.25]}, [0.5, 0.25]),
]
IDS = [entry[0] for entry in NODE_TYPES]


def Model(typeName, values, name=None):
    d = {'nodeType': typeName}
    d.update(values)
    if name is not None:
        d['name'] = name
    return d


@pytest.mark.parametrize('typeName, keys, defaultReference, values, displacement', NODE_TYPES, ids=IDS)
def test_defaults_keys_and_values(mbs, typeName, keys, defaultReference, values, displacement):
    defaults = mbs.GetNodeDefaults(typeName)
    assert list(defaults.keys()) == keys
    assert defaults['nodeType'] == typeName
    assert defaults['name'] == ''
    if defaultReference is not None:
        assert list(defaults['referenceCoordinates']) == pytest.approx(defaultReference)
    if 'VdrawSize' in keys:
        assert defaults['Vshow'] is True and defaults['VdrawSize'] == -1 and list(defaults['Vcolor']) == [-1, -1, -1, -1]
    else:
        assert defaults['Vshow'] is False


@pytest.mark.parametrize('typeName, keys, defaultReference, values, displacement', NODE_TYPES, ids=IDS)
def test_add_get_modify_parameters(mbs, typeName, keys, defaultReference, values, displacement):
    n = mbs.AddNode(Model(typeName, values, name='n0'))
    assert isinstance(n, tobrel.NodeIndex) and int(n) == 0
    assert mbs.systemData.NumberOfNodes() == 1
    d = mbs.GetNode(n)
    assert list(d.keys()) == keys
    for key, value in values.items():
        assert np.asarray(d[key], dtype=float).tolist() == pytest.approx(np.asarray(value, dtype=float).tolist())
    # a plain int reaches the same node
    assert mbs.GetNode(0) == d
    assert int(mbs.GetNodeNumber('n0')) == 0 and int(mbs.GetNodeNumber('nothere')) == -1

    mbs.SetNodeParameter(n, 'name', 'hub')
    assert mbs.GetNodeParameter(n, 'name') == 'hub'
    modified = mbs.GetNode(n)
    modified['Vshow'] = True
    modified['name'] = 'hub2'
    mbs.ModifyNode(n, modified)
    assert mbs.GetNode(n)['Vshow'] is True and mbs.GetNodeParameter(n, 'name') == 'hub2'
    for key in keys[1:]:
        assert np.asarray(mbs.GetNodeParameter(n, key)).tolist() == np.asarray(mbs.GetNode(n)[key]).tolist()


@pytest.mark.parametrize('typeName, keys, defaultReference, values, displacement', NODE_TYPES, ids=IDS)
def test_coordinates_output_after_assembly(mbs, typeName, keys, defaultReference, values, displacement):
    n = mbs.AddNode(Model(typeName, values))
    mbs.Assemble()
    assert mbs.systemIsConsistent
    for configuration in [tobrel.ConfigurationType.Initial, tobrel.ConfigurationType.Current]:
        value = mbs.GetNodeOutput(n, tobrel.OutputVariableType.Coordinates, configuration)
        expected = displacement
        if np.ndim(displacement) == 0:
            assert isinstance(value, float) and value == pytest.approx(expected)
        else:
            assert np.asarray(value).tolist() == pytest.approx(np.asarray(expected, dtype=float).tolist())


@pytest.mark.parametrize('typeName, reference, initial, position', [
    ('Point', [1, 2, 3], [0.1, 0.2, 0.3], [1.1, 2.2, 3.3]),
    ('Point2D', [1, 2], [0.5, -0.5], [1.5, 1.5, 0]),
    ('RigidBodyEP', [1, 2, 3, 1, 0, 0, 0], [0.5, 0, 0, 0, 0, 0, 0], [1.5, 2, 3]),
    ('RigidBody2D', [1, 2, 0], [0, 1, 0], [1, 3, 0]),
])
def test_position_is_reference_plus_displacement(mbs, typeName, reference, initial, position):
    n = mbs.AddNode({'nodeType': typeName, 'referenceCoordinates': reference, 'initialCoordinates': initial})
    mbs.Assemble()
    assert mbs.GetNodeOutput(n, tobrel.OutputVariableType.Position).tolist() == pytest.approx(position)
    # the default configuration is Current
    assert mbs.GetNodeOutput(n, variableType=tobrel.OutputVariableType.Position).tolist() == pytest.approx(position)


@pytest.mark.parametrize('output', ['Position', 'Displacement', 'Velocity'])
def test_start_of_step_before_a_solve_is_refused_in_words(SC, mbs, output):
    # the start-of-step configuration is filled by the first step of a solve, not by the assembly
    n = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [1, 2, 3], 'initialCoordinates': [0.5, 0, 0]})
    mbs.AddObject({'objectType': 'MassPoint', 'nodeNumber': n, 'physicsMass': 1.})
    mbs.Assemble()
    variable = getattr(tobrel.OutputVariableType, output)
    with pytest.raises(RuntimeError, match='filled by a solve'):
        mbs.GetNodeOutput(n, variable, tobrel.ConfigurationType.StartOfStep)
    s = tobrel.SimulationSettings()
    s.solutionSettings.writeSolutionToFile = False
    s.timeIntegration.endTime, s.timeIntegration.numberOfSteps = 0.1, 2
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    start = mbs.GetNodeOutput(n, variable, tobrel.ConfigurationType.StartOfStep)  # the free mass at rest
    expected = {'Position': [1.5, 2, 3], 'Displacement': [0.5, 0, 0], 'Velocity': [0, 0, 0]}[output]
    assert start.tolist() == pytest.approx(expected)


def test_rotation_matrix_of_unit_euler_parameters(mbs):
    n = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0, 0, 0, 1, 0, 0, 0]})
    mbs.Assemble()
    np.testing.assert_allclose(mbs.GetNodeOutput(n, tobrel.OutputVariableType.RotationMatrix), np.eye(3).flatten(), atol=1e-15)


def test_ode2_index_numbers_nodes_in_order(mbs):
    a = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})
    b = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': [0, 0]})
    c = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})
    ground = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0, 0, 0]})
    d = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})
    mbs.Assemble()
    assert [mbs.GetNodeODE2Index(i) for i in (a, b, c, d)] == [0, 3, 5, 8]
    assert mbs.systemData.ODE2Size() == 11
    # a ground point is numbered with the ODE2 nodes but owns no coordinate
    with pytest.raises(RuntimeError, match='MainSystem::GetNodeODE2Index: invalid access to node number %d: not an ODE2 node' % ground):
        mbs.GetNodeODE2Index(ground)


GENERIC_NODES = {
    'GenericODE2': lambda n: {'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': n, 'referenceCoordinates': [0.] * n,
                              'initialCoordinates': [0.5] * n, 'initialCoordinates_t': [0.] * n},
    'GenericODE1': lambda n: {'nodeType': 'GenericODE1', 'numberOfODE1Coordinates': n, 'referenceCoordinates': [0.] * n,
                              'initialCoordinates': [0.5] * n},
    'GenericData': lambda n: {'nodeType': 'GenericData', 'numberOfDataCoordinates': n, 'initialCoordinates': [0.5] * n},
}


@pytest.mark.parametrize('typeName', list(GENERIC_NODES))
def test_changed_coordinate_count_is_refused_until_the_next_assembly(mbs, typeName):
    """a node whose count no longer matches the assembled states would read the coordinates of other
    nodes or far beyond the states: its outputs are refused with a clear error until Assemble()"""
    model = GENERIC_NODES[typeName]
    mbs.AddNode(model(2))
    node = mbs.AddNode(model(2))  # not the first node: its range starts inside the states
    mbs.AddNode(model(2))
    mbs.Assemble()
    key = [k for k in model(1) if k.startswith('numberOf')][0]
    for count in (2 ** 31 - 1, 3, 1):
        mbs.ModifyNode(node, dict(mbs.GetNode(node), **{key: count}))
        with pytest.raises(RuntimeError, match='the node has %d coordinates, but had 2 when the system was assembled; call Assemble()' % count):
            mbs.GetNodeOutput(node, tobrel.OutputVariableType.Coordinates)
    mbs.ModifyNode(node, dict(mbs.GetNode(node), **model(3)))
    mbs.Assemble()
    assert list(mbs.GetNodeOutput(node, tobrel.OutputVariableType.Coordinates)) == [0.5] * 3


def ErrorText(capfd):
    out, err = capfd.readouterr()
    return out + err


@pytest.mark.parametrize('call, message', [
    (lambda mbs: mbs.AddNode({'nodeType': 'NoSuchNode'}), 'NoSuchNode'),
    (lambda mbs: mbs.GetNode(5), 'MainSystem::GetNode: invalid access to node number 5'),
    (lambda mbs: mbs.GetNode(tobrel.ObjectIndex(0)), "Expected NodeIndex, but received '0', type="),
    (lambda mbs: mbs.GetNode(-1), 'index < 0'),
    (lambda mbs: mbs.ModifyNode(3, {'name': 'x'}), 'MainSystem::ModifyNode: invalid access to node number 3'),
    (lambda mbs: mbs.GetNodeDefaults(''), "MainSystem::GetNodeDefaults: typeName needed'"),
    (lambda mbs: mbs.GetNodeDefaults('Pointy'), "MainSystem::GetNodeDefaults: unknown node type 'Pointy'"),
    (lambda mbs: mbs.GetNodeParameter(7, 'name'), 'MainSystem::GetNodeParameter: invalid access to node number 7'),
    (lambda mbs: mbs.SetNodeParameter(7, 'name', 'x'), 'MainSystem::SetNodeParameter: invalid access to node number 7'),
    (lambda mbs: mbs.SetNodeParameter(0, 'noSuchParameter', 1), 'noSuchParameter'),
    (lambda mbs: mbs.GetNodeOutput(9, tobrel.OutputVariableType.Position), 'MainSystem::GetNodeOutputVariable: invalid access to node number 9'),
    (lambda mbs: mbs.GetNodeODE2Index(9), 'MainSystem::GetNodeODE2Index: invalid access to node number 9 (index does not exist)'),
])
def test_refused_inputs_raise_and_leave_system_unchanged(mbs, capfd, call, message):
    mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [1, 2, 3], 'name': 'p'})
    before = mbs.GetNode(0)
    capfd.readouterr()
    with pytest.raises(RuntimeError) as info:
        call(mbs)
    assert message in ErrorText(capfd) + str(info.value)
    assert mbs.systemData.NumberOfNodes() == 1
    assert mbs.GetNode(0) == before


def test_refused_add_is_not_success_and_clears_consistency(mbs):
    mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [1, 2, 3]})
    mbs.Assemble()
    assert mbs.systemIsConsistent
    with pytest.raises(RuntimeError):
        mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [1, 2]})  # wrong size
    assert mbs.systemData.NumberOfNodes() == 1
    assert not mbs.systemIsConsistent


def test_argument_types_are_checked_before_anything_runs(mbs):
    with pytest.raises(TypeError):
        mbs.GetNodeDefaults(3)
    with pytest.raises(TypeError):
        mbs.ModifyNode(0, [1, 2])
    with pytest.raises(TypeError):
        mbs.GetNodeOutput(0, 'Position')


@pytest.mark.parametrize('kind', ['Object', 'Marker', 'Load', 'Sensor'])
def test_other_kinds_have_the_item_interface(mbs, kind):
    assert int(getattr(mbs, 'Get%sNumber' % kind)('nothing')) == -1
    with pytest.raises(RuntimeError):
        getattr(mbs, 'Get%s' % kind)(0)
    with pytest.raises(RuntimeError):
        getattr(mbs, 'Get%sDefaults' % kind)('')
    assert type(getattr(mbs, 'Get%sNumber' % kind)('nothing')).__name__ == kind + 'Index'
