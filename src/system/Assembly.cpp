// Assembly: numbering of the global coordinates, local-to-global lists of the
// objects, the object lists of the evaluation loops and the initial state.
#include "system/CSystem.h"
#include "system/MainSystemBase.h"
#include "system/MarkerData.h"
#include "foundation/ErrorReporting.h"
#include "foundation/OutputStream.h"

#include <stdexcept>
#include <string>

namespace {

enum class CoordinateKind { ODE2, ODE1, AE, Data };

//! appends first + k, k = 0 .. count-1, of the node's coordinates of that kind
void AppendNodeIndices(const CNode& node, CoordinateKind kind, ArrayIndex& ltg)
{
    Index count = 0;
    switch (kind) {
    case CoordinateKind::ODE2: count = node.GetNumberOfODE2Coordinates(); break;
    case CoordinateKind::ODE1: count = node.GetNumberOfODE1Coordinates(); break;
    case CoordinateKind::AE: count = node.GetNumberOfAECoordinates(); break;
    case CoordinateKind::Data: count = node.GetNumberOfDataCoordinates(); break;
    }
    if (count == 0) { return; } // a node without such coordinates has no index of that kind
    Index first = 0;
    switch (kind) {
    case CoordinateKind::ODE2: first = node.GetGlobalODE2CoordinateIndex(); break;
    case CoordinateKind::ODE1: first = node.GetGlobalODE1CoordinateIndex(); break;
    case CoordinateKind::AE: first = node.GetGlobalAECoordinateIndex(); break;
    case CoordinateKind::Data: first = node.GetGlobalDataCoordinateIndex(); break;
    }
    // lists with index -1 would make every later evaluation read outside the state vectors
    if (first < 0) { throw std::runtime_error("CSystem::AssembleLTGLists: node coordinates are not numbered; AssembleCoordinates must be called first"); }
    for (Index k = 0; k < count; k++) { ltg.Append(first + k); }
}

const CObjectConstraint& AsConstraint(const CObject& object)
{
    const CObjectConstraint* constraint = dynamic_cast<const CObjectConstraint*>(&object);
    if (!constraint) { throw std::runtime_error("CSystem::Assemble(): object of type Constraint is not derived from CObjectConstraint"); }
    return *constraint;
}

const CObjectConnector& AsConnector(const CObject& object)
{
    const CObjectConnector* connector = dynamic_cast<const CObjectConnector*>(&object);
    if (!connector) { throw std::runtime_error("CSystem::Assemble(): object of type Connector is not derived from CObjectConnector"); }
    return *connector;
}

//! the direct access of a marker whose point is carried by three ODE2 coordinates of one node (a
//! point node, or a planar rigid-body node); others keep ode2Index -1 (their data come from the
//! marker itself)
CObjectConnector::PointMarkerAccess ResolvePointMarker(const CSystemData& data, const CMarker& marker)
{
    CObjectConnector::PointMarkerAccess access;
    const CNode* node = marker.GetPointNode(data, access.localPosition, access.planar);
    if (node == nullptr || node->GetNumberOfODE2Coordinates() != 3) { return CObjectConnector::PointMarkerAccess(); }
    const Index index = node->GetGlobalODE2CoordinateIndex();
    const LinkedDataVector reference = node->GetReferenceCoordinateVector();
    if (index < 0 || index + 3 > data.GetNumberOfCoordinatesODE2() || reference.NumberOfItems() != 3) {
        return CObjectConnector::PointMarkerAccess();
    }
    access.ode2Index = index;
    access.reference = reference.GetDataPointer(); // the node's parameter record, not a copy
    if (access.planar && (marker.Type() & Marker::Body)) { // the body's node carries the frame
        access.rotation = data.PlanarRotationOfNode(data.GetCObjects()[marker.GetBodyNumber()]->GetNodeNumber(0));
    }
    return access;
}

//! resolves the direct access of the markers of a two-marker connector. Point markers get it in
//! pairs only (the connector's point jacobian perturbs each marker's coordinates alone): both must
//! be points on coordinates that do not overlap. A point of a planar rigid body gets it on its own.
void ResolvePointMarkers(const CSystemData& data, CObjectConnector& connector)
{
    connector.pointMarkerAccess[0] = CObjectConnector::PointMarkerAccess();
    connector.pointMarkerAccess[1] = CObjectConnector::PointMarkerAccess();
    const ArrayIndex& markerNumbers = connector.GetMarkerNumbers();
    if (markerNumbers.NumberOfItems() != 2) { return; }
    CObjectConnector::PointMarkerAccess access[2];
    for (Index i = 0; i < 2; i++) {
        if (markerNumbers[i] < 0 || markerNumbers[i] >= data.GetCMarkers().NumberOfItems()) { return; }
        access[i] = ResolvePointMarker(data, *data.GetCMarkers()[markerNumbers[i]]);
    }
    const bool points = access[0].ode2Index >= 0 && access[1].ode2Index >= 0 && !access[0].planar && !access[1].planar;
    const Index distance = access[0].ode2Index - access[1].ode2Index;
    const bool pairOfPoints = points && (distance <= -3 || distance >= 3);
    for (Index i = 0; i < 2; i++) {
        if (access[i].planar || pairOfPoints) { connector.pointMarkerAccess[i] = access[i]; }
    }
}

} // namespace

