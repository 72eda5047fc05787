// The initial state of an assembly, from the initial values of the Python-facing nodes.
#include "pyinterface/SystemIntegrity.h"
#include "pyinterface/MainSystemData.h"
#include "system/CSystem.h"

#include <stdexcept>

namespace {
//! copies source into target at position index through a view of source's required size n
void CopyAtIndex(const VectorBase<Real>& source, Index n, VectorBase<Real>& target, Index index)
{
    // The view addresses target's own storage, so writing through it fills entries index to index
    // + n - 1 of target and leaves the rest as they were. The caller has to make sure that this
    // range lies inside target.
    LinkedDataVector view(target, index, n);
    // Tested before the first write: with n = 3 and a source of 2 entries the call throws and
    // target keeps its old values, instead of reading past the end of source.
    if (source.NumberOfItems() != n) {
        throw std::runtime_error("ERROR: LinkedDataVectorBase::operator=(const LinkedDataVectorBase&), size mismatch");
    }
    for (Index k = 0; k < n; k++) { view.GetDataPointer()[k] = source.GetDataPointer()[k]; }
}

//! the state vector of a node group that holds the value which, null if the group has none
ResizableVector* AssembledVector(CData& cData, CNodeGroup group, AssembledCopy which)
{
    // The group is compared with ==, not tested as a flag, so callers pass exactly ODE2variables
    // or ODE1variables.
    if (group == CNodeGroup::ODE2variables) {
        switch (which) {
        case AssembledCopy::initialCoordinates: return &cData.initialState.ODE2Coords;
        case AssembledCopy::initialVelocities: return &cData.initialState.ODE2Coords_t;
        case AssembledCopy::referenceCoordinates: return &cData.referenceState.ODE2Coords;
        default: return nullptr;
        }
    }
    // First order nodes have no initial velocities, so that request ends in the default case and
    // yields null.
    if (group == CNodeGroup::ODE1variables) {
        switch (which) {
        case AssembledCopy::initialCoordinates: return &cData.initialState.ODE1Coords;
        case AssembledCopy::referenceCoordinates: return &cData.referenceState.ODE1Coords;
        default: return nullptr;
        }
    }
    return nullptr; // data coordinates: their initial values need a new assembly
}

} // namespace

