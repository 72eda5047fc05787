// Dense matrices: storage policies and allocation counters, checked access,
// printing, inversion, products and block operations.
#include "foundation/LinearAlgebra.h"
#include "foundation/Matrix.h"
#include "foundation/OutputStream.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

//! expects that call throws a std::runtime_error with exactly the given text
void ExpectThrowText(const std::function<void()>& call, const std::string& text)
{
    // A call that returns normally reaches ADD_FAILURE, which records a non-fatal failure, so the
    // remaining checks of the calling test still run. An exception of a type not derived from
    // std::runtime_error is not caught here and ends the test through the framework.
    try {
        call();
        ADD_FAILURE() << "no exception, expected \"" << text << "\"";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

//! the two matrix counters at construction; Delta() is what was counted since
struct MatrixCounters
{
    // Both members take their starting values from the global counters when the object is
    // constructed, so its place in a test decides what is counted. Working with differences keeps
    // a test independent of allocations made by tests that ran earlier in the same process.
    Index newCounts = matrix_new_counts.load();
    Index deleteCounts = matrix_delete_counts.load();
    Index NewDelta() const { return matrix_new_counts.load() - newCounts; }
    Index DeleteDelta() const { return matrix_delete_counts.load() - deleteCounts; }
};

//! all heap allocation counters of arrays, vectors and matrices
struct AllCounters
{
    // Creation counts come first, then deletion counts. Unchanged() compares position by position,
    // so the order matters only in that both snapshots use the same one.
    Index values[5] = {array_new_counts.load(), vector_new_counts.load(), matrix_new_counts.load(),
                       vector_delete_counts.load(), matrix_delete_counts.load()};
    bool Unchanged() const
    {
        // Constructing a second object takes a fresh snapshot through the same member initializer.
        // The array lies inside the object, so the snapshot itself needs no heap memory.
        AllCounters now;
        for (int i = 0; i < 5; i++) {
            if (now.values[i] != values[i]) { return false; }
        }
        return true;
    }
};

//! prints with the given format flag and restores the flag
template <class TValue>
std::string Print(const TValue& value, bool pythonFormat)
{
    // The format flag is global state shared by all printing, so the old value is kept here and
    // put back after streaming. Without that, the format chosen by one check would leak into later
    // ones.
    bool previous = linalgPrintUsePythonFormat.load();
    linalgPrintUsePythonFormat = pythonFormat;
    std::ostringstream os;
    os << value;
    linalgPrintUsePythonFormat = previous;
    return os.str();
}

//! entries of a matrix, row by row
std::vector<Real> Entries(const Matrix& m)
{
    // Reading through m(i, j) gives row order whatever the storage class behind the reference. The
    // shape is lost: a 1 x 4 and a 2 x 2 matrix with the same numbers give equal vectors, and a
    // matrix with no rows or no columns gives an empty one. Tests that care about the shape check
    // the row and column counts separately.
    std::vector<Real> result;
    for (Index i = 0; i < m.NumberOfRows(); i++) {
        for (Index j = 0; j < m.NumberOfColumns(); j++) { result.push_back(m(i, j)); }
    }
    return result;
}

// Tolerance for products of inverses with their matrices: condition numbers of
// the test matrices stay below ~1e3, so 1e-11 leaves margin over round-off.
constexpr Real inverseTolerance = 1e-11;

//! max |a*b - I| over all entries
Real DistanceFromIdentity(const Matrix& a, const Matrix& b)
{
    // The result starts empty and is sized by the product routine. It has to be an object of its
    // own, because that routine refuses a result that is also one of the factors.
    Matrix product;
    MultMatrixMatrixTemplate(a, b, product);
    Real maxError = 0;
    for (Index i = 0; i < product.NumberOfRows(); i++) {
        for (Index j = 0; j < product.NumberOfColumns(); j++) {
            maxError = std::max(maxError, std::fabs(product(i, j) - (i == j ? 1. : 0.)));
        }
    }
    return maxError;
}

//! random n x n matrix with a strong diagonal placed off the diagonal in a permuted
//! order, so that inversion needs row exchanges and stays well conditioned
Matrix RandomWellConditioned(Index n, std::mt19937& generator)
{
    // The order of the random draws (shuffle, then row by row the entries and the sign) is part of
    // the test data: with a fixed seed, changing the order changes the matrices that follow.
    std::uniform_real_distribution<Real> uniform(-1., 1.);
    std::vector<Index> permutation(n);
    for (Index i = 0; i < n; i++) { permutation[i] = i; }
    std::shuffle(permutation.begin(), permutation.end(), generator);
    Matrix m(n, n);
    for (Index i = 0; i < n; i++) {
        for (Index j = 0; j < n; j++) { m(i, j) = uniform(generator); }
        // The shifted entry has magnitude at least n, since n + 1 is added to or subtracted from a
        // value in [-1, 1). The other n - 1 entries of the row sum to at most n - 1 in magnitude.
        // For n = 3 that is at least 3 against at most 2, so the row-permuted matrix is strictly
        // diagonally dominant and therefore regular.
        m(i, permutation[i]) += (uniform(generator) > 0 ? 1. : -1.) * (n + 1.);
    }
    return m;
}

} // namespace

//----------------------------------------------------------------------------
// storage policies and counters

TEST(MatrixStorage, HeapMatrixAllocatesOnSizeChangeOnly)
{
    Matrix m;
    MatrixCounters c;
    m.SetNumberOfRowsAndColumns(2, 3);
    EXPECT_EQ(c.NewDelta(), 1);
    EXPECT_NE(m.GetDataPointer(), nullptr);
    m(1, 2) = 7.;
    m.SetNumberOfRowsAndColumns(2, 3); // same size: storage and entries stay
    EXPECT_EQ(c.NewDelta(), 1);
    EXPECT_EQ(m(1, 2), 7.);
    m.ResizeMatrix(2, 3); // always a new block
    EXPECT_EQ(c.NewDelta(), 2);
    EXPECT_EQ(c.DeleteDelta(), 1);

    // A size with zero entries gives up the block without requesting another: the deletion count
    // rises to 2 while the creation count stays at 2. The column count 5 is still remembered
    // although there is no data.
    m.ResizeMatrix(0, 5);
    EXPECT_EQ(m.GetDataPointer(), nullptr);
    EXPECT_EQ(m.NumberOfRows(), 0);
    EXPECT_EQ(m.NumberOfColumns(), 5);
    EXPECT_EQ(c.NewDelta(), 2);
    EXPECT_EQ(c.DeleteDelta(), 2);
    EXPECT_EQ(Print(m, true), "[]");
    EXPECT_EQ(Print(m, false), "[]");

    { Matrix scoped(3, 3); }
    // The scoped matrix adds one creation and, at its closing brace, one deletion. m holds no
    // block at this point, so both totals end at 3.
    EXPECT_EQ(c.NewDelta(), 3);
    EXPECT_EQ(c.DeleteDelta(), 3);
}

TEST(MatrixStorage, InitializerListConstructorsCheckTheCount)
{
    MatrixCounters c;
    ExpectThrowText([] { Matrix m(2, 2, {1., 2., 3.}); },
                    "Matrix::Matrix(Index, Index, initializer_list): inconsistent size of initializer_list");
    // Neither counter has moved, so the number of list entries is compared with rows * columns (3
    // against 4) before any block is requested.
    EXPECT_EQ(c.NewDelta(), 0);
    EXPECT_EQ(c.DeleteDelta(), 0);
    ExpectThrowText([] { Matrix3D m(3, 3, {1., 2.}); },
                    "ConstSizeMatrixBase::ConstSizeMatrixBase(Index, Index, initializer_list): inconsistent size of initializer_list");
    // Nine values do match 3 x 3, so the count check has nothing to object to. The refusal comes
    // from the fixed capacity of 4 entries, which is why the text names ResizeMatrix.
    ExpectThrowText([] { ConstSizeMatrix<4> m(3, 3, {1., 2., 3., 4., 5., 6., 7., 8., 9.}); },
                    "ConstSizeMatrixBase::ResizeMatrix(Index,Index): dataSize too small");
    // After the refused SetMatrix the same object accepts a matching list, which shows that a
    // failed call leaves it usable.
    Matrix m;
    ExpectThrowText([&] { m.SetMatrix(2, 2, {1., 2.}); },
                    "Matrix::SetMatrix(Index, Index, initializer_list): inconsistent size of initializer_list");
    m.SetMatrix(2, 2, {1., 2., 3., 4.});
    EXPECT_EQ(Entries(m), (std::vector<Real>{1., 2., 3., 4.}));
}

TEST(MatrixStorage, ConstSizeMatrixShapesAndZeroConstructor)
{
    ExpectThrowText([] { Matrix3D m(3, 4); }, "ConstSizeMatrixBase::ConstSizeMatrixBase(Index, Index): invalid parameters");
    // The product (-1) * (-9) is 9, exactly the capacity of this type. A check on the product
    // alone would accept these sizes, so the signs have to be tested as well.
    ExpectThrowText([] { Matrix3D m(-1, -9); }, "ConstSizeMatrixBase::ConstSizeMatrixBase(Index, Index): invalid parameters");
    // The capacity limits the number of entries and not the shape: 1 x 9 and 9 x 1 both fill the 9
    // entries.
    Matrix3D row(1, 9), column(9, 1);
    EXPECT_EQ(row.NumberOfColumns(), 9);
    EXPECT_EQ(column.NumberOfRows(), 9);
    EXPECT_EQ(row.GetDataSize(), 9);
    EXPECT_TRUE(row.IsConstSizeMatrix());

    Matrix3D m(3, 3, 0.);
    EXPECT_EQ(Entries(m), std::vector<Real>(9, 0.));
    // 2 x 5 needs 10 entries and the capacity is 9. The refusal comes before the shape is changed,
    // hence the 3 x 3 checks that follow.
    ExpectThrowText([&] { m.ResizeMatrix(2, 5); }, "ConstSizeMatrixBase::ResizeMatrix(Index,Index): dataSize too small");
    EXPECT_EQ(m.NumberOfRows(), 3);
    EXPECT_EQ(m.NumberOfColumns(), 3);
    ExpectThrowText([] { Matrix3D z(3, 3, 1.); }, "ConstSizeMatrixBase: initializationValue != 0");
    // NaN compares unequal to every number, so it counts as a nonzero initialization value and is
    // refused like 1.
    ExpectThrowText([] { Matrix3D z(3, 3, std::nan("")); }, "ConstSizeMatrixBase: initializationValue != 0");
    ExpectThrowText([&] { m.Init(); }, "ConstSizeMatrixBase::Init(): should never be called");
    // Init() throws, yet the row count is 0 afterwards: the sizes are reset before the exception
    // leaves the function. The matrix m is therefore empty from here on.
    EXPECT_EQ(m.NumberOfRows(), 0);

    Matrix6D six(6, 6, 0.);
    Matrix6D copy(six);
    EXPECT_EQ(copy.NumberOfRows(), 6);
    // Fixed-size storage is part of the object, so a copy has its own entries at a different
    // address.
    EXPECT_NE(copy.GetDataPointer(), six.GetDataPointer());
}

TEST(MatrixStorage, ResizableMatrixKeepsItsBlock)
{
    MatrixCounters c;
    ResizableMatrix m(4, 4);
    // The values 0 to 15 are written in storage order, so that later checks can tell which part of
    // the block a smaller shape uses.
    for (Index i = 0; i < 16; i++) { m.GetDataPointer()[i] = i; }
    EXPECT_EQ(c.NewDelta(), 1);
    m.ResizeMatrix(2, 3);
    EXPECT_EQ(m.MaxAllocatedSize(), 16);
    // Shrinking keeps the block and reinterprets it with the new column count; it does not cut out
    // the upper left corner. Entry (1, 0) of the 2 x 3 shape is storage position 3, which was
    // entry (0, 3) of the 4 x 4 shape.
    EXPECT_EQ(Entries(m), (std::vector<Real>{0, 1, 2, 3, 4, 5}));
    m.SetNumberOfRowsAndColumns(4, 4);
    EXPECT_EQ(c.NewDelta(), 1);
    // 25 entries exceed the capacity of 16, so this is where the block is exchanged: one more
    // creation and the first deletion.
    m.ResizeMatrix(5, 5);
    EXPECT_EQ(m.MaxAllocatedSize(), 25);
    EXPECT_EQ(c.NewDelta(), 2);
    EXPECT_EQ(c.DeleteDelta(), 1);
    ExpectThrowText([] { ResizableMatrix r(-1, 2); }, "ResizableMatrix::ResizableMatrix(Index, Index): invalid parameters");

    ResizableMatrix empty(0, 3);
    EXPECT_EQ(empty.GetDataPointer(), nullptr);
    EXPECT_EQ(empty.MaxAllocatedSize(), 0);
    EXPECT_EQ(c.NewDelta(), 2);

    ResizableMatrix copy(m);  // exactly the entries in use
    EXPECT_EQ(copy.MaxAllocatedSize(), 25);
    // Moving hands over the block together with its capacity. The source keeps neither pointer nor
    // capacity, so the two objects never own the same block.
    ResizableMatrix moved(std::move(copy));
    EXPECT_EQ(moved.MaxAllocatedSize(), 25);
    EXPECT_EQ(copy.MaxAllocatedSize(), 0);
    EXPECT_EQ(copy.GetDataPointer(), nullptr);
    copy.SetNumberOfRowsAndColumns(2, 2); // a moved-from matrix is usable again
    copy(1, 1) = 1.;
    EXPECT_EQ(copy(1, 1), 1.);
}

TEST(MatrixStorage, NegativeSizesAreRefused)
{
    Matrix m(2, 2);
    ResizableMatrix r(2, 2);
    Matrix3D c(2, 2);
    // The three storage classes are addressed through their common base, which shows that the
    // check holds for a caller that knows only MatrixBase. The sizes are chosen with care: (-2) *
    // (-2) is 4, the entry count already in use, so a test of the product alone would let them
    // pass.
    for (MatrixBase<Real>* target : std::vector<MatrixBase<Real>*>{&m, &r, &c}) {
        ExpectThrowText([&] { target->SetNumberOfRowsAndColumns(-2, -2); },
                        "Matrix::ResizeMatrix(Index, Index): negative number of rows or columns");
        EXPECT_EQ(target->NumberOfRows(), 2);
    }
    ExpectThrowText([] { Matrix x(-1, 3); }, "Matrix::Matrix(Index, Index): invalid parameters");
}

TEST(MatrixStorage, FailedAllocationIsReportedAndLeavesAnEmptyMatrix)
{
    // The failed allocation writes a report as well as throwing, so output is captured for both
    // passes and examined after the loop.
    CaptureOutput capture;
    for (bool resizable : {false, true}) {
        Matrix heap(2, 2);
        ResizableMatrix keep(2, 2);
        // The cast gives both branches the base type, so the conditional yields a reference to one
        // of the two existing objects. Calls on m then change heap or keep directly.
        MatrixBase<Real>& m = resizable ? static_cast<MatrixBase<Real>&>(keep) : heap;
        MatrixCounters c;
        // The request is for 2.5e9 entries, far beyond what the test machine is expected to grant.
        // With 8 bytes per entry this is 2e10 bytes, and divided by 1024 * 1024 it gives the
        // 19073.5 MB looked for in the report below.
        ExpectThrowText([&] { m.ResizeMatrix(50000, 50000); }, "MatrixBase::Allocation failed");
        EXPECT_EQ(m.NumberOfRows(), 0);
        EXPECT_EQ(m.NumberOfColumns(), 0);
        EXPECT_EQ(m.GetDataPointer(), nullptr);
        EXPECT_EQ(c.NewDelta(), 0);
        // The old 2 x 2 block is released although the new one was not obtained, and the failed
        // request is not counted as a creation. Old entries are thus lost on failure, and the
        // sizes are set to 0 to match the null pointer.
        EXPECT_EQ(c.DeleteDelta(), 1);
        if (resizable) { EXPECT_EQ(keep.MaxAllocatedSize(), 0); }
        m.SetNumberOfRowsAndColumns(1, 1); // usable again
        m(0, 0) = 3.;
        EXPECT_EQ(m(0, 0), 3.);
    }
    std::string text = capture.Text();
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix. The text is appended to the failure message to make a mismatch readable.
    EXPECT_EQ(text.rfind("Allocation failed: ", 0), 0u) << text;
    EXPECT_NE(text.find("\nrequested memory = 19073.5 MB, rows = 50000, columns = 50000\n"), std::string::npos) << text;
}

TEST(MatrixStorage, AssignmentAndCopyBetweenClasses)
{
    Matrix a(2, 2, {1., 2., 3., 4.});
    MatrixCounters c;
    // Self-assignment must neither release nor replace the block: a version that freed its own
    // storage first would then copy from released memory. Both the operator and CopyFrom are
    // tried.
    a = a;
    a.CopyFrom(a);
    EXPECT_EQ(c.NewDelta(), 0);
    EXPECT_EQ(c.DeleteDelta(), 0);
    EXPECT_EQ(Entries(a), (std::vector<Real>{1., 2., 3., 4.}));

    Matrix3D fixed;
    fixed = a; // needs capacity only
    EXPECT_EQ(Entries(fixed), Entries(a));
    ConstSizeMatrix<4> small;
    Matrix big(3, 3);
    big.SetAll(1.);
    // The 9 entries of big do not fit into a capacity of 4, so assignment fails in the resize step
    // that precedes the copying.
    ExpectThrowText([&] { small = big; }, "ConstSizeMatrixBase::ResizeMatrix(Index,Index): dataSize too small");

    ResizableMatrix resizable(fixed);
    EXPECT_EQ(Entries(resizable), Entries(a));
    Matrix heap(resizable);
    EXPECT_EQ(Entries(heap), Entries(a));

    Matrix moved(std::move(heap)); // takes over the block
    EXPECT_EQ(c.NewDelta(), 3);     // big, resizable, heap
    EXPECT_EQ(Entries(moved), Entries(a));
    // The moved-from matrix reports no rows. The unchanged creation count above confirms that the
    // block went to its new owner without a copy.
    EXPECT_EQ(heap.NumberOfRows(), 0);

    Matrix fromFixed(std::move(fixed)); // a fixed-size matrix is copied, never taken over
    EXPECT_EQ(Entries(fromFixed), Entries(a));
    EXPECT_EQ(Entries(fixed), Entries(a));
    EXPECT_NE(fromFixed.GetDataPointer(), fixed.GetDataPointer());

    Matrix s;
    // s is empty before this call, so SetScalarMatrix also sizes the matrix to 3 x 3 and writes
    // the zeros off the diagonal.
    s.SetScalarMatrix(3, 2.);
    EXPECT_EQ(Entries(s), (std::vector<Real>{2, 0, 0, 0, 2, 0, 0, 0, 2}));
    s *= 0.5;
    EXPECT_EQ(s(2, 2), 1.);
}

TEST(MatrixStorage, LinkedDataMatrixViews)
{
    Matrix m(3, 2, {1., 2., 3., 4., 5., 6.});
    MatrixCounters c;
    // The arguments are the matrix, the first row and the number of rows. The view starts at row 1
    // and has one row, so row(0, 1) is m(1, 1) = 4, and writing row(0, 0) changes m(1, 0).
    LinkedDataMatrix row(m, 1, 1);
    EXPECT_EQ(row.NumberOfRows(), 1);
    EXPECT_EQ(row.NumberOfColumns(), 2);
    EXPECT_EQ(row(0, 1), 4.);
    row(0, 0) = 30.;
    EXPECT_EQ(m(1, 0), 30.);
    // Two rows starting at row 2 would be rows 2 and 3, but the matrix ends at row 2. The start
    // row alone is valid, so start plus count has to be checked.
    ExpectThrowText([&] { LinkedDataMatrix v(m, 2, 2); },
                    "LinkedDataMatrix::LinkedDataMatrix(MatrixBase<T>, Index, Index): invalid parameters");
    ExpectThrowText([&] { LinkedDataMatrix v(m, -1, 1); },
                    "LinkedDataMatrix::LinkedDataMatrix(MatrixBase<T>, Index, Index): invalid parameters");

    Vector v({1., 2., 3.});
    LinkedDataMatrix column(3, 1, v.GetDataPointer());
    column(2, 0) = 9.;
    EXPECT_EQ(v[2], 9.);
    ExpectThrowText([&] { LinkedDataMatrix bad(-1, 1, v.GetDataPointer()); },
                    "LinkedDataMatrix::LinkedDataMatrix(Index, Index, T): invalid parameters");
    // The sizes are valid here and the null pointer is what is refused. The cast to a const
    // pointer selects the constructor that links to read-only data.
    ExpectThrowText([&] { LinkedDataMatrix bad(2, 1, static_cast<const Real*>(nullptr)); },
                    "LinkedDataMatrix::LinkedDataMatrix(Index, Index, T): invalid parameters");

    LinkedDataMatrix view(1, 3, v.GetDataPointer());
    // Requests for the shape the view already has are accepted without effect, which is what lets
    // assignment from a matrix of equal shape work. A 3 x 1 shape is refused below even though it
    // has the same three entries.
    view.SetNumberOfRowsAndColumns(1, 3);
    view.ResizeMatrix(1, 3);
    ExpectThrowText([&] { view.ResizeMatrix(3, 1); }, "LinkedDataMatrixBase<>::ResizeMatrix: cannot change size of matrix");
    ExpectThrowText([&] { view.AllocateMemory(1, 3); }, "LinkedDataMatrixBase<>::AllocateMemory not allowed");
    view = Matrix(1, 3, {7., 8., 9.}); // writes through the view
    EXPECT_EQ(v[0], 7.);
    ExpectThrowText([&] { view = Matrix(3, 1, {1., 2., 3.}); }, "LinkedDataMatrixBase<>::ResizeMatrix: cannot change size of matrix");
    // Copying a view gives another view of the same data, not an independent matrix. Writing
    // through either one changes v.
    LinkedDataMatrix second(view);
    EXPECT_EQ(second.GetDataPointer(), v.GetDataPointer());
    EXPECT_EQ(c.NewDelta(), 2); // only the two temporaries assigned above
}

//----------------------------------------------------------------------------
// checked access

TEST(MatrixAccess, BothBoundsOfEveryAccessAreChecked)
{
    Matrix m(3, 3);
    m.SetAll(1.);
    const Matrix& cm = m;
    struct Case { Index row, column; bool rowFails; };
    // In the last case both indices are wrong and the row is reported, which fixes the order of
    // the two checks: row first, then column.
    const Case cases[] = {{3, 0, true}, {-1, 0, true}, {0, 3, false}, {0, -1, false}, {-1, 5, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.row) + "," + std::to_string(k.column));
        const std::string what = k.rowFails ? "row" : "column";
        // The exception leaves operator() before a reference is returned, so the assignment of 0
        // does not take place. The comparison with nine ones after the loop relies on this.
        ExpectThrowText([&] { m(k.row, k.column) = 0.; }, "Matrix::operator()(Index, Index): request of invalid " + what);
        ExpectThrowText([&] { (void)cm(k.row, k.column); }, "Matrix::operator()(Index, Index) const: request of invalid " + what);
        ExpectThrowText([&] { (void)cm.GetItem(k.row, k.column); }, "Matrix::GetItem()(Index, Index): request of invalid " + what);
    }
    EXPECT_EQ(Entries(m), std::vector<Real>(9, 1.));
    // For a single running index the valid range of a 3 x 3 matrix is 0 to 8. One past the end and
    // a negative index are refused with the same text.
    for (Index index : {9, -1}) {
        ExpectThrowText([&] { (void)cm.GetItem(index); }, "Matrix::GetItem(Index) const: index >= numberOfRows*numberOfColumns");
    }
    EXPECT_EQ(cm.GetItem(8), 1.);

    Matrix3D r(3, 3, {1., 2., 3., 4., 5., 6., 7., 8., 9.});
    Vector3D column = r.GetColumnVector<3>(1);
    EXPECT_EQ(column[0], 2.);
    EXPECT_EQ(column[2], 8.);
    ExpectThrowText([&] { r.GetColumnVector<3>(3); }, "ConstSizeMatrixBase::GetColumnVector(...): illegal column");
    ExpectThrowText([&] { r.GetColumnVector<3>(-1); }, "ConstSizeMatrixBase::GetColumnVector(...): illegal column");
    // The capacity of 9 would have room for a third row, but the current shape has two. The
    // requested vector length must equal the current row count.
    Matrix3D twoRows(2, 3);
    ExpectThrowText([&] { twoRows.GetColumnVector<3>(0); }, "ConstSizeMatrixBase::GetColumnVector(...): size mismatch");

    // A 2 x 3 matrix passes rows 0 and 1 and fails when row 2 is read. The text is that of the
    // const access operator, so the conversion relies on its checks.
    ExpectThrowText([] { (void)ToStdArray33(Matrix(2, 3)); }, "Matrix::operator()(Index, Index) const: request of invalid row");
    auto nested = ToStdArray33(Matrix(r));
    EXPECT_EQ(nested[2][1], 8.);
}

