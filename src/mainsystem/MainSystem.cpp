// MainSystem: structure, reset, and the item operations that need no item factory.
#include "mainsystem/MainSystem.h"
#include "foundation/ErrorReporting.h"
#include "pyinterface/PyConversions.h"
#include "pyinterface/SystemIntegrity.h"
#include "system/CNode.h"
#include "system/CSystem.h"
#include "mainsystem/MainSystemContainer.h"

#include <stdexcept>

namespace {
// Returns a new reference that the caller owns and must release. The Python error of a failed
// allocation is cleared because the failure travels on as a C++ exception, which would otherwise
// leave a second, pending error behind.
PyObject* NewDictionary()
{
    PyObject* d = PyDict_New();
    if (d == nullptr) {
        PyErr_Clear();
        throw std::runtime_error("Could not allocate dict object!");
    }
    return d;
}

// The implicit upcast needs the complete class, which is known here. A null pointer stays null.
// The constructor publishes the address of this function.
const MainSystemBase* BaseOfMainSystem(const MainSystem* mainSystem) { return mainSystem; }
} // namespace

// With a count of 3, number 2 passes and number 3 is reported. With a count of 0 no number from 0
// upwards passes.
bool MainSystem::NumberBelowCount(Index number, Index count, const char* message)
{
    // Comes before the comparison, so that a number returned by a reader that failed is neither
    // used nor reported a second time.
    if (PyErr_Occurred()) { return false; }
    if (number >= count) {
        PyError(std::string(message) + std::to_string(number));
        return false;
    }
    return true;
}

MainSystem::MainSystem()
{
    // Every construction stores the same address, so creating further systems changes nothing for
    // those who already read it.
    tobrel::mainSystemBaseOf.store(&BaseOfMainSystem, std::memory_order_release);
    variables = NewDictionary();
    // A constructor that throws never reaches its destructor, so the first dictionary has to be
    // released by hand when the second cannot be made.
    try {
        sys = NewDictionary();
    } catch (...) {
        Py_DECREF(variables);
        throw;
    }
}

py::object MainSystem::GetPythonObject() const
{
    // the script's own object when it is alive (pybind11 finds the registered instance)
    return py::cast(const_cast<MainSystem*>(this), py::return_value_policy::reference);
}

bool MainSystem::CheckSystemIntegrity(const CSystem& system) const { return tobrel::CheckSystemIntegrity(system, *this); }

void MainSystem::AssembleInitializeSystemCoordinates(CSystem& system) const
{
    tobrel::AssembleInitializeSystemCoordinates(system, mainSystemData);
}

std::string MainSystem::RetiredText(const char* what)
{
    // The first character of what is read, so it must point to a string, not be null. An empty one
    // also drops the dot after the class name.
    return std::string("MainSystem") + (*what ? std::string(".") + what : std::string()) +
           ": this system was deleted by SystemContainer.Reset() (or with its container) and is not linked to a computational system any "
           "more; use a system of SystemContainer.AddSystem()";
}

// Hands back a reference to the member pointer itself, not a copy, so that SetVariables and SetSys
// can exchange the dictionary in place through ReplaceReference. The sign of a released dictionary
// is the null pointer; the retired flag is not consulted.
PyObject*& MainSystem::LiveDictionary(PyObject*& dictionary, const char* what) const
{
    if (dictionary == nullptr) { throw std::runtime_error(RetiredText(what)); }
    return dictionary;
}

// Chosen by GetVariables and GetSys, where the members are const: the caller can borrow the
// dictionary but cannot exchange it.
PyObject* const& MainSystem::LiveDictionary(PyObject* const& dictionary, const char* what) const
{
    if (dictionary == nullptr) { throw std::runtime_error(RetiredText(what)); }
    return dictionary;
}

