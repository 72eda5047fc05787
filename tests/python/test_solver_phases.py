"""The solver classes used phase by phase, as a script drives them: a step loop of the script's
own (the time of a step depends on the step, not on how often it is asked for), the mass matrix
after an explicit run, a second SolveSteps after the end (nothing to do for a time integration,
a new solve of the loads for the static solver), the minimum-step warning of the error
control, a separate assembly step between the phases, calls into a solver object from its
own running loop (refused, whatever system they name; the object stays usable), and the matrices
that the object's own functions hand back to it."""
import math

import numpy as np
import pytest

import tobrel
from oscillator_model import add_coordinate_load, add_oscillator, quiet_settings, read_file

REFUSAL = 'not allowed while the system is being solved'
REASSEMBLED = "MainSystem (mbs) was assembled again after InitializeSolver()"


def oscillator(mass=1.0, stiffness=100.0, x0=0.1, n=1, SC=None):
    SC = SC or tobrel.SystemContainer()
    mbs = SC.AddSystem()
    add_oscillator(mbs, mass=mass, stiffness=stiffness, x0=x0, n=n)
    mbs.Assemble()
    return SC, mbs


def set_step_index(solver, index):
    record = solver.it
    record.currentStepIndex = index
    solver.it = record


# ------------------------------------------------------------ a step loop of the script's own

@pytest.mark.parametrize('adaptive, indexed', [(False, True), (True, True), (False, False)],
                         ids=['fixed step', 'adaptive step', 'index untouched'])
def test_own_step_loop_time_is_a_function_of_the_step(adaptive, indexed):
    h, n = 0.1, 10
    SC, mbs = oscillator(stiffness=4.0, x0=0.1)
    s = quiet_settings(end_time=n * h, steps=n, rho=0.8)
    s.timeIntegration.adaptiveStep = adaptive
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    reference = mbs.systemData.GetODE2Coordinates()[0]

    solver = tobrel.MainSolverImplicitSecondOrder()
    assert solver.InitializeSolver(mbs, s)
    for k in range(1, n + 1):
        if indexed:
            set_step_index(solver, k)
        solver.InitializeStep(mbs, s)  # asks UpdateCurrentTime once
        times = [solver.it.currentTime]
        for _ in range(2):
            solver.UpdateCurrentTime(mbs, s)
            times.append(solver.it.currentTime)
        assert times == [times[0]] * 3  # asked three times: the same time
        if adaptive or not indexed:  # the step begins where the last one ended
            assert times[0] == pytest.approx(k * h, abs=1e-12)
        else:
            assert times[0] == k * h  # exactly on the grid: start + index h
        assert solver.DiscontinuousIteration(mbs, s)
        solver.FinishStep(mbs, s)
    solver.FinalizeSolver(mbs, s)
    assert mbs.systemData.GetTime() == pytest.approx(n * h, abs=1e-12)
    # the same steps as the solver's own loop
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(reference, rel=1e-12, abs=1e-15)


def test_static_load_factor_is_a_function_of_the_step():
    SC, mbs = oscillator(stiffness=4.0, x0=0.)
    s = quiet_settings()
    s.staticSolver.numberOfLoadSteps = 4
    solver = tobrel.MainSolverStatic()
    assert solver.InitializeSolver(mbs, s)
    set_step_index(solver, 1)
    factors = []
    for _ in range(3):
        solver.UpdateCurrentTime(mbs, s)
        factors.append(solver.ComputeLoadFactor(s))
    assert factors == [0.25] * 3


# ------------------------------------------------------------ the mass matrix after an explicit run

MASS = {'diagonal': np.diag([2.0, 3.0]), 'coupled': np.array([[2.0, 1.0], [1.0, 3.0]])}