bool CSystem::Assemble(const MainSystem& mainSystem)
{
    // A step below may throw; the system must then not stay marked as assembled.
    SetSystemIsConsistent(false);
    itemsAssembled = false;
    changeNeedingAssembly.clear(); // this assembly takes every change so far
    cSystemData.NoteAssembly(); // the lists below are rebuilt: whatever points into them is outdated

    ResizableArray<CObject*>& objects = cSystemData.GetCObjects();
    {
        ItemsLockGuard guard(itemsLock);
        for (CObject* object : objects) { object->PreAssemble(); }
    }

    // the check only reads the items; its reports reach Python: outside the lock
    bool ok = CheckSystemIntegrity(mainSystem);
    {
        ItemsLockGuard guard(itemsLock);
        if (ok) {
            AssembleCoordinatesUnlocked();
            // an object the evaluation loops cannot take (reported) refuses the assembly as the check does:
            // a solve would evaluate the system without it
            ok = AssembleLTGListsUnlocked();
            if (ok) { tobrel::BaseOf(mainSystem).AssembleInitializeSystemCoordinates(*this); }
        }

        // a render pass waiting for the lock sees the result before it reads anything
        systemIsConsistent = ok;
        itemsAssembled = ok;
        cSystemData.GetCData().isConsistent.store(ok, std::memory_order_release);
        postProcessData.postProcessDataReady.store(ok, std::memory_order_release);

        // an assembly refused by the integrity check ends here: the post-assembly steps would work on
        // items that failed their checks (a floating-frame body without its nodes)
        if (!ok) { return false; }
        for (CObject* object : objects) { object->PostAssemble(); }
    }
    return true;
}

void CSystem::AssembleCoordinates()
{
    ItemsLockGuard guard(itemsLock);
    AssembleCoordinatesUnlocked();
}

void CSystem::AssembleLTGLists()
{
    ItemsLockGuard guard(itemsLock);
    AssembleLTGListsUnlocked();
}

void CSystem::AssembleCoordinatesUnlocked()
{
    Index nODE2 = 0;
    Index nODE1 = 0;
    Index nAE = 0;
    Index nData = 0;

    for (CNode* node : cSystemData.GetCNodes()) {
        const CNodeGroup group = node->GetNodeGroup();
        if (IsOfTypeAndNotNone(group, CNodeGroup::ODE2variables)) {
            node->SetGlobalODE2CoordinateIndex(nODE2);
            nODE2 += node->GetNumberOfODE2Coordinates();
            if (IsOfTypeAndNotNone(group, CNodeGroup::AEvariables)) {
                node->SetGlobalAECoordinateIndex(nAE);
                nAE += node->GetNumberOfAECoordinates();
            }
        } else if (IsOfTypeAndNotNone(group, CNodeGroup::ODE1variables)) {
            node->SetGlobalODE1CoordinateIndex(nODE1);
            nODE1 += node->GetNumberOfODE1Coordinates();
        } else if (IsOfTypeAndNotNone(group, CNodeGroup::AEvariables)) {
            node->SetGlobalAECoordinateIndex(nAE);
            nAE += node->GetNumberOfAECoordinates();
        } else if (IsOfTypeAndNotNone(group, CNodeGroup::DataVariables)) {
            node->SetGlobalDataCoordinateIndex(nData);
            nData += node->GetNumberOfDataCoordinates();
        } else {
            throw std::runtime_error("CSystem::Assemble(): invalid node type!");
        }
    }

    for (CObject* object : cSystemData.GetCObjects()) {
        if (IsOfType(object->GetType(), CObjectType::Constraint)) {
            CObjectConstraint& constraint = const_cast<CObjectConstraint&>(AsConstraint(*object));
            constraint.SetGlobalAECoordinateIndex(nAE);
            nAE += constraint.GetAlgebraicEquationsSize();
        }
    }

    cSystemData.GetNumberOfCoordinatesODE2() = nODE2;
    cSystemData.GetNumberOfCoordinatesODE1() = nODE1;
    cSystemData.GetNumberOfCoordinatesAE() = nAE;
    cSystemData.GetNumberOfCoordinatesData() = nData;
}

