#!/bin/sh
# Whether the calls that read every spec slow down as finished specs pile
# up: the same six new specs converged on a fresh history and on one after
# ROUNDS rounds of a lead's work. The project is a generated tree of 5,000
# files of 2 KB, installed from git; a round is two specs of ten files each
# sealed apart on HEAD (the tree restored in between),
# `converge_all(apply=True)`, `seal()` and `finish()`. Then six specs of 20
# files each are sealed apart on HEAD, and timed: `converge_all(apply=True)`
# (the project copied back before each run), its dry run,
# `diverged_branches()` and `context()`, each in the core (zelk_call_timer,
# the result not converted) and, for the calls that write nothing, as a warm
# Python call (bench/pycall.py). The git peer is a repository of the same
# tree and rounds (two branches merged into main per round), its history
# packed by `git gc`, merging the six branches one after another.
#
# Prints, per call, the time on each history and the ratio of the two; the
# goal is each ratio within 1.3.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_finished_specs.sh [rounds]
# (rounds default to 100).
set -eu

. "$(dirname "$0")/pycall.sh"

run_python "$work" "$@" <<'EOF'
import os, random, subprocess, sys
import _native
from pycall import (GIT_ENV, change_files, copy_back, core_copied_back_ms, core_ms, generate_tree, git, git_init,
                    git_pack, head_commit, process_runs, python_ms, ratio, settle, wait_for_quiet)

build, work = sys.argv[1], sys.argv[2]
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 100
FILES, ROUND_FILES, NEW_SPECS, NEW_FILES = 5_000, 10, 6, 20
os.environ.update(GIT_ENV)  # the merge commits
# converge_all(apply=True) copies the whole project back before each run.
APPLY_RUNS, APPLY_WARMUP = 5, 1


class Files:
    """The files each spec changes, taken in turn from the tree so that no
    two specs touch the same file."""

    def __init__(self, paths):
        self.paths, self.cursor = paths, 0

    def take(self, count):
        taken = self.paths[self.cursor:self.cursor + count]
        self.cursor += count
        return taken


def zelk_project(root, rounds):
    paths = generate_tree(root, FILES, random.Random(7), 2_000)
    git_init(root)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    _native.Repository.install(root)
    repo = _native.Repository.open(root)
    files = Files(paths)

    def seal_specs_on_head(names, count, round_no):
        start = repo.log(limit=1)[0]["id"]
        for k, name in enumerate(names):
            repo.add_spec(id=name, title=name)
            repo.restore(start)
            change_files(files.take(count), round_no)
            repo.seal(name, agent_id=f"agent-{k}", agent_type="agent", spec_id=name, status="complete")

    for r in range(rounds):
        seal_specs_on_head([f"r{r}a", f"r{r}b"], ROUND_FILES, r)
        assert repo.converge_all(apply=True)["applied"]
        repo.seal(f"round {r}")
        repo.finish()
    seal_specs_on_head([f"new{k}" for k in range(NEW_SPECS)], NEW_FILES, rounds)
    report = repo.converge_all()
    assert report["is_clean"] and len(report["merges"]) == NEW_SPECS - 1, report
    settle(root)


def git_project(root, rounds):
    paths = generate_tree(root, FILES, random.Random(7), 2_000)
    git_init(root)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    files = Files(paths)

    def branches_on_head(names, count, round_no):
        start = head_commit(root)
        for name in names:
            git(root, "checkout", "-q", "-b", name, start)
            change_files(files.take(count), round_no)
            git(root, "commit", "-q", "-a", "-m", name)
        git(root, "checkout", "-q", start)

    git(root, "branch", "-m", "main")
    for r in range(rounds):
        branches_on_head([f"r{r}a", f"r{r}b"], ROUND_FILES, r)
        git(root, "checkout", "-q", "main")
        git(root, "merge", "-q", "--no-edit", f"r{r}a", f"r{r}b")
    branches_on_head([f"new{k}" for k in range(NEW_SPECS)], NEW_FILES, rounds)
    git(root, "checkout", "-q", "-B", "merged", f"new{NEW_SPECS - 1}")
    git_pack(root)
    settle(root)


def git_merges_ms(root):
    tip = head_commit(root)
    merges = "; ".join(f"git merge -q --no-edit new{k}" for k in range(NEW_SPECS - 1))

    def reset():
        git(root, "reset", "-q", "--hard", tip)
        settle(root)

    return process_runs(build, ["sh", "-c", f"cd {root} && {merges}"], before=reset)[0]


CALLS = [("converge_all(apply=True)", "converge_all", None),
         ("converge_all() (dry run)", "converge_all_dry", "repo.converge_all()"),
         ("diverged_branches()", "diverged_branches", "repo.diverged_branches()"),
         ("context()", "context", "repo.context()")]


def measure(rounds):
    root = os.path.join(work, f"zelk{rounds}")
    zelk_project(root, rounds)
    pristine = root + ".pristine"
    subprocess.run(["cp", "-a", root, pristine], check=True)
    groot = os.path.join(work, f"git{rounds}")
    git_project(groot, rounds)
    results = {"load": wait_for_quiet()}
    for label, timer_call, python_call in CALLS:
        if python_call is None:
            results[label] = (core_copied_back_ms(build, pristine, root, timer_call, APPLY_RUNS, APPLY_WARMUP), None)
            copy_back(pristine, root, build)
        else:
            results[label] = (core_ms(build, root, timer_call), python_ms(root, python_call))
    results["git"] = git_merges_ms(groot)
    subprocess.run(["rm", "-rf", root, pristine, groot], check=True)
    return results


fresh, grown = measure(0), measure(ROUNDS)
print(f"{FILES} files of 2 KB; six specs of {NEW_FILES} files each, on a fresh history and after {ROUNDS} rounds"
      f" (two specs of {ROUND_FILES} files converged, sealed and finished per round); loads"
      f" {fresh['load']:.1f} and {grown['load']:.1f}.\n")
print(f"| call | core fresh (ms) | core after {ROUNDS} (ms) | core ratio | Python fresh (ms) |"
      f" Python after {ROUNDS} (ms) | Python ratio |")
print("|---|---:|---:|---:|---:|---:|---:|")
for label, _, _ in CALLS:
    (core0, py0), (core1, py1) = fresh[label], grown[label]
    python = (f"{py0:.1f} | {py1:.1f} | {ratio(py1, py0):.2f}" if py0 is not None else "| |")
    print(f"| `{label}` | {core0:.1f} | {core1:.1f} | {ratio(core1, core0):.2f} | {python} |")
print(f"| git's {NEW_SPECS - 1} merges | {fresh['git']:.1f} | {grown['git']:.1f} | {ratio(grown['git'], fresh['git']):.2f}"
      " | | | |")
apply = "converge_all(apply=True)"
print(f"\n`{apply}` in the core against git's merges: {ratio(fresh[apply][0], fresh['git']):.2f} fresh,"
      f" {ratio(grown[apply][0], grown['git']):.2f} after {ROUNDS} rounds.")
EOF
