// Item interface of MainSystem: add, name lookup, read, modify and defaults for
// the five item kinds. Numbers are read by the kind's reader and checked against
// the count (the list access refuses negative numbers); misuse is reported and
// answered with a neutral value.
#include "foundation/ErrorReporting.h"
#include "pyinterface/IndexClasses.h"
#include "mainsystem/MainObjectFactory.h"
#include "pyinterface/PyConversions.h"
#include "system/CSystem.h"
#include "mainsystem/MainSystem.h"

#include <stdexcept>

namespace {
//! the number as an object of the kind's index class (a plain int while the classes are not registered)
py::object MakeIndexObject(PyIndexKind kind, Index number)
{
    // The keeper is a named local because it has to outlive the call below: C++ builds the return
    // value first and destroys locals afterwards, so the keeper ends only when the index object
    // exists. Callers can arrive here with an error already pending, for example an add that was
    // refused and now wants the number -1 wrapped.
    PyErrorKeeper keeper; // a reported error stays pending while the index object is made
    // Stealing takes over the reference that the call hands out, without raising the count.
    // Borrowing here would add a second reference that nobody releases, so one index object would
    // leak with every number returned.
    return py::reinterpret_steal<py::object>(tobrel::detail::NewItemIndexObject(kind, number));
}

//! the dictionary an add works on: the caller's dict itself, else what Python's dict() makes of the value
py::dict AsDictionary(const py::object& pyObject)
{
    // Borrowing raises the reference count but copies nothing, so the add works on the very object
    // the caller holds, and a change made to it on the way would be visible in the caller's dict.
    // The test also accepts subclasses of dict, which therefore keep their identity too.
    if (py::isinstance<py::dict>(pyObject)) { return py::reinterpret_borrow<py::dict>(pyObject); }
    // Other values give a fresh dictionary, independent of the caller's object. A list of pairs
    // such as [("name", "a")] becomes {"name": "a"}, while None or a plain number makes dict()
    // raise. The add methods call this inside their try block, so that error ends in their handler
    // for Python errors and is reported with the add hint.
    return py::dict(pyObject); // raises the Python error of dict() as error_already_set
}

// Shared middle part of the messages in the three handlers of the add macro. It begins and ends
// with a line break, so the text reads as "Error in AddNode(...):", then the hint on its own line,
// then "Exception message=" and the caught text. The handlers wrap it in std::string because two
// plain character pointers cannot be joined with +. The handler for unknown exceptions ends with
// the hint, as it has no text to append.
const char* const addHint = "\nCheck your python code (negative indices, invalid or undefined parameters, ...)\n";

// Finds an item by a linear scan that asks each item whether it has the name, so the cost grows
// with the number of items. No index from names to numbers is kept, which means nothing has to be
// updated when items are added or renamed. The item type is deduced from the list, but the kind is
// a separate argument that the compiler cannot check against it; the caller must pass a matching
// pair.
template <typename TMain> py::object NumberByName(const ResizableArray<TMain*>& items, const std::string& name, PyIndexKind kind)
{
    // Ascending order decides what happens with duplicate names: the lowest number wins. With the
    // names "a", "b", "b", a search for "b" fails at 0, matches at 1 and returns 1; item 2 cannot
    // be found by its name. An empty list skips the loop and goes straight to -1.
    for (Index i = 0; i < items.NumberOfItems(); i++) {
        // The position in the list is the item number, the same number that the read and modify
        // methods use to access the list.
        if (items[i]->HasName(name)) { return MakeIndexObject(kind, i); }
    }
    // A name that is not found is no error here: nothing is reported or thrown, so the caller has
    // to compare the result with -1. A refused add answers with the same number.
    return MakeIndexObject(kind, -1);
}
} // namespace

