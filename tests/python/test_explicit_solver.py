"""Explicit Runge-Kutta integration through MainSolverExplicit on the linear
oscillator x'' = -x (exact solution cos t): one step of every tableau against a
hand evaluation of the same tableau, the observed order of convergence, the
step-size control of the embedded pairs, and a step that allocates nothing."""
import math
from fractions import Fraction as F

import numpy as np
import pytest

import tobrel
from oscillator_model import new_system

cpp = tobrel.tobrelCPP
S5 = math.sqrt(5.)

# tableaux written from the literature: (A rows below the diagonal, b, c, order)
TABLEAUX = {
    'ExplicitEuler': ([], [1], [0], 1),
    'ExplicitMidpoint': ([[F(1, 2)]], [0, 1], [0, F(1, 2)], 2),
    'RK33': ([[F(1, 3)], [0, F(2, 3)]], [F(1, 4), 0, F(3, 4)], [0, F(1, 3), F(2, 3)], 3),
    'RK44': ([[F(1, 2)], [0, F(1, 2)], [0, 0, 1]], [F(1, 6), F(1, 3), F(1, 3), F(1, 6)], [0, F(1, 2), F(1, 2), 1], 4),
    'RK67': ([[(5 - S5) / 10],
              [-S5 / 10, (5 + 2 * S5) / 10],
              [(-15 + 7 * S5) / 20, (-1 + S5) / 4, (15 - 7 * S5) / 10],
              [(5 - S5) / 60, 0, 1 / 6, (15 + 7 * S5) / 60],
              [(5 + S5) / 60, 0, (9 - 5 * S5) / 12, 1 / 6, (-5 + 3 * S5) / 10],
              [1 / 6, 0, (-55 + 25 * S5) / 12, (-25 - 7 * S5) / 12, 5 - 2 * S5, (5 + S5) / 2]],
             [1 / 12, 0, 0, 0, 5 / 12, 5 / 12, 1 / 12],
             [0, (5 - S5) / 10, (5 + S5) / 10, (5 - S5) / 10, (5 + S5) / 10, (5 - S5) / 10, 1], 6),
    'ODE23': ([[F(1, 2)], [0, F(3, 4)], [F(2, 9), F(1, 3), F(4, 9)]], [F(2, 9), F(1, 3), F(4, 9), 0],
              [0, F(1, 2), F(3, 4), 1], 3),
    'DOPRI5': ([[F(1, 5)], [F(3, 40), F(9, 40)], [F(44, 45), F(-56, 15), F(32, 9)],
                [F(19372, 6561), F(-25360, 2187), F(64448, 6561), F(-212, 729)],
                [F(9017, 3168), F(-355, 33), F(46732, 5247), F(49, 176), F(-5103, 18656)],
                [F(35, 384), 0, F(500, 1113), F(125, 192), F(-2187, 6784), F(11, 84)]],
               [F(35, 384), 0, F(500, 1113), F(125, 192), F(-2187, 6784), F(11, 84), 0],
               [0, F(1, 5), F(3, 10), F(4, 5), F(8, 9), 1, 1], 5),
}


def rk_step(name, x, v, h):
    """one step of x' = v, v' = -x with the tableau of the table above"""
    rows, b, _, _ = TABLEAUX[name]
    kx, kv = [], []
    for i in range(len(b)):
        xi = x + h * sum(float(a) * k for a, k in zip(rows[i - 1] if i else [], kx))
        vi = v + h * sum(float(a) * k for a, k in zip(rows[i - 1] if i else [], kv))
        kx.append(vi)
        kv.append(-xi)
    return (x + h * sum(float(w) * k for w, k in zip(b, kx)), v + h * sum(float(w) * k for w, k in zip(b, kv)))