TEST(MatrixAccess, RowOperationsCheckTheirRows)
{
    Matrix m(2, 2, {1., 2., 3., 4.});
    ExpectThrowText([&] { m.SwapRows(0, 2); }, "Matrix::SwapRows: invalid row");
    ExpectThrowText([&] { m.SwapRows(-1, 0); }, "Matrix::SwapRows: invalid row");
    ExpectThrowText([&] { m.MultiplyRow(2, 1.); }, "Matrix::MultiplyRow: invalid row");
    ExpectThrowText([&] { m.AddRowToRowWithFactor(0, 2, 1.); }, "Matrix::AddRowToRowWithFactor(SignedIndex,SignedIndex, T): invalid toRow");
    // The overload with a column range has its own checks and texts. Its last two arguments are
    // the first and last column, both included, so 0 to 1 covers a 2 x 2 matrix and 0 to 2 goes
    // too far.
    ExpectThrowText([&] { m.AddRowToRowWithFactor(0, -1, 1., 0, 1); }, "Matrix::AddRowToRowWithFactor: invalid toRow");
    ExpectThrowText([&] { m.AddRowToRowWithFactor(0, 1, 1., 0, 2); }, "Matrix::AddRowToRowWithFactor: invalid column range");
    // The swap gives (3, 4), (1, 2); doubling row 0 gives (6, 8). Adding -0.5 times row 0 to row 1
    // then gives 1 - 3 = -2 and 2 - 4 = -2.
    m.SwapRows(0, 1);
    m.MultiplyRow(0, 2.);
    m.AddRowToRowWithFactor(0, 1, -0.5);
    EXPECT_EQ(Entries(m), (std::vector<Real>{6., 8., -2., -2.}));
    // The source row comes first, then the target row. With the range 1 to 1 the addition touches
    // a single entry: 8 + (-2) = 6, while the 6 in column 0 stays.
    m.AddRowToRowWithFactor(1, 0, 1., 1, 1);
    EXPECT_EQ(Entries(m), (std::vector<Real>{6., 6., -2., -2.}));
}

