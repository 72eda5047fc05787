"""Images of the render window in both threading modes: frames recorded during a
solve (recordImagesInterval), RedrawAndSaveImage, the file counter the script
sees, warnings of the frame printed once, and the view fitted to the model when a
drawn size or position is not finite. Real windows under Xvfb with Mesa's
softpipe driver (./build.sh test)."""
import glob
import math
import os
import time

import pytest

from window_support import needsDisplay
import tobrel


def Container(multiThreaded, imageFolder, systems=1):
    SC = tobrel.SystemContainer()
    systemList = [SC.AddSystem() for _ in range(systems)]
    vs = SC.visualizationSettings
    vs.window.renderWindowSize = [160, 120]
    vs.general.useMultiThreadedRendering = multiThreaded
    vs.general.graphicsUpdateInterval = 0.02
    vs.exportImages.saveImageFileName = os.path.join(str(imageFolder), 'frame')
    vs.exportImages.saveImageFileCounter = 0
    return SC, systemList


def ForcedMass(mbs, mass=2., force=3.):
    node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0.1, 0, 0]})
    mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': mass, 'nodeNumber': node})
    marker = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
    mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': marker, 'load': force})
    return node


def Frames(folder):
    return sorted(glob.glob(os.path.join(str(folder), 'frame*.tga')))


def TgaSize(fileName):
    with open(fileName, 'rb') as f:
        header = f.read(18)
    return header[12] + 256 * header[13], header[14] + 256 * header[15]


numberOfSteps = 20
# the stall this guards against: every requested frame waited 2 s for a timeout
stallSeconds = 2.


# ---------------------------------------------------------------------------
# threading mode x image recording

recordingCases = [
    # multiThreaded, recordImagesInterval, frames expected
    pytest.param(True, -1., 0, id='multi-threaded, no recording'),
    pytest.param(True, 0., numberOfSteps + 1, id='multi-threaded, every step'),  # the initial state too
    pytest.param(True, 0.049, 4, id='multi-threaded, every 5th step'),
    pytest.param(False, -1., 0, id='single-threaded, no recording'),
    pytest.param(False, 0., numberOfSteps + 1, id='single-threaded, every step'),
    pytest.param(False, 0.049, 4, id='single-threaded, every 5th step'),
]


@needsDisplay
@pytest.mark.parametrize('multiThreaded, interval, expectedFrames', recordingCases)
def test_frames_recorded_during_a_solve(stopped, tmp_path, capsys, multiThreaded, interval, expectedFrames):
    SC, [mbs] = Container(multiThreaded, tmp_path)
    mass, force, endTime = 2., 3., 0.2
    node = ForcedMass(mbs, mass, force)
    mbs.Assemble()
    settings = tobrel.SimulationSettings()
    settings.timeIntegration.endTime = endTime
    settings.timeIntegration.numberOfSteps = numberOfSteps
    settings.timeIntegration.verboseMode = 0
    settings.solutionSettings.writeSolutionToFile = False
    settings.solutionSettings.recordImagesInterval = interval
    assert tobrel.StartRenderer()
    tobrel.DoRendererIdleTasks(0.1)
    start = time.time()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings) is True
    elapsed = time.time() - start
    frames = Frames(tmp_path)  # all written before the solve returned
    counter = SC.visualizationSettings.exportImages.saveImageFileCounter
    tobrel.StopRenderer()
    out = capsys.readouterr().out

    assert 'timeout for record image' not in out
    assert len(frames) == expectedFrames
    assert [os.path.basename(f) for f in frames] == ['frame%05d.tga' % i for i in range(expectedFrames)]
    assert counter == expectedFrames
    for f in frames:
        assert TgaSize(f) == (160, 120)
    # well under one stall per frame (8.4 s for the 20 frames before)
    assert elapsed < max(1., 0.25 * stallSeconds * max(expectedFrames, 1)), elapsed
    # the motion is x = x0 + F t^2 / (2 m) in any case
    assert mbs.GetNodeOutput(node, tobrel.OutputVariableType.Position)[0] == pytest.approx(0.1 + force * endTime**2 / (2 * mass), rel=1e-8)


