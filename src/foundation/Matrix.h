// Dense row-major matrices of tobrel.
//
// MatrixBase<T> holds entries row by row in one contiguous block; entry (i, j)
// is at position i*numberOfColumns + j. Four storage policies share every
// algorithm through the virtual storage operations:
//   MatrixBase<T>            heap block, released and allocated anew on a change of size
//   ConstSizeMatrixBase<T,N> N entries inside the object, never touches the heap
//   ResizableMatrixBase<T>   heap block that is kept as long as a new size fits into it
//   LinkedDataMatrixBase<T>  non-owning view onto entries of another object; fixed size
//
// Every violated precondition throws a std::runtime_error with a fixed text.
// Products, sums of fixed-size matrices and the Zmath helpers are in
// foundation/LinearAlgebra.h; Invert is defined in MatrixInverse.cpp, FactorizeLU, SolveLU
// and InverseFromLU in MatrixLU.cpp.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/ResizableArray.h"
#include "foundation/SlimVector.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <new>
#include <ostream>
#include <typeinfo>
#include <utility>

//! signed index type of the row operations
typedef Index SignedIndex;

template <typename T> class ResizableMatrixBase;

namespace tobrel {
//! writes the allocation report of a failed matrix allocation to globalOutputStream
//! and throws "MatrixBase::Allocation failed"
[[noreturn]] void ReportMatrixAllocationFailure(const char* reason, Index numberOfRows, Index numberOfColumns,
                                                size_t entrySize);

//! refuses negative matrix sizes (they would break the invariants of every matrix class)
inline void CheckMatrixSize(Index numberOfRows, Index numberOfColumns)
{
    if (numberOfRows < 0 || numberOfColumns < 0) {
        ThrowRuntimeError("Matrix::ResizeMatrix(Index, Index): negative number of rows or columns");
    }
}

//! number of entries of a rows x columns matrix, computed without overflow
inline int64_t MatrixEntries(Index numberOfRows, Index numberOfColumns)
{
    return static_cast<int64_t>(numberOfRows) * static_cast<int64_t>(numberOfColumns);
}
} // namespace tobrel

//! dense row-major matrix with heap storage; base of all matrix classes
template <typename T>
class MatrixBase
{
protected:
    T* data;                 //!< first entry; null when the matrix has no storage
    Index numberOfRows;      //!< number of rows
    Index numberOfColumns;   //!< number of columns

public:
    typedef T ValueType;

    //! empty 0 x 0 matrix without storage
    MatrixBase() : data(nullptr), numberOfRows(0), numberOfColumns(0) {}

    //! numberOfRows x numberOfColumns matrix with uninitialised entries
    MatrixBase(Index numberOfRowsInit, Index numberOfColumnsInit) : MatrixBase()
    {
        if (numberOfRowsInit < 0 || numberOfColumnsInit < 0) {
            tobrel::ThrowRuntimeError("Matrix::Matrix(Index, Index): invalid parameters");
        }
        ResizeMatrix(numberOfRowsInit, numberOfColumnsInit);
    }

    //! matrix filled row by row from a list of numberOfRows*numberOfColumns values
    MatrixBase(Index numberOfRowsInit, Index numberOfColumnsInit, std::initializer_list<T> listOfReals) : MatrixBase()
    {
        if (numberOfRowsInit < 0 || numberOfColumnsInit < 0 ||
            tobrel::MatrixEntries(numberOfRowsInit, numberOfColumnsInit) != static_cast<int64_t>(listOfReals.size())) {
            tobrel::ThrowRuntimeError("Matrix::Matrix(Index, Index, initializer_list): inconsistent size of initializer_list");
        }
        ResizeMatrix(numberOfRowsInit, numberOfColumnsInit);
        Index i = 0;
        for (const T& value : listOfReals) { data[i++] = value; }
    }

    //! deep copy (a heap matrix with the entries of any matrix class)
    MatrixBase(const MatrixBase<T>& matrix) : MatrixBase()
    {
        ResizeMatrix(matrix.numberOfRows, matrix.numberOfColumns);
        CopyEntries(matrix);
    }

    //! takes over the block of a heap matrix; any other class is copied, because its
    //! storage is not a heap block of its own that could change hands
    MatrixBase(MatrixBase<T>&& matrix) : MatrixBase()
    {
        if (typeid(matrix) == typeid(MatrixBase<T>)) {
            std::swap(data, matrix.data);
            std::swap(numberOfRows, matrix.numberOfRows);
            std::swap(numberOfColumns, matrix.numberOfColumns);
        } else {
            ResizeMatrix(matrix.numberOfRows, matrix.numberOfColumns);
            CopyEntries(matrix);
        }
    }

    //! releases the heap block (counted)
    virtual ~MatrixBase()
    {
        if (data != nullptr) {
            delete[] data;
            data = nullptr;
            IncrementAllocationCounter(matrix_delete_counts);
        }
    }

