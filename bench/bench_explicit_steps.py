"""Cost of one explicit time step (MainSolverExplicit, RK44 and DOPRI5) on the chain
of N one-dimensional masses coupled by N-1 two-coordinate GenericODE2 springs (the
model of bench_solver_steps.py), beside a bare C++ loop that integrates the same
equations with the same tableau on plain arrays (bench/explicit_chain.cpp,
compiled here with g++). DOPRI5 runs with tolerances so loose that its step stays
at the maximum, so both sides take the same number of steps.

An explicit step evaluates the right-hand side once per stage and once more for
the accelerations of the end-of-step state (RK44: 5, DOPRI5: 8 evaluations); the
bare loop only per stage.

The chain's mass matrix is constant and diagonal, so the cost of a step must not depend
on the linear solver: the last table runs RK44 with the dense and the sparse solver type
side by side (N up to 2000; the dense type is meant for small systems) and gives each
figure as a multiple of the bare loop measured in the same run.

Times are medians of repeats on the process CPU clock (both sides); a step time is the
difference of the step loops of many and of one step (benchtools.time_per_step).

Run:  PYTHONPATH=<builddir> /usr/bin/python3 bench/bench_explicit_steps.py [N ...]
Prints microseconds per step and per right-hand-side evaluation; never used as a test."""
import os
import sys

import tobrel

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchtools  # noqa: E402
from bench_solver_steps import MASS, STIFFNESS, mass_chain  # noqa: E402

H = 1e-4  # well inside the stability limit of the chain (omega_max h = 2 sqrt(k/m) h = 0.02)
EVALUATIONS = {'RK44': 5, 'DOPRI5': 8}
STAGES = {'RK44': 4, 'DOPRI5': 7}


def settings(method, steps, solver_type='EigenSparse'):
    s = tobrel.SimulationSettings()
    s.timeIntegration.numberOfSteps = steps
    s.timeIntegration.endTime = H * steps
    s.timeIntegration.verboseMode = 0
    s.solutionSettings.writeSolutionToFile = False
    s.linearSolverType = getattr(tobrel.LinearSolverType, solver_type)
    s.timeIntegration.explicitIntegration.dynamicSolverType = getattr(tobrel.DynamicSolverType, method)
    s.timeIntegration.absoluteTolerance = 1e10  # DOPRI5: the step stays at its maximum
    return s


def time_per_step(mbs, method, steps, solver_type='EigenSparse'):
    """Measurement of the microseconds per step of the step loop (benchtools.time_per_step)"""
    return benchtools.time_per_step(mbs, lambda n: settings(method, n, solver_type), steps, solver_class=tobrel.MainSolverExplicit)


def integrator_share_us(mbs, method, steps):
    """microseconds per step spent outside the system's right-hand side (timer counters of one run)"""
    s = settings(method, steps)
    s.displayComputationTime = True
    solver = tobrel.MainSolverExplicit()
    assert solver.SolveSystem(mbs, s)
    t = solver.timer
    return (t.integrationFormula + t.newtonIncrement + t.errorEstimator + t.overhead) / steps * 1e6


def bare_loop_us(n, method, steps):
    """Measurement of the bare loop's microseconds per step (five runs of the program)"""
    return benchtools.Measurement([benchtools.floor_output('explicit_chain', [n, MASS, STIFFNESS, H, steps, method.lower()])[0]
                                   for _ in range(5)])


def main(sizes):
    print("explicit steps on a chain of N masses (sparse mass matrix, fixed step)")
    print('  time per step of the step loop (SolveSteps after InitializeSolver), steps minus one step; ' + benchtools.CPU_CLOCK)
    print("  integrator: us/step outside the system's right-hand side (stage sums, mass solve, error estimate)")
    print(f"{'N':>8} {'method':>7} {'us/step':>15} {'us/rhs':>9} {'us/step/N':>10} {'bare us/step':>15} {'bare us/stage':>14} "
          f"{'ratio':>6} {'integrator':>11} {'ratio':>6}")
    failed = []
    for n in sizes:
        SC, mbs = mass_chain(n)
        steps = 200 if n <= 10000 else 50
        for method in ('RK44', 'DOPRI5'):
            us = time_per_step(mbs, method, steps)
            bare = bare_loop_us(n, method, max(steps, 20))
            own = integrator_share_us(mbs, method, steps)
            failed += [(f'N = {n}, {method}', us), (f'N = {n}, {method}, bare loop', bare)]
            print(f"{n:8d} {method:>7} {us.text(15)} {(us / EVALUATIONS[method]).text(9, 2)} {(us / n).text(10, 4)} "
                  f"{bare.text(15)} {(bare / STAGES[method]).text(14, 2)} {us.ratio(bare, 6)} {own:11.1f} "
                  f"{benchtools.Measurement([own]).ratio(bare, 6)}")
        del mbs
        SC.Reset()

    dense_sizes = [n for n in sizes if n <= 2000] or [1000]
    print("\nRK44, constant diagonal mass matrix: dense against sparse solver type (fixed step)")
    print(f"{'N':>8} {'dense us/step':>15} {'sparse us/step':>15} {'bare us/step':>15} {'dense/bare':>11} {'sparse/bare':>12} "
          f"{'dense/sparse':>13}")
    for n in dense_sizes:
        SC, mbs = mass_chain(n)
        steps = 100
        dense = time_per_step(mbs, 'RK44', steps, 'TOBdense')
        sparse = time_per_step(mbs, 'RK44', steps, 'EigenSparse')
        bare = bare_loop_us(n, 'RK44', steps)
        failed += [(f'N = {n}, RK44 dense', dense), (f'N = {n}, RK44 sparse', sparse)]
        print(f"{n:8d} {dense.text(15)} {sparse.text(15)} {bare.text(15)} {dense.ratio(bare, 11)} {sparse.ratio(bare, 12)} "
              f"{dense.ratio(sparse, 13)}")
        del mbs
        SC.Reset()
    for line in benchtools.failures(failed):
        print(line)


if __name__ == '__main__':
    main([int(a) for a in sys.argv[1:]] or [1000, 10000, 100000])
