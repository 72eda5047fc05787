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

#include <cmath>

class CMarker;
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

    //! how positionJacobian P depends on the marker's coordinates q, as far as the route that filled the
    //! record tells: what the derivative d(P^T f)/dq for a constant force f needs
    enum class PositionJacobianDependence
    {
        Unknown,    //!< not told: the record came from the marker's own computation
        Constant,   //!< P does not depend on q (a point on translational coordinates)
        PlanarAngle //!< a point of a planar rigid body: only column 2 (the angle) depends on q, through
                    //!< rotatedLocalPosition
    };
    PositionJacobianDependence positionJacobianDependence = PositionJacobianDependence::Unknown;
    Vector3D rotatedLocalPosition; //!< PlanarAngle: A p, the body point relative to the node in global axes
    //! positionJacobian is the 3 x 3 jacobian of a planar point with its constant entries (all but rows 0
    //! and 1 of the angle column) in place, as a filling that keeps them wrote it (ComputePointMarkerData
    //! with keepLayout, used only for records that no other route fills); cleared by the other fillings of
    //! the system's routes. A filling that keeps them writes then only the two entries that change.
    bool planarJacobianLayout = false;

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

//! as ComputeMarkerDataStructure for a constraint whose equations are the AE coordinates firstAE ..
//! firstAE + numberOfAE - 1 (its GetGlobalAECoordinateIndex and GetAlgebraicEquationsSize), into a record
//! that no other route fills (the constant entries of planar points' jacobians are written once, see
//! MarkerData::planarJacobianLayout)
void ComputeConstraintMarkerDataStructure(const CSystemData& systemData, const CObjectConnector& constraint, Index firstAE, Index numberOfAE,
                                          bool computeJacobian, MarkerDataStructure& markerDataStructure);

//! number of ODE2 coordinates a marker brings into the coordinate list of a connector (as the assembly
//! lists them: its body's nodes, then its node)
Index MarkerODE2Coordinates(const CSystemData& systemData, const CMarker& marker);

//! resolves connector.markerDependencies for a coordinate list of listSize entries from the markers'
//! present parameters (see CObjectConnector::MarkerDependencies): a connector without two markers, or a
//! list that is not the two markers' coordinates one after the other, depends on all of it. Throws if a
//! marker names a coordinate outside its own.
void ResolveMarkerODE2Dependencies(const CSystemData& systemData, const CObjectConnector& connector, Index listSize);

//! connector.markerDependencies for its coordinate list of listSize entries, resolved anew if the list
//! has another length or any item's parameters changed since the last resolution
const CObjectConnector::MarkerDependencies& MarkerODE2Dependencies(const CSystemData& systemData, const CObjectConnector& connector,
                                                                   Index listSize);

//! the record tells how its position jacobian depends on the marker's coordinates, or it has none:
//! what AddPositionJacobianDerivative needs
inline bool TellsPositionJacobianDependence(const MarkerData& markerData)
{
    return markerData.positionJacobian.NumberOfColumns() == 0 ||
           markerData.positionJacobianDependence != MarkerData::PositionJacobianDependence::Unknown;
}

//! adds factor * d(P^T f)/dq of a marker (P its position jacobian, f a constant force) into local, at
//! the rows and columns offset .. offset + n - 1 (n the columns of P), and marks the rows and columns
//! it adds to in filled; false if the record does not tell how P depends on q (nothing added)
inline bool AddPositionJacobianDerivative(const MarkerData& markerData, const Vector3D& f, Real factor, Matrix& local, LocalBlockFill& filled,
                                          Index offset)
{
    if (markerData.positionJacobian.NumberOfColumns() == 0) { return true; } // a marker without coordinates
    switch (markerData.positionJacobianDependence) {
    case MarkerData::PositionJacobianDependence::Constant: return true;
    case MarkerData::PositionJacobianDependence::PlanarAngle: {
        // P^T f at the angle: f . dp/dphi = f . (e_z x A p); its derivative f . (e_z x (e_z x A p)) = -f . A p (in the plane)
        const Vector3D& r = markerData.rotatedLocalPosition;
        local(offset + 2, offset + 2) -= factor * (f[0] * r[0] + f[1] * r[1]);
        filled.Mark(offset + 2);
        return true;
    }
    default: return false;
    }
}

//! cosine and sine of the rotation of a planar point with direct access at angle: the one its node's
//! markers share where there is one
[[gnu::always_inline]] inline void PlanarPointRotation(PlanarRotationMemo* rotation, Real angle, Real& c, Real& s)
{
    if (rotation) { rotation->Set(angle, c, s); }
    else {
        c = std::cos(angle);
        s = std::sin(angle);
    }
}
[[gnu::always_inline]] inline void PlanarPointRotation(const CObjectConnector::PointMarkerAccess& access, Real angle, Real& c, Real& s)
{
    PlanarPointRotation(access.rotation, angle, c, s);
}

