/*
 * Supplies the default behaviour of the object class tree: an operation that a concrete object
 * type has to define itself ends in a std::runtime_error here, while the shared services are
 * implemented. Those services start from the node numbers of the derived type, which GetCNode
 * turns into node pointers through the attached system. On top of that, the body part maps local
 * coordinates to global ones, the super element part builds a weighted position jacobian from
 * several mesh nodes, and the constraint part reads its algebraic coordinates. An object must
 * therefore be attached to a system, and its nodes numbered, before the mapping gives usable
 * indices.
 */
#include "system/CObject.h"
#include "system/CSystemData.h"
#include "foundation/LinearAlgebra.h"

#include <stdexcept>

namespace {
// Being noreturn, this lets the defaults with a return value consist of this call alone, without a
// dummy return statement.
[[noreturn]] void Refuse(const char* text) { throw std::runtime_error(text); }
} // namespace

// ---------------------------------------------------------------------------
// CObject

CObject* CObject::GetClone() const
{
    // Carries over just the system pointer, so the clone refers to the same system and node list.
    // A derived type that does not override this gets back a plain CObject without its own data.
    CObject* clone = new CObject();
    clone->cSystemData = cSystemData;
    return clone;
}

void CObject::Print(std::ostream& os) const { os << "CObject(" << ")"; }

CObjectType CObject::GetType() const { Refuse("ERROR: illegal call to CObject::GetType"); }
// GetCNode relies on this number, so a type that has nodes must override it before any node lookup
// can work.
Index CObject::GetNodeNumber(Index /*localIndex*/) const { Refuse("ERROR: illegal call to CObject::GetNodeNumber"); }

const CNode* CObject::GetCNode(Index localIndex) const
{
    if (!cSystemData) { Refuse("CObject::GetCNode: object is not attached to a system"); }
    // The cast to const selects the const overload of GetCNodes, so the lookup works on a list it
    // cannot modify.
    const ResizableArray<CNode*>& nodes = static_cast<const CSystemData*>(cSystemData)->GetCNodes();
    return nodes[GetNodeNumber(localIndex)];
}

// Returns a reference to the slot in the system's node list, not to a copy of the pointer:
// assigning to the result replaces the node for every object that uses the same node number.
CNode*& CObject::GetCNode(Index localIndex)
{
    if (!cSystemData) { Refuse("CObject::GetCNode: object is not attached to a system"); }
    const Index nodeNumber = GetNodeNumber(localIndex);
    // Negative numbers are stopped here, with the wording of the array's own subscript error,
    // before GetItem is reached.
    if (nodeNumber < 0) { Refuse("ResizableArray<T>::operator[], i < 0"); }
    // the checked access: a node number beyond the list must not extend the node list
    return cSystemData->GetCNodes().GetItem(nodeNumber);
}

void CObject::ComputeODE2LHS(Vector& /*ode2Lhs*/) const { Refuse("ERROR: illegal call to CObject::ComputeODE2LHS"); }
void CObject::ComputeAlgebraicEquations(Vector& /*algebraicEquations*/, bool /*velocityLevel*/) const
{
    Refuse("ERROR: illegal call to CObject::ComputeAlgebraicEquations");
}
void CObject::ComputeODE2LHSJacobian(Matrix& /*jacobianODE2*/, Matrix& /*jacobianODE2_t*/) const
{
    Refuse("ERROR: illegal call to CObject::ComputeODE2LHSJacobian");
}
void CObject::ComputeJacobianAE(Matrix& /*jacobianODE2*/, Matrix& /*jacobianODE2_t*/, Matrix& /*jacobianODE1*/, Matrix& /*jacobianAE*/) const
{
    Refuse("ERROR: illegal call to CObject::ComputeJacobianAE");
}
void CObject::AddMassMatrixToSystem(GeneralMatrix&, const ArrayIndex&) const { Refuse("ERROR: illegal call to CObject::AddMassMatrixToSystem"); }
void CObject::AddODE2RHSJacobianColumns(GeneralMatrix&, const ArrayIndex&, Real, bool) const
{
    Refuse("ERROR: illegal call to CObject::AddODE2RHSJacobianColumns");
}
AccessFunctionType CObject::GetAccessFunctionTypes() const { Refuse("ERROR: illegal call to CObject::GetAccessFunctionTypes"); }
OutputVariableType CObject::GetOutputVariableTypes() const { Refuse("ERROR: illegal call to CObject::GetOutputVariableTypes"); }
void CObject::GetAccessFunction(AccessFunctionType /*accessType*/, Matrix& /*value*/) const { Refuse("ERROR: illegal call to CObject::GetAccessFunction"); }
void CObject::GetOutputVariable(OutputVariableType /*variableType*/, Vector& /*value*/) const { Refuse("ERROR: illegal call to CObject::GetOutputVariable"); }

