// Bases of the visualization layer of all five item kinds. A visualization item
// holds what the drawing of its item needs (at least the flag show) and appends
// the item's primitives to the system's graphics data in UpdateGraphics. The
// bases draw nothing.
//
// Written by the Python thread (dictionary code), read by the render thread
// while it rebuilds graphics: every field is a plain value written whole.
#pragma once

#include "foundation/ItemStorage.h"
#include "foundation/BasicDefinitions.h"
#include "foundation/ResizableArray.h"
#include "foundation/SlimVector.h"
#include "foundation/Matrix.h"

#include <ostream>

class VisualizationSettings;
class VisualizationSystem;
class MainSystem;

//! base of the visualization of nodes, markers, loads and sensors (one layout)
template <const char* printName>
class VisualizationItemWithShow : public tobrel::InItemStorage
{
protected:
    bool show = true; //!< the item is drawn (dictionary key "Vshow")

public:
    virtual ~VisualizationItemWithShow() {}
    //! appends the item's primitives to the graphics data of visualizationSystem; base: nothing
    virtual void UpdateGraphics(const VisualizationSettings& /*visualizationSettings*/, VisualizationSystem* /*visualizationSystem*/, Index /*itemNumber*/) {}
    virtual bool& GetShow() { return show; }
    virtual bool GetShow() const { return show; }
    virtual void SetShow(bool flag) { show = flag; }
    //! writes the class name and "()", without line break
    virtual void Print(std::ostream& os) const { os << printName << "(" << ")"; }
};

namespace tobrel::detail {
inline constexpr char visualizationNodeName[] = "VisualizationNode";
inline constexpr char visualizationMarkerName[] = "VisualizationMarker";
inline constexpr char visualizationLoadName[] = "VisualizationLoad";
inline constexpr char visualizationSensorName[] = "VisualizationSensor";
} // namespace tobrel::detail

class VisualizationNode : public VisualizationItemWithShow<tobrel::detail::visualizationNodeName> {};
class VisualizationMarker : public VisualizationItemWithShow<tobrel::detail::visualizationMarkerName> {};
class VisualizationLoad : public VisualizationItemWithShow<tobrel::detail::visualizationLoadName> {};
class VisualizationSensor : public VisualizationItemWithShow<tobrel::detail::visualizationSensorName> {};

inline std::ostream& operator<<(std::ostream& os, const VisualizationNode& item) { item.Print(os); return os; }
inline std::ostream& operator<<(std::ostream& os, const VisualizationMarker& item) { item.Print(os); return os; }
inline std::ostream& operator<<(std::ostream& os, const VisualizationLoad& item) { item.Print(os); return os; }
inline std::ostream& operator<<(std::ostream& os, const VisualizationSensor& item) { item.Print(os); return os; }

//! base of the visualization of objects (bodies, connectors, joints, contacts)
class VisualizationObject : public tobrel::InItemStorage
{
protected:
    bool show = true; //!< the item is drawn (dictionary key "Vshow")

public:
    virtual ~VisualizationObject() {}
    //! appends the object's primitives to the graphics data of visualizationSystem; base: nothing
    virtual void UpdateGraphics(const VisualizationSettings& /*visualizationSettings*/, VisualizationSystem* /*visualizationSystem*/, Index /*objectNumber*/) {}
    //! runs the object's Python drawing function (Python thread only); base: nothing
    virtual void CallUserFunction(const VisualizationSettings& /*visualizationSettings*/, VisualizationSystem* /*visualizationSystem*/,
                                  const MainSystem& /*mainSystem*/, Index /*objectNumber*/) {}
    //! true when a Python drawing function is set
    virtual bool HasUserFunction() const { return false; }
    virtual bool& GetShow() { return show; }
    virtual bool GetShow() const { return show; }
    virtual void SetShow(bool flag) { show = flag; }
    virtual bool IsConnector() const { return false; }
    virtual void Print(std::ostream& os) const { os << "VisualizationObject(" << ")"; }
};

inline std::ostream& operator<<(std::ostream& os, const VisualizationObject& item) { item.Print(os); return os; }

//! base of the visualization of super elements (floating-frame bodies, generic ODE2 body)
class VisualizationObjectSuperElement : public VisualizationObject
{
public:
    void Print(std::ostream& os) const override { os << "VisualizationSuperElement(" << ")"; }
    //! the drawing shared by all super elements: mesh nodes, triangle mesh, body number
    void UpdateGraphics(const VisualizationSettings& visualizationSettings, VisualizationSystem* visualizationSystem, Index objectNumber) override;
    //! switches the drawing of the mesh nodes (key "VshowNodes")
    virtual bool& GetShowNodes() = 0;
    //! mesh triangles, one row of three mesh node numbers per triangle (key "VtriangleMesh")
    virtual MatrixBase<int>& GetTriangleMesh() = 0;
    //! RGBA colour (key "Vcolor"); -1 in the first component selects the default colour
    virtual Float4& GetColor() = 0;
};
