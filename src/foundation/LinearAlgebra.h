// Products of dense matrices with vectors and matrices, sums of fixed-size
// matrices, and small helpers (cross-product matrix, Kronecker product with the
// 3x3 identity). Every operation tests the sizes of its operands before it
// touches anything and throws a std::runtime_error with a fixed text otherwise.
//
// Sums run from 0 in ascending order of the summed index; the adding forms
// compute the whole sum before adding it to the result entry, so results are
// reproducible to the last bit. A result must be another object than the operands.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/Matrix.h"
#include "foundation/SlimVector.h"
#include "foundation/Vector.h"

#include <type_traits>

namespace tobrel {
//! item type of a vector-like or matrix-like class (decltype of its data pointer)
template <class TContainer>
using ItemTypeOf = std::remove_cv_t<std::remove_pointer_t<decltype(std::declval<const TContainer&>().GetDataPointer())>>;

//! a product written into one of its own operands would read entries it has already
//! overwritten (or lost by resizing); such calls are refused instead of giving wrong numbers
template <class TOperand, class TResult>
inline void CheckResultIsNotOperand(const TOperand& operand, const TResult& result, const char* message)
{
    if (static_cast<const void*>(&operand) == static_cast<const void*>(&result)) { ThrowRuntimeError(message); }
}

namespace detail {
//! shared loop of the matrix-matrix products: result (=|+=) m1 (^T) * m2;
//! the caller has checked the sizes and sized result
template <bool transposed, bool add, class TMatrix1, class TMatrix2, class TMatrixResult>
void MatrixMatrixProduct(const TMatrix1& m1, const TMatrix2& m2, TMatrixResult& result)
{
    typedef ItemTypeOf<TMatrixResult> TItem;
    const Index rows = transposed ? m1.NumberOfColumns() : m1.NumberOfRows();
    const Index columns = m2.NumberOfColumns();
    const Index inner = transposed ? m1.NumberOfRows() : m1.NumberOfColumns();
    const auto* a = m1.GetDataPointer();
    const auto* b = m2.GetDataPointer();
    TItem* r = result.GetDataPointer();
    for (Index j = 0; j < rows; j++) {
        for (Index i = 0; i < columns; i++) {
            TItem value = TItem(0);
            for (Index k = 0; k < inner; k++) { value += a[transposed ? k * rows + j : j * inner + k] * b[k * columns + i]; }
            if constexpr (add) { r[j * columns + i] += value; } else { r[j * columns + i] = value; }
        }
    }
}
} // namespace detail
} // namespace tobrel

//----------------------------------------------------------------------------
// fixed-capacity matrices (results by value, no allocation)

//! entry-wise sum of two fixed-size matrices of the same shape
template <typename T, Index dataSize>
ConstSizeMatrixBase<T, dataSize> operator+(const ConstSizeMatrixBase<T, dataSize>& m1, const ConstSizeMatrixBase<T, dataSize>& m2)
{
    if (m1.NumberOfRows() != m2.NumberOfRows() || m1.NumberOfColumns() != m2.NumberOfColumns()) {
        tobrel::ThrowRuntimeError("operator+(ConstSizeMatrixBase,ConstSizeMatrixBase): Size mismatch");
    }
    if (tobrel::MatrixEntries(m1.NumberOfRows(), m1.NumberOfColumns()) > dataSize) {
        tobrel::ThrowRuntimeError("ConstSizeMatrixBase::operator+(const ConstSizeMatrixBase&, const ConstSizeMatrixBase&): dataSize too small");
    }
    ConstSizeMatrixBase<T, dataSize> result(m1.NumberOfRows(), m1.NumberOfColumns());
    T* r = result.GetDataPointer();
    const Index n = m1.NumberOfRows() * m1.NumberOfColumns();
    for (Index i = 0; i < n; i++) { r[i] = m1.GetItem(i) + m2.GetItem(i); }
    return result;
}