// ---------------------------------------------------------------------------
// CObjectBody

CObject* CObjectBody::GetClone() const
{
    CObjectBody* clone = new CObjectBody();
    clone->SetCSystemData(cSystemData);
    return clone;
}

// Nodes are looked up in the system, so printing a body that has nodes throws if it is not
// attached. With two plain nodes the text is "CObjectBody(Node0=CNode, Node1=CNode):CObject()".
void CObjectBody::Print(std::ostream& os) const
{
    os << "CObjectBody(";
    for (Index i = 0; i < GetNumberOfNodes(); i++) {
        if (i > 0) { os << ", "; }
        os << "Node" << i << "=";
        GetCNode(i)->Print(os);
    }
    os << "):";
    CObject::Print(os);
}

// Lists the global ODE2 index of each local coordinate, node after node in local order. Two nodes
// with 3 and 6 coordinates starting at global 6 and 20 give 6, 7, 8, 20, 21, ..., 25.
// GetODE2Size() must equal the sum of the node counts, because it alone sets the length of ltg.
void CObjectBody::GetODE2LTGFromNodes(ArrayIndex& ltg) const
{
    ltg.SetNumberOfItems(GetODE2Size());
    Index j = 0;
    for (Index k = 0; k < GetNumberOfNodes(); k++) {
        const CNode* node = GetCNode(k);
        const Index n = node->GetNumberOfODE2Coordinates();
        // The global index is asked for inside the loop, so a node without ODE2 coordinates is
        // never asked; the CNode default would throw. A node not yet numbered reports -1 and would
        // yield -1, 0, 1, ..., hence the call belongs after assembly.
        for (Index l = 0; l < n; l++) { ltg[j++] = node->GetGlobalODE2CoordinateIndex() + l; }
    }
}

// First local column or row of a node, in the same node order as GetODE2LTGFromNodes. With node
// counts 7, 3, 3 the results are 0, 7 and 10.
Index CObjectBody::GetLocalCoordinateIndexPerNode(Index localNode) const
{
    Index sum = 0;
    for (Index i = 0; i < GetNumberOfNodes(); i++) {
        // Tested before adding, so that the node's own coordinates are not included in its offset.
        if (i == localNode) { return sum; }
        sum += GetCNode(i)->GetNumberOfODE2Coordinates();
    }
    // Reached for a negative localNode as well as for one beyond the last node.
    Refuse("CObjectBody::GetLocalCoordinateIndexPerNode: invalid localNode number");
}

void CObjectBody::GetAccessFunctionBody(AccessFunctionType /*accessType*/, const Vector3D& /*localPosition*/, Matrix& /*value*/) const
{
    Refuse("ERROR: illegal call to CObjectBody::GetAccessFunctionBody");
}
void CObjectBody::GetOutputVariableBody(OutputVariableType /*variableType*/, const Vector3D& /*localPosition*/,
                                        ConfigurationType /*configuration*/, Vector& /*value*/) const
{
    Refuse("ERROR: illegal call to CObjectBody::GetOutputVariableBody");
}
Vector3D CObjectBody::GetPosition(const Vector3D&, ConfigurationType) const { Refuse("ERROR: illegal call to CObjectBody::GetPosition"); }
Vector3D CObjectBody::GetVelocity(const Vector3D&, ConfigurationType) const { Refuse("ERROR: illegal call to CObjectBody::GetVelocity"); }
Vector3D CObjectBody::GetDisplacement(const Vector3D&, ConfigurationType) const { Refuse("ERROR: illegal call to CObjectBody::GetDisplacement"); }
Matrix3D CObjectBody::GetRotationMatrix(const Vector3D&, ConfigurationType) const { Refuse("ERROR: illegal call to CObjectBody::GetRotationMatrix"); }
Vector3D CObjectBody::GetAngularVelocity(const Vector3D&, ConfigurationType) const { Refuse("ERROR: illegal call to CObjectBody::GetAngularVelocity"); }
Vector3D CObjectBody::GetAngularVelocityLocal(const Vector3D&, ConfigurationType) const
{
    Refuse("ERROR: illegal call to CObjectBody::GetAngularVelocityLocal");
}
Vector3D CObjectBody::GetLocalCenterOfMass() const { Refuse("ERROR: illegal call to CObjectBody::GetLocalCenterOfMass"); }
void CObjectBody::ComputeMassMatrix(Matrix& /*massMatrix*/) const { Refuse("ERROR: illegal call to CObjectBody::ComputeMassMatrix"); }
bool CObjectBody::HasConstantMassMatrix() const { Refuse("ERROR: illegal call to CObjectBody::HasConstantMassMatrix"); }

