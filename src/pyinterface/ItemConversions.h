// Value kinds of the item dictionaries beyond the plain converters: typed item
// numbers and lists of them as Python index objects, fixed and free-size
// matrices and vectors as Python lists and numpy arrays, stored Python user
// functions, and the graphics list of a body as given by the script.
//
// Header-only, like PyConversions.h: the generated item code of every layer calls it.
#pragma once

#include "pyinterface/PyConversions.h"
#include "pyinterface/IndexClasses.h"
#include "foundation/ErrorReporting.h"
#include "foundation/MatrixContainer.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <cmath>
#include <stdexcept>
#include <string>

namespace py = pybind11;

// ---------------------------------------------------------------------------
// item numbers to Python

//! the Python index object (NodeIndex, ObjectIndex, ...) of an item number
template <PyIndexKind kind>
py::object ItemIndex2PyObject(Index number)
{
    return py::cast(TypedItemIndex<kind>(number));
}

//! a Python list of index objects of one kind
template <PyIndexKind kind>
py::list ItemIndexArray2PyList(const ResizableArray<Index>& numbers)
{
    py::list list;
    for (Index i = 0; i < numbers.NumberOfItems(); i++) { list.append(ItemIndex2PyObject<kind>(numbers[i])); }
    return list;
}

//! a list of plain integers (derived index lists such as coordinate offsets)
inline py::list IndexArray2PyList(const ResizableArray<Index>& numbers)
{
    py::list list;
    for (Index i = 0; i < numbers.NumberOfItems(); i++) { list.append(py::int_(numbers[i])); }
    return list;
}

//! a fixed pair or triple of node numbers as a list of plain integers
template <Index N>
py::list SlimArray2PyList(const SlimArray<Index, N>& numbers)
{
    py::list list;
    for (Index i = 0; i < N; i++) { list.append(py::int_(numbers[i])); }
    return list;
}

// ---------------------------------------------------------------------------
// matrices and vectors to Python

//! a 3 x 3 matrix as a list of three rows, each a list of three floats
template <class TMatrix>
py::list Matrix3D2PyList(const TMatrix& matrix)
{
    py::list rows;
    for (Index i = 0; i < 3; i++) {
        py::list row;
        for (Index j = 0; j < 3; j++) { row.append(py::float_(matrix(i, j))); }
        rows.append(row);
    }
    return rows;
}

//! a matrix of any size as a list of its rows, each a list of floats
template <class TMatrix>
py::list MatrixRows2PyList(const TMatrix& matrix)
{
    tobrel::RaiseIfErrorPending(); // no array or list while an error is pending
    py::list rows;
    for (Index i = 0; i < matrix.NumberOfRows(); i++) {
        py::list row;
        for (Index j = 0; j < matrix.NumberOfColumns(); j++) { row.append(py::float_(matrix(i, j))); }
        rows.append(row);
    }
    return rows;
}

//! new one-dimensional float64 array holding a copy of the vector
inline py::array_t<Real> Vector2NumPy(const Vector& vector)
{
    tobrel::RaiseIfErrorPending(); // no array or list while an error is pending
    py::array_t<Real> array(static_cast<py::ssize_t>(vector.NumberOfItems()));
    Real* target = array.mutable_data();
    for (Index i = 0; i < vector.NumberOfItems(); i++) { target[i] = vector.GetDataPointer()[i]; }
    return array;
}

// ---------------------------------------------------------------------------
// Python user functions

//! Owned reference to a Python object held by an item; a raw reference (not a
//! py::object member) so that item classes keep default visibility. Only the
//! Python thread copies or releases it; once the interpreter is gone it is dropped
//! without touching Python.
class PythonObjectReference
{
    PyObject* object = nullptr;

public:
    PythonObjectReference() = default;
    PythonObjectReference(const PythonObjectReference& other) : object(other.object) { Py_XINCREF(object); }
    PythonObjectReference& operator=(const PythonObjectReference& other)
    {
        if (this != &other) {
            PyObject* old = object;
            object = other.object;
            Py_XINCREF(object);
            Release(old);
        }
        return *this;
    }
    ~PythonObjectReference() { Release(object); }

    bool IsSet() const { return object != nullptr; }
    void Set(const py::handle& value)
    {
        PyObject* old = object;
        object = value.ptr();
        Py_XINCREF(object);
        Release(old);
    }
    void Reset()
    {
        PyObject* old = object;
        object = nullptr;
        Release(old);
    }
    //! new reference as py::object (empty when not set)
    py::object Get() const { return py::reinterpret_borrow<py::object>(object); }

private:
    static void Release(PyObject* value)
    {
        if (value != nullptr && Py_IsInitialized()) { Py_DECREF(value); }
    }
};

