#include <Python.h> // first, as the interpreter's headers require

#include "foundation/InterruptRequest.h"
#include "foundation/OutputStream.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <unistd.h>
#include <utility>

namespace tobrel::interrupt {

const char message[] = "Process interrupted by user (CTRL+C)!\n";

namespace {

// The handler writes interruptRecorded and then reads runsInProgress; a run that ends
// decrements runsInProgress and then reads interruptRecorded. Both in sequentially consistent
// order: at least one side sees the other's write, so an interrupt is never left to a run that
// has just ended (the handler ends the process, or the ending run does).
std::atomic<int> runsInProgress{0};
std::atomic<int> interruptRecorded{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

//! innermost run in progress; only the Python thread reads and writes it
InterruptibleRunScope* innermostRun = nullptr;

void WriteAllSignalSafe(int descriptor, const char* text, std::size_t size) noexcept
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, text, size);
        if (written < 0) {
            if (errno == EINTR) { continue; }
            return;
        }
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

//! sys.stdout and sys.stderr flushed, so that the script's own prints are not lost at _exit;
//! only on a thread that holds the interpreter lock
void FlushPythonStreams() noexcept
{
    if (!Py_IsInitialized() || !PyGILState_Check()) { return; }
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    for (const char* name : {"stdout", "stderr"}) {
        PyObject* stream = PySys_GetObject(name); // borrowed
        if (stream == nullptr || stream == Py_None) { continue; }
        PyObject* result = PyObject_CallMethod(stream, "flush", nullptr);
        Py_XDECREF(result);
        PyErr_Clear();
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
}

} // namespace

bool DeferToRunningStepLoop() noexcept
{
    if (interruptRecorded.exchange(1) != 0) { return false; } // a second interrupt
    return runsInProgress.load() > 0;
}

bool Requested() noexcept
{
    return interruptRecorded.load(std::memory_order_acquire) != 0;
}

void WriteMessage() noexcept
{
    const std::size_t size = sizeof(message) - 1;
    WriteAllSignalSafe(STDOUT_FILENO, message, size);
    // the descriptor is an atomic int: open exactly while a log file is written
    const int logDescriptor = globalOutputBuffer.logFile.Descriptor();
    if (logDescriptor >= 0) { WriteAllSignalSafe(logDescriptor, message, size); }
}

void EndProcess()
{
    FlushPythonStreams();
    for (InterruptibleRunScope* run = innermostRun; run != nullptr; run = run->outer) {
        try {
            if (run->complete) { run->complete(); }
        } catch (...) {
            // a file that cannot be completed must not keep the others open
        }
    }
    WriteMessage();
    _exit(2);
}

InterruptibleRunScope::InterruptibleRunScope(std::function<void()> completeFiles)
    : complete(std::move(completeFiles)), outer(innermostRun)
{
    innermostRun = this;
    runsInProgress.fetch_add(1);
}

InterruptibleRunScope::~InterruptibleRunScope()
{
    runsInProgress.fetch_sub(1);
    if (interruptRecorded.load() != 0) { EndProcess(); } // still listed: its files are completed, too
    innermostRun = outer;
}

} // namespace tobrel::interrupt
