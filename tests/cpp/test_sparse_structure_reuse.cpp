// The sparse system matrix keeps the compressed structure and the symbolic
// analysis of its last build. A reused structure must give exactly (bit for
// bit) what a fresh matrix gives from the same triplets, and any change of
// positions, order, count or size must lead to a fresh build.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "foundation/GeneralMatrixEigenSparse.h"
#include "support/MatrixEntries.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

//! assembles the entries (in order) anew: in fill mode if the matrix keeps a structure of this size
void Assemble(GeneralMatrixEigenSparse& m, Index size, const std::vector<Entry>& entries)
{
    m.SetNumberOfRowsAndColumns(size, size);
    m.SetAllZero();
    AddEntries(m, entries);
}

//! the triplet lists are the same (positions, order and values bit for bit)
void ExpectSameTriplets(const GeneralMatrixEigenSparse& a, const GeneralMatrixEigenSparse& b)
{
    const std::vector<EigenTriplet>& x = a.GetTriplets();
    const std::vector<EigenTriplet>& y = b.GetTriplets();
    ASSERT_EQ(x.size(), y.size());
    for (size_t k = 0; k < x.size(); k++) {
        EXPECT_EQ(x[k].row(), y[k].row()) << k;
        EXPECT_EQ(x[k].col(), y[k].col()) << k;
        EXPECT_EQ(0, std::memcmp(&x[k].value(), &y[k].value(), sizeof(double))) << k << ": " << x[k].value() << " " << y[k].value();
    }
}

//! the dense copies are the same, bit for bit
void ExpectSameDenseMatrix(const GeneralMatrixEigenSparse& a, const GeneralMatrixEigenSparse& b)
{
    const ResizableMatrix x = a.GetDenseMatrix(), y = b.GetDenseMatrix();
    ASSERT_EQ(x.NumberOfRows(), y.NumberOfRows());
    ASSERT_EQ(x.NumberOfColumns(), y.NumberOfColumns());
    for (Index i = 0; i < x.NumberOfRows(); i++) {
        for (Index j = 0; j < x.NumberOfColumns(); j++) {
            EXPECT_EQ(0, std::memcmp(&x(i, j), &y(i, j), sizeof(double))) << i << ", " << j << ": " << x(i, j) << " " << y(i, j);
        }
    }
}

//! bitwise comparison of the compressed matrices (structure and values)
void ExpectSameCompressedMatrix(const GeneralMatrixEigenSparse& a, const GeneralMatrixEigenSparse& b)
{
    const EigenSparseMatrix& x = a.GetEigenMatrix();
    const EigenSparseMatrix& y = b.GetEigenMatrix();
    ASSERT_EQ(x.rows(), y.rows());
    ASSERT_EQ(x.cols(), y.cols());
    ASSERT_EQ(x.nonZeros(), y.nonZeros());
    EXPECT_EQ(0, std::memcmp(x.outerIndexPtr(), y.outerIndexPtr(), sizeof(int) * (x.cols() + 1)));
    EXPECT_EQ(0, std::memcmp(x.innerIndexPtr(), y.innerIndexPtr(), sizeof(int) * x.nonZeros()));
    EXPECT_EQ(0, std::memcmp(x.valuePtr(), y.valuePtr(), sizeof(double) * x.nonZeros()));
}

//! a tridiagonal system of size n whose values depend on seed; repeated positions
//! with values whose sum depends on the order of addition (1e16 + 1 - 1e16)
std::vector<Entry> ChainEntries(Index n, Real seed)
{
    std::vector<Entry> entries;
    for (Index i = 0; i < n; i++) { entries.push_back({i, i, 4. + seed * i}); }
    for (Index i = 0; i + 1 < n; i++) {
        entries.push_back({i, i + 1, -1. - 0.1 * seed});
        entries.push_back({i + 1, i, -1. + 0.1 * seed});
        entries.push_back({i, i, 1e16});
        entries.push_back({i, i, 1. + seed});
        entries.push_back({i, i, -1e16});
    }
    return entries;
}

//! factorizes and solves m x = (1, 2, ...); returns x
Vector FactorizeAndSolve(GeneralMatrixEigenSparse& m)
{
    m.FinalizeMatrix();
    EXPECT_EQ(m.Factorize(), -1);
    ResizableVector rhs(m.NumberOfRows()), x;
    for (Index i = 0; i < rhs.NumberOfItems(); i++) { rhs[i] = i + 1.; }
    m.Solve(rhs, x);
    return x;
}

void ExpectBitwiseEqual(const Vector& a, const Vector& b)
{
    ASSERT_EQ(a.NumberOfItems(), b.NumberOfItems());
    EXPECT_EQ(0, std::memcmp(a.GetDataPointer(), b.GetDataPointer(), sizeof(Real) * a.NumberOfItems()));
}

//! the values of a 2 x 4 block with its transposed and two diagonal values in the order of their places along
//! a run: entry by entry (row-major), each with its transposed, then the two diagonal entries
void ValuesAlongRun(const ResizableMatrix& block, const Real diagonal[2], Real factor, Real factorTransposed, Real diagonalFactor,
                    Real (&values)[18])
{
    for (Index k = 0; k < 8; k++) {
        values[2 * k] = factor * block.GetDataPointer()[k] + 0.;
        values[2 * k + 1] = factorTransposed * block.GetDataPointer()[k] + 0.;
    }
    for (Index k = 0; k < 2; k++) { values[16 + k] = diagonalFactor * diagonal[k] + 0.; }
}

} // namespace

TEST(SparseStructureReuse, RepeatedAssemblyGivesWhatAFreshMatrixGives)
{
    GeneralMatrixEigenSparse kept;
    Assemble(kept, 6, ChainEntries(6, 0.));
    FactorizeAndSolve(kept);

    // new values at the same positions: the kept structure is filled
    for (Real seed : {0.25, -0.5, 3.}) {
        const std::vector<Entry> entries = ChainEntries(6, seed);
        Assemble(kept, 6, entries);
        const Vector x = FactorizeAndSolve(kept);

        GeneralMatrixEigenSparse fresh;
        Assemble(fresh, 6, entries);
        const Vector y = FactorizeAndSolve(fresh);
        ExpectSameCompressedMatrix(kept, fresh);
        ExpectBitwiseEqual(x, y);
    }
}

TEST(SparseStructureReuse, ChangedPositionsOrderCountOrSizeBuildAnew)
{
    const std::vector<Entry> base = ChainEntries(5, 0.5);
    std::vector<Entry> moved = base;                    // same count, one entry elsewhere
    moved.back() = {4, 0, 0.25};
    std::vector<Entry> reordered = base;                // same positions, other order: other sums
    std::swap(reordered[reordered.size() - 1], reordered[reordered.size() - 3]);
    std::vector<Entry> extra = base;                    // one triplet more
    extra.push_back({0, 4, 0.5});
    std::vector<Entry> fewer(base.begin(), base.end() - 1);

    struct Case
    {
        const char* name;
        Index size;
        std::vector<Entry> entries;
    };
    const std::vector<Case> cases = {
        {"moved entry", 5, moved}, {"reordered", 5, reordered}, {"extra triplet", 5, extra},
        {"fewer triplets", 5, fewer}, {"larger size", 6, base}, {"same again", 5, base},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeneralMatrixEigenSparse kept;
        Assemble(kept, 5, base);
        FactorizeAndSolve(kept);
        Assemble(kept, c.size, c.entries);
        std::vector<Entry> entries = c.entries;
        if (c.size == 6) { entries.push_back({5, 5, 1.}); } // keeps the larger matrix regular
        Assemble(kept, c.size, entries);
        const Vector x = FactorizeAndSolve(kept);

        GeneralMatrixEigenSparse fresh;
        Assemble(fresh, c.size, entries);
        const Vector y = FactorizeAndSolve(fresh);
        ExpectSameCompressedMatrix(kept, fresh);
        ExpectBitwiseEqual(x, y);
    }
}

TEST(SparseStructureReuse, SingularAndRecoveredMatrices)
{
    // a matrix that becomes singular with the same structure is reported; a
    // regular one afterwards factorizes again
    GeneralMatrixEigenSparse m;
    Assemble(m, 3, {{0, 0, 1.}, {1, 1, 1.}, {2, 2, 1.}, {0, 1, 0.5}});
    FactorizeAndSolve(m);
    Assemble(m, 3, {{0, 0, 1.}, {1, 1, 1.}, {2, 2, 0.}, {0, 1, 0.5}});
    m.FinalizeMatrix();
    EXPECT_NE(m.Factorize(), -1);
    Assemble(m, 3, {{0, 0, 2.}, {1, 1, 1.}, {2, 2, 4.}, {0, 1, 0.5}});
    const Vector x = FactorizeAndSolve(m);
    EXPECT_DOUBLE_EQ(x[2], 0.75);
    EXPECT_DOUBLE_EQ(x[1], 2.);
    EXPECT_DOUBLE_EQ(x[0], 0.);

    // after releasing the memory the matrix is built anew
    m.CleanUpMemory();
    Assemble(m, 2, {{0, 0, 2.}, {1, 1, 4.}});
    const Vector y = FactorizeAndSolve(m);
    EXPECT_DOUBLE_EQ(y[0], 0.5);
    EXPECT_DOUBLE_EQ(y[1], 0.5);
}

