// Module functions of the render window: StartRenderer, DoRendererIdleTasks,
// StopRenderer (which keeps the module dictionary sys) and Go.
#include "bindings/registration.h"
#include "foundation/BindingTools.h"

#include "foundation/ErrorReporting.h"
#include "foundation/OutputStream.h"
#include "graphics/RendererLink.h"
#include "graphics/VisualizationSystemContainer.h"
#include "renderer/GlfwRenderer.h"
#include "mainsystem/MainSystemContainer.h"
#include "system/CSystem.h"

#include <pybind11/eval.h>

#include <stdexcept>

namespace {

// Replaces the entry renderState of the dictionary only after a successful stop with a linked
// container; otherwise the dictionary keeps what it had. No exception leaves this function: each
// handler turns it into a SysError report, the two typed ones with the message text.
void StopOpenGLRenderer(py::dict& sysDictionary)
{
    try {
        if (!GlfwRenderer::StopRenderer("StopRenderer")) { return; } // the report is pending: no render state is stored
        // The acquire load makes the writes that precede a release store of this pointer visible
        // here. A null pointer means there is no state to copy, and the call ends without a
        // report.
        if (VisualizationSystemContainer* container =
                tobrel::renderer::links.visualizationSystemContainer.load(std::memory_order_acquire)) {
            sysDictionary["renderState"] = PyGetRenderState(container->GetRenderStateCopy());
        }
    } catch (const py::error_already_set& error) {
        SysError(std::string("TOBREL raised internal error in StopOpenGLRenderer:\n") + error.what() + "\n");
    } catch (const std::runtime_error& error) {
        SysError(std::string("TOBREL raised internal error in StopOpenGLRenderer:\n") + error.what() + "\n");
    } catch (...) {
        SysError("Unexpected exception during StopOpenGLRenderer!\n");
    }
}

// Creates the two objects in the namespace of the calling script, so that they can be used there
// as if the script had assigned them.
void Go()
{
    // PyEval_GetGlobals gives the globals of the running Python frame, or null when no Python code
    // is running; __main__ then takes their place. The reference is borrowed, so
    // reinterpret_borrow adds one that the py::object can release later.
    py::object globals;
    PyObject* frameGlobals = PyEval_GetGlobals(); // borrowed
    if (frameGlobals != nullptr) {
        globals = py::reinterpret_borrow<py::object>(frameGlobals);
    } else {
        globals = py::module_::import("__main__").attr("__dict__");
    }
    // The same dictionary serves as globals and locals, so the assigned names, tobrel included,
    // become global names of the script and replace earlier ones such as an existing mbs.
    py::exec(R"(
        import tobrel
        systemContainer = tobrel.SystemContainer()
        mbs = systemContainer.AddSystem()
    )", globals, globals);
    // Not reached if the executed code fails, because py::exec throws the Python error.
    globalOutputStream << "main variables:\n systemContainer=tobrel.SystemContainer()\n mbs = systemContainer.AddSystem()\n";
}

} // namespace

void RegisterFunctionStopRenderer(py::module_& m, py::dict sysDictionary)
{
    GlfwRenderer::InstallLinks();
    m.def("StopRenderer", tobrel::CheckedCall<void()>([sysDictionary]() {
        if (CSystem::RefuseWhileDrawing("StopRenderer")) { return; }
        // The captured handle is const inside the lambda. This copy is a second handle to the same
        // Python dictionary, so the entry is written to the shared object.
        py::dict dictionary = sysDictionary;
        StopOpenGLRenderer(dictionary);
    }),
          "Stop the openGL renderer and write current renderState to tobrel.sys['renderState']");
}

void RegisterFunctionsStartRenderer(py::module_& m)
{
    // The && skips SetupRenderer when the call is refused, and the result is then false.
    m.def("StartRenderer", tobrel::CheckedCall<bool(bool)>([](bool verbose) {
              return !CSystem::RefuseWhileDrawing("StartRenderer") && GlfwRenderer::SetupRenderer(verbose);
          }),
          "Start OpenGL rendering engine (in separate thread); use verbose=True to output information during OpenGL window creation; some of the "
          "information will only be seen in windows command (powershell) windows or linux shell, but not inside iPython of Spyder",
          py::arg("verbose") = false);
    m.def("DoRendererIdleTasks", tobrel::CheckedCall<void(double)>([](double waitSeconds) {
              if (!CSystem::RefuseWhileDrawing("DoRendererIdleTasks")) { GlfwRenderer::DoRendererIdleTasks(waitSeconds); }
          }),
          "Call this function in order to interact with Renderer window; use waitSeconds in order to run this idle tasks while animating a "
          "model (e.g. waitSeconds=0.04), use waitSeconds=0 without waiting, or use waitSeconds=-1 to wait until window is closed",
          py::arg("waitSeconds") = 0);
}

void RegisterFunctionGo(py::module_& m)
{
    m.def("Go", &Go, "Creates a SystemContainer SC and a main system mbs");
}
