// Sparse system matrix. Additions go one of two ways (the assembly modes):
//
// - Fill mode, while the compressed structure kept from the last build fits the
//   matrix size (entered by SetAllZero): a Newton loop assembles the same
//   positions in the same order again and again, so each entry added is
//   compared with the position its place in the sequence had at the last build
//   (the places record column and compressed entry of every triplet of that
//   build, whose row is the entry's, with its value: 16 bytes each) and, if it
//   has it, its value goes straight to that entry of the compressed storage
//   (the first value of a position
//   assigned, later ones added, in sequence order: the sums of a fresh build,
//   bit for bit) and to the place's own value. FinalizeMatrix then has
//   nothing left to do.
// - Triplet mode: the additions append (row, column, value) triplets, which
//   FinalizeMatrix turns into the compressed column-major matrix.
//
// Fill mode falls back to triplet mode at the first entry that does not lie
// where the sequence had it (another position, an entry more, a new size) and
// whenever something reads or changes the triplet list (GetTriplets, the dense
// copy, products before the build, MultiplyWithFactor, adding the matrix to
// another or to itself): the places filled so far become the triplet list,
// with their own values, so the list is exactly the one triplet mode would have
// made. A sequence that ends early is turned into triplets by FinalizeMatrix.
// The block additions (the submatrix additions, AddMatrix) fill a block in one
// pass while the places left can hold all of its entries (BlockFill); an entry
// of the block that does not lie where the sequence had it gives the block up:
// the places before the block become the triplet list, and the whole block is
// appended to it (checked as in triplet mode). AddMatrix of a built matrix whose
// nonzero entries filled the places from the same one on at the last addition
// fills them again without comparing the positions, while that matrix has the
// same compressed structure with the same entries zero (an explicit zero of a
// mass matrix) and the places are the same (AddedMatrix).
// The triplet list keeps its capacity across SetAllZero in triplet mode; in fill
// mode it holds no storage, so neither mode allocates once the loop has run.
//
// FinalizeMatrix of a triplet list remembers where each triplet landed in the
// compressed storage (the places of the next fill), with the triplet's value:
// from then on the places stand for the list, as after a fill, and the list's
// storage is released (on a large model it is as large as the compressed matrix
// and the factors together). It comes back, as large as the places, when a fill
// falls back or something reads the list; if the structure then holds it (a
// pattern that changes inside the structure, or a reader), it stays, as it does
// for a structure built a third time (a pattern that changes in the runs), so
// that such assemblies allocate nothing. A list that came back with new
// positions is released again by the new structure (the Newton pattern after the
// one of the initial accelerations). A list with the positions
// of the kept structure in the same order is scattered into it in the same way
// as fill mode puts the values. Factorize reuses the ordering and symbolic
// analysis as long as the compressed structure has not been rebuilt, and the
// pivots of its last pivoting factorization while these pass a threshold test
// and their factors a growth test (SparseRefactorization; see docs/developer.md).
//
// Zero values are skipped where they are added, so entries that happen to be
// exactly zero in one iteration (a difference quotient, a sine at zero) drop
// out of the sequence. A small block added along a run (SparsePlaceRun: where
// its entries went the last time) keeps its places instead: an entry of the run
// that is zero now is put there as +0, which leaves every sum as it is. A place
// that is the only one of its entry needs no value of its own (the entry holds
// it): along a run of a constraint's own rows and columns the values go to the
// compressed entries alone, read from the caller's copy of them. A list whose positions all lie in the kept structure fills
// it (positions without a triplet hold an explicit zero) without a rebuild; a
// list with a new position rebuilds the structure as the union of the kept one
// and the new positions. The structure of a matrix of unchanged size therefore
// only grows, and a Newton loop analyses its pattern once the positions have
// all appeared.
//
// Every triplet is checked against the matrix size where it is added and again
// when it is used (FinalizeMatrix, products, dense copy): an entry outside the
// matrix is refused with a runtime error and never reaches the compressed
// storage. (An entry that fills a place lies at a position of the kept
// structure, which was checked against the same size.)
#pragma once

