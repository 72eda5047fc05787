"""The simulation settings tree as a script sees it: defaults, properties, checked
setters, nested records, dictionaries and text representations."""
import gc
import math
import re
import os
import sys

import pytest

import tobrel

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "settingsgen"))
import simulation_tables  # noqa: E402

RECORDS = {r.name: r for r in simulation_tables.TREE["records"]}
USER_ERROR = re.escape("Tobrel: parsing of python file terminated due to python (user) error")
PY_TYPE = {"bool": bool, "Int": int, "UInt": int, "PInt": int, "Real": float, "UReal": float,
           "PReal": float, "String": str, "FileName": str}


def plain_fields():
    for record in RECORDS.values():
        for field in record.fields:
            if not field.nested:
                yield record.name, field


def values_of(typed):
    """value dictionary of a typed dictionary"""
    return {k: (values_of(v) if "value" not in v else v["value"]) for k, v in typed.items()}


def other_value(field):
    """a value that differs from the default and passes every check"""
    if field.type == "bool":
        return not field.default
    if field.type in ("String", "FileName"):
        return field.default + "x.txt"
    if field.is_enum:
        enum = getattr(tobrel, field.type)
        return enum.RK44 if field.type == "DynamicSolverType" else enum.EigenSparse
    return field.default * 2 + 3


# ---------------------------------------------------------------------------
@pytest.mark.parametrize("record,field", list(plain_fields()), ids=lambda x: getattr(x, "name", x))
def test_every_field_default_type_and_round_trip(record, field):
    obj = getattr(tobrel, record)()
    value = getattr(obj, field.name)
    if field.is_enum:
        assert value == getattr(getattr(tobrel, field.type), field.default)
    else:
        assert type(value) is PY_TYPE[field.type]
        assert value == field.default
    new = other_value(field)
    setattr(obj, field.name, new)
    assert getattr(obj, field.name) == new
    assert getattr(getattr(tobrel, record)(), field.name) != new  # a new record has its own fields


def test_properties_in_declaration_order():
    for record in RECORDS.values():
        cls = getattr(tobrel, record.name)
        names = [n for n in cls.__dict__ if isinstance(cls.__dict__[n], property)]
        assert names == [f.name for f in record.fields]


def test_tree_defaults_differ_between_like_named_fields():
    s = tobrel.SimulationSettings()
    assert s.timeIntegration.adaptiveStepDecrease == 0.5 and s.staticSolver.adaptiveStepDecrease == 0.25
    assert s.timeIntegration.adaptiveStepRecoverySteps == 10 and s.staticSolver.adaptiveStepRecoverySteps == 4
    assert s.timeIntegration.verboseMode == 0 and s.staticSolver.verboseMode == 1
    assert s.outputPrecision == 6 and s.solutionSettings.outputPrecision == 10
    assert s.timeIntegration.explicitIntegration.dynamicSolverType == tobrel.DynamicSolverType.DOPRI5
    assert s.timeIntegration.newton.maximumSolutionNorm == 1e38
    assert s.linearSolverSettings.pivotTreshold == 0.0
    assert s.linearSolverType == tobrel.LinearSolverType.TOBdense


# ---------------------------------------------------------------------------
CHECK_CASES = [
    # path, bad value, message
    ("solutionSettings.outputPrecision", -1,
     "integer parameter 'outputPrecision' may not be negative, but received: -1"),
    ("solutionSettings.solutionWritePeriod", -0.1,
     "Real parameter 'solutionWritePeriod' may not be negative, but received: -0.1"),
    ("timeIntegration.numberOfSteps", 0,
     "integer parameter 'numberOfSteps' must be positive (> 0), but received: 0"),
    ("timeIntegration.endTime", -1.0,
     "Real parameter 'endTime' may not be negative, but received: -1"),
    ("timeIntegration.minimumStepSize", 0.0,
     "Real parameter 'minimumStepSize' must be positive (> 0), but received: 0"),
    ("staticSolver.verboseMode", -2,
     "integer parameter 'verboseMode' may not be negative, but received: -2"),
    ("staticSolver.discontinuous.maxIterations", -1,
     "integer parameter 'maxIterations' may not be negative, but received: -1"),
    ("linearSolverSettings.pivotTreshold", 0.0,
     "Real parameter 'pivotTreshold' must be positive (> 0), but received: 0"),
    ("timeIntegration.newton.modifiedNewtonContractivity", -2.5e-7,
     "Real parameter 'modifiedNewtonContractivity' must be positive (> 0), but received: -2.5e-07"),
    ("numberOfThreads", -4,
     "integer parameter 'numberOfThreads' must be positive (> 0), but received: -4"),
    ("timeIntegration.realtimeFactor", float("nan"),
     "Real parameter 'realtimeFactor' must be positive (> 0), but received: nan"),
    ("timeIntegration.newton.numericalDifferentiation.relativeEpsilon", float("nan"),
     "Real parameter 'relativeEpsilon' may not be negative, but received: nan"),
]


