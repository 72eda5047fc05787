// Operations shared by the constraints (connectors and joints with Lagrange
// multipliers): the equations and jacobian blocks of a switched-off constraint,
// the test that both markers delivered velocities, the flags of the locked axes
// and small kinematic helpers on the marker data.
//
// A constraint that is switched off keeps its multipliers in the system: its
// equations become g = lambda with an identity AE_AE block, so the Newton
// iteration drives the multipliers to zero and no constraint force acts.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/LinearAlgebra.h"
#include "foundation/Matrix.h"
#include "foundation/SlimVector.h"
#include "foundation/Vector.h"
#include "items/connectors/ConnectorTools.h"
#include "system/CObject.h"
#include "foundation/ItemTypes.h"
#include "system/MarkerData.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace ConstraintTools {

//! jacobian flags of a switched-off constraint
inline JacobianType InactiveJacobians() { return JacobianType::AE_AE | JacobianType::AE_AE_function; }
//! the analytic AE_ODE2 block
inline JacobianType PositionJacobians() { return JacobianType::AE_ODE2 | JacobianType::AE_ODE2_function; }
//! the analytic AE_ODE2_t block
inline JacobianType VelocityJacobians() { return JacobianType::AE_ODE2_t | JacobianType::AE_ODE2_t_function; }

//! g = lambda: the equations of a switched-off constraint (and of free axes)
inline void SetToMultipliers(Vector& algebraicEquations, const MarkerDataStructure& markerData)
{
    algebraicEquations.CopyFrom(markerData.lagrangeMultipliers);
}

//! the n x n identity: the AE_AE block of a switched-off constraint
inline void SetIdentity(Matrix& jacobianAE, Index n) { jacobianAE.SetScalarMatrix(n, 1.); }

//! a switched-off constraint (active false): its equations are its multipliers; true when it is switched off
inline bool InactiveEquations(bool active, Vector& algebraicEquations, const MarkerDataStructure& markerData)
{
    if (active) { return false; }
    SetToMultipliers(algebraicEquations, markerData);
    return true;
}

//! a switched-off constraint (active false): only its AE_AE block is announced, the n x n identity; true when
//! it is switched off
inline bool InactiveJacobian(bool active, Matrix& jacobianAE, Index n)
{
    if (active) { return false; }
    SetIdentity(jacobianAE, n);
    return true;
}

//! throws message unless both markers delivered their velocities
using ConnectorTools::RequireVelocities;

//! axis i of a list of axis flags is locked (flag 1); the flags are checked to be 0 or 1 before assembly
inline bool IsLocked(const ArrayIndex& constrainedAxes, Index i) { return constrainedAxes[i] == 1; }

//! true if every entry of the axis flags is 0 or 1 and there are exactly n of them;
//! otherwise errorString explains what the item name expects
inline bool CheckAxisFlags(const ArrayIndex& constrainedAxes, Index n, const char* itemName, std::string& errorString)
{
    bool valid = constrainedAxes.NumberOfItems() == n;
    for (Index i = 0; valid && i < n; i++) { valid = constrainedAxes[i] == 0 || constrainedAxes[i] == 1; }
    if (!valid) {
        errorString = std::string(itemName) + ": constrainedAxes must have " + std::to_string(n) +
                      " entries, each 0 (free) or 1 (locked)";
    }
    return valid;
}

//! the AE_AE block of an active constraint with axis flags: 1 on the diagonal of the free axes (g_i = lambda_i)
inline void SetFreeAxesBlock(Matrix& jacobianAE, const ArrayIndex& constrainedAxes, Index n)
{
    jacobianAE.SetScalarMatrix(n, 0.);
    for (Index i = 0; i < n; i++) {
        if (!IsLocked(constrainedAxes, i)) { jacobianAE(i, i) = 1.; }
    }
}

//! column j of a 3-row marker jacobian (unchecked shape: callers check the row count)
inline Vector3D Column3(const Matrix& m, Index j) { return Vector3D({m(0, j), m(1, j), m(2, j)}); }

