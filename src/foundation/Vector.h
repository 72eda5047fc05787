// The vector family of tobrel:
//   VectorBase<T>            heap vector (Vector for Real)
//   ConstSizeVectorBase<T,N> up to N items inside the object (ConstSizeVector<N>)
//   ResizableVectorBase<T>   heap vector that keeps its capacity (ResizableVector)
//   LinkedDataVectorBase<T>  non-owning view into another vector (LinkedDataVector)
//   InlineVectorBase<T,N>    up to N items inside the object, more on the heap (InlineVector<N>)
// Storage is handled by virtual operations so that one interface serves all
// five; every access and every two-vector operation is checked with a fixed text.
#pragma once

#include "foundation/BasicDefinitions.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <type_traits>
#include <vector>

template <typename T, Index dataSize> class SlimVectorBase; // foundation/SlimVector.h

namespace tobrel {
//! keeps a function parameter out of template argument deduction
template <typename T> struct NonDeduced { typedef T type; };

//! sum plus the squares of data[begin] .. data[end - 1], added one after the other in the order of
//! the items (four per pass)
template <typename T>
inline T AddSquares(T sum, const T* data, Index begin, Index end)
{
    Index i = begin;
    for (; i + 4 <= end; i += 4) {
        sum += data[i] * data[i];
        sum += data[i + 1] * data[i + 1];
        sum += data[i + 2] * data[i + 2];
        sum += data[i + 3] * data[i + 3];
    }
    for (; i < end; i++) { sum += data[i] * data[i]; }
    return sum;
}
} // namespace tobrel

template <typename T>
class VectorBase
{
protected:
    T* data;             //!< first item; owned by heap vectors, inside the object for ConstSizeVectorBase, not owned by views
    Index numberOfItems; //!< number of items

    //! copies n items; correct also when the two ranges overlap (views into the same vector)
    static void CopyItems(T* destination, const T* source, Index n)
    {
        if (destination == source || n <= 0) { return; }
        if constexpr (std::is_trivially_copyable<T>::value) { // the same items, in one block move
            std::memmove(destination, source, sizeof(T) * static_cast<size_t>(n));
            return;
        }
        if (std::less<const T*>()(destination, source)) {
            for (Index i = 0; i < n; i++) { destination[i] = source[i]; }
        } else {
            for (Index i = n - 1; i >= 0; i--) { destination[i] = source[i]; }
        }
    }

    //! true if the items of vector lie in the storage of this vector
    bool SharesStorageWith(const VectorBase<T>& vector) const
    {
        if (!data || !vector.data || numberOfItems <= 0 || vector.numberOfItems <= 0) { return false; }
        std::less<const T*> less;
        return less(vector.data, data + numberOfItems) && less(data, vector.data + vector.numberOfItems);
    }

    //! allocates a counted heap block of n items (null for n == 0) and sets the count;
    //! a failed allocation leaves the vector empty
    void AllocateHeap(Index n)
    {
        data = nullptr;
        numberOfItems = 0;
        if (n != 0) {
            data = new T[n]; // throws std::bad_array_new_length for n < 0
            IncrementAllocationCounter(vector_new_counts);
        }
        numberOfItems = n;
    }

    //! releases a counted heap block, if any
    void ReleaseHeap()
    {
        if (data) {
            delete[] data;
            IncrementAllocationCounter(vector_delete_counts);
            data = nullptr;
        }
    }

    //! copies the items of vector into this vector after resizing it with SetNumberOfItems
    void AssignItems(const VectorBase<T>& vector)
    {
        Index n = vector.NumberOfItems();
        if (n != numberOfItems && SharesStorageWith(vector)) {
            // resizing would release the block that vector views: copy it first
            VectorBase<T> temporary(vector);
            SetNumberOfItems(n);
            CopyItems(data, temporary.data, n);
            return;
        }
        SetNumberOfItems(n);
        CopyItems(data, vector.data, n);
    }

