// Keyboard, mouse and view control of the render window; zoom-all.
#include "renderer/GlfwRenderer.h"
#include "graphics/RendererLink.h"
#include "graphics/VisualizationSystemContainer.h"
#include "renderer/RendererQueues.h"
#include "settings/VisualizationSettings.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>
#include <limits>

using namespace tobrel::renderer;

namespace {
VisualizationSystemContainer* Container() { return links.visualizationSystemContainer.load(std::memory_order_acquire); }

//! 4 x 4 rotation about a unit axis (0 x, 1 y, 2 z) by degrees, in OpenGL's column-major order
Float16 Rotation(int axis, double degrees)
{
    Float16 r;
    for (Index i = 0; i < 16; i++) { r[i] = (i % 5 == 0) ? 1.f : 0.f; }
    const double a = degrees * M_PI / 180.;
    const float c = (float)std::cos(a), s = (float)std::sin(a);
    const int i = (axis + 1) % 3, j = (axis + 2) % 3; // the rotated plane
    r[4 * i + i] = c;
    r[4 * j + j] = c;
    r[4 * i + j] = s;  // column i, row j
    r[4 * j + i] = -s; // column j, row i
    return r;
}

//! a · b of two column-major 4 x 4 matrices
Float16 Multiply(const Float16& a, const Float16& b)
{
    Float16 c;
    for (int column = 0; column < 4; column++) {
        for (int row = 0; row < 4; row++) {
            float sum = 0.f;
            for (int k = 0; k < 4; k++) { sum += a[4 * k + row] * b[4 * column + k]; }
            c[4 * column + row] = sum;
        }
    }
    return c;
}

Float16 Identity() { return Rotation(0, 0.); }

//! changes the view under the container's lock; a view value that the change made NaN or inf
//! (a zoom or step factor of the settings, a scene that overflows the float range) keeps its value
template <typename F> void ChangeView(F change)
{
    VisualizationSystemContainer* container = Container();
    if (container == nullptr) { return; }
    tobrel::LockGuard guard(container->renderStateLock);
    const RenderState previous = container->renderState;
    change(container->renderState);
    container->renderState.KeepFiniteView(previous);
}

struct ShowToggle {
    int key;
    const char* message;
    const char* numbersMessage;
};
const ShowToggle showToggles[] = {
    {78, "show nodes: ", "show node numbers: "},      {66, "show bodies: ", "show body numbers: "},
    {67, "show connectors: ", "show connector numbers: "}, {77, "show markers: ", "show markers numbers: "},
    {76, "show loads: ", "show loads numbers: "},     {83, "show sensors: ", "show sensor numbers: "},
};

//! the show and showNumbers flags of the item kind of a key
template <typename S, typename B> void ShowFlags(S& settings, int key, B*& show, B*& numbers)
{
    switch (key) {
    case 78: show = &settings.nodes.show; numbers = &settings.nodes.showNumbers; break;
    case 66: show = &settings.bodies.show; numbers = &settings.bodies.showNumbers; break;
    case 67: show = &settings.connectors.show; numbers = &settings.connectors.showNumbers; break;
    case 77: show = &settings.markers.show; numbers = &settings.markers.showNumbers; break;
    case 76: show = &settings.loads.show; numbers = &settings.loads.showNumbers; break;
    default: show = &settings.sensors.show; numbers = &settings.sensors.showNumbers; break;
    }
}

//! a dialog request: message, forced update, one frame, then the request
void RequestDialog(GLFWwindow* window, const char* message, ProcessID id, int value)
{
    GlfwRenderer::ShowMessage(message, 2);
    GlfwRenderer::UpdateGraphicsDataNow();
    if (window) { GlfwRenderer::Render(window); }
    QueuePythonProcess(id, value);
}
} // namespace

