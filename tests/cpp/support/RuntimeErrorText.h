// The text of the runtime error a call throws, for the tests of error messages.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <stdexcept>
#include <string>

//! the text of a std::runtime_error thrown by call, or "" if it throws none; a Python error that the
//! throwing code reported as well is cleared
inline std::string RuntimeErrorText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& error) {
        PyErr_Clear();
        return error.what();
    }
    return "";
}
