// Item factory: name rules, creation of triples by type name and the add sequence.
#include "mainsystem/MainObjectFactory.h"
#include "mainsystem/generated/NodeTypeRegistry.h"
#include "mainsystem/generated/ObjectTypeRegistry.h"
#include "mainsystem/generated/MarkerTypeRegistry.h"
#include "mainsystem/generated/LoadTypeRegistry.h"
#include "mainsystem/generated/SensorTypeRegistry.h"
#include "foundation/ErrorReporting.h"
#include "pyinterface/PyConversions.h"
#include "pyinterface/ItemDictionaryReader.h"
#include "system/CLoad.h"
#include "system/CMarker.h"
#include "system/CNode.h"
#include "system/CObject.h"
#include "system/CSensor.h"
#include "system/CSystem.h"
#include "mainsystem/MainSystem.h"

#include <cstring>

namespace {
// Builds nodes, objects, markers, loads and sensors from Python dictionaries and enters them into
// the system. The five AddMain functions feed their own lists and accessors into one shared
// sequence: check name and type key, create the triple by type name, fill it from the dictionary,
// then append its main, C and visualization parts to three lists. A refused add returns -1 and
// leaves those lists as they were, while an exception from filling the triple passes to the caller
// after the triple is released. A triple belongs to this code until the appends; from then on the
// lists hold its pointers.
struct KindText {
    const char* word;       //!< kind word, also the default-name prefix
    const char* capitalized; //!< with its first letter in upper case
    // Dictionary key whose string value selects the concrete type, such as "nodeType".
    const char* typeKey;
};
// DictHasValidName tells the kinds apart by the addresses of these five constants, so pass them by
// reference or pointer and not as copies.
constexpr KindText nodeKind{"node", "Node", "nodeType"};
constexpr KindText objectKind{"object", "Object", "objectType"};
constexpr KindText markerKind{"marker", "Marker", "markerType"};
constexpr KindText loadKind{"load", "Load", "loadType"};
constexpr KindText sensorKind{"sensor", "Sensor", "sensorType"};

// Linear scan that stops at the first match. The list must hold no null pointers, since each item
// is dereferenced without a test.
template <typename T> bool NameExists(const ResizableArray<T*>& items, const std::string& name)
{
    for (const T* item : items) {
        if (item->HasName(name)) { return true; }
    }
    return false;
}

//! runs steps 1 to 5 of the add sequence; false (after a report) if the add must stop; typeName receives the type
bool CheckNameAndType(MainObjectFactory& factory, const MainSystem& mainSystem, const py::dict& d, const KindText& kind,
                      Index numberOfItems, std::string& typeName)
{
    // A false result of DictHasValidName has two meanings, and this flag separates them: set means
    // refuse the add, clear means no name was given.
    bool errorOccurred = false;
    bool hasName = factory.DictHasValidName(mainSystem, d, kind.word, errorOccurred);
    if (errorOccurred) { return false; }
    // Writes the default name into the caller's own Python dictionary, because py::dict is a
    // handle to it. With two nodes present the new one becomes "node2". An empty name is replaced
    // in the same way. The entry stays there even if the add is refused later.
    if (!hasName) { d["name"] = std::string(kind.word) + std::to_string(numberOfItems); }

    if (!DictContainsKey(d, kind.typeKey)) {
        PyError(std::string("Add") + kind.capitalized + ", arg:dict must contain item '" + kind.typeKey + "'");
        return false;
    }
    py::object typeValue = d[kind.typeKey];
    // The type is tested before the cast, so a number or list under the type key gives a message
    // naming the key instead of a failed conversion.
    if (!IsPyString(typeValue)) {
        PyError(std::string("Add") + kind.capitalized + ", arg:dict['" + kind.typeKey + "'] must be of string type");
        return false;
    }
    typeName = typeValue.cast<std::string>();
    return true;
}

// For a node type "Abc" the message starts "AddNode, arg:dict['nodeType'] contains invalid node
// type 'Abc'", followed by the close matches and the list of valid types.
void ReportInvalidType(const KindText& kind, const std::string& typeName)
{
    PyError(std::string("Add") + kind.capitalized + ", arg:dict['" + kind.typeKey + "'] contains invalid " + kind.word + " type '" +
            typeName + "'" + MainObjectFactory::ValidTypeNamesText(kind.word, typeName));
}

// Works for any registry table whose entries have a typeName that can construct a std::string.
template <typename TTable> std::vector<std::string> TypeNames(const TTable& table)
{
    std::vector<std::string> names;
    for (const auto& entry : table) { names.emplace_back(entry.typeName); }
    return names;
}
} // namespace