TEST(SparseStructureReuse, AddMatrixAddsScaledEntriesOfABuiltOrTripletMatrix)
{
    // a 3 x 3 matrix with a repeated position, added with factor -2 into a 4 x 4 diagonal
    const std::vector<Entry> entries = {{0, 0, 1.}, {2, 1, 3.}, {0, 0, 0.5}, {1, 2, -4.}, {2, 2, 0.}};
    GeneralMatrixEigenSparse other;
    Assemble(other, 3, entries);
    ResizableMatrix expected(4, 4);
    expected.SetAll(0.);
    for (Index i = 0; i < 4; i++) { expected(i, i) = 10.; }
    for (const Entry& e : entries) { expected(e.row, e.column) -= 2. * e.value; }

    for (bool built : {false, true}) {
        if (built) { other.FinalizeMatrix(); }
        GeneralMatrixEigenSparse target;
        for (int repeat = 0; repeat < 2; repeat++) { // the second assembly fills the kept structure
            target.SetNumberOfRowsAndColumns(4, 4);
            target.SetAllZero();
            target.AddDiagonalMatrix(10., 4);
            target.AddMatrix(other, -2.);
            target.FinalizeMatrix();
            const ResizableMatrix dense = target.GetDenseMatrix();
            for (Index i = 0; i < 4; i++) {
                for (Index j = 0; j < 4; j++) { EXPECT_EQ(dense(i, j), expected(i, j)) << i << ", " << j << (built ? " built" : " triplets"); }
            }
        }
        // a matrix that does not fit, and a target that is not in triplet mode, are refused
        GeneralMatrixEigenSparse small;
        small.SetNumberOfRowsAndColumns(2, 2);
        small.SetAllZero();
        EXPECT_THROW(small.AddMatrix(other, 1.), std::runtime_error);
        EXPECT_THROW(target.AddMatrix(other, 1.), std::runtime_error);
    }
}

TEST(SparseStructureReuse, EntriesThatVanishOrAppearKeepOrGrowTheStructure)
{
    // a Newton loop whose entries are exactly zero in some iterations (skipped where they are
    // added): fewer positions fill the kept structure, new ones rebuild it as the union
    const std::vector<Entry> full = {{0, 0, 4.}, {1, 1, 5.}, {2, 2, 6.}, {0, 1, 1.}, {1, 0, 2.}, {1, 2, -1.}};
    const std::vector<Entry> fewer = {{0, 0, 3.}, {1, 1, 5.}, {2, 2, 7.}, {1, 2, -2.}}; // (0, 1), (1, 0) vanished
    const std::vector<Entry> other = {{0, 0, 2.}, {1, 1, 5.}, {2, 2, 6.}, {2, 0, 0.5}}; // (2, 0) is new

    GeneralMatrixEigenSparse m;
    Assemble(m, 3, full);
    FactorizeAndSolve(m);
    EXPECT_EQ(m.NumberOfStructureBuilds(), 1);

    for (const std::vector<Entry>* entries : {&fewer, &full, &other, &fewer, &other}) {
        Assemble(m, 3, *entries);
        const Vector x = FactorizeAndSolve(m);
        GeneralMatrixEigenSparse fresh;
        Assemble(fresh, 3, *entries);
        const Vector y = FactorizeAndSolve(fresh);
        const ResizableMatrix a = m.GetDenseMatrix(), b = fresh.GetDenseMatrix();
        for (Index i = 0; i < 3; i++) {
            EXPECT_NEAR(x[i], y[i], 1e-14);
            for (Index j = 0; j < 3; j++) { EXPECT_EQ(a(i, j), b(i, j)) << i << ", " << j; }
        }
    }
    // one rebuild, for the first appearance of (2, 0); the union holds all seven positions
    EXPECT_EQ(m.NumberOfStructureBuilds(), 2);
    EXPECT_EQ(m.GetEigenMatrix().nonZeros(), 7);

    // a new size starts from the triplets alone
    Assemble(m, 4, {{0, 0, 1.}, {1, 1, 1.}, {2, 2, 1.}, {3, 3, 1.}});
    m.FinalizeMatrix();
    EXPECT_EQ(m.GetEigenMatrix().nonZeros(), 4);
}