def explicit_settings(method, steps, end_time, tolerance=None):
    s = tobrel.SimulationSettings()
    s.timeIntegration.numberOfSteps = steps
    s.timeIntegration.endTime = end_time
    s.timeIntegration.verboseMode = 0
    s.solutionSettings.writeSolutionToFile = False
    s.timeIntegration.explicitIntegration.dynamicSolverType = getattr(tobrel.DynamicSolverType, method)
    if tolerance is None:
        # embedded pairs: an error estimate far below 1 keeps the step at its maximum h
        s.timeIntegration.absoluteTolerance = 1e10
    else:
        s.timeIntegration.absoluteTolerance = tolerance
        s.timeIntegration.relativeTolerance = tolerance
    return s


def oscillator(x0=1.0, v0=0.0):
    SC, mbs, node = new_system(stiffness=1.0, x0=x0, v0=v0)
    return SC, mbs


def solve(mbs, s):
    solver = tobrel.MainSolverExplicit()
    assert solver.SolveSystem(mbs, s)
    return solver, mbs.systemData.GetODE2Coordinates()[0], mbs.systemData.GetODE2Coordinates_t()[0]


@pytest.mark.parametrize("method", list(TABLEAUX))
def test_one_step_equals_hand_evaluation_of_the_tableau(method):
    SC, mbs = oscillator(x0=0.8, v0=-0.3)
    h = 0.25
    solver, x, v = solve(mbs, explicit_settings(method, 1, h))
    xr, vr = rk_step(method, 0.8, -0.3, h)
    assert x == pytest.approx(xr, rel=1e-14, abs=1e-15)
    assert v == pytest.approx(vr, rel=1e-14, abs=1e-15)
    assert solver.GetNumberOfStages() == len(TABLEAUX[method][1])
    assert solver.GetMethodOrder() == TABLEAUX[method][3]
    assert solver.GetSolverName() == "explicit time integration (" + method + ")"
    # the end state holds the consistent acceleration a = -x
    assert mbs.systemData.GetODE2Coordinates_tt()[0] == pytest.approx(-x, rel=1e-14)


@pytest.mark.parametrize("method", list(TABLEAUX))
def test_observed_order_of_convergence(method):
    order = TABLEAUX[method][3]
    # coarse enough to stay far above round-off, fine enough for the asymptotic rate
    steps = {1: 400, 2: 100, 3: 40, 4: 20, 5: 10, 6: 5}[order]
    SC, mbs = oscillator()
    errors = []
    for n in (steps, 2 * steps):
        _, x, v = solve(mbs, explicit_settings(method, n, 1.0))
        errors.append(math.hypot(x - math.cos(1.0), v + math.sin(1.0)))
    observed = math.log2(errors[0] / errors[1])
    assert abs(observed - order) <= 0.2, (errors, observed)


@pytest.mark.parametrize("method, tolerance", [("DOPRI5", 1e-7), ("ODE23", 1e-6)])
def test_automatic_step_size_meets_tolerance_within_limits(method, tolerance):
    SC, mbs = oscillator()
    end_time = 2.0
    s = explicit_settings(method, 4, end_time, tolerance)  # maximum step 0.5
    s.timeIntegration.initialStepSize = 1e-4
    s.timeIntegration.stepSizeMaxIncrease = 1.5
    times = []
    mbs.SetPreStepUserFunction(lambda m, t: times.append(t) or True)
    solver, x, v = solve(mbs, s)
    error = math.hypot(x - math.cos(end_time), v + math.sin(end_time))
    assert error < 10 * tolerance
    steps = np.diff([0.0] + times)
    steps = steps[steps > 0]  # a repeated (rejected) step starts at the same time again
    assert steps[0] == pytest.approx(1e-4)
    assert np.all(steps <= 0.5 + 1e-12)
    assert np.all(steps[1:] / steps[:-1] <= 1.5 + 1e-9)
    assert steps.max() > 10 * steps[0]  # the control did grow the step
    # the last step is shortened to end exactly at endTime
    assert mbs.systemData.GetTime() == pytest.approx(end_time, abs=1e-12)


