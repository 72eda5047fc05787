// Python class MainSystem: the system a script builds and solves ("mbs"). The
// members forward to MainSystem and its CSystem; the binding adds the flag
// properties, the stop-flag entries, the system user functions and the text
// representation. A MainSystem made by Python's constructor is linked to no
// computational system: every member that needs one refuses with a user error.
#include "foundation/ErrorReporting.h"
#include "foundation/BindingTools.h"
#include "bindings/registration.h"
#include "system/CSystem.h"
#include "mainsystem/MainSystem.h"
#include "mainsystem/MainSystemContainer.h"
#include "mainsystem/SystemSummary.h"

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

//! the computational system of mbs; a user error (raised at once) if mbs has none
CSystem& LinkedCSystem(const MainSystem& mbs)
{
    // The link is looked up on each call and not kept by the binding, so a system that loses its
    // computational system between two calls is refused at the next one.
    CSystem* cSystem = mbs.GetCSystem();
    if (cSystem == nullptr) {
        // Two cases share the null pointer: a retired system reports the text made by RetiredText,
        // any other one, such as a MainSystem() made in a script, gets the hint to
        // SystemContainer.AddSystem().
        PyError(mbs.retired ? MainSystem::RetiredText("")
                            : "MainSystem: this system is not linked to a computational system; create systems with SystemContainer.AddSystem()");
        // PyError returns to its caller, so the throw is what keeps the null pointer from being
        // dereferenced below. error_already_set takes over the Python error that is set at this
        // moment, hence the order: first PyError, then the throw.
        throw py::error_already_set();
    }
    // Callers may use the reference without a test: a missing system has left through the
    // exception.
    return *cSystem;
}

//! the computational system of mbs for an operation that must wait while it is being solved; null after a user error
CSystem* UnsolvedCSystem(const MainSystem& mbs, const char* operation)
{
    // The link is tested first, because that failure throws, while a refusal further down only
    // leaves an error pending and gives null. Callers therefore test for null but never see an
    // unlinked system.
    CSystem& cSystem = LinkedCSystem(mbs);
    // RefuseWhileBeingSolved returns true when it refuses. The operation name completes the text,
    // e.g. "SetPreStepUserFunction" gives "MainSystem::SetPreStepUserFunction". The caller must
    // return at once on null, and the CheckedCall around it then raises the pending error.
    return CSystem::RefuseWhileBeingSolved(&cSystem, std::string("MainSystem::") + operation) ? nullptr : &cSystem;
}

//! the computational system of mbs for an assembly step, which waits while this system is being solved (at any depth
//! of nested runs) and while it is being drawn (the render pass over its items waits for a drawing function of it);
//! other systems may be assembled meanwhile. Null after a user error
CSystem* UnsolvedCSystemForAssembly(const MainSystem& mbs, const char* operation)
{
    // As in UnsolvedCSystem, an unlinked system throws here, before the two refusals look at the
    // system's state.
    CSystem& cSystem = LinkedCSystem(mbs);
    const std::string name = std::string("MainSystem::") + operation;
    // The || stops at the first refusal, so a system that is both being solved and being drawn
    // reports one error, the one about solving.
    if (CSystem::RefuseWhileBeingSolved(&cSystem, name) || CSystem::RefuseWhileBeingDrawn(&cSystem, name)) { return nullptr; }
    return &cSystem;
}

//! the computational system of mbs for a separate step of assembly: as for an assembly, and only when the items
//! pass the integrity check that Assemble() makes first (the steps trust the items' sizes); null after a user error
CSystem* CheckedCSystemForAssemblyStep(const MainSystem& mbs, const char* operation)
{
    // The refusals come before the integrity check, so the items are not examined while a solver
    // or the render pass is working with them.
    CSystem* cSystem = UnsolvedCSystemForAssembly(mbs, operation);
    // The null test must stand first, as the check is a member call on cSystem. The check is
    // repeated for each separate step, because a script may have added or modified items since the
    // previous one.
    if (cSystem == nullptr || !cSystem->CheckSystemIntegrity(mbs)) { return nullptr; }
    return cSystem;
}

