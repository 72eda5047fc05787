// System matrices (dense and sparse) and matrix containers.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "support/RuntimeErrorText.h"
#include "support/CaptureOutput.h"
#include "foundation/GeneralMatrix.h"
#include "foundation/GeneralMatrixEigenSparse.h"
#include "foundation/LinearAlgebra.h"
#include "foundation/MatrixContainer.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// solutions of well-conditioned systems agree to this (absolute) tolerance;
// the two matrices factorize differently (dense LU vs sparse LU with its own ordering and pivots)
constexpr Real solutionTolerance = 1e-12;

//! runs f and expects a std::runtime_error with exactly the given text
void ExpectRuntimeError(const std::function<void()>& f, const std::string& text)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

//! runs f and expects a std::runtime_error whose text starts with the given text
void ExpectRuntimeErrorStartingWith(const std::function<void()>& f, const std::string& start)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << start;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, start.size()), start) << e.what();
    }
}

//! true if a Python error is pending; clears it
bool TakePendingPythonError()
{
    const bool pending = PyErr_Occurred() != nullptr;
    PyErr_Clear();
    return pending;
}

ArrayIndex Range(Index start, Index n)
{
    ArrayIndex list;
    for (Index i = 0; i < n; i++) { list.Append(start + i); }
    return list;
}

//! the 12 x 12 block of one link (built once, so that assembly itself allocates no matrix)
const Matrix& LinkBlock()
{
    static const Matrix link = [] {
        Matrix m(12, 12);
        for (Index i = 0; i < 12; i++) {
            for (Index j = 0; j < 12; j++) {
                const Index a = i % 6, b = j % 6;
                const Real d = (a == b) ? 10. : 1. / (1. + a + b);
                m(i, j) = ((i < 6) == (j < 6)) ? d : -d;
            }
        }
        return m;
    }();
    return link;
}

//! block-tridiagonal chain of n nodes with 6 unknowns each: every link adds
//! k*[[D, -D], [-D, D]] (D a full, diagonally dominant 6x6 block) to its two
//! nodes, node 0 is held by a spring to ground; symmetric positive definite
void AssembleChain(GeneralMatrix& A, Index nodes)
{
    const Index n = 6 * nodes;
    A.SetNumberOfRowsAndColumns(n, n);
    A.SetAllZero();
    const Matrix& link = LinkBlock();
    for (Index e = 0; e + 1 < nodes; e++) {
        const ArrayIndex ltg = Range(6 * e, 12);
        A.AddSubmatrix(link, 1. + 0.1 * e, ltg, ltg);
    }
    A.AddDiagonalMatrix(5., 6, 0, 0); // ground spring of node 0
    A.FinalizeMatrix();
}

Vector KnownSolution(Index n)
{
    Vector x(n);
    for (Index i = 0; i < n; i++) { x[i] = std::sin(0.3 * i) + 0.01 * i; }
    return x;
}

} // namespace

// ---------------------------------------------------------------------------
// both matrix kinds through the interface

TEST(SystemMatrix, DenseAndSparseSolveTheSameAssembledSystem)
{
    const Index nodes = 20, n = 6 * nodes;
    GeneralMatrixTOBdense dense;
    GeneralMatrixEigenSparse sparse;
    const Vector xTrue = KnownSolution(n);
    Vector rhs, xDense, xSparse;
    for (GeneralMatrix* A : std::initializer_list<GeneralMatrix*>{&dense, &sparse}) {
        AssembleChain(*A, nodes);
        EXPECT_EQ(A->NumberOfRows(), n);
        EXPECT_EQ(A->NumberOfColumns(), n);
    }
    dense.MultMatrixVector(xTrue, rhs);
    Vector rhsSparse;
    sparse.MultMatrixVector(xTrue, rhsSparse);
    for (Index i = 0; i < n; i++) { EXPECT_NEAR(rhs[i], rhsSparse[i], 1e-12); }

    EXPECT_EQ(dense.Factorize(), -1);
    EXPECT_EQ(sparse.Factorize(), -1);
    EXPECT_TRUE(dense.IsMatrixFactorized());
    EXPECT_TRUE(sparse.IsMatrixFactorized());
    dense.Solve(rhs, xDense);
    sparse.Solve(rhs, xSparse);
    ASSERT_EQ(xDense.NumberOfItems(), n);
    ASSERT_EQ(xSparse.NumberOfItems(), n);
    for (Index i = 0; i < n; i++) {
        EXPECT_NEAR(xDense[i], xSparse[i], solutionTolerance);
        EXPECT_NEAR(xSparse[i], xTrue[i], 1e-10);
    }
    EXPECT_FALSE(TakePendingPythonError());
}

TEST(SystemMatrix, TransposedAdditionAndColumnVectorAgree)
{
    // the same entries through AddSubmatrixTransposed and AddColumnVector give the same matrix
    GeneralMatrixTOBdense dense;
    GeneralMatrixEigenSparse sparse;
    Matrix block(2, 3, {1., 2., 0., 4., 5., 6.});
    const ArrayIndex rows{3, 0, 1}, columns{2, 0};
    Vector column({7., 0., -1.});
    for (GeneralMatrix* A : std::initializer_list<GeneralMatrix*>{&dense, &sparse}) {
        A->SetNumberOfRowsAndColumns(4, 4);
        A->SetAllZero();
        A->AddSubmatrixTransposed(block, 2., rows, columns, 0, 1); // (rows[j], 1 + columns[i]) += 2 block(i, j)
        A->AddColumnVector(0, column, 1);
        A->FinalizeMatrix();
    }
    const ResizableMatrix d = dense.GetDenseMatrix(), s = sparse.GetDenseMatrix();
    const Real expected[4][4] = {{0, 10, 0, 4}, {7, 12, 0, 0}, {0, 0, 0, 0}, {-1, 8, 0, 2}};
    for (Index i = 0; i < 4; i++) {
        for (Index j = 0; j < 4; j++) {
            EXPECT_EQ(d(i, j), expected[i][j]) << i << "," << j;
            EXPECT_EQ(s(i, j), expected[i][j]) << i << "," << j;
        }
    }
}

TEST(SystemMatrix, RepeatedAssemblyAndFactorizationAllocateNothingOnceSized)
{
    const Index nodes = 10, n = 6 * nodes;
    const Vector rhs = KnownSolution(n);
    Vector solution(n), product(n);

    GeneralMatrixTOBdense dense;
    for (int pass = 0; pass < 2; pass++) { // the first pass sizes everything
        const Index matrices = matrix_new_counts, vectors = vector_new_counts;
        AssembleChain(dense, nodes);
        dense.MultMatrixVector(rhs, product);
        ASSERT_EQ(dense.Factorize(), -1);
        dense.Solve(rhs, solution);
        if (pass == 1) {
            EXPECT_EQ(matrix_new_counts - matrices, 0);
            EXPECT_EQ(vector_new_counts - vectors, 0);
        }
    }

    GeneralMatrixEigenSparse sparse;
    AssembleChain(sparse, nodes);
    const size_t capacity = sparse.GetTriplets().capacity();
    const size_t count = sparse.GetTriplets().size();
    for (int pass = 0; pass < 3; pass++) {
        AssembleChain(sparse, nodes);
        ASSERT_EQ(sparse.Factorize(), -1);
        sparse.Solve(rhs, solution);
    }
    EXPECT_EQ(sparse.GetTriplets().size(), count);
    EXPECT_EQ(sparse.GetTriplets().capacity(), capacity);
}

