// The coordinates of an assembled system at one configuration (CSystemState) and
// the five states every part of a system reads and writes (CData). Items never
// own coordinates: nodes read theirs at their global indices out of these vectors
// and the solvers write them.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/Vector.h"
#include "foundation/ItemTypes.h"

#include <atomic>
#include <ostream>

//! all coordinate vectors of the system at one configuration, with their time.
//! The vectors keep their capacity when they shrink, so that the per-step copies
//! between states (current <-> start of step, posted copy) allocate nothing once sized.
class CSystemState
{
public:
    ResizableVector ODE1Coords;    //!< first-order coordinates, one per global ODE1 index
    ResizableVector ODE1Coords_t;  //!< time derivatives of ODE1Coords (kept for the solvers)
    ResizableVector ODE2Coords;    //!< second-order coordinates, one per global ODE2 index
    ResizableVector ODE2Coords_t;  //!< ODE2 velocities
    ResizableVector ODE2Coords_tt; //!< ODE2 accelerations (kept for the solvers)
    ResizableVector AECoords;      //!< algebraic coordinates (Lagrange multipliers), one per global AE index
    ResizableVector dataCoords;    //!< data coordinates (history variables), one per global data index
    Real time = 0.;                //!< time of this state

    CSystemState() = default;
    CSystemState(const CSystemState& other) = default;

    //! resizes each target vector to the source's size and copies the items, then the time
    CSystemState& operator=(const CSystemState& other)
    {
        if (this == &other) { return *this; }
        ODE1Coords = other.ODE1Coords;
        ODE1Coords_t = other.ODE1Coords_t;
        ODE2Coords = other.ODE2Coords;
        ODE2Coords_t = other.ODE2Coords_t;
        ODE2Coords_tt = other.ODE2Coords_tt;
        AECoords = other.AECoords;
        dataCoords = other.dataCoords;
        time = other.time;
        return *this;
    }

    //! writes "  CSystemState:" and the five state vectors, one per line, then two line ends
    void Print(std::ostream& os) const;
};

//! the five states of a system, selected by ConfigurationType
class CData
{
public:
    CSystemState referenceState;     //!< reference configuration (displacements are added to it)
    CSystemState initialState;       //!< initial values of the nodes, set by assembly
    CSystemState currentState;       //!< the state the solvers iterate on
    CSystemState startOfStepState;   //!< state at the start of the running step
    CSystemState visualizationState; //!< the state the renderer draws
    //! mirrors systemIsConsistent of the owning system; read by the render thread
    std::atomic<bool> isConsistent{false};

    CData() = default;
    CData(const CData& other) { *this = other; }

    //! the five states in field order, then isConsistent
    CData& operator=(const CData& other)
    {
        if (this == &other) { return *this; }
        referenceState = other.referenceState;
        initialState = other.initialState;
        currentState = other.currentState;
        startOfStepState = other.startOfStepState;
        visualizationState = other.visualizationState;
        isConsistent.store(other.isConsistent.load(std::memory_order_acquire), std::memory_order_release);
        return *this;
    }

    virtual ~CData() = default;

    //! writes the current, initial, reference and start-of-step states (in this order)
    virtual std::ostream& Print(std::ostream& os) const;

    //! the state that configuration selects (Initial, Current, Reference, StartOfStep,
    //! Visualization), or nullptr for _None, EndOfEnumList and any other value
    CSystemState* GetSystemState(ConfigurationType configuration)
    {
        return const_cast<CSystemState*>(static_cast<const CData&>(*this).GetSystemState(configuration));
    }
    const CSystemState* GetSystemState(ConfigurationType configuration) const
    {
        switch (configuration) {
        case ConfigurationType::Initial: return &initialState;
        case ConfigurationType::Current: return &currentState;
        case ConfigurationType::Reference: return &referenceState;
        case ConfigurationType::StartOfStep: return &startOfStepState;
        case ConfigurationType::Visualization: return &visualizationState;
        default: return nullptr;
        }
    }
};

inline std::ostream& operator<<(std::ostream& os, const CSystemState& state)
{
    state.Print(os);
    return os;
}

inline std::ostream& operator<<(std::ostream& os, const CData& data)
{
    return data.Print(os);
}