// ---------------------------------------------------------------------------
// CObjectSuperElement

CObject* CObjectSuperElement::GetClone() const
{
    CObjectSuperElement* clone = new CObjectSuperElement();
    clone->SetCSystemData(cSystemData);
    return clone;
}

// Computes the derivative of the weighted mean position p = r + A * sum(w_i * x_i) with respect to
// the object's velocity coordinates, where r and A belong to the reference frame and x_i are local
// mesh node positions. Without a reference frame, A is the identity and r drops out. Each row of
// weightingMatrix belongs to the entry of meshNodeNumbers at the same position and holds either
// one weight for all axes or three, one per local axis.
void CObjectSuperElement::GetAccessFunctionSuperElement(Index accessType, const Matrix& weightingMatrix,
                                                        const ArrayIndex& meshNodeNumbers, Matrix& value) const
{
    const Index positionAccess = FlagBits(AccessFunctionType::TranslationalVelocity_qt | AccessFunctionType::SuperElement); // 24
    const Index rotationAccess = FlagBits(AccessFunctionType::AngularVelocity_qt | AccessFunctionType::SuperElement);       // 40
    // Clears the top bit before comparing, so an accessType differing just in that bit is treated
    // alike. The type is checked before value is touched, so a refused type leaves value as it
    // was.
    const Index type = static_cast<Index>(static_cast<std::uint32_t>(accessType) & 0x7FFFFFFFu);
    if (type != positionAccess) {
        if (type == rotationAccess) {
            Refuse("CObjectSuperElement:GetAccessFunctionSuperElement: AngularVelocity_qt not implemented; cannot compute jacobian for orientation");
        }
        Refuse("CObjectSuperElement:GetAccessFunctionSuperElement illegal accessType");
    }

    value.SetNumberOfRowsAndColumns(3, GetODE2Size());
    // Columns of nodes that are not in meshNodeNumbers are not written below and must read as
    // zero.
    value.SetAll(0.);

    Index referenceNode = 0;
    const bool hasReferenceFrame = HasReferenceFrame(referenceNode);
    Matrix3D A(3, 3);
    Index offset = 0;
    if (hasReferenceFrame) {
        A = static_cast<const CNodeODE2*>(GetCNode(referenceNode))->GetRotationMatrix(ConfigurationType::Current);
        // With a reference frame, mesh node 0 is object node 1. This and the fixed columns 0 and 3
        // used further down require the reference node to be local node 0.
        offset = 1;
    } else {
        A.SetScalarMatrix(3, 1.);
    }

    const bool oneWeightColumn = weightingMatrix.NumberOfColumns() == 1;
    ConstSizeMatrix<21> jacobian; // node position jacobian, 3 x (node coordinates <= 7): no heap storage
    ConstSizeMatrix<21> weightedJacobian;
    for (Index i = 0; i < meshNodeNumbers.NumberOfItems(); i++) {
        const Index n = offset + meshNodeNumbers[i];
        const CNodeODE2* node = static_cast<const CNodeODE2*>(GetCNode(n));
        const Index nodeCoordinates = node->GetNumberOfODE2Coordinates();
        // Must come before GetPositionJacobian, since the fixed storage of 21 items holds at most
        // 3 x 7.
        if (nodeCoordinates > 7) {
            Refuse("CObjectSuperElement::GetAccessFunctionSuperElement: MarkerSuperElement only available in case of nodes with equal or less than 7 coordinates!");
        }
        node->GetPositionJacobian(jacobian);

        Matrix3D B(3, 3);
        for (Index r = 0; r < 3; r++) {
            for (Index k = 0; k < 3; k++) {
                const Real w = oneWeightColumn ? weightingMatrix(i, 0) : weightingMatrix(i, k);
                // Scales the columns of A, which means B = A * diag(w): the weights act on local
                // components before they are rotated into the global frame.
                B(r, k) = w * A(r, k);
            }
        }
        // weightedJacobian = B * jacobian
        weightedJacobian.SetNumberOfRowsAndColumns(3, jacobian.NumberOfColumns());
        for (Index r = 0; r < 3; r++) {
            for (Index c = 0; c < jacobian.NumberOfColumns(); c++) {
                Real sum = 0.;
                for (Index k = 0; k < 3; k++) { sum += B(r, k) * jacobian(k, c); }
                weightedJacobian(r, c) = sum;
            }
        }
        // The block goes to the node's own columns. With a reference node of 7 coordinates and
        // mesh nodes of 3 each, mesh node 1 is object node 2 and starts at column 10.
        value.SetSubmatrix(weightedJacobian, 0, GetLocalCoordinateIndexPerNode(n));
    }

    // The reference frame also moves the weighted point. Its rotation contributes omega x (A * s),
    // with s the weighted local position, which in local terms is A * skew(-s) * Glocal times the
    // rotation parameter rates.
    if (hasReferenceFrame) {
        Vector3D s({0., 0., 0.});
        for (Index i = 0; i < meshNodeNumbers.NumberOfItems(); i++) {
            // A super element with a reference frame has to override GetMeshNodeLocalPosition, as
            // the default further down throws.
            const Vector3D x = GetMeshNodeLocalPosition(meshNodeNumbers[i], ConfigurationType::Current);
            for (Index j = 0; j < 3; j++) {
                s[j] += (oneWeightColumn ? weightingMatrix(i, 0) : weightingMatrix(i, j)) * x[j];
            }
        }
        const CNodeRigidBody* reference = static_cast<const CNodeRigidBody*>(GetCNode(referenceNode));
        const ConstSizeMatrix<12> Glocal = reference->GetGlocal(ConfigurationType::Current);
        // The sign turns omega x s into a matrix acting on omega. For A = identity, s = (1, 0, 0)
        // and a local angular velocity (0, 0, 1), the product is (0, 1, 0), the velocity of a
        // point on the x axis turning about z.
        const Matrix3D AS = A * SkewSymmetricMatrix(-1. * s);
        ConstSizeMatrix<12> R(3, Glocal.NumberOfColumns());
        for (Index r = 0; r < 3; r++) {
            for (Index c = 0; c < Glocal.NumberOfColumns(); c++) {
                Real sum = 0.;
                for (Index k = 0; k < 3; k++) { sum += AS(r, k) * Glocal(k, c); }
                R(r, c) = sum;
            }
        }
        reference->GetPositionJacobian(jacobian);
        value.SetSubmatrix(jacobian, 0, 0);
        // Written after the position jacobian, which spans all coordinates of the reference node:
        // R replaces its rotation columns, starting behind the three displacements.
        value.SetSubmatrix(R, 0, 3);
    }
}

