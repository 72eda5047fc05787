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
// Each enumeration with names is written once, as a list macro (TOBREL_..._TYPES(X)
// calls X(name, value) per member, in the order in which Python registers them);
// the members and the table of member names both follow from that list, and the
// text functions and the Python bindings are built from the tables, so names and
// numbers cannot drift apart.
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
    constexpr EnumEntry(const char* memberName, std::int32_t number) : name(memberName), value(static_cast<E>(number)) {}
};

//! a fixed list of named members; iterable in registration order
template <typename E, std::size_t N>
struct EnumTable {
    EnumEntry<E> entries[N];
    constexpr std::size_t size() const { return N; }
    constexpr const EnumEntry<E>* begin() const { return entries; }
    constexpr const EnumEntry<E>* end() const { return entries + N; }
};

// Expansions of a member list: the enumerator, the table row, the member count.
#define TOBREL_ENUM_MEMBER(name, value) name = (value),
#define TOBREL_ENUM_ENTRY(name, value) {#name, (value)},
#define TOBREL_ENUM_COUNT(name, value) +1
//! number of members of a member list
#define TOBREL_ENUM_SIZE(LIST) (0 LIST(TOBREL_ENUM_COUNT))

//! name of value in table, or nullptr if value has no member
template <typename E, std::size_t N>
constexpr const char* EnumName(const EnumTable<E, N>& table, E value)
{
    for (const auto& entry : table) {
        if (entry.value == value) { return entry.name; }
    }
    return nullptr;
}

