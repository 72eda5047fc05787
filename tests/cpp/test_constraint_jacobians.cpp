// The analytic jacobians of every constraint type against central differences
// of its own equations, on models of real bodies and markers at rotated poses:
//  - position-level constraints: the AE_ODE2 block equals d(g)/d(q) of the
//    position-level equations and d(g)/d(q_t) of the velocity-level ones;
//  - velocity-level constraints: the AE_ODE2_t block equals d(g)/d(q_t);
//  - the AE_AE block equals d(g)/d(lambda) (zero where it is not flagged).
// The joint types run through every pattern of their axis flags, with joint
// frames that are not the identity and markers away from the body origin.
// (Offsets from user functions need the Python module; the Python tests cover them.)
#include <gtest/gtest.h>

#include "support/CaptureOutput.h"
#include "foundation/LinearAlgebra.h"
#include "system/CSystem.h"
#include "mainsystem/MainSystem.h"
#include "mainsystem/MainSystemContainer.h"
#include "mainsystem/generated/ObjectTypeRegistry.h"
#include "system/MarkerData.h"
#include "system/TemporaryComputationData.h"
#include "foundation/GeneralMatrix.h"
#include "foundation/GeneralMatrixEigenSparse.h"
#include "settings/generated/SimulationSettings.h"

#include <pybind11/eval.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

constexpr Real differenceStep = 1e-6;
constexpr Real tolDifference = 2e-8;

struct ConstraintCase {
    std::string name;
    std::vector<std::string> nodes;
    std::vector<std::string> objects;
    std::vector<std::string> markers; //!< the first two are the constraint's markers
    std::string constraint;
    bool velocityLevelOnly; //!< equations exist on velocity level only (jacobian in AE_ODE2_t)
    bool allFree = false;   //!< every axis free: the AE_ODE2 block is zero
    bool positionLevelOnly = false; //!< the blocks are those of the position-level equations only
};

// two rigid bodies on Tait-Bryan nodes, rotated away from the reference, moving
const std::string nodeA = "{'nodeType': 'RigidBodyRxyz', 'referenceCoordinates': [0.2, -0.1, 0.3, 0.1, 0.2, -0.3],"
                          " 'initialCoordinates': [0.1, 0.05, -0.2, 0.4, -0.3, 0.6], 'initialVelocities': [0.3, -0.2, 0.5, 0.7, -0.4, 0.9]}";
const std::string nodeB = "{'nodeType': 'RigidBodyRxyz', 'referenceCoordinates': [1.1, 0.4, -0.2, -0.2, 0.1, 0.5],"
                          " 'initialCoordinates': [-0.1, 0.2, 0.15, -0.5, 0.35, -0.2], 'initialVelocities': [-0.4, 0.6, 0.1, -0.3, 0.8, 0.2]}";
const std::string bodyA = "{'objectType': 'RigidBody', 'physicsMass': 2., 'physicsInertia': [1., 2., 3., 0., 0., 0.], 'nodeNumber': 0}";
const std::string bodyB = "{'objectType': 'RigidBody', 'physicsMass': 3., 'physicsInertia': [2., 1., 2., 0., 0., 0.], 'nodeNumber': 1}";
const std::string rigidA = "{'markerType': 'BodyRigid', 'bodyNumber': 0, 'localPosition': [0.3, -0.2, 0.5]}";
const std::string rigidB = "{'markerType': 'BodyRigid', 'bodyNumber': 1, 'localPosition': [-0.4, 0.1, 0.2]}";
// planar bodies
const std::string node2DA = "{'nodeType': 'RigidBody2D', 'referenceCoordinates': [0.2, -0.1, 0.3], 'initialCoordinates': [0.1, 0.05, 0.4],"
                            " 'initialVelocities': [0.3, -0.2, 0.7]}";
const std::string node2DB = "{'nodeType': 'RigidBody2D', 'referenceCoordinates': [1.1, 0.4, -0.2], 'initialCoordinates': [-0.1, 0.2, 0.9],"
                            " 'initialVelocities': [-0.4, 0.6, -0.5]}";
const std::string body2DA = "{'objectType': 'RigidBody2D', 'physicsMass': 2., 'physicsInertia': 1., 'nodeNumber': 0}";
const std::string body2DB = "{'objectType': 'RigidBody2D', 'physicsMass': 3., 'physicsInertia': 2., 'nodeNumber': 1}";

//! rotation matrices of joint frames (Python literals of rotations about skew axes)
const std::string frame0 = "[[0.8, -0.36, 0.48], [0.48, 0.8, -0.36], [-0.36, 0.48, 0.8]]";
const std::string frame1 = "[[0.36, 0.48, -0.8], [-0.8, 0.6, 0.0], [0.48, 0.64, 0.6]]";

std::string Flags(Index pattern, Index n)
{
    std::string s = "[";
    for (Index i = 0; i < n; i++) { s += std::string(i ? ", " : "") + (((pattern >> i) & 1) ? "1" : "0"); }
    return s + "]";
}