void MainSystem::Retire()
{
    // Set outside the condition below, so the system counts as retired even when its dictionaries
    // cannot be released here.
    retired = true;
    // what the script stored here may be large; it goes with the system (the interpreter lock is held
    // wherever a container resets; without it the references are left to the interpreter's end)
    if (Py_IsInitialized() && PyGILState_Check()) {
        PyErrorKeeper keeper; // a destructor the release runs must not meet a pending error
        // Py_CLEAR sets the member to null before it drops the reference. Script code that runs
        // during the release and comes back to this system therefore meets the refusal of
        // LiveDictionary, not a dying dictionary.
        Py_CLEAR(sys);
        Py_CLEAR(variables);
    }
}

MainSystem::~MainSystem()
{
    // Python objects may only be released while the interpreter lives
    if (Py_IsInitialized()) {
        // The pointers are null after Retire has released them, hence the variant that accepts
        // null.
        Py_XDECREF(sys);
        Py_XDECREF(variables);
    }
    sys = nullptr;
    variables = nullptr;
}

void MainSystem::Reset()
{
    // Both refusals come before the first change, so a refused reset leaves items, states and
    // flags as they were.
    if (CSystem::RefuseWhileDrawing("MainSystem::Reset")) { return; }
    if (CSystem::RefuseWhileBeingSolved(cSystem, "MainSystem::Reset")) { return; }
    {
        // the build lock keeps a render pass off the items while they go; it is never held
        // while dataLock is taken (a rebuild takes them the other way round)
        tobrel::LockGuard build(visualizationSystem.buildLock);
        // Done for an unlinked system too; only the steps on the computational system depend on
        // the link.
        mainSystemData.Reset();
        if (cSystem) {
            cSystem->GetSystemData().Reset();
            cSystem->ResetUserFunctions();
            cSystem->SetSystemIsConsistent(false); // also clears the CData mirror and postProcessDataReady
            cSystem->SetItemsAssembled(false);
            cSystem->GetPostProcessData().postProcessDataReady.store(false, std::memory_order_release);
            cSystem->GetPostProcessData().Reset();
        }
        visualizationSystem.lastUpdateCounter.store(0, std::memory_order_release);
        if (cSystem) {
            PostProcessData& data = cSystem->GetPostProcessData();
            // The request flag is withdrawn under its own lock, taken inside the build lock. Code
            // that takes both must keep this order, or two threads could wait for each other.
            tobrel::LockGuard guard(data.accessUserFunctionDrawing);
            data.requestUserFunctionDrawing.store(false, std::memory_order_release);
        }
        visualizationSystem.vSystemData.Reset();
        interactiveMode = false;
    }
    // Stands after the block so that buildLock has already been released. Moving it inside would
    // risk the lock order described above.
    visualizationSystem.graphicsData.FlushData();
}

bool MainSystem::OutputsAvailable(const char* operation) const
{
    // A system without a computational system passes, as there is no assembly state to ask for.
    // True therefore does not prove that cSystem is set.
    if (cSystem == nullptr || cSystem->AreItemsAssembled()) { return true; }
    PyError(std::string("MainSystem::") + operation +
            ": the system is not assembled (items were added since the last assembly, or it failed); call mbs.Assemble() first");
    return false;
}

void MainSystem::MarkAsChanged()
{
    if (cSystem) { cSystem->SetSystemIsConsistent(false); }
}

// Overload resolution prefers this function to the template for objects, so the parameter setters
// reach it without a case distinction. One of two notes is issued: the body note for an object
// with the Body flag, else the general one. A null item or an object that is no body takes the
// second way.
void MainSystem::NoteParametersChanged(const MainObject* item)
{
    const CObject* object = item ? item->GetCObject() : nullptr;
    if (cSystem && object && HasAnyFlag(object->GetType(), CObjectType::Body)) {
        cSystem->GetSystemData().NoteBodyParametersChanged();
        return;
    }
    NoteItemParametersChanged();
}

// Preferred to the empty template for nodes only. Does nothing for an unlinked system, a null node
// or a change that needs no copy.
void MainSystem::CopyIntoAssembledStates(const MainNode* node, AssembledCopy which)
{
    if (cSystem && node && which != AssembledCopy::none) { tobrel::CopyNodeValueIntoStates(*cSystem, *node, which); }
}

void MainSystem::NoteItemParametersChanged()
{
    if (cSystem) { cSystem->GetSystemData().NoteItemParametersChanged(); }
}

