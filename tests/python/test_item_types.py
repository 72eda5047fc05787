"""Every item type that has a table (tools/itemgen/tables/) has what the all-types tests
and the module need: its physics in src/items/, its drawing in src/graphics/ (or a place
among the types that draw nothing), a test model (tests/python/item_models.py), an item
in the fuzz model (tests/fuzz/model.py), for each of its user-function parameters a slot
of the fuzzer's item functions (ITEM_SLOTS of tests/fuzz/fuzzcases.py) on an item of the
type, and, for a constraint, a case of the jacobian table
(tests/cpp/test_constraint_jacobians.cpp). A new table or parameter without one of them
fails here, naming the type and what it lacks."""
import glob
import os
import re
import sys

import pytest

import tobrel
import item_models

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..'))
sys.path.insert(0, os.path.join(ROOT, 'tools', 'itemgen'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'fuzz'))
import item_types  # noqa: E402
import model as fuzz_model  # noqa: E402
import fuzzcases  # noqa: E402

# types whose visualization draws nothing: coordinates, data and sums with no place of their own
NOT_DRAWN = {
    ('Node', '1D'), ('Node', 'GenericData'), ('Node', 'GenericODE1'), ('Node', 'GenericODE2'),
    ('Object', 'ConnectorCoordinateVector'), ('Object', 'GenericODE1'),
    ('Marker', 'NodeCoordinate'), ('Marker', 'NodeODE1Coordinate'), ('Marker', 'NodeRotationCoordinate'),
    ('Marker', 'ObjectODE2Coordinates'),
    ('Load', 'Coordinate'), ('Sensor', 'Load'), ('Sensor', 'UserFunction'),
}
TEST_MODELS = {'Node': ('NODES', item_models.NODES), 'Object': ('OBJECTS', item_models.OBJECTS),
               'Marker': ('MARKERS', item_models.MARKERS)}
JACOBIAN_CASES = os.path.join('tests', 'cpp', 'test_constraint_jacobians.cpp')


def _sources(folder):
    return '\n'.join(open(f, encoding='utf-8').read()
                     for f in sorted(glob.glob(os.path.join(ROOT, 'src', folder, '**', '*.cpp'), recursive=True)))


ITEMS = _sources('items')
GRAPHICS = _sources('graphics')
with open(os.path.join(ROOT, JACOBIAN_CASES), encoding='utf-8') as f:
    JACOBIANS = f.read()


