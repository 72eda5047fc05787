// Storage of the items of the systems (computational and visualization items of
// nodes, objects, markers, loads and sensors). Items of one size are placed side
// by side in chunks that grow with the number of items; the chunks of large
// models sit on huge pages. A rebuild of the graphics or an assembly loop that
// visits every item then reads dense memory instead of a heap scattered over
// many pages, which costs a page-table walk per item on large models.
//
// The Python-facing items have chunks of their own, so that the items those loops
// visit stay side by side. Released items are kept for the next items of their
// size; the chunks are kept for the life of the process.
#pragma once

#include <cstddef>
#include <new>

namespace tobrel {

//! the two sets of chunks: the items the system's loops visit (computational and visualization
//! items), and the Python-facing items, kept apart so that they do not come between the others
enum class ItemArena { system, python };

//! storage for one item of the given size (16-byte aligned); throws std::bad_alloc
void* AllocateItemStorage(std::size_t bytes, ItemArena arena = ItemArena::system);
//! releases storage of AllocateItemStorage(bytes, arena)
void ReleaseItemStorage(void* block, std::size_t bytes, ItemArena arena = ItemArena::system) noexcept;

//! base of the item classes: their objects (and those of every derived class) live in item storage
struct InItemStorage {
    static void* operator new(std::size_t bytes) { return AllocateItemStorage(bytes); }
    static void operator delete(void* block, std::size_t bytes) noexcept { ReleaseItemStorage(block, bytes); }
    // classes aligned beyond 16 bytes stay on the general heap
    static void* operator new(std::size_t bytes, std::align_val_t alignment) { return ::operator new(bytes, alignment); }
    static void operator delete(void* block, std::size_t bytes, std::align_val_t alignment) noexcept
    {
        ::operator delete(block, bytes, alignment);
    }
};

//! base of the Python-facing item classes: their objects live in the chunks of their own arena
struct InPythonItemStorage {
    static void* operator new(std::size_t bytes) { return AllocateItemStorage(bytes, ItemArena::python); }
    static void operator delete(void* block, std::size_t bytes) noexcept { ReleaseItemStorage(block, bytes, ItemArena::python); }
    static void* operator new(std::size_t bytes, std::align_val_t alignment) { return ::operator new(bytes, alignment); }
    static void operator delete(void* block, std::size_t bytes, std::align_val_t alignment) noexcept
    {
        ::operator delete(block, bytes, alignment);
    }
};

} // namespace tobrel
