// System evaluations on small models: mass matrix, ODE2/ODE1 right-hand sides
// with loads, the Euler-parameter constraint, analytic and numerical jacobians,
// reaction-force products and the allocation-free second evaluation pass.
// References are closed forms (weight, kinetic energy with the parallel-axis
// theorem, Euler's equations of a torque-free body) or finite differences of
// the residual itself.
#include <gtest/gtest.h>

#include "support/CaptureOutput.h"
#include "support/RegistrySystem.h"

#include "mainsystem/generated/LoadTypeRegistry.h"
#include "mainsystem/generated/MarkerTypeRegistry.h"
#include "mainsystem/generated/NodeTypeRegistry.h"
#include "mainsystem/generated/ObjectTypeRegistry.h"
#include "foundation/GeneralMatrix.h"
#include "foundation/GeneralMatrixEigenSparse.h"
#include "foundation/LinearAlgebra.h"
#include "settings/generated/SimulationSettings.h"
#include "system/TemporaryComputationData.h"
#include "system/CSystem.h"
#include "system/MarkerData.h"
#include "pyinterface/MainItemBase.h"
#include "mainsystem/MainSystem.h"
#include "pyinterface/MainSystemData.h"
#include "system/VisualizationItemBase.h"

#include <pybind11/eval.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

//! tolerances: exact arithmetic up to rounding; difference quotients (eps 1e-7) and central differences (h 1e-5)
constexpr Real tolRounding = 1e-12;
// Looser than tolRounding because a difference quotient divides rounding noise by the step: with
// the smallest forward step used here, 1e-7 * 0.01 = 1e-9, values near 1 carry noise of about
// 2e-16 / 1e-9 = 2e-7. Use it for results of a numerical differentiation, and tolRounding for
// closed forms.
constexpr Real tolDifference = 1e-5;

// The text must be one Python expression, since py::eval takes no statements; that is why numpy is
// reached through __import__ inside the dictionaries. Text that doesn't parse, or a result that
// can't be cast to a dict, ends the test with an exception instead of a failed expectation.
py::dict D(const char* literal) { return py::eval(literal).cast<py::dict>(); }

// Runs the call and compares the whole message, so a changed word in an exception text fails the
// test. Something thrown that does not derive from std::exception passes through to gtest.
void ExpectThrows(const std::function<void()>& call, const std::string& text)
{
    try {
        call();
        // Reached when the call returns normally. ADD_FAILURE records the failure without leaving
        // the function, so the checks after it in the test still run.
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
    // Runs on both paths. A Python error indicator left behind by the call would otherwise surface
    // in a later, unrelated Python API call of the same process.
    PyErr_Clear();
}

// ---------------------------------------------------------------------------
//! a body on one node whose ODE2 left-hand side is the square of the node's first coordinate
class SquareBody : public CObjectBody
{
public:
    // Number of the node in the system, set by AddSquareBody before the body joins the object
    // list; GetNodeNumber returns it whatever local index it is asked for, which is enough for a
    // body with one node.
    Index node = 0;
    Index GetNumberOfNodes() const override { return 1; }
    Index GetNodeNumber(Index) const override { return node; }
    Index GetODE2Size() const override { return 1; }
    // The left-hand side enters the residual with a minus sign, so the system sees f = -u^2. Its
    // slope at u = 0 vanishes, which leaves the step size itself as the value of a forward
    // difference quotient.
    void ComputeODE2LHS(Vector& lhs) const override
    {
        // The current coordinate excludes the reference value: with a reference of 1000 the test
        // still starts at u = 0. Adding the reference here would turn the expected quotient of
        // -eps into roughly -2000.
        const Real u = GetCNode(0)->GetCurrentCoordinate(0);
        // The size is set before the write because the vector comes from the caller and may hold
        // another number of items.
        lhs.SetNumberOfItems(1);
        lhs[0] = u * u;
    }
    void ComputeMassMatrix(Matrix& m) const override { m.SetScalarMatrix(1, 1.); }
    AccessFunctionType GetAccessFunctionTypes() const override { return AccessFunctionType::_None; }
    OutputVariableType GetOutputVariableTypes() const override { return OutputVariableType::_None; }
};

class SquareMainBody : public MainObjectBody
{
public:
    // Null until AddSquareBody assigns it; GetCObject hands this raw pointer out unchanged, so the
    // assignment has to come before the item is used by the system.
    CObject* object = nullptr;
    const char* GetTypeName() const override { return "SquareBody"; }
    CObject* GetCObject() const override { return object; }
    VisualizationObject* GetVisualizationObject() const override { return nullptr; }
    Node::Type GetRequestedNodeType() const override { return Node::_None; }
};

// ---------------------------------------------------------------------------
//! a CSystem with its MainSystem, linked as the container links them; items are
//! created through the generated type registries from Python dictionaries
class EvaluationSystem : public RegistrySystem
{
public:
    // One scratch record for the whole system. The tests pass it to each evaluation and also hand
    // its members numericalAEF0 and numericalAEF1 to the differentiation routines, so the buffers
    // grown by one call are there for the next.
    TemporaryComputationData temp;

    Index nODE2() { return Data().GetNumberOfCoordinatesODE2(); }
    Index nAE() { return Data().GetNumberOfCoordinatesAE(); }

    //! a test body (C++ only) with its Python-facing part
    Index AddSquareBody(Index node)
    {
        SquareBody* body = new SquareBody();
        body->node = node;
        // The body finds its node through the system data, so this link has to exist before
        // ComputeODE2LHS is evaluated.
        body->SetCSystemData(&Data());
        SquareMainBody* item = new SquareMainBody();
        item->object = body;
        // The main item and the computational object are appended as a pair, one to each list, so
        // that the same index denotes the same body in both. Appending to one list alone would
        // shift the objects added afterwards.
        mainSystem.GetMainSystemData().GetMainObjects().Append(item);
        Data().GetCObjects().Append(body);
        return Data().GetCObjects().NumberOfItems() - 1;
    }

    void Assemble()
    {
        // Holds the output printed while assembling, so that a failed assembly can show its own
        // messages in the test report. It must be constructed before the call to Assemble.
        CaptureOutput capture;
        const bool ok = cSystem.Assemble(mainSystem);
        // ASSERT macros leave the enclosing function with a plain return, so this method has to
        // stay void. The return ends Assemble, not the test that called it.
        ASSERT_TRUE(ok) << capture.Text();
    }

    ResizableMatrix MassMatrix()
    {
        GeneralMatrixTOBdense m;
        m.SetNumberOfRowsAndColumns(nODE2(), nODE2());
        // Cleared explicitly, since the result is compared entry by entry, including the entries
        // that no body contributes to.
        m.SetAllZero();
        cSystem.ComputeMassMatrix(temp, m);
        return m.GetDenseMatrix();
    }
    Vector ODE2RHS()
    {
        // Sized before the call to the number of ODE2 coordinates, so the system has to be
        // assembled first. The vector is returned by value, and a test can keep one result while
        // it evaluates the next.
        Vector f(nODE2());
        cSystem.ComputeSystemODE2RHS(temp, f);
        return f;
    }
    Vector ODE1RHS()
    {
        Vector f(Data().GetNumberOfCoordinatesODE1());
        cSystem.ComputeSystemODE1RHS(temp, f);
        return f;
    }
};

CObjectBody& Body(EvaluationSystem& s, Index i) { return s.Data().GetObjectBody(i); }

// Builds the text of a Python dictionary for D. The arguments are pasted in unchanged, so
// reference and velocities must be valid Python lists. For "Point" and "[0.]" it gives
// {'nodeType': 'Point', 'referenceCoordinates': [0.]}; with empty velocities the key is left out
// and the node keeps its default.
std::string NodeDict(const std::string& type, const std::string& reference, const std::string& velocities = "")
{
    std::string d = "{'nodeType': '" + type + "', 'referenceCoordinates': " + reference;
    if (!velocities.empty()) { d += ", 'initialVelocities': " + velocities; }
    return d + "}";
}

// rigid-body nodes of the three rotation parameterisations, rotated away from the identity
struct RigidNodeCase {
    const char* type;
    std::string reference;
    // Also the number of velocity entries after the three translations: the node has 3 +
    // rotationCoordinates ODE2 coordinates, so 7 with Euler parameters and 6 with the other two
    // cases.
    Index rotationCoordinates;
};
// The order of the cases is part of the contract: several tests take entry 0 as the
// Euler-parameter node and entry 1 as the Rxyz node by index. New cases belong at the end.
std::vector<RigidNodeCase> RigidNodeCases()
{
    // Euler parameters of a rotation by 0.7 rad about the unit axis (1, 2, 2)/3
    const Real c = std::cos(0.35), s = std::sin(0.35);
    std::ostringstream ep;
    // 17 significant digits bring a double back unchanged from its text. The stream's default of 6
    // would leave the parameters off the unit sphere by up to about 1e-6, far above tolRounding.
    ep.precision(17);
    // Euler parameters use half the angle, hence 0.35 for a rotation by 0.7. The vector part is
    // sin(0.35) times the axis (1, 2, 2)/3, so the squares add up to c^2 + s^2 (1 + 4 + 4)/9 = 1.
    ep << "[0.1, -0.2, 0.3, " << c << ", " << s / 3. << ", " << 2. * s / 3. << ", " << 2. * s / 3. << "]";
    return {
        {"RigidBodyEP", ep.str(), 4},
        {"RigidBodyRxyz", "[0.1, -0.2, 0.3, 0.3, -0.4, 0.5]", 3},
        {"RigidBodyRotVecLG", "[0.1, -0.2, 0.3, 0.3, -0.4, 0.5]", 3},
    };
}

// The six components are ordered xx, yy, zz, yz, xz, xy, the order of the 'physicsInertia' lists
// in this document. For (2, 3, 4, 0.1, -0.2, 0.3) the entry J(1,2) is 0.1, J(0,2) is -0.2 and
// J(0,1) is 0.3, each mirrored across the diagonal.
Matrix3D InertiaMatrix(const Vector6D& j)
{
    Matrix3D J(3, 3);
    J(0, 0) = j[0]; J(1, 1) = j[1]; J(2, 2) = j[2];
    J(1, 2) = J(2, 1) = j[3];
    J(0, 2) = J(2, 0) = j[4];
    J(0, 1) = J(1, 0) = j[5];
    return J;
}

Vector3D Times(const Matrix3D& A, const Vector3D& v) { return A * v; }

} // namespace

