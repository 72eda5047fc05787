// Outputs of single objects and values of sensors, read by a script without a
// solver (MainSystem.GetObjectOutput, GetObjectOutputBody,
// GetObjectOutputSuperElement, GetSensorValues). Each method reads and checks
// the item number like every number-taking method of the system (upper bound
// reported through PyError with the neutral result -1, negative numbers refused
// by the checked list access) and hands the work to the Python-facing item.
#include "mainsystem/MainSystem.h"

#include "foundation/ErrorReporting.h"
#include "pyinterface/PyConversions.h"
#include "system/CObject.h"
#include "system/CSensor.h"
#include "system/CSystem.h"
#include "system/MarkerData.h"

#include <stdexcept>
#include <string>

namespace {

const CSystemData& LinkedSystemData(const CSystem* cSystem)
{
    if (cSystem == nullptr) { throw std::runtime_error("MainSystem: this system is not linked to a computational system"); }
    return cSystem->GetSystemData();
}

} // namespace

py::object MainSystem::GetObjectOutputVariable(const py::object& objectNumber, OutputVariableType variableType) const
{
    const Index number = PyObject2ObjectIndex(objectNumber);
    const auto& objects = mainSystemData.GetMainObjects();
    if (!NumberBelowCount(number, objects.NumberOfItems(), "MainSystem::GetObjectOutputVariable: invalid access to object number ")) {
        return ReportedResult();
    }
    if (!OutputsAvailable("GetObjectOutput")) { return ReportedResult(); }
    const MainObject& object = *objects.GetItem(number);
    const CObject* cObject = object.GetCObject();
    if (cObject != nullptr && HasAnyFlag(cObject->GetType(), CObjectType::Connector)) {
        const CObjectConnector* connector = dynamic_cast<const CObjectConnector*>(cObject);
        if (connector == nullptr) {
            throw std::runtime_error("MainSystem::GetObjectOutputVariable: object of type Connector is not derived from CObjectConnector");
        }
        // fresh marker data of the current configuration, without jacobians; discarded afterwards
        MarkerDataStructure markerDataStructure;
        ComputeMarkerDataStructure(LinkedSystemData(cSystem), *connector, false, markerDataStructure);
        return object.GetOutputVariableConnector(variableType, markerDataStructure);
    }
    return object.GetOutputVariable(variableType);
}

py::object MainSystem::GetObjectOutputVariableBody(const py::object& objectNumber, OutputVariableType variableType,
                                                   const std::vector<Real>& localPosition, ConfigurationType configuration) const
{
    // checked first: the object number is then not read at all
    if (localPosition.size() != 3) {
        PyError("MainSystem::GetOutputVariableBody: invalid localPosition: expected vector with 3 real values");
        return ReportedResult();
    }
    const Index number = PyObject2ObjectIndex(objectNumber);
    const auto& objects = mainSystemData.GetMainObjects();
    if (!NumberBelowCount(number, objects.NumberOfItems(), "MainSystem::GetObjectOutputVariableBody: invalid access to object number ")) {
        return ReportedResult();
    }
    if (!OutputsAvailable("GetObjectOutputBody")) { return ReportedResult(); }
    const Vector3D position({localPosition[0], localPosition[1], localPosition[2]});
    return objects.GetItem(number)->GetOutputVariableBody(variableType, position, configuration);
}

py::object MainSystem::PyGetObjectOutputVariableSuperElement(const py::object& objectNumber, OutputVariableType variableType,
                                                             Index meshNodeNumber, ConfigurationType configuration) const
{
    const Index number = PyObject2ObjectIndex(objectNumber);
    const auto& objects = mainSystemData.GetMainObjects();
    if (!NumberBelowCount(number, objects.NumberOfItems(),
                          "MainSystem::PyGetObjectOutputVariableSuperElement: invalid access to object number ")) {
        return ReportedResult();
    }
    if (!OutputsAvailable("GetObjectOutputSuperElement")) { return ReportedResult(); }
    return objects.GetItem(number)->GetOutputVariableSuperElement(variableType, meshNodeNumber, configuration);
}

py::object MainSystem::GetSensorValues(const py::object& sensorNumber, ConfigurationType configuration)
{
    const Index number = PyObject2SensorIndex(sensorNumber);
    auto& sensors = mainSystemData.GetMainSensors();
    if (!NumberBelowCount(number, sensors.NumberOfItems(), "MainSystem::GetSensorValues: invalid access to sensor number ")) {
        return ReportedResult();
    }
    if (!OutputsAvailable("GetSensorValues")) { return ReportedResult(); }
    MainSensor* sensor = sensors.GetItem(number); // writable checked access: its own text for negative numbers
    // the assembly reports a sensor on an item that does not exist, and completes
    const std::string fault = SensorItemFault(*sensor->GetCSensor(), LinkedSystemData(cSystem));
    if (!fault.empty()) {
        PyError("MainSystem::GetSensorValues: sensor " + std::to_string(number) + ", " + fault);
        return ReportedResult();
    }
    return sensor->GetSensorValues(LinkedSystemData(cSystem), configuration);
}
