// The analytic jacobians that markers deliver to loads and connectors, checked
// against central differences of the marker's own kinematics for every marker
// type on every kind of item it can sit on: the position jacobian against the
// change of the marker position, the rotation jacobian against the skew part of
// dA/dq A^T (the global angular velocity per coordinate velocity), and the
// coordinate jacobian against the change of the coordinate value.
//
// Euler-parameter nodes are differentiated only along directions tangent to the
// unit sphere: off the constraint manifold the rotation formula is not a rotation,
// and the jacobians describe the constrained motion.
#include <gtest/gtest.h>

#include "support/CaptureOutput.h"
#include "foundation/LinearAlgebra.h"
#include "system/CSystem.h"
#include "mainsystem/MainSystem.h"
#include "mainsystem/MainSystemContainer.h"
#include "system/MarkerData.h"

#include <pybind11/eval.h>

#include <cmath>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

//! central differences with step h = 1e-6 on coordinates of order one: truncation ~h^2, rounding ~1e-16/h
constexpr Real differenceStep = 1e-6;
constexpr Real tolDifference = 1e-8;

enum Check : int { Position = 1, Rotation = 2, Coordinates = 4 };

struct MarkerCase {
    const char* name;
    std::vector<const char*> nodes;   //!< node dictionaries (Python literals); they carry every ODE2 coordinate of the model
    std::vector<const char*> objects; //!< object dictionaries
    const char* marker;               //!< the marker dictionary
    int checks;
    Real positionScale; //!< the position jacobian is positionScale * d(position)/dq (the mass for a mass marker)
    Index eulerParameters; //!< first Euler-parameter coordinate, or -1
};

// a rotated rigid-body node of each parameterisation, its coordinates moved away from the reference
const char* const nodeEP = "{'nodeType': 'RigidBodyEP', 'referenceCoordinates': [1., 2., 3., 1., 0., 0., 0.],"
                           " 'initialCoordinates': [0.1, -0.2, 0.3, -0.06062728715262111, 0.11429926915181711, 0.22859853830363422, 0.22859853830363422]}";
const char* const nodeRxyz = "{'nodeType': 'RigidBodyRxyz', 'referenceCoordinates': [1., 2., 3., 0.1, 0.2, 0.3],"
                             " 'initialCoordinates': [0.1, -0.2, 0.3, 0.3, -0.4, 0.5]}";
// the Lie-group node's velocity coordinates are the local angular velocity, the derivative of its rotation
// vector only at rotation zero: there the coordinate differences measure its jacobians
const char* const nodeRotVec = "{'nodeType': 'RigidBodyRotVecLG', 'referenceCoordinates': [1., 2., 3., 0., 0., 0.],"
                               " 'initialCoordinates': [0.1, -0.2, 0.3, 0., 0., 0.]}";
const char* const node2D = "{'nodeType': 'RigidBody2D', 'referenceCoordinates': [1., 2., 0.3], 'initialCoordinates': [0.1, -0.2, 0.4]}";
const char* const nodePoint = "{'nodeType': 'Point', 'referenceCoordinates': [1., 2., 3.], 'initialCoordinates': [0.1, -0.2, 0.3]}";
const char* const nodePoint2 = "{'nodeType': 'Point', 'referenceCoordinates': [-1., 0.5, 2.], 'initialCoordinates': [0.2, 0.1, -0.3]}";
const char* const nodePoint2D = "{'nodeType': 'Point2D', 'referenceCoordinates': [1., 2.], 'initialCoordinates': [0.1, -0.2]}";
const char* const node1D = "{'nodeType': '1D', 'referenceCoordinates': [0.5], 'initialCoordinates': [0.7]}";

const char* const rigidBody = "{'objectType': 'RigidBody', 'physicsMass': 2., 'physicsInertia': [1., 2., 3., 0., 0., 0.],"
                              " 'physicsCenterOfMass': [0.1, 0.2, -0.3], 'nodeNumber': 0}";
const char* const genericBody = "{'objectType': 'GenericODE2', 'nodeNumbers': [0, 1], 'massMatrix': __import__('numpy').eye(6),"
                                " 'stiffnessMatrix': __import__('numpy').zeros((6, 6)), 'dampingMatrix': [], 'forceVector': [0.] * 6}";

// floating-frame bodies: the full mesh on two point nodes, the reduced body with three mesh nodes and two
// modes; the modal node with nonzero coordinates, or at zero, where a small rotation of the mesh nodes
// is a rotation vector, so that the marker orientation differentiates to the rotation jacobian
const char* const ffrfBody = "{'objectType': 'FFRF', 'nodeNumbers': [0, 1, 2], 'massMatrixFF': __import__('numpy').eye(6),"
                             " 'stiffnessMatrixFF': __import__('numpy').eye(6), 'dampingMatrixFF': [], 'forceVector': []}";
