// Enumerations that describe items, their capabilities and the requests made of
// them: configurations, item kinds, output variables, object/node/marker kinds,
// node coordinate groups, access functions, jacobian blocks, sensor and load
// kinds, solver choices and key codes.
//
// Header-only, in the lowest layer: the system matrices and the settings records use
// these enumerations too (only the foundation's error reporting is needed). Every
// enumeration has a 32-bit signed underlying type; the
// numbers are part of the Python interface and of the item id used for picking.
//
// Each enumeration comes with a table of its member names in the order in which
// Python registers them; the text functions and the Python bindings are built
// from these tables, so names cannot drift apart.
#pragma once

#include <cstdint>
#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "foundation/ErrorReporting.h"

//! one named member of an enumeration
template <typename E>
struct EnumEntry {
    const char* name;
    E value;
};

//! a fixed list of named members; iterable in registration order
template <typename E, std::size_t N>
struct EnumTable {
    EnumEntry<E> entries[N];
    constexpr std::size_t size() const { return N; }
    constexpr const EnumEntry<E>* begin() const { return entries; }
    constexpr const EnumEntry<E>* end() const { return entries + N; }
};

//! name of value in table, or nullptr if value has no member
template <typename E, std::size_t N>
constexpr const char* EnumName(const EnumTable<E, N>& table, E value)
{
    for (const auto& entry : table) {
        if (entry.value == value) { return entry.name; }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Flag operations. Bit-flag enumerations opt in through IsFlagEnum; they then
// support |, &, ^, ~ and the compound forms, all yielding the enumeration type.

template <typename E> struct IsFlagEnum : std::false_type {};

//! the raw bits of an enumeration value or of an integer
template <typename T>
constexpr std::int32_t FlagBits(T value)
{
    static_assert(std::is_enum_v<T> || std::is_integral_v<T>, "FlagBits: enumeration or integer required");
    return static_cast<std::int32_t>(value);
}

template <typename E, typename = std::enable_if_t<IsFlagEnum<E>::value>>
constexpr E operator|(E a, E b) { return static_cast<E>(FlagBits(a) | FlagBits(b)); }
template <typename E, typename = std::enable_if_t<IsFlagEnum<E>::value>>
constexpr E operator&(E a, E b) { return static_cast<E>(FlagBits(a) & FlagBits(b)); }
template <typename E, typename = std::enable_if_t<IsFlagEnum<E>::value>>
constexpr E operator^(E a, E b) { return static_cast<E>(FlagBits(a) ^ FlagBits(b)); }
template <typename E, typename = std::enable_if_t<IsFlagEnum<E>::value>>
constexpr E operator~(E a) { return static_cast<E>(~FlagBits(a)); }
template <typename E, typename = std::enable_if_t<IsFlagEnum<E>::value>>
constexpr E& operator|=(E& a, E b) { a = a | b; return a; }
template <typename E, typename = std::enable_if_t<IsFlagEnum<E>::value>>
constexpr E& operator&=(E& a, E b) { a = a & b; return a; }
template <typename E, typename = std::enable_if_t<IsFlagEnum<E>::value>>
constexpr E& operator^=(E& a, E b) { a = a ^ b; return a; }

//! true if all bits of required are set in flags (an empty required always passes);
//! arguments may be flag enumerations or integers
template <typename A, typename B>
constexpr bool IsOfType(A flags, B required)
{
    return (FlagBits(flags) & FlagBits(required)) == FlagBits(required);
}

//! as IsOfType, but false if required is 0
template <typename A, typename B>
constexpr bool IsOfTypeAndNotNone(A flags, B required)
{
    return FlagBits(required) != 0 && IsOfType(flags, required);
}

//! true if flags and bits have at least one bit in common
template <typename A, typename B>
constexpr bool HasAnyFlag(A flags, B bits)
{
    return (FlagBits(flags) & FlagBits(bits)) != 0;
}

// ---------------------------------------------------------------------------
//! kind of an item; times 16 part of the item id
enum class ItemType : std::int32_t {
    _None = 0,
    Node = 1,
    Object = 2,
    Marker = 3,
    Load = 4,
    Sensor = 5,
};

inline constexpr EnumTable<ItemType, 6> itemTypeTable{{
    {"_None", ItemType::_None},
    {"Node", ItemType::Node},
    {"Object", ItemType::Object},
    {"Marker", ItemType::Marker},
    {"Load", ItemType::Load},
    {"Sensor", ItemType::Sensor},
}};

//! writes the member name; a value without member writes nothing
inline std::ostream& operator<<(std::ostream& os, ItemType value)
{
    if (const char* name = EnumName(itemTypeTable, value)) { os << name; }
    return os;
}

// ---------------------------------------------------------------------------
//! selects one of the states of CData
enum class ConfigurationType : std::int32_t {
    _None = 0,
    Initial = 1,
    Current = 2,
    Reference = 3,
    StartOfStep = 4,
    Visualization = 5,
    EndOfEnumList = 6, //!< marks the end; selects nothing
};

inline constexpr EnumTable<ConfigurationType, 7> configurationTypeTable{{
    {"_None", ConfigurationType::_None},
    {"Initial", ConfigurationType::Initial},
    {"Current", ConfigurationType::Current},
    {"Reference", ConfigurationType::Reference},
    {"StartOfStep", ConfigurationType::StartOfStep},
    {"Visualization", ConfigurationType::Visualization},
    {"EndOfEnumList", ConfigurationType::EndOfEnumList},
}};

// ---------------------------------------------------------------------------
//! bit flags: the outputs an item can compute (combined), or one requested output (single bit)
enum class OutputVariableType : std::int32_t {
    _None = 0,
    Distance = 1 << 0,
    Position = 1 << 1,
    Displacement = 1 << 2,
    DisplacementLocal = 1 << 3,
    Velocity = 1 << 4,
    VelocityLocal = 1 << 5,
    Acceleration = 1 << 6,
    RotationMatrix = 1 << 7,
    AngularVelocity = 1 << 8,
    AngularVelocityLocal = 1 << 9,
    AngularAcceleration = 1 << 10,
    // bit 11 unused
    Rotation = 1 << 12,
    Coordinates = 1 << 13,
    Coordinates_t = 1 << 14,
    Coordinates_tt = 1 << 15,
    SlidingCoordinate = 1 << 16,
    Director1 = 1 << 17,
    Director2 = 1 << 18,
    Director3 = 1 << 19,
    Force = 1 << 20,
    ForceLocal = 1 << 21,
    Torque = 1 << 22,
    TorqueLocal = 1 << 23,
    // bits 24, 25 unused
    StrainLocal = 1 << 26,
    StressLocal = 1 << 27,
    CurvatureLocal = 1 << 28,
    ConstraintEquation = 1 << 29,
};
template <> struct IsFlagEnum<OutputVariableType> : std::true_type {};

//! registration order: Rotation follows RotationMatrix
inline constexpr EnumTable<OutputVariableType, 28> outputVariableTypeTable{{
    {"_None", OutputVariableType::_None},
    {"Distance", OutputVariableType::Distance},
    {"Position", OutputVariableType::Position},
    {"Displacement", OutputVariableType::Displacement},
    {"DisplacementLocal", OutputVariableType::DisplacementLocal},
    {"Velocity", OutputVariableType::Velocity},
    {"VelocityLocal", OutputVariableType::VelocityLocal},
    {"Acceleration", OutputVariableType::Acceleration},
    {"RotationMatrix", OutputVariableType::RotationMatrix},
    {"Rotation", OutputVariableType::Rotation},
    {"AngularVelocity", OutputVariableType::AngularVelocity},
    {"AngularVelocityLocal", OutputVariableType::AngularVelocityLocal},
    {"AngularAcceleration", OutputVariableType::AngularAcceleration},
    {"Coordinates", OutputVariableType::Coordinates},
    {"Coordinates_t", OutputVariableType::Coordinates_t},
    {"Coordinates_tt", OutputVariableType::Coordinates_tt},
    {"SlidingCoordinate", OutputVariableType::SlidingCoordinate},
    {"Director1", OutputVariableType::Director1},
    {"Director2", OutputVariableType::Director2},
    {"Director3", OutputVariableType::Director3},
    {"Force", OutputVariableType::Force},
    {"ForceLocal", OutputVariableType::ForceLocal},
    {"Torque", OutputVariableType::Torque},
    {"TorqueLocal", OutputVariableType::TorqueLocal},
    {"StrainLocal", OutputVariableType::StrainLocal},
    {"StressLocal", OutputVariableType::StressLocal},
    {"CurvatureLocal", OutputVariableType::CurvatureLocal},
    {"ConstraintEquation", OutputVariableType::ConstraintEquation},
}};

//! member text of a single named bit or of 0; any other value (a combination, a bit
//! without member) reports a system error and gives "Invalid", so that a message
//! being composed still completes
inline const char* GetOutputVariableTypeString(OutputVariableType variable)
{
    if (const char* name = EnumName(outputVariableTypeTable, variable)) { return name; }
    SysError("GetOutputVariableTypeString: invalid variable type");
    return "Invalid";
}

//! writes the text of GetOutputVariableTypeString (which reports a value without member)
inline std::ostream& operator<<(std::ostream& os, OutputVariableType variable)
{
    os << GetOutputVariableTypeString(variable);
    return os;
}

// ---------------------------------------------------------------------------
//! bit flags describing an object; callers test single bits
enum class CObjectType : std::int32_t {
    _None = 0,
    // bit value 1 unused
    Ground = 1 << 1,
    Constraint = 1 << 2,
    Connector = 1 << 3,
    Body = 1 << 4,
    SingleNoded = 1 << 5,
    MultiNoded = 1 << 6,
    FiniteElement = 1 << 7,
    SuperElement = 1 << 8,
    EndOfEnumList = 1 << 9,
};
template <> struct IsFlagEnum<CObjectType> : std::true_type {};

inline constexpr EnumTable<CObjectType, 10> objectTypeTable{{
    {"_None", CObjectType::_None},
    {"Ground", CObjectType::Ground},
    {"Constraint", CObjectType::Constraint},
    {"Connector", CObjectType::Connector},
    {"Body", CObjectType::Body},
    {"SingleNoded", CObjectType::SingleNoded},
    {"MultiNoded", CObjectType::MultiNoded},
    {"FiniteElement", CObjectType::FiniteElement},
    {"SuperElement", CObjectType::SuperElement},
    {"EndOfEnumList", CObjectType::EndOfEnumList},
}};

// ---------------------------------------------------------------------------
namespace Node {
//! bit flags describing a node; a node type reports every property it has.
//! Unscoped: the members convert to integers (also in Python).
enum Type : std::int32_t {
    _None = 0,
    Ground = 1 << 0,
    Position2D = 1 << 1,
    Orientation2D = 1 << 2,
    Point2DSlope1 = 1 << 3,
    Position = 1 << 4,
    Orientation = 1 << 5,
    RigidBody = 1 << 6,
    RotationEulerParameters = 1 << 7,
    RotationRxyz = 1 << 8,
    RotationRotationVector = 1 << 9,
    RotationLieGroup = 1 << 10,
    GenericODE2 = 1 << 11,
    GenericODE1 = 1 << 12,
    GenericAE = 1 << 13,
    GenericData = 1 << 14,
};

inline constexpr EnumTable<Type, 16> typeTable{{
    {"_None", _None},
    {"Ground", Ground},
    {"Position2D", Position2D},
    {"Orientation2D", Orientation2D},
    {"Point2DSlope1", Point2DSlope1},
    {"Position", Position},
    {"Orientation", Orientation},
    {"RigidBody", RigidBody},
    {"RotationEulerParameters", RotationEulerParameters},
    {"RotationRxyz", RotationRxyz},
    {"RotationRotationVector", RotationRotationVector},
    {"RotationLieGroup", RotationLieGroup},
    {"GenericODE2", GenericODE2},
    {"GenericODE1", GenericODE1},
    {"GenericAE", GenericAE},
    {"GenericData", GenericData},
}};

//! texts of all set bits, concatenated in increasing bit order; "_None/Undefined" for 0;
//! throws if no bit of the value has a member
inline std::string GetTypeString(Type type)
{
    if (type == _None) { return "_None/Undefined"; }
    std::string text;
    for (const auto& entry : typeTable) { // table is in increasing bit order
        if (entry.value != _None && (FlagBits(type) & FlagBits(entry.value))) { text += entry.name; }
    }
    if (text.empty()) { throw std::runtime_error("Node::GetTypeString(...) called for invalid type!"); }
    return text;
}
} // namespace Node
template <> struct IsFlagEnum<Node::Type> : std::true_type {};

// ---------------------------------------------------------------------------
//! bit flags saying which kinds of coordinates a node carries
enum class CNodeGroup : std::int32_t {
    _None = 0,
    ODE1variables = 1 << 0,
    ODE2variables = 1 << 1,
    AEvariables = 1 << 2,
    DataVariables = 1 << 3,
};
template <> struct IsFlagEnum<CNodeGroup> : std::true_type {};

inline constexpr EnumTable<CNodeGroup, 5> nodeGroupTable{{
    {"_None", CNodeGroup::_None},
    {"ODE1variables", CNodeGroup::ODE1variables},
    {"ODE2variables", CNodeGroup::ODE2variables},
    {"AEvariables", CNodeGroup::AEvariables},
    {"DataVariables", CNodeGroup::DataVariables},
}};

// ---------------------------------------------------------------------------
namespace Marker {
//! bit flags describing a marker: what it is attached to and what it provides
enum Type : std::int32_t {
    _None = 0,
    Body = 1 << 0,
    Node = 1 << 1,
    Object = 1 << 2,
    SuperElement = 1 << 3,
    Position = 1 << 4,
    Orientation = 1 << 5,
    Coordinate = 1 << 6,
    Line = 1 << 7,
    Surface = 1 << 8,
    Volume = 1 << 9,
    Mass = 1 << 10,
    SurfaceNormal = 1 << 11,
    MultiNodal = 1 << 12,
    ReducedCoordinates = 1 << 13,
    ODE1 = 1 << 14,
};

inline constexpr EnumTable<Type, 16> typeTable{{
    {"_None", _None},
    {"Body", Body},
    {"Node", Node},
    {"Object", Object},
    {"SuperElement", SuperElement},
    {"Position", Position},
    {"Orientation", Orientation},
    {"Coordinate", Coordinate},
    {"Line", Line},
    {"Surface", Surface},
    {"Volume", Volume},
    {"Mass", Mass},
    {"SurfaceNormal", SurfaceNormal},
    {"MultiNodal", MultiNodal},
    {"ReducedCoordinates", ReducedCoordinates},
    {"ODE1", ODE1},
}};

//! texts of all set bits in increasing bit order ("Object" only when Body is not set);
//! "_None/Undefined" for 0; throws if no bit of the value has a member
inline std::string GetTypeString(Type type)
{
    if (type == _None) { return "_None/Undefined"; }
    const bool isBody = (FlagBits(type) & FlagBits(Body)) != 0;
    std::string text;
    for (const auto& entry : typeTable) { // table is in increasing bit order
        if (entry.value == _None || !(FlagBits(type) & FlagBits(entry.value))) { continue; }
        if (entry.value == Object && isBody) { continue; }
        text += entry.name;
    }
    if (text.empty()) { throw std::runtime_error("Marker::GetTypeString(...) called for invalid type!"); }
    return text;
}
} // namespace Marker
template <> struct IsFlagEnum<Marker::Type> : std::true_type {};

// ---------------------------------------------------------------------------
//! bit flags naming the access functions (jacobians of marker quantities) a body provides
enum class AccessFunctionType : std::int32_t {
    _None = 0,
    // bits 0 to 3 unused
    TranslationalVelocity_qt = 1 << 4,
    AngularVelocity_qt = 1 << 5,
    Coordinate_q = 1 << 6,
    DisplacementLineIntegral_q = 1 << 7,
    DisplacementSurfaceIntegral_q = 1 << 8,
    DisplacementVolumeIntegral_q = 1 << 9,
    DisplacementMassIntegral_q = 1 << 10,
    DisplacementSurfaceNormalIntegral_q = 1 << 11,
};
template <> struct IsFlagEnum<AccessFunctionType> : std::true_type {};

inline constexpr EnumTable<AccessFunctionType, 9> accessFunctionTypeTable{{
    {"_None", AccessFunctionType::_None},
    {"TranslationalVelocity_qt", AccessFunctionType::TranslationalVelocity_qt},
    {"AngularVelocity_qt", AccessFunctionType::AngularVelocity_qt},
    {"Coordinate_q", AccessFunctionType::Coordinate_q},
    {"DisplacementLineIntegral_q", AccessFunctionType::DisplacementLineIntegral_q},
    {"DisplacementSurfaceIntegral_q", AccessFunctionType::DisplacementSurfaceIntegral_q},
    {"DisplacementVolumeIntegral_q", AccessFunctionType::DisplacementVolumeIntegral_q},
    {"DisplacementMassIntegral_q", AccessFunctionType::DisplacementMassIntegral_q},
    {"DisplacementSurfaceNormalIntegral_q", AccessFunctionType::DisplacementSurfaceNormalIntegral_q},
}};

// ---------------------------------------------------------------------------
//! bit flags returned by GetAvailableJacobians: a block flag says the object has a non-zero
//! block of that kind; the matching _function flag (block flag * 128) says the object
//! computes that block itself
enum class JacobianType : std::int32_t {
    _None = 0, //!< object provides no jacobian
    ODE2_ODE2 = 1 << 1,
    ODE2_ODE2_t = 1 << 2,
    AE_ODE2 = 1 << 4,
    AE_ODE2_t = 1 << 5,
    AE_ODE1 = 1 << 6,
    AE_AE = 1 << 7,
    ODE2_ODE2_function = ODE2_ODE2 << 7,
    ODE2_ODE2_t_function = ODE2_ODE2_t << 7,
    AE_ODE2_function = AE_ODE2 << 7,
    AE_ODE2_t_function = AE_ODE2_t << 7,
    AE_ODE1_function = AE_ODE1 << 7,
    AE_AE_function = AE_AE << 7,
};
template <> struct IsFlagEnum<JacobianType> : std::true_type {};

// ---------------------------------------------------------------------------
//! what a sensor measures (messages say "SensorType::Node", ...)
enum class SensorType : std::int32_t {
    Node = 1 << 0,
    Object = 1 << 1,
    Body = 1 << 2,
    SuperElement = 1 << 3,
    Marker = 1 << 4,
    Load = 1 << 5,
    UserFunction = 1 << 6,
};

//! kind of a load; equals the Marker::Type bit the load requests from its marker
enum class LoadType : std::int32_t {
    ForceVector = Marker::Position,
    TorqueVector = Marker::Orientation,
    Coordinate = Marker::Coordinate,
    MassProportional = Marker::Mass,
};

// ---------------------------------------------------------------------------
//! kind of system matrices and linear solver; 1 and 2 are also the type numbers of the
//! dense and the sparse system matrix
enum class LinearSolverType : std::int32_t {
    _None = 0,
    TOBdense = 1,
    EigenSparse = 2,
};

inline constexpr EnumTable<LinearSolverType, 3> linearSolverTypeTable{{
    {"_None", LinearSolverType::_None},
    {"TOBdense", LinearSolverType::TOBdense},
    {"EigenSparse", LinearSolverType::EigenSparse},
}};

//! writes the member name, or "LinearSolverType::invalid"
inline std::ostream& operator<<(std::ostream& os, LinearSolverType value)
{
    const char* name = EnumName(linearSolverTypeTable, value);
    os << (name ? name : "LinearSolverType::invalid");
    return os;
}

// ---------------------------------------------------------------------------
//! time-integration methods; there is no value 0
enum class DynamicSolverType : std::int32_t {
    GeneralizedAlpha = 1,
    TrapezoidalIndex2 = 2,
    ExplicitEuler = 3,
    ExplicitMidpoint = 4,
    RK33 = 5,
    RK44 = 6,
    RK67 = 7,
    ODE23 = 8,
    DOPRI5 = 9,
    DVERK6 = 10,
};

inline constexpr EnumTable<DynamicSolverType, 10> dynamicSolverTypeTable{{
    {"GeneralizedAlpha", DynamicSolverType::GeneralizedAlpha},
    {"TrapezoidalIndex2", DynamicSolverType::TrapezoidalIndex2},
    {"ExplicitEuler", DynamicSolverType::ExplicitEuler},
    {"ExplicitMidpoint", DynamicSolverType::ExplicitMidpoint},
    {"RK33", DynamicSolverType::RK33},
    {"RK44", DynamicSolverType::RK44},
    {"RK67", DynamicSolverType::RK67},
    {"ODE23", DynamicSolverType::ODE23},
    {"DOPRI5", DynamicSolverType::DOPRI5},
    {"DVERK6", DynamicSolverType::DVERK6},
}};

//! writes the member name, or "DynamicSolverType::invalid"
inline std::ostream& operator<<(std::ostream& os, DynamicSolverType value)
{
    const char* name = EnumName(dynamicSolverTypeTable, value);
    os << (name ? name : "DynamicSolverType::invalid");
    return os;
}

// ---------------------------------------------------------------------------
//! key codes handed to the key-press user function of the render window (GLFW 3 numbers)
enum class KeyCode : std::int32_t {
    SPACE = 32,
    ENTER = 257,
    TAB = 258,
    BACKSPACE = 259,
    RIGHT = 262,
    LEFT = 263,
    DOWN = 264,
    UP = 265,
    F1 = 290,
    F2 = 291,
    F3 = 292,
    F4 = 293,
    F5 = 294,
    F6 = 295,
    F7 = 296,
    F8 = 297,
    F9 = 298,
    F10 = 299,
};

inline constexpr EnumTable<KeyCode, 18> keyCodeTable{{
    {"SPACE", KeyCode::SPACE},
    {"ENTER", KeyCode::ENTER},
    {"TAB", KeyCode::TAB},
    {"BACKSPACE", KeyCode::BACKSPACE},
    {"RIGHT", KeyCode::RIGHT},
    {"LEFT", KeyCode::LEFT},
    {"DOWN", KeyCode::DOWN},
    {"UP", KeyCode::UP},
    {"F1", KeyCode::F1},
    {"F2", KeyCode::F2},
    {"F3", KeyCode::F3},
    {"F4", KeyCode::F4},
    {"F5", KeyCode::F5},
    {"F6", KeyCode::F6},
    {"F7", KeyCode::F7},
    {"F8", KeyCode::F8},
    {"F9", KeyCode::F9},
    {"F10", KeyCode::F10},
}};
