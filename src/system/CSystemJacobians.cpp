// CSystem jacobians for the implicit solvers: forward-difference jacobians of
// the ODE2 and ODE1 right-hand sides (object-wise or system-wide), the jacobian
// of the algebraic equations (analytic blocks of the objects, or differences on
// request), the reaction forces of the constraints projected onto the ODE2
// coordinates, the constraint jacobian times a vector and its derivative.
//
// The system jacobian has ODE2 rows/columns first, then ODE1, then AE. Every
// operation works on the current state; a perturbed coordinate is restored to
// the value read before (bit for bit) before the next one is touched, also when
// an evaluation in between throws.
#include "system/CSystem.h"

#include "foundation/GeneralMatrix.h"
#include "foundation/GeneralMatrixEigenSparse.h"
#include "foundation/ErrorReporting.h"
#include "settings/generated/SimulationSettings.h"
#include "system/TemporaryComputationData.h"
#include "system/MarkerData.h"
#include "system/DifferenceTools.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

const CObjectConnector& AsConnector(const CObject& object) { return static_cast<const CObjectConnector&>(object); }

//! the dense matrix behind a system matrix of type TOBdense; otherwise throws message
ResizableMatrix& DenseMatrix(GeneralMatrix& matrix, const char* message)
{
    if (matrix.GetSystemMatrixType() != LinearSolverType::TOBdense) { throw std::runtime_error(message); }
    return static_cast<GeneralMatrixTOBdense&>(matrix).GetMatrixTOBdense();
}

bool HasEntries(const Matrix& m) { return m.NumberOfRows() * m.NumberOfColumns() != 0; }

} // namespace

// the global indices of the coordinates columns (indices into ltg) into dependentLTG
static const ArrayIndex& DependentLTG(const ArrayIndex& ltg, const ArrayIndex& columns, ArrayIndex& dependentLTG)
{
    dependentLTG.SetNumberOfItems(columns.NumberOfItems());
    for (Index i = 0; i < columns.NumberOfItems(); i++) { dependentLTG[i] = ltg[columns[i]]; }
    return dependentLTG;
}

// ---------------------------------------------------------------------------
// local ODE2 left-hand side of an object of objectsWithODE2RHS into lhs; isBody: the object's type
// has the Body bit (asked once per object, not for every perturbation)
static void ObjectODE2LHS(CSystemData& systemData, const CObject& object, bool isBody, TemporaryComputationData& temp, Vector& lhs)
{
    if (isBody) {
        object.ComputeODE2LHS(lhs);
    } else {
        const CObjectConnector& connector = AsConnector(object);
        ComputeMarkerDataStructure(systemData, connector, true, temp.markerDataStructure);
        connector.ComputeODE2LHS(lhs, temp.markerDataStructure);
    }
}

// a body that computes its ODE2 jacobian itself (JacobianType function flags) adds
// -factor * d(lhs)/dq (velocities false) or -factor * d(lhs)/dq_t into jacobian and returns
// true; a body that announces its own coordinate jacobian but no velocity block has no
// velocity dependence and adds nothing in the velocity pass. Others return false.
static bool AddObjectJacobianODE2(const CObject& object, bool velocities, TemporaryComputationData& temp, ResizableMatrix& local,
                                  GeneralMatrix& jacobian, const ArrayIndex& ltg, Real factor)
{
    if (!HasAnyFlag(object.GetType(), CObjectType::Body)) { return false; }
    const JacobianType available = object.GetAvailableJacobians();
    if (!HasAnyFlag(available, JacobianType::ODE2_ODE2_function)) { return false; }
    if (velocities && !HasAnyFlag(available, JacobianType::ODE2_ODE2_t)) { return true; }
    if (velocities && !HasAnyFlag(available, JacobianType::ODE2_ODE2_t_function)) { return false; }

    const Index n = ltg.NumberOfItems();
    ResizableMatrix& other = velocities ? temp.localJacobianODE1 : temp.localJacobianODE2_t;
    local.SetNumberOfRowsAndColumns(n, n);
    other.SetNumberOfRowsAndColumns(n, n);
    if (velocities) {
        object.ComputeODE2LHSJacobian(other, local);
    } else {
        object.ComputeODE2LHSJacobian(local, other);
    }
    jacobian.AddSubmatrix(local, -factor, ltg, ltg, 0, 0); // minus: LHS to RHS
    return true;
}

// a connector between two point markers with direct access (their coordinates laid out as in ltg):
// a perturbed coordinate changes the data of its own marker only, so only that marker is computed
// again and its base data put back afterwards; the numbers equal those of a full evaluation. f0 and
// the marker data of the connector are those of the base evaluation. Returns false (nothing done)
// for other connectors.
static bool DifferencePointConnector(CSystemData& systemData, const CObjectConnector& connector, TemporaryComputationData& temp,
                                     const NumericalDifferentiationSettings& numDiff, Vector& x, const Vector* reference,
                                     const ArrayIndex& ltg, const Vector& f0, Vector& f1, ResizableMatrix& local, Real factor)
{
    if (!connector.HasPointMarkers() || ltg.NumberOfItems() != 6 || f0.NumberOfItems() != 6) { return false; }
    const CObjectConnector::PointMarkerAccess* access = connector.pointMarkerAccess;
    for (Index j = 0; j < 6; j++) {
        if (ltg[j] != access[j / 3].ode2Index + j % 3) { return false; }
    }
    const CSystemState& current = systemData.GetCData().currentState;
    if (!systemData.GetCData().isConsistent.load(std::memory_order_acquire)) { return false; }

    MarkerDataStructure& markerData = temp.markerDataStructure;
    local.SetNumberOfRowsAndColumns(6, 6);
    for (Index j = 0; j < 6; j++) {
        MarkerData& perturbedMarker = markerData.markerData[j / 3];
        const Vector3D position = perturbedMarker.position;
        const Vector3D velocity = perturbedMarker.velocity;
        const Index index = ltg[j];
        const Real value = x[index];
        const Real eps = DifferenceStep(numDiff, value, reference ? (*reference)[index] : 0.);
        {
            PerturbedCoordinate perturbed(x[index], value + eps);
            ComputePointMarkerData(access[j / 3], current, false, perturbedMarker);
            connector.ComputeODE2LHS(f1, markerData);
        }
        perturbedMarker.position = position;
        perturbedMarker.velocity = velocity;
        const Real scale = factor / eps;
        for (Index k = 0; k < 6; k++) { local(k, j) = (f0[k] - f1[k]) * scale; } // minus: LHS to RHS
    }
    return true;
}

// local(k, j) = factor * d(-LHS)/dx by forward differences of the object's left-hand side (f0: at x),
// for local rows k < rows and local columns j < columns (selected: the rows and columns are the local
// indices in selection, else k and j themselves); ltg maps local indices to entries of x
template <bool selected>
static void DifferenceObjectLHS(CSystemData& systemData, const CObject& object, bool isBody, TemporaryComputationData& temp,
                                const NumericalDifferentiationSettings& numDiff, Vector& x, const Vector* reference, const ArrayIndex& ltg,
                                const ArrayIndex* selection, Index rows, Index columns, const Vector& f0, Vector& f1, ResizableMatrix& local,
                                Real factor)
{
    local.SetNumberOfRowsAndColumns(rows, columns);
    for (Index j = 0; j < columns; j++) {
        const Index index = ltg[selected ? (*selection)[j] : j];
        const Real value = x[index];
        const Real eps = DifferenceStep(numDiff, value, reference ? (*reference)[index] : 0.);
        {
            PerturbedCoordinate perturbed(x[index], value + eps);
            ObjectODE2LHS(systemData, object, isBody, temp, f1);
        }
        const Real scale = factor / eps;
        for (Index k = 0; k < rows; k++) {
            const Index row = selected ? (*selection)[k] : k;
            local(k, j) = (f0[row] - f1[row]) * scale; // minus: LHS to RHS
        }
    }
}

// forward differences of the ODE2 right-hand side with respect to x (the ODE2 coordinates or, with
// velocities set, their velocities), scaled by factor and added into jacobian; reference (may be null)
// enters the step size. System-wide: one column per coordinate from the whole right-hand side;
// object-wise: each object's left-hand side against its own coordinates, into local, then added at the
// object's indices (bodies with their own jacobian add that instead), and the linear objects collected
// for the run add -K (or -D) without differences (the loads: CSystem::JacobianODE2Loads).
static void DifferenceODE2RHS(CSystem& system, CSystemData& systemData, TemporaryComputationData& temp,
                              const NumericalDifferentiationSettings& numDiff, Vector& x, bool velocities, const Vector* reference,
                              ResizableMatrix& local, Vector& f0, Vector& f1, GeneralMatrix& jacobian, Real factor)
{
    if (numDiff.doSystemWideDifferentiation) {
        const Index nODE2 = systemData.GetNumberOfCoordinatesODE2();
        f0.SetNumberOfItems(nODE2);
        f1.SetNumberOfItems(nODE2);
        system.ComputeSystemODE2RHS(temp, f0);
        for (Index i = 0; i < nODE2; i++) {
            const Real value = x[i];
            const Real eps = DifferenceStep(numDiff, value, reference ? (*reference)[i] : 0.);
            {
                PerturbedCoordinate perturbed(x[i], value + eps);
                system.ComputeSystemODE2RHS(temp, f1);
            }
            const Real scale = factor / eps;
            for (Index k = 0; k < nODE2; k++) { f1[k] = (f1[k] - f0[k]) * scale; }
            jacobian.AddColumnVector(i, f1, 0);
        }
        return;
    }

    system.RefreshLinearODE2Terms(temp);
    const LinearODE2Terms& terms = temp.linearODE2Terms;
    const ResizableArray<CObject*>& objects = systemData.GetCObjects();
    const ArrayIndex& list = terms.prepared ? terms.evaluatedObjects : systemData.GetObjectsWithODE2RHS();
    for (Index i = 0; i < list.NumberOfItems(); i++) {
        const Index objectNumber = list[i];
        const CObject& object = *objects[objectNumber];
        const ArrayIndex& ltg = systemData.GetLocalToGlobalODE2()[objectNumber];
        const Index n = ltg.NumberOfItems();
        f0.SetNumberOfItems(n);
        f1.SetNumberOfItems(n);
        if (!object.IsActive()) { continue; }
        if (AddObjectJacobianODE2(object, velocities, temp, local, jacobian, ltg, factor)) { continue; }

        const bool isBody = HasAnyFlag(object.GetType(), CObjectType::Body);
        ObjectODE2LHS(systemData, object, isBody, temp, f0);
        // objects with a large sparse part give the jacobian columns of that part themselves
        const bool direct = object.AddsSystemMatricesDirectly();
        if (!isBody && !direct && DifferencePointConnector(systemData, AsConnector(object), temp, numDiff, x, reference, ltg, f0, f1, local, factor)) {
            AddDifferencedConnectorBlock(jacobian, local, ltg, velocities);
            continue;
        }
        if (!isBody) {
            // a connector's forces act at the coordinates its markers depend on, and change with those
            // alone: only that block is differenced
            const ArrayIndex& columns = MarkerODE2Dependencies(systemData, AsConnector(object), n).coordinates;
            const ArrayIndex& dependentLTG = DependentLTG(ltg, columns, temp.dependentLTG);
            DifferenceObjectLHS<true>(systemData, object, isBody, temp, numDiff, x, reference, ltg, &columns, columns.NumberOfItems(),
                                      columns.NumberOfItems(), f0, f1, local, factor);
            AddDifferencedConnectorBlock(jacobian, local, dependentLTG, velocities);
            continue;
        }
        const Index differenced = direct ? object.GetNumberOfDifferencedODE2Columns() : n;
        DifferenceObjectLHS<false>(systemData, object, isBody, temp, numDiff, x, reference, ltg, nullptr, n, differenced, f0, f1, local, factor);
        AddDifferencedBlock(jacobian, local, ltg);
        if (direct) { object.AddODE2RHSJacobianColumns(jacobian, ltg, factor, velocities); }
    }

    if (terms.prepared) { // d(-K q - D q_t + f)/dq = -K, d/dq_t = -D: zero blocks are skipped
        if (jacobian.GetSystemMatrixType() == LinearSolverType::EigenSparse) { // all blocks at once, in one pass
            const GeneralMatrixEigenSparse& collected = velocities ? terms.negativeDamping : terms.negativeStiffness;
            if (velocities ? terms.hasDamping : terms.hasStiffness) {
                static_cast<GeneralMatrixEigenSparse&>(jacobian).AddMatrix(collected, factor);
            }
            return;
        }
        for (const LinearODE2Terms::Block& block : terms.blocks) {
            const Matrix* matrix = velocities ? block.damping : block.stiffness;
            if (matrix) { jacobian.AddSubmatrix(*matrix, -factor, *block.ltg, *block.ltg, 0, 0); }
        }
    }
}

