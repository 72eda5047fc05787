// Base of all computational markers: a point, a frame or a coordinate on a body
// or node that connectors and loads attach to. A marker keeps no pointer to the
// system: every operation that needs the system's data receives the CSystemData.
// Defaults that a marker type does not override throw a std::runtime_error whose
// fixed text names class and operation.
#pragma once

#include "foundation/ItemStorage.h"
#include "foundation/BasicDefinitions.h"
#include "foundation/SlimVector.h"
#include "foundation/Matrix.h"
#include "foundation/ItemTypes.h"

#include <ostream>

class CNode;
class CSystemData;
class MarkerData;

class CMarker : public tobrel::InItemStorage
{
public:
    CMarker() = default;
    virtual ~CMarker() {}

    //! a new CMarker (caller owns it)
    virtual CMarker* GetClone() const { return new CMarker(*this); }
    //! what the marker is attached to and what it provides
    virtual Marker::Type Type() const;
    //! object number (Type has Body or Object)
    virtual Index GetBodyNumber() const;
    //! node number (Type has Node)
    virtual Index GetNodeNumber() const;
    //! coordinate number (Type has Coordinate)
    virtual Index GetCoordinateNumber() const;

    //! assembly: the node whose three ODE2 coordinates carry the marker's point, for the direct access
    //! of connectors (CObjectConnector::PointMarkerAccess): a point node, or with planar set a planar
    //! rigid-body node (x, y, angle); localPosition points to the marker's offset in the body frame
    //! (its parameter; stays nullptr for none). Base: nullptr (the marker computes its data itself)
    virtual const CNode* GetPointNode(const CSystemData&, const Vector3D*& /*localPosition*/, bool& /*planar*/) const
    {
        return nullptr;
    }
    //! the coordinates among the marker's ODE2 coordinates in a connector (those of its body's nodes in
    //! the body's node order, then those of its node: the order of the connector's coordinate list) on
    //! which its data (position, velocity, orientation, angular velocity, coordinate values) and their
    //! jacobians depend: the jacobians' columns outside them are zero whatever the state. Told by the
    //! structure of the marker (which nodes it reads), never by values; indices into coordinates (any
    //! order, repeats allowed). Returns false if the marker does not tell (then all its coordinates
    //! count). Base: false
    virtual bool GetODE2CoordinateDependencies(const CSystemData& /*systemData*/, ArrayIndex& /*coordinates*/) const { return false; }
    //! how the generalized force of a load of type loadType through the marker (its vector in global axes,
    //! or in the marker's frame with bodyFixed) changes with the marker's coordinates (see LoadDependence),
    //! as the structure of marker, body and node tells. Base: Varies (the derivative is differenced)
    virtual LoadDependence GetLoadDependence(const CSystemData& /*systemData*/, LoadType /*loadType*/, bool /*bodyFixed*/) const
    {
        return LoadDependence::Varies;
    }
    virtual void GetPosition(const CSystemData& systemData, Vector3D& position, ConfigurationType configuration = ConfigurationType::Current) const;
    virtual void GetVelocity(const CSystemData& systemData, Vector3D& velocity, ConfigurationType configuration = ConfigurationType::Current) const;
    virtual void GetRotationMatrix(const CSystemData& systemData, Matrix3D& rotationMatrix, ConfigurationType configuration = ConfigurationType::Current) const;
    virtual void GetAngularVelocity(const CSystemData& systemData, Vector3D& angularVelocity, ConfigurationType configuration = ConfigurationType::Current) const;
    virtual void GetAngularVelocityLocal(const CSystemData& systemData, Vector3D& angularVelocity, ConfigurationType configuration = ConfigurationType::Current) const;
    //! kinematics (and, with computeJacobian, their jacobians) of the current configuration
    virtual void ComputeMarkerData(const CSystemData& systemData, bool computeJacobian, MarkerData& markerData) const;
    //! number of components the marker delivers (1 for a coordinate, 3 for a spatial position, ...)
    virtual Index Dimension() const;
    //! the same for markers whose number of components depends on the system (coordinate vector markers);
    //! the others answer Dimension()
    virtual Index Dimension(const CSystemData& /*systemData*/) const { return Dimension(); }
    //! writes "CMarker\n"
    virtual void Print(std::ostream& os) const { os << "CMarker\n"; }
};

inline std::ostream& operator<<(std::ostream& os, const CMarker& marker)
{
    marker.Print(os);
    return os;
}
