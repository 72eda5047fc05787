// LU factors computed again with a kept structure and pivot order (see the header).
#include "foundation/SparseRefactorization.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

void SparseRefactorization::Clear()
{
    n = 0;
    factorized = false;
    updateOperations = 0;
    structureNonZeros = 0;
    std::vector<int>().swap(rowPosition);
    std::vector<int>().swap(columnOfPosition);
    std::vector<int>().swap(lStart);
    std::vector<int>().swap(lIndex);
    std::vector<double>().swap(lValue);
    for (std::vector<int>* v : {&entryPosition, &uStart, &uIndex, &uSlot, &uRowStart, &uRowColumn}) { std::vector<int>().swap(*v); }
    std::vector<double>().swap(uRowValue);
    std::vector<double>().swap(inverseDiagonal);
    std::vector<double>().swap(work);
    std::vector<double>().swap(solveWork);
}

namespace {
//! v != 0. (true for a NaN too) as one integer test of its bits without the sign: a floating-point
//! comparison branches twice, once more for the unordered case
inline bool NonZero(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    return (bits << 1) != 0;
}
//! inverse of the permutation positions of size n into inverse; false if it is not a permutation
bool InvertPermutation(const int* positions, int n, std::vector<int>& inverse)
{
    inverse.assign(static_cast<size_t>(n), -1);
    for (int i = 0; i < n; i++) {
        const int p = positions[i];
        if (p < 0 || p >= n || inverse[static_cast<size_t>(p)] != -1) { return false; }
        inverse[static_cast<size_t>(p)] = i;
    }
    return true;
}
//! the structure of the columns (start, index) of size n by rows: rowStart, the column of each entry,
//! and for each entry of the columns its place in the rows (slot)
void ByRows(const std::vector<int>& start, const std::vector<int>& index, int n, std::vector<int>& rowStart, std::vector<int>& rowColumn,
            std::vector<int>& slot)
{
    rowStart.assign(static_cast<size_t>(n) + 1, 0);
    for (int i : index) { rowStart[static_cast<size_t>(i) + 1]++; }
    for (size_t i = 0; i < static_cast<size_t>(n); i++) { rowStart[i + 1] += rowStart[i]; }
    rowColumn.resize(index.size());
    slot.resize(index.size());
    std::vector<int> next(rowStart.begin(), rowStart.end() - 1);
    for (int column = 0; column < n; column++) {
        for (int p = start[static_cast<size_t>(column)]; p < start[static_cast<size_t>(column) + 1]; p++) {
            const int t = next[static_cast<size_t>(index[static_cast<size_t>(p)])]++;
            rowColumn[static_cast<size_t>(t)] = column;
            slot[static_cast<size_t>(p)] = t;
        }
    }
}
} // namespace

bool SparseRefactorization::Analyze(const Matrix& a, const int* rowPositions, const int* columnPositions, double pivotThreshold)
{
    factorized = false;
    n = 0;
    if (a.rows() != a.cols() || !a.isCompressed() || a.cols() > static_cast<Eigen::Index>(std::numeric_limits<int>::max())) { return false; }
    const int size = static_cast<int>(a.cols());
    std::vector<int> rowOfPosition;
    if (!InvertPermutation(columnPositions, size, columnOfPosition) || !InvertPermutation(rowPositions, size, rowOfPosition)) { return false; }
    rowPosition.assign(rowPositions, rowPositions + size);
    threshold = pivotThreshold;

    // structure of column k of L and U: the rows reached from the entries of column k of B through the
    // columns of L already known (an entry in row i < k brings in the rows of column i of L)
    const int* outer = a.outerIndexPtr();
    const int* inner = a.innerIndexPtr();
    std::vector<int> mark(static_cast<size_t>(size), -1), reached;
    reached.reserve(static_cast<size_t>(size));
    lStart.assign(1, 0);
    uStart.assign(1, 0);
    lIndex.clear();
    uIndex.clear();
    updateOperations = 0;
    for (int k = 0; k < size; k++) {
        reached.clear();
        const int column = columnOfPosition[static_cast<size_t>(k)];
        for (int p = outer[column]; p < outer[column + 1]; p++) {
            const int i = rowPosition[static_cast<size_t>(inner[p])];
            if (mark[static_cast<size_t>(i)] != k) {
                mark[static_cast<size_t>(i)] = k;
                reached.push_back(i);
            }
        }
        for (size_t t = 0; t < reached.size(); t++) {
            const int i = reached[t];
            if (i >= k) { continue; }
            for (int q = lStart[static_cast<size_t>(i)]; q < lStart[static_cast<size_t>(i) + 1]; q++) {
                const int j = lIndex[static_cast<size_t>(q)];
                if (mark[static_cast<size_t>(j)] != k) {
                    mark[static_cast<size_t>(j)] = k;
                    reached.push_back(j);
                }
            }
        }
        if (mark[static_cast<size_t>(k)] != k) { return false; } // no pivot possible in this column
        std::sort(reached.begin(), reached.end());
        const auto diagonalEntry = std::lower_bound(reached.begin(), reached.end(), k);
        for (auto it = reached.begin(); it != diagonalEntry; ++it) {
            uIndex.push_back(*it);
            updateOperations += static_cast<size_t>(lStart[static_cast<size_t>(*it) + 1] - lStart[static_cast<size_t>(*it)]);
        }
        lIndex.insert(lIndex.end(), diagonalEntry + 1, reached.end());
        if (lIndex.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
            uIndex.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
            return false;
        }
        lStart.push_back(static_cast<int>(lIndex.size()));
        uStart.push_back(static_cast<int>(uIndex.size()));
    }
    lValue.assign(lIndex.size(), 0.);
    uRowValue.assign(uIndex.size(), 0.);
    inverseDiagonal.assign(static_cast<size_t>(size), 0.);
    work.assign(static_cast<size_t>(size), 0.);
    solveWork.assign(static_cast<size_t>(size), 0.);
    ByRows(uStart, uIndex, size, uRowStart, uRowColumn, uSlot);
    entryPosition.resize(static_cast<size_t>(a.nonZeros()));
    for (Eigen::Index p = 0; p < a.nonZeros(); p++) { entryPosition[static_cast<size_t>(p)] = rowPosition[static_cast<size_t>(inner[p])]; }
    structureNonZeros = a.nonZeros();
    n = size;
    return true;
}