@pytest.mark.parametrize('matrix', list(MASS))
@pytest.mark.parametrize('sparse', [False, True], ids=['dense', 'sparse'])
@pytest.mark.parametrize('constant', [True, False], ids=['constant', 'user function'])
def test_mass_matrix_after_an_explicit_run_is_m(matrix, sparse, constant):
    M, f, T = MASS[matrix], np.array([1.0, -2.0]), 1.0
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0., 0.], 'initialCoordinates': [0., 0.],
                        'initialCoordinates_t': [0., 0.], 'numberOfODE2Coordinates': 2})
    item = {'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': M, 'stiffnessMatrix': np.zeros((2, 2)),
            'dampingMatrix': np.zeros((2, 2)), 'forceVector': f}
    if not constant:
        item['massMatrixUserFunction'] = lambda *args: M
    mbs.AddObject(item)
    mbs.Assemble()
    s = quiet_settings(end_time=T, steps=10, sparse=sparse)
    s.timeIntegration.explicitIntegration.dynamicSolverType = tobrel.DynamicSolverType.RK44
    solver = tobrel.MainSolverExplicit()
    assert solver.SolveSystem(mbs, s)
    np.testing.assert_allclose(solver.GetSystemMassMatrix(), M, rtol=1e-15)
    # constant acceleration M^-1 f: RK44 integrates the quadratic exactly
    np.testing.assert_allclose(mbs.systemData.GetODE2Coordinates(), 0.5 * np.linalg.solve(M, f) * T ** 2, rtol=1e-12)


@pytest.mark.parametrize('matrix', list(MASS))
@pytest.mark.parametrize('sparse', [False, True], ids=['dense', 'sparse'])
@pytest.mark.parametrize('initial', [True, False], ids=['initial accelerations', 'none'])
def test_newton_jacobian_right_after_the_initialization_holds_the_mass_matrix(matrix, sparse, initial):
    """InitializeSolver, then ComputeNewtonJacobian before any residual: a free body's Newton matrix is
    (1 - alpha_m) / (1 - alpha_f) M (the ODE2 equations scaled by h^2 beta), with or without the
    initial accelerations, which are the only other place that computes M before the first residual"""
    M, rho = MASS[matrix], 0.6
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0., 0.], 'initialCoordinates': [0., 0.],
                        'initialCoordinates_t': [0., 0.], 'numberOfODE2Coordinates': 2})
    mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': M, 'stiffnessMatrix': np.zeros((2, 2)),
                   'dampingMatrix': np.zeros((2, 2)), 'forceVector': [1., -2.]})
    mbs.Assemble()
    s = quiet_settings(end_time=1., steps=10, rho=rho, sparse=sparse)
    s.timeIntegration.generalizedAlpha.computeInitialAccelerations = initial
    solver = tobrel.MainSolverImplicitSecondOrder()
    assert solver.InitializeSolver(mbs, s)
    solver.ComputeNewtonJacobian(mbs, s)
    alpha_f, alpha_m = rho / (rho + 1.), (2. * rho - 1.) / (rho + 1.)
    np.testing.assert_allclose(solver.GetSystemJacobian(), (1. - alpha_m) / (1. - alpha_f) * np.asarray(M), rtol=1e-14, atol=1e-300)