    //------------------------------------------------------------------------
    // storage operations
    //! allocates an uninitialised block of rows*columns entries (none for an empty size)
    virtual void AllocateMemory(Index numberOfRowsInit, Index numberOfColumnsInit)
    {
        tobrel::CheckMatrixSize(numberOfRowsInit, numberOfColumnsInit);
        int64_t n = tobrel::MatrixEntries(numberOfRowsInit, numberOfColumnsInit);
        if (n == 0) { data = nullptr; return; }
        if (n > static_cast<int64_t>(std::numeric_limits<Index>::max())) {
            data = nullptr;
            tobrel::ReportMatrixAllocationFailure(std::bad_alloc().what(), numberOfRowsInit, numberOfColumnsInit, sizeof(T));
        }
        try {
            data = new T[static_cast<size_t>(n)];
        } catch (const std::bad_alloc& e) {
            data = nullptr;
            tobrel::ReportMatrixAllocationFailure(e.what(), numberOfRowsInit, numberOfColumnsInit, sizeof(T));
        }
        IncrementAllocationCounter(matrix_new_counts);
    }

    //! releases the heap block (counted); the sizes stay
    virtual void FreeMemory()
    {
        if (data != nullptr) {
            delete[] data;
            data = nullptr;
            IncrementAllocationCounter(matrix_delete_counts);
        }
    }

    //! forgets the storage without releasing it: data null, 0 x 0
    virtual void Init()
    {
        data = nullptr;
        numberOfRows = 0;
        numberOfColumns = 0;
    }

    //! new size with a new block: old entries are lost, new entries uninitialised.
    //! If the allocation fails, the matrix is left empty (0 x 0, no storage).
    virtual void ResizeMatrix(Index numberOfRowsInit, Index numberOfColumnsInit)
    {
        tobrel::CheckMatrixSize(numberOfRowsInit, numberOfColumnsInit);
        FreeMemory();
        numberOfRows = numberOfRowsInit;
        numberOfColumns = numberOfColumnsInit;
        try {
            AllocateMemory(numberOfRowsInit, numberOfColumnsInit);
        } catch (...) {
            numberOfRows = 0;
            numberOfColumns = 0;
            throw;
        }
    }

    virtual T* begin() const { return data; }
    virtual T* end() const { return data + static_cast<size_t>(numberOfRows) * static_cast<size_t>(numberOfColumns); }

    virtual bool IsConstSizeMatrix() const { return false; }

    //! brings the matrix to the size; keeps storage and entries if the size is already right
    virtual void SetNumberOfRowsAndColumns(Index numberOfRowsInit, Index numberOfColumnsInit)
    {
        if (numberOfRowsInit != numberOfRows || numberOfColumnsInit != numberOfColumns || data == nullptr) {
            ResizeMatrix(numberOfRowsInit, numberOfColumnsInit);
        }
    }

    //------------------------------------------------------------------------
    // sizes and entries
    Index NumberOfRows() const { return numberOfRows; }
    Index NumberOfColumns() const { return numberOfColumns; }

    //! first entry of the row-major storage (null without storage)
    T* GetDataPointer() const { return data; }

    //! reference to entry (row, column) for writing
    T& operator()(Index row, Index column)
    {
        if (!tobrel::IndexInRange(row, numberOfRows)) {
            tobrel::ThrowRuntimeError("Matrix::operator()(Index, Index): request of invalid row");
        }
        if (!tobrel::IndexInRange(column, numberOfColumns)) {
            tobrel::ThrowRuntimeError("Matrix::operator()(Index, Index): request of invalid column");
        }
        return data[row * numberOfColumns + column];
    }

    //! entry (row, column) for reading
    const T& operator()(Index row, Index column) const
    {
        if (!tobrel::IndexInRange(row, numberOfRows)) {
            tobrel::ThrowRuntimeError("Matrix::operator()(Index, Index) const: request of invalid row");
        }
        if (!tobrel::IndexInRange(column, numberOfColumns)) {
            tobrel::ThrowRuntimeError("Matrix::operator()(Index, Index) const: request of invalid column");
        }
        return data[row * numberOfColumns + column];
    }

    //! entry (row, column)
    T& GetItem(Index row, Index column)
    {
        if (!tobrel::IndexInRange(row, numberOfRows)) {
            tobrel::ThrowRuntimeError("Matrix::GetItem()(Index, Index): request of invalid row");
        }
        if (!tobrel::IndexInRange(column, numberOfColumns)) {
            tobrel::ThrowRuntimeError("Matrix::GetItem()(Index, Index): request of invalid column");
        }
        return data[row * numberOfColumns + column];
    }

    //! entry (row, column)
    const T& GetItem(Index row, Index column) const
    {
        if (!tobrel::IndexInRange(row, numberOfRows)) {
            tobrel::ThrowRuntimeError("Matrix::GetItem()(Index, Index): request of invalid row");
        }
        if (!tobrel::IndexInRange(column, numberOfColumns)) {
            tobrel::ThrowRuntimeError("Matrix::GetItem()(Index, Index): request of invalid column");
        }
        return data[row * numberOfColumns + column];
    }

    //! entry at a position of the row-major storage
    const T& GetItem(Index index) const
    {
        if (!tobrel::IndexInRange(index, numberOfRows * numberOfColumns)) {
            tobrel::ThrowRuntimeError("Matrix::GetItem(Index) const: index >= numberOfRows*numberOfColumns");
        }
        return data[index];
    }

    //------------------------------------------------------------------------
    // whole-matrix operations
    //! every entry = value
    void SetAll(T value)
    {
        for (T *p = begin(), *last = end(); p != last; ++p) { *p = value; }
    }

    //! size x size matrix with value on the diagonal and 0 elsewhere
    void SetScalarMatrix(Index size, T value)
    {
        SetNumberOfRowsAndColumns(size, size);
        SetAll(T(0));
        for (Index i = 0; i < size; i++) { data[i * numberOfColumns + i] = value; }
    }

