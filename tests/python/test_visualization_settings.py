"""Visualization settings tree as a script sees it: every record and field with its
default, checked properties, list-valued properties, nested records, the key-press
function, both dictionary forms and the printed text.

The expected fields, types, defaults and descriptions are read from the settings
table (tools/settingsgen/visualization_tables.py), from which the module is
generated; float fields and float vectors are single precision, so they are
compared after rounding the decimal default to float32.
"""
import gc
import math
import os
import re
import sys

import numpy as np
import pytest

import tobrel

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "settingsgen"))
import visualization_tables  # noqa: E402

tob = tobrel.tobrelCPP

USER_ERROR = "Tobrel: parsing of python file terminated due to python (user) error"

RECORDS = {r.name: r for r in visualization_tables.TREE["records"]}
# record class -> [(field, type word, default)] in declaration order, as the settings table lists
# them; "record" rows name the nested record class instead of a default
FIELDS = {name: [(f.name, "record", f.record) if f.nested else (f.name, f.type, f.default) for f in record.fields]
          for name, record in RECORDS.items() if name != "VisualizationSettings"}
# record class -> {field: description} of the plain fields
DESCRIPTIONS = {name: {f.name: f.description for f in record.fields if not f.nested} for name, record in RECORDS.items()}
ROOT_MEMBERS = [(f.name, f.record) for f in RECORDS["VisualizationSettings"].fields]
MEMBER_CLASS = dict(ROOT_MEMBERS)
# fields that exist only as Python properties, not in the dictionaries or the printed text
NOT_IN_DICT = {name: {f.name for f in record.fields if not f.nested and f.has("nodict")}
               for name, record in RECORDS.items()}

# texts printed for the defaults (Python format of vectors and matrices), in field order
DEFAULT_PRINT = {
    "VSettingsGeneral": "0.1 1 12 [0,0,0,1] 1 1 0.1 [1,1,1,1] [0.8,0.8,1,1] 0 5 1 0 1 5 1 1 1 1 "
                        "<empty> 0.01 16 16 6 12 1 1",
    "VSettingsContour": "0 _None 0 1 1 1 1 12",
    "VSettingsNodes": "1 0 1 0 0.2 4 -1 [0.2,0.2,1,1] 0",
    "VSettingsBeams": "8",
    "VSettingsBodies": "1 0 [1,1,1] [0.3,0.3,1,1] 1",
    "VSettingsConnectors": "1 0 0.1 0 0.2 0.02 0 8 0.02 [0.2,0.2,1,1]",
    "VSettingsMarkers": "1 0 1 -1 [0.1,0.5,0.1,1]",
    "VSettingsLoads": "1 0 0.2 0.005 1 1 0.1 [0.7,0.1,0.1,1]",
    "VSettingsSensors": "1 0 1 -1 [0.6,0.6,0.1,1]",
    "VSettingsWindow": "[1024,768] 2500 0 0 1 0 0",
    "VSettingsOpenGL": "[0,0,0] 1 1 [[1,0,0],[0,1,0],[0,0,1]] 1 1 1 1 0 1 0 0 1 [0.6,0.6,0.6,1] 32 "
                       "[0.6,0.6,0.6,1] 1 0 1 [0,0,0,1] 1 [0.2,0.2,10,0] 0.3 0.6 0.5 1 0 0 1 "
                       "[1,1,-10,0] 0 0.5 0.6 1 0 0 0 0 0.1",
    "VSettingsInteractive": "5 1 0.1 1.15 -1 _None 0 [0.8,0.05,0.05,0.75] [0.5,0.5,0.5,0.4] 1 1",
    "VSettingsExportImages": "5000 images/frame 0 0",
}


def f32(x):
    """the double that a single-precision field gives back for x"""
    return float(np.float32(x))


def expected_python_value(tag, default):
    if tag == "float":
        return f32(default)
    if tag == "Vector":
        return [f32(x) for x in default]
    if tag == "Matrix":
        return [[f32(x) for x in row] for row in default]
    if tag == "OutputVariableType":
        return getattr(tob.OutputVariableType, default)
    if tag == "ItemType":
        return getattr(tob.ItemType, default)
    return default


def plain_fields(cls_name):
    return [(n, t, d) for (n, t, d) in FIELDS[cls_name]
            if t != "record" and n not in NOT_IN_DICT.get(cls_name, ())]