void GlfwRenderer::KeyCallback(GLFWwindow* keyWindow, int key, int /*scancode*/, int action, int mods)
{
    if (pythonCommandRunning.load()) { return; }
    userInputSignal.store(true);
    VisualizationSystemContainer* container = Container();
    VisualizationSettings* settingsPointer = GlfwRenderer::RenderSettings();
    if (container == nullptr || settingsPointer == nullptr) { return; }
    const VisualizationSettings& settings = *settingsPointer; // changed through ChangeSettings only
    const bool press = action == GLFW_PRESS;
    const bool pressOrRepeat = action == GLFW_PRESS || action == GLFW_REPEAT;

    if (key == GLFW_KEY_ESCAPE && press) {
        container->StopSimulation();
        if (keyWindow) { glfwSetWindowShouldClose(keyWindow, GLFW_TRUE); }
        return;
    }
    if (key == GLFW_KEY_F2 && press) {
        const bool ignore = !settings.window.ignoreKeys;
        ChangeSettings([ignore](VisualizationSettings& v) { v.window.ignoreKeys = ignore; });
        ShowMessage(std::string("ignore keys mode switched ") + BoolToOnOff(settings.window.ignoreKeys), 2);
    }
    if (!(key == GLFW_KEY_Q && press && mods == 0 && !settings.window.ignoreKeys)) {
        // served by the Python thread's next service of the queues (single-threaded: right after
        // the event poll of this pass returns; a key-press function may stop or serve the window,
        // which GLFW forbids inside its callbacks)
        QueueKeyPress(key, action, mods);
    }
    if (settings.window.ignoreKeys) { return; }

    // first group: at most one applies
    if (key == GLFW_KEY_Q && press && mods == 0) {
        container->StopSimulation();
    } else if (key == GLFW_KEY_SPACE && ((press && mods == 0) || action == GLFW_REPEAT)) {
        container->ContinueSimulation();
    } else if (key == GLFW_KEY_F3 && press) {
        const bool show = !settings.window.showMouseCoordinates;
        ChangeSettings([show](VisualizationSettings& v) { v.window.showMouseCoordinates = show; });
        ShowMessage("", 0);
    } else if (key >= GLFW_KEY_1 && key <= GLFW_KEY_5 && press && mods == 0) {
        static const float intervals[5] = {0.02f, 0.1f, 0.5f, 2.f, 100.f};
        static const char* messages[5] = {"Visualization update: 20ms", "Visualization update: 100ms", "Visualization update: 0.5s",
                                          "Visualization update: 2s", "Visualization update: 100s"};
        const float interval = intervals[key - GLFW_KEY_1];
        ChangeSettings([interval](VisualizationSettings& v) { v.general.graphicsUpdateInterval = interval; });
        ShowMessage(messages[key - GLFW_KEY_1], 2);
    } else if ((key == 78 || key == 66 || key == 67 || key == 77 || key == 76 || key == 83) && press) {
        const bool *show = nullptr, *numbers = nullptr;
        ShowFlags(settings, key, show, numbers);
        const char* message = "";
        const char* numbersMessage = "";
        for (const ShowToggle& toggle : showToggles) {
            if (toggle.key == key) {
                message = toggle.message;
                numbersMessage = toggle.numbersMessage;
            }
        }
        bool newShow = *show, newNumbers = *numbers;
        if (mods == GLFW_MOD_CONTROL) {
            newNumbers = !newNumbers;
            if (newNumbers) { newShow = true; }
            ShowMessage(std::string(numbersMessage) + BoolToOnOff(newNumbers), 2);
        } else {
            newShow = !newShow;
            ShowMessage(std::string(message) + BoolToOnOff(newShow), 2);
        }
        ChangeSettings([key, newShow, newNumbers](VisualizationSettings& v) {
            bool *s = nullptr, *n = nullptr;
            ShowFlags(v, key, s, n);
            *s = newShow;
            *n = newNumbers;
        });
        UpdateGraphicsDataNow();
    } else if (key == GLFW_KEY_T && press && mods != GLFW_MOD_CONTROL) {
        const VSettingsOpenGL& gl = settings.openGL;
        const int mode = (gl.showFaces ? 4 : 0) + (gl.facesTransparent ? 2 : 0) + (gl.showFaceEdges ? 1 : 0);
        int next;
        switch (mode) {
        case 4: next = 7; break; // (1,0,0) -> (1,1,1)
        case 7: next = 6; break; // -> (1,1,0)
        case 6: next = 5; break; // -> (1,0,1)
        case 5: next = 1; break; // -> (0,0,1)
        default: next = 4; break; // (0,0,1) and every other -> (1,0,0)
        }
        ChangeSettings([next](VisualizationSettings& v) {
            v.openGL.showFaces = (next & 4) != 0;
            v.openGL.facesTransparent = (next & 2) != 0;
            v.openGL.showFaceEdges = (next & 1) != 0;
        });
        ShowMessage(std::string("faces transparent = ") + BoolToOnOff(gl.facesTransparent) + ", faces = " + BoolToOnOff(gl.showFaces) +
                        ", face edges = " + BoolToOnOff(gl.showFaceEdges),
                    2);
        UpdateGraphicsDataNow();
    } else if (key == GLFW_KEY_X && press) {
        RequestDialog(keyWindow, "execute command ... (see other window)", ProcessID::ShowPythonCommandDialog, -1);
    } else if (key == GLFW_KEY_V && press) {
        RequestDialog(keyWindow, "edit VisualizationSettings (see other window)", ProcessID::ShowVisualizationSettingsDialog, -1);
        UpdateGraphicsDataNow();
    } else if (key == GLFW_KEY_H && press) {
        RequestDialog(keyWindow, "show help information (see other window)", ProcessID::ShowHelpDialog, -1);
    }

    // second group: view changes
    float step = settings.interactive.keypressRotationStep;
    float shiftFactor = settings.interactive.keypressTranslationStep;
    float zoomFactor = settings.interactive.zoomStepFactor;
    if (mods == GLFW_MOD_CONTROL) {
        step *= 0.1f;
        shiftFactor *= 0.1f;
        zoomFactor = std::pow(zoomFactor, 0.1f);
    }
    if (pressOrRepeat) {
        float angles[3] = {0.f, 0.f, 0.f};
        switch (key) {
        case GLFW_KEY_KP_2: angles[0] = step; break;
        case GLFW_KEY_KP_8: angles[0] = -step; break;
        case GLFW_KEY_KP_4: angles[1] = step; break;
        case GLFW_KEY_KP_6: angles[1] = -step; break;
        case GLFW_KEY_KP_7: angles[2] = step; break;
        case GLFW_KEY_KP_9: angles[2] = -step; break;
        default: break;
        }
        if (angles[0] + angles[1] + angles[2] != 0.f) {
            ChangeView([&](RenderState& state) {
                state.modelRotation =
                    Multiply(Multiply(Multiply(state.modelRotation, Rotation(0, angles[0])), Rotation(1, angles[1])), Rotation(2, angles[2]));
            });
        }
    }
    if (press && key >= GLFW_KEY_1 && key <= GLFW_KEY_6 && (mods == GLFW_MOD_CONTROL || mods == (GLFW_MOD_CONTROL | GLFW_MOD_SHIFT))) {
        const bool mirrored = mods != GLFW_MOD_CONTROL;
        Float16 r = Identity();
        std::string message;
        switch (key) {
        case GLFW_KEY_1:
            if (mirrored) { r = Rotation(1, 180.); }
            message = "View 1: 1-2-plane";
            break;
        case GLFW_KEY_2:
            r = Rotation(0, -90.);
            if (mirrored) { r = Multiply(r, Rotation(2, 180.)); }
            message = "View 2: 1-3-plane";
            break;
        case GLFW_KEY_3:
            r = Multiply(Rotation(1, -90.), Rotation(0, -90.));
            if (mirrored) { r = Multiply(r, Rotation(2, 180.)); }
            message = "View 3: 2-3-plane";
            break;
        case GLFW_KEY_4:
            r = mirrored ? Rotation(2, 90.) : Multiply(Rotation(1, 180.), Rotation(2, 90.));
            message = "View 4: 2-1-plane";
            break;
        case GLFW_KEY_5:
            r = mirrored ? Multiply(Rotation(0, -90.), Rotation(1, -90.)) : Multiply(Rotation(1, 90.), Rotation(2, 90.));
            message = "View 5: 3-1-plane";
            break;
        default:
            r = mirrored ? Rotation(1, -90.) : Rotation(1, 90.);
            message = "View 6: 3-2-plane";
            break;
        }
        if (mirrored) { message += " mirrored about vertical axis"; }
        ChangeView([&](RenderState& state) { state.modelRotation = r; });
        ShowMessage(message, 2);
    }
    if (pressOrRepeat) {
        ChangeView([&](RenderState& state) {
            const float shift = shiftFactor * state.zoom;
            switch (key) {
            case GLFW_KEY_RIGHT: state.centerPoint[0] -= shift; break;
            case GLFW_KEY_LEFT: state.centerPoint[0] += shift; break;
            case GLFW_KEY_UP: state.centerPoint[1] -= shift; break;
            case GLFW_KEY_DOWN: state.centerPoint[1] += shift; break;
            case GLFW_KEY_KP_SUBTRACT:
            case GLFW_KEY_COMMA: state.zoom *= zoomFactor; break;
            case GLFW_KEY_KP_ADD:
            case GLFW_KEY_PERIOD: state.zoom /= zoomFactor; break;
            default: break;
            }
        });
    }
    if (key == GLFW_KEY_A && press) {
        ZoomAll();
        UpdateGraphicsDataNow();
    }
}

