"""One fuzz case: a seeded program of calls on the model of model.py, with its checks.

A case is fixed by (seed, number): its random generator is seeded with the text
"seed:number", so that the same pair always runs the same calls. It builds the
model, mutates item dictionaries, settings, graphics lists, solver-phase orders and
user functions (which call back into the system), assembles, solves statically and
in time, reads outputs and sensors, and checks that

- a raised exception is a RuntimeError, TypeError, ValueError, IndexError, KeyError or
  OverflowError (or the fuzzer's own UserFunctionFault, or the KeyboardInterrupt,
  SystemExit or ZeroDivisionError its window callbacks raise, passed on unchanged) with a
  message, never a SystemError or any other kind;
- a refused add, modify, set or solver phase changes nothing;
- a solve that returns True leaves a finite state whose algebraic equations hold, at
  the end time of the run;
- calls that must be refused while a system is solved are refused;
- a parameter change between solver phases, a re-assembly (or one of its steps) between
  them and a solver object used on another system either are refused or give the result
  of a fresh run;
- a phase of a running solver object, called from a function its run calls, and a call
  that a graphics function makes while the window draws and that would reset, solve,
  stop, assemble, add or modify, are refused with the sentence that something runs;
- a new container while the window draws a slow frame either takes the window or raises
  the RuntimeError of the stop and leaves the window its container;
- a negative coordinate count or an item number that names no item is refused when set;
- an interrupted child process ends with code 2 and leaves its files whole;
- a container's index check never fires inside the library (an internal error).

`run_case(seed, number, progress)` returns a `Case` with the calls made, the
exceptions by kind and the violations (signature, text). `progress(text)` is told
each call before it is made, so that a parent process can name the call a crash or
a hang happened in."""
import contextlib
import gc
import glob
import io
import math
import os
import random
import select
import signal
import subprocess
import sys
import time
import warnings
from collections import Counter

import numpy as np

import tobrel
import model as fuzzmodel
import item_types  # noqa: E402  the item tables (the model puts tools/itemgen on the path)

OVT = tobrel.OutputVariableType
CT = tobrel.ConfigurationType
ALLOWED = (RuntimeError, TypeError, ValueError, IndexError, KeyError, OverflowError)
INDEX_CLASSES = {'Node': tobrel.NodeIndex, 'Object': tobrel.ObjectIndex, 'Marker': tobrel.MarkerIndex,
                 'Load': tobrel.LoadIndex, 'Sensor': tobrel.SensorIndex}
KINDS = ('Node', 'Object', 'Marker', 'Load', 'Sensor')
TYPE_KEYS = {'Node': 'nodeType', 'Object': 'objectType', 'Marker': 'markerType', 'Load': 'loadType', 'Sensor': 'sensorType'}
HUGE_INTS = [2 ** 31 - 1, 2 ** 31, -2 ** 31 - 1, 2 ** 32 + 3, 2 ** 63 - 1, 2 ** 64, -1]
NAN, INF = float('nan'), float('inf')
# the index checks of the containers: an index the library formed itself was out of range (bad input is
# refused by the call that takes it, with a message that names what is wrong)
INDEX_CHECK_TEXTS = ('operator[]', 'operator()(Index')
# the sentence of a call refused because something it would reset, re-size, restart or re-enter is running
REFUSAL = 'not allowed while'
# calls that must be refused while the system is solved (name, function of (mbs, SC))
REFUSED_WHILE_SOLVING = [
    ('Assemble', lambda mbs, SC: mbs.Assemble()),
    ('Reset', lambda mbs, SC: mbs.Reset()),
    ('ContainerReset', lambda mbs, SC: SC.Reset()),
    ('AddNode', lambda mbs, SC: mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.]})),
    ('AddObject', lambda mbs, SC: mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})),
    ('ModifyObject', lambda mbs, SC: mbs.ModifyObject(0, {'referencePosition': [0., 0., 1.]})),
    ('TimeIntegrationSolve', lambda mbs, SC: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', tobrel.SimulationSettings())),
    ('StaticSolve', lambda mbs, SC: SC.StaticSolve(mbs, tobrel.SimulationSettings())),
]


class UserFunctionFault(Exception):
    """raised on purpose by the fuzzer's user functions"""


# what the fuzzer's graphics and key-press functions raise on purpose: the kinds a script's own callback may
# raise, two of them no Exception; a call that runs such a callback may pass its exception on unchanged
class CallbackKeyboardInterrupt(KeyboardInterrupt):
    """raised on purpose by a window callback of the fuzzer"""


class CallbackSystemExit(SystemExit):
    """raised on purpose by a window callback of the fuzzer"""


class CallbackZeroDivisionError(ZeroDivisionError):
    """raised on purpose by a window callback of the fuzzer"""


CALLBACK_RAISES = (CallbackKeyboardInterrupt, CallbackSystemExit, CallbackZeroDivisionError)


def canon(v):
    """a value in a form that compares by content (NaN equal to NaN, index objects as int, functions alike)"""
    if isinstance(v, float):
        return repr(v)
    if v is None or isinstance(v, (bool, int, str)):
        return v
    if isinstance(v, (list, tuple)):
        return [canon(x) for x in v]
    if isinstance(v, np.ndarray):
        return canon(v.tolist())
    if isinstance(v, dict):
        return {k: canon(x) for k, x in v.items()}
    if type(v).__name__.endswith('Index'):
        return ('index', int(v))
    if isinstance(v, tobrel.MatrixContainer):
        return ('matrix', canon(v.GetPythonObject()))
    if callable(v):
        return '<function>'
    return repr(v)


def finite(values):
    try:
        return bool(np.all(np.isfinite(np.asarray(values, dtype=float))))
    except (TypeError, ValueError):
        return True


class Case:
    def __init__(self, seed, number, progress=None):
        self.seed, self.number = seed, number
        self.rng = random.Random('%s:%s' % (seed, number))
        self.log = []
        self.exceptions = Counter()
        self.violations = []
        self.errors = []  # (call, kind, message) of every exception, for showing a single case
        self.progress = progress or (lambda text: None)
        self.solving = 0  # depth of solves in flight (user functions look at it)
        self.touched = set()  # type names of the items the case changed or added
        self.reached = set()  # the situations of known fault classes the case brought about
        self.after = set()  # solver-phase changes made so far (a damage they do may show in any later call)
        self.interactive = False
        self.stopRequested = False

    def tags(self, settings=None):
        """label suffix naming what the case did that known faults depend on"""
        t = sorted(self.after)
        if self.touched & {'FFRF', 'FFRFreducedOrder'}:
            t.append('ffrf')
        if 'sliding-joint-non-classical' in self.reached:
            t.append('nonclassical')
        if 'node-coordinate-count-2**31-1' in self.reached:
            t.append('hugecount')
        if 'item-number-out-of-range-given' in self.reached:
            t.append('badnumber')
        if 'data-coordinates-1e308' in self.reached:
            t.append('hugedata')
        if 'generated-geometry-beyond-int32' in self.reached:
            t.append('hugegeometry')
        if 'matrix-size-changed' in self.reached:
            t.append('matrixsize')
        if 'interactive-mode' in self.reached:
            t.append('interactive')
        if settings is not None:
            if any(not 0. < branch.adaptiveStepDecrease < 1. for branch in (settings.timeIntegration, settings.staticSolver)):
                t.append('stepdecrease')  # a step reduction that reduces nothing
            ti = settings.timeIntegration
            if ti.automaticStepSize and ti.stepSizeMaxIncrease < 1.:
                t.append('maxIncrease<1')
                if ti.explicitIntegration.dynamicSolverType in (tobrel.DynamicSolverType.DOPRI5, tobrel.DynamicSolverType.ODE23):
                    self.reached.add('explicit-automatic-step-maxIncrease<1')
        return ''.join('@' + x for x in t)

    def tagged(self, label):
        """label with the case's tags added, each once"""
        base, *tags = label.split('@')
        tags += self.tags().split('@')[1:]
        return base + ''.join('@' + t for i, t in enumerate(tags) if t not in tags[:i])

    def note(self, text):
        self.log.append(text)
        self.progress(text)

    def violate(self, signature, text):
        if not any(s == signature for s, _ in self.violations):
            self.violations.append((signature, text))

    def call(self, label, function, *args, **kwargs):
        """(True, result) or (False, exception); records the exception and judges its kind and message"""
        label = self.tagged(label)
        self.progress(label)
        try:
            return True, function(*args, **kwargs)
        except CALLBACK_RAISES as e:
            # the callback's own exception, passed on unchanged
            self.exceptions[type(e).__name__] += 1
            self.errors.append((label, type(e).__name__, str(e)[:160]))
            return False, e
        except SystemError as e:
            self.exceptions['SystemError'] += 1
            self.violate('SystemError:' + label, '%s: SystemError: %s' % (label, str(e)[:300]))
            return False, e
        except (UserFunctionFault,) + ALLOWED as e:
            self.exceptions[type(e).__name__] += 1
            self.errors.append((label, type(e).__name__, ' '.join(str(e).split())[:160]))
            if 'SystemError' in str(e) or 'returned a result with an exception set' in str(e):
                self.violate('SystemError-in-message:' + label, '%s: %s carries a SystemError: %s'
                             % (label, type(e).__name__, ' '.join(str(e).split())[-300:]))
            if 'internal error' in str(e) and any(text in str(e) for text in INDEX_CHECK_TEXTS):
                self.violate('index-check:' + label, '%s: the index check of a container fired: %s'
                             % (label, ' '.join(str(e).split())[-300:]))
            if not str(e).strip():
                self.violate('empty-message:' + label, '%s raised %s without a message' % (label, type(e).__name__))
            return False, e
        except BaseException as e:  # noqa: BLE001 - any other kind is what the fuzzer looks for (also a KeyboardInterrupt
            # or SystemExit it did not raise itself)
            self.exceptions[type(e).__name__] += 1
            self.violate('%s:%s' % (type(e).__name__, label), '%s: %s: %s' % (label, type(e).__name__, str(e)[:300]))
            return False, e


class Env:
    """what a case works on: container, system, model record, settings, the kind of model"""

    def __init__(self, case, kind):
        self.case = case
        self.kind = kind  # 'implicit', 'static', 'explicit'
        self.SC = tobrel.SystemContainer()
        self.mbs = self.SC.AddSystem()
        rng = case.rng
        if kind == 'explicit':
            groups = list(fuzzmodel.EXPLICIT_GROUPS)
        elif kind == 'static':
            groups = [g for g in fuzzmodel.STATIC_GROUPS if g == 'sensors' or rng.random() < 0.6]
        else:
            groups = list(fuzzmodel.GROUPS)
        case.note('build %s %s' % (kind, ','.join(groups)))
        ok, result = case.call('build', fuzzmodel.build, self.mbs, groups, kind == 'explicit')
        self.model = result if ok else None
        self.settings = quiet_settings(kind == 'explicit', rng)
        self.stoppingPreStep = False  # a pre-step function may end a run early
        self.userFunctionsInRun = False

    def release(self):
        """drops the container and its systems now, so that what their destruction does belongs to this case"""
        self.SC = self.mbs = self.model = None
        gc.collect()


def quiet_settings(explicit, rng=None):
    s = tobrel.SimulationSettings()
    s.solutionSettings.writeSolutionToFile = False
    s.solutionSettings.sensorsWritePeriod = 0.01
    s.staticSolver.numberOfLoadSteps = 2
    s.staticSolver.verboseMode = 0
    s.timeIntegration.verboseMode = 0
    s.timeIntegration.numberOfSteps = 10
    s.timeIntegration.endTime = 0.02
    # failing steps are halved a few times only: a case stays short
    s.timeIntegration.minimumStepSize = 1e-4
    s.staticSolver.minimumStepSize = 1e-3
    if explicit:
        types = [tobrel.DynamicSolverType.RK44, tobrel.DynamicSolverType.DOPRI5, tobrel.DynamicSolverType.ODE23,
                 tobrel.DynamicSolverType.ExplicitEuler, tobrel.DynamicSolverType.ExplicitMidpoint, tobrel.DynamicSolverType.RK33,
                 tobrel.DynamicSolverType.RK67]
        s.timeIntegration.explicitIntegration.dynamicSolverType = rng.choice(types) if rng else types[0]
        s.timeIntegration.explicitIntegration.useLieGroupIntegration = False
    return s


# ============================================================================ values

def item_count(mbs, kind):
    return getattr(mbs.systemData, 'NumberOf%ss' % kind)()


def random_index(case, mbs, kind, valid=0.7):
    """a number of an item of the kind (mostly valid), or an odd value"""
    rng = case.rng
    n = item_count(mbs, kind)
    if n and rng.random() < valid:
        i = rng.randrange(n)
        return INDEX_CLASSES[kind](i) if rng.random() < 0.5 else i
    return rng.choice([-1, n, n + 7, 2 ** 31 - 1, 2 ** 31, INDEX_CLASSES[rng.choice(KINDS)](0), None, 'x', 1.5, {}])


def odd_value(rng):
    return rng.choice([None, 'text', '', [], {}, [[]], -1, 0, 1, NAN, INF, -INF, 1e308, True, object(), np.array([NAN]),
                       tobrel.SensorIndex(0), tobrel.NodeIndex(-1), tobrel.ObjectIndex(10 ** 6), [tobrel.SensorIndex(0), {}],
                       lambda *a: 0, np.zeros((2, 2, 2)), [1, 'a'], b'bytes', 1j] + HUGE_INTS)


def mutate_number(rng, old):
    pool = [-old, 0, NAN, INF, -INF, old * 1e6, old + 1, 1e-300, -1] + HUGE_INTS
    if isinstance(old, bool):
        pool = [not old, 2, 'True', None]
    elif isinstance(old, int):
        pool = [old + 1, old - 1, -1, 0, 3, 13] + HUGE_INTS + [1.5, NAN]
    return rng.choice(pool)


def mutate_list(case, mbs, old, key):
    rng = case.rng
    choice = rng.randrange(9)
    if old and all(type(x).__name__.endswith('Index') for x in old):
        kind = type(old[0]).__name__[:-5]
        new = list(old)
        j = rng.randrange(len(new))
        if choice < 4:
            new[j] = random_index(case, mbs, kind, valid=0.8)  # often a valid item of the wrong role
        elif choice < 6:
            new[j] = rng.choice([INDEX_CLASSES[rng.choice(KINDS)](0), {}, None, -1, 2 ** 31 - 1, 'x'])
        elif choice == 6:
            new = new + [new[0]]
        elif choice == 7:
            new = []
        else:
            new = new[:-1]
        return new
    if choice == 0:
        return list(old) + [0.]
    if choice == 1:
        return list(old)[:-1]
    if choice == 2 and old:
        new = list(old)
        new[rng.randrange(len(new))] = rng.choice([NAN, INF, 'a', None, [1.], 2 ** 31])
        return new
    if choice == 3:
        return [list(old)]
    if choice == 4:
        return np.asarray(old, dtype=object)
    if choice == 5 and old and not isinstance(old[0], (list, tuple)):
        return [x * rng.choice([-1., 1e3, 0.]) if isinstance(x, (int, float)) and not isinstance(x, bool) else x for x in old]
    return odd_value(rng)