@pytest.mark.parametrize('cls', [tobrel.MainSolverStatic, tobrel.MainSolverImplicitSecondOrder], ids=['static', 'implicit'])
def test_an_initialization_starts_from_an_empty_residual(cls):
    """after a run, InitializeSolver and the algebraic equations alone: the residual holds those
    equations and zeros, the Newton increment zeros, nothing of the run before"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0]})
    node = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': [1., 0.], 'initialCoordinates': [0., 0.]})
    point = mbs.AddObject({'objectType': 'MassPoint2D', 'nodeNumber': node, 'physicsMass': 2.})
    pin = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0, 0, 0]})
    tip = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': point, 'localPosition': [0, 0, 0]})
    mbs.AddObject({'objectType': 'ConnectorDistance', 'markerNumbers': [pin, tip], 'distance': 1.})
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': tip, 'loadVector': [3., -9.81, 0]})
    mbs.Assemble()
    s = quiet_settings(end_time=0.1, steps=10)
    s.timeIntegration.generalizedAlpha.computeInitialAccelerations = False
    solver = cls()
    assert solver.SolveSystem(mbs, s)
    assert solver.InitializeSolver(mbs, s)
    np.testing.assert_array_equal(solver.GetNewtonSolution(), np.zeros(3))
    mbs.systemData.SetODE2Coordinates([0.1, 0.2])
    solver.ComputeAlgebraicEquations(mbs, False)
    residual = np.asarray(solver.GetSystemResidual())
    np.testing.assert_array_equal(residual[:2], [0., 0.])
    assert abs(residual[2]) == pytest.approx(math.hypot(1.1, 0.2) - 1., rel=1e-12)


# ------------------------------------------------------------ a second SolveSteps after the end

KINDS = {
    'implicit dense': (tobrel.MainSolverImplicitSecondOrder, None, False),
    'implicit sparse': (tobrel.MainSolverImplicitSecondOrder, None, True),
    'RK44': (tobrel.MainSolverExplicit, 'RK44', False),
    'DOPRI5 sparse': (tobrel.MainSolverExplicit, 'DOPRI5', True),
}


@pytest.mark.parametrize('kind', list(KINDS))
def test_second_solve_steps_after_the_end_has_nothing_to_do(tmp_path, capfd, kind):
    cls, method, sparse = KINDS[kind]
    SC, mbs = oscillator(stiffness=4.0, x0=0.1)
    add_oscillator(mbs, stiffness=9.0, force=1.0)
    mbs.Assemble()
    s = quiet_settings(end_time=1.0, steps=20, rho=0.8, sparse=sparse)
    s.solutionSettings.writeSolutionToFile = True
    s.solutionSettings.coordinatesSolutionFileName = str(tmp_path / 'solution.txt')
    if method:
        s.timeIntegration.explicitIntegration.dynamicSolverType = getattr(tobrel.DynamicSolverType, method)
    solver = cls()
    assert solver.InitializeSolver(mbs, s)
    assert solver.SolveSteps(mbs, s)
    state, time = mbs.systemData.GetODE2Coordinates(), mbs.systemData.GetTime()
    lines = (tmp_path / 'solution.txt').read_text()
    capfd.readouterr()

    assert solver.SolveSteps(mbs, s) is True  # the run is at its end: nothing left to do
    assert 'WARNING' not in capfd.readouterr().out
    assert mbs.systemData.GetTime() == time
    np.testing.assert_array_equal(mbs.systemData.GetODE2Coordinates(), state)
    assert (tmp_path / 'solution.txt').read_text() == lines

    # a later end time continues the run from where it is
    s.timeIntegration.endTime = 1.5
    assert solver.SolveSteps(mbs, s)
    # an end time before the time reached cannot be gone back to
    s.timeIntegration.endTime = 1.0
    with pytest.raises(RuntimeError, match=r'the run has reached its end time; call InitializeSolver\(\) again'):
        solver.SolveSteps(mbs, s)
    solver.FinalizeSolver(mbs, s)
    assert mbs.systemData.GetTime() == pytest.approx(1.5, abs=1e-12)
    times = [row[0] for row in read_file(tmp_path / 'solution.txt')[1]]
    assert all(b > a for a, b in zip(times, times[1:])) and times[-1] == pytest.approx(1.5)  # each time once
    expected = 0.1 * math.cos(2.0 * 1.5)
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(expected, abs=2e-3)


def loaded_spring(k=100., force=1.):
    """a spring k under a coordinate load (scaled by the load factor); returns (SC, mbs, node, load)"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = add_oscillator(mbs, stiffness=k)
    load = add_coordinate_load(mbs, node, force)
    mbs.Assemble()
    return SC, mbs, node, load


STATIC_CHANGES = {
    'nothing': (lambda mbs, load: None, 0.01),
    'load': (lambda mbs, load: mbs.SetLoadParameter(load, 'load', 2.), 0.02),
    'stiffness': (lambda mbs, load: mbs.SetObjectParameter(0, 'stiffnessMatrix', [[400.]]), 0.0025),
}


