// What the layers below the Python face know of the script's MainSystem. They
// name the class MainSystem only (references that they hand on to items and user
// functions) and reach it through MainSystemBase, which the Python face's
// MainSystem derives from and implements: the computational system and the system
// number, the lists of Python-facing items, the Python object, and the two steps
// of an assembly that read the Python-facing items.
#pragma once

#include "foundation/BasicDefinitions.h"

#include <pybind11/pybind11.h>
#include <atomic>
#include <stdexcept>

class CSystem;
class MainSystem;
class MainSystemData;

class MainSystemBase
{
protected:
    CSystem* cSystem = nullptr; //!< not owned; set by the container

public:
    Index mainSystemIndex = -1; //!< number of this system in its container, -1 outside a container

    virtual ~MainSystemBase() = default;
    CSystem* GetCSystem() const { return cSystem; }
    void SetCSystem(CSystem* system) { cSystem = system; }
    Index GetMainSystemIndex() const { return mainSystemIndex; }

    //! the MainSystem this object is the base of
    virtual const MainSystem& GetMainSystem() const = 0;
    virtual MainSystem& GetMainSystem() = 0;
    //! the Python-facing items of the system
    virtual const MainSystemData& GetMainSystemData() const = 0;
    //! the script's MainSystem as a Python object (a reference), the first argument of user functions
    virtual pybind11::object GetPythonObject() const = 0;
    //! assembly of cSystem, before any coordinate is numbered: the integrity check of all items
    //! (CSystem::CheckSystemIntegrity); every problem is reported, false if there was one
    virtual bool CheckSystemIntegrity(const CSystem& cSystem) const = 0;
    //! assembly of cSystem, after the numbering: initial and reference states from the items'
    //! initial values (CSystem::AssembleInitializeSystemCoordinates)
    virtual void AssembleInitializeSystemCoordinates(CSystem& cSystem) const = 0;
};

namespace tobrel {
//! the conversion of a MainSystem, known here only by name, to its base; installed by the
//! Python face when it makes a MainSystem (so it is there before any MainSystem exists)
inline std::atomic<const MainSystemBase* (*)(const MainSystem*)> mainSystemBaseOf{nullptr};

//! the MainSystemBase of a MainSystem
inline const MainSystemBase& BaseOf(const MainSystem& mainSystem)
{
    const MainSystemBase* (*convert)(const MainSystem*) = mainSystemBaseOf.load(std::memory_order_acquire);
    if (convert == nullptr) { throw std::runtime_error("MainSystemBase: no MainSystem was made"); }
    return *convert(&mainSystem);
}
} // namespace tobrel