void GlfwRenderer::ScrollCallback(GLFWwindow*, double /*xoffset*/, double yoffset)
{
    if (pythonCommandRunning.load()) { return; }
    userInputSignal.store(true);
    VisualizationSettings* settings = GlfwRenderer::RenderSettings();
    if (settings == nullptr) { return; }
    const float f = settings->interactive.zoomStepFactor;
    ChangeView([&](RenderState& state) {
        if (yoffset > 0) {
            state.zoom /= (float)(yoffset * f);
        } else if (yoffset < 0) {
            state.zoom *= (float)(-yoffset * f);
        }
    });
}

void GlfwRenderer::MouseButtonCallback(GLFWwindow* mouseWindow, int button, int action, int /*mods*/)
{
    if (pythonCommandRunning.load()) { return; }
    userInputSignal.store(true);
    VisualizationSettings* settings = GlfwRenderer::RenderSettings();
    VisualizationSystemContainer* container = Container();
    if (settings == nullptr || container == nullptr) { return; }
    auto mouseCoordinates = [&]() {
        tobrel::LockGuard guard(container->renderStateLock);
        return container->renderState.mouseCoordinates;
    };
    const bool press = action == GLFW_PRESS;
    if (button == GLFW_MOUSE_BUTTON_LEFT) {
        if (press) {
            mouseDrag.leftPressed = true;
            mouseDrag.pressPosition = mouseDrag.cursorPosition;
            ChangeView([](RenderState& state) { state.mouseLeftPressed = true; });
        } else if (action == GLFW_RELEASE) {
            if (mouseDrag.pressPosition == mouseDrag.cursorPosition && settings->interactive.selectionLeftMouse) {
                selectionPosition = mouseCoordinates();
                int itemID = 0;
                SelectItemAtMouse(mouseWindow, itemID);
            }
            mouseDrag.leftPressed = false;
            ChangeView([](RenderState& state) { state.mouseLeftPressed = false; });
        }
    } else if (button == GLFW_MOUSE_BUTTON_RIGHT) {
        if (press) {
            if (!mouseDrag.leftPressed) {
                mouseDrag.rightPressed = true;
                mouseDrag.pressPosition = mouseDrag.cursorPosition;
            }
            ChangeView([](RenderState& state) { state.mouseRightPressed = true; });
        } else if (action == GLFW_RELEASE) {
            if (mouseDrag.rightPressed && mouseDrag.pressPosition == mouseDrag.cursorPosition && settings->interactive.selectionRightMouse) {
                selectionPosition = mouseCoordinates();
                int itemID = 0;
                if (SelectItemAtMouse(mouseWindow, itemID)) {
                    ShowMessage("show item properties (see other window)", 2);
                    UpdateGraphicsDataNow();
                    if (mouseWindow) { Render(mouseWindow); }
                    QueuePythonProcess(ProcessID::ShowRightMouseSelectionDialog, itemID);
                }
            }
            mouseDrag.rightPressed = false;
            ChangeView([](RenderState& state) { state.mouseRightPressed = false; });
        }
    } else if (button == GLFW_MOUSE_BUTTON_MIDDLE) {
        ChangeView([press](RenderState& state) { state.mouseMiddlePressed = press; });
    }
}

