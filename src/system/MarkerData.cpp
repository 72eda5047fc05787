/*
 * Evaluates the two markers of a connector at the current state and records which of the
 * connector's ODE2 coordinates those markers depend on. An evaluation first checks that there are
 * two markers, links the Lagrange multipliers where there are algebraic equations, and then fills
 * each marker's data by direct access or through the marker's own method. The dependency record
 * lives in the connector and is rebuilt on request once the list size or the system's parameters
 * generation has changed. Its indices are local to the connector, with marker 0's coordinates
 * ahead of marker 1's.
 */
#include "system/MarkerData.h"
#include "system/CSystemData.h"
#include "system/CObject.h"

#include <algorithm>
#include <stdexcept>
#include <string>

MarkerData::MarkerData()
    : position({0., 0., 0.}), velocity({0., 0., 0.}), angularVelocityLocal({0., 0., 0.}), velocityAvailable(false)
{
}

Index MarkerDataStructure::CheckedMarkerIndex(Index i)
{
    // Indices 0 and 1 pass unchanged; anything else throws.
    if (i < 0) { throw std::runtime_error("MarkerDataStructure::GetMarkerData(Index): i < 0"); }
    if (i > 1) { throw std::runtime_error("MarkerDataStructure::GetMarkerData(Index): i > 1"); }
    return i;
}

namespace {

//! both markers' data of a connector with two markers into markerDataStructure, the time of the current state
template <bool keepLayout>
void ComputeBothMarkerData(const CSystemData& systemData, const CObjectConnector& connector, const ArrayIndex& markerNumbers,
                           bool computeJacobian, MarkerDataStructure& markerDataStructure)
{
    const CSystemState& current = systemData.GetCData().currentState;
    markerDataStructure.t = current.time;
    // the direct access holds while the system stays assembled (a change of an item's structure clears
    // the flag; the parameters it reads are read where they live)
    const bool direct = systemData.GetCData().isConsistent.load(std::memory_order_acquire);
    for (Index i = 0; i < 2; i++) {
        // A negative ode2Index means that this marker has no direct access, so the choice is made
        // per marker: one may go the direct way and the other through its virtual method.
        if (direct && connector.pointMarkerAccess[i].ode2Index >= 0) {
            ComputePointMarkerData(connector.pointMarkerAccess[i], current, computeJacobian, markerDataStructure.markerData[i], keepLayout);
        } else {
            MarkerData& markerData = markerDataStructure.markerData[i];
            systemData.GetCMarkers()[markerNumbers[i]]->ComputeMarkerData(systemData, computeJacobian, markerData);
            // The marker data are reused between evaluations. This path sets no dependence or
            // layout itself, so both are reset; otherwise values left by an earlier direct
            // evaluation would be taken for this one's.
            markerData.positionJacobianDependence = MarkerData::PositionJacobianDependence::Unknown;
            markerData.planarJacobianLayout = false;
        }
    }
}

const ArrayIndex& TwoMarkerNumbers(const CObjectConnector& connector)
{
    const ArrayIndex& markerNumbers = connector.GetMarkerNumbers();
    // The callers index markers 0 and 1 without a further check, so any other count has to stop
    // here.
    if (markerNumbers.NumberOfItems() != 2) {
        throw std::runtime_error("CSystemData::ComputeMarkerDataStructure(...): Number of connector markers != 2 not implemented");
    }
    return markerNumbers;
}

} // namespace

void ComputeMarkerDataStructure(const CSystemData& systemData, const CObjectConnector& connector,
                                bool computeJacobian, MarkerDataStructure& markerDataStructure)
{
    const ArrayIndex& markerNumbers = TwoMarkerNumbers(connector);
    // The flag is what permits the static_cast. For a connector that is not a constraint,
    // lagrangeMultipliers stays as the caller passed it.
    if (HasAnyFlag(connector.GetType(), CObjectType::Constraint)) {
        const auto& constraint = static_cast<const CObjectConstraint&>(connector);
        markerDataStructure.lagrangeMultipliers.LinkDataTo(systemData.GetCData().currentState.AECoords, constraint.GetGlobalAECoordinateIndex(),
                                                           constraint.GetAlgebraicEquationsSize());
    }
    ComputeBothMarkerData<false>(systemData, connector, markerNumbers, computeJacobian, markerDataStructure);
}

// Here the caller supplies the range of algebraic coordinates, so neither the type flag nor the
// constraint's own index is consulted, and the multipliers are linked in every case.
void ComputeConstraintMarkerDataStructure(const CSystemData& systemData, const CObjectConnector& constraint, Index firstAE, Index numberOfAE,
                                          bool computeJacobian, MarkerDataStructure& markerDataStructure)
{
    const ArrayIndex& markerNumbers = TwoMarkerNumbers(constraint);
    markerDataStructure.lagrangeMultipliers.LinkDataTo(systemData.GetCData().currentState.AECoords, firstAE, numberOfAE);
    ComputeBothMarkerData<true>(systemData, constraint, markerNumbers, computeJacobian, markerDataStructure);
}

