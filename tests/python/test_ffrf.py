"""Floating-frame flexible bodies (full mesh "FFRF" and modally reduced "FFRFreducedOrder") on a
small truss (ffrf_truss.py): inertia invariants, rigid motion without loads, static deflection,
modal frequencies, reduced body with all modes against the full mesh, consistency messages."""
import numpy as np
import pytest

import tobrel
import closed_forms
from ffrf_truss import POINTS, MASSES, BAR_STIFFNESS, SUPPORTED, PENALTY, truss_matrices, supported_stiffness, modal_integrals

OVT = tobrel.OutputVariableType


def free_coordinates():
    return [k for k in range(3 * len(POINTS)) if k not in SUPPORTED]


def frame_node(mbs, v0=(0., 0., 0.), w0=(0., 0., 0.)):
    # Euler parameters at rest: p_t = 1/2 G^T w with p = (1, 0, 0, 0)
    p_t = [0.] + [0.5 * w for w in w0]
    return mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0., 0., 0., 1., 0., 0., 0.],
                        'initialVelocities': list(v0) + p_t})


def add_full_body(mbs, sparse=False, v0=(0., 0., 0.), w0=(0., 0., 0.), u0=None, **extra):
    """the truss as FFRF body; mesh-node coordinates are displacements in the body frame, u0 their initial values"""
    M, K = truss_matrices()
    frame = frame_node(mbs, v0, w0)
    u0 = np.zeros(3 * len(POINTS)) if u0 is None else u0
    nodes = [frame] + [mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': list(p), 'initialCoordinates': list(u0[3 * k:3 * k + 3])})
                       for k, p in enumerate(POINTS)]
    mass, stiffness = M, supported_stiffness(K)
    if sparse:
        mass, stiffness = tobrel.MatrixContainer(), tobrel.MatrixContainer()
        mass.SetWithDenseMatrix(M, useDenseMatrix=False)
        stiffness.SetWithDenseMatrix(supported_stiffness(K), useDenseMatrix=False)
    d = {'objectType': 'FFRF', 'nodeNumbers': nodes, 'massMatrixFF': mass, 'stiffnessMatrixFF': stiffness,
         'dampingMatrixFF': [], 'forceVector': []}
    d.update(extra)
    return mbs.AddObject(d), frame, nodes


def add_reduced_body(mbs, Psi, Mr, Kr, q0=None, v0=(0., 0., 0.), w0=(0., 0., 0.), **extra):
    nm = Psi.shape[1]
    frame = frame_node(mbs, v0, w0)
    modal = mbs.AddNode({'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': nm, 'referenceCoordinates': [0.] * nm,
                         'initialCoordinates': list(q0) if q0 is not None else [0.] * nm,
                         'initialCoordinates_t': [0.] * nm})
    d = {'objectType': 'FFRFreducedOrder', 'nodeNumbers': [frame, modal], 'massMatrixReduced': Mr, 'stiffnessMatrixReduced': Kr,
         'dampingMatrixReduced': [], 'modeBasis': Psi, 'referencePositions': POINTS.flatten(),
         'physicsCenterOfMassTilde': np.zeros((3, 3)).tolist()}
    d.update(modal_integrals(Psi))
    d.update(extra)
    return mbs.AddObject(d), frame, modal


def settings(end_time, steps, rho=0.8, initial_accelerations=True, sparse=False):
    s = tobrel.SimulationSettings()
    s.timeIntegration.endTime = end_time
    s.timeIntegration.numberOfSteps = steps
    s.timeIntegration.verboseMode = 0
    s.timeIntegration.generalizedAlpha.spectralRadius = rho
    s.timeIntegration.generalizedAlpha.computeInitialAccelerations = initial_accelerations
    s.timeIntegration.newton.relativeTolerance = 1e-10
    s.timeIntegration.newton.absoluteTolerance = 1e-12
    s.solutionSettings.writeSolutionToFile = False
    s.solutionSettings.sensorsWritePeriod = end_time
    if sparse:
        s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    return s


def clamp(mbs, node, coordinates=7):
    """fixes all coordinates of a node by a stiff generic spring"""
    mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': [], 'stiffnessMatrix': PENALTY * np.eye(coordinates),
                   'dampingMatrix': [], 'forceVector': []})


# ---------------------------------------------------------------------------
def test_inertia_invariants_after_assembly(SC):
    mbs = SC.AddSystem()
    body, _, _ = add_full_body(mbs)
    before = mbs.GetObject(body)
    assert before['physicsMass'] == 0 and before['objectIsInitialized'] is False
    assert np.array_equal(before['physicsInertia'], np.eye(3)) and before['physicsCenterOfMass'] == [0, 0, 0]
    mbs.Assemble()
    d = mbs.GetObject(body)
    m = MASSES.sum()
    com = MASSES @ POINTS / m
    J = sum(mi * (p @ p * np.eye(3) - np.outer(p, p)) for mi, p in zip(MASSES, POINTS))
    assert d['physicsMass'] == pytest.approx(m, rel=1e-14)
    assert np.allclose(d['physicsCenterOfMass'], com, rtol=1e-14)
    assert np.allclose(d['physicsInertia'], J, rtol=1e-14)
    assert d['objectIsInitialized'] is True and d['coordinateIndexPerNode'] == [0, 7, 10, 13, 16, 19]


@pytest.mark.parametrize('sparse', [False, True])
def test_free_fall_is_rigid_and_follows_the_parabola(SC, sparse):
    """a mass-proportional load reaches the mesh coordinates too: the body falls without deforming"""
    mbs = SC.AddSystem()
    v0, g = np.array([1., 0.5, 2.]), np.array([0., 0., -9.81])
    body, frame, _ = add_full_body(mbs, sparse=sparse, v0=v0)
    marker = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': marker, 'loadVector': list(g)})
    mbs.Assemble()
    t = 0.5
    # the mass matrix of a free mesh in a floating frame is singular in the mesh's rigid motion; the
    # supports are stiff springs, so initial accelerations cannot come from the mass matrix alone
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(t, 50, initial_accelerations=False, sparse=sparse)) is True
    for k in range(len(POINTS)):
        assert np.allclose(mbs.GetObjectOutputSuperElement(body, OVT.DisplacementLocal, k), 0., atol=1e-12)
    com = MASSES @ np.array([mbs.GetObjectOutputSuperElement(body, OVT.Position, k) for k in range(len(POINTS))]) / MASSES.sum()
    x0 = MASSES @ POINTS / MASSES.sum()
    x, _ = closed_forms.free_fall(x0, v0, g, t)
    # generalized-alpha started with zero acceleration lags the parabola by O(h g t)
    assert np.allclose(com, x, atol=0.01 * t * 9.81 * t)
    assert np.allclose(mbs.GetNodeOutput(frame, OVT.Velocity), v0 + g * t, atol=0.02 * 9.81 * t)


