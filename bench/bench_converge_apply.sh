#!/bin/sh
# Applying the convergence of two specs, against git merging the same
# branch: a generated tree (5,000 files of 2 KB by default) sealed as the
# base, then two specs that each changed 200 of its files on that base (the
# tree restored in between): 150 of their own and 50 both changed, one
# rewriting the first line and the other the last, so every shared file
# merges cleanly. The spec sealed last stays on the main line and is the
# base of the run; `converge_all(apply=True)` merges the other into it and
# writes the result: 350 files, of which the 150 the main line lacks and
# the 50 merged ones change in the working tree.
#
# The call is timed as the core runs it (zelk_call_timer core, in a process
# of its own, the project copied back to its state before the run, untimed,
# ahead of each run), and its instructions are counted under callgrind
# (the call alone, toggled on its entry), which the machine's load does not
# change. With BEFORE=<another build directory> the same call of that build
# is measured on the same project, so that a change's cost shows as the
# ratio of the two (the checks a write makes before its first write against
# the call as it stood before them). git's peer is `git merge -q --no-edit`
# of the other spec's branch, reset to its tip before each run. Each side
# finds its project as a user's: zelk's working state looked at once, git's
# history packed by `git gc`, and each tree on disk and not written within
# the second of the call (pycall.settle).
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> [BEFORE=<build dir>]
#        [BENCH_INSTRUCTIONS=0] bench/bench_converge_apply.sh [sizes...]
# (sizes default to 5000).
set -eu

. "$(dirname "$0")/pycall.sh"

BEFORE=${BEFORE:+$(cd "$BEFORE" && pwd)}
run_python "$work" "${BEFORE:-}" "${BENCH_INSTRUCTIONS:-1}" "$@" <<'EOF'
import os, random, re, subprocess, sys
import _native
from pycall import (GIT_ENV, commit_branches_on_one_base, copy_back, core_copied_back_ms, generate_tree, git,
                    git_pack, head_commit, process_runs, ratio, rewrite_line, seal_specs_on_one_base, settle,
                    wait_for_quiet)

build, work, before, count_instructions = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
sizes = [int(s) for s in sys.argv[5:]] or [5000]
OWN, SHARED = 150, 50
FILE_BYTES = 2_000
os.environ.update(GIT_ENV)
RUNS, WARMUP = 5, 1
BUILDS = [("after", build)] + ([("before", before)] if before else [])


def spec_files(paths):
    """Each spec's own files and the files both change, spread over the tree."""
    spread = paths[::len(paths) // (2 * OWN + SHARED)]
    return [(spread[:OWN], spread[2 * OWN:2 * OWN + SHARED]), (spread[OWN:2 * OWN], spread[2 * OWN:2 * OWN + SHARED])]


def edit(files, k):
    own, shared = files
    for path in own:
        rewrite_line(path, 0, b"# spec %d's own change" % k)
    for path in shared:
        rewrite_line(path, 0 if k == 0 else -1, b"# spec %d's change" % k)


def instructions(timer_build, pristine, root):
    """Millions of instructions of the call alone, under callgrind."""
    copy_back(pristine, root, timer_build)
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                           "--toggle-collect=zelk::converge::converge_all*",
                           os.path.join(timer_build, "zelk_call_timer"), "core", root, "converge_all", "1"],
                          check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, universal_newlines=True)
    # The timer runs the call in a child of its own: each process reports.
    return sum(int(n) for n in re.findall(r"Collected : (\d+)", done.stderr)) / 1e6


def measure(files):
    results = {}
    root = os.path.join(work, f"zelk{files}")
    changes = spec_files(generate_tree(root, files, random.Random(files), FILE_BYTES))
    seal_specs_on_one_base(root, changes, edit)
    report = _native.Repository.open(root).converge_all()
    assert report["is_clean"] and len(report["merges"]) == 1, report.get("escalations")
    pristine = root + ".pristine"
    subprocess.run(["cp", "-a", root, pristine], check=True)
    for name, timer_build in BUILDS:
        if count_instructions:
            results[name + "_minstr"] = instructions(timer_build, pristine, root)
        results["load_" + name] = wait_for_quiet()
        results[name] = core_copied_back_ms(timer_build, pristine, root, "converge_all", RUNS, WARMUP)
    subprocess.run(["rm", "-rf", root, pristine], check=True)

    groot = os.path.join(work, f"git{files}")
    commit_branches_on_one_base(groot, spec_files(generate_tree(groot, files, random.Random(files), FILE_BYTES)), edit)
    git_pack(groot)
    tip = head_commit(groot)

    def reset():
        git(groot, "reset", "-q", "--hard", tip)
        settle(groot)

    results["git"] = process_runs(build, ["git", "-C", groot, "merge", "-q", "--no-edit", "spec0"], runs=RUNS,
                                  before=reset)[0]
    subprocess.run(["rm", "-rf", groot], check=True)
    return results


print(f"Two specs, each changed {OWN + SHARED} files ({SHARED} of them both); files of {FILE_BYTES} bytes.\n")
print("| files | build | core (ms) | instructions (M) | git merge (ms) | core / git | load |")
print("|---:|---|---:|---:|---:|---:|---:|")
for files in sizes:
    m = measure(files)
    for name, _ in BUILDS:
        minstr = f"{m[name + '_minstr']:.0f}" if count_instructions else "-"
        print(f"| {files} | {name} | {m[name]:.1f} | {minstr} | {m['git']:.1f} | {ratio(m[name], m['git']):.2f} |"
              f" {m['load_' + name]:.1f} |", flush=True)
    if before:
        line = f"\n{files} files: after / before, time {ratio(m['after'], m['before']):.2f}"
        if count_instructions:
            line += f", instructions {ratio(m['after_minstr'], m['before_minstr']):.2f}"
        print(line + ".", flush=True)
EOF
