/*
 * Words the reports for failed Python user functions and passes them to SysError. The catch
 * branches of GuardedUserFunctionCall choose between the three reporters; the one for runtime
 * errors ends in a throw of its own, while the guard itself rethrows a Python error.
 */
#include "pyinterface/UserFunctionCall.h"
#include "foundation/ErrorReporting.h"

namespace tobrel {
namespace detail {

namespace {
// Starts with the quote that closes the label opened in the messages below.
const char* const lineNumberHint = "' (referred line number my be wrong!)";
}

void ReportUserFunctionPythonError(const char* label, const char* what)
{
    SysError(std::string("Error in python USER FUNCTION '") + label + lineNumberHint + ":\n" + what + "; check your python code!");
}

void ReportAndThrowUserFunctionRuntimeError(const char* label, const char* what)
{
    std::string text(what); // copy first: what() belongs to the exception being handled
    SysError(std::string("Internal error in python in USER FUNCTION '") + label + lineNumberHint + ":\n" + text + "; check your python code!");
    throw std::runtime_error(text);
}

void ReportUserFunctionUnknownError(const char* label)
{
    SysError(std::string("Unknown error in python USER FUNCTION '") + label + lineNumberHint + ": check your python code!");
}

} // namespace detail
} // namespace tobrel
