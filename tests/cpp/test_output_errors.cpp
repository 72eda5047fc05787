// The console stream (line logic, console and log-file flags, delay, held-back
// lines), the error and warning reporters (exact blocks, file and line of the
// running statement, Python error state, render flag) and the timer.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "foundation/ErrorReporting.h"
#include "foundation/Version.h"
#include "foundation/HeaderConstants.h"
#include "foundation/OutputStream.h"
#include "foundation/Timer.h"
#include "support/CaptureOutput.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they were written, so line ends compare exactly. A file that
// cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

//! text of the pending Python error ("" if none); the error stays pending
std::string PendingErrorText()
{
    if (!PyErr_Occurred()) { return ""; }
    PyObject *type, *value, *traceback;
    // Fetching clears the error indicator and hands over the three references. The restore below
    // gives them back, which is why nothing is released here and the caller still sees the error.
    PyErr_Fetch(&type, &value, &traceback);
    // The value may still be a bare string at this point. Normalizing turns it into an exception
    // object, so the text is what Python's str(e) would give, such as the extra quotes of a
    // KeyError.
    PyErr_NormalizeException(&type, &value, &traceback);
    std::string text = py::str(py::handle(value)).cast<std::string>();
    PyErr_Restore(type, value, traceback);
    return text;
}

//! Puts the global output state back as the module starts with it and gives
//! each test its own scratch folder.
class OutputTest : public ::testing::Test
{
protected:
    fs::path folder;

