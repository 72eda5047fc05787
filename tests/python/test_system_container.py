"""SystemContainer and MainSystem lifetimes, flags and text representations."""
import gc
import tracemalloc
import weakref

import pytest

import tobrel

EMPTY_SUMMARY = ('  Number of nodes= 0\n  Number of objects = 0\n  Number of markers = 0\n  Number of loads = 0\n'
                 '  Number of sensors = 0\n  Number of ODE2 coordinates = 0\n  Number of ODE1 coordinates = 0\n'
                 '  Number of AE coordinates   = 0\n  Number of data coordinates   = 0\n')


def test_system_survives_deleted_container():
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [1, 2, 3]})
    del SC
    gc.collect()
    mbs.Assemble()
    assert mbs.systemData.ODE2Size() == 3
    assert isinstance(mbs.GetSystemContainer(), tobrel.SystemContainer)


def test_system_data_survives_deleted_system():
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [1, 2, 3]})
    mbs.Assemble()
    data = mbs.systemData
    del mbs, SC
    gc.collect()
    assert data.NumberOfNodes() == 1
    assert data.GetODE2Coordinates(tobrel.ConfigurationType.Reference).tolist() == [1, 2, 3]


def test_renderer_entry_never_dangles():
    first = tobrel.SystemContainer()
    assert tobrel.sys['currentRendererSystemContainer'] is first
    second = tobrel.SystemContainer()
    assert tobrel.sys['currentRendererSystemContainer'] is second
    del second
    gc.collect()
    entry = tobrel.sys['currentRendererSystemContainer']
    assert entry == 0 or entry.NumberOfSystems() == 0  # cleared or still alive
    assert first.DetachFromRenderEngine() is False
    assert tobrel.sys['currentRendererSystemContainer'] == 0
    assert first.AttachToRenderEngine() is True
    assert tobrel.sys['currentRendererSystemContainer'] is first


def test_get_system_container_identity():
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    assert mbs.GetSystemContainer() is SC
    assert tobrel.MainSystem().GetSystemContainer() is None


def test_systems_numbering_and_get_system(capfd):
    SC = tobrel.SystemContainer()
    assert SC.NumberOfSystems() == 0 and repr(SC) == 'SystemContainer:\n'
    a = SC.AddSystem()
    b = SC.AddSystem()
    assert SC.NumberOfSystems() == 2 and SC.GetSystem(1) is b and SC.GetSystem(0) is a
    with pytest.raises(RuntimeError):
        SC.GetSystem(-1)
    assert SC.NumberOfSystems() == 2
    capfd.readouterr()
    with pytest.raises(RuntimeError):
        SC.GetSystem(2)
    assert 'GetMainSystem: Cannot access system 2 (number of systems = 2); added and returned a new system' in capfd.readouterr().out
    assert SC.NumberOfSystems() == 3
    assert repr(SC) == 'SystemContainer:\n' + ''.join('System %d <systemData:\n%s>\n' % (i, EMPTY_SUMMARY) for i in range(3))
    SC.Reset()
    assert SC.NumberOfSystems() == 0
    SC.AddSystem()
    assert SC.NumberOfSystems() == 1


def test_main_system_representation_and_flags():
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    assert repr(mbs) == '<systemData: \n' + EMPTY_SUMMARY + '\nFor details see mbs.systemData, mbs.sys and mbs.variables\n>\n'
    assert len(repr(mbs).split('\n')) == 14  # thirteen lines and the final line end
    assert not mbs.systemIsConsistent and not mbs.interactiveMode and not mbs.solverSignalJacobianUpdate
    mbs.systemIsConsistent = True
    assert mbs.systemIsConsistent
    mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})
    assert not mbs.systemIsConsistent
    mbs.Assemble()
    assert mbs.systemIsConsistent
    mbs.systemIsConsistent = False
    assert not mbs.systemIsConsistent
    mbs.solverSignalJacobianUpdate = True
    assert mbs.solverSignalJacobianUpdate
    assert mbs.GetRenderEngineStopFlag() is False
    mbs.SetRenderEngineStopFlag(True)
    assert mbs.GetRenderEngineStopFlag() is True
    mbs.ActivateRendering()
    mbs.WaitForUserToContinue()  # no render window: returns at once
    mbs.SendRedrawSignal()


