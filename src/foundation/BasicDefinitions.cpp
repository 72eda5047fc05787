/*
 * Defines the process-wide counters and print flag, and obtains large blocks as aligned memory
 * that must go back through the matching release function.
 */
#include "foundation/BasicDefinitions.h"

#include <cstdlib>
#include <new>
#if defined(__linux__)
#include <sys/mman.h>
#endif

// Constant-initialized, so counting already works while other globals are constructed.
std::atomic<Index> array_new_counts{0};
std::atomic<Index> array_delete_counts{0};
std::atomic<Index> vector_new_counts{0};
std::atomic<Index> vector_delete_counts{0};
std::atomic<Index> matrix_new_counts{0};
std::atomic<Index> matrix_delete_counts{0};
std::atomic<Index> linkedDataVec_counts{0};

std::atomic<bool> linalgPrintUsePythonFormat{true};

namespace tobrel {
void* AllocateLargeBlock(std::size_t bytes)
{
    // 2 MiB: a 5 MiB request starts on such a boundary and has its first 4 MiB advised.
    constexpr std::size_t hugePage = std::size_t(2) << 20;
    void* block = nullptr;
    if (posix_memalign(&block, hugePage, bytes) != 0) { throw std::bad_alloc(); }
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // advice only: the block is used as it is where huge pages are not available
    if (bytes >= hugePage) { madvise(block, bytes / hugePage * hugePage, MADV_HUGEPAGE); }
#endif
    return block;
}

// Memory from posix_memalign is released with free, which ignores null.
void ReleaseLargeBlock(void* block) noexcept { std::free(block); }

void ThrowRuntimeError(const char* message)
{
    throw std::runtime_error(message);
}
} // namespace tobrel