//! member of MainSystem that needs the computational system, ending through RaiseIfErrorPending
template <typename R, typename... A>
auto Linked(R (MainSystem::*f)(A...))
{
    // The signature is spelled out for CheckedCall, so pybind11 sees the parameter types of the
    // member itself, with MainSystem& in front as Python's self. The member pointer f is captured
    // by value because the lambda outlives this function.
    return tobrel::CheckedCall<R(MainSystem&, A...)>([f](MainSystem& mbs, A... a) -> R {
        // Called for its exception only; the returned reference is dropped. With an unlinked
        // system the member itself is never entered.
        LinkedCSystem(mbs);
        // A is the declared parameter type, so forward passes a const reference on as a reference
        // and moves a parameter taken by value.
        return (mbs.*f)(std::forward<A>(a)...);
    });
}
// A pointer to a const member function is a type of its own and does not match the template above,
// so const members need this overload. It differs only in taking the system as const.
template <typename R, typename... A>
auto Linked(R (MainSystem::*f)(A...) const)
{
    return tobrel::CheckedCall<R(const MainSystem&, A...)>([f](const MainSystem& mbs, A... a) -> R {
        LinkedCSystem(mbs);
        return (mbs.*f)(std::forward<A>(a)...);
    });
}

//! a Python callable held by a C++ function object; released with the interpreter lock taken
struct PyCallableHolder {
    // Owns one reference to the callable. Changing or dropping it alters a Python reference count,
    // which is allowed only with the interpreter lock held.
    py::function function;
    // Takes the callable by value and moves it in, so the only count change is the copy made by
    // the caller, who holds the lock at that time.
    explicit PyCallableHolder(py::function f) : function(std::move(f)) {}
    // Copying is forbidden because it would raise the reference count wherever a C++ function
    // object happens to be copied, possibly without the lock. The function objects share one
    // holder through a shared_ptr instead.
    PyCallableHolder(const PyCallableHolder&) = delete;
    PyCallableHolder& operator=(const PyCallableHolder&) = delete;
    // Runs when the last copy of the function object dies, which may be on a thread without the
    // interpreter lock or after Python has shut down; the two branches cover these cases.
    ~PyCallableHolder()
    {
        if (Py_IsInitialized()) {
            // Taking the lock is also correct on a thread that already holds it, since
            // gil_scoped_acquire nests.
            py::gil_scoped_acquire gil;
            // The reference is dropped here by assigning an empty function, while gil is still
            // alive. Left to the member's own destructor, it would be dropped after this block,
            // when the lock may already be given back.
            function = py::function();
        } else {
            // release() gives up the pointer without lowering the count and leaves the member
            // empty, so the member's destructor, which runs next, has nothing to do.
            function.release(); // the interpreter is gone: nothing may be touched
        }
    }
};

//! Python receives the system by reference: the existing mbs object, or a non-owning one
py::object MainSystemToPython(const MainSystem& mbs)
{
    // pybind11 does not carry const over to Python, so a user function can call the modifying
    // members on the mbs it receives. A non-owning object is valid only as long as the C++ system
    // exists. The caller must hold the interpreter lock.
    return py::cast(&mbs, py::return_value_policy::reference);
}

// Turns the Python callable into the function object that CSystem stores. Python's None arrives as
// an empty optional and gives an empty function object, which is how a script takes its user
// function away again.
PreStepUserFunction MakePreStepUserFunction(const std::optional<py::function>& f)
{
    if (!f) { return PreStepUserFunction(); }
    // One holder is shared by all copies of the lambda: the lambda must stay copyable to fit into
    // a function object, and PyCallableHolder is not. The Python reference goes with the last
    // copy.
    auto holder = std::make_shared<PyCallableHolder>(*f);
    return [holder](const MainSystem& mbs, Real t) -> bool {
        // The lock must be taken before the next line, which already creates Python objects for
        // mbs and t. The temporaries of that line, including the returned Python object, are
        // destroyed before gil gives the lock back.
        py::gil_scoped_acquire gil;
        // The result is converted by truth value. A user function without a return statement
        // yields None, which becomes false and so asks for a stop after the current step. A Python
        // exception in the function leaves the lambda as a C++ exception.
        return holder->function(MainSystemToPython(mbs), t).cast<bool>();
    };
}

// Same construction as MakePreStepUserFunction, with the same meaning of None and the same shared
// holder; only the result type differs.
PostNewtonUserFunction MakePostNewtonUserFunction(const std::optional<py::function>& f)
{
    if (!f) { return PostNewtonUserFunction(); }
    auto holder = std::make_shared<PyCallableHolder>(*f);
    return [holder](const MainSystem& mbs, Real t) -> std::array<Real, 2> {
        py::gil_scoped_acquire gil;
        // The result must be a sequence of exactly two numbers, list or tuple; another length or a
        // missing return value makes the cast throw. For example [0.5, -1] means a discontinuous
        // error of 0.5 without a recommended step size, and [0, 0] asks for the minimum step size.
        return holder->function(MainSystemToPython(mbs), t).cast<std::array<Real, 2>>();
    };
}