def all_rows():
    return [(c, n, t, d) for c, rows in FIELDS.items() for (n, t, d) in rows]


def properties_of(cls):
    return [k for k, v in cls.__dict__.items() if isinstance(v, property)]


def value_dict(typed):
    """the value dictionary of a typed dictionary: each entry replaced by its value"""
    out = {}
    for key, entry in typed.items():
        if isinstance(entry, dict) and "itemIdentifier" in entry:
            out[key] = entry["value"]
        else:
            out[key] = value_dict(entry)
    return out


def printed_values(text, cls_name):
    """values printed behind the labels of one record's own lines (nested blocks skipped)"""
    lines = text.split("\n")
    assert lines[0] == cls_name + ":"
    names = [n for (n, t, d) in FIELDS[cls_name] if t not in ("function", "record")]
    values, i = [], 1
    for name in names:
        while not lines[i].startswith("  " + name + " = "):
            i += 1
        values.append(lines[i][len(name) + 5:] or "<empty>")
        i += 1
    return values


# ---------------------------------------------------------------------------
# fields, order and defaults

def test_classes_are_registered_with_their_properties_in_record_order():
    for cls_name, rows in FIELDS.items():
        cls = getattr(tob, cls_name)
        assert getattr(tobrel, cls_name) is cls
        assert properties_of(cls) == [r[0] for r in rows], cls_name
    assert properties_of(tob.VisualizationSettings) == [m for m, _ in ROOT_MEMBERS]
    for name in ("GetDictionaryWithTypeInfo", "SetDictionary"):
        assert hasattr(tob.VisualizationSettings, name)
        assert not any(hasattr(getattr(tob, c), name) for c in FIELDS)


@pytest.mark.parametrize("cls_name,name,tag,default", all_rows())
def test_every_field_has_its_default_in_a_fresh_record_and_in_the_tree(cls_name, name, tag, default):
    fresh = getattr(getattr(tob, cls_name)(), name)
    if tag == "record":
        assert type(fresh).__name__ == default
        return
    expected = expected_python_value(tag, default)
    assert fresh == expected and type(fresh) is type(expected)
    # the same default inside the root (beams is reached through bodies)
    vs = tob.VisualizationSettings()
    owner = vs.bodies.beams if cls_name == "VSettingsBeams" else getattr(
        vs, next(m for m, c in ROOT_MEMBERS if c == cls_name))
    assert getattr(owner, name) == expected


def test_float_fields_are_single_precision():
    g = tob.VSettingsGeneral()
    assert g.graphicsUpdateInterval == 0.10000000149011612
    g.textSize = 1.0 / 3.0
    assert g.textSize == f32(1.0 / 3.0) != 1.0 / 3.0
    g.textColor = [0.1, 0.2, 0.3, 0.4]
    assert g.textColor == [f32(0.1), f32(0.2), f32(0.3), f32(0.4)]


def test_unknown_attribute_cannot_be_created():
    vs = tob.VisualizationSettings()
    with pytest.raises(AttributeError):
        vs.nodes.shwo = False
    with pytest.raises(AttributeError):
        vs.genral = tob.VSettingsGeneral()


# ---------------------------------------------------------------------------
# checked properties

CHECKED = [(c, n, t) for (c, n, t, d) in all_rows() if t in ("PInt", "UInt")]


def test_checked_fields_are_exactly_the_documented_ones():
    assert sorted((c, n) for c, n, _ in CHECKED) == sorted([
        ("VSettingsGeneral", "showHelpOnStartup"), ("VSettingsGeneral", "circleTiling"),
        ("VSettingsGeneral", "cylinderTiling"), ("VSettingsGeneral", "sphereTiling"),
        ("VSettingsGeneral", "axesTiling"), ("VSettingsContour", "colorBarTiling"),
        ("VSettingsNodes", "tiling"), ("VSettingsNodes", "showNodalSlopes"),
        ("VSettingsBeams", "axialTiling"), ("VSettingsConnectors", "springNumberOfWindings"),
        ("VSettingsWindow", "startupTimeout"), ("VSettingsOpenGL", "multiSampling"),
        ("VSettingsInteractive", "highlightMbsNumber"),
        ("VSettingsExportImages", "saveImageTimeOut"),
        ("VSettingsExportImages", "saveImageFileCounter")])


