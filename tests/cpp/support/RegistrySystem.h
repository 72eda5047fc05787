// A CSystem with its MainSystem, linked as the container links them, for tests
// that build small models from item dictionaries through the generated type
// registries. The computational items belong to the system data; the
// Python-facing and visualization items are deleted here.
#pragma once

#include "mainsystem/generated/LoadTypeRegistry.h"
#include "mainsystem/generated/MarkerTypeRegistry.h"
#include "mainsystem/generated/NodeTypeRegistry.h"
#include "mainsystem/generated/ObjectTypeRegistry.h"
#include "system/CSystem.h"
#include "pyinterface/MainItemBase.h"
#include "mainsystem/MainSystem.h"
#include "pyinterface/MainSystemData.h"
#include "system/VisualizationItemBase.h"

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

// Builds small models for tests from Python dictionaries on a computational system and a
// Python-facing system that are wired to each other. The constructor sets the links between the
// two, which the Add methods rely on. Each Add method creates an item of the type named in the
// dictionary, fills it, and appends its main part to the main system data and its computational
// part to the system data. The two lists of a kind therefore grow in step, and the returned number
// fits both. Assembly is left to the test.
class RegistrySystem
{
public:
    // Declared before mainSystem, which is given its address, so it is constructed first and
    // destroyed last.
    CSystem cSystem;
    MainSystem mainSystem;

    RegistrySystem()
    {
        mainSystem.SetCSystem(&cSystem);
        mainSystem.GetMainSystemData().SetCData(&Data().GetCData());
        cSystem.GetSystemData().SetMainSystemBacklink(&mainSystem);
    }
    // A copy would hold pointers into the members of its source, and both destructors would delete
    // the same items.
    RegistrySystem(const RegistrySystem&) = delete;
    RegistrySystem& operator=(const RegistrySystem&) = delete;

    ~RegistrySystem()
    {
        MainSystemData& data = mainSystem.GetMainSystemData();
        // The visualization part is reached through the main item, so it has to be deleted first.
        for (MainNode* item : data.GetMainNodes()) { delete item->GetVisualizationNode(); delete item; }
        for (MainObject* item : data.GetMainObjects()) { delete item->GetVisualizationObject(); delete item; }
        for (MainMarker* item : data.GetMainMarkers()) { delete item->GetVisualizationMarker(); delete item; }
        for (MainLoad* item : data.GetMainLoads()) { delete item->GetVisualizationLoad(); delete item; }
        // The members are destroyed after this body; emptying the lists leaves them no pointers to
        // deleted items.
        data.GetMainNodes().Flush();
        data.GetMainObjects().Flush();
        data.GetMainMarkers().Flush();
        data.GetMainLoads().Flush();
    }

    CSystemData& Data() { return cSystem.GetSystemData(); }
    CSystemState& Current() { return Data().GetCData().currentState; }

    //! items from dictionaries; an item without "name" is named after its kind and number
    Index AddNode(pybind11::dict d)
    {
        // The dict parameter shares the caller's Python dictionary, so a generated name is written
        // there too. Passing the same dictionary again then gives the second item the first one's
        // name.
        if (!d.contains("name")) { d["name"] = "node" + std::to_string(Data().GetCNodes().NumberOfItems()); }
        MainNode* item = CreateMainNodeTriple(d["nodeType"].cast<std::string>(), &Data().GetCData());
        // An unknown type yields a null pointer and is refused before either list has changed.
        if (!item) { throw std::runtime_error("test: unknown node type"); }
        item->SetWithDictionary(d);
        mainSystem.GetMainSystemData().GetMainNodes().Append(item);
        Data().GetCNodes().Append(item->GetCNode());
        return Data().GetCNodes().NumberOfItems() - 1;
    }
    Index AddObject(pybind11::dict d)
    {
        if (!d.contains("name")) { d["name"] = "object" + std::to_string(Data().GetCObjects().NumberOfItems()); }
        // Objects are created with the whole system data, whereas nodes get just its coordinate
        // data.
        MainObject* item = CreateMainObjectTriple(d["objectType"].cast<std::string>(), &Data());
        if (!item) { throw std::runtime_error("test: unknown object type"); }
        item->SetWithDictionary(d);
        mainSystem.GetMainSystemData().GetMainObjects().Append(item);
        Data().GetCObjects().Append(item->GetCObject());
        return Data().GetCObjects().NumberOfItems() - 1;
    }
    Index AddMarker(pybind11::dict d)
    {
        if (!d.contains("name")) { d["name"] = "marker" + std::to_string(Data().GetCMarkers().NumberOfItems()); }
        // Unlike nodes and objects, markers and loads are created without any link to the system
        // data.
        MainMarker* item = CreateMainMarkerTriple(d["markerType"].cast<std::string>());
        if (!item) { throw std::runtime_error("test: unknown marker type"); }
        item->SetWithDictionary(d);
        mainSystem.GetMainSystemData().GetMainMarkers().Append(item);
        Data().GetCMarkers().Append(item->GetCMarker());
        return Data().GetCMarkers().NumberOfItems() - 1;
    }
    Index AddLoad(pybind11::dict d)
    {
        if (!d.contains("name")) { d["name"] = "load" + std::to_string(Data().GetCLoads().NumberOfItems()); }
        MainLoad* item = CreateMainLoadTriple(d["loadType"].cast<std::string>());
        if (!item) { throw std::runtime_error("test: unknown load type"); }
        item->SetWithDictionary(d);
        mainSystem.GetMainSystemData().GetMainLoads().Append(item);
        Data().GetCLoads().Append(item->GetCLoad());
        return Data().GetCLoads().NumberOfItems() - 1;
    }
};
