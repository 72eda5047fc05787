// Matrix containers and their Python-facing form.
#include "foundation/MatrixContainer.h"
#include "foundation/LinearAlgebra.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {
// Stores a matrix either as dense entries or as a list of row, column and value triplets, and
// gives both forms the same products, conversions and access. The flag useDenseMatrix picks the
// member that MatrixContainer's methods work on, and the Python-facing class fills that member
// from numpy data and exports it again. Repeated triplets for one position mean their sum, and
// they stay separate in the list until a product or a dense conversion adds them up. A compressed
// row form can be built from the triplets, and Build must succeed before its product may be
// called.
const char* invalidRowText = "Matrix::operator()(Index, Index): request of invalid row";
const char* invalidColumnText = "Matrix::operator()(Index, Index): request of invalid column";
const char* invalidConstItemText = "VectorBase::operator[] const: request of invalid item";
const char* invalidItemText = "VectorBase::operator[]: request of invalid item";

// Guards the raw pointer arithmetic in the triplet loops, which has no bounds check of its own.
// The row is tested first, so a triplet with both indices out of range reports the row.
inline void CheckTripletInMatrix(const TOBmath::Triplet& t, Index rows, Index columns)
{
    if (!tobrel::IndexInRange(t.row, rows)) { tobrel::ThrowRuntimeError(invalidRowText); }
    if (!tobrel::IndexInRange(t.column, columns)) { tobrel::ThrowRuntimeError(invalidColumnText); }
}
} // namespace

