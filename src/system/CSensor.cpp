#include "system/CSensor.h"
#include "foundation/ErrorReporting.h"

#include <stdexcept>

namespace {
[[noreturn]] void Refuse(const char* text) { throw std::runtime_error(text); }
} // namespace

SensorType CSensor::GetType() const { Refuse("Invalid call to CSensor::GetType"); }

Index CSensor::GetTypeDependentIndex() const
{
    switch (GetType()) {
    case SensorType::Node: return GetNodeNumber();
    case SensorType::Object:
    case SensorType::Body:
    case SensorType::SuperElement: return GetBodyNumber();
    case SensorType::Marker: return GetMarkerNumber();
    case SensorType::Load: return GetLoadNumber();
    case SensorType::UserFunction: return 0;
    default:
        SysError("Sensor::GetTypeDependentIndex: invalid sensor type");
        return 0;
    }
}

Index CSensor::GetBodyNumber() const { Refuse("Invalid call to CSensor::GetBodyNumber"); }
Index CSensor::GetNodeNumber() const { Refuse("Invalid call to CSensor::GetNodeNumber"); }
Index CSensor::GetLoadNumber() const { Refuse("Invalid call to CSensor::GetLoadNumber"); }
Index CSensor::GetMarkerNumber() const { Refuse("Invalid call to CSensor::GetMarkerNumber"); }
Index CSensor::GetSensorNumber(Index) const { Refuse("Invalid call to CSensor::GetSensorNumber"); }
OutputVariableType CSensor::GetOutputVariableType() const { Refuse("Invalid call to CSensor::GetOutputVariableType"); }
void CSensor::GetSensorValues(const CSystemData&, Vector&, ConfigurationType) const { Refuse("Invalid call to CSensor::GetSensorValues"); }
bool CSensor::GetWriteToFileFlag() const { Refuse("Invalid call to CSensor::GetWriteToFileFlag"); }
std::string CSensor::FileWritingInterval() const { Refuse("Invalid call to CSensor::FileWritingInterval"); }
