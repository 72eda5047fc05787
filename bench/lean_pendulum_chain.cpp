// The lean reference of the pendulum-chain benchmark (bench/bench_pendulum_chain.py): the same
// planar chain of N rigid links on revolute joints, integrated with the same formulation as the
// implicit solver, written directly on a sparse LU with nothing but the work itself.
//
// Model: link i (length L, mass m, inertia m L^2 / 12 about its centre) has the coordinates
// x, y, theta of its centre; its ends sit at -L/2 and +L/2 on its local x axis. Joint 0 pins the
// left end of link 0 to the origin, joint i the left end of link i to the right end of link i-1
// (C = p_B - p_A = 0, two equations each). Gravity -g along y. At rest along the x axis at t = 0.
//
// Method: generalized-alpha (spectral radius rho) with the constraints on position level (index
// 3): position increments and scaled multipliers as Newton unknowns, the second-order residual
// scaled by h^2 beta, the jacobian
//     [ (1 - alpha_m) / (1 - alpha_f) M + h^2 beta d(C_q^T lambda)/dq    C_q^T ]
//     [ C_q                                                              0     ]
// with the analytic joint jacobians and the derivative of the reaction forces; full Newton (a new
// factorisation in every iteration) with the solver's convergence test: the residual (unscaled)
// relative to the first one <= 1e-8, or <= 1e-10 absolute. The matrix stores the entries that can
// be nonzero, as the system's does (the same pattern, so the same fill); the pattern is analysed
// once, and the matrix values are written in place through pointers resolved once.
//
// Two linear solvers, chosen when compiling:
// - with LEAN_KLU defined (link -lklu): SuiteSparse KLU, as the system's sparse solver works in a
//   full-Newton run: klu_analyze once, klu_factor (pivot search, threshold 0.1) in the first Newton
//   iteration of a run, klu_refactor with the kept pivots in every later one; no row scaling and no
//   check of the matrix (the system's solver does neither);
// - otherwise Eigen's SparseLU with the bordered ordering and the pivot threshold 0.1 of the system's
//   sparse solver, factorize (with pivot search) in every iteration.
//
//   lean_pendulum_chain N h steps repeats
//     -> prints "<us per Newton iteration> <us per step> <Newton iterations per step>
//                <linear solve us> <linear solve share> <tip x> <tip y>"
// Times are medians of the repeats on the process CPU clock (bench/benchclock.h); per repeat the
// figures are the difference of a run of 'steps' steps and a run of one step, both from the start,
// over steps - 1 (and over the difference of their Newton iterations). The linear solve is the
// factorisation of an iteration with its solve (KLU: refactor+solve), timed alone on the final matrix
// (median of repeated calls); its share is the part of the iterations' time spent in the factorisations
// and solves of the runs themselves (monotonic clock around each, the same difference of the runs).
// The tip is the right end of the last link after the run of 'steps' steps.
#include "benchclock.h"
#include "foundation/BorderedOrdering.h"

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#ifdef LEAN_KLU
#include <klu.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr double linkLength = 0.1, linkMass = 0.2, gravity = 9.81;
//! the pivot threshold of the system's sparse solver when it searches pivots
constexpr double pivotThreshold = 0.1;

using SparseMatrix = Eigen::SparseMatrix<double>;

//! seconds of the monotonic clock (cheap enough to read around every linear solve)
double MonotonicSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

#ifdef LEAN_KLU
//! KLU on the compressed matrix: the pattern analysed once, the pivots searched in the first
//! factorisation after Restart and kept by every later one
class LinearSolver
{
public:
    explicit LinearSolver(SparseMatrix& matrix) : a(matrix)
    {
        klu_defaults(&common);
        common.tol = pivotThreshold;
        common.scale = -1; // no row scaling and no check of the matrix
        symbolic = klu_analyze(static_cast<int>(a.rows()), a.outerIndexPtr(), a.innerIndexPtr(), &common);
        if (!symbolic) { Fail("klu_analyze"); }
    }
    ~LinearSolver()
    {
        klu_free_numeric(&numeric, &common);
        klu_free_symbolic(&symbolic, &common);
    }
    LinearSolver(const LinearSolver&) = delete;
    LinearSolver& operator=(const LinearSolver&) = delete;