//! a planar body point with direct access at the node coordinates q (reference r): the cosine and sine of
//! its rotation, A p (rotated, x and y) and its position (x, y, z), in the order of the operations of the
//! body's own functions, so that both give the same numbers
[[gnu::always_inline]] inline void PlanarBodyPoint(const CObjectConnector::PointMarkerAccess& access, const Real* r, const Real* q, Real& c, Real& s,
                                                   Real rotated[2], Real position[3])
{
    const Vector3D& p = *access.localPosition;
    PlanarPointRotation(access, r[2] + q[2], c, s);
    rotated[0] = c * p[0] + (-s) * p[1] + 0. * p[2];
    rotated[1] = s * p[0] + c * p[1] + 0. * p[2];
    position[0] = (r[0] + q[0]) + rotated[0];
    position[1] = (r[1] + q[1]) + rotated[1];
    position[2] = 0. + (0. * p[0] + 0. * p[1] + 1. * p[2]);
}

//! the angle column of the position jacobian of a planar body point p, rows x and y (rotation c, s)
template <class Point> // a Vector3D or a pointer to x, y, z
[[gnu::always_inline]] inline void PlanarAngleColumn(const Point& p, Real c, Real s, Real& x, Real& y)
{
    x = -s * p[0] - c * p[1];
    y = c * p[0] - s * p[1];
}

//! PlanarBodyPoint without the position's z and with the angle column of the jacobian (PlanarAngleColumn,
//! rows x and y, into a): the numbers of both, for the x and y components of a position difference; from the
//! rotation (c, s), the node's reference position r, its coordinates q, the local position p and the
//! rotation's third term z (0 * p_z), all read before anything is written
[[gnu::always_inline]] inline void PlanarBodyPointXY(Real c, Real s, Real rx, Real ry, Real qx, Real qy, Real px, Real py, Real z, Real rotated[2],
                                                     Real position[2], Real a[2])
{
    const Real p[2] = {px, py};
    const Real xRotated = c * px + (-s) * py + z;
    const Real yRotated = s * px + c * py + z;
    Real ax, ay;
    PlanarAngleColumn(p, c, s, ax, ay);
    rotated[0] = xRotated;
    rotated[1] = yRotated;
    position[0] = (rx + qx) + xRotated;
    position[1] = (ry + qy) + yRotated;
    a[0] = ax;
    a[1] = ay;
}
//! the same with the rotation of the point's node at r[2] + q[2] (its node's memo, or null)
[[gnu::always_inline]] inline void PlanarBodyPointXY(PlanarRotationMemo* rotation, const Real* r, const Real* q, const Real* p, Real rotated[2],
                                                     Real position[2], Real a[2])
{
    Real c, s;
    PlanarPointRotation(rotation, r[2] + q[2], c, s);
    PlanarBodyPointXY(c, s, r[0], r[1], q[0], q[1], p[0], p[1], 0. * p[2], rotated, position, a);
}
//! the same for a marker with direct access
[[gnu::always_inline]] inline void PlanarBodyPointXY(const CObjectConnector::PointMarkerAccess& access, const Real* r, const Real* q,
                                                     Real rotated[2], Real position[2], Real a[2])
{
    const Vector3D& p = *access.localPosition;
    const Real local[3] = {p[0], p[1], p[2]};
    PlanarBodyPointXY(access.rotation, r, q, local, rotated, position, a);
}

//! the velocity of a planar body point p: node velocity + A (omega x p), the node velocities v (x, y, angle)
[[gnu::always_inline]] inline void PlanarPointVelocity(const Real* v, const Vector3D& p, Real c, Real s, MarkerData& markerData)
{
    const Real omega = v[2];
    const Real w0 = 0. * p[2] - omega * p[1], w1 = omega * p[0] - 0. * p[2]; // (0, 0, omega) x p
    markerData.velocity[0] = v[0] + (c * w0 + (-s) * w1 + 0. * 0.);
    markerData.velocity[1] = v[1] + (s * w0 + c * w1 + 0. * 0.);
    markerData.velocity[2] = 0.;
    markerData.velocityAvailable = true;
}

