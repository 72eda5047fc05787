// MainSystem: the system as a Python script sees it (Python class "MainSystem").
// It pairs the computational system (CSystem, owned by the container) with the
// Python-facing items (MainSystemData), the system's visualization, two free
// Python dictionaries and the interactive-mode flag. Created and deleted only by
// its container (MainSystemContainer), or standalone by Python's constructor,
// in which case it is linked to nothing and not usable as a system.
#pragma once
#include <vector>

#include "foundation/BasicDefinitions.h"
#include "graphics/VisualizationSystem.h"
#include "foundation/ItemTypes.h"
#include "pyinterface/MainSystemData.h"
#include "system/MainSystemBase.h"

#include <pybind11/pybind11.h>
#include <string>

namespace py = pybind11;

class CSystem;
class MainSystemContainer;

class MainSystem : public MainSystemBase
{
public:
    VisualizationSystem visualizationSystem;
    MainSystemData mainSystemData;       //!< Python property "systemData"
    PyObject* variables = nullptr;       //!< free dictionary of the script (owned reference)
    PyObject* sys = nullptr;             //!< free dictionary of the module's Python code (owned reference)
    bool interactiveMode = false;        //!< every add/modify re-assembles at once
    bool retired = false;                //!< deleted by its container's Reset: a dangling handle refuses
    MainSystemContainer* mainSystemContainer = nullptr; //!< not owned; the container that created it

    //! empty lists, two new empty dictionaries; throws "Could not allocate dict object!" if Python cannot make one
    MainSystem();
    MainSystem(const MainSystem&) = delete;
    MainSystem& operator=(const MainSystem&) = delete;
    //! releases sys and variables; neither deletes items nor the CSystem (the container resets first)
    virtual ~MainSystem();

    // ---- the two free dictionaries: Python attributes "variables" and "sys" (the objects themselves);
    //      a retired system has released them and refuses both (RuntimeError) ----
    py::dict GetVariables() const { return py::reinterpret_borrow<py::dict>(LiveDictionary(variables, "variables")); }
    void SetVariables(const py::dict& d) { ReplaceReference(LiveDictionary(variables, "variables"), d); }
    py::dict GetSys() const { return py::reinterpret_borrow<py::dict>(LiveDictionary(sys, "sys")); }
    void SetSys(const py::dict& d) { ReplaceReference(LiveDictionary(sys, "sys"), d); }

    //! after its container deleted it (SystemContainer.Reset): releases the dictionaries and marks the
    //! system retired; what stays is the emptied object a Python handle may still point to
    void Retire();
    //! the text of a refusal by a retired system: "MainSystem.<what>: this system was deleted ..." ("MainSystem: ..."
    //! for an empty what)
    static std::string RetiredText(const char* what);

    // ---- structure ----
    //! deletes all items, fresh states, user functions gone, flags cleared; container link and dictionaries kept
    void Reset();
    MainSystemData& GetMainSystemData() { return mainSystemData; }
    const MainSystemData& GetMainSystemData() const final { return mainSystemData; }
    MainSystemContainer* GetSystemContainer() const { return mainSystemContainer; }
    bool GetInteractiveMode() const { return interactiveMode; }
    void SetInteractiveMode(bool flag) { interactiveMode = flag; }
    const MainSystem& GetMainSystem() const override { return *this; }
    MainSystem& GetMainSystem() override { return *this; }
    py::object GetPythonObject() const override;
    bool CheckSystemIntegrity(const CSystem& system) const override;
    void AssembleInitializeSystemCoordinates(CSystem& system) const override;
    //! true when linked to a computational system (made by a container)
    bool IsLinked() const { return cSystem != nullptr; }
    //! Python "ActivateRendering"
    void ActivateRendering(bool flag = true) { visualizationSystem.activateRendering = flag; }

    //! Python "WaitForUserToContinue": pauses until the user continues in the render window
    void WaitForUserToContinue();
    //! Python "SendRedrawSignal": updateCounter += 1, postProcessDataReady = true
    void SendRedrawSignal();
    //! clears systemIsConsistent, the CData mirror and postProcessDataReady
    void MarkAsChanged();
    //! after a change of an item's parameters: what a solver keeps of a body's terms (stiffness,
    //! damping, force, mass) is outdated (CSystemData::NoteBodyParametersChanged), and what it keeps
    //! of any item's evaluation at a state (CSystemData::NoteItemParametersChanged)
    template <typename Item>
    void NoteParametersChanged(const Item*)
    {
        NoteItemParametersChanged();
    }
    void NoteParametersChanged(const MainObject* item);
    //! after a parameter change: a node value that the assembly copied into the system's states is
    //! copied there again (tobrel::CopyNodeValueIntoStates); items of other kinds have none
    template <typename Item>
    void CopyIntoAssembledStates(const Item*, AssembledCopy)
    {
    }
    void CopyIntoAssembledStates(const MainNode* node, AssembledCopy which);
    void NoteItemParametersChanged();
    //! what a parameter change may touch in this system: its item counts, whether it is being solved
    ParameterChange ParameterChangeOfSystem(const char* operation) const;
    //! false after a user error if the states do not cover every item (see CSystem::AreItemsAssembled);
    //! operation names the refused output in the message
    bool OutputsAvailable(const char* operation) const;

