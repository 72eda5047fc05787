"""Planar cables and beams through the item interface (dictionaries, parameters,
refused input) and in solved models against closed forms: cantilever deflection
and slope, axial extension, the first bending frequency and the energy of a
swinging cable pendulum."""
import math

import numpy as np
import pytest

import tobrel
from planar_cables import cable, fix, settings

OVT = tobrel.OutputVariableType

CABLE_PHYSICS = {'physicsLength': 0.5, 'physicsMassPerLength': 2., 'physicsBendingStiffness': 3., 'physicsAxialStiffness': 1e4,
                 'physicsBendingDamping': 0.1, 'physicsAxialDamping': 0.2, 'physicsReferenceAxialStrain': 0.,
                 'physicsReferenceCurvature': 0., 'useReducedOrderIntegration': False}
ALE_PHYSICS = dict(CABLE_PHYSICS, physicsMovingMassFactor=0.5, physicsUseCouplingTerms=True)
BEAM_PHYSICS = {'physicsLength': 0.5, 'physicsMassPerLength': 2., 'physicsCrossSectionInertia': 0.01, 'physicsBendingStiffness': 3.,
                'physicsAxialStiffness': 1e4, 'physicsShearStiffness': 5e3}

# type name, dictionary keys in order, physics values, nodes (dictionaries) the element sits on
SLOPE_NODES = [{'nodeType': 'Point2DSlope1', 'referenceCoordinates': [0, 0, 1, 0]},
               {'nodeType': 'Point2DSlope1', 'referenceCoordinates': [0.5, 0, 1, 0]}]
ELEMENT_TYPES = [
    ('ANCFCable2D', ['objectType', 'physicsLength', 'physicsMassPerLength', 'physicsBendingStiffness', 'physicsAxialStiffness',
                     'physicsBendingDamping', 'physicsAxialDamping', 'physicsReferenceAxialStrain', 'physicsReferenceCurvature',
                     'nodeNumbers', 'useReducedOrderIntegration', 'name', 'Vshow', 'VdrawHeight', 'Vcolor'],
     CABLE_PHYSICS, SLOPE_NODES),
    ('ALEANCFCable2D', ['objectType', 'physicsLength', 'physicsMassPerLength', 'physicsMovingMassFactor', 'physicsBendingStiffness',
                        'physicsAxialStiffness', 'physicsBendingDamping', 'physicsAxialDamping', 'physicsReferenceAxialStrain',
                        'physicsReferenceCurvature', 'physicsUseCouplingTerms', 'nodeNumbers', 'useReducedOrderIntegration', 'name',
                        'Vshow', 'VdrawHeight', 'Vcolor'],
     ALE_PHYSICS, SLOPE_NODES + [{'nodeType': 'GenericODE2', 'referenceCoordinates': [0], 'numberOfODE2Coordinates': 1,
                                  'initialCoordinates': [0], 'initialCoordinates_t': [0]}]),
    ('BeamGeometricallyExact2D', ['objectType', 'nodeNumbers', 'physicsLength', 'physicsMassPerLength', 'physicsCrossSectionInertia',
                                  'physicsBendingStiffness', 'physicsAxialStiffness', 'physicsShearStiffness', 'name', 'Vshow',
                                  'VdrawHeight', 'Vcolor'],
     BEAM_PHYSICS, [{'nodeType': 'RigidBody2D', 'referenceCoordinates': [0, 0, 0]},
                    {'nodeType': 'RigidBody2D', 'referenceCoordinates': [0.5, 0, 0]}]),
]
IDS = [t[0] for t in ELEMENT_TYPES]


def add_element(mbs, typeName, physics, nodes, **changes):
    numbers = [mbs.AddNode(dict(n)) for n in nodes]
    d = dict(physics, objectType=typeName, nodeNumbers=numbers)
    d.update(changes)
    return mbs.AddObject(d)


# ---------------------------------------------------------------------------
# item interface

