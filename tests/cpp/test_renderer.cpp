// Render window: text decoding and fonts, image files, input callbacks and view
// control, zoom-all, and a real window (under Xvfb with Mesa's softpipe driver,
// see build.sh) for frames, image export, picking, the loop and its lifecycle; the window
// tests skip where no window opens (DISPLAY unset or no X server at it).
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/functional.h>

#include "support/CaptureOutput.h"

#include "foundation/ErrorReporting.h"
#include "graphics/RendererLink.h"
#include "graphics/VisualizationSystemContainer.h"
#include "renderer/GlfwRenderer.h"
#include "renderer/RendererQueues.h"
#include "mainsystem/MainSystem.h"
#include "system/PostProcessData.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// the few Xlib calls of the error handler test, declared here: Xlib's header clashes with
// names of the renderer (KeyCode)
namespace xlib {
extern "C" {
typedef struct _XDisplay Display;
struct XErrorEvent {
    int type;
    Display* display;
    unsigned long resourceid, serial;
    unsigned char error_code, request_code, minor_code;
};
typedef int (*XErrorHandler)(Display*, XErrorEvent*);
XErrorHandler XSetErrorHandler(XErrorHandler handler);
Display* XOpenDisplay(const char* name);
int XCloseDisplay(Display* display);
unsigned long XDefaultRootWindow(Display* display);
void* XGetImage(Display* display, unsigned long drawable, int x, int y, unsigned width, unsigned height, unsigned long planes, int format);
int XSync(Display* display, int discard);
// the native handles of the library's windows
Display* glfwGetX11Display(void);
unsigned long glfwGetX11Window(GLFWwindow* window);
}
constexpr unsigned long allPlanes = ~0UL;
constexpr int zPixmap = 2;
} // namespace xlib

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace py = pybind11;
using namespace tobrel::renderer;

namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

//! a container with one system whose graphics the test fills (no post-processing data: the
//! update cycle never rebuilds, so the primitives stay as given), linked to the renderer
struct Scene {
    VisualizationSystemContainer container;
    VisualizationSystem system;
    MainSystem mainSystem;

    Scene()
    {
        setenv("GALLIUM_DRIVER", "softpipe", 0); // selection mode works with it under Xvfb
        setenv("DRAW_USE_LLVM", "0", 0);        // no shader compiles: frames of steady cost
        GlfwRenderer::InstallLinks();
        system.LinkToSystem(nullptr, nullptr, &mainSystem, nullptr);
        container.AppendSystem(&system);
        VisualizationSettings& s = container.settings;
        s.window.renderWindowSize[0] = 200;
        s.window.renderWindowSize[1] = 150;
        s.general.drawCoordinateSystem = false;
        s.general.showComputationInfo = false;
        s.general.autoFitScene = false;
        s.general.showHelpOnStartup = 0;
        s.openGL.enableLighting = false;
        s.openGL.initialZoom = 1.f;
        s.openGL.initialMaxSceneSize = 2.f;
        s.general.graphicsUpdateInterval = 0.02f;
        links.graphicsDataList.store(&container.graphicsDataList);
        links.visualizationSettings.store(&container.settings);
        links.visualizationSystemContainer.store(&container);
        links.renderState.store(&container.renderState);
    }
    ~Scene()
    {
        GlfwRenderer::StopRenderer();
        ClearLinks();
        container.ClearSystems();
        PyErr_Clear();
    }
    //! axis-aligned box [x0, x1] x [y0, y1] at depth z, two triangles facing +z
    void AddRectangle(float x0, float y0, float x1, float y1, float z, const Float4& color, Index itemID)
    {
        const Vector3D points[2][3] = {{Vector3D({x0, y0, z}), Vector3D({x1, y0, z}), Vector3D({x1, y1, z})},
                                       {Vector3D({x0, y0, z}), Vector3D({x1, y1, z}), Vector3D({x0, y1, z})}};
        const Vector3D normal({0., 0., 1.});
        const Vector3D normals[3] = {normal, normal, normal};
        const Float4 colors[3] = {color, color, color};
        for (const auto& triangle : points) { system.graphicsData.AddTriangle(triangle, normals, colors, itemID); }
    }
    RenderState View()
    {
        tobrel::LockGuard guard(container.renderStateLock);
        return container.renderState;
    }
};

//! why no window can be opened here (empty if one can): DISPLAY unset, or no window system
//! at it; probed once with an invisible window, as the Python window tests do skip without one
const std::string& NoWindowReason()
{
    static const std::string reason = [] {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') { return std::string("DISPLAY is not set (run through ./build.sh test)"); }
        if (!glfwInit()) { return std::string("no window system at DISPLAY=") + display; }
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        GLFWwindow* probe = glfwCreateWindow(16, 16, "probe", nullptr, nullptr);
        if (probe != nullptr) { glfwDestroyWindow(probe); }
        glfwTerminate();
        return probe != nullptr ? std::string() : std::string("no window opens at DISPLAY=") + display;
    }();
    return reason;
}

//! skips the test that needs a real window when none can be opened
#define SKIP_WITHOUT_WINDOW()                                          \
    do {                                                               \
        if (!NoWindowReason().empty()) { GTEST_SKIP() << NoWindowReason(); } \
    } while (false)

