// CSystem evaluations of the equations of motion in the current configuration:
// the mass matrix, the ODE2 right-hand side with all loads, the ODE1 right-hand
// side with its coordinate loads, the algebraic equations and the post-Newton
// step of connectors with switching behaviour.
//
// Every object computes its local contribution into the solver's scratch record
// (TemporaryComputationData), which is then added at the object's global indices.
// The scratch members keep their storage, so the loops allocate nothing once the
// record has grown to the largest object.
#include "system/CSystem.h"

#include "foundation/GeneralMatrix.h"
#include "foundation/LinearAlgebra.h"
#include "foundation/OutputStream.h"
#include "system/TemporaryComputationData.h"
#include "system/MainSystemBase.h"
#include "system/MarkerData.h"

#include <cmath>
#include <stdexcept>

namespace {

//! AddAtIndices from item first on, each access checked: the first index that is not there is refused
//! with the error of the vector or list it is missing from
[[gnu::noinline]] void AddAtIndicesChecked(Vector& global, const Vector& localVector, const ArrayIndex& ltg, Real sign, Index first)
{
    const Index n = localVector.NumberOfItems();
    for (Index k = first; k < n; k++) { global[ltg[k]] += sign * localVector[k]; }
}

//! localVector added (sign +1) or subtracted (sign -1) at the global indices of ltg
inline void AddAtIndices(Vector& global, const Vector& localVector, const ArrayIndex& ltg, Real sign)
{
    const Index n = localVector.NumberOfItems();
    if (ltg.NumberOfItems() < n) {
        AddAtIndicesChecked(global, localVector, ltg, sign, 0);
        return;
    }
    const Index* indices = ltg.GetDataPointer();
    const Real* local = localVector.GetDataPointer();
    Real* target = global.GetDataPointer();
    const Index size = global.NumberOfItems();
    for (Index k = 0; k < n; k++) {
        const Index i = indices[k];
        if (!tobrel::IndexInRange(i, size)) {
            AddAtIndicesChecked(global, localVector, ltg, sign, k);
            return;
        }
        target[i] += sign * local[k];
    }
}

//! node number nodeNumber of a marker, both bounds checked
const CNode& MarkerNode(const CSystemData& systemData, Index nodeNumber)
{
    return *systemData.GetCNodes()[nodeNumber];
}

//! the CObjectConnector part of an object whose type has the Connector bit (checked by the assembly)
const CObjectConnector& AsConnector(const CObject& object) { return static_cast<const CObjectConnector&>(object); }

} // namespace

// ---------------------------------------------------------------------------
namespace {
//! true if matrix is n x n with at least one non-zero entry
bool IsNonZeroSquare(const Matrix& matrix, Index n)
{
    if (matrix.NumberOfRows() != n || matrix.NumberOfColumns() != n) { return false; }
    const Real* a = matrix.GetDataPointer();
    for (Index k = 0; k < n * n; k++) {
        if (a[k] != 0.) { return true; }
    }
    return false;
}
} // namespace

