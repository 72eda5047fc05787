// Node bases: defaults, coordinate accessors and configuration selectors.
#include "system/CNode.h"
#include "system/CSystemState.h"

#include <stdexcept>
#include <string>

using tobrel::ThrowRuntimeError;

namespace {
//! item g + i of a state vector, both bounds tested (an unnumbered node has g = -1)
Real& StateItem(const Vector& vector, Index globalIndex)
{
    if (!tobrel::IndexInRange(globalIndex, vector.NumberOfItems())) {
        ThrowRuntimeError("VectorBase::operator[]: request of invalid item");
    }
    // The vector is const, but its data pointer yields a writable reference, so a const node
    // accessor can still change the state. The reference points into the vector's storage and must
    // not be kept across a reallocation of the state.
    return vector.GetDataPointer()[globalIndex];
}

//! a node whose number of coordinates changed after it was numbered no longer matches the
//! assembled states: its range would read the coordinates of other nodes or beyond the states
void CheckAssembledCount(Index count, Index assembledCount, const char* where)
{
    // Example: a node numbered with 3 coordinates from index 6 owns 6, 7 and 8. If it now reports
    // 4, its range would reach index 9, which belongs to another node or lies past the end; 4
    // differs from 3, so the exception below is thrown.
    if (assembledCount < 0 || count == assembledCount) { return; } // not numbered: the view's own test
    throw std::runtime_error(std::string(where) + ": the node has " + std::to_string(count) + " coordinates, but had " +
                             std::to_string(assembledCount) +
                             " when the system was assembled; call Assemble() after changing the number of coordinates");
}

//! item g + i of a node's state range, after the local index test against the node's count
Real& NodeStateItem(const Vector& vector, Index globalIndex, Index i, Index n, Index assembledCount, const char* message)
{
    // The local test has to come before the sum: with globalIndex 6 and n = 3, i = 4 gives 10,
    // which can be a valid item of the whole vector but belongs to another node. The bounds test
    // in StateItem alone would accept it.
    if (!tobrel::IndexInRange(i, n)) { ThrowRuntimeError(message); }
    CheckAssembledCount(n, assembledCount, message);
    return StateItem(vector, globalIndex + i);
}

//! the view on a node's range of a state vector (both bounds tested by the view)
LinkedDataVector NodeStateView(const Vector& vector, Index globalIndex, Index count, Index assembledCount, const char* where)
{
    // Tested ahead of the range so that a changed coordinate count is reported as such, with the
    // advice to assemble again, and not as a configuration that was never filled.
    CheckAssembledCount(count, assembledCount, where);
    // Example: a state still empty has 0 items, so a node with 3 coordinates at index 0 gives 0 >
    // -3 and throws; with 9 items and index 6, 6 > 6 is false and the view is made. Subtracting
    // count avoids a sum that could overflow. An empty range or a negative index skips this
    // message and is left to the view.
    if (count > 0 && globalIndex >= 0 && globalIndex > vector.NumberOfItems() - count) {
        // the start-of-step and visualization states are sized by a solve, not by the assembly
        ThrowRuntimeError("CNode: the configuration holds no coordinates of the node yet (the start-of-step and visualization "
                          "configurations are filled by a solve)");
    }
    // The view refers to the state vector's own items, so it is valid only as long as that vector
    // keeps its storage. Fetch it anew after an assembly instead of keeping it.
    return LinkedDataVector(vector, globalIndex, count);
}

CData& CheckedCData(CData* cData)
{
    // The accessors below select a state from the result within the same expression, so the null
    // test has to happen here, before any member is touched. A node that was created but not yet
    // linked to a system ends in this exception.
    if (cData == nullptr) { ThrowRuntimeError("CNode: node is not linked to a system (cData is null)"); }
    return *cData;
}

//! "<opening><g>, size=<n>):CNode", the Print of every node base with a coordinate range
void PrintNodeRange(std::ostream& os, const CNode& node, const char* opening, Index globalIndex, Index size)
{
    os << opening << globalIndex << ", size=" << size << "):";
    // The qualified name switches off virtual dispatch. A plain node.Print(os) would call the
    // derived Print again, which calls this helper, and the recursion would not end.
    node.CNode::Print(os);
}
} // namespace