namespace TOBmath {

// The entries are zeroed first because triplets are added, not assigned, and positions without a
// triplet must read as zero.
ResizableMatrix SparseTripletMatrix::GetDenseMatrix() const
{
    ResizableMatrix dense(numberOfRows, numberOfColumns);
    dense.SetAll(0.);
    Real* entries = dense.GetDataPointer();
    for (const Triplet& t : triplets) {
        CheckTripletInMatrix(t, numberOfRows, numberOfColumns);
        // Row-major offset: with 4 columns, row 1 and column 2 give entry 6. Adding merges
        // duplicates, so values 2 and 3 at the same position end as 5.
        entries[t.row * numberOfColumns + t.column] += t.value;
    }
    return dense;
}

// Gives one row per triplet in list order, with duplicates left unmerged. The indices are turned
// into Real because a Matrix holds one number type.
Matrix SparseTripletMatrix::GetTripletsAsMatrix() const
{
    const Index n = triplets.NumberOfItems();
    Matrix result(n, 3);
    for (Index i = 0; i < n; i++) {
        const Triplet& t = triplets[i];
        result(i, 0) = static_cast<Real>(t.row);
        result(i, 1) = static_cast<Real>(t.column);
        result(i, 2) = t.value;
    }
    return result;
}

// Computes this matrix times M without forming the dense matrix, so the work grows with the number
// of triplets times the columns of M. The result is resized here; the caller need not size it.
void SparseTripletMatrix::MultMatrixDenseMatrix(const Matrix& M, Matrix& result) const
{
    if (M.NumberOfRows() != numberOfColumns) {
        tobrel::ThrowRuntimeError("SparseTripletMatrix::MultMatrixDenseMatrix: inconsistent matrices!");
    }
    const Index columnsM = M.NumberOfColumns();
    result.SetNumberOfRowsAndColumns(numberOfRows, columnsM);
    result.SetAll(0.);
    const Real* m = M.GetDataPointer();
    Real* r = result.GetDataPointer();
    for (const Triplet& t : triplets) {
        CheckTripletInMatrix(t, numberOfRows, numberOfColumns);
        // A triplet adds its value times one row of M to one row of the result. With 3 columns in
        // M, triplet (2, 0, 5) reads m[0..2] and adds 5 times these to r[6..8].
        const Real* mRow = m + t.column * columnsM;
        Real* rRow = r + t.row * columnsM;
        for (Index k = 0; k < columnsM; k++) { rRow[k] += mRow[k] * t.value; }
    }
}

// Computes the transpose of M times this matrix, which is why the row counts must agree and the
// result is columns of M by columns of this matrix.
void SparseTripletMatrix::MultDenseMatrixTransposedMatrix(const Matrix& M, Matrix& result) const
{
    if (M.NumberOfRows() != numberOfRows) {
        tobrel::ThrowRuntimeError("SparseTripletMatrix::MultDenseMatrixTransposedMatrix: inconsistent matrices!");
    }
    const Index columnsM = M.NumberOfColumns();
    result.SetNumberOfRowsAndColumns(columnsM, numberOfColumns);
    result.SetAll(0.);
    const Real* m = M.GetDataPointer();
    Real* r = result.GetDataPointer();
    for (const Triplet& t : triplets) {
        CheckTripletInMatrix(t, numberOfRows, numberOfColumns);
        const Real* mRow = m + t.row * columnsM;
        // Entry (k, t.column) gains M(t.row, k) times the value. For triplet (1, 2, 4) and 3
        // columns in this matrix, k = 1 adds 4 * M(1, 1) to r[5]. M is read along a row, while the
        // result is written in steps of numberOfColumns.
        for (Index k = 0; k < columnsM; k++) { r[k * numberOfColumns + t.column] += mRow[k] * t.value; }
    }
}

// Goes through a dense copy, so duplicates appear summed and the temporary needs memory for rows
// times columns entries.
void SparseTripletMatrix::Print(std::ostream& os) const
{
    os << GetDenseMatrix();
}

// ---------------------------------------------------------------------------

bool CompressedRowMatrix::Build(const SparseTripletMatrix& matrix, Index rows, Index columnCount)
{
    // Cleared first and set again only at the end, so a failed Build leaves an object whose
    // product refuses to run, even if an earlier Build had succeeded.
    isValid = false;
    numberOfRows = rows;
    numberOfColumns = columnCount;
    // One element more than there are rows: row i occupies positions rowStart[i] up to, but not
    // including, rowStart[i + 1]. The extra element also keeps the array non-empty for zero rows.
    rowStart.assign(static_cast<size_t>(rows) + 1, 0);
    const ResizableArray<Triplet>& triplets = matrix.GetTriplets();
    for (const Triplet& t : triplets) {
        if (!tobrel::IndexInRange(t.row, rows) || !tobrel::IndexInRange(t.column, columnCount)) { return false; }
        // Counts are stored one place further on, so that the running sum below turns them into
        // start positions. Zero values are left out here and must also be left out in the filling
        // loop, or the positions would no longer match.
        if (t.value != 0.) { rowStart[static_cast<size_t>(t.row) + 1]++; }
    }
    // Row counts 2, 0, 1 are held as 0, 2, 0, 1 and become 0, 2, 2, 3. The last element is then
    // the total number of stored entries, and the empty row has equal start and end.
    for (Index i = 0; i < rows; i++) { rowStart[static_cast<size_t>(i) + 1] += rowStart[static_cast<size_t>(i)]; }
    const size_t count = static_cast<size_t>(rowStart[static_cast<size_t>(rows)]);
    columns.resize(count);
    values.resize(count);
    // Holds the next free position of each row. A copy is needed because filling advances it,
    // while rowStart must keep the row starts for the product.
    std::vector<Index> next(rowStart.begin(), rowStart.end() - 1);
    for (const Triplet& t : triplets) { // in list order: stable within each row
        if (t.value == 0.) { continue; }
        const size_t k = static_cast<size_t>(next[static_cast<size_t>(t.row)]++);
        columns[k] = t.column;
        values[k] = t.value;
    }
    isValid = true;
    return true;
}

// Adds this matrix times x to what result already holds. Sizes must match exactly; the column
// indices were range-checked in Build, so the inner loop can read x unchecked.
void CompressedRowMatrix::MultMatrixVectorAdd(const Vector& x, Vector& result) const
{
    if (!isValid || x.NumberOfItems() != numberOfColumns || result.NumberOfItems() != numberOfRows) {
        tobrel::ThrowRuntimeError("CompressedRowMatrix::MultMatrixVectorAdd: size mismatch");
    }
    // Each finished row is written before later rows read x, so a shared vector would feed new
    // values into the remaining sums.
    tobrel::CheckResultIsNotOperand(x, result, "CompressedRowMatrix::MultMatrixVectorAdd: result must be another object than x");
    const Real* xData = x.GetDataPointer();
    Real* rData = result.GetDataPointer();
    const Index* column = columns.data();
    const Real* value = values.data();
    for (Index i = 0; i < numberOfRows; i++) {
        // Starting from the old entry and following the stored order adds a row's terms in the
        // same sequence as the triplet loop. Duplicates are stored separately and summed here.
        Real sum = rData[i];
        for (Index k = rowStart[static_cast<size_t>(i)]; k < rowStart[static_cast<size_t>(i) + 1]; k++) { sum += value[k] * xData[column[k]]; }
        rData[i] = sum;
    }
}

// ---------------------------------------------------------------------------

Index MatrixContainer::NumberOfRows() const
{
    return useDenseMatrix ? denseMatrix.NumberOfRows() : sparseTripletMatrix.NumberOfRows();
}

Index MatrixContainer::NumberOfColumns() const
{
    return useDenseMatrix ? denseMatrix.NumberOfColumns() : sparseTripletMatrix.NumberOfColumns();
}

// Dense mode keeps its size and clears the entries. Sparse mode empties the list and also drops to
// 0 x 0, so dimensions must be set again before new triplets are used with them.
void MatrixContainer::SetAllZero()
{
    if (useDenseMatrix) {
        denseMatrix.SetAll(0.);
    } else {
        sparseTripletMatrix.SetNumberOfRowsAndColumns(0, 0);
        sparseTripletMatrix.GetTriplets().SetNumberOfItems(0);
    }
}

// The storage mode itself is kept; only the active member is emptied.
void MatrixContainer::Reset()
{
    if (useDenseMatrix) {
        denseMatrix.FreeMemory(); // storage given back now, not kept for reuse
        denseMatrix.SetNumberOfRowsAndColumns(0, 0);
    } else {
        sparseTripletMatrix.SetNumberOfRowsAndColumns(0, 0);
        sparseTripletMatrix.GetTriplets().Flush();
    }
}

void MatrixContainer::MultiplyWithFactor(Real factor)
{
    if (useDenseMatrix) {
        denseMatrix *= factor;
    } else {
        // Scaling each triplet also scales the sum of duplicates. A factor of zero leaves the
        // triplets in the list with value zero, which Build later skips.
        for (Triplet& t : sparseTripletMatrix.GetTriplets()) { t.value *= factor; }
    }
}

// In sparse mode result must already have its size: it is overwritten but not resized, and indices
// are checked against the lengths of the two vectors instead of the matrix dimensions.
void MatrixContainer::MultMatrixVector(const Vector& x, Vector& result) const
{
    if (useDenseMatrix) {
        Zmath::MultMatrixVector(denseMatrix, x, result);
        return;
    }
    const Index nx = x.NumberOfItems();
    const Index nr = result.NumberOfItems();
    const Real* xData = x.GetDataPointer();
    // Must come before result is zeroed, since that would erase x as well. The copy has another
    // address, so the nested call does not come back to this branch.
    if (&x == &result) { // x is read while result is written: work on a copy (rare, may allocate)
        Vector copyOfX(x);
        MultMatrixVector(copyOfX, result);
        return;
    }
    result.SetAll(0.);
    Real* rData = result.GetDataPointer();
    for (const Triplet& t : sparseTripletMatrix.GetTriplets()) {
        if (!tobrel::IndexInRange(t.column, nx)) { tobrel::ThrowRuntimeError(invalidConstItemText); }
        if (!tobrel::IndexInRange(t.row, nr)) { tobrel::ThrowRuntimeError(invalidItemText); }
        rData[t.row] += t.value * xData[t.column];
    }
}

// Same as MultMatrixVector, but without zeroing, so the product is added to the existing entries.
// An index error in the sparse loop leaves the terms added up to that point in result.
void MatrixContainer::MultMatrixVectorAdd(const Vector& x, Vector& result) const
{
    if (useDenseMatrix) {
        Zmath::MultMatrixVectorAddTemplate(denseMatrix, x, result);
        return;
    }
    if (&x == &result) {
        Vector copyOfX(x);
        MultMatrixVectorAdd(copyOfX, result);
        return;
    }
    const Index nx = x.NumberOfItems();
    const Index nr = result.NumberOfItems();
    const Real* xData = x.GetDataPointer();
    Real* rData = result.GetDataPointer();
    for (const Triplet& t : sparseTripletMatrix.GetTriplets()) {
        if (!tobrel::IndexInRange(t.column, nx)) { tobrel::ThrowRuntimeError(invalidConstItemText); }
        if (!tobrel::IndexInRange(t.row, nr)) { tobrel::ThrowRuntimeError(invalidItemText); }
        rData[t.row] += t.value * xData[t.column];
    }
}

// Both forms compute container times M; the sparse one sizes result itself and checks that M fits.
void MatrixContainer::MultMatrixDenseMatrix(const Matrix& M, Matrix& result) const
{
    if (useDenseMatrix) {
        MultMatrixMatrixTemplate(denseMatrix, M, result);
    } else {
        sparseTripletMatrix.MultMatrixDenseMatrix(M, result);
    }
}

void MatrixContainer::MultDenseMatrixTransposedMatrix(const Matrix& M, Matrix& result) const
{
    if (useDenseMatrix) {
        MultMatrixTransposedMatrixTemplate(M, denseMatrix, result);
    } else {
        sparseTripletMatrix.MultDenseMatrixTransposedMatrix(M, result);
    }
}

// Returns a separate matrix in both modes, so changing it does not affect the container. Use
// GetInternalDenseMatrix to work on the stored entries.
ResizableMatrix MatrixContainer::GetDenseMatrix() const
{
    if (useDenseMatrix) { return ResizableMatrix(denseMatrix); }
    return sparseTripletMatrix.GetDenseMatrix();
}

// Hands out the stored matrix itself, so writes through the reference change the container. The
// mode check keeps callers from working on the member that is not in use.
ResizableMatrix& MatrixContainer::GetInternalDenseMatrix()
{
    if (!useDenseMatrix) { tobrel::ThrowRuntimeError("MatrixContainer::GetInternalDenseMatrix failed"); }
    return denseMatrix;
}

const ResizableMatrix& MatrixContainer::GetInternalDenseMatrix() const
{
    if (!useDenseMatrix) { tobrel::ThrowRuntimeError("MatrixContainer::GetInternalDenseMatrix failed"); }
    return denseMatrix;
}

// Counterpart for sparse mode, also by reference: triplets appended through it become part of the
// container.
SparseTripletMatrix& MatrixContainer::GetInternalSparseTripletMatrix()
{
    if (useDenseMatrix) { tobrel::ThrowRuntimeError("MatrixContainer::GetInternalSparseTripletMatrix failed"); }
    return sparseTripletMatrix;
}

const SparseTripletMatrix& MatrixContainer::GetInternalSparseTripletMatrix() const
{
    if (useDenseMatrix) { tobrel::ThrowRuntimeError("MatrixContainer::GetInternalSparseTripletMatrix failed"); }
    return sparseTripletMatrix;
}

Matrix MatrixContainer::GetInternalSparseTripletsAsMatrix() const
{
    if (useDenseMatrix) { tobrel::ThrowRuntimeError("MatrixContainer::GetInternalSparseTripletsAsMatrix failed"); }
    return sparseTripletMatrix.GetTripletsAsMatrix();
}

void MatrixContainer::Print(std::ostream& os) const
{
    os << GetDenseMatrix();
}

} // namespace TOBmath