def mutate_array(rng, old):
    try:
        a = np.asarray(old, dtype=float)
    except (TypeError, ValueError):  # a ragged or non-numeric value read back: mutate it as a plain value
        return odd_value(rng)
    choice = rng.randrange(7)
    if choice == 0 and a.size:
        a = a.copy()
        a.flat[rng.randrange(a.size)] = rng.choice([NAN, INF, -INF])
        return a
    if choice == 1:
        return a.T if a.ndim == 2 and a.shape[0] != a.shape[1] else np.zeros((a.shape[0] + 1,) * max(a.ndim, 1))
    if choice == 2:
        return a.astype(np.int32)
    if choice == 3:
        return np.zeros((0, 0))
    if choice == 4:
        return a.tolist() + [[1.]]
    if choice == 5:
        return -a
    return odd_value(rng)


def _raising(*args):
    raise UserFunctionFault('fuzz user function raised on purpose')


def mutate_value(case, mbs, old, key):
    rng = case.rng
    if rng.random() < 0.15:
        return odd_value(rng)
    if key.endswith('UserFunction') or key.endswith('UserFunction_t'):
        return rng.choice([0, 'f', 5, lambda *a: None, _raising, lambda *a: [NAN] * 6, lambda: 0])
    if type(old).__name__.endswith('Index'):
        kind = type(old).__name__[:-5]
        return random_index(case, mbs, kind, valid=0.7)
    if key.startswith('numberOf') and isinstance(old, int) and rng.random() < 0.5:
        return rng.choice([2 ** 31 - 1, 2 ** 31 - 2, 2 ** 30, old + 1, 0, -1])
    if key == 'classicalFormulation' and rng.random() < 0.7:
        return not old
    if isinstance(old, (bool, int, float)):
        return mutate_number(rng, old)
    if isinstance(old, str):
        return rng.choice(['', 'x' * 500, 'node0', 'object3', 'a\x00b', 7, None])
    if isinstance(old, np.ndarray) or (isinstance(old, list) and old and isinstance(old[0], list)):
        return mutate_array(rng, old)
    if isinstance(old, tobrel.MatrixContainer):
        return mutate_array(rng, old.GetPythonObject()) if rng.random() < 0.7 else odd_value(rng)
    if isinstance(old, (list, tuple)):
        return mutate_list(case, mbs, list(old), key)
    if isinstance(old, dict):
        return {k: odd_value(rng) for k in old}
    return odd_value(rng)


# ============================================================================ snapshots

def item_snapshot(case, mbs, kind, numbers=None):
    if numbers is None:
        numbers = range(item_count(mbs, kind))
    out = []
    for i in numbers:
        try:
            d = getattr(mbs, 'Get' + kind)(i)
            d.pop('objectIsInitialized', None)  # reset by every SetParameter of a floating-frame body, as documented
            out.append(canon(d))
        except Exception as e:  # noqa: BLE001
            out.append('unreadable: %s' % type(e).__name__)
    return out


def counts(mbs):
    return tuple(item_count(mbs, k) for k in KINDS)


def state_snapshot(mbs):
    d = mbs.systemData
    try:
        return canon([d.GetSystemState(), d.GetTime()])
    except Exception as e:  # noqa: BLE001
        return 'unreadable: %s' % type(e).__name__


# ============================================================================ checks after solves

def check_solved(case, env, label, result, settings, mbs=None, endTime=None):
    """a run that returned True has a finite state, its constraints hold and (when given) it reached endTime"""
    mbs = mbs or env.mbs
    label = label + case.tags(settings) if '@' not in label else label
    if result is not True:
        if result not in (False, None):
            case.violate('result-type:' + label, '%s returned %r' % (label, result))
        return
    d = mbs.systemData
    ok, state = case.call(label + '/GetSystemState', d.GetSystemState)
    if not ok:
        return
    for part in state:
        if not finite(part):
            case.violate('nonfinite:' + label, '%s returned True with a non-finite state' % label)
            return
    if endTime is not None and not env.stoppingPreStep and settings.timeIntegration.startTime < endTime:
        t = d.GetTime()
        if not abs(t - endTime) <= 1e-9 * max(1., abs(endTime)):
            case.violate('endtime:' + label, '%s returned True at time %r, not at the end time %r' % (label, t, endTime))
    if d.AEsize() == 0 or env.userFunctionsInRun:
        return
    # documented runs that solve nothing: no discontinuous iteration (every step accepted as it is) or a linear step only
    for branch in (settings.staticSolver, settings.timeIntegration):
        if branch.discontinuous.maxIterations == 0 or not branch.newton.useNewtonSolver:
            return
    # the algebraic equations at the state reached, evaluated by a solver sized for the system
    checker = tobrel.MainSolverStatic()
    s = quiet_settings(False)
    ok, _ = case.call(label + '/check-initialize', checker.InitializeSolver, mbs, s)
    if not ok:
        return
    ok, _ = case.call(label + '/check-restore', d.SetSystemState, state)
    # an index-2 run holds the position constraints on velocity level only
    velocityLevel = endTime is not None and settings.timeIntegration.generalizedAlpha.useIndex2Constraints
    ok2, _ = case.call(label + '/check-AE', checker.ComputeAlgebraicEquations, mbs, velocityLevel)
    if not (ok and ok2):
        return
    r = np.asarray(checker.GetSystemResidual())[d.ODE2Size() + d.ODE1Size():]
    worst = float(np.max(np.abs(r))) if r.size else 0.
    if not worst <= 1e-6:
        case.violate('constraint:' + label, '%s returned True with algebraic equation residual %.3g (equation %d)'
                     % (label, worst, int(np.argmax(np.abs(r)))))


def solve(case, env, which, settings=None, mbs=None):
    """one solve through the container functions or a solver object; returns the result or None"""
    mbs = mbs or env.mbs
    s = settings or env.settings
    SC = env.SC
    case.note('solve ' + which)
    solutionFile = None
    if which != 'static' and case.rng.random() < 0.3:
        solutionFile = 'solution%d.txt' % case.number
        s.solutionSettings.writeSolutionToFile = True
        s.solutionSettings.coordinatesSolutionFileName = solutionFile
    case.solving += 1
    tag = case.tags(s)
    try:
        if which == 'static':
            ok, r = case.call('StaticSolve' + tag, SC.StaticSolve, mbs, s)
            end = None
        elif which in ('GeneralizedAlpha', 'Newmark'):
            s.timeIntegration.generalizedAlpha.useNewmark = which == 'Newmark'
            ok, r = case.call('TimeIntegrationSolve' + tag, SC.TimeIntegrationSolve, mbs, 'GeneralizedAlpha', s)
            end = s.timeIntegration.endTime
        elif which == 'explicit':
            solver = tobrel.MainSolverExplicit()
            ok, r = case.call('ExplicitSolveSystem' + tag, solver.SolveSystem, mbs, s)
            end = s.timeIntegration.endTime
        else:  # legacy integrators
            ok, r = case.call('TimeIntegrationSolve:' + which + tag, SC.TimeIntegrationSolve, mbs, which, s)
            end = s.timeIntegration.endTime
    finally:
        case.solving -= 1
    if ok:
        check_solved(case, env, which + tag, r, s, mbs, end)
        if r is True and solutionFile and not env.stoppingPreStep:
            check_time_axis(case, which + tag, solutionFile, s)
        return r
    return None


def check_time_axis(case, label, fileName, s):
    """the times of a solution file written by a successful run increase and stay within the run, as far as the
    file's precision (solutionSettings.outputPrecision significant digits, at least one) can tell times apart"""
    try:
        with open(fileName) as f:
            times = [float(line.split(',')[0]) for line in f if line.strip() and not line.startswith('#')]
    except (OSError, ValueError):
        return
    t0, t1 = s.timeIntegration.startTime, s.timeIntegration.endTime
    if not t0 < t1:
        return  # a run without a time span of its own
    digits = min(max(int(s.solutionSettings.outputPrecision), 1), 17)

    def unit(t):  # the unit of the last digit written for t
        return 10. ** (math.floor(math.log10(abs(t))) - digits + 1) if t else 0.
    # lines are at least one step apart: times that far apart are written as different numbers
    ti = s.timeIntegration
    steps = [(t1 - t0) / ti.numberOfSteps] if ti.numberOfSteps > 0 else []
    if ti.automaticStepSize or ti.adaptiveStep:
        steps.append(ti.minimumStepSize)
    spacing = min(steps) if steps and all(math.isfinite(h) and h > 0. for h in steps) else 0.
    eps = 1e-9 * max(1., abs(t1))
    bad = [(a, b) for a, b in zip(times, times[1:]) if b < a or (b == a and unit(a) < spacing)]
    if bad or any(t < t0 - 0.5 * unit(t) - eps or t > t1 + 0.5 * unit(t) + eps for t in times):
        case.violate('timeaxis:' + label, '%s returned True with solution-file times %s (run %g..%g, %d digits)'
                     % (label, short(times), t0, t1, digits))


# ============================================================================ user functions

def callback_reads(case, mbs):
    """reads a user function makes of the system it is called for"""
    rng = case.rng
    for _ in range(rng.randrange(1, 3)):
        what = rng.randrange(6)
        if what == 0:
            case.call('uf:GetNodeOutput', mbs.GetNodeOutput, random_index(case, mbs, 'Node', 0.9), rng.choice(list(OVT.__members__.values())))
        elif what == 1:
            case.call('uf:GetSensorValues', mbs.GetSensorValues, random_index(case, mbs, 'Sensor', 0.9))
        elif what == 2:
            case.call('uf:GetODE2Coordinates', mbs.systemData.GetODE2Coordinates)
        elif what == 3:
            case.call('uf:GetObjectParameter', mbs.GetObjectParameter, random_index(case, mbs, 'Object', 0.9),
                      rng.choice(['physicsMass', 'stiffness', 'markerNumbers', 'nodeNumbers', 'noKey']))
        elif what == 4:
            case.call('uf:GetObject', mbs.GetObject, random_index(case, mbs, 'Object', 0.9))
        else:
            case.call('uf:GetObjectOutput', mbs.GetObjectOutput, random_index(case, mbs, 'Object', 0.9),
                      rng.choice([OVT.Force, OVT.Position, OVT.Displacement, OVT.Coordinates]))


def refused_call(case, mbs, SC):
    """a call that a running solve must refuse; it is checked to change nothing"""
    name, function = case.rng.choice(REFUSED_WHILE_SOLVING)
    if not case.solving:
        return  # outside a run the call is legal and may really change the model
    before = (counts(mbs), item_snapshot(case, mbs, 'Object', [0]))
    ok, _ = case.call('uf-refused:' + name, function, mbs, SC)
    if ok:
        case.violate('not-refused:' + case.tagged(name), '%s inside a user function during a solve was not refused' % name)
    elif (counts(mbs), item_snapshot(case, mbs, 'Object', [0])) != before:
        case.violate('refused-changed:' + case.tagged(name), '%s refused during a solve changed the system' % name)


def user_function(case, env, shape, behaviour):
    """a Python function for a user-function slot; shape(args) gives the proper result"""
    mbs, SC = env.mbs, env.SC
    rng = random.Random(case.rng.random())  # its own generator: calls come in an order the case does not fix
    calls = [0]

    def function(*args):
        calls[0] += 1
        if calls[0] > 400 and behaviour != 'good':
            return shape(args)
        if behaviour == 'callback':
            callback_reads(case, mbs)
        elif behaviour == 'refused':
            if rng.random() < 0.3:
                refused_call(case, mbs, SC)
        elif behaviour == 'raise' and rng.random() < 0.5:
            raise UserFunctionFault('fuzz user function raised on purpose')
        elif behaviour == 'nan' and rng.random() < 0.3:
            r = shape(args)
            return np.full(np.shape(r), NAN).tolist() if np.ndim(r) else NAN
        elif behaviour == 'wrong' and rng.random() < 0.3:
            return rng.choice([None, 'no', [1.] * 7, {}, [[1.]], np.zeros((3, 3, 3)), 2 ** 70])
        return shape(args)
    return function


def _vector(args, i):
    return list(args[i])


def _scalar_spring(args):  # (mbs, t, deltaL, deltaL_t, stiffness, damping, springForce)
    return args[4] * args[2] + args[5] * args[3] - args[6]


def _cartesian(args):  # (mbs, t, displacement, velocity, stiffness, damping, offset)
    return [k * (u - o) + d * v for u, v, k, d, o in zip(args[2], args[3], args[4], args[5], args[6])]


def _coordinate_spring(args):  # (mbs, t, displacement, velocity, stiffness, damping, offset, dryFriction, zone)
    return args[4] * (args[2] - args[6]) + args[5] * args[3]


def _rigid_spring(args):  # (mbs, t, displacement, rotation, velocity, angularVelocity, K, D, R0, R1, offset)
    return (np.asarray(args[6]) @ np.concatenate([args[2], args[3]])).tolist()


def _post_newton(args):  # (mbs, t, data, ...)
    return [0., -1.] + list(args[2])


def _zeros_like_q(args):
    return [0.] * len(args[2])


def _mass_like_q(args):
    return np.eye(len(args[2]))


def _zero_mass_like_q(args):  # added to the floating-frame terms: the model stays as it was
    return np.zeros((len(args[2]), len(args[2])))


# item user-function slots: kind, role, key, shape of the proper result; every user-function
# parameter of every item type has one (tests/python/test_item_types.py names a missing one)
ITEM_SLOTS = [
    ('Load', 'force', 'loadVectorUserFunction', lambda a: _vector(a, 2)),
    ('Load', 'torque', 'loadVectorUserFunction', lambda a: _vector(a, 2)),
    ('Load', 'gravityEP', 'loadVectorUserFunction', lambda a: _vector(a, 2)),
    ('Load', 'coordinateLoad', 'loadUserFunction', lambda a: a[2]),
    ('Object', 'spring', 'springForceUserFunction', _scalar_spring),
    ('Object', 'cartesianSpring', 'springForceUserFunction', _cartesian),
    ('Object', 'coordinateSpring', 'springForceUserFunction', _coordinate_spring),
    ('Object', 'rigidSpring', 'springForceTorqueUserFunction', _rigid_spring),
    ('Object', 'rigidSpring', 'postNewtonStepUserFunction', _post_newton),
    ('Object', 'coordinateConstraint', 'offsetUserFunction', lambda a: a[2]),
    ('Object', 'coordinateConstraint', 'offsetUserFunction_t', lambda a: 0.),
    ('Object', 'jointGeneric', 'offsetUserFunction', lambda a: [0.] * 6),
    ('Object', 'jointGeneric', 'offsetUserFunction_t', lambda a: [0.] * 6),
    ('Object', 'genericODE2', 'forceUserFunction', _zeros_like_q),
    ('Object', 'genericODE2', 'massMatrixUserFunction', _mass_like_q),
    ('Object', 'genericODE1', 'rhsUserFunction', _zeros_like_q),
    ('Object', 'ffrf', 'forceUserFunction', _zeros_like_q),
    ('Object', 'ffrf', 'massMatrixUserFunction', _zero_mass_like_q),
    ('Object', 'ffrfReduced', 'forceUserFunction', _zeros_like_q),
    ('Object', 'ffrfReduced', 'massMatrixUserFunction', _zero_mass_like_q),
    ('Sensor', 'sensorUser', 'sensorUserFunction', lambda a: [1.]),
]
BEHAVIOURS = ['good', 'callback', 'callback', 'refused', 'refused', 'raise', 'nan', 'wrong']