#include "foundation/BorderedOrdering.h"
#include "foundation/SparsePlaceRun.h"
#include "foundation/SparseRefactorization.h"
#include "foundation/GeneralMatrix.h"

#include <Eigen/Sparse>
#include <Eigen/SparseLU>
#include <cstdint>
#include <memory>
#include <vector>

typedef Eigen::Triplet<double, int> EigenTriplet;
typedef Eigen::SparseMatrix<double, Eigen::ColMajor, int> EigenSparseMatrix;

class GeneralMatrixEigenSparse : public GeneralMatrix
{
public:
    using PlaceRun = SparsePlaceRun;

protected:
    bool matrixBuiltFromTriplets = false; //!< built mode: sparseMatrix valid, additions refused
    Index numberOfRows = 0;
    Index numberOfColumns = 0;
    EigenSparseMatrix sparseMatrix;       //!< compressed matrix of built mode
    mutable std::vector<EigenTriplet> triplets; //!< entries collected in triplet mode (empty in fill mode); made from the places by const readers too
    typedef Eigen::SparseLU<EigenSparseMatrix, BorderedOrdering<int>> PivotingSolver;
    //! the pivoting factorization (pivot search); released while the factors of the refactorization serve (its
    //! storage is several times that of the matrix), made and analysed again when a kept pivot fails; kept
    //! with its analysis from then on for that structure (its pivots fail again as the values move on)
    std::unique_ptr<PivotingSolver> solver;
    long solverAnalyzedVersion = -1;      //!< structure the solver's symbolic analysis belongs to; -1: none
    long pivotSearchAnalyses = 0;         //!< symbolic analyses (orderings) the pivoting solver has made
    Index factorNonZeros = 0;             //!< nonzeros of L and U of the last pivoting factorization
    // threshold pivoting: the diagonal stays the pivot while it is at least a tenth of the column's largest
    // entry; with the ordering's dense rows and columns last (the frame of a flexible body), rows follow the
    // columns and the dense rows are eliminated last, so the factors do not fill. Factors of these pivots
    // that fail the growth test of the refactorization are made again by partial pivoting (threshold 1)
    static constexpr double pivotThreshold = 0.1;
    //! a kept pivot must stay at least this share of its column's candidates: pivots the search took
    //! near its threshold keep passing while the values change a little (the factors of one
    //! elimination grow by at most a factor of 100, a common threshold of sparse LU codes)
    static constexpr double keptPivotThreshold = 0.01;
    //! after a factorization by the solver, the factors are computed again with the structure of its
    //! pivots (see SparseRefactorization), and the next factorizations keep these pivots while they pass
    SparseRefactorization refactorization;
    long refactorizationStructureVersion = -1; //!< structure the refactorization was analyzed for; -1: none
    long refactorizationDeclinedVersion = -1;  //!< structure for which the refactorization does not pay or keeps failing
    long failuresStructureVersion = -1;        //!< structure the two counts below count for
    long refactorizationFailures = 0;          //!< refactorizations of that structure whose pivots failed
    long refactorizations = 0;                 //!< and those that succeeded
    bool solveByRefactorization = false;       //!< the last factorization is the refactorization's
    long diagonalCheckedVersion = -1;          //!< structure diagonalStructure was found for; -1: none
    bool diagonalStructure = false;            //!< the built structure has exactly the diagonal entries
    Eigen::VectorXd tempVector;           //!< work vector for aliased products and solves
    // dense rows (see BorderedOrdering) are factorized scaled down by powers of two, so that the
    // pivots of the sparse columns are taken in sparse rows
    std::vector<int> denseRows;           //!< dense indices of the analyzed structure
    std::vector<double> denseRowScales;   //!< factor of each dense row in the factorized matrix
    EigenSparseMatrix scaledMatrix;       //!< the factorized matrix if there are dense rows
    Eigen::VectorXd scaledRhs;            //!< work vector for the scaled right-hand side

