"""Initial and reference values of nodes changed between solves with SetNodeParameter: the
next solve starts from the new values without a new assembly, as it does after
SystemData.SetODE2Coordinates(..., configuration=ConfigurationType.Initial); both routes
combine, and a change made during a run waits for the next solve. The initial values of
data coordinates need Assemble(). Results are checked against the free oscillation
q(t) = q0 cos(w t) + v0 / w sin(w t) of a mass m = 2 on a spring k = 50 (w = 5) and against
the rotation R0 Rz(w t) of a body spinning about its own z axis."""
import math

import numpy as np
import pytest

import tobrel
from oscillator_model import quiet_settings

OVT = tobrel.OutputVariableType
CT = tobrel.ConfigurationType
MASS, STIFFNESS = 2., 50.
OMEGA = math.sqrt(STIFFNESS / MASS)
NOT_ASSEMBLED = 'system is inconsistent and cannot be solved'


def oscillation(q0, v0, t):
    return q0 * math.cos(OMEGA * t) + v0 / OMEGA * math.sin(OMEGA * t)


def settings(steps=1000):
    return quiet_settings(end_time=1., steps=steps, rho=1.)  # the trapezoidal rule: no numerical damping


# node types and the keys of their initial values; the oscillation runs in the first coordinate
NODES = [
    ('1D', {'referenceCoordinates': [0.]}, 'initialCoordinates', 'initialVelocities', 1),
    ('Point', {'referenceCoordinates': [0., 0., 0.]}, 'initialCoordinates', 'initialVelocities', 3),
    ('GenericODE2', {'referenceCoordinates': [0.], 'initialCoordinates': [0.], 'initialCoordinates_t': [0.], 'numberOfODE2Coordinates': 1},
     'initialCoordinates', 'initialCoordinates_t', 1),
]


def oscillator(nodeType, data, size):
    """a mass on a spring to the ground in the first coordinate of a node of the type, assembled at rest"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    ground = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    node = mbs.AddNode(dict(data, nodeType=nodeType))
    if nodeType == 'GenericODE2':
        mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': [[MASS]], 'stiffnessMatrix': [[STIFFNESS]],
                       'dampingMatrix': [[0.]], 'forceVector': [0.]})
    else:
        mbs.AddObject({'objectType': 'Mass1D' if size == 1 else 'MassPoint', 'physicsMass': MASS, 'nodeNumber': node})
        markers = [mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': n, 'coordinate': 0}) for n in (ground, node)]
        mbs.AddObject({'objectType': 'ConnectorCoordinateSpringDamper', 'markerNumbers': markers, 'stiffness': STIFFNESS})
    mbs.Assemble()
    return SC, mbs, node


def first_coordinate(mbs, node, configuration=CT.Current):
    return float(np.atleast_1d(mbs.GetNodeOutput(node, OVT.Coordinates, configuration=configuration))[0])


def start(size, value):
    return [value] + [0.] * (size - 1)


SOLVES = {
    'GeneralizedAlpha': lambda SC, mbs, s: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s),
    'GeneralizedAlphaOldSolver': lambda SC, mbs, s: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlphaOldSolver', s),
    'MainSolverExplicit': None,  # one solver object for the whole study (see below)
    'MainSolverImplicitSecondOrder': None,
}


@pytest.mark.parametrize("nodeType, data, key, key_t, size", NODES, ids=[n[0] for n in NODES])
@pytest.mark.parametrize("solverName", list(SOLVES))
def test_a_parameter_study_of_initial_values_starts_each_solve_from_its_values(nodeType, data, key, key_t, size, solverName):
    SC, mbs, node = oscillator(nodeType, data, size)
    s = settings()
    solve = SOLVES[solverName]
    if solve is None:
        solver = getattr(tobrel, solverName)()
        solve = lambda SC, mbs, s: solver.SolveSystem(mbs, s)  # noqa: E731
    for q0, v0 in [(0.5, 0.), (0., 1.5), (-0.2, 0.7)]:
        mbs.SetNodeParameter(node, key, start(size, q0))
        mbs.SetNodeParameter(node, key_t, start(size, v0))
        assert mbs.systemIsConsistent  # no new assembly needed
        assert first_coordinate(mbs, node, CT.Initial) == q0
        assert solve(SC, mbs, s) is True
        # the older explicit Euler is not among the routes: its first order leaves 1 % after 1000 steps
        assert first_coordinate(mbs, node) == pytest.approx(oscillation(q0, v0, 1.), abs=2e-4)


@pytest.mark.parametrize("solverName", ['GeneralizedAlpha', 'MainSolverExplicit'])
def test_first_order_initial_values_set_between_solves_start_the_next_solve(solverName):
    # y' = -2 y: y(1) = y0 exp(-2)
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'GenericODE1', 'referenceCoordinates': [0.], 'initialCoordinates': [1.], 'numberOfODE1Coordinates': 1})
    mbs.AddObject({'objectType': 'GenericODE1', 'nodeNumbers': [node], 'systemMatrix': [[-2.]], 'rhsVector': [0.]})
    mbs.Assemble()
    s = settings()
    for y0 in (0.5, -3.):
        mbs.SetNodeParameter(node, 'initialCoordinates', [y0])
        if solverName == 'GeneralizedAlpha':
            assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s) is True
        else:
            assert tobrel.MainSolverExplicit().SolveSystem(mbs, s) is True
        assert mbs.systemData.GetODE1Coordinates()[0] == pytest.approx(y0 * math.exp(-2.), rel=1e-4)


def test_parameters_and_the_initial_configuration_of_the_system_data_combine():
    SC, mbs, node = oscillator('1D', {'referenceCoordinates': [0.]}, 1)
    load = mbs.AddLoad({'loadType': 'Coordinate', 'markerNumber': mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node,
                                                                                  'coordinate': 0}), 'load': 5.})
    mbs.Assemble()
    s = settings()
    assert SC.StaticSolve(mbs, s) is True
    qs = 5. / STIFFNESS
    mbs.systemData.SetODE2Coordinates(mbs.systemData.GetODE2Coordinates(), configuration=CT.Initial)
    # a velocity and an unrelated key set afterwards leave the static solution as the initial displacement
    mbs.SetNodeParameter(node, 'initialVelocities', [1.5])
    mbs.SetNodeParameter(node, 'name', 'mass node')
    assert first_coordinate(mbs, node, CT.Initial) == pytest.approx(qs, rel=1e-12)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s) is True
    # about the static equilibrium qs under the load
    assert first_coordinate(mbs, node) == pytest.approx(qs + oscillation(0., 1.5, 1.), abs=2e-4)
    # Assemble() takes the nodes' values again: 0 for the displacement, the velocity set above
    mbs.SetLoadParameter(load, 'load', 0.)
    mbs.Assemble()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s) is True
    assert first_coordinate(mbs, node) == pytest.approx(oscillation(0., 1.5, 1.), abs=2e-4)


def test_initial_values_set_during_a_run_take_effect_at_the_next_solve():
    SC, mbs, node = oscillator('1D', {'referenceCoordinates': [0.], 'initialCoordinates': [0.2]}, 1)
    calls = []

    def preStep(mbs_, t):
        if not calls:
            mbs_.SetNodeParameter(node, 'initialCoordinates', [0.5])
        calls.append(t)
        return True

    mbs.SetPreStepUserFunction(preStep)
    s = settings()
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s) is True
    assert first_coordinate(mbs, node) == pytest.approx(oscillation(0.2, 0., 1.), abs=2e-4)
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s) is True
    assert first_coordinate(mbs, node) == pytest.approx(oscillation(0.5, 0., 1.), abs=2e-4)


def spinning_body():
    """a rigid body on a rotation-vector node spinning at 2 rad/s about its own z axis"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'RigidBodyRotVecLG', 'referenceCoordinates': [0.] * 6, 'initialVelocities': [0.] * 5 + [2.]})
    mbs.AddObject({'objectType': 'RigidBody', 'physicsMass': 1., 'physicsInertia': [1., 1., 3.5, 0., 0., 0.], 'nodeNumber': node})
    mbs.Assemble()
    return SC, mbs, node


