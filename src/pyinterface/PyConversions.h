// Conversions between Python values and the system's types, at the Python
// boundary of the item layer: item numbers (single, lists, pairs and triples),
// strings, Python user functions, key tests, fixed-size and free-size vectors
// and matrices, numpy arrays.
//
// Bad input is reported as a user error through PyError and the function returns
// a neutral value (-1, an empty list, false) with its destination unchanged;
// values that are not numbers where numbers are needed raise pybind11's cast
// error (an exception), and malformed numpy input raises numpy's error.
//
// Header-only: the generated item code of every layer calls these, whatever the
// link order of the libraries.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/ErrorReporting.h"
#include "foundation/Matrix.h"
#include "foundation/ResizableArray.h"
#include "foundation/SlimArray.h"
#include "foundation/SlimVector.h"
#include "foundation/Vector.h"
#include "foundation/BindingTools.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace py = pybind11;

// ---------------------------------------------------------------------------
// texts of values in messages

//! Python's str() of a value (for a dictionary its whole text)
inline std::string PyObjectText(const py::handle& value)
{
    return py::str(value).cast<std::string>();
}

// ---------------------------------------------------------------------------
//! Keeps the first pending Python error while further Python calls are made: a
//! user-error report (PyError) leaves a RuntimeError pending, and the conversions
//! of the following keys must not run with an error set (a numeric conversion would
//! take it for its own failure). Stash() takes a newly pending error aside (the
//! first one is kept, later ones are dropped); the destructor puts the first one back.
//! When the scope is left by an exception, the exception is the reason the caller
//! sees: the kept error is dropped (its report has been printed), so that the handlers
//! on the way, which build messages from Python values, run with no error pending.
class PyErrorKeeper
{
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    bool newError = false; //!< an error became pending after construction
    int exceptionsAtStart = std::uncaught_exceptions(); //!< a keeper may live in a destructor that runs during unwinding

    void Take()
    {
        if (type == nullptr) { PyErr_Fetch(&type, &value, &traceback); }
        else { PyErr_Clear(); }
    }

public:
    PyErrorKeeper()
    {
        if (PyErr_Occurred()) { Take(); }
    }
    PyErrorKeeper(const PyErrorKeeper&) = delete;
    PyErrorKeeper& operator=(const PyErrorKeeper&) = delete;
    void Stash()
    {
        if (!PyErr_Occurred()) { return; }
        newError = true;
        Take();
    }
    //! true if Stash() found an error that was not pending at construction
    bool HadNewError() const { return newError; }
    //! true if an error is kept (pending at construction or found by Stash())
    bool KeepsError() const { return type != nullptr; }
    ~PyErrorKeeper()
    {
        if (type == nullptr) { return; }
        if (std::uncaught_exceptions() > exceptionsAtStart) {
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(traceback);
            return;
        }
        if (PyErr_Occurred()) { PyErr_Clear(); }
        PyErr_Restore(type, value, traceback);
    }
};

// ---------------------------------------------------------------------------
// results after a report
//
// No Python object is made while an error is pending (numpy or the interpreter would
// take the pending error for a failure of their own and raise SystemError, or hand
// back a half-made object). Every builder of a return value below first raises a
// pending error instead (pybind11 passes it to the script unchanged), and a getter
// that has reported returns through ReportedResult.

//! the value of a getter after a report: the pending error is raised at once; without
//! one (the report came from a call that cleared it) the neutral value: -1, or an empty
//! dictionary or list
template <typename T = py::object> T ReportedResult()
{
    tobrel::RaiseIfErrorPending();
    if constexpr (std::is_same_v<T, py::object>) { return py::int_(-1); }
    else { return T(); }
}

// ---------------------------------------------------------------------------
// the five Python index classes, made known by their registration

//! kinds of typed item numbers, in the order of the index classes
enum class PyIndexKind : int { Node = 0, Object = 1, Marker = 2, Load = 3, Sensor = 4 };

