"""Cost of one implicit time step (generalized-alpha) of the floating-frame bodies.

(a) a free-flying, spinning modally reduced body ("FFRFreducedOrder") with m modes (10, 100)
    of a mesh of n nodes (100 and 10000): its step must not depend on n;
(b) a free-flying, spinning full-mesh body ("FFRF") of N mesh nodes (100, 1000, 10000) on a
    beam-like lattice truss with sparse mass and stiffness matrices and the sparse solver: its step must
    grow linearly in N, and no dense N x N matrix may appear;
(c) the body of (b) held by a spherical joint to the ground at its mesh node nearest to the frame
    origin (a "SuperElementPosition" marker, whose data depend on the frame and that node only): the
    joint's reaction-force derivative must not cost more than the few coordinates its marker depends
    on, so the step grows linearly in N as in (b); the table gives its ratio to the floor and to the
    free body's step of (b).

Times per step are those of the step loop alone, medians on the process CPU clock
(benchtools.time_per_step). Floors, measured in the same run: (a) numpy's dense LU solve of a
matrix of the system's size (wall clock); (b) Eigen SparseLU factorise+solve of an analysed pattern of the body's jacobian
(bench/sparselu_ffrf.cpp, compiled here with g++ -O3; (c) takes the floor of (b), its joint adds three
rows and columns), as a step re-uses its pattern analysis,
twice: with plain COLAMD and partial pivoting, and with the ordering and pivot threshold of the
system's sparse solver (dense frame rows and columns last, COLAMD on the rest, threshold 0.1);
the ratio is taken to the latter.

Run:  PYTHONPATH=<builddir> /usr/bin/python3 bench/bench_ffrf_steps.py [N ...]
(default N: 100 1000 10000). Prints microseconds per step and the growth exponents of the step
time between the sizes; never used as a test. Every size runs the same number of steps (the
first steps of the spinning body take more Newton iterations than later ones, so equal step
counts compare equal work). The whole run takes about a minute for N up to 10000; a step
of N = 10000 takes about a tenth of a second, with the joint of (c) some tenths."""
import os
import sys
import time

import numpy as np

import benchtools
import tobrel

STEP = 1e-3
W0 = [0.02, -0.01, 0.1]  # initial angular velocity of the frame (body frame)


def settings(steps, sparse):
    s = tobrel.SimulationSettings()
    s.timeIntegration.numberOfSteps = steps
    s.timeIntegration.endTime = STEP * steps
    s.timeIntegration.verboseMode = 0
    # the mesh of a full body has its rigid motion twice (frame and mesh), fixed by stiff supports:
    # its mass matrix alone is singular, so no initial accelerations are computed
    s.timeIntegration.generalizedAlpha.computeInitialAccelerations = False
    s.solutionSettings.writeSolutionToFile = False
    if sparse:
        s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    return s


def time_per_step(mbs, steps, sparse):
    """Measurement of the microseconds per step of the step loop (benchtools.time_per_step)"""
    return benchtools.time_per_step(mbs, lambda n: settings(n, sparse), steps)


def frame_node(mbs):
    return mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0., 0., 0., 1., 0., 0., 0.],
                        'initialVelocities': [0., 0., 0., 0.] + [0.5 * w for w in W0]})


