"""Agents at work as a team runs them: on each clone, specs seal in turn in
one working tree, each on files of its own and on its own line of one
shared file; clones push, and where a push is refused they follow the road
the refused pull names, converging and sealing. Whatever the order, no
spec's last word on its files is ever lost: every run either ends with
every clone holding each spec's last version and nothing left diverged,
or stops at an escalation, which writes nothing. In one working tree each
seal descends from the seal made before it, so there nothing is ever left
to merge; lines part only where a restore or a clone parts them."""

import json
import os
import random
import re
import subprocess

import pytest

import gitrepo
from _native import Repository, ZelkError
from project_files import edit, read, remove, working_files, write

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
        # A merge HEAD's seal holds already is recorded by that seal:
        # nothing is left to seal then.
        if report["applied"] and repo.state()["changes"]:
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
            # Every local seal is a spec's or a merge its specs joined:
            # convergence brings them all back, nothing is to make again.
            assert "make the changes" not in str(refused)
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


# ---- one working tree: specs s0, s1, s2 and a lead sealing in turn ---------------


def shared_ts(a, b, c):
    return f'const A = "{a}";\n\n\n\nconst B = "{b}";\n\n\n\nconst C = "{c}";\n'


class InTurn:
    """A project installed from git with `files` and specs s0, s1, s2; each
    step writes files and seals them for its spec (as "agent-<spec>", in
    progress) or, for the lead (None), for no spec."""

    def __init__(self, path, files):
        self.path = path
        self.repo = gitrepo.installed(path, files)
        for spec_id in ("s0", "s1", "s2"):
            self.repo.add_spec(id=spec_id, title=spec_id)

    def seal(self, spec_id, files):
        for rel, text in files.items():
            write(self.path, rel, text)
        if spec_id is None:
            return self.repo.seal("lead")["id"]
        return self.repo.seal(spec_id, agent_id=f"agent-{spec_id}", agent_type="agent", spec_id=spec_id,
                              status="in-progress")["id"]

    def heads(self):
        return {spec_id: self.repo.spec_head(spec_id) for spec_id in ("s0", "s1", "s2")}


def test_lines_of_one_file_sealed_in_turn_all_stand(tmp_path):
    day = InTurn(tmp_path, {"a1.py": "y = 0\n", "a2.py": "z = 0\n", "shared.ts": shared_ts(0, 0, 0)})
    day.seal("s1", {"a1.py": "y = 1\n"})
    day.seal("s2", {"shared.ts": shared_ts(0, 0, 5)})
    day.seal("s0", {"shared.ts": shared_ts(6, 0, 5)})
    day.seal("s1", {"shared.ts": shared_ts(6, 8, 5)})
    day.seal("s2", {"a2.py": "z = 2\n"})
    assert day.repo.diverged_branches() == []
    report = day.repo.converge_all(apply=True)
    assert report["is_clean"] and report["merge_order"] == [] and "files_changed" not in report
    assert read(tmp_path, "shared.ts") == shared_ts(6, 8, 5)


def test_two_specs_converged_in_one_tree_have_nothing_to_merge(tmp_path):
    day = InTurn(tmp_path, {"a0.py": "x = 0\n", "a1.py": "y = 0\n", "shared.ts": shared_ts(0, 0, 0)})
    day.seal("s0", {"a0.py": "x = 1\n"})
    day.seal("s1", {"a1.py": "y = 1\n"})
    day.seal("s0", {"shared.ts": shared_ts(1, 0, 0)})
    day.seal("s2", {"shared.ts": shared_ts(1, 0, 2)})
    day.seal("s1", {"a1.py": "y = 2\n"})
    heads = day.heads()
    report = day.repo.converge("s0", "s1")
    assert report["is_clean"] and (report["auto_merged"], report["left_only"], report["right_only"]) == ([], [], [])
    day.repo.apply_convergence(report)
    assert read(tmp_path, "shared.ts") == shared_ts(1, 0, 2) and day.heads() == heads