std::vector<ConstraintCase> Cases()
{
    std::vector<ConstraintCase> cases;
    const std::vector<std::string> rigid3D = {rigidA, rigidB};
    for (Index pattern = 0; pattern < 64; pattern++) {
        cases.push_back({"JointGeneric " + Flags(pattern, 6), {nodeA, nodeB}, {bodyA, bodyB}, rigid3D,
                         "{'objectType': 'JointGeneric', 'markerNumbers': [0, 1], 'constrainedAxes': " + Flags(pattern, 6) +
                             ", 'rotationMarker0': " + frame0 + ", 'rotationMarker1': " + frame1 + ", 'offsetUserFunctionParameters': [0.] * 6}",
                         false});
        cases.back().allFree = pattern == 0;
    }
    for (Index pattern = 0; pattern < 8; pattern++) {
        cases.push_back({"JointSpherical " + Flags(pattern, 3), {nodeA, nodeB}, {bodyA, bodyB}, rigid3D,
                         "{'objectType': 'JointSpherical', 'markerNumbers': [0, 1], 'constrainedAxes': " + Flags(pattern, 3) + "}", false});
        cases.push_back({"JointRollingDisc " + Flags(pattern, 3), {nodeA, nodeB}, {bodyA, bodyB},
                         {"{'markerType': 'BodyRigid', 'bodyNumber': 0, 'localPosition': [0., 0., 0.]}", rigidB},
                         "{'objectType': 'JointRollingDisc', 'markerNumbers': [0, 1], 'discRadius': 0.7, 'planeNormal': [0.2, -0.3, 1.1],"
                         " 'constrainedAxes': " + Flags(pattern, 3) + "}",
                         true});
        cases[cases.size() - 2].allFree = cases.back().allFree = pattern == 0;
    }
    cases.push_back({"ConnectorDistance", {nodeA, nodeB}, {bodyA, bodyB}, rigid3D,
                     "{'objectType': 'ConnectorDistance', 'markerNumbers': [0, 1], 'distance': 0.8}", false});
    cases.push_back({"ConnectorDistance on position markers", {nodeA, nodeB}, {bodyA, bodyB},
                     {"{'markerType': 'BodyPosition', 'bodyNumber': 0, 'localPosition': [0.3, -0.2, 0.5]}",
                      "{'markerType': 'NodePosition', 'nodeNumber': 1}"},
                     "{'objectType': 'ConnectorDistance', 'markerNumbers': [0, 1], 'distance': 0.8}", false});
    cases.push_back({"JointRevolute2D", {node2DA, node2DB}, {body2DA, body2DB},
                     {"{'markerType': 'BodyRigid', 'bodyNumber': 0, 'localPosition': [0.3, -0.2, 0.]}",
                      "{'markerType': 'BodyPosition', 'bodyNumber': 1, 'localPosition': [-0.4, 0.1, 0.]}"},
                     "{'objectType': 'JointRevolute2D', 'markerNumbers': [0, 1]}", false});
    for (const char* rotation : {"True", "False"}) {
        cases.push_back({std::string("JointPrismatic2D constrainRotation ") + rotation, {node2DA, node2DB}, {body2DA, body2DB},
                         {"{'markerType': 'BodyRigid', 'bodyNumber': 0, 'localPosition': [0.3, -0.2, 0.]}",
                          "{'markerType': 'BodyRigid', 'bodyNumber': 1, 'localPosition': [-0.4, 0.1, 0.]}"},
                         std::string("{'objectType': 'JointPrismatic2D', 'markerNumbers': [0, 1], 'axisMarker0': [0.6, 0.8, 0.],"
                                     " 'normalMarker1': [-0.28, 0.96, 0.], 'constrainRotation': ") + rotation + "}",
                         false});
    }
    for (const char* level : {"False", "True"}) {
        cases.push_back({std::string("ConnectorCoordinate velocityLevel ") + level, {nodeA, nodeB}, {},
                         {"{'markerType': 'NodeCoordinate', 'nodeNumber': 0, 'coordinate': 4}",
                          "{'markerType': 'NodeCoordinate', 'nodeNumber': 1, 'coordinate': 2}"},
                         std::string("{'objectType': 'ConnectorCoordinate', 'markerNumbers': [0, 1], 'offset': 0.3, 'factorValue1': -1.7,"
                                     " 'velocityLevel': ") + level + "}",
                         std::string(level) == "True"});
        cases.push_back({std::string("ConnectorCoordinateVector velocityLevel ") + level, {nodeA, nodeB}, {bodyA, bodyB},
                         {"{'markerType': 'ObjectODE2Coordinates', 'objectNumber': 0}", "{'markerType': 'NodeCoordinate', 'nodeNumber': 1, 'coordinate': 3}"},
                         std::string("{'objectType': 'ConnectorCoordinateVector', 'markerNumbers': [0, 1],"
                                     " 'scalingMarker0': [[1., 0., 2., 0., 0., -1.], [0., 0.5, 0., 3., 0., 0.]],"
                                     " 'scalingMarker1': [[2.], [-1.]], 'offset': [0.1, 0.2], 'velocityLevel': ") + level + "}",
                         std::string(level) == "True"});
    }
    // joints sliding along planar cables: a rigid body in the plane, one cable element (with the axially
    // moving coordinate for the ALE joint) and the data node of the current element
    const std::string cableNode0 = "{'nodeType': 'Point2DSlope1', 'referenceCoordinates': [0., 0., 1., 0.], 'initialCoordinates': [0.02, -0.03, 0.05, 0.1]}";
    const std::string cableNode1 = "{'nodeType': 'Point2DSlope1', 'referenceCoordinates': [1., 0., 1., 0.], 'initialCoordinates': [-0.04, 0.06, -0.1, 0.2]}";
    const std::string cableTail = ", 'physicsLength': 1., 'physicsMassPerLength': 1., 'physicsBendingStiffness': 1., 'physicsAxialStiffness': 10.,"
                                  " 'physicsBendingDamping': 0., 'physicsAxialDamping': 0., 'physicsReferenceAxialStrain': 0.,"
                                  " 'physicsReferenceCurvature': 0., 'useReducedOrderIntegration': False}";
    for (const char* classical : {"True", "False"}) {
        for (const char* rotation : {"False", "True"}) {
            cases.push_back({std::string("JointSliding2D classicalFormulation ") + classical + ", constrainRotation " + rotation,
                             {node2DA, cableNode0, cableNode1, "{'nodeType': 'GenericData', 'initialCoordinates': [0., 0.2], 'numberOfDataCoordinates': 2}"},
                             {body2DA, "{'objectType': 'ANCFCable2D', 'nodeNumbers': [1, 2]" + cableTail},
                             {"{'markerType': 'BodyRigid', 'bodyNumber': 0, 'localPosition': [0.3, -0.2, 0.]}",
                              "{'markerType': 'BodyCable2DCoordinates', 'bodyNumber': 1}"},
                             std::string("{'objectType': 'JointSliding2D', 'markerNumbers': [0, 1], 'slidingMarkerNumbers': [1], 'slidingMarkerOffsets': [0.],"
                                         " 'nodeNumber': 3, 'classicalFormulation': ") + classical + ", 'constrainRotation': " + rotation +
                                 (std::string(classical) == "True" ? ", 'axialForce': 0.7}" : "}"),
                             false});
            cases.back().positionLevelOnly = true; // one set of blocks serves both levels; the position level is exact
        }
    }
    for (const char* penalty : {"False", "True"}) {
        cases.push_back({std::string("JointALEMoving2D usePenaltyFormulation ") + penalty,
                         {node2DA, cableNode0, cableNode1,
                          "{'nodeType': 'GenericODE2', 'referenceCoordinates': [0.], 'numberOfODE2Coordinates': 1, 'initialCoordinates': [0.3],"
                          " 'initialCoordinates_t': [0.7]}",
                          "{'nodeType': 'GenericData', 'initialCoordinates': [0.], 'numberOfDataCoordinates': 1}"},
                         {body2DA, "{'objectType': 'ALEANCFCable2D', 'nodeNumbers': [1, 2, 3], 'physicsMovingMassFactor': 1., 'physicsUseCouplingTerms': True" +
                                       cableTail},
                         {"{'markerType': 'BodyPosition', 'bodyNumber': 0, 'localPosition': [0.3, -0.2, 0.]}",
                          "{'markerType': 'BodyCable2DCoordinates', 'bodyNumber': 1}"},
                         std::string("{'objectType': 'JointALEMoving2D', 'markerNumbers': [0, 1], 'slidingMarkerNumbers': [1], 'slidingMarkerOffsets': [0.],"
                                     " 'slidingOffset': 0.2, 'nodeNumbers': [4, 3], 'penaltyStiffness': 50., 'usePenaltyFormulation': ") + penalty + "}",
                         false});
        cases.back().positionLevelOnly = std::string(penalty) == "True"; // the penalty relation has no velocity form
    }
    return cases;
}

class CaseModel
{
public:
    CaptureOutput capture;
    MainSystemContainer container;
    MainSystem* mbs = nullptr;
    Index constraintNumber = -1;