    //! the next Factorize searches pivots again (a new run)
    void Restart() { klu_free_numeric(&numeric, &common); }
    //! factors of the matrix's current values
    void Factorize()
    {
        if (!numeric) {
            numeric = klu_factor(a.outerIndexPtr(), a.innerIndexPtr(), a.valuePtr(), symbolic, &common);
            if (!numeric) { Fail("klu_factor"); }
        } else if (!klu_refactor(a.outerIndexPtr(), a.innerIndexPtr(), a.valuePtr(), symbolic, numeric, &common)) {
            Fail("klu_refactor");
        }
    }
    //! x = A^{-1} b with the last factors
    void Solve(const Eigen::VectorXd& b, Eigen::VectorXd& x)
    {
        x = b;
        if (!klu_solve(symbolic, numeric, static_cast<int>(x.size()), 1, x.data(), &common)) { Fail("klu_solve"); }
    }

private:
    SparseMatrix& a;
    klu_common common{};
    klu_symbolic* symbolic = nullptr;
    klu_numeric* numeric = nullptr;

    void Fail(const char* what) const
    {
        std::fprintf(stderr, "%s failed (status %d)\n", what, common.status);
        std::exit(1);
    }
};
#else
//! Eigen's SparseLU with the ordering and pivot threshold of the system's sparse solver; every
//! factorisation searches its pivots
class LinearSolver
{
public:
    explicit LinearSolver(SparseMatrix& matrix) : a(matrix)
    {
        lu.setPivotThreshold(pivotThreshold);
        lu.analyzePattern(a);
    }
    void Restart() {}
    void Factorize()
    {
        lu.factorize(a);
        if (lu.info() != Eigen::Success) {
            std::fprintf(stderr, "SparseLU factorize failed\n");
            std::exit(1);
        }
    }
    void Solve(const Eigen::VectorXd& b, Eigen::VectorXd& x) { x = lu.solve(b); }

private:
    SparseMatrix& a;
    Eigen::SparseLU<SparseMatrix, BorderedOrdering<int>> lu;
};
#endif

//! one marker of a joint: a link end (body >= 0, local x offset) or the ground origin (body = -1)
struct JointMarker {
    int body;
    double offset;
};

class PendulumChain
{
public:
    PendulumChain(int links, double stepSize, double rho) : n(links), h(stepSize)
    {
        alphaF = rho / (rho + 1.);
        alphaM = (2. * rho - 1.) / (rho + 1.);
        gamma = 0.5 + alphaF - alphaM;
        beta = 0.25 * (gamma + 0.5) * (gamma + 0.5);
        nq = 3 * n;
        size = nq + 2 * n;
        mass.resize(nq);
        for (int i = 0; i < n; i++) {
            mass[3 * i] = mass[3 * i + 1] = linkMass;
            mass[3 * i + 2] = linkMass * linkLength * linkLength / 12.;
        }
        for (int j = 0; j < n; j++) {
            markerA.push_back(j == 0 ? JointMarker{-1, 0.} : JointMarker{j - 1, 0.5 * linkLength});
            markerB.push_back(JointMarker{j, -0.5 * linkLength});
        }
        BuildPattern();
        q.resize(nq);
        v.resize(nq);
        a.resize(nq);
        aAlg.resize(nq);
        lambda.resize(2 * n);
        residual.resize(size);
        increment.resize(size);
        cosines.resize(n);
        sines.resize(n);
        solver = std::make_unique<LinearSolver>(jacobian);
    }

