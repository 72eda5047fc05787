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
- the full-Newton step against the lean programs of the same chain and formulation
  (bench/lean_pendulum_chain.cpp: residual and jacobian assembled directly, analytic joint
  jacobians with the derivative of the reaction forces, the matrix written in place), each side
  per step, per Newton iteration, the linear solve's share of the iteration and the iteration
  outside the linear solve, measured in interleaved rounds, the ratios taken per round. The lean
  program refactorises as the project does: on SuiteSparse KLU (klu_refactor with the kept pivots,
  "lean-KLU", where Debian's libsuitesparse-dev is installed); the same program on Eigen's SparseLU
  with a pivot search in every iteration ("lean-SparseLU") is printed as a second comparison, of two
  different linear solvers. Also the check that the lean programs compute the same motion (the tip
  after the run to 12 digits, the same Newton iterations). Skip it with --no-lean.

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


def jacobian_file(mbs):
    """path of a file with the integrator's own jacobian after a few steps, as triplets (for
    bench/sparselu_triplets.cpp); the caller removes it"""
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
    return path


def bare_sparselu_us(mbs):
    """(factorise+solve us, solve us, refactorize+solve us) of the integrator's own jacobian after a few steps"""
    path = jacobian_file(mbs)
    floors = benchtools.sparselu_floor_us('sparselu_triplets', [path])
    os.remove(path)
    return floors


def project_run(mbs, steps, modified_newton):
    """(Newton iterations per step of the steps after the first, as time_per_step counts its steps; the
    tip after a run of 'steps' steps)"""
    counts = []
    for k in (1, steps):
        solver = tobrel.MainSolverImplicitSecondOrder()
        assert solver.InitializeSolver(mbs, settings(k, modified_newton))
        assert solver.SolveSteps(mbs, settings(k, modified_newton))
        counts.append(solver.it.newtonStepsCount)
        solver.FinalizeSolver(mbs, settings(k, modified_newton))
    return (counts[1] - counts[0]) / (steps - 1), tip(mbs)


def tip(mbs):
    """position of the right end of the last link"""
    q = mbs.systemData.GetODE2Coordinates()
    i = len(q) // 3 - 1
    return ((i + 0.5) * LENGTH + q[3 * i] + 0.5 * LENGTH * math.cos(q[3 * i + 2]),
            q[3 * i + 1] + 0.5 * LENGTH * math.sin(q[3 * i + 2]))


#: the lean programs: name, compile flags, libraries, what its linear solve is
LEANS = {
    'lean-KLU': (('-O3', '-DLEAN_KLU', '-I/usr/include/suitesparse'), ('-lklu',),
                 'SuiteSparse KLU: klu_factor in the first iteration of a run, klu_refactor with the kept pivots in every later one'),
    'lean-SparseLU': (('-O3',), (), "Eigen's SparseLU factorize (pivot search) in every iteration"),
}
#: the linear solve of the project's full-Newton iteration
PROJECT_SOLVE = "its refactorization with the pivots of its SparseLU factorization kept (refactorize+solve)"


def klu_available():
    """whether the lean program on KLU can be compiled here (Debian's libsuitesparse-dev)"""
    return os.path.exists('/usr/include/suitesparse/klu.h')


def lean_reference(name, n, steps, repeats):
    """the figures of a lean program (LEANS) of the same chain and method (bench/lean_pendulum_chain.cpp):
    a dict of 'iteration' and 'step' (us), 'iterations' per step, 'solve' (us of its linear solve),
    'share' (of the linear solve in its runs) and 'tip'; None (with the reason printed) if it fails"""
    flags, libraries, _ = LEANS[name]
    include = os.path.join(os.path.dirname(benchtools.HERE), 'src')
    try:
        v = benchtools.floor_output('lean_pendulum_chain', [n, H, steps, repeats], flags=flags, includes=[include],
                                    extra_sources=[os.path.join(include, 'foundation', 'BorderedOrdering.h')], libraries=libraries)
    except subprocess.CalledProcessError as error:
        print(f'  {name} failed for N = {n}: {error.stderr.strip() if error.stderr else error}')
        return None
    return {'iteration': v[0], 'step': v[1], 'iterations': v[2], 'solve': v[3], 'share': v[4], 'tip': (v[5], v[6])}


LEAN_ROUNDS = 7
#: repeats of each side in a round (their median is the round's figure)
ROUND_REPEATS = 3


def lean_comparison(mbs, n, steps, rounds=LEAN_ROUNDS, leans=None, modified=False):
    """The full-Newton step of the solver against the lean programs (default: those that compile here),
    interleaved: per round one measurement of each side, the median of ROUND_REPEATS repeats (and of the
    modified-Newton step if 'modified').
    Each side's linear solve is measured twice: its share in the runs themselves (the solver's timers of
    its factorisations and solves, the lean's clock around its own; the iteration outside the linear
    solve is the rest), and as a floor, its linear solve repeated on one matrix (the project's
    refactorize+solve of its own jacobian, bench/sparselu_triplets.cpp). The ratios are taken per round,
    so that a load that changes while the bench runs affects both sides of a ratio alike.
    Returns a dict: per side ('tobrel' and the lean names) Measurements per round of 'step', 'iteration',
    'share', 'solve' (in the runs), 'outside', 'floor' (the repeated linear solve), the 'iterations' per
    step and the 'tip'; per lean 'ratios' of the project to it ('step', 'iteration', 'outside');
    'modified' (the modified-Newton step) and 'modified ratio' (modified / full) if asked for.
    None if a lean program failed."""
    if leans is None:
        leans = [name for name in LEANS if name != 'lean-KLU' or klu_available()]
    iterations, project_tip = project_run(mbs, steps, False)
    path = jacobian_file(mbs)
    rows = {'step': [], 'share': [], 'floor': [], 'modified': []}
    lean_rows = {name: [] for name in leans}
    full = lambda k: settings(k, False)  # noqa: E731
    try:
        for _ in range(rounds):
            rows['step'].append(benchtools.time_per_step(mbs, full, steps, repeats=ROUND_REPEATS))
            if modified:
                rows['modified'].append(benchtools.time_per_step(mbs, lambda k: settings(k, True), steps, repeats=ROUND_REPEATS))
            share = benchtools.linear_solve_share(mbs, full, steps)
            rows['share'].append(share if share is not None else -1.)
            floor = benchtools.sparselu_floor_us('sparselu_triplets', [path])[2]
            rows['floor'].append(floor if floor is not None else -1.)
            for name in leans:
                reference = lean_reference(name, n, steps, ROUND_REPEATS)
                if reference is None:
                    return None
                lean_rows[name].append(reference)
    finally:
        os.remove(path)

    def joined(measurements):  # one Measurement of the rounds, failed if a round failed
        bad = [m for m in measurements if not m.ok]
        return benchtools.Measurement([m.median for m in measurements] if not bad else [], bad[0].failure if bad else None)

    def side(step, share, floor, iterations, tip):
        result = {'step': step, 'iteration': step / iterations, 'share': share, 'floor': floor, 'iterations': iterations, 'tip': tip}
        if step.ok and share.ok:
            result['solve'] = benchtools.Measurement([t / iterations * f for t, f in zip(step.values, share.values)])
            result['outside'] = benchtools.Measurement([t / iterations * (1. - f) for t, f in zip(step.values, share.values)])
        else:
            result['solve'] = result['outside'] = benchtools.Measurement([], step.failure or share.failure)
        return result

    result = {'tobrel': side(joined(rows['step']), benchtools.Measurement(rows['share']), benchtools.Measurement(rows['floor']),
                             iterations, project_tip)}
    project = result['tobrel']
    if modified:
        project['modified'] = joined(rows['modified'])
        result['modified ratio'] = benchtools.Measurement([m.median / f.median if m.ok and f.ok else -1.
                                                           for m, f in zip(rows['modified'], rows['step'])])
    for name in leans:
        r = lean_rows[name]
        lean = side(benchtools.Measurement([x['step'] for x in r]), benchtools.Measurement([x['share'] for x in r]),
                    benchtools.Measurement([x['solve'] for x in r]), statistics.median(x['iterations'] for x in r), r[-1]['tip'])

        def per_round(ours, theirs):
            if not (ours.ok and theirs.ok):
                return benchtools.Measurement([], ours.failure or theirs.failure)
            return benchtools.Measurement([a / b for a, b in zip(ours.values, theirs.values)])
        lean['ratios'] = {key: per_round(project[key], lean[key]) for key in ('step', 'iteration', 'outside')}
        result[name] = lean
    return result


def agreeing_digits(a, b):
    """the digits to which the points a and b agree, relative to the size of a"""
    distance = math.hypot(a[0] - b[0], a[1] - b[1])
    return 16. if distance == 0. else min(16., -math.log10(distance / math.hypot(*a)))


def print_lean_comparison(mbs, n, steps):
    """the full-Newton step of the solver against the lean programs: each side's time per step, per
    iteration, its linear solve and the iteration outside it, the ratios, and the check that the lean
    programs compute the same motion (tip, iterations); returns the measurements for the failure lines"""
    if not klu_available():
        print(f"{'':6} lean-KLU skipped: SuiteSparse's KLU is not installed (apt-get install libsuitesparse-dev)")
    c = lean_comparison(mbs, n, steps)
    if c is None:
        return []
    p = c['tobrel']
    leans = [name for name in LEANS if name in c]
    print(f"{'':6} against the lean programs of the same chain and formulation (bench/lean_pendulum_chain.cpp), "
          f"{LEAN_ROUNDS} rounds interleaved, medians of the rounds")
    print(f"{'':6} the linear solvers differ: tobrel: {PROJECT_SOLVE}; "
          + '; '.join(f'{name}: {LEANS[name][2]}' for name in leans))
    print(f"{'':6} linear solve: its share in the runs (timers around it) and, as a check, repeated on one matrix (floor)")
    print(f"{'':8}{'':14} {'us/step':>14} {'us/iteration':>14} {'it/step':>8} {'share':>6} {'linear us/it':>13} "
          f"{'outside us/it':>14} {'floor us':>12}")
    for name in ['tobrel'] + leans:
        x = c[name]
        print(f"{'':8}{name:14} {x['step'].text(14)} {x['iteration'].text(14)} {x['iterations']:8.3f} "
              f"{x['share'].text(6, 2, spread=False)} {x['solve'].text(13)} {x['outside'].text(14)} {x['floor'].text(12)}")
    for name in leans:
        r = c[name]['ratios']
        note = ' (targets <= 1.0 per step, <= 1.5 outside)' if name == 'lean-KLU' else \
            ' (two different linear solvers: a pivot search in every iteration against kept pivots)'
        print(f"{'':6} tobrel / {name}: per step {r['step'].text(0, 2)}, per iteration {r['iteration'].text(0, 2)}, "
              f"outside the linear solve {r['outside'].text(0, 2)}{note}")
    for name in leans:
        print(f"{'':6} check {name}: {same_motion_text(p, c[name], steps)}")
    return [(f'N = {n}, {name}, {key}', c[name][key]) for name in ['tobrel'] + leans for key in ('step', 'share', 'floor')]


def same_motion_text(project, lean, steps):
    """whether a lean program computed the motion of the project: the tip after the run to 12 digits,
    the same Newton iterations"""
    digits = agreeing_digits(project['tip'], lean['tip'])
    same_iterations = abs(lean['iterations'] - project['iterations']) * (steps - 1) < 0.5
    return (f"tip after {steps} steps agrees to {digits:.1f} digits, Newton iterations per step {lean['iterations']:.3f} "
            f"against {project['iterations']:.3f}: " + ('the same motion' if digits >= 12. and same_iterations else 'NOT THE SAME MOTION'))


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
            failed += print_lean_comparison(mbs, n, steps)
        del mbs
        SC.Reset()
    for line in benchtools.failures(failed):
        print(line)


if __name__ == '__main__':
    arguments = [a for a in sys.argv[1:] if a != '--no-lean']
    main([int(a) for a in arguments] or [16, 64, 256, 1024], lean='--no-lean' not in sys.argv)
