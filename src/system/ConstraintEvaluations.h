// What a Newton iteration needs of the constraints at one state, computed once.
//
// The residual of an iteration needs each constraint's algebraic equations and its
// reaction forces C_q^T lambda (which need its AE jacobian); the jacobian that follows
// at the same state needs that AE jacobian again and the derivative of the reaction
// forces. CSystem::EvaluateConstraints computes every constraint's marker data once,
// with their jacobians, into this record and keeps there the equations (position level)
// and the AE jacobian blocks. The marker data stay in the entry (each entry has its own,
// sized once like the scratch record of the evaluation, as large as its markers'
// jacobians): the closed-form derivative of the reaction forces, where a constraint has
// one, starts from them. CSystem::ComputeAlgebraicEquations and CSystem::JacobianAE
// take them from here while the record is current: the same system, no assembly, reset
// or item parameter change since (CSystemData::GetParametersGeneration), and a state
// equal bit for bit to the one it was computed at (the ODE2 coordinates only, where every
// constraint is a position difference evaluated as such). Otherwise they compute as without it.
// The planar joints of two bodies are evaluated in flat records of their own (PlanarJoint) that
// hold what their evaluation reads and writes; their entries' fields are filled from there only
// where a caller asks for them (Completed).
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/Matrix.h"
#include "foundation/ResizableArray.h"
#include "foundation/SparsePlaceRun.h"
#include "foundation/Vector.h"
#include "system/CSystemState.h"
#include "system/MarkerData.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

//! of an object's AE jacobian blocks (flags as CSystem::ComputeObjectJacobianAE), the one whose transpose
//! carries its reaction forces into the ODE2 equations: the position-level block, or the velocity-level
//! one; null if it has none
inline const Matrix* ReactionForceBlockOf(bool usesVelocityLevel, bool hasODE2, bool hasODE2_t, const Matrix& jacobianODE2,
                                          const Matrix& jacobianODE2_t)
{
    if (hasODE2) { return (usesVelocityLevel && !hasODE2_t) ? nullptr : &jacobianODE2; }
    return hasODE2_t ? &jacobianODE2_t : nullptr;
}

//! the square block the closed forms of the reaction-force derivative add into (CObjectConstraint::
//! AddReactionForcesJacobian): zero in its first zeroEntries entries while not in use, so that a
//! constraint that fills a few entries of it has only those set back to zero afterwards, not the whole
//! block before. Its numbers are no result of any item: nothing to tie to a system.
class ZeroKeptBlock
{
    ResizableMatrix block;
    Index zeroEntries = 0; //!< the leading entries of the storage known to be zero (0 while in use)
    Index kept = 0;        //!< zeroEntries before the use

public:
    //! the block sized n x n, all entries zero, in use until Release
    ResizableMatrix& Use(Index n)
    {
        block.SetNumberOfRowsAndColumns(n, n);
        kept = zeroEntries;
        zeroEntries = 0; // an addition that throws leaves it as it is: cleared at the next use
        if (n * n > kept) {
            block.SetAll(0.);
            kept = 0;
        }
        return block;
    }
    //! the use ends with the entries (indices[a], indices[b]) set back to zero: the only ones the
    //! addition may have made nonzero. Without this call the block is cleared whole at its next use.
    void Release(const Index* indices, Index count)
    {
        const Index n = block.NumberOfColumns();
        Real* const data = block.GetDataPointer();
        if (count == 1) { // a planar point's angle
            data[static_cast<std::ptrdiff_t>(indices[0]) * (n + 1)] = 0.;
        } else if (count == 2) { // the angles of two planar points
            const Index i0 = indices[0], i1 = indices[1];
            Real* const row0 = data + static_cast<std::ptrdiff_t>(i0) * n;
            Real* const row1 = data + static_cast<std::ptrdiff_t>(i1) * n;
            row0[i0] = row0[i1] = row1[i0] = row1[i1] = 0.;
        } else {
            for (const Index* a = indices; a != indices + count; ++a) {
                Real* const row = data + static_cast<std::ptrdiff_t>(*a) * n;
                for (const Index* b = indices; b != indices + count; ++b) { row[*b] = 0.; }
            }
        }
        zeroEntries = n * n > kept ? n * n : kept;
    }
};

