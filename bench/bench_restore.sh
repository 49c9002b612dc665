#!/bin/sh
# Restore against `git checkout`: a generated tree (100 files a directory,
# 2 KB a file) imported by a first seal, sealed as it is for spec "a",
# then changed and sealed for spec "b": of the changed files, eight in ten
# rewritten in their first line, one in ten removed and one in ten added
# beside an existing one. Each run moves the tree to the other seal:
# `restore()` of the seal HEAD does not name, against `git checkout -q` of
# the other branch in a git repository of the same commits, its history
# packed by `git gc`. Cases are <files>:<changed>, by default 50,000 files
# of which 500 change and 100,000 of which 1,000.
#
# Every call is warm: the core's time (zelk_call_timer core, the result not
# converted) and the Python call (bench/pycall.py) each in a process that
# made an untimed state() call and WARMUP restores first, git after WARMUP
# checkouts. With BENCH_INSTRUCTIONS=1 the instructions of one restore are
# counted under callgrind (the call alone), which the machine's load does
# not change.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> [BENCH_INSTRUCTIONS=1]
#        bench/bench_restore.sh [files:changed ...]
set -eu

. "$(dirname "$0")/pycall.sh"

run_python "$work" "${BENCH_INSTRUCTIONS:-0}" "$@" <<'EOF'
import os, random, re, statistics, subprocess, sys
import _native
from pycall import (RUNS, WARMUP, core_ms, generate_tree, git, git_init, git_pack, process_once, python_ms, ratio,
                    rewrite_line, settle, wait_for_quiet)

build, work, count_instructions = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
cases = [tuple(int(n) for n in case.split(":")) for case in sys.argv[4:]] or [(50_000, 500), (100_000, 1_000)]


def change(paths, count):
    """Changes `count` files spread over the tree: rewritten, removed, added."""
    chosen = paths[::len(paths) // count][:count]
    removed, added = count // 10, count // 10
    for path in chosen[:count - removed - added]:
        rewrite_line(path, 0, b"# changed for the second seal")
    for path in chosen[count - removed - added:count - added]:
        os.remove(path)
    for path in chosen[count - added:]:
        with open(path[:-len(".py")] + "_added.py", "wb") as f:
            f.write(b"# added for the second seal\n" * 70)


def zelk_project(root, files, count):
    paths = generate_tree(root, files, random.Random(files))
    repo = _native.Repository.init(root)
    repo.seal("import")
    first = repo.seal("first", agent_id="bench", agent_type="agent", spec_id="a", allow_empty=True)["id"]
    change(paths, count)
    second = repo.seal("second", agent_id="bench", agent_type="agent", spec_id="b")["id"]
    settle(root)
    return first, second


def git_project(root, files, count):
    paths = generate_tree(root, files, random.Random(files))
    git_init(root)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "first")
    git(root, "branch", "a")
    change(paths, count)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "second")
    git(root, "branch", "b")
    git(root, "checkout", "-q", "b")
    git_pack(root)
    settle(root)


def git_checkout_ms(root):
    """Median wall time of `git checkout -q` of the branch not checked out."""
    times = []
    for run in range(WARMUP + RUNS):
        ms = process_once(build, ["git", "-C", root, "checkout", "-q", "a" if run % 2 == 0 else "b"])[0]
        if run >= WARMUP:
            times.append(ms)
    return statistics.median(times)


def instructions(root):
    """Millions of instructions of one restore alone, under callgrind."""
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                           "--toggle-collect=zelk::restore::restore*",
                           os.path.join(build, "zelk_call_timer"), "core", root, "restore", "1"],
                          check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, universal_newlines=True)
    return sum(int(n) for n in re.findall(r"Collected : (\d+)", done.stderr)) / 1e6


print("| files | changed | core (ms) | Python call (ms) | git checkout (ms) | core / git | Python / git |"
      " instructions (M) | load |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for files, count in cases:
    root, groot = os.path.join(work, f"zelk{files}"), os.path.join(work, f"git{files}")
    first, second = zelk_project(root, files, count)
    git_project(groot, files, count)
    minstr = f"{instructions(root):.0f}" if count_instructions else "-"
    load = wait_for_quiet()
    core = core_ms(build, root, "restore")
    head_file = os.path.join(root, ".zelk", "workspaces", "main", "HEAD")
    python = python_ms(root, f"repo.restore({first!r} if open({head_file!r}).read() == {second!r} else {second!r})")
    checkout = git_checkout_ms(groot)
    print(f"| {files} | {count} | {core:.1f} | {python:.1f} | {checkout:.1f} | {ratio(core, checkout):.2f} |"
          f" {ratio(python, checkout):.2f} | {minstr} | {load:.1f} |", flush=True)
    subprocess.run(["rm", "-rf", root, groot], check=True)
EOF
