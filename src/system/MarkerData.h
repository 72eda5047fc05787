// Kinematics of markers as connectors, loads and sensors receive them.
//
// MarkerData is the kinematics of one marker in the current configuration:
// position, velocity, orientation, local angular velocity, the jacobians that
// map the marker's coordinates (velocities) to them, and the coordinate values
// of coordinate markers. A marker type writes only the fields its Marker::Type
// promises; the others keep what they held. MarkerDataStructure holds the two
// marker data of a connector, the time and, for constraints, a view of the
// Lagrange multipliers in the current state.
//
// The resizable members keep their storage between fillings: a scratch record
// that is reused in every evaluation allocates only when a marker needs more
// room than any before it.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/Matrix.h"
#include "foundation/SlimVector.h"
#include "foundation/Vector.h"
#include "system/CObject.h"
#include "system/CSystemState.h"

class CSystemData;

class MarkerData
{
public:
    Vector3D position;             //!< global position of the marker point
    Vector3D velocity;             //!< global velocity of the marker point
    Matrix3D orientation;          //!< marker frame to global; 0 x 0 until an orientation marker writes it
    Vector3D angularVelocityLocal; //!< angular velocity of the marker frame in its local frame
    ResizableMatrix positionJacobian; //!< 3 x n: coordinate velocities to velocity (mass markers: mass-integral jacobian)
    ResizableMatrix rotationJacobian; //!< 3 x n: coordinate velocities to the global angular velocity
    ResizableVector vectorValue;      //!< coordinate values of coordinate markers
    ResizableVector vectorValue_t;    //!< their time derivatives
    bool velocityAvailable;           //!< the velocity-level fields (velocity, vectorValue_t) were filled
    ResizableMatrix jacobian;         //!< derivative of vectorValue with respect to the marker's coordinates

    //! empty matrices and vectors, 0 x 0 orientation; position, velocities zero, velocityAvailable false
    MarkerData();
};

class MarkerDataStructure
{
public:
    MarkerData markerData[2];              //!< data of the connector's first and second marker
    Real t = 0.;                           //!< time of the current state when the record was filled
    LinkedDataVector lagrangeMultipliers;  //!< constraints: view of their AE coordinates in the current state

    MarkerDataStructure() = default;
    MarkerDataStructure(const MarkerDataStructure&) = delete;
    MarkerDataStructure& operator=(const MarkerDataStructure&) = delete;
    //! the view is released before the two marker data
    ~MarkerDataStructure() { lagrangeMultipliers = LinkedDataVector(); }

    MarkerData& GetMarkerData(Index i) { return markerData[CheckedMarkerIndex(i)]; }
    const MarkerData& GetMarkerData(Index i) const { return markerData[CheckedMarkerIndex(i)]; }

private:
    static Index CheckedMarkerIndex(Index i);
};

//! fills markerDataStructure for a connector: the current time, for constraints the view of its
//! Lagrange multipliers, and both markers' ComputeMarkerData (jacobians only with computeJacobian).
//! Throws unless the connector has exactly two markers.
void ComputeMarkerDataStructure(const CSystemData& systemData, const CObjectConnector& connector,
                                bool computeJacobian, MarkerDataStructure& markerDataStructure);

//! the data of a marker with direct access (CObjectConnector::PointMarkerAccess) from the current
//! and reference state: the same numbers as the marker's own computation, without its lookups
inline void ComputePointMarkerData(const CObjectConnector::PointMarkerAccess& access, const CSystemState& current,
                                   const CSystemState& reference, bool computeJacobian, MarkerData& markerData)
{
    const Real* r = reference.ODE2Coords.GetDataPointer() + access.ode2Index;
    const Real* q = current.ODE2Coords.GetDataPointer() + access.ode2Index;
    const Real* v = current.ODE2Coords_t.GetDataPointer() + access.ode2Index;
    for (Index i = 0; i < 3; i++) {
        markerData.position[i] = r[i] + q[i];
        markerData.velocity[i] = v[i];
    }
    if (access.addLocalPosition) { markerData.position += access.localPosition; }
    markerData.velocityAvailable = true;
    if (computeJacobian) { markerData.positionJacobian.SetScalarMatrix(3, 1.); }
}