// ---------------------------------------------------------------------------
// Python-facing container

namespace {
//! float64 array -> dense matrix: no elements give 0 x 0, otherwise the array must be 2D
void NumPyArrayToMatrix(const py::array_t<Real>& pyArray, ResizableMatrix& matrix)
{
    // Tested before the dimension, so an empty one-dimensional array is accepted. An array of
    // shape 0 x 3 gives 0 x 0 too; its column count is not kept.
    if (pyArray.size() == 0) {
        matrix.SetNumberOfRowsAndColumns(0, 0);
        return;
    }
    if (pyArray.ndim() != 2) {
        tobrel::ThrowRuntimeError("NumPy2Matrix: failed to convert numpy array to matrix: array must have dimension 2 (rows x columns)");
    }
    auto view = pyArray.unchecked<2>(); // reads through the array's strides
    const Index rows = static_cast<Index>(view.shape(0));
    const Index columns = static_cast<Index>(view.shape(1));
    matrix.SetNumberOfRowsAndColumns(rows, columns);
    Real* entries = matrix.GetDataPointer();
    for (Index i = 0; i < rows; i++) {
        for (Index j = 0; j < columns; j++) { entries[i * columns + j] = view(i, j); }
    }
}

//! a row or column given as a floating-point number, truncated toward zero; a value
//! that no Index can hold (NaN, infinite, too large) is refused instead of being cast
Index TruncateToIndex(Real value, Index tripletNumber, const char* what)
{
    // The range is tested on the floating-point value because casting one that does not fit is
    // undefined in C++. The negated form also catches NaN, for which both comparisons are false.
    // 2.9 becomes 2 and -0.5 becomes 0; negative indices such as -3 pass here.
    if (!(value > -2147483649. && value < 2147483648.)) {
        throw std::runtime_error(std::string("MatrixContainer::SetWithSparseMatrixCSR: ") + what + " of triplet " +
                                 std::to_string(tripletNumber) + " is not a valid index: " + ToString(value));
    }
    return static_cast<Index>(value);
}
} // namespace