def lattice(n):
    """n mesh nodes on a beam-like lattice of 2 x 2 nodes per cross-section (spacing 0.1, centred at the
    frame origin) and its bars: edges and face diagonals make a rigid truss, whose jacobian has the
    band of a beam, so that a sparse LU costs linear in n"""
    b = c = 2
    a = max(2, n // 4)
    index = np.arange(a * b * c).reshape(a, b, c)
    i, j, k = np.meshgrid(np.arange(a), np.arange(b), np.arange(c), indexing='ij')
    points = 0.1 * np.stack([i.ravel(), j.ravel(), k.ravel()], axis=1).astype(float)
    points -= points.mean(axis=0)
    bars = []
    for d in ((1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 0), (1, -1, 0), (1, 0, 1), (1, 0, -1), (0, 1, 1), (0, 1, -1)):
        lo = [max(0, -x) for x in d]
        hi = [m - max(0, x) for m, x in zip((a, b, c), d)]
        first = index[lo[0]:hi[0], lo[1]:hi[1], lo[2]:hi[2]].ravel()
        second = index[lo[0] + d[0]:hi[0] + d[0], lo[1] + d[1]:hi[1] + d[1], lo[2] + d[2]:hi[2] + d[2]].ravel()
        bars.append(np.stack([first, second], axis=1))
    supports = [3 * index[0, 0, 0] + 0, 3 * index[0, 0, 0] + 1, 3 * index[0, 0, 0] + 2,
                3 * index[-1, 0, 0] + 1, 3 * index[-1, 0, 0] + 2, 3 * index[0, -1, 0] + 2]
    return points, np.concatenate(bars), supports


def lattice_matrices(points, bars, supports, stiffness=1e6, mass=0.1):
    """triplets (rows, columns, values) of the lumped mass and of the bar stiffness, with stiff
    supports of 6 coordinates at three corners relative to the frame"""
    n = len(points)
    i, j = bars[:, 0], bars[:, 1]
    e = points[j] - points[i]
    L = np.linalg.norm(e, axis=1)
    B = (stiffness / L)[:, None, None] * np.einsum('ka,kb->kab', e, e) / (L * L)[:, None, None]
    rows, cols, vals = [], [], []
    for a, b, sign in ((i, i, 1.), (j, j, 1.), (i, j, -1.), (j, i, -1.)):
        for k in range(3):
            for l in range(3):
                rows.append(3 * a + k)
                cols.append(3 * b + l)
                vals.append(sign * B[:, k, l])
    rows.append(np.array(supports))
    cols.append(np.array(supports))
    vals.append(np.full(len(supports), 1e9))
    K = np.stack([np.concatenate(rows), np.concatenate(cols), np.concatenate(vals)], axis=1).astype(float)
    d = np.arange(3 * n)
    M = np.stack([d, d, np.full(3 * n, mass)], axis=1).astype(float)
    return M, K


def container(triplets, size):
    c = tobrel.MatrixContainer()
    c.SetWithSparseMatrixCSR(size, size, triplets)
    return c


def full_body(n):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    points, bars, supports = lattice(n)
    M, K = lattice_matrices(points, bars, supports)
    n = len(points)
    frame = frame_node(mbs)
    nodes = [frame] + [mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': list(p)}) for p in points]
    mbs.AddObject({'objectType': 'FFRF', 'nodeNumbers': nodes, 'massMatrixFF': container(M, 3 * n),
                   'stiffnessMatrixFF': container(K, 3 * n), 'dampingMatrixFF': [], 'forceVector': []})
    mbs.Assemble()
    return SC, mbs, n


def joined_body(n):
    """the full body of full_body(n) with a spherical joint between the ground and its mesh node
    nearest to the frame origin (at rest there: the spin of the frame barely moves it)"""
    SC, mbs, n = full_body(n)
    points = lattice(n)[0]
    node = int(np.argmin((points ** 2).sum(axis=1)))
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    anchor = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [float(x) for x in points[node]]})
    marker = mbs.AddMarker({'markerType': 'SuperElementPosition', 'bodyNumber': 0, 'meshNodeNumbers': [node], 'weightingFactors': [1.]})
    mbs.AddObject({'objectType': 'JointSpherical', 'markerNumbers': [anchor, marker]})
    mbs.Assemble()
    return SC, mbs, n


def stacked_skew(v):
    x, y, z = v[0::3], v[1::3], v[2::3]
    S = np.zeros((len(v), 3))
    S[0::3, 1], S[0::3, 2] = -z, y
    S[1::3, 0], S[1::3, 2] = z, -x
    S[2::3, 0], S[2::3, 1] = -y, x
    return S


