#!/bin/sh
# The working-state scan against git on generated trees of 1k, 10k and 100k
# files (10 MB, 100 MB, 200 MB; every file tracked and unchanged). The trees,
# the zelk index and the git repositories are built by the kernels in
# bench_state.cpp; this script runs them and prints a Markdown table of the
# median times, the ratios zelk / git (below 1: zelk is faster) and the peak
# memory of each.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_state.sh
# Extra arguments go to the benchmark binary (e.g. --benchmark_repetitions=9).
set -eu

. "$(dirname "$0")/kernels.sh"
run_kernels bench_state --benchmark_filter='^BM_(State|IndexLoad)' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  "$@"

awk -F, "$csv_columns"'
  # Rows are named "BM_StateScan/10000/real_time_median" and so on.
  /_median"/ {
    split($1, part, "/"); kernel = substr(part[1], 2); files = part[2] + 0
    time[kernel, files] = $column["real_time"]; peak[kernel, files] = $column["peak_MiB"]
    bytes[files] = $column["bytes"]; sizes[files] = 1
  }
  END {
    print "| files | MB | zelk scan (ms) | zelk scan, stat cache (ms) | git add -A, objects stored (ms) | git add -A, fresh repo (ms) | git status, fresh index (ms) | zelk / add | zelk / add fresh | zelk / status | cached / status | zelk peak (MiB) | git add peak (MiB) | git status peak (MiB) | index load (ms) |"
    print "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    n = 0
    for (f in sizes) order[++n] = f + 0
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (order[j] < order[i]) { t = order[i]; order[i] = order[j]; order[j] = t }
    for (i = 1; i <= n; i++) {
      f = order[i]
      scan = time["BM_StateScan", f]; add = time["BM_StateGitAddAll", f]; cached = time["BM_StateScanCached", f]
      fresh = time["BM_StateGitAddAllFresh", f]; status = time["BM_StateGitStatus", f]
      printf "| %d | %.0f | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f | %.1f | %.1f |\n", f, bytes[f] / 1e6, \
        scan, cached, add, fresh, status, scan / add, scan / fresh, scan / status, cached / status, \
        peak["BM_StateScan", f], peak["BM_StateGitAddAll", f], peak["BM_StateGitStatus", f], time["BM_IndexLoad", f]
    }
  }' "$csv"

# The call as a Python caller makes it: `state()` on a sealed tree of 100
# files a directory (1k, 10k and 100k files), against `git status` with a
# fresh index over the same tree, its commit packed by `git gc`.
. "$(dirname "$0")/pycall.sh"
echo
run_python "$work" <<'EOF'
import os, random, shutil, sys
import _native
from pycall import (core_ms, git, git_init, git_ms, git_pack, generate_tree, python_ms, ratio, tree_file_bytes,
                    wait_for_quiet)

build, work = sys.argv[1:]
print("| files, 100 a directory | MB | core (ms) | Python call (ms) | git status, fresh index (ms) | core / git |"
      " Python / git | load |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|")
for files in (1_000, 10_000, 100_000):
    tree = os.path.join(work, f"tree{files}")
    generate_tree(tree, files, random.Random(files))
    git_init(tree)
    git(tree, "add", "-A")
    git(tree, "commit", "-q", "-m", "work")
    git_pack(tree)
    git(tree, "update-index", "--really-refresh")
    repo = _native.Repository.init(tree)
    repo.seal("work")
    load = wait_for_quiet()
    core = core_ms(build, tree, "state")
    python = python_ms(tree, "repo.state()")
    status = git_ms(build, tree, "status")
    print(f"| {files} | {files * tree_file_bytes(files) / 1e6:.0f} | {core:.1f} | {python:.1f} | {status:.1f} |"
          f" {ratio(core, status):.2f} | {ratio(python, status):.2f} | {load:.1f} |", flush=True)
    shutil.rmtree(tree)
EOF
