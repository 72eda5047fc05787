// System states: copy semantics with resizing, selection by configuration,
// the printed text and the allocation-free copy between equally sized states.
#include "system/CSystemState.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Collects what Print writes into a string, so that the tests can compare the whole text exactly,
// including blanks and line breaks.
std::string Printed(const CData& data)
{
    std::ostringstream stream;
    data.Print(stream);
    return stream.str();
}

// Builds the expected text of one state. The arguments come with their brackets already in place,
// so the same layout serves both number formats. The block starts with two blanks and ends with
// three line breaks, which the callers rely on when they join several blocks.
std::string StateBlock(const std::string& ode1, const std::string& ode2, const std::string& ode2_t,
                       const std::string& ae, const std::string& data)
{
    return "  CSystemState:\n    ODE1Coords = " + ode1 + "\n    ODE2Coords = " + ode2 + "\n    ODE2Coords_t = " + ode2_t +
           "\n    AECoords = " + ae + "\n    dataCoords = " + data + "\n\n\n";
}

//! a state whose seven vectors have distinct sizes and contents
CSystemState FilledState()
{
    CSystemState s;
    // The values run from 1 to 16 without repeating, so a vector copied into the wrong member
    // shows up in the comparison.
    s.ODE1Coords = Vector({1.});
    s.ODE1Coords_t = Vector({2., 3.});
    s.ODE2Coords = Vector({4., 5., 6.});
    s.ODE2Coords_t = Vector({7., 8., 9., 10.});
    s.ODE2Coords_tt = Vector({11.});
    s.AECoords = Vector({12., 13.});
    s.dataCoords = Vector({14., 15., 16.});
    // Differs from the 0 of a fresh state, so a copy that leaves out the time is noticed.
    s.time = 0.5;
    return s;
}

void ExpectEqualStates(const CSystemState& a, const CSystemState& b)
{
    // Pointers to members let one loop compare all listed vectors. The list is kept by hand: a
    // vector added to CSystemState is compared only once it is entered here.
    const ResizableVector CSystemState::*fields[] = {&CSystemState::ODE1Coords, &CSystemState::ODE1Coords_t,
        &CSystemState::ODE2Coords, &CSystemState::ODE2Coords_t, &CSystemState::ODE2Coords_tt,
        &CSystemState::AECoords, &CSystemState::dataCoords};
    for (auto field : fields) {
        const Vector& va = a.*field;
        const Vector& vb = b.*field;
        // On different sizes this leaves the helper at once, so the loop below can't index past
        // the end of vb. Only the helper returns; the calling test carries on.
        ASSERT_EQ(va.NumberOfItems(), vb.NumberOfItems());
        for (Index i = 0; i < va.NumberOfItems(); i++) { EXPECT_EQ(va[i], vb[i]); }
    }
    // Exact comparison is fine here because the time is copied, not computed.
    EXPECT_EQ(a.time, b.time);
}

} // namespace

TEST(SystemState, FreshStateIsEmpty)
{
    CSystemState s;
    // Sizes are not negative, so a sum of 0 means that each of the seven vectors is empty.
    EXPECT_EQ(s.ODE2Coords.NumberOfItems() + s.ODE1Coords.NumberOfItems() + s.AECoords.NumberOfItems() +
              s.dataCoords.NumberOfItems() + s.ODE2Coords_t.NumberOfItems() + s.ODE2Coords_tt.NumberOfItems() +
              s.ODE1Coords_t.NumberOfItems(), 0);
    EXPECT_EQ(s.time, 0.);
    CData data;
    EXPECT_FALSE(data.isConsistent.load());
}

TEST(SystemState, AssignmentResizesAllVectorsAndCopiesTime)
{
    const CSystemState source = FilledState();
    CSystemState target;
    target.ODE2Coords = Vector(10, 1.); // larger than the source: must shrink
    target = source;
    ExpectEqualStates(target, source);

    // assigning an empty state empties every vector, including the ones already filled
    target = CSystemState();
    ExpectEqualStates(target, CSystemState());

    // self-assignment keeps everything
    CSystemState self = FilledState();
    CSystemState& alias = self;
    // Both sides are the same object here; an assignment that cleared or resized the target before
    // reading the source would lose the data.
    self = alias;
    ExpectEqualStates(self, source);

    // copies are independent
    CSystemState copy(source);
    // The first item was 4 in source and must still be 4 there after this write.
    copy.ODE2Coords[0] = -1.;
    EXPECT_EQ(source.ODE2Coords[0], 4.);
}

