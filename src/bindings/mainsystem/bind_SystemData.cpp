// Python class SystemData: the live view of one system's items, coordinates of
// the five configurations, times and local-to-global lists. Every getter copies,
// every setter checks the size and copies; nothing is shared with Python.
#include "foundation/ErrorReporting.h"
#include "foundation/OutputStream.h"
#include "foundation/Vector.h"
#include "foundation/BindingTools.h"
#include "bindings/registration.h"
#include "system/CSystemData.h"
#include "pyinterface/MainSystemData.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace {

// Binds one system's data to Python mostly through constant tables: a row pairs Python names and
// docstrings with a pointer to a state vector or list accessor, and RegisterSystemData loops over
// the rows to create the methods. At call time a coordinate method first resolves the linked
// system, then the state of the requested configuration, then the vector its row points to. Reads
// end in Vector2NumPy and writes in SetStateVector. The whole-state calls reuse the coordinate
// rows by position, so the order of that table matters. The item counts and Info read the main
// item lists directly and need no linked system.
typedef ResizableVector CSystemState::*StateVector;

// Marked noreturn so that callers can dereference the pointer right after their null check without
// a further return path.
[[noreturn]] void ThrowNoSystem()
{
    tobrel::ThrowRuntimeError("SystemData: no system linked to this SystemData; use mbs.systemData of a system created with SystemContainer.AddSystem()");
}

// Turns the possibly null link into a reference, so that the read-only members need no check of
// their own. The reference stays owned by the system and is meant for use within one call.
const CSystemData& LinkedCSystemData(const MainSystemData& data)
{
    const CSystemData* cSystemData = data.GetCSystemData();
    if (cSystemData == nullptr) { ThrowNoSystem(); }
    return *cSystemData;
}

//! read-only state of configuration; throws for _None, EndOfEnumList and other values
const CSystemState& GetCSystemStateConst(const MainSystemData& data, ConfigurationType configuration)
{
    // The link is tested before the configuration: an unlinked SystemData reports the missing
    // system even if the configuration is invalid too.
    const CSystemState* state = LinkedCSystemData(data).GetCData().GetSystemState(configuration);
    if (state == nullptr) { tobrel::ThrowRuntimeError("ERROR: no valid configurationType in MainSystemData::GetCSystemState (const)"); }
    return *state;
}

//! writable state of configuration; throws for _None, EndOfEnumList and other values
CSystemState& GetCSystemState(MainSystemData& data, ConfigurationType configuration)
{
    // The link check is repeated here because LinkedCSystemData hands out a const reference, which
    // gives no write access to the state.
    CSystemData* cSystemData = data.GetCSystemData();
    if (cSystemData == nullptr) { ThrowNoSystem(); }
    CSystemState* state = cSystemData->GetCData().GetSystemState(configuration);
    if (state == nullptr) { tobrel::ThrowRuntimeError("ERROR: no valid configurationType in MainSystemData::GetCSystemState"); }
    return *state;
}

// Copies into an array with its own memory, so an array kept by a script does not change when the
// solver later advances the state, and writing to it does not reach the system. An empty vector
// gives an array of length 0.
py::array_t<Real> Vector2NumPy(const VectorBase<Real>& vector)
{
    tobrel::RaiseIfErrorPending(); // no array while an error is pending
    py::array_t<Real> array(static_cast<py::ssize_t>(vector.NumberOfItems()));
    // The dimension is checked once here; the element accesses in the loop are then unchecked.
    // This holds because the array was created with exactly the number of items the loop runs
    // over.
    auto items = array.mutable_unchecked<1>();
    for (Index i = 0; i < vector.NumberOfItems(); i++) { items(i) = vector[i]; }
    return array;
}

//! the setter of one state vector: same size only, values copied; the vector keeps its size
void SetStateVector(MainSystemData& data, const std::vector<Real>& coordinates, ConfigurationType configuration, StateVector member,
                    const char* sizeMessage)
{
    // Must stay a reference: the assignment at the end writes through it into the system's own
    // state.
    ResizableVector& target = GetCSystemState(data, configuration).*member;
    // Compared before anything is written, so a refused call leaves the vector as it was. For
    // example, 5 values for a vector of 6 items raise sizeMessage and all 6 old values remain.
    if (static_cast<Index>(coordinates.size()) != target.NumberOfItems()) { tobrel::ThrowRuntimeError(sizeMessage); }
    Vector values(coordinates);
    target = values;
}

