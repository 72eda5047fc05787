// Reference time for the step benchmark: one bare Eigen SparseLU
// factorization + solve of the jacobian of a chain of N one-dimensional masses
// coupled by N-1 springs, as the implicit integrator forms it
// (K + M / (beta h^2) up to a common factor: a tridiagonal matrix).
//
// A step re-uses the pattern analysis of its jacobian, and a modified-Newton
// step re-uses its factors: the floors are factorize+solve of an analysed
// pattern and the bare solve (forward and back substitution) with kept factors.
//
//   sparselu_chain N mass stiffness beta h
//     -> prints "<analyze+factorize+solve us> <factorize+solve us> <solve us>", medians on the
//        process CPU clock (bench/benchclock.h)
#include "benchclock.h"
#include "chain_matrix.h"
#include "sparselu_floor.h"

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: sparselu_chain N mass stiffness beta h\n");
        return 2;
    }
    const int n = std::atoi(argv[1]);
    const double m = std::atof(argv[2]), k = std::atof(argv[3]), beta = std::atof(argv[4]), h = std::atof(argv[5]);
    const double diagonalMass = m / (beta * h * h);

    Eigen::SparseMatrix<double> A = ChainMatrix(n, diagonalMass, k);
    Eigen::VectorXd b = Eigen::VectorXd::Ones(n), x(n);

    const int runs = n <= 10000 ? 20 : 10;
    Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> solver;
    const double full = MedianMicroseconds([&]() {
        solver.analyzePattern(A);
        solver.factorize(A);
        x = solver.solve(b);
    }, runs);
    const double factorize = MedianMicroseconds([&]() {
        solver.factorize(A);
        x = solver.solve(b);
    }, runs);
    const double solve = MedianMicroseconds([&]() { x = solver.solve(b); }, runs);
    if (solver.info() != Eigen::Success) {
        std::fprintf(stderr, "factorization failed\n");
        return 1;
    }
    // the solver's refactorization with the structure and pivots of that factorization kept
    const double refactorizeSolve = RefactorizeSolveMicroseconds(A, b, x, runs);
    std::printf("%.3f %.3f %.3f %.3f\n", full, factorize, solve, refactorizeSolve);
    return 0;
}
