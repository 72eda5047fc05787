// The visualization of one system: its visualization items (one per item, same
// numbers as the items), its graphics data and the links to its computational
// system, its post-processing data and its MainSystem.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/ResizableArray.h"
#include "graphics/GraphicsData.h"
#include "system/SpinLock.h"
#include "system/VisualizationItemBase.h"

#include <atomic>
#include <cstdint>

class CSystem;
class CData;
class MainSystem;
class PostProcessData;
class VisualizationSettings;

//! the visualization items of a system, owned (deleted by Reset)
class VisualizationSystemData
{
public:
    ResizableArray<VisualizationObject*> visualizationObjects;
    ResizableArray<VisualizationNode*> visualizationNodes;
    ResizableArray<VisualizationMarker*> visualizationMarkers;
    ResizableArray<VisualizationLoad*> visualizationLoads;
    ResizableArray<VisualizationSensor*> visualizationSensors;

    VisualizationSystemData() = default;
    VisualizationSystemData(const VisualizationSystemData&) = delete;
    VisualizationSystemData& operator=(const VisualizationSystemData&) = delete;
    ~VisualizationSystemData() { Reset(); }

    ResizableArray<VisualizationObject*>& GetVisualizationObjects() { return visualizationObjects; }
    ResizableArray<VisualizationNode*>& GetVisualizationNodes() { return visualizationNodes; }
    ResizableArray<VisualizationMarker*>& GetVisualizationMarkers() { return visualizationMarkers; }
    ResizableArray<VisualizationLoad*>& GetVisualizationLoads() { return visualizationLoads; }
    ResizableArray<VisualizationSensor*>& GetVisualizationSensors() { return visualizationSensors; }
    const ResizableArray<VisualizationObject*>& GetVisualizationObjects() const { return visualizationObjects; }
    const ResizableArray<VisualizationNode*>& GetVisualizationNodes() const { return visualizationNodes; }

    //! deletes every visualization item and empties the lists
    void Reset()
    {
        DeleteAll(visualizationObjects);
        DeleteAll(visualizationNodes);
        DeleteAll(visualizationMarkers);
        DeleteAll(visualizationLoads);
        DeleteAll(visualizationSensors);
    }

private:
    template <typename T> static void DeleteAll(ResizableArray<T*>& list)
    {
        for (T* item : list) { delete item; }
        list.Flush();
    }
};

class VisualizationSystem
{
public:
    VisualizationSystemData vSystemData;
    GraphicsData graphicsData;
    std::atomic<std::uint64_t> lastUpdateCounter{0}; //!< updateCounter of the post-processing data last drawn
    std::atomic<bool> updateGraphicsDataNow{false};   //!< forces the next graphics update
    CSystem* cSystem = nullptr;                       //!< not owned
    CData* cData = nullptr;                           //!< the states of that system, not owned
    MainSystem* mainSystem = nullptr;                 //!< not owned
    PostProcessData* postProcessData = nullptr;       //!< not owned
    std::atomic<bool> activateRendering{false};       //!< rendering switch of the system
    //! build lock: held by the render side while it reads the item lists, and by
    //! the Python thread while it appends to them or deletes them
    tobrel::LockFlag buildLock{0};
    //! the drawing-function time-out warning is printed once per process
    static inline std::atomic<bool> userFunctionDrawingTimeoutReported{false};
    //! waits of the render side for the Python drawing functions: 2 ms, at most 100
    static constexpr int userFunctionDrawingMaxWaits = 100;

    VisualizationSystem() = default;
    VisualizationSystem(const VisualizationSystem&) = delete;
    VisualizationSystem& operator=(const VisualizationSystem&) = delete;

    VisualizationSystemData& GetVisualizationSystemData() { return vSystemData; }
    GraphicsData& GetGraphicsData() { return graphicsData; }

    //! links set by the system container when it creates the system
    void LinkToSystem(CSystem* cSystem, CData* data, MainSystem* main, PostProcessData* postProcess)
    {
        this->cSystem = cSystem;
        cData = data;
        mainSystem = main;
        postProcessData = postProcess;
    }

    //! empties the graphics, forgets the last drawn update, deletes the visualization items (Python thread)
    void Reset()
    {
        graphicsData.FlushData();
        lastUpdateCounter.store(0, std::memory_order_release);
        updateGraphicsDataNow.store(false, std::memory_order_release);
        tobrel::LockGuard guard(buildLock);
        vSystemData.Reset();
    }

    //! asks the running solver to stop
    void StopSimulation();

    //! render side of the state hand-over (see PostProcessData): picks up the
    //! newest posted state, takes image requests, rebuilds the graphics when a new
    //! state is ready and the system is consistent, and has the Python thread run
    //! the drawing functions. multiThreaded: the render loop runs on its own
    //! thread. Returns true when the graphics were rebuilt; imageRequested tells
    //! whether an image of this frame is wanted.
    bool UpdateGraphicsData(const VisualizationSettings& visualizationSettings, bool multiThreaded, bool& imageRequested);
};
