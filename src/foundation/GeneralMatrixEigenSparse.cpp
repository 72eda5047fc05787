// Sparse system matrix: triplet assembly, compressed matrix, sparse LU.
#include "foundation/GeneralMatrixEigenSparse.h"
#include "foundation/ErrorReporting.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

void GeneralMatrixEigenSparse::ThrowPositionError(Index row, Index column, const char* where) const
{
    throw std::runtime_error(std::string("GeneralMatrixEigenSparse::") + where + ": entry (" +
                             std::to_string(row) + ", " + std::to_string(column) +
                             ") lies outside the matrix of size " + std::to_string(numberOfRows) +
                             " x " + std::to_string(numberOfColumns));
}

void GeneralMatrixEigenSparse::ThrowBuiltModeError(const char* where) const
{
    throw std::runtime_error(std::string("GeneralMatrixEigenSparse::") + where + ": only possible in triplet mode!");
}

void GeneralMatrixEigenSparse::SetNumberOfRowsAndColumns(Index numberOfRowsInit, Index numberOfColumnsInit)
{
    if (numberOfRowsInit < 0 || numberOfColumnsInit < 0) {
        throw std::runtime_error("GeneralMatrixEigenSparse::SetNumberOfRowsAndColumns: negative size (" +
                                 std::to_string(numberOfRowsInit) + " x " + std::to_string(numberOfColumnsInit) + ")");
    }
    // the triplet list is kept (checked against the new size when it is used); places only stand
    // for it while the size is the one of the kept structure
    if (numberOfRowsInit != patternRows || numberOfColumnsInit != patternColumns) { UseTripletList(); }
    numberOfRows = numberOfRowsInit;
    numberOfColumns = numberOfColumnsInit;
    matrixBuiltFromTriplets = false;
    matrixIsFactorized = false;
}

void GeneralMatrixEigenSparse::NewStructureIdentity()
{
    static std::atomic<long> structures{0};
    structureIdentity = ++structures;
}

void GeneralMatrixEigenSparse::NewPlacesIdentity()
{
    static std::atomic<long> placesMade{0};
    placesVersion = ++placesMade;
}

void GeneralMatrixEigenSparse::ForgetPattern()
{
    UseTripletList();
    patternRows = -1;
    patternColumns = -1;
    patternLeavesGaps = false;
    places.clear();
    placesOfEntry.clear();
    NewPlacesIdentity();
    analyzedStructureVersion = -1;
    solverAnalyzedVersion = -1;
}

void GeneralMatrixEigenSparse::ForgetPatternAndList()
{
    fillingKeptStructure = false; // the list the places stand for is dropped, not made again
    placesRecordedFromList = false;
    tripletStorageReleased = false;
    listNeededAgain = false;
    keepAssemblyStorage = false;
    ForgetPattern();
}

void GeneralMatrixEigenSparse::TripletsOfFilledPlaces() const
{
    // the triplet list is empty in fill mode and may hold no storage: the list the places stand for comes back
    // with room for the whole sequence
    if (tripletStorageReleased) {
        listNeededAgain = true;
        tripletStorageReleased = false;
    }
    triplets.reserve(std::max(triplets.capacity(), places.size()));
    const int* inner = sparseMatrix.innerIndexPtr();
    if (valuesInEntriesOnly) {
        for (size_t k = 0; k < filledPlaces; k++) { triplets.emplace_back(places[k].Row(inner), places[k].column, ValueOfPlace(k)); }
    } else {
        for (size_t k = 0; k < filledPlaces; k++) { triplets.emplace_back(places[k].Row(inner), places[k].column, places[k].value); }
    }
    fillingKeptStructure = false;
    placesRecordedFromList = false;
}

void GeneralMatrixEigenSparse::PlacesStandForTriplets()
{
    for (size_t k = 0; k < places.size(); k++) { places[k].value = triplets[k].value(); }
    fillingKeptStructure = true;
    placesRecordedFromList = true;
    filledPlaces = places.size();
    std::vector<EigenTriplet>().swap(triplets);
    tripletStorageReleased = true;
}

void GeneralMatrixEigenSparse::AppendEntry(Index row, Index column, Real value, const char* where)
{
    if (where) { CheckPosition(row, column, where); }
    AppendTriplet(row, column, value);
}

void GeneralMatrixEigenSparse::SetAllZero()
{
    triplets.clear(); // keeps the capacity
    // the compressed matrix is not read before the next FinalizeMatrix: with a kept structure of this
    // size the additions fill it (fill mode), positions that get no entry holding zero
    fillingKeptStructure = patternRows == numberOfRows && patternColumns == numberOfColumns;
    placesRecordedFromList = false;
    filledPlaces = 0;
    valuesInEntriesOnly = false;
    if (fillingKeptStructure && patternLeavesGaps) {
        std::fill(sparseMatrix.valuePtr(), sparseMatrix.valuePtr() + sparseMatrix.nonZeros(), 0.);
    }
    matrixBuiltFromTriplets = false;
    matrixIsFactorized = false;
}

void GeneralMatrixEigenSparse::MultiplyWithFactor(Real factor)
{
    // the triplet list (or the places standing for it) is not scaled with the built matrix: a later
    // FinalizeMatrix without SetAllZero builds from the list as it is
    UseTripletList();
    if (matrixBuiltFromTriplets) {
        sparseMatrix *= factor;
    } else {
        for (EigenTriplet& t : triplets) { t = EigenTriplet(t.row(), t.col(), t.value() * factor); }
    }
    matrixIsFactorized = false;
}

void GeneralMatrixEigenSparse::SetMatrix(const Matrix& otherMatrix)
{
    // the stored size is kept: the caller sets the size first; entries beyond it
    // are refused when the matrix is used
    SetAllZero();
    UseTripletList(); // entries beyond the size go to the list unchecked
    const Index rows = otherMatrix.NumberOfRows();
    const Index columns = otherMatrix.NumberOfColumns();
    for (Index i = 0; i < rows; i++) {
        for (Index j = 0; j < columns; j++) {
            const Real value = otherMatrix(i, j);
            if (value != 0.) { AppendTriplet(i, j, value); }
        }
    }
}

void GeneralMatrixEigenSparse::AddDiagonalMatrix(Real value, Index size, Index rowOffset, Index columnOffset)
{
    if (matrixBuiltFromTriplets) {
        throw std::runtime_error("GeneralMatrixEigenSparse::AddDiagonalMatrix(...): only possible in triplet mode!");
    }
    matrixIsFactorized = false;
    if (value == 0. || size <= 0) { return; }
    CheckPosition(rowOffset, columnOffset, "AddDiagonalMatrix(...)");
    if (!tobrel::RangeInBounds(rowOffset, size, NumberOfRows()) || !tobrel::RangeInBounds(columnOffset, size, NumberOfColumns())) {
        // the last diagonal entry, formed without overflow (beyond the range of Index it is shown as its largest value)
        auto last = [size](Index offset) { return static_cast<Index>(std::min<int64_t>(int64_t(offset) + size - 1, INT32_MAX)); };
        ThrowPositionError(last(rowOffset), last(columnOffset), "AddDiagonalMatrix(...)");
    }
    PlaceFiller fill(*this);
    for (Index i = 0; i < size; i++) { fill.PutInside(rowOffset + i, columnOffset + i, value); }
}

