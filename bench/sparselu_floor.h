// The bare floor the step benchmarks compare with: one Eigen SparseLU factorise+solve
// of a pattern analysed beforehand (a full-Newton step re-uses its pattern analysis)
// and one bare solve with kept factors (a modified-Newton step); best of 'runs'.
// Prints "<factorize+solve us> <solve us>" and returns the exit code of the program.
#pragma once

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

inline int PrintSparseLUFloor(const std::vector<Eigen::Triplet<double>>& triplets, int size, int runs)
{
    Eigen::SparseMatrix<double> A(size, size);
    A.setFromTriplets(triplets.begin(), triplets.end());
    A.makeCompressed();
    Eigen::VectorXd b = Eigen::VectorXd::Ones(size), x(size);

    using Clock = std::chrono::steady_clock;
    double best = 1e300, bestSolve = 1e300;
    Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> solver;
    solver.analyzePattern(A);
    for (int r = 0; r < runs; r++) {
        auto t0 = Clock::now();
        solver.factorize(A);
        x = solver.solve(b);
        auto t1 = Clock::now();
        x = solver.solve(b);
        auto t2 = Clock::now();
        best = std::min(best, std::chrono::duration<double, std::micro>(t1 - t0).count());
        bestSolve = std::min(bestSolve, std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    if (solver.info() != Eigen::Success) {
        std::fprintf(stderr, "factorization failed\n");
        return 1;
    }
    std::printf("%.3f %.3f\n", best, bestSolve);
    return 0;
}