void CSystem::NumericalJacobianODE2RHS(TemporaryComputationData& temp, const NumericalDifferentiationSettings& numDiff,
                                       Vector& f0, Vector& f1, GeneralMatrix& jacobian, Real factor)
{
    CSystemState& state = cSystemData.GetCData().currentState;
    const Vector* reference = numDiff.addReferenceCoordinatesToEpsilon ? &cSystemData.GetCData().referenceState.ODE2Coords : nullptr;
    DifferenceODE2RHS(*this, cSystemData, temp, numDiff, state.ODE2Coords, false, reference, temp.localJacobianODE1, f0, f1, jacobian, factor);
    // object by object the loads come separately (system-wide differences include them); their generalized
    // forces depend on the coordinates, not on the velocities
    if (!numDiff.doSystemWideDifferentiation) { JacobianODE2Loads(temp, numDiff, reference, jacobian, factor); }
}

void CSystem::NumericalJacobianODE2RHS_t(TemporaryComputationData& temp, const NumericalDifferentiationSettings& numDiff,
                                         Vector& f0, Vector& f1, GeneralMatrix& jacobian, Real factor)
{
    Vector& v = cSystemData.GetCData().currentState.ODE2Coords_t;
    DifferenceODE2RHS(*this, cSystemData, temp, numDiff, v, true, nullptr, temp.localJacobianODE2_t, f0, f1, jacobian, factor);
}

void CSystem::NumericalJacobianODE1RHS(TemporaryComputationData& temp, const NumericalDifferentiationSettings& numDiff,
                                       Vector& f0, Vector& f1, GeneralMatrix& jacobian, Real factor)
{
    CSystemState& state = cSystemData.GetCData().currentState;
    const CSystemState& reference = cSystemData.GetCData().referenceState;
    Vector& x1 = state.ODE1Coords;
    const bool addReference = numDiff.addReferenceCoordinatesToEpsilon;
    const Index nODE2 = cSystemData.GetNumberOfCoordinatesODE2();

    if (numDiff.doSystemWideDifferentiation) {
        const Index nODE1 = cSystemData.GetNumberOfCoordinatesODE1();
        f0.SetNumberOfItems(nODE1);
        f1.SetNumberOfItems(nODE1);
        ComputeSystemODE1RHS(temp, f0);
        for (Index i = 0; i < nODE1; i++) {
            const Real x = x1[i];
            const Real eps = DifferenceStep(numDiff, x, addReference ? reference.ODE1Coords[i] : 0.);
            {
                PerturbedCoordinate perturbed(x1[i], x + eps);
                ComputeSystemODE1RHS(temp, f1);
            }
            const Real scale = factor / eps;
            for (Index k = 0; k < nODE1; k++) { f1[k] = (f1[k] - f0[k]) * scale; }
            jacobian.AddColumnVector(nODE2 + i, f1, nODE2);
        }
        return;
    }

    const ResizableArray<CObject*>& objects = cSystemData.GetCObjects();
    const ArrayIndex& list = cSystemData.GetObjectsWithODE1RHS();
    for (Index i = 0; i < list.NumberOfItems(); i++) {
        const Index objectNumber = list[i];
        const CObject& object = *objects[objectNumber];
        const ArrayIndex& ltg = cSystemData.GetLocalToGlobalODE1()[objectNumber];
        const Index n = ltg.NumberOfItems();
        f0.SetNumberOfItems(n);
        f1.SetNumberOfItems(n);
        if (!object.IsActive()) { continue; }

        object.ComputeODE1RHS(f0);
        temp.localJacobianODE1.SetNumberOfRowsAndColumns(n, n);
        for (Index j = 0; j < n; j++) {
            const Index index = ltg[j];
            const Real x = x1[index];
            const Real eps = DifferenceStep(numDiff, x, addReference ? reference.ODE1Coords[index] : 0.);
            {
                PerturbedCoordinate perturbed(x1[index], x + eps);
                object.ComputeODE1RHS(f1);
            }
            const Real scale = factor / eps;
            for (Index k = 0; k < n; k++) { temp.localJacobianODE1(k, j) = (f1[k] - f0[k]) * scale; } // a right-hand side: no sign change
        }
        jacobian.AddSubmatrix(temp.localJacobianODE1, 1., ltg, ltg, nODE2, nODE2);
    }
}

// the AE jacobians of a constraint from markerData into the four blocks (flags as CSystem::ComputeObjectJacobianAE);
// inlined into the loops over the constraints
[[gnu::always_inline]] static inline void ConstraintJacobianAE(const CObjectConstraint& constraint, Real t, const MarkerDataStructure& markerData, Matrix& jacobianODE2,
                                 Matrix& jacobianODE2_t, Matrix& jacobianODE1, Matrix& jacobianAE, bool& objectUsesVelocityLevel,
                                 bool& flagAE_ODE2filled, bool& flagAE_ODE2_tFilled, bool& flagAE_ODE1filled, bool& flagAE_AEfilled)
{
    const JacobianType available = constraint.GetAvailableJacobians();
    if (HasAnyFlag(available, JacobianType::AE_ODE2)) {
        flagAE_ODE2filled = true;
        if (!HasAnyFlag(available, JacobianType::AE_ODE2_function)) { throw std::runtime_error("CSystem::JacobianAE: jacobian AE_ODE2 not implemented"); }
    }
    if (HasAnyFlag(available, JacobianType::AE_ODE2_t)) {
        flagAE_ODE2_tFilled = true;
        if (!HasAnyFlag(available, JacobianType::AE_ODE2_t_function)) { throw std::runtime_error("CSystem::JacobianAE: jacobian AE_ODE2_t not implemented"); }
    }
    if (HasAnyFlag(available, JacobianType::AE_ODE1)) {
        flagAE_ODE1filled = true;
        if (!HasAnyFlag(available, JacobianType::AE_ODE1_function)) { throw std::runtime_error("CSystem::JacobianAE: jacobian AE_ODE1 not implemented"); }
    }
    if (HasAnyFlag(available, JacobianType::AE_AE)) {
        flagAE_AEfilled = true;
        if (!HasAnyFlag(available, JacobianType::AE_AE_function)) { throw std::runtime_error("CSystem::JacobianAE: jacobian AE_AE not implemented"); }
    }
    if (!flagAE_ODE2filled && !flagAE_ODE2_tFilled && !flagAE_ODE1filled && !flagAE_AEfilled) { return; }

    constraint.ComputeJacobianAE(jacobianODE2, jacobianODE2_t, jacobianODE1, jacobianAE, markerData, t);
    objectUsesVelocityLevel = constraint.UsesVelocityLevel();
}

// the AE jacobians of a constraint from the marker data in temp into temp's blocks
static void ConstraintJacobianAE(const CObjectConstraint& constraint, Real t, TemporaryComputationData& temp, bool& objectUsesVelocityLevel,
                                 bool& flagAE_ODE2filled, bool& flagAE_ODE2_tFilled, bool& flagAE_ODE1filled, bool& flagAE_AEfilled)
{
    ConstraintJacobianAE(constraint, t, temp.markerDataStructure, temp.localJacobianAE_ODE2, temp.localJacobianAE_ODE2_t,
                         temp.localJacobianAE_ODE1, temp.localJacobianAE_AE, objectUsesVelocityLevel, flagAE_ODE2filled,
                         flagAE_ODE2_tFilled, flagAE_ODE1filled, flagAE_AEfilled);
}

// ---------------------------------------------------------------------------
void CSystem::ComputeObjectJacobianAE(Index objectNumber, TemporaryComputationData& temp, bool& objectUsesVelocityLevel,
                                      bool& flagAE_ODE2filled, bool& flagAE_ODE2_tFilled, bool& flagAE_ODE1filled, bool& flagAE_AEfilled)
{
    objectUsesVelocityLevel = false;
    flagAE_ODE2filled = false;
    flagAE_ODE2_tFilled = false;
    flagAE_ODE1filled = false;
    flagAE_AEfilled = false;

    const CObject& object = *cSystemData.GetCObjects()[objectNumber];
    const CObjectType type = object.GetType();

    if (HasAnyFlag(type, CObjectType::Body)) {
        if (object.GetAlgebraicEquationsSize() == 0) { return; }
        object.ComputeJacobianAE(temp.localJacobianAE_ODE2, temp.localJacobianAE_ODE2_t, temp.localJacobianAE_ODE1, temp.localJacobianAE_AE);
        flagAE_ODE2filled = HasEntries(temp.localJacobianAE_ODE2);
        flagAE_ODE2_tFilled = HasEntries(temp.localJacobianAE_ODE2_t);
        flagAE_ODE1filled = HasEntries(temp.localJacobianAE_ODE1);
        flagAE_AEfilled = HasEntries(temp.localJacobianAE_AE);
        return;
    }

    if (HasAnyFlag(type, CObjectType::Constraint)) {
        const CObjectConstraint& constraint = static_cast<const CObjectConstraint&>(object);
        ComputeMarkerDataStructure(cSystemData, constraint, true, temp.markerDataStructure);
        ConstraintJacobianAE(constraint, cSystemData.GetCData().currentState.time, temp, objectUsesVelocityLevel, flagAE_ODE2filled,
                             flagAE_ODE2_tFilled, flagAE_ODE1filled, flagAE_AEfilled);
        return;
    }

    throw std::runtime_error("CSystem::ComputeObjectJacobianAE(...): object type not implemented");
}

static void AddObjectReactionForcesJacobian(CSystem& system, CSystemData& systemData, Index objectNumber, TemporaryComputationData& temp,
                                            const NumericalDifferentiationSettings& numDiff, GeneralMatrix& jacobian, Real factor,
                                            const Matrix* base, const MarkerDataStructure* markerData, bool closedFormTried);
static bool AddClosedFormReactionForcesJacobian(const CObjectConstraint& constraint, const MarkerDataStructure& markerData, Index n, Real t,
                                                ZeroKeptBlock& block, GeneralMatrix& jacobian, Real factor, const ArrayIndex& ltg,
                                                SparsePlaceRun* run = nullptr);
static void AddPositionDifferenceJacobian(ConstraintEvaluations::Entry& entry, const Real* lambda, Real factorAE_ODE2, Real factorODE2_AE,
                                          Index rAE, Real factorReactionForces, GeneralMatrixEigenSparse& jacobian, SparsePlaceRun& run,
                                          std::int32_t (&runEntries)[16]);
