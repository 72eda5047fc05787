// Bases of the Python-facing layer of all five item kinds, from one template of
// what they share (MainItemBase). A Python-facing item holds the item's name,
// moves its values to and from Python dictionaries and links the computational
// and the visualization item of its triple (it owns neither: they belong to the
// system's item lists).
//
// The defaults never throw: an operation a type does not support is reported
// through SysError (three node operations through PyError) and returns a
// neutral value (an empty text, a null object or pointer), so that the Python
// call ends with the error the reporter left pending; a dictionary or a value
// is not made after a report: the pending error is raised (ReportedResult).
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/ResizableArray.h"
#include "foundation/Vector.h"
#include "foundation/SlimVector.h"
#include "foundation/ItemTypes.h"
#include "pyinterface/ParameterChange.h"
#include "pyinterface/ItemName.h"
#include "foundation/ItemStorage.h"

#include <pybind11/pybind11.h>
#include <string>

namespace py = pybind11;

class CNode;
class CObject;
class CObjectBody;
class CObjectConnector;
class CMarker;
class CLoad;
class CSensor;
class CSystemData;
class MainSystem;
class MarkerDataStructure;
class VisualizationNode;
class VisualizationObject;
class VisualizationMarker;
class VisualizationLoad;
class VisualizationSensor;

typedef ResizableArray<Index> ArrayIndex;

//! values of a computational output handed to Python: a float for one value, else a numpy array
py::object OutputVector2PyObject(const Vector& value);

// ---------------------------------------------------------------------------
//! what the bases of the five kinds share: the name, the dictionary and parameter operations, the
//! consistency check and the clone. TMain is the kind's base (MainNode, ...), whose defaults report
//! in the words of that kind ("Invalid call to MainNode::GetDictionary", "Illegal call to
//! MainObject::GetDictionary"); the accessors of the linked items carry the kind in their names and
//! are declared by each kind. The items live in item storage, in chunks apart from their linked items
template <class TMain>
class MainItemBase : public tobrel::InPythonItemStorage
{
protected:
    ItemName name; //!< dictionary key "name"; empty in a new item

public:
    virtual ~MainItemBase() {}
    //! new item of the kind's base with a copy of the name (caller owns it)
    virtual TMain* GetClone() const;
    //! the item's name (a default name is formed from its number)
    std::string GetName() const;
    void SetName(const std::string& text);
    //! true if the item's name is text, without forming the name
    bool HasName(const std::string& text) const;
    //! the type name of the dictionaries ("Point", ...); bases report (except MainObject's) and return a placeholder
    virtual const char* GetTypeName() const;
    //! reads the type's keys into the triple
    virtual void SetWithDictionary(const py::dict& d);
    //! new dictionary with the type key and every key of the type
    virtual py::dict GetDictionary() const;
    //! true if the item's data are consistent; errorString receives the problem otherwise
    virtual bool CheckPreAssembleConsistency(const MainSystem& /*mainSystem*/, std::string& /*errorString*/) const { return true; }
    virtual py::object GetParameter(const std::string& parameterName) const;
    //! stores one parameter; change holds the item counts its item numbers are checked against and
    //! receives whether the change needs a new assembly
    virtual void SetParameter(const std::string& parameterName, const py::object& value, ParameterChange& change);
    //! the same without a system to check against (item numbers unchecked)
    void SetParameter(const std::string& parameterName, const py::object& value)
    {
        ParameterChange unchecked;
        SetParameter(parameterName, value, unchecked);
    }
};

// ---------------------------------------------------------------------------
//! Python-facing node
class MainNode : public MainItemBase<MainNode>
{
public:
    virtual CNode* GetCNode() const;
    virtual void SetCNode(CNode* item);
    virtual VisualizationNode* GetVisualizationNode() const;
    virtual void SetVisualizationNode(VisualizationNode* item);
    //! view on the node's initial coordinates (assembly copies them into the initial state)
    virtual LinkedDataVector GetInitialVector() const;
    //! view on the node's initial velocities; base: user error and an empty view
    virtual LinkedDataVector GetInitialVector_t() const;
    //! output variable of the computational node: float, numpy array, or -1 after a report
    virtual py::object GetOutputVariable(OutputVariableType variableType, ConfigurationType configuration) const;
    virtual py::object CallFunction(const std::string& functionName, const py::dict& arguments) const;
};

// ---------------------------------------------------------------------------
//! Python-facing object
class MainObject : public MainItemBase<MainObject>
{
public:
    virtual CObject* GetCObject() const;
    virtual void SetCObject(CObject* item);
    virtual VisualizationObject* GetVisualizationObject() const;
    virtual void SetVisualizationObject(VisualizationObject* item);
    virtual py::object GetOutputVariable(OutputVariableType variableType) const;
    virtual py::object GetOutputVariableConnector(OutputVariableType variableType, const MarkerDataStructure& markerData) const;
    virtual py::object GetOutputVariableBody(OutputVariableType variableType, const Vector3D& localPosition, ConfigurationType configuration) const;
    virtual py::object GetOutputVariableSuperElement(OutputVariableType variableType, Index meshNodeNumber, ConfigurationType configuration) const;
    //! Node::Type flags every node of the object must carry
    virtual Node::Type GetRequestedNodeType() const;
    virtual py::object CallFunction(const std::string& functionName, const py::dict& arguments) const;
};

//! base of all Python-facing bodies
class MainObjectBody : public MainObject
{
public:
    //! GetCObject as a body
    virtual CObjectBody* GetCObjectBody() const;
    //! new list of the global ODE2 indices of the body's nodes
    virtual ArrayIndex GetODE2LTG() const;
};

//! base of all Python-facing connectors, joints and contacts
class MainObjectConnector : public MainObject
{
public:
    //! GetCObject as a connector
    virtual CObjectConnector* GetCObjectConnector() const;
    virtual ArrayIndex GetMarkerNumbers() const;
    virtual void SetMarkerNumbers(const ArrayIndex& markerNumbers);
};

// ---------------------------------------------------------------------------
//! Python-facing marker
class MainMarker : public MainItemBase<MainMarker>
{
public:
    virtual CMarker* GetCMarker() const;
    virtual void SetCMarker(CMarker* item);
    virtual VisualizationMarker* GetVisualizationMarker() const;
    virtual void SetVisualizationMarker(VisualizationMarker* item);
};

//! Python-facing load
class MainLoad : public MainItemBase<MainLoad>
{
public:
    virtual CLoad* GetCLoad() const;
    virtual void SetCLoad(CLoad* item);
    virtual VisualizationLoad* GetVisualizationLoad() const;
    virtual void SetVisualizationLoad(VisualizationLoad* item);
    //! the load at time t: a float for a scalar load, else a numpy array of 3 values
    virtual py::object GetLoadValues(const MainSystem& mainSystem, Real t) const;
};

//! Python-facing sensor
class MainSensor : public MainItemBase<MainSensor>
{
public:
    virtual CSensor* GetCSensor() const;
    virtual void SetCSensor(CSensor* item);
    virtual VisualizationSensor* GetVisualizationSensor() const;
    virtual void SetVisualizationSensor(VisualizationSensor* item);
    //! the sensor's values: a float for one value, else a numpy array
    virtual py::object GetSensorValues(const CSystemData& systemData, ConfigurationType configuration) const;
};

extern template class MainItemBase<MainNode>;
extern template class MainItemBase<MainObject>;
extern template class MainItemBase<MainMarker>;
extern template class MainItemBase<MainLoad>;
extern template class MainItemBase<MainSensor>;