// ---------------------------------------------------------------------------
// CNode
CNode* CNode::GetClone() const { return new CNode(*this); }

// Also the tail of the text that PrintNodeRange writes for the derived bases, so a change here
// shows up in their output as well.
void CNode::Print(std::ostream& os) const { os << "CNode"; }

// The assembly chooses the setter by the node's group. A node type whose group includes
// ODE2variables has to override this one, otherwise numbering stops with this exception instead of
// leaving the node without an index.
void CNode::SetGlobalODE2CoordinateIndex(Index) { ThrowRuntimeError("CNode::SetGlobalODE2CoordinateIndex(): call illegal"); }
void CNode::SetGlobalODE1CoordinateIndex(Index) { ThrowRuntimeError("CNode::SetGlobalODE1CoordinateIndex(): call illegal"); }
// Needed by two sorts of nodes: those with algebraic coordinates alone, and ODE2 nodes whose group
// also includes AEvariables. The latter receive both indices in the same pass of the assembly.
void CNode::SetGlobalAECoordinateIndex(Index) { ThrowRuntimeError("CNode::SetGlobalAECoordinateIndex(): call illegal"); }
void CNode::SetGlobalDataCoordinateIndex(Index) { ThrowRuntimeError("CNode::SetGlobalDataCoordinateIndex(): call illegal"); }

Index CNode::GetNumberOfStateCoordinates() const
{
    // ODE2 coordinates count twice because a second-order equation has a position and a velocity
    // as its state. Example: 3 ODE2, 1 AE and no ODE1 coordinates give 2*3 + 1 + 0 = 7, while
    // GetNumberOfCoordinates gives 4 for the same node.
    return 2 * GetNumberOfODE2Coordinates() + GetNumberOfAECoordinates() + GetNumberOfODE1Coordinates();
}

Index CNode::GetNumberOfCoordinates() const
{
    // Each coordinate counts once here, whatever the order of its equation. Data coordinates are
    // left out of the sum, as they are in the state count above: 2 data coordinates and nothing
    // else add up to 0.
    return GetNumberOfODE2Coordinates() + GetNumberOfODE1Coordinates() + GetNumberOfAECoordinates();
}

// A zero sum means no ODE2, ODE1 or AE coordinates; it does not tell whether the node has data
// coordinates. Ask GetNumberOfDataCoordinates for those.
bool CNode::HasNoCoordinates() const { return GetNumberOfCoordinates() == 0; }

// The base has no coordinate range of its own, so the accessors from here on have nothing to
// return and throw. The ODE2, ODE1 and data bases further down replace those that their states can
// serve.
Real& CNode::GetCurrentCoordinate(Index) const { ThrowRuntimeError("CNode::GetCurrentCoordinate"); }
LinkedDataVector CNode::GetInitialCoordinateVector() const { ThrowRuntimeError("CNode::GetInitialCoordinateVector"); }
LinkedDataVector CNode::GetCurrentCoordinateVector() const { ThrowRuntimeError("CNode::GetCurrentCoordinateVector"); }
LinkedDataVector CNode::GetCoordinateVector(ConfigurationType) const { ThrowRuntimeError("CNode::GetCoordinateVector"); }
// The view macro below generates no accessor for reference values, so the node type has to supply
// them. Without an override, the Reference case of the ODE2 and ODE1 selectors ends in this
// exception.
LinkedDataVector CNode::GetReferenceCoordinateVector() const { ThrowRuntimeError("CNode::GetReferenceCoordinateVector: call illegal"); }
LinkedDataVector CNode::GetStartOfStepCoordinateVector() const { ThrowRuntimeError("CNode::GetStartOfStepCoordinateVector: call illegal"); }
LinkedDataVector CNode::GetVisualizationCoordinateVector() const { ThrowRuntimeError("CNode::GetVisualizationCoordinateVector: call illegal"); }