    //! SetNumberOfItems to a size other than the present one: a new block; its items are then lost
    virtual void ChangeNumberOfItems(Index n)
    {
        FreeMemory();
        AllocateMemory(n);
    }

    [[noreturn]] static void ThrowInvalidItem() { tobrel::ThrowRuntimeError("VectorBase::operator[]: request of invalid item"); }
    [[noreturn]] static void ThrowInvalidItemConst() { tobrel::ThrowRuntimeError("VectorBase::operator[] const: request of invalid item"); }

public:
    //! empty vector without storage
    VectorBase() : data(nullptr), numberOfItems(0) {}

    //! n items on the heap, not initialised
    explicit VectorBase(Index n) : data(nullptr), numberOfItems(0) { AllocateHeap(n); }

    //! n items, each equal to value
    VectorBase(Index n, const T& value) : data(nullptr), numberOfItems(0)
    {
        AllocateHeap(n);
        for (Index i = 0; i < n; i++) { data[i] = value; }
    }

    //! the list's items, in order
    VectorBase(std::initializer_list<T> listOfItems) : data(nullptr), numberOfItems(0)
    {
        AllocateHeap(static_cast<Index>(listOfItems.size()));
        Index i = 0;
        for (const T& item : listOfItems) { data[i++] = item; }
    }

    //! the items of a std::vector
    VectorBase(std::vector<T> vector) : data(nullptr), numberOfItems(0)
    {
        AllocateHeap(static_cast<Index>(vector.size()));
        for (Index i = 0; i < numberOfItems; i++) { data[i] = vector[i]; }
    }

    //! heap copy of any vector of the family; a copy of a linked vector is counted
    VectorBase(const VectorBase<T>& vector) : data(nullptr), numberOfItems(0)
    {
        if (vector.GetVectorType() == 2) { IncrementAllocationCounter(linkedDataVec_counts); }
        AllocateHeap(vector.NumberOfItems());
        CopyItems(data, vector.data, numberOfItems);
    }

    virtual ~VectorBase()
    {
        ReleaseHeap();
        numberOfItems = 0;
    }

    //! new heap vector with the items of this vector (whatever its class); the caller owns it
    virtual VectorBase<T>* GetClone() const { return new VectorBase<T>(*this); }

    //! 1 heap vector, 2 linked vector, 3 resizable vector, 4 constant-size vector, 5 inline vector
    virtual Index GetVectorType() const { return 1; }

    //! n new, uninitialised items; the previous block is not released here
    virtual void AllocateMemory(Index n) { AllocateHeap(n); }

    //! releases the heap block, if any
    virtual void FreeMemory() { ReleaseHeap(); }

    virtual T* begin() const { return data; }
    virtual T* end() const { return data + numberOfItems; }

    //! a different size is set by the class's own ChangeNumberOfItems; the same size leaves every
    //! class of the family as it is (no call through the table of virtual functions)
    void SetNumberOfItems(Index n)
    {
        if (n != numberOfItems) { ChangeNumberOfItems(n); }
    }

    //! releases the storage; the vector becomes empty
    virtual void Reset()
    {
        FreeMemory();
        data = nullptr;
        numberOfItems = 0;
    }

    Index NumberOfItems() const { return numberOfItems; }

    //! first item (direct storage access for tested inner loops)
    T* GetDataPointer() const { return data; }

    T& operator[](Index i)
    {
        if (!tobrel::IndexInRange(i, numberOfItems)) { ThrowInvalidItem(); }
        return data[i];
    }

    const T& operator[](Index i) const
    {
        if (!tobrel::IndexInRange(i, numberOfItems)) { ThrowInvalidItemConst(); }
        return data[i];
    }

    //! resizes this vector to vector's size (SetNumberOfItems: the class's own resizing) and copies the items
    VectorBase<T>& operator=(const VectorBase<T>& vector)
    {
        if (this != &vector) { AssignItems(vector); }
        return *this;
    }