def test_a_leads_revert_sealed_in_turn_stands(tmp_path):
    day = InTurn(tmp_path, {"a0.py": "x = 0\n", "a1.py": "y = 0\n", "README.md": "v0\n"})
    for spec_id, files in (("s0", {"a0.py": "x = 1\n"}), ("s1", {"a1.py": "y = 1\n"}), ("s0", {"a0.py": "x = 2\n"}),
                           (None, {"README.md": "v1\n"}), ("s1", {"a1.py": "y = 2\n"}),
                           ("s0", {"a0.py": "x = 3\n"}), (None, {"README.md": "v0\n"})):
        day.seal(spec_id, files)
    assert day.repo.converge_all(apply=True)["is_clean"]
    assert [read(tmp_path, rel) for rel in ("README.md", "a0.py", "a1.py")] == ["v0\n", "x = 3\n", "y = 2\n"]


F_PY = "def one():\n    return 1\n\n\ndef two():\n    return 2\n"


@pytest.mark.parametrize("taken_up_by", [None, "a", "c"],
                         ids=["a seal for no spec", "a seal of a merged spec", "a seal of another spec"])
def test_a_merge_is_linked_whoever_takes_it_up(tmp_path, taken_up_by):
    project = str(tmp_path)
    repo = Repository.init(project)
    write(project, "f.py", F_PY)
    write(project, "base.txt", "base\n")
    b0 = repo.seal("B0")["id"]
    for spec_id in "abc":
        repo.add_spec(id=spec_id, title=spec_id)

    def seal_for(spec_id, files):
        for rel, text in files.items():
            write(project, rel, text)
        return repo.seal(spec_id.upper(), agent_id=f"ag-{spec_id}", agent_type="agent", spec_id=spec_id)["id"]

    a1 = seal_for("a", {"f.py": F_PY.replace("return 1", "return 10"), "a.txt": "a\n"})
    repo.restore(b0)
    seal_for("b", {"f.py": F_PY.replace("return 2", "return 20"), "b.txt": "b\n"})
    assert repo.converge_all(apply=True)["applied"]
    kwargs = {} if taken_up_by is None else dict(agent_id=f"ag-{taken_up_by}", agent_type="agent",
                                                 spec_id=taken_up_by)
    merge = repo.seal("merge", allow_empty=True, **kwargs)["id"]
    repo.restore(a1)
    if taken_up_by == "c":
        # c's head is the merge, which a1's tree lacks: c's seal is refused
        # there, and goes on from c's head, as the refusal names.
        with pytest.raises(ZelkError, match=rf"^cannot seal for spec 'c': .* restore\('{merge[:12]}'\)"):
            seal_for("c", {"c.txt": "c\n"})
        repo.restore(merge)
    seal_for("c", {"c.txt": "c\n"})
    repo.restore(merge)
    seal_for("b", {"f.py": read(project, "f.py").replace("return 10", "return 1"), "b2.txt": "b2\n"})
    assert repo.converge_all(apply=True)["is_clean"]
    assert a1 in [s["id"] for s in repo.spec_log("a")] and a1 in [s["id"] for s in repo.log_all()]
    assert read(project, "f.py").startswith("def one():\n    return 1\n")
    # Restoring the merge, c's own seal, moved c's head back off its c.txt
    # seal, which no line holds then.
    assert os.path.exists(os.path.join(project, "c.txt")) is (taken_up_by != "c")