// ---------------------------------------------------------------------------
TEST(SystemEvaluation, MassPointMassMatrixWeightAndLoadFactor)
{
    EvaluationSystem s;
    // These repeat the numbers written into the dictionaries below; a change to one side needs the
    // same change to the other. The force -24.525 is -2.5 * 9.81.
    const Real m = 2.5, g = 9.81;
    s.AddNode(D("{'nodeType': 'Point', 'referenceCoordinates': [1., 2., 3.]}"));
    s.AddObject(D("{'objectType': 'MassPoint', 'physicsMass': 2.5, 'nodeNumber': 0}"));
    s.AddMarker(D("{'markerType': 'BodyPosition', 'bodyNumber': 0, 'localPosition': [0., 0., 0.]}"));
    s.AddMarker(D("{'markerType': 'BodyMass', 'bodyNumber': 0}"));
    s.AddLoad(D("{'loadType': 'ForceVector', 'markerNumber': 0, 'loadVector': [0., 0., -24.525]}")); // weight m*g
    s.AddLoad(D("{'loadType': 'MassProportional', 'markerNumber': 1, 'loadVector': [0., -9.81, 0.]}")); // gravity field
    s.Assemble();
    ASSERT_EQ(s.nODE2(), 3);

    const ResizableMatrix M = s.MassMatrix();
    for (Index i = 0; i < 3; i++) {
        for (Index j = 0; j < 3; j++) { EXPECT_DOUBLE_EQ(M(i, j), i == j ? m : 0.); }
    }

    // The two loads reach the same number on different paths: z receives the force as given, while
    // y receives an acceleration that the BodyMass marker turns into 2.5 * -9.81 = -24.525. The x
    // entry shows that neither spills over.
    Vector f = s.ODE2RHS();
    EXPECT_NEAR(f[0], 0., tolRounding);
    EXPECT_NEAR(f[1], -m * g, tolRounding); // the field times the body's mass
    EXPECT_NEAR(f[2], -m * g, tolRounding);

    // static load stepping scales loads without user function
    s.cSystem.SetLoadFactor(0.5);
    // Half of 24.525 is 12.2625 in both directions, so the factor acts on the plain force and on
    // the mass-proportional load alike.
    f = s.ODE2RHS();
    EXPECT_NEAR(f[1], -0.5 * m * g, tolRounding);
    EXPECT_NEAR(f[2], -0.5 * m * g, tolRounding);

    // the free fall a = f/m = -g per loaded direction
    s.cSystem.SetLoadFactor(1.);
    // The factor stays in the system between evaluations, so it is set back to 1 first; at 0.5 the
    // quotient below would be -4.905 instead of -24.525 / 2.5 = -9.81.
    f = s.ODE2RHS();
    EXPECT_NEAR(f[2] / M(2, 2), -g, tolRounding);
}

TEST(SystemEvaluation, LoadsOnGroundTakeNoEffectAndBodyFixedForcesTurnWithTheBody)
{
    EvaluationSystem s;
    // The third rotation is pi/2 to double precision. Its cosine comes out near 6e-17 rather than
    // 0, so the force components are compared with a tolerance.
    s.AddNode(D("{'nodeType': 'RigidBodyRxyz', 'referenceCoordinates': [0., 0., 0., 0., 0., 1.5707963267948966]}"));
    s.AddObject(D("{'objectType': 'RigidBody', 'physicsMass': 1., 'physicsInertia': [1., 1., 1., 0., 0., 0.], 'nodeNumber': 0}"));
    s.AddObject(D("{'objectType': 'Ground', 'referencePosition': [0., 0., 0.]}"));
    // Load 0 acts through a marker that carries an orientation, which 'bodyFixed' needs to turn
    // the vector; load 1 acts at a plain position on the ground object, which has no ODE2
    // coordinates to receive it.
    s.AddMarker(D("{'markerType': 'BodyRigid', 'bodyNumber': 0, 'localPosition': [0., 0., 0.]}"));
    s.AddMarker(D("{'markerType': 'BodyPosition', 'bodyNumber': 1, 'localPosition': [0., 0., 0.]}"));
    s.AddLoad(D("{'loadType': 'ForceVector', 'markerNumber': 0, 'loadVector': [1., 0., 0.], 'bodyFixed': True}"));
    s.AddLoad(D("{'loadType': 'ForceVector', 'markerNumber': 1, 'loadVector': [100., 100., 100.]}")); // on ground: nothing
    s.Assemble();
    ASSERT_EQ(s.nODE2(), 6);

    // rotated by 90 degrees about z: the body's x axis points along global y
    Vector f = s.ODE2RHS();
    EXPECT_NEAR(f[0], 0., 1e-12);
    EXPECT_NEAR(f[1], 1., 1e-12);
    EXPECT_NEAR(f[2], 0., 1e-12);

    // the same load given globally is not rotated
    s.mainSystem.GetMainSystemData().GetMainLoads()[0]->SetParameter("bodyFixed", py::bool_(false));
    // The parameter is read at evaluation time, so the change counts without another Assemble. The
    // vector (1, 0, 0) now enters along global x although the body is still turned by 90 degrees.
    f = s.ODE2RHS();
    EXPECT_NEAR(f[0], 1., 1e-12);
    EXPECT_NEAR(f[1], 0., 1e-12);
}

TEST(SystemEvaluation, CoordinateLoadsGoToTheirCoordinate)
{
    EvaluationSystem s;
    s.AddNode(D("{'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.]}"));
    s.AddObject(D("{'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': 0}"));
    s.AddMarker(D("{'markerType': 'NodeCoordinate', 'nodeNumber': 0, 'coordinate': 1}"));
    s.AddLoad(D("{'loadType': 'Coordinate', 'markerNumber': 0, 'load': 7.5}"));
    s.Assemble();
    // Coordinate 1 of the only node is entry 1 of the system vector. The neighbours are checked
    // too, as a wrong offset would move the 7.5 to entry 0 or 2.
    Vector f = s.ODE2RHS();
    EXPECT_DOUBLE_EQ(f[0], 0.);
    EXPECT_DOUBLE_EQ(f[1], 7.5);
    EXPECT_DOUBLE_EQ(f[2], 0.);
}