    //! assignment from a slim vector (e.g. Vector3D): resized to N, then copied; defined in SlimVector.h
    template <Index N>
    VectorBase<T>& operator=(const SlimVectorBase<T, N>& vector);

    //! resizes to the list's length and copies the list
    VectorBase<T>& operator=(std::initializer_list<T> listOfItems)
    {
        SetNumberOfItems(static_cast<Index>(listOfItems.size()));
        Index i = 0;
        for (const T& item : listOfItems) { data[i++] = item; }
        return *this;
    }

    //! as operator=, without the self-assignment test
    void CopyFrom(const VectorBase<T>& vector) { AssignItems(vector); }

    //! copies size items of vector from vectorPosition on into this vector from thisPosition on
    void CopyFrom(const VectorBase<T>& vector, Index vectorPosition, Index thisPosition, Index size)
    {
        if (!tobrel::RangeInBounds(thisPosition, size, numberOfItems)) {
            tobrel::ThrowRuntimeError("VectorBase::CopyFrom(...): thisPosition index mismatch");
        }
        if (!tobrel::RangeInBounds(vectorPosition, size, vector.NumberOfItems())) {
            tobrel::ThrowRuntimeError("VectorBase::CopyFrom(...): vectorPosition index mismatch");
        }
        CopyItems(data + thisPosition, vector.data + vectorPosition, size);
    }

    //! resizes to n and copies n values
    void SetVector(Index n, const T* values)
    {
        SetNumberOfItems(n);
        for (Index i = 0; i < n; i++) { data[i] = values[i]; }
    }

    void SetAll(const T& value)
    {
        for (Index i = 0; i < numberOfItems; i++) { data[i] = value; }
    }

    std::vector<T> ToStdVector() const { return std::vector<T>(data, data + numberOfItems); }

    T Sum() const
    {
        T sum = T(0);
        for (Index i = 0; i < numberOfItems; i++) { sum += data[i]; }
        return sum;
    }

    T GetL2NormSquared() const { return tobrel::AddSquares(T(0), data, 0, numberOfItems); }

    T GetL2Norm() const
    {
        using std::sqrt;
        return sqrt(GetL2NormSquared());
    }

    VectorBase<T>& operator+=(const VectorBase<T>& v)
    {
        if (v.NumberOfItems() != numberOfItems) { tobrel::ThrowRuntimeError("VectorBase::operator+=: incompatible size of vectors"); }
        for (Index i = 0; i < numberOfItems; i++) { data[i] += v.data[i]; }
        return *this;
    }

    VectorBase<T>& operator-=(const VectorBase<T>& v)
    {
        if (v.NumberOfItems() != numberOfItems) { tobrel::ThrowRuntimeError("VectorBase::operator-=: incompatible size of vectors"); }
        for (Index i = 0; i < numberOfItems; i++) { data[i] -= v.data[i]; }
        return *this;
    }

    VectorBase<T>& operator*=(const T& factor)
    {
        for (Index i = 0; i < numberOfItems; i++) { data[i] = data[i] * factor; }
        return *this;
    }

    //! this += scalar * v
    void MultAdd(const T& scalar, const VectorBase<T>& v)
    {
        if (v.NumberOfItems() != numberOfItems) { tobrel::ThrowRuntimeError("VectorBase::MultAdd: incompatible size of vectors"); }
        for (Index i = 0; i < numberOfItems; i++) { data[i] += scalar * v.data[i]; }
    }

    //! scalar product
    T operator*(const VectorBase<T>& v) const
    {
        if (v.NumberOfItems() != numberOfItems) { tobrel::ThrowRuntimeError("T VectorBase::operator*: incompatible size of vectors"); }
        T result = T(0);
        for (Index i = 0; i < numberOfItems; i++) { result += data[i] * v.data[i]; }
        return result;
    }
};

