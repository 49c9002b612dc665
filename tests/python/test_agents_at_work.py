"""Agents at work as a team runs them: on each clone, two specs seal in
turn in one working tree, each on files of its own and on its own line of
one shared file; clones push, and where a push is refused they follow the
road the refused pull names, converging and sealing. Whatever the order,
no spec's last word on its files is ever lost: every run either ends with
every clone holding each spec's last version and nothing left diverged,
or stops at an escalation, which writes nothing."""

import os
import random
import re

import pytest

import gitrepo
from _native import Repository, ZelkError
from project_files import read, remove, write

GAP = "--\n--\n--\n"  # lines between the specs' lines of the shared file


def shared_text(lines):
    return "".join(f"{spec_id}: {value}\n{GAP}" for spec_id, value in sorted(lines.items()))


class Escalated(Exception):
    pass


class Team:
    def __init__(self, tmp_path, clones, seed):
        self.rnd = random.Random(seed)
        self.specs = [f"s{i}" for i in range(2 * clones)]
        self.owner = {spec_id: i // 2 for i, spec_id in enumerate(self.specs)}
        self.files = {f"{spec_id}.py": f"# {spec_id}\n" for spec_id in self.specs}
        self.lines = {spec_id: "0" for spec_id in self.specs}
        first = tmp_path / "c0"
        repo = gitrepo.installed(first, {**self.files, "shared.txt": shared_text(self.lines)})
        origin = str(tmp_path / "origin")
        Repository.remote_init(origin)
        repo.remote_add("origin", origin)
        for spec_id in self.specs:
            repo.add_spec(id=spec_id, title=spec_id)
        repo.push()
        self.clones = [(first, repo)]
        for i in range(1, clones):
            path = tmp_path / f"c{i}"
            os.makedirs(path)
            clone = Repository.init(str(path))
            clone.remote_add("origin", origin)
            clone.pull()
            self.clones.append((path, clone))

    def work(self, step):
        """One spec of a random clone writes, deletes or changes back its
        file, or moves its line of the shared file, and seals."""
        i = self.rnd.randrange(len(self.clones))
        path, repo = self.clones[i]
        spec_id = self.rnd.choice([s for s in self.specs if self.owner[s] == i])
        kind, name = self.rnd.random(), f"{spec_id}.py"
        if kind < 0.6:
            self.files[name] = None if kind < 0.15 else f"# {spec_id}\n" if kind < 0.3 else f"# {spec_id}\nv = {step}\n"
            if self.files[name] is not None:
                write(path, name, self.files[name])
            elif os.path.exists(os.path.join(path, name)):
                remove(path, name)
        else:
            self.lines[spec_id] = str(step)
            text = read(path, "shared.txt")
            write(path, "shared.txt", re.sub(rf"(?m)^{spec_id}: .*$", f"{spec_id}: {step}", text))
        if repo.state()["changes"]:
            repo.seal(f"{spec_id} {step}", agent_id=f"agent-{spec_id}", agent_type="agent", spec_id=spec_id,
                      status="in-progress")

    def converge(self, repo):
        report = repo.converge_all(apply=True)
        if not report["is_clean"]:
            assert not report["applied"]
            raise Escalated(report["escalations"])
        if report["applied"]:
            repo.seal("merge")

    def sync(self, i):
        """A push; where it is refused, the road the refused pull names."""
        path, repo = self.clones[i]
        try:
            repo.push()
            return
        except ZelkError as refused:
            assert "pull first" in str(refused)
        try:
            repo.pull()
        except ZelkError as refused:
            road = re.search(r"restore the (?:head of spec '[^']+', |remote's head )([0-9a-f]+)", str(refused))
            repo.restore(road.group(1))
        self.converge(repo)
        repo.push()

    def settle(self):
        for _ in range(2):
            for i, (path, repo) in enumerate(self.clones):
                self.sync(i)
                self.converge(repo)
                self.sync(i)
        for path, repo in self.clones:
            repo.pull()


@pytest.mark.parametrize("clones, seed", [(1, seed) for seed in range(12)] + [(2, seed) for seed in range(8)])
def test_no_spec_loses_its_last_word(tmp_path, clones, seed):
    team = Team(tmp_path, clones, seed)
    try:
        for step in range(25):
            if team.rnd.random() < 0.75:
                team.work(step)
            else:
                team.sync(team.rnd.randrange(clones))
        team.settle()
    except Escalated:
        return  # refused to a person, nothing written
    expected = {name: text for name, text in team.files.items()}
    for path, repo in team.clones:
        held = {name: read(path, name) if os.path.exists(os.path.join(path, name)) else None for name in expected}
        assert held == expected
        assert read(path, "shared.txt") == shared_text(team.lines)
        assert repo.state()["changes"] == [] and repo.diverged_branches() == []
