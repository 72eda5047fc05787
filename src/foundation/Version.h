// Version of the module, shown by GetVersionString, __version__, the render
// window and the solution file header.
#pragma once

#include <cstring>

namespace tobrel {
inline constexpr const char* versionString = "1.0.240";

//! true if the interpreter's version text (number and build information) starts with the
//! version the module was compiled for ("3.11") and the next character is no digit
inline bool InterpreterVersionMatches(const char* interpreterVersion, const char* compiledVersion)
{
    const size_t n = std::strlen(compiledVersion);
    if (std::strncmp(interpreterVersion, compiledVersion, n) != 0) { return false; }
    const char next = interpreterVersion[n]; // within the text: the prefix matched, so it has at least n characters
    return !(next >= '0' && next <= '9');
}
} // namespace tobrel