std::vector<unsigned char> ReadFile(const std::string& name)
{
    std::ifstream file(name, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

// ---------------------------------------------------------------------------
// text

TEST(RendererText, Utf8DecodesToGlyphCodes)
{
    struct Case {
        const char* text;
        std::string codes;
    } cases[] = {
        {"\xCE\x94x", std::string("\x85x")},              // Delta, x -> 133, 120
        {"\xC3\xA9\xC2\xB0", std::string("\xE9\xB0")},    // e acute, degree -> Latin-1
        {"\xE2\x82\xAC", std::string("\xBF")},            // euro: a complete unsupported sequence -> 191
        {"a\x80" "b", std::string("a\xA1" "b")},          // lone continuation byte -> 161
        {"ab\xE2\x88", std::string("ab")},                // text ends inside a sequence
        {"\xF0\x9F\x99\x82\xE2\x88\x9E", std::string("\x8D\x8F")}, // smiling face 141, infinity 143
        {"\xCE\xB1\xCF\x95", std::string("\x90\x9F")},    // alpha 144, phi 159
        {"x\ty\nz", std::string("x y\nz")},               // control codes become blanks, line breaks stay
    };
    for (const Case& c : cases) { EXPECT_EQ(GlfwRenderer::DecodeUTF8Text(c.text), c.codes) << c.text; }
}

TEST(RendererText, StrokeGlyphs)
{
    StrokeGlyph glyph, lower;
    GlfwRenderer::GetStrokeCharacter('Q', glyph);
    EXPECT_EQ(glyph.numberOfPoints, 12);
    EXPECT_FALSE(glyph.separateSegments);
    GlfwRenderer::GetStrokeCharacter('A', glyph);
    ASSERT_EQ(glyph.numberOfPoints, 5);
    EXPECT_EQ(glyph.points[1][0], 1.f);
    EXPECT_EQ(glyph.points[1][1], 4.f);
    GlfwRenderer::GetStrokeCharacter('a', lower);
    ASSERT_EQ(lower.numberOfPoints, glyph.numberOfPoints);
    for (int i = 0; i < glyph.numberOfPoints; i++) { EXPECT_EQ(lower.points[i][0], glyph.points[i][0]); }
    for (unsigned char c : {'!', ':', '='}) {
        GlfwRenderer::GetStrokeCharacter(c, glyph);
        EXPECT_TRUE(glyph.separateSegments) << c;
        EXPECT_EQ(glyph.numberOfPoints, 4) << c;
    }
    // every glyph stays in its cell with at most 12 points; the undefined ones are the crossed box
    for (int c = 32; c < 256; c++) {
        GlfwRenderer::GetStrokeCharacter((unsigned char)c, glyph);
        ASSERT_LE(glyph.numberOfPoints, 12);
        for (int i = 0; i < glyph.numberOfPoints; i++) {
            EXPECT_GE(glyph.points[i][0], 0.f);
            EXPECT_LE(glyph.points[i][0], 2.f);
            EXPECT_GE(glyph.points[i][1], -0.5f); // the comma reaches below the line
            EXPECT_LE(glyph.points[i][1], 4.f);
        }
    }
    for (int c : {(int)'%', (int)'?', (int)'@', (int)'#', 200}) {
        GlfwRenderer::GetStrokeCharacter((unsigned char)c, glyph);
        EXPECT_EQ(glyph.numberOfPoints, 8) << (int)c;
        EXPECT_EQ(glyph.points[5][0], 2.f);
        EXPECT_EQ(glyph.points[5][1], 4.f);
    }
}

// ---------------------------------------------------------------------------
// image files

TEST(RendererImage, TgaFileLayout)
{
    const std::string name = "/tmp/tobrel_renderer_test/sub/image.tga";
    std::remove(name.c_str());
    const unsigned char pixels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}; // 3 x 2
    ASSERT_TRUE(GlfwRenderer::WriteTGAFile(name, 3, 2, pixels));
    const std::vector<unsigned char> file = ReadFile(name);
    ASSERT_EQ(file.size(), 18u + 18u);
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0};
    for (int i = 0; i < 18; i++) { EXPECT_EQ(file[i], header[i]) << i; }
    for (int i = 0; i < 18; i++) { EXPECT_EQ(file[18 + i], pixels[i]); }
    // a path that cannot be written
    EXPECT_FALSE(GlfwRenderer::WriteTGAFile("/proc/tobrel_no_such_dir/image.tga", 3, 2, pixels));
}

TEST(RendererImage, FileNames)
{
    VisualizationSettings settings;
    EXPECT_EQ(GlfwRenderer::NextImageFileName(settings), "images/frame00000.tga");
    EXPECT_EQ(GlfwRenderer::NextImageFileName(settings), "images/frame00001.tga");
    settings.exportImages.saveImageFileCounter = 123456;
    EXPECT_EQ(GlfwRenderer::NextImageFileName(settings), "images/frame123456.tga");
    settings.exportImages.saveImageSingleFile = true;
    EXPECT_EQ(GlfwRenderer::NextImageFileName(settings), "images/frame.tga");
    EXPECT_EQ(settings.exportImages.saveImageFileCounter, 123457);
}

// ---------------------------------------------------------------------------
// input without a window: the callbacks change settings, view and message

