#!/usr/bin/env bash
# Installs what is missing (Debian packages), builds tobrel and then either runs
# the example simulation (./build.sh example) or all tests (./build.sh test).
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-example}
BUILD_DIR=${TOBREL_BUILD_DIR:-build}
JOBS=${TOBREL_JOBS:-$(nproc)}
PY=/usr/bin/python3

packages="build-essential cmake ccache pybind11-dev libeigen3-dev libglfw3-dev python3-dev python3-numpy python3-pytest python3-pip python3-setuptools python3-freetype fonts-dejavu-core libgtest-dev xvfb xauth"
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
    PYTHONPATH="$PWD/$BUILD_DIR" $PY examples/example_first.py
    ;;
  test)
    (cd "$BUILD_DIR" && ctest --output-on-failure --no-tests=error -j "$JOBS" -E '^python\.')
    # a run that collects no test fails (pytest's exit code 5 passes through)
    PYTHONPATH="$PWD/$BUILD_DIR" $PY -P -m pytest -q -p no:cacheprovider tests/python
    ;;
  *)
    echo "usage: $0 [example|test]"; exit 2 ;;
esac