def fam_user_functions(case, env):
    """item, system and (in phases) solver user functions that call back into the system"""
    rng = case.rng
    mbs = env.mbs
    roles = env.model.roles if env.model else {}
    for _ in range(rng.randrange(1, 4)):
        slot = rng.randrange(len(ITEM_SLOTS) + 2)
        behaviour = rng.choice(BEHAVIOURS)
        env.userFunctionsInRun = True
        if slot == len(ITEM_SLOTS):
            f = user_function(case, env, lambda a: True, behaviour)
            case.note('uf PreStep %s' % behaviour)
            case.call('SetPreStepUserFunction', mbs.SetPreStepUserFunction, f)
            env.stoppingPreStep = env.stoppingPreStep or behaviour in ('wrong', 'nan')
            continue
        if slot == len(ITEM_SLOTS) + 1:
            f = user_function(case, env, lambda a: [0., -1.], behaviour)
            case.note('uf PostNewton %s' % behaviour)
            case.call('SetPostNewtonUserFunction', mbs.SetPostNewtonUserFunction, f)
            continue
        kind, role, key, shape = ITEM_SLOTS[slot]
        if role not in roles:
            continue
        number = roles[role][1]
        f = user_function(case, env, shape, behaviour)
        case.note('uf %s %s.%s %s' % (kind, role, key, behaviour))
        if rng.random() < 0.5:
            set_parameter(case, mbs, kind, number, key, f)
        else:
            ok, d = case.call('Get' + kind, getattr(mbs, 'Get' + kind), number)
            if ok:
                d[key] = f
                modify(case, mbs, kind, number, d)


# ============================================================================ item dictionaries

# errors reported after the values were written, as documented: the item keeps what it was given
WRITTEN_BEFORE_REPORT = ('invalid node number detected',)


def documented_after_write(error):
    return any(text in str(error) for text in WRITTEN_BEFORE_REPORT)


def touch(case, mbs, kind, number=None, d=None):
    if isinstance(d, dict):
        if d.get('classicalFormulation') is False:
            case.reached.add('sliding-joint-non-classical')
        if any(isinstance(d.get(k), int) and d.get(k) >= 2 ** 31 - 1 for k in ('numberOfODE2Coordinates', 'numberOfODE1Coordinates',
                                                                               'numberOfDataCoordinates')):
            case.reached.add('node-coordinate-count-2**31-1')
        if any(isinstance(v, list) and any(type(x).__name__.endswith('Index') for x in v) and any(isinstance(x, dict) for x in v)
               for v in d.values()):
            case.reached.add('index-list-with-dict')
        if any(matrix_rows(d.get(k)) not in (None, 0, 2) for k in ('massMatrix', 'stiffnessMatrix', 'dampingMatrix')):
            case.reached.add('matrix-size-changed')  # (the generic objects of the model have two coordinates)
        for key, ikind in NUMBER_KEYS.items():
            values = d.get(key)
            values = values if isinstance(values, (list, tuple)) else [values]
            if any(number_out_of_range(mbs, ikind, v) for v in values):
                case.reached.add('item-number-out-of-range-given')
    try:
        if isinstance(d, dict) and TYPE_KEYS[kind] in d:
            case.touched.add(str(d[TYPE_KEYS[kind]]))
        if number is not None:
            case.touched.add(getattr(mbs, 'Get' + kind)(number)[TYPE_KEYS[kind]])
    except Exception:  # noqa: BLE001 - a number that names no item
        pass


def matrix_rows(value):
    """the number of rows of a matrix given as an array or nested lists; None for anything else"""
    try:
        a = np.asarray(value, dtype=float)
    except (TypeError, ValueError):
        return None
    return a.shape[0] if a.ndim == 2 else None


# keys whose values name items, and the kind they name
NUMBER_KEYS = {'nodeNumber': 'Node', 'nodeNumbers': 'Node', 'markerNumber': 'Marker', 'markerNumbers': 'Marker', 'bodyNumber': 'Object',
               'objectNumber': 'Object', 'loadNumber': 'Load', 'sensorNumbers': 'Sensor', 'slidingMarkerNumbers': 'Marker'}


def number_out_of_range(mbs, kind, value):
    """value is an item number (an int or an index object) that names no item of the kind"""
    if isinstance(value, bool) or not (isinstance(value, int) or type(value).__name__.endswith('Index')):
        return False
    try:
        number = int(value)
    except (TypeError, ValueError, OverflowError):
        return False
    return number < 0 or number >= item_count(mbs, kind)


def modify(case, mbs, kind, number, d):
    touch(case, mbs, kind, number, d)
    before = item_snapshot(case, mbs, kind, [number]) if isinstance(number, int) or type(number).__name__.endswith('Index') else None
    n0 = counts(mbs)
    ok, e = case.call('Modify' + kind, getattr(mbs, 'Modify' + kind), number, d)
    if not ok and before is not None and 'unreadable' not in str(before) and not case.interactive and not documented_after_write(e):
        if item_snapshot(case, mbs, kind, [number]) != before or counts(mbs) != n0:
            case.violate('refused-modify-changed:' + kind, 'a refused Modify%s changed item %s (%s)' % (kind, number, str(e)[:200]))
    return ok


def set_parameter(case, mbs, kind, number, key, value):
    touch(case, mbs, kind, number, {key: value})
    before = item_snapshot(case, mbs, kind, [number])
    ok, e = case.call('Set%sParameter' % kind, getattr(mbs, 'Set%sParameter' % kind), number, key, value)
    if not ok and 'unreadable' not in str(before) and not case.interactive and not documented_after_write(e) and item_snapshot(case, mbs, kind, [number]) != before:
        case.violate('refused-set-changed:%s.%s' % (kind, key), 'a refused Set%sParameter(%s) changed item %s (%s)'
                     % (kind, key, number, str(e)[:200]))
    return ok


def add(case, mbs, kind, d):
    touch(case, mbs, kind, None, d)
    before = (counts(mbs), item_snapshot(case, mbs, kind))
    ok, e = case.call('Add' + kind, getattr(mbs, 'Add' + kind), d)
    if not ok and not case.interactive and (counts(mbs), item_snapshot(case, mbs, kind)) != before:
        case.violate('refused-add-changed:' + kind, 'a refused Add%s changed the system (%s)' % (kind, str(e)[:200]))
    return ok


# items and keys that known faults live in: changed more often than the others
FAVOURED_ROLES = ['ffrf', 'ffrfReduced', 'slidingJoint', 'genericODE2Node', 'modalNode', 'aleJoint', 'genericODE2', 'sensorUser',
                  'circleContact', 'frictionContact', 'rollingDiscPenalty', 'jointGeneric', 'coordinateVector']
FAVOURED_KEYS = ['classicalFormulation', 'numberOfODE2Coordinates', 'numberOfODE1Coordinates', 'numberOfDataCoordinates',
                 'markerNumbers', 'nodeNumbers', 'massMatrixFF', 'stiffnessMatrixFF', 'massMatrixReduced', 'modeBasis',
                 'referencePositions', 'constrainRotation', 'slidingMarkerNumbers', 'initialCoordinates', 'massMatrix']


def fam_dict_modify(case, env):
    rng = case.rng
    mbs = env.mbs
    for _ in range(rng.randrange(1, 4)):
        roles = env.model.roles if env.model else {}
        favoured = [r for r in FAVOURED_ROLES if r in roles]
        if favoured and rng.random() < 0.4:
            kind, number = roles[rng.choice(favoured)]
            number = int(number)
        else:
            kind = rng.choice(KINDS)
            n = item_count(mbs, kind)
            if not n:
                continue
            number = rng.randrange(n)
        ok, d = case.call('Get' + kind, getattr(mbs, 'Get' + kind), number)
        if not ok:
            continue
        keys = list(d.keys())
        favouredKeys = [k for k in keys if k in FAVOURED_KEYS]
        key = rng.choice(favouredKeys if favouredKeys and rng.random() < 0.5 else keys)
        value = mutate_value(case, mbs, d[key], key)
        case.note('modify %s %d (%s) %s=%s' % (kind, number, d.get(TYPE_KEYS[kind]), key, short(value)))
        how = rng.randrange(4)
        if how == 0:
            set_parameter(case, mbs, kind, number, key, value)
        elif how == 1:
            modify(case, mbs, kind, number, {key: value})
        else:
            d[key] = value
            modify(case, mbs, kind, number, d)
        if rng.random() < 0.3:
            case.call('Get%sParameter' % kind, getattr(mbs, 'Get%sParameter' % kind), number,
                      rng.choice([key, 'noKey', '', 'Vshow', 'name']))


def fam_dict_add(case, env):
    """an item of a random type from its defaults, filled with numbers of existing items, then mutated"""
    rng = case.rng
    mbs = env.mbs
    for _ in range(rng.randrange(1, 3)):
        kind = rng.choice(KINDS)
        names = sorted(t for k, t in ALL_TYPES if k == kind)
        typeName = rng.choice(names)
        ok, d = case.call('Get%sDefaults' % kind, getattr(mbs, 'Get%sDefaults' % kind), typeName)
        if not ok:
            continue
        for key, value in list(d.items()):
            if type(value).__name__.endswith('Index'):
                d[key] = random_index(case, mbs, type(value).__name__[:-5], 0.95)
            elif isinstance(value, list) and key in ('markerNumbers', 'nodeNumbers', 'sensorNumbers', 'slidingMarkerNumbers'):
                ikind = {'markerNumbers': 'Marker', 'nodeNumbers': 'Node', 'sensorNumbers': 'Sensor', 'slidingMarkerNumbers': 'Marker'}[key]
                d[key] = [random_index(case, mbs, ikind, 0.95) for _ in range(max(len(value), rng.choice([1, 2, 3])))]
        for _ in range(rng.randrange(0, 3)):
            key = rng.choice(list(d.keys()))
            d[key] = mutate_value(case, mbs, d[key], key)
        d.pop('name', None)
        if rng.random() < 0.05:
            d = odd_value(rng)
        case.note('add %s %s' % (kind, typeName))
        add(case, mbs, kind, d)


def short(value):
    text = repr(value)
    return text if len(text) < 60 else text[:57] + '...'


# ============================================================================ settings

def settings_leaves(tree, prefix=()):
    for key, value in tree.items():
        if isinstance(value, dict) and 'type' in value and 'value' in value:
            yield prefix + (key,), value
        elif isinstance(value, dict):
            yield from settings_leaves(value, prefix + (key,))


# fields whose values make runs wait for a user, run in real time or without end: left as they are
SETTINGS_SKIP = {'pauseAfterEachStep', 'simulateInRealtime', 'realtimeFactor', 'recordImagesInterval', 'preStepPyExecute',
                 'numberOfThreads', 'saveImageFileName', 'coordinatesSolutionFileName', 'sensorsFileName', 'solverInformationFileName'}
BOUNDED = {'numberOfSteps': [0, 1, 2, 3, 7, 40, -1], 'numberOfLoadSteps': [0, 1, 2, 5, -1], 'endTime': [0., 1e-4, 0.05, -1., NAN, INF],
           'startTime': [0., 0.01, -1., NAN, 0.02], 'maxIterations': [0, 1, 2, 50, -1], 'maxModifiedNewtonIterations': [0, 1, 50],
           'maxModifiedNewtonRestartIterations': [0, 1, 50], 'verboseMode': [0, 1, 2, -1, 9], 'verboseModeFile': [0, 1, -1],
           'loadStepDuration': [0., 0.5, 1., -1., NAN], 'minimumStepSize': [1e-4, 1e-3, 0., -1., NAN, 1.],
           'stepSizeMaxIncrease': [0.5, 0.9, 1., 1.5, 0., -1., NAN], 'stepSizeSafety': [0.5, 0.9, 1.5, 0., -1., NAN],
           'adaptiveStepRecoverySteps': [0, 1, 10, -1], 'outputPrecision': [1, 17, 40, 0, -1],
           'solutionWritePeriod': [0.001, 0.01, 0., -1., NAN], 'sensorsWritePeriod': [0.001, 0.01, 0., -1., NAN]}


def settings_value(rng, name, info):
    if name in BOUNDED:  # counts and times that decide how long a run takes: only values of bounded cost
        return rng.choice(BOUNDED[name])
    kind = info['type']
    old = info['value']
    if kind in ('bool',):
        return rng.choice([not old, old, 2, 'x', None])
    if kind in ('UInt', 'PInt', 'Int'):
        return rng.choice([0, 1, 2, 3, -1, old, 1.5, NAN, 2 ** 31 - 1, 2 ** 64])
    if kind in ('UReal', 'PReal', 'Real'):
        return rng.choice([0., -1., NAN, INF, -INF, 1e-12, old * 0.5, old * 2., 1e300, '1'])
    if kind == 'String':
        return rng.choice(['', 'x.txt', 7, None])
    if kind == 'DynamicSolverType':
        return rng.choice(list(tobrel.DynamicSolverType.__members__.values()) + [3, -1, 'RK44'])
    if kind == 'LinearSolverType':
        return rng.choice(list(tobrel.LinearSolverType.__members__.values()) + [5, -1])
    if isinstance(old, list):
        return rng.choice([old[:-1], old + [0.], [NAN] * len(old), [INF] * len(old), 'x', [[0.] * len(old)]])
    return odd_value(rng)


def fam_settings(case, env):
    rng = case.rng
    s = env.settings
    ok, tree = case.call('GetDictionaryWithTypeInfo', s.GetDictionaryWithTypeInfo)
    if not ok:
        return
    leaves = [(path, info) for path, info in settings_leaves(tree) if path[-1] not in SETTINGS_SKIP]
    bounded = [(path, info) for path, info in leaves if path[-1] in BOUNDED]
    for _ in range(rng.randrange(1, 5)):
        path, info = rng.choice(bounded if rng.random() < 0.5 else leaves)
        value = settings_value(rng, path[-1], info)
        if path[-1] == 'verboseMode' and value not in (0, 1, -1, 9):
            value = 0
        record = s
        for p in path[:-1]:
            record = getattr(record, p)
        case.note('settings %s=%s' % ('.'.join(path), short(value)))
        before = getattr(record, path[-1])
        ok, _ = case.call('settings.' + path[-1], setattr, record, path[-1], value)
        after = getattr(record, path[-1])
        # a refused value leaves the field as it was (a non-finite value accepted before may stay: the
        # runs refuse it); the fallback must not write one of its own
        if not ok and isinstance(after, float) and not math.isfinite(after) and repr(after) != repr(before):
            case.violate('settings-fallback:' + path[-1], 'refused %s left the non-finite value %r' % ('.'.join(path), after))
    if rng.random() < 0.2:
        # a whole tree written back with one entry spoilt
        d = s.GetDictionaryWithTypeInfo()
        path, info = rng.choice(leaves)
        node = d
        for p in path[:-1]:
            node = node[p]
        node[path[-1]] = dict(info, value=settings_value(rng, path[-1], info)) if rng.random() < 0.7 else odd_value(rng)
        case.note('settings SetDictionary %s' % '.'.join(path))
        case.call('SimulationSettings.SetDictionary', s.SetDictionary, d)
    if rng.random() < 0.15:
        partial_settings_tree(case, rng)
    if rng.random() < 0.3:
        v = env.SC.visualizationSettings
        ok, tree = case.call('VisualizationSettings.GetDictionaryWithTypeInfo', v.GetDictionaryWithTypeInfo)
        if ok:
            vleaves = list(settings_leaves(tree))
            for _ in range(rng.randrange(1, 4)):
                path, info = rng.choice(vleaves)
                value = settings_value(rng, path[-1], info)
                record = v
                for p in path[:-1]:
                    record = getattr(record, p)
                case.note('visualization %s=%s' % ('.'.join(path), short(value)))
                case.call('visualization.' + path[-1], setattr, record, path[-1], value)


def plain_tree(tree):
    """the values of a settings tree with type information, as SetDictionary takes them"""
    return {k: v['value'] if 'type' in v and 'value' in v else plain_tree(v) for k, v in tree.items() if isinstance(v, dict)}