TEST(RendererInput, KeysGiveMessagesAndViewChanges)
{
    Scene scene;
    VisualizationSettings& s = scene.container.settings;
    const float step = 0.1f;
    struct Case {
        int key, action, mods;
        const char* message;                 // nullptr: message not checked
        std::function<bool(Scene&)> check;
    } cases[] = {
        {GLFW_KEY_1, GLFW_PRESS, 0, "Visualization update: 20ms", [](Scene& sc) { return sc.container.settings.general.graphicsUpdateInterval == 0.02f; }},
        {GLFW_KEY_5, GLFW_PRESS, 0, "Visualization update: 100s", [](Scene& sc) { return sc.container.settings.general.graphicsUpdateInterval == 100.f; }},
        {GLFW_KEY_N, GLFW_PRESS, 0, "show nodes: off", [](Scene& sc) { return !sc.container.settings.nodes.show; }},
        {GLFW_KEY_N, GLFW_PRESS, GLFW_MOD_CONTROL, "show node numbers: on",
         [](Scene& sc) { return sc.container.settings.nodes.showNumbers && sc.container.settings.nodes.show; }},
        {GLFW_KEY_N, GLFW_PRESS, GLFW_MOD_CONTROL, "show node numbers: off",
         [](Scene& sc) { return !sc.container.settings.nodes.showNumbers && sc.container.settings.nodes.show; }},
        {GLFW_KEY_M, GLFW_PRESS, GLFW_MOD_CONTROL, "show markers numbers: on", [](Scene& sc) { return sc.container.settings.markers.showNumbers; }},
        {GLFW_KEY_B, GLFW_PRESS, GLFW_MOD_SHIFT, "show bodies: off", [](Scene& sc) { return !sc.container.settings.bodies.show; }},
        {GLFW_KEY_T, GLFW_PRESS, 0, "faces transparent = on, faces = on, face edges = on", nullptr},
        {GLFW_KEY_T, GLFW_PRESS, 0, "faces transparent = on, faces = on, face edges = off", nullptr},
        {GLFW_KEY_T, GLFW_PRESS, 0, "faces transparent = off, faces = on, face edges = on", nullptr},
        {GLFW_KEY_T, GLFW_PRESS, 0, "faces transparent = off, faces = off, face edges = on", nullptr},
        {GLFW_KEY_T, GLFW_PRESS, 0, "faces transparent = off, faces = on, face edges = off", nullptr},
        {GLFW_KEY_T, GLFW_PRESS, GLFW_MOD_CONTROL, "faces transparent = off, faces = on, face edges = off", // CONTROL+T does nothing
         [](Scene& sc) { return sc.container.settings.openGL.showFaces && !sc.container.settings.openGL.showFaceEdges; }},
        {GLFW_KEY_3, GLFW_PRESS, GLFW_MOD_CONTROL, "View 3: 2-3-plane",
         // R(-90, y) R(-90, x): the screen x axis shows global y, the screen y axis global z
         [](Scene& sc) { const Float16& r = sc.View().modelRotation; return std::fabs(r[4] - 1.f) < 1e-6f && std::fabs(r[9] - 1.f) < 1e-6f && std::fabs(r[2] - 1.f) < 1e-6f; }},
        {GLFW_KEY_1, GLFW_PRESS, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT, "View 1: 1-2-plane mirrored about vertical axis",
         [](Scene& sc) { const Float16& r = sc.View().modelRotation; return std::fabs(r[0] + 1.f) < 1e-6f && std::fabs(r[5] - 1.f) < 1e-6f; }},
        {GLFW_KEY_1, GLFW_PRESS, GLFW_MOD_CONTROL, "View 1: 1-2-plane",
         [](Scene& sc) { const Float16& r = sc.View().modelRotation; return r[0] == 1.f && r[5] == 1.f && r[10] == 1.f; }},
        {GLFW_KEY_RIGHT, GLFW_REPEAT, 0, nullptr, [step](Scene& sc) { return std::fabs(sc.View().centerPoint[0] + step * 1.f) < 1e-6f; }},
        {GLFW_KEY_UP, GLFW_PRESS, GLFW_MOD_CONTROL, nullptr, [step](Scene& sc) { return std::fabs(sc.View().centerPoint[1] + 0.1f * step) < 1e-6f; }},
        {GLFW_KEY_COMMA, GLFW_PRESS, 0, nullptr, [](Scene& sc) { return std::fabs(sc.View().zoom - 1.15f) < 1e-6f; }},
        {GLFW_KEY_KP_ADD, GLFW_PRESS, 0, nullptr, [](Scene& sc) { return std::fabs(sc.View().zoom - 1.f) < 1e-6f; }},
        {GLFW_KEY_KP_2, GLFW_PRESS, 0, nullptr, // +5 degrees about x
         [](Scene& sc) { const Float16& r = sc.View().modelRotation; return std::fabs(r[6] - std::sin(5.f * (float)M_PI / 180.f)) < 1e-6f; }},
        {GLFW_KEY_F2, GLFW_PRESS, 0, "ignore keys mode switched on", [](Scene& sc) { return sc.container.settings.window.ignoreKeys; }},
        {GLFW_KEY_N, GLFW_PRESS, 0, "ignore keys mode switched on", [](Scene& sc) { return sc.container.settings.nodes.show; }}, // ignored
        {GLFW_KEY_F2, GLFW_PRESS, 0, "ignore keys mode switched off", [](Scene& sc) { return !sc.container.settings.window.ignoreKeys; }},
        {GLFW_KEY_F3, GLFW_PRESS, 0, "", [](Scene& sc) { return sc.container.settings.window.showMouseCoordinates; }},
    };
    scene.container.InitializeView();
    for (const Case& c : cases) {
        GlfwRenderer::KeyCallback(nullptr, c.key, 0, c.action, c.mods);
        scene.container.PublishSettings(); // the window's changes reach the script's settings
        if (c.message) { EXPECT_EQ(GlfwRenderer::GetMessageText(), c.message) << "key " << c.key << " mods " << c.mods; }
        if (c.check) { EXPECT_TRUE(c.check(scene)) << "key " << c.key << " mods " << c.mods; }
    }
    (void)s;

    // Q stops, ESC stops; scroll of two notches divides by 2 f
    PostProcessData postProcess;
    scene.system.postProcessData = &postProcess;
    GlfwRenderer::KeyCallback(nullptr, GLFW_KEY_Q, 0, GLFW_PRESS, GLFW_MOD_SHIFT);
    EXPECT_FALSE(postProcess.stopSimulation.load());
    GlfwRenderer::KeyCallback(nullptr, GLFW_KEY_Q, 0, GLFW_PRESS, 0);
    EXPECT_TRUE(postProcess.stopSimulation.load());
    postProcess.simulationPaused.store(true);
    GlfwRenderer::KeyCallback(nullptr, GLFW_KEY_SPACE, 0, GLFW_PRESS, 0);
    EXPECT_FALSE(postProcess.simulationPaused.load());
    scene.system.postProcessData = nullptr;

    const float zoom = scene.View().zoom;
    GlfwRenderer::ScrollCallback(nullptr, 0., 2.);
    EXPECT_NEAR(scene.View().zoom, zoom / 2.3f, 1e-6f);
    GlfwRenderer::ScrollCallback(nullptr, 0., -1.);
    EXPECT_NEAR(scene.View().zoom, zoom / 2.3f * 1.15f, 1e-6f);
    // key events without a running renderer are dropped from the queue when served
    ProcessKeyPressQueue();
    EXPECT_EQ(NumberOfQueuedKeyPresses(), 0);
}