void GeneralMatrixEigenSparse::AddSubmatrix(const GeneralMatrix& otherMatrix, Index rowOffset, Index columnOffset)
{
    if (otherMatrix.GetSystemMatrixType() != LinearSolverType::EigenSparse) {
        throw std::runtime_error("GeneralMatrixEigenSparse::AddSubmatrix: invalid SystemMatrixType!");
    }
    const GeneralMatrixEigenSparse& other = static_cast<const GeneralMatrixEigenSparse&>(otherMatrix);
    if (matrixBuiltFromTriplets || other.matrixBuiltFromTriplets) {
        throw std::runtime_error("GeneralMatrixEigenSparse::AddSubmatrix(const GeneralMatrix&, ...): matrix must be in triplet mode !");
    }
    matrixIsFactorized = false;
    other.UseTripletList(); // its triplets are read (this matrix itself: the places so far become triplets)
    // index loop with the count taken first: the other matrix may be this one
    const size_t n = other.triplets.size();
    for (size_t k = 0; k < n; k++) {
        const EigenTriplet t = other.triplets[k];
        if (t.value() != 0.) {
            CheckPosition(t.row() + rowOffset, t.col() + columnOffset, "AddSubmatrix(const GeneralMatrix&, ...)");
        }
    }
    if (!fillingKeptStructure) { triplets.reserve(triplets.size() + n); }
    PlaceFiller fill(*this);
    for (size_t k = 0; k < n; k++) {
        const EigenTriplet t = other.triplets[k];
        if (t.value() != 0.) { fill.PutInside(t.row() + rowOffset, t.col() + columnOffset, t.value()); }
    }
}

namespace {
const char* addSubmatrixBuiltModeText =
    "GeneralMatrixEigenSparse::AddSubmatrix(const Matrix&, const ArrayIndex& LTGrows, const ArrayIndex& LTGcolumns, ...): only possible in triplet mode!";
}

void GeneralMatrixEigenSparse::AddSubmatrix(const Matrix& submatrix, Real factor, const ArrayIndex& LTGrows,
                                            const ArrayIndex& LTGcolumns, Index rowOffset, Index columnOffset)
{
    if (matrixBuiltFromTriplets) { throw std::runtime_error(addSubmatrixBuiltModeText); }
    const Index rows = submatrix.NumberOfRows();
    const Index columns = submatrix.NumberOfColumns();
    const Real* values = submatrix.GetDataPointer();
    const Index* ltgColumns = LTGcolumns.GetDataPointer();
    const bool columnsListed = columns <= LTGcolumns.NumberOfItems();
    if (columnsListed && rows <= LTGrows.NumberOfItems() && CanFillBlock(static_cast<size_t>(rows) * static_cast<size_t>(columns))) {
        // both lists long enough: no index error on the way (a position outside the matrix is no place)
        const Index* ltgRows = LTGrows.GetDataPointer();
        auto fillBlock = [&]() {
            BlockFill fill(*this);
            for (Index i = 0; i < rows; i++) {
                const Index row = rowOffset + ltgRows[i];
                const Real* rowValues = values + i * columns;
                for (Index j = 0; j < columns; j++) {
                    const Real value = rowValues[j];
                    if (value != 0. && !fill.Put(row, columnOffset + ltgColumns[j], factor * value)) { return false; }
                }
            }
            fill.Commit(*this);
            return true;
        };
        if (fillBlock()) { return; }
        UseTripletList(); // the block goes to the triplet list (see BlockFill)
    }
    AddSubmatrixByPlaces(submatrix, factor, LTGrows, LTGcolumns, rowOffset, columnOffset);
}

void GeneralMatrixEigenSparse::AddSubmatrixByPlaces(const Matrix& submatrix, Real factor, const ArrayIndex& LTGrows,
                                                    const ArrayIndex& LTGcolumns, Index rowOffset, Index columnOffset)
{
    const Index rows = submatrix.NumberOfRows();
    const Index columns = submatrix.NumberOfColumns();
    const Real* values = submatrix.GetDataPointer();
    const Index* ltgColumns = LTGcolumns.GetDataPointer();
    const bool columnsListed = columns <= LTGcolumns.NumberOfItems();
    PlaceFiller fill(*this);
    for (Index i = 0; i < rows; i++) {
        const Index row = rowOffset + LTGrows[i];
        if (!columnsListed) { // too few column indices: checked access, error at the first one missing
            for (Index j = 0; j < columns; j++) {
                if (submatrix(i, j) != 0.) {
                    const Index column = columnOffset + LTGcolumns[j];
                    fill.Put(row, column, factor * submatrix(i, j), "AddSubmatrix(const Matrix&, ...)");
                }
            }
            continue;
        }
        const Real* rowValues = values + i * columns;
        for (Index j = 0; j < columns; j++) {
            const Real value = rowValues[j];
            if (value != 0.) {
                const Index column = columnOffset + ltgColumns[j];
                fill.Put(row, column, factor * value, "AddSubmatrix(const Matrix&, ...)");
            }
        }
    }
}