static void AddPlanarJointJacobian(ConstraintEvaluations& record, Index k, ConstraintEvaluations::PlanarJoint& joint, const Real* lambda,
                                   Real factorAE_ODE2, Real factorODE2_AE, Index rAE, Real factorReactionForces, GeneralMatrixEigenSparse& jacobian);
static bool MultipliersAreZero(const ArrayIndex& ltgAE, const Vector& lambda);
static bool MultipliersAreZero(const ArrayIndex& ltgAE, const Real* lambda);
static void AddProjectedReactionForces(const Matrix& J, const ArrayIndex& ltgAE, const ArrayIndex& ltgODE2, const Real* lambda, Real* forces);

void CSystem::JacobianAE(TemporaryComputationData& temp, const NewtonSettings& newton, GeneralMatrix& jacobian, Real factorAE_ODE2,
                         Real factorAE_ODE2_t, bool velocityLevel, Real factorODE2_AE, Real factorAE_AE, Real factorReactionForces)
{
    if (newton.useNumericalDifferentiation) {
        NumericalJacobianAE(temp, newton.numericalDifferentiation, temp.numericalAEF0, temp.numericalAEF1, jacobian,
                            factorAE_ODE2, factorAE_ODE2_t, velocityLevel, 1., 1.);
        if (factorReactionForces != 0.) { JacobianODE2ReactionForces(temp, newton.numericalDifferentiation, jacobian, factorReactionForces); }
        return;
    }
    if (velocityLevel) { throw std::runtime_error("CSystem::JacobianAE_ODE2: velocityLevel=true not implemented"); }

    const Index nODE2 = cSystemData.GetNumberOfCoordinatesODE2();
    const Index rAE = nODE2 + cSystemData.GetNumberOfCoordinatesODE1();
    const CSystemState& state = cSystemData.GetCData().currentState;
    // the constraints as the residual at this state computed them, if it did
    ConstraintEvaluations& record = temp.constraintEvaluations;
    const bool recordIsCurrent = record.IsCurrent(cSystemData.GetSystemIdentity(), cSystemData.GetParametersGeneration(), state);
    const ArrayIndex& list = cSystemData.GetObjectsWithAlgebraicEquations();
    const ResizableArray<CObject*>& objects = cSystemData.GetCObjects();
    // the multipliers read through the assembly's index lists without per-entry checks where they have the assembled size
    const bool lambdaSized = state.AECoords.NumberOfItems() == cSystemData.GetNumberOfCoordinatesAE();
    GeneralMatrixEigenSparse* sparse =
        jacobian.GetSystemMatrixType() == LinearSolverType::EigenSparse ? &static_cast<GeneralMatrixEigenSparse&>(jacobian) : nullptr;
    // entry i that of object i of the list where the record says so, without the search
    const bool entriesInOrder = recordIsCurrent && record.EntriesAreAEObjects();
    // object i of the list: the general route, from entry i where the record has it
    const auto objectJacobian = [&](Index i) {
        const Index objectNumber = list[i];
        ConstraintEvaluations::Entry* entry = entriesInOrder ? &record.At(i) : recordIsCurrent ? record.Find(objectNumber) : nullptr;
        if (entry) { entry = &record.Completed(*entry); }
        // a position difference evaluated as such: its block and the derivative of its reaction forces at once
        // (the entry's lists are the object's)
        if (sparse && entry && entry->differenceEvaluated && lambdaSized) {
            ConstraintEvaluations::PlanarJoint* joint =
                entry->planarJoint >= 0 ? &record.planarJoints[static_cast<size_t>(entry->planarJoint)] : nullptr;
            AddPositionDifferenceJacobian(*entry, state.AECoords.GetDataPointer(), factorAE_ODE2, factorODE2_AE, rAE,
                                          factorReactionForces, *sparse, joint ? joint->run : entry->differenceRun,
                                          joint ? joint->runEntries : entry->differenceRunEntries);
            return;
        }
        const ArrayIndex& ltgAE = cSystemData.GetLocalToGlobalAE()[objectNumber];
        const ArrayIndex& ltgODE2 = cSystemData.GetLocalToGlobalODE2()[objectNumber];
        const ArrayIndex& ltgODE1 = cSystemData.GetLocalToGlobalODE1()[objectNumber];

        bool usesVelocityLevel, hasODE2, hasODE2_t, hasODE1, hasAE;
        const Matrix* jacobianODE2 = &temp.localJacobianAE_ODE2;
        const Matrix* jacobianODE2_t = &temp.localJacobianAE_ODE2_t;
        const Matrix* jacobianODE1 = &temp.localJacobianAE_ODE1;
        const Matrix* jacobianAE = &temp.localJacobianAE_AE;
        if (entry) {
            usesVelocityLevel = entry->usesVelocityLevel;
            hasODE2 = entry->hasODE2;
            hasODE2_t = entry->hasODE2_t;
            hasODE1 = entry->hasODE1;
            hasAE = entry->hasAE;
            jacobianODE2 = &entry->jacobianODE2;
            jacobianODE2_t = &entry->jacobianODE2_t;
            jacobianODE1 = &entry->jacobianODE1;
            jacobianAE = &entry->jacobianAE;
        } else {
            ComputeObjectJacobianAE(objectNumber, temp, usesVelocityLevel, hasODE2, hasODE2_t, hasODE1, hasAE);
        }

        // the block in the constraint's rows and its transposed, the reaction forces of the constraint in the
        // ODE2 equations (in the constraint's columns)
        if (sparse && hasODE2 && !usesVelocityLevel) {
            // both from one pass over the block: the velocity block that follows adds to the constraint's rows
            // only, so every entry gets its additions in the order of the separate calls below
            if (entry) { sparse->AddSubmatrixAndTransposed(*jacobianODE2, factorAE_ODE2, factorODE2_AE, ltgAE, ltgODE2, rAE, entry->jacobianRun); }
            else { sparse->AddSubmatrixAndTransposed(*jacobianODE2, factorAE_ODE2, factorODE2_AE, ltgAE, ltgODE2, rAE); }
            if (hasODE2_t) { jacobian.AddSubmatrix(*jacobianODE2_t, factorAE_ODE2_t, ltgAE, ltgODE2, rAE, 0); }
        } else {
            if (hasODE2) { jacobian.AddSubmatrix(*jacobianODE2, factorAE_ODE2, ltgAE, ltgODE2, rAE, 0); }
            if (hasODE2_t) { jacobian.AddSubmatrix(*jacobianODE2_t, factorAE_ODE2_t, ltgAE, ltgODE2, rAE, 0); }
            if (hasODE2 && !usesVelocityLevel) {
                jacobian.AddSubmatrixTransposed(*jacobianODE2, factorODE2_AE, ltgODE2, ltgAE, 0, rAE);
            } else if (hasODE2_t) {
                jacobian.AddSubmatrixTransposed(*jacobianODE2_t, factorODE2_AE, ltgODE2, ltgAE, 0, rAE);
            }
        }

        if (hasODE1) {
            jacobian.AddSubmatrix(*jacobianODE1, 1., ltgAE, ltgODE1, rAE, nODE2);
            jacobian.AddSubmatrixTransposed(*jacobianODE1, 1., ltgODE1, ltgAE, nODE2, rAE);
        }
        if (hasAE) { jacobian.AddSubmatrix(*jacobianAE, factorAE_AE, ltgAE, ltgAE, rAE, rAE); }

        // the stiffness of the reaction forces, from the jacobian just computed (or kept)
        if (factorReactionForces != 0. && ltgODE2.NumberOfItems() != 0 &&
            !(lambdaSized ? MultipliersAreZero(ltgAE, state.AECoords.GetDataPointer()) : MultipliersAreZero(ltgAE, state.AECoords))) {
            const Matrix* block = ReactionForceBlockOf(usesVelocityLevel, hasODE2, hasODE2_t, *jacobianODE2, *jacobianODE2_t);
            if (!block) { return; }
            // the derivative starts from the marker data of the current state: those the record kept, or
            // those just computed into temp
            const MarkerDataStructure* markerData = &temp.markerDataStructure;
            if (entry) { // entries are those of constraints: their closed form, where they have one, at once
                const auto& constraint = static_cast<const CObjectConstraint&>(*objects[objectNumber]);
                if (!entry->markerDataFilled) { // an evaluation without them: the data of that state (the record's)
                    ComputeConstraintMarkerDataStructure(cSystemData, state, true, constraint, entry->firstAE, entry->numberOfAE,
                                                         *entry->markerData, false);
                    entry->markerDataFilled = true;
                }
                markerData = &entry->MarkerDataAt(state);
                if (AddClosedFormReactionForcesJacobian(constraint, *markerData, ltgODE2.NumberOfItems(), state.time, record.reactionForcesBlock,
                                                        jacobian, factorReactionForces, ltgODE2, &entry->reactionRun)) {
                    return;
                }
            }
            AddObjectReactionForcesJacobian(*this, cSystemData, objectNumber, temp, newton.numericalDifferentiation, jacobian,
                                            factorReactionForces, block, markerData, entry != nullptr);
        }
    };
    if (entriesInOrder && sparse && lambdaSized && record.planarFlat) {
        // the planar joints evaluated in their records from there, the other objects between them in their order
        const Real* lambda = state.AECoords.GetDataPointer();
        record.ForEachInOrder(
            [&](ConstraintEvaluations::PlanarJoint& joint, Index k) {
                AddPlanarJointJacobian(record, k, joint, lambda, factorAE_ODE2, factorODE2_AE, rAE, factorReactionForces, *sparse);
            },
            objectJacobian);
        return;
    }
    for (Index i = 0; i < list.NumberOfItems(); i++) { objectJacobian(i); }
}

void CSystem::NumericalJacobianAE(TemporaryComputationData& temp, const NumericalDifferentiationSettings& numDiff, Vector& f0, Vector& f1,
                                  GeneralMatrix& jacobian, Real factorAE_ODE2, Real factorAE_ODE2_t, bool velocityLevel, Real factorODE2_AE,
                                  Real factorAE_AE)
{
    ResizableMatrix& m = DenseMatrix(jacobian, "CSystem::NumericalJacobianAE: only works for LinearSolverType.TOBdense; illegal LinearSolverType!");
    jacobian.SetMatrixIsFactorized(false);

    const Index nODE2 = cSystemData.GetNumberOfCoordinatesODE2();
    const Index nODE1 = cSystemData.GetNumberOfCoordinatesODE1();
    const Index nAE = cSystemData.GetNumberOfCoordinatesAE();
    const Index rAE = nODE2 + nODE1;
    f0.SetNumberOfItems(nAE);
    f1.SetNumberOfItems(nAE);
    ComputeAlgebraicEquations(temp, f0, velocityLevel);

    CSystemState& state = cSystemData.GetCData().currentState;

    // perturbs entry j of coordinates, evaluates g into f1 and restores the entry; returns the step
    auto differentiate = [&](Vector& coordinates, Index j) -> Real {
        const Real x = coordinates[j];
        const Real eps = DifferenceStep(numDiff, x, 0.);
        PerturbedCoordinate perturbed(coordinates[j], x + eps);
        ComputeAlgebraicEquations(temp, f1, velocityLevel);
        return eps;
    };

    for (Index j = 0; j < nODE2; j++) {
        const Real eps = differentiate(state.ODE2Coords, j);
        for (Index l = 0; l < nAE; l++) {
            const Real d = (f1[l] - f0[l]) / eps;
            m(rAE + l, j) = factorAE_ODE2 * d;
            m(j, rAE + l) = factorODE2_AE * d;
        }
    }
    for (Index k = 0; k < nODE2; k++) {
        const Real eps = differentiate(state.ODE2Coords_t, k);
        for (Index l = 0; l < nAE; l++) {
            const Real d = (f1[l] - f0[l]) / eps;
            m(rAE + l, k) += factorAE_ODE2_t * d;
            m(k, rAE + l) += factorODE2_AE * d;
        }
    }
    for (Index k = 0; k < nODE1; k++) {
        const Real eps = differentiate(state.ODE1Coords, k);
        for (Index l = 0; l < nAE; l++) {
            const Real d = (f1[l] - f0[l]) / eps;
            m(rAE + l, nODE2 + k) = d;
            m(nODE2 + k, rAE + l) = d;
        }
    }
    for (Index l = 0; l < nAE; l++) {
        const Real eps = differentiate(state.AECoords, l);
        for (Index k = 0; k < nAE; k++) { m(rAE + k, rAE + l) = factorAE_AE * (f1[k] - f0[k]) / eps; }
    }
}

