#!/bin/sh
# Reading the links between seals stays linear in their number. Two parts:
#
# - One seal carrying many links: in a chain of 40,002 seals of the empty
#   tree, the newest seal carries made-from links to the N seals below its
#   parent (a lead's seal that took in the line of every agent of a large
#   team), N = 0, 5,000 and 40,000. `log_all()` in the core against
#   `git log --format=%H` over as many commits; the goal is the time at
#   40,000 within 8x the time at 5,000, and the links' own time (over the
#   chain alone) is shown to grow as their number does.
# - A ledger of 300,000 links: a project of 1,000 files with a history of
#   6,000 seals by 100 specs (as bench_context.sh makes it), whose ledger
#   (`.zelk/links.json`) is then given 300,000 made-from links: each of the
#   60 newest seals of HEAD's line linked to 5,000 seals below it (leads'
#   seals that each took in a large team's lines). `log_all()`,
#   `diverged_branches()`, `converge_all()` (the dry run), `context()`,
#   `push()` (to a directory remote that holds everything already) and a
#   spec's `seal()` of one changed file (the project copied back before each
#   run, untimed), each in the core, first without the ledger and then with
#   it. The git peers: `git log --all --format=%H` over 6,000 commits with
#   one changed file each (packed) for the walks, `git push` of nothing to
#   a bare repository, `git commit -a` of one changed file in a repository
#   of the same tree. The goal is each call within 10 s with the ledger.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_links.sh
set -eu

. "$(dirname "$0")/pycall.sh"

run_python "$work" <<'PY'
import json, os, random, shutil, sys
import _native
from pycall import (GIT_ENV, change_files, core_copied_back_ms, core_ms, generate_tree, git, git_init, git_ms,
                    git_pack, process_runs, ratio, settle, timer, wait_for_quiet)

build, work = sys.argv[1:]
os.environ.update(GIT_ENV)  # git's commits
ONE_SEAL = (5_000, 40_000)
LINKED_SEALS, PER_SEAL, SEALS, SPECS, FILES = 60, 5_000, 6_000, 100, 1_000
SPEC = f"spec-{(SEALS - 1) % SPECS}"  # the spec of HEAD's seal
SEAL_RUNS, SEAL_WARMUP = 5, 1


def line_of_head(project):
    """The seal ids of HEAD's parent chain, newest first."""
    return [s["id"] for s in _native.Repository.open(project).log()]


def write_ledger(project, links):
    """The store's ledger holding `links`, (seal, head) pairs, laid out as
    the store writes it."""
    with open(os.path.join(project, ".zelk", "links.json"), "w") as f:
        json.dump({"made_from": [{"seal": seal, "head": head} for seal, head in links]}, f, indent=2)


print(f"One seal carrying many links, in a chain of {ONE_SEAL[-1] + 2:,} seals: `log_all()` (core) against"
      " `git log --format=%H` over as many commits.\n")
print("| links | log_all: core (ms) | the links' own (ms) | git (ms) | / git | load |")
print("|---:|---:|---:|---:|---:|---:|")
project, peer = os.path.join(work, "one"), os.path.join(work, "git-one")
timer(build, "history", project, ONE_SEAL[-1] + 2, 0, "none")
line = line_of_head(project)
timer(build, "git-history", peer, ONE_SEAL[-1] + 2, "none")
git_pack(peer)
one_seal = {}
for n in (0, *ONE_SEAL):
    write_ledger(project, [(line[0], below) for below in line[2:n + 2]])
    load = wait_for_quiet()
    one_seal[n] = core_ms(build, project, "log_all")
    g = git_ms(build, peer, "log", "--format=%H")
    print(f"| {n:,} | {one_seal[n]:.1f} | {one_seal[n] - one_seal[0]:.1f} | {g:.1f} | {ratio(one_seal[n], g):.2f} |"
          f" {load:.1f} |", flush=True)
shutil.rmtree(project)
small, large = ONE_SEAL
print(f"\nAt {large:,} links / at {small:,}: {ratio(one_seal[large], one_seal[small]):.2f} (goal: within 8); the links'"
      f" own time {ratio(one_seal[large] - one_seal[0], one_seal[small] - one_seal[0]):.2f} (linear: 8)\n")

# The project, its remote, the git peers, and a pristine copy with one
# file changed that each seal starts from.
project = os.path.join(work, "ledger")
paths = generate_tree(project, FILES, random.Random(FILES), 2_000)
timer(build, "reports", project, SEALS, SPECS)
origin = os.path.join(work, "origin")
_native.Repository.remote_init(origin)
_native.Repository.open(project).remote_add("origin", origin)
git_init(project)
git(project, "add", "-A")
git(project, "commit", "-q", "-m", "work")
walk_peer, bare = os.path.join(work, "git-walk"), os.path.join(work, "git-bare")
timer(build, "git-history", walk_peer, SEALS)
git_pack(walk_peer)
git(work, "clone", "-q", "--bare", walk_peer, bare)
touched = paths[1]

line = line_of_head(project)
links = [(line[i], line[i + k]) for i in range(LINKED_SEALS) for k in range(2, PER_SEAL + 2)]

WALK = ("git log --all --format=%H", ["log", "--all", "--format=%H"])
CALLS = [("log_all()", "log_all", WALK), ("diverged_branches()", "diverged_branches", WALK),
         ("converge_all()", "converge_all_dry", WALK), ("context()", "context", WALK),
         ("push()", "push", ("git push (nothing to send)", ["push", "-q", bare, "main"])),
         (f"seal() for {SPEC}", f"seal_for:{SPEC}", ("git commit -a", None))]


def measure(ledger):
    """Each call's core time, the project with or without the ledger; the
    seal's, of a file changed now, on copies of the project as it stands."""
    if ledger:
        write_ledger(project, links)
    change_files(paths[:1], int(ledger))
    _native.Repository.open(project).push()  # the remote holds everything, the ledger too
    settle(project)
    pristine = project + ".pristine"
    shutil.rmtree(pristine, ignore_errors=True)
    shutil.copytree(project, pristine, symlinks=True)
    times = {}
    for name, call, _ in CALLS:
        wait_for_quiet()
        times[name] = (core_copied_back_ms(build, pristine, project, call, SEAL_RUNS, SEAL_WARMUP)
                       if call.startswith("seal_for:") else core_ms(build, project, call))
    return times


without = measure(False)
load = wait_for_quiet()
with_links = measure(True)
print(f"A ledger of {len(links):,} links ({PER_SEAL:,} on each of {LINKED_SEALS} seals) over {SEALS:,} seals by"
      f" {SPECS} specs, {FILES:,} files (core).\n")
print("| call | no ledger (ms) | with the ledger (ms) | with / without | git peer | git (ms) | with / git | load |")
print("|---|---:|---:|---:|---|---:|---:|---:|")
for name, call, (peer, args) in CALLS:
    if args is None:
        g = process_runs(build, ["git", "-C", project, "commit", "-q", "-am", "work"],
                         before=lambda: change_files([touched], 2))[0]
    else:
        g = git_ms(build, walk_peer, *args)
    print(f"| `{name}` | {without[name]:.1f} | {with_links[name]:.1f} | {ratio(with_links[name], without[name]):.2f} |"
          f" `{peer}` | {g:.1f} | {ratio(with_links[name], g):.2f} | {load:.1f} |", flush=True)
print("\nGoal: each call within 10,000 ms with the ledger.")
PY
