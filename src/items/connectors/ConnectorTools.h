// Operations shared by the penalty connectors and contacts: the velocity check
// of their marker data, the layout of their ODE2 left-hand side over the two
// markers' coordinates (marker 0 first) and the system handed to their Python
// user functions.
//
// A penalty connector's left-hand side is -J0^T v for marker 0 and +J1^T v for
// marker 1, with J the markers' position (force) or rotation (torque) jacobians;
// the system subtracts it from the right-hand side. Everything here works in the
// caller's vectors and allocates nothing once they have their size.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/Matrix.h"
#include "foundation/SlimVector.h"
#include "foundation/Vector.h"
#include "system/CObject.h"
#include "system/CSystemData.h"
#include "system/MainSystemBase.h"
#include "system/MarkerData.h"
#include "items/bodies/GenericBodyTools.h"

#include <pybind11/pybind11.h>
#include <stdexcept>

namespace ConnectorTools {

namespace py = pybind11;

//! throws message (ending in ": marker do not provide velocityLevel information") unless both markers
//! delivered velocities
inline void RequireVelocities(const MarkerDataStructure& markerData, const char* message)
{
    if (!markerData.markerData[0].velocityAvailable || !markerData.markerData[1].velocityAvailable) {
        throw std::runtime_error(message);
    }
}

//! sizes lhs to the columns of both markers' position jacobians (marker 0 first) and clears it;
//! returns the number of columns of marker 0
inline Index ClearLHS(const MarkerDataStructure& markerData, Vector& lhs)
{
    const Index columns0 = markerData.markerData[0].positionJacobian.NumberOfColumns();
    const Index columns1 = markerData.markerData[1].positionJacobian.NumberOfColumns();
    lhs.SetNumberOfItems(columns0 + columns1);
    lhs.SetAll(0.);
    return columns0;
}

//! lhs[offset + j] += factor * (J^T v)[j] for every column j of the 3-row jacobian J
inline void AddTransposedJacobianTimes(const Matrix& jacobian, const Vector3D& v, Real factor, Vector& lhs, Index offset)
{
    const Index columns = jacobian.NumberOfColumns();
    if (columns == 0) { return; }
    if (jacobian.NumberOfRows() != 3) {
        throw std::runtime_error("Zmath::MultMatrixTransposedVectorTemplate(matrix,vector,result): Size mismatch");
    }
    if (offset < 0 || offset + columns > lhs.NumberOfItems()) {
        throw std::runtime_error("ConnectorTools::AddTransposedJacobianTimes: jacobian does not fit into the left-hand side");
    }
    const Real* J = jacobian.GetDataPointer();
    Real* target = lhs.GetDataPointer() + offset;
    for (Index j = 0; j < columns; j++) {
        Real sum = 0.;
        for (Index r = 0; r < 3; r++) { sum += J[r * columns + j] * v[r]; }
        target[j] += factor * sum;
    }
}

//! the point force f acting at marker 1 and -f at marker 0: lhs = [-J0^T f, +J1^T f] (lhs sized and cleared before)
inline void AddPointForce(const MarkerDataStructure& markerData, const Vector3D& force, Vector& lhs)
{
    const Index columns0 = markerData.markerData[0].positionJacobian.NumberOfColumns();
    AddTransposedJacobianTimes(markerData.markerData[1].positionJacobian, force, 1., lhs, columns0);
    AddTransposedJacobianTimes(markerData.markerData[0].positionJacobian, force, -1., lhs, 0);
}

//! the torque acting on marker 1 and its opposite on marker 0, through the rotation jacobians
inline void AddTorque(const MarkerDataStructure& markerData, const Vector3D& torque, Vector& lhs)
{
    const Index columns0 = markerData.markerData[0].positionJacobian.NumberOfColumns();
    AddTransposedJacobianTimes(markerData.markerData[1].rotationJacobian, torque, 1., lhs, columns0);
    AddTransposedJacobianTimes(markerData.markerData[0].rotationJacobian, torque, -1., lhs, 0);
}

//! coordinate connectors: sizes lhs to the columns of both markers' coordinate jacobians (marker 0
//! first) and clears it
inline void ClearCoordinateLHS(const MarkerDataStructure& markerData, Vector& lhs)
{
    lhs.SetNumberOfItems(markerData.markerData[0].jacobian.NumberOfColumns() + markerData.markerData[1].jacobian.NumberOfColumns());
    lhs.SetAll(0.);
}

//! lhs[offset + j] += factor * J(0, j) for the one-row coordinate jacobian J
inline void AddScaledJacobianRow(const Matrix& jacobian, Real factor, Vector& lhs, Index offset)
{
    const Index columns = jacobian.NumberOfColumns();
    if (columns == 0) { return; }
    if (jacobian.NumberOfRows() != 1) {
        throw std::runtime_error("Zmath::MultMatrixTransposedVectorTemplate(matrix,vector,result): Size mismatch");
    }
    if (offset < 0 || offset + columns > lhs.NumberOfItems()) {
        throw std::runtime_error("ConnectorTools::AddScaledJacobianRow: jacobian does not fit into the left-hand side");
    }
    const Real* J = jacobian.GetDataPointer();
    Real* target = lhs.GetDataPointer() + offset;
    for (Index j = 0; j < columns; j++) { target[j] += factor * J[j]; }
}

//! the scalar force f between two coordinates: lhs = [-f J0, +f J1] (lhs sized and cleared before)
inline void AddCoordinateForce(const MarkerDataStructure& markerData, Real force, Vector& lhs)
{
    const Index columns0 = markerData.markerData[0].jacobian.NumberOfColumns();
    AddScaledJacobianRow(markerData.markerData[1].jacobian, force, lhs, columns0);
    AddScaledJacobianRow(markerData.markerData[0].jacobian, -force, lhs, 0);
}

//! the script's MainSystem that owns the connector, for user-function calls
using GenericBodyTools::UserFunctionMainSystem;

//! value gets the three components of v
inline void SetOutput(Vector& value, const Vector3D& v)
{
    value.SetNumberOfItems(3);
    for (Index i = 0; i < 3; i++) { value[i] = v[i]; }
}

//! value gets the one entry x
inline void SetOutput(Vector& value, Real x)
{
    value.SetNumberOfItems(1);
    value[0] = x;
}

} // namespace ConnectorTools
