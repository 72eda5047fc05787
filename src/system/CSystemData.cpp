/*
 * Creates, empties and destroys the computational data of one system, and hands out its objects as
 * bodies. Construction draws a process-wide number, and the destructor runs the same Reset that
 * empties a living system. A Reset keeps that identity but advances the generation counters, which
 * is how results kept from the old items are recognised as outdated.
 */
#include "system/CSystemData.h"

#include <atomic>
#include <stdexcept>

namespace {
//! identities handed out so far (systems may be created by several threads)
std::atomic<std::uint64_t> systemIdentities{0};

template <typename T>
void DeleteItems(ResizableArray<T*>& list)
{
    for (T*& item : list) {
        delete item;
        item = nullptr;
    }
}
} // namespace

// fetch_add returns the count before the addition, so the first system gets 1 and the second 2;
// relaxed order is enough because only uniqueness matters.
CSystemData::CSystemData() : systemIdentity(systemIdentities.fetch_add(1, std::memory_order_relaxed) + 1) {}

CSystemData::~CSystemData()
{
    Reset();
    // Reset already released the storage of all lists
}

void CSystemData::Reset()
{
    NoteAssembly(); // the items go: nothing built from them stays valid
    cData = CData();

    // The lists hold raw pointers, so the items must be deleted before Flush drops the last
    // references to them.
    DeleteItems(cLoads);
    DeleteItems(cMarkers);
    DeleteItems(cNodes);
    DeleteItems(cObjects);
    DeleteItems(cSensors);
    cLoads.Flush();
    cMarkers.Flush();
    cNodes.Flush();
    cObjects.Flush();
    cSensors.Flush();

    numberOfCoordinatesODE2 = 0;
    numberOfCoordinatesODE1 = 0;
    numberOfCoordinatesAE = 0;
    numberOfCoordinatesData = 0;

    localToGlobalODE2.Flush();
    localToGlobalODE1.Flush();
    localToGlobalAE.Flush();
    localToGlobalData.Flush();

    objectsBodyWithODE2Coords.Flush();
    objectsWithODE2RHS.Flush();
    objectsWithODE1RHS.Flush();
    objectsWithDiscontinuousIteration.Flush();
    objectsBodyWithAE.Flush();
    objectsConstraintWithAE.Flush();
    objectsWithAlgebraicEquations.Flush();
    objectsWithAEandODE2Coords.Flush();
}

CObjectBody& CSystemData::GetObjectBody(Index i)
{
    CObject* object = cObjects.GetItem(i);
    // static_cast checks nothing at run time, so the type bit is tested first.
    if (!IsOfType(object->GetType(), CObjectType::Body)) {
        throw std::runtime_error("SystemData::GetObjectBody(...): object is not a body");
    }
    return static_cast<CObjectBody&>(*object);
}

const CObjectBody& CSystemData::GetObjectBody(Index i) const
{
    const CObject* object = cObjects[i];
    if (!IsOfType(object->GetType(), CObjectType::Body)) {
        throw std::runtime_error("SystemData::GetObjectBody(...) const: object is not a body");
    }
    return static_cast<const CObjectBody&>(*object);
}
