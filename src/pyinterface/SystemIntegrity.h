// The two steps of an assembly that read the Python-facing items: the integrity
// check before the coordinates are numbered and the initial state after it. The
// system's MainSystem calls them for CSystem::Assemble (see MainSystemBase).
#pragma once

#include "pyinterface/ParameterChange.h"

class CSystem;
class MainNode;
class MainSystem;
class MainSystemData;

namespace tobrel {
//! checks every reference the items of mainSystem hold (numbers, kinds, capabilities), then each
//! item's own consistency; reports every problem, false if there was one
bool CheckSystemIntegrity(const CSystem& cSystem, const MainSystem& mainSystem);
//! writes the initial, reference, current and visualization states of cSystem from the nodes'
//! initial values and reference coordinates (the coordinates must be numbered)
void AssembleInitializeSystemCoordinates(CSystem& cSystem, const MainSystemData& mainSystemData);
//! after a change of a node value the assembly copies (SetNodeParameter): the node's share of the
//! initial or reference configuration gets the new value, so that the next solve starts from it;
//! nothing is copied into a system that needs Assemble() (which copies every node's values)
void CopyNodeValueIntoStates(CSystem& cSystem, const MainNode& mainNode, AssembledCopy which);
} // namespace tobrel