def test_spin_conserves_angular_momentum(SC):
    """a free, spinning truss: the angular momentum and the momentum of its mesh nodes stay constant.
    The run starts without initial accelerations (see the free fall), which costs a first-order error
    in the first step; the momenta after that step are compared with those at the end."""
    w0 = np.array([0.3, -0.4, 2.])

    def momenta(end_time, h):
        mbs = SC.AddSystem()
        body, _, _ = add_full_body(mbs, w0=w0)
        mbs.Assemble()
        assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(end_time, round(end_time / h), initial_accelerations=False)) is True
        r = np.array([mbs.GetObjectOutputSuperElement(body, OVT.Position, k) for k in range(len(POINTS))])
        v = np.array([mbs.GetObjectOutputSuperElement(body, OVT.Velocity, k) for k in range(len(POINTS))])
        deformation = max(np.linalg.norm(mbs.GetObjectOutputSuperElement(body, OVT.DisplacementLocal, k)) for k in range(len(POINTS)))
        return sum(m * np.cross(ri, vi) for m, ri, vi in zip(MASSES, r, v)), MASSES @ v, deformation

    errors = []
    for h in (1. / 200, 1. / 400):
        H1, P1, _ = momenta(h, h)
        H, P, deformation = momenta(1., h)
        errors.append([np.linalg.norm(H - H1) / np.linalg.norm(H1), np.linalg.norm(P - P1) / np.linalg.norm(P1)])
        # the centrifugal forces stretch the truss
        assert 1e-6 < deformation < 1e-1
    # the integrator's error in both momenta vanishes with the step size
    errors = np.array(errors)
    assert np.all(errors[1] < 2e-4) and np.all(errors[1] < 0.6 * errors[0])


def angular_momentum_about_center_of_mass(r, v):
    c, vc = MASSES @ r / MASSES.sum(), MASSES @ v / MASSES.sum()
    return sum(m * np.cross(ri - c, vi - vc) for m, ri, vi in zip(MASSES, r, v))


def spinning_truss_of_mass_points(SC, w0, g, end_time, h):
    """the truss as five mass points and bar springs, spinning and falling: the angular momentum about the centre of mass at the end"""
    mbs = SC.AddSystem()
    markers = []
    for p, m in zip(POINTS, MASSES):
        node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': list(p), 'initialVelocities': list(np.cross(w0, p))})
        mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': float(m), 'nodeNumber': node})
        markers.append(mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': node}))
        mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': markers[-1], 'loadVector': list(m * g)})
    for i in range(len(POINTS)):
        for j in range(i + 1, len(POINTS)):
            L = np.linalg.norm(POINTS[j] - POINTS[i])
            mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [markers[i], markers[j]], 'stiffness': BAR_STIFFNESS / L,
                           'damping': 0., 'referenceLength': L})
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(end_time, round(end_time / h), initial_accelerations=False)) is True
    r = np.array([mbs.GetNodeOutput(k, OVT.Position) for k in range(len(POINTS))])
    v = np.array([mbs.GetNodeOutput(k, OVT.Velocity) for k in range(len(POINTS))])
    return angular_momentum_about_center_of_mass(r, v)


@pytest.mark.parametrize('reduced', [False, True])
def test_gravity_exerts_no_torque_on_a_spinning_deforming_body(SC, reduced):
    """uniform gravity has no moment about the centre of mass of the deformed body: a spinning truss,
    stretched by its rotation, keeps its angular momentum about it, as the same truss of mass points and
    springs does (the reduced body has all modes of the supported mesh). The floating-frame runs start
    without initial accelerations (see the free fall): their momentum after the first step is the reference."""
    w0, g, h, end_time = np.array([0., 0., 2.]), np.array([0., -9.81, 0.]), 0.005, 1.
    M, K = truss_matrices()
    Psi = np.eye(3 * len(POINTS))[:, free_coordinates()]

    def floating_frame_body(end):
        mbs = SC.AddSystem()
        if reduced:
            body, _, _ = add_reduced_body(mbs, Psi, Psi.T @ M @ Psi, Psi.T @ K @ Psi, w0=w0)
        else:
            body, _, _ = add_full_body(mbs, w0=w0)
        marker = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
        mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': marker, 'loadVector': list(g)})
        mbs.Assemble()
        assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(end, round(end / h), initial_accelerations=False)) is True
        r = np.array([mbs.GetObjectOutputSuperElement(body, OVT.Position, k) for k in range(len(POINTS))])
        v = np.array([mbs.GetObjectOutputSuperElement(body, OVT.Velocity, k) for k in range(len(POINTS))])
        deformation = max(np.linalg.norm(mbs.GetObjectOutputSuperElement(body, OVT.DisplacementLocal, k)) for k in range(len(POINTS)))
        return angular_momentum_about_center_of_mass(r, v), deformation, r

    H0 = angular_momentum_about_center_of_mass(POINTS, np.cross(w0, POINTS))
    H1, _, _ = floating_frame_body(h)
    H, deformation, r = floating_frame_body(end_time)
    points = spinning_truss_of_mass_points(SC, w0, g, end_time, h)
    assert 1e-4 < deformation < 1e-1  # the body deforms
    c0 = MASSES @ POINTS / MASSES.sum()
    x, _ = closed_forms.free_fall(c0, np.cross(w0, c0), g, end_time)
    assert np.allclose(MASSES @ r / MASSES.sum(), x, atol=0.01 * 9.81 * end_time ** 2)  # and falls
    # a moment of the load about the deformed centre of mass changed the momentum by 3 %
    assert np.linalg.norm(H - H1) < 1e-4 * np.linalg.norm(H0)
    assert np.linalg.norm(points - H0) < 1e-4 * np.linalg.norm(H0)
    assert np.linalg.norm(H - points) < 1e-3 * np.linalg.norm(H0)


@pytest.mark.parametrize('sparse', [False, True])
def test_static_deflection_equals_direct_solution(SC, sparse):
    mbs = SC.AddSystem()
    n = len(POINTS)
    F = np.zeros(7 + 3 * n)
    F[7 + 3 * 3:7 + 3 * 3 + 3] = [10., -20., 5.]
    F[7 + 3 * 4 + 2] = -30.
    body, frame, _ = add_full_body(mbs, sparse=sparse, forceVector=F)
    clamp(mbs, frame)
    mbs.Assemble()
    s = settings(1., 1, sparse=sparse)
    s.staticSolver.verboseMode = 0
    s.staticSolver.newton.relativeTolerance = 1e-12
    assert SC.StaticSolve(mbs, s) is True
    _, K = truss_matrices()
    free = free_coordinates()
    u = np.zeros(3 * n)
    u[free] = np.linalg.solve(K[np.ix_(free, free)], F[7:][free])
    computed = np.concatenate([mbs.GetObjectOutputSuperElement(body, OVT.DisplacementLocal, k) for k in range(n)])
    assert np.allclose(computed, u, rtol=1e-7, atol=1e-9 * np.abs(u).max())


