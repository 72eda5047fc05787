// Dense system matrix.
#include "foundation/GeneralMatrix.h"
#include "foundation/LinearAlgebra.h"
#include "foundation/ErrorReporting.h"

namespace {
//! work matrix of the inverse computed from the factors, shared by all dense system matrices;
//! created when a factorized matrix is first read as a whole and grown to the largest size
ResizableMatrix& InverseWorkMatrix()
{
    static ResizableMatrix inverse;
    return inverse;
}
} // namespace

ResizableMatrix& GeneralMatrixTOBdense::Entries() const
{
    if (factorsHeld) {
        ResizableMatrix& inverse = InverseWorkMatrix();
        matrix.InverseFromLU(rowPermutation, inverse);
        matrix.CopyFrom(inverse);
        factorsHeld = false;
    }
    return matrix;
}

void GeneralMatrixTOBdense::SetMatrixIsFactorized(bool flag)
{
    if (!flag) { Entries(); } // the matrix stays what it was to its readers: the inverse
    matrixIsFactorized = flag;
}

void GeneralMatrixTOBdense::SetNumberOfRowsAndColumns(Index numberOfRowsInit, Index numberOfColumnsInit)
{
    matrixIsFactorized = false;
    factorsHeld = false; // the contents are undefined until set
    matrix.SetNumberOfRowsAndColumns(numberOfRowsInit, numberOfColumnsInit);
}

void GeneralMatrixTOBdense::SetAllZero()
{
    matrixIsFactorized = false;
    factorsHeld = false;
    matrix.SetAll(0.);
}

void GeneralMatrixTOBdense::MultiplyWithFactor(Real factor)
{
    Entries() *= factor;
    matrixIsFactorized = false;
}

void GeneralMatrixTOBdense::SetMatrix(const Matrix& otherMatrix)
{
    matrixIsFactorized = false;
    factorsHeld = false;
    matrix = otherMatrix;
}

void GeneralMatrixTOBdense::AddDiagonalMatrix(Real value, Index size, Index rowOffset, Index columnOffset)
{
    ResizableMatrix& m = Entries();
    matrixIsFactorized = false;
    for (Index i = 0; i < size; i++) { m(rowOffset + i, columnOffset + i) += value; }
}

void GeneralMatrixTOBdense::AddSubmatrix(const GeneralMatrix& otherMatrix, Index rowOffset, Index columnOffset)
{
    if (otherMatrix.GetSystemMatrixType() != LinearSolverType::TOBdense) {
        throw std::runtime_error("GeneralMatrixTOBdense::AddSubmatrix: invalid SystemMatrixType!");
    }
    const GeneralMatrixTOBdense& other = static_cast<const GeneralMatrixTOBdense&>(otherMatrix);
    ResizableMatrix& m = Entries();
    matrixIsFactorized = false;
    if (&other == this) { // the block must not change while it is read
        const ResizableMatrix copy(m);
        m.AddSubmatrix(copy, rowOffset, columnOffset);
        return;
    }
    m.AddSubmatrix(other.Entries(), rowOffset, columnOffset);
}

void GeneralMatrixTOBdense::AddSubmatrix(const Matrix& submatrix, Real factor, const ArrayIndex& LTGrows,
                                         const ArrayIndex& LTGcolumns, Index rowOffset, Index columnOffset)
{
    ResizableMatrix& m = Entries();
    matrixIsFactorized = false;
    if (tobrel::RangeInBounds(rowOffset, submatrix.NumberOfRows(), m.NumberOfRows()) &&
        tobrel::RangeInBounds(columnOffset, submatrix.NumberOfColumns(), m.NumberOfColumns())) {
        m.AddSubmatrix(submatrix, factor, LTGrows, LTGcolumns, rowOffset, columnOffset);
        return;
    }
    // a block whose index lists repeat entries (a constraint with both markers on one node) can have
    // more rows or columns than the matrix; every target entry is still checked
    for (Index i = 0; i < submatrix.NumberOfRows(); i++) {
        for (Index k = 0; k < submatrix.NumberOfColumns(); k++) {
            m(rowOffset + LTGrows[i], columnOffset + LTGcolumns[k]) += factor * submatrix(i, k);
        }
    }
}