class ConstraintEvaluations
{
public:
    ZeroKeptBlock reactionForcesBlock; //!< the block of the closed-form derivative of the reaction forces

    //! a planar joint of two body points (an entry with planarXY), with what its evaluation reads and writes
    //! side by side with the others: the evaluation, the reaction forces, the AE jacobian and the equations
    //! read these and the state vectors only. What is copied in (reference coordinates, local positions) is
    //! copied when the entries are assigned, that is again after any assembly or parameter change (the
    //! generation).
    struct alignas(64) PlanarJoint {
        // in the order of their use, on cache lines of their own: the first what the reaction forces and the
        // equations read (and the evaluation writes), the next two what the evaluation reads besides (with the
        // rotated points the AE jacobian reads too), the last two the run
        Index firstAE = 0;                         //!< the multipliers firstAE, firstAE + 1
        Index coordinates[2] = {0, 0};             //!< the first ODE2 coordinate (x, y, angle) of each point
        bool distinctODE2 = false;                 //!< as Entry::distinctODE2
        // at the state of the record
        Real equations[2] = {0., 0.};              //!< x and y of p1 - p0
        Real a[2][2] = {{0., 0.}, {0., 0.}};       //!< of each point: the angle column of its jacobian, rows x and y
        Real rotated[2][2] = {{0., 0.}, {0., 0.}}; //!< of each point: A p, relative to the node (x, y)
        //! the rotation shared by the markers of each node (a record has both: its nodes' rotations are set
        //! before it is evaluated, nodeRotations)
        PlanarRotationMemo* rotation[2] = {nullptr, nullptr};
        Real reference[2][2] = {{0., 0.}, {0., 0.}}; //!< the nodes' reference positions (x, y; the angle with the rotation)
        Real local[2][2] = {{0., 0.}, {0., 0.}};     //!< the markers' local positions (x, y)
        Real zTerm[2] = {0., 0.};                    //!< of each point 0 * z of its local position, the rotation's third term
        alignas(64) SparsePlaceRun run; //!< the block with its transposed and the derivative of the reaction forces (started anew with the entry)
        //! the compressed entries of the run's first 16 places (the block and its transposed), on a cache line of
        //! their own (see GeneralMatrixEigenSparse::AddAlongRunOf)
        alignas(64) std::int32_t runEntries[16] = {};
    };
    static_assert(sizeof(PlanarJoint) == 5 * 64, "a planar joint's record takes five cache lines");
    static_assert(offsetof(PlanarJoint, run) == 3 * 64, "what the evaluation reads lies on the first three");

    //! one constraint at the state of the record
    struct Entry {
        bool usesVelocityLevel = false; //!< CObjectConstraint::UsesVelocityLevel
        bool hasODE2 = false;           //!< the blocks the constraint fills (as CSystem::ComputeObjectJacobianAE)
        bool hasODE2_t = false;
        bool hasODE1 = false;
        bool hasAE = false;
        ResizableVector equations;        //!< algebraic equations, position level
        ResizableMatrix jacobianODE2;     //!< d(AE)/d(ODE2 coordinates)
        ResizableMatrix jacobianODE2_t;   //!< d(AE)/d(ODE2 velocities)
        ResizableMatrix jacobianODE1;     //!< d(AE)/d(ODE1 coordinates)
        ResizableMatrix jacobianAE;       //!< d(AE)/d(AE coordinates)
        //! the marker data (with jacobians) the entry was computed from; their view of the Lagrange
        //! multipliers is that of the state at the computation (MarkerDataAt links it anew). Those of a
        //! constraint that gave its equations and block in one call have no velocities (velocityAvailable false)
        std::unique_ptr<MarkerDataStructure> markerData = std::make_unique<MarkerDataStructure>();

