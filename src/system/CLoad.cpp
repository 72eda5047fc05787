/*
 * Turns a load given at a marker into generalized forces on the coordinates, and supplies the
 * throwing defaults of the load base class. ProjectLoad asks the load for its format and kind,
 * picks the matching jacobian from the marker data and multiplies its transpose with the load. The
 * marker data must therefore have been computed with jacobians before the call. Refuse does not
 * return, so defaults with a result type need no return statement.
 */
#include "system/CLoad.h"

#include "foundation/LinearAlgebra.h"
#include "system/MarkerData.h"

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
    // A virtual call: the number comes from the derived load type, since the base version throws.
    os << "  markerNumber = " << GetMarkerNumber() << "\n";
    os << "\n";
}

void ProjectLoad(const CLoad& load, const Vector3D& loadVector, Real loadValue, const MarkerData& markerData, Vector& generalizedLoad)
{
    const bool isVector = load.IsVector();
    switch (load.GetType()) {
    case LoadType::ForceVector:
    case LoadType::MassProportional:
    case LoadType::TorqueVector: {
        const bool torque = load.GetType() == LoadType::TorqueVector;
        if (!isVector) {
            Refuse(torque ? "ComputeLoads(...): illegal force vector format (expected 3D torque)"
                          : "ComputeLoads(...): illegal force vector format (expected 3D load)");
        }
        const Matrix& jacobian = torque ? markerData.rotationJacobian : markerData.positionJacobian;
        if (load.IsBodyFixed()) {
            // The product below expects global axes, so the vector is turned first: with a marker
            // rotated by 90 degrees about z, a local (1, 0, 0) enters as (0, 1, 0).
            const Vector3D globalVector = markerData.orientation * loadVector;
            Zmath::MultMatrixTransposedVectorTemplate(jacobian, globalVector, generalizedLoad);
        } else {
            Zmath::MultMatrixTransposedVectorTemplate(jacobian, loadVector, generalizedLoad);
        }
        break;
    }
    case LoadType::Coordinate: {
        if (isVector) { Refuse("ComputeLoads(...): illegal force vector format (expected 1D load)"); }
        // A vector of one item lets the scalar use the same product as the 3D loads: a jacobian
        // row [0 1 0] and the value 5 give [0 5 0].
        SlimVectorBase<Real, 1> value;
        value[0] = loadValue;
        Zmath::MultMatrixTransposedVectorTemplate(markerData.jacobian, value, generalizedLoad);
        break;
    }
    default: Refuse("ERROR: CSystem::ComputeSystemODE2RHS, LoadType not implemented!");
    }
}