    //! every entry multiplied by factor
    MatrixBase<T>& operator*=(T factor)
    {
        for (T *p = begin(), *last = end(); p != last; ++p) { *p *= factor; }
        return *this;
    }

    //! takes size and entries of another matrix (of any class); copying a matrix onto itself does nothing
    void CopyFrom(const MatrixBase<T>& matrix)
    {
        if (&matrix == this) { return; }
        ResizeMatrix(matrix.numberOfRows, matrix.numberOfColumns);
        CopyEntries(matrix);
    }

    //! takes size and entries of another matrix; into a view it writes through the view
    //! (same size required), into a fixed-size matrix it requires the capacity
    MatrixBase<T>& operator=(const MatrixBase<T>& matrix)
    {
        if (&matrix == this) { return *this; }
        CopyFrom(matrix);
        return *this;
    }

    //! new size, filled row by row from a list of numberOfRows*numberOfColumns values
    void SetMatrix(Index numberOfRowsInit, Index numberOfColumnsInit, std::initializer_list<T> listOfReals)
    {
        if (numberOfRowsInit < 0 || numberOfColumnsInit < 0 ||
            tobrel::MatrixEntries(numberOfRowsInit, numberOfColumnsInit) != static_cast<int64_t>(listOfReals.size())) {
            tobrel::ThrowRuntimeError("Matrix::SetMatrix(Index, Index, initializer_list): inconsistent size of initializer_list");
        }
        ResizeMatrix(numberOfRowsInit, numberOfColumnsInit);
        Index i = 0;
        for (const T& value : listOfReals) { data[i++] = value; }
    }

    //! transposed copy of a square matrix
    MatrixBase<T> GetTransposed() const
    {
        MatrixBase<T> result(*this);
        if (numberOfRows != numberOfColumns) {
            tobrel::ThrowRuntimeError("Matrix::GetTransposed: matrix must be square!");
        }
        for (Index i = 0; i < numberOfRows; i++) {
            for (Index j = 0; j < i; j++) {
                std::swap(result.data[i * numberOfColumns + j], result.data[j * numberOfColumns + i]);
            }
        }
        return result;
    }

    //------------------------------------------------------------------------
    // entry-wise sums
    MatrixBase<T>& operator+=(const MatrixBase<T>& matrix)
    {
        if (numberOfRows != matrix.numberOfRows || numberOfColumns != matrix.numberOfColumns) {
            tobrel::ThrowRuntimeError("Matrix::operator+=: incompatible number of rows and/or columns");
        }
        const T* source = matrix.begin();
        for (T *p = begin(), *last = end(); p != last; ++p) { *p += *source++; }
        return *this;
    }

    MatrixBase<T>& operator-=(const MatrixBase<T>& matrix)
    {
        if (numberOfRows != matrix.numberOfRows || numberOfColumns != matrix.numberOfColumns) {
            tobrel::ThrowRuntimeError("Matrix::operator-=: incompatible number of rows and/or columns");
        }
        const T* source = matrix.begin();
        for (T *p = begin(), *last = end(); p != last; ++p) { *p -= *source++; }
        return *this;
    }

    //------------------------------------------------------------------------
    // row operations (the steps of Invert)
    //! exchanges two rows
    void SwapRows(Index row1, Index row2)
    {
        if (!tobrel::IndexInRange(row1, numberOfRows) || !tobrel::IndexInRange(row2, numberOfRows)) {
            tobrel::ThrowRuntimeError("Matrix::SwapRows: invalid row");
        }
        T* r1 = data + row1 * numberOfColumns;
        T* r2 = data + row2 * numberOfColumns;
        for (Index j = 0; j < numberOfColumns; j++) { std::swap(r1[j], r2[j]); }
    }

    //! every entry of a row times factor
    void MultiplyRow(Index row, T factor)
    {
        if (!tobrel::IndexInRange(row, numberOfRows)) { tobrel::ThrowRuntimeError("Matrix::MultiplyRow: invalid row"); }
        T* r = data + row * numberOfColumns;
        for (Index j = 0; j < numberOfColumns; j++) { r[j] *= factor; }
    }

    //! row toRow += factor * row fromRow, over all columns
    void AddRowToRowWithFactor(SignedIndex fromRow, SignedIndex toRow, T factor)
    {
        if (!tobrel::IndexInRange(fromRow, numberOfRows) || !tobrel::IndexInRange(toRow, numberOfRows)) {
            tobrel::ThrowRuntimeError("Matrix::AddRowToRowWithFactor(SignedIndex,SignedIndex, T): invalid toRow");
        }
        const T* from = data + fromRow * numberOfColumns;
        T* to = data + toRow * numberOfColumns;
        for (Index j = 0; j < numberOfColumns; j++) { to[j] += factor * from[j]; }
    }

    //! row toRow += factor * row fromRow, for the columns firstColumn .. lastColumn (both included)
    void AddRowToRowWithFactor(Index fromRow, Index toRow, T factor, Index firstColumn, Index lastColumn)
    {
        if (!tobrel::IndexInRange(fromRow, numberOfRows) || !tobrel::IndexInRange(toRow, numberOfRows)) {
            tobrel::ThrowRuntimeError("Matrix::AddRowToRowWithFactor: invalid toRow");
        }
        if (firstColumn > lastColumn) { return; }
        if (!tobrel::IndexInRange(firstColumn, numberOfColumns) || !tobrel::IndexInRange(lastColumn, numberOfColumns)) {
            tobrel::ThrowRuntimeError("Matrix::AddRowToRowWithFactor: invalid column range");
        }
        const T* from = data + fromRow * numberOfColumns;
        T* to = data + toRow * numberOfColumns;
        for (Index j = firstColumn; j <= lastColumn; j++) { to[j] += factor * from[j]; }
    }

