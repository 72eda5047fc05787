// MainSystem, the system container and the item interface as far as C++ reaches them.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "support/CaptureOutput.h"
#include "system/CSystem.h"
#include "mainsystem/MainSystem.h"
#include "mainsystem/MainSystemContainer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace py = pybind11;

namespace {
//! the text of the pending Python error (cleared), or "" if none
std::string TakePendingError()
{
    // error_already_set takes over an error that is already set, so building one with none pending
    // would itself be a fault; this check has to come first.
    if (!PyErr_Occurred()) { return ""; }
    // Construction fetches the error out of the interpreter and so clears the indicator. Python
    // calls made after this helper therefore start without a pending error, and a second call
    // returns "".
    py::error_already_set error;
    return error.what();
}

// Entries are inserted in the order given, and a key that appears twice keeps its last value.
py::dict Dict(std::initializer_list<std::pair<const char*, py::object>> items)
{
    py::dict d;
    for (auto& item : items) { d[item.first] = item.second; }
    return d;
}

//! a complete Point node dictionary with the given further entries
py::dict PointDict(std::initializer_list<std::pair<const char*, py::object>> items = {})
{
    py::dict d = Dict(items);
    // Written after the caller's items, so a 'nodeType' or 'referenceCoordinates' passed in is
    // overwritten. Tests that need a wrong type or other coordinates build their dictionary with
    // Dict instead.
    d["nodeType"] = "Point";
    d["referenceCoordinates"] = py::eval("[0.0, 0.0, 0.0]");
    return d;
}

// The cast throws if the value does not convert to an integer, which ends the test as a failure
// and not with a wrong number.
Index AsIndex(const py::object& value) { return value.cast<Index>(); }

// The whole message must match, not a part of it. An exception that is not a std::runtime_error
// passes through and fails the calling test.
void ExpectRuntimeError(const std::function<void()>& call, const std::string& text)
{
    try {
        call();
        // ADD_FAILURE records the failure without throwing, so control does not enter the handler
        // below.
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), text);
    }
    // The call may have set a Python error besides throwing; left pending, it would disturb the
    // next Python call of the test.
    PyErr_Clear();
}
} // namespace

// Indices follow the order of adding, and an access past the end is answered with a new system as
// well as a report. The second half checks the pointers that tie a system to its computational
// part, its visualization and its container.
TEST(SystemContainer, NumbersSystemsAndAddsPastTheEnd)
{
    CaptureOutput capture;
    MainSystemContainer container;
    EXPECT_EQ(container.NumberOfSystems(), 0);
    EXPECT_EQ(container.AddSystem().GetMainSystemIndex(), 0);
    EXPECT_EQ(container.AddSystem().GetMainSystemIndex(), 1);
    EXPECT_EQ(container.NumberOfSystems(), 2);
    EXPECT_EQ(&container.GetMainSystem(1), container.GetMainSystems()[1]);

    // The requested number does not become the index: with systems 0 and 1 present, asking for 5
    // appends one system, which gets index 2.
    MainSystem& added = container.GetMainSystem(5);
    EXPECT_EQ(added.GetMainSystemIndex(), 2);
    EXPECT_NE(capture.Text().find("GetMainSystem: Cannot access system 5 (number of systems = 2); added and returned a new system"),
              std::string::npos);
    // The call returns normally and yet leaves a Python error pending; taking it here also clears
    // it for the checks that follow.
    EXPECT_NE(TakePendingError(), "");
    // A negative index is not repaired by adding a system: the exception of the array access
    // reaches the caller.
    ExpectRuntimeError([&]() { container.GetMainSystem(-1); }, "ResizableArray<T>::operator[], i < 0");

    // the links of AddSystem
    MainSystem& mbs = container.GetMainSystem(0);
    CSystem* cSystem = mbs.GetCSystem();
    ASSERT_NE(cSystem, nullptr);
    // These links are compared by address, since an equal copy of the data would not be enough:
    // both sides must work on the same objects.
    EXPECT_EQ(cSystem->GetSystemData().GetMainSystemBacklink(), &mbs);
    EXPECT_EQ(mbs.GetMainSystemData().GetCData(), &cSystem->GetSystemData().GetCData());
    EXPECT_EQ(cSystem->GetPostProcessData().visualizationSystem, &mbs.visualizationSystem);
    EXPECT_EQ(mbs.GetSystemContainer(), &container);
    EXPECT_TRUE(mbs.visualizationSystem.activateRendering.load());
    // Two explicit adds plus the one caused by GetMainSystem(5) make three entries, so the added
    // system is registered for rendering like the others.
    EXPECT_EQ(container.GetVisualizationSystemContainer().visualizationSystems.NumberOfItems(), 3);
    EXPECT_EQ(container.GetVisualizationSystemContainer().graphicsDataList[2], &added.visualizationSystem.graphicsData);
}