//! the data of a marker with direct access (CObjectConnector::PointMarkerAccess, ode2Index >= 0) from
//! the current state: the same numbers as the marker's own computation, without its lookups and
//! views, and for a planar rigid body with one rotation for position, velocity and jacobian. Without
//! velocities, the velocity is left as it is and velocityAvailable false (CompletePointMarkerVelocity
//! adds it).
[[gnu::always_inline]] inline void ComputePointMarkerData(const CObjectConnector::PointMarkerAccess& access, const CSystemState& current,
                                                         bool computeJacobian, MarkerData& markerData, bool keepLayout = false,
                                                         bool velocities = true)
{
    const Real* r = access.reference;
    const Real* q = current.ODE2Coords.GetDataPointer() + access.ode2Index;
    const Real* v = current.ODE2Coords_t.GetDataPointer() + access.ode2Index;
    markerData.velocityAvailable = velocities;
    if (!access.planar) {
        for (Index i = 0; i < 3; i++) { markerData.position[i] = r[i] + q[i]; }
        if (velocities) {
            for (Index i = 0; i < 3; i++) { markerData.velocity[i] = v[i]; }
        }
        if (access.localPosition) { markerData.position += *access.localPosition; }
        if (computeJacobian) {
            markerData.positionJacobian.SetScalarMatrix(3, 1.);
            markerData.planarJacobianLayout = false;
        }
        markerData.positionJacobianDependence = MarkerData::PositionJacobianDependence::Constant;
        return;
    }
    // the body point p: position = node + A p, velocity = node velocity + A (omega x p), A the
    // rotation about z by the reference plus the current angle (the order of the operations is the
    // one of the body's own functions, so that both give the same numbers)
    const Vector3D& p = *access.localPosition;
    Real c, s, rotated[2];
    PlanarBodyPoint(access, r, q, c, s, rotated, markerData.position.GetDataPointer());
    if (velocities) { PlanarPointVelocity(v, p, c, s, markerData); }
    markerData.positionJacobianDependence = MarkerData::PositionJacobianDependence::PlanarAngle;
    markerData.rotatedLocalPosition = Vector3D({rotated[0], rotated[1], 0.});
    if (computeJacobian) {
        ResizableMatrix& jacobian = markerData.positionJacobian;
        if (keepLayout && markerData.planarJacobianLayout) { // only the angle column changes
            Real* J = jacobian.GetDataPointer();
            PlanarAngleColumn(p, c, s, J[2], J[5]);
            return;
        }
        jacobian.SetNumberOfRowsAndColumns(3, 3);
        markerData.planarJacobianLayout = keepLayout;
        Real* J = jacobian.GetDataPointer(); // 3 x 3, row-major
        J[0] = 1.;
        J[1] = 0.;
        J[3] = 0.;
        J[4] = 1.;
        PlanarAngleColumn(p, c, s, J[2], J[5]);
        J[6] = J[7] = J[8] = 0.;
    }
}

//! the velocity of a marker with direct access whose data ComputePointMarkerData filled without it, at the
//! same state: the numbers a filling with velocities gives
[[gnu::always_inline]] inline void CompletePointMarkerVelocity(const CObjectConnector::PointMarkerAccess& access, const CSystemState& current,
                                                              MarkerData& markerData)
{
    const Real* v = current.ODE2Coords_t.GetDataPointer() + access.ode2Index;
    if (!access.planar) {
        for (Index i = 0; i < 3; i++) { markerData.velocity[i] = v[i]; }
        markerData.velocityAvailable = true;
        return;
    }
    Real c, s;
    PlanarPointRotation(access, access.reference[2] + current.ODE2Coords.GetDataPointer()[access.ode2Index + 2], c, s);
    PlanarPointVelocity(v, *access.localPosition, c, s, markerData);
}

//! ComputeConstraintMarkerDataStructure with jacobians, for the loop over a system's constraints: current
//! is the current state of systemData and direct whether the direct accesses hold (its isConsistent),
//! both read once by the caller for all constraints. A constraint with direct access to both markers is
//! filled here (the assembly resolves the accesses only for two markers, and a change of the markers
//! needs a re-assembly), with true returned, and without the velocities unless velocities is set (see
//! CompletePointMarkerVelocity); any other by ComputeConstraintMarkerDataStructure (false), velocities included.
[[gnu::always_inline]] inline bool ComputeConstraintMarkerDataStructure(const CSystemData& systemData, const CSystemState& current, bool direct,
                                                                       const CObjectConnector& constraint, Index firstAE, Index numberOfAE,
                                                                       MarkerDataStructure& markerDataStructure, bool velocities = true)
{
    const CObjectConnector::PointMarkerAccess* access = constraint.pointMarkerAccess;
    if (!direct || access[0].ode2Index < 0 || access[1].ode2Index < 0) {
        ComputeConstraintMarkerDataStructure(systemData, constraint, firstAE, numberOfAE, true, markerDataStructure);
        return false;
    }
    markerDataStructure.lagrangeMultipliers.LinkDataTo(current.AECoords, firstAE, numberOfAE);
    markerDataStructure.t = current.time;
    ComputePointMarkerData(access[0], current, true, markerDataStructure.markerData[0], true, velocities);
    ComputePointMarkerData(access[1], current, true, markerDataStructure.markerData[1], true, velocities);
    return true;
}
