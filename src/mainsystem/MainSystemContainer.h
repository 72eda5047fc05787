// The system container (Python class "SystemContainer"): creates, numbers, owns
// and deletes the systems, holds the visualization container the renderer draws
// from and links itself to the renderer.
//
// Copies of a container (Python receives one when it takes a container by value)
// share the systems of the original through one shared record: the systems are
// deleted exactly once, by Reset of any of the sharing containers or when the
// last of them is destroyed; every sharing container then sees an empty list.
#pragma once

#include "foundation/BasicDefinitions.h"
#include "foundation/ResizableArray.h"
#include "graphics/VisualizationSystemContainer.h"

#include <pybind11/pybind11.h>
#include <memory>
#include <ostream>

namespace py = pybind11;

class CSystem;
class MainSystem;
class MainSystemContainer;

//! the systems shared by a container and its copies
struct SystemList {
    ResizableArray<CSystem*> cSystems;
    ResizableArray<MainSystem*> mainSystems;
    ResizableArray<MainSystemContainer*> containers; //!< the containers sharing this list
    //! systems emptied, unlinked and retired (dictionaries released) by Reset while a Python object
    //! still referred to them; freed once no Python object does (at the next Reset or AddSystem),
    //! at the latest with the last container
    ResizableArray<MainSystem*> retiredSystems;
    ~SystemList();
    //! deletes the retired systems no Python object refers to (needs the interpreter lock; without it
    //! every system is kept)
    void ReleaseUnreferencedRetiredSystems();
};

class SystemContainer
{
protected:
    std::shared_ptr<SystemList> systems; //!< cSystems: system k is item k

public:
    SystemContainer() : systems(std::make_shared<SystemList>()) {}
    SystemContainer(const SystemContainer& other) = default;
    SystemContainer& operator=(const SystemContainer&) = delete;
    virtual ~SystemContainer() = default;

    //! "SystemContainer:\n  cSystems = [addresses]\n\n"
    virtual void Print(std::ostream& os) const;
};

inline std::ostream& operator<<(std::ostream& os, const SystemContainer& container)
{
    container.Print(os);
    return os;
}

class MainSystemContainer : public SystemContainer
{
protected:
    VisualizationSystemContainer visualizationSystemContainer;

public:
    MainSystemContainer() { systems->containers.Append(this); }
    //! refers to the same systems; copies settings, view and flags; not attached to the renderer
    MainSystemContainer(const MainSystemContainer& other);
    //! the last container of a shared system list resets it; every container unlinks itself from the renderer
    virtual ~MainSystemContainer();

    ResizableArray<MainSystem*>& GetMainSystems() { return systems->mainSystems; }
    const ResizableArray<MainSystem*>& GetMainSystems() const { return systems->mainSystems; }
    VisualizationSystemContainer& GetVisualizationSystemContainer() { return visualizationSystemContainer; }
    VisualizationSettings& GetVisualizationSettings() { return visualizationSystemContainer.settings; }

    //! Python "AddSystem": the new system, owned by the container
    MainSystem& AddSystem();
    //! Python "GetSystem": system i; past the end a user error and a new system; negative throws
    MainSystem& GetMainSystem(Index systemNumber);
    //! Python "NumberOfSystems"
    Index NumberOfSystems() const { return systems->mainSystems.NumberOfItems(); }
    //! Python "Reset": deletes all items and computational systems (stops the renderer when it draws this
    //! container); the emptied MainSystem objects stay allocated but unlinked until the container is destroyed
    void Reset();

    //! true if the renderer draws this container
    bool IsAttachedToRenderEngine() const;
    //! Python "AttachToRenderEngine"
    bool AttachToRenderEngine();
    //! Python "DetachFromRenderEngine": false if this container was not attached
    bool DetachFromRenderEngine();

    //! Python "GetRenderState"
    py::dict GetRenderState() const;
    //! Python "SetRenderState": reports failures through SysError, never throws
    void SetRenderState(const py::dict& renderState);
    //! Python "GetCurrentMouseCoordinates"
    py::list GetCurrentMouseCoordinates(bool useOpenGLcoordinates) const;

private:
    //! sets tobrel.sys["currentRendererSystemContainer"]; null stores the integer 0
    void SetCurrentRendererSystemContainer(MainSystemContainer* container);
    //! deletes the systems of the shared list (no renderer handling)
    void DeleteSystems();
};

//! the view as a new dictionary: centerPoint, maxSceneSize, zoom, currentWindowSize, modelRotation,
//! mouseCoordinates, openGLcoordinates
py::dict PyGetRenderState(const RenderState& state);