const char* const nodeModal = "{'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': 2, 'referenceCoordinates': [0., 0.],"
                              " 'initialCoordinates': [0.3, -0.2], 'initialCoordinates_t': [0., 0.]}";
const char* const nodeModalAtZero = "{'nodeType': 'GenericODE2', 'numberOfODE2Coordinates': 2, 'referenceCoordinates': [0., 0.],"
                                    " 'initialCoordinates': [0., 0.], 'initialCoordinates_t': [0., 0.]}";
const char* const reducedBody = "{'objectType': 'FFRFreducedOrder', 'nodeNumbers': [0, 1], 'massMatrixReduced': __import__('numpy').eye(2),"
                                " 'stiffnessMatrixReduced': __import__('numpy').eye(2), 'dampingMatrixReduced': [],"
                                " 'modeBasis': __import__('numpy').arange(18.).reshape(9, 2) * 0.1 - 0.5,"
                                " 'referencePositions': [0., 0., 0., 1., 0.2, 0., -0.3, 1., 0.5], 'physicsMass': 1.,"
                                " 'physicsInertia': [[1., 0., 0.], [0., 1., 0.], [0., 0., 1.]], 'physicsCenterOfMass': [0., 0., 0.],"
                                " 'physicsCenterOfMassTilde': [[0., 0., 0.], [0., 0., 0.], [0., 0., 0.]]}";

std::vector<MarkerCase> Cases()
{
    const char* const bodyPosition = "{'markerType': 'BodyPosition', 'bodyNumber': 0, 'localPosition': [0.3, -0.2, 0.5]}";
    const char* const bodyRigid = "{'markerType': 'BodyRigid', 'bodyNumber': 0, 'localPosition': [0.3, -0.2, 0.5]}";
    const char* const bodyMass = "{'markerType': 'BodyMass', 'bodyNumber': 0}";
    const char* const nodeRigid = "{'markerType': 'NodeRigid', 'nodeNumber': 0}";
    return {
        {"BodyPosition on MassPoint", {nodePoint}, {"{'objectType': 'MassPoint', 'physicsMass': 2., 'nodeNumber': 0}"}, bodyPosition, Position, 1., -1},
        {"BodyPosition on MassPoint2D", {nodePoint2D}, {"{'objectType': 'MassPoint2D', 'physicsMass': 2., 'nodeNumber': 0}"}, bodyPosition, Position, 1., -1},
        {"BodyPosition on Mass1D", {node1D}, {"{'objectType': 'Mass1D', 'physicsMass': 2., 'nodeNumber': 0, 'referencePosition': [1., 2., 3.],"
                                              " 'referenceRotation': [[0., -1., 0.], [1., 0., 0.], [0., 0., 1.]]}"}, bodyPosition, Position, 1., -1},
        {"BodyRigid on RotationalMass1D", {node1D}, {"{'objectType': 'RotationalMass1D', 'physicsInertia': 2., 'nodeNumber': 0,"
                                                     " 'referenceRotation': [[0., -1., 0.], [1., 0., 0.], [0., 0., 1.]]}"},
         "{'markerType': 'BodyRigid', 'bodyNumber': 0, 'localPosition': [0., 0., 0.]}", Position | Rotation, 1., -1},
        {"BodyRigid on RigidBody (Euler parameters)", {nodeEP}, {rigidBody}, bodyRigid, Position | Rotation, 1., 3},
        {"BodyRigid on RigidBody (Tait-Bryan angles)", {nodeRxyz}, {rigidBody}, bodyRigid, Position | Rotation, 1., -1},
        {"BodyRigid on RigidBody (rotation vector)", {nodeRotVec}, {rigidBody}, bodyRigid, Position | Rotation, 1., -1},
        {"BodyRigid on RigidBody2D", {node2D}, {"{'objectType': 'RigidBody2D', 'physicsMass': 2., 'physicsInertia': 3., 'nodeNumber': 0}"},
         bodyRigid, Position | Rotation, 1., -1},
        {"BodyMass on RigidBody (Euler parameters)", {nodeEP}, {rigidBody}, bodyMass, Position, 2., 3},
        {"BodyMass on RigidBody (Tait-Bryan angles)", {nodeRxyz}, {rigidBody}, bodyMass, Position, 2., -1},
        {"NodePosition on Point", {nodePoint}, {}, "{'markerType': 'NodePosition', 'nodeNumber': 0}", Position, 1., -1},
        {"NodeRigid on RigidBodyEP", {nodeEP}, {}, nodeRigid, Position | Rotation, 1., 3},
        {"NodeRigid on RigidBodyRxyz", {nodeRxyz}, {}, nodeRigid, Position | Rotation, 1., -1},
        {"NodeRigid on RigidBodyRotVecLG", {nodeRotVec}, {}, nodeRigid, Position | Rotation, 1., -1},
        {"NodeRigid on RigidBody2D", {node2D}, {}, nodeRigid, Position | Rotation, 1., -1},
        {"NodeCoordinate on Point", {nodePoint}, {}, "{'markerType': 'NodeCoordinate', 'nodeNumber': 0, 'coordinate': 1}", Coordinates, 1., -1},
        {"ObjectODE2Coordinates on GenericODE2", {nodePoint, nodePoint2}, {genericBody},
         "{'markerType': 'ObjectODE2Coordinates', 'objectNumber': 0}", Coordinates, 1., -1},
        {"SuperElementPosition on GenericODE2", {nodePoint, nodePoint2}, {genericBody},
         "{'markerType': 'SuperElementPosition', 'bodyNumber': 0, 'meshNodeNumbers': [0, 1], 'weightingFactors': [0.25, 0.75]}",
         Position, 1., -1},
        {"SuperElementPosition on FFRF", {nodeEP, nodePoint, nodePoint2}, {ffrfBody},
         "{'markerType': 'SuperElementPosition', 'bodyNumber': 0, 'meshNodeNumbers': [0, 1], 'weightingFactors': [0.25, 0.75]}",
         Position, 1., 3},
        {"SuperElementPosition on FFRFreducedOrder", {nodeEP, nodeModal}, {reducedBody},
         "{'markerType': 'SuperElementPosition', 'bodyNumber': 0, 'meshNodeNumbers': [0, 2], 'weightingFactors': [0.4, 0.6]}",
         Position, 1., 3},
        {"SuperElementRigid on FFRFreducedOrder", {nodeEP, nodeModalAtZero}, {reducedBody},
         "{'markerType': 'SuperElementRigid', 'bodyNumber': 0, 'meshNodeNumbers': [0, 1, 2], 'weightingFactors': [0.2, 0.3, 0.5],"
         " 'offset': [0., 0., 0.], 'useAlternativeApproach': False}",
         Position | Rotation, 1., 3},
        {"SuperElementRigid on FFRFreducedOrder (alternative rotation)", {nodeEP, nodeModalAtZero}, {reducedBody},
         "{'markerType': 'SuperElementRigid', 'bodyNumber': 0, 'meshNodeNumbers': [0, 1, 2], 'weightingFactors': [0.2, 0.3, 0.5],"
         " 'offset': [0., 0., 0.], 'useAlternativeApproach': True}",
         Position | Rotation, 1., 3},
    };
}

