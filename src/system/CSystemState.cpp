/*
 * Writes states as labelled text, CData::Print passing four of its states to CSystemState::Print
 * and leaving out visualizationState and isConsistent.
 */
#include "system/CSystemState.h"

void CSystemState::Print(std::ostream& os) const
{
    os << "  CSystemState:\n";
    // States differing only in time, ODE1Coords_t or ODE2Coords_tt print alike.
    os << "    ODE1Coords = " << ODE1Coords << "\n";
    os << "    ODE2Coords = " << ODE2Coords << "\n";
    os << "    ODE2Coords_t = " << ODE2Coords_t << "\n";
    os << "    AECoords = " << AECoords << "\n";
    os << "    dataCoords = " << dataCoords << "\n";
    os << "\n\n";
}

std::ostream& CData::Print(std::ostream& os) const
{
    os << "CData:\n";
    os << "  currentState = ";
    // Its header continues the label's line, which has no line end.
    currentState.Print(os);
    os << "  initialState = ";
    initialState.Print(os);
    os << "  referenceState = ";
    referenceState.Print(os);
    os << "  startOfStepState = ";
    startOfStepState.Print(os);
    os << "\n";
    return os;
}
