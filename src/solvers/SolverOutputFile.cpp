/*
 * Gives the solvers a file stream that reports a failed write only once: Open resets the stream
 * state and the flag, and WarnFailedWrite, reached from the checks after writes and at the close,
 * returns early once the flag is set.
 */
#include "solvers/SolverOutputFile.h"

#include "foundation/ErrorReporting.h"
#include "foundation/OutputStream.h"

#include <cerrno>
#include <cstring>
#include <exception>

bool SolverOutputFile::Open(const std::string& fileName, const std::string& label, bool append, Index numberOfDigits)
{
    if (is_open()) { close(); }
    clear();
    failedWrite = false;
    labelText = label;
    if (HasEmbeddedNull(fileName)) { return false; } // another file would be opened
    try {
        CreateDirectoriesForFile(fileName);
    } catch (const std::exception&) {
        return false;
    }
    open(fileName, append ? (std::ios::out | std::ios::app) : (std::ios::out | std::ios::trunc));
    if (!is_open()) { return false; }
    precision(ClampedOutputPrecision(numberOfDigits));
    return true;
}

void SolverOutputFile::CloseChecked(Real t)
{
    if (!is_open()) {
        // A failed Open leaves the fail state on a stream that is not open, so it is cleared here
        // without a warning.
        clear();
        return;
    }
    close(); // a failed final write sets the fail state
    if (fail()) { WarnFailedWrite(t); }
    clear();
}

void SolverOutputFile::WarnFailedWrite(Real t)
{
    if (failedWrite) { return; }
    failedWrite = true;
    // errno is copied first, because building the strings below may change it.
    const int code = errno;
    const std::string reason = code != 0 ? std::string(" (") + std::strerror(code) + ")" : std::string();
    PyWarning(labelText + ": writing failed at t = " + ToString(t) + reason + "; the file is incomplete: it ends before that time");
}
