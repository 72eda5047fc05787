"""Every speed target of the implicit step and its neighbours as a ratio measured in one run.

Pendulum chain (bench_pendulum_chain.py: N RigidBody2D links on JointRevolute2D joints, full Newton,
h = 1 ms, generalized-alpha rho = 0.9, sparse solver), N = 64, 256, 1024, against the lean program of
the same chain and formulation that refactorises with kept pivots too (bench/lean_pendulum_chain.cpp on
SuiteSparse KLU), in interleaved rounds, the ratios taken per round:
- tobrel per step / lean-KLU per step (target <= 1.0);
- tobrel per iteration outside the linear solve / lean-KLU's (target <= 1.5): each side's iteration
  minus its linear solve's share in the runs (the solver's timers of its factorisations and solves, the
  lean's clock around its own);
- modified Newton per step / full Newton per step (target <= 1.0);
and the check that both compute the same motion (tip to 12 digits, the same Newton iterations).

No slowdown elsewhere, each as a ratio to its bare floor, step and floor measured in alternating rounds:
- the chain of 10^5 1D masses (bench_solver_steps.py): full Newton / the solver's refactorization with
  kept pivots (refactorize+solve), modified Newton / the bare solve with kept factors;
- the ANCF cable cantilever of 10^3 and 10^4 elements (bench_cable_cantilever.py), the same two ratios;
- the free full-mesh floating-frame body of 1000 and 10000 mesh nodes (bench_ffrf_steps.py) / Eigen
  SparseLU factorise+solve of its pattern with the solver's ordering; the modally reduced body with 10
  and 100 modes / numpy's dense solve of its size (wall clock);
- RK44 on the chain of 10^5 1D masses (bench_explicit_steps.py) / the bare loop with the same tableau;
- the rebuild of the graphics per item (bench/bench_graphics_rebuild.cpp, 10^4 rigid bodies with a cube
  and 10^4 spring-dampers) / the copy of the rebuilt lists, where that program is built;
and the peak memory per unknown of the chain of 10^6 1D masses (bench_memory.py) against its floor
program (target <= 2000 bytes per unknown).

Times per step are those of the step loop on the process CPU clock (benchtools.time_per_step); every
figure is the median of the rounds with its spread; a difference that is not positive is a failed
measurement. The whole run takes about ten minutes.

Run:  PYTHONPATH=<builddir> /usr/bin/python3 bench/bench_targets.py [--quick] [--graphics PROGRAM]
(--quick: N = 64 and 256 only, without the largest models; PROGRAM: the bench_graphics_rebuild program,
by default <builddir>/bench/bench_graphics_rebuild of a build with -DTOBREL_BUILD_BENCH=ON).
Prints figures; never used as a test."""
import os
import re
import subprocess
import sys

import benchtools
import bench_cable_cantilever as cable
import bench_explicit_steps as explicit
import bench_ffrf_steps as ffrf
import bench_memory as memory
import bench_pendulum_chain as pendulum
import bench_solver_steps as chain
import tobrel

ROUNDS = 5


def line(name, figure, floor, ratio, target=None):
    """one row of the table: the figure and its floor (Measurements or texts), the ratio, the target and
    whether it is met"""
    text = lambda m: m if isinstance(m, str) else m.text(16)  # noqa: E731
    verdict = ''
    if target is not None:
        verdict = f'<= {target:<4} ' + ('failed' if not ratio.ok else 'met' if ratio.median <= target else 'NOT MET')
    print(f"  {name:50.50} {text(figure):>16} {text(floor):>16} {ratio.text(11, 2)}  {verdict}")


def header(title):
    print(title)
    print(f"  {'':50} {'us (or B)':>16} {'floor':>16} {'ratio':>11}  target")


