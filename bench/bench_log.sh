#!/bin/sh
# History walks as a Python caller makes them, against git: `log()`,
# `log_all()` and `log(limit=10)` over a chain of 10,000 seals (one changed
# file each, ten spec heads spread along it), `git log --format=%H` and
# `git log -n 10` over 10,000 commits with one changed file each, packed by
# `git gc` as a user's repository is. Prints a Markdown table of median
# times: the core's own time for the call, the call through PyPy and
# `_native` with its result converted, warm (repeated in one interpreter)
# and fresh (a new process that imports the module, opens the project and
# makes the call, less the bare interpreter's start), git's whole process,
# and the ratios (below 1: zelk is faster).
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_log.sh [seals]
# (seals default to 10000).
set -eu

. "$(dirname "$0")/pycall.sh"
seals=${1:-10000}

"$BUILD/zelk_call_timer" history "$work/zelk" "$seals" 10 one
"$BUILD/zelk_call_timer" git-history "$work/git" "$seals"

run_python "$work" "$seals" <<'PY'
import os, sys
from pycall import core_ms, fresh_ms, git_ms, git_pack, python_ms, ratio, wait_for_quiet

build, work, seals = sys.argv[1:]
project, history = os.path.join(work, "zelk"), os.path.join(work, "git")
git_pack(history)
rows = [
    ("log()", "log", "repo.log()", "git log --format=%H", ["log", "--format=%H"]),
    ("log_all()", "log_all", "repo.log_all()", "git log --format=%H", ["log", "--format=%H"]),
    ("log(limit=10)", "log10", "repo.log(limit=10)", "git log -n 10", ["log", "-n", "10"]),
]
print(f"Seals: {seals}.\n")
print("| call | core (ms) | Python call, warm (ms) | conversion / core | Python call, fresh (ms) | git peer | git (ms) |"
      " core / git | warm / git | fresh / git | load |")
print("|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|")
for name, call, python_call, peer, peer_args in rows:
    load = wait_for_quiet()
    core = core_ms(build, project, call)
    python = python_ms(project, python_call)
    fresh = fresh_ms(build, project, python_call)
    g = git_ms(build, history, *peer_args)
    print(f"| `{name}` | {core:.1f} | {python:.1f} | {(python - core) / core:.2f} | {fresh:.1f} | `{peer}` | {g:.1f} |"
          f" {ratio(core, g):.2f} | {ratio(python, g):.2f} | {ratio(fresh, g):.2f} | {load:.1f} |", flush=True)
PY
