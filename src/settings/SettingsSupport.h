// Services shared by the generated settings records of both trees: the range
// checks of the Python attribute setters, the entries of the dictionaries with
// type information, the lookup and conversion of plain dictionary values, list
// conversions of fixed-size vectors and matrices, and the text representation.
#pragma once

#include <initializer_list>
#include <sstream>
#include <string>

#include <pybind11/pybind11.h>

#include "foundation/BasicDefinitions.h"

// The range checks of the settings fields, one per check kind of the tables: the
// sentence that refuses a value ("integer parameter 'numberOfSteps' must be positive
// (> 0), but received: -3"), empty for a value in range. NaN is out of range for the
// real checks. The attribute setters and SetDictionary both refuse through them.
std::string RangeErrorUInt(Index value, const std::string& parameterName);  //!< value >= 0
std::string RangeErrorPInt(Index value, const std::string& parameterName);  //!< value > 0
std::string RangeErrorUReal(Real value, const std::string& parameterName);  //!< value >= 0
std::string RangeErrorPReal(Real value, const std::string& parameterName);  //!< value > 0

// The checks of the attribute setters. Each returns the value when it lies in
// range; otherwise it reports the sentence of its range check as a user error
// (PyError) and returns the fallback (0, 1, 0.0, 1.0). They return normally after a
// report; the Python error is then pending and the bound setter raises it. The setter
// stores through AssignChecked, so that a refused value changes nothing.
Index CheckUInt(Index value, const char* parameterName);  //!< value >= 0, fallback 0
Index CheckPInt(Index value, const char* parameterName);  //!< value > 0, fallback 1
Real CheckUReal(Real value, const char* parameterName);   //!< value >= 0, fallback 0.0
Real CheckPReal(Real value, const char* parameterName);   //!< value > 0, fallback 1.0