    void SetUp() override
    {
        // The process id keeps simultaneous runs of the test program apart, and the test name
        // keeps the tests of one run apart.
        folder = fs::temp_directory_path() / ("tobrel_output_errors_" + std::to_string(::getpid()) + "_"
                                              + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers of an earlier run that had the same process id, so each test starts
        // with an empty folder.
        fs::remove_all(folder);
        fs::create_directories(folder);
        Reset();
    }
    // Resets first, so the log file is closed before the folder that holds it is removed.
    void TearDown() override
    {
        Reset();
        fs::remove_all(folder);
    }
    // Also called in the middle of a test that reports several errors in a loop, so it must not
    // depend on the scratch folder.
    static void Reset()
    {
        globalOutputBuffer.SetWriteToFile("", false, false);
        globalOutputBuffer.SetWriteToConsole(true);
        globalOutputBuffer.SetWaitMilliSeconds(0);
        globalOutputBuffer.SetSuspendWriting(false);
        // Text without a newline stays in the buffer, and ending the suspension does not send it
        // by itself. Without the clear it would be put in front of the next test's first line.
        globalOutputBuffer.lineBuffer.clear();
        globalPyRuntimeErrorFlag = false;
        deactivateGlobalPyRuntimeErrorFlag = false;
        // A Python error left pending would be kept by the next reporter call in place of its own,
        // and so leak into the following test.
        PyErr_Clear();
    }
};

using OutputStreamTest = OutputTest;
using ErrorReportingTest = OutputTest;

// ---------------------------------------------------------------------------
// output stream

TEST_F(OutputStreamTest, LineReachesConsoleOnlyAtItsNewline)
{
    CaptureOutput capture;
    globalOutputStream << "x = " << 2.5;
    globalOutputStream.flush();
    EXPECT_EQ(capture.Text(), "") << "text without a newline must stay pending, also after a flush";

    globalOutputStream << " m\nsecond\n";
    // The two unfinished pieces leave as one write when the newline arrives, and each newline is a
    // write of its own. Writes() shows this split, which the joined text of Text() would hide.
    std::vector<std::string> expected = {"x = 2.5 m", "\n", "second", "\n"};
    EXPECT_EQ(capture.Writes(), expected);
}

TEST_F(OutputStreamTest, ConsoleAndFileFlags)
{
    struct Case {
        bool console, file;
        std::string consoleText, fileText;
    };
    const Case cases[] = {
        {true, false, "one\ntwo\n", ""},
        {false, true, "", "one\ntwo\n"},
        {true, true, "one\ntwo\n", "one\ntwo\n"},
        {false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("console=") + (c.console ? "1" : "0") + " file=" + (c.file ? "1" : "0"));
        const fs::path log = folder / "log.txt";
        // The path is given even when the file flag is off, which checks that a name alone does
        // not make lines go to the log.
        globalOutputBuffer.SetWriteToFile(log.string(), c.file, false);
        globalOutputBuffer.SetWriteToConsole(c.console);
        CaptureOutput capture;
        globalOutputStream << "one\n" << "two\n";
        globalOutputBuffer.SetWriteToFile("", false, false);
        EXPECT_EQ(capture.Text(), c.consoleText);
        EXPECT_EQ(fs::exists(log) ? ReadFile(log) : std::string(), c.fileText);
        // The last case expects an empty log. If the file from the case before it stayed, its two
        // lines would be read there.
        fs::remove(log);
    }
}

TEST_F(OutputStreamTest, DelayAppliesOnlyToConsoleLines)
{
    using Clock = std::chrono::steady_clock;
    // Measures with the steady clock, so a change of the system time during the run cannot distort
    // the result.
    auto secondsFor = [](auto&& action) {
        auto start = Clock::now();
        action();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    CaptureOutput capture;

    globalOutputBuffer.SetWaitMilliSeconds(60);
    // Two lines at 60 ms each must take at least 0.12 s. There is no upper bound here, because a
    // sleep may last longer on a busy machine.
    EXPECT_GE(secondsFor([] { globalOutputStream << "a\nb\n"; }), 0.12);

    // no console, only the log: no delay
    globalOutputBuffer.SetWriteToConsole(false);
    globalOutputBuffer.SetWriteToFile((folder / "log.txt").string(), true, false);
    // With the delay applied, 20 lines would take 20 * 60 ms = 1.2 s, so the limit of 0.5 s tells
    // the two cases apart and leaves room for slow file access.
    EXPECT_LT(secondsFor([] { for (int i = 0; i < 20; i++) { globalOutputStream << "line\n"; } }), 0.5);
    globalOutputBuffer.SetWriteToConsole(true);

    // Zero and negative values both mean no delay. The console is on again and the log is still
    // attached, so both outputs are used here.
    for (int delay : {0, -100}) {
        globalOutputBuffer.SetWaitMilliSeconds(delay);
        EXPECT_LT(secondsFor([] { for (int i = 0; i < 20; i++) { globalOutputStream << "line\n"; } }), 0.5)
            << "delay " << delay;
    }
}

TEST_F(OutputStreamTest, SecondLogFileReplacesFirstAndAppendKeepsContent)
{
    const fs::path first = folder / "first.txt";
    const fs::path second = folder / "sub" / "deeper" / "second.txt";
    {
        // The parent folders do not exist yet, so this open fails and creates nothing. The later
        // SetWriteToFile call therefore has to make them itself.
        std::ofstream old(second.string() + ".unused"); // no effect on the folders
    }
    globalOutputBuffer.SetWriteToConsole(false);

    globalOutputBuffer.SetWriteToFile(first.string(), true, false);
    globalOutputStream << "to first\n";
    globalOutputBuffer.SetWriteToFile(second.string(), true, false); // creates sub/deeper
    globalOutputStream << "to second\n";
    // Both files are read while the second log is still open, so a finished line has to be in the
    // file without waiting for the close.
    EXPECT_EQ(ReadFile(first), "to first\n");
    EXPECT_EQ(ReadFile(second), "to second\n");

    // not appending empties an existing file; appending keeps it
    globalOutputBuffer.SetWriteToFile(first.string(), true, false);
    globalOutputStream << "new\n";
    globalOutputBuffer.SetWriteToFile(first.string(), true, true);
    globalOutputStream << "appended\n";
    globalOutputBuffer.SetWriteToFile("", false, false);
    // Console and log are both off now, so this line must vanish without an error.
    globalOutputStream << "after close\n";
    EXPECT_EQ(ReadFile(first), "new\nappended\n");
    EXPECT_FALSE(globalOutputBuffer.logFile.IsOpen());
}

TEST_F(OutputStreamTest, SuspendedLinesLeaveTogether)
{
    const fs::path log = folder / "log.txt";
    globalOutputBuffer.SetWriteToFile(log.string(), true, false);
    CaptureOutput capture;

    globalOutputBuffer.SetSuspendWriting(true);
    globalOutputStream << "a\nb\n";
    EXPECT_EQ(capture.Text(), "");
    globalOutputBuffer.SetSuspendWriting(false);
    globalOutputStream << "c\n";

    // While suspended, "a\nb\n" stays in the buffer, and lifting the suspension sends nothing. The
    // newline after "c" then releases everything as one write with the inner newlines kept,
    // followed by the usual separate "\n".
    std::vector<std::string> expected = {"a\nb\nc", "\n"};
    EXPECT_EQ(capture.Writes(), expected);
    EXPECT_EQ(ReadFile(log), "a\nb\nc\n");
}

TEST_F(OutputStreamTest, PrintingKeepsPendingPythonErrorAndSurvivesBadText)
{
    CaptureOutput capture;
    // Console output goes through Python's sys.stdout. The stream therefore has to set a pending
    // error aside during the write and put it back afterwards, or the caller's exception would be
    // lost.
    PyErr_SetString(PyExc_ValueError, "caller's error");
    // The byte 0xff cannot occur in valid UTF-8. It must neither raise a decoding error nor drop
    // the line, and comes out as the three bytes of U+FFFD.
    globalOutputStream << "bad \xff byte\n";
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
    EXPECT_EQ(PendingErrorText(), "caller's error");
    PyErr_Clear();
    EXPECT_EQ(capture.Text(), "bad \xEF\xBF\xBD byte\n") << "invalid UTF-8 shows as the replacement character";
}

TEST_F(OutputStreamTest, ConsoleThatRaisesDoesNotBreakTheStream)
{
    py::dict scope;
    py::exec("class Broken:\n    def write(self, text):\n        raise OSError('console gone')\n", scope);
    py::module_ sys = py::module_::import("sys");
    py::object previous = sys.attr("stdout");
    // Replaces stdout by hand with an object whose write raises. The old object is put back before
    // the checks, so a failing check cannot leave the broken console in place.
    sys.attr("stdout") = scope["Broken"]();
    globalOutputStream << "lost line\n";
    sys.attr("stdout") = previous;
    EXPECT_FALSE(PyErr_Occurred());
    // A C++ stream that has entered an error state ignores later output. The Python exception must
    // therefore be dropped without marking the stream as bad.
    EXPECT_TRUE(globalOutputStream.good());

    CaptureOutput capture;
    globalOutputStream << "next\n";
    // The lost line must not reappear: the buffer is emptied even when the console write fails.
    EXPECT_EQ(capture.Text(), "next\n");
}

TEST_F(OutputStreamTest, LogFileThatCannotBeOpenedIsReported)
{
    CaptureOutput capture;
    // The parent folder exists, so creating folders is no obstacle and the failure comes from
    // opening. It is reported as a pending Python error, not thrown as a C++ exception.
    globalOutputBuffer.SetWriteToFile(folder.string(), true, false); // a folder is no file
    EXPECT_EQ(PendingErrorText(), std::string(userErrorTerminationText) + "\nSetWriteToFile: cannot open log file '" + folder.string() +
                                      "': Is a directory");
    // The flag stays off although true was passed, so later lines are not sent to a log that is
    // not open.
    EXPECT_FALSE(globalOutputBuffer.writeToFile);
    EXPECT_NE(capture.Text().find("SetWriteToFile: cannot open log file '" + folder.string() + "': Is a directory"),
              std::string::npos)
        << capture.Text();
}

TEST_F(OutputStreamTest, FolderThatCannotBeCreatedThrows)
{
    // A regular file stands where the path needs a folder, so "sub" cannot be created below it.
    // Unlike a failed open, this reaches the caller as a C++ exception.
    const fs::path blocker = folder / "plain.txt";
    std::ofstream(blocker) << "x";
    const std::string target = (blocker / "sub" / "log.txt").string();
    try {
        globalOutputBuffer.SetWriteToFile(target, true, false);
        FAIL() << "no exception";
    }
    catch (const fs::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("Not a directory"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(globalOutputBuffer.logFile.IsOpen());
}

TEST_F(OutputStreamTest, CreateDirectoriesForFile)
{
    const std::string base = folder.string();
    // The relative names below are resolved against the scratch folder, so whatever they create is
    // removed with it.
    fs::current_path(folder);

    // A name without a separator has no folder part. The result is still true although nothing is
    // created, as the empty folder shows.
    EXPECT_TRUE(CreateDirectoriesForFile("bare.txt"));
    EXPECT_TRUE(fs::is_empty(folder));

    EXPECT_TRUE(CreateDirectoriesForFile(base + "/outer/inner/file.txt"));
    EXPECT_TRUE(fs::is_directory(folder / "outer" / "inner"));
    // The result tells whether something was created, so false for an existing path does not mean
    // failure.
    EXPECT_FALSE(CreateDirectoriesForFile(base + "/outer/inner/file.txt")) << "all existed already";

    // a backslash separates as well; with both kinds the later one counts
    EXPECT_TRUE(CreateDirectoriesForFile("back\\file.txt"));
    EXPECT_TRUE(fs::is_directory(folder / "back"));
    // The last separator is the slash before file.txt, so the folder part is "mixed/a\b". The
    // backslash inside it is an ordinary character of the folder name and does not split it.
    EXPECT_TRUE(CreateDirectoriesForFile("mixed/a\\b/file.txt"));
    EXPECT_TRUE(fs::is_directory(folder / "mixed" / "a\\b"));
    EXPECT_TRUE(CreateDirectoriesForFile("mixed2\\x/file.txt"));
    EXPECT_TRUE(fs::is_directory(folder / "mixed2\\x"));

    EXPECT_FALSE(CreateDirectoriesForFile("/rootfile.txt")) << "the root always exists";
    // Leaves the scratch folder before TearDown removes it, or the process would be left in a
    // deleted working directory. The checks above use EXPECT, so this line is reached even after
    // one of them fails.
    fs::current_path(fs::temp_directory_path());
}

// ---------------------------------------------------------------------------
// error and warning reporting

TEST_F(ErrorReportingTest, BlocksWithoutRunningScript)
{
    struct Case {
        const char* name;
        // The reporters also have a form that takes a stream. This pointer type selects the form
        // with just the message when their addresses are taken below.
        void (*report)(std::string);
        const char* title;
        const char* termination;
    };
    const Case cases[] = {
        {"PyError", &PyError, "User ERROR", userErrorTerminationText},
        {"SysError", &SysError, "SYSTEM ERROR", systemErrorTerminationText},
    };
    for (const Case& c : cases) {
        for (std::string message : {std::string("wrong index 7"), std::string(""), std::string("line 1\nline 2")}) {
            SCOPED_TRACE(std::string(c.name) + " message '" + message + "'");
            // An error that is already pending is not replaced by a new report. Without this
            // reset, the second message would be checked against the error of the first.
            Reset();
            CaptureOutput capture;
            c.report(message);
            EXPECT_EQ(capture.Text(), "\n=========================================\n" + std::string(c.title)
                                          + " [file 'unknown file', line 0]: \n" + message
                                          + "\n=========================================\n\n");
            EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_RuntimeError));
            // the fixed sentence, then the message on the next line (nothing added to an empty one)
            EXPECT_EQ(PendingErrorText(), message.empty() ? std::string(c.termination) : c.termination + std::string("\n") + message);
            EXPECT_TRUE(globalPyRuntimeErrorFlag);
        }
    }
}

TEST_F(ErrorReportingTest, NamesFileAndLineOfRunningStatement)
{
    py::dict scope;
    scope["report"] = py::cpp_function([](std::string kind) {
        if (kind == "error") { PyError("bad item"); }
        else { PyWarning("look out"); }
        // PyError sets the Python error state but returns normally. Throwing error_already_set
        // hands that error to the script, where the except clause can catch it.
        if (PyErr_Occurred()) { throw py::error_already_set(); }
    });
    const char* source = "x = 1\n"
                         "try:\n"
                         "    report('error')\n"
                         "except RuntimeError as e:\n"
                         "    message = str(e)\n"
                         "report('warning')\n";
    // The file name is just a label stored in the code object, so the file need not exist for the
    // report to name it.
    py::object code = py::module_::import("builtins").attr("compile")(source, "/models/model.py", "exec");
    CaptureOutput capture;
    py::module_::import("builtins").attr("exec")(code, scope);

    EXPECT_EQ(scope["message"].cast<std::string>(), std::string(userErrorTerminationText) + "\nbad item");
    const std::vector<std::string> writes = capture.Writes();
    std::string expected = "\n=========================================\n"
                           "User ERROR [file '/models/model.py', line 3]: \n"
                           "bad item\n"
                           "=========================================\n\n"
                           "\nPython WARNING [file '/models/model.py', line 6]: \n"
                           "look out\n\n";
    EXPECT_EQ(capture.Text(), expected);
    // every line is a separate write (each followed by the write of its "\n")
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(writes[0], "");
    EXPECT_EQ(writes[2], "=========================================");
}

TEST_F(ErrorReportingTest, WarningSetsNoFlagAndNoError)
{
    CaptureOutput capture;
    PyWarning("careful");
    // A warning has the same header form as an error but no rules of equals signs, and it ends
    // with a blank line.
    EXPECT_EQ(capture.Text(), "\nPython WARNING [file 'unknown file', line 0]: \ncareful\n\n");
    EXPECT_FALSE(capture.HasErrorReport());
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_FALSE(globalPyRuntimeErrorFlag);
}

TEST_F(ErrorReportingTest, DeactivatedFlagStaysUnchanged)
{
    CaptureOutput capture;
    deactivateGlobalPyRuntimeErrorFlag = true;
    SysError("in a dialog");
    EXPECT_FALSE(globalPyRuntimeErrorFlag) << "an error in renderer-queued code must not close the window";
    EXPECT_EQ(PendingErrorText(), std::string(systemErrorTerminationText) + "\nin a dialog");
    // Without this, the second report would find the first error still pending and keep it.
    PyErr_Clear();

    // The other direction: deactivation means the flag is left alone, so a flag that was already
    // set is not cleared either.
    globalPyRuntimeErrorFlag = true;
    PyError("again");
    EXPECT_TRUE(globalPyRuntimeErrorFlag);
    EXPECT_NE(capture.Text().find("in a dialog"), std::string::npos);
}

TEST_F(ErrorReportingTest, PendingErrorStaysIntact)
{
    CaptureOutput capture;
    PyErr_SetString(PyExc_KeyError, "missing key");
    PyError("follow-up report");
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_KeyError));
    // The quotes belong to the text, because Python's str() of a KeyError shows the repr of its
    // key. The pending error is neither replaced nor extended by the follow-up message.
    EXPECT_EQ(PendingErrorText(), "'missing key'");
    EXPECT_TRUE(capture.HasErrorReport()) << "the report is still printed";
}

