"""One small assembled model per node, object and marker type: what a test needs to
ask an item of every type for its output variables. Each builder adds the item under
test (and whatever it needs) to an empty system and returns its number."""
import numpy as np

import tobrel
import planar_cables
import ffrf_truss as truss

OVT = tobrel.OutputVariableType

# the variables a request can name (every member but _None)
ALL_VARIABLES = [name for name in OVT.__members__ if name != '_None']


# ---------------------------------------------------------------------------
# building blocks

def ground(mbs):
    return mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})


def mass_point(mbs, position=(0., 0., 0.)):
    n = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': list(position)})
    return n, mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': n})


def mass_point_2d(mbs, position=(0., 0.)):
    n = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': list(position)})
    return n, mbs.AddObject({'objectType': 'MassPoint2D', 'physicsMass': 1., 'nodeNumber': n})


def rigid_body(mbs, position=(0., 0., 0.)):
    n = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': list(position) + [1., 0., 0., 0.]})
    return n, mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': 1., 'physicsInertia': [1., 1., 1., 0., 0., 0.], 'nodeNumber': n})


def rigid_body_2d(mbs, position=(0., 0.)):
    n = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': list(position) + [0.]})
    return n, mbs.AddObject({'objectType': 'RigidBody2D', 'physicsMass': 1., 'physicsInertia': 1., 'nodeNumber': n})


def mass_1d(mbs):
    n = mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': [0.]})
    return n, mbs.AddObject({'objectType': 'Mass1D', 'physicsMass': 1., 'nodeNumber': n})


def body_marker(mbs, body, rigid=False, position=(0., 0., 0.)):
    return mbs.AddMarker({'markerType': 'BodyRigid' if rigid else 'BodyPosition', 'bodyNumber': body, 'localPosition': list(position)})


def coordinate_marker(mbs, node, coordinate=0):
    return mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': coordinate})


def data_node(mbs, values):
    return mbs.AddNode({'nodeType': 'GenericData', 'numberOfDataCoordinates': len(values), 'initialCoordinates': list(values)})


def cable(mbs, n=2, L=2., typeName='ANCFCable2D', axialNode=None):
    return planar_cables.cable(mbs, n, L, EA=1e3, typeName=typeName, axialNode=axialNode)


def axial_node(mbs):
    return mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0.], 'numberOfODE2Coordinates': 1,
                        'initialCoordinates': [0.], 'initialCoordinates_t': [0.]})


def ffrf(mbs):
    """the truss of the floating-frame tests as a full-mesh body"""
    frame = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0., 0., 0., 1., 0., 0., 0.]})
    nodes = [frame] + [mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': list(p)}) for p in truss.POINTS]
    M, K = truss.truss_matrices()
    return mbs.AddObject({'objectType': 'FFRF', 'nodeNumbers': nodes, 'massMatrixFF': M, 'stiffnessMatrixFF': truss.supported_stiffness(K),
                          'dampingMatrixFF': [], 'forceVector': []})


def ffrf_reduced(mbs):
    """the truss of the floating-frame tests reduced to one mode (node 1 along x)"""
    frame = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0., 0., 0., 1., 0., 0., 0.]})
    modal = mbs.AddNode({'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': 1, 'referenceCoordinates': [0.],
                         'initialCoordinates': [0.], 'initialCoordinates_t': [0.]})
    Psi = np.zeros((3 * len(truss.POINTS), 1))
    Psi[3, 0] = 1.
    M, _ = truss.truss_matrices()
    d = {'objectType': 'FFRFreducedOrder', 'nodeNumbers': [frame, modal], 'massMatrixReduced': Psi.T @ M @ Psi,
         'stiffnessMatrixReduced': 1e3 * np.eye(1), 'dampingMatrixReduced': [], 'modeBasis': Psi,
         'referencePositions': truss.POINTS.flatten(), 'physicsCenterOfMassTilde': np.zeros((3, 3)).tolist()}
    d.update(truss.modal_integrals(Psi))
    return mbs.AddObject(d)


def generic_ode2(mbs):
    nodes = [mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [float(i), 0., 0.]}) for i in range(2)]
    return mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': nodes, 'massMatrix': np.eye(6), 'stiffnessMatrix': np.eye(6),
                          'dampingMatrix': [], 'forceVector': []})


# ---------------------------------------------------------------------------
# nodes

