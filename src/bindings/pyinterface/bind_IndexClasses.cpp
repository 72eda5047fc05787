// Python classes NodeIndex, ObjectIndex, MarkerIndex, LoadIndex, SensorIndex.
// The five classes share every member; they are made from one table as plain
// CPython types whose objects hold their number themselves (PyItemIndexObject:
// one 32-byte object per index, no separately held C++ value and no entry in the
// binding library's table of instances; scripts keep one or two of them per item),
// and then made known to the item-number readers of the item interface and to the
// conversion of TypedItemIndex. Members, signatures, docstrings and the texts of a
// refused call are those of the other bound classes of the module.
#include "bindings/registration.h"
#include "pyinterface/IndexClasses.h"

#include <structmember.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using tobrel::detail::PyItemIndexObject;

struct IndexClassEntry {
    const char* name;
    const char* docString;
};

//! in registration order, which is the order of PyIndexKind
constexpr IndexClassEntry indexClassTable[] = {
    {"NodeIndex", "NodeIndex: index which may only be used for nodes"},
    {"ObjectIndex", "ObjectIndex: index which may only be used for objects"},
    {"MarkerIndex", "MarkerIndex: index which may only be used for markers"},
    {"LoadIndex", "LoadIndex: index which may only be used for loads"},
    {"SensorIndex", "SensorIndex: index which may only be used for sensors"},
};
constexpr int numberOfKinds = static_cast<int>(sizeof(indexClassTable) / sizeof(indexClassTable[0]));

const char* indexClassUsage =
    "\nAn item number with its kind, returned by the Add... and Get...Number members of MainSystem. Where an item number is read, "
    "the index of the matching kind or a plain int is accepted and an index of another kind is refused; elsewhere it behaves as "
    "its int (int(i), list indexing). Indices compare and hash by their number, as the members of an IntEnum do: an index equals "
    "the plain int of its number and every index of that number, whatever its kind (so that equality is transitive, and "
    "dictionaries and sets keyed by item numbers find them either way).";

const char* const modulePath = "tobrel.tobrelCPP.";

Index& NumberOf(PyObject* self) { return reinterpret_cast<PyItemIndexObject*>(self)->index; }

//! the kind of an index object (of one of the classes or a subclass); members are called on these only
int KindOf(PyObject* self)
{
    for (int kind = 0; kind < numberOfKinds; kind++) {
        PyTypeObject* type = tobrel::detail::indexObjectTypes[kind];
        if (type != nullptr && PyObject_TypeCheck(self, type)) { return kind; }
    }
    return 0;
}

std::string ClassPath(int kind) { return std::string(modulePath) + indexClassTable[kind].name; }

// ---------------------------------------------------------------------------
// arguments

//! an item number as every bound member of the module reads an int: a Python int (bool included) or
//! what __index__ or __int__ makes an int of, within 32 bits; no float
bool LoadNumber(PyObject* value, Index& number)
{
    py::detail::make_caster<Index> caster;
    if (!caster.load(value, true)) { return false; }
    number = static_cast<Index>(caster);
    return true;
}

//! the arguments of a call, for the text of a refused call
struct CallArguments {
    std::vector<PyObject*> positional;
    std::vector<std::pair<PyObject*, PyObject*>> keywords;
};

CallArguments FastCallArguments(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    CallArguments call;
    call.positional.push_back(self);
    call.positional.insert(call.positional.end(), args, args + nargs);
    const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < keywords; i++) { call.keywords.emplace_back(PyTuple_GET_ITEM(kwnames, i), args[nargs + i]); }
    return call;
}

CallArguments TupleCallArguments(PyObject* args, PyObject* kwargs)
{
    CallArguments call;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); i++) { call.positional.push_back(PyTuple_GET_ITEM(args, i)); }
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (kwargs != nullptr && PyDict_Next(kwargs, &position, &key, &value)) { call.keywords.emplace_back(key, value); }
    return call;
}

//! repr(value) as text, or the marker the other bound members write when repr raises
std::string ReprText(PyObject* value, bool asString = false)
{
    PyObject* text = asString ? PyObject_Str(value) : PyObject_Repr(value);
    const char* characters = text != nullptr ? PyUnicode_AsUTF8(text) : nullptr;
    std::string result = characters != nullptr ? characters : "<repr raised Error>";
    if (characters == nullptr) { PyErr_Clear(); }
    Py_XDECREF(text);
    return result;
}

