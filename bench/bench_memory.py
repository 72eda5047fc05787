"""Peak memory per unknown of the chain of N one-dimensional masses (Mass1D on 1D nodes)
coupled by N-1 springs, solved with generalized-alpha and the sparse solver (full Newton),
in two forms: springs as ConnectorCoordinateSpringDamper between NodeCoordinate markers,
and as two-coordinate GenericODE2 elements (the chain of bench_solver_steps.py).

Each size runs in a child process of its own, which reports its resident set (VmRSS of
/proc/self/status) after importing tobrel and numpy (the interpreter's own share, subtracted
from every figure), after adding the items, after Assemble, after InitializeSolver, after 5
steps, and its peak resident set (VmHWM) at the end. The floor, measured in the same run, is a
lean C++ program that holds the same tridiagonal jacobian, its Eigen SparseLU factors and the
integrator's vectors (bench/memory_chain.cpp, compiled here with g++ -O2): its peak resident
set minus its resident set at start. Memory figures do not depend on the load of the machine;
they are printed once per size.

Run:  PYTHONPATH=<builddir> /usr/bin/python3 bench/bench_memory.py [N ...]
(default N: 100000 1000000). Prints bytes per unknown; never used as a test."""
import json
import os
import subprocess
import sys

import benchtools

STAGES = ('items', 'assembled', 'initialized', 'stepped')


def status_bytes(key):
    with open('/proc/self/status') as f:
        for line in f:
            if line.startswith(key + ':'):
                return int(line.split()[1]) * 1024
    return 0


def child(n, form):
    """builds and solves the chain in this process; prints the figures as json"""
    import numpy as np
    import tobrel
    figures = {'start': status_bytes('VmRSS')}
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    nodes = []
    for i in range(n):
        node = mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': [0.], 'initialCoordinates': [1e-3 * (i == n - 1)],
                            'initialVelocities': [0.]})
        mbs.AddObject({'objectType': 'Mass1D', 'physicsMass': 1., 'nodeNumber': node})
        nodes.append(node)
    if form == 'coordinate':
        markers = [mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0}) for node in nodes]
        for i in range(n - 1):
            mbs.AddObject({'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': [markers[i], markers[i + 1]],
                           'stiffness': 1e4, 'damping': 0.})
    else:
        spring = 1e4 * np.array([[1., -1.], [-1., 1.]])
        zero = np.zeros((2, 2))
        for i in range(n - 1):
            mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [nodes[i], nodes[i + 1]], 'massMatrix': zero,
                           'stiffnessMatrix': spring, 'dampingMatrix': zero, 'forceVector': [0., 0.]})
    figures['items'] = status_bytes('VmRSS')
    mbs.Assemble()
    figures['assembled'] = status_bytes('VmRSS')
    s = benchtools.generalized_alpha_settings(5, 1e-3, 0.9)
    solver = tobrel.MainSolverImplicitSecondOrder()
    assert solver.InitializeSolver(mbs, s)
    figures['initialized'] = status_bytes('VmRSS')
    assert solver.SolveSteps(mbs, s)
    figures['stepped'] = status_bytes('VmRSS')
    solver.FinalizeSolver(mbs, s)
    figures['peak'] = status_bytes('VmHWM')
    print(json.dumps(figures))


def measure(n, form):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), '--child', str(n), form], check=True, capture_output=True,
                         text=True, env=dict(os.environ, OMP_NUM_THREADS='1')).stdout
    return json.loads(out.strip().splitlines()[-1])


def main(sizes):
    print('peak memory per unknown of the 1D chain (N masses, N-1 springs), sparse solver, 5 steps of generalized-alpha')
    print("bytes per unknown above the interpreter's share (resident set after importing tobrel and numpy);")
    print('columns: resident set after adding the items, after Assemble, after InitializeSolver, after the steps, and the peak')
    print(f"{'N':>8} {'springs':>11} {'items':>8} {'assembled':>10} {'initialized':>12} {'stepped':>8} {'peak':>8} "
          f"{'floor':>7} {'ratio':>6}")
    failed = []
    for n in sizes:
        peak, start = benchtools.floor_output('memory_chain', [n])
        floor = benchtools.difference(peak, start, 'the floor above its start') / n
        for form in ('coordinate', 'generic'):
            f = measure(n, form)
            per = {key: benchtools.difference(f[key], f['start'], f'the resident set {key} above the start') / n
                   for key in STAGES + ('peak',)}
            print(f"{n:8d} {form:>11} {per['items'].text(8, 0, spread=False)} {per['assembled'].text(10, 0, spread=False)} "
                  f"{per['initialized'].text(12, 0, spread=False)} {per['stepped'].text(8, 0, spread=False)} "
                  f"{per['peak'].text(8, 0, spread=False)} {floor.text(7, 0, spread=False)} {per['peak'].ratio(floor, 6)}")
            failed += [(f'N = {n}, {form}, {key}', m) for key, m in per.items()]
        failed.append((f'N = {n}, floor', floor))
    print('floor: bench/memory_chain.cpp (tridiagonal jacobian, SparseLU factors, five state vectors), peak minus start')
    for line in benchtools.failures(failed):
        print(line)


if __name__ == '__main__':
    if len(sys.argv) > 1 and sys.argv[1] == '--child':
        child(int(sys.argv[2]), sys.argv[3])
    else:
        main([int(a) for a in sys.argv[1:]] or [100000, 1000000])