// ---------------------------------------------------------------------------
// the block of the object's AE jacobian whose transpose carries its reaction forces into the ODE2
// equations (the position-level block, or the velocity-level one), evaluated at the current state;
// null if the object has none
static const Matrix* ReactionForceBlock(CSystem& system, Index objectNumber, TemporaryComputationData& temp)
{
    bool usesVelocityLevel, hasODE2, hasODE2_t, hasODE1, hasAE;
    system.ComputeObjectJacobianAE(objectNumber, temp, usesVelocityLevel, hasODE2, hasODE2_t, hasODE1, hasAE);
    return ReactionForceBlockOf(usesVelocityLevel, hasODE2, hasODE2_t, temp.localJacobianAE_ODE2, temp.localJacobianAE_ODE2_t);
}

// as ReactionForceBlock, for a constraint with the marker data in temp
static const Matrix* ConstraintReactionForceBlock(const CObjectConstraint& constraint, Real t, TemporaryComputationData& temp)
{
    bool usesVelocityLevel = false, hasODE2 = false, hasODE2_t = false, hasODE1 = false, hasAE = false;
    ConstraintJacobianAE(constraint, t, temp, usesVelocityLevel, hasODE2, hasODE2_t, hasODE1, hasAE);
    return ReactionForceBlockOf(usesVelocityLevel, hasODE2, hasODE2_t, temp.localJacobianAE_ODE2, temp.localJacobianAE_ODE2_t);
}

// marker data of marker k of a connector from the current state, by the route of ComputeMarkerDataStructure
static void ComputeOneMarkerData(const CSystemData& systemData, const CObjectConnector& connector, Index k, MarkerData& markerData)
{
    if (connector.pointMarkerAccess[k].ode2Index >= 0 && systemData.GetCData().isConsistent.load(std::memory_order_acquire)) {
        ComputePointMarkerData(connector.pointMarkerAccess[k], systemData.GetCData().currentState, true, markerData);
    } else {
        systemData.GetCMarker(connector.GetMarkerNumbers()[k]).ComputeMarkerData(systemData, true, markerData);
        markerData.positionJacobianDependence = MarkerData::PositionJacobianDependence::Unknown;
        markerData.planarJacobianLayout = false;
    }
}

static bool MultipliersAreZero(const ArrayIndex& ltgAE, const Vector& lambda)
{
    for (Index r = 0; r < ltgAE.NumberOfItems(); r++) {
        if (lambda[ltgAE[r]] != 0.) { return false; }
    }
    return true;
}

// as above, lambda the data of the AE coordinates (or of a vector of their size): ltgAE is the assembly's
// list of the object, inside them
static bool MultipliersAreZero(const ArrayIndex& ltgAE, const Real* lambda)
{
    const Index* indices = ltgAE.GetDataPointer();
    for (Index r = 0, n = ltgAE.NumberOfItems(); r < n; r++) {
        if (lambda[indices[r]] != 0.) { return false; }
    }
    return true;
}

// the rows of AddProjectedReactionForces for blocks of C columns (the same additions in the same order)
template <Index C>
static inline void AddProjectedRows(const Real* row, Index rows, const Index* indicesAE, const Index* indicesODE2, const Real* lambda, Real* forces)
{
    for (Index r = 0; r < rows; r++, row += C) {
        const Real l = lambda[indicesAE[r]];
        for (Index c = 0; c < C; c++) { forces[indicesODE2[c]] += row[c] * l; }
    }
}

// AddProjectedReactionForces of a block of R rows and C columns whose columns go to C different
// coordinates: each coordinate receives the additions of its column, in the order of the rows, as row
// after row gives them
template <Index R, Index C>
static inline void AddProjectedColumns(const Real* J, const Index* indicesAE, const Index* indicesODE2, const Real* lambda, Real* forces)
{
    Real l[R];
    for (Index r = 0; r < R; r++) { l[r] = lambda[indicesAE[r]]; }
    for (Index c = 0; c < C; c++) {
        Real f = forces[indicesODE2[c]];
        for (Index r = 0; r < R; r++) { f += J[r * C + c] * l[r]; }
        forces[indicesODE2[c]] = f;
    }
}

// AddProjectedReactionForces for a block whose columns go to different coordinates (the common joints'
// sizes by columns, the rest as there)
static void AddProjectedReactionForcesDistinct(const Matrix& J, const ArrayIndex& ltgAE, const ArrayIndex& ltgODE2, const Real* lambda,
                                               Real* forces)
{
    const Index rows = J.NumberOfRows();
    const Index columns = J.NumberOfColumns();
    if (rows <= ltgAE.NumberOfItems() && columns == ltgODE2.NumberOfItems()) {
        const Index* indicesAE = ltgAE.GetDataPointer();
        const Index* indicesODE2 = ltgODE2.GetDataPointer();
        if (rows == 2 && columns == 6) { // the planar joints of two bodies
            AddProjectedColumns<2, 6>(J.GetDataPointer(), indicesAE, indicesODE2, lambda, forces);
            return;
        }
        if (rows == 3 && columns == 6) { // the spherical joints of two points
            AddProjectedColumns<3, 6>(J.GetDataPointer(), indicesAE, indicesODE2, lambda, forces);
            return;
        }
    }
    AddProjectedReactionForces(J, ltgAE, ltgODE2, lambda, forces);
}

// forces[ltgODE2[c]] += J(r, c) * lambda[ltgAE[r]], row after row (the order of the additions of the
// checked loop it replaces); forces and lambda the data of the ODE2 and AE vectors, the index lists
// the assembly's. A block larger than the object's lists is refused as the checked access refused it.
static void AddProjectedReactionForces(const Matrix& J, const ArrayIndex& ltgAE, const ArrayIndex& ltgODE2, const Real* lambda, Real* forces)
{
    const Index rows = J.NumberOfRows();
    const Index columns = J.NumberOfColumns();
    if (rows > ltgAE.NumberOfItems() || (rows != 0 && columns > ltgODE2.NumberOfItems())) {
        tobrel::ThrowRuntimeError("ResizableArray<T>::const operator[], i >= numberOfItems");
    }
    const Index* indicesAE = ltgAE.GetDataPointer();
    const Index* indicesODE2 = ltgODE2.GetDataPointer();
    const Real* row = J.GetDataPointer(); // row-major, rows x columns
    switch (columns) { // the points of the planar and spatial joints: the row length known to the compiler
    case 3: AddProjectedRows<3>(row, rows, indicesAE, indicesODE2, lambda, forces); return;
    case 6: AddProjectedRows<6>(row, rows, indicesAE, indicesODE2, lambda, forces); return;
    default: break;
    }
    for (Index r = 0; r < rows; r++, row += columns) {
        const Real l = lambda[indicesAE[r]];
        for (Index c = 0; c < columns; c++) { forces[indicesODE2[c]] += row[c] * l; }
    }
}

// factor * d(C_q^T lambda)/dq of a constraint with n ODE2 coordinates at the coordinates ltg by the
// constraint's closed form, from its marker data at the current state, into jacobian: the constraint
// adds into block (n x n, zero); the sparse matrix receives the triplets of the rows and columns the
// constraint marks in filled (the zeros among them skipped) without the zero rest being read, a dense
// matrix, or a constraint that marks all, the whole block. False (nothing added) if the constraint has
// no closed form for these markers.
static bool AddClosedFormReactionForcesJacobian(const CObjectConstraint& constraint, const MarkerDataStructure& markerData, Index n, Real t,
                                                ZeroKeptBlock& block, GeneralMatrix& jacobian, Real factor, const ArrayIndex& ltg,
                                                SparsePlaceRun* run)
{
    if (markerData.markerData[0].positionJacobian.NumberOfColumns() + markerData.markerData[1].positionJacobian.NumberOfColumns() != n) {
        return false;
    }
    // the closed forms are for markers that tell how their jacobians change (points of small bodies): for
    // the others the n x n block is not even sized (a marker on a large body has n in the thousands)
    if (!TellsPositionJacobianDependence(markerData.markerData[0]) || !TellsPositionJacobianDependence(markerData.markerData[1])) {
        return false;
    }
    ResizableMatrix& local = block.Use(n);
    LocalBlockFill filled;
    filled.MarkAll(); // a closed form that tracks its entries clears it
    if (!constraint.AddReactionForcesJacobian(local, filled, markerData, t)) { return false; }

    if (filled.All() || n > LocalBlockFill::maxMarked || jacobian.GetSystemMatrixType() != LinearSolverType::EigenSparse) {
        jacobian.AddSubmatrix(local, factor, ltg, ltg, 0, 0);
        return true; // the block is cleared whole at its next use
    }
    Index indices[LocalBlockFill::maxMarked];
    Index count = 0;
    std::uint64_t selection = 0; // the bits of the indices
    for (std::uint64_t bits = filled.MarkedBits(); bits != 0; bits &= bits - 1) { // ascending, those below n (n <= maxMarked)
        const Index k = static_cast<Index>(__builtin_ctzll(bits));
        if (k < n) {
            indices[count++] = k;
            selection |= std::uint64_t(1) << k;
        }
    }
    if (run) { static_cast<GeneralMatrixEigenSparse&>(jacobian).AddSubmatrixOfIndices(local, factor, ltg, indices, count, selection, *run); }
    else { static_cast<GeneralMatrixEigenSparse&>(jacobian).AddSubmatrixOfIndices(local, factor, ltg, indices, count); }
    block.Release(indices, count);
    return true;
}

static bool DistinctIndices(const ArrayIndex& a)
{
    for (Index i = 0; i < a.NumberOfItems(); i++) {
        for (Index j = 0; j < i; j++) {
            if (a[i] == a[j]) { return false; }
        }
    }
    return true;
}

static bool SameIndices(const ArrayIndex& a, const ArrayIndex& b)
{
    if (a.NumberOfItems() != b.NumberOfItems()) { return false; }
    for (Index i = 0; i < a.NumberOfItems(); i++) {
        if (a[i] != b[i]) { return false; }
    }
    return true;
}

