// Typed item numbers: NodeIndex, ObjectIndex, MarkerIndex, LoadIndex and
// SensorIndex. Each is a plain value holding one item number (-1 = no item); the
// kind lives only in the type, so that the readers of the item interface can
// refuse a number of another kind. The Python classes of the same names bind them.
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
