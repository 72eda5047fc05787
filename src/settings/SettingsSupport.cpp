/*
 * Checks single settings values and the dictionaries that carry whole settings records between
 * Python and C++. A range check turns a value into a refusal sentence or an empty string; the
 * setter checks at the top hand that sentence to PyError and go on with a fallback value. The
 * dictionary functions look entries up by key and signal a missing or unconvertible entry by an
 * exception, while an unknown key only leads to a warning. The functions that touch Python objects
 * or the error indicator need the interpreter lock, which the caller must hold.
 */
#include "settings/SettingsSupport.h"

#include "foundation/ErrorReporting.h"
#include "foundation/OutputStream.h"

#include <stdexcept>
#include <vector>

namespace py = pybind11;

std::string RangeErrorUInt(Index value, const std::string& parameterName)
{
    if (value >= 0) { return std::string(); }
    return "integer parameter '" + parameterName + "' may not be negative, but received: " + ToString(value);
}

std::string RangeErrorPInt(Index value, const std::string& parameterName)
{
    if (value > 0) { return std::string(); }
    return "integer parameter '" + parameterName + "' must be positive (> 0), but received: " + ToString(value);
}

// the comparisons are written so that NaN fails them: a NaN tolerance or step size
// would make the solvers loop or stop without a clear reason
std::string RangeErrorUReal(Real value, const std::string& parameterName)
{
    // Zero and positive infinity pass. The test must not be turned into value < 0., which is false
    // for NaN and would let it through.
    if (value >= 0.) { return std::string(); }
    return "Real parameter '" + parameterName + "' may not be negative, but received: " + ToString(value);
}

std::string RangeErrorPReal(Real value, const std::string& parameterName)
{
    if (value > 0.) { return std::string(); }
    return "Real parameter '" + parameterName + "' must be positive (> 0), but received: " + ToString(value);
}

namespace {

//! value if check accepts it; else the check's sentence reported (PyError) and fallback
template <typename T>
T Checked(T value, const char* parameterName, std::string (*check)(T, const std::string&), T fallback)
{
    const std::string error = check(value, parameterName);
    if (error.empty()) { return value; }
    PyError(error);
    return fallback;
}

} // namespace

// Each fallback passes its own check, so a caller can tell a refusal by comparing: CheckPInt(-3,
// ...) reports and returns 1, and since 1 differs from -3 AssignChecked stores nothing.
Index CheckUInt(Index value, const char* parameterName) { return Checked<Index>(value, parameterName, RangeErrorUInt, 0); }
Index CheckPInt(Index value, const char* parameterName) { return Checked<Index>(value, parameterName, RangeErrorPInt, 1); }
Real CheckUReal(Real value, const char* parameterName) { return Checked<Real>(value, parameterName, RangeErrorUReal, 0.); }
Real CheckPReal(Real value, const char* parameterName) { return Checked<Real>(value, parameterName, RangeErrorPReal, 1.); }

