"""Contacts of circles with planar cables and joints sliding along cables, in solved
models against closed forms: a disc pressing on a pinned-pinned cable, a spinning
disc braked by friction, a point driven along a chain of elements, a point carried
by moving material; their checks before assembly; and steps that allocate nothing."""
import math

import numpy as np

import pytest

import tobrel
from planar_cables import cable, fix, settings

OVT = tobrel.OutputVariableType


def shape_contact(mbs, circleMarker, element, segments, radius, k, closed, friction=None):
    """contact of a circle with one cable element; the segments listed in closed start in contact, the others open"""
    shape = mbs.AddMarker({'markerType': 'BodyCable2DShape', 'bodyNumber': element, 'numberOfSegments': segments})
    perSegment = 1 if friction is None else 3
    states = [0. if j in closed else 1. for j in range(segments)] + [0.] * ((perSegment - 1) * segments)
    data = mbs.AddNode({'nodeType': 'GenericData', 'initialCoordinates': states, 'numberOfDataCoordinates': perSegment * segments})
    d = {'markerNumbers': [circleMarker, shape], 'nodeNumber': data, 'numberOfContactSegments': segments, 'contactStiffness': k,
         'contactDamping': 0., 'circleRadius': radius, 'offset': 0.}
    if friction is None:
        d['objectType'] = 'ContactCircleCable2D'
    else:
        d.update(friction, objectType='ContactFrictionCircleCable2D')
    return mbs.AddObject(d), data


# ---------------------------------------------------------------------------
# contacts

def test_disc_pressing_on_a_pinned_cable(SC, mbs):
    """mid deflection of the cable P L^3/(48 EI); the disc sinks by that plus the penetration P/k"""
    n, L, EI, r, P = 5, 1., 1., 0.1, 4.8e-3
    k = 48.  # penetration P/k of the size of the bending deflection, so that both are tested
    nodes, objects = cable(mbs, n, L, EI=EI, EA=1e5)
    for node in (nodes[0], nodes[-1]):
        fix(mbs, node, [0, 1])  # pinned: positions held, slopes free
    disc = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': [0.5 * L, r]})
    mbs.AddObject({'objectType': 'MassPoint2D', 'physicsMass': 1., 'nodeNumber': disc})
    fix(mbs, disc, [0])
    centre = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': disc})
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': centre, 'loadVector': [0, -P, 0]})
    # three segments on the middle element: the midpoint of the cable lies inside the middle segment
    shape_contact(mbs, centre, objects[n // 2], 3, r, k, closed=[1])
    mbs.Assemble()
    s = settings(1, 1)
    s.staticSolver.discontinuous.iterationTolerance = 1e-10  # the forces are small: switch until no state changes
    assert SC.StaticSolve(mbs, s)

    bending = P * L ** 3 / (48 * EI)
    middle = mbs.GetObjectOutputBody(objects[n // 2], OVT.Position, [0.5 * L / n, 0, 0])
    assert -middle[1] == pytest.approx(bending, rel=0.03)
    sink = -mbs.GetNodeOutput(disc, OVT.Displacement)[1]
    assert sink == pytest.approx(bending + P / k, rel=0.03)


def test_friction_brakes_a_spinning_disc(SC, mbs):
    """slipping on a resting cable, the disc slows down at mu m g r / J"""
    m, J, r, g, mu, omega0 = 2., 0.05, 0.2, 9.81, 0.3, 20.
    k = 1e5
    nodes, objects = cable(mbs, 2, 1., EI=10., EA=1e5)
    for node in nodes:
        fix(mbs, node, [0, 1, 2, 3])  # a cable at rest
    gap = -m * g / k  # start in the static equilibrium of the normal force
    disc = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0.5, r + gap, 0], 'initialVelocities': [0, 0, omega0]})
    body = mbs.AddObject({'objectType': 'RigidBody2D', 'physicsMass': m, 'physicsInertia': J, 'nodeNumber': disc})
    fix(mbs, disc, [0])  # the centre does not roll away
    centre = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': body, 'localPosition': [0, 0, 0]})
    mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0, -g, 0]})
    friction = {'contactDamping': 2 * 0.7 * (k * m) ** 0.5, 'frictionVelocityPenalty': 1e4, 'frictionStiffness': 0., 'frictionCoefficient': mu}
    shape_contact(mbs, centre, objects[0], 5, r, k, [4], friction)  # the disc touches the end of the first element
    shape_contact(mbs, centre, objects[1], 5, r, k, [0], friction)  # and the start of the second
    mbs.Assemble()
    T = 0.5
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(T, 500))
    omega = mbs.GetNodeOutput(disc, OVT.Coordinates_t)[2]
    # the two element ends under the disc share the normal force m g between them
    assert omega == pytest.approx(omega0 - mu * m * g * r / J * T, rel=0.02)