def test_minimum_step_size_is_accepted_with_one_warning(capsys):
    SC, mbs = oscillator()
    s = explicit_settings('DOPRI5', 10, 1.0, 1e-14)
    s.timeIntegration.minimumStepSize = 0.05
    s.timeIntegration.initialStepSize = 0.05
    times = []
    mbs.SetPreStepUserFunction(lambda m, t: times.append(t) or True)
    solve(mbs, s)
    out = capsys.readouterr().out
    warning = ("ExplicitSolver: t=0; automatic stepsize control reached minStepSize; integration continued, but error "
               "will be larger than given tolerances; reduce timeIntegration.minStepSize or increase tolerances")
    assert out.count(warning) == 1
    assert times == pytest.approx([0.05 * k for k in range(1, 21)])  # every step accepted at the minimum


def test_exact_step_and_linear_motion():
    # unit mass from rest under a unit force, h = 0.1: Euler gives q = 0, v = 0.1; RK44 the exact values
    for method, q in [('ExplicitEuler', 0.0), ('RK44', 0.005)]:
        SC, mbs, node = new_system(stiffness=0.0, force=1.0)
        _, x, v = solve(mbs, explicit_settings(method, 1, 0.1))
        assert x == pytest.approx(q, abs=1e-15) and v == pytest.approx(0.1, abs=1e-15)
    # DOPRI5 on a linear motion: a zero error estimate lets the step grow by the factor 2 up to the maximum
    SC, mbs, node = new_system(stiffness=0.0, v0=1.0)
    s = explicit_settings('DOPRI5', 1, 1.0, 1e-8)
    s.timeIntegration.initialStepSize = 0.1
    times = []
    mbs.SetPreStepUserFunction(lambda m, t: times.append(t) or True)
    solver, x, v = solve(mbs, s)
    assert times == pytest.approx([0.1, 0.3, 0.7, 1.0])
    assert x == pytest.approx(1.0, abs=1e-14)


def test_invalid_method_refuses_the_run(capsys):
    SC, mbs = oscillator()
    s = explicit_settings('RK44', 10, 1.0)
    s.timeIntegration.explicitIntegration.dynamicSolverType = tobrel.DynamicSolverType.GeneralizedAlpha
    solver = tobrel.MainSolverExplicit()
    with pytest.raises(RuntimeError):
        solver.SolveSystem(mbs, s)
    assert "SolverExplicit: invalid explicitIntegration.dynamicSolverType; must be explicit solver!" in capsys.readouterr().out
    assert mbs.systemData.GetTime() == 0.0  # no step was computed


def test_singular_constant_mass_matrix_refuses_the_run(capsys):
    SC, mbs, node = new_system(mass=0.0, stiffness=1.0, x0=1.0)
    s = explicit_settings('RK44', 10, 1.0)
    with pytest.raises(RuntimeError):
        tobrel.MainSolverExplicit().SolveSystem(mbs, s)
    assert "System mass matrix seems to be singular / not invertible!" in capsys.readouterr().out
    assert mbs.systemData.GetODE2Coordinates()[0] == 1.0


def test_explicit_step_allocates_nothing_after_the_first():
    SC, mbs, node = new_system(stiffness=100.0, x0=0.1, n=3)
    counts = []
    mbs.SetPreStepUserFunction(lambda m, t: counts.append(sum(cpp.InfoStat(False))) or True)
    for method in ('RK44', 'DOPRI5'):
        for sparse in (False, True):
            counts.clear()
            s = explicit_settings(method, 20, 1.0)
            if sparse:
                s.linearSolverType = tobrel.LinearSolverType.EigenSparse
            solve(mbs, s)
            assert len(counts) == 20
            # counts[k] is taken before step k + 1
            assert counts[2] == counts[-1], (method, sparse, counts)