@pytest.mark.parametrize('change', list(STATIC_CHANGES))
@pytest.mark.parametrize('load_steps, geometric', [(1, False), (4, False), (3, True)])
@pytest.mark.parametrize('phases', [False, True], ids=['SolveSystem', 'InitializeSolver'])
def test_second_static_solve_steps_solves_again_from_its_solution(tmp_path, change, load_steps, geometric, phases):
    """after a finished static run, SolveSteps solves its loads again in one load step from the solution
    reached: a load or stiffness changed since gives the new equilibrium f / k"""
    SC, mbs, node, load = loaded_spring()
    s = quiet_settings()
    s.staticSolver.numberOfLoadSteps = load_steps
    s.staticSolver.loadStepGeometric = geometric
    s.staticSolver.adaptiveStep = not geometric  # a geometric series is never reduced
    s.solutionSettings.writeSolutionToFile = True
    s.solutionSettings.coordinatesSolutionFileName = str(tmp_path / 'solution.txt')
    solver = tobrel.MainSolverStatic()
    if phases:
        assert solver.InitializeSolver(mbs, s) and solver.SolveSteps(mbs, s)
    else:
        assert solver.SolveSystem(mbs, s)
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(0.01, rel=1e-8)

    changes, expected = STATIC_CHANGES[change]
    changes(mbs, load)
    starts = []
    mbs.SetPreStepUserFunction(lambda m, t: starts.append((t, m.systemData.GetODE2Coordinates()[0])) or True)
    assert solver.SolveSteps(mbs, s) is True
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(expected, rel=1e-8)  # Newton's relative tolerance
    assert mbs.systemData.GetTime() == pytest.approx(1., abs=1e-12)
    # one load step to the full load, from the former solution (not an unloading to 1 / n first)
    assert len(starts) == 1
    assert starts[0][0] == pytest.approx(1., abs=1e-12)
    assert starts[0][1] == pytest.approx(0.01, rel=1e-8)
    if phases:  # the file gets the row of that step
        solver.FinalizeSolver(mbs, s)
        times = [row[0] for row in read_file(tmp_path / 'solution.txt')[1]]
        assert times[-2:] == pytest.approx([1., 1.]) and times[:-1] == sorted(times[:-1])  # the first walk, then that step


def test_static_solves_with_changed_loads_and_a_reassembly():
    """the one-call StaticSolve starts from the initial state every time; a re-assembly between the
    phases of MainSolverStatic needs a new initialization, which starts from the initial state too"""
    SC, mbs, node, load = loaded_spring()
    s = quiet_settings()
    assert SC.StaticSolve(mbs, s)
    mbs.SetLoadParameter(load, 'load', 3.)
    assert SC.StaticSolve(mbs, s)
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(0.03, rel=1e-8)

    solver = tobrel.MainSolverStatic()
    assert solver.SolveSystem(mbs, s)
    mbs.SetLoadParameter(load, 'load', -1.)
    mbs.Assemble()
    with pytest.raises(RuntimeError, match=REASSEMBLED.replace('(', r'\(').replace(')', r'\)')):
        solver.SolveSteps(mbs, s)
    assert mbs.systemData.GetODE2Coordinates()[0] == 0.  # the assembly reset the state
    starts = []
    mbs.SetPreStepUserFunction(lambda m, t: starts.append(m.systemData.GetODE2Coordinates()[0]) or True)
    assert solver.InitializeSolver(mbs, s) and solver.SolveSteps(mbs, s)
    assert starts == [0.] and mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(-0.01, rel=1e-8)


# ------------------------------------------------------------ the minimum-step warning

def test_minimum_step_warning_only_where_the_error_asks_for_less(capfd):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    n = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0, 0, 0], 'initialVelocities': [1.0, 0, 0]})
    mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 2.0, 'nodeNumber': n})
    m = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': n})
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': m, 'loadVector': [0, -4.0, 0]})
    mbs.Assemble()
    s = quiet_settings(end_time=1.0, steps=10)
    s.timeIntegration.explicitIntegration.dynamicSolverType = tobrel.DynamicSolverType.DOPRI5
    s.timeIntegration.initialStepSize = 1e-10  # below the minimum: the step grows to it, the error is 0
    s.timeIntegration.minimumStepSize = 1e-6
    capfd.readouterr()
    assert tobrel.MainSolverExplicit().SolveSystem(mbs, s)
    assert 'reached minStepSize' not in capfd.readouterr().out
    # free fall with a = -2, integrated exactly
    pos = mbs.GetNodeOutput(n, tobrel.OutputVariableType.Displacement)
    assert pos[0] == pytest.approx(1.0, abs=1e-12) and pos[1] == pytest.approx(-1.0, abs=1e-12)

    # an oscillator whose error asks for steps below a large minimum: the warning is right
    SC, mbs = oscillator(stiffness=1e4, x0=0.1)
    s.timeIntegration.initialStepSize = 0.
    s.timeIntegration.minimumStepSize = 0.05
    s.timeIntegration.relativeTolerance = s.timeIntegration.absoluteTolerance = 1e-10
    tobrel.MainSolverExplicit().SolveSystem(mbs, s)
    assert capfd.readouterr().out.count('reached minStepSize') == 1


