"""Python conventions of the module: every bound function and method takes its
arguments under their documented names (positionally as well), and the main
classes say in their docstrings what they are and where to look further."""
import math
import re

import numpy as np
import pytest

import tobrel
from oscillator_model import dynamic_settings, new_system, static_settings

cpp = tobrel.tobrelCPP

# a pybind11 signature line: "Name(self: X, a: int, b: float = 1.0) -> None", overloads numbered "1. ..."
SIGNATURE = re.compile(r'^\s*(?:\d+\.\s+)?(\w+)\((.*)\)\s*->')
UNNAMED = re.compile(r'\barg\d+\b')


def bound_callables():
    """(qualified name, callable) of every module function and every method of every class of
    the module, constructors included; properties are attributes and are not walked"""
    seen = set()
    found = []

    def walk(owner, prefix):
        for name, value in sorted(vars(owner).items()):
            qualified = prefix + '.' + name
            if isinstance(value, type):
                if value.__module__.startswith('tobrel') and id(value) not in seen:
                    seen.add(id(value))
                    walk(value, qualified)
            elif isinstance(value, property):
                continue
            elif callable(value) and (value.__doc__ or '') != '':
                found.append((qualified, value))
    walk(cpp, 'tobrelCPP')
    return found


def signature_lines(function):
    return [line for line in (function.__doc__ or '').splitlines() if SIGNATURE.match(line)]


def test_no_bound_callable_has_an_unnamed_argument():
    callables = bound_callables()
    checked = 0
    unnamed = []
    for name, function in callables:
        for line in signature_lines(function):
            checked += 1
            if UNNAMED.search(SIGNATURE.match(line).group(2)):
                unnamed.append('%s: %s' % (name, line.strip()))
    assert checked > 300  # the walk reached the classes, not only the module functions
    assert unnamed == [], '\n'.join(unnamed)


def test_documented_argument_names():
    # names as the signatures of the interface describe them
    expected = [
        (cpp.SystemContainer.TimeIntegrationSolve, ['self', 'mainSystem', 'solverName', 'simulationSettings']),
        (cpp.SystemContainer.StaticSolve, ['self', 'mainSystem', 'simulationSettings']),
        (cpp.SystemContainer.SetRenderState, ['self', 'renderState']),
        (cpp.MainSolverImplicitSecondOrder.SetUserFunctionNewton, ['self', 'mainSystem', 'userFunction']),
        (cpp.CSolverTimer.Reset, ['self', 'useSolverTimer']),
        (cpp.MainSystem.GetObjectOutputBody, ['self', 'objectNumber', 'variableType', 'localPosition', 'configuration']),
        (cpp.MainSystem.SetObjectParameter, ['self', 'objectNumber', 'parameterName', 'value']),
        (cpp.MainSystem.SetPreStepUserFunction, ['self', 'userFunction']),
        (cpp.SystemContainer.GetSystem, ['self', 'systemNumber']),
    ]
    for function, names in expected:
        line = signature_lines(function)[0]
        arguments = SIGNATURE.match(line).group(2)
        assert [a.split(':')[0].strip() for a in arguments.split(', ')] == names, line


def test_solve_functions_take_keywords_and_positions(tmp_path):
    omega = 10.0
    results = []
    for by_name in (True, False):
        SC, mbs, node = new_system(mass=1.0, stiffness=omega ** 2, x0=0.1)
        s = dynamic_settings(tmp_path, steps=200, end_time=0.5)
        s.timeIntegration.generalizedAlpha.spectralRadius = 1.0
        if by_name:
            ok = SC.TimeIntegrationSolve(mainSystem=mbs, solverName='GeneralizedAlpha', simulationSettings=s)
        else:
            ok = SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
        assert ok is True
        results.append(mbs.GetNodeOutput(nodeNumber=node, variableType=tobrel.OutputVariableType.Coordinates))
    # the free oscillation x0 cos(omega t), within the integrator's phase error at 200 steps
    assert results[0] == pytest.approx(0.1 * math.cos(omega * 0.5), abs=2e-3)
    assert results[0] == results[1]

    SC, mbs, node = new_system(mass=1.0, stiffness=50.0, force=2.0)
    assert SC.StaticSolve(mainSystem=mbs, simulationSettings=static_settings(tmp_path)) is True
    assert mbs.GetNodeOutput(node, tobrel.OutputVariableType.Coordinates) == pytest.approx(2.0 / 50.0)