namespace tobrel::detail {
//! the Python classes NodeIndex, ObjectIndex, MarkerIndex, LoadIndex, SensorIndex; one
//! reference each is held for the life of the process (never released, so that no
//! Python object is touched after the interpreter has ended)
inline PyObject* pythonIndexClasses[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
inline const char* const indexClassNames[5] = {"NodeIndex", "ObjectIndex", "MarkerIndex", "LoadIndex", "SensorIndex"};

//! the object of an index class: the item number is held in the object itself
struct PyItemIndexObject {
    PyObject_HEAD
    Index index;
    PyObject* weakReferences; //!< list of weak references (nullptr while there is none)
};

//! the index classes whose objects are PyItemIndexObject, in the order of PyIndexKind: set by their
//! registration alone (the readers may be given other classes, SetPythonIndexClasses); held like those
inline PyTypeObject* indexObjectTypes[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};

//! a new object of the kind's index class holding number (a plain int while the classes are not
//! registered, as in a program that embeds the interpreter without the module); a failed
//! allocation raises its MemoryError as error_already_set
inline PyObject* NewItemIndexObject(PyIndexKind kind, Index number)
{
    PyTypeObject* type = indexObjectTypes[static_cast<int>(kind)];
    PyObject* object = type != nullptr ? type->tp_alloc(type, 0) : PyLong_FromLong(number);
    if (object == nullptr) { throw py::error_already_set(); }
    if (type != nullptr) { reinterpret_cast<PyItemIndexObject*>(object)->index = number; }
    return object;
}

inline bool IsInstanceOfIndexClass(const py::handle& value, int kind)
{
    PyObject* cls = pythonIndexClasses[kind];
    if (cls == nullptr) { return false; }
    int result = PyObject_IsInstance(value.ptr(), cls);
    if (result < 0) { PyErr_Clear(); return false; }
    return result == 1;
}

//! single item number of one kind: own index class or integer; another index class is
//! reported with the kind's message and gives -1; anything else raises the cast error
inline Index PyObject2ItemIndex(const py::handle& value, PyIndexKind kind)
{
    const int own = static_cast<int>(kind);
    if (Py_TYPE(value.ptr()) == indexObjectTypes[own] && indexObjectTypes[own] != nullptr) {
        return reinterpret_cast<PyItemIndexObject*>(value.ptr())->index; // what its __index__ gives
    }
    if (!IsInstanceOfIndexClass(value, own)) {
        for (int other = 0; other < 5; other++) {
            if (other != own && IsInstanceOfIndexClass(value, other)) {
                PyError(std::string("Expected ") + indexClassNames[own] + ", but received '" + PyObjectText(value) + "', type=" +
                        PyObjectText(py::type::handle_of(value)) +
                        "'; check potential mixing of different indices (ObjectIndex, NodeIndex, MarkerIndex, ...)!");
                return -1;
            }
        }
    }
    return py::cast<Index>(value); // int, __index__, __int__; float and out-of-range raise the cast error
}

//! a list, a tuple, a numpy array or another sequence, but no text and no mapping
inline bool IsListOrNumpyArray(const py::handle& value)
{
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value) || py::isinstance<py::array>(value)) { return true; }
    return PySequence_Check(value.ptr()) != 0 && !py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value) &&
           !py::isinstance<py::dict>(value);
}

//! list of item numbers of one kind (list or numpy array)
inline ResizableArray<Index> PyList2ItemIndexArray(const py::object& value, PyIndexKind kind, const char* tail)
{
    ResizableArray<Index> result;
    if (!IsListOrNumpyArray(value)) {
        PyError(std::string("Expected list of ") + indexClassNames[static_cast<int>(kind)] + ", but received '" + PyObjectText(value) + tail);
        return result;
    }
    PyErrorKeeper keeper;
    py::list items(value);
    ResizableArray<Index> numbers;
    for (const auto& item : items) {
        numbers.Append(PyObject2ItemIndex(item, kind));
        keeper.Stash();
    }
    return numbers;
}

