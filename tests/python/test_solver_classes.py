"""The Python solver classes: a run phase by phase against the one-call solve
functions, the initialization and size checks with their texts, records and
properties (copies against references), the matrix and vector members, the
text representations, and the nine replaceable operations of the implicit
integrator."""
import gc
import math
import time

import numpy as np
import pytest

import tobrel
from oscillator_model import add_oscillator, dynamic_settings, new_system, static_settings

NOT_INITIALIZED = "MainSolverBase is not correctly initialized; call InitializeSolver() first"
NOT_ASSEMBLED = "MainSystem (mbs) is not correctly initialized; call MainSystem.Assemble() first"
SIZES_CHANGED = ("Systen sizes do not match; either MainSolverBase is not correctly initialized or MainSystem (mbs) has "
                 "changed; call Assemble() and InitializeSolver() first")


def coordinates(mbs):
    d = mbs.systemData
    return np.concatenate([d.GetODE2Coordinates(), d.GetODE2Coordinates_t()])


def run_in_phases(solver, mbs, s):
    assert solver.InitializeSolver(mbs, s)
    assert solver.SolveSteps(mbs, s)
    solver.FinalizeSolver(mbs, s)
    return coordinates(mbs)


def test_phase_by_phase_equals_the_one_call_solvers(tmp_path):
    SC, mbs, node = new_system(stiffness=50.0, force=1.0, x0=0.1, n=2)
    s = dynamic_settings(tmp_path, steps=20)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    reference = coordinates(mbs)
    np.testing.assert_allclose(run_in_phases(tobrel.MainSolverImplicitSecondOrder(), mbs, s), reference, rtol=1e-14, atol=1e-15)

    s = static_settings(tmp_path)
    assert SC.StaticSolve(mbs, s)
    reference = coordinates(mbs)
    np.testing.assert_allclose(run_in_phases(tobrel.MainSolverStatic(), mbs, s), reference, rtol=1e-14, atol=1e-15)

    s = dynamic_settings(tmp_path, steps=20)
    s.timeIntegration.explicitIntegration.dynamicSolverType = tobrel.DynamicSolverType.RK44
    solver = tobrel.MainSolverExplicit()
    assert solver.SolveSystem(mbs, s)
    reference = coordinates(mbs)
    np.testing.assert_allclose(run_in_phases(solver, mbs, s), reference, rtol=1e-14, atol=1e-15)


def test_initialization_checks_and_their_texts(tmp_path, capsys):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    add_oscillator(mbs)
    s = dynamic_settings(tmp_path)
    solver = tobrel.MainSolverImplicitSecondOrder()
    with pytest.raises(RuntimeError):
        solver.CheckInitialized(mbs)  # never assembled: the first test wins
    assert NOT_ASSEMBLED in capsys.readouterr().out
    mbs.Assemble()
    with pytest.raises(RuntimeError):
        solver.CheckInitialized(mbs)
    assert NOT_INITIALIZED in capsys.readouterr().out
    assert solver.InitializeSolver(mbs, s)
    assert solver.CheckInitialized(mbs) is True
    assert tobrel.MainSolverImplicitSecondOrder().GetODE2size() == 0  # a second object stays uninitialized

    add_oscillator(mbs)
    mbs.Assemble()
    with pytest.raises(RuntimeError):
        solver.CheckInitialized(mbs)
    assert SIZES_CHANGED in capsys.readouterr().out
    # a phase whose check fails does not run: the time stays where it was
    t = mbs.systemData.GetTime()
    with pytest.raises(RuntimeError):
        solver.SolveSteps(mbs, s)
    assert mbs.systemData.GetTime() == t

    # size checks of the setters
    assert solver.InitializeSolver(mbs, s)
    with pytest.raises(RuntimeError):
        solver.SetSystemJacobian(np.zeros((2, 3)))
    assert "MainSolverBase::SetSystemJacobian(...): matrix has wrong size" in capsys.readouterr().out
    with pytest.raises(RuntimeError):
        solver.SetSystemResidual(np.zeros(3))
    assert "MainSolverBase::SetSystemResidual(...): vector has wrong size" in capsys.readouterr().out
    with pytest.raises(RuntimeError, match="array must have dimension 2"):
        solver.SetSystemMassMatrix(np.zeros(2))
    solver.SetSystemResidual(np.array([1., 2.]))
    np.testing.assert_array_equal(solver.GetSystemResidual(), [1., 2.])

    # a system of size 0 fails the pre-check and leaves the solver uninitialized
    empty = SC.AddSystem()
    empty.Assemble()
    with pytest.raises(RuntimeError):
        solver.InitializeSolver(empty, s)
    assert "  isInitialized = 0\n" in repr(solver)