    //! the chain at rest along the x axis, with its consistent initial accelerations
    void Start()
    {
        for (int i = 0; i < n; i++) {
            q[3 * i] = (i + 0.5) * linkLength;
            q[3 * i + 1] = 0.;
            q[3 * i + 2] = 0.;
        }
        v.setZero();
        lambda.setZero();
        // [M C_q^T; C_q 0] [a; lambda] = [f; 0] at rest (no velocity terms): a matrix of other values
        // than the Newton matrix's, whose pivots are not kept
        Trigonometry();
        FillJacobian(1., 0., false);
        Eigen::VectorXd rhs = Eigen::VectorXd::Zero(size), x(size);
        for (int i = 0; i < n; i++) { rhs[3 * i + 1] = -linkMass * gravity; }
        solver->Restart();
        solver->Factorize();
        solver->Solve(rhs, x);
        solver->Restart();
        a = x.head(nq);
        lambda = x.tail(2 * n);
        aAlg = a;
        iterations = 0;
        linearSolveSeconds = 0.;
    }

    //! one step; false if Newton did not converge
    bool Step()
    {
        const double fOld = alphaM / (alphaM - 1.), fA = alphaF / (1. - alphaM);
        for (int i = 0; i < nq; i++) {
            q[i] += h * v[i] + h * h * (0.5 - beta) * aAlg[i];
            v[i] += (1. - gamma) * h * aAlg[i];
            aAlg[i] = fOld * aAlg[i] + fA * a[i];
            q[i] += h * h * beta * aAlg[i];
            v[i] += gamma * h * aAlg[i];
            a[i] = 0.;
        }
        const double factorV = gamma / (beta * h), factorA = (1. - alphaM) / (h * h * beta * (1. - alphaF));
        const double scale = h * h * beta;
        double initial = Residual(scale);
        if (initial <= 1e-10) { initial = 2e-10; }
        // the joints' equations have their own goal, as in the solver
        const double algebraicGoal = std::max(1e-8 * residual.tail(2 * n).norm(), 1e-10);
        bool converged = false;
        for (int k = 0; k < 25 && !converged; k++) {
            FillJacobian((1. - alphaM) / (1. - alphaF), scale, true);
            const double t0 = MonotonicSeconds();
            solver->Factorize();
            solver->Solve(residual, increment);
            linearSolveSeconds += MonotonicSeconds() - t0;
            iterations++;
            for (int i = 0; i < nq; i++) {
                q[i] -= increment[i];
                v[i] -= factorV * increment[i];
                a[i] -= factorA * increment[i];
            }
            for (int i = 0; i < 2 * n; i++) { lambda[i] -= increment[nq + i] / scale; }
            const double norm = Residual(scale);
            if (k == 0 && norm > initial) { initial = norm; } // as the solver's adaptInitialResidual
            converged = residual.tail(2 * n).norm() <= algebraicGoal && (norm / initial <= 1e-8 || norm <= 1e-10);
        }
        for (int i = 0; i < nq; i++) { aAlg[i] += (1. - alphaF) / (1. - alphaM) * a[i]; }
        return converged;
    }

    //! the linear solve of an iteration on the current matrix and residual, as the bare floor
    void FactorizeAndSolve()
    {
        solver->Factorize();
        solver->Solve(residual, increment);
    }

    //! position of the right end of the last link
    void Tip(double& x, double& y) const { Position(JointMarker{n - 1, 0.5 * linkLength}, x, y); }

    long iterations = 0;
    double linearSolveSeconds = 0.; //!< monotonic seconds in the factorisations and solves since Start

private:
    int n, nq, size;
    double h, alphaF, alphaM, gamma, beta;
    std::vector<double> mass;
    std::vector<JointMarker> markerA, markerB;
    Eigen::VectorXd q, v, a, aAlg, lambda, residual, increment;
    std::vector<double> cosines, sines;
    SparseMatrix jacobian;
    std::unique_ptr<LinearSolver> solver;
    // pointers into the matrix values, resolved once
    std::vector<double*> diagonal;                     //!< (i, i) of every coordinate
    std::vector<double*> constraintRow, constraintCol; //!< per joint and marker: 2 rows x 3 columns of C_q, and its transpose (null where not stored)

