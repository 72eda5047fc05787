// Defaults of the Python-facing item bases: reports and neutral values.
#include "pyinterface/MainItemBase.h"
#include "system/CNode.h"
#include "system/CObject.h"
#include "system/CLoad.h"
#include "system/CSensor.h"
#include "foundation/ErrorReporting.h"
#include "pyinterface/PyConversions.h"

#include <pybind11/numpy.h>

// Gives the Python-facing items their base behaviour: names, reports with neutral results for
// operations a derived type does not supply, and the reading of computed values. A read fetches
// the linked computational item, stops if it is null, lets the item fill a vector and converts
// that for Python. The output variable getters also check the requested type, and for objects the
// kind, before anything is computed. Errors reported during a computation surface at the
// conversion, so the computing calls return no status. The link accessors here return null after
// their report, which is why each read tests the pointer first.
py::object OutputVector2PyObject(const Vector& value)
{
    tobrel::RaiseIfErrorPending(); // a computation that reported gives no value
    // The size alone decides the Python type: one number becomes a float, three become an array of
    // shape (3,), and an empty vector becomes an array of length 0.
    if (value.NumberOfItems() == 1) { return py::float_(value[0]); }
    py::array_t<Real> array(static_cast<py::ssize_t>(value.NumberOfItems()));
    // The unchecked view tests the dimension once and then skips the bounds test per element, so
    // the loop must run over the same count the array was created with.
    auto items = array.mutable_unchecked<1>();
    for (Index i = 0; i < value.NumberOfItems(); i++) { items(i) = value[i]; }
    return std::move(array);
}

namespace {
//! text of a single output variable type (its member name), or its number
std::string OutputVariableTypeText(OutputVariableType variableType)
{
    // A null from the table lookup means there is no name for this value; the number then keeps
    // the message usable.
    if (const char* text = EnumName(outputVariableTypeTable, variableType)) { return text; }
    return std::to_string(FlagBits(variableType));
}
} // namespace

// ---------------------------------------------------------------------------
// the defaults the five kinds share: each reports in its kind's words

namespace {
//! the words of a kind's reports: the start of the refusals ("Invalid call to MainNode::"), the type
//! name its base answers and whether that answer is reported
template <class TMain> struct KindWords;
// The primary template is only declared, so a kind without its own specialization fails to compile
// instead of reporting with wrong words.
template <> struct KindWords<MainNode> {
    static constexpr const char* nameWord = "node"; //!< the start of default names
    static constexpr const char* call = "Invalid call to MainNode::";
    static constexpr const char* baseTypeName = "Node::Invalid";
    static constexpr bool typeNameReported = true;
};
// Objects answer their base type name without a report. ObjectWord calls GetTypeName while an
// error text is being built, and a report from there would get in the way of the one being
// written.
template <> struct KindWords<MainObject> {
    static constexpr const char* nameWord = "object"; //!< the start of default names
    static constexpr const char* call = "Illegal call to MainObject::";
    static constexpr const char* baseTypeName = "CObject";
    static constexpr bool typeNameReported = false;
};
template <> struct KindWords<MainMarker> {
    static constexpr const char* nameWord = "marker"; //!< the start of default names
    static constexpr const char* call = "Invalid call to MainMarker::";
    static constexpr const char* baseTypeName = "MainMarker::Invalid";
    static constexpr bool typeNameReported = true;
};
template <> struct KindWords<MainLoad> {
    static constexpr const char* nameWord = "load"; //!< the start of default names
    static constexpr const char* call = "Invalid call to MainLoad::";
    static constexpr const char* baseTypeName = "MainLoad::Invalid";
    static constexpr bool typeNameReported = true;
};
template <> struct KindWords<MainSensor> {
    static constexpr const char* nameWord = "sensor"; //!< the start of default names
    static constexpr const char* call = "Invalid call to MainSensor::";
    static constexpr const char* baseTypeName = "MainSensor::Invalid";
    static constexpr bool typeNameReported = true;
};

// Callers go on to return a neutral value after this, so they do not depend on the report leaving
// the function. For a node and "GetDictionary" the text is "Invalid call to
// MainNode::GetDictionary".
template <class TMain> void Refuse(const char* operation) { SysError(std::string(KindWords<TMain>::call) + operation); }
} // namespace

