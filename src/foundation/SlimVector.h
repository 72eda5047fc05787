// SlimVectorBase<T,N>: fixed-size small vector (positions, forces, colours, the
// renderer's 4x4 matrix). A plain value type: no virtual operations, no size
// field, no heap; every item access tests both bounds.
#pragma once

#include "foundation/Vector.h"

#include <cmath>
#include <initializer_list>
#include <ostream>
#include <type_traits>
#include <vector>

template <typename T, Index dataSize>
class SlimVectorBase
{
protected:
    T data[dataSize];

public:
    //! items left uninitialised
    SlimVectorBase() = default;

    //! exactly dataSize values, in order
    SlimVectorBase(std::initializer_list<T> listOfItems)
    {
        if (listOfItems.size() != static_cast<size_t>(dataSize)) {
            tobrel::ThrowRuntimeError("ERROR: SlimVector::constructor, initializer_list.size() must match template dataSize");
        }
        Index i = 0;
        for (const T& item : listOfItems) { data[i++] = item; }
    }

    //! exactly dataSize values of a std::vector
    SlimVectorBase(std::vector<T> vector)
    {
        if (vector.size() != static_cast<size_t>(dataSize)) {
            tobrel::ThrowRuntimeError("ERROR: SlimVector(const std::vector<T> vector), dataSize mismatch");
        }
        for (Index i = 0; i < dataSize; i++) { data[i] = vector[i]; }
    }

    //! dataSize items of vector from startPositionVector on
    SlimVectorBase(const VectorBase<T>& vector, Index startPositionVector)
    {
        if (startPositionVector < 0) { tobrel::ThrowRuntimeError("ERROR: SlimVector(const VectorBase<T>&, Index), startPositionVector < 0"); }
        if (!tobrel::RangeInBounds(startPositionVector, dataSize, vector.NumberOfItems())) {
            tobrel::ThrowRuntimeError("ERROR:  SlimVector(const VectorBase<T>&, Index), dataSize mismatch with initializer_list");
        }
        const T* source = vector.GetDataPointer() + startPositionVector; // offset formed once, inside the checked range
        for (Index i = 0; i < dataSize; i++) { data[i] = source[i]; }
    }

    //! conversion between item types of equal size (e.g. Float3 from Vector3D: nearest float)
    template <typename T2, typename = std::enable_if_t<!std::is_same_v<T2, T>>>
    SlimVectorBase(const SlimVectorBase<T2, dataSize>& vector)
    {
        for (Index i = 0; i < dataSize; i++) { data[i] = static_cast<T>(vector.GetDataPointer()[i]); }
    }

    //! sets exactly dataSize values
    void SetVector(std::initializer_list<T> listOfItems)
    {
        if (listOfItems.size() != static_cast<size_t>(dataSize)) {
            tobrel::ThrowRuntimeError("ERROR: SlimVector::SetVector, initializer_list.size() must match template dataSize");
        }
        Index i = 0;
        for (const T& item : listOfItems) { data[i++] = item; }
    }

    //! copies a vector (any class with NumberOfItems() and operator[]) of exactly dataSize items
    template <class TVector>
    void CopyFrom(const TVector& vector)
    {
        if (vector.NumberOfItems() != dataSize) { tobrel::ThrowRuntimeError("SlimVectorBase<T, >::CopyFrom(TVector) size mismatch"); }
        for (Index i = 0; i < dataSize; i++) { data[i] = vector[i]; }
    }

    //! accepts only dataSize; lets a slim vector be the result argument of generic products
    void SetNumberOfItems(Index n)
    {
        if (n != dataSize) { tobrel::ThrowRuntimeError("SlimVectorBase<T, >::SetNumberOfItems size mismatch"); }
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
        if (i < 0) { tobrel::ThrowRuntimeError("ERROR: SlimVector T& operator[]: item < 0"); }
        if (i >= dataSize) { tobrel::ThrowRuntimeError("ERROR: SlimVector T& operator[]: item >= dataSize"); }
        return data[i];
    }

    const T& operator[](Index i) const
    {
        if (i < 0) { tobrel::ThrowRuntimeError("ERROR: SlimVector T operator[] const: item < 0"); }
        if (i >= dataSize) { tobrel::ThrowRuntimeError("ERROR: SlimVector T operator[] const: item >= dataSize"); }
        return data[i];
    }

    SlimVectorBase& operator+=(const SlimVectorBase& v)
    {
        for (Index i = 0; i < dataSize; i++) { data[i] += v.data[i]; }
        return *this;
    }

    SlimVectorBase& operator-=(const SlimVectorBase& v)
    {
        for (Index i = 0; i < dataSize; i++) { data[i] -= v.data[i]; }
        return *this;
    }

    SlimVectorBase& operator+=(const VectorBase<T>& v)
    {
        if (v.NumberOfItems() != dataSize) { tobrel::ThrowRuntimeError("ERROR: SlimVectorBase operator+= with VectorBase size mismatch"); }
        for (Index i = 0; i < dataSize; i++) { data[i] += v.GetDataPointer()[i]; }
        return *this;
    }

    SlimVectorBase& operator-=(const VectorBase<T>& v)
    {
        if (v.NumberOfItems() != dataSize) { tobrel::ThrowRuntimeError("ERROR: SlimVectorBase operator-= with VectorBase size mismatch"); }
        for (Index i = 0; i < dataSize; i++) { data[i] -= v.GetDataPointer()[i]; }
        return *this;
    }

