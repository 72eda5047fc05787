// Guarded calls of Python user functions from item and solver code.
//
// Every call of a stored Python function (spring laws, offsets, load and sensor
// functions, mass matrices, drawing functions, the system's pre-step and
// post-Newton functions) runs inside GuardedUserFunctionCall. The caller owns
// the result variable and initialises it before the call; the closure converts
// the arguments, calls the function, converts the result and writes the result
// variable only when all of that succeeded.
//
// No user function runs while a Python error is pending: a reporter that goes on
// leaves its error pending, and Python called then would take that error for a
// failure of its own (SystemError) or lose it. A pending error at the call is a
// report that nothing has taken aside, and it ends the operation: the function is
// not called, and the error, left pending (so that the reporters on the way keep
// it and the script receives it), travels up as pybind11::error_already_set
// (RaisePendingErrorBeforeCall, also used by the solvers before the system's
// functions and the pre-step text).
//
// What the guard does with a failure:
//  - a Python error (pybind11::error_already_set: raised by the function or by a
//    Python operation of a conversion) is reported through SysError as
//    "Error in python USER FUNCTION '<label>' ..." and rethrown unchanged, so the
//    script finally receives the very exception its function raised;
//  - any other std::runtime_error (conversion errors of the binding, size checks
//    of the result, checked accesses) is reported as "Internal error in python in
//    USER FUNCTION '<label>' ..." and rethrown as a std::runtime_error with the
//    same text;
//  - anything else is reported as "Unknown error in python USER FUNCTION
//    '<label>' ..." and swallowed: the caller goes on with its initial result.
//
// The label names the user function: item type name without its layer prefix,
// "::" and the dictionary key, e.g. "ObjectConnectorSpringDamper::springForceUserFunction".
// Python thread only (the closure calls into the interpreter).
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace tobrel {
namespace detail {
//! SysError "Error in python USER FUNCTION '<label>' (referred line number my be wrong!):\n<what>; check your python code!"
void ReportUserFunctionPythonError(const char* label, const char* what);
//! SysError "Internal error in python in USER FUNCTION '<label>' ...", then throws std::runtime_error with the exception's text
[[noreturn]] void ReportAndThrowUserFunctionRuntimeError(const char* label, const char* what);
//! SysError "Unknown error in python USER FUNCTION '<label>' (referred line number my be wrong!): check your python code!"
void ReportUserFunctionUnknownError(const char* label);
} // namespace detail

//! before a call of Python code of the model: a pending error is thrown as error_already_set
//! and stays pending as well; nothing is reported again (its report has been printed)
inline void RaisePendingErrorBeforeCall()
{
    if (PyErr_Occurred() == nullptr) { return; }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    Py_XINCREF(type);
    Py_XINCREF(value);
    Py_XINCREF(traceback);
    PyErr_Restore(type, value, traceback);
    pybind11::error_already_set pending; // takes one reference of each part
    PyErr_Restore(type, value, traceback); // the other one stays pending
    throw pending;
}
} // namespace tobrel

//! runs closure() and reports its failures naming label (see the file comment for what is rethrown)
template <typename Closure>
void GuardedUserFunctionCall(Closure&& closure, const char* label)
{
    tobrel::RaisePendingErrorBeforeCall();
    try {
        closure();
    }
    catch (pybind11::error_already_set& e) { // not a std::runtime_error in pybind11 2.10: caught first in any case
        tobrel::detail::ReportUserFunctionPythonError(label, e.what());
        throw;
    }
    catch (const std::runtime_error& e) {
        tobrel::detail::ReportAndThrowUserFunctionRuntimeError(label, e.what());
    }
    catch (...) {
        tobrel::detail::ReportUserFunctionUnknownError(label);
    }
}

template <typename Closure>
void GuardedUserFunctionCall(Closure&& closure, const std::string& label)
{
    GuardedUserFunctionCall(std::forward<Closure>(closure), label.c_str());
}
