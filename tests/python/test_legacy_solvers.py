"""The older fixed-step integrators reached by name through TimeIntegrationSolve:
explicit Euler ("RungeKutta1") against the exact discrete solution of a linear
velocity decay, the older generalized-alpha method ("GeneralizedAlphaOldSolver")
against the trapezoidal rule's exact discrete solution of an undamped oscillator,
their solution files and console lines."""
import math
import os

import numpy as np
import pytest

import tobrel
from closed_forms import generalized_alpha_oscillator
from oscillator_model import read_file

HEADER_RK1 = [
    "#Tobrel RungeKutta1 solver solution file",
    None,  # date and time
    "#columns contain: time, ODE2 displacements, ODE2 velocities, ODE2 accelerations, AE coordinates, Data coordinates",
    "#number of system coordinates [nODE2, nODE1, nAlgebraic, nData] = [1,0,0,0]",
    "#number of written coordinates [nODE2, nVel2, nAcc2, nODE1, nVel1, nAlgebraic, nData] = [1,1,1,0,0,0,0]",
    "#total columns exported  (excl. time) = 3",
    "#number of time steps (planned) = 10",
    "#",
]


def system(mass=1.0, stiffness=0.0, damping=0.0, x0=0.0, v0=0.0):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0.], 'initialCoordinates': [x0],
                        'initialCoordinates_t': [v0], 'numberOfODE2Coordinates': 1})
    mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': [[mass]], 'stiffnessMatrix': [[stiffness]],
                   'dampingMatrix': [[damping]], 'forceVector': [0.]})
    mbs.Assemble()
    return SC, mbs


def settings(tmp_path, steps=10, end_time=1.0, period=0.1, verbose=0):
    s = tobrel.SimulationSettings()
    s.timeIntegration.numberOfSteps = steps
    s.timeIntegration.endTime = end_time
    s.timeIntegration.verboseMode = verbose
    s.solutionSettings.coordinatesSolutionFileName = str(tmp_path / 'solution.txt')
    s.solutionSettings.solutionWritePeriod = period
    s.solutionSettings.outputPrecision = 16
    return s


def test_explicit_euler_reproduces_the_discrete_decay(tmp_path, capsys):
    # m v' = -d v: explicit Euler gives v_n = v0 (1 + h lambda)^n, lambda = -d/m, and q_{n+1} = q_n + h v_n
    m, d, v0, h = 2.0, 3.0, 1.5, 0.1
    SC, mbs = system(mass=m, damping=d, v0=v0)
    s = settings(tmp_path, verbose=2)
    assert SC.TimeIntegrationSolve(mbs, 'RungeKutta1', s)
    out = capsys.readouterr().out
    factor = 1.0 + h * (-d / m)
    header, rows, footer = read_file(tmp_path / 'solution.txt')
    assert [r[0] for r in rows] == pytest.approx([0.1 * k for k in range(11)], abs=1e-15)
    for k, row in enumerate(rows):
        q = h * v0 * sum(factor ** j for j in range(k))
        assert row[1] == pytest.approx(q, rel=1e-14, abs=1e-16)
        assert row[2] == pytest.approx(v0 * factor ** k, rel=1e-14)
    assert mbs.systemData.GetODE2Coordinates_t()[0] == pytest.approx(v0 * factor ** 10, rel=1e-14)

    assert header[0] == HEADER_RK1[0] and header[1].startswith("#simulation started=")
    assert header[2:] == HEADER_RK1[2:]
    assert len(footer) == 1 and footer[0].startswith("#simulation finished=")
    assert out.startswith("TOBREL V" + tobrel.__version__ + "\nTime integration solver: explicit RungeKutta RK1\n" + "+" * 48 + "\n")
    assert "start time integration loop\n" in out
    assert "STEP0, t = 0 sec, timeToGo = 0 sec\n" in out and "STEP10, t = 1 sec, timeToGo = 0 sec\n" in out
    assert "Time integration finished after " in out


