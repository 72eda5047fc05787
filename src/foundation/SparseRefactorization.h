// LU factors of a sparse matrix computed again for new values with the structure and the pivot order
// of an earlier factorization.
//
// A Newton iteration factorizes matrices of one structure many times, and the pivots chosen for one of
// them are nearly always good for the next. The supernodal sparse LU searches pivots and the structure
// of the factors anew each time (depth-first searches, pruning, supernode detection); here that search is
// made once (Analyze, from the permutations of a successful factorization), and each later factorization
// (Refactorize) is the numeric left-looking elimination over the kept structure only.
//
// Threshold test: each pivot must be more than pivotThreshold times the largest candidate of its
// column (the entries of the rows not yet eliminated). A threshold below the one of the pivoting
// factorization lets pivots it took near its threshold pass while the values change a little.
//
// Growth test: pivots that each pass their threshold test can still multiply the entries of the factors
// column after column (a multiplier of 20 in each of a dozen eliminations makes entries of 1e16 from
// entries of 1: the solution is noise). In each column the sum of the magnitudes of its entries of U
// and its pivot must stay below growthLimit times the sum of the magnitudes of the matrix's column
// (the candidates are below the pivot over the threshold). A sum carries a NaN or an infinity of the
// column along, so these fail too.
//
// A pivot or a column that fails makes Refactorize return false: the caller factorizes with pivot
// search again and analyzes anew with its permutations.
//
// Storage: B = P_r A P_c^T is factorized as L U, with L unit lower triangular (strict part by
// columns) and U upper triangular (the inverses of its diagonal apart, strict part by rows, columns
// ascending). Each array is laid out in the order a pass reads it, so that a solve streams through
// contiguous storage once per triangle: the forward solve goes through L by columns (the update of the
// rows below each entry of y), in the order the refactorization writes and reads L; the backward solve
// goes through U by rows (a sum per row), and the refactorization, which never reads U, writes each of
// its values at its place in the rows. Both give the operations of a solve by rows in their order.
#ifndef TOBREL_SPARSE_REFACTORIZATION_H
#define TOBREL_SPARSE_REFACTORIZATION_H

#include <Eigen/SparseCore>

#include <cstddef>
#include <limits>
#include <vector>

class SparseRefactorization
{
public:
    typedef Eigen::SparseMatrix<double, Eigen::ColMajor, int> Matrix;

    //! growth allowed for a column of the factors against the matrix's column (see the growth test
    //! above). The backward error of a solve is about the growth times the rounding unit (1.1e-16):
    //! 1e5 keeps it near 1e-11, eleven of sixteen digits, a thousandth of Newton's default relative
    //! tolerance. The pivot search (multipliers up to 10, so up to 11 times per elimination in
    //! principle) gives factors whose growth stays below 70 on all models of the tests and benchmarks:
    //! sound kept pivots stay far from the limit.
    static constexpr double growthLimit = 1e5;

    //! structure of the factors of the compressed square matrix a (its structure, the values do not
    //! matter) with the pivot order of a factorization: row r of a is eliminated at position
    //! rowPositions[r], column c at columnPositions[c]. False (nothing kept) if the permutations are not
    //! permutations of a's size or a pivot position gets no entry.
    bool Analyze(const Matrix& a, const int* rowPositions, const int* columnPositions, double pivotThreshold);
    //! Analyze, then the factors of a's values (Refactorize)
    bool Build(const Matrix& a, const int* rowPositions, const int* columnPositions, double pivotThreshold)
    {
        return Analyze(a, rowPositions, columnPositions, pivotThreshold) && Refactorize(a);
    }

    //! factors of a's values; a has the structure Analyze was given. False (the factors are then
    //! unusable until the next Refactorize) if a pivot fails the threshold test or a column the growth
    //! test, or a value of a is not finite.
    bool Refactorize(const Matrix& a);

    //! x = A^{-1} b of the last successful factorization; x may be b
    void Solve(const double* b, double* x);

    //! true if the factors of the last Refactorize are valid
    bool IsFactorized() const { return factorized; }
    //! forgets the structure and releases the memory
    void Clear();

    //! entries of L (without its unit diagonal) and U
    std::size_t NonZeros() const { return lIndex.size() + uIndex.size() + inverseDiagonal.size(); }
    //! multiply-adds of one factorization (the updates of the left-looking elimination)
    std::size_t UpdateOperations() const { return updateOperations; }

private:
    int n = 0;
    double threshold = 0.;
    bool factorized = false;
    std::vector<int> rowPosition;      //!< position of each row of A in B
    std::vector<int> columnOfPosition; //!< column of A at each position of B
    std::vector<int> entryPosition;    //!< for each entry of A (its compressed storage), the position of its row in B
    std::vector<int> lStart, lIndex;   //!< strict lower part of L by columns (rows of B)
    std::vector<double> lValue;
    std::vector<int> uStart, uIndex;   //!< strict upper part of U by columns, rows ascending (the refactorization's order)
    std::vector<int> uSlot;            //!< place of each of these entries in the rows below
    std::vector<int> uRowStart, uRowColumn; //!< the strict upper part of U by rows, columns ascending
    std::vector<double> uRowValue;
    std::vector<double> inverseDiagonal; //!< inverses of the diagonal of U (the pivots)
    std::vector<double> work;        //!< dense column, all zero between calls
    std::vector<double> solveWork;   //!< the right-hand side in the order of B
    Eigen::Index structureNonZeros = 0; //!< entries of the matrix Analyze was given
    std::size_t updateOperations = 0;
};

#endif
