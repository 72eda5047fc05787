"""A reported error is raised as the RuntimeError it left pending, whatever Python
work follows the report: getters that have reported build no return value (numpy
would raise SystemError, or hand back an empty array), a dictionary read that ends
in a conversion error raises that error with its key (not a stale report, not a
SystemError from a repr made with an error set), and the render state refuses
window sizes that have no integer value and floats that are not finite."""
import json
import math
import os
import re
import subprocess
import sys

import pytest

import tobrel

here = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------------------
# outputs that the item cannot serve: each case must raise RuntimeError, in a fresh
# process (the SystemError appeared when numpy's import ran with the error set, the
# empty array in processes where it had run before)

outputScript = r'''
import json, sys
if sys.argv[1] == 'numpyFirst':
    import numpy
import tobrel
SC = tobrel.SystemContainer()
mbs = SC.AddSystem()
n = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})
mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1, 'nodeNumber': n})
m = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': n})
markerSensor = mbs.AddSensor({'sensorType': 'Marker', 'markerNumber': m, 'writeToFile': False, 'fileName': '',
                              'outputVariableType': tobrel.OutputVariableType.Position})
nodeSensor = mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': n, 'writeToFile': False, 'fileName': '',
                            'outputVariableType': tobrel.OutputVariableType.Coordinates})
# a coordinate marker and a cable shape marker, whose coordinate sensors pass the assembly check
coordinateMarker = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': n, 'coordinate': 0})
cableNodes = [mbs.AddNode({'nodeType': 'Point2DSlope1', 'referenceCoordinates': [x, 0., 1., 0.]}) for x in (0., 1.)]
cable = mbs.AddObject({'objectType': 'ANCFCable2D', 'nodeNumbers': cableNodes, 'physicsLength': 1., 'physicsMassPerLength': 1.,
                       'physicsBendingStiffness': 1., 'physicsAxialStiffness': 1., 'physicsBendingDamping': 0.,
                       'physicsAxialDamping': 0., 'physicsReferenceAxialStrain': 0., 'physicsReferenceCurvature': 0.,
                       'useReducedOrderIntegration': False})
shapeMarker = mbs.AddMarker({'markerType': 'BodyCable2DShape', 'bodyNumber': cable, 'numberOfSegments': 2})
coordinateSensors = {name: mbs.AddSensor({'sensorType': 'Marker', 'markerNumber': marker, 'writeToFile': False, 'fileName': '',
                                          'outputVariableType': ovt})
                     for name, marker, ovt in [('coordinate marker sensor Coordinates', coordinateMarker, tobrel.OutputVariableType.Coordinates),
                                               ('coordinate marker sensor Coordinates_t', coordinateMarker, tobrel.OutputVariableType.Coordinates_t),
                                               ('cable marker sensor Coordinates', shapeMarker, tobrel.OutputVariableType.Coordinates)]}
disc = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0.5, 0.3, 0.]})
discBody = mbs.AddObject({'objectType': 'RigidBody2D', 'physicsMass': 1., 'physicsInertia': 1., 'nodeNumber': disc})
discMarker = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': discBody, 'localPosition': [0., 0., 0.]})
contactData = mbs.AddNode({'nodeType': 'GenericData', 'initialCoordinates': [1., 1., 0., 0., 0., 0.], 'numberOfDataCoordinates': 6})
contact = mbs.AddObject({'objectType': 'ContactFrictionCircleCable2D', 'markerNumbers': [discMarker, shapeMarker], 'nodeNumber': contactData,
                         'numberOfContactSegments': 2, 'contactStiffness': 1., 'contactDamping': 0., 'circleRadius': 0.1, 'offset': 0.,
                         'frictionVelocityPenalty': 1., 'frictionStiffness': 1., 'frictionCoefficient': 0.1})
mbs.Assemble()
OVT, CT = tobrel.OutputVariableType, tobrel.ConfigurationType
cases = {
    'node coordinates at start of step': lambda: mbs.GetNodeOutput(n, OVT.Coordinates, CT.StartOfStep),
    'node coordinates at EndOfEnumList': lambda: mbs.GetNodeOutput(n, OVT.Coordinates, CT.EndOfEnumList),
    'marker sensor at start of step': lambda: mbs.GetSensorValues(markerSensor, CT.StartOfStep),
    'marker sensor in reference configuration': lambda: mbs.GetSensorValues(markerSensor, CT.Reference),
    'node sensor at start of step': lambda: mbs.GetSensorValues(nodeSensor, CT.StartOfStep),
    'friction contact output': lambda: mbs.GetObjectOutput(contact, OVT.Distance),
}
cases.update({name: (lambda sensor=sensor: mbs.GetSensorValues(sensor)) for name, sensor in coordinateSensors.items()})
'''


