// What a single parameter change of an item may touch in its system. The system
// fills it before SetParameter: the number of items of each kind (the item
// numbers a parameter holds must name existing items) and whether the system is
// being solved (a change of an attachment, a coordinate count or a matrix size
// is then refused). SetParameter reports back whether the change needs a new
// assembly (the system then refuses solves until Assemble()) and whether the value
// is one that the assembly copied into the system's states (the system then
// copies the new value there too).
#pragma once

#include "foundation/BasicDefinitions.h"

#include <string>

//! a node value that the assembly copies into a state of the system
enum class AssembledCopy {
    none,
    initialCoordinates,  //!< into the initial configuration's coordinates
    initialVelocities,   //!< into the initial configuration's velocities (ODE2 nodes)
    referenceCoordinates //!< into the reference configuration
};

struct ParameterChange {
    //! the number of nodes, objects, markers, loads and sensors (in the order of PyIndexKind); -1: numbers are not checked
    Index itemCounts[5] = {-1, -1, -1, -1, -1};
    //! the system is being solved: changes that need a new assembly are refused
    bool beingSolved = false;
    //! the operation named in a refusal ("MainSystem::SetObjectParameter")
    std::string operation = "SetParameter";
    //! out: the accepted change needs a new assembly, and the key of the first such change
    bool needsAssembly = false;
    std::string assemblyKey;
    //! out: the accepted value is one the assembly copied into a state of the system
    AssembledCopy assembledCopy = AssembledCopy::none;
};
