// The visualization of one system: its visualization items (one per item, same
// numbers as the computational items), its graphics data and the links to its
// computational data, its post-processing data and its MainSystem.
//
// The graphics are rebuilt only by UpdateGraphicsData, from the newest posted
// state: the posted state is copied into the visualization state, the
// graphics data emptied, the Python drawing functions run (on the Python
// thread), every shown item appends its primitives, and contour-marked colours
// are replaced by contour colours.
//
// Redraw flags of PostProcessData, as both threads read them:
// - visualizationStateUpdateAvailable: a posted state has not been copied yet.
//   Only a post sets it; the copy into the visualization state happens only
//   while it is set, so a state that was never posted is never copied over the
//   visualization state (assembly fills the visualization state itself and
//   clears the flag).
// - postProcessDataReady: there is a state that may be drawn (successful
//   assembly, a post, the redraw signal); the graphics are rebuilt when it is
//   set and updateCounter has passed the counter last drawn.
//
// Locks, always taken in this order: the state lock (only to copy the posted
// state, released before anything else), dataLock of the graphics data (the
// whole rebuild), the drawing-request lock (around the request flag), the
// build lock (while the items are read; also held by the Python thread while
// it adds, modifies or deletes items and while the assembly steps rewrite the
// coordinate numbers, object lists and states, see CSystem::SetItemsLock). The
// Python thread never holds the build lock when it takes dataLock, and the
// render side takes the build lock only after the drawing functions were
// served, so a drawing function may modify and assemble items. The assembly
// takes the state lock inside the build lock to replace the visualization
// state; the render side never holds the state lock together with another.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/ResizableArray.h"
#include "primitives/GraphicsData.h"
#include "foundation/SpinLock.h"
#include "system/PostProcessData.h"
#include "system/VisualizationItemBase.h"

#include <atomic>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>

class CSystem;
class CSystemData;
class MainSystemBase;
class PostProcessData;
class VisualizationSettings;
class VisualizationSystemContainer;

//! the visualization items of a system, owned (deleted by Reset)
class VisualizationSystemData
{
public:
    ResizableArray<VisualizationObject*> cObjects;
    ResizableArray<VisualizationNode*> cNodes;
    ResizableArray<VisualizationMarker*> cMarkers;
    ResizableArray<VisualizationLoad*> cLoads;
    ResizableArray<VisualizationSensor*> cSensors;

    VisualizationSystemData() = default;
    VisualizationSystemData(const VisualizationSystemData&) = delete;
    VisualizationSystemData& operator=(const VisualizationSystemData&) = delete;
    virtual ~VisualizationSystemData() { Reset(); }

    ResizableArray<VisualizationObject*>& GetVisualizationObjects() { return cObjects; }
    ResizableArray<VisualizationNode*>& GetVisualizationNodes() { return cNodes; }
    ResizableArray<VisualizationMarker*>& GetVisualizationMarkers() { return cMarkers; }
    ResizableArray<VisualizationLoad*>& GetVisualizationLoads() { return cLoads; }
    ResizableArray<VisualizationSensor*>& GetVisualizationSensors() { return cSensors; }
    const ResizableArray<VisualizationObject*>& GetVisualizationObjects() const { return cObjects; }
    const ResizableArray<VisualizationNode*>& GetVisualizationNodes() const { return cNodes; }

    //! deletes every item (loads, markers, nodes, objects, sensors) and frees the lists
    void Reset()
    {
        DeleteAll(cLoads);
        DeleteAll(cMarkers);
        DeleteAll(cNodes);
        DeleteAll(cObjects);
        DeleteAll(cSensors);
    }
    //! "VisualizationSystemData" and one line of item addresses per list
    virtual void Print(std::ostream& os) const;

private:
    template <typename T> static void DeleteAll(ResizableArray<T*>& list)
    {
        for (T* item : list) { delete item; }
        list.Flush();
    }
};

