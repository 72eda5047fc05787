// ResizableArray<T>: the growable sequence of tobrel (item lists, index lists,
// graphics primitives, sparse triplets). Capacity doubles on growth; items are
// relocated as raw blocks; every access is checked with a fixed message.
#pragma once

#include "foundation/BasicDefinitions.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <type_traits>
#include <vector>

template <typename T>
class ResizableArray
{
protected:
    T* data;                //!< storage block of maxNumberOfItems items; null when maxNumberOfItems == 0
    Index maxNumberOfItems; //!< capacity of the storage block
    Index numberOfItems;    //!< number of items in use

    //! copies n items from source to destination: a raw block copy for the element
    //! types the system stores (all trivially copyable); element-wise for any other T,
    //! so that such a T keeps its own copy semantics
    static void CopyItems(T* destination, const T* source, Index n)
    {
        if (n <= 0 || destination == source) { return; }
        if constexpr (std::is_trivially_copyable_v<T>) {
            std::memcpy(static_cast<void*>(destination), static_cast<const void*>(source), sizeof(T) * static_cast<size_t>(n));
        } else {
            std::copy(source, source + n, destination);
        }
    }

    //! blocks from this size on are placed on huge pages where the system offers them: the
    //! long lists (graphics primitives of large models, sparse triplets) are walked in full
    //! and would otherwise cost a page-table walk every 4 KB
    static constexpr std::size_t largeBlockBytes = std::size_t(4) << 20;
    static bool IsLargeBlock(Index n) { return n > 0 && sizeof(T) * static_cast<std::size_t>(n) >= largeBlockBytes; }

    //! storage for n default-initialised items (as new T[n]; throws for n < 0)
    static T* AllocateBlock(Index n)
    {
        if (!IsLargeBlock(n)) { return new T[n]; }
        T* block = static_cast<T*>(tobrel::AllocateLargeBlock(sizeof(T) * static_cast<std::size_t>(n)));
        if constexpr (!std::is_trivially_default_constructible_v<T>) {
            Index i = 0;
            try {
                for (; i < n; i++) { new (block + i) T; }
            } catch (...) {
                while (i > 0) { block[--i].~T(); }
                tobrel::ReleaseLargeBlock(block);
                throw;
            }
        }
        return block;
    }
    //! releases a block of AllocateBlock(n)
    static void ReleaseBlock(T* block, Index n)
    {
        if (block == nullptr) { return; }
        if (!IsLargeBlock(n)) {
            delete[] block;
            return;
        }
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (Index i = n; i > 0; i--) { block[i - 1].~T(); }
        }
        tobrel::ReleaseLargeBlock(block);
    }

    void ReleaseStorage()
    {
        ReleaseBlock(data, maxNumberOfItems);
        data = nullptr;
    }