void CSystem::PrepareLinearODE2Terms(TemporaryComputationData& temp)
{
    LinearODE2Terms& terms = temp.linearODE2Terms;
    terms.Clear();
    const Index nODE2 = cSystemData.GetNumberOfCoordinatesODE2();
    terms.negativeStiffness.SetNumberOfRowsAndColumns(nODE2, nODE2);
    terms.negativeStiffness.SetAllZero();
    terms.negativeDamping.SetNumberOfRowsAndColumns(nODE2, nODE2);
    terms.negativeDamping.SetAllZero();
    // f is made with the first nonzero force entry (Clear left it empty): a model without one keeps no vector
    // of all its coordinates
    bool hasForce = false;

    const ResizableArray<CObject*>& objects = cSystemData.GetCObjects();
    const ArrayIndex& list = cSystemData.GetObjectsWithODE2RHS();
    for (Index i = 0; i < list.NumberOfItems(); i++) {
        const Index objectNumber = list[i];
        const CObject& object = *objects[objectNumber];
        const ArrayIndex& ltg = cSystemData.GetLocalToGlobalODE2()[objectNumber];
        const Index n = ltg.NumberOfItems();
        const Matrix* stiffness = nullptr;
        const Matrix* damping = nullptr;
        const Vector* force = nullptr;
        // only bodies: their activity cannot change during a run; terms that do not fit the
        // object's coordinates are left to the object's own evaluation and its error
        const bool linear = HasAnyFlag(object.GetType(), CObjectType::Body) && object.IsActive()
                            && object.GetLinearODE2LHS(stiffness, damping, force)
                            && (!stiffness || (stiffness->NumberOfRows() == n && stiffness->NumberOfColumns() == n))
                            && (!damping || (damping->NumberOfRows() == n && damping->NumberOfColumns() == n))
                            && (!force || force->NumberOfItems() == n);
        if (!linear) {
            terms.evaluatedObjects.Append(objectNumber);
            continue;
        }
        terms.collectedObjects.Append(objectNumber);
        LinearODE2Terms::Block block;
        block.ltg = &ltg;
        if (stiffness && IsNonZeroSquare(*stiffness, n)) {
            block.stiffness = stiffness;
            terms.negativeStiffness.AddSubmatrix(*stiffness, -1., ltg, ltg, 0, 0);
        }
        if (damping && IsNonZeroSquare(*damping, n)) {
            block.damping = damping;
            terms.negativeDamping.AddSubmatrix(*damping, -1., ltg, ltg, 0, 0);
        }
        if (block.stiffness || block.damping) { terms.blocks.push_back(block); }
        if (force) { // its zeros change no sum (of +0 and additions): left out
            for (Index k = 0; k < n; k++) {
                if ((*force)[k] == 0.) { continue; }
                if (!hasForce) {
                    terms.force.SetNumberOfItems(nODE2);
                    terms.force.SetAll(0.);
                    hasForce = true;
                }
                terms.force[ltg[k]] += (*force)[k];
            }
        }
    }
    terms.negativeStiffness.FinalizeMatrix();
    terms.negativeDamping.FinalizeMatrix();
    terms.hasStiffness = terms.negativeStiffness.GetEigenMatrix().nonZeros() != 0;
    terms.hasDamping = terms.negativeDamping.GetEigenMatrix().nonZeros() != 0;
    if (!hasForce) { terms.force.SetNumberOfItems(0); }
    terms.systemIdentity = cSystemData.GetSystemIdentity();
    terms.cachedTermsGeneration = cSystemData.GetCachedTermsGeneration();
    terms.prepared = true;
}

void CSystem::RefreshLinearODE2Terms(TemporaryComputationData& temp)
{
    LinearODE2Terms& terms = temp.linearODE2Terms;
    if (!terms.prepared || terms.IsCurrent(cSystemData.GetSystemIdentity(), cSystemData.GetCachedTermsGeneration())) { return; }
    if (!systemIsConsistent) { // the lists of an unassembled system are not to be relied on
        terms.Clear();
        return;
    }
    PrepareLinearODE2Terms(temp);
    solverSignalJacobianUpdate = true; // a kept jacobian holds the former matrices
}

void CSystem::EvaluateCollectedODE2LHS(TemporaryComputationData& temp)
{
    RefreshLinearODE2Terms(temp);
    const LinearODE2Terms& terms = temp.linearODE2Terms;
    if (!terms.prepared) { return; }
    const ResizableArray<CObject*>& objects = cSystemData.GetCObjects();
    for (Index i = 0; i < terms.collectedObjects.NumberOfItems(); i++) {
        objects[terms.collectedObjects[i]]->ComputeODE2LHS(temp.localODE2LHS); // bodies without user functions
    }
}

bool CSystem::HasConstantMassMatrix() const
{
    const ResizableArray<CObject*>& objects = cSystemData.GetCObjects();
    const ArrayIndex& bodies = cSystemData.GetObjectsBodyWithODE2Coords();
    for (Index i = 0; i < bodies.NumberOfItems(); i++) {
        if (!static_cast<const CObjectBody&>(*objects[bodies[i]]).HasConstantMassMatrix()) { return false; }
    }
    return true;
}