//! product of two fixed-size matrices; the result must fit into the same capacity
template <typename T, Index dataSize>
ConstSizeMatrixBase<T, dataSize> operator*(const ConstSizeMatrixBase<T, dataSize>& m1, const ConstSizeMatrixBase<T, dataSize>& m2)
{
    if (m1.NumberOfColumns() != m2.NumberOfRows()) {
        tobrel::ThrowRuntimeError("operator*(ConstSizeMatrixBase,ConstSizeMatrixBase): Size mismatch");
    }
    if (tobrel::MatrixEntries(m1.NumberOfRows(), m2.NumberOfColumns()) > dataSize) {
        tobrel::ThrowRuntimeError("ConstSizeMatrixBase::operator*(const ConstSizeMatrixBase&, const ConstSizeMatrixBase&): dataSize too small");
    }
    ConstSizeMatrixBase<T, dataSize> result(m1.NumberOfRows(), m2.NumberOfColumns());
    tobrel::detail::MatrixMatrixProduct<false, false>(m1, m2, result);
    return result;
}

//! fixed-size matrix (n x n) times a slim vector of n = 2 or 3 items
template <typename T, Index dataSize, Index n>
SlimVectorBase<T, n> operator*(const ConstSizeMatrixBase<T, dataSize>& matrix, const SlimVectorBase<T, n>& vector)
{
    static_assert(n == 2 || n == 3, "fixed-size matrix times slim vector is provided for 2 and 3 items");
    if (matrix.NumberOfColumns() != n) {
        if constexpr (n == 3) { tobrel::ThrowRuntimeError("operator*(ConstSizeMatrixBase,SlimVectorBase<T, 3>): Size mismatch"); }
        else { tobrel::ThrowRuntimeError("operator*(ConstSizeMatrixBase,SlimVectorBase<T, 2>): Size mismatch"); }
    }
    if (matrix.NumberOfRows() != n) {
        if constexpr (n == 3) { tobrel::ThrowRuntimeError("operator*(ConstSizeMatrixBase,SlimVectorBase<T, 3>): matrix does not fit"); }
        else { tobrel::ThrowRuntimeError("operator*(ConstSizeMatrixBase,SlimVectorBase<T, 2>): matrix does not fit"); }
    }
    const T* a = matrix.GetDataPointer();
    const T* v = vector.GetDataPointer();
    SlimVectorBase<T, n> result;
    T* r = result.GetDataPointer();
    for (Index i = 0; i < n; i++) {
        T value = 0;
        for (Index j = 0; j < n; j++) { value += a[i * n + j] * v[j]; }
        r[i] = value;
    }
    return result;
}

//! any matrix times any vector: a new heap vector with as many items as the matrix has rows
template <typename T, class TVector,
          typename = std::enable_if_t<!std::is_arithmetic_v<TVector> && !std::is_base_of_v<MatrixBase<T>, TVector>>>
VectorBase<T> operator*(const MatrixBase<T>& matrix, const TVector& vector)
{
    if (matrix.NumberOfColumns() != vector.NumberOfItems()) {
        tobrel::ThrowRuntimeError("operator*(Matrix,TVector): Size mismatch");
    }
    const Index rows = matrix.NumberOfRows();
    const Index columns = matrix.NumberOfColumns();
    VectorBase<T> result(rows);
    const T* a = matrix.GetDataPointer();
    const auto* v = vector.GetDataPointer();
    for (Index i = 0; i < rows; i++) {
        T value = 0;
        for (Index j = 0; j < columns; j++) { value += a[i * columns + j] * v[j]; }
        result[i] = value;
    }
    return result;
}