@pytest.mark.parametrize("cls_name,name,tag", CHECKED)
def test_checked_setter_reports_and_keeps_the_previous_value(cls_name, name, tag, capfd):
    rec = getattr(tob, cls_name)()
    if tag == "PInt":
        bad_values = (0, -7)
        message = "integer parameter '%s' must be positive (> 0), but received: " % name
        good = (1, 123)
    else:
        bad_values = (-1, -5)
        message = "integer parameter '%s' may not be negative, but received: " % name
        good = (0, 2)
    for bad in bad_values:
        setattr(rec, name, 77)
        capfd.readouterr()
        with pytest.raises(RuntimeError) as err:
            setattr(rec, name, bad)
        assert USER_ERROR in str(err.value)
        assert message + str(bad) in capfd.readouterr().out
        assert getattr(rec, name) == 77  # a refused set changes nothing
    for ok in good:
        setattr(rec, name, ok)
        assert getattr(rec, name) == ok
    assert "integer parameter" not in capfd.readouterr().out
    for wrong in (2.0, "3", None, 2**31):
        with pytest.raises(TypeError):
            setattr(rec, name, wrong)
        assert getattr(rec, name) == good[-1]


def test_unchecked_integer_fields_take_negative_values():
    vs = tob.VisualizationSettings()
    vs.contour.outputVariableComponent = -1
    vs.interactive.highlightItemIndex = -5
    assert (vs.contour.outputVariableComponent, vs.interactive.highlightItemIndex) == (-1, -5)
    vs.nodes.showNodalSlopes = 2
    assert vs.nodes.showNodalSlopes == 2


# ---------------------------------------------------------------------------
# list-valued properties

LISTS = [(c, n, t, d) for (c, n, t, d) in all_rows() if t in ("Vector", "IndexArray", "Matrix")]


def test_list_fields_are_exactly_the_documented_ones():
    assert len(LISTS) == 20
    sizes = {(c, n): len(d) for c, n, t, d in LISTS if t != "Matrix"}
    assert sizes[("VSettingsBodies", "defaultSize")] == 3
    assert sizes[("VSettingsOpenGL", "initialCenterPoint")] == 3
    assert sizes[("VSettingsWindow", "renderWindowSize")] == 2
    assert [k for k, v in sizes.items() if v not in (3, 4) and k[1] != "renderWindowSize"] == []


@pytest.mark.parametrize("cls_name,name,tag,default", LISTS)
def test_list_property_reads_a_copy_and_takes_sequences_of_exact_length(cls_name, name, tag, default):
    rec = getattr(tob, cls_name)()
    first = getattr(rec, name)
    assert isinstance(first, list)
    if tag == "Matrix":
        first[0][0] = 99.0
        first.append([1, 2, 3])
    else:
        first[0] = 99
        first.append(5)
    assert getattr(rec, name) == expected_python_value(tag, default)

    n = len(default)
    if tag == "IndexArray":
        new = [800 + i for i in range(n)]
        accepted = [tuple(new), np.array(new, dtype=np.int32), new]
        wrong = [new[:-1], new + [1], [800, 600.0], 5, "ab"]
        expect = new
    elif tag == "Matrix":
        new = [[1.5, 2, 3], [4, 5, 6], [7, 8, -9.25]]
        accepted = [np.array(new), tuple(tuple(r) for r in new), new]
        wrong = [sum(new, []), new[:2], [[1, 2], [3, 4], [5, 6]], 5]
        expect = [[float(x) for x in r] for r in new]
    else:
        new = [0.25 * (i + 1) - 2.0 for i in range(n)]
        accepted = [tuple(new), np.array(new), new]
        wrong = [new[:-1], new + [1.0], 5, None, ["a"] * n]
        expect = new
    for value in accepted:
        setattr(rec, name, value)
        assert getattr(rec, name) == expect
    for value in wrong:
        with pytest.raises(TypeError):
            setattr(rec, name, value)
        assert getattr(rec, name) == expect


def test_matrix_is_stored_row_by_row():
    gl = tob.VSettingsOpenGL()
    gl.initialModelRotation = [[0, -1, 0], [1, 0, 0], [0, 0, 1]]
    assert gl.initialModelRotation == [[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]]
    assert "  initialModelRotation = [[0,-1,0],[1,0,0],[0,0,1]]\n" in repr(gl)


