// Operations shared by the node types: positions from reference values plus
// displacements, and the common pattern of the nodes' output variables.
#pragma once

#include "foundation/ErrorReporting.h"
#include "system/CNode.h"
#include "items/nodes/RotationParameterisations.h"

#include <string>

namespace NodeTools {

//! true for the configurations in which the coordinate outputs are offered
inline bool IsCoordinateOutputConfiguration(ConfigurationType configuration)
{
    return configuration == ConfigurationType::Initial || configuration == ConfigurationType::Current ||
           configuration == ConfigurationType::Reference || configuration == ConfigurationType::Visualization;
}

//! reference value i plus displacement i of the configuration (the reference alone for Reference)
inline Real ReferencePlusDisplacement(const CNodeODE2& node, ConfigurationType configuration, Index i, const LinkedDataVector& ref)
{
    if (configuration == ConfigurationType::Reference) { return ref[i]; }
    return ref[i] + node.GetCoordinateVector(configuration)[i];
}

//! position from the first `dimension` coordinates (2: z = 0, 1: y = z = 0)
inline Vector3D NodePosition(const CNodeODE2& node, ConfigurationType configuration, Index dimension)
{
    LinkedDataVector ref = node.GetReferenceCoordinateVector();
    Vector3D position({0., 0., 0.});
    if (configuration == ConfigurationType::Reference) {
        for (Index i = 0; i < dimension; i++) { position[i] = ref[i]; }
    } else {
        LinkedDataVector q = node.GetCoordinateVector(configuration);
        for (Index i = 0; i < dimension; i++) { position[i] = ref[i] + q[i]; }
    }
    return position;
}

//! the first `dimension` items of a view, zero-padded to 3
inline Vector3D FirstItems(const LinkedDataVector& v, Index dimension)
{
    Vector3D result({0., 0., 0.});
    for (Index i = 0; i < dimension; i++) { result[i] = v[i]; }
    return result;
}

inline void CopyMatrixRowByRow(const Matrix3D& A, Vector& value)
{
    value.SetNumberOfItems(9);
    for (Index i = 0; i < 3; i++) {
        for (Index j = 0; j < 3; j++) { value[3 * i + j] = A(i, j); }
    }
}

//! the output variables common to all ODE2 node types. A type the node does not offer
//! (not in GetOutputVariableTypes) is reported through SysError; a coordinate output in a
//! configuration other than Initial, Current, Reference, Visualization through PyError;
//! value is then unchanged. rotation(configuration) gives the node's "Rotation" output.
template <class TNode, class TRotation>
void ODE2NodeOutputVariable(const TNode& node, OutputVariableType variableType, ConfigurationType configuration, Vector& value,
                            const char* className, TRotation rotation, bool hasNoCoordinates = false)
{
    const bool offered = FlagBits(variableType) != 0 && IsOfType(node.GetOutputVariableTypes(), variableType);
    if (offered) {
        switch (variableType) {
        case OutputVariableType::Position: value = node.GetPosition(configuration); return;
        case OutputVariableType::Displacement: value = node.GetPosition(configuration) - node.GetPosition(ConfigurationType::Reference); return;
        case OutputVariableType::Velocity: value = node.GetVelocity(configuration); return;
        case OutputVariableType::Acceleration: value = node.GetAcceleration(configuration); return;
        case OutputVariableType::RotationMatrix: CopyMatrixRowByRow(node.GetRotationMatrix(configuration), value); return;
        case OutputVariableType::AngularVelocity: value = node.GetAngularVelocity(configuration); return;
        case OutputVariableType::AngularVelocityLocal: value = node.GetAngularVelocityLocal(configuration); return;
        case OutputVariableType::AngularAcceleration: value = node.GetAngularAcceleration(configuration); return;
        case OutputVariableType::Rotation: value = rotation(configuration); return;
        case OutputVariableType::Coordinates:
        case OutputVariableType::Coordinates_t:
        case OutputVariableType::Coordinates_tt:
            if (!IsCoordinateOutputConfiguration(configuration)) {
                PyError(std::string(className) + "::GetOutputVariable: invalid configuration");
                return;
            }
            if (hasNoCoordinates) { value.SetNumberOfItems(0); return; }
            if (variableType == OutputVariableType::Coordinates) { value = node.GetCoordinateVector(configuration); }
            else if (variableType == OutputVariableType::Coordinates_t) { value = node.GetCoordinateVector_t(configuration); }
            else { value = node.GetCoordinateVector_tt(configuration); }
            return;
        default: break;
        }
    }
    SysError(std::string(className) + "::GetOutputVariable failed");
}

//! no "Rotation" output
struct NoRotation {
    Vector3D operator()(ConfigurationType) const { return Vector3D({0., 0., 0.}); }
};

} // namespace NodeTools
