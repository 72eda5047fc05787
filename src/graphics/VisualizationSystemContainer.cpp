// Graphics update of all systems, view initialisation, idle work of the Python
// thread and the image request (see VisualizationSystemContainer.h).
#include "graphics/VisualizationSystemContainer.h"
#include "foundation/ErrorReporting.h"
#include "primitives/GraphicsPrimitives.h"
#include "system/CNode.h"
#include "system/CSystem.h"
#include "system/CSystemData.h"
#include "system/PostProcessData.h"
#include "system/MainSystemBase.h"

#include <Python.h>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

// Settings, view state and request flags pass here between the Python thread, which runs scripts,
// and the render side, which draws. PublishSettings copies the script's settings under a lock, and
// each graphics update starts by taking that copy, so publishing has to come before an update that
// should see new values. Requests are atomic flags: the Python side raises them,
// UpdateGraphicsData consumes the zoom and update requests, and SaveImageFinished clears those of
// an image. In the other direction, prints, queued requests and drawing functions wait until the
// Python thread serves them in DoIdleOperations or while it waits in RedrawAndSaveImage. The
// system lists, the view and the settings each have their own lock.
VisualizationSystemContainer::VisualizationSystemContainer(const VisualizationSystemContainer& other)
    : VisualizationSystemContainerBase(), graphicsDataList(other.graphicsDataList), settings(other.settings),
      renderState(other.renderState), visualizationSystems(other.visualizationSystems)
{
    // Atomics cannot be copied as members, so each value is loaded and stored singly. The
    // published and render settings are not taken over and start with defaults until the first
    // PublishSettings on the new object.
    zoomAllRequest.store(other.zoomAllRequest.load());
    updateGraphicsDataNowRequest.store(other.updateGraphicsDataNowRequest.load());
    saveImageRequest.store(other.saveImageRequest.load());
    saveImageGraphicsReady.store(other.saveImageGraphicsReady.load());
    stopSimulationFlag.store(other.stopSimulationFlag.load());
    updateGraphicsDataNow.store(other.updateGraphicsDataNow.load());
}

void VisualizationSystemContainer::PublishSettings()
{
    tobrel::LockGuard guard(settingsLock);
    // Pending changes of the renderer go into the settings before the copy is made, under the same
    // lock; the other way round, the published copy would lack them until the next call. The
    // pointer is null when no renderer has registered its function.
    if (auto apply = tobrel::renderer::applyRendererSettingsChangesFunction.load(std::memory_order_acquire)) { apply(settings); }
    publishedSettings = settings;
    publishedSettings.window.keyPressUserFunction = nullptr; // the copy never calls Python
}

const VisualizationSettings& VisualizationSystemContainer::TakeRenderSettings()
{
    tobrel::LockGuard guard(settingsLock);
    // The returned reference points to a member that the next call overwrites, so a caller that
    // needs stable values across such a call must copy them.
    renderSettings = publishedSettings;
    return renderSettings;
}

void VisualizationSystemContainer::UpdateGraphicsData()
{
    // PyGILState_Check is asked only once the interpreter is initialized. A thread without the GIL
    // skips publishing and draws with the settings published last.
    if (Py_IsInitialized() && PyGILState_Check()) { PublishSettings(); } // running on the Python thread: the script's settings as they are
    const VisualizationSettings& s = TakeRenderSettings();
    // The exchange reads and clears in one step, so a request raised just afterwards is kept for
    // the next update instead of being lost.
    if (zoomAllRequest.exchange(false)) { InitializeView(); }
    if (updateGraphicsDataNowRequest.exchange(false)) { updateGraphicsDataNow.store(true, std::memory_order_release); }
    if (saveImageRequest.load(std::memory_order_acquire)) { saveImageGraphicsReady.store(true, std::memory_order_release); }

    // Taken only now because InitializeView above acquires the same lock itself; the two uses must
    // not nest.
    tobrel::LockGuard lists(systemListsLock);
    for (Index i = 0; i < visualizationSystems.NumberOfItems(); i++) {
        VisualizationSystem* system = visualizationSystems[i];
        const bool rebuilt = system->UpdateGraphicsData(*this);
        // The basis belongs to the first system alone and is added only after that system rebuilt
        // its graphics, so unchanged graphics do not get it a second time. With a basis size of 2,
        // the value passed after the length is 0.005 * 2 = 0.01.
        if (i == 0 && rebuilt && s.general.drawWorldBasis) {
            GraphicsData& data = system->graphicsData;
            tobrel::LockGuard guard(data.dataLock);
            const Real length = s.general.worldBasisSize;
            DrawOrthonormalBasis(Vector3D({0., 0., 0.}), Matrix3D(3, 3, {1., 0., 0., 0., 1., 0., 0., 0., 1.}), length, 0.005 * length,
                                 data, ComputeItemID(-1, 0, 0), 1.f, true, 12, 2.5, -1);
        }
    }
    // Cleared after the loop, so that one request forces exactly one pass over the systems.
    updateGraphicsDataNow.store(false, std::memory_order_release);
}

