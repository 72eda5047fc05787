// System integrity check: before any coordinate is numbered, every reference
// an item holds (node, marker, object, load and sensor numbers) is range-checked
// and then checked for the kind and capabilities the referring item needs; the
// per-item consistency checks run last. One function per phase, in this order:
// nodes, objects, markers, loads, sensors, item consistency. Every problem is
// reported at once and the check goes on, but it ends after a phase with an
// error, because the later phases follow the references that the earlier ones
// verified. What a sensor measures is checked by one function per sensor type
// (the table sensorChecks), through the sensor's interface.
#include "system/CSystem.h"
#include "system/CSensor.h"
#include "pyinterface/MainSystemData.h"
#include "pyinterface/SystemIntegrity.h"
#include "system/MainSystemBase.h"
#include "foundation/ErrorReporting.h"
#include "pyinterface/PyConversions.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string Str(Index value) { return std::to_string(value); }

// Half-open test for item numbers: with size 5 the numbers 0 to 4 pass, while -1 and 5 fail. With
// size 0 nothing passes, so a reference into an empty list is reported as invalid.
bool InRange(Index value, Index size) { return value >= 0 && value < size; }

//! the pair of marker type and output variable a marker sensor may measure
bool MarkerSensorAccepts(Marker::Type t, OutputVariableType ovt)
{
    // The marker type is a set of flags, so a marker with both Position and Orientation may pass
    // through this test or the next one. The output variable decides which: Velocity passes here,
    // AngularVelocityLocal only below, and a variable named in none of the three tests is refused
    // for every marker.
    if (IsOfTypeAndNotNone(t, Marker::Position) && (ovt == OutputVariableType::Position || ovt == OutputVariableType::Velocity)) {
        return true;
    }
    if (IsOfTypeAndNotNone(t, Marker::Orientation) &&
        (ovt == OutputVariableType::Rotation || ovt == OutputVariableType::AngularVelocityLocal)) {
        return true;
    }
    if (IsOfTypeAndNotNone(t, Marker::Coordinate) &&
        (ovt == OutputVariableType::Coordinates || ovt == OutputVariableType::Coordinates_t)) {
        return true;
    }
    return false;
}

// The type flag alone does not give access to the marker numbers, so the object is cast. A failed
// cast means that flag and class disagree, which is an inconsistency in the item's implementation
// and not in the user's model. It therefore throws and ends the whole check instead of adding a
// report.
const CObjectConnector* AsConnector(const CObject* object)
{
    const CObjectConnector* connector = dynamic_cast<const CObjectConnector*>(object);
    if (!connector) { throw std::runtime_error("CSystem::CheckSystemIntegrity: object of type Connector is not derived from CObjectConnector"); }
    return connector;
}

//! the phases of the check over the item lists of one system; each phase reports every problem it
//! finds and returns false if there was one (the later phases then do not run)
class IntegrityCheck
{
public:
    // Members are initialised in the order of their declaration, not of this list: mainData has to
    // be declared before the item lists read from it, and the lists before the counts. Reordering
    // the declarations would read references that are not bound yet.
    IntegrityCheck(const CSystem& cSystem, const MainSystem& system)
        : mainSystem(system), mainData(tobrel::BaseOf(system).GetMainSystemData()), mainNodes(mainData.GetMainNodes()),
          mainObjects(mainData.GetMainObjects()), mainMarkers(mainData.GetMainMarkers()), mainLoads(mainData.GetMainLoads()),
          mainSensors(mainData.GetMainSensors()), systemData(cSystem.GetSystemData()), numberOfNodes(mainNodes.NumberOfItems()),
          numberOfObjects(mainObjects.NumberOfItems()), numberOfMarkers(mainMarkers.NumberOfItems()), numberOfLoads(mainLoads.NumberOfItems()),
          numberOfSensors(mainSensors.NumberOfItems())
    {
    }