// A matrix that keeps the structure of its last build fills it while the entries come in the
// sequence of that build (fill mode); the first entry elsewhere turns what was filled into the
// triplet list. Whatever the sequence, the result is what the triplet list of a fresh matrix gives.
TEST(SparseStructureReuse, SequencesThatLeaveTheKeptOneGiveWhatTheTripletListGives)
{
    const std::vector<Entry> kept = ChainEntries(5, 0.5);
    const size_t mid = kept.size() / 2 + 1; // (1, 1) += 1 + seed, between 1e16 and -1e16
    auto changed = [](const std::function<void(std::vector<Entry>&)>& change) {
        std::vector<Entry> e = ChainEntries(5, -0.25);
        change(e);
        return e;
    };
    std::vector<Entry> keptWithZero = kept;
    keptWithZero[mid].value = 0.;

    struct Case
    {
        const char* name;
        std::vector<Entry> kept, entries;
        bool filling; //!< still in fill mode after the additions
    };
    const std::vector<Case> cases = {
        {"same sequence", kept, changed([](std::vector<Entry>&) {}), true},
        {"another column in the middle", kept, changed([&](std::vector<Entry>& e) { e[mid].column = 3; }), false},
        {"another row in the middle", kept, changed([&](std::vector<Entry>& e) { e[mid].row = 4; }), false},
        {"an entry more in the middle", kept, changed([&](std::vector<Entry>& e) { e.insert(e.begin() + mid, {2, 0, 0.75}); }), false},
        {"an entry less in the middle", kept, changed([&](std::vector<Entry>& e) { e.erase(e.begin() + mid); }), false},
        {"a zero skipped now, not before", kept, changed([&](std::vector<Entry>& e) { e[mid].value = 0.; }), false},
        {"a zero skipped before, not now", keptWithZero, changed([](std::vector<Entry>&) {}), false},
        // the last five are (3, 4), (4, 3) and three at (3, 3): two positions get no entry
        {"entries missing at the end", kept, changed([](std::vector<Entry>& e) { e.resize(e.size() - 5); }), true},
        {"an entry more at the end", kept, changed([](std::vector<Entry>& e) { e.push_back({0, 4, 0.5}); }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // m is built from the kept sequence and filled once with it; probe has the same history
        GeneralMatrixEigenSparse m, probe;
        for (GeneralMatrixEigenSparse* matrix : {&m, &probe}) {
            Assemble(*matrix, 5, c.kept);
            matrix->FinalizeMatrix();
            Assemble(*matrix, 5, c.kept);
            EXPECT_TRUE(matrix->IsFillingKeptStructure());
            matrix->FinalizeMatrix();
            Assemble(*matrix, 5, c.entries);
            EXPECT_EQ(matrix->IsFillingKeptStructure(), c.filling);
        }
        GeneralMatrixEigenSparse fresh; // triplet mode only
        Assemble(fresh, 5, c.entries);

        ExpectSameTriplets(probe, fresh); // read before the build: probe leaves fill mode
        EXPECT_FALSE(probe.IsFillingKeptStructure());
        for (GeneralMatrixEigenSparse* matrix : {&m, &probe, &fresh}) { matrix->FinalizeMatrix(); }
        ExpectSameDenseMatrix(m, fresh);
        ExpectSameDenseMatrix(probe, fresh);
        ExpectSameTriplets(m, fresh);
        // the same solution, bit for bit where the compressed structures agree (a kept structure holds
        // explicit zeros at positions without an entry, which the ordering sees)
        const Vector a = FactorizeAndSolve(m), b = FactorizeAndSolve(fresh);
        if (m.GetEigenMatrix().nonZeros() == fresh.GetEigenMatrix().nonZeros()) { ExpectBitwiseEqual(a, b); }
        else {
            for (Index i = 0; i < a.NumberOfItems(); i++) { EXPECT_NEAR(a[i], b[i], 1e-12 * std::fabs(b[i])); }
        }
    }
}

// What reads or changes the triplet list in the middle of a fill (or changes the size) sees and
// leaves the list a matrix in triplet mode has.
TEST(SparseStructureReuse, OperationsInTheMiddleOfAFillActOnTheTripletList)
{
    const std::vector<Entry> kept = ChainEntries(5, 0.5), next = ChainEntries(5, -0.25);
    const std::vector<Entry> first(next.begin(), next.begin() + 13), rest(next.begin() + 13, next.end());
    ResizableVector x(5), y;
    for (Index i = 0; i < 5; i++) { x[i] = 1. + 0.1 * i; }

    struct Operation
    {
        const char* name;
        std::function<void(GeneralMatrixEigenSparse& m, GeneralMatrixEigenSparse& side)> apply;
        bool refused; //!< the fill ends with an error
    };
    const std::vector<Operation> operations = {
        {"scaled", [](GeneralMatrixEigenSparse& m, GeneralMatrixEigenSparse&) { m.MultiplyWithFactor(-0.3); }, false},
        {"added to itself", [](GeneralMatrixEigenSparse& m, GeneralMatrixEigenSparse&) { m.AddSubmatrix(m, 0, 0); }, false},
        {"added to another", [](GeneralMatrixEigenSparse& m, GeneralMatrixEigenSparse& side) { side.AddMatrix(m, 2.); }, false},
        {"added into another", [](GeneralMatrixEigenSparse& m, GeneralMatrixEigenSparse& side) { side.AddSubmatrix(m, 0, 0); }, false},
        {"dense copy", [](GeneralMatrixEigenSparse& m, GeneralMatrixEigenSparse&) { (void)m.GetDenseMatrix(); }, false},
        {"product",
         [&](GeneralMatrixEigenSparse& m, GeneralMatrixEigenSparse& side) {
             m.MultMatrixVector(x, y);
             side.AddColumnVector(0, y);
         },
         false},
        {"same size set again", [](GeneralMatrixEigenSparse& m, GeneralMatrixEigenSparse&) { m.SetNumberOfRowsAndColumns(5, 5); }, false},
        {"larger size",
         [](GeneralMatrixEigenSparse& m, GeneralMatrixEigenSparse&) {
             m.SetNumberOfRowsAndColumns(6, 6);
             m.AddEntry(5, 5, 1.);
         },
         false},
        // (3, 4) of the rest lies outside
        {"smaller size", [](GeneralMatrixEigenSparse& m, GeneralMatrixEigenSparse&) { m.SetNumberOfRowsAndColumns(4, 4); }, true},
        {"entry outside", [](GeneralMatrixEigenSparse& m, GeneralMatrixEigenSparse&) { m.AddEntry(7, 0, 1.); }, true},
    };
    // the first part of the sequence, the operation, the rest, the build; the error text if one is refused
    auto run = [&](GeneralMatrixEigenSparse& m, GeneralMatrixEigenSparse& side, const Operation& operation) -> std::string {
        side.SetNumberOfRowsAndColumns(5, 5);
        side.SetAllZero();
        m.SetNumberOfRowsAndColumns(5, 5);
        m.SetAllZero();
        try {
            AddEntries(m, first);
            operation.apply(m, side);
            AddEntries(m, rest);
            m.FinalizeMatrix();
        } catch (const std::runtime_error& e) { return e.what(); }
        return "";
    };
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        GeneralMatrixEigenSparse m, mSide, fresh, freshSide;
        Assemble(m, 5, kept);
        m.FinalizeMatrix();
        Assemble(m, 5, kept);
        m.FinalizeMatrix(); // m fills from now on
        const std::string error = run(m, mSide, operation);
        EXPECT_EQ(error, run(fresh, freshSide, operation));
        EXPECT_EQ(error.empty(), !operation.refused) << error;
        ExpectSameTriplets(m, fresh);
        ExpectSameTriplets(mSide, freshSide);
        if (!operation.refused) { ExpectSameDenseMatrix(m, fresh); }
    }

    // the built matrix of a complete fill scaled, then built again from its triplets (not scaled)
    GeneralMatrixEigenSparse m, fresh;
    for (GeneralMatrixEigenSparse* matrix : {&m, &m, &fresh}) {
        Assemble(*matrix, 5, next);
        matrix->FinalizeMatrix();
    }
    for (GeneralMatrixEigenSparse* matrix : {&m, &fresh}) {
        matrix->MultiplyWithFactor(2.);
        matrix->SetNumberOfRowsAndColumns(5, 5);
        matrix->FinalizeMatrix();
    }
    ExpectSameDenseMatrix(m, fresh);
}

// A block and its transposed added in one pass give the matrix of the two separate additions, bit for
// bit, in fill mode too and when the fill falls back in the middle of the pass; index lists not of the
// form of a constraint's rows and coordinates take the separate additions and their errors.
TEST(SparseStructureReuse, BlockAndTransposedInOnePassGiveTheTwoAdditions)
{
    // 4 coordinates, then 2 constraint rows (offset 4); the block is 2 x 4
    auto block = [](Real seed, bool zeroInTheMiddle) {
        ResizableMatrix b(2, 4);
        for (Index i = 0; i < 2; i++) {
            for (Index j = 0; j < 4; j++) { b(i, j) = (j == 2 && i == 0) ? 0. : 0.3 + seed * (i + 1) - 0.7 * j; }
        }
        if (zeroInTheMiddle) { b(1, 1) = 0.; }
        return b;
    };
    ArrayIndex rows, columns;
    rows.SetNumberOfItems(2);
    rows[0] = 1;
    rows[1] = 0;
    columns.SetNumberOfItems(4);
    columns[0] = 3;
    columns[1] = 0;
    columns[2] = 2;
    columns[3] = 1;
    // entries before and after at the positions of the block and of its transposed, whose sums depend on the order
    const std::vector<Entry> before = {{5, 3, 1e16}, {3, 5, 1e16}, {0, 0, 2.}, {4, 4, 1.}};
    const std::vector<Entry> after = {{5, 3, -1e16}, {3, 5, -1e16}, {4, 0, 0.25}, {0, 4, -0.5}};
    auto assemble = [&](GeneralMatrixEigenSparse& m, const ResizableMatrix& b, bool oneStep, const ArrayIndex& r, const ArrayIndex& c,
                        Index offset) -> std::string {
        m.SetNumberOfRowsAndColumns(6, 6);
        m.SetAllZero();
        try {
            AddEntries(m, before);
            if (oneStep) { m.AddSubmatrixAndTransposed(b, 0.5, -3., r, c, offset); }
            else {
                m.AddSubmatrix(b, 0.5, r, c, offset, 0);
                m.AddSubmatrixTransposed(b, -3., c, r, 0, offset);
            }
            AddEntries(m, after);
            m.FinalizeMatrix();
        } catch (const std::runtime_error& e) { return e.what(); }
        return "";
    };

    struct Case
    {
        const char* name;
        bool zeroBefore, zeroNow; //!< b(1, 1) zero at the kept assembly, at this one
        bool filling;             //!< the last assembly ends in fill mode
    };
    const std::vector<Case> cases = {
        {"same sequence", false, false, true},
        {"a zero skipped now, not before", false, true, false},
        {"a zero skipped before, not now", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeneralMatrixEigenSparse m, fresh;
        for (int repeat = 0; repeat < 2; repeat++) { EXPECT_EQ(assemble(m, block(0.1 * repeat, c.zeroBefore), true, rows, columns, 4), ""); }
        m.SetNumberOfRowsAndColumns(6, 6);
        m.SetAllZero();
        EXPECT_TRUE(m.IsFillingKeptStructure());
        EXPECT_EQ(assemble(m, block(-0.4, c.zeroNow), true, rows, columns, 4), "");
        EXPECT_EQ(assemble(fresh, block(-0.4, c.zeroNow), false, rows, columns, 4), "");
        ExpectSameDenseMatrix(m, fresh);
        ExpectSameCompressedMatrix(m, fresh);
        EXPECT_EQ(m.IsFillingKeptStructure(), c.filling); // filled to the end, or fallen back in the middle of the pass
        EXPECT_EQ(m.NumberOfStructureBuilds(), 1); // the positions of the zero get entries after the block too
    }

    // rows below the offset, columns at or beyond it, negative or missing indices, positions outside the
    // matrix: the separate additions, with their results or errors
    auto changed = [](const ArrayIndex& list, Index k, Index value) {
        ArrayIndex c = list;
        c[k] = value;
        return c;
    };
    ArrayIndex shortColumns;
    shortColumns.SetNumberOfItems(3);
    for (Index j = 0; j < 3; j++) { shortColumns[j] = columns[j]; }
    struct Lists
    {
        const char* name;
        ArrayIndex r, c;
        Index offset;
    };
    const std::vector<Lists> lists = {
        {"a column at the offset", rows, changed(columns, 2, 4), 4},
        {"a negative row (the block and its transposed share entries)", changed(rows, 1, -1), columns, 4},
        {"a negative column", rows, changed(columns, 3, -1), 4},
        {"a row outside", changed(rows, 0, 2), columns, 4},
        {"a column list too short", rows, shortColumns, 4},
        {"offset beyond the size", rows, columns, 7},
        {"negative offset", rows, columns, -1},
    };
    for (const Lists& l : lists) {
        SCOPED_TRACE(l.name);
        GeneralMatrixEigenSparse m, fresh;
        const std::string error = assemble(m, block(0.2, false), true, l.r, l.c, l.offset);
        EXPECT_EQ(error, assemble(fresh, block(0.2, false), false, l.r, l.c, l.offset));
        if (error.empty()) { ExpectSameDenseMatrix(m, fresh); }
    }
}

// The block additions fill a whole block in one pass while the places left can hold it; an entry of the
// block that does not lie where the sequence had it gives the block up and adds it to the triplet list,
// after the places filled before it. The sums of the entries that the same positions got before the
// block (in the places of the block, which add to them), and the errors of the block, stay those of a
// fresh triplet list, wherever in the block the sequence leaves the kept one; a refused block leaves
// the additions before it (the sequence then goes on as it was kept: the refused entry had no place).
TEST(SparseStructureReuse, BlocksThatLeaveTheKeptSequenceGiveWhatTheTripletListGives)
{
    // 4 coordinates and 2 constraint rows; the blocks touch (1, 3), (3, 1) and (4, 3), (3, 4), which get
    // entries before and after them: sums that depend on the order (1e16 + x - 1e16), or that show an
    // addition made twice
    const Index size = 6;
    const std::vector<Entry> before = {{1, 3, 1.}, {3, 1, 1.}, {0, 0, 3.}, {4, 3, 1e16}, {3, 4, 1e16}, {2, 2, 1.}, {5, 5, 1.}};
    const std::vector<Entry> after = {{1, 3, -0.5}, {3, 1, -0.5}, {4, 3, -1e16}, {3, 4, -1e16}, {1, 1, 2.}, {4, 4, 1.}};
    auto list = [](std::vector<Index> items) {
        ArrayIndex a;
        a.SetNumberOfItems(static_cast<Index>(items.size()));
        for (size_t k = 0; k < items.size(); k++) { a[static_cast<Index>(k)] = items[k]; }
        return a;
    };
    //! the block as kept, with its last entry zero, with its last entry at another position, or outside the matrix
    enum class Variant { kept, lastZero, lastMoved, lastOutside };
    // a 2 x 3 block over coordinates {1, 0, 3}; its last column moved to coordinate 2, or outside (9)
    auto block = [](Real seed, Variant v) {
        ResizableMatrix b(2, 3);
        for (Index i = 0; i < 2; i++) {
            for (Index j = 0; j < 3; j++) { b(i, j) = (i == 0 && j == 2) ? 0. : 0.25 + seed * (i + 1) - 0.5 * j; }
        }
        if (v == Variant::lastZero) { b(1, 2) = 0.; }
        return b;
    };
    auto columns = [&](Variant v) { return list({1, 0, v == Variant::lastMoved ? 2 : (v == Variant::lastOutside ? 9 : 3)}); };
    // the square block of AddSubmatrixOfIndices over LTG {1, 0, 3} (its last index moved to coordinate 2, or
    // outside), entries (0, 0), (0, 2), (2, 0), (2, 2) nonzero
    auto square = [](Real seed, Variant v) {
        ResizableMatrix b(3, 3);
        b.SetAll(0.);
        b(0, 0) = 1. + seed;
        b(0, 2) = seed - 0.75;
        b(2, 0) = 0.5;
        b(2, 2) = v == Variant::lastZero ? 0. : 2. - seed;
        return b;
    };
    const Index indices[] = {0, 2};

    struct Addition
    {
        const char* name;
        std::function<void(GeneralMatrixEigenSparse& m, Real seed, Variant v)> add;
    };
    const std::vector<Addition> additions = {
        {"AddSubmatrix",
         [&](GeneralMatrixEigenSparse& m, Real seed, Variant v) { m.AddSubmatrix(block(seed, v), -1.5, list({0, 1}), columns(v), 3, 0); }},
        {"AddSubmatrixAndTransposed",
         [&](GeneralMatrixEigenSparse& m, Real seed, Variant v) {
             m.AddSubmatrixAndTransposed(block(seed, v), -1.5, 0.75, list({0, 1}), columns(v), 4);
         }},
        {"AddSubmatrixWithZeros",
         [&](GeneralMatrixEigenSparse& m, Real seed, Variant v) { m.AddSubmatrixWithZeros(block(seed, v), 2., list({1, 3}), columns(v)); }},
        {"AddSubmatrixOfIndices",
         [&](GeneralMatrixEigenSparse& m, Real seed, Variant v) {
             m.AddSubmatrixOfIndices(square(seed, v), 0.5, list({1, 0, v == Variant::lastMoved ? 2 : (v == Variant::lastOutside ? 9 : 3)}), indices, 2);
         }},
        {"AddMatrix", // of a built matrix whose last entry (in column order) moves, or vanishes
         [&](GeneralMatrixEigenSparse& m, Real seed, Variant v) {
             GeneralMatrixEigenSparse other;
             std::vector<Entry> entries = {{1, 1, seed + 1.}, {0, 3, 0.5}, {3, 3, -seed - 0.5}, {1, 3, 2.}, {4, 3, 1.5}};
             if (v == Variant::lastZero) { entries.back().value = 0.; }
             if (v == Variant::lastMoved) { entries.back().row = 2; }
             Assemble(other, 5, entries);
             other.FinalizeMatrix();
             m.AddMatrix(other, -2.);
         }},
    };
    // the sequence around the block (which may be refused); its error, if any
    auto assemble = [&](GeneralMatrixEigenSparse& m, const Addition& a, Real seed, Variant v) -> std::string {
        m.SetNumberOfRowsAndColumns(size, size);
        m.SetAllZero();
        AddEntries(m, before);
        std::string error;
        try {
            a.add(m, seed, v);
        } catch (const std::runtime_error& e) { error = e.what(); }
        AddEntries(m, after);
        m.FinalizeMatrix();
        return error;
    };
    struct Case
    {
        Variant kept, now;
    };
    const std::vector<Case> cases = {{Variant::kept, Variant::kept},      {Variant::kept, Variant::lastZero},
                                     {Variant::lastZero, Variant::kept},  {Variant::kept, Variant::lastMoved},
                                     {Variant::kept, Variant::lastOutside}, {Variant::lastZero, Variant::lastOutside}};
    for (const Addition& a : additions) {
        for (const Case& c : cases) {
            if (c.now == Variant::lastOutside && a.name == std::string("AddMatrix")) { continue; } // fits by its check
            SCOPED_TRACE(std::string(a.name) + ", kept variant " + std::to_string(static_cast<int>(c.kept)) + ", now " +
                         std::to_string(static_cast<int>(c.now)));
            GeneralMatrixEigenSparse m, fresh;
            for (int repeat = 0; repeat < 2; repeat++) { ASSERT_EQ(assemble(m, a, 0.1 * repeat, c.kept), ""); }
            m.SetNumberOfRowsAndColumns(size, size);
            m.SetAllZero();
            ASSERT_TRUE(m.IsFillingKeptStructure());
            const std::string error = assemble(m, a, -0.3, c.now);
            EXPECT_EQ(error, assemble(fresh, a, -0.3, c.now));
            EXPECT_EQ(error.empty(), c.now != Variant::lastOutside) << error;
            ExpectSameTriplets(m, fresh);
            ExpectSameDenseMatrix(m, fresh);
            if (m.GetEigenMatrix().nonZeros() == fresh.GetEigenMatrix().nonZeros()) { ExpectSameCompressedMatrix(m, fresh); }
            if (!error.empty()) { continue; }
            // the same sequence once more: filled to the end
            m.SetNumberOfRowsAndColumns(size, size);
            m.SetAllZero();
            AddEntries(m, before);
            a.add(m, 0.7, c.now);
            AddEntries(m, after);
            EXPECT_TRUE(m.IsFillingKeptStructure());
            m.FinalizeMatrix();
            EXPECT_EQ(assemble(fresh, a, 0.7, c.now), "");
            ExpectSameDenseMatrix(m, fresh);
        }
    }
}

// A built matrix added again and again (a mass matrix into the Newton matrix) fills the places its
// entries had at the last addition without comparing the positions, while its structure and the places
// are the same (its entries that are zero being the same ones too); an entry that is zero now, or nonzero
// again, a rebuilt structure of it, another matrix with the same
// positions, or another sequence before it, give what the triplet list of a fresh matrix gives; added
// first (each of its places the first of its entry, its values assigned) or after other entries.
TEST(SparseStructureReuse, AMatrixAddedAgainFillsItsPlaces)
{
    for (bool entriesBefore : {true, false}) {
        SCOPED_TRACE(entriesBefore ? "entries before it" : "added first");
        const std::vector<Entry> before = {{1, 1, 1e16}, {0, 0, 1.}, {3, 1, 0.5}};
        const std::vector<Entry> after = {{1, 1, -1e16}, {2, 2, 1.}, {3, 3, 2.}, {0, 3, 0.25}};
        auto massEntries = [](Real seed, bool zero, bool moved, bool secondZero = false) {
            std::vector<Entry> e = {{0, 0, 2. + seed}, {1, 1, 3. - seed}, {3, 1, seed - 0.5}, {2, 2, 4.}, {1, 3, 0.75}, {3, 3, 5. + seed}};
            if (zero) { e[2].value = 0.; }  // (3, 1): an explicit zero of the kept structure
            if (secondZero) { e[0].value = 0.; } // (0, 0) as well
            if (moved) { e[4].row = 2; }    // (1, 3) -> (2, 3): a rebuilt structure
            return e;
        };
        auto assemble = [&](GeneralMatrixEigenSparse& m, const GeneralMatrixEigenSparse& mass, Real factor, bool extra) {
            m.SetNumberOfRowsAndColumns(4, 4);
            m.SetAllZero();
            if (entriesBefore) { AddEntries(m, before); }
            if (extra) { m.AddEntry(2, 0, 0.125); }
            m.AddMatrix(mass, factor);
            AddEntries(m, after);
        };
        struct Step
        {
            const char* name;
            bool zero, moved, copy, extra;
            bool filling; //!< the assembly ends in fill mode
            bool secondZero = false; //!< (0, 0) is zero as well
        };
        // one after the other, on the same matrices
        const std::vector<Step> steps = {
            {"first", false, false, false, false, false},       {"second (compared)", false, false, false, false, true},
            {"known positions", false, false, false, false, true}, {"known positions again", false, false, false, false, true},
            {"a zero now", true, false, false, false, false},     {"a zero again", true, false, false, false, true},
            {"the zero, known positions", true, false, false, false, true}, {"a second zero", true, false, false, false, false, true},
            {"the two zeros again", true, false, false, false, true, true}, {"the two zeros, known positions", true, false, false, false, true, true},
            {"the second nonzero again", true, false, false, false, false}, {"the one zero again", true, false, false, false, true},
            {"nonzero again", false, false, false, false, false}, {"known positions after that", false, false, false, false, true},
            {"another matrix of the same positions", false, false, true, false, true}, {"moved entry", false, true, false, false, false},
            {"moved again", false, true, false, false, true},     {"another sequence before it", false, true, false, true, false},
            {"that sequence again", false, true, false, true, true},
        };
        GeneralMatrixEigenSparse m, mass, other; // other: the same positions as mass
        Real seed = 0.1;
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            seed += 0.25;
            GeneralMatrixEigenSparse& added = s.copy ? other : mass;
            Assemble(added, 4, massEntries(seed, s.zero, s.moved, s.secondZero)); // the same structure unless moved (explicit zeros kept)
            added.FinalizeMatrix();
            assemble(m, added, -1.5, s.extra);
            EXPECT_EQ(m.IsFillingKeptStructure(), s.filling);
            m.FinalizeMatrix();

            GeneralMatrixEigenSparse freshMass, fresh;
            Assemble(freshMass, 4, massEntries(seed, s.zero, s.moved, s.secondZero));
            freshMass.FinalizeMatrix();
            assemble(fresh, freshMass, -1.5, s.extra);
            fresh.FinalizeMatrix();
            ExpectSameDenseMatrix(m, fresh);
            if (m.GetEigenMatrix().nonZeros() == fresh.GetEigenMatrix().nonZeros()) { ExpectSameCompressedMatrix(m, fresh); }
        }
    }
}

TEST(SparseStructureReuse, ProductOfTripletsOrOfTheBuiltMatrixAndItsErrors)
{
    // repeated positions: the product adds the triplets in list order, as a hand loop over them does
    const std::vector<Entry> entries = {{0, 0, 2.}, {2, 1, 0.1}, {0, 0, 1e-17}, {1, 2, -3.}, {2, 1, 0.2}, {3, 3, 4.}, {0, 3, 1.5}};
    Vector x({1.1, -2.3, 0.7, 3.9});
    Vector expected(4);
    expected.SetAll(0.);
    for (const Entry& e : entries) { expected[e.row] += e.value * x[e.column]; }

    GeneralMatrixEigenSparse m;
    m.SetNumberOfRowsAndColumns(4, 4);
    m.SetAllZero();
    AddEntries(m, entries);
    Vector y;
    m.MultMatrixVector(x, y);
    ASSERT_EQ(y.NumberOfItems(), 4);
    for (Index i = 0; i < 4; i++) { EXPECT_EQ(y[i], expected[i]) << i; }

    // built: summed entries times the vector, column by column (the sums of the built matrix are the same)
    m.FinalizeMatrix();
    Vector built;
    m.MultMatrixVector(x, built);
    const Real sums[4] = {2. + 1e-17, 0., 0., 0.};
    EXPECT_EQ(built[0], sums[0] * x[0] + 1.5 * x[3]);
    EXPECT_EQ(built[1], -3. * x[2]);
    EXPECT_EQ(built[2], (0.1 + 0.2) * x[1]);
    EXPECT_EQ(built[3], 4. * x[3]);

    auto errorOf = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const std::runtime_error& e) { return e.what(); }
        return "";
    };
    // a vector shorter than the columns used
    GeneralMatrixEigenSparse t;
    t.SetNumberOfRowsAndColumns(4, 4);
    t.SetAllZero();
    AddEntries(t, entries);
    Vector shortVector({1., 2., 3.});
    EXPECT_EQ(errorOf([&] { t.MultMatrixVector(shortVector, y); }), "VectorBase::operator[] const: request of invalid item");
    // triplets kept over a smaller size are checked when used
    t.SetNumberOfRowsAndColumns(3, 3);
    Vector three({1., 2., 3.});
    EXPECT_EQ(errorOf([&] { t.MultMatrixVector(three, y); }),
              "GeneralMatrixEigenSparse::MultMatrixVector(...): entry (3, 3) lies outside the matrix of size 3 x 3");
}