    //! Gauss-Jordan inversion in place with row pivoting; -1 on success, else the number
    //! (in the matrix as passed in) of the equation whose pivot vanished. inverse and
    //! rowPermutation are work objects kept by the caller. Defined for T = Real.
    Index Invert(ResizableMatrixBase<T>& inverse, ResizableArray<Index>& rowPermutation,
                 bool ignoreRedundantEquations = false, Index redundantEquationsStart = 0, T pivotThreshold = 0);

    //! LU factorization in place with the row pivoting of Invert (the same pivots, the same
    //! result): -1 on success, else the number (in the matrix as passed in) of the equation
    //! whose pivot vanished. rowPermutation is a work object kept by the caller, needed by
    //! SolveLU and InverseFromLU. An equation set to zero (ignoreRedundantEquations, at a pivot
    //! position from redundantEquationsStart on) gives 0 for the unknown of its position, as the
    //! inverse of Invert does. Defined for T = Real.
    Index FactorizeLU(ResizableArray<Index>& rowPermutation, bool ignoreRedundantEquations = false,
                      Index redundantEquationsStart = 0, T pivotThreshold = 0);
    //! solution = inverse times rhs with the factors of FactorizeLU (numberOfRows entries each;
    //! solution must not overlap rhs)
    void SolveLU(const ResizableArray<Index>& rowPermutation, const T* rhs, T* solution) const;
    //! the inverse from the factors of FactorizeLU (the solves of all unit vectors); inverse is
    //! sized to numberOfRows x numberOfRows
    void InverseFromLU(const ResizableArray<Index>& rowPermutation, MatrixBase<T>& inverse) const;

    //------------------------------------------------------------------------
    // block operations; this matrix is the target, sub is another object
    //! this(rowOffset+i, columnOffset+k) = factor * sub(i, k)
    void SetSubmatrix(const MatrixBase<T>& sub, Index rowOffset = 0, Index columnOffset = 0, T factor = 1)
    {
        if (!BlockFits(sub.numberOfRows, sub.numberOfColumns, rowOffset, columnOffset)) {
            tobrel::ThrowRuntimeError("Matrix::SetSubmatrix size mismatch");
        }
        for (Index i = 0; i < sub.numberOfRows; i++) {
            const T* s = sub.data + i * sub.numberOfColumns;
            T* t = data + (rowOffset + i) * numberOfColumns + columnOffset;
            for (Index k = 0; k < sub.numberOfColumns; k++) { t[k] = factor * s[k]; }
        }
    }

    //! this(rowOffset+i, columnOffset+k) += sub(i, k)
    void AddSubmatrix(const MatrixBase<T>& sub, Index rowOffset = 0, Index columnOffset = 0)
    {
        if (!BlockFits(sub.numberOfRows, sub.numberOfColumns, rowOffset, columnOffset)) {
            tobrel::ThrowRuntimeError("Matrix::AddSubmatrix size mismatch");
        }
        for (Index i = 0; i < sub.numberOfRows; i++) {
            const T* s = sub.data + i * sub.numberOfColumns;
            T* t = data + (rowOffset + i) * numberOfColumns + columnOffset;
            for (Index k = 0; k < sub.numberOfColumns; k++) { t[k] += s[k]; }
        }
    }

    //! this(rowOffset+k, columnOffset+i) += sub(i, k)
    void AddSubmatrixTransposed(const MatrixBase<T>& sub, Index rowOffset = 0, Index columnOffset = 0)
    {
        if (!BlockFits(sub.numberOfColumns, sub.numberOfRows, rowOffset, columnOffset)) {
            tobrel::ThrowRuntimeError("Matrix::AddSubmatrixTransposed size mismatch");
        }
        for (Index i = 0; i < sub.numberOfRows; i++) {
            const T* s = sub.data + i * sub.numberOfColumns;
            for (Index k = 0; k < sub.numberOfColumns; k++) {
                data[(rowOffset + k) * numberOfColumns + columnOffset + i] += s[k];
            }
        }
    }

    //! this(rowOffset+LTGrows[i], columnOffset+LTGcolumns[k]) += factor * sub(i, k);
    //! entries of sub that map onto the same target entry are added row by row
    void AddSubmatrix(const MatrixBase<T>& sub, T factor, const ResizableArray<Index>& LTGrows,
                      const ResizableArray<Index>& LTGcolumns, Index rowOffset = 0, Index columnOffset = 0)
    {
        if (!BlockFits(sub.numberOfRows, sub.numberOfColumns, rowOffset, columnOffset)) {
            tobrel::ThrowRuntimeError("Matrix::AddSubmatrix(2) size mismatch");
        }
        CheckIndexList(LTGrows, sub.numberOfRows, rowOffset, numberOfRows, "Matrix::AddSubmatrix(2): row index outside of matrix");
        CheckIndexList(LTGcolumns, sub.numberOfColumns, columnOffset, numberOfColumns, "Matrix::AddSubmatrix(2): column index outside of matrix");
        if (IsRun(LTGcolumns, sub.numberOfColumns)) { // the columns of a body's coordinates: each row a contiguous update
            const Index first = sub.numberOfColumns == 0 ? 0 : LTGcolumns[0];
            for (Index i = 0; i < sub.numberOfRows; i++) {
                const T* s = sub.data + i * sub.numberOfColumns;
                T* t = data + (rowOffset + LTGrows[i]) * numberOfColumns + columnOffset + first;
                for (Index k = 0; k < sub.numberOfColumns; k++) { t[k] += factor * s[k]; }
            }
            return;
        }
        for (Index i = 0; i < sub.numberOfRows; i++) {
            const T* s = sub.data + i * sub.numberOfColumns;
            T* t = data + (rowOffset + LTGrows[i]) * numberOfColumns + columnOffset;
            for (Index k = 0; k < sub.numberOfColumns; k++) { t[LTGcolumns[k]] += factor * s[k]; }
        }
    }

