#!/bin/sh
# Garbage collection on a repository of about 100,000 objects and 10,000
# seals, a fifth of the objects named by nothing: a chain of seals over a
# tree of 1,000 files in 20 directories (the first seal adds them all, each
# later one changes 7), written by zelk_call_timer's gc history, then
# orphans of about 1 KiB up to 100,000 objects. The git peer holds the same
# files and contents as commits (one fast-import run, then packed by
# `git gc` as a user's repository is) and the same orphans as loose objects.
#
# Rows: the plan (gc_dry_run) as Python calls it and as the core runs it,
# beside `git fsck --connectivity-only`; collection (gc) likewise, beside
# `git prune --expire=now`; the orphans are written again (untimed) before
# every run of either collector. Then the same rows with nothing to collect
# (the orphans collected once, untimed, on both sides), and what collection
# costs beside its own plan there.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_gc.sh [seals]
# (seals default to 10000; OBJECTS sets the store's size, default 100000).
set -eu

. "$(dirname "$0")/pycall.sh"

run_python "$work" "${OBJECTS:-100000}" "$@" <<'EOF_PY'
import os, statistics, subprocess, sys
from pycall import (RUNS, WARMUP, core_ms, core_once_ms, git_ms, git_pack, process_runs, python_ms, ratio, timer,
                    wait_for_quiet)

build, work, objects = sys.argv[1], sys.argv[2], int(sys.argv[3])
seals = int(sys.argv[4]) if len(sys.argv) > 4 else 10000

ORPHANS = """
import hashlib, os, zlib

def orphan_content(i):
    line = b"orphan object %d, named by nothing\\n" % i
    return line * (1024 // len(line) + 1)

def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

def zelk_orphans(root, count):
    for i in range(count):
        content = orphan_content(i)
        digest = hashlib.sha256(content).hexdigest()
        write_file(os.path.join(root, ".zelk", "objects", digest[:2], digest[2:]), b"\\x00" + content)

def git_orphans(gitdir, count):
    for i in range(count):
        content = orphan_content(i)
        raw = b"blob %d\\x00" % len(content) + content
        digest = hashlib.sha1(raw).hexdigest()
        write_file(os.path.join(gitdir, ".git", "objects", digest[:2], digest[2:]), zlib.compress(raw))
"""
exec(ORPHANS)

# Collection timed as a Python caller makes it, in an interpreter of its own
# that writes the orphans again (untimed) before every run.
GC_SCRIPT = ORPHANS + """
import statistics, sys, time
import _native
root, count, warmup, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
repo = _native.Repository.open(root)
repo.state()
times = []
for run in range(warmup + runs):
    zelk_orphans(root, count)
    start = time.perf_counter()
    repo.gc()
    if run >= warmup:
        times.append((time.perf_counter() - start) * 1000)
print(statistics.median(times))
"""


def count_files(directory):
    return sum(len(files) for _, _, files in os.walk(directory))


root = os.path.join(work, "zelk")
gitdir = os.path.join(work, "git")
timer(build, "gc-history", root, seals)
referenced = count_files(os.path.join(root, ".zelk", "objects"))
orphans = max(0, objects - referenced)
zelk_orphans(root, orphans)
timer(build, "git-gc-history", gitdir, seals)
subprocess.run(["git", "-C", gitdir, "config", "gc.auto", "0"], check=True)
git_pack(gitdir)
git_orphans(gitdir, orphans)

print(f"{seals} seals, {referenced} objects named, {orphans} orphans")
print()
print("| call | Python call (ms) | core (ms) | git peer | git (ms) | Python / git | core / git | load |")
print("|---|---:|---:|---|---:|---:|---:|---:|")

load = wait_for_quiet()
python = python_ms(root, "repo.gc_dry_run()")
core = core_ms(build, root, "gc_dry_run")
fsck = git_ms(build, gitdir, "fsck", "--connectivity-only")
print(f"| gc_dry_run() | {python:.0f} | {core:.0f} | git fsck --connectivity-only | {fsck:.0f} |"
      f" {ratio(python, fsck):.2f} | {ratio(core, fsck):.2f} | {load:.1f} |", flush=True)

load = wait_for_quiet()
python = float(subprocess.run([sys.executable, "-c", GC_SCRIPT, root, str(orphans), str(WARMUP), str(RUNS)],
                              check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout)
core_runs = []
for run in range(WARMUP + RUNS):
    zelk_orphans(root, orphans)
    took = core_once_ms(build, root, "gc")
    if run >= WARMUP:
        core_runs.append(took)
core = statistics.median(core_runs)
prune = process_runs(build, ["git", "-C", gitdir, "prune", "--expire=now"], before=lambda: git_orphans(gitdir, orphans))[0]
print(f"| gc() | {python:.0f} | {core:.0f} | git prune --expire=now | {prune:.0f} |"
      f" {ratio(python, prune):.2f} | {ratio(core, prune):.2f} | {load:.1f} |", flush=True)

# Nothing to collect: no orphan is left on either side.
core_once_ms(build, root, "gc")
subprocess.run(["git", "-C", gitdir, "prune", "--expire=now"], check=True)
print()
print("Nothing to collect:")
print()
print("| call | Python call (ms) | core (ms) | git peer | git (ms) | Python / git | core / git | load |")
print("|---|---:|---:|---|---:|---:|---:|---:|")
timed = {}
for call, peer in [("gc_dry_run", ["fsck", "--connectivity-only"]), ("gc", ["prune", "--expire=now"])]:
    load = wait_for_quiet()
    python = python_ms(root, f"repo.{call}()")
    core = core_ms(build, root, call)
    g = git_ms(build, gitdir, *peer)
    timed[call] = python, core
    print(f"| {call}() | {python:.0f} | {core:.0f} | git {' '.join(peer)} | {g:.0f} |"
          f" {ratio(python, g):.2f} | {ratio(core, g):.2f} | {load:.1f} |", flush=True)
print(f"\ngc() / gc_dry_run(): {ratio(timed['gc'][0], timed['gc_dry_run'][0]):.2f} as a Python call,"
      f" {ratio(timed['gc'][1], timed['gc_dry_run'][1]):.2f} in the core process.")
EOF_PY
