// Test fixture: captures what the output stream hands to Python's sys.stdout.
//
//   CaptureOutput capture;               // sys.stdout replaced from here on
//   globalOutputStream << "x = " << 2 << "\n";
//   EXPECT_EQ(capture.Text(), "x = 2\n");
//
// Text() is everything written, Writes() the single write calls in order (the
// output buffer writes a line and its "\n" separately); HasErrorReport() tells
// whether an error block was printed, for tests that must run without one. The previous sys.stdout
// comes back when the object is destroyed. Needs the embedded interpreter of
// the test main.
#pragma once

#include <pybind11/embed.h>

#include <string>
#include <vector>

// hidden like the pybind11 objects it holds
class __attribute__((visibility("hidden"))) CaptureOutput
{
public:
    CaptureOutput()
    {
        namespace py = pybind11;
        py::dict scope;
        py::exec(R"(
class CapturedStream:
    def __init__(self):
        self.writes = []
    def write(self, text):
        self.writes.append(text)
        return len(text)
    def flush(self):
        pass
)",
                 scope);
        stream = scope["CapturedStream"]();
        sys = py::module_::import("sys");
        previous = sys.attr("stdout");
        sys.attr("stdout") = stream;
    }
    CaptureOutput(const CaptureOutput&) = delete;
    CaptureOutput& operator=(const CaptureOutput&) = delete;

    ~CaptureOutput()
    {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        sys.attr("stdout") = previous;
        PyErr_Restore(type, value, traceback);
    }

    //! the single write calls, in order (a pending Python error stays pending)
    std::vector<std::string> Writes() const
    {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        std::vector<std::string> result;
        for (pybind11::handle text : stream.attr("writes")) { result.push_back(text.cast<std::string>()); }
        PyErr_Restore(type, value, traceback);
        return result;
    }

    //! everything written so far
    std::string Text() const
    {
        std::string result;
        for (const std::string& text : Writes()) { result += text; }
        return result;
    }

    //! true if an error report (user or system error block) was printed
    bool HasErrorReport() const
    {
        const std::string text = Text();
        return text.find("User ERROR [file '") != std::string::npos
               || text.find("SYSTEM ERROR [file '") != std::string::npos;
    }

    //! forgets what was captured so far
    void Clear()
    {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        stream.attr("writes").attr("clear")();
        PyErr_Restore(type, value, traceback);
    }

private:
    pybind11::module_ sys;
    pybind11::object stream;
    pybind11::object previous;
};