void GeneralMatrixEigenSparse::AddSubmatrixOfIndices(const Matrix& submatrix, Real factor, const ArrayIndex& LTG, const Index* indices,
                                                     Index count)
{
    if (matrixBuiltFromTriplets) { throw std::runtime_error(addSubmatrixBuiltModeText); }
    const Index rows = submatrix.NumberOfRows();
    const Index columns = submatrix.NumberOfColumns();
    // increasing from 0 and below the block size: each index above the one before it (the first above -1), the
    // last inside the block
    bool valid = count <= 0 || indices[count - 1] < std::min(rows, columns);
    for (Index k = 0, before = -1; valid && k < count; before = indices[k], k++) { valid = indices[k] > before; }
    if (!valid) {
        for (Index k = 0; k < count; k++) {
            if (indices[k] < 0 || indices[k] >= rows || indices[k] >= columns || (k > 0 && indices[k] <= indices[k - 1])) {
                throw std::runtime_error("GeneralMatrixEigenSparse::AddSubmatrixOfIndices(...): index " + std::to_string(indices[k]) +
                                         " does not follow the one before it inside the " + std::to_string(rows) + " x " +
                                         std::to_string(columns) + " block");
            }
        }
    }
    if (rows > LTG.NumberOfItems() || columns > LTG.NumberOfItems()) {
        AddSubmatrix(submatrix, factor, LTG, LTG, 0, 0); // the checked route and its error
        return;
    }
    // the entries AddSubmatrix would find nonzero, in its order (row by row), without reading the zero rest
    const Real* values = submatrix.GetDataPointer();
    const Index* ltg = LTG.GetDataPointer();
    if (count > 0 && CanFillBlock(static_cast<size_t>(count) * static_cast<size_t>(count))) {
        auto fillBlock = [&]() {
            BlockFill fill(*this);
            for (Index a = 0; a < count; a++) {
                const Index i = indices[a];
                const Index row = ltg[i];
                const Real* rowValues = values + i * columns;
                for (Index b = 0; b < count; b++) {
                    const Index j = indices[b];
                    const Real value = rowValues[j];
                    if (value != 0. && !fill.Put(row, ltg[j], factor * value)) { return false; }
                }
            }
            fill.Commit(*this);
            return true;
        };
        if (fillBlock()) { return; }
        UseTripletList(); // the block goes to the triplet list (see BlockFill)
    }
    [=]() __attribute__((noinline)) { // numbers and pointers by value: nothing of the loop above in memory
        PlaceFiller fill(*this);
        for (Index a = 0; a < count; a++) {
            const Index i = indices[a];
            const Index row = ltg[i];
            const Real* rowValues = values + i * columns;
            for (Index b = 0; b < count; b++) {
                const Index j = indices[b];
                const Real value = rowValues[j];
                if (value != 0.) {
                    fill.Put(row, ltg[j], factor * value, "AddSubmatrix(const Matrix&, ...)");
                }
            }
        }
    }();
}

void GeneralMatrixEigenSparse::AddSubmatrixOfIndices(const Matrix& submatrix, Real factor, const ArrayIndex& LTG, const Index* indices,
                                                     Index count, std::uint64_t selection, PlaceRun& run)
{
    const Index columns = submatrix.NumberOfColumns();
    const Real* values = submatrix.GetDataPointer();
    if (count <= 0 || count > 8 || matrixBuiltFromTriplets) {
        run = PlaceRun{};
        AddSubmatrixOfIndices(submatrix, factor, LTG, indices, count);
        return;
    }
    // the same selection as at the recording: the same indices, which the route below checked then
    if (RunHolds(run, selection)) {
        // entry k of the run: row indices[k / count], column indices[k % count] of the block
        bool zeroOutside = true;
        for (std::uint64_t bits = ~run.nonzeros & ((std::uint64_t(1) << (count * count)) - 1); bits != 0; bits &= bits - 1) {
            const Index k = static_cast<Index>(__builtin_ctzll(bits));
            if (values[indices[k / count] * columns + indices[k % count]] != 0.) { zeroOutside = false; }
        }
        if (zeroOutside) {
            Place* place = places.data() + filledPlaces;
            double* compressed = sparseMatrix.valuePtr();
            for (std::uint64_t bits = run.nonzeros; bits != 0; bits &= bits - 1, place++) {
                const Index k = static_cast<Index>(__builtin_ctzll(bits));
                place->value = factor * values[indices[k / count] * columns + indices[k % count]] + 0.; // a zero as +0
                place->AddTo(compressed, place->value);
            }
            filledPlaces += run.count;
            return;
        }
    }
    // the entries at the selected rows and columns that the route below adds, row by row
    std::uint64_t nonzeros = 0;
    size_t entries = 0;
    for (Index a = 0, k = 0; a < count; a++) {
        const Real* rowValues = values + indices[a] * columns;
        for (Index b = 0; b < count; b++, k++) {
            const bool nonzero = rowValues[indices[b]] != 0.;
            nonzeros |= static_cast<std::uint64_t>(nonzero) << k;
            entries += nonzero;
        }
    }
    const size_t first = filledPlaces;
    const bool filling = fillingKeptStructure;
    AddSubmatrixOfIndices(submatrix, factor, LTG, indices, count);
    // the route above took the checked way when LTG is too short for the block: no run then
    const bool inside = submatrix.NumberOfRows() <= LTG.NumberOfItems() && columns <= LTG.NumberOfItems();
    if (inside) { RecordRun(run, first, entries, filling, nonzeros, selection); }
    else { run = PlaceRun{}; }
}

namespace {
//! bit k set where values[k] is nonzero (n at most 64); count: their number
std::uint64_t NonzeroBits(const Real* values, Index n, size_t& count)
{
    std::uint64_t bits = 0;
    count = 0;
    for (Index k = 0; k < n; k++) {
        const bool nonzero = values[k] != 0.;
        bits |= static_cast<std::uint64_t>(nonzero) << k;
        count += nonzero;
    }
    return bits;
}
} // namespace

void GeneralMatrixEigenSparse::AddSubmatrixTransposedAndDiagonal(const Matrix& submatrix, Real factor, Real factorTransposed,
                                                                 const ArrayIndex& LTGrows, const ArrayIndex& LTGcolumns, Index offset,
                                                                 const Real* diagonal, Real diagonalFactor, const Index* indices, Index count,
                                                                 std::uint64_t selection, PlaceRun& run)
{
    const Index entries = submatrix.NumberOfRows() * submatrix.NumberOfColumns();
    const Real* values = submatrix.GetDataPointer();
    if (entries + count > 64 || count < 0 || matrixBuiltFromTriplets) {
        run = PlaceRun{};
        AddSubmatrixAndTransposed(submatrix, factor, factorTransposed, LTGrows, LTGcolumns, offset);
        AddDiagonalEntries(diagonal, diagonalFactor, LTGcolumns, indices, count);
        return;
    }
    // bits 0 .. entries - 1: the block, bits entries ..: the diagonal
    const std::uint64_t blockBits = entries == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << entries) - 1;
    if (RunHolds(run, selection)) {
        bool nonzeroOutside = false; // without branches: the block's zeros outside the run are few
        for (std::uint64_t bits = ~run.nonzeros & blockBits; bits != 0; bits &= bits - 1) { nonzeroOutside |= values[__builtin_ctzll(bits)] != 0.; }
        std::uint64_t diagonalNonzeros = 0;
        for (Index k = 0; k < count; k++) { diagonalNonzeros |= static_cast<std::uint64_t>(diagonal[k] != 0.) << k; }
        nonzeroOutside |= (diagonalNonzeros & ~(run.nonzeros >> entries)) != 0;
        if (!nonzeroOutside) {
            Place* place = places.data() + filledPlaces;
            double* compressed = sparseMatrix.valuePtr();
            for (std::uint64_t bits = run.nonzeros & blockBits; bits != 0; bits &= bits - 1) {
                const Real value = values[__builtin_ctzll(bits)];
                place[0].value = factor * value + 0.; // a zero of the run as +0
                place[0].AddTo(compressed, place[0].value);
                place[1].value = factorTransposed * value + 0.;
                place[1].AddTo(compressed, place[1].value);
                place += 2;
            }
            for (std::uint64_t bits = run.nonzeros >> entries; bits != 0; bits &= bits - 1, place++) {
                place->value = diagonalFactor * diagonal[__builtin_ctzll(bits)] + 0.;
                place->AddTo(compressed, place->value);
            }
            filledPlaces += run.count;
            return;
        }
    }
    size_t blockEntries = 0, diagonalEntries = 0;
    const std::uint64_t diagonalBits = NonzeroBits(diagonal, count, diagonalEntries);
    const std::uint64_t nonzeros = NonzeroBits(values, entries, blockEntries) | (entries < 64 ? diagonalBits << entries : 0);
    const size_t placesOfBoth = 2 * blockEntries + diagonalEntries; // each entry of the block and its transposed
    const size_t first = filledPlaces;
    const bool filling = fillingKeptStructure;
    const bool onePass = AddSubmatrixAndTransposedPass(submatrix, factor, factorTransposed, LTGrows, LTGcolumns, offset);
    AddDiagonalEntries(diagonal, diagonalFactor, LTGcolumns, indices, count);
    if (onePass) { RecordRun(run, first, placesOfBoth, filling, nonzeros, selection); }
    else { run = PlaceRun{}; }
}