void MainSystem::SendRedrawSignal()
{
    if (cSystem) { cSystem->GetPostProcessData().SendRedrawSignal(); }
}

void MainSystem::WaitForUserToContinue()
{
    if (CSystem::RefuseWhileDrawing("MainSystem::WaitForUserToContinue")) { return; }
    if (cSystem) { cSystem->GetPostProcessData().WaitForUserToContinue(); }
}

void MainSystem::InteractiveModeActions()
{
    // Assembly comes before the signal, so that the redraw is asked for once the states cover the
    // new items. With the mode off nothing is assembled here, and OutputsAvailable refuses outputs
    // after an add until the script assembles.
    if (interactiveMode && cSystem) {
        cSystem->Assemble(*this);
        SendRedrawSignal();
    }
}

// ---------------------------------------------------------------------------
// outputs
py::object MainSystem::GetNodeOutputVariable(const py::object& nodeNumber, OutputVariableType variableType,
                                             ConfigurationType configuration) const
{
    Index number = PyObject2NodeIndex(nodeNumber);
    const auto& nodes = mainSystemData.GetMainNodes();
    // Checked before the assembly state, so a wrong number is reported as such even in a system
    // not yet assembled. A negative number gets past this test and is refused by GetItem below.
    if (!NumberBelowCount(number, nodes.NumberOfItems(), "MainSystem::GetNodeOutputVariable: invalid access to node number ")) {
        return ReportedResult();
    }
    if (!OutputsAvailable("GetNodeOutput")) { return ReportedResult(); }
    return nodes.GetItem(number)->GetOutputVariable(variableType, configuration);
}

Index MainSystem::GetNodeODE2Index(const py::object& nodeNumber) const
{
    Index number = PyObject2NodeIndex(nodeNumber);
    const auto& nodes = mainSystemData.GetMainNodes();
    // The bound is tested here directly because this member returns a plain Index: failure is -1,
    // not the ReportedResult() of the members that return Python objects.
    if (number >= nodes.NumberOfItems()) {
        PyError("MainSystem::GetNodeODE2Index: invalid access to node number " + std::to_string(number) + " (index does not exist)");
        return -1;
    }
    const CNode* cNode = nodes.GetItem(number)->GetCNode();
    if (cNode == nullptr) { return -1; } // GetCNode has reported
    // a node without ODE2 coordinates (a ground point) owns no index, though it is numbered with the ODE2 nodes
    if (!HasAnyFlag(cNode->GetNodeGroup(), CNodeGroup::ODE2variables) || cNode->GetNumberOfODE2Coordinates() == 0) {
        PyError("MainSystem::GetNodeODE2Index: invalid access to node number " + std::to_string(number) + ": not an ODE2 node");
        return -1;
    }
    return cNode->GetGlobalODE2CoordinateIndex();
}

py::object MainSystem::GetLoadValues(const py::object& loadNumber) const
{
    Index number = PyObject2LoadIndex(loadNumber);
    const auto& loads = mainSystemData.GetMainLoads();
    if (!NumberBelowCount(number, loads.NumberOfItems(), "MainSystem::GetLoadValues: invalid access to load number ")) {
        return ReportedResult();
    }
    // An unlinked system has no CData, so its loads are evaluated at time 0. Unlike the node
    // output, this needs no assembled system.
    Real t = mainSystemData.GetCData() ? mainSystemData.GetCData()->currentState.time : 0.;
    return loads.GetItem(number)->GetLoadValues(*this, t);
}