def pendulum_targets(sizes, failed):
    header('pendulum chain, full Newton, h = 1 ms: tobrel against lean-KLU (bench/lean_pendulum_chain.cpp), interleaved rounds')
    if not pendulum.klu_available():
        print('  not measured: SuiteSparse KLU is not installed (apt-get install libsuitesparse-dev)')
        return
    print(f'  the linear solvers differ: tobrel: {pendulum.PROJECT_SOLVE}; lean-KLU: {pendulum.LEANS["lean-KLU"][2]}')
    for n in sizes:
        SC, mbs, _ = pendulum.build_chain(n)
        c = pendulum.lean_comparison(mbs, n, 40, rounds=7, leans=['lean-KLU'], modified=True)
        if c is None:
            failed.append((f'pendulum chain N = {n}', benchtools.Measurement([], 'lean-KLU failed')))
            continue
        p, lean = c['tobrel'], c['lean-KLU']
        line(f'N = {n:4d}: per step, tobrel / lean-KLU', p['step'], lean['step'], lean['ratios']['step'], 1.0)
        line(f'N = {n:4d}: outside the linear solve, per it.', p['outside'], lean['outside'], lean['ratios']['outside'], 1.5)
        line(f'N = {n:4d}: modified / full Newton per step', p['modified'], p['step'], c['modified ratio'], 1.0)
        print(f"  {'':6} linear solve's share of the iteration: tobrel {p['share'].text(0, 2)}, lean-KLU {lean['share'].text(0, 2)}; "
              f"{pendulum.same_motion_text(p, lean, 40)}")
        failed += [(f'pendulum chain N = {n}, {key}', m) for key, m in
                   (('tobrel step', p['step']), ('lean step', lean['step']), ('modified', p['modified']), ('tobrel outside', p['outside']),
                    ('lean outside', lean['outside']))]
        del mbs
        SC.Reset()


def step_against_floor(name, mbs, settings, steps, floor, failed, solver_class=None, repeats=1):
    """a row of the step time (benchtools.time_per_step of 'repeats' per round) against floor(), interleaved"""
    figure, floors, ratio = benchtools.interleaved(
        lambda: benchtools.time_per_step(mbs, settings, steps, solver_class, repeats=repeats), floor, ROUNDS)
    line(name, figure, floors, ratio)
    failed += [(name, figure), (name + ', ratio', ratio)]


def elsewhere(quick, failed):
    header('no slowdown elsewhere: steps against their bare floors, alternating rounds')
    # the chain of 1D masses (sparse solver): its floor program prints the refactorization and the bare solve
    n = 10000 if quick else 100000
    SC, mbs = chain.mass_chain(n)
    # more steps than bench_solver_steps.py takes: the first step's factorisation with its page faults
    # varies by more than ten later steps of modified Newton
    steps = 50 if n <= 10000 else 30
    for modified in (False, True):
        def run_settings(k, modified=modified):
            s = chain.quiet_settings(k, True, modified)
            s.timeIntegration.endTime = chain.END_TIME * k / steps
            return s
        index = 2 if modified else 3  # (analyse+factorise+solve, factorise+solve, solve, refactorize+solve)
        step_against_floor(f"1D chain of {n}: {'modified / bare solve' if modified else 'full / refactorize+solve'}",
                           mbs, run_settings, steps, lambda: chain.bare_sparselu_us(n, steps)[index], failed)
    mbs = None  # released before its container is reset, as in the other benches
    SC.Reset()

    for n in (1000,) if quick else (1000, 10000):
        SC, mbs = cable.build_cantilever(n)
        steps = 20 if n <= 1000 else 8
        for modified in (False, True):
            index = 1 if modified else 2  # (factorise+solve, solve, refactorize+solve)
            step_against_floor(f"ANCF cable of {n}: {'modified / bare solve' if modified else 'full / refactorize+solve'}",
                               mbs, lambda k, modified=modified: cable.settings(k, modified), steps,
                               lambda: cable.bare_sparselu_us(n)[index], failed)
        mbs = None
        SC.Reset()

    for n in (1000,) if quick else (1000, 10000):
        SC, mbs, size = ffrf.full_body(n)
        step_against_floor(f'full-mesh body of {size}: step / factorise+solve', mbs, lambda k: ffrf.settings(k, True), 20,
                           lambda: ffrf.sparse_floor_us(size)[1], failed)
        mbs = None
        SC.Reset()
    for modes in (10, 100):
        SC, mbs = ffrf.reduced_body(modes, 100)
        step_against_floor(f'reduced body, {modes} modes: step / dense solve', mbs, lambda k: ffrf.settings(k, False), 50,
                           lambda: ffrf.dense_floor_us(8 + modes), failed)
        mbs = None
        SC.Reset()

    n = 10000 if quick else 100000
    SC, mbs = chain.mass_chain(n)
    steps = 200 if n <= 10000 else 50
    figure, floors, ratio = benchtools.interleaved(lambda: explicit.time_per_step(mbs, 'RK44', steps),
                                                   lambda: explicit.bare_loop_us(n, 'RK44', steps).median, ROUNDS)
    line(f'RK44 on the 1D chain of {n}: step / bare loop', figure, floors, ratio)
    failed += [('RK44', figure), ('RK44, ratio', ratio)]
    mbs = None
    SC.Reset()