//! raises the TypeError of a call that no form of a member accepts, in the words of every other bound
//! member: its forms, then what it was called with; nullptr
PyObject* RaiseIncompatibleArguments(const char* name, bool constructor, const std::vector<std::string>& forms, const CallArguments& call)
{
    try {
        std::string message = std::string(name) + "(): incompatible " + (constructor ? "constructor" : "function") +
                              " arguments. The following argument types are supported:\n";
        for (size_t i = 0; i < forms.size(); i++) { message += "    " + std::to_string(i + 1) + ". " + forms[i] + "\n"; }
        message += "\nInvoked with: ";
        for (size_t i = 0; i < call.positional.size(); i++) { message += (i > 0 ? ", " : "") + ReprText(call.positional[i]); }
        if (!call.keywords.empty()) {
            message += call.positional.empty() ? "kwargs: " : "; kwargs: ";
            for (size_t i = 0; i < call.keywords.size(); i++) {
                message += (i > 0 ? ", " : "") + ReprText(call.keywords[i].first, true) + "=" + ReprText(call.keywords[i].second);
            }
        }
        PyObject* text = PyUnicode_FromString(message.c_str()); // nullptr: its MemoryError is pending
        if (text != nullptr) {
            PyErr_SetObject(PyExc_TypeError, text);
            Py_DECREF(text);
        }
    } catch (...) {
        PyErr_NoMemory();
    }
    return nullptr;
}

//! the one argument of a member that takes one, by position or under its name; nullptr for any other call
PyObject* SingleArgument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* name)
{
    const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    if (nargs + keywords != 1) { return nullptr; }
    if (nargs == 1) { return args[0]; }
    return PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), name) == 0 ? args[0] : nullptr; // keywords are str
}

bool NoArguments(Py_ssize_t nargs, PyObject* kwnames) { return nargs == 0 && (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0); }

// ---------------------------------------------------------------------------
// members

//! one member: name, what follows "self: <class>" in its signature, its result and its docstring
struct MemberEntry {
    const char* name;
    const char* parameters;
    const char* result;
    const char* docString;
};

enum Member { getTypeString, getIndex, setIndex, toInt, toIndex, toRepr, equal, notEqual, hashValue, numberOfMembers };

constexpr MemberEntry memberTable[numberOfMembers] = {
    {"GetTypeString", "", "str", "get type string for identification in python"},
    {"GetIndex", "", "int", "get index converted to index / int"},
    {"SetIndex", ", index: int", "None", "set index with index / int"},
    {"__int__", "", "int", "return the integer representation of the index"},
    {"__index__", "", "int", "return the integer representation of the index; consistent with Python 3.8+"},
    {"__repr__", "", "str", "return the string representation of the index, which can be, e.g., printed"},
    {"__eq__", ", other: object", "object", "equal to an index of any kind or an int with the same number"},
    {"__ne__", ", other: object", "object", "not equal: another number"},
    {"__hash__", "", "int", "the hash of its number, as hash(int(i)), so that an index and its int find the same dictionary entry"},
};

std::string MemberForm(int kind, Member member)
{
    const MemberEntry& entry = memberTable[member];
    return "(self: " + ClassPath(kind) + entry.parameters + ") -> " + entry.result;
}

PyObject* RaiseIncompatibleMemberArguments(Member member, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    try {
        return RaiseIncompatibleArguments(memberTable[member].name, false, {MemberForm(KindOf(self), member)},
                                          FastCallArguments(self, args, nargs, kwnames));
    } catch (...) {
        return PyErr_NoMemory();
    }
}

std::vector<std::string> ConstructorForms(int kind) { return {ClassPath(kind) + "()", ClassPath(kind) + "(index: int)"}; }

//! what an index can be compared with
enum class Comparison { number, noItemNumber, unknown };

//! Comparison::number (and its number) for an index of any kind or an integer (a Python int or another
//! integer type with __index__, such as numpy's; no bool); Comparison::noItemNumber for an integer beyond
//! every item number; Comparison::unknown for anything else, which is left to the other side. The index
//! classes are integer types of this kind themselves: their __index__ gives their number
Comparison CompareWith(PyObject* other, Index& number)
{
    if (PyBool_Check(other) || PyFloat_Check(other) || !PyIndex_Check(other)) { return Comparison::unknown; }
    PyObject* value = PyNumber_Index(other);
    if (value == nullptr) {
        PyErr_Clear();
        return Comparison::unknown;
    }
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(value, &overflow);
    Py_DECREF(value);
    if (result == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return Comparison::unknown;
    }
    if (overflow != 0 || result < static_cast<long long>(std::numeric_limits<Index>::min()) ||
        result > static_cast<long long>(std::numeric_limits<Index>::max())) {
        return Comparison::noItemNumber; // an integer beyond every item number equals none
    }
    number = static_cast<Index>(result);
    return Comparison::number;
}