// Does not use LinkedCSystem, so that an unlinked system can still be printed; an exception from
// __repr__ would also disturb interactive sessions and debuggers.
std::string MainSystemRepresentation(const MainSystem& mbs)
{
    // Null tells SystemSummaryString that there is no computational data; the summary is then made
    // from the main system data alone.
    const CSystemData* cSystemData = mbs.GetCSystem() ? &mbs.GetCSystem()->GetSystemData() : nullptr;
    return "<systemData: \n" + SystemSummaryString(mbs.GetMainSystemData(), cSystemData) +
           "\nFor details see mbs.systemData, mbs.sys and mbs.variables\n>\n";
}

// A short name for the binding class, needed because the registration functions below and their
// pointers in the table take it as parameter.
typedef py::class_<MainSystem> MainSystemClass;

// The adjacent literals form one string, and line breaks appear in the help text only where \n is
// written. The text names members by their Python names, so renaming a member in the registration
// means changing it here too.
const char* mainSystemDoc =
    "MainSystem: one multibody system, by convention named mbs; made by SystemContainer.AddSystem().\n"
    "Through it a script adds, reads and modifies the items of the system (AddNode, AddObject, AddMarker, AddLoad, AddSensor "
    "and their Get.../Modify.../Get...Parameter/Set...Parameter siblings), assembles the system (Assemble), reaches its "
    "coordinates (systemData), attaches the system user functions that the solvers call (SetPreStepUserFunction, "
    "SetPostNewtonUserFunction) and talks to the render window (SendRedrawSignal, WaitForUserToContinue, the render stop flag). "
    "Systems are handed to the solve functions of SystemContainer (TimeIntegrationSolve, StaticSolve) and to the solver classes "
    "(MainSolverStatic, MainSolverImplicitSecondOrder, MainSolverExplicit).\n"
    "Item types and their keys: GetNodeDefaults(typeName), GetObjectDefaults, GetMarkerDefaults, GetLoadDefaults and "
    "GetSensorDefaults return every key of a type with its default; the items reference (docs/items.md) lists every type "
    "with its keys, output variables and user functions.\n"
    "A MainSystem() made directly is linked to no computational system and is not usable; script data belongs into the "
    "dictionaries variables and sys.";

//! appended to the docstrings of the five add members: where the type names and keys are found
const std::string itemTypesHint =
    "; the dictionary names its type under the type key (nodeType, objectType, markerType, loadType, sensorType); "
    "Get...Defaults(typeName) (e.g. GetObjectDefaults('MassPoint')) returns every key of a type with its default (a required "
    "key shows a placeholder value there), and the items reference (docs/items.md) lists every type name with its keys, "
    "output variables and user functions";

//! the members shared by the five item kinds, in registration order
struct ItemKindMembers {
    // The table below fills these fields by position. Many neighbours are plain const char*, so
    // two swapped texts would still compile and only show up as wrong names in Python; a new field
    // must be added at the same place in all five rows.
    const char* addName;
    const char* addDoc;
    // The member pointer types must match the declarations in MainSystem exactly, const included,
    // as no conversion takes place between them. A changed signature there needs the same change
    // here, for all five kinds.
    py::object (MainSystem::*add)(const py::object&);
    const char* numberName;
    const char* numberArg;
    const char* numberDoc;
    py::object (MainSystem::*number)(const std::string&) const;
    const char* getName;
    // Keyword name of the item number, shared by the get, modify, get-parameter and set-parameter
    // members; changing it breaks scripts that pass the number by keyword.
    const char* itemNumberArg;
    const char* getDoc;
    py::dict (MainSystem::*get)(const py::object&);
    const char* modifyName;
    // Keyword name of the dictionary, used by the modify member only; the add members all take
    // pyObject.
    const char* dictArg;
    const char* modifyDoc;
    void (MainSystem::*modify)(const py::object&, const py::dict&);
    const char* defaultsName;
    const char* defaultsDoc;
    // Works from a type name and not from an existing item, so it can be asked before anything has
    // been added.
    py::dict (MainSystem::*defaults)(const std::string&);
    const char* getParameterName;
    const char* getParameterDoc;
    py::object (MainSystem::*getParameter)(const py::object&, const std::string&) const;
    const char* setParameterName;
    const char* setParameterDoc;
    void (MainSystem::*setParameter)(const py::object&, const std::string&, const py::object&);
    //! members of this kind only, registered between the defaults and the parameter members
    void (*registerOutputs)(MainSystemClass&);
};

