#include <Python.h> // first, as the interpreter's headers require

#include "foundation/OutputStream.h"
#include "foundation/ErrorReporting.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <unistd.h>

OutputBuffer globalOutputBuffer;
std::ostream globalOutputStream(&globalOutputBuffer);

namespace {
//! writes all of text to descriptor, retrying after signals and partial writes;
//! gives up silently on any other error
void WriteAll(int descriptor, const char* text, std::size_t size)
{
    while (size > 0) {
        ssize_t written = ::write(descriptor, text, size);
        if (written < 0) {
            if (errno == EINTR) { continue; }
            return;
        }
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

//! true if this thread may call into the interpreter
bool PythonIsAvailable()
{
    return Py_IsInitialized() && PyGILState_Check();
}
} // namespace

// ---------------------------------------------------------------------------
// LogFile

bool LogFile::Open(const std::string& fileName, bool append)
{
    Close();
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd;
    do { fd = ::open(fileName.c_str(), flags, 0666); } while (fd < 0 && errno == EINTR);
    if (fd < 0) { return false; }
    descriptor.store(fd, std::memory_order_release);
    return true;
}

void LogFile::Close()
{
    int fd = descriptor.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) { ::close(fd); }
}

void LogFile::Write(const char* text, std::size_t size)
{
    int fd = Descriptor();
    if (fd >= 0) { WriteAll(fd, text, size); }
}

// ---------------------------------------------------------------------------
// OutputBuffer

void OutputBuffer::WriteToConsole(const std::string& text)
{
    if (!PythonIsAvailable()) {
        // no interpreter on this thread (e.g. during process exit): the process's stdout
        WriteAll(STDOUT_FILENO, text.data(), text.size());
        WriteAll(STDOUT_FILENO, "\n", 1);
        return;
    }

    // A report is often printed while a Python error is pending (the caller's
    // own error); keep it intact and out of the way of the calls below.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);

    // "replace": a line that is not valid UTF-8 still shows, with U+FFFD for the bad bytes
    PyObject* line = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    PyObject* out = PySys_GetObject("stdout"); // borrowed; None or NULL when there is no console
    if (line && out && out != Py_None) {
        Py_INCREF(out);
        PyObject* result = PyObject_CallMethod(out, "write", "O", line);
        Py_XDECREF(result);
        if (result) {
            result = PyObject_CallMethod(out, "write", "s", "\n");
            Py_XDECREF(result);
        }
        Py_DECREF(out);
    }
    Py_XDECREF(line);
    // a console that refuses the text must not turn into an error of the caller
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

int OutputBuffer::overflow(int c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) { return traits_type::not_eof(c); }

    const char character = traits_type::to_char_type(c);
    if (character != '\n' || suspendWriting) {
        lineBuffer.push_back(character);
        return c;
    }

    // Take the line out before calling Python: a sys.stdout that prints through
    // this stream again must not see (or clear) the line being handed on.
    std::string line;
    line.swap(lineBuffer);

    if (writeToConsole) {
        WriteToConsole(line);
        if (waitMilliSeconds > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMilliSeconds));
        }
    }
    if (writeToFile) {
        line.push_back('\n');
        logFile.Write(line.data(), line.size());
    }

    if (lineBuffer.empty()) { // keep the capacity for the next line
        line.clear();
        lineBuffer.swap(line);
    }
    return c;
}

void OutputBuffer::SetWriteToFile(std::string fileName, bool flagWriteToFile, bool flagAppend)
{
    // refused before the current log file is closed: a name with a NUL would open another file
    if (flagWriteToFile && HasEmbeddedNull(fileName)) { throw std::invalid_argument(EmbeddedNullText("SetWriteToFile: argument 'filename'", fileName)); }
    if (writeToFile) { logFile.Close(); }
    if (flagWriteToFile) {
        CreateDirectoriesForFile(fileName); // throws if a directory cannot be created; writeToFile unchanged
        if (!logFile.Open(fileName, flagAppend)) {
            std::string reason = std::strerror(errno);
            writeToFile = false;
            PyError("SetWriteToFile: cannot open log file '" + fileName + "': " + reason);
            return;
        }
    }
    writeToFile = flagWriteToFile;
}

// ---------------------------------------------------------------------------

bool HasEmbeddedNull(const std::string& name) { return name.find('\0') != std::string::npos; }

std::string EmbeddedNullText(const std::string& what, const std::string& name)
{
    std::string shown;
    for (char c : name) {
        if (c == '\0') { shown += "\\x00"; }
        else { shown += c; }
    }
    return what + ": embedded null byte in the file name '" + shown + "'";
}

bool CreateDirectoriesForFile(const std::string& filePath)
{
    if (HasEmbeddedNull(filePath)) { throw std::invalid_argument(EmbeddedNullText("CreateDirectoriesForFile", filePath)); }
    const std::size_t backslash = filePath.rfind('\\');
    const std::size_t slash = filePath.rfind('/');
    std::size_t separator;
    if (backslash == std::string::npos) { separator = slash; }
    else if (slash == std::string::npos) { separator = backslash; }
    else { separator = std::max(backslash, slash); }

    if (separator == std::string::npos) { return true; }

    const std::string directories = filePath.substr(0, separator);
    // "/file.txt": the directory is the root, which always exists
    if (directories.empty()) { return false; }
    return std::filesystem::create_directories(directories);
}
