// Operations shared by the two floating-frame bodies (full mesh and modally
// reduced): block transformations of stacked 3-vectors, stacked skew matrices,
// the gathering of the object coordinates, the frame node, the Euler-parameter
// constraint and the consistency checks of their node lists and triangle meshes.
#pragma once

#include "foundation/GeneralMatrix.h"
#include "foundation/LinearAlgebra.h"
#include "foundation/MatrixContainer.h"
#include "system/CNode.h"
#include "system/CObject.h"
#include "system/CSystemData.h"
#include "items/bodies/GenericBodyTools.h"
#include "pyinterface/UserFunctionCall.h"

#include <pybind11/numpy.h>

#include <stdexcept>
#include <string>

namespace FFRFTools {

//! replaces every 3-block b of sourceDestination by T b
inline void ApplyTransformation(const Matrix3D& T, Vector& sourceDestination)
{
    if (T.NumberOfColumns() != 3 || T.NumberOfRows() != 3) { throw std::runtime_error("Zmath::MultMatrixVector(matrix,vector,result,T): Size mismatch"); }
    const Index n = sourceDestination.NumberOfItems();
    if (n % 3 != 0) { throw std::runtime_error("ApplyTransformation: vector must have appropriate size"); }
    Real* v = sourceDestination.GetDataPointer();
    for (Index i = 0; i < n; i += 3) {
        const Real b0 = v[i], b1 = v[i + 1], b2 = v[i + 2];
        for (Index k = 0; k < 3; k++) { v[i + k] = T(k, 0) * b0 + T(k, 1) * b1 + T(k, 2) * b2; }
    }
}

//! adds T b to the corresponding block of result for every 3-block b of source
inline void ApplyTransformationAndAdd(const Matrix3D& T, const Vector& source, Vector& result)
{
    const Index n = source.NumberOfItems();
    if (T.NumberOfColumns() != T.NumberOfRows() || n % T.NumberOfColumns() != 0) {
        throw std::runtime_error("ApplyTransformationAndAdd: vector must have appropriate size");
    }
    if (result.NumberOfItems() != n) { throw std::runtime_error("ApplyTransformationAndAdd: result must have appropriate size"); }
    const Real* s = source.GetDataPointer();
    Real* r = result.GetDataPointer();
    for (Index i = 0; i < n; i += 3) {
        for (Index k = 0; k < 3; k++) { r[i + k] += T(k, 0) * s[i] + T(k, 1) * s[i + 1] + T(k, 2) * s[i + 2]; }
    }
}

//! replaces every column v of sourceDestination (3 rows) by T v
inline void ApplyTransformation(const Matrix3D& T, Matrix& sourceDestination)
{
    if (T.NumberOfRows() != 3 || T.NumberOfColumns() != 3 || sourceDestination.NumberOfRows() != 3) {
        throw std::runtime_error("ApplyTransformation: transformationMatrix must be square and equal to number of rows of sourceDestination");
    }
    for (Index j = 0; j < sourceDestination.NumberOfColumns(); j++) {
        const Real b0 = sourceDestination(0, j), b1 = sourceDestination(1, j), b2 = sourceDestination(2, j);
        for (Index k = 0; k < 3; k++) { sourceDestination(k, j) = T(k, 0) * b0 + T(k, 1) * b1 + T(k, 2) * b2; }
    }
}

//! result (length of v x 3): rows 3j .. 3j+2 are skew of the j-th 3-block of v
inline void ComputeSkewMatrix(const Vector& v, Matrix& result)
{
    const Index n = v.NumberOfItems();
    if (n % 3 != 0) { throw std::runtime_error("ComputeSkewMatrix: vector must have length which can be divided by 3"); }
    result.SetNumberOfRowsAndColumns(n, 3);
    Real* r = result.GetDataPointer();
    const Real* x = v.GetDataPointer();
    for (Index j = 0; j < n; j += 3) {
        Real* row = r + 3 * j;
        row[0] = 0.;        row[1] = -x[j + 2]; row[2] = x[j + 1];
        row[3] = x[j + 2];  row[4] = 0.;        row[5] = -x[j];
        row[6] = -x[j + 1]; row[7] = x[j];      row[8] = 0.;
    }
}

//! the ODE2 node of local index i (every class of the ODE2 group derives from CNodeODE2)
inline const CNodeODE2& ODE2Node(const CObject& object, Index i, const char* className)
{
    const CNode* node = object.GetCNode(i);
    if (node == nullptr || !HasAnyFlag(node->GetNodeGroup(), CNodeGroup::ODE2variables)) {
        throw std::runtime_error(std::string(className) + ": local node " + std::to_string(i) + " is no ODE2 node");
    }
    return static_cast<const CNodeODE2&>(*node);
}

//! local node 0, the rigid-body node of the frame
inline const CNodeRigidBody& FrameNode(const CObject& object, const char* className)
{
    const CNode* node = object.GetCNode(0);
    if (node == nullptr || (node->GetType() & Node::RigidBody) == 0) {
        throw std::runtime_error(std::string(className) + ": local node 0 is no rigid-body node");
    }
    return static_cast<const CNodeRigidBody&>(*node);
}

inline bool HasEulerParameters(const CNode& node) { return (node.GetType() & Node::RotationEulerParameters) != 0; }

//! copies the coordinates (derivative 0), velocities (1) or accelerations (2) of a node for a configuration into target at offset
inline void CopyNodeCoordinates(const CNodeODE2& node, ConfigurationType configuration, int derivative, Vector& target, Index offset)
{
    const bool current = configuration == ConfigurationType::Current;
    LinkedDataVector q = derivative == 0 ? (current ? node.GetCurrentCoordinateVector() : node.GetCoordinateVector(configuration))
                       : derivative == 1 ? (current ? node.GetCurrentCoordinateVector_t() : node.GetCoordinateVector_t(configuration))
                                         : (current ? node.GetCurrentCoordinateVector_tt() : node.GetCoordinateVector_tt(configuration));
    const Index n = q.NumberOfItems();
    if (offset < 0 || offset + n > target.NumberOfItems()) { throw std::runtime_error("node coordinates do not fit the object coordinates"); }
    const Real* s = q.GetDataPointer();
    Real* d = target.GetDataPointer() + offset;
    for (Index j = 0; j < n; j++) { d[j] = s[j]; }
}

//! q (and q_t when not null) of all nodes of the object, node by node, sized to size
inline void GetNodalCoordinates(const CObject& object, Index size, Vector* q, Vector* q_t, ConfigurationType configuration,
                                const char* className, int derivative = 0)
{
    if (q) { q->SetNumberOfItems(size); }
    if (q_t) { q_t->SetNumberOfItems(size); }
    Index offset = 0;
    for (Index i = 0; i < object.GetNumberOfNodes(); i++) {
        const CNodeODE2& node = ODE2Node(object, i, className);
        if (q) { CopyNodeCoordinates(node, configuration, derivative, *q, offset); }
        if (q_t) { CopyNodeCoordinates(node, configuration, 1, *q_t, offset); }
        offset += node.GetNumberOfODE2Coordinates();
    }
}

//! the Euler-parameter norm constraint of the frame node: p.p - 1, or 2 p.p_t on velocity level
inline void EulerParameterConstraint(const CNodeRigidBody& node, Index size, bool velocityLevel, Vector& algebraicEquations)
{
    algebraicEquations.SetNumberOfItems(size);
    if (size == 0 || !HasEulerParameters(node) || node.GetNumberOfAECoordinates() == 0) { return; }
    const ConstSizeVector<4> p = node.GetRotationParameters();
    if (velocityLevel) {
        const LinkedDataVector p_t = node.GetRotationParameters_t();
        algebraicEquations[0] = 2. * (p * p_t);
    } else {
        algebraicEquations[0] = p * p - 1.;
    }
}

//! jacobian of the Euler-parameter constraint with respect to the N object coordinates
inline void EulerParameterJacobian(const CNodeRigidBody& node, Index size, Index N, Matrix& jacobianODE2, Matrix& jacobianODE2_t,
                                   Matrix& jacobianAE)
{
    jacobianODE2_t.SetNumberOfRowsAndColumns(0, 0);
    jacobianAE.SetNumberOfRowsAndColumns(0, 0);
    if (node.GetNumberOfAECoordinates() == 0) {
        jacobianODE2.SetNumberOfRowsAndColumns(0, 0);
        return;
    }
    jacobianODE2.SetNumberOfRowsAndColumns(size, N);
    jacobianODE2.SetAll(0.);
    if (size == 0 || !HasEulerParameters(node)) { return; }
    const ConstSizeVector<4> p = node.GetRotationParameters();
    for (Index i = 0; i < p.NumberOfItems(); i++) { jacobianODE2(0, 3 + i) = 2. * p[i]; }
}

//! factor * d(C_q^T lambda)/dq of the Euler-parameter equation p^T p - 1 = 0 of EulerParameterJacobian
//! (its row 2 p at the local columns 3 .. 6): 2 lambda on the diagonal of those coordinates, added into
//! jacobian; nothing without that equation. False (nothing added) if the parameters do not have
//! consecutive global indices.
inline bool AddEulerParameterReactionJacobian(const CNodeRigidBody& node, Index size, const Vector& lambda, const ArrayIndex& ltgAE,
                                              const ArrayIndex& ltgODE2, Real factor, GeneralMatrix& jacobian)
{
    if (size == 0 || node.GetNumberOfAECoordinates() == 0 || !HasEulerParameters(node) || ltgAE.NumberOfItems() == 0) { return true; }
    const Index r = node.GetRotationParameters().NumberOfItems();
    if (ltgODE2.NumberOfItems() < 3 + r) { return false; }
    const Index first = ltgODE2[3];
    for (Index i = 1; i < r; i++) {
        if (ltgODE2[3 + i] != first + i) { return false; }
    }
    jacobian.AddDiagonalMatrix(factor * 2. * lambda[ltgAE[0]], r, first, first);
    return true;
}

//! result (3 x r) = factor * B * Gl
inline void TimesGlocal(const Matrix3D& B, const ConstSizeMatrix<12>& Gl, Real factor, ConstSizeMatrix<12>& result)
{
    const Index r = Gl.NumberOfColumns();
    result.SetNumberOfRowsAndColumns(3, r);
    for (Index i = 0; i < 3; i++) {
        for (Index j = 0; j < r; j++) { result(i, j) = factor * (B(i, 0) * Gl(0, j) + B(i, 1) * Gl(1, j) + B(i, 2) * Gl(2, j)); }
    }
}

//! value (3 x N, zero) with the body-point jacobians of a point p fixed in the frame:
//! translational: [I, -A skew(p) Gl, 0]; angular: [0, G, 0]
inline void FrameAccessFunction(const CNodeRigidBody& node, bool translational, const Vector3D& p, Real factor, Index N, Matrix& value)
{
    value.SetNumberOfRowsAndColumns(3, N);
    value.SetAll(0.);
    ConstSizeMatrix<12> block;
    if (translational) {
        for (Index i = 0; i < 3; i++) { value(i, i) = factor; }
        const Matrix3D B = node.GetRotationMatrix() * SkewSymmetricMatrix(p);
        TimesGlocal(B, node.GetGlocal(), -factor, block);
    } else {
        block = node.GetG();
    }
    for (Index i = 0; i < 3; i++) {
        for (Index j = 0; j < block.NumberOfColumns(); j++) { value(i, 3 + j) = block(i, j); }
    }
}

//! triangle mesh rows: three mesh-node numbers in 0 .. m-1; prefix "ObjectFFRF" or "ObjectFFRFreducedOrder"
inline bool CheckTriangleMesh(const MatrixBase<int>& mesh, Index m, const std::string& prefix, std::string& errorString)
{
    if (mesh.NumberOfRows() == 0) { return true; }
    if (mesh.NumberOfColumns() != 3) {
        errorString = prefix + ": number of columns in triangleMesh must be 3";
        return false;
    }
    for (Index i = 0; i < mesh.NumberOfRows(); i++) {
        for (Index k = 0; k < 3; k++) {
            const int e = mesh(i, k);
            if (e < 0 || e >= m) {
                errorString = prefix + ": node number in triangleMesh(" + std::to_string(i) + "," + std::to_string(k) +
                              ") is invalid; valid node numbers: 0 .. " + std::to_string(m - 1);
                return false;
            }
        }
    }
    return true;
}

//! a matrix container fits n when it is n x n, is empty when 0 x 0
inline bool ContainerFits(const TOBmath::MatrixContainer& matrix, Index n)
{
    return matrix.NumberOfRows() == n && matrix.NumberOfColumns() == n;
}
inline bool ContainerIsEmpty(const TOBmath::MatrixContainer& matrix) { return matrix.NumberOfRows() == 0 && matrix.NumberOfColumns() == 0; }
inline std::string SizeText(const TOBmath::MatrixContainer& matrix)
{
    return "(" + std::to_string(matrix.NumberOfRows()) + " x " + std::to_string(matrix.NumberOfColumns()) + ")";
}

//! checks the frame node (node 0) of a floating-frame body before assembly: the body moves in space,
//! so a planar rigid-body node (RigidBody bit, but 3 coordinates) cannot carry its frame
inline bool FrameNodeInSpace(const CNode& node, const std::string& prefix, std::string& errorString)
{
    const Node::Type type = node.GetType();
    if ((type & Node::Position) != 0 && (type & Node::Orientation) != 0) { return true; }
    errorString = prefix + ": local node 0 must be a rigid-body node in space (Node.Position and Node.Orientation), but is of type " +
                  Node::GetTypeString(type);
    return false;
}

//! checks node j of an object before assembly: existing and in the ODE2 group
inline bool CheckODE2Node(const CObject& object, Index j, const std::string& prefix, std::string& errorString)
{
    const Index nodeNumber = object.GetNodeNumber(j);
    const CSystemData* data = object.GetCSystemData();
    const Index systemNodes = data ? data->GetCNodes().NumberOfItems() : 0;
    if (nodeNumber < 0 || nodeNumber >= systemNodes) {
        errorString = prefix + ": local node " + std::to_string(j) + " has invalid node number " + std::to_string(nodeNumber);
        return false;
    }
    const CNode* node = object.GetCNode(j);
    if (!HasAnyFlag(node->GetNodeGroup(), CNodeGroup::ODE2variables)) {
        errorString = prefix + ": local node " + std::to_string(j) + " has invalide node type " + Node::GetTypeString(node->GetType()) +
                      ", but should be ODE2 node (node group ODE2variables)";
        return false;
    }
    return true;
}

} // namespace FFRFTools

