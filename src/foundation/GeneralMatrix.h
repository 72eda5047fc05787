// System matrices: the interface through which the system assembles its
// jacobian and mass matrix and through which the solvers factorize, solve and
// multiply, plus the dense implementation, which factorizes by an LU
// factorization with row pivoting in place (one solve = forward and backward
// substitution).
//
// Assembly order: SetNumberOfRowsAndColumns or SetAllZero, the additions
// (SetMatrix .. AddColumnVector) of every item, FinalizeMatrix, Factorize, then
// any number of Solve calls until the matrix is assembled again. The products
// are meant for matrices that are not factorized.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/ResizableArray.h"
#include "foundation/Vector.h"
#include "foundation/Matrix.h"
#include "foundation/ItemTypes.h"

#include <ostream>

//! interface of the large matrices of a solve (system jacobian, mass matrix)
class GeneralMatrix
{
protected:
    bool matrixIsFactorized = false; //!< holds a factorization: Solve allowed, products not

public:
    virtual ~GeneralMatrix() {}

    //! TOBdense (1) for the dense, EigenSparse (2) for the sparse matrix
    virtual LinearSolverType GetSystemMatrixType() const = 0;

    virtual bool IsMatrixFactorized() const { return matrixIsFactorized; }
    virtual void SetMatrixIsFactorized(bool flag) { matrixIsFactorized = flag; }

    //! new size; contents are undefined until set
    virtual void SetNumberOfRowsAndColumns(Index numberOfRowsInit, Index numberOfColumnsInit) = 0;
    virtual Index NumberOfRows() const = 0;
    virtual Index NumberOfColumns() const = 0;

    //! all entries 0, size kept
    virtual void SetAllZero() = 0;
    //! every entry times factor
    virtual void MultiplyWithFactor(Real factor) = 0;
    //! contents from a dense matrix
    virtual void SetMatrix(const Matrix& otherMatrix) = 0;

    //! entry (rowOffset+i, columnOffset+i) += value for i = 0 .. size-1
    virtual void AddDiagonalMatrix(Real value, Index size, Index rowOffset = 0, Index columnOffset = 0) = 0;
    //! adds another system matrix of the same type at the offsets
    virtual void AddSubmatrix(const GeneralMatrix& otherMatrix, Index rowOffset = 0, Index columnOffset = 0) = 0;
    //! entry (rowOffset+LTGrows[i], columnOffset+LTGcolumns[j]) += factor*submatrix(i, j)
    virtual void AddSubmatrix(const Matrix& submatrix, Real factor, const ArrayIndex& LTGrows,
                              const ArrayIndex& LTGcolumns, Index rowOffset = 0, Index columnOffset = 0) = 0;
    //! entry (rowOffset+LTGrows[j], columnOffset+LTGcolumns[i]) += factor*submatrix(i, j)
    virtual void AddSubmatrixTransposed(const Matrix& submatrix, Real factor, const ArrayIndex& LTGrows,
                                        const ArrayIndex& LTGcolumns, Index rowOffset = 0, Index columnOffset = 0) = 0;
    //! entry (rowOffset+i, column) += vector[i]
    virtual void AddColumnVector(Index column, const Vector& vector, Index rowOffset = 0) = 0;

    //! ends assembly; required before Factorize
    virtual void FinalizeMatrix() = 0;
    //! -1 on success, else the index of an equation at which the factorization failed
    virtual Index Factorize(bool ignoreRedundantEquations = false, Index redundantEquationsStart = 0) = 0;
    //! solution = inverse of the matrix times rhs; requires a factorized matrix
    virtual void Solve(const Vector& rhs, Vector& solution) = 0;