namespace tobrel {
namespace settings {

//! the attribute setter's store: field = value if the range check accepted it (checked is
//! then value itself); a refused value (checked is the fallback, which lies in range and so
//! differs from it; NaN differs from everything) leaves the field as it was
template <typename T>
void AssignChecked(T& field, T value, T checked)
{
    if (checked == value) { field = value; }
}

//! the attribute setter of a file name: a name with a NUL is refused with ValueError (as Python's own
//! file functions do; the system would open the file named by the part before it), naming the field
//! "<recordName>.<fieldName>"; the field keeps its value
void CheckFileName(const std::string& value, const char* recordName, const char* fieldName);

//! a warning (PyWarning) for each key of d that is not among validKeys: the key's value is
//! ignored, as for the item dictionaries; names the record, a close match and the valid keys
void WarnUnknownKeys(const pybind11::dict& d, const char* recordName, std::initializer_list<const char*> validKeys);

//! entry of a typed dictionary: {"itemIdentifier": "", "value", "type", "size", "description"}
pybind11::dict MakeEntry(pybind11::object value, const char* type, std::initializer_list<int> size,
                         const char* description);

//! d[key]; a missing key raises the Python KeyError (as pybind11::error_already_set)
pybind11::object GetItem(const pybind11::dict& d, const char* key);

//! true (key appended to path, recordName kept in record) if d has no entry key
bool IsMissing(const pybind11::dict& d, const char* key, const char* recordName, std::string& path, const char*& record);

//! the first missing key of the nested record R under key (present in d), its path prefixed
//! by "key."; an entry that is no dictionary is left to the assignment (false)
template <typename R>
bool NestedMissing(const pybind11::dict& d, const char* key, std::string& path, const char*& record)
{
    PyObject* item = PyDict_GetItemString(d.ptr(), key); // borrowed
    if (item == nullptr || !PyDict_Check(item)) { return false; }
    std::string nestedPath = path + key + ".";
    if (!R::FindMissingKey(pybind11::reinterpret_borrow<pybind11::dict>(item), nestedPath, record)) { return false; }
    path = nestedPath;
    return true;
}

//! throws pybind11::key_error (Python's KeyError): the dictionary of rootName::SetDictionary must hold
//! the complete tree; names the record that misses a key and the key's path
[[noreturn]] void ThrowIncompleteTree(const char* rootName, const std::string& path, const char* record);

//! refuses a dictionary that misses a key of the tree of R before anything is assigned
template <typename R>
void RefuseIncompleteTree(const pybind11::dict& d, const char* rootName)
{
    std::string path;
    const char* record = rootName;
    if (R::FindMissingKey(d, path, record)) { ThrowIncompleteTree(rootName, path, record); }
}

//! true (value set) if d has an entry key that converts to T; a value that does not convert is left to
//! the assignment, which raises its cast error
template <typename T>
bool ConvertedEntry(const pybind11::dict& d, const char* key, T& value)
{
    PyObject* item = PyDict_GetItemString(d.ptr(), key); // borrowed; no error set when missing
    if (item == nullptr) { return false; }
    pybind11::detail::make_caster<T> caster;
    if (!caster.load(pybind11::handle(item), true)) {
        PyErr_Clear();
        return false;
    }
    value = pybind11::detail::cast_op<T>(caster);
    return true;
}

//! true (message set to the sentence of check, naming path + key) if d[key] converts to T and check
//! refuses it
template <typename T>
bool OutOfRange(const pybind11::dict& d, const char* key, std::string (*check)(T, const std::string&), const std::string& path,
                std::string& message)
{
    T value{};
    if (!ConvertedEntry(d, key, value)) { return false; }
    message = check(value, path + key);
    return !message.empty();
}

//! OutOfRange, except for the value allowed: the default of a field whose check refuses it (a new
//! record holds it, and the dictionary of one gives it back)
template <typename T>
bool OutOfRangeBesides(const pybind11::dict& d, const char* key, std::string (*check)(T, const std::string&), T allowed,
                       const std::string& path, std::string& message)
{
    T value{};
    if (!ConvertedEntry(d, key, value) || value == allowed) { return false; }
    message = check(value, path + key);
    return !message.empty();
}

//! the first value out of range in the nested record R under key, its path prefixed by "key."; an
//! entry that is no dictionary is left to the assignment (false)
template <typename R>
bool NestedOutOfRange(const pybind11::dict& d, const char* key, const std::string& path, std::string& message)
{
    PyObject* item = PyDict_GetItemString(d.ptr(), key); // borrowed
    if (item == nullptr || !PyDict_Check(item)) { return false; }
    return R::FindValueOutOfRange(pybind11::reinterpret_borrow<pybind11::dict>(item), path + key + ".", message);
}

//! throws std::runtime_error (Python's RuntimeError): "<rootName>::SetDictionary: <message>; nothing was changed"
[[noreturn]] void ThrowOutOfRange(const char* rootName, const std::string& message);

//! refuses a dictionary with a value that the attribute setter of its field refuses, before anything is
//! assigned; the message names the key's path
template <typename R>
void RefuseValuesOutOfRange(const pybind11::dict& d, const char* rootName)
{
    std::string message;
    if (R::FindValueOutOfRange(d, std::string(), message)) { ThrowOutOfRange(rootName, message); }
}

//! d[key] as the dictionary of a nested record; anything but a dict (or a subclass)
//! is refused with pybind11::cast_error naming the record and the key
pybind11::dict NestedDictionary(const pybind11::dict& d, const char* key, const char* recordName);

//! throws pybind11::cast_error naming record, key, the offending value and the type word
[[noreturn]] void ThrowConversionError(const char* recordName, const char* key,
                                       const pybind11::handle& item, const char* typeWord);

//! d[key] converted with pybind11's standard conversion to T; a value that does not
//! convert raises pybind11::cast_error naming the key (include pybind11/stl.h for arrays)
template <typename T>
T ConvertItem(const pybind11::dict& d, const char* key, const char* recordName, const char* typeWord)
{
    pybind11::object item = GetItem(d, key);
    try {
        return item.cast<T>();
    } catch (const pybind11::cast_error&) {
        ThrowConversionError(recordName, key, item, typeWord);
    }
}

//! new list of the first n items of a fixed-size vector or array
template <typename V>
pybind11::list ToList(const V& v, Index n)
{
    pybind11::list list;
    for (Index i = 0; i < n; i++) { list.append(v[i]); }
    return list;
}

//! new list of three rows of a 3 x 3 matrix
template <typename M>
pybind11::list MatrixToList(const M& matrix)
{
    pybind11::list rows;
    for (Index i = 0; i < 3; i++) {
        pybind11::list row;
        for (Index j = 0; j < 3; j++) { row.append(matrix(i, j)); }
        rows.append(row);
    }
    return rows;
}

//! copies three rows of three numbers into a 3 x 3 matrix
template <typename M, typename Rows>
void AssignMatrix(M& matrix, const Rows& rows)
{
    matrix.SetNumberOfRowsAndColumns(3, 3);
    for (Index i = 0; i < 3; i++) {
        for (Index j = 0; j < 3; j++) { matrix(i, j) = rows[i][j]; }
    }
}

//! "<" + className + ":\n" + the record's Print text (fresh stream, default format) + " >"
template <typename R>
std::string SettingsRepr(const R& record, const char* className)
{
    std::ostringstream os;
    os << "<" << className << ":\n";
    record.Print(os);
    os << " >";
    return os.str();
}

} // namespace settings
} // namespace tobrel
