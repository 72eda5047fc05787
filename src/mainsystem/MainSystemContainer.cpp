// System container: creation, numbering, reset and renderer link of the systems.
#include "mainsystem/MainSystemContainer.h"
#include "foundation/ErrorReporting.h"
#include "graphics/RendererLink.h"
#include "pyinterface/PyConversions.h"
#include "system/CSystem.h"
#include "mainsystem/MainSystem.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

// ---------------------------------------------------------------------------
namespace {
//! waits of 10 ms for a window still drawing the container being deleted, after its stop failed (60 s)
constexpr int windowEndWaitsAtDeletion = 6000;

//! true if a Python object refers to mainSystem (the script may still hold a handle), or if that
//! cannot be known here (no interpreter lock)
bool HasPythonHandle(const MainSystem* mainSystem)
{
    if (!Py_IsInitialized() || !PyGILState_Check()) { return true; }
    return static_cast<bool>(py::detail::get_object_handle(mainSystem, py::detail::get_type_info(typeid(MainSystem))));
}
} // namespace

SystemList::~SystemList()
{
    for (MainSystem* mainSystem : retiredSystems) { delete mainSystem; }
}

void SystemList::ReleaseUnreferencedRetiredSystems()
{
    Index kept = 0;
    for (Index i = 0; i < retiredSystems.NumberOfItems(); i++) {
        MainSystem* mainSystem = retiredSystems[i];
        if (HasPythonHandle(mainSystem)) { retiredSystems[kept++] = mainSystem; }
        else { delete mainSystem; }
    }
    retiredSystems.SetNumberOfItems(kept);
}

// ---------------------------------------------------------------------------
void SystemContainer::Print(std::ostream& os) const
{
    os << "SystemContainer" << ":\n";
    os << "  cSystems = " << "[";
    const auto& list = systems->cSystems;
    for (Index i = 0; i < list.NumberOfItems(); i++) {
        if (i != 0) { os << LinalgPrintSeparator(); }
        os << static_cast<const void*>(list[i]);
    }
    os << "]" << "\n" << "\n";
}

// ---------------------------------------------------------------------------
MainSystemContainer::MainSystemContainer(const MainSystemContainer& other)
    : SystemContainer(other), visualizationSystemContainer(other.visualizationSystemContainer)
{
    systems->containers.Append(this);
}