TEST(SystemContainer, ResetEmptiesAndPrints)
{
    MainSystemContainer container;
    container.AddSystem();
    std::ostringstream before;
    container.Print(before);
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    // The text stops at "0x" because the address after it differs from run to run.
    EXPECT_EQ(before.str().rfind("SystemContainer:\n  cSystems = [0x", 0), 0u);
    container.Reset();
    EXPECT_EQ(container.NumberOfSystems(), 0);
    EXPECT_EQ(container.GetVisualizationSystemContainer().visualizationSystems.NumberOfItems(), 0);
    std::ostringstream after;
    container.Print(after);
    EXPECT_EQ(after.str(), "SystemContainer:\n  cSystems = []\n\n");
    // Numbering starts again at 0 after a reset; it follows the current list, not a running count.
    EXPECT_EQ(container.AddSystem().GetMainSystemIndex(), 0);
}

// Copying a container copies the references to its systems, not the systems. The unique_ptrs let
// the test end the two lifetimes one after the other, in a chosen order.
TEST(SystemContainer, CopiesShareTheSystemsAndDeleteThemOnce)
{
    auto original = std::make_unique<MainSystemContainer>();
    MainSystem& mbs = original->AddSystem();
    auto copy = std::make_unique<MainSystemContainer>(*original);
    EXPECT_EQ(copy->NumberOfSystems(), 1);
    // The same address in both containers shows that no second system was made, so destroying the
    // first container must not delete it.
    EXPECT_EQ(copy->GetMainSystems()[0], &mbs);
    original.reset(); // the copy keeps the system, now its container
    // The back link must move to the surviving container; otherwise it would point to the
    // destroyed one.
    EXPECT_EQ(mbs.GetSystemContainer(), copy.get());
    EXPECT_EQ(copy->GetMainSystem(0).GetMainSystemIndex(), 0);
    copy.reset(); // deletes it (a double delete would crash here)
}