// ---------------------------------------------------------------------------
void CSystem::ComputeMassMatrix(TemporaryComputationData& temp, GeneralMatrix& massMatrix)
{
    const ResizableArray<CObject*>& objects = cSystemData.GetCObjects();
    const ArrayIndex& bodies = cSystemData.GetObjectsBodyWithODE2Coords();
    for (Index i = 0; i < bodies.NumberOfItems(); i++) {
        const Index objectNumber = bodies[i];
        const CObjectBody& body = static_cast<const CObjectBody&>(*objects[objectNumber]);
        const ArrayIndex& ltg = cSystemData.GetLocalToGlobalODE2()[objectNumber];
        if (body.AddsSystemMatricesDirectly()) { // large sparse body: no dense local matrix
            body.AddMassMatrixToSystem(massMatrix, ltg);
            continue;
        }
        body.ComputeMassMatrix(temp.localMass);
        massMatrix.AddSubmatrix(temp.localMass, 1., ltg, ltg, 0, 0);
    }
}

// ---------------------------------------------------------------------------
void CSystem::ComputeSystemODE2RHS(TemporaryComputationData& temp, Vector& systemODE2Rhs)
{
    systemODE2Rhs.SetAll(0.);

    RefreshLinearODE2Terms(temp);
    LinearODE2Terms& terms = temp.linearODE2Terms;
    const ResizableArray<CObject*>& objects = cSystemData.GetCObjects();
    const ArrayIndex& list = terms.prepared ? terms.evaluatedObjects : cSystemData.GetObjectsWithODE2RHS();
    for (Index i = 0; i < list.NumberOfItems(); i++) {
        const Index objectNumber = list[i];
        const CObject& object = *objects[objectNumber];
        if (!object.IsActive()) { continue; }
        if (HasAnyFlag(object.GetType(), CObjectType::Body)) {
            object.ComputeODE2LHS(temp.localODE2LHS);
        } else {
            const CObjectConnector& connector = AsConnector(object);
            ComputeMarkerDataStructure(cSystemData, connector, true, temp.markerDataStructure);
            connector.ComputeODE2LHS(temp.localODE2LHS, temp.markerDataStructure);
        }
        AddAtIndices(systemODE2Rhs, temp.localODE2LHS, cSystemData.GetLocalToGlobalODE2()[objectNumber], -1.);
    }

    if (terms.prepared) { // the collected linear objects: -K q - D q_t + f
        const CSystemState& state = cSystemData.GetCData().currentState;
        if (terms.hasStiffness) { terms.negativeStiffness.MultMatrixVectorAdd(state.ODE2Coords, systemODE2Rhs); }
        if (terms.hasDamping) { terms.negativeDamping.MultMatrixVectorAdd(state.ODE2Coords_t, systemODE2Rhs); }
        if (terms.force.NumberOfItems() != 0) { systemODE2Rhs += terms.force; }
    }

    ComputeODE2Loads(temp, systemODE2Rhs);
}

const CMarker& LoadMarker(const CSystemData& systemData, Index markerNumber)
{
    if (markerNumber < 0) { throw std::runtime_error("ResizableArray<T>::operator[], i < 0"); }
    return *systemData.GetCMarkers()[markerNumber];
}

const MainSystem& LoadUserFunctionMainSystem(const CSystemData& systemData)
{
    const MainSystemBase* backlink = systemData.GetMainSystemBacklink();
    if (backlink == nullptr) {
        throw std::runtime_error("CSystem::ComputeLoads(...): the system is not linked to a MainSystem");
    }
    return backlink->GetMainSystem();
}

