"""Render window from Python: start and stop, the view stored at stop, solving
with and without a running renderer, key events sent through the X server,
and the dialogs module. The window tests need an X server (./build.sh test runs
them under xvfb-run with Mesa's softpipe driver)."""
import ctypes
import ctypes.util
import math
import os
import time

import pytest

from window_support import FakeInput, needsDisplay
import tobrel
import tobrel.GUI as GUI


def SmallContainer(multiThreaded=True):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    vs = SC.visualizationSettings
    vs.window.renderWindowSize = [200, 150]
    vs.general.useMultiThreadedRendering = multiThreaded
    return SC, mbs


def ForcedMass(mbs, mass, force):
    """a mass point on coordinate x under a constant force, starting at rest at x = 0.1"""
    node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0.1, 0, 0]})
    mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': mass, 'nodeNumber': node})
    marker = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
    mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': marker, 'load': force})
    return node


@needsDisplay
@pytest.mark.parametrize('multiThreaded', [True, False])
def test_start_stop_restart_and_view_at_stop(stopped, multiThreaded):
    SC, mbs = SmallContainer(multiThreaded)
    for cycle in range(3):
        assert tobrel.StartRenderer() is True
        tobrel.DoRendererIdleTasks(0.05)
        tobrel.StopRenderer()
        view = tobrel.sys['renderState']
        assert view['currentWindowSize'] == [200, 150]
    # StopRenderer without a window still stores the view of the attached container
    del tobrel.sys['renderState']
    tobrel.StopRenderer()
    assert tobrel.sys['renderState']['currentWindowSize'] == [200, 150]


@needsDisplay
def test_start_refused(stopped, capsys):
    SC, mbs = SmallContainer()
    assert tobrel.StartRenderer()
    assert tobrel.StartRenderer() is False  # a warning, no error
    assert 'OpenGL renderer already active' in capsys.readouterr().out
    tobrel.StopRenderer()
    SC.DetachFromRenderEngine()
    with pytest.raises(RuntimeError, match='No SystemContainer has been attached to renderer'):
        tobrel.StartRenderer()
    SC.AttachToRenderEngine()


@needsDisplay
@pytest.mark.parametrize('multiThreaded', [True, False])
def test_solve_with_renderer_running(stopped, multiThreaded):
    """the solver serves the window every step; the motion is x = x0 + F t^2 / (2 m) in any case"""
    SC, mbs = SmallContainer(multiThreaded)
    mass, force, endTime = 2., 3., 0.2
    node = ForcedMass(mbs, mass, force)
    mbs.Assemble()
    settings = tobrel.SimulationSettings()
    settings.timeIntegration.endTime = endTime
    settings.timeIntegration.numberOfSteps = 20
    settings.solutionSettings.writeSolutionToFile = False
    settings.timeIntegration.verboseMode = 0
    expected = 0.1 + force * endTime**2 / (2 * mass)
    assert tobrel.StartRenderer()
    frames = []
    SC.visualizationSettings.general.graphicsUpdateInterval = 0.02
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings) is True
    assert mbs.GetNodeOutput(node, tobrel.OutputVariableType.Position)[0] == pytest.approx(expected, rel=1e-8)
    tobrel.StopRenderer()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings) is True
    assert mbs.GetNodeOutput(node, tobrel.OutputVariableType.Position)[0] == pytest.approx(expected, rel=1e-8)


