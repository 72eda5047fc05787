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

inline std::ostream& operator<<(std::ostream& os, const CLoad& load)
{
    load.Print(os);
    return os;
}
