// ObjectContainer<T>: owns a list of heap objects. T has a virtual destructor
// and GetClone(), which returns a heap copy of the object.
#pragma once

#include "foundation/ResizableArray.h"

template <typename T>
class ObjectContainer
{
protected:
    ResizableArray<T*> data; //!< every non-null pointer refers to an object owned by the container

    void DeleteObjects()
    {
        for (T* item : data) { delete item; }
    }

    void CloneObjectsOf(const ObjectContainer<T>& other)
    {
        data.SetMaxNumberOfItems(other.data.NumberOfItems());
        for (T* item : other.data) { data.Append(item ? static_cast<T*>(item->GetClone()) : nullptr); }
    }

public:
    ObjectContainer() {}

    //! deep copy: the new container owns clones of the other container's objects
    ObjectContainer(const ObjectContainer<T>& other) { CloneObjectsOf(other); }

    //! deep copy; the objects held before are deleted
    ObjectContainer<T>& operator=(const ObjectContainer<T>& other)
    {
        if (this != &other) {
            Flush();
            CloneObjectsOf(other);
        }
        return *this;
    }

    virtual ~ObjectContainer() { DeleteObjects(); }

    //! the object of item i; the container keeps ownership
    T& operator[](Index i)
    {
        if (i < 0) { tobrel::ThrowRuntimeError("ObjectContainer<T>::operator[], i < 0"); }
        if (i >= data.NumberOfItems()) { tobrel::ThrowRuntimeError("ObjectContainer<T>::operator[], i >= numberOfItems"); }
        return *data.GetDataPointer()[i];
    }

    const T& operator[](Index i) const
    {
        if (i < 0) { tobrel::ThrowRuntimeError("ObjectContainer<T>::operator[], i < 0"); }
        if (i >= data.NumberOfItems()) { tobrel::ThrowRuntimeError("ObjectContainer<T>::operator[], i >= numberOfItems"); }
        return *data.GetDataPointer()[i];
    }

    //! number of held objects
    Index NumberOfItems() const { return data.NumberOfItems(); }

    //! appends a clone of item, owned by the container; returns its index
    Index Append(const T& item)
    {
        T* clone = static_cast<T*>(item.GetClone());
        try {
            return data.Append(clone);
        } catch (...) {
            delete clone; // growth failed: nothing may leak
            throw;
        }
    }

    //! deletes every held object and releases the pointer storage
    void Flush()
    {
        DeleteObjects();
        data.Flush();
    }
};