# a frame at every multiple of the interval that a step reaches (one per step at most); the
# multiples are not added up, so round-off in the step times loses none of them
multipleCases = [
    # recordImagesInterval, numberOfSteps over 1 s, frames: multiples k * interval <= 1 reached by distinct steps
    pytest.param(0.05, 20, 20, id='interval = step'),
    pytest.param(0.125, 400, 8, id='0.125 with 400 steps, t = 1 included'),
    pytest.param(0.07, 20, 14, id='0.07 with 0.05 steps, 0.35 and 0.7 on steps'),
    pytest.param(0.03, 20, 20, id='interval below the step: one frame per step'),
]


@needsDisplay
@pytest.mark.parametrize('multiThreaded', [True, False])
@pytest.mark.parametrize('interval, steps, expectedFrames', multipleCases)
def test_frames_at_every_multiple_of_the_interval(stopped, tmp_path, capsys, multiThreaded, interval, steps, expectedFrames):
    SC, [mbs] = Container(multiThreaded, tmp_path)
    ForcedMass(mbs)
    mbs.Assemble()
    settings = tobrel.SimulationSettings()
    settings.timeIntegration.endTime = 1.
    settings.timeIntegration.numberOfSteps = steps
    settings.timeIntegration.verboseMode = 0
    settings.solutionSettings.writeSolutionToFile = False
    settings.solutionSettings.recordImagesInterval = interval
    assert tobrel.StartRenderer()
    tobrel.DoRendererIdleTasks(0.1)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings) is True
    frames = Frames(tmp_path)
    tobrel.StopRenderer()
    assert 'timeout for record image' not in capsys.readouterr().out
    assert [os.path.basename(f) for f in frames] == ['frame%05d.tga' % i for i in range(expectedFrames)]
    assert SC.visualizationSettings.exportImages.saveImageFileCounter == expectedFrames


def TgaPixel(fileName, x, y):
    """blue, green, red of pixel (x, y), y from the bottom row"""
    with open(fileName, 'rb') as f:
        data = f.read()
    width = data[12] + 256 * data[13]
    i = 18 + 3 * (y * width + x)
    return tuple(data[i:i + 3])


@needsDisplay
@pytest.mark.parametrize('multiThreaded', [True, False])
def test_image_of_a_window_larger_than_the_screen(stopped, tmp_path, capsys, multiThreaded):
    """the window reaches 20 pixels beyond the right edge of the 1280 x 1024 screen of the test
    command: the image has the window's size and its content there too, and the process lives on"""
    SC, [mbs] = Container(multiThreaded, tmp_path)
    red = {'type': 'TriangleList', 'points': [-50, -50, 0, 50, -50, 0, 50, 50, 0, -50, 50, 0],
           'triangles': [0, 1, 2, 0, 2, 3], 'colors': [1, 0, 0, 1] * 4}  # covers the whole view
    mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0], 'VgraphicsData': [red]})
    mbs.Assemble()
    vs = SC.visualizationSettings
    vs.window.renderWindowSize = [1300, 500]
    vs.general.autoFitScene = False
    vs.general.drawCoordinateSystem = False
    vs.general.showComputationInfo = False
    vs.openGL.enableLighting = False
    vs.openGL.initialZoom = 1.
    assert tobrel.StartRenderer()
    tobrel.DoRendererIdleTasks(0.1)
    for i in range(2):  # and again: the window goes on
        SC.RedrawAndSaveImage()
        [image] = Frames(tmp_path)[i:i + 1]
        assert TgaSize(image) == (1300, 500)
        for x in (5, 650, 1285, 1299):  # the last two beyond the screen
            assert TgaPixel(image, x, 250) == (0, 0, 255), x
    tobrel.StopRenderer()
    out = capsys.readouterr().out
    assert 'did not finish' not in out
    assert 'window system reported an error' not in out


