// The update cycle of one system's graphics (see VisualizationSystem.h).
#include "graphics/VisualizationSystem.h"
#include "foundation/BasicDefinitions.h"
#include "foundation/StreamingStore.h"
#include "graphics/RendererLink.h"
#include "graphics/VisualizationSystemContainer.h"
#include "settings/VisualizationSettings.h"
#include "system/CObject.h"
#include "system/CSystemData.h"
#include "system/CSystemState.h"
#include "system/MainSystemBase.h"
#include "system/PostProcessData.h"

#include <Python.h>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

// Rebuilds one system's scene and answers requests made to its visualization. UpdateGraphicsData
// is the core: it copies a posted state, decides whether a redraw is due, empties the graphics,
// has Python drawing functions run and lets the items append primitives through DrawItem, with
// ContourPass recolouring marked ones in between. The contour range stays in members and can be
// the start of the next one. Failures and time-outs are queued as text for the Python thread to
// print. Requests such as DoIdleOperations or ServeRendererPass go on to the serving container;
// without one they do nothing or return false.
void VisualizationSystemData::Print(std::ostream& os) const
{
    const char* separator = linalgPrintUsePythonFormat.load(std::memory_order_relaxed) ? "," : " ";
    auto list = [&](const char* label, const auto& items) {
        os << label << "[";
        for (Index i = 0; i < items.NumberOfItems(); i++) {
            if (i) { os << separator; }
            os << static_cast<const void*>(items[i]);
        }
        os << "]\n";
    };
    os << "VisualizationSystemData";
    list("  cObjects = ", cObjects);
    list("  cNodes = ", cNodes);
    list("  cMarkers = ", cMarkers);
    list("  cLoads = ", cLoads);
    list("  cSensors = ", cSensors);
    os << "\n";
}

Index VisualizationSystem::GetSystemNumber() const
{
    return mainSystemBacklink ? mainSystemBacklink->GetMainSystemIndex() : -1;
}

void VisualizationSystem::PublishSettings()
{
    if (servingContainer) { servingContainer->PublishSettings(); }
}

bool VisualizationSystem::RendererRunning() const { return tobrel::renderer::WindowOpenAndRunning(); }

bool VisualizationSystem::DoIdleOperations() { return servingContainer && servingContainer->DoIdleOperations(); }

bool VisualizationSystem::ImageSavePending() const
{
    return servingContainer && servingContainer->saveImageRequest.load(std::memory_order_acquire);
}

void VisualizationSystem::ServeRendererPass()
{
    if (servingContainer) { servingContainer->ServeRendererPass(); }
}

void VisualizationSystem::ApplyRendererSettingsChanges()
{
    if (servingContainer) { servingContainer->ApplyRendererSettingsChanges(); }
}

// Calls the drawing functions on the Python thread, using the container's settings and not the
// renderSettings copy that the rebuild reads. The build lock is not taken here, so a drawing
// function may change the items; the item count is therefore read again in each round of the loop.
void VisualizationSystem::RunUserFunctionDrawing()
{
    VisualizationSystemContainer* container = servingContainer;
    if (container && container->settings.bodies.show && mainSystemBacklink) {
        const MainSystem& mainSystem = mainSystemBacklink->GetMainSystem();
        auto& objects = vSystemData.GetVisualizationObjects();
        for (Index i = 0; i < objects.NumberOfItems(); i++) {
            VisualizationObject* object = objects[i];
            if (object && object->GetShow() && !object->IsConnector() && object->HasUserFunction()) {
                object->CallUserFunction(container->settings, this, mainSystem, i);
            }
        }
    }
}

// Raises a flag and returns at once, without waiting for the solver to end.
void VisualizationSystem::StopSimulation()
{
    if (postProcessData) { postProcessData->stopSimulation.store(true, std::memory_order_release); }
}

