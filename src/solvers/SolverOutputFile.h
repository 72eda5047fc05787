// A file the solvers write line by line (the solution file, a sensor file, the solver
// information file): the stream, with its name and what it is. The stream buffers; a
// write that fails (a full disk, a file size limit, '/dev/full') sets its state, and
// from then on the stream writes nothing. The writers check the state after each line
// and at the close: the first failure is warned once, naming the file and the time of
// the run at which it was seen, so that a cut file never passes for a whole one.
#pragma once

#include "foundation/BasicDefinitions.h"

#include <fstream>
#include <string>

class SolverOutputFile : public std::ofstream
{
public:
    SolverOutputFile() = default;
    SolverOutputFile(const SolverOutputFile&) = delete;
    SolverOutputFile& operator=(const SolverOutputFile&) = delete;

    //! opens fileName for writing (appending or truncating) after creating its directories, with
    //! numberOfDigits digits; false (nothing touched) if a directory or the file cannot be created or the
    //! name holds a NUL. label names the writer and the file in the warning ("static solver: the
    //! solution file 'solution.txt'")
    bool Open(const std::string& fileName, const std::string& label, bool append, Index numberOfDigits);

    //! after a write at time t: false, with the warning given once, if a write to the stream has failed
    bool CheckWritten(Real t)
    {
        if (!fail()) { return true; }
        WarnFailedWrite(t);
        return false;
    }

    //! writes what the buffer holds; false (warned) if that fails, then nothing should claim the file complete
    bool FlushChecked(Real t)
    {
        if (is_open() && !fail()) { flush(); }
        return CheckWritten(t);
    }

    //! closes the stream (writing what its buffer holds) and checks it as CheckWritten; the state is
    //! cleared for the next Open
    void CloseChecked(Real t);

    //! true once a write has failed since Open
    bool WriteFailed() const { return failedWrite; }

private:
    std::string labelText; //!< the label of Open
    bool failedWrite = false;

    void WarnFailedWrite(Real t);
};