def reduced_pair():
    """a 2-mode reduced model: mode shapes of the truss's free coordinates, with non-diagonal reduced matrices"""
    M, K = truss_matrices()
    free = free_coordinates()
    Psi = np.zeros((3 * len(POINTS), 2))
    Psi[free[3], 0] = 1.
    Psi[free[5], 1] = 1.
    Psi[free[6], 1] = 0.5
    return Psi, Psi.T @ M @ Psi, Psi.T @ K @ Psi


def test_reduced_frequencies_with_clamped_frame(SC):
    """each eigenvector of (K_r, M_r) oscillates with omega = sqrt(eigenvalue), as the exact discrete
    solution of the integrator for that frequency"""
    Psi, Mr, Kr = reduced_pair()
    eigenvalues, vectors = np.linalg.eig(np.linalg.solve(Mr, Kr))
    h, steps, rho = 1e-3, 200, 0.9
    for i in range(2):
        mbs = SC.AddSystem()
        q0 = 1e-3 * vectors[:, i] / np.linalg.norm(vectors[:, i])
        _, frame, modal = add_reduced_body(mbs, Psi, Mr, Kr, q0=q0)
        clamp(mbs, frame)
        mbs.Assemble()
        assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(h * steps, steps, rho=rho)) is True
        u, _ = closed_forms.generalized_alpha_oscillator(1., 0., np.sqrt(eigenvalues[i].real), h, steps, rho)
        assert np.allclose(mbs.GetNodeOutput(modal, OVT.Coordinates), u * q0, atol=1e-9)


def test_reduced_body_with_all_modes_moves_as_the_full_mesh(SC):
    """mode basis = the free coordinates of the truss: a spinning, vibrating body under gravity"""
    M, K = truss_matrices()
    free = free_coordinates()
    Psi = np.eye(3 * len(POINTS))[:, free]
    w0, v0, g = np.array([0.5, -1., 3.]), np.array([0.1, 0., 0.3]), [0., -9.81, 0.]
    u0 = np.zeros(3 * len(POINTS))
    u0[free] = 1e-3 * np.arange(1, len(free) + 1)
    outputs = []
    for reduced in (False, True):
        mbs = SC.AddSystem()
        if reduced:
            body, _, _ = add_reduced_body(mbs, Psi, Psi.T @ M @ Psi, Psi.T @ K @ Psi, q0=Psi.T @ u0, v0=v0, w0=w0)
        else:
            body, _, _ = add_full_body(mbs, v0=v0, w0=w0, u0=u0)
        marker = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
        mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': marker, 'loadVector': g})
        mbs.Assemble()
        assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.2, 100, initial_accelerations=False)) is True
        outputs.append(np.array([mbs.GetObjectOutputSuperElement(body, OVT.Position, k) for k in range(len(POINTS))]))
    assert np.abs(outputs[0] - outputs[1]).max() < 1e-6
    assert np.abs(outputs[0] - (POINTS + np.array(v0) * 0.2)).max() > 0.1  # the bodies did move and spin


# ---------------------------------------------------------------------------
def modify(mbs, body, **changes):
    d = mbs.GetObject(body)
    d.update(changes)
    mbs.ModifyObject(body, d)