def test_dictionaries_and_attributes():
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    assert mbs.variables is mbs.variables
    mbs.variables['a'] = 1
    new = {'b': 2}
    mbs.variables = new
    assert mbs.variables is new
    with pytest.raises(TypeError):
        mbs.variables = [1, 2]
    assert mbs.variables is new
    with pytest.raises(AttributeError):
        mbs.noSuchAttribute = 1
    mbs.sys['x'] = 3
    mbs.interactiveMode = True
    mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})
    assert mbs.systemIsConsistent  # interactive mode assembles at once
    mbs.Reset()
    assert mbs.systemData.NumberOfNodes() == 0 and not mbs.systemIsConsistent and not mbs.interactiveMode
    assert mbs.variables == {'b': 2} and mbs.sys['x'] == 3


def test_user_function_setters():
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    mbs.SetPreStepUserFunction(lambda mbs, t: True)
    mbs.SetPreStepUserFunction(None)
    mbs.SetPostNewtonUserFunction(lambda mbs, t: [0, -1])
    with pytest.raises(TypeError):
        mbs.SetPreStepUserFunction(0)


def test_unlinked_system_refuses_and_does_not_crash():
    mbs = tobrel.MainSystem()
    for call in [mbs.Assemble, mbs.Reset, mbs.SendRedrawSignal, lambda: mbs.systemIsConsistent,
                 lambda: mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})]:
        with pytest.raises(RuntimeError):
            call()
    assert mbs.systemData.NumberOfNodes() == 0
    with pytest.raises(RuntimeError):
        mbs.systemData.ODE2Size()


def test_system_data_cannot_be_moved_between_systems():
    SC = tobrel.SystemContainer()
    a = SC.AddSystem()
    b = SC.AddSystem()
    a.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})
    with pytest.raises(RuntimeError):
        b.systemData = a.systemData
    assert b.systemData.NumberOfNodes() == 0 and a.systemData.NumberOfNodes() == 1
    a.systemData = a.systemData  # its own data: nothing happens


def test_visualization_settings_reference_and_copy():
    SC = tobrel.SystemContainer()
    settings = SC.visualizationSettings
    settings.nodes.show = False
    assert SC.visualizationSettings.nodes.show is False
    other = tobrel.VisualizationSettings()
    SC.visualizationSettings = other
    other.nodes.show = False
    assert SC.visualizationSettings.nodes.show is True
    del SC
    gc.collect()
    assert settings.nodes.show in (True, False)  # the settings keep their container alive


def test_render_state_and_mouse():
    SC = tobrel.SystemContainer()
    assert SC.GetCurrentMouseCoordinates() == [0.0, 0.0] and SC.GetCurrentMouseCoordinates(False) == [0.0, 0.0]
    state = SC.GetRenderState()
    assert list(state.keys()) == ['centerPoint', 'maxSceneSize', 'zoom', 'currentWindowSize', 'modelRotation', 'mouseCoordinates',
                                  'openGLcoordinates']
    state['zoom'] = 2.5
    SC.SetRenderState(state)
    assert SC.GetRenderState()['zoom'] == 2.5
    assert SC.WaitForRenderEngineStopFlag() is True
    SC.RenderEngineZoomAll()


