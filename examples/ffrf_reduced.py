"""A modally reduced flexible body in a floating frame of reference, flying free.

Units SI. The mesh: two parallel rows of n lumped masses m along x (at y = -b and
y = +b), neighbours in a row joined by axial springs k. Its first free-free axial
mode, u_i = cos(pi (i + 1/2) / n), vibrates with omega = 2 sqrt(k/m) sin(pi / (2 n)).
The reduced body keeps this one mode. The frame (an Euler-parameter node) flies
with the velocity v0 and spins about x with w0; the mode is orthogonal to the rigid
motions and the spin about x neither stretches nor twists it, so the modal
coordinate must swing as q0 cos(omega t), the frame move with v0 t and keep its
spin: all three are checked."""
import math
import sys

import numpy as np

import tobrel

short = '--short' in sys.argv
n, a, b, m, k = 6, 0.2, 0.05, 0.1, 1e2
v0, w0, q0 = np.array([0.5, -0.2, 0.1]), 3.0, 1e-3
omega = 2 * math.sqrt(k / m) * math.sin(math.pi / (2 * n))
endTime = 0.5 if short else 2.0
steps = 1000 if short else 4000

# mesh: reference positions, lumped mass matrix, stiffness of the axial springs
points = np.array([[i * a, y, 0.] for y in (-b, b) for i in range(n)])
nodes = len(points)
M = m * np.eye(3 * nodes)
K = np.zeros((3 * nodes, 3 * nodes))
for row in range(2):
    for i in range(n - 1):
        p, q = 3 * (row * n + i), 3 * (row * n + i + 1)  # x coordinates of neighbours
        K[np.ix_([p, q], [p, q])] += k * np.array([[1, -1], [-1, 1]])
# the first axial mode, normalised to unit modal mass
Psi = np.zeros((3 * nodes, 1))
for row in range(2):
    for i in range(n):
        Psi[3 * (row * n + i), 0] = math.cos(math.pi * (i + 0.5) / n)
Psi /= math.sqrt(Psi[:, 0] @ M @ Psi[:, 0])


def skew_stack(v):
    """3 x 3 skew blocks of the vectors in v (3 entries per node), stacked: x~ y = x cross y"""
    S = np.zeros((len(v), 3))
    for i in range(0, len(v), 3):
        x, y, z = v[i:i + 3]
        S[i:i + 3] = [[0, -z, y], [z, 0, -x], [-y, x, 0]]
    return S


# the mass integrals of the reduced body (frame origin = mesh origin, body coordinates)
PhiT = np.kron(np.ones((nodes, 1)), np.eye(3))
Xr = skew_stack(points.flatten())
PsiTilde = np.hstack([skew_stack(Psi[:, j]) for j in range(Psi.shape[1])])
mass = m * nodes

SC = tobrel.SystemContainer()
mbs = SC.AddSystem()
OVT = tobrel.OutputVariableType
# Euler parameters at p = (1, 0, 0, 0): dp/dt = 1/2 (0, w) for the angular velocity w
frame = mbs.AddNode({'nodeType': 'RigidBodyEP', 'referenceCoordinates': [0, 0, 0, 1, 0, 0, 0],
                     'initialVelocities': list(v0) + [0, 0.5 * w0, 0, 0]})
modal = mbs.AddNode({'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': 1, 'referenceCoordinates': [0.],
                     'initialCoordinates': [q0], 'initialCoordinates_t': [0.]})
body = mbs.AddObject({'objectType': 'FFRFreducedOrder', 'nodeNumbers': [frame, modal],
                      'massMatrixReduced': Psi.T @ M @ Psi, 'stiffnessMatrixReduced': Psi.T @ K @ Psi,
                      'dampingMatrixReduced': [], 'modeBasis': Psi, 'referencePositions': points.flatten(),
                      'physicsMass': mass, 'physicsCenterOfMass': list(points.mean(axis=0)),
                      'physicsInertia': (Xr.T @ M @ Xr).tolist(),
                      'physicsCenterOfMassTilde': np.zeros((3, 3)).tolist(),
                      'mPhitTPsi': PhiT.T @ M @ Psi, 'mPhitTPsiTilde': PhiT.T @ M @ PsiTilde,
                      'mPsiTildePsi': PsiTilde.T @ M @ Psi, 'mPsiTildePsiTilde': PsiTilde.T @ M @ PsiTilde,
                      'mXRefTildePsi': Xr.T @ M @ Psi, 'mXRefTildePsiTilde': Xr.T @ M @ PsiTilde})
mbs.Assemble()

settings = tobrel.SimulationSettings()
settings.timeIntegration.endTime = endTime
settings.timeIntegration.numberOfSteps = steps
settings.timeIntegration.generalizedAlpha.spectralRadius = 0.9
settings.timeIntegration.newton.relativeTolerance = 1e-10
settings.solutionSettings.writeSolutionToFile = False
if not SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', settings):
    sys.exit('the solve failed')

t = mbs.systemData.GetTime()
q = mbs.GetNodeOutput(modal, OVT.Coordinates)  # a float for a single coordinate
position = mbs.GetNodeOutput(frame, OVT.Position)
spin = mbs.GetNodeOutput(frame, OVT.AngularVelocityLocal)
errorQ = abs(q - q0 * math.cos(omega * t)) / q0
errorX = np.linalg.norm(position - v0 * t)
errorW = np.linalg.norm(spin - [w0, 0, 0])
print(f'modal coordinate {q:.8e}, closed form q0 cos(omega t) = {q0 * math.cos(omega * t):.8e} '
      f'(omega = {omega:.4f} rad/s), error {errorQ:.1e} of q0')
print(f'frame position {position}, closed form v0 t = {v0 * t}, error {errorX:.1e} m')
print(f'spin in body axes {spin}, initial ({w0}, 0, 0), error {errorW:.1e} rad/s')
sys.exit(0 if errorQ < 1e-3 and errorX < 1e-8 and errorW < 1e-6 else 1)
