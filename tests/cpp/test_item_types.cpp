// Item type enumerations: the text functions over every member, the flag tests
// and the stream printers.
#include "foundation/ItemTypes.h"

#include <gtest/gtest.h>
#include <pybind11/pybind11.h>

#include <sstream>
#include <string>

namespace {

// Writes the value through its stream operator into a fresh stream, so each call returns just what
// that one print produced, including an empty string when the operator writes nothing.
template <typename T>
std::string Printed(T value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// expected texts written out independently of the name tables
struct BitText { std::int32_t value; const char* text; };

// Covers the 15 consecutive powers of two from 1 to 16384. Zero is left out because its text,
// "_None/Undefined", is checked together with the combinations. 32768 is the first bit without a
// member.
const BitText nodeTexts[] = {
    {1, "Ground"}, {2, "Position2D"}, {4, "Orientation2D"}, {8, "Point2DSlope1"}, {16, "Position"},
    {32, "Orientation"}, {64, "RigidBody"}, {128, "RotationEulerParameters"}, {256, "RotationRxyz"},
    {512, "RotationRotationVector"}, {1024, "RotationLieGroup"}, {2048, "GenericODE2"},
    {4096, "GenericODE1"}, {8192, "GenericAE"}, {16384, "GenericData"},
};

const BitText markerTexts[] = {
    {1, "Body"}, {2, "Node"}, {4, "Object"}, {8, "SuperElement"}, {16, "Position"}, {32, "Orientation"},
    {64, "Coordinate"}, {128, "Line"}, {256, "Surface"}, {512, "Volume"}, {1024, "Mass"},
    {2048, "SurfaceNormal"}, {4096, "MultiNodal"}, {8192, "ReducedCoordinates"}, {16384, "ODE1"},
};

// Zero belongs here because the output variable function treats it as an ordinary member. The
// sequence of powers of two has gaps at 2048, 16777216 and 33554432; those same values serve as
// invalid input in the test of unnamed bits, so a new member on one of them means changing both
// places.
const BitText outputVariableTexts[] = {
    {0, "_None"}, {1, "Distance"}, {2, "Position"}, {4, "Displacement"}, {8, "DisplacementLocal"},
    {16, "Velocity"}, {32, "VelocityLocal"}, {64, "Acceleration"}, {128, "RotationMatrix"},
    {256, "AngularVelocity"}, {512, "AngularVelocityLocal"}, {1024, "AngularAcceleration"},
    {4096, "Rotation"}, {8192, "Coordinates"}, {16384, "Coordinates_t"}, {32768, "Coordinates_tt"},
    {65536, "SlidingCoordinate"}, {131072, "Director1"}, {262144, "Director2"}, {524288, "Director3"},
    {1048576, "Force"}, {2097152, "ForceLocal"}, {4194304, "Torque"}, {8388608, "TorqueLocal"},
    {67108864, "StrainLocal"}, {134217728, "StressLocal"}, {268435456, "CurvatureLocal"},
    {536870912, "ConstraintEquation"},
};

//! text of the pending Python error (cleared), or "" if none is pending
std::string TakePendingError()
{
    // The error object below may only be built while an error is pending, so the empty case has to
    // leave first. The Python interpreter must already be running when this is called.
    if (!PyErr_Occurred()) { return ""; }
    // Construction fetches the pending error and clears Python's indicator, so a second call
    // returns "". Only the message is handed back; the exception type is not compared anywhere.
    pybind11::error_already_set error;
    return pybind11::str(error.value()).cast<std::string>();
}

} // namespace

TEST(OutputVariableTypeString, EveryMemberGivesItsText)
{
    for (const auto& bit : outputVariableTexts) {
        EXPECT_STREQ(GetOutputVariableTypeString(static_cast<OutputVariableType>(bit.value)), bit.text) << bit.value;
    }
    // One check after the loop is enough: an error set for any member stays pending until it is
    // taken.
    EXPECT_EQ(TakePendingError(), "");
}

TEST(OutputVariableTypeString, UnnamedBitsAndCombinationsReportAndGiveInvalid)
{
    // The first three are the gaps in the table, 2 + 16 joins two valid members (Position and
    // Velocity), and -1 has all bits set. Unlike node and marker types, output variables have no
    // text for combinations.
    for (std::int32_t invalid : {2048, 16777216, 33554432, 2 + 16, -1}) {
        EXPECT_STREQ(GetOutputVariableTypeString(static_cast<OutputVariableType>(invalid)), "Invalid") << invalid;
        // The failure arrives as a pending Python error next to the returned text, not as a C++
        // exception. Taking it in each pass proves that every value sets its own error and lets
        // the next one start with none pending.
        EXPECT_EQ(TakePendingError(), "Tobrel: parsing of python file terminated due to system error\n"
                                      "GetOutputVariableTypeString: invalid variable type") << invalid;
    }
    // the stream printer writes the same texts
    EXPECT_EQ(Printed(OutputVariableType::Coordinates_tt), "Coordinates_tt");
    EXPECT_EQ(Printed(OutputVariableType::_None), "_None");
    EXPECT_EQ(Printed(static_cast<OutputVariableType>(18)), "Invalid");
    // Printing an invalid value goes through the same error path, so the error must be taken here
    // or it would stay pending for whatever runs next.
    EXPECT_EQ(TakePendingError(), "Tobrel: parsing of python file terminated due to system error\n"
                                  "GetOutputVariableTypeString: invalid variable type");
}

TEST(NodeTypeString, EverySingleBitGivesItsText)
{
    for (const auto& bit : nodeTexts) {
        EXPECT_EQ(Node::GetTypeString(static_cast<Node::Type>(bit.value)), bit.text) << bit.value;
    }
}

TEST(NodeTypeString, CombinationsNoneAndInvalid)
{
    EXPECT_EQ(Node::GetTypeString(Node::_None), "_None/Undefined");
    // 2067 = 1 + 2 + 16 + 2048. The texts are joined from the lowest bit to the highest, with no
    // separator.
    EXPECT_EQ(Node::GetTypeString(static_cast<Node::Type>(2067)), "GroundPosition2DPositionGenericODE2");
    EXPECT_EQ(Node::GetTypeString(static_cast<Node::Type>(16 + 32 + 64 + 128)),
              "PositionOrientationRigidBodyRotationEulerParameters");
    // a bit without member adds nothing; alone it is an error
    EXPECT_EQ(Node::GetTypeString(static_cast<Node::Type>(32768 + 16)), "Position");
    // None of these values contains a named bit, so no text is collected and the function throws.
    // The last one is the sign bit, which makes the value negative; it is written as unsigned and
    // then cast because it does not fit a positive 32-bit integer.
    for (std::int32_t invalid : {32768, 1 << 20, static_cast<std::int32_t>(0x80000000u)}) {
        try {
            Node::GetTypeString(static_cast<Node::Type>(invalid));
            // Reached only if the call returned normally. It records a failure without leaving the
            // loop, so the remaining values are still tried.
            ADD_FAILURE() << "no exception for " << invalid;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Node::GetTypeString(...) called for invalid type!");
        }
    }
}

TEST(MarkerTypeString, EverySingleBitGivesItsText)
{
    for (const auto& bit : markerTexts) {
        EXPECT_EQ(Marker::GetTypeString(static_cast<Marker::Type>(bit.value)), bit.text) << bit.value;
    }
}

TEST(MarkerTypeString, ObjectOnlyWithoutBody)
{
    // Sums of marker bits: 21 = 1 + 4 + 16, 53 = 21 + 32, 20 = 4 + 16, 18 = 2 + 16, 50 = 18 + 32,
    // 1029 = 1 + 4 + 1024. Comparing 21 with 20 shows the rule: "Object" appears only when the
    // Body bit is absent.
    const struct { std::int32_t value; const char* text; } cases[] = {
        {0, "_None/Undefined"},
        {21, "BodyPosition"},            // body position marker: Body + Object + Position
        {53, "BodyPositionOrientation"}, // rigid-body marker on a body
        {20, "ObjectPosition"},
        {18, "NodePosition"},
        {50, "NodePositionOrientation"},
        {1029, "BodyMass"},
        {5, "Body"},                     // Object dropped next to Body, result not empty
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Marker::GetTypeString(static_cast<Marker::Type>(c.value)), c.text) << c.value;
    }
    try {
        Marker::GetTypeString(static_cast<Marker::Type>(32768));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Marker::GetTypeString(...) called for invalid type!");
    }
}