def test_system_held_after_container_reset_errors_cleanly(capfd):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [1, 2, 3]})
    mbs.Assemble()
    data = mbs.systemData
    SC.Reset()
    assert SC.NumberOfSystems() == 0
    # everything that needs the deleted computational system refuses with an error
    for call in [mbs.Assemble, mbs.Reset, mbs.SendRedrawSignal, mbs.GetRenderEngineStopFlag,
                 lambda: mbs.systemIsConsistent,
                 lambda: mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]}),
                 lambda: mbs.GetNodeOutput(0, tobrel.OutputVariableType.Position),
                 lambda: mbs.GetNode(0), data.ODE2Size, data.GetODE2Coordinates,
                 lambda: SC.StaticSolve(mbs, tobrel.SimulationSettings())]:
        with pytest.raises(RuntimeError):
            call()
    # what lives in the MainSystem itself stays readable: the items are gone
    assert data.NumberOfNodes() == 0 and int(mbs.GetNodeNumber('node0')) == -1
    assert mbs.GetSystemContainer() is None
    assert repr(mbs).startswith('<systemData: \n')
    # the container goes on with new systems; the old one keeps erroring after the container is gone
    fresh = SC.AddSystem()
    fresh.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})
    fresh.Assemble()
    assert fresh.systemData.ODE2Size() == 3
    del SC, fresh
    gc.collect()
    with pytest.raises(RuntimeError):
        mbs.Assemble()
    assert 'not linked to a computational system' in capfd.readouterr().out


class Payload:
    """what a script keeps in a system's dictionaries; a weak reference tells when it is released"""
    def __init__(self, size):
        self.data = bytearray(size)


def test_reset_releases_what_the_reset_systems_held(capfd):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    mbs.variables['payload'] = Payload(10)
    mbs.sys['payload'] = Payload(10)
    mbs.SetPreStepUserFunction(lambda mbs_, t: True)
    released = [weakref.ref(mbs.variables['payload']), weakref.ref(mbs.sys['payload'])]
    mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0], 'name': 'kept?'})
    SC.Reset()
    # the handle is still held; its dictionaries are gone, and asking for them says why
    assert [r() for r in released] == [None, None]
    for call in (lambda: mbs.variables, lambda: mbs.sys, lambda: setattr(mbs, 'variables', {'a': Payload(10)})):
        with pytest.raises(RuntimeError) as error:
            call()
        assert 'this system was deleted by SystemContainer.Reset()' in str(error.value)
    with pytest.raises(RuntimeError):
        mbs.Assemble()
    assert 'this system was deleted by SystemContainer.Reset()' in capfd.readouterr().out
    assert mbs.systemData.NumberOfNodes() == 0

    # a script that resets its container in a loop keeps nothing of the reset systems, also after the container
    # goes (the newest container stays held by tobrel.sys['currentRendererSystemContainer'])
    tracemalloc.start()
    try:
        start = tracemalloc.get_traced_memory()[0]
        for _ in range(100):
            mbs = SC.AddSystem()
            mbs.variables['payload'] = Payload(1_000_000)
            SC.Reset()
        kept = tracemalloc.get_traced_memory()[0] - start
        del SC, mbs
        gc.collect()
        kept = max(kept, tracemalloc.get_traced_memory()[0] - start)
    finally:
        tracemalloc.stop()
    assert kept < 3_000_000  # 100 MB before: every reset system kept its payload


def test_renderer_entry_outlives_the_script_name():
    SC = tobrel.SystemContainer()
    SC.AddSystem().AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})
    del SC
    gc.collect()
    entry = tobrel.sys['currentRendererSystemContainer']
    assert entry.NumberOfSystems() == 1  # the entry holds the container itself
    mbs = entry.GetSystem(0)
    mbs.Assemble()
    assert mbs.systemData.ODE2Size() == 3
    entry.Reset()
    assert entry.NumberOfSystems() == 0
    del mbs, entry
    # a detached container leaves 0 behind; deleting it then touches nothing
    other = tobrel.SystemContainer()
    assert other.DetachFromRenderEngine() is True
    assert tobrel.sys['currentRendererSystemContainer'] == 0
    del other
    gc.collect()
    assert tobrel.sys['currentRendererSystemContainer'] == 0
    # the script may overwrite the entry: the container it held goes without touching it again
    last = tobrel.SystemContainer()
    del last
    tobrel.sys['currentRendererSystemContainer'] = None
    gc.collect()
    assert tobrel.sys['currentRendererSystemContainer'] is None