    //! this(rowOffset+LTGrows[k], columnOffset+LTGcolumns[i]) += factor * sub(i, k)
    void AddSubmatrixTransposed(const MatrixBase<T>& sub, T factor, const ResizableArray<Index>& LTGrows,
                                const ResizableArray<Index>& LTGcolumns, Index rowOffset = 0, Index columnOffset = 0)
    {
        CheckIndexList(LTGrows, sub.numberOfColumns, rowOffset, numberOfRows, "Matrix::AddSubmatrixTransposed(2): row index outside of matrix");
        CheckIndexList(LTGcolumns, sub.numberOfRows, columnOffset, numberOfColumns, "Matrix::AddSubmatrixTransposed(2): column index outside of matrix");
        for (Index i = 0; i < sub.numberOfRows; i++) {
            const T* s = sub.data + i * sub.numberOfColumns;
            Index column = columnOffset + LTGcolumns[i];
            for (Index k = 0; k < sub.numberOfColumns; k++) {
                data[(rowOffset + LTGrows[k]) * numberOfColumns + column] += factor * s[k];
            }
        }
    }

protected:
    //! copies the entries of a matrix of the same size (any class)
    void CopyEntries(const MatrixBase<T>& matrix)
    {
        T* target = begin();
        for (const T *p = matrix.begin(), *last = matrix.end(); p != last; ++p) { *target++ = *p; }
    }

    //! true if a rows x columns block at the offsets lies inside this matrix (offsets not negative)
    bool BlockFits(Index rows, Index columns, Index rowOffset, Index columnOffset) const
    {
        return tobrel::RangeInBounds(rowOffset, rows, numberOfRows) && tobrel::RangeInBounds(columnOffset, columns, numberOfColumns);
    }

    //! true if the first count items of list are consecutive numbers
    static bool IsRun(const ResizableArray<Index>& list, Index count)
    {
        for (Index i = 1; i < count; i++) {
            if (list[i] != list[0] + i) { return false; }
        }
        return true;
    }

    //! every one of the first count items of list, plus offset, must lie in 0 .. size-1; checked
    //! before a block addition writes anything (items beyond the list throw its own message)
    static void CheckIndexList(const ResizableArray<Index>& list, Index count, Index offset, Index size, const char* message)
    {
        for (Index i = 0; i < count; i++) {
            if (!tobrel::SumInRange(offset, list[i], size)) { tobrel::ThrowRuntimeError(message); }
        }
    }
};

//! fixed-capacity matrix: storage for dataSize entries inside the object, any shape with
//! rows*columns <= dataSize; never allocates
template <typename T, Index dataSize>
class ConstSizeMatrixBase : public MatrixBase<T>
{
    static_assert(dataSize > 0, "ConstSizeMatrixBase needs a positive capacity");

protected:
    T constData[dataSize]; //!< the storage; data always points to its first entry

public:
    using MatrixBase<T>::operator=;

    // The constructors test everything before data is pointed at constData: if a
    // constructor throws, only ~MatrixBase runs, and it must find data null.

    //! 0 x 0
    ConstSizeMatrixBase() { this->data = constData; }

    //! numberOfRows x numberOfColumns with uninitialised entries
    ConstSizeMatrixBase(Index numberOfRowsInit, Index numberOfColumnsInit)
    {
        if (numberOfRowsInit < 0 || numberOfColumnsInit < 0 ||
            tobrel::MatrixEntries(numberOfRowsInit, numberOfColumnsInit) > dataSize) {
            tobrel::ThrowRuntimeError("ConstSizeMatrixBase::ConstSizeMatrixBase(Index, Index): invalid parameters");
        }
        SetSizeUnchecked(numberOfRowsInit, numberOfColumnsInit);
    }

    //! filled row by row from a list of numberOfRows*numberOfColumns values
    ConstSizeMatrixBase(Index numberOfRowsInit, Index numberOfColumnsInit, std::initializer_list<T> listOfReals)
    {
        if (numberOfRowsInit < 0 || numberOfColumnsInit < 0 ||
            tobrel::MatrixEntries(numberOfRowsInit, numberOfColumnsInit) != static_cast<int64_t>(listOfReals.size())) {
            tobrel::ThrowRuntimeError("ConstSizeMatrixBase::ConstSizeMatrixBase(Index, Index, initializer_list): inconsistent size of initializer_list");
        }
        CheckCapacity(numberOfRowsInit, numberOfColumnsInit);
        SetSizeUnchecked(numberOfRowsInit, numberOfColumnsInit);
        Index i = 0;
        for (const T& value : listOfReals) { constData[i++] = value; }
    }

