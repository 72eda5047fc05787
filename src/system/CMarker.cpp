/*
 * Holds the defaults of the marker base class, each of which throws a std::runtime_error naming
 * the called method. A marker type overrides what it can deliver; a request for anything else
 * stops here instead of leaving an output argument unset. Refuse does not return, so methods with
 * a result type need no return statement.
 */
#include "system/CMarker.h"

#include <stdexcept>

namespace {
[[noreturn]] void Refuse(const char* text) { throw std::runtime_error(text); }
} // namespace

Marker::Type CMarker::Type() const { Refuse("Invalid call to CMarker::Type"); }
Index CMarker::GetBodyNumber() const { Refuse("Invalid call to CMarker::GetBodyNumber"); }
Index CMarker::GetNodeNumber() const { Refuse("Invalid call to CMarker::GetNodeNumber"); }
Index CMarker::GetCoordinateNumber() const { Refuse("Invalid call to CMarker::GetCoordinateNumber"); }
void CMarker::GetPosition(const CSystemData&, Vector3D&, ConfigurationType) const { Refuse("Invalid call to CMarker::GetPosition"); }
void CMarker::GetVelocity(const CSystemData&, Vector3D&, ConfigurationType) const { Refuse("Invalid call to CMarker::GetVelocity"); }
void CMarker::GetRotationMatrix(const CSystemData&, Matrix3D&, ConfigurationType) const { Refuse("Invalid call to CMarker::GetRotationMatrix"); }
void CMarker::GetAngularVelocity(const CSystemData&, Vector3D&, ConfigurationType) const { Refuse("Invalid call to CMarker::GetAngularVelocity"); }
void CMarker::GetAngularVelocityLocal(const CSystemData&, Vector3D&, ConfigurationType) const
{
    Refuse("Invalid call to CMarker::GetAngularVelocityLocal");
}
void CMarker::ComputeMarkerData(const CSystemData&, bool, MarkerData&) const { Refuse("Invalid call to CMarker::ComputeMarkerData"); }
// The overload taking the system data forwards here by default, so it throws too unless one of the
// two is overridden.
Index CMarker::Dimension() const { Refuse("Invalid call to CMarker::Dimension"); }
