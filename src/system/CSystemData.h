// The computational side of one model: the computational item lists, the five
// states, the coordinate counts, the local-to-global index lists of every
// object and the object lists the evaluation loops run over. Every
// computational item reaches the system's coordinates and the other items
// through the CSystemData it is given.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/ResizableArray.h"
#include "foundation/PackedIndexLists.h"
#include "system/CSystemState.h"
#include "system/CNode.h"
#include "system/CObject.h"
#include "system/CMarker.h"
#include "system/CLoad.h"
#include "system/CSensor.h"

#include <cstdint>
#include <vector>

class MainSystemBase;
class MarkerDataStructure;

typedef ResizableArray<Index> ArrayIndex;

class CSystemData
{
protected:
    CData cData;                                  //!< the five states and the consistency mirror
    MainSystemBase* mainSystemBacklink = nullptr; //!< MainSystemBase part of the owning MainSystem; not owned

    // item lists; index = item number; the lists own their items
    ResizableArray<CObject*> cObjects;
    ResizableArray<CNode*> cNodes;
    ResizableArray<CMarker*> cMarkers;
    ResizableArray<CLoad*> cLoads;
    ResizableArray<CSensor*> cSensors;

    // per object, in object order: global indices of its local coordinates
    PackedIndexLists localToGlobalODE2;
    PackedIndexLists localToGlobalODE1;
    PackedIndexLists localToGlobalAE;
    PackedIndexLists localToGlobalData;

    Index numberOfCoordinatesODE2 = 0;
    Index numberOfCoordinatesODE1 = 0;
    Index numberOfCoordinatesAE = 0;
    Index numberOfCoordinatesData = 0;

    // object numbers, increasing, filled by CSystem::PreComputeItemLists
    ArrayIndex objectsBodyWithODE2Coords;         //!< bodies with ODE2 coordinates (mass matrix loop)
    ArrayIndex objectsWithODE2RHS;                //!< bodies and connectors (not constraints) with ODE2 coordinates
    ArrayIndex objectsWithODE1RHS;                //!< objects other than connectors with ODE1 coordinates
    ArrayIndex objectsWithDiscontinuousIteration; //!< connectors taking part in the post-Newton step
    ArrayIndex objectsBodyWithAE;                 //!< bodies with algebraic equations
    ArrayIndex objectsConstraintWithAE;           //!< constraints with AE coordinates
    ArrayIndex objectsWithAlgebraicEquations;     //!< the two lists before, in object order
    ArrayIndex objectsWithAEandODE2Coords;        //!< objects with AE and ODE2 coordinates

    // what the solvers keep between calls (linear terms, kept mass matrices, work data) records
    // these numbers when it is built and is rebuilt or refused once they differ
    std::uint64_t systemIdentity;                 //!< unique among all systems of the process
    std::uint64_t assemblyGeneration = 0;         //!< counts assemblies and resets
    std::uint64_t cachedTermsGeneration = 0;      //!< counts assemblies, resets and parameter changes of bodies
    std::uint64_t parametersGeneration = 0;       //!< counts assemblies, resets and parameter changes of any item

    //! per node number, the rotation that the direct accesses of the planar markers on that node share
    //! (allocated with the first such access after an assembly, for all nodes; see PlanarRotationOfNode)
    mutable std::vector<PlanarRotationMemo> planarRotations;

public:
    //! an empty system with an identity of its own
    CSystemData();
    CSystemData(const CSystemData&) = delete;
    CSystemData& operator=(const CSystemData&) = delete;
    //! Reset, then the storage of all lists is released
    virtual ~CSystemData();

    //! fresh states, all items deleted, counts 0, all lists empty (backlink untouched); counts as an assembly
    void Reset();

    // ---- identity and generations of the assembled data
    std::uint64_t GetSystemIdentity() const { return systemIdentity; }
    //! changes with every assembly (also a failed one) and every reset
    std::uint64_t GetAssemblyGeneration() const { return assemblyGeneration; }
    //! changes with every assembly and reset, and whenever the parameters of a body may have changed
    //! (its stiffness, damping, force or mass terms kept by a solver are then outdated)
    std::uint64_t GetCachedTermsGeneration() const { return cachedTermsGeneration; }
    //! changes with every assembly and reset, whenever the parameters of any item may have changed and
    //! when a connector moved to other coordinates in a post-Newton step (its index lists were rebuilt)
    std::uint64_t GetParametersGeneration() const { return parametersGeneration; }
    void NoteAssembly()
    {
        assemblyGeneration++;
        cachedTermsGeneration++;
        parametersGeneration++;
        planarRotations.clear(); // every connector's direct access is resolved anew (capacity kept)
    }
    //! the rotation memo that the direct accesses of planar markers on node nodeNumber share, so that
    //! a node's cosine and sine are computed once per state whatever the number of markers on it;
    //! null for a number outside the nodes. Valid until the next assembly or reset: storage for all
    //! nodes is made with the first request, and the node count does not change in between.
    PlanarRotationMemo* PlanarRotationOfNode(Index nodeNumber) const
    {
        const Index nodes = GetCNodes().NumberOfItems();
        if (nodeNumber < 0 || nodeNumber >= nodes) { return nullptr; }
        if (planarRotations.empty()) { planarRotations.assign(static_cast<size_t>(nodes), PlanarRotationMemo()); }
        if (static_cast<size_t>(nodeNumber) >= planarRotations.size()) { return nullptr; }
        return &planarRotations[static_cast<size_t>(nodeNumber)];
    }
    void NoteBodyParametersChanged()
    {
        cachedTermsGeneration++;
        parametersGeneration++;
    }
    void NoteItemParametersChanged() { parametersGeneration++; }