TEST(SparseStructureReuse, ProductOfADiagonalMatrixIsTheColumnSumAndFollowsTheStructure)
{
    // a diagonal structure (a mass matrix of rigid bodies) is multiplied entry by entry; the result must
    // be the column loop's sum 0 + m_ii x_i bit for bit, the sign of a zero included, and a structure
    // that stops being diagonal must be multiplied as a whole again
    const Index n = 5;
    Vector x({1.1, 0., -2.3, 0.7, -0.});
    std::vector<Entry> diagonal;
    const Real values[n] = {2., -1., 3.5, -4., 1.};
    for (Index i = 0; i < n; i++) { diagonal.push_back({i, i, values[i]}); }
    GeneralMatrixEigenSparse m;
    for (int pass = 0; pass < 2; pass++) {
        Assemble(m, n, diagonal);
        m.FinalizeMatrix();
        Vector y;
        m.MultMatrixVector(x, y);
        ASSERT_EQ(y.NumberOfItems(), n);
        for (Index i = 0; i < n; i++) {
            const Real sum = 0. + values[i] * x[i];
            EXPECT_EQ(y[i], sum) << i;
            EXPECT_EQ(std::signbit(y[i]), std::signbit(sum)) << i; // -1 * 0 and 1 * -0 give +0 in the sum
        }
    }
    // an off-diagonal entry joins: the product has it
    std::vector<Entry> coupled = diagonal;
    coupled.push_back({0, 2, 0.5});
    Assemble(m, n, coupled);
    m.FinalizeMatrix();
    Vector y;
    m.MultMatrixVector(x, y);
    EXPECT_EQ(y[0], 0. + 2. * x[0] + 0.5 * x[2]);
    // the diagonal again, in the grown structure (an explicit zero at (0, 2))
    Assemble(m, n, diagonal);
    m.FinalizeMatrix();
    m.MultMatrixVector(x, y);
    EXPECT_EQ(y[0], 2. * x[0]);
}

