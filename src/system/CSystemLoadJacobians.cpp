// CSystem: the derivative of the loads in the Newton matrix. A load adds J^T f to the ODE2
// right-hand side; where its marker's jacobian or frame turn with the coordinates, that
// generalized force changes with them, and factor * d(J^T f)/dq enters the ODE2 block of the
// jacobian (see LoadDerivatives): in closed form for points of planar rigid bodies, otherwise
// by forward differences of that load alone over the coordinates its marker depends on.
#include "system/CSystem.h"

#include "foundation/LinearAlgebra.h"
#include "system/CLoad.h"
#include "system/CMarker.h"
#include "system/DifferenceTools.h"
#include "system/MarkerData.h"
#include "system/TemporaryComputationData.h"

#include <algorithm>
#include <stdexcept>
#include <string>

// list sorted ascending, each item once
static void SortedUnique(ArrayIndex& list)
{
    std::sort(list.begin(), list.end());
    const Index* last = std::unique(list.begin(), list.end());
    list.SetNumberOfItems(static_cast<Index>(last - list.begin()));
}

// the loads of the system whose generalized forces change with the coordinates, with the rows and columns their
// derivatives add to, into record (current for the system's identity, generation and number of loads)
static void ListLoadDerivatives(const CSystemData& systemData, LoadDerivatives& record)
{
    const ResizableArray<CLoad*>& loads = systemData.GetCLoads();
    record.Begin();
    for (Index j = 0; j < loads.NumberOfItems(); j++) {
        const CLoad& load = *loads[j];
        const CMarker& marker = LoadMarker(systemData, load.GetMarkerNumber());
        LoadTarget target;
        const LoadTarget::Kind kind = ResolveLoadTarget(systemData, marker, target);
        if (kind != LoadTarget::Body && kind != LoadTarget::Node) { continue; } // adds nothing to the ODE2 equations
        LoadDependence dependence = marker.GetLoadDependence(systemData, load.GetType(), load.IsBodyFixed());
        if (dependence == LoadDependence::Constant) { continue; }
        const Index n = target.bodyLTG ? target.bodyLTG->NumberOfItems() : target.nodeODE2Count;
        if (dependence == LoadDependence::PlanarRigid && n != 3) { dependence = LoadDependence::Varies; }
        const auto global = [&target](Index k) { return target.bodyLTG ? (*target.bodyLTG)[k] : target.nodeODE2Index + k; };

        LoadDerivatives::Entry& entry = record.Append();
        entry.load = j;
        entry.dependence = dependence;
        entry.coordinates = n;
        if (dependence == LoadDependence::PlanarRigid) {
            // the angle column: a global force changes the angle's own entry, a body-fixed one those of x and y
            entry.columnsLTG.Append(global(2));
            if (load.IsBodyFixed()) {
                entry.rowsLTG.Append(global(0));
                entry.rowsLTG.Append(global(1));
            } else {
                entry.rowsLTG.Append(global(2));
            }
            continue;
        }
        // the rows: the coordinates the marker's data depend on (all of them where it does not tell); the marker's
        // jacobians, and so J^T f and its derivative, are zero outside them
        ArrayIndex& rows = entry.rows;
        if (marker.GetODE2CoordinateDependencies(systemData, rows)) {
            SortedUnique(rows);
            if (rows.NumberOfItems() != 0 && (rows[0] < 0 || rows[rows.NumberOfItems() - 1] >= n)) {
                throw std::runtime_error("CSystem::JacobianODE2Loads: marker " + std::to_string(load.GetMarkerNumber()) +
                                         " depends on a coordinate outside its " + std::to_string(n) + " coordinates");
            }
        } else {
            for (Index k = 0; k < n; k++) { rows.Append(k); }
        }
        for (Index k : rows) { entry.rowsLTG.Append(global(k)); }
        // the columns: all rows; for a global force or a mass-proportional load on the points of a body that
        // tells the coordinates it moves them with nonlinearly, only those (the derivative of the potential's
        // gradient is symmetric: the rows outside them are the transposed columns)
        const bool potential = (load.GetType() == LoadType::ForceVector && !load.IsBodyFixed()) || load.GetType() == LoadType::MassProportional;
        ArrayIndex& columns = entry.columns;
        if (potential && target.body && target.body->GetNonlinearCoordinates(columns)) {
            SortedUnique(columns);
            Index kept = 0; // those among the rows
            for (Index k : columns) {
                if (std::binary_search(rows.begin(), rows.end(), k)) { columns[kept++] = k; }
            }
            columns.SetNumberOfItems(kept);
            entry.symmetric = true;
            for (Index r = 0; r < rows.NumberOfItems(); r++) {
                if (!std::binary_search(columns.begin(), columns.end(), rows[r])) {
                    entry.transposedRows.Append(r);
                    entry.transposedLTG.Append(entry.rowsLTG[r]);
                }
            }
        } else {
            columns = rows;
        }
        for (Index k : columns) { entry.columnsLTG.Append(global(k)); }
    }
    record.Finish(systemData.GetSystemIdentity(), systemData.GetParametersGeneration(), loads.NumberOfItems());
}