// Solver and solution texts each end with a line break, while the time does not; an empty solution
// text adds no line. The time is the one UpdateGraphicsData stored for the drawn state, which can
// lag behind the running solver.
std::string VisualizationSystem::GetComputationMessage(bool solverInformation, bool solutionInformation, bool solverTime)
{
    std::string text;
    if (postProcessData == nullptr) { return text; }
    if (solverInformation) { text += postProcessData->GetVisualizationMessage() + "\n"; }
    if (solutionInformation) {
        std::string solution = postProcessData->GetSolutionInformation();
        if (!solution.empty()) { text += solution + "\n"; }
    }
    if (solverTime) {
        std::ostringstream time;
        time << postProcessData->visualizationTime.load(std::memory_order_acquire);
        text += "time = " + time.str();
    }
    return text;
}

void VisualizationSystem::Print(std::ostream& os) const
{
    os << "VisualizationCSystem:\n";
    os << "  VisualizationSystemData = \n";
    vSystemData.Print(os);
    os << "\n";
    os << "  graphicsData = \n";
    graphicsData.Print(os);
    os << "\n\n";
}

// ---------------------------------------------------------------------------
// contour colours

float LinearInterpolate(float a, float b, float x0, float x1, float x)
{
    if (x0 == x1) { return 0.5f * (a + b); }
    // Each end is weighted by the distance of x from the other end: a = 0.1, b = 0.9, x0 = 0, x1 =
    // 0.25 and x = 0.125 give 0.05 + 0.45 = 0.5. The result is not clamped, so x must lie between
    // x0 and x1 to stay between a and b.
    return a * (x1 - x) / (x1 - x0) + b * (x - x0) / (x1 - x0);
}

Float4 ComputeContourColor(float minValue, float maxValue, float value)
{
    // f is the relative position in the range, and in each quarter just one colour component
    // changes. For the range 0 to 10 the value 5 gives f = 0.5, which fails the test f < 0.5 and
    // starts the third quarter at (0.1, 0.9, 0.1), green. Equal limits give f = 0 for whatever
    // value, which avoids a division by zero.
    float f = (maxValue == minValue) ? 0.f : (value - minValue) / (maxValue - minValue);
    if (f < 0.f) { return Float4({0.1f, 0.1f, 0.1f, 1.f}); }
    if (f < 0.25f) { return Float4({0.1f, LinearInterpolate(0.1f, 0.9f, 0.f, 0.25f, f), 0.9f, 1.f}); }
    if (f < 0.5f) { return Float4({0.1f, 0.9f, LinearInterpolate(0.9f, 0.1f, 0.25f, 0.5f, f), 1.f}); }
    if (f < 0.75f) { return Float4({LinearInterpolate(0.1f, 0.9f, 0.5f, 0.75f, f), 0.9f, 0.1f, 1.f}); }
    if (f <= 1.f) { return Float4({0.9f, LinearInterpolate(0.9f, 0.1f, 0.75f, 1.f, f), 0.1f, 1.f}); }
    return Float4({0.9f, 0.9f, 0.9f, 1.f}); // above the range or not a number
}