bool SparseRefactorization::Refactorize(const Matrix& a)
{
    factorized = false;
    if (n == 0 || a.cols() != n || a.rows() != n || !a.isCompressed() || a.nonZeros() != structureNonZeros) { return false; }
    const int* outer = a.outerIndexPtr();
    const double* values = a.valuePtr();
    const int* positionOf = entryPosition.data();
    const int* lS = lStart.data();
    const int* lI = lIndex.data();
    double* lV = lValue.data();
    const int* uS = uStart.data();
    const int* uI = uIndex.data();
    const int* uT = uSlot.data();
    double* uV = uRowValue.data();
    double* x = work.data(); // zero outside the column being eliminated
    for (int k = 0; k < n; k++) {
        const int column = columnOfPosition[static_cast<size_t>(k)];
        // the growth test in one sum: the magnitudes of the column's entries of U and its pivot, divided
        // by growthLimit, minus those of the matrix's column; negative while the factors stay within the limit
        double excess = 0.;
        for (int p = outer[column]; p < outer[column + 1]; p++) {
            const double value = values[p];
            x[positionOf[p]] = value;
            excess -= std::abs(value);
        }
        for (int p = uS[k]; p < uS[k + 1]; p++) {
            const int i = uI[p];
            const double xi = x[i];
            x[i] = 0.;
            uV[uT[p]] = xi;
            excess += std::abs(xi) * (1. / growthLimit);
            if (NonZero(xi)) {
                for (int q = lS[i]; q < lS[i + 1]; q++) { x[lI[q]] -= lV[q] * xi; }
            }
        }
        const double pivot = x[k];
        x[k] = 0.;
        const double inverse = 1. / pivot;
        double largest = 0.;
        for (int q = lS[k]; q < lS[k + 1]; q++) {
            double& xq = x[lI[q]];
            largest = std::max(largest, std::abs(xq));
            lV[q] = xq * inverse;
            xq = 0.;
        }
        excess += std::abs(pivot) * (1. / growthLimit);
        // both tests compare strictly: a zero pivot fails the first. The candidates are below pivot /
        // threshold when it passes, so the growth test leaves them out. A NaN of the column makes the
        // excess NaN (a sum carries it along, where a largest value drops it); an infinity makes it NaN or
        // infinite, or largest infinite, and so does one that arises in the elimination: the tests fail
        if (!(std::abs(pivot) > threshold * largest) || !(excess < 0.)) { return false; }
        inverseDiagonal[static_cast<size_t>(k)] = inverse;
    }
    factorized = true;
    return true;
}

void SparseRefactorization::Solve(const double* b, double* x)
{
    double* y = solveWork.data();
    const int* lS = lStart.data();
    const int* lI = lIndex.data();
    const double* lV = lValue.data();
    const int* uS = uRowStart.data();
    const int* uC = uRowColumn.data();
    const double* uV = uRowValue.data();
    const double* inverse = inverseDiagonal.data();
    const int* position = rowPosition.data();
    const int* column = columnOfPosition.data();
    for (int r = 0; r < n; r++) { y[position[r]] = b[r]; }
    // L y = P_r b by columns: each row of y takes the products of its row of L in the order of the
    // columns, as a sum per row would
    for (int j = 0; j < n; j++) {
        const double yj = y[j];
        for (int q = lS[j]; q < lS[j + 1]; q++) { y[lI[q]] -= lV[q] * yj; }
    }
    // U z = y row by row from the last; each z is in its place in x as soon as it is known (x may be b,
    // which has been read)
    for (int i = n - 1; i >= 0; i--) {
        double sum = y[i];
        for (int t = uS[i]; t < uS[i + 1]; t++) { sum -= uV[t] * y[uC[t]]; }
        const double z = sum * inverse[i];
        y[i] = z;
        x[column[i]] = z;
    }
}
