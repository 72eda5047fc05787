// Gauss-Jordan inversion of dense matrices in place (the explicit inverse; the dense system matrix
// factorizes with FactorizeLU of MatrixLU.cpp, whose elimination is the forward pass below).
#include "foundation/Matrix.h"
#include "foundation/PivotedElimination.h"

#include <algorithm>
#include <cmath>

template <typename T>
Index MatrixBase<T>::Invert(ResizableMatrixBase<T>& inverse, ResizableArray<Index>& rowPermutation,
                            bool ignoreRedundantEquations, Index redundantEquationsStart, T pivotThreshold)
{
    const Index n = numberOfRows;
    if (!tobrel::elimination::Start(n, numberOfColumns, data, rowPermutation, pivotThreshold,
                                    "MatrixBase::Invert(): only valid for quadratic matrices")) {
        return -1;
    }

    inverse.SetScalarMatrix(n, T(1));
    T* a = data;                             // row-major storage of this matrix
    T* inv = inverse.GetDataPointer();       // row-major storage of the inverse, n x n

    Index maxPivotRow = 0;

    // forward pass: scaled pivot rows, elimination below the pivot
    for (Index i = 0; i < n; i++) {
        const Index pivotRow = tobrel::elimination::PivotRow(a, n, i);
        maxPivotRow = std::max(maxPivotRow, pivotRow);

        if (pivotRow != i) {
            inverse.SwapRows(i, pivotRow);
            SwapRows(i, pivotRow);
            std::swap(rowPermutation[i], rowPermutation[pivotRow]);
        }

        if (std::fabs(a[i * n + i]) <= pivotThreshold) {
            if (!ignoreRedundantEquations || i < redundantEquationsStart) {
                return rowPermutation[i];
            }
            // redundant equation: set to zero and go on without scaling
            inverse.MultiplyRow(i, T(0));
            MultiplyRow(i, T(0));
        } else {
            const T reciprocal = T(1) / a[i * n + i];
            inverse.MultiplyRow(i, reciprocal);
            MultiplyRow(i, reciprocal);
        }

        const T* pivotEntries = a + i * n;
        const T* pivotInverse = inv + i * n;
        for (Index k = i + 1; k < n; k++) {
            const T factor = a[k * n + i];
            if (factor == T(0)) { continue; }
            T* row = a + k * n;
            for (Index c = i; c < n; c++) { row[c] -= factor * pivotEntries[c]; }
            T* rowInverse = inv + k * n;
            for (Index c = 0; c <= maxPivotRow; c++) { rowInverse[c] -= factor * pivotInverse[c]; }
        }
    }

    // backward pass on the inverse alone; the entries above the diagonal are the multipliers
    for (Index c = n - 1; c >= 1; c--) {
        const T* rowC = inv + c * n;
        for (Index j = 0; j < c; j++) {
            const T factor = a[j * n + c];
            if (factor == T(0)) { continue; }
            T* rowJ = inv + j * n;
            for (Index col = 0; col < n; col++) { rowJ[col] -= factor * rowC[col]; }
        }
    }

    CopyFrom(inverse);
    return -1;
}

template Index MatrixBase<Real>::Invert(ResizableMatrixBase<Real>&, ResizableArray<Index>&, bool, Index, Real);