//! one entry of the coordinate family: Python names, state vector and size message
struct CoordinateAccess {
    const char* getterName;
    const char* getterDoc;
    const char* setterName;
    const char* setterDoc;
    // Selects the vector within whichever CSystemState the configuration yields, so one row serves
    // all configurations.
    StateVector member;
    // Captured by the setter as a plain pointer, so it has to outlive the module's methods; the
    // string literals of the table do.
    const char* sizeMessage;
};

// Row positions are used as numbers by systemStatePositions: 0 ODE2Coords, 1 ODE2Coords_t, 2
// ODE2Coords_tt, 3 ODE1Coords, 4 AECoords, 5 dataCoords. Inserting or reordering rows requires
// adapting those positions, otherwise GetSystemState and SetSystemState exchange the wrong
// vectors.
const CoordinateAccess coordinateTable[] = {
    {"GetODE2Coordinates", "get ODE2 system coordinates (displacements) for given configuration (default: tob.ConfigurationType.Current)",
     "SetODE2Coordinates",
     "set ODE2 system coordinates (displacements) for given configuration (default: tob.ConfigurationType.Current); invalid vector size may lead to system crash!",
     &CSystemState::ODE2Coords, "SystemData::SetODE2Coords: incompatible size of vectors"},
    {"GetODE2Coordinates_t", "get ODE2 system coordinates (velocities) for given configuration (default: tob.ConfigurationType.Current)",
     "SetODE2Coordinates_t",
     "set ODE2 system coordinates (velocities) for given configuration (default: tob.ConfigurationType.Current); invalid vector size may lead to system crash!",
     &CSystemState::ODE2Coords_t, "SystemData::SetODE2Coords_t: incompatible size of vectors"},
    {"GetODE2Coordinates_tt", "get ODE2 system coordinates (accelerations) for given configuration (default: tob.ConfigurationType.Current)",
     "SetODE2Coordinates_tt",
     "set ODE2 system coordinates (accelerations) for given configuration (default: tob.ConfigurationType.Current); invalid vector size may lead to system crash!",
     &CSystemState::ODE2Coords_tt, "SystemData::SetODE2Coords_tt: incompatible size of vectors"},
    {"GetODE1Coordinates", "get ODE1 system coordinates (displacements) for given configuration (default: tob.ConfigurationType.Current)",
     "SetODE1Coordinates",
     "set ODE1 system coordinates (displacements) for given configuration (default: tob.ConfigurationType.Current); invalid vector size may lead to system crash!",
     &CSystemState::ODE1Coords, "SystemData::SetODE1Coords: incompatible size of vectors"},
    {"GetAECoordinates", "get algebraic equations (AE) system coordinates for given configuration (default: tob.ConfigurationType.Current)",
     "SetAECoordinates",
     "set algebraic equations (AE) system coordinates for given configuration (default: tob.ConfigurationType.Current); invalid vector size may lead to system crash!",
     &CSystemState::AECoords, "SystemData::SetAECoords: incompatible size of vectors"},
    {"GetDataCoordinates", "get system data coordinates for given configuration (default: tob.ConfigurationType.Current)", "SetDataCoordinates",
     "set system data coordinates for given configuration (default: tob.ConfigurationType.Current); invalid vector size may lead to system crash!",
     &CSystemState::dataCoords, "SystemData::SetDataCoords: incompatible size of vectors"},
};

//! positions of the coordinate table read and written by Get/SetSystemState, in list order
const int systemStatePositions[5] = {0, 1, 3, 4, 5};

//! one entry of the local-to-global family
struct LTGAccess {
    const char* name;
    const char* docString;
    // Const accessor of CSystemData, called on the linked system at each request, so the lists are
    // looked up anew rather than remembered from registration.
    const PackedIndexLists& (CSystemData::*list)() const;
    const char* errorMessage;
};

// The rows differ only in accessor and texts; unlike the coordinate table, nothing refers to them
// by position.
const LTGAccess ltgTable[] = {
    {"GetObjectLTGODE2",
     "get local-to-global coordinate mapping (list of global coordinate indices) for ODE2 coordinates; only available after Assemble()",
     &CSystemData::GetLocalToGlobalODE2, "GetObjectLTGODE2: illegal index"},
    {"GetObjectLTGODE1",
     "get local-to-global coordinate mapping (list of global coordinate indices) for ODE1 coordinates; only available after Assemble()",
     &CSystemData::GetLocalToGlobalODE1, "GetObjectLTGODE1: illegal index"},
    {"GetObjectLTGAE",
     "get local-to-global coordinate mapping (list of global coordinate indices) for algebraic equations (AE) coordinates; only available after Assemble()",
     &CSystemData::GetLocalToGlobalAE, "GetObjectLTGAE: illegal index"},
    {"GetObjectLTGData",
     "get local-to-global coordinate mapping (list of global coordinate indices) for data coordinates; only available after Assemble()",
     &CSystemData::GetLocalToGlobalData, "GetObjectLTGData: illegal index"},
};