// Needs two sweeps, because a colour depends on the range of the whole scene: the first collects
// the red components of marked primitives, the second replaces their colours. A replaced colour
// has alpha 1 and no longer counts as marked. For lines and triangles the alpha of the first
// colour decides for the whole primitive, so its other colours must carry values too.
void VisualizationSystem::ContourPass(const VisualizationSettings& s)
{
    const float m = contourColorMarker;
    float lo, hi;
    if (s.contour.automaticRange) {
        lo = 1e38f;
        hi = -1e38f;
        // Without reduceRange the search starts from the range of the last rebuild, so the range
        // can only grow: 0 to 5 before and new values 2 to 8 give 0 to 8. With reduceRange it
        // starts from the two opposite extremes, and the same values give 2 to 8.
        if (!s.contour.reduceRange) {
            lo = contourMinValue;
            hi = contourMaxValue;
        }
        auto widen = [&](float value) {
            // A NaN fails both comparisons and therefore leaves the range as it is.
            if (value < lo) { lo = value; }
            if (value > hi) { hi = value; }
        };
        for (const GLLine& line : graphicsData.glLines) {
            if (line.color1[3] == m) {
                widen(line.color1[0]);
                widen(line.color2[0]);
            }
        }
        for (const GLCircleXY& circle : graphicsData.glCircles) {
            if (circle.color[3] == m) { widen(circle.color[0]); }
        }
        for (const GLPoint& point : graphicsData.glPoints) {
            if (point.color[3] == m) { widen(point.color[0]); }
        }
        for (const GLTriangle& triangle : graphicsData.glTriangles) {
            if (triangle.colors[0][3] == m) {
                for (const Float4& color : triangle.colors) { widen(color[0]); }
            }
        }
        // A limit still at its start value means that no value has set it; 0 and 1 then give the
        // colour bar a usable range.
        if (lo == 1e38f) { lo = 0.f; }
        if (hi == -1e38f) { hi = 1.f; }
        if (!s.contour.reduceRange) {
            lo = std::min(contourMinValue, lo);
            hi = std::max(contourMaxValue, hi);
        }
    } else {
        lo = s.contour.minValue;
        hi = s.contour.maxValue;
    }
    // Stored for a fixed range as well, so a later switch to an automatic range without
    // reduceRange starts from these limits.
    contourMinValue = lo;
    contourMaxValue = hi;

    for (GLLine& line : graphicsData.glLines) {
        if (line.color1[3] == m) {
            line.color1 = ComputeContourColor(lo, hi, line.color1[0]);
            line.color2 = ComputeContourColor(lo, hi, line.color2[0]);
        }
    }
    for (GLCircleXY& circle : graphicsData.glCircles) {
        if (circle.color[3] == m) { circle.color = ComputeContourColor(lo, hi, circle.color[0]); }
    }
    for (GLPoint& point : graphicsData.glPoints) {
        if (point.color[3] == m) { point.color = ComputeContourColor(lo, hi, point.color[0]); }
    }
    for (GLTriangle& triangle : graphicsData.glTriangles) {
        if (triangle.colors[0][3] == m) {
            for (Float4& color : triangle.colors) { color = ComputeContourColor(lo, hi, color[0]); }
        }
    }
}

// ---------------------------------------------------------------------------
// the update cycle

void VisualizationSystem::ReportDrawingError(const char* kind, Index itemNumber, const char* what)
{
    std::string text = std::string("drawing of ") + kind + " " + std::to_string(itemNumber) + " failed: " + what +
                       "; its graphics are left out (further reports of this failure suppressed)\n";
    // The insertion succeeds only for a new text, so an item that fails in every rebuild is queued
    // once. The message is part of the text: the same item failing for another reason is reported
    // again.
    if (reportedDrawingErrors.insert(text).second) { tobrel::renderer::QueuePythonPrint(text); }
}

namespace {
//! the items drawn this far ahead of the current one are fetched into the cache early: the
//! drawings wait for items that the previous drawings' output pushed out of the cache
constexpr Index prefetchDistance = 16;

template <typename T> void Prefetch(const ResizableArray<T*>& items, Index i)
{
    // Near the end of a list the look-ahead points past the last item, and entries may be null, so
    // both are tested before the fetch.
    if (i >= 0 && i < items.NumberOfItems()) {
        if (const T* item = items.GetDataPointer()[i]) { __builtin_prefetch(item); }
    }
}
} // namespace

template <typename T>
void VisualizationSystem::DrawItem(T& item, Index itemNumber, const VisualizationSettings& settings, const char* kind)
{
    // A drawing may fail after it has appended some primitives. These counts mark where the item's
    // output begins; going back to them removes its partial output and keeps that of earlier
    // items, and the calling loop goes on with the next item.
    const GraphicsData::Counts counts = graphicsData.GetCounts();
    try {
        item.UpdateGraphics(settings, this, itemNumber);
    } catch (const std::exception& error) {
        graphicsData.RestoreCounts(counts);
        ReportDrawingError(kind, itemNumber, error.what());
    } catch (...) {
        graphicsData.RestoreCounts(counts);
        ReportDrawingError(kind, itemNumber, "unknown error");
    }
}

template <typename T, typename TC>
void VisualizationSystem::DrawItems(ResizableArray<T*>& items, const ResizableArray<TC*>& computationalItems,
                                    const VisualizationSettings& settings, const char* kind)
{
    const Index count = items.NumberOfItems();
    for (Index i = 0; i < count; i++) {
        Prefetch(items, i + prefetchDistance);
        Prefetch(computationalItems, i + prefetchDistance);
        T* item = items.GetDataPointer()[i];
        if (item == nullptr || !item->GetShow()) { continue; }
        DrawItem(*item, i, settings, kind);
    }
}