// x_t = A x + b with a coordinate load on the second ODE1 coordinate; the ODE2 side skips that load
TEST(SystemEvaluation, ODE1RightHandSideAndODE1CoordinateLoad)
{
    EvaluationSystem s;
    s.AddNode(D("{'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.]}"));
    s.AddObject(D("{'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': 0}"));
    // This node adds no ODE2 coordinates, so the mass point's three remain the whole ODE2 part,
    // and the two ODE1 coordinates are counted separately from index 0. The start values 1 and 2
    // are the state used in the expected right-hand side.
    s.AddNode(D("{'nodeType': 'GenericODE1', 'referenceCoordinates': [0., 0.], 'numberOfODE1Coordinates': 2, 'initialCoordinates': [1., 2.]}"));
    py::dict ode1 = D("{'objectType': 'GenericODE1', 'nodeNumbers': [1], 'rhsVector': [0.5, -0.5]}");
    // Set after the dictionary has been built, because the matrix is passed as a real numpy array.
    ode1["systemMatrix"] = py::eval("__import__('numpy').array([[0., 1.], [-4., 0.]])");
    s.AddObject(ode1);
    s.AddMarker(D("{'markerType': 'NodeODE1Coordinate', 'nodeNumber': 1, 'coordinate': 1}"));
    s.AddLoad(D("{'loadType': 'Coordinate', 'markerNumber': 0, 'load': 3.}"));
    s.Assemble();
    ASSERT_EQ(s.Data().GetNumberOfCoordinatesODE1(), 2);

    const Vector x1 = s.ODE1RHS();
    // With x = (1, 2) the first row gives 2 + 0.5 = 2.5 and the second -4 - 0.5 + 3 = -1.5. The
    // load appears in the second row only, which shows that the marker's coordinate index is
    // applied inside the ODE1 part.
    EXPECT_NEAR(x1[0], 0. * 1. + 1. * 2. + 0.5, tolRounding);
    EXPECT_NEAR(x1[1], -4. * 1. + 0. * 2. - 0.5 + 3., tolRounding);
    const Vector f = s.ODE2RHS();
    for (Index i = 0; i < 3; i++) { EXPECT_EQ(f[i], 0.); }

    // the ODE1 jacobian is the system matrix, object-wise and system-wide
    for (bool systemWide : {false, true}) {
        NumericalDifferentiationSettings numDiff;
        numDiff.doSystemWideDifferentiation = systemWide;
        GeneralMatrixTOBdense jac;
        // Five rows and columns for three ODE2 and two ODE1 coordinates. The ODE1 block lies
        // behind the ODE2 block, so its entries are read from row and column 3 onwards.
        jac.SetNumberOfRowsAndColumns(5, 5);
        jac.SetAllZero();
        // The last argument scales the block: the factor 2 turns the entries 1 and -4 into 2 and
        // -8, so a factor that is ignored, or applied twice, does not pass.
        s.cSystem.NumericalJacobianODE1RHS(s.temp, numDiff, s.temp.numericalAEF0, s.temp.numericalAEF1, jac, 2.);
        const Real A[2][2] = {{0., 1.}, {-4., 0.}};
        for (Index i = 0; i < 2; i++) {
            for (Index j = 0; j < 2; j++) { EXPECT_NEAR(jac.GetMatrixTOBdense()(3 + i, 3 + j), 2. * A[i][j], tolDifference); }
        }
    }
}

// kinetic energy 1/2 q_t^T M q_t equals 1/2 m |v_com|^2 + 1/2 w^T J_com w (parallel-axis theorem),
// with v_com and w from the body's own kinematics, for each rotation parameterisation
TEST(SystemEvaluation, RigidBodyWithCenterOfMassOffsetKineticEnergy)
{
    const Real m = 3.;
    const Vector3D c({0.1, -0.2, 0.3});
    const Vector6D jRef({2., 3., 4., 0.1, -0.2, 0.3}); // about the reference point
    for (const RigidNodeCase& nodeCase : RigidNodeCases()) {
        SCOPED_TRACE(nodeCase.type);
        EvaluationSystem s;
        const Index nq = 3 + nodeCase.rotationCoordinates;
        std::string velocities = "[0.5, -1.0, 0.25";
        const Real vr[4] = {0.3, -0.7, 0.9, 0.2};
        // Takes as many of the four rates as the parameterisation has, so the last one is used for
        // Euler parameters alone. They need not be tangent to the unit sphere, since the test
        // compares two expressions of the energy at the same coordinates and velocities and solves
        // no equation of motion.
        for (Index i = 0; i < nodeCase.rotationCoordinates; i++) { velocities += ", " + std::to_string(vr[i]); }
        velocities += "]";
        s.AddNode(D(NodeDict(nodeCase.type, nodeCase.reference, velocities).c_str()));
        s.AddObject(D("{'objectType': 'RigidBody', 'physicsMass': 3., 'physicsInertia': [2., 3., 4., 0.1, -0.2, 0.3], "
                      "'physicsCenterOfMass': [0.1, -0.2, 0.3], 'nodeNumber': 0}"));
        s.Assemble();
        ASSERT_EQ(s.nODE2(), nq);

        const ResizableMatrix M = s.MassMatrix();
        // A reference to the assembled state, which holds the initial velocities given in the
        // node's dictionary. The body's velocity functions below read the same state, so both
        // energies belong to the same motion.
        const Vector& qt = s.Current().ODE2Coords_t;
        Real energyM = 0.;
        for (Index i = 0; i < nq; i++) {
            for (Index j = 0; j < nq; j++) {
                // Symmetry is checked entry by entry, because the quadratic form alone sees just
                // the symmetric part: an antisymmetric error would cancel in the sum and leave the
                // energy right.
                EXPECT_NEAR(M(i, j), M(j, i), tolRounding);
                energyM += 0.5 * qt[i] * M(i, j) * qt[j];
            }
        }
        // The three translational diagonal entries are the bare mass for each parameterisation;
        // the offset of the center of mass shows up in the coupling and rotation blocks.
        for (Index i = 0; i < 3; i++) { EXPECT_NEAR(M(i, i), m, tolRounding); }

        const CObjectBody& body = Body(s, 0);
        const Vector3D vCom = body.GetVelocity(c);
        // Taken in the body frame, because the inertia is constant there. The angular velocity of
        // a rigid body does not depend on the point, so passing c has no influence.
        const Vector3D w = body.GetAngularVelocityLocal(c);
        Matrix3D jCom = InertiaMatrix(jRef);
        for (Index i = 0; i < 3; i++) {
            // Moves the inertia from the reference point to the center of mass by subtracting m
            // (c.c I - c c^T). With c.c = 0.14 the entry (0,0) becomes 2 - 3 (0.14 - 0.01) = 1.61
            // and the entry (0,1) becomes 0.3 - 3 * 0.02 = 0.24.
            for (Index j = 0; j < 3; j++) { jCom(i, j) -= m * ((i == j ? c * c : 0.) - c[i] * c[j]); }
        }
        const Real energy = 0.5 * m * (vCom * vCom) + 0.5 * (w * Times(jCom, w));
        EXPECT_NEAR(energyM, energy, 1e-12 * (1. + energy));
        // Keeps the comparison meaningful: if the initial velocities were lost, both energies
        // would be zero and agree.
        EXPECT_GT(energy, 0.1);
    }
}

