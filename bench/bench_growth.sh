#!/bin/sh
# How much the store grows with each seal, against git committing the same
# work: generated trees of 1k, 10k and 100k files (as bench_seal.sh makes
# them), sealed and committed once, then ROUNDS seals of ten changed files
# each beside as many `git add -A && git commit`. Prints the bytes each
# side's store gained per seal: zelk's objects and seal files; git's loose
# objects as `git commit` leaves them and its whole object store once
# `git gc` has packed it, as a user's repository is. Sizes are the files'
# own bytes (not the blocks they take on disk). Nothing is timed, so the
# load does not matter.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_growth.sh [sizes...]
# (sizes default to 1000 10000 100000; ROUNDS defaults to 20).
set -eu

. "$(dirname "$0")/pycall.sh"

run_python "$work" "${ROUNDS:-20}" "$@" <<'EOF'
import os, random, subprocess, sys
import _native
from pycall import GIT_ENV, change_files, generate_tree, git, git_init, git_pack

build, work, rounds, sizes = sys.argv[1], sys.argv[2], int(sys.argv[3]), [int(s) for s in sys.argv[4:]]
sizes = sizes or [1000, 10000, 100000]
SEAL = dict(agent_id="bench", agent_type="agent")


def stored_bytes(*dirs):
    """The bytes of every file below the directories."""
    return sum(os.path.getsize(os.path.join(top, name)) for d in dirs for top, _, names in os.walk(d) for name in names)


def commit(root):
    subprocess.run(["sh", "-c", "git add -A && git commit -q -m work"], cwd=root, env=GIT_ENV, check=True)


print(f"Bytes gained per seal of ten changed files, {rounds} seals after the first.\n")
print("| files | zelk objects per seal (KB) | zelk seal files per seal (KB) | zelk per seal (KB) |"
      " git loose objects per commit (KB) | git packed per commit (KB) | zelk / git packed |")
print("|---:|---:|---:|---:|---:|---:|---:|")
for files in sizes:
    root = os.path.join(work, f"tree{files}")
    paths = generate_tree(root, files, random.Random(files))
    git_init(root)
    commit(root)
    repo = _native.Repository.init(root)
    repo.seal("first", **SEAL)
    zelk_objects, zelk_seals = (os.path.join(root, ".zelk", d) for d in ("objects", "seals"))
    git_objects = os.path.join(root, ".git", "objects")
    git_pack(root)
    before = stored_bytes(zelk_objects), stored_bytes(zelk_seals), stored_bytes(git_objects)
    # Ten files spread over the tree, each changed in every round.
    changed = paths[:: max(1, files // 10)][:10]
    for round_no in range(rounds):
        change_files(changed, round_no)
        repo.seal("work", **SEAL)
        commit(root)
    loose = stored_bytes(git_objects) - before[2]
    git_pack(root)
    packed = stored_bytes(git_objects) - before[2]
    objects = (stored_bytes(zelk_objects) - before[0]) / rounds / 1000
    seals = (stored_bytes(zelk_seals) - before[1]) / rounds / 1000
    per_commit = packed / rounds / 1000
    print(f"| {files} | {objects:.1f} | {seals:.1f} | {objects + seals:.1f} | {loose / rounds / 1000:.1f} |"
          f" {per_commit:.1f} | {(objects + seals) / per_commit if per_commit > 0 else float('nan'):.1f} |",
          flush=True)
    subprocess.run(["rm", "-rf", root], check=True)
EOF