// the components a constraint's equations take of its markers' position difference, where it is one
// between two markers with direct access whose coordinates are its ODE2 list (three each, in order); 0 if not
static Index PositionDifferenceRows(const CObjectConstraint& constraint, const ArrayIndex& ltgODE2, Index numberOfAE, Index components[3])
{
    const CObjectConnector::PointMarkerAccess* access = constraint.pointMarkerAccess;
    if (access[0].ode2Index < 0 || access[1].ode2Index < 0 || ltgODE2.NumberOfItems() != 6) { return 0; }
    for (Index j = 0; j < 6; j++) {
        if (ltgODE2[j] != access[j / 3].ode2Index + j % 3) { return 0; }
    }
    const Index rows = constraint.PositionDifferenceComponents(components);
    if (rows <= 0 || rows > 3 || rows != numberOfAE) { return 0; }
    for (Index i = 0; i < rows; i++) {
        if (components[i] < 0 || components[i] > 2) { return 0; }
    }
    return rows;
}

// PositionDifferenceRows of a constraint between a marker on the ground and one with direct access whose
// coordinates are its ODE2 list (three): the ground marker (groundPoint) and its position (a constant: the
// ground has no coordinates), from its own marker data computed into markerData (marker data of the constraint,
// filled anew before their use); 0 if it is none
static Index GroundDifferenceRows(const CSystemData& systemData, const CObjectConstraint& constraint, const ArrayIndex& ltgODE2,
                                  Index numberOfAE, Index components[3], Index& groundPoint, Real position[3], MarkerDataStructure& markerData)
{
    const CObjectConnector::PointMarkerAccess* access = constraint.pointMarkerAccess;
    const ArrayIndex& markerNumbers = constraint.GetMarkerNumbers();
    if (markerNumbers.NumberOfItems() != 2 || ltgODE2.NumberOfItems() != 3) { return 0; }
    const Index k = access[0].ode2Index >= 0 ? 0 : 1; // the marker with coordinates
    const Index g = 1 - k;
    if (access[k].ode2Index < 0 || access[g].ode2Index >= 0) { return 0; }
    for (Index j = 0; j < 3; j++) {
        if (ltgODE2[j] != access[k].ode2Index + j) { return 0; }
    }
    const Index markerNumber = markerNumbers[g];
    if (markerNumber < 0 || markerNumber >= systemData.GetCMarkers().NumberOfItems()) { return 0; }
    const CMarker& marker = *systemData.GetCMarkers()[markerNumber];
    if (!IsOfTypeAndNotNone(marker.Type(), Marker::Body | Marker::Position)) { return 0; }
    const Index bodyNumber = marker.GetBodyNumber();
    if (bodyNumber < 0 || bodyNumber >= systemData.GetCObjects().NumberOfItems() ||
        !HasAnyFlag(systemData.GetCObjects()[bodyNumber]->GetType(), CObjectType::Ground)) {
        return 0;
    }
    const Index rows = constraint.PositionDifferenceComponents(components);
    if (rows <= 0 || rows > 3 || rows != numberOfAE) { return 0; }
    for (Index i = 0; i < rows; i++) {
        if (components[i] < 0 || components[i] > 2) { return 0; }
    }
    MarkerData& data = markerData.markerData[g];
    marker.ComputeMarkerData(systemData, true, data); // the numbers of the general route
    if (data.positionJacobian.NumberOfColumns() != 0) { return 0; }
    for (Index i = 0; i < 3; i++) { position[i] = data.position[i]; }
    groundPoint = g;
    return rows;
}

// the position p of a marker with direct access from the current state and the angle column of its position
// jacobian's rows x and y (zero for a point on translational coordinates, whose jacobian is the identity;
// a planar body point's rows are (1, 0, a[0]), (0, 1, a[1]), (0, 0, 0)), with A p of a planar body point in
// rotated: the numbers of ComputePointMarkerData
[[gnu::always_inline]] static inline void DifferencePoint(const CObjectConnector::PointMarkerAccess& access, const CSystemState& current, Real p[3],
                                                          Real a[2], Real rotated[2])
{
    const Real* r = access.reference;
    const Real* q = current.ODE2Coords.GetDataPointer() + access.ode2Index;
    if (!access.planar) {
        for (Index i = 0; i < 3; i++) { p[i] = r[i] + q[i]; }
        if (access.localPosition) {
            for (Index i = 0; i < 3; i++) { p[i] += (*access.localPosition)[i]; }
        }
        a[0] = a[1] = 0.;
        return;
    }
    Real c, s;
    PlanarBodyPoint(access, r, q, c, s, rotated, p);
    PlanarAngleColumn(*access.localPosition, c, s, a[0], a[1]);
}

// EvaluatePositionDifference of a difference with a ground point (entry.groundPoint): its rows x 3 block is
// the other marker's columns of [-P0 | P1]
static void EvaluateGroundDifference(const CObjectConnector::PointMarkerAccess* access, const CSystemState& current,
                                     ConstraintEvaluations::Entry& entry)
{
    const Index g = entry.groundPoint;
    const Index k = 1 - g;
    Real p[3], a[2];
    DifferencePoint(access[k], current, p, a, entry.rotated[k]);
    entry.planar[k] = access[k].planar;
    entry.planar[g] = false;
    const Index rows = entry.differenceRows;
    if (entry.equations.NumberOfItems() != rows) { entry.equations.SetNumberOfItems(rows); }
    ResizableMatrix& jacobian = entry.jacobianODE2;
    if (jacobian.NumberOfRows() != rows || jacobian.NumberOfColumns() != 3 || jacobian.GetDataPointer() == nullptr) {
        jacobian.SetNumberOfRowsAndColumns(rows, 3);
    }
    const Real* ground = entry.groundPosition;
    Real* equations = entry.equations.GetDataPointer();
    Real* J = jacobian.GetDataPointer(); // row-major rows x 3: -P0 or P1 in the rows of the components
    for (Index i = 0; i < rows; i++, J += 3) {
        const Index c = entry.differenceComponents[i];
        equations[i] = k == 1 ? p[c] - ground[c] : ground[c] - p[c];
        for (Index j = 0; j < 3; j++) {
            const Real unit = j == c && !(c == 2 && entry.planar[k]) ? 1. : 0.;
            J[j] = k == 1 ? unit : -unit;
        }
        if (c < 2) { J[2] = k == 1 ? a[c] : -a[c]; }
    }
}

// the equations and the AE block of a position-difference constraint (entry.differenceRows) from the current
// state into its entry, and what the derivative of its reaction forces needs: the numbers of the
// constraint's own functions on the marker data of ComputeConstraintMarkerDataStructure
static void EvaluatePositionDifference(const CObjectConstraint& constraint, const CSystemState& current, ConstraintEvaluations::Entry& entry)
{
    const CObjectConnector::PointMarkerAccess* access = constraint.pointMarkerAccess;
    entry.usesVelocityLevel = entry.hasODE2_t = entry.hasODE1 = entry.hasAE = false;
    entry.hasODE2 = true;
    entry.differenceEvaluated = true;
    entry.markerDataFilled = false;
    if (entry.groundPoint >= 0) {
        EvaluateGroundDifference(access, current, entry);
        return;
    }
    Real p0[3], p1[3], a0[2], a1[2];
    DifferencePoint(access[0], current, p0, a0, entry.rotated[0]);
    DifferencePoint(access[1], current, p1, a1, entry.rotated[1]);
    entry.planar[0] = access[0].planar;
    entry.planar[1] = access[1].planar;
    const Index rows = entry.differenceRows;
    if (entry.equations.NumberOfItems() != rows) { entry.equations.SetNumberOfItems(rows); }
    ResizableMatrix& jacobian = entry.jacobianODE2;
    if (jacobian.NumberOfRows() != rows || jacobian.NumberOfColumns() != 6 || jacobian.GetDataPointer() == nullptr) {
        jacobian.SetNumberOfRowsAndColumns(rows, 6);
    }
    Real* g = entry.equations.GetDataPointer();
    Real* J = jacobian.GetDataPointer(); // row-major rows x 6: [-P0 | P1] in the rows of the components
    for (Index i = 0; i < rows; i++, J += 6) {
        const Index c = entry.differenceComponents[i];
        g[i] = p1[c] - p0[c];
        // row c of P: a unit entry at c (none in the z row of a planar body point), for x and y the angle column
        for (Index j = 0; j < 3; j++) {
            J[j] = -(j == c && !(c == 2 && entry.planar[0]) ? 1. : 0.);
            J[3 + j] = j == c && !(c == 2 && entry.planar[1]) ? 1. : 0.;
        }
        if (c < 2) {
            J[2] = -a0[c];
            J[5] = a1[c];
        }
    }
}

// EvaluatePositionDifference of an entry with planarXY: the x and y components of two planar body points,
// the equations and the entries its loop gives, written out
static void EvaluatePlanarDifference(const CObjectConnector::PointMarkerAccess* access, const CSystemState& current,
                                     ConstraintEvaluations::Entry& entry)
{
    entry.usesVelocityLevel = entry.hasODE2_t = entry.hasODE1 = entry.hasAE = false;
    entry.hasODE2 = true;
    entry.differenceEvaluated = true;
    entry.markerDataFilled = false;
    entry.planar[0] = entry.planar[1] = true;
    const Real* q = current.ODE2Coords.GetDataPointer();
    Real p0[2], p1[2], a0[2], a1[2];
    PlanarBodyPointXY(access[0], access[0].reference, q + access[0].ode2Index, entry.rotated[0], p0, a0);
    PlanarBodyPointXY(access[1], access[1].reference, q + access[1].ode2Index, entry.rotated[1], p1, a1);
    const Real g[2] = {p1[0] - p0[0], p1[1] - p0[1]};
    ConstraintEvaluations::SetPlanarDifference(entry, g, a0, a1);
}

// The block of the planar joints of two bodies (Entry::planarXY) is [-1, -0, -a0x, 1, 0, a1x; -0, -1, -a0y, 0, 1,
// a1y]: the run of AddSubmatrixTransposedAndDiagonal that has its eight entries a and b nonzero, each with its
// transposed, and the angles' diagonal entries (those of the two multipliers' stiffness, if added) has its
// places in this order
namespace PlanarDifferenceLayout {
constexpr Index blockEntries[8] = {0, 2, 3, 5, 7, 8, 10, 11}; //!< row-major in the 2 x 6 block
constexpr std::uint64_t blockBits = 0xDAD;                    //!< their bits
constexpr std::uint64_t diagonalBits = std::uint64_t(3) << 12; //!< both angles' diagonal entries, after the 12 of the block
constexpr std::uint64_t diagonalSelection = (std::uint64_t(1) << 2) | (std::uint64_t(1) << 5); //!< the angles' columns 2 and 5
} // namespace PlanarDifferenceLayout

// the additions of AddSubmatrixTransposedAndDiagonal for a planarXY entry with diagonalCount (0 or 2) diagonal
// values, along its run when it has the layout above: the same values in the same order, without the search
// of the run's bits; false (nothing added) if it has not
// (block: the eight entries blockEntries of the block, run: the entry's)
template <Index diagonalCount>
static bool AddPlanarDifferenceAlongRun(const Real block[8], SparsePlaceRun& run, std::int32_t (&runEntries)[16], Real factorAE_ODE2,
                                        Real factorODE2_AE, const Real* diagonal, Real diagonalFactor, GeneralMatrixEigenSparse& jacobian)
{
    using namespace PlanarDifferenceLayout;
    // place 2 k and 2 k + 1: entry k of the block and its transposed, then the diagonal; a zero of the run as
    // +0, as the route along the run puts it
    const auto valueOf = [block, factorAE_ODE2, factorODE2_AE, diagonal, diagonalFactor](std::size_t k) {
        if (k >= 16) { return diagonalFactor * diagonal[k - 16] + 0.; }
        return (k % 2 == 0 ? factorAE_ODE2 : factorODE2_AE) * block[k / 2] + 0.;
    };
    // the block's places are the constraint's own (its rows, its columns): the first of their entries
    if constexpr (diagonalCount == 0) { return jacobian.AddAlongRunOf<16, 16>(run, runEntries, 0, blockBits, valueOf); }
    else { return jacobian.AddAlongRunOf<18, 16>(run, runEntries, diagonalSelection, blockBits | diagonalBits, valueOf); }
}