@pytest.mark.parametrize('typeName,keys,physics,nodes', ELEMENT_TYPES, ids=IDS)
def test_dictionary_round_trip_and_defaults(mbs, typeName, keys, physics, nodes):
    defaults = mbs.GetObjectDefaults(typeName)
    assert list(defaults.keys()) == keys
    assert defaults['Vshow'] is True and defaults['VdrawHeight'] == 0. and defaults['Vcolor'] == [-1., -1., -1., -1.]
    assert defaults['nodeNumbers'] == [-1] * len(nodes)
    if typeName == 'ALEANCFCable2D':
        assert defaults['physicsMovingMassFactor'] == 1. and defaults['physicsUseCouplingTerms'] is True

    n = add_element(mbs, typeName, physics, nodes)
    d = mbs.GetObject(n)
    assert list(d.keys()) == keys and d['objectType'] == typeName
    for key, value in physics.items():
        assert d[key] == value
    assert d['nodeNumbers'] == list(range(len(nodes)))
    # a dictionary read back creates the same element again
    d['name'] = 'copy'
    m = mbs.AddObject(d)
    copy = mbs.GetObject(m)
    assert {k: v for k, v in copy.items() if k != 'name'} == {k: v for k, v in d.items() if k != 'name'}

    assert mbs.GetObjectParameter(n, 'physicsMassPerLength') == 2.
    mbs.SetObjectParameter(n, 'physicsMassPerLength', 2.5)
    assert mbs.GetObjectParameter(n, 'physicsMassPerLength') == 2.5
    with pytest.raises(RuntimeError, match='Object%s::GetParameter\\(...\\): illegal parameter name physicsLength  cannot be read' % typeName):
        mbs.GetObjectParameter(n, 'physicsLength ')
    with pytest.raises(RuntimeError, match='illegal parameter name objectType cannot be modified'):
        mbs.SetObjectParameter(n, 'objectType', typeName)


@pytest.mark.parametrize('typeName,keys,physics,nodes', ELEMENT_TYPES, ids=IDS)
def test_zero_length_refused_at_assembly(mbs, typeName, keys, physics, nodes):
    add_element(mbs, typeName, physics, nodes, physicsLength=0.)
    with pytest.raises(RuntimeError, match='Object%s: physicsLength must be > 0' % typeName):
        mbs.Assemble()


def test_node_types_are_checked(mbs):
    cases = [
        # element, node dictionaries, message
        ('ANCFCable2D', CABLE_PHYSICS, [SLOPE_NODES[0], {'nodeType': 'Point2D', 'referenceCoordinates': [1, 0]}],
         "ObjectANCFCable2D: node 1 must be of type 'Point2DSlope1'|invalid node type"),
        ('ALEANCFCable2D', ALE_PHYSICS, SLOPE_NODES + [{'nodeType': 'GenericData', 'initialCoordinates': [0], 'numberOfDataCoordinates': 1}],
         "ObjectALEANCFCable2D: node 2 must be of type 'GenericODE2'"),
        ('ALEANCFCable2D', ALE_PHYSICS, SLOPE_NODES + [{'nodeType': 'GenericODE2', 'referenceCoordinates': [0, 0],
                                                        'numberOfODE2Coordinates': 2, 'initialCoordinates': [0, 0],
                                                        'initialCoordinates_t': [0, 0]}],
         r"ObjectALEANCFCable2D: NodeGenericODE2 \(Node 2\) must have 1 coordinate \(found: 2\)"),
        ('ALEANCFCable2D', ALE_PHYSICS, [SLOPE_NODES[0], {'nodeType': 'Point2D', 'referenceCoordinates': [1, 0]},
                                         ELEMENT_TYPES[1][3][2]],
         "ObjectALEANCFCable2D: node 1 must be of type 'Point2DSlope1', but found type 'Point2D'"),
    ]
    for typeName, physics, nodes, message in cases:
        mbs.Reset()
        add_element(mbs, typeName, physics, nodes)
        with pytest.raises(RuntimeError, match=message):
            mbs.Assemble()