# ------------------------------------------------------------ a separate assembly step between the phases

@pytest.mark.parametrize('step', ['AssembleCoordinates', 'AssembleLTGLists', 'AssembleInitializeSystemCoordinates'])
@pytest.mark.parametrize('cls', [tobrel.MainSolverStatic, tobrel.MainSolverImplicitSecondOrder], ids=['static', 'implicit'])
def test_an_assembly_step_between_the_phases_needs_a_new_initialization(step, cls):
    SC, mbs = oscillator(stiffness=4.0, x0=0.1)
    add_oscillator(mbs, stiffness=9.0, force=1.0)
    mbs.Assemble()
    s = quiet_settings(end_time=1.0, steps=100, rho=0.8)
    solver = cls()
    assert solver.InitializeSolver(mbs, s)
    getattr(mbs, step)()
    with pytest.raises(RuntimeError, match=REASSEMBLED.replace('(', r'\(').replace(')', r'\)')):
        solver.SolveSteps(mbs, s)
    assert solver.InitializeSolver(mbs, s)
    assert solver.SolveSteps(mbs, s)
    solver.FinalizeSolver(mbs, s)
    q = mbs.systemData.GetODE2Coordinates()
    if cls is tobrel.MainSolverStatic:
        np.testing.assert_allclose(q, [0., 1. / 9.], atol=1e-12)
    else:
        assert q[0] == pytest.approx(0.1 * math.cos(2.0), abs=2e-3)


# ------------------------------------------------------------ calls into a running solver object

def many_masses(SC, n=50):
    mbs = SC.AddSystem()
    for i in range(n):
        add_oscillator(mbs, stiffness=4.0, x0=0.1)
    mbs.Assemble()
    return mbs


REENTRIES = {
    'InitializeSolver': lambda solver, A, s: solver.InitializeSolver(A, s),
    'SolveSystem': lambda solver, A, s: solver.SolveSystem(A, s),
    'SolveSteps': lambda solver, A, s: solver.SolveSteps(A, s),
    'FinalizeSolver': lambda solver, A, s: solver.FinalizeSolver(A, s),
    'InitializeSolverData': lambda solver, A, s: solver.InitializeSolverData(A, s),
    # a matrix of another size than the running solve's (a matrix of its size is handed back: see below)
    'SetSystemJacobian': lambda solver, A, s: solver.SetSystemJacobian(np.eye(A.systemData.ODE2Size() + 1)),
    'SetSystemMassMatrix': lambda solver, A, s: solver.SetSystemMassMatrix(np.eye(A.systemData.ODE2Size() + 1)),
}


@pytest.mark.parametrize('call', list(REENTRIES))
@pytest.mark.parametrize('named', ['other system', 'solved system'])
@pytest.mark.parametrize('caught', [False, True], ids=['raised', 'caught'])
def test_a_running_solver_refuses_to_be_restarted_from_its_functions(call, named, caught):
    SC, other = tobrel.SystemContainer(), tobrel.SystemContainer()
    A = many_masses(SC)
    B = other.AddSystem()  # in a container of its own
    add_oscillator(B, stiffness=4.0, x0=0.1)
    B.Assemble()
    s = quiet_settings(end_time=0.5, steps=50, rho=0.8)
    solver = tobrel.MainSolverImplicitSecondOrder()
    attempts, seen = [], []

    def finish_step(sv, m, st):
        seen.append(m)
        if len(seen) == 3:
            try:
                REENTRIES[call](sv, A if named == 'other system' else B, st)
            except RuntimeError as error:
                attempts.append(error)
                if not caught:
                    raise
        return True

    solver.SetUserFunctionFinishStep(A, finish_step)  # set naming A, run on B
    try:
        result = solver.SolveSystem(B, s)
    except RuntimeError as error:
        result = error
    assert result is not True  # the run is a failure, raised or returned
    assert len(attempts) == 1 and REFUSAL in str(attempts[0])
    assert all(m is B for m in seen)  # the solver's functions work on the system it solves

    # the object stays usable: a new run on B and one on A follow the oscillator
    solver.SetUserFunctionFinishStep(B, None)
    for mbs in (B, A):
        assert solver.SolveSystem(mbs, s)
        q = mbs.systemData.GetODE2Coordinates()
        np.testing.assert_allclose(q, 0.1 * math.cos(2.0 * 0.5), atol=1e-3)


