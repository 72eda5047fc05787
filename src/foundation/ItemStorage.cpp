#include "foundation/ItemStorage.h"
#include "foundation/BasicDefinitions.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace tobrel {
namespace {
constexpr std::size_t granule = 16;          //!< sizes are rounded up to multiples of this
constexpr std::size_t largestPooled = 1024;  //!< larger items come from the general heap
constexpr std::size_t firstChunkBytes = std::size_t(64) << 10;
constexpr std::size_t largestChunkBytes = std::size_t(8) << 20;
constexpr std::size_t largeChunkBytes = std::size_t(4) << 20; //!< from here on chunks are placed on huge pages

struct SizeClass {
    void* released = nullptr; //!< singly linked list of released blocks
    char* next = nullptr;     //!< unused rest of the current chunk
    char* end = nullptr;
    std::size_t chunkBytes = firstChunkBytes;
};

struct Storage {
    std::mutex mutex;
    SizeClass classes[largestPooled / granule];
};

//! never destroyed: items may still be released while static objects are destroyed at exit
Storage& TheStorage(ItemArena arena)
{
    static Storage* storage = new Storage;
    static Storage* pythonStorage = new Storage;
    return arena == ItemArena::python ? *pythonStorage : *storage;
}
} // namespace

void* AllocateItemStorage(std::size_t bytes, ItemArena arena)
{
    if (bytes > largestPooled) { return ::operator new(bytes); }
    const std::size_t index = bytes == 0 ? 0 : (bytes - 1) / granule;
    const std::size_t size = (index + 1) * granule;
    Storage& storage = TheStorage(arena);
    std::lock_guard<std::mutex> lock(storage.mutex);
    SizeClass& c = storage.classes[index];
    if (c.released) {
        void* block = c.released;
        c.released = *static_cast<void**>(block);
        return block;
    }
    if (c.next == nullptr || static_cast<std::size_t>(c.end - c.next) < size) {
        const std::size_t chunk = c.chunkBytes;
        char* block = static_cast<char*>(chunk >= largeChunkBytes ? AllocateLargeBlock(chunk) : ::operator new(chunk));
        c.next = block;
        c.end = block + chunk;
        c.chunkBytes = std::min(2 * chunk, largestChunkBytes);
    }
    void* block = c.next;
    c.next += size;
    return block;
}

void ReleaseItemStorage(void* block, std::size_t bytes, ItemArena arena) noexcept
{
    if (block == nullptr) { return; }
    if (bytes > largestPooled) {
        ::operator delete(block);
        return;
    }
    const std::size_t index = bytes == 0 ? 0 : (bytes - 1) / granule;
    Storage& storage = TheStorage(arena);
    std::lock_guard<std::mutex> lock(storage.mutex);
    SizeClass& c = storage.classes[index];
    *static_cast<void**>(block) = c.released;
    c.released = block;
}
} // namespace tobrel