@pytest.mark.parametrize('friction', [None, {'contactDamping': 0., 'frictionVelocityPenalty': 1e3, 'frictionStiffness': 0.,
                                              'frictionCoefficient': 0.5}])
def test_disc_above_a_cable_falls_freely_from_contact_states_started_closed(SC, mbs, friction):
    """a disc 0.05 m above a resting cable, released at rest, with every segment's state started 'closed':
    the first step is free fall (-g dt), the states become the open gaps"""
    g, r, dt, k = 9.81, 0.1, 1e-3, 1e5
    nodes, objects = cable(mbs, 1, 1., EI=10., EA=1e5)
    for node in nodes:
        fix(mbs, node, [0, 1, 2, 3])
    disc = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0.5, r + 0.05, 0]})
    body = mbs.AddObject({'objectType': 'RigidBody2D', 'physicsMass': 1., 'physicsInertia': 0.01, 'nodeNumber': disc})
    centre = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': body, 'localPosition': [0, 0, 0]})
    mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0, -g, 0]})
    segments = 4
    contact, data = shape_contact(mbs, centre, objects[0], segments, r, k, closed=range(segments), friction=friction)
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(dt, 1, rho=1.))
    assert mbs.GetNodeOutput(disc, OVT.Coordinates_t)[:2] == pytest.approx([0., -g * dt], rel=1e-6, abs=1e-12)
    assert all(state > 0. for state in mbs.GetNodeOutput(data, OVT.Coordinates)[:segments])


@pytest.mark.parametrize('typeName', ['ContactCircleCable2D', 'ContactFrictionCircleCable2D'])
def test_contact_checks_before_assembly(mbs, typeName):
    nodes, objects = cable(mbs, 1, 1.)
    disc = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0.5, 0.2, 0]})
    body = mbs.AddObject({'objectType': 'RigidBody2D', 'physicsMass': 1., 'physicsInertia': 1., 'nodeNumber': disc})
    rigid = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': body, 'localPosition': [0, 0, 0]})
    shape = mbs.AddMarker({'markerType': 'BodyCable2DShape', 'bodyNumber': objects[0], 'numberOfSegments': 4})
    perSegment = 3 if 'Friction' in typeName else 1
    cases = [  # changed entries, data coordinates, message
        ({'numberOfContactSegments': 13}, 13 * perSegment, 'numberOfContactSegments must be <= 12'),
        ({'numberOfContactSegments': -1}, 0, None),  # refused when given
        ({}, 4 * perSegment - 1, r'NodeGenericData \(Node \d+\) must have %d coordinates \(found: %d\)' % (4 * perSegment, 4 * perSegment - 1)),
        ({'numberOfContactSegments': 3}, 3 * perSegment, r'numberOfContactSegments \(3\) must equal numberOfSegments of the BodyCable2DShape marker \(4\)'),
        ({'markerNumbers': [rigid, rigid]}, 4 * perSegment, "Marker 1 must be of type = 'BodyCable2DShape'"),
    ]
    if perSegment == 1:
        cases.append(({'contactDamping': 1.}, 4, 'contactDamping is not yet implemented; set parameter to zero'))
    contact = None
    for changes, count, message in cases:
        data = mbs.AddNode({'nodeType': 'GenericData', 'initialCoordinates': [0.] * count, 'numberOfDataCoordinates': count})
        d = {'objectType': typeName, 'name': 'contact', 'markerNumbers': [rigid, shape], 'nodeNumber': data, 'numberOfContactSegments': 4,
             'contactStiffness': 10., 'contactDamping': 0., 'circleRadius': 0.1, 'offset': 0.}
        if perSegment == 3:
            d.update(frictionVelocityPenalty=1., frictionStiffness=0., frictionCoefficient=0.2)
        d.update(changes)
        if d['numberOfContactSegments'] < 0:  # a count below its least value is refused when it is given
            with pytest.raises(RuntimeError, match="key 'numberOfContactSegments' must be >= 0, but received -1"):
                mbs.ModifyObject(contact, d) if contact is not None else mbs.AddObject(d)
            continue
        if contact is None:
            contact = mbs.AddObject(d)
        else:
            mbs.ModifyObject(contact, d)
        with pytest.raises(RuntimeError, match=typeName + ': ' + message):
            mbs.Assemble()


