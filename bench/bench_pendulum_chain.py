"""Planar pendulum chain of N RigidBody2D links joined by JointRevolute2D joints (the
first hinged at a fixed point), released from the horizontal under gravity;
generalized-alpha with spectral radius 0.9, h = 1 ms, sparse solver.

Prints, per N:
- model building (every AddNode/AddObject/AddMarker/AddLoad, then Assemble), in
  microseconds per item;
- microseconds per step with full and with modified Newton (the step loop alone, medians on
  the process CPU clock, benchtools.time_per_step), and their ratios to one
  bare Eigen SparseLU factorise+solve, with its pattern analysed beforehand, of the
  very jacobian the integrator forms for this model (taken from the solver after a
  few steps and timed by bench/sparselu_triplets.cpp, compiled here with g++); for
  modified Newton also the ratio to the bare solve with kept factors;
- the largest joint gap after the timed run;
- the full-Newton step against the lean implementation of the same chain and formulation
  (bench/lean_pendulum_chain.cpp: residual and jacobian assembled directly, analytic joint
  jacobians with the derivative of the reaction forces, the same Eigen SparseLU with the
  system's ordering on the same pattern), per Newton iteration and per step, timed the same way in alternating
  rounds, the ratio taken per round (skip it with --no-lean).

Run:  PYTHONPATH=<builddir> /usr/bin/python3 bench/bench_pendulum_chain.py [N ...]
Prints figures; never used as a test."""
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import benchtools
import tobrel

LENGTH, MASS, GRAVITY, H, RHO = 0.1, 0.2, 9.81, 1e-3, 0.9


def settings(steps, modified_newton=False):
    return benchtools.generalized_alpha_settings(steps, H, RHO, modified_newton)


def build_chain(n):
    """the assembled chain and the number of items added"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    previous = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0., 0., 0.]})
    items = 2
    inertia = MASS * LENGTH ** 2 / 12
    for i in range(n):
        node = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [(i + 0.5) * LENGTH, 0., 0.]})
        body = mbs.AddObject({'objectType': 'RigidBody2D', 'physicsMass': MASS, 'physicsInertia': inertia, 'nodeNumber': node})
        left = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [-0.5 * LENGTH, 0., 0.]})
        mbs.AddObject({'objectType': 'JointRevolute2D', 'markerNumbers': [previous, left]})
        previous = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0.5 * LENGTH, 0., 0.]})
        mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
        mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -GRAVITY, 0.]})
        items += 7
    mbs.Assemble()
    return SC, mbs, items


def bare_sparselu_us(mbs):
    """(factorise+solve us, solve us) of the integrator's own jacobian after a few steps"""
    solver = tobrel.MainSolverImplicitSecondOrder()
    s = settings(5)
    solver.InitializeSolver(mbs, s)
    solver.SolveSteps(mbs, s)
    jacobian = solver.GetSystemJacobian()
    solver.FinalizeSolver(mbs, s)
    rows, columns = np.nonzero(jacobian)
    descriptor, path = tempfile.mkstemp(prefix='tobrel_pendulum_chain_jacobian_', suffix='.txt')
    with os.fdopen(descriptor, 'w') as f:
        f.write(f"{jacobian.shape[0]} {len(rows)}\n")
        for r, c in zip(rows, columns):
            f.write(f"{r} {c} {jacobian[r, c]!r}\n")
    del jacobian
    floors = benchtools.sparselu_floor_us('sparselu_triplets', [path])
    os.remove(path)
    return floors


def newton_iterations_per_step(mbs, steps, modified_newton):
    """Newton iterations per step of the steps after the first, as time_per_step counts its steps"""
    counts = []
    for k in (1, steps):
        solver = tobrel.MainSolverImplicitSecondOrder()
        assert solver.InitializeSolver(mbs, settings(k, modified_newton))
        assert solver.SolveSteps(mbs, settings(k, modified_newton))
        counts.append(solver.it.newtonStepsCount)
        solver.FinalizeSolver(mbs, settings(k, modified_newton))
    return (counts[1] - counts[0]) / (steps - 1)


def lean_reference(n, steps, repeats):
    """(us per Newton iteration, us per step, iterations per step, factorise+solve us) of the lean
    implementation of the same chain and method (bench/lean_pendulum_chain.cpp), or None if it fails"""
    include = os.path.join(os.path.dirname(benchtools.HERE), 'src')
    try:
        return benchtools.floor_output('lean_pendulum_chain', [n, H, steps, repeats], flags=('-O3',), includes=[include],
                                       extra_sources=[os.path.join(include, 'foundation', 'BorderedOrdering.h')])
    except subprocess.CalledProcessError as error:
        print(f'  lean reference failed for N = {n}: {error.stderr.strip() if error.stderr else error}')
        return None


