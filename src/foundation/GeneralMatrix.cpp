// Dense system matrix.
#include "foundation/GeneralMatrix.h"
#include "foundation/LinearAlgebra.h"
#include "foundation/ErrorReporting.h"

namespace {
//! work objects of the dense factorization, shared by all dense system matrices;
//! created at the first Factorize and grown to the largest size inverted
ResizableMatrix& InversionWorkMatrix()
{
    static ResizableMatrix inverse;
    return inverse;
}
ArrayIndex& InversionRowPermutation()
{
    static ArrayIndex rowPermutation;
    return rowPermutation;
}
} // namespace

void GeneralMatrixTOBdense::SetNumberOfRowsAndColumns(Index numberOfRowsInit, Index numberOfColumnsInit)
{
    matrixIsFactorized = false;
    matrix.SetNumberOfRowsAndColumns(numberOfRowsInit, numberOfColumnsInit);
}

void GeneralMatrixTOBdense::SetAllZero()
{
    matrixIsFactorized = false;
    matrix.SetAll(0.);
}

void GeneralMatrixTOBdense::MultiplyWithFactor(Real factor)
{
    matrixIsFactorized = false;
    matrix *= factor;
}

void GeneralMatrixTOBdense::SetMatrix(const Matrix& otherMatrix)
{
    matrixIsFactorized = false;
    matrix = otherMatrix;
}

void GeneralMatrixTOBdense::AddDiagonalMatrix(Real value, Index size, Index rowOffset, Index columnOffset)
{
    matrixIsFactorized = false;
    for (Index i = 0; i < size; i++) { matrix(rowOffset + i, columnOffset + i) += value; }
}

void GeneralMatrixTOBdense::AddSubmatrix(const GeneralMatrix& otherMatrix, Index rowOffset, Index columnOffset)
{
    if (otherMatrix.GetSystemMatrixType() != LinearSolverType::TOBdense) {
        throw std::runtime_error("GeneralMatrixTOBdense::AddSubmatrix: invalid SystemMatrixType!");
    }
    matrixIsFactorized = false;
    const GeneralMatrixTOBdense& other = static_cast<const GeneralMatrixTOBdense&>(otherMatrix);
    if (&other == this) { // the block must not change while it is read
        const ResizableMatrix copy(matrix);
        matrix.AddSubmatrix(copy, rowOffset, columnOffset);
        return;
    }
    matrix.AddSubmatrix(other.matrix, rowOffset, columnOffset);
}

void GeneralMatrixTOBdense::AddSubmatrix(const Matrix& submatrix, Real factor, const ArrayIndex& LTGrows,
                                         const ArrayIndex& LTGcolumns, Index rowOffset, Index columnOffset)
{
    matrixIsFactorized = false;
    if (tobrel::RangeInBounds(rowOffset, submatrix.NumberOfRows(), matrix.NumberOfRows()) &&
        tobrel::RangeInBounds(columnOffset, submatrix.NumberOfColumns(), matrix.NumberOfColumns())) {
        matrix.AddSubmatrix(submatrix, factor, LTGrows, LTGcolumns, rowOffset, columnOffset);
        return;
    }
    // a block whose index lists repeat entries (a constraint with both markers on one node) can have
    // more rows or columns than the matrix; every target entry is still checked
    for (Index i = 0; i < submatrix.NumberOfRows(); i++) {
        for (Index k = 0; k < submatrix.NumberOfColumns(); k++) {
            matrix(rowOffset + LTGrows[i], columnOffset + LTGcolumns[k]) += factor * submatrix(i, k);
        }
    }
}

void GeneralMatrixTOBdense::AddSubmatrixTransposed(const Matrix& submatrix, Real factor, const ArrayIndex& LTGrows,
                                                   const ArrayIndex& LTGcolumns, Index rowOffset, Index columnOffset)
{
    matrixIsFactorized = false;
    matrix.AddSubmatrixTransposed(submatrix, factor, LTGrows, LTGcolumns, rowOffset, columnOffset);
}

void GeneralMatrixTOBdense::AddColumnVector(Index column, const Vector& vector, Index rowOffset)
{
    const Index n = vector.NumberOfItems();
    for (Index i = 0; i < n; i++) { matrix(rowOffset + i, column) += vector[i]; }
}

Index GeneralMatrixTOBdense::Factorize(bool ignoreRedundantEquations, Index redundantEquationsStart)
{
    const Index result = matrix.Invert(InversionWorkMatrix(), InversionRowPermutation(), ignoreRedundantEquations,
                                       redundantEquationsStart, 0.);
    matrixIsFactorized = (result == -1);
    return result;
}

void GeneralMatrixTOBdense::Solve(const Vector& rhs, Vector& solution)
{
    if (!matrixIsFactorized) { SysError("GeneralMatrixTOBdense::Solve(...): matrix is not factorized!"); }
    if (rhs.NumberOfItems() != matrix.NumberOfColumns()) {
        throw std::runtime_error("Zmath::MultMatrixVector(matrix,vector,result,T): Size mismatch");
    }
    if (&rhs == &solution) { // the product reads rhs while it writes solution
        tempVector = rhs;
        Zmath::MultMatrixVector(matrix, tempVector, solution);
        return;
    }
    Zmath::MultMatrixVector(matrix, rhs, solution);
}

void GeneralMatrixTOBdense::MultMatrixVector(const Vector& x, Vector& result)
{
    if (matrixIsFactorized) {
        SysError("GeneralMatrixTOBdense::MultMatrixVector(...): matrix is already factorized ==> use Solve(...)!");
    }
    if (&x == &result) {
        tempVector = x;
        Zmath::MultMatrixVector(matrix, tempVector, result);
        return;
    }
    Zmath::MultMatrixVector(matrix, x, result);
}

void GeneralMatrixTOBdense::MultMatrixVectorAdd(const Vector& x, Vector& result)
{
    if (matrixIsFactorized) {
        SysError("GeneralMatrixTOBdense::MultMatrixVectorAdd(...): matrix is already factorized ==> use Solve(...)!");
    }
    if (&x == &result) {
        tempVector = x;
        Zmath::MultMatrixVectorAddTemplate(matrix, tempVector, result);
        return;
    }
    Zmath::MultMatrixVectorAddTemplate(matrix, x, result);
}

void GeneralMatrixTOBdense::MultMatrixTransposedVector(const Vector& x, Vector& result)
{
    if (matrixIsFactorized) {
        SysError("GeneralMatrixTOBdense::MultMatrixTransposedVector(...): matrix is already factorized ==> use Solve(...)!");
    }
    if (&x == &result) {
        tempVector = x;
        Zmath::MultMatrixTransposedVectorTemplate(matrix, tempVector, result);
        return;
    }
    Zmath::MultMatrixTransposedVectorTemplate(matrix, x, result);
}

void GeneralMatrixTOBdense::Print(std::ostream& os) const
{
    os << matrix;
}