        Index firstAE = 0;    //!< the constraint's first global AE coordinate at the computation
        Index numberOfAE = 0; //!< and their number (the view of the multipliers of markerData)
        //! the assembly's local-to-global lists of the constraint (views that stay where they are until
        //! the next assembly, which the generation counts)
        const ArrayIndex* ltgAE = nullptr;
        const ArrayIndex* ltgODE2 = nullptr;
        //! the ODE2 list has 6 entries, no coordinate twice (markers on different bodies): each
        //! reaction force C_q^T lambda goes into a coordinate of its own
        bool distinctODE2 = false;
        //! where the AE jacobian block with its transpose and the closed-form derivative of the reaction
        //! forces went in the sparse jacobian at their last addition (tied to the lists above: started
        //! anew with them)
        SparsePlaceRun jacobianRun;
        SparsePlaceRun reactionRun;

        //! a position difference of two markers with direct access (CObjectConstraint::
        //! PositionDifferenceComponents): its rows and their components, found with the lists above
        Index differenceRows = 0;
        Index differenceComponents[3] = {0, 0, 0};
        //! of such a difference with a ground point: that marker (0 or 1; -1: none) and its position, a
        //! constant (no coordinates; the generation counts a change of the ground's or the marker's
        //! parameters); the block has the other marker's three columns only
        Index groundPoint = -1;
        Real groundPosition[3] = {0., 0., 0.};
        //! the components x and y of two planar body points (the planar joints of two bodies): the block's
        //! entries at fixed places (see PlanarDifferenceLayout)
        bool planarXY = false;
        //! of such an entry where its markers have direct access: its record (PlanarJoint) among planarJoints, or -1
        Index planarJoint = -1;
        //! the computation (Evaluation) whose flat record of the entry was copied into the fields here (equations,
        //! block, flags; Completed)
        std::uint64_t completedAt = 0;
        //! of such an entry: the first coordinates of the two points (its ODE2 list is their x, y, angle) and
        //! its multipliers firstAE, firstAE + 1 (its AE list)
        Index pointCoordinates[2] = {0, 0};
        //! at the state of the record: evaluated as such (equations and block, the data below) without the
        //! calls; the marker data then only where a caller asks for them (markerDataFilled false until then)
        bool differenceEvaluated = false;
        bool markerDataFilled = false;
        bool planar[2] = {false, false};           //!< of each marker: a planar body point (its jacobian's angle column varies)
        Real rotated[2][2] = {{0., 0.}, {0., 0.}}; //!< and there A p, the body point relative to the node (x, y)
        SparsePlaceRun differenceRun;              //!< the derivative of the reaction forces of such an evaluation
        std::int32_t differenceRunEntries[16] = {}; //!< the compressed entries of its first places (as PlanarJoint::runEntries)

        //! the kept marker data for use at state (the record current at it): their view of the Lagrange
        //! multipliers linked to the constraint's equations firstAE .. firstAE + numberOfAE - 1 in state
        MarkerDataStructure& MarkerDataAt(const CSystemState& state)
        {
            markerData->lagrangeMultipliers.LinkDataTo(state.AECoords, firstAE, numberOfAE);
            return *markerData;
        }

        //! the block whose transpose carries the reaction forces into the ODE2 equations, or null
        const Matrix* ReactionForceBlock() const
        {
            return ReactionForceBlockOf(usesVelocityLevel, hasODE2, hasODE2_t, jacobianODE2, jacobianODE2_t);
        }
    };

