// Small helpers shared by the planar cable and beam elements: local node index
// checks and the parts of their consistency checks that read the system.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "items/bodies/BodyTools.h"
#include "pyinterface/MainSystemData.h"
#include "system/MainSystemBase.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace FlexibleTools {

//! local node index in [0, largest]; a larger one is a programming error of the caller
inline void CheckLocalNodeIndex(Index localIndex, Index largest)
{
    if (localIndex > largest) {
        throw std::runtime_error(largest == 1 ? "localIndex <= 1" : "localIndex <= " + std::to_string(largest));
    }
}

//! the type name of node nodeNumber ("Point2DSlope1", ...); the integrity check has verified the number
inline std::string NodeTypeName(const MainSystem& mainSystem, Index nodeNumber)
{
    return tobrel::BaseOf(mainSystem).GetMainSystemData().GetMainNodes()[nodeNumber]->GetTypeName();
}

//! the element's length must be a positive number: the shape functions and strains divide by it
inline bool CheckLength(const char* typeName, Real length, std::string& errorString)
{
    if (!(length > 0.) || !std::isfinite(length)) {
        errorString = std::string(typeName) + ": physicsLength must be > 0 (found: " + std::to_string(length) + ")";
        return false;
    }
    return true;
}

//! the point outputs every planar element delivers alike: Position, Displacement (against the
//! position in the reference configuration, lateral offset included) and Velocity; false for others
inline bool PointOutput(const CObjectBody& body, OutputVariableType variableType, const Vector3D& localPosition,
                        ConfigurationType configuration, Vector& value)
{
    switch (variableType) {
    case OutputVariableType::Position: BodyTools::SetValue(value, body.GetPosition(localPosition, configuration)); return true;
    case OutputVariableType::Displacement:
        BodyTools::SetValue(value, body.GetPosition(localPosition, configuration) - body.GetPosition(localPosition, ConfigurationType::Reference));
        return true;
    case OutputVariableType::Velocity: BodyTools::SetValue(value, body.GetVelocity(localPosition, configuration)); return true;
    default: return false;
    }
}

} // namespace FlexibleTools