    explicit CaseModel(const ConstraintCase& c)
    {
        mbs = &container.AddSystem();
        for (const std::string& d : c.nodes) { mbs->AddNode(py::eval(d).cast<py::dict>()); }
        for (const std::string& d : c.objects) { mbs->AddObject(py::eval(d).cast<py::dict>()); }
        for (const std::string& d : c.markers) { mbs->AddMarker(py::eval(d).cast<py::dict>()); }
        constraintNumber = py::cast<Index>(mbs->AddObject(py::eval(c.constraint).cast<py::dict>()));
        EXPECT_FALSE(PyErr_Occurred()) << capture.Text();
        PyErr_Clear();
        EXPECT_TRUE(mbs->GetCSystem()->Assemble(*mbs)) << capture.Text();
        // multipliers away from zero, so that the equations of free axes differ from zero
        Vector& lambda = State().AECoords;
        for (Index i = 0; i < lambda.NumberOfItems(); i++) { lambda[i] = 0.3 + 0.1 * i; }
    }
    CSystemData& Data() { return mbs->GetCSystem()->GetSystemData(); }
    CSystemState& State() { return Data().GetCData().currentState; }
    const CObjectConstraint& Constraint() { return static_cast<const CObjectConstraint&>(*Data().GetCObjects()[constraintNumber]); }

    Vector Equations(bool velocityLevel)
    {
        MarkerDataStructure markerData;
        ComputeMarkerDataStructure(Data(), Constraint(), false, markerData);
        Vector g;
        Constraint().ComputeAlgebraicEquations(g, markerData, State().time, velocityLevel);
        return g;
    }
};

//! compares jacobian column by column with central differences of g(level) in the entries x[ltg[j]]
void CompareWithDifferences(CaseModel& model, const Matrix& jacobian, Vector& x, const ArrayIndex& ltg, bool velocityLevel, const char* what,
                            Real& largest)
{
    const Index n = model.Constraint().GetAlgebraicEquationsSize();
    ASSERT_EQ(jacobian.NumberOfRows(), n) << what;
    ASSERT_EQ(jacobian.NumberOfColumns(), ltg.NumberOfItems()) << what;
    for (Index j = 0; j < ltg.NumberOfItems(); j++) {
        Real& entry = x[ltg[j]];
        const Real x0 = entry;
        entry = x0 + differenceStep;
        const Vector plus = model.Equations(velocityLevel);
        entry = x0 - differenceStep;
        const Vector minus = model.Equations(velocityLevel);
        entry = x0;
        for (Index i = 0; i < n; i++) {
            const Real difference = (plus[i] - minus[i]) / (2. * differenceStep);
            EXPECT_NEAR(jacobian(i, j), difference, tolDifference) << what << ": row " << i << ", column " << j;
            largest = std::max(largest, std::fabs(jacobian(i, j)));
        }
    }
}

} // namespace

TEST(ConstraintJacobians, AnalyticBlocksMatchCentralDifferencesOfTheEquations)
{
    for (const ConstraintCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        CaseModel model(c);
        const CObjectConstraint& constraint = model.Constraint();
        const JacobianType flags = constraint.GetAvailableJacobians();
        const ArrayIndex& ltgODE2 = model.Data().GetLocalToGlobalODE2()[model.constraintNumber];
        const ArrayIndex& ltgAE = model.Data().GetLocalToGlobalAE()[model.constraintNumber];
        const Index n = constraint.GetAlgebraicEquationsSize();

        MarkerDataStructure markerData;
        ComputeMarkerDataStructure(model.Data(), constraint, true, markerData);
        ResizableMatrix G, Gt, G1, A;
        A.SetScalarMatrix(n, 0.); // an unflagged AE_AE block is zero
        constraint.ComputeJacobianAE(G, Gt, G1, A, markerData, model.State().time);
        EXPECT_FALSE(PyErr_Occurred()) << model.capture.Text();

        Real largest = 0.; // the comparison must not pass on blocks that are zero
        if (c.velocityLevelOnly) {
            ASSERT_TRUE(HasAnyFlag(flags, JacobianType::AE_ODE2_t));
            EXPECT_FALSE(HasAnyFlag(flags, JacobianType::AE_ODE2));
            EXPECT_TRUE(constraint.UsesVelocityLevel());
            CompareWithDifferences(model, Gt, model.State().ODE2Coords_t, ltgODE2, true, "AE_ODE2_t", largest);
        } else {
            ASSERT_TRUE(HasAnyFlag(flags, JacobianType::AE_ODE2));
            CompareWithDifferences(model, G, model.State().ODE2Coords, ltgODE2, false, "AE_ODE2 (position level)", largest);
            if (!c.positionLevelOnly) {
                CompareWithDifferences(model, G, model.State().ODE2Coords_t, ltgODE2, true, "AE_ODE2 (velocity level)", largest);
            }
        }
        const bool hasAE = HasAnyFlag(flags, JacobianType::AE_AE);
        Real largestAE = 0.;
        CompareWithDifferences(model, A, model.State().AECoords, ltgAE, c.velocityLevelOnly, "AE_AE", largestAE);
        if (!hasAE) { EXPECT_EQ(largestAE, 0.); }

        if (!c.allFree) { EXPECT_GT(largest, 0.05); }
        PyErr_Clear();
    }
}

TEST(ConstraintJacobians, EveryConstraintTypeHasACase)
{
    // the object types of the generated registry, one per item table: a constraint type
    // added without a case in Cases() is named here instead of being left out silently
    const std::vector<ConstraintCase> cases = Cases();
    Index constraintTypes = 0;
    for (const ObjectTypeEntry& entry : GetObjectTypeTable()) {
        MainObject* item = entry.create(nullptr);
        const bool isConstraint = IsOfType(item->GetCObject()->GetType(), CObjectType::Constraint);
        DeleteMainObjectTriple(item);
        if (!isConstraint) { continue; }
        constraintTypes++;
        const std::string key = std::string("'objectType': '") + entry.typeName + "'";
        bool found = false;
        for (const ConstraintCase& c : cases) { found = found || c.constraint.find(key) != std::string::npos; }
        EXPECT_TRUE(found) << "constraint type " << entry.typeName << " has no case in Cases() of tests/cpp/test_constraint_jacobians.cpp";
    }
    EXPECT_GE(constraintTypes, 10);
}

TEST(ConstraintJacobians, SwitchedOffConstraintsAnswerWithTheirMultipliers)
{
    for (ConstraintCase c : Cases()) {
        if (c.name.find("[1, 1, 0") == std::string::npos && c.name.find("Joint") != std::string::npos && c.name.find("2D") == std::string::npos) {
            continue; // one flag pattern per joint type is enough here
        }
        SCOPED_TRACE(c.name);
        c.constraint.insert(c.constraint.size() - 1, ", 'activeConnector': False");
        CaseModel model(c);
        const CObjectConstraint& constraint = model.Constraint();
        const Index n = constraint.GetAlgebraicEquationsSize();
        EXPECT_EQ(constraint.GetAvailableJacobians(), JacobianType::AE_AE | JacobianType::AE_AE_function);

        const Vector& lambda = model.State().AECoords;
        for (bool velocityLevel : {false, true}) {
            const Vector g = model.Equations(velocityLevel);
            ASSERT_EQ(g.NumberOfItems(), n);
            for (Index i = 0; i < n; i++) { EXPECT_EQ(g[i], lambda[i]); }
        }
        MarkerDataStructure markerData;
        ComputeMarkerDataStructure(model.Data(), constraint, true, markerData);
        ResizableMatrix G, Gt, G1, A;
        G.SetScalarMatrix(2, 7.); // untouched
        constraint.ComputeJacobianAE(G, Gt, G1, A, markerData, 0.);
        ASSERT_EQ(A.NumberOfRows(), n);
        ASSERT_EQ(A.NumberOfColumns(), n);
        for (Index i = 0; i < n; i++) {
            for (Index j = 0; j < n; j++) { EXPECT_EQ(A(i, j), i == j ? 1. : 0.); }
        }
        EXPECT_EQ(G.NumberOfRows(), 2);
        EXPECT_EQ(G(1, 1), 7.);
        PyErr_Clear();
    }
}