LoadTarget::Kind ResolveLoadTarget(const CSystemData& systemData, const CMarker& marker, LoadTarget& target)
{
    target = LoadTarget();
    const Marker::Type markerType = marker.Type();
    if (markerType & Marker::Body) {
        const Index bodyNumber = marker.GetBodyNumber();
        const CObjectBody& body = systemData.GetObjectBody(bodyNumber);
        const ArrayIndex& ltg = systemData.GetLocalToGlobalODE2()[bodyNumber];
        if (HasAnyFlag(body.GetType(), CObjectType::Ground) || ltg.NumberOfItems() == 0) { return LoadTarget::None; }
        target.body = &body;
        target.bodyLTG = &ltg;
        return LoadTarget::Body;
    }
    if (markerType & Marker::Node) {
        const CNode& node = MarkerNode(systemData, marker.GetNodeNumber());
        if (node.HasNoCoordinates()) { return LoadTarget::None; }
        const bool coordinate = (markerType & Marker::Coordinate) != 0;
        const bool ode1 = (markerType & Marker::ODE1) != 0;
        if (((markerType & Marker::Position) || coordinate) && !ode1) {
            target.nodeODE2Index = node.GetGlobalODE2CoordinateIndex();
            target.nodeODE2Count = node.GetNumberOfODE2Coordinates();
            return LoadTarget::Node;
        }
        if (coordinate && ode1) { return LoadTarget::None; } // an ODE1 coordinate load: added to the ODE1 right-hand side
        throw std::runtime_error("ERROR: CSystem::ComputeSystemODE2RHS, marker type not implemented!");
    }
    return LoadTarget::NotBodyOrNode;
}

void CSystem::ComputeODE2Loads(TemporaryComputationData& temp, Vector& systemODE2Rhs)
{
    const ResizableArray<CLoad*>& loads = cSystemData.GetCLoads();
    if (loads.NumberOfItems() == 0) { return; }

    const Real t = cSystemData.GetCData().currentState.time;
    const MainSystem& mainSystem = LoadUserFunctionMainSystem(cSystemData);
    MarkerData& markerData = temp.markerDataStructure.markerData[0];
    Vector& generalizedLoad = temp.loadCoordinateVector;

    // the projections of the loads that do not change, kept from their last evaluation
    ConstantLoads& kept = temp.constantLoads;
    const std::uint64_t identity = cSystemData.GetSystemIdentity();
    const std::uint64_t generation = cSystemData.GetParametersGeneration();
    const bool useKept = kept.IsCurrent(identity, generation, loads.NumberOfItems());
    if (!useKept) { kept.Begin(loads.NumberOfItems()); }
    if (useKept && kept.AllKept() && kept.LargestIndex() < systemODE2Rhs.NumberOfItems()) {
        // every load kept: their values one after the other, as the loop below adds them load by load
        const Index* indices = kept.Indices();
        const Real* values = kept.Values();
        Real* rhs = systemODE2Rhs.GetDataPointer();
        const Index count = kept.NumberOfValues();
        const Real factor = loadFactor; // read once: rhs could hold it as far as the compiler knows
        for (Index k = 0; k < count; k++) { rhs[indices[k]] += factor * values[k]; }
        return;
    }

    for (Index j = 0; j < loads.NumberOfItems(); j++) {
        if (useKept) {
            const ConstantLoads::Slice& slice = kept.Of(j);
            if (slice.first >= 0) { // no user function: scaled by the load factor
                const Index* indices = kept.Indices() + slice.first;
                const Real* values = kept.Values() + slice.first;
                for (Index k = 0; k < slice.count; k++) { systemODE2Rhs[indices[k]] += loadFactor * values[k]; }
                continue;
            }
        }
        const CLoad& load = *loads[j];

        // the load (and its user function) is evaluated before its marker is examined
        const bool isVector = load.IsVector();
        Vector3D loadVector({0., 0., 0.});
        Real loadValue = 0.;
        if (isVector) { loadVector = load.GetLoadVector(mainSystem, t); }
        else { loadValue = load.GetLoadValue(mainSystem, t); }

        const CMarker& marker = LoadMarker(cSystemData, load.GetMarkerNumber());
        const Marker::Type markerType = marker.Type();

        LoadTarget target;
        const LoadTarget::Kind kind = ResolveLoadTarget(cSystemData, marker, target);
        if (kind == LoadTarget::None) { continue; }
        if (kind == LoadTarget::NotBodyOrNode) {
            globalOutputStream << "ERROR: CSystem::ComputeSystemODE2RHS: marker must be Body or Node type\n";
            continue;
        }
        const ArrayIndex* bodyLTG = target.bodyLTG;      // body marker: the body's ODE2 indices
        const Index nodeODE2Index = target.nodeODE2Index; // node marker: the node's first ODE2 index
        bool keep = false;                                // its projection stays the same while the parameters do
        if (target.body) {
            const LoadType type = load.GetType();
            keep = !useKept && (type == LoadType::ForceVector || type == LoadType::MassProportional) && isVector &&
                   !load.HasUserFunction() && !load.IsBodyFixed() && (markerType & Marker::Mass) &&
                   target.body->HasConstantDisplacementMassIntegral();
        }

        // loads with a user function are not scaled by the load factor of static load stepping
        const Real factor = load.HasUserFunction() ? 1. : loadFactor;

        marker.ComputeMarkerData(cSystemData, true, markerData);
        ProjectLoad(load, loadVector, loadValue, markerData, generalizedLoad);

        if (bodyLTG) {
            const ArrayIndex& ltg = *bodyLTG;
            if (generalizedLoad.NumberOfItems() != ltg.NumberOfItems()) {
                throw std::runtime_error("CSystem::ComputeODE2Loads(...): marker jacobian does not match the body's ODE2 coordinates");
            }
            for (Index k = 0; k < generalizedLoad.NumberOfItems(); k++) { systemODE2Rhs[ltg[k]] += factor * generalizedLoad[k]; }
            if (keep) { kept.Keep(j, ltg, generalizedLoad, generalizedLoad.NumberOfItems()); }
        } else {
            if (nodeODE2Index < 0) { throw std::runtime_error("CSystem::ComputeODE2Loads(...): node of load marker has no ODE2 coordinates"); }
            for (Index k = 0; k < generalizedLoad.NumberOfItems(); k++) { systemODE2Rhs[nodeODE2Index + k] += factor * generalizedLoad[k]; }
        }
    }
    if (!useKept) { kept.Finish(identity, generation); }
}