def with_first_order_decay(mbs, rates, y0):
    """first-order coordinates y' = -rates * y (a diagonal GenericODE1) beside the second-order model"""
    node = mbs.AddNode({'nodeType': 'GenericODE1', 'numberOfODE1Coordinates': len(y0), 'referenceCoordinates': [0.] * len(y0),
                        'initialCoordinates': list(y0)})
    mbs.AddObject({'objectType': 'GenericODE1', 'nodeNumbers': [node], 'systemMatrix': np.diag([-r for r in rates]).tolist(),
                   'rhsVector': [0.] * len(y0)})
    mbs.Assemble()


def written_columns(header):
    """the column counts the header announces: [nODE2, nVel2, nAcc2, nODE1, nVel1, nAlgebraic, nData] and their total"""
    counts = next(line for line in header if line.startswith('#number of written coordinates'))
    counts = [int(v) for v in counts.split('= [')[1].rstrip(']').split(',')]
    total = int(next(line for line in header if line.startswith('#total columns exported')).split('=')[1])
    assert sum(counts) == total
    return counts, total


@pytest.mark.parametrize('velocities', [True, False])
def test_explicit_euler_writes_the_first_order_columns_its_header_announces(tmp_path, velocities):
    # m v' = -d v beside y' = -r y: explicit Euler gives y_n = y0 (1 - h r)^n, with the slope -r y_(n-1) of the
    # step start written as the ODE1 velocity (as the acceleration of the step start is for the ODE2 part)
    m, d, v0, h = 2.0, 3.0, 1.5, 0.1
    rates, y0 = [1.0, 4.0], [1.0, -2.0]
    SC, mbs = system(mass=m, damping=d, v0=v0)
    with_first_order_decay(mbs, rates, y0)
    s = settings(tmp_path)
    s.solutionSettings.exportVelocities = velocities
    assert SC.TimeIntegrationSolve(mbs, 'RungeKutta1', s) is True
    header, rows, footer = read_file(tmp_path / 'solution.txt')
    counts, total = written_columns(header)
    assert counts == [1, 1 if velocities else 0, 1, 2, 2 if velocities else 0, 0, 0]
    assert ', ODE1 coordinates' in header[2] and (', ODE1 velocities' in header[2]) == velocities
    assert len(rows) == 11 and all(len(row) == 1 + total for row in rows)
    # loadtxt of the whole file reads the same table
    assert np.loadtxt(tmp_path / 'solution.txt', comments='#', delimiter=',').shape == (11, 1 + total)
    factor = 1.0 + h * (-d / m)
    a = 3 if velocities else 2  # time, q, (v), a, y (2), (y_t (2))
    for k, row in enumerate(rows):
        assert row[a] == pytest.approx(-d / m * v0 * factor ** (k - 1) if k else 0., rel=1e-14)
        assert row[a + 1:a + 3] == pytest.approx([y * (1 - h * r) ** k for y, r in zip(y0, rates)], rel=1e-14)
        if velocities:
            slope = [-r * y * (1 - h * r) ** (k - 1) for y, r in zip(y0, rates)] if k else [0., 0.]
            assert row[a + 3:a + 5] == pytest.approx(slope, rel=1e-14)
    assert mbs.systemData.GetODE1Coordinates() == pytest.approx([y * (1 - h * r) ** 10 for y, r in zip(y0, rates)], rel=1e-14)
    # a second run starts again from the initial values
    assert SC.TimeIntegrationSolve(mbs, 'RungeKutta1', s) is True
    assert read_file(tmp_path / 'solution.txt')[1] == rows