def test_another_solver_object_may_not_step_the_system_being_solved():
    """a second object initialized for A before the run of A by the first one: its phases on A are refused
    from the run's functions (they would step, restart or finish A under the run), and the run follows the
    oscillator; on another system they run"""
    SC, A = oscillator(stiffness=4.0, x0=0.1)
    SCB, B = oscillator(stiffness=4.0, x0=0.1)
    s = quiet_settings(end_time=0.5, steps=50, rho=0.8)
    first, second, third = (tobrel.MainSolverImplicitSecondOrder() for _ in range(3))
    assert second.InitializeSolver(A, s) and third.InitializeSolver(B, s)
    phases = ['SolveSteps', 'FinalizeSolver', 'Newton', 'InitializeStep', 'FinishStep', 'UpdateCurrentTime', 'DiscontinuousIteration']
    outcomes = {}

    def finish_step(sv, m, st):
        if not outcomes:
            for name in phases:
                try:
                    outcomes[name] = getattr(second, name)(A, st)
                except RuntimeError as error:
                    outcomes[name] = error
            outcomes['other system'] = third.SolveSteps(B, st)
        return True

    first.SetUserFunctionFinishStep(A, finish_step)
    assert first.SolveSystem(A, s) is True  # the refusals were caught; the run went on
    for name in phases:
        assert isinstance(outcomes[name], RuntimeError) and 'MainSolver::%s: %s' % (name, REFUSAL) in str(outcomes[name]), name
    assert outcomes['other system'] is True
    for mbs in (A, B):
        assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(0.1 * math.cos(2.0 * 0.5), abs=1e-3)


@pytest.mark.parametrize('cls', [tobrel.MainSolverStatic, tobrel.MainSolverImplicitSecondOrder], ids=['static', 'implicit'])
def test_a_running_solver_refuses_its_initialization_from_a_load_function(cls):
    # the load function runs in the static steps, and in the implicit initialization (initial accelerations)
    SC = tobrel.SystemContainer()
    A = many_masses(SC, n=5)
    B = SC.AddSystem()
    node = add_oscillator(B, stiffness=4.0, x0=0.)
    marker = B.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
    solver = cls()
    s = quiet_settings(end_time=1.0, steps=100, rho=0.8)
    attempts = []

    def load(m, t, value):
        if not attempts:
            try:
                solver.InitializeSolver(A, s)
            except RuntimeError as error:
                attempts.append(error)
        return value
    B.AddLoad({'loadType': 'Coordinate', 'markerNumber': marker, 'load': 2.0, 'loadUserFunction': load})
    B.Assemble()
    # the function went on after the refusal: still a failure
    if cls is tobrel.MainSolverStatic:
        assert solver.SolveSystem(B, s) is False
    else:
        with pytest.raises(RuntimeError, match='the initialization was refused'):
            solver.InitializeSolver(B, s)
    assert len(attempts) == 1 and REFUSAL in str(attempts[0])
    assert solver.SolveSystem(B, s) is True
    q = B.systemData.GetODE2Coordinates()[0]
    if cls is tobrel.MainSolverStatic:
        assert q == pytest.approx(0.5, abs=1e-10)  # q = f/k
    else:
        assert q == pytest.approx(0.5 * (1. - math.cos(2.0)), abs=2e-3)  # from rest under the constant force


# ------------------------------------------------------------ matrices handed back by the solver's own functions

def trapezoidal(x0, v0, omega, h, steps):
    """x after steps of the trapezoidal rule (Newmark beta = 1/4, gamma = 1/2) for x'' = -omega^2 x: the
    exact solution with the frequency turned into theta per step, tan(theta / 2) = omega h / 2"""
    theta = 2. * math.atan(0.5 * omega * h)
    return x0 * math.cos(steps * theta) + v0 / omega * math.sin(steps * theta)


