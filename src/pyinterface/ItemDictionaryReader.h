// Reading of an item dictionary as one transaction, for the generated item code.
//
// The generated SetWithDictionary reads every key into a local copy of its field
// through an ItemDictionaryReader, and writes the copies into the item only when
// no key was refused: a refused add or modify leaves the item exactly as it was.
// The reader
// - warns (PyWarning) about keys the item type does not know, naming the item, the
//   valid keys and a close match, and the reading goes on;
// - adds the key, the item and the expected form to a failed cast or a missing
//   required key (the exception passes on with the longer text);
// - refuses NaN and inf in the numbers of coordinates, positions and physical
//   parameters with a user error.
// ItemParameterWriter does the same for a single SetParameter.
#pragma once

#include "foundation/ErrorReporting.h"
#include "foundation/OutputStream.h"
#include "pyinterface/ParameterChange.h"
#include "pyinterface/PyConversions.h"

#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tobrel::detail {

//! the candidate closest to word (Python's difflib, ratio at least 0.6), empty if none is close
inline std::string ClosestName(const std::string& word, const std::vector<std::string>& candidates)
{
    PyErrorKeeper keeper; // the search must neither see nor disturb a pending error
    try {
        py::list names;
        for (const std::string& c : candidates) { names.append(py::str(c)); }
        py::list found = py::module_::import("difflib").attr("get_close_matches")(py::str(word), names, 1);
        if (found.size() > 0) { return found[0].cast<std::string>(); }
    } catch (const py::error_already_set&) {
        PyErr_Clear();
    } catch (const std::exception&) {
        PyErr_Clear();
    }
    return std::string();
}

//! "; did you mean 'x'?" for the closest candidate, or nothing
inline std::string CloseMatchText(const std::string& word, const std::vector<std::string>& candidates)
{
    std::string match = ClosestName(word, candidates);
    return match.empty() ? std::string() : "; did you mean '" + match + "'?";
}

//! 'a', 'b', 'c'
inline std::string QuotedList(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& n : names) {
        if (!text.empty()) { text += ", "; }
        text += "'" + n + "'";
    }
    return text;
}

template <typename T, typename = void> struct HasRowsAndColumns : std::false_type {};
template <typename T>
struct HasRowsAndColumns<T, std::void_t<decltype(std::declval<const T&>().NumberOfRows())>> : std::true_type {};

//! true if every number of value is finite (numbers, vectors, matrices)
template <typename T> bool AllFinite(const T& value)
{
    if constexpr (std::is_arithmetic_v<T>) {
        return std::isfinite(static_cast<double>(value));
    } else if constexpr (HasRowsAndColumns<T>::value) {
        const Index n = value.NumberOfRows() * value.NumberOfColumns();
        const auto* data = value.GetDataPointer();
        for (Index i = 0; i < n; i++) {
            if (!std::isfinite(static_cast<double>(data[i]))) { return false; }
        }
        return true;
    } else {
        for (Index i = 0; i < value.NumberOfItems(); i++) {
            if (!std::isfinite(static_cast<double>(value[i]))) { return false; }
        }
        return true;
    }
}

//! the text of the item in messages: "node 'node0' (type 'Point')"
inline std::string ItemText(const char* kindWord, const char* typeName, const std::string& itemName)
{
    return std::string(kindWord) + " '" + itemName + "' (type '" + typeName + "')";
}

//! runs read; a cast failure or a Python error (a missing key) passes on with the key (what:
//! "key" or "parameter"), the item and the expected form added after its own text
//! (value: the value read, null if there is none)
template <typename F>
void ReadWithContext(F&& read, const std::string& context, const char* what, const char* key, const char* expected, const py::handle* value)
{
    auto expects = [&]() {
        std::string text = "\n" + context + ": " + what + " '" + key + "' expects " + expected;
        if (value) { text += ", but received '" + PyObjectText(*value) + "'"; }
        return text;
    };
    try {
        read();
    } catch (const py::cast_error& e) {
        throw py::cast_error(std::string(e.what()) + expects());
    } catch (const py::error_already_set& e) {
        std::string text = e.what();
        PyErr_Clear();
        if (value == nullptr) {
            throw std::runtime_error(text + "\n" + context + ": the required key '" + key + "' (" + expected + ") is missing");
        }
        throw std::runtime_error(text + expects());
    }
}

