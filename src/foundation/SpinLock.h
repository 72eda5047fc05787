// Spin lock on a shared integer flag: taken by an atomic test-and-set of bit 0
// in a busy loop, released by a store of 0. Used for the few fields that the
// Python thread and the render thread both touch; never held while sleeping.
#pragma once

#include <atomic>
#include <cstdint>

namespace tobrel {

using LockFlag = std::atomic<std::int32_t>;

//! busy-waits until bit 0 of flag was clear, leaving it set
inline void TakeLock(LockFlag& flag)
{
    while (flag.fetch_or(1, std::memory_order_acquire) & 1) {}
}

//! tries once; true if the lock was free and is now held
inline bool TryTakeLock(LockFlag& flag) { return (flag.fetch_or(1, std::memory_order_acquire) & 1) == 0; }

inline void ReleaseLock(LockFlag& flag) { flag.store(0, std::memory_order_release); }

//! holds the lock for the lifetime of the guard
class LockGuard
{
    LockFlag& flag;

public:
    explicit LockGuard(LockFlag& lockFlag) : flag(lockFlag) { TakeLock(flag); }
    ~LockGuard() { ReleaseLock(flag); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
};

} // namespace tobrel