// a torque-free body spinning about a non-principal axis: the accelerations from M q_tt = f
// (with the Euler-parameter constraint on acceleration level) satisfy J w_t + w x J w = 0
TEST(SystemEvaluation, GyroscopicTermsOfASpinningBodyFollowEulersEquations)
{
    const Vector6D jCom({2., 3., 4., 0.1, -0.2, 0.3});
    const Matrix3D J = InertiaMatrix(jCom);
    for (const RigidNodeCase& nodeCase : RigidNodeCases()) {
        SCOPED_TRACE(nodeCase.type);
        EvaluationSystem s;
        s.AddNode(D(NodeDict(nodeCase.type, nodeCase.reference).c_str()));
        s.AddObject(D("{'objectType': 'RigidBody', 'physicsMass': 3., 'physicsInertia': [2., 3., 4., 0.1, -0.2, 0.3], 'nodeNumber': 0}"));
        s.Assemble();
        const Index n = s.nODE2();
        const Index nAE = s.nAE();

        // Both are references into the current state. Writing to them changes what the mass
        // matrix, the right-hand side and the body's kinematics return, so the velocities must be
        // complete before the matrices are assembled.
        Vector& q = s.Current().ODE2Coords;
        Vector& qt = s.Current().ODE2Coords_t;
        const Real vr[4] = {0.9, -1.3, 2.1, 0.4};
        for (Index i = 0; i < nodeCase.rotationCoordinates; i++) { qt[3 + i] = vr[i]; }
        // The constraint count tells the Euler-parameter case from the two parameterisations with
        // three rotation coordinates, which have no algebraic equation and solve plain M q_tt = f.
        if (nAE == 1) { // velocities of the Euler parameters tangent to the unit sphere
            const CSystemState& ref = s.Data().GetCData().referenceState;
            Real ee = 0., eet = 0.;
            // The state stores coordinates relative to the reference, so the Euler parameters are
            // q + reference. Both sums must be finished before the next loop, which changes the
            // velocities they are built from.
            for (Index i = 3; i < 7; i++) { ee += std::pow(q[i] + ref.ODE2Coords[i], 2); eet += (q[i] + ref.ODE2Coords[i]) * qt[i]; }
            // Removes the radial part: after subtracting (e.e_t / e.e) e, the product e.e_t is
            // zero and the velocity agrees with the constraint differentiated once.
            for (Index i = 3; i < 7; i++) { qt[i] -= eet / ee * (q[i] + ref.ODE2Coords[i]); }
        }

        // [M C^T; C 0] [q_tt; lambda] = [f; -C_t q_t]
        GeneralMatrixTOBdense A;
        A.SetNumberOfRowsAndColumns(n + nAE, n + nAE);
        A.SetAllZero();
        s.cSystem.ComputeMassMatrix(s.temp, A);
        NewtonSettings newton;
        // Adds the constraint blocks to the matrix that already holds M. The first factor scales
        // the C row and the fourth the C^T column; both are 1, so that the multiplier and the
        // accelerations come out unscaled.
        s.cSystem.JacobianAE(s.temp, newton, A, 1., 0., false, 1., 0.);
        Vector rhs(n + nAE, 0.);
        const Vector f = s.ODE2RHS();
        for (Index i = 0; i < n; i++) { rhs[i] = f[i]; }
        if (nAE == 1) {
            Real etet = 0.;
            for (Index i = 3; i < 7; i++) { etet += qt[i] * qt[i]; }
            // Differentiating e.e - 1 = 0 twice gives 2 e.e_tt + 2 e_t.e_t = 0. The first term is
            // the C row of the matrix, and the second moves to the right with its sign changed.
            rhs[n] = -2. * etet;
        }
        // -1 is the return value this test accepts as a successful factorisation. It comes before
        // Solve, which works on the factorised matrix, and the assertion stops the test before a
        // solution of a singular system is used.
        ASSERT_EQ(A.Factorize(), -1);
        Vector solution;
        A.Solve(rhs, solution);

        // w_t by a central difference of w along (q_t, q_tt)
        const CObjectBody& body = Body(s, 0);
        const Vector3D zero({0., 0., 0.});
        const Vector3D w = body.GetAngularVelocityLocal(zero);
        // Real copies, needed because q and qt refer to the state that the loop overwrites.
        const Vector q0(q), qt0(qt);
        const Real h = 1e-5;
        Vector3D wPlus({0., 0., 0.}), wMinus({0., 0., 0.});
        for (Real sign : {1., -1.}) {
            // Both directions start from the saved values, not from the current ones, so the
            // second pass is not shifted by the first. Coordinates and velocities move together,
            // since w depends on both when the parameterisation is not a Lie-group one.
            for (Index i = 0; i < n; i++) {
                q[i] = q0[i] + sign * h * qt0[i];
                qt[i] = qt0[i] + sign * h * solution[i];
            }
            (sign > 0 ? wPlus : wMinus) = body.GetAngularVelocityLocal(zero);
        }
        // Puts the state back, so that later evaluations see the configuration for which the
        // accelerations were solved.
        q = q0;
        qt = qt0;
        const Vector3D wt = (1. / (2. * h)) * (wPlus - wMinus);

        const Vector3D Jw = Times(J, w);
        // J w_t and w x J w are each of ordinary size and have to cancel. The check on the norm of
        // J w further down ensures that the body really spins, since a body at rest would satisfy
        // the equation trivially.
        const Vector3D residual = Times(J, wt) + w.CrossProduct(Jw);
        for (Index i = 0; i < 3; i++) { EXPECT_NEAR(residual[i], 0., tolDifference) << "component " << i; }
        // The center of mass coincides with the reference point here and no load acts, so the
        // rotation must not accelerate the translations. An offset would couple the two and make
        // these entries non-zero.
        for (Index i = 0; i < 3; i++) { EXPECT_NEAR(solution[i], 0., tolRounding); } // no translation
        EXPECT_GT(Jw.GetL2Norm(), 1.);
    }
}

// ---------------------------------------------------------------------------
TEST(SystemEvaluation, EulerParameterConstraintAndItsAnalyticJacobian)
{
    EvaluationSystem s;
    s.AddNode(D(NodeDict("RigidBodyEP", RigidNodeCases()[0].reference).c_str()));
    s.AddObject(D("{'objectType': 'RigidBody', 'physicsMass': 3., 'physicsInertia': [2., 3., 4., 0., 0., 0.], 'nodeNumber': 0}"));
    s.Assemble();
    ASSERT_EQ(s.nODE2(), 7);
    ASSERT_EQ(s.nAE(), 1);

    // a state off the unit sphere: g = e.e - 1, g_t = 2 e.e_t
    Vector& q = s.Current().ODE2Coords;
    Vector& qt = s.Current().ODE2Coords_t;
    const Vector& r = s.Data().GetCData().referenceState.ODE2Coords;
    const Real dq[7] = {0.1, 0.2, 0.3, 0.05, -0.02, 0.03, 0.01};
    const Real dqt[7] = {1., 2., 3., 0.4, -0.3, 0.2, 0.1};
    Real ee = 0., eet = 0.;
    for (Index i = 0; i < 7; i++) {
        q[i] = dq[i];
        qt[i] = dqt[i];
        // Collects e.e and e.e_t from the four rotational entries; the increments of the first
        // three coordinates are set as well, to show that positions do not enter the constraint.
        // The first parameter becomes cos(0.35) + 0.05, for example.
        if (i >= 3) { ee += (q[i] + r[i]) * (q[i] + r[i]); eet += (q[i] + r[i]) * qt[i]; }
    }
    Vector g(1);
    // The flag selects the level: false evaluates the position equation, true its time derivative.
    // The same one-element vector is reused, so the second call has to replace the first value.
    s.cSystem.ComputeAlgebraicEquations(s.temp, g, false);
    EXPECT_NEAR(g[0], ee - 1., tolRounding);
    s.cSystem.ComputeAlgebraicEquations(s.temp, g, true);
    EXPECT_NEAR(g[0], 2. * eet, tolRounding);

    // analytic blocks against differences of the residual, with distinct factors per block
    const Index size = 8;
    GeneralMatrixTOBdense analytic, numerical;
    for (GeneralMatrixTOBdense* m : {&analytic, &numerical}) {
        m->SetNumberOfRowsAndColumns(size, size);
        m->SetAllZero();
    }
    NewtonSettings newton;
    // The factors differ on purpose: 2 for the constraint row, 3 for the transposed column. If the
    // two were swapped, or one factor applied to both blocks, equal factors would hide it.
    s.cSystem.JacobianAE(s.temp, newton, analytic, 2., 0., false, 3., 1.);
    s.cSystem.NumericalJacobianAE(s.temp, newton.numericalDifferentiation, s.temp.numericalAEF0, s.temp.numericalAEF1, numerical,
                                  2., 0., false, 3., 1.);
    const ResizableMatrix& a = analytic.GetMatrixTOBdense();
    const ResizableMatrix& d = numerical.GetMatrixTOBdense();
    for (Index j = 0; j < 7; j++) {
        // The row of C is 2 e^T in the rotational columns and zero for the translations. Reading
        // it from the current state, not from the reference, makes the off-sphere increments
        // count.
        const Real cj = (j < 3) ? 0. : 2. * (q[j] + r[j]);
        EXPECT_NEAR(a(7, j), 2. * cj, tolRounding);
        EXPECT_NEAR(a(j, 7), 3. * cj, tolRounding);
        EXPECT_NEAR(d(7, j), a(7, j), tolDifference);
        EXPECT_NEAR(d(j, 7), a(j, 7), tolDifference);
    }
    EXPECT_EQ(a(7, 7), 0.);
    EXPECT_NEAR(d(7, 7), 0., tolDifference);
    // the state is untouched by the differences
    for (Index i = 0; i < 7; i++) {
        // Compared exactly: each shifted coordinate has to be put back to its saved value.
        // Subtracting the step again could leave a rounding difference in the state.
        EXPECT_EQ(q[i], dq[i]);
        EXPECT_EQ(qt[i], dqt[i]);
    }

    // with numerical differentiation requested, JacobianAE differentiates the velocity-level equations
    newton.useNumericalDifferentiation = true;
    numerical.SetAllZero();
    // At velocity level the row collects two derivatives, each with factor 1, in the same columns.
    // Just the constraint row is checked, so the last two factors of 5 have no part in the
    // expected values.
    s.cSystem.JacobianAE(s.temp, newton, numerical, 1., 1., true, 5., 5.);
    // d(2 e.e_t)/de = 2 e_t (position columns), d/de_t = 2 e (velocity columns, added)
    for (Index j = 3; j < 7; j++) { EXPECT_NEAR(numerical.GetMatrixTOBdense()(7, j), 2. * qt[j] + 2. * (q[j] + r[j]), tolDifference); }

    // the refusals
    newton.useNumericalDifferentiation = false;
    // The analytic path refuses the velocity level that the numerical path above has just handled,
    // so the switch must be back at false for this message to appear.
    ExpectThrows([&]() { s.cSystem.JacobianAE(s.temp, newton, analytic, 1., 0., true, 1., 1.); },
                 "CSystem::JacobianAE_ODE2: velocityLevel=true not implemented");
    GeneralMatrixEigenSparse sparse;
    // The sparse matrix has the right size, so the refusals below come from its type and not from
    // a size mismatch.
    sparse.SetNumberOfRowsAndColumns(size, size);
    ExpectThrows([&]() {
        s.cSystem.NumericalJacobianAE(s.temp, newton.numericalDifferentiation, s.temp.numericalAEF0, s.temp.numericalAEF1, sparse);
    }, "CSystem::NumericalJacobianAE: only works for LinearSolverType.TOBdense; illegal LinearSolverType!");
    Vector v(7, 1.);
    ExpectThrows([&]() {
        s.cSystem.ComputeConstraintJacobianDerivative(s.temp, newton.numericalDifferentiation, s.temp.numericalAEF0,
                                                      s.temp.numericalAEF1, v, sparse);
    }, "CSystem::ComputeConstraintJacobianDerivative: illegal LinearSolverType, only possible for dense matrix!");
}