// ---------------------------------------------------------------------------
// singular matrices

TEST(SystemMatrix, DenseSingularMatrixReportsRowAndRefusesSolve)
{
    CaptureOutput capture;
    GeneralMatrixTOBdense dense;
    dense.SetMatrix(Matrix(2, 2, {1., 2., 2., 4.}));
    dense.FinalizeMatrix();
    EXPECT_EQ(dense.Factorize(), 0);
    EXPECT_FALSE(dense.IsMatrixFactorized());

    Vector rhs({1., 1.}), solution;
    dense.Solve(rhs, solution);
    EXPECT_TRUE(TakePendingPythonError());
    EXPECT_NE(capture.Text().find("GeneralMatrixTOBdense::Solve(...): matrix is not factorized!"), std::string::npos);

    // with redundant equations ignored the second equation is set to zero
    dense.SetMatrix(Matrix(2, 2, {1., 2., 2., 4.}));
    EXPECT_EQ(dense.Factorize(true, 0), -1);
    const ResizableMatrix inverse = dense.GetDenseMatrix();
    EXPECT_EQ(inverse(0, 0), 0.);
    EXPECT_EQ(inverse(0, 1), 0.5);
    EXPECT_EQ(inverse(1, 0), 0.);
    EXPECT_EQ(inverse(1, 1), 0.);
}

TEST(SystemMatrix, SparseSingularMatrixReportsEquationAndRefusesSolve)
{
    // column 2 is empty: the equation index returned names it
    GeneralMatrixEigenSparse sparse;
    sparse.SetNumberOfRowsAndColumns(4, 4);
    Matrix block(4, 4, {4., 1., 0., 0., //
                        1., 4., 0., 1., //
                        0., 1., 0., 0., //
                        0., 0., 0., 3.});
    sparse.AddSubmatrix(block, 1., Range(0, 4), Range(0, 4));
    sparse.FinalizeMatrix();
    const Index failed = sparse.Factorize();
    EXPECT_EQ(failed, 2);
    EXPECT_FALSE(sparse.IsMatrixFactorized());
    Vector rhs({1., 1., 1., 1.}), solution;
    ExpectRuntimeError([&] { sparse.Solve(rhs, solution); }, "GeneralMatrixEigenSparse::Solve( ...): matrix is not factorized!");

    // numerically singular (dependent rows), not structurally
    sparse.SetAllZero();
    sparse.SetNumberOfRowsAndColumns(2, 2);
    sparse.SetMatrix(Matrix(2, 2, {1., 2., 2., 4.}));
    sparse.FinalizeMatrix();
    const Index failed2 = sparse.Factorize();
    EXPECT_GE(failed2, 0);
    EXPECT_LE(failed2, 2);
    EXPECT_FALSE(sparse.IsMatrixFactorized());
}

TEST(SystemMatrix, EmptyMatricesFactorizeAtOnce)
{
    GeneralMatrixTOBdense dense;
    EXPECT_EQ(dense.Factorize(), -1);
    EXPECT_TRUE(dense.IsMatrixFactorized());
    GeneralMatrixEigenSparse sparse;
    sparse.FinalizeMatrix();
    EXPECT_EQ(sparse.Factorize(), -1);
    Vector rhs, solution({1.});
    sparse.Solve(rhs, solution);
    EXPECT_EQ(solution.NumberOfItems(), 0);
}

// ---------------------------------------------------------------------------
// dense matrix

TEST(DenseSystemMatrix, StatesErrorsAndEdgeCases)
{
    CaptureOutput capture;
    GeneralMatrixTOBdense dense;
    dense.SetMatrix(Matrix(2, 2, {2., 1., 1., 1.}));
    ASSERT_EQ(dense.Factorize(), -1);
    const ResizableMatrix inverse = dense.GetDenseMatrix(); // holds the inverse now
    EXPECT_DOUBLE_EQ(inverse(0, 0), 1.);
    EXPECT_DOUBLE_EQ(inverse(0, 1), -1.);
    EXPECT_DOUBLE_EQ(inverse(1, 1), 2.);

    // a product on the factorized matrix reports and still computes (with the inverse)
    Vector x({1., 0.}), result;
    dense.MultMatrixVector(x, result);
    EXPECT_TRUE(TakePendingPythonError());
    EXPECT_NE(capture.Text().find("GeneralMatrixTOBdense::MultMatrixVector(...): matrix is already factorized ==> use Solve(...)!"),
              std::string::npos);
    EXPECT_DOUBLE_EQ(result[1], -1.);

    dense.AddDiagonalMatrix(0., 2, 0, 0); // changes nothing, clears the flag
    EXPECT_FALSE(dense.IsMatrixFactorized());
    EXPECT_DOUBLE_EQ(dense.GetDenseMatrix()(1, 1), 2.);

    GeneralMatrixEigenSparse sparse;
    ExpectRuntimeError([&] { dense.AddSubmatrix(sparse, 0, 0); }, "GeneralMatrixTOBdense::AddSubmatrix: invalid SystemMatrixType!");

    // a column vector reaching below the last row: the fitting entries are added, then the refusal
    dense.SetNumberOfRowsAndColumns(3, 3);
    dense.SetAllZero();
    ExpectRuntimeError([&] { dense.AddColumnVector(1, Vector({1., 2., 3.}), 1); },
                       "Matrix::operator()(Index, Index): request of invalid row");
    EXPECT_EQ(dense.GetDenseMatrix()(1, 1), 1.);
    EXPECT_EQ(dense.GetDenseMatrix()(2, 1), 2.);

    // index lists outside the matrix are refused, negative ones included
    Matrix block(1, 1, {1.});
    EXPECT_THROW(dense.AddSubmatrix(block, 1., ArrayIndex{3}, ArrayIndex{0}), std::runtime_error);
    EXPECT_THROW(dense.AddSubmatrix(block, 1., ArrayIndex{-1}, ArrayIndex{0}), std::runtime_error);
    EXPECT_THROW(dense.AddSubmatrixTransposed(block, 1., ArrayIndex{0}, ArrayIndex{-4}), std::runtime_error);
    EXPECT_THROW(dense.AddDiagonalMatrix(1., 2, 2, 2), std::runtime_error);

    ExpectRuntimeError([&] { dense.Solve(Vector({1., 2.}), result); },
                       "Zmath::MultMatrixVector(matrix,vector,result,T): Size mismatch");
    TakePendingPythonError(); // the not-factorized report comes first
}

