"""The solver working records as Python classes: construction defaults, the
record operations and their statistics texts, and the unusable vector members."""
import pytest

import tobrel

cpp = tobrel.tobrelCPP

TIMER_COUNTERS = ["total", "factorization", "newtonIncrement", "integrationFormula", "ODE2RHS", "ODE1RHS", "AERHS",
                  "totalJacobian", "jacobianODE1", "jacobianODE2", "jacobianODE2_t", "jacobianAE", "massMatrix",
                  "reactionForces", "postNewton", "errorEstimator", "writeSolution", "overhead", "python", "visualization"]
# counters that are parts of totalJacobian or the total itself: not in Sum()
NOT_SUMMED = {"total", "jacobianODE1", "jacobianODE2", "jacobianODE2_t", "jacobianAE"}

ZERO_TIME_TEXT = ("====================\nCPU-time statistics:\n"
                  "  total CPU time is zero or not measured; no statistics available!\n\n")


def test_registration_order_and_members():
    names = ["CSolverTimer", "SolverLocalData", "SolverIterationData", "SolverConvergenceData", "SolverOutputData",
             "SolverFileData"]
    registered = list(vars(cpp))
    assert [registered.index(name) for name in names] == sorted(registered.index(name) for name in names)
    # SolverFileData exposes nothing besides construction and representation
    own = set(vars(cpp.SolverFileData)) - {"__module__", "__doc__", "__dict__", "__weakref__"}
    assert {n for n in own if not n.startswith("_pybind11")} == {"__init__", "__repr__"}


def test_timer_defaults_sum_and_text():
    t = cpp.CSolverTimer()
    assert t.useTimer is True
    for name in TIMER_COUNTERS:
        assert getattr(t, name) == 0.0
    assert t.Sum() == 0.0
    assert t.ToString() == ZERO_TIME_TEXT

    # every summed counter contributes once, the others never
    for i, name in enumerate(TIMER_COUNTERS):
        setattr(t, name, float(i + 1))
    expected = sum(i + 1 for i, n in enumerate(TIMER_COUNTERS) if n not in NOT_SUMMED)
    assert t.Sum() == pytest.approx(expected)

    t.Reset(True)
    t.total, t.jacobianODE2, t.factorization = 5.0, 2.0, 1.0
    assert t.Sum() == 1.0


def test_timer_statistics_text():
    t = cpp.CSolverTimer()
    t.total, t.factorization, t.ODE2RHS, t.jacobianODE2 = 4.0, 1.0, 1.0, 0.5
    lines = t.ToString().split("\n")
    assert lines[:4] == ["====================", "CPU-time statistics:", "  total time   = 4 seconds",
                         "  measured time= 2 seconds (=50%) "]
    labels = ["  factorization     = ", "  newtonIncrement   = ", "  integrationFormula= ", "  ODE2RHS           = ",
              "  ODE1RHS           = ", "  AERHS             = ", "  totalJacobian     = ", "  jacobianODE2_t    = ",
              "  jacobianODE2      = ", "  jacobianODE1      = ", "  jacobianAE        = ", "  massMatrix        = ",
              "  reactionForces    = ", "  postNewtonStep    = ", "  errorEstimator    = ", "  writeSolution     = ",
              "  overhead          = ", "  python            = ", "  visualization/user= "]
    assert [line[:len(lab)] for line, lab in zip(lines[4:], labels)] == labels
    values = {lab.strip(" =") : lines[4 + i][len(lab):] for i, lab in enumerate(labels)}
    assert values["factorization"] == "50%" and values["ODE2RHS"] == "50%"
    assert values["jacobianODE2"] == "25%"  # a share of the sum without being part of it
    assert values["massMatrix"] == "0%"


def test_timer_reset_off_and_start_stop_leave_values():
    t = cpp.CSolverTimer()
    t.python = 3.0
    t.Reset(False)
    assert t.useTimer is False
    assert all(getattr(t, n) == 0.0 for n in TIMER_COUNTERS)
    assert t.ToString() == ""

    t = cpp.CSolverTimer()
    x = 1.5
    assert t.StartTimer(x) is None and t.StopTimer(x) is None
    assert x == 1.5
    assert all(getattr(t, n) == 0.0 for n in TIMER_COUNTERS)