// A small block added along a run (SparsePlaceRun) goes to the places its entries had at the last
// addition without a comparison of positions; the numbers must be those of the comparing route and of a
// fresh triplet list in every case: the run holds, an entry of it is zero now (put as +0: the sequence is
// kept where the comparing route leaves it), an entry outside it is nonzero now, the places are new (a
// rebuilt structure), the sequence stands elsewhere (a block more before it), another selection.
TEST(SparseStructureReuse, BlocksAlongARunGiveTheNumbersOfTheComparingRoute)
{
    // 4 coordinates, then 2 constraint rows (offset 4): a 2 x 4 block with its transposed, and a 4 x 4 block
    // of which rows and columns {1, 3} are added (zero elsewhere)
    auto indexList = [](std::initializer_list<Index> indices) {
        ArrayIndex list;
        for (Index i : indices) { list.Append(i); }
        return list;
    };
    const ArrayIndex rows = indexList({1, 0}), columns = indexList({3, 0, 2, 1});
    auto block = [](Real seed, Index zero, Index nonzero) { // entry (0, 2) zero unless nonzero == 2; entry 'zero' (row-major) zero
        ResizableMatrix b(2, 4);
        for (Index k = 0; k < 8; k++) { b(k / 4, k % 4) = (k == 2 && nonzero != 2) || k == zero ? 0. : 0.3 + seed * (k / 4 + 1) - 0.7 * (k % 4); }
        return b;
    };
    auto square = [](Real seed, Index zero) { // rows and columns 1 and 3 filled; (1, 3) zero if zero == 1
        ResizableMatrix s(4, 4);
        s.SetAll(0.);
        for (Index a : {1, 3}) {
            for (Index b : {1, 3}) { s(a, b) = (zero == 1 && a == 1 && b == 3) ? 0. : 1.5 - seed * a + 0.25 * b; }
        }
        return s;
    };
    const Index selected[2] = {1, 3};
    const std::uint64_t selection = (std::uint64_t(1) << 1) | (std::uint64_t(1) << 3);
    // entries before and after at the positions of the blocks, whose sums depend on the order
    const std::vector<Entry> before = {{5, 3, 1e16}, {3, 5, 1e16}, {0, 0, 2.}, {2, 2, 3.}, {3, 3, -1.}, {4, 4, 1.}, {1, 1, 1e16}};
    const std::vector<Entry> after = {{5, 3, -1e16}, {3, 5, -1e16}, {4, 0, 0.25}, {0, 4, -0.5}, {1, 1, -1e16}};
    // the block once more with its transposed and two diagonal entries at columns[2] and columns[3], in one call
    const Index diagonalIndices[2] = {2, 3};
    const std::uint64_t diagonalSelection = (std::uint64_t(1) << 2) | (std::uint64_t(1) << 3);
    struct Blocks
    {
        ResizableMatrix b, s;
        bool extraBefore = false; //!< an entry more before the blocks (at a kept position): the sequence stands one place further
        Real diagonal[2] = {0.375, -1.25};
    };
    // with runs (m, runs) or by the comparing route (runs null)
    auto assemble = [&](GeneralMatrixEigenSparse& m, const Blocks& blocks, SparsePlaceRun* runs) {
        m.SetNumberOfRowsAndColumns(6, 6);
        m.SetAllZero();
        AddEntries(m, before);
        if (blocks.extraBefore) { m.AddEntry(0, 0, 0.125); }
        if (runs) {
            m.AddSubmatrixAndTransposed(blocks.b, 0.5, -3., rows, columns, 4, runs[0]);
            m.AddSubmatrixOfIndices(blocks.s, -2., columns, selected, 2, selection, runs[1]);
            m.AddSubmatrixTransposedAndDiagonal(blocks.b, 0.25, 1.5, rows, columns, 4, blocks.diagonal, -0.75, diagonalIndices, 2,
                                                diagonalSelection, runs[2]);
        } else {
            m.AddSubmatrixAndTransposed(blocks.b, 0.5, -3., rows, columns, 4);
            m.AddSubmatrixOfIndices(blocks.s, -2., columns, selected, 2);
            m.AddSubmatrixAndTransposed(blocks.b, 0.25, 1.5, rows, columns, 4);
            for (Index k = 0; k < 2; k++) { m.AddEntry(columns[diagonalIndices[k]], columns[diagonalIndices[k]], -0.75 * blocks.diagonal[k]); }
        }
        AddEntries(m, after);
        m.FinalizeMatrix();
    };

    struct Case
    {
        const char* name;
        Blocks now;
        bool filling; //!< the assembly ends in fill mode
        long builds;  //!< structure builds: a new position builds it anew
    };
    const std::vector<Case> cases = {
        {"the runs hold", {block(-0.4, -1, -1), square(0.3, -1)}, true, 1},
        {"entries of the runs zero now", {block(-0.4, 5, -1), square(0.3, 1), false, {0., 0.5}}, true, 1},
        {"an entry outside the run nonzero now", {block(-0.4, -1, 2), square(0.3, -1)}, false, 2},
        {"the sequence one place further", {block(-0.4, -1, -1), square(0.3, -1), true}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeneralMatrixEigenSparse m, compared, fresh;
        SparsePlaceRun runs[3];
        const Blocks kept{block(0.1, -1, -1), square(-0.2, -1)};
        for (int repeat = 0; repeat < 2; repeat++) { assemble(m, kept, runs); } // triplets, then fill mode: the runs recorded
        for (const SparsePlaceRun& run : runs) { EXPECT_NE(run.places, 0); }
        assemble(m, c.now, runs);
        for (int repeat = 0; repeat < 3; repeat++) { assemble(compared, repeat < 2 ? kept : c.now, nullptr); }
        assemble(fresh, c.now, nullptr);
        ExpectSameDenseMatrix(m, fresh);
        ExpectSameDenseMatrix(m, compared);
        EXPECT_EQ(m.IsFillingKeptStructure(), c.filling);
        EXPECT_EQ(m.NumberOfStructureBuilds(), c.builds);
        ExpectSameCompressedMatrix(m, compared); // the same structure (with the zero's position kept), the same values
        const Vector x = FactorizeAndSolve(m), y = FactorizeAndSolve(compared);
        ExpectBitwiseEqual(x, y);
        // the next assembly of the same values along the runs (recorded anew where they were left)
        assemble(m, c.now, runs);
        assemble(m, c.now, runs);
        ExpectSameDenseMatrix(m, fresh);
        EXPECT_TRUE(m.IsFillingKeptStructure());
        for (const SparsePlaceRun& run : runs) { EXPECT_NE(run.places, 0); }
    }

    // new places (another size in between: the structure is built anew) do not match the runs
    GeneralMatrixEigenSparse m, fresh;
    SparsePlaceRun runs[3];
    const Blocks blocks{block(0.1, -1, -1), square(-0.2, -1)};
    for (int repeat = 0; repeat < 2; repeat++) { assemble(m, blocks, runs); }
    const long recorded = runs[0].places;
    m.SetNumberOfRowsAndColumns(7, 7);
    m.SetAllZero();
    m.AddEntry(6, 6, 1.);
    m.FinalizeMatrix();
    for (int repeat = 0; repeat < 3; repeat++) { assemble(m, blocks, runs); } // triplets, recorded anew, along the runs
    assemble(fresh, blocks, nullptr);
    ExpectSameDenseMatrix(m, fresh);
    EXPECT_TRUE(m.IsFillingKeptStructure());
    EXPECT_NE(runs[0].places, recorded);
    EXPECT_NE(runs[0].places, 0);
}

// Once FinalizeMatrix has recorded the places of a triplet list, the places stand for it and the list holds
// no storage, in the assemblies that fill them too. Whatever needs the list again (a pattern that changes
// after the release, a reader, a factor, another size) gets it back, and the matrix is the one a fresh
// matrix builds from the same additions. The list stays where the structure held it; a new structure
// releases it again.
TEST(SparseStructureReuse, TripletListReleasedOnceItsPlacesAreRecordedComesBackWhenNeeded)
{
    const std::vector<Entry> kept = ChainEntries(6, 0.25);
    auto changed = [&](const std::function<void(std::vector<Entry>&)>& change) {
        std::vector<Entry> e = ChainEntries(6, -0.5);
        change(e);
        return e;
    };
    struct Case
    {
        const char* name;
        Index size;                  //!< of the assembly after the release
        std::vector<Entry> entries;  //!< its additions
        std::function<void(GeneralMatrixEigenSparse&)> afterBuild; //!< what the script does with the built matrix
        long builds;                 //!< structure builds in all
    };
    const auto nothing = [](GeneralMatrixEigenSparse&) {};
    const std::vector<Case> cases = {
        {"same positions", 6, changed([](std::vector<Entry>&) {}), nothing, 1},
        {"an entry less in the middle", 6, changed([](std::vector<Entry>& e) { e.erase(e.begin() + 9); }), nothing, 1},
        {"a new position in the middle", 6, changed([](std::vector<Entry>& e) { e.insert(e.begin() + 9, {0, 5, 0.75}); }), nothing, 2},
        {"an entry more at the end", 6, changed([](std::vector<Entry>& e) { e.push_back({5, 0, -0.5}); }), nothing, 2},
        {"another size", 5, ChainEntries(5, -0.5), nothing, 2},
        {"the list read after the build", 6, changed([](std::vector<Entry>&) {}), [](GeneralMatrixEigenSparse& m) { m.GetTriplets(); }, 1},
        {"the built matrix scaled", 6, changed([](std::vector<Entry>&) {}), [](GeneralMatrixEigenSparse& m) { m.MultiplyWithFactor(-2.); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeneralMatrixEigenSparse m, fresh;
        Assemble(m, 6, kept);
        FactorizeAndSolve(m); // triplet mode: built, the places recorded, the list released
        EXPECT_EQ(m.TripletCapacity(), 0u);
        for (int repeat = 0; repeat < 2; repeat++) {
            Assemble(m, 6, kept);
            EXPECT_TRUE(m.IsFillingKeptStructure());
            FactorizeAndSolve(m);
            EXPECT_EQ(m.TripletCapacity(), 0u); // the fill allocates no list
        }
        Assemble(fresh, 6, kept);
        fresh.FinalizeMatrix();
        ExpectSameTriplets(m, fresh); // the places give the list back, values included

        Assemble(m, c.size, c.entries);
        Assemble(fresh, c.size, c.entries);
        ExpectSameTriplets(m, fresh); // read before the build
        const Vector x = FactorizeAndSolve(m), y = FactorizeAndSolve(fresh);
        ExpectSameDenseMatrix(m, fresh);
        if (c.builds == 1) {
            ExpectBitwiseEqual(x, y);
        } else { // the structure also holds the kept positions: the same solution up to round-off
            ASSERT_EQ(x.NumberOfItems(), y.NumberOfItems());
            for (Index i = 0; i < x.NumberOfItems(); i++) { EXPECT_NEAR(x[i], y[i], 1e-13 * std::fabs(y[i])) << i; }
        }
        EXPECT_EQ(m.NumberOfStructureBuilds(), c.builds);
        if (c.builds == 1) {
            // the list was needed again after its release (read above) for the structure that holds it: from
            // then on it keeps its storage
            EXPECT_GE(m.TripletCapacity(), c.entries.size());
        } else {
            // new positions made a new structure, which releases the list as the first build did (the Newton
            // pattern after the one of the initial accelerations), and its assemblies fill it without a list
            EXPECT_EQ(m.TripletCapacity(), 0u);
            Assemble(m, c.size, c.entries);
            EXPECT_TRUE(m.IsFillingKeptStructure());
            const Vector again = FactorizeAndSolve(m);
            EXPECT_EQ(m.TripletCapacity(), 0u);
            EXPECT_EQ(m.NumberOfStructureBuilds(), c.builds);
            ExpectBitwiseEqual(again, x);
        }
        c.afterBuild(m);
        c.afterBuild(fresh);
        ExpectSameDenseMatrix(m, fresh);
        ExpectSameTriplets(m, fresh);
        // a build from the list as it stands (no SetAllZero in between) gives the same matrix again
        m.SetNumberOfRowsAndColumns(c.size, c.size);
        fresh.SetNumberOfRowsAndColumns(c.size, c.size);
        m.AddEntry(1, 2, 0.125);
        fresh.AddEntry(1, 2, 0.125);
        m.FinalizeMatrix();
        fresh.FinalizeMatrix();
        ExpectSameDenseMatrix(m, fresh);
    }
}

// A matrix whose pattern changes from one assembly to the next (an entry that is zero in every other
// assembly, as blocks of a body leave out their zeros) goes back to the triplet list in each of them. Its
// list was released once its places were recorded; the first time it is needed again it keeps its storage,
// so that the later assemblies add their entries without allocating, and each matrix is the fresh one.
TEST(SparseStructureReuse, TripletListOfAnAlternatingPatternKeepsItsStorageOnceNeededAgain)
{
    const std::vector<Entry> full = ChainEntries(6, 0.25);
    std::vector<Entry> fewer = full;
    fewer.erase(fewer.begin() + 4);
    GeneralMatrixEigenSparse m;
    Assemble(m, 6, full);
    FactorizeAndSolve(m);
    EXPECT_EQ(m.TripletCapacity(), 0u); // a pattern kept so far: released
    size_t capacity = 0;
    for (int assembly = 0; assembly < 6; assembly++) {
        const std::vector<Entry>& entries = assembly % 2 ? full : fewer;
        GeneralMatrixEigenSparse fresh;
        Assemble(m, 6, entries);
        Assemble(fresh, 6, entries);
        const Vector x = FactorizeAndSolve(m), y = FactorizeAndSolve(fresh);
        ExpectSameDenseMatrix(m, fresh);
        ASSERT_EQ(x.NumberOfItems(), y.NumberOfItems());
        for (Index i = 0; i < x.NumberOfItems(); i++) { EXPECT_NEAR(x[i], y[i], 1e-13 * std::fabs(y[i])) << i; }
        EXPECT_GE(m.TripletCapacity(), full.size()) << assembly;
        if (assembly > 0) { EXPECT_EQ(m.TripletCapacity(), capacity) << assembly; } // no new storage
        capacity = m.TripletCapacity();
    }
}

// A caller that knows the order of its block's places adds the values along the run in that order
// (AddAlongRunOf) where the run holds, has the caller's entries and its first places assign; otherwise it
// adds nothing and the caller takes the block route. The numbers must be those of the comparing route in
// every case: the run holds, the sequence stands elsewhere, the places are new, a place of the block is
// shared with an entry before it (its value is added, not assigned), the diagonal is left out.
TEST(SparseStructureReuse, ValuesAlongARunInTheOrderOfItsPlacesGiveTheNumbersOfTheBlockRoute)
{
    ArrayIndex rows, columns;
    for (Index i : {1, 0}) { rows.Append(i); }
    for (Index i : {3, 0, 2, 1}) { columns.Append(i); }
    const Index diagonalIndices[2] = {2, 3}; // columns 2 and 1
    const std::uint64_t diagonalSelection = (std::uint64_t(1) << 2) | (std::uint64_t(1) << 3);
    ResizableMatrix b(2, 4);
    for (Index k = 0; k < 8; k++) { b(k / 4, k % 4) = 0.3 - 0.45 * (k / 4 + 1) - 0.7 * (k % 4); }
    b(1, 1) = 0.; // zero now, nonzero at the recording
    const Real diagonal[2] = {0.375, -1.25};
    const Real factor = 0.25, factorTransposed = 1.5, diagonalFactor = -0.75;
    auto valuesAlong = [&](const ResizableMatrix& block, Real (&values)[18]) {
        ValuesAlongRun(block, diagonal, factor, factorTransposed, diagonalFactor, values);
    };
    const std::uint64_t nonzeros = 0xFF | (std::uint64_t(3) << 8);
    struct Case
    {
        const char* name;
        std::vector<Entry> before; //!< entries before the block (the diagonal positions among them: those places add)
        bool extraBefore;          //!< one more entry before the block at the third assembly
        bool rebuilt;              //!< another size in between: new places
        bool blockPlaceShared;     //!< an entry before at the block's first position: its place adds
        bool along;                //!< the third assembly goes along the run
    };
    const std::vector<Entry> before = {{0, 0, 2.}, {2, 2, 1e16}, {1, 1, 3.}};
    const std::vector<Case> cases = {
        {"the run holds", before, false, false, false, true},
        {"the sequence one place further", before, true, false, false, false},
        {"new places", before, false, true, false, false},
        {"a place of the block shared", {{0, 0, 2.}, {5, 3, 1e16}, {2, 2, 1e16}, {1, 1, 3.}}, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // full: a block whose (1, 1) entry is nonzero at the recording, then zero (put as +0 along the run)
        ResizableMatrix recorded = b;
        recorded(1, 1) = 0.5;
        std::int32_t runEntries[16] = {};
        auto assemble = [&](GeneralMatrixEigenSparse& m, const ResizableMatrix& block, bool extra, SparsePlaceRun* run, int* along) {
            m.SetNumberOfRowsAndColumns(6, 6);
            m.SetAllZero();
            AddEntries(m, c.before);
            if (extra) { m.AddEntry(0, 0, 0.125); }
            Real values[18];
            valuesAlong(block, values);
            if (run && m.AddAlongRunOf<18, 16>(*run, runEntries, diagonalSelection, nonzeros, [&values](std::size_t k) { return values[k]; })) {
                ++*along;
            } else if (run) {
                m.AddSubmatrixTransposedAndDiagonal(block, factor, factorTransposed, rows, columns, 4, diagonal, diagonalFactor, diagonalIndices, 2,
                                                    diagonalSelection, *run);
            } else {
                m.AddSubmatrixAndTransposed(block, factor, factorTransposed, rows, columns, 4);
                for (Index k = 0; k < 2; k++) { m.AddEntry(columns[diagonalIndices[k]], columns[diagonalIndices[k]], diagonalFactor * diagonal[k]); }
            }
            AddEntries(m, {{4, 0, 0.25}, {1, 1, -1e16}});
            m.FinalizeMatrix();
        };
        GeneralMatrixEigenSparse m, compared;
        SparsePlaceRun run;
        int along = 0;
        for (int repeat = 0; repeat < 2; repeat++) { assemble(m, recorded, false, &run, &along); } // triplets, then the run recorded
        EXPECT_EQ(along, 0);
        EXPECT_NE(run.places, 0);
        if (c.rebuilt) {
            m.SetNumberOfRowsAndColumns(7, 7);
            m.SetAllZero();
            m.AddEntry(6, 6, 1.);
            m.FinalizeMatrix();
        }
        assemble(m, b, c.extraBefore, &run, &along);
        EXPECT_EQ(along, c.along ? 1 : 0);
        for (int repeat = 0; repeat < 2; repeat++) { assemble(compared, recorded, false, nullptr, nullptr); }
        assemble(compared, b, c.extraBefore, nullptr, nullptr);
        ExpectSameDenseMatrix(m, compared);
        if (!c.rebuilt) { ExpectSameCompressedMatrix(m, compared); }
        // the next three assemblies of the full block go along the run, unless a place of the block adds; where
        // the third did not go along (its zero left the sequence), the first of them is a triplet list again
        // and the second records the run anew
        along = 0;
        for (int repeat = 0; repeat < 3; repeat++) { assemble(m, recorded, c.extraBefore, &run, &along); }
        EXPECT_EQ(along, c.blockPlaceShared ? 0 : c.along ? 3 : 1);
        GeneralMatrixEigenSparse fresh;
        assemble(fresh, recorded, c.extraBefore, nullptr, nullptr);
        ExpectSameDenseMatrix(m, fresh);
    }

    // a run recorded in another matrix, whose places at the same point of the sequence have other positions
    // (the block's rows swapped there), does not hold in this one
    ArrayIndex swapped;
    for (Index i : {0, 1}) { swapped.Append(i); }
    ResizableMatrix full = b;
    full(1, 1) = 0.5;
    SparsePlaceRun run, otherRun;
    std::int32_t runEntries[16] = {}, otherRunEntries[16] = {};
    auto assembleRows = [&](GeneralMatrixEigenSparse& m, const ArrayIndex& blockRows, SparsePlaceRun& run, int& along) {
        m.SetNumberOfRowsAndColumns(6, 6);
        m.SetAllZero();
        AddEntries(m, before);
        Real values[18];
        valuesAlong(full, values);
        std::int32_t(&entries)[16] = &run == &otherRun ? otherRunEntries : runEntries;
        if (m.AddAlongRunOf<18, 16>(run, entries, diagonalSelection, nonzeros, [&values](std::size_t k) { return values[k]; })) { along++; }
        else {
            m.AddSubmatrixTransposedAndDiagonal(full, factor, factorTransposed, blockRows, columns, 4, diagonal, diagonalFactor, diagonalIndices, 2,
                                                diagonalSelection, run);
        }
        m.FinalizeMatrix();
    };
    GeneralMatrixEigenSparse recordedIn, other, fresh;
    int along = 0;
    for (int repeat = 0; repeat < 3; repeat++) { assembleRows(recordedIn, rows, run, along); }
    for (int repeat = 0; repeat < 3; repeat++) { assembleRows(other, swapped, otherRun, along); }
    EXPECT_EQ(along, 2); // each along its own run
    along = 0;
    assembleRows(other, rows, run, along);
    EXPECT_EQ(along, 0);
    assembleRows(fresh, rows, otherRun = SparsePlaceRun{}, along);
    ExpectSameDenseMatrix(other, fresh);
}

// Along a run whose block entries are the only places of their entries (a constraint's own rows and columns),
// the values go to the compressed entries alone. Whatever turns the places back into a triplet list after
// such a fill (a new position after the block, a reader of the list, a scaling) must give the values of this
// assembly, not those of the one that recorded the run: each assembly has other values.
TEST(SparseStructureReuse, ValuesAlongARunComeBackWhenTheFillTurnsIntoATripletList)
{
    ArrayIndex rows, columns;
    for (Index i : {1, 0}) { rows.Append(i); }
    for (Index i : {3, 0, 2, 1}) { columns.Append(i); }
    const Index diagonalIndices[2] = {2, 3}; // columns 2 and 1: these places add to the entries before the block
    const std::uint64_t diagonalSelection = (std::uint64_t(1) << 2) | (std::uint64_t(1) << 3);
    const Real factor = 0.25, factorTransposed = 1.5, diagonalFactor = -0.75;
    const std::uint64_t nonzeros = 0xFF | (std::uint64_t(3) << 8);
    // what the assembly does besides: nothing, a new position after the block, the list read, the matrix scaled,
    // or a new position in a column of the block above its rows (the compressed entries of the block move),
    // first in an assembly that adds the block by the comparing route (the run is not told), then along the run
    enum class After { nothing, newPosition, reader, scaling, earlierPosition };
    // seed: the values of the assembly; run null: the comparing route (the reference)
    auto assemble = [&](GeneralMatrixEigenSparse& m, Real seed, After after, SparsePlaceRun* run, std::int32_t (&entries)[16], int& along) {
        m.SetNumberOfRowsAndColumns(6, 6);
        m.SetAllZero();
        AddEntries(m, {{0, 0, 2.}, {1, 1, 3.}, {2, 2, 5.}, {3, 3, 7.}});
        if (after == After::earlierPosition) { m.AddEntry(1, 0, 0.5 * seed); }
        ResizableMatrix b(2, 4);
        for (Index k = 0; k < 8; k++) { b(k / 4, k % 4) = seed * (0.3 + k) - 0.7 * (k % 3); }
        const Real diagonal[2] = {0.375 * seed, -1.25 * seed};
        Real values[18];
        ValuesAlongRun(b, diagonal, factor, factorTransposed, diagonalFactor, values);
        if (run && m.AddAlongRunOf<18, 16>(*run, entries, diagonalSelection, nonzeros, [&values](std::size_t k) { return values[k]; })) {
            along++;
        } else if (run) {
            m.AddSubmatrixTransposedAndDiagonal(b, factor, factorTransposed, rows, columns, 4, diagonal, diagonalFactor, diagonalIndices, 2,
                                                diagonalSelection, *run);
        } else {
            m.AddSubmatrixAndTransposed(b, factor, factorTransposed, rows, columns, 4);
            for (Index k = 0; k < 2; k++) { m.AddEntry(columns[diagonalIndices[k]], columns[diagonalIndices[k]], diagonalFactor * diagonal[k]); }
        }
        if (after == After::newPosition) { m.AddEntry(5, 5, 0.5 * seed); }
        if (after == After::scaling) { m.MultiplyWithFactor(-2.); }
        if (after != After::reader) { m.FinalizeMatrix(); }
    };
    const struct {
        const char* name;
        After after;
    } cases[] = {{"a new position after the block", After::newPosition},
                 {"the list read", After::reader},
                 {"the matrix scaled", After::scaling},
                 {"the block's entries moved", After::earlierPosition}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GeneralMatrixEigenSparse m, reference;
        SparsePlaceRun run;
        std::int32_t entries[16] = {}, none[16] = {};
        int along = 0;
        for (Real seed : {1., 2., 3.}) { assemble(m, seed, After::nothing, &run, entries, along); } // the third along the run
        const bool moved = c.after == After::earlierPosition;
        assemble(m, 4., c.after, moved ? nullptr : &run, entries, along);
        EXPECT_EQ(along, moved ? 1 : 2);
        for (Real seed : {1., 2., 3.}) { assemble(reference, seed, After::nothing, nullptr, none, along); }
        assemble(reference, 4., c.after, nullptr, none, along);
        if (moved) { // the run recorded again in the grown structure, then along it
            along = 0;
            for (Real seed : {5., 6.}) {
                assemble(m, seed, c.after, &run, entries, along);
                assemble(reference, seed, c.after, nullptr, none, along);
            }
            EXPECT_EQ(along, 1);
        }
        if (c.after == After::reader) {
            GeneralMatrixEigenSparse list; // a first assembly: its triplet list as the additions made it
            assemble(list, 4., After::reader, nullptr, none, along);
            ExpectSameTriplets(m, list);
            m.FinalizeMatrix();
            reference.FinalizeMatrix();
        }
        ExpectSameDenseMatrix(m, reference);
        ExpectSameCompressedMatrix(m, reference);
    }
}
