// Typed item numbers: NodeIndex, ObjectIndex, MarkerIndex, LoadIndex and
// SensorIndex. Each is a plain value holding one item number (-1 = no item); the
// kind lives only in the type, so that the readers of the item interface can
// refuse a number of another kind. The Python classes of the same names hold the
// number in the Python object itself (bind_IndexClasses.cpp); the conversion below
// makes and reads those objects wherever a TypedItemIndex passes to or from Python.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "pyinterface/PyConversions.h"

//! item number of one kind; no virtual operations, one member
template <PyIndexKind kind>
class TypedItemIndex
{
    Index index = -1;

public:
    //! holds -1 (no item)
    TypedItemIndex() = default;
    explicit TypedItemIndex(Index number) : index(number) {}

    Index GetIndex() const { return index; }
    void SetIndex(Index number) { index = number; }

    static constexpr PyIndexKind Kind() { return kind; }
};

typedef TypedItemIndex<PyIndexKind::Node> NodeIndex;
typedef TypedItemIndex<PyIndexKind::Object> ObjectIndex;
typedef TypedItemIndex<PyIndexKind::Marker> MarkerIndex;
typedef TypedItemIndex<PyIndexKind::Load> LoadIndex;
typedef TypedItemIndex<PyIndexKind::Sensor> SensorIndex;

namespace pybind11::detail {
//! the name of the kind's class in signatures
template <PyIndexKind kind> constexpr auto IndexClassSignatureName()
{
    if constexpr (kind == PyIndexKind::Node) { return const_name("tobrel.tobrelCPP.NodeIndex"); }
    else if constexpr (kind == PyIndexKind::Object) { return const_name("tobrel.tobrelCPP.ObjectIndex"); }
    else if constexpr (kind == PyIndexKind::Marker) { return const_name("tobrel.tobrelCPP.MarkerIndex"); }
    else if constexpr (kind == PyIndexKind::Load) { return const_name("tobrel.tobrelCPP.LoadIndex"); }
    else { return const_name("tobrel.tobrelCPP.SensorIndex"); }
}

//! an index object of the kind's class (or a subclass) to and from TypedItemIndex<kind>; no other
//! value converts (an int or another kind is for the item-number readers to judge)
template <PyIndexKind kind> struct type_caster<TypedItemIndex<kind>> {
    PYBIND11_TYPE_CASTER(TypedItemIndex<kind>, IndexClassSignatureName<kind>());

    bool load(handle source, bool)
    {
        PyTypeObject* type = tobrel::detail::indexObjectTypes[static_cast<int>(kind)];
        if (type == nullptr || !PyObject_TypeCheck(source.ptr(), type)) { return false; }
        value = TypedItemIndex<kind>(reinterpret_cast<tobrel::detail::PyItemIndexObject*>(source.ptr())->index);
        return true;
    }

    static handle cast(const TypedItemIndex<kind>& item, return_value_policy, handle)
    {
        return tobrel::detail::NewItemIndexObject(kind, item.GetIndex());
    }
};
} // namespace pybind11::detail