MainSystemContainer::~MainSystemContainer()
{
    if (IsAttachedToRenderEngine()) {
        // the window draws what goes with this container: it must have ended first. A destructor raises
        // nothing: a failed stop is reported on the console (an error the caller had stays pending), and the
        // window, asked to close, gets more time to end its frame
        PyErrorKeeper keeper;
        if (!tobrel::renderer::StopRenderer("SystemContainer (deleted)")) {
            PyErr_Clear();
            for (int i = 0; i < windowEndWaitsAtDeletion && tobrel::renderer::rendererRunning.load(std::memory_order_acquire); i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        tobrel::renderer::ClearLinks();
    }
    ResizableArray<MainSystemContainer*>& containers = systems->containers;
    if (containers.NumberOfItems() <= 1) {
        Reset();
    } else {
        // the systems live on in the other containers sharing them
        ResizableArray<MainSystemContainer*> others;
        for (MainSystemContainer* container : containers) {
            if (container != this) { others.Append(container); }
        }
        containers = others;
        for (MainSystem* mainSystem : systems->mainSystems) {
            if (mainSystem->mainSystemContainer == this) {
                mainSystem->mainSystemContainer = others[0];
                mainSystem->visualizationSystem.servingContainer = &others[0]->visualizationSystemContainer;
            }
        }
    }
    visualizationSystemContainer.ClearSystems();

    // a reference to this container left in tobrel.sys must not outlive it
    if (Py_IsInitialized() && PyGILState_Check()) {
        PyErrorKeeper keeper;
        try {
            py::dict modules = py::module_::import("sys").attr("modules");
            if (modules.contains("tobrel")) {
                py::dict sysDict = modules["tobrel"].attr("sys");
                if (sysDict.contains("currentRendererSystemContainer")) {
                    py::object current = sysDict["currentRendererSystemContainer"];
                    if (py::isinstance<MainSystemContainer>(current) && current.cast<MainSystemContainer*>() == this) {
                        sysDict["currentRendererSystemContainer"] = py::int_(0);
                    }
                }
            }
        } catch (...) {
            PyErr_Clear(); // destruction goes on in any case
        }
    }
}

MainSystem& MainSystemContainer::AddSystem()
{
    systems->ReleaseUnreferencedRetiredSystems(); // the handles of earlier resets the script has dropped since
    CSystem* cSystem = new CSystem();
    systems->cSystems.Append(cSystem);

    MainSystem* mainSystem = nullptr;
    try {
        mainSystem = new MainSystem();
    } catch (...) {
        systems->cSystems.SetNumberOfItems(systems->cSystems.NumberOfItems() - 1);
        delete cSystem;
        throw;
    }

    cSystem->GetSystemData().SetMainSystemBacklink(mainSystem);
    mainSystem->GetMainSystemData().SetCData(&cSystem->GetSystemData().GetCData());
    mainSystem->GetMainSystemData().SetCSystemData(&cSystem->GetSystemData());
    mainSystem->SetCSystem(cSystem);
    mainSystem->visualizationSystem.LinkToSystem(cSystem, &cSystem->GetSystemData(), mainSystem,
                                                 &cSystem->GetPostProcessData());
    cSystem->GetPostProcessData().visualizationSystem = &mainSystem->visualizationSystem;
    cSystem->SetItemsLock(&mainSystem->visualizationSystem.buildLock); // assembly rewrites what a render pass reads
    mainSystem->visualizationSystem.activateRendering.store(true, std::memory_order_release);

    // every container sharing the systems lists the new visualization (the render thread reads these lists)
    for (MainSystemContainer* container : systems->containers) {
        container->visualizationSystemContainer.AppendSystem(&mainSystem->visualizationSystem);
    }
    systems->mainSystems.Append(mainSystem);

    mainSystem->interactiveMode = false;
    mainSystem->mainSystemIndex = systems->cSystems.NumberOfItems() - 1;
    mainSystem->mainSystemContainer = this;
    mainSystem->visualizationSystem.servingContainer = &visualizationSystemContainer;
    return *mainSystem;
}

MainSystem& MainSystemContainer::GetMainSystem(Index systemNumber)
{
    ResizableArray<MainSystem*>& mainSystems = systems->mainSystems;
    if (systemNumber < mainSystems.NumberOfItems()) {
        return *mainSystems[systemNumber]; // a negative number throws the array's text
    }
    PyError("GetMainSystem: Cannot access system " + std::to_string(systemNumber) + " (number of systems = " +
            std::to_string(mainSystems.NumberOfItems()) + "); added and returned a new system");
    return AddSystem();
}

void MainSystemContainer::DeleteSystems()
{
    ResizableArray<MainSystem*>& mainSystems = systems->mainSystems;
    for (MainSystem* mainSystem : mainSystems) {
        mainSystem->Reset();
        if (CSystem* cSystem = mainSystem->GetCSystem()) {
            cSystem->ResetUserFunctions();
            delete cSystem; // post-processing data and system data go with it
        }
        // a Python object may still refer to the MainSystem: keep it, unlinked, until the container goes
        mainSystem->SetCSystem(nullptr);
        mainSystem->mainSystemContainer = nullptr;
        mainSystem->visualizationSystem.servingContainer = nullptr;
        mainSystem->GetMainSystemData().SetCData(nullptr);
        mainSystem->GetMainSystemData().SetCSystemData(nullptr);
        mainSystem->visualizationSystem.LinkToSystem(nullptr, nullptr, nullptr, nullptr);
        mainSystem->mainSystemIndex = -1;
        mainSystem->Retire(); // what the script stored in its dictionaries goes now
        systems->retiredSystems.Append(mainSystem);
    }
    mainSystems.Flush();
    systems->cSystems.Flush();
    // a retired system that no Python object refers to any more is deleted (also those of earlier resets)
    systems->ReleaseUnreferencedRetiredSystems();
}

void MainSystemContainer::Reset()
{
    if (CSystem::RefuseWhileDrawing("SystemContainer::Reset")) { return; }
    for (MainSystem* mainSystem : GetMainSystems()) {
        if (CSystem::RefuseWhileBeingSolved(mainSystem->GetCSystem(), "SystemContainer::Reset")) { return; }
    }
    bool attached = false;
    for (MainSystemContainer* container : systems->containers) {
        if (container->IsAttachedToRenderEngine()) { attached = true; }
    }
    if (IsAttachedToRenderEngine()) { attached = true; }
    if (attached) {
        // a window still drawing the systems keeps them: the reset is refused with the report
        if (!tobrel::renderer::StopRenderer("SystemContainer::Reset")) { return; }
        tobrel::renderer::ClearLinks();
    }
    // the render lists of every sharing container go before the systems they point to
    for (MainSystemContainer* container : systems->containers) { container->visualizationSystemContainer.ClearSystems(); }
    visualizationSystemContainer.ClearSystems();
    DeleteSystems();
}

bool MainSystemContainer::IsAttachedToRenderEngine() const
{
    return tobrel::renderer::links.visualizationSystemContainer.load(std::memory_order_acquire) == &visualizationSystemContainer;
}

void MainSystemContainer::SetCurrentRendererSystemContainer(MainSystemContainer* container)
{
    py::module_ tobrelModule = py::module_::import("tobrel");
    py::dict sysDict = tobrelModule.attr("sys");
    if (container) {
        sysDict["currentRendererSystemContainer"] = py::cast(container, py::return_value_policy::reference);
    } else {
        sysDict["currentRendererSystemContainer"] = py::int_(0);
    }
}

bool MainSystemContainer::AttachToRenderEngine()
{
    if (CSystem::RefuseWhileDrawing("SystemContainer::AttachToRenderEngine")) { return false; }
    // the window draws the container attached before until it has stopped: nothing changes before
    if (!tobrel::renderer::StopRenderer("SystemContainer::AttachToRenderEngine")) { return false; }
    if (tobrel::renderer::links.graphicsDataList.load(std::memory_order_acquire) != nullptr) {
        tobrel::renderer::links.window.store(nullptr, std::memory_order_release);
    }
    VisualizationSystemContainer& vContainer = visualizationSystemContainer;
    tobrel::renderer::links.graphicsDataList.store(&vContainer.graphicsDataList, std::memory_order_release);
    tobrel::renderer::links.visualizationSettings.store(&vContainer.settings, std::memory_order_release);
    tobrel::renderer::links.visualizationSystemContainer.store(&vContainer, std::memory_order_release);
    tobrel::renderer::links.renderState.store(&vContainer.renderState, std::memory_order_release);

    {
        tobrel::LockGuard guard(vContainer.renderStateLock);
        RenderState& state = vContainer.renderState;
        state.mouseCoordinates = Vector2D({0., 0.});
        state.openGLcoordinates = Vector2D({0., 0.});
        state.mouseLeftPressed = state.mouseRightPressed = state.mouseMiddlePressed = false;
    }

    vContainer.PublishSettings();
    SetCurrentRendererSystemContainer(this);
    return true;
}

bool MainSystemContainer::DetachFromRenderEngine()
{
    if (CSystem::RefuseWhileDrawing("SystemContainer::DetachFromRenderEngine")) { return false; }
    // stopped first: a window still drawing keeps the container attached (and held by tobrel.sys)
    if (IsAttachedToRenderEngine() && !tobrel::renderer::StopRenderer("SystemContainer::DetachFromRenderEngine")) { return false; }
    SetCurrentRendererSystemContainer(nullptr);
    if (IsAttachedToRenderEngine()) {
        if (tobrel::renderer::links.graphicsDataList.load(std::memory_order_acquire) != nullptr) {
            tobrel::renderer::ClearLinks();
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// render state
namespace {
py::list NewList()
{
    PyObject* list = PyList_New(0);
    if (list == nullptr) {
        PyErr_Clear();
        throw std::runtime_error("Could not allocate list object!");
    }
    return py::reinterpret_steal<py::list>(list);
}

py::dict NewDict()
{
    PyObject* d = PyDict_New();
    if (d == nullptr) {
        PyErr_Clear();
        throw std::runtime_error("Could not allocate dict object!");
    }
    return py::reinterpret_steal<py::dict>(d);
}

//! d[key] = value with a key made here, so that a failed allocation has its own message
void SetEntry(py::dict& d, const char* key, const py::object& value)
{
    PyObject* text = PyUnicode_FromString(key);
    if (text == nullptr) {
        PyErr_Clear();
        throw std::runtime_error("Could not allocate string object!");
    }
    py::object name = py::reinterpret_steal<py::object>(text);
    if (PyDict_SetItem(d.ptr(), name.ptr(), value.ptr()) != 0) { throw py::error_already_set(); }
}

template <typename T> py::list FloatList(const T* values, Index n)
{
    py::list list = NewList();
    for (Index i = 0; i < n; i++) { list.append(py::float_(static_cast<double>(values[i]))); }
    return list;
}
} // namespace

py::dict MainSystemContainer::GetRenderState() const
{
    // a copy taken under the view's lock: the render thread writes the view meanwhile
    return PyGetRenderState(const_cast<VisualizationSystemContainer&>(visualizationSystemContainer).GetRenderStateCopy());
}

py::dict PyGetRenderState(const RenderState& state)
{
    py::dict d = NewDict();
    SetEntry(d, "centerPoint", FloatList(state.centerPoint.GetDataPointer(), 3));
    SetEntry(d, "maxSceneSize", py::float_(state.maxSceneSize));
    SetEntry(d, "zoom", py::float_(state.zoom));
    py::list windowSize = NewList();
    windowSize.append(py::int_(state.currentWindowSize[0]));
    windowSize.append(py::int_(state.currentWindowSize[1]));
    SetEntry(d, "currentWindowSize", windowSize);
    py::list rotation = NewList();
    for (Index row = 0; row < 3; row++) { rotation.append(FloatList(state.modelRotation.GetDataPointer() + 4 * row, 3)); }
    SetEntry(d, "modelRotation", rotation);
    SetEntry(d, "mouseCoordinates", FloatList(state.mouseCoordinates.GetDataPointer(), 2));
    SetEntry(d, "openGLcoordinates", FloatList(state.openGLcoordinates.GetDataPointer(), 2));
    return d;
}

namespace {
//! the view is stored as floats: false if a value is not finite as a float (NaN, inf, or beyond the float range)
bool FiniteFloats(const Real* values, Index n)
{
    for (Index i = 0; i < n; i++) {
        if (!std::isfinite(static_cast<float>(values[i]))) { return false; }
    }
    return true;
}

//! a list, tuple or array whose entries are sequences themselves (nested lists, arrays of other than
//! one dimension) is no vector
bool Nested(const py::handle& value)
{
    if (py::isinstance<py::array>(value)) { return py::reinterpret_borrow<py::array>(value).ndim() != 1; }
    if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr())) { return false; }
    for (const py::handle item : value) {
        if (PySequence_Check(item.ptr()) || py::isinstance<py::array>(item)) { return true; }
    }
    return false;
}

//! reads a render-state dictionary into a copy of the view, one function per key. A key whose value
//! is refused, or that is missing, keeps its value (a user error names it) and the keys given are
//! read on; each read ends with its report kept aside, so that the next one runs without a pending error
class RenderStateReader
{
public:
    RenderStateReader(const py::dict& renderStateDictionary, RenderState& view, PyErrorKeeper& errorKeeper)
        : renderState(renderStateDictionary), state(view), keeper(errorKeeper)
    {
    }

    //! one report naming every missing key with what it must hold
    void ReportMissingKeys()
    {
        static const std::pair<const char*, const char*> expected[] = {
            {"centerPoint", "three numbers"},
            {"maxSceneSize", "a finite number within the float range"},
            {"zoom", "a finite number within the float range"},
            {"currentWindowSize", "two numbers"},
            {"modelRotation", "three rows of three numbers"},
        };
        std::string missing;
        Index numberMissing = 0;
        for (const auto& entry : expected) {
            if (Given(entry.first)) { continue; }
            missing += std::string(numberMissing++ ? ", " : "") + "'" + entry.first + "' (" + entry.second + ")";
        }
        if (numberMissing > 0) {
            PyError(std::string("SetRenderState: the dictionary lacks the key") + (numberMissing > 1 ? "s " : " ") + missing + "; " +
                    (numberMissing > 1 ? "these keys are" : "this key is") +
                    " left unchanged (GetRenderState() returns a dictionary with every key)");
        }
        keeper.Stash();
    }

    void ReadCenterPoint()
    {
        if (Given("centerPoint")) {
            Vector3D centerPoint;
            const py::object centerValue = renderState["centerPoint"];
            if (Nested(centerValue)) {
                RefuseByKey("centerPoint", "three numbers");
            } else if (PyObject2SlimVector<3>(centerValue, centerPoint)) {
                if (FiniteFloats(centerPoint.GetDataPointer(), 3)) {
                    for (Index i = 0; i < 3; i++) { state.centerPoint[i] = static_cast<float>(centerPoint[i]); }
                } else {
                    RefuseByKey("centerPoint", "three finite numbers within the float range");
                }
            }
        }
        keeper.Stash();
    }

    //! "maxSceneSize" and "zoom"
    void ReadNumber(const char* key, float& target)
    {
        if (Given(key)) {
            const py::object value = renderState[key];
            bool isNumber = true;
            Real number = 0.;
            try {
                number = py::cast<Real>(value);
            } catch (const py::cast_error&) { // a list, a text, None: no number to store
                isNumber = false;
            }
            if (isNumber && FiniteFloats(&number, 1)) { target = static_cast<float>(number); }
            else { RefuseByKey(key, "a finite number within the float range"); }
        }
        keeper.Stash();
    }

    void ReadWindowSize()
    {
        if (Given("currentWindowSize")) {
            Vector2D windowSize;
            const py::object windowSizeValue = renderState["currentWindowSize"];
            if (Nested(windowSizeValue)) {
                RefuseByKey("currentWindowSize", "two numbers");
            } else if (PyObject2SlimVector<2>(windowSizeValue, windowSize)) {
                // stored by truncation; NaN, inf and values beyond the int range have no integer to truncate to
                auto fits = [](Real v) { return std::isfinite(v) && v > -2147483649. && v < 2147483648.; };
                if (fits(windowSize[0]) && fits(windowSize[1])) {
                    for (Index i = 0; i < 2; i++) { state.currentWindowSize[i] = static_cast<int>(windowSize[i]); }
                } else {
                    PyError("SetRenderState: 'currentWindowSize' must hold two finite numbers within the range of a 32-bit integer "
                            "(-2147483648 to 2147483647), but received " + PyObjectText(renderState["currentWindowSize"]) +
                            "; the window size is left unchanged");
                }
            }
        }
        keeper.Stash();
    }

    //! refused by key (the rotation is left as it was) unless it is exactly three rows of three numbers
    void ReadModelRotation()
    {
        if (!Given("modelRotation")) { return; }
        const py::object rotationValue = renderState["modelRotation"];
        py::array_t<double> array = py::array_t<double, py::array::forcecast>::ensure(rotationValue); // clears its error
        if (!array) {
            PyErr_Clear();
            RefuseByKey("modelRotation", "3 x 3 numbers (three rows of three)");
        } else if (array.ndim() != 2 || array.shape(0) != 3 || array.shape(1) != 3) {
            std::string shape;
            for (py::ssize_t i = 0; i < array.ndim(); i++) { shape += (i ? " x " : "") + std::to_string(array.shape(i)); }
            RefuseByKey("modelRotation", "3 x 3 numbers (three rows of three)", " of shape " + (array.ndim() == 0 ? std::string("()") : shape));
        } else {
            Matrix rotation;
            NumPy2Matrix<double>(array, rotation);
            float block[9];
            bool finiteBlock = true;
            for (Index row = 0; row < 3; row++) {
                for (Index column = 0; column < 3; column++) {
                    block[3 * row + column] = static_cast<float>(rotation(row, column));
                    finiteBlock = finiteBlock && std::isfinite(block[3 * row + column]);
                }
            }
            if (finiteBlock) {
                for (Index row = 0; row < 3; row++) {
                    for (Index column = 0; column < 3; column++) { state.modelRotation[4 * row + column] = block[3 * row + column]; }
                }
            } else {
                RefuseByKey("modelRotation", "a 3 x 3 block of finite numbers within the float range");
            }
        }
    }

private:
    bool Given(const char* key) const { return renderState.contains(key); }

    void RefuseByKey(const char* key, const char* what, const std::string& detail = std::string()) const
    {
        PyError(std::string("SetRenderState: '") + key + "' must hold " + what + ", but received " + PyObjectText(renderState[key]) + detail +
                "; '" + key + "' is left unchanged");
    }

    const py::dict& renderState;
    RenderState& state;
    PyErrorKeeper& keeper;
};
} // namespace

void MainSystemContainer::SetRenderState(const py::dict& renderState)
{
    // converted into a copy, which replaces the view under its lock at the end
    RenderState state = visualizationSystemContainer.GetRenderStateCopy();
    struct Store {
        VisualizationSystemContainer& container;
        RenderState& state;
        ~Store()
        {
            tobrel::LockGuard guard(container.renderStateLock);
            container.renderState = state;
        }
    } store{visualizationSystemContainer, state};
    PyErrorKeeper keeper; // the first reported error stays pending; later Python calls run with a clean indicator
    auto internalError = [&keeper](const std::string& text) {
        keeper.Stash();
        SysError("TOBREL raised internal error in SetRenderState(...):\n" + text + "\nCheck dictionary format.\n");
        keeper.Stash();
    };
    try {
        RenderStateReader reader(renderState, state, keeper);
        reader.ReportMissingKeys();
        reader.ReadCenterPoint();
        reader.ReadNumber("maxSceneSize", state.maxSceneSize);
        reader.ReadNumber("zoom", state.zoom);
        reader.ReadWindowSize();
        reader.ReadModelRotation();
    } catch (const py::error_already_set& error) {
        internalError(error.what());
    } catch (const std::runtime_error& error) { // includes pybind11's cast errors and the checked accesses
        internalError(error.what());
    } catch (...) {
        keeper.Stash();
        SysError("Unexpected exception during SetRenderState(...)! Check dictionary format.\n");
        keeper.Stash();
    }
}

py::list MainSystemContainer::GetCurrentMouseCoordinates(bool useOpenGLcoordinates) const
{
    const RenderState state = const_cast<VisualizationSystemContainer&>(visualizationSystemContainer).GetRenderStateCopy();
    const Vector2D& point = useOpenGLcoordinates ? state.openGLcoordinates : state.mouseCoordinates;
    return FloatList(point.GetDataPointer(), 2);
}