# ---------------------------------------------------------------------------
# joints along cables

def test_sliding_joint_follows_a_driven_point_across_elements(SC, mbs):
    """a point driven along x slides over three elements of a straight cable; marker 1 follows it and
    the sliding coordinate equals the path driven (counted once, also right after a post-Newton step)"""
    n, L, x0, v, T = 4, 2., 0.3, 2.5, 0.5
    h = L / n
    nodes, objects = cable(mbs, n, L, EI=5., EA=1e5)
    for node in nodes:
        fix(mbs, node, [0, 1])
    markers = [mbs.AddMarker({'markerType': 'BodyCable2DCoordinates', 'bodyNumber': o}) for o in objects]
    point = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': [x0, 0]})
    mbs.AddObject({'objectType': 'MassPoint2D', 'physicsMass': 0.5, 'nodeNumber': point})
    fix(mbs, point, [0], value=lambda t: v * t)
    m0 = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': point})
    data = mbs.AddNode({'nodeType': 'GenericData', 'initialCoordinates': [0, x0], 'numberOfDataCoordinates': 2})
    joint = mbs.AddObject({'objectType': 'JointSliding2D', 'markerNumbers': [m0, markers[0]], 'slidingMarkerNumbers': markers,
                           'slidingMarkerOffsets': [i * h for i in range(n)], 'nodeNumber': data})
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(T, 100))

    x = x0 + v * T  # 1.55: on element 3
    assert mbs.GetObjectOutput(joint, OVT.SlidingCoordinate) == pytest.approx(x, abs=1e-8)
    assert mbs.GetNodeOutput(point, OVT.Position)[:2] == pytest.approx([x, 0.], abs=1e-8)
    element = int(mbs.GetNodeOutput(data, OVT.Coordinates)[0])
    assert element == int(x / h)
    assert int(mbs.GetObject(joint)['markerNumbers'][1]) == int(markers[element])
    # the joint holds the point on the cable against gravity-free motion: no vertical force needed
    assert mbs.GetObjectOutput(joint, OVT.Force)[1] == pytest.approx(0., abs=1e-8)


def fixed_chain(mbs, typeName, n, L):
    """a fixed straight chain of n cable elements for a joint of typeName (the ALE joint's cable moves with
    an axial node held at 0); returns the axial node (None for the sliding joint) and the elements' markers"""
    axial = None
    if typeName == 'JointALEMoving2D':
        axial = mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0.], 'initialCoordinates': [0.],
                             'initialCoordinates_t': [0.], 'numberOfODE2Coordinates': 1})
        fix(mbs, axial, [0])
    nodes, objects = cable(mbs, n, L, EI=5., EA=1e5, typeName='ALEANCFCable2D' if axial is not None else 'ANCFCable2D', axialNode=axial)
    for node in nodes:
        fix(mbs, node, [0, 1, 2, 3])
    return axial, [mbs.AddMarker({'markerType': 'BodyCable2DCoordinates', 'bodyNumber': o}) for o in objects]