NODES = {
    'Point': {'referenceCoordinates': [0., 0., 0.]},
    'PointGround': {'referenceCoordinates': [0., 0., 0.]},
    'Point2D': {'referenceCoordinates': [0., 0.]},
    'RigidBodyEP': {'referenceCoordinates': [0., 0., 0., 1., 0., 0., 0.]},
    'RigidBodyRxyz': {'referenceCoordinates': [0.] * 6},
    'RigidBodyRotVecLG': {'referenceCoordinates': [0.] * 6},
    'RigidBody2D': {'referenceCoordinates': [0.] * 3},
    '1D': {'referenceCoordinates': [0.]},
    'Point2DSlope1': {'referenceCoordinates': [0., 0., 1., 0.]},
    'GenericODE2': {'referenceCoordinates': [0., 0.], 'numberOfODE2Coordinates': 2, 'initialCoordinates': [0., 0.],
                    'initialCoordinates_t': [0., 0.]},
    'GenericODE1': {'referenceCoordinates': [0., 0.], 'numberOfODE1Coordinates': 2, 'initialCoordinates': [0., 0.]},
    'GenericData': {'numberOfDataCoordinates': 2, 'initialCoordinates': [0., 0.]},
}


def add_node(mbs, typeName):
    d = dict(NODES[typeName], nodeType=typeName)
    return mbs.AddNode(d)


# ---------------------------------------------------------------------------
# objects: builder(mbs) -> object number

def _spring_damper(mbs):
    _, b = mass_point(mbs, (1., 0., 0.))
    return mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [body_marker(mbs, ground(mbs)), body_marker(mbs, b)],
                          'referenceLength': 1., 'stiffness': 10., 'damping': 0.})


def _cartesian(mbs):
    _, b = mass_point(mbs, (1., 0., 0.))
    return mbs.AddObject({'objectType': 'ConnectorCartesianSpringDamper', 'markerNumbers': [body_marker(mbs, ground(mbs)), body_marker(mbs, b)],
                          'stiffness': [1., 1., 1.]})


def _rigid_spring(mbs):
    g = ground(mbs)
    _, b = rigid_body(mbs, (1., 0., 0.))
    return mbs.AddObject({'objectType': 'ConnectorRigidBodySpringDamper', 'markerNumbers': [body_marker(mbs, g, True), body_marker(mbs, b, True)],
                          'stiffness': np.eye(6), 'damping': np.zeros((6, 6)), 'rotationMarker0': np.eye(3), 'rotationMarker1': np.eye(3)})


def _two_coordinates(mbs):
    g = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    n, _ = mass_1d(mbs)
    return [coordinate_marker(mbs, g), coordinate_marker(mbs, n)], n


def _coordinate_spring(mbs):
    markers, _ = _two_coordinates(mbs)
    return mbs.AddObject({'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': markers, 'stiffness': 1.})


def _contact_coordinate(mbs):
    markers, _ = _two_coordinates(mbs)
    return mbs.AddObject({'objectType': 'ContactCoordinate', 'markerNumbers': markers, 'nodeNumber': data_node(mbs, [0.]),
                          'contactStiffness': 1., 'contactDamping': 0., 'offset': 0.})


def _rolling_disc_penalty(mbs):
    g = ground(mbs)
    _, b = rigid_body(mbs, (0., 0., 0.5))
    return mbs.AddObject({'objectType': 'ConnectorRollingDiscPenalty', 'markerNumbers': [body_marker(mbs, g, True), body_marker(mbs, b, True)],
                          'nodeNumber': data_node(mbs, [0., 0., 0.]), 'contactStiffness': 1e3, 'discRadius': 0.5})


def _circle_cable(mbs, friction):
    _, objects = cable(mbs, 1, 1.)
    _, disc = rigid_body_2d(mbs, (0.5, 0.3)) if friction else mass_point_2d(mbs, (0.5, 0.3))
    shape = mbs.AddMarker({'markerType': 'BodyCable2DShape', 'bodyNumber': objects[0], 'numberOfSegments': 2})
    per = 3 if friction else 1
    d = {'markerNumbers': [body_marker(mbs, disc, friction), shape], 'nodeNumber': data_node(mbs, [1.] * 2 + [0.] * (2 * (per - 1))),
         'numberOfContactSegments': 2, 'contactStiffness': 1., 'contactDamping': 0., 'circleRadius': 0.1, 'offset': 0.,
         'objectType': 'ContactCircleCable2D'}
    if friction:
        d.update(objectType='ContactFrictionCircleCable2D', frictionVelocityPenalty=1., frictionStiffness=1., frictionCoefficient=0.1)
    return mbs.AddObject(d)


def _distance(mbs):
    _, b = mass_point(mbs, (1., 0., 0.))
    return mbs.AddObject({'objectType': 'ConnectorDistance', 'markerNumbers': [body_marker(mbs, ground(mbs)), body_marker(mbs, b)], 'distance': 1.})