@needsDisplay
@pytest.mark.parametrize('solverName', ['GeneralizedAlpha', 'explicit solver class'])
def test_solve_stopped_by_window_closing_after_an_error_is_a_failure(stopped, solverName):
    """an error report closes the window; the solve it stops on the way is not reported as success
    (single-threaded: the window notices the report in the solve's first pass)"""
    SC, mbs = SmallContainer(False)
    node = ForcedMass(mbs, 2., 3.)
    mbs.Assemble()
    settings = tobrel.SimulationSettings()
    settings.timeIntegration.endTime = 0.2
    settings.timeIntegration.numberOfSteps = 20
    settings.solutionSettings.writeSolutionToFile = False
    settings.timeIntegration.verboseMode = 0
    if solverName == 'explicit solver class':
        settings.timeIntegration.explicitIntegration.dynamicSolverType = tobrel.DynamicSolverType.RK44
        solver = tobrel.MainSolverExplicit()
        run = lambda: solver.SolveSystem(mbs, settings)
    else:
        run = lambda: SC.TimeIntegrationSolve(mbs, solverName, settings)
    assert tobrel.StartRenderer()
    tobrel.DoRendererIdleTasks(0.02)
    with pytest.raises(RuntimeError, match='invalid configuration'):  # a report, caught by the script
        mbs.GetNodeOutput(node, tobrel.OutputVariableType.Coordinates, tobrel.ConfigurationType.StartOfStep)
    with pytest.raises(RuntimeError, match='because the render window closed after an error was reported'):
        run()
    assert mbs.systemData.GetTime() < 0.2
    # without the window the next run goes to its end
    assert run() is True
    assert mbs.systemData.GetTime() == pytest.approx(0.2)



@needsDisplay
@pytest.mark.parametrize('multiThreaded', [True, False])
def test_render_state_refused_while_the_window_draws(stopped, multiThreaded):
    """a dictionary without keys, or with a number given as a list, is refused by key while the window
    draws the view (the report closes the window, as every error report does): the refused keys keep
    the values set before, the keys given are read"""
    SC, mbs = SmallContainer(multiThreaded)
    ForcedMass(mbs, 1., 1.)
    mbs.Assemble()
    assert tobrel.StartRenderer()
    tobrel.DoRendererIdleTasks(0.05)
    set_before = dict(SC.GetRenderState(), centerPoint=[0.5, 0.25, 0.], zoom=1.5, maxSceneSize=4.,
                      modelRotation=[[0., 1., 0.], [-1., 0., 0.], [0., 0., 1.]])
    SC.SetRenderState(set_before)
    tobrel.DoRendererIdleTasks(0.05)
    with pytest.raises(RuntimeError, match=r"the dictionary lacks the keys 'centerPoint' .*'modelRotation' \(three rows of three "
                                           r"numbers\); these keys are left unchanged"):
        SC.SetRenderState({'zoom': 2.5, 'maxSceneSize': 8.})
    tobrel.DoRendererIdleTasks(0.05)
    with pytest.raises(RuntimeError, match="'zoom' must hold a finite number within the float range, but received \\[3.0\\]"):
        SC.SetRenderState(dict(SC.GetRenderState(), zoom=[3.], centerPoint=[1., 1., 0.]))
    tobrel.DoRendererIdleTasks(0.05)
    after = SC.GetRenderState()
    assert after['zoom'] == 2.5 and after['maxSceneSize'] == 8. and after['centerPoint'] == [1., 1., 0.]
    assert after['modelRotation'] == set_before['modelRotation']
    tobrel.StopRenderer()
    assert tobrel.sys['renderState']['zoom'] == 2.5  # the view the window kept at its stop


# ---------------------------------------------------------------------------
# events through the X server

@needsDisplay
def test_key_events_reach_the_key_press_function(stopped):
    """the window thread queues the events; the Python thread calls the function while it serves the window"""
    SC, mbs = SmallContainer(True)
    events = []

    def KeyPress(key, action, mods):
        events.append((key, action, mods))
        if key == ord('B'):
            raise ValueError('failing key function')
        return True

    SC.visualizationSettings.window.keyPressUserFunction = KeyPress
    assert tobrel.StartRenderer()
    tobrel.DoRendererIdleTasks(0.2)
    keys = FakeInput()
    try:
        keys.Key(ord('a'))
        tobrel.DoRendererIdleTasks(0.3)
        keys.Key(ord('b'))  # raises in the function: reported, the window and the script go on
        # the window thread queues press and release while the script is not serving it, so
        # both arrive in one batch even on a loaded machine
        time.sleep(0.5)
        tobrel.DoRendererIdleTasks(0.3)
        keys.Key(ord('n'))  # a display toggle of the window reaches the script's settings
        tobrel.DoRendererIdleTasks(0.3)
        assert SC.visualizationSettings.nodes.show is False
        keys.Key(0xff1b)  # Escape closes the window
        tobrel.DoRendererIdleTasks(0.5)
    finally:
        keys.Close()
    assert (65, 1, 0) in events and (65, 0, 0) in events
    assert (66, 1, 0) in events
    assert (66, 0, 0) not in events  # the rest of a failing batch is dropped
    SC.visualizationSettings.window.ResetKeyPressUserFunction()


