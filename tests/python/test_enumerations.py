"""Enumerations as a script sees them: names, numbers, member order, module
attributes made from value names, comparison rules and pickling."""
import copy
import pickle

import pytest

import tobrel
from tobrel import tobrelCPP as tob

# expected members in registration order: (name, number)
EXPECTED = {
    'AccessFunctionType': [
        ('_None', 0), ('TranslationalVelocity_qt', 0x10), ('AngularVelocity_qt', 0x20),
        ('Coordinate_q', 0x40), ('DisplacementLineIntegral_q', 0x80),
        ('DisplacementSurfaceIntegral_q', 0x100), ('DisplacementVolumeIntegral_q', 0x200),
        ('DisplacementMassIntegral_q', 0x400), ('DisplacementSurfaceNormalIntegral_q', 0x800)],
    'ObjectType': [
        ('_None', 0), ('Ground', 0x2), ('Constraint', 0x4), ('Connector', 0x8), ('Body', 0x10),
        ('SingleNoded', 0x20), ('MultiNoded', 0x40), ('FiniteElement', 0x80),
        ('SuperElement', 0x100), ('EndOfEnumList', 0x200)],
    'NodeType': [
        ('_None', 0), ('Ground', 0x1), ('Position2D', 0x2), ('Orientation2D', 0x4),
        ('Point2DSlope1', 0x8), ('Position', 0x10), ('Orientation', 0x20), ('RigidBody', 0x40),
        ('RotationEulerParameters', 0x80), ('RotationRxyz', 0x100),
        ('RotationRotationVector', 0x200), ('RotationLieGroup', 0x400), ('GenericODE2', 0x800),
        ('GenericODE1', 0x1000), ('GenericAE', 0x2000), ('GenericData', 0x4000)],
    'NodeGroup': [
        ('_None', 0), ('ODE1variables', 1), ('ODE2variables', 2), ('AEvariables', 4),
        ('DataVariables', 8)],
    'OutputVariableType': [
        ('_None', 0), ('Distance', 0x1), ('Position', 0x2), ('Displacement', 0x4),
        ('DisplacementLocal', 0x8), ('Velocity', 0x10), ('VelocityLocal', 0x20),
        ('Acceleration', 0x40), ('RotationMatrix', 0x80), ('Rotation', 0x1000),
        ('AngularVelocity', 0x100), ('AngularVelocityLocal', 0x200),
        ('AngularAcceleration', 0x400), ('Coordinates', 0x2000), ('Coordinates_t', 0x4000),
        ('Coordinates_tt', 0x8000), ('SlidingCoordinate', 0x10000), ('Director1', 0x20000),
        ('Director2', 0x40000), ('Director3', 0x80000), ('Force', 0x100000),
        ('ForceLocal', 0x200000), ('Torque', 0x400000), ('TorqueLocal', 0x800000),
        ('StrainLocal', 0x4000000), ('StressLocal', 0x8000000),
        ('CurvatureLocal', 0x10000000), ('ConstraintEquation', 0x20000000)],
    'ConfigurationType': [
        ('_None', 0), ('Initial', 1), ('Current', 2), ('Reference', 3), ('StartOfStep', 4),
        ('Visualization', 5), ('EndOfEnumList', 6)],
    'ItemType': [
        ('_None', 0), ('Node', 1), ('Object', 2), ('Marker', 3), ('Load', 4), ('Sensor', 5)],
    'DynamicSolverType': [
        ('GeneralizedAlpha', 1), ('TrapezoidalIndex2', 2), ('ExplicitEuler', 3),
        ('ExplicitMidpoint', 4), ('RK33', 5), ('RK44', 6), ('RK67', 7), ('ODE23', 8),
        ('DOPRI5', 9), ('DVERK6', 10)],
    'KeyCode': [
        ('SPACE', 32), ('ENTER', 257), ('TAB', 258), ('BACKSPACE', 259), ('RIGHT', 262),
        ('LEFT', 263), ('DOWN', 264), ('UP', 265)] + [('F%d' % i, 289 + i) for i in range(1, 11)],
    'LinearSolverType': [('_None', 0), ('TOBdense', 1), ('EigenSparse', 2)],
}