//----------------------------------------------------------------------------
// matrix-vector products into a given result
namespace Zmath {

namespace detail {
//! shared loop of the four matrix-vector products: result (=|+=) matrix (^T) * vector;
//! the caller has checked the sizes and sized result
template <bool transposed, bool add, class TMatrix, class TVector, class TVectorResult>
void MatrixVectorProduct(const TMatrix& matrix, const TVector& vector, TVectorResult& result)
{
    typedef tobrel::ItemTypeOf<TVectorResult> TItem;
    const Index rows = matrix.NumberOfRows();
    const Index columns = matrix.NumberOfColumns();
    const Index resultSize = transposed ? columns : rows;
    const Index sumSize = transposed ? rows : columns;
    const auto* a = matrix.GetDataPointer();
    const auto* v = vector.GetDataPointer();
    for (Index i = 0; i < resultSize; i++) {
        TItem value = TItem(0);
        for (Index j = 0; j < sumSize; j++) { value += a[transposed ? j * columns + i : i * columns + j] * v[j]; }
        if constexpr (add) { result[i] += value; } else { result[i] = value; }
    }
}
} // namespace detail

//! result = matrix * vector; result resized to the rows of matrix
template <class TMatrix, class TVector, class TVectorResult>
void MultMatrixVector(const TMatrix& matrix, const TVector& vector, TVectorResult& result)
{
    tobrel::CheckResultIsNotOperand(vector, result, "Zmath::MultMatrixVector: result must be another object than vector");
    if (vector.NumberOfItems() != matrix.NumberOfColumns()) {
        tobrel::ThrowRuntimeError("Zmath::MultMatrixVector(matrix,vector,result,T): Size mismatch");
    }
    result.SetNumberOfItems(matrix.NumberOfRows());
    detail::MatrixVectorProduct<false, false>(matrix, vector, result);
}

//! result += matrix * vector; result must have as many items as matrix has rows
template <class TMatrix, class TVector, class TVectorResult>
void MultMatrixVectorAddTemplate(const TMatrix& matrix, const TVector& vector, TVectorResult& result)
{
    tobrel::CheckResultIsNotOperand(vector, result, "Zmath::MultMatrixVectorAddTemplate: result must be another object than vector");
    if (vector.NumberOfItems() != matrix.NumberOfColumns() || result.NumberOfItems() != matrix.NumberOfRows()) {
        tobrel::ThrowRuntimeError("Zmath::MultMatrixVectorAddTemplate(matrix,vector,result): Size mismatch");
    }
    detail::MatrixVectorProduct<false, true>(matrix, vector, result);
}

//! result = matrix^T * vector; result resized to the columns of matrix
template <class TMatrix, class TVector, class TVectorResult>
void MultMatrixTransposedVectorTemplate(const TMatrix& matrix, const TVector& vector, TVectorResult& result)
{
    tobrel::CheckResultIsNotOperand(vector, result, "Zmath::MultMatrixTransposedVectorTemplate: result must be another object than vector");
    if (vector.NumberOfItems() != matrix.NumberOfRows()) {
        tobrel::ThrowRuntimeError("Zmath::MultMatrixTransposedVectorTemplate(matrix,vector,result): Size mismatch");
    }
    result.SetNumberOfItems(matrix.NumberOfColumns());
    detail::MatrixVectorProduct<true, false>(matrix, vector, result);
}

//! result += matrix^T * vector; result must have as many items as matrix has columns
template <class TMatrix, class TVector, class TVectorResult>
void MultMatrixTransposedVectorAddTemplate(const TMatrix& matrix, const TVector& vector, TVectorResult& result)
{
    tobrel::CheckResultIsNotOperand(vector, result, "Zmath::MultMatrixTransposedVectorAddTemplate: result must be another object than vector");
    if (vector.NumberOfItems() != matrix.NumberOfRows() || result.NumberOfItems() != matrix.NumberOfColumns()) {
        tobrel::ThrowRuntimeError("Zmath::MultMatrixTransposedVectorAddTemplate(matrix,vector,result): Size mismatch");
    }
    detail::MatrixVectorProduct<true, true>(matrix, vector, result);
}

} // namespace Zmath

//----------------------------------------------------------------------------
// matrix-matrix products into a given result (result is another object than m1, m2)