@needsDisplay
@pytest.mark.parametrize('multiThreaded', [True, False])
def test_view_keys_and_wheel_with_step_factors_of_inf_keep_the_view(stopped, multiThreaded):
    """zoom, shift and rotation steps of inf (plain settings): a key or a wheel turn that would make
    the view NaN or inf leaves it as it was"""
    SC, mbs = SmallContainer(multiThreaded)
    ForcedMass(mbs, 1., 1.)
    mbs.Assemble()
    vs = SC.visualizationSettings
    vs.general.autoFitScene = False
    for name in ('zoomStepFactor', 'keypressTranslationStep', 'keypressRotationStep', 'mouseMoveRotationFactor'):
        setattr(vs.interactive, name, math.inf)
    assert tobrel.StartRenderer()
    tobrel.DoRendererIdleTasks(0.2)
    before = SC.GetRenderState()
    keys = FakeInput()
    try:
        for keysym in (ord(','), 0xff53, 0xffb2):  # zoom out, shift right, rotate about x (keypad 2)
            keys.Key(keysym)
            tobrel.DoRendererIdleTasks(0.1)
        keys.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        keys.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        keys.xtst.XTestFakeMotionEvent(keys.display, -1, 100, 75, 0)
        keys.xtst.XTestFakeButtonEvent(keys.display, 5, 1, 0)  # the wheel turned down: zoom out
        keys.xtst.XTestFakeButtonEvent(keys.display, 5, 0, 0)
        keys.x11.XFlush(keys.display)
        tobrel.DoRendererIdleTasks(0.2)
    finally:
        keys.Close()
    after = SC.GetRenderState()
    for key in ('centerPoint', 'zoom', 'maxSceneSize', 'modelRotation'):
        assert after[key] == before[key], key
    tobrel.StopRenderer()


# ---------------------------------------------------------------------------
# dialogs module

def test_dialog_values_from_text():
    cases = [
        ('True', 'bool', True), ('0', 'bool', False), ('2.5', 'float', 2.5), (' 7 ', 'PInt', 7),
        ('images/frame', 'FileName', 'images/frame'), ('[1, 2, 3]', 'Vector', [1, 2, 3]),
        ('[[1,0],[0,1]]', 'Matrix', [[1, 0], [0, 1]]),
        ('OutputVariableType.Displacement', 'OutputVariableType', tobrel.OutputVariableType.Displacement),
        ('Node', 'ItemType', tobrel.ItemType.Node),
    ]
    for text, typeName, value in cases:
        assert GUI.ConvertValue(text, typeName, tobrel) == value, (text, typeName)
    for text, typeName in [('yes', 'bool'), ('x', 'float'), ('1.5', 'Int'), ('3', 'Vector'), ('NoSuchValue', 'ItemType')]:
        with pytest.raises((ValueError, SyntaxError)):
            GUI.ConvertValue(text, typeName, tobrel)


@needsDisplay
def test_settings_dialog_returns_what_SetDictionary_accepts(monkeypatch):
    pytest.importorskip('tkinter')
    vs = tobrel.VisualizationSettings()
    typed = vs.GetDictionaryWithTypeInfo()
    seen = {}

    def RunDialog(dialog):
        # first a value that cannot be read: the dialog stays open; then a correct one
        paths = [label for label in dialog.root.children.values()]
        entry = dialog.entries[[p for p, e in GUI._Flatten(typed)].index('general.textSize')]
        entry.delete(0, 'end')
        entry.insert(0, 'large')
        dialog.Accept()
        seen['stayedOpen'] = not dialog.accepted
        entry.delete(0, 'end')
        entry.insert(0, '20')
        dialog.Accept()
        return dialog.accepted

    monkeypatch.setattr(GUI._FieldDialog, 'Run', RunDialog)
    values = GUI.EditDictionaryWithTypeInfo(typed, tobrel, 'Visualization Settings')
    assert seen['stayedOpen']
    vs.SetDictionary(values)
    assert vs.general.textSize == 20.
    assert vs.contour.outputVariable == tobrel.OutputVariableType._None

    # read-only display of an item dictionary: returned unchanged
    monkeypatch.setattr(GUI._FieldDialog, 'Run', lambda dialog: (dialog.Accept(), dialog.accepted)[1])
    item = {'name': 'mass', 'physicsMass': 2.0, 'nodeNumber': 0}
    assert GUI.EditDictionary(item, False, dialogName='properties of <mass>') is item