// Any kind word other than the first four selects the sensor table, so an unknown word yields the
// sensor types and no error.
std::string MainObjectFactory::ValidTypeNamesText(const std::string& kindWord, const std::string& typeName)
{
    std::vector<std::string> names;
    if (kindWord == "node") { names = TypeNames(GetNodeTypeTable()); }
    else if (kindWord == "object") { names = TypeNames(GetObjectTypeTable()); }
    else if (kindWord == "marker") { names = TypeNames(GetMarkerTypeTable()); }
    else if (kindWord == "load") { names = TypeNames(GetLoadTypeTable()); }
    else { names = TypeNames(GetSensorTypeTable()); }
    return tobrel::detail::CloseMatchText(typeName, names) + "\nvalid " + kindWord + " types: " + tobrel::detail::QuotedList(names);
}

// Returns true only for a present, non-empty, permitted and unused name. False with errorOccurred
// untouched means the name is missing or empty and the caller may choose one; false with
// errorOccurred set means the name was reported as unusable. The flag is never cleared here, so
// the caller must pass it in as false.
bool MainObjectFactory::DictHasValidName(const MainSystem& mainSystem, const py::dict& d, const char* itemTypeName, bool& errorOccurred)
{
    const KindText* kind = nullptr;
    for (const KindText* candidate : {&nodeKind, &objectKind, &markerKind, &loadKind, &sensorKind}) {
        // Text comparison, because the caller's pointer need not be the one stored in the
        // constant; after this loop comparing addresses is enough.
        if (std::strcmp(candidate->word, itemTypeName) == 0) { kind = candidate; }
    }
    if (kind == nullptr) { tobrel::ThrowRuntimeError("MainObjectFactory::DictHasValidName called for invalid case"); }

    if (!DictContainsKey(d, "name")) { return false; }
    py::object value = d["name"];
    if (!IsPyString(value)) {
        PyError(std::string("Add") + kind->capitalized + ", arg:dict['name'] must be a valid string");
        errorOccurred = true;
        return false;
    }
    std::string name = value.cast<std::string>();
    if (name.empty()) { return false; }

    const size_t wordLength = std::strlen(kind->word);
    // Reserves the pattern of the default names, so that a user's name cannot take one that is
    // generated later. For nodes "node7" and "node7abc" are refused, while "node", "nodeA" and
    // "Node7" pass. The length test comes first so that a character after the word exists.
    if (name.size() > wordLength && name.compare(0, wordLength, kind->word) == 0 && name[wordLength] >= '0' && name[wordLength] <= '9') {
        PyError(std::string("Add") + kind->capitalized + ", arg:dict['name'] may not have the format '" + kind->word + "[0-9][...]'");
        errorOccurred = true;
    }

    const MainSystemData& data = mainSystem.GetMainSystemData();
    bool exists = false;
    // Names need to be unique within one kind only: a node and a marker may share a name.
    if (kind == &nodeKind) { exists = NameExists(data.GetMainNodes(), name); }
    else if (kind == &objectKind) { exists = NameExists(data.GetMainObjects(), name); }
    else if (kind == &markerKind) { exists = NameExists(data.GetMainMarkers(), name); }
    else if (kind == &loadKind) { exists = NameExists(data.GetMainLoads(), name); }
    else { exists = NameExists(data.GetMainSensors(), name); }
    if (exists) {
        PyError(std::string("Add") + kind->capitalized + ", arg:dict['name'] '" + name + "' already exists; item not added");
        errorOccurred = true;
    }
    return !errorOccurred;
}

// ---------------------------------------------------------------------------
// creation by type name

MainNode* MainObjectFactory::CreateMainNode(MainSystem& mainSystem, const std::string& typeName)
{
    // Without a C system the node is created with a null data pointer. AddItem refuses that case
    // before it gets here, so it matters only to direct callers.
    CData* cData = mainSystem.GetCSystem() ? &mainSystem.GetCSystem()->GetSystemData().GetCData() : nullptr;
    MainNode* item = CreateMainNodeTriple(typeName, cData);
    // nodes without ODE2 coordinates have no ODE2 index to reset (the base refuses the call)
    if (item && dynamic_cast<CNodeODE2*>(item->GetCNode())) {
        item->GetCNode()->SetGlobalODE2CoordinateIndex(-1);
    }
    return item;
}