//! true if the values of the table increase from row to row (the bit-order texts rely on it)
template <typename E, std::size_t N>
constexpr bool IsInIncreasingOrder(const EnumTable<E, N>& table)
{
    for (std::size_t i = 1; i < N; i++) {
        if (!(static_cast<std::int32_t>(table.entries[i - 1].value) < static_cast<std::int32_t>(table.entries[i].value))) { return false; }
    }
    return true;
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
#define TOBREL_ITEM_TYPES(X) \
    X(_None, 0) \
    X(Node, 1) \
    X(Object, 2) \
    X(Marker, 3) \
    X(Load, 4) \
    X(Sensor, 5)
enum class ItemType : std::int32_t {
    TOBREL_ITEM_TYPES(TOBREL_ENUM_MEMBER)
};

inline constexpr EnumTable<ItemType, TOBREL_ENUM_SIZE(TOBREL_ITEM_TYPES)> itemTypeTable{{
    TOBREL_ITEM_TYPES(TOBREL_ENUM_ENTRY)
}};

//! writes the member name; a value without member writes nothing
inline std::ostream& operator<<(std::ostream& os, ItemType value)
{
    if (const char* name = EnumName(itemTypeTable, value)) { os << name; }
    return os;
}

// ---------------------------------------------------------------------------
//! selects one of the states of CData
#define TOBREL_CONFIGURATION_TYPES(X) \
    X(_None, 0) \
    X(Initial, 1) \
    X(Current, 2) \
    X(Reference, 3) \
    X(StartOfStep, 4) \
    X(Visualization, 5) \
    X(EndOfEnumList, 6) /* marks the end; selects nothing */
enum class ConfigurationType : std::int32_t {
    TOBREL_CONFIGURATION_TYPES(TOBREL_ENUM_MEMBER)
};

inline constexpr EnumTable<ConfigurationType, TOBREL_ENUM_SIZE(TOBREL_CONFIGURATION_TYPES)> configurationTypeTable{{
    TOBREL_CONFIGURATION_TYPES(TOBREL_ENUM_ENTRY)
}};

// ---------------------------------------------------------------------------
//! bit flags: the outputs an item can compute (combined), or one requested output (single bit)
#define TOBREL_OUTPUT_VARIABLE_TYPES(X) \
    X(_None, 0) \
    X(Distance, 1 << 0) \
    X(Position, 1 << 1) \
    X(Displacement, 1 << 2) \
    X(DisplacementLocal, 1 << 3) \
    X(Velocity, 1 << 4) \
    X(VelocityLocal, 1 << 5) \
    X(Acceleration, 1 << 6) \
    X(RotationMatrix, 1 << 7) \
    X(Rotation, 1 << 12) /* registered after RotationMatrix; bit 11 unused */ \
    X(AngularVelocity, 1 << 8) \
    X(AngularVelocityLocal, 1 << 9) \
    X(AngularAcceleration, 1 << 10) \
    X(Coordinates, 1 << 13) \
    X(Coordinates_t, 1 << 14) \
    X(Coordinates_tt, 1 << 15) \
    X(SlidingCoordinate, 1 << 16) \
    X(Director1, 1 << 17) \
    X(Director2, 1 << 18) \
    X(Director3, 1 << 19) \
    X(Force, 1 << 20) \
    X(ForceLocal, 1 << 21) \
    X(Torque, 1 << 22) \
    X(TorqueLocal, 1 << 23) \
    X(StrainLocal, 1 << 26) /* bits 24, 25 unused */ \
    X(StressLocal, 1 << 27) \
    X(CurvatureLocal, 1 << 28) \
    X(ConstraintEquation, 1 << 29)
enum class OutputVariableType : std::int32_t {
    TOBREL_OUTPUT_VARIABLE_TYPES(TOBREL_ENUM_MEMBER)
};
template <> struct IsFlagEnum<OutputVariableType> : std::true_type {};

inline constexpr EnumTable<OutputVariableType, TOBREL_ENUM_SIZE(TOBREL_OUTPUT_VARIABLE_TYPES)> outputVariableTypeTable{{
    TOBREL_OUTPUT_VARIABLE_TYPES(TOBREL_ENUM_ENTRY)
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
#define TOBREL_OBJECT_TYPES(X) \
    X(_None, 0) \
    X(Ground, 1 << 1) /* bit value 1 unused */ \
    X(Constraint, 1 << 2) \
    X(Connector, 1 << 3) \
    X(Body, 1 << 4) \
    X(SingleNoded, 1 << 5) \
    X(MultiNoded, 1 << 6) \
    X(FiniteElement, 1 << 7) \
    X(SuperElement, 1 << 8) \
    X(EndOfEnumList, 1 << 9)
enum class CObjectType : std::int32_t {
    TOBREL_OBJECT_TYPES(TOBREL_ENUM_MEMBER)
};
template <> struct IsFlagEnum<CObjectType> : std::true_type {};

inline constexpr EnumTable<CObjectType, TOBREL_ENUM_SIZE(TOBREL_OBJECT_TYPES)> objectTypeTable{{
    TOBREL_OBJECT_TYPES(TOBREL_ENUM_ENTRY)
}};

// ---------------------------------------------------------------------------
namespace Node {
//! bit flags describing a node; a node type reports every property it has.
//! Unscoped: the members convert to integers (also in Python).
#define TOBREL_NODE_TYPES(X) \
    X(_None, 0) \
    X(Ground, 1 << 0) \
    X(Position2D, 1 << 1) \
    X(Orientation2D, 1 << 2) \
    X(Point2DSlope1, 1 << 3) \
    X(Position, 1 << 4) \
    X(Orientation, 1 << 5) \
    X(RigidBody, 1 << 6) \
    X(RotationEulerParameters, 1 << 7) \
    X(RotationRxyz, 1 << 8) \
    X(RotationRotationVector, 1 << 9) \
    X(RotationLieGroup, 1 << 10) \
    X(GenericODE2, 1 << 11) \
    X(GenericODE1, 1 << 12) \
    X(GenericAE, 1 << 13) \
    X(GenericData, 1 << 14)
enum Type : std::int32_t {
    TOBREL_NODE_TYPES(TOBREL_ENUM_MEMBER)
};

inline constexpr EnumTable<Type, TOBREL_ENUM_SIZE(TOBREL_NODE_TYPES)> typeTable{{
    TOBREL_NODE_TYPES(TOBREL_ENUM_ENTRY)
}};
static_assert(IsInIncreasingOrder(typeTable), "the member list is in increasing bit order");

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
#define TOBREL_NODE_GROUPS(X) \
    X(_None, 0) \
    X(ODE1variables, 1 << 0) \
    X(ODE2variables, 1 << 1) \
    X(AEvariables, 1 << 2) \
    X(DataVariables, 1 << 3)
enum class CNodeGroup : std::int32_t {
    TOBREL_NODE_GROUPS(TOBREL_ENUM_MEMBER)
};
template <> struct IsFlagEnum<CNodeGroup> : std::true_type {};

inline constexpr EnumTable<CNodeGroup, TOBREL_ENUM_SIZE(TOBREL_NODE_GROUPS)> nodeGroupTable{{
    TOBREL_NODE_GROUPS(TOBREL_ENUM_ENTRY)
}};

// ---------------------------------------------------------------------------
namespace Marker {
//! bit flags describing a marker: what it is attached to and what it provides
#define TOBREL_MARKER_TYPES(X) \
    X(_None, 0) \
    X(Body, 1 << 0) \
    X(Node, 1 << 1) \
    X(Object, 1 << 2) \
    X(SuperElement, 1 << 3) \
    X(Position, 1 << 4) \
    X(Orientation, 1 << 5) \
    X(Coordinate, 1 << 6) \
    X(Line, 1 << 7) \
    X(Surface, 1 << 8) \
    X(Volume, 1 << 9) \
    X(Mass, 1 << 10) \
    X(SurfaceNormal, 1 << 11) \
    X(MultiNodal, 1 << 12) \
    X(ReducedCoordinates, 1 << 13) \
    X(ODE1, 1 << 14)
enum Type : std::int32_t {
    TOBREL_MARKER_TYPES(TOBREL_ENUM_MEMBER)
};

inline constexpr EnumTable<Type, TOBREL_ENUM_SIZE(TOBREL_MARKER_TYPES)> typeTable{{
    TOBREL_MARKER_TYPES(TOBREL_ENUM_ENTRY)
}};
static_assert(IsInIncreasingOrder(typeTable), "the member list is in increasing bit order");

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
#define TOBREL_ACCESS_FUNCTION_TYPES(X) \
    X(_None, 0) \
    X(TranslationalVelocity_qt, 1 << 4) /* bits 0 to 2 unused, bit 3 is SuperElement (below) */ \
    X(AngularVelocity_qt, 1 << 5) \
    X(Coordinate_q, 1 << 6) \
    X(DisplacementLineIntegral_q, 1 << 7) \
    X(DisplacementSurfaceIntegral_q, 1 << 8) \
    X(DisplacementVolumeIntegral_q, 1 << 9) \
    X(DisplacementMassIntegral_q, 1 << 10) \
    X(DisplacementSurfaceNormalIntegral_q, 1 << 11)
enum class AccessFunctionType : std::int32_t {
    TOBREL_ACCESS_FUNCTION_TYPES(TOBREL_ENUM_MEMBER)
    //! internal flag, not in the member list that Python registers: a super element adds it to its
    //! access function types, and a super-element marker to its jacobian requests of mesh-node
    //! positions and rotations (TranslationalVelocity_qt or AngularVelocity_qt plus SuperElement)
    SuperElement = 1 << 3,
};
template <> struct IsFlagEnum<AccessFunctionType> : std::true_type {};

inline constexpr EnumTable<AccessFunctionType, TOBREL_ENUM_SIZE(TOBREL_ACCESS_FUNCTION_TYPES)> accessFunctionTypeTable{{
    TOBREL_ACCESS_FUNCTION_TYPES(TOBREL_ENUM_ENTRY)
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

//! how the generalized force of a load, J^T f, changes with the coordinates of its marker (J the
//! jacobian the load projects with, f its vector in global axes or, body-fixed, in the marker's
//! frame): what the derivative of the loads in the Newton matrix needs. Told by the structure of
//! marker, body and node, never by the state.
enum class LoadDependence : std::int32_t {
    Constant,    //!< J^T f does not depend on the coordinates: nothing to add
    PlanarRigid, //!< a point (with its frame) of a planar rigid body on x, y and the angle (its coordinates
                 //!< 0, 1, 2): only the angle column of the derivative is nonzero, in closed form
    Varies,      //!< differenced, over the coordinates the marker depends on
};

// ---------------------------------------------------------------------------
//! kind of system matrices and linear solver; 1 and 2 are also the type numbers of the
//! dense and the sparse system matrix
#define TOBREL_LINEAR_SOLVER_TYPES(X) \
    X(_None, 0) \
    X(TOBdense, 1) \
    X(EigenSparse, 2)
enum class LinearSolverType : std::int32_t {
    TOBREL_LINEAR_SOLVER_TYPES(TOBREL_ENUM_MEMBER)
};

inline constexpr EnumTable<LinearSolverType, TOBREL_ENUM_SIZE(TOBREL_LINEAR_SOLVER_TYPES)> linearSolverTypeTable{{
    TOBREL_LINEAR_SOLVER_TYPES(TOBREL_ENUM_ENTRY)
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
#define TOBREL_DYNAMIC_SOLVER_TYPES(X) \
    X(GeneralizedAlpha, 1) \
    X(TrapezoidalIndex2, 2) \
    X(ExplicitEuler, 3) \
    X(ExplicitMidpoint, 4) \
    X(RK33, 5) \
    X(RK44, 6) \
    X(RK67, 7) \
    X(ODE23, 8) \
    X(DOPRI5, 9) \
    X(DVERK6, 10)
enum class DynamicSolverType : std::int32_t {
    TOBREL_DYNAMIC_SOLVER_TYPES(TOBREL_ENUM_MEMBER)
};

inline constexpr EnumTable<DynamicSolverType, TOBREL_ENUM_SIZE(TOBREL_DYNAMIC_SOLVER_TYPES)> dynamicSolverTypeTable{{
    TOBREL_DYNAMIC_SOLVER_TYPES(TOBREL_ENUM_ENTRY)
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
#define TOBREL_KEY_CODES(X) \
    X(SPACE, 32) \
    X(ENTER, 257) \
    X(TAB, 258) \
    X(BACKSPACE, 259) \
    X(RIGHT, 262) \
    X(LEFT, 263) \
    X(DOWN, 264) \
    X(UP, 265) \
    X(F1, 290) \
    X(F2, 291) \
    X(F3, 292) \
    X(F4, 293) \
    X(F5, 294) \
    X(F6, 295) \
    X(F7, 296) \
    X(F8, 297) \
    X(F9, 298) \
    X(F10, 299)
enum class KeyCode : std::int32_t {
    TOBREL_KEY_CODES(TOBREL_ENUM_MEMBER)
};

inline constexpr EnumTable<KeyCode, TOBREL_ENUM_SIZE(TOBREL_KEY_CODES)> keyCodeTable{{
    TOBREL_KEY_CODES(TOBREL_ENUM_ENTRY)
}};
