// Operations shared by the body types: checked access to the body's node, the
// kinematics of body-fixed points of rigid bodies (in space and in the plane)
// and small helpers for access functions and output values.
#pragma once

#include "foundation/ErrorReporting.h"
#include "foundation/LinearAlgebra.h"
#include "system/CObject.h"
#include "system/CNode.h"
#include "items/nodes/RotationParameterisations.h"

#include <stdexcept>
#include <string>
#include <type_traits>

namespace BodyTools {

//! the object's local node 0 as node class TNode; a node of another class (or a
//! missing node) throws instead of being reinterpreted
template <class TNode>
const TNode& NodeAs(const CObject& object, const char* className)
{
    const CNode* node = object.GetCNode(0);
    const TNode* typed = nullptr;
    if constexpr (std::is_same_v<TNode, CNodeODE2>) {
        typed = node ? node->AsNodeODE2() : nullptr;
    } else if constexpr (std::is_same_v<TNode, CNodeRigidBody>) {
        typed = node ? node->AsNodeRigidBody() : nullptr;
    } else {
        typed = dynamic_cast<const TNode*>(node);
    }
    if (typed == nullptr) {
        throw std::runtime_error(std::string(className) + ": node " + std::to_string(object.GetNodeNumber(0)) +
                                 " is not of the node type the object requires");
    }
    return *typed;
}

//! the load dependence of a body whose points, and their mass integral, are linear in its coordinates
//! with a constant orientation (mass points): forces and mass-proportional loads are constant
inline LoadDependence TranslatingBodyLoadDependence(LoadType loadType, bool bodyFixed)
{
    return (loadType == LoadType::ForceVector && !bodyFixed) || loadType == LoadType::MassProportional ? LoadDependence::Constant
                                                                                                      : LoadDependence::Varies;
}

//! the rotation coordinates of a spatial rigid-body node (after its displacements) that starts at local index
//! offset of a body, appended to coordinates; false for a node whose velocities are no rates of its
//! coordinates (a Lie-group node)
inline bool AppendRotationParameterCoordinates(const CNodeRigidBody& node, Index offset, ArrayIndex& coordinates)
{
    if ((node.GetType() & Node::RotationLieGroup) != 0) { return false; }
    const Index first = offset + node.GetNumberOfDisplacementCoordinates();
    for (Index k = 0; k < node.GetNumberOfRotationCoordinates(); k++) { coordinates.Append(first + k); }
    return true;
}

//! the single node of a single-noded body; local index 0 only
inline Index SingleNodeNumber(Index nodeNumber, Index localIndex, const char* className)
{
    if (localIndex != 0) {
        throw std::runtime_error(std::string(className) + "::GetNodeNumber: invalid local node number " + std::to_string(localIndex));
    }
    return nodeNumber;
}

inline Vector3D Zero3() { return Vector3D({0., 0., 0.}); }

inline Matrix3D Unit3()
{
    return Matrix3D(3, 3, {1., 0., 0., 0., 1., 0., 0., 0., 1.});
}

//! value = the three items of v
inline void SetValue(Vector& value, const Vector3D& v)
{
    value.SetNumberOfItems(3);
    for (Index i = 0; i < 3; i++) { value[i] = v[i]; }
}

//! value = the 9 entries of A, row by row
inline void SetValueRowByRow(Vector& value, const Matrix3D& A)
{
    value.SetNumberOfItems(9);
    for (Index i = 0; i < 3; i++) {
        for (Index j = 0; j < 3; j++) { value[3 * i + j] = A(i, j); }
    }
}

inline void SetScalarValue(Vector& value, Real x)
{
    value.SetNumberOfItems(1);
    value[0] = x;
}

//! A^T v
inline Vector3D TransposedTimes(const Matrix3D& A, const Vector3D& v)
{
    Vector3D result;
    for (Index j = 0; j < 3; j++) { result[j] = A(0, j) * v[0] + A(1, j) * v[1] + A(2, j) * v[2]; }
    return result;
}

inline bool IsZero(const Vector3D& v) { return v[0] == 0. && v[1] == 0. && v[2] == 0.; }

// ---------------------------------------------------------------------------
// body-point kinematics of rigid bodies (the node carries position and rotation)

//! node position + A p
inline Vector3D RigidBodyPointPosition(const CNodeODE2& node, const Vector3D& p, ConfigurationType c)
{
    return node.GetPosition(c) + node.GetRotationMatrix(c) * p;
}

//! node velocity + A (omegaLocal x p)
inline Vector3D RigidBodyPointVelocity(const CNodeODE2& node, const Vector3D& p, ConfigurationType c)
{
    return node.GetVelocity(c) + node.GetRotationMatrix(c) * node.GetAngularVelocityLocal(c).CrossProduct(p);
}

//! node acceleration + alpha x s + omega x (omega x s), s = A p (omega, alpha global)
inline Vector3D RigidBodyPointAcceleration(const CNodeODE2& node, const Vector3D& p, ConfigurationType c)
{
    Vector3D s = node.GetRotationMatrix(c) * p;
    Vector3D omega = node.GetAngularVelocity(c);
    return node.GetAcceleration(c) + node.GetAngularAcceleration(c).CrossProduct(s) + omega.CrossProduct(omega.CrossProduct(s));
}

//! node position in c - node position in the reference configuration
inline Vector3D NodeDisplacement(const CNodeODE2& node, ConfigurationType c)
{
    return node.GetPosition(c) - node.GetPosition(ConfigurationType::Reference);
}

//! the output variables both rigid bodies (in space and in the plane) compute alike, for the
//! body point localPosition; false for any other variable, which the body handles itself
template <class TBody>
bool RigidBodyOutputVariable(const TBody& body, const CNodeODE2& node, OutputVariableType variableType, const Vector3D& localPosition,
                             ConfigurationType configuration, Vector& value)
{
    const Vector3D& p = localPosition;
    switch (variableType) {
    case OutputVariableType::Position: SetValue(value, body.GetPosition(p, configuration)); break;
    case OutputVariableType::Displacement:
        SetValue(value, body.GetPosition(p, configuration) - body.GetPosition(p, ConfigurationType::Reference));
        break;
    case OutputVariableType::Velocity: SetValue(value, body.GetVelocity(p, configuration)); break;
    case OutputVariableType::VelocityLocal:
        SetValue(value, TransposedTimes(node.GetRotationMatrix(configuration), body.GetVelocity(p, configuration)));
        break;
    case OutputVariableType::Acceleration: SetValue(value, RigidBodyPointAcceleration(node, p, configuration)); break;
    case OutputVariableType::RotationMatrix: SetValueRowByRow(value, node.GetRotationMatrix(configuration)); break;
    case OutputVariableType::AngularVelocity: SetValue(value, node.GetAngularVelocity(configuration)); break;
    case OutputVariableType::AngularAcceleration: SetValue(value, node.GetAngularAcceleration(configuration)); break;
    default: return false;
    }
    return true;
}

//! GetLinearODE2LHS of a body whose left-hand side is identically zero (its
//! forces come from connectors and loads only): all three terms zero
inline bool NoODE2LHS(const Matrix*& stiffness, const Matrix*& damping, const Vector*& force)
{
    stiffness = nullptr;
    damping = nullptr;
    force = nullptr;
    return true;
}

} // namespace BodyTools