    //! phase 1: sizes of the nodes' initial values
    bool NodeInitialValues();
    //! phase 2: objects (their nodes, markers and jacobian flags)
    bool ObjectReferences();
    //! phase 3: markers (capability checks only while no error was found in this phase)
    bool MarkerReferences();
    //! phase 4: loads
    bool LoadReferences();
    //! phase 5: sensors; reported, but a model with sensor problems is still assembled
    void SensorReferences();
    //! phase 6: per-item consistency; every reference was verified by the phases before
    bool ItemConsistency();

private:
    //! the check of what a sensor of one type measures, once its item numbers exist; reported, not failing
    using SensorCheck = void (IntegrityCheck::*)(Index number, const MainSensor& mainSensor, const CSensor& sensor, const std::string& head);
    // Pairs a sensor type with a member function, so a new type needs a function and a table entry
    // but no change in the loop that dispatches.
    struct SensorCheckOfType {
        SensorType type;
        SensorCheck check;
    };
    // Searched linearly by SensorReferences; a type without an entry leads to a warning there and
    // not to an error.
    static const SensorCheckOfType sensorChecks[];
    void NodeSensor(Index number, const MainSensor& mainSensor, const CSensor& sensor, const std::string& head);
    void ObjectSensor(Index number, const MainSensor& mainSensor, const CSensor& sensor, const std::string& head);
    void BodySensor(Index number, const MainSensor& mainSensor, const CSensor& sensor, const std::string& head);
    void SuperElementSensor(Index number, const MainSensor& mainSensor, const CSensor& sensor, const std::string& head);
    void MarkerSensor(Index number, const MainSensor& mainSensor, const CSensor& sensor, const std::string& head);
    void LoadSensor(Index, const MainSensor&, const CSensor&, const std::string&) {} // its load number was all to check
    void UserFunctionSensor(Index number, const MainSensor& mainSensor, const CSensor& sensor, const std::string& head);

    //! a report that fails the check
    void Error(const std::string& message)
    {
        PyError(message);
        // Stashing directly after the report lets the calling loop carry on with the next item
        // without each call site having to think of the pending error.
        keeper.Stash();
        // Only ever changes from true to false. As the caller stops at the first phase that
        // returns false, every phase starts with true, and the flag then tells whether the running
        // phase has found an error.
        result = false;
    }

    const MainSystem& mainSystem;
    const MainSystemData& mainData;
    const ResizableArray<MainNode*>& mainNodes;
    const ResizableArray<MainObject*>& mainObjects;
    const ResizableArray<MainMarker*>& mainMarkers;
    const ResizableArray<MainLoad*>& mainLoads;
    const ResizableArray<MainSensor*>& mainSensors;
    const CSystemData& systemData;
    // Counts are taken once at construction, and all range checks compare with them. The lists
    // must not grow or shrink while the check runs.
    const Index numberOfNodes, numberOfObjects, numberOfMarkers, numberOfLoads, numberOfSensors;
    bool result = true;
    // A report leaves a Python error pending; the checks still call Python (user-function
    // parameters, item checks), which must not run with it set. The first report is kept aside
    // and pending again when the check returns.
    PyErrorKeeper keeper;
};

// Compares the length of each node's initial value vectors with the number of coordinates the node
// reports. It follows no reference to other items, so it can run before anything else is verified.
bool IntegrityCheck::NodeInitialValues()
{
    for (Index i = 0; i < numberOfNodes; i++) {
        const MainNode& mainNode = *mainNodes[i];
        const CNode& node = *mainNode.GetCNode();
        const std::string head = "Node " + Str(i) + " '" + mainNode.GetName() + "'" + "(type=" + mainNode.GetTypeName() + ")";
        const CNodeGroup group = node.GetNodeGroup();
        // Nodes with ODE2 coordinates are the only ones here with two initial vectors,
        // displacements and velocities, so they get a branch of their own.
        if (IsOfTypeAndNotNone(group, CNodeGroup::ODE2variables)) {
            const Index count = node.GetNumberOfODE2Coordinates();
            // A node without coordinates is skipped, whatever its initial vectors hold.
            if (count != 0) {
                const Index size = mainNode.GetInitialVector().NumberOfItems();
                if (size != count) {
                    Error(head + " has inconsistent size of initial displacement coordinates vector (" + Str(size) +
                          ") != number of nodal ODE2 coordinates (" + Str(count) + ")");
                }
                // Tested independently of the displacements, so one node can give two reports.
                // With 3 coordinates, 3 displacements and 2 velocities, only this one is made,
                // naming (2) and (3).
                const Index size_t_ = mainNode.GetInitialVector_t().NumberOfItems();
                if (size_t_ != count) {
                    Error(head + " has inconsistent size of initial velocity coordinate vector (" + Str(size_t_) +
                          ") != number of nodal ODE2 coordinates (" + Str(count) + ")");
                }
            }
        } else {
            Index count = 0;
            // Middle part of the message, which also closes the bracket around the size found.
            // Size 2 against 1 data coordinate reads "(2) != number of nodal Data coordinates
            // (1)". Each branch below sets it, so it is not null when the message is built.
            const char* piece = nullptr;
            if (IsOfTypeAndNotNone(group, CNodeGroup::ODE1variables)) {
                count = node.GetNumberOfODE1Coordinates();
                piece = ") != number of nodal ODE1 coordinates (";
            } else if (IsOfTypeAndNotNone(group, CNodeGroup::DataVariables)) {
                count = node.GetNumberOfDataCoordinates();
                piece = ") != number of nodal Data coordinates (";
            } else {
                // Remaining groups are measured by their total number of coordinates.
                count = node.GetNumberOfCoordinates();
                piece = ") != number of nodal coordinates (";
            }
            if (count != 0) {
                const Index size = mainNode.GetInitialVector().NumberOfItems();
                if (size != count) {
                    Error(head + " has inconsistent size of initial coordinates vector (" + Str(size) + piece + Str(count) + ")");
                }
            }
        }
    }
    return result;
}

