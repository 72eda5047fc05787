// The render window of the process: one GLFW window with an OpenGL 1.1
// compatibility context, driven either by a render thread of its own or, in
// single-threaded mode, by the Python thread through DoRendererIdleTasks.
//
// Threads: every GLFW window call and every OpenGL call runs on the thread that
// created the window (the window thread); the Python thread only starts, stops
// and serves the request queues. The window thread never calls Python: what it
// prints or asks of Python goes through the queues of RendererQueues.h, as data.
// The view (RenderState) is read and written under the container's
// renderStateLock. The render side reads the container's renderSettings (a copy
// of what the Python thread published) and never writes the script's settings:
// its changes (key toggles, image counter) travel to the Python thread as data.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/SlimVector.h"
#include "primitives/GraphicsData.h"
#include "graphics/RenderState.h"
#include "foundation/SpinLock.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

struct GLFWwindow;
class VisualizationSettings;
class VisualizationSystemContainer;

namespace tobrel {
class BitmapFont;
}

//! points of one stroke-font glyph in the cell 0 <= x <= 2, 0 <= y <= 4
struct StrokeGlyph {
    int numberOfPoints = 0;
    float points[12][2] = {};
    bool separateSegments = false; //!< points 2k, 2k+1 form one segment each
};

class GlfwRenderer
{
public:
    // ---- state (process-wide) ----
    static std::atomic<GLFWwindow*> window;          //!< the window; null when there is none (owned by the window thread)
    static std::thread renderThread;                 //!< Python thread only
    static std::atomic<bool> stopRendererFlag;
    static std::atomic<bool> verboseRenderer;
    static std::atomic<int> rendererError;           //!< 0 none, 1 glfwInit failed, 2 window creation failed
    static std::atomic<int> startState;              //!< 0 starting, 1 window claimed by the thread, 2 start abandoned by the Python thread
    static std::atomic<bool> renderThreadFinished;   //!< set as the last act of the render thread
    static std::atomic<bool> glfwInitialized;
    static std::atomic<bool> userInputSignal;
    static std::atomic<bool> pythonCommandRunning;
    static std::atomic<bool> colorBarWarningShown;   //!< the warning about the colour bar of several systems, once per start
    static std::atomic<bool> circleWarningShown;     //!< the warning about circles of more segments than a window shows, once per start
    //! segments of a circle outline at most: more than the circumference of the largest window in
    //! pixels (pi x 16384), so that more could not change a pixel
    static constexpr Index maxCircleSegments = 1 << 16;
    static double lastEventPollTime;                 //!< window thread
    static double lastGraphicsUpdateTime;            //!< window thread
    static int frameCounter;                         //!< window thread
    static tobrel::LockFlag drawLock;
    static tobrel::LockFlag messageLock;
    static tobrel::LockFlag windowLock;              //!< held while the window is destroyed and while another thread flags it to close
    static std::string messageText;                  //!< under messageLock
    static double messageEndTime;                    //!< under messageLock
    static float fontScale;
    static unsigned int fontListBase;
    static unsigned int fontTextures[224];

    //! mouse-drag record
    struct MouseDrag {
        bool leftPressed = false;
        bool rightPressed = false;
        int dragMode = 0; //!< 0 none, 1 moving, 2 rotating
        Vector2D cursorPosition;
        Vector2D pressPosition;
        float centerAtPress[2] = {0.f, 0.f};
        Float16 rotationAtPress;
        MouseDrag();
    };
    static MouseDrag mouseDrag;                      //!< window thread
    static Vector2D selectionPosition;               //!< window thread
    static RenderState frameState;                   //!< the view of the frame being drawn (window thread, under drawLock)

    // ---- lifecycle and loop ----
    static bool SetupRenderer(bool verbose);
    //! asks the window to close and waits for the render thread; false after a SysError naming operation
    //! when the thread is still drawing after 1 s (it is then left to end by itself)
    static bool StopRenderer(const char* operation = "StopRenderer");
    static void DoRendererIdleTasks(double waitSeconds);
    static void InitCreateWindow();
    static void DoRendererTasks();
    static void ShutdownRenderer();
    static void UpdateGraphicsDataNow();
    static void ThreadSafePrint(const std::string& text);
    static void ShowMessage(const std::string& text, double timeoutSeconds = 0.);
    //! the current message text (for tests and the frame)
    static std::string GetMessageText();
    static bool RendererActive();
    //! the renderer's copy of general.useMultiThreadedRendering, taken at the start
    static bool UseMultiThreadedRendering();
    //! true when the loop runs on a thread of its own (multi-threaded, window, active)
    static bool RunsOnOwnThread();
    //! installs the renderer's functions in the links of the graphics side (once per process)
    static void InstallLinks();
    //! the settings the render side reads: the container's copy of the current update (null without container)
    static VisualizationSettings* RenderSettings();
    //! render side: changes its settings at once and hands the change to the Python thread,
    //! which applies it to the script's settings when it next publishes them
    static void ChangeSettings(std::function<void(VisualizationSettings&)> change);
    //! Python thread, under the settings lock: applies the queued changes
    static void ApplySettingsChanges(VisualizationSettings& settings);