// The address of this function stands at the end of the node row; RegisterItemMembers calls it
// while it works on that row.
void RegisterNodeOutputs(MainSystemClass& c)
{
    // pybind11 converts the default value ConfigurationType::Current to a Python object right
    // here, at registration. The enumeration must therefore be registered before this class
    // (RegisterEnumerationsSystem), otherwise importing the module fails. The same holds for the
    // other defaults of this type below.
    c.def("GetNodeOutput", Linked(&MainSystem::GetNodeOutputVariable),
          "get the ouput of the node specified with the OutputVariableType; default configuration = 'current'; output may be scalar or array (e.g. "
          "displacement vector)",
          py::arg("nodeNumber"), py::arg("variableType"), py::arg("configuration") = ConfigurationType::Current);
    // Bound with Checked: errors left pending are raised, but the wrapper makes no link test of
    // its own, in contrast to Linked.
    c.def("GetNodeODE2Index", tobrel::Checked(&MainSystem::GetNodeODE2Index),
          "get index in the global ODE2 coordinate vector for the first node coordinate of the specified node", py::arg("nodeNumber"));
}

// Stands in the marker row, which has no members of its own. With an empty function instead of a
// null pointer, the loop can call registerOutputs without a test.
void RegisterNoOutputs(MainSystemClass&) {}
void RegisterObjectOutputs(MainSystemClass& c)
{
    // Takes no configuration argument, unlike the two members below, since this output exists for
    // the current configuration only.
    c.def("GetObjectOutput", Linked(&MainSystem::GetObjectOutputVariable),
          "get object's current output variable from object number (type ObjectIndex) and OutputVariableType; can only be computed for "
          "tob.ConfigurationType.Current configuration!",
          py::arg("objectNumber"), py::arg("variableType"));
    // localPosition has no default and stands before configuration, so a script must give it even
    // when it wants the current configuration.
    c.def("GetObjectOutputBody", Linked(&MainSystem::GetObjectOutputVariableBody),
          "get body's output variable from object number (type ObjectIndex) and OutputVariableType",
          py::arg("objectNumber"), py::arg("variableType"), py::arg("localPosition"),
          py::arg("configuration") = ConfigurationType::Current);
    // The C++ member carries the prefix Py, the Python name does not; the string given here is
    // what scripts depend on.
    c.def("GetObjectOutputSuperElement", Linked(&MainSystem::PyGetObjectOutputVariableSuperElement),
          "get output variable from mesh node number of object with type SuperElement (GenericODE2, FFRF, FFRFreduced - CMS) with specific "
          "OutputVariableType; the meshNodeNumber is the object's local node number, not the global node number!",
          py::arg("objectNumber"), py::arg("variableType"), py::arg("meshNodeNumber"),
          py::arg("configuration") = ConfigurationType::Current);
}
// A sensor has one set of values, so no OutputVariableType is passed, only the configuration with
// its default.
void RegisterSensorOutputs(MainSystemClass& c)
{
    c.def("GetSensorValues", Linked(&MainSystem::GetSensorValues),
          "get sensors's values for configuration; can be a scalar or vector-valued return value!",
          py::arg("sensorNumber"), py::arg("configuration") = ConfigurationType::Current);
}

// Load values are asked for by load number alone; there is neither a variable type nor a
// configuration to choose.
void RegisterLoadOutputs(MainSystemClass& c)
{
    c.def("GetLoadValues", Linked(&MainSystem::GetLoadValues),
          "Get current load values, specifically if user-defined loads are used; can be scalar or vector-valued return value", py::arg("loadNumber"));
}