TEST_F(ErrorReportingTest, FileFormsWriteTheirBlockIntoAnOpenFile)
{
    const fs::path path = folder / "solverInformation.txt";
    std::ofstream file(path);
    // In the file, an error block ends with this rule after the termination sentence. A warning
    // block has neither, as the expected text below shows.
    const std::string stars(68, '*');
    {
        // This scope ends the first capture before the second one starts further down, so the last
        // check sees just its own report.
        CaptureOutput capture;
        PyError("user problem", file);
        PyErr_Clear();
        SysError("system problem", file);
        PyErr_Clear();
        PyWarning("a warning", file);
        EXPECT_TRUE(capture.HasErrorReport());
        EXPECT_EQ(capture.Text().find(stars), std::string::npos) << "the console block has no rule of asterisks";
        EXPECT_EQ(capture.Text().find("terminated"), std::string::npos);
    }
    // Closing writes out what the stream still buffers, so the read below gets the full text. It
    // also provides the closed stream for the last part.
    file.close();
    EXPECT_EQ(ReadFile(path), "\nUser ERROR [file 'unknown file', line 0]: \nuser problem\n\n"
                              "Tobrel: parsing of python file terminated due to python (user) error\n\n"
                                  + stars + "\n\n"
                              "\nSYSTEM ERROR [file 'unknown file', line 0]: \nsystem problem\n\n"
                              "Tobrel: parsing of python file terminated due to system error\n\n"
                                  + stars + "\n\n"
                              "\nPython WARNING [file 'unknown file', line 0]: \na warning\n\n");

    // a closed stream receives nothing and the console block is complete
    CaptureOutput capture;
    PyError("no file", file);
    EXPECT_EQ(capture.Text(),
              "\n=========================================\nUser ERROR [file 'unknown file', line 0]: \nno file\n"
              "=========================================\n\n");
}