@pytest.mark.parametrize('file_before, sparse', [(None, False), ('kept from before\n', True)])
def test_older_generalized_alpha_refuses_first_order_coordinates_before_the_first_step(tmp_path, capsys, file_before, sparse):
    # the integrator cannot solve ODE1 equations: it says so and stops before the run changes anything (it
    # used to go on, write the file and fail at the first step with a singular jacobian)
    SC, mbs = system(stiffness=100.0, x0=0.1)
    with_first_order_decay(mbs, [1.0], [3.0])
    # a previous run of the implicit integrator leaves the system at its end: the refused run must not reset it
    previous = settings(tmp_path, steps=30, end_time=0.3)
    previous.solutionSettings.writeSolutionToFile = False
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', previous) is True
    sd = mbs.systemData
    state = [list(sd.GetODE2Coordinates()), list(sd.GetODE2Coordinates_t()), list(sd.GetODE1Coordinates())]
    time = sd.GetTime()
    assert time == pytest.approx(0.3) and state[2][0] == pytest.approx(3.0 * math.exp(-0.3), rel=1e-3)

    path = tmp_path / 'solution.txt'
    if file_before is not None:
        path.write_text(file_before)
    s = settings(tmp_path, verbose=1)
    s.solutionSettings.exportVelocities = True
    if sparse:
        s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    capsys.readouterr()
    with pytest.raises(RuntimeError) as error:
        assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlphaOldSolver', s) is False
        raise RuntimeError('returned False without an error')
    assert ("SolverGeneralizedAlpha: this integrator cannot solve first order differential equations (ODE1); use the integrator "
            "'GeneralizedAlpha'") in str(error.value)
    out = capsys.readouterr().out
    assert 'not invertible' not in out and 'Generalized-alpha' not in out and 'generalized-alpha\n' not in out

    assert sd.GetTime() == time
    assert [list(sd.GetODE2Coordinates()), list(sd.GetODE2Coordinates_t()), list(sd.GetODE1Coordinates())] == state
    if file_before is None:
        assert not path.exists()
    else:
        assert path.read_text() == file_before


def test_older_integrators_write_period_and_switches(tmp_path, capsys):
    SC, mbs = system(damping=1.0, v0=1.0)
    s = settings(tmp_path, period=0.25)
    s.solutionSettings.writeFileHeader = False
    s.solutionSettings.writeFileFooter = False
    for name in ('RungeKutta1', 'GeneralizedAlphaOldSolver'):
        assert SC.TimeIntegrationSolve(mbs, name, s)
        header, rows, footer = read_file(tmp_path / 'solution.txt')
        assert header == [] and footer == []
        assert [r[0] for r in rows] == pytest.approx([0.0, 0.3, 0.5, 0.8, 1.0])
    assert capsys.readouterr().out == ""  # verboseMode 0: no console lines

    s.linearSolverType = tobrel.LinearSolverType._None
    with pytest.raises(RuntimeError):
        SC.TimeIntegrationSolve(mbs, 'GeneralizedAlphaOldSolver', s)
    assert "SolverGeneralizedAlpha::SolveSystem: Invalid simulationSettings.linearSolverType" in capsys.readouterr().out


@pytest.mark.parametrize("sparse", [False, True])
def test_older_generalized_alpha_is_the_trapezoidal_rule_at_spectral_radius_one(tmp_path, capsys, sparse):
    omega, x0, v0, h, n = 3.0, 0.2, -0.5, 0.05, 40
    SC, mbs = system(stiffness=omega ** 2, x0=x0, v0=v0)
    s = settings(tmp_path, steps=n, end_time=n * h, period=h, verbose=2)
    s.timeIntegration.generalizedAlpha.spectralRadius = 1.0
    s.displayStatistics = True
    if sparse:
        s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlphaOldSolver', s)
    out = capsys.readouterr().out
    header, rows, footer = read_file(tmp_path / 'solution.txt')
    assert len(rows) == n + 1
    for k in (1, 7, n):
        u, v = generalized_alpha_oscillator(x0, v0, omega, h, k, 1.0)
        assert rows[k][1] == pytest.approx(u, rel=1e-10, abs=1e-13)
        assert rows[k][2] == pytest.approx(v, rel=1e-10, abs=1e-13)
    # the trapezoidal rule keeps the energy of the undamped oscillator
    energy = [0.5 * r[2] ** 2 + 0.5 * omega ** 2 * r[1] ** 2 for r in rows]
    assert max(energy) - min(energy) < 1e-9 * energy[0]

    assert header[0] == "#Tobrel generalized alpha solver solution file"
    assert footer[1].startswith("#Solver Info: errorOccurred=0,converged=1,solutionDiverged=0,total time steps=40,")
    assert out.startswith("TOBREL V" + tobrel.__version__ + "\nTime integration: generalized-alpha\n" + "+" * 35 + "\n")
    assert "  Generalized-alpha: spectralRadius=1, alphaM=0.5, alphaF=0.5, beta=0.25, gamma=0.5, factJacA=1\n" in out
    assert "====================\nCPU-time statistics:\n  total time= " in out
    assert "total number of time steps:        40\n" in out