TEST(SystemEvaluation, ReactionForceProductsUseTheConstraintJacobian)
{
    EvaluationSystem s;
    s.AddNode(D(NodeDict("RigidBodyEP", RigidNodeCases()[0].reference).c_str()));
    s.AddObject(D("{'objectType': 'RigidBody', 'physicsMass': 3., 'physicsInertia': [2., 3., 4., 0., 0., 0.], 'nodeNumber': 0}"));
    s.Assemble();
    const Vector& q = s.Current().ODE2Coords;
    const Vector& r = s.Data().GetCData().referenceState.ODE2Coords;
    // The first three entries stay zero, so the one formula 2 * e[i] covers the translational
    // columns of C as well as the rotational ones.
    Real e[7] = {0, 0, 0, 0, 0, 0, 0};
    for (Index i = 3; i < 7; i++) { e[i] = q[i] + r[i]; }

    // C^T lambda added to what the vector held; zero multipliers leave it unchanged
    Vector lambda(1, 0.5), out(7, 1.);
    // The output starts at 1, not 0, to tell adding from overwriting: entry 3 becomes 1 + 0.5 * 2
    // * cos(0.35), about 1.94, while the three translations keep their 1.
    s.cSystem.ComputeODE2ProjectedReactionForces(s.temp, lambda, out);
    for (Index i = 0; i < 7; i++) { EXPECT_NEAR(out[i], 1. + 0.5 * 2. * e[i], tolRounding); }
    lambda[0] = 0.;
    Vector unchanged(7, 1.);
    s.cSystem.ComputeODE2ProjectedReactionForces(s.temp, lambda, unchanged);
    for (Index i = 0; i < 7; i++) { EXPECT_EQ(unchanged[i], 1.); }

    // C v
    Vector v({1., 2., 3., 4., 5., 6., 7.}), cv;
    // cv starts empty and the call gives it one item per algebraic equation. The size is asserted
    // before the value is read, as cv[0] would otherwise be out of range.
    s.cSystem.ComputeConstraintJacobianTimesVector(s.temp, v, cv);
    ASSERT_EQ(cv.NumberOfItems(), 1);
    Real expected = 0.;
    for (Index i = 3; i < 7; i++) { expected += 2. * e[i] * v[i]; }
    EXPECT_NEAR(cv[0], expected, tolRounding);

    // d(C v)/dq = 2 v_e^T in the Euler-parameter columns
    GeneralMatrixTOBdense dCv;
    dCv.SetNumberOfRowsAndColumns(1, 7);
    dCv.SetAllZero();
    NumericalDifferentiationSettings numDiff;
    // C v is differentiated with respect to the coordinates while v stays fixed. The last argument
    // scales the result: for v[3] = 4 the entry is 2 * 2 * 4 = 16.
    s.cSystem.ComputeConstraintJacobianDerivative(s.temp, numDiff, s.temp.numericalAEF0, s.temp.numericalAEF1, v, dCv, 2.);
    for (Index i = 0; i < 7; i++) { EXPECT_NEAR(dCv.GetMatrixTOBdense()(0, i), i < 3 ? 0. : 2. * 2. * v[i], tolDifference); }

    // Each refusal has one vector of the wrong length, against one multiplier and seven
    // coordinates. lambda is zero by now, so the output size is checked even when there is nothing
    // to add.
    ExpectThrows([&]() { s.cSystem.ComputeODE2ProjectedReactionForces(s.temp, Vector(2, 0.), out); },
                 "CSystem::ComputeODE2ProjectedReactionForces: reactionForces size mismatch!");
    Vector shortOutput(6, 0.);
    ExpectThrows([&]() { s.cSystem.ComputeODE2ProjectedReactionForces(s.temp, lambda, shortOutput); },
                 "CSystem::ComputeODE2ProjectedReactionForces: ode2ReactionForces size mismatch!");
    ExpectThrows([&]() { s.cSystem.ComputeConstraintJacobianTimesVector(s.temp, Vector(3, 0.), cv); },
                 "CSystem::ComputeConstraintJacobianTimesVector: v size mismatch!");
}

// ---------------------------------------------------------------------------
// numerical ODE2 jacobians: the velocity jacobian of the Lie-group body is the closed form
// -(skew(w) J - skew(J w)) of the gyroscopic term -w x J w; object-wise equals system-wide
TEST(SystemEvaluation, NumericalVelocityJacobianOfTheGyroscopicTerm)
{
    EvaluationSystem s;
    // The rotational velocities of this node are the local angular velocity itself, which is why
    // the same three numbers appear as w below. With another parameterisation the chain rule would
    // enter the jacobian.
    s.AddNode(D(NodeDict("RigidBodyRotVecLG", "[0., 0., 0., 0.2, 0.1, -0.3]", "[0., 0., 0., 0.9, -1.3, 2.1]").c_str()));
    s.AddObject(D("{'objectType': 'RigidBody', 'physicsMass': 3., 'physicsInertia': [2., 3., 4., 0.1, -0.2, 0.3], 'nodeNumber': 0}"));
    s.Assemble();
    const Matrix3D J = InertiaMatrix(Vector6D({2., 3., 4., 0.1, -0.2, 0.3}));
    const Vector3D w({0.9, -1.3, 2.1});
    // The derivative of -w x J w follows from the product rule: varying the second factor gives
    // -skew(w) J, varying the first gives +skew(J w). These are the two matrices needed for the
    // expected block.
    const Matrix3D wJ = SkewSymmetricMatrix(w) * J;
    const Matrix3D skewJw = SkewSymmetricMatrix(J * w);

    NumericalDifferentiationSettings numDiff;
    for (bool systemWide : {false, true}) {
        SCOPED_TRACE(systemWide ? "system-wide" : "object-wise");
        numDiff.doSystemWideDifferentiation = systemWide;
        GeneralMatrixTOBdense jac;
        jac.SetNumberOfRowsAndColumns(6, 6);
        // A fresh zero matrix for each mode, because the jacobian routines add to what the matrix
        // holds; the second mode would otherwise show the sum of both.
        jac.SetAllZero();
        s.cSystem.NumericalJacobianODE2RHS_t(s.temp, numDiff, s.temp.numericalAEF0, s.temp.numericalAEF1, jac, 1.);
        const ResizableMatrix& m = jac.GetMatrixTOBdense();
        for (Index i = 0; i < 3; i++) {
            // Rows and columns 3 to 5 are the rotational part of the six coordinates.
            for (Index j = 0; j < 3; j++) { EXPECT_NEAR(m(3 + i, 3 + j), -(wJ(i, j) - skewJw(i, j)), tolDifference) << i << "," << j; }
        }
    }
}