LEAN_ROUNDS = 7


def print_lean_comparison(mbs, n, steps, refactor=None):
    """the full-Newton step of the solver against the lean implementation, per iteration and per
    step. The two are measured in alternating rounds (one measurement of each per round), and the
    ratio is taken per round: a load that changes while the bench runs affects both sides of a
    ratio alike. Prints the medians of the rounds' figures and of their ratios."""
    iterations = newton_iterations_per_step(mbs, steps, False)
    ours, lean, ratios = [], [], []
    for _ in range(LEAN_ROUNDS):
        us = benchtools.time_per_step(mbs, lambda k: settings(k, False), steps, repeats=1)
        reference = lean_reference(n, steps, 1)
        if reference is None:
            return
        if not us.ok:
            print(f'  failed measurement: N = {n}, full Newton against lean: {us.failure}')
            return
        ours.append(us.median)
        lean.append(reference)
        ratios.append(us.median / reference[1])
    lean_iteration, lean_step, lean_iterations, lean_lu = (statistics.median(r[k] for r in lean) for k in range(4))
    per_iteration = benchtools.Measurement([v / iterations for v in ours])
    # per iteration: the ratio of each round scaled by the two methods' iterations per step
    per_iteration_ratios = benchtools.Measurement([r * lean_iterations / iterations for r in ratios])
    per_step_ratios = benchtools.Measurement(ratios)
    print(f"{'':6} lean (bench/lean_pendulum_chain.cpp): {lean_iteration:.1f} us/iteration, {lean_step:.1f} us/step, "
          f"{lean_iterations:.2f} iterations/step, factorise+solve {lean_lu:.1f} us (medians of {LEAN_ROUNDS} rounds)")
    print(f"{'':6} tobrel full Newton: per iteration {per_iteration.text(0, 1, 'us')} at {iterations:.2f} iterations/step; "
          f"ratio to lean per iteration {per_iteration_ratios.text(0, 2)}, per step {per_step_ratios.text(0, 2)} "
          f"(medians of the rounds' ratios; targets <= 1.0)")
    if refactor is not None:  # the assembly alone: each side without its linear solve
        print(f"{'':6} outside the linear solve, per iteration: tobrel {per_iteration.median - refactor:.1f} us (minus its "
              f"refactorize+solve {refactor:.1f} us), lean {lean_iteration - lean_lu:.1f} us (minus its factorise+solve)")


def largest_joint_gap(mbs, n):
    q = mbs.systemData.GetODE2Coordinates()
    start, gap = np.zeros(2), 0.
    for i in range(n):
        centre = np.array([(i + 0.5) * LENGTH + q[3 * i], q[3 * i + 1]])
        half = 0.5 * LENGTH * np.array([math.cos(q[3 * i + 2]), math.sin(q[3 * i + 2])])
        gap = max(gap, np.linalg.norm(centre - half - start))
        start = centre + half
    return gap


def main(sizes, lean=True):
    print('planar pendulum chain of N RigidBody2D links with JointRevolute2D, sparse solver, h = 1 ms, generalized-alpha rho = 0.9')
    print('time per step of the step loop (SolveSteps after InitializeSolver), steps minus one step; ' + benchtools.CPU_CLOCK)
    print(benchtools.FLOOR_LEGEND)
    print(f"{'N':>6} {'build us/item':>13} {'Newton':>9} {'us/step':>15} {'us/step/N':>13} {'bare LU us':>11} {'ratio':>6} "
          f"{'kept us':>9} {'ratio':>6} {'joint gap':>10}")
    failed = []
    for n in sizes:
        t0 = time.perf_counter()
        SC, mbs, items = build_chain(n)
        build = (time.perf_counter() - t0) / items * 1e6
        lu, solve, refactor = bare_sparselu_us(mbs)
        steps = 40
        measured = {}
        for modified in (False, True):
            us = measured[modified] = benchtools.time_per_step(mbs, lambda k: settings(k, modified), steps)
            failed.append((f"N = {n}, {'modified' if modified else 'full'} Newton", us))
            print(f"{n:6d} {build:13.2f} {'modified' if modified else 'full':>9} {us.text(15)} {(us / n).text(13, 3)} {lu:11.1f} "
                  f"{us.ratio(lu, 6)}" + benchtools.kept_floor_columns(us, solve if modified else refactor)
                  + f" {largest_joint_gap(mbs, n):10.1e}")
        if lean:
            print_lean_comparison(mbs, n, steps, refactor)
        del mbs
        SC.Reset()
    for line in benchtools.failures(failed):
        print(line)


if __name__ == '__main__':
    arguments = [a for a in sys.argv[1:] if a != '--no-lean']
    main([int(a) for a in arguments] or [16, 64, 256, 1000], lean='--no-lean' not in sys.argv)