// One row per item kind, read strictly in the field order of ItemKindMembers. In the node row,
// "nodeNumber" follows "GetNode" and so becomes itemNumberArg, which makes it the keyword of
// GetNode, ModifyNode, GetNodeParameter and SetNodeParameter alike. A row holds only literals and
// addresses; the hint on item types is appended later, during registration.
const ItemKindMembers itemKinds[] = {
    {"AddNode",
     "add a node with nodeDefinition from Python node class; returns (global) node index (type NodeIndex) of newly added node; use int(nodeIndex) to "
     "convert to int, if needed (but not recommended in order not to mix up index types of nodes, objects, markers, ...)",
     &MainSystem::AddNode, "GetNodeNumber", "nodeName", "get node's number by name (string)", &MainSystem::GetNodeNumber, "GetNode", "nodeNumber",
     "get node's dictionary by node number (type NodeIndex)", &MainSystem::GetNode, "ModifyNode", "nodeDict",
     "modify node's dictionary by node number (type NodeIndex)", &MainSystem::ModifyNode, "GetNodeDefaults",
     "get node's default values for a certain nodeType as (dictionary)", &MainSystem::GetNodeDefaults, "GetNodeParameter",
     "get nodes's parameter from node number (type NodeIndex) and parameterName; parameter names can be found for the specific items in the items "
     "reference (docs/items.md)",
     &MainSystem::GetNodeParameter, "SetNodeParameter",
     "set parameter 'parameterName' of node with node number (type NodeIndex) to value; parameter names can be found for the specific items in the "
     "items reference (docs/items.md)",
     &MainSystem::SetNodeParameter, &RegisterNodeOutputs},
    {"AddObject",
     "add an object with objectDefinition from Python object class; returns (global) object number (type ObjectIndex) of newly added object",
     &MainSystem::AddObject, "GetObjectNumber", "objectName", "get object's number by name (string)", &MainSystem::GetObjectNumber, "GetObject",
     "objectNumber", "get object's dictionary by object number (type ObjectIndex)", &MainSystem::GetObject, "ModifyObject", "objectDict",
     "modify object's dictionary by object number (type ObjectIndex)", &MainSystem::ModifyObject, "GetObjectDefaults",
     "get object's default values for a certain objectType as (dictionary)", &MainSystem::GetObjectDefaults, "GetObjectParameter",
     "get objects's parameter from object number (type ObjectIndex) and parameterName; parameter names can be found for the specific items in the "
     "items reference (docs/items.md)",
     &MainSystem::GetObjectParameter, "SetObjectParameter",
     "set parameter 'parameterName' of object with object number (type ObjectIndex) to value; parameter names can be found for the specific items in "
     "the items reference (docs/items.md)",
     &MainSystem::SetObjectParameter, &RegisterObjectOutputs},
    {"AddMarker",
     "add a marker with markerDefinition from Python marker class; returns (global) marker number (type MarkerIndex) of newly added marker",
     &MainSystem::AddMarker, "GetMarkerNumber", "markerName", "get marker's number by name (string)", &MainSystem::GetMarkerNumber, "GetMarker",
     "markerNumber", "get marker's dictionary by index", &MainSystem::GetMarker, "ModifyMarker", "markerDict", "modify marker's dictionary by index",
     &MainSystem::ModifyMarker, "GetMarkerDefaults", "get marker's default values for a certain markerType as (dictionary)",
     &MainSystem::GetMarkerDefaults, "GetMarkerParameter",
     "get markers's parameter from markerNumber and parameterName; parameter names can be found for the specific items in the items reference (docs/items.md)",
     &MainSystem::GetMarkerParameter, "SetMarkerParameter",
     "set parameter 'parameterName' of marker with markerNumber to value; parameter names can be found for the specific items in the items reference (docs/items.md)",
     &MainSystem::SetMarkerParameter, &RegisterNoOutputs},
    {"AddLoad", "add a load with loadDefinition from Python load class; returns (global) load number (type LoadIndex) of newly added load",
     &MainSystem::AddLoad, "GetLoadNumber", "loadName", "get load's number by name (string)", &MainSystem::GetLoadNumber, "GetLoad", "loadNumber",
     "get load's dictionary by index", &MainSystem::GetLoad, "ModifyLoad", "loadDict", "modify load's dictionary by index", &MainSystem::ModifyLoad,
     "GetLoadDefaults", "get load's default values for a certain loadType as (dictionary)", &MainSystem::GetLoadDefaults, "GetLoadParameter",
     "get loads's parameter from loadNumber and parameterName; parameter names can be found for the specific items in the items reference (docs/items.md)",
     &MainSystem::GetLoadParameter, "SetLoadParameter",
     "set parameter 'parameterName' of load with loadNumber to value; parameter names can be found for the specific items in the items reference (docs/items.md)",
     &MainSystem::SetLoadParameter, &RegisterLoadOutputs},
    {"AddSensor",
     "add a sensor with sensor definition from Python sensor class; returns (global) sensor number (type SensorIndex) of newly added sensor",
     &MainSystem::AddSensor, "GetSensorNumber", "sensorName", "get sensor's number by name (string)", &MainSystem::GetSensorNumber, "GetSensor",
     "sensorNumber", "get sensor's dictionary by index", &MainSystem::GetSensor, "ModifySensor", "sensorDict", "modify sensor's dictionary by index",
     &MainSystem::ModifySensor, "GetSensorDefaults", "get sensor's default values for a certain sensorType as (dictionary)",
     &MainSystem::GetSensorDefaults, "GetSensorParameter",
     "get sensors's parameter from sensorNumber and parameterName; parameter names can be found for the specific items in the items reference (docs/items.md)",
     &MainSystem::GetSensorParameter, "SetSensorParameter",
     "set parameter 'parameterName' of sensor with sensorNumber to value; parameter names can be found for the specific items in the items reference (docs/items.md)",
     &MainSystem::SetSensorParameter, &RegisterSensorOutputs},
};

