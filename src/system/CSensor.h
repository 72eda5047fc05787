// Base of all computational sensors: a sensor measures an output of a node,
// object, body, super element, marker or load, or calls a Python function on
// other sensors. A sensor keeps no pointer to the system: GetSensorValues
// receives the CSystemData. Defaults that a sensor type does not override throw
// a std::runtime_error naming class and operation.
#pragma once

#include "foundation/ItemStorage.h"
#include "foundation/BasicDefinitions.h"
#include "foundation/Vector.h"
#include "foundation/ItemTypes.h"

#include <ostream>
#include <string>

class CSystemData;

class CSensor : public tobrel::InItemStorage
{
public:
    CSensor() = default;
    virtual ~CSensor() {}

    //! a new CSensor (caller owns it)
    virtual CSensor* GetClone() const { return new CSensor(*this); }
    virtual SensorType GetType() const;
    //! number of the measured item, chosen by GetType(); never overridden
    virtual Index GetTypeDependentIndex() const;
    //! object number (object, body and super-element sensors)
    virtual Index GetBodyNumber() const;
    virtual Index GetNodeNumber() const;
    virtual Index GetLoadNumber() const;
    virtual Index GetMarkerNumber() const;
    //! number of the sensor read at local index localIndex (user-function sensors)
    virtual Index GetSensorNumber(Index localIndex) const;
    //! number of sensors read by the sensor (user-function sensors)
    virtual Index GetNumberOfSensors() const { return 0; }
    virtual OutputVariableType GetOutputVariableType() const;
    //! the sensor's values in a configuration (resized)
    virtual void GetSensorValues(const CSystemData& systemData, Vector& values, ConfigurationType configuration = ConfigurationType::Current) const;
    virtual bool GetWriteToFileFlag() const;
    //! name of the sensor's output file (a copy)
    virtual std::string FileWritingInterval() const;
    //! writes "CSensor\n"
    virtual void Print(std::ostream& os) const { os << "CSensor\n"; }
};

//! the numbers of the items a sensor reads (node, object, marker, load or sensors) checked against the
//! system: "" if they exist, else the fault in the words of the assembly's report ("type =
//! SensorType::Node, contains invalid node number -1"). The assembly only reports such a sensor and
//! still completes; whatever evaluates sensors asks this first.
std::string SensorItemFault(const CSensor& sensor, const CSystemData& systemData);
//! the fault of the first sensor of the system whose items do not exist, as "Sensor 3, type = ...", or ""
std::string FirstSensorFault(const CSystemData& systemData);

inline std::ostream& operator<<(std::ostream& os, const CSensor& sensor)
{
    sensor.Print(os);
    return os;
}
