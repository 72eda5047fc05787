"""Constraints in explicit runs: a coordinate held to ground by a coordinate
constraint is eliminated (it stays exactly zero), every other constraint refuses
the run with its object number, or is ignored after a warning when elimination
is switched off."""
import math

import numpy as np
import pytest

import tobrel

M, K = 2.0, 50.0


def two_coordinate_model():
    """a node with two coordinates coupled by K [[2, -1], [-1, 2]], a unit force on each;
    returns (SC, mbs, node, ground marker, the marker of coordinate 0)"""
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0., 0.], 'initialCoordinates': [0., 0.],
                        'initialCoordinates_t': [0., 0.], 'numberOfODE2Coordinates': 2})
    mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': M * np.eye(2),
                   'stiffnessMatrix': K * np.array([[2., -1.], [-1., 2.]]), 'dampingMatrix': np.zeros((2, 2)),
                   'forceVector': [1., 1.]})
    ground = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    groundMarker = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': ground, 'coordinate': 0})
    marker0 = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 0})
    return SC, mbs, node, groundMarker, marker0


def explicit_settings(eliminate=True):
    s = tobrel.SimulationSettings()
    s.timeIntegration.numberOfSteps = 200
    s.timeIntegration.endTime = 1.0
    s.timeIntegration.verboseMode = 0
    s.solutionSettings.writeSolutionToFile = False
    s.timeIntegration.explicitIntegration.dynamicSolverType = tobrel.DynamicSolverType.RK44
    s.timeIntegration.explicitIntegration.eliminateConstraints = eliminate
    return s


def test_coordinate_fixed_to_ground_stays_exactly_zero():
    SC, mbs, node, groundMarker, marker0 = two_coordinate_model()
    mbs.AddObject({'objectType': 'ConnectorCoordinate', 'markerNumbers': [groundMarker, marker0], 'offset': 0., 'factorValue1': 1., 'velocityLevel': False})
    mbs.Assemble()
    fixed = []
    mbs.SetPreStepUserFunction(lambda m, t: fixed.append(
        (m.systemData.GetODE2Coordinates()[0], m.systemData.GetODE2Coordinates_t()[0], m.systemData.GetODE2Coordinates_tt()[0])) or True)
    solver = tobrel.MainSolverExplicit()
    assert solver.SolveSystem(mbs, explicit_settings())
    d = mbs.systemData
    assert len(fixed) == 200 and set(fixed) == {(0.0, 0.0, 0.0)}
    assert (d.GetODE2Coordinates()[0], d.GetODE2Coordinates_t()[0], d.GetODE2Coordinates_tt()[0]) == (0.0, 0.0, 0.0)
    # the free coordinate: M q'' + 2 K q = 1 from rest
    omega = math.sqrt(2. * K / M)
    assert d.GetODE2Coordinates()[1] == pytest.approx((1. - math.cos(omega)) / (2. * K), rel=1e-6)
    assert d.GetODE2Coordinates_t()[1] == pytest.approx(omega * math.sin(omega) / (2. * K), rel=1e-5)


def test_other_constraints_are_refused_with_their_object_number(capsys):
    SC, mbs, node, groundMarker, marker0 = two_coordinate_model()
    marker1 = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': node, 'coordinate': 1})
    mbs.AddObject({'objectType': 'ConnectorCoordinate', 'markerNumbers': [marker0, marker1], 'offset': 0., 'factorValue1': 1., 'velocityLevel': False})  # object 1: no ground node
    point = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.]})
    mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1.0, 'nodeNumber': point})
    ground = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    markers = [mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': n}) for n in (ground, point)]
    mbs.AddObject({'objectType': 'JointSpherical', 'markerNumbers': markers})  # object 3
    mbs.Assemble()
    s = explicit_settings()
    solver = tobrel.MainSolverExplicit()
    with pytest.raises(RuntimeError):
        solver.SolveSystem(mbs, s)
    out = capsys.readouterr().out
    assert ("SolverExplicit: explicit integrator detected CoordinateConstraint object 1  that does not have one ground node; "
            "aborting solver") in out
    assert ("SolverExplicit: explicit integrator detected CoordinateConstraint object 3 which contains constraints that "
            "cannot be solved; aborting solver") in out
    assert mbs.systemData.GetTime() == 0.0  # no step computed

    # without elimination the constraints are ignored after a warning
    s = explicit_settings(eliminate=False)
    assert solver.SolveSystem(mbs, s)
    out = capsys.readouterr().out
    assert "SolverExplicit: number of algebraic equations (nAE) != 0: explicit INTEGRATOR WILL IGNORE CONSTRAINTS" in out
    assert mbs.systemData.GetTime() == pytest.approx(1.0)


@pytest.mark.parametrize('change', [{'offset': 0.05}, {'offsetUserFunction': lambda mbs, t, offset: 0.}, {'factorValue1': 0.},
                                    {'velocityLevel': True}], ids=['offset', 'offset function', 'zero factor', 'velocity level'])
def test_coordinate_constraints_that_do_not_hold_zero_are_refused(capsys, change):
    """the elimination holds the coordinate at zero: a constraint that holds it elsewhere, or only its
    velocity, refuses the run before its first step instead of giving the coordinate zero"""
    SC, mbs, node, groundMarker, marker0 = two_coordinate_model()
    constraint = {'objectType': 'ConnectorCoordinate', 'markerNumbers': [groundMarker, marker0], 'offset': 0., 'factorValue1': 1.,
                  'velocityLevel': False}
    constraint.update(change)
    mbs.AddObject(constraint)
    mbs.Assemble()
    with pytest.raises(RuntimeError, match='does not hold its coordinate at zero'):
        tobrel.MainSolverExplicit().SolveSystem(mbs, explicit_settings())
    assert ("SolverExplicit: explicit integrator detected CoordinateConstraint object 1 which does not hold its coordinate "
            "at zero") in capsys.readouterr().out
    assert mbs.systemData.GetTime() == 0.0


def test_a_switched_off_coordinate_constraint_holds_nothing():
    """an inactive constraint on coordinate 0 is not eliminated: both coordinates move as the free
    system M q'' + K q = (1, 1) from rest, q0 = q1 = (1 - cos(omega t)) / K with omega^2 = K / M"""
    SC, mbs, node, groundMarker, marker0 = two_coordinate_model()
    mbs.AddObject({'objectType': 'ConnectorCoordinate', 'markerNumbers': [groundMarker, marker0], 'offset': 0., 'factorValue1': 1.,
                   'velocityLevel': False, 'activeConnector': False})
    mbs.Assemble()
    assert tobrel.MainSolverExplicit().SolveSystem(mbs, explicit_settings())
    omega = math.sqrt(K / M)
    np.testing.assert_allclose(mbs.systemData.GetODE2Coordinates(), [(1. - math.cos(omega)) / K] * 2, rtol=1e-6)
