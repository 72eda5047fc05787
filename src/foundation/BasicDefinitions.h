// Basic types, global allocation counters, the print-format flag and small
// text helpers used by every container, vector and matrix of tobrel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

//! signed 32-bit integer for every size, count and index
typedef int32_t Index;
//! floating-point number of every computation
typedef double Real;

//! Allocation counters, read by the module function InfoStat. They are
//! incremented by the containers, vectors and matrices on their heap
//! allocations and releases. Atomic because the render thread builds graphics
//! lists (ResizableArray) while the Python thread works on vectors; the
//! increments are relaxed and cost next to nothing compared with an allocation.
extern std::atomic<Index> array_new_counts;     //!< storage blocks allocated by ResizableArray
extern std::atomic<Index> array_delete_counts;  //!< storage blocks released by ResizableArray::SetMaxNumberOfItems
extern std::atomic<Index> vector_new_counts;    //!< heap blocks allocated by vectors
extern std::atomic<Index> vector_delete_counts; //!< heap blocks released by vectors
extern std::atomic<Index> matrix_new_counts;    //!< heap blocks allocated by matrices
extern std::atomic<Index> matrix_delete_counts; //!< heap blocks released by matrices
extern std::atomic<Index> linkedDataVec_counts; //!< heap vectors copy-constructed from a linked vector

//! increments one of the allocation counters (relaxed: only the total matters)
inline void IncrementAllocationCounter(std::atomic<Index>& counter)
{
    counter.fetch_add(1, std::memory_order_relaxed);
}

namespace tobrel {
//! storage for a large block (bytes > 0), aligned to and advised for huge pages where the
//! system has them; throws std::bad_alloc when no memory is left
void* AllocateLargeBlock(std::size_t bytes);
//! releases a block of AllocateLargeBlock
void ReleaseLargeBlock(void* block) noexcept;
} // namespace tobrel

//! true: arrays, vectors and matrices print in Python form (items separated by ","),
//! false: Matlab form (items separated by a blank); set by SetLinalgOutputFormatPython
extern std::atomic<bool> linalgPrintUsePythonFormat;

//! separator between printed items, according to linalgPrintUsePythonFormat
inline char LinalgPrintSeparator()
{
    return linalgPrintUsePythonFormat.load(std::memory_order_relaxed) ? ',' : ' ';
}

//! text of any printable value through a fresh string stream (default format,
//! 6 significant digits); independent of the precision of the global output stream
template <typename T>
std::string ToString(const T& value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

namespace tobrel {
//! throws a std::runtime_error with a fixed text; kept out of line so that the
//! bounds tests of the inline accesses stay small
[[noreturn]] void ThrowRuntimeError(const char* message);

//! true if 0 <= i < size, with one unsigned comparison
inline bool IndexInRange(Index i, Index size)
{
    return static_cast<uint32_t>(i) < static_cast<uint32_t>(size);
}

//! true if the count items from start on lie in 0 .. size-1 (start and count not negative);
//! tested without forming start + count, which can exceed the range of Index
inline bool RangeInBounds(Index start, Index count, Index size)
{
    return start >= 0 && count >= 0 && start <= size && count <= size - start;
}

//! true if 0 <= offset + i < size, the sum formed in 64 bits
inline bool SumInRange(Index offset, Index i, Index size)
{
    const int64_t sum = static_cast<int64_t>(offset) + static_cast<int64_t>(i);
    return sum >= 0 && sum < static_cast<int64_t>(size);
}
} // namespace tobrel