def _coordinate(mbs):
    markers, _ = _two_coordinates(mbs)
    return mbs.AddObject({'objectType': 'ConnectorCoordinate', 'markerNumbers': markers, 'offset': 0., 'factorValue1': 1., 'velocityLevel': False})


def _coordinate_vector(mbs):
    g = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    _, body = mass_1d(mbs)
    m1 = mbs.AddMarker({'markerType': 'ObjectODE2Coordinates', 'objectNumber': body})
    return mbs.AddObject({'objectType': 'ConnectorCoordinateVector', 'markerNumbers': [coordinate_marker(mbs, g), m1],
                          'scalingMarker0': np.zeros((1, 1)), 'scalingMarker1': np.eye(1), 'offset': [0.], 'velocityLevel': False})


def _joint_generic(mbs):
    g = ground(mbs)
    _, b = rigid_body(mbs)
    return mbs.AddObject({'objectType': 'JointGeneric', 'markerNumbers': [body_marker(mbs, g, True), body_marker(mbs, b, True)],
                          'rotationMarker0': np.eye(3), 'rotationMarker1': np.eye(3), 'offsetUserFunctionParameters': [0.] * 6})


def _joint_spherical(mbs):
    _, b = mass_point(mbs)
    return mbs.AddObject({'objectType': 'JointSpherical', 'markerNumbers': [body_marker(mbs, ground(mbs)), body_marker(mbs, b)]})


def _joint_rolling_disc(mbs):
    g = ground(mbs)
    _, b = rigid_body(mbs, (0., 0., 0.5))
    return mbs.AddObject({'objectType': 'JointRollingDisc', 'markerNumbers': [body_marker(mbs, g, True), body_marker(mbs, b, True)],
                          'discRadius': 0.5})


def _joint_revolute_2d(mbs):
    _, b = rigid_body_2d(mbs)
    return mbs.AddObject({'objectType': 'JointRevolute2D', 'markerNumbers': [body_marker(mbs, ground(mbs)), body_marker(mbs, b)]})


def _joint_prismatic_2d(mbs):
    _, b = rigid_body_2d(mbs)
    return mbs.AddObject({'objectType': 'JointPrismatic2D', 'markerNumbers': [body_marker(mbs, ground(mbs), True), body_marker(mbs, b, True)],
                          'axisMarker0': [1., 0., 0.], 'normalMarker1': [0., 1., 0.]})


def _joint_sliding_2d(mbs):
    _, objects = cable(mbs, 2, 2.)
    markers = [mbs.AddMarker({'markerType': 'BodyCable2DCoordinates', 'bodyNumber': o}) for o in objects]
    _, point = mass_point_2d(mbs, (0.3, 0.))
    return mbs.AddObject({'objectType': 'JointSliding2D', 'markerNumbers': [body_marker(mbs, point), markers[0]],
                          'slidingMarkerNumbers': markers, 'slidingMarkerOffsets': [0., 1.], 'nodeNumber': data_node(mbs, [0., 0.3])})


def _joint_ale_2d(mbs):
    axial = axial_node(mbs)
    _, objects = cable(mbs, 2, 2., 'ALEANCFCable2D', axial)
    markers = [mbs.AddMarker({'markerType': 'BodyCable2DCoordinates', 'bodyNumber': o}) for o in objects]
    _, point = mass_point_2d(mbs, (0.3, 0.))
    return mbs.AddObject({'objectType': 'JointALEMoving2D', 'markerNumbers': [body_marker(mbs, point), markers[0]],
                          'slidingMarkerNumbers': markers, 'slidingMarkerOffsets': [0., 1.], 'slidingOffset': 0.3,
                          'nodeNumbers': [data_node(mbs, [0.]), axial], 'penaltyStiffness': 0.})