def partial_settings_tree(case, rng):
    """SetDictionary with a tree that holds only some of the keys: either only the given keys change, or a
    KeyError names what is missing"""
    s = tobrel.SimulationSettings()
    ok, tree = case.call('GetDictionaryWithTypeInfo', s.GetDictionaryWithTypeInfo)
    if not ok:
        return
    full = plain_tree(tree)
    branch = rng.choice([k for k, v in full.items() if isinstance(v, dict)])
    leaf = rng.choice([k for k, v in full[branch].items() if not isinstance(v, dict)])
    old = full[branch][leaf]
    value = (not old) if isinstance(old, bool) else (old + 1 if isinstance(old, int) else 2. * old + 1. if isinstance(old, float) else old)
    case.note('settings SetDictionary {%r: {%r: %s}}' % (branch, leaf, short(value)))
    case.reached.add('settings-partial-tree')
    ok, e = case.call('SimulationSettings.SetDictionary@partial', s.SetDictionary, {branch: {leaf: value}})
    if not ok and not isinstance(e, KeyError):
        case.violate('settings-partial-tree:' + type(e).__name__, 'SetDictionary with only %s.%s raised %s: %s'
                     % (branch, leaf, type(e).__name__, short(str(e))))
    elif ok:
        after = plain_tree(s.GetDictionaryWithTypeInfo())
        expected = dict(full, **{branch: dict(full[branch], **{leaf: value})})
        if canon(after) != canon(expected):
            case.violate('settings-partial-tree:other-keys', 'SetDictionary with only %s.%s changed other keys as well' % (branch, leaf))


# ============================================================================ graphics lists

def random_graphics(rng):
    items = []
    for _ in range(rng.randrange(0, 4)):
        t = rng.choice(['Line', 'Circle', 'Text', 'TriangleList', 'Foo', None])
        if t == 'Line':
            g = {'type': 'Line', 'data': [0, 0, 0, 1, 0, 0], 'color': [1, 0, 0, 1]}
        elif t == 'Circle':
            g = {'type': 'Circle', 'position': [0, 0, 0], 'radius': 0.1, 'color': [0, 0, 1, 1]}
        elif t == 'Text':
            g = {'type': 'Text', 'position': [0, 0, 0], 'text': 'label', 'color': [0, 0, 0, 1]}
        elif t == 'TriangleList':
            g = {'type': 'TriangleList', 'points': [0, 0, 0, 1, 0, 0, 0, 1, 0], 'colors': [1, 0, 0, 1] * 3, 'triangles': [0, 1, 2]}
        else:
            g = {'type': t}
        if rng.random() < 0.6 and len(g) > 1:
            key = rng.choice([k for k in g if k != 'type'])
            old = g[key]
            if key == 'triangles':
                g[key] = rng.choice([[0, 1, 3], [0, 1, 2 ** 31 + 1], [-1, 0, 1], [0, 1], [2 ** 32, 1, 2], [0, 1, 2.5]])
            elif isinstance(old, list):
                g[key] = rng.choice([old[:-1], old + [0], [NAN] * len(old), [], 'x', [old]])
            else:
                g[key] = rng.choice([NAN, -1., INF, None, 'x', 2 ** 31, [1, 2]])
        if rng.random() < 0.1:
            g = rng.choice([None, 5, 'Line', [g]])
        items.append(g)
    if rng.random() < 0.05:
        return rng.choice([None, 5, 'x', {}])
    return items


def fam_graphics(case, env):
    rng = case.rng
    mbs = env.mbs
    roles = env.model.roles if env.model else {}
    bodies = [roles[r][1] for r in ('ground', 'massPoint', 'bodyEP', 'massPoint2D', 'body2D', 'genericODE2') if r in roles]
    for _ in range(rng.randrange(1, 3)):
        if not bodies:
            return
        o = rng.choice(bodies)
        g = random_graphics(rng)
        case.note('graphics object %d %s' % (o, short(g)))
        if rng.random() < 0.2:
            ok = set_parameter(case, mbs, 'Object', o, 'VgraphicsData', g)
        else:
            ok, d = case.call('GetObject', mbs.GetObject, o)
            ok = ok and modify(case, mbs, 'Object', o, dict(d, VgraphicsData=g))
        if not ok:
            continue
        ok, back = case.call('GetObject', lambda: mbs.GetObject(o)['VgraphicsData'])
        if isinstance(g, list) and any(isinstance(e, dict) and isinstance(e.get('triangles'), list) and
                                       any(isinstance(i, int) and i >= 2 ** 31 for i in e['triangles']) for e in g):
            case.reached.add('triangle-index-beyond-int32')
        if ok and isinstance(g, list) and isinstance(back, list) and len(back) == len(g):
            for given, read in zip(g, back):
                if isinstance(given, dict) and isinstance(read, dict) and isinstance(given.get('triangles'), list) \
                        and all(isinstance(i, int) for i in given['triangles']) and read.get('triangles') != given['triangles']:
                    case.violate('graphics-triangles-changed', 'triangle indices %s were accepted and read back as %s'
                                 % (given['triangles'], read.get('triangles')))
        # what is read back is a copy: changing it changes nothing in the system
        ok, first = case.call('GetObject', lambda: mbs.GetObject(o)['VgraphicsData'])
        if ok and isinstance(first, list):
            case.reached.add('graphics-read-back-changed')
            reference = canon(first)
            for entry in first:
                if isinstance(entry, dict):
                    for value in entry.values():
                        if isinstance(value, list):
                            value.append(99.)
                    entry['color'] = 'changed'
            first.append({'type': 'Line'})
            ok, again = case.call('GetObject', lambda: mbs.GetObject(o)['VgraphicsData'])
            if ok and canon(again) != reference:
                case.violate('graphics-readback-shared', 'changing the read-back VgraphicsData of object %d changed the item' % o)


# ============================================================================ render state

def fam_render_state(case, env):
    rng = case.rng
    SC = env.SC
    ok, state = case.call('GetRenderState', SC.GetRenderState)
    if not ok:
        return
    reference = canon(state)
    d = dict(state)
    key = rng.choice(list(d.keys()) + ['noKey'])
    old = d.get(key, 0.)
    if key == 'modelRotation' and rng.random() < 0.5:
        d[key] = rng.choice([[[1., 0.], [0., 1.]], [[1., 0., 0.]], [], [[1., 0., 0.]] * 4, [[1., 0., 0., 0.]] * 3, [1., 0., 0.]])
    elif isinstance(old, list):
        d[key] = rng.choice([[NAN] * len(old), old[:-1], old + [1.], 'x', [[1.]] * 3, [INF] * len(old), [2 ** 31] * len(old)])
    else:
        d[key] = rng.choice([NAN, INF, -1., 0., 'x', None, [1.]])
    if rng.random() < 0.1:
        d = odd_value(rng)
    if key == 'currentWindowSize' and isinstance(d, dict) and key in d and not finite(d[key]):
        case.reached.add('render-state-window-size-not-finite')
    case.note('render state %s=%s' % (key, short(d.get(key) if isinstance(d, dict) else d)))
    ok, _ = case.call('SetRenderState', SC.SetRenderState, d)
    ok2, after = case.call('GetRenderState', SC.GetRenderState)
    if ok2:
        # a failed SetRenderState keeps the keys read before the failure: only the values are judged
        for k, v in after.items():
            if not finite(v):
                case.violate('renderstate-nonfinite:' + k, 'SetRenderState left %s = %r' % (k, v))
        given = d.get(key) if isinstance(d, dict) else None
        if ok and given is not None and isinstance(given, (float, list)) and not finite(given) \
                and canon(after.get(key)) != reference.get(key):
            case.violate('renderstate-accepted-nonfinite:' + key, 'SetRenderState accepted %s = %r and stored %r'
                         % (key, given, after.get(key)))


# ============================================================================ outputs and sensors

def fam_outputs(case, env, count=None):
    rng = case.rng
    mbs = env.mbs
    ovts = list(OVT.__members__.values())
    configs = list(CT.__members__.values()) + [7, -1]
    for _ in range(count or rng.randrange(2, 8)):
        what = rng.randrange(12)
        ovt = rng.choice(ovts) if rng.random() < 0.9 else rng.choice([2 ** 31, -1, 'Position', None])
        config = rng.choice(configs) if rng.random() < 0.4 else CT.Current
        if what == 0:
            ok, _ = case.call('GetNodeOutput', mbs.GetNodeOutput, random_index(case, mbs, 'Node'), ovt, config)
            if not ok:
                case.reached.add('outputs-that-fail')
        elif what == 1:
            case.call('GetObjectOutput', mbs.GetObjectOutput, random_index(case, mbs, 'Object'), ovt, config)
        elif what == 2:
            case.call('GetObjectOutputBody', mbs.GetObjectOutputBody, random_index(case, mbs, 'Object'), ovt,
                      rng.choice([[0., 0., 0.], [0.1, 0., 0.], [NAN, 0., 0.], [0., 0.], 'x']), config)
        elif what == 3:
            case.call('GetObjectOutputSuperElement', mbs.GetObjectOutputSuperElement, random_index(case, mbs, 'Object'), ovt,
                      rng.choice([0, 1, 4, 5, -1, 2 ** 31 - 1]), config)
        elif what in (4, 5):
            ok, _ = case.call('GetSensorValues', mbs.GetSensorValues, random_index(case, mbs, 'Sensor', 0.85), config)
            if not ok:
                case.reached.add('outputs-that-fail')
        elif what == 6:
            case.call('GetLoadValues', mbs.GetLoadValues, random_index(case, mbs, 'Load'))
        elif what == 7:
            node = random_index(case, mbs, 'Node')
            ok, index = case.call('GetNodeODE2Index', mbs.GetNodeODE2Index, node)
            ok2, d = case.call('GetNode', mbs.GetNode, node)
            if ok2 and d['nodeType'] == 'PointGround':
                case.reached.add('GetNodeODE2Index-of-PointGround')
            if ok and isinstance(index, int) and index >= 0:
                if ok and d['nodeType'] in ('PointGround', 'GenericData', 'GenericODE1'):
                    case.violate('GetNodeODE2Index-without-coordinates', 'GetNodeODE2Index of a %s node returned %d'
                                 % (d['nodeType'], index))
        elif what == 8:
            getter = rng.choice(['GetObjectLTGODE2', 'GetObjectLTGODE1', 'GetObjectLTGAE', 'GetObjectLTGData'])
            case.call(getter, getattr(mbs.systemData, getter), random_index(case, mbs, 'Object'))
        elif what == 9:
            setter = rng.choice(['ODE2Coordinates', 'ODE2Coordinates_t', 'ODE1Coordinates', 'AECoordinates', 'DataCoordinates'])
            d = mbs.systemData
            ok, old = case.call('Get' + setter, getattr(d, 'Get' + setter), CT.Current)
            if not ok:
                continue
            value = rng.choice([list(old)[:-1], list(old) + [0.], 'x', [NAN] * len(old), list(old), [1e308] * len(old)])
            before = state_snapshot(mbs)
            ok, _ = case.call('Set' + setter, getattr(d, 'Set' + setter), value, rng.choice([CT.Current, CT.Initial, CT.Reference, 9]))
            if ok and isinstance(value, list) and value and value[0] == 1e308:
                case.reached.add('data-coordinates-1e308')
            if not ok and state_snapshot(mbs) != before:
                case.violate('refused-set-changed:' + setter, 'a refused Set%s changed the state' % setter)
        elif what == 10:
            d = mbs.systemData
            ok, state = case.call('GetSystemState', d.GetSystemState, config)
            if ok and rng.random() < 0.5:
                bad = [list(x) for x in state]
                j = rng.randrange(len(bad))
                bad[j] = bad[j] + [1.] if rng.random() < 0.5 else 'x'
                # (a failed SetSystemState keeps the vectors written before the failure, as documented)
                case.call('SetSystemState', d.SetSystemState, bad, CT.Current)
        else:
            case.call('GetCurrentMouseCoordinates', env.SC.GetCurrentMouseCoordinates, rng.choice([True, False]))


def sensors_and_outputs(case, env):
    """every sensor's value and a few outputs, as a script reads them after a run"""
    mbs = env.mbs
    for i in range(item_count(mbs, 'Sensor')):
        case.call('GetSensorValues', mbs.GetSensorValues, i)
    fam_outputs(case, env, count=4)


# ============================================================================ solver phases

def new_solver(kind):
    return {'static': tobrel.MainSolverStatic, 'implicit': tobrel.MainSolverImplicitSecondOrder,
            'explicit': tobrel.MainSolverExplicit}[kind]()


def small_system(case, SC, explicit, stiffness=100.):
    """a second system: masses, springs and a sensor (the explicit groups), assembled"""
    mbs = SC.AddSystem()
    m = fuzzmodel.build(mbs, ('points', 'generic', 'sensors'), explicit=explicit)
    if stiffness != 100.:
        mbs.SetObjectParameter(m.roles['genericODE2'][1], 'stiffnessMatrix', stiffness * np.eye(2))
    mbs.Assemble()
    return mbs, m


PRECHECK_TEXTS = ('is not correctly initialized', 'Systen sizes do not match')
# the separate steps of an assembly, offered one by one
ASSEMBLY_STEPS = ['AssembleCoordinates', 'AssembleLTGLists', 'AssembleInitializeSystemCoordinates']


def phase_call(case, env, solver, name, target, *args, tag=''):
    """a solver-class call; a pre-check refusal leaves the state as it was; a True run is checked"""
    before = state_snapshot(target)
    case.solving += 1
    try:
        settings = args[0] if args and isinstance(args[0], tobrel.SimulationSettings) else None
        label = case.tagged('phase.' + name + tag + case.tags(settings))
        ok, r = case.call(label, getattr(solver, name), target, *args)
    finally:
        case.solving -= 1
    if not ok:
        if any(t in str(r) for t in PRECHECK_TEXTS) and state_snapshot(target) != before:
            case.violate('refused-phase-changed:' + label, '%s refused by its check changed the state' % label)
        return None
    if name in ('SolveSystem', 'SolveSteps') and r is True:
        s = args[0]
        end = None if isinstance(solver, tobrel.MainSolverStatic) else s.timeIntegration.endTime
        check_solved(case, env, label + ('@' if '@' not in label else ''), r, s, target, end)
    return r