def resolve(root, path):
    *parents, name = path.split(".")
    obj = root
    for p in parents:
        obj = getattr(obj, p)
    return obj, name


@pytest.mark.parametrize("path,bad,message", CHECK_CASES, ids=[c[0] for c in CHECK_CASES])
def test_checked_setter_reports_and_keeps_the_previous_value(path, bad, message, capsys):
    s = tobrel.SimulationSettings()
    obj, name = resolve(s, path)
    before = getattr(obj, name)
    with pytest.raises(RuntimeError, match=USER_ERROR):
        setattr(obj, name, bad)
    out = capsys.readouterr().out
    assert "User ERROR" in out and message + "\n" in out
    assert getattr(obj, name) == before  # a refused set changes nothing


def test_every_checked_field_refuses_out_of_range_and_nan_and_accepts_boundary(capsys):
    for record, field in plain_fields():
        if field.check == "none":
            continue
        obj = getattr(tobrel, record)()
        bad = [-1] if field.check in ("UInt", "PInt") else [-1e-3, float("nan")]
        if field.check == "PInt":
            bad.append(0)
        if field.check == "PReal":
            bad.append(0.0)
        before = getattr(obj, field.name)
        for value in bad:
            with pytest.raises(RuntimeError):
                setattr(obj, field.name, value)
            assert getattr(obj, field.name) == before, (record, field.name, value)
        ok = 0 if field.check in ("UInt", "UReal") else 1
        setattr(obj, field.name, ok)  # the boundary of the range raises nothing
        assert getattr(obj, field.name) == ok
    capsys.readouterr()


def test_unchecked_and_wrong_typed_assignments():
    s = tobrel.SimulationSettings()
    s.solutionSettings.recordImagesInterval = -5.0
    assert s.solutionSettings.recordImagesInterval == -5.0
    s.timeIntegration.generalizedAlpha.spectralRadius = 1.5  # only negative values are refused
    s.timeIntegration.newton.newtonResidualMode = 2
    with pytest.raises(TypeError):
        s.timeIntegration.numberOfSteps = 2.5
    assert s.timeIntegration.numberOfSteps == 100
    with pytest.raises(TypeError):
        s.linearSolverType = 2
    with pytest.raises(TypeError):
        s.timeIntegration.newton = tobrel.DiscontinuousSettings()
    s.timeIntegration.endTime = 3  # a float property takes an int
    assert s.timeIntegration.endTime == 3.0


# ---------------------------------------------------------------------------
def test_nested_records_are_references_that_keep_the_parent_alive():
    t = tobrel.SimulationSettings().timeIntegration
    nd = tobrel.SimulationSettings().staticSolver.newton.numericalDifferentiation
    gc.collect()
    assert t.numberOfSteps == 100 and t.newton.maxIterations == 25
    assert nd.minimumCoordinateSize == 0.01
    s = tobrel.SimulationSettings()
    n = s.timeIntegration.newton
    n.maxIterations = 7
    assert s.timeIntegration.newton.maxIterations == 7
    assert s.staticSolver.newton.maxIterations == 25  # the two Newton records are independent


def test_assigned_records_are_copied():
    s = tobrel.SimulationSettings()
    t = tobrel.TimeIntegrationSettings()
    t.numberOfSteps = 100
    t.newton.relativeTolerance = 1e-4
    s.timeIntegration = t
    t.numberOfSteps = 5
    t.newton.relativeTolerance = 1e-2
    assert s.timeIntegration.numberOfSteps == 100
    assert s.timeIntegration.newton.relativeTolerance == 1e-4
    s.timeIntegration.newton = tobrel.NewtonSettings()
    assert repr(s.timeIntegration.newton) == repr(tobrel.NewtonSettings())