namespace {

//! n x n matrix of random entries in [-1, 1] with (n + 1) times a random sign added at
//! (i, (i + shift) % n): diagonally dominant for shift 0; for shift 1 every diagonal entry is
//! exactly 0, so that every step of the elimination exchanges rows
Matrix RandomStrongEntries(Index n, Index shift, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<Real> uniform(-1., 1.);
    Matrix m(n, n);
    for (Index i = 0; i < n; i++) {
        for (Index j = 0; j < n; j++) { m(i, j) = uniform(generator); }
        m(i, (i + shift) % n) += (uniform(generator) > 0 ? 1. : -1.) * (n + 1.);
        if (shift != 0) { m(i, i) = 0.; }
    }
    return m;
}

//! max |x - y| over max(1, max |y|)
Real RelativeDistance(const Vector& x, const Vector& y)
{
    Real d = 0., scale = 1.;
    for (Index i = 0; i < y.NumberOfItems(); i++) {
        d = std::max(d, std::fabs(x[i] - y[i]));
        scale = std::max(scale, std::fabs(y[i]));
    }
    return d / scale;
}

} // namespace

TEST(DenseSystemMatrix, LargerSystemsAreSolvedToRoundOff)
{
    // n = 60: a diagonally dominant matrix, and one with zeros on the whole diagonal that needs a
    // row exchange at every step; both factorized at once, then solved alternately (each keeps
    // its own factors), with the rhs as the solution vector too, and several rhs on one factorization
    const Index n = 60;
    struct Case { const char* what; Matrix a; };
    const Case cases[] = {{"random, diagonally dominant", RandomStrongEntries(n, 0, 11)},
                          {"zero diagonal", RandomStrongEntries(n, 1, 12)}};
    GeneralMatrixTOBdense dense[2];
    Vector xTrue[2][2], rhs[2][2];
    for (int c = 0; c < 2; c++) {
        dense[c].SetMatrix(cases[c].a);
        for (int k = 0; k < 2; k++) {
            xTrue[c][k].SetNumberOfItems(n);
            for (Index i = 0; i < n; i++) { xTrue[c][k][i] = std::sin(0.7 * i + c + 3. * k) + 0.1 * k; }
            dense[c].MultMatrixVector(xTrue[c][k], rhs[c][k]);
        }
        dense[c].FinalizeMatrix();
        ASSERT_EQ(dense[c].Factorize(), -1) << cases[c].what;
    }
    Vector solution;
    for (int k = 0; k < 2; k++) {
        for (int c = 0; c < 2; c++) {
            dense[c].Solve(rhs[c][k], solution);
            ASSERT_EQ(solution.NumberOfItems(), n);
            EXPECT_LT(RelativeDistance(solution, xTrue[c][k]), 1e-14) << cases[c].what;
            Vector inPlace(rhs[c][k]);
            dense[c].Solve(inPlace, inPlace);
            EXPECT_LT(RelativeDistance(inPlace, xTrue[c][k]), 1e-14) << cases[c].what;
        }
    }
    for (int c = 0; c < 2; c++) { // read as a whole, the factorized matrix is the inverse
        const ResizableMatrix inverse = dense[c].GetDenseMatrix();
        Real error = 0.;
        for (Index i = 0; i < n; i++) {
            for (Index j = 0; j < n; j++) {
                Real sum = 0.;
                for (Index k = 0; k < n; k++) { sum += inverse(i, k) * cases[c].a(k, j); }
                error = std::max(error, std::fabs(sum - (i == j ? 1. : 0.)));
            }
        }
        EXPECT_LT(error, 1e-14) << cases[c].what;
        dense[c].Solve(rhs[c][0], solution); // and still solves
        EXPECT_LT(RelativeDistance(solution, xTrue[c][0]), 1e-14) << cases[c].what;
    }
    EXPECT_FALSE(TakePendingPythonError());
}

TEST(DenseSystemMatrix, SolveOfAnIllConditionedSystemIsBackwardStable)
{
    // A = H1 H2 diag(1 .. 1e-10) H3 H4 with Householder reflections H (condition number 1e10):
    // a solve by LU with row pivoting leaves a residual |A x - b| of round-off relative to
    // |A| |x|, whatever the condition; a product with the explicit inverse leaves one about
    // the condition number times larger
    const Index n = 60;
    std::mt19937 generator(7);
    std::normal_distribution<Real> normal(0., 1.);
    auto reflection = [&] {
        Vector u(n);
        Real norm2 = 0.;
        for (Index i = 0; i < n; i++) {
            u[i] = normal(generator);
            norm2 += u[i] * u[i];
        }
        Matrix h(n, n);
        for (Index i = 0; i < n; i++) {
            for (Index j = 0; j < n; j++) { h(i, j) = (i == j ? 1. : 0.) - 2. * u[i] * u[j] / norm2; }
        }
        return h;
    };
    auto product = [](const Matrix& m1, const Matrix& m2) {
        Matrix result;
        MultMatrixMatrixTemplate(m1, m2, result);
        return result;
    };
    Matrix a = product(reflection(), reflection());
    for (Index i = 0; i < n; i++) {
        const Real s = std::pow(10., -10. * i / (n - 1.));
        for (Index j = 0; j < n; j++) { a(j, i) *= s; }
    }
    a = product(product(a, reflection()), reflection());

    Vector xTrue(n), b, x, ax;
    for (Index i = 0; i < n; i++) { xTrue[i] = normal(generator); }
    GeneralMatrixTOBdense dense;
    dense.SetMatrix(a);
    dense.MultMatrixVector(xTrue, b);
    ASSERT_EQ(dense.Factorize(), -1);
    dense.Solve(b, x);

    dense.SetMatrix(a);
    dense.MultMatrixVector(x, ax);
    Real residual = 0., normA = 0., normX = 0.;
    for (Index i = 0; i < n; i++) {
        residual = std::max(residual, std::fabs(ax[i] - b[i]));
        normX = std::max(normX, std::fabs(x[i]));
        Real row = 0.;
        for (Index j = 0; j < n; j++) { row += std::fabs(a(i, j)); }
        normA = std::max(normA, row);
    }
    const Real eps = std::numeric_limits<Real>::epsilon();
    EXPECT_LT(residual / (normA * normX), 10. * n * eps);
}

