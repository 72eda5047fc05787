"""A heavy symmetric top on a spherical joint, in steady precession.

Units SI. The top (mass m, centre of mass at distance d from the tip on its
symmetry axis, inertia J3 about that axis and J1c about a transverse axis through
the centre of mass) stands on its tip at the origin, tilted by theta from the
vertical. With the spin component omega3 about its axis it precesses steadily at
the rate Omega that solves m g d = Omega (J3 omega3 - J1 Omega cos(theta)), J1 the
transverse inertia about the tip. Started on that motion, the axis must keep
its tilt and turn about the vertical at Omega; both are checked.

The node is an Euler-parameter node at the tip (the body's reference point): its
inertia is given about the tip, the centre of mass as an offset."""
import math
import sys

import numpy as np

import tobrel

short = '--short' in sys.argv
m, d, g = 1.0, 0.1, 9.81
J1c, J3 = 0.002, 0.004
J1 = J1c + m * d**2  # parallel axes: about the tip
theta, omega3 = math.radians(30), 100.0
endTime = 0.5 if short else 2.0
steps = 1000 if short else 4000

# the slow root of the precession condition
a, b, c = J1 * math.cos(theta), -J3 * omega3, m * g * d
Omega = (-b - math.sqrt(b * b - 4 * a * c)) / (2 * a)

# tilted about the global x axis: the axis e3 = (0, -sin(theta), cos(theta))
e3 = np.array([0, -math.sin(theta), math.cos(theta)])
p = [math.cos(theta / 2), math.sin(theta / 2), 0, 0]
omega = Omega * np.array([0, 0, 1]) + (omega3 - Omega * math.cos(theta)) * e3  # global


def EulerParameters_t(p, omega):
    """time derivatives of the Euler parameters p for the global angular velocity omega"""
    p0, p1, p2, p3 = p
    E = np.array([[-p1, p0, -p3, p2], [-p2, p3, p0, -p1], [-p3, -p2, p1, p0]])
    return 0.5 * E.T @ omega


SC = tobrel.SystemContainer()
mbs = SC.AddSystem()
OVT = tobrel.OutputVariableType
node = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0, 0, 0] + p,
                    'initialVelocities': [0, 0, 0] + list(EulerParameters_t(p, omega))})
# physicsInertia: [Jxx, Jyy, Jzz, Jyz, Jxz, Jxy] about the node, in body coordinates
top = mbs.AddObject({'objectType': 'RigidBody', 'nodeNumber': node, 'physicsMass': m,
                     'physicsInertia': [J1, J1, J3, 0, 0, 0], 'physicsCenterOfMass': [0, 0, d]})
ground = mbs.AddObject({'objectType': 'Ground', 'referencePosition': [0, 0, 0]})
tip = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': top, 'localPosition': [0, 0, 0]})
support = mbs.AddMarker({'markerType': 'BodyPosition', 'bodyNumber': ground, 'localPosition': [0, 0, 0]})
mbs.AddObject({'objectType': 'JointSpherical', 'markerNumbers': [support, tip]})
mass = mbs.AddMarker({'markerType': 'BodyMass', 'bodyNumber': top})
mbs.AddLoad({'loadType': 'MassProportional', 'markerNumber': mass, 'loadVector': [0, 0, -g]})
mbs.Assemble()

# check the initial angular velocity before solving
assert np.allclose(mbs.GetNodeOutput(node, OVT.AngularVelocity), omega)

# follow the azimuth of the axis after every step
azimuth = []


h = endTime / steps


def recordAxis(time):
    axis = np.array(mbs.GetNodeOutput(node, OVT.RotationMatrix)).reshape(3, 3)[:, 2]
    azimuth.append([time, math.atan2(axis[1], axis[0]), math.acos(axis[2])])


def preStep(mbs, t):
    # t is the end of the step about to be computed, the outputs still give the state at its start
    recordAxis(t - h)
    return True


mbs.SetPreStepUserFunction(preStep)

settings = tobrel.SimulationSettings()
settings.timeIntegration.endTime = endTime
settings.timeIntegration.numberOfSteps = steps
settings.timeIntegration.generalizedAlpha.spectralRadius = 0.8  # at 1 this top diverges
settings.solutionSettings.writeSolutionToFile = False
if not SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings):
    sys.exit('the solve failed')
recordAxis(mbs.systemData.GetTime())

t, phi, tilt = np.array(azimuth).T
phi = np.unwrap(phi) - phi[0]
rate = np.polyfit(t, phi, 1)[0]
tiltError = np.max(np.abs(tilt - theta))
print(f'precession rate {rate:.6f} rad/s, closed form {Omega:.6f} rad/s, relative error {rate / Omega - 1:.1e}')
print(f'tilt stays at {math.degrees(theta):.1f} deg within {math.degrees(tiltError):.1e} deg')
sys.exit(0 if abs(rate / Omega - 1) < 1e-3 and tiltError < 1e-3 else 1)
