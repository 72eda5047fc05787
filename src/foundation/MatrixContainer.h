// Matrix containers: one matrix that is either dense or a list of sparse
// triplets, chosen per container. Items whose parameters are large matrices
// (mass, stiffness, damping of flexible bodies) store them in containers, so
// that a script may pass either a dense numpy array or sparse triplets and the
// item multiplies with them without caring which.
//
// Triplets are stored as given (unsorted, repeated positions add up, zero values
// allowed); every operation that uses them checks each triplet's row and column,
// negative values included, against the sizes it works with.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/ResizableArray.h"
#include "foundation/Vector.h"
#include "foundation/Matrix.h"

#include <ostream>
#include <vector>
#include <pybind11/pybind11.h>
#include <pybind11/numpy.h>

namespace TOBmath {

//! one sparse entry
class Triplet
{
public:
    Index row = 0;
    Index column = 0;
    Real value = 0.;

    Triplet() {}
    Triplet(Index rowInit, Index columnInit, Real valueInit) : row(rowInit), column(columnInit), value(valueInit) {}
};

//! a plain list of (row, column, value) triplets with a size
class SparseTripletMatrix
{
protected:
    ResizableArray<Triplet> triplets; //!< entries in insertion order; repeated positions add up
    Index numberOfRows = 0;
    Index numberOfColumns = 0;

public:
    SparseTripletMatrix() {}
    virtual ~SparseTripletMatrix() {}

    ResizableArray<Triplet>& GetTriplets() { return triplets; }
    const ResizableArray<Triplet>& GetTriplets() const { return triplets; }
    Index NumberOfRows() const { return numberOfRows; }
    Index NumberOfColumns() const { return numberOfColumns; }
    void SetNumberOfRowsAndColumns(Index numberOfRowsInit, Index numberOfColumnsInit)
    {
        numberOfRows = numberOfRowsInit;
        numberOfColumns = numberOfColumnsInit;
    }
    //! appends a triplet as given (checked where it is used)
    void AddTriplet(const Triplet& triplet) { triplets.Append(triplet); }

    //! numberOfRows x numberOfColumns, zeros plus every triplet's value at its position
    ResizableMatrix GetDenseMatrix() const;
    //! one row (row, column, value) per triplet, count x 3
    Matrix GetTripletsAsMatrix() const;
    //! result = this * M
    void MultMatrixDenseMatrix(const Matrix& M, Matrix& result) const;
    //! result = M^T * this
    void MultDenseMatrixTransposedMatrix(const Matrix& M, Matrix& result) const;

    //! writes the dense form
    virtual void Print(std::ostream& os) const;
};

inline std::ostream& operator<<(std::ostream& os, const SparseTripletMatrix& matrix)
{
    matrix.Print(os);
    return os;
}

//! the non-zero triplets of a sparse matrix grouped by rows, for repeated products: within a row the
//! entries keep the order of the triplets, so that a product sums every row in the order of the
//! triplet list, with the same result. Built from a triplet list only if every triplet lies in
//! the given size; an object keeps one for each of its constant matrices.
class CompressedRowMatrix
{
protected:
    std::vector<Index> rowStart; //!< entries of row i: rowStart[i] .. rowStart[i + 1] - 1
    std::vector<Index> columns;
    std::vector<Real> values;
    Index numberOfRows = 0;
    Index numberOfColumns = 0;
    bool isValid = false;

public:
    //! the non-zero triplets of a rows x columns matrix; false (and not valid) if one lies outside
    bool Build(const SparseTripletMatrix& matrix, Index rows, Index columns);
    //! not valid; storage kept
    void Clear() { isValid = false; }
    bool IsValid() const { return isValid; }
    Index NumberOfRows() const { return numberOfRows; }
    Index NumberOfColumns() const { return numberOfColumns; }
    const Index* RowStart() const { return rowStart.data(); }
    const Index* Columns() const { return columns.data(); }
    const Real* Values() const { return values.data(); }

    //! result += A x; x and result must have the matrix's sizes and be different vectors
    void MultMatrixVectorAdd(const Vector& x, Vector& result) const;
};

//! a dense matrix or a sparse triplet matrix, selected by useDenseMatrix
class MatrixContainer
{
protected:
    ResizableMatrix denseMatrix;
    SparseTripletMatrix sparseTripletMatrix;
    bool useDenseMatrix = true;

public:
    MatrixContainer() {}
    MatrixContainer(const MatrixContainer& other) = default;
    MatrixContainer& operator=(const MatrixContainer& other) = default;
    virtual ~MatrixContainer() {}

    virtual bool UseDenseMatrix() const { return useDenseMatrix; }
    virtual Index NumberOfRows() const;
    virtual Index NumberOfColumns() const;
    //! dense: every entry 0, size kept; sparse: size 0 x 0 and no triplets (capacity kept)
    virtual void SetAllZero();
    //! 0 x 0, storage given back
    virtual void Reset();
    virtual void MultiplyWithFactor(Real factor);
    //! result = A x
    virtual void MultMatrixVector(const Vector& x, Vector& result) const;
    //! result += A x
    virtual void MultMatrixVectorAdd(const Vector& x, Vector& result) const;
    //! result = A M
    virtual void MultMatrixDenseMatrix(const Matrix& M, Matrix& result) const;
    //! result = M^T A
    virtual void MultDenseMatrixTransposedMatrix(const Matrix& M, Matrix& result) const;
    virtual ResizableMatrix GetDenseMatrix() const;
    virtual ResizableMatrix& GetInternalDenseMatrix();
    virtual const ResizableMatrix& GetInternalDenseMatrix() const;
    virtual SparseTripletMatrix& GetInternalSparseTripletMatrix();
    virtual const SparseTripletMatrix& GetInternalSparseTripletMatrix() const;
    virtual Matrix GetInternalSparseTripletsAsMatrix() const;
    virtual void Print(std::ostream& os) const;

    //! selects the storage without touching either matrix
    void SetUseDenseMatrix(bool flag) { useDenseMatrix = flag; }
};

inline std::ostream& operator<<(std::ostream& os, const MatrixContainer& matrix)
{
    matrix.Print(os);
    return os;
}

} // namespace TOBmath

//! the container as Python sees it (class MatrixContainer)
class PyMatrixContainer : public TOBmath::MatrixContainer
{
public:
    PyMatrixContainer() {}
    PyMatrixContainer(const TOBmath::MatrixContainer& other) : TOBmath::MatrixContainer(other) {}
    //! from a Python object: a MatrixContainer, an empty list or a 2D numpy array; throws otherwise
    explicit PyMatrixContainer(const pybind11::object& matrix);

    //! content from a full matrix, stored dense or as the triplets of its non-zero entries
    void SetWithDenseMatrix(const pybind11::array_t<Real>& pyArray, bool useDenseMatrixInit = true);
    //! content from an array with one triplet (row, column, value) per row and a given size
    void SetWithSparseMatrixCSR(Index numberOfRowsInit, Index numberOfColumnsInit,
                                const pybind11::array_t<Real>& pyArrayCSR, bool useDenseMatrixInit = false);
    //! a numpy array (dense) or a dictionary "numberOfRows", "numberOfColumns", "triplets" (sparse); copies
    pybind11::object GetPythonObject() const;
};