//! i == other (or i != other): True or False, or NotImplemented for what is neither an index nor an integer
PyObject* Equal(PyObject* self, PyObject* other, bool equal)
{
    Index number = -1;
    switch (CompareWith(other, number)) {
    case Comparison::number: return PyBool_FromLong((number == NumberOf(self)) == equal);
    case Comparison::noItemNumber: return PyBool_FromLong(!equal);
    default: Py_RETURN_NOTIMPLEMENTED;
    }
}

//! hash(int(i)): an int's hash is the int itself, but -1 (the error value of hash functions) becomes -2
Py_hash_t Hash(PyObject* self) { return NumberOf(self) == -1 ? -2 : static_cast<Py_hash_t>(NumberOf(self)); }

PyObject* Repr(PyObject* self) { return PyUnicode_FromFormat("%d", static_cast<int>(NumberOf(self))); }

PyObject* ToInt(PyObject* self) { return PyLong_FromLong(NumberOf(self)); }

PyObject* RichCompare(PyObject* self, PyObject* other, int operation)
{
    if (operation == Py_EQ || operation == Py_NE) { return Equal(self, other, operation == Py_EQ); }
    Py_RETURN_NOTIMPLEMENTED;
}

PyObject* New(PyTypeObject* type, PyObject*, PyObject*)
{
    PyObject* self = type->tp_alloc(type, 0); // zeroed: no weak references
    if (self != nullptr) { NumberOf(self) = -1; }
    return self;
}

//! NodeIndex() (-1, no item), NodeIndex(7) or NodeIndex(index=7)
int Init(PyObject* self, PyObject* args, PyObject* kwargs)
{
    const Py_ssize_t positional = PyTuple_GET_SIZE(args);
    const Py_ssize_t keywords = kwargs != nullptr ? PyDict_GET_SIZE(kwargs) : 0;
    if (positional + keywords == 0) {
        NumberOf(self) = -1;
        return 0;
    }
    PyObject* value = nullptr;
    if (positional == 1 && keywords == 0) { value = PyTuple_GET_ITEM(args, 0); }
    else if (positional == 0 && keywords == 1) { // by name; nothing allocated, so that a failed allocation is not taken for another name
        PyObject* key = nullptr;
        Py_ssize_t position = 0;
        PyDict_Next(kwargs, &position, &key, &value);
        if (!PyUnicode_Check(key) || PyUnicode_CompareWithASCIIString(key, "index") != 0) { value = nullptr; }
    }
    Index number = -1;
    if (value != nullptr && LoadNumber(value, number)) {
        NumberOf(self) = number;
        return 0;
    }
    try {
        RaiseIncompatibleArguments("__init__", true, ConstructorForms(KindOf(self)), TupleCallArguments(args, kwargs));
    } catch (...) {
        PyErr_NoMemory();
    }
    return -1;
}

// the members as methods, with the signatures and docstrings of the module's other members; the slots
// above serve the operators, these the explicit calls (i.__eq__(other), subclasses)

PyObject* InitMember(PyObject* self, PyObject* args, PyObject* kwargs)
{
    if (Init(self, args, kwargs) != 0) { return nullptr; }
    Py_RETURN_NONE;
}

PyObject* GetTypeStringMember(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    if (!NoArguments(nargs, kwnames)) { return RaiseIncompatibleMemberArguments(getTypeString, self, args, nargs, kwnames); }
    return PyUnicode_FromString(indexClassTable[KindOf(self)].name);
}

template <Member member>
PyObject* NumberMember(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    if (!NoArguments(nargs, kwnames)) { return RaiseIncompatibleMemberArguments(member, self, args, nargs, kwnames); }
    return ToInt(self);
}

PyObject* SetIndexMember(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    PyObject* value = SingleArgument(args, nargs, kwnames, "index");
    Index number = -1;
    if (value == nullptr || !LoadNumber(value, number)) { return RaiseIncompatibleMemberArguments(setIndex, self, args, nargs, kwnames); }
    NumberOf(self) = number;
    Py_RETURN_NONE;
}

PyObject* ReprMember(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    if (!NoArguments(nargs, kwnames)) { return RaiseIncompatibleMemberArguments(toRepr, self, args, nargs, kwnames); }
    return Repr(self);
}

template <Member member>
PyObject* EqualMember(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    PyObject* other = SingleArgument(args, nargs, kwnames, "other");
    if (other == nullptr) { return RaiseIncompatibleMemberArguments(member, self, args, nargs, kwnames); }
    return Equal(self, other, member == equal);
}

PyObject* HashMember(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    if (!NoArguments(nargs, kwnames)) { return RaiseIncompatibleMemberArguments(hashValue, self, args, nargs, kwnames); }
    return PyLong_FromSsize_t(Hash(self));
}

