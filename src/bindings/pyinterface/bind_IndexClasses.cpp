// Python classes NodeIndex, ObjectIndex, MarkerIndex, LoadIndex, SensorIndex.
// The five classes share every member; they are registered from one table and
// then made known to the item-number readers of the item interface.
#include "bindings/registration.h"
#include "pyinterface/IndexClasses.h"

#include <limits>
#include <string>
#include <utility>

namespace {

struct IndexClassEntry {
    const char* name;
    const char* docString;
};

//! in registration order, which is the order of PyIndexKind
constexpr IndexClassEntry indexClassTable[] = {
    {"NodeIndex", "NodeIndex: index which may only be used for nodes"},
    {"ObjectIndex", "ObjectIndex: index which may only be used for objects"},
    {"MarkerIndex", "MarkerIndex: index which may only be used for markers"},
    {"LoadIndex", "LoadIndex: index which may only be used for loads"},
    {"SensorIndex", "SensorIndex: index which may only be used for sensors"},
};

const char* indexClassUsage =
    "\nAn item number with its kind, returned by the Add... and Get...Number members of MainSystem. Where an item number is read, "
    "the index of the matching kind or a plain int is accepted and an index of another kind is refused; elsewhere it behaves as "
    "its int (int(i), list indexing). Indices compare and hash by their number, as the members of an IntEnum do: an index equals "
    "the plain int of its number and every index of that number, whatever its kind (so that equality is transitive, and "
    "dictionaries and sets keyed by item numbers find them either way).";

//! what an index can be compared with
enum class Comparison { number, noItemNumber, unknown };

//! Comparison::number (and its number) for an index of any kind or an integer (a Python int or another
//! integer type with __index__, such as numpy's; no bool); Comparison::noItemNumber for an integer beyond
//! every item number; Comparison::unknown for anything else, which is left to the other side. The index
//! classes are integer types of this kind themselves: their __index__ gives their number
Comparison CompareWith(const py::handle& other, Index& number)
{
    if (PyBool_Check(other.ptr()) || PyFloat_Check(other.ptr()) || !PyIndex_Check(other.ptr())) { return Comparison::unknown; }
    PyObject* value = PyNumber_Index(other.ptr());
    if (value == nullptr) {
        PyErr_Clear();
        return Comparison::unknown;
    }
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(value, &overflow);
    Py_DECREF(value);
    if (result == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return Comparison::unknown;
    }
    if (overflow != 0 || result < static_cast<long long>(std::numeric_limits<Index>::min()) ||
        result > static_cast<long long>(std::numeric_limits<Index>::max())) {
        return Comparison::noItemNumber; // an integer beyond every item number equals none
    }
    number = static_cast<Index>(result);
    return Comparison::number;
}

//! i == other: True or False, or NotImplemented for what is neither an index nor an integer
template <PyIndexKind kind>
py::object Equal(const TypedItemIndex<kind>& item, const py::object& other, bool equal)
{
    Index number = -1;
    switch (CompareWith(other, number)) {
    case Comparison::number: return py::bool_((number == item.GetIndex()) == equal);
    case Comparison::noItemNumber: return py::bool_(!equal);
    default: return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    }
}

template <PyIndexKind kind>
py::handle RegisterIndexClass(py::module_& m)
{
    typedef TypedItemIndex<kind> T;
    const IndexClassEntry& entry = indexClassTable[static_cast<int>(kind)];
    const char* typeName = entry.name; // static storage: safe to capture
    const std::string docString = std::string(entry.docString) + indexClassUsage;
    py::class_<T> c(m, entry.name, docString.c_str());
    c.def(py::init<>())
        .def(py::init<Index>(), py::arg("index"))
        .def("GetTypeString", [typeName](const T&) { return std::string(typeName); }, "get type string for identification in python")
        .def("GetIndex", &T::GetIndex, "get index converted to index / int")
        .def("SetIndex", &T::SetIndex, "set index with index / int", py::arg("index"))
        .def("__int__", &T::GetIndex, "return the integer representation of the index")
        .def("__index__", &T::GetIndex, "return the integer representation of the index; consistent with Python 3.8+")
        .def("__repr__", [](const T& item) { return std::to_string(item.GetIndex()); },
             "return the string representation of the index, which can be, e.g., printed")
        .def("__eq__", [](const T& item, const py::object& other) { return Equal<kind>(item, other, true); },
             "equal to an index of any kind or an int with the same number", py::arg("other"))
        .def("__ne__", [](const T& item, const py::object& other) { return Equal<kind>(item, other, false); },
             "not equal: another number", py::arg("other"))
        .def("__hash__", [](const T& item) { return py::hash(py::int_(item.GetIndex())); },
             "the hash of its number, as hash(int(i)), so that an index and its int find the same dictionary entry");
    return c;
}

template <std::size_t... kinds>
void RegisterAllIndexClasses(py::module_& m, std::index_sequence<kinds...>)
{
    py::handle classes[] = {RegisterIndexClass<static_cast<PyIndexKind>(kinds)>(m)...};
    SetPythonIndexClasses(classes[0], classes[1], classes[2], classes[3], classes[4]);
}

} // namespace

void RegisterIndexClasses(py::module_& m)
{
    static_assert(sizeof(indexClassTable) / sizeof(indexClassTable[0]) == 5, "one entry per item kind");
    RegisterAllIndexClasses(m, std::make_index_sequence<5>{});
}