def fam_phases(case, env, program=None, skind=None):
    """solver-class phases in random orders, with re-assemblies, parameter changes and another system in between"""
    rng = case.rng
    choices = {'explicit': ['explicit', 'explicit', 'implicit'], 'static': ['static', 'static', 'implicit', 'explicit'],
               'implicit': ['implicit', 'implicit', 'static', 'explicit']}[env.kind]
    skind = skind or rng.choice(choices)
    solver = new_solver(skind)
    s = env.settings
    if skind == 'implicit' and rng.random() < 0.3:
        for slot in ('UpdateCurrentTime', 'InitializeStep', 'FinishStep', 'DiscontinuousIteration', 'Newton', 'ComputeNewtonResidual',
                     'ComputeNewtonUpdate', 'ComputeNewtonJacobian', 'PostNewton'):
            if rng.random() < 0.2:
                solver_user_function(case, env, solver, slot)
    target = env.mbs
    names = ['InitializeSolver', 'SolveSteps', 'FinalizeSolver', 'SolveSystem', 'Assemble', 'Assemble', 'AddAndAssemble', 'AssembleStep',
             'ModifyParameter', 'OtherSystem', 'UpdateCurrentTime', 'InitializeStep', 'DiscontinuousIteration', 'Newton',
             'FinishStep', 'ReduceStepSize', 'IncreaseStepSize', 'Compute', 'SetMatrix', 'Settings']
    if program is None:
        program = [rng.choice(names) for _ in range(rng.randrange(3, 9))]
        if rng.random() < 0.5:
            program.insert(0, 'InitializeSolver')
    case.note('phases %s: %s' % (skind, ' '.join(program)))
    # the labels of the calls tell what happened since the solver was initialized
    initialized, changes = False, []

    def phase(name, *args):
        tag = ''.join('@' + c for c in sorted(set(changes)))
        return phase_call(case, env, solver, name, target, *args, tag=tag)

    for name in program:
        if initialized and name in ('Assemble', 'AddAndAssemble', 'AssembleStep'):
            changes.append('reassembled')
        elif initialized and name == 'ModifyParameter':
            changes.append('parameter')
        elif initialized and name == 'OtherSystem':
            changes.append('othersystem')
        elif initialized and name == 'ReduceStepSize':
            changes.append('reduced')
        if changes and name in ('SolveSteps', 'SolveSystem', 'Newton', 'DiscontinuousIteration', 'InitializeStep', 'FinishStep',
                                'Compute', 'FinalizeSolver'):
            case.reached.update('phase-after-' + c for c in changes)
            case.after.update(changes)
        if name in ('InitializeSolver', 'SolveSteps', 'SolveSystem'):
            phase(name, s)
            if name != 'SolveSteps':
                initialized, changes = True, []  # what came before is the past of a new run
        elif name == 'FinalizeSolver':
            phase(name, s)
        elif name == 'Assemble':
            case.call('phase-Assemble' + case.tags(), target.Assemble)
        elif name == 'AssembleStep':
            step = rng.choice(ASSEMBLY_STEPS)
            case.call('phase-' + step + case.tags(), getattr(target, step))
        elif name == 'AddAndAssemble':
            n = case.call('phase-AddNode', target.AddNode, {'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': 1,
                                                             'referenceCoordinates': [0.], 'initialCoordinates': [0.1],
                                                             'initialCoordinates_t': [0.]})
            if n[0]:
                case.call('phase-AddObject', target.AddObject, {'objectType': 'GenericODE2', 'nodeNumbers': [n[1]], 'massMatrix': [[1.]],
                                                                 'stiffnessMatrix': [[50.]], 'dampingMatrix': [[0.]], 'forceVector': [1.]})
            case.call('phase-Assemble', target.Assemble)
        elif name == 'ModifyParameter':
            change_parameter(case, target, rng)
        elif name == 'OtherSystem':
            ok, r = case.call('phase-OtherSystem', small_system, case, env.SC, skind == 'explicit')
            if ok:
                target = r[0]
        elif name in ('UpdateCurrentTime', 'InitializeStep', 'FinishStep') and hasattr(solver, name):
            phase(name, s)
        elif name in ('DiscontinuousIteration', 'Newton') and hasattr(solver, name):
            phase(name, s)
        elif name in ('ReduceStepSize', 'IncreaseStepSize'):
            args = (s, rng.choice([1, 2, 0, -1])) if name == 'ReduceStepSize' else (s,)
            phase(name, *args)
        elif name == 'Compute':
            fn = rng.choice([n for n in ('ComputeMassMatrix', 'ComputeODE2RHS', 'ComputeODE1RHS', 'ComputeJacobianODE2RHS',
                                         'ComputeJacobianAE', 'ComputeAlgebraicEquations', 'ComputeJacobianODE2RHS_t')
                             if hasattr(solver, n)])
            phase(fn)
            for getter in ('GetSystemResidual', 'GetSystemMassMatrix', 'GetSystemJacobian', 'GetNewtonSolution'):
                if hasattr(solver, getter):
                    case.call('phase.' + getter, getattr(solver, getter))
        elif name == 'SetMatrix':
            setter = rng.choice([n for n in ('SetSystemResidual', 'SetSystemMassMatrix', 'SetSystemJacobian') if hasattr(solver, n)])
            size = rng.choice([0, 1, 3, target.systemData.ODE2Size()])
            value = np.zeros(size) if 'Residual' in setter else np.zeros((size, size))
            case.call('phase.' + setter, getattr(solver, setter), value)
        elif name == 'Settings':
            fam_settings(case, env)


def _table_fields(kind, typeName):
    """the fields of the type's table that a script sets (parameters and initial values, not the read-only ones)"""
    t = item_types.table(kind, typeName)
    return [f for f in t.get('parameters', []) + t.get('initialValues', []) if not f.get('readOnly', False)]


def run_parameters(kind, typeName):
    """the keys of the parameters of a type that a run must see changed at its next step (marked
    'changedDuringRuns' in its table): matrices, stiffness, mass, loads, whose values the solvers may
    keep between steps"""
    return [f['key'] for f in _table_fields(kind, typeName) if f.get('changedDuringRuns', False)]


def change_parameter(case, mbs, rng):
    """a parameter change of an item whose values a run may keep (matrices, stiffness, mass, load)"""
    choices = []
    for kind in [k for k in KINDS if any(run_parameters(k, t) for t in item_types.of_kind(k))]:
        for number in range(item_count(mbs, kind)):
            try:
                t = getattr(mbs, 'Get' + kind)(number)[TYPE_KEYS[kind]]
            except Exception:  # noqa: BLE001
                continue
            choices += [(kind, number, key, 'scale') for key in run_parameters(kind, t)]
    if not choices:
        return
    kind, number, key, _ = rng.choice(choices)
    ok, old = case.call('Get%sParameter' % kind, getattr(mbs, 'Get%sParameter' % kind), number, key)
    if not ok:
        return
    factor = rng.choice([2., 0.5, 3.])
    new = (np.asarray(old.GetPythonObject() if isinstance(old, tobrel.MatrixContainer) else old, dtype=float) * factor)
    new = new.tolist() if isinstance(old, list) else (float(new) if np.ndim(new) == 0 else new)
    case.note('change parameter %s %d %s x%g' % (kind, number, key, factor))
    set_parameter(case, mbs, kind, number, key, new)
    return kind, number, key, new


def solver_user_function(case, env, solver, slot):
    """a solver operation replaced by a Python function that calls the built-in one (and sometimes misbehaves)"""
    rng = random.Random(case.rng.random())
    behaviour = case.rng.choice(['good', 'good', 'callback', 'refused', 'raise', 'wrong', 'reenter'])
    mbs = env.mbs
    env.userFunctionsInRun = True
    case.note('solver uf %s %s' % (slot, behaviour))

    def replacement(solverArg, mbsArg, settingsArg, *initial):
        if behaviour == 'callback':
            callback_reads(case, mbsArg)
        elif behaviour == 'refused' and rng.random() < 0.3:
            refused_call(case, mbsArg, env.SC)
        elif behaviour == 'raise' and rng.random() < 0.3:
            raise UserFunctionFault('fuzz solver function raised on purpose')
        elif behaviour == 'wrong' and rng.random() < 0.3:
            return rng.choice([None, 'x', [1.], 2 ** 70])
        elif behaviour == 'reenter' and rng.random() < 0.2:
            case.call('uf-reenter:InitializeSolver', solverArg.InitializeSolver, mbsArg, settingsArg)
        getattr(solverArg, 'SetUserFunction' + slot)(mbsArg, None)
        try:
            return getattr(solverArg, slot)(mbsArg, settingsArg, *initial)
        finally:
            getattr(solverArg, 'SetUserFunction' + slot)(mbsArg, replacement)
    case.call('SetUserFunction' + slot, getattr(solver, 'SetUserFunction' + slot), mbs, replacement)


# ============================================================================ differential checks

def _final(mbs):
    d = mbs.systemData
    return np.concatenate([d.GetODE2Coordinates(), d.GetODE2Coordinates_t()])


def _oracle_settings(skind):
    s = quiet_settings(skind == 'explicit')
    s.timeIntegration.generalizedAlpha.computeInitialAccelerations = False
    s.timeIntegration.explicitIntegration.dynamicSolverType = tobrel.DynamicSolverType.RK44
    return s


def _changed_before_run(explicit, skind, s, change):
    """the final state of a fresh run of the small system with the change made before it (None if that run fails)"""
    SC = tobrel.SystemContainer()
    mbs, _ = small_system(None, SC, explicit)
    kind, number, key, new = change
    getattr(mbs, 'Set%sParameter' % kind)(number, key, new)
    mbs.Assemble()
    return _final(mbs) if new_solver(skind).SolveSystem(mbs, s) else None


def _same(case, signature, text, a, b):
    if a is None or b is None:
        return
    if a.shape != b.shape or not np.allclose(a, b, rtol=1e-9, atol=1e-12):
        case.violate(signature, text)


def fam_oracles(case, env, which=None):
    """changes between solver phases against fresh runs that had the change from the start"""
    rng = case.rng
    which = which or rng.choice(['parameter', 'parameter', 'prestep', 'othersystem', 'reassembly'])
    skind = rng.choice(['static', 'implicit', 'implicit', 'explicit'])
    s = _oracle_settings(skind)
    explicit = skind == 'explicit'
    case.note('oracle %s %s' % (which, skind))
    if which == 'parameter':
        # B: the change between InitializeSolver and SolveSteps; A: the same change before the run
        SCb = tobrel.SystemContainer()
        mbsB, m = small_system(case, SCb, explicit)
        solver = new_solver(skind)
        if phase_call(case, env, solver, 'InitializeSolver', mbsB, s) is not True:
            return
        prng = random.Random(rng.random())
        change = change_parameter(case, mbsB, prng)
        if change is None:
            return
        case.reached.add('phase-after-parameter')
        case.after.add('parameter')
        r = phase_call(case, env, solver, 'SolveSteps', mbsB, s, tag='@parameter')
        if r is not True:
            return
        phase_call(case, env, solver, 'FinalizeSolver', mbsB, s, tag='@parameter')
        kind, number, key, _ = change
        _same(case, 'parameter-change-lost:%s:%s.%s' % (skind, kind, key),
              'a change of %s %d %s between InitializeSolver and SolveSteps (%s) gave another result than the change before the run'
              % (kind, number, key, skind), _changed_before_run(explicit, skind, s, change), _final(mbsB))
    elif which == 'prestep':
        # B: the change in the first call of the pre-step function, before the first step; A: before the run
        SCb = tobrel.SystemContainer()
        mbsB, m = small_system(case, SCb, explicit)
        prng = random.Random(rng.random())
        changes = []

        def pre_step(mbs_, t):
            if not changes:
                changes.append(change_parameter(case, mbs_, prng))
            return True
        mbsB.SetPreStepUserFunction(pre_step)
        case.reached.add('parameter-in-pre-step')
        case.solving += 1
        try:
            ok, r = case.call('oracle-SolveSystem@prestep-parameter', new_solver(skind).SolveSystem, mbsB, s)
        finally:
            case.solving -= 1
        if not ok or r is not True or not changes or changes[0] is None:
            return
        kind, number, key, _ = changes[0]
        _same(case, 'prestep-parameter-change-lost:%s:%s.%s' % (skind, kind, key),
              'a change of %s %d %s in the first pre-step call (%s) gave another result than the change before the run'
              % (kind, number, key, skind), _changed_before_run(explicit, skind, s, changes[0]), _final(mbsB))
    elif which == 'othersystem':
        # the same solver object on a first and then on a second system, against a fresh solver on the second
        k, extra = rng.choice([400., 25.]), rng.random() < 0.5

        def second_system(SC):
            mbs, _ = small_system(case, SC, explicit, stiffness=k)
            if extra:  # and of another size
                mbs.AddNode({'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': 1, 'referenceCoordinates': [0.],
                             'initialCoordinates': [0.1], 'initialCoordinates_t': [0.]})
                mbs.Assemble()
            return mbs
        SCb = tobrel.SystemContainer()
        first, _ = small_system(case, SCb, explicit)
        second = second_system(SCb)
        solver = new_solver(skind)
        if phase_call(case, env, solver, 'SolveSystem', first, s) is not True:
            return
        case.reached.add('phase-after-othersystem')
        case.after.add('othersystem')
        if phase_call(case, env, solver, 'SolveSystem', second, s, tag='@othersystem') is not True:
            return
        reference = second_system(tobrel.SystemContainer())
        if not new_solver(skind).SolveSystem(reference, s):
            return
        _same(case, 'solver-other-system:' + skind, 'a %s solver used on a first system gave another result on a second system '
              'than a fresh solver' % skind, _final(reference), _final(second))
    else:
        # a re-assembly of the unchanged system between InitializeSolver and SolveSteps
        SCb = tobrel.SystemContainer()
        mbsB, _ = small_system(case, SCb, explicit)
        solver = new_solver(skind)
        if phase_call(case, env, solver, 'InitializeSolver', mbsB, s) is not True:
            return
        step = rng.choice(['Assemble'] + ASSEMBLY_STEPS)
        case.call('oracle-' + step, getattr(mbsB, step))
        case.reached.add('phase-after-reassembled')
        case.after.add('reassembled')
        if phase_call(case, env, solver, 'SolveSteps', mbsB, s, tag='@reassembled') is not True:
            return
        SCa = tobrel.SystemContainer()
        mbsA, _ = small_system(case, SCa, explicit)
        if not new_solver(skind).SolveSystem(mbsA, s):
            return
        _same(case, 'reassembly-between-phases:' + skind, 'a re-assembly between InitializeSolver and SolveSteps (%s) changed the result'
              % skind, _final(mbsA), _final(mbsB))


# ============================================================================ container

def fam_container(case, env):
    rng = case.rng
    what = rng.randrange(4)
    if what == 0:
        case.note('container: reset system and rebuild')
        case.call('Reset', env.mbs.Reset)
        ok, m = case.call('build', fuzzmodel.build, env.mbs, fuzzmodel.EXPLICIT_GROUPS, True)
        env.model = m if ok else None
        env.kind = 'explicit' if env.kind == 'explicit' else 'static'
    elif what == 1:
        case.note('container: second system')
        case.call('second system', small_system, case, env.SC, env.kind == 'explicit')
    elif what == 2:
        case.note('container: interactive mode')
        case.call('interactiveMode', setattr, env.mbs, 'interactiveMode', True)
        case.interactive = True
        case.reached.add('interactive-mode')
        fam_dict_modify(case, env)
        case.call('interactiveMode', setattr, env.mbs, 'interactiveMode', False)
        case.interactive = False
    else:
        case.note('container: system numbers')
        case.call('GetSystem', env.SC.GetSystem, rng.choice([0, 1, -1, 2 ** 31 - 1]))
        case.call('NumberOfSystems', env.SC.NumberOfSystems)


# ============================================================================ directed scenarios

def _modify_role(case, env, role, key, value):
    roles = env.model.roles if env.model else {}
    if role not in roles:
        return False
    kind, number = roles[role]
    ok, d = case.call('Get' + kind, getattr(env.mbs, 'Get' + kind), number)
    if not ok:
        return False
    case.note('directed: %s %s=%s' % (role, key, short(value)))
    if case.rng.random() < 0.5:
        return set_parameter(case, env.mbs, kind, int(number), key, value)
    d[key] = value
    return modify(case, env.mbs, kind, int(number), d)


def dir_reassembly(case, env):
    fam_phases(case, env, ['InitializeSolver', case.rng.choice(['Assemble', 'AddAndAssemble', 'AssembleStep', 'AssembleStep']),
                           case.rng.choice(['SolveSteps', 'Newton', 'DiscontinuousIteration', 'Compute']), 'SolveSteps', 'FinalizeSolver'])


def dir_parameter(case, env):
    fam_oracles(case, env, case.rng.choice(['parameter', 'prestep']))