inline constexpr const char* indexListTail =
    "'; check potential mixing of different indices (ObjectIndex, NodeIndex, MarkerIndex, ...) or inconsistent arrays for nodeNumbers, markerNumbers, ...!";
inline constexpr const char* sensorIndexListTail =
    "'; check potential mixing of different indices (ObjectIndex, NodeIndex, SensorIndex, ...) or inconsistent arrays for nodeNumbers, markerNumbers, ...!";
} // namespace tobrel::detail

//! makes the five Python index classes known to the readers (called where they are registered)
inline void SetPythonIndexClasses(const py::handle& nodeIndex, const py::handle& objectIndex, const py::handle& markerIndex,
                                  const py::handle& loadIndex, const py::handle& sensorIndex)
{
    const py::handle classes[5] = {nodeIndex, objectIndex, markerIndex, loadIndex, sensorIndex};
    for (int i = 0; i < 5; i++) {
        PyObject* previous = tobrel::detail::pythonIndexClasses[i];
        Py_XINCREF(classes[i].ptr());
        tobrel::detail::pythonIndexClasses[i] = classes[i].ptr();
        Py_XDECREF(previous);
    }
}

// ---------------------------------------------------------------------------
// key tests and integers

//! true if the dictionary contains key (an error in the test counts as absent)
inline bool DictContainsKey(const py::dict& d, const char* key)
{
    int result = PyDict_Contains(d.ptr(), py::str(key).ptr());
    if (result < 0) { PyErr_Clear(); return false; }
    return result == 1;
}
inline bool DictContainsKey(const py::dict& d, const std::string& key) { return DictContainsKey(d, key.c_str()); }

//! the line added to a conversion report when the key is not in the dictionary
inline std::string MissingKeyText(const char* key)
{
    return std::string("\nthe required key '") + key + "' is missing";
}


inline bool IsPyString(const py::handle& value) { return py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value); }

//! true if d contains "name" and its value is a str or bytes
inline bool DictHasStringName(const py::dict& d)
{
    if (!DictContainsKey(d, "name")) { return false; }
    return IsPyString(d["name"]);
}

//! true for a Python int or a subclass (bool included)
inline bool IsPythonInt(const py::handle& value) { return PyLong_Check(value.ptr()) != 0; }

// ---------------------------------------------------------------------------
// item numbers

inline Index PyObject2NodeIndex(const py::handle& value) { return tobrel::detail::PyObject2ItemIndex(value, PyIndexKind::Node); }
inline Index PyObject2ObjectIndex(const py::handle& value) { return tobrel::detail::PyObject2ItemIndex(value, PyIndexKind::Object); }
inline Index PyObject2MarkerIndex(const py::handle& value) { return tobrel::detail::PyObject2ItemIndex(value, PyIndexKind::Marker); }
inline Index PyObject2LoadIndex(const py::handle& value) { return tobrel::detail::PyObject2ItemIndex(value, PyIndexKind::Load); }
inline Index PyObject2SensorIndex(const py::handle& value) { return tobrel::detail::PyObject2ItemIndex(value, PyIndexKind::Sensor); }

inline ResizableArray<Index> PyList2NodeIndexArray(const py::object& value)
{
    return tobrel::detail::PyList2ItemIndexArray(value, PyIndexKind::Node, tobrel::detail::indexListTail);
}
inline ResizableArray<Index> PyList2MarkerIndexArray(const py::object& value)
{
    return tobrel::detail::PyList2ItemIndexArray(value, PyIndexKind::Marker, tobrel::detail::indexListTail);
}
inline ResizableArray<Index> PyList2SensorIndexArray(const py::object& value)
{
    return tobrel::detail::PyList2ItemIndexArray(value, PyIndexKind::Sensor, tobrel::detail::sensorIndexListTail);
}