def consistency_cases():
    """(name, builder(mbs) adding the inconsistent item, expected message start)"""
    M, K = truss_matrices()
    Psi, Mr, Kr = reduced_pair()

    def full(**changes):
        def build(mbs):
            add_full_body(mbs, **changes)
        return build

    def reduced(**changes):
        def build(mbs):
            add_reduced_body(mbs, Psi, Mr, Kr, **changes)
        return build

    def full_with_bad_node(mbs):
        body, frame, nodes = add_full_body(mbs)
        node = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0., 0., 0., 1., 0., 0., 0.]})
        modify(mbs, body, nodeNumbers=nodes[:-1] + [node])

    def full_with_point_frame(mbs):
        body, frame, nodes = add_full_body(mbs)
        node = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.]})
        modify(mbs, body, nodeNumbers=[node] + nodes[1:])

    def full_with_planar_frame(mbs):
        body, frame, nodes = add_full_body(mbs)
        node = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0., 0., 0.]})
        modify(mbs, body, nodeNumbers=[node] + nodes[1:])

    def reduced_with_nodes(count):
        def build(mbs):
            body, frame, modal = add_reduced_body(mbs, Psi, Mr, Kr)
            modify(mbs, body, nodeNumbers=[frame, modal, modal][:count])
        return build

    def reduced_with_modal_reference(mbs):
        body, frame, _ = add_reduced_body(mbs, Psi, Mr, Kr)
        modal = mbs.AddNode({'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': 2, 'referenceCoordinates': [0., 0.1],
                             'initialCoordinates': [0., 0.], 'initialCoordinates_t': [0., 0.]})
        modify(mbs, body, nodeNumbers=[frame, modal])

    def reduced_with_frame_of(nodeDict):
        def build(mbs):
            body, frame, modal = add_reduced_body(mbs, Psi, Mr, Kr)
            modify(mbs, body, nodeNumbers=[mbs.AddNode(nodeDict), modal])
        return build

    def defaults_with_nodes(nodes):
        """the default floating-frame body (no nodes), or one with nodes built by nodes(mbs)"""
        def build(mbs):
            d = mbs.GetObjectDefaults('FFRF')
            if nodes is not None:
                d['nodeNumbers'] = nodes(mbs)
            mbs.AddObject(d)
        return build

    ode1_node = {'nodeType': 'GenericODE1', 'referenceCoordinates': [0.], 'numberOfODE1Coordinates': 1, 'initialCoordinates': [0.]}
    return [
        # refused by the integrity check: the assembly ends there, nothing else is reported
        ('default body', defaults_with_nodes(None), 'ObjectFFRF: has 0 nodes, but must have at least 1 node (rigid body node)'),
        ('ODE1 node', defaults_with_nodes(lambda mbs: [mbs.AddNode(ode1_node)]),
         'ObjectFFRF: local node 0 has invalide node type GenericODE1, but should be ODE2 node (node group ODE2variables)'),
        ('invalid node number', defaults_with_nodes(lambda mbs: [7]),
         "Object 0, name = 'object0', type=FFRF, local node 0 contains invalid (global) node number 7"),
        ('mesh node with 7 coordinates', full_with_bad_node, 'ObjectFFRF: local node 5 has 7 coordinates, but must have number of coordinates = 3'),
        ('frame is a point node', full_with_point_frame, "ObjectFFRF: local node 0 must be of type 'Node.RigidBody'"),
        # a planar rigid-body node has the RigidBody bit, but the body moves in space
        ('frame is a planar node', full_with_planar_frame,
         'ObjectFFRF: local node 0 must be a rigid-body node in space (Node.Position and Node.Orientation), but is of type'),
        ('forceVector size', full(forceVector=[1., 2.]), 'ObjectFFRF: total ODE2 coordinates of nodes is 22, but forceVector has size 2'),
        ('mass matrix size', full(massMatrixFF=np.eye(3)), 'ObjectFFRF: number of flexible coordinates of object is 15, but mass matrix has size (3 x 3)'),
        ('mass matrix missing', full(massMatrixFF=[]), 'ObjectFFRF: massMatrixFF must be specified if computeFFRFterms = True'),
        ('stiffness size', full(stiffnessMatrixFF=np.eye(2)), 'ObjectFFRF: number of flexible coordinates of object is 15, but stiffnessMatrixFF has size (2 x 2)'),
        ('damping size', full(dampingMatrixFF=np.eye(2)), 'ObjectFFRF: number of flexible coordinates of object is 15, but dampingMatrixFF has size (2 x 2)'),
        ('triangle columns', full(VtriangleMesh=np.array([[0, 1]])), 'ObjectFFRF: number of columns in triangleMesh must be 3'),
        ('triangle node', full(VtriangleMesh=np.array([[0, 1, 2], [1, 2, 5]])),
         'ObjectFFRF: node number in triangleMesh(1,2) is invalid; valid node numbers: 0 .. 4'),
        ('reduced node count', reduced_with_nodes(1), 'ObjectFFRFreducedOrder: has 1 nodes, but must have 2 nodes (one rigid body node and one generic ODE2 node)'),
        ('reduced frame type', reduced_with_frame_of({'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.]}),
         "ObjectFFRFreducedOrder: local node 0 must be of type 'Node.RigidBody'"),
        ('reduced planar frame', reduced_with_frame_of({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0., 0., 0.]}),
         'ObjectFFRFreducedOrder: local node 0 must be a rigid-body node in space (Node.Position and Node.Orientation), but is of type'),
        ('reduced ODE1 node', reduced_with_frame_of({'nodeType': 'GenericODE1', 'referenceCoordinates': [0.], 'numberOfODE1Coordinates': 1,
                                                     'initialCoordinates': [0.]}),
         'ObjectFFRFreducedOrder: local node 0 has invalide node type'),
        ('modal reference', reduced_with_modal_reference, 'ObjectFFRFreducedOrder: referenceCoordinates of GenericODE2 node must all be zero!'),
        ('reduced mass size', reduced(massMatrixReduced=np.eye(3)),
         'ObjectFFRFreducedOrder: number of flexible coordinates of object is 2, but mass matrix has size (3 x 3)'),
        ('reduced stiffness missing', reduced(stiffnessMatrixReduced=[]),
         'ObjectFFRFreducedOrder: stiffnessMatrixReduced must be specified if computeFFRFterms = True'),
        ('reduced damping size', reduced(dampingMatrixReduced=np.eye(1)),
         'ObjectFFRFreducedOrder: number of flexible coordinates of object is 2, but dampingMatrixReduced has size (1 x 1)'),
        ('reference positions length', reduced(referencePositions=np.zeros(14)),
         'ObjectFFRFreducedOrder: referencePositions must have a length of mesh nodes * 3, but has length 14'),
        ('mode basis columns', reduced(modeBasis=np.zeros((15, 3))),
         'ObjectFFRFreducedOrder: number of modal coordinates (NodeGenericODE2) 2, but number of columns in modeBasis = 3'),
        ('mode basis rows', reduced(modeBasis=np.zeros((12, 2))),
         'ObjectFFRFreducedOrder: number of full coordinates (rows in modeBasis) 12, but number of mesh nodes * 3 = 15'),
        # the modal integrals the mass matrix and the quadratic velocity vector multiply with
        ('modal integral columns', reduced(mPhitTPsi=np.zeros((3, 1))),
         'ObjectFFRFreducedOrder: modal integral mPhitTPsi has size (3 x 1), but must have size (3 x 2) for 2 modal coordinates'),
        ('modal integral rows', reduced(mPsiTildePsiTilde=np.zeros((3, 6))),
         'ObjectFFRFreducedOrder: modal integral mPsiTildePsiTilde has size (3 x 6), but must have size (6 x 6) for 2 modal coordinates'),
        ('reduced triangle node', reduced(VtriangleMesh=np.array([[0, 1, -1]])),
         'ObjectFFRFreducedOrder: node number in triangleMesh(0,2) is invalid; valid node numbers: 0 .. 4'),
        ('output basis type', reduced(outputVariableTypeModeBasis=OVT.Position),
         'ObjectFFRFreducedOrder: if outputVariableTypeModeBasis may be of type Stress, Strain or _None'),
        ('output basis columns', reduced(outputVariableTypeModeBasis=OVT.StressLocal, outputVariableModeBasis=np.zeros((5, 11))),
         'ObjectFFRFreducedOrder: if outputVariableTypeModeBasis is set, the outputVariableModeBasis must have >= (6 * number of modal coordinates) columns'),
        ('output basis rows', reduced(outputVariableTypeModeBasis=OVT.StrainLocal, outputVariableModeBasis=np.zeros((4, 12))),
         'ObjectFFRFreducedOrder: if outputVariableTypeModeBasis is set, the outputVariableModeBasis must have number of mesh nodes rows; number of mesh nodes is 5'),
    ]


@pytest.mark.parametrize('name,build,message', consistency_cases(), ids=[c[0] for c in consistency_cases()])
def test_consistency_messages(SC, capfd, name, build, message):
    mbs = SC.AddSystem()
    build(mbs)
    with pytest.raises(RuntimeError) as refused:
        mbs.Assemble()
    out, err = capfd.readouterr()
    assert message in out + err
    # the script's error is the refusal, and the assembly stopped at it (no initialization of the refused body)
    assert message in str(refused.value) and 'total mass is zero' not in out + err


@pytest.mark.parametrize('route', ['SetObjectParameter', 'ModifyObject'])
def test_mode_basis_of_another_shape_is_refused_by_the_next_assembly(SC, capfd, route):
    """markers on the mesh nodes of a reduced body (whose checks evaluate the mesh) and a mode basis of another
    shape set after a solve: the assembly is refused by the body's message naming 'modeBasis' (never an internal
    index check), the solves wait for a good assembly, and with the basis restored the static deflection of the
    clamped body under a mesh-node force is K_r^-1 Psi^T f again"""
    Psi, Mr, Kr = reduced_pair()
    mbs = SC.AddSystem()
    body, frame, modal = add_reduced_body(mbs, Psi, Mr, Kr)
    clamp(mbs, frame)
    mbs.AddMarker({'markerType': 'SuperElementRigid', 'bodyNumber': body, 'offset': [0., 0., 0.], 'meshNodeNumbers': [1, 2, 3],
                   'weightingFactors': [1. / 3.] * 3, 'useAlternativeApproach': True})
    tip = mbs.AddMarker({'markerType': 'SuperElementPosition', 'bodyNumber': body, 'meshNodeNumbers': [4], 'weightingFactors': [1.]})
    force = np.array([2., -3., 5.])
    mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': tip, 'loadVector': list(force)})
    expected = np.linalg.solve(Kr, Psi[12:15].T @ force)
    s = tobrel.SimulationSettings()
    s.solutionSettings.writeSolutionToFile = False
    s.staticSolver.newton.relativeTolerance = 1e-12

    def static_deflection():
        mbs.Assemble()
        assert SC.StaticSolve(mbs, s) is True
        return mbs.GetNodeOutput(modal, OVT.Coordinates)

    assert np.allclose(static_deflection(), expected, rtol=1e-8)
    # fewer columns, fewer rows, none, more columns, more rows than the modal node and the mesh need
    for shape in (Psi[:, :1], Psi[:-3], np.zeros((0, 0)), np.hstack([Psi, Psi[:, :1]]), np.vstack([Psi, Psi[:3]])):
        if route == 'SetObjectParameter':
            mbs.SetObjectParameter(body, 'modeBasis', shape)
        else:
            modify(mbs, body, modeBasis=shape)
        with pytest.raises(RuntimeError) as refused:
            mbs.Assemble()
        assert 'Object %d contains inconsistent data' % body in str(refused.value) and 'modeBasis' in str(refused.value)
        for solve in (lambda: SC.StaticSolve(mbs, s), lambda: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)):
            with pytest.raises(RuntimeError, match='system is inconsistent'):
                solve()
        out, err = capfd.readouterr()
        assert 'request of invalid' not in out + err and 'numberOfItems' not in out + err
        mbs.SetObjectParameter(body, 'modeBasis', Psi)
        assert np.allclose(static_deflection(), expected, rtol=1e-8)


