"""A disc rolling without slip on the ground, driven by a torque about its axle.

Units SI. The upright disc (mass m, radius r, inertia J about its axle, the local
x axis) stands on the plane z = 0 and starts at rest; the torque T about its axle
rolls it along -y. Without slip, the centre accelerates with
a = T r / (J + m r^2) and the disc turns with a / r; both are checked against the
solution, and the contact point is checked to be at rest (no slip)."""
import sys

import numpy as np

import tobrel

short = '--short' in sys.argv
m, r, width, g = 2.0, 0.3, 0.05, 9.81
J = 0.5 * m * r**2  # about the axle; 1/12 m (3 r^2 + width^2) about a diameter
Jd = m * (3 * r**2 + width**2) / 12
T = 1.5
endTime = 0.5 if short else 2.0
steps = 500 if short else 2000

SC = tobrel.SystemContainer()
mbs = SC.AddSystem()
OVT = tobrel.OutputVariableType
node = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0, 0, r, 1, 0, 0, 0]})
disc = mbs.AddObject({'objectType': 'RigidBody', 'nodeNumber': node, 'physicsMass': m,
                      'physicsInertia': [J, Jd, Jd, 0, 0, 0]})
ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0]})
plane = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': ground, 'localPosition': [0, 0, 0]})
axle = mbs.AddMarker({'markerType': 'BodyRigid', 'bodyNumber': disc, 'localPosition': [0, 0, 0]})
# marker 0: the plane (normal z), marker 1: the disc centre with the disc axis along its local x
mbs.AddObject({'objectType': 'JointRollingDisc', 'markerNumbers': [plane, axle], 'discRadius': r})
mbs.AddLoad({'loadType': 'TorqueVector', 'markerNumber': axle, 'loadVector': [T, 0, 0]})
mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': disc})
mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0, 0, -g]})
mbs.Assemble()

settings = tobrel.SimulationSettings()
settings.timeIntegration.endTime = endTime
settings.timeIntegration.numberOfSteps = steps
settings.timeIntegration.generalizedAlpha.spectralRadius = 0.8
settings.solutionSettings.writeSolutionToFile = False
if not SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings):
    sys.exit('the solve failed')

a = T * r / (J + m * r**2)
position = mbs.GetNodeOutput(node, OVT.Position)
velocity = mbs.GetNodeOutput(node, OVT.Velocity)
omega = mbs.GetNodeOutput(node, OVT.AngularVelocity)
contact = velocity + np.cross(omega, [0, 0, -r])  # velocity of the disc point touching the ground
t = endTime
errorY = (-position[1]) / (0.5 * a * t * t) - 1
errorOmega = omega[0] / (a * t / r) - 1
print(f'distance rolled {-position[1]:.8f} m, closed form a t^2/2 = {0.5 * a * t * t:.8f} m, relative error {errorY:.1e}')
print(f'angular velocity {omega[0]:.8f} rad/s, closed form a t / r = {a * t / r:.8f} rad/s, relative error {errorOmega:.1e}')
print(f'height of the centre {position[2]:.10f} m (radius {r} m), slip velocity {np.linalg.norm(contact):.1e} m/s')
ok = abs(errorY) < 1e-4 and abs(errorOmega) < 1e-4 and np.linalg.norm(contact) < 1e-8 * r and abs(position[2] - r) < 1e-8
sys.exit(0 if ok else 1)