def test_cable_markers_need_a_cable(mbs):
    body = add_element(mbs, 'BeamGeometricallyExact2D', BEAM_PHYSICS, ELEMENT_TYPES[2][3])
    mbs.AddMarker({'markerType': 'BodyCable2DShape', 'bodyNumber': body, 'numberOfSegments': 2})
    with pytest.raises(RuntimeError, match="MarkerBodyCable2DShape: body must be a 2D cable element"):
        mbs.Assemble()
    mbs.Reset()
    element = add_element(mbs, 'ANCFCable2D', CABLE_PHYSICS, SLOPE_NODES)
    with pytest.raises(RuntimeError, match="key 'numberOfSegments' must be >= 1, but received 0"):
        mbs.AddMarker({'markerType': 'BodyCable2DShape', 'bodyNumber': element, 'numberOfSegments': 0})
    m = mbs.AddMarker({'markerType': 'BodyCable2DShape', 'bodyNumber': element, 'numberOfSegments': 1})
    with pytest.raises(RuntimeError, match="parameter 'numberOfSegments' must be >= 1, but received 0"):
        mbs.SetMarkerParameter(m, 'numberOfSegments', 0)
    mbs.SetMarkerParameter(m, 'numberOfSegments', 2)
    mbs.Assemble()
    assert mbs.GetMarker(m)['numberOfSegments'] == 2
    assert mbs.GetMarkerDefaults('BodyCable2DShape')['numberOfSegments'] == 3


# ---------------------------------------------------------------------------
# solved models

def coordinate_load(mbs, node, coordinate, value):
    m = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': coordinate})
    mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': m, 'load': value})


def static_solve(SC, mbs):
    mbs.Assemble()
    assert SC.StaticSolve(mbs, settings())


@pytest.mark.parametrize('n', [1, 4])
def test_cable_cantilever_tip_load(SC, mbs, n):
    """tip deflection F L^3/(3 EI) and slope F L^2/(2 EI): cubic elements are exact for a tip load"""
    L, EI, EA, F = 2., 3., 1e4, -1e-4
    nodes, _ = cable(mbs, n, L, EI, EA)
    fix(mbs, nodes[0], [0, 1, 3])  # position and slope direction; the slope may stretch with the axis
    coordinate_load(mbs, nodes[-1], 1, F)
    static_solve(SC, mbs)
    u = mbs.GetNodeOutput(nodes[-1], OVT.Coordinates)
    assert u[1] == pytest.approx(F * L ** 3 / (3 * EI), rel=1e-5)
    assert u[3] == pytest.approx(F * L ** 2 / (2 * EI), rel=1e-5)
    # the bending moment of the last element at its end is zero, at its start F h
    h = L / n
    assert mbs.GetObjectOutputBody(n - 1, OVT.TorqueLocal, [0, 0, 0]) == pytest.approx(F * h, rel=1e-4)


def test_cable_axial_extension(SC, mbs):
    L, EA, F = 1.5, 1e4, 2.
    nodes, _ = cable(mbs, 3, L, 1., EA)
    fix(mbs, nodes[0], [0, 1, 3])
    coordinate_load(mbs, nodes[-1], 0, F)
    static_solve(SC, mbs)
    assert mbs.GetNodeOutput(nodes[-1], OVT.Coordinates)[0] == pytest.approx(F * L / EA, rel=1e-6)
    assert mbs.GetObjectOutputBody(1, OVT.ForceLocal, [0.2, 0, 0]) == pytest.approx(F, rel=1e-5)
    assert mbs.GetObjectOutputBody(1, OVT.StrainLocal, [0.2, 0, 0]) == pytest.approx(F / EA, rel=1e-5)


@pytest.mark.parametrize('n', [1, 3])
def test_beam_cantilever_tip_load(SC, mbs, n):
    """the one-point rule gives F L^3/(3 EI) (1 - 1/(4 n^2)) + F L/(GA) for n linear elements"""
    L, EI, EA, GA, F = 2., 3., 1e7, 50., -1e-5
    h = L / n
    nodes = [mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [i * h, 0, 0]}) for i in range(n + 1)]
    for i in range(n):
        mbs.AddObject(dict(BEAM_PHYSICS, objectType='BeamGeometricallyExact2D', nodeNumbers=[nodes[i], nodes[i + 1]], physicsLength=h,
                           physicsBendingStiffness=EI, physicsAxialStiffness=EA, physicsShearStiffness=GA))
    fix(mbs, nodes[0], [0, 1, 2])
    coordinate_load(mbs, nodes[-1], 1, F)
    static_solve(SC, mbs)
    u = mbs.GetNodeOutput(nodes[-1], OVT.Coordinates)
    expected = F * L ** 3 / (3 * EI) * (1 - 1 / (4 * n * n)) + F * L / GA
    assert u[1] == pytest.approx(expected, rel=1e-5)
    assert u[2] == pytest.approx(F * L ** 2 / (2 * EI), rel=1e-5)  # nodal rotations are exact
    # outputs of the beam: curvature and rotation from its kinematics
    kappa = mbs.GetObjectOutputBody(n - 1, OVT.CurvatureLocal, [0, 0, 0])
    assert kappa == pytest.approx(F * h / 2 / EI, rel=1e-4)  # moment at the midpoint of the last element
    strain = mbs.GetObjectOutputBody(n - 1, OVT.StrainLocal, [0, 0, 0])
    assert strain[1] == pytest.approx(F / GA, rel=1e-4)  # shear strain r'.n = w' - theta from the shear force
    assert mbs.GetObjectOutputBody(n - 1, OVT.Rotation, [h / 2, 0, 0]) == pytest.approx(u[2], rel=1e-9)