// Each row yields seven common members, 35 for the five kinds. The kinds' own functions add two
// for nodes, three for objects, one for loads and one for sensors, which gives 42 in total.
void RegisterItemMembers(MainSystemClass& c)
{
    using tobrel::Checked;
    for (const ItemKindMembers& kind : itemKinds) {
        // The joined docstring is a temporary that lives until the end of this statement; that is
        // enough, as pybind11 copies the texts when it registers a function. Adding goes through
        // Linked, so an unlinked system refuses before the definition is looked at.
        c.def(kind.addName, Linked(kind.add), (std::string(kind.addDoc) + itemTypesHint).c_str(), py::arg("pyObject"));
        // Looking up, reading and the defaults go through Checked, which raises pending errors but
        // does not ask for a computational system first.
        c.def(kind.numberName, Checked(kind.number), kind.numberDoc, py::arg(kind.numberArg));
        c.def(kind.getName, Checked(kind.get), kind.getDoc, py::arg(kind.itemNumberArg));
        // Modifying is tested for the link like adding. The item number keeps the keyword it has
        // in the get member.
        c.def(kind.modifyName, Linked(kind.modify), kind.modifyDoc, py::arg(kind.itemNumberArg), py::arg(kind.dictArg));
        c.def(kind.defaultsName, Checked(kind.defaults), kind.defaultsDoc, py::arg("typeName"));
        // Called in the middle of the row, so that the kind's own members are registered between
        // the defaults and the parameter members.
        kind.registerOutputs(c);
        c.def(kind.getParameterName, Checked(kind.getParameter), kind.getParameterDoc, py::arg(kind.itemNumberArg), py::arg("parameterName"));
        // value is any Python object; which types fit depends on the parameter named, so the
        // conversion is left to the member and not done by the binding.
        c.def(kind.setParameterName, Checked(kind.setParameter), kind.setParameterDoc, py::arg(kind.itemNumberArg), py::arg("parameterName"),
              py::arg("value"));
    }
}

} // namespace