void GeneralMatrixEigenSparse::AddDiagonalEntries(const Real* values, Real factor, const ArrayIndex& LTG, const Index* indices, Index count)
{
    PlaceFiller fill(*this);
    for (Index k = 0; k < count; k++) {
        if (values[k] != 0.) {
            const Index i = LTG[indices[k]];
            fill.Put(i, i, factor * values[k], "AddSubmatrix(const Matrix&, ...)");
        }
    }
}

void GeneralMatrixEigenSparse::AddSubmatrixWithZeros(const Matrix& submatrix, Real factor, const ArrayIndex& LTGrows,
                                                     const ArrayIndex& LTGcolumns)
{
    if (matrixBuiltFromTriplets) { throw std::runtime_error(addSubmatrixBuiltModeText); }
    matrixIsFactorized = false;
    const Index rows = submatrix.NumberOfRows();
    const Index columns = submatrix.NumberOfColumns();
    if (rows > 0 && columns > LTGcolumns.NumberOfItems()) { (void)LTGcolumns[columns - 1]; } // the index check's error
    const Real* values = submatrix.GetDataPointer();
    const Index* ltgColumns = LTGcolumns.GetDataPointer();
    if (rows <= LTGrows.NumberOfItems() && CanFillBlock(static_cast<size_t>(rows) * static_cast<size_t>(columns))) {
        const Index* ltgRows = LTGrows.GetDataPointer();
        auto fillBlock = [&]() {
            BlockFill fill(*this);
            for (Index i = 0; i < rows; i++) {
                const Index row = ltgRows[i];
                const Real* rowValues = values + i * columns;
                for (Index j = 0; j < columns; j++) {
                    if (!fill.Put(row, ltgColumns[j], factor * rowValues[j])) { return false; }
                }
            }
            fill.Commit(*this);
            return true;
        };
        if (fillBlock()) { return; }
        UseTripletList(); // the block goes to the triplet list (see BlockFill)
    }
    [=, &LTGrows]() __attribute__((noinline)) { // numbers by value: nothing of the loop above in memory
        PlaceFiller fill(*this);
        for (Index i = 0; i < rows; i++) {
            const Index row = LTGrows[i];
            const Real* rowValues = values + i * columns;
            for (Index j = 0; j < columns; j++) {
                fill.Put(row, ltgColumns[j], factor * rowValues[j], "AddSubmatrixWithZeros(...)");
            }
        }
    }();
}

void GeneralMatrixEigenSparse::AddSubmatrixTransposed(const Matrix& submatrix, Real factor, const ArrayIndex& LTGrows,
                                                      const ArrayIndex& LTGcolumns, Index rowOffset, Index columnOffset)
{
    if (matrixBuiltFromTriplets) { throw std::runtime_error(addSubmatrixBuiltModeText); }
    const Index rows = submatrix.NumberOfRows();
    const Index columns = submatrix.NumberOfColumns();
    // the entries through the row-major data (inside the block by the loop bounds); the index lists
    // by their checked access, a row index only for a nonzero entry
    const Real* values = submatrix.GetDataPointer();
    PlaceFiller fill(*this);
    for (Index i = 0; i < rows; i++) {
        const Index column = columnOffset + LTGcolumns[i];
        const Real* rowValues = values + i * columns;
        for (Index j = 0; j < columns; j++) {
            const Real value = rowValues[j];
            if (value != 0.) {
                fill.Put(rowOffset + LTGrows[j], column, factor * value, "AddSubmatrixTransposed(const Matrix&, ...)");
            }
        }
    }
}

void GeneralMatrixEigenSparse::AddSubmatrixAndTransposed(const Matrix& submatrix, Real factor, Real factorTransposed,
                                                         const ArrayIndex& LTGrows, const ArrayIndex& LTGcolumns, Index offset)
{
    (void)AddSubmatrixAndTransposedPass(submatrix, factor, factorTransposed, LTGrows, LTGcolumns, offset);
}

void GeneralMatrixEigenSparse::AddSubmatrixAndTransposed(const Matrix& submatrix, Real factor, Real factorTransposed,
                                                         const ArrayIndex& LTGrows, const ArrayIndex& LTGcolumns, Index offset, PlaceRun& run)
{
    const Index entries = submatrix.NumberOfRows() * submatrix.NumberOfColumns();
    const Real* values = submatrix.GetDataPointer();
    if (entries <= 64 && RunHolds(run, 0) && ZeroOutsideRun(run, values, entries)) {
        // entry and transposed, entry by entry, as the pass below puts them
        Place* place = places.data() + filledPlaces;
        double* compressed = sparseMatrix.valuePtr();
        for (std::uint64_t bits = run.nonzeros; bits != 0; bits &= bits - 1) {
            // + 0.: a zero of the run is +0, the value of an entry without the addition (a nonzero is kept bit for bit)
            const Real value = values[__builtin_ctzll(bits)];
            place[0].value = factor * value + 0.;
            place[0].AddTo(compressed, place[0].value);
            place[1].value = factorTransposed * value + 0.;
            place[1].AddTo(compressed, place[1].value);
            place += 2;
        }
        filledPlaces += run.count;
        return;
    }
    if (entries > 64 || matrixBuiltFromTriplets) {
        run = PlaceRun{};
        AddSubmatrixAndTransposed(submatrix, factor, factorTransposed, LTGrows, LTGcolumns, offset);
        return;
    }
    size_t count = 0;
    const std::uint64_t nonzeros = NonzeroBits(values, entries, count);
    count *= 2; // each entry and its transposed
    const size_t first = filledPlaces;
    const bool filling = fillingKeptStructure;
    const bool onePass = AddSubmatrixAndTransposedPass(submatrix, factor, factorTransposed, LTGrows, LTGcolumns, offset);
    if (onePass) { RecordRun(run, first, count, filling, nonzeros, 0); }
    else { run = PlaceRun{}; }
}

