#!/bin/sh
# Converging all specs, with apply, against git merging the same branches
# one after another: ten specs that each changed 50 files of a generated
# tree (5,000 and 50,000 files of 2 KB each, so that the changed files are
# the same bytes at every size), a fifth of each spec's files shared with
# the next spec (a spec rewrites the first line of its own files and the
# last line of the shared ones, so every merge is clean), against `git
# merge` of the ten branches into one, one after another, in a git
# repository of the same tree. Prints a Markdown table of median times,
# peak resident sets and the ratios zelk / git, then how time and memory
# grew from the smallest tree to the largest: with the same changes they
# should follow the changed files, not the tree.
#
# zelk's time is a whole PyPy process that opens the project and calls
# `Repository.converge_all(apply=True)` (its report converted), beside the
# core's own time for the same call in a process of its own
# (zelk_call_timer); git's is one shell process running the ten merges.
# The call's own peak is the process's peak resident set less that of a
# process that only opens the project (the interpreter and the module). The
# project is put back to its state before the run (untimed) ahead of each
# run on both sides: applying moves heads and writes files. Each side finds
# it as a user's: zelk's working state looked at once, git's history packed
# by `git gc`, and each tree on disk and not written within the second of
# the call (pycall.settle).
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_converge_all.sh [sizes...]
# (sizes default to 5000 50000).
set -eu

. "$(dirname "$0")/pycall.sh"

run_python "$work" "$@" <<'EOF'
import os, random, subprocess, sys
import _native
from pycall import (GIT_ENV, commit_branches_on_one_base, copy_back, core_copied_back_ms, generate_tree, git,
                    git_pack, head_commit, process_runs, ratio, rewrite_line, seal_specs_on_one_base, settle,
                    wait_for_quiet)

build, work, sizes = sys.argv[1], sys.argv[2], [int(s) for s in sys.argv[3:]]
sizes = sizes or [5000, 50000]
SPECS, CHANGED, SHARED = 10, 50, 10
FILE_BYTES = 2_000
os.environ.update(GIT_ENV)  # the merge commits
# Every run copies the whole project back first: fewer runs than the
# other benchmarks take.
RUNS, WARMUP = 3, 1
OPEN = "import _native, sys; repo = _native.Repository.open(sys.argv[1])"
CALL = OPEN + "; repo.converge_all(apply=True)"


def spec_files(paths):
    """Each spec's own CHANGED - SHARED files, spread evenly over the tree,
    and the first SHARED files of the next spec."""
    step = len(paths) // (SPECS * (CHANGED - SHARED))
    spread = paths[::step]
    own = [spread[k * (CHANGED - SHARED):(k + 1) * (CHANGED - SHARED)] for k in range(SPECS)]
    return [(own[k], own[(k + 1) % SPECS][:SHARED]) for k in range(SPECS)]


def edit(files, k):
    """A spec rewrites the first line of its own files and the last line of
    those it shares with the next spec, so that no two edits of a file
    touch the same or neighbouring lines."""
    own, shared = files
    for path in own:
        rewrite_line(path, 0, b"# spec %d's first line" % k)
    for path in shared:
        rewrite_line(path, -1, b"# spec %d's last line" % k)


def measure(files):
    results = {}
    for side in ("zelk", "git"):
        root = os.path.join(work, f"{side}{files}")
        paths = generate_tree(root, files, random.Random(files), FILE_BYTES)
        changes = spec_files(paths)
        if side == "zelk":
            seal_specs_on_one_base(root, changes, edit)
            report = _native.Repository.open(root).converge_all()
            assert report["is_clean"] and len(report["merges"]) == SPECS - 1, (
                report["merge_order"], [m for m in report["merges"] if not m["clean"]], report.get("escalations"))
            pristine = root + ".pristine"
            subprocess.run(["cp", "-a", root, pristine], check=True)
            results["load"] = wait_for_quiet()
            results["python"], results["python_mib"] = process_runs(
                build, [sys.executable, "-c", CALL, root], runs=RUNS, before=lambda: copy_back(pristine, root, build))
            results["open_mib"] = process_runs(build, [sys.executable, "-c", OPEN, root], runs=RUNS)[1]
            results["core"] = core_copied_back_ms(build, pristine, root, "converge_all", RUNS, WARMUP)
            subprocess.run(["rm", "-rf", pristine], check=True)
        else:
            commit_branches_on_one_base(root, changes, edit)
            git(root, "checkout", "-q", "-b", "merged", f"spec{SPECS - 1}")
            git_pack(root)
            tip = head_commit(root)
            merges = "; ".join(f"git merge -q --no-edit spec{k}" for k in range(SPECS - 1))

            def reset():
                git(root, "reset", "-q", "--hard", tip)
                settle(root)

            results["git"], results["git_mib"] = process_runs(
                build, ["sh", "-c", f"cd {root} && {merges}"], runs=RUNS, before=reset)
        subprocess.run(["rm", "-rf", root], check=True)
    return results


print(f"{SPECS} specs, each changed {CHANGED} files, {SHARED} of them shared with the next spec;"
      f" files of {FILE_BYTES} bytes.\n")
print("| files | core (ms) | Python process (ms) | git merges (ms) | core / git | Python / git |"
      " Python peak (MiB) | call's own peak (MiB) | git peak (MiB) | load |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
rows = {}
for files in sizes:
    m = rows[files] = measure(files)
    m["own_mib"] = m["python_mib"] - m["open_mib"]
    print(f"| {files} | {m['core']:.1f} | {m['python']:.1f} | {m['git']:.1f} | {ratio(m['core'], m['git']):.2f} |"
          f" {ratio(m['python'], m['git']):.2f} | {m['python_mib']:.1f} | {m['own_mib']:.1f} | {m['git_mib']:.1f} |"
          f" {m['load']:.1f} |", flush=True)
if len(rows) > 1:
    small, large = rows[min(rows)], rows[max(rows)]
    print(f"\nFrom {min(rows)} to {max(rows)} files, the same changes: core time x{ratio(large['core'], small['core']):.2f},"
          f" git time x{ratio(large['git'], small['git']):.2f}, the call's own peak"
          f" x{ratio(large['own_mib'], small['own_mib']):.2f} ({small['own_mib']:.1f} to {large['own_mib']:.1f} MiB).")
EOF
