// The loads whose generalized forces change with the coordinates, kept per solver.
//
// A load adds J^T f to the ODE2 right-hand side, J the jacobian of its marker (position,
// rotation, mass-integral or coordinate jacobian) and f its vector, turned with the marker's
// frame when it is body-fixed. Where J or that frame depend on the coordinates (a point off
// the reference point of a turning body, a torque on a spatial rigid body, a body-fixed
// load, a point of a floating-frame body), the derivative d(J^T f)/dq belongs into the
// Newton matrix. CSystem::JacobianODE2Loads lists these loads once per system and
// generation (CMarker::GetLoadDependence tells, from the structure of marker, body and node)
// with the global indices they add to, and adds their derivatives from the list while it is
// current: the same system, the same number of loads, and no assembly, reset or item
// parameter change since (CSystemData::GetParametersGeneration). A load whose generalized
// force is constant (on a point node, at a rigid body's reference point, gravity on a body
// with a constant mass integral) is not listed: it costs nothing.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/ItemTypes.h"
#include "foundation/ResizableArray.h"

#include <cstdint>
#include <vector>

class CMarker;
class CObjectBody;
class CSystemData;
class MainSystem;

//! marker number markerNumber of a load; both bounds checked (the writable access would extend the list)
const CMarker& LoadMarker(const CSystemData& systemData, Index markerNumber);

//! the MainSystem that load user functions receive; throws for a system without one
const MainSystem& LoadUserFunctionMainSystem(const CSystemData& systemData);

//! the ODE2 coordinates the generalized force of a load acts on, from its marker
struct LoadTarget {
    enum Kind {
        Body,         //!< a body marker: the body's ODE2 indices
        Node,         //!< a node marker: the node's ODE2 coordinates from its first index
        None,         //!< nothing to add to the ODE2 equations: a ground body, a node without coordinates, an ODE1 coordinate
        NotBodyOrNode //!< a marker of neither kind
    };
    const CObjectBody* body = nullptr; //!< Body: the body
    const ArrayIndex* bodyLTG = nullptr; //!< Body: its ODE2 indices
    Index nodeODE2Index = -1;          //!< Node: its first ODE2 index
    Index nodeODE2Count = 0;           //!< Node: its number of ODE2 coordinates
};

//! where the generalized force of a load on marker goes (target), as the ODE2 loads and their derivative add
//! it; throws for a node marker that has neither position nor coordinate
LoadTarget::Kind ResolveLoadTarget(const CSystemData& systemData, const CMarker& marker, LoadTarget& target);

class LoadDerivatives
{
public:
    //! one load whose generalized force changes with the coordinates
    struct Entry {
        Index load = -1;                                   //!< the load number
        LoadDependence dependence = LoadDependence::Varies; //!< PlanarRigid (closed form) or Varies (differenced)
        Index coordinates = 0;                              //!< the number of the marker's coordinates (items of J^T f)
        ArrayIndex rows;                                    //!< Varies: the marker's coordinates (local indices) its data depend on
        ArrayIndex columns;                                 //!< Varies: those differenced (local indices): all rows, or those of
                                                            //!< them that the body's points enter nonlinearly (symmetric)
        bool symmetric = false;                             //!< the derivative is symmetric and zero outside the rows and columns
                                                            //!< of columns: the rows outside them are added transposed
        ArrayIndex transposedRows;                          //!< symmetric: the positions in rows of those outside columns
        ArrayIndex rowsLTG;                                 //!< the global indices of the rows the derivative adds to
        ArrayIndex columnsLTG;                              //!< the global indices of its columns
        ArrayIndex transposedLTG;                           //!< symmetric: the global indices of the rows in transposedRows
    };

    //! true if the list was made for this system, generation and number of loads
    bool IsCurrent(std::uint64_t identity, std::uint64_t generation, Index numberOfLoads) const
    {
        return filled && systemIdentity == identity && parametersGeneration == generation && loadCount == numberOfLoads;
    }
    //! starts a new list: empty, not current until Finish
    void Begin()
    {
        filled = false;
        entries.clear();
    }
    //! a new entry at the end of the list
    Entry& Append()
    {
        entries.emplace_back();
        return entries.back();
    }
    //! the list is complete: current for this system, generation and number of loads
    void Finish(std::uint64_t identity, std::uint64_t generation, Index numberOfLoads)
    {
        systemIdentity = identity;
        parametersGeneration = generation;
        loadCount = numberOfLoads;
        filled = true;
    }

    const std::vector<Entry>& Entries() const { return entries; }

private:
    bool filled = false;
    std::uint64_t systemIdentity = 0;
    std::uint64_t parametersGeneration = 0;
    Index loadCount = 0;
    std::vector<Entry> entries;
};