// Objects receive the whole system data, where nodes receive only its CData part.
MainObject* MainObjectFactory::CreateMainObject(MainSystem& mainSystem, const std::string& typeName)
{
    CSystemData* systemData = mainSystem.GetCSystem() ? &mainSystem.GetCSystem()->GetSystemData() : nullptr;
    return CreateMainObjectTriple(typeName, systemData);
}

// These three kinds need nothing from the system; the unnamed parameter keeps their signature in
// line with the other two. AddItem reads a null result as an unknown type name.
MainMarker* MainObjectFactory::CreateMainMarker(MainSystem&, const std::string& typeName) { return CreateMainMarkerTriple(typeName); }
MainLoad* MainObjectFactory::CreateMainLoad(MainSystem&, const std::string& typeName) { return CreateMainLoadTriple(typeName); }
MainSensor* MainObjectFactory::CreateMainSensor(MainSystem&, const std::string& typeName) { return CreateMainSensorTriple(typeName); }

// Nodes are released by the registry's own function, unlike the other four kinds, which delete
// their three parts here. Null is accepted by every overload.
void MainObjectFactory::DeleteTriple(MainNode* item)
{
    if (item) { DeleteMainNodeTriple(item); }
}

void MainObjectFactory::DeleteTriple(MainObject* item)
{
    if (!item) { return; }
    // The main item goes last, because its getters supply the pointers to the other two parts.
    delete item->GetCObject();
    delete item->GetVisualizationObject();
    delete item;
}

void MainObjectFactory::DeleteTriple(MainMarker* item)
{
    if (!item) { return; }
    delete item->GetCMarker();
    delete item->GetVisualizationMarker();
    delete item;
}

void MainObjectFactory::DeleteTriple(MainLoad* item)
{
    if (!item) { return; }
    delete item->GetCLoad();
    delete item->GetVisualizationLoad();
    delete item;
}

void MainObjectFactory::DeleteTriple(MainSensor* item)
{
    if (!item) { return; }
    delete item->GetCSensor();
    delete item->GetVisualizationSensor();
    delete item;
}

// ---------------------------------------------------------------------------
// add sequence: name, type key, triple, dictionary, then the three appends

namespace {
//! fills the triple from the dictionary; on an exception the triple is released and the exception passes on.
//! A key the item reported as unusable refuses the whole add: the triple is released and false returned.
template <typename TMain> bool FillTriple(TMain* item, const py::dict& d)
{
    // Remembers whether a Python error was already pending, so that an older error is not blamed
    // on this item.
    const bool errorBefore = PyErr_Occurred() != nullptr;
    try {
        item->SetWithDictionary(d);
    } catch (...) {
        MainObjectFactory::DeleteTriple(item);
        throw;
    }
    // Catches errors that were set in the Python interpreter without a C++ exception being thrown.
    // The error indicator is not cleared here.
    if (!errorBefore && PyErr_Occurred()) {
        MainObjectFactory::DeleteTriple(item);
        return false;
    }
    return true;
}
} // namespace

namespace {
//! steps 1 to 9 of the add sequence for any kind: getC/getV give the triple's other two items,
//! cList/vList/mainList are the three lists the item is appended to
template <typename TMain, typename TCreate, typename TGetC, typename TGetV, typename TCList, typename TVList>
Index AddItem(MainObjectFactory& factory, MainSystem& mainSystem, const py::dict& d, const KindText& kind, ResizableArray<TMain*>& mainList,
              TCreate create, TGetC getC, TGetV getV, TCList cList, TVList vList)
{
    // The count before the append, used for the default name.
    const Index n = mainList.NumberOfItems();
    std::string typeName;
    if (!CheckNameAndType(factory, mainSystem, d, kind, n, typeName)) { return -1; }
    // Must come before the creation and the appends, which dereference the C system.
    if (mainSystem.GetCSystem() == nullptr) {
        PyError(std::string("Add") + kind.capitalized + ": the system was not created by a SystemContainer; item not added");
        return -1;
    }
    TMain* item = create(typeName);
    if (item == nullptr) {
        ReportInvalidType(kind, typeName);
        return -1;
    }
    // No release is needed here: FillTriple has already deleted the triple, so item must not be
    // touched again.
    if (!FillTriple(item, d)) { return -1; }

    mainSystem.GetCSystem()->SetItemsAssembled(false); // the new item has no coordinates until the next assembly
    // The lock is held until the function returns and so covers all three appends, but not the
    // earlier reading of the dictionary.
    tobrel::LockGuard build(mainSystem.visualizationSystem.buildLock); // a render pass never sees the lists grow
    // The three parts are appended together so that one index finds the same item in each list.
    cList(mainSystem.GetCSystem()->GetSystemData()).Append(getC(item));
    vList(mainSystem.visualizationSystem.vSystemData).Append(getV(item));
    mainList.Append(item);
    // Zero-based index of the new item: with two items before the call it returns 2.
    return mainList.NumberOfItems() - 1;
}
} // namespace

