#!/bin/sh
# The storage-pressure check a full seal runs after it releases the lock,
# at histories of 1,000, 10,000 and 100,000 seals over a store of 100,000
# objects: a chain of that many seals (written by zelk_call_timer's history
# writer), a project of 10,000 files sealed once on top of it, then the
# store padded to 100,000 objects. For each history, the median of RUNS
# second seals (ten files changed before each, untimed) as Python calls it
# and as the core runs it, the check alone right after each of the core's
# seals (the walk and decision the seal ran: the directories the seal
# changed are still too recent to be taken from the remembered totals, so
# it lists what the seal's own check listed), and the share of the seal the
# check adds: check / (core seal - check). The git peer: as many commits of
# the empty tree (one `git fast-import` run), the same 10,000 files committed
# on top, the repository packed by `git gc` as a user's is, then the median
# of RUNS `git add -A && git commit` of ten changed files; the last lines
# give how much each side's second seal grows from the first history to
# the last.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_pressure.sh [seals...]
# (seals default to 1000 10000 100000; OBJECTS overrides the store's size).
set -eu

. "$(dirname "$0")/pycall.sh"


run_python "$work" "${OBJECTS:-100000}" "$@" <<'EOF'
import itertools, os, random, shutil, statistics, sys
import _native
from pycall import (GIT_ENV, RUNS, change_files, core_once_ms, generate_tree, git, git_pack, process_runs, python_ms,
                    timer, wait_for_quiet)

build, work, objects = sys.argv[1], sys.argv[2], int(sys.argv[3])
histories = [int(s) for s in sys.argv[4:]] or [1000, 10000, 100000]
FILES = 10_000
rounds = itertools.count()


def project_with_history(seals):
    root = os.path.join(work, f"p{seals}")
    timer(build, "history", root, seals, 0, "none")
    paths = generate_tree(root, FILES, random.Random(FILES))
    _native.Repository.open(root).seal("first", agent_id="bench", agent_type="agent")
    stored = sum(len(files) for _, _, files in os.walk(os.path.join(root, ".zelk", "objects")))
    timer(build, "objects", root, max(0, objects - stored))
    return root, paths


def git_with_history(seals):
    root = os.path.join(work, f"g{seals}")
    timer(build, "git-history", root, seals, "none")
    git(root, "config", "gc.auto", "0")
    paths = generate_tree(root, FILES, random.Random(FILES))
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "first")
    git_pack(root)
    return root, paths


def change_ten(paths):
    change_files(paths[:10], next(rounds))


os.environ.update(GIT_ENV)  # the commits' author, for the timed git processes too
print("| seals | objects | second seal, Python call (ms) | second seal, core (ms) | check (ms) |"
      " check / (seal - check) | git add -A && commit (ms) | load |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|")
grown = []
for seals in histories:
    root, paths = project_with_history(seals)
    groot, gpaths = git_with_history(seals)
    load = wait_for_quiet()
    python = python_ms(root, "repo.seal('second', agent_id='bench', agent_type='agent')", touched=paths[:10])
    core_runs, check_runs = [], []
    for _ in range(RUNS):
        change_ten(paths)
        core_runs.append(core_once_ms(build, root, "seal"))
        check_runs.append(core_once_ms(build, root, "pressure"))
    core = statistics.median(core_runs)
    check = statistics.median(check_runs)
    commit = process_runs(build, ["sh", "-c", 'cd "$0" && git add -A && git commit -q -m work', groot],
                          before=lambda: change_ten(gpaths))[0]
    stored = sum(len(files) for _, _, files in os.walk(os.path.join(root, ".zelk", "objects")))
    print(f"| {seals} | {stored} | {python:.1f} | {core:.1f} | {check:.1f} | {check / (core - check):.2f} |"
          f" {commit:.1f} | {load:.1f} |", flush=True)
    grown.append((seals, python, core, commit))
    shutil.rmtree(root)
    shutil.rmtree(groot)

if len(grown) > 1:
    (first, *before), (last, *after) = grown[0], grown[-1]
    print(f"\nFrom {first} to {last} seals: Python call x{after[0] / before[0]:.2f}, core x{after[1] / before[1]:.2f},"
          f" git x{after[2] / before[2]:.2f}.")
EOF
