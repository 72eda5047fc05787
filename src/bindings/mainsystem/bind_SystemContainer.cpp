// Python class SystemContainer: owns the systems of a script, the visualization
// settings and the view of the render window, and links itself to the renderer.
//
// Lifetimes as Python sees them: a MainSystem returned by AddSystem/GetSystem
// keeps its container alive, and the entry sys["currentRendererSystemContainer"]
// holds the container's own Python object, so no reference handed out dangles.
#include "foundation/ErrorReporting.h"
#include "foundation/BindingTools.h"
#include "bindings/registration.h"
#include "system/CSystem.h"
#include "mainsystem/MainSystem.h"
#include "mainsystem/MainSystemContainer.h"
#include "mainsystem/SystemSummary.h"
#include "solvers/SolveEntryPoints.h"

#include <pybind11/stl.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

typedef py::class_<MainSystemContainer> ContainerClass;

//! new container attached to the renderer. The renderer entry of tobrel.sys is set
//! to the Python object under construction itself, so that scripts (and
//! MainSystem.GetSystemContainer) meet exactly one Python object per container.
void ConstructContainer(py::detail::value_and_holder& v_h)
{
    // a new container attaches to the render engine, whose container list the drawing walks
    if (CSystem::RefuseWhileDrawing("SystemContainer::SystemContainer")) { throw py::error_already_set(); }
    auto container = std::make_unique<MainSystemContainer>();
    // an import failure throws, and a window that could not be stopped leaves its report pending: either way the
    // container is destroyed, and the window goes on with the container it had
    container->AttachToRenderEngine();
    tobrel::RaiseIfErrorPending();
    MainSystemContainer* pointer = container.release();
    v_h.value_ptr() = pointer;
    // AttachToRenderEngine stored a temporary non-owning wrapper (this object is not registered
    // yet); replacing it releases that wrapper before this object is registered for the pointer
    py::dict sysDict = py::module_::import("tobrel").attr("sys");
    sysDict["currentRendererSystemContainer"] = py::handle(reinterpret_cast<PyObject*>(v_h.inst));
}

std::string ContainerRepresentation(const MainSystemContainer& container)
{
    std::string text = "SystemContainer:\n";
    const ResizableArray<MainSystem*>& systems = container.GetMainSystems();
    for (Index i = 0; i < systems.NumberOfItems(); i++) {
        const MainSystem& mbs = *systems[i];
        const CSystemData* cSystemData = mbs.GetCSystem() ? &mbs.GetCSystem()->GetSystemData() : nullptr;
        text += "System " + std::to_string(i) + " <systemData:\n" + SystemSummaryString(mbs.GetMainSystemData(), cSystemData) + ">\n";
    }
    return text;
}