// Works for any item type whose GetDictionary result Python can turn into a string. The number
// written is the item's position in its list, counted from 0: the third node starts with "node2:"
// and its dictionary follows on an indented line.
template <typename TItem>
void AppendItemTexts(std::string& text, const char* kindWord, const ResizableArray<TItem*>& items)
{
    for (Index i = 0; i < items.NumberOfItems(); i++) {
        text += std::string(kindWord) + std::to_string(i) + ":\n    " + py::str(items[i]->GetDictionary()).cast<std::string>() + "\n";
    }
}

// Collects the whole text before writing, so an exception from one item's dictionary leaves no
// partial listing in the output. A system without items prints nothing.
void Info(const MainSystemData& data)
{
    std::string text;
    AppendItemTexts(text, "node", data.GetMainNodes());
    AppendItemTexts(text, "object", data.GetMainObjects());
    AppendItemTexts(text, "marker", data.GetMainMarkers());
    AppendItemTexts(text, "load", data.GetMainLoads());
    AppendItemTexts(text, "sensor", data.GetMainSensors());
    if (!text.empty()) { globalOutputStream << text; }
}

} // namespace

void RegisterSystemData(py::module_& m)
{
    using tobrel::CheckedCall;
    // Default arguments are converted to Python objects while the methods are being defined, so
    // ConfigurationType must already be registered with the module when this function runs.
    const auto current = ConfigurationType::Current;
    py::class_<MainSystemData> c(m, "SystemData");
    c.def(py::init<>());

    // The five counts come from the item lists of MainSystemData itself and do not pass through
    // the link check.
    c.def("NumberOfLoads", [](const MainSystemData& d) { return d.GetMainLoads().NumberOfItems(); }, "return number of loads in system");
    c.def("NumberOfMarkers", [](const MainSystemData& d) { return d.GetMainMarkers().NumberOfItems(); }, "return number of markers in system");
    c.def("NumberOfNodes", [](const MainSystemData& d) { return d.GetMainNodes().NumberOfItems(); }, "return number of nodes in system");
    c.def("NumberOfObjects", [](const MainSystemData& d) { return d.GetMainObjects().NumberOfItems(); }, "return number of objects in system");
    c.def("NumberOfSensors", [](const MainSystemData& d) { return d.GetMainSensors().NumberOfItems(); }, "return number of sensors in system");

    struct SizeAccess {
        const char* name;
        const char* docString;
        StateVector member;
    };
    static const SizeAccess sizeTable[] = {
        {"ODE2Size", "get size of ODE2 coordinate vector for given configuration (only works correctly after mbs.Assemble() )", &CSystemState::ODE2Coords},
        {"ODE1Size", "get size of ODE1 coordinate vector for given configuration (only works correctly after mbs.Assemble() )", &CSystemState::ODE1Coords},
        {"AEsize", "get size of AE coordinate vector for given configuration (only works correctly after mbs.Assemble() )", &CSystemState::AECoords},
        {"DataSize", "get size of Data coordinate vector for given configuration (only works correctly after mbs.Assemble() )", &CSystemState::dataCoords},
    };
    for (const SizeAccess& entry : sizeTable) {
        // Copied so that the lambda holds the member pointer itself and not a reference to the
        // loop's row.
        StateVector member = entry.member;
        c.def(entry.name, [member](const MainSystemData& d, ConfigurationType configuration) {
            return (GetCSystemStateConst(d, configuration).*member).NumberOfItems();
        }, entry.docString, py::arg("configurationType") = current);
    }
    // Sums the unknowns of ODE2, ODE1 and AE; velocities and data coordinates are not counted.
    // With 6 ODE2, 0 ODE1, 2 AE and 3 data coordinates the result is 8.
    c.def("SystemSize", [](const MainSystemData& d, ConfigurationType configuration) {
        return GetCSystemStateConst(d, configuration).ODE2Coords.NumberOfItems() + GetCSystemStateConst(d, configuration).ODE1Coords.NumberOfItems() +
               GetCSystemStateConst(d, configuration).AECoords.NumberOfItems();
    }, "get size of System coordinate vector for given configuration (only works correctly after mbs.Assemble() )", py::arg("configurationType") = current);

    c.def("GetTime", [](MainSystemData& d, ConfigurationType configuration) { return GetCSystemState(d, configuration).time; },
          "get configuration dependent time.", py::arg("configurationType") = current);
    // Changes the time of the chosen configuration only; its coordinates and the other
    // configurations keep their values.
    c.def("SetTime", [](MainSystemData& d, Real newTime, ConfigurationType configuration) { GetCSystemState(d, configuration).time = newTime; },
          "set configuration dependent time; use this access with care, e.g. in user-defined solvers.", py::arg("newTime"),
          py::arg("configurationType") = current);

    c.def("Info", CheckedCall<void(const MainSystemData&)>(&Info), "print detailed system information for every item; for short information use print(mbs)");

    // Each row yields a getter and a setter. Their keyword is "configuration", while the size and
    // time members use "configurationType"; scripts may pass either by name, so these names are
    // part of the interface.
    for (const CoordinateAccess& entry : coordinateTable) {
        StateVector member = entry.member;
        const char* sizeMessage = entry.sizeMessage;
        c.def(entry.getterName, [member](const MainSystemData& d, ConfigurationType configuration) {
            return Vector2NumPy(GetCSystemStateConst(d, configuration).*member);
        }, entry.getterDoc, py::arg("configuration") = current);
        // The argument is converted to a vector of Real before the lambda runs, so a value that is
        // no sequence of numbers is refused without touching the state.
        c.def(entry.setterName, [member, sizeMessage](MainSystemData& d, const std::vector<Real>& coordinates, ConfigurationType configuration) {
            SetStateVector(d, coordinates, configuration, member, sizeMessage);
        }, entry.setterDoc, py::arg("coordinates"), py::arg("configuration") = current);
    }

    c.def("GetSystemState", [](const MainSystemData& d, ConfigurationType configuration) {
        // Resolved once, so that all five vectors come from the same state.
        const CSystemState& state = GetCSystemStateConst(d, configuration);
        py::list list;
        // Table position 2, the accelerations, is skipped: list entry 2 is read from position 3,
        // ODE1Coords.
        for (int position : systemStatePositions) { list.append(Vector2NumPy(state.*(coordinateTable[position].member))); }
        return list;
    }, "get system state for given configuration (default: tob.ConfigurationType.Current); state vectors do not include the non-state derivatives "
       "ODE1_t and ODE2_tt and the time; function is copying data - not highly efficient; format of pyList: [ODE2Coords, ODE2Coords_t, ODE1Coords, "
       "AEcoords, dataCoords]",
          py::arg("configuration") = current);
    c.def("SetSystemState", [](MainSystemData& d, const py::list& systemStateList, ConfigurationType configuration) {
        // Reads exactly entries 0 to 4 and ignores further ones. Each entry is converted, checked
        // and written before the next is read, so an error at entry 2 leaves entries 0 and 1
        // already written.
        for (Index i = 0; i < 5; i++) {
            py::object item = systemStateList[static_cast<size_t>(i)]; // IndexError past the end
            std::vector<Real> coordinates = py::cast<std::vector<Real>>(item);
            const CoordinateAccess& entry = coordinateTable[systemStatePositions[i]];
            SetStateVector(d, coordinates, configuration, entry.member, entry.sizeMessage);
        }
    }, "set system data coordinates for given configuration (default: tob.ConfigurationType.Current); invalid list of vectors / vector size may "
       "lead to system crash; write access to state vectors (but not the non-state derivatives ODE1_t and ODE2_tt and the time); function is "
       "copying data - not highly efficient; format of pyList: [ODE2Coords, ODE2Coords_t, ODE1Coords, AEcoords, dataCoords]",
          py::arg("systemStateList"), py::arg("configuration") = current);

    for (const LTGAccess& entry : ltgTable) {
        auto list = entry.list;
        const char* message = entry.errorMessage;
        c.def(entry.name, CheckedCall<std::vector<Index>(const MainSystemData&, Index)>([list, message](const MainSystemData& d, Index objectNumber) {
            // The link is checked before the object number, so an unlinked SystemData raises the
            // missing-system error for any number.
            const PackedIndexLists& lists = (LinkedCSystemData(d).*list)();
            std::vector<Index> result;
            // With 3 lists, numbers up to 2 are looked up and 3 takes the error branch. An object
            // without coordinates of this type gives an empty list.
            if (objectNumber < lists.NumberOfItems()) {
                const ArrayIndex& ltg = lists[objectNumber]; // a negative number is refused here
                for (Index k = 0; k < ltg.NumberOfItems(); k++) { result.push_back(ltg[k]); }
            } else {
                // Nothing has been added to the result when this row's message is reported.
                PyError(message);
            }
            return result;
        }), entry.docString, py::arg("objectNumber"));
    }
}
