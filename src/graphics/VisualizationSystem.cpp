// Render side of the visualization of one system.
#include "graphics/VisualizationSystem.h"
#include "graphics/RendererLink.h"
#include "settings/VisualizationSettings.h"
#include "system/CSystemState.h"
#include "system/PostProcessData.h"

#include <chrono>
#include <thread>

void VisualizationSystem::StopSimulation()
{
    if (postProcessData) { postProcessData->stopSimulation.store(true, std::memory_order_release); }
}

namespace {
template <typename T>
void UpdateItemGraphics(ResizableArray<T*>& items, const VisualizationSettings& settings, VisualizationSystem* visualizationSystem)
{
    for (Index i = 0; i < items.NumberOfItems(); i++) {
        if (items[i] && items[i]->GetShow()) { items[i]->UpdateGraphics(settings, visualizationSystem, i); }
    }
}
} // namespace

bool VisualizationSystem::UpdateGraphicsData(const VisualizationSettings& visualizationSettings, bool multiThreaded, bool& imageRequested)
{
    imageRequested = false;
    if (postProcessData == nullptr || cData == nullptr) { return false; }
    PostProcessData& data = *postProcessData;

    data.TakePostedState(cData->visualizationState);
    imageRequested = data.TakeImageRequest();

    const std::uint64_t counter = data.updateCounter.load(std::memory_order_acquire);
    const bool newState = counter > lastUpdateCounter.load(std::memory_order_acquire) ||
                          updateGraphicsDataNow.load(std::memory_order_acquire);
    if (!data.postProcessDataReady.load(std::memory_order_acquire) || !newState ||
        !cData->isConsistent.load(std::memory_order_acquire)) {
        return false;
    }
    lastUpdateCounter.store(counter, std::memory_order_release);
    updateGraphicsDataNow.store(false, std::memory_order_release);

    bool hasUserFunctionDrawing = false;
    {
        tobrel::LockGuard build(buildLock);
        graphicsData.FlushData();
        UpdateItemGraphics(vSystemData.visualizationNodes, visualizationSettings, this);
        UpdateItemGraphics(vSystemData.visualizationObjects, visualizationSettings, this);
        UpdateItemGraphics(vSystemData.visualizationMarkers, visualizationSettings, this);
        UpdateItemGraphics(vSystemData.visualizationLoads, visualizationSettings, this);
        UpdateItemGraphics(vSystemData.visualizationSensors, visualizationSettings, this);
        for (VisualizationObject* object : vSystemData.visualizationObjects) {
            if (object && object->GetShow() && object->HasUserFunction()) { hasUserFunctionDrawing = true; }
        }
    }

    if (hasUserFunctionDrawing) {
        if (multiThreaded) {
            {
                tobrel::LockGuard guard(data.accessUserFunctionDrawing);
                data.requestUserFunctionDrawing.store(true, std::memory_order_release);
            }
            int waits = 0;
            while (data.requestUserFunctionDrawing.load(std::memory_order_acquire) && waits < userFunctionDrawingMaxWaits) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                waits++;
            }
            tobrel::LockGuard guard(data.accessUserFunctionDrawing);
            if (data.requestUserFunctionDrawing.load(std::memory_order_acquire)) {
                data.requestUserFunctionDrawing.store(false, std::memory_order_release);
                if (!userFunctionDrawingTimeoutReported.exchange(true)) {
                    tobrel::renderer::QueuePythonPrint(
                        "timeout for user function drawing, reduce complexity of user function drawing. Further warnings suppressed!\n");
                }
            }
        } else {
            data.requestUserFunctionDrawing.store(true, std::memory_order_release);
            data.ProcessUserFunctionDrawing();
            data.requestUserFunctionDrawing.store(false, std::memory_order_release);
        }
    }
    data.visualizationTime.store(cData->visualizationState.time, std::memory_order_release);
    return true;
}