//! the model of one case, assembled, with the marker as marker 0
class CaseModel
{
public:
    CaptureOutput capture;
    MainSystemContainer container;
    MainSystem* mbs = nullptr;

    explicit CaseModel(const MarkerCase& c)
    {
        mbs = &container.AddSystem();
        for (const char* d : c.nodes) { mbs->AddNode(py::eval(d).cast<py::dict>()); }
        for (const char* d : c.objects) { mbs->AddObject(py::eval(d).cast<py::dict>()); }
        mbs->AddMarker(py::eval(c.marker).cast<py::dict>());
        EXPECT_FALSE(PyErr_Occurred()) << capture.Text();
        PyErr_Clear();
        EXPECT_TRUE(mbs->GetCSystem()->Assemble(*mbs)) << capture.Text();
    }
    CSystemData& Data() { return mbs->GetCSystem()->GetSystemData(); }
    const CMarker& Marker() { return *Data().GetCMarkers()[0]; }
    Vector& Coordinates() { return Data().GetCData().currentState.ODE2Coords; }
};

//! directions of differentiation: the unit coordinate vectors, with the Euler-parameter block projected
//! onto the tangent space of the unit sphere
std::vector<Vector> Directions(CaseModel& model, Index n, Index ep)
{
    std::vector<Vector> directions;
    Real e[4] = {0., 0., 0., 0.}, ee = 0.;
    if (ep >= 0) {
        const Vector& reference = model.Data().GetCData().referenceState.ODE2Coords;
        for (Index i = 0; i < 4; i++) {
            e[i] = model.Coordinates()[ep + i] + reference[ep + i];
            ee += e[i] * e[i];
        }
    }
    for (Index j = 0; j < n; j++) {
        Vector d(n, 0.);
        d[j] = 1.;
        if (ep >= 0 && j >= ep && j < ep + 4) {
            for (Index i = 0; i < 4; i++) { d[ep + i] -= e[j - ep] * e[i] / ee; }
        }
        directions.push_back(d);
    }
    return directions;
}