def test_iteration_data_defaults_and_statistics_text():
    it = cpp.SolverIterationData()
    assert it.initialStepSize == 1e-6 and it.recommendedStepSize == -1.0
    assert it.adaptiveStep is True and it.automaticStepSize is True
    assert it.ToString() == ("Solver iteration statistics:\n"
                             "total number of steps:        0\n"  # a record that never stepped counts 0 steps, not -1
                             "total number of Newton iterations: 0\n"
                             "total number of Newton Jacobians:  0\n")
    it.currentStepIndex, it.newtonStepsCount, it.newtonJacobiCount, it.rejectedModifiedNewtonSteps = 101, 250, 7, 3
    assert it.ToString() == ("Solver iteration statistics:\n"
                             "total number of steps:        100\n"
                             "total number of Newton iterations: 250\n"
                             "total number of Newton Jacobians:  7\n"
                             "rejected modified Newton steps:      3\n")


def test_convergence_data_defaults_restored_by_initialize():
    c = cpp.SolverConvergenceData()
    defaults = dict(stepReductionFailed=False, discontinuousIterationSuccessful=True, linearSolverFailed=False,
                    linearSolverCausingRow=-1, newtonConverged=False, newtonSolutionDiverged=False,
                    jacobianUpdateRequested=True, massMatrixNotInvertible=True, discontinuousIterationError=0.0,
                    residual=0.0, lastResidual=0.0, contractivity=0.0, errorCoordinateFactor=1.0)
    assert {k: getattr(c, k) for k in defaults} == defaults
    c.stepReductionFailed, c.linearSolverCausingRow, c.residual, c.errorCoordinateFactor = True, 12, 3.5, 4.0
    c.InitializeData()
    assert {k: getattr(c, k) for k in defaults} == defaults


def test_output_data_initialize():
    o = cpp.SolverOutputData()
    o.finishedSuccessfully, o.verboseMode, o.lastSolutionWritten = True, 3, 2.5
    o.InitializeData()
    assert (o.finishedSuccessfully, o.verboseMode, o.lastSolutionWritten) == (False, 0, 0.0)


def test_local_data_linear_solver_type_and_clean_up():
    d = cpp.SolverLocalData()
    assert d.GetLinearSolverType() == cpp.LinearSolverType._None
    d.SetLinearSolverType(cpp.LinearSolverType.EigenSparse)
    assert d.GetLinearSolverType() == cpp.LinearSolverType.EigenSparse
    d.nODE2, d.nSys = 10, 12
    d.CleanUpMemory()
    assert (d.nODE2, d.nSys) == (0, 0)
    assert d.GetLinearSolverType() == cpp.LinearSolverType.EigenSparse


@pytest.mark.parametrize("make,member", [(cpp.SolverLocalData, "systemResidual"),
                                         (cpp.SolverLocalData, "aAlgorithmic"),
                                         (cpp.SolverOutputData, "sensorValuesTemp")])
def test_vector_members_cannot_cross(make, member):
    record = make()
    assert member in dir(record)
    with pytest.raises(TypeError):
        getattr(record, member)
    with pytest.raises(TypeError):
        setattr(record, member, [1.0, 2.0])


def test_wrong_property_values_are_rejected():
    it = cpp.SolverIterationData()
    with pytest.raises(TypeError):
        it.currentStepIndex = 2 ** 40  # beyond a 32-bit index
    with pytest.raises(TypeError):
        it.maxStepSize = "large"
    assert it.currentStepIndex == 0 and it.maxStepSize == 0.0


@pytest.mark.parametrize("name", ["CSolverTimer", "SolverLocalData", "SolverIterationData", "SolverConvergenceData",
                                  "SolverOutputData", "SolverFileData"])
def test_representation_frame(name):
    text = repr(getattr(cpp, name)())
    assert text.startswith("<" + name + ":\n" + name + ":\n")
    assert text.endswith("\n >")