namespace tobrel {
namespace settings {

void CheckFileName(const std::string& value, const char* recordName, const char* fieldName)
{
    if (HasEmbeddedNull(value)) { throw pybind11::value_error(EmbeddedNullText(std::string(recordName) + "." + fieldName, value)); }
}

namespace {

//! the valid key closest to key (Python's difflib, ratio at least 0.6), empty if none is close;
//! a pending error is neither seen nor disturbed
std::string ClosestKey(const std::string& key, const std::vector<std::string>& valid)
{
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    // Python calls must not run with an error pending, so the indicator is taken out first. The
    // three references belong to this function until PyErr_Restore takes them back.
    PyErr_Fetch(&type, &value, &traceback);
    std::string match;
    try {
        py::list names;
        for (const std::string& v : valid) { names.append(py::str(v)); }
        // The last argument asks for at most one name, so found holds either the best match or
        // nothing.
        py::list found = py::module_::import("difflib").attr("get_close_matches")(py::str(key), names, 1);
        if (found.size() > 0) { match = found[0].cast<std::string>(); }
    } catch (const py::error_already_set&) {
        PyErr_Clear();
    } catch (const std::exception&) {
        // The suggestion is a mere help for the reader: a failed import, call or cast ends as no
        // match and never replaces the warning it was meant for.
        PyErr_Clear();
    }
    // Runs after success and after a handled failure alike. With three null pointers it leaves the
    // indicator clear, which is the state found on entry in that case.
    PyErr_Restore(type, value, traceback);
    return match;
}

} // namespace

void WarnUnknownKeys(const py::dict& d, const char* recordName, std::initializer_list<const char*> validKeys)
{
    // Copied to strings so that the comparison below compares characters and not pointers.
    std::vector<std::string> valid(validKeys.begin(), validKeys.end());
    std::string validText;
    for (const std::string& v : valid) { validText += (validText.empty() ? "'" : ", '") + v + "'"; }
    for (const auto& entry : d) {
        const bool isString = py::isinstance<py::str>(entry.first);
        std::string key;
        try {
            // A key that is not a string is shown by its repr and stays unknown even if the text
            // matches: the number 3 is not the key '3'.
            key = isString ? entry.first.cast<std::string>() : py::repr(entry.first).cast<std::string>();
        } catch (const py::error_already_set&) {
            PyErr_Clear();
            key = "<unprintable key>";
        }
        bool known = false;
        if (isString) {
            for (const std::string& v : valid) { known = known || v == key; }
        }
        if (known) { continue; }
        const std::string match = ClosestKey(key, valid);
        PyWarning(std::string(recordName) + "::SetDictionary: unknown key '" + key + "' is ignored" +
                  (match.empty() ? std::string() : "; did you mean '" + match + "'?") + "\nvalid keys: " + validText);
    }
}

py::dict MakeEntry(py::object value, const char* type, std::initializer_list<int> size, const char* description)
{
    // The sizes become a new Python list for each entry, so {3, 3} gives [3, 3] and no two entries
    // share it.
    py::list sizeList;
    for (int s : size) { sizeList.append(s); }
    py::dict entry;
    entry["itemIdentifier"] = py::str("");
    entry["value"] = std::move(value);
    entry["type"] = py::str(type);
    entry["size"] = sizeList;
    entry["description"] = py::str(description);
    return entry;
}

py::object GetItem(const py::dict& d, const char* key)
{
    PyObject* item = PyDict_GetItemString(d.ptr(), key); // borrowed; no error set when missing
    if (item == nullptr) {
        if (PyErr_Occurred()) { throw py::error_already_set(); }
        // The indicator is set first because error_already_set takes the pending error over when
        // it is constructed; without one there would be nothing to throw.
        PyErr_SetObject(PyExc_KeyError, py::str(key).ptr());
        throw py::error_already_set();
    }
    // The dictionary owns the item, so a reference of its own is added here; the result stays
    // valid if the entry is removed later.
    return py::reinterpret_borrow<py::object>(item);
}

// Fills path and record only when the key is missing. A caller that tests several keys in turn can
// thus pass the same path each time, and the first hit completes it: "a.b." becomes "a.b.c".
bool IsMissing(const py::dict& d, const char* key, const char* recordName, std::string& path, const char*& record)
{
    if (PyDict_GetItemString(d.ptr(), key) != nullptr) { return false; } // borrowed; no error set when missing
    path += key;
    record = recordName;
    return true;
}

void ThrowIncompleteTree(const char* rootName, const std::string& path, const char* record)
{
    // The key is what follows the last dot: "a.b.c" gives "c", and a path without a dot is the key
    // itself.
    const std::size_t dot = path.rfind('.');
    const std::string key = dot == std::string::npos ? path : path.substr(dot + 1);
    throw py::key_error(std::string(rootName) + "::SetDictionary: the dictionary must hold the complete settings tree "
                        "(as the values of GetDictionaryWithTypeInfo() do); record " + record + " misses the key '" + key +
                        "' ('" + path + "'); nothing was changed");
}

void ThrowOutOfRange(const char* rootName, const std::string& message)
{
    throw std::runtime_error(std::string(rootName) + "::SetDictionary: " + message + "; nothing was changed");
}

py::dict NestedDictionary(const py::dict& d, const char* key, const char* recordName)
{
    // A missing key leaves as KeyError, an entry of the wrong type as a cast error. The returned
    // dictionary is the stored object and not a copy.
    py::object item = GetItem(d, key);
    if (!py::isinstance<py::dict>(item)) {
        ThrowConversionError(recordName, key, item, "dict");
    }
    return py::reinterpret_borrow<py::dict>(item);
}

void ThrowConversionError(const char* recordName, const char* key, const py::handle& item, const char* typeWord)
{
    // The repr runs Python code of the value's own class and may raise; that error is swallowed so
    // that the conversion error still reaches the caller.
    std::string valueText;
    try {
        valueText = py::repr(item).cast<std::string>();
        const size_t maxLength = 80; // a whole typed entry dictionary would bury the message
        // A text of 200 bytes becomes its first 80 and three dots.
        if (valueText.size() > maxLength) { valueText = valueText.substr(0, maxLength) + "..."; }
    } catch (const py::error_already_set&) {
        valueText = "<unprintable value>";
    }
    std::string typeName = Py_TYPE(item.ptr())->tp_name;
    throw py::cast_error(std::string(recordName) + "::SetDictionary: entry '" + key + "' = " + valueText +
                         " (of type '" + typeName + "') cannot be converted to " + typeWord);
}

} // namespace settings
} // namespace tobrel
