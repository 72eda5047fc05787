// The process-wide links of the render window: what the render loop reads and
// the window state the Python thread may ask about. The render window itself
// registers its stop function here when it starts; until a renderer exists no
// window is ever open and stopping does nothing.
#pragma once

#include "foundation/ResizableArray.h"

#include <atomic>
#include <string>
#include <vector>
#include "foundation/SpinLock.h"

class GraphicsData;
class VisualizationSettings;
class VisualizationSystemContainer;
class RenderState;

namespace tobrel::renderer {

struct Links {
    std::atomic<void*> window{nullptr}; //!< window handle while the window exists
    std::atomic<ResizableArray<GraphicsData*>*> graphicsDataList{nullptr};
    std::atomic<VisualizationSettings*> visualizationSettings{nullptr};
    std::atomic<VisualizationSystemContainer*> visualizationSystemContainer{nullptr};
    std::atomic<RenderState*> renderState{nullptr};
};

//! the one set of links of the process
inline Links links;
//! set by the render thread after it created the window, cleared when it ends
inline std::atomic<bool> rendererRunning{false};
//! stops the render loop and waits for its end; false (reported, naming the operation) if the window
//! could not be stopped in time; installed by the renderer
inline std::atomic<bool (*)(const char*)> stopRendererFunction{nullptr};
//! the renderer's copy of general.useMultiThreadedRendering: its loop runs on its own thread
inline std::atomic<bool> useMultiThreadedRendering{true};
//! Python thread: serves the renderer's request queues (installed by the renderer)
inline std::atomic<void (*)()> processRequestQueuesFunction{nullptr};
//! Python thread, under the container's settings lock: applies the settings changes of the
//! render window (key toggles, image counter) to the script's settings (installed by the renderer)
inline std::atomic<void (*)(VisualizationSettings&)> applyRendererSettingsChangesFunction{nullptr};
//! Python thread: one pass of a renderer without its own thread (installed by the renderer)
inline std::atomic<void (*)(double)> doRendererIdleTasksFunction{nullptr};

//! stops a running renderer (true without one); false after a SysError naming operation when the render
//! thread is still drawing after the stop's wait: the caller then changes nothing and calls no further
//! into Python (the report is the pending error)
inline bool StopRenderer(const char* operation)
{
    if (auto stop = stopRendererFunction.load(std::memory_order_acquire)) { return stop(operation); }
    return true;
}

//! true while a render window exists and its loop runs
inline bool WindowOpenAndRunning()
{
    return links.window.load(std::memory_order_acquire) != nullptr && rendererRunning.load(std::memory_order_acquire);
}

//! clears all five links
inline void ClearLinks()
{
    links.window.store(nullptr, std::memory_order_release);
    links.graphicsDataList.store(nullptr, std::memory_order_release);
    links.visualizationSettings.store(nullptr, std::memory_order_release);
    links.visualizationSystemContainer.store(nullptr, std::memory_order_release);
    links.renderState.store(nullptr, std::memory_order_release);
}

//! texts the render side wants printed; the Python thread prints them in its idle work
struct PrintQueue {
    tobrel::LockFlag lock{0};
    std::vector<std::string> texts;
};
inline PrintQueue printQueue;

//! render thread: queues a text for printing by the Python thread
inline void QueuePythonPrint(const std::string& text)
{
    tobrel::LockGuard guard(printQueue.lock);
    printQueue.texts.push_back(text);
}

//! Python thread: takes all queued texts
inline std::vector<std::string> TakeQueuedPrints()
{
    std::vector<std::string> texts;
    tobrel::LockGuard guard(printQueue.lock);
    texts.swap(printQueue.texts);
    return texts;
}

} // namespace tobrel::renderer