// the forward-difference step: relativeEpsilon * max(minimumCoordinateSize, |x + r|); with f = -u^2 the
// difference quotient at u = 0 is exactly -eps
TEST(SystemEvaluation, DifferenceStepFollowsCoordinateSizeAndReference)
{
    EvaluationSystem s;
    // The large reference value separates the two settings: the coordinate itself starts at 0, so
    // a step that looks at the coordinate alone falls back to the minimum size, while one that
    // adds the reference sees 1000.
    s.AddNode(D("{'nodeType': '1D', 'referenceCoordinates': [1000.]}"));
    s.AddSquareBody(0);
    s.Assemble();
    ASSERT_EQ(s.nODE2(), 1);

    struct Case { bool addReference; bool systemWide; Real eps; };
    // The four cases combine both settings. Without the reference the step is 1e-7 * max(0.01, 0)
    // = 1e-9, with it 1e-7 * 1000 = 1e-4. Both 1e-7 and 0.01 are the defaults of the settings
    // record, so a changed default needs new numbers here.
    const Case cases[] = {{false, false, 1e-7 * 0.01}, {true, false, 1e-7 * 1000.}, {false, true, 1e-7 * 0.01}, {true, true, 1e-7 * 1000.}};
    for (const Case& c : cases) {
        NumericalDifferentiationSettings numDiff;
        numDiff.addReferenceCoordinatesToEpsilon = c.addReference;
        numDiff.doSystemWideDifferentiation = c.systemWide;
        GeneralMatrixTOBdense jac;
        jac.SetNumberOfRowsAndColumns(1, 1);
        jac.SetAllZero();
        s.cSystem.NumericalJacobianODE2RHS(s.temp, numDiff, s.temp.numericalAEF0, s.temp.numericalAEF1, jac, 1.);
        // (f(eps) - f(0)) / eps = -eps^2 / eps = -eps. The tolerance is relative to eps, since an
        // absolute one such as tolDifference would accept any value near zero for the small step.
        EXPECT_NEAR(jac.GetMatrixTOBdense()(0, 0), -c.eps, 1e-6 * c.eps) << c.addReference << c.systemWide;
        EXPECT_EQ(s.Current().ODE2Coords[0], 0.);
    }
}

TEST(SystemEvaluation, PostNewtonStepWithoutConnectors)
{
    EvaluationSystem s;
    s.AddNode(D("{'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.]}"));
    s.AddObject(D("{'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': 0}"));
    s.Assemble();
    // A marker value: finding -1 again afterwards shows that the step made no recommendation,
    // which a start value of 0 would leave open.
    Real recommended = -1.;
    EXPECT_EQ(s.cSystem.PostNewtonStep(s.temp, recommended), 0.);
    EXPECT_EQ(recommended, -1.);
}

// once the scratch record has grown, a second evaluation of everything allocates nothing
TEST(SystemEvaluation, SecondEvaluationPassAllocatesNothing)
{
    EvaluationSystem s;
    s.AddNode(D("{'nodeType': 'Point', 'referenceCoordinates': [1., 2., 3.]}"));
    s.AddNode(D(NodeDict("RigidBodyEP", RigidNodeCases()[0].reference, "[0.1, 0.2, 0.3, 0.1, 0.2, -0.1, 0.3]").c_str()));
    s.AddNode(D(NodeDict("RigidBodyRxyz", RigidNodeCases()[1].reference, "[0.1, 0.2, 0.3, 0.1, 0.2, -0.1]").c_str()));
    s.AddObject(D("{'objectType': 'MassPoint', 'physicsMass': 2., 'nodeNumber': 0}"));
    s.AddObject(D("{'objectType': 'RigidBody', 'physicsMass': 3., 'physicsInertia': [2., 3., 4., 0.1, 0.2, 0.3], "
                  "'physicsCenterOfMass': [0.1, 0., 0.], 'nodeNumber': 1}"));
    s.AddObject(D("{'objectType': 'RigidBody', 'physicsMass': 3., 'physicsInertia': [2., 3., 4., 0., 0., 0.], 'nodeNumber': 2}"));
    s.AddMarker(D("{'markerType': 'BodyPosition', 'bodyNumber': 0, 'localPosition': [0., 0., 0.]}"));
    s.AddMarker(D("{'markerType': 'BodyRigid', 'bodyNumber': 1, 'localPosition': [0.1, 0.2, 0.]}"));
    s.AddMarker(D("{'markerType': 'BodyMass', 'bodyNumber': 2}"));
    s.AddLoad(D("{'loadType': 'ForceVector', 'markerNumber': 0, 'loadVector': [0., 0., -10.]}"));
    s.AddLoad(D("{'loadType': 'ForceVector', 'markerNumber': 1, 'loadVector': [1., 0., 0.], 'bodyFixed': True}"));
    s.AddLoad(D("{'loadType': 'TorqueVector', 'markerNumber': 1, 'loadVector': [0., 0., 2.]}"));
    s.AddLoad(D("{'loadType': 'MassProportional', 'markerNumber': 2, 'loadVector': [0., -9.81, 0.]}"));
    // node, coordinate and super-element markers with their loads
    s.AddNode(D("{'nodeType': 'Point', 'referenceCoordinates': [1., 0., 0.]}"));
    s.AddNode(D("{'nodeType': 'Point', 'referenceCoordinates': [-1., 0., 0.]}"));
    // Nodes 3 and 4 are the two points just added, and this object gets number 3, which the
    // super-element marker below refers to. The numbers follow from the order of the calls, so
    // inserting an item earlier shifts them.
    s.AddObject(D("{'objectType': 'GenericODE2', 'nodeNumbers': [3, 4], 'massMatrix': __import__('numpy').eye(6), "
                  "'stiffnessMatrix': 2. * __import__('numpy').eye(6), 'dampingMatrix': [], 'forceVector': [0.] * 6}"));
    s.AddMarker(D("{'markerType': 'NodePosition', 'nodeNumber': 0}"));                                   // 3
    s.AddMarker(D("{'markerType': 'NodeRigid', 'nodeNumber': 1}"));                                      // 4
    s.AddMarker(D("{'markerType': 'NodeCoordinate', 'nodeNumber': 0, 'coordinate': 2}"));                // 5
    s.AddMarker(D("{'markerType': 'SuperElementPosition', 'bodyNumber': 3, 'meshNodeNumbers': [0, 1], "
                  "'weightingFactors': [0.5, 0.5]}"));                                                    // 6
    s.AddLoad(D("{'loadType': 'ForceVector', 'markerNumber': 3, 'loadVector': [0., 1., 0.]}"));
    s.AddLoad(D("{'loadType': 'TorqueVector', 'markerNumber': 4, 'loadVector': [0., 1., 0.], 'bodyFixed': True}"));
    s.AddLoad(D("{'loadType': 'Coordinate', 'markerNumber': 5, 'load': 3.}"));
    s.AddLoad(D("{'loadType': 'ForceVector', 'markerNumber': 6, 'loadVector': [0., 0., 1.]}"));
    s.Assemble();

    // n is 3 + 7 + 6 + 6 = 22 for the point, the two rigid bodies and the two points of the
    // GenericODE2 object; the Euler-parameter node adds one algebraic equation, so size is 23.
    const Index n = s.nODE2(), nAE = s.nAE(), size = n + nAE;
    GeneralMatrixTOBdense mass, jac;
    // Matrices and vectors are sized once outside the lambda, so their own allocations fall before
    // the counters are read. cv is the exception: it grows during the first pass.
    mass.SetNumberOfRowsAndColumns(n, n);
    jac.SetNumberOfRowsAndColumns(size, size);
    Vector f(n), g(nAE), lambda(nAE, 1.), reaction(n, 0.), v(n, 1.), cv;
    NewtonSettings newton;
    NumericalDifferentiationSettings systemWide;
    systemWide.doSystemWideDifferentiation = true;
    Real recommended = -1.;

    // Calls the evaluations one after the other on the shared scratch record. The jacobian
    // routines add into the same matrix, object-wise and system-wide, and the numbers are not
    // checked; what counts is that each code path runs.
    auto evaluateAll = [&]() {
        mass.SetAllZero();
        s.cSystem.ComputeMassMatrix(s.temp, mass);
        s.cSystem.ComputeSystemODE2RHS(s.temp, f);
        s.cSystem.ComputeAlgebraicEquations(s.temp, g, false);
        jac.SetAllZero();
        s.cSystem.NumericalJacobianODE2RHS(s.temp, newton.numericalDifferentiation, s.temp.numericalAEF0, s.temp.numericalAEF1, jac, 1.);
        s.cSystem.NumericalJacobianODE2RHS(s.temp, systemWide, s.temp.numericalAEF0, s.temp.numericalAEF1, jac, 1.);
        s.cSystem.NumericalJacobianODE2RHS_t(s.temp, newton.numericalDifferentiation, s.temp.numericalAEF0, s.temp.numericalAEF1, jac, 1.);
        s.cSystem.JacobianAE(s.temp, newton, jac, 1., 0., false, 1., 0.);
        s.cSystem.NumericalJacobianAE(s.temp, newton.numericalDifferentiation, s.temp.numericalAEF0, s.temp.numericalAEF1, jac);
        s.cSystem.ComputeODE2ProjectedReactionForces(s.temp, lambda, reaction);
        s.cSystem.ComputeConstraintJacobianTimesVector(s.temp, v, cv);
        s.cSystem.PostNewtonStep(s.temp, recommended);
    };

    evaluateAll();
    // Read after the first pass, which is allowed to allocate. The counters are global and also
    // count the set-up of this and earlier tests, so just their difference across the second pass
    // has a meaning.
    const Index arrays = array_new_counts.load(), vectors = vector_new_counts.load(), matrices = matrix_new_counts.load();
    evaluateAll();
    EXPECT_EQ(array_new_counts.load(), arrays);
    EXPECT_EQ(vector_new_counts.load(), vectors);
    EXPECT_EQ(matrix_new_counts.load(), matrices);
}

