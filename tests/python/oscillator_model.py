"""Small models built only from generic items, shared by the tests of the solver
output and of the system user functions: n uncoupled masses with springs and
constant forces, M q_tt + K q = f, and a coordinate held by a repeated constraint."""
import numpy as np

import tobrel


def add_oscillator(mbs, mass=1.0, stiffness=100.0, force=0.0, x0=0.0, v0=0.0, n=1):
    """adds one GenericODE2 node with n coordinates and one GenericODE2 object
    (M = mass*I, K = stiffness*I, f = force in every coordinate); returns the node number"""
    node = mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0.] * n,
                        'initialCoordinates': [x0] * n, 'initialCoordinates_t': [v0] * n,
                        'numberOfODE2Coordinates': n})
    mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node],
                   'massMatrix': mass * np.eye(n), 'stiffnessMatrix': stiffness * np.eye(n), 'dampingMatrix': np.zeros((n, n)),
                   'forceVector': [force] * n})
    return node


def new_system(**kwargs):
    """a container with one assembled oscillator system; returns (SC, mbs, node)"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = add_oscillator(mbs, **kwargs)
    mbs.Assemble()
    return SC, mbs, node


def quiet_settings(end_time=1.0, steps=100, rho=None, sparse=False):
    """settings of a run that writes no solution file and prints nothing; rho is the spectral
    radius of the generalized-alpha method (None keeps the default), sparse selects the
    sparse linear solver"""
    s = tobrel.SimulationSettings()
    s.solutionSettings.writeSolutionToFile = False
    s.timeIntegration.verboseMode = 0
    s.staticSolver.verboseMode = 0
    s.timeIntegration.endTime = end_time
    s.timeIntegration.numberOfSteps = steps
    if rho is not None:
        s.timeIntegration.generalizedAlpha.spectralRadius = rho
    if sparse:
        s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    return s


def dynamic_settings(tmp_path, steps=10, end_time=1.0, name='solution.txt'):
    """settings of a quiet generalized-alpha run writing its solution into tmp_path"""
    s = tobrel.SimulationSettings()
    s.timeIntegration.numberOfSteps = steps
    s.timeIntegration.endTime = end_time
    s.timeIntegration.verboseMode = 0
    s.solutionSettings.coordinatesSolutionFileName = str(tmp_path / name)
    s.solutionSettings.solutionWritePeriod = end_time / steps
    s.solutionSettings.sensorsWritePeriod = end_time / steps
    return s


def static_settings(tmp_path, load_steps=4, name='solution.txt'):
    """settings of a quiet static run with load stepping writing into tmp_path"""
    s = tobrel.SimulationSettings()
    s.staticSolver.numberOfLoadSteps = load_steps
    s.staticSolver.verboseMode = 0
    s.solutionSettings.coordinatesSolutionFileName = str(tmp_path / name)
    return s


def read_file(path):
    """(header lines, data rows as float lists, footer lines) of a solution or sensor file"""
    lines = open(path).read().splitlines()
    data_start = next((i for i, line in enumerate(lines) if not line.startswith('#')), len(lines))
    data_end = data_start
    while data_end < len(lines) and not lines[data_end].startswith('#'):
        data_end += 1
    rows = [[float(v) for v in line.split(',')] for line in lines[data_start:data_end]]
    return lines[:data_start], rows, lines[data_end:]


def add_coordinate_load(mbs, node, load, coordinate=0):
    """a load on one coordinate of node; unlike the object's constant force vector, it
    is scaled by the load factor of static load stepping"""
    marker = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': coordinate})
    return mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': marker, 'load': load})


def held_twice_system(mass=2.0, stiffness=50.0, force=3.0):
    """coordinates u0, u1 joined by a spring k, a force F on u1, and u0 held to ground by the
    same coordinate constraint twice: the second constraint repeats the first"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': 2, 'referenceCoordinates': [0., 0.],
                        'initialCoordinates': [0., 0.], 'initialCoordinates_t': [0., 0.]})
    mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': mass * np.eye(2),
                   'stiffnessMatrix': stiffness * np.array([[1., -1.], [-1., 1.]]), 'dampingMatrix': np.zeros((2, 2)),
                   'forceVector': [0., force]})
    ground = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    groundMarker = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': ground, 'coordinate': 0})
    marker0 = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
    for _ in range(2):
        mbs.AddObject({'objectType': 'ConnectorCoordinate', 'markerNumbers': [groundMarker, marker0], 'offset': 0.,
                       'factorValue1': 1., 'velocityLevel': False})
    mbs.Assemble()
    return SC, mbs
