"""Cost of one implicit time step (generalized-alpha, SystemContainer.TimeIntegrationSolve).

(a) one free rigid body: the per-step overhead floor of the integrator;
(b) a chain of N one-dimensional masses coupled by N-1 two-coordinate GenericODE2
    spring elements (sparse solver, full and modified Newton), compared with bare
    Eigen SparseLU calls on the same jacobian (bench/sparselu_chain.cpp, compiled
    here with g++ -O3 as the module). Times are medians of repeats on the process CPU
    clock; a step time is the difference of step loops of many and of one step. A step re-uses the pattern analysis of its jacobian, so the
    floor of a full-Newton step is factorise+solve of an analysed pattern; a
    modified-Newton step keeps its factors, so its floor is the bare solve
    (forward and back substitution). Both floors and both ratios are printed, and
    the growth exponent of the step time over N.

Run:  PYTHONPATH=<builddir> /usr/bin/python3 bench/bench_solver_steps.py [N ...]
Prints microseconds per step; never used as a test."""
import os
import sys

import numpy as np

import benchtools
import tobrel

MASS, STIFFNESS, END_TIME = 1.0, 1.0e4, 0.01


def quiet_settings(steps, sparse, modified_newton):
    s = tobrel.SimulationSettings()
    s.timeIntegration.numberOfSteps = steps
    s.timeIntegration.endTime = END_TIME
    s.timeIntegration.verboseMode = 0
    s.solutionSettings.writeSolutionToFile = False
    s.timeIntegration.newton.useModifiedNewton = modified_newton
    if sparse:
        s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    return s


def time_per_step(mbs, steps, sparse, modified_newton):
    """Measurement of the microseconds per step of the step loop (benchtools.time_per_step); the
    run of n steps ends at END_TIME * n / steps"""
    def run_settings(n):
        s = quiet_settings(n, sparse, modified_newton)
        s.timeIntegration.endTime = END_TIME * n / steps
        return s
    return benchtools.time_per_step(mbs, run_settings, steps)


def rigid_body(spinning):
    """a free rigid body; the sparse solver cannot start from initial velocities, so there
    the body starts at rest under a constant force"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    velocities = [0.1, 0, 0, 0, 0.05, 0.02, 0.01] if spinning else [0] * 7
    node = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0, 0, 0, 1, 0, 0, 0],
                        'initialCoordinates': [0] * 7, 'initialVelocities': velocities})
    mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': 2.0, 'physicsInertia': [1, 2, 3, 0, 0, 0],
                   'physicsCenterOfMass': [0, 0, 0], 'nodeNumber': node})
    if not spinning:
        marker = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': node})
        mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': marker, 'loadVector': [0, 0, -9.81]})
    mbs.Assemble()
    return SC, mbs


def mass_chain(n):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    nodes = []
    for i in range(n):
        nd = mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': [0.], 'initialCoordinates': [1e-3 * (i == n - 1)],
                          'initialVelocities': [0.]})
        mbs.AddObject({'objectType': 'Mass1D', 'physicsMass': MASS, 'nodeNumber': nd})
        nodes.append(nd)
    spring = STIFFNESS * np.array([[1., -1.], [-1., 1.]])
    for i in range(n - 1):
        mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [nodes[i], nodes[i + 1]],
                       'massMatrix': np.zeros((2, 2)), 'stiffnessMatrix': spring, 'dampingMatrix': np.zeros((2, 2)), 'forceVector': [0., 0.]})
    mbs.Assemble()
    return SC, mbs


def bare_sparselu_us(n, steps):
    """(analyse+factorise+solve, factorise+solve, solve, refactorize+solve with the pivots kept or -1) in microseconds"""
    h = END_TIME / steps
    beta = 0.25 * (0.5 + 0.9 / 1.9 - (2 * 0.9 - 1) / 1.9 + 0.5) ** 2  # default spectral radius 0.9
    return benchtools.floor_output('sparselu_chain', [n, MASS, STIFFNESS, beta, h], flags=('-O3',), includes=[benchtools.SRC],
                                   extra_sources=benchtools.FLOOR_HEADERS,
                                   units=[os.path.join(benchtools.SRC, 'foundation', 'SparseRefactorization.cpp')])


def main(sizes):
    print('time per step of the step loop (SolveSteps after InitializeSolver), steps minus one step;')
    print('  ' + benchtools.CPU_CLOCK)
    failed = []
    for sparse in (False, True):
        SC, mbs = rigid_body(spinning=not sparse)
        us = time_per_step(mbs, 2000, sparse, False)
        failed.append((f"free rigid body, {'sparse' if sparse else 'dense'}", us))
        print(f"(a) free rigid body, {'sparse' if sparse else 'dense '}, full Newton: {us.text(14, 2)} us/step")

    print("(b) chain of N masses, sparse solver; floors: factorise+solve of an analysed pattern (full Newton),")
    print("    bare solve with kept factors (modified Newton); targets at N = 100000: full <= 2.0, modified <= 5.0")
    print(f"{'N':>8} {'Newton':>9} {'us/step':>16} {'us/step/N':>14} {'floor':>14} {'floor us':>10} {'ratio':>7}")
    times = {False: [], True: []}
    floors = {False: [], True: []}
    for n in sizes:
        SC, mbs = mass_chain(n)
        steps = 50 if n <= 10000 else 10
        # floors measured before and after the steps: the smaller of the two medians
        before = bare_sparselu_us(n, steps)
        step_us = {modified: time_per_step(mbs, steps, True, modified) for modified in (False, True)}
        analysed_lu, factor_solve, solve, refactorize_solve = [min(a, b) for a, b in zip(before, bare_sparselu_us(n, steps))]
        floors[False].append(factor_solve)
        floors[True].append(solve)
        for modified in (False, True):
            us = step_us[modified]
            times[modified].append(us)
            failed.append((f"N = {n}, {'modified' if modified else 'full'} Newton", us))
            floor, name = (solve, 'solve') if modified else (factor_solve, 'factor+solve')
            print(f"{n:8d} {'modified' if modified else 'full':>9} {us.text(16)} {(us / n).text(14, 4)} {name:>14} {floor:10.1f} "
                  f"{us.ratio(floor, 7)}")
        print(f"{'':8} (floors: factorise+solve {factor_solve:.1f} us, solve {solve:.1f} us; "
              f"with pattern analysis {analysed_lu:.1f} us)")
        if refactorize_solve > 0:  # the full-Newton step factorizes with the structure and pivots kept
            print(f"{'':8} (the solver's refactorization with kept pivots, refactorize+solve {refactorize_solve:.1f} us: "
                  f"full Newton {step_us[False].ratio(refactorize_solve)} of it)")
        del mbs
        SC.Reset()
    for modified in (False, True):
        print(f"growth exponent of the {'modified' if modified else 'full'}-Newton step over N = {sizes[0]} .. {sizes[-1]}: "
              f"{benchtools.growth_exponent(sizes, times[modified])} (target <= 1.1; its floor: "
              f"{benchtools.growth_exponent(sizes, floors[modified])})")
    for line in benchtools.failures(failed):
        print(line)


if __name__ == '__main__':
    main([int(a) for a in sys.argv[1:]] or [1000, 10000, 100000])
