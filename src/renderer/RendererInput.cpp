// Keyboard, mouse and view control of the render window; zoom-all. The built-in
// key bindings are one table (keyBindings), which the key callback dispatches by
// and the help window lists.
#include "renderer/GlfwRenderer.h"
#include "graphics/RendererLink.h"
#include "graphics/VisualizationSystemContainer.h"
#include "renderer/RendererQueues.h"
#include "settings/VisualizationSettings.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>
#include <limits>
#include <string>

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

//! the show and showNumbers flags of the item kind of a key
template <typename S, typename B> void ShowFlags(S& settings, int key, B*& show, B*& numbers)
{
    switch (key) {
    case GLFW_KEY_N: show = &settings.nodes.show; numbers = &settings.nodes.showNumbers; break;
    case GLFW_KEY_B: show = &settings.bodies.show; numbers = &settings.bodies.showNumbers; break;
    case GLFW_KEY_C: show = &settings.connectors.show; numbers = &settings.connectors.showNumbers; break;
    case GLFW_KEY_M: show = &settings.markers.show; numbers = &settings.markers.showNumbers; break;
    case GLFW_KEY_L: show = &settings.loads.show; numbers = &settings.loads.showNumbers; break;
    default: show = &settings.sensors.show; numbers = &settings.sensors.showNumbers; break;
    }
}

