"""Helpers shared by the benchmarks: generalized-alpha settings, the timing of the step loop
(and of other repeated work) with median and spread, and the bare floor programs (compiled
here with g++ when missing or stale).

Every figure comes from several repeats and is printed as the median with its spread. A time
per step is a difference, (loop of k steps - loop of 1 step) / (k - 1), taken on the process
CPU clock: the loop runs in one thread, so the CPU time of the process is the time of the work
and the load of other processes on a shared machine does not count. A difference that is not
positive in any repeat (a disturbed or too short measurement) gives a failed measurement,
printed as such, never a figure: so does every other difference the benchmarks print (a part
of a measured time, difference(), such as the time outside the linear solve or a rebuild beside
a draw), and a growth exponent of a failed time (growth_exponent()).

The floor programs keep the memory they free for their next allocation (bench/benchclock.h), so
that a floor is the bare work: otherwise the factorisation's work arrays, freed at the top of a small
program's heap, went back to the system and were faulted in again in every factorisation. Where the
solver in this process pays that too (large models), it counts against the solver."""
import hashlib
import math
import os
import statistics
import subprocess
import tempfile
import time

import tobrel

HERE = os.path.dirname(os.path.abspath(__file__))

CPU_CLOCK = ('process CPU time (the work runs in one thread); the solver\'s own timers off, as in a solve '
             'with displayComputationTime = False; median of the repeats, '
             'spread = half the range between the fastest and the slowest repeat')
WALL_CLOCK = 'wall-clock time; median of the repeats, spread = half the range between the fastest and the slowest repeat'


class Measurement:
    """a figure from repeated runs (per step, per call, ...) in microseconds: the median and the
    spread of the repeats, or a failed measurement with the reason"""

    def __init__(self, values, failure=None):
        self.values = list(values)
        self.failure = failure
        if self.failure is None and (not self.values or min(self.values) <= 0.):
            bad = sum(1 for v in self.values if v <= 0.)
            self.failure = f'not positive in {bad} of {len(self.values)} repeats'

    @property
    def ok(self):
        return self.failure is None

    @property
    def median(self):
        return statistics.median(self.values) if self.ok else float('nan')

    @property
    def spread(self):
        """half the range of the repeats, relative to the median"""
        return 0.5 * (max(self.values) - min(self.values)) / self.median if self.ok else float('nan')

    def text(self, width=0, digits=1, unit='', spread=True):
        """'123.4 +-2%' (with ' ' + unit if given; without the spread if not spread) or 'failed',
        right-aligned in width"""
        if not self.ok:
            return f'{"failed":>{width}}'
        figure = f'{self.median:.{digits}f}{" " + unit if unit else ""}' + (f' +-{100 * self.spread:.0f}%' if spread else '')
        return f'{figure:>{width}}'

    def ratio(self, floor, width=0, digits=2):
        """self / floor (a Measurement or a positive number) as text; 'failed' when either failed"""
        value = floor.median if isinstance(floor, Measurement) else floor
        failed = not self.ok or (isinstance(floor, Measurement) and not floor.ok) or not value > 0.
        figure = 'failed' if failed else f'{self.median / value:.{digits}f}'
        return f'{figure:>{width}}'

    def __truediv__(self, number):
        """the same measurement per unit: every repeat divided by number"""
        return Measurement([v / number for v in self.values], self.failure)

    def __repr__(self):
        return self.text() if self.ok else f'failed measurement ({self.failure})'


def difference(larger, smaller, what='the difference'):
    """Measurement of larger - smaller: Measurements of equally many repeats are subtracted repeat by
    repeat (paired, as measured), numbers are taken as one value or subtracted from every repeat. It is
    a failed measurement where either side failed or where the difference is not positive in a repeat
    (the part it stands for did not show against the variation of the measurement); 'what' names the
    difference in the reason."""
    def values(x):
        return x.values if isinstance(x, Measurement) else [float(x)]
    for x in (larger, smaller):
        if isinstance(x, Measurement) and not x.ok:
            return Measurement([], x.failure)
    a, b = values(larger), values(smaller)
    if len(a) != len(b) and len(a) != 1 and len(b) != 1:
        raise ValueError(f'difference of {len(a)} and {len(b)} repeats')
    pairs = list(zip(a * len(b), b * len(a))) if len(a) == 1 or len(b) == 1 else list(zip(a, b))
    differences = [x - y for x, y in pairs]
    bad = sum(1 for d in differences if not d > 0.)
    if bad:
        return Measurement(differences, f'{what} is not positive in {bad} of {len(differences)} repeats')
    return Measurement(differences)


