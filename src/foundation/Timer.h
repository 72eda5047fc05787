// Wall-clock time relative to the moment the library was loaded, for the
// solvers' CPU-time statistics and the renderer's timing.
#pragma once

#include <cstdint>
#include <ctime>

#include "foundation/BasicDefinitions.h"

//! reading of the monotonic high-resolution clock in nanoseconds
inline int64_t MonotonicNanoSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

//! reading of the monotonic high-resolution clock in nanoseconds, taken when the library was loaded
extern const int64_t programStartTimeNS;

//! seconds since the library was loaded; never decreases; may be called from any thread (inline: the
//! solvers' phase timers read it many times per Newton iteration)
inline Real GetTimeInSeconds()
{
    return static_cast<Real>(MonotonicNanoSeconds() - programStartTimeNS) * 1e-9;
}
