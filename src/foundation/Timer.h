// Wall-clock time relative to the moment the library was loaded, for the
// solvers' CPU-time statistics and the renderer's timing.
#pragma once

#include <cstdint>

#include "foundation/BasicDefinitions.h"

//! reading of the monotonic high-resolution clock in nanoseconds, taken when the library was loaded
extern const int64_t programStartTimeNS;

//! seconds since the library was loaded; never decreases; may be called from any thread
Real GetTimeInSeconds();
