// The sparse matrix factorizes new values of a kept structure with the pivots of its last pivoting
// factorization. The results must be those of a factorization with pivot search: pivots that no
// longer pass are searched again, singular matrices are reported, a new structure or a dense one
// is never factorized with the kept structure.
#include <gtest/gtest.h>

#include "foundation/GeneralMatrix.h"
#include "foundation/GeneralMatrixEigenSparse.h"
#include "foundation/SparseRefactorization.h"
#include "support/MatrixEntries.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

void Assemble(GeneralMatrix& m, Index size, const std::vector<Entry>& entries)
{
    m.SetNumberOfRowsAndColumns(size, size);
    m.SetAllZero();
    AddEntries(m, entries);
    m.FinalizeMatrix();
}

//! largest |A x - b| relative to the largest |A_ij x_j| and |b_i|, of the solution of the factorized matrix
Real RelativeResidual(GeneralMatrix& m, Index size, const std::vector<Entry>& entries)
{
    Vector b(size), x(size);
    for (Index i = 0; i < size; i++) { b[i] = std::cos(0.7 * i) + 0.1 * i; }
    m.Solve(b, x);
    std::vector<Real> ax(static_cast<size_t>(size), 0.);
    Real scale = 0.;
    for (Index i = 0; i < size; i++) { scale = std::max(scale, std::fabs(b[i])); }
    for (const Entry& e : entries) {
        ax[static_cast<size_t>(e.row)] += e.value * x[e.column];
        scale = std::max(scale, std::fabs(e.value * x[e.column]));
    }
    Real largest = 0.;
    for (Index i = 0; i < size; i++) {
        if (!std::isfinite(x[i])) { return INFINITY; }
        largest = std::max(largest, std::fabs(ax[static_cast<size_t>(i)] - b[i]));
    }
    return largest / scale;
}

//! a chain of bodies (three coordinates each, mass and stiffness coupled to the neighbours) joined by
//! constraints (two rows each with zero diagonal, coupled to the coordinates of both bodies): the
//! structure of a jointed model's Newton matrix; s changes the values, not the structure
std::vector<Entry> JointedChain(Index bodies, Real s, Index& size)
{
    std::vector<Entry> e;
    const Index nq = 3 * bodies;
    size = nq + 2 * (bodies - 1);
    for (Index b = 0; b < bodies; b++) {
        for (Index i = 0; i < 3; i++) {
            for (Index j = 0; j < 3; j++) {
                const Real v = i == j ? 10. + std::sin(b + s) : 0.3 * std::cos(b + i + 2. * j + s);
                e.push_back({3 * b + i, 3 * b + j, v});
            }
        }
        if (b + 1 < bodies) { // stiffness to the next body
            for (Index i = 0; i < 3; i++) {
                e.push_back({3 * b + i, 3 * (b + 1) + i, -1. - 0.2 * std::sin(s + i)});
                e.push_back({3 * (b + 1) + i, 3 * b + i, -1. - 0.2 * std::cos(s + i)});
            }
            for (Index r = 0; r < 2; r++) { // constraint rows and their transposed columns
                const Index c = nq + 2 * b + r;
                for (Index k = 0; k < 3; k++) {
                    const Real a = (r == k ? 1. : 0.5 * std::sin(s * (k + 1) + b)), a2 = -(r == k ? 1. : 0.4 * std::cos(s + k + b));
                    e.push_back({c, 3 * b + k, a});
                    e.push_back({3 * b + k, c, a});
                    e.push_back({c, 3 * (b + 1) + k, a2});
                    e.push_back({3 * (b + 1) + k, c, a2});
                }
            }
        }
    }
    return e;
}

//! 1 on the diagonal, -m below it, ones in the last column: with the diagonal pivots (the pivots of
//! small m, which pass the threshold test of kept pivots up to m = 100) the last column of U grows
//! like m^(n-1), while the condition number stays about m
std::vector<Entry> GrowingFactors(Index n, Real m)
{
    std::vector<Entry> e;
    for (Index i = 0; i < n; i++) {
        if (i + 1 < n) { e.push_back({i, i, 1.}); }
        if (i > 0) { e.push_back({i, i - 1, -m}); }
        e.push_back({i, n - 1, 1.});
    }
    return e;
}

} // namespace