// the derivative of the reaction forces of a planar joint of two bodies at the angles (the diagonal entries of
// its two angle coordinates), f = lambda: -f . A p0 at point 0, f . A p1 at point 1, as AddPositionJacobianDerivative adds it
[[gnu::always_inline]] static inline void PlanarReactionDiagonal(Real fx, Real fy, const Real r0[2], const Real r1[2], Real values[2])
{
    values[0] = 0. - (-1.) * (fx * r0[0] + fy * r0[1]);
    values[1] = 0. - 1. * (fx * r1[0] + fy * r1[1]);
}

// the additions of a planar joint of two bodies (its block's entries blockEntries, the rotated points r0, r1 and
// the multipliers fx, fy) along its run, with the derivative of the reaction forces unless it is zero; false
// (nothing added) where the run does not hold. diagonal: its two values where they are added (else untouched)
[[gnu::always_inline]] static inline bool AddPlanarJointAlongRun(const Real block[8], const Real r0[2], const Real r1[2], Real fx, Real fy, SparsePlaceRun& run,
                                   std::int32_t (&runEntries)[16], Real factorAE_ODE2, Real factorODE2_AE, Real factorReactionForces, GeneralMatrixEigenSparse& jacobian,
                                   Real diagonal[2])
{
    if (factorReactionForces == 0. || (fx == 0. && fy == 0.)) {
        return AddPlanarDifferenceAlongRun<0>(block, run, runEntries, factorAE_ODE2, factorODE2_AE, diagonal, factorReactionForces, jacobian);
    }
    PlanarReactionDiagonal(fx, fy, r0, r1, diagonal);
    return AddPlanarDifferenceAlongRun<2>(block, run, runEntries, factorAE_ODE2, factorODE2_AE, diagonal, factorReactionForces, jacobian);
}

// the AE block of a position-difference constraint evaluated as such with its transposed (the factors of
// JacobianAE), and factorReactionForces * d(C_q^T lambda)/dq unless its multipliers are all zero, into the
// sparse jacobian: the additions of JacobianAE with the constraint's closed form (AddReactionForcesJacobian
// through AddClosedFormReactionForcesJacobian), the angle of each planar body point on the diagonal
static void AddPositionDifferenceJacobian(ConstraintEvaluations::Entry& entry, const Real* lambda, Real factorAE_ODE2, Real factorODE2_AE,
                                          Index rAE, Real factorReactionForces, GeneralMatrixEigenSparse& jacobian, SparsePlaceRun& run,
                                          std::int32_t (&runEntries)[16])
{
    Real values[2];
    Index indices[2];
    Index count = 0;
    std::uint64_t selection = 0;
    if (entry.planarXY) { // the loop below for two planar points and the components x and y, along the run where it holds
        const Real fx = lambda[entry.firstAE], fy = lambda[entry.firstAE + 1];
        const Real* J = entry.jacobianODE2.GetDataPointer();
        Real block[8];
        for (Index k = 0; k < 8; k++) { block[k] = J[PlanarDifferenceLayout::blockEntries[k]]; }
        if (AddPlanarJointAlongRun(block, entry.rotated[0], entry.rotated[1], fx, fy, run, runEntries, factorAE_ODE2, factorODE2_AE, factorReactionForces,
                                   jacobian, values)) {
            return;
        }
        if (factorReactionForces != 0. && (fx != 0. || fy != 0.)) { // the diagonal values above, by the general route
            indices[0] = 2;
            indices[1] = 5;
            count = 2;
            selection = PlanarDifferenceLayout::diagonalSelection;
        }
    } else if (factorReactionForces != 0. && !MultipliersAreZero(*entry.ltgAE, lambda)) {
        Real f[3] = {0., 0., 0.};
        for (Index i = 0; i < entry.differenceRows; i++) { f[entry.differenceComponents[i]] = lambda[entry.firstAE + i]; }
        for (Index k = 0; k < 2; k++) {
            if (!entry.planar[k]) { continue; }
            const Real sign = k == 0 ? -1. : 1.; // -f at marker 0, f at marker 1
            const Real* r = entry.rotated[k];
            values[count] = 0. - sign * (f[0] * r[0] + f[1] * r[1]); // the entry of the zero block, as AddPositionJacobianDerivative adds it
            const Index angle = entry.groundPoint >= 0 ? 2 : 3 * k + 2; // the block of a difference with a ground point: one marker's columns
            indices[count] = angle;
            selection |= std::uint64_t(1) << angle;
            count++;
        }
    }
    jacobian.AddSubmatrixTransposedAndDiagonal(entry.jacobianODE2, factorAE_ODE2, factorODE2_AE, *entry.ltgAE, *entry.ltgODE2, rAE, values,
                                               factorReactionForces, indices, count, selection, run);
}

// AddPositionDifferenceJacobian of entry k evaluated in its planar joint's record (joint), from the record: along
// its run where it holds, else from the entry completed
static void AddPlanarJointJacobian(ConstraintEvaluations& record, Index k, ConstraintEvaluations::PlanarJoint& joint, const Real* lambda,
                                   Real factorAE_ODE2, Real factorODE2_AE, Index rAE, Real factorReactionForces, GeneralMatrixEigenSparse& jacobian)
{
    const Real fx = lambda[joint.firstAE], fy = lambda[joint.firstAE + 1];
    const Real* a0 = joint.a[0];
    const Real* a1 = joint.a[1];
    const Real block[8] = {-1., -a0[0], 1., a1[0], -1., -a0[1], 1., a1[1]}; // the entries blockEntries of [-P0 | P1]
    Real values[2];
    if (AddPlanarJointAlongRun(block, joint.rotated[0], joint.rotated[1], fx, fy, joint.run, joint.runEntries, factorAE_ODE2, factorODE2_AE, factorReactionForces,
                               jacobian, values)) {
        return;
    }
    AddPositionDifferenceJacobian(record.Completed(record.At(k)), lambda, factorAE_ODE2, factorODE2_AE, rAE, factorReactionForces, jacobian,
                                  joint.run, joint.runEntries);
}

// the record of the planar joint of entry k (planarXY, both markers with direct access) appended to the record's
// planar joints, with the numbers its evaluation reads copied from the accesses; its index
static Index AddPlanarJoint(ConstraintEvaluations& record, Index k, const CObjectConnector::PointMarkerAccess* access,
                            const ConstraintEvaluations::Entry& entry)
{
    ConstraintEvaluations::PlanarJoint& joint = record.AddPlanarJoint(k, entry.firstAE);
    joint.distinctODE2 = entry.distinctODE2;
    for (Index m = 0; m < 2; m++) {
        joint.coordinates[m] = entry.pointCoordinates[m];
        joint.rotation[m] = access[m].rotation;
        const Vector3D& p = *access[m].localPosition;
        for (Index i = 0; i < 2; i++) {
            joint.reference[m][i] = access[m].reference[i];
            joint.local[m][i] = p[i];
        }
        joint.zTerm[m] = 0. * p[2];
        // the node's rotation among those set before the records, unless one of the last few set it (the
        // neighbours of a chain share their nodes)
        std::vector<ConstraintEvaluations::NodeRotation>& rotations = record.nodeRotations;
        bool listed = false;
        for (size_t i = rotations.size(), back = 0; i > 0 && back < 4 && !listed; i--, back++) { listed = rotations[i - 1].memo == joint.rotation[m]; }
        if (!listed) { rotations.push_back({joint.rotation[m], access[m].reference[2], joint.coordinates[m] + 2}); }
    }
    return record.planarOfEntry[static_cast<size_t>(k)];
}

// the nodes' rotation of a record at the node coordinates q, as nodeRotations sets it
[[gnu::always_inline]] static inline void SetNodeRotation(PlanarRotationMemo& memo, Real reference, const Real* q, Index coordinate)
{
    Real c, s;
    memo.Set(reference + q[coordinate], c, s); // the angle as a point of the node adds it
}

// a planar joint of two bodies in its record at the ODE2 coordinates q, its nodes' rotations set there: the numbers of
// EvaluatePlanarDifference (PlanarBodyPointXY, the third term of the rotation kept)
[[gnu::always_inline]] static inline void EvaluatePlanarJointPoint(ConstraintEvaluations::PlanarJoint& joint, Index m, const Real* q, Real position[2])
{
    const Real* r = joint.reference[m];
    const Real* qm = q + joint.coordinates[m];
    PlanarBodyPointXY(joint.rotation[m]->c, joint.rotation[m]->s, r[0], r[1], qm[0], qm[1], joint.local[m][0], joint.local[m][1], joint.zTerm[m],
                      joint.rotated[m], position, joint.a[m]);
}
[[gnu::always_inline]] static inline void EvaluatePlanarJoint(ConstraintEvaluations::PlanarJoint& joint, const Real* q)
{
    Real p0[2], p1[2];
    EvaluatePlanarJointPoint(joint, 0, q, p0);
    EvaluatePlanarJointPoint(joint, 1, q, p1);
    joint.equations[0] = p1[0] - p0[0];
    joint.equations[1] = p1[1] - p0[1];
}

// the planar joints of two bodies in their records at the state: their nodes' rotations once each, then the records
static void EvaluatePlanarJoints(ConstraintEvaluations& record, const CSystemState& state)
{
    const Real* q = state.ODE2Coords.GetDataPointer();
    for (const ConstraintEvaluations::NodeRotation& node : record.nodeRotations) { SetNodeRotation(*node.memo, node.reference, q, node.coordinate); }
    for (ConstraintEvaluations::PlanarJoint& joint : record.planarJoints) { EvaluatePlanarJoint(joint, q); }
}