def growth_exponent(sizes, times, first=0, last=-1, digits=2):
    """the slope of log(time) over log(N) between sizes[first] and sizes[last] as text (times:
    Measurements or numbers), or 'failed' where a time failed or is not positive"""
    values = [t.median if isinstance(t, Measurement) else t for t in (times[first], times[last])]
    if not all(isinstance(v, (int, float)) and v > 0. for v in values) or not sizes[first] > 0 or sizes[first] == sizes[last]:
        return 'failed'
    return f'{math.log(values[1] / values[0]) / math.log(sizes[last] / sizes[first]):.{digits}f}'


def failures(measurements):
    """lines that say why measurements failed, for the end of a table"""
    return [f'  failed measurement: {name}: {m.failure}' for name, m in measurements if not m.ok]


def repeated(function, repeats=5, clock=time.process_time):
    """Measurement of function() in microseconds per call over 'repeats' calls"""
    values = []
    for _ in range(repeats):
        t0 = clock()
        function()
        values.append((clock() - t0) * 1e6)
    return Measurement(values)


def step_loop_seconds(mbs, solver, settings, clock=time.process_time, timers=None):
    """seconds of solver.SolveSteps(mbs, settings) alone, after InitializeSolver (not timed)
    and before FinalizeSolver (not timed); the run must succeed. The solver's own timers run as
    in a whole solve (SolveSystem), that is only with settings.displayComputationTime, unless
    'timers' says otherwise: a fresh solver object has them on, and their clock reads (some
    twenty per Newton iteration) are no part of the step a solve with the default settings makes"""
    solver.timer.useTimer = settings.displayComputationTime if timers is None else timers
    assert solver.InitializeSolver(mbs, settings), 'InitializeSolver failed'
    t0 = clock()
    ok = solver.SolveSteps(mbs, settings)
    seconds = clock() - t0
    solver.FinalizeSolver(mbs, settings)
    assert ok, 'SolveSteps failed'
    return seconds


def time_per_step(mbs, settings, steps, solver_class=None, repeats=5, clock=time.process_time):
    """Measurement of the microseconds per step of the step loop: per repeat, the loop of 'steps'
    steps and the loop of one step, each timed alone (step_loop_seconds) with a solver of
    solver_class (MainSolverImplicitSecondOrder by default); the figure of a repeat is their
    difference over steps - 1, which leaves out what only the first step does (the pattern
    analysis of a sparse jacobian, the first factorisation). settings(n) gives the settings of a
    run of n steps."""
    solver_class = solver_class or tobrel.MainSolverImplicitSecondOrder
    assert steps >= 2
    values = []
    for _ in range(repeats):
        one = step_loop_seconds(mbs, solver_class(), settings(1), clock)
        many = step_loop_seconds(mbs, solver_class(), settings(steps), clock)
        values.append((many - one) / (steps - 1) * 1e6)
    return Measurement(values)


def linear_solve_share(mbs, settings, steps, solver_class=None, clock=time.perf_counter):
    """the share of the linear solve in the step loop: the difference of the solver's own timers of the
    factorisations and the solves (its counters 'factorization' and 'newtonIncrement', on the monotonic
    clock) between a loop of 'steps' steps and a loop of one step (as time_per_step times them), over the
    difference of the loops' times on the same clock; None if a difference is not positive. The timers
    run on the wall clock, which counts the time the process waits for a processor: of three loops of
    one step and two of 'steps' steps, the fastest of each is taken (waiting only ever adds time). The
    first step, in both loops, factorizes with a pivot search at several times the cost of a later one.
    These loops run with the timers on, whose own clock reads fall outside the linear solve: the share
    is a little smaller than in a loop without them, and the time outside the solve that a caller derives
    from it and a loop without timers a little larger, never smaller."""
    solver_class = solver_class or tobrel.MainSolverImplicitSecondOrder

    def fastest(n, runs):
        loops = []
        for _ in range(runs):
            solver = solver_class()
            seconds = step_loop_seconds(mbs, solver, settings(n), clock, timers=True)
            loops.append((seconds, solver.timer.factorization + solver.timer.newtonIncrement))
        return min(loops)
    (one, solve_one), (many, solve_many) = fastest(1, 3), fastest(steps, 2)
    return (solve_many - solve_one) / (many - one) if many > one and solve_many > solve_one else None


