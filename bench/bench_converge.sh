#!/bin/sh
# Two-spec convergence against git merging two branches with the same
# edits: two specs that each changed 200 files of a generated tree (5,000
# and 50,000 files), half of the files changed by both in places that do
# not overlap (the left spec rewrites a file's first line, the right spec
# its last), against `git merge` of the two branches carrying the same
# edits in a git repository of the same tree. Prints a Markdown table of
# median times and the ratios zelk / git (below 1: zelk is faster).
#
# zelk's time is `Repository.converge` as a Python caller makes it, its
# report converted (bench/pycall.py), beside the core's own time for the
# same call (zelk_call_timer, its report not converted); git's is the wall
# time of its `git merge` process, the right branch reset to its tip
# (untimed) before each run. The changed files are spread over the whole
# tree, so git cannot skip whole directories that only one side touched.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_converge.sh [sizes...]
# (sizes default to 5000 50000).
set -eu

. "$(dirname "$0")/pycall.sh"

run_python "$work" "$@" <<'EOF'
import os, random, subprocess, sys
import _native
from pycall import (GIT_ENV, core_ms, generate_tree, git, git_init, process_runs, python_ms, ratio, rewrite_line,
                    wait_for_quiet)

build, work, sizes = sys.argv[1], sys.argv[2], [int(s) for s in sys.argv[3:]]
sizes = sizes or [5000, 50000]
CHANGED, SHARED = 200, 100
os.environ.update(GIT_ENV)  # the merge commits


def edit_left(paths):
    for path in paths:
        rewrite_line(path, 0, b"# left spec's first line")


def edit_right(paths):
    for path in paths:
        rewrite_line(path, -1, b"# right spec's last line")


def changed_sets(paths):
    """The left spec's and the right spec's files: SHARED in common, the
    rest their own, spread evenly over the tree."""
    step = len(paths) // (2 * CHANGED - SHARED)
    spread = paths[::step]
    shared = spread[:SHARED]
    own = spread[SHARED:]
    return shared + own[:CHANGED - SHARED], shared + own[CHANGED - SHARED:2 * (CHANGED - SHARED)]


def zelk_project(root, left, right):
    repo = _native.Repository.init(root)
    base = repo.seal("base")["id"]
    repo.add_spec(id="left", title="Left")
    repo.add_spec(id="right", title="Right")
    edit_left(left)
    repo.seal("left", agent_id="agent-left", agent_type="agent", spec_id="left")
    repo.restore(base)
    edit_right(right)
    repo.seal("right", agent_id="agent-right", agent_type="agent", spec_id="right")


def git_project(root, left, right):
    git_init(root)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    git(root, "checkout", "-q", "-b", "left")
    edit_left(left)
    git(root, "commit", "-q", "-a", "-m", "left")
    git(root, "checkout", "-q", "-b", "right", "HEAD~1")
    edit_right(right)
    git(root, "commit", "-q", "-a", "-m", "right")
    return subprocess.run(["git", "-C", root, "rev-parse", "HEAD"], check=True, stdout=subprocess.PIPE,
                          universal_newlines=True).stdout.strip()


def measure(files):
    results = {}
    for side in ("zelk", "git"):
        root = os.path.join(work, f"{side}{files}")
        paths = generate_tree(root, files, random.Random(files))
        left, right = changed_sets(paths)
        if side == "zelk":
            zelk_project(root, left, right)
            results["load"] = wait_for_quiet()
            results["python"] = python_ms(root, "repo.converge('left', 'right')")
            results["core"] = core_ms(build, root, "converge")
        else:
            tip = git_project(root, left, right)
            results["git"] = process_runs(build, ["git", "-C", root, "merge", "-q", "--no-edit", "left"],
                                          before=lambda: git(root, "reset", "-q", "--hard", tip))[0]
        subprocess.run(["rm", "-rf", root], check=True)
    return results


print(f"Each spec changed {CHANGED} files, {SHARED} of them changed by both.\n")
print("| files | core (ms) | Python call (ms) | conversion / core | git merge (ms) | core / git | Python / git |"
      " load |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|")
for files in sizes:
    m = measure(files)
    print(f"| {files} | {m['core']:.1f} | {m['python']:.1f} | {(m['python'] - m['core']) / m['core']:.2f} |"
          f" {m['git']:.1f} | {ratio(m['core'], m['git']):.2f} | {ratio(m['python'], m['git']):.2f} |"
          f" {m['load']:.1f} |", flush=True)
EOF