TEST(SparseRefactorization, NewValuesOfAJointedChainSolveAsWithPivotSearch)
{
    GeneralMatrixEigenSparse m;
    Index size = 0;
    long structureBuilds = 0;
    for (int pass = 0; pass < 6; pass++) {
        if (pass == 2) { structureBuilds = m.NumberOfStructureBuilds(); }
        const std::vector<Entry> entries = JointedChain(40, 0.3 + 0.02 * pass, size); // values of successive iterations
        Assemble(m, size, entries);
        ASSERT_EQ(m.Factorize(), -1) << "pass " << pass;
        EXPECT_TRUE(m.SolvesByRefactorization()) << "pass " << pass; // the first one after the pivot search
        EXPECT_LT(RelativeResidual(m, size, entries), 1e-13) << "pass " << pass;
        // the solver with pivot search gives the same solution
        GeneralMatrixTOBdense dense;
        Assemble(dense, size, entries);
        ASSERT_EQ(dense.Factorize(), -1);
        Vector b(size), xSparse, xDense;
        for (Index i = 0; i < size; i++) { b[i] = 1. + 0.01 * i; }
        m.Solve(b, xSparse);
        dense.Solve(b, xDense);
        for (Index i = 0; i < size; i++) { EXPECT_NEAR(xSparse[i], xDense[i], 1e-11 * (1. + std::fabs(xDense[i]))) << "pass " << pass << ", " << i; }
    }
    EXPECT_EQ(m.NumberOfStructureBuilds(), structureBuilds); // one structure: the kept pivots were used throughout
}

TEST(SparseRefactorization, PivotsThatNoLongerPassAreSearchedAgainAndSingularMatricesAreReported)
{
    // 2 x 2 blocks along the diagonal; the cases change the first block's values
    const Index blocks = 5, size = 2 * blocks;
    auto entries = [&](Real a00, Real a01, Real a10, Real a11) {
        std::vector<Entry> e;
        for (Index k = 0; k < blocks; k++) {
            const Index i = 2 * k;
            if (k == 0) {
                e.insert(e.end(), {{i, i, a00}, {i, i + 1, a01}, {i + 1, i, a10}, {i + 1, i + 1, a11}});
            } else {
                e.insert(e.end(), {{i, i, 3. + k}, {i, i + 1, 1.}, {i + 1, i, 1.}, {i + 1, i + 1, 2. + k}});
            }
        }
        return e;
    };
    struct Case
    {
        const char* name;
        Real a00, a01, a10, a11;
        bool singular;
        bool notFinite = false; //!< a NaN value: reported as singular or a solution that is not finite
    };
    const std::vector<Case> cases = {
        {"diagonal pivots", 2., 1., 1., 2., false},
        {"the diagonal pivots became tiny", 1e-15, 1., 1., 1e-15, false},
        {"back to diagonally dominant", 2., 1., 1., 2., false},
        {"singular block", 1., 1., 1., 1., true},
        {"after the singular one", 4., 1., 2., 3., false},
        {"a pivot turned NaN", NAN, 1., 1., 2., false, true},
        {"after the NaN", 4., 1., 2., 3., false},
    };
    GeneralMatrixEigenSparse m;
    for (const Case& c : cases) {
        const std::vector<Entry> e = entries(c.a00, c.a01, c.a10, c.a11);
        Assemble(m, size, e);
        const Index failed = m.Factorize();
        if (c.singular) {
            EXPECT_GE(failed, 0) << c.name;
            EXPECT_FALSE(m.SolvesByRefactorization()) << c.name;
            continue;
        }
        if (c.notFinite) {
            EXPECT_TRUE(failed >= 0 || !std::isfinite(RelativeResidual(m, size, e))) << c.name;
            continue;
        }
        ASSERT_EQ(failed, -1) << c.name;
        EXPECT_LT(RelativeResidual(m, size, e), 1e-14) << c.name;
    }
}