//! exactly N node numbers; all entries -1 after a length report
template <Index N>
SlimArray<Index, N> PyList2NodeIndexSlimArray(const py::object& value)
{
    static_assert(N == 2 || N == 3, "PyList2NodeIndexSlimArray: pairs and triples only");
    ResizableArray<Index> numbers = PyList2NodeIndexArray(value);
    SlimArray<Index, N> result;
    if (numbers.NumberOfItems() == N) {
        for (Index i = 0; i < N; i++) { result[i] = numbers[i]; }
    } else {
        PyError("Expected list of " + std::to_string(N) + " NodeIndex, but received " + std::to_string(numbers.NumberOfItems()) + " items in list");
        for (Index i = 0; i < N; i++) { result[i] = -1; }
    }
    return result;
}

//! plain list of the numbers, for the binding layer (a Python list of int)
inline std::vector<Index> IndexArray2StdVector(const ResizableArray<Index>& array)
{
    std::vector<Index> result;
    result.reserve(static_cast<size_t>(array.NumberOfItems()));
    for (Index i = 0; i < array.NumberOfItems(); i++) { result.push_back(array[i]); }
    return result;
}

// ---------------------------------------------------------------------------
// Python user functions

//! true if value can be stored as a user function; the integer 0 (or False) means
//! "no function" and gives false without a report
inline bool IsValidPyFunction(const py::handle& value)
{
    if (PyCallable_Check(value.ptr())) { return true; }
    if (!IsPythonInt(value)) {
        PyError("Failed to convert PyFunction: must be either valid py::function or int, but got " + PyObjectText(value));
        return false;
    }
    Index number = py::cast<Index>(value); // beyond 32 bits: cast error
    if (number != 0) {
        PyError("Failed to convert PyFunction: must be either valid python function or 0, but got " + PyObjectText(value));
    }
    return false;
}

// ---------------------------------------------------------------------------
// strings

//! str or bytes value of key into destination; report and false otherwise
inline bool DictItem2String(const py::dict& d, const char* key, std::string& destination)
{
    if (DictContainsKey(d, key)) {
        py::object value = d[key];
        if (IsPyString(value)) {
            destination = value.cast<std::string>();
            return true;
        }
    }
    PyError(std::string("ERROR: failed to convert '") + key + "' into string; dictionary:\n" + PyObjectText(d) +
            (DictContainsKey(d, key) ? std::string() : MissingKeyText(key)));
    return false;
}

inline bool PyObject2String(const py::handle& value, std::string& destination)
{
    if (IsPyString(value)) {
        destination = py::cast<std::string>(value);
        return true;
    }
    PyError("failed to convert to string: " + PyObjectText(value));
    return false;
}

// ---------------------------------------------------------------------------
// fixed-size vectors

namespace tobrel::detail {
inline std::string SlimSizeMessage(Index n, size_t received)
{
    return "Vector" + std::to_string(n) + "D size mismatch: expected " + std::to_string(n) + " items in list!" +
           " (received " + std::to_string(received) + " items)";
}

//! list or array items as reals (cast error if an item is not a number); true and
//! destination set with exactly N items, size report and false otherwise
template <Index N>
bool Sequence2SlimVector(const py::handle& value, SlimVector<N>& destination)
{
    std::vector<Real> items = py::cast<std::vector<Real>>(value);
    if (items.size() != static_cast<size_t>(N)) {
        PyError(SlimSizeMessage(N, items.size()));
        return false;
    }
    for (Index i = 0; i < N; i++) { destination[i] = items[i]; }
    return true;
}
} // namespace tobrel::detail

//! list, tuple or numpy array of exactly N numbers under key; reports and false otherwise
template <Index N>
bool DictItem2SlimVector(const py::dict& d, const char* key, SlimVector<N>& destination)
{
    PyErrorKeeper keeper;
    const bool present = DictContainsKey(d, key);
    if (present) {
        py::object value = d[key];
        if (tobrel::detail::IsListOrNumpyArray(value) && tobrel::detail::Sequence2SlimVector<N>(value, destination)) { return true; }
        keeper.Stash();
    }
    PyError(std::string("ERROR: failed to convert '") + key + "' into Vector" + std::to_string(N) + "D; dictionary:\n" + PyObjectText(d) +
            (present ? std::string() : MissingKeyText(key)));
    return false;
}