    // structure kept from the last build of the compressed matrix
    //! a place of the kept sequence: the column its triplet had, where it landed in the compressed storage (its
    //! row is that entry's row there), and in fill mode the value put there: 16 bytes, the compressed entries
    //! counted in 31 bits (a structure has at most 2^31 - 1 of them, checked where it is built). The value of
    //! the only place of an entry is that entry's compressed value (placesOfEntry): the run route
    //! (AddAlongRunOf) leaves it in the compressed storage alone
    struct Place
    {
        int column;
        std::uint32_t target; //!< value index in the compressed storage times two, plus one at the first place of its entry
        double value;

        Place() = default;
        Place(int column_, int entry, bool first) : column(column_), target(static_cast<std::uint32_t>(entry) << 1 | (first ? 1u : 0u)), value(0.) {}
        int Entry() const { return static_cast<int>(target >> 1); }
        //! first place of its entry in the sequence: the value is assigned, later ones are added
        bool First() const { return (target & 1u) != 0; }
        //! the row of the place: that of its entry in the compressed structure (inner: its inner indices)
        int Row(const int* inner) const { return inner[Entry()]; }

        //! v to the place's entry of values: assigned at the first place of the entry, added at later ones
        void AddTo(double* values, Real v) const
        {
            double& sum = values[Entry()];
            sum = First() ? v : sum + v;
        }
        //! if this place has (r, c): v becomes its value and goes to its entry (AddTo); else false
        bool Fill(Index r, Index c, Real v, double* values, const int* inner)
        {
            if (column != c || Row(inner) != r) { return false; }
            value = v;
            AddTo(values, v);
            return true;
        }
    };
    static_assert(sizeof(Place) == 16, "a place takes 16 bytes");
    std::vector<Place> places;            //!< the sequence of the last build (its triplets in list order)
    //! per compressed entry of the kept structure: its places in the sequence (0, 1, or 2 for more); the entry
    //! of one place holds that place's value once it is filled (nothing else adds to it)
    std::vector<unsigned char> placesOfEntry;
    bool EntryOfOnePlace(int entry) const { return placesOfEntry[static_cast<size_t>(entry)] == 1; }
    //! since SetAllZero, places of one entry were filled without their own value (AddAlongRunOf)
    bool valuesInEntriesOnly = false;
    //! the value of place k, filled: its own, or its entry's where it is the only place of it
    Real ValueOfPlace(size_t k) const
    {
        const int entry = places[k].Entry();
        return EntryOfOnePlace(entry) ? sparseMatrix.valuePtr()[entry] : places[k].value;
    }
    Index patternRows = -1;               //!< matrix size of the kept structure; -1: none kept
    Index patternColumns = -1;
    bool patternLeavesGaps = false;       //!< some positions of the kept structure get no triplet: cleared before the scatter
    long structureVersion = 0;            //!< counts rebuilds of the compressed structure
    //! the compressed structure of this matrix among all structures built in the process (a copy of the
    //! matrix shares it); 0: none built
    long structureIdentity = 0;
    //! the places as they stand, among all places recorded in the process (a copy of the matrix shares
    //! them): a new number at every change of the places
    long placesVersion = 0;
    //! a new identity for the places just changed
    void NewPlacesIdentity();
    //! AddMatrix of a built matrix whose positions filled the places from firstPlace on, one place per
    //! compressed entry that was nonzero then: while it is the same structure, the places are the same and
    //! the same entries are zero (the two lists below), the positions need no comparison
    struct AddedMatrix
    {
        long sourceStructure = 0;
        long placesVersion = -1;
        size_t firstPlace = 0;
        bool allFirst = false; //!< each of these places is the first of its entry (a matrix added first after SetAllZero): values assigned
        bool withZeros = false; //!< some entries were zero (the two lists hold them); else all were nonzero
        //! with zeros: the compressed entries that were zero and those that were not, increasing (their
        //! storage kept for the next recording)
        std::vector<int> zeroEntries, nonzeroEntries;
    } addedMatrix;
    //! a new identity for the compressed structure just made
    void NewStructureIdentity();