# value names shared by several enumerations, and the enumeration whose value the
# module attribute holds (the one registered last)
SHARED_NAMES = {
    '_None': 'LinearSolverType',
    'Ground': 'NodeType',
    'Position': 'OutputVariableType',
    'EndOfEnumList': 'ConfigurationType',
}


@pytest.mark.parametrize('enum_name', sorted(EXPECTED))
def test_members_names_numbers_and_order(enum_name):
    enum = getattr(tob, enum_name)
    members = [(name, int(value)) for name, value in enum.__members__.items()]
    assert members == EXPECTED[enum_name]
    for name, number in EXPECTED[enum_name]:
        value = getattr(enum, name)
        assert value.name == name and value.value == number
        assert enum(number) == value  # construction from an integer


def test_value_names_are_module_attributes():
    owners = {}
    for enum_name, members in EXPECTED.items():
        for name, _ in members:
            owners.setdefault(name, []).append(enum_name)
    # the names that occur more than once are exactly the four known ones
    assert {n for n, o in owners.items() if len(o) > 1} == set(SHARED_NAMES)
    for name, enums in owners.items():
        holder = SHARED_NAMES.get(name, enums[0])
        expected = getattr(getattr(tob, holder), name)
        for module in (tob, tobrel):  # also re-exported by the package
            attr = getattr(module, name)
            assert type(attr) is type(expected) and attr == expected, (module, name)


def test_shared_names_hold_the_later_enumeration():
    assert tob.Ground == tob.NodeType.Ground and int(tob.Ground) == 1
    assert not tob.Ground == tob.ObjectType.Ground
    assert tob.Position == tob.OutputVariableType.Position and int(tob.Position) == 2
    assert tob.EndOfEnumList == tob.ConfigurationType.EndOfEnumList and int(tob.EndOfEnumList) == 6
    assert tob._None == tob.LinearSolverType._None
    assert tob.Current == tob.ConfigurationType.Current
    assert tob.DOPRI5 == tob.DynamicSolverType.DOPRI5


def test_only_node_type_compares_equal_to_integers():
    assert tob.NodeType.Position == 16
    assert tob.ObjectType.Body != 16 and not (tob.ObjectType.Body == 16)
    assert int(tob.ObjectType.Body) == 16
    for enum_name, members in EXPECTED.items():
        if enum_name == 'NodeType':
            continue
        name, number = members[-1]
        assert not (getattr(getattr(tob, enum_name), name) == number), enum_name
    # values of different enumerations with the same number are different
    assert tob.ItemType.Node != tob.ConfigurationType.Initial


def test_flags_combine_on_integers_only():
    combined = int(tob.ObjectType.Connector) | int(tob.ObjectType.Constraint)
    assert combined == 12
    with pytest.raises(TypeError):
        tob.ObjectType.Connector | tob.ObjectType.Constraint  # no bitwise operators on values
    with pytest.raises(TypeError):
        tob.OutputVariableType.Position < tob.OutputVariableType.Velocity  # no ordering


def test_particular_members():
    assert 'DynamicSolverType' in dir(tob) and '_None' not in tob.DynamicSolverType.__members__
    assert tob.OutputVariableType(4096) == tob.OutputVariableType.Rotation
    assert int(tob.OutputVariableType.ConstraintEquation) == 0x20000000
    assert int(tob.KeyCode.F1) == 290


@pytest.mark.parametrize('value', [tob.ConfigurationType.Current, tob.NodeType.RigidBody,
                                   tob.OutputVariableType.ConstraintEquation, tob.KeyCode.F10,
                                   tob.DynamicSolverType.DVERK6])
def test_pickle_and_copy(value):
    assert pickle.loads(pickle.dumps(value)) == value
    assert copy.copy(value) == value and copy.deepcopy(value) == value
    assert hash(value) == hash(type(value)(int(value)))


def test_bad_construction_is_refused():
    with pytest.raises(TypeError):
        tob.ConfigurationType('Current')
    with pytest.raises(TypeError):
        tob.ItemType(1.5)


def test_no_docstrings_on_values():
    # values are registered without docstrings of their own
    for enum_name in EXPECTED:
        entries = getattr(tob, enum_name).__entries
        assert [doc for _, doc in entries.values()] == [None] * len(EXPECTED[enum_name])
