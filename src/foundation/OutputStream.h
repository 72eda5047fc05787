// The one console stream of tobrel. Everything the module prints (solver
// progress, item printouts, error and warning reports, statistics) is written
// to globalOutputStream; its buffer collects a line and, once the line is
// complete, hands it to Python's sys.stdout, so that the text shows in order
// with the script's own prints. Lines can also be copied to a log file, the
// console can be slowed down by a delay per line, and lines can be held back.
//
// Only the Python thread (holding the interpreter lock) writes to the stream.
#pragma once

#include "foundation/BasicDefinitions.h"

#include <limits>

#include <atomic>
#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>

//! Log file of the output buffer. Kept as a plain file descriptor, written one
//! complete line per call: nothing is lost in a library-side buffer when the
//! process ends abruptly, and the interrupt handler can append to it with an
//! async-signal-safe write.
class LogFile
{
public:
    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile() { Close(); }

    //! opens fileName for writing (append or truncate); returns false and
    //! leaves the file closed if it cannot be opened (errno tells why)
    bool Open(const std::string& fileName, bool append);
    //! closes the file if it is open
    void Close();
    bool IsOpen() const { return descriptor.load(std::memory_order_acquire) >= 0; }
    //! writes size bytes; errors are ignored (a full disk must not stop a simulation)
    void Write(const char* text, std::size_t size);
    //! file descriptor, or -1 if closed; safe to read inside a signal handler
    int Descriptor() const { return descriptor.load(std::memory_order_acquire); }

private:
    std::atomic<int> descriptor{-1};
};

//! Stream buffer of globalOutputStream. It never sets up a put area, so every
//! character written to the stream reaches overflow, which implements the line
//! logic. Flushing the stream does nothing: text without a newline stays pending.
class OutputBuffer : public std::stringbuf
{
public:
    std::string lineBuffer;        //!< characters of the line being collected
    bool suspendWriting = false;   //!< while true, line ends stay in lineBuffer and nothing is handed on
    bool writeToFile = false;      //!< completed lines are written to logFile
    bool writeToConsole = true;    //!< completed lines are handed to Python's sys.stdout
    LogFile logFile;               //!< the log file (closed until SetWriteToFile opens one)
    int waitMilliSeconds = 0;      //!< delay after each line handed to the console; <= 0: none

    OutputBuffer() = default;
    virtual ~OutputBuffer() override = default; // closes the log file, drops a pending line

    //! collects c; a newline completes the line, which goes to the console and/or the log file
    virtual int overflow(int c) override;

    virtual void SetWaitMilliSeconds(int milliSeconds) { waitMilliSeconds = milliSeconds; }
    virtual void SetWriteToConsole(bool flag) { writeToConsole = flag; }
    //! closes an open log file; if flagWriteToFile, creates the directories of
    //! fileName and opens it (appending if flagAppend, else emptying it).
    //! A directory that cannot be created throws std::filesystem::filesystem_error;
    //! a file that cannot be opened is reported through PyError (no log is written then).
    virtual void SetWriteToFile(std::string fileName, bool flagWriteToFile = true, bool flagAppend = false);
    virtual void SetSuspendWriting(bool flag) { suspendWriting = flag; }

private:
    //! hands text (without the final newline) to Python's sys.stdout, followed by "\n"
    void WriteToConsole(const std::string& text);
};

//! digits beyond which a double carries nothing more (its round-trip precision); a larger
//! precision asked for output is clamped to it (a huge one would make every write hang)
inline constexpr Index maximumOutputPrecision = std::numeric_limits<double>::max_digits10;
//! the precision used for numberOfDigits: at most maximumOutputPrecision
inline std::streamsize ClampedOutputPrecision(Index numberOfDigits)
{
    return static_cast<std::streamsize>(numberOfDigits > maximumOutputPrecision ? maximumOutputPrecision : numberOfDigits);
}

//! the only OutputBuffer of the process, built when the library is loaded
extern OutputBuffer globalOutputBuffer;
//! the stream of all console text, over globalOutputBuffer (precision 6 until SetOutputPrecision)
extern std::ostream globalOutputStream;

//! true if name holds a NUL character: the system's file functions would take only the part
//! before it, another file
bool HasEmbeddedNull(const std::string& name);
//! "<what>: embedded null byte in the file name '<name>'", each NUL of name written as \x00
std::string EmbeddedNullText(const std::string& what, const std::string& name);

//! Creates the missing directories of the file path filePath, that is of the part
//! before its last '/' or '\\' (whichever comes later). Returns true if the path
//! has no directory part (nothing is touched) or if a directory was created, false
//! if all of them existed already. Throws std::filesystem::filesystem_error (carrying
//! the system's message and the path) if a directory cannot be created, and
//! std::invalid_argument (EmbeddedNullText) for a path with a NUL, before anything is touched.
bool CreateDirectoriesForFile(const std::string& filePath);
