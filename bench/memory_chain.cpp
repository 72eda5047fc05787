// Memory floor of the memory benchmark: a lean program that holds what an implicit step of
// a chain of N one-dimensional masses coupled by springs needs, and nothing else: the
// tridiagonal jacobian (built from triplets), its Eigen SparseLU factors (pattern analysed,
// factorised, solved), and the state of the integrator (coordinates, velocities,
// accelerations, residual and correction: five vectors of N).
//
//   memory_chain N
//     -> prints "<peak bytes> <bytes at start>": the peak resident set of the process
//        (VmHWM of /proc/self/status) after the solve and the resident set before any work
#include "chain_matrix.h"

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

//! the value of a "Vm...:  <n> kB" line of /proc/self/status in bytes; 0 when missing
static long StatusBytes(const char* key)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) { return 0; }
    char line[256];
    long value = 0;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
            value = std::atol(line + n + 1) * 1024;
            break;
        }
    }
    std::fclose(f);
    return value;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: memory_chain N\n");
        return 2;
    }
    const long start = StatusBytes("VmRSS");
    const int n = std::atoi(argv[1]);
    const double diagonalMass = 1e6, k = 1e4;
    Eigen::VectorXd q = Eigen::VectorXd::Zero(n), v = Eigen::VectorXd::Zero(n), a = Eigen::VectorXd::Zero(n);
    Eigen::VectorXd residual = Eigen::VectorXd::Ones(n), correction(n);
    Eigen::SparseMatrix<double> A = ChainMatrix(n, diagonalMass, k); // the triplets are gone again before the peak
    Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> solver;
    solver.analyzePattern(A);
    solver.factorize(A);
    correction = solver.solve(residual);
    if (solver.info() != Eigen::Success) {
        std::fprintf(stderr, "factorization failed\n");
        return 1;
    }
    q += correction;
    std::printf("%ld %ld\n", StatusBytes("VmHWM"), start);
    return q.sum() == 12345. ? 3 : 0; // keeps the work from being optimised away
}