    //! zero matrix of the given size; only 0 is accepted as value
    ConstSizeMatrixBase(Index numberOfRowsInit, Index numberOfColumnsInit, T initializationValue)
    {
        if (!(initializationValue == T(0))) {
            tobrel::ThrowRuntimeError("ConstSizeMatrixBase: initializationValue != 0");
        }
        CheckCapacity(numberOfRowsInit, numberOfColumnsInit);
        SetSizeUnchecked(numberOfRowsInit, numberOfColumnsInit);
        this->SetAll(initializationValue);
    }

    //! copies size and entries
    ConstSizeMatrixBase(const ConstSizeMatrixBase<T, dataSize>& matrix) : MatrixBase<T>()
    {
        if (tobrel::MatrixEntries(matrix.numberOfRows, matrix.numberOfColumns) > dataSize) {
            tobrel::ThrowRuntimeError("ConstSizeMatrixBase::ConstSizeMatrixBase(const ConstSizeMatrixBase& matrix): dataSize too small");
        }
        SetSizeUnchecked(matrix.numberOfRows, matrix.numberOfColumns);
        this->CopyEntries(matrix);
    }

    ConstSizeMatrixBase<T, dataSize>& operator=(const ConstSizeMatrixBase<T, dataSize>& matrix)
    {
        MatrixBase<T>::operator=(matrix);
        return *this;
    }

    //! releases nothing
    ~ConstSizeMatrixBase() override { this->data = nullptr; }

    //! the storage lives inside the object; there is no heap block to allocate
    void AllocateMemory(Index, Index) override
    {
        tobrel::ThrowRuntimeError("ConstSizeMatrixBase::AllocateMemory not allowed");
    }

    //! there is no heap block to release
    void FreeMemory() override {}

    void Init() override
    {
        this->numberOfRows = 0;
        this->numberOfColumns = 0;
        tobrel::ThrowRuntimeError("ConstSizeMatrixBase::Init(): should never be called");
    }

    //! only the sizes change; the storage keeps its values
    void ResizeMatrix(Index numberOfRowsInit, Index numberOfColumnsInit) override
    {
        CheckCapacity(numberOfRowsInit, numberOfColumnsInit);
        this->numberOfRows = numberOfRowsInit;
        this->numberOfColumns = numberOfColumnsInit;
    }

    bool IsConstSizeMatrix() const override { return true; }

    virtual Index GetDataSize() const { return dataSize; }

    //! numberOfColumns x numberOfRows matrix with entry (j, i) = entry (i, j); any shape
    virtual ConstSizeMatrixBase<T, dataSize> GetTransposed() const
    {
        ConstSizeMatrixBase<T, dataSize> result(this->numberOfColumns, this->numberOfRows);
        for (Index i = 0; i < this->numberOfRows; i++) {
            for (Index j = 0; j < this->numberOfColumns; j++) { result(j, i) = (*this)(i, j); }
        }
        return result;
    }

    //! inverse of a 1x1, 2x2 or 3x3 matrix in closed form (a 0x0 matrix returns a copy)
    virtual ConstSizeMatrixBase<T, dataSize> GetInverse() const
    {
        const Index rows = this->numberOfRows;
        const Index columns = this->numberOfColumns;
        if (columns > 3 || columns != rows) {
            tobrel::ThrowRuntimeError("ConstSizeMatrixBase::GetInverse(): only implemented for dimensions (1x1, 2x2 and 3x3)");
        }
        const T* a = this->data;
        if (rows == 1) {
            if (a[0] == T(0)) { tobrel::ThrowRuntimeError("Matrix1D::Invert: matrix is singular"); }
            return ConstSizeMatrixBase<T, dataSize>(1, 1, {T(1) / a[0]});
        }
        if (rows == 2) {
            T det = a[0] * a[3] - a[1] * a[2];
            if (det == T(0)) { tobrel::ThrowRuntimeError("Matrix2D::Invert: matrix is singular"); }
            T s = T(1) / det;
            ConstSizeMatrixBase<T, dataSize> result(2, 2);
            result(0, 0) = s * a[3];
            result(0, 1) = -(s * a[1]);
            result(1, 0) = -(s * a[2]);
            result(1, 1) = s * a[0];
            return result;
        }
        if (rows == 3) {
            const T a00 = a[0], a01 = a[1], a02 = a[2];
            const T a10 = a[3], a11 = a[4], a12 = a[5];
            const T a20 = a[6], a21 = a[7], a22 = a[8];
            T det = a00 * (a11 * a22 - a21 * a12) - a01 * (a10 * a22 - a20 * a12) + a02 * (a10 * a21 - a20 * a11);
            if (det == T(0)) { tobrel::ThrowRuntimeError("Matrix3D::Invert: matrix is singular"); }
            T s = T(1) / det;
            ConstSizeMatrixBase<T, dataSize> result(3, 3);
            result(0, 0) = (a11 * a22 - a12 * a21) * s;
            result(0, 1) = (a21 * a02 - a22 * a01) * s;
            result(0, 2) = (a01 * a12 - a02 * a11) * s;
            result(1, 0) = (a20 * a12 - a22 * a10) * s;
            result(1, 1) = (a00 * a22 - a02 * a20) * s;
            result(1, 2) = (a10 * a02 - a12 * a00) * s;
            result(2, 0) = (a10 * a21 - a11 * a20) * s;
            result(2, 1) = (a01 * a20 - a21 * a00) * s;
            result(2, 2) = (a00 * a11 - a01 * a10) * s;
            return result;
        }
        return *this; // 0 x 0
    }

private:
    static void CheckCapacity(Index numberOfRowsInit, Index numberOfColumnsInit)
    {
        tobrel::CheckMatrixSize(numberOfRowsInit, numberOfColumnsInit);
        if (tobrel::MatrixEntries(numberOfRowsInit, numberOfColumnsInit) > dataSize) {
            tobrel::ThrowRuntimeError("ConstSizeMatrixBase::ResizeMatrix(Index,Index): dataSize too small");
        }
    }