// The assembly reads the number of coordinates of a kind before it asks for the index, because a
// node lacking that kind may end here. Keep that order in new callers: a count of 0 means there is
// no index to ask for.
Index CNode::GetGlobalODE2CoordinateIndex() const { ThrowRuntimeError("CNode::GetGlobalODE2CoordinateIndex"); }
Index CNode::GetGlobalODE1CoordinateIndex() const { ThrowRuntimeError("CNode::GetGlobalODE1CoordinateIndex"); }
Index CNode::GetGlobalAECoordinateIndex() const { ThrowRuntimeError("CNode::GetGlobalAECoordinateIndex"); }
Index CNode::GetGlobalDataCoordinateIndex() const { ThrowRuntimeError("CNode::GetGlobalDataCoordinateIndex"); }

OutputVariableType CNode::GetOutputVariableTypes() const { ThrowRuntimeError("ERROR: illegal call to CNode::GetOutputVariableTypes"); }
void CNode::GetOutputVariable(OutputVariableType, ConfigurationType, Vector&) const
{
    ThrowRuntimeError("ERROR: illegal call to CNode::GetOutputVariable");
}
// Every concrete node type must override this: the assembly asks each node for its group first and
// decides from the answer which coordinates to number.
CNodeGroup CNode::GetNodeGroup() const { ThrowRuntimeError("CNode::GetNodeGroup"); }
Node::Type CNode::GetType() const { ThrowRuntimeError("CNode::GetType"); }

// ---------------------------------------------------------------------------
// CNodeODE2
CNode* CNodeODE2::GetClone() const { return new CNodeODE2(*this); }

void CNodeODE2::Print(std::ostream& os) const
{
    // A node at index 6 with 3 coordinates prints as "CNodeODE2(ODE2Index=6, size=3):CNode".
    // Before numbering, the index shown is -1.
    PrintNodeRange(os, *this, "CNodeODE2(ODE2Index=", globalODE2CoordinateIndex, GetNumberOfODE2Coordinates());
}

Real& CNodeODE2::GetCurrentCoordinate(Index i) const
{
    // The tests run from the outside in: the link to the system, i against the node's count, the
    // count against the assembled one, and last the global index against the state vector. The
    // result is a reference into the current state, so assigning to it changes what later
    // evaluations read.
    return NodeStateItem(CheckedCData(cData).currentState.ODE2Coords, globalODE2CoordinateIndex, i, GetNumberOfODE2Coordinates(), assembledODE2Coordinates,
                         "ERROR: CNodeODE2::GetCurrentCoordinate: index out of range");
}
Real& CNodeODE2::GetCurrentCoordinate_t(Index i) const
{
    // Velocities are stored with the same numbering as the coordinates, so index and counts are
    // those of GetCurrentCoordinate and only the vector differs.
    return NodeStateItem(CheckedCData(cData).currentState.ODE2Coords_t, globalODE2CoordinateIndex, i, GetNumberOfODE2Coordinates(), assembledODE2Coordinates,
                         "ERROR: CNodeODE2::GetCurrentCoordinate_t: index out of range");
}
Real& CNodeODE2::GetCurrentCoordinate_tt(Index i) const
{
    // The accelerations share this numbering too; one global index per node serves all three time
    // levels.
    return NodeStateItem(CheckedCData(cData).currentState.ODE2Coords_tt, globalODE2CoordinateIndex, i, GetNumberOfODE2Coordinates(), assembledODE2Coordinates,
                         "ERROR: CNodeODE2::GetCurrentCoordinate_tt: index out of range");
}