    // fill mode (see above): places 0 .. filledPlaces - 1 of the kept sequence stand for the triplet list
    mutable bool fillingKeptStructure = false; //!< fill mode
    //! the places stand for the triplet list because FinalizeMatrix recorded them from it (fillingKeptStructure
    //! is set then too, so that every route treats them as after a fill), not because the additions filled them
    mutable bool placesRecordedFromList = false;
    //! the triplet list's storage was released when its places came to stand for it
    mutable bool tripletStorageReleased = false;
    //! the released list was made again since the last FinalizeMatrix of the list (a fill fell back, or a reader)
    mutable bool listNeededAgain = false;
    //! a list released once was needed again for the structure that it had (a pattern that changes from one
    //! assembly to the next inside the structure, or a reader), or the structure was built a third time: from
    //! then on the list stays (the places do not stand for it), so that the assemblies of such a matrix
    //! allocate nothing
    mutable bool keepAssemblyStorage = false;
    //! the structure was built a third time: its pattern changes in the runs, and the pivoting solver (made
    //! again for every new structure) stays between its factorizations instead of being released
    bool PatternChangesBetweenAssemblies() const { return structureVersion > 2; }
    size_t filledPlaces = 0;              //!< places filled since SetAllZero (while a PlaceFiller works: its own count)
    long analyzedStructureVersion = -1;   //!< structure the dense rows were found (and the solver first analysed) for; -1: none

    //! rebuilds the compressed matrix from the triplets and the positions of the kept
    //! structure of the same size, and keeps the new structure
    void BuildFromTriplets();
    //! maps the triplets into the kept structure of the same size; false (nothing changed) if
    //! one of them lies outside it
    bool MapTripletsIntoKeptStructure();
    //! where each triplet lies in the compressed structure (places,
    //! patternLeavesGaps); false if one of them has no entry there
    bool RecordTargets();
    //! the triplet values scattered into the kept structure along places
    void ScatterTriplets();
    //! ScatterTriplets when the triplets have the positions of the kept structure, compared in the
    //! same pass; false (values partly filled) when they do not
    bool ScatterTripletsOfKeptPattern();
    //! forgets the kept structure and analysis
    void ForgetPattern();
    //! ForgetPattern, and what the matrix knows of its triplet list (kept, released, needed again) starts anew
    void ForgetPatternAndList();
    //! after the places were recorded or filled from the whole triplet list: they take its values and stand
    //! for it (as at the end of a fill), and its storage is released
    void PlacesStandForTriplets();

    //! leaves fill mode: the places filled so far become the triplet list (with their values, in
    //! their order); nothing to do in triplet mode
    void UseTripletList() const
    {
        if (fillingKeptStructure) { TripletsOfFilledPlaces(); }
    }
    void TripletsOfFilledPlaces() const;

    //! throws if (row, column) lies outside the matrix; 'where' names the refusing operation
    void CheckPosition(Index row, Index column, const char* where) const
    {
        if (!tobrel::IndexInRange(row, numberOfRows) || !tobrel::IndexInRange(column, numberOfColumns)) {
            ThrowPositionError(row, column, where);
        }
    }
    [[noreturn]] void ThrowPositionError(Index row, Index column, const char* where) const;
    [[noreturn]] void ThrowBuiltModeError(const char* where) const;
    //! appends a triplet that has been checked (in fill mode after falling back to the triplet list)
    void AppendTriplet(Index row, Index column, Real value)
    {
        UseTripletList();
        triplets.emplace_back(row, column, value);
    }
    //! an entry that does not go to the next place: checked (CheckPosition with 'where', unless nullptr: known
    //! to lie inside) and appended as a triplet, fill mode falling back to the triplet list first. Not
    //! inlined: the loops of the additions keep their registers for the fill.
    [[gnu::noinline]] void AppendEntry(Index row, Index column, Real value, const char* where);

