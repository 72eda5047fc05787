#!/usr/bin/env bash
# Installs what is missing (Debian packages), builds tobrel and then either runs
# the first example of the README (./build.sh example) or all tests (./build.sh test).
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-example}
BUILD_DIR=${TOBREL_BUILD_DIR:-build}
JOBS=${TOBREL_JOBS:-$(nproc)}
PY=/usr/bin/python3

packages="build-essential cmake ccache pybind11-dev libeigen3-dev libglfw3-dev libx11-dev python3-dev python3-numpy python3-pytest python3-pip python3-setuptools python3-freetype fonts-dejavu-core libgtest-dev xvfb xauth libgl1-mesa-dri libgl-dev python3-tk"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$PY >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

case "$mode" in
  example)
    PYTHONPATH="$PWD/$BUILD_DIR" $PY examples/pendulum.py
    ;;
  test)
    # the layer order of src/ (docs/developer.md, "Layout"): an include that points upward (each file
    # preprocessed with the build's flags), or a symbol that a layer library needs from a higher one,
    # fails the run
    $PY tools/check_layers.py --build "$BUILD_DIR" --libraries "$BUILD_DIR" --jobs "$JOBS"
    # the render-window tests open real windows: one virtual X server for the whole run, with
    # Mesa's softpipe driver (the pictures and the picking of the window tests are checked with it)
    export GALLIUM_DRIVER=softpipe DRAW_USE_LLVM=0
    # -a from a number of its own: parallel runs on one machine must not share a server
    xvfb-run -a -n $((100 + $$ % 800)) -s "-screen 0 1280x1024x24" bash -c '
      set -e
      (cd "$1" && ctest --output-on-failure --no-tests=error -j "$2" -E "^python\.")
      # a run that collects no test fails (pytest exit code 5 passes through)
      PYTHONPATH="$PWD/$1" "$3" -P -m pytest -q -p no:cacheprovider tests/python
    ' run-tests "$BUILD_DIR" "$JOBS" "$PY"
    ;;
  *)
    echo "usage: $0 [example|test]"; exit 2 ;;
esac