@pytest.mark.parametrize("seed", range(10))
def test_three_specs_sealing_in_turn_never_diverge_nor_lose_a_word(tmp_path, seed):
    # Three specs and a lead seal in turn, each on a file of its own and on
    # its own line of one shared file, now and then changing back or
    # deleting; some ask for convergence between seals. Nothing is ever
    # diverged, no run merges or writes anything, and the tree holds every
    # spec's last word.
    rnd = random.Random(seed)
    lines = {"s0": "0", "s1": "0", "s2": "0"}
    files = {f"{spec_id}.py": f"# {spec_id}\n" for spec_id in lines}
    day = InTurn(tmp_path, {**files, "shared.ts": shared_ts(*lines.values())})
    for step in range(30):
        spec_id = rnd.choice(["s0", "s1", "s2", None])
        if spec_id is None:
            day.seal(None, {"lead.txt": f"lead {step}\n"})
        elif rnd.random() < 0.5:
            lines[spec_id] = str(step + 1)
            day.seal(spec_id, {"shared.ts": shared_ts(*lines.values())})
        else:
            name = f"{spec_id}.py"
            files[name] = rnd.choice([None, f"# {spec_id}\n", f"# {spec_id}\nv = {step}\n"])
            if files[name] is None and os.path.exists(os.path.join(tmp_path, name)):
                remove(tmp_path, name)
            elif files[name] is not None:
                write(tmp_path, name, files[name])
            if day.repo.state()["changes"]:
                day.seal(spec_id, {})
        assert day.repo.diverged_branches() == []
        if rnd.random() < 0.2:
            report = day.repo.converge_all(apply=True)
            assert report["is_clean"] and report["merge_order"] == [] and "files_changed" not in report
    for name, text in files.items():
        assert (read(tmp_path, name) if os.path.exists(os.path.join(tmp_path, name)) else None) == text
    assert read(tmp_path, "shared.ts") == shared_ts(*lines.values())
    assert day.repo.state()["changes"] == []


# ---- ancestry alone decides a merge: a restore is no change ------------------


def started(path, files, specs):
    """A project made with `init`, `files` sealed for no spec, and `specs`."""
    repo = Repository.init(str(path))
    edit(path, files)
    repo.seal("start")
    for spec_id in specs:
        repo.add_spec(id=spec_id, title=spec_id)
    return repo


def seal_for(repo, path, spec_id, files):
    """Writes `files` (None deletes) and seals them for `spec_id`, or for no
    spec (None); the seal's id."""
    edit(path, files)
    if spec_id is None:
        return repo.seal("lead")["id"]
    return repo.seal(spec_id, agent_id=f"agent-{spec_id}", agent_type="agent", spec_id=spec_id)["id"]


def merged(repo, road, left, right):
    """Converges `left` and `right` by `road` and applies the clean result."""
    if road == "converge_all":
        report = repo.converge_all(apply=True)
        assert report["is_clean"] and report["applied"]
        return
    report = repo.converge(left, right)
    assert report["is_clean"]
    repo.apply_convergence(report)


@pytest.mark.parametrize("road", ["converge_all", "converge"])
def test_a_look_at_an_older_seal_and_back_reverts_nothing(tmp_path, road):
    # The look leaves spec-a's head on s1, as any restore of a spec's seal
    # does; s2 stays on HEAD's line all the same, and its work with it.
    repo = started(tmp_path, {"f.txt": "f0\n", "g.txt": "g0\n", "h.txt": "h0\n"}, ["spec-a", "spec-c", "spec-d"])
    s1 = seal_for(repo, tmp_path, "spec-a", {"f.txt": "f1 by a\n"})
    seal_for(repo, tmp_path, "spec-d", {"d.txt": "d by d\n"})
    repo.restore(s1)
    seal_for(repo, tmp_path, "spec-a", {"g.txt": "g2 by a\n"})
    s3 = seal_for(repo, tmp_path, "spec-c", {"h.txt": "h3 by c\n"})
    repo.restore(s1)
    repo.restore(s3)
    assert repo.spec_head("spec-a") == s1
    merged(repo, road, "spec-c", "spec-d")
    assert working_files(tmp_path) == {"f.txt": "f1 by a\n", "g.txt": "g2 by a\n", "h.txt": "h3 by c\n",
                                    "d.txt": "d by d\n"}