//! result = m1 * m2; result brought to rows of m1 x columns of m2
template <class TMatrix1, class TMatrix2, class TMatrixResult>
void MultMatrixMatrixTemplate(const TMatrix1& m1, const TMatrix2& m2, TMatrixResult& result)
{
    tobrel::CheckResultIsNotOperand(m1, result, "MultMatrixMatrixTemplate: result must be another object than the factors");
    tobrel::CheckResultIsNotOperand(m2, result, "MultMatrixMatrixTemplate: result must be another object than the factors");
    if (m2.NumberOfRows() != m1.NumberOfColumns()) {
        tobrel::ThrowRuntimeError("MultMatrixMatrixTemplate(TMatrix1,TMatrix2,TMatrixResult): Size mismatch");
    }
    result.SetNumberOfRowsAndColumns(m1.NumberOfRows(), m2.NumberOfColumns());
    tobrel::detail::MatrixMatrixProduct<false, false>(m1, m2, result);
}

//! result = m1^T * m2; result brought to columns of m1 x columns of m2
template <class TMatrix1, class TMatrix2, class TMatrixResult>
void MultMatrixTransposedMatrixTemplate(const TMatrix1& m1, const TMatrix2& m2, TMatrixResult& result)
{
    tobrel::CheckResultIsNotOperand(m1, result, "MultMatrixTransposedMatrixTemplate: result must be another object than the factors");
    tobrel::CheckResultIsNotOperand(m2, result, "MultMatrixTransposedMatrixTemplate: result must be another object than the factors");
    if (m2.NumberOfRows() != m1.NumberOfRows()) {
        tobrel::ThrowRuntimeError("MultMatrixTransposedMatrixTemplate(TMatrix1,TMatrix2,TMatrixResult): Size mismatch");
    }
    result.SetNumberOfRowsAndColumns(m1.NumberOfColumns(), m2.NumberOfColumns());
    tobrel::detail::MatrixMatrixProduct<true, false>(m1, m2, result);
}

//! result += m1^T * m2; result must already be columns of m1 x columns of m2
template <class TMatrix1, class TMatrix2, class TMatrixResult>
void MultMatrixTransposedMatrixAddTemplate(const TMatrix1& m1, const TMatrix2& m2, TMatrixResult& result)
{
    tobrel::CheckResultIsNotOperand(m1, result, "MultMatrixTransposedMatrixAddTemplate: result must be another object than the factors");
    tobrel::CheckResultIsNotOperand(m2, result, "MultMatrixTransposedMatrixAddTemplate: result must be another object than the factors");
    if (m2.NumberOfRows() != m1.NumberOfRows() || result.NumberOfRows() != m1.NumberOfColumns() ||
        result.NumberOfColumns() != m2.NumberOfColumns()) {
        tobrel::ThrowRuntimeError("MultMatrixTransposedMatrixAddTemplate(TMatrix1,TMatrix2,TMatrixResult): Size mismatch");
    }
    tobrel::detail::MatrixMatrixProduct<true, true>(m1, m2, result);
}

//----------------------------------------------------------------------------
// helpers

//! cross-product matrix: SkewSymmetricMatrix(v) * w = v x w
inline Matrix3D SkewSymmetricMatrix(const Vector3D& v)
{
    return Matrix3D(3, 3, {0., -v[2], v[1],
                           v[2], 0., -v[0],
                           -v[1], v[0], 0.});
}

//! Kronecker product of the column vector v (n items) with the 3x3 identity: a 3n x 3
//! matrix whose block j is v[j] times the identity
template <class TVector>
void KroneckerProductUnit3D(const TVector& vector, MatrixBase<Real>& result)
{
    const Index n = vector.NumberOfItems();
    result.SetNumberOfRowsAndColumns(3 * n, 3);
    result.SetAll(0.);
    Real* r = result.GetDataPointer();
    const auto* v = vector.GetDataPointer();
    for (Index j = 0; j < n; j++) {
        for (Index d = 0; d < 3; d++) { r[(3 * j + d) * 3 + d] = v[j]; }
    }
}
