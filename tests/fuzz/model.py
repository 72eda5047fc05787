"""The model the fuzzer starts every case from: one system with at least one item of
every node, object, marker, load and sensor type, built from small groups that are
each at rest in a well-posed static equilibrium (every free coordinate held by a
constraint or a spring), so that the unchanged model solves statically, with the
implicit integrator, and (the groups without constraints) with the explicit ones.

`build(mbs, groups)` adds the chosen groups and returns a `Model` record of the item
numbers by role; `GROUPS` names all groups, `EXPLICIT_GROUPS` those an explicit
integrator accepts."""
import os
import sys

import numpy as np

import tobrel

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools', 'itemgen'))
from item_types import ITEM_TYPES  # noqa: E402  every (kind, type name) the model must hold
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'python'))
import ffrf_truss as truss  # noqa: E402  the truss of the floating-frame bodies

OVT = tobrel.OutputVariableType

TYPE_KEYS = {'Node': 'nodeType', 'Object': 'objectType', 'Marker': 'markerType', 'Load': 'loadType', 'Sensor': 'sensorType'}

GROUPS = ('points', 'coordinates', 'rigid', 'rolling', 'planar', 'generic', 'ode1', 'cable', 'ale', 'beam', 'ffrf', 'sensors')
# groups without constraints, which explicit runs accept
EXPLICIT_GROUPS = ('points', 'generic', 'ode1', 'sensors')
# first-order equations, which the static solver refuses
STATIC_GROUPS = tuple(g for g in GROUPS if g != 'ode1')

# support stiffness of the truss of the floating-frame bodies (ffrf_truss.py in tests/python)
TRUSS_PENALTY = 1e6


def reduced_body_data():
    """a two-mode reduction of the truss with its mass integrals"""
    M, K = truss.truss_matrices()
    K = truss.supported_stiffness(K, TRUSS_PENALTY)
    n = len(truss.POINTS)
    free = [k for k in range(3 * n) if k not in truss.SUPPORTED]
    Psi = np.zeros((3 * n, 2))
    Psi[free[3], 0] = 1.
    Psi[free[5], 1] = 1.
    Psi[free[6], 1] = 0.5
    d = {'massMatrixReduced': Psi.T @ M @ Psi, 'stiffnessMatrixReduced': Psi.T @ K @ Psi, 'dampingMatrixReduced': [],
         'modeBasis': Psi, 'referencePositions': truss.POINTS.flatten()}
    d.update(truss.modal_integrals(Psi))
    d['physicsCenterOfMassTilde'] = np.zeros((3, 3)).tolist()
    return d


class Model:
    """item numbers of the built model by role; lists of all items per kind"""

    def __init__(self, mbs):
        self.mbs = mbs
        self.roles = {}  # role name -> (kind, index)
        self.items = []  # (kind, index, type name, role or None) of every item, in the order added
        self.groups = []
        self.explicit = False

    def add(self, kind, role, d):
        index = getattr(self.mbs, 'Add' + kind)(d)
        if role:
            self.roles[role] = (kind, index)
        self.items.append((kind, index, d[TYPE_KEYS[kind]], role))
        return index


