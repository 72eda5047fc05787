#include <pybind11/pybind11.h> // first: it brings Python.h, which must precede the standard headers

#include "foundation/ErrorReporting.h"

#include <ostream>

namespace py = pybind11;

std::atomic<bool> globalPyRuntimeErrorFlag{false};
std::atomic<bool> deactivateGlobalPyRuntimeErrorFlag{false};

const char* const userErrorTerminationText = "Tobrel: parsing of python file terminated due to python (user) error";
const char* const systemErrorTerminationText = "Tobrel: parsing of python file terminated due to system error";

namespace {

const char* const unknownFile = "unknown file";

//! The error indicator of the interpreter, taken out for the duration of a
//! report and put back afterwards, so that a Python error the caller already
//! had stays exactly as it was.
class SavedPythonError
{
public:
    SavedPythonError()
        : available(Py_IsInitialized() && PyGILState_Check())
    {
        if (available) { PyErr_Fetch(&type, &value, &traceback); }
    }
    SavedPythonError(const SavedPythonError&) = delete;
    SavedPythonError& operator=(const SavedPythonError&) = delete;

    //! false if this thread may not call into the interpreter
    bool Available() const { return available; }

    //! puts the saved error back if there was one; otherwise sets a RuntimeError with text
    void RestoreOrRaise(const char* text)
    {
        if (!available) { return; }
        PyErr_Clear();
        if (type) {
            PyErr_Restore(type, value, traceback);
            type = value = traceback = nullptr;
        } else {
            PyErr_SetString(PyExc_RuntimeError, text);
        }
    }

    ~SavedPythonError()
    {
        if (available && type) {
            PyErr_Clear();
            PyErr_Restore(type, value, traceback);
        }
    }

private:
    bool available;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
};

enum class ErrorKind { user, system };

void ReportError(ErrorKind kind, const std::string& message, std::ofstream* file)
{
    if (!deactivateGlobalPyRuntimeErrorFlag.load(std::memory_order_acquire)) {
        globalPyRuntimeErrorFlag.store(true, std::memory_order_release);
    }

    SavedPythonError pending;
    std::string fileName;
    Index lineNumber = 0;
    GetPythonFileAndLine(fileName, lineNumber);

    const char* title = (kind == ErrorKind::user) ? "User ERROR [file '" : "SYSTEM ERROR [file '";
    const char* termination = (kind == ErrorKind::user) ? userErrorTerminationText : systemErrorTerminationText;

    globalOutputStream << "\n=========================================\n"
                       << title << fileName << "', line " << lineNumber << "]: \n"
                       << message << "\n"
                       << "=========================================\n\n";

    if (file && file->is_open()) {
        *file << "\n" << title << fileName << "', line " << lineNumber << "]: \n"
              << message << "\n\n"
              << termination << "\n\n"
              << std::string(68, '*') << "\n\n";
    }

    // the script's RuntimeError: the fixed sentence, then what went wrong
    pending.RestoreOrRaise((message.empty() ? std::string(termination) : std::string(termination) + "\n" + message).c_str());
}

void ReportWarning(const std::string& message, std::ofstream* file)
{
    SavedPythonError pending;
    std::string fileName;
    Index lineNumber = 0;
    GetPythonFileAndLine(fileName, lineNumber);

    std::string text = "\nPython WARNING [file '" + fileName + "', line " + std::to_string(lineNumber) + "]: \n"
                       + message + "\n\n";
    globalOutputStream << text;
    if (file && file->is_open()) { *file << text; }
}

} // namespace

void GetPythonFileAndLine(std::string& fileName, Index& lineNumber)
{
    fileName = unknownFile;
    lineNumber = 0;

    SavedPythonError pending; // the lookup must neither see nor disturb a pending error
    if (!pending.Available()) { return; }

    try {
        py::module_ inspect = py::module_::import("inspect");
        py::object frame = inspect.attr("currentframe")();
        if (frame.is_none()) { return; }

        py::object line = frame.attr("f_lineno");
        if (!py::isinstance<py::int_>(line)) { line = py::int_(line); }
        Index foundLine = line.cast<Index>();

        py::object name = inspect.attr("getframeinfo")(frame).attr("filename");
        if (!py::isinstance<py::str>(name)) { name = py::str(name); }
        std::string foundName = name.cast<std::string>();

        fileName = foundName;
        lineNumber = foundLine;
    }
    catch (py::error_already_set&) {
        PyErr_Clear();
    }
    catch (std::exception&) { // e.g. a cast error; the defaults stay
        PyErr_Clear();
    }
}

void PyError(std::string message) { ReportError(ErrorKind::user, message, nullptr); }
void PyError(std::string message, std::ofstream& file) { ReportError(ErrorKind::user, message, &file); }

void SysError(std::string message) { ReportError(ErrorKind::system, message, nullptr); }
void SysError(std::string message, std::ofstream& file) { ReportError(ErrorKind::system, message, &file); }

void PyWarning(std::string message) { ReportWarning(message, nullptr); }
void PyWarning(std::string message, std::ofstream& file) { ReportWarning(message, &file); }