// ---------------------------------------------------------------------------
void CSystem::ComputeSystemODE1RHS(TemporaryComputationData& temp, Vector& systemODE1Rhs)
{
    systemODE1Rhs.SetAll(0.);

    const ResizableArray<CObject*>& objects = cSystemData.GetCObjects();
    const ArrayIndex& list = cSystemData.GetObjectsWithODE1RHS();
    for (Index i = 0; i < list.NumberOfItems(); i++) {
        const Index objectNumber = list[i];
        const CObject& object = *objects[objectNumber];
        if (!object.IsActive()) { continue; }
        object.ComputeODE1RHS(temp.localODE1RHS);
        AddAtIndices(systemODE1Rhs, temp.localODE1RHS, cSystemData.GetLocalToGlobalODE1()[objectNumber], 1.);
    }

    ComputeODE1Loads(temp, systemODE1Rhs);
}

void CSystem::ComputeODE1Loads(TemporaryComputationData& temp, Vector& systemODE1Rhs)
{
    const ResizableArray<CLoad*>& loads = cSystemData.GetCLoads();
    if (loads.NumberOfItems() == 0) { return; }

    const Real t = cSystemData.GetCData().currentState.time;
    MarkerData& markerData = temp.markerDataStructure.markerData[0];
    Vector& generalizedLoad = temp.loadCoordinateVector;

    for (Index j = 0; j < loads.NumberOfItems(); j++) {
        const CLoad& load = *loads[j];
        const CMarker& marker = LoadMarker(cSystemData, load.GetMarkerNumber());
        const Marker::Type markerType = marker.Type();
        if (!(markerType & Marker::Node) || !(markerType & Marker::Coordinate) || !(markerType & Marker::ODE1)) { continue; }
        const CNode& node = MarkerNode(cSystemData, marker.GetNodeNumber());
        if (node.HasNoCoordinates()) { continue; }

        const MainSystem& mainSystem = LoadUserFunctionMainSystem(cSystemData);
        const bool isVector = load.IsVector();
        Real loadValue = 0.;
        if (isVector) { (void)load.GetLoadVector(mainSystem, t); } // evaluated (and refused below)
        else { loadValue = load.GetLoadValue(mainSystem, t); }

        const Real factor = load.HasUserFunction() ? 1. : loadFactor;
        if (load.GetType() != LoadType::Coordinate) {
            throw std::runtime_error("ERROR: CSystem::ComputeSystemODE1RHS, LoadType not implemented!");
        }
        if (isVector) { throw std::runtime_error("ComputeLoads(...): illegal force vector format (expected 1D load)"); }

        marker.ComputeMarkerData(cSystemData, true, markerData);
        ProjectLoad(load, Vector3D({0., 0., 0.}), loadValue, markerData, generalizedLoad);

        const Index first = node.GetGlobalODE1CoordinateIndex();
        if (first < 0) { throw std::runtime_error("CSystem::ComputeODE1Loads(...): node of load marker has no ODE1 coordinates"); }
        for (Index k = 0; k < generalizedLoad.NumberOfItems(); k++) { systemODE1Rhs[first + k] += factor * generalizedLoad[k]; }
    }
}