//! rows 0 .. rows-1 of SetPositionDifferenceRows for marker jacobians of N0 and N1 columns (row-major
//! target of rows x (N0 + N1), sizes checked by the caller): the same entries, the loops unrolled
template <Index N0, Index N1, class TLocked>
inline void PositionDifferenceRowsFixed(Real* target, const Real* p0, const Real* p1, Index rows, TLocked locked)
{
    for (Index i = 0; i < rows; i++, target += N0 + N1, p0 += N0, p1 += N1) {
        const bool isLocked = locked(i);
        for (Index j = 0; j < N0; j++) { target[j] = isLocked ? -p0[j] : 0.; }
        for (Index k = 0; k < N1; k++) { target[N0 + k] = isLocked ? p1[k] : 0.; }
    }
}

//! the jacobian of the position difference p1 - p0 of the two markers in rows 0 .. rows-1, sized
//! rows x (n0 + n1): per component the row [-P0 | P1], a zero row where locked(i) is false
template <class TLocked>
inline void SetPositionDifferenceRows(Matrix& jacobianODE2, const MarkerDataStructure& markerData, Index rows, TLocked locked)
{
    const Matrix& P0 = markerData.markerData[0].positionJacobian;
    const Matrix& P1 = markerData.markerData[1].positionJacobian;
    const Index n0 = P0.NumberOfColumns();
    const Index n1 = P1.NumberOfColumns();
    if ((n0 != 0 && P0.NumberOfRows() < rows) || (n1 != 0 && P1.NumberOfRows() < rows)) {
        tobrel::ThrowRuntimeError("Matrix::operator()(Index, Index) const: request of invalid row");
    }
    jacobianODE2.SetNumberOfRowsAndColumns(rows, n0 + n1);
    // row-major storage: the sizes are checked above, the rows are copied without per-entry checks
    Real* target = jacobianODE2.GetDataPointer();
    const Real* p0 = P0.GetDataPointer();
    const Real* p1 = P1.GetDataPointer();
    // the common markers: points with three coordinates each, or one of them on the ground
    if (n0 == 3 && n1 == 3) { return PositionDifferenceRowsFixed<3, 3>(target, p0, p1, rows, locked); }
    if (n0 == 0 && n1 == 3) { return PositionDifferenceRowsFixed<0, 3>(target, p0, p1, rows, locked); }
    if (n0 == 3 && n1 == 0) { return PositionDifferenceRowsFixed<3, 0>(target, p0, p1, rows, locked); }
    for (Index i = 0; i < rows; i++) {
        const bool isLocked = locked(i);
        Real* row = target + i * (n0 + n1);
        const Real* row0 = p0 + i * n0;
        const Real* row1 = p1 + i * n1;
        for (Index j = 0; j < n0; j++) { row[j] = isLocked ? -row0[j] : 0.; }
        for (Index k = 0; k < n1; k++) { row[n0 + k] = isLocked ? row1[k] : 0.; }
    }
}

//! an empty block (0 x 0): sized only if it is not empty already
inline void SetEmpty(Matrix& m)
{
    if (m.NumberOfRows() != 0 || m.NumberOfColumns() != 0) { m.SetNumberOfRowsAndColumns(0, 0); }
}

//! throws naming className unless the jacobian has 3 rows (or no columns: a marker on ground)
inline void RequireThreeRows(const Matrix& m, const char* className)
{
    if (m.NumberOfRows() != 3 && m.NumberOfColumns() != 0) {
        throw std::runtime_error(std::string(className) + ": marker jacobian must have 3 rows, but has " + std::to_string(m.NumberOfRows()));
    }
}

//! throws naming className unless the position and rotation jacobians of both markers have 3 rows
inline void RequireRigidJacobians(const MarkerDataStructure& markerData, const char* className)
{
    for (const MarkerData& m : markerData.markerData) {
        RequireThreeRows(m.positionJacobian, className);
        RequireThreeRows(m.rotationJacobian, className);
    }
}

//! rotation matrix of the Tait-Bryan angles x, y, z: Rx(phi0) Ry(phi1) Rz(phi2)
inline Matrix3D RxyzAnglesToRotationMatrix(Real phi0, Real phi1, Real phi2)
{
    const Real c0 = cos(phi0), s0 = sin(phi0), c1 = cos(phi1), s1 = sin(phi1), c2 = cos(phi2), s2 = sin(phi2);
    return Matrix3D(3, 3, {c1 * c2, -c1 * s2, s1,
                           c0 * s2 + s0 * s1 * c2, c0 * c2 - s0 * s1 * s2, -s0 * c1,
                           s0 * s2 - c0 * s1 * c2, s0 * c2 + c0 * s1 * s2, c0 * c1});
}

} // namespace ConstraintTools