def test_user_function_results_of_wrong_size_are_clear_errors(SC, capfd):
    M, K = truss_matrices()
    N = 7 + 3 * len(POINTS)
    cases = [('massMatrixUserFunction', lambda mbs, t, q, q_t: np.eye(N - 1), 'returned matrix has size (21 x 21), but must have size (22 x 22)'),
             ('forceUserFunction', lambda mbs, t, q, q_t: [0.] * (N - 1), 'incompatible size of vectors')]
    for key, function, message in cases:
        mbs = SC.AddSystem()
        add_full_body(mbs, **{key: function})
        mbs.Assemble()
        try:
            assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(0.01, 1, initial_accelerations=False)) is False
        except RuntimeError as error:
            assert 'error' in str(error)
        out, err = capfd.readouterr()
        assert message in out + err, key


def test_parameters_and_initialization_flag(SC, capfd):
    mbs = SC.AddSystem()
    body, _, _ = add_full_body(mbs)
    mbs.Assemble()
    assert mbs.GetObjectParameter(body, 'objectIsInitialized') is True
    mbs.SetObjectParameter(body, 'objectIsInitialized', True)  # any change leaves the body uninitialized
    assert mbs.GetObjectParameter(body, 'objectIsInitialized') is False
    with pytest.raises(RuntimeError):
        mbs.SetObjectParameter(body, 'physicsMass', 3.)
    assert 'ObjectFFRF::SetParameter(...): illegal parameter name physicsMass cannot be modified' in ''.join(capfd.readouterr())
    assert mbs.GetObjectParameter(body, 'forceUserFunction') is None and mbs.GetObject(body)['forceUserFunction'] == 0
    assert isinstance(mbs.GetObject(body)['massMatrixFF'], tobrel.MatrixContainer)
    with pytest.raises(RuntimeError):
        mbs.SetObjectParameter(body, 'massMatrixFF', np.full((15, 15), np.nan))
    with pytest.raises(RuntimeError):  # neither a container, an empty list nor a 2D array
        mbs.SetObjectParameter(body, 'stiffnessMatrixFF', 'K')


def test_outputs_of_bodies_and_mesh_nodes(SC):
    """every body output the bodies offer is delivered; stress modes reach the mesh nodes as the modal sum"""
    mbs = SC.AddSystem()
    full, _, _ = add_full_body(mbs)
    Psi, Mr, Kr = reduced_pair()
    stress_modes = np.arange(5 * 12, dtype=float).reshape(5, 12)
    q0 = np.array([2e-3, -1e-3])
    reduced, _, _ = add_reduced_body(mbs, Psi, Mr, Kr, q0=q0, outputVariableTypeModeBasis=OVT.StressLocal,
                                     outputVariableModeBasis=stress_modes)
    mbs.Assemble()
    N = 7 + 3 * len(POINTS)
    for variable, size in ((OVT.Coordinates, N), (OVT.Coordinates_t, N), (OVT.Coordinates_tt, N), (OVT.Force, N)):
        assert len(mbs.GetObjectOutputBody(full, variable, [0., 0., 0.])) == size
    coordinates = mbs.GetObjectOutputBody(reduced, OVT.Coordinates, [0., 0., 0.])
    assert np.array_equal(coordinates[7:], q0)
    assert np.allclose(mbs.GetObjectOutputBody(reduced, OVT.Force, [0., 0., 0.])[7:], Kr @ q0)  # at rest: stiffness only
    for k in range(len(POINTS)):
        expected = sum(q0[j] * stress_modes[k, 6 * j:6 * j + 6] for j in range(2))
        assert np.allclose(mbs.GetObjectOutputSuperElement(reduced, OVT.StressLocal, k), expected)
        assert np.allclose(mbs.GetObjectOutputSuperElement(reduced, OVT.DisplacementLocal, k), Psi[3 * k:3 * k + 3] @ q0)