TEST(FlagOperations, TestsAndOperators)
{
    const CObjectType constraint = CObjectType::Connector | CObjectType::Constraint;
    // Checks the combined number as well as the flag tests, so renumbering either member is
    // noticed.
    EXPECT_EQ(FlagBits(constraint), 12);
    EXPECT_TRUE(IsOfType(constraint, CObjectType::Connector));
    EXPECT_TRUE(IsOfType(constraint, CObjectType::Constraint));
    EXPECT_FALSE(IsOfType(constraint, CObjectType::Body));
    const CObjectType superElement = CObjectType::SuperElement | CObjectType::Body;
    EXPECT_EQ(FlagBits(superElement), 272);
    EXPECT_TRUE(IsOfType(superElement, CObjectType::SuperElement) && IsOfType(superElement, CObjectType::Body));

    // IsOfType needs all required bits; an empty requirement always passes, except for
    // IsOfTypeAndNotNone
    EXPECT_TRUE(IsOfType(Marker::Node + Marker::Position, Marker::Position | Marker::Node));
    // The left side is 2 + 16 = 18 and the requirement is 16 + 32 = 48. They share only 16, and a
    // partial match is not enough.
    EXPECT_FALSE(IsOfType(Marker::Node + Marker::Position, Marker::Position | Marker::Orientation));
    EXPECT_TRUE(IsOfType(Marker::Body, Marker::_None));
    EXPECT_FALSE(IsOfTypeAndNotNone(Marker::Body, Marker::_None));
    // A plain integer is accepted too: 53 = 32 + 16 + 4 + 1 contains the Orientation bit 32.
    EXPECT_TRUE(IsOfTypeAndNotNone(53, Marker::Orientation));
    // One shared bit is sufficient here, in contrast to IsOfType.
    EXPECT_TRUE(HasAnyFlag(CNodeGroup::ODE2variables | CNodeGroup::AEvariables, CNodeGroup::AEvariables));
    EXPECT_FALSE(HasAnyFlag(CNodeGroup::ODE2variables, CNodeGroup::ODE1variables | CNodeGroup::DataVariables));

    OutputVariableType types = OutputVariableType::Position;
    types |= OutputVariableType::Velocity;
    EXPECT_EQ(FlagBits(types), 18);
    // The complement serves as a mask that clears one bit: 18 without 2 leaves 16, which is
    // Velocity alone.
    types &= ~OutputVariableType::Position;
    EXPECT_EQ(types, OutputVariableType::Velocity);

    // node type combinations stay node types
    const Node::Type rigid = Node::Position | Node::Orientation | Node::RigidBody;
    EXPECT_EQ(FlagBits(rigid), 112);
}

