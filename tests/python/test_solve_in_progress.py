"""While a system is being solved, code called by the solver (user functions, preStepPyExecute)
may read it but not reset it or its container, assemble it, solve it again, or add or modify
its items: each is refused with a RuntimeError, the run ends as a failure and the model is
left whole. An assembly (or one of its steps) is refused for any system while any system is
being solved: the functions of a run may reach other systems."""
import sys

import numpy as np
import pytest

import tobrel
from oscillator_model import add_oscillator, dynamic_settings, new_system, static_settings

REFUSAL = 'not allowed while the system is being solved'

# what the code called by the solver tries: (name, action(SC, mbs, settings))
ACTIONS = [
    ('mbs.Reset', lambda SC, mbs, s: mbs.Reset()),
    ('SC.Reset', lambda SC, mbs, s: SC.Reset()),
    ('Assemble', lambda SC, mbs, s: mbs.Assemble()),
    ('TimeIntegrationSolve', lambda SC, mbs, s: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)),
    ('StaticSolve', lambda SC, mbs, s: SC.StaticSolve(mbs, s)),
    ('SolveSystem', lambda SC, mbs, s: tobrel.MainSolverImplicitSecondOrder().SolveSystem(mbs, s)),
    ('AddNode', lambda SC, mbs, s: mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0]})),
    ('ModifyNode', lambda SC, mbs, s: mbs.ModifyNode(0, mbs.GetNode(0))),
    ('SetPreStepUserFunction', lambda SC, mbs, s: mbs.SetPreStepUserFunction(None)),
    # parameters that change what the system is assembled from: an attachment, a count, a size
    ('SetObjectParameter nodeNumbers', lambda SC, mbs, s: mbs.SetObjectParameter(0, 'nodeNumbers', [0, 0])),
    ('SetNodeParameter count', lambda SC, mbs, s: mbs.SetNodeParameter(0, 'numberOfODE2Coordinates', 2)),
    ('SetObjectParameter size', lambda SC, mbs, s: mbs.SetObjectParameter(0, 'stiffnessMatrix', [[1., 0.], [0., 1.]])),
]


def run(solve, SC, mbs, settings):
    """the solve's answer: False, or the RuntimeError it raised"""
    try:
        return solve(SC, mbs, settings)
    except RuntimeError as e:
        return e


def check_refused(result, attempts, capsys, mbs):
    out = capsys.readouterr().out
    assert result is not True  # never a success
    assert attempts and all(isinstance(a, RuntimeError) and REFUSAL in str(a) for a in attempts), attempts
    assert REFUSAL in out
    assert mbs.systemData.NumberOfNodes() == 1 and mbs.systemData.NumberOfObjects() == 1  # nothing reset, nothing added


@pytest.mark.parametrize('name, action', ACTIONS, ids=[a[0] for a in ACTIONS])
@pytest.mark.parametrize('static', [False, True], ids=['dynamic', 'static'])
def test_refused_from_a_pre_step_user_function(tmp_path, capsys, name, action, static):
    SC, mbs, node = new_system(stiffness=10.0, force=1.0)
    settings = static_settings(tmp_path) if static else dynamic_settings(tmp_path, steps=4)
    attempts = []

    def pre_step(m, t):
        try:
            action(SC, m, settings)
        except RuntimeError as e:
            attempts.append(e)
            raise
        return True

    mbs.SetPreStepUserFunction(pre_step)
    solve = (lambda SC, mbs, s: SC.StaticSolve(mbs, s)) if static else \
        (lambda SC, mbs, s: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s))
    check_refused(run(solve, SC, mbs, settings), attempts, capsys, mbs)
    # after the run the same operations are allowed again
    mbs.SetPreStepUserFunction(None)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', dynamic_settings(tmp_path, steps=4))
    mbs.Reset()
    assert mbs.systemData.NumberOfNodes() == 0