bool GeneralMatrixEigenSparse::AddSubmatrixAndTransposedPass(const Matrix& submatrix, Real factor, Real factorTransposed,
                                                             const ArrayIndex& LTGrows, const ArrayIndex& LTGcolumns, Index offset)
{
    if (matrixBuiltFromTriplets) { throw std::runtime_error(addSubmatrixBuiltModeText); }
    const Index rows = submatrix.NumberOfRows();
    const Index columns = submatrix.NumberOfColumns();
    // the form that lets the two go in one pass: rows in [offset, size), columns in [0, offset), for both orientations
    const Index size = std::min(numberOfRows, numberOfColumns);
    bool oneStep = rows <= LTGrows.NumberOfItems() && columns <= LTGcolumns.NumberOfItems() && offset >= 0 && offset <= size;
    const Index* ltgRows = LTGrows.GetDataPointer();
    const Index* ltgColumns = LTGcolumns.GetDataPointer();
    if (oneStep) { // indices as unsigned numbers: a negative one lies beyond any limit
        const unsigned rowLimit = static_cast<unsigned>(size - offset), columnLimit = static_cast<unsigned>(offset);
        for (Index i = 0; i < rows; i++) {
            if (static_cast<unsigned>(ltgRows[i]) >= rowLimit) { oneStep = false; break; }
        }
        for (Index j = 0; j < columns; j++) {
            if (static_cast<unsigned>(ltgColumns[j]) >= columnLimit) { oneStep = false; break; }
        }
    }
    if (!oneStep) {
        AddSubmatrix(submatrix, factor, LTGrows, LTGcolumns, offset, 0);
        AddSubmatrixTransposed(submatrix, factorTransposed, LTGcolumns, LTGrows, 0, offset);
        return false;
    }
    const Real* values = submatrix.GetDataPointer();
    if (CanFillBlock(2 * static_cast<size_t>(rows) * static_cast<size_t>(columns))) {
        auto fillBlock = [&]() {
            BlockFill fill(*this);
            for (Index i = 0; i < rows; i++) {
                const Index row = offset + ltgRows[i];
                const Real* rowValues = values + i * columns;
                for (Index j = 0; j < columns; j++) {
                    const Real value = rowValues[j];
                    if (value != 0. && (!fill.Put(row, ltgColumns[j], factor * value) || !fill.Put(ltgColumns[j], row, factorTransposed * value))) {
                        return false;
                    }
                }
            }
            fill.Commit(*this);
            return true;
        };
        if (fillBlock()) { return true; }
        UseTripletList(); // the block goes to the triplet list (see BlockFill)
    }
    // out of line: the loop above keeps its registers
    [=]() __attribute__((noinline)) { // numbers and pointers by value: nothing of the loop above in memory
        PlaceFiller fill(*this);
        for (Index i = 0; i < rows; i++) {
            const Index row = offset + ltgRows[i];
            const Real* rowValues = values + i * columns;
            for (Index j = 0; j < columns; j++) {
                const Real value = rowValues[j];
                if (value != 0.) {
                    fill.PutInside(row, ltgColumns[j], factor * value);
                    fill.PutInside(ltgColumns[j], row, factorTransposed * value);
                }
            }
        }
    }();
    return true;
}

void GeneralMatrixEigenSparse::AddColumnVector(Index column, const Vector& vector, Index rowOffset)
{
    if (matrixBuiltFromTriplets) {
        throw std::runtime_error("GeneralMatrixEigenSparse::AddColumnVector(...): matrix must be in triplet mode !");
    }
    const Index n = vector.NumberOfItems();
    PlaceFiller fill(*this);
    for (Index i = 0; i < n; i++) {
        const Real value = vector[i];
        if (value != 0.) {
            fill.Put(rowOffset + i, column, value, "AddColumnVector(...)");
        }
    }
}

void GeneralMatrixEigenSparse::AddMatrix(const GeneralMatrixEigenSparse& other, Real factor)
{
    if (matrixBuiltFromTriplets) {
        throw std::runtime_error("GeneralMatrixEigenSparse::AddMatrix(...): matrix must be in triplet mode !");
    }
    if (&other == this) { throw std::runtime_error("GeneralMatrixEigenSparse::AddMatrix(...): other must be another matrix"); }
    if (other.numberOfRows > numberOfRows || other.numberOfColumns > numberOfColumns) {
        throw std::runtime_error("GeneralMatrixEigenSparse::AddMatrix(...): a " + std::to_string(other.numberOfRows) + " x " +
                                 std::to_string(other.numberOfColumns) + " matrix does not fit into " + std::to_string(numberOfRows) + " x " +
                                 std::to_string(numberOfColumns));
    }
    matrixIsFactorized = false;
    if (factor == 0.) { return; }
    if (!other.matrixBuiltFromTriplets) {
        other.UseTripletList(); // its triplets are read
        PlaceFiller fill(*this);
        for (const EigenTriplet& t : other.triplets) {
            if (t.value() != 0.) { fill.Put(t.row(), t.col(), factor * t.value(), "AddMatrix(...)"); }
        }
        return;
    }
    // the compressed entries lie inside the other matrix (checked when it was built), so inside this one
    const EigenSparseMatrix& m = other.sparseMatrix;
    const int* outer = m.outerIndexPtr();
    const int* inner = m.innerIndexPtr();
    const double* values = m.valuePtr();
    const int columns = static_cast<int>(m.outerSize());
    if (m.isCompressed() && CanFillBlock(static_cast<size_t>(m.nonZeros()))) { // entries of column c: outer[c] .. outer[c + 1] - 1
        const int n = static_cast<int>(m.nonZeros());
        const size_t first = filledPlaces;
        if (addedMatrix.sourceStructure == other.structureIdentity && addedMatrix.placesVersion == placesVersion && addedMatrix.firstPlace == first) {
            // the places have the positions of the entries (see AddedMatrix): filled while the values are nonzero
            auto fillKnownPositions = [&]() {
                Place* place = places.data() + first;
                double* sums = sparseMatrix.valuePtr();
                if (addedMatrix.withZeros) { // the entries zero at the recording are skipped, the others go to their places
                    for (const int k : addedMatrix.zeroEntries) {
                        if (values[k] != 0.) { return false; }
                    }
                    for (const int k : addedMatrix.nonzeroEntries) {
                        const Real value = values[k];
                        if (value == 0.) { return false; }
                        place->value = factor * value;
                        place->AddTo(sums, place->value);
                        place++;
                    }
                    filledPlaces = static_cast<size_t>(place - places.data());
                    return true;
                }
                if (addedMatrix.allFirst) { // every value assigned (AddTo of a first place)
                    for (int k = 0; k < n; k++, place++) {
                        const Real value = values[k];
                        if (value == 0.) { return false; }
                        place->value = factor * value;
                        sums[place->Entry()] = place->value;
                    }
                } else {
                    for (int k = 0; k < n; k++, place++) {
                        const Real value = values[k];
                        if (value == 0.) { return false; }
                        place->value = factor * value;
                        place->AddTo(sums, place->value);
                    }
                }
                filledPlaces = first + static_cast<size_t>(n);
                return true;
            };
            if (fillKnownPositions()) { return; }
            UseTripletList(); // another entry zero now: the matrix goes to the triplet list (see BlockFill)
        } else {
            auto fillBlock = [&]() {
                BlockFill fill(*this);
                // one pass over the entries (a mass matrix has few per column); k < nonZeros = outer[columns]
                // keeps the column below columns
                bool allPut = true;
                for (int k = 0, column = -1, columnEnd = 0; k < n; k++) {
                    while (k == columnEnd) { columnEnd = outer[++column + 1]; }
                    if (values[k] == 0.) { allPut = false; }
                    else if (!fill.Put(inner[k], column, factor * values[k])) { return false; }
                }
                fill.Commit(*this);
                bool allFirst = true;
                for (size_t k = first; k < filledPlaces; k++) { allFirst = allFirst && places[k].First(); }
                addedMatrix.sourceStructure = other.structureIdentity;
                addedMatrix.placesVersion = placesVersion;
                addedMatrix.firstPlace = first;
                addedMatrix.allFirst = allFirst;
                addedMatrix.withZeros = !allPut;
                addedMatrix.zeroEntries.clear();
                addedMatrix.nonzeroEntries.clear();
                if (!allPut) {
                    for (int k = 0; k < n; k++) { (values[k] == 0. ? addedMatrix.zeroEntries : addedMatrix.nonzeroEntries).push_back(k); }
                }
                return true;
            };
            if (fillBlock()) { return; }
            UseTripletList(); // the matrix goes to the triplet list (see BlockFill)
        }
    }
    [=]() __attribute__((noinline)) { // numbers and pointers by value: nothing of the loop above in memory
        PlaceFiller fill(*this);
        for (int column = 0; column < columns; column++) {
            for (int k = outer[column]; k < outer[column + 1]; k++) {
                if (values[k] != 0.) { fill.PutInside(inner[k], column, factor * values[k]); }
            }
        }
    }();
}

