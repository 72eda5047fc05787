"""Parameters that change what the system is assembled from, set one by one with the
Set...Parameter functions: item numbers must name existing items, and a changed
attachment, coordinate count or matrix size needs a new assembly (solves refuse until
then, and a running solve refuses the change). Results are checked against the statics
of masses on springs, q = f / k."""
import numpy as np
import pytest

import tobrel
import item_models

NOT_ASSEMBLED = 'system is inconsistent and cannot be solved'
REFUSAL = 'not allowed while the system is being solved'


def quiet(steps=10):
    s = tobrel.SimulationSettings()
    s.solutionSettings.writeSolutionToFile = False
    s.timeIntegration.verboseMode = 0
    s.staticSolver.verboseMode = 0
    s.timeIntegration.numberOfSteps = steps
    return s


def two_masses():
    """two 1D masses under unit loads: springs A (k = 9) and C (k = 3) hold mass 1, spring B (k = 4)
    holds mass 2, so q = (1/12, 1/4); returns SC, mbs and a dict of the items"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    ground = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    items = {'ground': ground}
    g = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': ground, 'coordinate': 0})
    for i in (1, 2):
        node = mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': [0.], 'initialCoordinates': [0.], 'initialVelocities': [0.]})
        items['node%d' % i] = node
        items['mass%d' % i] = mbs.AddObject({'objectType': 'Mass1D', 'physicsMass': 1., 'nodeNumber': node})
        items['marker%d' % i] = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
        items['load%d' % i] = mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': items['marker%d' % i], 'load': 1.})
    # spring A has a marker of its own, so that the marker can be moved as well
    items['markerA'] = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': items['node1'], 'coordinate': 0})
    for name, marker, k in (('springA', items['markerA'], 9.), ('springC', items['marker1'], 3.), ('springB', items['marker2'], 4.)):
        items[name] = mbs.AddObject({'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': [g, marker],
                                     'stiffness': k, 'damping': 0.})
    items['sensor'] = mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': items['node1'], 'writeToFile': False,
                                     'outputVariableType': tobrel.OutputVariableType.Coordinates})
    mbs.Assemble()
    return SC, mbs, items


def as_ints(value):
    """item numbers as plain ints (one number or a list)"""
    return [int(v) for v in value] if isinstance(value, list) else int(value)


def displacements(mbs):
    return list(mbs.systemData.GetODE2Coordinates())


# ---------------------------------------------------------------------------
# item numbers are checked when they are set

@pytest.mark.parametrize('setter, item, key, value, word', [
    ('SetObjectParameter', 'mass1', 'nodeNumber', 99, 'node'),
    ('SetObjectParameter', 'mass1', 'nodeNumber', -1, 'node'),
    ('SetObjectParameter', 'springA', 'markerNumbers', [0, 99], 'marker'),
    ('SetMarkerParameter', 'markerA', 'nodeNumber', 99, 'node'),
    ('SetLoadParameter', 'load1', 'markerNumber', 99, 'marker'),
    ('SetSensorParameter', 'sensor', 'nodeNumber', 99, 'node'),
])
def test_item_numbers_of_missing_items_are_refused_when_set(setter, item, key, value, word, capsys):
    SC, mbs, items = two_masses()
    get = getattr(mbs, setter.replace('Set', 'Get'))
    before = as_ints(get(items[item], key))
    with pytest.raises(RuntimeError, match="parameter '%s' must hold numbers of existing %ss" % (key, word)):
        getattr(mbs, setter)(items[item], key, value)
    assert 'does not exist' in capsys.readouterr().out
    assert as_ints(get(items[item], key)) == before  # the item is unchanged
    assert mbs.systemIsConsistent  # and the system still assembled: it solves the model as it was
    assert SC.StaticSolve(mbs, quiet())
    assert displacements(mbs) == pytest.approx([1. / 12, 1. / 4], rel=1e-10)


# ---------------------------------------------------------------------------
# a changed attachment needs a new assembly

ATTACHMENTS = [
    # spring A from mass 1 to mass 2: by the connector's markers or by its marker's node
    ('connector markers', lambda mbs, it: mbs.SetObjectParameter(it['springA'], 'markerNumbers', [0, it['marker2']])),
    ('marker node', lambda mbs, it: mbs.SetMarkerParameter(it['markerA'], 'nodeNumber', it['node2'])),
]


@pytest.mark.parametrize('name, attach', ATTACHMENTS, ids=[a[0] for a in ATTACHMENTS])
@pytest.mark.parametrize('solve', ['static', 'dynamic', 'solver class'])
def test_changed_attachment_is_solved_only_after_a_new_assembly(name, attach, solve, capsys):
    SC, mbs, items = two_masses()
    s = quiet()
    solver = tobrel.MainSolverStatic()
    if solve == 'solver class':
        assert solver.InitializeSolver(mbs, s)
    attach(mbs, items)
    assert not mbs.systemIsConsistent
    with pytest.raises(RuntimeError):
        if solve == 'static':
            SC.StaticSolve(mbs, s)
        elif solve == 'dynamic':
            SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
        else:
            solver.SolveSteps(mbs, s)
    assert displacements(mbs) == [0., 0.]  # nothing was solved
    capsys.readouterr()

    mbs.Assemble()
    if solve == 'solver class':
        assert solver.InitializeSolver(mbs, s)
        assert solver.SolveSteps(mbs, s)
        solver.FinalizeSolver(mbs, s)
    else:
        assert SC.StaticSolve(mbs, s)
    # spring A now holds mass 2 together with spring B: q = (1/3, 1/13)
    assert displacements(mbs) == pytest.approx([1. / 3, 1. / 13], rel=1e-10)


def test_the_same_numbers_and_other_parameters_need_no_assembly():
    SC, mbs, items = two_masses()
    mbs.SetObjectParameter(items['mass1'], 'nodeNumber', items['node1'])  # unchanged
    mbs.SetObjectParameter(items['springA'], 'stiffness', 21.)  # no attachment
    assert mbs.systemIsConsistent
    assert SC.StaticSolve(mbs, quiet())
    assert displacements(mbs) == pytest.approx([1. / 24, 1. / 4], rel=1e-10)


@pytest.mark.parametrize('change', [
    lambda mbs, it: mbs.SetObjectParameter(it['springA'], 'markerNumbers', [0, it['marker2']]),
    lambda mbs, it: mbs.SetMarkerParameter(it['markerA'], 'nodeNumber', it['node2']),
    lambda mbs, it: mbs.SetLoadParameter(it['load1'], 'markerNumber', it['marker2']),
    lambda mbs, it: mbs.SetSensorParameter(it['sensor'], 'nodeNumber', it['node2']),
], ids=['connector', 'marker', 'load', 'sensor'])
def test_attachment_changes_are_refused_during_a_solve(change, capsys):
    SC, mbs, items = two_masses()
    attempts = []

    def pre_step(mbs_, t):
        mbs_.SetObjectParameter(items['springA'], 'stiffness', 9.)  # a plain parameter stays allowed
        try:
            change(mbs_, items)
        except RuntimeError as e:
            attempts.append(str(e))
            raise
        return True

    mbs.SetPreStepUserFunction(pre_step)
    try:
        result = SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', quiet())
    except RuntimeError:
        result = None
    assert result is not True
    assert attempts and REFUSAL in attempts[0]
    assert mbs.systemIsConsistent  # the model was left as it was assembled
    mbs.SetPreStepUserFunction(None)
    assert SC.StaticSolve(mbs, quiet())
    assert displacements(mbs) == pytest.approx([1. / 12, 1. / 4], rel=1e-10)


# ---------------------------------------------------------------------------
# coordinate counts and sizes of matrices

def generic_oscillator(k=4., f=1., others=False):
    """a GenericODE2 oscillator k q = f (others: with a GenericODE1 and a GenericData node, which the
    static solver does not take)"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0.], 'initialCoordinates': [0.],
                        'initialCoordinates_t': [0.], 'numberOfODE2Coordinates': 1})
    body = mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': np.eye(1), 'stiffnessMatrix': k * np.eye(1),
                          'dampingMatrix': np.zeros((1, 1)), 'forceVector': [f]})
    nodes = {'GenericODE2': node}
    if others:
        nodes['GenericODE1'] = mbs.AddNode({'nodeType': 'GenericODE1', 'referenceCoordinates': [0.], 'initialCoordinates': [0.],
                                            'numberOfODE1Coordinates': 1})
        nodes['GenericData'] = mbs.AddNode({'nodeType': 'GenericData', 'initialCoordinates': [0.], 'numberOfDataCoordinates': 1})
    mbs.Assemble()
    return SC, mbs, node, body, nodes


