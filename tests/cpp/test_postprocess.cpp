// Hand-over between the solver and the render window, with a second thread
// standing in for the renderer.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "support/CaptureOutput.h"
#include "graphics/RendererLink.h"
#include "graphics/VisualizationSystemContainer.h"
#include "system/CSystem.h"
#include "mainsystem/MainSystem.h"
#include "mainsystem/MainSystemContainer.h"
#include "system/PostProcessData.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace py = pybind11;
using Clock = std::chrono::steady_clock;

namespace {
// The steady clock does not follow changes of the system time, so the elapsed seconds cannot jump
// or turn negative while a test measures a wait.
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Coordinate i is t + i, so a value shows both which posting it came from and its position: t =
// 0.5 and n = 3 give 0.5, 1.5, 2.5.
CSystemState StateWithTime(Real t, Index n)
{
    CSystemState state;
    state.ODE2Coords.SetNumberOfItems(n);
    for (Index i = 0; i < n; i++) { state.ODE2Coords[i] = t + i; }
    state.time = t;
    return state;
}

//! pretends a render window is open while it lives
struct FakeWindow {
    // Its address serves as the non-null window pointer; the value itself plays no role.
    int handle = 0;
    FakeWindow()
    {
        tobrel::renderer::links.window.store(&handle);
        tobrel::renderer::rendererRunning.store(true);
    }
    // The links are globals shared by the whole test process, so both are taken back here;
    // otherwise a later test would still find a renderer running.
    ~FakeWindow()
    {
        tobrel::renderer::links.window.store(nullptr);
        tobrel::renderer::rendererRunning.store(false);
    }
};

//! object visualization with a drawing function that counts its calls
class CountingVisualization : public VisualizationObject
{
public:
    // Not owned. The class does not touch the counter on destruction, so a test may declare it
    // after the container that holds the object.
    std::atomic<int>* calls;
    bool connector;
    CountingVisualization(std::atomic<int>* counter, bool isConnector) : calls(counter), connector(isConnector) {}
    bool HasUserFunction() const override { return true; }
    bool IsConnector() const override { return connector; }
    void CallUserFunction(const VisualizationSettings&, VisualizationSystem*, const MainSystem&, Index) override { (*calls)++; }
};
} // namespace

TEST(PostProcessData, ResetGivesStartValuesAndKeepsLinks)
{
    PostProcessData data;
    VisualizationSystem* link = reinterpret_cast<VisualizationSystem*>(&data); // any address: Reset must keep it
    data.visualizationSystem = link;
    // These values differ from the start values, so a field that Reset skipped would fail the
    // checks below.
    data.updateCounter = 7;
    data.recordImageCounter = 7;
    data.stopSimulation = true;
    data.SetVisualizationMessage("running");
    data.Reset();
    // The counters start apart, at 1 and 0, because equal counters mean that an image is still
    // waiting to be taken.
    EXPECT_EQ(data.updateCounter.load(), 1u);
    EXPECT_EQ(data.recordImageCounter.load(), 0u);
    EXPECT_FALSE(data.stopSimulation.load());
    EXPECT_FALSE(data.postProcessDataReady.load());
    EXPECT_EQ(data.GetVisualizationMessage(), "");
    EXPECT_EQ(data.visualizationSystem, link);
}

TEST(PostProcessData, PostingHandsTheStateToTheRenderSideOnce)
{
    PostProcessData data;
    auto start = Clock::now();
    data.PostState(StateWithTime(0.5, 3), false); // after Reset no image is pending: no wait
    EXPECT_LT(SecondsSince(start), 0.5);
    EXPECT_EQ(data.updateCounter.load(), 2u);
    EXPECT_TRUE(data.postProcessDataReady.load());

    CSystemState drawn;
    // The first take hands over the state and uses up the posting, so the second take below
    // returns false.
    EXPECT_TRUE(data.TakePostedState(drawn));
    EXPECT_DOUBLE_EQ(drawn.time, 0.5);
    ASSERT_EQ(drawn.ODE2Coords.NumberOfItems(), 3);
    EXPECT_DOUBLE_EQ(drawn.ODE2Coords[2], 2.5);
    EXPECT_FALSE(data.TakePostedState(drawn)); // nothing new
}

