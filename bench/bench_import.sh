#!/bin/sh
# What `import _native` adds to an interpreter's start: the bare interpreter
# (`pypy3 -c pass`) against one that imports the module
# (`pypy3 -c "import _native"`), each a whole process started from
# zelk_call_timer. Prints a Markdown table of median wall times and peak
# resident sets and their differences.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_import.sh [runs]
# (runs default to 21).
set -eu

. "$(dirname "$0")/pycall.sh"

run_python "$PYPY" "${1:-21}" <<'EOF'
import statistics, sys
from pycall import process_once, wait_for_quiet

build, pypy, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
contenders = {"bare": [pypy, "-c", "pass"], "module": [pypy, "-c", "import _native"]}
load = wait_for_quiet()
# One unmeasured start of each, then the two alternated, so that a change of
# load during the runs falls on both alike.
for argv in contenders.values():
    process_once(build, argv)
results = {name: [] for name in contenders}
for _ in range(runs):
    for name, argv in contenders.items():
        results[name].append(process_once(build, argv))
ms = {name: statistics.median(m for m, _ in got) for name, got in results.items()}
mib = {name: statistics.median(p for _, p in got) for name, got in results.items()}
print("| runs | `pypy3 -c pass` (ms) | `pypy3 -c \"import _native\"` (ms) | import adds (ms) |"
      " bare peak (MiB) | with module peak (MiB) | import adds (MiB) | load |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|")
print(f"| {runs} | {ms['bare']:.1f} | {ms['module']:.1f} | {ms['module'] - ms['bare']:.1f} | {mib['bare']:.1f} |"
      f" {mib['module']:.1f} | {mib['module'] - mib['bare']:.1f} | {load:.1f} |")
EOF