def test_solver_computations_on_the_system(tmp_path):
    SC, mbs, node = new_system(mass=2.0, stiffness=50.0, force=1.0, x0=0.1, n=2)
    s = dynamic_settings(tmp_path)
    solver = tobrel.MainSolverImplicitSecondOrder()
    assert solver.InitializeSolver(mbs, s)
    solver.ComputeMassMatrix(mbs)
    np.testing.assert_allclose(solver.GetSystemMassMatrix(), 2.0 * np.eye(2))
    solver.ComputeMassMatrix(mbs, 2.0)
    np.testing.assert_allclose(solver.GetSystemMassMatrix(), 4.0 * np.eye(2))
    solver.ComputeODE2RHS(mbs)
    np.testing.assert_allclose(solver.GetSystemResidual(), [1. - 50. * 0.1] * 2)
    solver.ComputeJacobianODE2RHS(mbs)
    np.testing.assert_allclose(solver.GetSystemJacobian(), -50.0 * np.eye(2), rtol=1e-6)
    solver.ComputeAlgebraicEquations(mbs)  # no constraints: nothing happens

    with pytest.raises(RuntimeError, match="CSolverBase::illegal call to ComputeLoadFactor"):
        solver.ComputeLoadFactor(s)
    assert isinstance(tobrel.MainSolverStatic().ComputeLoadFactor(s), float)

    explicit = tobrel.MainSolverExplicit()
    assert explicit.GetSolverName() == "explicit time integration (DynamicSolverType::invalid)"
    assert (explicit.GetNumberOfStages(), explicit.GetMethodOrder()) == (0, 0)
    assert explicit.InitializeSolver(mbs, s)
    assert explicit.GetSolverName() == "explicit time integration (DOPRI5)"
    assert explicit.GetSystemResidual().size == 0
    with pytest.raises(RuntimeError, match="LinkedDataVectorBase.*size mismatch"):
        explicit.ComputeODE2RHS(mbs)
    with pytest.raises(RuntimeError, match="CSolverBase::illegal call to ComputeNewtonResidual"):
        explicit.ComputeNewtonResidual(mbs, s)
    for name in ("newton", "CheckInitialized", "GetSystemJacobian", "PostNewton"):
        assert not hasattr(explicit, name)
    assert not hasattr(tobrel.MainSolverStatic(), "PostNewton")
    assert not hasattr(tobrel.MainSolverStatic(), "ComputeODE1RHS")


def test_records_copies_and_references():
    solver = tobrel.MainSolverImplicitSecondOrder()
    solver.it.currentStepIndex = 5  # a copy: the solver is unchanged
    assert solver.it.currentStepIndex == 0
    record = solver.it
    record.currentStepIndex = 5
    solver.it = record
    assert solver.it.currentStepIndex == 5
    solver.timer.useTimer = False  # the timer is the solver's own
    assert solver.timer.useTimer is False
    newton = solver.newton
    newton.maxIterations = 7
    solver.newton = newton
    assert solver.newton.maxIterations == 7
    solver.alphaM = 0.25
    assert solver.alphaM == 0.25

    # a timer taken out of a solver keeps the solver alive
    timer = tobrel.MainSolverExplicit().timer
    gc.collect()
    timer.factorization = 1.5
    assert timer.factorization == 1.5 and "CSolverTimer" in repr(timer)