// a differenced block of a small object enters a sparse jacobian with all its positions: entries that
// are exactly zero in one configuration (a spring along x has no x-z coupling) and not in the next
// leave the structure, and with it the analysed pattern, unchanged; the values are those of the
// dense jacobian
TEST(SystemEvaluation, DifferencedBlocksKeepTheirPositionsInASparseJacobian)
{
    EvaluationSystem s;
    s.AddNode(D("{'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.]}"));
    s.AddNode(D("{'nodeType': 'Point', 'referenceCoordinates': [1., 0., 0.]}"));
    s.AddObject(D("{'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': 0}"));
    s.AddObject(D("{'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': 1}"));
    s.AddMarker(D("{'markerType': 'BodyPosition', 'bodyNumber': 0, 'localPosition': [0., 0., 0.]}"));
    s.AddMarker(D("{'markerType': 'BodyPosition', 'bodyNumber': 1, 'localPosition': [0., 0., 0.]}"));
    // The points are 1 apart and the spring's reference length is 0.8, so it is under tension from
    // the start and has a stiffness across its axis as well.
    s.AddObject(D("{'objectType': 'ConnectorSpringDamper', 'markerNumbers': [0, 1], 'referenceLength': 0.8, 'stiffness': 100., "
                  "'damping': 2.}"));
    s.Assemble();
    ASSERT_EQ(s.nODE2(), 6);

    NewtonSettings newton;
    // Lives outside the loop on purpose: the structure it builds in the first round has to survive
    // the following ones. The dense matrix, by contrast, is made anew for each configuration.
    GeneralMatrixEigenSparse sparse;
    sparse.SetNumberOfRowsAndColumns(6, 6);
    for (int configuration = 0; configuration < 3; configuration++) {
        if (configuration == 1) { // skewed and moving: every entry of the block is non-zero
            Vector& q = s.Current().ODE2Coords;
            q[4] = 0.3;
            q[5] = -0.2;
            s.Current().ODE2Coords_t[3] = 0.5;
        }
        // Only the positions go back; the velocity along x set in the previous round stays. The
        // entries between x and the cross directions become exactly zero again, after having been
        // non-zero.
        if (configuration == 2) { s.Current().ODE2Coords.SetAll(0.); } // back along x
        GeneralMatrixTOBdense dense;
        dense.SetNumberOfRowsAndColumns(6, 6);
        dense.SetAllZero();
        sparse.SetAllZero();
        // Both matrix types go through the same two calls via the common base, so a difference
        // between them can only come from how they store the contributions.
        for (GeneralMatrix* m : {static_cast<GeneralMatrix*>(&dense), static_cast<GeneralMatrix*>(&sparse)}) {
            s.cSystem.NumericalJacobianODE2RHS(s.temp, newton.numericalDifferentiation, s.temp.numericalAEF0, s.temp.numericalAEF1, *m, 1.);
            s.cSystem.NumericalJacobianODE2RHS_t(s.temp, newton.numericalDifferentiation, s.temp.numericalAEF0, s.temp.numericalAEF1, *m, 0.5);
        }
        // The spring differentiates a full 6 x 6 block and each mass point a 3 x 3 block, 54
        // entries for each of the two passes and 108 in total. Skipping zero entries would lower
        // this count in the first and last configuration.
        EXPECT_EQ(sparse.GetTriplets().size(), 2u * (36u + 9u + 9u)); // the spring and the two mass points, both passes
        sparse.FinalizeMatrix();
        // Still 1 after the second and third round: refilling with the same positions reuses the
        // structure. A second build would mean that the sparsity pattern had changed.
        EXPECT_EQ(sparse.NumberOfStructureBuilds(), 1) << configuration;
        const ResizableMatrix a = sparse.GetDenseMatrix();
        const ResizableMatrix& b = dense.GetMatrixTOBdense();
        for (Index i = 0; i < 6; i++) {
            for (Index j = 0; j < 6; j++) { EXPECT_EQ(a(i, j), b(i, j)) << configuration << ": " << i << ", " << j; }
        }
    }
}

