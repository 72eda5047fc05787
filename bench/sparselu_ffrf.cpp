// Reference time for the floating-frame benchmark: one bare Eigen SparseLU
// factorization + solve with the pattern of the jacobian of a free full-mesh body
// of N mesh nodes on a beam-like lattice of 2 x 2 nodes per cross-section (every
// node coupled to the nodes of its own and the neighbouring cross-sections): 3 x 3
// blocks of the mesh coordinates, 7 dense rows and columns of the frame node and
// the Euler-parameter constraint row and column. The pattern is analysed once,
// as a time step re-uses its analysis; the floor is factorize+solve. Two orderings:
// plain COLAMD with partial pivoting, and the ordering and pivot threshold of the
// system's sparse solver (dense rows and columns last, COLAMD on the rest, 0.1).
//
//   sparselu_ffrf N  -> prints "<COLAMD us> <solver's ordering us>"
#include "benchclock.h"
#include "foundation/BorderedOrdering.h"

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

//! factorize+solve microseconds after one pattern analysis: median of ten runs on the process CPU clock
template <typename Ordering>
double FactorizeAndSolve(const Eigen::SparseMatrix<double>& A, double pivotThreshold, bool& ok)
{
    Eigen::VectorXd rhs = Eigen::VectorXd::Ones(A.rows()), x;
    Eigen::SparseLU<Eigen::SparseMatrix<double>, Ordering> solver;
    solver.analyzePattern(A);
    solver.setPivotThreshold(pivotThreshold);
    const double microseconds = MedianMicroseconds([&]() {
        solver.factorize(A);
        x = solver.solve(rhs);
    }, 10);
    ok = ok && solver.info() == Eigen::Success;
    return microseconds;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sparselu_ffrf N\n");
        return 2;
    }
    const int n = std::atoi(argv[1]);
    const int c = 7, size = c + 3 * n + 1;
    std::vector<Eigen::Triplet<double>> triplets;
    auto add = [&](int i, int j, double v) { triplets.emplace_back(i, j, v); };
    for (int i = 0; i < c; i++) {
        for (int j = 0; j < size - 1; j++) { add(i, j, 0.1 + 0.01 * ((i + j) % 7) + (i == j ? 10. : 0.)); }
        for (int j = c; j < size - 1; j++) { add(j, i, 0.1 + 0.01 * ((i + j) % 5)); }
    }
    for (int a = 0; a < n; a++) {
        for (int b = std::max(0, a - 7); b <= std::min(n - 1, a + 7); b++) {
            for (int k = 0; k < 3; k++) {
                for (int l = 0; l < 3; l++) { add(c + 3 * a + k, c + 3 * b + l, a == b && k == l ? 100. : -1.); }
            }
        }
    }
    for (int i = 3; i < 7; i++) {
        add(size - 1, i, 0.5);
        add(i, size - 1, 0.5);
    }
    Eigen::SparseMatrix<double> A(size, size);
    A.setFromTriplets(triplets.begin(), triplets.end());
    bool ok = true;
    const double colamd = FactorizeAndSolve<Eigen::COLAMDOrdering<int>>(A, 1., ok);
    const double bordered = FactorizeAndSolve<BorderedOrdering<int>>(A, 0.1, ok);
    std::printf("%.3f %.3f\n", colamd, bordered);
    return ok ? 0 : 1;
}