//! sequence (list, tuple, numpy array) of exactly N numbers; reports and false otherwise
template <Index N>
bool PyObject2SlimVector(const py::handle& value, SlimVector<N>& destination)
{
    PyErrorKeeper keeper;
    if (tobrel::detail::IsListOrNumpyArray(value) && tobrel::detail::Sequence2SlimVector<N>(value, destination)) { return true; }
    keeper.Stash();
    PyError("failed to convert Vector" + std::to_string(N) + ": " + PyObjectText(value));
    return false;
}

//! a slim vector as a Python list of floats
template <typename T, Index N>
py::list SlimVector2PyList(const SlimVectorBase<T, N>& vector)
{
    tobrel::RaiseIfErrorPending(); // no array or list while an error is pending
    py::list list;
    for (Index i = 0; i < N; i++) { list.append(py::float_(static_cast<double>(vector.GetDataPointer()[i]))); }
    return list;
}

//! a vector as a Python list of floats
inline py::list Vector2PyList(const Vector& vector)
{
    tobrel::RaiseIfErrorPending(); // no array or list while an error is pending
    py::list list;
    for (Index i = 0; i < vector.NumberOfItems(); i++) { list.append(py::float_(vector[i])); }
    return list;
}

// ---------------------------------------------------------------------------
// numpy arrays

//! one-dimensional float64 array into destination (resized); throws otherwise
inline void NumPy2Vector(const py::array_t<Real>& array, Vector& destination)
{
    if (array.ndim() != 1) {
        tobrel::ThrowRuntimeError("failed to convert numpy array to vector: array must have dimension 1 (list / matrix with 1 row, no columns)");
    }
    auto items = array.unchecked<1>(); // reads through the strides
    Index n = static_cast<Index>(items.shape(0));
    destination.SetNumberOfItems(n);
    for (Index i = 0; i < n; i++) { destination[i] = items(i); }
}

namespace tobrel::detail {
struct SameEntry {
    template <typename T> T operator()(T x, Index, Index) const { return x; }
};
} // namespace tobrel::detail

//! two-dimensional array into destination (resized); an array without elements gives 0 x 0;
//! entry(x, row, column) gives the destination's entry (it may refuse x by throwing)
template <typename T, typename TDestination = T, typename Entry = tobrel::detail::SameEntry>
void NumPy2Matrix(const py::array_t<T>& array, MatrixBase<TDestination>& destination, Entry entry = Entry())
{
    if (array.size() == 0) {
        destination.SetNumberOfRowsAndColumns(0, 0);
        return;
    }
    if (array.ndim() != 2) {
        tobrel::ThrowRuntimeError("NumPy2Matrix: failed to convert numpy array to matrix: array must have dimension 2 (rows x columns)");
    }
    auto items = array.template unchecked<2>();
    Index rows = static_cast<Index>(items.shape(0));
    Index columns = static_cast<Index>(items.shape(1));
    destination.SetNumberOfRowsAndColumns(rows, columns);
    for (Index i = 0; i < rows; i++) {
        for (Index j = 0; j < columns; j++) { destination(i, j) = entry(items(i, j), i, j); }
    }
}

//! new float64 array of shape (rows, columns) holding a copy of the matrix
inline py::array_t<Real> Matrix2NumPy(const Matrix& matrix)
{
    tobrel::RaiseIfErrorPending(); // no array or list while an error is pending
    py::array_t<Real> array({static_cast<py::ssize_t>(matrix.NumberOfRows()), static_cast<py::ssize_t>(matrix.NumberOfColumns())});
    auto items = array.mutable_unchecked<2>();
    for (Index i = 0; i < matrix.NumberOfRows(); i++) {
        for (Index j = 0; j < matrix.NumberOfColumns(); j++) { items(i, j) = matrix(i, j); }
    }
    return array;
}