# ---------------------------------------------------------------------------
# nested records: references into the parent, assignment copies

def test_nested_record_is_a_reference_that_keeps_its_parent_alive():
    vs = tob.VisualizationSettings()
    g = vs.general
    g.textSize = 20
    assert vs.general.textSize == 20
    beams = tob.VisualizationSettings().bodies.beams  # parent chain only referenced by beams
    gc.collect()
    beams.axialTiling = 5
    assert beams.axialTiling == 5
    del vs
    gc.collect()
    g.textSize = 21
    assert g.textSize == 21 and g.axesTiling == 12


def test_assigned_record_is_copied_in():
    vs = tob.VisualizationSettings()
    vs.nodes.tiling = 9
    vs.nodes.defaultColor = [0, 0, 0, 0]
    fresh = tob.VSettingsNodes()
    vs.nodes = fresh
    assert vs.nodes.tiling == 4 and vs.nodes.defaultColor == [f32(0.2), f32(0.2), 1.0, 1.0]
    fresh.tiling = 30
    assert vs.nodes.tiling == 4
    bodies = tob.VSettingsBodies()
    bodies.beams.axialTiling = 3
    vs.bodies = bodies
    assert vs.bodies.beams.axialTiling == 3
    with pytest.raises(TypeError):
        vs.nodes = tob.VSettingsBodies()
    with pytest.raises(TypeError):
        vs.bodies.beams = None


def test_whole_tree_assignment_copies_every_member():
    src = tob.VisualizationSettings()
    src.general.renderWindowString = "left"
    src.exportImages.saveImageFileName = "out/img"
    src.interactive.highlightItemType = tob.ItemType.Load
    dst = tob.VisualizationSettings()
    for member, _ in ROOT_MEMBERS:
        setattr(dst, member, getattr(src, member))
    src.general.renderWindowString = "right"
    assert dst.general.renderWindowString == "left"
    assert dst.exportImages.saveImageFileName == "out/img"
    assert dst.interactive.highlightItemType == tob.ItemType.Load


def test_enumeration_fields_take_only_their_enumeration():
    vs = tob.VisualizationSettings()
    vs.contour.outputVariable = tob.OutputVariableType.Displacement
    vs.interactive.highlightItemType = tob.ItemType.Marker
    assert vs.contour.outputVariable == tob.OutputVariableType.Displacement
    assert vs.interactive.highlightItemType == tob.ItemType.Marker
    for rec, name, wrong in ((vs.contour, "outputVariable", 4), (vs.interactive, "highlightItemType", 1),
                             (vs.interactive, "highlightItemType", tob.OutputVariableType.Position)):
        with pytest.raises(TypeError):
            setattr(rec, name, wrong)
    assert vs.interactive.highlightItemType == tob.ItemType.Marker


# ---------------------------------------------------------------------------
# key-press function

def test_key_press_function_store_call_reset_and_copy():
    calls = []

    def on_key(key, action, mods):
        calls.append((key, action, mods))
        return key == 65

    w = tob.VSettingsWindow()
    assert w.keyPressUserFunction is None
    w.keyPressUserFunction = on_key
    stored = w.keyPressUserFunction
    assert callable(stored) and stored is not on_key
    assert stored(65, 1, 0) is True and stored(66, 0, 2) is False
    assert calls == [(65, 1, 0), (66, 0, 2)]

    with pytest.raises(TypeError):
        w.keyPressUserFunction = 5
    assert w.keyPressUserFunction(65, 0, 0) is True

    vs = tob.VisualizationSettings()
    vs.window = w                      # copy holds the same callable
    w.ResetKeyPressUserFunction()
    assert w.keyPressUserFunction is None
    assert vs.window.keyPressUserFunction(65, 2, 0) is True
    copy = tob.VisualizationSettings()
    copy.window = vs.window
    vs.window.keyPressUserFunction = None
    assert vs.window.keyPressUserFunction is None
    assert copy.window.keyPressUserFunction(1, 2, 3) is False
    assert calls[-1] == (1, 2, 3)
    assert tob.VSettingsWindow.ResetKeyPressUserFunction.__doc__.strip().endswith(
        "set keyPressUserFunction to zero (no function); because this cannot be assign to the variable itself")


