"""A chain of n springs (stiffness k) fixed at one end and pulled by a force F
at the other: its stiffness matrix is assembled as sparse triplets in a
tobrel MatrixContainer, the static deflection is solved and compared with the
closed form u_i = i*F/k. Output goes through tobrel's console stream."""
import numpy as np
import tobrel

n, k, F = 200, 1.0e4, 25.0

triplets = []
for i in range(n):                      # spring i joins node i-1 (or the wall) and node i
    triplets.append([i, i, k])
    if i > 0:
        triplets += [[i - 1, i - 1, k], [i - 1, i, -k], [i, i - 1, -k]]

K = tobrel.MatrixContainer()
K.SetWithSparseMatrixCSR(n, n, np.array(triplets), useDenseMatrix=False)
stored = K.GetPythonObject()

Kdense = np.zeros((stored['numberOfRows'], stored['numberOfColumns']))
for r, c, v in stored['triplets']:
    Kdense[int(r), int(c)] += v
f = np.zeros(n)
f[-1] = F
u = np.linalg.solve(Kdense, f)

exact = F / k * np.arange(1, n + 1)
tobrel.SetOutputPrecision(8)
tobrel.Print("tobrel", tobrel.GetVersionString(), ": spring chain with", n, "springs,",
             len(stored['triplets']), "stored triplets")
tobrel.Print("tip deflection =", u[-1], ", closed form =", exact[-1])
tobrel.Print("largest deviation from the closed form:", float(np.max(np.abs(u - exact))))
tobrel.InfoStat()
