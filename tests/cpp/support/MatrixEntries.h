// Matrix entries listed by a test and added to a system matrix one by one.
#pragma once

#include "foundation/GeneralMatrix.h"

#include <vector>

struct Entry
{
    Index row, column;
    Real value;
};

//! adds the entries (in order), each as a 1 x 1 block: zero values are skipped
inline void AddEntries(GeneralMatrix& m, const std::vector<Entry>& entries)
{
    ResizableMatrix one(1, 1);
    ArrayIndex row, column;
    row.SetNumberOfItems(1);
    column.SetNumberOfItems(1);
    for (const Entry& e : entries) {
        one(0, 0) = e.value;
        row[0] = e.row;
        column[0] = e.column;
        m.AddSubmatrix(one, 1., row, column);
    }
}