@pytest.mark.parametrize('sparse', [False, True])
def test_mesh_forces_follow_state_and_matrices(SC, sparse):
    """at rest (no angular velocity) the mesh rows of the body's force are K u + D u_t: they follow every change
    of the displacements, of the velocities alone and of the matrices, after forces of an earlier state"""
    mbs = SC.AddSystem()
    n = len(POINTS)
    M, K = truss_matrices()
    Ks = supported_stiffness(K)
    D = 1e-2 * Ks
    rng = np.random.default_rng(3)
    u0 = 1e-3 * rng.standard_normal(3 * n)
    body, _, _ = add_full_body(mbs, sparse=sparse, u0=u0, dampingMatrixFF=D)
    mbs.Assemble()

    def mesh_forces():
        return np.array(mbs.GetObjectOutputBody(body, OVT.Force, [0., 0., 0.]))[7:]

    assert np.allclose(mesh_forces(), Ks @ u0, rtol=1e-12, atol=0.)
    data = mbs.systemData
    q = np.array(data.GetODE2Coordinates())
    u1 = 1e-3 * rng.standard_normal(3 * n)
    q[7:] = u1
    data.SetODE2Coordinates(list(q))
    assert np.allclose(mesh_forces(), Ks @ u1, rtol=1e-12, atol=0.)
    q_t = np.zeros(7 + 3 * n)
    q_t[7:] = 1e-2 * rng.standard_normal(3 * n)
    data.SetODE2Coordinates_t(list(q_t))
    assert np.allclose(mesh_forces(), Ks @ u1 + D @ q_t[7:], rtol=1e-12, atol=0.)
    mbs.SetObjectParameter(body, 'stiffnessMatrixFF', 2. * Ks)
    mbs.Assemble()
    data.SetODE2Coordinates(list(q))
    data.SetODE2Coordinates_t(list(q_t))
    assert np.allclose(mesh_forces(), 2. * Ks @ u1 + D @ q_t[7:], rtol=1e-12, atol=0.)


def test_reduced_body_terms_follow_state_and_modal_integrals(SC):
    """the force and the mass matrix of a spinning, deformed, vibrating reduced body follow every change of
    the modal coordinates, of the modal velocities alone, of the frame's rotation or angular velocity alone,
    of each modal integral the terms keep products of, of the reduced stiffness and of the reduced mass (with
    the re-assembly they need), after terms of an earlier state: each equals that of a body set up anew in
    that state"""
    Psi, Mr, Kr = reduced_pair()
    w0 = (0.3, -0.4, 2.)

    def terms(mbs, body, q, q_t, frame=None, frame_t=None):
        solver = tobrel.MainSolverImplicitSecondOrder()  # sets the initial state
        assert solver.InitializeSolver(mbs, settings(0.01, 1, initial_accelerations=False))
        data = mbs.systemData
        x, v = np.array(data.GetODE2Coordinates()), np.array(data.GetODE2Coordinates_t())
        x[7:], v[7:] = q, q_t
        if frame is not None:
            x[:7] = frame
        if frame_t is not None:
            v[:7] = frame_t
        data.SetODE2Coordinates(list(x))
        data.SetODE2Coordinates_t(list(v))
        solver.ComputeMassMatrix(mbs)
        return np.array(mbs.GetObjectOutputBody(body, OVT.Force, [0., 0., 0.])), np.array(solver.GetSystemMassMatrix())

    def fresh(q, q_t, frame=None, frame_t=None, stiffness=Kr, **extra):
        mbs = SC.AddSystem()
        body, _, _ = add_reduced_body(mbs, Psi, Mr, stiffness, q0=q, w0=w0, **extra)
        mbs.Assemble()
        return terms(mbs, body, q, q_t, frame, frame_t)

    q0, q1, v1 = np.array([2e-3, -1e-3]), np.array([-3e-3, 4e-3]), np.array([0.5, -0.2])
    mbs = SC.AddSystem()
    body, frame, _ = add_reduced_body(mbs, Psi, Mr, Kr, q0=q0, w0=w0)
    mbs.Assemble()
    first = terms(mbs, body, q0, np.zeros(2))
    changed = [(terms(mbs, body, q1, np.zeros(2)), fresh(q1, np.zeros(2))),
               (terms(mbs, body, q1, v1), fresh(q1, v1))]
    # the frame's state changed on top of the last one, without a new initialization: a half turn about x
    # with the same local angular velocity w0, to the last bit (Euler parameters [0, 1, 0, 0], their
    # velocities G^T w0 / 4 from the node's output G p_t, linear in them, with G G^T = 4 I), spinning
    # about another axis, moved
    data = mbs.systemData

    def set_frame(frame_coordinates, frame_velocities):
        x, v = np.array(data.GetODE2Coordinates()), np.array(data.GetODE2Coordinates_t())
        x[:7], v[:7] = frame_coordinates, frame_velocities
        data.SetODE2Coordinates(list(x))
        data.SetODE2Coordinates_t(list(v))

    def force():
        return np.array(mbs.GetObjectOutputBody(body, OVT.Force, [0., 0., 0.]))

    rotated = np.array([0., 0., 0., -1., 1., 0., 0.])  # coordinates from the reference [1, 0, 0, 0]
    G = []
    for k in range(4):
        set_frame(rotated, np.eye(7)[3 + k])
        G.append(mbs.GetNodeOutput(frame, OVT.AngularVelocityLocal))
    rotated_t = np.concatenate([[0., 0., 0.], np.array(G) @ w0 / 4.])
    spinning = np.concatenate([[0., 0., 0., 0.], 0.5 * np.array([-1., 0.7, 0.2])])
    set_frame(rotated, rotated_t)
    assert np.array_equal(mbs.GetNodeOutput(frame, OVT.AngularVelocityLocal), w0)
    turned = force()
    assert np.array_equal(turned, fresh(q1, v1, frame=rotated, frame_t=rotated_t)[0]) and not np.allclose(turned, changed[-1][0][0])
    set_frame(np.zeros(7), spinning)
    spun = force()
    assert np.array_equal(spun, fresh(q1, v1, frame_t=spinning)[0]) and not np.allclose(spun, changed[-1][0][0])
    # the terms do not depend on where the frame is
    set_frame([0.5, -1., 2., 0., 0., 0., 0.], spinning)
    assert np.array_equal(force(), spun)
    # one change after the other at the same state: the body set up anew has all changes made so far
    kept = {}
    for name, change in (('mPsiTildePsiTilde', lambda x: 2. * x), ('mPhitTPsiTilde', lambda x: 3. * x), ('mXRefTildePsiTilde', lambda x: -2. * x),
                         ('physicsCenterOfMass', lambda x: x + [0.05, -0.02, 0.01]), ('massMatrixReduced', lambda x: 1.5 * x),
                         ('stiffnessMatrixReduced', lambda x: 3. * x)):
        given = {'massMatrixReduced': Mr, 'stiffnessMatrixReduced': Kr}.get(name)
        kept[name] = change(given if given is not None else np.array(mbs.GetObject(body)[name]))
        mbs.SetObjectParameter(body, name, kept[name] if name != 'physicsCenterOfMass' else list(kept[name]))
        mbs.GetObjectOutputBody(body, OVT.Force, [0., 0., 0.])  # read before the re-assembly, which completes the change
        mbs.Assemble()
        changed.append((terms(mbs, body, q1, v1), fresh(q1, v1, **kept)))
    for (force, mass), (expected_force, expected_mass) in changed:
        assert np.array_equal(force, expected_force) and np.array_equal(mass, expected_mass)
    # each change moved the terms the assertions compare
    for before, (after, _) in zip([first] + [c[0] for c in changed[:-1]], changed):
        assert not np.allclose(before[0], after[0]) or not np.allclose(before[1], after[1])