//! new heap vector with items factor * v[i]
template <typename T>
VectorBase<T> operator*(const typename tobrel::NonDeduced<T>::type& factor, const VectorBase<T>& v)
{
    VectorBase<T> result(v.NumberOfItems());
    for (Index i = 0; i < v.NumberOfItems(); i++) { result.GetDataPointer()[i] = factor * v.GetDataPointer()[i]; }
    return result;
}

//! new heap vector with items a[i] - b[i]
template <typename T>
VectorBase<T> operator-(const VectorBase<T>& a, const VectorBase<T>& b)
{
    if (a.NumberOfItems() != b.NumberOfItems()) { tobrel::ThrowRuntimeError("Vector::operator-: incompatible size of vectors"); }
    VectorBase<T> result(a.NumberOfItems());
    for (Index i = 0; i < a.NumberOfItems(); i++) { result.GetDataPointer()[i] = a.GetDataPointer()[i] - b.GetDataPointer()[i]; }
    return result;
}

//! writes "[" items "]", separated by "," (Python format) or a blank (Matlab format)
template <typename T>
std::ostream& operator<<(std::ostream& os, const VectorBase<T>& v)
{
    const char separator = LinalgPrintSeparator();
    os << "[";
    for (Index i = 0; i < v.NumberOfItems(); i++) {
        if (i != 0) { os << separator; }
        os << v[i];
    }
    os << "]";
    return os;
}

//! vector of up to dataSize items stored inside the object; never touches the heap
template <typename T, Index dataSize>
class ConstSizeVectorBase : public VectorBase<T>
{
protected:
    T constData[dataSize];

    void SetAllPlacesZero()
    {
        for (Index i = 0; i < dataSize; i++) { constData[i] = T(0); }
    }

    [[noreturn]] static void ThrowTooManyItems()
    {
        tobrel::ThrowRuntimeError("ERROR: call to ConstSizeVectorBase::SetNumberOfItems with newNumberOfItems > dataSize");
    }

public:
    //! dataSize items, each 0
    ConstSizeVectorBase()
    {
        SetAllPlacesZero();
        this->data = constData;
        this->numberOfItems = dataSize;
    }

    //! n items, each 0
    // (the constructors test before data points into the object: when one throws,
    // the base destructor runs and must find nothing to release)
    explicit ConstSizeVectorBase(Index n)
    {
        if (!tobrel::IndexInRange(n, dataSize + 1)) { tobrel::ThrowRuntimeError("ERROR: call to ConstSizeVectorBase(Index): dataSize mismatch"); }
        this->data = constData;
        SetAllPlacesZero();
        this->numberOfItems = n;
    }

    //! the list's items; a shorter list gives fewer items
    ConstSizeVectorBase(std::initializer_list<T> listOfItems)
    {
        if (listOfItems.size() > static_cast<size_t>(dataSize)) {
            tobrel::ThrowRuntimeError("ERROR: ConstSizeVectorBase::constructor, dataSize mismatch with initializer_list");
        }
        this->data = constData;
        SetAllPlacesZero();
        Index i = 0;
        for (const T& item : listOfItems) { constData[i++] = item; }
        this->numberOfItems = i;
    }

    //! dataSize items of vector, from startPosition on
    ConstSizeVectorBase(const VectorBase<T>& vector, Index startPosition)
    {
        if (!tobrel::RangeInBounds(startPosition, dataSize, vector.NumberOfItems())) {
            tobrel::ThrowRuntimeError("ERROR: ConstSizeVectorBase(const VectorBase<T>&, Index), dataSize mismatch");
        }
        this->data = constData;
        const T* source = vector.GetDataPointer() + startPosition; // offset formed once, inside the checked range
        for (Index i = 0; i < dataSize; i++) { constData[i] = source[i]; }
        this->numberOfItems = dataSize;
    }

