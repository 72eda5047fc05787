"""Tessellation settings far beyond what a drawing can use, drawn in a real window in both
threading modes: a shape whose records do not fit into a graphics list is left out with one
report (its item only), circles and the colour bar are drawn with what a window can show, and
the window, the images and the script go on. Real windows under Xvfb (./build.sh test)."""
import glob
import math
import os
import time

import pytest

from window_support import needsDisplay
import tobrel


def SpringModel(mbs, x0=0.):
    n0 = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0, 0, 0]})
    n1 = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [1, 0, 0], 'initialCoordinates': [x0, 0, 0]})
    mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1, 'nodeNumber': n1})
    m0 = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': n0})
    m1 = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': n1})
    mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [m0, m1], 'stiffness': 10, 'damping': 0,
                   'referenceLength': 1})


def CircleModel(mbs):
    mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0],
                   'VgraphicsData': [{'type': 'Circle', 'position': [0, 0, 0], 'radius': 0.5}]})


def PlanarNodeModel(mbs):
    node = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': [0, 0]})
    mbs.AddObject({'objectType': 'MassPoint2D', 'physicsMass': 1, 'nodeNumber': node})


def SpatialNodeModel(mbs):
    node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})
    mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1, 'nodeNumber': node})


def Record(vs, path):
    """the settings record of a dotted field path and the field's name"""
    record, name = path.rsplit('.', 1)
    for part in record.split('.'):
        vs = getattr(vs, part)
    return vs, name


def SetSetting(vs, path, value):
    record, name = Record(vs, path)
    setattr(record, name, value)


def Contour(vs):
    vs.contour.outputVariable = tobrel.OutputVariableType.Displacement
    vs.contour.showColorBar = True


def NodeSymbols(vs):
    """nodes drawn as spheres (3D) or circles (planar nodes), not as points"""
    vs.nodes.drawNodesAsPoint = False


geometryCases = [
    # model, extra settings, setting, value (32-bit counts wrap), the report printed once
    pytest.param(SpringModel, None, 'connectors.springNumberOfWindings', 2**28 + 1,
                 'drawing of object 1 failed: spring of 268435457 windings x 16 tiles: 4294967313 lines do not fit into a graphics list',
                 id='spring windings'),
    pytest.param(SpatialNodeModel, NodeSymbols, 'nodes.tiling', 2**16,
                 'drawing of node 0 failed: sphere of 65536 tiles: 17179869184 triangles do not fit into a graphics list',
                 id='node spheres'),
    pytest.param(CircleModel, None, 'general.circleTiling', 2**31 - 1,
                 'WARNING: circles of 2147483647 segments are drawn with 65536, more than any window shows', id='circle tiling'),
    pytest.param(PlanarNodeModel, NodeSymbols, 'nodes.tiling', 2**30,  # four times the tiling: saturated, not wrapped
                 'WARNING: circles of 2147483647 segments are drawn with 65536', id='planar node circles'),
    pytest.param(SpatialNodeModel, Contour, 'contour.colorBarTiling', 2**31 - 1, None, id='colour bar tiles'),
]


@needsDisplay
@pytest.mark.parametrize('multiThreaded', [True, False])
@pytest.mark.parametrize('model, prepare, setting, value, report', geometryCases)
def test_tilings_beyond_what_a_drawing_holds(stopped, tmp_path, capsys, multiThreaded, model, prepare, setting, value, report):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    model(mbs)
    mbs.Assemble()
    vs = SC.visualizationSettings
    vs.window.renderWindowSize = [160, 120]
    vs.general.useMultiThreadedRendering = multiThreaded
    vs.exportImages.saveImageFileName = os.path.join(str(tmp_path), 'frame')
    if prepare:
        prepare(vs)
    original = getattr(*Record(vs, setting))
    SetSetting(vs, setting, value)
    assert tobrel.StartRenderer()
    for i in range(3):  # the drawing goes on, images are written in time, the report comes once
        start = time.time()
        SC.RedrawAndSaveImage()
        assert time.time() - start < 5.
        tobrel.DoRendererIdleTasks(0.05)
    assert len(glob.glob(os.path.join(str(tmp_path), 'frame*.tga'))) == 3
    # the setting changed back while the window runs: drawn as usual, nothing reported
    SetSetting(vs, setting, original)
    vs.exportImages.saveImageFileName = os.path.join(str(tmp_path), 'after')
    SC.RedrawAndSaveImage()
    tobrel.DoRendererIdleTasks(0.05)
    assert len(glob.glob(os.path.join(str(tmp_path), 'after*.tga'))) == 1
    tobrel.StopRenderer()
    tobrel.DoRendererIdleTasks(0.01)  # prints queued by the render thread
    out = capsys.readouterr().out
    assert 'did not finish' not in out
    if report:
        assert out.count(report) == 1, out
    assert out.count('failed:') + out.count('WARNING: circles') <= 1, out


@needsDisplay
@pytest.mark.parametrize('multiThreaded', [True, False])
def test_spring_windings_changed_during_a_solve(stopped, capsys, multiThreaded):
    """a solve with the window open whose step function sets windings beyond a list and back:
    the spring is left out meanwhile, the solve is not disturbed (x = x0 cos(w t))"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    SpringModel(mbs, x0=0.01)
    vs = SC.visualizationSettings
    vs.window.renderWindowSize = [160, 120]
    vs.general.useMultiThreadedRendering = multiThreaded
    vs.general.graphicsUpdateInterval = 0.01

    def PreStep(mbs, t):
        vs.connectors.springNumberOfWindings = 2**28 + 1 if 0.2 <= t < 0.6 else 8
        return True

    mbs.SetPreStepUserFunction(PreStep)
    mbs.Assemble()
    settings = tobrel.SimulationSettings()
    settings.timeIntegration.endTime = 1.
    settings.timeIntegration.numberOfSteps = 200
    settings.timeIntegration.verboseMode = 0
    settings.timeIntegration.generalizedAlpha.spectralRadius = 1.  # no numerical damping
    settings.solutionSettings.writeSolutionToFile = False
    settings.solutionSettings.recordImagesInterval = 0.1  # frames also while the spring is left out
    vs.exportImages.saveImageFileName = 'frames/frame'
    assert tobrel.StartRenderer()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings) is True
    tobrel.StopRenderer()
    tobrel.DoRendererIdleTasks(0.01)
    out = capsys.readouterr().out
    assert len(glob.glob('frames/frame*.tga')) == 10
    assert out.count('spring of 268435457 windings x 16 tiles') == 1, out
    x = mbs.GetNodeOutput(1, tobrel.OutputVariableType.Position)[0]
    assert x == pytest.approx(1. + 0.01 * math.cos(math.sqrt(10.)), abs=2e-5)
