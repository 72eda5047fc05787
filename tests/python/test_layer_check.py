"""tools/check_layers.py: the layer order of src/ as the developer's guide (docs/developer.md) states it."""
import json
import os
import shutil
import subprocess
import sys

import pytest

import tobrel

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
CHECK = os.path.join(ROOT, "tools", "check_layers.py")
BUILD_DIR = os.path.dirname(os.path.dirname(os.path.abspath(tobrel.__file__)))  # the build the tests import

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


def make_tree(root, files, readme=README, links=None):
    """src/ of files {path: text} and symbolic links {path: target as written in the link}"""
    (root / "docs").mkdir(exist_ok=True)
    (root / "docs" / "developer.md").write_text(readme, encoding="utf-8")
    for path, text in files.items():
        p = root / "src" / path
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text, encoding="utf-8")
    for path, target in (links or {}).items():
        (root / "src" / path).symlink_to(target)


CLEAN = {
    "base/A.h": "#pragma once\n#include <vector>\n#include <pybind11/pybind11.h>\n#include <Python.h>\n",
    "core/B.h": '#pragma once\n#include "base/A.h"\n#include "coregen/G.h"\n',
    "coregen/G.h": '#pragma once\n#include "core/sub/C.h"\n#include "../core/B.h"\n',   # two folders of one layer may include each other
    "core/sub/C.h": '#pragma once\n#include "base/A.h"\n#include "../B.h"\n#include <core/B.h>\n',
    "top/D.cpp": '#include "core/B.h"\n#include "base/A.h"\n#include "top/F.h"\n#include <GLFW/glfw3.h>\n',
    "top/E.cpp": '#include <GL/gl.h>\n#include "../base/A.h"\n',
    # a quoted include is found next to the including file first: this is base/top/F.h, not src/top/
    "base/W.h": '#include "top/F.h"\n',
    "base/top/F.h": "#pragma once\n",
    "top/F.h": "#pragma once\n",
    "tobrel/__init__.py": "import os\n",           # a Python package folder is no layer
    "tobrel/notes.h": '#include "top/D.h"\n',      # and its files are never read
}


@pytest.mark.skipif(not os.path.isfile(os.path.join(BUILD_DIR, "compile_commands.json")),
                    reason="the imported package is not in a build folder of this repository")
def test_the_repository_keeps_its_layer_order():
    # with the include paths and definitions of the build
    result = run(ROOT, "--build", BUILD_DIR)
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
    ("base/A.h", '#pragma once\n#include "top/D.cpp"\n', "folders 'base' and 'top' include each other"),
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


UP = "layer 'top' lies above layer 'base'"


@pytest.mark.parametrize("files, links, expected", [
    # the name the compiler takes after it has expanded a macro, dropped a comment, joined a line
    # continuation or read a digraph
    ({"base/A.h": '#pragma once\n#define WINDOW_HEADER "../top/F.h"\n#include WINDOW_HEADER\n'}, {},
     ['src/base/A.h:3: includes "../top/F.h" (src/top/F.h): ' + UP]),
    ({"base/A.h": '#pragma once\n#include /* the window */ "../top/F.h"\n'}, {},
     ['src/base/A.h:2: includes "../top/F.h" (src/top/F.h): ' + UP]),
    ({"base/A.h": '#pragma once\n#inc\\\nlude "../top/F.h"\n'}, {},
     ['src/base/A.h:2: includes "../top/F.h" (src/top/F.h): ' + UP]),
    ({"base/A.h": "#pragma once\n%:include <top/F.h>\n"}, {},
     ["src/base/A.h:2: includes <top/F.h>: " + UP]),
    # a fragment of another suffix is read where it is included, and on its own
    ({"base/Part.inc": '#include "../top/F.h"\n', "base/A.h": '#pragma once\n#include "Part.inc"\n'}, {},
     ['src/base/Part.inc:1: includes "../top/F.h" (src/top/F.h): ' + UP]),
    # a link in a layer to a file of another one: the link itself, and an include through it
    ({"base/A.h": '#pragma once\n#include "Up.h"\n'}, {"base/Up.h": "../top/F.h"},
     ["src/base/Up.h: a link to src/top/F.h, a file of layer 'top', not of 'base'",
      'src/base/A.h:2: includes "Up.h" (src/top/F.h): ' + UP]),
    ({"base/A.h": '#pragma once\n#include "up/F.h"\n'}, {"base/up": "../top"},
     ["src/base/up: a link to src/top, a folder of layer 'top', not of 'base'",
      'src/base/A.h:2: includes "up/F.h" (src/top/F.h): ' + UP]),
    # a C++ file in the Python package belongs to no layer: an include of it is refused
    ({"tobrel/native.h": "#pragma once\n", "core/B.h": '#include "tobrel/native.h"\n'}, {},
     ['src/core/B.h:1: includes "tobrel/native.h": src/tobrel/ is the Python package, not a layer']),
    # an include the compiler does not find fails the check instead of passing as an external header
    ({"top/D.cpp": '#include "core/B.h"\n#include "support/NotInSrc.h"\n'}, {},
     ["src/top/D.cpp: the preprocessor fails: src/top/D.cpp:2:10: fatal error: support/NotInSrc.h: No such file or directory"]),
])
def test_what_the_compiler_follows_is_judged(tmp_path, files, links, expected):
    make_tree(tmp_path, dict(CLEAN, **files), links=links)
    result = run(tmp_path)
    assert result.returncode == 1, result.stdout + result.stderr
    # these and nothing else (an upward include also makes a pair of folders that include each other)
    named = [line for line in result.stdout.splitlines() if not line.startswith("folders ")]
    assert sorted(named) == sorted(expected), result.stdout


