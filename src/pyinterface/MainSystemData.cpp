#include "pyinterface/MainSystemData.h"

namespace {
template <typename T> void DeleteItems(ResizableArray<T*>& list)
{
    for (T* item : list) { delete item; }
    list.SetNumberOfItems(0);
}
} // namespace

// the lists release their own storage
MainSystemData::~MainSystemData() = default;

void MainSystemData::Reset()
{
    DeleteItems(mainLoads);
    DeleteItems(mainMarkers);
    mainMaterials.SetNumberOfItems(0); // no material type exists: the list is never filled
    DeleteItems(mainNodes);
    DeleteItems(mainObjects);
    DeleteItems(mainSensors);
    mainLoads.Flush();
    mainMarkers.Flush();
    mainMaterials.Flush();
    mainNodes.Flush();
    mainObjects.Flush();
    mainSensors.Flush();
}