//! new 32-bit integer array of shape (rows, columns) holding a copy of the matrix
inline py::array_t<int> MatrixInt2NumPy(const MatrixBase<int>& matrix)
{
    tobrel::RaiseIfErrorPending(); // no array or list while an error is pending
    py::array_t<int> array({static_cast<py::ssize_t>(matrix.NumberOfRows()), static_cast<py::ssize_t>(matrix.NumberOfColumns())});
    auto items = array.mutable_unchecked<2>();
    for (Index i = 0; i < matrix.NumberOfRows(); i++) {
        for (Index j = 0; j < matrix.NumberOfColumns(); j++) { items(i, j) = matrix(i, j); }
    }
    return array;
}

// ---------------------------------------------------------------------------
// free-size vectors and matrices (numpy's array conversion with forced casting)

inline bool PyObject2Vector(const py::handle& value, Vector& destination)
{
    py::array_t<Real, py::array::forcecast> array(py::reinterpret_borrow<py::object>(value)); // numpy's error is thrown on
    NumPy2Vector(array, destination);
    return true;
}

inline bool PyObject2Matrix(const py::handle& value, Matrix& destination)
{
    py::array_t<Real, py::array::forcecast> array(py::reinterpret_borrow<py::object>(value));
    NumPy2Matrix<Real>(array, destination);
    return true;
}

namespace tobrel::detail {
//! an entry of an integer matrix: an integer (or a float with an integer value) in the range of int;
//! the cast error names the entry and tells why it is refused
struct IntegerMatrixEntry {
    template <typename T> int operator()(T x, Index row, Index column) const
    {
        const double value = static_cast<double>(x);
        const bool integral = std::isfinite(value) && std::floor(value) == value;
        const bool inRange = integral && x >= static_cast<T>(std::numeric_limits<int>::min()) && x <= static_cast<T>(std::numeric_limits<int>::max());
        if (!inRange) {
            std::ostringstream text;
            text.precision(17);
            text << "entry (" << row << ", " << column << ") = " << x
                 << (integral ? " lies outside the range of 32-bit integers" : " is not an integer");
            throw py::cast_error(text.str());
        }
        return static_cast<int>(x);
    }
};
} // namespace tobrel::detail

//! an integer matrix from a numpy array or nested lists: integers (or integral floats) within the range of
//! int; a fraction or an integer beyond that range is refused (a cast would cut it without notice)
inline bool PyObject2MatrixInt(const py::handle& value, MatrixBase<int>& destination)
{
    py::array array = py::array::ensure(value); // numpy's own entry type: nothing is cut here
    if (!array) { throw py::cast_error("the value cannot be converted into an array of integers"); }
    const char kind = array.dtype().kind();
    if (kind == 'i' || kind == 'u' || kind == 'b') {
        if (kind == 'u' && array.dtype().itemsize() >= 8) { // uint64 beyond int64 is not wrapped into a negative number
            NumPy2Matrix(py::array_t<double, py::array::forcecast>(array), destination, tobrel::detail::IntegerMatrixEntry());
        } else {
            NumPy2Matrix(py::array_t<int64_t, py::array::forcecast>(array), destination, tobrel::detail::IntegerMatrixEntry());
        }
    } else if (kind == 'f') {
        NumPy2Matrix(py::array_t<double, py::array::forcecast>(array), destination, tobrel::detail::IntegerMatrixEntry());
    } else {
        throw py::cast_error("entries must be integers, but the array holds entries of type '" + std::string(py::str(array.dtype())) + "'");
    }
    return true;
}

inline bool DictItem2Vector(const py::dict& d, const char* key, Vector& destination)
{
    if (!DictContainsKey(d, key)) {
        PyError(std::string("ERROR: failed to convert '") + key + "' (expected: numpy vector) into Vector; dictionary:\n" + PyObjectText(d) + MissingKeyText(key));
        return false;
    }
    return PyObject2Vector(d[key], destination);
}