TEST(SystemEvaluation, AssemblyGivesConnectorsDirectAccessOnlyToPointMarkersOfTheirOwn)
{
    EvaluationSystem s;
    s.AddNode(D("{'nodeType': 'Point', 'referenceCoordinates': [0., 0., 0.]}"));  // ODE2 0..2
    s.AddNode(D("{'nodeType': 'Point', 'referenceCoordinates': [1., 0., 0.]}"));  // ODE2 3..5
    s.AddNode(D("{'nodeType': 'Point2D', 'referenceCoordinates': [2., 0.]}"));    // ODE2 6..7
    s.AddObject(D("{'objectType': 'MassPoint', 'physicsMass': 1., 'nodeNumber': 1}"));
    s.AddMarker(D("{'markerType': 'NodePosition', 'nodeNumber': 0}"));                                 // 0: a point node
    s.AddMarker(D("{'markerType': 'BodyPosition', 'bodyNumber': 0, 'localPosition': [0.25, 0.5, 0.]}")); // 1: on the mass point
    s.AddMarker(D("{'markerType': 'NodePosition', 'nodeNumber': 2}"));                                 // 2: a node of another type
    s.AddMarker(D("{'markerType': 'NodePosition', 'nodeNumber': 0}"));                                 // 3: the coordinates of marker 0
    const char* spring = "{'objectType': 'ConnectorSpringDamper', 'markerNumbers': [%d, %d], 'referenceLength': 1., "
                         "'stiffness': 10., 'damping': 0.}";
    // Each pair puts marker 0 against one other marker: a body point with its own coordinates, a
    // node of a different type, and a second marker on the very same node.
    const std::vector<std::array<int, 2>> pairs = {{0, 1}, {0, 2}, {0, 3}};
    for (const auto& p : pairs) {
        char text[256];
        std::snprintf(text, sizeof(text), spring, p[0], p[1]);
        s.AddObject(D(text));
    }
    s.Assemble();

    auto connector = [&](Index i) -> const CObjectConnector& {
        // Object 0 is the mass point, so connector i is object 1 + i. The static_cast is not
        // checked at run time, so i must refer to one of the springs.
        return static_cast<const CObjectConnector&>(*s.Data().GetCObjects()[1 + i]);
    };
    // a node-position marker on a point node and a body-position marker on a mass point read their
    // coordinates directly, the latter with its local position
    const CObjectConnector& direct = connector(0);
    ASSERT_TRUE(direct.HasPointMarkers());
    // ode2Index is where the marker's coordinates begin in the system vector: 0 for node 0 and 3
    // for node 1. The node marker has no local position, which a null pointer expresses.
    EXPECT_EQ(direct.pointMarkerAccess[0].ode2Index, 0);
    EXPECT_EQ(direct.pointMarkerAccess[0].localPosition, nullptr);
    EXPECT_EQ(direct.pointMarkerAccess[1].ode2Index, 3);
    // Asserted as non-null first, because the next lines dereference it.
    ASSERT_NE(direct.pointMarkerAccess[1].localPosition, nullptr);
    EXPECT_EQ((*direct.pointMarkerAccess[1].localPosition)[0], 0.25);
    EXPECT_EQ((*direct.pointMarkerAccess[1].localPosition)[1], 0.5);
    EXPECT_EQ(direct.pointMarkerAccess[1].reference[0], 1.);  // the node's reference coordinates
    // a marker on a node of another type, and two markers on the same coordinates, keep the markers' computation
    for (Index i : {1, 2}) {
        EXPECT_FALSE(connector(i).HasPointMarkers()) << i;
        // -1 stands for no direct access. Marker 0 would qualify by itself, as the first spring
        // shows, but here both ends of the spring fall back together.
        EXPECT_EQ(connector(i).pointMarkerAccess[0].ode2Index, -1) << i;
        EXPECT_EQ(connector(i).pointMarkerAccess[1].ode2Index, -1) << i;
    }
}

TEST(SystemEvaluation, PointsOfPlanarRigidBodiesGiveTheBodysKinematicsWithOneRotation)
{
    EvaluationSystem s;
    s.AddNode(D("{'nodeType': 'RigidBody2D', 'referenceCoordinates': [0.5, -0.25, 0.3]}"));  // ODE2 0..2
    s.AddNode(D("{'nodeType': 'RigidBody2D', 'referenceCoordinates': [1.5, 0.25, -0.2]}"));  // ODE2 3..5
    s.AddObject(D("{'objectType': 'RigidBody2D', 'physicsMass': 1., 'physicsInertia': 0.1, 'nodeNumber': 0}"));
    s.AddObject(D("{'objectType': 'RigidBody2D', 'physicsMass': 2., 'physicsInertia': 0.2, 'nodeNumber': 1}"));
    s.AddObject(D("{'objectType': 'Ground', 'referencePosition': [0., 0., 0.]}"));
    s.AddMarker(D("{'markerType': 'BodyPosition', 'bodyNumber': 0, 'localPosition': [0.5, 0.125, 0.25]}"));
    s.AddMarker(D("{'markerType': 'BodyPosition', 'bodyNumber': 1, 'localPosition': [-0.5, 0.375, 0.]}"));
    s.AddMarker(D("{'markerType': 'BodyPosition', 'bodyNumber': 2, 'localPosition': [0., 0., 0.]}"));
    // Markers 0 and 1 lie on the two bodies, so marker i belongs to body i. The comparison loop
    // below relies on this when it takes the coordinates from offset 3 * i.
    s.AddObject(D("{'objectType': 'JointRevolute2D', 'markerNumbers': [0, 1]}"));
    s.AddObject(D("{'objectType': 'JointRevolute2D', 'markerNumbers': [2, 0]}")); // the ground's marker: no direct access
    s.Assemble();
    auto connector = [&](Index i) -> const CObjectConnector& {
        // Two bodies and the ground come first, so the joints are objects 3 and 4.
        return static_cast<const CObjectConnector&>(*s.Data().GetCObjects()[3 + i]);
    };
    ASSERT_TRUE(connector(0).pointMarkerAccess[0].planar && connector(0).pointMarkerAccess[1].planar);
    EXPECT_FALSE(connector(0).HasPointMarkers()); // the point jacobian of connectors is for points only
    // Unlike the springs above, the joint's two ends are decided separately: the ground's marker
    // has no direct access, while the planar body keeps its coordinate index 0.
    EXPECT_EQ(connector(1).pointMarkerAccess[0].ode2Index, -1);
    EXPECT_EQ(connector(1).pointMarkerAccess[1].ode2Index, 0);

    const Real q[6] = {0.1, -0.2, 0.7, 0.05, 0.3, -1.1}, v[6] = {0.4, -0.6, 2.5, -0.3, 0.2, -1.7};
    for (Index i = 0; i < 6; i++) {
        s.Current().ODE2Coords[i] = q[i];
        s.Current().ODE2Coords_t[i] = v[i];
    }
    // against the markers' own computation and the closed form of a point of a turning body
    for (Index i = 0; i < 2; i++) {
        MarkerDataStructure direct;
        // Computes the data of both markers through the connector's direct access, with jacobians;
        // the marker's own function below is asked for the same quantities and serves as the
        // independent result.
        ComputeMarkerDataStructure(s.Data(), connector(0), true, direct);
        MarkerData own;
        s.Data().GetCMarkers()[i]->ComputeMarkerData(s.Data(), true, own);
        const MarkerData& fast = direct.markerData[i];
        const Real local[2][3] = {{0.5, 0.125, 0.25}, {-0.5, 0.375, 0.}};
        const Real* p = local[i];
        const Real x0 = i == 0 ? 0.5 : 1.5, y0 = i == 0 ? -0.25 : 0.25, phi0 = i == 0 ? 0.3 : -0.2;
        // The angle is reference plus increment: 0.3 + 0.7 = 1.0 for the first body and -0.2 - 1.1
        // = -1.3 for the second. The third velocity of each body is its angular velocity.
        const Real phi = phi0 + q[3 * i + 2], omega = v[3 * i + 2];
        // The local offset turned into the global frame. It is used three times below: for the
        // position, for the velocity and for the rotation column of the jacobian.
        const Real ax = std::cos(phi) * p[0] - std::sin(phi) * p[1], ay = std::sin(phi) * p[0] + std::cos(phi) * p[1];
        const Real closed[3] = {x0 + q[3 * i] + ax, y0 + q[3 * i + 1] + ay, p[2]};
        // The velocity of the reference point plus omega times the offset turned by 90 degrees,
        // (-ay, ax). The motion is planar, so z has no velocity, and the position keeps the local
        // z of 0.25 or 0.
        const Real closedVelocity[3] = {v[3 * i] - omega * ay, v[3 * i + 1] + omega * ax, 0.};
        for (Index k = 0; k < 3; k++) {
            EXPECT_NEAR(fast.position[k], closed[k], tolRounding) << i << k;
            EXPECT_NEAR(fast.velocity[k], closedVelocity[k], tolRounding) << i << k;
            EXPECT_NEAR(fast.position[k], own.position[k], tolRounding) << i << k;
            EXPECT_NEAR(fast.velocity[k], own.velocity[k], tolRounding) << i << k;
            for (Index j = 0; j < 3; j++) {
                EXPECT_NEAR(fast.positionJacobian(k, j), own.positionJacobian(k, j), tolRounding) << i << k << j;
            }
        }
        // Differentiating the turned offset by the angle gives (-ay, ax), the column that belongs
        // to the rotation. This ties the jacobian to the closed form and not just to the marker's
        // own result.
        EXPECT_NEAR(fast.positionJacobian(0, 2), -ay, tolRounding);
        EXPECT_NEAR(fast.positionJacobian(1, 2), ax, tolRounding);
    }
}

