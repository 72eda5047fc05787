#!/bin/sh
# Builds and runs the graphics rebuild benchmark: microseconds per item for the
# rebuild of N rigid bodies with a cube each plus N spring-dampers.
#   bench/run_graphics_rebuild.sh [builddir] [N ...]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
[ $# -gt 0 ] && shift
cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOBREL_BUILD_BENCH=ON -DTOBREL_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j 8 --target bench_graphics_rebuild > /dev/null
"$build/bench/bench_graphics_rebuild" "$@"
