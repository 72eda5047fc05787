"""Helpers shared by the step benchmarks: generalized-alpha settings, the time per step
and the bare SparseLU floor programs (compiled here with g++ when missing or stale)."""
import os
import subprocess
import tempfile
import time

import tobrel

HERE = os.path.dirname(os.path.abspath(__file__))


def generalized_alpha_settings(steps, step_size, spectral_radius, modified_newton=False):
    """settings of a quiet sparse generalized-alpha run of 'steps' steps of 'step_size'"""
    s = tobrel.SimulationSettings()
    s.timeIntegration.numberOfSteps = steps
    s.timeIntegration.endTime = steps * step_size
    s.timeIntegration.verboseMode = 0
    s.timeIntegration.generalizedAlpha.spectralRadius = spectral_radius
    s.timeIntegration.newton.useModifiedNewton = modified_newton
    s.solutionSettings.writeSolutionToFile = False
    s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    return s


def time_per_step(SC, mbs, steps, modified_newton, settings, repeats=2):
    """microseconds per step from the difference of a run of 'steps' steps and a run of one
    step, so that initialisation and the first factorisation are left out; each the least
    disturbed of 'repeats' runs (the machine may be shared); settings(steps, modified_newton)
    gives the settings of a run"""
    best = {}
    for k in (1, steps):
        best[k] = 1e300
        for _ in range(repeats):
            t0 = time.perf_counter()
            ok = SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(k, modified_newton))
            best[k] = min(best[k], time.perf_counter() - t0)
            assert ok, 'solve failed'
    return (best[steps] - best[1]) / (steps - 1) * 1e6


def sparselu_floor_us(program, arguments):
    """(factorise+solve us, solve us) printed by bench/<program>.cpp run with 'arguments'"""
    exe = os.path.join(tempfile.gettempdir(), 'tobrel_' + program)
    sources = [os.path.join(HERE, program + '.cpp'), os.path.join(HERE, 'sparselu_floor.h')]
    if not os.path.exists(exe) or os.path.getmtime(exe) < max(os.path.getmtime(s) for s in sources):
        subprocess.run(['g++', '-O2', '-DNDEBUG', '-std=c++17', '-I/usr/include/eigen3', sources[0], '-o', exe], check=True)
    out = subprocess.run([exe] + [str(a) for a in arguments], check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1])