def test_older_generalized_alpha_newmark_and_empty_system(tmp_path, capsys):
    SC, mbs = system(stiffness=4.0, x0=1.0)
    s = settings(tmp_path, verbose=2)
    s.timeIntegration.generalizedAlpha.useNewmark = True
    s.timeIntegration.generalizedAlpha.newmarkBeta = 0.25
    s.timeIntegration.generalizedAlpha.newmarkGamma = 0.5
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlphaOldSolver', s)
    assert "  NEWMARK: beta=0.25, gamma=0.5\n" in capsys.readouterr().out
    u, v = generalized_alpha_oscillator(1.0, 0.0, 2.0, 0.1, 10, 1.0)
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(u, rel=1e-10)

    empty = SC.AddSystem()
    empty.Assemble()
    with pytest.raises(RuntimeError):
        SC.TimeIntegrationSolve(empty, 'GeneralizedAlphaOldSolver', s)
    assert "GeneralizedAlpha: System size = 0" in capsys.readouterr().out


def test_diverging_explicit_euler_run_is_a_failure(tmp_path, capsys):
    # a stiff spring far beyond the stability limit of explicit Euler grows without bound
    SC, mbs = system(stiffness=1e8, x0=1.0)
    s = settings(tmp_path, steps=2000, end_time=1.0)
    with pytest.raises(RuntimeError):
        SC.TimeIntegrationSolve(mbs, 'RungeKutta1', s)
    assert "solution is not finite" in capsys.readouterr().out


