// Module-level functions of tobrelCPP: the test stub, control of console and
// log-file output, printing through the module's output stream, the version
// text, allocation statistics and the invalid index; the render window's
// functions are in src/bindings/renderer/bind_renderer.cpp.
#include "bindings/registration.h"
#include "foundation/BindingTools.h"

#include "foundation/BasicDefinitions.h"
#include "foundation/ErrorReporting.h"
#include "foundation/OutputStream.h"
#include "foundation/Version.h"

#include <iostream>
#include <string>

namespace {

// Sets the same digit count on two streams, because std::cout and the module's own stream each
// keep a separate precision; changing just one would make numbers look different depending on
// which stream printed them. Both take the value through ClampedOutputPrecision, so the raw
// argument from Python never reaches a stream directly.
void SetOutputPrecision(int numberOfDigits)
{
    std::cout.precision(ClampedOutputPrecision(numberOfDigits));
    globalOutputStream.precision(ClampedOutputPrecision(numberOfDigits));
}

// Stores one global flag and touches no stream, so text that has already been written keeps its
// format.
void SetLinalgOutputFormatPython(bool flagPythonFormat)
{
    linalgPrintUsePythonFormat.store(flagPythonFormat);
}

void SetWriteToConsole(bool flag) { globalOutputBuffer.SetWriteToConsole(flag); }

// The filename is taken by value so that it can be moved on into the buffer; it must not be read
// here after the call.
void SetWriteToFile(std::string filename, bool flagWriteToFile, bool flagAppend)
{
    globalOutputBuffer.SetWriteToFile(std::move(filename), flagWriteToFile, flagAppend);
}

void SetPrintDelayMilliSeconds(int delayMilliSeconds) { globalOutputBuffer.SetWaitMilliSeconds(delayMilliSeconds); }

//! every argument as str(), each followed by a blank, then the line end. The line
//! is composed first, so an argument whose str() fails leaves nothing half-written
//! in the stream (it would otherwise be glued to the next line printed).
void PythonPrint(py::args args)
{
    std::string line;
    for (py::handle argument : args) {
        // py::str runs Python's own str() on the argument and throws if that raises, which leaves
        // the function before anything is streamed. Print('a', 1) builds "a 1 " plus the line end,
        // including the trailing blank; Print() with no arguments gives just the line end.
        line += py::str(argument).cast<std::string>();
        line += ' ';
    }
    line += '\n';
    globalOutputStream << line;
}

// Copies the counters once and uses that copy for both the printed text and the returned list, so
// the two agree even if printing changes the counters. The loads are separate, so counts from
// other threads may move between one entry and the next.
py::list InfoStat(bool writeOutput)
{
    // The order is part of the Python interface: callers index the returned list by position, and
    // it has to match the labels below and the docstring of InfoStat.
    const Index counts[] = {
        array_new_counts.load(),  array_delete_counts.load(),  vector_new_counts.load(), vector_delete_counts.load(),
        matrix_new_counts.load(), matrix_delete_counts.load(), linkedDataVec_counts.load(),
    };
    if (writeOutput) {
        static const char* const labels[] = {
            "  array_new_counts:   ",  "  array_delete_counts:", "  vector_new_counts:   ",
            "  vector_delete_counts:", "  matrix_new_counts:   ", "  matrix_delete_counts:",
            "  linkedDataVec_counts:",
        };
        globalOutputStream << "Linalg stats:\n";
        // The bound 7 is the length of both counts and labels; a new counter needs an entry in
        // each array at the same position and a larger bound here.
        for (int i = 0; i < 7; i++) { globalOutputStream << labels[i] << counts[i] << "\n"; }
    }
    py::list list;
    for (Index count : counts) { list.append(count); }
    return list;
}

} // namespace

void RegisterFunctionTest(py::module_& m)
{
    // An empty lambda, so the call returns None to Python and changes no state.
    m.def("Test", []() {}, "internal test, do not use");
}

void RegisterModuleFunctions(py::module_& m)
{
    m.def("GetVersionString", []() { return std::string(tobrel::versionString); },
          "Get TOBREL module version as string");

    RegisterFunctionsStartRenderer(m); // StartRenderer, DoRendererIdleTasks

    m.def("SetOutputPrecision", &SetOutputPrecision,
          "Set the precision (integer) for floating point numbers written to console (reset when simulation is started!)",
          py::arg("numberOfDigits"));

    m.def("SetLinalgOutputFormatPython", &SetLinalgOutputFormatPython,
          "true: use python format for output of vectors and matrices; false: use matlab format",
          py::arg("flagPythonFormat"));

    m.def("SetWriteToConsole", &SetWriteToConsole,
          "set flag to write (true) or not write to console; default = true", py::arg("flag"));

    // A function pointer carries no C++ default arguments, so the defaults are given here:
    // SetWriteToFile('log.txt') writes and does not append. The filename has no default and must
    // be passed even when closing the file.
    m.def("SetWriteToFile", tobrel::Checked(&SetWriteToFile),
          "flagAppend appends output to file, if set true; in order to finalize the file, write "
          "tob.SetWriteToFile('', False) to close the output file",
          py::arg("filename"), py::arg("flagWriteToFile") = true, py::arg("flagAppend") = false);

    m.def("SetPrintDelayMilliSeconds", &SetPrintDelayMilliSeconds,
          "add some delay (in milliSeconds) to printing to console, in order to let Spyder process the output; "
          "default = 0",
          py::arg("delayMilliSeconds"));

    // PythonPrint accepts just py::args, so a keyword such as end='' is rejected with a TypeError
    // instead of being ignored.
    m.def("Print", &PythonPrint,
          "this allows printing via tobrel with similar syntax as in python print(args) except for keyword "
          "arguments: print('test=',42); allows to redirect all output to file given by SetWriteToFile(...); does "
          "not output in case that SetWriteToConsole is set to false");

    m.def("InfoStat", &InfoStat,
          "Retrieve list of global information on memory allocation and other counts as list:[array_new_counts, "
          "array_delete_counts, vector_new_counts, vector_delete_counts, matrix_new_counts, matrix_delete_counts, "
          "linkedDataVectorCast_counts]; May be extended in future; if writeOutput==True, it additionally prints the "
          "statistics; counts for new vectors and matrices should not depend on numberOfSteps, except for some "
          "objects such as ObjectGenericODE2 and for (sensor) output to files; Not available if code is compiled "
          "with __FAST_TOBREL_LINALG flag",
          py::arg("writeOutput") = true);

    RegisterFunctionGo(m);

    // The cast gives -1 for a signed Index; with an unsigned Index the same expression would wrap
    // to the largest value of the type.
    m.def("InvalidIndex", []() { return Index(-1); },
          "This function provides the invalid index, which may depend on the kind of 32-bit, 64-bit signed or "
          "unsigned integer; e.g. node index or item index in list; currently, the InvalidIndex() gives -1, but it "
          "may be changed in future versions, therefore you should use this function");
}