// Checks the node numbers of every object, then the marker numbers of connectors, and for
// constraints also the jacobian flags. Range comes before type each time, because the type is read
// from the item that the number points to.
bool IntegrityCheck::ObjectReferences()
{
    for (Index i = 0; i < numberOfObjects; i++) {
        const MainObject& mainObject = *mainObjects[i];
        const CObject* object = mainObject.GetCObject();
        const std::string head = "Object " + Str(i) + ", name = '" + mainObject.GetName() + "', type=" + mainObject.GetTypeName();

        // An object without nodes passes through this loop untouched.
        for (Index j = 0; j < object->GetNumberOfNodes(); j++) {
            const Index nn = object->GetNodeNumber(j);
            if (!InRange(nn, numberOfNodes)) {
                Error(head + ", local node " + Str(j) + " contains invalid (global) node number " + Str(nn));
            } else {
                // There is one requested type for the whole object, so all its local nodes are
                // compared with the same flags.
                const Node::Type requested = mainObject.GetRequestedNodeType();
                const Node::Type nodeType = mainNodes[nn]->GetCNode()->GetType();
                if (!IsOfType(nodeType, requested)) {
                    Error(head + ", local node " + Str(j) + " (global index = " + Str(nn) + ")" + " contains invalid node type " +
                          Node::GetTypeString(nodeType) + " while the requested node type was '" + Node::GetTypeString(requested) + "'");
                }
            }
        }

        const CObjectType objectType = object->GetType();
        // Objects that are not connectors are finished here; all that follows needs marker
        // numbers.
        if (!IsOfTypeAndNotNone(objectType, CObjectType::Connector)) { continue; }
        const CObjectConnector* connector = AsConnector(object);
        const ArrayIndex& markerNumbers = connector->GetMarkerNumbers();
        // The loop below reads exactly the entries 0 and 1, so any other count must leave before
        // it. The continue also skips the jacobian check of this object.
        if (markerNumbers.NumberOfItems() != 2) {
            Error(head + " must have two markers, but got " + Str(markerNumbers.NumberOfItems()) + " markers");
            continue;
        }
        // Connecting a marker with itself is only warned about: result stays true and the model
        // can still pass.
        if (markerNumbers[1] == markerNumbers[0]) {
            PyWarning("Object " + Str(i) + ", name = '" + mainObject.GetName() + ", contains two identical markers");
        }
        for (Index k = 0; k < 2; k++) {
            const Index m = markerNumbers[k];
            if (!InRange(m, numberOfMarkers)) {
                Error(head + ", local marker " + Str(k) + " contains invalid (global) marker number " + Str(m));
            } else {
                // Both sides of a connector are held against the same requested marker type.
                const Marker::Type requested = connector->RequestedMarkerType();
                const Marker::Type markerType = mainMarkers[m]->GetCMarker()->Type();
                if (!IsOfType(markerType, requested)) {
                    Error(head + ", local marker " + Str(k) + " contains marker with invalid type '" + Marker::GetTypeString(markerType) +
                          "', but expected marker type '" + Marker::GetTypeString(requested) + "'");
                }
            }
        }
        if (IsOfTypeAndNotNone(objectType, CObjectType::Constraint)) {
            const JacobianType f = object->GetAvailableJacobians();
            // Comparing the two booleans with != acts as an exclusive or: the pair passes if both
            // flags are set or both are clear. A constraint announcing AE_ODE2 without
            // AE_ODE2_function, or the reverse, is reported.
            if (IsOfTypeAndNotNone(f, JacobianType::AE_ODE2_function) != IsOfTypeAndNotNone(f, JacobianType::AE_ODE2)) {
                Error(head + ": Internal error: connector JacobianType::AE_ODE2 must be consistent with JacobianType::AE_ODE2_function");
            }
            // The same pairing rule for the derivatives with respect to the algebraic variables.
            if (IsOfTypeAndNotNone(f, JacobianType::AE_AE_function) != IsOfTypeAndNotNone(f, JacobianType::AE_AE)) {
                Error(head + ": Internal error: connector JacobianType::AE_AE must be consistent with JacobianType::AE_AE_function");
            }
        }
    }
    return result;
}