namespace {
//! value index of (row, column) in a compressed column-major matrix (its outer and inner indices); -1 if it has no such entry
int CompressedIndex(const int* outer, const int* inner, int row, int column)
{
    const int* first = inner + outer[column];
    const int* last = inner + outer[column + 1];
    const int* found = std::lower_bound(first, last, row);
    return (found == last || *found != row) ? -1 : static_cast<int>(found - inner);
}
} // namespace

bool GeneralMatrixEigenSparse::RecordTargets()
{
    const size_t n = triplets.size();
    places.resize(n);
    NewPlacesIdentity();
    placesOfEntry.assign(static_cast<size_t>(sparseMatrix.nonZeros()), 0);
    // the pointers in locals: the counts are bytes, which the compiler must assume to alias the matrix's members
    unsigned char* seen = placesOfEntry.data(); // the places of each entry so far
    const int* outer = sparseMatrix.outerIndexPtr();
    const int* inner = sparseMatrix.innerIndexPtr();
    const EigenTriplet* list = triplets.data();
    Place* place = places.data();
    Index covered = 0;
    for (size_t k = 0; k < n; k++) {
        const EigenTriplet& t = list[k];
        const int target = CompressedIndex(outer, inner, t.row(), t.col());
        if (target < 0) { return false; }
        const unsigned char before = seen[target];
        place[k] = Place(t.col(), target, before == 0);
        covered += before == 0;
        seen[target] = before == 0 ? 1 : 2;
    }
    patternLeavesGaps = covered != static_cast<Index>(sparseMatrix.nonZeros());
    return true;
}

bool GeneralMatrixEigenSparse::MapTripletsIntoKeptStructure()
{
    if (patternRows != numberOfRows || patternColumns != numberOfColumns) { return false; }
    // positions outside the matrix are refused by the rebuild; a failed mapping leaves the kept
    // structure for the rebuild, which replaces the targets
    for (const EigenTriplet& t : triplets) {
        if (!tobrel::IndexInRange(t.row(), numberOfRows) || !tobrel::IndexInRange(t.col(), numberOfColumns)) { return false; }
    }
    return RecordTargets();
}

void GeneralMatrixEigenSparse::BuildFromTriplets()
{
    // the size may have changed since the triplets were added
    for (const EigenTriplet& t : triplets) { CheckPosition(t.row(), t.col(), "FinalizeMatrix()"); }
    const bool unite = patternRows == numberOfRows && patternColumns == numberOfColumns;
    const size_t count = triplets.size();
    // the compressed storage counts its entries, and the build its triplets, in 31 bits (as the places do)
    const size_t built = count + (unite ? static_cast<size_t>(sparseMatrix.nonZeros()) : 0);
    if (built > static_cast<size_t>(INT_MAX)) {
        throw std::runtime_error("GeneralMatrixEigenSparse::FinalizeMatrix(): " + std::to_string(built) +
                                 " entries to build (triplets and kept positions): a sparse matrix holds at most " +
                                 std::to_string(INT_MAX));
    }
    if (unite) { // the kept positions as zeros after the triplets (removed again below): the sums stay those of the triplets
        triplets.reserve(count + static_cast<size_t>(sparseMatrix.nonZeros()));
        const int* outer = sparseMatrix.outerIndexPtr();
        const int* inner = sparseMatrix.innerIndexPtr();
        for (int column = 0; column < sparseMatrix.outerSize(); column++) {
            for (int k = outer[column]; k < outer[column + 1]; k++) { triplets.emplace_back(inner[k], column, 0.); }
        }
    }
    ForgetPattern();
    sparseMatrix.resize(numberOfRows, numberOfColumns);
    sparseMatrix.setFromTriplets(triplets.begin(), triplets.end()); // sums repeated positions in list order
    triplets.resize(count);
    sparseMatrix.makeCompressed();
    structureVersion++;
    NewStructureIdentity();
    // the factors of the old structure are of no use for the new one: their storage goes before the new ones are made
    refactorization.Clear();
    refactorizationStructureVersion = -1;
    if (!PatternChangesBetweenAssemblies()) { solver.reset(); }
    solverAnalyzedVersion = -1;

    if (!RecordTargets()) {
        ForgetPattern();
        return; // cannot happen for a fresh build; without a kept structure every finalize builds anew
    }
    patternRows = numberOfRows;
    patternColumns = numberOfColumns;
}

void GeneralMatrixEigenSparse::ScatterTriplets()
{
    double* values = sparseMatrix.valuePtr();
    if (patternLeavesGaps) { std::fill(values, values + sparseMatrix.nonZeros(), 0.); }
    const Place* place = places.data();
    for (const EigenTriplet& t : triplets) {
        place->AddTo(values, t.value());
        place++;
    }
}

