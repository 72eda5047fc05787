// Reporting of user errors, system errors and warnings.
//
// PyError reports a user error (a wrong index, a wrong dictionary entry, an
// inconsistent model), SysError a system error (a call not allowed in the
// current state, a failed user function), PyWarning a warning. A report names
// the file and line of the Python statement that is running and is printed to
// globalOutputStream (console and log file). The two error reporters also leave
// a Python RuntimeError pending and raise globalPyRuntimeErrorFlag, on which a
// running render window stops; they never throw, and the caller returns its
// neutral value. A bound function that can report must end through
// tobrel::RaiseIfErrorPending (foundation/BindingTools.h).
//
// The forms with a file stream also copy the report into that file if it is
// open (the solvers pass their solver information file).
//
// The reporters call into the interpreter: use them on the Python thread only.
#pragma once

#include <atomic>
#include <fstream>
#include <string>

#include "foundation/BasicDefinitions.h"
#include "foundation/OutputStream.h"

//! an error has been reported since the renderer was last started; the render loop ends while it is set
extern std::atomic<bool> globalPyRuntimeErrorFlag;
//! set while Python code queued by the render window runs; errors reported meanwhile
//! leave globalPyRuntimeErrorFlag unchanged, so a failing dialog does not close the window
extern std::atomic<bool> deactivateGlobalPyRuntimeErrorFlag;

//! first line of the RuntimeError that PyError leaves pending; the reported message follows on the next line
extern const char* const userErrorTerminationText;
//! first line of the RuntimeError that SysError leaves pending; the reported message follows on the next line
extern const char* const systemErrorTerminationText;

//! file name and line of the running Python statement; "unknown file" and 0 if
//! there is none (or the lookup fails); a pending Python error is kept intact
void GetPythonFileAndLine(std::string& fileName, Index& lineNumber);

//! reports a user error
void PyError(std::string message);
//! reports a user error; a copy goes into file if it is open
void PyError(std::string message, std::ofstream& file);

//! reports a system error
void SysError(std::string message);
//! reports a system error; a copy goes into file if it is open
void SysError(std::string message, std::ofstream& file);

//! prints a warning; no flag is set and no Python error
void PyWarning(std::string message);
//! prints a warning; a copy goes into file if it is open
void PyWarning(std::string message, std::ofstream& file);