//----------------------------------------------------------------------------
// printing and transposition

TEST(MatrixPrint, PythonAndMatlabFormats)
{
    // The table covers shapes where separators are easy to get wrong. With 2 x 0 the rows are
    // empty but still separated, giving "[[],[]]" and "[; ]", whereas a matrix without rows prints
    // as "[]" in both formats.
    struct Case { Matrix matrix; std::string python, matlab; };
    const std::vector<Case> cases = {
        {Matrix(2, 2, {1., 2., 3., 4.}), "[[1,2],[3,4]]", "[1 2; 3 4]"},
        {Matrix(1, 1, {5.}), "[[5]]", "[5]"},
        {Matrix(), "[]", "[]"},
        {Matrix(2, 0), "[[],[]]", "[; ]"},
        {Matrix(1, 3, {0.5, -1.25, 1e-7}), "[[0.5,-1.25,1e-07]]", "[0.5 -1.25 1e-07]"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(Print(k.matrix, true), k.python);
        EXPECT_EQ(Print(k.matrix, false), k.matlab);
    }
    Matrix3D fixed(2, 2, {1., 2., 3., 4.});
    EXPECT_EQ(Print(fixed, true), "[[1,2],[3,4]]");
    Matrix3DF single(1, 2, {0.5f, 2.f});
    EXPECT_EQ(Print(single, false), "[0.5 2]");
    // One third appears with six significant digits, the default precision of a stream. Such a
    // text is for reading and does not reproduce the stored value.
    EXPECT_EQ(ToString(Matrix(1, 2, {1. / 3., 2.})), "[[0.333333,2]]");
    MatrixBase<int> unit(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    EXPECT_EQ(Print(unit, true), "[[1,0,0],[0,1,0],[0,0,1]]");
}

TEST(MatrixTranspose, ConstSizeAndSquareForms)
{
    Matrix3D m(2, 3, {1., 2., 3., 4., 5., 6.});
    Matrix3D t = m.GetTransposed();
    EXPECT_EQ(t.NumberOfRows(), 3);
    EXPECT_EQ(t.NumberOfColumns(), 2);
    EXPECT_EQ(Entries(Matrix(t)), (std::vector<Real>{1., 4., 2., 5., 3., 6.}));

    // The fixed-size class above returns a transposed matrix of another shape, whereas the heap
    // matrix accepts square shapes only. Code that is moved from one class to the other has to
    // respect this.
    Matrix rectangular(2, 3);
    ExpectThrowText([&] { rectangular.GetTransposed(); }, "Matrix::GetTransposed: matrix must be square!");
    Matrix square(2, 2, {1., 2., 3., 4.});
    EXPECT_EQ(Entries(square.GetTransposed()), (std::vector<Real>{1., 3., 2., 4.}));
}

//----------------------------------------------------------------------------
// inversion

TEST(MatrixInvert, EmptyAndNonSquareMatrices)
{
    ResizableMatrix inverse;
    ArrayIndex permutation;
    // An empty matrix counts as successfully inverted, with -1 as the success value. The shapes 0
    // x 3 and 3 x 0 are not square and still do not throw, so emptiness must be tested before
    // squareness.
    for (auto [rows, columns] : std::vector<std::pair<Index, Index>>{{0, 0}, {0, 3}, {3, 0}}) {
        Matrix m(rows, columns);
        EXPECT_EQ(m.Invert(inverse, permutation), -1);
        EXPECT_EQ(m.NumberOfRows(), rows);
        EXPECT_EQ(m.NumberOfColumns(), columns);
    }
    Matrix m(2, 3);
    m.SetAll(1.);
    ExpectThrowText([&] { m.Invert(inverse, permutation); }, "MatrixBase::Invert(): only valid for quadratic matrices");
    EXPECT_EQ(Entries(m), std::vector<Real>(6, 1.));
}

TEST(MatrixInvert, PivotingAndVanishingPivots)
{
    ResizableMatrix inverse;
    ArrayIndex permutation;

    // The first diagonal entry is 0, so elimination cannot start without a row exchange. The
    // permutation [1,0] records it, and the matrix is its own inverse, which lets the entries be
    // compared exactly.
    Matrix exchange(2, 2, {0., 1., 1., 0.});
    EXPECT_EQ(exchange.Invert(inverse, permutation), -1);
    EXPECT_EQ(Entries(exchange), (std::vector<Real>{0., 1., 1., 0.}));
    EXPECT_EQ(ToString(permutation), "[1,0]");

    Matrix tie(2, 2, {1., 2., -1., 3.}); // equal magnitudes: row 0 stays the pivot row
    EXPECT_EQ(tie.Invert(inverse, permutation), -1);
    EXPECT_EQ(ToString(permutation), "[0,1]");
    // The determinant is 1 * 3 - 2 * (-1) = 5, so the inverse is (3, -2; 1, 1) / 5. The pivot
    // search has to use a strict comparison of magnitudes for row 0 to win the tie.
    EXPECT_NEAR(tie(0, 0), 0.6, 1e-15);
    EXPECT_NEAR(tie(0, 1), -0.4, 1e-15);
    EXPECT_NEAR(tie(1, 0), 0.2, 1e-15);
    EXPECT_NEAR(tie(1, 1), 0.2, 1e-15);

    // rows (1, 2) and (2, 4): row 1 is exchanged to the top, then the pivot at position 1 vanishes
    Matrix singular(2, 2, {1., 2., 2., 4.});
    // The returned number belongs to the original equations, not to the pivot position. The
    // vanishing pivot is at position 1, but after the exchange the row there is original row 0, so
    // 0 is returned.
    EXPECT_EQ(Matrix(singular).Invert(inverse, permutation), 0);
    Matrix redundant(singular);
    EXPECT_EQ(redundant.Invert(inverse, permutation, true, 0), -1);
    // With redundant equations ignored, the second unknown is set to 0 and the first follows from
    // the remaining equation (2, 4): x0 = 0.5 * rhs[1]. The result has the shape of an inverse but
    // solves only the equations that were kept.
    EXPECT_EQ(Entries(redundant), (std::vector<Real>{0., 0.5, 0., 0.}));
    // Ignoring starts at index 2 and the matrix has equations 0 and 1, so the redundancy is
    // reported as if nothing were ignored.
    EXPECT_EQ(Matrix(singular).Invert(inverse, permutation, true, 2), 0);

    Matrix zero(1, 1, {0.});
    EXPECT_EQ(zero.Invert(inverse, permutation), 0);
    EXPECT_EQ(zero.Invert(inverse, permutation, true, 0), -1);
    EXPECT_EQ(zero(0, 0), 0.);

    Matrix tiny(1, 1, {1e-300});
    // The last argument is the pivot threshold. At 0 the pivot 1e-300 is accepted and its
    // reciprocal 1e300 is still representable; at 1e-10, below, the same matrix counts as
    // singular.
    EXPECT_EQ(tiny.Invert(inverse, permutation, false, 0, 0.), -1);
    EXPECT_DOUBLE_EQ(tiny(0, 0), 1e300);
    Matrix tiny2(1, 1, {1e-300});
    EXPECT_EQ(tiny2.Invert(inverse, permutation, false, 0, 1e-10), 0);

    // a negative threshold does not let an exact zero pivot through
    Matrix zero2(2, 2, {1., 2., 2., 4.});
    // No magnitude lies below -1, so a comparison with the threshold alone would accept a zero
    // pivot and divide by it. The exact zero therefore needs a test of its own.
    EXPECT_EQ(zero2.Invert(inverse, permutation, false, 0, -1.), 0);
}

TEST(MatrixInvert, RandomMatricesTimesInverseGiveIdentity)
{
    std::mt19937 generator(4711);
    ResizableMatrix inverse;
    ArrayIndex permutation;
    for (Index n : {1, 2, 3, 5, 8, 13, 40}) {
        for (int sample = 0; sample < 5; sample++) {
            Matrix a = RandomWellConditioned(n, generator);
            // Invert overwrites the matrix it is called on, so a copy is inverted and the original
            // is kept for the products. The arguments inverse and permutation are work objects
            // reused across all sizes.
            ResizableMatrix aInverse(a);
            ASSERT_EQ(aInverse.Invert(inverse, permutation), -1);
            EXPECT_LT(DistanceFromIdentity(aInverse, a), inverseTolerance) << "n = " << n;
            // Both orders are multiplied out because round-off can make one product accurate and
            // the other less so.
            EXPECT_LT(DistanceFromIdentity(a, aInverse), inverseTolerance) << "n = " << n;
        }
    }
}

namespace {
//! equations 0..2: a regular 3x3 block; equation 3 repeats equation 2 (a redundant constraint)
Matrix RedundantBlockMatrix()
{
    // Column 3 is zero in all rows, so the last unknown has no influence on the others. The
    // leading 3 x 3 block has determinant 18, which leaves exactly one redundant equation.
    return Matrix(4, 4, {4., 1., 0., 0.,
                         1., 3., 1., 0.,
                         0., 1., 2., 0.,
                         0., 1., 2., 0.});
}

//! x, the solution for the right-hand side (1, 2, 3, 3) with the redundant equation ignored, solves
//! the regular block exactly and gives the redundant unknown 0
void ExpectSolvesTheRegularBlock(const Vector& x)
{
    Matrix3D block(3, 3, {4., 1., 0., 1., 3., 1., 0., 1., 2.});
    // For this right-hand side the solution is (2/9, 1/9, 13/9): the third equation gives 1/9 +
    // 26/9 = 3. Checking the residual avoids comparing with such rounded fractions.
    Vector3D residual = block * Vector3D({x[0], x[1], x[2]}) - Vector3D({1., 2., 3.});
    EXPECT_LT(residual.GetL2Norm(), 1e-14);
    // The comparison is exact because the redundant unknown is set to zero and not computed, so no
    // round-off may appear in it.
    EXPECT_EQ(x[3], 0.);
}
} // namespace

TEST(MatrixInvert, BlockStructuredMatrixWithRedundantEquation)
{
    // equations 0..2: a regular 3x3 block; equation 3 repeats equation 2 (a redundant
    // constraint). With redundant equations ignored from 2 on, the solve of the
    // regular part is exact and the redundant unknown is 0.
    const Matrix a = RedundantBlockMatrix();
    ResizableMatrix inverse;
    ArrayIndex permutation;
    Matrix strict(a);
    // Without ignoring, the outcome must be an equation number and not -1. Which of the two equal
    // equations is named is left open here.
    EXPECT_NE(strict.Invert(inverse, permutation), -1);
    Matrix relaxed(a);
    ASSERT_EQ(relaxed.Invert(inverse, permutation, true, 2), -1);
    Vector rhs({1., 2., 3., 3.});
    Vector x = relaxed * rhs;
    ExpectSolvesTheRegularBlock(x);
}

TEST(MatrixInvert, RepeatedInversionAllocatesNothing)
{
    std::mt19937 generator(1);
    ResizableMatrix inverse;
    ArrayIndex permutation;
    ResizableMatrix a(RandomWellConditioned(6, generator));
    a.Invert(inverse, permutation); // sizes the work objects
    // At this point a already holds its inverse, so source is that inverse. It is just as regular
    // as the random matrix and has the same size, which is all the loop needs.
    ResizableMatrix source(a);
    // The snapshot has to follow both the first inversion and the creation of source, since these
    // are allowed to allocate.
    AllCounters counters;
    for (int k = 0; k < 10; k++) {
        // The matrix is refilled before each inversion because the previous one overwrote it.
        // Source and target have equal size, so the block of a is kept.
        a = source;
        EXPECT_EQ(a.Invert(inverse, permutation), -1);
    }
    EXPECT_TRUE(counters.Unchanged());
}

//----------------------------------------------------------------------------
// LU factorization

TEST(MatrixFactorizeLU, EmptyAndNonSquareMatrices)
{
    ArrayIndex permutation;
    for (auto [rows, columns] : std::vector<std::pair<Index, Index>>{{0, 0}, {0, 3}, {3, 0}}) {
        Matrix m(rows, columns);
        // FactorizeLU follows the same convention as Invert: -1 for an empty matrix of any shape,
        // with the shape left as it was, and an exception for a non-square matrix with entries.
        EXPECT_EQ(m.FactorizeLU(permutation), -1);
        EXPECT_EQ(m.NumberOfRows(), rows);
        EXPECT_EQ(m.NumberOfColumns(), columns);
    }
    Matrix m(2, 3);
    m.SetAll(1.);
    ExpectThrowText([&] { m.FactorizeLU(permutation); }, "MatrixBase::FactorizeLU(): only valid for quadratic matrices");
    EXPECT_EQ(Entries(m), std::vector<Real>(6, 1.));
}

TEST(MatrixFactorizeLU, SamePivotsAndEquationsAsInvert)
{
    // regular matrices with row exchanges, and singular ones of the kinds a system matrix has
    // (an equation repeated, a scaled copy, an empty row or column): the LU finds the pivots of
    // Invert, reports the same equation, sets the same equations to zero, and its solutions and
    // inverse are those of Invert to round-off
    enum Kind { regular, repeated, scaled, emptyRow, emptyColumn };
    std::mt19937 generator(2024);
    ResizableMatrix inverse;
    ArrayIndex permutationInvert, permutationLU;
    int failures = 0, redundantSolves = 0;
    for (Index n : {1, 2, 3, 5, 8, 13, 40}) {
        for (Kind kind : {regular, repeated, scaled, emptyRow, emptyColumn}) {
            for (int sample = 0; sample < 3; sample++) {
                Matrix a = RandomWellConditioned(n, generator);
                const Index i = n == 1 ? 0 : static_cast<Index>(generator() % n);
                // j always differs from i: the offset runs from 1 to n - 1 before the remainder is
                // taken. With n = 5, i = 3 and a draw of 3, j is (3 + 1 + 3) % 5 = 2. For n = 1
                // there is no second row, and the remainder by n - 1 = 0 must not be evaluated.
                const Index j = n == 1 ? 0 : (i + 1 + static_cast<Index>(generator() % (n - 1))) % n;
                for (Index c = 0; c < n; c++) {
                    if (kind == repeated && n > 1) { a(j, c) = a(i, c); }
                    // Multiplying by -4, a power of two with a sign, does not round, so row j
                    // stays an exact multiple of row i. A factor such as 3 could leave a remainder
                    // of round-off size in place of the vanishing pivot.
                    if (kind == scaled && n > 1) { a(j, c) = -4. * a(i, c); }
                    if (kind == emptyRow) { a(i, c) = 0.; }
                    if (kind == emptyColumn) { a(c, i) = 0.; }
                }
                // The four settings are: ignore nothing, ignore from the first equation, ignore
                // from the middle, and ignore from n, which is past the last equation and again
                // ignores nothing.
                for (auto [ignore, start] : std::vector<std::pair<bool, Index>>{{false, 0}, {true, 0}, {true, n / 2}, {true, n}}) {
                    // Both methods work in place, so each gets its own copy of the same matrix.
                    ResizableMatrix byInvert(a), byLU(a);
                    const Index resultInvert = byInvert.Invert(inverse, permutationInvert, ignore, start);
                    const Index resultLU = byLU.FactorizeLU(permutationLU, ignore, start);
                    const std::string what = "n = " + std::to_string(n) + ", kind " + std::to_string(kind) + ", start " + std::to_string(start);
                    ASSERT_EQ(resultLU, resultInvert) << what;
                    // Here both methods have failed with the same equation number. The contents
                    // are then no usable inverse or factorization, so the solve is skipped.
                    if (resultLU != -1) {
                        failures++;
                        continue;
                    }
                    EXPECT_EQ(ToString(permutationLU), ToString(permutationInvert)) << what;
                    if (kind != regular) { redundantSolves++; }
                    Vector rhs(n), solution(n);
                    for (Index k = 0; k < n; k++) { rhs[k] = std::cos(1. + k); }
                    byLU.SolveLU(permutationLU, rhs.GetDataPointer(), solution.GetDataPointer());
                    const Vector expected = byInvert * rhs;
                    ResizableMatrix inverseLU;
                    byLU.InverseFromLU(permutationLU, inverseLU);
                    // The scale is at least 1, so the tolerance is absolute for small solutions
                    // and grows with large ones. If the largest unknown is 50, the allowed
                    // difference is 5e-11.
                    Real scale = 1.;
                    for (Index k = 0; k < n; k++) { scale = std::max(scale, std::fabs(expected[k])); }
                    for (Index k = 0; k < n; k++) {
                        EXPECT_NEAR(solution[k], expected[k], 1e-12 * scale) << what << ", unknown " << k;
                        // Zero in the reference marks an unknown that was set to zero, so the LU
                        // solution must hit it exactly and not just within the tolerance.
                        if (expected[k] == 0.) { EXPECT_EQ(solution[k], 0.) << what; } // an unknown set to zero
                        for (Index c = 0; c < n; c++) { EXPECT_NEAR(inverseLU(k, c), byInvert(k, c), 1e-12 * scale) << what; }
                    }
                }
            }
        }
    }
    // The loops make 7 * 5 * 3 * 4 = 420 runs. The two counts guard against a change of the
    // generator or of the sizes that would leave one branch nearly unused while the test still
    // passes.
    EXPECT_GT(failures, 50); // both branches are covered
    EXPECT_GT(redundantSolves, 50);
}

TEST(MatrixFactorizeLU, RedundantEquationOfABlockStructuredMatrix)
{
    // the matrix of MatrixInvert.BlockStructuredMatrixWithRedundantEquation: equation 3 repeats
    // equation 2; ignored from 2 on, the regular block is solved exactly and the unknown of the
    // redundant equation is 0
    const Matrix a = RedundantBlockMatrix();
    ArrayIndex permutation;
    // Temporary copies are factorized because the call overwrites its matrix and a is needed three
    // times. Index 4 lies past the last equation 3, so the second call reports the redundancy just
    // like the first.
    EXPECT_EQ(Matrix(a).FactorizeLU(permutation), 3);
    EXPECT_EQ(Matrix(a).FactorizeLU(permutation, true, 4), 3);
    Matrix relaxed(a);
    ASSERT_EQ(relaxed.FactorizeLU(permutation, true, 2), -1);
    const Vector rhs({1., 2., 3., 3.});
    Vector x(4);
    // SolveLU needs the permutation filled by the factorization of this same matrix. The two calls
    // above wrote to the same object, so the order of the calls matters.
    relaxed.SolveLU(permutation, rhs.GetDataPointer(), x.GetDataPointer());
    ExpectSolvesTheRegularBlock(x);
}

TEST(MatrixFactorizeLU, RepeatedFactorizationAndSolveAllocateNothing)
{
    std::mt19937 generator(5);
    ArrayIndex permutation;
    const ResizableMatrix source(RandomWellConditioned(12, generator));
    ResizableMatrix a(source), inverse;
    a.FactorizeLU(permutation); // sizes the work object
    // The first inverse sizes its target, and the factorization before it sizes the permutation.
    // Both must be done before the snapshot below.
    a.InverseFromLU(permutation, inverse);
    Vector rhs(12), solution(12);
    rhs.SetAll(1.);
    AllCounters counters;
    for (int k = 0; k < 10; k++) {
        a = source;
        EXPECT_EQ(a.FactorizeLU(permutation), -1);
        // Solving and forming the inverse both work from one factorization, so SolveLU must leave
        // the factors in a unchanged for the call after it.
        a.SolveLU(permutation, rhs.GetDataPointer(), solution.GetDataPointer());
        a.InverseFromLU(permutation, inverse);
    }
    EXPECT_TRUE(counters.Unchanged());
}

TEST(MatrixInvert, ClosedFormInverseOfSmallMatrices)
{
    EXPECT_EQ(Matrix3D(1, 1, {4.}).GetInverse()(0, 0), 0.25);
    Matrix3D two(2, 2, {2., 1., 1., 1.});
    // The determinant is 2 * 1 - 1 * 1 = 1, so the division is exact and the entries can be
    // compared without a tolerance.
    EXPECT_EQ(Entries(Matrix(two.GetInverse())), (std::vector<Real>{1., -1., -1., 2.}));
    Matrix3D identity(3, 3, {1., 0., 0., 0., 1., 0., 0., 0., 1.});
    EXPECT_EQ(Entries(Matrix(identity.GetInverse())), Entries(Matrix(identity)));
    // A default-constructed fixed-size matrix has no rows, and its inverse is again empty instead
    // of an error.
    EXPECT_EQ(Matrix3D().GetInverse().NumberOfRows(), 0);

    struct Case { Matrix matrix; std::string text; };
    const std::vector<Case> failures = {
        {Matrix(1, 1, {0.}), "Matrix1D::Invert: matrix is singular"},
        {Matrix(2, 2, {1., 2., 1., 2.}), "Matrix2D::Invert: matrix is singular"},
        {Matrix(3, 3, {1., 2., 3., 4., 5., 6., 4., 5., 6.}), "Matrix3D::Invert: matrix is singular"},
        {Matrix(2, 3, {1., 2., 3., 4., 5., 6.}), "ConstSizeMatrixBase::GetInverse(): only implemented for dimensions (1x1, 2x2 and 3x3)"},
    };
    for (const Case& k : failures) {
        Matrix3D m;
        // The heap matrix is assigned to a fixed-size one because the closed-form inverse under
        // test belongs to that class. The comparison at the end of the loop shows that a refused
        // inversion leaves the matrix as it was.
        m = k.matrix;
        ExpectThrowText([&] { m.GetInverse(); }, k.text);
        EXPECT_EQ(Entries(Matrix(m)), Entries(k.matrix));
    }
    // Even the unit matrix is refused at 4 x 4: the limit is the dimension for which formulas
    // exist, not regularity or capacity.
    ConstSizeMatrix<16> four;
    four.SetScalarMatrix(4, 1.);
    ExpectThrowText([&] { four.GetInverse(); }, "ConstSizeMatrixBase::GetInverse(): only implemented for dimensions (1x1, 2x2 and 3x3)");

    std::mt19937 generator(99);
    for (int sample = 0; sample < 20; sample++) {
        Matrix3D a;
        a = RandomWellConditioned(3, generator);
        // This uses the fixed-size product, while the distance below goes through heap matrices
        // and the general product routine. The same inverse is thus checked along two paths.
        Matrix3D product = a.GetInverse() * a;
        EXPECT_LT(DistanceFromIdentity(Matrix(a.GetInverse()), Matrix(a)), inverseTolerance);
        EXPECT_LT(std::fabs(product(1, 1) - 1.), inverseTolerance);
    }
}

//----------------------------------------------------------------------------
// sums and products

TEST(MatrixProducts, EntryWiseSums)
{
    Matrix a(3, 3), b(3, 2);
    a.SetAll(1.);
    b.SetAll(1.);
    ExpectThrowText([&] { a += b; }, "Matrix::operator+=: incompatible number of rows and/or columns");
    ExpectThrowText([&] { a -= b; }, "Matrix::operator-=: incompatible number of rows and/or columns");
    EXPECT_EQ(Entries(a), std::vector<Real>(9, 1.));
    Matrix c(2, 2, {1., 2., 3., 4.}), d(2, 2, {10., 20., 30., 40.});
    c += d;
    EXPECT_EQ(Entries(c), (std::vector<Real>{11., 22., 33., 44.}));
    // Subtracting twice goes past the starting values: 11 - 10 - 10 = -9. That tells a true
    // subtraction from one that merely restores the old entries.
    c -= d;
    c -= d;
    EXPECT_EQ(Entries(c), (std::vector<Real>{-9., -18., -27., -36.}));

    Matrix3D e(2, 3, {1., 2., 3., 4., 5., 6.}), f(2, 3, {6., 5., 4., 3., 2., 1.});
    Matrix3D sum = e + f;
    EXPECT_EQ(sum.NumberOfRows(), 2);
    EXPECT_EQ(Entries(Matrix(sum)), std::vector<Real>(6, 7.));
    // A 2 x 3 matrix and its 3 x 2 transpose both have six entries, so comparing the entry counts
    // would not be enough.
    ExpectThrowText([&] { (void)(e + e.GetTransposed()); }, "operator+(ConstSizeMatrixBase,ConstSizeMatrixBase): Size mismatch");
}

TEST(MatrixProducts, FixedSizeProducts)
{
    Matrix3D a(2, 3, {1., 2., 3., 4., 5., 6.});
    Matrix3D b(3, 3, {1., 0., 2., 0., 1., 0., 1., 1., 1.});
    Matrix3D ab = a * b;
    EXPECT_EQ(ab.NumberOfRows(), 2);
    EXPECT_EQ(ab.NumberOfColumns(), 3);
    // The first entry is 1 * 1 + 2 * 0 + 3 * 1 = 4 and the last is 4 * 2 + 5 * 0 + 6 * 1 = 14.
    EXPECT_EQ(Entries(Matrix(ab)), (std::vector<Real>{4., 5., 5., 10., 11., 14.}));
    ExpectThrowText([&] { (void)(a.GetTransposed() * b); }, "operator*(ConstSizeMatrixBase,ConstSizeMatrixBase): Size mismatch");
    Matrix3D column(9, 1), row(1, 9);
    column.SetAll(1.);
    row.SetAll(1.);
    // The factors fit each other, but 9 x 1 times 1 x 9 would need 81 entries in a result type
    // with room for 9. In the opposite order the result is a single entry.
    ExpectThrowText([&] { (void)(column * row); },
                    "ConstSizeMatrixBase::operator*(const ConstSizeMatrixBase&, const ConstSizeMatrixBase&): dataSize too small");
    EXPECT_EQ((row * column)(0, 0), 9.);

    Vector3D v({1., 2., 3.});
    Vector3D bv = b * v;
    EXPECT_EQ(bv[0], 7.);
    EXPECT_EQ(bv[1], 2.);
    EXPECT_EQ(bv[2], 6.);
    // Two different conditions are tested here. The 3 x 2 matrix has the wrong number of columns
    // for a vector of length 3. The 2 x 3 matrix has the right one, but gives 2 components where
    // the return type has exactly 3.
    ExpectThrowText([&] { (void)(a.GetTransposed() * v); }, "operator*(ConstSizeMatrixBase,SlimVectorBase<T, 3>): Size mismatch");
    ExpectThrowText([&] { (void)(a * v); }, "operator*(ConstSizeMatrixBase,SlimVectorBase<T, 3>): matrix does not fit");

    Matrix2D rotation(2, 2, {0., -1., 1., 0.});
    Vector2D w = rotation * Vector2D({1., 2.});
    EXPECT_EQ(w[0], -2.);
    EXPECT_EQ(w[1], 1.);
    Matrix2D wide(1, 2, {1., 1.});
    ExpectThrowText([&] { (void)(wide * Vector2D({1., 2.})); }, "operator*(ConstSizeMatrixBase,SlimVectorBase<T, 2>): matrix does not fit");
    ExpectThrowText([&] { (void)(wide.GetTransposed() * Vector2D({1., 2.})); }, "operator*(ConstSizeMatrixBase,SlimVectorBase<T, 2>): Size mismatch");

    // the cross-product matrix: S(v) w = v x w
    Vector3D cross = SkewSymmetricMatrix(Vector3D({1., 2., 3.})) * Vector3D({4., 5., 6.});
    // The first component is 2 * 6 - 3 * 5 = -3 and the second is 3 * 4 - 1 * 6 = 6. A matrix with
    // the opposite sign convention would give w x v and flip all three signs.
    EXPECT_EQ(cross[0], -3.);
    EXPECT_EQ(cross[1], 6.);
    EXPECT_EQ(cross[2], -3.);
}

TEST(MatrixProducts, MatrixTimesAnyVector)
{
    Matrix m(2, 3, {1., 2., 3., 4., 5., 6.});
    Vector v({1., 0., -1.});
    Vector mv = m * v;
    // The first row gives 1 * 1 + 3 * (-1) = -2, the second 4 - 6 = -2. The same operator takes
    // heap, fixed-capacity and slim vectors.
    EXPECT_EQ(ToString(mv), "[-2,-2]");
    ConstSizeVector<3> cv({1., 1., 1.});
    EXPECT_EQ(ToString(m * cv), "[6,15]");
    EXPECT_EQ(ToString(m * Vector3D({0., 1., 0.})), "[2,5]");
    ExpectThrowText([&] { (void)(m * Vector({1., 2.})); }, "operator*(Matrix,TVector): Size mismatch");
}

TEST(MatrixProducts, ZmathMatrixVectorProducts)
{
    Matrix m(2, 3, {1., 2., 3., 4., 5., 6.});
    Vector v3({1., 1., 2.});
    Vector v2({1., -1.});

    // The result deliberately starts with a wrong length. A refused product leaves the length at
    // 4, while a successful one resizes it to the 2 rows of the matrix.
    Vector result({7., 7., 7., 7.});
    ExpectThrowText([&] { Zmath::MultMatrixVector(m, v2, result); }, "Zmath::MultMatrixVector(matrix,vector,result,T): Size mismatch");
    EXPECT_EQ(result.NumberOfItems(), 4);
    Zmath::MultMatrixVector(m, v3, result);
    EXPECT_EQ(ToString(result), "[9,21]");
    Vector3D slim;
    // A slim vector has a fixed length of 3 and cannot take the two components. The error comes
    // from the vector's own resize and not from the product's size check.
    ExpectThrowText([&] { Zmath::MultMatrixVector(m, v3, slim); }, "SlimVectorBase<T, >::SetNumberOfItems size mismatch");
    Vector2D slim2;
    Zmath::MultMatrixVector(m, Vector3D({1., 1., 2.}), slim2);
    EXPECT_EQ(slim2[1], 21.);

    // The adding variants need existing values to add to, so they do not resize: a result of
    // length 3 is refused for a matrix with 2 rows.
    Vector wrong(3, 0.);
    ExpectThrowText([&] { Zmath::MultMatrixVectorAddTemplate(m, v3, wrong); }, "Zmath::MultMatrixVectorAddTemplate(matrix,vector,result): Size mismatch");
    Vector add({1., 2.});
    Zmath::MultMatrixVectorAddTemplate(m, v3, add);
    // The product (9, 21) is added to (1, 2).
    EXPECT_EQ(ToString(add), "[10,23]");

    ExpectThrowText([&] { Zmath::MultMatrixTransposedVectorTemplate(m, v3, result); },
                    "Zmath::MultMatrixTransposedVectorTemplate(matrix,vector,result): Size mismatch");
    // For the transposed product the vector has as many entries as the matrix has rows, and the
    // result as many as it has columns. Here result changes from 2 to 3 entries, the first being 1
    // - 4 = -3.
    Zmath::MultMatrixTransposedVectorTemplate(m, v2, result);
    EXPECT_EQ(ToString(result), "[-3,-3,-3]");
    ExpectThrowText([&] { Zmath::MultMatrixTransposedVectorAddTemplate(m, v2, add); },
                    "Zmath::MultMatrixTransposedVectorAddTemplate(matrix,vector,result): Size mismatch");
    Vector3D tAdd({1., 1., 1.});
    Zmath::MultMatrixTransposedVectorAddTemplate(m, v2, tAdd);
    EXPECT_EQ(ToString(tAdd), "[-2,-2,-2]");

    // a result that is also the vector operand is refused, not silently overwritten
    Matrix square(2, 2, {1., 2., 3., 4.});
    Vector inPlace({1., 1.});
    // Writing in place would use new values as input: the first entry becomes 3, and the second
    // would then be 3 * 3 + 4 * 1 = 13 instead of 7.
    ExpectThrowText([&] { Zmath::MultMatrixVector(square, inPlace, inPlace); },
                    "Zmath::MultMatrixVector: result must be another object than vector");
    ExpectThrowText([&] { Zmath::MultMatrixTransposedVectorAddTemplate(square, inPlace, inPlace); },
                    "Zmath::MultMatrixTransposedVectorAddTemplate: result must be another object than vector");
    EXPECT_EQ(ToString(inPlace), "[1,1]");
}

TEST(MatrixProducts, MatrixMatrixTemplates)
{
    Matrix a(2, 3, {1., 2., 3., 4., 5., 6.});
    Matrix b(3, 4, {1., 0., 0., 1.,
                    0., 1., 0., 1.,
                    0., 0., 1., 1.});
    ResizableMatrix ab;
    MultMatrixMatrixTemplate(a, b, ab);
    EXPECT_EQ(ab.NumberOfRows(), 2);
    EXPECT_EQ(ab.NumberOfColumns(), 4);
    EXPECT_EQ(Entries(ab), (std::vector<Real>{1., 2., 3., 6., 4., 5., 6., 15.}));
    ExpectThrowText([&] { MultMatrixMatrixTemplate(b, a, ab); }, "MultMatrixMatrixTemplate(TMatrix1,TMatrix2,TMatrixResult): Size mismatch");
    Matrix square(2, 2, {1., 2., 3., 4.});
    ExpectThrowText([&] { MultMatrixMatrixTemplate(square, square, square); },
                    "MultMatrixMatrixTemplate: result must be another object than the factors");
    // A 2 x 2 result would not fit the 3 x 2 product either, but the text reports the shared
    // object. The identity check therefore comes before the size check.
    ExpectThrowText([&] { MultMatrixTransposedMatrixAddTemplate(a, square, square); },
                    "MultMatrixTransposedMatrixAddTemplate: result must be another object than the factors");
    EXPECT_EQ(Entries(square), (std::vector<Real>{1., 2., 3., 4.}));

    Matrix c(3, 2, {1., 4., 2., 5., 3., 6.}); // c^T = a
    Matrix ctb;
    // Since c is the transpose of a, the transposed product must reproduce ab. This checks the
    // index order of one routine against the other.
    MultMatrixTransposedMatrixTemplate(c, b, ctb);
    EXPECT_EQ(Entries(ctb), Entries(ab));
    ExpectThrowText([&] { MultMatrixTransposedMatrixTemplate(a, b, ctb); },
                    "MultMatrixTransposedMatrixTemplate(TMatrix1,TMatrix2,TMatrixResult): Size mismatch");

    // The product is 2 x 4, and 4 x 2 has the same number of entries, so the adding variant has to
    // compare rows and columns separately.
    Matrix wrong(4, 2);
    ExpectThrowText([&] { MultMatrixTransposedMatrixAddTemplate(c, b, wrong); },
                    "MultMatrixTransposedMatrixAddTemplate(TMatrix1,TMatrix2,TMatrixResult): Size mismatch");
    Matrix accumulated(2, 4);
    accumulated.SetAll(1.);
    MultMatrixTransposedMatrixAddTemplate(c, b, accumulated);
    EXPECT_EQ(Entries(accumulated), (std::vector<Real>{2., 3., 4., 7., 5., 6., 7., 16.}));

    // a 3 x 4 fixed-size matrix with a heap matrix
    ConstSizeMatrix<12> fixed(3, 4, {1., 0., 0., 1., 0., 1., 0., 1., 0., 0., 1., 1.});
    // The result shape 2 x 4 uses 8 of the 12 entries. The product routine sets the sizes, so the
    // capacity only has to be large enough.
    ConstSizeMatrix<12> product;
    MultMatrixMatrixTemplate(a, fixed, product);
    EXPECT_EQ(Entries(Matrix(product)), Entries(ab));
}

TEST(MatrixProducts, FixedSizeWorkAllocatesNothing)
{
    Matrix3D a(3, 3, {2., 1., 0., 1., 3., 1., 0., 1., 4.});
    Vector3D v({1., 2., 3.});
    Matrix6D six(6, 6, 0.);
    ConstSizeVector<6> result6;
    // The heap objects are given their final size before the snapshot, so the loop can reuse their
    // blocks.
    ResizableMatrix work(6, 6);
    ResizableVector workVector(6);
    workVector.SetAll(0.);
    Vector3D acc({0., 0., 0.});
    AllCounters counters;
    for (int k = 0; k < 3; k++) {
        Matrix3D b = a * a.GetTransposed() + a;
        // a is symmetric and positive definite, hence a * a^T + a is too, and the closed-form
        // inverse cannot meet a singular matrix.
        Matrix3D inv = b.GetInverse();
        acc += inv * v + SkewSymmetricMatrix(v) * v;
        acc += b.GetColumnVector<3>(0);
        // Each pass starts again from the unit matrix. The next two calls set the lower right
        // block to 2 * a and add a^T to the upper right block.
        six.SetScalarMatrix(6, 1.);
        six.SetSubmatrix(a, 3, 3, 2.);
        six.AddSubmatrixTransposed(a, 0, 3);
        Zmath::MultMatrixVector(six, ConstSizeVector<6>({1., 1., 1., 1., 1., 1.}), result6);
        MultMatrixMatrixTemplate(six, six, work);
        Zmath::MultMatrixVectorAddTemplate(work, result6, workVector);
    }
    EXPECT_TRUE(counters.Unchanged());
    EXPECT_TRUE(std::isfinite(acc[0]));
}

//----------------------------------------------------------------------------
// block operations

TEST(MatrixBlocks, SetAndAddAtOffsets)
{
    Matrix target(3, 3);
    target.SetAll(1.);
    Matrix sub(2, 2, {1., 2., 3., 4.});
    target.AddSubmatrix(sub, 1, 1);
    EXPECT_EQ(Entries(target), (std::vector<Real>{1., 1., 1., 1., 2., 3., 1., 4., 5.}));
    // Setting overwrites while adding accumulates: entry (1, 1) held 2 from the previous call and
    // becomes 2 * 4 = 8, not 10.
    target.SetSubmatrix(sub, 0, 0, 2.);
    EXPECT_EQ(Entries(target), (std::vector<Real>{2., 4., 1., 6., 8., 3., 1., 4., 5.}));

    const std::vector<Real> before = Entries(target);
    struct Case { Index row, column; };
    // Each case violates one limit. With row offset 2 the two rows of sub would end at row 3 of a
    // 3-row target, and the negative offsets have to be refused on their own because offset plus
    // size still looks valid.
    for (const Case& k : {Case{2, 1}, Case{1, 2}, Case{-1, 0}, Case{0, -1}}) {
        ExpectThrowText([&] { target.AddSubmatrix(sub, k.row, k.column); }, "Matrix::AddSubmatrix size mismatch");
        ExpectThrowText([&] { target.SetSubmatrix(sub, k.row, k.column); }, "Matrix::SetSubmatrix size mismatch");
    }
    EXPECT_EQ(Entries(target), before);

    // a 2 x 3 block added transposed needs 3 free rows and 2 free columns
    Matrix block(2, 3, {1., 2., 3., 4., 5., 6.});
    Matrix wide(3, 3, {0., 0., 0., 0., 0., 0., 0., 0., 0.});
    wide.AddSubmatrixTransposed(block, 0, 1);
    // Entry (1, 0) of the block, which is 4, lands at row 0 and column 1 + 1 = 2. Column 0 of the
    // target is not touched.
    EXPECT_EQ(Entries(wide), (std::vector<Real>{0., 1., 4., 0., 2., 5., 0., 3., 6.}));
    ExpectThrowText([&] { wide.AddSubmatrixTransposed(block, 0, 2); }, "Matrix::AddSubmatrixTransposed size mismatch");
    ExpectThrowText([&] { wide.AddSubmatrixTransposed(block, 1, 0); }, "Matrix::AddSubmatrixTransposed size mismatch");
}

TEST(MatrixBlocks, AddThroughIndexLists)
{
    Matrix target(5, 4);
    target.SetAll(0.);
    Matrix sub(2, 2, {1., 2., 3., 4.});
    // Local row 0 goes to target row 4 and local row 1 to target row 0, so sub(1, 0) = 3 with
    // factor 10 arrives at (0, 2).
    ArrayIndex rows({4, 0}), columns({2, 3});
    target.AddSubmatrix(sub, 10., rows, columns);
    EXPECT_EQ(target(4, 2), 10.);
    EXPECT_EQ(target(4, 3), 20.);
    EXPECT_EQ(target(0, 2), 30.);
    EXPECT_EQ(target(0, 3), 40.);
    Real total = 0;
    for (Real x : Entries(target)) { total += x; }
    // The four expected entries already add up to 10 * (1 + 2 + 3 + 4) = 100, so this shows that
    // nothing was added elsewhere.
    EXPECT_EQ(total, 100.);

    // consecutive columns (a body's coordinates) and any other list, with a column offset: the same entries
    const struct { ArrayIndex columns; Index columnOffset; Index first, second; } lists[] = {
        {ArrayIndex({0, 1}), 2, 2, 3}, {ArrayIndex({1, 2}), 1, 2, 3}, {ArrayIndex({3, 1}), 0, 3, 1}, {ArrayIndex({0, 2}), 1, 1, 3}};
    for (const auto& list : lists) {
        Matrix placed(5, 4);
        placed.SetAll(1.);
        // The offset is added to each list entry: columns 0 and 2 with offset 1 become 1 and 3.
        // Consecutive and scattered or descending lists must give the same placement rule,
        // whatever path the routine takes for them.
        placed.AddSubmatrix(sub, -2., rows, list.columns, 0, list.columnOffset);
        Matrix expected(5, 4);
        expected.SetAll(1.);
        expected(4, list.first) -= 2.;
        expected(4, list.second) -= 4.;
        expected(0, list.first) -= 6.;
        expected(0, list.second) -= 8.;
        EXPECT_EQ(Entries(placed), Entries(expected)) << "columns " << list.columns[0] << ", " << list.columns[1] << " from " << list.columnOffset;
    }

    // two entries mapped onto one target entry add up
    Matrix merged(2, 2);
    merged.SetAll(0.);
    // All four local entries map to (1, 0) and give 1 + 2 + 3 + 4 = 10. The entries must be added
    // one at a time to the current target value; plain assignment would keep just the last.
    merged.AddSubmatrix(sub, 1., ArrayIndex({1, 1}), ArrayIndex({0, 0}));
    EXPECT_EQ(Entries(merged), (std::vector<Real>{0., 0., 10., 0.}));

    // transposed: target(LTGrows[k], LTGcolumns[i]) += factor * sub(i, k)
    Matrix transposed(5, 4);
    transposed.SetAll(0.);
    transposed.AddSubmatrixTransposed(sub, 1., rows, columns);
    EXPECT_EQ(transposed(4, 2), 1.);
    EXPECT_EQ(transposed(0, 2), 2.);
    EXPECT_EQ(transposed(4, 3), 3.);
    EXPECT_EQ(transposed(0, 3), 4.);

    // refusals leave the target unchanged
    const std::vector<Real> before = Entries(target);
    // Row offset 4 plus the 2 rows of sub exceeds the 5 target rows, which is reported as a size
    // mismatch. In the transposed call below, offset 1 leaves room for 2 rows, but list entry 4
    // then points to row 5.
    ExpectThrowText([&] { target.AddSubmatrix(sub, 1., rows, columns, 4, 0); }, "Matrix::AddSubmatrix(2) size mismatch");
    // The first row index is valid and the second is not. The target may still not change, so the
    // whole list has to be checked before the first entry is added.
    ExpectThrowText([&] { target.AddSubmatrix(sub, 1., ArrayIndex({0, 5}), columns); }, "Matrix::AddSubmatrix(2): row index outside of matrix");
    ExpectThrowText([&] { target.AddSubmatrix(sub, 1., rows, ArrayIndex({-1, 0})); }, "Matrix::AddSubmatrix(2): column index outside of matrix");
    // The row list is shorter than sub has rows, and the array's own access check reports it. This
    // too must happen before anything is written.
    ExpectThrowText([&] { target.AddSubmatrix(sub, 1., ArrayIndex({0}), columns); }, "ResizableArray<T>::const operator[], i >= numberOfItems");
    ExpectThrowText([&] { target.AddSubmatrixTransposed(sub, 1., rows, columns, 1, 0); }, "Matrix::AddSubmatrixTransposed(2): row index outside of matrix");
    ExpectThrowText([&] { target.AddSubmatrixTransposed(sub, 1., rows, ArrayIndex({2, 4})); }, "Matrix::AddSubmatrixTransposed(2): column index outside of matrix");
    EXPECT_EQ(Entries(target), before);
}

TEST(MatrixBlocks, KroneckerProductWithUnitMatrix)
{
    ResizableMatrix result;
    // Each vector entry becomes a 3 x 3 diagonal block, stacked downwards: 2 fills rows 0 to 2 and
    // 5 fills rows 3 to 5, giving 6 x 3.
    KroneckerProductUnit3D(Vector({2., 5.}), result);
    EXPECT_EQ(Print(result, true), "[[2,0,0],[0,2,0],[0,0,2],[5,0,0],[0,5,0],[0,0,5]]");
    // An empty vector resizes the 6 x 3 result to no rows but keeps the three columns, so the
    // shape follows the same rule of 3n rows and 3 columns for n = 0.
    KroneckerProductUnit3D(Vector(), result);
    EXPECT_EQ(result.NumberOfRows(), 0);
    EXPECT_EQ(result.NumberOfColumns(), 3);
}
