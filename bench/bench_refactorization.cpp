// Time of one refactorization with kept pivots and of one solve, on the Newton matrix of a planar chain
// of N links on revolute joints (the structure of bench_pendulum_chain.py's jacobian: the link
// coordinates x, y, theta first, then two multipliers per joint; the x row of a joint's block depends on
// x and theta, the y row on y and theta), with the pivots of a search at the system's sparse solver's
// threshold and ordering. Each call gets other values (the links at other angles), as in a Newton run.
//
//   bench_refactorization [N ...]     (default: 64 256 1024; BENCH_CALLS=c: c calls per batch, for a profiler)
//     -> N, unknowns, entries of the factors, ns per refactorization and per solve (each the least of 15
//        batches, the least disturbed; monotonic clock around each call), and the same with 512 KB of
//        other data written before each call (as the rest of a Newton iteration pushes the factors out
//        of the nearer caches)
#include "benchclock.h"
#include "foundation/BorderedOrdering.h"
#include "foundation/SparseRefactorization.h"

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

//! the matrix of the chain of n links, with the angles shifted by s (the values change, the structure does not)
Eigen::SparseMatrix<double> ChainJacobian(int n, double s)
{
    const int nq = 3 * n;
    const double mass = 1., inertia = 1. / 12., half = 0.5, c = 4e6, hb = 0.25e-6;
    std::vector<Eigen::Triplet<double>> t;
    for (int i = 0; i < n; i++) {
        const double lambda = 9.81 * (n - i);
        t.emplace_back(3 * i, 3 * i, c * mass);
        t.emplace_back(3 * i + 1, 3 * i + 1, c * mass);
        t.emplace_back(3 * i + 2, 3 * i + 2, c * inertia + hb * lambda * half * std::cos(0.3 * std::sin(i + s)));
    }
    for (int j = 0; j < n; j++) { // joint j: the left end of link j at the right end of link j - 1
        for (int side = 0; side < 2; side++) {
            const int body = side == 0 ? j - 1 : j;
            if (body < 0) { continue; }
            const double sign = side == 0 ? -1. : 1., arm = side == 0 ? half : -half, theta = 0.6 + 0.3 * std::sin(body + s);
            const double dx = -sign * arm * std::sin(theta), dy = sign * arm * std::cos(theta);
            const int row = nq + 2 * j;
            for (const auto& e : {Eigen::Triplet<double>(row, 3 * body, sign), Eigen::Triplet<double>(row, 3 * body + 2, dx),
                                  Eigen::Triplet<double>(row + 1, 3 * body + 1, sign), Eigen::Triplet<double>(row + 1, 3 * body + 2, dy)}) {
                t.push_back(e);
                t.emplace_back(e.col(), e.row(), e.value());
            }
        }
    }
    Eigen::SparseMatrix<double> a(nq + 2 * n, nq + 2 * n);
    a.setFromTriplets(t.begin(), t.end());
    a.makeCompressed();
    return a;
}

double Seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; i++) { sizes.push_back(std::atoi(argv[i])); }
    if (sizes.empty()) { sizes = {64, 256, 1024}; }
    std::printf("%6s %8s %8s | %12s %10s | %12s %10s  (ns; cold: 512 KB written before each call)\n", "N", "unknowns",
                "factors", "refactorize", "solve", "refact. cold", "solve cold");
    std::vector<double> evict(1 << 16, 1.); // 512 KB: the first- and second-level caches of one core
    double sink = 0.;
    for (const int n : sizes) {
        const int variants = 8;
        std::vector<Eigen::SparseMatrix<double>> matrices;
        for (int v = 0; v < variants; v++) { matrices.push_back(ChainJacobian(n, 0.01 * v)); }
        Eigen::SparseLU<Eigen::SparseMatrix<double>, BorderedOrdering<int>> lu;
        lu.setPivotThreshold(0.1);
        lu.analyzePattern(matrices[0]);
        lu.factorize(matrices[0]);
        SparseRefactorization r;
        if (lu.info() != Eigen::Success ||
            !r.Build(matrices[0], lu.rowsPermutation().indices().data(), lu.colsPermutation().indices().data(), 0.01)) {
            std::printf("N = %d: no factorization\n", n);
            return 1;
        }
        const int size = static_cast<int>(matrices[0].rows());
        std::vector<double> b(static_cast<size_t>(size)), x(static_cast<size_t>(size));
        for (int i = 0; i < size; i++) { b[static_cast<size_t>(i)] = std::sin(0.1 * i); }
        const int calls = std::getenv("BENCH_CALLS") ? std::atoi(std::getenv("BENCH_CALLS")) : std::max(20, 2000000 / size);
        double times[2][2]; // [cold][refactorize, solve]
        for (int cold = 0; cold < 2; cold++) {
            std::vector<double> refactorize, solve;
            for (int batch = 0; batch < 15; batch++) {
                double tr = 0., ts = 0.;
                for (int call = 0; call < calls; call++) {
                    if (cold) {
                        for (size_t i = 0; i < evict.size(); i += 8) { evict[i] += 1.; }
                    }
                    const double t0 = Seconds();
                    if (!r.Refactorize(matrices[static_cast<size_t>(call % variants)])) {
                        std::printf("N = %d: a kept pivot failed\n", n);
                        return 1;
                    }
                    const double t1 = Seconds();
                    r.Solve(b.data(), x.data());
                    const double t2 = Seconds();
                    sink += x[0];
                    tr += t1 - t0;
                    ts += t2 - t1;
                }
                refactorize.push_back(tr / calls);
                solve.push_back(ts / calls);
            }
            times[cold][0] = *std::min_element(refactorize.begin(), refactorize.end());
            times[cold][1] = *std::min_element(solve.begin(), solve.end());
        }
        std::printf("%6d %8d %8zu | %12.0f %10.0f | %12.0f %10.0f\n", n, size, r.NonZeros(), 1e9 * times[0][0], 1e9 * times[0][1],
                    1e9 * times[1][0], 1e9 * times[1][1]);
    }
    return sink == 12345.678 ? 2 : 0;
}
