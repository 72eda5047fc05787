// Hand-over record between the solver (Python thread) and the render window
// (render thread) of one system: the newest posted state, status texts, image
// requests, the pause/stop flags and the drawing request for Python drawing
// functions. Every field both threads touch is atomic or guarded by one of the
// three spin locks; no lock is nested in another.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "system/CSystemState.h"
#include "foundation/SpinLock.h"

#include <atomic>
#include <cstdint>
#include <string>

//! What the hand-over asks of the visualization of its system: the graphics layer implements it
//! (VisualizationSystem). Every operation runs on the Python thread.
class PostProcessVisualization
{
public:
    virtual ~PostProcessVisualization() = default;
    //! publishes the settings of the visualization container that serves the system, if there is one
    virtual void PublishSettings() = 0;
    //! true while a render window exists and its loop runs
    virtual bool RendererRunning() const = 0;
    //! one pass of the idle work of the serving container; false without one or when the window closed
    virtual bool DoIdleOperations() = 0;
    //! runs the drawing user functions of the shown objects that are no connectors
    virtual void RunUserFunctionDrawing() = 0;
    //! true while the serving container holds an image request that the renderer has not written yet
    virtual bool ImageSavePending() const = 0;
    //! one pass of the render side on the Python thread (draws and saves a frame for a renderer
    //! without its own thread); nothing without a serving container
    virtual void ServeRendererPass() = 0;
    //! hands the settings changes of the render window to the script's settings
    virtual void ApplyRendererSettingsChanges() = 0;
};

class PostProcessData
{
public:
    std::string visualizationMessage;                  //!< status text of the render window; guarded by accessMessage
    std::string solutionInformation;                   //!< second text below it; guarded by accessMessage
    CSystemState visualizationStateUpdate;             //!< state most recently posted; guarded by accessState
    std::atomic<bool> visualizationStateUpdateAvailable{false}; //!< posted state not yet picked up
    tobrel::LockFlag accessState{0};                   //!< lock of the posted state and the counters
    tobrel::LockFlag accessMessage{0};                 //!< lock of the two texts
    std::atomic<bool> postProcessDataReady{false};     //!< a state may be drawn
    std::atomic<std::uint64_t> updateCounter{1};       //!< number of the latest posted state
    std::atomic<std::uint64_t> recordImageCounter{0};  //!< equals updateCounter while an image is requested and not taken
    std::atomic<bool> simulationFinished{false};
    std::atomic<bool> stopSimulation{false};           //!< the render window (or Python) asks the solver to stop
    std::atomic<bool> stopSimulationByError{false};    //!< with stopSimulation: the window closed because an error was reported
    std::atomic<bool> simulationPaused{false};         //!< set during WaitForUserToContinue
    std::atomic<Real> visualizationTime{0.};           //!< time of the state last drawn
    PostProcessVisualization* visualizationSystem = nullptr; //!< not owned; the system's visualization, set when the system is created
    std::atomic<bool> requestUserFunctionDrawing{false}; //!< guarded by accessUserFunctionDrawing
    tobrel::LockFlag accessUserFunctionDrawing{0};     //!< held while the drawing functions run

    //! number of drawing-function runs in progress on the Python thread (of any system): while one
    //! runs, the render side waits for it, holding the graphics and the system lists
    static inline std::atomic<int> drawingFunctionsRunning{0};
    static bool DrawingFunctionsRunning() { return drawingFunctionsRunning.load(std::memory_order_acquire) > 0; }
    //! drawing-function runs of this system in progress: the render pass over its items waits for them,
    //! with the list of the objects it draws taken before they started
    std::atomic<int> ownDrawingFunctionsRunning{0};
    bool OwnDrawingFunctionsRunning() const { return ownDrawingFunctionsRunning.load(std::memory_order_acquire) > 0; }

    //! waits of the image hand-over: sleeps of 2 ms, at most this many
    static constexpr int recordImageMaxWaits = 1000;
    static constexpr int recordImageWaitMilliseconds = 2;
    //! sleep between two idle calls while paused
    static constexpr int pauseWaitMilliseconds = 20;

    PostProcessData() { Reset(); }
    PostProcessData(const PostProcessData&) = delete;
    PostProcessData& operator=(const PostProcessData&) = delete;

    //! all flags and counters to their start values, texts empty; keeps visualizationSystem and the posted state
    void Reset();

    void SetVisualizationMessage(const std::string& text);
    std::string GetVisualizationMessage();
    void SetSolutionInformation(const std::string& text);
    std::string GetSolutionInformation();

    //! Python thread: posts a copy of currentState for the renderer (the work of
    //! CSystem::UpdatePostProcessData). Waits (2 ms steps, at most 1000) while an
    //! image of the previous posting is pending, then warns once and posts anyway.
    void PostState(const CSystemState& currentState, bool recordImage);

    //! render side, step 1 of the graphics update: copies a newly posted state
    //! into visualizationState under accessState; true if one was copied
    bool TakePostedState(CSystemState& visualizationState);

    //! render side: if an image of the latest posting is requested, takes the
    //! request (decrements recordImageCounter) and returns true; raiseRequest (the
    //! container's image request) runs under the same lock, so that a waiter never
    //! sees the request neither pending here nor there
    template <typename RaiseRequest> bool TakeImageRequest(RaiseRequest&& raiseRequest)
    {
        tobrel::LockGuard guard(accessState);
        if (!ImageRequestPending()) { return false; }
        raiseRequest();
        recordImageCounter.fetch_sub(1, std::memory_order_acq_rel);
        return true;
    }
    bool TakeImageRequest() { return TakeImageRequest([]() {}); }

    //! true while the image requested with the latest posting has not been taken by the renderer
    bool ImageRequestPending() const
    {
        return recordImageCounter.load(std::memory_order_acquire) == updateCounter.load(std::memory_order_acquire);
    }

    //! Python thread: waits (2 ms steps, at most 1000) while the image of the latest posting is
    //! pending, serving the render side meanwhile (a renderer without its own thread draws and
    //! saves the frame in these passes); with untilWritten also until the renderer has written
    //! it. The image counter of the renderer reaches the script's settings before the return.
    //! False if the image is still pending at the end.
    bool WaitForRequestedImage(bool untilWritten);

    //! redraw signal: updateCounter += 1 and postProcessDataReady = true, under accessState
    void SendRedrawSignal();

    //! pauses the caller until the user continues in the render window; returns
    //! at once unless the system has a visualization, a render window exists and the renderer runs
    void WaitForUserToContinue();

    //! Python thread: runs the drawing user functions of the shown, non-connector
    //! objects when the render side requested it, then clears the request; nothing
    //! when called from a drawing function (the drawing is being served already)
    void ProcessUserFunctionDrawing();
};