TEST(SparseRefactorization, PivotsThatFailAgainAndAgainKeepTheOrderingOfTheirSearch)
{
    // the first block swaps its dominant entries between the diagonal and the off-diagonal at every
    // factorization, so that every kept pivot fails: each failure searches the pivots again, with the
    // ordering of the structure made once (the pivoting solver is released only while kept pivots of
    // the structure have never failed)
    const Index blocks = 4, size = 2 * blocks;
    auto entries = [&](bool diagonal) {
        const Real big = 1., small = 1e-15;
        std::vector<Entry> e = {{0, 0, diagonal ? big : small}, {0, 1, diagonal ? small : big},
                                {1, 0, diagonal ? small : big}, {1, 1, diagonal ? big : small}};
        for (Index k = 1; k < blocks; k++) {
            const Index i = 2 * k;
            e.insert(e.end(), {{i, i, 3. + k}, {i, i + 1, 1.}, {i + 1, i, 1.}, {i + 1, i + 1, 2. + k}});
        }
        return e;
    };
    GeneralMatrixEigenSparse m;
    for (int k = 0; k < 8; k++) {
        const std::vector<Entry> e = entries(k % 2 == 0);
        Assemble(m, size, e);
        ASSERT_EQ(m.Factorize(), -1) << k;
        EXPECT_LT(RelativeResidual(m, size, e), 1e-14) << k;
    }
    // the first search's ordering went with its release; the one made at the first failure stays
    ASSERT_EQ(m.NumberOfStructureBuilds(), 1);
    EXPECT_EQ(m.NumberOfPivotSearchAnalyses(), 2);
}

TEST(SparseRefactorization, ANewStructureOrADenseOneIsNotFactorizedWithTheKeptOne)
{
    const Index n = 60;
    // a tridiagonal matrix and one of the same size and entry count with the off-diagonals moved
    // (weak couplings: the kept pivots of the first would pass for the second, with factors of another matrix)
    auto band = [&](Index offset, Real coupling) {
        std::vector<Entry> e;
        for (Index i = 0; i < n; i++) {
            e.push_back({i, i, 4. + std::sin(i)});
            if (i + 1 < n) {
                e.push_back({i, (i + offset) % n, -coupling});
                e.push_back({(i + offset) % n, i, -1.5 * coupling});
            }
        }
        return e;
    };
    GeneralMatrixEigenSparse m;
    const std::vector<Entry> first = band(1, 1.), second = band(7, 0.01);
    Assemble(m, n, first);
    ASSERT_EQ(m.Factorize(), -1);
    Assemble(m, n, first);
    ASSERT_EQ(m.Factorize(), -1);
    EXPECT_TRUE(m.SolvesByRefactorization());
    EXPECT_LT(RelativeResidual(m, n, first), 1e-14);

    Assemble(m, n, second); // the entries no longer fit the structure: a new one is built
    ASSERT_EQ(m.NumberOfStructureBuilds(), 2);
    ASSERT_EQ(m.Factorize(), -1);
    EXPECT_LT(RelativeResidual(m, n, second), 1e-14);

    // a dense matrix is left to the supernodal factorization
    std::vector<Entry> dense;
    for (Index i = 0; i < n; i++) {
        for (Index j = 0; j < n; j++) { dense.push_back({i, j, i == j ? 2. * n : std::cos(i + 3. * j)}); }
    }
    for (int pass = 0; pass < 2; pass++) {
        Assemble(m, n, dense);
        ASSERT_EQ(m.Factorize(), -1);
        EXPECT_FALSE(m.SolvesByRefactorization());
        EXPECT_LT(RelativeResidual(m, n, dense), 1e-14);
    }
}

TEST(SparseRefactorization, BuildRefusesWhatIsNoFactorization)
{
    // 0 1
    // 1 0: no pivot on the diagonal
    Eigen::SparseMatrix<double, Eigen::ColMajor, int> a(2, 2);
    a.insert(0, 1) = 1.;
    a.insert(1, 0) = 1.;
    a.makeCompressed();
    SparseRefactorization r;
    const int identity[2] = {0, 1}, swapped[2] = {1, 0}, repeated[2] = {0, 0}, outside[2] = {0, 2};
    EXPECT_FALSE(r.Build(a, identity, identity, 0.1)); // structurally zero pivots
    EXPECT_FALSE(r.IsFactorized());
    EXPECT_FALSE(r.Build(a, repeated, identity, 0.1));
    EXPECT_FALSE(r.Build(a, identity, outside, 0.1));
    ASSERT_TRUE(r.Build(a, swapped, identity, 0.1)); // rows swapped: pivots 1 and 1
    double x[2];
    const double b[2] = {3., 5.};
    r.Solve(b, x);
    EXPECT_EQ(x[0], 5.);
    EXPECT_EQ(x[1], 3.);
    // other values of the same structure, and a matrix of another size
    a.coeffRef(0, 1) = 2.;
    ASSERT_TRUE(r.Refactorize(a));
    r.Solve(b, x);
    EXPECT_EQ(x[1], 1.5);
    Eigen::SparseMatrix<double, Eigen::ColMajor, int> other(3, 3);
    other.setIdentity();
    EXPECT_FALSE(r.Refactorize(other));
    EXPECT_FALSE(r.IsFactorized());
}

