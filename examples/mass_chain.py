"""A chain of 1,000 masses and springs, integrated explicitly (RK44) and implicitly with
the sparse linear solver.

Units SI. N masses m on one-dimensional nodes are joined by springs k, the first
spring to the ground, the last mass free. Started in its first mode,
u_i = A sin(i theta), theta = pi / (2 N + 1), the chain swings with
omega_1 = 2 sqrt(k/m) sin(theta / 2); the last mass is compared with
A sin(N theta) cos(omega_1 t). The explicit step must stay below the stability
limit 2.8 / omega_max, omega_max = 2 sqrt(k/m); the implicit integrator takes ten
times larger steps. The time per step is printed for the sparse and (without
--short) the dense linear solver."""
import math
import sys
import time

import tobrel

short = '--short' in sys.argv
N, m, k, A = 1000, 1.0, 1e4, 0.01
theta = math.pi / (2 * N + 1)
omega1 = 2 * math.sqrt(k / m) * math.sin(theta / 2)
hExplicit = 0.01  # omega_max h = 2, inside the RK44 limit 2.8

SC = tobrel.SystemContainer()
mbs = SC.AddSystem()
OVT = tobrel.OutputVariableType
groundNode = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0, 0, 0]})
previous = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': groundNode, 'coordinate': 0})
for i in range(1, N + 1):
    node = mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': [0], 'initialCoordinates': [A * math.sin(i * theta)]})
    mbs.AddObject({'objectType': 'Mass1D', 'nodeNumber': node, 'physicsMass': m, 'referencePosition': [i, 0, 0]})
    marker = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
    mbs.AddObject({'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': [previous, marker], 'stiffness': k})
    previous = marker
mbs.Assemble()
tip = node


def run(method, linearSolver, h, steps):
    settings = tobrel.SimulationSettings()
    settings.linearSolverType = linearSolver
    settings.timeIntegration.endTime = h * steps
    settings.timeIntegration.numberOfSteps = steps
    settings.timeIntegration.verboseMode = 0
    settings.solutionSettings.writeSolutionToFile = False
    start = time.perf_counter()
    if method == 'RK44':
        settings.timeIntegration.explicitIntegration.dynamicSolverType = tobrel.DynamicSolverType.RK44
        ok = tobrel.MainSolverExplicit().SolveSystem(mbs, settings)
    else:
        settings.timeIntegration.generalizedAlpha.spectralRadius = 1.0  # no constraints: the trapezoidal rule
        ok = SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings)
    milliseconds = (time.perf_counter() - start) / steps * 1e3
    t = mbs.systemData.GetTime()
    u = mbs.GetNodeOutput(tip, OVT.Coordinates)
    exact = A * math.sin(N * theta) * math.cos(omega1 * t)
    error = abs(u - exact) / A
    name = 'sparse' if linearSolver == tobrel.LinearSolverType.EigenSparse else 'dense'
    print(f'{method:16} {name:6}: {milliseconds:8.2f} ms per step (set-up included), t = {t:5.2f} s, '
          f'last mass {u:.8f}, closed form {exact:.8f}, error {error:.1e} of A')
    return ok and error < 1e-4


sparse, dense = tobrel.LinearSolverType.EigenSparse, tobrel.LinearSolverType.TOBdense
ok = run('RK44', sparse, hExplicit, 200 if short else 1000)
ok = run('GeneralizedAlpha', sparse, 10 * hExplicit, 20 if short else 100) and ok
if not short:
    ok = run('RK44', dense, hExplicit, 20) and ok
    ok = run('GeneralizedAlpha', dense, 10 * hExplicit, 5) and ok
sys.exit(0 if ok else 1)