def test_text_representations():
    assert repr(tobrel.MainSolverExplicit()) == (
        "<MainSolverExplicit:\nMainSolverExplicit:\n:MainSolverBase:\n  cSolver = CSolverBase\n  isInitialized = 0\n"
        "  initializedSystemSizes = [0,0,0,0]\n\n  cSolver = CSolverBase\n  isInitialized = 0\n"
        "  initializedSystemSizes = [0,0,0,0]\n\n >")
    static = tobrel.MainSolverStatic()
    static.loadStepGeometricFactor = 0.123456789
    assert repr(static).endswith("  cSolver = CSolverBase\n  cSolver.loadStepGeometricFactor = 0.123457\n  isInitialized = 0\n"
                                 "  initializedSystemSizes = [0,0,0,0]\n\n >")
    implicit = repr(tobrel.MainSolverImplicitSecondOrder())
    assert implicit.startswith("<MainSolverImplicitSecondOrder:\nMainSolverImplicitSecondOrder:\n:MainSolverBase:\n")
    labels = ["newmarkBeta", "newmarkGamma", "alphaM", "alphaF", "spectralRadius", "factJacAlgorithmic"]
    assert "".join("  GetCSolverImplicitSecondOrder().%s = 0\n" % n for n in labels) in implicit


# ----------------------------------------------------------------- user functions

BOOL_SLOTS = ["UpdateCurrentTime", "InitializeStep", "FinishStep", "DiscontinuousIteration", "Newton", "ComputeNewtonJacobian"]
ALL_SLOTS = BOOL_SLOTS + ["ComputeNewtonUpdate", "ComputeNewtonResidual", "PostNewton"]


def reference_run(tmp_path):
    SC, mbs, node = new_system(stiffness=50.0, force=1.0, x0=0.1, n=2)
    s = dynamic_settings(tmp_path, steps=10)
    solver = tobrel.MainSolverImplicitSecondOrder()
    assert solver.SolveSystem(mbs, s)
    return SC, mbs, s, coordinates(mbs)


@pytest.mark.parametrize("slot", ALL_SLOTS)
def test_each_slot_replaces_its_operation(tmp_path, slot):
    SC, mbs, s, reference = reference_run(tmp_path)
    solver = tobrel.MainSolverImplicitSecondOrder()
    calls = []

    def replacement(solver_arg, mbs_arg, settings_arg, *initial):
        assert solver_arg is solver and mbs_arg is mbs and settings_arg is s
        calls.append(initial)
        # the built-in operation, reached without the slot: the slot is emptied for the call
        getattr(solver, "SetUserFunction" + slot)(mbs, None)
        try:
            result = getattr(solver, slot)(mbs, s, *initial)
        finally:
            getattr(solver, "SetUserFunction" + slot)(mbs, replacement)
        return result

    getattr(solver, "SetUserFunction" + slot)(mbs, replacement)
    assert solver.SolveSystem(mbs, s)
    assert len(calls) >= 10
    np.testing.assert_allclose(coordinates(mbs), reference, rtol=1e-14, atol=1e-15)
    if slot == "ComputeNewtonUpdate":
        # True once per Newton call, then False after each linear solve
        assert calls.count((True,)) == 10 and (False,) in calls

    # None restores the built-in operation
    getattr(solver, "SetUserFunction" + slot)(mbs, None)
    assert solver.SolveSystem(mbs, s)
    np.testing.assert_allclose(coordinates(mbs), reference, rtol=1e-14, atol=1e-15)