// The list accessors return auto& on purpose: a plain auto would return a copy, and the append
// would be lost with it.
Index MainObjectFactory::AddMainNode(MainSystem& mainSystem, const py::dict& d)
{
    return AddItem(*this, mainSystem, d, nodeKind, mainSystem.GetMainSystemData().GetMainNodes(),
                   [&](const std::string& t) { return CreateMainNode(mainSystem, t); },
                   [](MainNode* item) { return item->GetCNode(); }, [](MainNode* item) { return item->GetVisualizationNode(); },
                   [](CSystemData& c) -> auto& { return c.GetCNodes(); },
                   [](VisualizationSystemData& v) -> auto& { return v.GetVisualizationNodes(); });
}

// The create lambda captures the system because CreateMainObject takes the system data from it.
Index MainObjectFactory::AddMainObject(MainSystem& mainSystem, const py::dict& d)
{
    return AddItem(*this, mainSystem, d, objectKind, mainSystem.GetMainSystemData().GetMainObjects(),
                   [&](const std::string& t) { return CreateMainObject(mainSystem, t); },
                   [](MainObject* item) { return item->GetCObject(); }, [](MainObject* item) { return item->GetVisualizationObject(); },
                   [](CSystemData& c) -> auto& { return c.GetCObjects(); },
                   [](VisualizationSystemData& v) -> auto& { return v.GetVisualizationObjects(); });
}

Index MainObjectFactory::AddMainMarker(MainSystem& mainSystem, const py::dict& d)
{
    return AddItem(*this, mainSystem, d, markerKind, mainSystem.GetMainSystemData().GetMainMarkers(),
                   [&](const std::string& t) { return CreateMainMarker(mainSystem, t); },
                   [](MainMarker* item) { return item->GetCMarker(); }, [](MainMarker* item) { return item->GetVisualizationMarker(); },
                   [](CSystemData& c) -> auto& { return c.GetCMarkers(); },
                   [](VisualizationSystemData& v) -> auto& { return v.GetVisualizationMarkers(); });
}

Index MainObjectFactory::AddMainLoad(MainSystem& mainSystem, const py::dict& d)
{
    return AddItem(*this, mainSystem, d, loadKind, mainSystem.GetMainSystemData().GetMainLoads(),
                   [&](const std::string& t) { return CreateMainLoad(mainSystem, t); },
                   [](MainLoad* item) { return item->GetCLoad(); }, [](MainLoad* item) { return item->GetVisualizationLoad(); },
                   [](CSystemData& c) -> auto& { return c.GetCLoads(); },
                   [](VisualizationSystemData& v) -> auto& { return v.GetVisualizationLoads(); });
}

// The kind constant and the lists must belong together: the constant decides the type key, the
// default name and which list is searched for duplicates.
Index MainObjectFactory::AddMainSensor(MainSystem& mainSystem, const py::dict& d)
{
    return AddItem(*this, mainSystem, d, sensorKind, mainSystem.GetMainSystemData().GetMainSensors(),
                   [&](const std::string& t) { return CreateMainSensor(mainSystem, t); },
                   [](MainSensor* item) { return item->GetCSensor(); }, [](MainSensor* item) { return item->GetVisualizationSensor(); },
                   [](CSystemData& c) -> auto& { return c.GetCSensors(); },
                   [](VisualizationSystemData& v) -> auto& { return v.GetVisualizationSensors(); });
}
