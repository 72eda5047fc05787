"""Closed-form references for solver tests: free fall, the exact discrete
solutions of the Newmark / generalized-alpha methods for a linear oscillator,
and the invariants of a torque-free rigid body."""
import numpy as np


def free_fall(x0, v0, g, t):
    """position and velocity of a point under constant acceleration g"""
    x0, v0, g = (np.asarray(a, dtype=float) for a in (x0, v0, g))
    return x0 + v0 * t + 0.5 * g * t * t, v0 + g * t


def generalized_alpha_parameters(rho):
    """alpha_m, alpha_f, beta, gamma of the generalized-alpha method (Chung, Hulbert)
    for spectral radius rho at infinite frequency"""
    alpha_m = (2. * rho - 1.) / (rho + 1.)
    alpha_f = rho / (rho + 1.)
    gamma = 0.5 + alpha_f - alpha_m
    beta = 0.25 * (gamma + 0.5) ** 2
    return alpha_m, alpha_f, beta, gamma


def generalized_alpha_step_matrix(omega, h, rho):
    """amplification matrix of one step of the generalized-alpha method for
    u'' + omega^2 u = 0, acting on the state (u, v, a, aAlgorithmic):
        u1 = u0 + h v0 + h^2 (1/2 - beta) aA0 + h^2 beta aA1
        v1 = v0 + h (1 - gamma) aA0 + h gamma aA1
        (1 - am) aA1 + am aA0 = (1 - af) a1 + af a0
        a1 = -omega^2 u1
    With rho = 1 this is the trapezoidal rule (Newmark beta 1/4, gamma 1/2)."""
    am, af, beta, gamma = generalized_alpha_parameters(rho)
    w2 = omega * omega
    # unknowns x = (u1, v1, a1, aA1): L x = R s0
    L = np.array([[1., 0., 0., -h * h * beta],
                  [0., 1., 0., -h * gamma],
                  [0., 0., -(1. - af), 1. - am],
                  [w2, 0., 1., 0.]])
    R = np.array([[1., h, 0., h * h * (0.5 - beta)],
                  [0., 1., 0., h * (1. - gamma)],
                  [0., 0., af, -am],
                  [0., 0., 0., 0.]])
    return np.linalg.solve(L, R)


def generalized_alpha_oscillator(u0, v0, omega, h, n, rho):
    """state (u, v) after n steps, starting with the consistent acceleration -omega^2 u0"""
    a0 = -omega * omega * u0
    state = np.array([u0, v0, a0, a0])
    A = generalized_alpha_step_matrix(omega, h, rho)
    state = np.linalg.matrix_power(A, n) @ state
    return state[0], state[1]


def spectral_radius(matrix):
    return max(abs(np.linalg.eigvals(matrix)))


def rigid_body_invariants(inertia_local, omega_local, rotation_matrix):
    """kinetic energy and angular momentum in the global frame of a rigid body
    rotating about its centre of mass"""
    J = np.asarray(inertia_local, dtype=float)
    w = np.asarray(omega_local, dtype=float)
    R = np.asarray(rotation_matrix, dtype=float).reshape(3, 3)
    return 0.5 * w @ J @ w, R @ (J @ w)


def dropped_on_contact(t, h, k, d, m=1., g=9.81):
    """position and velocity at time t of a mass m dropped from height h onto a one-sided
    contact at 0 with stiffness k and damping d (underdamped), up to its second impact:
    free fall, the damped oscillation m x'' = -k x - d x' - m g about -m g / k while x < 0,
    then the flight of the rebound"""
    t_impact = np.sqrt(2. * h / g)
    if t <= t_impact:
        return h - 0.5 * g * t * t, -g * t
    omega = np.sqrt(k / m)
    decay = d / (2. * m)
    omega_d = np.sqrt(omega * omega - decay * decay)
    rest = -m * g / k
    a = -rest
    b = (-g * t_impact + decay * a) / omega_d

    def contact(tau):
        e, c, s = np.exp(-decay * tau), np.cos(omega_d * tau), np.sin(omega_d * tau)
        return rest + e * (a * c + b * s), e * (-decay * (a * c + b * s) + omega_d * (b * c - a * s))
    # the release x = 0 lies in the second quarter of the damped period
    lo, hi = 0.5 * np.pi / omega_d, 1.5 * np.pi / omega_d
    for _ in range(100):
        mid = 0.5 * (lo + hi)
        lo, hi = (mid, hi) if contact(mid)[0] < 0. else (lo, mid)
    t_release = lo
    tau = t - t_impact
    if tau <= t_release:
        return contact(tau)
    v_release = contact(t_release)[1]
    tau -= t_release
    if tau > 2. * v_release / g:
        raise ValueError('t beyond the second impact')
    return v_release * tau - 0.5 * g * tau * tau, v_release - g * tau