def test_enumeration_field_reads_as_reference():
    e = tobrel.ExplicitIntegrationSettings()
    value = e.dynamicSolverType
    e.dynamicSolverType = tobrel.DynamicSolverType.RK44
    assert value == tobrel.DynamicSolverType.RK44


# ---------------------------------------------------------------------------
def changed_tree():
    s = tobrel.SimulationSettings()
    s.timeIntegration.numberOfSteps = 321
    s.timeIntegration.preStepPyExecute = "x = 1\nprint(x)"
    s.timeIntegration.newton.numericalDifferentiation.doSystemWideDifferentiation = True
    s.timeIntegration.explicitIntegration.dynamicSolverType = tobrel.DynamicSolverType.RK67
    s.staticSolver.newton.relativeTolerance = 1e-5
    s.staticSolver.loadStepGeometric = True
    s.solutionSettings.coordinatesSolutionFileName = "out/ä-solution.txt"
    s.linearSolverSettings.ignoreSingularJacobian = True
    s.linearSolverType = tobrel.LinearSolverType.EigenSparse
    s.numberOfThreads = 4
    return s


def test_dictionary_round_trip_of_the_whole_tree():
    s = changed_tree()
    typed = s.GetDictionaryWithTypeInfo()
    t = tobrel.SimulationSettings()
    assert t.SetDictionary(values_of(typed)) is None
    assert repr(t) == repr(s)
    assert t.GetDictionaryWithTypeInfo() == typed
    assert t.solutionSettings.coordinatesSolutionFileName == "out/ä-solution.txt"


def test_typed_dictionary_shape():
    typed = tobrel.SimulationSettings().GetDictionaryWithTypeInfo()
    assert list(typed) == ["timeIntegration", "solutionSettings", "staticSolver", "linearSolverSettings",
                           "linearSolverType", "cleanUpMemory", "displayStatistics", "displayComputationTime",
                           "pauseAfterEachStep", "outputPrecision", "numberOfThreads"]
    assert len(typed["timeIntegration"]) == 24 and len(typed["staticSolver"]) == 18
    assert list(typed["timeIntegration"]["newton"])[0] == "numericalDifferentiation"

    def walk(record_name, d):
        record = RECORDS[record_name]
        assert list(d) == [f.name for f in record.fields]
        for f in record.fields:
            if f.nested:
                walk(f.record, d[f.name])
                continue
            entry = d[f.name]
            assert list(entry) == ["itemIdentifier", "value", "type", "size", "description"]
            assert entry["itemIdentifier"] == "" and entry["type"] == f.type and entry["size"] == [1]
            assert entry["description"] == f.description
    walk("SimulationSettings", typed)
    ti = typed["timeIntegration"]
    assert ti["minimumStepSize"]["type"] == "PReal" and ti["minimumStepSize"]["value"] == 1e-8
    assert ti["preStepPyExecute"] == {"itemIdentifier": "", "value": "", "type": "String", "size": [1],
                                      "description": ti["preStepPyExecute"]["description"]}
    assert typed["solutionSettings"]["exportODE1Velocities"]["description"] == \
        "add coordinatesODE1\\_t to solution file"
    assert ti["explicitIntegration"]["dynamicSolverType"]["value"] == tobrel.DynamicSolverType.DOPRI5


def checked_leaves(record_name="SimulationSettings", path=""):
    """(path, field) of every checked field of the tree, in declaration order"""
    for f in RECORDS[record_name].fields:
        if f.nested:
            yield from checked_leaves(f.record, path + f.name + ".")
        elif f.check != "none":
            yield path + f.name, f


def with_value(d, path, value):
    *parents, key = path.split(".")
    target = d
    for p in parents:
        target = target[p]
    target[key] = value
    return d