//! the messages of the show toggle of a key: without and with CONTROL
const char* ShowMessageOf(int key, bool numbers)
{
    switch (key) {
    case GLFW_KEY_N: return numbers ? "show node numbers: " : "show nodes: ";
    case GLFW_KEY_B: return numbers ? "show body numbers: " : "show bodies: ";
    case GLFW_KEY_C: return numbers ? "show connector numbers: " : "show connectors: ";
    case GLFW_KEY_M: return numbers ? "show markers numbers: " : "show markers: ";
    case GLFW_KEY_L: return numbers ? "show loads numbers: " : "show loads: ";
    default: return numbers ? "show sensor numbers: " : "show sensors: ";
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

// ---------------------------------------------------------------------------
// the built-in key bindings: one table, which the key callback dispatches by and whose
// help lines make the key part of the help window

//! a key event as the bindings see it
struct KeyEvent {
    GLFWwindow* window;
    int key, action, mods;
    const VisualizationSettings& settings; //!< the renderer's copy; changed through ChangeSettings only
    VisualizationSystemContainer& container;
};

//! which events of its keys a binding takes
enum class Takes {
    Press,               //!< a press with any modifiers
    PressAlone,          //!< a press without modifiers
    PressNotControl,     //!< a press with any modifiers but CONTROL alone
    PressControl,        //!< a press with CONTROL alone
    PressControlShift,   //!< a press with CONTROL and SHIFT
    PressControlOrBoth,  //!< a press with CONTROL alone or with CONTROL and SHIFT
    PressOrRepeat,       //!< a press or a repeat with any modifiers
    PressAloneOrRepeat,  //!< a press without modifiers or a repeat with any
};

bool TakesEvent(Takes takes, int action, int mods)
{
    const bool press = action == GLFW_PRESS;
    switch (takes) {
    case Takes::Press: return press;
    case Takes::PressAlone: return press && mods == 0;
    case Takes::PressNotControl: return press && mods != GLFW_MOD_CONTROL;
    case Takes::PressControl: return press && mods == GLFW_MOD_CONTROL;
    case Takes::PressControlShift: return press && mods == (GLFW_MOD_CONTROL | GLFW_MOD_SHIFT);
    case Takes::PressControlOrBoth: return press && (mods == GLFW_MOD_CONTROL || mods == (GLFW_MOD_CONTROL | GLFW_MOD_SHIFT));
    case Takes::PressOrRepeat: return press || action == GLFW_REPEAT;
    case Takes::PressAloneOrRepeat: return (press && mods == 0) || action == GLFW_REPEAT;
    }
    return false;
}

//! the view steps of a key: rotation (degrees), translation (times the zoom) and zoom factor; a tenth
//! (the tenth root of the zoom factor) with CONTROL alone
struct ViewSteps {
    float rotation, translation, zoom;
    explicit ViewSteps(const KeyEvent& e)
        : rotation(e.settings.interactive.keypressRotationStep), translation(e.settings.interactive.keypressTranslationStep),
          zoom(e.settings.interactive.zoomStepFactor)
    {
        if (e.mods == GLFW_MOD_CONTROL) {
            rotation *= 0.1f;
            translation *= 0.1f;
            zoom = std::pow(zoom, 0.1f);
        }
    }
};

void CloseWindow(const KeyEvent& e)
{
    e.container.StopSimulation();
    if (e.window) { glfwSetWindowShouldClose(e.window, GLFW_TRUE); }
}

void ToggleIgnoreKeys(const KeyEvent& e)
{
    const bool ignore = !e.settings.window.ignoreKeys;
    GlfwRenderer::ChangeSettings([ignore](VisualizationSettings& v) { v.window.ignoreKeys = ignore; });
    GlfwRenderer::ShowMessage(std::string("ignore keys mode switched ") + GlfwRenderer::BoolToOnOff(e.settings.window.ignoreKeys), 2);
}

void StopSimulation(const KeyEvent& e) { e.container.StopSimulation(); }

void ContinueSimulation(const KeyEvent& e) { e.container.ContinueSimulation(); }

void ToggleMouseCoordinates(const KeyEvent& e)
{
    const bool show = !e.settings.window.showMouseCoordinates;
    GlfwRenderer::ChangeSettings([show](VisualizationSettings& v) { v.window.showMouseCoordinates = show; });
    GlfwRenderer::ShowMessage("", 0);
}

void SetUpdateInterval(const KeyEvent& e)
{
    static const float intervals[5] = {0.02f, 0.1f, 0.5f, 2.f, 100.f};
    static const char* messages[5] = {"Visualization update: 20ms", "Visualization update: 100ms", "Visualization update: 0.5s",
                                      "Visualization update: 2s", "Visualization update: 100s"};
    const float interval = intervals[e.key - GLFW_KEY_1];
    GlfwRenderer::ChangeSettings([interval](VisualizationSettings& v) { v.general.graphicsUpdateInterval = interval; });
    GlfwRenderer::ShowMessage(messages[e.key - GLFW_KEY_1], 2);
}

//! show toggled; with CONTROL alone showNumbers, which switches show on with it
void ToggleShow(const KeyEvent& e)
{
    const bool *show = nullptr, *numbers = nullptr;
    ShowFlags(e.settings, e.key, show, numbers);
    bool newShow = *show, newNumbers = *numbers;
    if (e.mods == GLFW_MOD_CONTROL) {
        newNumbers = !newNumbers;
        if (newNumbers) { newShow = true; }
        GlfwRenderer::ShowMessage(std::string(ShowMessageOf(e.key, true)) + GlfwRenderer::BoolToOnOff(newNumbers), 2);
    } else {
        newShow = !newShow;
        GlfwRenderer::ShowMessage(std::string(ShowMessageOf(e.key, false)) + GlfwRenderer::BoolToOnOff(newShow), 2);
    }
    const int key = e.key;
    GlfwRenderer::ChangeSettings([key, newShow, newNumbers](VisualizationSettings& v) {
        bool *s = nullptr, *n = nullptr;
        ShowFlags(v, key, s, n);
        *s = newShow;
        *n = newNumbers;
    });
    GlfwRenderer::UpdateGraphicsDataNow();
}

//! the next of the face modes (showFaces, facesTransparent, showFaceEdges)
void NextFaceMode(const KeyEvent& e)
{
    const VSettingsOpenGL& gl = e.settings.openGL;
    const int mode = (gl.showFaces ? 4 : 0) + (gl.facesTransparent ? 2 : 0) + (gl.showFaceEdges ? 1 : 0);
    int next;
    switch (mode) {
    case 4: next = 7; break; // (1,0,0) -> (1,1,1)
    case 7: next = 6; break; // -> (1,1,0)
    case 6: next = 5; break; // -> (1,0,1)
    case 5: next = 1; break; // -> (0,0,1)
    default: next = 4; break; // (0,0,1) and every other -> (1,0,0)
    }
    GlfwRenderer::ChangeSettings([next](VisualizationSettings& v) {
        v.openGL.showFaces = (next & 4) != 0;
        v.openGL.facesTransparent = (next & 2) != 0;
        v.openGL.showFaceEdges = (next & 1) != 0;
    });
    GlfwRenderer::ShowMessage(std::string("faces transparent = ") + GlfwRenderer::BoolToOnOff(gl.facesTransparent) +
                                  ", faces = " + GlfwRenderer::BoolToOnOff(gl.showFaces) + ", face edges = " + GlfwRenderer::BoolToOnOff(gl.showFaceEdges),
                              2);
    GlfwRenderer::UpdateGraphicsDataNow();
}

void CommandDialog(const KeyEvent& e)
{
    RequestDialog(e.window, "execute command ... (see other window)", ProcessID::ShowPythonCommandDialog, -1);
}

void SettingsDialog(const KeyEvent& e)
{
    RequestDialog(e.window, "edit VisualizationSettings (see other window)", ProcessID::ShowVisualizationSettingsDialog, -1);
    GlfwRenderer::UpdateGraphicsDataNow();
}

void HelpDialog(const KeyEvent& e) { RequestDialog(e.window, "show help information (see other window)", ProcessID::ShowHelpDialog, -1); }

//! keypad 2/8, 4/6, 7/9: the model rotated about x, y, z by plus or minus the rotation step
void RotateModel(const KeyEvent& e)
{
    const float step = ViewSteps(e).rotation;
    float angles[3] = {0.f, 0.f, 0.f};
    switch (e.key) {
    case GLFW_KEY_KP_2: angles[0] = step; break;
    case GLFW_KEY_KP_8: angles[0] = -step; break;
    case GLFW_KEY_KP_4: angles[1] = step; break;
    case GLFW_KEY_KP_6: angles[1] = -step; break;
    case GLFW_KEY_KP_7: angles[2] = step; break;
    default: angles[2] = -step; break; // keypad 9
    }
    if (angles[0] + angles[1] + angles[2] != 0.f) {
        ChangeView([&](RenderState& state) {
            state.modelRotation =
                Multiply(Multiply(Multiply(state.modelRotation, Rotation(0, angles[0])), Rotation(1, angles[1])), Rotation(2, angles[2]));
        });
    }
}

//! CONTROL+1 ... 6: one of the six axis views; with SHIFT as well, the view mirrored about the vertical axis
void SetView(const KeyEvent& e)
{
    const bool mirrored = e.mods != GLFW_MOD_CONTROL;
    Float16 r = Identity();
    std::string message;
    switch (e.key) {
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
    GlfwRenderer::ShowMessage(message, 2);
}

//! the arrow keys: the scene moves with the arrow by the translation step times the zoom
void MoveScene(const KeyEvent& e)
{
    const float translation = ViewSteps(e).translation;
    const int key = e.key;
    ChangeView([&](RenderState& state) {
        const float shift = translation * state.zoom;
        switch (key) {
        case GLFW_KEY_RIGHT: state.centerPoint[0] -= shift; break;
        case GLFW_KEY_LEFT: state.centerPoint[0] += shift; break;
        case GLFW_KEY_UP: state.centerPoint[1] -= shift; break;
        default: state.centerPoint[1] += shift; break; // down
        }
    });
}

void ZoomIn(const KeyEvent& e)
{
    const float factor = ViewSteps(e).zoom;
    ChangeView([&](RenderState& state) { state.zoom /= factor; });
}

void ZoomOut(const KeyEvent& e)
{
    const float factor = ViewSteps(e).zoom;
    ChangeView([&](RenderState& state) { state.zoom *= factor; });
}

void ZoomAllKey(const KeyEvent&)
{
    GlfwRenderer::ZoomAll();
    GlfwRenderer::UpdateGraphicsDataNow();
}

//! one built-in binding: no two bindings take the same event
struct KeyBinding {
    int keys[6];                        //!< the keys it binds (GLFW codes), 0 after the last
    Takes takes;                        //!< which of their events
    void (*act)(const KeyEvent& event);
    const char* help;                   //!< its lines of the help window, or nullptr: not listed there
    bool whileKeysIgnored = false;      //!< acts also while window.ignoreKeys is set, before the event is queued
    bool consumes = false;              //!< the event is not passed to the key-press user function when the binding acts
};

// in the order of the help window
const KeyBinding keyBindings[] = {
    {{GLFW_KEY_1, GLFW_KEY_2, GLFW_KEY_3, GLFW_KEY_4, GLFW_KEY_5}, Takes::PressAlone, SetUpdateInterval,
     "1,2,3,4 or 5          ... visualization update speed (0.02, 0.1=default, 0.5, 2, \n"
     "                          100 seconds)"},
    {{GLFW_KEY_PERIOD, GLFW_KEY_KP_ADD}, Takes::PressOrRepeat, ZoomIn, "'.' or KEYPAD '+'     ... zoom in"},
    {{GLFW_KEY_COMMA, GLFW_KEY_KP_SUBTRACT}, Takes::PressOrRepeat, ZoomOut, "',' or KEYPAD '-'     ... zoom out"},
    {{GLFW_KEY_1}, Takes::PressControl, SetView, "CTRL+1                ... set view to 1/2-plane"},
    {{GLFW_KEY_1}, Takes::PressControlShift, SetView, "SHIFT+CTRL+1          ... set view to 1/2-plane (viewed from behind)"},
    {{GLFW_KEY_2}, Takes::PressControl, SetView, "CTRL+2                ... set view to 1/3-plane"},
    {{GLFW_KEY_2}, Takes::PressControlShift, SetView, "SHIFT+CTRL+2          ... set view to 1/3-plane (viewed from behind)"},
    {{GLFW_KEY_3, GLFW_KEY_4, GLFW_KEY_5, GLFW_KEY_6}, Takes::PressControlOrBoth, SetView,
     "CTRL+3,4,5,6          ... other views (with optional SHIFT key)"},
    {{GLFW_KEY_UP, GLFW_KEY_DOWN, GLFW_KEY_LEFT, GLFW_KEY_RIGHT}, Takes::PressOrRepeat, MoveScene,
     "CURSOR UP, DOWN, etc. ... move scene (use CTRL for small movements)"},
    {{GLFW_KEY_KP_2, GLFW_KEY_KP_8, GLFW_KEY_KP_4, GLFW_KEY_KP_6, GLFW_KEY_KP_7, GLFW_KEY_KP_9}, Takes::PressOrRepeat, RotateModel,
     "KEYPAD 2/8,4/6,7/9    ... rotate scene about 1,2 or 3-axis (use CTRL for small rotations)"},
    {{GLFW_KEY_F2}, Takes::Press, ToggleIgnoreKeys,
     "F2                    ... ignore all keyboard input, except for KeyPress user function, \n"
     "                          F2 and escape keys",
     true},
    {{GLFW_KEY_F3}, Takes::Press, ToggleMouseCoordinates, "F3                    ... show mouse coordinates"},
    {{GLFW_KEY_A}, Takes::Press, ZoomAllKey, "A      ... zoom all"},
    {{GLFW_KEY_C}, Takes::PressNotControl, ToggleShow, "C      ... show/hide connectors"},
    {{GLFW_KEY_C}, Takes::PressControl, ToggleShow, "CTRL+C ... show/hide connector numbers"},
    {{GLFW_KEY_B}, Takes::PressNotControl, ToggleShow, "B      ... show/hide bodies"},
    {{GLFW_KEY_B}, Takes::PressControl, ToggleShow, "CTRL+B ... show/hide body numbers"},
    {{GLFW_KEY_L}, Takes::PressNotControl, ToggleShow, "L      ... show/hide loads"},
    {{GLFW_KEY_L}, Takes::PressControl, ToggleShow, "CTRL+L ... show/hide load numbers"},
    {{GLFW_KEY_M}, Takes::PressNotControl, ToggleShow, "M      ... show/hide markers"},
    {{GLFW_KEY_M}, Takes::PressControl, ToggleShow, "CTRL+M ... show/hide marker numbers"},
    {{GLFW_KEY_N}, Takes::PressNotControl, ToggleShow, "N      ... show/hide nodes"},
    {{GLFW_KEY_N}, Takes::PressControl, ToggleShow, "CTRL+N ... show/hide node numbers"},
    {{GLFW_KEY_S}, Takes::PressNotControl, ToggleShow, "S      ... show/hide sensors"},
    {{GLFW_KEY_S}, Takes::PressControl, ToggleShow, "CTRL+S ... show/hide sensor numbers"},
    {{GLFW_KEY_T}, Takes::PressNotControl, NextFaceMode,
     "T      ... switch between faces transparent/ faces transparent + edges / only face edges / full faces with edges / only faces"},
    {{GLFW_KEY_Q}, Takes::PressAlone, StopSimulation, "Q      ... stop simulation", false, true},
    {{GLFW_KEY_X}, Takes::Press, CommandDialog, "X      ... execute command; dialog may appear behind the visualization window! may crash!"},
    {{GLFW_KEY_V}, Takes::Press, SettingsDialog, "V      ... visualization settings; dialog may appear behind the visualization window!"},
    {{GLFW_KEY_ESCAPE}, Takes::Press, CloseWindow, "ESCAPE ... close render window", true, true},
    {{GLFW_KEY_SPACE}, Takes::PressAloneOrRepeat, ContinueSimulation, "SPACE ... continue simulation"},
    {{GLFW_KEY_H}, Takes::Press, HelpDialog, nullptr},
};

//! the binding that takes the event, or nullptr
const KeyBinding* BindingOf(int key, int action, int mods)
{
    for (const KeyBinding& binding : keyBindings) {
        for (int k : binding.keys) {
            if (k == 0) { break; }
            if (k == key && TakesEvent(binding.takes, action, mods)) { return &binding; }
        }
    }
    return nullptr;
}

const char* const mouseHelp = "Mouse action:\n"
                              "left mouse button     ... hold and drag: move model\n"
                              "left mouse button     ... click: select item\n"
                              "right mouse button    ... hold and drag: rotate model\n"
                              "right mouse button    ... click: open edit dialog (if activated in visualizationSettings)\n"
                              "mouse wheel           ... zoom\n"
                              "======================\n"
                              "Key(s) action:\n";
} // namespace

std::string GlfwRenderer::HelpText()
{
    std::string text = std::string("\n") + mouseHelp;
    for (const KeyBinding& binding : keyBindings) {
        if (binding.help) { text += std::string(binding.help) + "\n"; }
    }
    return text;
}

int GlfwRenderer::NumberOfKeyBindingsTaking(int key, int action, int mods)
{
    int count = 0;
    for (const KeyBinding& binding : keyBindings) {
        for (int k : binding.keys) {
            if (k == 0) { break; }
            if (k == key && TakesEvent(binding.takes, action, mods)) { count++; }
        }
    }
    return count;
}

void GlfwRenderer::KeyCallback(GLFWwindow* keyWindow, int key, int /*scancode*/, int action, int mods)
{
    if (pythonCommandRunning.load()) { return; }
    userInputSignal.store(true);
    VisualizationSystemContainer* container = Container();
    VisualizationSettings* settingsPointer = GlfwRenderer::RenderSettings();
    if (container == nullptr || settingsPointer == nullptr) { return; }
    const KeyEvent event{keyWindow, key, action, mods, *settingsPointer, *container};
    const KeyBinding* binding = BindingOf(key, action, mods);
    const bool active = binding && (binding->whileKeysIgnored || !event.settings.window.ignoreKeys);

    // ESC and F2 act even while keys are ignored
    if (active && binding->whileKeysIgnored) { binding->act(event); }
    if (!(active && binding->consumes)) {
        // served by the Python thread's next service of the queues (single-threaded: right after
        // the event poll of this pass returns; a key-press function may stop or serve the window,
        // which GLFW forbids inside its callbacks)
        QueueKeyPress(key, action, mods);
    }
    if (active && !binding->whileKeysIgnored) { binding->act(event); }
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
