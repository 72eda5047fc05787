// Lifecycle and loop of the render window: start, render thread, passes, stop,
// shutdown, idle tasks, timed messages and prints (see GlfwRenderer.h).
#include "renderer/GlfwRenderer.h"
#include "foundation/ErrorReporting.h"
#include "foundation/OutputStream.h"
#include "foundation/Timer.h"
#include "graphics/RendererLink.h"
#include "graphics/VisualizationSystemContainer.h"
#include "renderer/RendererQueues.h"
#include "settings/VisualizationSettings.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <iostream>
#include <vector>

using namespace tobrel::renderer;

std::atomic<GLFWwindow*> GlfwRenderer::window{nullptr};
std::thread GlfwRenderer::renderThread;
std::atomic<bool> GlfwRenderer::stopRendererFlag{false};
std::atomic<bool> GlfwRenderer::verboseRenderer{false};
std::atomic<int> GlfwRenderer::rendererError{0};
std::atomic<int> GlfwRenderer::startState{0};
// Starts as true because no thread has run yet: the wait in the first SetupRenderer then passes at
// once instead of using up its time limit.
std::atomic<bool> GlfwRenderer::renderThreadFinished{true};
std::atomic<bool> GlfwRenderer::glfwInitialized{false};
std::atomic<bool> GlfwRenderer::userInputSignal{false};
std::atomic<bool> GlfwRenderer::pythonCommandRunning{false};
std::atomic<bool> GlfwRenderer::colorBarWarningShown{false};
std::atomic<bool> GlfwRenderer::circleWarningShown{false};
double GlfwRenderer::lastEventPollTime = 0.;
double GlfwRenderer::lastGraphicsUpdateTime = 0.;
int GlfwRenderer::frameCounter = 0;
tobrel::LockFlag GlfwRenderer::drawLock{0};
tobrel::LockFlag GlfwRenderer::messageLock{0};
tobrel::LockFlag GlfwRenderer::windowLock{0};
std::string GlfwRenderer::messageText;
double GlfwRenderer::messageEndTime = 0.;
float GlfwRenderer::fontScale = 1.f;
unsigned int GlfwRenderer::fontListBase = 0;
unsigned int GlfwRenderer::fontTextures[224] = {};
GlfwRenderer::MouseDrag GlfwRenderer::mouseDrag;
Vector2D GlfwRenderer::selectionPosition({0., 0.});

// Fills the members that have no initialiser in the struct. InitCreateWindow assigns a fresh
// record for a new window, so a drag begun in an earlier window does not go on in it.
GlfwRenderer::MouseDrag::MouseDrag()
{
    cursorPosition = Vector2D({0., 0.});
    pressPosition = Vector2D({0., 0.});
    for (Index i = 0; i < 16; i++) { rotationAtPress[i] = 0.f; }
}

