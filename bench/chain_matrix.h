// The jacobian of the implicit step of a chain of n 1D masses joined by springs of stiffness k:
// diagonalMass (the mass term of the step) on the diagonal, plus the springs' stiffness, compressed.
#pragma once

#include <Eigen/SparseCore>

#include <cstddef>
#include <vector>

inline Eigen::SparseMatrix<double> ChainMatrix(int n, double diagonalMass, double k)
{
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(4 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++) { triplets.emplace_back(i, i, diagonalMass); }
    for (int i = 0; i + 1 < n; i++) {
        triplets.emplace_back(i, i, k);
        triplets.emplace_back(i + 1, i + 1, k);
        triplets.emplace_back(i, i + 1, -k);
        triplets.emplace_back(i + 1, i, -k);
    }
    Eigen::SparseMatrix<double> A(n, n);
    A.setFromTriplets(triplets.begin(), triplets.end());
    A.makeCompressed();
    return A;
}