// The caller owns the returned object. It is created as the kind class TMain itself, whatever the
// type of this item, and receives nothing but the name; a name held as text is duplicated, so the
// two items share no storage.
template <class TMain> TMain* MainItemBase<TMain>::GetClone() const
{
    TMain* item = new TMain();
    item->name = name;
    return item;
}

// A name kept as a number is spelled anew on each call: stored bits 25 give 25 >> 1 = 12 and, for
// a node, "node12".
template <class TMain> std::string MainItemBase<TMain>::GetName() const { return name.Text(KindWords<TMain>::nameWord); }
// Must use the same kind word as GetName and HasName, because a default name is stored without its
// word. For a node "node12" is kept as (12 << 1) | 1 = 25, while "node012" has a leading zero and
// is kept as text.
template <class TMain> void MainItemBase<TMain>::SetName(const std::string& text) { name.Assign(text, KindWords<TMain>::nameWord); }
template <class TMain> bool MainItemBase<TMain>::HasName(const std::string& text) const { return name.Equals(text, KindWords<TMain>::nameWord); }

template <class TMain> const char* MainItemBase<TMain>::GetTypeName() const
{
    // The constant is known at compile time for each kind; where it is true the name is still
    // returned after the report, so the result is never null.
    if (KindWords<TMain>::typeNameReported) { Refuse<TMain>("GetTypeName"); }
    return KindWords<TMain>::baseTypeName;
}

template <class TMain> void MainItemBase<TMain>::SetWithDictionary(const py::dict&) { Refuse<TMain>("SetWithDictionary"); }

template <class TMain> py::dict MainItemBase<TMain>::GetDictionary() const
{
    Refuse<TMain>("GetDictionary");
    return ReportedResult<py::dict>();
}

template <class TMain> py::object MainItemBase<TMain>::GetParameter(const std::string&) const
{
    Refuse<TMain>("GetParameter");
    // A default py::object holds a null pointer, not None, so C++ callers must not use it as a
    // value.
    return py::object();
}

// The change record is left untouched, so a refused call asks for no new assembly.
template <class TMain> void MainItemBase<TMain>::SetParameter(const std::string&, const py::object&, ParameterChange&)
{
    Refuse<TMain>("SetParameter(...)");
}

// The member definitions live in this source file, so other translation units link against these
// instantiations. They must follow the KindWords specializations and the definitions above; a
// further kind needs both a specialization and a line here.
template class MainItemBase<MainNode>;
template class MainItemBase<MainObject>;
template class MainItemBase<MainMarker>;
template class MainItemBase<MainLoad>;
template class MainItemBase<MainSensor>;

// the accessors of the linked items, named after the kind
#define TOBREL_MAIN_ITEM_LINKS(KIND)                                                                               \
    C##KIND* Main##KIND::GetC##KIND() const                                                                         \
    {                                                                                                               \
        Refuse<Main##KIND>("GetC" #KIND);                                                                           \
        return nullptr;                                                                                             \
    }                                                                                                               \
    void Main##KIND::SetC##KIND(C##KIND*) { Refuse<Main##KIND>("SetC" #KIND); }                                     \
    Visualization##KIND* Main##KIND::GetVisualization##KIND() const                                                 \
    {                                                                                                               \
        Refuse<Main##KIND>("GetVisualization" #KIND);                                                               \
        return nullptr;                                                                                             \
    }                                                                                                               \
    void Main##KIND::SetVisualization##KIND(Visualization##KIND*) { Refuse<Main##KIND>("SetVisualization" #KIND); }

// Expands to GetCNode, SetCNode, GetVisualizationNode and SetVisualizationNode of MainNode. The
// getters report and return null; the setters report and drop the pointer, neither storing nor
// deleting it, so ownership stays with the caller.
TOBREL_MAIN_ITEM_LINKS(Node)
TOBREL_MAIN_ITEM_LINKS(Object)
TOBREL_MAIN_ITEM_LINKS(Marker)
TOBREL_MAIN_ITEM_LINKS(Load)
TOBREL_MAIN_ITEM_LINKS(Sensor)
#undef TOBREL_MAIN_ITEM_LINKS

// ---------------------------------------------------------------------------
// MainNode
LinkedDataVector MainNode::GetInitialVector() const
{
    // Reported as a user error, unlike the refusals above, which go through SysError; the result
    // is an empty vector.
    PyError("Node does not support GetInitialVector functionality");
    return LinkedDataVector();
}

