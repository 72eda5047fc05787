// Sparse system matrix: factorization and solution by the sparse LU (a translation unit of their own, so
// that the code generated for the solver does not depend on the assembly code around it).
#include "foundation/GeneralMatrixEigenSparse.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

Index GeneralMatrixEigenSparse::FailedEquationIndex() const
{
    // the solver reports "... ZERO COLUMN AT <k>", k counting from 1 in the
    // permuted column order; map it back to the column of the matrix as assembled
    if (!solver) { return 0; }
    const std::string& message = solver->lastErrorMessage();
    const size_t position = message.find("ZERO COLUMN AT ");
    if (position == std::string::npos) { return 0; }
    const long permutedColumn = std::strtol(message.c_str() + position + 15, nullptr, 10) - 1;
    const auto& permutation = solver->colsPermutation().indices();
    for (Eigen::Index i = 0; i < permutation.size(); i++) {
        if (permutation(i) == permutedColumn) { return static_cast<Index>(i); }
    }
    if (permutedColumn >= 0 && permutedColumn <= numberOfRows) { return static_cast<Index>(permutedColumn); }
    return 0;
}

Index GeneralMatrixEigenSparse::Factorize(bool /*ignoreRedundantEquations*/, Index /*redundantEquationsStart*/)
{
    if (!matrixBuiltFromTriplets) {
        throw std::runtime_error("GeneralMatrixEigenSparse::Factorize(): matrix must be built before factorization!");
    }
    if (numberOfRows != numberOfColumns) {
        throw std::runtime_error("GeneralMatrixEigenSparse::Factorize(): matrix must be square, but has size " +
                                 std::to_string(numberOfRows) + " x " + std::to_string(numberOfColumns));
    }
    matrixIsFactorized = false;
    if (numberOfRows == 0) { // nothing to factorize
        matrixIsFactorized = true;
        return -1;
    }
    if (analyzedStructureVersion != structureVersion) { // the ordering depends on the structure only
        denseRows.clear();
        const std::vector<bool> dense = BorderedOrdering<int>::DenseIndices(sparseMatrix);
        for (size_t i = 0; i < dense.size(); i++) {
            if (dense[i]) { denseRows.push_back(static_cast<int>(i)); }
        }
        denseRowScales.assign(denseRows.size(), 1.);
        AnalyzedSolver();
        analyzedStructureVersion = structureVersion;
    }
    if (!denseRows.empty()) { ScaleDenseRows(); }
    const EigenSparseMatrix& m = denseRows.empty() ? sparseMatrix : scaledMatrix;
    if (refactorizationStructureVersion == structureVersion) { // structure and pivots kept: new values only
        if (refactorization.Refactorize(m)) {
            refactorizations++;
            solveByRefactorization = true;
            matrixIsFactorized = true;
            return -1;
        }
        refactorizationStructureVersion = -1; // a pivot failed: searched again below
        refactorizationFailures++;
    }
    solveByRefactorization = false;
    for (const double threshold : {pivotThreshold, 1.}) {
        PivotingSolver& lu = AnalyzedSolver();
        lu.setPivotThreshold(threshold);
        lu.factorize(m);
        if (lu.info() != Eigen::Success) {
            analyzedStructureVersion = -1; // a failed factorization starts from a fresh analysis next time
            solverAnalyzedVersion = -1;
            return FailedEquationIndex();
        }
        matrixIsFactorized = true;
        factorNonZeros = static_cast<Index>(lu.nnzL() + lu.nnzU());
        // the factors once more over the structure of these pivots: for the solves, and kept for the next factorizations
        solveByRefactorization = AnalyzeRefactorization(m);
        // kept pivots pass their threshold test right after the search; if these factors failed the
        // growth test (each elimination of the search may multiply entries by up to 1 + 1/threshold),
        // the pivots are searched once more by partial pivoting, whose multipliers are at most 1
        if (solveByRefactorization || refactorizationDeclinedVersion == structureVersion) { break; }
    }
    // the kept pivots serve: the pivot search's factors and work storage go, unless kept pivots of this
    // structure have failed before: then the search is needed again, and its analysis (the ordering) is kept
    const bool keptPivotsFailed = failuresStructureVersion == structureVersion && refactorizationFailures > 0;
    if (solveByRefactorization && !PatternChangesBetweenAssemblies() && !keptPivotsFailed) {
        solver.reset();
        solverAnalyzedVersion = -1;
    }
    return -1;
}

GeneralMatrixEigenSparse::PivotingSolver& GeneralMatrixEigenSparse::AnalyzedSolver()
{
    if (!solver) { solver = std::make_unique<PivotingSolver>(); }
    if (solverAnalyzedVersion != structureVersion) { // the ordering depends on the structure only
        solver->analyzePattern(sparseMatrix);
        solverAnalyzedVersion = structureVersion;
        pivotSearchAnalyses++;
    }
    return *solver;
}

namespace {
//! the refactorization is used where its eliminations are short: at most this many multiply-adds per entry
//! of the factors (a band of up to about twice this width); longer ones are the supernodal solver's strength
const std::size_t refactorizationOperationsPerEntry = 16;
//! a structure whose kept pivots failed more than this many times, and in more than a fifth of the
//! refactorizations, is left to the pivoting solver alone
const long refactorizationFailuresAllowed = 8;
} // namespace