    ConstSizeVectorBase(const ConstSizeVectorBase<T, dataSize>& vector) : VectorBase<T>()
    {
        this->data = constData;
        this->numberOfItems = vector.numberOfItems;
        for (Index i = 0; i < vector.numberOfItems; i++) { constData[i] = vector.constData[i]; }
    }

    ~ConstSizeVectorBase() override
    {
        this->data = nullptr; // nothing to release
        this->numberOfItems = 0;
    }

    using VectorBase<T>::operator=;

    ConstSizeVectorBase<T, dataSize>& operator=(const ConstSizeVectorBase<T, dataSize>& vector)
    {
        if (this == &vector) { return *this; }
        if (vector.numberOfItems > dataSize) { ThrowTooManyItems(); }
        this->numberOfItems = vector.numberOfItems;
        for (Index i = 0; i < vector.numberOfItems; i++) { constData[i] = vector.constData[i]; }
        return *this;
    }

    VectorBase<T>* GetClone() const override { return new VectorBase<T>(*this); }
    Index GetVectorType() const override { return 4; }

    void AllocateMemory(Index) override { tobrel::ThrowRuntimeError("ERROR: call to ConstSizeVectorBase::AllocateMemory(...) forbidden"); }
    void FreeMemory() override {}

    T* begin() const override { return this->data; }
    T* end() const override { return this->data + this->numberOfItems; }

    void Reset() override { this->numberOfItems = 0; }

    //! number of places inside the object
    static constexpr Index MaxNumberOfItems() { return dataSize; }

protected:
    //! only the count changes; items are kept
    void ChangeNumberOfItems(Index n) override
    {
        if (!tobrel::IndexInRange(n, dataSize + 1)) { ThrowTooManyItems(); }
        this->numberOfItems = n;
    }
};

//! heap vector whose capacity stays when it is made smaller
template <typename T>
class ResizableVectorBase : public VectorBase<T>
{
protected:
    Index maxNumberOfItems; //!< number of items the heap block holds

public:
    ResizableVectorBase() : maxNumberOfItems(0) {}

    //! n items on the heap, not initialised
    explicit ResizableVectorBase(Index n) : VectorBase<T>(n), maxNumberOfItems(n) {}

    //! heap copy of any vector of the family; capacity = its number of items
    ResizableVectorBase(const VectorBase<T>& vector) : VectorBase<T>(vector), maxNumberOfItems(vector.NumberOfItems()) {}

    ResizableVectorBase(const ResizableVectorBase<T>& vector) : VectorBase<T>(vector), maxNumberOfItems(vector.NumberOfItems()) {}

    using VectorBase<T>::operator=;

    ResizableVectorBase<T>& operator=(const ResizableVectorBase<T>& vector)
    {
        VectorBase<T>::operator=(vector);
        return *this;
    }

    VectorBase<T>* GetClone() const override { return new VectorBase<T>(*this); }
    Index GetVectorType() const override { return 3; }

    T* begin() const override { return this->data; }
    T* end() const override { return this->data + this->numberOfItems; }

protected:
    //! within the capacity only the count changes (items kept); else a new block of exactly n items (items lost)
    void ChangeNumberOfItems(Index n) override
    {
        if (n >= 0 && n <= maxNumberOfItems) {
            this->numberOfItems = n;
            return;
        }
        this->FreeMemory();
        maxNumberOfItems = 0;
        this->numberOfItems = 0;
        this->AllocateMemory(n);
        maxNumberOfItems = n;
    }

public:
    void Reset() override
    {
        this->FreeMemory();
        this->data = nullptr;
        this->numberOfItems = 0;
        maxNumberOfItems = 0;
    }

    //! capacity of the heap block
    Index MaxNumberOfItems() const { return maxNumberOfItems; }