    // ---- states
    CData& GetCData() { return cData; }
    const CData& GetCData() const { return cData; }

    MainSystemBase* GetMainSystemBacklink() const { return mainSystemBacklink; }
    void SetMainSystemBacklink(MainSystemBase* mainSystem) { mainSystemBacklink = mainSystem; }

    // ---- items
    ResizableArray<CObject*>& GetCObjects() { return cObjects; }
    const ResizableArray<CObject*>& GetCObjects() const { return cObjects; }
    ResizableArray<CNode*>& GetCNodes() { return cNodes; }
    const ResizableArray<CNode*>& GetCNodes() const { return cNodes; }
    ResizableArray<CMarker*>& GetCMarkers() { return cMarkers; }
    const ResizableArray<CMarker*>& GetCMarkers() const { return cMarkers; }
    ResizableArray<CLoad*>& GetCLoads() { return cLoads; }
    const ResizableArray<CLoad*>& GetCLoads() const { return cLoads; }
    ResizableArray<CSensor*>& GetCSensors() { return cSensors; }
    const ResizableArray<CSensor*>& GetCSensors() const { return cSensors; }

    //! marker number i (checked read)
    const CMarker& GetCMarker(Index i) const { return *cMarkers[i]; }
    //! object number i as a body; throws if its type has no Body bit
    CObjectBody& GetObjectBody(Index i);
    const CObjectBody& GetObjectBody(Index i) const;
    //! fills the marker data of a connector's two markers (jacobians only with computeJacobian), the time and,
    //! for constraints, the view of their Lagrange multipliers; throws unless the connector has two markers
    void ComputeMarkerDataStructure(const CObjectConnector& connector, bool computeJacobian, MarkerDataStructure& markerDataStructure) const;

    // ---- counts
    Index GetNumberOfCoordinatesODE2() const { return numberOfCoordinatesODE2; }
    Index GetNumberOfCoordinatesODE1() const { return numberOfCoordinatesODE1; }
    Index GetNumberOfCoordinatesAE() const { return numberOfCoordinatesAE; }
    Index GetNumberOfCoordinatesData() const { return numberOfCoordinatesData; }
    Index& GetNumberOfCoordinatesODE2() { return numberOfCoordinatesODE2; }
    Index& GetNumberOfCoordinatesODE1() { return numberOfCoordinatesODE1; }
    Index& GetNumberOfCoordinatesAE() { return numberOfCoordinatesAE; }
    Index& GetNumberOfCoordinatesData() { return numberOfCoordinatesData; }

    // ---- local-to-global lists (one list per object)
    PackedIndexLists& GetLocalToGlobalODE2() { return localToGlobalODE2; }
    PackedIndexLists& GetLocalToGlobalODE1() { return localToGlobalODE1; }
    PackedIndexLists& GetLocalToGlobalAE() { return localToGlobalAE; }
    PackedIndexLists& GetLocalToGlobalData() { return localToGlobalData; }
    const PackedIndexLists& GetLocalToGlobalODE2() const { return localToGlobalODE2; }
    const PackedIndexLists& GetLocalToGlobalODE1() const { return localToGlobalODE1; }
    const PackedIndexLists& GetLocalToGlobalAE() const { return localToGlobalAE; }
    const PackedIndexLists& GetLocalToGlobalData() const { return localToGlobalData; }

    // ---- object lists of the evaluation loops
    ArrayIndex& GetObjectsBodyWithODE2Coords() { return objectsBodyWithODE2Coords; }
    ArrayIndex& GetObjectsWithODE2RHS() { return objectsWithODE2RHS; }
    ArrayIndex& GetObjectsWithODE1RHS() { return objectsWithODE1RHS; }
    ArrayIndex& GetObjectsWithDiscontinuousIteration() { return objectsWithDiscontinuousIteration; }
    ArrayIndex& GetObjectsBodyWithAE() { return objectsBodyWithAE; }
    ArrayIndex& GetObjectsConstraintWithAE() { return objectsConstraintWithAE; }
    ArrayIndex& GetObjectsWithAlgebraicEquations() { return objectsWithAlgebraicEquations; }
    ArrayIndex& GetObjectsWithAEandODE2Coords() { return objectsWithAEandODE2Coords; }
    const ArrayIndex& GetObjectsBodyWithODE2Coords() const { return objectsBodyWithODE2Coords; }
    const ArrayIndex& GetObjectsWithODE2RHS() const { return objectsWithODE2RHS; }
    const ArrayIndex& GetObjectsWithODE1RHS() const { return objectsWithODE1RHS; }
    const ArrayIndex& GetObjectsWithDiscontinuousIteration() const { return objectsWithDiscontinuousIteration; }
    const ArrayIndex& GetObjectsBodyWithAE() const { return objectsBodyWithAE; }
    const ArrayIndex& GetObjectsConstraintWithAE() const { return objectsConstraintWithAE; }
    const ArrayIndex& GetObjectsWithAlgebraicEquations() const { return objectsWithAlgebraicEquations; }
    const ArrayIndex& GetObjectsWithAEandODE2Coords() const { return objectsWithAEandODE2Coords; }
};