def test_key_press_function_survives_set_dictionary_and_stays_out_of_dict_and_print():
    vs = tob.VisualizationSettings()
    vs.window.keyPressUserFunction = lambda k, a, m: True
    d = vs.GetDictionaryWithTypeInfo()
    assert "keyPressUserFunction" not in d["window"]
    assert "keyPressUserFunction" not in repr(vs)
    vs.SetDictionary(value_dict(d))
    assert vs.window.keyPressUserFunction(0, 0, 0) is True


def test_key_press_function_error_propagates():
    w = tob.VSettingsWindow()

    def broken(key, action, mods):
        raise ValueError("bad key")
    w.keyPressUserFunction = broken
    with pytest.raises(ValueError, match="bad key"):
        w.keyPressUserFunction(1, 1, 1)


# ---------------------------------------------------------------------------
# dictionary with type information

def test_typed_dictionary_shape_for_every_field():
    d = tob.VisualizationSettings().GetDictionaryWithTypeInfo()
    assert list(d) == [m for m, _ in ROOT_MEMBERS]
    for member, cls_name in ROOT_MEMBERS:
        rec = d[member]
        keys = [n for (n, t, _) in FIELDS[cls_name] if n not in NOT_IN_DICT.get(cls_name, ())]
        assert list(rec) == keys, member
        for name, tag, default in plain_fields(cls_name):
            entry = rec[name]
            assert list(entry) == ["itemIdentifier", "value", "type", "size", "description"]
            assert entry["itemIdentifier"] == ""
            assert entry["type"] == tag
            expected = expected_python_value(tag, default)
            assert entry["value"] == expected and type(entry["value"]) is type(expected), name
            size = [3, 3] if tag == "Matrix" else [len(default)] if isinstance(default, list) else [1]
            assert entry["size"] == size
            assert entry["description"] == DESCRIPTIONS[cls_name][name], name
    assert list(d["bodies"]["beams"]) == ["axialTiling"]
    assert d["bodies"]["beams"]["axialTiling"]["value"] == 8
    assert len(d["openGL"]) == 39 and len(d["interactive"]) == 11 and len(d["window"]) == 7


def test_typed_dictionary_values_are_new_objects():
    vs = tob.VisualizationSettings()
    d = vs.GetDictionaryWithTypeInfo()
    d["general"]["textColor"]["value"][0] = 0.5
    d["interactive"]["highlightItemType"]["value"] = tob.ItemType.Node
    assert vs.general.textColor[0] == 0.0
    assert vs.GetDictionaryWithTypeInfo()["general"]["textColor"]["value"][0] == 0.0
    item_type = vs.GetDictionaryWithTypeInfo()["interactive"]["highlightItemType"]["value"]
    vs.interactive.highlightItemType = tob.ItemType.Sensor
    assert item_type == tob.ItemType._None


@pytest.mark.parametrize("member,name,text", [
    ("bodies", "defaultColor", "default cRGB olor for bodies; 4th value is "),
    ("loads", "drawSimplified", "draw markers with simplified symbols"),
    ("sensors", "drawSimplified", "draw sensors with simplified symbols"),
    ("openGL", "light1position", "4f position vector of GL\\_LIGHT0; 4th value should be 0 for lights "
     "like sun, but 1 for directional lights (and for attenuation factor being calculated); see opengl manuals"),
    ("openGL", "enableLighting", "generally enable lighting (otherwise, colors of objects are used); "
     "OpenGL: glEnable(GL\\_LIGHTING)"),
    ("contour", "outputVariable", "selected contour plot output variable type; select "
     "OutputVariableType.\\_None to deactivate contour plotting."),
    ("beams", "axialTiling", "number of segments to discretise the beams axis"),
    ("exportImages", "saveImageFileName", "filename (without extension!) and (relative) path for image "
     "file(s) with consecutive numbering (e.g., frame0000.tga, frame0001.tga,...); ; directory will be "
     "created if it does not exist"),
    ("general", "useGradientBackground", "true = use vertical gradient for background; "),
])
def test_descriptions_are_exact(member, name, text):
    d = tob.VisualizationSettings().GetDictionaryWithTypeInfo()
    rec = d["bodies"]["beams"] if member == "beams" else d[member]
    assert rec[name]["description"] == text


# ---------------------------------------------------------------------------
# assignment from a value dictionary

