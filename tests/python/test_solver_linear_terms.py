"""Implicit steps of models whose forces are linear with constant matrices
(GenericODE2 without a force user function, masses without forces): the terms
are collected once per run and their jacobian is -K and -D instead of forward
differences. Checked against closed forms, against the differenced jacobian
and for allocations after the first step."""
import math

import numpy as np
import pytest

import tobrel


def settings(end_time, steps, sparse=False, modified=False, rho=1.0):
    s = tobrel.SimulationSettings()
    s.solutionSettings.writeSolutionToFile = False
    s.timeIntegration.verboseMode = 0
    s.timeIntegration.endTime = end_time
    s.timeIntegration.numberOfSteps = steps
    s.timeIntegration.generalizedAlpha.spectralRadius = rho
    s.timeIntegration.newton.useModifiedNewton = modified
    if sparse:
        s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    return s


def damped_oscillator(m, k, d, f, u0, user_function=False):
    """Mass1D carries the mass; a one-node GenericODE2 the spring, the damper and a constant force"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': [0.], 'initialCoordinates': [u0],
                        'initialVelocities': [0.]})
    mbs.AddObject({'objectType': 'Mass1D', 'physicsMass': m, 'nodeNumber': node})
    item = {'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': [[0.]], 'stiffnessMatrix': [[k]],
            'dampingMatrix': [[d]], 'forceVector': [f]}
    if user_function:  # a force user function makes the object nonlinear for the solver: differenced
        item['forceUserFunction'] = lambda mbs_, t, q, q_t: [0.]
    mbs.AddObject(item)
    mbs.Assemble()
    return SC, mbs


def spring_chain(n, m=1.0, k=1.0e3, d=0.0):
    """n free masses, neighbours coupled by two-node GenericODE2 springs; the last mass displaced"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    nodes = []
    for i in range(n):
        nodes.append(mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': [0.],
                                  'initialCoordinates': [0.01 * (i == n - 1)], 'initialVelocities': [0.]}))
        mbs.AddObject({'objectType': 'Mass1D', 'physicsMass': m, 'nodeNumber': nodes[-1]})
    for i in range(n - 1):
        mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [nodes[i], nodes[i + 1]],
                       'massMatrix': np.zeros((2, 2)), 'stiffnessMatrix': k * np.array([[1., -1.], [-1., 1.]]),
                       'dampingMatrix': d * np.array([[1., -1.], [-1., 1.]]), 'forceVector': [0., 0.]})
    mbs.Assemble()
    return SC, mbs


@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "sparse"])
def test_damped_oscillator_with_constant_force_follows_the_closed_form(sparse, capsys):
    m, k, d, f, u0 = 2.0, 200.0, 4.0, 6.0, 0.05
    omega0, zeta = math.sqrt(k / m), d / (2. * math.sqrt(k * m))
    omega_d = omega0 * math.sqrt(1. - zeta ** 2)
    t, steps = 1.0, 2000  # omega0 h = 0.005: the method's phase error stays far below the tolerance
    SC, mbs = damped_oscillator(m, k, d, f, u0)
    s = settings(t, steps, sparse)
    s.timeIntegration.verboseMode = 1
    s.displayStatistics = True
    capsys.readouterr()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s) is True
    # the exact jacobian of a linear model: one Newton iteration per step
    assert f"total number of Newton iterations: {steps}\n" in capsys.readouterr().out
    # the work vectors of the collected object show the final state, as after its own evaluation
    assert mbs.GetObjectParameter(1, 'tempCoordinates')[0] == mbs.systemData.GetODE2Coordinates()[0]
    # u = f/k + e^(-zeta omega0 t) (A cos(omega_d t) + B sin(omega_d t)) with u(0) = u0, u'(0) = 0
    a = u0 - f / k
    b = zeta * omega0 * a / omega_d
    decay = math.exp(-zeta * omega0 * t)
    u = f / k + decay * (a * math.cos(omega_d * t) + b * math.sin(omega_d * t))
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(u, abs=1e-5 * abs(a))


@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "sparse"])
def test_analytic_and_differenced_jacobians_give_the_same_solution(sparse):
    """-K and -D against forward differences of the same model, object-wise (a force user function
    returning zero) and system-wide: the converged states agree within the Newton tolerance"""
    m, k, d, f, u0 = 2.0, 200.0, 4.0, 6.0, 0.05
    results = []
    for user_function, system_wide in [(False, False), (True, False), (False, True)]:
        SC, mbs = damped_oscillator(m, k, d, f, u0, user_function)
        s = settings(0.5, 100, sparse)
        s.timeIntegration.newton.numericalDifferentiation.doSystemWideDifferentiation = system_wide
        assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s) is True
        results.append([mbs.systemData.GetODE2Coordinates()[0], mbs.systemData.GetODE2Coordinates_t()[0]])
    scale = np.array([abs(u0 - f / k), abs(u0 - f / k) * math.sqrt(k / m)])
    for other in results[1:]:
        np.testing.assert_allclose(other, results[0], rtol=0, atol=1e-7 * scale.max())


@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "sparse"])
def test_spring_chain_conserves_momentum_and_energy(sparse):
    """with spectral radius 1 the method conserves the energy of a linear undamped model, and
    internal forces leave the momentum unchanged"""
    n, m, k = 6, 1.0, 1.0e3
    SC, mbs = spring_chain(n, m, k)
    K = np.zeros((n, n))
    for i in range(n - 1):
        K[i:i + 2, i:i + 2] += k * np.array([[1., -1.], [-1., 1.]])
    q0 = np.array(mbs.systemData.GetODE2Coordinates())
    energy0 = 0.5 * q0 @ K @ q0
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.3, 300, sparse)) is True
    q, v = np.array(mbs.systemData.GetODE2Coordinates()), np.array(mbs.systemData.GetODE2Coordinates_t())
    assert abs(m * v.sum()) <= 1e-12
    assert 0.5 * m * v @ v + 0.5 * q @ K @ q == pytest.approx(energy0, rel=1e-7)
    assert np.abs(q - q0).max() > 1e-3  # the chain did move


@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "sparse"])
@pytest.mark.parametrize("modified", [False, True], ids=["full", "modified"])
def test_spring_chain_steps_after_the_first_allocate_nothing(sparse, modified):
    SC, mbs = spring_chain(8, d=0.5)
    counts = []
    mbs.SetPreStepUserFunction(lambda mbs_, t: counts.append(tobrel.InfoStat(False)) or True)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.1, 20, sparse, modified, rho=0.8)) is True
    assert len(counts) == 20
    # counts[k] is taken before step k + 1: from the second step on nothing more is allocated
    assert counts[1] == counts[-1]
