// Assembly, factorization and solution of a block-tridiagonal system of 6N
// unknowns (a chain of N six-coordinate nodes) through the dense and the sparse
// system matrix, compared with direct calls of Eigen's SparseLU on the same
// compressed matrix. The sparse system matrix keeps its pattern analysis over
// repeated factorizations, so the floor is factorize+solve of a pattern that
// SparseLU has analysed before; the time with the analysis is printed as well.
//
//   bench_linear_solve [N ...]      (default: 100 1000 10000 100000)
#include <pybind11/embed.h>

#include "foundation/GeneralMatrix.h"
#include "foundation/GeneralMatrixEigenSparse.h"

#include <Eigen/SparseLU>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

//! dense matrices beyond this size are not sensible (memory n^2, factorization n^3)
constexpr Index maxDenseUnknowns = 6 * 500;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

//! smallest time of several runs (the least disturbed one)
double BestOf(int runs, const std::function<void()>& f)
{
    double best = 1e300;
    for (int r = 0; r < runs; r++) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, Seconds(t0, Clock::now()));
    }
    return best;
}

Matrix LinkBlock()
{
    Matrix m(12, 12);
    for (Index i = 0; i < 12; i++) {
        for (Index j = 0; j < 12; j++) {
            const Index a = i % 6, b = j % 6;
            const Real d = (a == b) ? 10. : 1. / (1. + a + b);
            m(i, j) = ((i < 6) == (j < 6)) ? d : -d;
        }
    }
    return m;
}

//! each link couples two neighbouring nodes with a full 12 x 12 block; node 0 is grounded
void Assemble(GeneralMatrix& A, Index nodes, const Matrix& link, const std::vector<ArrayIndex>& ltg)
{
    const Index n = 6 * nodes;
    A.SetNumberOfRowsAndColumns(n, n);
    A.SetAllZero();
    for (Index e = 0; e + 1 < nodes; e++) { A.AddSubmatrix(link, 1. + 1e-4 * e, ltg[e], ltg[e]); }
    A.AddDiagonalMatrix(5., 6, 0, 0);
    A.FinalizeMatrix();
}

double MaxDifference(const Vector& a, const Eigen::VectorXd& b)
{
    double d = 0;
    for (Index i = 0; i < a.NumberOfItems(); i++) { d = std::max(d, std::fabs(a[i] - b[i])); }
    return d;
}

} // namespace

int main(int argc, char** argv)
{
    pybind11::scoped_interpreter interpreter{}; // the error reporters talk to Python
    std::vector<Index> sizes;
    for (int i = 1; i < argc; i++) { sizes.push_back(static_cast<Index>(std::atol(argv[i]))); }
    if (sizes.empty()) { sizes = {100, 1000, 10000, 100000}; }

    const Matrix link = LinkBlock();
    std::printf("%8s %9s | %12s %13s %12s %7s %13s | %12s %7s | %9s\n", "N", "unknowns", "assemble[s]", "sparse f+s[s]",
                "LU f+s[s]", "ratio", "LU a+f+s[s]", "dense f+s[s]", "ratio", "max|dx|");
    for (Index nodes : sizes) {
        const Index n = 6 * nodes;
        const int runs = nodes <= 1000 ? 10 : (nodes <= 10000 ? 5 : 3);
        std::vector<ArrayIndex> ltg(std::max<Index>(nodes - 1, 0));
        for (Index e = 0; e + 1 < nodes; e++) {
            for (Index i = 0; i < 12; i++) { ltg[e].Append(6 * e + i); }
        }
        Vector rhs(n), solution(n);
        for (Index i = 0; i < n; i++) { rhs[i] = std::sin(0.1 * i); }

        GeneralMatrixEigenSparse sparse;
        Assemble(sparse, nodes, link, ltg); // sizes the triplet list
        const double tAssemble = BestOf(runs, [&] { Assemble(sparse, nodes, link, ltg); });
        const double tSparse = BestOf(runs, [&] {
            if (sparse.Factorize() != -1) { std::printf("sparse factorization failed\n"); std::exit(1); }
            sparse.Solve(rhs, solution);
        });

        const EigenSparseMatrix& A = sparse.GetEigenMatrix(); // the very same compressed matrix
        Eigen::Map<const Eigen::VectorXd> b(rhs.GetDataPointer(), n);
        Eigen::VectorXd x;
        // one solver object for all runs, as the system matrix keeps its own: the
        // stricter baseline (a fresh object per run is slower)
        Eigen::SparseLU<EigenSparseMatrix, Eigen::COLAMDOrdering<int>> lu;
        const double tEigenAnalysed = BestOf(runs, [&] {
            lu.compute(A); // analyzePattern + factorize
            if (lu.info() != Eigen::Success) { std::printf("SparseLU failed\n"); std::exit(1); }
            x = lu.solve(b);
        });
        const double tEigen = BestOf(runs, [&] { // the pattern analysed above
            lu.factorize(A);
            if (lu.info() != Eigen::Success) { std::printf("SparseLU failed\n"); std::exit(1); }
            x = lu.solve(b);
        });
        double difference = MaxDifference(solution, x);

        char denseTime[32] = "-", denseRatio[32] = "-";
        if (n <= maxDenseUnknowns) {
            GeneralMatrixTOBdense dense;
            Vector denseSolution(n);
            const double tDense = BestOf(std::min(runs, 3), [&] {
                Assemble(dense, nodes, link, ltg); // the factors replace the matrix: assemble again
                if (dense.Factorize() != -1) { std::printf("dense factorization failed\n"); std::exit(1); }
                dense.Solve(rhs, denseSolution);
            });
            std::snprintf(denseTime, sizeof(denseTime), "%12.6f", tDense);
            std::snprintf(denseRatio, sizeof(denseRatio), "%7.2f", tDense / tEigen);
            difference = std::max(difference, MaxDifference(denseSolution, x));
        }
        std::printf("%8d %9d | %12.6f %13.6f %12.6f %7.3f %13.6f | %12s %7s | %9.2e\n", nodes, n, tAssemble, tSparse, tEigen,
                    tSparse / tEigen, tEigenAnalysed, denseTime, denseRatio, difference);
        std::fflush(stdout);
    }
    return 0;
}