TEST(RendererInput, TheHelpWindowListsTheKeyBindingsAndEachEventHasOneBinding)
{
    // the words of the help window, line by line
    const std::string expected = "\n"
        "Mouse action:\n"
        "left mouse button     ... hold and drag: move model\n"
        "left mouse button     ... click: select item\n"
        "right mouse button    ... hold and drag: rotate model\n"
        "right mouse button    ... click: open edit dialog (if activated in visualizationSettings)\n"
        "mouse wheel           ... zoom\n"
        "======================\n"
        "Key(s) action:\n"
        "1,2,3,4 or 5          ... visualization update speed (0.02, 0.1=default, 0.5, 2, \n"
        "                          100 seconds)\n"
        "'.' or KEYPAD '+'     ... zoom in\n"
        "',' or KEYPAD '-'     ... zoom out\n"
        "CTRL+1                ... set view to 1/2-plane\n"
        "SHIFT+CTRL+1          ... set view to 1/2-plane (viewed from behind)\n"
        "CTRL+2                ... set view to 1/3-plane\n"
        "SHIFT+CTRL+2          ... set view to 1/3-plane (viewed from behind)\n"
        "CTRL+3,4,5,6          ... other views (with optional SHIFT key)\n"
        "CURSOR UP, DOWN, etc. ... move scene (use CTRL for small movements)\n"
        "KEYPAD 2/8,4/6,7/9    ... rotate scene about 1,2 or 3-axis (use CTRL for small rotations)\n"
        "F2                    ... ignore all keyboard input, except for KeyPress user function, \n"
        "                          F2 and escape keys\n"
        "F3                    ... show mouse coordinates\n"
        "A      ... zoom all\n"
        "C      ... show/hide connectors\n"
        "CTRL+C ... show/hide connector numbers\n"
        "B      ... show/hide bodies\n"
        "CTRL+B ... show/hide body numbers\n"
        "L      ... show/hide loads\n"
        "CTRL+L ... show/hide load numbers\n"
        "M      ... show/hide markers\n"
        "CTRL+M ... show/hide marker numbers\n"
        "N      ... show/hide nodes\n"
        "CTRL+N ... show/hide node numbers\n"
        "S      ... show/hide sensors\n"
        "CTRL+S ... show/hide sensor numbers\n"
        "T      ... switch between faces transparent/ faces transparent + edges / only face edges / full faces with edges / only faces\n"
        "Q      ... stop simulation\n"
        "X      ... execute command; dialog may appear behind the visualization window! may crash!\n"
        "V      ... visualization settings; dialog may appear behind the visualization window!\n"
        "ESCAPE ... close render window\n"
        "SPACE ... continue simulation\n";
    EXPECT_EQ(GlfwRenderer::HelpText(), expected);
    // the callback acts by the first binding that takes an event: no event is taken by two
    for (int key = 0; key <= GLFW_KEY_LAST; key++) {
        for (int action : {GLFW_RELEASE, GLFW_PRESS, GLFW_REPEAT}) {
            for (int mods = 0; mods < 16; mods++) { ASSERT_LE(GlfwRenderer::NumberOfKeyBindingsTaking(key, action, mods), 1) << key << " " << action << " " << mods; }
        }
    }
    // every key the help names is bound: a plain press of each letter key of the list
    for (int key : {GLFW_KEY_A, GLFW_KEY_B, GLFW_KEY_C, GLFW_KEY_H, GLFW_KEY_L, GLFW_KEY_M, GLFW_KEY_N, GLFW_KEY_Q, GLFW_KEY_S, GLFW_KEY_T,
                    GLFW_KEY_V, GLFW_KEY_X, GLFW_KEY_F2, GLFW_KEY_F3, GLFW_KEY_ESCAPE, GLFW_KEY_SPACE}) {
        EXPECT_EQ(GlfwRenderer::NumberOfKeyBindingsTaking(key, GLFW_PRESS, 0), 1) << key;
    }
    EXPECT_EQ(GlfwRenderer::NumberOfKeyBindingsTaking(GLFW_KEY_6, GLFW_PRESS, 0), 0);
    EXPECT_EQ(GlfwRenderer::NumberOfKeyBindingsTaking(GLFW_KEY_T, GLFW_PRESS, GLFW_MOD_CONTROL), 0);
}