void VisualizationSystemContainer::InitializeView()
{
    if (Py_IsInitialized() && PyGILState_Check()) { PublishSettings(); }
    const VisualizationSettings s = TakeRenderSettings(); // a copy: InitializeView may run inside an update
    // Kept unchanged to the end, where KeepFiniteView needs it as the fallback.
    const RenderState previous = GetRenderStateCopy();
    RenderState view = previous;
    view.centerPoint = s.openGL.initialCenterPoint;
    view.zoom = s.openGL.initialZoom;
    view.maxSceneSize = s.openGL.initialMaxSceneSize;
    // A configured size of zero or less becomes 1, so neither window dimension can be empty.
    for (Index i = 0; i < 2; i++) { view.currentWindowSize[i] = std::max((int)s.window.renderWindowSize[i], 1); }
    for (Index i = 0; i < 16; i++) { view.modelRotation[i] = 0.f; }
    for (Index row = 0; row < 3; row++) {
        for (Index column = 0; column < 3; column++) {
            // The 3x3 rotation goes into the upper left of a 4x4 matrix stored in 16 values: row
            // 1, column 2 moves from index 5 to index 6. The remaining entries stay 0 except the
            // last, which is set to 1 below.
            view.modelRotation[4 * row + column] = s.openGL.initialModelRotation.GetDataPointer()[3 * row + column];
        }
    }
    view.modelRotation[15] = 1.f;

    if (s.general.autoFitScene) {
        // The box starts inverted, so the first accepted node replaces both corners. Nodes at
        // (0,0,0) and (3,4,0) leave exactly these two points as minimum and maximum.
        Vector3D minimum({1e30, 1e30, 1e30}), maximum({-1e30, -1e30, -1e30});
        {
            tobrel::LockGuard lists(systemListsLock);
            for (VisualizationSystem* system : visualizationSystems) {
                if (system->cSystemData == nullptr) { continue; }
                // The build lock is taken inside the list lock; code that needs both must keep
                // this order, or two threads could block each other.
                tobrel::LockGuard build(system->buildLock);
                for (CNode* node : system->cSystemData->GetCNodes()) {
                    // The group is tested as a bit mask, since a node may belong to several
                    // groups. The cast that follows drops nodes that have the bit but not the
                    // class that offers a position.
                    if (node == nullptr || !((Index)node->GetNodeGroup() & (Index)CNodeGroup::ODE2variables)) { continue; }
                    const CNodeODE2* nodeODE2 = dynamic_cast<const CNodeODE2*>(node);
                    if (nodeODE2 == nullptr) { continue; }
                    const Vector3D p = nodeODE2->GetPosition(ConfigurationType::Reference);
                    // A single infinite coordinate would stretch the box without limit, so such a
                    // node is left out of the fit.
                    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) { continue; }
                    for (Index k = 0; k < 3; k++) {
                        minimum[k] = std::min(minimum[k], p[k]);
                        maximum[k] = std::max(maximum[k], p[k]);
                    }
                }
            }
        }
        // The corners still hold their start values when no node was accepted; a unit box then
        // stands in, with its centre at 0.5 on each axis.
        if (maximum == Vector3D({-1e30, -1e30, -1e30}) || minimum == Vector3D({1e30, 1e30, 1e30})) {
            minimum = Vector3D({0., 0., 0.});
            maximum = Vector3D({1., 1., 1.});
        } else if (minimum == maximum) {
            // A single point, or several at the same place, has no extent. The box becomes a cube
            // of side 1 around it, so the centre is kept and the diagonal is about 1.73.
            minimum -= Vector3D({0.5, 0.5, 0.5});
            maximum += Vector3D({0.5, 0.5, 0.5});
        }
        // in double up to the end: a model near the float range (or a minimum scene size that is not
        // finite) gives a size or centre beyond it, which then keeps the value the view had
        const double floatRange = (double)std::numeric_limits<float>::max();
        const Vector3D center = 0.5 * (minimum + maximum);
        // A centre given in the settings takes precedence: the fitted one is used only if all
        // three components are exactly 0.
        if (view.centerPoint[0] == 0.f && view.centerPoint[1] == 0.f && view.centerPoint[2] == 0.f &&
            std::fabs(center[0]) <= floatRange && std::fabs(center[1]) <= floatRange && std::fabs(center[2]) <= floatRange) {
            view.centerPoint = Float3(center);
        }
        // The size is the box diagonal, but at least the minimum scene size. A box of 3 x 4 x 0
        // with a minimum of 0.1 gives a size of 5 and a zoom of 2.5, replacing the initial values
        // from the settings.
        const double sceneSize = std::max((maximum - minimum).GetL2Norm(), (double)s.general.minSceneSize);
        if (sceneSize <= floatRange) {
            view.maxSceneSize = (float)sceneSize;
            view.zoom = (float)(0.5 * sceneSize);
        }
    }
    // initial values of the settings that are not finite keep the view as it was
    view.KeepFiniteView(previous);
    tobrel::LockGuard guard(renderStateLock);
    renderState = view;
}

