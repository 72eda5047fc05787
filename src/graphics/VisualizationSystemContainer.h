// The visualization side of a system container: the render settings, the view
// of the render window, the graphics data and visualization of every system,
// and the request flags by which the Python thread and the render thread ask
// each other for a graphics update, a zoom, an image or a stop. The renderer
// sees it through VisualizationSystemContainerBase.
#pragma once

#include "foundation/OutputStream.h"
#include "foundation/ResizableArray.h"
#include "primitives/GraphicsData.h"
#include "graphics/RenderState.h"
#include "graphics/RendererLink.h"
#include "graphics/VisualizationSystem.h"
#include "settings/VisualizationSettings.h"
#include "foundation/SpinLock.h"

#include <atomic>
#include <ostream>
#include <string>

class MainSystem;

//! what the renderer needs of the container
class VisualizationSystemContainerBase
{
public:
    virtual void UpdateGraphicsData() = 0;
    virtual void InitializeView() = 0;
    virtual void StopSimulation() = 0;
    virtual void ContinueSimulation() = 0;
    virtual void SetUpdateGraphicsDataNow() = 0;
    virtual void SaveImageFinished() = 0;
    virtual bool SaveImageRequest() = 0;
    virtual bool GetAndResetZoomAllRequest() = 0;
    virtual std::string GetComputationMessage(bool solverInformation, bool solutionInformation, bool solverTime) = 0;
    virtual MainSystem* GetMainSystemBacklink(Index systemNumber) = 0;
    virtual Index NumberOfSystems() = 0;
    virtual bool DoIdleOperations() = 0;
    virtual ~VisualizationSystemContainerBase() = default;
};

class VisualizationSystemContainer : public VisualizationSystemContainerBase
{
public:
    ResizableArray<GraphicsData*> graphicsDataList;            //!< one per system, not owned
    VisualizationSettings settings;                            //!< Python property "visualizationSettings"
    RenderState renderState;                                   //!< view of the render window; guarded by renderStateLock
    ResizableArray<VisualizationSystem*> visualizationSystems; //!< one per system, not owned
    std::atomic<bool> zoomAllRequest{false};                   //!< Python asked to fit the view
    std::atomic<bool> updateGraphicsDataNowRequest{false};     //!< a graphics update without a new state was asked for
    std::atomic<bool> saveImageRequest{false};                 //!< an image is to be saved after the next update
    std::atomic<bool> saveImageGraphicsReady{false};           //!< the graphics of the requested image are built
    std::atomic<bool> stopSimulationFlag{false};               //!< the render window asked to stop
    std::atomic<bool> updateGraphicsDataNow{false};            //!< true during one forced update
    //! held while the two system lists grow or are read by the render thread
    tobrel::LockFlag systemListsLock{0};
    //! held by every reader and writer of renderState that may run beside the other thread
    tobrel::LockFlag renderStateLock{0};

    // Settings as the render side reads them. Scripts write `settings` on the Python thread at
    // any time; the Python thread publishes a copy (PublishSettings: at every post of a state,
    // redraw signal, idle call, image request), and each graphics update of the render side
    // starts from a copy of the published one (renderSettings), so a drawing never sees a
    // half-written value. The published copy carries no key-press function, so copying it
    // never touches Python. The render side never writes `settings`.
    VisualizationSettings publishedSettings; //!< guarded by settingsLock
    VisualizationSettings renderSettings;    //!< the render side's copy, valid during one update
    tobrel::LockFlag settingsLock{0};

    VisualizationSystemContainer() = default;
    //! copies the settings, the view and the flags; the lists refer to the same systems
    VisualizationSystemContainer(const VisualizationSystemContainer& other);
    VisualizationSystemContainer& operator=(const VisualizationSystemContainer&) = delete;
    ~VisualizationSystemContainer() override = default;

    //! appends one system's visualization under the list lock
    void AppendSystem(VisualizationSystem* visualizationSystem)
    {
        tobrel::LockGuard guard(systemListsLock);
        visualizationSystems.Append(visualizationSystem);
        graphicsDataList.Append(&visualizationSystem->GetGraphicsData());
    }
    //! empties both lists under the list lock (the objects belong to the systems)
    void ClearSystems()
    {
        tobrel::LockGuard guard(systemListsLock);
        visualizationSystems.Flush();
        graphicsDataList.Flush();
    }

    // ---- the renderer's interface ----
    //! zoom-all and forced-update requests, then the update of every system; the world basis
    //! goes into the first system's graphics when that system rebuilt
    void UpdateGraphicsData() override;
    //! view from the settings, fitted to the reference positions of the nodes with autoFitScene
    void InitializeView() override;
    void StopSimulation() override;
    //! StopSimulation of a window that closes because an error was reported: the solvers end the run as a failure
    void StopSimulationAfterError();
    void ContinueSimulation() override;
    void SetUpdateGraphicsDataNow() override { updateGraphicsDataNowRequest.store(true, std::memory_order_release); }
    void SaveImageFinished() override
    {
        saveImageRequest.store(false, std::memory_order_release);
        saveImageGraphicsReady.store(false, std::memory_order_release);
    }
    bool SaveImageRequest() override
    {
        return saveImageRequest.load(std::memory_order_acquire) && saveImageGraphicsReady.load(std::memory_order_acquire);
    }
    bool GetAndResetZoomAllRequest() override { return zoomAllRequest.exchange(false); }
    std::string GetComputationMessage(bool solverInformation, bool solutionInformation, bool solverTime) override;
    MainSystem* GetMainSystemBacklink(Index systemNumber) override;
    Index NumberOfSystems() override { return visualizationSystems.NumberOfItems(); }
    //! Python thread: false when no renderer runs (or it asked to stop); otherwise serves the
    //! render side's queues and drawing requests and returns true
    bool DoIdleOperations() override;

    virtual bool GetUpdateGraphicsDataNow() { return updateGraphicsDataNow.load(std::memory_order_acquire); }
    //! Python thread: forces an update, requests an image and waits for it, serving the
    //! drawing requests of the render side meanwhile
    virtual void RedrawAndSaveImage();
    virtual void Print(std::ostream& os) const;

    //! Python thread: makes the current settings the ones the next graphics update uses
    void PublishSettings();
    //! render side: copies the published settings into renderSettings
    const VisualizationSettings& TakeRenderSettings();

    //! serves what the render side queued for the Python thread: prints, request queues
    //! and drawing requests of every system (Python thread)
    void ServeRenderRequests();
    //! Python thread, while it waits for the render side: ServeRenderRequests, and one pass of a
    //! renderer without its own thread (which draws at once when an image is requested)
    void ServeRendererPass();
    //! Python thread: the settings changes of the render side (image counter, key toggles) into
    //! the script's settings, at once
    void ApplyRendererSettingsChanges();
    //! true while an image is requested: by RedrawAndSaveImage or by a solver's posting
    bool ImageRequested();

    //! a copy of the view taken under its lock
    RenderState GetRenderStateCopy()
    {
        tobrel::LockGuard guard(renderStateLock);
        return renderState;
    }
};

inline std::ostream& operator<<(std::ostream& os, const VisualizationSystemContainer& container)
{
    container.Print(os);
    return os;
}