def test_keyword_calls_of_scripts(tmp_path):
    SC, mbs, node = new_system(mass=1.0, stiffness=100.0)
    assert SC.GetSystem(systemNumber=0).systemData.NumberOfNodes() == 1
    state = SC.GetRenderState()
    SC.SetRenderState(renderState=state)

    times = []
    mbs.SetPreStepUserFunction(userFunction=lambda mbs, t: times.append(t) or True)
    mbs.SetPostNewtonUserFunction(userFunction=None)
    mbs.SetRenderEngineStopFlag(stopSimulation=False)
    assert mbs.GetRenderEngineStopFlag() is False

    solver = tobrel.MainSolverImplicitSecondOrder()
    calls = []

    def finish_step(solver, mainSystem, simulationSettings):
        calls.append(mainSystem is mbs)
        return True
    solver.SetUserFunctionFinishStep(mainSystem=mbs, userFunction=finish_step)
    assert solver.SolveSystem(mainSystem=mbs, simulationSettings=dynamic_settings(tmp_path, steps=5, end_time=0.05))
    assert len(calls) >= 5 and all(calls) and len(times) >= 5
    solver.SetUserFunctionFinishStep(mainSystem=mbs, userFunction=None)

    timer = tobrel.CSolverTimer()
    timer.Reset(useSolverTimer=True)
    assert timer.useTimer is True
    timer.StartTimer(value=1.0)
    timer.StopTimer(value=1.0)

    data = tobrel.SolverLocalData()
    data.SetLinearSolverType(type=tobrel.LinearSolverType.EigenSparse)
    assert data.GetLinearSolverType() == tobrel.LinearSolverType.EigenSparse

    for cls in (tobrel.NodeIndex, tobrel.ObjectIndex, tobrel.MarkerIndex, tobrel.LoadIndex, tobrel.SensorIndex):
        i = cls(index=3)
        assert int(i) == 3 and int(cls(4)) == 4
        i.SetIndex(index=5)
        assert i.GetIndex() == 5

    s = tobrel.SimulationSettings()
    s.timeIntegration.numberOfSteps = 17
    d = s.GetDictionaryWithTypeInfo()
    plain = _values(d)
    t = tobrel.SimulationSettings()
    t.SetDictionary(d=plain)
    assert t.timeIntegration.numberOfSteps == 17
    v = tobrel.VisualizationSettings()
    v.nodes.defaultSize = 0.25
    w = tobrel.VisualizationSettings()
    w.SetDictionary(d=_values(v.GetDictionaryWithTypeInfo()))
    assert w.nodes.defaultSize == pytest.approx(0.25)


def _values(typed):
    """the dictionary SetDictionary takes: every five-entry field dictionary replaced by its value"""
    if 'value' in typed and 'type' in typed:
        return typed['value']
    return {k: _values(v) for k, v in typed.items()}


def test_a_wrong_keyword_names_the_accepted_arguments():
    SC, mbs, node = new_system()
    with pytest.raises(TypeError) as info:
        SC.TimeIntegrationSolve(system=mbs, solverName='GeneralizedAlpha', simulationSettings=tobrel.SimulationSettings())
    assert 'mainSystem: tobrel.tobrelCPP.MainSystem, solverName: str, simulationSettings:' in str(info.value)


def test_class_docstrings():
    for cls in (tobrel.MainSystem, tobrel.SystemContainer, tobrel.SimulationSettings, tobrel.VisualizationSettings,
                tobrel.MainSolverStatic, tobrel.MainSolverImplicitSecondOrder, tobrel.MainSolverExplicit,
                tobrel.NodeIndex, tobrel.ObjectIndex, tobrel.MarkerIndex, tobrel.LoadIndex, tobrel.SensorIndex):
        doc = cls.__doc__ or ''
        assert doc.startswith(cls.__name__ + ': '), cls.__name__
        assert len(doc) > 150, cls.__name__
    # the documented first lines stay as they were
    assert tobrel.SystemContainer.__doc__.splitlines()[0] == 'SystemContainer: Contains a set of (multibody) systems'
    assert tobrel.NodeIndex.__doc__.splitlines()[0] == 'NodeIndex: index which may only be used for nodes'
    assert 'AddSystem' in tobrel.MainSystem.__doc__ and 'GetObjectDefaults' in tobrel.MainSystem.__doc__
    assert 'SolveSystem' in tobrel.MainSolverExplicit.__doc__
    assert 'timeIntegration' in tobrel.SimulationSettings.__doc__


def test_add_members_say_where_types_and_keys_are():
    for kind in ('Node', 'Object', 'Marker', 'Load', 'Sensor'):
        doc = getattr(tobrel.MainSystem, 'Add' + kind).__doc__
        assert 'GetObjectDefaults' in doc and 'items reference (docs/items.md)' in doc, kind