@pytest.mark.parametrize('element', [1e308, -1e308, float('nan'), float('inf'), 4., -1.])
@pytest.mark.parametrize('typeName', ['JointSliding2D', 'JointALEMoving2D'])
def test_current_element_outside_the_chain_is_refused_by_name(SC, mbs, typeName, element):
    """a current element set by hand (any number, also one that fits no Index) ends the solve with an
    error naming the joint, never a conversion of an out-of-range number"""
    n, L = 4, 2.
    axial, markers = fixed_chain(mbs, typeName, n, L)
    point = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': [0.3, 0]})
    mbs.AddObject({'objectType': 'MassPoint2D', 'physicsMass': 0.5, 'nodeNumber': point})
    m0 = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': point})
    offsets = [i * L / n for i in range(n)]
    if axial is None:
        data = mbs.AddNode({'nodeType': 'GenericData', 'initialCoordinates': [0, 0.3], 'numberOfDataCoordinates': 2})
        mbs.AddObject({'objectType': 'JointSliding2D', 'markerNumbers': [m0, markers[0]], 'slidingMarkerNumbers': markers,
                       'slidingMarkerOffsets': offsets, 'nodeNumber': data})
    else:
        data = mbs.AddNode({'nodeType': 'GenericData', 'initialCoordinates': [0], 'numberOfDataCoordinates': 1})
        mbs.AddObject({'objectType': 'JointALEMoving2D', 'markerNumbers': [m0, markers[0]], 'slidingMarkerNumbers': markers,
                       'slidingMarkerOffsets': offsets, 'slidingOffset': 0.3, 'nodeNumbers': [data, axial], 'penaltyStiffness': 0.})
    mbs.Assemble()

    def pre_step(mbs_, t):
        if t > 0.:  # a script's own state change during the run, before the second step
            state = list(mbs_.systemData.GetDataCoordinates())
            state[0] = element
            mbs_.systemData.SetDataCoordinates(state)
        return True

    mbs.SetPreStepUserFunction(pre_step)
    with pytest.raises(RuntimeError, match=r'Object%s: the current element \(data coordinate 0 of its node\) must be >= 0 and < 4' % typeName):
        SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.01, 2))


# initial element value, element it holds (None: refused at the assembly; a value that is not finite
# already by the data node)
INITIAL_ELEMENTS = [(-1.0, None), (-0.999, 0), (-0.5, 0), (0., 0), (1.7, 1), (1.999, 1), (2., None),
                    (float('nan'), None), (float('inf'), None)]


@pytest.mark.parametrize('initial, element', INITIAL_ELEMENTS)
@pytest.mark.parametrize('typeName', ['JointSliding2D', 'JointALEMoving2D'])
def test_the_initial_element_is_the_value_truncated_toward_zero(SC, mbs, typeName, initial, element):
    """two elements of length 0.5: a finite initial value in (-1, 2) starts on the element it holds truncated
    toward zero, anything else is refused at the assembly. A point at rest 0.2 into that element stays there;
    one driven over the element's end switches from that element to its neighbour (the element index 1 or 0)"""
    n, L = 2, 1.
    h = L / n
    axial, markers = fixed_chain(mbs, typeName, n, L)
    start = h * (element or 0) + 0.2
    v = 1.0 if (element or 0) == 0 else -1.0  # towards the other element: 0.5 further in T = 0.5
    point = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': [start, 0]})
    mbs.AddObject({'objectType': 'MassPoint2D', 'physicsMass': 0.5, 'nodeNumber': point})
    m0 = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': point})
    current = markers[element or 0]
    d = {'markerNumbers': [m0, current], 'slidingMarkerNumbers': markers, 'slidingMarkerOffsets': [0., h]}
    values = [initial, start] if axial is None else [initial]
    if not math.isfinite(initial):
        with pytest.raises(RuntimeError, match="key 'initialCoordinates' must hold finite numbers"):
            mbs.AddNode({'nodeType': 'GenericData', 'initialCoordinates': values, 'numberOfDataCoordinates': len(values)})
        return
    data = mbs.AddNode({'nodeType': 'GenericData', 'initialCoordinates': values, 'numberOfDataCoordinates': len(values)})
    if axial is None:
        joint = mbs.AddObject(dict(d, objectType='JointSliding2D', nodeNumber=data))
    else:
        joint = mbs.AddObject(dict(d, objectType='JointALEMoving2D', slidingOffset=start, nodeNumbers=[data, axial], penaltyStiffness=0.))
    if element is None:
        with pytest.raises(RuntimeError, match='Object%s: initial Data variable must be >= 0 and < 2' % typeName):
            mbs.Assemble()
        return
    mbs.Assemble()
    # at rest: the point stays 0.2 into its element, which the joint keeps
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.1, 10))
    assert float(mbs.GetObjectOutput(joint, OVT.SlidingCoordinate)) == pytest.approx(start, abs=1e-8)
    assert float(np.atleast_1d(mbs.GetNodeOutput(data, OVT.Coordinates))[0]) == initial  # no switch: the value as given
    assert int(mbs.GetObject(joint)['markerNumbers'][1]) == int(current)
    if axial is not None:
        return  # the ALE joint's point moves with the material only
    # driven 0.5 towards the other element: the switch goes from the element held to its neighbour
    fix(mbs, point, [0], value=lambda t: v * t)  # the displacement from the start
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.5, 50))
    assert float(mbs.GetObjectOutput(joint, OVT.SlidingCoordinate)) == pytest.approx(start + 0.5 * v, abs=1e-8)
    assert mbs.GetNodeOutput(data, OVT.Coordinates)[0] == 1 - element
    assert int(mbs.GetObject(joint)['markerNumbers'][1]) == int(markers[1 - element])


