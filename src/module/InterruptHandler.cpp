// Handler of the interrupt signal (CTRL+C). Installed when the library is
// loaded, it replaces the interpreter's own handler: an interrupt ends the
// process with exit code 2 instead of raising KeyboardInterrupt, also in the
// middle of a solver step or while waiting for the render window.
//
// While a solve writes its output files, the first interrupt is only recorded:
// the solver ends the process at its next step boundary, after it has completed
// and closed its files (foundation/InterruptRequest.h). Otherwise, and on a
// second interrupt, the process ends at once.
//
// The signal may arrive on any thread at any point, so the handler calls
// neither into Python nor into the output stream: it touches lock-free atomics,
// writes the message with write(2) to the process's standard output and to the
// log file if one is open, and leaves through _exit.
#include "foundation/InterruptRequest.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

extern "C" void InterruptSignalHandler(int signalNumber)
{
    if (signalNumber != SIGINT) { return; }
    if (tobrel::interrupt::DeferToRunningStepLoop()) { return; }
    tobrel::interrupt::WriteMessage();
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
        action.sa_flags = SA_RESTART; // a recorded interrupt returns: calls in progress go on
        sigaction(SIGINT, &action, nullptr);
    }
};

const InstallInterruptSignalHandler installInterruptSignalHandler;

} // namespace
