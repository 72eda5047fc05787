// Where the nonzero entries of a small block (at most 64 entries) went at their addition to a sparse
// system matrix in fill mode (GeneralMatrixEigenSparse, the block additions that take a run). Added
// again while the places are the same ones and the sequence stands at the same place (with the same
// indices selected), the entries of the run go to the same places without a comparison of positions, as
// long as the block's other entries are zero. An entry of the run that is zero now is put there as zero
// (its place is kept, where the comparing route skips it and leaves the sequence): the sums of the
// entries are those of that route, and the sequence stays the same for the blocks after it. The caller
// keeps one run per block of fixed positions (the same index lists and offset, tied to its assembly)
// and starts it anew (SparsePlaceRun{}) when they change; a new run matches nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct SparsePlaceRun
{
    long places = 0;             //!< the matrix's places at the recording (their identity); 0: none recorded
    std::uint64_t nonzeros = 0;  //!< bit k: entry k of the block (row-major, of the selection) was nonzero
    std::uint64_t selection = 0; //!< the indices of the block as bits, where the addition selects them
    std::uint64_t assigned = 0;  //!< bit k: place first + k is the first of its entry (its value is assigned), of the first 64
    //! bit k: place first + k is the only place of its entry (the entry holds its value), of the first 64
    std::uint64_t sole = 0;
    std::uint32_t first = 0;     //!< the place the block started at (a sequence has fewer than 2^31 places)
    std::uint16_t count = 0;     //!< the places of the run (at most 128: a block of 64 entries and its transposed)
    //! the caller's copy of the entries of the run's first places (see GeneralMatrixEigenSparse::AddAlongRunOf)
    //! is of this recording: a new recording (or a new run) clears it
    std::uint16_t entriesCopied = 0;
};
