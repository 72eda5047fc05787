#!/bin/sh
# Builds and runs the linear-solve benchmark; prints the time of one
# factorization + solve of the sparse (and, for small N, the dense) system
# matrix and its ratio to factorize+solve with Eigen's SparseLU on the same,
# already analysed matrix (the floor of a step that re-uses its pattern).
#   bench/run_linear_solve.sh [builddir] [N ...]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
[ $# -gt 0 ] && shift
cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOBREL_BUILD_BENCH=ON -DTOBREL_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j 8 --target bench_linear_solve > /dev/null
"$build/bench/bench_linear_solve" "$@"