// The view is written and read back as a dictionary, then written with missing keys, then with
// values of the wrong shape. In the failing cases a key that is refused keeps its earlier value,
// so the steps build on each other and their order matters.
TEST(SystemContainer, RenderStateRoundTripAndFailures)
{
    CaptureOutput capture;
    MainSystemContainer container;
    py::dict state = container.GetRenderState();
    py::list keys = py::list(state.attr("keys")());
    // Comparing the printed list fixes the order of the keys as well as their names.
    EXPECT_EQ(py::str(keys).cast<std::string>(),
              "['centerPoint', 'maxSceneSize', 'zoom', 'currentWindowSize', 'modelRotation', 'mouseCoordinates', 'openGLcoordinates']");

    py::dict changed;
    changed["centerPoint"] = py::eval("[1.5, 2.0, -3.0]");
    changed["maxSceneSize"] = 4.0;
    changed["zoom"] = 0.5;
    changed["currentWindowSize"] = py::eval("[640.9, 480.2]");
    // Integers are accepted here; the read-back below prints them as floats, 1 as 1.0.
    changed["modelRotation"] = py::eval("[[0,1,0],[-1,0,0],[0,0,1]]");
    container.SetRenderState(changed);
    EXPECT_EQ(TakePendingError(), "");
    py::dict back = container.GetRenderState();
    EXPECT_EQ(py::str(back["centerPoint"]).cast<std::string>(), "[1.5, 2.0, -3.0]");
    EXPECT_EQ(py::str(back["currentWindowSize"]).cast<std::string>(), "[640, 480]"); // truncated toward zero
    EXPECT_EQ(py::str(back["modelRotation"]).cast<std::string>(), "[[0.0, 1.0, 0.0], [-1.0, 0.0, 0.0], [0.0, 0.0, 1.0]]");
    container.SetRenderState(back); // the read-back dictionary sets the same view
    // Dictionary equality compares by value, key by key, so this holds although GetRenderState
    // builds the result anew.
    EXPECT_TRUE(back.equal(container.GetRenderState()));

    // without "zoom" and "modelRotation": a user error names both and what they hold; they keep
    // their values, the keys given are written
    py::dict noZoom;
    noZoom["centerPoint"] = py::eval("[0.0, 0.0, 7.0]");
    noZoom["maxSceneSize"] = 9.0;
    noZoom["currentWindowSize"] = py::eval("[10, 10]");
    container.SetRenderState(noZoom);
    // Taken before the next GetRenderState, so that the dictionary is not built while an error is
    // pending.
    const std::string missing = TakePendingError();
    EXPECT_NE(missing.find("SetRenderState: the dictionary lacks the keys 'zoom' (a finite number within the float range), "
                           "'modelRotation' (three rows of three numbers); these keys are left unchanged"), std::string::npos) << missing;
    EXPECT_EQ(capture.Text().find("internal error"), std::string::npos);
    py::dict partly = container.GetRenderState();
    EXPECT_EQ(py::str(partly["centerPoint"]).cast<std::string>(), "[0.0, 0.0, 7.0]");
    EXPECT_EQ(partly["maxSceneSize"].cast<double>(), 9.0);
    // Still the 0.5 set by the first dictionary, while maxSceneSize next to it has moved from 4.0
    // to 9.0: a missing key does not stop the others from being written.
    EXPECT_EQ(partly["zoom"].cast<double>(), 0.5);
    EXPECT_EQ(py::str(partly["currentWindowSize"]).cast<std::string>(), "[10, 10]");
    EXPECT_EQ(py::str(partly["modelRotation"]).cast<std::string>(), "[[0.0, 1.0, 0.0], [-1.0, 0.0, 0.0], [0.0, 0.0, 1.0]]");

    // a 2 x 2 rotation and a centre point of two items
    py::dict small = container.GetRenderState();
    // Starting from a complete read-back keeps every key present, so the reports below can only
    // concern the shapes of the two values replaced here.
    small["centerPoint"] = py::eval("[1.0, 2.0]");
    small["modelRotation"] = py::eval("[[1,0],[0,1]]");
    // A capture of its own, opened just before the call, so that the text searched below belongs
    // to this call and not to the incomplete dictionary above.
    CaptureOutput capture2;
    container.SetRenderState(small);
    EXPECT_NE(TakePendingError(), "");
    std::string text = capture2.Text();
    EXPECT_NE(text.find("Vector3D size mismatch: expected 3 items in list!"), std::string::npos);
    EXPECT_NE(text.find("failed to convert Vector3: [1.0, 2.0]"), std::string::npos);
    // the rotation is refused by key, as a wrong shape, and left as it was
    EXPECT_NE(text.find("SetRenderState: 'modelRotation' must hold 3 x 3 numbers (three rows of three), but received [[1, 0], [0, 1]] "
                        "of shape 2 x 2; 'modelRotation' is left unchanged"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("internal error"), std::string::npos) << text;
    EXPECT_EQ(py::str(container.GetRenderState()["modelRotation"]).cast<std::string>(),
              "[[0.0, 1.0, 0.0], [-1.0, 0.0, 0.0], [0.0, 0.0, 1.0]]");

    // Set directly in the render state, in place of a mouse event. The flag then selects between
    // two separate pairs: true reads this one, false the other, which is still zero.
    container.GetVisualizationSystemContainer().renderState.openGLcoordinates = Vector2D({0.25, -1.});
    EXPECT_EQ(py::str(container.GetCurrentMouseCoordinates(true)).cast<std::string>(), "[0.25, -1.0]");
    EXPECT_EQ(py::str(container.GetCurrentMouseCoordinates(false)).cast<std::string>(), "[0.0, 0.0]");
}

// A second thread stands in for the render loop: it reads the two system lists of the
// visualization container under their lock while the Python thread adds systems and resets,
// so every pass must see both lists complete, of one length and pointing into live systems.
TEST(SystemContainer, RenderSideReadsConsistentSystemListsWhileSystemsAreAdded)
{
    // Declared before the thread, which holds references to it; the join below must come before
    // the end of this scope.
    MainSystemContainer container;
    VisualizationSystemContainer& lists = container.GetVisualizationSystemContainer();
    std::atomic<bool> stop{false};
    // Mismatches are only counted in the thread and asserted after the join, which keeps the test
    // macros on the main thread. Both counters are atomic because two threads use them.
    std::atomic<int> passes{0}, mismatches{0};
    std::thread renderSide([&]() {
        while (!stop.load(std::memory_order_acquire)) {
            {
                // The inner block ends the guard before the pass is counted and the thread yields.
                // Held longer, the lock would keep the adding thread waiting for no reason.
                tobrel::LockGuard guard(lists.systemListsLock);
                Index n = lists.visualizationSystems.NumberOfItems();
                if (lists.graphicsDataList.NumberOfItems() != n) { mismatches++; }
                // Bounded by both lengths, so that lists of unequal length are reported as a
                // mismatch and not read past the end of the shorter one.
                for (Index i = 0; i < n && i < lists.graphicsDataList.NumberOfItems(); i++) {
                    // This follows the pointer into the system itself, so an entry that outlived
                    // its system in a reset would be touched here, not just compared.
                    if (lists.graphicsDataList[i] != &lists.visualizationSystems[i]->GetGraphicsData()) { mismatches++; }
                }
            }
            passes++;
            std::this_thread::yield(); // a render pass does other work between two reads of the lists
        }
    });
    const Index rounds = 5, systemsPerRound = 400; // enough appends to make the lists move their storage many times
    for (Index round = 0; round < rounds; round++) {
        for (Index i = 0; i < systemsPerRound; i++) { container.AddSystem(); }
        // Each reset empties lists of 400 entries while the reader may be waiting for the lock, so
        // removal is exercised as well as growth.
        container.Reset();
    }
    // This last batch is not reset: it leaves the 400 entries that the final counts expect.
    for (Index i = 0; i < systemsPerRound; i++) { container.AddSystem(); }
    // the render side must have read at least once after the last add
    int seen = passes.load();
    // One more pass is not enough, because it may have read the lists before the last add and been
    // counted only afterwards. If seen is 10, pass 11 may be such an old one, but pass 12 began
    // after 11 was counted and so saw the final lists.
    while (passes.load() < seen + 2) { std::this_thread::yield(); }
    // The release store pairs with the acquire load in the thread's loop condition.
    stop.store(true, std::memory_order_release);
    renderSide.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Read without the lock, which is allowed only because the thread has been joined.
    EXPECT_EQ(lists.visualizationSystems.NumberOfItems(), systemsPerRound);
    EXPECT_EQ(lists.graphicsDataList.NumberOfItems(), systemsPerRound);
    EXPECT_EQ(lists.systemListsLock.load(), 0); // released after every add and reset
}

// Each test gets a new fixture object, hence an empty container with one system. The container
// owns that system; mbs is a plain pointer valid as long as the container is neither reset nor
// destroyed.
class MainSystemItems : public ::testing::Test
{
protected:
    MainSystemContainer container;
    MainSystem* mbs = nullptr;
    void SetUp() override { mbs = &container.AddSystem(); }
    // Many tests provoke errors on purpose; clearing here keeps a leftover one from reaching the
    // next test in the same interpreter.
    void TearDown() override { PyErr_Clear(); }
    Index NodeCount() const { return mbs->GetMainSystemData().GetMainNodes().NumberOfItems(); }
    // A node has a main, a computational and a visualization part, held in three lists. Their
    // lengths must agree after every add, refused or not, or the same number would no longer mean
    // the same node in each list.
    bool ListsInStep() const
    {
        return mbs->GetCSystem()->GetSystemData().GetCNodes().NumberOfItems() == NodeCount() &&
               mbs->visualizationSystem.vSystemData.GetVisualizationNodes().NumberOfItems() == NodeCount();
    }
};

TEST_F(MainSystemItems, DefaultNamesAndNameRules)
{
    CaptureOutput capture;
    // Kept in a variable because AddNode writes the default name into the caller's dictionary,
    // which the check of first["name"] relies on.
    py::dict first = PointDict();
    EXPECT_EQ(AsIndex(mbs->AddNode(first)), 0);
    EXPECT_EQ(first["name"].cast<std::string>(), "node0");
    // An empty name counts as no name, so the node is called after its index, "node1".
    EXPECT_EQ(AsIndex(mbs->AddNode(PointDict({{"name", py::str("")}}))), 1);
    EXPECT_EQ(mbs->GetNode(py::int_(1))["name"].cast<std::string>(), "node1");
    EXPECT_EQ(TakePendingError(), "");

    struct Case {
        py::object name;
        const char* message; // nullptr: accepted
    };
    // The cases share one system and run in order. Nodes 0 and 1 exist already, so the accepted
    // names get 2 to 6: "node" 2, "nodes" 3, "Node5" 4, "object5" 5 and the bytes name 6. The last
    // case is refused only because "nodes" was added earlier in the table.
    const Case cases[] = {
        {py::str("node5"), "AddNode, arg:dict['name'] may not have the format 'node[0-9][...]'"},
        {py::int_(42), "AddNode, arg:dict['name'] must be a valid string"},
        {py::str("node"), nullptr},
        {py::str("nodes"), nullptr},
        {py::str("Node5"), nullptr},
        {py::str("object5"), nullptr},
        {py::bytes("asBytes"), nullptr},
        {py::str("nodes"), "AddNode, arg:dict['name'] 'nodes' already exists; item not added"},
    };
    for (const Case& c : cases) {
        CaptureOutput local;
        // The count before the call is also the index a successful add must return.
        Index before = NodeCount();
        py::object added = mbs->AddNode(PointDict({{"name", c.name}}));
        std::string error = TakePendingError(); // before any cast: a pending error would spoil it
        Index result = AsIndex(added);
        if (c.message) {
            EXPECT_EQ(result, -1) << c.message;
            EXPECT_NE(local.Text().find(c.message), std::string::npos) << local.Text();
            EXPECT_NE(error, "");
            EXPECT_EQ(NodeCount(), before);
        } else {
            EXPECT_EQ(result, before) << py::str(c.name).cast<std::string>();
            EXPECT_EQ(error, "");
        }
        EXPECT_TRUE(ListsInStep());
    }
    // a name that fails both checks reports both, the format first
    CaptureOutput both;
    // "node0" breaks both rules at once: it has the reserved form and it is the name of the first
    // node.
    EXPECT_EQ(AsIndex(mbs->AddNode(PointDict({{"name", py::str("node0")}}))), -1);
    std::string text = both.Text();
    size_t format = text.find("may not have the format"), exists = text.find("'node0' already exists");
    EXPECT_NE(format, std::string::npos);
    EXPECT_NE(exists, std::string::npos);
    EXPECT_LT(format, exists);
    // Index 3 confirms that the refused duplicate did not replace the first node of that name.
    EXPECT_EQ(mbs->GetNodeNumber("nodes").cast<Index>(), 3);
    EXPECT_EQ(mbs->GetNodeNumber("unknown").cast<Index>(), -1);
}

// A refused add must return -1, leave an error pending and lengthen none of the node lists.
TEST_F(MainSystemItems, RefusedTypesAddNothing)
{
    struct Case {
        py::dict d;
        const char* message;
    };
    // Each dictionary gets one step further than the one before: no type, a type that is not a
    // string, an unknown type (names are case-sensitive, "point" is not "Point"), and a known type
    // with two coordinates where three are needed. The last fails only when the values are
    // converted, so it shows that a late failure leaves no half-made node.
    const Case cases[] = {
        {Dict({}), "AddNode, arg:dict must contain item 'nodeType'"},
        {Dict({{"nodeType", py::int_(3)}}), "AddNode, arg:dict['nodeType'] must be of string type"},
        {Dict({{"nodeType", py::str("point")}}), "AddNode, arg:dict['nodeType'] contains invalid node type 'point'"},
        {Dict({{"nodeType", py::str("Point")}, {"referenceCoordinates", py::eval("[1.0, 2.0]")}}), "failed to convert 'referenceCoordinates'"},
    };
    for (const Case& c : cases) {
        CaptureOutput capture;
        // Copying a py::dict copies a reference, so the name AddNode writes can be read from c.d
        // below. It is "node0" in each case because no earlier case added a node.
        py::object added = mbs->AddNode(c.d);
        EXPECT_NE(TakePendingError(), "");
        EXPECT_EQ(AsIndex(added), -1);
        EXPECT_NE(capture.Text().find(c.message), std::string::npos) << capture.Text();
        EXPECT_EQ(c.d["name"].cast<std::string>(), "node0"); // the default name is written first
        EXPECT_EQ(NodeCount(), 0);
        EXPECT_TRUE(ListsInStep());
    }
    // an unknown object type adds nothing
    CaptureOutput capture;
    EXPECT_EQ(AsIndex(mbs->AddObject(Dict({{"objectType", py::str("NoSuchBody")}}))), -1);
    EXPECT_NE(capture.Text().find("AddObject, arg:dict['objectType'] contains invalid object type 'NoSuchBody'"), std::string::npos);
    EXPECT_EQ(mbs->GetMainSystemData().GetMainObjects().NumberOfItems(), 0);
    PyErr_Clear();
}

TEST_F(MainSystemItems, AddConvertsOtherValuesAndRaisesOnBadOnes)
{
    CaptureOutput capture;
    // A list of key and value pairs is not a dictionary but can be turned into one, as Python's
    // dict() does.
    py::object pairs = py::eval("[('nodeType', 'Point'), ('referenceCoordinates', [0, 0, 0])]");
    EXPECT_EQ(AsIndex(mbs->AddNode(pairs)), 0);
    EXPECT_EQ(TakePendingError(), "");
    try {
        // An integer cannot be turned into a dictionary. The Python TypeError arrives as a
        // std::runtime_error whose text names it, and the report is printed too.
        mbs->AddNode(py::int_(5));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("TypeError"), std::string::npos) << error.what();
    }
    EXPECT_NE(capture.Text().find("Error in AddNode(...):\nCheck your python code (negative indices, invalid or undefined parameters, ...)\nException message=\n"),
              std::string::npos);
    EXPECT_EQ(NodeCount(), 1);
    PyErr_Clear();
}

