"""tools/check_layers.py: the layer order of src/ as the developer's guide (docs/developer.md) states it."""
import os
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
CHECK = os.path.join(ROOT, "tools", "check_layers.py")

README = """# t

## Layout

Some words. Layers, bottom to top: `base` → `core` + `coregen` → `top`. More words.
External headers: `GLFW/` and `GL/` only in `top`; `pybind11/` and `Python.h` in every layer;
the standard libraries in every layer.

| folder | contents |

## Developer notes
"""


def run(root, *args):
    return subprocess.run([sys.executable, CHECK, "--root", str(root), *args], capture_output=True, text=True)


def make_tree(root, files, readme=README):
    (root / "docs").mkdir(exist_ok=True)
    (root / "docs" / "developer.md").write_text(readme, encoding="utf-8")
    for path, text in files.items():
        p = root / "src" / path
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text, encoding="utf-8")


CLEAN = {
    "base/A.h": "#pragma once\n#include <vector>\n#include <pybind11/pybind11.h>\n#include <Python.h>\n",
    "core/B.h": '#include "base/A.h"\n#include "coregen/G.h"\n',
    "coregen/G.h": '#include "core/sub/C.h"\n#include "../core/B.h"\n',   # two folders of one layer may include each other
    "core/sub/C.h": '#include "base/A.h"\n#include "../B.h"\n#include <core/B.h>\n',
    "top/D.cpp": '#include "core/B.h"\n#include "base/A.h"\n#include "support/NotInSrc.h"\n#include <GLFW/glfw3.h>\n',
    "top/E.cpp": '#include <GL/gl.h>\n#include "../base/A.h"\n',
    # a quoted include is found next to the including file first: this is base/top/F.h, not src/top/
    "base/W.h": '#include "top/F.h"\n',
    "base/top/F.h": "#pragma once\n",
    "top/F.h": "#pragma once\n",
    "tobrel/__init__.py": "import os\n",           # a Python package folder is no layer
    "tobrel/notes.h": '#include "top/D.h"\n',      # and its files are never read
}


def test_the_repository_keeps_its_layer_order():
    result = run(ROOT)
    assert result.returncode == 0, result.stdout + result.stderr