    //! the planar joints (Entry::planarJoint); per entry k, its record or -1 (planarOfEntry)
    std::vector<PlanarJoint> planarJoints;
    std::vector<Index> planarOfEntry;
    std::vector<Index> planarEntries; //!< per record of planarJoints, its entry (ascending)
    //! the rotations of the records' nodes (their points' memos, PlanarJoint::rotation), each set once per
    //! evaluation before the records read them: the memo, the node's reference angle and its angle coordinate
    //! (a memo may appear more than once: a later setting at the same angle finds it set)
    struct NodeRotation {
        PlanarRotationMemo* memo;
        Real reference;
        Index coordinate;
    };
    std::vector<NodeRotation> nodeRotations;
    //! the entries without a record among planarJoints, ascending: what the passes over those records leave
    std::vector<Index> otherEntries;
    //! planar(joint, k) for every record of planarJoints (k its entry) and other(k) for every other entry k, in the order of the
    //! entries (where the additions of one into a place another adds to follow each other in that order)
    template <class Planar, class Other>
    [[gnu::always_inline]] void ForEachInOrder(Planar&& planar, Other&& other)
    {
        const Index* next = otherEntries.data();
        const Index* const end = next + otherEntries.size();
        PlanarJoint* joint = planarJoints.data();
        const Index* entry = planarEntries.data();
        const Index* const last = entry + planarEntries.size();
        for (;;) { // one call of each (the general route of other is large)
            if (next != end && (entry == last || *next < *entry)) { other(*next++); }
            else if (entry != last) { planar(*joint++, *entry++); }
            else { return; }
        }
    }
    //! the range of the planar joints' multipliers: firstAE of each at least planarAEBegin, firstAE + 1 below planarAEEnd
    Index planarAEBegin = 0, planarAEEnd = 0;
    //! appends the record of the planar joint of entry k (planarXY), whose numbers the caller fills in
    PlanarJoint& AddPlanarJoint(Index k, Index firstAE)
    {
        if (planarJoints.empty()) { planarAEBegin = planarAEEnd = firstAE; }
        planarAEBegin = firstAE < planarAEBegin ? firstAE : planarAEBegin;
        planarAEEnd = firstAE + 2 > planarAEEnd ? firstAE + 2 : planarAEEnd;
        planarOfEntry[static_cast<size_t>(k)] = static_cast<Index>(planarJoints.size());
        planarJoints.emplace_back();
        planarJoints.back().firstAE = firstAE;
        planarEntries.push_back(k);
        return planarJoints.back();
    }
    //! the planar joints of this computation were evaluated in their records (the direct accesses held), not in
    //! their entries: the entries' fields come from there where a caller asks for them (Completed)
    bool planarFlat = false;
    //! counts the computations (Begin)
    std::uint64_t Evaluation() const { return evaluation; }
    //! the planar joint of entry k evaluated in its record in this computation, or null
    const PlanarJoint* PlanarOf(Index k) const
    {
        const Index j = planarFlat ? planarOfEntry[static_cast<size_t>(k)] : -1;
        return j < 0 ? nullptr : &planarJoints[static_cast<size_t>(j)];
    }
    PlanarJoint* PlanarOf(Index k) { return const_cast<PlanarJoint*>(static_cast<const ConstraintEvaluations&>(*this).PlanarOf(k)); }

    //! the equations g and the block of a planar joint of two bodies (planarXY) into its entry, the angle
    //! columns a0, a1 of its points: [-P0 | P1] in rows x and y (the z rows' unit entries are not among them)
    static void SetPlanarDifference(Entry& entry, const Real g[2], const Real a0[2], const Real a1[2])
    {
        if (entry.equations.NumberOfItems() != 2) { entry.equations.SetNumberOfItems(2); }
        entry.equations[0] = g[0];
        entry.equations[1] = g[1];
        ResizableMatrix& jacobian = entry.jacobianODE2;
        if (jacobian.NumberOfRows() != 2 || jacobian.NumberOfColumns() != 6 || jacobian.GetDataPointer() == nullptr) {
            jacobian.SetNumberOfRowsAndColumns(2, 6);
        }
        Real* J = jacobian.GetDataPointer();
        J[0] = -1.;
        J[1] = -0.;
        J[2] = -a0[0];
        J[3] = 1.;
        J[4] = 0.;
        J[5] = a1[0];
        J[6] = -0.;
        J[7] = -1.;
        J[8] = -a0[1];
        J[9] = 0.;
        J[10] = 1.;
        J[11] = a1[1];
    }

