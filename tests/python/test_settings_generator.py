"""The checked-in settings sources must be exactly what the tables generate."""
import filecmp
import glob
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
GENERATOR = os.path.join(ROOT, "tools", "settingsgen", "generate.py")
GENERATED = os.path.join(ROOT, "src", "settings", "generated")
TABLES = sorted(glob.glob(os.path.join(ROOT, "tools", "settingsgen", "*_tables.py")))

sys.path.insert(0, os.path.dirname(GENERATOR))
import generate  # noqa: E402
from tabledefs import Field, Nested, Record  # noqa: E402


def run(*args):
    return subprocess.run([sys.executable, GENERATOR, *args], capture_output=True, text=True)


@pytest.mark.parametrize("table", TABLES, ids=os.path.basename)
def test_checked_in_files_equal_a_fresh_generation(table, tmp_path):
    result = run("--out", str(tmp_path), table)
    assert result.returncode == 0, result.stderr
    names = sorted(os.listdir(tmp_path))
    assert len(names) == 3
    for name in names:
        checked_in = os.path.join(GENERATED, name)
        assert os.path.exists(checked_in), name + " is not checked in"
        assert filecmp.cmp(str(tmp_path / name), checked_in, shallow=False), \
            name + " differs from its table: run tools/settingsgen/generate.py"
        with open(checked_in, encoding="utf-8") as f:
            first = f.readline()
        assert "do not edit" in first and os.path.relpath(table, ROOT) in first


def test_check_mode_reports_a_stale_file(tmp_path):
    table = TABLES[0]
    assert run("--out", str(tmp_path), table).returncode == 0
    assert run("--check", "--out", str(tmp_path), table).returncode == 0
    stale = sorted(tmp_path.iterdir())[0]
    stale.write_text(stale.read_text() + "// edited by hand\n")
    result = run("--check", "--out", str(tmp_path), table)
    assert result.returncode == 1 and stale.name in result.stdout


def test_table_errors_are_refused():
    with pytest.raises(ValueError, match="unknown flag"):
        Field("a", "bool", True, "", flags=("nodoc",))
    with pytest.raises(ValueError, match="unknown check"):
        Field("a", "Real", 1.0, "", check="PositiveReal")
    with pytest.raises(ValueError, match="Vector of size"):
        Field("a", "Vector", [1.0, 2.0], "")
    with pytest.raises(ValueError, match="duplicate"):
        Record("R", [Field("a", "bool", True, ""), Field("a", "Int", 1, "")])


def test_nested_record_must_be_defined_first(tmp_path):
    table = tmp_path / "broken_tables.py"
    table.write_text(
        "from tabledefs import Field, Nested, Record\n"
        "TREE = dict(stem='Broken', records=[Record('Outer', [Nested('inner', 'Inner')]),\n"
        "    Record('Inner', [Field('a', 'bool', True, 'x')])])\n")
    with pytest.raises(ValueError, match="Inner"):
        generate.generate(str(table))


def test_description_text_is_escaped_into_the_source(tmp_path):
    table = tmp_path / "tiny_tables.py"
    table.write_text(
        "from tabledefs import Field, Record\n"
        "TREE = dict(stem='Tiny', records=[Record('Tiny', [\n"
        "    Field('a', 'String', 'say \"hi\"', r'back\\slash \"quoted\" ends with \\\\')])])\n")
    files = generate.generate(str(table))
    src = files["Tiny.cpp"]
    assert r'"back\\slash \"quoted\" ends with \\\\"' in src
    header = files["Tiny.h"]
    assert 'std::string a = "say \\"hi\\"";' in header
    assert not any(line.rstrip().endswith("\\") for line in header.splitlines())


def test_properties_carry_their_descriptions():
    import pydoc
    import tobrel
    doc = tobrel.SolutionSettings.solutionWritePeriod.__doc__
    assert doc.startswith('[UReal]') and 'time span' in doc, doc
    text = pydoc.render_doc(tobrel.TimeIntegrationSettings, renderer=pydoc.plaintext)
    for name in ('endTime', 'numberOfSteps', 'generalizedAlpha'):
        assert name in text
    assert 'settings record GeneralizedAlphaSettings' in text
    vdoc = tobrel.VSettingsGeneral.graphicsUpdateInterval.__doc__
    assert vdoc and vdoc.startswith('[')


def test_descriptions_stay_out_of_the_widely_included_header(tmp_path):
    # many files include the records' header: a changed description must recompile only the
    # source that carries the texts (and the bindings' header, included by one file)
    table = tmp_path / "tiny_tables.py"
    table.write_text(
        "from tabledefs import Field, Record\n"
        "TREE = dict(stem='Tiny', records=[Record('Tiny', [\n"
        "    Field('a', 'UReal', 1.5, 'a distinctive description of the field a')])])\n")
    files = generate.generate(str(table))
    assert "distinctive description" in files["Tiny.cpp"]
    assert "distinctive description" not in files["Tiny.h"]
    assert "Real a = 1.5; //!< [UReal]" in files["Tiny.h"]