@pytest.mark.parametrize('name, action', ACTIONS[:4], ids=[a[0] for a in ACTIONS[:4]])
def test_refused_from_a_load_user_function_and_from_pre_step_code(tmp_path, capsys, name, action):
    # a load function: called in every residual evaluation
    SC, mbs, node = new_system(stiffness=10.0)
    settings = dynamic_settings(tmp_path, steps=4)
    attempts = []

    def load(m, t, value):
        try:
            action(SC, m, settings)
        except RuntimeError as e:
            attempts.append(e)
            raise
        return value

    marker = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
    mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': marker, 'load': 1., 'loadUserFunction': load})
    mbs.Assemble()
    check_refused(run(lambda SC, mbs, s: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s), SC, mbs, settings),
                  attempts, capsys, mbs)

    # preStepPyExecute: source run in the namespace of __main__
    SC, mbs, node = new_system(stiffness=10.0)
    attempts = []
    main = sys.modules['__main__'].__dict__

    def attempt():
        try:
            action(SC, mbs, settings)
        except RuntimeError as e:
            attempts.append(e)
            raise
    main['_tobrelPreStepAttempt'] = attempt
    try:
        settings.timeIntegration.preStepPyExecute = '_tobrelPreStepAttempt()'
        check_refused(run(lambda SC, mbs, s: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s), SC, mbs, settings),
                      attempts, capsys, mbs)
    finally:
        del main['_tobrelPreStepAttempt']


def test_reads_and_parameters_stay_allowed_during_the_solve(tmp_path):
    SC, mbs, node = new_system(stiffness=0.0, force=0.0)
    marker = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
    load = mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': marker, 'load': 2.})
    mbs.Assemble()
    seen = []

    def pre_step(m, t):
        seen.append(m.systemData.GetODE2Coordinates()[0])
        m.SetLoadParameter(load, 'load', 2.)  # allowed: the unit mass stays under a force of 2
        return True

    mbs.SetPreStepUserFunction(pre_step)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', dynamic_settings(tmp_path, steps=10))
    # x = F t^2 / (2 m): a constant acceleration is integrated exactly
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(1.0, rel=1e-6)
    assert len(seen) == 10 and seen[0] == 0. and seen[-1] == pytest.approx(0.81, rel=1e-6)


ASSEMBLY_STEPS = ['Assemble', 'AssembleCoordinates', 'AssembleLTGLists', 'AssembleInitializeSystemCoordinates']


@pytest.mark.parametrize('step', ASSEMBLY_STEPS)
@pytest.mark.parametrize('route', ['pre-step', 'solver-function', 'load'])
def test_assembly_of_any_system_refused_while_a_solve_runs(tmp_path, capsys, step, route):
    # the solved system, and another one (two coordinates) that the functions of the run reach
    SC, mbs, node = new_system(stiffness=10.0, force=1.0)
    SCother, other, otherNode = new_system(mass=2.0, stiffness=8.0, x0=0.1, n=2)
    settings = dynamic_settings(tmp_path, steps=4)
    attempts = {}  # system -> what its assembly step gave in the first call

    def attempt():
        for name, target in (('other', other), ('solved', mbs)):
            try:
                getattr(target, step)()
                attempts.setdefault(name, 'accepted')
            except RuntimeError as e:
                attempts.setdefault(name, e)
        raise attempts['other'] if isinstance(attempts['other'], RuntimeError) else attempts['solved']

    solver = tobrel.MainSolverImplicitSecondOrder()
    if route == 'pre-step':
        mbs.SetPreStepUserFunction(lambda m, t: attempt() or True)
    elif route == 'load':
        marker = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
        mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': marker, 'load': 1., 'loadUserFunction': lambda m, t, v: attempt() or v})
        mbs.Assemble()
    else:
        def finish_step(s, m, st):
            attempt()
            return True
        solver.SetUserFunctionFinishStep(mbs, finish_step)
    result = run(lambda SC, mbs, s: solver.SolveSystem(mbs, s), SC, mbs, settings)
    out = capsys.readouterr().out
    assert result is not True
    assert all(isinstance(e, RuntimeError) and REFUSAL in str(e) and 'MainSystem::' + step in str(e) for e in attempts.values()), attempts
    assert len(attempts) == 2
    assert REFUSAL in out
    # the other system kept its numbering and solves as before: x = 0.1 cos(omega t), omega^2 = k / m
    assert other.systemData.ODE2Size() == 2 and mbs.systemData.ODE2Size() == 1
    other.Assemble()
    s = dynamic_settings(tmp_path, steps=2000, end_time=1.0, name='other.txt')
    assert SCother.TimeIntegrationSolve(other, 'GeneralizedAlpha', s)
    assert other.systemData.GetODE2Coordinates() == pytest.approx([0.1 * np.cos(2.0)] * 2, abs=1e-4)