    //! the entry with the fields of a planar joint evaluated in its record: equations, block and flags as the
    //! evaluation in the entry gives them (the marker data not: markerDataFilled false)
    Entry& Completed(Entry& entry)
    {
        if (!planarFlat || entry.planarJoint < 0 || entry.completedAt == evaluation) { return entry; }
        const PlanarJoint& joint = planarJoints[static_cast<size_t>(entry.planarJoint)];
        entry.completedAt = evaluation;
        entry.usesVelocityLevel = entry.hasODE2_t = entry.hasODE1 = entry.hasAE = false;
        entry.hasODE2 = true;
        entry.differenceEvaluated = true;
        entry.markerDataFilled = false;
        entry.planar[0] = entry.planar[1] = true;
        for (Index k = 0; k < 2; k++) {
            entry.rotated[k][0] = joint.rotated[k][0];
            entry.rotated[k][1] = joint.rotated[k][1];
        }
        SetPlanarDifference(entry, joint.equations, joint.a[0], joint.a[1]);
        return entry;
    }

    //! the entry of an object, or null if the record is not filled or the object has none
    const Entry* Find(Index objectNumber) const
    {
        if (!filled || objectNumber < 0 || objectNumber >= slots.NumberOfItems()) { return nullptr; }
        const Index slot = slots[objectNumber];
        return slot < 0 ? nullptr : &entries[static_cast<size_t>(slot)];
    }
    Entry* Find(Index objectNumber) { return const_cast<Entry*>(static_cast<const ConstraintEvaluations&>(*this).Find(objectNumber)); }

    //! true if the record was computed for this system and generation, at whatever state: current where the
    //! caller knows the state unchanged since the computation
    bool IsCurrentFor(std::uint64_t identity, std::uint64_t generation) const
    {
        return filled && systemIdentity == identity && parametersGeneration == generation;
    }
    //! true if the record was computed for this system, generation and state (for a record of position
    //! differences only, the state's ODE2 coordinates: all its entries read)
    bool IsCurrent(std::uint64_t identity, std::uint64_t generation, const CSystemState& state) const
    {
        const CSystemState& at = computedAt;
        if (!filled || systemIdentity != identity || parametersGeneration != generation) { return false; }
        if (ofPositionsOnly) { return SameItems(state.ODE2Coords, at.ODE2Coords); }
        return state.time == at.time && SameItems(state.ODE2Coords, at.ODE2Coords) && SameItems(state.ODE2Coords_t, at.ODE2Coords_t) &&
               SameItems(state.ODE1Coords, at.ODE1Coords) && SameItems(state.ODE1Coords_t, at.ODE1Coords_t) &&
               SameItems(state.AECoords, at.AECoords) && SameItems(state.dataCoords, at.dataCoords);
    }

    //! starts a new computation for this system and generation: not current until Finish; one entry
    //! per constraint (storage kept; the entries of the objects stay where they were while the
    //! system and generation are those of the last computation). True if they do: then every entry's
    //! firstAE, numberOfAE, lists and distinctODE2 are those of its constraint still (a completed
    //! computation wrote them, and they change only with an assembly or a parameter change, which the
    //! generation counts)
    bool Begin(std::uint64_t identity, std::uint64_t generation, Index numberOfConstraints, Index numberOfObjects)
    {
        filled = false;
        evaluation++;
        planarFlat = false;
        if (entries.size() < static_cast<size_t>(numberOfConstraints)) { entries.resize(static_cast<size_t>(numberOfConstraints)); }
        if (identity == systemIdentity && generation == parametersGeneration && slots.NumberOfItems() == numberOfObjects) { return true; }
        systemIdentity = 0; // the slots are made anew: not those of any system until Finish
        planarJoints.clear(); // copied anew with the entries (storage kept)
        planarEntries.clear();
        nodeRotations.clear();
        otherEntries.clear();
        planarOfEntry.assign(static_cast<size_t>(numberOfConstraints), -1);
        entriesAreReactionObjects = entriesAreAEObjects = false;
        slots.SetNumberOfItems(numberOfObjects);
        for (Index i = 0; i < numberOfObjects; i++) { slots[i] = -1; }
        return false;
    }

