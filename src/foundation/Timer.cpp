#include "foundation/Timer.h"

#include <chrono>

namespace {
int64_t MonotonicNanoSeconds()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

const int64_t programStartTimeNS = MonotonicNanoSeconds();

Real GetTimeInSeconds()
{
    return static_cast<Real>(MonotonicNanoSeconds() - programStartTimeNS) * 1e-9;
}