template <typename T, typename = void> struct HasNumberOfItems : std::false_type {};
template <typename T>
struct HasNumberOfItems<T, std::void_t<decltype(std::declval<const T&>().NumberOfItems())>> : std::true_type {};

//! true if a and b have the same size (vectors, lists) or the same numbers of rows and columns (matrices)
template <typename T> bool SameShape(const T& a, const T& b)
{
    if constexpr (HasRowsAndColumns<T>::value) {
        return a.NumberOfRows() == b.NumberOfRows() && a.NumberOfColumns() == b.NumberOfColumns();
    } else if constexpr (HasNumberOfItems<T>::value) {
        return a.NumberOfItems() == b.NumberOfItems();
    } else {
        return true;
    }
}

//! calls f with each item number held by value (one number or a list of them)
template <typename T, typename F> void ForEachItemNumber(const T& value, F&& f)
{
    if constexpr (std::is_arithmetic_v<T>) {
        f(static_cast<Index>(value));
    } else {
        for (Index i = 0; i < value.NumberOfItems(); i++) { f(value[i]); }
    }
}

//! true if a and b hold the same values (a number, item numbers or the numbers of a vector)
template <typename T> bool SameValues(const T& a, const T& b)
{
    if constexpr (std::is_arithmetic_v<T>) {
        return a == b;
    } else {
        if (a.NumberOfItems() != b.NumberOfItems()) { return false; }
        for (Index i = 0; i < a.NumberOfItems(); i++) {
            if (a[i] != b[i]) { return false; }
        }
        return true;
    }
}

inline const char* ItemKindWord(PyIndexKind kind)
{
    static const char* const words[5] = {"node", "object", "marker", "load", "sensor"};
    return words[static_cast<int>(kind)];
}

} // namespace tobrel::detail

//! one transaction of SetWithDictionary (see the file comment)
class ItemDictionaryReader
{
    const py::dict& d;
    std::string context; //!< "node 'node0' (type 'Point')"
    PyErrorKeeper keeper;

public:
    //! kindWord: "node", ...; itemName: the name the dictionary gives, else the item's current one
    ItemDictionaryReader(const py::dict& dictionary, const char* kindWord, const char* typeName, const std::string& currentName)
        : d(dictionary)
    {
        std::string itemName = currentName;
        if (DictHasStringName(d)) { itemName = py::cast<std::string>(d["name"]); }
        context = tobrel::detail::ItemText(kindWord, typeName, itemName);
    }
    ItemDictionaryReader(const ItemDictionaryReader&) = delete;
    ItemDictionaryReader& operator=(const ItemDictionaryReader&) = delete;

    //! a warning for each key that is not among validKeys (the add or modify goes on)
    void WarnUnknownKeys(std::initializer_list<const char*> validKeys)
    {
        std::vector<std::string> valid(validKeys.begin(), validKeys.end());
        for (const auto& entry : d) {
            std::string key = PyObjectText(entry.first);
            bool known = false;
            if (IsPyString(entry.first)) {
                for (const std::string& v : valid) { known = known || v == key; }
            }
            if (known) { continue; }
            PyWarning(context + ": unknown key '" + key + "' is ignored" + tobrel::detail::CloseMatchText(key, valid) +
                      "\nvalid keys: " + tobrel::detail::QuotedList(valid));
        }
    }

    bool Contains(const char* key) const { return DictContainsKey(d, key); }

    //! reads one key through read (which reports or throws); a newly reported error is kept
    //! aside so that the next keys are read with no error pending
    template <typename F> void Read(const char* key, const char* expected, F&& read)
    {
        py::object value;
        if (Contains(key)) { value = d[key]; }
        tobrel::detail::ReadWithContext(std::forward<F>(read), context, "key", key, expected, value ? &value : nullptr);
        keeper.Stash();
    }

    //! refuses NaN and inf in value, read from key
    template <typename T> void CheckFinite(const char* key, const T& value)
    {
        if (tobrel::detail::AllFinite(value)) { return; }
        PyError(context + ": key '" + key + "' must hold finite numbers (no NaN or inf), but received " +
                (Contains(key) ? PyObjectText(d[key]) : std::string("a non-finite value")));
        keeper.Stash();
    }

    //! refuses a file name with a NUL (the system would open the file named by the part before it), read from key
    void CheckFileName(const char* key, const std::string& value)
    {
        if (!HasEmbeddedNull(value)) { return; }
        PyError(EmbeddedNullText(context + ": key '" + key + "'", value));
        keeper.Stash();
    }