// ---------------------------------------------------------------------------
// add
#define TOBREL_ADD_ITEM(Kind, kindEnum)                                                                              \
    py::object MainSystem::Add##Kind(const py::object& pyObject)                                                     \
    {                                                                                                                \
        if (CSystem::RefuseWhileBeingSolved(cSystem, "MainSystem::Add" #Kind) ||                                      \
            CSystem::RefuseWhileDrawing("MainSystem::Add" #Kind)) {                                                  \
            return MakeIndexObject(PyIndexKind::kindEnum, -1);                                                       \
        }                                                                                                            \
        try {                                                                                                        \
            py::dict d = AsDictionary(pyObject);                                                                     \
            MarkAsChanged();                                                                                         \
            Index number = MainObjectFactory().AddMain##Kind(*this, d);                                              \
            if (interactiveMode) {                                                                                   \
                PyErrorKeeper keeper; /* a reported add error stays the one Python sees */                          \
                InteractiveModeActions();                                                                            \
            }                                                                                                        \
            return MakeIndexObject(PyIndexKind::kindEnum, number);                                                   \
        } catch (const py::error_already_set& error) {                                                               \
            std::string text = error.what();                                                                         \
            PyError("Error in Add" #Kind "(...):" + std::string(addHint) + "Exception message=\n" + text);          \
            throw std::runtime_error(text);                                                                          \
        } catch (const std::runtime_error& error) {                                                                  \
            std::string text = error.what();                                                                         \
            PyError("Error in Add" #Kind "(...):" + std::string(addHint) + "Exception message=\n" + text);          \
            throw std::runtime_error(text);                                                                          \
        } catch (...) {                                                                                              \
            PyError("Error in Add" #Kind "(...):" + std::string(addHint));                                          \
            return MakeIndexObject(PyIndexKind::kindEnum, 0);                                                        \
        }                                                                                                            \
    }

// Each line defines one add method. The refusal test comes first, so a refused call returns -1
// with the system unmarked. The argument is converted before MarkAsChanged: AddNode(None) fails in
// dict(), is reported and leaves the system unmarked too. The mark precedes the factory call, so
// it stays set even if the factory throws halfway. The Python error handler must stand before the
// one for std::runtime_error, as pybind11's class may derive from it. Both copy the text before
// PyError runs and then throw a std::runtime_error carrying that text, without the hint.
TOBREL_ADD_ITEM(Node, Node)
TOBREL_ADD_ITEM(Object, Object)
TOBREL_ADD_ITEM(Marker, Marker)
TOBREL_ADD_ITEM(Load, Load)
TOBREL_ADD_ITEM(Sensor, Sensor)
#undef TOBREL_ADD_ITEM

// ---------------------------------------------------------------------------
// name lookup
py::object MainSystem::GetNodeNumber(const std::string& nodeName) const { return NumberByName(mainSystemData.GetMainNodes(), nodeName, PyIndexKind::Node); }
// Searches the objects alone. Every kind has its own list and numbering, so a node and an object
// may share a name, and each lookup returns the number within its own kind.
py::object MainSystem::GetObjectNumber(const std::string& objectName) const { return NumberByName(mainSystemData.GetMainObjects(), objectName, PyIndexKind::Object); }
// Lookups skip the refusal tests that guard adding and modifying, and they do not mark the system
// as changed, since they read names and leave the items as they are.
py::object MainSystem::GetMarkerNumber(const std::string& markerName) const { return NumberByName(mainSystemData.GetMainMarkers(), markerName, PyIndexKind::Marker); }
// The list and the index kind must be changed together: a load number wrapped as another kind
// would still compile, but would label the result wrongly for Python.
py::object MainSystem::GetLoadNumber(const std::string& loadName) const { return NumberByName(mainSystemData.GetMainLoads(), loadName, PyIndexKind::Load); }
// Each call scans the sensors again from the start. Code that needs the same sensor repeatedly
// does better to keep the returned number than to look up the name each time.
py::object MainSystem::GetSensorNumber(const std::string& sensorName) const { return NumberByName(mainSystemData.GetMainSensors(), sensorName, PyIndexKind::Sensor); }

// ---------------------------------------------------------------------------
// read, modify, defaults
#define TOBREL_ITEM_READ_MODIFY(Kind, kindWord, Reader, List, unknownWord)                                                     \
    py::dict MainSystem::Get##Kind(const py::object& itemNumber)                                                             \
    {                                                                                                                        \
        Index number = Reader(itemNumber);                                                                                   \
        auto& items = mainSystemData.List();                                                                                 \
        if (!NumberBelowCount(number, items.NumberOfItems(), "MainSystem::Get" #Kind ": invalid access to " kindWord " number ")) { \
            return ReportedResult<py::dict>();                                                                               \
        }                                                                                                                    \
        return items.GetItem(number)->GetDictionary();                                                                       \
    }                                                                                                                        \
    void MainSystem::Modify##Kind(const py::object& itemNumber, const py::dict& itemDict)                                    \
    {                                                                                                                        \
        Index number = Reader(itemNumber);                                                                                   \
        auto& items = mainSystemData.List();                                                                                 \
        if (!NumberBelowCount(number, items.NumberOfItems(), "MainSystem::Modify" #Kind ": invalid access to " kindWord " number ")) { \
            return;                                                                                                          \
        }                                                                                                                    \
        if (CSystem::RefuseWhileBeingSolved(cSystem, "MainSystem::Modify" #Kind) ||                                        \
            CSystem::RefuseWhileDrawing("MainSystem::Modify" #Kind)) {                                                     \
            return;                                                                                                          \
        }                                                                                                                    \
        MarkAsChanged();                                                                                                     \
        {                                                                                                                    \
            tobrel::LockGuard build(visualizationSystem.buildLock); /* a render pass never reads a half-written item */   \
            items.GetItem(number)->SetWithDictionary(itemDict);                                                              \
        }                                                                                                                    \
        NoteParametersChanged(items.GetItem(number));                                                               \
        if (interactiveMode) {                                                                                               \
            PyErrorKeeper keeper;                                                                                            \
            InteractiveModeActions();                                                                                        \
        }                                                                                                                    \
    }                                                                                                                        \
    py::dict MainSystem::Get##Kind##Defaults(const std::string& typeName)                                                    \
    {                                                                                                                        \
        if (typeName.empty()) {                                                                                              \
            PyError("MainSystem::Get" #Kind "Defaults: typeName needed'");                                                   \
            return ReportedResult<py::dict>();                                                                               \
        }                                                                                                                    \
        MainObjectFactory factory;                                                                                           \
        auto* item = factory.CreateMain##Kind(*this, typeName);                                                              \
        if (item == nullptr) {                                                                                               \
            PyError("MainSystem::Get" #Kind "Defaults: unknown " unknownWord " type '" + typeName + "'" +                   \
                    MainObjectFactory::ValidTypeNamesText(kindWord, typeName));                                              \
            return ReportedResult<py::dict>();                                                                               \
        }                                                                                                                    \
        py::dict result;                                                                                                     \
        try {                                                                                                                \
            result = item->GetDictionary();                                                                                  \
        } catch (...) {                                                                                                      \
            MainObjectFactory::DeleteTriple(item);                                                                           \
            throw;                                                                                                           \
        }                                                                                                                    \
        MainObjectFactory::DeleteTriple(item);                                                                               \
        return result;                                                                                                       \
    }

// Each line defines the read, modify and defaults methods of one kind. With 3 nodes, number 2
// passes the check and 3 is reported; modify makes this check before the refusal tests, so a wrong
// number is reported even during a solve. The build lock covers just the write of the dictionary
// and is released before the follow-up steps. If that write throws, those steps are skipped,
// though the system is already marked as changed. Defaults come from a temporary item that never
// enters the lists; its dictionary is read before DeleteTriple, which runs on the throwing path as
// well.
TOBREL_ITEM_READ_MODIFY(Node, "node", PyObject2NodeIndex, GetMainNodes, "node")
TOBREL_ITEM_READ_MODIFY(Object, "object", PyObject2ObjectIndex, GetMainObjects, "object")
TOBREL_ITEM_READ_MODIFY(Marker, "marker", PyObject2MarkerIndex, GetMainMarkers, "object")
TOBREL_ITEM_READ_MODIFY(Load, "load", PyObject2LoadIndex, GetMainLoads, "load")
TOBREL_ITEM_READ_MODIFY(Sensor, "sensor", PyObject2SensorIndex, GetMainSensors, "sensor")
#undef TOBREL_ITEM_READ_MODIFY
