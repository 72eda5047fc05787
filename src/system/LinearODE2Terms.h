// The ODE2 terms of the objects whose left-hand side is linear with constant
// matrices (CObject::GetLinearODE2LHS), collected once per solver run: the
// system-wide matrices -K and -D and the vector f, so that a residual adds
// -K q - D q_t + f with two sparse products instead of evaluating each object,
// and a jacobian adds -K and -D block by block instead of differencing them.
// The remaining objects are evaluated one by one as before.
//
// A solver prepares the record at its initialization (CSystem::PrepareLinearODE2Terms);
// an unprepared record (every fresh TemporaryComputationData) leaves the
// evaluations object by object. The record points into the objects' matrices and
// local-to-global lists: it notes the system and the generation of its cached terms
// (CSystemData::GetCachedTermsGeneration) it was built from, and every evaluation
// that uses it first checks them (CSystem::RefreshLinearODE2Terms): after a
// re-assembly, a reset or a parameter change of a body it is collected again, and
// for another system (or one that is not assembled) it is dropped.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/GeneralMatrixEigenSparse.h"
#include "foundation/Matrix.h"
#include "foundation/ResizableArray.h"
#include "foundation/Vector.h"

#include <cstdint>
#include <vector>

class LinearODE2Terms
{
public:
    //! one object with a non-zero stiffness or damping matrix: its blocks at its ODE2 indices
    struct Block {
        const ArrayIndex* ltg = nullptr; //!< the object's ODE2 local-to-global list
        const Matrix* stiffness = nullptr; //!< K; nullptr: zero
        const Matrix* damping = nullptr;   //!< D; nullptr: zero
    };

    bool prepared = false;               //!< false: every object is evaluated on its own
    ArrayIndex evaluatedObjects;         //!< the objects of objectsWithODE2RHS that are not collected here
    ArrayIndex collectedObjects;         //!< the objects collected here
    std::vector<Block> blocks;           //!< collected objects with non-zero K or D, in object order
    GeneralMatrixEigenSparse negativeStiffness; //!< -K of all collected objects (built)
    GeneralMatrixEigenSparse negativeDamping;   //!< -D of all collected objects (built)
    bool hasStiffness = false;
    bool hasDamping = false;
    ResizableVector force;               //!< f of all collected objects; empty if zero
    std::uint64_t systemIdentity = 0;    //!< CSystemData::GetSystemIdentity of the system collected from
    std::uint64_t cachedTermsGeneration = 0; //!< its CSystemData::GetCachedTermsGeneration at that time

    //! prepared from the present state of the system with this identity and generation
    bool IsCurrent(std::uint64_t identity, std::uint64_t generation) const
    {
        return systemIdentity == identity && cachedTermsGeneration == generation;
    }

    //! back to the unprepared state (storage kept)
    void Clear()
    {
        prepared = false;
        evaluatedObjects.SetNumberOfItems(0);
        collectedObjects.SetNumberOfItems(0);
        blocks.clear();
        hasStiffness = false;
        hasDamping = false;
        force.SetNumberOfItems(0);
        systemIdentity = 0;
        cachedTermsGeneration = 0;
    }
};