def test_a_restore_moves_the_head_of_a_spec_seal_that_recorded_a_merge(tmp_path):
    repo = started(tmp_path, {"a.txt": "a0\n"}, ["sa", "sb"])
    x1 = seal_for(repo, tmp_path, "sb", {"b.txt": "b1\n"})
    x2 = seal_for(repo, tmp_path, "sb", {"b.txt": "b2\n"})
    repo.restore(x1)
    x3 = seal_for(repo, tmp_path, "sb", {"b.txt": "b3\n"})
    seal_for(repo, tmp_path, "sa", {"a.txt": "a1\n"})
    repo.restore(x3)
    seal_for(repo, tmp_path, "sb", {"c.txt": "c4\n"})
    merged(repo, "converge_all", "sb", "sa")
    merge = seal_for(repo, tmp_path, "sb", {})
    held = {"a.txt": "a1\n", "b.txt": "b3\n", "c.txt": "c4\n"}
    assert working_files(tmp_path) == held
    repo.restore(x2)
    repo.restore(merge)
    assert repo.spec_head("sb") == merge
    assert repo.converge_all(apply=True)["is_clean"]
    assert working_files(tmp_path) == held and repo.diverged_branches() == []


def test_a_spec_made_before_an_import_takes_part_while_heads_line_lacks_its_work(tmp_path):
    # The lead commits only b.py before installing again: a's sealed
    # "a = 2" is neither in git nor on HEAD's line, and only a merge
    # brings it in.
    repo = gitrepo.installed(tmp_path, {"a.py": "a = 0\n", "b.py": "b = 0\n"})
    repo.add_spec(id="a", title="a")
    repo.add_spec(id="b", title="b")
    seal_for(repo, tmp_path, "a", {"a.py": "a = 1\n"})
    seal_for(repo, tmp_path, "b", {"b.py": "b = 1\n"})
    gitrepo.commit(tmp_path, {"b.py": "b = 1\n"}, "lead")
    Repository.install(str(tmp_path))
    b2 = seal_for(repo, tmp_path, "b", {"b.py": "b = 2\n"})
    seal_for(repo, tmp_path, "a", {"a.py": "a = 2\n"})
    seal_for(repo, tmp_path, "b", {"b.py": "b = 3\n"})
    repo.restore(b2)
    seal_for(repo, tmp_path, "b", {"b.py": "b = 4\n"})
    assert "a" in [spec["id"] for spec in repo.convergence_eligible_specs()]
    report = repo.converge_all(apply=True)
    assert report["is_clean"] and report["applied"]
    assert (read(tmp_path, "a.py"), read(tmp_path, "b.py")) == ("a = 2\n", "b = 4\n")


@pytest.mark.parametrize("merge_sealed_by", [None, "sa"], ids=["by the lead", "by a spec"])
@pytest.mark.parametrize("road", ["converge_all", "converge"])
def test_work_a_step_back_left_comes_back_from_a_line_that_holds_it_and_a_sealed_removal_holds(tmp_path, road,
                                                                                             merge_sealed_by):
    # sa's y1 was made in a working tree that held x2: sa's line holds x2's
    # n.txt, which sb's restore of x1 stepped away from. The lines' nearest
    # common seal is x1, and the merge holds what each line changed since,
    # as git merges the same commits.
    repo = started(tmp_path, {"a.txt": "a0\n", "b.txt": "b0\n"}, ["sa", "sb"])
    x1 = seal_for(repo, tmp_path, "sb", {"b.txt": "b1\n"})
    seal_for(repo, tmp_path, "sb", {"n.txt": "n by x2\n"})
    seal_for(repo, tmp_path, "sa", {"a.txt": "a1\n"})
    repo.restore(x1)
    seal_for(repo, tmp_path, "sb", {"c.txt": "c by x3\n"})
    merged(repo, road, "sa", "sb")
    held = {"a.txt": "a1\n", "b.txt": "b1\n", "n.txt": "n by x2\n", "c.txt": "c by x3\n"}
    assert working_files(tmp_path) == held
    seal_for(repo, tmp_path, merge_sealed_by, {})
    seal_for(repo, tmp_path, "sb", {"n.txt": None})
    report = repo.converge_all(apply=True)
    assert report["is_clean"] and report["merge_order"] == [] and "files_changed" not in report
    del held["n.txt"]
    assert working_files(tmp_path) == held and repo.diverged_branches() == []