def graphics_rebuild(program, quick, failed):
    """the rebuild per item against the copy of the rebuilt lists (bench/bench_graphics_rebuild.cpp)"""
    n = 1000 if quick else 10000
    if not program or not os.path.exists(program):
        print(f'  graphics rebuild: not measured: {program or "bench_graphics_rebuild"} is not built '
              '(configure with -DTOBREL_BUILD_BENCH=ON, or run bench/run_graphics_rebuild.sh; --graphics PROGRAM)')
        return
    out = subprocess.run([program, str(n)], check=True, capture_output=True, text=True).stdout
    found = re.search(r'us/item ([0-9.]+) \+-([0-9]+)%.*floor us/item ([0-9.]+).*ratio ([0-9.]+) \+-([0-9]+)%', out)
    if not found:
        print(f'  graphics rebuild: unexpected output of {program}: {out.strip()}')
        return
    per_item, spread, floor, ratio, ratio_spread = found.groups()
    print(f"  {f'graphics rebuild per item, {n} bodies + springs':50.50} {per_item + ' +-' + spread + '%':>16} {floor:>16} "
          f"{ratio + ' +-' + ratio_spread + '%':>11}")


def memory_target(quick, failed):
    n = 100000 if quick else 1000000
    header(f'peak memory per unknown of the 1D chain of {n} (bench_memory.py, coordinate springs), bytes')
    peak, start = benchtools.floor_output('memory_chain', [n])
    floor = benchtools.difference(peak, start, 'the floor above its start') / n
    f = memory.measure(n, 'coordinate')
    per = benchtools.difference(f['peak'], f['start'], 'the peak above the start') / n
    ratio = benchtools.Measurement([per.median / floor.median] if per.ok and floor.ok else [], per.failure or floor.failure)
    verdict = 'failed' if not per.ok else 'met' if per.median <= 2000. else 'NOT MET'
    print(f"  {'peak per unknown (target <= 2000 B)':50} {per.text(16, 0, spread=False)} {floor.text(16, 0, spread=False)} "
          f"{ratio.text(11, 2, spread=False)}  {verdict}")
    failed += [('memory', per), ('memory floor', floor)]


def main(arguments):
    quick = '--quick' in arguments
    program = None
    if '--graphics' in arguments:
        program = arguments[arguments.index('--graphics') + 1]
    else:
        program = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(tobrel.__file__))), 'bench', 'bench_graphics_rebuild')
    print('time per step of the step loop (SolveSteps after InitializeSolver), steps minus one step; ' + benchtools.CPU_CLOCK)
    failed = []
    pendulum_targets([64, 256] if quick else [64, 256, 1024], failed)
    elsewhere(quick, failed)
    graphics_rebuild(program, quick, failed)
    memory_target(quick, failed)
    for text in benchtools.failures(failed):
        print(text)


if __name__ == '__main__':
    main(sys.argv[1:])