// ---------------------------------------------------------------------------
// The derivative of the reaction forces, d(C_q^T lambda)/dq: the closed forms of the constraints
// against central differences of C_q^T lambda formed from their own AE jacobians, and the system's
// Newton term (JacobianAE with the reaction-force factor) against its forward differences
// (JacobianODE2ReactionForces). Markers of planar rigid bodies and pairs of point nodes have a
// closed form; a marker that computes its own data leaves the derivative to the differences.
namespace {

struct ReactionCase {
    ConstraintCase model;
    bool closedForm; //!< the constraint gives the derivative for these markers
};

std::vector<ReactionCase> ReactionCases()
{
    const std::string pointA = "{'nodeType': 'Point', 'referenceCoordinates': [0.2, -0.1, 0.3], 'initialCoordinates': [0.1, 0.05, -0.2]}";
    const std::string pointB = "{'nodeType': 'Point', 'referenceCoordinates': [1.1, 0.4, -0.2], 'initialCoordinates': [-0.1, 0.2, 0.15]}";
    const std::string massA = "{'objectType': 'MassPoint', 'physicsMass': 2., 'nodeNumber': 0}";
    const std::string massB = "{'objectType': 'MassPoint', 'physicsMass': 3., 'nodeNumber': 1}";
    const std::vector<std::string> planarMarkers = {"{'markerType': 'BodyPosition', 'bodyNumber': 0, 'localPosition': [0.3, -0.2, 0.]}",
                                                    "{'markerType': 'BodyPosition', 'bodyNumber': 1, 'localPosition': [-0.4, 0.1, 0.]}"};
    const std::vector<std::string> pointMarkers = {"{'markerType': 'NodePosition', 'nodeNumber': 0}", "{'markerType': 'NodePosition', 'nodeNumber': 1}"};
    const std::vector<std::string> ground = {"{'objectType': 'Ground', 'referencePosition': [0.5, 0.2, 0.]}", body2DB};
    const std::vector<std::string> groundMarkers = {"{'markerType': 'BodyPosition', 'bodyNumber': 0, 'localPosition': [0.1, 0., 0.]}",
                                                    "{'markerType': 'BodyPosition', 'bodyNumber': 1, 'localPosition': [-0.4, 0.1, 0.]}"};
    const std::string body2DBOnNode0 = "{'objectType': 'RigidBody2D', 'physicsMass': 3., 'physicsInertia': 2., 'nodeNumber': 0}";
    const std::string revolute = "{'objectType': 'JointRevolute2D', 'markerNumbers': [0, 1]}";
    const std::string spherical = "{'objectType': 'JointSpherical', 'markerNumbers': [0, 1], 'constrainedAxes': [1, 0, 1]}";
    const std::string distance = "{'objectType': 'ConnectorDistance', 'markerNumbers': [0, 1], 'distance': 0.8}";
    return {
        {{"JointRevolute2D, planar bodies", {node2DA, node2DB}, {body2DA, body2DB}, planarMarkers, revolute, false}, true},
        {{"JointRevolute2D, ground and planar body", {node2DB}, {ground[0], body2DBOnNode0}, groundMarkers, revolute, false}, true},
        {{"JointRevolute2D, rigid-body markers", {node2DA, node2DB}, {body2DA, body2DB},
          {"{'markerType': 'BodyRigid', 'bodyNumber': 0, 'localPosition': [0.3, -0.2, 0.]}", planarMarkers[1]}, revolute, false}, false},
        {{"JointSpherical, planar bodies", {node2DA, node2DB}, {body2DA, body2DB}, planarMarkers, spherical, false}, true},
        {{"JointSpherical, point nodes", {pointA, pointB}, {massA, massB}, pointMarkers, spherical, false}, true},
        {{"JointSpherical, rigid bodies", {nodeA, nodeB}, {bodyA, bodyB}, {rigidA, rigidB}, spherical, false}, false},
        {{"ConnectorDistance, planar bodies", {node2DA, node2DB}, {body2DA, body2DB}, planarMarkers, distance, false}, true},
        {{"ConnectorDistance, point nodes", {pointA, pointB}, {massA, massB}, pointMarkers, distance, false}, true},
        {{"ConnectorDistance, ground and planar body", {node2DB}, {ground[0], body2DBOnNode0}, groundMarkers, distance, false}, true},
    };
}

//! C_q^T lambda of the constraint at the current state, from its AE jacobian
Vector ReactionForces(CaseModel& model)
{
    MarkerDataStructure markerData;
    ComputeMarkerDataStructure(model.Data(), model.Constraint(), true, markerData);
    ResizableMatrix G, Gt, G1, A;
    model.Constraint().ComputeJacobianAE(G, Gt, G1, A, markerData, model.State().time);
    const Vector& lambda = model.State().AECoords;
    Vector f(G.NumberOfColumns(), 0.);
    for (Index r = 0; r < G.NumberOfRows(); r++) {
        for (Index c = 0; c < G.NumberOfColumns(); c++) { f[c] += G(r, c) * lambda[r]; }
    }
    return f;
}

//! the AE part of a Newton matrix (JacobianAE with the reaction-force term) of size x size into m, as a dense matrix
ResizableMatrix NewtonMatrixAE(CSystem& system, TemporaryComputationData& temp, GeneralMatrix& m, Index size)
{
    NewtonSettings newton;
    m.SetNumberOfRowsAndColumns(size, size);
    m.SetAllZero();
    system.JacobianAE(temp, newton, m, 0.7, 0., false, 1.3, 0.5, 2.);
    m.FinalizeMatrix();
    return m.GetDenseMatrix();
}

} // namespace

TEST(ConstraintJacobians, ClosedFormReactionForceDerivativesMatchCentralDifferences)
{
    for (const ReactionCase& c : ReactionCases()) {
        SCOPED_TRACE(c.model.name);
        CaseModel model(c.model);
        const ArrayIndex& ltg = model.Data().GetLocalToGlobalODE2()[model.constraintNumber];
        const Index n = ltg.NumberOfItems();
        MarkerDataStructure markerData;
        ComputeMarkerDataStructure(model.Data(), model.Constraint(), true, markerData);
        ResizableMatrix local;
        local.SetScalarMatrix(n, 0.);
        LocalBlockFill filled;
        const bool closed = model.Constraint().AddReactionForcesJacobian(local, filled, markerData, model.State().time);
        ASSERT_EQ(closed, c.closedForm);
        if (!closed) { continue; }
        // the system reads only the rows and columns the closed form marks
        for (Index i = 0; i < n; i++) {
            for (Index j = 0; j < n; j++) {
                if (!filled.IsMarked(i) || !filled.IsMarked(j)) { EXPECT_EQ(local(i, j), 0.) << "unmarked entry " << i << ", " << j; }
            }
        }

        Vector& q = model.State().ODE2Coords;
        Real largest = 0.;
        for (Index j = 0; j < n; j++) {
            const Real x0 = q[ltg[j]];
            q[ltg[j]] = x0 + differenceStep;
            const Vector plus = ReactionForces(model);
            q[ltg[j]] = x0 - differenceStep;
            const Vector minus = ReactionForces(model);
            q[ltg[j]] = x0;
            for (Index i = 0; i < n; i++) {
                EXPECT_NEAR(local(i, j), (plus[i] - minus[i]) / (2. * differenceStep), 1e-7) << "row " << i << ", column " << j;
                largest = std::max(largest, std::fabs(local(i, j)));
            }
        }
        // a point on translational coordinates under a fixed direction has no such term
        if (c.model.name != "JointSpherical, point nodes") { EXPECT_GT(largest, 0.05); }
        else { EXPECT_EQ(largest, 0.); }
        PyErr_Clear();
    }
}

