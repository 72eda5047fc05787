"""No user function runs while a reported error is pending. A reporter that goes on leaves
its RuntimeError pending; Python called then raises SystemError (or loses the report). The
older integrators keep the reports of their own after which they go on aside for the run
and end it as a failure with the first of them; a report that nothing took aside ends the
operation at the next call of a user function, with that report raised."""
import numpy as np
import pytest

import tobrel
from test_ffrf import add_reduced_body, reduced_pair


def appending(calls, value):
    """a user function that does Python work (a list append raises SystemError with an error set)"""
    def function(*arguments):
        calls.append(arguments[1])
        return value
    return function


def assert_raises_report(call, text):
    with pytest.raises(Exception) as caught:
        call()
    assert type(caught.value) is RuntimeError, repr(caught.value)
    assert 'SystemError' not in str(caught.value)
    assert text in str(caught.value)
    return caught.value


def settings(steps=4):
    s = tobrel.SimulationSettings()
    s.timeIntegration.numberOfSteps = steps
    s.timeIntegration.endTime = 0.1 * steps
    s.timeIntegration.verboseMode = 0
    s.solutionSettings.writeSolutionToFile = False
    return s


def test_explicit_euler_with_constraints_is_refused_before_any_user_function(capsys):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0.], 'initialCoordinates': [0.],
                        'initialCoordinates_t': [1.], 'numberOfODE2Coordinates': 1})
    calls = []
    mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': [[1.]], 'stiffnessMatrix': [[0.]],
                   'dampingMatrix': [[0.]], 'forceVector': [0.], 'massMatrixUserFunction': appending(calls, np.eye(1))})
    ground = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    markers = [mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': n, 'coordinate': 0}) for n in (ground, node)]
    mbs.AddObject({'objectType': 'ConnectorCoordinate', 'markerNumbers': markers, 'offset': 0., 'factorValue1': 1.,
                   'velocityLevel': False})
    mbs.Assemble()
    text = "SolverRK1::SolveSystem: explicit time integration does not support algebraic coordiantes (constraints)"
    assert_raises_report(lambda: SC.TimeIntegrationSolve(mbs, 'RungeKutta1', settings()), text)
    # refused before the first step: no user function ran, nothing moved
    assert len(calls) == 0
    assert mbs.systemData.GetODE2Coordinates()[0] == 0.
    out = capsys.readouterr().out
    assert out.count(text) == 1 and 'USER FUNCTION' not in out


def test_older_generalized_alpha_refusal_and_kept_report_around_a_load_function(capsys):
    def model(first_order):
        SC = tobrel.SystemContainer()
        mbs = SC.AddSystem()
        if first_order:
            n1 = mbs.AddNode({'nodeType': 'GenericODE1', 'referenceCoordinates': [0., 0.], 'numberOfODE1Coordinates': 2,
                              'initialCoordinates': [0., 0.]})
            mbs.AddObject({'objectType': 'GenericODE1', 'nodeNumbers': [n1], 'systemMatrix': -np.eye(2), 'rhsVector': [0., 0.]})
        n2 = mbs.AddNode({'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.]})
        mbs.AddObject({'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': n2})
        marker = mbs.AddMarker({'markerType': 'NodePosition', 'nodeNumber': n2})
        calls = []
        mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': marker, 'loadVector': [0., 0., 0.],
                     'loadVectorUserFunction': appending(calls, [1., 0., 0.])})
        mbs.Assemble()
        return SC, mbs, calls

    # the integrator cannot solve ODE1 equations: refused before the first step, no user function ran
    SC, mbs, calls = model(True)
    text = "SolverGeneralizedAlpha: this integrator cannot solve first order differential equations (ODE1)"
    assert_raises_report(lambda: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlphaOldSolver', settings()), text)
    assert len(calls) == 0
    out = capsys.readouterr().out
    assert out.count(text) == 1 and "System Jacobian not invertible" not in out and 'USER FUNCTION' not in out

    # a report after which the run goes on (a thread count out of range) is kept aside for the run:
    # the user function runs with a clean indicator, and the run ends as a failure with that report
    SC, mbs, calls = model(False)
    s = settings()
    s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    s.numberOfThreads = 200
    assert_raises_report(lambda: SC.TimeIntegrationSolve(mbs, 'GeneralizedAlphaOldSolver', s),
                         "simulationSettings.numberOfThreads is out of range(1..100)!")
    assert len(calls) > 0
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(0.5 * 0.4 ** 2)  # x = F t^2 / (2 m), F = 1
    assert 'USER FUNCTION' not in capsys.readouterr().out


@pytest.mark.parametrize('solver', ['GeneralizedAlpha', 'GeneralizedAlphaOldSolver', 'solver class'])
def test_reduced_body_report_ends_the_run_before_its_force_function(solver, capsys):
    # a changed parameter leaves the body uninitialized until the next assembly: its mass matrix
    # reports and goes on (as documented), and the force function is then not called any more
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    Psi, Mr, Kr = reduced_pair()
    body, frame, modal = add_reduced_body(mbs, Psi, Mr, Kr)
    mbs.Assemble()
    calls = []
    mbs.SetObjectParameter(body, 'forceUserFunction', appending(calls, [0.] * 9))
    s = settings()
    if solver == 'solver class':
        solverObject = tobrel.MainSolverImplicitSecondOrder()
        run = lambda: solverObject.SolveSystem(mbs, s)
    else:
        run = lambda: SC.TimeIntegrationSolve(mbs, solver, s)
    error = assert_raises_report(run, "CObjectFFRFreducedOrder::ComputeMassMatrix: objectIsInitialized = false")
    assert str(error).startswith("Tobrel: parsing of python file terminated due to python (user) error\n")
    assert calls == []
    # after a new assembly the same run succeeds and calls the force function
    mbs.Assemble()
    assert run()
    assert len(calls) > 0