def test_bead_on_a_rail_in_the_non_classical_formulation(SC):
    """a free bead (a position marker, no orientation) slides along a fixed straight chain. In this
    formulation the sliding coordinate, restarted at zero after each step, is the multiplier of the
    tangential equation: the bead is pushed along with a force of order h, and its speed grows by
    about T h / m (1 % over 2 s at h = 0.01), half as much at half the step"""
    n, L, x0, v, mass, T = 4, 4., 0.3, 1., 2., 2.
    h = L / n

    def run(steps):
        mbs = SC.AddSystem()
        nodes, objects = cable(mbs, n, L, EI=5., EA=1e5)
        for node in nodes:
            fix(mbs, node, [0, 1, 2, 3])
        markers = [mbs.AddMarker({'markerType': 'BodyCable2DCoordinates', 'bodyNumber': o}) for o in objects]
        point = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': [x0, 0], 'initialVelocities': [v, 0]})
        mbs.AddObject({'objectType': 'MassPoint2D', 'physicsMass': mass, 'nodeNumber': point})
        m0 = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': point})
        data = mbs.AddNode({'nodeType': 'GenericData', 'initialCoordinates': [0, x0], 'numberOfDataCoordinates': 2})
        joint = mbs.AddObject({'objectType': 'JointSliding2D', 'markerNumbers': [m0, markers[0]], 'slidingMarkerNumbers': markers,
                               'slidingMarkerOffsets': [i * h for i in range(n)], 'nodeNumber': data, 'classicalFormulation': False,
                               'constrainRotation': False})
        mbs.Assemble()
        s = settings(T, steps)
        s.linearSolverType = tobrel.LinearSolverType.TOBdense  # initial accelerations from the initial velocity
        assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s) is True
        x, y, _ = mbs.GetNodeOutput(point, OVT.Position)
        assert y == pytest.approx(0., abs=1e-10)  # on the rail
        assert mbs.GetObjectOutput(joint, OVT.SlidingCoordinate) == pytest.approx(x, abs=1e-9)
        assert int(mbs.GetNodeOutput(data, OVT.Coordinates)[0]) == int(x / h)
        speed = mbs.GetNodeOutput(point, OVT.Velocity)[0]
        assert x0 + v * T < x < x0 + speed * T
        return speed / v - 1.

    growth = [run(round(T / step)) for step in (0.01, 0.005)]
    assert growth[0] == pytest.approx(T * 0.01 / mass, rel=0.1)
    assert growth[1] == pytest.approx(0.5 * growth[0], rel=0.1)


