// The Python-facing items of one system (Python class "SystemData"): one owning
// list per item kind; item k of a list has number k, like its computational and
// visualization items.
#pragma once

#include "foundation/ResizableArray.h"
#include "pyinterface/MainItemBase.h"

class CData;
class CSystemData;
class MainMaterial;

class MainSystemData
{
protected:
    CData* cData = nullptr; //!< states of the system, not owned; set by the container
    CSystemData* cSystemData = nullptr; //!< computational data of the system, not owned; set by the container
    ResizableArray<MainLoad*> mainLoads;
    ResizableArray<MainMarker*> mainMarkers;
    ResizableArray<MainMaterial*> mainMaterials; //!< never filled
    ResizableArray<MainNode*> mainNodes;
    ResizableArray<MainObject*> mainObjects;
    ResizableArray<MainSensor*> mainSensors;

public:
    MainSystemData() = default;
    MainSystemData(const MainSystemData&) = delete;
    MainSystemData& operator=(const MainSystemData&) = delete;
    //! releases the storage of the lists; the items are deleted by Reset, called before by the owner
    ~MainSystemData();

    CData*& GetCData() { return cData; }
    const CData* GetCData() const { return cData; }
    void SetCData(CData* data) { cData = data; }
    CSystemData* GetCSystemData() const { return cSystemData; }
    void SetCSystemData(CSystemData* data) { cSystemData = data; }

    ResizableArray<MainLoad*>& GetMainLoads() { return mainLoads; }
    const ResizableArray<MainLoad*>& GetMainLoads() const { return mainLoads; }
    ResizableArray<MainMarker*>& GetMainMarkers() { return mainMarkers; }
    const ResizableArray<MainMarker*>& GetMainMarkers() const { return mainMarkers; }
    ResizableArray<MainNode*>& GetMainNodes() { return mainNodes; }
    const ResizableArray<MainNode*>& GetMainNodes() const { return mainNodes; }
    ResizableArray<MainObject*>& GetMainObjects() { return mainObjects; }
    const ResizableArray<MainObject*>& GetMainObjects() const { return mainObjects; }
    ResizableArray<MainSensor*>& GetMainSensors() { return mainSensors; }
    const ResizableArray<MainSensor*>& GetMainSensors() const { return mainSensors; }

    //! node of number i (checked read: both bounds)
    MainNode& GetMainNode(Index i) { return *mainNodes.GetItem(i); }
    const MainNode& GetMainNode(Index i) const { return *mainNodes.GetItem(i); }

    //! deletes every item, list by list (loads, markers, materials, nodes, objects, sensors), and empties the lists
    void Reset();
};