bool CSystem::AssembleLTGListsUnlocked()
{
    CSystemData& data = cSystemData;
    PackedIndexLists* kinds[4] = {&data.GetLocalToGlobalODE2(), &data.GetLocalToGlobalODE1(), &data.GetLocalToGlobalAE(),
                                  &data.GetLocalToGlobalData()};
    const ResizableArray<CObject*>& objects = data.GetCObjects();
    const Index numberOfObjects = objects.NumberOfItems();
    for (PackedIndexLists* lists : kinds) { lists->StartBuild(numberOfObjects); }

    bool listsMayChange = false; // a connector that moves to other elements rebuilds its lists during a run
    for (Index i = 0; i < numberOfObjects; i++) {
        AssembleObjectLTGLists(i, ltgScratch[0], ltgScratch[1], ltgScratch[2], ltgScratch[3]);
        for (Index k = 0; k < 4; k++) { kinds[k]->AppendList(ltgScratch[k]); }
        const CObject& object = *objects[i];
        if (IsOfTypeAndNotNone(object.GetType(), CObjectType::Connector) && AsConnector(object).HasDiscontinuousIteration()) {
            listsMayChange = true;
        }
    }
    for (PackedIndexLists* lists : kinds) { lists->FinishBuild(listsMayChange); }
    return PreComputeItemLists();
}

void CSystem::RebuildObjectLTGLists(Index objectNumber)
{
    AssembleObjectLTGLists(objectNumber, ltgScratch[0], ltgScratch[1], ltgScratch[2], ltgScratch[3]);
    cSystemData.GetLocalToGlobalODE2().Replace(objectNumber, ltgScratch[0]);
    cSystemData.GetLocalToGlobalODE1().Replace(objectNumber, ltgScratch[1]);
    cSystemData.GetLocalToGlobalAE().Replace(objectNumber, ltgScratch[2]);
    cSystemData.GetLocalToGlobalData().Replace(objectNumber, ltgScratch[3]);
}

void CSystem::AssembleObjectLTGLists(Index objectNumber, ArrayIndex& ltgODE2, ArrayIndex& ltgODE1,
                                     ArrayIndex& ltgAE, ArrayIndex& ltgData)
{
    ltgODE2.SetNumberOfItems(0);
    ltgODE1.SetNumberOfItems(0);
    ltgAE.SetNumberOfItems(0);
    ltgData.SetNumberOfItems(0);

    const CSystemData& data = cSystemData;
    const CObject& object = *data.GetCObjects()[objectNumber];
    const CObjectType type = object.GetType();

    if (!IsOfType(type, CObjectType::Connector)) {
        for (Index k = 0; k < object.GetNumberOfNodes(); k++) {
            const CNode& node = *object.GetCNode(k);
            AppendNodeIndices(node, CoordinateKind::ODE2, ltgODE2);
            AppendNodeIndices(node, CoordinateKind::ODE1, ltgODE1);
            AppendNodeIndices(node, CoordinateKind::AE, ltgAE);
            AppendNodeIndices(node, CoordinateKind::Data, ltgData);
        }
        return;
    }

    const CObjectConnector& connector = AsConnector(object);
    // own nodes carry data coordinates (e.g. contact states) or ODE1 coordinates
    for (Index k = 0; k < connector.GetNumberOfNodes(); k++) {
        const CNode& node = *connector.GetCNode(k);
        AppendNodeIndices(node, CoordinateKind::Data, ltgData);
        AppendNodeIndices(node, CoordinateKind::ODE1, ltgODE1);
    }

    const ArrayIndex& markerNumbers = connector.GetMarkerNumbers();
    for (Index markerNumber : markerNumbers) {
        const CMarker& marker = data.GetCMarker(markerNumber);
        const Marker::Type markerType = marker.Type();
        bool known = false;
        if (IsOfTypeAndNotNone(markerType, Marker::Object)) {
            known = true;
            const CObject& body = *data.GetCObjects()[marker.GetBodyNumber()];
            for (Index k = 0; k < body.GetNumberOfNodes(); k++) {
                const CNode& node = *body.GetCNode(k);
                AppendNodeIndices(node, CoordinateKind::ODE2, ltgODE2);
                AppendNodeIndices(node, CoordinateKind::ODE1, ltgODE1);
                AppendNodeIndices(node, CoordinateKind::Data, ltgData);
            }
        }
        if (IsOfTypeAndNotNone(markerType, Marker::Node)) {
            known = true;
            const CNode& node = *data.GetCNodes()[marker.GetNodeNumber()];
            AppendNodeIndices(node, CoordinateKind::ODE2, ltgODE2);
            AppendNodeIndices(node, CoordinateKind::ODE1, ltgODE1);
            AppendNodeIndices(node, CoordinateKind::Data, ltgData);
        }
        if (!known) { globalOutputStream << "ERROR: invalid MarkerType: not implemented in CSystem::AssembleLTGLists\n"; }
    }
    // the lists and the direct marker access change together (also when a connector moves to other markers)
    ResolvePointMarkers(data, const_cast<CObjectConnector&>(connector));
    ResolveMarkerODE2Dependencies(data, connector, ltgODE2.NumberOfItems());

    if (IsOfType(type, CObjectType::Constraint)) {
        const CObjectConstraint& constraint = AsConstraint(object);
        const Index first = constraint.GetGlobalAECoordinateIndex();
        for (Index k = 0; k < constraint.GetAlgebraicEquationsSize(); k++) { ltgAE.Append(first + k); }
    }
}