TEST(RendererInput, MouseDragMovesAndRotates)
{
    Scene scene;
    scene.container.InitializeView(); // zoom 1, window 200 x 150: s = 2 / 150 scene units per pixel
    const float s = 2.f / 150.f;
    GlfwRenderer::CursorPosCallback(nullptr, 100., 75.);
    EXPECT_NEAR(scene.View().openGLcoordinates[0], 0., 1e-9);
    GlfwRenderer::CursorPosCallback(nullptr, 110., 65.);
    EXPECT_NEAR(scene.View().openGLcoordinates[0], 10. * s, 1e-6);
    EXPECT_NEAR(scene.View().openGLcoordinates[1], 10. * s, 1e-6);

    GlfwRenderer::MouseButtonCallback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    EXPECT_TRUE(scene.View().mouseLeftPressed);
    GlfwRenderer::CursorPosCallback(nullptr, 111., 65.); // one pixel: no move yet
    EXPECT_EQ(scene.View().centerPoint[0], 0.f);
    GlfwRenderer::CursorPosCallback(nullptr, 120., 60.); // the scene follows the cursor
    EXPECT_NEAR(scene.View().centerPoint[0], -10.f * s, 1e-6f);
    EXPECT_NEAR(scene.View().centerPoint[1], -5.f * s, 1e-6f);
    GlfwRenderer::MouseButtonCallback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    GlfwRenderer::CursorPosCallback(nullptr, 130., 60.); // button up: the drag ends
    EXPECT_NEAR(scene.View().centerPoint[0], -10.f * s, 1e-6f);

    // right button while the left one is held: no rotation
    GlfwRenderer::MouseButtonCallback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    GlfwRenderer::MouseButtonCallback(nullptr, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    GlfwRenderer::MouseButtonCallback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    GlfwRenderer::CursorPosCallback(nullptr, 160., 60.);
    EXPECT_EQ(scene.View().modelRotation[0], 1.f);
    GlfwRenderer::MouseButtonCallback(nullptr, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0);

    // right drag by 90 pixels with 1 degree per pixel: a quarter turn about the screen's y axis
    GlfwRenderer::MouseButtonCallback(nullptr, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    GlfwRenderer::CursorPosCallback(nullptr, 250., 60.);
    const Float16 r = scene.View().modelRotation;
    EXPECT_NEAR(r[0], 0.f, 1e-6f);
    EXPECT_NEAR(r[2], -1.f, 1e-6f); // global x points away from the viewer
    GlfwRenderer::MouseButtonCallback(nullptr, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0);
}

TEST(RendererInput, ZoomAll)
{
    Scene scene;
    scene.container.InitializeView();
    GlfwRenderer::ZoomAll(); // empty scene
    EXPECT_EQ(scene.View().zoom, 0.4f);
    EXPECT_EQ(scene.View().centerPoint[0], 0.f);
    scene.container.settings.general.minSceneSize = 0.1f;
    scene.container.PublishSettings();
    scene.container.TakeRenderSettings();
    scene.system.graphicsData.AddPoint(Vector3D({1., 2., 3.}), Float4({0.f, 0.f, 0.f, 1.f}), 0);
    GlfwRenderer::ZoomAll();
    EXPECT_NEAR(scene.View().zoom, 0.04f, 1e-7f);
    EXPECT_EQ(scene.View().centerPoint[2], 3.f);
    // a circle counts with its radius in all three directions: box [-1, 1] x [-1, 2] x [-1, 3]
    scene.system.graphicsData.AddCircleXY(Vector3D({0., 0., 0.}), 1.f, Float4({0.f, 0.f, 0.f, 1.f}), 0, 0);
    GlfwRenderer::ZoomAll();
    EXPECT_NEAR(scene.View().centerPoint[1], 0.5f, 1e-6f);
    EXPECT_NEAR(scene.View().centerPoint[2], 1.f, 1e-6f);
    EXPECT_NEAR(scene.View().zoom, 0.4f * std::sqrt(4.f + 9.f + 16.f), 1e-5f);
}

// ---------------------------------------------------------------------------
// a real window

namespace {
//! blue, green, red of the pixel (x, y) of a TGA file, y counted from the bottom row
std::array<int, 3> Pixel(const std::vector<unsigned char>& file, int width, int x, int y)
{
    const size_t i = 18 + 3 * ((size_t)y * width + x);
    return {file[i], file[i + 1], file[i + 2]};
}
const Float4 red({1.f, 0.f, 0.f, 1.f});
const Float4 green({0.f, 1.f, 0.f, 1.f});
} // namespace

TEST(RendererWindow, SingleThreadedFrameImageAndPicking)
{
    SKIP_WITHOUT_WINDOW();
    Scene scene;
    VisualizationSettings& s = scene.container.settings;
    s.general.useMultiThreadedRendering = false;
    s.general.graphicsUpdateInterval = 0.f; // every pass draws
    s.exportImages.saveImageFileName = "/tmp/tobrel_renderer_test/frame";
    s.exportImages.saveImageSingleFile = true;
    const Index redID = ComputeItemID(1, 2, 0), greenID = ComputeItemID(2, 2, 0);
    scene.AddRectangle(-0.5f, -0.5f, 0.5f, 0.5f, 0.f, red, redID);
    scene.AddRectangle(0.2f, 0.2f, 0.8f, 0.8f, 0.5f, green, greenID); // nearer to the viewer

    ASSERT_TRUE(GlfwRenderer::SetupRenderer(false));
    GLFWwindow* window = GlfwRenderer::window.load();
    ASSERT_NE(window, nullptr);
    // one pass (one frame) per call; the window system may add a refresh of its own at the first show
    GlfwRenderer::DoRendererIdleTasks(0);
    const int frames = GlfwRenderer::frameCounter;
    for (int i = 1; i <= 3; i++) {
        GlfwRenderer::DoRendererIdleTasks(0);
        EXPECT_EQ(GlfwRenderer::frameCounter, frames + i);
    }
    EXPECT_EQ(scene.View().currentWindowSize[0], 200);
    EXPECT_EQ(scene.View().currentWindowSize[1], 150);

    // image of the next frame: the view spans x in [-4/3, 4/3] and y in [-1, 1]
    const std::string name = "/tmp/tobrel_renderer_test/frame.tga";
    std::remove(name.c_str());
    scene.container.saveImageRequest.store(true);
    GlfwRenderer::DoRendererIdleTasks(0);
    EXPECT_FALSE(scene.container.saveImageRequest.load());
    const std::vector<unsigned char> file = ReadFile(name);
    ASSERT_EQ(file.size(), 18u + 200u * 150u * 3u);
    EXPECT_EQ(file[2], 2);
    EXPECT_EQ(file[12] + 256 * file[13], 200);
    EXPECT_EQ(file[14] + 256 * file[15], 150);
    EXPECT_EQ(file[16], 24);
    auto pixelOf = [](float x, float y) { return std::array<int, 2>{(int)((x * 0.75f + 1.f) * 100.f), (int)((y + 1.f) * 75.f)}; };
    const auto redPixel = pixelOf(-0.3f, -0.3f), greenPixel = pixelOf(0.5f, 0.5f), background = pixelOf(-1.f, 0.8f);
    EXPECT_EQ(Pixel(file, 200, redPixel[0], redPixel[1]), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(Pixel(file, 200, greenPixel[0], greenPixel[1]), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(Pixel(file, 200, background[0], background[1]), (std::array<int, 3>{255, 255, 255}));
    // the upper half of the red square is not mirrored into the lower half (row order)
    const auto belowRed = pixelOf(-0.3f, -0.8f);
    EXPECT_EQ(Pixel(file, 200, belowRed[0], belowRed[1]), (std::array<int, 3>{255, 255, 255}));

    // picking (y downward): the nearer of two overlapping items, the only one, none
    EXPECT_EQ(GlfwRenderer::PickItemAtMouse(window, greenPixel[0], 150 - greenPixel[1]), greenID);
    EXPECT_EQ(GlfwRenderer::PickItemAtMouse(window, redPixel[0], 150 - redPixel[1]), redID);
    EXPECT_EQ(GlfwRenderer::PickItemAtMouse(window, background[0], 150 - background[1]), 0);
    // a click selects: the item no longer exists in the (empty) system, so it is found without message
    GlfwRenderer::ShowMessage("before", 0);
    GlfwRenderer::CursorPosCallback(window, greenPixel[0], 150 - greenPixel[1]);
    GlfwRenderer::MouseButtonCallback(window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    GlfwRenderer::MouseButtonCallback(window, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    EXPECT_EQ(GlfwRenderer::GetMessageText(), "before");
    GlfwRenderer::CursorPosCallback(window, background[0], 150 - background[1]);
    GlfwRenderer::MouseButtonCallback(window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    GlfwRenderer::MouseButtonCallback(window, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    EXPECT_EQ(GlfwRenderer::GetMessageText(), "no item selected");

    // an image that cannot be written is reported, and the request is cleared
    s.exportImages.saveImageFileName = "/proc/tobrel_no_such_dir/frame";
    scene.container.saveImageRequest.store(true);
    {
        CaptureOutput capture;
        GlfwRenderer::DoRendererIdleTasks(0);
        EXPECT_NE(capture.Text().find("Failed to open image file </proc/tobrel_no_such_dir/frame.tga>"), std::string::npos) << capture.Text();
    }
    EXPECT_FALSE(scene.container.saveImageRequest.load());

    // the close button keeps the window open and says how to close it
    GlfwRenderer::WindowCloseCallback(window);
    EXPECT_FALSE(glfwWindowShouldClose(window));
    EXPECT_EQ(GlfwRenderer::GetMessageText(), "PRESS ESC or Q to close window!");

    // ESC closes the window; the next idle call shuts the renderer down
    GlfwRenderer::KeyCallback(window, GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0);
    GlfwRenderer::DoRendererIdleTasks(0);
    EXPECT_FALSE(GlfwRenderer::RendererActive());
    EXPECT_EQ(GlfwRenderer::window.load(), nullptr);
}

namespace {
std::atomic<int> otherDisplayErrors{0};
int CountOtherDisplayError(xlib::Display*, xlib::XErrorEvent*)
{
    otherDisplayErrors++;
    return 0;
}
} // namespace

TEST(RendererWindow, WindowSystemErrorsAreKeptAndReported)
{
    SKIP_WITHOUT_WINDOW();
    // Xlib's default handler ends the process on an X error; the window's handler keeps the
    // errors of its display, reports the first once, and passes other displays' errors on
    using namespace xlib;
    XErrorHandler before = XSetErrorHandler(&CountOtherDisplayError);
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    {
        Scene scene;
        scene.container.settings.general.useMultiThreadedRendering = false;
        scene.container.settings.general.graphicsUpdateInterval = 0.f;
        ASSERT_TRUE(GlfwRenderer::SetupRenderer(false));
        GLFWwindow* window = GlfwRenderer::window.load();
        ASSERT_NE(window, nullptr);
        GlfwRenderer::DoRendererIdleTasks(0);
        Display* display = glfwGetX11Display();
        // an image of a rectangle beyond the window: BadMatch, as the read of a front buffer
        // that reaches beyond the screen
        auto badRead = [](Display* d, unsigned long w) {
            void* image = XGetImage(d, w, 0, 0, 100000, 10, allPlanes, zPixmap);
            EXPECT_EQ(image, nullptr);
            XSync(d, 0);
        };
        badRead(display, glfwGetX11Window(window));
        EXPECT_EQ(GlfwRenderer::WindowSystemErrorCount(), 1u);
        EXPECT_EQ(otherDisplayErrors.load(), 0);
        CaptureOutput capture;
        GlfwRenderer::DoRendererIdleTasks(0); // a frame: the report
        badRead(display, glfwGetX11Window(window));
        GlfwRenderer::DoRendererIdleTasks(0);
        EXPECT_EQ(GlfwRenderer::WindowSystemErrorCount(), 2u);
        const std::string text = capture.Text();
        const std::string report = "WARNING: the window system reported an error to the render window: BadMatch";
        EXPECT_NE(text.find(report), std::string::npos) << text;
        EXPECT_EQ(text.find(report), text.rfind(report)) << text; // once
        EXPECT_NE(text.find("(error code 8, request 73)"), std::string::npos) << text;

        badRead(other, XDefaultRootWindow(other)); // another display: to the handler installed before
        EXPECT_EQ(otherDisplayErrors.load(), 1);
        EXPECT_EQ(GlfwRenderer::WindowSystemErrorCount(), 2u);
        EXPECT_TRUE(GlfwRenderer::RendererActive());
        GlfwRenderer::StopRenderer();
    }
    XCloseDisplay(other);
    XSetErrorHandler(before);
}

TEST(RendererWindow, KeyPressFunctionOnThePythonThread)
{
    SKIP_WITHOUT_WINDOW();
    Scene scene;
    scene.container.settings.general.useMultiThreadedRendering = false;
    ASSERT_TRUE(GlfwRenderer::SetupRenderer(false));
    GLFWwindow* window = GlfwRenderer::window.load();
    py::dict scope;
    py::exec(R"(
events = []
def f(key, action, mods):
    events.append((key, action, mods))
    if key == 66:
        raise ValueError('bad key')
    return True
)", scope);
    scene.container.settings.window.keyPressUserFunction = scope["f"].cast<std::function<bool(int, int, int)>>();
    CaptureOutput capture;
    GlfwRenderer::KeyCallback(window, GLFW_KEY_A, 0, GLFW_PRESS, 0);
    GlfwRenderer::KeyCallback(window, GLFW_KEY_Q, 0, GLFW_PRESS, 0);              // a plain Q is not passed on
    GlfwRenderer::KeyCallback(window, GLFW_KEY_Q, 0, GLFW_PRESS, GLFW_MOD_SHIFT); // Q with SHIFT is
    GlfwRenderer::KeyCallback(window, GLFW_KEY_B, 0, GLFW_PRESS, 0);              // raises: reported, not passed on
    // never inside the window's callbacks: the pass serves the queue after its event poll
    EXPECT_EQ(py::repr(scope["events"]).cast<std::string>(), "[]");
    ProcessAllRequestQueues();
    EXPECT_EQ(py::repr(scope["events"]).cast<std::string>(), "[(65, 1, 0), (81, 1, 1), (66, 1, 0)]");
    EXPECT_NE(capture.Text().find("Error when executing key press function with key [66,1,0]"), std::string::npos) << capture.Text();
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_FALSE(globalPyRuntimeErrorFlag.load()); // the window keeps running
    GlfwRenderer::DoRendererIdleTasks(0);
    EXPECT_TRUE(GlfwRenderer::RendererActive());
    // a report pending when the queues are served: the key function runs with a clean error
    // indicator, and the report is pending again afterwards, unchanged
    PyErr_SetString(PyExc_RuntimeError, "pending report");
    QueueKeyPress(GLFW_KEY_C, GLFW_PRESS, 0);
    ProcessAllRequestQueues();
    ASSERT_TRUE(PyErr_Occurred());
    {
        py::error_already_set pending;
        EXPECT_TRUE(pending.matches(PyExc_RuntimeError));
        EXPECT_NE(std::string(pending.what()).find("pending report"), std::string::npos) << pending.what();
    }
    EXPECT_EQ(py::repr(scope["events"]).cast<std::string>(), "[(65, 1, 0), (81, 1, 1), (66, 1, 0), (67, 1, 0)]");
    EXPECT_EQ(capture.Text().find("key [67,1,0]"), std::string::npos) << capture.Text();
    scene.container.settings.window.keyPressUserFunction = nullptr;
    GlfwRenderer::StopRenderer();
    EXPECT_FALSE(GlfwRenderer::RendererActive());
}

TEST(RendererWindow, ThreadLifecycle)
{
    SKIP_WITHOUT_WINDOW();
    Scene scene;
    VisualizationSettings& s = scene.container.settings;
    s.general.useMultiThreadedRendering = true;
    scene.AddRectangle(-0.5f, -0.5f, 0.5f, 0.5f, 0.f, red, ComputeItemID(0, 2, 0));

    // start, stop and start again; a second start while running is refused
    for (int cycle = 0; cycle < 3; cycle++) {
        ASSERT_TRUE(GlfwRenderer::SetupRenderer(false)) << cycle;
        EXPECT_TRUE(GlfwRenderer::RunsOnOwnThread());
        {
            CaptureOutput capture;
            EXPECT_FALSE(GlfwRenderer::SetupRenderer(false));
            EXPECT_NE(capture.Text().find("OpenGL renderer already active"), std::string::npos);
        }
        EXPECT_TRUE(GlfwRenderer::RendererActive());
        GlfwRenderer::StopRenderer();
        EXPECT_FALSE(GlfwRenderer::RendererActive());
        EXPECT_EQ(GlfwRenderer::window.load(), nullptr);
        EXPECT_FALSE(GlfwRenderer::renderThread.joinable());
    }
    const auto t0 = std::chrono::steady_clock::now();
    GlfwRenderer::StopRenderer(); // without a window: at once
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.1);

    // auto-fit during the first second follows the scene: zoom = 0.4 * diagonal
    s.general.autoFitScene = true;
    ASSERT_TRUE(GlfwRenderer::SetupRenderer(true));
    Sleep(300);
    EXPECT_NEAR(scene.View().zoom, 0.4f * std::sqrt(2.f), 1e-6f);
    EXPECT_NEAR(scene.View().centerPoint[0], 0.f, 1e-6f);
    // a zoom-all request sets up the view anew
    s.general.autoFitScene = false;
    scene.container.PublishSettings(); // as the idle work of the Python thread does
    {
        tobrel::LockGuard guard(scene.container.renderStateLock);
        scene.container.renderState.zoom = 5.f;
    }
    scene.container.zoomAllRequest.store(true);
    for (int i = 0; i < 100 && scene.container.zoomAllRequest.load(); i++) { Sleep(10); }
    Sleep(50);
    EXPECT_EQ(scene.View().zoom, 1.f);

    // the window thread's prints reach the Python thread as data, every character intact
    {
        CaptureOutput capture;
        GlfwRenderer::ThreadSafePrint("quote ' \" backslash \\ end"); // called here, but queued all the same
        scene.container.ServeRenderRequests();
        EXPECT_NE(capture.Text().find("InitCreateWindow finished: Starting renderer loop"), std::string::npos);
        EXPECT_NE(capture.Text().find("quote ' \" backslash \\ end\n"), std::string::npos);
    }
    // queued code runs as one program in queuing order; dialog requests are served one per call
    {
        CaptureOutput capture;
        QueueExecutableString("print(1)");
        QueueExecutableString("print(2)");
        ProcessExecutableStringQueue();
        EXPECT_EQ(capture.Text(), "1\n2\n");
        QueuePythonProcess(ProcessID::_None, -1);
        QueuePythonProcess((ProcessID)7, -1);
        EXPECT_EQ(NumberOfQueuedProcesses(), 2);
        ProcessPythonProcessQueue();
        EXPECT_EQ(NumberOfQueuedProcesses(), 1);
        ProcessPythonProcessQueue();
        EXPECT_EQ(NumberOfQueuedProcesses(), 0);
        EXPECT_STREQ(GetProcessIDString((ProcessID)5), "ProcessID::unknown");
    }
    // ESC on the window thread ends the loop; the Python thread only waits
    glfwSetWindowShouldClose(GlfwRenderer::window.load(), GLFW_TRUE);
    glfwPostEmptyEvent();
    for (int i = 0; i < 200 && GlfwRenderer::RendererActive(); i++) { Sleep(5); }
    EXPECT_FALSE(GlfwRenderer::RendererActive());
    GlfwRenderer::StopRenderer();
    EXPECT_FALSE(GlfwRenderer::renderThread.joinable());
}

TEST(RendererWindow, TimedOutStartLeavesNoWindowBehind)
{
    SKIP_WITHOUT_WINDOW();
    Scene scene;
    scene.container.settings.general.useMultiThreadedRendering = true;
    scene.container.settings.window.startupTimeout = 5; // below 10: no wait at all
    {
        CaptureOutput capture;
        EXPECT_FALSE(GlfwRenderer::SetupRenderer(false));
        EXPECT_NE(capture.Text().find("Start of OpenGL renderer failed: timeout"), std::string::npos) << capture.Text();
    }
    PyErr_Clear();
    for (int i = 0; i < 400 && !GlfwRenderer::renderThreadFinished.load(); i++) { Sleep(5); }
    EXPECT_TRUE(GlfwRenderer::renderThreadFinished.load());
    EXPECT_EQ(GlfwRenderer::window.load(), nullptr);
    EXPECT_FALSE(GlfwRenderer::RendererActive());
    // a later start works
    scene.container.settings.window.startupTimeout = 2500;
    EXPECT_TRUE(GlfwRenderer::SetupRenderer(false));
    GlfwRenderer::StopRenderer();
}

TEST(RendererQueues, RightClickOnAStaleItemShowsNothing)
{
    Scene scene;
    py::exec(R"(
import sys, types
fake = types.ModuleType('tobrel')
fake.sys = {'currentRendererSelectionDict': {'name': 'earlier selection'}}
gui = types.ModuleType('tobrel.GUI')
gui.calls = []
gui.EditDictionary = lambda d, modify, dialogName='': gui.calls.append(dialogName)
fake.GUI = gui
sys.modules['tobrel'] = fake
sys.modules['tobrel.GUI'] = gui
)");
    CaptureOutput capture;
    QueuePythonProcess(ProcessID::ShowRightMouseSelectionDialog, ComputeItemID(5, 2, 0)); // no such object
    ProcessPythonProcessQueue();
    EXPECT_EQ(py::eval("len(sys.modules['tobrel.GUI'].calls)").cast<int>(), 0);
    EXPECT_NE(capture.Text().find("the selected item does not exist any more"), std::string::npos) << capture.Text();
    EXPECT_EQ(capture.Text().find("Error when executing"), std::string::npos) << capture.Text();
    EXPECT_FALSE(PyErr_Occurred());
    py::exec("del sys.modules['tobrel']; del sys.modules['tobrel.GUI']");
}