inline bool DictItem2Matrix(const py::dict& d, const char* key, Matrix& destination)
{
    if (!DictContainsKey(d, key)) {
        PyError(std::string("ERROR: failed to convert '") + key + "' (expected: numpy matrix) into Matrix; dictionary:\n" + PyObjectText(d) + MissingKeyText(key));
        return false;
    }
    return PyObject2Matrix(d[key], destination);
}

inline bool DictItem2MatrixInt(const py::dict& d, const char* key, MatrixBase<int>& destination)
{
    if (!DictContainsKey(d, key)) {
        PyError(std::string("ERROR: failed to convert '") + key + "' (expected: numpy matrix) into Matrix; dictionary:\n" + PyObjectText(d) + MissingKeyText(key));
        return false;
    }
    return PyObject2MatrixInt(d[key], destination);
}

// ---------------------------------------------------------------------------
// fixed-size matrices

namespace tobrel::detail {
//! a list (or tuple, or numpy array) of N rows of N numbers each; every misfit is reported
//! with the size received, and the destination is written only when all rows fit
template <Index N, class TMatrix>
bool PyObject2ConstSizeMatrix(const py::handle& value, TMatrix& destination)
{
    PyErrorKeeper keeper;
    if (IsListOrNumpyArray(value)) {
        py::list rows(py::reinterpret_borrow<py::object>(value)); // a numpy array: its elements along the first axis
        if (static_cast<Index>(rows.size()) != N) {
            PyError("Matrix size mismatch: expected " + std::to_string(N) + " rows! (received " + std::to_string(rows.size()) + " rows)");
            keeper.Stash();
        } else {
            // read all rows first, so that a cast error or a misfit leaves the destination unchanged
            std::vector<std::vector<Real>> values(N);
            bool fits = true;
            for (Index i = 0; i < N; i++) {
                py::handle row = rows[static_cast<size_t>(i)];
                if (IsListOrNumpyArray(row)) { values[i] = py::cast<std::vector<Real>>(row); }
                if (!IsListOrNumpyArray(row) || values[i].size() != static_cast<size_t>(N)) {
                    PyError("Matrix size mismatch: expected " + std::to_string(N) + " columns in row " + std::to_string(i) + "! (received " +
                            (IsListOrNumpyArray(row) ? std::to_string(values[i].size()) + " columns)" : "'" + PyObjectText(row) + "')"));
                    keeper.Stash();
                    fits = false;
                }
            }
            if (fits) {
                destination.SetNumberOfRowsAndColumns(N, N);
                for (Index i = 0; i < N; i++) {
                    for (Index j = 0; j < N; j++) { destination(i, j) = values[i][j]; }
                }
                return true;
            }
        }
    }
    PyError("failed to convert to Matrix: " + PyObjectText(value));
    return false;
}
} // namespace tobrel::detail

//! list of 3 lists of 3 numbers, or a 3 x 3 array, into a 3 x 3 matrix
inline bool PyObject2Matrix3D(const py::handle& value, Matrix3D& destination)
{
    return tobrel::detail::PyObject2ConstSizeMatrix<3>(value, destination);
}

//! list of 6 lists of 6 numbers, or a 6 x 6 array, into a 6 x 6 matrix
inline bool PyObject2Matrix6D(const py::handle& value, Matrix6D& destination)
{
    return tobrel::detail::PyObject2ConstSizeMatrix<6>(value, destination);
}

inline bool DictItem2Matrix3D(const py::dict& d, const char* key, Matrix3D& destination)
{
    if (!DictContainsKey(d, key)) {
        PyError(std::string("ERROR: failed to convert '") + key + "' into Matrix; dictionary:\n" + PyObjectText(d) + MissingKeyText(key));
        return false;
    }
    return PyObject2Matrix3D(d[key], destination);
}

inline bool DictItem2Matrix6D(const py::dict& d, const char* key, Matrix6D& destination)
{
    if (!DictContainsKey(d, key)) {
        PyError(std::string("ERROR: failed to convert '") + key + "' into Matrix; dictionary:\n" + PyObjectText(d) + MissingKeyText(key));
        return false;
    }
    return PyObject2Matrix6D(d[key], destination);
}