def _ground(model):
    """ground body, its markers and a ground coordinate marker, shared by the groups"""
    if 'ground' in model.roles:
        return
    A = model.add
    g = A('Object', 'ground', {'objectType': 'Ground', 'referencePosition': [0., 0., 0.],
                               'VgraphicsData': [{'type': 'Line', 'data': [0, 0, 0, 1, 0, 0], 'color': [1, 0, 0, 1]}]})
    A('Marker', 'groundRigid', {'markerType': 'BodyRigid', 'bodyNumber': g, 'localPosition': [0., 0., 0.]})
    A('Marker', 'groundPosition', {'markerType': 'BodyPosition', 'bodyNumber': g, 'localPosition': [0., 0., 0.]})
    n = A('Node', 'groundNode', {'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    A('Marker', 'groundCoordinate', {'markerType': 'NodeCoordinate', 'nodeNumber': n, 'coordinate': 0})


def _marker(model, role):
    return model.roles[role][1]


def _ground_point(model, position, role=None):
    return model.add('Marker', role, {'markerType': 'BodyPosition', 'bodyNumber': _marker(model, 'ground'),
                                      'localPosition': list(position)})


def _hold(model, node, coordinates, role=None):
    """holds coordinates of a node at their reference values with coordinate constraints"""
    g = _marker(model, 'groundCoordinate')
    for c in coordinates:
        m = model.add('Marker', None, {'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': c})
        model.add('Object', role if c == coordinates[0] else None,
                  {'objectType': 'ConnectorCoordinate', 'markerNumbers': [g, m], 'offset': 0., 'factorValue1': 1.,
                   'velocityLevel': False})


def _rigid_restraint(model, bodyMarker, role=None, k=100., position=(0., 0., 0.)):
    """six linear springs (translations and rotations) between the ground frame at position and a body frame"""
    g = model.add('Marker', None, {'markerType': 'BodyRigid', 'bodyNumber': _marker(model, 'ground'), 'localPosition': list(position)})
    return model.add('Object', role, {'objectType': 'ConnectorRigidBodySpringDamper', 'markerNumbers': [g, bodyMarker],
                                      'stiffness': k * np.eye(6), 'damping': 0.1 * np.eye(6), 'rotationMarker0': np.eye(3),
                                      'rotationMarker1': np.eye(3)})


def _points(model):
    A = model.add
    n = A('Node', 'point', {'nodeType': 'Point', 'referenceCoordinates': [1., 0., 0.], 'initialCoordinates': [0.01, 0., 0.]})
    o = A('Object', 'massPoint', {'objectType': 'MassPoint', 'physicsMass': 1.5, 'nodeNumber': n,
                                  'VgraphicsData': [{'type': 'Circle', 'position': [0, 0, 0], 'radius': 0.1, 'color': [0, 0, 1, 1]}]})
    m = A('Marker', 'massPointPosition', {'markerType': 'BodyPosition', 'bodyNumber': o, 'localPosition': [0., 0., 0.]})
    g = _ground_point(model, [0., 0., 0.])
    A('Object', 'cartesianSpring', {'objectType': 'ConnectorCartesianSpringDamper', 'markerNumbers': [g, m],
                                    'stiffness': [100., 200., 300.], 'damping': [1., 1., 1.], 'offset': [1., 0., 0.]})
    A('Object', 'spring', {'objectType': 'ConnectorSpringDamper', 'markerNumbers': [g, m], 'referenceLength': 1.,
                           'stiffness': 50., 'damping': 0.5})
    A('Load', 'force', {'loadType': 'ForceVector', 'markerNumber': m, 'loadVector': [0., 0., -2.]})

    n2 = A('Node', 'point2D', {'nodeType': 'Point2D', 'referenceCoordinates': [0., 1.]})
    o2 = A('Object', 'massPoint2D', {'objectType': 'MassPoint2D', 'physicsMass': 0.5, 'nodeNumber': n2})
    m2 = A('Marker', 'point2DPosition', {'markerType': 'NodePosition', 'nodeNumber': n2})
    if model.explicit:
        A('Object', None, {'objectType': 'ConnectorCartesianSpringDamper', 'markerNumbers': [g, m2], 'stiffness': [100., 100., 0.],
                           'offset': [0., 1., 0.]})
    else:
        A('Object', 'distance', {'objectType': 'ConnectorDistance', 'markerNumbers': [g, m2], 'distance': 1.})
        A('Object', None, {'objectType': 'ConnectorCartesianSpringDamper', 'markerNumbers': [g, m2], 'stiffness': [100., 0., 0.]})
    b2 = A('Marker', None, {'markerType': 'BodyMass', 'bodyNumber': o2})
    A('Load', None, {'loadType': 'MassProportional', 'markerNumber': b2, 'loadVector': [0.5, -9.81, 0.]})


def _coordinates(model):
    A = model.add
    g = _marker(model, 'groundCoordinate')
    n = A('Node', 'node1D', {'nodeType': '1D', 'referenceCoordinates': [0.], 'initialCoordinates': [0.1]})
    A('Object', 'mass1D', {'objectType': 'Mass1D', 'physicsMass': 2., 'nodeNumber': n})
    c = A('Marker', 'coordinate1D', {'markerType': 'NodeCoordinate', 'nodeNumber': n, 'coordinate': 0})
    A('Object', 'coordinateSpring', {'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': [g, c],
                                     'stiffness': 100., 'damping': 1., 'dryFriction': 0.1, 'dryFrictionProportionalZone': 0.01})
    A('Load', 'coordinateLoad', {'loadType': 'Coordinate', 'markerNumber': c, 'load': -5.})
    data = A('Node', 'contactData', {'nodeType': 'GenericData', 'numberOfDataCoordinates': 1, 'initialCoordinates': [1.]})
    A('Object', 'contactCoordinate', {'objectType': 'ContactCoordinate', 'markerNumbers': [g, c], 'nodeNumber': data,
                                      'contactStiffness': 1e3, 'contactDamping': 1., 'offset': -0.2})

    nr = A('Node', 'node1Drot', {'nodeType': '1D', 'referenceCoordinates': [0.]})
    A('Object', 'rotationalMass1D', {'objectType': 'RotationalMass1D', 'physicsInertia': 0.2, 'nodeNumber': nr})
    cr = A('Marker', None, {'markerType': 'NodeCoordinate', 'nodeNumber': nr, 'coordinate': 0})
    A('Object', 'coordinateConstraint', {'objectType': 'ConnectorCoordinate', 'markerNumbers': [g, cr], 'offset': 0.05,
                                         'factorValue1': 1., 'velocityLevel': False})
    A('Load', None, {'loadType': 'Coordinate', 'markerNumber': cr, 'load': 1.})


def _rigid(model):
    A = model.add
    gr = _marker(model, 'groundRigid')
    n = A('Node', 'nodeEP', {'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0., 0., 0., 1., 0., 0., 0.]})
    o = A('Object', 'bodyEP', {'objectType': 'RigidBody', 'physicsMass': 2., 'physicsInertia': [1., 2., 3., 0., 0., 0.],
                               'physicsCenterOfMass': [0., 0.1, 0.], 'nodeNumber': n,
                               'VgraphicsData': [{'type': 'Text', 'position': [0, 0, 0], 'text': 'EP', 'color': [0, 0, 0, 1]}]})
    r = A('Marker', 'bodyEPRigid', {'markerType': 'BodyRigid', 'bodyNumber': o, 'localPosition': [0., 0., 0.]})
    mass = A('Marker', 'bodyEPMass', {'markerType': 'BodyMass', 'bodyNumber': o})
    A('Object', 'jointGeneric', {'objectType': 'JointGeneric', 'markerNumbers': [gr, r], 'rotationMarker0': np.eye(3).tolist(),
                                 'rotationMarker1': np.eye(3).tolist(), 'offsetUserFunctionParameters': [0.] * 6})
    A('Load', 'gravityEP', {'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., 0., -9.81]})
    A('Load', 'torque', {'loadType': 'TorqueVector', 'markerNumber': r, 'loadVector': [0., 0., 1.]})

    nx = A('Node', 'nodeRxyz', {'nodeType': 'RigidBodyRxyz', 'referenceCoordinates': [2., 0., 0., 0., 0., 0.]})
    ox = A('Object', 'bodyRxyz', {'objectType': 'RigidBody', 'physicsMass': 1., 'physicsInertia': [0.1, 0.2, 0.3, 0., 0., 0.],
                                  'nodeNumber': nx})
    rx = A('Marker', None, {'markerType': 'BodyRigid', 'bodyNumber': ox, 'localPosition': [0., 0., 0.]})
    _rigid_restraint(model, rx, 'rigidSpring', position=(2., 0., 0.))
    A('Marker', 'nodeRxyzRigid', {'markerType': 'NodeRigid', 'nodeNumber': nx})
    rot = A('Marker', 'rotationCoordinate', {'markerType': 'NodeRotationCoordinate', 'nodeNumber': nx, 'rotationCoordinate': 2})
    A('Object', None, {'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': [_marker(model, 'groundCoordinate'), rot],
                       'stiffness': 10.})
    A('Load', None, {'loadType': 'TorqueVector', 'markerNumber': rx, 'loadVector': [0.1, 0., 0.5], 'bodyFixed': True})

    nv = A('Node', 'nodeRotVec', {'nodeType': 'RigidBodyRotVecLG', 'referenceCoordinates': [0., 2., 0., 0., 0., 0.]})
    ov = A('Object', 'bodyRotVec', {'objectType': 'RigidBody', 'physicsMass': 1., 'physicsInertia': [0.1, 0.1, 0.1, 0., 0., 0.],
                                    'nodeNumber': nv})
    pv = A('Marker', None, {'markerType': 'NodePosition', 'nodeNumber': nv})
    A('Object', 'jointSpherical', {'objectType': 'JointSpherical', 'markerNumbers': [_ground_point(model, [0., 2., 0.]), pv]})
    rv = A('Marker', None, {'markerType': 'BodyRigid', 'bodyNumber': ov, 'localPosition': [0., 0., 0.]})
    _rigid_restraint(model, rv, position=(0., 2., 0.))
    A('Load', None, {'loadType': 'ForceVector', 'markerNumber': rv, 'loadVector': [1., 0., 0.], 'bodyFixed': True})


def _disc_body(model, role, position):
    r = 0.3
    m = 2.
    n = model.add('Node', role + 'Node', {'nodeType': 'RigidBodyEP', 'referenceCoordinates': list(position) + [1., 0., 0., 0.]})
    o = model.add('Object', role + 'Body', {'objectType': 'RigidBody', 'physicsMass': m, 'nodeNumber': n,
                                            'physicsInertia': [0.5 * m * r * r, 0.25 * m * r * r, 0.25 * m * r * r, 0., 0., 0.]})
    marker = model.add('Marker', None, {'markerType': 'BodyRigid', 'bodyNumber': o, 'localPosition': [0., 0., 0.]})
    return n, o, marker, r


def _rolling(model):
    A = model.add
    gr = _marker(model, 'groundRigid')
    n, o, disc, r = _disc_body(model, 'rollingDisc', (5., 0., 0.3))
    A('Object', 'jointRollingDisc', {'objectType': 'JointRollingDisc', 'markerNumbers': [gr, disc], 'discRadius': r})
    _rigid_restraint(model, disc, k=10., position=(5., 0., 0.3))
    n, o, disc, r = _disc_body(model, 'penaltyDisc', (6., 0., 0.3))
    data = A('Node', None, {'nodeType': 'GenericData', 'numberOfDataCoordinates': 3, 'initialCoordinates': [0., 0., 0.]})
    A('Object', 'rollingDiscPenalty', {'objectType': 'ConnectorRollingDiscPenalty', 'markerNumbers': [gr, disc], 'nodeNumber': data,
                                       'contactStiffness': 1e4, 'contactDamping': 10., 'dryFriction': [0.3, 0.3],
                                       'dryFrictionProportionalZone': 0.05, 'discRadius': r})
    _rigid_restraint(model, disc, k=10., position=(6., 0., 0.3))


def _planar(model):
    A = model.add
    n = A('Node', 'node2D', {'nodeType': 'RigidBody2D', 'referenceCoordinates': [0., -2., 0.]})
    o = A('Object', 'body2D', {'objectType': 'RigidBody2D', 'physicsMass': 1., 'physicsInertia': 0.1, 'nodeNumber': n})
    end = A('Marker', None, {'markerType': 'BodyPosition', 'bodyNumber': o, 'localPosition': [-0.5, 0., 0.]})
    A('Object', 'revolute2D', {'objectType': 'JointRevolute2D', 'markerNumbers': [_ground_point(model, [-0.5, -2., 0.]), end]})
    angle = A('Marker', None, {'markerType': 'NodeCoordinate', 'nodeNumber': n, 'coordinate': 2})
    A('Object', None, {'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': [_marker(model, 'groundCoordinate'), angle],
                       'stiffness': 50.})
    mass = A('Marker', None, {'markerType': 'BodyMass', 'bodyNumber': o})
    A('Load', None, {'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -9.81, 0.]})

    n = A('Node', 'node2Dslider', {'nodeType': 'RigidBody2D', 'referenceCoordinates': [0., -3., 0.]})
    o = A('Object', None, {'objectType': 'RigidBody2D', 'physicsMass': 1., 'physicsInertia': 0.1, 'nodeNumber': n})
    slider = A('Marker', None, {'markerType': 'BodyRigid', 'bodyNumber': o, 'localPosition': [0., 0., 0.]})
    rail = A('Marker', None, {'markerType': 'BodyRigid', 'bodyNumber': _marker(model, 'ground'), 'localPosition': [0., -3., 0.]})
    A('Object', 'prismatic2D', {'objectType': 'JointPrismatic2D', 'markerNumbers': [rail, slider], 'axisMarker0': [1., 0., 0.],
                                'normalMarker1': [0., 1., 0.]})
    A('Object', None, {'objectType': 'ConnectorCartesianSpringDamper', 'markerNumbers': [_ground_point(model, [0., -3., 0.]), slider],
                       'stiffness': [20., 0., 0.]})
    A('Load', None, {'loadType': 'ForceVector', 'markerNumber': slider, 'loadVector': [1., 0., 0.]})


def _generic(model):
    A = model.add
    n = A('Node', 'genericODE2Node', {'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': 2, 'referenceCoordinates': [0., 0.],
                                      'initialCoordinates': [0.1, 0.2], 'initialCoordinates_t': [0., 0.]})
    o = A('Object', 'genericODE2', {'objectType': 'GenericODE2', 'nodeNumbers': [n], 'massMatrix': np.eye(2),
                                    'stiffnessMatrix': 100. * np.eye(2), 'dampingMatrix': 0.1 * np.eye(2), 'forceVector': [1., 0.]})
    A('Marker', 'genericCoordinates', {'markerType': 'ObjectODE2Coordinates', 'objectNumber': o})
    c = A('Marker', None, {'markerType': 'NodeCoordinate', 'nodeNumber': n, 'coordinate': 1})
    A('Load', None, {'loadType': 'Coordinate', 'markerNumber': c, 'load': 0.5})


def _ode1(model):
    A = model.add
    n1 = A('Node', 'genericODE1Node', {'nodeType': 'GenericODE1', 'numberOfODE1Coordinates': 2, 'referenceCoordinates': [0., 0.],
                                       'initialCoordinates': [1., 0.]})
    A('Object', 'genericODE1', {'objectType': 'GenericODE1', 'nodeNumbers': [n1], 'systemMatrix': [[-1., 0.], [0., -2.]],
                                'rhsVector': [1., 0.]})
    A('Marker', 'ode1Coordinate', {'markerType': 'NodeODE1Coordinate', 'nodeNumber': n1, 'coordinate': 1})


def _generic_constraint(model):
    """a linear constraint on the generic coordinates (implicit and static runs only)"""
    A = model.add
    m = _marker(model, 'genericCoordinates')
    A('Object', 'coordinateVector', {'objectType': 'ConnectorCoordinateVector', 'markerNumbers': [_marker(model, 'groundCoordinate'), m],
                                     'scalingMarker0': np.zeros((0, 0)), 'scalingMarker1': [[1., 1.]], 'offset': [0.3],
                                     'velocityLevel': False})


def _cable_chain(model, x0, y0, typeName, axialNode=None, n=2, L=1.):
    h = L / n
    nodes = [model.add('Node', None, {'nodeType': 'Point2DSlope1', 'referenceCoordinates': [x0 + i * h, y0, 1., 0.]})
             for i in range(n + 1)]
    objects = []
    for i in range(n):
        d = {'objectType': typeName, 'physicsLength': h, 'physicsMassPerLength': 1., 'physicsBendingStiffness': 1.,
             'physicsAxialStiffness': 1e3, 'physicsBendingDamping': 0.01, 'physicsAxialDamping': 0.1, 'physicsReferenceAxialStrain': 0.,
             'physicsReferenceCurvature': 0., 'nodeNumbers': [nodes[i], nodes[i + 1]], 'useReducedOrderIntegration': False}
        if axialNode is not None:
            d.update(nodeNumbers=[nodes[i], nodes[i + 1], axialNode], physicsMovingMassFactor=1., physicsUseCouplingTerms=True)
        objects.append(model.add('Object', None, d))
    return nodes, objects


def _cable(model):
    A = model.add
    nodes, objects = _cable_chain(model, 0., 4., 'ANCFCable2D')
    model.roles['cable0'] = ('Object', objects[0])
    model.roles['cable1'] = ('Object', objects[1])
    _hold(model, nodes[0], [0, 1, 2, 3], 'cableClamp')
    for o in objects:
        mass = A('Marker', None, {'markerType': 'BodyMass', 'bodyNumber': o})
        A('Load', None, {'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -1., 0.]})
    # a circle above the cable, not touching it
    cn = A('Node', 'circleNode', {'nodeType': 'RigidBody2D', 'referenceCoordinates': [0.75, 4.3, 0.]})
    A('Object', None, {'objectType': 'RigidBody2D', 'physicsMass': 0.1, 'physicsInertia': 0.01, 'nodeNumber': cn})
    circle = A('Marker', None, {'markerType': 'NodeRigid', 'nodeNumber': cn})
    _hold(model, cn, [0, 1, 2])
    shape = A('Marker', 'cableShape', {'markerType': 'BodyCable2DShape', 'bodyNumber': objects[1], 'numberOfSegments': 3})
    data = A('Node', None, {'nodeType': 'GenericData', 'numberOfDataCoordinates': 3, 'initialCoordinates': [1., 1., 1.]})
    A('Object', 'circleContact', {'objectType': 'ContactCircleCable2D', 'markerNumbers': [circle, shape], 'nodeNumber': data,
                                  'numberOfContactSegments': 3, 'contactStiffness': 1e3, 'contactDamping': 0., 'circleRadius': 0.1,
                                  'offset': 0.})
    shape0 = A('Marker', None, {'markerType': 'BodyCable2DShape', 'bodyNumber': objects[0], 'numberOfSegments': 2})
    data = A('Node', None, {'nodeType': 'GenericData', 'numberOfDataCoordinates': 6, 'initialCoordinates': [1., 1., 0., 0., 0., 0.]})
    A('Object', 'frictionContact', {'objectType': 'ContactFrictionCircleCable2D', 'markerNumbers': [circle, shape0], 'nodeNumber': data,
                                    'numberOfContactSegments': 2, 'contactStiffness': 1e3, 'contactDamping': 1.,
                                    'frictionVelocityPenalty': 10., 'frictionStiffness': 0., 'frictionCoefficient': 0.2,
                                    'circleRadius': 0.1, 'offset': 0.})
    # a point sliding along the cable, held by a spring along x
    markers = [A('Marker', None, {'markerType': 'BodyCable2DCoordinates', 'bodyNumber': o}) for o in objects]
    pn = A('Node', 'slidingNode', {'nodeType': 'Point2D', 'referenceCoordinates': [0.7, 4.]})
    A('Object', None, {'objectType': 'MassPoint2D', 'physicsMass': 0.2, 'nodeNumber': pn})
    p = A('Marker', None, {'markerType': 'NodePosition', 'nodeNumber': pn})
    data = A('Node', 'slidingData', {'nodeType': 'GenericData', 'numberOfDataCoordinates': 2, 'initialCoordinates': [1., 0.7]})
    A('Object', 'slidingJoint', {'objectType': 'JointSliding2D', 'markerNumbers': [p, markers[1]], 'slidingMarkerNumbers': markers,
                                 'slidingMarkerOffsets': [0., 0.5], 'nodeNumber': data})
    A('Object', None, {'objectType': 'ConnectorCartesianSpringDamper', 'markerNumbers': [_ground_point(model, [0.7, 4., 0.]), p],
                       'stiffness': [10., 0., 0.]})


def _ale(model):
    A = model.add
    axial = A('Node', 'aleAxial', {'nodeType': 'GenericODE2', 'referenceCoordinates': [0.], 'numberOfODE2Coordinates': 1,
                                   'initialCoordinates': [0.], 'initialCoordinates_t': [0.5]})
    nodes, objects = _cable_chain(model, 0., 6., 'ALEANCFCable2D', axialNode=axial)
    model.roles['aleCable'] = ('Object', objects[0])
    for i, node in enumerate(nodes):
        _hold(model, node, [0, 1, 2, 3], 'aleClamp' if i == 0 else None)
    am = A('Marker', None, {'markerType': 'NodeCoordinate', 'nodeNumber': axial, 'coordinate': 0})
    A('Object', None, {'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': [_marker(model, 'groundCoordinate'), am],
                       'stiffness': 10., 'damping': 1.})
    markers = [A('Marker', None, {'markerType': 'BodyCable2DCoordinates', 'bodyNumber': o}) for o in objects]
    pn = A('Node', None, {'nodeType': 'Point2D', 'referenceCoordinates': [0.1, 6.]})
    A('Object', None, {'objectType': 'MassPoint2D', 'physicsMass': 0.2, 'nodeNumber': pn})
    p = A('Marker', None, {'markerType': 'NodePosition', 'nodeNumber': pn})
    data = A('Node', None, {'nodeType': 'GenericData', 'numberOfDataCoordinates': 1, 'initialCoordinates': [0.]})
    A('Object', 'aleJoint', {'objectType': 'JointALEMoving2D', 'markerNumbers': [p, markers[0]], 'slidingMarkerNumbers': markers,
                             'slidingMarkerOffsets': [0., 0.5], 'slidingOffset': 0.1, 'nodeNumbers': [data, axial],
                             'penaltyStiffness': 0.})


def _beam(model):
    A = model.add
    n0 = A('Node', None, {'nodeType': 'RigidBody2D', 'referenceCoordinates': [0., 8., 0.]})
    n1 = A('Node', 'beamTip', {'nodeType': 'RigidBody2D', 'referenceCoordinates': [1., 8., 0.]})
    b = A('Object', 'beam', {'objectType': 'BeamGeometricallyExact2D', 'nodeNumbers': [n0, n1], 'physicsLength': 1.,
                             'physicsMassPerLength': 1., 'physicsCrossSectionInertia': 0.01, 'physicsBendingStiffness': 10.,
                             'physicsAxialStiffness': 1e3, 'physicsShearStiffness': 1e3})
    _hold(model, n0, [0, 1, 2], 'beamClamp')
    mass = A('Marker', None, {'markerType': 'BodyMass', 'bodyNumber': b})
    A('Load', None, {'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., -1., 0.]})
    tip = A('Marker', None, {'markerType': 'NodePosition', 'nodeNumber': n1})
    A('Load', None, {'loadType': 'ForceVector', 'markerNumber': tip, 'loadVector': [0., -0.5, 0.]})


def _ffrf(model):
    A = model.add
    M, K = truss.truss_matrices()
    K = truss.supported_stiffness(K, TRUSS_PENALTY)
    frame = A('Node', 'ffrfFrame', {'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0., 0., 10., 1., 0., 0., 0.]})
    nodes = [frame] + [A('Node', None, {'nodeType': 'Point', 'referenceCoordinates': list(p)}) for p in truss.POINTS]
    body = A('Object', 'ffrf', {'objectType': 'FFRF', 'nodeNumbers': nodes, 'massMatrixFF': M, 'stiffnessMatrixFF': K,
                                'dampingMatrixFF': [], 'forceVector': []})
    fm = A('Marker', None, {'markerType': 'NodeRigid', 'nodeNumber': frame})
    g = A('Marker', None, {'markerType': 'BodyRigid', 'bodyNumber': _marker(model, 'ground'), 'localPosition': [0., 0., 10.]})
    A('Object', 'ffrfJoint', {'objectType': 'JointGeneric', 'markerNumbers': [g, fm], 'rotationMarker0': np.eye(3).tolist(),
                              'rotationMarker1': np.eye(3).tolist(), 'offsetUserFunctionParameters': [0.] * 6})
    sp = A('Marker', 'superPosition', {'markerType': 'SuperElementPosition', 'bodyNumber': body, 'meshNodeNumbers': [3, 4],
                                       'weightingFactors': [0.5, 0.5]})
    A('Load', None, {'loadType': 'ForceVector', 'markerNumber': sp, 'loadVector': [0.5, 0., -1.]})

    rd = reduced_body_data()
    rframe = A('Node', 'reducedFrame', {'nodeType': 'RigidBodyEP', 'referenceCoordinates': [3., 0., 10., 1., 0., 0., 0.]})
    modal = A('Node', 'modalNode', {'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': 2, 'referenceCoordinates': [0., 0.],
                                    'initialCoordinates': [1e-3, 0.], 'initialCoordinates_t': [0., 0.]})
    reduced = A('Object', 'ffrfReduced', dict(rd, objectType='FFRFreducedOrder', nodeNumbers=[rframe, modal]))
    rm = A('Marker', None, {'markerType': 'NodeRigid', 'nodeNumber': rframe})
    g = A('Marker', None, {'markerType': 'BodyRigid', 'bodyNumber': _marker(model, 'ground'), 'localPosition': [3., 0., 10.]})
    A('Object', None, {'objectType': 'JointGeneric', 'markerNumbers': [g, rm], 'rotationMarker0': np.eye(3).tolist(),
                       'rotationMarker1': np.eye(3).tolist(), 'offsetUserFunctionParameters': [0.] * 6})
    sr = A('Marker', 'superRigid', {'markerType': 'SuperElementRigid', 'bodyNumber': reduced, 'offset': [0., 0., 0.],
                                    'meshNodeNumbers': [1, 2, 3, 4], 'weightingFactors': [0.25] * 4, 'useAlternativeApproach': True})
    A('Load', None, {'loadType': 'TorqueVector', 'markerNumber': sr, 'loadVector': [0., 0., 0.2]})
    mass = A('Marker', None, {'markerType': 'BodyMass', 'bodyNumber': reduced})
    A('Load', None, {'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0., 0., -9.81]})


def _sensors(model):
    """one sensor of every type on whatever the other groups built (a point of its own when they built nothing)"""
    A = model.add
    R = model.roles
    if 'point' not in R:
        n = A('Node', 'point', {'nodeType': 'Point', 'referenceCoordinates': [1., 0., 0.]})
        o = A('Object', 'massPoint', {'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': n})
        m = A('Marker', 'massPointPosition', {'markerType': 'BodyPosition', 'bodyNumber': o, 'localPosition': [0., 0., 0.]})
        A('Object', 'cartesianSpring', {'objectType': 'ConnectorCartesianSpringDamper',
                                        'markerNumbers': [_ground_point(model, [1., 0., 0.]), m], 'stiffness': [10., 10., 10.]})
        A('Load', 'force', {'loadType': 'ForceVector', 'markerNumber': m, 'loadVector': [0., 0., -2.]})
    s = {'writeToFile': False, 'fileName': ''}
    first = A('Sensor', 'sensorNode', dict(s, sensorType='Node', nodeNumber=R['point'][1], outputVariableType=OVT.Position))
    A('Sensor', 'sensorObject', dict(s, sensorType='Object', objectNumber=R['cartesianSpring'][1], outputVariableType=OVT.Force))
    A('Sensor', 'sensorBody', dict(s, sensorType='Body', bodyNumber=R['massPoint'][1], localPosition=[0., 0., 0.],
                                   outputVariableType=OVT.Velocity))
    A('Sensor', 'sensorMarker', dict(s, sensorType='Marker', markerNumber=R['massPointPosition'][1], outputVariableType=OVT.Position))
    A('Sensor', 'sensorLoad', dict(s, sensorType='Load', loadNumber=R['force'][1]))
    if 'ffrf' in R:
        A('Sensor', 'sensorSuperElement', dict(s, sensorType='SuperElement', bodyNumber=R['ffrf'][1], meshNodeNumber=1,
                                               outputVariableType=OVT.Position))
    A('Sensor', 'sensorUser', dict(s, sensorType='UserFunction', sensorNumbers=[first], factors=[2.],
                                   sensorUserFunction=lambda mbs, t, numbers, factors, configuration:
                                   [factors[0] * float(mbs.GetSensorValues(numbers[0])[0])]))


BUILDERS = {'points': _points, 'coordinates': _coordinates, 'rigid': _rigid, 'rolling': _rolling, 'planar': _planar,
            'generic': _generic, 'ode1': _ode1, 'cable': _cable, 'ale': _ale, 'beam': _beam, 'ffrf': _ffrf, 'sensors': _sensors}


def build(mbs, groups=GROUPS, explicit=False):
    """adds the groups (in the order of GROUPS) to mbs; explicit leaves out the constraints of the explicit groups"""
    model = Model(mbs)
    model.explicit = explicit
    _ground(model)
    for name in GROUPS:
        if name in groups:
            BUILDERS[name](model)
            model.groups.append(name)
            if name == 'generic' and not explicit:
                _generic_constraint(model)
    return model


def type_census(mbs):
    """the set of (kind, type name) the system holds"""
    d = mbs.systemData
    seen = set()
    for kind, count, key in (('Node', d.NumberOfNodes(), 'nodeType'), ('Object', d.NumberOfObjects(), 'objectType'),
                             ('Marker', d.NumberOfMarkers(), 'markerType'), ('Load', d.NumberOfLoads(), 'loadType'),
                             ('Sensor', d.NumberOfSensors(), 'sensorType')):
        for i in range(count):
            seen.add((kind, getattr(mbs, 'Get' + kind)(i)[key]))
    return seen


def missing_types(mbs):
    """the item types of the tables that the system does not hold, sorted"""
    return sorted(set(ITEM_TYPES) - type_census(mbs))