OBJECTS = {
    'MassPoint': lambda mbs: mass_point(mbs)[1],
    'MassPoint2D': lambda mbs: mass_point_2d(mbs)[1],
    'Mass1D': lambda mbs: mass_1d(mbs)[1],
    'RotationalMass1D': lambda mbs: mbs.AddObject({'objectType': 'RotationalMass1D', 'physicsInertia': 1.,
                                                   'nodeNumber': mbs.AddNode({'nodeType': '1D', 'referenceCoordinates': [0.]})}),
    'RigidBody': lambda mbs: rigid_body(mbs)[1],
    'RigidBody2D': lambda mbs: rigid_body_2d(mbs)[1],
    'GenericODE2': generic_ode2,
    'GenericODE1': lambda mbs: mbs.AddObject({'objectType': 'GenericODE1', 'nodeNumbers': [add_node(mbs, 'GenericODE1')],
                                              'systemMatrix': -np.eye(2), 'rhsVector': [0., 0.]}),
    'FFRF': ffrf,
    'FFRFreducedOrder': ffrf_reduced,
    'Ground': ground,
    'ANCFCable2D': lambda mbs: cable(mbs, 1, 1.)[1][0],
    'ALEANCFCable2D': lambda mbs: cable(mbs, 1, 1., 'ALEANCFCable2D', axial_node(mbs))[1][0],
    'BeamGeometricallyExact2D': lambda mbs: mbs.AddObject({
        'objectType': 'BeamGeometricallyExact2D', 'physicsLength': 1., 'physicsMassPerLength': 1., 'physicsCrossSectionInertia': 1.,
        'physicsBendingStiffness': 1., 'physicsAxialStiffness': 1., 'physicsShearStiffness': 1.,
        'nodeNumbers': [mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [x, 0., 0.]}) for x in (0., 1.)]}),
    'ConnectorSpringDamper': _spring_damper,
    'ConnectorCartesianSpringDamper': _cartesian,
    'ConnectorRigidBodySpringDamper': _rigid_spring,
    'ConnectorCoordinateSpringDamper': _coordinate_spring,
    'ContactCoordinate': _contact_coordinate,
    'ConnectorRollingDiscPenalty': _rolling_disc_penalty,
    'ContactCircleCable2D': lambda mbs: _circle_cable(mbs, False),
    'ContactFrictionCircleCable2D': lambda mbs: _circle_cable(mbs, True),
    'ConnectorDistance': _distance,
    'ConnectorCoordinate': _coordinate,
    'ConnectorCoordinateVector': _coordinate_vector,
    'JointGeneric': _joint_generic,
    'JointSpherical': _joint_spherical,
    'JointRollingDisc': _joint_rolling_disc,
    'JointRevolute2D': _joint_revolute_2d,
    'JointPrismatic2D': _joint_prismatic_2d,
    'JointSliding2D': _joint_sliding_2d,
    'JointALEMoving2D': _joint_ale_2d,
}

# ---------------------------------------------------------------------------
# markers: builder(mbs) -> marker number

MARKERS = {
    'BodyPosition': lambda mbs: body_marker(mbs, rigid_body(mbs)[1]),
    'BodyRigid': lambda mbs: body_marker(mbs, rigid_body(mbs)[1], True),
    'BodyMass': lambda mbs: mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': rigid_body(mbs)[1]}),
    'SuperElementPosition': lambda mbs: mbs.AddMarker({'markerType': 'SuperElementPosition', 'bodyNumber': generic_ode2(mbs),
                                                       'meshNodeNumbers': [0, 1], 'weightingFactors': [0.5, 0.5]}),
    'SuperElementRigid': lambda mbs: mbs.AddMarker({'markerType': 'SuperElementRigid', 'bodyNumber': ffrf(mbs), 'offset': [0., 0., 0.],
                                                    'meshNodeNumbers': [0, 1, 2, 3], 'weightingFactors': [0.25] * 4,
                                                    'useAlternativeApproach': True}),
    'BodyCable2DShape': lambda mbs: mbs.AddMarker({'markerType': 'BodyCable2DShape', 'bodyNumber': cable(mbs, 1, 1.)[1][0],
                                                   'numberOfSegments': 2}),
    'BodyCable2DCoordinates': lambda mbs: mbs.AddMarker({'markerType': 'BodyCable2DCoordinates', 'bodyNumber': cable(mbs, 1, 1.)[1][0]}),
    'NodePosition': lambda mbs: mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': mass_point(mbs)[0]}),
    'NodeRigid': lambda mbs: mbs.AddMarker({'markerType': 'NodeRigid', 'nodeNumber': rigid_body(mbs)[0]}),
    'NodeCoordinate': lambda mbs: coordinate_marker(mbs, mass_point(mbs)[0], 1),
    'NodeODE1Coordinate': lambda mbs: mbs.AddMarker({'markerType': 'NodeODE1Coordinate', 'coordinate': 0,
                                                     'nodeNumber': mbs.GetObject(OBJECTS['GenericODE1'](mbs))['nodeNumbers'][0]}),
    'NodeRotationCoordinate': lambda mbs: mbs.AddMarker({'markerType': 'NodeRotationCoordinate', 'nodeNumber': rigid_body(mbs)[0],
                                                         'rotationCoordinate': 2}),
    'ObjectODE2Coordinates': lambda mbs: mbs.AddMarker({'markerType': 'ObjectODE2Coordinates', 'objectNumber': mass_point(mbs)[1]}),
}


def new_system():
    SC = tobrel.SystemContainer()
    return SC, SC.AddSystem()
