// Picking in OpenGL selection mode, the report of the selected item and its
// dictionary for the item dialog.
#include <pybind11/pybind11.h>

#include "renderer/GlfwRenderer.h"
#include "graphics/RendererLink.h"
#include "graphics/VisualizationSystemContainer.h"
#include "pyinterface/MainItemBase.h"
#include "mainsystem/MainSystem.h"
#include "pyinterface/MainSystemData.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <stdexcept>

namespace py = pybind11;
using namespace tobrel::renderer;

namespace {
// The link is loaded anew on every call, so a caller takes the pointer into a local once, tests it
// for null and works with that copy.
VisualizationSystemContainer* Container() { return links.visualizationSystemContainer.load(std::memory_order_acquire); }

//! calls f(item) for the item of a decoded id; false when there is none
template <typename F> bool VisitItem(MainSystem& mainSystem, Index itemType, Index itemNumber, F f)
{
    MainSystemData& data = mainSystem.GetMainSystemData();
    // The lambda is generic because the five lists hold different item types, so f is instantiated
    // for each of them. The number comes from the bits of an id and may be stale: it is checked
    // against the bounds before the list is indexed, and an empty slot counts as no item.
    auto visit = [&](auto& list) {
        if (itemNumber < 0 || itemNumber >= list.NumberOfItems() || list[itemNumber] == nullptr) { return false; }
        f(*list[itemNumber]);
        return true;
    };
    // Three type bits allow 0 to 7, but just 1 to 5 have a list; the rest report no item.
    switch (itemType) {
    case 1: return visit(data.GetMainNodes());
    case 2: return visit(data.GetMainObjects());
    case 3: return visit(data.GetMainMarkers());
    case 4: return visit(data.GetMainLoads());
    case 5: return visit(data.GetMainSensors());
    default: return false;
    }
}

//! the system of an item id in the attached container, null when there is none
MainSystem* SystemOfItem(int itemID)
{
    VisualizationSystemContainer* container = Container();
    // An id packs the system number into bits 0 to 3, the item type into bits 4 to 6 and the item
    // number into the bits above. Id 672 = 5 * 128 + 2 * 16 + 0 is item 5 of type 2 (an object) in
    // system 0.
    const Index systemNumber = itemID & 15;
    if (container == nullptr || systemNumber >= container->NumberOfSystems()) { return nullptr; }
    return container->GetMainSystemBacklink(systemNumber);
}

const char* KindWord(Index itemType)
{
    static const char* const words[] = {"", "Node", "Object", "Marker", "Load", "Sensor"};
    return (itemType >= 1 && itemType <= 5) ? words[itemType] : "";
}
} // namespace