def RunFresh(script, *arguments):
    """runs script (which defines the dictionary cases of calls) in a new interpreter and
    returns for each case the name of the exception and its text (or 'returned' and the value)"""
    script += '''
results = {}
for name, call in cases.items():
    try:
        results[name] = ['returned', repr(call())]
    except BaseException as e:
        results[name] = [type(e).__name__, str(e)]
print('RESULTS' + json.dumps(results))
'''
    env = dict(os.environ)
    env['PYTHONPATH'] = os.pathsep.join(p for p in [os.path.dirname(os.path.dirname(tobrel.__file__)), env.get('PYTHONPATH')] if p)
    done = subprocess.run([sys.executable, '-P', '-c', script, *arguments], capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    line = [l for l in done.stdout.splitlines() if l.startswith('RESULTS')][-1]
    return json.loads(line[len('RESULTS'):])


expectedOutputTexts = {
    'node coordinates at start of step': 'CNodePoint::GetOutputVariable: invalid configuration',
    'node coordinates at EndOfEnumList': 'CNodePoint::GetOutputVariable: invalid configuration',
    'marker sensor at start of step': 'marker values are only available at current configuration',
    'marker sensor in reference configuration': 'marker values are only available at current configuration',
    'node sensor at start of step': 'CNodePoint::GetOutputVariable: invalid configuration',
    'friction contact output': 'ObjectContactFrictionCircleCable2D::GetOutputVariableConnector not implemented',
    'coordinate marker sensor Coordinates': "SensorMarker: failed: OutputVariableType 'Coordinates' cannot be measured by a Marker sensor",
    'coordinate marker sensor Coordinates_t': "SensorMarker: failed: OutputVariableType 'Coordinates_t' cannot be measured by a Marker sensor",
    'cable marker sensor Coordinates': "SensorMarker: failed: OutputVariableType 'Coordinates' cannot be measured by a Marker sensor",
}


@pytest.mark.parametrize('order', ['numpyFirst', 'tobrelFirst'])
@pytest.mark.parametrize('run', [0, 1])
def test_output_that_cannot_be_served_raises_in_fresh_processes(order, run):
    results = RunFresh(outputScript, order)
    assert set(results) == set(expectedOutputTexts)
    for name, (kind, text) in results.items():
        assert kind == 'RuntimeError', (name, kind, text)
        assert expectedOutputTexts[name] in text, (name, text)


def test_getter_after_report_raises_and_the_next_call_works():
    """in one process: the failed call leaves no error behind, the next output is right"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    n = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [1, 2, 3]})
    mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1, 'nodeNumber': n})
    mbs.Assemble()
    for _ in range(3):
        with pytest.raises(RuntimeError, match='invalid configuration'):
            mbs.GetNodeOutput(n, tobrel.OutputVariableType.Coordinates, tobrel.ConfigurationType.StartOfStep)
        assert list(mbs.GetNodeOutput(n, tobrel.OutputVariableType.Position)) == [1., 2., 3.]
    # getters of the item interface that report before they would build their value
    with pytest.raises(RuntimeError, match='invalid access to node number'):
        mbs.GetNode(5)
    with pytest.raises(RuntimeError, match='unknown node type'):
        mbs.GetNodeDefaults('NoSuchNode')
    with pytest.raises(RuntimeError, match='invalid access to node number'):
        mbs.GetNodeOutput(7, tobrel.OutputVariableType.Position)
    assert mbs.GetNode(0)['referenceCoordinates'] == pytest.approx([1, 2, 3])


# ---------------------------------------------------------------------------
# dictionary reads ending in a conversion error after an earlier report

def SpringDamperModel():
    """two mass points tied by a spring-damper, and a ground with a graphics list"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    markers = []
    for x in [0., 1.]:
        n = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [x, 0, 0]})
        mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1, 'nodeNumber': n})
        markers.append(mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': n}))
    c = mbs.AddObject(dict(mbs.GetObjectDefaults('ConnectorSpringDamper'), markerNumbers=markers, stiffness=10.))
    g = mbs.AddObject(dict(mbs.GetObjectDefaults('Ground'), VgraphicsData=[{'type': 'Line', 'data': [0.] * 6, 'color': [1, 0, 0, 1]}]))
    return SC, mbs, c, g


def GraphicsList():
    """an unknown type (reported, the reading goes on), then a colour that is no number (the cast error)"""
    return [{'type': 'line'}, {'type': 'Line', 'data': [0.] * 6, 'color': ['r', 'g', 'b', 'a']}]


@pytest.mark.parametrize('infoFirst', [False, True])
@pytest.mark.parametrize('key', ['markerNumbers', 'VgraphicsData'])
def test_failed_read_raises_the_conversion_error_with_its_key(infoFirst, key):
    SC, mbs, c, g = SpringDamperModel()
    if infoFirst:
        mbs.systemData.Info()
    if key == 'markerNumbers':
        item, value = c, [tobrel.SensorIndex(0), {}]  # a reported index kind, then a value that is no index
    else:
        item, value = g, GraphicsList()
    before = mbs.GetObject(item)
    with pytest.raises(Exception) as caught:
        mbs.ModifyObject(item, dict(before, **{key: value}))
    error = caught.value
    assert type(error) is RuntimeError, repr(error)
    text = str(error)
    assert "key '" + key + "'" in text
    assert 'Unable to cast' in text  # the cast error that ended the reading
    assert 'Expected MarkerIndex' not in text and 'not supported' not in text  # not the earlier report
    # nothing was written, and no error is left behind
    assert str(mbs.GetObject(item)) == str(before)
    assert mbs.GetObject(c)['stiffness'] == 10.


readScript = '''
import json, sys
import tobrel
sys.path.insert(0, %r)
from test_pending_errors import SpringDamperModel, GraphicsList
SC, mbs, c, g = SpringDamperModel()
if sys.argv[1] == 'infoFirst':
    mbs.systemData.Info()
cases = {
    'markerNumbers': lambda: mbs.ModifyObject(c, dict(mbs.GetObject(c), markerNumbers=[tobrel.SensorIndex(0), {}])),
    'VgraphicsData': lambda: mbs.ModifyObject(g, dict(mbs.GetObject(g), VgraphicsData=GraphicsList())),
    'VgraphicsData on add': lambda: mbs.AddObject(dict(mbs.GetObjectDefaults('Ground'), VgraphicsData=GraphicsList())),
}
''' % here


@pytest.mark.parametrize('order', ['infoFirst', 'noInfo'])
def test_failed_reads_in_fresh_processes(order):
    for name, (kind, text) in RunFresh(readScript, order).items():
        assert kind == 'RuntimeError', (name, kind, text)
        key = name.split()[0]
        assert "key '" + key + "'" in text and 'Unable to cast' in text, (name, text)
        assert 'Expected MarkerIndex' not in text and 'not supported' not in text, (name, text)


def test_graphics_list_error_on_add_names_its_key():
    SC, mbs, c, g = SpringDamperModel()
    count = mbs.systemData.NumberOfObjects()
    with pytest.raises(Exception) as caught:
        mbs.AddObject(dict(mbs.GetObjectDefaults('Ground'), VgraphicsData=GraphicsList()))
    assert type(caught.value) is RuntimeError, repr(caught.value)
    assert "key 'VgraphicsData'" in str(caught.value) and 'Unable to cast' in str(caught.value)
    assert 'not supported' not in str(caught.value)
    assert mbs.systemData.NumberOfObjects() == count


# ---------------------------------------------------------------------------
# window size of the render state

@pytest.mark.parametrize('size', [[math.nan, 100], [100, math.inf], [-math.inf, 100], [3e9, 100], [100, -3e9],
                                  [2147483648., 1]])
def test_render_state_refuses_window_sizes_without_integer_value(size):
    SC = tobrel.SystemContainer()
    state = SC.GetRenderState()
    state['currentWindowSize'] = [640, 480]
    SC.SetRenderState(state)
    changed = dict(state, currentWindowSize=size, zoom=2.5)
    with pytest.raises(RuntimeError, match="'currentWindowSize' must hold two finite numbers"):
        SC.SetRenderState(changed)
    after = SC.GetRenderState()
    assert after['currentWindowSize'] == [640, 480]
    assert after['zoom'] == 2.5  # the other keys are read on


def test_render_state_window_size_truncated_at_the_int_limits():
    SC = tobrel.SystemContainer()
    state = SC.GetRenderState()
    for size, stored in [([800.9, 600.2], [800, 600]), ([2147483647.5, 0], [2147483647, 0]), ([-2147483648.5, 7], [-2147483648, 7])]:
        SC.SetRenderState(dict(state, currentWindowSize=size))
        assert SC.GetRenderState()['currentWindowSize'] == stored


# the other float fields of the render state: NaN, inf and values beyond the float range are refused by key
@pytest.mark.parametrize('key, value', [
    ('centerPoint', [0., math.nan, 0.]), ('centerPoint', [math.inf, 0., 0.]), ('centerPoint', [0., 0., 1e300]),
    ('zoom', math.nan), ('zoom', -math.inf), ('zoom', 1e39),
    ('maxSceneSize', math.inf), ('maxSceneSize', math.nan),
    ('modelRotation', [[1., 0., 0.], [0., math.nan, 0.], [0., 0., 1.]]), ('modelRotation', [[math.inf, 0., 0.], [0., 1., 0.], [0., 0., 1.]]),
])
def test_render_state_refuses_non_finite_floats_by_key(key, value):
    SC = tobrel.SystemContainer()
    state = SC.GetRenderState()
    state.update(centerPoint=[1., 2., 3.], zoom=1.5, maxSceneSize=4., currentWindowSize=[640, 480],
                 modelRotation=[[0., 1., 0.], [-1., 0., 0.], [0., 0., 1.]])
    SC.SetRenderState(state)
    stored = SC.GetRenderState()
    others = {'centerPoint': [-1., -2., -3.], 'zoom': 2.5, 'maxSceneSize': 8., 'currentWindowSize': [320, 240],
              'modelRotation': [[1., 0., 0.], [0., 1., 0.], [0., 0., 1.]]}
    changed = dict(state, **others)
    changed[key] = value
    with pytest.raises(RuntimeError, match="SetRenderState: '%s' must hold .*finite number" % key):
        SC.SetRenderState(changed)
    after = SC.GetRenderState()
    assert after[key] == stored[key]  # the refused key is left unchanged
    for other, expected in others.items():  # the other keys are read on
        if other != key:
            assert after[other] == expected, other


# values of another shape than the key's (a rotation of other than three rows of three, nested
# vectors, what is no array of numbers) are refused by key, like the non-finite values
@pytest.mark.parametrize('key, value, message', [
    ('modelRotation', [[1., 0.], [0., 1.]], '3 x 3 numbers .* of shape 2 x 2'),
    ('modelRotation', [[1., 0., 0.], [0., 1., 0.]], 'of shape 2 x 3'), ('modelRotation', [[1., 0.], [0., 1.], [0., 0.]], 'of shape 3 x 2'),
    ('modelRotation', [[1., 0., 0., 0.], [0., 1., 0., 0.], [0., 0., 1., 0.], [0., 0., 0., 1.]], 'of shape 4 x 4'),
    ('modelRotation', [1., 0., 0.], 'of shape 3'), ('modelRotation', [], 'of shape 0'),
    ('modelRotation', [[[1., 0., 0.]] * 3] * 3, 'of shape 3 x 3 x 3'), ('modelRotation', 1., r'of shape \(\)'),
    ('modelRotation', [[1., 0., 0.], [0., 1.], [0., 0., 1.]], r'3 x 3 numbers \(three rows of three\), but received \[\[1.0, 0.0, 0.0\], \[0.0, 1.0\], \[0.0, 0.0, 1.0\]\]'),
    ('modelRotation', 'xyz', '3 x 3 numbers .*, but received xyz'),
    ('centerPoint', [[1.], [2.], [3.]], r'three numbers, but received \[\[1.0\], \[2.0\], \[3.0\]\]'),
    ('currentWindowSize', [[320, 240]], r'two numbers, but received \[\[320, 240\]\]'),
])
def test_render_state_refuses_values_of_other_shapes_by_key(key, value, message):
    SC = tobrel.SystemContainer()
    state = dict(SC.GetRenderState(), centerPoint=[1., 2., 3.], zoom=1.5, maxSceneSize=4., currentWindowSize=[640, 480],
                 modelRotation=[[0., 1., 0.], [-1., 0., 0.], [0., 0., 1.]])
    SC.SetRenderState(state)
    stored = SC.GetRenderState()
    others = {'centerPoint': [-1., -2., -3.], 'zoom': 2.5, 'currentWindowSize': [320, 240],
              'modelRotation': [[1., 0., 0.], [0., 1., 0.], [0., 0., 1.]]}
    changed = dict(state, **others)
    changed[key] = value
    with pytest.raises(RuntimeError, match="SetRenderState: '%s' must hold .*%s; '%s' is left unchanged" % (key, message, key)) as error:
        SC.SetRenderState(changed)
    assert 'internal error' not in str(error.value)
    after = SC.GetRenderState()
    assert after[key] == stored[key]  # the refused key is left unchanged
    for other, expected in others.items():  # the other keys are read on
        if other != key:
            assert after[other] == expected, other


# a dictionary without some keys: one error naming each missing key and what it holds; the missing
# keys keep their values, the keys given are read (as the keys of a refused value are)
RENDER_KEYS = {'centerPoint': 'three numbers', 'maxSceneSize': 'a finite number', 'zoom': 'a finite number',
               'currentWindowSize': 'two numbers', 'modelRotation': 'three rows of three numbers'}


@pytest.mark.parametrize('missing', [list(RENDER_KEYS), ['centerPoint'], ['zoom'], ['modelRotation', 'maxSceneSize']],
                         ids=lambda m: '-'.join(m))
def test_render_state_without_keys_names_them_and_keeps_their_values(missing):
    SC = tobrel.SystemContainer()
    stored = dict(SC.GetRenderState(), centerPoint=[1., 2., 3.], zoom=1.5, maxSceneSize=4., currentWindowSize=[640, 480],
                  modelRotation=[[0., 1., 0.], [-1., 0., 0.], [0., 0., 1.]])
    SC.SetRenderState(stored)
    stored = SC.GetRenderState()
    others = {'centerPoint': [-1., -2., -3.], 'zoom': 2.5, 'maxSceneSize': 8., 'currentWindowSize': [320, 240],
              'modelRotation': [[1., 0., 0.], [0., 1., 0.], [0., 0., 1.]]}
    given = {k: v for k, v in others.items() if k not in missing}
    with pytest.raises(RuntimeError) as error:
        SC.SetRenderState(given)
    text = str(error.value)
    assert 'internal error' not in text and 'KeyError' not in text
    assert 'SetRenderState: the dictionary lacks the key' in text and 'left unchanged' in text
    for key in RENDER_KEYS:
        assert (("'%s' (%s" % (key, RENDER_KEYS[key])) in text) == (key in missing), key
    after = SC.GetRenderState()
    for key in RENDER_KEYS:
        assert after[key] == (stored[key] if key in missing else others[key]), key


# a number given as a list, a text or None is refused by key like a number that is not finite
@pytest.mark.parametrize('key, value', [('zoom', [2.5]), ('zoom', [1., 2.]), ('maxSceneSize', [8.]), ('maxSceneSize', 'large'),
                                        ('zoom', None)])
def test_render_state_refuses_numbers_of_another_form_by_key(key, value):
    SC = tobrel.SystemContainer()
    state = dict(SC.GetRenderState(), zoom=1.5, maxSceneSize=4., centerPoint=[1., 2., 3.])
    SC.SetRenderState(state)
    stored = SC.GetRenderState()
    changed = dict(stored, zoom=2.5, maxSceneSize=8., centerPoint=[-1., -2., -3.])
    changed[key] = value
    with pytest.raises(RuntimeError, match=r"SetRenderState: '%s' must hold a finite number within the float range, but received "
                                           r".*; '%s' is left unchanged" % (key, key)) as error:
        SC.SetRenderState(changed)
    assert 'internal error' not in str(error.value) and 'wrong form' not in str(error.value)
    after = SC.GetRenderState()
    assert after[key] == stored[key]
    for other in ('zoom', 'maxSceneSize', 'centerPoint'):
        if other != key:
            assert after[other] == changed[other], other