def changed_value(tag, default, i):
    """a value different from the default for each field kind"""
    if tag == "bool":
        return not default
    if tag == "Int":
        return -3 - i          # unchecked: negative values go in as they are
    if tag in ("UInt", "PInt"):
        return 3 + i           # checked as by the attribute setters
    if tag == "float":
        return f32(default + 0.1 + i)
    if tag in ("String", "FileName"):
        return "text %d ä" % i
    if tag == "Vector":
        return [f32(x + 0.3 * (i + 1)) for x in default]
    if tag == "IndexArray":
        return [x + i + 1 for x in default]
    if tag == "Matrix":
        return [[f32(x + 0.5 * i - j) for j, x in enumerate(row)] for row in default]
    if tag == "OutputVariableType":
        return tob.OutputVariableType.StressLocal
    if tag == "ItemType":
        return tob.ItemType.Sensor
    raise AssertionError(tag)


def changed_tree():
    d = {}
    i = 0
    for member, cls_name in ROOT_MEMBERS + [("beams", "VSettingsBeams")]:
        d[member] = {}
        for name, tag, default in plain_fields(cls_name):
            d[member][name] = changed_value(tag, default, i)
            i += 1
    d["bodies"]["beams"] = d.pop("beams")
    return d


def test_set_dictionary_assigns_every_field():
    values = changed_tree()
    vs = tob.VisualizationSettings()
    assert vs.SetDictionary(values) is None
    assert value_dict(vs.GetDictionaryWithTypeInfo()) == values
    for member, cls_name in ROOT_MEMBERS:
        for name, tag, _ in plain_fields(cls_name):
            assert getattr(getattr(vs, member), name) == values[member][name], name
    assert vs.contour.outputVariableComponent < 0 and vs.interactive.highlightItemIndex < 0  # unchecked


@pytest.mark.parametrize("path, bad, sentence", [
    ("general.circleTiling", 0, "integer parameter 'general.circleTiling' must be positive (> 0), but received: 0"),
    ("bodies.beams.axialTiling", -2, "integer parameter 'bodies.beams.axialTiling' must be positive (> 0), but received: -2"),
    ("exportImages.saveImageFileCounter", -1,
     "integer parameter 'exportImages.saveImageFileCounter' may not be negative, but received: -1"),
])
def test_set_dictionary_refuses_what_the_setters_refuse_before_assigning(path, bad, sentence):
    vs = tob.VisualizationSettings()
    default = snapshot(vs)
    full = changed_tree()
    *parents, key = path.split(".")
    target = full
    for p in parents:
        target = target[p]
    target[key] = bad
    with pytest.raises(RuntimeError) as error:
        vs.SetDictionary(full)
    assert str(error.value) == "VisualizationSettings::SetDictionary: " + sentence + "; nothing was changed"
    assert snapshot(vs) == default  # also the members before the refused key
    record = vs
    for p in parents:
        record = getattr(record, p)
    with pytest.raises(RuntimeError, match=re.escape(sentence.replace(path, key))):  # the setter's sentence
        setattr(record, key, bad)


def test_typed_dictionary_round_trip_restores_the_tree():
    original = tob.VisualizationSettings()
    original.SetDictionary(changed_tree())
    typed = original.GetDictionaryWithTypeInfo()
    copy = tob.VisualizationSettings()
    copy.SetDictionary(value_dict(typed))
    assert copy.GetDictionaryWithTypeInfo() == typed
    assert repr(copy) == repr(original)
    # single-precision values narrow back to themselves
    vs = tob.VisualizationSettings()
    d = value_dict(vs.GetDictionaryWithTypeInfo())
    d["general"]["graphicsUpdateInterval"] = 0.1
    vs.SetDictionary(d)
    assert vs.GetDictionaryWithTypeInfo()["general"]["graphicsUpdateInterval"]["value"] == 0.10000000149011612


def test_set_dictionary_accepts_numbers_numpy_and_ignores_extra_keys():
    vs = tob.VisualizationSettings()
    d = value_dict(vs.GetDictionaryWithTypeInfo())
    d["general"]["textColor"] = np.array([0.5, 0.25, 0.0, 1.0])
    d["general"]["textSize"] = 14                 # int into a float field
    d["general"]["autoFitScene"] = None           # None -> false
    d["nodes"]["show"] = 0.0                      # number -> truth value
    d["nodes"]["tiling"] = np.int64(7)
    d["window"]["renderWindowSize"] = (800, 600)
    d["general"]["notAField"] = 1
    d["extraMember"] = {}
    vs.SetDictionary(d)
    assert vs.general.textColor == [0.5, 0.25, 0.0, 1.0] and vs.general.textSize == 14.0
    assert vs.general.autoFitScene is False and vs.nodes.show is False
    assert vs.nodes.tiling == 7 and vs.window.renderWindowSize == [800, 600]


