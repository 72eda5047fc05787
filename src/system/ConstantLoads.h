// The projections of the loads that stay the same during a run, kept per solver.
//
// Every evaluation of the ODE2 right-hand side adds each load's J^T f, f its vector and J
// the jacobian of its marker. For a force or mass-proportional load without a user
// function, in global directions, on the mass marker of a body whose mass-weighted
// displacement is linear in its coordinates (CObjectBody::HasConstantDisplacementMassIntegral:
// point masses, rigid bodies with the centre of mass at the node), f and J depend on the
// parameters alone: gravity on the bodies of a model. CSystem::ComputeODE2Loads keeps the
// projections J^T f of these loads when it evaluates them, and adds them from here while the
// record is current: the same system, the same number of loads, and no assembly, reset or
// item parameter change since (CSystemData::GetParametersGeneration). Every other load is
// evaluated as without the record. The load factor of static load stepping is applied where
// the projections are added, and each load's entries are added in the load's place with the
// same factor, so that the right-hand side is the same, bit for bit (its zero entries are not
// kept: see Keep).
#pragma once

#include "foundation/BasicDefinitions.h"

#include <cstdint>
#include <vector>

class ConstantLoads
{
public:
    //! the kept entries of one load: first and count in Indices()/Values(); first < 0: not kept
    struct Slice {
        Index first = -1;
        Index count = 0;
    };

    //! true if the record was filled for this system, generation and number of loads
    bool IsCurrent(std::uint64_t identity, std::uint64_t generation, Index numberOfLoads) const
    {
        return filled && systemIdentity == identity && parametersGeneration == generation &&
               slices.size() == static_cast<size_t>(numberOfLoads);
    }

    //! starts a fill for this number of loads: nothing kept, not current until Finish (storage kept)
    void Begin(Index numberOfLoads)
    {
        filled = false;
        slices.assign(static_cast<size_t>(numberOfLoads), Slice());
        indices.clear();
        values.clear();
    }

    //! keeps load j's projection: value k belongs to ODE2 coordinate globalIndices[k]. Its zeros are
    //! left out (gravity on a body has one nonzero of two or three): the right-hand side they would be
    //! added to is built from +0 by additions alone, so it never holds -0, and adding a zero leaves
    //! every other number as it is
    template <class IndexList, class ValueList>
    void Keep(Index j, const IndexList& globalIndices, const ValueList& projection, Index count)
    {
        Slice& slice = slices[static_cast<size_t>(j)];
        slice.first = static_cast<Index>(indices.size());
        for (Index k = 0; k < count; k++) {
            if (projection[k] == 0.) { continue; }
            indices.push_back(globalIndices[k]);
            values.push_back(projection[k]);
        }
        slice.count = static_cast<Index>(indices.size()) - slice.first;
    }

    //! the fill is complete: current for this system and generation
    void Finish(std::uint64_t identity, std::uint64_t generation)
    {
        systemIdentity = identity;
        parametersGeneration = generation;
        filled = true;
        allKept = true;
        largestIndex = -1;
        for (const Slice& slice : slices) { allKept = allKept && slice.first >= 0; }
        for (Index index : indices) {
            allKept = allKept && index >= 0;
            largestIndex = index > largestIndex ? index : largestIndex;
        }
    }

    //! every load is kept: Indices() and Values() hold the projections of all loads, in the order of the
    //! loads (false until Finish)
    bool AllKept() const { return filled && allKept; }
    //! number of kept values, all loads together
    Index NumberOfValues() const { return static_cast<Index>(values.size()); }
    //! the largest kept index, -1 if none (valid after Finish)
    Index LargestIndex() const { return largestIndex; }

    const Slice& Of(Index j) const { return slices[static_cast<size_t>(j)]; }
    const Index* Indices() const { return indices.data(); }
    const Real* Values() const { return values.data(); }

private:
    bool filled = false;
    bool allKept = false;   //!< at Finish: every load has its slice
    Index largestIndex = -1; //!< at Finish: the largest of indices
    std::uint64_t systemIdentity = 0;
    std::uint64_t parametersGeneration = 0;
    std::vector<Slice> slices; //!< per load
    std::vector<Index> indices;
    std::vector<Real> values;
};