def dir_other_system(case, env):
    if case.rng.random() < 0.5:
        fam_oracles(case, env, 'othersystem')
    else:
        fam_phases(case, env, ['SolveSystem', 'OtherSystem', case.rng.choice(['SolveSteps', 'SolveSystem']), 'FinalizeSolver'])


def dir_step_reduction(case, env):
    skind = 'explicit' if env.kind == 'explicit' else 'implicit'
    fam_phases(case, env, ['InitializeSolver', 'ReduceStepSize', 'SolveSteps', 'FinalizeSolver'], skind)


def dir_explicit_growth(case, env):
    s = env.settings
    s.timeIntegration.explicitIntegration.dynamicSolverType = case.rng.choice([tobrel.DynamicSolverType.DOPRI5, tobrel.DynamicSolverType.ODE23])
    s.timeIntegration.automaticStepSize = True
    value = case.rng.choice([0.5, 0.9, 0.99])
    case.note('directed: explicit %s stepSizeMaxIncrease=%g' % (s.timeIntegration.explicitIntegration.dynamicSolverType, value))
    case.call('settings.stepSizeMaxIncrease', setattr, s.timeIntegration, 'stepSizeMaxIncrease', value)
    env.kind = 'explicit'  # the final solve is an explicit one


def dir_ffrf(case, env):
    role = case.rng.choice(['ffrf', 'ffrfReduced'])
    key = case.rng.choice({'ffrf': ['massMatrixFF', 'stiffnessMatrixFF', 'nodeNumbers'],
                           'ffrfReduced': ['massMatrixReduced', 'modeBasis', 'referencePositions', 'nodeNumbers']}[role])
    roles = env.model.roles if env.model else {}
    if role in roles:
        old = env.mbs.GetObject(roles[role][1])[key]
        _modify_role(case, env, role, key, mutate_value(case, env.mbs, old, key))
    case.call('Assemble' + case.tags(), env.mbs.Assemble)


def dir_sliding(case, env):
    _modify_role(case, env, 'slidingJoint', 'classicalFormulation', False)


def dir_generic_node(case, env):
    _modify_role(case, env, case.rng.choice(['genericODE2Node', 'modalNode']), 'numberOfODE2Coordinates',
                 case.rng.choice([2 ** 31 - 1, 2 ** 31 - 2, 2 ** 30 + 1]))
    case.call('Assemble' + case.tags(), env.mbs.Assemble)


def dir_ground_index(case, env):
    roles = env.model.roles if env.model else {}
    node = roles['groundNode'][1]
    case.reached.add('GetNodeODE2Index-of-PointGround')
    ok, index = case.call('GetNodeODE2Index', env.mbs.GetNodeODE2Index, node)
    if ok and isinstance(index, int) and index >= 0:
        case.violate('GetNodeODE2Index-without-coordinates', 'GetNodeODE2Index of a PointGround node returned %d' % index)


def dir_graphics(case, env):
    roles = env.model.roles if env.model else {}
    o = roles['ground'][1]
    big = case.rng.choice([2 ** 31 + 1, 2 ** 32 - 1, 2 ** 31])
    g = [{'type': 'TriangleList', 'points': [0, 0, 0, 1, 0, 0, 0, 1, 0], 'colors': [1, 0, 0, 1] * 3, 'triangles': [0, 1, big]},
         {'type': 'Line', 'data': [0, 0, 0, 1, 0, 0], 'color': [1, 0, 0, 1]}]
    case.note('directed: graphics with triangle index %d' % big)
    ok, d = case.call('GetObject', env.mbs.GetObject, o)
    if ok and modify(case, env.mbs, 'Object', o, dict(d, VgraphicsData=g)):
        case.reached.add('triangle-index-beyond-int32')
        ok, back = case.call('GetObject', lambda: env.mbs.GetObject(o)['VgraphicsData'])
        if ok and back and back[0].get('triangles') != g[0]['triangles']:
            case.violate('graphics-triangles-changed', 'triangle indices %s were accepted and read back as %s'
                         % (g[0]['triangles'], back[0].get('triangles')))
    fam_graphics(case, env)


def dir_outputs(case, env):
    mbs = env.mbs
    roles = env.model.roles if env.model else {}
    case.reached.add('outputs-that-fail')
    for call in (lambda: mbs.GetNodeOutput(roles['point'][1], OVT.Force), lambda: mbs.GetNodeOutput(roles['groundNode'][1], OVT.Velocity),
                 lambda: mbs.GetSensorValues(roles['sensorMarker'][1], CT.Reference),
                 lambda: mbs.GetSensorValues(roles['sensorNode'][1], CT.Visualization),
                 lambda: mbs.GetNodeOutput(roles['point'][1], OVT.Position, CT.StartOfStep)):
        case.call('GetNodeOutput' if 'Node' in call.__code__.co_names else 'GetSensorValues', call)
    fam_outputs(case, env)


def dir_index_list(case, env):
    mbs = env.mbs
    case.reached.add('index-list-with-dict')
    value = case.rng.choice([[tobrel.SensorIndex(0), {}], [{}, tobrel.NodeIndex(0)], [tobrel.MarkerIndex(0), {}, None]])
    typeName = case.rng.choice(['ConnectorSpringDamper', 'JointSpherical', 'ConnectorCartesianSpringDamper', 'JointRevolute2D'])
    ok, d = case.call('GetObjectDefaults', mbs.GetObjectDefaults, typeName)
    if ok:
        d.pop('name', None)
        d['markerNumbers'] = value
        case.note('directed: add %s markerNumbers=%s' % (typeName, short(value)))
        add(case, mbs, 'Object', d)
        roles = env.model.roles if env.model else {}
        if 'spring' in roles:
            modify(case, mbs, 'Object', int(roles['spring'][1]), {'markerNumbers': value})


def dir_window_size(case, env):
    SC = env.SC
    ok, state = case.call('GetRenderState', SC.GetRenderState)
    if not ok:
        return
    given = case.rng.choice([[NAN, 100.], [NAN, NAN], [INF, 1.], [1e30, 1.]])
    case.note('directed: render state currentWindowSize=%s' % given)
    case.reached.add('render-state-window-size-not-finite')
    ok, _ = case.call('SetRenderState', SC.SetRenderState, dict(state, currentWindowSize=given))
    ok2, after = case.call('GetRenderState', SC.GetRenderState)
    if ok and ok2 and after['currentWindowSize'] != state['currentWindowSize'] and not all(
            isinstance(v, float) and math.isfinite(v) and abs(v) < 2 ** 31 for v in given):
        case.violate('renderstate-accepted-nonfinite:currentWindowSize', 'SetRenderState accepted currentWindowSize = %r and stored %r'
                     % (given, after['currentWindowSize']))


# ============================================================================ re-entry into a running solver

IMPLICIT_SLOTS = ('UpdateCurrentTime', 'InitializeStep', 'FinishStep', 'DiscontinuousIteration', 'Newton', 'ComputeNewtonResidual',
                  'ComputeNewtonUpdate', 'ComputeNewtonJacobian', 'PostNewton')
# what would re-initialise, re-size or restart a solver object whose loop runs (SetSystemResidual
# is not among them: it copies a vector of the solver's own size into the residual, which a
# function in place of the Newton residual does on purpose, and refuses any other size). The two
# matrix setters are taken from the object's own functions (its implicit slots) with a matrix of
# the running solve's size, the way such a function hands its matrix back
REENTRY_PHASES = ('InitializeSolver', 'SolveSystem', 'SolveSteps', 'FinalizeSolver', 'SetSystemJacobian', 'SetSystemMassMatrix')
MATRIX_SETTERS = ('SetSystemJacobian', 'SetSystemMassMatrix')


def grown_system(case, SC, explicit, extra):
    """the small system with extra one-coordinate oscillators: another system of another size"""
    mbs, m = small_system(case, SC, explicit)
    for _ in range(extra):
        n = mbs.AddNode({'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': 1, 'referenceCoordinates': [0.],
                         'initialCoordinates': [0.1], 'initialCoordinates_t': [0.]})
        mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [n], 'massMatrix': [[1.]], 'stiffnessMatrix': [[50.]],
                       'dampingMatrix': [[0.]], 'forceVector': [0.]})
    mbs.Assemble()
    return mbs


def matrix_argument(solver, setter, target):
    """a matrix or vector of the size the solver holds now: a size error must not be what refuses the call"""
    try:
        shape = np.shape(getattr(solver, setter.replace('Set', 'Get', 1))())
    except Exception:  # noqa: BLE001 - a solver that holds nothing yet
        d = target.systemData
        n = d.ODE2Size() + d.ODE1Size() + d.AEsize()
        shape = (n,) if 'Residual' in setter else (n, n)
    return np.zeros(shape)


def dir_reentry(case, env):
    """a phase of the running solver object, called from one of the functions its run calls (system functions, an
    item's function, the implicit solver's own slots) and naming the system being solved or another one: refused
    with the sentence, the named system unchanged, and the solver object usable afterwards; a matrix of the running
    solve's size handed back from one of the solver's own slots is taken"""
    rng = case.rng
    skind = rng.choice(['static', 'implicit', 'implicit', 'explicit'])
    explicit = skind == 'explicit'
    solver = new_solver(skind)
    slots = ['PreStep', 'item'] + ([] if explicit else ['SystemPostNewton']) + (list(IMPLICIT_SLOTS) * 2 if skind == 'implicit' else [])
    slot = rng.choice(slots)
    phase = rng.choice([p for p in REENTRY_PHASES if hasattr(solver, p)])
    s = _oracle_settings(skind)
    SCa = tobrel.SystemContainer()
    solved, m = small_system(case, SCa, explicit)
    SCo = SCa if rng.random() < 0.5 else tobrel.SystemContainer()
    other = grown_system(case, SCo, explicit, rng.choice([1, 3, 20]))
    named = rng.choice(['solved', 'other'])
    target = solved if named == 'solved' else other
    reraise = rng.random() < 0.5
    tag = '%s.%s<-%s@%s' % (skind, phase, slot, named)
    case.note('directed: re-entry %s (%s)' % (tag, 're-raised' if reraise else 'caught'))
    case.reached.add('solver-reentry-from-' + ('solver-slot' if slot in IMPLICIT_SLOTS else slot))
    attempts = []

    def attempt():
        if attempts:
            return
        attempts.append(None)  # once: a call that is not refused may come back here
        args = (matrix_argument(solver, phase, target),) if phase.startswith('Set') else (target, s)
        d = solved.systemData
        size = d.ODE2Size() + d.ODE1Size() + d.AEsize()
        handedBack = phase in MATRIX_SETTERS and slot in IMPLICIT_SLOTS and np.shape(args[0]) == (size, size)
        before = (counts(target), state_snapshot(target))
        case.solving += 1
        try:
            ok, r = case.call('reentry:' + tag, getattr(solver, phase), *args)
        finally:
            case.solving -= 1
        attempts[0] = ok
        if handedBack:
            if not ok:
                case.violate('matrix-not-taken:' + tag, '%s of the running solve\'s size from the %s solver\'s own %s function was '
                             'refused: %s' % (phase, skind, slot, short(str(r))))
            return
        if ok:
            case.violate('reentry-not-refused:' + tag, '%s of the running %s solver, called from its %s function and naming the %s '
                         'system, was not refused' % (phase, skind, slot, named))
            return
        if not isinstance(r, RuntimeError) or REFUSAL not in str(r):
            case.violate('reentry-refused-otherwise:' + tag, '%s was refused with %s: %s' % (tag, type(r).__name__, short(str(r))))
        elif (counts(target), state_snapshot(target)) != before:
            case.violate('reentry-refused-changed:' + tag, 'the refused %s changed the %s system' % (tag, named))
        if reraise:
            raise r

    owner = solved
    if slot == 'PreStep':
        solved.SetPreStepUserFunction(lambda mbs_, t: attempt() or True)
    elif slot == 'SystemPostNewton':
        solved.SetPostNewtonUserFunction(lambda mbs_, t: attempt() or [0., -1.])
    elif slot == 'item':
        solved.SetLoadParameter(m.roles['force'][1], 'loadVectorUserFunction', lambda mbs_, t, v: attempt() or list(v))
    else:
        owner = solved if rng.random() < 0.7 else other  # the system the function is set for

        def replacement(solverArg, mbsArg, settingsArg, *initial):
            attempt()
            getattr(solverArg, 'SetUserFunction' + slot)(owner, None)
            try:
                return getattr(solverArg, slot)(solved, settingsArg, *initial)
            finally:
                getattr(solverArg, 'SetUserFunction' + slot)(owner, replacement)
        if not case.call('SetUserFunction' + slot, getattr(solver, 'SetUserFunction' + slot), owner, replacement)[0]:
            return
    case.solving += 1
    try:
        ok, r = case.call('reentry-run:' + tag, solver.SolveSystem, solved, s)
    finally:
        case.solving -= 1
    if ok and r is True and attempts == [False] and reraise:
        case.violate('reentry-run-succeeded:' + tag, 'the run returned True after its %s function raised the refusal of %s'
                     % (slot, phase))
    # the same object once more, on a fresh copy of the system, against a fresh solver
    if slot in IMPLICIT_SLOTS:
        case.call('SetUserFunction' + slot, getattr(solver, 'SetUserFunction' + slot), owner, None)
    SCf, SCr = tobrel.SystemContainer(), tobrel.SystemContainer()
    fresh, _ = small_system(case, SCf, explicit)
    reference, _ = small_system(case, SCr, explicit)
    ok, r = case.call('reentry-reuse:' + tag, solver.SolveSystem, fresh, s)
    if new_solver(skind).SolveSystem(reference, s):
        if not ok or r is not True:
            case.violate('reentry-solver-unusable:' + tag, 'after %s the solver object failed a run that a fresh one makes (%s)'
                         % (tag, short(r)))
        else:
            _same(case, 'reentry-solver-unusable:' + tag, 'after %s the solver object gave another result than a fresh one' % tag,
                  _final(reference), _final(fresh))


# ============================================================================ item numbers and counts set one by one

# the kinds of item numbers of the value kinds of the item tables
ITEM_NUMBER_KINDS = {'NodeIndex': 'Node', 'NodeIndex2': 'Node', 'NodeIndex3': 'Node', 'NodeIndexArray': 'Node', 'ObjectIndex': 'Object',
                     'MarkerIndex': 'Marker', 'MarkerIndexArray': 'Marker', 'LoadIndex': 'Load', 'SensorIndex': 'Sensor',
                     'SensorIndexArray': 'Sensor'}


def _target_what(field):
    """what the directed cases set a field to out of range as: a count (a field with a 'minimum'), a local
    index ('localIndex': into the coordinates or mesh nodes of the item it names), an item number of a
    kind (the item-number kinds), or None"""
    if 'minimum' in field:
        return 'count'
    if field.get('localIndex', False):
        return 'local'
    return ITEM_NUMBER_KINDS.get(field['kind'])


def parameter_targets(kind, typeName):
    """(key, what) of the counts, item numbers and local indices of a type, read from its table"""
    return [(f['key'], _target_what(f)) for f in _table_fields(kind, typeName) if _target_what(f)]