//! serves the render window's requests until the renderer stops
bool WaitForRenderEngineStopFlag(MainSystemContainer& container)
{
    if (CSystem::RefuseWhileDrawing("SystemContainer::WaitForRenderEngineStopFlag")) { return false; }
    VisualizationSystemContainer& vContainer = container.GetVisualizationSystemContainer();
    while (vContainer.DoIdleOperations()) {
        tobrel::RaiseIfErrorPending(); // a failing queued Python call ends the wait with its error
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

void RegisterSystemContainer(py::module_& m)
{
    using tobrel::Checked;
    using tobrel::CheckedCall;
    ContainerClass c(m, "SystemContainer",
                     "SystemContainer: Contains a set of (multibody) systems\n"
                     "The object a script creates first (SC = tobrel.SystemContainer(); mbs = SC.AddSystem()): it holds the script's "
                     "systems, the visualization settings (visualizationSettings) and the view of the render window (GetRenderState, "
                     "SetRenderState), links the model to the renderer, and runs a complete solve of one system with one "
                     "SimulationSettings object: TimeIntegrationSolve(mainSystem, solverName, simulationSettings) and "
                     "StaticSolve(mainSystem, simulationSettings).");
    c.def("__init__", &ConstructContainer, py::detail::is_new_style_constructor());

    // the returned system keeps the container alive
    c.def("AddSystem", CheckedCall<MainSystem&(MainSystemContainer&)>([](MainSystemContainer& container) -> MainSystem& {
              // the render side walks the system lists while it waits for a drawing function
              if (CSystem::RefuseWhileDrawing("SystemContainer::AddSystem")) { throw py::error_already_set(); }
              return container.AddSystem();
          }),
          "add a new computational system", py::return_value_policy::reference_internal);
    c.def_property(
        "visualizationSettings", [](MainSystemContainer& container) -> VisualizationSettings& { return container.GetVisualizationSettings(); },
        [](MainSystemContainer& container, const VisualizationSettings& settings) { container.GetVisualizationSettings() = settings; });
    c.def("GetRenderState", Checked(&MainSystemContainer::GetRenderState), "Get dictionary with current render state (openGL zoom, modelview, etc.)");
    c.def("SetRenderState", Checked(&MainSystemContainer::SetRenderState),
          "Set current render state (openGL zoom, modelview, etc.) with given dictionary; usually, this dictionary has been obtained with GetRenderState",
          py::arg("renderState"));
    c.def("WaitForRenderEngineStopFlag", CheckedCall<bool(MainSystemContainer&)>(&WaitForRenderEngineStopFlag),
          "Wait for user to stop render engine (CTRL+Q)");
    c.def("RenderEngineZoomAll", [](MainSystemContainer& container) {
        container.GetVisualizationSystemContainer().PublishSettings();
        container.GetVisualizationSystemContainer().zoomAllRequest.store(true, std::memory_order_release);
    }, "Send zoom all signal, which will perform zoom all at next redraw request");
    c.def("RedrawAndSaveImage",
          CheckedCall<void(MainSystemContainer&)>(
              [](MainSystemContainer& container) { container.GetVisualizationSystemContainer().RedrawAndSaveImage(); }),
          "Redraw openGL scene and save image (command waits until process is finished)");
    c.def("AttachToRenderEngine", Checked(&MainSystemContainer::AttachToRenderEngine),
          "Links the SystemContainer to the render engine, such that the changes in the graphics structure drawn upon updates, etc.; done "
          "automatically on creation of SystemContainer; return False, if no renderer exists (e.g., compiled without GLFW) or cannot be linked (if "
          "other SystemContainer already linked)");
    c.def("DetachFromRenderEngine", Checked(&MainSystemContainer::DetachFromRenderEngine),
          "Releases the SystemContainer from the render engine; return True if successfully released, False if no GLFW available or detaching failed");
    c.def("GetCurrentMouseCoordinates", Checked(&MainSystemContainer::GetCurrentMouseCoordinates),
          "Get current mouse coordinates as list [x, y]; x and y being floats, as returned by GLFW, measured from top left corner of window; use "
          "GetCurrentMouseCoordinates(True) to obtain OpenGLcoordinates of projected plane",
          py::arg("useOpenGLcoordinates") = true);
    c.def("Reset", Checked(&MainSystemContainer::Reset), "delete all systems and reset SystemContainer (including graphics)");
    c.def("NumberOfSystems", &MainSystemContainer::NumberOfSystems, "get number of MainSystems");
    c.def("GetSystem", CheckedCall<MainSystem&(MainSystemContainer&, Index)>([](MainSystemContainer& container, Index systemNumber) -> MainSystem& {
              // a number past the end adds a system (after the error): not while the window draws
              if (systemNumber >= container.NumberOfSystems() && CSystem::RefuseWhileDrawing("SystemContainer::GetSystem")) {
                  throw py::error_already_set();
              }
              return container.GetMainSystem(systemNumber);
          }),
          "Get main system i from system container", py::arg("systemNumber"), py::return_value_policy::reference_internal);
    AddSolveMembers(c);
    c.def("__repr__", &ContainerRepresentation, "return the representation of the systemContainer, which can be, e.g., printed");
}
