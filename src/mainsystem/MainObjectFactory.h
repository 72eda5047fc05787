// Creation of items from Python dictionaries: for each item kind, a create
// operation that builds the linked triple of a type named by a string, and an
// add operation that checks the dictionary, creates the triple, fills it and
// appends its three parts to the system's three item lists.
#pragma once

#include "foundation/BasicDefinitions.h"

#include <pybind11/pybind11.h>
#include <string>

namespace py = pybind11;

class MainSystem;
class MainNode;
class MainObject;
class MainMarker;
class MainLoad;
class MainSensor;

class MainObjectFactory
{
public:
    //! "; did you mean 'x'?" (if a type name is close) and the line of the valid type names of the kind ("node", ...)
    static std::string ValidTypeNamesText(const std::string& kindWord, const std::string& typeName);

    //! true if d carries a usable name; false if not, with errorOccurred set when the name is refused
    bool DictHasValidName(const MainSystem& mainSystem, const py::dict& d, const char* itemTypeName, bool& errorOccurred);

    //! new triple of the node type, linked to the system's states; null for an unknown name
    MainNode* CreateMainNode(MainSystem& mainSystem, const std::string& typeName);
    //! the item types of the other kinds arrive later; unknown names give null
    MainObject* CreateMainObject(MainSystem& mainSystem, const std::string& typeName);
    MainMarker* CreateMainMarker(MainSystem& mainSystem, const std::string& typeName);
    MainLoad* CreateMainLoad(MainSystem& mainSystem, const std::string& typeName);
    MainSensor* CreateMainSensor(MainSystem& mainSystem, const std::string& typeName);

    //! deletes a triple that was never appended to a system
    static void DeleteTriple(MainNode* item);
    static void DeleteTriple(MainObject* item);
    static void DeleteTriple(MainMarker* item);
    static void DeleteTriple(MainLoad* item);
    static void DeleteTriple(MainSensor* item);

    //! the new item number, or -1 after a reported error (the dictionary is the caller's object itself)
    Index AddMainNode(MainSystem& mainSystem, const py::dict& d);
    Index AddMainObject(MainSystem& mainSystem, const py::dict& d);
    Index AddMainMarker(MainSystem& mainSystem, const py::dict& d);
    Index AddMainLoad(MainSystem& mainSystem, const py::dict& d);
    Index AddMainSensor(MainSystem& mainSystem, const py::dict& d);
};