// ---------------------------------------------------------------------------
// parts shared by the two floating-frame bodies (templates over the body class)

namespace FFRFTools {

//! global kinematics of a mesh node from its body-frame position p, velocity v and acceleration a
//! and the frame node's motion
inline Vector3D MeshNodeGlobalPosition(const CNodeRigidBody& frame, const Vector3D& p, ConfigurationType c)
{
    return frame.GetPosition(c) + frame.GetRotationMatrix(c) * p;
}
inline Vector3D MeshNodeGlobalVelocity(const CNodeRigidBody& frame, const Vector3D& p, const Vector3D& v, ConfigurationType c)
{
    return frame.GetVelocity(c) + frame.GetRotationMatrix(c) * (frame.GetAngularVelocityLocal(c).CrossProduct(p) + v);
}
inline Vector3D MeshNodeGlobalAcceleration(const CNodeRigidBody& frame, const Vector3D& p, const Vector3D& v, const Vector3D& a, ConfigurationType c)
{
    const Matrix3D A = frame.GetRotationMatrix(c);
    const Vector3D Ap = A * p;
    const Vector3D Av = A * v;
    const Vector3D omega = frame.GetAngularVelocity(c);
    return frame.GetAcceleration(c) + A * a + frame.GetAngularAcceleration(c).CrossProduct(Ap) + 2. * omega.CrossProduct(Av) +
           omega.CrossProduct(omega.CrossProduct(Ap));
}

//! global position (derivative 0), velocity (1) or acceleration (2) of mesh node i of a floating-frame
//! body: its body-frame kinematics (the body's GetMeshNodeLocal... functions) carried by the frame node
template <class TBody>
Vector3D MeshNodeGlobalKinematics(const TBody& body, const CNodeRigidBody& frame, Index i, ConfigurationType c, int derivative)
{
    const Vector3D p = body.GetMeshNodeLocalPosition(i, c);
    if (derivative == 0) { return MeshNodeGlobalPosition(frame, p, c); }
    const Vector3D v = body.GetMeshNodeLocalVelocity(i, c);
    if (derivative == 1) { return MeshNodeGlobalVelocity(frame, p, v, c); }
    return MeshNodeGlobalAcceleration(frame, p, v, body.GetMeshNodeLocalAcceleration(i, c), c);
}

//! the kinematic mesh-node outputs; false for any other variable
template <class TBody>
bool MeshNodeKinematicOutput(const TBody& body, OutputVariableType variableType, Index i, ConfigurationType c, Vector& value)
{
    Vector3D v;
    switch (variableType) {
    case OutputVariableType::Position: v = body.GetMeshNodePosition(i, c); break;
    case OutputVariableType::Displacement: v = body.GetMeshNodePosition(i, c) - body.GetMeshNodePosition(i, ConfigurationType::Reference); break;
    case OutputVariableType::DisplacementLocal:
        v = body.GetMeshNodeLocalPosition(i, c) - body.GetMeshNodeLocalPosition(i, ConfigurationType::Reference);
        break;
    case OutputVariableType::Velocity: v = body.GetMeshNodeVelocity(i, c); break;
    case OutputVariableType::VelocityLocal: v = body.GetMeshNodeLocalVelocity(i, c); break;
    case OutputVariableType::Acceleration: v = body.GetMeshNodeAcceleration(i, c); break;
    default: return false;
    }
    value.SetNumberOfItems(3);
    for (Index k = 0; k < 3; k++) { value[k] = v[k]; }
    return true;
}

//! massMatrix(offset + i, offset + j) += entries of a container (dense, or triplet by triplet)
inline void AddContainerToMatrix(const TOBmath::MatrixContainer& container, Index offset, Matrix& massMatrix, const char* className)
{
    if (container.NumberOfRows() == 0) { return; }
    if (container.UseDenseMatrix()) {
        massMatrix.AddSubmatrix(container.GetInternalDenseMatrix(), offset, offset);
        return;
    }
    const Index n = massMatrix.NumberOfRows() - offset;
    for (const TOBmath::Triplet& t : container.GetInternalSparseTripletMatrix().GetTriplets()) {
        if (!tobrel::IndexInRange(t.row, n) || !tobrel::IndexInRange(t.column, n)) {
            throw std::runtime_error(std::string(className) + ": sparse matrix entry outside of the flexible coordinates");
        }
        massMatrix(offset + t.row, offset + t.column) += t.value;
    }
}

//! checks of the three matrix containers of a body against n flexible coordinates: each fits or is
//! empty, and mass and stiffness are given when the built-in terms are used
inline bool CheckMatrixContainers(const std::string& prefix, const TOBmath::MatrixContainer* const matrices[3], const char* const names[3],
                                  Index n, bool computeFFRFterms, std::string& errorString)
{
    const std::string flexText = prefix + ": number of flexible coordinates of object is " + std::to_string(n);
    for (Index k = 0; k < 3; k++) {
        const TOBmath::MatrixContainer& m = *matrices[k];
        if (!ContainerFits(m, n) && !ContainerIsEmpty(m)) {
            errorString = flexText + ", but " + (k == 0 ? std::string("mass matrix") : std::string(names[k])) + " has size " + SizeText(m);
            return false;
        }
        if (k < 2 && ContainerIsEmpty(m) && n != 0 && computeFFRFterms) {
            errorString = prefix + ": " + names[k] + " must be specified if computeFFRFterms = True";
            return false;
        }
    }
    return true;
}

} // namespace FFRFTools