bool CSystem::PreComputeItemLists()
{
    bool placed = true;
    CSystemData& data = cSystemData;
    ArrayIndex* lists[] = {&data.GetObjectsBodyWithODE2Coords(), &data.GetObjectsWithODE2RHS(),
                           &data.GetObjectsWithODE1RHS(), &data.GetObjectsWithDiscontinuousIteration(),
                           &data.GetObjectsBodyWithAE(), &data.GetObjectsConstraintWithAE(),
                           &data.GetObjectsWithAlgebraicEquations(), &data.GetObjectsWithAEandODE2Coords()};
    for (ArrayIndex* list : lists) { list->SetNumberOfItems(0); }

    const ResizableArray<CObject*>& objects = data.GetCObjects();
    const Index numberOfObjects = objects.NumberOfItems();
    for (Index a = 0; a < numberOfObjects; a++) {
        const CObject& object = *objects[a];
        const CObjectType type = object.GetType();
        const bool hasODE2 = data.GetLocalToGlobalODE2()[a].NumberOfItems() != 0;
        const bool hasODE1 = data.GetLocalToGlobalODE1()[a].NumberOfItems() != 0;
        const bool hasAE = data.GetLocalToGlobalAE()[a].NumberOfItems() != 0;
        const bool isBody = IsOfTypeAndNotNone(type, CObjectType::Body);
        const bool isConnector = IsOfTypeAndNotNone(type, CObjectType::Connector);
        const bool isConstraint = IsOfTypeAndNotNone(type, CObjectType::Constraint);

        if (hasODE2 && !isConstraint) {
            if (isBody || isConnector) {
                data.GetObjectsWithODE2RHS().Append(a);
            } else {
                SysError("CSystem::PreComputeItemLists(...): object " + std::to_string(a) + ": ODE2 type not implemented");
                placed = false;
            }
        }
        if (hasODE1) {
            if (isConnector) {
                SysError("CSystem::PreComputeItemLists(...): object " + std::to_string(a) + ": ODE1 type not implemented");
                placed = false;
            } else {
                data.GetObjectsWithODE1RHS().Append(a);
            }
        }
        if (isBody && hasODE2) { data.GetObjectsBodyWithODE2Coords().Append(a); }
        if (hasAE) {
            if (isBody && object.GetAlgebraicEquationsSize() != 0) {
                data.GetObjectsBodyWithAE().Append(a);
                data.GetObjectsWithAlgebraicEquations().Append(a);
            } else if (isConstraint) {
                data.GetObjectsConstraintWithAE().Append(a);
                data.GetObjectsWithAlgebraicEquations().Append(a);
            } else if (object.GetAlgebraicEquationsSize() != 0) {
                if (isConnector) { throw std::runtime_error("CSystem::PreComputeItemLists: not implemented for Connectors with AE"); }
                throw std::runtime_error("CSystem::PreComputeItemLists: not implemented for pure objects with AE");
            }
            if (hasODE2) { data.GetObjectsWithAEandODE2Coords().Append(a); }
        }
        if (isConnector && AsConnector(object).HasDiscontinuousIteration()) {
            data.GetObjectsWithDiscontinuousIteration().Append(a);
        }
    }
    // the lists keep their lengths until the next assembly: no room beyond them
    for (ArrayIndex* list : lists) {
        if (list->MaxNumberOfItems() != list->NumberOfItems()) { list->SetMaxNumberOfItems(list->NumberOfItems()); }
    }
    return placed;
}

bool CSystem::CheckSystemIntegrity(const MainSystem& mainSystem) const
{
    return tobrel::BaseOf(mainSystem).CheckSystemIntegrity(*this);
}

void CSystem::AssembleInitializeSystemCoordinates(const MainSystem& mainSystem)
{
    ItemsLockGuard guard(itemsLock);
    tobrel::BaseOf(mainSystem).AssembleInitializeSystemCoordinates(*this);
}