def run_implicit(SC, mbs, s):
    return SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)


def run_explicit_lie_group(SC, mbs, s):
    s.timeIntegration.explicitIntegration.useLieGroupIntegration = True
    return tobrel.MainSolverExplicit().SolveSystem(mbs, s)


@pytest.mark.parametrize("run", [run_implicit, run_explicit_lie_group], ids=['implicit', 'explicit-lie-group'])
def test_a_reference_rotation_set_between_solves_is_composed_with_the_spin(run):
    # the Lie-group updates compose the increments with the reference rotation: a turn of 90 degrees about
    # x set after the assembly gives R0 Rz(2 t), not the sum of the two rotation vectors
    SC, mbs, node = spinning_body()
    mbs.SetNodeParameter(node, 'referenceCoordinates', [0., 0., 0., math.pi / 2, 0., 0.])
    assert run(SC, mbs, settings(steps=100)) is True
    c, sn = math.cos(2.), math.sin(2.)
    R0 = np.array([[1., 0., 0.], [0., 0., -1.], [0., 1., 0.]])
    Rz = np.array([[c, -sn, 0.], [sn, c, 0.], [0., 0., 1.]])
    np.testing.assert_allclose(np.asarray(mbs.GetNodeOutput(node, OVT.RotationMatrix)).reshape(3, 3), R0 @ Rz, atol=1e-10)


def test_initial_data_coordinates_need_an_assembly(capsys):
    # data coordinates hold the discrete states of contacts and sliding joints, which the assembly checks
    SC, mbs, node = oscillator('1D', {'referenceCoordinates': [0.]}, 1)
    data = mbs.AddNode({'nodeType': 'GenericData', 'numberOfDataCoordinates': 2, 'initialCoordinates': [0., 0.]})
    mbs.Assemble()
    s = settings(steps=10)
    mbs.SetNodeParameter(data, 'initialCoordinates', [0., 0.])  # the same values change nothing
    assert mbs.systemIsConsistent
    mbs.SetNodeParameter(data, 'initialCoordinates', [1., 2.])
    assert not mbs.systemIsConsistent
    with pytest.raises(RuntimeError):
        SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    out = capsys.readouterr().out
    assert NOT_ASSEMBLED in out
    assert "changed since the last assembly: parameter 'initialCoordinates' of node %d set by MainSystem::SetNodeParameter" % data in out
    mbs.Assemble()
    assert list(mbs.systemData.GetDataCoordinates(configuration=CT.Initial)) == [1., 2.]
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s) is True

    def preStep(mbs_, t):
        mbs_.SetNodeParameter(data, 'initialCoordinates', [3., 4.])
        return True

    mbs.SetPreStepUserFunction(preStep)
    with pytest.raises(RuntimeError):
        SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
    assert "parameter 'initialCoordinates'" in capsys.readouterr().out
    assert mbs.GetNodeParameter(data, 'initialCoordinates') == [1., 2.]