# ---- merges judged against git ---------------------------------------------------
#
# Seeded histories of one working tree: specs seal on files of their own and
# their own lines of a shared file, a lead seals for no spec, specs restore
# their own seals (stepping back, or forward again), a person looks at an
# older seal and comes back, and merges of two specs (either road) are
# sealed by the lead or a spec. Every seal is made a git commit whose
# parents are all its parents (its parent, its merge links, its made-from
# link) and whose tree is its tree. Where the two lines a convergence merges
# have one nearest common seal and git merges them clean, every file only
# one side changed since that seal must hold that side's version in the
# convergence's clean result.

TRIAL_SPECS = ("s0", "s1", "s2")


def seal_parents(path, repo, seal_ids):
    """Each seal's parents as the records give them: its parent, and the
    seals the spec records and the ledger of links link it to."""
    parents = {seal_id: [] for seal_id in seal_ids}
    for seal_id in seal_ids:
        parent = repo.get_seal(seal_id)["parent"]
        if parent:
            parents[seal_id].append(parent)
    records = [json.loads(read(path, os.path.join(".zelk/specs", name)))
               for name in os.listdir(os.path.join(str(path), ".zelk/specs")) if name.endswith(".json")]
    ledger = os.path.join(str(path), ".zelk/links.json")
    if os.path.exists(ledger):
        records.append(json.loads(read(path, ".zelk/links.json")))
    for record in records:
        for link in record.get("taken_in", []) + record.get("made_from", []):
            if link["seal"] in parents and link["head"] not in parents[link["seal"]]:
                parents[link["seal"]].append(link["head"])
    return parents


def git_history(git_dir, trees, parents):
    """The seals as git commits (a fresh bare repository at `git_dir`),
    parents before children; the commit of each seal."""
    gitrepo.git(os.path.dirname(git_dir), "init", "-q", "--bare", os.path.basename(git_dir))
    stream, marks, done = [], {}, set()

    def add(seal_id):
        if seal_id in done:
            return
        done.add(seal_id)
        for parent in parents[seal_id]:
            add(parent)
        marks[seal_id] = len(marks) + 1
        # The seal's id as the message: two seals of one tree and parent are
        # two commits still.
        stream.append(f"commit refs/seals/{seal_id}\nmark :{marks[seal_id]}\n"
                      f"committer t <t@t> 0 +0000\ndata {len(seal_id)}\n{seal_id}\n")
        for i, parent in enumerate(parents[seal_id]):
            stream.append(f"{'from' if i == 0 else 'merge'} :{marks[parent]}\n")
        stream.append("deleteall\n")
        for rel, text in sorted(trees[seal_id].items()):
            data = text.encode()
            stream.append(f"M 100644 inline {rel}\ndata {len(data)}\n{text}\n")
        stream.append("\n")

    for seal_id in trees:
        add(seal_id)
    marks_file = git_dir + ".marks"
    gitrepo.git_bytes(git_dir, "fast-import", "--quiet", f"--export-marks={marks_file}",
                      input="".join(stream).encode())
    by_mark = {f":{mark}": seal_id for seal_id, mark in marks.items()}
    with open(marks_file) as f:
        return {by_mark[mark]: commit for mark, commit in (line.split() for line in f)}


