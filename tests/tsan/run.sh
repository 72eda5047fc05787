#!/usr/bin/env bash
# ThreadSanitizer check of the render window: builds the module with -fsanitize=thread into its
# own build folder, then runs the window tests, the assembly script and the fuzzer's window mode
# under a virtual X server, and counts the reports (all, and those with a frame in src/).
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
  LD_PRELOAD="$3" "$1" -m pytest -q -p no:cacheprovider tests/python/test_renderer.py tests/python/test_graphics_requests.py || exit 1
  LD_PRELOAD="$3" "$1" tests/tsan/assemble_with_window.py || exit 1
  LD_PRELOAD="$3" "$1" tests/fuzz/fuzz.py --render --cases "$2" --jobs 2 || exit 1
' run-tsan "$PY" "$CASES" "$TSAN_RUNTIME" || status=$?

"$PY" - "$LOGS" "$PWD/src/" <<'COUNT'
import glob, sys
logs, src = sys.argv[1], sys.argv[2]
reports = []
for name in glob.glob(logs + '/tsan*'):
    text = open(name, errors='replace').read()
    for block in text.split('==================\n'):
        if 'WARNING: ThreadSanitizer' in block:
            reports.append(block)
project = [r for r in reports if src in r]
kinds = {}
for r in project:
    key = r.split('SUMMARY: ThreadSanitizer: ')[-1].split('\n')[0]
    kinds[key] = kinds.get(key, 0) + 1
print('ThreadSanitizer reports: %d, with project frames: %d (logs in %s)' % (len(reports), len(project), logs))
for key, count in sorted(kinds.items(), key=lambda kv: -kv[1]):
    print('  %4d  %s' % (count, key))
COUNT
exit $status