def cantilever_mode(x, L):
    """first bending mode of a clamped-free Euler-Bernoulli beam and its slope"""
    b = 1.8751040687119611 / L
    s = (math.cosh(b * L) + math.cos(b * L)) / (math.sinh(b * L) + math.sin(b * L))
    w = math.cosh(b * x) - math.cos(b * x) - s * (math.sinh(b * x) - math.sin(b * x))
    dw = b * (math.sinh(b * x) + math.sin(b * x) - s * (math.cosh(b * x) - math.cos(b * x)))
    return w, dw


def test_first_bending_frequency_of_a_cantilever(SC, mbs, tmp_path):
    """released from its first mode shape, the tip swings with 1.875^2 sqrt(EI/(rhoA L^4))"""
    L, EI, EA, rhoA, n = 1., 1., 1e4, 1., 8
    h = L / n
    amplitude = 1e-3
    nodes = []
    for i in range(n + 1):
        w, dw = cantilever_mode(i * h, L)
        nodes.append(mbs.AddNode({'nodeType': 'Point2DSlope1', 'referenceCoordinates': [i * h, 0, 1, 0],
                                  'initialCoordinates': [0, amplitude * w, 0, amplitude * dw]}))
    for i in range(n):
        mbs.AddObject(dict(CABLE_PHYSICS, objectType='ANCFCable2D', physicsLength=h, physicsMassPerLength=rhoA, physicsBendingStiffness=EI,
                           physicsAxialStiffness=EA, physicsBendingDamping=0., physicsAxialDamping=0., nodeNumbers=[nodes[i], nodes[i + 1]]))
    fix(mbs, nodes[0], [0, 1, 3])
    fileName = str(tmp_path / 'tip.txt')
    mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': nodes[-1], 'outputVariableType': OVT.Coordinates, 'fileName': fileName,
                   'writeToFile': True})
    mbs.Assemble()
    omega = 1.8751040687119611 ** 2 * math.sqrt(EI / (rhoA * L ** 4))
    period = 2 * math.pi / omega
    s = tobrel.SimulationSettings()
    s.timeIntegration.endTime = 2.2 * period
    s.timeIntegration.numberOfSteps = 440
    s.timeIntegration.generalizedAlpha.spectralRadius = 1.
    s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    s.solutionSettings.writeSolutionToFile = False
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    data = np.loadtxt(fileName, comments='#', delimiter=',')
    t, y = data[:, 0], data[:, 2]
    # times of the downward zero crossings, interpolated linearly
    crossings = [t[i] - y[i] * (t[i + 1] - t[i]) / (y[i + 1] - y[i]) for i in range(len(y) - 1) if y[i] > 0 >= y[i + 1]]
    assert len(crossings) >= 2
    measured = crossings[1] - crossings[0]
    assert measured == pytest.approx(period, rel=0.01)