def reduced_body(modes, n):
    """a reduced body with random mode shapes of the lattice mesh and the modal integrals of
    its lumped mass"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    points, _, _ = lattice(n)
    n = len(points)
    mass = np.full(3 * n, 0.1)
    rng = np.random.default_rng(1)
    Psi = 1e-2 * rng.standard_normal((3 * n, modes))
    PsiTilde = np.hstack([stacked_skew(Psi[:, i]) for i in range(modes)])
    Xr = stacked_skew(points.flatten())
    PHIt = np.tile(np.eye(3), (n, 1))
    MPsi, MPsiTilde = mass[:, None] * Psi, mass[:, None] * PsiTilde
    Mr = Psi.T @ MPsi
    Kr = Mr @ np.diag(np.linspace(10., 100., modes) ** 2)
    Kr = 0.5 * (Kr + Kr.T)
    frame = frame_node(mbs)
    modal = mbs.AddNode({'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': modes, 'referenceCoordinates': [0.] * modes,
                         'initialCoordinates': [1e-3] * modes, 'initialCoordinates_t': [0.] * modes})
    mbs.AddObject({'objectType': 'FFRFreducedOrder', 'nodeNumbers': [frame, modal], 'massMatrixReduced': Mr,
                   'stiffnessMatrixReduced': Kr, 'dampingMatrixReduced': [], 'modeBasis': Psi,
                   'referencePositions': points.flatten(),
                   'mPhitTPsi': PHIt.T @ MPsi, 'mPhitTPsiTilde': PHIt.T @ MPsiTilde, 'mPsiTildePsi': PsiTilde.T @ MPsi,
                   'mPsiTildePsiTilde': PsiTilde.T @ MPsiTilde, 'mXRefTildePsi': Xr.T @ MPsi,
                   'mXRefTildePsiTilde': Xr.T @ MPsiTilde, 'physicsMass': float(mass.sum() / 3),
                   'physicsInertia': (Xr.T @ (mass[:, None] * Xr)).tolist(),
                   'physicsCenterOfMass': list(points.mean(axis=0)), 'physicsCenterOfMassTilde': np.zeros((3, 3)).tolist()})
    mbs.Assemble()
    return SC, mbs


def dense_floor_us(size):
    """numpy's dense solve of a matrix of the size, in microseconds: median of 20 calls on the wall
    clock (the LAPACK library may use threads of its own, whose time the process CPU clock would add)"""
    A = np.eye(size) * 10. + 0.01
    b = np.ones(size)
    return benchtools.repeated(lambda: np.linalg.solve(A, b), 20, clock=time.perf_counter).median


def sparse_floor_us(n):
    """(COLAMD, solver's ordering) factorise+solve microseconds of the floor pattern, medians on the
    process CPU clock"""
    include = os.path.join(os.path.dirname(benchtools.HERE), 'src')
    colamd, bordered = benchtools.floor_output('sparselu_ffrf', [n], flags=('-O3',), includes=[include],
                                               extra_sources=[os.path.join(include, 'foundation', 'BorderedOrdering.h')])[:2]
    return colamd, bordered


def main(sizes):
    print("(a) free-flying reduced body, dense solver; target: step cost independent of the mesh size n")
    print('time per step of the step loop (SolveSteps after InitializeSolver), steps minus one step; ' + benchtools.CPU_CLOCK)
    print(f"{'modes':>6} {'mesh n':>7} {'us/step':>14} {'floor us':>9} {'ratio':>7}")
    failed = []
    for modes in (10, 100):
        for n in (100, 10000):
            SC, mbs = reduced_body(modes, n)
            us = time_per_step(mbs, 50, False)
            floor = dense_floor_us(8 + modes)
            failed.append((f'{modes} modes, mesh of {n}', us))
            print(f"{modes:6d} {n:7d} {us.text(14)} {floor:9.1f} {us.ratio(floor, 7, 1)}")
            SC.Reset()

    print("(b) free-flying full-mesh body, sparse matrices and solver; target: step cost linear in N")
    print(f"{'N':>7} {'us/step':>14} {'us/step/N':>13} {'floor us':>9} {'(COLAMD)':>9} {'ratio':>7}")
    measured, times, floors, free = [], [], [], []
    for n in sizes:
        SC, mbs, n = full_body(n)
        us = time_per_step(mbs, 20, True)
        colamd, bordered = sparse_floor_us(n)
        failed.append((f'full-mesh body of {n}', us))
        measured.append(n)
        times.append(us)
        floors.append(bordered)
        free.append(us)
        print(f"{n:7d} {us.text(14)} {(us / n).text(13, 3)} {bordered:9.1f} {colamd:9.1f} {us.ratio(bordered, 7, 1)}")
        SC.Reset()

    print("(c) the body of (b) on a spherical joint at a mesh node; target: step cost linear in N, as (b)")
    print(f"{'N':>7} {'us/step':>14} {'us/step/N':>13} {'floor us':>9} {'ratio':>7} {'to (b)':>7}")
    joined = []
    for k, n in enumerate(sizes):
        SC, mbs, n = joined_body(n)
        us = time_per_step(mbs, 20, True)
        failed.append((f'joined full-mesh body of {n}', us))
        joined.append(us)
        print(f"{n:7d} {us.text(14)} {(us / n).text(13, 3)} {floors[k]:9.1f} {us.ratio(floors[k], 7, 1)} {us.ratio(free[k], 7, 2)}")
        SC.Reset()
    print("floor: the solver's ordering; (COLAMD): plain COLAMD with partial pivoting; ratio to the floor;"
          " (a): numpy's dense solve, wall clock; to (b): to the free body's step of the same N")

    def report(i, j):
        print(f"growth exponent of the step time over N from {measured[i]} to {measured[j]}: "
              f"{benchtools.growth_exponent(measured, times, i, j)} (floor: {benchtools.growth_exponent(measured, floors, i, j)})")
    for i in range(1, len(measured)):
        report(i - 1, i)
    large = [i for i, n in enumerate(measured) if n >= 1000]
    if len(large) >= 2 and large[-1] - large[0] >= 2:  # a span of more than one pair above: not a line printed already
        report(large[0], large[-1])
    for i in range(1, len(measured)):
        print(f"(c): growth exponent of the step time over N from {measured[i - 1]} to {measured[i]}: "
              f"{benchtools.growth_exponent(measured, joined, i - 1, i)}")
    for line in benchtools.failures(failed):
        print(line)


if __name__ == '__main__':
    main([int(a) for a in sys.argv[1:]] or [100, 1000, 10000])
