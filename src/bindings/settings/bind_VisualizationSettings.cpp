// Registration group of the visualization settings classes. A record class is
// registered before the class that holds it; the order of the record classes is
// the module's registration order, in which exportImages precedes interactive
// (the root itself declares interactive first).
#include "bindings/registration.h"
#include "settings/VisualizationSettings.h"
#include "settings/generated/VisualizationSettingsBindings.h"

namespace {
const char* resetKeyPressDoc =
    "set keyPressUserFunction to zero (no function); because this cannot be assign to the variable itself";

//! replaces the class's __repr__ by one that raises a reported error: printing an
//! OutputVariableType without member name reports a system error, which must reach
//! the script as RuntimeError, not as a result with an exception set
template <typename R>
void SetCheckedRepr(py::class_<R>& c, const char* className)
{
    c.attr("__repr__") = py::cpp_function(
        tobrel::CheckedCall<std::string(const R&)>(
            [className](const R& r) { return tobrel::settings::SettingsRepr(r, className); }),
        py::name("__repr__"), py::is_method(c));
}
} // namespace

void RegisterVisualizationSettings(py::module_& m)
{
    using namespace tobrel::settings;
    BindVSettingsGeneral(m);
    auto contour = BindVSettingsContour(m);
    SetCheckedRepr(contour, "VSettingsContour");
    BindVSettingsNodes(m);
    BindVSettingsBeams(m);
    BindVSettingsBodies(m);
    BindVSettingsConnectors(m);
    BindVSettingsMarkers(m);
    BindVSettingsLoads(m);
    BindVSettingsSensors(m);
    BindVSettingsWindow(m).def(
        "ResetKeyPressUserFunction",
        [](VSettingsWindow& window) { window.keyPressUserFunction = nullptr; },
        resetKeyPressDoc);
    BindVSettingsOpenGL(m);
    BindVSettingsExportImages(m);
    BindVSettingsInteractive(m);
    auto root = BindVisualizationSettings(m);
    SetCheckedRepr(root, "VisualizationSettings");
}