def test_set_dictionary_checks_every_field_as_its_setter_before_assigning():
    """a value the attribute setter refuses is refused by SetDictionary too, with the setter's sentence naming
    the key's path, before anything of the tree is assigned; the boundary of the range and the default pass"""
    changed = changed_tree()
    before = repr(changed)
    leaves = list(checked_leaves())
    paths = [path for path, field in leaves]
    assert "timeIntegration.numberOfSteps" in paths and "staticSolver.newton.numericalDifferentiation.relativeEpsilon" in paths
    for path, field in leaves:
        integer = field.check in ("UInt", "PInt")
        bad = [-1] + ([0] if field.check == "PInt" else []) if integer else [-1e-3, float("nan")] + ([0.0] if field.check == "PReal" else [])
        if field.default in bad:
            bad.remove(field.default)  # a new record holds it (pivotTreshold = 0.0)
        for value in bad:
            s = changed_tree()
            d = values_of(s.GetDictionaryWithTypeInfo())
            # unchecked changes near the start and at the end of the tree: assigned, were anything assigned
            d["timeIntegration"]["newton"]["numericalDifferentiation"]["doSystemWideDifferentiation"] = False
            d["timeIntegration"]["simulateInRealtime"] = d["cleanUpMemory"] = True
            with_value(d, path, value)
            with pytest.raises(RuntimeError) as error:
                s.SetDictionary(d)
            word = "integer" if integer else "Real"
            assert str(error.value).startswith("SimulationSettings::SetDictionary: %s parameter '%s' " % (word, path)), str(error.value)
            assert str(error.value).endswith(", but received: %s; nothing was changed" % ("nan" if value != value else
                                                                                         re.sub(r"\.0$", "", repr(value)))), str(error.value)
            assert repr(s) == before, path
        boundary = 0 if field.check in ("UInt", "UReal") else 1
        s = tobrel.SimulationSettings()
        s.SetDictionary(with_value(values_of(s.GetDictionaryWithTypeInfo()), path, boundary))
        obj, name = resolve(s, path)
        assert getattr(obj, name) == boundary


def test_set_dictionary_takes_the_defaults_and_converts_plain_values():
    s = tobrel.SimulationSettings()
    d = values_of(s.GetDictionaryWithTypeInfo())
    d["linearSolverSettings"]["pivotTreshold"] = 0  # its default, which the setter refuses
    d["cleanUpMemory"] = None
    d["displayStatistics"] = 2
    d["extraKey"] = "ignored"
    s.SetDictionary(d)
    assert s.linearSolverSettings.pivotTreshold == 0.0
    assert s.cleanUpMemory is False and s.displayStatistics is True
    # the numbers of steps the runs divide by, as a script's study gives them
    for path in ("timeIntegration.numberOfSteps", "staticSolver.numberOfLoadSteps"):
        with pytest.raises(RuntimeError, match=re.escape("integer parameter '%s' must be positive (> 0), but received: -3" % path)):
            s.SetDictionary(with_value(values_of(s.GetDictionaryWithTypeInfo()), path, -3))
    assert s.timeIntegration.numberOfSteps == 100 and s.staticSolver.numberOfLoadSteps == 1


def test_set_dictionary_refuses_an_incomplete_tree_before_assigning():
    changed = values_of(changed_tree().GetDictionaryWithTypeInfo())
    default = repr(tobrel.SimulationSettings())

    def without(path):
        d = values_of(changed_tree().GetDictionaryWithTypeInfo())
        *parents, key = path.split(".")
        target = d
        for p in parents:
            target = target[p]
        del target[key]
        return d

    # (dictionary, record that misses the key, path of the first missing key)
    cases = [
        ({"timeIntegration": {"endTime": 2.0}}, "TimeIntegrationSettings", "timeIntegration.newton"),
        ({}, "SimulationSettings", "timeIntegration"),
        (without("numberOfThreads"), "SimulationSettings", "numberOfThreads"),
        (without("timeIntegration.newton.numericalDifferentiation.minimumCoordinateSize"),
         "NumericalDifferentiationSettings", "timeIntegration.newton.numericalDifferentiation.minimumCoordinateSize"),
        (dict(changed, staticSolver={"newton": {}}), "NewtonSettings", "staticSolver.newton.numericalDifferentiation"),
    ]
    for d, record, path in cases:
        s = tobrel.SimulationSettings()
        with pytest.raises(KeyError) as error:
            s.SetDictionary(d)
        key = path.split(".")[-1]
        assert error.value.args[0] == (
            "SimulationSettings::SetDictionary: the dictionary must hold the complete settings tree (as the values of "
            f"GetDictionaryWithTypeInfo() do); record {record} misses the key '{key}' ('{path}'); nothing was changed")
        assert repr(s) == default, path  # nothing assigned, also not the fields before the missing key