def test_raising_slot_ends_the_run_with_the_guarded_text(tmp_path, capsys):
    SC, mbs, s, reference = reference_run(tmp_path)
    solver = tobrel.MainSolverImplicitSecondOrder()

    def failing(*args):
        raise ValueError("residual went wrong")

    solver.SetUserFunctionComputeNewtonResidual(mbs, failing)
    with pytest.raises(ValueError, match="residual went wrong"):
        solver.SolveSystem(mbs, s)
    out = capsys.readouterr().out
    assert "Error in solver function 'CSolverBase::SolveSteps' originating from python code" in out
    assert "residual went wrong" in out

    # a result that is no number is a runtime error of the same stage
    solver.SetUserFunctionComputeNewtonResidual(mbs, lambda *args: "text")
    with pytest.raises(RuntimeError):
        solver.SolveSystem(mbs, s)
    assert "TOBREL raised internal error in 'CSolverBase::SolveSteps'" in capsys.readouterr().out

    with pytest.raises(TypeError):
        solver.SetUserFunctionNewton(mbs, 5)


def test_newton_slot_without_result_fails_the_step(tmp_path):
    SC, mbs, s, reference = reference_run(tmp_path)
    solver = tobrel.MainSolverImplicitSecondOrder()
    s.timeIntegration.adaptiveStep = False
    s.timeIntegration.automaticStepSize = False
    solver.SetUserFunctionNewton(mbs, lambda *args: None)  # None counts as False
    assert solver.SolveSystem(mbs, s) is False

    # only PostNewton: its result is the discontinuous error; the system's post-Newton step does not run
    errors = []
    solver = tobrel.MainSolverImplicitSecondOrder()
    solver.SetUserFunctionPostNewton(mbs, lambda *args: errors.append(1) or 0.0)
    s.timeIntegration.adaptiveStep = True
    assert solver.SolveSystem(mbs, s)
    assert len(errors) == 10


def test_user_functions_receive_the_system_of_the_last_setter(tmp_path):
    SC, mbs, s, reference = reference_run(tmp_path)
    other = SC.AddSystem()
    seen = []
    solver = tobrel.MainSolverImplicitSecondOrder()
    solver.SetUserFunctionFinishStep(other, lambda sv, m, st: seen.append(m) or True)
    solver.SetUserFunctionInitializeStep(mbs, None)  # the later setter decides the system for all
    assert solver.SolveSystem(mbs, s)
    assert seen and all(m is mbs for m in seen)


STATIC_LIST = ["GetSolverName", "IsStaticSolver", "GetSimulationEndTime", "ReduceStepSize", "IncreaseStepSize", "InitializeSolver",
               "PreInitializeSolverSpecific", "InitializeSolverOutput", "InitializeSolverPreChecks", "InitializeSolverData",
               "InitializeSolverInitialConditions", "PostInitializeSolverSpecific", "SolveSystem", "FinalizeSolver", "SolveSteps",
               "UpdateCurrentTime", "InitializeStep", "FinishStep", "DiscontinuousIteration", "Newton", "ComputeNewtonResidual",
               "ComputeNewtonUpdate", "ComputeNewtonJacobian", "WriteSolutionFileHeader", "WriteCoordinatesToFile", "IsVerboseCheck",
               "VerboseWrite", "GetODE2size", "GetODE1size", "GetAEsize", "GetDataSize", "GetSystemJacobian", "GetSystemMassMatrix",
               "GetSystemResidual", "GetNewtonSolution", "SetSystemJacobian", "SetSystemMassMatrix", "SetSystemResidual",
               "ComputeMassMatrix", "ComputeJacobianODE2RHS", "ComputeJacobianODE2RHS_t", "ComputeJacobianAE", "ComputeODE2RHS",
               "ComputeAlgebraicEquations"]


def registered_members(cls):
    return [n for n in vars(cls) if not n.startswith('_')]