bool GeneralMatrixEigenSparse::AnalyzeRefactorization(const EigenSparseMatrix& m)
{
    if (refactorizationDeclinedVersion == structureVersion) { return false; }
    if (failuresStructureVersion != structureVersion) {
        refactorizationFailures = 0;
        refactorizations = 0;
        failuresStructureVersion = structureVersion;
    }
    if ((refactorizationFailures > refactorizationFailuresAllowed && 4 * refactorizationFailures > refactorizations) ||
        !refactorization.Analyze(m, solver->rowsPermutation().indices().data(), solver->colsPermutation().indices().data(), keptPivotThreshold) ||
        refactorization.UpdateOperations() > refactorizationOperationsPerEntry * refactorization.NonZeros()) {
        refactorization.Clear();
        refactorizationDeclinedVersion = structureVersion;
        return false;
    }
    if (!refactorization.Refactorize(m)) {
        refactorizationFailures++;
        return false;
    }
    refactorizations++;
    refactorizationStructureVersion = structureVersion;
    return true;
}

void GeneralMatrixEigenSparse::SolveFactorized(const double* b, double* x)
{
    if (solveByRefactorization) {
        refactorization.Solve(b, x);
        return;
    }
    Eigen::Map<const Eigen::VectorXd> bMap(b, numberOfRows);
    Eigen::Map<Eigen::VectorXd> xMap(x, numberOfRows);
    if (b == x) {
        tempVector = solver->solve(bMap); // reallocates only when the size changes
        xMap = tempVector;
    } else {
        xMap = solver->solve(bMap);
    }
}

void GeneralMatrixEigenSparse::ScaleDenseRows()
{
    // largest entry of each column in its sparse rows; a dense row is scaled so that none of its
    // entries exceeds a thousandth of that, which keeps it from taking pivots (it still takes them
    // in columns without sparse entries). Powers of two: the scaling is exact.
    const int n = static_cast<int>(sparseMatrix.cols());
    if (scaledMatrix.rows() != n || scaledMatrix.cols() != n || scaledMatrix.nonZeros() != sparseMatrix.nonZeros()) {
        scaledMatrix = sparseMatrix;
    } else { // same structure (kept across factorizations): values only
        std::copy(sparseMatrix.innerIndexPtr(), sparseMatrix.innerIndexPtr() + sparseMatrix.nonZeros(), scaledMatrix.innerIndexPtr());
        std::copy(sparseMatrix.outerIndexPtr(), sparseMatrix.outerIndexPtr() + n + 1, scaledMatrix.outerIndexPtr());
        std::copy(sparseMatrix.valuePtr(), sparseMatrix.valuePtr() + sparseMatrix.nonZeros(), scaledMatrix.valuePtr());
    }
    const int* outer = sparseMatrix.outerIndexPtr();
    const int* inner = sparseMatrix.innerIndexPtr();
    const double* values = sparseMatrix.valuePtr();
    // denseSlot[i]: slot of row i in denseRows, -1 for sparse rows
    tempVector.setConstant(n, -1.);
    for (size_t d = 0; d < denseRows.size(); d++) { tempVector[denseRows[d]] = static_cast<double>(d); }
    std::vector<double>& ratio = denseRowScales; // largest |dense entry| / column's sparse maximum
    std::fill(ratio.begin(), ratio.end(), 0.);
    for (int column = 0; column < n; column++) {
        if (tempVector[column] >= 0.) { continue; } // dense columns are eliminated last
        double sparseMax = 0.;
        for (int k = outer[column]; k < outer[column + 1]; k++) {
            if (tempVector[inner[k]] < 0.) { sparseMax = std::max(sparseMax, std::fabs(values[k])); }
        }
        if (sparseMax == 0.) { continue; }
        for (int k = outer[column]; k < outer[column + 1]; k++) {
            const double slot = tempVector[inner[k]];
            if (slot >= 0.) {
                double& r = ratio[static_cast<size_t>(slot)];
                r = std::max(r, std::fabs(values[k]) / sparseMax);
            }
        }
    }
    for (double& r : ratio) {
        int exponent = 0;
        std::frexp(1e-3 / std::max(r, 1e-300), &exponent);
        r = std::ldexp(1., std::max(-200, std::min(0, exponent - 1))); // scale * ratio <= 1e-3
    }
    double* scaled = scaledMatrix.valuePtr();
    for (int column = 0; column < n; column++) {
        for (int k = outer[column]; k < outer[column + 1]; k++) {
            const double slot = tempVector[inner[k]];
            if (slot >= 0.) { scaled[k] *= denseRowScales[static_cast<size_t>(slot)]; }
        }
    }
}

void GeneralMatrixEigenSparse::Solve(const Vector& rhs, Vector& solution)
{
    if (!matrixIsFactorized) {
        throw std::runtime_error("GeneralMatrixEigenSparse::Solve( ...): matrix is not factorized!");
    }
    if (rhs.NumberOfItems() < numberOfRows) {
        throw std::runtime_error("GeneralMatrixEigenSparse::Solve(...): right-hand side has " +
                                 std::to_string(rhs.NumberOfItems()) + " items, the matrix " +
                                 std::to_string(numberOfRows) + " rows");
    }
    if (numberOfRows == 0) {
        solution.SetNumberOfItems(0);
        return;
    }
    if (!denseRows.empty()) { // the factorized matrix has its dense rows scaled
        scaledRhs = Eigen::Map<const Eigen::VectorXd>(rhs.GetDataPointer(), numberOfRows);
        for (size_t d = 0; d < denseRows.size(); d++) { scaledRhs[denseRows[d]] *= denseRowScales[d]; }
        solution.SetNumberOfItems(numberOfRows);
        SolveFactorized(scaledRhs.data(), solution.GetDataPointer());
        return;
    }
    if (&rhs != &solution) { solution.SetNumberOfItems(numberOfRows); }
    SolveFactorized(rhs.GetDataPointer(), solution.GetDataPointer());
}