namespace FFRFTools {

//! massMatrix = massMatrixUserFunction(mbs, t, q, q_t), which must return an N x N matrix
template <class TFunction>
void CallMassMatrixUserFunction(const CObject& object, const TFunction& function, const Vector& q, const Vector& q_t, Index N,
                                const std::string& name, Matrix& massMatrix)
{
    GuardedUserFunctionCall(
        [&]() {
            py::object result = function.Get()(GenericBodyTools::UserFunctionMainSystem(object), GenericBodyTools::CurrentTime(object),
                                               GenericBodyTools::VectorToList(q), GenericBodyTools::VectorToList(q_t));
            NumPy2Matrix<Real>(py::array_t<Real, py::array::forcecast>(result), massMatrix);
        },
        name.c_str());
    if (massMatrix.NumberOfRows() != N || massMatrix.NumberOfColumns() != N) {
        throw std::runtime_error(name + ": returned matrix has size (" + std::to_string(massMatrix.NumberOfRows()) + " x " +
                                 std::to_string(massMatrix.NumberOfColumns()) + "), but must have size (" + std::to_string(N) + " x " +
                                 std::to_string(N) + ")");
    }
}

//! result = forceUserFunction(mbs, t, q, q_t); ode2Lhs -= result, which must have as many items
template <class TFunction>
void SubtractForceUserFunction(const CObject& object, const TFunction& function, const Vector& q, const Vector& q_t, const char* name,
                               Vector& result, Vector& ode2Lhs)
{
    GuardedUserFunctionCall(
        [&]() {
            py::object values = function.Get()(GenericBodyTools::UserFunctionMainSystem(object), GenericBodyTools::CurrentTime(object),
                                               GenericBodyTools::VectorToList(q), GenericBodyTools::VectorToList(q_t));
            const std::vector<Real> list = py::cast<std::vector<Real>>(values);
            result.SetNumberOfItems(static_cast<Index>(list.size()));
            for (Index i = 0; i < result.NumberOfItems(); i++) { result[i] = list[static_cast<size_t>(i)]; }
        },
        name);
    if (result.NumberOfItems() != ode2Lhs.NumberOfItems()) { throw std::runtime_error("VectorBase::operator-=: incompatible size of vectors"); }
    ode2Lhs -= result;
}

} // namespace FFRFTools
