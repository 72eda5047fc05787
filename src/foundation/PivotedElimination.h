// What the two eliminations of dense matrices share, so that both find the same pivots and refuse
// the same matrices: Invert (MatrixInverse.cpp, the explicit inverse) and FactorizeLU
// (MatrixLU.cpp, the factorization of the dense system matrix).
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/ResizableArray.h"

#include <cmath>

namespace tobrel {
namespace elimination {

//! starts an elimination of an n x m matrix: rowPermutation becomes the identity of size m, a negative
//! pivot threshold becomes 0 (it would let an exact zero pivot through, a division by zero reported as
//! success); false if the matrix is empty (nothing to eliminate); throws notSquare unless n == m with storage
template <typename T>
bool Start(Index n, Index m, const T* data, ResizableArray<Index>& rowPermutation, T& pivotThreshold, const char* notSquare)
{
    rowPermutation.SetNumberOfItems(m);
    for (Index p = 0; p < m; p++) { rowPermutation[p] = p; }
    if (n * m == 0) { return false; }
    if (m != n || data == nullptr) { ThrowRuntimeError(notSquare); }
    if (pivotThreshold < T(0)) { pivotThreshold = T(0); }
    return true;
}

//! the row at or below i of the row-major n x n matrix a with the largest magnitude in column i (the
//! first of equal ones)
template <typename T>
Index PivotRow(const T* a, Index n, Index i)
{
    Index pivotRow = i;
    T pivotMagnitude = std::fabs(a[i * n + i]);
    for (Index k = i + 1; k < n; k++) {
        const T magnitude = std::fabs(a[k * n + i]);
        if (magnitude > pivotMagnitude) {
            pivotMagnitude = magnitude;
            pivotRow = k;
        }
    }
    return pivotRow;
}

} // namespace elimination
} // namespace tobrel
