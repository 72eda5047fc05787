"""The small truss of the floating-frame body tests, the every-type test models and the
fuzz model: a tetrahedron of bars with lumped masses at its five nodes, its mass and
stiffness matrices, the supports that remove its rigid motion, and the mass integrals
of a body reduced to a given mode basis."""
import numpy as np

# a tetrahedron truss with lumped masses: node positions (body frame) and masses
POINTS = np.array([[0., 0., 0.], [1., 0., 0.], [0., 1., 0.], [0., 0., 1.], [1., 1., 1.]])
MASSES = np.array([1., 2., 3., 4., 1.5])
BAR_STIFFNESS = 1e3
# coordinates fixed in the body frame (node 0: x y z; node 1: y z; node 2: z) remove the rigid motion of the mesh
SUPPORTED = [0, 1, 2, 4, 5, 8]
PENALTY = 1e12  # support stiffness relative to the frame


def truss_matrices():
    n = len(POINTS)
    M = np.kron(np.diag(MASSES), np.eye(3))
    K = np.zeros((3 * n, 3 * n))
    for i in range(n):
        for j in range(i + 1, n):
            e = POINTS[j] - POINTS[i]
            L = np.linalg.norm(e)
            B = BAR_STIFFNESS / L * np.outer(e, e) / (L * L)
            for a, b, s in ((i, i, 1.), (j, j, 1.), (i, j, -1.), (j, i, -1.)):
                K[3 * a:3 * a + 3, 3 * b:3 * b + 3] += s * B
    return M, K


def supported_stiffness(K, penalty=PENALTY):
    """K with the support stiffness penalty added on the supported coordinates"""
    Ks = K.copy()
    for k in SUPPORTED:
        Ks[k, k] += penalty
    return Ks


def modal_integrals(Psi):
    """the mass integrals of the reduced body from the truss mass matrix and a mode basis"""
    M, _ = truss_matrices()
    n = len(POINTS)
    nm = Psi.shape[1]
    PHIt = np.kron(np.ones((n, 1)), np.eye(3))

    def stacked_skew(v):
        S = np.zeros((3 * n, 3))
        for k in range(n):
            x, y, z = v[3 * k:3 * k + 3]
            S[3 * k:3 * k + 3] = [[0, -z, y], [z, 0, -x], [-y, x, 0]]
        return S
    Xr = stacked_skew(POINTS.flatten())
    PsiTilde = np.hstack([stacked_skew(Psi[:, i]) for i in range(nm)])
    return {'mPhitTPsi': PHIt.T @ M @ Psi, 'mPhitTPsiTilde': PHIt.T @ M @ PsiTilde, 'mPsiTildePsi': PsiTilde.T @ M @ Psi,
            'mPsiTildePsiTilde': PsiTilde.T @ M @ PsiTilde, 'mXRefTildePsi': Xr.T @ M @ Psi,
            'mXRefTildePsiTilde': Xr.T @ M @ PsiTilde, 'physicsInertia': (Xr.T @ M @ Xr).tolist(),
            'physicsMass': float(MASSES.sum()), 'physicsCenterOfMass': list(MASSES @ POINTS / MASSES.sum())}
