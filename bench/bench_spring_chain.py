"""Chain of N mass points joined by spring-dampers (k = 1e4, d = 10, rest length 0.1),
the first tied to a fixed point, swinging down under gravity; generalized-alpha with
spectral radius 0.9, h = 1 ms, sparse solver.

Prints, per N:
- model building (AddNode/AddObject/AddMarker/AddLoad for every item, then Assemble),
  in microseconds per item;
- the cost of one numerical ODE2 jacobian (positions and velocities, object-wise forward
  differences) in evaluations of the whole model's ODE2 residual; a spring needs 13
  evaluations of itself (6 position and 6 velocity perturbations and the base);
- microseconds per step with full and with modified Newton (the step loop alone, medians on the
  process CPU clock, benchtools.time_per_step), and their ratios to one bare
  Eigen SparseLU factorise+solve of the same jacobian with its pattern analysed and, for
  modified Newton, also to the bare solve with kept factors
  (bench/sparselu_point_chain.cpp, compiled here with g++).

Run:  PYTHONPATH=<builddir> /usr/bin/python3 bench/bench_spring_chain.py [N ...]
Prints figures; never used as a test."""
import sys
import time

import benchtools
import tobrel

MASS, STIFFNESS, DAMPING, LENGTH, GRAVITY, H, RHO = 1.0, 1.0e4, 10.0, 0.1, 9.81, 1e-3, 0.9


def settings(steps, modified_newton=False):
    return benchtools.generalized_alpha_settings(steps, H, RHO, modified_newton)


def build_chain(n):
    """the chain and the number of items added"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    previous = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0., 0., 0.]})
    items = 2
    for i in range(n):
        node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [LENGTH * (i + 1), 0., 0.]})
        body = mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': MASS, 'nodeNumber': node})
        marker = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': [0., 0., 0.]})
        mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [previous, marker], 'referenceLength': LENGTH,
                       'stiffness': STIFFNESS, 'damping': DAMPING})
        mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
        mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -GRAVITY, 0.]})
        previous = marker
        items += 6
    mbs.Assemble()
    return SC, mbs, items


def jacobian_in_residuals(mbs, repeats):
    """(Measurement of one ODE2 jacobian, Measurement of one ODE2 residual) in microseconds, through the
    solver's own operations, medians of five runs of 'repeats' calls on the process CPU clock"""
    solver = tobrel.MainSolverImplicitSecondOrder()
    solver.InitializeSolver(mbs, settings(10))

    def residuals():
        for _ in range(repeats):
            solver.ComputeODE2RHS(mbs)

    def jacobians():
        for _ in range(repeats):
            solver.ComputeJacobianODE2RHS(mbs, 1.)
            solver.ComputeJacobianODE2RHS_t(mbs, 1.)
    rhs = benchtools.repeated(residuals) / repeats
    jac = benchtools.repeated(jacobians) / repeats
    solver.FinalizeSolver(mbs, settings(10))
    return jac, rhs


def bare_sparselu_us(n):
    alpha_m = (2. * RHO - 1.) / (RHO + 1.)
    alpha_f = RHO / (RHO + 1.)
    gamma = 0.5 + alpha_f - alpha_m
    beta = 0.25 * (gamma + 0.5) ** 2
    stretched = LENGTH + MASS * GRAVITY / STIFFNESS  # a representative stretch of the transverse stiffness
    return benchtools.sparselu_floor_us('sparselu_point_chain', [n, MASS, STIFFNESS, DAMPING, LENGTH, stretched, beta, gamma, H])


def main(sizes):
    print('chain of N mass points with spring-dampers, sparse solver, h = 1 ms, generalized-alpha rho = 0.9')
    print('time per step of the step loop (SolveSteps after InitializeSolver), steps minus one step; ' + benchtools.CPU_CLOCK)
    print(benchtools.FLOOR_LEGEND)
    print(f"{'N':>7} {'build us/item':>13} {'jacobian/residual':>17} {'Newton':>9} {'us/step':>16} {'us/step/N':>13} "
          f"{'bare LU us':>11} {'ratio':>6} {'kept us':>9} {'ratio':>6}")
    failed = []
    for n in sizes:
        t0 = time.perf_counter()
        SC, mbs, items = build_chain(n)
        build = (time.perf_counter() - t0) / items * 1e6
        jac, rhs = jacobian_in_residuals(mbs, 20 if n <= 1000 else 3)
        failed += [(f'N = {n}, jacobian', jac), (f'N = {n}, residual', rhs)]
        lu, solve, refactor = bare_sparselu_us(n)
        steps = 40 if n <= 1000 else 10
        for modified in (False, True):
            us = benchtools.time_per_step(mbs, lambda k: settings(k, modified), steps)
            failed.append((f"N = {n}, {'modified' if modified else 'full'} Newton", us))
            print(f"{n:7d} {build:13.2f} {jac.ratio(rhs, 17)} {'modified' if modified else 'full':>9} {us.text(16)} "
                  f"{(us / n).text(13, 3)} {lu:11.1f} {us.ratio(lu, 6)}" + benchtools.kept_floor_columns(us, solve if modified else refactor))
        del mbs
        SC.Reset()
    for line in benchtools.failures(failed):
        print(line)


if __name__ == '__main__':
    main([int(a) for a in sys.argv[1:]] or [1000, 10000])