// Range checks and the body test run for every marker, but the checks of what a node or object
// provides stop once an error was found. If marker 0 has an invalid node number, a missing
// orientation at marker 3 is therefore only reported in a later run, after marker 0 is corrected.
bool IntegrityCheck::MarkerReferences()
{
    for (Index i = 0; i < numberOfMarkers; i++) {
        const MainMarker& mainMarker = *mainMarkers[i];
        const CMarker& marker = *mainMarker.GetCMarker();
        const std::string head = "Marker " + Str(i) + ", name = '" + mainMarker.GetName() + "', type=" + mainMarker.GetTypeName();
        const Marker::Type t = marker.Type();

        // The node and object parts are separate tests and not alternatives, so a marker with both
        // flags would go through both.
        if (IsOfTypeAndNotNone(t, Marker::Node)) {
            const Index nn = marker.GetNodeNumber();
            if (!InRange(nn, numberOfNodes)) {
                Error(head + ", contains invalid (global) node number " + Str(nn));
            } else if (result) {
                const Node::Type nt = mainNodes[nn]->GetCNode()->GetType();
                // Either the spatial or the planar position flag of the node is enough; only a
                // node with neither is refused. Orientation below follows the same rule.
                if (IsOfTypeAndNotNone(t, Marker::Position) && !IsOfTypeAndNotNone(nt, Node::Position) &&
                    !IsOfTypeAndNotNone(nt, Node::Position2D)) {
                    Error(head + " requires a node with type Position or Position2D, but node number " + Str(nn) + " does not provide this");
                }
                if (IsOfTypeAndNotNone(t, Marker::Orientation) && !IsOfTypeAndNotNone(nt, Node::Orientation) &&
                    !IsOfTypeAndNotNone(nt, Node::Orientation2D)) {
                    Error(head + " requires a node with type Orientation or Orientation2D, but node number " + Str(nn) +
                          " does not provide this");
                }
            }
        }

        if (IsOfTypeAndNotNone(t, Marker::Object)) {
            const Index on = marker.GetBodyNumber();
            if (!InRange(on, numberOfObjects)) {
                Error(head + ", contains invalid (global) object number " + Str(on));
                // Leaves before the object list is indexed with the invalid number.
                continue;
            }
            const CObject* object = mainObjects[on]->GetCObject();
            // markers on objects follow the body kinematics and access functions: the object must be a body
            if (!IsOfTypeAndNotNone(object->GetType(), CObjectType::Body)) {
                Error(head + ": expected ObjectType::Body, but received object (object number=" + Str(on) + ")");
                continue;
            }
            if (result) {
                // What a body offers to markers is judged by its access functions and not by its
                // type: the translational velocity jacobian stands for position, the angular
                // velocity jacobian for orientation. A marker with both flags needs both and can
                // give two reports.
                const AccessFunctionType a = object->GetAccessFunctionTypes();
                if (IsOfTypeAndNotNone(t, Marker::Position) && !IsOfTypeAndNotNone(a, AccessFunctionType::TranslationalVelocity_qt)) {
                    Error(head + " requires an object with position information, but object number " + Str(on) + " does not provide this");
                }
                if (IsOfTypeAndNotNone(t, Marker::Orientation) && !IsOfTypeAndNotNone(a, AccessFunctionType::AngularVelocity_qt)) {
                    Error(head + " requires an object with orienation (rotation) information, but object number " + Str(on) +
                          " does not provide this");
                }
            }
        }
    }
    return result;
}

