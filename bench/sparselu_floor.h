// The bare floor the step benchmarks compare with: one Eigen SparseLU factorise+solve
// of a pattern analysed beforehand (a full-Newton step re-uses its pattern analysis)
// and one bare solve with kept factors (a modified-Newton step); medians of 'runs' on the
// process CPU clock (bench/benchclock.h). Also the refactorization of the solver (the factors of new
// values with the structure and pivots of the factorization kept, as a full-Newton step of the solver
// factorizes, with the pivots its own pivoting factorization finds) with its solve.
// Prints "<factorize+solve us> <solve us> <refactorize+solve us>" (the last -1 if the refactorization
// does not apply) and returns the exit code of the program.
#pragma once

#include "benchclock.h"
#include "foundation/BorderedOrdering.h"
#include "foundation/SparseRefactorization.h"

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <cstdio>
#include <vector>

//! median us of the solver's refactorization of A (the factors of A with the structure and pivots of
//! the system's sparse solver's pivoting factorization of A kept: its bordered ordering, its pivot
//! thresholds) and its solve; -1 if it does not apply
inline double RefactorizeSolveMicroseconds(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& b, Eigen::VectorXd& x, int runs)
{
    Eigen::SparseLU<Eigen::SparseMatrix<double>, BorderedOrdering<int>> pivoting;
    pivoting.setPivotThreshold(0.1);
    pivoting.analyzePattern(A);
    pivoting.factorize(A);
    SparseRefactorization refactorization;
    if (pivoting.info() != Eigen::Success ||
        !refactorization.Build(A, pivoting.rowsPermutation().indices().data(), pivoting.colsPermutation().indices().data(), 0.01)) {
        return -1.;
    }
    return MedianMicroseconds([&]() {
        refactorization.Refactorize(A);
        refactorization.Solve(b.data(), x.data());
    }, runs);
}

inline int PrintSparseLUFloor(const std::vector<Eigen::Triplet<double>>& triplets, int size, int runs)
{
    Eigen::SparseMatrix<double> A(size, size);
    A.setFromTriplets(triplets.begin(), triplets.end());
    A.makeCompressed();
    Eigen::VectorXd b = Eigen::VectorXd::Ones(size), x(size);

    Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> solver;
    solver.analyzePattern(A);
    const double factorizeSolve = MedianMicroseconds([&]() {
        solver.factorize(A);
        x = solver.solve(b);
    }, runs);
    const double solve = MedianMicroseconds([&]() { x = solver.solve(b); }, runs);
    if (solver.info() != Eigen::Success) {
        std::fprintf(stderr, "factorization failed\n");
        return 1;
    }
    const double refactorizeSolve = RefactorizeSolveMicroseconds(A, b, x, runs);
    std::printf("%.3f %.3f %.3f\n", factorizeSolve, solve, refactorizeSolve);
    return 0;
}