// ---------------------------------------------------------------------------
void CSystem::ComputeAlgebraicEquations(TemporaryComputationData& temp, Vector& algebraicEquations, bool velocityLevel, bool constraintsEvaluated)
{
    algebraicEquations.SetAll(0.);

    const ResizableArray<CObject*>& objects = cSystemData.GetCObjects();

    const ArrayIndex& bodies = cSystemData.GetObjectsBodyWithAE();
    for (Index i = 0; i < bodies.NumberOfItems(); i++) {
        const Index objectNumber = bodies[i];
        objects[objectNumber]->ComputeAlgebraicEquations(temp.localAE, velocityLevel);
        const ArrayIndex& ltg = cSystemData.GetLocalToGlobalAE()[objectNumber];
        if (temp.localAE.NumberOfItems() != ltg.NumberOfItems()) {
            throw std::runtime_error("CSystem::ComputeAlgebraicEquations: ltg size mismatch");
        }
        AddAtIndices(algebraicEquations, temp.localAE, ltg, 1.);
    }

    // inactive constraints still deliver their equations (they switch themselves off)
    const CSystemState& state = cSystemData.GetCData().currentState;
    const Real t = state.time;
    // position-level equations as the residual at this state computed them, if it did
    ConstraintEvaluations& record = temp.constraintEvaluations;
    const std::uint64_t identity = cSystemData.GetSystemIdentity();
    const std::uint64_t generation = cSystemData.GetParametersGeneration();
    const bool recordIsCurrent = !velocityLevel && (constraintsEvaluated ? record.IsCurrentFor(identity, generation)
                                                                         : record.IsCurrent(identity, generation, state));
    const ArrayIndex& constraints = cSystemData.GetObjectsConstraintWithAE();
    const Index numberOfConstraints = constraints.NumberOfItems();
    if (recordIsCurrent) { // entry i is that of constraint i, with the constraint's list
        Real* target = algebraicEquations.GetDataPointer();
        const Index size = algebraicEquations.NumberOfItems();
        // the planar joints evaluated in their records first: their multipliers' places (those of their AE
        // lists) are their own, no other constraint adds there
        const bool planarDone = record.planarFlat && (record.planarJoints.empty() || (record.planarAEBegin >= 0 && record.planarAEEnd <= size));
        if (planarDone) {
            for (const ConstraintEvaluations::PlanarJoint& joint : record.planarJoints) {
                target[joint.firstAE] += joint.equations[0];
                target[joint.firstAE + 1] += joint.equations[1];
            }
        }
        // then the others (the entries those records leave), or all
        const Index count = planarDone ? static_cast<Index>(record.otherEntries.size()) : numberOfConstraints;
        for (Index j = 0; j < count; j++) {
            const Index i = planarDone ? record.otherEntries[static_cast<size_t>(j)] : j;
            const ConstraintEvaluations::Entry& entry = record.Completed(record.At(i));
            const ArrayIndex& ltg = *entry.ltgAE;
            const Index n = entry.equations.NumberOfItems();
            if (n != ltg.NumberOfItems()) { throw std::runtime_error("CSystem::ComputeAlgebraicEquations: ltg size mismatch"); }
            const Index* indices = ltg.GetDataPointer();
            const Real* equations = entry.equations.GetDataPointer();
            // the two equations of a planar joint without the loop
            if (n == 2 && tobrel::IndexInRange(indices[0], size) && tobrel::IndexInRange(indices[1], size)) {
                target[indices[0]] += equations[0];
                target[indices[1]] += equations[1];
                continue;
            }
            AddAtIndices(algebraicEquations, entry.equations, ltg, 1.);
        }
        return;
    }
    for (Index i = 0; i < numberOfConstraints; i++) {
        const Index objectNumber = constraints[i];
        const CObjectConnector& connector = AsConnector(*objects[objectNumber]);
        ComputeMarkerDataStructure(cSystemData, connector, false, temp.markerDataStructure);
        connector.ComputeAlgebraicEquations(temp.localAE, temp.markerDataStructure, t, velocityLevel);
        const ArrayIndex& ltg = cSystemData.GetLocalToGlobalAE()[objectNumber];
        if (temp.localAE.NumberOfItems() != ltg.NumberOfItems()) {
            throw std::runtime_error("CSystem::ComputeAlgebraicEquations: ltg size mismatch");
        }
        AddAtIndices(algebraicEquations, temp.localAE, ltg, 1.);
    }
}