    //! refuses a count below minimum, read from key
    void CheckMinimum(const char* key, Index value, Index minimum)
    {
        if (value >= minimum) { return; }
        PyError(context + ": key '" + key + "' must be >= " + std::to_string(minimum) + ", but received " + std::to_string(value));
        keeper.Stash();
    }

    //! true if a key was refused: nothing may be written into the item
    bool Refused() const { return keeper.HadNewError(); }
};

//! one SetParameter: the value is read into a copy of the field, which is written back only when accepted
class ItemParameterWriter
{
    std::string context;
    PyErrorKeeper keeper;

public:
    ItemParameterWriter(const char* kindWord, const char* typeName, const std::string& itemName)
        : context(tobrel::detail::ItemText(kindWord, typeName, itemName)) {}
    ItemParameterWriter(const ItemParameterWriter&) = delete;
    ItemParameterWriter& operator=(const ItemParameterWriter&) = delete;

    template <typename F> void Read(const char* key, const char* expected, const py::handle& value, F&& read)
    {
        tobrel::detail::ReadWithContext(std::forward<F>(read), context, "parameter", key, expected, &value);
        keeper.Stash();
    }

    template <typename T> void CheckFinite(const char* key, const T& value, const py::handle& source)
    {
        if (tobrel::detail::AllFinite(value)) { return; }
        PyError(context + ": parameter '" + key + "' must hold finite numbers (no NaN or inf), but received " + PyObjectText(source));
        keeper.Stash();
    }

    //! refuses a file name with a NUL (the system would open the file named by the part before it)
    void CheckFileName(const char* key, const std::string& value)
    {
        if (Refused() || !HasEmbeddedNull(value)) { return; }
        PyError(EmbeddedNullText(context + ": parameter '" + key + "'", value));
        keeper.Stash();
    }

    //! refuses a count below minimum
    void CheckMinimum(const char* key, Index value, Index minimum)
    {
        if (Refused() || value >= minimum) { return; }
        PyError(context + ": parameter '" + key + "' must be >= " + std::to_string(minimum) + ", but received " + std::to_string(value));
        keeper.Stash();
    }

    //! every item number of value must name an existing item of kind (the counts of change; not checked
    //! when they are unknown), or be -1 where noneAllowed (an optional number); a changed number is a
    //! change of what the item is attached to
    template <typename T>
    void CheckItemNumbers(const char* key, const T& current, const T& value, PyIndexKind kind, ParameterChange& change, bool noneAllowed = false)
    {
        if (Refused()) { return; }
        const Index count = change.itemCounts[static_cast<int>(kind)];
        if (count >= 0) {
            bool valid = true;
            Index invalid = 0;
            tobrel::detail::ForEachItemNumber(value, [&](Index number) {
                if (valid && !(noneAllowed && number == -1) && (number < 0 || number >= count)) {
                    valid = false;
                    invalid = number;
                }
            });
            if (!valid) {
                const char* word = tobrel::detail::ItemKindWord(kind);
                PyError(context + ": parameter '" + key + "' must hold numbers of existing " + word + "s, but " + word + " " +
                        std::to_string(invalid) + " does not exist (" +
                        (count == 0 ? std::string("the system has no ") + word + "s)"
                                    : std::string("valid numbers are 0 to ") + std::to_string(count - 1) + ")"));
                keeper.Stash();
                return;
            }
        }
        NoteStructuralChange(key, !tobrel::detail::SameValues(current, value), change);
    }

    //! a change that needs a new assembly (attachment, coordinate count, size of a matrix or vector): refused
    //! while the system is being solved, else noted in change
    void NoteStructuralChange(const char* key, bool changed, ParameterChange& change)
    {
        if (Refused() || !changed) { return; }
        if (change.beingSolved) {
            PyError(change.operation + ": parameter '" + key + "' of " + context +
                    " changes what the system is assembled from: not allowed while the system is being solved (called from a user "
                    "function, a key-press function, a dialog or preStepPyExecute); such changes must wait until the solver has "
                    "returned");
            keeper.Stash();
            return;
        }
        if (!change.needsAssembly) { change.assemblyKey = key; }
        change.needsAssembly = true;
    }

    //! true if the value was refused
    bool Refused() const { return keeper.HadNewError(); }
};