    //! result = A x, sized to the number of rows
    virtual void MultMatrixVector(const Vector& x, Vector& result) = 0;
    //! result += A x
    virtual void MultMatrixVectorAdd(const Vector& x, Vector& result) = 0;
    //! result = A x - y: MultMatrixVector, then y subtracted item by item (y as large as the result)
    virtual void MultMatrixVectorSubtract(const Vector& x, const Vector& y, Vector& result)
    {
        MultMatrixVector(x, result);
        result -= y;
    }
    //! result = A^T x, sized to the number of columns
    virtual void MultMatrixTransposedVector(const Vector& x, Vector& result) = 0;

    //! a dense copy of the current contents
    virtual ResizableMatrix GetDenseMatrix() const = 0;
    //! writes the matrix
    virtual void Print(std::ostream& os) const = 0;
};

inline std::ostream& operator<<(std::ostream& os, const GeneralMatrix& matrix)
{
    matrix.Print(os);
    return os;
}

//! dense system matrix: a full row-major matrix, factorized by an LU factorization in place.
//! Only Solve works on the factors; to every other reader a factorized matrix holds its
//! inverse: GetDenseMatrix and Print compute it from the factors apart, GetMatrixTOBdense, the
//! products, the additions and FinalizeMatrix replace the factors by it (a later Solve then
//! multiplies with it); SetNumberOfRowsAndColumns, SetAllZero and SetMatrix drop the factors.
class GeneralMatrixTOBdense : public GeneralMatrix
{
protected:
    //! the full matrix; after a successful Factorize its LU factors (MatrixBase::FactorizeLU)
    //! while factorsHeld, else the inverse
    mutable ResizableMatrix matrix;
    mutable bool factorsHeld = false; //!< matrix holds LU factors (implies matrixIsFactorized)
    ArrayIndex rowPermutation;        //!< row order of the factors
    ResizableVector tempVector;       //!< copy of an operand that is also the result

    //! matrix as every reader but Solve sees it: held factors are replaced by the inverse
    ResizableMatrix& Entries() const;

public:
    GeneralMatrixTOBdense() {}

    LinearSolverType GetSystemMatrixType() const override { return LinearSolverType::TOBdense; }

    //! direct access for the system and the solvers (dense-only algorithms); the inverse of a
    //! factorized matrix
    ResizableMatrix& GetMatrixTOBdense() { return Entries(); }
    const ResizableMatrix& GetMatrixTOBdense() const { return Entries(); }

    void SetMatrixIsFactorized(bool flag) override;

    void SetNumberOfRowsAndColumns(Index numberOfRowsInit, Index numberOfColumnsInit) override;
    Index NumberOfRows() const override { return matrix.NumberOfRows(); }
    Index NumberOfColumns() const override { return matrix.NumberOfColumns(); }

    void SetAllZero() override;
    void MultiplyWithFactor(Real factor) override;
    void SetMatrix(const Matrix& otherMatrix) override;

    void AddDiagonalMatrix(Real value, Index size, Index rowOffset = 0, Index columnOffset = 0) override;
    void AddSubmatrix(const GeneralMatrix& otherMatrix, Index rowOffset = 0, Index columnOffset = 0) override;
    void AddSubmatrix(const Matrix& submatrix, Real factor, const ArrayIndex& LTGrows,
                      const ArrayIndex& LTGcolumns, Index rowOffset = 0, Index columnOffset = 0) override;
    void AddSubmatrixTransposed(const Matrix& submatrix, Real factor, const ArrayIndex& LTGrows,
                                const ArrayIndex& LTGcolumns, Index rowOffset = 0, Index columnOffset = 0) override;
    void AddColumnVector(Index column, const Vector& vector, Index rowOffset = 0) override;

    void FinalizeMatrix() override;
    Index Factorize(bool ignoreRedundantEquations = false, Index redundantEquationsStart = 0) override;
    void Solve(const Vector& rhs, Vector& solution) override;

    void MultMatrixVector(const Vector& x, Vector& result) override;
    void MultMatrixVectorAdd(const Vector& x, Vector& result) override;
    void MultMatrixTransposedVector(const Vector& x, Vector& result) override;

    ResizableMatrix GetDenseMatrix() const override;
    void Print(std::ostream& os) const override;
};
