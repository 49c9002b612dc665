#!/bin/sh
# What `import _native` adds to an interpreter's start: the bare interpreter
# (`pypy3 -c pass`), one that imports an extension module that defines
# nothing (`_bench_empty`, bench/tools/empty_extension.cpp: what any
# extension module costs the interpreter) and one that imports `_native`,
# each a whole process started from zelk_call_timer, alternated. Prints a
# Markdown table of median wall times and peak resident sets. Then the
# first call of a fresh process beside its second: interpreters that each
# open a sealed project of unchanged files (1,000, then 10,000) and time
# two state() calls, the first paying for whatever the call loads on first
# use.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_import.sh [runs]
# (runs default to 21).
set -eu

. "$(dirname "$0")/pycall.sh"

run_python "$PYPY" "${1:-21}" "$work" <<'EOF'
import os, random, statistics, subprocess, sys, time
import _native
from pycall import generate_tree, process_once, wait_for_quiet

build, pypy, runs, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
# Every contender runs with the same search path.
os.environ["PYTHONPATH"] = os.pathsep.join([os.path.join(build, "python"), os.path.join(build, "bench-python")])
contenders = {
    "`pypy3 -c pass`": [pypy, "-c", "pass"],
    "`pypy3 -c \"import _bench_empty\"`": [pypy, "-c", "import _bench_empty"],
    "`pypy3 -c \"import _native\"`": [pypy, "-c", "import _native"],
}
load = wait_for_quiet()
# One unmeasured start of each, then the contenders in turn, so that a
# change of load during the runs falls on all alike.
for argv in contenders.values():
    process_once(build, argv)
results = {name: [] for name in contenders}
for _ in range(runs):
    for name, argv in contenders.items():
        results[name].append(process_once(build, argv))
bare_ms = statistics.median(ms for ms, _ in results["`pypy3 -c pass`"])
bare_mib = statistics.median(mib for _, mib in results["`pypy3 -c pass`"])
print(f"Medians of {runs} starts each, load {load:.1f}.\n")
print("| process | wall (ms) | over the bare interpreter (ms) | peak (MiB) | over the bare interpreter (MiB) |")
print("|---|---:|---:|---:|---:|")
for name, got in results.items():
    ms = statistics.median(m for m, _ in got)
    mib = statistics.median(p for _, p in got)
    print(f"| {name} | {ms:.1f} | {ms - bare_ms:.1f} | {mib:.1f} | {mib - bare_mib:.1f} |")

# The first and second state() of fresh processes on a settled project
# (sealed, then scanned once a second later, as an agent's project is
# between its calls).
FIRST_CALLS = """
import sys, time
import _native
repo = _native.Repository.open(sys.argv[1])
times = []
for _ in range(2):
    start = time.perf_counter()
    repo.state()
    times.append((time.perf_counter() - start) * 1000)
print(*times)
"""
print(f"\nFirst call of a fresh process, medians of {runs} processes.\n")
print("| call | files | first in a fresh process (ms) | second (ms) | first - second (ms) | load |")
print("|---|---:|---:|---:|---:|---:|")
for files in [1_000, 10_000]:
    project = os.path.join(work, f"project{files}")
    generate_tree(project, files, random.Random(files))
    _native.Repository.init(project).seal("work")
    time.sleep(1.1)
    _native.Repository.open(project).state()
    load = wait_for_quiet()
    pairs = []
    for _ in range(runs):
        out = subprocess.run([pypy, "-c", FIRST_CALLS, project], check=True, stdout=subprocess.PIPE,
                             universal_newlines=True).stdout
        pairs.append([float(x) for x in out.split()])
    first = statistics.median(p[0] for p in pairs)
    second = statistics.median(p[1] for p in pairs)
    print(f"| `state()` | {files} | {first:.1f} | {second:.1f} | {first - second:.1f} | {load:.1f} |", flush=True)
EOF