LinkedDataVector MainNode::GetInitialVector_t() const
{
    PyError("Node does not support GetInitialVector_t functionality");
    return LinkedDataVector();
}

py::object MainNode::GetOutputVariable(OutputVariableType variableType, ConfigurationType configuration) const
{
    const CNode* cNode = GetCNode();
    if (cNode == nullptr) { return ReportedResult(); } // GetCNode has reported
    // Tested before the computation, so the node is not asked for a variable it does not list.
    if (!HasAnyFlag(cNode->GetOutputVariableTypes(), variableType)) {
        PyError("Invalid OutputVariableType in MainNode::GetOutputVariable: '" + OutputVariableTypeText(variableType) + "'");
        return ReportedResult();
    }
    Vector value;
    // The vector starts empty and the node fills it; an error reported in here is raised by the
    // conversion that follows.
    cNode->GetOutputVariable(variableType, configuration, value);
    return OutputVector2PyObject(value);
}

py::object MainNode::CallFunction(const std::string&, const py::dict&) const
{
    PyError("Node does not support CallFunction(...) functionality");
    return py::object();
}

// ---------------------------------------------------------------------------
// MainObject

// Output variables of objects: the type must be offered by the computational
// object; one value goes to Python as a float, several as a numpy array.
namespace {
// The type name is appended directly, so an object that keeps the base name reads as
// "ObjectCObject".
std::string ObjectWord(const MainObject& object) { return std::string("Object") + object.GetTypeName(); }
} // namespace

py::object MainObject::GetOutputVariable(OutputVariableType variableType) const
{
    const CObject* object = GetCObject();
    if (object == nullptr) { return ReportedResult(); }
    // Connectors are turned away before the variable type is looked at: their values are computed
    // from marker data, which this call does not receive. GetOutputVariableConnector takes it as
    // an argument.
    if (HasAnyFlag(object->GetType(), CObjectType::Connector)) {
        SysError("GetOutputVariable may not be called for Connector");
        return ReportedResult();
    }
    if (!HasAnyFlag(object->GetOutputVariableTypes(), variableType)) {
        PyError(std::string("Invalid OutputVariableType in MainObject::GetOutputVariable: '") + GetOutputVariableTypeString(variableType) + "'");
        return ReportedResult();
    }
    Vector value;
    object->GetOutputVariable(variableType, value);
    return OutputVector2PyObject(value);
}

py::object MainObject::GetOutputVariableConnector(OutputVariableType variableType, const MarkerDataStructure& markerData) const
{
    const CObject* object = GetCObject();
    if (object == nullptr) { return ReportedResult(); }
    // The variable type is tested before the kind, so an object that is no connector and lacks the
    // type gets the message about the type.
    if (!HasAnyFlag(object->GetOutputVariableTypes(), variableType)) {
        PyError(ObjectWord(*this) + " has no OutputVariableType '" + GetOutputVariableTypeString(variableType) + "'");
        return ReportedResult();
    }
    const CObjectConnector* connector = dynamic_cast<const CObjectConnector*>(object);
    // Both tests are needed: the cast gives access to the connector's method, and the flag is what
    // the object declares itself to be. An object that passes only one of them is refused.
    if (connector == nullptr || !HasAnyFlag(object->GetType(), CObjectType::Connector)) {
        SysError("GetOutputVariableConnector may only be called for Connector");
        return ReportedResult();
    }
    Vector value;
    connector->GetOutputVariableConnector(variableType, markerData, value);
    return OutputVector2PyObject(value);
}

py::object MainObject::GetOutputVariableBody(OutputVariableType variableType, const Vector3D& localPosition, ConfigurationType configuration) const
{
    const CObject* object = GetCObject();
    if (object == nullptr) { return ReportedResult(); }
    const CObjectBody* body = dynamic_cast<const CObjectBody*>(object);
    // Here the kind is tested first, so an object that is not a body is told so even if it also
    // lacks the variable type.
    if (body == nullptr || !HasAnyFlag(object->GetType(), CObjectType::Body)) {
        PyError("Incalid call to GetOutputVariableBody(...) for " + ObjectWord(*this) + ": access to objects of type 'Body' only");
        return ReportedResult();
    }
    if (!HasAnyFlag(object->GetOutputVariableTypes(), variableType)) {
        PyError(ObjectWord(*this) + " (a body) has no OutputVariableType '" + GetOutputVariableTypeString(variableType) + "'");
        return ReportedResult();
    }
    Vector value;
    body->GetOutputVariableBody(variableType, localPosition, configuration, value);
    return OutputVector2PyObject(value);
}