TEST(DenseSystemMatrix, SingularAndRedundantEquationsAsTheSolversReportThem)
{
    // the number returned is that of the equation in the matrix as passed in whose pivot
    // vanished; an equation ignored as redundant gives 0 for the unknown at its pivot position.
    // Saddle point (M = diag(2, 3), the constraint x0 = g twice):
    //   [2 0 1 1; 0 3 0 0; 1 0 0 0; 1 0 0 0] (x0, x1, l0, l1) = (f0, f1, g, g)
    // rows 0, 1, 2 are the pivots of positions 0..2, equation 3 repeats 2: with the equations
    // from 2 on redundant, x0 = g, x1 = f1 / 3, l0 = f0 - 2 g, l1 = 0.
    // Rows (1 2 0; 3 1 0; 2 4 0): rows 1 and 2 become the pivot rows, the pivot of row 0 (half
    // of row 2) vanishes at position 2: equation 0 is reported, or set to zero, and then
    // 3 x0 + x1 = b1, 2 x0 + 4 x1 = b2, x2 = 0.
    const Matrix saddle(4, 4, {2., 0., 1., 1., 0., 3., 0., 0., 1., 0., 0., 0., 1., 0., 0., 0.});
    const Matrix dependent(3, 3, {1., 2., 0., 3., 1., 0., 2., 4., 0.});
    const Real f0 = 5., f1 = 6., g = 0.5, b1 = 1., b2 = 12.;
    struct Case {
        const char* what;
        const Matrix& a;
        bool ignore;
        Index start;
        Index result;
        Vector rhs, solution;
    };
    const Case cases[] = {
        {"saddle, strict", saddle, false, 0, 3, {}, {}},
        {"saddle, redundant from 4", saddle, true, 4, 3, {}, {}},
        {"saddle, redundant from 2", saddle, true, 2, -1, Vector({f0, f1, g, g}), Vector({g, f1 / 3., f0 - 2. * g, 0.})},
        {"saddle, redundant from 0", saddle, true, 0, -1, Vector({f0, f1, g, g}), Vector({g, f1 / 3., f0 - 2. * g, 0.})},
        {"dependent rows, strict", dependent, false, 0, 0, {}, {}},
        {"dependent rows, redundant from 3", dependent, true, 3, 0, {}, {}},
        {"dependent rows, redundant from 0", dependent, true, 0, -1, Vector({0.5 * b2, b1, b2}),
         Vector({(4. * b1 - b2) / 10., (3. * b2 - 2. * b1) / 10., 0.})},
    };
    CaptureOutput capture;
    for (const Case& c : cases) {
        GeneralMatrixTOBdense dense;
        dense.SetMatrix(c.a);
        dense.FinalizeMatrix();
        EXPECT_EQ(dense.Factorize(c.ignore, c.start), c.result) << c.what;
        EXPECT_EQ(dense.IsMatrixFactorized(), c.result == -1) << c.what;
        if (c.result != -1) { continue; }
        Vector x;
        dense.Solve(c.rhs, x);
        ASSERT_EQ(x.NumberOfItems(), c.solution.NumberOfItems()) << c.what;
        for (Index i = 0; i < x.NumberOfItems(); i++) { EXPECT_NEAR(x[i], c.solution[i], 1e-15) << c.what << ", unknown " << i; }
        EXPECT_EQ(x[x.NumberOfItems() - 1], 0.) << c.what; // exactly
    }
    EXPECT_FALSE(TakePendingPythonError());
}

// ---------------------------------------------------------------------------
// sparse matrix

TEST(SparseSystemMatrix, ModesRefuseWhatTheyDoNotAllow)
{
    GeneralMatrixEigenSparse sparse;
    sparse.SetNumberOfRowsAndColumns(3, 3);
    sparse.AddDiagonalMatrix(1., 3, 0, 0);
    ExpectRuntimeError([&] { sparse.Factorize(); },
                       "GeneralMatrixEigenSparse::Factorize(): matrix must be built before factorization!");
    sparse.FinalizeMatrix();
    EXPECT_TRUE(sparse.IsMatrixBuiltFromTriplets());

    GeneralMatrixEigenSparse other;
    other.SetNumberOfRowsAndColumns(3, 3);
    Matrix block(1, 1, {1.});
    const ArrayIndex zero{0};
    const struct {
        std::function<void()> addition;
        const char* text;
    } refused[] = {
        {[&] { sparse.AddDiagonalMatrix(1., 1, 0, 0); }, "GeneralMatrixEigenSparse::AddDiagonalMatrix(...): only possible in triplet mode!"},
        {[&] { sparse.AddSubmatrix(other, 0, 0); }, "GeneralMatrixEigenSparse::AddSubmatrix(const GeneralMatrix&, ...): matrix must be in triplet mode !"},
        {[&] { other.AddSubmatrix(sparse, 0, 0); }, "GeneralMatrixEigenSparse::AddSubmatrix(const GeneralMatrix&, ...): matrix must be in triplet mode !"},
        {[&] { sparse.AddSubmatrix(block, 1., zero, zero); },
         "GeneralMatrixEigenSparse::AddSubmatrix(const Matrix&, const ArrayIndex& LTGrows, const ArrayIndex& LTGcolumns, ...): only possible in triplet mode!"},
        {[&] { sparse.AddSubmatrixTransposed(block, 1., zero, zero); },
         "GeneralMatrixEigenSparse::AddSubmatrix(const Matrix&, const ArrayIndex& LTGrows, const ArrayIndex& LTGcolumns, ...): only possible in triplet mode!"},
        {[&] { sparse.AddColumnVector(0, Vector({1.})); }, "GeneralMatrixEigenSparse::AddColumnVector(...): matrix must be in triplet mode !"},
        {[&] { GeneralMatrixTOBdense dense; sparse.AddSubmatrix(dense, 0, 0); }, "GeneralMatrixEigenSparse::AddSubmatrix: invalid SystemMatrixType!"},
    };
    for (const auto& c : refused) { ExpectRuntimeError(c.addition, c.text); }

    Vector x({1., 1., 1.}), result({5., 5., 5.});
    Vector oneItem({1.});
    ExpectRuntimeError([&] { sparse.MultMatrixVectorAdd(x, oneItem); },
                       "GeneralMatrixEigenSparse::MultMatrixVectorAdd(...): matrix number of rows must be equal to size of solution vector");

    // built mode: the transposed product reports and leaves the result as it was
    {
        CaptureOutput capture;
        sparse.MultMatrixTransposedVector(x, result);
        EXPECT_TRUE(TakePendingPythonError());
        EXPECT_NE(capture.Text().find("GeneralMatrixEigenSparse::MultMatrixTransposedVector(...): currently only possible in triplet mode!"),
                  std::string::npos);
        EXPECT_EQ(result[0], 5.);
    }

    sparse.SetAllZero(); // back to triplet mode: additions work again
    EXPECT_FALSE(sparse.IsMatrixBuiltFromTriplets());
    sparse.AddDiagonalMatrix(2., 3, 0, 0);
    EXPECT_EQ(sparse.GetTriplets().size(), 3u);
}