public:
    //! empty array without storage
    ResizableArray() : data(nullptr), maxNumberOfItems(0), numberOfItems(0) {}

    //! array holding the list's items in order
    ResizableArray(std::initializer_list<T> listOfItems) : ResizableArray()
    {
        Index n = static_cast<Index>(listOfItems.size());
        if (n != 0) {
            data = AllocateBlock(n);
            IncrementAllocationCounter(array_new_counts);
            maxNumberOfItems = n;
            Index i = 0;
            for (const T& item : listOfItems) { data[i++] = item; }
            numberOfItems = n;
        }
    }

    //! array holding the items of a std::vector
    ResizableArray(std::vector<T> vector) : ResizableArray()
    {
        Index n = static_cast<Index>(vector.size());
        if (n != 0) {
            data = AllocateBlock(n);
            IncrementAllocationCounter(array_new_counts);
            maxNumberOfItems = n;
            CopyItems(data, vector.data(), n);
            numberOfItems = n;
        }
    }

    //! copy with capacity equal to the source's number of items
    ResizableArray(const ResizableArray<T>& array) : ResizableArray()
    {
        EnlargeMaxNumberOfItemsTo(array.NumberOfItems());
        CopyItems(data, array.data, array.NumberOfItems());
        numberOfItems = array.NumberOfItems();
    }

    //! copies the items of another array (see CopyFrom); the capacity is kept if large enough
    ResizableArray<T>& operator=(const ResizableArray<T>& array)
    {
        if (this != &array) { CopyFrom(array); }
        return *this;
    }

    //! takes over the storage of array, which is left empty
    ResizableArray<T>& operator=(ResizableArray<T>&& array) noexcept
    {
        if (this == &array) { return *this; }
        ReleaseStorage();
        data = array.data;
        maxNumberOfItems = array.maxNumberOfItems;
        numberOfItems = array.numberOfItems;
        array.data = nullptr;
        array.maxNumberOfItems = 0;
        array.numberOfItems = 0;
        return *this;
    }

    virtual ~ResizableArray()
    {
        ReleaseStorage();
        maxNumberOfItems = 0;
        numberOfItems = 0;
    }

    //! new heap copy of this array (capacity = number of items); the caller owns it
    virtual ResizableArray<T>* GetClone() const { return new ResizableArray<T>(*this); }

    Index NumberOfItems() const { return numberOfItems; }
    //! capacity of the storage block
    Index MaxNumberOfItems() const { return maxNumberOfItems; }

    T* begin() const { return data; }
    T* end() const { return data + numberOfItems; }
    //! first item of the storage block (null for an empty array without storage)
    T* GetDataPointer() const { return data; }

    //! growing access: an index at or beyond the number of items extends the array
    T& operator[](Index i)
    {
        if (i < 0) { tobrel::ThrowRuntimeError("ResizableArray<T>::operator[], i < 0"); }
        if (i == std::numeric_limits<Index>::max()) { tobrel::ThrowRuntimeError("ResizableArray<T>::operator[], i exceeds the largest number of items"); }
        if (i >= maxNumberOfItems) { EnlargeMaxNumberOfItemsTo(i + 1); }
        if (i >= numberOfItems) { numberOfItems = i + 1; }
        return data[i];
    }

    //! checked read access
    const T& operator[](Index i) const
    {
        if (i < 0) { tobrel::ThrowRuntimeError("ResizableArray<T>::const operator[], i < 0"); }
        if (i >= numberOfItems) { tobrel::ThrowRuntimeError("ResizableArray<T>::const operator[], i >= numberOfItems"); }
        return data[i];
    }

    //! checked access that never extends the array
    T& GetItem(Index i)
    {
        if (i < 0) { tobrel::ThrowRuntimeError("ERROR: ResizableArray T& GetItem: index < 0"); }
        if (i >= numberOfItems) { tobrel::ThrowRuntimeError("ERROR: ResizableArray T& GetItem: index >= dataSize"); }
        return data[i];
    }

    const T& GetItem(Index i) const
    {
        if (i < 0) { tobrel::ThrowRuntimeError("ERROR: ResizableArray const T& GetItem: index < 0"); }
        if (i >= numberOfItems) { tobrel::ThrowRuntimeError("ERROR: ResizableArray const T& GetItem: index >= dataSize"); }
        return data[i];
    }

    //! last item in use
    const T& Last() const
    {
        if (numberOfItems == 0) { tobrel::ThrowRuntimeError("ERROR: ResizableArray<T>::Last const, numberOfItems == 0"); }
        return data[numberOfItems - 1];
    }

    //! appends a copy of item and returns its index; item may be an item of this array
    Index Append(const T& item)
    {
        if (numberOfItems >= maxNumberOfItems) {
            T copy = item; // growth relocates the block that item may point into
            (*this)[numberOfItems] = copy;
        } else {
            (*this)[numberOfItems] = item;
        }
        return numberOfItems - 1;
    }

    //! sets the number of items in use; grows the capacity when needed; existing items remain
    void SetNumberOfItems(Index n)
    {
        if (n < 0) { tobrel::ThrowRuntimeError("ResizableArray<T>::SetNumberOfItems, numberOfItems < 0"); }
        if (n > maxNumberOfItems) { EnlargeMaxNumberOfItemsTo(n); }
        numberOfItems = n;
    }

    //! releases the storage block; the array becomes empty with capacity 0
    void Flush()
    {
        ReleaseStorage();
        maxNumberOfItems = 0;
        numberOfItems = 0;
    }

    //! sets the capacity to exactly n; the first min(n, NumberOfItems()) items are kept
    void SetMaxNumberOfItems(Index n)
    {
        T* newData = nullptr;
        if (n != 0) {
            newData = AllocateBlock(n); // throws for n < 0; the array is then unchanged
            IncrementAllocationCounter(array_new_counts);
            if (data) { CopyItems(newData, data, std::min(n, numberOfItems)); }
        }
        if (data) {
            ReleaseStorage();
            IncrementAllocationCounter(array_delete_counts);
        }
        data = newData;
        maxNumberOfItems = n;
        numberOfItems = std::min(numberOfItems, n);
    }

    //! grows the capacity to at least n (at least doubling it); never shrinks
    void EnlargeMaxNumberOfItemsTo(Index n)
    {
        if (n == 0 || n <= maxNumberOfItems) { return; }
        // doubling, but never beyond the largest Index
        const int64_t doubled = std::min<int64_t>(2 * static_cast<int64_t>(maxNumberOfItems), std::numeric_limits<Index>::max());
        SetMaxNumberOfItems(std::max(static_cast<Index>(doubled), n));
    }

    //! copies the items of source; the capacity grows (at least doubling) only when too small
    void CopyFrom(const ResizableArray<T>& source)
    {
        if (this == &source) { return; }
        Index n = source.NumberOfItems();
        if (n == 0) {
            numberOfItems = 0;
            return;
        }
        if (maxNumberOfItems < n) { EnlargeMaxNumberOfItemsTo(n); }
        CopyItems(data, source.data, n);
        numberOfItems = n;
    }
};

//! writes "[" items "]", separated by "," (Python format) or a blank (Matlab format)
template <typename T>
std::ostream& operator<<(std::ostream& os, const ResizableArray<T>& array)
{
    const char separator = LinalgPrintSeparator();
    os << "[";
    for (Index i = 0; i < array.NumberOfItems(); i++) {
        if (i != 0) { os << separator; }
        os << array[i];
    }
    os << "]";
    return os;
}

//! list of Index values, e.g. a local-to-global coordinate index list
typedef ResizableArray<Index> ArrayIndex;