@pytest.mark.parametrize('kind', ['full', 'full sparse', 'reduced'])
def test_newton_matrix_of_a_spinning_frame_equals_its_differences(kind):
    """the Newton matrix of a spinning body with a large multiplier of its Euler-parameter equation
    p^T p = 1: the closed form of its reaction forces' derivative (2 lambda on the parameters' diagonal,
    scaled as the ODE2 equations) against the matrix formed wholly by differences, at the same state"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    if kind == 'reduced':
        Psi, Mr, Kr = reduced_pair()
        add_reduced_body(mbs, Psi, Mr, Kr, w0=(0.3, -0.4, 2.))
    else:
        add_full_body(mbs, sparse=kind == 'full sparse', w0=(0.3, -0.4, 2.))
    mbs.Assemble()
    lam, h = 1e4, 0.01
    matrices = {}
    for differences in (True, False):
        s = settings(10 * h, 10, initial_accelerations=False, sparse=kind == 'full sparse' and not differences)
        s.timeIntegration.newton.useNumericalDifferentiation = differences  # the differences need the dense matrix
        solver = tobrel.MainSolverImplicitSecondOrder()
        assert solver.InitializeSolver(mbs, s)
        mbs.systemData.SetAECoordinates([lam])
        solver.ComputeNewtonJacobian(mbs, s)
        matrices[differences] = solver.GetSystemJacobian()
    closed, differenced = matrices[False], matrices[True]
    # the term is visible: the first Euler parameter has no other diagonal entry at rest
    assert closed[3, 3] > 0.1
    np.testing.assert_allclose(closed, differenced, rtol=1e-6, atol=1e-6)


# ---------------------------------------------------------------------------
# connectors on mesh nodes: a marker on a mesh node depends on the frame and on that node only, and
# the differenced parts of the Newton matrix (the reaction forces' derivative of a constraint, the
# jacobian of a penalty connector) are formed at those coordinates alone
def rotation_vector_to_euler_parameters(theta):
    angle = np.linalg.norm(theta)
    axis = theta / angle if angle > 0. else np.zeros(3)
    return np.concatenate([[np.cos(angle / 2)], np.sin(angle / 2) * axis])


def moved_frame_node(mbs, theta=(0.3, -0.2, 0.5), shift=(0.2, -0.1, 0.3)):
    """a frame node away from its reference: turned by the rotation vector theta and shifted"""
    p = rotation_vector_to_euler_parameters(np.array(theta))
    return mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0., 0., 0., 1., 0., 0., 0.],
                        'initialCoordinates': list(shift) + [p[0] - 1.] + list(p[1:])})


def ground_marker(mbs, position):
    ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0., 0., 0.]})
    return mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': list(position)})


def mesh_marker(mbs, body, nodes, weights=None):
    weights = weights or [1. / len(nodes)] * len(nodes)
    return mbs.AddMarker({'markerType': 'SuperElementPosition', 'bodyNumber': body, 'meshNodeNumbers': nodes, 'weightingFactors': weights})


def joined_body(kind):
    """a turned, shifted and deformed body with connectors on its mesh nodes; returns the system and
    the marker that a re-attachment moves to another mesh node"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    rng = np.random.default_rng(3)
    if kind.startswith('generic'):
        nodes = [mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': list(p), 'initialCoordinates': list(0.05 * rng.standard_normal(3))})
                 for p in POINTS]
        M, K = truss_matrices()
        body = mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': nodes, 'massMatrix': M, 'stiffnessMatrix': K + np.eye(len(M)),
                              'dampingMatrix': [], 'forceVector': []})
    elif kind.startswith('reduced'):
        Psi, Mr, Kr = reduced_pair()
        frame = moved_frame_node(mbs)
        modal = mbs.AddNode({'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': Psi.shape[1], 'referenceCoordinates': [0.] * Psi.shape[1],
                             'initialCoordinates': list(0.05 * rng.standard_normal(Psi.shape[1])), 'initialCoordinates_t': [0.] * Psi.shape[1]})
        d = {'objectType': 'FFRFreducedOrder', 'nodeNumbers': [frame, modal], 'massMatrixReduced': Mr, 'stiffnessMatrixReduced': Kr,
             'dampingMatrixReduced': [], 'modeBasis': Psi, 'referencePositions': POINTS.flatten(),
             'physicsCenterOfMassTilde': np.zeros((3, 3)).tolist()}
        d.update(modal_integrals(Psi))
        body = mbs.AddObject(d)
    else:
        M, K = truss_matrices()
        frame = moved_frame_node(mbs)
        u0 = 0.05 * rng.standard_normal(3 * len(POINTS))
        u0[SUPPORTED] = 0.
        nodes = [frame] + [mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': list(p), 'initialCoordinates': list(u0[3 * k:3 * k + 3])})
                           for k, p in enumerate(POINTS)]
        body = mbs.AddObject({'objectType': 'FFRF', 'nodeNumbers': nodes, 'massMatrixFF': M, 'stiffnessMatrixFF': supported_stiffness(K),
                              'dampingMatrixFF': [], 'forceVector': []})
    anchor = ground_marker(mbs, (0.5, 0.2, -0.3))
    if 'weighted' in kind:
        moved = mesh_marker(mbs, body, [1, 3, 4], [0.2, 0.5, 0.3])
    else:
        moved = mesh_marker(mbs, body, [3])
    if kind.endswith('spring-damper'):
        mbs.AddObject({'objectType': 'ConnectorSpringDamper', 'markerNumbers': [anchor, moved], 'stiffness': 2e3, 'damping': 10.,
                       'referenceLength': 0.4})
    elif kind.endswith('distance'):  # two markers on the same body: the connector lists its coordinates twice
        mbs.AddObject({'objectType': 'ConnectorDistance', 'markerNumbers': [mesh_marker(mbs, body, [1]), moved], 'distance': 0.5})
    else:
        mbs.AddObject({'objectType': 'JointSpherical', 'markerNumbers': [anchor, moved]})
    mbs.Assemble()
    return SC, mbs, moved


