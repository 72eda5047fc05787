"""Seeded fuzzer of the Python interface: runs the cases of fuzzcases.py in child
processes and reports what it found.

    PYTHONPATH=build /usr/bin/python3 tests/fuzz/fuzz.py --seed 1 --cases 2000
    PYTHONPATH=build /usr/bin/python3 tests/fuzz/fuzz.py --seed 1 --case 17     # one case, here, with its calls
    xvfb-run -a env PYTHONPATH=build /usr/bin/python3 tests/fuzz/fuzz.py --window --cases 50   # every case draws

The cases run in batches, each batch in a child process. A child reports every call
before it makes it, so that when it dies by a signal, exits unexpectedly or makes no
progress for --timeout seconds (a hang; it is killed), the case and the call are
known; that case is then run once more alone to tell whether it fails by itself, and
the batch goes on after it in a new child. The summary lists cases run, exceptions by
kind, crashes, hangs and violations, each with a one-line reproducer. Findings that
match known.KNOWN are marked known; the exit status is 1 when there is any other."""
import argparse
import fnmatch
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))


RENDER = ''  # ' --render' or ' --window' when given: the reproducers carry it


def reproducer(seed, case, first=None, count=None):
    script = 'tests/fuzz/fuzz.py'  # from the checkout, where PYTHONPATH=build points at the build
    extra = RENDER
    if first is None:
        return 'PYTHONPATH=build /usr/bin/python3 %s --seed %s --case %d%s' % (script, seed, case, extra)
    return 'PYTHONPATH=build /usr/bin/python3 %s --seed %s --first %d --cases %d --batch %d%s' % (script, seed, first, count, count, extra)


# ============================================================================ child

def window_mode(args):
    """what run_case is told about the render window"""
    return 'window' if args.window else args.render


def child(args):
    sys.path.insert(0, HERE)
    import fuzzcases
    out = open(args.results, 'a', buffering=1)

    def write(record):
        out.write(json.dumps(record) + '\n')

    for number in range(args.first, args.first + args.cases):
        write({'start': number})
        case = fuzzcases.run_case(args.seed, number, lambda text: write({'call': text[:300]}), window_mode(args))
        write({'done': number, 'exceptions': dict(case.exceptions), 'violations': case.violations, 'reached': sorted(case.reached)})
    out.close()
    os._exit(0)  # no teardown: what the cases left behind is not under test here


def single(args):
    """one case in this process, with the calls it makes"""
    sys.path.insert(0, HERE)
    import fuzzcases
    os.chdir(tempfile.mkdtemp(prefix='tobrel-fuzz-'))
    case = fuzzcases.run_case(args.seed, args.case, lambda text: print('fuzz>', text, flush=True) if args.verbose else None,
                              window_mode(args))
    print('\ncase %s:%d' % (args.seed, args.case))
    for text in case.log:
        print('  ', text)
    print('exceptions:', dict(case.exceptions))
    print('situations reached:', ', '.join(sorted(case.reached)) or 'none')
    for label, kind, text in case.errors:
        print('   %s: %s: %s' % (label, kind, text))
    for signature, text in case.violations:
        print('VIOLATION', signature, '--', text)
    return 1 if case.violations else 0


# ============================================================================ parent