    //! The additions of one call: fill mode with its state in local variables (which the loop keeps in
    //! registers); the number of places filled is written back when the call ends, by an exception too.
    //! Only one at a time, made after whatever the call delegates. In triplet mode every entry is appended.
    class PlaceFiller
    {
    public:
        explicit PlaceFiller(GeneralMatrixEigenSparse& m)
            : matrix(m), place(m.places.data() + m.filledPlaces), end(m.fillingKeptStructure ? m.places.data() + m.places.size() : place),
              values(m.sparseMatrix.valuePtr()), inner(m.sparseMatrix.innerIndexPtr())
        {
        }
        ~PlaceFiller() { matrix.filledPlaces = static_cast<size_t>(place - matrix.places.data()); }
        PlaceFiller(const PlaceFiller&) = delete;
        PlaceFiller& operator=(const PlaceFiller&) = delete;

        //! adds an entry: at the next place if the kept structure has (row, column) there, else by AppendEntry
        void Put(Index row, Index column, Real value, const char* where)
        {
            if (!PutAtPlace(row, column, value)) { Append(row, column, value, where); }
        }
        //! as Put, for an entry known to lie inside the matrix
        void PutInside(Index row, Index column, Real value)
        {
            if (!PutAtPlace(row, column, value)) { Append(row, column, value, nullptr); }
        }

    private:
        bool PutAtPlace(Index row, Index column, Real value)
        {
            if (place == end || !place->Fill(row, column, value, values, inner)) { return false; }
            place++;
            return true;
        }
        void Append(Index row, Index column, Real value, const char* where)
        {
            // triplet mode with room in the list (a matrix without a kept structure, or one read before its
            // build, such as a mass matrix multiplied from its triplets): the checked append, inline
            if (!matrix.fillingKeptStructure && matrix.triplets.size() < matrix.triplets.capacity() &&
                (!where || (tobrel::IndexInRange(row, matrix.numberOfRows) && tobrel::IndexInRange(column, matrix.numberOfColumns)))) {
                matrix.triplets.emplace_back(row, column, value);
                return;
            }
            matrix.filledPlaces = static_cast<size_t>(place - matrix.places.data());
            end = place; // the rest of the call appends (the matrix leaves fill mode with the first triplet)
            matrix.AppendEntry(row, column, value, where);
        }

        GeneralMatrixEigenSparse& matrix;
        Place* place;
        Place* end;
        double* values;
        const int* inner;
    };

    //! The fill of one block in fill mode while at least as many places are left as the block can have entries
    //! (CanFillBlock): no end of the sequence, no fall-back and no call inside the loop of the block, which keeps its
    //! numbers in registers. Put fills the next place if it has the position, as PlaceFiller does, and else
    //! returns false: the caller then gives up the block (the places filled by it are not counted: filledPlaces
    //! stays where it was) and adds it anew in triplet mode (UseTripletList, then the route of PlaceFiller), which
    //! turns the places before the block into the triplet list and appends the whole block, checked as always.
    //! The values the abandoned pass put into the compressed storage are not read again: the triplet list
    //! is built or scattered by FinalizeMatrix, which assigns every entry anew.
    class BlockFill
    {
    public:
        explicit BlockFill(GeneralMatrixEigenSparse& m)
            : place(m.places.data() + m.filledPlaces), values(m.sparseMatrix.valuePtr()), inner(m.sparseMatrix.innerIndexPtr())
        {
        }
        BlockFill(const BlockFill&) = delete;
        BlockFill& operator=(const BlockFill&) = delete;

        //! true (value added at the next place) if the next place has (row, column)
        bool Put(Index row, Index column, Real value)
        {
            if (!place->Fill(row, column, value, values, inner)) { return false; }
            place++;
            return true;
        }
        //! the block is complete: its places count as filled
        void Commit(GeneralMatrixEigenSparse& m) const { m.filledPlaces = static_cast<size_t>(place - m.places.data()); }

