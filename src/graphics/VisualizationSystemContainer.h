// The visualization side of a system container: the graphics data and the
// visualization of every system, the visualization settings and the view of
// the render window. The render thread reads it through the renderer links.
#pragma once

#include "foundation/OutputStream.h"
#include "foundation/ResizableArray.h"
#include "graphics/GraphicsData.h"
#include "graphics/RenderState.h"
#include "graphics/RendererLink.h"
#include "graphics/VisualizationSystem.h"
#include "settings/VisualizationSettings.h"
#include "system/PostProcessData.h"
#include "system/SpinLock.h"

#include <atomic>
#include <string>

class VisualizationSystemContainer
{
public:
    ResizableArray<GraphicsData*> graphicsDataList;          //!< one per system, not owned
    VisualizationSettings settings;                          //!< Python property "visualizationSettings"
    RenderState renderState;                                 //!< view of the render window
    ResizableArray<VisualizationSystem*> visualizationSystems; //!< one per system, not owned
    std::atomic<bool> zoomAllRequest{false};                 //!< request: fit the scene into the window
    std::atomic<bool> updateGraphicsDataNow{false};          //!< request: rebuild all graphics now
    std::string computationMessage;                          //!< message text shown by the window
    std::atomic<bool> stopSimulationFlag{false};
    std::atomic<bool> saveImage{false};
    std::atomic<bool> saveImageOpenGL{false};
    std::atomic<bool> showHelpOnStartup{false};
    //! held while the two system lists grow or are read by the render thread, so
    //! that the renderer never reads storage that an AddSystem is moving
    tobrel::LockFlag systemListsLock{0};

    VisualizationSystemContainer() = default;
    //! copies the settings, the view and the flags; the lists refer to the same systems
    VisualizationSystemContainer(const VisualizationSystemContainer& other)
        : graphicsDataList(other.graphicsDataList), settings(other.settings), renderState(other.renderState),
          visualizationSystems(other.visualizationSystems), computationMessage(other.computationMessage)
    {
        zoomAllRequest.store(other.zoomAllRequest.load());
        updateGraphicsDataNow.store(other.updateGraphicsDataNow.load());
        stopSimulationFlag.store(other.stopSimulationFlag.load());
        saveImage.store(other.saveImage.load());
        saveImageOpenGL.store(other.saveImageOpenGL.load());
        showHelpOnStartup.store(other.showHelpOnStartup.load());
    }
    VisualizationSystemContainer& operator=(const VisualizationSystemContainer&) = delete;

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

    //! Python thread: false when no renderer runs; otherwise serves the drawing
    //! requests of every system and returns true
    bool DoIdleOperations()
    {
        for (const std::string& text : tobrel::renderer::TakeQueuedPrints()) { globalOutputStream << text; }
        if (!tobrel::renderer::WindowOpenAndRunning()) { return false; }
        for (VisualizationSystem* visualizationSystem : visualizationSystems) {
            if (visualizationSystem && visualizationSystem->postProcessData) {
                visualizationSystem->postProcessData->ProcessUserFunctionDrawing();
            }
        }
        return true;
    }

    //! the render window's continue command
    void ContinueSimulation()
    {
        for (VisualizationSystem* visualizationSystem : visualizationSystems) {
            if (visualizationSystem && visualizationSystem->postProcessData) {
                visualizationSystem->postProcessData->simulationPaused.store(false, std::memory_order_release);
            }
        }
    }
};