TEST_F(MainSystemItems, NumberChecksOfReadModifyAndParameters)
{
    // Nodes 0, 1 and 2 exist, so 3 is the first number past the end. Numbers too large and numbers
    // below zero are checked separately because they fail in different ways.
    for (int i = 0; i < 3; i++) { mbs->AddNode(PointDict()); }
    {
        CaptureOutput capture;
        EXPECT_THROW(mbs->GetNode(py::int_(3)), py::error_already_set); // the report is raised, no dictionary is made
        EXPECT_NE(capture.Text().find("MainSystem::GetNode: invalid access to node number 3"), std::string::npos);
        PyErr_Clear();
    }
    // Negative numbers end in the array access, not in the "invalid access" report. The texts
    // differ by access: reading a parameter goes through the const version, the other two calls
    // through the writable one.
    ExpectRuntimeError([&]() { mbs->GetNode(py::int_(-1)); }, "ERROR: ResizableArray T& GetItem: index < 0");
    ExpectRuntimeError([&]() { mbs->GetNodeParameter(py::int_(-1), "name"); }, "ERROR: ResizableArray const T& GetItem: index < 0");
    ExpectRuntimeError([&]() { mbs->SetNodeParameter(py::int_(-1), "name", py::str("x")); }, "ERROR: ResizableArray T& GetItem: index < 0");

    // Set by hand, without assembling, so that a later false can only come from the call under
    // test.
    mbs->GetCSystem()->SetSystemIsConsistent(true);
    {
        CaptureOutput capture;
        mbs->ModifyNode(py::int_(3), py::dict());
        EXPECT_NE(capture.Text().find("MainSystem::ModifyNode: invalid access to node number 3"), std::string::npos);
        PyErr_Clear();
    }
    EXPECT_TRUE(mbs->GetCSystem()->IsSystemConsistent()); // out of range: nothing changed
    mbs->SetNodeParameter(py::int_(1), "name", py::str("hub"));
    EXPECT_TRUE(mbs->GetCSystem()->IsSystemConsistent()); // parameters leave the flags alone
    EXPECT_EQ(mbs->GetNodeParameter(py::int_(1), "name").cast<std::string>(), "hub");
    // The node's own dictionary is written back unchanged. Even so the system counts as modified
    // and needs assembling again, while the name "hub" survives the round trip.
    mbs->ModifyNode(py::int_(1), mbs->GetNode(py::int_(1)));
    EXPECT_FALSE(mbs->GetCSystem()->IsSystemConsistent());
    EXPECT_EQ(mbs->GetNodeNumber("hub").cast<Index>(), 1);
}