TEST_F(ErrorReportingTest, ReportsReachTheLogFile)
{
    const fs::path log = folder / "log.txt";
    globalOutputBuffer.SetWriteToFile(log.string(), true, false);
    // With the console off, the log must still receive the warning, so the reporters have to go
    // through the shared output stream and obey its flags.
    globalOutputBuffer.SetWriteToConsole(false);
    PyWarning("logged");
    globalOutputBuffer.SetWriteToFile("", false, false);
    EXPECT_EQ(ReadFile(log), "\nPython WARNING [file 'unknown file', line 0]: \nlogged\n\n");
}

// ---------------------------------------------------------------------------
// timer

TEST(TimerTest, MonotonicAndAdvancing)
{
    const Real first = GetTimeInSeconds();
    const Real second = GetTimeInSeconds();
    EXPECT_GE(first, 0.);
    EXPECT_GE(second, first);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The sleep lasts at least 20 ms. The limit is slightly lower to allow for rounding and small
    // differences between the clocks.
    EXPECT_GE(GetTimeInSeconds() - second, 0.019);
}

// ---------------------------------------------------------------------------
// header constants

//! the rule of order n integrates x^k exactly for k <= 2n-1; checks k = 0, 2n-2 and 2n-1
template <Index n>
void ExpectExactGaussRule(const SlimVector<n>& points, const SlimVector<n>& weights)
{
    // Tight enough to catch a constant with a wrong digit near the end of double precision, yet
    // above plain rounding error.
    const Real tolerance = 1e-14; // a few roundings of numbers of order 1
    // The interval is -1 to 1. For n = 2 the powers are 0, 2 and 3 with exact values 2, 2/3 and 0:
    // k = 0 checks the sum of the weights, 2n-2 the highest even power, and 2n-1 the symmetry.
    for (int k : {0, 2 * n - 2, 2 * n - 1}) {
        Real sum = 0;
        for (Index i = 0; i < n; i++) { sum += weights[i] * std::pow(points[i], k); }
        const Real exact = (k % 2 == 0) ? 2. / (k + 1) : 0.;
        EXPECT_NEAR(sum, exact, tolerance) << "order " << n << ", x^" << k;
    }
    // The strict comparison also rules out a point entered twice.
    for (Index i = 1; i < n; i++) { EXPECT_LT(points[i - 1], points[i]) << "points ascending"; }
}