// A snapshot for one parameter change: the counts hold only as long as no item is added or
// removed, so it is taken anew for each call. The setters pass it to the item's SetParameter and
// afterwards read from it whether assembly is needed, which key caused that and what to copy into
// the states.
ParameterChange MainSystem::ParameterChangeOfSystem(const char* operation) const
{
    ParameterChange change;
    // The array is indexed by the value of PyIndexKind, so a new kind needs its own entry here.
    change.itemCounts[static_cast<int>(PyIndexKind::Node)] = mainSystemData.GetMainNodes().NumberOfItems();
    change.itemCounts[static_cast<int>(PyIndexKind::Object)] = mainSystemData.GetMainObjects().NumberOfItems();
    change.itemCounts[static_cast<int>(PyIndexKind::Marker)] = mainSystemData.GetMainMarkers().NumberOfItems();
    change.itemCounts[static_cast<int>(PyIndexKind::Load)] = mainSystemData.GetMainLoads().NumberOfItems();
    change.itemCounts[static_cast<int>(PyIndexKind::Sensor)] = mainSystemData.GetMainSensors().NumberOfItems();
    change.beingSolved = cSystem != nullptr && cSystem->IsBeingSolved();
    change.operation = operation;
    return change;
}

// ---------------------------------------------------------------------------
// parameters: a get reads the list with the constant checked access, a set with the writable one
// (a change of what the system is assembled from marks it as changed)
#define TOBREL_ITEM_PARAMETERS(Kind, kindWord, Reader, List)                                                                      \
    py::object MainSystem::Get##Kind##Parameter(const py::object& itemNumber, const std::string& parameterName) const            \
    {                                                                                                                             \
        Index number = Reader(itemNumber);                                                                                        \
        const auto& items = mainSystemData.List();                                                                                \
        if (!NumberBelowCount(number, items.NumberOfItems(), "MainSystem::Get" #Kind "Parameter: invalid access to " kindWord " number ")) { \
            return ReportedResult();                                                                                                  \
        }                                                                                                                         \
        return items.GetItem(number)->GetParameter(parameterName);                                                                \
    }                                                                                                                             \
    void MainSystem::Set##Kind##Parameter(const py::object& itemNumber, const std::string& parameterName, const py::object& value) \
    {                                                                                                                             \
        Index number = Reader(itemNumber);                                                                                        \
        auto& items = mainSystemData.List();                                                                                      \
        if (!NumberBelowCount(number, items.NumberOfItems(), "MainSystem::Set" #Kind "Parameter: invalid access to " kindWord " number ")) { \
            return;                                                                                                               \
        }                                                                                                                         \
        ParameterChange change = ParameterChangeOfSystem("MainSystem::Set" #Kind "Parameter");                                   \
        {                                                                                                                         \
            tobrel::LockGuard build(visualizationSystem.buildLock); /* a render pass never reads a half-written item */        \
            items.GetItem(number)->SetParameter(parameterName, value, change);                                                    \
        }                                                                                                                         \
        if (change.needsAssembly) { /* solves refuse until the next Assemble(), naming the first such change */                \
            if (cSystem) {                                                                                                        \
                cSystem->NoteChangeNeedingAssembly("parameter '" + change.assemblyKey + "' of " kindWord " " + std::to_string(number) + \
                                                   " set by MainSystem::Set" #Kind "Parameter");                                 \
            }                                                                                                                     \
        }                                                                                                                         \
        else { CopyIntoAssembledStates(items.GetItem(number), change.assembledCopy); } /* the next solve starts from it */        \
        NoteParametersChanged(items.GetItem(number));                                                                    \
    }

// Each use defines one Get and one Set member. A set checks the number, takes the snapshot, writes
// the item under the build lock and only then, with the lock released, either notes that assembly
// is needed or copies the value into the states; both ways end in NoteParametersChanged. The kind
// of item selects the overloads of the last steps. In a system with 5 nodes, SetNodeParameter with
// number 5 reports "MainSystem::SetNodeParameter: invalid access to node number 5" and changes
// nothing.
TOBREL_ITEM_PARAMETERS(Node, "node", PyObject2NodeIndex, GetMainNodes)
TOBREL_ITEM_PARAMETERS(Object, "object", PyObject2ObjectIndex, GetMainObjects)
TOBREL_ITEM_PARAMETERS(Marker, "marker", PyObject2MarkerIndex, GetMainMarkers)
TOBREL_ITEM_PARAMETERS(Load, "load", PyObject2LoadIndex, GetMainLoads)
TOBREL_ITEM_PARAMETERS(Sensor, "sensor", PyObject2SensorIndex, GetMainSensors)
#undef TOBREL_ITEM_PARAMETERS