// ---------------------------------------------------------------------------
Real CSystem::PostNewtonStep(TemporaryComputationData& temp, Real& recommendedStepSize)
{
    return ConnectorPostNewtonSteps(temp, recommendedStepSize, false);
}

Real CSystem::ConnectorPostNewtonSteps(TemporaryComputationData& temp, Real& recommendedStepSize, bool onlyStatesOfConfiguration)
{
    Real maxError = 0.;
    const ArrayIndex& list = cSystemData.GetObjectsWithDiscontinuousIteration();
    if (list.NumberOfItems() == 0) { return maxError; }

    const ResizableArray<CObject*>& objects = cSystemData.GetCObjects();
    for (Index i = 0; i < list.NumberOfItems(); i++) {
        const Index objectNumber = list[i];
        CObjectConnector& connector = static_cast<CObjectConnector&>(*objects[objectNumber]);
        if (!connector.IsActive()) { continue; }
        if (onlyStatesOfConfiguration && !connector.PostNewtonStepFollowsConfiguration()) { continue; }

        ComputeMarkerDataStructure(cSystemData, connector, true, temp.markerDataStructure);
        Real localStepSize = -1.;
        Index flags = 0;
        const Real error = connector.PostNewtonStep(temp.markerDataStructure, flags, localStepSize);
        if (error > maxError) { maxError = error; } // a NaN error leaves maxError unchanged

        if (localStepSize >= 0. && (localStepSize < recommendedStepSize || recommendedStepSize == -1.)) {
            recommendedStepSize = localStepSize;
        }
        if (flags & 1) { // the connector moved to other elements: its lists are rebuilt in place
            cSystemData.NoteItemParametersChanged(); // what was kept of its evaluation is outdated
            RebuildObjectLTGLists(objectNumber);
        }
    }
    return maxError;
}

void CSystem::InitializeDiscontinuousStates(TemporaryComputationData& temp)
{
    // a state that switches at every pass (a sliding point beyond the end of its chain) ends the loop
    // after its last pass; the run's own post-Newton steps take it from there
    const Index maxPasses = 16;
    for (Index pass = 0; pass < maxPasses; pass++) {
        Real recommendedStepSize = -1.;
        if (!(ConnectorPostNewtonSteps(temp, recommendedStepSize, true) > 0.)) { return; }
    }
}