# a child script's access to the X server's test extension, for key presses sent to the window
XTEST_SETUP = r'''
x11 = ctypes.CDLL(ctypes.util.find_library('X11') or 'libX11.so.6')
xtst = ctypes.CDLL(ctypes.util.find_library('Xtst') or 'libXtst.so.6')
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(None)
'''

KEY_SENDER = r'''
import ctypes, ctypes.util, sys, time
''' + XTEST_SETUP + r'''code = x11.XKeysymToKeycode(display, int(sys.argv[1]))
end = time.time() + float(sys.argv[2])
while time.time() < end:
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XFlush(display)
    time.sleep(0.05)
'''


@needsDisplay
@pytest.mark.parametrize('multiThreaded', [True, False])
def test_paused_solve_continues_with_space(stopped, multiThreaded):
    """a solve that pauses after every step goes on when SPACE is pressed in the window
    (the key presses come from another process: the paused solver holds the interpreter)"""
    import subprocess
    import sys
    SC, mbs = SmallContainer(multiThreaded)
    mass, force, endTime = 1., 2., 0.05
    node = ForcedMass(mbs, mass, force)
    mbs.Assemble()
    settings = tobrel.SimulationSettings()
    settings.timeIntegration.endTime = endTime
    settings.timeIntegration.numberOfSteps = 5
    settings.timeIntegration.verboseMode = 0
    settings.solutionSettings.writeSolutionToFile = False
    settings.pauseAfterEachStep = True
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings)  # no renderer: no pause
    assert tobrel.StartRenderer()
    tobrel.DoRendererIdleTasks(0.2)
    sender = subprocess.Popen([sys.executable, '-c', KEY_SENDER, str(0x20), '20'])
    try:
        t0 = time.time()
        assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings)
        assert time.time() - t0 < 15.
    finally:
        sender.kill()
        sender.wait()
    assert mbs.GetNodeOutput(node, tobrel.OutputVariableType.Position)[0] == pytest.approx(0.1 + force * endTime**2 / (2 * mass), rel=1e-8)


def test_go_creates_container_and_system():
    namespace = {}
    exec('import tobrel\ntobrel.Go()', namespace)
    assert isinstance(namespace['systemContainer'], tobrel.SystemContainer)
    assert namespace['systemContainer'].NumberOfSystems() == 1
    assert namespace['mbs'].GetSystemContainer() is namespace['systemContainer']


