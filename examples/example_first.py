"""A mass on a spring under gravity, solved statically and in time.

The mass m hangs on a spring of stiffness k; gravity g pulls it down. Both are
one generic second-order element, m x'' + k x = -m g. The static solver finds
the rest position x_s = -m g / k; the generalized-alpha integrator without
numerical damping (spectral radius 1, the trapezoidal rule) then lets the mass
swing from x0 = 0 about x_s. It is compared with the closed form
x(t) = x_s + (x0 - x_s) cos(w t), w = sqrt(k / m); the trapezoidal rule keeps
the energy of a linear undamped oscillator exactly and has the period error
(w h)^2 / 12 per unit of phase. The run writes a solution file and a sensor
file into the folder example_output/."""
import math
import os

import numpy as np

import tobrel

m, k, g = 2.0, 800.0, 9.81
x0 = 0.0
endTime, steps = 1.0, 2000

SC = tobrel.SystemContainer()
mbs = SC.AddSystem()
node = mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0.], 'numberOfODE2Coordinates': 1,
                    'initialCoordinates': [x0], 'initialCoordinates_t': [0.]})
mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [node], 'massMatrix': np.array([[m]]),
               'stiffnessMatrix': np.array([[k]]), 'dampingMatrix': np.zeros((1, 1)), 'forceVector': [-m * g]})
outputFolder = 'example_output'
sensor = mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': node, 'writeToFile': True,
                        'fileName': os.path.join(outputFolder, 'sensorPosition.txt'),
                        'outputVariableType': tobrel.OutputVariableType.Coordinates})
mbs.Assemble()

settings = tobrel.SimulationSettings()
settings.solutionSettings.coordinatesSolutionFileName = os.path.join(outputFolder, 'staticSolution.txt')
settings.staticSolver.verboseMode = 0
ok = SC.StaticSolve(mbs, settings)
xStatic = mbs.systemData.GetODE2Coordinates()[0]
xs = -m * g / k
print(f"tobrel {tobrel.GetVersionString()}: mass on a spring under gravity")
print(f"static solve successful: {ok}")
print(f"  rest position       = {xStatic:.10g}")
print(f"  closed form -m g/k  = {xs:.10g}  (difference {xStatic - xs:.2e})")

settings.solutionSettings.coordinatesSolutionFileName = os.path.join(outputFolder, 'coordinatesSolution.txt')
settings.solutionSettings.solutionWritePeriod = 0.01
settings.solutionSettings.sensorsWritePeriod = 0.01
settings.timeIntegration.endTime = endTime
settings.timeIntegration.numberOfSteps = steps
settings.timeIntegration.generalizedAlpha.spectralRadius = 1.0
settings.timeIntegration.verboseMode = 1
settings.displayStatistics = True
ok = SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings)

x = mbs.systemData.GetODE2Coordinates()[0]
v = mbs.systemData.GetODE2Coordinates_t()[0]
w = math.sqrt(k / m)
h = endTime / steps
xExact = xs + (x0 - xs) * math.cos(w * endTime)
# the trapezoidal rule swings with the slightly lower discrete frequency 2/h atan(w h / 2)
wDiscrete = 2.0 / h * math.atan(w * h / 2.0)
xDiscrete = xs + (x0 - xs) * math.cos(wDiscrete * endTime)
energy0 = 0.5 * k * (x0 - xs) ** 2
energy = 0.5 * m * v ** 2 + 0.5 * k * (x - xs) ** 2

print(f"time integration successful: {ok}; final time = {mbs.systemData.GetTime():.10g}")
print(f"  final position      = {x:.10g}")
print(f"  closed form         = {xExact:.10g}  (difference {x - xExact:.2e}, the method's period error)")
print(f"  trapezoidal rule    = {xDiscrete:.10g}  (difference {x - xDiscrete:.2e})")
print(f"  energy about rest   : start {energy0:.10g}, end {energy:.10g}  (relative change {(energy - energy0) / energy0:.2e})")
for name in ('staticSolution.txt', 'coordinatesSolution.txt', 'sensorPosition.txt'):
    path = os.path.join(outputFolder, name)
    with open(path) as f:
        lines = f.read().splitlines()
    print(f"written: {path} ({sum(1 for line in lines if not line.startswith('#'))} data lines)")