TEST(ConstraintJacobians, NewtonReactionForceTermEqualsItsDifferences)
{
    for (const ReactionCase& c : ReactionCases()) {
        SCOPED_TRACE(c.model.name);
        CaseModel model(c.model);
        CSystem& system = *model.mbs->GetCSystem();
        const Index size = model.Data().GetNumberOfCoordinatesODE2() + model.Data().GetNumberOfCoordinatesAE();
        GeneralMatrixTOBdense analytic, differences;
        analytic.SetNumberOfRowsAndColumns(size, size);
        differences.SetNumberOfRowsAndColumns(size, size);
        analytic.SetAllZero();
        differences.SetAllZero();
        TemporaryComputationData temp;
        NewtonSettings newton;
        // only the reaction-force term (scaled by 2) enters
        system.JacobianAE(temp, newton, analytic, 0., 0., false, 0., 0., 2.);
        system.JacobianODE2ReactionForces(temp, newton.numericalDifferentiation, differences, 2.);
        // the sparse matrix receives only the part of the closed form's block that it marks as filled
        GeneralMatrixEigenSparse sparse;
        sparse.SetNumberOfRowsAndColumns(size, size);
        sparse.SetAllZero();
        system.JacobianAE(temp, newton, sparse, 0., 0., false, 0., 0., 2.);
        sparse.FinalizeMatrix();
        const ResizableMatrix a = analytic.GetDenseMatrix(), d = differences.GetDenseMatrix(), s = sparse.GetDenseMatrix();
        Real largest = 0.;
        for (Index i = 0; i < size; i++) {
            for (Index j = 0; j < size; j++) {
                EXPECT_NEAR(a(i, j), d(i, j), 2e-5 * (1. + std::fabs(d(i, j)))) << "entry " << i << ", " << j;
                EXPECT_EQ(s(i, j), a(i, j)) << "sparse entry " << i << ", " << j;
                largest = std::max(largest, std::fabs(a(i, j)));
            }
        }
        if (c.model.name != "JointSpherical, point nodes") { EXPECT_GT(largest, 0.1); }
        PyErr_Clear();
    }
}

// The residual's reaction forces keep each constraint's evaluation, marker data included, and the
// Newton matrix that follows at the same state takes its blocks and the derivative of the reaction
// forces from there: the same numbers, bit for bit, as a matrix formed without the record, also
// after the multipliers moved to other storage with the same values (the kept marker data view
// the multipliers where they are now, not where they were).
TEST(ConstraintJacobians, NewtonMatrixFromTheKeptEvaluationEqualsOneFormedAnew)
{
    for (const ReactionCase& c : ReactionCases()) {
        SCOPED_TRACE(c.model.name);
        CaseModel model(c.model);
        CSystem& system = *model.mbs->GetCSystem();
        CSystemData& data = model.Data();
        const Index nODE2 = data.GetNumberOfCoordinatesODE2(), nAE = data.GetNumberOfCoordinatesAE(), size = nODE2 + nAE;
        auto matrix = [&](TemporaryComputationData& temp, GeneralMatrix& m) { return NewtonMatrixAE(system, temp, m, size); };

        TemporaryComputationData kept;
        Vector reactions(nODE2, 0.);
        system.ComputeODE2ProjectedReactionForces(kept, model.State().AECoords, reactions);
        ResizableVector& lambda = model.State().AECoords;
        const ResizableVector values = lambda;
        lambda.Reset();
        ResizableVector other(nAE); // likely in the block the multipliers left
        other.SetAll(-7.);
        lambda = values;
        EXPECT_NE(lambda.GetDataPointer(), other.GetDataPointer());
        ASSERT_TRUE(kept.constraintEvaluations.IsCurrent(data.GetSystemIdentity(), data.GetParametersGeneration(), model.State()));

        for (bool sparse : {false, true}) {
            SCOPED_TRACE(sparse ? "sparse" : "dense");
            GeneralMatrixTOBdense denseKept, denseAnew;
            GeneralMatrixEigenSparse sparseKept, sparseAnew;
            TemporaryComputationData anew;
            const ResizableMatrix a = sparse ? matrix(kept, sparseKept) : matrix(kept, denseKept);
            const ResizableMatrix b = sparse ? matrix(anew, sparseAnew) : matrix(anew, denseAnew);
            Real largest = 0.;
            for (Index i = 0; i < size; i++) {
                for (Index j = 0; j < size; j++) {
                    EXPECT_EQ(a(i, j), b(i, j)) << "entry " << i << ", " << j;
                    largest = std::max(largest, std::fabs(b(i, j)));
                }
            }
            EXPECT_GT(largest, 0.1);
        }
        EXPECT_EQ(other[0], -7.);
        PyErr_Clear();
    }
}

