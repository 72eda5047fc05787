// Fill-reducing column ordering for sparse matrices with a few dense rows and columns.
#pragma once

#include <Eigen/OrderingMethods>
#include <Eigen/Sparse>
#include <algorithm>
#include <cmath>
#include <vector>

//! Column ordering for the sparse LU of a square matrix that is sparse except for a few dense
//! rows and columns (the frame coordinates of a floating-frame body are coupled to every mesh
//! coordinate). Index j is dense if row j or column j holds more than max(16, 10 sqrt(n))
//! entries. The rest is ordered by COLAMD on the matrix without the dense rows and columns; the
//! dense indices and the indices that have no entry left in the rest come last. As the LU
//! prefers the diagonal pivot of each column, rows follow the columns and the dense rows are
//! eliminated last: the factors of such a bordered matrix grow linearly with n. Without dense
//! indices the ordering is COLAMD of the whole matrix.
template <typename StorageIndex>
class BorderedOrdering
{
public:
    typedef Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, StorageIndex> PermutationType;

    //! entries above which a row or column of an n x n matrix counts as dense
    static StorageIndex DenseThreshold(StorageIndex n)
    {
        return static_cast<StorageIndex>(std::max(16., 10. * std::sqrt(static_cast<double>(n))));
    }

    //! flags of the dense indices of a square compressed column-major matrix
    template <typename MatrixType>
    static std::vector<bool> DenseIndices(const MatrixType& mat)
    {
        const StorageIndex n = static_cast<StorageIndex>(mat.cols());
        const StorageIndex* outer = mat.outerIndexPtr();
        const StorageIndex* inner = mat.innerIndexPtr();
        std::vector<StorageIndex> rowCount(static_cast<size_t>(n), 0);
        for (StorageIndex k = 0; k < outer[n]; k++) { rowCount[static_cast<size_t>(inner[k])]++; }
        const StorageIndex threshold = DenseThreshold(n);
        std::vector<bool> dense(static_cast<size_t>(n), false);
        for (StorageIndex j = 0; j < n; j++) {
            dense[static_cast<size_t>(j)] = outer[j + 1] - outer[j] > threshold || rowCount[static_cast<size_t>(j)] > threshold;
        }
        return dense;
    }

    //! perm.indices()(j) is the position of column j in the new order
    template <typename MatrixType>
    void operator()(const MatrixType& mat, PermutationType& perm)
    {
        const StorageIndex n = static_cast<StorageIndex>(mat.cols());
        if (mat.rows() != mat.cols() || n == 0) {
            Eigen::COLAMDOrdering<StorageIndex>()(mat, perm);
            return;
        }
        const std::vector<bool> dense = DenseIndices(mat);
        if (std::find(dense.begin(), dense.end(), true) == dense.end()) {
            Eigen::COLAMDOrdering<StorageIndex>()(mat, perm);
            return;
        }
        const StorageIndex* outer = mat.outerIndexPtr();
        const StorageIndex* inner = mat.innerIndexPtr();

        // the rest: rows and columns that are not dense, renumbered
        std::vector<StorageIndex> restIndex(static_cast<size_t>(n), -1);
        std::vector<StorageIndex> restOriginal;
        for (StorageIndex j = 0; j < n; j++) {
            if (!dense[static_cast<size_t>(j)]) {
                restIndex[static_cast<size_t>(j)] = static_cast<StorageIndex>(restOriginal.size());
                restOriginal.push_back(j);
            }
        }
        const StorageIndex nRest = static_cast<StorageIndex>(restOriginal.size());
        std::vector<Eigen::Triplet<double, StorageIndex>> entries;
        entries.reserve(static_cast<size_t>(outer[n]));
        std::vector<bool> touched(static_cast<size_t>(nRest), false);
        for (StorageIndex j = 0; j < n; j++) {
            const StorageIndex column = restIndex[static_cast<size_t>(j)];
            if (column < 0) { continue; }
            for (StorageIndex k = outer[j]; k < outer[j + 1]; k++) {
                const StorageIndex row = restIndex[static_cast<size_t>(inner[k])];
                if (row < 0) { continue; }
                entries.emplace_back(row, column, 1.);
                touched[static_cast<size_t>(row)] = true;
                touched[static_cast<size_t>(column)] = true;
            }
        }
        Eigen::SparseMatrix<double, Eigen::ColMajor, StorageIndex> rest(nRest, nRest);
        rest.setFromTriplets(entries.begin(), entries.end());
        rest.makeCompressed();
        PermutationType restPerm;
        if (nRest > 0) { Eigen::COLAMDOrdering<StorageIndex>()(rest, restPerm); }

        // order of the rest, then its untouched indices, then the dense ones
        std::vector<StorageIndex> order(static_cast<size_t>(nRest));
        for (StorageIndex i = 0; i < nRest; i++) { order[static_cast<size_t>(restPerm.indices()(i))] = restOriginal[static_cast<size_t>(i)]; }
        perm.resize(n);
        StorageIndex position = 0;
        for (StorageIndex original : order) {
            if (touched[static_cast<size_t>(restIndex[static_cast<size_t>(original)])]) { perm.indices()(original) = position++; }
        }
        for (StorageIndex original : order) {
            if (!touched[static_cast<size_t>(restIndex[static_cast<size_t>(original)])]) { perm.indices()(original) = position++; }
        }
        for (StorageIndex j = 0; j < n; j++) {
            if (dense[static_cast<size_t>(j)]) { perm.indices()(j) = position++; }
        }
    }
};