TEST(SparseRefactorization, FactorsThatGrowAreSearchedAgain)
{
    // kept pivots of m = 0.05, then values whose factors with these pivots grow beyond any precision
    // (m = 20: 20^13 > 1e16 at n = 14), which are searched again; m = 1.5 keeps the diagonal pivots
    // within the growth limit (column sums of U up to 1.3e4 times those of the matrix at n = 30), and
    // its residual is that growth times the rounding unit
    const Real roundingUnit = 1.1e-16;
    for (const Index n : {14, 20, 30}) {
        GeneralMatrixEigenSparse m;
        for (const Real value : {0.05, 0.05, 1.5, 20., 50., 99., 0.05}) {
            const std::vector<Entry> e = GrowingFactors(n, value);
            Assemble(m, n, e);
            ASSERT_EQ(m.Factorize(), -1) << "n = " << n << ", m = " << value;
            const Real tolerance = value == 1.5 ? SparseRefactorization::growthLimit * roundingUnit : 1e-14;
            EXPECT_LT(RelativeResidual(m, n, e), tolerance) << "n = " << n << ", m = " << value;
            EXPECT_TRUE(m.SolvesByRefactorization()) << "n = " << n << ", m = " << value; // the pivots found are kept
        }
        EXPECT_EQ(m.NumberOfStructureBuilds(), 1); // one structure throughout
    }

    // the refactorization itself: the diagonal pivots pass their threshold test at m = 20, the growth test not
    const Index n = 14;
    auto matrix = [&](Real m) {
        Eigen::SparseMatrix<double, Eigen::ColMajor, int> a(n, n);
        for (const Entry& e : GrowingFactors(n, m)) { a.insert(e.row, e.column) = e.value; }
        a.makeCompressed();
        return a;
    };
    std::vector<int> identity(static_cast<size_t>(n));
    for (Index i = 0; i < n; i++) { identity[static_cast<size_t>(i)] = static_cast<int>(i); }
    SparseRefactorization r;
    ASSERT_TRUE(r.Build(matrix(0.05), identity.data(), identity.data(), 0.01));
    EXPECT_FALSE(r.Refactorize(matrix(20.)));
    EXPECT_FALSE(r.IsFactorized());
    EXPECT_TRUE(r.Refactorize(matrix(1.5)));
}

TEST(SparseRefactorization, APivotSearchWhoseFactorsGrowIsMadeAgainWithPartialPivoting)
{
    // the search keeps the diagonal pivot where it is a tenth of the column's largest entry: for
    // 1 < m < 10 its factors grow like m^(n-1); the pivots of partial pivoting (the entries -m) do not grow them
    for (const Real m : {5., 9.}) {
        const Index n = 30;
        const std::vector<Entry> e = GrowingFactors(n, m);
        GeneralMatrixEigenSparse sparse;
        Assemble(sparse, n, e);
        ASSERT_EQ(sparse.Factorize(), -1);
        EXPECT_LT(RelativeResidual(sparse, n, e), 1e-14) << "m = " << m;
        EXPECT_TRUE(sparse.SolvesByRefactorization()) << "m = " << m;
    }
}

TEST(SparseRefactorization, ANaNBelowAPivotFailsTheRefactorization)
{
    // 2   0
    // NaN 3: the pivots 2 and 3 pass; the NaN goes into L, where no later pivot sees it
    Eigen::SparseMatrix<double, Eigen::ColMajor, int> a(2, 2);
    a.insert(0, 0) = 2.;
    a.insert(1, 0) = 1.;
    a.insert(1, 1) = 3.;
    a.makeCompressed();
    SparseRefactorization r;
    const int identity[2] = {0, 1};
    ASSERT_TRUE(r.Build(a, identity, identity, 0.01));
    for (const double notFinite : {NAN, INFINITY, -INFINITY}) {
        a.coeffRef(1, 0) = notFinite;
        EXPECT_FALSE(r.Refactorize(a)) << notFinite;
        EXPECT_FALSE(r.IsFactorized());
    }
    a.coeffRef(1, 0) = 1.;
    ASSERT_TRUE(r.Refactorize(a));
    double x[2];
    const double b[2] = {2., 4.};
    r.Solve(b, x);
    EXPECT_EQ(x[0], 1.);
    EXPECT_EQ(x[1], 1.);
}