void VisualizationSystemContainer::StopSimulation()
{
    // DoIdleOperations consumes this flag: it clears it and returns false once.
    stopSimulationFlag.store(true, std::memory_order_release);
    tobrel::LockGuard lists(systemListsLock);
    for (VisualizationSystem* system : visualizationSystems) { system->StopSimulation(); }
}

void VisualizationSystemContainer::StopSimulationAfterError()
{
    {
        // The inner block releases the list lock before StopSimulation takes it again. The error
        // marks are set first, so a solver that notices the stop can already find its cause.
        tobrel::LockGuard lists(systemListsLock);
        for (VisualizationSystem* system : visualizationSystems) {
            if (system->postProcessData) { system->postProcessData->stopSimulationByError.store(true, std::memory_order_release); }
        }
    }
    StopSimulation();
}

void VisualizationSystemContainer::ContinueSimulation()
{
    tobrel::LockGuard lists(systemListsLock);
    for (VisualizationSystem* system : visualizationSystems) {
        if (system->postProcessData) { system->postProcessData->simulationPaused.store(false, std::memory_order_release); }
    }
}

std::string VisualizationSystemContainer::GetComputationMessage(bool solverInformation, bool solutionInformation, bool solverTime)
{
    tobrel::LockGuard lists(systemListsLock);
    // Only the first system supplies the message; without systems the text is empty.
    if (visualizationSystems.NumberOfItems() == 0) { return std::string(); }
    return visualizationSystems[0]->GetComputationMessage(solverInformation, solutionInformation, solverTime);
}

MainSystem* VisualizationSystemContainer::GetMainSystemBacklink(Index systemNumber)
{
    tobrel::LockGuard lists(systemListsLock);
    // Null means either that the number lies beyond the list or that the system has no backlink,
    // so callers must check the result.
    if (systemNumber >= visualizationSystems.NumberOfItems()) { return nullptr; }
    MainSystemBase* backlink = visualizationSystems[systemNumber]->mainSystemBacklink;
    return backlink ? &backlink->GetMainSystem() : nullptr;
}

void VisualizationSystemContainer::ServeRenderRequests()
{
    for (const std::string& text : tobrel::renderer::TakeQueuedPrints()) { globalOutputStream << text; }
    if (auto serveQueues = tobrel::renderer::processRequestQueuesFunction.load(std::memory_order_acquire)) { serveQueues(); }
    // the list is read without its lock: only this (Python) thread changes it
    for (VisualizationSystem* system : visualizationSystems) {
        // Drawing functions run here without the list lock held, so they do not block a render
        // thread that needs it.
        if (system->postProcessData) { system->postProcessData->ProcessUserFunctionDrawing(); }
    }
}

void VisualizationSystemContainer::ServeRendererPass()
{
    // a drawing function runs inside the pass that would be served: nothing to serve from there
    if (!tobrel::renderer::WindowOpenAndRunning() || PostProcessData::DrawingFunctionsRunning()) { return; }
    ServeRenderRequests();
    // A renderer with its own thread draws by itself; otherwise this call gives it the pass it
    // needs to progress.
    if (!tobrel::renderer::useMultiThreadedRendering.load(std::memory_order_acquire)) {
        if (auto idle = tobrel::renderer::doRendererIdleTasksFunction.load(std::memory_order_acquire)) { idle(0.); }
    }
}

void VisualizationSystemContainer::ApplyRendererSettingsChanges()
{
    tobrel::LockGuard guard(settingsLock);
    // Unlike PublishSettings, this updates the script's settings only; the published copy stays as
    // it is until the next publishing.
    if (auto apply = tobrel::renderer::applyRendererSettingsChangesFunction.load(std::memory_order_acquire)) { apply(settings); }
}

bool VisualizationSystemContainer::ImageRequested()
{
    if (saveImageRequest.load(std::memory_order_acquire)) { return true; }
    tobrel::LockGuard lists(systemListsLock);
    for (VisualizationSystem* system : visualizationSystems) {
        if (system->postProcessData && system->postProcessData->ImageRequestPending()) { return true; }
    }
    return false;
}