TEST(SystemState, CopyBetweenEquallySizedStatesAllocatesNothing)
{
    CSystemState current = FilledState();
    CSystemState startOfStep = current;
    // Read only after both states exist with equal sizes, because building them may allocate. The
    // counter is global, so no other vector may be created before it is compared.
    const Index before = vector_new_counts.load();
    for (int step = 0; step < 10; step++) {
        // Changes a value but no size, so each round has new data to carry over without needing
        // new memory.
        current.ODE2Coords[0] += 1.;
        startOfStep = current;
        current = startOfStep;
    }
    EXPECT_EQ(vector_new_counts.load(), before);
    // Ten rounds add 1 each to the initial 4, which shows that the values really were copied.
    EXPECT_EQ(startOfStep.ODE2Coords[0], 14.);
}

TEST(CDataTest, AssignmentCopiesAllStatesAndFlag)
{
    CData source;
    source.referenceState = FilledState();
    // Only the time is set, so this state differs from a fresh one in nothing but its time.
    source.currentState.time = 2.;
    source.visualizationState.AECoords = Vector({1., 2.});
    source.isConsistent = true;

    CData target;
    target.initialState = FilledState(); // must be emptied by the fresh source state
    target = source;
    ExpectEqualStates(target.referenceState, source.referenceState);
    ExpectEqualStates(target.initialState, CSystemState());
    ExpectEqualStates(target.currentState, source.currentState);
    ExpectEqualStates(target.visualizationState, source.visualizationState);
    EXPECT_TRUE(target.isConsistent.load());

    // a reset assigns a fresh CData
    target = CData();
    ExpectEqualStates(target.referenceState, CSystemState());
    EXPECT_FALSE(target.isConsistent.load());

    // The source is unaffected by the reset of target, so it can still serve to check the copy
    // constructor.
    CData copied(source);
    EXPECT_TRUE(copied.isConsistent.load());
    ExpectEqualStates(copied.referenceState, source.referenceState);
}

TEST(CDataTest, SelectionByConfiguration)
{
    CData data;
    // Calls through this reference can only use the const access, so both ways of selecting a
    // state are covered.
    const CData& constData = data;
    // Pairs each configuration with the address of the expected member, so returning a copy would
    // fail. The two special enumerators and the values -1 and 100 must give a null pointer.
    const struct { ConfigurationType configuration; const CSystemState* state; } cases[] = {
        {ConfigurationType::Initial, &data.initialState},
        {ConfigurationType::Current, &data.currentState},
        {ConfigurationType::Reference, &data.referenceState},
        {ConfigurationType::StartOfStep, &data.startOfStepState},
        {ConfigurationType::Visualization, &data.visualizationState},
        {ConfigurationType::_None, nullptr},
        {ConfigurationType::EndOfEnumList, nullptr},
        {static_cast<ConfigurationType>(-1), nullptr},
        {static_cast<ConfigurationType>(100), nullptr},
    };
    for (const auto& c : cases) {
        // The number is printed on failure to tell which row of the table is wrong.
        EXPECT_EQ(data.GetSystemState(c.configuration), c.state) << static_cast<int>(c.configuration);
        EXPECT_EQ(constData.GetSystemState(c.configuration), c.state) << static_cast<int>(c.configuration);
    }
}

TEST(CDataTest, PrintFreshAndFilled)
{
    CData data;
    const std::string empty = StateBlock("[]", "[]", "[]", "[]", "[]");
    EXPECT_EQ(Printed(data), "CData:\n  currentState = " + empty + "  initialState = " + empty +
                             "  referenceState = " + empty + "  startOfStepState = " + empty + "\n");

    // ODE1Coords_t, ODE2Coords_tt, time and the visualization state are not printed
    data.startOfStepState = FilledState();
    data.visualizationState = FilledState();
    // Whole numbers print without a decimal point. The items 2, 3 and 11 are absent because their
    // vectors are not part of the text.
    const std::string filled = StateBlock("[1]", "[4,5,6]", "[7,8,9,10]", "[12,13]", "[14,15,16]");
    EXPECT_EQ(Printed(data), "CData:\n  currentState = " + empty + "  initialState = " + empty +
                             "  referenceState = " + empty + "  startOfStepState = " + filled + "\n");

    // Matlab format: items separated by blanks
    linalgPrintUsePythonFormat = false;
    std::ostringstream stream;
    stream << data.startOfStepState;
    // The format switch is global, so it is set back right after the output, before other tests
    // print in the same process.
    linalgPrintUsePythonFormat = true;
    EXPECT_EQ(stream.str(), StateBlock("[1]", "[4 5 6]", "[7 8 9 10]", "[12 13]", "[14 15 16]"));
}