// Generates one accessor that returns a view on the node's range. STATE and FIELD select the
// vector within CData, INDEX and ASSEMBLED name members of the node, and COUNT is given without
// parentheses because the macro adds the call. CLASS and NAME are also turned into text, such as
// "CNodeODE2::GetCurrentCoordinateVector", which opens the message about a changed coordinate
// count.
#define TOBREL_NODE_VIEW(CLASS, NAME, STATE, FIELD, INDEX, COUNT, ASSEMBLED) \
    LinkedDataVector CLASS::NAME() const { return NodeStateView(CheckedCData(cData).STATE.FIELD, INDEX, COUNT(), ASSEMBLED, #CLASS "::" #NAME); }

// ODE2 nodes get coordinates and both time derivatives for the initial, current, start-of-step and
// visualization states. ODE1 nodes have no second derivative, and data nodes have values only,
// without a start-of-step view. A new entry must pair the index, the count and the assembled count
// of one kind, since a mixed row would still compile but address the range of another kind.
TOBREL_NODE_VIEW(CNodeODE2, GetInitialCoordinateVector, initialState, ODE2Coords, globalODE2CoordinateIndex, GetNumberOfODE2Coordinates, assembledODE2Coordinates)
TOBREL_NODE_VIEW(CNodeODE2, GetCurrentCoordinateVector, currentState, ODE2Coords, globalODE2CoordinateIndex, GetNumberOfODE2Coordinates, assembledODE2Coordinates)
TOBREL_NODE_VIEW(CNodeODE2, GetStartOfStepCoordinateVector, startOfStepState, ODE2Coords, globalODE2CoordinateIndex, GetNumberOfODE2Coordinates, assembledODE2Coordinates)
TOBREL_NODE_VIEW(CNodeODE2, GetVisualizationCoordinateVector, visualizationState, ODE2Coords, globalODE2CoordinateIndex, GetNumberOfODE2Coordinates, assembledODE2Coordinates)
TOBREL_NODE_VIEW(CNodeODE2, GetCurrentCoordinateVector_t, currentState, ODE2Coords_t, globalODE2CoordinateIndex, GetNumberOfODE2Coordinates, assembledODE2Coordinates)
TOBREL_NODE_VIEW(CNodeODE2, GetCurrentCoordinateVector_tt, currentState, ODE2Coords_tt, globalODE2CoordinateIndex, GetNumberOfODE2Coordinates, assembledODE2Coordinates)
TOBREL_NODE_VIEW(CNodeODE2, GetInitialCoordinateVector_t, initialState, ODE2Coords_t, globalODE2CoordinateIndex, GetNumberOfODE2Coordinates, assembledODE2Coordinates)
TOBREL_NODE_VIEW(CNodeODE2, GetInitialCoordinateVector_tt, initialState, ODE2Coords_tt, globalODE2CoordinateIndex, GetNumberOfODE2Coordinates, assembledODE2Coordinates)
TOBREL_NODE_VIEW(CNodeODE2, GetStartOfStepCoordinateVector_t, startOfStepState, ODE2Coords_t, globalODE2CoordinateIndex, GetNumberOfODE2Coordinates, assembledODE2Coordinates)
TOBREL_NODE_VIEW(CNodeODE2, GetStartOfStepCoordinateVector_tt, startOfStepState, ODE2Coords_tt, globalODE2CoordinateIndex, GetNumberOfODE2Coordinates, assembledODE2Coordinates)
TOBREL_NODE_VIEW(CNodeODE2, GetVisualizationCoordinateVector_t, visualizationState, ODE2Coords_t, globalODE2CoordinateIndex, GetNumberOfODE2Coordinates, assembledODE2Coordinates)
TOBREL_NODE_VIEW(CNodeODE2, GetVisualizationCoordinateVector_tt, visualizationState, ODE2Coords_tt, globalODE2CoordinateIndex, GetNumberOfODE2Coordinates, assembledODE2Coordinates)

TOBREL_NODE_VIEW(CNodeODE1, GetInitialCoordinateVector, initialState, ODE1Coords, globalODE1CoordinateIndex, GetNumberOfODE1Coordinates, assembledODE1Coordinates)
TOBREL_NODE_VIEW(CNodeODE1, GetCurrentCoordinateVector, currentState, ODE1Coords, globalODE1CoordinateIndex, GetNumberOfODE1Coordinates, assembledODE1Coordinates)
TOBREL_NODE_VIEW(CNodeODE1, GetStartOfStepCoordinateVector, startOfStepState, ODE1Coords, globalODE1CoordinateIndex, GetNumberOfODE1Coordinates, assembledODE1Coordinates)
TOBREL_NODE_VIEW(CNodeODE1, GetVisualizationCoordinateVector, visualizationState, ODE1Coords, globalODE1CoordinateIndex, GetNumberOfODE1Coordinates, assembledODE1Coordinates)
TOBREL_NODE_VIEW(CNodeODE1, GetCurrentCoordinateVector_t, currentState, ODE1Coords_t, globalODE1CoordinateIndex, GetNumberOfODE1Coordinates, assembledODE1Coordinates)
TOBREL_NODE_VIEW(CNodeODE1, GetInitialCoordinateVector_t, initialState, ODE1Coords_t, globalODE1CoordinateIndex, GetNumberOfODE1Coordinates, assembledODE1Coordinates)
TOBREL_NODE_VIEW(CNodeODE1, GetStartOfStepCoordinateVector_t, startOfStepState, ODE1Coords_t, globalODE1CoordinateIndex, GetNumberOfODE1Coordinates, assembledODE1Coordinates)
TOBREL_NODE_VIEW(CNodeODE1, GetVisualizationCoordinateVector_t, visualizationState, ODE1Coords_t, globalODE1CoordinateIndex, GetNumberOfODE1Coordinates, assembledODE1Coordinates)

TOBREL_NODE_VIEW(CNodeData, GetInitialCoordinateVector, initialState, dataCoords, globalDataCoordinateIndex, GetNumberOfDataCoordinates, assembledDataCoordinates)
TOBREL_NODE_VIEW(CNodeData, GetCurrentCoordinateVector, currentState, dataCoords, globalDataCoordinateIndex, GetNumberOfDataCoordinates, assembledDataCoordinates)
TOBREL_NODE_VIEW(CNodeData, GetVisualizationCoordinateVector, visualizationState, dataCoords, globalDataCoordinateIndex, GetNumberOfDataCoordinates, assembledDataCoordinates)

#undef TOBREL_NODE_VIEW

LinkedDataVector CNodeODE2::GetCoordinateVector(ConfigurationType configuration) const
{
    // Reference is the one case that does not read a state in CData; it goes to the node type's
    // own reference values. StartOfStep and Visualization throw from the view as long as no solve
    // has sized these states.
    switch (configuration) {
    case ConfigurationType::Initial: return GetInitialCoordinateVector();
    case ConfigurationType::Current: return GetCurrentCoordinateVector();
    case ConfigurationType::Reference: return GetReferenceCoordinateVector();
    case ConfigurationType::StartOfStep: return GetStartOfStepCoordinateVector();
    case ConfigurationType::Visualization: return GetVisualizationCoordinateVector();
    default: ThrowRuntimeError("CNodeODE2::GetCoordinateVector: invalid ConfigurationType");
    }
}

LinkedDataVector CNodeODE2::GetCoordinateVector_t(ConfigurationType configuration) const
{
    // There is no Reference case, since a reference configuration has no velocities here; asking
    // for it reaches the default and throws instead of returning zeros.
    switch (configuration) {
    case ConfigurationType::Initial: return GetInitialCoordinateVector_t();
    case ConfigurationType::Current: return GetCurrentCoordinateVector_t();
    case ConfigurationType::StartOfStep: return GetStartOfStepCoordinateVector_t();
    case ConfigurationType::Visualization: return GetVisualizationCoordinateVector_t();
    default: ThrowRuntimeError("CNodeODE2::GetCoordinateVector_t: invalid ConfigurationType");
    }
}

LinkedDataVector CNodeODE2::GetCoordinateVector_tt(ConfigurationType configuration) const
{
    // The same cases as for the velocities: accelerations exist for the four states and not for
    // Reference.
    switch (configuration) {
    case ConfigurationType::Initial: return GetInitialCoordinateVector_tt();
    case ConfigurationType::Current: return GetCurrentCoordinateVector_tt();
    case ConfigurationType::StartOfStep: return GetStartOfStepCoordinateVector_tt();
    case ConfigurationType::Visualization: return GetVisualizationCoordinateVector_tt();
    default: ThrowRuntimeError("CNodeODE2::GetCoordinateVector_tt: invalid ConfigurationType");
    }
}

// An ODE2 coordinate need not describe a point in space, so the kinematic quantities below have no
// general result. A node type overrides those it can deliver, and a marker or body that asks for
// another gets an exception instead of a zero vector.
Vector3D CNodeODE2::GetPosition(ConfigurationType) const { ThrowRuntimeError("CNodeODE2::GetPosition: call illegal"); }
Vector3D CNodeODE2::GetVelocity(ConfigurationType) const { ThrowRuntimeError("CNodeODE2::GetVelocity: call illegal"); }
Vector3D CNodeODE2::GetAcceleration(ConfigurationType) const { ThrowRuntimeError("CNodeODE2::GetAcceleration: call illegal"); }
Matrix3D CNodeODE2::GetRotationMatrix(ConfigurationType) const { ThrowRuntimeError("CNodeODE2::GetRotationMatrix: call illegal"); }
Vector3D CNodeODE2::GetAngularVelocity(ConfigurationType) const { ThrowRuntimeError("CNodeODE2::GetAngularVelocity: call illegal"); }
Vector3D CNodeODE2::GetAngularAcceleration(ConfigurationType) const { ThrowRuntimeError("CNodeODE2::GetAngularAcceleration: call illegal"); }
Vector3D CNodeODE2::GetAngularVelocityLocal(ConfigurationType) const { ThrowRuntimeError("CNodeODE2::GetAngularVelocityLocal: call illegal"); }
// The output matrix is left untouched when this throws. A node type that is to carry loads or
// connectors at its position has to fill it, because forces reach the coordinates through the
// transposed jacobian.
void CNodeODE2::GetPositionJacobian(Matrix&) const { ThrowRuntimeError("CNodeODE2::GetPositionJacobian: call illegal"); }
void CNodeODE2::GetRotationJacobian(Matrix&) const { ThrowRuntimeError("CNodeODE2::GetRotationJacobian: call illegal"); }

// ---------------------------------------------------------------------------
// CNodeRigidBody
CNode* CNodeRigidBody::GetClone() const { return new CNodeRigidBody(*this); }

void CNodeRigidBody::Print(std::ostream& os) const
{
    // The range is that of the ODE2 coordinates, displacements and rotations together; only the
    // opening text differs from CNodeODE2.
    PrintNodeRange(os, *this, "CNodeRigidBody(ODE2Index=", globalODE2CoordinateIndex, GetNumberOfODE2Coordinates());
}

// How the ODE2 coordinates divide into rotations and displacements depends on the rotation
// parameters in use, which this base does not fix. A rigid-body node type must override this and
// the next method.
Index CNodeRigidBody::GetNumberOfRotationCoordinates() const { ThrowRuntimeError("CNodeRigidBody::GetNumberOfRotationCoordinates(): invalid call"); }
Index CNodeRigidBody::GetNumberOfDisplacementCoordinates() const { ThrowRuntimeError("CNodeRigidBody::GetNumberOfDisplacementCoordinates(): invalid call"); }
// Rotation parameters are returned by value in a vector of fixed capacity, while their time
// derivatives in the next method are returned as a linked vector. An override of the latter must
// therefore refer to data that outlives the call.
ConstSizeVector<4> CNodeRigidBody::GetRotationParameters(ConfigurationType) const { ThrowRuntimeError("CNodeRigidBody::GetRotationParameters(...): invalid call"); }
LinkedDataVector CNodeRigidBody::GetRotationParameters_t(ConfigurationType) const { ThrowRuntimeError("CNodeRigidBody::GetRotationParameters_t(...): invalid call"); }
ConstSizeMatrix<12> CNodeRigidBody::GetG(ConfigurationType) const { ThrowRuntimeError("CNodeRigidBody::GetG(...): invalid call"); }
ConstSizeMatrix<12> CNodeRigidBody::GetGlocal(ConfigurationType) const { ThrowRuntimeError("CNodeRigidBody::GetGlocal(...): invalid call"); }
ConstSizeMatrix<12> CNodeRigidBody::GetG_t(ConfigurationType) const { ThrowRuntimeError("CNodeRigidBody::GetG_t(...): invalid call"); }
ConstSizeMatrix<12> CNodeRigidBody::GetGlocal_t(ConfigurationType) const { ThrowRuntimeError("CNodeRigidBody::GetGlocal_t(...): invalid call"); }

// ---------------------------------------------------------------------------
// CNodeODE1
CNode* CNodeODE1::GetClone() const { return new CNodeODE1(*this); }

void CNodeODE1::Print(std::ostream& os) const
{
    PrintNodeRange(os, *this, "CNodeODE1(ODE1Index=", globalODE1CoordinateIndex, GetNumberOfODE1Coordinates());
}

Real& CNodeODE1::GetCurrentCoordinate(Index i) const
{
    // The same chain of tests as for ODE2 nodes, with the ODE1 index and counts. The kinds are
    // numbered separately from 0, so the same index value can occur in both and is meaningful only
    // together with its own vector.
    return NodeStateItem(CheckedCData(cData).currentState.ODE1Coords, globalODE1CoordinateIndex, i, GetNumberOfODE1Coordinates(), assembledODE1Coordinates,
                         "ERROR: CNodeODE1::GetCurrentCoordinate: index out of range");
}
Real& CNodeODE1::GetCurrentCoordinate_t(Index i) const
{
    // For a first-order equation this is the highest derivative kept, so there is no accessor for
    // a second one.
    return NodeStateItem(CheckedCData(cData).currentState.ODE1Coords_t, globalODE1CoordinateIndex, i, GetNumberOfODE1Coordinates(), assembledODE1Coordinates,
                         "ERROR: CNodeODE1::GetCurrentCoordinate_t: index out of range");
}

LinkedDataVector CNodeODE1::GetCoordinateVector(ConfigurationType configuration) const
{
    // Reference again goes to the node type itself, the other cases to the generated views with
    // their tests.
    switch (configuration) {
    case ConfigurationType::Initial: return GetInitialCoordinateVector();
    case ConfigurationType::Current: return GetCurrentCoordinateVector();
    case ConfigurationType::Reference: return GetReferenceCoordinateVector();
    case ConfigurationType::StartOfStep: return GetStartOfStepCoordinateVector();
    case ConfigurationType::Visualization: return GetVisualizationCoordinateVector();
    default: ThrowRuntimeError("CNodeODE1::GetCoordinateVector: invalid ConfigurationType");
    }
}

LinkedDataVector CNodeODE1::GetCoordinateVector_t(ConfigurationType configuration) const
{
    // As with ODE2 nodes, Reference has no time derivative and falls through to the exception.
    switch (configuration) {
    case ConfigurationType::Initial: return GetInitialCoordinateVector_t();
    case ConfigurationType::Current: return GetCurrentCoordinateVector_t();
    case ConfigurationType::StartOfStep: return GetStartOfStepCoordinateVector_t();
    case ConfigurationType::Visualization: return GetVisualizationCoordinateVector_t();
    default: ThrowRuntimeError("CNodeODE1::GetCoordinateVector_t: invalid ConfigurationType");
    }
}

// ---------------------------------------------------------------------------
// CNodeData
CNode* CNodeData::GetClone() const { return new CNodeData(*this); }

void CNodeData::Print(std::ostream& os) const
{
    // Index and size refer to the data coordinates, which are numbered apart from the ODE2, ODE1
    // and AE coordinates.
    PrintNodeRange(os, *this, "CNodeData(DataIndex=", globalDataCoordinateIndex, GetNumberOfDataCoordinates());
}

Real& CNodeData::GetCurrentCoordinate(Index i) const
{
    // no test against the node's own count: only the data vector's bounds
    const Vector& data = CheckedCData(cData).currentState.dataCoords;
    // Index and offset are tested together before they are added. With 5 data items and the node
    // at index 2, i = 2 gives item 4 and passes, while i = 3 gives 5 and throws. Callers must keep
    // i below the node's own count themselves.
    if (!tobrel::SumInRange(globalDataCoordinateIndex, i, data.NumberOfItems())) { ThrowRuntimeError("VectorBase::operator[]: request of invalid item"); }
    return StateItem(data, globalDataCoordinateIndex + i);
}

LinkedDataVector CNodeData::GetCoordinateVector(ConfigurationType configuration) const
{
    // Only the three states with a generated data view can be selected. StartOfStep and Reference
    // both end in the default, so code that loops over configurations has to leave them out for
    // data nodes.
    switch (configuration) {
    case ConfigurationType::Initial: return GetInitialCoordinateVector();
    case ConfigurationType::Current: return GetCurrentCoordinateVector();
    case ConfigurationType::Visualization: return GetVisualizationCoordinateVector();
    default: ThrowRuntimeError("CODE2Node::GetCoordinateVector: invalid ConfigurationType (Reference not possible)!");
    }
}