def test_explicit_euler_refuses_constraints_before_the_first_step(tmp_path, capsys):
    SC = tobrel.SystemContainer()
    mbs = SC.AddSystem()
    node = mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0.], 'initialCoordinates': [0.],
                        'initialCoordinates_t': [1.], 'numberOfODE2Coordinates': 1})
    mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': [[1.]], 'stiffnessMatrix': [[0.]],
                   'dampingMatrix': [[0.]], 'forceVector': [0.]})
    ground = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0., 0., 0.]})
    markers = [mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': n, 'coordinate': 0}) for n in (ground, node)]
    mbs.AddObject({'objectType': 'ConnectorCoordinate', 'markerNumbers': markers, 'offset': 0., 'factorValue1': 1.,
                   'velocityLevel': False})
    mbs.Assemble()
    s = settings(tmp_path)
    with pytest.raises(RuntimeError) as error:
        SC.TimeIntegrationSolve(mbs, 'RungeKutta1', s)
    assert ("SolverRK1::SolveSystem: explicit time integration does not support algebraic coordiantes (constraints)"
            in str(error.value))
    # no step was taken and no file of a motion that ignores the constraint was written
    assert mbs.systemData.GetTime() == 0.
    assert mbs.systemData.GetODE2Coordinates()[0] == 0.
    assert not os.path.exists(s.solutionSettings.coordinatesSolutionFileName)


def test_older_generalized_alpha_with_numerical_damping_is_second_order(tmp_path):
    # spectralRadius 0.9: the exact discrete solution of the generalized-alpha method (start terms with
    # the algorithmic acceleration of the step start), and therefore its second-order accuracy
    omega, x0, v0, h, n = 3.0, 0.2, -0.5, 0.05, 40
    SC, mbs = system(stiffness=omega ** 2, x0=x0, v0=v0)
    s = settings(tmp_path, steps=n, end_time=n * h, period=h)
    s.timeIntegration.generalizedAlpha.spectralRadius = 0.9
    assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlphaOldSolver', s)
    u, v = generalized_alpha_oscillator(x0, v0, omega, h, n, 0.9)
    assert mbs.systemData.GetODE2Coordinates()[0] == pytest.approx(u, rel=1e-10)
    assert mbs.systemData.GetODE2Coordinates_t()[0] == pytest.approx(v, rel=1e-10)


def test_console_line_of_a_short_run_and_stop_request(tmp_path, capsys):
    SC, mbs = system(stiffness=4.0, x0=1.0)
    s = settings(tmp_path, verbose=1)
    assert SC.TimeIntegrationSolve(mbs, 'RungeKutta1', s)
    out = capsys.readouterr().out
    # a run shorter than 2 s prints only the line of the last step
    assert [line for line in out.splitlines() if line.startswith("STEP")] == ["STEP10, t = 1 sec, timeToGo = 0 sec"]

    # a stop request (here from the pre-step script) ends the loop after the step in progress
    import __main__
    __main__.legacyStopSystem = mbs
    s.timeIntegration.preStepPyExecute = "legacyStopSystem.SetRenderEngineStopFlag(True)"
    try:
        assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlphaOldSolver', s)
    finally:
        del __main__.legacyStopSystem
    out = capsys.readouterr().out
    assert "Time integration stopped by user after " in out
    header, rows, footer = read_file(tmp_path / 'solution.txt')
    assert [r[0] for r in rows] == [0.0]
    assert mbs.systemData.GetTime() == pytest.approx(0.1)


def test_older_generalized_alpha_reports_a_step_whose_newton_iteration_failed(tmp_path, capsys):
    # the pendulum of the first model released at 1.5 rad: steps of 0.25 s converge and keep the pin
    # joint closed; with steps of 0.5 s Newton fails in the third step (this integrator has no step
    # reduction): the run is a failure and keeps the state of the last completed step
    def run(steps):
        SC = tobrel.SystemContainer()
        mbs = SC.AddSystem()
        theta0 = 1.5
        ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0]})
        node = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0, -0.5, 0],
                            'initialCoordinates': [0.5 * math.sin(theta0), 0.5 * (1 - math.cos(theta0)), theta0]})
        rod = mbs.AddObject({'objectType': 'RigidBody2D', 'nodeNumber': node, 'physicsMass': 2, 'physicsInertia': 2 / 12})
        pin, top, centre = [mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': body, 'localPosition': position})
                            for body, position in ((ground, [0, 0, 0]), (rod, [0, 0.5, 0]), (rod, [0, 0, 0]))]
        mbs.AddObject({'objectType': 'JointRevolute2D', 'markerNumbers': [pin, top]})
        mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': centre, 'loadVector': [0, -2 * 9.81, 0]})
        mbs.Assemble()
        s = settings(tmp_path, steps=steps, end_time=2.)
        s.timeIntegration.generalizedAlpha.spectralRadius = 0.8
        ok = SC.TimeIntegrationSolve(mbs, 'GeneralizedAlphaOldSolver', s)
        x, y, phi = mbs.systemData.GetODE2Coordinates()  # the pin end of the rod: centre + A(phi) (0, 0.5)
        return ok, mbs.systemData.GetTime(), math.hypot(x - 0.5 * math.sin(phi), y - 0.5 + 0.5 * math.cos(phi))

    ok, t, gap = run(8)
    assert ok is True and t == pytest.approx(2.) and gap < 1e-10
    capsys.readouterr()
    ok, t, gap = run(4)
    assert ok is False
    assert t == pytest.approx(1.) and gap < 1e-8
    assert "SolverGeneralizedAlpha: Newton did not converge in time step 2 at t = 1.5" in capsys.readouterr().out
