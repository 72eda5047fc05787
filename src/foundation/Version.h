// Version of the module, shown by GetVersionString, __version__, the render
// window and the solution file header.
#pragma once

namespace tobrel {
inline constexpr const char* versionString = "1.0.240";
}