// Works in two phases: gather all node values into scratch vectors, then write the states. An
// exception from a node therefore leaves the previous states intact. The nodes' global coordinate
// indices must already be assigned, because they decide where each value lands.
void tobrel::AssembleInitializeSystemCoordinates(CSystem& cSystem, const MainSystemData& mainSystemData)
{
    CSystemData& cSystemData = cSystem.GetSystemData();
    PostProcessData& postProcessData = cSystem.GetPostProcessData();
    const Index nODE2 = cSystemData.GetNumberOfCoordinatesODE2();
    const Index nODE1 = cSystemData.GetNumberOfCoordinatesODE1();
    const Index nAE = cSystemData.GetNumberOfCoordinatesAE();
    const Index nData = cSystemData.GetNumberOfCoordinatesData();

    // scratch vectors: the states are written only once every node was copied
    Vector initialODE2(nODE2, 0.);
    Vector initialODE2_t(nODE2, 0.);
    Vector referenceODE2(nODE2, 0.);
    Vector initialODE1(nODE1, 0.);
    Vector referenceODE1(nODE1, 0.);
    Vector initialData(nData, 0.);
    // No node writes into this vector, so the algebraic variables start at zero.
    Vector initialAE(nAE, 0.);

    const ResizableArray<MainNode*>& mainNodes = mainSystemData.GetMainNodes();
    for (const MainNode* mainNode : mainNodes) {
        const CNode* node = mainNode->GetCNode();
        if (!node) { throw std::runtime_error("CSystem::AssembleInitializeSystemCoordinates: node has no computational node"); }
        const CNodeGroup group = node->GetNodeGroup();
        if (IsOfTypeAndNotNone(group, CNodeGroup::ODE2variables)) {
            const Index n = node->GetNumberOfODE2Coordinates();
            // A node without coordinates is skipped before its global index is read. As an
            // example, nodes with 3 and 2 coordinates at indices 0 and 3 fill entries 0 to 2 and 3
            // to 4 of vectors of length 5.
            if (n != 0) {
                const Index index = node->GetGlobalODE2CoordinateIndex();
                CopyAtIndex(mainNode->GetInitialVector(), n, initialODE2, index);
                CopyAtIndex(mainNode->GetInitialVector_t(), n, initialODE2_t, index);
                CopyAtIndex(node->GetReferenceCoordinateVector(), n, referenceODE2, index);
            }
        } else if (IsOfTypeAndNotNone(group, CNodeGroup::ODE1variables)) {
            const Index n = node->GetNumberOfODE1Coordinates();
            if (n != 0) {
                const Index index = node->GetGlobalODE1CoordinateIndex();
                CopyAtIndex(mainNode->GetInitialVector(), n, initialODE1, index);
                CopyAtIndex(node->GetReferenceCoordinateVector(), n, referenceODE1, index);
            }
        } else if (IsOfTypeAndNotNone(group, CNodeGroup::DataVariables)) {
            const Index n = node->GetNumberOfDataCoordinates();
            if (n != 0) { CopyAtIndex(mainNode->GetInitialVector(), n, initialData, node->GetGlobalDataCoordinateIndex()); }
        } else {
            throw std::runtime_error("CSystem::AssembleInitializeSystemCoordinates: invalid Node type, not implemented");
        }
    }

    CData& cData = cSystemData.GetCData();
    CSystemState& initial = cData.initialState;
    initial.ODE2Coords = initialODE2;
    initial.ODE2Coords_t = initialODE2_t;
    // Nodes supply no initial accelerations; sizing and zeroing also removes values left by an
    // earlier computation.
    initial.ODE2Coords_tt.SetNumberOfItems(nODE2);
    initial.ODE2Coords_tt.SetAll(0.);
    initial.ODE1Coords = initialODE1;
    initial.ODE1Coords_t.SetNumberOfItems(nODE1);
    initial.ODE1Coords_t.SetAll(0.);
    initial.dataCoords = initialData;
    initial.AECoords = initialAE;
    cData.referenceState.ODE2Coords = referenceODE2;
    cData.referenceState.ODE1Coords = referenceODE1;

    // Copied only after every member of initial is set, so the current state starts out identical
    // to it.
    cData.currentState = initial;

    // the initial state replaces whatever a solver posted before; the render side copies a posted
    // state into the visualization state under this lock, so both change together
    {
        tobrel::LockGuard guard(postProcessData.accessState);
        cData.visualizationState = initial;
        postProcessData.visualizationStateUpdateAvailable.store(false, std::memory_order_release);
    }
}

// Updates a single vector of the initial or reference state in place, without a new assembly; the
// current and visualization states stay unchanged. Cases that cannot be copied return silently
// rather than throw.
void tobrel::CopyNodeValueIntoStates(CSystem& cSystem, const MainNode& mainNode, AssembledCopy which)
{
    // Indices and counts are usable only while the system is consistent, so this test comes before
    // they are read.
    if (which == AssembledCopy::none || !cSystem.IsSystemConsistent()) { return; }
    const CNode* node = mainNode.GetCNode();
    if (node == nullptr) { return; }
    const CNodeGroup group = node->GetNodeGroup();
    const bool ode2 = IsOfTypeAndNotNone(group, CNodeGroup::ODE2variables);
    // ODE2 takes precedence, as in the full assembly, so both routes treat a node alike.
    const bool ode1 = !ode2 && IsOfTypeAndNotNone(group, CNodeGroup::ODE1variables);
    if (!ode2 && !ode1) { return; }
    ResizableVector* target = AssembledVector(cSystem.GetSystemData().GetCData(), ode2 ? CNodeGroup::ODE2variables : CNodeGroup::ODE1variables, which);
    const Index n = ode2 ? node->GetNumberOfODE2Coordinates() : node->GetNumberOfODE1Coordinates();
    if (target == nullptr || n == 0) { return; }
    const Index index = ode2 ? node->GetGlobalODE2CoordinateIndex() : node->GetGlobalODE1CoordinateIndex();
    // The last branch serves reference coordinates only, since every other remaining value gave a
    // null target and returned above.
    const LinkedDataVector source = which == AssembledCopy::initialCoordinates ? mainNode.GetInitialVector()
                                    : which == AssembledCopy::initialVelocities ? mainNode.GetInitialVector_t()
                                                                                 : node->GetReferenceCoordinateVector();
    // a count changed since the assembly marks the system as needing Assemble(): then nothing is copied above
    if (index < 0 || index + n > target->NumberOfItems() || source.NumberOfItems() != n) { return; }
    // The range and the length are both checked by now, so the size exception cannot occur here.
    // With index 3 and n = 2, for example, target holds at least 5 entries.
    CopyAtIndex(source, n, *target, index);
}
