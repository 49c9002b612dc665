#!/bin/sh
# Whether a lead's work keeps its cost as branch-like rounds pile up: a
# generated tree of 5,000 files of 2 KB installed from git, and ROUNDS then
# twice ROUNDS rounds, each two specs of ten files sealed from the round's
# first seal (the tree restored in between), `converge_all(apply=True)` and
# `seal()`. At each count two calls are timed in the core, each on the
# project copied back before each run: one more round's
# `converge_all(apply=True)` (its two specs sealed from HEAD), and the same
# call bringing in a spec forked before the first round (ten files sealed
# on the installed seal, HEAD restored after it); at twice ROUNDS also a
# spec forked before round ROUNDS (sealed on the seal HEAD held after ROUNDS
# rounds). The git peer is a repository of the same tree and rounds (two
# branches merged into main per round), packed by `git gc`, merging the
# round's two branches, and the fork's branch.
#
# Prints each call's time at both counts and the ratio; the goals are a
# round within 1.3 and the old fork within 2.2.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_rounds.sh [rounds]
# (rounds default to 50).
set -eu

. "$(dirname "$0")/pycall.sh"

run_python "$work" "$@" <<'EOF_PY'
import os, random, subprocess, sys
import _native
from pycall import (GIT_ENV, change_files, core_copied_back_ms, generate_tree, git, git_init, git_pack, head_commit,
                    process_runs, ratio, settle, wait_for_quiet)

build, work = sys.argv[1], sys.argv[2]
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 50
FILES, ROUND_FILES = 5_000, 10
RUNS, WARMUP = 5, 1
os.environ.update(GIT_ENV)  # the merge commits


def seal_specs_from(repo, root, start, specs, mark):
    """Each spec of `specs` (name to its files, relative to `root`) seals
    its files changed, from seal `start`."""
    for k, (name, files) in enumerate(specs.items()):
        repo.add_spec(id=name, title=name)
        repo.restore(start)
        change_files([os.path.join(root, f) for f in files], mark)
        repo.seal(name, agent_id=f"agent-{k}", agent_type="agent", spec_id=name, status="complete")


def branches_from(groot, start, specs, mark):
    """The git peer: a branch per spec off commit `start`; main checked out."""
    for name, files in specs.items():
        git(groot, "checkout", "-q", "-b", name, start)
        change_files([os.path.join(groot, f) for f in files], mark)
        git(groot, "commit", "-q", "-a", "-m", name)
    git(groot, "checkout", "-q", "main")


def newest(repo):
    return repo.log(limit=1)[0]["id"]


class Project:
    """The zelk project and its git peer, grown round by round; each spec
    changes files no other spec changed."""

    def __init__(self, name):
        self.root, self.groot = os.path.join(work, name), os.path.join(work, name + ".git")
        self.files = [os.path.relpath(p, self.root) for p in generate_tree(self.root, FILES, random.Random(7), 2_000)]
        subprocess.run(["cp", "-a", self.root, self.groot], check=True)
        for root in (self.root, self.groot):
            git_init(root)
            git(root, "add", "-A")
            git(root, "commit", "-q", "-m", "base")
        git(self.groot, "branch", "-m", "main")
        _native.Repository.install(self.root)
        self.repo = _native.Repository.open(self.root)
        self.installed, self.base_commit = newest(self.repo), head_commit(self.groot)
        self.rounds = 0
        self.halfway = None  # HEAD and git's main after ROUNDS rounds

    def specs(self, names):
        """Names to files, each spec taking the next files of the tree."""
        taken = {}
        for name in names:
            taken[name], self.files = self.files[:ROUND_FILES], self.files[ROUND_FILES:]
        return taken

    def grow(self, rounds):
        while self.rounds < rounds:
            r = self.rounds
            specs = self.specs([f"r{r}a", f"r{r}b"])
            seal_specs_from(self.repo, self.root, newest(self.repo), specs, r)
            assert self.repo.converge_all(apply=True)["applied"]
            self.repo.seal(f"round {r}")
            branches_from(self.groot, head_commit(self.groot), specs, r)
            git(self.groot, "merge", "-q", "--no-edit", *specs)
            self.rounds += 1
            if self.rounds == ROUNDS:
                self.halfway = (newest(self.repo), head_commit(self.groot))