TEST(HeaderConstantsTest, GaussRulesAreExact)
{
    ExpectExactGaussRule(gaussPoints2, gaussWeights2);
    ExpectExactGaussRule(gaussPoints3, gaussWeights3);
    ExpectExactGaussRule(gaussPoints4, gaussWeights4);
    ExpectExactGaussRule(gaussPoints5, gaussWeights5);
}

TEST(HeaderConstantsTest, UnitAndZeroMatrices)
{
    // The sizes are checked before the elements, because the loops below access indices up to 2 in
    // both directions.
    EXPECT_EQ(unitMatrix3D.NumberOfRows(), 3);
    EXPECT_EQ(unitMatrix3D.NumberOfColumns(), 3);
    EXPECT_EQ(zeroMatrix3D.NumberOfRows(), 3);
    EXPECT_EQ(zeroMatrix3D.NumberOfColumns(), 3);
    EXPECT_EQ(unitMatrix3DInt.NumberOfRows(), 3);
    EXPECT_EQ(unitMatrix3DF.NumberOfColumns(), 3);
    for (Index i = 0; i < 3; i++) {
        for (Index j = 0; j < 3; j++) {
            // Exact comparison is right here, since 0 and 1 have exact values in each of the
            // number types used.
            EXPECT_EQ(unitMatrix3D(i, j), i == j ? 1. : 0.);
            EXPECT_EQ(unitMatrix3DF(i, j), i == j ? 1.f : 0.f);
            EXPECT_EQ(unitMatrix3DInt(i, j), i == j ? 1 : 0);
            EXPECT_EQ(zeroMatrix3D(i, j), 0.);
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// version check of the module entry

TEST(InterpreterVersion, AcceptsOnlyTheCompiledMinorVersion)
{
    // A plain prefix test would accept "3.110.0" for "3.11", so the character after the match
    // counts: the end of the text, a dot or a plus sign is fine, another digit is not. "3.1.4"
    // fails the other way, as its minor version is just 1.
    const struct {
        const char* interpreter;
        bool accepted;
    } cases[] = {
        {"3.11.2 (main, Mar 13 2023, 12:18:29) [GCC 12.2.0]", true},
        {"3.11", true},
        {"3.11+ (heads/3.11:abc)", true},
        {"3.110.0", false},
        {"3.1.4", false},
        {"3.12.0", false},
        {"2.7.18", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tobrel::InterpreterVersionMatches(c.interpreter, "3.11"), c.accepted) << c.interpreter;
    }
}