    using VectorBase<T>::operator+=;
    ResizableVectorBase<T>& operator+=(const ResizableVectorBase<T>& v)
    {
        if (v.NumberOfItems() != this->numberOfItems) { tobrel::ThrowRuntimeError("ResizableVectorBase::operator+=: incompatible size of vectors"); }
        for (Index i = 0; i < this->numberOfItems; i++) { this->data[i] += v.data[i]; }
        return *this;
    }

    using VectorBase<T>::CopyFrom;
    //! copies size items of vector from vectorPosition on into this vector from thisPosition on
    void CopyFrom(const VectorBase<T>& vector, Index vectorPosition, Index thisPosition, Index size)
    {
        if (!tobrel::RangeInBounds(thisPosition, size, this->numberOfItems)) {
            tobrel::ThrowRuntimeError("ResizableVectorBase::CopyFrom(...): thisPosition index mismatch");
        }
        if (!tobrel::RangeInBounds(vectorPosition, size, vector.NumberOfItems())) {
            tobrel::ThrowRuntimeError("ResizableVectorBase::CopyFrom(...): vectorPosition index mismatch");
        }
        VectorBase<T>::CopyItems(this->data + thisPosition, vector.GetDataPointer() + vectorPosition, size);
    }
};

//! vector whose items lie inside the object while there are at most dataSize of them, and in a heap
//! block of their own when there are more; of any length, as a heap vector is. Items whose vectors
//! mostly hold one or a few numbers keep them without a heap block
template <typename T, Index dataSize>
class InlineVectorBase : public VectorBase<T>
{
protected:
    T inlineData[dataSize];

public:
    //! empty vector
    InlineVectorBase()
    {
        this->data = inlineData;
        this->numberOfItems = 0;
    }

    //! copy of any vector of the family
    InlineVectorBase(const VectorBase<T>& vector)
    {
        this->data = inlineData;
        this->numberOfItems = 0;
        AllocateMemory(vector.NumberOfItems());
        VectorBase<T>::CopyItems(this->data, vector.GetDataPointer(), this->numberOfItems);
    }

    InlineVectorBase(const InlineVectorBase<T, dataSize>& vector) : InlineVectorBase(static_cast<const VectorBase<T>&>(vector)) {}

    ~InlineVectorBase() override
    {
        FreeMemory();
        this->data = nullptr; // nothing left for the base to release
        this->numberOfItems = 0;
    }

    using VectorBase<T>::operator=;

    InlineVectorBase<T, dataSize>& operator=(const InlineVectorBase<T, dataSize>& vector)
    {
        VectorBase<T>::operator=(vector);
        return *this;
    }

    VectorBase<T>* GetClone() const override { return new VectorBase<T>(*this); }
    Index GetVectorType() const override { return 5; }

    //! n new, uninitialised items: inside the object if they fit, else on the heap
    void AllocateMemory(Index n) override
    {
        if (n >= 0 && n <= dataSize) {
            this->data = inlineData;
            this->numberOfItems = n;
            return;
        }
        this->AllocateHeap(n);
    }

    //! releases the heap block, if any
    void FreeMemory() override
    {
        if (this->data != inlineData) { this->ReleaseHeap(); }
        this->data = inlineData;
    }

    T* begin() const override { return this->data; }
    T* end() const override { return this->data + this->numberOfItems; }

    void Reset() override
    {
        FreeMemory();
        this->numberOfItems = 0;
    }

    //! true while the items lie inside the object
    bool ItemsInside() const { return this->data == inlineData; }
};

//! non-owning view on a range of another vector's items; reading and writing
//! its items reads and writes the viewed vector. Valid while the viewed vector
//! keeps its block.
template <typename T>
class LinkedDataVectorBase : public VectorBase<T>
{
public:
    //! unlinked, empty view
    LinkedDataVectorBase() {}