def trapezoidal_settings(steps, sparse):
    s = quiet_settings(end_time=1.0, steps=steps, sparse=sparse)
    ga = s.timeIntegration.generalizedAlpha
    ga.useNewmark, ga.newmarkBeta, ga.newmarkGamma = True, 0.25, 0.5
    return s


def newton_jacobian(solver, mbs, mass_matrix=None):
    """the jacobian of the step's equations, built as the solver builds it, with the mass matrix of the
    solver or mass_matrix"""
    h = solver.it.currentStepSize
    solver.ComputeJacobianODE2RHS(mbs, -h * h * solver.newmarkBeta)
    solver.ComputeJacobianODE2RHS_t(mbs, -solver.newmarkGamma * h)
    M = solver.GetSystemMassMatrix() if mass_matrix is None else mass_matrix
    return solver.GetSystemJacobian() + M * (1 - solver.alphaM) / (1 - solver.alphaF)


@pytest.mark.parametrize('sparse', [False, True], ids=['dense', 'sparse'])
@pytest.mark.parametrize('scale', [1.0, 1.25])
def test_a_jacobian_function_hands_its_matrix_back(sparse, scale):
    """the jacobian function of the oscillator m = 2, k = 50 sets its matrix with SetSystemJacobian: the run
    follows the trapezoidal rule; a jacobian scaled by 1.25 needs more Newton iterations, same result"""
    SC, mbs = oscillator(mass=2.0, stiffness=50.0, x0=0.1)
    steps = 100
    solver = tobrel.MainSolverImplicitSecondOrder()
    calls = []

    def jacobian(solver, mbs, settings):
        solver.SetSystemJacobian(scale * newton_jacobian(solver, mbs))
        calls.append(solver.it.currentStepIndex)
        return True

    solver.SetUserFunctionComputeNewtonJacobian(mbs, jacobian)
    assert solver.SolveSystem(mbs, trapezoidal_settings(steps, sparse)) is True
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(trapezoidal(0.1, 0., 5., 1. / steps, steps), abs=1e-9)
    iterations = solver.it.newtonStepsCount
    assert len(calls) == iterations  # full Newton: a jacobian per iteration
    if scale == 1.0:
        assert iterations == steps  # linear equations with their exact jacobian: one iteration per step
    else:
        assert iterations >= 3 * steps  # each iteration reduces the error by 1 - 1 / 1.25 only


@pytest.mark.parametrize('sparse', [False, True], ids=['dense', 'sparse'])
def test_a_jacobian_handed_back_between_newton_updates_is_used(sparse):
    """with modified Newton the jacobian of the first iteration serves every step; a finish-step function
    hands back 1.25 times the exact one: the next steps factorize and use it (more iterations per step),
    and the run keeps the trapezoidal result"""
    SC, mbs = oscillator(mass=2.0, stiffness=50.0, x0=0.1)
    steps = 100
    solver = tobrel.MainSolverImplicitSecondOrder()
    solver.SetUserFunctionFinishStep(mbs, lambda sv, m, st: sv.SetSystemJacobian(1.25 * newton_jacobian(sv, m)) or True)
    s = trapezoidal_settings(steps, sparse)
    s.timeIntegration.newton.useModifiedNewton = True
    assert solver.SolveSystem(mbs, s) is True
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(trapezoidal(0.1, 0., 5., 1. / steps, steps), abs=1e-9)
    assert solver.it.newtonStepsCount >= 1 + 3 * (steps - 1)