//! the visualization of one system; it serves the system's hand-over (PostProcessData) as its
//! PostProcessVisualization
class VisualizationSystem : public PostProcessVisualization
{
public:
    VisualizationSystemData vSystemData;
    GraphicsData graphicsData;
    std::atomic<std::uint64_t> lastUpdateCounter{0}; //!< updateCounter of the post-processing data at the last rebuild
    float contourMinValue = 1e38f;                   //!< contour range of the last rebuild (read by the colour bar)
    float contourMaxValue = -1e38f;
    PostProcessData* postProcessData = nullptr; //!< not owned
    CSystemData* cSystemData = nullptr;         //!< not owned
    static constexpr float contourColorMarker = -2.f; //!< alpha of a contour-marked colour; red carries the value
    MainSystemBase* mainSystemBacklink = nullptr; //!< not owned; its number is the system number of the item ids
    //! not owned; the visualization container that serves the Python-side requests of the system (set by
    //! the system container that created the system, null outside a container)
    VisualizationSystemContainer* servingContainer = nullptr;
    CSystem* cSystem = nullptr;                 //!< not owned
    std::atomic<bool> activateRendering{false}; //!< rendering switch of the system
    //! build lock: held by the render side while it reads the items, and by the Python
    //! thread while it appends, modifies, deletes or assembles them
    tobrel::LockFlag buildLock{0};

    //! the drawing-function time-out warning is printed once per process
    static inline std::atomic<bool> userFunctionDrawingTimeoutReported{false};
    //! waits of the render side for the Python drawing functions: 2 ms, at most 100
    static constexpr int userFunctionDrawingMaxWaits = 100;

    VisualizationSystem() = default;
    VisualizationSystem(const VisualizationSystem&) = delete;
    VisualizationSystem& operator=(const VisualizationSystem&) = delete;
    virtual ~VisualizationSystem() = default;

    GraphicsData& GetGraphicsData() { return graphicsData; }

    //! links set by the system container when it creates the system
    void LinkToSystem(CSystem* system, CSystemData* systemData, MainSystemBase* main, PostProcessData* postProcess)
    {
        cSystem = system;
        cSystemData = systemData;
        mainSystemBacklink = main;
        postProcessData = postProcess;
    }

    //! number of the system in its container, -1 without one (the system number of item ids)
    Index GetSystemNumber() const;

    //! rebuilds the graphics when a new state was posted or the container forces an update;
    //! true when the graphics were rebuilt
    virtual bool UpdateGraphicsData(VisualizationSystemContainer& container);
    //! asks the running solver to stop
    virtual void StopSimulation();
    //! status text of the render window
    virtual std::string GetComputationMessage(bool solverInformation, bool solutionInformation, bool solverTime);
    virtual void Print(std::ostream& os) const;

    // ---- what the hand-over of the system asks of its visualization (Python thread) ----
    void PublishSettings() override;
    bool RendererRunning() const override;
    bool DoIdleOperations() override;
    void RunUserFunctionDrawing() override;
    bool ImageSavePending() const override;
    void ServeRendererPass() override;
    void ApplyRendererSettingsChanges() override;

    //! recolours contour-marked primitives over the range of this rebuild (render side, under dataLock)
    void ContourPass(const VisualizationSettings& settings);

private:
    //! texts of drawings that failed, each reported once
    std::set<std::string> reportedDrawingErrors;
    //! appends the primitives of every shown item of a list, dropping those of a failing item
    //! shown objects of the current rebuild sorted by drawing pass (numbers in list order)
    ResizableArray<Index> shownConnectors, shownBodies;
    //! appends the primitives of an item, or none when its drawing fails
    template <typename T> void DrawItem(T& item, Index itemNumber, const VisualizationSettings& settings, const char* kind);
    //! draws every shown item of a list (computationalItems: the list's computational items, fetched ahead)
    template <typename T, typename TC>
    void DrawItems(ResizableArray<T*>& items, const ResizableArray<TC*>& computationalItems, const VisualizationSettings& settings,
                   const char* kind);
    //! draws the listed objects that are still shown and of the pass's kind
    void DrawObjects(const ResizableArray<Index>& objectNumbers, bool connectors, const VisualizationSettings& settings);
    void ReportDrawingError(const char* kind, Index itemNumber, const char* what);
};

//! linear interpolation between a (at x0) and b (at x1); the mean when x0 == x1
float LinearInterpolate(float a, float b, float x0, float x1, float x);
//! colour of value on the map blue-cyan-green-yellow-red over [minValue, maxValue]; dark grey
//! below, light grey above (and for NaN), the lowest colour when minValue == maxValue
Float4 ComputeContourColor(float minValue, float maxValue, float value);