TEST_F(MainSystemItems, DefaultsCreateNothing)
{
    // One capture gathers all three reports; each search text names its own function and type, so
    // they cannot be mistaken for one another.
    CaptureOutput capture;
    EXPECT_THROW(mbs->GetNodeDefaults(""), py::error_already_set); // the report is raised, no dictionary is made
    EXPECT_NE(capture.Text().find("MainSystem::GetNodeDefaults: typeName needed'"), std::string::npos);
    PyErr_Clear();
    EXPECT_THROW(mbs->GetNodeDefaults("point"), py::error_already_set); // the report is raised, no dictionary is made
    EXPECT_NE(capture.Text().find("MainSystem::GetNodeDefaults: unknown node type 'point'"), std::string::npos);
    PyErr_Clear();
    EXPECT_THROW(mbs->GetMarkerDefaults("x"), py::error_already_set); // the report is raised, no dictionary is made
    EXPECT_NE(capture.Text().find("MainSystem::GetMarkerDefaults: unknown object type 'x'"), std::string::npos);
    PyErr_Clear();

    py::dict slope = mbs->GetNodeDefaults("Point2DSlope1");
    // The name stays empty because default names come from a node's index, and no node is made
    // here.
    EXPECT_EQ(slope["name"].cast<std::string>(), "");
    EXPECT_EQ(py::str(slope["referenceCoordinates"]).cast<std::string>(), "[0.0, 0.0, 1.0, 0.0]");
    EXPECT_FALSE(mbs->GetNodeDefaults("1D")["Vshow"].cast<bool>());
    EXPECT_EQ(NodeCount(), 0);
    EXPECT_EQ(TakePendingError(), "");
}