@pytest.mark.parametrize('sparse', [False, True], ids=['dense', 'sparse'])
def test_a_jacobian_function_sets_the_mass_matrix_of_the_run(sparse):
    """the items carry m = 2; the solver's own jacobian function makes the mass of the run 4 (the mass
    matrix it sets is the one the residuals use): the oscillator started at x = 0 with v0 = 1 moves with
    omega = sqrt(50 / 4) by the trapezoidal rule"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    add_oscillator(mbs, mass=2.0, stiffness=50.0, v0=1.0)  # a0 = 0 whatever the mass
    mbs.Assemble()
    steps, mass = 200, np.array([[4.0]])
    solver = tobrel.MainSolverImplicitSecondOrder()

    def jacobian(solver, mbs, settings):
        solver.SetSystemMassMatrix(mass)
        solver.SetSystemJacobian(newton_jacobian(solver, mbs, mass))
        return True

    solver.SetUserFunctionComputeNewtonJacobian(mbs, jacobian)
    assert solver.SolveSystem(mbs, trapezoidal_settings(steps, sparse)) is True
    x = mbs.systemData.GetODE2Coordinates()[0]
    assert x == pytest.approx(trapezoidal(0., 1., math.sqrt(50. / 4.), 1. / steps, steps), abs=1e-8)
    assert np.allclose(solver.GetSystemMassMatrix(), mass)


def test_matrices_are_refused_from_anything_but_the_running_solvers_own_functions():
    """while the object runs on A, SetSystemJacobian and SetSystemMassMatrix of A's size are refused from a
    function of an item, from a solve of B that the solver's own function runs (a solver object's phase or
    the container's solve) and from a phase of the object itself; from its own function a matrix of another
    size is refused. Each refusal ends the run as a failure; the object stays usable."""
    static = quiet_settings()
    # name: (where the call is made, what the finish-step function does, refused call, text of the refusal)
    cases = {
        'load function of A': ('A', None, lambda sv: sv.SetSystemJacobian(np.eye(1)), 'not from one of its own user functions'),
        'nested solver object': ('B', lambda A, SCB, B, sv: tobrel.MainSolverStatic().SolveSystem(B, static),
                                 lambda sv: sv.SetSystemMassMatrix(np.eye(1)), 'not from one of its own user functions'),
        'nested container solve': ('B', lambda A, SCB, B, sv: SCB.StaticSolve(B, static),
                                   lambda sv: sv.SetSystemJacobian(np.eye(1)), 'not from one of its own user functions'),
        'phase of the object': ('A', lambda A, SCB, B, sv: sv.ComputeODE2RHS(A),
                                lambda sv: sv.SetSystemJacobian(np.eye(1)), 'not from one of its own user functions'),
        'other size': (None, None, lambda sv: sv.SetSystemJacobian(np.eye(2)),
                       'a matrix of 2 x 2 would re-size the matrices of the running solve, which are 1 x 1'),
        'other size, mass matrix': (None, None, lambda sv: sv.SetSystemMassMatrix(np.zeros((1, 3))), 'a matrix of 1 x 3 would re-size'),
    }
    s = quiet_settings(end_time=0.5, steps=50)
    for name, (where, finish, call, text) in cases.items():
        hooks, systems = {}, {}
        for key, stiffness in (('A', 4.0), ('B', 8.0)):
            SC, mbs = oscillator(stiffness=stiffness, x0=0.1)
            marker = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': 0, 'coordinate': 0})
            hooks[key] = None
            mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': marker, 'load': 0.,
                         'loadUserFunction': lambda m, t, v, key=key: (hooks[key] and hooks[key]()) or v})
            mbs.Assemble()
            systems[key] = (SC, mbs)
        (SCA, A), (SCB, B) = systems['A'], systems['B']
        solver = tobrel.MainSolverImplicitSecondOrder()
        refusals = []

        def attempt():
            hooks['A'] = hooks['B'] = None  # once
            try:
                call(solver)
                refusals.append(None)
            except RuntimeError as error:
                refusals.append(error)
                raise

        def finish_step(sv, m, st):
            if not refusals:
                if where is None:
                    attempt()
                elif finish is not None:
                    hooks[where] = attempt
                    try:
                        finish(A, SCB, B, sv)
                    finally:
                        hooks[where] = None
            return True

        if where == 'A' and finish is None:
            hooks['A'] = attempt
        solver.SetUserFunctionFinishStep(A, finish_step)
        try:
            result = solver.SolveSystem(A, s)
        except RuntimeError as error:
            result = error
        assert result is not True, name
        assert len(refusals) == 1 and refusals[0] is not None, (name, refusals)
        message = str(refusals[0])
        assert REFUSAL in message and text in message and 'MainSolverBase::SetSystem' in message, (name, message)
        # the object stays usable: a run without the refused call follows the oscillator
        solver.SetUserFunctionFinishStep(A, None)
        assert solver.SolveSystem(A, s) is True
        assert A.systemData.GetODE2Coordinates()[0] == pytest.approx(0.1 * math.cos(2.0 * 0.5), abs=1e-3), name