def dir_set_parameter(case, env):
    """Set...Parameter (or a modify) of a coordinate count, an item number or a local index with a value out of
    range: negative counts and item numbers that name no item are refused and change nothing; the outputs, the
    assembly and the solves that follow raise no other kind than the allowed ones and do not crash"""
    rng = case.rng
    mbs = env.mbs
    items = env.model.items if env.model else []
    targets = [(role, kind, number, key, what) for kind, number, typeName, role in items
               for key, what in parameter_targets(kind, typeName)]
    if not targets:
        return
    role, kind, number, key, what = rng.choice(targets)
    number = int(number)
    ok, old = case.call('Get%sParameter' % kind, getattr(mbs, 'Get%sParameter' % kind), number, key)
    if not ok:
        return
    if what == 'count':
        value = rng.choice([-1, -1, -3, -2 ** 31, 2 ** 31 - 1, 0])
        judged = value < 0
    elif what == 'local':
        bad = rng.choice([-1, 99, 2 ** 31, -2 ** 31 - 1])
        value = [bad] + list(old)[1:] if isinstance(old, list) else bad
        judged = False  # a local index is checked against its item by the assembly
    else:
        n = item_count(mbs, what)
        bad = rng.choice([-1, n, n + 5, 2 ** 31 - 1, 2 ** 31, INDEX_CLASSES[what](n), INDEX_CLASSES[what](-1)])
        value = [bad] + list(old)[1:] if isinstance(old, list) and old else ([bad] if isinstance(old, list) else bad)
        # an optional item number (a connector's data node) holds -1 while unset: -1 is its own value, not out of range
        judged = not (old == -1 and int(bad) == -1)
    case.note('directed: %s %d (%s) %s=%s' % (kind, number, role, key, short(value)))
    case.reached.add('set-parameter-out-of-range:%s' % ('count' if what == 'count' else 'item-number' if judged else 'local-index'))
    if rng.random() < 0.7:
        ok = set_parameter(case, mbs, kind, number, key, value)
    else:
        ok = modify(case, mbs, kind, number, {key: value})
    if ok and judged:
        case.violate('accepted-out-of-range:%s.%s' % (kind, key), '%s %d (%s): %s = %s was accepted'
                     % (kind, number, role, key, short(value)))
    # what a script does next: outputs of the item and of the objects using it, an assembly, outputs again
    related = objects_using(mbs, kind, number)
    for _ in range(2):
        if kind == 'Node':
            case.call('GetNodeOutput', mbs.GetNodeOutput, number, rng.choice([OVT.Coordinates, OVT.Position, OVT.Velocity]))
        elif kind == 'Sensor':
            case.call('GetSensorValues', mbs.GetSensorValues, number)
        for o in related[:4]:
            case.call('GetObjectOutput', mbs.GetObjectOutput, o, rng.choice([OVT.Coordinates, OVT.Position, OVT.Force]))
        case.call('Assemble' + case.tags(), mbs.Assemble)


def objects_using(mbs, kind, number):
    """the objects whose nodes, markers or own number are the item"""
    found = []
    keys = {'Node': ('nodeNumber', 'nodeNumbers'), 'Marker': ('markerNumbers',), 'Object': ()}.get(kind, ())
    if kind == 'Object':
        return [number]
    for o in range(item_count(mbs, 'Object')):
        try:
            d = mbs.GetObject(o)
        except Exception:  # noqa: BLE001
            continue
        for k in keys:
            v = d.get(k)
            if v is not None and number in [int(x) for x in (v if isinstance(v, list) else [v]) if type(x).__name__.endswith('Index') or isinstance(x, int)]:
                found.append(o)
    return found


# ============================================================================ item numbers compare as numbers

def dir_indices(case, env):
    """index objects compare and hash by their number, whatever their kind, and equal the plain int"""
    mbs = env.mbs
    roles = env.model.roles if env.model else {}
    case.reached.add('index-comparison')
    for role, key in (('massPoint', 'nodeNumber'), ('spring', 'markerNumbers'), ('sensorNode', 'nodeNumber')):
        if role not in roles:
            continue
        kind, number = roles[role]
        ok, d = case.call('Get' + kind, getattr(mbs, 'Get' + kind), number)
        if not ok:
            continue
        read = d[key][0] if isinstance(d[key], list) else d[key]
        other = INDEX_CLASSES[type(read).__name__[:-5]](int(read)) if type(read).__name__.endswith('Index') else None
        if other is None:
            continue
        checks = [('equal-to-same-index', read == other), ('equal-to-int', read == int(read)), ('int-equal-to-index', int(read) == read),
                  ('same-hash', hash(read) == hash(other)), ('hash-of-int', hash(read) == hash(int(read))),
                  ('dict-lookup', {other: 1}.get(read) == 1), ('list-search', read in [int(read)])]
        another = [c for k, c in INDEX_CLASSES.items() if c is not type(read)][case.rng.randrange(4)]
        # equality is transitive: an index of another kind and the same number is equal too, and one set holds all three
        checks += [('equal-to-other-kind', read == another(int(read))), ('unequal-to-other-number', read != another(int(read) + 1)),
                   ('one-set-entry', len({another(int(read)), int(read), read}) == len({read, another(int(read)), int(read)}) == 1)]
        for name, holds in checks:
            if not holds:
                case.violate('index-comparison:' + name, '%s %r read back from %s: %s fails' % (type(read).__name__, read, role, name))


# ============================================================================ interrupted runs

INTERRUPT_MESSAGE = 'Process interrupted by user (CTRL+C)!'
INTERRUPT_SCRIPT = r'''
import sys, time
sys.path.insert(0, {here!r})
import tobrel
import model as fuzzmodel
SC = tobrel.SystemContainer()
mbs = SC.AddSystem()
m = fuzzmodel.build(mbs, ('points', 'generic', 'sensors'), explicit={explicit!r})
for role in ('sensorNode', 'sensorBody'):
    mbs.SetSensorParameter(m.roles[role][1], 'writeToFile', True)
    mbs.SetSensorParameter(m.roles[role][1], 'fileName', role + '.txt')
mbs.Assemble()
s = tobrel.SimulationSettings()
s.solutionSettings.writeSolutionToFile = True
s.solutionSettings.coordinatesSolutionFileName = 'solution.txt'
s.solutionSettings.solutionWritePeriod = {period!r}
s.solutionSettings.sensorsWritePeriod = {period!r}
s.solutionSettings.outputPrecision = {precision!r}
s.solutionSettings.writeFileFooter = {footer!r}
s.timeIntegration.verboseMode = 0
s.staticSolver.verboseMode = 0
s.timeIntegration.numberOfSteps = 10 ** 7
s.timeIntegration.endTime = 1e4
s.timeIntegration.explicitIntegration.dynamicSolverType = tobrel.DynamicSolverType.RK44
steps = [0]
def pre_step(mbs_, t):
    steps[0] += 1
    if steps[0] == {readyStep!r}:
        print('ready', flush=True)
    return True
if {where!r} == 'outside':
    print('ready', flush=True)
    time.sleep(30)
mbs.SetPreStepUserFunction(pre_step)
if {solver!r} == 'explicit':
    tobrel.MainSolverExplicit().SolveSystem(mbs, s)
else:
    SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
print('solve returned', flush=True)
'''


def dir_interrupt(case, env):
    """a child process sent SIGINT during a solve (once or twice) or outside one: it ends with code 2 and the message;
    after a single interrupt during the solve its solution and sensor files are whole (whole lines, loadable, the
    lines written before the interrupt kept)"""
    rng = case.rng
    where = rng.choice(['during', 'during', 'during', 'twice', 'outside'])
    explicit = rng.random() < 0.3
    readyStep = rng.choice([3, 50, 400])
    script = INTERRUPT_SCRIPT.format(here=os.path.dirname(os.path.abspath(__file__)), explicit=explicit, readyStep=readyStep,
                                     where=where, period=rng.choice([0., 0., 1e-3]), precision=rng.choice([6, 16, 1]),
                                     footer=rng.random() < 0.5, solver='explicit' if explicit else 'implicit')
    folder = 'interrupt%d' % case.number
    os.makedirs(folder, exist_ok=True)
    label = 'interrupt@%s-%s' % (where, 'explicit' if explicit else 'implicit')
    case.note('directed: %s after step %d' % (label, readyStep))
    case.reached.add('interrupt-' + where)
    case.progress(label)
    # the child imports the module this process imported, wherever the search path pointed relative to
    package = os.path.dirname(os.path.dirname(os.path.abspath(tobrel.__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([package] + [p for p in os.environ.get('PYTHONPATH', '').split(os.pathsep) if p]))
    process = subprocess.Popen([sys.executable, '-u', '-c', script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=folder,
                               env=env, stdin=subprocess.DEVNULL)
    out = b''
    try:
        deadline = time.time() + 10.
        while b'ready\n' not in out and time.time() < deadline and process.poll() is None:
            if select.select([process.stdout], [], [], 0.1)[0]:
                chunk = os.read(process.stdout.fileno(), 4096)
                if not chunk:
                    break
                out += chunk
        if b'ready\n' not in out:
            process.kill()
            rest, err = process.communicate()
            case.violate('interrupt-setup:' + label, 'the interrupted script did not start its run: %s'
                         % short((out + rest + err).decode(errors='replace')[-300:]))
            return
        process.send_signal(signal.SIGINT)
        if where == 'twice':
            time.sleep(rng.choice([0., 0.001]))
            try:
                process.send_signal(signal.SIGINT)
            except ProcessLookupError:
                pass
        try:
            rest, err = process.communicate(timeout=10.)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            case.violate('interrupt-no-exit:' + label, 'an interrupted process (%s) did not end within 10 s' % where)
            return
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    text = (out + rest).decode(errors='replace')
    if process.returncode != 2 or INTERRUPT_MESSAGE not in text:
        case.violate('interrupt-exit:' + label, 'an interrupted process ended with code %s and output %s (stderr %s)'
                     % (process.returncode, short(text[-200:]), short(err.decode(errors='replace')[-200:])))
    if where != 'during':
        return  # a second interrupt, or one outside a solve, ends the process at once
    for name in ('solution.txt', 'sensorNode.txt', 'sensorBody.txt'):
        check_whole_file(case, label, os.path.join(folder, name), readyStep - 1)  # a line in every step before the interrupt


def check_whole_file(case, label, fileName, atLeast):
    """the file exists, ends with a whole line, its data lines have one column count and numpy reads them"""
    kind = os.path.basename(fileName)
    try:
        with open(fileName) as f:
            text = f.read()
    except OSError:
        case.violate('interrupt-file-missing:%s:%s' % (label, kind), '%s: %s was not written' % (label, kind))
        return
    lines = [line for line in text.split('\n') if line.strip() and not line.startswith('#')]
    if text and not text.endswith('\n'):
        case.violate('interrupt-file-cut:%s:%s' % (label, kind), '%s: %s ends within a line: %r' % (label, kind, text[-60:]))
        return
    if len({line.count(',') for line in lines}) > 1:
        case.violate('interrupt-file-cut:%s:%s' % (label, kind), '%s: %s has lines of different lengths' % (label, kind))
        return
    try:
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')  # (an empty file is judged by the number of its lines)
            rows = np.loadtxt(fileName, comments='#', delimiter=',', ndmin=2)
    except ValueError as e:
        case.violate('interrupt-file-unreadable:%s:%s' % (label, kind), '%s: numpy cannot read %s: %s' % (label, kind, str(e)[:200]))
        return
    if len(rows) < atLeast:
        case.violate('interrupt-lines-lost:%s:%s' % (label, kind), '%s: %s holds %d lines, %d were written before the interrupt'
                     % (label, kind, len(rows), atLeast))


# ============================================================================ without a window

def dir_no_window(case, env):
    """with no render window: a redraw with image says so at once (before and after a container reset), and a
    non-finite idle time is refused"""
    SC = env.SC
    rng = case.rng
    case.reached.add('no-window-redraw')
    if rng.random() < 0.5:
        case.call('container Reset', SC.Reset)
        SC = env.SC = tobrel.SystemContainer()
        env.mbs = SC.AddSystem()
        env.model = fuzzmodel.build(env.mbs, fuzzmodel.EXPLICIT_GROUPS, True)
        env.kind = 'explicit'
    t0 = time.time()
    case.call('RedrawAndSaveImage@nowindow', SC.RedrawAndSaveImage)
    if time.time() - t0 > 1.:
        case.violate('no-window-redraw-waits', 'RedrawAndSaveImage without a render window waited %.1f s' % (time.time() - t0))
    wait = rng.choice([NAN, INF, -INF])
    ok, _ = case.call('DoRendererIdleTasks@nowindow', tobrel.DoRendererIdleTasks, wait)
    if ok:
        case.violate('idle-nonfinite-accepted', 'DoRendererIdleTasks(%r) was accepted' % wait)


# ============================================================================ the render window

def _solve_another(env):
    SC = tobrel.SystemContainer()
    mbs, _ = small_system(None, SC, False)
    return tobrel.MainSolverImplicitSecondOrder().SolveSystem(mbs, quiet_settings(False))


# what a graphics function (called while the window draws) must not do: (name, function of env)
DRAWING_REFUSED = [
    ('SC.Reset', lambda env: env.SC.Reset()),
    ('mbs.Reset', lambda env: env.mbs.Reset()),
    ('TimeIntegrationSolve', lambda env: env.SC.TimeIntegrationSolve(env.mbs, 'GeneralizedAlpha', quiet_settings(False))),
    ('StaticSolve', lambda env: env.SC.StaticSolve(env.mbs, quiet_settings(False))),
    ('SolveOtherSystem', _solve_another),
    ('StopRenderer', lambda env: tobrel.StopRenderer()),
    ('RedrawAndSaveImage', lambda env: env.SC.RedrawAndSaveImage()),
    ('Assemble', lambda env: env.mbs.Assemble()),
    ('AssembleCoordinates', lambda env: env.mbs.AssembleCoordinates()),
    ('AssembleLTGLists', lambda env: env.mbs.AssembleLTGLists()),
    ('AssembleInitializeSystemCoordinates', lambda env: env.mbs.AssembleInitializeSystemCoordinates()),
    ('AddNode', lambda env: env.mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.]})),
    ('AddObject', lambda env: env.mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})),
    ('AddMarker', lambda env: env.mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': 0, 'localPosition': [0., 0., 0.]})),
    ('ModifyObject', lambda env: env.mbs.ModifyObject(0, {'referencePosition': [0., 0., 1.]})),
    ('ModifyNode', lambda env: env.mbs.ModifyNode(0, env.mbs.GetNode(0))),
]


def _whole(case, mbs):
    """what a refused call must leave as it was: item counts and the first object"""
    try:
        return counts(mbs), item_snapshot(case, mbs, 'Object', [0])
    except Exception as e:  # noqa: BLE001
        return 'unreadable: %s' % type(e).__name__


def drawing_function(case, env, operation, tag, raises=None, sleep=0.):
    """a VgraphicsDataUserFunction that draws fuzzed graphics lists and, once, makes a call the drawing must refuse;
    it takes sleep seconds (a slow drawing), and with raises given it raises that kind at its first call and now
    and then later"""
    rng = random.Random(case.rng.random())
    made = []
    calls = []

    def draw(mbs_, objectNumber):
        calls.append(objectNumber)
        if sleep:
            time.sleep(sleep)
        if raises and (len(calls) == 1 or rng.random() < 0.3):
            case.reached.add('graphics-function-raises-' + raises.__mro__[1].__name__)
            raise raises('raised on purpose by a graphics function')
        if operation and not made:
            name, function = operation
            made.append(name)
            case.reached.add('graphics-function-calls-' + name)
            before = _whole(case, env.mbs)
            ok, r = case.call('gfx-uf:' + name + tag, function, env)
            if ok:
                case.violate('drawing-not-refused:' + name, '%s from a graphics function while the window draws was not refused' % name)
            elif not isinstance(r, RuntimeError) or REFUSAL not in str(r):
                case.violate('drawing-refused-otherwise:' + name, '%s from a graphics function was refused with %s: %s'
                             % (name, type(r).__name__, short(str(r))))
            elif _whole(case, env.mbs) != before:
                case.violate('drawing-refused-changed:' + name, 'the refused %s from a graphics function changed the system' % name)
        return random_graphics(rng)
    return draw