@needsDisplay
@pytest.mark.parametrize('multiThreaded', [True, False])
def test_redraw_and_save_image_counter_seen_at_once(stopped, tmp_path, capsys, multiThreaded):
    SC, [mbs] = Container(multiThreaded, tmp_path)
    ForcedMass(mbs)
    mbs.Assemble()
    assert tobrel.StartRenderer()
    tobrel.DoRendererIdleTasks(0.1)
    for i in range(1, 4):
        start = time.time()
        SC.RedrawAndSaveImage()
        assert time.time() - start < 1.
        assert SC.visualizationSettings.exportImages.saveImageFileCounter == i
        assert len(Frames(tmp_path)) == i
    # a counter set by the script is the one the next image uses
    SC.visualizationSettings.exportImages.saveImageFileCounter = 10
    SC.RedrawAndSaveImage()
    assert SC.visualizationSettings.exportImages.saveImageFileCounter == 11
    assert os.path.exists(os.path.join(str(tmp_path), 'frame00010.tga'))
    tobrel.StopRenderer()
    assert 'did not finish' not in capsys.readouterr().out


@needsDisplay
@pytest.mark.parametrize('multiThreaded', [True, False])
def test_colour_bar_warning_of_several_systems_once_per_start(stopped, tmp_path, capsys, multiThreaded):
    SC, systems = Container(multiThreaded, tmp_path, systems=2)
    for mbs in systems:
        ForcedMass(mbs)
        mbs.Assemble()
    vs = SC.visualizationSettings
    vs.contour.outputVariable = tobrel.OutputVariableType.Displacement
    vs.contour.showColorBar = True
    warning = 'contour plot color bar only works for one single system'
    for start in range(2):
        assert tobrel.StartRenderer()
        end = time.time() + 0.6
        while time.time() < end:
            tobrel.DoRendererIdleTasks(0.05)
            SC.RedrawAndSaveImage()  # frames for sure, in both modes
        tobrel.StopRenderer()
        tobrel.DoRendererIdleTasks(0.01)  # prints queued by the render thread
        assert capsys.readouterr().out.count(warning) == 1


# ---------------------------------------------------------------------------
# the view fitted to the model when a drawn size or position is not finite

def RedSquare(mbs, center, halfWidth=0.5):
    """a red square in the x-y plane around center, with a mass point and its sensor at center"""
    x, y = center
    points = [x - halfWidth, y - halfWidth, 0, x + halfWidth, y - halfWidth, 0,
              x + halfWidth, y + halfWidth, 0, x - halfWidth, y + halfWidth, 0]
    square = {'type': 'TriangleList', 'points': points, 'triangles': [0, 1, 2, 0, 2, 3], 'colors': [1, 0, 0, 1] * 4}
    mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0], 'VgraphicsData': [square]})
    node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [x, y, 0]})
    mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': node})
    mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': node, 'writeToFile': False,
                   'outputVariableType': tobrel.OutputVariableType.Position})


def PlainView(SC):
    vs = SC.visualizationSettings
    vs.general.drawWorldBasis = False
    vs.general.drawCoordinateSystem = False
    vs.general.showComputationInfo = False
    vs.openGL.enableLighting = False


def FiniteView(state):
    values = state['centerPoint'] + [state['zoom'], state['maxSceneSize']] + [v for row in state['modelRotation'] for v in row]
    return all(math.isfinite(v) for v in values)