// The record kept by the residual serves the state it was computed at: where all its constraints are position
// differences evaluated as such, whatever the velocities, the multipliers and the time are (their equations and
// blocks do not read them), and otherwise only that state. Each part of the state changed in turn, the
// equations and the Newton matrix from the kept record equal those formed anew, bit for bit; a switched-off
// joint (g = lambda) and the velocity-level constraints among the cases read what changed.
TEST(ConstraintJacobians, AKeptEvaluationServesTheStatesWhoseReadPartsItWasComputedAt)
{
    std::vector<ConstraintCase> cases;
    for (const ConstraintCase& c : Cases()) {
        if (c.name.find("JointGeneric") == std::string::npos || c.name.find("[1, 1, 0") != std::string::npos) { cases.push_back(c); }
    }
    for (const ReactionCase& c : ReactionCases()) { cases.push_back(c.model); }
    for (Index k = 0, n = static_cast<Index>(cases.size()); k < n; k++) {
        if (cases[k].constraint.find("JointRevolute2D") == std::string::npos) { continue; }
        cases.push_back(cases[k]);
        cases.back().name += ", switched off";
        cases.back().constraint.insert(cases.back().constraint.size() - 1, ", 'activeConnector': False");
    }
    for (const ConstraintCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaseModel model(c);
        CSystem& system = *model.mbs->GetCSystem();
        CSystemData& data = model.Data();
        CSystemState& state = model.State();
        const Index nODE2 = data.GetNumberOfCoordinatesODE2(), nAE = data.GetNumberOfCoordinatesAE(), size = nODE2 + nAE;
        auto matrix = [&](TemporaryComputationData& temp) {
            GeneralMatrixEigenSparse m;
            return NewtonMatrixAE(system, temp, m, size);
        };
        TemporaryComputationData kept;
        Vector reactions(nODE2, 0.);
        system.ComputeODE2ProjectedReactionForces(kept, state.AECoords, reactions);
        for (const char* part : {"velocities", "multipliers", "time", "coordinates"}) {
            SCOPED_TRACE(part);
            const std::string changed = part;
            if (changed == "velocities") {
                for (Index i = 0; i < nODE2; i++) { state.ODE2Coords_t[i] += 0.25 + 0.1 * i; }
            } else if (changed == "multipliers") {
                for (Index i = 0; i < nAE; i++) { state.AECoords[i] += 0.5; }
            } else if (changed == "time") {
                state.time += 0.125;
            } else {
                for (Index i = 0; i < nODE2; i++) { state.ODE2Coords[i] += 0.01 * (i + 1); }
            }
            Vector fromRecord(nAE, 9.), anew(nAE, 9.);
            system.ComputeAlgebraicEquations(kept, fromRecord, false);
            TemporaryComputationData fresh;
            system.ComputeAlgebraicEquations(fresh, anew, false);
            for (Index i = 0; i < nAE; i++) { EXPECT_EQ(fromRecord[i], anew[i]) << "equation " << i; }
            TemporaryComputationData freshMatrix;
            const ResizableMatrix a = matrix(kept), b = matrix(freshMatrix);
            for (Index i = 0; i < size; i++) {
                for (Index j = 0; j < size; j++) { EXPECT_EQ(a(i, j), b(i, j)) << "entry " << i << ", " << j; }
            }
        }
        PyErr_Clear();
    }
}

// One record serves several systems one after the other, its entries keeping their storage: an entry
// filled for a planar body's point, then for a point node (identity jacobian), then for the planar point
// again holds each time the jacobians of a filling anew (the constant entries that a planar filling
// writes only once are written again after any other filling), and the Newton matrix from the kept
// evaluation equals one formed anew.
TEST(ConstraintJacobians, ARecordReusedForOtherSystemsHoldsTheMarkerDataOfEach)
{
    const std::vector<ReactionCase> cases = ReactionCases();
    auto find = [&cases](const std::string& name) -> const ConstraintCase& {
        for (const ReactionCase& c : cases) {
            if (c.model.name == name) { return c.model; }
        }
        throw std::runtime_error("no case " + name);
    };
    TemporaryComputationData kept;
    for (const char* name : {"JointSpherical, planar bodies", "JointSpherical, point nodes", "JointSpherical, planar bodies",
                             "JointRevolute2D, rigid-body markers", "JointRevolute2D, planar bodies"}) {
        SCOPED_TRACE(name);
        CaseModel model(find(name));
        CSystem& system = *model.mbs->GetCSystem();
        CSystemData& data = model.Data();
        const Index nODE2 = data.GetNumberOfCoordinatesODE2(), size = nODE2 + data.GetNumberOfCoordinatesAE();
        Vector reactions(nODE2, 0.);
        system.ComputeODE2ProjectedReactionForces(kept, model.State().AECoords, reactions);
        const ConstraintEvaluations::Entry* entry = kept.constraintEvaluations.Find(model.constraintNumber);
        ASSERT_NE(entry, nullptr);
        auto expectMarkerDataOfAFillingAnew = [&]() {
            MarkerDataStructure anew;
            ComputeMarkerDataStructure(data, model.Constraint(), true, anew);
            for (Index k = 0; k < 2; k++) {
                const Matrix& a = entry->markerData->markerData[k].positionJacobian;
                const Matrix& b = anew.markerData[k].positionJacobian;
                ASSERT_EQ(a.NumberOfRows(), b.NumberOfRows()) << "marker " << k;
                ASSERT_EQ(a.NumberOfColumns(), b.NumberOfColumns()) << "marker " << k;
                for (Index i = 0; i < a.NumberOfRows(); i++) {
                    for (Index j = 0; j < a.NumberOfColumns(); j++) { EXPECT_EQ(a(i, j), b(i, j)) << "marker " << k << ": " << i << ", " << j; }
                }
            }
        };
        // a position difference evaluated as such has its marker data only once the dense matrix below asks for them
        EXPECT_NE(entry->markerDataFilled, entry->differenceEvaluated);
        if (entry->markerDataFilled) { expectMarkerDataOfAFillingAnew(); }
        auto matrix = [&](TemporaryComputationData& temp) {
            GeneralMatrixTOBdense m;
            return NewtonMatrixAE(system, temp, m, size);
        };
        ASSERT_TRUE(kept.constraintEvaluations.IsCurrent(data.GetSystemIdentity(), data.GetParametersGeneration(), model.State()));
        TemporaryComputationData fresh;
        const ResizableMatrix a = matrix(kept), b = matrix(fresh);
        for (Index i = 0; i < size; i++) {
            for (Index j = 0; j < size; j++) { EXPECT_EQ(a(i, j), b(i, j)) << "entry " << i << ", " << j; }
        }
        EXPECT_TRUE(entry->markerDataFilled); // the multipliers are not zero: the closed form asked for them
        expectMarkerDataOfAFillingAnew();
        PyErr_Clear();
    }
}

// The block the closed forms add into is zero at every use: after a use that set back the entries it
// marked, after one that did not (a dense matrix, a throw), and when it grows or shrinks.
TEST(ConstraintJacobians, ClosedFormBlockIsZeroAtEveryUse)
{
    ZeroKeptBlock block;
    auto expectZero = [](const ResizableMatrix& m, Index n) {
        ASSERT_EQ(m.NumberOfRows(), n);
        ASSERT_EQ(m.NumberOfColumns(), n);
        for (Index i = 0; i < n; i++) {
            for (Index j = 0; j < n; j++) { EXPECT_EQ(m(i, j), 0.) << n << ": " << i << ", " << j; }
        }
    };
    const Index marked[3] = {1, 2, 5};
    for (Index n : {6, 3, 6, 8, 2, 8}) {
        SCOPED_TRACE(n);
        for (Index count : {Index(0), Index(1), Index(2), Index(3)}) {
            for (bool release : {true, false}) {
                ResizableMatrix& m = block.Use(n);
                expectZero(m, n);
                Index used = 0; // the leading marked indices inside the block
                while (used < count && marked[used] < n) { used++; }
                for (Index a = 0; a < used; a++) {
                    for (Index b = 0; b < used; b++) { m(marked[a], marked[b]) = 1. + a + 10. * b; }
                }
                if (release) { block.Release(marked, used); }
            }
        }
        expectZero(block.Use(n), n);
    }
}