//! A Python callable stored by an item (the force function of a generic body, a
//! load's function, ...). Empty when no function is set.
class PythonUserFunction
{
    PythonObjectReference function;

public:
    bool IsSet() const { return function.IsSet(); }
    explicit operator bool() const { return IsSet(); }
    void Set(const py::handle& callable) { function.Set(callable); }
    void Reset() { function.Reset(); }
    void Clear() { Reset(); }
    //! the stored callable (check IsSet first)
    py::object Get() const { return function.Get(); }

    //! dictionary value: a new callable that calls the stored one, or the integer 0 when none is set
    py::object ToDictionaryValue() const { return IsSet() ? CallingWrapper() : py::object(py::int_(0)); }
    //! parameter value: a new callable that calls the stored one, or None when none is set
    py::object ToParameterValue() const { return IsSet() ? CallingWrapper() : py::object(py::none()); }

private:
    //! a new function object forwarding every call to the stored callable; the script
    //! never receives the stored object itself. functools.partial without bound
    //! arguments folds into the function it wraps, so storing a returned value again
    //! (modifying an item with its own dictionary) does not stack wrappers.
    py::object CallingWrapper() const { return py::module_::import("functools").attr("partial")(function.Get()); }
};

//! dictionary input of a user function: a callable is stored, anything else empties it
//! (after IsValidPyFunction's report for values other than the integer 0)
inline void DictItem2PythonUserFunction(const py::dict& d, const char* key, PythonUserFunction& destination)
{
    py::object value = d[key];
    if (IsValidPyFunction(value)) { destination.Set(value); }
    else { destination.Reset(); }
}

//! parameter input of a user function: a callable is stored, the integer 0 keeps the
//! stored one, anything else is a user error (the stored function stays)
inline void PyObject2PythonUserFunction(const py::handle& value, PythonUserFunction& destination)
{
    if (PyCallable_Check(value.ptr())) { destination.Set(value); return; }
    if (IsPythonInt(value) && !py::isinstance<py::bool_>(value)) {
        long long number = PyLong_AsLongLong(value.ptr());
        if (number == -1 && PyErr_Occurred()) { PyErr_Clear(); }
        else if (number == 0) { return; }
    }
    PyError("Failed to convert PyFunction: must be either valid python function or 0, but got " + PyObjectText(value));
}
// ---------------------------------------------------------------------------
// matrix containers (dense or sparse matrices of flexible bodies)

//! destination becomes a copy of the container built from value (a MatrixContainer, an empty
//! list or a 2D numpy array); any other value throws the container constructor's runtime error
inline bool PyObject2MatrixContainer(const py::handle& value, PyMatrixContainer& destination)
{
    PyMatrixContainer matrix(py::reinterpret_borrow<py::object>(value));
    bool finite = true;
    if (matrix.UseDenseMatrix()) {
        const ResizableMatrix& dense = matrix.GetInternalDenseMatrix();
        const Real* data = dense.GetDataPointer();
        for (Index i = 0; i < dense.NumberOfRows() * dense.NumberOfColumns(); i++) { finite = finite && std::isfinite(data[i]); }
    } else {
        const ResizableArray<TOBmath::Triplet>& triplets = matrix.GetInternalSparseTripletMatrix().GetTriplets();
        for (Index i = 0; i < triplets.NumberOfItems(); i++) { finite = finite && std::isfinite(triplets[i].value); }
    }
    if (!finite) { throw std::runtime_error("MatrixContainer: matrix entries must be finite (no NaN or inf)"); }
    destination = matrix;
    return true;
}

//! as PyObject2MatrixContainer for d[key]; a missing key is reported and destination kept
inline bool DictItem2MatrixContainer(const py::dict& d, const char* key, PyMatrixContainer& destination)
{
    if (!DictContainsKey(d, key)) {
        PyError(std::string("ERROR: failed to convert '") + key + "' into MatrixContainer; dictionary:\n" + PyObjectText(d));
        return false;
    }
    return PyObject2MatrixContainer(d[key], destination);
}

//! a new Python MatrixContainer holding a copy
inline py::object MatrixContainer2PyObject(const PyMatrixContainer& matrix) { return py::cast(PyMatrixContainer(matrix)); }