@needsDisplay
def test_dialogs_from_keys_and_right_click(stopped, monkeypatch, capsys):
    """keys H, V and a right click on a body queue their dialogs; the Python thread runs them
    (the tkinter main loops are replaced by one that records the window and closes it)"""
    tkinter = pytest.importorskip('tkinter')
    import __main__
    opened = []

    def MainLoop(root, n=0):
        opened.append(root.title())
        root.destroy()

    monkeypatch.setattr(tkinter.Tk, 'mainloop', MainLoop)
    monkeypatch.setattr(__main__, 'tob', tobrel, raising=False)  # the alias the settings editor uses
    SC, mbs = SmallContainer(True)
    h = 0.4
    points = [c for z in (-h, h) for y in (-h, h) for x in (-h, h) for c in (x, y, z)]
    triangles = [0, 1, 3, 0, 3, 2, 4, 7, 5, 4, 6, 7, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3]
    mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0], 'name': 'box',
                   'VgraphicsData': [{'type': 'TriangleList', 'points': points, 'colors': [1, 0, 0, 1] * 8, 'triangles': triangles}]})
    mbs.Assemble()
    SC.visualizationSettings.general.autoFitScene = False
    assert tobrel.StartRenderer()
    SC.RedrawAndSaveImage()  # the graphics of the box are built
    tobrel.DoRendererIdleTasks(0.2)
    keys = FakeInput()

    def ServeUntil(condition, seconds=10.):
        end = time.time() + seconds
        while not condition() and time.time() < end:
            tobrel.DoRendererIdleTasks(0.05)

    try:
        renderWindow = keys.FocusedWindow()
        keys.Key(ord('h'))
        ServeUntil(lambda: len(opened) >= 1)
        keys.Focus(renderWindow)  # the closed dialog had taken it
        keys.Key(ord('v'))
        ServeUntil(lambda: len(opened) >= 2)
        # right click at the centre of the window (it sits at the top left corner of the screen)
        keys.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        keys.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        keys.xtst.XTestFakeMotionEvent(keys.display, -1, 100, 75, 0)
        keys.x11.XFlush(keys.display)
        tobrel.DoRendererIdleTasks(0.2)
        keys.xtst.XTestFakeButtonEvent(keys.display, 3, 1, 0)
        keys.xtst.XTestFakeButtonEvent(keys.display, 3, 0, 0)
        keys.x11.XFlush(keys.display)
        ServeUntil(lambda: len(opened) >= 3)
    finally:
        keys.Close()
    out = capsys.readouterr().out
    assert 'Help on keyboard commands and mouse' in opened
    assert 'Visualization Settings' in opened
    assert 'edit dialog for visualizationSettings failed' not in out
    assert 'properties of <box>' in opened, out
    assert tobrel.sys['currentRendererSelectionDict']['name'] == 'box'


# ---------------------------------------------------------------------------
# calls from inside a drawing: a graphics user function runs while the window waits for it

def RunChild(script, multiThreaded, folder, timeout):
    """runs script in a child process with this tobrel (window mode as its argument); a hang or a
    crash fails the calling test"""
    import subprocess
    import sys
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(tobrel.__file__))))
    child = subprocess.run([sys.executable, '-c', script, '1' if multiThreaded else '0'], cwd=folder, env=env,
                           capture_output=True, text=True, timeout=timeout)
    assert child.returncode == 0, child.stderr[-3000:]
    return child