// A constraint that gives its equations and its AE_ODE2 block in one call (the evaluation of a Newton
// iteration takes that call where it is offered) gives the numbers of the separate calls, bit for bit,
// into storage of any former size, and only where its one block is the position-level AE_ODE2 block;
// a switched-off constraint and markers it does not serve so leave the separate calls to answer.
TEST(ConstraintJacobians, EquationsAndJacobianInOneCallEqualTheSeparateCalls)
{
    std::vector<ConstraintCase> cases = Cases();
    for (const ReactionCase& c : ReactionCases()) { cases.push_back(c.model); }
    const Index switchedOff = static_cast<Index>(cases.size());
    for (Index k = 0; k < switchedOff; k++) {
        if (cases[k].constraint.find("JointRevolute2D") == std::string::npos) { continue; }
        cases.push_back(cases[k]);
        cases.back().name += ", switched off";
        cases.back().constraint.insert(cases.back().constraint.size() - 1, ", 'activeConnector': False");
    }
    auto sameBits = [](const Real* a, const Real* b, Index n) { return n == 0 || std::memcmp(a, b, sizeof(Real) * static_cast<size_t>(n)) == 0; };
    Index offered = 0;
    for (const ConstraintCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaseModel model(c);
        const CObjectConstraint& constraint = model.Constraint();
        MarkerDataStructure markerData;
        ComputeMarkerDataStructure(model.Data(), constraint, true, markerData);
        const Real t = model.State().time;
        for (Index former : {0, 2, 9}) { // the storage reused from evaluations of other sizes
            ResizableVector g(former);
            g.SetAll(-3.);
            ResizableMatrix G;
            G.SetScalarMatrix(former, 7.);
            const bool inOneCall = constraint.ComputeEquationsAndJacobianODE2(g, G, markerData, t);
            EXPECT_FALSE(PyErr_Occurred()) << model.capture.Text();
            if (!inOneCall) { // nothing written
                EXPECT_EQ(g.NumberOfItems(), former);
                EXPECT_EQ(G.NumberOfRows(), former);
                continue;
            }
            offered++;
            EXPECT_EQ(constraint.GetAvailableJacobians(), JacobianType::AE_ODE2 | JacobianType::AE_ODE2_function);
            EXPECT_FALSE(constraint.UsesVelocityLevel());
            Vector equations;
            constraint.ComputeAlgebraicEquations(equations, markerData, t, false);
            ResizableMatrix separate, Gt, G1, A;
            constraint.ComputeJacobianAE(separate, Gt, G1, A, markerData, t);
            ASSERT_EQ(g.NumberOfItems(), equations.NumberOfItems());
            EXPECT_TRUE(sameBits(g.GetDataPointer(), equations.GetDataPointer(), g.NumberOfItems()));
            ASSERT_EQ(G.NumberOfRows(), separate.NumberOfRows());
            ASSERT_EQ(G.NumberOfColumns(), separate.NumberOfColumns());
            EXPECT_TRUE(sameBits(G.GetDataPointer(), separate.GetDataPointer(), G.NumberOfRows() * G.NumberOfColumns()));
        }
        // the planar joint serves its markers with three coordinates each, while it is switched on
        const bool served = c.constraint.find("JointRevolute2D") != std::string::npos && c.name.find("switched off") == std::string::npos &&
                            markerData.markerData[0].positionJacobian.NumberOfColumns() == 3 &&
                            markerData.markerData[1].positionJacobian.NumberOfColumns() == 3;
        ResizableVector g;
        ResizableMatrix G;
        EXPECT_EQ(constraint.ComputeEquationsAndJacobianODE2(g, G, markerData, t), served);
        PyErr_Clear();
    }
    EXPECT_GE(offered, 3 * 3); // the planar joint cases with three coordinates per marker, each storage size

    // the system's equations from the evaluation kept by the residual equal those computed anew, bit for
    // bit, also for a record that served another system before; the kept marker data have those of a
    // filling anew where the constraint took the separate calls
    TemporaryComputationData kept;
    for (const ReactionCase& c : ReactionCases()) {
        SCOPED_TRACE(c.model.name);
        CaseModel model(c.model);
        CSystem& system = *model.mbs->GetCSystem();
        CSystemData& data = model.Data();
        Vector reactions(data.GetNumberOfCoordinatesODE2(), 0.);
        system.ComputeODE2ProjectedReactionForces(kept, model.State().AECoords, reactions);
        ASSERT_TRUE(kept.constraintEvaluations.IsCurrent(data.GetSystemIdentity(), data.GetParametersGeneration(), model.State()));
        Vector fromRecord(data.GetNumberOfCoordinatesAE(), 9.), anew(data.GetNumberOfCoordinatesAE(), 9.);
        system.ComputeAlgebraicEquations(kept, fromRecord, false);
        TemporaryComputationData fresh;
        system.ComputeAlgebraicEquations(fresh, anew, false);
        EXPECT_TRUE(sameBits(fromRecord.GetDataPointer(), anew.GetDataPointer(), anew.NumberOfItems()));
        Real size = 0.;
        for (Index i = 0; i < anew.NumberOfItems(); i++) { size += std::fabs(anew[i]); }
        EXPECT_GT(size, 0.1); // the markers are apart

        ConstraintEvaluations::Entry* found = kept.constraintEvaluations.Find(model.constraintNumber);
        ASSERT_NE(found, nullptr);
        // with the fields of a joint evaluated in its flat record, as a caller of the entry sees them
        const ConstraintEvaluations::Entry* entry = &kept.constraintEvaluations.Completed(*found);
        MarkerDataStructure filled;
        ComputeMarkerDataStructure(data, model.Constraint(), true, filled);
        const bool both = model.Constraint().pointMarkerAccess[0].ode2Index >= 0 && model.Constraint().pointMarkerAccess[1].ode2Index >= 0;
        const bool revolute = c.model.constraint.find("JointRevolute2D") != std::string::npos;
        const bool inOneCall = both && revolute;
        // or between a point of the ground (a constant) and one with direct access
        const CObjectConnector::PointMarkerAccess* access = model.Constraint().pointMarkerAccess;
        const Index other = access[0].ode2Index < 0 ? 0 : 1;
        const CMarker& otherMarker = *data.GetCMarkers()[model.Constraint().GetMarkerNumbers()[other]];
        const bool withGround = revolute && !both && access[1 - other].ode2Index >= 0 &&
                                HasAnyFlag(data.GetCObjects()[otherMarker.GetBodyNumber()]->GetType(), CObjectType::Ground);
        // the planar joint between two direct points is evaluated as a position difference: no marker data
        // until a caller asks for them, the rotated body points of its derivative those of the marker data
        EXPECT_EQ(entry->differenceEvaluated, inOneCall || withGround);
        if (entry->differenceEvaluated) {
            EXPECT_FALSE(entry->markerDataFilled);
            for (Index k = 0; k < 2; k++) {
                const MarkerData& b = filled.markerData[k];
                EXPECT_EQ(entry->planar[k], b.positionJacobianDependence == MarkerData::PositionJacobianDependence::PlanarAngle) << "marker " << k;
                if (entry->planar[k]) { EXPECT_TRUE(sameBits(entry->rotated[k], b.rotatedLocalPosition.GetDataPointer(), 2)) << "marker " << k; }
            }
            PyErr_Clear();
            continue;
        }
        for (Index k = 0; k < 2; k++) {
            const MarkerData& a = entry->markerData->markerData[k];
            const MarkerData& b = filled.markerData[k];
            EXPECT_TRUE(sameBits(a.position.GetDataPointer(), b.position.GetDataPointer(), 3)) << "marker " << k;
            ASSERT_TRUE(b.velocityAvailable);
            EXPECT_EQ(a.velocityAvailable, !inOneCall) << "marker " << k;
            if (a.velocityAvailable) { EXPECT_TRUE(sameBits(a.velocity.GetDataPointer(), b.velocity.GetDataPointer(), 3)) << "marker " << k; }
        }
        PyErr_Clear();
    }
}

