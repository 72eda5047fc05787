// Operations shared by the generic ODE2 and ODE1 objects: node checks of their
// node lists, the offsets of their stacked coordinates and the system and time
// handed to their Python user functions.
#pragma once

#include "foundation/ErrorReporting.h"
#include "system/CObject.h"
#include "system/CNode.h"
#include "system/CSystemData.h"
#include "system/MainSystemBase.h"

#include <pybind11/pybind11.h>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace GenericBodyTools {

//! number of nodes of the system the object belongs to (0 while unattached)
inline Index NumberOfSystemNodes(const CObject& object)
{
    const CSystemData* data = object.GetCSystemData();
    return data ? data->GetCNodes().NumberOfItems() : 0;
}

//! true if nodeNumber addresses an existing node of the object's system
inline bool IsExistingNode(const CObject& object, Index nodeNumber)
{
    return nodeNumber >= 0 && nodeNumber < NumberOfSystemNodes(object);
}

//! the Python MainSystem of the object's system, for user-function calls
inline py::object UserFunctionMainSystem(const CObject& object)
{
    const CSystemData* data = object.GetCSystemData();
    if (!data || !data->GetMainSystemBacklink()) { throw std::runtime_error("user function called for an object without system"); }
    return data->GetMainSystemBacklink()->GetPythonObject();
}

//! time of the current state (the t of user functions)
inline Real CurrentTime(const CObject& object)
{
    const CSystemData* data = object.GetCSystemData();
    return data ? data->GetCData().currentState.time : 0.;
}

//! the items of a vector as a new Python list
inline py::list VectorToList(const Vector& v)
{
    py::list list(v.NumberOfItems());
    for (Index i = 0; i < v.NumberOfItems(); i++) { list[i] = py::float_(v[i]); }
    return list;
}

//! adds factor times the numbers of a Python sequence to result; a length other than the
//! result's throws the vector operation's size error
inline void AddSequence(const py::handle& sequence, Real factor, Vector& result, bool subtract)
{
    auto values = py::cast<std::vector<Real>>(sequence);
    if (static_cast<Index>(values.size()) != result.NumberOfItems()) {
        throw std::runtime_error(subtract ? "VectorBase::operator-=: incompatible size of vectors"
                                          : "VectorBase::operator+=: incompatible size of vectors");
    }
    for (Index i = 0; i < result.NumberOfItems(); i++) { result[i] += factor * values[static_cast<size_t>(i)]; }
}


//! the number of coordinates a node adds to the object's stack (ODE1 or ODE2)
using NodeCoordinatesCount = Index (CNode::*)() const;

//! the offset of each node's coordinates in the stacked coordinates of the object; a node
//! number that addresses no node raises the Python error invalidNodeMessage
inline void SetCoordinateOffsets(const CObject& object, const ArrayIndex& nodes, ArrayIndex& offsets, NodeCoordinatesCount count,
                                 const char* invalidNodeMessage)
{
    offsets.SetNumberOfItems(nodes.NumberOfItems());
    Index sum = 0;
    for (Index i = 0; i < nodes.NumberOfItems(); i++) {
        offsets[i] = sum;
        if (IsExistingNode(object, nodes[i])) { sum += (object.GetCNode(i)->*count)(); }
        else { PyError(invalidNodeMessage); }
    }
}

//! the number of stacked coordinates from the offsets and the last node (0 while the offsets
//! do not fit the node list)
inline Index StackedCoordinatesSize(const CObject& object, const ArrayIndex& nodes, const ArrayIndex& offsets, NodeCoordinatesCount count)
{
    const Index n = nodes.NumberOfItems();
    if (n == 0 || offsets.NumberOfItems() != n) { return 0; }
    Index size = offsets[n - 1];
    if (IsExistingNode(object, nodes[n - 1])) { size += (object.GetCNode(n - 1)->*count)(); }
    return size;
}

//! checks of the node list made before assembly: at least one node, and every node existing
//! and of the coordinate group the object stacks (coordinates: "ODE1" or "ODE2")
inline bool CheckNodeList(const CObject& object, const ArrayIndex& nodeNumbers, CNodeGroup group, const std::string& coordinates,
                          std::string& errorString)
{
    const std::string name = "ObjectGeneric" + coordinates;
    const Index numberOfNodes = object.GetNumberOfNodes();
    if (numberOfNodes == 0) {
        errorString = name + ": has 0 nodes, but must have at least 1 node";
        return false;
    }
    for (Index j = 0; j < numberOfNodes; j++) {
        if (!IsExistingNode(object, nodeNumbers[j])) {
            errorString = name + ": local node " + std::to_string(j) + " has invalid node number " + std::to_string(nodeNumbers[j]);
            return false;
        }
        const CNode* node = object.GetCNode(j);
        if (!HasAnyFlag(node->GetNodeGroup(), group)) {
            errorString = name + ": local node " + std::to_string(j) + " has invalide node type " + Node::GetTypeString(node->GetType()) +
                          ", but should be " + coordinates + " node (node group " + coordinates + "variables)";
            return false;
        }
    }
    return true;
}

//! an optional vector of the object is empty or has one item per coordinate; total is the
//! opening "ObjectGeneric...: total ... coordinates of nodes is <n>" of the message
inline bool CheckOptionalVectorSize(Index vectorSize, Index totalCoordinates, const std::string& total, const char* vectorName,
                                    std::string& errorString)
{
    if (vectorSize != 0 && vectorSize != totalCoordinates) {
        errorString = total + ", but " + vectorName + " has size " + std::to_string(vectorSize);
        return false;
    }
    return true;
}

//! an optional matrix of the object is empty or n x n (n = totalCoordinates)
inline bool CheckOptionalMatrixSize(const Matrix& matrix, Index totalCoordinates, const std::string& total, const std::string& matrixName,
                                    std::string& errorString)
{
    const Index r = matrix.NumberOfRows(), c = matrix.NumberOfColumns();
    if ((r == 0 && c == 0) || (r == totalCoordinates && c == totalCoordinates)) { return true; }
    errorString = total + ", but " + matrixName + " has size (" + std::to_string(r) + " x " + std::to_string(c) + ")";
    return false;
}

} // namespace GenericBodyTools