// Must run after the enumerations used as default arguments are registered, because those defaults
// are converted during this call.
void RegisterMainSystem(py::module_& m)
{
    using tobrel::CheckedCall;
    MainSystemClass c(m, "MainSystem", mainSystemDoc);
    // The only constructor offered to Python; it takes no container, hence the unlinked state that
    // LinkedCSystem refuses.
    c.def(py::init<>());

    // ---- system-level methods
    c.def("Assemble", CheckedCall<void(MainSystem&)>([](MainSystem& mbs) {
              // Uses the helper without the integrity check, since Assemble() makes that check
              // itself and it would otherwise run twice. On null nothing is done, and CheckedCall
              // raises the error left by the refusal.
              if (CSystem* cSystem = UnsolvedCSystemForAssembly(mbs, "Assemble")) { cSystem->Assemble(mbs); }
          }),
          "assemble items (nodes, bodies, markers, loads, ...); Calls CheckSystemIntegrity(...), AssembleCoordinates(), AssembleLTGLists(), and "
          "AssembleInitializeSystemCoordinates()");
    // This and the two members below are the steps of Assemble as separate calls, to be made in
    // the order in which they are registered: coordinates, local-to-global lists, initial values.
    c.def("AssembleCoordinates", CheckedCall<void(MainSystem&)>([](MainSystem& mbs) {
              if (CSystem* cSystem = CheckedCSystemForAssemblyStep(mbs, "AssembleCoordinates")) {
                  // Noted before the step and not after it, so the system counts as changed even
                  // if the step ends with an exception halfway.
                  cSystem->GetSystemData().NoteAssembly(); // a step of assembly: a solver initialized before needs InitializeSolver again
                  cSystem->AssembleCoordinates();
              }
          }),
          "assemble coordinates: assign computational coordinates to nodes and constraints (algebraic variables)");
    c.def("AssembleLTGLists", CheckedCall<void(MainSystem&)>([](MainSystem& mbs) {
              // The lists refer to the global coordinates given out by AssembleCoordinates, so
              // that step has to come first.
              if (CSystem* cSystem = CheckedCSystemForAssemblyStep(mbs, "AssembleLTGLists")) {
                  cSystem->GetSystemData().NoteAssembly(); // a step of assembly: a solver initialized before needs InitializeSolver again
                  cSystem->AssembleLTGLists();
              }
          }),
          "build local-to-global (ltg) coordinate lists for objects (used to build global ODE2RHS, MassMatrix, etc. vectors and matrices) and store "
          "special object lists (body, connector, constraint, ...)");
    c.def("AssembleInitializeSystemCoordinates",
          CheckedCall<void(MainSystem&)>([](MainSystem& mbs) {
              if (CSystem* cSystem = CheckedCSystemForAssemblyStep(mbs, "AssembleInitializeSystemCoordinates")) {
                  cSystem->GetSystemData().NoteAssembly(); // a step of assembly: a solver initialized before needs InitializeSolver again
                  // Takes mbs in addition, unlike the two steps before.
                  cSystem->AssembleInitializeSystemCoordinates(mbs);
              }
          }),
          "initialize all system-wide coordinates based on initial values given in nodes");
    c.def("Reset", Linked(&MainSystem::Reset),
          "reset all lists of items (nodes, bodies, markers, loads, ...) and temporary vectors; deallocate memory");
    // Needs no computational system and reports no error: a system without a container simply
    // answers None, so a script can test for it.
    c.def("GetSystemContainer", [](const MainSystem& mbs) -> py::object {
        MainSystemContainer* container = mbs.GetSystemContainer();
        if (container == nullptr) { return py::none(); }
        // With the reference policy Python does not become the owner, so dropping the returned
        // object cannot delete the container.
        return py::cast(container, py::return_value_policy::reference); // the container's existing Python object
    }, "return the systemContainer where the mainSystem (mbs) was created");
    c.def("WaitForUserToContinue", Linked(&MainSystem::WaitForUserToContinue), "interrupt further computation until user input --> 'pause' function");
    c.def("SendRedrawSignal", Linked(&MainSystem::SendRedrawSignal),
          "this function is used to send a signal to the renderer that the scene shall be redrawn because the visualization state has been updated");
    c.def("GetRenderEngineStopFlag", CheckedCall<bool(const MainSystem&)>([](const MainSystem& mbs) {
        // The flag is atomic because it is shared between threads; the acquire here pairs with the
        // release in the setter, so what was written before the flag was set is visible to the
        // reader. LinkedCSystem gives a non-const system even for a const mbs.
        return LinkedCSystem(mbs).GetPostProcessData().stopSimulation.load(std::memory_order_acquire);
    }), "get the current stop simulation flag; true=user wants to stop simulation");
    c.def("SetRenderEngineStopFlag", CheckedCall<void(MainSystem&, bool)>([](MainSystem& mbs, bool flag) {
        // Not refused while the system is being solved, so that a user function can request a stop
        // from within the run.
        LinkedCSystem(mbs).GetPostProcessData().stopSimulation.store(flag, std::memory_order_release);
    }), "set the current stop simulation flag; set to false, in order to continue a previously user-interrupted simulation", py::arg("stopSimulation"));
    // Bound directly, without Linked or Checked, so the binding makes no link test and raises no
    // pending error for it.
    c.def("ActivateRendering", &MainSystem::ActivateRendering, "activate (flag=True) or deactivate (flag=False) rendering for this system",
          py::arg("flag") = true);
    // pybind11 accepts a callable or None here and rejects anything else with a TypeError before
    // the lambda runs. The argument has no default, so removing a function takes an explicit None.
    c.def("SetPreStepUserFunction",
          CheckedCall<void(MainSystem&, const std::optional<py::function>&)>([](MainSystem& mbs, const std::optional<py::function>& f) {
              CSystem* cSystem = UnsolvedCSystem(mbs, "SetPreStepUserFunction"); // the running function must not be replaced
              if (cSystem == nullptr) { return; }
              // The previous function object is replaced, and its callable is released through
              // PyCallableHolder once no copy is left.
              cSystem->SetPreStepUserFunction(MakePreStepUserFunction(f));
              // Hands over the address of this mbs, not a Python reference, so the binding itself
              // does not keep the mbs object alive for the user function.
              cSystem->SetUserFunctionMainSystem(&mbs);
          }),
          "Sets a user function PreStepUserFunction(mbs, t) executed at beginning of every computation step; in normal case return True; return False "
          "to stop simulation after current step",
          py::arg("userFunction"));
    c.def("SetPostNewtonUserFunction",
          CheckedCall<void(MainSystem&, const std::optional<py::function>&)>([](MainSystem& mbs, const std::optional<py::function>& f) {
              // The same refusal as for the pre-step function: replacing it during a run could
              // destroy the callable that is just being executed.
              CSystem* cSystem = UnsolvedCSystem(mbs, "SetPostNewtonUserFunction");
              if (cSystem == nullptr) { return; }
              cSystem->SetPostNewtonUserFunction(MakePostNewtonUserFunction(f));
              cSystem->SetUserFunctionMainSystem(&mbs);
          }),
          "Sets a user function PostNewtonUserFunction(mbs, t) executed after successful Newton iteration in implicit or static solvers and after step "
          "update of explicit solvers, but BEFORE PostNewton functions are called by the solver; function returns list [discontinuousError, "
          "recommendedStepSize], containing a error of the PostNewtonStep, which is compared to [solver].discontinuous.iterationTolerance. The "
          "recommendedStepSize shall be negative, if no recommendation is given, 0 in order to enforce minimum step size or a specific value to which "
          "the current step size will be reduced and the step will be repeated; use this function, e.g., to reduce step size after impact or change of "
          "data variables",
          py::arg("userFunction"));
    c.def("__repr__", &MainSystemRepresentation, "return the representation of the system, which can be, e.g., printed");

    // ---- properties
    c.def_property("systemIsConsistent",
                   CheckedCall<bool(const MainSystem&)>([](const MainSystem& mbs) { return LinkedCSystem(mbs).IsSystemConsistent(); }),
                   CheckedCall<void(MainSystem&, bool)>([](MainSystem& mbs, bool flag) { LinkedCSystem(mbs).SetSystemIsConsistent(flag); }));
    // Bound straight to the getter and setter, as this setting belongs to MainSystem and is usable
    // without a computational system.
    c.def_property("interactiveMode", &MainSystem::GetInteractiveMode, &MainSystem::SetInteractiveMode);
    // the dictionaries themselves, not copies: two readings give the same object
    c.def_property("variables", &MainSystem::GetVariables, &MainSystem::SetVariables);
    c.def_property("sys", &MainSystem::GetSys, &MainSystem::SetSys);
    // Can be set during a run, as there is no refusal while solving; a user function can thus ask
    // for a new Jacobian from inside the computation.
    c.def_property("solverSignalJacobianUpdate",
                   CheckedCall<bool(const MainSystem&)>([](const MainSystem& mbs) { return LinkedCSystem(mbs).GetSolverSignalJacobianUpdate(); }),
                   CheckedCall<void(MainSystem&, bool)>([](MainSystem& mbs, bool flag) { LinkedCSystem(mbs).SetSolverSignalJacobianUpdate(flag); }));
    // the SystemData object keeps its system alive (reference_internal), so it never outlives the items it shows
    c.def_property("systemData", py::cpp_function([](MainSystem& mbs) -> MainSystemData& { return mbs.GetMainSystemData(); },
                                                  py::return_value_policy::reference_internal),
                   CheckedCall<void(MainSystem&, const MainSystemData&)>([](MainSystem& mbs, const MainSystemData& data) {
                       // Compared by address, not by content: only the system's own data object
                       // passes, and nothing is copied. The data of a second system is refused
                       // below even if it holds equal items.
                       if (&data == &mbs.GetMainSystemData()) { return; } // e.g. mbs.systemData = mbs.systemData
                       // No throw is needed after PyError here, since nothing follows and
                       // CheckedCall raises the pending error. Having a setter at all lets the
                       // script read this explanation instead of a bare message about a read-only
                       // attribute.
                       PyError("MainSystem.systemData: a SystemData cannot be assigned; every item belongs to exactly one system; add items "
                               "with AddNode, AddObject, AddMarker, AddLoad and AddSensor");
                   }));

    // ---- item members, kind by kind
    RegisterItemMembers(c);
}