def interleaved(measure, floor, rounds=5):
    """a figure and its bare floor measured in alternating rounds: per round measure() (a Measurement,
    or a number) and then floor() (a number, or None where it does not apply). Returns Measurements
    of the figure, of the floor and of their ratio, taken per round (a load that changes while the
    bench runs affects both sides of a ratio alike); the ratio is failed where a round's figure or
    floor is"""
    figures, floors, ratios, failed, no_floor = [], [], [], None, None
    for _ in range(rounds):
        m = measure()
        f = floor()
        value = m.median if isinstance(m, Measurement) else m
        if isinstance(m, Measurement) and not m.ok:
            failed = failed or m.failure
        elif f is None or not f > 0.:
            no_floor = 'no floor'
        else:
            ratios.append(value / f)
        figures.append(value if value == value else -1.)
        floors.append(f if f is not None else -1.)
    return Measurement(figures, failed), Measurement(floors, no_floor), Measurement(ratios, failed or no_floor)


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


def compiled(program, flags=('-O2',), includes=(), extra_sources=(), units=(), libraries=()):
    """path of bench/<program>.cpp compiled with g++ (again when a source is newer than it), together
    with the translation units 'units' (paths of .cpp files) and linked with 'libraries' (such as
    '-lklu'). The program lives in a directory of this
    user named after the flags, include paths and units, and is compiled under a name of its own and
    then moved into place, so that bench runs in parallel (or with other flags) never run or overwrite
    each other's half-written program."""
    key = hashlib.sha1(repr((tuple(flags), tuple(includes), tuple(units), tuple(libraries))).encode()).hexdigest()[:12]
    directory = os.path.join(tempfile.gettempdir(), f'tobrel_bench_{os.getuid()}', key)
    os.makedirs(directory, exist_ok=True)
    exe = os.path.join(directory, program)
    sources = [os.path.join(HERE, program + '.cpp'), os.path.join(HERE, 'benchclock.h'), os.path.join(HERE, 'chain_matrix.h')] + list(extra_sources) + list(units)
    if not os.path.exists(exe) or os.path.getmtime(exe) < max(os.path.getmtime(s) for s in sources):
        partial = f'{exe}.{os.getpid()}'
        subprocess.run(['g++', *flags, '-DNDEBUG', '-std=c++17', '-I/usr/include/eigen3', *('-I' + i for i in includes),
                        sources[0], *units, '-o', partial, *libraries], check=True)
        os.replace(partial, exe)
    return exe


def floor_output(program, arguments, flags=('-O2',), includes=(), extra_sources=(), units=(), libraries=()):
    """the numbers that bench/<program>.cpp prints when run with 'arguments'"""
    exe = compiled(program, flags, includes, extra_sources, units, libraries)
    out = subprocess.run([exe] + [str(a) for a in arguments], check=True, capture_output=True, text=True).stdout.split()
    return [float(v) for v in out]


SRC = os.path.join(os.path.dirname(HERE), 'src')
#: what the floor columns of the step benchmarks are
FLOOR_LEGEND = ("bare LU: Eigen SparseLU factorise+solve of the analysed pattern; kept: the solver's refactorization with "
                "the structure and pivots kept (refactorize+solve, full Newton) or the solve with kept factors (modified Newton)")


#: the headers of the sparse floor programs (a change makes them be compiled again)
FLOOR_HEADERS = [os.path.join(HERE, 'sparselu_floor.h'), os.path.join(SRC, 'foundation', 'BorderedOrdering.h'),
                 os.path.join(SRC, 'foundation', 'SparseRefactorization.h')]


def sparselu_floor_us(program, arguments):
    """(factorise+solve us, solve us, refactorize+solve us) printed by bench/<program>.cpp (sparselu_floor.h)
    run with 'arguments': medians on the process CPU clock. The last is the solver's refactorization
    (src/foundation/SparseRefactorization.cpp) with the pivots of the factorization, None if it does not apply."""
    values = floor_output(program, arguments, includes=[SRC], extra_sources=FLOOR_HEADERS,
                          units=[os.path.join(SRC, 'foundation', 'SparseRefactorization.cpp')])
    return values[0], values[1], (values[2] if values[2] > 0 else None)


def kept_floor_columns(us, floor):
    """the 'kept us' and 'ratio' columns of a step benchmark: the floor in us and the step's ratio to it (blank if None)"""
    return f" {floor:9.1f} {us.ratio(floor, 6)}" if floor is not None else ' ' * 16
