// Handler of the interrupt signal (CTRL+C). Installed when the library is
// loaded, it replaces the interpreter's own handler: an interrupt ends the
// process at once with exit code 2 instead of raising KeyboardInterrupt, also in
// the middle of a solver step or while waiting for the render window.
//
// The signal may arrive on any thread at any point, so the handler calls
// neither into Python nor into the output stream: it writes the message with
// write(2) to the process's standard output and to the log file if one is open,
// and leaves through _exit.
#include "foundation/OutputStream.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

constexpr char interruptMessage[] = "Process interrupted by user (CTRL+C)!\n";

void WriteAllSignalSafe(int descriptor, const char* text, size_t size)
{
    while (size > 0) {
        ssize_t written = ::write(descriptor, text, size);
        if (written < 0) {
            if (errno == EINTR) { continue; }
            return;
        }
        text += written;
        size -= static_cast<size_t>(written);
    }
}

} // namespace

extern "C" void InterruptSignalHandler(int signalNumber)
{
    if (signalNumber != SIGINT) { return; }
    const size_t size = sizeof(interruptMessage) - 1;
    WriteAllSignalSafe(STDOUT_FILENO, interruptMessage, size);
    // the descriptor is an atomic int: open exactly while a log file is written
    const int logDescriptor = globalOutputBuffer.logFile.Descriptor();
    if (logDescriptor >= 0) { WriteAllSignalSafe(logDescriptor, interruptMessage, size); }
    _exit(2);
}

namespace {

struct InstallInterruptSignalHandler {
    InstallInterruptSignalHandler()
    {
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_handler = InterruptSignalHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGINT, &action, nullptr);
    }
};

const InstallInterruptSignalHandler installInterruptSignalHandler;

} // namespace
