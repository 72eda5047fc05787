#include "system/MarkerData.h"
#include "system/CSystemData.h"
#include "system/CObject.h"

#include <stdexcept>

MarkerData::MarkerData()
    : position({0., 0., 0.}), velocity({0., 0., 0.}), angularVelocityLocal({0., 0., 0.}), velocityAvailable(false)
{
}

Index MarkerDataStructure::CheckedMarkerIndex(Index i)
{
    if (i < 0) { throw std::runtime_error("MarkerDataStructure::GetMarkerData(Index): i < 0"); }
    if (i > 1) { throw std::runtime_error("MarkerDataStructure::GetMarkerData(Index): i > 1"); }
    return i;
}

void ComputeMarkerDataStructure(const CSystemData& systemData, const CObjectConnector& connector,
                                bool computeJacobian, MarkerDataStructure& markerDataStructure)
{
    const ArrayIndex& markerNumbers = connector.GetMarkerNumbers();
    if (markerNumbers.NumberOfItems() != 2) {
        throw std::runtime_error("CSystemData::ComputeMarkerDataStructure(...): Number of connector markers != 2 not implemented");
    }
    const CSystemState& current = systemData.GetCData().currentState;
    markerDataStructure.t = current.time;

    if (HasAnyFlag(connector.GetType(), CObjectType::Constraint)) {
        const auto& constraint = static_cast<const CObjectConstraint&>(connector);
        markerDataStructure.lagrangeMultipliers.LinkDataTo(current.AECoords, constraint.GetGlobalAECoordinateIndex(),
                                                           constraint.GetAlgebraicEquationsSize());
    }
    // the direct access holds while the system stays assembled (a change of an item's structure clears
    // the flag; the parameters it reads are read where they live)
    const bool direct = systemData.GetCData().isConsistent.load(std::memory_order_acquire);
    for (Index i = 0; i < 2; i++) {
        if (direct && connector.pointMarkerAccess[i].ode2Index >= 0) {
            ComputePointMarkerData(connector.pointMarkerAccess[i], current, computeJacobian, markerDataStructure.markerData[i]);
        } else {
            MarkerData& markerData = markerDataStructure.markerData[i];
            systemData.GetCMarkers()[markerNumbers[i]]->ComputeMarkerData(systemData, computeJacobian, markerData);
            markerData.positionJacobianDependence = MarkerData::PositionJacobianDependence::Unknown;
        }
    }
}

void CSystemData::ComputeMarkerDataStructure(const CObjectConnector& connector, bool computeJacobian,
                                             MarkerDataStructure& markerDataStructure) const
{
    ::ComputeMarkerDataStructure(*this, connector, computeJacobian, markerDataStructure);
}