@pytest.mark.parametrize('nodeType, key', [('GenericODE2', 'numberOfODE2Coordinates'), ('GenericODE1', 'numberOfODE1Coordinates'),
                                           ('GenericData', 'numberOfDataCoordinates')])
def test_negative_coordinate_counts_are_refused_by_key(nodeType, key):
    SC, mbs, node, body, nodes = generic_oscillator(others=True)
    with pytest.raises(RuntimeError, match=r"node 'node\d' \(type '%s'\): parameter '%s' must be >= 0, but received -1" % (nodeType, key)):
        mbs.SetNodeParameter(nodes[nodeType], key, -1)
    assert mbs.GetNodeParameter(nodes[nodeType], key) == 1
    d = mbs.GetNode(nodes[nodeType])
    d[key] = -1
    del d['name']
    with pytest.raises(RuntimeError, match="key '%s' must be >= 0" % key):
        mbs.AddNode(d)
    assert mbs.systemData.NumberOfNodes() == 3
    # the outputs of the node work as before
    assert float(mbs.GetNodeOutput(nodes[nodeType], tobrel.OutputVariableType.Coordinates)) == 0.


def test_changed_coordinate_count_needs_an_assembly(capsys):
    SC, mbs, node, body, nodes = generic_oscillator()
    mbs.SetNodeParameter(node, 'numberOfODE2Coordinates', 2)
    with pytest.raises(RuntimeError, match=NOT_ASSEMBLED):
        SC.StaticSolve(mbs, quiet())
    # a system declared assembled by hand is still refused: its states do not match the node
    mbs.systemIsConsistent = True
    for solve in (lambda: SC.StaticSolve(mbs, quiet()), lambda: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', quiet()),
                  lambda: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlphaOldSolver', quiet())):
        with pytest.raises(RuntimeError, match='node 0 has 2 coordinates, but had 1 when the system was assembled'):
            solve()
    mbs.SetNodeParameter(node, 'numberOfODE2Coordinates', 1)
    mbs.Assemble()
    assert SC.StaticSolve(mbs, quiet())
    assert displacements(mbs) == pytest.approx([0.25], rel=1e-12)


@pytest.mark.parametrize('key, value, message', [
    ('stiffnessMatrix', np.eye(2), r'stiffness matrix has size \(2 x 2\)'),
    ('massMatrix', np.eye(2), r'mass matrix has size \(2 x 2\)'),
    ('forceVector', [1., 2.], 'forceVector has size 2'),
])
def test_changed_matrix_size_is_reported_by_item_and_key_at_the_assembly(key, value, message, capsys):
    SC, mbs, node, body, nodes = generic_oscillator()
    before = mbs.GetObjectParameter(body, key)
    mbs.SetObjectParameter(body, key, value)
    with pytest.raises(RuntimeError, match=NOT_ASSEMBLED):
        SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', quiet())
    with pytest.raises(RuntimeError, match='Object 0 contains inconsistent data:\nObjectGenericODE2: .*' + message):
        mbs.Assemble()
    assert 'Size mismatch' not in capsys.readouterr().out
    mbs.SetObjectParameter(body, key, before)
    mbs.SetObjectParameter(body, 'stiffnessMatrix', 8. * np.eye(1))  # same size: no assembly needed for this one
    mbs.Assemble()
    assert SC.StaticSolve(mbs, quiet())
    assert displacements(mbs) == pytest.approx([1. / 8], rel=1e-12)


@pytest.mark.parametrize('kind, typeName, key, smallest', [
    ('Marker', 'BodyCable2DShape', 'numberOfSegments', 1),
    ('Object', 'ContactCircleCable2D', 'numberOfContactSegments', 0),
    ('Object', 'ContactFrictionCircleCable2D', 'numberOfContactSegments', 0),
])
def test_segment_counts_below_their_least_value_are_refused_by_key(kind, typeName, key, smallest):
    """the segment counts of the cable shape marker and of the circle-cable contacts, set and added"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    contact = item_models.OBJECTS[typeName if kind == 'Object' else 'ContactCircleCable2D'](mbs)
    number = contact if kind == 'Object' else mbs.GetObject(contact)['markerNumbers'][1]
    mbs.Assemble()
    get, set_ = getattr(mbs, 'Get%sParameter' % kind), getattr(mbs, 'Set%sParameter' % kind)
    before = get(number, key)
    with pytest.raises(RuntimeError, match="parameter '%s' must be >= %d, but received %d" % (key, smallest, smallest - 1)):
        set_(number, key, smallest - 1)
    assert get(number, key) == before
    d = getattr(mbs, 'Get%s' % kind)(number)
    d[key] = smallest - 1
    del d['name']
    with pytest.raises(RuntimeError, match="key '%s' must be >= %d" % (key, smallest)):
        getattr(mbs, 'Add%s' % kind)(d)


@pytest.mark.parametrize('step', ['AssembleCoordinates', 'AssembleLTGLists', 'AssembleInitializeSystemCoordinates'])
def test_separate_assembly_steps_refuse_items_that_fail_the_integrity_check(step):
    """a count far beyond the node's coordinates fails the assembly; a separate step of it, which
    trusts the items' sizes, is refused the same way instead of sizing the system by that count"""
    SC, mbs, node, body, nodes = generic_oscillator()
    mbs.SetNodeParameter(node, 'numberOfODE2Coordinates', 2**31 - 2)
    with pytest.raises(RuntimeError, match='inconsistent size'):
        mbs.Assemble()
    with pytest.raises(RuntimeError, match='inconsistent size'):
        getattr(mbs, step)()
    mbs.SetNodeParameter(node, 'numberOfODE2Coordinates', 1)
    getattr(mbs, step)()  # consistent again: the step runs
    mbs.Assemble()
    assert SC.StaticSolve(mbs, quiet())
    assert mbs.systemData.GetODE2Coordinates() == pytest.approx([1. / 4])
