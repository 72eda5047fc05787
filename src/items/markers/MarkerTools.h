// Lookups shared by the marker types: the body or node a marker is attached to.
// Every lookup reads the item lists with their checked access and tests the
// kind of the item before it is used as such, so a marker that was never
// checked (no assembly yet, or a list changed since) ends in a runtime error
// naming the problem instead of reading a wrong object.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "system/CSystemData.h"
#include "system/CNode.h"
#include "system/CObject.h"

#include <stdexcept>
#include <string>

namespace MarkerTools {

//! the body object number of the system data (out-of-range numbers and objects that are no
//! bodies throw)
inline const CObjectBody& GetBody(const CSystemData& systemData, Index objectNumber)
{
    return systemData.GetObjectBody(objectNumber);
}

//! the node number as a node with second-order coordinates (the position, velocity and
//! rotation operations live there); another node kind throws naming the marker type
inline const CNodeODE2& GetNodeODE2(const CSystemData& systemData, Index nodeNumber, const char* markerClass)
{
    const CNode* node = systemData.GetCNodes()[nodeNumber];
    const CNodeODE2* nodeODE2 = node ? node->AsNodeODE2() : nullptr;
    if (nodeODE2 == nullptr) {
        throw std::runtime_error(std::string(markerClass) + ": node number " + std::to_string(nodeNumber) +
                                 " is not a node with position (ODE2) coordinates");
    }
    return *nodeODE2;
}

//! a node of a planar rigid body (x, y and the angle): its frame turns about z by the angle, so a torque's
//! generalized force through it is constant
inline bool IsPlanarRigidNode(const CNode& node)
{
    return (node.GetType() & Node::RigidBody) != 0 && (node.GetType() & Node::Orientation2D) != 0;
}

//! the load dependence of a marker whose coordinate jacobian is a constant selection of coordinates
inline LoadDependence SelectedCoordinatesLoadDependence(LoadType loadType)
{
    return loadType == LoadType::Coordinate ? LoadDependence::Constant : LoadDependence::Varies;
}

//! the node number (any kind)
inline const CNode& GetNode(const CSystemData& systemData, Index nodeNumber)
{
    return *systemData.GetCNodes()[nodeNumber];
}

//! the super element of object number objectNumber; other objects throw naming the marker type
inline const CObjectSuperElement& GetSuperElement(const CSystemData& systemData, Index objectNumber, const char* markerClass)
{
    const CObjectBody& body = systemData.GetObjectBody(objectNumber);
    if (!IsOfType(body.GetType(), CObjectType::SuperElement)) {
        throw std::runtime_error(std::string(markerClass) + ": object number " + std::to_string(objectNumber) +
                                 " is not a super element");
    }
    return static_cast<const CObjectSuperElement&>(body);
}

} // namespace MarkerTools