// A chain of planar bodies whose joints of two bodies are evaluated in flat records, with constraints of the
// general route between them on the same coordinates (a joint to the ground, a distance and a spherical joint):
// the reaction forces, the equations and the Newton matrix from the record equal those formed anew, bit for
// bit, at the state the entries are assigned at and at another one (the entries kept), and so again after a node's
// reference angle changed (the records' copies made anew, the node's rotation among them). The multipliers span
// many orders of magnitude, so that a coordinate's sum of reaction forces differs in any other order of the
// constraints than theirs.
TEST(ConstraintJacobians, PlanarJointRecordsAmongOtherConstraintsAddInTheOrderOfTheConstraints)
{
    CaptureOutput capture;
    MainSystemContainer container;
    MainSystem& mbs = container.AddSystem();
    const Index bodies = 3;
    mbs.AddObject(py::eval("{'objectType': 'Ground', 'referencePosition': [0.5, 0.2, 0.]}").cast<py::dict>());
    for (Index i = 0; i < bodies; i++) {
        const std::string x = std::to_string(0.9 * i), angle = std::to_string(0.3 + 0.2 * i), q = std::to_string(0.05 * (i + 1));
        mbs.AddNode(py::eval("{'nodeType': 'RigidBody2D', 'referenceCoordinates': [" + x + ", 0.1, " + angle + "], 'initialCoordinates': [" + q +
                             ", -" + q + ", " + q + "]}").cast<py::dict>());
        mbs.AddObject(py::eval("{'objectType': 'RigidBody2D', 'physicsMass': 2., 'physicsInertia': 1., 'nodeNumber': " + std::to_string(i) + "}")
                          .cast<py::dict>());
    }
    const auto point = [&mbs](Index body, const char* position) {
        return py::cast<Index>(mbs.AddMarker(py::eval("{'markerType': 'BodyPosition', 'bodyNumber': " + std::to_string(body) +
                                                      ", 'localPosition': " + position + "}").cast<py::dict>()));
    };
    const auto constraint = [&mbs](const std::string& type, Index m0, Index m1, const std::string& more) {
        mbs.AddObject(py::eval("{'objectType': '" + type + "', 'markerNumbers': [" + std::to_string(m0) + ", " + std::to_string(m1) + "]" + more + "}")
                          .cast<py::dict>());
    };
    // object 0 is the ground, body i is object i + 1
    constraint("JointRevolute2D", point(0, "[0.1, 0., 0.]"), point(1, "[-0.4, 0.1, 0.]"), "");
    constraint("JointRevolute2D", point(1, "[0.45, -0.1, 0.]"), point(2, "[-0.45, 0.1, 0.]"), "");
    constraint("ConnectorDistance", point(1, "[0.2, 0.3, 0.]"), point(2, "[-0.1, -0.3, 0.]"), ", 'distance': 0.8");
    constraint("JointRevolute2D", point(2, "[0.4, 0.2, 0.]"), point(3, "[-0.5, 0., 0.]"), "");
    constraint("JointSpherical", point(2, "[0.1, -0.2, 0.]"), point(3, "[0.3, 0.1, 0.]"), ", 'constrainedAxes': [1, 0, 1]");
    constraint("JointRevolute2D", point(1, "[0.3, 0.4, 0.]"), point(3, "[0.2, -0.3, 0.]"), "");
    ASSERT_FALSE(PyErr_Occurred()) << capture.Text();
    CSystem& system = *mbs.GetCSystem();
    ASSERT_TRUE(system.Assemble(mbs)) << capture.Text();
    CSystemData& data = system.GetSystemData();
    CSystemState& state = data.GetCData().currentState;
    const Index nODE2 = data.GetNumberOfCoordinatesODE2(), nAE = data.GetNumberOfCoordinatesAE(), size = nODE2 + nAE;
    ASSERT_EQ(nAE, 2 + 2 + 1 + 2 + 3 + 2);
    for (Index i = 0; i < nAE; i++) { state.AECoords[i] = (i % 2 ? -1. : 1.) * std::pow(10., 3 * (i % 5) - 6) * (1. + 0.37 * i); }

    TemporaryComputationData kept;
    for (const char* at : {"the assignment", "another state", "a node's reference angle changed", "another state after it"}) {
        SCOPED_TRACE(at);
        const std::string phase = at;
        if (phase.find("another state") == 0) {
            for (Index i = 0; i < nODE2; i++) { state.ODE2Coords[i] += 0.01 * (i + 1); }
        } else if (phase != "the assignment") { // the copies of the records are made anew, the node's rotation among them
            mbs.SetNodeParameter(py::int_(1), "referenceCoordinates", py::eval("[0.9, 0.1, 1.4]"));
            ASSERT_FALSE(PyErr_Occurred()) << capture.Text();
        }
        Vector forces(nODE2, 0.);
        system.ComputeODE2ProjectedReactionForces(kept, state.AECoords, forces);
        const ConstraintEvaluations& record = kept.constraintEvaluations;
        ASSERT_TRUE(record.IsCurrent(data.GetSystemIdentity(), data.GetParametersGeneration(), state));
        EXPECT_EQ(record.planarJoints.size(), 3u); // the joints of two bodies; the one to the ground takes the general route
        EXPECT_EQ(record.otherEntries.size(), 3u);

        // the reference: the blocks of a dense matrix formed anew, their transposes with the multipliers added in
        // the order of the constraints (their multipliers' order) and their rows
        TemporaryComputationData anew;
        GeneralMatrixTOBdense dense;
        dense.SetNumberOfRowsAndColumns(size, size);
        dense.SetAllZero();
        system.JacobianAE(anew, NewtonSettings(), dense, 1., 0., false, 1., 0., 0.);
        const ResizableMatrix blocks = dense.GetDenseMatrix();
        Vector expected(nODE2, 0.);
        for (Index j = 0; j < nAE; j++) {
            for (Index i = 0; i < nODE2; i++) {
                if (blocks(i, nODE2 + j) != 0.) { expected[i] += blocks(i, nODE2 + j) * state.AECoords[j]; }
            }
        }
        for (Index i = 0; i < nODE2; i++) { EXPECT_EQ(forces[i], expected[i]) << "coordinate " << i; }

        Vector equations(nAE, 9.), equationsAnew(nAE, 9.);
        system.ComputeAlgebraicEquations(kept, equations, false);
        TemporaryComputationData fresh;
        system.ComputeAlgebraicEquations(fresh, equationsAnew, false);
        for (Index i = 0; i < nAE; i++) { EXPECT_EQ(equations[i], equationsAnew[i]) << "equation " << i; }

        GeneralMatrixEigenSparse sparseKept, sparseAnew;
        TemporaryComputationData freshMatrix;
        const ResizableMatrix a = NewtonMatrixAE(system, kept, sparseKept, size), b = NewtonMatrixAE(system, freshMatrix, sparseAnew, size);
        for (Index i = 0; i < size; i++) {
            for (Index j = 0; j < size; j++) { EXPECT_EQ(a(i, j), b(i, j)) << "entry " << i << ", " << j; }
        }
    }
    PyErr_Clear();
}