void CSystem::EvaluateConstraints(TemporaryComputationData& temp)
{
    ConstraintEvaluations& record = temp.constraintEvaluations;
    const CSystemState& state = cSystemData.GetCData().currentState;
    const std::uint64_t identity = cSystemData.GetSystemIdentity();
    const std::uint64_t generation = cSystemData.GetParametersGeneration();
    if (record.IsCurrent(identity, generation, state)) { return; }

    const ArrayIndex& list = cSystemData.GetObjectsConstraintWithAE();
    const ResizableArray<CObject*>& objects = cSystemData.GetCObjects();
    // the entries, with the constraints' AE coordinates, are kept from the last computation for this system and generation
    const bool kept = record.Begin(identity, generation, list.NumberOfItems(), objects.NumberOfItems());
    const Real t = state.time;
    // the direct accesses of the markers hold while the system stays assembled
    const bool direct = cSystemData.GetCData().isConsistent.load(std::memory_order_acquire);
    if (kept && direct) { // the planar joints of two bodies in their records (assigned with the entries)
        EvaluatePlanarJoints(record, state);
    }
    bool positionsOnly = direct; // every entry a position difference (the planar joints of the records are)
    // kept and direct: the entries the records above leave; else all, assigned anew where not kept
    const bool othersOnly = kept && direct;
    const Index count = othersOnly ? static_cast<Index>(record.otherEntries.size()) : list.NumberOfItems();
    for (Index i = 0; i < count; i++) {
        const Index k = othersOnly ? record.otherEntries[static_cast<size_t>(i)] : i;
        const Index objectNumber = list[k];
        const CObjectConstraint& constraint = static_cast<const CObjectConstraint&>(*objects[objectNumber]);
        ConstraintEvaluations::Entry& entry = kept ? record.At(k) : record.Assign(k, objectNumber);
        MarkerDataStructure& markerData = *entry.markerData; // kept for the derivative of the reaction forces
        if (!kept) {
            entry.firstAE = constraint.GetGlobalAECoordinateIndex();
            entry.numberOfAE = constraint.GetAlgebraicEquationsSize();
            entry.ltgAE = &cSystemData.GetLocalToGlobalAE()[objectNumber];
            entry.ltgODE2 = &cSystemData.GetLocalToGlobalODE2()[objectNumber];
            entry.distinctODE2 = entry.ltgODE2->NumberOfItems() == 6 && DistinctIndices(*entry.ltgODE2);
            entry.differenceRows = PositionDifferenceRows(constraint, *entry.ltgODE2, entry.numberOfAE, entry.differenceComponents);
            if (entry.differenceRows == 0 && direct) { // a point of the ground, a constant, and one with direct access
                entry.differenceRows = GroundDifferenceRows(cSystemData, constraint, *entry.ltgODE2, entry.numberOfAE, entry.differenceComponents,
                                                            entry.groundPoint, entry.groundPosition, markerData);
            }
            entry.planarXY = entry.differenceRows == 2 && entry.differenceComponents[0] == 0 && entry.differenceComponents[1] == 1 &&
                             constraint.pointMarkerAccess[0].planar && constraint.pointMarkerAccess[1].planar &&
                             entry.ltgAE->NumberOfItems() == 2 && (*entry.ltgAE)[0] == entry.firstAE && (*entry.ltgAE)[1] == entry.firstAE + 1;
            if (entry.planarXY) { // the ODE2 list is that of the two points (PositionDifferenceRows)
                entry.pointCoordinates[0] = (*entry.ltgODE2)[0];
                entry.pointCoordinates[1] = (*entry.ltgODE2)[3];
            }
            const CObjectConnector::PointMarkerAccess* access = constraint.pointMarkerAccess;
            if (entry.planarXY && direct && access[0].rotation && access[1].rotation) { // its record: the accesses' numbers copied in
                entry.planarJoint = AddPlanarJoint(record, k, access, entry);
                const Real* q = state.ODE2Coords.GetDataPointer();
                for (Index m = 0; m < 2; m++) { SetNodeRotation(*access[m].rotation, access[m].reference[2], q, entry.pointCoordinates[m] + 2); }
                EvaluatePlanarJoint(record.planarJoints.back(), q);
                continue;
            }
            record.otherEntries.push_back(k);
        }
        if (direct && entry.planarXY) {
            EvaluatePlanarDifference(constraint.pointMarkerAccess, state, entry);
            continue;
        }
        if (direct && entry.differenceRows > 0) {
            EvaluatePositionDifference(constraint, state, entry);
            continue;
        }
        entry.differenceEvaluated = false;
        entry.markerDataFilled = true;
        positionsOnly = false;
        // two points of small bodies first without their velocities
        const bool points =
            ComputeConstraintMarkerDataStructure(cSystemData, state, direct, constraint, entry.firstAE, entry.numberOfAE, markerData, false);
        // for them, the equations and a single position-level block in one call, where the constraint offers
        // it (the position level needs no velocities: the kept marker data then go without, velocityAvailable false)
        entry.usesVelocityLevel = entry.hasODE2_t = entry.hasODE1 = entry.hasAE = false;
        entry.hasODE2 = points && constraint.ComputeEquationsAndJacobianODE2(entry.equations, entry.jacobianODE2, markerData, t);
        if (entry.hasODE2) { continue; }
        if (points) { // the velocities for the separate calls
            CompletePointMarkerVelocity(constraint.pointMarkerAccess[0], state, markerData.markerData[0]);
            CompletePointMarkerVelocity(constraint.pointMarkerAccess[1], state, markerData.markerData[1]);
        }
        // inactive constraints still deliver their equations (they switch themselves off)
        constraint.ComputeAlgebraicEquations(entry.equations, markerData, t, false);
        ConstraintJacobianAE(constraint, t, markerData, entry.jacobianODE2, entry.jacobianODE2_t, entry.jacobianODE1, entry.jacobianAE,
                             entry.usesVelocityLevel, entry.hasODE2, entry.hasODE2_t, entry.hasODE1, entry.hasAE);
    }
    if (!kept) {
        record.SetEntriesAreReactionObjects(SameIndices(cSystemData.GetObjectsWithAEandODE2Coords(), list));
        record.SetEntriesAreAEObjects(SameIndices(cSystemData.GetObjectsWithAlgebraicEquations(), list));
    }
    record.planarFlat = direct;
    record.Finish(identity, generation, state, positionsOnly);
}

// C_q^T lambda of a planar joint of two bodies: its 2 x 6 block J (row-major) with the multipliers l[0], l[1]
// into the coordinates f0 and f1 of its two points, each column as AddProjectedColumns adds it
[[gnu::always_inline]] static inline void AddPlanarReactionForces(const Real J[12], const Real l[2], Real* f0, Real* f1)
{
    const Real l0 = l[0], l1 = l[1];
    for (Index c = 0; c < 3; c++) {
        f0[c] = (f0[c] + J[c] * l0) + J[6 + c] * l1;
        f1[c] = (f1[c] + J[3 + c] * l0) + J[9 + c] * l1;
    }
}

// AddPlanarReactionForces of a planar joint of two bodies in its record, with the block's rows [-1, -0, -a0x, 1, 0, a1x]
// and [-0, -1, -a0y, 0, 1, a1y] written out: the same products and sums; f0 and f1 are the coordinates of two different
// nodes (distinctODE2), so all six are read before any is written
[[gnu::always_inline]] static inline void AddPlanarJointReactionForces(const ConstraintEvaluations::PlanarJoint& joint, const Real l[2], Real* f0,
                                                                       Real* f1)
{
    const Real l0 = l[0], l1 = l[1];
    const Real* a0 = joint.a[0];
    const Real* a1 = joint.a[1];
    const Real g0 = f0[0], g1 = f0[1], g2 = f0[2], h0 = f1[0], h1 = f1[1], h2 = f1[2];
    f0[0] = (g0 + (-1.) * l0) + (-0.) * l1;
    f0[1] = (g1 + (-0.) * l0) + (-1.) * l1;
    f0[2] = (g2 + (-a0[0]) * l0) + (-a0[1]) * l1;
    f1[0] = (h0 + 1. * l0) + 0. * l1;
    f1[1] = (h1 + 0. * l0) + 1. * l1;
    f1[2] = (h2 + a1[0] * l0) + a1[1] * l1;
}

void CSystem::ComputeODE2ProjectedReactionForces(TemporaryComputationData& temp, const Vector& reactionForces, Vector& ode2ReactionForces)
{
    if (reactionForces.NumberOfItems() != cSystemData.GetNumberOfCoordinatesAE()) {
        throw std::runtime_error("CSystem::ComputeODE2ProjectedReactionForces: reactionForces size mismatch!");
    }
    if (ode2ReactionForces.NumberOfItems() != cSystemData.GetNumberOfCoordinatesODE2()) {
        throw std::runtime_error("CSystem::ComputeODE2ProjectedReactionForces: ode2ReactionForces size mismatch!");
    }

    // the constraints at this state, once for the whole iteration (see ConstraintEvaluations)
    EvaluateConstraints(temp);
    ConstraintEvaluations& record = temp.constraintEvaluations;
    const ArrayIndex& list = cSystemData.GetObjectsWithAEandODE2Coords();
    const PackedIndexLists& ltgsAE = cSystemData.GetLocalToGlobalAE();
    const PackedIndexLists& ltgsODE2 = cSystemData.GetLocalToGlobalODE2();
    // the assembly's index lists lie inside the coordinates (both sizes are checked above): the entries
    // are read and added without per-entry checks
    const Real* lambda = reactionForces.GetDataPointer();
    Real* forces = ode2ReactionForces.GetDataPointer();
    if (record.EntriesAreReactionObjects()) { // the objects of the list are those of the entries, in their order
        const auto entryForces = [&record, lambda, forces](Index k) {
            const ConstraintEvaluations::Entry& entry = record.Completed(record.At(k));
            if (entry.differenceEvaluated && entry.planarXY && entry.distinctODE2) {
                // the planar joints of two bodies: their 2 x 6 block into the coordinates of the two points, each
                // column as AddProjectedColumns adds it
                const Real* l = lambda + entry.firstAE;
                if (l[0] != 0. || l[1] != 0.) {
                    AddPlanarReactionForces(entry.jacobianODE2.GetDataPointer(), l, forces + entry.pointCoordinates[0], forces + entry.pointCoordinates[1]);
                }
                return;
            }
            if (MultipliersAreZero(*entry.ltgAE, lambda)) { return; }
            const Matrix* block = entry.ReactionForceBlock();
            if (!block) { return; }
            if (entry.distinctODE2) { AddProjectedReactionForcesDistinct(*block, *entry.ltgAE, *entry.ltgODE2, lambda, forces); }
            else { AddProjectedReactionForces(*block, *entry.ltgAE, *entry.ltgODE2, lambda, forces); }
        };
        if (!record.planarFlat) {
            for (Index k = 0, n = list.NumberOfItems(); k < n; k++) { entryForces(k); }
            return;
        }
        // the planar joints of two bodies in their records, the other entries between them in the order of the entries
        record.ForEachInOrder(
            [lambda, forces, &entryForces](const ConstraintEvaluations::PlanarJoint& joint, Index k) {
                if (!joint.distinctODE2) {
                    entryForces(k);
                    return;
                }
                const Real* l = lambda + joint.firstAE;
                if (l[0] != 0. || l[1] != 0.) { AddPlanarJointReactionForces(joint, l, forces + joint.coordinates[0], forces + joint.coordinates[1]); }
            },
            entryForces);
        return;
    }
    for (Index objectNumber : list) {
        const ArrayIndex& ltgAE = ltgsAE[objectNumber];
        // multipliers that are all zero add nothing
        if (MultipliersAreZero(ltgAE, lambda)) { continue; }
        ConstraintEvaluations::Entry* entry = record.Find(objectNumber);
        const Matrix* block = entry ? record.Completed(*entry).ReactionForceBlock() : ReactionForceBlock(*this, objectNumber, temp);
        if (!block) { continue; }
        AddProjectedReactionForces(*block, ltgAE, ltgsODE2[objectNumber], lambda, forces);
    }
}

// the reaction forces C_q^T lambda of one object at its ODE2 coordinates columns (indices into its
// coordinate list; null: all n of them) into f (one entry per column); false if the object has no
// block that enters the reaction forces
static bool ObjectReactionForces(const Matrix* block, const ArrayIndex& ltgAE, const ArrayIndex* columns, Index n, const Vector& lambda, Vector& f)
{
    if (!block) { return false; }
    const Matrix& J = *block;
    const Index count = columns ? columns->NumberOfItems() : n;
    f.SetNumberOfItems(count);
    f.SetAll(0.);
    const Index blockColumns = J.NumberOfColumns() < n ? J.NumberOfColumns() : n;
    for (Index r = 0; r < J.NumberOfRows(); r++) {
        const Real l = lambda[ltgAE[r]];
        if (l == 0.) { continue; }
        if (!columns) {
            for (Index c = 0; c < blockColumns; c++) { f[c] += J(r, c) * l; }
            continue;
        }
        for (Index i = 0; i < count; i++) {
            const Index c = (*columns)[i];
            if (c < blockColumns) { f[i] += J(r, c) * l; }
        }
    }
    return true;
}