// Every load acts through a marker, whose number was not verified by an earlier phase, only the
// marker itself. The number is range-checked for all loads, the marker's type only while this
// phase is free of errors.
bool IntegrityCheck::LoadReferences()
{
    for (Index i = 0; i < numberOfLoads; i++) {
        const MainLoad& mainLoad = *mainLoads[i];
        const CLoad& load = *mainLoad.GetCLoad();
        const std::string head = "Load " + Str(i) + ", name = '" + mainLoad.GetName() + "', type=" + mainLoad.GetTypeName();
        const Index m = load.GetMarkerNumber();
        if (!InRange(m, numberOfMarkers)) {
            Error(head + ", contains invalid marker number " + Str(m));
        } else if (result) {
            const Marker::Type requested = load.RequestedMarkerType();
            const Marker::Type t = mainMarkers[m]->GetCMarker()->Type();
            // The two tests are chained, so a load gives one report at most. A body-fixed load
            // needs orientation on top of its requested type: a marker offering only Position
            // satisfies a load requesting Position, but is refused as soon as bodyFixed is set.
            if (!IsOfType(t, requested)) {
                Error(head + ", contains marker with invalid type '" + Marker::GetTypeString(t) + "', but expected marker type '" +
                      Marker::GetTypeString(requested) + "'");
            } else if (load.IsBodyFixed() && !IsOfTypeAndNotNone(t, Marker::Orientation)) {
                Error(head + ": marker (marker number = " + Str(m) +
                      ") must provide orientation (e.g. RigidBody marker) in case that bodyFixed == True");
            }
        }
    }
    return result;
}

// The Load entry is needed although its function is empty: without it the lookup would find
// nothing and every load sensor would cause the warning for types that are not implemented.
const IntegrityCheck::SensorCheckOfType IntegrityCheck::sensorChecks[] = {
    {SensorType::Node, &IntegrityCheck::NodeSensor},
    {SensorType::Object, &IntegrityCheck::ObjectSensor},
    {SensorType::Body, &IntegrityCheck::BodySensor},
    {SensorType::SuperElement, &IntegrityCheck::SuperElementSensor},
    {SensorType::Marker, &IntegrityCheck::MarkerSensor},
    {SensorType::Load, &IntegrityCheck::LoadSensor},
    {SensorType::UserFunction, &IntegrityCheck::UserFunctionSensor},
};

// Reports go directly through PyError and not through Error, so result is left unchanged. As a
// consequence the pending error is not stashed at the report itself but at the start of the next
// round and once after the loop.
void IntegrityCheck::SensorReferences()
{
    for (Index i = 0; i < numberOfSensors; i++) {
        keeper.Stash(); // a report of the previous sensor
        const MainSensor& mainSensor = *mainSensors[i];
        const CSensor& sensor = *mainSensor.GetCSensor();
        const std::string head = "Sensor " + Str(i) + ", name = '" + mainSensor.GetName() + "'";
        const SensorType sensorType = sensor.GetType();
        // an item number out of range: the same words as the runs' refusal of such a sensor
        if (sensorType != SensorType::UserFunction) {
            // The functions in the table index the item lists without testing the number again, so
            // a sensor with a fault must not reach them. User function sensors are left out here
            // because they refer to a list of sensors, which UserFunctionSensor tests itself.
            const std::string fault = SensorItemFault(sensor, systemData);
            if (!fault.empty()) {
                PyError(head + ", " + fault);
                continue;
            }
        }
        // Stays null if the table has no entry for the type, which selects the warning below.
        SensorCheck check = nullptr;
        for (const SensorCheckOfType& entry : sensorChecks) {
            if (entry.type == sensorType) { check = entry.check; }
        }
        if (check) { (this->*check)(i, mainSensor, sensor, head); }
        else { PyWarning("CheckSystemIntegrity: sensor type not implemented"); }
    }
    // Covers the last sensor, which has no next round to stash its report; otherwise the item
    // checks of the following phase would start with it pending.
    keeper.Stash();
}

// The node number is used as an index without a test, relying on the caller's fault check. The
// node must list the requested output variable among those it provides.
void IntegrityCheck::NodeSensor(Index, const MainSensor&, const CSensor& sensor, const std::string& head)
{
    const OutputVariableType ovt = sensor.GetOutputVariableType();
    const Index nn = sensor.GetNodeNumber();
    if (!IsOfTypeAndNotNone(mainNodes[nn]->GetCNode()->GetOutputVariableTypes(), ovt)) {
        PyError(head + ", type = SensorType::Node: OutputVariableType '" + GetOutputVariableTypeString(ovt) +
                "' is not available in node with node number " + Str(nn));
    }
}

