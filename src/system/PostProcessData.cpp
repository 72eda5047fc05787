// Hand-over between the solver and the render window (see PostProcessData.h).
#include "system/PostProcessData.h"
#include "foundation/ErrorReporting.h"
#include "foundation/OutputStream.h"

#include <chrono>
#include <thread>

namespace {
void SleepMilliseconds(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
} // namespace

void PostProcessData::Reset()
{
    // Every holder of the three locks releases them itself (scoped guards), so a reset waits for a
    // render-side reader to finish instead of releasing a lock that the other thread holds.
    {
        tobrel::LockGuard state(accessState);
        postProcessDataReady.store(false, std::memory_order_release);
        recordImageCounter.store(0, std::memory_order_release);
        simulationFinished.store(false, std::memory_order_release);
        stopSimulation.store(false, std::memory_order_release);
        simulationPaused.store(false, std::memory_order_release);
        visualizationTime.store(0., std::memory_order_release);
        visualizationStateUpdateAvailable.store(false, std::memory_order_release);
        updateCounter.store(1, std::memory_order_release);
    }
    {
        tobrel::LockGuard message(accessMessage);
        visualizationMessage.clear();
        solutionInformation.clear();
    }
    {
        tobrel::LockGuard drawing(accessUserFunctionDrawing);
        requestUserFunctionDrawing.store(false, std::memory_order_release);
    }
}

void PostProcessData::SetVisualizationMessage(const std::string& text)
{
    tobrel::LockGuard guard(accessMessage);
    visualizationMessage = text;
}

std::string PostProcessData::GetVisualizationMessage()
{
    tobrel::LockGuard guard(accessMessage);
    return visualizationMessage;
}

void PostProcessData::SetSolutionInformation(const std::string& text)
{
    tobrel::LockGuard guard(accessMessage);
    solutionInformation = text;
}

std::string PostProcessData::GetSolutionInformation()
{
    tobrel::LockGuard guard(accessMessage);
    return solutionInformation;
}

bool PostProcessData::WaitForRequestedImage(bool untilWritten)
{
    PostProcessVisualization* visualization = visualizationSystem;
    auto pending = [&]() {
        tobrel::LockGuard guard(accessState); // the renderer hands the request on under this lock
        return ImageRequestPending() || (untilWritten && visualization && visualization->ImageSavePending());
    };
    for (int waits = 0; pending() && waits < recordImageMaxWaits; waits++) {
        if (visualization) { visualization->ServeRendererPass(); } // nothing to serve without a running window
        if (!pending()) { break; }
        SleepMilliseconds(recordImageWaitMilliseconds);
    }
    if (visualization) { visualization->ApplyRendererSettingsChanges(); }
    return !pending();
}

void PostProcessData::PostState(const CSystemState& currentState, bool recordImage)
{
    // an image of the previous posting is still pending: give the renderer time to take it
    if (!WaitForRequestedImage(false)) {
        PyWarning("CSystem::UpdatePostProcessData:: timeout for record image; try to decrease scene complexity");
    }

    if (visualizationSystem) { visualizationSystem->PublishSettings(); }
    tobrel::LockGuard guard(accessState);
    std::uint64_t counter = updateCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
    postProcessDataReady.store(true, std::memory_order_release);
    if (recordImage) { recordImageCounter.store(counter, std::memory_order_release); }
    visualizationStateUpdate = currentState;
    visualizationStateUpdateAvailable.store(true, std::memory_order_release);
}

bool PostProcessData::TakePostedState(CSystemState& visualizationState)
{
    tobrel::LockGuard guard(accessState);
    if (!visualizationStateUpdateAvailable.load(std::memory_order_acquire)) { return false; }
    visualizationState = visualizationStateUpdate;
    visualizationStateUpdateAvailable.store(false, std::memory_order_release);
    return true;
}

void PostProcessData::SendRedrawSignal()
{
    if (visualizationSystem) { visualizationSystem->PublishSettings(); }
    tobrel::LockGuard guard(accessState);
    updateCounter.fetch_add(1, std::memory_order_acq_rel);
    postProcessDataReady.store(true, std::memory_order_release);
}

void PostProcessData::WaitForUserToContinue()
{
    if (visualizationSystem == nullptr || !visualizationSystem->RendererRunning()) { return; }

    simulationPaused.store(true, std::memory_order_release);
    std::string oldMessage = GetVisualizationMessage();
    SetVisualizationMessage("Computation paused... (press SPACE to continue)");
    globalOutputStream << "Computation paused... (press SPACE in render window to continue)\n";

    if (visualizationSystem->DoIdleOperations()) {
        while (simulationPaused.load(std::memory_order_acquire)) {
            SleepMilliseconds(pauseWaitMilliseconds);
            if (!visualizationSystem->DoIdleOperations()) { break; }
        }
    }
    simulationPaused.store(false, std::memory_order_release);
    SetVisualizationMessage(oldMessage);
}

void PostProcessData::ProcessUserFunctionDrawing()
{
    // a drawing function that reaches the idle work (a refused call would) must not wait for itself
    if (DrawingFunctionsRunning()) { return; }
    tobrel::LockGuard guard(accessUserFunctionDrawing);
    if (!requestUserFunctionDrawing.load(std::memory_order_acquire)) { return; }
    // the request counts as served also when a drawing function raises: the render side
    // must never wait for a drawing that ended with an error
    struct ClearRequest {
        std::atomic<bool>& flag;
        ~ClearRequest() { flag.store(false, std::memory_order_release); }
    } clearRequest{requestUserFunctionDrawing};

    struct DrawingScope {
        std::atomic<int>& own;
        explicit DrawingScope(std::atomic<int>& ownCount) : own(ownCount)
        {
            drawingFunctionsRunning.fetch_add(1, std::memory_order_acq_rel);
            own.fetch_add(1, std::memory_order_acq_rel);
        }
        ~DrawingScope()
        {
            own.fetch_sub(1, std::memory_order_acq_rel);
            drawingFunctionsRunning.fetch_sub(1, std::memory_order_acq_rel);
        }
    } drawing(ownDrawingFunctionsRunning);
    if (visualizationSystem) { visualizationSystem->RunUserFunctionDrawing(); }
}
