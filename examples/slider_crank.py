"""A slider-crank driven at constant crank speed.

Units SI. The crank of radius r turns about the origin at the constant speed
omega (a coordinate constraint on its angle with a prescribed offset omega t);
the connecting rod of length l joins the crank pin to a slider held on the x
axis. The slider position is compared with the closed form
x(phi) = r cos(phi) + sqrt(l^2 - r^2 sin(phi)^2), phi = omega t, and its velocity
with the derivative of it."""
import math
import sys

import numpy as np

import tobrel

short = '--short' in sys.argv
r, l, omega = 0.1, 0.3, 2 * math.pi  # one turn per second
mCrank, mRod, mSlider = 0.5, 1.0, 0.8
endTime = 1.0 if short else 2.0
steps = 500 if short else 4000

SC = tobrel.SystemContainer()
mbs = SC.AddSystem()
OVT = tobrel.OutputVariableType

ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0]})
groundNode = mbs.AddNode({'nodeType': 'PointGround', 'referenceCoordinates': [0, 0, 0]})
groundCoordinate = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': groundNode, 'coordinate': 0})


def bar(position, angle, mass, length, velocity, angularVelocity):
    """a planar bar along its local x axis; returns node, body and the markers at both ends"""
    n = mbs.AddNode({'nodeType': 'RigidBody2D', 'referenceCoordinates': [position[0], position[1], angle],
                     'initialVelocities': [velocity[0], velocity[1], angularVelocity]})
    b = mbs.AddObject({'objectType': 'RigidBody2D', 'nodeNumber': n, 'physicsMass': mass,
                       'physicsInertia': mass * length**2 / 12,
                       'VgraphicsData': [{'type': 'Line', 'data': [-0.5 * length, 0, 0, 0.5 * length, 0, 0]}]})
    ends = [mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': b, 'localPosition': [s * 0.5 * length, 0, 0]})
            for s in (-1, 1)]
    return n, b, ends


# start at phi = 0 (all on the x axis) with consistent velocities: the crank pin moves
# with r omega upwards, the slider is at rest, so the rod turns with -r omega / l
crankNode, crank, crankEnds = bar([0.5 * r, 0], 0, mCrank, r, [0, 0.5 * r * omega], omega)
rodNode, rod, rodEnds = bar([r + 0.5 * l, 0], 0, mRod, l, [0, 0.5 * r * omega], -r * omega / l)
sliderNode = mbs.AddNode({'nodeType': 'Point2D', 'referenceCoordinates': [r + l, 0]})
slider = mbs.AddObject({'objectType': 'MassPoint2D', 'nodeNumber': sliderNode, 'physicsMass': mSlider})
sliderMarker = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': slider, 'localPosition': [0, 0, 0]})
pin = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0, 0, 0]})

for pair in ([pin, crankEnds[0]], [crankEnds[1], rodEnds[0]], [rodEnds[1], sliderMarker]):
    mbs.AddObject({'objectType': 'JointRevolute2D', 'markerNumbers': pair})
# the slider stays on the x axis: its y coordinate is held at 0
sliderY = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': sliderNode, 'coordinate': 1})
mbs.AddObject({'objectType': 'ConnectorCoordinate', 'markerNumbers': [groundCoordinate, sliderY],
               'offset': 0., 'factorValue1': 1., 'velocityLevel': False})
# the drive: crank angle = omega t
crankAngle = mbs.AddMarker({'markerType': 'NodeCoordinate', 'nodeNumber': crankNode, 'coordinate': 2})
mbs.AddObject({'objectType': 'ConnectorCoordinate', 'markerNumbers': [groundCoordinate, crankAngle],
               'offset': 0., 'factorValue1': 1., 'velocityLevel': False,
               'offsetUserFunction': lambda mbs, t, offset: omega * t,
               'offsetUserFunction_t': lambda mbs, t, offset: omega})
# the slider's position and velocity go to sensor files
files = {}
for variable in (OVT.Position, OVT.Velocity):
    files[variable] = f'slider_crank_output/slider{variable.name}.txt'
    mbs.AddSensor({'sensorType': 'Node', 'nodeNumber': sliderNode, 'writeToFile': True,
                   'fileName': files[variable], 'outputVariableType': variable})
mbs.Assemble()

settings = tobrel.SimulationSettings()
settings.timeIntegration.endTime = endTime
settings.timeIntegration.numberOfSteps = steps
settings.timeIntegration.generalizedAlpha.spectralRadius = 0.8
settings.solutionSettings.writeSolutionToFile = False
settings.solutionSettings.sensorsWritePeriod = endTime / steps
if not SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings):
    sys.exit('the solve failed')

position = np.loadtxt(files[OVT.Position], comments='#', delimiter=',')
velocity = np.loadtxt(files[OVT.Velocity], comments='#', delimiter=',')
t, x, v = position[:, 0], position[:, 1], velocity[:, 1]
phi = omega * t
root = np.sqrt(l**2 - (r * np.sin(phi))**2)
xExact = r * np.cos(phi) + root
vExact = -r * omega * np.sin(phi) - r**2 * omega * np.sin(phi) * np.cos(phi) / root
errorX = np.max(np.abs(x - xExact))
errorV = np.max(np.abs(v - vExact)) / (r * omega)
print(f'slider position: largest difference to the closed form {errorX:.2e} m (stroke {2 * r} m)')
print(f'slider velocity: largest difference {errorV:.2e} of r omega = {r * omega:.4f} m/s')
sys.exit(0 if errorX < 1e-5 and errorV < 1e-3 else 1)