// The numbers were sorted under an earlier hold of the build lock, which was released while the
// drawing functions ran. Objects may have been deleted, replaced or hidden since, so range, null,
// show flag and kind are tested again. Objects added in the meantime are not in the sorted lists
// and wait for the next rebuild.
void VisualizationSystem::DrawObjects(const ResizableArray<Index>& objectNumbers, bool connectors, const VisualizationSettings& settings)
{
    ResizableArray<VisualizationObject*>& objects = vSystemData.cObjects;
    const ResizableArray<CObject*>& computationalObjects = cSystemData->GetCObjects();
    const Index count = objectNumbers.NumberOfItems();
    for (Index k = 0; k < count; k++) {
        // The look-ahead follows the sorted numbers, not the object list: at k = 4 it fetches the
        // object with the number objectNumbers[20].
        if (k + prefetchDistance < count) {
            Prefetch(objects, objectNumbers[k + prefetchDistance]);
            Prefetch(computationalObjects, objectNumbers[k + prefetchDistance]);
        }
        const Index i = objectNumbers[k];
        if (i >= objects.NumberOfItems()) { continue; } // the lists changed since they were sorted
        VisualizationObject* object = objects.GetDataPointer()[i];
        if (object == nullptr || !object->GetShow() || object->IsConnector() != connectors) { continue; }
        DrawItem(*object, i, settings, "object");
    }
}

namespace {
//! true when the caller may run Python itself (it holds the interpreter lock)
bool OnPythonThread() { return Py_IsInitialized() && PyGILState_Check(); }
} // namespace