// Accepts another container, an empty list or a numpy array. Lists and arrays give dense mode;
// another container is taken over by assignment of the base class.
PyMatrixContainer::PyMatrixContainer(const py::object& matrix)
{
    if (py::isinstance<PyMatrixContainer>(matrix)) {
        TOBmath::MatrixContainer::operator=(matrix.cast<const PyMatrixContainer&>());
        return;
    }
    const bool isList = py::isinstance<py::list>(matrix);
    if (!isList && !py::isinstance<py::array>(matrix)) {
        tobrel::ThrowRuntimeError("MatrixContainer: can only initialize with empty list or with 2D numpy array");
    }
    if (isList) {
        // every item must be a number (the binding layer's conversion error otherwise)
        const py::list list = matrix.cast<py::list>();
        // Runs before the emptiness test so that a list with a non-number raises the conversion
        // error, while a list of plain numbers raises the message below.
        for (py::handle item : list) { (void)item.cast<Real>(); }
        if (!list.empty()) { tobrel::ThrowRuntimeError("MatrixContainer::Constructor list must be empty or numpy array"); }
    }
    useDenseMatrix = true;
    // Converts other element types, such as integers, to float64. The empty list becomes an array
    // without elements and thus a 0 x 0 matrix.
    py::array_t<Real> pyArray = py::array_t<Real>::ensure(matrix);
    if (!pyArray) { throw py::error_already_set(); }
    NumPyArrayToMatrix(pyArray, denseMatrix);
}

