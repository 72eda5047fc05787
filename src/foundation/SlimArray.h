// SlimArray<T,N>: fixed-size array of integers (node number pairs and triples,
// the four coordinate counts of a system). Plain value type; every access
// tests both bounds.
#pragma once

#include "foundation/BasicDefinitions.h"

#include <initializer_list>
#include <ostream>

template <typename T, Index dataSize>
class SlimArray
{
protected:
    T data[dataSize];

public:
    //! items left uninitialised
    SlimArray() = default;

    //! exactly dataSize values, in order
    SlimArray(std::initializer_list<T> listOfItems)
    {
        if (listOfItems.size() != static_cast<size_t>(dataSize)) {
            tobrel::ThrowRuntimeError("ERROR: SlimArray::constructor, dataSize mismatch with initializer_list");
        }
        Index i = 0;
        for (const T& item : listOfItems) { data[i++] = item; }
    }

    static constexpr Index NumberOfItems() { return dataSize; }

    T* GetDataPointer() { return data; }
    const T* GetDataPointer() const { return data; }
    T* begin() { return data; }
    T* end() { return data + dataSize; }
    const T* begin() const { return data; }
    const T* end() const { return data + dataSize; }

    T& operator[](Index i)
    {
        if (i < 0) { tobrel::ThrowRuntimeError("ERROR: SlimArray T& operator[]: item < 0"); }
        if (i >= dataSize) { tobrel::ThrowRuntimeError("ERROR: SlimArray T& operator[]: item >= dataSize"); }
        return data[i];
    }

    const T& operator[](Index i) const
    {
        if (i < 0) { tobrel::ThrowRuntimeError("ERROR: SlimArray T operator[] const: item < 0"); }
        if (i >= dataSize) { tobrel::ThrowRuntimeError("ERROR: SlimArray T operator[] const: item >= dataSize"); }
        return data[i];
    }
};

//! writes "[" items "]", separated by "," (Python format) or a blank (Matlab format)
template <typename T, Index N>
std::ostream& operator<<(std::ostream& os, const SlimArray<T, N>& v)
{
    const char separator = LinalgPrintSeparator();
    os << "[";
    for (Index i = 0; i < N; i++) {
        if (i != 0) { os << separator; }
        os << v.GetDataPointer()[i];
    }
    os << "]";
    return os;
}
