"""Building blocks of the tests of planar cables, their contacts and joints: a
straight chain of cable elements and coordinates held by coordinate constraints
(the system comes from the `mbs` fixture of conftest.py)."""
import tobrel


def cable(mbs, n, L, EI=1., EA=1e4, rhoA=1., x0=0., typeName='ANCFCable2D', axialNode=None):
    """n elements along x from x0 (with axialNode: axially moving cable elements); returns node and object numbers"""
    h = L / n
    nodes = [mbs.AddNode({'nodeType': 'Point2DSlope1', 'referenceCoordinates': [x0 + i * h, 0, 1, 0]}) for i in range(n + 1)]
    objects = []
    for i in range(n):
        d = {'objectType': typeName, 'physicsLength': h, 'physicsMassPerLength': rhoA, 'physicsBendingStiffness': EI,
             'physicsAxialStiffness': EA, 'physicsBendingDamping': 0., 'physicsAxialDamping': 0., 'physicsReferenceAxialStrain': 0.,
             'physicsReferenceCurvature': 0., 'nodeNumbers': [nodes[i], nodes[i + 1]], 'useReducedOrderIntegration': False}
        if axialNode is not None:
            d.update(nodeNumbers=[nodes[i], nodes[i + 1], axialNode], physicsMovingMassFactor=1., physicsUseCouplingTerms=True)
        objects.append(mbs.AddObject(d))
    return nodes, objects


def fix(mbs, node, coordinates, value=None):
    """holds coordinates of a node at their reference values (or at value(t), a function of time) by ConnectorCoordinate"""
    ground = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0, 0, 0]})
    g = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': ground, 'coordinate': 0})
    for c in coordinates:
        m = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': c})
        d = {'objectType': 'ConnectorCoordinate', 'markerNumbers': [g, m], 'offset': 0., 'factorValue1': 1., 'velocityLevel': False}
        if value is not None:
            d['offsetUserFunction'] = lambda mbs_, t, offset: value(t)
        mbs.AddObject(d)


def settings(endTime=1., steps=1, rho=0.8):
    """implicit time integration (or a static solve in one load step) with the sparse solver and no solution file"""
    s = tobrel.SimulationSettings()
    s.timeIntegration.endTime = endTime
    s.timeIntegration.numberOfSteps = steps
    s.timeIntegration.generalizedAlpha.spectralRadius = rho
    s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    s.solutionSettings.writeSolutionToFile = False
    return s