void Dealloc(PyObject* self)
{
    PyTypeObject* type = Py_TYPE(self);
    if (reinterpret_cast<PyItemIndexObject*>(self)->weakReferences != nullptr) { PyObject_ClearWeakRefs(self); }
    type->tp_free(self);
    Py_DECREF(type); // instances of a heap type hold a reference to it
}

typedef PyObject* (*FastMember)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

//! the function of each member, in the order of memberTable
constexpr FastMember memberFunctions[numberOfMembers] = {
    GetTypeStringMember,    NumberMember<getIndex>, SetIndexMember,        NumberMember<toInt>, NumberMember<toIndex>,
    ReprMember,             EqualMember<equal>,     EqualMember<notEqual>, HashMember,
};

//! docstrings and method tables of the five classes: the types refer to them for their whole life
struct ClassMembers {
    std::string name; // with the module's path
    std::string docStrings[numberOfMembers + 1]; // the constructor's last
    PyMethodDef methods[numberOfMembers + 2] = {};
};
ClassMembers classMembers[numberOfKinds];

//! the member's docstring in the form of the module's other members: signature, empty line, text
std::string MemberDocString(int kind, Member member)
{
    return std::string(memberTable[member].name) + MemberForm(kind, member) + "\n\n" + memberTable[member].docString + "\n";
}

std::string ConstructorDocString(int kind)
{
    return "__init__(*args, **kwargs)\nOverloaded function.\n\n1. __init__(self: " + ClassPath(kind) + ") -> None\n\n2. __init__(self: " +
           ClassPath(kind) + ", index: int) -> None\n";
}

PyObject* MakeIndexClass(int kind)
{
    ClassMembers& members = classMembers[kind];
    for (int i = 0; i < numberOfMembers; i++) {
        const Member member = static_cast<Member>(i);
        members.docStrings[i] = MemberDocString(kind, member);
        // METH_COEXIST: the method stands beside the slot of the same name (__int__, __eq__, ...), which serves the operators
        members.methods[i] = {memberTable[i].name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(memberFunctions[i])),
                              METH_FASTCALL | METH_KEYWORDS | METH_COEXIST, members.docStrings[i].c_str()};
    }
    members.docStrings[numberOfMembers] = ConstructorDocString(kind);
    members.methods[numberOfMembers] = {"__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(InitMember)),
                                        METH_VARARGS | METH_KEYWORDS | METH_COEXIST, members.docStrings[numberOfMembers].c_str()};

    static PyMemberDef memberDefinitions[] = {
        {"__weaklistoffset__", T_PYSSIZET, offsetof(PyItemIndexObject, weakReferences), READONLY, nullptr},
        {nullptr, 0, 0, 0, nullptr},
    };
    const std::string docString = std::string(indexClassTable[kind].docString) + indexClassUsage;
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(docString.c_str())}, // copied by PyType_FromSpec
        {Py_tp_new, reinterpret_cast<void*>(New)},
        {Py_tp_init, reinterpret_cast<void*>(Init)},
        {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},
        {Py_tp_repr, reinterpret_cast<void*>(Repr)},
        {Py_tp_hash, reinterpret_cast<void*>(Hash)},
        {Py_tp_richcompare, reinterpret_cast<void*>(RichCompare)},
        {Py_nb_int, reinterpret_cast<void*>(ToInt)},
        {Py_nb_index, reinterpret_cast<void*>(ToInt)},
        {Py_tp_methods, members.methods},
        {Py_tp_members, memberDefinitions},
        {0, nullptr},
    };
    members.name = ClassPath(kind);
    PyType_Spec description = {members.name.c_str(), static_cast<int>(sizeof(PyItemIndexObject)), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
    return PyType_FromSpec(&description);
}

} // namespace

void RegisterIndexClasses(py::module_& m)
{
    static_assert(numberOfKinds == 5, "one entry per item kind");
    py::object classes[numberOfKinds];
    for (int kind = 0; kind < numberOfKinds; kind++) {
        classes[kind] = py::reinterpret_steal<py::object>(MakeIndexClass(kind));
        if (!classes[kind]) { throw py::error_already_set(); }
        m.attr(indexClassTable[kind].name) = classes[kind];
    }
    for (int kind = 0; kind < numberOfKinds; kind++) {
        PyTypeObject* previous = tobrel::detail::indexObjectTypes[kind];
        tobrel::detail::indexObjectTypes[kind] = reinterpret_cast<PyTypeObject*>(classes[kind].inc_ref().ptr());
        Py_XDECREF(previous);
    }
    SetPythonIndexClasses(classes[0], classes[1], classes[2], classes[3], classes[4]);
}