void CSystemData::ComputeMarkerDataStructure(const CObjectConnector& connector, bool computeJacobian,
                                             MarkerDataStructure& markerDataStructure) const
{
    ::ComputeMarkerDataStructure(*this, connector, computeJacobian, markerDataStructure);
}

// Sums over all nodes of the marker's body, or takes the count of its single node. A marker of
// neither type yields 0.
Index MarkerODE2Coordinates(const CSystemData& systemData, const CMarker& marker)
{
    Index count = 0;
    const Marker::Type type = marker.Type();
    if (IsOfTypeAndNotNone(type, Marker::Object)) {
        const CObject& body = *systemData.GetCObjects()[marker.GetBodyNumber()];
        for (Index k = 0; k < body.GetNumberOfNodes(); k++) { count += body.GetCNode(k)->GetNumberOfODE2Coordinates(); }
    }
    if (IsOfTypeAndNotNone(type, Marker::Node)) { count += systemData.GetCNodes()[marker.GetNodeNumber()]->GetNumberOfODE2Coordinates(); }
    return count;
}

namespace {

//! appends first .. first + count - 1 to list
void AppendRange(ArrayIndex& list, Index first, Index count)
{
    for (Index k = 0; k < count; k++) { list.Append(first + k); }
}

} // namespace

void ResolveMarkerODE2Dependencies(const CSystemData& systemData, const CObjectConnector& connector, Index listSize)
{
    CObjectConnector::MarkerDependencies& dependencies = connector.markerDependencies;
    ArrayIndex& coordinates = dependencies.coordinates;
    coordinates.SetNumberOfItems(0);
    dependencies.listSize = listSize;
    dependencies.generation = systemData.GetParametersGeneration();
    dependencies.perMarker = false;
    // Holds for the undivided list, where all entries count as marker 0's; the split case
    // overwrites it below.
    dependencies.ofMarker0 = listSize;

    const ArrayIndex& markerNumbers = connector.GetMarkerNumbers();
    const ResizableArray<CMarker*>& markers = systemData.GetCMarkers();
    Index counts[2] = {0, 0};
    bool split = markerNumbers.NumberOfItems() == 2;
    for (Index i = 0; split && i < 2; i++) {
        // A marker number out of range or a null marker ends the loop and leads to the undivided
        // list instead of an error.
        split = markerNumbers[i] >= 0 && markerNumbers[i] < markers.NumberOfItems() && markers[markerNumbers[i]] != nullptr;
        if (split) { counts[i] = MarkerODE2Coordinates(systemData, *markers[markerNumbers[i]]); }
    }
    // The offset of marker 1 is counts[0], which is only right if both counts together fill the
    // connector's list exactly.
    if (!split || counts[0] + counts[1] != listSize) { // one list for the whole connector
        AppendRange(coordinates, 0, listSize);
        return;
    }
    dependencies.perMarker = true;
    for (Index i = 0; i < 2; i++) {
        const Index offset = i == 0 ? 0 : counts[0];
        // what one marker tells: work storage of the thread, not of each connector (a large model has many)
        static thread_local ArrayIndex told;
        // The thread's storage still holds the indices of the previous marker or call.
        told.SetNumberOfItems(0);
        const CMarker& marker = *markers[markerNumbers[i]];
        // A marker that returns false gets all its coordinates, the conservative choice; one that
        // returns true with an empty list adds none.
        if (!marker.GetODE2CoordinateDependencies(systemData, told)) {
            AppendRange(coordinates, offset, counts[i]);
        } else {
            // Sorting puts duplicates side by side, so comparing with the last index drops them.
            // With counts 6 and 3, marker 0 telling 5, 0, 5 and marker 1 telling 1 give the list
            // 0, 5, 7 and ofMarker0 = 2.
            std::sort(told.begin(), told.end());
            Index last = -1;
            for (Index k : told) {
                if (k < 0 || k >= counts[i]) {
                    throw std::runtime_error("ResolveMarkerODE2Dependencies: marker " + std::to_string(markerNumbers[i]) + " depends on coordinate " +
                                             std::to_string(k) + ", but has " + std::to_string(counts[i]) + " coordinates");
                }
                if (k != last) { coordinates.Append(offset + k); }
                last = k;
            }
        }
        // Marker 0's entries end here; those from this position on belong to marker 1.
        if (i == 0) { dependencies.ofMarker0 = coordinates.NumberOfItems(); }
    }
}

const CObjectConnector::MarkerDependencies& MarkerODE2Dependencies(const CSystemData& systemData, const CObjectConnector& connector, Index listSize)
{
    const CObjectConnector::MarkerDependencies& dependencies = connector.markerDependencies;
    // The rebuild works in place, so the reference taken above shows the new record. A later call
    // with another listSize overwrites what an earlier caller still refers to.
    if (dependencies.listSize != listSize || dependencies.generation != systemData.GetParametersGeneration()) {
        ResolveMarkerODE2Dependencies(systemData, connector, listSize);
    }
    return dependencies;
}