//! what the differences are taken of
struct Kinematics {
    Vector3D position;
    Matrix3D orientation;
    Vector values;
};

Kinematics Evaluate(CaseModel& model, const MarkerCase& c)
{
    Kinematics k;
    MarkerData data;
    model.Marker().ComputeMarkerData(model.Data(), false, data);
    if (c.checks & Position) { model.Marker().GetPosition(model.Data(), k.position, ConfigurationType::Current); }
    if (c.checks & Rotation) { k.orientation = data.orientation; }
    if (c.checks & Coordinates) { k.values = data.vectorValue; }
    return k;
}

Vector Times(const Matrix& jacobian, const Vector& d)
{
    Vector result(jacobian.NumberOfRows(), 0.);
    for (Index i = 0; i < jacobian.NumberOfRows(); i++) {
        for (Index j = 0; j < jacobian.NumberOfColumns(); j++) { result[i] += jacobian(i, j) * d[j]; }
    }
    return result;
}

} // namespace

TEST(MarkerJacobians, AnalyticJacobiansMatchCentralDifferences)
{
    for (const MarkerCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        CaseModel model(c);
        const Index n = model.Data().GetNumberOfCoordinatesODE2();
        ASSERT_GT(n, 0);
        MarkerData data;
        model.Marker().ComputeMarkerData(model.Data(), true, data);
        const Kinematics k0 = Evaluate(model, c);
        if (c.checks & Position) {
            ASSERT_EQ(data.positionJacobian.NumberOfRows(), 3);
            ASSERT_EQ(data.positionJacobian.NumberOfColumns(), n);
        }
        if (c.checks & Rotation) {
            ASSERT_EQ(data.rotationJacobian.NumberOfRows(), 3);
            ASSERT_EQ(data.rotationJacobian.NumberOfColumns(), n);
        }
        if (c.checks & Coordinates) {
            ASSERT_EQ(data.jacobian.NumberOfRows(), k0.values.NumberOfItems());
            ASSERT_EQ(data.jacobian.NumberOfColumns(), n);
        }

        Vector& q = model.Coordinates();
        const Vector q0 = q;
        Real largest = 0.; // the check must not pass on jacobians that are zero
        for (const Vector& d : Directions(model, n, c.eulerParameters)) {
            for (Index i = 0; i < n; i++) { q[i] = q0[i] + differenceStep * d[i]; }
            const Kinematics plus = Evaluate(model, c);
            for (Index i = 0; i < n; i++) { q[i] = q0[i] - differenceStep * d[i]; }
            const Kinematics minus = Evaluate(model, c);
            q = q0;
            const Real scale = 0.5 / differenceStep;

            if (c.checks & Position) {
                const Vector analytic = Times(data.positionJacobian, d);
                for (Index i = 0; i < 3; i++) {
                    const Real difference = c.positionScale * scale * (plus.position[i] - minus.position[i]);
                    EXPECT_NEAR(analytic[i], difference, tolDifference) << "position row " << i;
                    largest = std::max(largest, std::fabs(analytic[i]));
                }
            }
            if (c.checks & Rotation) {
                // W = dA A^T is skew for a rotation; its axial vector is the angular velocity per unit rate
                Matrix3D dA(3, 3);
                for (Index i = 0; i < 3; i++) {
                    for (Index j = 0; j < 3; j++) { dA(i, j) = scale * (plus.orientation(i, j) - minus.orientation(i, j)); }
                }
                const Matrix3D W = dA * k0.orientation.GetTransposed();
                const Vector3D w({0.5 * (W(2, 1) - W(1, 2)), 0.5 * (W(0, 2) - W(2, 0)), 0.5 * (W(1, 0) - W(0, 1))});
                const Vector analytic = Times(data.rotationJacobian, d);
                for (Index i = 0; i < 3; i++) {
                    EXPECT_NEAR(analytic[i], w[i], tolDifference) << "rotation row " << i;
                    largest = std::max(largest, std::fabs(analytic[i]));
                }
            }
            if (c.checks & Coordinates) {
                const Vector analytic = Times(data.jacobian, d);
                for (Index i = 0; i < analytic.NumberOfItems(); i++) {
                    EXPECT_NEAR(analytic[i], scale * (plus.values[i] - minus.values[i]), tolDifference) << "coordinate row " << i;
                    largest = std::max(largest, std::fabs(analytic[i]));
                }
            }
        }
        EXPECT_GT(largest, 0.1);
        PyErr_Clear();
    }
}