// M a - f of the residual: the fused pass of a built diagonal matrix and the product followed by the
// subtraction of every other matrix give the same bits (a product -0 included), and the same errors
TEST(SystemMatrix, ProductMinusVectorIsTheProductThenTheSubtraction)
{
    const Vector x({2., -0., 0.5}), y({1., 0., -3.});
    auto filled = [](GeneralMatrix& m, bool diagonal, bool build) {
        m.SetNumberOfRowsAndColumns(3, 3);
        m.SetAllZero();
        m.AddDiagonalMatrix(1.5, 3, 0, 0);
        if (!diagonal) { m.AddSubmatrix(Matrix(1, 1, {0.25}), 1., ArrayIndex{0}, ArrayIndex{2}); }
        if (build) { m.FinalizeMatrix(); }
    };
    const struct {
        const char* what;
        bool sparse, diagonal, build;
    } cases[] = {
        {"sparse diagonal, built", true, true, true},
        {"sparse with an entry off the diagonal, built", true, false, true},
        {"sparse diagonal in triplet mode", true, true, false},
        {"dense diagonal", false, true, true},
    };
    for (const auto& c : cases) {
        std::unique_ptr<GeneralMatrix> m;
        if (c.sparse) { m = std::make_unique<GeneralMatrixEigenSparse>(); }
        else { m = std::make_unique<GeneralMatrixTOBdense>(); }
        filled(*m, c.diagonal, c.build);
        Vector expected(3), result(3);
        m->MultMatrixVector(x, expected);
        expected -= y;
        m->MultMatrixVectorSubtract(x, y, result);
        for (Index i = 0; i < 3; i++) {
            EXPECT_EQ(std::signbit(result[i]), std::signbit(expected[i])) << c.what << ", item " << i;
            EXPECT_EQ(result[i], expected[i]) << c.what << ", item " << i;
        }
        EXPECT_EQ(result[1], 0. - 0.) << c.what; // 1.5 * -0 is -0, and -0 + 0 - 0 is +0
        EXPECT_FALSE(std::signbit(result[1])) << c.what;
        Vector shortVector({1.});
        ExpectRuntimeError([&] { m->MultMatrixVectorSubtract(x, shortVector, result); }, "VectorBase::operator-=: incompatible size of vectors");
    }
}

TEST(SparseSystemMatrix, RepeatedPositionsAddUpEverywhere)
{
    GeneralMatrixEigenSparse sparse;
    sparse.SetNumberOfRowsAndColumns(2, 3);
    Matrix block(1, 1, {1.5});
    sparse.AddSubmatrix(block, 1., ArrayIndex{1}, ArrayIndex{2});
    sparse.AddSubmatrix(block, 2., ArrayIndex{1}, ArrayIndex{2});
    sparse.AddColumnVector(0, Vector({1., 0.}));
    EXPECT_EQ(sparse.GetTriplets().size(), 3u); // zero item of the column vector skipped

    Vector x({1., 1., 2.}), y({1., 2.}), result;
    sparse.MultMatrixVector(x, result);
    ASSERT_EQ(result.NumberOfItems(), 2);
    EXPECT_EQ(result[0], 1.);
    EXPECT_EQ(result[1], 9.);
    sparse.MultMatrixTransposedVector(y, result); // 2 x 3 in triplet mode: 3 items
    ASSERT_EQ(result.NumberOfItems(), 3);
    EXPECT_EQ(result[0], 1.);
    EXPECT_EQ(result[1], 0.);
    EXPECT_EQ(result[2], 9.);
    EXPECT_EQ(sparse.GetDenseMatrix()(1, 2), 4.5);

    sparse.FinalizeMatrix();
    EXPECT_EQ(sparse.GetEigenMatrix().nonZeros(), 2);
    EXPECT_EQ(sparse.GetDenseMatrix()(1, 2), 4.5);
    Vector sum({1., 1.});
    sparse.MultMatrixVectorAdd(x, sum);
    EXPECT_EQ(sum[0], 2.);
    EXPECT_EQ(sum[1], 10.);
}

TEST(SparseSystemMatrix, ZeroValuesAndFactorsAsTheAssemblyRulesSay)
{
    GeneralMatrixEigenSparse sparse;
    sparse.SetNumberOfRowsAndColumns(2, 2);
    sparse.AddDiagonalMatrix(0., 2, 0, 0);
    EXPECT_EQ(sparse.GetTriplets().size(), 0u);
    // factor 0: the test for zero is made before the factor, so two zero-valued triplets
    sparse.AddSubmatrix(Matrix(2, 2, {1., 0., 0., 3.}), 0., Range(0, 2), Range(0, 2));
    EXPECT_EQ(sparse.GetTriplets().size(), 2u);
    EXPECT_EQ(sparse.GetTriplets()[1].value(), 0.);
    // NaN is not zero
    sparse.AddColumnVector(1, Vector({std::nan(""), 0.}));
    EXPECT_EQ(sparse.GetTriplets().size(), 3u);

    // SetMatrix keeps the stored size: a larger dense matrix must be sized first
    sparse.SetMatrix(Matrix(3, 3, {1., 0., 0., 0., 1., 0., 0., 0., 1.}));
    EXPECT_EQ(sparse.NumberOfRows(), 2);
    ExpectRuntimeError([&] { sparse.FinalizeMatrix(); },
                       "GeneralMatrixEigenSparse::FinalizeMatrix(): entry (2, 2) lies outside the matrix of size 2 x 2");
    sparse.SetNumberOfRowsAndColumns(3, 3);
    sparse.FinalizeMatrix();
    EXPECT_EQ(sparse.Factorize(), -1);

    sparse.SetAllZero();
    sparse.MultiplyWithFactor(2.);
    sparse.AddDiagonalMatrix(1.5, 3);
    sparse.MultiplyWithFactor(2.); // triplet mode: the triplets
    EXPECT_EQ(sparse.GetTriplets()[2].value(), 3.);
    sparse.FinalizeMatrix();
    sparse.MultiplyWithFactor(2.); // built mode: the compressed values
    EXPECT_EQ(sparse.GetDenseMatrix()(2, 2), 6.);
    EXPECT_EQ(sparse.GetTriplets()[2].value(), 3.);
}