def test_set_dictionary_failures_keep_earlier_fields():
    base = values_of(tobrel.SimulationSettings().GetDictionaryWithTypeInfo())

    # a plain int for an enumeration fails after the four records were assigned
    s = tobrel.SimulationSettings()
    d = dict(base, linearSolverType=2)
    d["staticSolver"] = dict(base["staticSolver"], numberOfLoadSteps=7)
    with pytest.raises(RuntimeError, match="linearSolverType"):
        s.SetDictionary(d)
    assert s.staticSolver.numberOfLoadSteps == 7

    # the typed dictionary itself fails at the first leaf, nothing changed
    s = tobrel.SimulationSettings()
    with pytest.raises(RuntimeError, match="relativeEpsilon"):
        s.SetDictionary(s.GetDictionaryWithTypeInfo())
    assert repr(s) == repr(tobrel.SimulationSettings())

    # wrong kinds of values: float for an int, string for a real, list for a flag, nested non-dict
    for path, bad in [("timeIntegration.numberOfSteps", 5.0), ("timeIntegration.endTime", "1"),
                      ("cleanUpMemory", [1]), ("staticSolver", [("newton", {})]),
                      ("solutionSettings.outputPrecision", 2**40)]:
        d = values_of(tobrel.SimulationSettings().GetDictionaryWithTypeInfo())
        *parents, key = path.split(".")
        target = d
        for p in parents:
            target = target[p]
        target[key] = bad
        with pytest.raises(RuntimeError, match=key):
            tobrel.SimulationSettings().SetDictionary(d)

    with pytest.raises(TypeError):
        tobrel.SimulationSettings().SetDictionary([("outputPrecision", 3)])


# ---------------------------------------------------------------------------
def test_repr_frames_and_texts():
    assert repr(tobrel.DiscontinuousSettings()) == (
        "<DiscontinuousSettings:\nDiscontinuousSettings:\n  maxIterations = 5\n  ignoreMaxIterations = 1\n"
        "  iterationTolerance = 1\n\n >")
    assert repr(tobrel.LinearSolverSettings()) == (
        "<LinearSolverSettings:\nLinearSolverSettings:\n  pivotTreshold = 0\n  ignoreRedundantConstraints = 0\n"
        "  ignoreSingularJacobian = 0\n  showCausingItems = 1\n\n >")
    sol = repr(tobrel.SolutionSettings())
    assert "\n  solutionInformation = \n" in sol and "\n  recordImagesInterval = -1\n\n >" in sol
    newton = repr(tobrel.NewtonSettings())
    assert newton.startswith("<NewtonSettings:\nNewtonSettings:\n  numericalDifferentiation = "
                             "NumericalDifferentiationSettings:\n  relativeEpsilon = 1e-07\n")
    assert "addReferenceCoordinatesToEpsilon = 0\n\n\n  useNumericalDifferentiation = 0\n" in newton
    assert newton.endswith("  maximumSolutionNorm = 1e+38\n\n >")
    root = repr(tobrel.SimulationSettings())
    assert root.startswith("<SimulationSettings:\nSimulationSettings:\n  timeIntegration = TimeIntegrationSettings:\n")
    assert root.endswith("  linearSolverType = TOBdense\n  cleanUpMemory = 0\n  displayStatistics = 0\n"
                         "  displayComputationTime = 0\n  pauseAfterEachStep = 0\n  outputPrecision = 6\n"
                         "  numberOfThreads = 1\n\n >")
    for record in RECORDS:
        text = repr(getattr(tobrel, record)())
        assert text.startswith("<%s:\n%s:\n" % (record, record)) and text.endswith("\n\n >")


def test_repr_of_enumeration_values_and_precision():
    e = tobrel.ExplicitIntegrationSettings()
    e.dynamicSolverType = tobrel.DynamicSolverType.RK67
    assert "  dynamicSolverType = RK67\n" in repr(e)
    e.dynamicSolverType = tobrel.DynamicSolverType(11)
    assert "  dynamicSolverType = DynamicSolverType::invalid\n" in repr(e)
    s = tobrel.SimulationSettings()
    s.linearSolverType = tobrel.LinearSolverType(3)
    assert "  linearSolverType = LinearSolverType::invalid\n" in repr(s)
    n = tobrel.NewtonSettings()
    n.relativeTolerance = 0.123456789
    assert "  relativeTolerance = 0.123457\n" in repr(n)
    assert math.isclose(n.relativeTolerance, 0.123456789, rel_tol=0, abs_tol=0)