// False means that the previous scene still stands; true means that it was emptied, even if no
// item could be drawn afterwards. The caller may be a render thread or a thread holding the
// interpreter lock, and the step for the drawing functions differs between the two.
bool VisualizationSystem::UpdateGraphicsData(VisualizationSystemContainer& container)
{
    if (postProcessData == nullptr || cSystemData == nullptr) { return false; }
    PostProcessData& p = *postProcessData;
    const VisualizationSettings& s = container.renderSettings; // taken at the start of the container's update

    // 1. take over a newly posted state
    {
        const bool threadSafe = s.general.threadSafeGraphicsUpdate;
        if (threadSafe) { tobrel::TakeLock(p.accessState); }
        if (p.visualizationStateUpdateAvailable.load(std::memory_order_acquire)) {
            cSystemData->GetCData().visualizationState = p.visualizationStateUpdate;
            // Cleared within the same hold of the lock as the copy, so that a post made under that
            // lock cannot fall between the two and lose its flag.
            p.visualizationStateUpdateAvailable.store(false, std::memory_order_release);
        }
        if (threadSafe) { tobrel::ReleaseLock(p.accessState); }
    }
    // 2. image request of the solver
    p.TakeImageRequest([&container]() {
        container.saveImageRequest.store(true, std::memory_order_release);
        container.saveImageGraphicsReady.store(true, std::memory_order_release);
    });
    // 3., 4. decide
    const std::uint64_t counter = p.updateCounter.load(std::memory_order_acquire);
    const bool newState = p.postProcessDataReady.load(std::memory_order_acquire) &&
                          counter > lastUpdateCounter.load(std::memory_order_acquire);
    if (!newState && !container.GetUpdateGraphicsDataNow()) { return false; }
    // Leaving before lastUpdateCounter is stored keeps the state due: once the system is
    // consistent again, the same counter still counts as new.
    if (!cSystemData->GetCData().isConsistent.load(std::memory_order_acquire)) { return false; }

    // 5. empty the graphics and hold dataLock for the rest of the rebuild
    lastUpdateCounter.store(counter, std::memory_order_release);
    graphicsData.FlushData();
    tobrel::LockGuard dataGuard(graphicsData.dataLock);

    // 6. drawing user functions, served by the Python thread; the shown objects are sorted
    // into connectors and bodies on the way, so that each drawing pass visits only its own
    bool hasUserFunction = false;
    {
        // The lock has its own scope so that it is free before the drawing functions run; they may
        // modify or assemble items, which needs this lock.
        tobrel::LockGuard build(buildLock);
        shownConnectors.SetNumberOfItems(0);
        shownBodies.SetNumberOfItems(0);
        const Index count = vSystemData.cObjects.NumberOfItems();
        for (Index i = 0; i < count; i++) {
            Prefetch(vSystemData.cObjects, i + prefetchDistance);
            const VisualizationObject* object = vSystemData.cObjects[i];
            if (object == nullptr || !object->GetShow()) { continue; }
            const bool connector = object->IsConnector();
            (connector ? shownConnectors : shownBodies).Append(i);
            // A kind that is switched off raises no request, which spares the render thread a wait
            // for the Python thread.
            if (object->HasUserFunction() && (connector ? s.connectors.show : s.bodies.show)) { hasUserFunction = true; }
        }
    }
    if (hasUserFunction) {
        if (!OnPythonThread()) {
            {
                tobrel::LockGuard request(p.accessUserFunctionDrawing);
                p.requestUserFunctionDrawing.store(true, std::memory_order_release);
            }
            int waits = 0;
            // Ends when the request has been cleared or after 100 sleeps of 2 ms, so a Python
            // thread that does not answer holds up the rebuild for about 200 ms.
            while (p.requestUserFunctionDrawing.load(std::memory_order_acquire) && waits < userFunctionDrawingMaxWaits) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                waits++;
            }
            bool timeout;
            {
                tobrel::LockGuard request(p.accessUserFunctionDrawing); // waits for a drawing in progress
                // Read again under the lock, because a drawing in progress may have finished after
                // the loop gave up. Clearing the flag withdraws a request nobody served, so that
                // it is not carried out after the rebuild has moved on.
                timeout = p.requestUserFunctionDrawing.load(std::memory_order_acquire);
                p.requestUserFunctionDrawing.store(false, std::memory_order_release);
            }
            // The exchange returns the previous value, so only the first time-out in the process
            // queues the warning, whichever system it occurs in.
            if (timeout && !userFunctionDrawingTimeoutReported.exchange(true)) {
                tobrel::renderer::QueuePythonPrint(
                    "timeout for user function drawing, reduce complexity of user function drawing. Further warnings suppressed!\n");
            }
        } else {
            // The caller is itself on the Python side and would wait for its own answer, so it
            // serves the request directly.
            p.requestUserFunctionDrawing.store(true, std::memory_order_release);
            try {
                p.ProcessUserFunctionDrawing();
            } catch (...) {
                p.requestUserFunctionDrawing.store(false, std::memory_order_release);
                throw; // the Python error travels to the caller on the Python thread; both locks are released
            }
            p.requestUserFunctionDrawing.store(false, std::memory_order_release);
        }
    }

    // the items, their coordinate numbers and the visualization state are read under the build lock,
    // which assembly holds while it rewrites them; an assembly that ran since the check above and
    // failed leaves nothing to draw
    tobrel::LockGuard build(buildLock);
    if (!cSystemData->GetCData().isConsistent.load(std::memory_order_acquire)) { return true; }

    // 7. time of the drawn state
    p.visualizationTime.store(cSystemData->GetCData().visualizationState.time, std::memory_order_release);

    // 8.-12. the items, in the order nodes, connectors, bodies, (contour), markers, loads, sensors
    if (s.nodes.show) { DrawItems(vSystemData.cNodes, cSystemData->GetCNodes(), s, "node"); }
    if (s.connectors.show) { DrawObjects(shownConnectors, true, s); }
    if (s.bodies.show) { DrawObjects(shownBodies, false, s); }
    // The range needs the values of nodes, connectors and bodies together, so the pass follows all
    // three. Markers, loads and sensors are appended later: they neither widen the range nor get
    // recoloured.
    if (s.contour.outputVariable != OutputVariableType::_None) { ContourPass(s); }
    if (s.markers.show) { DrawItems(vSystemData.cMarkers, cSystemData->GetCMarkers(), s, "marker"); }
    if (s.loads.show) { DrawItems(vSystemData.cLoads, cSystemData->GetCLoads(), s, "load"); }
    if (s.sensors.show) { DrawItems(vSystemData.cSensors, cSystemData->GetCSensors(), s, "sensor"); }
    tobrel::StreamingStoreFence(); // the streamed records are complete before the locks are released
    return true;
}