bool GeneralMatrixEigenSparse::ScatterTripletsOfKeptPattern()
{
    if (patternRows != numberOfRows || patternColumns != numberOfColumns || triplets.size() != places.size()) { return false; }
    double* values = sparseMatrix.valuePtr();
    if (patternLeavesGaps) { std::fill(values, values + sparseMatrix.nonZeros(), 0.); }
    const Place* place = places.data();
    const int* inner = sparseMatrix.innerIndexPtr();
    for (const EigenTriplet& t : triplets) {
        // the same positions in the same order exactly when every triplet has the position of its place
        if (place->column != t.col() || place->Row(inner) != t.row()) { return false; }
        place->AddTo(values, t.value());
        place++;
    }
    return true;
}

void GeneralMatrixEigenSparse::FinalizeMatrix()
{
    matrixIsFactorized = false;
    if (fillingKeptStructure && filledPlaces == places.size()) {
        // fill mode to the end of the sequence: the additions have filled the values
        matrixBuiltFromTriplets = true;
        return;
    }
    UseTripletList(); // a sequence that ended early
    const long builtVersion = structureVersion;
    // same positions as the kept structure (checked against this size when it was built), or
    // positions inside it: its values are filled
    if (ScatterTripletsOfKeptPattern()) {
        // filled in the same pass that compared the positions
    } else if (MapTripletsIntoKeptStructure()) {
        ScatterTriplets(); // assigns every covered position anew: values of a partial pass are overwritten
    } else {
        BuildFromTriplets();
    }
    // a structure built a third time (a pattern that changes between assemblies; the first two builds may differ
    // by the start of a run) keeps its list, as a list that was needed again does: such a matrix goes back to
    // its list in the next assemblies, which then allocate nothing
    if (PatternChangesBetweenAssemblies()) { keepAssemblyStorage = true; }
    // a list needed again for a structure that holds it (a pattern that changes inside the structure, or a
    // reader) stays; one needed again for new positions starts a new structure, which releases it as the first
    // build did (the Newton pattern after the one of the initial accelerations: at the first pivot search of
    // a large model the list would be as large as the places)
    if (listNeededAgain && structureVersion == builtVersion) { keepAssemblyStorage = true; }
    listNeededAgain = false;
    // the places now record the whole list (a build that could not record them keeps no structure)
    if (!keepAssemblyStorage && patternRows == numberOfRows && patternColumns == numberOfColumns && places.size() == triplets.size()) {
        PlacesStandForTriplets();
    }
    matrixBuiltFromTriplets = true;
}

bool GeneralMatrixEigenSparse::IsDiagonalStructure()
{
    if (diagonalCheckedVersion != structureVersion) {
        diagonalCheckedVersion = structureVersion;
        const int* outer = sparseMatrix.outerIndexPtr();
        const int* inner = sparseMatrix.innerIndexPtr();
        diagonalStructure = numberOfRows == numberOfColumns && sparseMatrix.isCompressed() &&
                            sparseMatrix.nonZeros() == static_cast<Eigen::Index>(numberOfRows);
        for (Index i = 0; diagonalStructure && i < numberOfRows; i++) { diagonalStructure = outer[i] == i && inner[i] == i; }
    }
    return diagonalStructure;
}

void GeneralMatrixEigenSparse::MultMatrixVector(const Vector& x, Vector& result)
{
    if (matrixIsFactorized) {
        SysError("GeneralMatrixEigenSparse::MultMatrixVector(...): matrix is already factorized ==> use Solve(...)!");
    }
    if (matrixBuiltFromTriplets) {
        if (x.NumberOfItems() < numberOfColumns) {
            throw std::runtime_error("VectorBase::operator[] const: request of invalid item");
        }
        Eigen::Map<const Eigen::VectorXd> xMap(x.GetDataPointer(), numberOfColumns);
        if (&x == &result) {
            tempVector.noalias() = sparseMatrix * xMap;
            result.SetNumberOfItems(numberOfRows);
            Eigen::Map<Eigen::VectorXd>(result.GetDataPointer(), numberOfRows) = tempVector;
            return;
        }
        result.SetNumberOfItems(numberOfRows);
        if (sparseMatrix.isCompressed()) {
            // the product column by column, as Eigen's (the same additions in the same order), without its
            // overhead on the few entries per column of a mass matrix
            const int* outer = sparseMatrix.outerIndexPtr();
            const int* inner = sparseMatrix.innerIndexPtr();
            const double* values = sparseMatrix.valuePtr();
            const double* xs = x.GetDataPointer();
            double* r = result.GetDataPointer();
            if (IsDiagonalStructure()) { // one entry per column, on the diagonal (a lumped or rigid-body mass matrix)
                // "+ 0.": the sum the column loop forms, a zero of either sign included
                for (Index i = 0; i < numberOfRows; i++) { r[i] = values[i] * xs[i] + 0.; }
                return;
            }
            std::fill(r, r + numberOfRows, 0.);
            const int columns = static_cast<int>(sparseMatrix.outerSize());
            for (int column = 0; column < columns; column++) {
                const double xj = xs[column];
                for (int k = outer[column]; k < outer[column + 1]; k++) { r[inner[k]] += values[k] * xj; }
            }
            return;
        }
        Eigen::Map<Eigen::VectorXd> resultMap(result.GetDataPointer(), numberOfRows);
        resultMap.noalias() = sparseMatrix * xMap;
        return;
    }
    UseTripletList();
    if (&x == &result) { // the product must read x before result is cleared
        tempVector = Eigen::Map<const Eigen::VectorXd>(x.GetDataPointer(), x.NumberOfItems());
        result.SetNumberOfItems(numberOfRows);
        result.SetAll(0.);
        for (const EigenTriplet& t : triplets) {
            CheckPosition(t.row(), t.col(), "MultMatrixVector(...)");
            if (t.col() >= tempVector.size()) { throw std::runtime_error("VectorBase::operator[] const: request of invalid item"); }
            result[t.row()] += t.value() * tempVector[t.col()];
        }
        return;
    }
    result.SetNumberOfItems(numberOfRows);
    result.SetAll(0.);
    // indices as unsigned numbers: a negative one lies beyond any limit; a triplet outside the matrix
    // or the vector raises the error of the checked access
    const unsigned rows = static_cast<unsigned>(numberOfRows), columns = static_cast<unsigned>(numberOfColumns);
    const unsigned xSize = static_cast<unsigned>(x.NumberOfItems());
    const Real* xs = x.GetDataPointer();
    Real* r = result.GetDataPointer();
    for (const EigenTriplet& t : triplets) {
        const unsigned row = static_cast<unsigned>(t.row()), column = static_cast<unsigned>(t.col());
        if (row >= rows || column >= columns || column >= xSize) {
            CheckPosition(t.row(), t.col(), "MultMatrixVector(...)");
            (void)x[t.col()]; // throws
        }
        r[row] += t.value() * xs[column];
    }
}