def test_swinging_cable_pendulum_conserves_energy(SC, mbs):
    """a cable pinned at one end swings down under gravity: kinetic + gravity + elastic energy stay constant
    with the undamped trapezoidal rule (spectral radius 1)"""
    n, L, EI, EA, rhoA, g = 4, 1., 0.5, 500., 1.2, 9.81
    h = L / n
    nodes, _ = cable(mbs, n, L, EI, EA, rhoA)
    fix(mbs, nodes[0], [0, 1])  # a pin: the slope is free
    for i in range(n):
        m = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': i})
        mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': m, 'loadVector': [0, -g, 0]})
    mbs.Assemble()
    s = tobrel.SimulationSettings()
    s.timeIntegration.endTime = 0.6
    s.timeIntegration.numberOfSteps = 600
    s.timeIntegration.generalizedAlpha.spectralRadius = 1.
    s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    s.solutionSettings.writeSolutionToFile = False

    hermite = rhoA * h / 420 * np.array([[156, 22 * h, 54, -13 * h], [22 * h, 4 * h * h, 13 * h, -3 * h * h],
                                         [54, 13 * h, 156, -22 * h], [-13 * h, -3 * h * h, -22 * h, 4 * h * h]])
    massIntegral = rhoA * np.array([h / 2, h * h / 12, h / 2, -h * h / 12])
    points, weights = np.polynomial.legendre.leggauss(5)

    def energy():
        E = 0.
        for i in range(n):
            q = np.concatenate([mbs.GetNodeOutput(nodes[j], OVT.Coordinates) + [j * h, 0, 1, 0] for j in (i, i + 1)])
            v = np.concatenate([mbs.GetNodeOutput(nodes[j], OVT.Coordinates_t) for j in (i, i + 1)])
            for c in (0, 1):  # x and y parts of the Hermite interpolation
                E += 0.5 * v[c::2] @ hermite @ v[c::2]
            E += g * massIntegral @ q[1::2]
            for xi, w in zip(points, weights):
                x = 0.5 * h * (xi + 1)
                eps = mbs.GetObjectOutputBody(i, OVT.StrainLocal, [x, 0, 0])
                kappa = mbs.GetObjectOutputBody(i, OVT.CurvatureLocal, [x, 0, 0])
                E += 0.5 * h * w * (0.5 * EA * eps ** 2 + 0.5 * EI * kappa ** 2)
        return E

    E0 = energy()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    tip = mbs.GetNodeOutput(nodes[-1], OVT.Position)
    assert tip[1] < -0.5 * L  # it has swung down
    drop = rhoA * L * g * 0.5 * L  # scale: the potential energy released by a fall of half the length
    assert abs(energy() - E0) < 2e-3 * drop


@pytest.mark.parametrize('reduced, damping', [(False, 0.), (True, 0.), (False, 0.5)])
def test_cable_jacobian_equals_difference_quotients_of_its_forces(SC, mbs, reduced, damping):
    """the analytic stiffness jacobian of a stretched, bent and pre-curved cable element (both integration
    rules; with damping that of the automatic differentiation, at non-zero velocities) equals central
    difference quotients of its forces; without damping it is symmetric (a strain energy's Hessian)"""
    nodes = [mbs.AddNode({'nodeType': 'Point2DSlope1', 'referenceCoordinates': r})
             for r in ([0., 0., 1., 0.], [0.5, 0.1, 0.9, 0.4])]
    mbs.AddObject({'objectType': 'ANCFCable2D', 'physicsLength': 0.5, 'physicsMassPerLength': 1., 'physicsBendingStiffness': 2.,
                   'physicsAxialStiffness': 1e3, 'physicsBendingDamping': damping, 'physicsAxialDamping': 10. * damping,
                   'physicsReferenceAxialStrain': 0.01, 'physicsReferenceCurvature': 0.3, 'nodeNumbers': nodes,
                   'useReducedOrderIntegration': reduced})
    mbs.Assemble()
    solver = tobrel.MainSolverImplicitSecondOrder()
    assert solver.InitializeSolver(mbs, settings())
    q0 = np.array([0.01, -0.02, 0.05, 0.1, -0.03, 0.04, -0.1, 0.2])
    data = mbs.systemData
    data.SetODE2Coordinates_t([0.3, -0.1, 0.2, 0.5, -0.4, 0.1, 0.6, -0.2])

    def rhs(q):
        data.SetODE2Coordinates(list(q))
        solver.ComputeODE2RHS(mbs)
        return np.array(solver.GetSystemResidual())

    eps = 1e-6
    differences = np.array([(rhs(q0 + eps * e) - rhs(q0 - eps * e)) / (2 * eps) for e in np.eye(8)]).T
    data.SetODE2Coordinates(list(q0))
    solver.ComputeJacobianODE2RHS(mbs)
    jacobian = np.array(solver.GetSystemJacobian())
    assert np.allclose(jacobian, differences, rtol=1e-6, atol=1e-6 * np.abs(differences).max())
    assert damping != 0. or np.allclose(jacobian, jacobian.T, rtol=1e-12, atol=1e-12 * np.abs(jacobian).max())