def newton_matrix_and_differences(mbs, sparse):
    """the static Newton matrix at the current state with multipliers of size 1e3, and the matrix of
    central differences of the static residual over all coordinates and multipliers"""
    s = tobrel.SimulationSettings()
    s.staticSolver.verboseMode = 0
    s.solutionSettings.writeSolutionToFile = False
    if sparse:
        s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    solver = tobrel.MainSolverStatic()
    assert solver.InitializeSolver(mbs, s)
    data = mbs.systemData
    q0 = np.array(data.GetODE2Coordinates())
    lam0 = 1e3 * np.random.default_rng(5).uniform(0.5, 1.5, len(data.GetAECoordinates())) * np.array([1., -1.] * 3)[:len(data.GetAECoordinates())]
    data.SetAECoordinates(list(lam0))
    solver.ComputeNewtonJacobian(mbs, s)
    matrix = solver.GetSystemJacobian()

    def residual(x):
        data.SetODE2Coordinates(list(x[:len(q0)]))
        data.SetAECoordinates(list(x[len(q0):]))
        solver.ComputeNewtonResidual(mbs, s)
        return np.array(solver.GetSystemResidual())
    x0 = np.concatenate([q0, lam0])
    differences = np.zeros((len(x0), len(x0)))
    for j in range(len(x0)):
        h = 1e-6 * max(1., abs(x0[j]))
        e = np.zeros(len(x0))
        e[j] = h
        differences[:, j] = (residual(x0 + e) - residual(x0 - e)) / (2 * h)
    residual(x0)
    return matrix, differences


JOINED = ['spherical joint, full mesh', 'spherical joint, full mesh, sparse', 'spherical joint, weighted full mesh',
          'reduced body, spherical joint', 'generic body, spherical joint', 'full mesh, spring-damper', 'full mesh, distance']


def assert_newton_matrix_equals_residual_differences(mbs, matrix, differences):
    """the ODE2 rows entry by entry, each row to its own scale (the supports' penalties of 1e12 sit in
    rows of their own); the rows of the algebraic equations in the tangent space of the frame's Euler
    parameters: their jacobian maps the parameters' rates through the angular velocity, which misses
    the change of a rotation matrix along p (a change that the equation p^T p = 1 forbids)"""
    data = mbs.systemData
    n = len(data.GetODE2Coordinates())
    # the Newton matrix differences the reaction forces forward (errors of 1e-7 times the multipliers of
    # 1e3); a term missing from it would be of the size of the multipliers
    rows = 1e-8 * np.abs(differences[:n]).max(axis=1, keepdims=True) + 1e-2
    np.testing.assert_array_less(np.abs(matrix[:n] - differences[:n]), rows + 1e-5 * np.abs(differences[:n]))
    tangent = np.eye(len(matrix))
    q = np.array(data.GetODE2Coordinates()) + np.array(data.GetODE2Coordinates(tobrel.ConfigurationType.Reference))
    if n > 7:  # the frame node first: its parameters at 3 .. 6
        p = q[3:7] / np.linalg.norm(q[3:7])
        tangent[3:7, 3:7] -= np.outer(p, p)
    np.testing.assert_allclose(matrix[n:] @ tangent, differences[n:] @ tangent, rtol=1e-6, atol=1e-5)


@pytest.mark.parametrize('kind', JOINED)
def test_newton_matrix_of_connectors_on_mesh_nodes_equals_the_residual_differences(kind):
    """the static Newton matrix (its reaction-force and connector parts formed at the coordinates the
    markers depend on) against central differences of the whole residual, before and after a marker
    moves to another mesh node (a parameter change without a new assembly)"""
    SC, mbs, moved = joined_body(kind)
    sparse = kind.endswith('sparse')
    for nodes in ([3], [4]) if 'weighted' not in kind else ([1, 3, 4], [0, 2, 4]):
        if nodes != mbs.GetMarkerParameter(moved, 'meshNodeNumbers'):
            mbs.SetMarkerParameter(moved, 'meshNodeNumbers', nodes)
        matrix, differences = newton_matrix_and_differences(mbs, sparse)
        assert_newton_matrix_equals_residual_differences(mbs, matrix, differences)
    SC.Reset()


def test_flexible_pendulum_on_a_spherical_joint_at_a_mesh_node_swings_with_the_small_amplitude_period(SC):
    """the stiff truss hangs from a spherical joint at mesh node 4, gravity along the line from the
    pivot to the centre of mass: a small rotation along an eigenvector of the linearised pendulum
    (inertia I about the pivot, stiffness m g L (1 - e e^T)) swings back to its negative in half a period"""
    mbs = SC.AddSystem()
    pivot = POINTS[4]
    m = MASSES.sum()
    c = MASSES @ POINTS / m - pivot
    L, g = np.linalg.norm(c), 9.81
    e = c / L
    arms = POINTS - pivot
    inertia = sum(mi * (r @ r * np.eye(3) - np.outer(r, r)) for mi, r in zip(MASSES, arms))
    stiffness = m * g * L * (np.eye(3) - np.outer(e, e))
    w2, modes = np.linalg.eig(np.linalg.solve(inertia, stiffness))
    k = int(np.argmax(w2.real))
    omega, mode = np.sqrt(w2[k].real), modes[:, k].real
    period = 2 * np.pi / omega
    theta0 = 0.01 * mode / np.linalg.norm(mode)
    p = rotation_vector_to_euler_parameters(theta0)
    S = np.array([[0, -theta0[2], theta0[1]], [theta0[2], 0, -theta0[0]], [-theta0[1], theta0[0], 0]])
    a = np.linalg.norm(theta0)
    R = np.eye(3) + np.sin(a) / a * S + (1 - np.cos(a)) / a ** 2 * S @ S
    shift = pivot - R @ pivot  # the pivot point of the turned body stays where it is
    frame = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0., 0., 0., 1., 0., 0., 0.],
                         'initialCoordinates': list(shift) + [p[0] - 1.] + list(p[1:])})
    M, K = truss_matrices()
    nodes = [frame] + [mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': list(x)}) for x in POINTS]
    # bars 1e5 times stiffer than the truss of the other tests: the sag under gravity does not change the period
    body = mbs.AddObject({'objectType': 'FFRF', 'nodeNumbers': nodes, 'massMatrixFF': M, 'stiffnessMatrixFF': supported_stiffness(1e5 * K),
                          'dampingMatrixFF': [], 'forceVector': []})
    mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': body})
    mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': list(g * e)})
    joint = mbs.AddObject({'objectType': 'JointSpherical', 'markerNumbers': [ground_marker(mbs, pivot), mesh_marker(mbs, body, [4])]})
    mbs.Assemble()

    def rotation():
        q = mbs.systemData.GetODE2Coordinates()
        return 2 * np.array(q[4:7])  # the rotation vector of a small rotation: 2 (p1, p2, p3)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings(period / 2, 500, sparse=True)) is True
    np.testing.assert_allclose(rotation(), -theta0, atol=2e-3 * np.linalg.norm(theta0))
    # the joint holds the mesh node at the pivot and carries the weight at rest in the turning points
    np.testing.assert_allclose(mbs.GetObjectOutputSuperElement(body, OVT.Position, 4), pivot, atol=1e-9)
    assert np.linalg.norm(mbs.GetObjectOutput(joint, OVT.Force)) == pytest.approx(m * g, rel=2e-3)