def snapshot(vs):
    return vs.GetDictionaryWithTypeInfo()


@pytest.mark.parametrize("member,name,bad", [
    ("general", "graphicsUpdateInterval", "fast"),
    ("general", "showHelpOnStartup", 5.0),
    ("contour", "outputVariableComponent", 5.0),
    ("connectors", "springNumberOfWindings", 8.0),
    ("window", "startupTimeout", 2500.0),
    ("window", "renderWindowSize", [800, 600.0]),
    ("general", "textColor", [1.0, 0.0, 0.0]),
    ("bodies", "defaultSize", [1, 2, 3, 4]),
    ("openGL", "initialModelRotation", [1, 0, 0, 0, 1, 0, 0, 0, 1]),
    ("interactive", "highlightItemType", 2),
    ("contour", "outputVariable", tob.ItemType.Node),
    ("general", "useBitmapText", "yes"),
    ("general", "renderWindowString", 5),
    ("bodies", "beams", 5),
])
def test_set_dictionary_stops_at_a_value_that_does_not_convert(member, name, bad):
    vs = tob.VisualizationSettings()
    target = changed_tree()
    target[member][name] = bad
    with pytest.raises(RuntimeError):
        vs.SetDictionary(target)
    after = value_dict(snapshot(vs))
    default = value_dict(snapshot(tob.VisualizationSettings()))
    full = changed_tree()
    members = [m for m, _ in ROOT_MEMBERS]
    pos = members.index(member)
    for m in members[:pos]:
        assert after[m] == full[m], m                 # earlier members assigned
    for m in members[pos + 1:]:
        assert after[m] == default[m], m              # later members untouched
    keys = list(full[member])
    k = keys.index(name)
    for key in keys[:k]:
        assert after[member][key] == full[member][key]
    for key in keys[k:]:
        assert after[member][key] == default[member][key]


def test_set_dictionary_missing_keys_and_wrong_argument():
    vs = tob.VisualizationSettings()
    default = snapshot(vs)
    with pytest.raises(KeyError, match="the dictionary must hold the complete settings tree .*"
                                       "record VisualizationSettings misses the key 'general'"):
        vs.SetDictionary({})
    with pytest.raises(RuntimeError):               # typed entries are no plain values
        vs.SetDictionary(vs.GetDictionaryWithTypeInfo())
    with pytest.raises(TypeError):
        vs.SetDictionary(5)
    with pytest.raises(TypeError):
        vs.SetDictionary([("general", {})])
    assert snapshot(vs) == default

    # a missing key is refused before anything is assigned: the message names record and key
    for path, record in [("exportImages", "VisualizationSettings"), ("bodies.beams", "VSettingsBodies"),
                         ("bodies.beams.axialTiling", "VSettingsBeams"), ("window.renderWindowSize", "VSettingsWindow")]:
        full = changed_tree()
        *parents, key = path.split(".")
        target = full
        for p in parents:
            target = target[p]
        del target[key]
        vs = tob.VisualizationSettings()
        with pytest.raises(KeyError) as error:
            vs.SetDictionary(full)
        assert f"record {record} misses the key '{key}' ('{path}'); nothing was changed" in error.value.args[0]
        assert error.value.args[0].startswith("VisualizationSettings::SetDictionary: ")
        assert snapshot(vs) == default, path

    vs = tob.VisualizationSettings()
    full = changed_tree()
    full["contour"] = None
    with pytest.raises(RuntimeError):
        vs.SetDictionary(full)
    assert vs.general.textSize == full["general"]["textSize"]
    assert vs.contour.maxValue == 1.0


def test_set_dictionary_takes_dict_subclasses_for_members():
    class Settings(dict):
        pass
    vs = tob.VisualizationSettings()
    d = value_dict(vs.GetDictionaryWithTypeInfo())
    d["nodes"] = Settings(d["nodes"], tiling=11)
    vs.SetDictionary(d)
    assert vs.nodes.tiling == 11


