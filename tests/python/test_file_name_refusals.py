"""A file name with an embedded NUL is refused by every route that takes one, naming the key,
before any file is touched: the system's file functions would take only the part before the
NUL and overwrite that file ('keep.txt\\x00.new' would truncate keep.txt). Attribute setters and
SetWriteToFile raise ValueError, as Python's own open() does; item dictionaries and
SetSensorParameter refuse the key (RuntimeError); names given through SetDictionary refuse the
run before it opens anything."""
import os

import pytest

import tobrel
from oscillator_model import add_oscillator, quiet_settings

NAME = 'keep.txt\x00.new'
SHOWN = "'keep.txt\\x00.new'"
KEPT = 'keep this\n'


@pytest.fixture
def keep():
    with open('keep.txt', 'w') as f:
        f.write(KEPT)
    yield
    with open('keep.txt') as f:
        assert f.read() == KEPT
    assert sorted(os.listdir('.')) == ['keep.txt']  # nothing else written either


def settings_values(settings):
    """the plain value tree of settings (what SetDictionary takes)"""
    def values(typed):
        return {k: v['value'] if 'type' in v and 'value' in v else values(v) for k, v in typed.items()}
    return values(settings.GetDictionaryWithTypeInfo())


SETTERS = [
    (lambda: tobrel.SimulationSettings().solutionSettings, 'coordinatesSolutionFileName', 'SolutionSettings.coordinatesSolutionFileName'),
    (lambda: tobrel.SimulationSettings().solutionSettings, 'solverInformationFileName', 'SolutionSettings.solverInformationFileName'),
    (lambda: tobrel.VisualizationSettings().exportImages, 'saveImageFileName', 'VSettingsExportImages.saveImageFileName'),
]


@pytest.mark.parametrize("record, key, named", SETTERS, ids=[s[1] for s in SETTERS])
def test_settings_refuse_the_name_when_it_is_set(record, key, named, keep):
    r = record()
    before = getattr(r, key)
    with pytest.raises(ValueError) as error:
        setattr(r, key, NAME)
    assert str(error.value) == named + ': embedded null byte in the file name ' + SHOWN
    assert getattr(r, key) == before
    setattr(r, key, 'other\u00e9.txt')  # any other name is taken as it is
    assert getattr(r, key) == 'other\u00e9.txt'


def test_set_write_to_file_refuses_the_name_and_keeps_its_log(keep, capfd):
    tobrel.SetWriteToFile('log.txt', True)
    try:
        with pytest.raises(ValueError) as error:
            tobrel.SetWriteToFile(NAME, True)
        assert "SetWriteToFile: argument 'filename': embedded null byte" in str(error.value)
        tobrel.Print('still logged')
    finally:
        tobrel.SetWriteToFile('', False)
    with open('log.txt') as f:
        assert 'still logged' in f.read()
    os.remove('log.txt')


def sensor_system(fileName='sensor.txt'):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = add_oscillator(mbs, x0=0.1)
    sensor = mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': node, 'outputVariableType': tobrel.OutputVariableType.Coordinates,
                            'fileName': fileName, 'writeToFile': True})
    mbs.Assemble()
    return SC, mbs, sensor


def test_sensor_items_refuse_the_name_by_dictionary_and_parameter(keep, capsys):
    SC, mbs, sensor = sensor_system()
    with pytest.raises(RuntimeError):
        mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': 0, 'outputVariableType': tobrel.OutputVariableType.Coordinates,
                       'fileName': NAME, 'writeToFile': True})
    assert "key 'fileName': embedded null byte in the file name " + SHOWN in capsys.readouterr().out
    assert mbs.systemData.NumberOfSensors() == 1
    for change in (lambda: mbs.SetSensorParameter(sensor, 'fileName', NAME),
                   lambda: mbs.ModifySensor(sensor, dict(mbs.GetSensor(sensor), fileName=NAME))):
        with pytest.raises(RuntimeError):
            change()
        assert 'embedded null byte' in capsys.readouterr().out
        assert mbs.GetSensorParameter(sensor, 'fileName') == 'sensor.txt'


SOLVES = {
    'static': lambda SC, mbs, s: SC.StaticSolve(mbs, s),
    'implicit': lambda SC, mbs, s: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s),
    'explicit class': lambda SC, mbs, s: tobrel.MainSolverExplicit().SolveSystem(mbs, s),
    'implicit class phases': lambda SC, mbs, s: tobrel.MainSolverImplicitSecondOrder().InitializeSolver(mbs, s),
    'RungeKutta1': lambda SC, mbs, s: SC.TimeIntegrationSolve(mbs, 'RungeKutta1', s),
    'older alpha': lambda SC, mbs, s: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlphaOldSolver', s),
}
# the settings key given through SetDictionary, the verbosity key that makes the run open the file
DICTIONARY_NAMES = [('coordinatesSolutionFileName', None), ('solverInformationFileName', 'verboseModeFile')]


def run_cases():
    for solve in SOLVES:
        for key, verbosity in DICTIONARY_NAMES:
            if verbosity and solve in ('RungeKutta1', 'older alpha'):
                continue  # the older integrators write no solver information file
            yield pytest.param(solve, key, verbosity, id='%s-%s' % (solve, key))


@pytest.mark.parametrize("solve, key, verbosity", run_cases())
def test_a_name_given_through_set_dictionary_refuses_the_run_before_any_file_is_opened(solve, key, verbosity, keep, capsys):
    SC, mbs, sensor = sensor_system('sensor.txt')
    mbs.SetSensorParameter(sensor, 'writeToFile', False)
    s = quiet_settings(end_time=0.1, steps=10)
    d = settings_values(s)
    d['solutionSettings'].update(writeSolutionToFile=True, coordinatesSolutionFileName='solution.txt',
                                 solverInformationFileName='information.txt')
    d['solutionSettings'][key] = NAME
    if verbosity:
        d['staticSolver'][verbosity] = d['timeIntegration'][verbosity] = 1
    s.SetDictionary(d)
    with pytest.raises(RuntimeError):
        SOLVES[solve](SC, mbs, s)
    out = capsys.readouterr().out
    assert 'simulationSettings.solutionSettings.%s: embedded null byte in the file name %s' % (key, SHOWN) in out
