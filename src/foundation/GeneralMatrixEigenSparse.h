// Sparse system matrix. In triplet mode the additions append (row, column,
// value) triplets, zero values skipped, so assembly costs only appends; the
// triplet list keeps its capacity across SetAllZero, so a Newton loop of
// unchanged structure stops allocating after its first assembly.
// FinalizeMatrix builds the compressed column-major matrix (built mode), which
// is factorized with a sparse LU (COLAMD ordering) and solved with.
//
// A Newton loop assembles the same positions in the same order again and
// again. FinalizeMatrix therefore remembers where each triplet landed in the
// compressed storage; when the next triplet list has the same positions in the
// same order (each triplet lies at the row and column of the entry its place in
// the list had: read from the compressed structure, no copy of the positions is
// kept), the values are scattered into the kept structure (first triplet
// of a position assigned, later ones added, in list order: the sums of a fresh
// build, bit for bit). Factorize reuses the ordering and symbolic analysis as
// long as the compressed structure has not been rebuilt.
//
// Zero values are skipped where they are added, so entries that happen to be
// exactly zero in one iteration (a difference quotient, a sine at zero) drop
// out of the list. A list whose positions all lie in the kept structure fills
// it (positions without a triplet hold an explicit zero) without a rebuild; a
// list with a new position rebuilds the structure as the union of the kept one
// and the new positions. The structure of a matrix of unchanged size therefore
// only grows, and a Newton loop analyses its pattern once the positions have
// all appeared.
//
// Every triplet is checked against the matrix size where it is added and again
// when it is used (FinalizeMatrix, products, dense copy): an entry outside the
// matrix is refused with a runtime error and never reaches the compressed
// storage.
#pragma once

#include "foundation/BorderedOrdering.h"
#include "foundation/GeneralMatrix.h"

#include <Eigen/Sparse>
#include <Eigen/SparseLU>
#include <vector>

typedef Eigen::Triplet<double, int> EigenTriplet;
typedef Eigen::SparseMatrix<double, Eigen::ColMajor, int> EigenSparseMatrix;

class GeneralMatrixEigenSparse : public GeneralMatrix
{
protected:
    bool matrixBuiltFromTriplets = false; //!< built mode: sparseMatrix valid, additions refused
    Index numberOfRows = 0;
    Index numberOfColumns = 0;
    EigenSparseMatrix sparseMatrix;       //!< compressed matrix of built mode
    std::vector<EigenTriplet> triplets;   //!< entries collected in triplet mode
    Eigen::SparseLU<EigenSparseMatrix, BorderedOrdering<int>> solver;
    Eigen::VectorXd tempVector;           //!< work vector for aliased products and solves
    // dense rows (see BorderedOrdering) are factorized scaled down by powers of two, so that the
    // pivots of the sparse columns are taken in sparse rows
    std::vector<int> denseRows;           //!< dense indices of the analyzed structure
    std::vector<double> denseRowScales;   //!< factor of each dense row in the factorized matrix
    EigenSparseMatrix scaledMatrix;       //!< the factorized matrix if there are dense rows
    Eigen::VectorXd scaledRhs;            //!< work vector for the scaled right-hand side

    // structure kept from the last build of the compressed matrix
    std::vector<int> patternTargets;      //!< value index of each triplet; -(index + 1) for the first triplet of a position
    std::vector<int> patternEntryColumns; //!< column of each entry of the compressed structure the targets point into
    Index patternRows = -1;               //!< matrix size of the kept structure; -1: none kept
    Index patternColumns = -1;
    bool patternLeavesGaps = false;       //!< some positions of the kept structure get no triplet: cleared before the scatter
    long structureVersion = 0;            //!< counts rebuilds of the compressed structure
    long analyzedStructureVersion = -1;   //!< structure the solver's symbolic analysis belongs to; -1: none

    //! rebuilds the compressed matrix from the triplets and the positions of the kept
    //! structure of the same size, and keeps the new structure
    void BuildFromTriplets();
    //! maps the triplets into the kept structure of the same size; false (nothing changed) if
    //! one of them lies outside it
    bool MapTripletsIntoKeptStructure();
    //! where each triplet lies in the compressed structure (patternTargets,
    //! patternLeavesGaps); false if one of them has no entry there
    bool RecordTargets();
    //! the triplet values scattered into the kept structure along patternTargets
    void ScatterTriplets();
    //! ScatterTriplets when the triplets have the positions of the kept structure, compared in the
    //! same pass; false (values partly filled) when they do not
    bool ScatterTripletsOfKeptPattern();
    //! forgets the kept structure and analysis
    void ForgetPattern();

