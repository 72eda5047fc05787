// The clock and the statistics of the bare floor programs, the same as the Python side of the
// benchmarks uses (bench/benchtools.py): process CPU time (the floors run in one thread), the
// median of several runs.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <ctime>
#include <vector>

//! Keeps freed memory in the process for the next allocation, so that a floor measures the bare work.
//! Eigen's SparseLU allocates its work arrays anew in every factorisation. Where they lie at the top of
//! the heap, glibc gives them back to the system when they are freed, and the next factorisation faults
//! them in again: at N = 256 of the pendulum chain that made the lean program's iteration 1.9 times as
//! long, while the solver in the Python process did not pay it there (other allocations lay above its
//! arrays). Where the solver does pay it (the 1D chain of 10^5 masses), it counts against the solver.
//! Blocks above 32 MB (the largest threshold glibc allows) are mapped anew on both sides. Every program
//! that includes this header does it before main.
inline bool KeepFreedMemory()
{
    return mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1 && mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1;
}
inline const bool freedMemoryIsKept = KeepFreedMemory();

//! CPU seconds of the process so far
inline double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

//! median of the values (the mean of the two middle ones for an even count); 0 for none
inline double Median(std::vector<double> values)
{
    if (values.empty()) { return 0.; }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

//! microseconds per call of work(): the median of 'runs' runs on the process CPU clock, each run
//! of enough calls to last about a millisecond (the clock's own cost stays out of short work)
template <typename Work>
double MedianMicroseconds(Work&& work, int runs)
{
    double t0 = ProcessCpuSeconds();
    work();
    const double first = ProcessCpuSeconds() - t0;
    const int calls = first >= 1e-3 ? 1 : static_cast<int>(std::min(1000., 1e-3 / std::max(first, 1e-7)));
    std::vector<double> perCall;
    for (int r = 0; r < runs; r++) {
        t0 = ProcessCpuSeconds();
        for (int c = 0; c < calls; c++) { work(); }
        perCall.push_back(1e6 * (ProcessCpuSeconds() - t0) / calls);
    }
    return Median(perCall);
}
