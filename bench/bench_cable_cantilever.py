"""Cantilever of N ANCF cable elements (element length 0.1 m) released from the
horizontal and swinging down under gravity; clamped at x = 0 by coordinate
constraints; generalized-alpha (spectral radius 0.8), h = 1 ms, sparse solver,
Newton relative tolerance 1e-6.

Prints, per N and for full and for modified Newton: microseconds per step (the step loop
alone, medians on the process CPU clock, benchtools.time_per_step), per
step and element, and the ratio to one bare Eigen SparseLU factorise+solve (its
pattern analysed beforehand) of a jacobian of the same shape (bench/sparselu_cable.cpp,
compiled here with g++); for modified Newton also the ratio to the bare solve
with kept factors; and the growth exponent of the step time over N.

Run:  PYTHONPATH=<builddir> /usr/bin/python3 bench/bench_cable_cantilever.py [N ...]
Prints figures; never used as a test."""
import sys

import benchtools
import tobrel

H_ELEMENT, RHOA, EI, EA, GRAVITY, STEP, RHO = 0.1, 1., 10., 1e4, 9.81, 1e-3, 0.8


def settings(steps, modified_newton=False):
    s = benchtools.generalized_alpha_settings(steps, STEP, RHO, modified_newton)
    # the nodal coordinates are absolute: along a cable of 1 km the round-off of the axial strain
    # reaches the default tolerance 1e-8, so a step is converged at 1e-6
    s.timeIntegration.newton.relativeTolerance = 1e-6
    return s


def build_cantilever(n):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    nodes = [mbs.AddNode({'nodeType': 'Point2DSlope1', 'referenceCoordinates': [i * H_ELEMENT, 0., 1., 0.]}) for i in range(n + 1)]
    for i in range(n):
        cable = mbs.AddObject({'objectType': 'ANCFCable2D', 'physicsLength': H_ELEMENT, 'physicsMassPerLength': RHOA,
                               'physicsBendingStiffness': EI, 'physicsAxialStiffness': EA, 'physicsBendingDamping': 0.,
                               'physicsAxialDamping': 0., 'physicsReferenceAxialStrain': 0., 'physicsReferenceCurvature': 0.,
                               'nodeNumbers': [nodes[i], nodes[i + 1]], 'useReducedOrderIntegration': False})
        mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': cable})
        mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -GRAVITY, 0.]})
    ground = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    g = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': ground, 'coordinate': 0})
    for c in (0, 1, 3):  # position and slope direction of the clamped end
        m = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': nodes[0], 'coordinate': c})
        mbs.AddObject({'objectType': 'ConnectorCoordinate', 'markerNumbers': [g, m], 'offset': 0., 'factorValue1': 1., 'velocityLevel': False})
    mbs.Assemble()
    return SC, mbs


def bare_sparselu_us(n):
    # the integrator's mass factor (1 - alpha_m) / ((1 - alpha_f) beta h^2) of generalized-alpha with RHO
    am, af = (2 * RHO - 1) / (RHO + 1), RHO / (RHO + 1)
    beta = 0.25 * (0.5 + af - am + 0.5) ** 2
    cm = (1 - am) / ((1 - af) * beta * STEP * STEP)
    return benchtools.sparselu_floor_us('sparselu_cable', [n, H_ELEMENT, RHOA, EI, EA, cm])


def main(sizes):
    print('cantilever of N ANCFCable2D elements swinging under gravity, sparse solver, h = 1 ms, generalized-alpha rho = 0.8')
    print('time per step of the step loop (SolveSteps after InitializeSolver), steps minus one step; ' + benchtools.CPU_CLOCK)
    print(benchtools.FLOOR_LEGEND)
    print(f"{'N':>6} {'Newton':>9} {'us/step':>16} {'us/step/N':>13} {'bare LU us':>11} {'ratio':>6} {'kept us':>9} {'ratio':>6}")
    times = {False: [], True: []}
    failed = []
    for n in sizes:
        SC, mbs = build_cantilever(n)
        lu, solve, refactor = bare_sparselu_us(n)
        steps = 20 if n <= 1000 else 8
        for modified in (False, True):
            us = benchtools.time_per_step(mbs, lambda k: settings(k, modified), steps)
            times[modified].append(us)
            failed.append((f"N = {n}, {'modified' if modified else 'full'} Newton", us))
            print(f"{n:6d} {'modified' if modified else 'full':>9} {us.text(16)} {(us / n).text(13, 3)} {lu:11.1f} {us.ratio(lu, 6)}"
                  + benchtools.kept_floor_columns(us, solve if modified else refactor))
        del mbs
        SC.Reset()
    if len(sizes) > 1:
        for modified in (False, True):
            print(f"growth exponent of the step time ({'modified' if modified else 'full'} Newton), N = {sizes[0]} .. {sizes[-1]}: "
                  f"{benchtools.growth_exponent(sizes, times[modified])}")
    for line in benchtools.failures(failed):
        print(line)


if __name__ == '__main__':
    main([int(a) for a in sys.argv[1:]] or [10, 100, 1000, 10000])
