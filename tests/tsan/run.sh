#!/usr/bin/env bash
# ThreadSanitizer check of the render window: builds the module with -fsanitize=thread into its
# own build folder, then runs the window tests, the assembly script and the fuzzer's window mode
# under a virtual X server, and counts the reports (all, and those with a frame in src/). A process
# with a report ends with the sanitizer's exit code 66, so a test or fuzzer case fails with it.
#   tests/tsan/run.sh [fuzz cases, default 60]
# Environment: TOBREL_TSAN_BUILD_DIR (build-tsan), TOBREL_JOBS (6), TOBREL_TSAN_LOGS (a new temporary folder).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${TOBREL_TSAN_BUILD_DIR:-build-tsan}
JOBS=${TOBREL_JOBS:-6}
CASES=${1:-60}
PY=/usr/bin/python3
LOGS=${TOBREL_TSAN_LOGS:-$(mktemp -d /tmp/tobrel-tsan.XXXXXX)}
mkdir -p "$LOGS"

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE=$PY -DTOBREL_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target tobrelCPP

# the interpreter is not built with the sanitizer: its runtime is preloaded into the interpreters
# (not into the X server or a shell); every process of the run (the tests' and the fuzzer's children too)
# writes its reports to a file of its own
TSAN_RUNTIME=$(gcc -print-file-name=libtsan.so)
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan/tsan.supp halt_on_error=0 report_signal_unsafe=0 log_path=$LOGS/tsan"
export GALLIUM_DRIVER=softpipe DRAW_USE_LLVM=0
export PYTHONPATH="$PWD/$BUILD_DIR"
status=0
xvfb-run -a -n $((100 + $$ % 800)) -s "-screen 0 1280x1024x24" bash -c '
  s=0
  LD_PRELOAD="$3" "$1" -m pytest -q -p no:cacheprovider tests/python/test_renderer.py tests/python/test_graphics_requests.py || s=1
  LD_PRELOAD="$3" "$1" tests/tsan/assemble_with_window.py || s=1
  LD_PRELOAD="$3" "$1" tests/fuzz/fuzz.py --render --cases "$2" --jobs 2 --timeout 600 || s=1
  exit $s
' run-tsan "$PY" "$CASES" "$TSAN_RUNTIME" || status=$?

# a report with a frame in src/ is a finding: the check then fails
"$PY" tests/tsan/count_reports.py "$LOGS" || status=1
exit $status