    void SetSizeUnchecked(Index numberOfRowsInit, Index numberOfColumnsInit)
    {
        this->data = constData;
        this->numberOfRows = numberOfRowsInit;
        this->numberOfColumns = numberOfColumnsInit;
    }

public:
    //! column of a matrix with n rows as a slim vector of n items
    template <Index n>
    SlimVectorBase<T, n> GetColumnVector(Index column) const
    {
        if (this->numberOfRows != n) {
            tobrel::ThrowRuntimeError("ConstSizeMatrixBase::GetColumnVector(...): size mismatch");
        }
        if (!tobrel::IndexInRange(column, this->numberOfColumns)) {
            tobrel::ThrowRuntimeError("ConstSizeMatrixBase::GetColumnVector(...): illegal column");
        }
        SlimVectorBase<T, n> result;
        for (Index i = 0; i < n; i++) { result[i] = this->data[i * this->numberOfColumns + column]; }
        return result;
    }
};

//! heap matrix that keeps its block as long as a new size fits into it
template <typename T>
class ResizableMatrixBase : public MatrixBase<T>
{
protected:
    Index maxAllocatedSize; //!< entries of the block held in data; 0 without block

public:
    using MatrixBase<T>::operator=;

    //! empty, no block
    ResizableMatrixBase() : maxAllocatedSize(0) {}

    //! block of exactly rows*columns entries, uninitialised
    ResizableMatrixBase(Index numberOfRowsInit, Index numberOfColumnsInit) : maxAllocatedSize(0)
    {
        if (numberOfRowsInit < 0 || numberOfColumnsInit < 0) {
            tobrel::ThrowRuntimeError("ResizableMatrix::ResizableMatrix(Index, Index): invalid parameters");
        }
        ResizeMatrix(numberOfRowsInit, numberOfColumnsInit);
    }

    //! copy of a matrix of any class
    ResizableMatrixBase(const MatrixBase<T>& matrix) : maxAllocatedSize(0)
    {
        ResizeMatrix(matrix.NumberOfRows(), matrix.NumberOfColumns());
        this->CopyEntries(matrix);
    }

    ResizableMatrixBase(const ResizableMatrixBase<T>& matrix) : MatrixBase<T>(), maxAllocatedSize(0)
    {
        ResizeMatrix(matrix.NumberOfRows(), matrix.NumberOfColumns());
        this->CopyEntries(matrix);
    }

    //! takes over the block; the source is left empty
    ResizableMatrixBase(ResizableMatrixBase<T>&& matrix) : MatrixBase<T>(), maxAllocatedSize(0)
    {
        std::swap(this->data, matrix.data);
        std::swap(this->numberOfRows, matrix.numberOfRows);
        std::swap(this->numberOfColumns, matrix.numberOfColumns);
        std::swap(maxAllocatedSize, matrix.maxAllocatedSize);
    }

    ResizableMatrixBase<T>& operator=(const ResizableMatrixBase<T>& matrix)
    {
        MatrixBase<T>::operator=(matrix);
        return *this;
    }

    Index MaxAllocatedSize() const { return maxAllocatedSize; }

    void AllocateMemory(Index numberOfRowsInit, Index numberOfColumnsInit) override
    {
        maxAllocatedSize = 0;
        MatrixBase<T>::AllocateMemory(numberOfRowsInit, numberOfColumnsInit);
        maxAllocatedSize = numberOfRowsInit * numberOfColumnsInit; // only once the block exists
    }

    void FreeMemory() override
    {
        maxAllocatedSize = 0;
        MatrixBase<T>::FreeMemory();
    }

    void Init() override
    {
        MatrixBase<T>::Init();
        maxAllocatedSize = 0;
    }

    //! keeps the block (and its first rows*columns entries) if the new size fits into it
    void ResizeMatrix(Index numberOfRowsInit, Index numberOfColumnsInit) override
    {
        tobrel::CheckMatrixSize(numberOfRowsInit, numberOfColumnsInit);
        if (tobrel::MatrixEntries(numberOfRowsInit, numberOfColumnsInit) > maxAllocatedSize) {
            MatrixBase<T>::ResizeMatrix(numberOfRowsInit, numberOfColumnsInit);
        } else {
            this->numberOfRows = numberOfRowsInit;
            this->numberOfColumns = numberOfColumnsInit;
        }
    }
};

//! non-owning view onto row-major entries of another object; its size cannot change
template <typename T>
class LinkedDataMatrixBase : public MatrixBase<T>
{
public:
    using MatrixBase<T>::operator=;

    //! unlinked 0 x 0 view
    LinkedDataMatrixBase() {}

