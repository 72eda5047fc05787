// Base of all computational loads: a force, torque or generalized force applied
// through one marker. A load keeps no pointer to the system; the load value
// receives the MainSystem (for a Python user function). Defaults that a load
// type does not override throw a std::runtime_error naming class and operation.
#pragma once

#include "foundation/ItemStorage.h"
#include "foundation/BasicDefinitions.h"
#include "foundation/SlimVector.h"
#include "foundation/ItemTypes.h"

#include <ostream>

class MainSystem;
class MarkerData;

class CLoad : public tobrel::InItemStorage
{
public:
    CLoad() = default;
    virtual ~CLoad() {}

    //! a new CLoad (caller owns it)
    virtual CLoad* GetClone() const { return new CLoad(*this); }
    virtual void SetMarkerNumber(Index markerNumber);
    virtual Index GetMarkerNumber() const;
    //! the load kind; equals RequestedMarkerType()
    virtual LoadType GetType() const;
    //! true for a 3D vector load (force, torque, mass-proportional), false for a scalar load
    virtual bool IsVector() const;
    //! the vector is given in the marker's frame
    virtual bool IsBodyFixed() const { return false; }
    //! a Python load user function is set
    virtual bool HasUserFunction() const;
    //! load vector at time t: user function result or parameter value (not scaled by the load factor)
    virtual Vector3D GetLoadVector(const MainSystem& mainSystem, Real t) const;
    //! scalar load at time t: user function result or parameter value (not scaled by the load factor)
    virtual Real GetLoadValue(const MainSystem& mainSystem, Real t) const;
    //! Marker::Type flags the load needs from its marker
    virtual Marker::Type RequestedMarkerType() const;
    //! writes "CLoad  markerNumber = <n>\n\n"
    virtual void Print(std::ostream& os) const;
};

//! the generalized force of load through the data of its marker (with jacobians) into generalizedLoad: J^T f
//! with f = loadVector (turned by the marker's orientation for a body-fixed load) for forces and
//! mass-proportional loads (J the position or mass-integral jacobian) and torques (the rotation jacobian),
//! J^T loadValue for coordinate loads; not scaled by the load factor. Throws for a value of the wrong format
//! and a load type without a projection.
void ProjectLoad(const CLoad& load, const Vector3D& loadVector, Real loadValue, const MarkerData& markerData, Vector& generalizedLoad);

inline std::ostream& operator<<(std::ostream& os, const CLoad& load)
{
    load.Print(os);
    return os;
}