def test_ale_joint_carries_a_point_with_the_material(SC, mbs):
    """material moving at v through a resting chain of ALE elements carries the attached point along"""
    n, L, v, T, s0 = 3, 1.5, 1.2, 0.8, 0.1
    h = L / n
    axial = mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0.], 'numberOfODE2Coordinates': 1, 'initialCoordinates': [0.],
                         'initialCoordinates_t': [v]})
    nodes, objects = cable(mbs, n, L, EI=5., EA=1e5, typeName='ALEANCFCable2D', axialNode=axial)
    for node in nodes:
        fix(mbs, node, [0, 1, 2, 3])
    markers = [mbs.AddMarker({'markerType': 'BodyCable2DCoordinates', 'bodyNumber': o}) for o in objects]
    point = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': [s0, 0], 'initialVelocities': [v, 0]})  # moving with the material
    mbs.AddObject({'objectType': 'MassPoint2D', 'physicsMass': 0.2, 'nodeNumber': point})
    m0 = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': point})
    data = mbs.AddNode({'nodeType': 'GenericData', 'initialCoordinates': [0], 'numberOfDataCoordinates': 1})
    joint = mbs.AddObject({'objectType': 'JointALEMoving2D', 'markerNumbers': [m0, markers[0]], 'slidingMarkerNumbers': markers,
                           'slidingMarkerOffsets': [i * h for i in range(n)], 'slidingOffset': s0, 'nodeNumbers': [data, axial],
                           'penaltyStiffness': 0.})
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(T, 80))

    # nothing drives the axial motion along the straight cable: the material keeps its speed
    qALE = float(mbs.GetNodeOutput(axial, OVT.Coordinates))
    assert qALE == pytest.approx(v * T, rel=1e-6)
    x = s0 + qALE
    assert mbs.GetNodeOutput(point, OVT.Position)[0] == pytest.approx(x, rel=1e-6)
    assert mbs.GetObjectOutput(joint, OVT.SlidingCoordinate) == pytest.approx(x, rel=1e-9)
    element, coordinate = mbs.GetObjectOutput(joint, OVT.Coordinates)
    assert element == int(x / h) and coordinate == pytest.approx(qALE)
    assert int(mbs.GetObject(joint)['markerNumbers'][1]) == int(markers[int(element)])


def test_joint_checks_before_assembly(mbs):
    nodes, objects = cable(mbs, 2, 1.)
    markers = [mbs.AddMarker({'markerType': 'BodyCable2DCoordinates', 'bodyNumber': o}) for o in objects]
    point = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': [0.2, 0]})
    m0 = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': point})
    good = {'objectType': 'JointSliding2D', 'markerNumbers': [m0, markers[0]], 'slidingMarkerNumbers': markers,
            'slidingMarkerOffsets': [0., 0.5], 'classicalFormulation': True, 'constrainRotation': False, 'axialForce': 0.}
    cases = [  # changes, data coordinates, message
        ({'slidingMarkerOffsets': [0.]}, [0, 0], r'the slidingMarkerNumbers list \(size=2\) must have same size as the slidingMarkerOffsets list \(size=1\)'),
        ({}, [2, 0], 'initial Data variable must be >= 0 and < 2'),
        ({}, [0], r'NodeGenericData \(Node \d+\) must have 2 coordinates \(found: 1\)'),
        ({'classicalFormulation': False, 'axialForce': 1.}, [0, 0], 'in case of classicalFormulation == False, no axialForce may be applied; set axialForce=0 !'),
        ({'constrainRotation': True}, [0, 0], "in case of constrainRotation == True, Marker 0 must be of type = 'Position' \\+ 'Orientation'"),
        ({'markerNumbers': [m0, m0]}, [0, 0], "Marker 1 must be of type = 'BodyCable2DCoordinates'"),
    ]
    joint = None
    for changes, initial, message in cases:
        data = mbs.AddNode({'nodeType': 'GenericData', 'initialCoordinates': initial, 'numberOfDataCoordinates': len(initial)})
        d = dict(good, nodeNumber=data, name='joint', **changes)
        if joint is None:
            joint = mbs.AddObject(d)
        else:
            mbs.ModifyObject(joint, d)
        with pytest.raises(RuntimeError, match='ObjectJointSliding2D: ' + message):
            mbs.Assemble()

    # the penalty relation of the ALE joint divides by its stiffness
    mbs.Reset()
    axial = mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0.], 'numberOfODE2Coordinates': 1, 'initialCoordinates': [0.],
                         'initialCoordinates_t': [0.]})
    nodes, objects = cable(mbs, 1, 1., typeName='ALEANCFCable2D', axialNode=axial)
    marker = mbs.AddMarker({'markerType': 'BodyCable2DCoordinates', 'bodyNumber': objects[0]})
    point = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': [0.2, 0]})
    m0 = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': point})
    data = mbs.AddNode({'nodeType': 'GenericData', 'initialCoordinates': [0], 'numberOfDataCoordinates': 1})
    mbs.AddObject({'objectType': 'JointALEMoving2D', 'markerNumbers': [m0, marker], 'slidingMarkerNumbers': [marker], 'slidingMarkerOffsets': [0.],
                   'slidingOffset': 0.2, 'nodeNumbers': [data, axial], 'penaltyStiffness': 0., 'usePenaltyFormulation': True})
    with pytest.raises(RuntimeError, match='ObjectJointALEMoving2D: penaltyStiffness must be > 0'):
        mbs.Assemble()