TEST(PostProcessData, ImageRequestIsTakenByTheRenderThread)
{
    PostProcessData data;
    std::atomic<bool> done{false};
    std::atomic<int> imagesTaken{0};
    // The lambda holds references to locals of the test, so the thread must be joined before they
    // go out of scope.
    std::thread renderer([&]() {
        CSystemState drawn;
        while (!done.load()) {
            data.TakePostedState(drawn);
            if (data.TakeImageRequest()) { imagesTaken++; }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto start = Clock::now();
    // From the second posting on, each one first waits until the image before it is taken. The
    // last one returns with its own request possibly still open, hence the extra wait below.
    for (int i = 0; i < 5; i++) { data.PostState(StateWithTime(i, 2), true); }
    double elapsed = SecondsSince(start);
    // wait for the last image, then stop the renderer
    for (int i = 0; i < 1000 && data.recordImageCounter.load() == data.updateCounter.load(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
    // An image may be taken but not yet counted when the loop above ends; the join makes the count
    // final.
    renderer.join();
    // Start value 1 plus five postings.
    EXPECT_EQ(data.updateCounter.load(), 6u);
    EXPECT_EQ(imagesTaken.load(), 5);
    EXPECT_LT(elapsed, 1.5); // no posting ran into the 2 s time-out
}

TEST(PostProcessData, ImageNotTakenTimesOutWithWarningAndStillPosts)
{
    CaptureOutput capture;
    PostProcessData data;
    // No image is pending yet, so this request does not wait; it sets the image counter to the new
    // update counter, 2, and leaves it there.
    data.PostState(StateWithTime(0, 1), true);
    auto start = Clock::now();
    data.PostState(StateWithTime(1, 1), true); // nobody takes the first image
    double elapsed = SecondsSince(start);
    EXPECT_GE(elapsed, 1.9); // 1000 waits of 2 ms
    EXPECT_EQ(data.updateCounter.load(), 3u);
    // Equal to the update counter again: the second request replaced the untaken one and is now
    // the pending image.
    EXPECT_EQ(data.recordImageCounter.load(), 3u); // the new request is kept
    EXPECT_NE(capture.Text().find("CSystem::UpdatePostProcessData:: timeout for record image; try to decrease scene complexity"),
              std::string::npos);
    // Leaves no Python error pending for the tests that follow.
    PyErr_Clear();
}

TEST(PostProcessData, WaitForUserToContinueWithoutRendererReturnsAtOnce)
{
    CaptureOutput capture;
    PostProcessData data;
    data.SetVisualizationMessage("solver running");
    auto start = Clock::now();
    // No FakeWindow exists here, so there is nobody who could end a pause.
    data.WaitForUserToContinue();
    EXPECT_LT(SecondsSince(start), 0.1);
    EXPECT_EQ(data.GetVisualizationMessage(), "solver running");
    EXPECT_FALSE(data.simulationPaused.load());
    EXPECT_EQ(capture.Text(), "");
}

TEST(PostProcessData, PauseEndsWithTheRenderWindowsContinueCommand)
{
    CaptureOutput capture;
    MainSystemContainer container;
    MainSystem& mbs = container.AddSystem();
    PostProcessData& data = mbs.GetCSystem()->GetPostProcessData();
    data.SetVisualizationMessage("solver running");
    // Must exist before the wait starts, since without a running renderer WaitForUserToContinue
    // returns at once and the pause is not entered.
    FakeWindow window;

    std::atomic<bool> sawPauseMessage{false};
    std::thread renderer([&]() {
        // Waits up to about 2 s for the pause, so the continue command is not given before there
        // is a pause to end.
        for (int i = 0; i < 2000 && !data.simulationPaused.load(); i++) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
        // Read while the pause lasts, because the old message is back once it ends. The result is
        // kept in an atomic and checked on the main thread.
        sawPauseMessage = data.GetVisualizationMessage() == "Computation paused... (press SPACE to continue)";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        container.GetVisualizationSystemContainer().ContinueSimulation(); // SPACE
    });
    // Blocks this thread until the other one gives the continue command.
    mbs.WaitForUserToContinue();
    renderer.join();
    EXPECT_TRUE(sawPauseMessage.load());
    EXPECT_FALSE(data.simulationPaused.load());
    EXPECT_EQ(data.GetVisualizationMessage(), "solver running");
    EXPECT_EQ(capture.Text(), "Computation paused... (press SPACE in render window to continue)\n");
}

TEST(PostProcessData, PauseEndsWhenTheRendererStops)
{
    MainSystemContainer container;
    MainSystem& mbs = container.AddSystem();
    PostProcessData& data = mbs.GetCSystem()->GetPostProcessData();
    auto window = std::make_unique<FakeWindow>();
    std::thread renderer([&]() {
        for (int i = 0; i < 2000 && !data.simulationPaused.load(); i++) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
        // Only the flag changes; the window pointer stays set until the FakeWindow dies, so the
        // wait has to end by the flag alone.
        tobrel::renderer::rendererRunning.store(false); // window closed
    });
    CaptureOutput capture;
    auto start = Clock::now();
    mbs.WaitForUserToContinue();
    renderer.join();
    EXPECT_LT(SecondsSince(start), 2.5);
    EXPECT_FALSE(data.simulationPaused.load());
}

TEST(PostProcessData, DrawingRequestRunsShownNonConnectorFunctions)
{
    struct Case {
        bool bodiesShow;
        int expectedCalls;
    };
    // Each case builds its own container, so calls and requests start from zero. Of the three
    // objects only the first is both shown and no connector: one call with bodies shown, none
    // without.
    for (Case c : {Case{true, 1}, Case{false, 0}}) {
        MainSystemContainer container;
        MainSystem& mbs = container.AddSystem();
        container.GetVisualizationSettings().bodies.show = c.bodiesShow;
        std::atomic<int> calls{0};
        auto& objects = mbs.visualizationSystem.vSystemData.GetVisualizationObjects();
        objects.Append(new CountingVisualization(&calls, false));
        objects.Append(new CountingVisualization(&calls, true)); // connectors are not served here
        auto* hidden = new CountingVisualization(&calls, false);
        hidden->SetShow(false);
        objects.Append(hidden);

        PostProcessData& data = mbs.GetCSystem()->GetPostProcessData();
        data.ProcessUserFunctionDrawing(); // no request: nothing runs
        EXPECT_EQ(calls.load(), 0);
        data.requestUserFunctionDrawing = true;
        data.ProcessUserFunctionDrawing();
        EXPECT_EQ(calls.load(), c.expectedCalls) << "bodies.show=" << c.bodiesShow;
        // The request counts as served even when the settings left nothing to draw.
        EXPECT_FALSE(data.requestUserFunctionDrawing.load());
    }
}

TEST(PostProcessData, RenderThreadGraphicsUpdateIsServedByThePythonThread)
{
    MainSystemContainer container;
    MainSystem& mbs = container.AddSystem();
    std::atomic<int> calls{0};
    mbs.visualizationSystem.vSystemData.GetVisualizationObjects().Append(new CountingVisualization(&calls, false));
    CSystem& cSystem = *mbs.GetCSystem();
    cSystem.SetSystemIsConsistent(true);
    // The time 2.25 marks this state: posting takes it from here, and the graphics update must
    // bring it to the visualization state checked below.
    cSystem.GetSystemData().GetCData().currentState = StateWithTime(2.25, 1);
    cSystem.UpdatePostProcessData(false);

    FakeWindow window;
    std::atomic<bool> finished{false};
    std::atomic<bool> rebuilt{false};
    VisualizationSystemContainer& vContainer = container.GetVisualizationSystemContainer();
    std::thread renderer([&]() {
        // User functions are not run on this thread: the update asks for them and the main
        // thread's loop below serves the request.
        rebuilt = mbs.visualizationSystem.UpdateGraphicsData(vContainer);
        finished = true;
    });
    // Joining at once would leave the drawing request without a thread to serve it, so this loop
    // does idle work until the update has returned.
    while (!finished.load()) {
        vContainer.DoIdleOperations();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    renderer.join();
    EXPECT_TRUE(rebuilt.load());
    EXPECT_EQ(calls.load(), 1);
    EXPECT_DOUBLE_EQ(cSystem.GetSystemData().GetCData().visualizationState.time, 2.25);
    EXPECT_DOUBLE_EQ(cSystem.GetPostProcessData().visualizationTime.load(), 2.25);

    // the same update is not drawn twice
    EXPECT_FALSE(mbs.visualizationSystem.UpdateGraphicsData(vContainer));
}

TEST(PostProcessData, ResetWaitsForAReaderInsteadOfReleasingItsLock)
{
    PostProcessData data;
    std::atomic<bool> holding{false}, readerDone{false}, lockStillHeld{false};
    std::thread reader([&] {
        tobrel::LockGuard guard(data.accessState);
        // Set after the lock is taken, so the Reset on the main thread is sure to meet a held
        // lock.
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // the reset on the other thread must not have freed the lock meanwhile
        lockStillHeld = (data.accessState.load() & 1) != 0 && !tobrel::TryTakeLock(data.accessState);
        // Still under the guard, which is released at the end of the lambda; whoever gets the lock
        // afterwards must see this flag set.
        readerDone = true;
    });
    while (!holding) { std::this_thread::yield(); }
    data.Reset();
    // Has to come before the join, after which the flag would be true even if Reset had not
    // waited.
    EXPECT_TRUE(readerDone.load()); // Reset returned only after the reader let go
    reader.join();
    EXPECT_TRUE(lockStillHeld.load());
    EXPECT_EQ(data.accessState.load(), 0);
}
