"""While a system is being solved, code called by the solver (user functions, preStepPyExecute)
may read it but not reset it or its container, assemble it, solve it again, or add or modify
its items: each is refused with a RuntimeError, the run ends as a failure and the model is
left whole. What is refused is refused for the system being solved (at any depth of nested runs):
another system may be assembled and solved meanwhile."""
import sys

import numpy as np
import pytest

import tobrel
from oscillator_model import add_oscillator, dynamic_settings, new_system, quiet_settings, static_settings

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
def test_assembly_refused_for_the_system_being_solved_only(tmp_path, capsys, step, route):
    # the solved system, and another one of the same container (two coordinates) that the functions of the run reach
    SC, mbs, node = new_system(stiffness=10.0, force=1.0)
    other = SC.AddSystem()
    add_oscillator(other, mass=2.0, stiffness=8.0, x0=0.1, n=2)
    other.Assemble()
    settings = dynamic_settings(tmp_path, steps=4)
    attempts = {}  # system -> what its assembly step gave in the first call
    # the separate steps in the order a script makes them, up to the one tried
    steps = [step] if step == 'Assemble' else ASSEMBLY_STEPS[1:ASSEMBLY_STEPS.index(step) + 1]

    def attempt():
        if not attempts:  # the other system takes an item and is assembled (or numbered) during the run
            add_oscillator(other, mass=2.0, stiffness=8.0, x0=0.1)
        for name, target in (('other', other), ('solved', mbs)):
            try:
                for done in steps:
                    getattr(target, done)()
                attempts.setdefault(name, 'accepted')
            except RuntimeError as e:
                attempts.setdefault(name, e)
        if isinstance(attempts['solved'], RuntimeError):
            raise attempts['solved']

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
    assert attempts['other'] == 'accepted', attempts
    refusal = attempts['solved']
    assert isinstance(refusal, RuntimeError) and REFUSAL in str(refusal) and 'MainSystem::' + steps[0] in str(refusal), refusal
    assert REFUSAL in out
    assert mbs.systemData.ODE2Size() == 1
    if steps[-1] in ('Assemble', 'AssembleInitializeSystemCoordinates'):
        assert other.systemData.ODE2Size() == 3  # the other system's new state took effect during the run
    # the other system solves with its new item: x = 0.1 cos(omega t), omega^2 = k / m, in every coordinate
    other.Assemble()
    s = dynamic_settings(tmp_path, steps=2000, end_time=1.0, name='other.txt')
    assert SC.TimeIntegrationSolve(other, 'GeneralizedAlpha', s)
    assert other.systemData.GetODE2Coordinates() == pytest.approx([0.1 * np.cos(2.0)] * 3, abs=1e-4)


@pytest.mark.parametrize('inner', ['SC.StaticSolve', 'MainSolverStatic'])
def test_a_solve_nested_in_a_run_keeps_both_systems_protected(tmp_path, inner):
    """a pre-step function of the run of A solves B statically; the functions of B's solve reach A and B.
    Inside B's solve neither may be assembled; after it, in A's function, B may (and takes a new item)
    and A may not. Both results follow their closed forms."""
    SC = tobrel.SystemContainer()
    A = SC.AddSystem()
    add_oscillator(A, stiffness=4.0, x0=0.1)
    A.Assemble()
    B = SC.AddSystem()
    nodeB = add_oscillator(B, stiffness=8.0, force=2.0)
    log = []

    def try_assembly(where, systems):
        for name, target in systems:
            try:
                target.Assemble()
                log.append((where, name, 'accepted'))
            except RuntimeError as error:
                log.append((where, name, str(error)))

    def load(m, t, value):
        if not any(entry[0] == 'inside' for entry in log):
            try_assembly('inside', [('A', A), ('B', B)])
        return value

    marker = B.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': nodeB, 'coordinate': 0})
    B.AddLoad({'loadType': 'Coordinate', 'markerNumber': marker, 'load': 0., 'loadUserFunction': load})
    B.Assemble()
    s = dynamic_settings(tmp_path, steps=1000, end_time=1.0)
    static = quiet_settings()
    solveB = (lambda: SC.StaticSolve(B, static)) if inner == 'SC.StaticSolve' else \
        (lambda: tobrel.MainSolverStatic().SolveSystem(B, static))
    solutions = []

    def pre_step(m, t):
        if not solutions:
            assert solveB() is True
            solutions.append(B.systemData.GetODE2Coordinates()[0])
            add_oscillator(B, stiffness=8.0, force=4.0)  # B accepts a new item and its assembly
            try_assembly('after', [('B', B), ('A', A)])
            assert solveB() is True
            solutions.append(list(B.systemData.GetODE2Coordinates()))
        return True

    A.SetPreStepUserFunction(pre_step)
    assert SC.TimeIntegrationSolve(A, 'GeneralizedAlpha', s) is True
    assert [entry[:2] for entry in log] == [('inside', 'A'), ('inside', 'B'), ('after', 'B'), ('after', 'A')]
    for where, name, outcome in log:
        if (where, name) == ('after', 'B'):
            assert outcome == 'accepted'
        else:
            assert 'MainSystem::Assemble: ' + REFUSAL in outcome, (where, name, outcome)
    # B: q = f / k for each oscillator; A: x = 0.1 cos(2 t), not disturbed by the solves of B in its steps
    assert solutions[0] == pytest.approx(0.25, abs=1e-10) and solutions[1] == pytest.approx([0.25, 0.5], abs=1e-10)
    assert A.systemData.GetODE2Coordinates()[0] == pytest.approx(0.1 * np.cos(2.0), abs=1e-4)