    //! view on numberOfRowsView whole rows of matrix beginning at startRow
    LinkedDataMatrixBase(const MatrixBase<T>& matrix, Index startRow, Index numberOfRowsView)
    {
        if (!tobrel::RangeInBounds(startRow, numberOfRowsView, matrix.NumberOfRows())) {
            tobrel::ThrowRuntimeError("LinkedDataMatrix::LinkedDataMatrix(MatrixBase<T>, Index, Index): invalid parameters");
        }
        T* first = matrix.GetDataPointer();
        this->data = first ? first + static_cast<size_t>(startRow) * matrix.NumberOfColumns() : nullptr;
        this->numberOfRows = numberOfRowsView;
        this->numberOfColumns = matrix.NumberOfColumns();
        if (this->numberOfRows * this->numberOfColumns == 0) { this->data = nullptr; }
    }

    //! view on numberOfRowsView x numberOfColumnsView entries in row order starting at dataView
    LinkedDataMatrixBase(Index numberOfRowsView, Index numberOfColumnsView, const T* dataView)
    {
        LinkTo(dataView, numberOfRowsView, numberOfColumnsView);
    }

    //! the same with the first entry given first
    LinkedDataMatrixBase(const T* dataView, Index numberOfRowsView, Index numberOfColumnsView)
    {
        LinkTo(dataView, numberOfRowsView, numberOfColumnsView);
    }

    //! a second view onto the same entries
    LinkedDataMatrixBase(const LinkedDataMatrixBase<T>& view) : MatrixBase<T>()
    {
        this->data = view.data;
        this->numberOfRows = view.numberOfRows;
        this->numberOfColumns = view.numberOfColumns;
    }

    //! writes the entries of a matrix of the same size through the view
    LinkedDataMatrixBase<T>& operator=(const LinkedDataMatrixBase<T>& matrix)
    {
        MatrixBase<T>::operator=(matrix);
        return *this;
    }

    //! releases nothing
    ~LinkedDataMatrixBase() override
    {
        this->data = nullptr;
        this->numberOfRows = 0;
        this->numberOfColumns = 0;
    }

    void AllocateMemory(Index, Index) override
    {
        tobrel::ThrowRuntimeError("LinkedDataMatrixBase<>::AllocateMemory not allowed");
    }

    void FreeMemory() override {}

    void ResizeMatrix(Index numberOfRowsInit, Index numberOfColumnsInit) override
    {
        if (numberOfRowsInit != this->numberOfRows || numberOfColumnsInit != this->numberOfColumns) {
            tobrel::ThrowRuntimeError("LinkedDataMatrixBase<>::ResizeMatrix: cannot change size of matrix");
        }
    }

private:
    void LinkTo(const T* dataView, Index numberOfRowsView, Index numberOfColumnsView)
    {
        if (numberOfRowsView < 0 || numberOfColumnsView < 0 ||
            (dataView == nullptr && tobrel::MatrixEntries(numberOfRowsView, numberOfColumnsView) != 0)) {
            tobrel::ThrowRuntimeError("LinkedDataMatrix::LinkedDataMatrix(Index, Index, T): invalid parameters");
        }
        this->data = const_cast<T*>(dataView);
        this->numberOfRows = numberOfRowsView;
        this->numberOfColumns = numberOfColumnsView;
    }
};

//----------------------------------------------------------------------------
// names used by the system
typedef MatrixBase<Real> Matrix;
typedef ResizableMatrixBase<Real> ResizableMatrix;
typedef LinkedDataMatrixBase<Real> LinkedDataMatrix;
template <Index dataSize> using ConstSizeMatrix = ConstSizeMatrixBase<Real, dataSize>;
typedef ConstSizeMatrix<4> Matrix2D;
typedef ConstSizeMatrix<9> Matrix3D;
typedef ConstSizeMatrix<36> Matrix6D;
typedef ConstSizeMatrixBase<float, 9> Matrix3DF;

//! writes the matrix in the global print format: Python "[[1,2],[3,4]]", Matlab "[1 2; 3 4]"
template <typename T>
std::ostream& operator<<(std::ostream& os, const MatrixBase<T>& matrix)
{
    const bool pythonFormat = linalgPrintUsePythonFormat.load(std::memory_order_relaxed);
    const char separator = pythonFormat ? ',' : ' ';
    os << "[";
    for (Index i = 0; i < matrix.NumberOfRows(); i++) {
        if (pythonFormat) {
            if (i != 0) { os << ","; }
            os << "[";
        } else if (i != 0) {
            os << "; ";
        }
        for (Index j = 0; j < matrix.NumberOfColumns(); j++) {
            if (j != 0) { os << separator; }
            os << matrix(i, j);
        }
        if (pythonFormat) { os << "]"; }
    }
    os << "]";
    return os;
}

//! entries (i, j), i, j < 3, as nested arrays (item parameters handed to Python)
inline std::array<std::array<Real, 3>, 3> ToStdArray33(const Matrix& matrix)
{
    std::array<std::array<Real, 3>, 3> result;
    for (Index i = 0; i < 3; i++) {
        for (Index j = 0; j < 3; j++) { result[i][j] = matrix(i, j); }
    }
    return result;
}

//! entries (i, j), i, j < 6, as nested arrays
inline std::array<std::array<Real, 6>, 6> ToStdArray66(const Matrix& matrix)
{
    std::array<std::array<Real, 6>, 6> result;
    for (Index i = 0; i < 6; i++) {
        for (Index j = 0; j < 6; j++) { result[i][j] = matrix(i, j); }
    }
    return result;
}
