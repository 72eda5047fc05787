// Python classes NodeIndex, ObjectIndex, MarkerIndex, LoadIndex, SensorIndex.
// The five classes share every member; they are registered from one table and
// then made known to the item-number readers of the item interface.
#include "bindings/registration.h"
#include "pyinterface/IndexClasses.h"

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
    "its int (int(i), list indexing).";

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
             "return the string representation of the index, which can be, e.g., printed");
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