namespace {
void SleepMilliseconds(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Both links are loaded anew at every use, because another container can be attached while the
// renderer runs; DoRendererTasks compares the pointer after serving the queues for this reason.
VisualizationSystemContainer* Container() { return links.visualizationSystemContainer.load(std::memory_order_acquire); }
VisualizationSettings* Settings() { return links.visualizationSettings.load(std::memory_order_acquire); }

//! settings changes of the render side, waiting for the Python thread
std::vector<std::function<void(VisualizationSettings&)>> settingsChanges;
// Guards settingsChanges, which the render side fills in ChangeSettings and the Python thread
// empties in ApplySettingsChanges.
tobrel::LockFlag settingsChangesLock{0};

//! progress prints of a verbose start
void VerbosePrint(const std::string& text)
{
    if (GlfwRenderer::verboseRenderer.load(std::memory_order_relaxed)) { GlfwRenderer::ThreadSafePrint(text); }
}

//! the system error of a failed start, by rendererError; otherwise names the other cause
void ReportStartFailure(const std::string& text, const char* otherCause)
{
    // Error 0 means that neither GLFW call failed, so the cause given by the caller is appended,
    // such as ": timeout" for a render thread that was too slow.
    const int error = GlfwRenderer::rendererError.load();
    if (error == 1) {
        SysError(text + ": glfwInit() failed");
    } else if (error == 2) {
        SysError(text + ": glfwCreateWindow() failed");
    } else {
        SysError(text + otherCause);
    }
}

bool StopRendererLink(const char* operation) { return GlfwRenderer::StopRenderer(operation); }
void DoRendererIdleTasksLink(double waitSeconds) { GlfwRenderer::DoRendererIdleTasks(waitSeconds); }
} // namespace

// The result points into the attached container and lives no longer than it. DoRendererTasks
// therefore fetches it again in each pass instead of keeping it.
VisualizationSettings* GlfwRenderer::RenderSettings()
{
    VisualizationSystemContainer* container = Container();
    return container ? &container->renderSettings : nullptr;
}

// The change runs on three objects in turn: the render copy, the published copy and later the
// script's settings. It must therefore work on its argument alone and hold no references that end
// with the caller. A toggle works this way: if the three agree on false, each becomes true.
void GlfwRenderer::ChangeSettings(std::function<void(VisualizationSettings&)> change)
{
    VisualizationSystemContainer* container = Container();
    if (container == nullptr) { return; }
    change(container->renderSettings);
    // the published copy too, so that the next update keeps the change until the Python
    // thread has applied it; one lock order: settingsLock, then the queue's lock
    tobrel::LockGuard guard(container->settingsLock);
    change(container->publishedSettings);
    tobrel::LockGuard queue(settingsChangesLock);
    settingsChanges.push_back(std::move(change));
}

// Runs the changes in the order they were queued, so that two toggles of one flag cancel out. A
// change must not call ChangeSettings from here: that would append to the vector while the loop
// walks through it.
void GlfwRenderer::ApplySettingsChanges(VisualizationSettings& settings)
{
    tobrel::LockGuard queue(settingsChangesLock);
    for (auto& change : settingsChanges) { change(settings); }
    settingsChanges.clear();
}

void GlfwRenderer::InstallLinks()
{
    applyRendererSettingsChangesFunction.store(&GlfwRenderer::ApplySettingsChanges, std::memory_order_release);
    stopRendererFunction.store(&StopRendererLink, std::memory_order_release);
    processRequestQueuesFunction.store(&ProcessAllRequestQueues, std::memory_order_release);
    doRendererIdleTasksFunction.store(&DoRendererIdleTasksLink, std::memory_order_release);
}

bool GlfwRenderer::RendererActive() { return rendererRunning.load(std::memory_order_acquire); }
bool GlfwRenderer::UseMultiThreadedRendering() { return useMultiThreadedRendering.load(std::memory_order_acquire); }
bool GlfwRenderer::RunsOnOwnThread()
{
    return UseMultiThreadedRendering() && window.load(std::memory_order_acquire) != nullptr && RendererActive();
}

// ---------------------------------------------------------------------------
bool GlfwRenderer::SetupRenderer(bool verbose)
{
    // An error flag left from an earlier run would end the render loop before its first frame.
    globalPyRuntimeErrorFlag.store(false, std::memory_order_release);
    if (RendererActive()) {
        PyWarning("OpenGL renderer already active");
        return false;
    }
    verboseRenderer.store(verbose);
    colorBarWarningShown.store(false);
    circleWarningShown.store(false);
    VisualizationSystemContainer* container = Container();
    VisualizationSettings* settings = Settings();
    if (container == nullptr || settings == nullptr || links.renderState.load(std::memory_order_acquire) == nullptr) {
        PyError("No SystemContainer has been attached to renderer (or it has been detached). Renderer cannot be started without SystemContainer.");
        return false;
    }
    // a render thread of an earlier start (also an abandoned one) must have ended
    if (!WaitForRenderThreadEnd(2000)) {
        SysError("Start of OpenGL renderer failed: the previous render thread is still running");
        return false;
    }
    // no window thread runs from here on until the start below
    lastEventPollTime = lastGraphicsUpdateTime = GetTimeInSeconds() - 1000.; // the first pass updates at once
    pythonCommandRunning.store(false);
    // Must come before the window is created: InitCreateWindow reads the render settings and the
    // window size that belong to this view.
    container->InitializeView();
    // These three are reset before a thread can start. An old error would end the wait below at
    // once, an old stop request would end the new loop, and a startState other than 0 would make
    // the new thread destroy its own window.
    rendererError.store(0);
    stopRendererFlag.store(false);
    startState.store(0);

    if (verbose) { globalOutputStream << "Setup OpenGL renderer ...\n"; }
    const bool multiThreaded = settings->general.useMultiThreadedRendering;
    // The mode is frozen here for the life of the window. StopRenderer and the idle tasks read
    // this copy, so a later change of the setting cannot make them treat a threaded window as a
    // single-threaded one.
    useMultiThreadedRendering.store(multiThreaded, std::memory_order_release);
    if (settings->general.showHelpOnStartup > 0) {
        ShowMessage("press H for help on keyboard and mouse functionality", (double)settings->general.showHelpOnStartup);
    }

    if (multiThreaded) {
        // Cleared before the thread exists. Cleared afterwards, it could overwrite the true of a
        // thread that failed quickly, and later waits would take that thread for a running one.
        renderThreadFinished.store(false, std::memory_order_release);
        renderThread = std::thread(&GlfwRenderer::RenderThreadMain);
        // The timeout counts milliseconds, polled in steps of 10: 2505 gives 250 polls, and a
        // value below 10 gives none, so that the start is decided at once.
        const int n = settings->window.startupTimeout / 10;
        int k = 1;
        for (; k <= n; k++) {
            if (RendererActive() || rendererError.load() > 0) { break; }
            SleepMilliseconds(10);
        }
        // either the thread claimed the window (1) or the start is abandoned (2): a thread that
        // finds the start abandoned closes its window again instead of showing it
        int expected = 0;
        // Both threads try to move startState away from 0 and exactly one succeeds. If the thread
        // failed before it claimed the window, the state is still 0 and the start counts as
        // abandoned, which leads to the error report below.
        const bool abandoned = startState.compare_exchange_strong(expected, 2);
        if (verbose) { globalOutputStream << "waited for " << 10 * k << " milliseconds \n"; }
        if (!abandoned) {
            // the window thread got there first; wait the few steps until it is active
            for (int i = 0; i < 200 && !RendererActive() && rendererError.load() == 0 && !renderThreadFinished.load(); i++) {
                SleepMilliseconds(5);
            }
        }
        if (RendererActive()) {
            if (verbose) { globalOutputStream << "OpenGL renderer started!\n"; }
            return true;
        }
        ReportStartFailure("Start of OpenGL renderer failed", ": timeout");
        // The thread object stays joinable here; the next SetupRenderer or StopRenderer waits for
        // its end and joins it.
        return false;
    }

    // Without a render thread this call returns once the window is set up; the passes then come
    // from DoRendererIdleTasks.
    InitCreateWindow();
    if (RendererActive()) {
        if (verbose) { globalOutputStream << "Single-threaded OpenGL renderer started!\n"; }
        return true;
    }
    ReportStartFailure("Start of Single-threaded OpenGL renderer failed", "");
    return false;
}

// InitCreateWindow contains the whole life of a threaded window, loop and shutdown included.
// Setting the flag after it returns covers the failed starts as well.
void GlfwRenderer::RenderThreadMain()
{
    InitCreateWindow();
    renderThreadFinished.store(true, std::memory_order_release);
}

// Returns false without joining when the time is up. The caller must then not assign a new thread
// to renderThread, since assigning to a joinable std::thread terminates the process; SetupRenderer
// gives up in that case, and StopRenderer detaches.
bool GlfwRenderer::WaitForRenderThreadEnd(int maxMilliseconds)
{
    // also a thread that a stop had to leave running (detached) must have ended
    for (int waited = 0; !renderThreadFinished.load(std::memory_order_acquire) && waited < maxMilliseconds; waited += 5) {
        SleepMilliseconds(5);
    }
    if (!renderThreadFinished.load(std::memory_order_acquire)) { return false; }
    if (renderThread.joinable()) { renderThread.join(); } // the thread has done its last act: the join returns at once
    return true;
}

// Every failure leaves through a return with rendererRunning still false, which is how
// SetupRenderer notices it; rendererError tells the cause. In multi-threaded mode a successful
// call returns only after the window has been shut down.
void GlfwRenderer::InitCreateWindow()
{
    const bool multiThreaded = UseMultiThreadedRendering();
    VisualizationSettings* settings = RenderSettings(); // taken by InitializeView in SetupRenderer
    VisualizationSystemContainer* container = Container();
    if (settings == nullptr || container == nullptr) {
        rendererError.store(2);
        return;
    }
    VerbosePrint("InitCreateWindow");
    // GLFW accepts this callback before glfwInit, so the messages of a failing initialisation are
    // printed too.
    glfwSetErrorCallback(&GlfwRenderer::ErrorCallback);
    // a display connection refused right after the previous window closed succeeds a moment later
    bool initialized = glfwInit();
    if (!initialized) {
        SleepMilliseconds(100);
        initialized = glfwInit();
    }
    if (!initialized) {
        VerbosePrint("glfwInit failed");
        rendererError.store(1);
        return;
    }
    glfwInitialized.store(true);

    glfwDefaultWindowHints();
    const int samples = settings->openGL.multiSampling;
    // Other values, such as 3 or 32, leave multisampling off; the same flag decides below whether
    // the GL state is enabled.
    const bool multiSampling = samples == 2 || samples == 4 || samples == 8 || samples == 16;
    if (multiSampling) {
        glfwWindowHint(GLFW_SAMPLES, samples);
        VerbosePrint("enable GL_MULTISAMPLE");
    }
    if (settings->window.alwaysOnTop) {
        glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
        VerbosePrint("enable GLFW_FLOATING");
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE); // shown below, once it is set up

    int width, height;
    {
        tobrel::LockGuard guard(container->renderStateLock);
        // Keeps the stored size within the limits set on the window below: a width of 0 becomes 2
        // and 20000 becomes 16384. GLFW refuses to create a window whose width or height is not
        // positive.
        width = std::min(std::max(container->renderState.currentWindowSize[0], 2), 16384);
        height = std::min(std::max(container->renderState.currentWindowSize[1], 2), 9216);
    }
    GLFWwindow* newWindow = glfwCreateWindow(width, height, "Tobrel OpenGL window", nullptr, nullptr);
    if (newWindow == nullptr) {
        rendererError.store(2);
        // GLFW is ended here because ShutdownRenderer is not reached on this path. Clearing the
        // flag keeps a later shutdown from terminating it a second time.
        glfwTerminate();
        glfwInitialized.store(false);
        // The render thread must stay away from Python, so it writes to the standard output;
        // SetupRenderer reports the failure on the Python thread from rendererError.
        if (multiThreaded) {
            std::cout << "GLFWRenderer::InitCreateWindow: Render window could not be created" << std::endl;
        } else {
            SysError("GLFWRenderer::InitCreateWindow: Render window could not be created");
        }
        return;
    }
    VerbosePrint("glfwCreateWindow(...) successful");
    glfwSetWindowSizeLimits(newWindow, 2, 2, 16384, 9216);
    VerbosePrint("glfwSetWindowSizeLimits(...) successful");

    glfwSetKeyCallback(newWindow, &GlfwRenderer::KeyCallback);
    glfwSetScrollCallback(newWindow, &GlfwRenderer::ScrollCallback);
    glfwSetMouseButtonCallback(newWindow, &GlfwRenderer::MouseButtonCallback);
    glfwSetCursorPosCallback(newWindow, &GlfwRenderer::CursorPosCallback);
    VerbosePrint("mouse and key callbacks successful");
    glfwSetWindowCloseCallback(newWindow, &GlfwRenderer::WindowCloseCallback);
    glfwSetWindowRefreshCallback(newWindow, &GlfwRenderer::WindowRefreshCallback);
    VerbosePrint("window callbacks successful");

    // The GL calls and the font setup below act on the context that is current on this thread, so
    // none of them may move above this line.
    glfwMakeContextCurrent(newWindow);
    VerbosePrint("glfwMakeContextCurrent(...) successful");
    InstallWindowSystemErrorHandler(true);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    // Keeps normals at unit length when the model-view matrix scales, which would otherwise change
    // the brightness of lit surfaces.
    glEnable(GL_NORMALIZE);
    if (multiSampling) { glEnable(0x809D); } // GL_MULTISAMPLE

    fontScale = 1.f;
    if (settings->general.useWindowsMonitorScaleFactor) {
        float xScale = 1.f, yScale = 1.f;
        glfwGetWindowContentScale(newWindow, &xScale, &yScale);
        // Takes the mean of the two directions: 1.25 and 1.75 give 1.5.
        fontScale = 0.5f * (xScale + yScale);
    }
    InitFontBitmap();
    VerbosePrint("InitFontBitmap(...) successful");

    if (settings->window.showWindow) {
        glfwShowWindow(newWindow);
        glfwFocusWindow(newWindow);
    } else {
        glfwIconifyWindow(newWindow);
    }
    if (settings->window.maximize) { glfwMaximizeWindow(newWindow); }

    frameCounter = 0;
    mouseDrag = MouseDrag();
    if (multiThreaded) {
        // a start the Python thread has given up must not leave a window behind its reported failure
        int expected = 0;
        if (!startState.compare_exchange_strong(expected, 1)) {
            // Undoes the setup in reverse: the fonts go while their context is still current, then
            // the window, then GLFW. The window pointer has not been published yet, so no other
            // thread can hold it.
            DeleteFonts();
            glfwDestroyWindow(newWindow);
            glfwTerminate();
            glfwInitialized.store(false);
            return;
        }
    }
    // The pointers are stored before rendererRunning, so that a thread which sees the renderer as
    // active also finds its window.
    window.store(newWindow, std::memory_order_release);
    links.window.store(newWindow, std::memory_order_release);
    rendererRunning.store(true, std::memory_order_release);

    if (multiThreaded) {
        VerbosePrint("InitCreateWindow finished: Starting renderer loop");
        while (!glfwWindowShouldClose(newWindow) && !stopRendererFlag.load(std::memory_order_acquire) &&
               !globalPyRuntimeErrorFlag.load(std::memory_order_acquire)) {
            DoRendererTasks();
            if (!RendererActive()) { break; }
        }
        // Shutdown runs here, on the thread that created the window and holds its context;
        // StopRenderer merely asks for it and waits.
        ShutdownRenderer();
    } else {
        VerbosePrint("InitCreateWindow finished: Ready to update window using ");
    }
}

// One pass: update, draw, save an image. A render thread is paced by the event wait at the end,
// whereas the single-threaded mode is paced by the time checks at the start and often returns
// without drawing.
void GlfwRenderer::DoRendererTasks()
{
    GLFWwindow* currentWindow = window.load(std::memory_order_acquire);
    VisualizationSettings* settings = RenderSettings();
    VisualizationSystemContainer* container = Container();
    if (currentWindow == nullptr || settings == nullptr || container == nullptr) { return; }
    const double interval = settings->general.graphicsUpdateInterval;
    const double t = GetTimeInSeconds();
    const bool multiThreaded = UseMultiThreadedRendering();

    if (!multiThreaded) {
        // Events are polled at most every 10 ms: after a poll at 20.000 s, a pass at 20.005 s
        // skips this and one at 20.012 s polls again.
        if (t >= lastEventPollTime + 0.01) {
            glfwPollEvents();
            lastEventPollTime = t;
            // key-press functions and dialogs, outside GLFW's callbacks: they may stop, restart or serve the window
            ProcessAllRequestQueues();
            // stopped (or started anew) meanwhile, or another container attached: this pass is over
            if (window.load(std::memory_order_acquire) != currentWindow || Container() != container || !RendererActive()) { return; }
        }
        // a requested image is drawn at once: the Python thread waits for it
        if (!(t >= lastGraphicsUpdateTime + interval || userInputSignal.load() || container->ImageRequested())) { return; }
        if (window.load(std::memory_order_acquire) == nullptr) { return; } // a callback closed it
    }

    // The order matters: ZoomAll fits the view to the primitives, so these must be up to date
    // first, and SaveImage needs the capture taken while the frame is drawn.
    container->UpdateGraphicsData();
    if (container->GetAndResetZoomAllRequest()) { ZoomAll(); }
    Render(currentWindow);
    SaveImage();
    // Takes the time from the start of the pass, so that drawing counts towards the interval: with
    // 0.1 s and a frame of 0.04 s, the next one is due 0.06 s after this one ends.
    lastGraphicsUpdateTime = t;
    userInputSignal.store(false);

    // Input or the empty event posted by StopRenderer ends the wait early. The lower bound turns
    // an interval of 0 into 1 ms, so that the loop does not spin without a pause.
    if (multiThreaded) { glfwWaitEventsTimeout(std::max(interval, 0.001)); }
}

bool GlfwRenderer::StopRenderer(const char* operation)
{
    if (window.load(std::memory_order_acquire) == nullptr) {
        // a start that timed out may still have its thread: let it end
        if (renderThread.joinable()) { WaitForRenderThreadEnd(1000); }
        return true;
    }
    stopRendererFlag.store(true, std::memory_order_release);
    {
        // The pointer is read again under the lock that ShutdownRenderer holds while destroying
        // the window. Without it the window could vanish between the test and the call that flags
        // it.
        tobrel::LockGuard guard(windowLock);
        if (GLFWwindow* current = window.load(std::memory_order_acquire)) {
            glfwSetWindowShouldClose(current, GLFW_TRUE);
            if (UseMultiThreadedRendering()) { glfwPostEmptyEvent(); }
        }
    }
    // No other thread owns the window in this mode, so it is destroyed right here and there is
    // nothing to wait for.
    if (!UseMultiThreadedRendering()) {
        ShutdownRenderer();
        return true;
    }
    int i = 0;
    for (; i < 100 && RendererActive(); i++) { SleepMilliseconds(10); }
    const bool stopped = !RendererActive();
    // Cleared here too, so that the graphics side loses the window even if the thread is still
    // busy with a frame and has not reached its own shutdown.
    links.window.store(nullptr, std::memory_order_release);
    // bounded: a thread that does not end in time is left to end by itself
    if (!WaitForRenderThreadEnd(2000) && renderThread.joinable()) { renderThread.detach(); }
    if (!stopped) {
        SysError(std::string(operation) + ": OpenGL Renderer could not be stopped safely: the render window is still drawing a frame "
                 "1 s after it was asked to close (a large scene in a software renderer); it closes once that frame is drawn. "
                 "Nothing else was changed: try again then");
    }
    return stopped;
}

// Runs on the window thread. The steps for the window and for GLFW test whether there is something
// to undo, so DoRendererIdleTasks can call it when the window is already gone. The error flag is
// read but not cleared; the next SetupRenderer does that.
void GlfwRenderer::ShutdownRenderer()
{
    const bool becauseOfError = globalPyRuntimeErrorFlag.load(std::memory_order_acquire);
    if (becauseOfError) { ThreadSafePrint("render window stopped because of error"); }
    if (VisualizationSystemContainer* container = Container()) {
        // a run stopped this way did not end as the user asked: it is a failure
        if (becauseOfError) { container->StopSimulationAfterError(); }
        else { container->StopSimulation(); }
    }

    GLFWwindow* current = window.load(std::memory_order_acquire);
    if (current != nullptr) {
        // Fonts are objects of the GL context: they can be deleted only while it is current, and
        // must go before the window takes the context with it.
        if (glfwGetCurrentContext() == current) { DeleteFonts(); }
        tobrel::LockGuard guard(windowLock);
        glfwDestroyWindow(current);
        window.store(nullptr, std::memory_order_release);
    }
    links.window.store(nullptr, std::memory_order_release);
    // The renderer counts as inactive from here on, although GLFW is terminated a few steps later.
    // For this reason StopRenderer and SetupRenderer also wait for the thread's end and do not
    // rely on RendererActive alone.
    rendererRunning.store(false, std::memory_order_release);
    stopRendererFlag.store(false, std::memory_order_release);
    ForgetWindowSystemDisplay();
    // The exchange lets one call terminate GLFW for each successful initialisation, however often
    // the shutdown runs.
    if (glfwInitialized.exchange(false)) { glfwTerminate(); }
}

// Serves the window from the Python thread until the time is up or the window ends. In
// single-threaded mode, leaving for a reason other than the time limit also shuts the renderer
// down.
void GlfwRenderer::DoRendererIdleTasks(double waitSeconds)
{
    // a wait that is not a number would never end (and an infinite one is the -1 of the window's end)
    if (!std::isfinite(waitSeconds)) {
        std::ostringstream text;
        text << waitSeconds;
        PyError("DoRendererIdleTasks: waitSeconds must be a finite number of seconds (0: one pass, -1: until the window is closed), "
                "but received " + text.str());
        return;
    }
    const double t0 = GetTimeInSeconds();
    const bool multiThreaded = UseMultiThreadedRendering();
    if (!RendererActive()) {
        if (!multiThreaded) { ShutdownRenderer(); }
        return;
    }
    bool timeLimitReached = false;
    auto running = []() {
        GLFWwindow* current = window.load(std::memory_order_acquire);
        return current != nullptr && !glfwWindowShouldClose(current) && !stopRendererFlag.load(std::memory_order_acquire) &&
               !globalPyRuntimeErrorFlag.load(std::memory_order_acquire);
    };
    while (running()) {
        if (multiThreaded) {
            // The render thread draws by itself, so the Python thread has just its own idle work
            // to do here.
            if (VisualizationSystemContainer* container = Container()) { container->DoIdleOperations(); }
        } else {
            DoRendererTasks();
        }
        // Tested after the work, so that 0 still gives a full pass. Exactly -1 means no limit;
        // another negative value such as -2 lies in the past at once and ends after one pass.
        if (waitSeconds != -1. && GetTimeInSeconds() > t0 + waitSeconds) {
            timeLimitReached = true;
            break;
        }
        SleepMilliseconds(5);
        if (!RendererActive()) { break; }
    }
    // If the window was asked to close in the very pass in which the time ran out, the close wins
    // and the shutdown below still happens.
    if (timeLimitReached && running() && RendererActive()) { return; }
    if (!multiThreaded) { ShutdownRenderer(); }
}

void GlfwRenderer::UpdateGraphicsDataNow()
{
    if (VisualizationSystemContainer* container = Container()) { container->SetUpdateGraphicsDataNow(); }
}

// Callers pass the text without a line end, since both branches append one.
void GlfwRenderer::ThreadSafePrint(const std::string& text)
{
    // the text travels as data to the Python thread, which prints it in its idle work;
    // the window thread never touches the output stream (it hands lines to Python)
    if (UseMultiThreadedRendering()) {
        QueuePythonPrint(text + "\n");
    } else {
        globalOutputStream << text << "\n";
    }
}

// Replaces the message shown before. A timeout of 0 stores 0 instead of a time, which marks a
// message without an end; 5 s at time 100 stores 105.
void GlfwRenderer::ShowMessage(const std::string& text, double timeoutSeconds)
{
    tobrel::LockGuard guard(messageLock);
    messageText = text;
    messageEndTime = (timeoutSeconds != 0.) ? GetTimeInSeconds() + timeoutSeconds : 0.;
}

// Returns a copy made under the lock, because another thread may replace the text right
// afterwards.
std::string GlfwRenderer::GetMessageText()
{
    tobrel::LockGuard guard(messageLock);
    return messageText;
}

void GlfwRenderer::ErrorCallback(int /*code*/, const char* description)
{
    std::cout << (description ? description : "") << std::endl;
}

// GLFW has already set the close flag when it calls this. Taking it back keeps the loops running,
// so the window's close button shows a hint and does not end the renderer. The hint is held back
// while a Python command runs.
void GlfwRenderer::WindowCloseCallback(GLFWwindow* closingWindow)
{
    glfwSetWindowShouldClose(closingWindow, GLFW_FALSE);
    if (!pythonCommandRunning.load()) { ShowMessage("PRESS ESC or Q to close window!", 5); }
}

// Called from within GLFW's event processing when the contents need redrawing. It draws the data
// already at hand, without the update and image steps of a regular pass.
void GlfwRenderer::WindowRefreshCallback(GLFWwindow* refreshedWindow) { Render(refreshedWindow); }