OutputVariableType CObjectSuperElement::GetOutputVariableTypesSuperElement(Index) const
{
    Refuse("ERROR: illegal call to CObjectSuperElement::GetOutputVariableTypesSuperElement");
}
void CObjectSuperElement::GetOutputVariableSuperElement(OutputVariableType, Index, ConfigurationType, Vector&) const
{
    Refuse("ERROR: illegal call to CObjectSuperElement::GetOutputVariableSuperElement");
}
Index CObjectSuperElement::GetNumberOfMeshNodes() const { Refuse("ERROR: illegal call to CObjectSuperElement::GetNumberOfMeshNodes"); }
Vector3D CObjectSuperElement::GetMeshNodeLocalPosition(Index, ConfigurationType) const
{
    Refuse("ERROR: illegal call to CObjectSuperElement::GetMeshNodeLocalPosition");
}
Vector3D CObjectSuperElement::GetMeshNodeLocalVelocity(Index, ConfigurationType) const
{
    Refuse("ERROR: illegal call to CObjectSuperElement::GetMeshNodeLocalVelocity");
}
Vector3D CObjectSuperElement::GetMeshNodeLocalAcceleration(Index, ConfigurationType) const
{
    Refuse("ERROR: illegal call to CObjectSuperElement::GetMeshNodeLocalAcceleration");
}
Vector3D CObjectSuperElement::GetMeshNodePosition(Index, ConfigurationType) const
{
    Refuse("ERROR: illegal call to CObjectSuperElement::GetMeshNodePosition");
}
Vector3D CObjectSuperElement::GetMeshNodeVelocity(Index, ConfigurationType) const
{
    Refuse("ERROR: illegal call to CObjectSuperElement::GetMeshNodeVelocity");
}
Vector3D CObjectSuperElement::GetMeshNodeAcceleration(Index, ConfigurationType) const
{
    Refuse("ERROR: illegal call to CObjectSuperElement::GetMeshNodeAcceleration");
}

