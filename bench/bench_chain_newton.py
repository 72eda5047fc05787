"""Newton iterations of the implicit integrator on a planar pendulum chain: N RigidBody2D
links of 0.1 m joined by JointRevolute2D joints (the first hinged at a fixed point),
released from the horizontal under gravity; generalized-alpha with spectral radius 0.8,
full Newton, sparse solver, over the first 0.5 s (before the free end whips).

Prints, per N and step size h:
- steps taken against steps asked for (more: the step was reduced after a failed Newton
  solve), Newton iterations per step and jacobians per step;
- CPU time per step of SolveSteps alone (after InitializeSolver with the solver class;
  process CPU time, median of a few repeats);
- the ratio of that time to the bare floor measured in the same run: one Eigen SparseLU
  factorise+solve, with its pattern analysed beforehand, of the integrator's own jacobian
  of this model (bench/sparselu_triplets.cpp, compiled here with g++), times the Newton
  iterations per step (a full-Newton iteration cannot do with less);
- whether the run returned True.

Run:  PYTHONPATH=<builddir> /usr/bin/python3 bench/bench_chain_newton.py [N ...]
Prints figures; never used as a test."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import tobrel

HERE = os.path.dirname(os.path.abspath(__file__))
LENGTH, MASS, GRAVITY, RHO, END_TIME = 0.1, 0.2, 9.81, 0.8, 0.5
STEP_SIZES = (1e-3, 5e-3, 1e-2)
REPEATS = 3


def build_chain(n):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    previous = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0., 0., 0.]})
    inertia = MASS * LENGTH ** 2 / 12
    for i in range(n):
        node = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [(i + 0.5) * LENGTH, 0., 0.]})
        body = mbs.AddObject({'objectType': 'RigidBody2D', 'physicsMass': MASS, 'physicsInertia': inertia, 'nodeNumber': node})
        left = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [-0.5 * LENGTH, 0., 0.]})
        mbs.AddObject({'objectType': 'JointRevolute2D', 'markerNumbers': [previous, left]})
        previous = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0.5 * LENGTH, 0., 0.]})
        mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
        mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -GRAVITY, 0.]})
    mbs.Assemble()
    return SC, mbs


def settings(h, end_time=END_TIME):
    s = tobrel.SimulationSettings()
    s.timeIntegration.numberOfSteps = int(round(end_time / h))
    s.timeIntegration.endTime = end_time
    s.timeIntegration.verboseMode = 0
    s.timeIntegration.generalizedAlpha.spectralRadius = RHO
    s.timeIntegration.newton.useModifiedNewton = False
    s.solutionSettings.writeSolutionToFile = False
    s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    return s


def timed_run(mbs, h):
    """(ok, steps taken, iterations, jacobians, CPU seconds of SolveSteps)"""
    solver = tobrel.MainSolverImplicitSecondOrder()
    s = settings(h)
    solver.InitializeSolver(mbs, s)
    t0 = time.process_time()
    ok = solver.SolveSteps(mbs, s)
    cpu = time.process_time() - t0
    it = solver.it
    steps = it.currentStepIndex - 1
    result = (ok, steps, it.newtonStepsCount, it.newtonJacobiCount, cpu)
    solver.FinalizeSolver(mbs, s)
    return result


def floor_us(mbs):
    """bare SparseLU factorise+solve (us) of the integrator's jacobian after a few steps"""
    solver = tobrel.MainSolverImplicitSecondOrder()
    s = settings(1e-3, 5e-3)
    solver.InitializeSolver(mbs, s)
    solver.SolveSteps(mbs, s)
    jacobian = solver.GetSystemJacobian()
    solver.FinalizeSolver(mbs, s)
    rows, columns = np.nonzero(jacobian)
    path = os.path.join(tempfile.gettempdir(), f'tobrel_chain_newton_{os.getpid()}.txt')
    with open(path, 'w') as f:
        f.write(f"{jacobian.shape[0]} {len(rows)}\n")
        for r, c in zip(rows, columns):
            f.write(f"{r} {c} {jacobian[r, c]!r}\n")
    source = os.path.join(HERE, 'sparselu_triplets.cpp')
    exe = os.path.join(tempfile.gettempdir(), f'tobrel_chain_newton_lu_{os.getpid()}')
    try:
        subprocess.run(['g++', '-O2', '-DNDEBUG', '-std=c++17', '-I/usr/include/eigen3', '-I' + HERE, source, '-o', exe], check=True)
        out = subprocess.run([exe, path], check=True, capture_output=True, text=True).stdout.split()
    finally:
        for name in (path, exe):
            if os.path.exists(name):
                os.remove(name)
    return float(out[0])


def main(sizes):
    print(f'planar pendulum chain, N links of {LENGTH} m with JointRevolute2D, sparse, full Newton, '
          f'generalized-alpha rho = {RHO}, t = 0 .. {END_TIME} s')
    print(f"{'N':>5} {'h':>7} {'steps':>11} {'it/step':>8} {'jac/step':>9} {'us/step':>10} {'floor us':>9} {'ratio':>6} {'ok':>5}")
    for n in sizes:
        SC, mbs = build_chain(n)
        lu = floor_us(mbs)
        for h in STEP_SIZES:
            runs = [timed_run(mbs, h) for _ in range(REPEATS)]
            ok, steps, iterations, jacobians, _ = runs[-1]
            us = statistics.median(r[4] for r in runs) / max(steps, 1) * 1e6
            per_step = iterations / max(steps, 1)
            asked = int(round(END_TIME / h))
            print(f"{n:5d} {h:7.0e} {steps:5d}/{asked:<5d} {per_step:8.2f} {jacobians / max(steps, 1):9.2f} {us:10.1f} {lu:9.1f} "
                  f"{us / (lu * per_step):6.2f} {str(ok):>5}")
        del mbs
        SC.Reset()


if __name__ == '__main__':
    main([int(a) for a in sys.argv[1:]] or [64, 256])