void IntegrityCheck::ObjectSensor(Index number, const MainSensor& mainSensor, const CSensor& sensor, const std::string& head)
{
    const OutputVariableType ovt = sensor.GetOutputVariableType();
    const Index on = sensor.GetBodyNumber();
    const CObject* object = mainObjects[on]->GetCObject();
    // Bodies are refused before their output variables are looked at, even if the variable exists
    // there. Together with the opposite test in BodySensor, each object is open to only one of
    // these two sensor types.
    if (IsOfTypeAndNotNone(object->GetType(), CObjectType::Body)) {
        PyError("SensorObject " + Str(number) + ", name = '" + mainSensor.GetName() + "', type = SensorType::Object: OutputVariableType '" +
                GetOutputVariableTypeString(ovt) + "' cannot be attached to a body. Use SensorBody instead");
    } else if (!IsOfTypeAndNotNone(object->GetOutputVariableTypes(), ovt)) {
        PyError(head + ", type = SensorType::Object: OutputVariableType '" + GetOutputVariableTypeString(ovt) +
                "' is not available in object with object number " + Str(on));
    }
}

void IntegrityCheck::BodySensor(Index number, const MainSensor& mainSensor, const CSensor& sensor, const std::string& head)
{
    const OutputVariableType ovt = sensor.GetOutputVariableType();
    const Index on = sensor.GetBodyNumber();
    const CObject* object = mainObjects[on]->GetCObject();
    // Mirror image of the test in ObjectSensor: here anything but a body is refused, and the
    // output variable is only compared once the kind is right.
    if (!IsOfTypeAndNotNone(object->GetType(), CObjectType::Body)) {
        PyError("SensorBody " + Str(number) + ", name = '" + mainSensor.GetName() + "', type = SensorType::Body, contains invalid object (ID=" +
                Str(on) + ") which is not of ObjectType::Body. Use SensorObject instead");
    } else if (!IsOfTypeAndNotNone(object->GetOutputVariableTypes(), ovt)) {
        PyError(head + ", type = SensorType::Body: OutputVariableType '" + GetOutputVariableTypeString(ovt) +
                "' is not available in object with object number " + Str(on));
    }
}

void IntegrityCheck::SuperElementSensor(Index, const MainSensor& mainSensor, const CSensor& sensor, const std::string& head)
{
    const OutputVariableType ovt = sensor.GetOutputVariableType();
    const Index on = sensor.GetBodyNumber();
    const CObject* object = mainObjects[on]->GetCObject();
    // Both the type flag and the cast have to succeed, since the mesh node functions below are
    // called through the cast pointer.
    const CObjectSuperElement* superElement = dynamic_cast<const CObjectSuperElement*>(object);
    if (!IsOfTypeAndNotNone(object->GetType(), CObjectType::SuperElement) || !superElement) {
        PyError(head + ", type = SensorType::SuperElement, contains invalid object (ID=" + Str(on) + ") which is not of ObjectType::Body");
        return;
    }
    // The mesh node number is read from the sensor's parameters, so the fault check on item
    // numbers does not replace the range test below. pybind11 throws if the value cannot be
    // converted to an index, which leaves the check by exception.
    const Index mn = py::cast<Index>(mainSensor.GetParameter("meshNodeNumber"));
    const Index numberOfMeshNodes = superElement->GetNumberOfMeshNodes();
    // With 5 mesh nodes the message names the range [0, 4]. The range must hold before the next
    // test, because the available output variables are asked for that particular mesh node.
    if (!InRange(mn, numberOfMeshNodes)) {
        PyError(head + ", meshNodeNumber '" + Str(mn) + "' is out of valid range [0, " + Str(numberOfMeshNodes - 1) + "]");
    } else if (!IsOfTypeAndNotNone(superElement->GetOutputVariableTypesSuperElement(mn), ovt)) {
        PyError(head + ", type = SensorType::SuperElement: OutputVariableType '" + GetOutputVariableTypeString(ovt) +
                "' is not available in object with object number " + Str(on));
    }
}

