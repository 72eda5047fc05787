// Floor of the explicit-integration benchmark: a bare loop that integrates the
// chain of n masses m coupled by springs k (free ends) with the classical RK44
// or the DOPRI5 tableau (fixed step, the error estimate of the embedded pair
// computed but not used), on plain arrays.
// Usage: explicit_chain n mass stiffness h steps rk44|dopri5
// Prints: microseconds per step, microseconds per right-hand-side evaluation, on the process
// CPU clock (bench/benchclock.h).
#include "benchclock.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Tableau {
    int stages;
    std::vector<std::vector<double>> a;
    std::vector<double> b, bEmbedded;
};

Tableau RK44()
{
    return {4, {{}, {0.5}, {0., 0.5}, {0., 0., 1.}}, {1. / 6., 1. / 3., 1. / 3., 1. / 6.}, {}};
}

Tableau DOPRI5()
{
    return {7,
            {{},
             {1. / 5.},
             {3. / 40., 9. / 40.},
             {44. / 45., -56. / 15., 32. / 9.},
             {19372. / 6561., -25360. / 2187., 64448. / 6561., -212. / 729.},
             {9017. / 3168., -355. / 33., 46732. / 5247., 49. / 176., -5103. / 18656.},
             {35. / 384., 0., 500. / 1113., 125. / 192., -2187. / 6784., 11. / 84.}},
            {35. / 384., 0., 500. / 1113., 125. / 192., -2187. / 6784., 11. / 84., 0.},
            {5179. / 57600., 0., 7571. / 16695., 393. / 640., -92097. / 339200., 187. / 2100., 1. / 40.}};
}

//! a = f(q) / m for the chain
void Accelerations(const double* q, double* a, int n, double m, double k)
{
    for (int i = 0; i < n; i++) {
        double f = 0.;
        if (i > 0) { f -= k * (q[i] - q[i - 1]); }
        if (i + 1 < n) { f -= k * (q[i] - q[i + 1]); }
        a[i] = f / m;
    }
}

//! x = start + h sum_j w_j slope_j
void Combine(double* x, const double* start, const std::vector<std::vector<double>>& slopes, const std::vector<double>& w, int count,
             double h, int n)
{
    for (int i = 0; i < n; i++) {
        double value = start[i];
        for (int j = 0; j < count; j++) {
            if (w[j] != 0.) { value += w[j] * h * slopes[j][i]; }
        }
        x[i] = value;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s n mass stiffness h steps rk44|dopri5\n", argv[0]);
        return 2;
    }
    const int n = std::atoi(argv[1]);
    const double m = std::atof(argv[2]), k = std::atof(argv[3]), h = std::atof(argv[4]);
    const int steps = std::atoi(argv[5]);
    const Tableau t = std::strcmp(argv[6], "dopri5") == 0 ? DOPRI5() : RK44();

    std::vector<double> q(n, 0.), v(n, 0.), qs(n), vs(n), qe(n), ve(n);
    q[n - 1] = 1e-3;
    std::vector<std::vector<double>> kq(t.stages, std::vector<double>(n)), kv(t.stages, std::vector<double>(n));

    const double start = ProcessCpuSeconds();
    double errorSum = 0.;
    for (int s = 0; s < steps; s++) {
        qs = q;
        vs = v;
        for (int i = 0; i < t.stages; i++) {
            if (i > 0) {
                Combine(q.data(), qs.data(), kq, t.a[i], i, h, n);
                Combine(v.data(), vs.data(), kv, t.a[i], i, h, n);
            }
            Accelerations(q.data(), kv[i].data(), n, m, k);
            std::memcpy(kq[i].data(), v.data(), n * sizeof(double));
        }
        Combine(q.data(), qs.data(), kq, t.b, t.stages, h, n);
        Combine(v.data(), vs.data(), kv, t.b, t.stages, h, n);
        if (!t.bEmbedded.empty()) {
            Combine(qe.data(), qs.data(), kq, t.bEmbedded, t.stages, h, n);
            Combine(ve.data(), vs.data(), kv, t.bEmbedded, t.stages, h, n);
            double sum = 0.;
            for (int i = 0; i < n; i++) {
                const double eq = (qe[i] - q[i]) / (1e-8 + 1e-8 * std::fmax(std::fabs(qe[i]), std::fabs(qs[i])));
                const double ev = (ve[i] - v[i]) / (1e-8 + 1e-8 * std::fmax(std::fabs(ve[i]), std::fabs(vs[i])));
                sum += eq * eq + ev * ev;
            }
            errorSum += std::sqrt(sum / (2. * n));
        }
    }
    const double seconds = ProcessCpuSeconds() - start;
    const double perStep = seconds / steps * 1e6;
    std::printf("%.3f %.5f %g\n", perStep, perStep / t.stages, q[n - 1] + errorSum * 0.); // the last value keeps the loop alive
    return 0;
}