void GlfwRenderer::CursorPosCallback(GLFWwindow*, double x, double y)
{
    if (pythonCommandRunning.load()) { return; }
    VisualizationSettings* settings = GlfwRenderer::RenderSettings();
    mouseDrag.cursorPosition = Vector2D({x, y});
    userInputSignal.store(true);
    if (settings == nullptr) { return; }
    const float rotationFactor = settings->interactive.mouseMoveRotationFactor;
    ChangeView([&](RenderState& state) {
        state.mouseCoordinates = Vector2D({x, y});
        const double width = state.currentWindowSize[0];
        const double height = state.currentWindowSize[1] == 0 ? 1. : state.currentWindowSize[1];
        const double s = 2. * state.zoom / height;
        state.openGLcoordinates = Vector2D({(x - 0.5 * width) * s + state.centerPoint[0], -(y - 0.5 * height) * s + state.centerPoint[1]});

        const double dx = x - mouseDrag.pressPosition[0], dy = y - mouseDrag.pressPosition[1];
        const bool moved = std::fabs(dx) >= 2. || std::fabs(dy) >= 2.;
        if (mouseDrag.leftPressed && mouseDrag.dragMode == 0 && moved) {
            mouseDrag.dragMode = 1;
            mouseDrag.centerAtPress[0] = state.centerPoint[0];
            mouseDrag.centerAtPress[1] = state.centerPoint[1];
        }
        if (mouseDrag.dragMode == 1) {
            if (mouseDrag.leftPressed) {
                state.centerPoint[0] = (float)(mouseDrag.centerAtPress[0] - dx * s);
                state.centerPoint[1] = (float)(mouseDrag.centerAtPress[1] + dy * s);
            } else {
                mouseDrag.dragMode = 0;
            }
        }
        if (mouseDrag.rightPressed && mouseDrag.dragMode == 0 && moved) {
            mouseDrag.dragMode = 2;
            mouseDrag.rotationAtPress = state.modelRotation;
        }
        if (mouseDrag.dragMode == 2) {
            if (mouseDrag.rightPressed) {
                state.modelRotation =
                    Multiply(Multiply(Rotation(1, rotationFactor * dx), Rotation(0, rotationFactor * dy)), mouseDrag.rotationAtPress);
            } else {
                mouseDrag.dragMode = 0;
            }
        }
    });
}