    //! whether entry (r, c) of a marker's 2 x 3 block of C_q can be nonzero: the x row does not
    //! depend on y, nor the y row on x (the system's matrix does not store them either)
    static bool Structural(int r, int c) { return c == 2 || c == r; }

    void BuildPattern()
    {
        std::vector<Eigen::Triplet<double>> triplets;
        for (int i = 0; i < nq; i++) { triplets.emplace_back(i, i, 1.); }
        for (int j = 0; j < n; j++) {
            for (const JointMarker& marker : {markerA[j], markerB[j]}) {
                if (marker.body < 0) { continue; }
                for (int r = 0; r < 2; r++) {
                    for (int c = 0; c < 3; c++) {
                        if (!Structural(r, c)) { continue; }
                        triplets.emplace_back(nq + 2 * j + r, 3 * marker.body + c, 1.);
                        triplets.emplace_back(3 * marker.body + c, nq + 2 * j + r, 1.);
                    }
                }
            }
        }
        jacobian.resize(size, size);
        jacobian.setFromTriplets(triplets.begin(), triplets.end());
        jacobian.makeCompressed();
        for (int i = 0; i < nq; i++) { diagonal.push_back(&jacobian.coeffRef(i, i)); }
        for (int j = 0; j < n; j++) {
            for (const JointMarker& marker : {markerA[j], markerB[j]}) {
                for (int r = 0; r < 2; r++) {
                    for (int c = 0; c < 3; c++) {
                        const bool stored = marker.body >= 0 && Structural(r, c);
                        constraintRow.push_back(stored ? &jacobian.coeffRef(nq + 2 * j + r, 3 * marker.body + c) : nullptr);
                        constraintCol.push_back(stored ? &jacobian.coeffRef(3 * marker.body + c, nq + 2 * j + r) : nullptr);
                    }
                }
            }
        }
    }

    void Trigonometry()
    {
        for (int i = 0; i < n; i++) {
            cosines[i] = std::cos(q[3 * i + 2]);
            sines[i] = std::sin(q[3 * i + 2]);
        }
    }

    //! position of a marker
    void Position(const JointMarker& marker, double& x, double& y) const
    {
        if (marker.body < 0) {
            x = y = 0.;
            return;
        }
        const int b = marker.body;
        x = q[3 * b] + cosines[b] * marker.offset;
        y = q[3 * b + 1] + sines[b] * marker.offset;
    }

    //! residual [h^2 beta (M a - f + C_q^T lambda); C], returns the norm of the unscaled residual
    double Residual(double scale)
    {
        Trigonometry();
        for (int i = 0; i < nq; i++) { residual[i] = mass[i] * a[i]; }
        for (int i = 0; i < n; i++) { residual[3 * i + 1] += linkMass * gravity; }
        for (int j = 0; j < n; j++) {
            const double lx = lambda[2 * j], ly = lambda[2 * j + 1];
            double xa, ya, xb, yb;
            Position(markerA[j], xa, ya);
            Position(markerB[j], xb, yb);
            residual[nq + 2 * j] = xb - xa;
            residual[nq + 2 * j + 1] = yb - ya;
            for (int side = 0; side < 2; side++) {
                const JointMarker& marker = side == 0 ? markerA[j] : markerB[j];
                if (marker.body < 0) { continue; }
                const double sign = side == 0 ? -1. : 1.;
                const int b = marker.body;
                // dp/dtheta = (-sin, cos) * offset
                residual[3 * b] += sign * lx;
                residual[3 * b + 1] += sign * ly;
                residual[3 * b + 2] += sign * marker.offset * (-sines[b] * lx + cosines[b] * ly);
            }
        }
        const double norm = residual.norm();
        residual.head(nq) *= scale;
        return norm;
    }