def test_the_build_gives_the_definitions_and_include_paths(tmp_path):
    # an include that only the build's definition and include folder make: the check sees it with
    # the build's compile commands (those of the layer's sources serve its headers), not without
    files = dict(CLEAN)
    files["base/A.h"] = "#pragma once\n#ifdef WITH_WINDOW\n#include <F.h>\n#endif\n"
    files["base/A.cpp"] = '#include "A.h"\n'
    make_tree(tmp_path, files)
    assert run(tmp_path).returncode == 0
    src = tmp_path / "src"
    build = tmp_path / "build"
    build.mkdir()
    (build / "compile_commands.json").write_text(json.dumps([
        {"directory": str(build), "file": str(src / name),
         "command": "g++ -DWITH_WINDOW -I%s -I%s -std=c++17 -o %s.o -c %s" % (src, src / "top", name, src / name)}
        for name in ("base/A.cpp", "top/D.cpp", "top/E.cpp")]), encoding="utf-8")
    result = run(tmp_path, "--build", str(build))
    assert result.returncode == 1
    assert "src/base/A.h:3: includes <F.h> (src/top/F.h): layer 'top' lies above layer 'base'" in result.stdout
    # a build of another tree is refused, not half used
    (build / "compile_commands.json").write_text(json.dumps([
        {"directory": str(build), "file": "/elsewhere/src/base/A.cpp", "command": "g++ -c /elsewhere/src/base/A.cpp"}]))
    result = run(tmp_path, "--build", str(build))
    assert result.returncode != 0 and "compiles no file of" in result.stdout + result.stderr


def test_the_window_headers_belong_to_the_renderer(tmp_path):
    # the rule of the repository's own guide: the window, OpenGL and Xlib only in the renderer;
    # GL/gl.h comes after GLFW/glfw3.h, which has opened it already: the preprocessor skips the
    # include, the check names it all the same
    with open(os.path.join(ROOT, "docs", "developer.md"), encoding="utf-8") as f:
        guide = f.read()
    headers = ["GLFW/glfw3.h", "GL/gl.h", "X11/Xlib.h"]
    files = {"renderer/Window.cpp": "".join("#include <%s>\n" % h for h in headers)}
    make_tree(tmp_path, files, guide)
    result = run(tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    files.update({"solvers/Solver.cpp": "".join("#include <%s>\n" % h for h in headers)})
    make_tree(tmp_path, files, guide)
    result = run(tmp_path)
    assert result.returncode == 1
    for line, header in enumerate(headers, 1):
        assert "src/solvers/Solver.cpp:%d: includes <%s>: external header " % (line, header) in result.stdout
        assert "belongs to layer 'renderer' only, not to 'solvers'" in result.stdout
    assert "check_layers: 3 violation(s)" in result.stderr


def test_the_order_comes_from_the_developers_guide(tmp_path):
    # the same tree against the reversed order: every include between layers is upward
    make_tree(tmp_path, CLEAN, README.replace("`base` → `core` + `coregen` → `top`", "`top` → `core` + `coregen` → `base`"))
    result = run(tmp_path)
    assert result.returncode == 1
    assert "src/core/B.h:2: includes \"base/A.h\"" in result.stdout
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