def torque_free_body(method, steps, lie_group=True, w0=(1.2, 0.4, -0.3)):
    """relative drift of energy and global angular momentum of a torque-free body on a rotation-vector node"""
    inertia = np.diag([1.0, 2.0, 3.5])
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'RigidBodyRotVecLG', 'referenceCoordinates': [0.] * 6,
                        'initialVelocities': [0., 0., 0.] + list(w0)})
    mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': 3.0, 'physicsInertia': [1.0, 2.0, 3.5, 0., 0., 0.], 'nodeNumber': node})
    mbs.Assemble()
    s = explicit_settings(method, steps, 1.0)
    s.timeIntegration.explicitIntegration.useLieGroupIntegration = lie_group
    solve(mbs, s)
    OVT = tobrel.OutputVariableType
    w = np.asarray(mbs.GetNodeOutput(node, OVT.AngularVelocityLocal))
    R = np.asarray(mbs.GetNodeOutput(node, OVT.RotationMatrix)).reshape(3, 3)
    energy0, momentum0 = 0.5 * np.dot(w0, inertia @ w0), inertia @ np.asarray(w0)
    energy, momentum = 0.5 * w @ inertia @ w, R @ (inertia @ w)
    return abs(energy - energy0) / energy0, np.linalg.norm(momentum - momentum0) / np.linalg.norm(momentum0), R, w


@pytest.mark.parametrize("method, order", [('RK44', 4), ('ExplicitMidpoint', 2)])
def test_lie_group_update_conserves_angular_momentum_to_the_method_order(method, order):
    coarse = torque_free_body(method, 40)
    fine = torque_free_body(method, 80)
    for invariant in (0, 1):
        observed = math.log2(coarse[invariant] / fine[invariant])
        assert abs(observed - order) <= 0.3, (invariant, coarse[invariant], fine[invariant])


def test_lie_group_rotation_about_a_principal_axis_beyond_half_a_turn():
    # 5 rad about z: the composition of rotation vectors is exact, whatever the step size
    energy, momentum, R, w = torque_free_body('RK44', 10, w0=(0., 0., 5.))
    c, sn = math.cos(5.), math.sin(5.)
    np.testing.assert_allclose(R, [[c, -sn, 0.], [sn, c, 0.], [0., 0., 1.]], atol=1e-13)
    np.testing.assert_allclose(w, [0., 0., 5.], atol=1e-13)


@pytest.mark.parametrize("method", ['RK44', 'DOPRI5'])
def test_unstable_run_ends_as_failure(method, capsys):
    # omega h = 1e4 * 1e-2 = 100, far beyond the stability limit: the state overflows
    SC, mbs, node = new_system(stiffness=1e8, x0=1.0)
    s = explicit_settings(method, 100, 1.0, None if method == 'RK44' else 1e300)
    s.timeIntegration.minimumStepSize = 1e-2
    solver = tobrel.MainSolverExplicit()
    with pytest.raises(RuntimeError):
        solver.SolveSystem(mbs, s)
    assert "CSolverExplicit: solution is not finite (NaN or inf)" in capsys.readouterr().out
    assert solver.output.finishedSuccessfully is False


def test_first_order_coordinates_follow_the_discrete_method():
    # y' = -lam y: one RK44 step multiplies y by the polynomial 1 + z + z^2/2 + z^3/6 + z^4/24, z = -lam h;
    # the ODE1 coordinates sit beside an ODE2 oscillator in the same run
    lam, y0, n, h = 3.0, 0.7, 20, 0.05
    SC, mbs, node = new_system(stiffness=1.0, x0=1.0)
    ode1 = mbs.AddNode({'nodeType': 'GenericODE1', 'numberOfODE1Coordinates': 1, 'referenceCoordinates': [0.],
                        'initialCoordinates': [y0]})
    mbs.AddObject({'objectType': 'GenericODE1', 'nodeNumbers': [ode1], 'systemMatrix': [[-lam]], 'rhsVector': [0.]})
    mbs.Assemble()
    solve(mbs, explicit_settings('RK44', n, n * h))
    z = -lam * h
    factor = 1 + z + z ** 2 / 2 + z ** 3 / 6 + z ** 4 / 24
    assert mbs.systemData.GetODE1Coordinates()[0] == pytest.approx(y0 * factor ** n, rel=1e-13)