// The array is dense in either case; the flag decides how it is stored. Earlier contents of the
// chosen form are replaced.
void PyMatrixContainer::SetWithDenseMatrix(const py::array_t<Real>& pyArray, bool useDenseMatrixInit)
{
    useDenseMatrix = useDenseMatrixInit;
    if (useDenseMatrix) {
        NumPyArrayToMatrix(pyArray, denseMatrix);
        return;
    }
    ResizableArray<TOBmath::Triplet>& triplets = sparseTripletMatrix.GetTriplets();
    // A zero-dimensional array holds one element, so it does not pass as empty and is rejected by
    // the dimension check below.
    if (pyArray.ndim() >= 1 && pyArray.size() == 0) {
        sparseTripletMatrix.SetNumberOfRowsAndColumns(0, 0);
        triplets.SetNumberOfItems(0);
        return;
    }
    if (pyArray.ndim() != 2) { tobrel::ThrowRuntimeError("MatrixContainer::SetWithDenseMatrix: illegal array format!"); }
    auto view = pyArray.unchecked<2>();
    const Index rows = static_cast<Index>(view.shape(0));
    const Index columns = static_cast<Index>(view.shape(1));
    sparseTripletMatrix.SetNumberOfRowsAndColumns(rows, columns);
    triplets.SetNumberOfItems(0);
    for (Index i = 0; i < rows; i++) {
        for (Index j = 0; j < columns; j++) {
            const Real value = view(i, j);
            // Zeros are dropped, and the rest is appended row by row: [[1, 0], [0, 2]] gives (0,
            // 0, 1) and (1, 1, 2). NaN compares unequal to zero and is therefore kept.
            if (value != 0.) { triplets.Append(TOBmath::Triplet(i, j, value)); }
        }
    }
}