DRAWING_CALLS = r'''
import json, os, sys, time
import tobrel
multiThreaded = sys.argv[1] == '1'
SC = tobrel.SystemContainer()
mbs = SC.AddSystem()
vs = SC.visualizationSettings
vs.window.renderWindowSize = [200, 150]
vs.general.useMultiThreadedRendering = multiThreaded
vs.general.graphicsUpdateInterval = 0.01
vs.exportImages.saveImageFileName = 'images/frame'
node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0.1, 0, 0]})
mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': node})
other = SC.AddSystem()  # shown in the same window, but not the system being drawn
otherNode = other.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0.1, 0]})
other.AddObject({'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': otherNode})
settings = tobrel.SimulationSettings()
settings.timeIntegration.endTime = 0.01
settings.timeIntegration.numberOfSteps = 2
settings.timeIntegration.verboseMode = 0
settings.solutionSettings.writeSolutionToFile = False
solver = tobrel.MainSolverImplicitSecondOrder()
refused = [
    ('SystemContainer::Reset', SC.Reset),
    ('MainSystem::Reset', mbs.Reset),
    ('SystemContainer::AddSystem', SC.AddSystem),
    ('SystemContainer::GetSystem', lambda: SC.GetSystem(5)),  # past the end: it would add a system
    ('SystemContainer::TimeIntegrationSolve', lambda: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings)),
    ('SystemContainer::StaticSolve', lambda: SC.StaticSolve(mbs, settings)),
    ('MainSolver::SolveSystem', lambda: solver.SolveSystem(mbs, settings)),
    ('MainSolver::InitializeSolver', lambda: solver.InitializeSolver(mbs, settings)),
    ('MainSolver::SolveSteps', lambda: solver.SolveSteps(mbs, settings)),
    ('StopRenderer', tobrel.StopRenderer),
    ('StartRenderer', tobrel.StartRenderer),
    ('DoRendererIdleTasks', lambda: tobrel.DoRendererIdleTasks(0.1)),
    ('SystemContainer::RedrawAndSaveImage', SC.RedrawAndSaveImage),
    ('SystemContainer::WaitForRenderEngineStopFlag', SC.WaitForRenderEngineStopFlag),
    ('SystemContainer::AttachToRenderEngine', SC.AttachToRenderEngine),
    ('SystemContainer::DetachFromRenderEngine', SC.DetachFromRenderEngine),
    ('MainSystem::WaitForUserToContinue', mbs.WaitForUserToContinue),
    # the drawing holds on to the items and their coordinate numbers: no add, modify or assembly
    ('MainSystem::Assemble', mbs.Assemble),
    ('MainSystem::AssembleLTGLists', mbs.AssembleLTGLists),
    ('MainSystem::AddNode', lambda: mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})),
    ('MainSystem::ModifyNode', lambda: mbs.ModifyNode(node, mbs.GetNode(node))),
    ('SystemContainer::SystemContainer', tobrel.SystemContainer),  # a new container attaches to the window
]
# what a drawing function may still do: change a parameter of the items it draws, assemble another system
allowed = [('SetNodeParameter', lambda: mbs.SetNodeParameter(node, 'referenceCoordinates', [0.2, 0, 0])),
           ('MainSystem::Assemble of another system', other.Assemble),
           ('MainSystem::AssembleCoordinates of another system', other.AssembleCoordinates)]
pending = list(refused) + list(allowed)
results = {}
calls = [0]

def Draw(mbs_, objectNumber):
    calls[0] += 1
    if pending:
        name, call = pending.pop(0)
        try:
            call()
            results[name] = 'accepted'
        except RuntimeError as error:
            results[name] = str(error)
    return [{'type': 'Line', 'data': [0, 0, 0, 1, 1, 0], 'color': [1, 0, 0, 1]}]

mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0], 'VgraphicsDataUserFunction': Draw})
mbs.Assemble()
assert tobrel.StartRenderer()
end = time.time() + 60
while (pending or calls[0] < len(results) + 3) and time.time() < end:
    mbs.SendRedrawSignal()
    tobrel.DoRendererIdleTasks(0.02)
# the window draws on: a redraw with an image, then a solve that serves the window
SC.RedrawAndSaveImage()
image = os.path.exists('images/frame00000.tga')
solved = SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings)
tobrel.StopRenderer()
print(json.dumps({'results': results, 'calls': calls[0], 'image': image, 'solved': solved,
                  'refused': [name for name, call in refused], 'allowed': [name for name, call in allowed]}))
'''


@needsDisplay
@pytest.mark.parametrize('multiThreaded', [True, False])
def test_graphics_user_function_may_not_reset_solve_or_serve_the_window(multiThreaded, tmp_path):
    """a drawing function that resets, solves, stops, serves the window or saves an image is refused
    (the window waits for the drawing function), and so is an add or modify of items and the assembly of
    the system drawn, in both window modes; the drawing goes on, and the function may still change
    parameters and assemble another system. A child process: a hang fails the test."""
    import json
    child = RunChild(DRAWING_CALLS, multiThreaded, tmp_path, 120)
    report = json.loads(child.stdout.strip().splitlines()[-1])
    for name in report['refused']:
        assert name + ': not allowed while the render window draws (called from a graphics user function' in report['results'][name], \
            (name, report['results'][name])
    for name in report['allowed']:
        assert report['results'][name] == 'accepted', (name, report['results'][name])
    assert report['calls'] >= len(report['results']) + 3  # drawn again after every refused call
    assert report['image'] and report['solved']