// adds factor * d(C_q^T lambda)/dq of one object with multipliers that are not all zero; base: the
// object's reaction-force block at the current state when the caller has it (then markerData, of a
// constraint, are its marker data at the current state, and a constraint with a closed form for its
// markers adds that), or null to compute it here by differences. The differences of a constraint run
// over the coordinates its markers depend on (CObjectConnector::MarkerDependencies), and only the
// rows and columns of those enter: outside them its C_q, and so C_q^T lambda and its derivative, are
// zero whatever the state.
static void AddObjectReactionForcesJacobian(CSystem& system, CSystemData& systemData, Index objectNumber, TemporaryComputationData& temp,
                                            const NumericalDifferentiationSettings& numDiff, GeneralMatrix& jacobian, Real factor,
                                            const Matrix* base, const MarkerDataStructure* markerData, bool closedFormTried)
{
    CSystemState& state = systemData.GetCData().currentState;
    const Vector& lambda = state.AECoords;
    Vector& q = state.ODE2Coords;
    const Vector* reference = numDiff.addReferenceCoordinatesToEpsilon ? &systemData.GetCData().referenceState.ODE2Coords : nullptr;
    Vector& f0 = temp.reactionForcesF0;
    Vector& f1 = temp.reactionForcesF1;
    ResizableMatrix& local = temp.localJacobianReactionForces;
    const ArrayIndex& ltgAE = systemData.GetLocalToGlobalAE()[objectNumber];
    const ArrayIndex& ltgODE2 = systemData.GetLocalToGlobalODE2()[objectNumber];
    const Index n = ltgODE2.NumberOfItems();
    const CObject& object = *systemData.GetCObjects()[objectNumber];
    const bool isConstraint = HasAnyFlag(object.GetType(), CObjectType::Constraint);
    if (base && isConstraint && !closedFormTried &&
        AddClosedFormReactionForcesJacobian(static_cast<const CObjectConstraint&>(object), *markerData, n, state.time,
                                            temp.constraintEvaluations.reactionForcesBlock, jacobian, factor, ltgODE2)) {
        return;
    }
    // a body's own equations (the Euler parameters of a frame): added by the body, without a local block
    if (base && HasAnyFlag(object.GetType(), CObjectType::Body) &&
        static_cast<const CObjectBody&>(object).AddReactionForcesJacobian(jacobian, factor, lambda, ltgAE, ltgODE2)) {
        return;
    }

    // the coordinates differenced and the rows kept: those the markers depend on (a body: all of its own)
    const CObjectConnector::MarkerDependencies* dependencies = isConstraint ? &MarkerODE2Dependencies(systemData, AsConnector(object), n) : nullptr;
    const ArrayIndex* columns = dependencies ? &dependencies->coordinates : nullptr;
    const Index m = columns ? columns->NumberOfItems() : n;
    const ArrayIndex& ltg = columns ? DependentLTG(ltgODE2, *columns, temp.dependentLTG) : ltgODE2;
    if (!ObjectReactionForces(base ? base : ReactionForceBlock(system, objectNumber, temp), ltgAE, columns, n, lambda, f0)) { return; }

    // forward differences against the object's own coordinates
    local.SetNumberOfRowsAndColumns(m, m);
    if (dependencies && dependencies->perMarker) {
        // a coordinate of one marker changes the data of that marker only: it alone is computed again
        // (a coordinate that both markers share gets both parts, added at its one global column)
        const CObjectConstraint& constraint = static_cast<const CObjectConstraint&>(object);
        const Real t = state.time;
        const Index m0 = dependencies->ofMarker0;
        // the unperturbed data of both markers in temp (the one not perturbed stays as it is)
        if (base && markerData != &temp.markerDataStructure) { ComputeMarkerDataStructure(systemData, constraint, true, temp.markerDataStructure); }
        for (Index k = 0; k < 2; k++) {
            MarkerData& markerData = temp.markerDataStructure.markerData[k];
            for (Index j = (k == 0 ? 0 : m0); j < (k == 0 ? m0 : m); j++) {
                const Index index = ltg[j];
                const Real value = q[index];
                const Real eps = DifferenceStep(numDiff, value, reference ? (*reference)[index] : 0.);
                {
                    PerturbedCoordinate perturbed(q[index], value + eps);
                    ComputeOneMarkerData(systemData, constraint, k, markerData);
                    ObjectReactionForces(ConstraintReactionForceBlock(constraint, t, temp), ltgAE, columns, n, lambda, f1);
                }
                const Real scale = factor / eps;
                for (Index r = 0; r < m; r++) { local(r, j) = (f1[r] - f0[r]) * scale; }
            }
            ComputeOneMarkerData(systemData, constraint, k, markerData); // back to the unperturbed data
        }
        AddDifferencedBlock(jacobian, local, ltg);
        return;
    }
    // the marker data (or the body) and the jacobian of the object are evaluated anew for every
    // perturbed coordinate
    for (Index j = 0; j < m; j++) {
        const Index index = ltg[j];
        const Real value = q[index];
        const Real eps = DifferenceStep(numDiff, value, reference ? (*reference)[index] : 0.);
        {
            PerturbedCoordinate perturbed(q[index], value + eps);
            ObjectReactionForces(ReactionForceBlock(system, objectNumber, temp), ltgAE, columns, n, lambda, f1);
        }
        const Real scale = factor / eps;
        for (Index k = 0; k < m; k++) { local(k, j) = (f1[k] - f0[k]) * scale; }
    }
    AddDifferencedBlock(jacobian, local, ltg);
}

void CSystem::JacobianODE2ReactionForces(TemporaryComputationData& temp, const NumericalDifferentiationSettings& numDiff,
                                         GeneralMatrix& jacobian, Real factor)
{
    const ArrayIndex& list = cSystemData.GetObjectsWithAEandODE2Coords();
    const Vector& lambda = cSystemData.GetCData().currentState.AECoords;
    for (Index i = 0; i < list.NumberOfItems(); i++) {
        const Index objectNumber = list[i];
        // no multipliers, no reaction forces and no derivative of them
        if (MultipliersAreZero(cSystemData.GetLocalToGlobalAE()[objectNumber], lambda)) { continue; }
        AddObjectReactionForcesJacobian(*this, cSystemData, objectNumber, temp, numDiff, jacobian, factor, nullptr, nullptr, false);
    }
}

void CSystem::ComputeConstraintJacobianTimesVector(TemporaryComputationData& temp, const Vector& v, Vector& result)
{
    if (v.NumberOfItems() != cSystemData.GetNumberOfCoordinatesODE2()) {
        throw std::runtime_error("CSystem::ComputeConstraintJacobianTimesVector: v size mismatch!");
    }
    result.SetNumberOfItems(cSystemData.GetNumberOfCoordinatesAE());
    result.SetAll(0.);

    const ResizableArray<CObject*>& objects = cSystemData.GetCObjects();
    for (Index objectNumber = 0; objectNumber < objects.NumberOfItems(); objectNumber++) {
        const ArrayIndex& ltgAE = cSystemData.GetLocalToGlobalAE()[objectNumber];
        const ArrayIndex& ltgODE2 = cSystemData.GetLocalToGlobalODE2()[objectNumber];
        if (ltgAE.NumberOfItems() == 0 || ltgODE2.NumberOfItems() == 0 || objects[objectNumber]->GetAlgebraicEquationsSize() == 0) { continue; }

        bool usesVelocityLevel, hasODE2, hasODE2_t, hasODE1, hasAE;
        ComputeObjectJacobianAE(objectNumber, temp, usesVelocityLevel, hasODE2, hasODE2_t, hasODE1, hasAE);

        const Matrix& J = temp.localJacobianAE_ODE2;
        if (!usesVelocityLevel && hasODE2 && J.NumberOfRows() != 0) {
            for (Index r = 0; r < J.NumberOfRows(); r++) {
                Real sum = 0.;
                for (Index c = 0; c < J.NumberOfColumns(); c++) { sum += J(r, c) * v[ltgODE2[c]]; }
                result[ltgAE[r]] += sum;
            }
        }
        if (hasODE1) {
            PyWarning("CSystem::ComputeConstraintJacobianTimesVector(...) : not implemented for ODE1 coordinates, objectNr = " +
                      std::to_string(objectNumber));
        }
    }
}

void CSystem::ComputeConstraintJacobianDerivative(TemporaryComputationData& temp, const NumericalDifferentiationSettings& numDiff, Vector& f0,
                                                  Vector& f1, const Vector& v, GeneralMatrix& jacobian, Real factor)
{
    ResizableMatrix& m = DenseMatrix(jacobian, "CSystem::ComputeConstraintJacobianDerivative: illegal LinearSolverType, only possible for dense matrix!");
    jacobian.SetMatrixIsFactorized(false);

    const Index nODE2 = cSystemData.GetNumberOfCoordinatesODE2();
    const Index nAE = cSystemData.GetNumberOfCoordinatesAE();
    f0.SetNumberOfItems(nAE);
    f1.SetNumberOfItems(nAE);
    ComputeConstraintJacobianTimesVector(temp, v, f0);

    Vector& q = cSystemData.GetCData().currentState.ODE2Coords;
    for (Index i = 0; i < nODE2; i++) {
        const Real x = q[i];
        const Real eps = DifferenceStep(numDiff, x, 0.);
        {
            PerturbedCoordinate perturbed(q[i], x + eps);
            ComputeConstraintJacobianTimesVector(temp, v, f1);
        }
        const Real scale = factor / eps;
        for (Index j = 0; j < nAE; j++) { m(j, i) = scale * (f1[j] - f0[j]); }
    }
}

void CSystem::ComputeConstraintVelocityTerms(TemporaryComputationData& temp, const NumericalDifferentiationSettings& numDiff, Vector& qSaved,
                                             Vector& f, const Vector& v, Vector& result, Real factor)
{
    const Index nODE2 = cSystemData.GetNumberOfCoordinatesODE2();
    if (v.NumberOfItems() != nODE2) { throw std::runtime_error("CSystem::ComputeConstraintVelocityTerms: v size mismatch!"); }
    Vector& q = cSystemData.GetCData().currentState.ODE2Coords;
    // the step along v: no coordinate moves by more than its own difference step
    Real eps = 0.;
    for (Index i = 0; i < nODE2; i++) {
        if (v[i] == 0.) { continue; }
        const Real step = DifferenceStep(numDiff, q[i], 0.) / std::fabs(v[i]);
        if (eps == 0. || step < eps) { eps = step; }
    }
    result.SetNumberOfItems(cSystemData.GetNumberOfCoordinatesAE());
    if (!(eps > 0.) || !std::isfinite(eps)) { // no velocity (or no usable step): no velocity terms
        result.SetAll(0.);
        return;
    }
    qSaved.SetNumberOfItems(nODE2);
    qSaved.CopyFrom(q);
    struct Restore
    {
        Vector& q;
        const Vector& saved;
        ~Restore() { q.CopyFrom(saved); }
    } restore{q, qSaved};
    for (Index i = 0; i < nODE2; i++) { q[i] = qSaved[i] + eps * v[i]; }
    ComputeConstraintJacobianTimesVector(temp, v, result);
    for (Index i = 0; i < nODE2; i++) { q[i] = qSaved[i] - eps * v[i]; }
    ComputeConstraintJacobianTimesVector(temp, v, f);
    const Real scale = factor / (2. * eps);
    for (Index j = 0; j < result.NumberOfItems(); j++) { result[j] = scale * (result[j] - f[j]); }
}
