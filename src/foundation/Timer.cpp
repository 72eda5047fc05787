/*
 * Takes the clock reading that GetTimeInSeconds subtracts.
 */
#include "foundation/Timer.h"

// Const, yet externally linked through the header's extern declaration.
const int64_t programStartTimeNS = MonotonicNanoSeconds();