    private:
        Place* place;
        double* values;
        const int* inner;
    };
    //! fill mode with at least entries places left (see BlockFill)
    bool CanFillBlock(size_t entries) const { return fillingKeptStructure && places.size() - filledPlaces >= entries; }

    //! AddSubmatrixAndTransposed; true if the block went in one pass (the order of its places that a run records)
    bool AddSubmatrixAndTransposedPass(const Matrix& submatrix, Real factor, Real factorTransposed, const ArrayIndex& LTGrows,
                                       const ArrayIndex& LTGcolumns, Index offset);
    //! the run of a block just added from place first on, if it went to the count places from there
    void RecordRun(PlaceRun& run, size_t first, size_t count, bool filling, std::uint64_t nonzeros, std::uint64_t selection) const
    {
        if (!(filling && fillingKeptStructure && filledPlaces - first == count)) {
            run = PlaceRun{};
            return;
        }
        std::uint64_t assigned = 0, sole = 0;
        for (size_t k = 0; k < count && k < 64; k++) {
            assigned |= static_cast<std::uint64_t>(places[first + k].First()) << k;
            sole |= static_cast<std::uint64_t>(EntryOfOnePlace(places[first + k].Entry())) << k;
        }
        run = PlaceRun{placesVersion, nonzeros, selection, assigned, sole, static_cast<std::uint32_t>(first), static_cast<std::uint16_t>(count)};
    }
    //! true if run holds at the next place for a block with this selection
    bool RunHolds(const PlaceRun& run, std::uint64_t selection) const
    {
        return run.places == placesVersion && run.first == filledPlaces && fillingKeptStructure && !matrixBuiltFromTriplets &&
               run.selection == selection && places.size() - filledPlaces >= run.count;
    }
    //! true if the values of the block of n entries outside the run's entries are zero
    static bool ZeroOutsideRun(const PlaceRun& run, const Real* values, Index n)
    {
        for (std::uint64_t bits = ~run.nonzeros & (n >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1); bits != 0; bits &= bits - 1) {
            if (values[__builtin_ctzll(bits)] != 0.) { return false; }
        }
        return true;
    }

    //! the diagonal entries of AddSubmatrixTransposedAndDiagonal by PlaceFiller, with the checked access of LTG
    void AddDiagonalEntries(const Real* values, Real factor, const ArrayIndex& LTG, const Index* indices, Index count);

    //! the additions of AddSubmatrix(const Matrix&, ...) by PlaceFiller, with the checked access of the index lists
    [[gnu::noinline]] void AddSubmatrixByPlaces(const Matrix& submatrix, Real factor, const ArrayIndex& LTGrows, const ArrayIndex& LTGcolumns,
                                                Index rowOffset, Index columnOffset);

    //! index of the original column whose pivot vanished, parsed from the solver's report
    Index FailedEquationIndex() const;
    //! the pivoting solver with its symbolic analysis of the present structure (made and analysed if needed)
    PivotingSolver& AnalyzedSolver();
    //! copies the matrix into scaledMatrix with the dense rows scaled (denseRowScales)
    void ScaleDenseRows();
    //! true if the built structure has exactly one entry per column, on the diagonal (found once per structure)
    bool IsDiagonalStructure();
    //! x = A^{-1} b with the factors of the last factorization (either route); x may be b
    void SolveFactorized(const double* b, double* x);
    //! the factors of m, just factorized by the solver, with the structure of its pivots
    //! (SparseRefactorization), if the refactorization pays for the structure; true if they are made
    //! (and kept for the next factorizations)
    bool AnalyzeRefactorization(const EigenSparseMatrix& m);

public:
    GeneralMatrixEigenSparse() {}

    LinearSolverType GetSystemMatrixType() const override { return LinearSolverType::EigenSparse; }

    virtual void SetMatrixBuiltFromTriplets(bool flag) { matrixBuiltFromTriplets = flag; }
    virtual bool IsMatrixBuiltFromTriplets() const { return matrixBuiltFromTriplets; }
    //! releases the memory of a large matrix and its factorization; leaves a 1 x 1 empty matrix
    virtual void CleanUpMemory();

