"""A first model: a rod swinging about a pin, from nodes to a plot.

Units are SI (m, kg, s, N). The rod of length L and mass m hangs from a pin at
the origin and starts at rest, swung out by theta0. Its period is compared with
the closed form of the physical pendulum, T = 4 sqrt(J/(m g d)) K(sin(theta0/2)),
with J = m L^2/3 about the pin, d = L/2 and K the complete elliptic integral of
the first kind. Results go to the folder pendulum_output/."""
import math
import os
import sys

import numpy as np

import tobrel

short = '--short' in sys.argv  # the test run uses fewer steps
L, m, g = 1.0, 2.0, 9.81
theta0 = math.radians(60)
endTime = 4.0
steps = 2000 if short else 8000
folder = 'pendulum_output'

SC = tobrel.SystemContainer()
mbs = SC.AddSystem()

# ground: a fixed body; its marker is the pin at the origin
ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0]})
pin = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0, 0, 0]})

# the rod: a planar rigid-body node at its centre of mass (x, y, rotation angle), the rod
# along the body's local y axis. The reference coordinates are the rod hanging at rest; the
# initial coordinates are displacements from there, so the angle coordinate is the swing angle
node = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [0, -0.5 * L, 0],
                    'initialCoordinates': [0.5 * L * math.sin(theta0), 0.5 * L * (1 - math.cos(theta0)), theta0]})
rod = mbs.AddObject({'objectType': 'RigidBody2D', 'nodeNumber': node, 'physicsMass': m,
                     'physicsInertia': m * L**2 / 12,  # about the node, here the centre of mass
                     'VgraphicsData': [{'type': 'Line', 'data': [0, -0.5 * L, 0, 0, 0.5 * L, 0]}]})
top = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': rod, 'localPosition': [0, 0.5 * L, 0]})
centre = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': rod, 'localPosition': [0, 0, 0]})

# the pin joint and gravity
mbs.AddObject({'objectType': 'JointRevolute2D', 'markerNumbers': [pin, top]})
mbs.AddLoad({'loadType': 'ForceVector', 'markerNumber': centre, 'loadVector': [0, -m * g, 0]})

# a sensor writes the node's coordinates (displacements x, y and the angle) to a file
sensorFile = os.path.join(folder, 'rod.txt')
mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': node, 'writeToFile': True, 'fileName': sensorFile,
               'outputVariableType': tobrel.OutputVariableType.Coordinates})
mbs.Assemble()

settings = tobrel.SimulationSettings()
settings.timeIntegration.endTime = endTime
settings.timeIntegration.numberOfSteps = steps
settings.timeIntegration.verboseMode = 1
settings.timeIntegration.generalizedAlpha.spectralRadius = 0.8  # below 1 with constraints
settings.solutionSettings.sensorsWritePeriod = endTime / steps
settings.solutionSettings.coordinatesSolutionFileName = os.path.join(folder, 'coordinatesSolution.txt')
if not SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings):
    sys.exit('the solve failed')

# the sensor file: header lines start with '#', then one line per write: time, x, y, angle
data = np.loadtxt(sensorFile, comments='#', delimiter=',')
t, angle = data[:, 0], data[:, 3]
# the period from the upward zero crossings of the angle, linearly interpolated
i = np.nonzero((angle[:-1] < 0) & (angle[1:] >= 0))[0]
crossings = t[i] - angle[i] * (t[i + 1] - t[i]) / (angle[i + 1] - angle[i])
period = np.mean(np.diff(crossings))


def ellipticK(k):
    """complete elliptic integral of the first kind, by the arithmetic-geometric mean"""
    a, b = 1.0, math.sqrt(1 - k * k)
    while abs(a - b) > 1e-15:
        a, b = 0.5 * (a + b), math.sqrt(a * b)
    return math.pi / (2 * a)


J, d = m * L**2 / 3, 0.5 * L
periodExact = 4 * math.sqrt(J / (m * g * d)) * ellipticK(math.sin(theta0 / 2))
error = period / periodExact - 1
print(f'period {period:.6f} s, closed form {periodExact:.6f} s, relative error {error:.1e}')

try:
    import matplotlib
    matplotlib.use('Agg')  # draws into files, no display needed
    import matplotlib.pyplot as plt
    plt.plot(t, np.degrees(angle))
    plt.xlabel('time (s)')
    plt.ylabel('swing angle (deg)')
    plt.savefig(os.path.join(folder, 'angle.png'))
    print('plot written to', os.path.join(folder, 'angle.png'))
except ImportError:
    print('matplotlib is not installed: no plot')

sys.exit(0 if abs(error) < 1e-3 else 1)
