#include "system/CLoad.h"

#include <stdexcept>

namespace {
[[noreturn]] void Refuse(const char* text) { throw std::runtime_error(text); }
} // namespace

void CLoad::SetMarkerNumber(Index) { Refuse("ERROR: illegal call to CLoad::SetMarkerNumber(...)"); }
Index CLoad::GetMarkerNumber() const { Refuse("ERROR: illegal call to CLoad::GetMarkerNumber() const"); }
LoadType CLoad::GetType() const { Refuse("ERROR: illegal call to CLoad::GetType"); }
bool CLoad::IsVector() const { Refuse("ERROR: illegal call to CLoad::IsVector"); }
bool CLoad::HasUserFunction() const { Refuse("ERROR: illegal call to CLoad::HasUserFunction"); }
Vector3D CLoad::GetLoadVector(const MainSystem&, Real) const { Refuse("ERROR: illegal call to CLoad::GetLoadVector(Real t) const"); }
Real CLoad::GetLoadValue(const MainSystem&, Real) const { Refuse("ERROR: illegal call to CLoad::GetLoadValue(Real t) const"); }
Marker::Type CLoad::RequestedMarkerType() const { Refuse("ERROR: illegal call to CLoad::RequestedMarkerType"); }

void CLoad::Print(std::ostream& os) const
{
    os << "CLoad";
    os << "  markerNumber = " << GetMarkerNumber() << "\n";
    os << "\n";
}