// In interactive mode each AddNode assembles the system and raises the update counter by one,
// without a call to Assemble by the test.
TEST_F(MainSystemItems, InteractiveModeAssemblesAndSignals)
{
    mbs->SetInteractiveMode(true);
    PostProcessData& data = mbs->GetCSystem()->GetPostProcessData();
    // Sampled after the mode is switched on, so that the checks below measure only what the adds
    // contribute.
    std::uint64_t counter = data.updateCounter.load();
    mbs->AddNode(Dict({{"nodeType", py::str("Point")}, {"referenceCoordinates", py::eval("[1.0, 2.0, 3.0]")}}));
    EXPECT_TRUE(mbs->GetCSystem()->IsSystemConsistent());
    EXPECT_EQ(data.updateCounter.load(), counter + 1);
    // An index into the assembled coordinates; the only node starts at 0.
    EXPECT_EQ(mbs->GetNodeODE2Index(py::int_(0)), 0);
    {
        CaptureOutput capture;
        mbs->AddNode(Dict({{"nodeType", py::str("nonsense")}})); // a failed add still assembles
        PyErr_Clear();
    }
    EXPECT_EQ(data.updateCounter.load(), counter + 2);
}

TEST_F(MainSystemItems, ResetEmptiesTheSystemAndKeepsTheDictionaries)
{
    // Seven coordinates, three for the position and four Euler parameters; 1, 0, 0, 0 has unit
    // length and means no rotation.
    mbs->AddNode(Dict({{"nodeType", py::str("RigidBodyEP")}, {"referenceCoordinates", py::eval("[0,0,0, 1,0,0,0]")}}));
    mbs->GetVariables()["kept"] = 1;
    // Switched on after the node is added, so that Reset has a mode to turn off; the explicit
    // Assemble likewise gives it a consistent state to undo.
    mbs->SetInteractiveMode(true);
    mbs->GetCSystem()->Assemble(*mbs);
    mbs->Reset();
    EXPECT_EQ(NodeCount(), 0);
    EXPECT_TRUE(ListsInStep());
    EXPECT_FALSE(mbs->GetInteractiveMode());
    EXPECT_FALSE(mbs->GetCSystem()->IsSystemConsistent());
    EXPECT_EQ(mbs->GetCSystem()->GetPostProcessData().updateCounter.load(), 1u);
    EXPECT_EQ(mbs->GetVariables()["kept"].cast<int>(), 1);
    // The two dictionaries must be distinct objects, or an entry in one would show up in the
    // other.
    EXPECT_FALSE(mbs->GetVariables().is(mbs->GetSys()));
    // The reset empties the system but leaves its place in the container; only the node numbering
    // starts again at 0.
    EXPECT_EQ(mbs->GetMainSystemIndex(), 0);
    EXPECT_EQ(AsIndex(mbs->AddNode(PointDict())), 0);
}

