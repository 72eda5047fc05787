// Storage of the items of the systems (computational and visualization items of
// nodes, objects, markers, loads and sensors). Items of one size are placed side
// by side in chunks that grow with the number of items; the chunks of large
// models sit on huge pages. A rebuild of the graphics or an assembly loop that
// visits every item then reads dense memory instead of a heap scattered over
// many pages, which costs a page-table walk per item on large models.
//
// Released items are kept for the next items of their size; the chunks are kept
// for the life of the process.
#pragma once

#include <cstddef>

namespace tobrel {

//! storage for one item of the given size (16-byte aligned); throws std::bad_alloc
void* AllocateItemStorage(std::size_t bytes);
//! releases storage of AllocateItemStorage(bytes)
void ReleaseItemStorage(void* block, std::size_t bytes) noexcept;

//! base of the item classes: their objects (and those of every derived class) live in item storage
struct InItemStorage {
    static void* operator new(std::size_t bytes) { return AllocateItemStorage(bytes); }
    static void operator delete(void* block, std::size_t bytes) noexcept { ReleaseItemStorage(block, bytes); }
};

} // namespace tobrel
