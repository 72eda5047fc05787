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
  of this model (bench_pendulum_chain.bare_sparselu_us: bench/sparselu_triplets.cpp), times the Newton
  iterations per step (a full-Newton iteration cannot do with less);
- whether the run returned True.

Run:  PYTHONPATH=<builddir> /usr/bin/python3 bench/bench_chain_newton.py [N ...]
Prints figures; never used as a test."""
import statistics
import sys
import time

import benchtools
import tobrel
from bench_pendulum_chain import bare_sparselu_us, build_chain

LENGTH, RHO, END_TIME = 0.1, 0.8, 0.5
STEP_SIZES = (1e-3, 5e-3, 1e-2)
REPEATS = 3


def settings(h, end_time=END_TIME):
    return benchtools.generalized_alpha_settings(int(round(end_time / h)), h, RHO)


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


def main(sizes):
    print(f'planar pendulum chain, N links of {LENGTH} m with JointRevolute2D, sparse, full Newton, '
          f'generalized-alpha rho = {RHO}, t = 0 .. {END_TIME} s')
    print(f"{'N':>5} {'h':>7} {'steps':>11} {'it/step':>8} {'jac/step':>9} {'us/step':>10} {'floor us':>9} {'ratio':>6} {'ok':>5}")
    for n in sizes:
        SC, mbs, _ = build_chain(n)
        lu = bare_sparselu_us(mbs)[0]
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
