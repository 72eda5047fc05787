// LU factorization with row pivoting of dense matrices (the factorization of the dense
// system matrix), the solve with its factors and the inverse from them.
//
// The elimination is that of Invert (MatrixInverse.cpp) without the work on the inverse:
// the same pivot rows, the same scaled pivot rows and the same updates of the rows below,
// so both find the same pivots and report the same equation. The factors kept in place:
//   below the diagonal  the multipliers: the entry of the row in the pivot column at the
//                       step of that column (the row minus multiplier times the scaled pivot row)
//   on the diagonal     the reciprocal of the pivot, 0 for an equation set to zero
//   above the diagonal  the pivot row divided by its pivot (0 for an equation set to zero)
// with rowPermutation[i] the row of the matrix as passed in that stands at position i.
#include "foundation/Matrix.h"
#include "foundation/PivotedElimination.h"

#include <algorithm>
#include <cmath>

template <typename T>
Index MatrixBase<T>::FactorizeLU(ResizableArray<Index>& rowPermutation, bool ignoreRedundantEquations,
                                 Index redundantEquationsStart, T pivotThreshold)
{
    const Index n = numberOfRows;
    if (!tobrel::elimination::Start(n, numberOfColumns, data, rowPermutation, pivotThreshold,
                                    "MatrixBase::FactorizeLU(): only valid for quadratic matrices")) {
        return -1;
    }

    T* a = data;
    for (Index i = 0; i < n; i++) {
        const Index pivotRow = tobrel::elimination::PivotRow(a, n, i);
        if (pivotRow != i) { // whole rows: the multipliers go along with their equation
            T* r1 = a + i * n;
            T* r2 = a + pivotRow * n;
            for (Index c = 0; c < n; c++) { std::swap(r1[c], r2[c]); }
            std::swap(rowPermutation[i], rowPermutation[pivotRow]);
        }

        T* pivotEntries = a + i * n;
        if (std::fabs(pivotEntries[i]) <= pivotThreshold) {
            if (!ignoreRedundantEquations || i < redundantEquationsStart) { return rowPermutation[i]; }
            // redundant equation: set to zero; its unknown is 0 in every solve, and it
            // changes no other row (their entries in this column are below the threshold)
            for (Index c = i; c < n; c++) { pivotEntries[c] = T(0); }
            continue;
        }
        const T reciprocal = T(1) / pivotEntries[i];
        pivotEntries[i] = reciprocal;
        for (Index c = i + 1; c < n; c++) { pivotEntries[c] *= reciprocal; }

        for (Index k = i + 1; k < n; k++) {
            T* row = a + k * n;
            const T factor = row[i]; // stays as the multiplier
            if (factor == T(0)) { continue; }
            for (Index c = i + 1; c < n; c++) { row[c] -= factor * pivotEntries[c]; }
        }
    }
    return -1;
}

template <typename T>
void MatrixBase<T>::SolveLU(const ResizableArray<Index>& rowPermutation, const T* rhs, T* solution) const
{
    const Index n = numberOfRows;
    const T* a = data;
    // forward: the eliminations and scalings of the factorization applied to the permuted rhs
    for (Index i = 0; i < n; i++) {
        const T* row = a + i * n;
        T value = rhs[rowPermutation[i]];
        for (Index j = 0; j < i; j++) { value -= row[j] * solution[j]; }
        solution[i] = value * row[i];
    }
    // backward with the scaled pivot rows
    for (Index i = n - 1; i >= 0; i--) {
        const T* row = a + i * n;
        T value = solution[i];
        for (Index c = i + 1; c < n; c++) { value -= row[c] * solution[c]; }
        solution[i] = value;
    }
}

template <typename T>
void MatrixBase<T>::InverseFromLU(const ResizableArray<Index>& rowPermutation, MatrixBase<T>& inverse) const
{
    const Index n = numberOfRows;
    inverse.SetNumberOfRowsAndColumns(n, n);
    if (n == 0) { return; }
    const T* a = data;
    T* x = inverse.GetDataPointer();
    // the solve of SolveLU with all unit vectors at once, row by row: rows of the permuted
    // identity, then forward and backward substitution on whole rows
    for (Index i = 0; i < n; i++) {
        T* target = x + i * n;
        for (Index c = 0; c < n; c++) { target[c] = T(0); }
        target[rowPermutation[i]] = T(1);
        const T* row = a + i * n;
        for (Index j = 0; j < i; j++) {
            const T factor = row[j];
            if (factor == T(0)) { continue; }
            const T* source = x + j * n;
            for (Index c = 0; c < n; c++) { target[c] -= factor * source[c]; }
        }
        for (Index c = 0; c < n; c++) { target[c] *= row[i]; }
    }
    for (Index i = n - 1; i >= 0; i--) {
        T* target = x + i * n;
        const T* row = a + i * n;
        for (Index k = i + 1; k < n; k++) {
            const T factor = row[k];
            if (factor == T(0)) { continue; }
            const T* source = x + k * n;
            for (Index c = 0; c < n; c++) { target[c] -= factor * source[c]; }
        }
    }
}

template Index MatrixBase<Real>::FactorizeLU(ResizableArray<Index>&, bool, Index, Real);
template void MatrixBase<Real>::SolveLU(const ResizableArray<Index>&, const Real*, Real*) const;
template void MatrixBase<Real>::InverseFromLU(const ResizableArray<Index>&, MatrixBase<Real>&) const;