// ---------------------------------------------------------------------------
// the bases of the Python-facing items: each default reports in its kind's words and returns a
// neutral value (the words are what a script sees when a type lacks an operation)

namespace {
//! the text of the report a call leaves pending or raises, or "" if it reports nothing
std::string ReportOf(const std::function<void()>& call)
{
    // Keeps the printed part of the report out of the test output; the result is built from the
    // Python error alone.
    CaptureOutput capture;
    try {
        call();
    } catch (py::error_already_set& error) {
        // A call can raise its report or return with it pending. Both ways end in the same text,
        // so callers need not know which one an operation uses.
        return error.what();
    }
    return TakePendingError();
}

//! true if report ends with the reported message line
bool Reports(const std::string& report, const std::string& message)
{
    // The end is compared because the error text begins with the exception type. The size test
    // must come first: the sizes are unsigned, and a report shorter than the message would make
    // the difference wrap to a huge position.
    return report.size() >= message.size() && report.compare(report.size() - message.size(), message.size(), message) == 0;
}

// Accessor names differ from kind to kind, so they come in as member pointers, while the expected
// text is put together from parts: "Invalid call to MainNode::" + "GetC" + "Node" gives "Invalid
// call to MainNode::GetCNode".
template <class TMain, class TC, class TV>
void ExpectKindDefaults(TMain& item, const std::string& call, const std::string& kind, TC* (TMain::*getC)() const, void (TMain::*setC)(TC*),
                        TV* (TMain::*getV)() const, void (TMain::*setV)(TV*))
{
    struct Case {
        std::string message;
        std::function<void()> call;
    } cases[] = {
        {call + "SetWithDictionary", [&] { item.SetWithDictionary(py::dict()); }},
        {call + "GetDictionary", [&] { item.GetDictionary(); }},
        {call + "GetC" + kind, [&] { EXPECT_EQ((item.*getC)(), nullptr); }},
        {call + "SetC" + kind, [&] { (item.*setC)(nullptr); }},
        {call + "GetVisualization" + kind, [&] { EXPECT_EQ((item.*getV)(), nullptr); }},
        {call + "SetVisualization" + kind, [&] { (item.*setV)(nullptr); }},
        {call + "GetParameter", [&] { EXPECT_FALSE(item.GetParameter("x")); }}, // an empty object
        {call + "SetParameter(...)", [&] { item.SetParameter("x", py::none()); }},
    };
    // On failure the call runs a second time to print its report; this does no harm because the
    // operations only report.
    for (const Case& c : cases) { EXPECT_TRUE(Reports(ReportOf(c.call), c.message)) << ReportOf(c.call) << " / " << c.message; }
    item.SetName("a");
    // GetClone hands over a new object that the caller must delete, which the unique_ptr does.
    std::unique_ptr<TMain> clone(item.GetClone());
    EXPECT_EQ(clone->GetName(), "a");
}
} // namespace