bool VisualizationSystemContainer::DoIdleOperations()
{
    if (PostProcessData::DrawingFunctionsRunning()) { return false; } // the window waits for this drawing function
    PublishSettings();
    // Prints are written before the stop check, so text queued by a window that has just closed
    // still appears.
    for (const std::string& text : tobrel::renderer::TakeQueuedPrints()) { globalOutputStream << text; }
    if (stopSimulationFlag.load(std::memory_order_acquire) || !tobrel::renderer::WindowOpenAndRunning()) {
        stopSimulationFlag.store(false, std::memory_order_release);
        return false;
    }
    ServeRenderRequests();
    // The window is checked again because serving the requests above may have taken time or run
    // user code, during which it can close.
    if (!tobrel::renderer::useMultiThreadedRendering.load(std::memory_order_acquire) && tobrel::renderer::WindowOpenAndRunning()) {
        if (auto idle = tobrel::renderer::doRendererIdleTasksFunction.load(std::memory_order_acquire)) { idle(0.); }
    }
    return true;
}

void VisualizationSystemContainer::RedrawAndSaveImage()
{
    if (CSystem::RefuseWhileDrawing("SystemContainer::RedrawAndSaveImage")) { return; }
    // nothing would serve the request: said at once, and no request is left behind for a later window
    if (!tobrel::renderer::WindowOpenAndRunning()) {
        PyWarning("PostProcessData::RedrawAndSaveImage: no render window is running (start it with StartRenderer()); no image saved");
        return;
    }
    if (tobrel::renderer::links.visualizationSystemContainer.load(std::memory_order_acquire) != this) {
        PyWarning("PostProcessData::RedrawAndSaveImage: the render window shows another SystemContainer (attach this one with "
                  "AttachToRenderEngine()); no image saved");
        return;
    }
    // Published before the request is raised, so the update made for the image uses the script's
    // current settings.
    PublishSettings();
    saveImageRequest.store(true, std::memory_order_release);
    // Readiness left from earlier is withdrawn after the request is set; the forced update then
    // raises it again. The wait below ends when both flags are cleared, as SaveImageFinished does.
    saveImageGraphicsReady.store(false, std::memory_order_release);
    SetUpdateGraphicsDataNow();

    // The timeout is split into 500 waits by integer division: 5000 gives 10 ms each, while 499
    // gives 0 and is raised to 1 ms. Time spent serving the renderer comes on top.
    int waitMilliseconds = settings.exportImages.saveImageTimeOut / 500;
    if (waitMilliseconds <= 0) { waitMilliseconds = 1; }
    for (int i = 0; i < 500 && (saveImageRequest.load(std::memory_order_acquire) || saveImageGraphicsReady.load(std::memory_order_acquire));
         i++) {
        // the forced update may need the drawing functions, which only this thread can run; a
        // renderer without its own thread needs this thread for its pass
        ServeRendererPass();
        // Checked right after the pass, so an image finished within it returns without another
        // sleep.
        if (!saveImageRequest.load(std::memory_order_acquire) && !saveImageGraphicsReady.load(std::memory_order_acquire)) { break; }
        if (!tobrel::renderer::WindowOpenAndRunning()) { break; } // closed meanwhile: nothing serves the request any more
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMilliseconds));
    }
    ApplyRendererSettingsChanges(); // the counter of the image just written, seen by the script at once
    if (!tobrel::renderer::WindowOpenAndRunning() &&
        (saveImageRequest.load(std::memory_order_acquire) || saveImageGraphicsReady.load(std::memory_order_acquire))) {
        // A closed window cannot finish the request, so both flags are withdrawn before a later
        // window could act on them.
        saveImageRequest.store(false, std::memory_order_release);
        saveImageGraphicsReady.store(false, std::memory_order_release);
        PyWarning("PostProcessData::RedrawAndSaveImage: the render window closed before the image was saved; no image saved");
        return;
    }
    // After a timeout with the window still open the flags stay set, so the renderer can still
    // complete the image later.
    if (saveImageRequest.load(std::memory_order_acquire) || saveImageGraphicsReady.load(std::memory_order_acquire)) {
        PyWarning("PostProcessData::RedrawAndSaveImage: save frame to image file did not finish; increase timeout parameter");
    }
}

void VisualizationSystemContainer::Print(std::ostream& os) const
{
    os << "VisualizationSystemContainer:\n";
    os << "  VisualizationSettings = \n";
    settings.Print(os);
    os << "\n";
    // Equal indices in the two lists refer to the same system, because AppendSystem extends both
    // together.
    for (Index i = 0; i < graphicsDataList.NumberOfItems(); i++) {
        os << "  graphicsData " << i << " = \n";
        graphicsDataList[i]->Print(os);
        os << "\n";
    }
    for (Index i = 0; i < visualizationSystems.NumberOfItems(); i++) {
        os << "  visualization system" << i << " = \n";
        visualizationSystems[i]->Print(os);
        os << "\n";
    }
    os << "\n";
}
