// Interrupts (CTRL+C) while output files are being written. The signal handler
// (src/module/InterruptHandler.cpp) ends the process at once, with exit code 2,
// unless a run that writes output files is in progress: then it only records the
// interrupt, and the run ends the process at its next step boundary, after it has
// completed and closed its files (whole lines only). A second interrupt, or one
// while no such run is in progress, still ends the process at once.
//
// Runs announce themselves with an InterruptibleRunScope on the Python thread;
// the handler only touches two lock-free atomics.
#pragma once

#include <functional>

namespace tobrel::interrupt {

//! "Process interrupted by user (CTRL+C)!\n"
extern const char message[];

//! for the signal handler (async-signal-safe): records the interrupt and returns true if a
//! run in progress takes it over (it ends the process at its next step boundary); false if the
//! handler has to end the process itself: no run is in progress, or an interrupt was recorded before
bool DeferToRunningStepLoop() noexcept;

//! true once an interrupt has been recorded and taken over by a run
bool Requested() noexcept;

//! writes the message with write(2) to the standard output and the log file if one is open
//! (async-signal-safe)
void WriteMessage() noexcept;

//! ends the process after a recorded interrupt: flushes what the script printed, completes the
//! files of every run in progress (innermost first), writes the message and leaves with exit code 2
[[noreturn]] void EndProcess();

//! a run that writes output files, from its start to the closing of its files. While one lives,
//! an interrupt is recorded instead of ending the process at once. Scopes nest (a run of another
//! system from a user function); only the Python thread makes them.
class InterruptibleRunScope
{
public:
    //! completeFiles writes what the run's files need to end and closes them; it is called
    //! when the process ends after an interrupt, at a step boundary
    explicit InterruptibleRunScope(std::function<void()> completeFiles);
    //! a run that ends while an interrupt is recorded ends the process
    ~InterruptibleRunScope();
    InterruptibleRunScope(const InterruptibleRunScope&) = delete;
    InterruptibleRunScope& operator=(const InterruptibleRunScope&) = delete;

private:
    std::function<void()> complete;
    InterruptibleRunScope* outer;
    friend void EndProcess();
};

//! at a step boundary (every write of the step is complete): ends the process if an
//! interrupt was recorded
inline void CheckAtStepBoundary()
{
    if (Requested()) { EndProcess(); }
}

} // namespace tobrel::interrupt