void GeneralMatrixTOBdense::AddSubmatrixTransposed(const Matrix& submatrix, Real factor, const ArrayIndex& LTGrows,
                                                   const ArrayIndex& LTGcolumns, Index rowOffset, Index columnOffset)
{
    ResizableMatrix& m = Entries();
    matrixIsFactorized = false;
    m.AddSubmatrixTransposed(submatrix, factor, LTGrows, LTGcolumns, rowOffset, columnOffset);
}

void GeneralMatrixTOBdense::AddColumnVector(Index column, const Vector& vector, Index rowOffset)
{
    ResizableMatrix& m = Entries();
    const Index n = vector.NumberOfItems();
    for (Index i = 0; i < n; i++) { m(rowOffset + i, column) += vector[i]; }
}

void GeneralMatrixTOBdense::FinalizeMatrix()
{
    Entries();
    matrixIsFactorized = false;
}

Index GeneralMatrixTOBdense::Factorize(bool ignoreRedundantEquations, Index redundantEquationsStart)
{
    Entries(); // factorizing again factorizes what the matrix holds to its readers
    const Index result = matrix.FactorizeLU(rowPermutation, ignoreRedundantEquations, redundantEquationsStart, 0.);
    matrixIsFactorized = (result == -1);
    // an empty matrix holds no factors; after a failure the matrix holds partly eliminated values
    factorsHeld = matrixIsFactorized && matrix.NumberOfRows() != 0;
    return result;
}

void GeneralMatrixTOBdense::Solve(const Vector& rhs, Vector& solution)
{
    if (!matrixIsFactorized) { SysError("GeneralMatrixTOBdense::Solve(...): matrix is not factorized!"); }
    if (rhs.NumberOfItems() != matrix.NumberOfColumns()) {
        throw std::runtime_error("Zmath::MultMatrixVector(matrix,vector,result,T): Size mismatch");
    }
    if (factorsHeld) {
        const Real* source = rhs.GetDataPointer();
        if (&rhs == &solution) { // the substitution overwrites entries of rhs that it still reads
            tempVector = rhs;
            source = tempVector.GetDataPointer();
        }
        solution.SetNumberOfItems(matrix.NumberOfRows());
        matrix.SolveLU(rowPermutation, source, solution.GetDataPointer());
        return;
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
    const ResizableMatrix& m = Entries(); // the inverse of a factorized matrix
    if (&x == &result) {
        tempVector = x;
        Zmath::MultMatrixVector(m, tempVector, result);
        return;
    }
    Zmath::MultMatrixVector(m, x, result);
}

void GeneralMatrixTOBdense::MultMatrixVectorAdd(const Vector& x, Vector& result)
{
    if (matrixIsFactorized) {
        SysError("GeneralMatrixTOBdense::MultMatrixVectorAdd(...): matrix is already factorized ==> use Solve(...)!");
    }
    const ResizableMatrix& m = Entries();
    if (&x == &result) {
        tempVector = x;
        Zmath::MultMatrixVectorAddTemplate(m, tempVector, result);
        return;
    }
    Zmath::MultMatrixVectorAddTemplate(m, x, result);
}

void GeneralMatrixTOBdense::MultMatrixTransposedVector(const Vector& x, Vector& result)
{
    if (matrixIsFactorized) {
        SysError("GeneralMatrixTOBdense::MultMatrixTransposedVector(...): matrix is already factorized ==> use Solve(...)!");
    }
    const ResizableMatrix& m = Entries();
    if (&x == &result) {
        tempVector = x;
        Zmath::MultMatrixTransposedVectorTemplate(m, tempVector, result);
        return;
    }
    Zmath::MultMatrixTransposedVectorTemplate(m, x, result);
}

ResizableMatrix GeneralMatrixTOBdense::GetDenseMatrix() const
{
    if (!factorsHeld) { return ResizableMatrix(matrix); }
    ResizableMatrix inverse; // computed apart: the matrix keeps its factors
    matrix.InverseFromLU(rowPermutation, inverse);
    return inverse;
}

void GeneralMatrixTOBdense::Print(std::ostream& os) const
{
    if (factorsHeld) {
        os << GetDenseMatrix();
        return;
    }
    os << matrix;
}