namespace {
//! true if the storages of the two vectors do not overlap
bool Apart(const Vector& a, const Vector& b)
{
    const Real* aBegin = a.GetDataPointer();
    const Real* bBegin = b.GetDataPointer();
    return aBegin + a.NumberOfItems() <= bBegin || bBegin + b.NumberOfItems() <= aBegin;
}
} // namespace

void GeneralMatrixEigenSparse::MultMatrixVectorSubtract(const Vector& x, const Vector& y, Vector& result)
{
    // a mass matrix times the accelerations minus the forces: the diagonal product of MultMatrixVector and the
    // subtraction of operator-= fused, where the vectors are apart and of the sizes the two would accept
    if (!matrixIsFactorized && matrixBuiltFromTriplets && sparseMatrix.isCompressed() && IsDiagonalStructure() &&
        x.NumberOfItems() >= numberOfColumns && y.NumberOfItems() == numberOfRows && result.NumberOfItems() == numberOfRows &&
        Apart(result, x) && Apart(result, y)) {
        const double* __restrict__ values = sparseMatrix.valuePtr();
        const Real* __restrict__ xs = x.GetDataPointer();
        const Real* __restrict__ ys = y.GetDataPointer();
        Real* __restrict__ r = result.GetDataPointer(); // apart from x and y (checked above); x and y are only read
        for (Index i = 0; i < numberOfRows; i++) { r[i] = (values[i] * xs[i] + 0.) - ys[i]; }
        return;
    }
    GeneralMatrix::MultMatrixVectorSubtract(x, y, result);
}

void GeneralMatrixEigenSparse::MultMatrixVectorAdd(const Vector& x, Vector& result)
{
    if (matrixIsFactorized) {
        SysError("GeneralMatrixEigenSparse::MultMatrixVectorAdd(...): matrix is already factorized ==> use Solve(...)!");
    }
    if (numberOfRows != result.NumberOfItems()) {
        throw std::runtime_error("GeneralMatrixEigenSparse::MultMatrixVectorAdd(...): matrix number of rows must be equal to size of solution vector");
    }
    if (matrixBuiltFromTriplets) {
        if (x.NumberOfItems() < numberOfColumns) {
            throw std::runtime_error("VectorBase::operator[] const: request of invalid item");
        }
        Eigen::Map<const Eigen::VectorXd> xMap(x.GetDataPointer(), numberOfColumns);
        Eigen::Map<Eigen::VectorXd> resultMap(result.GetDataPointer(), numberOfRows);
        const Real* xBegin = x.GetDataPointer();
        const Real* resultBegin = result.GetDataPointer();
        if (xBegin + numberOfColumns <= resultBegin || resultBegin + numberOfRows <= xBegin) { // storages apart
            resultMap.noalias() += sparseMatrix * xMap;
            return;
        }
        tempVector.noalias() = sparseMatrix * xMap; // x shares storage with result
        resultMap += tempVector;
        return;
    }
    UseTripletList();
    if (&x == &result) {
        tempVector = Eigen::Map<const Eigen::VectorXd>(x.GetDataPointer(), x.NumberOfItems());
        for (const EigenTriplet& t : triplets) {
            CheckPosition(t.row(), t.col(), "MultMatrixVectorAdd(...)");
            if (t.col() >= tempVector.size()) { throw std::runtime_error("VectorBase::operator[] const: request of invalid item"); }
            result[t.row()] += t.value() * tempVector[t.col()];
        }
        return;
    }
    for (const EigenTriplet& t : triplets) {
        CheckPosition(t.row(), t.col(), "MultMatrixVectorAdd(...)");
        result[t.row()] += t.value() * x[t.col()];
    }
}

void GeneralMatrixEigenSparse::MultMatrixTransposedVector(const Vector& x, Vector& result)
{
    if (matrixIsFactorized) {
        SysError("GeneralMatrixEigenSparse::MultMatrixTransposedVector(...): matrix is already factorized ==> use Solve(...)!");
    }
    if (matrixBuiltFromTriplets) {
        SysError("GeneralMatrixEigenSparse::MultMatrixTransposedVector(...): currently only possible in triplet mode!");
        return;
    }
    UseTripletList();
    const Vector* source = &x;
    Vector copyOfX;
    if (&x == &result) { // rare: an aliased call may allocate
        copyOfX = x;
        source = &copyOfX;
    }
    result.SetNumberOfItems(numberOfColumns);
    result.SetAll(0.);
    for (const EigenTriplet& t : triplets) {
        CheckPosition(t.row(), t.col(), "MultMatrixTransposedVector(...)");
        result[t.col()] += t.value() * (*source)[t.row()];
    }
}

ResizableMatrix GeneralMatrixEigenSparse::GetDenseMatrix() const
{
    ResizableMatrix dense(numberOfRows, numberOfColumns);
    dense.SetAll(0.);
    if (matrixBuiltFromTriplets) {
        // the compressed matrix holds each position once; walking its entries
        // gives the same values as looking every position up
        for (int k = 0; k < sparseMatrix.outerSize(); ++k) {
            for (EigenSparseMatrix::InnerIterator it(sparseMatrix, k); it; ++it) {
                dense(static_cast<Index>(it.row()), static_cast<Index>(it.col())) = it.value();
            }
        }
    } else {
        UseTripletList();
        for (const EigenTriplet& t : triplets) { dense(t.row(), t.col()) += t.value(); }
    }
    return dense;
}

void GeneralMatrixEigenSparse::Print(std::ostream& os) const
{
    os << GetDenseMatrix();
}

void GeneralMatrixEigenSparse::CleanUpMemory()
{
    ForgetPatternAndList();
    SetAllZero();
    SetNumberOfRowsAndColumns(1, 1);
    AppendTriplet(0, 0, 1.);
    FinalizeMatrix();
    Factorize(false, 0); // the solver drops the storage of the large factorization
    SetAllZero();
    triplets.shrink_to_fit();
    std::vector<EigenTriplet>().swap(triplets); // release all capacity
    sparseMatrix.data().squeeze();
    sparseMatrix.resize(1, 1);
    scaledMatrix.resize(0, 0);
    scaledMatrix.data().squeeze();
    sparseMatrix.data().squeeze();
    tempVector.resize(0);
    refactorization.Clear();
    refactorizationStructureVersion = -1;
    solveByRefactorization = false;
    ForgetPatternAndList(); // the 1 x 1 build above recorded its own
    std::vector<Place>().swap(places);
    std::vector<unsigned char>().swap(placesOfEntry);
    std::vector<int>().swap(addedMatrix.zeroEntries);
    std::vector<int>().swap(addedMatrix.nonzeroEntries);
    addedMatrix.withZeros = false;
    NewPlacesIdentity();
    NewStructureIdentity();
    matrixIsFactorized = false;
}
