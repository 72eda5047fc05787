/*
 * Supplies the throwing defaults of the sensor base class and the check that the items a sensor
 * refers to exist in the system. GetTypeDependentIndex maps the sensor's type to the one getter
 * that holds its item number. SensorItemFault makes the same choice by type, compares the number
 * with the length of the matching list in CSystemData and returns a text, empty when nothing is
 * wrong. FirstSensorFault runs that check over the system's sensors in order and stops at the
 * first fault.
 */
#include "system/CSensor.h"
#include "foundation/ErrorReporting.h"
#include "system/CSystemData.h"

#include <stdexcept>

namespace {
// Being noreturn lets the value-returning defaults below end without a return statement.
[[noreturn]] void Refuse(const char* text) { throw std::runtime_error(text); }
} // namespace

SensorType CSensor::GetType() const { Refuse("Invalid call to CSensor::GetType"); }

// Calls virtual getters, so a derived type must override GetType and the getter that belongs to
// it; otherwise the base default throws.
Index CSensor::GetTypeDependentIndex() const
{
    switch (GetType()) {
    case SensorType::Node: return GetNodeNumber();
    case SensorType::Object:
    case SensorType::Body:
    case SensorType::SuperElement: return GetBodyNumber();
    case SensorType::Marker: return GetMarkerNumber();
    case SensorType::Load: return GetLoadNumber();
    // A user-function sensor reads a list of sensors rather than one item, so 0 is a placeholder
    // here, not an item number.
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

std::string SensorItemFault(const CSensor& sensor, const CSystemData& systemData)
{
    // Valid numbers run from 0 to count - 1: with 3 items, 2 passes while 3 and -1 fail, and an
    // empty list rejects every number.
    auto exists = [](Index number, Index count) { return number >= 0 && number < count; };
    switch (sensor.GetType()) {
    case SensorType::Node:
        if (!exists(sensor.GetNodeNumber(), systemData.GetCNodes().NumberOfItems())) {
            return "type = SensorType::Node, contains invalid node number " + std::to_string(sensor.GetNodeNumber());
        }
        return "";
    case SensorType::Object:
    case SensorType::Body:
    case SensorType::SuperElement:
        if (!exists(sensor.GetBodyNumber(), systemData.GetCObjects().NumberOfItems())) {
            // These three types share the object list, so the type is asked again only to word the
            // message.
            const char* kind = sensor.GetType() == SensorType::Object ? "Object" : sensor.GetType() == SensorType::Body ? "Body" : "SuperElement";
            return std::string("type = SensorType::") + kind + ", contains invalid object number " + std::to_string(sensor.GetBodyNumber());
        }
        return "";
    case SensorType::Marker:
        if (!exists(sensor.GetMarkerNumber(), systemData.GetCMarkers().NumberOfItems())) {
            return "type = SensorType::Marker, contains invalid marker number " + std::to_string(sensor.GetMarkerNumber());
        }
        return "";
    case SensorType::Load:
        if (!exists(sensor.GetLoadNumber(), systemData.GetCLoads().NumberOfItems())) {
            return "type = SensorType::Load, contains invalid load number " + std::to_string(sensor.GetLoadNumber());
        }
        return "";
    case SensorType::UserFunction:
        // With no sensors to read, the loop is skipped and the result is "". Only the numbers are
        // checked here, not the sensors they point to.
        for (Index k = 0; k < sensor.GetNumberOfSensors(); k++) {
            if (!exists(sensor.GetSensorNumber(k), systemData.GetCSensors().NumberOfItems())) {
                return "type = SensorType::UserFunction: local sensor number " + std::to_string(sensor.GetSensorNumber(k)) + " is invalid";
            }
        }
        return "";
    default: return "";
    }
}

std::string FirstSensorFault(const CSystemData& systemData)
{
    const ResizableArray<CSensor*>& sensors = systemData.GetCSensors();
    for (Index i = 0; i < sensors.NumberOfItems(); i++) {
        // The entry is dereferenced directly, so the sensor list must not hold null pointers.
        const std::string fault = SensorItemFault(*sensors[i], systemData);
        if (!fault.empty()) {
            return "Sensor " + std::to_string(i) + ", " + fault + "; a run evaluates every sensor (correct the sensor and call Assemble())";
        }
    }
    return "";
}