    // ---- item interface (add, lookup, read, modify, defaults, parameters) ----
    py::object AddNode(const py::object& pyObject);
    py::object AddObject(const py::object& pyObject);
    py::object AddMarker(const py::object& pyObject);
    py::object AddLoad(const py::object& pyObject);
    py::object AddSensor(const py::object& pyObject);

    //! number of the first item with this name, or -1 (both as the kind's index class)
    py::object GetNodeNumber(const std::string& nodeName) const;
    py::object GetObjectNumber(const std::string& objectName) const;
    py::object GetMarkerNumber(const std::string& markerName) const;
    py::object GetLoadNumber(const std::string& loadName) const;
    py::object GetSensorNumber(const std::string& sensorName) const;

    py::dict GetNode(const py::object& nodeNumber);
    py::dict GetObject(const py::object& objectNumber);
    py::dict GetMarker(const py::object& markerNumber);
    py::dict GetLoad(const py::object& loadNumber);
    py::dict GetSensor(const py::object& sensorNumber);

    void ModifyNode(const py::object& nodeNumber, const py::dict& nodeDict);
    void ModifyObject(const py::object& objectNumber, const py::dict& objectDict);
    void ModifyMarker(const py::object& markerNumber, const py::dict& markerDict);
    void ModifyLoad(const py::object& loadNumber, const py::dict& loadDict);
    void ModifySensor(const py::object& sensorNumber, const py::dict& sensorDict);

    py::dict GetNodeDefaults(const std::string& typeName);
    py::dict GetObjectDefaults(const std::string& typeName);
    py::dict GetMarkerDefaults(const std::string& typeName);
    py::dict GetLoadDefaults(const std::string& typeName);
    py::dict GetSensorDefaults(const std::string& typeName);

    // ---- item outputs ----
    //! Python "GetNodeOutput": float, numpy array, or -1 after a report
    virtual py::object GetNodeOutputVariable(const py::object& nodeNumber, OutputVariableType variableType,
                                             ConfigurationType configuration = ConfigurationType::Current) const;
    //! first global ODE2 index of the node (-1 before assembly), or -1 after a report
    virtual Index GetNodeODE2Index(const py::object& nodeNumber) const;

    // ---- item outputs (the Python "GetObjectOutput", "GetObjectOutputBody",
    //      "GetObjectOutputSuperElement" and "GetSensorValues")
    py::object GetObjectOutputVariable(const py::object& objectNumber, OutputVariableType variableType) const;
    py::object GetObjectOutputVariableBody(const py::object& objectNumber, OutputVariableType variableType, const std::vector<Real>& localPosition, ConfigurationType configuration = ConfigurationType::Current) const;
    py::object PyGetObjectOutputVariableSuperElement(const py::object& objectNumber, OutputVariableType variableType, Index meshNodeNumber, ConfigurationType configuration = ConfigurationType::Current) const;
    py::object GetSensorValues(const py::object& sensorNumber, ConfigurationType configuration = ConfigurationType::Current);

    // ---- parameters ----
    virtual py::object GetNodeParameter(const py::object& nodeNumber, const std::string& parameterName) const;
    virtual void SetNodeParameter(const py::object& nodeNumber, const std::string& parameterName, const py::object& value);
    virtual py::object GetObjectParameter(const py::object& objectNumber, const std::string& parameterName) const;
    virtual void SetObjectParameter(const py::object& objectNumber, const std::string& parameterName, const py::object& value);
    virtual py::object GetMarkerParameter(const py::object& markerNumber, const std::string& parameterName) const;
    virtual void SetMarkerParameter(const py::object& markerNumber, const std::string& parameterName, const py::object& value);
    //! Python "GetLoadValues": the load at the current time, or -1 after a report
    virtual py::object GetLoadValues(const py::object& loadNumber) const;
    virtual py::object GetLoadParameter(const py::object& loadNumber, const std::string& parameterName) const;
    virtual void SetLoadParameter(const py::object& loadNumber, const std::string& parameterName, const py::object& value);
    virtual py::object GetSensorParameter(const py::object& sensorNumber, const std::string& parameterName) const;
    virtual void SetSensorParameter(const py::object& sensorNumber, const std::string& parameterName, const py::object& value);

    //! dictionary; throws the RetiredText of what when it was released
    PyObject*& LiveDictionary(PyObject*& dictionary, const char* what) const;
    PyObject* const& LiveDictionary(PyObject* const& dictionary, const char* what) const;

    static void ReplaceReference(PyObject*& target, const py::dict& d)
    {
        PyObject* old = target;
        target = d.inc_ref().ptr();
        Py_XDECREF(old);
    }

    //! after an add or modify: assembles and sends the redraw signal in interactive mode
    void InteractiveModeActions();
    //! the upper-bound check of every number-taking member: reports "<message><number>" and gives false when
    //! number >= count; negative numbers pass (the checked list access refuses them). False without a new
    //! report when the reader of the number has reported (an index of another kind): its error is raised
    static bool NumberBelowCount(Index number, Index count, const char* message);
};