class JudgedDay:
    """One seeded history of one working tree, and what was found judging
    its merges against git."""

    def __init__(self, path, seed):
        self.path = path
        self.rnd = random.Random(seed)
        self.repo = started(path, {**{f"{s}.txt": f"{s} 0\n" for s in TRIAL_SPECS}, "lead.txt": "lead 0\n",
                                   "shared.txt": shared_text({s: "0" for s in TRIAL_SPECS})}, TRIAL_SPECS)
        self.trees = {self.head(): working_files(path)}
        self.own = {spec_id: [] for spec_id in TRIAL_SPECS}  # each spec's seals
        self.findings = []
        self.judged = 0
        self.to_a_person = 0  # merges git makes clean that went to a person
        self.runs = 0

    def head(self):
        return self.repo.log()[0]["id"]

    def sealed(self, spec_id, message):
        """Seals the working tree for `spec_id` (None: the lead); false
        where the seal is refused (the spec's head is off HEAD's line)."""
        before = self.head()
        try:
            if spec_id is None:
                self.repo.seal(message)
            else:
                self.repo.seal(message, agent_id=f"agent-{spec_id}", agent_type="agent", spec_id=spec_id)
        except ZelkError as refused:
            assert "cannot seal for spec" in str(refused)
            return False
        seal_id = self.head()
        if seal_id != before:
            self.trees[seal_id] = working_files(self.path)
            if spec_id is not None:
                self.own[spec_id].append(seal_id)
        return True

    def put_back(self, seal_id):
        """Drops unsealed changes: the working tree back to the files of
        `seal_id`, HEAD's, as a person would undo them (a restore would
        move its spec's head)."""
        for rel in set(working_files(self.path)) - set(self.trees[seal_id]):
            remove(self.path, rel)
        edit(self.path, self.trees[seal_id])

    def work(self, step, spec_id=None):
        """A spec (else a random one, or the lead) writes, deletes or
        changes its line, and seals."""
        spec_id = spec_id or self.rnd.choice(TRIAL_SPECS + (None,))
        if spec_id is None:
            write(self.path, "lead.txt", f"lead {step}\n")
        else:
            kind = self.rnd.random()
            extra = f"{spec_id}_{self.rnd.randrange(2)}.txt"
            if kind < 0.4:
                write(self.path, f"{spec_id}.txt", f"{spec_id} {step}\n")
            elif kind < 0.7:
                text = read(self.path, "shared.txt")
                write(self.path, "shared.txt", re.sub(rf"(?m)^{spec_id}: .*$", f"{spec_id}: {step}", text))
            elif os.path.exists(os.path.join(str(self.path), extra)):
                remove(self.path, extra)
            else:
                write(self.path, extra, f"{extra} {step}\n")
        head = self.head()
        if self.sealed(spec_id, f"{spec_id} {step}"):
            return
        self.put_back(head)
        if self.rnd.random() < 0.5:
            # The other road the refusal names: on from the spec's head.
            self.repo.restore(self.repo.spec_head(spec_id))
            self.work(step, spec_id)

    def restore_own(self, step):
        """A spec restores one of its own seals, stepping back or forward
        again, and mostly seals on from there."""
        spec_id = self.rnd.choice(TRIAL_SPECS)
        others = [s for s in self.own[spec_id] if s != self.repo.spec_head(spec_id)]
        if not others:
            return
        self.repo.restore(self.rnd.choice(others))
        if self.rnd.random() < 0.6:
            self.work(step, spec_id)

    def look(self):
        back = self.head()
        self.repo.restore(self.rnd.choice(list(self.trees)))
        self.repo.restore(back)

    def converge(self, step):
        """Converges where a spec's line is off HEAD's (all specs, or one
        of them with another spec), and seals the merge; where none is, a
        spec restores one of its seals."""
        diverged = [branch["spec_id"] for branch in self.repo.diverged_branches()]
        if not diverged:
            self.restore_own(step)
            return
        right = self.rnd.choice(diverged)
        others = [spec_id for spec_id in TRIAL_SPECS if spec_id != right and self.own[spec_id]]
        if self.rnd.random() < 0.5 or not others:
            before = {spec_id: self.repo.spec_head(spec_id) for spec_id in TRIAL_SPECS}
            report = self.repo.converge_all(apply=True)
            if report.get("applied") and len(report["merge_order"]) == 1:
                spec_id = report["merge_order"][0]
                self.judge(self.repo.spec_head(spec_id), before[spec_id], working_files(self.path))
            if not report.get("applied"):
                return
        else:
            report = self.repo.converge(self.rnd.choice(others), right)
            if report["base_seal_id"] in (report["left_seal_id"], report["right_seal_id"]):
                return
            self.judge(report["left_seal_id"], report["right_seal_id"],
                       self.result_of(report) if report["is_clean"] else None, report["base_seal_id"])
            if not report["is_clean"]:
                return
            try:
                self.repo.apply_convergence(report)
            except ZelkError as refused:
                # HEAD's tree holds work neither tip does: the apply writes
                # nothing rather than overwrite it.
                assert "would overwrite work sealed after the merge read" in str(refused)
                return
        if self.repo.state()["changes"] and not self.sealed(self.rnd.choice(TRIAL_SPECS + (None,)), f"merge {step}"):
            self.sealed(None, f"merge {step}")

    def result_of(self, report):
        """The files of a clean two-spec report: the left tip's, with what
        the report merged and each one-sided path's tip version."""
        files = dict(self.trees[report["left_seal_id"]])
        for side in ("left", "right"):
            tip = self.trees[report[f"{side}_seal_id"]]
            for rel in report[f"{side}_only"]:
                files.pop(rel, None)
                if rel in tip:
                    files[rel] = tip[rel]
        for entry in report["auto_merged"]:
            files[entry["path"]] = entry["content"]
        return files

    def judge(self, left, right, result, base_named=None):
        """Judges the merge of seals `left` and `right` that gave `result`
        (None: it went to a person, counted where git merges clean)."""
        self.runs += 1
        cwd = os.path.join(os.path.dirname(str(self.path)), f"git-{self.runs}")
        commits = git_history(cwd, self.trees, seal_parents(self.path, self.repo, list(self.trees)))
        by_commit = {commit: seal_id for seal_id, commit in commits.items()}
        bases = gitrepo.git(cwd, "merge-base", "--all", commits[left], commits[right]).split()
        if len(bases) != 1:
            return
        try:
            gitrepo.git(cwd, "merge-tree", "--write-tree", "--no-messages", commits[left], commits[right])
        except subprocess.CalledProcessError:
            return  # git does not merge them clean either
        if result is None:
            self.to_a_person += 1
            return
        self.judged += 1
        base = by_commit[bases[0]]
        if base_named is not None and base_named != base:
            self.findings.append(f"{left[:12]} + {right[:12]}: base {base_named[:12]}, git's {base[:12]}")
        ours, theirs, was = self.trees[left], self.trees[right], self.trees[base]
        for rel in sorted(set(ours) | set(theirs) | set(was)):
            one_side = [tip[rel] if rel in tip else None for tip in (ours, theirs)
                        if tip.get(rel) != was.get(rel)]
            if len(one_side) == 1 and result.get(rel) != one_side[0]:
                self.findings.append(f"{left[:12]} + {right[:12]} over {base[:12]}: {rel} is "
                                     f"{result.get(rel)!r}, the side that changed it has {one_side[0]!r}")


def judged_history(path, seed, steps=40):
    """One seeded history of `steps` steps, its merges judged."""
    day = JudgedDay(path, seed)
    for step in range(1, steps + 1):
        roll = day.rnd.random()
        if roll < 0.45:
            day.work(step)
        elif roll < 0.6:
            day.restore_own(step)
        elif roll < 0.7:
            day.look()
        else:
            day.converge(step)
    return day


@pytest.mark.parametrize("seed", range(4))
def test_clean_merges_keep_what_one_side_alone_changed_as_git_does(tmp_path, seed):
    project = tmp_path / "p"
    os.makedirs(project)
    assert judged_history(project, seed).findings == []