def test_steps_of_cables_with_a_sliding_joint_and_a_contact_allocate_nothing(SC, mbs):
    n, L = 100, 10.
    h = L / n
    nodes, objects = cable(mbs, n, L, EI=2., EA=1e4)
    fix(mbs, nodes[0], [0, 1, 3])
    for i in range(n):
        mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': objects[i]})
        mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0, -9.81, 0]})
    markers = [mbs.AddMarker({'markerType': 'BodyCable2DCoordinates', 'bodyNumber': o}) for o in objects]
    point = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': [5.03, 0]})
    mbs.AddObject({'objectType': 'MassPoint2D', 'physicsMass': 0.5, 'nodeNumber': point})
    m0 = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': point})
    data = mbs.AddNode({'nodeType': 'GenericData', 'initialCoordinates': [50, 5.03], 'numberOfDataCoordinates': 2})
    mbs.AddObject({'objectType': 'JointSliding2D', 'markerNumbers': [m0, markers[50]], 'slidingMarkerNumbers': markers,
                   'slidingMarkerOffsets': [i * h for i in range(n)], 'nodeNumber': data})
    disc = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': [8.05, -0.3]})
    mbs.AddObject({'objectType': 'MassPoint2D', 'physicsMass': 1., 'nodeNumber': disc})
    fix(mbs, disc, [0, 1])
    centre = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': disc})
    shape_contact(mbs, centre, objects[80], 3, 0.2, 1e4, closed=[])
    mbs.Assemble()
    counts = []
    mbs.SetPreStepUserFunction(lambda mbs_, t: counts.append(tobrel.InfoStat(False)) or True)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.2, 20))
    assert counts[2] == counts[-1]


CONNECTOR_KEYS = {
    'ContactCircleCable2D': ['objectType', 'markerNumbers', 'nodeNumber', 'numberOfContactSegments', 'contactStiffness', 'contactDamping',
                             'circleRadius', 'offset', 'activeConnector', 'name', 'Vshow', 'VdrawSize', 'Vcolor'],
    'ContactFrictionCircleCable2D': ['objectType', 'markerNumbers', 'nodeNumber', 'numberOfContactSegments', 'contactStiffness',
                                     'contactDamping', 'frictionVelocityPenalty', 'frictionStiffness', 'frictionCoefficient', 'circleRadius',
                                     'offset', 'activeConnector', 'name', 'Vshow', 'VdrawSize', 'Vcolor'],
    'JointSliding2D': ['objectType', 'markerNumbers', 'slidingMarkerNumbers', 'slidingMarkerOffsets', 'nodeNumber', 'classicalFormulation',
                       'constrainRotation', 'axialForce', 'activeConnector', 'name', 'Vshow', 'VdrawSize', 'Vcolor'],
    'JointALEMoving2D': ['objectType', 'markerNumbers', 'slidingMarkerNumbers', 'slidingMarkerOffsets', 'slidingOffset', 'nodeNumbers',
                         'usePenaltyFormulation', 'penaltyStiffness', 'activeConnector', 'name', 'Vshow', 'VdrawSize', 'Vcolor'],
}


@pytest.mark.parametrize('typeName', sorted(CONNECTOR_KEYS))
def test_connector_dictionaries(mbs, typeName):
    defaults = mbs.GetObjectDefaults(typeName)
    assert list(defaults) == CONNECTOR_KEYS[typeName]
    assert [int(m) for m in defaults['markerNumbers']] == [-1, -1] and defaults['activeConnector'] is True
    assert defaults['VdrawSize'] == -1. and defaults['Vcolor'] == [-1.] * 4
    if 'numberOfContactSegments' in defaults:
        assert defaults['numberOfContactSegments'] == 3
    if typeName == 'JointSliding2D':
        assert defaults['classicalFormulation'] is True and defaults['constrainRotation'] is False
        assert defaults['slidingMarkerNumbers'] == [] and defaults['slidingMarkerOffsets'] == []
    with pytest.raises(RuntimeError, match='Object%s::GetParameter\\(...\\): illegal parameter name noKey cannot be read' % typeName):
        mbs.GetObjectParameter(mbs.AddObject(dict(defaults, name='item')), 'noKey')