def one_round(project, repo, root, groot):
    """Two more specs from HEAD; git's peer merges their branches."""
    specs = project.specs(["next-a", "next-b"])
    seal_specs_from(repo, root, newest(repo), specs, 10_000)
    branches_from(groot, head_commit(groot), specs, 10_000)
    return "git merge -q --no-edit next-a next-b"


def fork_from(project, repo, root, groot, seal, commit):
    """A spec sealed on `seal` (git's branch off `commit`), HEAD restored
    after it."""
    head = newest(repo)
    specs = project.specs(["early"])
    seal_specs_from(repo, root, seal, specs, 20_000)
    repo.restore(head)
    branches_from(groot, commit, specs, 20_000)
    return "git merge -q --no-edit early"


def old_fork(project, repo, root, groot):
    return fork_from(project, repo, root, groot, project.installed, project.base_commit)


def halfway_fork(project, repo, root, groot):
    return fork_from(project, repo, root, groot, *project.halfway)


def timed(project, case):
    """`case` set up on a copy of the project and of its peer; then
    converge_all(apply=True) timed there (the copy put back before each
    run) against git's merge."""
    root, groot = project.root + ".case", project.groot + ".case"
    for source, target in ((project.root, root), (project.groot, groot)):
        subprocess.run(["rm", "-rf", target], check=True)
        subprocess.run(["cp", "-a", source, target], check=True)
    files = project.files
    git_merge = case(project, _native.Repository.open(root), root, groot)
    project.files = files
    settle(root)
    pristine = root + ".pristine"
    subprocess.run(["cp", "-a", root, pristine], check=True)
    git_pack(groot)
    tip = head_commit(groot)

    def reset():
        git(groot, "reset", "-q", "--hard", tip)
        settle(groot)

    load = wait_for_quiet()
    zelk = core_copied_back_ms(build, pristine, root, "converge_all", RUNS, WARMUP)
    peer = process_runs(build, ["sh", "-c", f"cd {groot} && {git_merge}"], RUNS, before=reset)[0]
    subprocess.run(["rm", "-rf", root, pristine, groot], check=True)
    return zelk, peer, load


CASES = [("one more round", one_round), ("a spec forked before the first round", old_fork)]
HALFWAY = f"a spec forked before round {ROUNDS}"

project = Project("rounds")
results = {}
for rounds in (ROUNDS, 2 * ROUNDS):
    project.grow(rounds)
    settle(project.root)
    for label, case in CASES:
        results[(label, rounds)] = timed(project, case)
results[HALFWAY] = timed(project, halfway_fork)

print(f"{FILES} files of 2 KB; {ROUNDS} and {2 * ROUNDS} rounds of two specs of {ROUND_FILES} files each, sealed from"
      " the round's first seal, converged and sealed.\n")
print(f"| `converge_all(apply=True)` of | core at {ROUNDS} (ms) | core at {2 * ROUNDS} (ms) | ratio |"
      f" git at {ROUNDS} (ms) | git at {2 * ROUNDS} (ms) | git ratio | core / git at {2 * ROUNDS} | loads |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---|")
for label, _ in CASES:
    (z1, g1, l1), (z2, g2, l2) = results[(label, ROUNDS)], results[(label, 2 * ROUNDS)]
    print(f"| {label} | {z1:.1f} | {z2:.1f} | {ratio(z2, z1):.2f} | {g1:.1f} | {g2:.1f} | {ratio(g2, g1):.2f} |"
          f" {ratio(z2, g2):.2f} | {l1:.1f}, {l2:.1f} |")
zelk, peer, load = results[HALFWAY]
print(f"| {HALFWAY} | | {zelk:.1f} | | | {peer:.1f} | | {ratio(zelk, peer):.2f} | {load:.1f} |")
EOF_PY
