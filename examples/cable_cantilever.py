"""A cantilever of planar ANCF cable elements, solved statically.

Units SI. The cable of length L, bending stiffness EI and axial stiffness EA is
clamped at x = 0 (position and slope held by coordinate constraints).
1. A small tip force F bends it by F L^3 / (3 EI).
2. The end moment M = 2 pi EI / L bends it to the constant curvature M / EI, a
   full circle: the tip comes back to the clamp with the slope of the clamp.
The moment acts through a rigid-body marker on the cable's last element, whose
rotation is the slope angle of the cable axis."""
import math
import sys

import numpy as np

import tobrel

short = '--short' in sys.argv
L, EI, EA, rhoA = 1.0, 1.0, 1e5, 1.0
n = 16 if short else 32  # elements
h = L / n
OVT = tobrel.OutputVariableType


def cantilever(load):
    """builds the clamped cable with a tip load ('force' or 'moment') of the given value"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    nodes = [mbs.AddNode({'nodeType': 'Point2DSlope1', 'referenceCoordinates': [i * h, 0, 1, 0]}) for i in range(n + 1)]
    for i in range(n):
        element = mbs.AddObject({'objectType': 'ANCFCable2D', 'nodeNumbers': [nodes[i], nodes[i + 1]],
                                 'physicsLength': h, 'physicsMassPerLength': rhoA,
                                 'physicsBendingStiffness': EI, 'physicsAxialStiffness': EA,
                                 'physicsBendingDamping': 0, 'physicsAxialDamping': 0,
                                 'physicsReferenceAxialStrain': 0, 'physicsReferenceCurvature': 0,
                                 'useReducedOrderIntegration': False})
    # clamp: the four coordinates of the first node (x, y and the slope vector) stay at their reference values
    groundNode = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0, 0, 0]})
    groundCoordinate = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': groundNode, 'coordinate': 0})
    for c in range(4):
        m = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': nodes[0], 'coordinate': c})
        mbs.AddObject({'objectType': 'ConnectorCoordinate', 'markerNumbers': [groundCoordinate, m],
                       'offset': 0., 'factorValue1': 1., 'velocityLevel': False})
    if load[0] == 'force':
        tip = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': nodes[-1]})
        mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': tip, 'loadVector': [0, -load[1], 0]})
    else:
        tip = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': element, 'localPosition': [h, 0, 0]})
        mbs.AddLoad({'loadType': 'TorqueVector', 'markerNumber': tip, 'loadVector': [0, 0, load[1]]})
    mbs.Assemble()
    return SC, mbs, nodes[-1]


ok = True
settings = tobrel.SimulationSettings()
settings.solutionSettings.writeSolutionToFile = False
settings.staticSolver.verboseMode = 0

# 1. small deflection, at the default Newton settings
F = 1e-3 * EI / L**2
SC, mbs, tipNode = cantilever(('force', F))
if not SC.StaticSolve(mbs, settings):
    sys.exit('the static solve failed')
deflection = -mbs.GetNodeOutput(tipNode, OVT.Position)[1]
exact = F * L**3 / (3 * EI)
print(f'tip deflection {deflection:.8e} m, F L^3/(3 EI) = {exact:.8e} m, relative error {deflection / exact - 1:.1e}')
ok = ok and abs(deflection / exact - 1) < 1e-4

# 2. the end moment that curls the cable into a circle, in load steps
M = 2 * math.pi * EI / L
SC, mbs, tipNode = cantilever(('moment', M))
settings.staticSolver.numberOfLoadSteps = 10
if not SC.StaticSolve(mbs, settings):
    sys.exit('the static solve failed')
x, y, _ = mbs.GetNodeOutput(tipNode, OVT.Position)
slope = mbs.GetNodeOutput(tipNode, OVT.Coordinates)[2:] + [1, 0]
gap = math.hypot(x, y)
print(f'end moment 2 pi EI/L: tip at ({x:.2e}, {y:.2e}), {gap / L:.1e} of L from the clamp; '
      f'slope ({slope[0]:.6f}, {slope[1]:.1e}), the clamp has (1, 0)')
ok = ok and gap / L < 1e-3 and abs(slope[1]) < 1e-3
sys.exit(0 if ok else 1)
