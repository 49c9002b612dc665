#!/bin/sh
# Sealing against git committing the same work, through PyPy and _native as
# agents call it: the first seal of a generated tree (1k, 10k and 100k files)
# against `git add -A && git commit -q` in a fresh git repository, then a
# second seal after 10 files changed against the same git pair. Prints a
# Markdown table of median times and the ratios zelk / git (below 1: zelk
# is faster), then a table of the first seal's memory.
#
# zelk's time is the `Repository.seal` call in an interpreter (as an agent's
# tool makes it, bench/pycall.py), beside the core's own time for the same
# seal on the same fresh repository (zelk_call_timer, its result not
# converted), and the warm second seal: three seals of ten changed files
# timed in one interpreter after an untimed one, as an agent's long-lived
# process repeats them; git's is the wall time of its two processes. Each
# measurement starts from the same tree in the page cache; initialization
# (`Repository.init`, `git init`) is not timed.
#
# Memory: the peak resident set of an interpreter that imports `_native`,
# initializes the project and makes its first seal, less the peak of the
# bare interpreter (`pypy3 -c pass`), each a process of its own.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_seal.sh [sizes...]
# (sizes default to 1000 10000 100000).
set -eu

. "$(dirname "$0")/pycall.sh"


run_python "$work" "$PYPY" "$@" <<'EOF'
import os, random, shutil, statistics, subprocess, sys, time
import _native
from pycall import (GIT_ENV, change_files, core_once_ms, generate_tree, git_init, process_runs, python_ms, ratio,
                    tree_file_bytes, wait_for_quiet)

build, work, pypy, sizes = sys.argv[1], sys.argv[2], sys.argv[3], [int(s) for s in sys.argv[4:]]
sizes = sizes or [1000, 10000, 100000]
REPEAT = 5
SEAL = "repo.seal('work', agent_id='bench', agent_type='agent')"
# The memory measurement's whole process: the import, init and the seal.
FIRST_SEAL = "import sys, _native\nrepo = _native.Repository.init(sys.argv[1])\n" + SEAL + "\n"


def timed(fn):
    start = time.perf_counter()
    fn()
    return (time.perf_counter() - start) * 1000


def git_commit(root):
    return timed(lambda: subprocess.run(["sh", "-c", "git add -A && git commit -q -m work"], cwd=root,
                                        env=GIT_ENV, check=True))


def fresh_zelk(tree):
    shutil.rmtree(os.path.join(tree, ".zelk"), ignore_errors=True)


def measure(files):
    rng = random.Random(files)
    tree = os.path.join(work, f"tree{files}")
    paths = generate_tree(tree, files, rng)
    runs = {key: [] for key in ("first_py", "first_core", "first_git", "second_py", "second_warm", "second_core",
                                "second_git")}
    load = wait_for_quiet()
    for rep in range(REPEAT):
        # git, then zelk through Python, then the core alone, each from the
        # same tree, each second seal after the same ten files changed.
        shutil.rmtree(os.path.join(tree, ".git"), ignore_errors=True)
        git_init(tree)
        runs["first_git"].append(git_commit(tree))
        change_files(paths[:10], rep)
        runs["second_git"].append(git_commit(tree))

        fresh_zelk(tree)
        runs["first_py"].append(python_ms(tree, SEAL, runs=1, warmup=0, init=True))
        runs["second_py"].append(python_ms(tree, SEAL, runs=1, warmup=0, touched=paths[:10]))
        # Warm: seals of ten changed files repeated in one interpreter, as
        # an agent's long-lived process makes them (the first untimed).
        runs["second_warm"].append(python_ms(tree, SEAL, runs=3, warmup=1, touched=paths[:10]))

        fresh_zelk(tree)
        _native.Repository.init(tree)
        runs["first_core"].append(core_once_ms(build, tree, "seal"))
        change_files(paths[:10], rep)
        runs["second_core"].append(core_once_ms(build, tree, "seal"))
    medians = {key: statistics.median(values) for key, values in runs.items()}
    medians["load"] = load
    # Memory: the first seal in an interpreter of its own against the bare one.
    medians["bare_peak"] = process_runs(build, [pypy, "-c", "pass"], REPEAT)[1]
    medians["seal_peak"] = process_runs(build, [pypy, "-c", FIRST_SEAL, tree], REPEAT,
                                        before=lambda: fresh_zelk(tree))[1]
    shutil.rmtree(tree)
    return medians


results = {}
print("| files | MB | first: core (ms) | first: Python call (ms) | first: git add -A && commit (ms) |"
      " first core / git | first Python / git | second, 10 changed: core (ms) | second: Python call (ms) |"
      " second: git add -A && commit (ms) | second core / git | second Python / git | second warm: Python call (ms) |"
      " second warm / git | load |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for files in sizes:
    m = results[files] = measure(files)
    print(f"| {files} | {files * tree_file_bytes(files) / 1e6:.0f} | {m['first_core']:.1f} | {m['first_py']:.1f} |"
          f" {m['first_git']:.1f} | {ratio(m['first_core'], m['first_git']):.2f} |"
          f" {ratio(m['first_py'], m['first_git']):.2f} | {m['second_core']:.1f} | {m['second_py']:.1f} |"
          f" {m['second_git']:.1f} | {ratio(m['second_core'], m['second_git']):.2f} |"
          f" {ratio(m['second_py'], m['second_git']):.2f} | {m['second_warm']:.1f} |"
          f" {ratio(m['second_warm'], m['second_git']):.2f} | {m['load']:.1f} |", flush=True)

print("\n| files | bare interpreter peak (MiB) | first seal's interpreter peak (MiB) | seal over bare (MiB) |")
print("|---:|---:|---:|---:|")
for files, m in results.items():
    print(f"| {files} | {m['bare_peak']:.1f} | {m['seal_peak']:.1f} | {m['seal_peak'] - m['bare_peak']:.1f} |")
EOF