void IntegrityCheck::MarkerSensor(Index, const MainSensor&, const CSensor& sensor, const std::string& head)
{
    const OutputVariableType ovt = sensor.GetOutputVariableType();
    const Index mk = sensor.GetMarkerNumber();
    // Markers are judged by their type flags through MarkerSensorAccepts, unlike nodes and
    // objects, which list their output variables themselves.
    if (!MarkerSensorAccepts(mainMarkers[mk]->GetCMarker()->Type(), ovt)) {
        PyError(head + ", type = SensorType::Marker: OutputVariableType '" + GetOutputVariableTypeString(ovt) +
                "' is not available in marker with marker number " + Str(mk));
    }
}

// Checks that the parameter is callable, without calling it, and that each sensor it reads from
// exists.
void IntegrityCheck::UserFunctionSensor(Index, const MainSensor& mainSensor, const CSensor& sensor, const std::string& head)
{
    const py::object function = mainSensor.GetParameter("sensorUserFunction");
    if (function.is_none() || !PyCallable_Check(function.ptr())) {
        PyError(head + ", type = SensorType::UserFunction, contains empty user function");
    }
    // A user function without input sensors passes, as the loop does not run. Each invalid number
    // gets its own report.
    for (Index k = 0; k < sensor.GetNumberOfSensors(); k++) {
        const Index s = sensor.GetSensorNumber(k);
        if (!InRange(s, numberOfSensors)) {
            PyError(head + ", type = SensorType::UserFunction: local sensor number " + Str(s) + " is invalid");
        }
    }
}

// Asks each item to check its own data, in the order nodes, objects, markers, loads. Objects have
// to come before markers, because the marker loop reads which objects failed. The items receive
// the whole system and may look up what they refer to, which is why this phase comes last.
bool IntegrityCheck::ItemConsistency()
{
    std::string errorString;
    for (Index i = 0; i < numberOfNodes; i++) {
        if (!mainNodes[i]->CheckPreAssembleConsistency(mainSystem, errorString)) {
            Error("Node " + Str(i) + " contains inconsistent data:\n" + errorString);
        }
    }
    // a marker on a body whose own data are inconsistent is not checked: its check may evaluate the body
    // (mesh node positions from a mode basis of another shape), and the body's report names the fault
    std::vector<bool> objectInconsistent(static_cast<size_t>(numberOfObjects), false);
    for (Index i = 0; i < numberOfObjects; i++) {
        if (!mainObjects[i]->CheckPreAssembleConsistency(mainSystem, errorString)) {
            Error("Object " + Str(i) + " contains inconsistent data:\n" + errorString);
            objectInconsistent[static_cast<size_t>(i)] = true;
        }
    }
    for (Index i = 0; i < numberOfMarkers; i++) {
        const CMarker& marker = *mainMarkers[i]->GetCMarker();
        // The body number can be used as an index because MarkerReferences ended the check if any
        // marker had one out of range. Markers that do not refer to an object are checked in any
        // case.
        if (IsOfTypeAndNotNone(marker.Type(), Marker::Object) && objectInconsistent[static_cast<size_t>(marker.GetBodyNumber())]) { continue; }
        if (!mainMarkers[i]->CheckPreAssembleConsistency(mainSystem, errorString)) {
            Error("Marker " + Str(i) + " contains inconsistent data:\n" + errorString);
        }
    }
    for (Index i = 0; i < numberOfLoads; i++) {
        if (!mainLoads[i]->CheckPreAssembleConsistency(mainSystem, errorString)) {
            Error("Load " + Str(i) + " contains inconsistent data:\n" + errorString);
        }
    }
    // Reflects only errors of this phase: the earlier failing phases ended the check, and sensor
    // reports do not touch the flag.
    return result;
}

} // namespace

// Returns true if the system may be assembled. Sensor reports do not change this value, so true
// does not mean that nothing was reported.
bool tobrel::CheckSystemIntegrity(const CSystem& cSystem, const MainSystem& mainSystem)
{
    IntegrityCheck check(cSystem, mainSystem);
    // The || operators fix the order and stop at the first failing phase. Objects look into nodes
    // and markers, markers into nodes and objects, and loads into markers, so swapping phases
    // would let one follow items that are not verified yet.
    if (!check.NodeInitialValues() || !check.ObjectReferences() || !check.MarkerReferences() || !check.LoadReferences()) { return false; }
    check.SensorReferences();
    return check.ItemConsistency();
}