    //! the Newton matrix at the current state (with the multipliers' term if reactions)
    void FillJacobian(double massFactor, double scale, bool reactions)
    {
        std::fill(jacobian.valuePtr(), jacobian.valuePtr() + jacobian.nonZeros(), 0.);
        for (int i = 0; i < nq; i++) { *diagonal[i] = massFactor * mass[i]; }
        std::size_t k = 0;
        for (int j = 0; j < n; j++) {
            const double lx = lambda[2 * j], ly = lambda[2 * j + 1];
            for (int side = 0; side < 2; side++) {
                const JointMarker& marker = side == 0 ? markerA[j] : markerB[j];
                if (marker.body < 0) {
                    k += 6;
                    continue;
                }
                const double sign = side == 0 ? -1. : 1.;
                const int b = marker.body;
                const double dx = -sines[b] * marker.offset, dy = cosines[b] * marker.offset;
                const double rows[2][3] = {{sign, 0., sign * dx}, {0., sign, sign * dy}};
                for (int r = 0; r < 2; r++) {
                    for (int c = 0; c < 3; c++, k++) {
                        if (!constraintRow[k]) { continue; }
                        *constraintRow[k] = rows[r][c];
                        *constraintCol[k] = rows[r][c];
                    }
                }
                // d/dtheta of sign * offset * (-sin lx + cos ly)
                if (reactions) { *diagonal[3 * b + 2] += scale * sign * marker.offset * (-cosines[b] * lx - sines[b] * ly); }
            }
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: lean_pendulum_chain N h steps repeats\n");
        return 2;
    }
    const int n = std::atoi(argv[1]);
    const double h = std::atof(argv[2]);
    const int steps = std::atoi(argv[3]), repeats = std::atoi(argv[4]);
    if (n < 1 || !(h > 0.) || steps < 2 || repeats < 1) {
        std::fprintf(stderr, "N, h and repeats must be positive, steps at least 2\n");
        return 2;
    }
    PendulumChain chain(n, h, 0.9);
    // as the step benchmarks time the solver: per repeat the loop of 'steps' steps and the loop of one
    // step, each from the start; their difference leaves out what only the first step does
    struct Run {
        double cpu = 0., wall = 0., linearSolve = 0.;
        long iterations = 0;
    };
    auto run = [&](int count) {
        chain.Start();
        Run r;
        const double t0 = ProcessCpuSeconds(), w0 = MonotonicSeconds();
        for (int s = 0; s < count; s++) {
            if (!chain.Step()) {
                std::fprintf(stderr, "Newton did not converge in step %d\n", s);
                std::exit(1);
            }
        }
        r.cpu = ProcessCpuSeconds() - t0;
        r.wall = MonotonicSeconds() - w0;
        r.linearSolve = chain.linearSolveSeconds;
        r.iterations = chain.iterations;
        return r;
    };
    std::vector<double> perIteration, perStep, share;
    double iterationsPerStep = 0.;
    for (int r = 0; r < repeats; r++) {
        const Run one = run(1), many = run(steps);
        if (!(many.cpu > one.cpu) || !(many.wall > one.wall) || many.iterations <= one.iterations) {
            std::fprintf(stderr, "failed measurement: the loop of %d steps took no longer than the loop of one\n", steps);
            return 3;
        }
        const double seconds = many.cpu - one.cpu;
        const long iterations = many.iterations - one.iterations;
        perIteration.push_back(1e6 * seconds / static_cast<double>(iterations));
        perStep.push_back(1e6 * seconds / (steps - 1));
        share.push_back((many.linearSolve - one.linearSolve) / (many.wall - one.wall));
        iterationsPerStep = static_cast<double>(iterations) / (steps - 1);
    }
    double tipX = 0., tipY = 0.;
    chain.Tip(tipX, tipY); // after the last run, of 'steps' steps
    const double linearSolve = MedianMicroseconds([&]() { chain.FactorizeAndSolve(); }, 10);
    std::printf("%.3f %.3f %.6f %.3f %.4f %.17g %.17g\n", Median(perIteration), Median(perStep), iterationsPerStep, linearSolve,
                Median(share), tipX, tipY);
    return 0;
}