    //! view on items startPosition .. startPosition + size - 1 of vector
    LinkedDataVectorBase(const VectorBase<T>& vector, Index startPosition, Index size)
    {
        if (startPosition < 0) { tobrel::ThrowRuntimeError("ERROR: LinkedDataVectorBase(const VectorBase<T>&, Index), startPosition < 0"); }
        if (!tobrel::RangeInBounds(startPosition, size, vector.NumberOfItems())) {
            tobrel::ThrowRuntimeError("ERROR: LinkedDataVectorBase(const VectorBase<T>&, Index, Index), size mismatch");
        }
        if (size == 0) { return; }
        this->data = vector.GetDataPointer() + startPosition;
        this->numberOfItems = size;
    }

    //! another view on the same range
    LinkedDataVectorBase(const LinkedDataVectorBase<T>& other) : VectorBase<T>()
    {
        this->data = other.data;
        this->numberOfItems = other.numberOfItems;
    }

    ~LinkedDataVectorBase() override
    {
        this->data = nullptr; // the viewed vector owns the items
        this->numberOfItems = 0;
    }

    //! points the view at another range; startPosition must name an existing item
    void LinkDataTo(const VectorBase<T>& vector, Index startPosition, Index size)
    {
        if (startPosition < 0) { tobrel::ThrowRuntimeError("ERROR: LinkedDataVectorBase::LinkDataTo(const VectorBase<T>&, Index), startPosition < 0"); }
        if (!tobrel::RangeInBounds(startPosition, size, vector.NumberOfItems())) {
            tobrel::ThrowRuntimeError("ERROR: LinkedDataVectorBase::LinkDataTo(const VectorBase<T>&, Index, Index), size mismatch");
        }
        if (startPosition >= vector.NumberOfItems()) { tobrel::ThrowRuntimeError("VectorBase::operator[] const: request of invalid item"); }
        this->data = vector.GetDataPointer() + startPosition;
        this->numberOfItems = size;
    }

    using VectorBase<T>::operator=;

    //! copies other's items into the viewed range; an unlinked other unlinks this view
    LinkedDataVectorBase<T>& operator=(const LinkedDataVectorBase<T>& other)
    {
        if (this == &other) { return *this; }
        if (other.data == nullptr && other.numberOfItems == 0) {
            this->data = nullptr;
            this->numberOfItems = 0;
            return *this;
        }
        if (other.numberOfItems != this->numberOfItems) {
            tobrel::ThrowRuntimeError("ERROR: LinkedDataVectorBase::operator=(const LinkedDataVectorBase&), size mismatch");
        }
        VectorBase<T>::CopyItems(this->data, other.data, this->numberOfItems);
        return *this;
    }

    using VectorBase<T>::SetVector;
    //! copies a slim vector of exactly NumberOfItems() items into the viewed range; defined in SlimVector.h
    template <Index N>
    void SetVector(const SlimVectorBase<T, N>& vector);

    VectorBase<T>* GetClone() const override { return new VectorBase<T>(*this); }
    Index GetVectorType() const override { return 2; }

    void AllocateMemory(Index) override { tobrel::ThrowRuntimeError("ERROR: call to LinkedDataVectorBase::AllocateMemory(...) forbidden"); }
    void FreeMemory() override {}

    T* begin() const override { return this->data; }
    T* end() const override { return this->data + this->numberOfItems; }

    //! unlinks the view
    void Reset() override
    {
        this->data = nullptr;
        this->numberOfItems = 0;
    }

protected:
    void ChangeNumberOfItems(Index) override
    {
        tobrel::ThrowRuntimeError("ERROR: call to LinkedDataVectorBase::SetNumberOfItems only allowed if sizes match");
    }
};

typedef VectorBase<Real> Vector;
template <Index N> using ConstSizeVector = ConstSizeVectorBase<Real, N>;
typedef ResizableVectorBase<Real> ResizableVector;
template <Index N> using InlineVector = InlineVectorBase<Real, N>;
typedef LinkedDataVectorBase<Real> LinkedDataVector;