TEST(SparseRefactorization, PermutedFactorsWithFillInSolveInPlaceAndApart)
{
    // an arrow matrix (full first row and column) eliminated with permuted rows and columns: the
    // factors fill in below and above their diagonal
    const int size = 6;
    Eigen::SparseMatrix<double, Eigen::ColMajor, int> a(size, size);
    std::vector<std::vector<double>> dense(size, std::vector<double>(size, 0.));
    for (int i = 0; i < size; i++) {
        dense[i][i] = 4. + i;
        dense[0][i] += 1. + 0.1 * i;
        dense[i][0] += 1. - 0.2 * i;
    }
    dense[3][5] = 0.7;
    dense[5][3] = 0.6;
    for (int j = 0; j < size; j++) {
        for (int i = 0; i < size; i++) {
            if (dense[i][j] != 0.) { a.insert(i, j) = dense[i][j]; }
        }
    }
    a.makeCompressed();
    // the arrow's row and column second; rows 3 and 5 exchanged: pivots 0.6 and 0.7 off the diagonal
    const int rowPositions[size] = {1, 0, 2, 5, 4, 3}, columnPositions[size] = {1, 0, 2, 3, 4, 5};
    SparseRefactorization r;
    ASSERT_TRUE(r.Build(a, rowPositions, columnPositions, 1e-3));
    EXPECT_GT(r.NonZeros(), static_cast<std::size_t>(a.nonZeros())); // filled in
    double b[size], x[size];
    for (int i = 0; i < size; i++) { b[i] = std::cos(1.3 * i) + 0.5; }
    r.Solve(b, x);
    for (int i = 0; i < size; i++) {
        double ax = 0.;
        for (int j = 0; j < size; j++) { ax += dense[i][j] * x[j]; }
        EXPECT_NEAR(ax, b[i], 1e-14) << i;
    }
    r.Solve(b, b); // in place: the same numbers
    for (int i = 0; i < size; i++) { EXPECT_EQ(b[i], x[i]) << i; }
}

TEST(SparseRefactorization, OnlyExactZerosOfUSkipTheirUpdates)
{
    // 1 d
    // 1 c: U = [1 d; 0 c - d]; the update of the pivot by the entry d of U is left out only where d is
    // +0 or -0. A subnormal d (below the smallest normal number) updates like any other: with c = 2 d
    // the pivot is d, and A x = (1, 2) has x = (0, 1 / d); left out, the pivot would be 2 d and x_1 half
    const double subnormal = 1.5e-308;
    ASSERT_LT(subnormal, std::numeric_limits<double>::min());
    struct Case
    {
        double d, c, b0, x1; // A x = (b0, 2) has x = (0, x1)
    };
    for (const Case& k : {Case{subnormal, 2. * subnormal, 1., 1. / subnormal}, Case{1e-300, 2e-300, 1., 1e300}, Case{0., 2., 0., 1.},
                          Case{-0., 2., 0., 1.}}) {
        Eigen::SparseMatrix<double, Eigen::ColMajor, int> a(2, 2);
        a.insert(0, 0) = 1.;
        a.insert(1, 0) = 1.;
        a.insert(0, 1) = k.d; // stored where zero too, as a jacobian keeps its structure
        a.insert(1, 1) = k.c;
        a.makeCompressed();
        SparseRefactorization r;
        const int identity[2] = {0, 1};
        ASSERT_TRUE(r.Build(a, identity, identity, 0.01)) << k.d;
        const double b[2] = {k.b0, 2.};
        double x[2];
        r.Solve(b, x);
        EXPECT_NEAR(x[0], 0., 1e-15) << k.d;
        EXPECT_NEAR(x[1] / k.x1, 1., 1e-15) << k.d;
    }
}