    //! read access for the system, the solvers and tests (the triplet list leaves fill mode)
    const std::vector<EigenTriplet>& GetTriplets() const
    {
        UseTripletList();
        return triplets;
    }
    //! true while the additions fill the kept structure (fill mode, see above), and after the FinalizeMatrix of a fill
    //! that reached the end of the sequence
    bool IsFillingKeptStructure() const { return fillingKeptStructure && !placesRecordedFromList; }
    //! triplets the list has storage for (without turning places into triplets): 0 while the places stand for it
    size_t TripletCapacity() const { return triplets.capacity(); }
    const EigenSparseMatrix& GetEigenMatrix() const { return sparseMatrix; }
    //! nonzeros of the L and U factors of the last pivoting factorization (SparseLU's, supernodes included;
    //! a refactorization keeps that structure's pivots)
    Index FactorNonZeros() const { return matrixIsFactorized && numberOfRows > 0 ? factorNonZeros : 0; }
    //! true if the last factorization was made with the kept structure and pivots (SparseRefactorization)
    bool SolvesByRefactorization() const { return matrixIsFactorized && solveByRefactorization; }
    //! number of builds of the compressed structure so far (each one needs a new pattern analysis)
    long NumberOfStructureBuilds() const { return structureVersion; }
    //! the orderings made for the pivot search so far (one per structure while its analysis is kept)
    long NumberOfPivotSearchAnalyses() const { return pivotSearchAnalyses; }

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
    //! AddSubmatrix(submatrix, factor, LTGrows, LTGcolumns, offset, 0) and then AddSubmatrixTransposed(submatrix,
    //! factorTransposed, LTGcolumns, LTGrows, 0, offset), in one pass over the block: entry (i, j) goes to
    //! (offset + LTGrows[i], LTGcolumns[j]) and its transposed to (LTGcolumns[j], offset + LTGrows[i]), in the
    //! order of the block. When the rows offset + LTGrows[i] are all at least offset and the columns LTGcolumns[j]
    //! all below it (a constraint's own rows and its coordinates), the two touch different entries of the
    //! matrix, so every entry gets its additions in the order of the two calls; with all positions inside the
    //! matrix nothing can be refused. Index lists that do not have this form (or are too short) take the two
    //! calls, with their errors.
    void AddSubmatrixAndTransposed(const Matrix& submatrix, Real factor, Real factorTransposed, const ArrayIndex& LTGrows,
                                   const ArrayIndex& LTGcolumns, Index offset);
    //! AddSubmatrixAndTransposed through run (see PlaceRun): the same additions in the same order
    void AddSubmatrixAndTransposed(const Matrix& submatrix, Real factor, Real factorTransposed, const ArrayIndex& LTGrows,
                                   const ArrayIndex& LTGcolumns, Index offset, PlaceRun& run);
    //! AddSubmatrixOfIndices through run (see PlaceRun): the same additions in the same order; selection has
    //! bit k set for each of the indices (at most 8, all below 64)
    void AddSubmatrixOfIndices(const Matrix& submatrix, Real factor, const ArrayIndex& LTG, const Index* indices, Index count,
                               std::uint64_t selection, PlaceRun& run);
    //! AddSubmatrixAndTransposed(submatrix, factor, factorTransposed, LTGrows, LTGcolumns, offset) followed by
    //! the entries (LTGcolumns[indices[k]], LTGcolumns[indices[k]]) += diagonalFactor * diagonal[k], k < count, the
    //! zeros skipped (the additions of AddSubmatrixOfIndices for a block that is zero but on its diagonal), through
    //! one run (see PlaceRun; selection the bits of the indices, all below 64): the same additions in the same
    //! order; at most 64 entries of the block and the diagonal together
    void AddSubmatrixTransposedAndDiagonal(const Matrix& submatrix, Real factor, Real factorTransposed, const ArrayIndex& LTGrows,
                                           const ArrayIndex& LTGcolumns, Index offset, const Real* diagonal, Real diagonalFactor,
                                           const Index* indices, Index count, std::uint64_t selection, PlaceRun& run);
    //! the places' own values where their entries hold them (AddAlongRunOf where another place adds to one of
    //! these entries): out of line, the runs of a constraint's own rows and columns do not need it
    [[gnu::noinline]] static void KeepValuesInPlaces(Place* place, const double* compressed, const std::int32_t* entries, size_t count)
    {
        for (size_t k = 0; k < count; k++) { place[k].value = compressed[entries[k]]; }
    }
    //! the values of a block along run, for a caller that knows the order of the block's places: value k of
    //! the block, given by valueOf(k) (asked once per place in the order of the places, and only where the run
    //! holds), goes to place k of the run (a zero as +0), where the run holds for selection (see
    //! AddSubmatrixOfIndices), has the entries nonzeros and N places, and its first Assigned places are the
    //! first of their entries (their values are assigned: a constraint's own rows and columns): the additions
    //! of the block route that recorded the run, whose entries the caller lists in that order. The compressed
    //! entries of these Assigned places are copied to the caller's entries (kept with the run, beside the
    //! caller's other numbers) once per recording and read there instead of the places; where the places are
    //! also the only ones of their entries (no other block adds there), their entries hold their values and
    //! the places are not touched. False (nothing added) otherwise; the caller then takes that route.
    template <std::size_t N, std::size_t Assigned, class ValueOf>
    bool AddAlongRunOf(PlaceRun& run, std::int32_t (&entries)[Assigned], std::uint64_t selection, std::uint64_t nonzeros, ValueOf&& valueOf)
    {
        static_assert(Assigned <= N && Assigned < 64, "the assigned places lie among the first 64 of the run");
        constexpr std::uint64_t assigned = (std::uint64_t(1) << Assigned) - 1;
        if (run.nonzeros != nonzeros || run.count != N || (run.assigned & assigned) != assigned || !RunHolds(run, selection)) {
            return false;
        }
        Place* place = places.data() + filledPlaces;
        double* compressed = sparseMatrix.valuePtr();
        if (!run.entriesCopied) {
            for (std::size_t k = 0; k < Assigned; k++) { entries[k] = place[k].Entry(); }
            run.entriesCopied = 1;
        }
#pragma GCC unroll 64
        for (std::size_t k = 0; k < Assigned; k++) { compressed[entries[k]] = valueOf(k); }
        // entries of their own (distinct, each the first place's): each holds its value until a later place adds
        if ((run.sole & assigned) != assigned) { KeepValuesInPlaces(place, compressed, entries, Assigned); }
        else { valuesInEntriesOnly = true; }
#pragma GCC unroll 64
        for (std::size_t k = Assigned; k < N; k++) {
            const Real value = valueOf(k);
            place[k].value = value;
            place[k].AddTo(compressed, value);
        }
        filledPlaces += N;
        return true;
    }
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
        if (value != 0.) { PlaceFiller(*this).Put(row, column, value, "AddEntry(...)"); }
    }
    //! adds factor times another sparse matrix, built (in column order) or in triplet mode, at
    //! rows and columns 0..; it must fit into this matrix, which must be in triplet mode
    void AddMatrix(const GeneralMatrixEigenSparse& other, Real factor);

    void FinalizeMatrix() override;
    Index Factorize(bool ignoreRedundantEquations = false, Index redundantEquationsStart = 0) override;
    void Solve(const Vector& rhs, Vector& solution) override;

    void MultMatrixVector(const Vector& x, Vector& result) override;
    void MultMatrixVectorAdd(const Vector& x, Vector& result) override;
    //! with a built diagonal structure in one pass, with the same operations
    void MultMatrixVectorSubtract(const Vector& x, const Vector& y, Vector& result) override;
    void MultMatrixTransposedVector(const Vector& x, Vector& result) override;

    ResizableMatrix GetDenseMatrix() const override;
    void Print(std::ostream& os) const override;
};
