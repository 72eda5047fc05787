// X errors of the render window. Xlib's default error handler prints the error and
// ends the process; the handler installed with the window keeps the errors of the
// window's display instead (the window thread reports the first of them) and hands
// the errors of every other display to the handler that was installed before it.
#include "renderer/GlfwRenderer.h"

#include <X11/Xlib.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// the display of the library's windows (declared here as in its native-access header, which
// would also need the headers of the screen extensions)
extern "C" GLFWAPI Display* glfwGetX11Display(void);

#include <atomic>
#include <string>

namespace {
std::atomic<Display*> windowDisplay{nullptr};
std::atomic<XErrorHandler> previousHandler{nullptr};
std::atomic<unsigned> errorCount{0};    //!< since the renderer started
std::atomic<unsigned> reportedCount{0}; //!< errors already looked at by the report
// the first error kept since the start (written by the handler before it counts the error)
std::atomic<int> firstErrorCode{0}, firstRequestCode{0};

int KeepWindowError(Display* display, XErrorEvent* event)
{
    if (display != nullptr && display == windowDisplay.load(std::memory_order_acquire)) {
        if (errorCount.load(std::memory_order_acquire) == 0) {
            firstErrorCode.store(event->error_code, std::memory_order_relaxed);
            firstRequestCode.store(event->request_code, std::memory_order_relaxed);
        }
        errorCount.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }
    const XErrorHandler previous = previousHandler.load(std::memory_order_acquire);
    return previous ? previous(display, event) : 0;
}
} // namespace

void GlfwRenderer::InstallWindowSystemErrorHandler(bool newWindow)
{
    Display* display = glfwGetX11Display();
    if (display == nullptr) { return; }
    if (newWindow) {
        errorCount.store(0, std::memory_order_release);
        reportedCount.store(0, std::memory_order_release);
        windowDisplay.store(display, std::memory_order_release);
    }
    // the window system library puts the default handler back after requests of its own that
    // may fail: the handler is installed again each time, and never chains to itself
    const XErrorHandler previous = XSetErrorHandler(&KeepWindowError);
    if (previous != &KeepWindowError) { previousHandler.store(previous, std::memory_order_release); }
}

void GlfwRenderer::ForgetWindowSystemDisplay() { windowDisplay.store(nullptr, std::memory_order_release); }

unsigned GlfwRenderer::WindowSystemErrorCount() { return errorCount.load(std::memory_order_acquire); }

void GlfwRenderer::ReportWindowSystemErrors()
{
    const unsigned count = errorCount.load(std::memory_order_acquire);
    const unsigned reported = reportedCount.exchange(count, std::memory_order_acq_rel);
    if (count == 0 || reported != 0) { return; } // none, or the first one already reported
    Display* display = windowDisplay.load(std::memory_order_acquire);
    char text[256] = "";
    if (display != nullptr) { XGetErrorText(display, firstErrorCode.load(std::memory_order_relaxed), text, sizeof(text)); }
    ThreadSafePrint("WARNING: the window system reported an error to the render window: " + std::string(text) +
                    " (error code " + std::to_string(firstErrorCode.load(std::memory_order_relaxed)) + ", request " +
                    std::to_string(firstRequestCode.load(std::memory_order_relaxed)) +
                    "); the renderer goes on (further window system errors are not reported)");
}