IDLE_TASKS_NOT_FINITE = r'''
import math, sys, time
import tobrel
SC = tobrel.SystemContainer()
mbs = SC.AddSystem()
SC.visualizationSettings.window.renderWindowSize = [200, 150]
SC.visualizationSettings.general.useMultiThreadedRendering = sys.argv[1] == '1'
assert tobrel.StartRenderer()
for wait in (math.nan, math.inf):
    start = time.time()
    try:
        tobrel.DoRendererIdleTasks(wait)
        print('accepted', wait)
    except RuntimeError as error:
        print('refused', time.time() - start < 1, str(error).splitlines()[-1])
tobrel.DoRendererIdleTasks(0.05)
tobrel.StopRenderer()
print('stopped')
'''


@needsDisplay
@pytest.mark.parametrize('multiThreaded', [True, False])
def test_idle_tasks_with_a_wait_that_is_not_finite_return_at_once(multiThreaded, tmp_path):
    """NaN never passes the time limit: it would wait until the window is closed; such waits are
    refused at once, as a user error (a child process: a hang fails the test)"""
    child = RunChild(IDLE_TASKS_NOT_FINITE, multiThreaded, tmp_path, 60)
    lines = child.stdout.splitlines()
    refusals = [line for line in lines if line.startswith('refused') or line.startswith('accepted')]
    assert len(refusals) == 2
    for line in refusals:
        assert line.startswith('refused True DoRendererIdleTasks: waitSeconds must be a finite number'), line
    assert lines[-1] == 'stopped'


KEY_PRESS_CALLS = r'''
import ctypes, ctypes.util, json, os, sys, time
import tobrel
multiThreaded = sys.argv[1] == '1'
''' + XTEST_SETUP + r'''
def Key(keysym):
    code = x11.XKeysymToKeycode(display, keysym)
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XFlush(display)

SC = tobrel.SystemContainer()
mbs = SC.AddSystem()
vs = SC.visualizationSettings
vs.window.renderWindowSize = [200, 150]
vs.general.useMultiThreadedRendering = multiThreaded
vs.exportImages.saveImageFileName = 'images/frame'
vs.window.startupTimeout = 20000  # the restart below waits for the window (slow under a sanitizer)
node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0.1, 0, 0]})
mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 2., 'nodeNumber': node})
marker = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': marker, 'load': 3.})
mbs.Assemble()
settings = tobrel.SimulationSettings()
settings.timeIntegration.endTime = 0.2
settings.timeIntegration.numberOfSteps = 20
settings.timeIntegration.verboseMode = 0
settings.solutionSettings.writeSolutionToFile = False

def Restart():
    tobrel.StopRenderer()
    return tobrel.StartRenderer()

def Solve():
    ok = SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings)
    return [ok, mbs.GetNodeOutput(node, tobrel.OutputVariableType.Position)[0]]

# in this order; the last one closes the window
calls = [('RedrawAndSaveImage', lambda: [SC.RedrawAndSaveImage(), os.path.exists('images/frame00000.tga')]),
         ('TimeIntegrationSolve', Solve),
         ('DoRendererIdleTasks', lambda: tobrel.DoRendererIdleTasks(0.05)),
         ('Assemble', mbs.Assemble),
         ('StopRenderer and StartRenderer', Restart),
         ('SystemContainer::Reset', SC.Reset)]
results = {}

def KeyPress(key, action, mods):
    if action == 1 and ord('A') <= key < ord('A') + len(calls):
        name, call = calls[key - ord('A')]
        try:
            results[name] = call()
        except RuntimeError as error:
            results[name] = 'refused: ' + str(error)
    return True

vs.window.keyPressUserFunction = KeyPress
assert tobrel.StartRenderer()
tobrel.DoRendererIdleTasks(0.3)
for k, (name, call) in enumerate(calls):
    Key(ord('a') + k)
    end = time.time() + 20
    while name not in results and time.time() < end:
        tobrel.DoRendererIdleTasks(0.05)
SC.AttachToRenderEngine()  # the reset closed the window and detached the container: both start again
window = tobrel.StartRenderer()
tobrel.StopRenderer()
print(json.dumps({'results': results, 'restarted': window}))
'''