# ---------------------------------------------------------------------------
# printed text

@pytest.mark.parametrize("cls_name", list(DEFAULT_PRINT))
def test_repr_frame_and_default_values(cls_name):
    text = repr(getattr(tob, cls_name)())
    head = "<%s:\n" % cls_name
    assert text.startswith(head + cls_name + ":\n") and text.endswith("\n\n >")
    body = text[len(head):-2]
    assert printed_values(body, cls_name) == DEFAULT_PRINT[cls_name].split(" ")
    lines = body.split("\n")
    assert all(l.startswith("  ") and " = " in l for l in lines[1:-2] if l)


def test_bodies_print_their_beams_block_in_place():
    body = repr(tob.VSettingsBodies())[len("<VSettingsBodies:\n"):-2]
    assert body.endswith("  deformationScaleFactor = 1\n"
                         "  beams = VSettingsBeams:\n  axialTiling = 8\n\n\n\n")


def test_root_print_lists_every_member_block():
    vs = tob.VisualizationSettings()
    text = repr(vs)
    assert text.startswith("<VisualizationSettings:\nVisualizationSettings:\n  general = VSettingsGeneral:\n")
    assert text.endswith("  exportImages = VSettingsExportImages:\n  saveImageTimeOut = 5000\n"
                         "  saveImageFileName = images/frame\n  saveImageFileCounter = 0\n"
                         "  saveImageSingleFile = 0\n\n\n\n >")
    positions = [text.index("\n  %s = %s:\n" % (m, c)) for m, c in ROOT_MEMBERS]
    assert positions == sorted(positions)
    for m, c in ROOT_MEMBERS[1:]:
        assert "\n\n\n  %s = %s:\n" % (m, c) in text   # two empty lines between member blocks
    body = text[len("<VisualizationSettings:\n"):-2]
    for m, c in ROOT_MEMBERS:
        block = body[body.index("  %s = " % m) + len("  %s = " % m):]
        assert printed_values(block, c) == DEFAULT_PRINT[c].split(" "), m


def test_print_follows_the_linalg_format_flag():
    if not hasattr(tob, "SetLinalgOutputFormatPython"):
        pytest.skip("module function SetLinalgOutputFormatPython not registered yet")
    gl = tob.VSettingsOpenGL()
    w = tob.VSettingsWindow()
    tob.SetLinalgOutputFormatPython(False)
    try:
        text = repr(gl) + repr(w) + repr(tob.VSettingsGeneral())
    finally:
        tob.SetLinalgOutputFormatPython(True)
    assert "  initialModelRotation = [1 0 0; 0 1 0; 0 0 1]\n" in text
    assert "  light1position = [1 1 -10 0]\n" in text
    assert "  renderWindowSize = [1024 768]\n" in text
    assert "  backgroundColorBottom = [0.8 0.8 1 1]\n" in text
    assert "  initialModelRotation = [[1,0,0],[0,1,0],[0,0,1]]\n" in repr(gl)


def test_print_shows_changed_values_and_texts_unchanged():
    vs = tob.VisualizationSettings()
    vs.general.renderWindowString = "a = b; c"
    vs.interactive.highlightItemType = tob.ItemType.Object
    vs.contour.outputVariable = tob.OutputVariableType.Velocity
    vs.general.textSize = 1e-8
    vs.openGL.light0ambient = 1e38
    text = repr(vs)
    for line in ("  renderWindowString = a = b; c\n", "  highlightItemType = Object\n",
                 "  outputVariable = Velocity\n", "  textSize = 1e-08\n", "  light0ambient = 1e+38\n"):
        assert line in text


def test_repr_of_nan_and_infinity_does_not_fail():
    g = tob.VSettingsGeneral()
    g.textSize = math.nan
    g.pointSize = math.inf
    text = repr(g)
    assert "  textSize = nan\n" in text and "  pointSize = inf\n" in text


def test_repr_of_an_output_variable_without_name_raises_runtime_error():
    vs = tob.VisualizationSettings()
    vs.contour.outputVariable = tob.OutputVariableType(3)     # two bits: no member name
    for obj in (vs.contour, vs):
        with pytest.raises(RuntimeError):
            repr(obj)
    vs.contour.outputVariable = tob.OutputVariableType.Position
    assert "  outputVariable = Position\n" in repr(vs)