// ---------------------------------------------------------------------------
// CObjectConnector

CObject* CObjectConnector::GetClone() const
{
    CObjectConnector* clone = new CObjectConnector();
    clone->SetCSystemData(cSystemData);
    return clone;
}

void CObjectConnector::Print(std::ostream& os) const
{
    os << "CObjectConnector:";
    CObject::Print(os);
}

void CObjectConnector::GetOutputVariable(OutputVariableType, Vector&) const { Refuse("ERROR: illegal call to CObjectConnector::GetOutputVariable"); }
const ArrayIndex& CObjectConnector::GetMarkerNumbers() const { Refuse("ERROR: illegal call to CObjectConnector::GetMarkerNumbers"); }
Marker::Type CObjectConnector::RequestedMarkerType() const { Refuse("ERROR: illegal call to CObjectConnector::RequestedMarkerType"); }
bool CObjectConnector::IsPenaltyConnector() const { Refuse("ERROR: illegal call to CObjectConnector::IsPenaltyConnector"); }
// Takes the marker data as an argument, so its signature differs from CObject::ComputeODE2LHS and
// it does not override that method. A connector type has to implement this form to be evaluated
// from markers.
void CObjectConnector::ComputeODE2LHS(Vector&, const MarkerDataStructure&) const { Refuse("ERROR: illegal call to CObjectConnector::ComputeODE2LHS"); }
void CObjectConnector::ComputeAlgebraicEquations(Vector&, const MarkerDataStructure&, Real, bool) const
{
    Refuse("ERROR: illegal call to CObjectConnector::ComputeAlgebraicEquations");
}
void CObjectConnector::ComputeJacobianODE2_ODE2(Matrix&, Matrix&, const MarkerDataStructure&) const
{
    Refuse("ERROR: illegal call to CObjectConnector::ComputeJacobianODE2_ODE2");
}
void CObjectConnector::ComputeODE2LHSJacobian(Matrix&, Matrix&, const MarkerDataStructure&) const
{
    Refuse("ERROR: illegal call to CObjectConnector::ComputeODE2LHSJacobian");
}
void CObjectConnector::ComputeJacobianAE(Matrix&, Matrix&, Matrix&) const { Refuse("ERROR: illegal call to CObjectConnector::ComputeJacobianAE"); }
void CObjectConnector::ComputeJacobianAE(Matrix&, Matrix&, Matrix&, Matrix&, const MarkerDataStructure&, Real) const
{
    Refuse("ERROR: illegal call to CObject::ComputeJacobianAE");
}
void CObjectConnector::GetOutputVariableConnector(OutputVariableType, const MarkerDataStructure&, Vector&) const
{
    Refuse("ERROR: illegal call to CObjectConnector::GetOutputVariableConnector(...)");
}

// ---------------------------------------------------------------------------
// CObjectConstraint

void CObjectConstraint::Print(std::ostream& os) const
{
    os << "CObjectConstraint:";
    CObject::Print(os);
}

// Reads directly from the system's current state, so the value follows each state update. The
// index is the constraint's first global one plus i: with a start of 12, i = 2 reads item 14. The
// caller must keep i within this constraint's own count, since a larger one can land on a
// coordinate of another constraint.
Real CObjectConstraint::GetCurrentAEcoordinate(Index i) const
{
    if (!cSystemData) { Refuse("CObjectConstraint::GetCurrentAEcoordinate: object is not attached to a system"); }
    const ResizableVector& ae = static_cast<const CSystemData*>(cSystemData)->GetCData().currentState.AECoords;
    return ae[globalAECoordinateIndex + i];
}
