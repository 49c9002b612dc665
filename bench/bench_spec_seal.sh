#!/bin/sh
# What a spec's seal costs when HEAD holds a seal for no spec, against one
# whose spec's head is HEAD: the first must ask whether any other head holds
# HEAD's seal (walking down from every spec head as far as the lines part,
# through the merge links of every spec record) before it chains onto the
# spec's head and records the seal it leaves behind. The project is a tree
# of 1,000 files with a history of 6,000 seals by 100 specs and eight
# agents (every fifth seal for no spec; twenty specs with a branch of two
# seals off the main line), as bench_context.sh makes it. Each run seals
# one changed file for the spec whose seal is HEAD's, on the project copied
# back first (untimed), in the core; `git commit -a` of one changed file in
# a repository of the same tree is the peer.
#
# Prints the core's median time for each case, git's, and the ratio of the
# two cases; the goal is a ratio within 1.3.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_spec_seal.sh
set -eu

. "$(dirname "$0")/pycall.sh"

run_python "$work" <<'PY'
import os, random, shutil, sys
from pycall import (GIT_ENV, change_files, core_copied_back_ms, generate_tree, git, git_init, process_runs, ratio,
                    settle, timer, wait_for_quiet)

build, work = sys.argv[1:]
os.environ.update(GIT_ENV)  # git's commits
FILES, SEALS, SPECS = 1_000, 6_000, 100
SPEC = f"spec-{(SEALS - 1) % SPECS}"  # the spec of HEAD's seal
RUNS, WARMUP = 7, 1


def project_with_history(name, plain_seal_on_head):
    """The project, git's peer in the same directory, and a pristine copy
    with one file changed, which each run starts from."""
    project = os.path.join(work, name)
    paths = generate_tree(project, FILES, random.Random(FILES), 2_000)
    timer(build, "reports", project, SEALS, SPECS)
    if plain_seal_on_head:
        change_files(paths[:1], 0)
        timer(build, "core", project, "seal", 1)
    git_init(project)
    git(project, "add", "-A")
    git(project, "commit", "-q", "-m", "work")
    change_files(paths[1:2], 1)
    settle(project)
    pristine = project + ".pristine"
    shutil.copytree(project, pristine, symlinks=True)
    return project, pristine, paths[2]


print(f"Files: {FILES}, seals: {SEALS}, spec heads: {SPECS}; a seal of one changed file for {SPEC}.\n")
print("| HEAD holds | spec seal: core (ms) | git commit -a (ms) | / git | load |")
print("|---|---:|---:|---:|---:|")
times = {}
for case, plain in (("the spec's own seal", False), ("a seal for no spec", True)):
    project, pristine, touched = project_with_history("plain" if plain else "own", plain)
    load = wait_for_quiet()
    times[plain] = core_copied_back_ms(build, pristine, project, f"seal_for:{SPEC}", RUNS, WARMUP)
    git_commit = process_runs(build, ["git", "-C", project, "commit", "-q", "-am", "work"], RUNS,
                              before=lambda: change_files([touched], 2))[0]
    print(f"| {case} | {times[plain]:.1f} | {git_commit:.1f} | {ratio(times[plain], git_commit):.2f} |"
          f" {load:.1f} |", flush=True)
print(f"\nA seal for no spec on HEAD / the spec's own seal on HEAD: {ratio(times[True], times[False]):.2f}")
PY