// Draws the scene once in selection mode, with the projection narrowed to a few pixels around the
// mouse, and returns the name of the nearest hit. The result is 0 when nothing is hit, no
// container is attached or there is no window.
int GlfwRenderer::PickItemAtMouse(GLFWwindow* pickWindow, int x, int y)
{
    VisualizationSystemContainer* container = Container();
    if (pickWindow == nullptr || container == nullptr) { return 0; }
    int w = 0, h = 0;
    glfwGetFramebufferSize(pickWindow, &w, &h);
    RenderState state;
    {
        // The size is written and the state copied under one lock, so the copy used below is
        // consistent and the lock is not held while drawing.
        tobrel::LockGuard guard(container->renderStateLock);
        container->renderState.currentWindowSize[0] = w;
        container->renderState.currentWindowSize[1] = h;
        state = container->renderState;
    }
    const float ratio = (h == 0) ? (float)w : (float)w / (float)h;
    const float dx = 3.f * ratio, dy = 3.f;
    // A framebuffer of size 0 x 0 gives ratio 0 and so dx 0. The exception leaves before selection
    // mode is entered or a matrix is pushed, so no GL state has to be restored.
    if (!(dx > 0.f) || !(dy > 0.f)) {
        throw std::runtime_error("SetViewOnMouseCursor: not allowed with delX<=0 or delY<=0");
    }

    static GLuint selectBuffer[10000];
    // OpenGL requires the buffer to be set before selection mode is entered.
    glSelectBuffer(10000, selectBuffer);
    glRenderMode(GL_SELECT);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    const double vx = viewport[0], vy = viewport[1], vw = viewport[2], vh = viewport[3];
    // Moves and scales the pick region onto the whole clip volume; y is flipped because the mouse
    // counts from the top and OpenGL from the bottom. With an 800 x 600 viewport at the origin,
    // ratio is 4/3, dx 4 and dy 3. Mouse x = 600 lies at 0.5 in normalized coordinates: the scale
    // 200 makes it 100 and the shift (800 - 1200) / 4 = -100 brings it to 0.
    glTranslated((vw - 2. * ((double)x - vx)) / dx, (vh - 2. * ((vh - (double)y) - vy)) / dy, 0.);
    glScaled(vw / dx, vh / dy, 1.);
    const float zoom = state.zoom;
    glOrtho(-zoom * ratio, zoom * ratio, -zoom, zoom, -200. * state.maxSceneSize, 200. * state.maxSceneSize);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glTranslated(-state.centerPoint[0], -state.centerPoint[1], 0.);
    glMultMatrixf(state.modelRotation.GetDataPointer());

    glInitNames();
    // glLoadName needs an entry on the name stack to replace. Id 1 has the type bits 0, so a hit
    // under this first name counts as no item in SelectItemAtMouse.
    glPushName(1);
    glPolygonOffset(1.f, 1.f);
    glEnable(GL_POLYGON_OFFSET_FILL);
    {
        tobrel::LockGuard draw(drawLock); // the frame state is shared with Render
        frameState = state;
        RenderGraphicsData(true);
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
    glPopName();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();

    // Leaving selection mode returns the number of hit records, or a negative number when the
    // buffer overflowed; both that and zero hits give 0.
    const GLint hits = glRenderMode(GL_RENDER);
    if (hits <= 0) { return 0; }
    GLuint bestDepth = 0;
    int result = 0;
    bool found = false;
    GLuint* record = selectBuffer;
    for (GLint i = 0; i < hits; i++) {
        const GLuint names = record[0];
        const GLuint minDepth = record[1];
        if (names >= 1) {
            // A record holds the name count, the minimum depth, the maximum depth and then the
            // names, with the top of the stack last. Its length varies: with one name, the name is
            // at index 3 and the next record starts at index 4. At equal depth the earlier record
            // wins.
            const GLuint name = record[3 + names - 1];
            if (name != 0 && (!found || minDepth < bestDepth)) {
                found = true;
                bestDepth = minDepth;
                result = (int)name;
            }
        }
        record += 3 + names;
    }
    return result;
}

// Returns true when the id under the mouse has a valid type and number, even if the item cannot be
// described any more; then no message appears. itemID is also written when nothing is hit, but
// stays unchanged when picking throws.
bool GlfwRenderer::SelectItemAtMouse(GLFWwindow* pickWindow, int& itemID)
{
    int id = 0;
    try {
        id = PickItemAtMouse(pickWindow, (int)selectionPosition[0], (int)selectionPosition[1]);
    } catch (const std::exception&) {
        return false; // the selection reports nothing
    }
    itemID = id;
    const Index itemType = (id >> 4) & 7;
    const Index itemNumber = id >> 7;
    if (id != -1 && id != 0 && itemType != 0 && itemNumber != -1) {
        std::string typeText, itemName;
        if (GetItemInformation(id, typeText, itemName)) {
            ShowMessage("Selected item: " + typeText + ", index = " + std::to_string(itemNumber) + " (" + itemName + ")", 0);
        }
        return true;
    }
    ShowMessage("no item selected", 2);
    return false;
}

bool GlfwRenderer::GetItemInformation(int itemID, std::string& typeText, std::string& itemName)
{
    const Index itemType = (itemID >> 4) & 7, itemNumber = itemID >> 7;
    MainSystem* mainSystem = SystemOfItem(itemID);
    if (mainSystem == nullptr) { return false; }
    // the Python thread changes the item lists only under the build lock
    tobrel::LockGuard build(mainSystem->visualizationSystem.buildLock);
    // The strings are built inside the visit, while the build lock still protects the item. Both
    // outputs stay untouched when there is no such item.
    return VisitItem(*mainSystem, itemType, itemNumber, [&](const auto& item) {
        typeText = std::string(KindWord(itemType)) + item.GetTypeName();
        itemName = item.GetName();
    });
}

bool GlfwRenderer::SetSelectionDictionary(int itemID)
{
    const Index itemType = (itemID >> 4) & 7, itemNumber = itemID >> 7;
    MainSystem* mainSystem = SystemOfItem(itemID);
    if (mainSystem == nullptr) { return false; }
    py::dict dictionary;
    // Python thread: the lists are stable here
    if (!VisitItem(*mainSystem, itemType, itemNumber, [&](const auto& item) { dictionary = item.GetDictionary(); })) { return false; }
    // The entry is replaced only after the item was found, so on false an earlier dictionary
    // remains there. Callers must check the result before running the script that reads it.
    py::dict sysDict = py::module_::import("tobrel").attr("sys");
    sysDict["currentRendererSelectionDict"] = dictionary;
    return true;
}