void GlfwRenderer::ZoomAll()
{
    ResizableArray<GraphicsData*>* list = links.graphicsDataList.load(std::memory_order_acquire);
    VisualizationSystemContainer* container = Container();
    VisualizationSettings* settings = GlfwRenderer::RenderSettings();
    if (list == nullptr || container == nullptr || settings == nullptr || links.renderState.load(std::memory_order_acquire) == nullptr) {
        return;
    }
    // the box in double: extents near the float range do not overflow while they are added up
    double pmin[3] = {1e300, 1e300, 1e300}, pmax[3] = {-1e300, -1e300, -1e300};
    bool anyIncluded = false;
    // a point or a radius that is not finite (a drawn size of inf, a position beyond the float
    // range) does not count: of a circle whose radius is not finite, only the centre counts
    auto include = [&](const Float3& p, float r) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) { return; }
        const double radius = std::isfinite(r) ? std::fabs((double)r) : 0.;
        for (int k = 0; k < 3; k++) {
            pmin[k] = std::min(pmin[k], (double)p[k] - radius);
            pmax[k] = std::max(pmax[k], (double)p[k] + radius);
        }
        anyIncluded = true;
    };
    bool firstEmpty = true;
    {
        tobrel::LockGuard lists(container->systemListsLock);
        for (Index i = 0; i < list->NumberOfItems(); i++) {
            GraphicsData* data = (*list)[i];
            if (data == nullptr) { continue; }
            tobrel::LockGuard guard(data->dataLock);
            if (i == 0) { firstEmpty = data->NumberOfPrimitives() == 0; }
            for (const GLLine& line : data->glLines) {
                include(line.point1, 0.f);
                include(line.point2, 0.f);
            }
            for (const GLText& text : data->glTexts) { include(text.point, 0.f); }
            for (const GLPoint& point : data->glPoints) { include(point.point, 0.f); }
            for (const GLCircleXY& circle : data->glCircles) { include(circle.point, circle.radius); }
            for (const GLTriangle& triangle : data->glTriangles) {
                for (int k = 0; k < 3; k++) { include(triangle.points[k], 0.f); }
            }
        }
        if (list->NumberOfItems() == 0) { firstEmpty = true; }
    }
    double center[3] = {0.5 * (pmin[0] + pmax[0]), 0.5 * (pmin[1] + pmax[1]), 0.5 * (pmin[2] + pmax[2])};
    const double dx = pmax[0] - pmin[0], dy = pmax[1] - pmin[1], dz = pmax[2] - pmin[2];
    double maxSize = std::max((double)settings->general.minSceneSize, std::sqrt(dx * dx + dy * dy + dz * dz));
    if (firstEmpty || !anyIncluded) {
        center[0] = center[1] = center[2] = 0.;
        maxSize = 1.;
    }
    // a centre or zoom beyond the float range (or a minimum scene size that is not finite) keeps
    // the value the view has
    const double floatRange = (double)std::numeric_limits<float>::max();
    const double zoom = 0.4 * maxSize;
    const bool centerFits = std::fabs(center[0]) <= floatRange && std::fabs(center[1]) <= floatRange && std::fabs(center[2]) <= floatRange;
    ChangeView([&](RenderState& state) {
        if (zoom <= floatRange) { state.zoom = (float)zoom; }
        if (centerFits) { state.centerPoint = Float3({(float)center[0], (float)center[1], (float)center[2]}); }
    });
    container->SetUpdateGraphicsDataNow();
}
