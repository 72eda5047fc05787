// A sparse matrix bordered by a few dense rows and columns (the frame coordinates of a
// floating-frame body coupled to all mesh coordinates) must factorize with factors that grow
// linearly in its size, and solve as the dense solver does.
#include <gtest/gtest.h>

#include "foundation/GeneralMatrix.h"
#include "foundation/GeneralMatrixEigenSparse.h"

#include <cmath>
#include <vector>

namespace {

const Index borderSize = 7;

//! calls add(row, column, value) for each entry of a bordered matrix of size n + borderSize + 1:
//! a tridiagonal block of size n, borderSize dense rows and columns coupled to all of it with entries
//! larger than the block's diagonal, and one last index with zero diagonal coupled to four border
//! indices only (a constraint on the frame coordinates)
template <typename Add>
void BorderedEntries(Index n, Add add)
{
    for (Index j = 0; j < n; j++) {
        add(j, j, 4. + std::sin(0.3 * j));
        if (j > 0) { add(j, j - 1, -1.); }
        if (j + 1 < n) { add(j, j + 1, -1.5); }
        for (Index b = 0; b < borderSize; b++) {
            add(n + b, j, 20. + 5. * std::sin(j + 2. * b));
            add(j, n + b, 30. + 5. * std::cos(3. * j + b));
        }
    }
    for (Index b = 0; b < borderSize; b++) {
        for (Index c = 0; c < borderSize; c++) { add(n + b, n + c, b == c ? 1000. * n : 1. + b + 0.5 * c); }
    }
    const Index constraint = n + borderSize;
    for (Index b = 0; b < 4; b++) {
        add(constraint, n + b, 1. + b);
        add(n + b, constraint, 1. + b);
    }
}

void AssembleBordered(GeneralMatrix& m, Index n)
{
    const Index size = n + borderSize + 1;
    m.SetNumberOfRowsAndColumns(size, size);
    m.SetAllZero();
    ResizableMatrix one(1, 1);
    ArrayIndex row, column;
    row.SetNumberOfItems(1);
    column.SetNumberOfItems(1);
    BorderedEntries(n, [&](Index i, Index j, Real value) {
        one(0, 0) = value;
        row[0] = i;
        column[0] = j;
        m.AddSubmatrix(one, 1., row, column);
    });
    m.FinalizeMatrix();
}

Vector RightHandSide(Index size)
{
    Vector rhs(size);
    for (Index i = 0; i < size; i++) { rhs[i] = std::cos(0.7 * i) + 0.1 * i; }
    return rhs;
}

} // namespace

TEST(SparseBorderedMatrix, SolvesAsTheDenseSolver)
{
    const Index n = 150;
    const Index size = n + borderSize + 1;
    GeneralMatrixEigenSparse sparse;
    GeneralMatrixTOBdense dense;
    AssembleBordered(sparse, n);
    AssembleBordered(dense, n);
    ASSERT_EQ(sparse.Factorize(), -1);
    ASSERT_EQ(dense.Factorize(), -1);
    const Vector rhs = RightHandSide(size);
    Vector xSparse, xDense;
    sparse.Solve(rhs, xSparse);
    dense.Solve(rhs, xDense);
    Real largest = 0.;
    for (Index i = 0; i < size; i++) { largest = std::max(largest, std::fabs(xDense[i])); }
    for (Index i = 0; i < size; i++) { EXPECT_NEAR(xSparse[i], xDense[i], 1e-10 * largest) << "index " << i; }
}

TEST(SparseBorderedMatrix, FactorsGrowLinearlyAndStayAccurate)
{
    // a pivot taken in a dense row fills the factors: their size then grows with n^2
    std::vector<Index> sizes = {1000, 4000};
    std::vector<Real> factorEntries;
    for (Index n : sizes) {
        GeneralMatrixEigenSparse m;
        AssembleBordered(m, n);
        const Index size = n + borderSize + 1;
        const Index matrixEntries = static_cast<Index>(m.GetEigenMatrix().nonZeros());
        ASSERT_EQ(m.Factorize(), -1);
        factorEntries.push_back(static_cast<Real>(m.FactorNonZeros()));
        EXPECT_LT(m.FactorNonZeros(), 4 * matrixEntries) << "n = " << n;

        // residual of the solve against the assembled matrix
        const Vector rhs = RightHandSide(size);
        Vector x(size), residual(size);
        m.Solve(rhs, x);
        std::vector<Real> ax(static_cast<size_t>(size), 0.);
        Real scale = 0.;
        BorderedEntries(n, [&](Index i, Index j, Real value) {
            ax[static_cast<size_t>(i)] += value * x[j];
            scale = std::max(scale, std::fabs(value * x[j]));
        });
        for (Index i = 0; i < size; i++) { EXPECT_NEAR(ax[static_cast<size_t>(i)], rhs[i], 1e-10 * scale) << "n = " << n << ", row " << i; }
    }
    EXPECT_LT(factorEntries[1] / factorEntries[0], 1.5 * sizes[1] / sizes[0]);
}