TEST(SparseSystemMatrix, EntriesOutsideTheMatrixAreRefused)
{
    GeneralMatrixEigenSparse sparse;
    sparse.SetNumberOfRowsAndColumns(3, 3);
    Matrix block(1, 1, {1.});
    const std::string outside = "GeneralMatrixEigenSparse::AddSubmatrix(const Matrix&, ...): entry (";
    ExpectRuntimeErrorStartingWith([&] { sparse.AddSubmatrix(block, 1., ArrayIndex{3}, ArrayIndex{0}); }, outside);
    ExpectRuntimeErrorStartingWith([&] { sparse.AddSubmatrix(block, 1., ArrayIndex{0}, ArrayIndex{-1}); }, outside);
    ExpectRuntimeErrorStartingWith([&] { sparse.AddSubmatrix(block, 1., ArrayIndex{0}, ArrayIndex{0}, -1, 0); }, outside);
    ExpectRuntimeErrorStartingWith([&] { sparse.AddSubmatrixTransposed(block, 1., ArrayIndex{0}, ArrayIndex{5}); },
                                   "GeneralMatrixEigenSparse::AddSubmatrixTransposed(const Matrix&, ...): entry (");
    ExpectRuntimeErrorStartingWith([&] { sparse.AddDiagonalMatrix(1., 2, 2, 2); }, "GeneralMatrixEigenSparse::AddDiagonalMatrix(...): entry (");
    ExpectRuntimeErrorStartingWith([&] { sparse.AddColumnVector(3, Vector({1.})); }, "GeneralMatrixEigenSparse::AddColumnVector(...): entry (");
    ExpectRuntimeErrorStartingWith([&] { sparse.AddColumnVector(0, Vector({1., 1., 1., 1.})); },
                                   "GeneralMatrixEigenSparse::AddColumnVector(...): entry (3, 0)");
    // an index list shorter than the block
    ExpectRuntimeError([&] { sparse.AddSubmatrix(Matrix(2, 1, {1., 1.}), 1., ArrayIndex{0}, ArrayIndex{0}); },
                       "ResizableArray<T>::const operator[], i >= numberOfItems");

    // entries of a smaller other matrix shifted out of this one
    GeneralMatrixEigenSparse other;
    other.SetNumberOfRowsAndColumns(2, 2);
    other.AddDiagonalMatrix(1., 2);
    ExpectRuntimeErrorStartingWith([&] { sparse.AddSubmatrix(other, 2, 0); },
                                   "GeneralMatrixEigenSparse::AddSubmatrix(const GeneralMatrix&, ...): entry (");
    sparse.AddSubmatrix(other, 1, 1);
    sparse.AddSubmatrix(sparse, 0, 0); // adding itself doubles the entries
    EXPECT_EQ(sparse.GetDenseMatrix()(2, 2), 2.);

    // shrinking the size after the additions: refused when the triplets are used
    sparse.SetNumberOfRowsAndColumns(2, 2);
    Vector x({1., 1.}), result;
    EXPECT_THROW(sparse.MultMatrixVector(x, result), std::runtime_error);
    EXPECT_THROW(sparse.FinalizeMatrix(), std::runtime_error);
    EXPECT_FALSE(sparse.IsMatrixBuiltFromTriplets());
    EXPECT_THROW(sparse.GetDenseMatrix(), std::runtime_error);
}

namespace {
//! the triplets of a matrix in triplet mode, in list order
std::vector<std::tuple<Index, Index, Real>> TripletList(const GeneralMatrixEigenSparse& m)
{
    std::vector<std::tuple<Index, Index, Real>> list;
    for (const EigenTriplet& t : m.GetTriplets()) { list.emplace_back(t.row(), t.col(), t.value()); }
    return list;
}

} // namespace