TEST(JacobianAndLoadTypes, FixedRelations)
{
    const struct { JacobianType block, function; } pairs[] = {
        {JacobianType::ODE2_ODE2, JacobianType::ODE2_ODE2_function},
        {JacobianType::ODE2_ODE2_t, JacobianType::ODE2_ODE2_t_function},
        {JacobianType::AE_ODE2, JacobianType::AE_ODE2_function},
        {JacobianType::AE_ODE2_t, JacobianType::AE_ODE2_t_function},
        {JacobianType::AE_ODE1, JacobianType::AE_ODE1_function},
        {JacobianType::AE_AE, JacobianType::AE_AE_function},
    };
    // Each function flag is its block flag moved up by seven bits, so a factor of 128 leads from
    // one to the other. AE_AE, for example, is 128 and its function flag 128 * 128 = 16384.
    for (const auto& p : pairs) { EXPECT_EQ(FlagBits(p.function), FlagBits(p.block) * 128); }
    EXPECT_EQ(FlagBits(JacobianType::AE_AE_function), 16384);
    // 774 = 2 + 4 + 256 + 512: the two block flags add up to 6, and their function flags to 6 *
    // 128 = 768.
    EXPECT_EQ(FlagBits(JacobianType::ODE2_ODE2 | JacobianType::ODE2_ODE2_t | JacobianType::ODE2_ODE2_function |
                       JacobianType::ODE2_ODE2_t_function), 774);

    // Fixes the numeric values themselves. Load and sensor types are separate enumerations, so
    // both can use 64 for different members.
    EXPECT_EQ(FlagBits(LoadType::ForceVector), 16);
    EXPECT_EQ(FlagBits(LoadType::TorqueVector), 32);
    EXPECT_EQ(FlagBits(LoadType::Coordinate), 64);
    EXPECT_EQ(FlagBits(LoadType::MassProportional), 1024);
    EXPECT_EQ(FlagBits(SensorType::UserFunction), 64);
}

TEST(EnumPrinters, ItemDynamicSolverAndLinearSolverTypes)
{
    const char* itemNames[] = {"_None", "Node", "Object", "Marker", "Load", "Sensor"};
    // The array index is the enumeration value, so the order of the names also checks the
    // numbering from 0 to 5.
    for (int i = 0; i < 6; i++) { EXPECT_EQ(Printed(static_cast<ItemType>(i)), itemNames[i]); }
    // Item types outside the range print nothing at all, whereas both solver printers write an
    // explicit invalid text.
    EXPECT_EQ(Printed(static_cast<ItemType>(6)), "");
    EXPECT_EQ(Printed(static_cast<ItemType>(-1)), "");

    const char* solverNames[] = {"GeneralizedAlpha", "TrapezoidalIndex2", "ExplicitEuler", "ExplicitMidpoint",
                                 "RK33", "RK44", "RK67", "ODE23", "DOPRI5", "DVERK6"};
    // Dynamic solver types are numbered from 1, hence the index i - 1. The values 0 and 11 tested
    // next lie directly outside the valid range.
    for (int i = 1; i <= 10; i++) { EXPECT_EQ(Printed(static_cast<DynamicSolverType>(i)), solverNames[i - 1]); }
    EXPECT_EQ(Printed(static_cast<DynamicSolverType>(0)), "DynamicSolverType::invalid");
    EXPECT_EQ(Printed(static_cast<DynamicSolverType>(11)), "DynamicSolverType::invalid");

    EXPECT_EQ(Printed(LinearSolverType::_None), "_None");
    EXPECT_EQ(Printed(LinearSolverType::TOBdense), "TOBdense");
    EXPECT_EQ(Printed(LinearSolverType::EigenSparse), "EigenSparse");
    EXPECT_EQ(Printed(static_cast<LinearSolverType>(3)), "LinearSolverType::invalid");
}