def window_visualization(case, env):
    """fuzzed visualization settings, with the sizes of generated geometry now and then far beyond the usual"""
    rng = case.rng
    v = env.SC.visualizationSettings
    ok, tree = case.call('VisualizationSettings.GetDictionaryWithTypeInfo', v.GetDictionaryWithTypeInfo)
    if not ok:
        return
    skip = {'renderWindowSize', 'useMultiThreadedRendering', 'saveImageFileName', 'saveImageAsTextCircles', 'saveImageAsTextLines',
            'saveImageAsTextTriangles', 'saveImageAsTextTexts', 'keyPressUserFunction', 'showHelpOnStartup', 'alwaysOnTop',
            'maximize', 'autoFitScene', 'startupTimeout', 'reallyQuitTimeLimit', 'graphicsUpdateInterval', 'exportImages'}
    leaves = [(path, info) for path, info in settings_leaves(tree) if not skip & set(path)]
    for _ in range(rng.randrange(1, 5)):
        path, info = rng.choice(leaves)
        value = settings_value(rng, path[-1], info)
        if path[-1] in ('springNumberOfWindings', 'circleTiling', 'cylinderTiling', 'sphereTiling', 'axesTiling', 'axialTiling'):
            value = rng.choice([0, 1, 2, 64, -1, 2 ** 28 + 1 if rng.random() < 0.2 else 3])
            if isinstance(value, int) and value > 2 ** 20:
                case.reached.add('generated-geometry-beyond-int32')
        record = v
        for p in path[:-1]:
            record = getattr(record, p)
        case.note('visualization %s=%s' % ('.'.join(path), short(value)))
        case.call('visualization.' + path[-1], setattr, record, path[-1], value)


def expected_frames(s):
    """frames a run records: one at every multiple of the interval that its steps reach (the last included); at
    interval 0 every step and the initial state; None where a run's steps are not known in advance"""
    interval, ti = s.solutionSettings.recordImagesInterval, s.timeIntegration
    span = ti.endTime - ti.startTime
    if interval < 0.:
        return 0
    if interval == 0.:
        return None
    return int(math.floor(span / interval * (1. + 1e-9) + 1e-12))


# the sentence of a window that could not be stopped in time (a frame still drawing)
STOP_FAILED = 'could not be stopped safely'
# the unbound key the key-press functions are sent
KEY = ord('u')
_KEY_SENDER = []


def send_key(keysym):
    """a press and a release of keysym through the X server's test extension (to the window that has the focus;
    the children of a fuzz run share the server); False where there is no such extension"""
    if not _KEY_SENDER:
        try:
            from window_support import FakeInput  # tests/python, on the path since model.py
            _KEY_SENDER.append(FakeInput())
        except (OSError, AssertionError):
            _KEY_SENDER.append(None)
    if _KEY_SENDER[0] is None:
        return False
    _KEY_SENDER[0].Key(keysym)
    return True


def key_press_function(case, raises):
    """a keyPressUserFunction that raises the given kind at a key press (and goes on without one)"""
    def keyPress(key, action, mods):
        case.reached.add('window-key-press-function-called')
        if raises and action == 1:
            case.reached.add('key-press-function-raises-' + raises.__mro__[1].__name__)
            raise raises('raised on purpose by a key-press function')
        return False
    return keyPress


def window_new_container(case, env, tag):
    """a new container takes the window from the model's; while the window draws a slow frame it cannot be stopped
    in time: the new container then raises the stop's RuntimeError, and the window keeps the model's container"""
    made = []
    ok, r = case.call('SystemContainer' + tag, lambda: made.append(tobrel.SystemContainer()))
    if ok:
        made.clear()
        case.call('AttachToRenderEngine' + tag, env.SC.AttachToRenderEngine)
        return
    if isinstance(r, RuntimeError) and STOP_FAILED in str(r):
        case.reached.add('window-stop-failed-new-container')
        entry = tobrel.sys.get('currentRendererSystemContainer')
        if entry is not env.SC:
            case.violate('stop-failed-changed-window', 'a new container whose window could not be stopped changed the renderer '
                         'entry to %r' % (entry,))


def stop_window(case, tag):
    """stops the window; one still drawing a slow frame is asked again until it has ended (each try is a call)"""
    start = time.time()
    while True:
        ok, r = case.call('StopRenderer' + tag, tobrel.StopRenderer)
        if ok or not (isinstance(r, RuntimeError) and STOP_FAILED in str(r)):
            return
        case.reached.add('window-stop-failed')
        if time.time() - start > 120.:
            case.violate('window-never-stopped', 'the window still drew 120 s after it was asked to stop')
            return


def fam_window(case, env):
    """the render window over the model: fuzzed graphics lists, visualization settings and render states drawn,
    graphics functions that make refused calls, raise or take long, key-press functions that raise, slow frames
    (spheres of many segments) while a new container wants the window, re-assemblies while it draws, a short solve
    recording images, one or two threads"""
    rng = case.rng
    SC, mbs = env.SC, env.mbs
    vs = SC.visualizationSettings
    beyond = rng.random() < 0.1
    vs.window.renderWindowSize = [1300, 500] if beyond else [160, 120]
    threaded = rng.random() < 0.5
    vs.general.useMultiThreadedRendering = threaded
    # slow frames with a thread of the window's own (single-threaded, the script would wait for every frame)
    slow = threaded and rng.random() < 0.25
    tag = '@render' + ('' if threaded else '-single') + ('-beyond-screen' if beyond else '') + ('-slow' if slow else '')
    if beyond:
        case.reached.add('window-beyond-screen')
    if slow:
        case.reached.add('window-slow-frames')
        vs.nodes.show = True
        vs.nodes.drawNodesAsPoint = False
        vs.nodes.tiling = rng.choice([32, 48])
    raises = rng.choice(CALLBACK_RAISES) if rng.random() < 0.4 else None
    roles = env.model.roles if env.model else {}
    if 'bodyEP' in roles and rng.random() < 0.8:
        operation = rng.choice(DRAWING_REFUSED) if rng.random() < 0.6 else None
        sleep = rng.choice([0.05, 0.3]) if rng.random() < 0.15 else 0.
        if sleep:
            case.reached.add('graphics-function-slow')
        set_parameter(case, mbs, 'Object', int(roles['bodyEP'][1]), 'VgraphicsDataUserFunction',
                      drawing_function(case, env, operation, tag, raises if rng.random() < 0.5 else None, sleep))
    keyRaises = raises if rng.random() < 0.5 else rng.choice(CALLBACK_RAISES + (None,))
    case.call('visualization.keyPressUserFunction', setattr, vs.window, 'keyPressUserFunction', key_press_function(case, keyRaises))
    actions = ['graphics', 'visualization', 'renderstate', 'idle', 'keys', 'redraw', 'assemble', 'solve', 'solve']
    if slow:  # a recording waits for every frame; a new container while a frame is drawn
        actions = [a for a in actions if a != 'redraw'] + ['container', 'container']
    case.note('window %s' % tag)
    ok, started = case.call('StartRenderer' + tag, tobrel.StartRenderer)
    try:
        for _ in range(rng.randrange(2, 7)):
            what = rng.choice(actions)
            case.note('window: ' + what)
            # an error report closes the single-threaded window: it is opened again (a running one stays as it is)
            case.call('StartRenderer' + tag, tobrel.StartRenderer)
            if what == 'graphics':
                fam_graphics(case, env)
            elif what == 'visualization':
                window_visualization(case, env)
            elif what == 'renderstate':
                fam_render_state(case, env)
            elif what == 'idle':
                wait = rng.choice([0.02, 0.05, 0.1, 0.]) if rng.random() < 0.97 else rng.choice([NAN, INF])
                if not math.isfinite(wait):
                    case.reached.add('idle-nonfinite-with-window')
                ok, _ = case.call('DoRendererIdleTasks' + tag, tobrel.DoRendererIdleTasks, wait)
                if ok and not math.isfinite(wait):
                    case.violate('idle-nonfinite-accepted', 'DoRendererIdleTasks(%r) was accepted' % wait)
            elif what == 'keys':
                if send_key(KEY):
                    case.reached.add('window-key-sent')
                    case.call('DoRendererIdleTasks@keys' + tag, tobrel.DoRendererIdleTasks, 0.2)
            elif what == 'container':
                window_new_container(case, env, tag)
            elif what == 'redraw':
                case.call('RedrawAndSaveImage' + tag, SC.RedrawAndSaveImage)
            elif what == 'assemble':
                # structural changes while the window draws (the render thread reads what they rewrite)
                case.reached.add('assemble-while-drawing' + ('' if threaded else '-single'))
                for _ in range(rng.randrange(2, 8)):
                    step = rng.choice(['Assemble', 'Assemble'] + ASSEMBLY_STEPS)
                    case.call('window-' + step + tag, getattr(env.mbs, step))
                    if rng.random() < 0.3:
                        add(case, env.mbs, 'Object', {'objectType': 'Ground', 'referencePosition': [0., 0., 0.],
                                                      'VgraphicsData': random_graphics(random.Random(rng.random()))})
                    case.call('DoRendererIdleTasks' + tag, tobrel.DoRendererIdleTasks, 0.01)
            else:
                window_solve(case, env, tag, record=not slow)
    finally:
        stop_window(case, tag)
        vs.nodes.drawNodesAsPoint = True
        case.call('ResetKeyPressUserFunction', vs.window.ResetKeyPressUserFunction)


def window_solve(case, env, tag, record=True):
    """a short solve with the window open, recording images (record); the frames recorded are counted"""
    rng = case.rng
    SC, mbs = env.SC, env.mbs
    vs = SC.visualizationSettings
    s = quiet_settings(False)
    n = rng.choice([4, 5, 8, 10])
    s.timeIntegration.numberOfSteps = n
    h = s.timeIntegration.endTime / n
    s.solutionSettings.recordImagesInterval = rng.choice([h, h, 2 * h, 0.005, 0., -1.]) if record else -1.
    folder = 'frames%d_%d' % (case.number, rng.randrange(10 ** 6))
    case.call('visualization.saveImageFileName', setattr, vs.exportImages, 'saveImageFileName', folder + '/frame')
    label = 'TimeIntegrationSolve' + tag + ('-recording' if s.solutionSettings.recordImagesInterval >= 0 else '')
    ok, _ = case.call('Assemble' + tag, mbs.Assemble)
    opened = ok and case.call('StartRenderer' + tag, tobrel.StartRenderer)[0]
    errors = len(case.errors)
    printed = io.StringIO()
    case.solving += 1
    try:
        with contextlib.redirect_stdout(printed):
            ok, r = case.call(label, SC.TimeIntegrationSolve, mbs, 'GeneralizedAlpha', s)
    finally:
        case.solving -= 1
        sys.stdout.write(printed.getvalue())
    frames = len(glob.glob(os.path.join(folder, 'frame*')))
    # no frames are owed when an error reported during the run may have closed the window, or when a frame
    # was given up after the renderer's timeout (the virtual screen was too slow for it)
    undisturbed = opened and len(case.errors) == errors and 'timeout for record image' not in printed.getvalue()
    case.call('visualization.saveImageFileName', setattr, vs.exportImages, 'saveImageFileName', 'images/frame')
    if not ok:
        return
    check_solved(case, env, label, r, s, mbs, s.timeIntegration.endTime)
    expected = expected_frames(s)
    if r is True and expected is not None and undisturbed and not env.stoppingPreStep and not env.userFunctionsInRun:
        case.reached.add('window-recording')
        if frames != expected:
            case.violate('recorded-frames:' + label, '%s with %d steps and recordImagesInterval %g recorded %d frames, not %d'
                         % (label, n, s.solutionSettings.recordImagesInterval, frames, expected))


# scenario, the stage it runs at, the kind of model it needs (None: any)
DIRECTED = [(dir_reassembly, 'assembled', None), (dir_parameter, 'assembled', None), (dir_other_system, 'assembled', None),
            (dir_step_reduction, 'assembled', None), (dir_explicit_growth, 'assembled', 'explicit'), (dir_ffrf, 'built', 'implicit'),
            (dir_sliding, 'built', 'implicit'), (dir_generic_node, 'built', 'implicit'), (dir_ground_index, 'assembled', None),
            (dir_graphics, 'built', None), (dir_outputs, 'static', None), (dir_index_list, 'built', None),
            (dir_window_size, 'built', None), (dir_reentry, 'assembled', None), (dir_reentry, 'static', None),
            (dir_set_parameter, 'assembled', None), (dir_set_parameter, 'built', None), (dir_indices, 'built', None),
            (dir_interrupt, 'static', None), (dir_no_window, 'built', None)]


# ============================================================================ the case

FAMILIES = [(fam_dict_modify, 5), (fam_dict_add, 3), (fam_settings, 3), (fam_graphics, 2), (fam_phases, 4), (fam_user_functions, 4),
            (fam_outputs, 2), (fam_render_state, 1), (fam_oracles, 2), (fam_container, 1)]
STAGES = ('built', 'assembled', 'static', 'dynamic')

ALL_TYPES = None


def _all_types():
    global ALL_TYPES
    if ALL_TYPES is None:
        SC = tobrel.SystemContainer()
        mbs = SC.AddSystem()
        fuzzmodel.build(mbs)
        ALL_TYPES = sorted(fuzzmodel.type_census(mbs))
    return ALL_TYPES


def run_case(seed, number, progress=None, render=False):
    """render: False (no window), True (every fifth case also draws in the render window) or 'window' (every case)"""
    _all_types()
    case = Case(seed, number, progress)
    rng = case.rng
    kind = rng.choices(['implicit', 'static', 'explicit'], weights=[5, 3, 2])[0]
    directed = DIRECTED[(number // 3) % len(DIRECTED)] if number % 3 == 0 else None
    if directed and directed[2]:
        kind = directed[2]
    env = Env(case, kind)
    if env.model is None:
        return case
    families = [f for f, w in FAMILIES for _ in range(w)]
    plan = {stage: [] for stage in STAGES}
    if directed:
        plan[directed[1]].append(directed[0])
    if render == 'window' or (render and number % 5 == 1):
        plan['static'].append(fam_window)
    for _ in range(rng.randrange(0 if directed else 1, 3 if directed else 4)):
        plan[rng.choice(STAGES)].append(rng.choice(families))

    def stage(name):
        for family in plan[name]:
            case.note('family %s at %s' % (family.__name__, name))
            family(case, env)

    stage('built')
    if case.touched & {'FFRF', 'FFRFreducedOrder'}:
        case.reached.add('ffrf-changed-then-assembled-or-solved')
    case.call('Assemble', env.mbs.Assemble)
    stage('assembled')
    solve(case, env, 'static')  # (the static solver refuses the first-order equations of the implicit and explicit models)
    stage('static')
    if env.kind == 'explicit':
        solve(case, env, 'explicit')
    else:
        solve(case, env, rng.choices(['GeneralizedAlpha', 'Newmark', 'explicit', 'RungeKutta1', 'GeneralizedAlphaOldSolver'],
                                     weights=[10, 3, 1, 1, 1])[0])
    stage('dynamic')
    sensors_and_outputs(case, env)
    case.call('container Reset', env.SC.Reset)
    case.call('teardown', env.release)
    return case