    //! throws if (row, column) lies outside the matrix; 'where' names the refusing operation
    void CheckPosition(Index row, Index column, const char* where) const
    {
        if (!tobrel::IndexInRange(row, numberOfRows) || !tobrel::IndexInRange(column, numberOfColumns)) {
            ThrowPositionError(row, column, where);
        }
    }
    [[noreturn]] void ThrowPositionError(Index row, Index column, const char* where) const;
    [[noreturn]] void ThrowBuiltModeError(const char* where) const;
    //! appends a triplet that has been checked
    void AppendTriplet(Index row, Index column, Real value) { triplets.emplace_back(row, column, value); }
    //! index of the original column whose pivot vanished, parsed from the solver's report
    Index FailedEquationIndex() const;
    //! copies the matrix into scaledMatrix with the dense rows scaled (denseRowScales)
    void ScaleDenseRows();

public:
    GeneralMatrixEigenSparse() {}

    LinearSolverType GetSystemMatrixType() const override { return LinearSolverType::EigenSparse; }

    virtual void SetMatrixBuiltFromTriplets(bool flag) { matrixBuiltFromTriplets = flag; }
    virtual bool IsMatrixBuiltFromTriplets() const { return matrixBuiltFromTriplets; }
    //! releases the memory of a large matrix and its factorization; leaves a 1 x 1 empty matrix
    virtual void CleanUpMemory();

    //! read access for the system, the solvers and tests
    const std::vector<EigenTriplet>& GetTriplets() const { return triplets; }
    const EigenSparseMatrix& GetEigenMatrix() const { return sparseMatrix; }
    //! nonzeros of the L and U factors of the last factorization
    Index FactorNonZeros() const { return matrixIsFactorized && numberOfRows > 0 ? static_cast<Index>(solver.nnzL() + solver.nnzU()) : 0; }
    //! number of builds of the compressed structure so far (each one needs a new pattern analysis)
    long NumberOfStructureBuilds() const { return structureVersion; }

    void SetNumberOfRowsAndColumns(Index numberOfRowsInit, Index numberOfColumnsInit) override;
    Index NumberOfRows() const override { return numberOfRows; }
    Index NumberOfColumns() const override { return numberOfColumns; }

    void SetAllZero() override;
    void MultiplyWithFactor(Real factor) override;
    void SetMatrix(const Matrix& otherMatrix) override;

    void AddDiagonalMatrix(Real value, Index size, Index rowOffset = 0, Index columnOffset = 0) override;
    void AddSubmatrix(const GeneralMatrix& otherMatrix, Index rowOffset = 0, Index columnOffset = 0) override;
    void AddSubmatrix(const Matrix& submatrix, Real factor, const ArrayIndex& LTGrows,
                      const ArrayIndex& LTGcolumns, Index rowOffset = 0, Index columnOffset = 0) override;
    void AddSubmatrixTransposed(const Matrix& submatrix, Real factor, const ArrayIndex& LTGrows,
                                const ArrayIndex& LTGcolumns, Index rowOffset = 0, Index columnOffset = 0) override;
    //! as AddSubmatrix(submatrix, factor, LTG, LTG), for a block whose entries are zero outside the rows
    //! and columns indices[0 .. count - 1] (increasing, inside the block): only the entries at those rows
    //! and columns are read, and the same triplets are added in the same order. An index list LTG too
    //! short for the block takes the route of AddSubmatrix, with its error.
    void AddSubmatrixOfIndices(const Matrix& submatrix, Real factor, const ArrayIndex& LTG, const Index* indices, Index count);
    //! as AddSubmatrix, but every entry of the block is added, zeros included: a block whose
    //! entries are numbers of the moment (differences) keeps its positions from call to call
    void AddSubmatrixWithZeros(const Matrix& submatrix, Real factor, const ArrayIndex& LTGrows, const ArrayIndex& LTGcolumns);
    void AddColumnVector(Index column, const Vector& vector, Index rowOffset = 0) override;
    //! entry (row, column) += value, a zero value skipped: one entry without a submatrix, for
    //! items that add large sparse matrices entry by entry
    void AddEntry(Index row, Index column, Real value)
    {
        if (matrixBuiltFromTriplets) { ThrowBuiltModeError("AddEntry(...)"); }
        if (value != 0.) {
            CheckPosition(row, column, "AddEntry(...)");
            AppendTriplet(row, column, value);
        }
    }
    //! adds factor times another sparse matrix, built (in column order) or in triplet mode, at
    //! rows and columns 0..; it must fit into this matrix, which must be in triplet mode
    void AddMatrix(const GeneralMatrixEigenSparse& other, Real factor);

    void FinalizeMatrix() override;
    Index Factorize(bool ignoreRedundantEquations = false, Index redundantEquationsStart = 0) override;
    void Solve(const Vector& rhs, Vector& solution) override;

    void MultMatrixVector(const Vector& x, Vector& result) override;
    void MultMatrixVectorAdd(const Vector& x, Vector& result) override;
    void MultMatrixTransposedVector(const Vector& x, Vector& result) override;

    ResizableMatrix GetDenseMatrix() const override;
    void Print(std::ostream& os) const override;
};