// Despite the name, the array holds one triplet per line as row, column and value, not compressed
// row data. The dimensions are passed separately because the triplets need not reach the last row
// or column.
void PyMatrixContainer::SetWithSparseMatrixCSR(Index numberOfRowsInit, Index numberOfColumnsInit,
                                               const py::array_t<Real>& pyArrayCSR, bool useDenseMatrixInit)
{
    useDenseMatrix = useDenseMatrixInit;
    if (pyArrayCSR.ndim() >= 1 && pyArrayCSR.size() == 0) { return; }
    if (pyArrayCSR.ndim() != 2) { tobrel::ThrowRuntimeError("MatrixContainer::SetWithSparseMatrixCSR: illegal array format!"); }
    if (pyArrayCSR.shape(1) != 3) {
        tobrel::ThrowRuntimeError("MatrixContainer::SetWithSparseMatrixCSR: array must have 3 columns: row, column and value!");
    }
    if (numberOfRowsInit < 0 || numberOfColumnsInit < 0) {
        throw std::runtime_error("MatrixContainer::SetWithSparseMatrixCSR: number of rows and columns must not be negative, got " +
                                 std::to_string(numberOfRowsInit) + " x " + std::to_string(numberOfColumnsInit));
    }
    auto view = pyArrayCSR.unchecked<2>();
    const Index n = static_cast<Index>(view.shape(0));
    if (useDenseMatrix) {
        denseMatrix.SetNumberOfRowsAndColumns(numberOfRowsInit, numberOfColumnsInit);
        denseMatrix.SetAll(0.);
        for (Index k = 0; k < n; k++) {
            // The bounds are tested before the cast, as in TruncateToIndex, but here negative
            // indices are refused too. Values between -1 and 0 truncate to 0 and are accepted.
            const Real rowValue = view(k, 0);
            const Real columnValue = view(k, 1);
            // a value no Index can hold names no row or column of the matrix
            if (!(rowValue > -1. && rowValue < 2147483648.)) { tobrel::ThrowRuntimeError(invalidRowText); }
            if (!(columnValue > -1. && columnValue < 2147483648.)) { tobrel::ThrowRuntimeError(invalidColumnText); }
            const TOBmath::Triplet t(static_cast<Index>(rowValue), static_cast<Index>(columnValue), view(k, 2));
            CheckTripletInMatrix(t, numberOfRowsInit, numberOfColumnsInit);
            // Adding to the zeroed matrix gives duplicates the same meaning as in sparse mode.
            denseMatrix(t.row, t.column) += t.value;
        }
        return;
    }
    ResizableArray<TOBmath::Triplet>& triplets = sparseTripletMatrix.GetTriplets();
    sparseTripletMatrix.SetNumberOfRowsAndColumns(numberOfRowsInit, numberOfColumnsInit);
    triplets.SetNumberOfItems(0);
    for (Index k = 0; k < n; k++) {
        // Triplets are stored without comparing them to the dimensions; the sparse methods that
        // use them check the indices.
        triplets.Append(TOBmath::Triplet(TruncateToIndex(view(k, 0), k, "row"), TruncateToIndex(view(k, 1), k, "column"),
                                         view(k, 2)));
    }
}

// Dense mode gives a two-dimensional array, sparse mode a dictionary with the dimensions and an n
// x 3 triplet array. Both hold copies, so changes in Python do not reach the container.
py::object PyMatrixContainer::GetPythonObject() const
{
    if (useDenseMatrix) {
        const Index rows = denseMatrix.NumberOfRows();
        const Index columns = denseMatrix.NumberOfColumns();
        py::array_t<Real> result({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
        if (rows * columns != 0) {
            // One block copy is enough because the new array is row-major and contiguous, like the
            // matrix entries.
            std::copy(denseMatrix.GetDataPointer(), denseMatrix.GetDataPointer() + rows * columns, result.mutable_data());
        }
        return std::move(result);
    }
    const ResizableArray<TOBmath::Triplet>& triplets = sparseTripletMatrix.GetTriplets();
    const Index n = triplets.NumberOfItems();
    py::array_t<Real> tripletArray({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(3)});
    auto view = tripletArray.mutable_unchecked<2>();
    // Uses the column order that SetWithSparseMatrixCSR reads, so the exported triplets and
    // dimensions can be passed back to it. Duplicates and list order are preserved.
    for (Index k = 0; k < n; k++) {
        view(k, 0) = static_cast<Real>(triplets[k].row);
        view(k, 1) = static_cast<Real>(triplets[k].column);
        view(k, 2) = triplets[k].value;
    }
    py::dict result;
    result["numberOfRows"] = sparseTripletMatrix.NumberOfRows();
    result["numberOfColumns"] = sparseTripletMatrix.NumberOfColumns();
    result["triplets"] = tripletArray;
    return std::move(result);
}