    // ---- frame ----
    static void Render(GLFWwindow* window);
    static SlimVectorBase<float, 2> PixelToOpenGLCoordinates(const RenderState& state, float x, float y);
    static void RenderGraphicsData(bool selectionMode);
    static void SetGLLights();

    // ---- input ----
    static void KeyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
    static void ScrollCallback(GLFWwindow* window, double xoffset, double yoffset);
    static void MouseButtonCallback(GLFWwindow* window, int button, int action, int mods);
    static void CursorPosCallback(GLFWwindow* window, double x, double y);
    static void WindowCloseCallback(GLFWwindow* window);
    static void WindowRefreshCallback(GLFWwindow* window);
    static void ErrorCallback(int code, const char* description);
    //! fits centerPoint and zoom to the extent of all primitives
    static void ZoomAll();
    static const char* BoolToOnOff(bool flag) { return flag ? "on" : "off"; }
    //! the text of the help window: the mouse actions, then the built-in key bindings with their
    //! help lines, in the order of their table (RendererInput.cpp)
    static std::string HelpText();
    //! number of built-in key bindings that take the event (at most one; tests)
    static int NumberOfKeyBindingsTaking(int key, int action, int mods);

    // ---- picking ----
    static int PickItemAtMouse(GLFWwindow* window, int x, int y);
    //! found, item id
    static bool SelectItemAtMouse(GLFWwindow* window, int& itemID);
    static bool GetItemInformation(int itemID, std::string& typeText, std::string& itemName);
    //! Python thread: stores the item's dictionary under sys["currentRendererSelectionDict"]
    static bool SetSelectionDictionary(int itemID);

    // ---- text ----
    static void DrawString(const char* text, float size, const Float3& position, const Float4& color);
    static void DrawBitmapString(const char* text, float scale, const Float3& position, const Float4& color);
    static void DrawStrokeString(const char* text, float scale, const Float3& position, const Float4& color);
    static void InitFontBitmap();
    static void DeleteFonts();
    //! glyph code 0 ... 255 of the UTF-8 sequence at text[position] (a byte >= 128); advances position
    static int DecodeUTF8Character(const char* text, std::size_t& position, unsigned char firstByte);
    static void GetStrokeCharacter(unsigned char character, StrokeGlyph& glyph);
    //! glyph codes of a whole text, one line per entry
    static std::string DecodeUTF8Text(const char* text);

    // ---- image export ----
    //! window thread, after a frame is drawn: writes the requested image from the frame's capture
    //! (a request without a captured frame waits for the next frame)
    static void SaveImage();
    //! window thread, before the swap of a frame drawn while an image is requested: reads the
    //! back buffer of the window's own size. The back buffer is the renderer's own memory, so it
    //! is complete also where the window reaches beyond the screen or is covered (the front
    //! buffer is then not readable)
    static void CaptureFrame(int width, int height);
    //! writes the captured frame; false (and nothing written) without one
    static bool SaveSceneToFile(const std::string& fileName);
    //! window thread, once the window exists (newWindow: the error count starts anew) and before
    //! each frame: X errors of the window's display are kept and reported by
    //! ReportWindowSystemErrors instead of ending the process; other displays' errors go to the
    //! handler installed before
    static void InstallWindowSystemErrorHandler(bool newWindow);
    //! at shutdown, before the display closes: no error is taken as the window's any more
    static void ForgetWindowSystemDisplay();
    //! window thread, at the end of a frame: prints the first X error kept since the renderer
    //! started (once per start; later ones are counted only)
    static void ReportWindowSystemErrors();
    //! number of X errors kept since the renderer started
    static unsigned WindowSystemErrorCount();
    //! writes an uncompressed 24-bit TGA file; pixels are blue-green-red, bottom row first
    static bool WriteTGAFile(const std::string& fileName, int width, int height, const unsigned char* pixelsBGR);
    //! the name of the next image file (advances the counter of numbered files)
    static std::string NextImageFileName(VisualizationSettings& settings);

private:
    static void RenderThreadMain();
    static bool WaitForRenderThreadEnd(int maxMilliseconds);
    static void DrawFrameOverlays(GLFWwindow* window, const RenderState& state, int w, int h);
};