def SquareShown(image, width=160, height=120):
    """the red square fills the middle of the image (off the node symbol at the centre) and not its corners"""
    red = (0, 0, 255)
    inside = [TgaPixel(image, width // 2 + dx, height // 2 + dy) for dx in (-20, 20) for dy in (-15, 15)]
    corners = [TgaPixel(image, x, y) for x in (2, width - 3) for y in (2, height - 3)]
    return all(p == red for p in inside) and all(p != red for p in corners)


def SensorSizeInf(SC, mbs):
    SC.visualizationSettings.sensors.defaultSize = math.inf


def RelativeSizesInf(SC, mbs):
    SC.visualizationSettings.openGL.initialMaxSceneSize = math.inf  # node and sensor sizes are relative to it


def TextBeyondTheFloatRange(SC, mbs):
    far = {'type': 'Text', 'position': [1e39, 0, 0], 'text': 'far', 'color': [0, 0, 0, 1]}
    mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0], 'VgraphicsData': [far]})


@needsDisplay
@pytest.mark.parametrize('multiThreaded', [True, False])
@pytest.mark.parametrize('change', [SensorSizeInf, RelativeSizesInf, TextBeyondTheFloatRange])
def test_zoom_all_counts_only_finite_extents(stopped, tmp_path, multiThreaded, change):
    """a symbol drawn with a size that is not finite, or text beyond the float range, does not count
    towards the scene box: zoom all centres the view on the model and the render state stays finite"""
    SC, [mbs] = Container(multiThreaded, tmp_path)
    RedSquare(mbs, (2., 1.))
    change(SC, mbs)
    mbs.Assemble()
    PlainView(SC)
    assert tobrel.StartRenderer()
    tobrel.DoRendererIdleTasks(0.1)
    SC.RenderEngineZoomAll()
    SC.RedrawAndSaveImage()
    tobrel.DoRendererIdleTasks(0.1)
    SC.RedrawAndSaveImage()
    state = SC.GetRenderState()
    assert FiniteView(state), state
    assert state['centerPoint'] == pytest.approx([2., 1., 0.], abs=1e-5)
    # the diagonal of the square or of the cube around the single node, times 0.4 or 0.5
    assert 0.5 < state['zoom'] < 1.
    assert SquareShown(Frames(tmp_path)[-1])
    SC.SetRenderState(state)  # what the window shows is a view the script may set
    tobrel.StopRenderer()
    assert FiniteView(tobrel.sys['renderState'])


@needsDisplay
@pytest.mark.parametrize('multiThreaded', [True, False])
def test_initial_view_values_that_are_not_finite_keep_the_view(stopped, tmp_path, multiThreaded):
    """without autoFitScene the window starts from the initial view of the settings; values there that
    are not finite keep the view set before, and the square stays in sight"""
    SC, [mbs] = Container(multiThreaded, tmp_path)
    RedSquare(mbs, (2., 1.))
    mbs.Assemble()
    PlainView(SC)
    rotation = [[1., 0., 0.], [0., -1., 0.], [0., 0., -1.]]  # turned about x: the square lies around (2, -1)
    SC.SetRenderState(dict(SC.GetRenderState(), centerPoint=[2., -1., 0.], zoom=0.8, maxSceneSize=3., modelRotation=rotation))
    gl = SC.visualizationSettings.openGL
    gl.initialCenterPoint = [math.nan, 0., 0.]
    gl.initialZoom = math.inf
    gl.initialMaxSceneSize = math.nan
    gl.initialModelRotation = [[math.nan, 0., 0.], [0., 1., 0.], [0., 0., 1.]]
    SC.visualizationSettings.general.autoFitScene = False
    assert tobrel.StartRenderer()
    tobrel.DoRendererIdleTasks(0.1)
    SC.RedrawAndSaveImage()
    state = SC.GetRenderState()
    assert FiniteView(state), state
    assert state['centerPoint'] == [2., -1., 0.] and state['zoom'] == pytest.approx(0.8) and state['maxSceneSize'] == 3.
    assert state['modelRotation'] == rotation
    assert SquareShown(Frames(tmp_path)[-1])
    tobrel.StopRenderer()