def test_registration_order_of_the_three_classes():
    records = ["timer", "it", "conv", "output"]
    assert registered_members(tobrel.MainSolverStatic) == (records + ["newton", "loadStepGeometricFactor", "CheckInitialized",
                                                                      "ComputeLoadFactor"] + STATIC_LIST)
    implicit = list(STATIC_LIST)
    implicit.insert(implicit.index("Newton") + 1, "PostNewton")
    implicit.insert(implicit.index("ComputeODE2RHS") + 1, "ComputeODE1RHS")
    setters = ["SetUserFunction" + n for n in ["UpdateCurrentTime", "InitializeStep", "FinishStep", "DiscontinuousIteration", "Newton",
                                               "ComputeNewtonUpdate", "ComputeNewtonResidual", "ComputeNewtonJacobian", "PostNewton"]]
    assert registered_members(tobrel.MainSolverImplicitSecondOrder) == (
        records + ["newton", "newmarkBeta", "newmarkGamma", "alphaM", "alphaF", "spectralRadius", "factJacAlgorithmic",
                   "CheckInitialized", "ComputeLoadFactor", "GetAAlgorithmic", "GetStartOfStepStateAAlgorithmic"] + setters + implicit)
    assert registered_members(tobrel.MainSolverExplicit) == (
        records + ["ComputeLoadFactor", "GetNumberOfStages", "GetMethodOrder"] + STATIC_LIST[:STATIC_LIST.index("GetDataSize") + 1]
        + ["GetSystemMassMatrix", "GetSystemResidual", "SetSystemMassMatrix", "SetSystemResidual", "ComputeMassMatrix",
           "ComputeODE2RHS", "ComputeODE1RHS"])
    assert tobrel.MainSolverExplicit.GetMethodOrder.__doc__.strip().endswith(
        "return order of method (higher value in methods with automatic step size, e.g., DOPRI5=5)")
    names = list(vars(tobrel.tobrelCPP))
    order = [names.index(n) for n in ("SolverFileData", "MainSolverStatic", "MainSolverImplicitSecondOrder", "MainSolverExplicit",
                                      "OutputVariableType")]
    assert order == sorted(order)