TEST(SparseSystemMatrix, BlockOfMarkedRowsAndColumnsGivesTheTripletsOfTheWholeBlock)
{
    // nonzero entries only in rows and columns 1 and 3 (one of their crossings zero)
    const Matrix block(4, 4, {0., 0., 0., 0., //
                              0., 2., 0., -3., //
                              0., 0., 0., 0., //
                              0., 0.5, 0., 0.});
    const Index marked[] = {1, 3};
    struct Case {
        const char* name;
        ArrayIndex ltg;
        Index size; //!< of the system matrix
    };
    const std::vector<Case> cases = {
        {"indices inside", ArrayIndex{5, 0, 2, 4}, 6},
        {"repeated index (two markers on one node)", ArrayIndex{1, 4, 0, 4}, 6},
        {"index list too short", ArrayIndex{5, 0, 2}, 6},
        {"entry outside the matrix", ArrayIndex{0, 1, 2, 3}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeneralMatrixEigenSparse whole, restricted;
        for (GeneralMatrixEigenSparse* m : {&whole, &restricted}) {
            m->SetNumberOfRowsAndColumns(c.size, c.size);
            m->AddDiagonalMatrix(1., 1); // an entry before the block
        }
        const std::string wholeError = RuntimeErrorText([&] { whole.AddSubmatrix(block, -2., c.ltg, c.ltg); });
        const std::string restrictedError = RuntimeErrorText([&] { restricted.AddSubmatrixOfIndices(block, -2., c.ltg, marked, 2); });
        EXPECT_EQ(restrictedError, wholeError); // also the error of a list too short for the zero rows
        EXPECT_EQ(TripletList(restricted), TripletList(whole));
    }
    // the values as the whole block gives them, summed where the list repeats a position
    GeneralMatrixEigenSparse m;
    m.SetNumberOfRowsAndColumns(6, 6);
    m.AddSubmatrixOfIndices(block, -2., cases[1].ltg, marked, 2);
    m.FinalizeMatrix();
    EXPECT_EQ(m.GetDenseMatrix()(4, 4), -4. + 6. - 1.);
    EXPECT_EQ(m.GetTriplets().size(), 3u);

    // no index: nothing added; indices that do not increase or leave the block are refused
    GeneralMatrixEigenSparse r;
    r.SetNumberOfRowsAndColumns(6, 6);
    Matrix zero;
    zero.SetScalarMatrix(4, 0.);
    r.AddSubmatrixOfIndices(zero, 1., cases[0].ltg, marked, 0);
    EXPECT_EQ(r.GetTriplets().size(), 0u);
    const Index decreasing[] = {3, 1}, repeated[] = {1, 1}, outside[] = {1, 4}, negative[] = {-1, 1};
    for (const Index* list : {decreasing, repeated, outside, negative}) {
        ExpectRuntimeErrorStartingWith([&] { r.AddSubmatrixOfIndices(block, 1., cases[0].ltg, list, 2); },
                                       "GeneralMatrixEigenSparse::AddSubmatrixOfIndices(...): index ");
    }
    EXPECT_EQ(r.GetTriplets().size(), 0u);
    r.FinalizeMatrix();
    ExpectRuntimeError([&] { r.AddSubmatrixOfIndices(block, 1., cases[0].ltg, marked, 2); },
                       "GeneralMatrixEigenSparse::AddSubmatrix(const Matrix&, const ArrayIndex& LTGrows, const ArrayIndex& LTGcolumns, ...): only possible in triplet mode!");
}

TEST(SparseSystemMatrix, TransposedBlockWithIndexListsTooShort)
{
    // (LTGrows[j], LTGcolumns[i]) += factor block(i, j), row by row of the block: the entries before
    // the first index missing are added, and an index is needed only for a nonzero entry
    const Matrix block(2, 3, {1., 0., 2., //
                              0., 3., 0.});
    struct Case {
        const char* name;
        ArrayIndex rows, columns;
        std::vector<std::tuple<Index, Index, Real>> triplets;
        std::string error;
    };
    const std::string missing = "ResizableArray<T>::const operator[], i >= numberOfItems";
    const std::vector<Case> cases = {
        {"complete lists", ArrayIndex{0, 1, 2}, ArrayIndex{4, 5}, {{0, 4, 2.}, {2, 4, 4.}, {1, 5, 6.}}, ""},
        {"column list short", ArrayIndex{0, 1, 2}, ArrayIndex{4}, {{0, 4, 2.}, {2, 4, 4.}}, missing},
        {"row list short at a nonzero entry", ArrayIndex{0, 1}, ArrayIndex{4, 5}, {{0, 4, 2.}}, missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeneralMatrixEigenSparse m;
        m.SetNumberOfRowsAndColumns(6, 6);
        EXPECT_EQ(RuntimeErrorText([&] { m.AddSubmatrixTransposed(block, 2., c.rows, c.columns); }), c.error);
        EXPECT_EQ(TripletList(m), c.triplets);
    }
    // a row list short only where the block is zero: complete
    GeneralMatrixEigenSparse m;
    m.SetNumberOfRowsAndColumns(6, 6);
    m.AddSubmatrixTransposed(Matrix(2, 3, {1., 0., 0., 0., 3., 0.}), 1., ArrayIndex{0, 1}, ArrayIndex{4, 5});
    EXPECT_EQ(TripletList(m), (std::vector<std::tuple<Index, Index, Real>>{{0, 4, 1.}, {1, 5, 3.}}));
}

TEST(SparseSystemMatrix, CleanUpMemoryLeavesAnEmptyOneByOneMatrix)
{
    GeneralMatrixEigenSparse sparse;
    AssembleChain(sparse, 50);
    ASSERT_EQ(sparse.Factorize(), -1);
    sparse.CleanUpMemory();
    EXPECT_EQ(sparse.NumberOfRows(), 1);
    EXPECT_EQ(sparse.NumberOfColumns(), 1);
    EXPECT_FALSE(sparse.IsMatrixFactorized());
    EXPECT_FALSE(sparse.IsMatrixBuiltFromTriplets());
    EXPECT_EQ(sparse.GetTriplets().capacity(), 0u);
    const ResizableMatrix d = sparse.GetDenseMatrix();
    ASSERT_EQ(d.NumberOfRows(), 1);
    ASSERT_EQ(d.NumberOfColumns(), 1);
    EXPECT_EQ(d(0, 0), 0.);
    // and it can be used again
    AssembleChain(sparse, 3);
    EXPECT_EQ(sparse.Factorize(), -1);
}

// ---------------------------------------------------------------------------
// matrix containers

namespace {
//! the 3 x 2 matrix [[1, 0], [0, 2], [3, 4]] as a dense and as a sparse container
//! (the sparse one with entry (2, 1) split into two triplets)
void MakeContainers(TOBmath::MatrixContainer& dense, TOBmath::MatrixContainer& sparse)
{
    dense.GetInternalDenseMatrix() = Matrix(3, 2, {1., 0., 0., 2., 3., 4.});
    sparse.SetUseDenseMatrix(false);
    TOBmath::SparseTripletMatrix& s = sparse.GetInternalSparseTripletMatrix();
    s.SetNumberOfRowsAndColumns(3, 2);
    s.AddTriplet({0, 0, 1.});
    s.AddTriplet({1, 1, 2.});
    s.AddTriplet({2, 0, 3.});
    s.AddTriplet({2, 1, 1.});
    s.AddTriplet({2, 1, 3.});
}
} // namespace

TEST(MatrixContainer, DenseAndSparseStorageGiveTheSameProducts)
{
    TOBmath::MatrixContainer dense, sparse;
    MakeContainers(dense, sparse);
    for (TOBmath::MatrixContainer* c : {&dense, &sparse}) {
        SCOPED_TRACE(c->UseDenseMatrix() ? "dense" : "sparse");
        EXPECT_EQ(c->NumberOfRows(), 3);
        EXPECT_EQ(c->NumberOfColumns(), 2);
        const ResizableMatrix d = c->GetDenseMatrix();
        EXPECT_EQ(d(2, 1), 4.);

        Vector x({1., 10.}), result(3);
        c->MultMatrixVector(x, result);
        EXPECT_EQ(result[0], 1.);
        EXPECT_EQ(result[1], 20.);
        EXPECT_EQ(result[2], 43.);
        c->MultMatrixVectorAdd(x, result);
        EXPECT_EQ(result[2], 86.);

        Matrix M(2, 2, {1., 2., 3., 4.}), product;
        c->MultMatrixDenseMatrix(M, product); // A M, 3 x 2
        ASSERT_EQ(product.NumberOfRows(), 3);
        EXPECT_EQ(product(2, 0), 15.);
        EXPECT_EQ(product(2, 1), 22.);
        Matrix N(3, 1, {1., 1., 1.}), productT;
        c->MultDenseMatrixTransposedMatrix(N, productT); // N^T A, 1 x 2
        ASSERT_EQ(productT.NumberOfRows(), 1);
        ASSERT_EQ(productT.NumberOfColumns(), 2);
        EXPECT_EQ(productT(0, 0), 4.);
        EXPECT_EQ(productT(0, 1), 6.);

        c->MultiplyWithFactor(2.);
        EXPECT_EQ(c->GetDenseMatrix()(2, 1), 8.);
    }
    TOBmath::MatrixContainer copy(sparse);
    sparse.MultiplyWithFactor(0.);
    EXPECT_EQ(copy.GetDenseMatrix()(2, 1), 8.);
    EXPECT_FALSE(copy.UseDenseMatrix());
}

TEST(MatrixContainer, RefusalsAndResets)
{
    TOBmath::MatrixContainer fresh;
    EXPECT_TRUE(fresh.UseDenseMatrix());
    EXPECT_EQ(fresh.NumberOfRows(), 0);
    EXPECT_EQ(fresh.NumberOfColumns(), 0);

    TOBmath::MatrixContainer dense, sparse;
    MakeContainers(dense, sparse);
    ExpectRuntimeError([&] { sparse.GetInternalDenseMatrix(); }, "MatrixContainer::GetInternalDenseMatrix failed");
    ExpectRuntimeError([&] { dense.GetInternalSparseTripletMatrix(); }, "MatrixContainer::GetInternalSparseTripletMatrix failed");
    ExpectRuntimeError([&] { dense.GetInternalSparseTripletsAsMatrix(); }, "MatrixContainer::GetInternalSparseTripletsAsMatrix failed");
    const Matrix triplets = sparse.GetInternalSparseTripletsAsMatrix();
    ASSERT_EQ(triplets.NumberOfRows(), 5);
    EXPECT_EQ(triplets(4, 0), 2.);
    EXPECT_EQ(triplets(4, 1), 1.);
    EXPECT_EQ(triplets(4, 2), 3.);

    // sparse products check the triplets against the vectors
    Vector x({1., 1.}), shortResult(2), longResult({9., 9., 9., 9.});
    ExpectRuntimeError([&] { sparse.MultMatrixVector(x, shortResult); }, "VectorBase::operator[]: request of invalid item");
    ExpectRuntimeError([&] { sparse.MultMatrixVector(Vector({1.}), longResult); }, "VectorBase::operator[] const: request of invalid item");
    sparse.MultMatrixVector(x, longResult);
    EXPECT_EQ(longResult[3], 0.);
    ExpectRuntimeError([&] { Matrix r; sparse.MultDenseMatrixTransposedMatrix(Matrix(2, 1, {1., 1.}), r); },
                       "SparseTripletMatrix::MultDenseMatrixTransposedMatrix: inconsistent matrices!");
    ExpectRuntimeError([&] { Matrix r; sparse.MultMatrixDenseMatrix(Matrix(3, 1, {1., 1., 1.}), r); },
                       "SparseTripletMatrix::MultMatrixDenseMatrix: inconsistent matrices!");

    // triplets are stored as given; negative or too large ones are refused where used
    TOBmath::MatrixContainer bad(sparse);
    bad.GetInternalSparseTripletMatrix().AddTriplet({-1, 0, 1.});
    ExpectRuntimeError([&] { bad.GetDenseMatrix(); }, "Matrix::operator()(Index, Index): request of invalid row");
    ExpectRuntimeError([&] { bad.MultMatrixVector(x, longResult); }, "VectorBase::operator[]: request of invalid item");
    ExpectRuntimeError([&] { Matrix r; bad.MultMatrixDenseMatrix(Matrix(2, 1, {1., 1.}), r); },
                       "Matrix::operator()(Index, Index): request of invalid row");
    TOBmath::MatrixContainer bad2(sparse);
    bad2.GetInternalSparseTripletMatrix().AddTriplet({0, 2, 1.});
    ExpectRuntimeError([&] { bad2.GetDenseMatrix(); }, "Matrix::operator()(Index, Index): request of invalid column");

    dense.SetAllZero(); // size kept
    EXPECT_EQ(dense.NumberOfRows(), 3);
    EXPECT_EQ(dense.GetDenseMatrix()(2, 1), 0.);
    sparse.SetAllZero(); // 0 x 0, capacity kept
    EXPECT_EQ(sparse.NumberOfRows(), 0);
    EXPECT_EQ(sparse.GetInternalSparseTripletMatrix().GetTriplets().NumberOfItems(), 0);
    dense.Reset();
    EXPECT_EQ(dense.NumberOfRows(), 0);
    EXPECT_EQ(dense.GetInternalDenseMatrix().MaxAllocatedSize(), 0);
}

// ---------------------------------------------------------------------------
// the container made from a Python object (item parameter conversion)

// the class must be known to the interpreter for casts and instance tests; the
// test program does not load the extension module, so it registers it here
PYBIND11_EMBEDDED_MODULE(matrix_container_test, m)
{
    pybind11::class_<PyMatrixContainer>(m, "MatrixContainer").def(pybind11::init<>());
}

TEST(PyMatrixContainer, ConstructedFromPythonObjects)
{
    namespace py = pybind11;
    py::module_ np = py::module_::import("numpy");
    py::module_::import("matrix_container_test");

    PyMatrixContainer fromList(py::list{});
    EXPECT_TRUE(fromList.UseDenseMatrix());
    EXPECT_EQ(fromList.NumberOfRows(), 0);

    py::object array = np.attr("array")(py::make_tuple(py::make_tuple(1., 2., 3.), py::make_tuple(4., 5., 6.)));
    PyMatrixContainer fromArray(array);
    ASSERT_EQ(fromArray.NumberOfRows(), 2);
    ASSERT_EQ(fromArray.NumberOfColumns(), 3);
    EXPECT_EQ(fromArray.GetDenseMatrix()(1, 2), 6.);

    // another container gives an independent copy, sparse storage included
    PyMatrixContainer sparse;
    sparse.SetWithSparseMatrixCSR(2, 2, np.attr("array")(py::make_tuple(py::make_tuple(1., 0., 2.5))).cast<py::array_t<Real>>());
    py::object pySparse = py::cast(sparse);
    PyMatrixContainer copy(pySparse);
    pySparse.cast<PyMatrixContainer&>().MultiplyWithFactor(0.);
    EXPECT_FALSE(copy.UseDenseMatrix());
    EXPECT_EQ(copy.GetDenseMatrix()(1, 0), 2.5);

    const struct {
        py::object value;
        const char* text;
    } refused[] = {
        {py::list(py::make_tuple(1.)), "MatrixContainer::Constructor list must be empty or numpy array"},
        {np.attr("array")(py::make_tuple(1., 2., 3.)),
         "NumPy2Matrix: failed to convert numpy array to matrix: array must have dimension 2 (rows x columns)"},
        {py::dict(), "MatrixContainer: can only initialize with empty list or with 2D numpy array"},
        {py::make_tuple(), "MatrixContainer: can only initialize with empty list or with 2D numpy array"},
        {py::float_(1.), "MatrixContainer: can only initialize with empty list or with 2D numpy array"},
    };
    for (const auto& c : refused) { ExpectRuntimeError([&] { PyMatrixContainer m(c.value); }, c.text); }
    EXPECT_THROW(PyMatrixContainer(py::list(py::make_tuple("a"))), py::cast_error);
}

// Rows built from triplets in any order, with repeated positions and zeros: the product sums every
// row in the order of its triplets (bit for bit the triplet product), zeros are left out, and a
// triplet outside the size keeps the rows from being built.
TEST(CompressedRowMatrix, ProductsInTripletOrderAndRefusals)
{
    TOBmath::SparseTripletMatrix s;
    s.SetNumberOfRowsAndColumns(3, 3);
    for (const TOBmath::Triplet& t : {TOBmath::Triplet{2, 0, 1e16}, TOBmath::Triplet{0, 1, 2.}, TOBmath::Triplet{2, 2, 1.},
                                      TOBmath::Triplet{1, 1, 0.}, TOBmath::Triplet{2, 0, -1e16}, TOBmath::Triplet{0, 0, 1.}}) {
        s.AddTriplet(t);
    }
    TOBmath::CompressedRowMatrix rows;
    EXPECT_FALSE(rows.IsValid());
    ASSERT_TRUE(rows.Build(s, 3, 3));
    EXPECT_EQ(rows.RowStart()[3], 5); // the zero is left out
    Vector x({1., 10., 1.}), fromRows({0., 5., 0.}), fromTriplets({0., 5., 0.});
    rows.MultMatrixVectorAdd(x, fromRows);
    TOBmath::MatrixContainer container;
    container.SetUseDenseMatrix(false);
    container.GetInternalSparseTripletMatrix() = s;
    container.MultMatrixVectorAdd(x, fromTriplets);
    // row 2 in triplet order: ((0 + 1e16) + 1) - 1e16 = 0, not 1
    EXPECT_EQ(fromRows[2], 0.);
    for (Index i = 0; i < 3; i++) { EXPECT_EQ(fromRows[i], fromTriplets[i]); }
    EXPECT_EQ(fromRows[0], 21.);
    EXPECT_EQ(fromRows[1], 5.);

    Vector shortX({1., 2.});
    EXPECT_THROW(rows.MultMatrixVectorAdd(shortX, fromRows), std::runtime_error);
    EXPECT_THROW(rows.MultMatrixVectorAdd(fromRows, fromRows), std::runtime_error);
    s.AddTriplet({3, 0, 1.});
    EXPECT_FALSE(rows.Build(s, 3, 3));
    EXPECT_FALSE(rows.IsValid());
    EXPECT_THROW(rows.MultMatrixVectorAdd(x, fromRows), std::runtime_error);
}