def test_a_tree_in_order_passes(tmp_path):
    make_tree(tmp_path, CLEAN)
    result = run(tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "3 layers" in result.stdout


@pytest.mark.parametrize("path, text, expected", [
    # an upward include names the file, its line, the include and both layers
    ("base/A.h", '#pragma once\n#include "core/B.h"\n',
     "src/base/A.h:2: includes \"core/B.h\": layer 'core+coregen' lies above layer 'base'"),
    ("coregen/H.cpp", '#include "top/D.cpp"\n',
     "src/coregen/H.cpp:1: includes \"top/D.cpp\": layer 'top' lies above layer 'core+coregen'"),
    # the pair of folders that include each other is named as well
    ("base/A.h", '#include "top/D.cpp"\n', "folders 'base' and 'top' include each other"),
    # a folder outside the order
    ("extra/E.h", '#include "base/A.h"\n', "src/extra/E.h: folder 'extra' has no place in the layer order"),
    # every spelling of an upward include is resolved to the file the compiler takes
    ("base/A.h", '#include "../core/B.h"\n',
     "src/base/A.h:1: includes \"../core/B.h\" (src/core/B.h): layer 'core+coregen' lies above layer 'base'"),
    ("base/A.h", '#include <core/B.h>\n',
     "src/base/A.h:1: includes <core/B.h>: layer 'core+coregen' lies above layer 'base'"),
    ("core/sub/C.h", '#include "../../top/D.cpp"\n',
     "src/core/sub/C.h:1: includes \"../../top/D.cpp\" (src/top/D.cpp): layer 'top' lies above layer 'core+coregen'"),
    ("coregen/G.h", '#  include   <top/D.cpp>  // spaced\n',
     "src/coregen/G.h:1: includes <top/D.cpp>: layer 'top' lies above layer 'core+coregen'"),
    # external headers outside their layers, in either spelling
    ("core/B.h", '#include <GLFW/glfw3.h>\n',
     "src/core/B.h:1: includes <GLFW/glfw3.h>: external header 'GLFW/', 'GL/' belongs to layer 'top' only, not to 'core+coregen'"),
    ("base/A.h", '#include "GL/gl.h"\n',
     "src/base/A.h:1: includes \"GL/gl.h\": external header 'GLFW/', 'GL/' belongs to layer 'top' only, not to 'base'"),
    # a file of the repository outside src/
    ("top/D.cpp", '#include "../../outside.h"\n', "src/top/D.cpp:1: includes \"../../outside.h\": the file lies outside src/"),
])
def test_a_violation_fails_and_is_named(tmp_path, path, text, expected):
    files = dict(CLEAN)
    files[path] = text
    make_tree(tmp_path, files)
    (tmp_path / "outside.h").write_text("#pragma once\n", encoding="utf-8")
    result = run(tmp_path)
    assert result.returncode == 1
    assert expected in result.stdout, result.stdout


def test_the_order_comes_from_the_developers_guide(tmp_path):
    # the same tree against the reversed order: every include between layers is upward
    make_tree(tmp_path, CLEAN, README.replace("`base` → `core` + `coregen` → `top`", "`top` → `core` + `coregen` → `base`"))
    result = run(tmp_path)
    assert result.returncode == 1
    assert "src/core/B.h:1: includes \"base/A.h\"" in result.stdout
    make_tree(tmp_path, CLEAN, README.replace("Layers, bottom to top:", "Layers:"))
    result = run(tmp_path)
    assert result.returncode != 0 and "Layers, bottom to top:" in result.stdout + result.stderr
    # the rule of the external headers comes from there too
    make_tree(tmp_path, CLEAN, README.replace("only in `top`", "only in `core`"))
    result = run(tmp_path)
    assert result.returncode == 1
    assert "src/top/D.cpp:4: includes <GLFW/glfw3.h>: external header 'GLFW/', 'GL/' belongs to layer 'core' only" in result.stdout
    make_tree(tmp_path, CLEAN, README.replace("External headers:", "Headers:"))
    result = run(tmp_path)
    assert result.returncode != 0 and "External headers:" in result.stdout + result.stderr


def test_graph_figures(tmp_path):
    files = dict(CLEAN)
    files["base/A.h"] = '#include "core/B.h"\n'
    make_tree(tmp_path, files)
    out = run(tmp_path, "--graph").stdout
    assert "upward includes: 1" in out
    assert "pairs of folders that include each other: 1" in out
    assert "circles (strongly connected groups of layers): 1" in out
    assert "  base, core+coregen" in out


def build_libraries(build, sources):
    """one static library libtobrel_<layer>.a per layer of sources {layer: {file: text}}"""
    build.mkdir(exist_ok=True)
    for layer, files in sources.items():
        objects = []
        for name, text in files.items():
            (build / name).write_text(text, encoding="utf-8")
            subprocess.run(["g++", "-c", "-O1", str(build / name), "-o", str(build / (name + ".o"))], check=True)
            objects.append(str(build / (name + ".o")))
        library = build / ("libtobrel_%s.a" % layer)
        if library.exists():
            library.unlink()
        subprocess.run(["ar", "rcs", str(library)] + objects, check=True)


SHAPE = "struct Shape { virtual ~Shape(); virtual int Draw() const; int size = 1; };\n"


@pytest.mark.skipif(not all(shutil.which(tool) for tool in ("g++", "ar", "nm")), reason="needs g++, ar and nm")
def test_a_symbol_needed_from_a_higher_layer_fails(tmp_path):
    # what the includes do not show: a virtual table whose key function is defined a layer
    # above (the class is declared below), and a plain function declared below, defined above
    make_tree(tmp_path, CLEAN)
    build = tmp_path / "build"
    build_libraries(build, {
        "base": {"Shape.cpp": SHAPE + "Shape::~Shape() {}\nShape* MakeShape() { return new Shape(); }\n"},
        "core": {"Core.cpp": "int Helper();\nint CoreValue() { return Helper(); }\nint Local() { return 2; }\n"},
        "coregen": {"Gen.cpp": "int Local();\nint GenValue() { return Local(); }\n"},  # within one layer: allowed
        "top": {"Top.cpp": SHAPE + "int Shape::Draw() const { return size; }\nint Helper() { return 3; }\n"
                           "int CoreValue();\nint TopValue() { return CoreValue(); }\n"},  # downward: allowed
    })
    result = run(tmp_path, "--libraries", str(build))
    assert result.returncode == 1
    assert "libtobrel_base.a(Shape.cpp.o): needs Shape::Draw() const, defined in layer 'top' above layer 'base'" in result.stdout
    assert "libtobrel_core.a(Core.cpp.o): needs Helper(), defined in layer 'top' above layer 'core+coregen'" in result.stdout
    assert "check_layers: 2 violation(s)" in result.stderr
    # the definitions moved down to the layers that need them: the check passes
    build_libraries(build, {
        "base": {"Shape.cpp": SHAPE + "Shape::~Shape() {}\nint Shape::Draw() const { return size; }\n"
                              "Shape* MakeShape() { return new Shape(); }\n"},
        "core": {"Core.cpp": "int Helper() { return 3; }\nint CoreValue() { return Helper(); }\nint Local() { return 2; }\n"},
        "top": {"Top.cpp": "int CoreValue();\nint TopValue() { return CoreValue(); }\n"},
    })
    result = run(tmp_path, "--libraries", str(build))
    assert result.returncode == 0, result.stdout
    assert "no library needs a symbol from above" in result.stdout
    # a build folder without layer libraries is an error, not a pass
    result = run(tmp_path, "--libraries", str(tmp_path / "src"))
    assert result.returncode != 0 and "no layer library" in result.stdout + result.stderr


@pytest.mark.skipif(not all(shutil.which(tool) for tool in ("g++", "ar", "nm")), reason="needs g++, ar and nm")
def test_a_weak_reference_to_a_higher_layer_fails(tmp_path):
    # a weak reference pulls no member out of a library: if nothing else brings the definition
    # from above, the reference is null at run time instead of failing the link
    make_tree(tmp_path, CLEAN)
    build = tmp_path / "build"
    build_libraries(build, {
        # a weak function (nm: w), a weak object (v), both defined above
        "base": {"Hooks.cpp": "int Hook() __attribute__((weak));\n"
                              "int CallHook() { return Hook ? Hook() : 0; }\n"
                              'asm(".weak hookTable\\n\\t.type hookTable, @object");\n'
                              'extern "C" int hookTable;\n'
                              "int ReadTable() { return &hookTable ? hookTable : 0; }\n"},
        # a weak reference to a weak object (V) that only a higher layer defines
        "core": {"Core.cpp": 'extern "C" int coreDefault __attribute__((weak));\n'
                             "int CoreDefault() { return &coreDefault ? coreDefault : 0; }\n"},
        "top": {"Top.cpp": 'int Hook() { return 1; }\nextern "C" { int hookTable = 2; }\n'
                           'extern "C" { int coreDefault __attribute__((weak)) = 3; }\n'},
    })
    out = subprocess.run(["nm", str(build / "libtobrel_base.a"), str(build / "libtobrel_top.a")],
                         capture_output=True, text=True).stdout
    assert " w _Z4Hookv" in out and " v hookTable" in out and " V coreDefault" in out, out
    result = run(tmp_path, "--libraries", str(build))
    assert result.returncode == 1, result.stdout
    for line in ["libtobrel_base.a(Hooks.cpp.o): needs Hook() (a weak reference), defined in layer 'top' above layer 'base'",
                 "libtobrel_base.a(Hooks.cpp.o): needs hookTable (a weak reference), defined in layer 'top' above layer 'base'",
                 "libtobrel_core.a(Core.cpp.o): needs coreDefault (a weak reference), defined in layer 'top' above layer 'core+coregen'"]:
        assert line in result.stdout.splitlines(), result.stdout
    assert "check_layers: 3 violation(s)" in result.stderr