def hanging_link():
    """a link of length 1 and mass 1 on a revolute joint at the origin, under gravity, and quiet
    settings of 50 steps of 1 ms that end at the first failed step"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    pivot = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0., 0., 0.]})
    node = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0.5, 0., 0.]})
    body = mbs.AddObject({'objectType': 'RigidBody2D', 'physicsMass': 1., 'physicsInertia': 1. / 12, 'nodeNumber': node})
    end = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [-0.5, 0., 0.]})
    mbs.AddObject({'objectType': 'JointRevolute2D', 'markerNumbers': [pivot, end]})
    mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -9.81, 0.]})
    mbs.Assemble()
    s = tobrel.SimulationSettings()
    s.solutionSettings.writeSolutionToFile = False
    s.timeIntegration.verboseMode = 0
    s.timeIntegration.endTime = 0.05
    s.timeIntegration.numberOfSteps = 50
    s.timeIntegration.adaptiveStep = False
    return SC, mbs, s


def test_a_residual_written_back_by_a_solver_function_is_the_one_newton_judges():
    # Newton judges the constraints by the algebraic part of the residual; where the built-in residual
    # is written over by SetSystemResidual, the part written is the one judged: a joint's equations
    # shifted by a constant are met, and the joint is open by that much
    SC, mbs, s = hanging_link()

    def run(offset):
        solver = tobrel.MainSolverImplicitSecondOrder()

        def residual(solver_arg, mbs_arg, settings_arg):
            solver.SetUserFunctionComputeNewtonResidual(mbs, None)
            try:
                value = solver.ComputeNewtonResidual(mbs, s)
            finally:
                solver.SetUserFunctionComputeNewtonResidual(mbs, residual)
            r = solver.GetSystemResidual()
            r[solver.GetODE2size() + solver.GetODE1size():] += offset
            solver.SetSystemResidual(r)
            return value

        solver.SetUserFunctionComputeNewtonResidual(mbs, residual)
        mbs.systemData.SetODE2Coordinates([0., 0., 0.], configuration=tobrel.ConfigurationType.Initial)
        mbs.systemData.SetODE2Coordinates_t([0., 0., 0.], configuration=tobrel.ConfigurationType.Initial)
        done = solver.SolveSystem(mbs, s)
        return done, mbs.systemData.GetODE2Coordinates()

    assert tobrel.MainSolverImplicitSecondOrder().SolveSystem(mbs, s)
    reference = mbs.systemData.GetODE2Coordinates()
    # the link hangs from the pivot: its centre falls on the circle of radius 0.5 about it
    assert math.hypot(0.5 + reference[0], reference[1]) == pytest.approx(0.5, abs=1e-10)
    assert reference[1] < -1e-3
    for offset in [0., 1e-3, -2e-4]:
        done, q = run(offset)
        assert done
        end = [0.5 + q[0] - 0.5 * math.cos(q[2]), q[1] - 0.5 * math.sin(q[2])]
        np.testing.assert_allclose(end, [-offset, -offset], rtol=0, atol=1e-9)
        if offset == 0.:
            np.testing.assert_array_equal(q, reference)


def test_the_phase_timers_count_the_phases_that_ran():
    SC, mbs, s = hanging_link()
    phases = ["factorization", "newtonIncrement", "integrationFormula", "ODE2RHS", "AERHS", "totalJacobian", "jacobianODE2",
              "jacobianODE2_t", "jacobianAE", "massMatrix", "reactionForces"]
    solver = tobrel.MainSolverImplicitSecondOrder()
    assert solver.InitializeSolver(mbs, s) and solver.SolveSteps(mbs, s)
    timer = solver.timer
    for name in phases:
        assert getattr(timer, name) > 0., name
    assert timer.jacobianODE1 == 0. and timer.ODE1RHS == 0.  # no first-order coordinates
    # the parts of the jacobian run one after the other within it
    assert timer.jacobianODE2 + timer.jacobianODE2_t + timer.jacobianAE <= timer.totalJacobian
    solver.FinalizeSolver(mbs, s)

    solver = tobrel.MainSolverImplicitSecondOrder()
    solver.timer.useTimer = False
    assert solver.InitializeSolver(mbs, s) and solver.SolveSteps(mbs, s)
    assert all(getattr(solver.timer, name) == 0. for name in phases)


@pytest.mark.parametrize("slot, sleep_first", [(None, False), ("ComputeNewtonUpdate", False), ("ComputeNewtonJacobian", False),
                                               ("ComputeNewtonResidual", True)])
@pytest.mark.parametrize("modified", [False, True])
def test_the_phase_timers_add_up_to_no_more_than_the_loop_and_leave_out_user_functions(slot, sleep_first, modified):
    # where one phase follows another at once, one clock reading ends the first and starts the second;
    # a user function in between is no phase: its time (a sleep beside the built-in operation) is in
    # no counter, so the counters add up to at most the loop's time without the sleeps
    SC, mbs, s = hanging_link()
    s.timeIntegration.newton.useModifiedNewton = modified
    solver = tobrel.MainSolverImplicitSecondOrder()
    slept = []

    def replacement(solver_arg, mbs_arg, settings_arg, *initial):
        if sleep_first:
            time.sleep(1e-3)
            slept.append(1e-3)
        getattr(solver, "SetUserFunction" + slot)(mbs, None)
        try:
            result = getattr(solver, slot)(mbs, s, *initial)
        finally:
            getattr(solver, "SetUserFunction" + slot)(mbs, replacement)
        if not sleep_first:
            time.sleep(1e-3)
            slept.append(1e-3)
        return result

    if slot is not None:
        getattr(solver, "SetUserFunction" + slot)(mbs, replacement)
    assert solver.InitializeSolver(mbs, s)
    timer = solver.timer
    before = timer.Sum()
    start = time.perf_counter()
    assert solver.SolveSteps(mbs, s)
    loop = time.perf_counter() - start
    phases = ["newtonIncrement", "integrationFormula", "ODE2RHS", "AERHS", "reactionForces", "factorization", "totalJacobian"]
    for name in phases:
        assert getattr(timer, name) > 0., name
    assert slot is None or slept
    assert timer.Sum() - before + sum(slept) <= loop
    solver.FinalizeSolver(mbs, s)