    T GetL2NormSquared() const
    {
        T sum = T(0);
        for (Index i = 0; i < dataSize; i++) { sum += data[i] * data[i]; }
        return sum;
    }

    T GetL2Norm() const
    {
        using std::sqrt;
        return sqrt(GetL2NormSquared());
    }

    //! divides every item by the length; a length of exactly 0 throws and leaves the vector unchanged
    void Normalize()
    {
        T norm = GetL2Norm();
        if (norm == T(0)) { tobrel::ThrowRuntimeError("SlimVector::Normalized() called with GetL2Norm() == 0."); }
        for (Index i = 0; i < dataSize; i++) { data[i] = data[i] / norm; }
    }

    //! normalised copy; a length of exactly 0 throws
    SlimVectorBase GetNormalized() const
    {
        SlimVectorBase result(*this);
        result.Normalize();
        return result;
    }

    //! cross product this x v (3 items only)
    template <Index N = dataSize, typename = std::enable_if_t<N == 3>>
    SlimVectorBase CrossProduct(const SlimVectorBase& v) const
    {
        SlimVectorBase result;
        result.data[0] = data[1] * v.data[2] - data[2] * v.data[1];
        result.data[1] = data[2] * v.data[0] - data[0] * v.data[2];
        result.data[2] = data[0] * v.data[1] - data[1] * v.data[0];
        return result;
    }
};

template <typename T, Index N>
SlimVectorBase<T, N> operator+(const SlimVectorBase<T, N>& a, const SlimVectorBase<T, N>& b)
{
    SlimVectorBase<T, N> result;
    for (Index i = 0; i < N; i++) { result.GetDataPointer()[i] = a.GetDataPointer()[i] + b.GetDataPointer()[i]; }
    return result;
}

template <typename T, Index N>
SlimVectorBase<T, N> operator-(const SlimVectorBase<T, N>& a, const SlimVectorBase<T, N>& b)
{
    SlimVectorBase<T, N> result;
    for (Index i = 0; i < N; i++) { result.GetDataPointer()[i] = a.GetDataPointer()[i] - b.GetDataPointer()[i]; }
    return result;
}

//! every sign flipped (also of zeros)
template <typename T, Index N>
SlimVectorBase<T, N> operator-(const SlimVectorBase<T, N>& a)
{
    SlimVectorBase<T, N> result;
    for (Index i = 0; i < N; i++) { result.GetDataPointer()[i] = -a.GetDataPointer()[i]; }
    return result;
}

template <typename T, Index N>
SlimVectorBase<T, N> operator*(const typename tobrel::NonDeduced<T>::type& scalar, const SlimVectorBase<T, N>& a)
{
    SlimVectorBase<T, N> result;
    for (Index i = 0; i < N; i++) { result.GetDataPointer()[i] = scalar * a.GetDataPointer()[i]; }
    return result;
}

template <typename T, Index N>
SlimVectorBase<T, N> operator*(const SlimVectorBase<T, N>& a, const typename tobrel::NonDeduced<T>::type& scalar)
{
    return scalar * a;
}

//! scalar product
template <typename T, Index N>
T operator*(const SlimVectorBase<T, N>& a, const SlimVectorBase<T, N>& b)
{
    T result = T(0);
    for (Index i = 0; i < N; i++) { result += a.GetDataPointer()[i] * b.GetDataPointer()[i]; }
    return result;
}

//! true when every item compares equal (a NaN item makes it false)
template <typename T, Index N>
bool operator==(const SlimVectorBase<T, N>& a, const SlimVectorBase<T, N>& b)
{
    for (Index i = 0; i < N; i++) {
        if (!(a.GetDataPointer()[i] == b.GetDataPointer()[i])) { return false; }
    }
    return true;
}

//! writes "[" items "]", separated by "," (Python format) or a blank (Matlab format)
template <typename T, Index N>
std::ostream& operator<<(std::ostream& os, const SlimVectorBase<T, N>& v)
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

// Conversions of slim vectors into the vectors of foundation/Vector.h.
template <typename T>
template <Index N>
VectorBase<T>& VectorBase<T>::operator=(const SlimVectorBase<T, N>& vector)
{
    SetNumberOfItems(N); // the class's own resizing: a view must have N items, a constant-size vector at least N places
    for (Index i = 0; i < N; i++) { data[i] = vector.GetDataPointer()[i]; }
    return *this;
}

template <typename T>
template <Index N>
void LinkedDataVectorBase<T>::SetVector(const SlimVectorBase<T, N>& vector)
{
    if (this->numberOfItems != N) {
        tobrel::ThrowRuntimeError("ERROR: LinkedDataVectorBase::SetVector(SlimVectorBase<>...), SlimVectorBase must have same size as LinkedDataVectorBase");
    }
    for (Index i = 0; i < N; i++) { this->data[i] = vector.GetDataPointer()[i]; }
}

template <Index N> using SlimVector = SlimVectorBase<Real, N>;
typedef SlimVector<2> Vector2D;
typedef SlimVector<3> Vector3D;
typedef SlimVector<4> Vector4D;
typedef SlimVector<6> Vector6D;
typedef SlimVector<7> Vector7D;
typedef SlimVectorBase<float, 3> Float3;
typedef SlimVectorBase<float, 4> Float4;
typedef SlimVectorBase<float, 16> Float16;