// The opening words are passed in because they are not uniform: objects say "Illegal call", the
// other kinds "Invalid call".
TEST(MainItemBases, DefaultsReportInTheWordsOfTheirKind)
{
    MainNode node;
    ExpectKindDefaults(node, "Invalid call to MainNode::", "Node", &MainNode::GetCNode, &MainNode::SetCNode, &MainNode::GetVisualizationNode,
                       &MainNode::SetVisualizationNode);
    MainObject object;
    ExpectKindDefaults(object, "Illegal call to MainObject::", "Object", &MainObject::GetCObject, &MainObject::SetCObject,
                       &MainObject::GetVisualizationObject, &MainObject::SetVisualizationObject);
    MainMarker marker;
    ExpectKindDefaults(marker, "Invalid call to MainMarker::", "Marker", &MainMarker::GetCMarker, &MainMarker::SetCMarker,
                       &MainMarker::GetVisualizationMarker, &MainMarker::SetVisualizationMarker);
    MainLoad load;
    ExpectKindDefaults(load, "Invalid call to MainLoad::", "Load", &MainLoad::GetCLoad, &MainLoad::SetCLoad, &MainLoad::GetVisualizationLoad,
                       &MainLoad::SetVisualizationLoad);
    MainSensor sensor;
    ExpectKindDefaults(sensor, "Invalid call to MainSensor::", "Sensor", &MainSensor::GetCSensor, &MainSensor::SetCSensor,
                       &MainSensor::GetVisualizationSensor, &MainSensor::SetVisualizationSensor);

    // the type names of the bases: the object's without a report
    std::string text;
    // The lambda stores the returned name in text, so one call yields both the report and the
    // neutral value for the next check.
    EXPECT_TRUE(Reports(ReportOf([&] { text = node.GetTypeName(); }), "Invalid call to MainNode::GetTypeName"));
    EXPECT_EQ(text, "Node::Invalid");
    // An empty result means that nothing was raised or left pending.
    EXPECT_EQ(ReportOf([&] { text = object.GetTypeName(); }), "");
    EXPECT_EQ(text, "CObject");
    EXPECT_TRUE(Reports(ReportOf([&] { text = marker.GetTypeName(); }), "Invalid call to MainMarker::GetTypeName"));
    EXPECT_EQ(text, "MainMarker::Invalid");
    EXPECT_TRUE(Reports(ReportOf([&] { text = sensor.GetTypeName(); }), "Invalid call to MainSensor::GetTypeName"));
    EXPECT_EQ(text, "MainSensor::Invalid");

    // the operations of one kind
    EXPECT_TRUE(Reports(ReportOf([&] { node.GetInitialVector_t(); }), "Node does not support GetInitialVector_t functionality"));
    EXPECT_TRUE(Reports(ReportOf([&] { node.CallFunction("f", py::dict()); }), "Node does not support CallFunction(...) functionality"));
    EXPECT_TRUE(Reports(ReportOf([&] { object.GetRequestedNodeType(); }), "Illegal call to MainObject::GetRequestedNodeType"));
    EXPECT_TRUE(Reports(ReportOf([&] { object.CallFunction("f", py::dict()); }), "Illegal call to MainObject::CallFunction"));
    MainObjectConnector connector;
    // The inner check runs inside the reported call: besides the message, the returned marker list
    // must be empty, so a caller that loops over it does nothing.
    EXPECT_TRUE(Reports(ReportOf([&] { EXPECT_EQ(connector.GetMarkerNumbers().NumberOfItems(), 0); }),
                        "Illegal call to MainObjectConnector::GetMarkerNumbers"));
    EXPECT_TRUE(Reports(ReportOf([&] { connector.SetMarkerNumbers(ArrayIndex()); }), "Illegal call to MainObjectConnector::SetMarkerNumbers"));
}