py::object MainObject::GetOutputVariableSuperElement(OutputVariableType variableType, Index meshNodeNumber, ConfigurationType configuration) const
{
    const CObject* object = GetCObject();
    if (object == nullptr) { return ReportedResult(); }
    const CObjectSuperElement* superElement = dynamic_cast<const CObjectSuperElement*>(object);
    if (superElement == nullptr || !HasAnyFlag(object->GetType(), CObjectType::SuperElement)) {
        PyError("Incalid call to GetOutputVariableSuperElement(...) for " + ObjectWord(*this) + ": access to objects of type 'SuperElement' only");
        return ReportedResult();
    }
    // The types come from the super element for this mesh node, not from the object's general list
    // as in the other getters, so the answer may depend on the mesh node number.
    if (!HasAnyFlag(superElement->GetOutputVariableTypesSuperElement(meshNodeNumber), variableType)) {
        PyError(ObjectWord(*this) + " has no OutputVariableType '" + GetOutputVariableTypeString(variableType) + "'");
        return ReportedResult();
    }
    Vector value;
    superElement->GetOutputVariableSuperElement(variableType, meshNodeNumber, configuration, value);
    return OutputVector2PyObject(value);
}

Node::Type MainObject::GetRequestedNodeType() const
{
    SysError("Illegal call to MainObject::GetRequestedNodeType");
    return Node::_None;
}

py::object MainObject::CallFunction(const std::string&, const py::dict&) const
{
    SysError("Illegal call to MainObject::CallFunction");
    return py::object();
}

CObjectBody* MainObjectBody::GetCObjectBody() const
{
    // A null from GetCObject passes through the cast as null, so a missing link ends in the same
    // report as an object that is not a body.
    CObjectBody* body = dynamic_cast<CObjectBody*>(GetCObject());
    if (body == nullptr) { SysError("Illegal call to MainObjectBody::GetCObjectBody"); }
    return body;
}

ArrayIndex MainObjectBody::GetODE2LTG() const
{
    ArrayIndex ltg;
    // Without a body the list stays empty; GetCObjectBody has already reported by then.
    if (const CObjectBody* body = GetCObjectBody()) { body->GetODE2LTGFromNodes(ltg); }
    return ltg;
}

// Does not try a cast as the body version does: this base reports and returns null even if a
// connector is linked.
CObjectConnector* MainObjectConnector::GetCObjectConnector() const
{
    SysError("Illegal call to MainObjectConnector::GetCObjectConnector");
    return nullptr;
}

ArrayIndex MainObjectConnector::GetMarkerNumbers() const
{
    SysError("Illegal call to MainObjectConnector::GetMarkerNumbers");
    // The empty list goes with a report, so by itself it does not mean a connector without
    // markers.
    return ArrayIndex();
}

void MainObjectConnector::SetMarkerNumbers(const ArrayIndex&) { SysError("Illegal call to MainObjectConnector::SetMarkerNumbers"); }

// ---------------------------------------------------------------------------
// Values of loads and sensors, the same for every type: the computational item
// computes them, Python receives a float for one value and a numpy array else.
py::object MainLoad::GetLoadValues(const MainSystem& mainSystem, Real t) const
{
    const CLoad* load = GetCLoad();
    if (load == nullptr) { return py::object(); }
    if (load->IsVector()) {
        const Vector3D v = load->GetLoadVector(mainSystem, t);
        // All three components are passed on, so a vector load reaches Python as an array of
        // length 3 even when two are zero: (0, 0, -5) stays [0, 0, -5].
        Vector values({v[0], v[1], v[2]});
        return OutputVector2PyObject(values);
    }
    const Real value = load->GetLoadValue(mainSystem, t);
    // The scalar path does not pass through OutputVector2PyObject, so it has to raise a pending
    // error itself before the value is handed out.
    tobrel::RaiseIfErrorPending();
    return py::float_(value);
}

py::object MainSensor::GetSensorValues(const CSystemData& systemData, ConfigurationType configuration) const
{
    const CSensor* sensor = GetCSensor();
    if (sensor == nullptr) { return py::object(); }
    Vector values;
    // The sensor determines how many values there are, and with that whether Python sees a float
    // or an array.
    sensor->GetSensorValues(systemData, values, configuration);
    return OutputVector2PyObject(values);
}
