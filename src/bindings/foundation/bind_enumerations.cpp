// Python registration of the item type enumerations. Each enumeration is bound
// from its name table and its values are exported into the module at once, so
// that a value name shared by several enumerations ends as the module attribute
// of the enumeration registered last.
#include "bindings/registration.h"
#include "foundation/ItemTypes.h"

namespace {

//! registers one enumeration from its table (members in table order, no docstrings)
//! and exports its value names into the module
template <typename E, std::size_t N>
void RegisterEnumeration(py::module_& m, const char* pythonName, const EnumTable<E, N>& table)
{
    py::enum_<E> enumeration(m, pythonName);
    for (const auto& entry : table) { enumeration.value(entry.name, entry.value); }
    enumeration.export_values();
}

} // namespace

void RegisterEnumerationsItemTypes(py::module_& m)
{
    RegisterEnumeration(m, "AccessFunctionType", accessFunctionTypeTable);
    RegisterEnumeration(m, "ObjectType", objectTypeTable);
    RegisterEnumeration(m, "NodeType", Node::typeTable); // unscoped: compares equal to integers
    RegisterEnumeration(m, "NodeGroup", nodeGroupTable);
}

void RegisterEnumerationsSystem(py::module_& m)
{
    RegisterEnumeration(m, "OutputVariableType", outputVariableTypeTable);
    RegisterEnumeration(m, "ConfigurationType", configurationTypeTable);
    RegisterEnumeration(m, "ItemType", itemTypeTable);
    RegisterEnumeration(m, "DynamicSolverType", dynamicSolverTypeTable);
    RegisterEnumeration(m, "KeyCode", keyCodeTable);
    RegisterEnumeration(m, "LinearSolverType", linearSolverTypeTable);
}