    //! entry k belongs to this object
    Entry& Assign(Index k, Index objectNumber)
    {
        slots[objectNumber] = k;
        Entry& entry = entries[static_cast<size_t>(k)];
        entry.jacobianRun = SparsePlaceRun{};
        entry.reactionRun = SparsePlaceRun{};
        entry.differenceRun = SparsePlaceRun{};
        entry.differenceRows = 0;
        entry.groundPoint = -1;
        entry.planarXY = false;
        entry.planarJoint = -1;
        entry.completedAt = 0;
        return entry;
    }

    //! entry k, assigned to its object by an earlier computation (Begin returned true)
    Entry& At(Index k) { return entries[static_cast<size_t>(k)]; }
    //! entry k of a filled record (k below the number of constraints of the computation)
    const Entry& At(Index k) const { return entries[static_cast<size_t>(k)]; }

    //! the objects with AE and ODE2 coordinates of the system are its constraints with AE coordinates, in
    //! the same order (no body with equations of its own among them): the reaction forces run over the
    //! entries. Told by the computation that assigns the entries, kept with them.
    bool EntriesAreReactionObjects() const { return entriesAreReactionObjects; }
    void SetEntriesAreReactionObjects(bool flag) { entriesAreReactionObjects = flag; }
    //! the objects with algebraic equations of the system are its constraints with AE coordinates, in the
    //! same order (no body with equations of its own): the AE jacobian runs over the entries. Kept as above.
    bool EntriesAreAEObjects() const { return entriesAreAEObjects; }
    void SetEntriesAreAEObjects(bool flag) { entriesAreAEObjects = flag; }

    //! the computation is complete: the record is current for this system, generation and state; positionsOnly:
    //! every entry was evaluated as a position difference (from the ODE2 coordinates alone, whatever the time,
    //! the velocities and the multipliers; the marker data then come without velocities)
    void Finish(std::uint64_t identity, std::uint64_t generation, const CSystemState& state, bool positionsOnly)
    {
        systemIdentity = identity;
        parametersGeneration = generation;
        ofPositionsOnly = positionsOnly;
        // what IsCurrent compares (storage kept once sized); the accelerations play no part
        CSystemState& at = computedAt;
        at.ODE2Coords = state.ODE2Coords;
        if (positionsOnly) {
            filled = true;
            return;
        }
        at.ODE2Coords_t = state.ODE2Coords_t;
        at.ODE1Coords = state.ODE1Coords;
        at.ODE1Coords_t = state.ODE1Coords_t;
        at.AECoords = state.AECoords;
        at.dataCoords = state.dataCoords;
        at.time = state.time;
        filled = true;
    }

private:
    //! same size and the same bits (a NaN equals itself, 0 and -0 differ)
    static bool SameItems(const Vector& a, const Vector& b)
    {
        const Index n = a.NumberOfItems();
        return n == b.NumberOfItems() && (n == 0 || std::memcmp(a.GetDataPointer(), b.GetDataPointer(), sizeof(Real) * static_cast<size_t>(n)) == 0);
    }

    bool filled = false;
    bool ofPositionsOnly = false; //!< the computation's entries read the ODE2 coordinates only (Finish)
    std::uint64_t evaluation = 0;
    bool entriesAreReactionObjects = false;
    bool entriesAreAEObjects = false;
    std::vector<Entry> entries; //!< in the order of CSystemData::GetObjectsConstraintWithAE
    ArrayIndex slots;           //!< per object number: its entry, or -1
    std::uint64_t systemIdentity = 0;
    std::uint64_t parametersGeneration = 0;
    CSystemState computedAt; //!< the state the entries were computed at (without its accelerations)
};