def fuzz_model_types():
    """the item types of the fuzz model, and the (kind, type name, key) that the slots of the
    fuzzer's item functions reach in it"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    model = fuzz_model.build(mbs)
    slots = set()
    for kind, role, key, _ in fuzzcases.ITEM_SLOTS:
        assert role in model.roles and model.roles[role][0] == kind, 'ITEM_SLOTS: no %s with the role %r in the fuzz model' % (kind, role)
        typeName = getattr(mbs, 'Get' + kind)(model.roles[role][1])[fuzzcases.TYPE_KEYS[kind]]
        assert key in user_function_keys(kind, typeName), \
            'ITEM_SLOTS: %r (role %r) is no user-function parameter of %s type %s' % (key, role, kind, typeName)
        slots.add((kind, typeName, key))
    return set(fuzz_model.ITEM_TYPES) - set(fuzz_model.missing_types(mbs)), slots


def user_function_keys(kind, typeName):
    """the keys of the type's user-function parameters (the computational ones; the drawing
    functions of the visualization are fuzzed by the window cases)"""
    return [f['key'] for f in item_types.table(kind, typeName).get('parameters', []) if f.get('kind') == 'PyFunction']


def lacks(kind, typeName, fuzz):
    fuzzTypes, fuzzSlots = fuzz
    """what the type lacks, one phrase each"""
    w = item_types.word(kind, typeName)
    what = []
    if not re.search(r'\bC%s::' % w, ITEMS):
        what.append('a physics file in src/items/ (definitions of C%s)' % w)
    operations = item_types.drawing_operations(kind, typeName)
    for op in operations:
        if not op.startswith('inherited') and not re.search(r'\bVisualization%s::%s\b' % (w, op), GRAPHICS):
            what.append('the drawing Visualization%s::%s in src/graphics/' % (w, op))
    if not operations and (kind, typeName) not in NOT_DRAWN:
        what.append("a drawing (UpdateGraphics in the table's visualizationMethods, defined in src/graphics/) "
                    "or a place in NOT_DRAWN of tests/python/test_item_types.py")
    if operations and (kind, typeName) in NOT_DRAWN:
        what.append('no place in NOT_DRAWN: the table declares a drawing')
    if kind in TEST_MODELS and typeName not in TEST_MODELS[kind][1]:
        what.append('a test model in tests/python/item_models.py (%s)' % TEST_MODELS[kind][0])
    if (kind, typeName) not in fuzzTypes:
        what.append('an item in the fuzz model (tests/fuzz/model.py)')
    for key in user_function_keys(kind, typeName):
        if (kind, typeName, key) not in fuzzSlots:
            what.append("a slot for '%s' in ITEM_SLOTS of tests/fuzz/fuzzcases.py (on an item of the type)" % key)
    if item_types.is_constraint(kind, typeName) and ("'objectType': '%s'" % typeName) not in JACOBIANS:
        what.append('a case in %s' % JACOBIAN_CASES)
    return what


@pytest.fixture(scope='module')
def fuzz_types():
    return fuzz_model_types()


@pytest.mark.parametrize('kind, typeName', item_types.ITEM_TYPES, ids=['%s%s' % t for t in item_types.ITEM_TYPES])
def test_every_type_has_physics_drawing_and_test_models(kind, typeName, fuzz_types):
    what = lacks(kind, typeName, fuzz_types)
    assert what == [], '%s type %s lacks: %s' % (kind, typeName, '; '.join(what))


def test_the_list_is_the_one_of_the_tables_and_the_module():
    tables = sorted(f[:-4] for f in os.listdir(item_types.TABLES) if f.endswith('.tbl'))
    assert tables == sorted(item_types.word(k, t) for k, t in item_types.ITEM_TYPES)
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    for kind, typeName in item_types.ITEM_TYPES:  # every listed type is one the module creates
        assert isinstance(getattr(mbs, 'Get%sDefaults' % kind)(typeName), dict), (kind, typeName)
    assert set(item_types.of_kind('Object')) >= set(item_models.OBJECTS)


def test_a_new_table_alone_is_named_with_everything_it_lacks(monkeypatch, fuzz_types):
    # the trial of a maintainer: a table, nothing else
    trial = {'kind': 'Object', 'typeName': 'TrialCoordinateSpring', 'computationalBase': 'CObjectConstraint',
             'parameters': [{'key': 'springForceUserFunction', 'kind': 'PyFunction', 'default': 0}],
             'visualizationMethods': ['void UpdateGraphics(const VisualizationSettings& visualizationSettings, '
                                      'VisualizationSystem* visualizationSystem, Index itemNumber) override']}
    monkeypatch.setitem(item_types._TABLES, ('Object', 'TrialCoordinateSpring'), trial)
    what = lacks('Object', 'TrialCoordinateSpring', fuzz_types)
    assert what == ['a physics file in src/items/ (definitions of CObjectTrialCoordinateSpring)',
                    'the drawing VisualizationObjectTrialCoordinateSpring::UpdateGraphics in src/graphics/',
                    'a test model in tests/python/item_models.py (OBJECTS)',
                    'an item in the fuzz model (tests/fuzz/model.py)',
                    "a slot for 'springForceUserFunction' in ITEM_SLOTS of tests/fuzz/fuzzcases.py (on an item of the type)",
                    'a case in tests/cpp/test_constraint_jacobians.cpp']
    # without a declared drawing it must be listed among the types that draw nothing
    del trial['visualizationMethods']
    assert any(w.startswith('a drawing (UpdateGraphics') for w in lacks('Object', 'TrialCoordinateSpring', fuzz_types))


# value kinds the fuzzer scales ('changedDuringRuns') and sets out of range as local indices ('localIndex')
SCALED_KINDS = {'Real', 'Vector', 'Vector2D', 'Vector3D', 'Vector4D', 'Vector6D', 'Vector7D', 'NumpyMatrix', 'NumpyVector', 'Matrix3D', 'Matrix6D'}
LOCAL_INDEX_KINDS = {'Index', 'IndexArray'}


def test_the_fuzzer_changes_the_fields_the_tables_mark(monkeypatch):
    for kind, typeName in item_types.ITEM_TYPES:
        t = item_types.table(kind, typeName)
        for f in t.get('parameters', []) + t.get('initialValues', []):
            if f.get('changedDuringRuns', False):
                assert f['kind'] in SCALED_KINDS, "%s type %s: '%s' is marked changedDuringRuns but is no number the fuzzer scales" % (kind, typeName, f['key'])
            if f.get('localIndex', False):
                assert f['kind'] in LOCAL_INDEX_KINDS, "%s type %s: '%s' is marked localIndex but is no index" % (kind, typeName, f['key'])
    assert fuzzcases.run_parameters('Object', 'GenericODE2') == ['massMatrix', 'stiffnessMatrix', 'forceVector']
    assert ('nodeNumbers', 'Node') in fuzzcases.parameter_targets('Object', 'ANCFCable2D')
    # a new table alone: its marked stiffness is changed in the middle of runs, its item numbers, counts
    # and marked local indices are set out of range by the directed cases
    trial = {'kind': 'Object', 'typeName': 'TrialSpring',
             'parameters': [{'key': 'markerNumbers', 'kind': 'MarkerIndexArray', 'default': [-1, -1]},
                            {'key': 'stiffness', 'kind': 'Real', 'default': 0, 'changedDuringRuns': True},
                            {'key': 'damping', 'kind': 'Real', 'default': 0},
                            {'key': 'numberOfTurns', 'kind': 'Index', 'default': 1, 'minimum': 0},
                            {'key': 'coordinate', 'kind': 'Index', 'default': 0, 'localIndex': True},
                            {'key': 'derived', 'kind': 'NodeIndex', 'default': -1, 'readOnly': True}]}
    monkeypatch.setitem(item_types._TABLES, ('Object', 'TrialSpring'), trial)
    assert fuzzcases.run_parameters('Object', 'TrialSpring') == ['stiffness']
    assert fuzzcases.parameter_targets('Object', 'TrialSpring') == [('markerNumbers', 'Marker'), ('numberOfTurns', 'count'), ('coordinate', 'local')]