@needsDisplay
@pytest.mark.parametrize('multiThreaded', [True, False])
def test_key_press_function_may_save_solve_restart_and_reset(multiThreaded, tmp_path):
    """key-press functions run between drawings (single-threaded: after the window's event poll, not
    inside its callbacks), so there they may save an image, solve, serve, restart the window and reset
    the container; the solve is x = x0 + F t^2 / (2 m). A child process: a hang or crash fails the test."""
    import json
    child = RunChild(KEY_PRESS_CALLS, multiThreaded, tmp_path, 120)
    report = json.loads(child.stdout.strip().splitlines()[-1])
    results = report['results']
    assert results['RedrawAndSaveImage'] == [None, True]
    ok, x = results['TimeIntegrationSolve']
    assert ok and x == pytest.approx(0.1 + 3. * 0.2**2 / (2 * 2.), rel=1e-8)
    assert results['DoRendererIdleTasks'] is None and results['Assemble'] is None
    assert results['StopRenderer and StartRenderer'] is True
    assert results['SystemContainer::Reset'] is None
    assert report['restarted'] is True


@needsDisplay
def test_assembling_a_growing_model_while_the_window_draws(tmp_path):
    """the script of the ThreadSanitizer check (tests/tsan/): 60 assemblies of a model that grows
    every sixth time, while the window's thread draws it"""
    script = open(os.path.join(os.path.dirname(__file__), '..', 'tsan', 'assemble_with_window.py')).read()
    child = RunChild(script, True, tmp_path, 120)
    assert child.stdout.strip().splitlines()[-1] == 'assembled 11 nodes'


SLOW_FRAME = r'''
import json, sys, time
import tobrel
SLOW = 'could not be stopped safely'
SC = tobrel.SystemContainer()
mbs = SC.AddSystem()
for i in range(100):
    mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0.01 * i, 0, 0]})
mbs.Assemble()
vs = SC.visualizationSettings
vs.window.renderWindowSize = [320, 240]
vs.nodes.drawNodesAsPoint = False


def refused(call):
    """None if call worked, else the text of its RuntimeError (a SystemError ends the child)"""
    try:
        call()
    except RuntimeError as error:
        return str(error)
    return None


def wait_until_stopped():
    start = time.time()
    while refused(tobrel.StopRenderer) is not None:
        assert time.time() - start < 200, 'the window did not end'


results = {}
for tiling in (40, 80, 160):  # spheres of this many segments: a frame of seconds under softpipe
    vs.nodes.tiling = tiling
    assert tobrel.StartRenderer()
    time.sleep(0.3)  # the first frame is being drawn
    holder = []
    results['new container'] = refused(lambda: holder.append(tobrel.SystemContainer()))
    if results['new container'] is not None:
        break
    holder.clear()  # the frame was drawn within the stop's wait: the new container has the window
    SC.AttachToRenderEngine()
    wait_until_stopped()
results['tiling'] = tiling
results['attached after'] = tobrel.sys['currentRendererSystemContainer'] is SC
# while the frame is still drawn, a reset of the container drawn is refused (or works once the window has ended)
results['reset'] = refused(SC.Reset)
results['systems after reset'] = SC.NumberOfSystems()
wait_until_stopped()
other = tobrel.SystemContainer()
results['attached at last'] = tobrel.sys['currentRendererSystemContainer'] is other
print(json.dumps(results))
'''


@needsDisplay
def test_a_window_still_drawing_a_slow_frame_refuses_what_needs_it_stopped(tmp_path):
    """a frame that takes seconds (spheres of many segments under softpipe): a new container cannot stop the
    window in time and raises the RuntimeError of the stop, not a SystemError, and changes nothing: the window
    keeps its container; SystemContainer.Reset of the container drawn is refused the same way and keeps the
    systems; once the frame is drawn, a new container takes the window"""
    import json
    child = RunChild(SLOW_FRAME, True, tmp_path, 600)
    results = json.loads(child.stdout.strip().splitlines()[-1])
    assert results['new container'] is not None, results
    assert 'SystemContainer::AttachToRenderEngine: OpenGL Renderer could not be stopped safely' in results['new container']
    assert results['attached after'] is True
    if results['reset'] is not None:
        assert 'SystemContainer::Reset: OpenGL Renderer could not be stopped safely' in results['reset']
        assert results['systems after reset'] == 1
    else:
        assert results['systems after reset'] == 0
    assert results['attached at last'] is True