class Batch:
    def __init__(self, seed, first, count, workdir, env, index):
        self.seed, self.first, self.count = seed, first, count
        self.results = os.path.join(workdir, 'batch%05d.jsonl' % index)
        self.output = os.path.join(workdir, 'batch%05d.out' % index)
        self.cwd = os.path.join(workdir, 'batch%05d' % index)
        os.makedirs(self.cwd, exist_ok=True)
        self.env = env
        self.render = []  # the window options of the children
        self.position = 0
        self.started = None   # case started and not done
        self.lastCall = ''
        self.done = []
        self.process = None
        self.lastProgress = time.time()

    def spawn(self, first, count):
        with open(self.output, 'ab') as log:
            self.process = subprocess.Popen([sys.executable, os.path.join(HERE, 'fuzz.py'), '--child', '--seed', str(self.seed),
                                             '--first', str(first), '--cases', str(count), '--results', self.results]
                                            + self.render,
                                            stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, cwd=self.cwd,
                                            env=self.env, start_new_session=True)
        self.lastProgress = time.time()

    def read(self):
        with open(self.results) as f:
            f.seek(self.position)
            chunk = f.read()
        end = chunk.rfind('\n') + 1
        self.position += len(chunk[:end].encode())
        records = [json.loads(line) for line in chunk[:end].splitlines() if line]
        if records:
            self.lastProgress = time.time()
        for r in records:
            if 'start' in r:
                self.started, self.lastCall = r['start'], ''
            elif 'call' in r:
                self.lastCall = r['call']
            elif 'done' in r:
                self.done.append(r)
                self.started = None
        return records

    def kill(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()

    def tail(self, lines=6):
        try:
            with open(self.output, errors='replace') as f:
                text = [line.rstrip() for line in f.readlines() if line.strip()]
            return text[-lines:]
        except OSError:
            return []


def describe_exit(code):
    if code < 0:
        try:
            return 'signal %s' % signal.Signals(-code).name
        except ValueError:
            return 'signal %d' % -code
    return 'exit code %d' % code


def run_alone(seed, number, workdir, env, timeout, index):
    """the case once more in a child of its own: 'crash', 'hang' or 'passes'"""
    b = Batch(seed, number, 1, workdir, env, index)
    b.render = RENDER.split()
    open(b.results, 'w').close()
    b.spawn(number, 1)
    while True:
        b.read()
        code = b.process.poll()
        if code is not None:
            b.read()
            return ('passes' if b.done else 'crash'), b.lastCall
        if time.time() - b.lastProgress > timeout:
            b.kill()
            return 'hang', b.lastCall
        time.sleep(0.02)


def known_fault(signature):
    """'known: ...' or 'reported: ...' for a signature that known.py lists, else None"""
    sys.path.insert(0, HERE)
    from known import KNOWN, REPORTED
    for word, table in (('reported', REPORTED), ('known', KNOWN)):
        for pattern, text in table.items():
            if fnmatch.fnmatchcase(signature, pattern):
                return '%s: %s' % (word, text)
    return None


def parent(args):
    env = dict(os.environ)
    if args.render or args.window:  # Mesa's softpipe reads the front buffer back correctly under a virtual X server
        env.setdefault('GALLIUM_DRIVER', 'softpipe')
        env.setdefault('DRAW_USE_LLVM', '0')
    env['PYTHONPATH'] = os.pathsep.join(os.path.abspath(p) for p in env.get('PYTHONPATH', '').split(os.pathsep) if p)
    workdir = args.workdir or tempfile.mkdtemp(prefix='tobrel-fuzz-')
    os.makedirs(workdir, exist_ok=True)
    t0 = time.time()
    pending = [(f, min(args.batch, args.first + args.cases - f)) for f in range(args.first, args.first + args.cases, args.batch)]
    running = []
    index = 0
    exceptions = Counter()
    reached = Counter()
    findings = []  # (kind, signature, case, text, reproducer)
    casesRun = 0
    while pending or running:
        while pending and len(running) < args.jobs:
            first, count = pending.pop(0)
            index += 1
            b = Batch(args.seed, first, count, workdir, env, index)
            b.render = RENDER.split()
            open(b.results, 'w').close()
            b.end = first + count
            b.spawn(first, count)
            running.append(b)
        time.sleep(0.02)
        for b in list(running):
            b.read()
            code = b.process.poll()
            hung = code is None and time.time() - b.lastProgress > args.timeout
            if code is None and not hung:
                continue
            if hung:
                b.kill()
            else:
                b.read()
            for r in b.done:
                casesRun += 1
                exceptions.update(r['exceptions'])
                reached.update(r['reached'])
                for signature, text in r['violations']:
                    findings.append(('violation', signature, r['done'], text, reproducer(args.seed, r['done'])))
            b.done = []
            running.remove(b)
            if b.started is None and not hung and code == 0:
                continue
            # a crash, an unexpected exit or a hang in case b.started (or before the first case)
            number = b.started if b.started is not None else b.first
            kind = 'hang' if hung else 'crash'
            call = b.lastCall
            index += 1
            signature = '%s:%s' % (kind, call.split(' ')[0])
            # a known finding is not run again alone (a known hang would cost another timeout)
            alone = 'not run' if known_fault(signature) else run_alone(args.seed, number, workdir, env, args.timeout, index)[0]
            if alone == 'passes':
                text = '%s in call %r of a batch from case %d (%s); the case alone passes' % (
                    kind, call, b.first, 'no progress for %gs' % args.timeout if hung else describe_exit(code))
                repro = reproducer(args.seed, number, b.first, number - b.first + 1)
            else:
                text = '%s in call %r (%s)' % (kind, call, 'no progress for %gs' % args.timeout if hung else describe_exit(code))
                repro = reproducer(args.seed, number)
            tail = b.tail()
            if tail and kind == 'crash':
                text += '; last output: ' + ' | '.join(tail)[-300:]
            casesRun += 1
            findings.append((kind, signature, number, text, repro))
            b.first = number + 1
            if b.first < b.end:
                b.started, b.lastCall = None, ''
                b.spawn(b.first, b.end - b.first)
                running.append(b)
    return report(args, casesRun, exceptions, reached, findings, time.time() - t0, workdir)


def report(args, casesRun, exceptions, reached, findings, seconds, workdir):
    print('tobrel fuzz: seed %s, cases %d..%d: %d cases run in %.1f s (batches of %d, %d at a time, timeout %g s)'
          % (args.seed, args.first, args.first + args.cases - 1, casesRun, seconds, args.batch, args.jobs, args.timeout))
    print('exceptions by kind: ' + (', '.join('%s %d' % kv for kv in sorted(exceptions.items(), key=lambda kv: -kv[1])) or 'none'))
    print('situations reached (cases): ' + (', '.join('%s %d' % kv for kv in sorted(reached.items())) or 'none'))
    kinds = Counter(f[0] for f in findings)
    print('crashes: %d, hangs: %d, violations: %d' % (kinds['crash'], kinds['hang'], kinds['violation']))
    new = 0
    groups = {}
    for kind, signature, number, text, repro in findings:
        groups.setdefault((kind, signature), []).append((number, text, repro))
    for (kind, signature), entries in sorted(groups.items()):
        known = known_fault(signature)
        if not known:
            new += len(entries)
        number, text, repro = entries[0]
        cases = ', '.join(str(e[0]) for e in entries[:8]) + (' ...' if len(entries) > 8 else '')
        print('%s %s [%s] in %d case(s): %s' % (kind.upper(), signature, known or 'NEW', len(entries), cases))
        print('    %s' % text[:500])
        print('    reproduce: %s' % repro)
    print('new findings: %d; work folder: %s' % (new, workdir))
    return 1 if new else 0


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument('--seed', default='1')
    p.add_argument('--cases', type=int, default=200, help='number of cases')
    p.add_argument('--first', type=int, default=0, help='number of the first case')
    p.add_argument('--case', type=int, help='run this one case in this process and show its calls')
    p.add_argument('--verbose', action='store_true', help='with --case: print every call before it is made')
    p.add_argument('--batch', type=int, default=25, help='cases per child process')
    p.add_argument('--jobs', type=int, default=1, help='child processes at a time')
    p.add_argument('--timeout', type=float, default=60., help='seconds without progress after which a child counts as hung')
    p.add_argument('--workdir', help='folder for the children (their files and output); default: a new temporary folder')
    p.add_argument('--render', action='store_true', help='every fifth case also opens the render window (needs an X server)')
    p.add_argument('--window', action='store_true', help='every case opens the render window (needs an X server)')
    p.add_argument('--child', action='store_true', help=argparse.SUPPRESS)
    p.add_argument('--results', help=argparse.SUPPRESS)
    args = p.parse_args(argv)
    global RENDER
    RENDER = ' --window' if args.window else ' --render' if args.render else ''
    if args.child:
        return child(args)
    if args.case is not None:
        return single(args)
    return parent(args)


if __name__ == '__main__':
    sys.exit(main())
