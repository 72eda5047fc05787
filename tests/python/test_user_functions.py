"""Python user functions of items as a script sees them: what they receive,
what their results become, and what a failing function leaves behind (the
framed SYSTEM ERROR report naming item type and key, the script's own
exception or a RuntimeError, never a crash, and a system that still works)."""
import numpy as np
import pytest

import tobrel

HINT = "' (referred line number my be wrong!):\n"


def mass_point_system():
    """a mass point (m = 2) on a point node with a position marker; returns (SC, mbs, marker)"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.]})
    body = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 2., 'nodeNumber': node})
    marker = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0., 0., 0.]})
    return SC, mbs, marker


def force_with(mbs, marker, function):
    return mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': marker, 'loadVector': [1., 2., 3.],
                        'loadVectorUserFunction': function})


def test_load_user_function_receives_system_time_and_parameter():
    SC, mbs, marker = mass_point_system()
    calls = []

    def f(m, t, loadVector):
        calls.append((m, t, list(loadVector)))
        return [loadVector[0] * 10., 0., -t]

    load = force_with(mbs, marker, f)
    mbs.Assemble()
    values = mbs.GetLoadValues(load)
    assert isinstance(values, np.ndarray) and values.shape == (3,)
    assert list(values) == pytest.approx([10., 0., 0.])
    assert calls[-1][0] is mbs  # the script's own system object
    assert calls[-1][1] == 0.
    assert calls[-1][2] == pytest.approx([1., 2., 3.])

    scalar = mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': mbs.AddMarker(
        {'markerType': 'NodeCoordinate', 'nodeNumber': 0, 'coordinate': 2}), 'load': 4.,
        'loadUserFunction': lambda m, t, load: 2. * load})
    value = mbs.GetLoadValues(scalar)
    assert isinstance(value, float) and value == pytest.approx(8.)


def test_python_error_in_user_function_reaches_the_script(capsys):
    SC, mbs, marker = mass_point_system()

    def failing(m, t, loadVector):
        raise ValueError("no force today")

    load = force_with(mbs, marker, failing)
    mbs.Assemble()
    with pytest.raises(ValueError, match="no force today"):
        mbs.GetLoadValues(load)
    out = capsys.readouterr().out
    assert "SYSTEM ERROR" in out
    assert "Error in python USER FUNCTION 'LoadForceVector::loadVectorUserFunction" + HINT in out
    assert "no force today" in out
    assert "; check your python code!" in out

    # nothing is broken: the same system answers again once the function is replaced
    mbs.SetLoadParameter(load, 'loadVectorUserFunction', lambda m, t, v: [0., 0., -1.])
    assert list(mbs.GetLoadValues(load)) == pytest.approx([0., 0., -1.])


@pytest.mark.parametrize("result, expected_text", [
    ([1., 2.], "ERROR: SlimVector(const std::vector<T> vector), dataSize mismatch"),  # wrong length
    ("three numbers", None),  # not a sequence of numbers: the binding's conversion error
    ([1., "x", 3.], None),
])
def test_wrong_result_is_an_internal_error(capsys, result, expected_text):
    SC, mbs, marker = mass_point_system()
    load = force_with(mbs, marker, lambda m, t, v: result)
    mbs.Assemble()
    with pytest.raises(RuntimeError) as info:
        mbs.GetLoadValues(load)
    out = capsys.readouterr().out
    assert "Internal error in python in USER FUNCTION 'LoadForceVector::loadVectorUserFunction" + HINT in out
    if expected_text is not None:
        assert str(info.value) == expected_text
        assert expected_text + "; check your python code!" in out


def test_scalar_result_of_wrong_kind(capsys):
    SC, mbs, marker = mass_point_system()
    coordinate = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': 0, 'coordinate': 0})
    load = mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': coordinate, 'load': 1.,
                        'loadUserFunction': lambda m, t, load: "one"})
    mbs.Assemble()
    with pytest.raises(RuntimeError):
        mbs.GetLoadValues(load)
    assert "Internal error in python in USER FUNCTION 'LoadCoordinate::loadUserFunction" + HINT in capsys.readouterr().out


def test_failing_load_function_inside_a_solve_ends_the_run_with_an_error(capsys):
    SC, mbs, marker = mass_point_system()

    def failing(m, t, loadVector):
        if t > 0.25:
            raise ZeroDivisionError("late failure")
        return [0., 0., -1.]

    force_with(mbs, marker, failing)
    mbs.Assemble()
    s = tobrel.SimulationSettings()
    s.timeIntegration.numberOfSteps = 10
    s.timeIntegration.endTime = 1.
    s.timeIntegration.verboseMode = 0
    s.solutionSettings.writeSolutionToFile = False
    # the solve reports the failure (naming item and key) and the script sees an exception, not a result
    with pytest.raises((ZeroDivisionError, RuntimeError)):
        SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    out = capsys.readouterr().out
    assert "Error in python USER FUNCTION 'LoadForceVector::loadVectorUserFunction" in out
    assert "late failure" in out


def test_sensor_user_function_errors():
    SC, mbs, marker = mass_point_system()
    if not hasattr(mbs, 'GetSensorValues'):
        pytest.skip("MainSystem.GetSensorValues is not bound in this build")
    node_sensor = mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': 0, 'outputVariableType': tobrel.OutputVariableType.Position,
                                 'writeToFile': False, 'fileName': ''})

    def raising(m, t, sensorNumbers, factors, configuration):
        raise KeyError("sensor")

    failing = mbs.AddSensor({'sensorType': 'UserFunction', 'sensorNumbers': [node_sensor], 'factors': [1.],
                             'sensorUserFunction': raising, 'writeToFile': False, 'fileName': ''})
    good = mbs.AddSensor({'sensorType': 'UserFunction', 'sensorNumbers': [node_sensor], 'factors': [2.],
                          'sensorUserFunction': lambda m, t, n, f, c: [f[0] * t + 1.], 'writeToFile': False, 'fileName': ''})
    mbs.Assemble()
    with pytest.raises(KeyError):
        mbs.GetSensorValues(failing)
    value = mbs.GetSensorValues(good)
    assert isinstance(value, float) and value == pytest.approx(1.)