// the angle column of factor * d(J^T f)/dq of a load on a point of a planar rigid body, from the marker data at
// the current state, into local (rows as the entry's rowsLTG). J's angle column is dp/dphi = e_z x (A p) =
// (-(A p)_y, (A p)_x): a global force f gives d(f . (e_z x A p))/dphi = -f . A p; a body-fixed one, f = A f_local,
// turns with the body (d f/dphi = e_z x f on x and y) while its moment f . (e_z x A p) stays the same
static void PlanarRigidLoadDerivative(const MarkerData& markerData, const Vector3D& loadVector, bool bodyFixed, Real factor,
                                      ResizableMatrix& local)
{
    const Matrix& J = markerData.positionJacobian;
    if (J.NumberOfRows() != 3 || J.NumberOfColumns() != 3) {
        throw std::runtime_error("CSystem::JacobianODE2Loads: the marker of a planar rigid body has no 3 x 3 position jacobian");
    }
    if (bodyFixed) {
        const Vector3D f = markerData.orientation * loadVector;
        local.SetNumberOfRowsAndColumns(2, 1);
        local(0, 0) = -factor * f[1];
        local(1, 0) = factor * f[0];
        return;
    }
    const Real rotated0 = J(1, 2), rotated1 = -J(0, 2); // A p
    local.SetNumberOfRowsAndColumns(1, 1);
    local(0, 0) = -factor * (loadVector[0] * rotated0 + loadVector[1] * rotated1);
}

void CSystem::JacobianODE2Loads(TemporaryComputationData& temp, const NumericalDifferentiationSettings& numDiff, const Vector* reference,
                                GeneralMatrix& jacobian, Real factor)
{
    const ResizableArray<CLoad*>& loads = cSystemData.GetCLoads();
    if (loads.NumberOfItems() == 0) { return; }
    LoadDerivatives& record = temp.loadDerivatives;
    if (!record.IsCurrent(cSystemData.GetSystemIdentity(), cSystemData.GetParametersGeneration(), loads.NumberOfItems())) {
        ListLoadDerivatives(cSystemData, record);
    }
    const std::vector<LoadDerivatives::Entry>& entries = record.Entries();
    if (entries.empty()) { return; }

    CSystemState& state = cSystemData.GetCData().currentState;
    Vector& q = state.ODE2Coords;
    const Real t = state.time;
    const MainSystem& mainSystem = LoadUserFunctionMainSystem(cSystemData);
    MarkerData& markerData = temp.loadMarkerData;
    ResizableMatrix& local = temp.localJacobianLoad;
    Vector& f0 = temp.loadF0;
    Vector& f1 = temp.loadF1;
    for (const LoadDerivatives::Entry& entry : entries) {
        const CLoad& load = *loads[entry.load];
        // scaled as the right-hand side scales the load: a user function's value is not scaled by the load factor
        const Real scale = factor * (load.HasUserFunction() ? 1. : loadFactor);
        // the load vector at the current time (a user function of time: the same at every perturbed state)
        Vector3D loadVector({0., 0., 0.});
        Real loadValue = 0.;
        if (load.IsVector()) { loadVector = load.GetLoadVector(mainSystem, t); }
        else { loadValue = load.GetLoadValue(mainSystem, t); }

        const CMarker& marker = LoadMarker(cSystemData, load.GetMarkerNumber());
        marker.ComputeMarkerData(cSystemData, true, markerData);
        if (entry.dependence == LoadDependence::PlanarRigid) {
            PlanarRigidLoadDerivative(markerData, loadVector, load.IsBodyFixed(), scale, local);
            AddDifferencedBlock(jacobian, local, entry.rowsLTG, entry.columnsLTG);
            continue;
        }

        // forward differences of this load alone over the coordinates its marker depends on (or those of them
        // its body moves the points with nonlinearly, the rest of the symmetric derivative transposed)
        ProjectLoad(load, loadVector, loadValue, markerData, f0);
        if (f0.NumberOfItems() != entry.coordinates) {
            throw std::runtime_error("CSystem::ComputeODE2Loads(...): marker jacobian does not match the body's ODE2 coordinates");
        }
        const ArrayIndex& rows = entry.rows;
        const Index m = rows.NumberOfItems();
        const Index columns = entry.columns.NumberOfItems();
        local.SetNumberOfRowsAndColumns(m, columns);
        for (Index j = 0; j < columns; j++) {
            const Index index = entry.columnsLTG[j];
            const Real value = q[index];
            const Real eps = DifferenceStep(numDiff, value, reference ? (*reference)[index] : 0.);
            {
                PerturbedCoordinate perturbed(q[index], value + eps);
                marker.ComputeMarkerData(cSystemData, true, markerData);
                ProjectLoad(load, loadVector, loadValue, markerData, f1);
            }
            const Real s = scale / eps;
            for (Index r = 0; r < m; r++) { local(r, j) = (f1[rows[r]] - f0[rows[r]]) * s; }
        }
        AddDifferencedBlock(jacobian, local, entry.rowsLTG, entry.columnsLTG);
        if (entry.symmetric && entry.transposedRows.NumberOfItems() != 0) {
            ResizableMatrix& transposed = temp.localJacobianLoadTransposed;
            const Index t = entry.transposedRows.NumberOfItems();
            transposed.SetNumberOfRowsAndColumns(columns, t);
            for (Index j = 0; j < columns; j++) {
                for (Index k = 0; k < t; k++) { transposed(j, k) = local(entry.transposedRows[k], j); }
            }
            AddDifferencedBlock(jacobian, transposed, entry.columnsLTG, entry.transposedLTG);
        }
    }
}
