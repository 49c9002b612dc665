"""Agents at work as a team runs them: on each clone, specs seal in turn in
one working tree, each on files of its own and on its own line of one
shared file; clones push, and where a push is refused they follow the road
the refused pull names, converging and sealing. Whatever the order, no
spec's last word on its files is ever lost: every run either ends with
every clone holding each spec's last version and nothing left diverged,
or stops at an escalation, which writes nothing. In one working tree each
seal descends from the seal made before it, so there nothing is ever left
to merge; lines part only where a restore or a clone parts them."""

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


def test_a_restore_stays_a_restore(tmp_path):
    # s1's A2 is stepped back: restored A1, then s1 sealed on it. s2's
    # seals carry A2 from the shared tree, which is no work of s2's; the
    # restore also stepped the tree back off s2's work, which converging
    # brings back or, where it cannot tell, refuses without writing.
    day = InTurn(tmp_path, {"a.py": "a0\n", "b.py": "b0\n", "n.py": "n0\n"})
    a1 = day.seal("s1", {"a.py": "a1\n"})
    day.seal("s2", {"b.py": "b1\n"})
    day.seal("s1", {"a.py": "a2-bad\n"})
    day.seal("s2", {"b.py": "b2\n"})
    day.repo.restore(a1)
    day.seal("s1", {"n.py": "n3\n"})
    report = day.repo.converge_all(apply=True)
    assert (read(tmp_path, "a.py"), read(tmp_path, "n.py")) == ("a1\n", "n3\n")
    if report["is_clean"]:
        assert read(tmp_path, "b.py") == "b2\n"
    else:
        assert [e["file_path"] for e in report["escalations"]] == ["b.py"] and read(tmp_path, "b.py") == "b0\n"


def two_lines(s0, s2):
    return f"s0: {s0}\n--\n--\n--\ns2: {s2}\n"


def converge_s2_and_s0(day, road):
    """Converges s2 and s0 by `road`, applying a clean merge; the paths
    that go to a person instead, nothing written."""
    if road == "converge_all":
        report = day.repo.converge_all(apply=True)
        escalated = [e["file_path"] for e in report.get("escalations", [])]
    else:
        report = day.repo.converge("s2", "s0")
        escalated = [c["path"] for c in report["conflicts"]]
        if report["is_clean"]:
            day.repo.apply_convergence(report)
    assert report["is_clean"] is not bool(escalated)
    return escalated


# s0's seal after s2's change of its own line, as s0 leaves that line: as
# s2 had it (it only carries it), or edited by s0 too.
@pytest.mark.parametrize("s2_line, merged", [("5", two_lines(7, 0)), ("5 (seen by s0)", None)],
                         ids=["carried", "edited by the other spec"])
@pytest.mark.parametrize("road", ["converge_all", "converge"])
def test_a_step_back_holds_in_a_file_another_spec_sealed_after_it(tmp_path, road, s2_line, merged):
    # s2 takes its line of f.txt back by restoring its first seal and seals
    # on from there; s0's seal, made after s2's change, carries that line
    # with its own. Merging s0's work takes s2's change back out of s0's
    # version; where s0 changed the line too nothing shows the step back
    # holds, and a person decides, nothing written.
    day = InTurn(tmp_path, {"f.txt": two_lines(0, 0), "s2.py": "x = 0\n"})
    first = day.seal("s2", {"s2.py": "x = 1\n"})
    day.seal("s2", {"f.txt": two_lines(0, 5)})
    day.seal("s0", {"f.txt": two_lines(7, s2_line)})
    day.repo.restore(first)
    day.seal("s2", {"s2.py": "x = 3\n"})
    assert converge_s2_and_s0(day, road) == ([] if merged else ["f.txt"])
    assert read(tmp_path, "f.txt") == (merged or two_lines(0, 0))
    assert read(tmp_path, "s2.py") == "x = 3\n"


def test_a_step_back_keeps_what_another_spec_sealed_between_the_seals_it_takes_back(tmp_path):
    # s2 moves its line of f.txt twice, s0 moving its own in between; s2's
    # second seal was made from s0's, so against s2's baseline it also
    # changed s0's line. Only s2's own changes are taken back.
    day = InTurn(tmp_path, {"f.txt": two_lines(0, 0), "s2.py": "x = 0\n"})
    first = day.seal("s2", {"s2.py": "x = 1\n"})
    day.seal("s2", {"f.txt": two_lines(0, 5)})
    day.seal("s0", {"f.txt": two_lines(23, 5)})
    day.seal("s2", {"f.txt": two_lines(23, 6)})
    day.seal("s0", {"s0.py": "y\n"})
    day.repo.restore(first)
    day.seal("s2", {"s2.py": "x = 3\n"})
    report = day.repo.converge_all(apply=True)
    assert (report["is_clean"], report["merge_order"]) == (True, ["s0"])
    assert (read(tmp_path, "f.txt"), read(tmp_path, "s0.py")) == (two_lines(23, 0), "y\n")


# s2's seal that records the merge, as it leaves f.txt: as the merge wrote
# it, or with its own line moved on too.
@pytest.mark.parametrize("with_the_merge, merged", [({"s2.py": "x = 2\n"}, two_lines(23, 5)),
                                                    ({"f.txt": two_lines(23, 55)}, None)],
                         ids=["its own file", "the merged file too"])
@pytest.mark.parametrize("road", ["converge_all", "converge"])
def test_a_step_back_over_a_merge_keeps_the_work_it_merged(tmp_path, road, with_the_merge, merged):
    # s2 seals on over the merge of s0's parted line, s0 seals after it,
    # then s2 steps back to its seal before the merge: s0's work merged
    # there is s0's, and stands. Where s2's seal left another version of a
    # file the merge wrote than the merge's, what s2 changed itself there
    # cannot be told apart from the merge: a person decides, nothing written.
    day = InTurn(tmp_path, {"f.txt": two_lines(0, 0), "s2.py": "x = 0\n"})
    a = day.seal("s2", {"s2.py": "x = 1\n"})
    day.seal("s0", {"f.txt": two_lines(23, 0)})
    day.repo.restore(a)
    first = day.seal("s2", {"f.txt": two_lines(0, 5)})
    assert day.repo.converge_all(apply=True)["is_clean"]
    day.seal("s2", with_the_merge)
    day.seal("s0", {"s0.py": "y\n"})
    day.seal("s2", {"f.txt": two_lines(23, 6)})
    day.repo.restore(first)
    day.seal("s2", {"s2.py": "x = 3\n"})
    assert converge_s2_and_s0(day, road) == ([] if merged else ["f.txt"])
    assert (read(tmp_path, "f.txt"), read(tmp_path, "s2.py")) == (merged or two_lines(0, 5), "x = 3\n")
    assert os.path.exists(tmp_path / "s0.py") is (merged is not None)


# s0's seal, made from the seal s2 steps back from: moving its own line of
# f.txt, or writing its own file alone; the two merge in either order.
@pytest.mark.parametrize("s0_files, s0_line, order", [
    ({"f.txt": shared_text({"s0": 23, "s1": 9, "s2": 5})}, 23, ["s2", "s0"]),
    ({"s0.py": "y\n"}, 0, ["s0", "s2"])], ids=["its line", "its own file"])
def test_a_step_back_holds_on_the_road_a_refused_seal_names(tmp_path, s0_files, s0_line, order):
    # s2 steps back to its first seal; s1, refused a seal as its head is
    # not in the working tree, restores that head as the refusal names and
    # seals on. Converging all specs from s1's line merges s2's line and
    # s0's, which carries the seal s2 stepped back from: whichever comes
    # first, s2's step back holds and s0's work stands.
    day = InTurn(tmp_path, {"f.txt": shared_text({"s0": 0, "s1": 0, "s2": 0}), "s2.py": "x = 0\n"})
    first = day.seal("s2", {"s2.py": "x = 1\n"})
    day.seal("s1", {"f.txt": shared_text({"s0": 0, "s1": 9, "s2": 0})})
    day.seal("s2", {"f.txt": shared_text({"s0": 0, "s1": 9, "s2": 5})})
    day.seal("s0", s0_files)
    day.seal("s2", {"f.txt": shared_text({"s0": s0_line, "s1": 9, "s2": 6})})
    day.repo.restore(first)
    day.seal("s2", {"s2.py": "x = 3\n"})
    write(tmp_path, "s1.py", "z\n")
    with pytest.raises(ZelkError) as refused:
        day.seal("s1", {})
    remove(tmp_path, "s1.py")
    day.repo.restore(re.search(r"restore\('([0-9a-f]+)'\)", str(refused.value)).group(1))
    day.seal("s1", {"s1.py": "z\n"})
    report = day.repo.converge_all(apply=True)
    assert (report["is_clean"], report["base_spec"], report["merge_order"]) == (True, "s1", order)
    held = {**s0_files, "f.txt": shared_text({"s0": s0_line, "s1": 9, "s2": 0}), "s1.py": "z\n", "s2.py": "x = 3\n"}
    assert {rel: read(tmp_path, rel) for rel in held} == held
    assert day.repo.diverged_branches() == []


def step_back_merged_then_forward(day, road, s0_files=None, before_the_merge=None, after_the_merge=(None, {}),
                                  back_to="b"):
    """s2 seals a, then b, both moving its line of f.txt, and s0 seals
    `s0_files` (else s0.py) on b; s2 steps back to a and seals, and the
    lead seals `before_the_merge` there if any; converging takes b's work
    out of s0's version; `after_the_merge`'s spec (None: the lead) seals
    the merge with its files; then s2 restores `back_to` and seals on it:
    b, stepping forward again, or a, stepping back once more. The paths
    the last converging leaves to a person."""
    a = day.seal("s2", {"f.txt": two_lines(0, 12)})
    b = day.seal("s2", {"f.txt": two_lines(0, 14)})
    day.seal("s0", s0_files or {"s0.py": "y = 1\n"})
    day.repo.restore(a)
    day.seal("s2", {"s2.py": "x = 1\n"})
    if before_the_merge:
        day.seal(None, before_the_merge)
    assert converge_s2_and_s0(day, road) == []
    assert read(day.path, "f.txt").endswith("s2: 12\n")
    day.seal(*after_the_merge)
    day.repo.restore({"a": a, "b": b}[back_to])
    day.seal("s2", {"s2.py": "x = 2\n"})
    return converge_s2_and_s0(day, road)


# Who seals the merge that took s2's step back into s0's line: the lead,
# for no spec, or s0, sealing on; or s2, whose next step steps back from
# that seal too.
@pytest.mark.parametrize("merge_sealed_by, files, s0_py", [(None, {}, "y = 1\n"),
                                                          ("s0", {"s0.py": "y = 2\n"}, "y = 2\n"),
                                                          ("s2", {}, "y = 1\n")],
                         ids=["the lead", "another spec", "the spec itself"])
@pytest.mark.parametrize("back_to, s2_line", [("b", 14), ("a", 12)], ids=["forward to b", "back to a"])
@pytest.mark.parametrize("road", ["converge_all", "converge"])
def test_a_step_forward_again_brings_back_the_work_it_had_stepped_back_from(tmp_path, road, back_to, s2_line,
                                                                            merge_sealed_by, files, s0_py):
    # s2 steps forward to b again, stepping back from the seal it made
    # after its first step back: b is its last word once more. The merge's
    # taking b out of s0's version was that first step back's, no work of
    # the seal that recorded it, and s0's work stands. Stepping back to a
    # once more, a stays its last word.
    day = InTurn(tmp_path, {"f.txt": two_lines(0, 0), "s2.py": "x = 0\n", "s0.py": "y = 0\n"})
    assert step_back_merged_then_forward(day, road, after_the_merge=(merge_sealed_by, files), back_to=back_to) == []
    held = {"f.txt": two_lines(0, s2_line), "s2.py": "x = 2\n", "s0.py": s0_py}
    assert {rel: read(tmp_path, rel) for rel in held} == held
    assert day.repo.diverged_branches() == []


# What else stands at f.txt beside the merge's step back: s0's line moved
# by the seal that records the merge, or by s0 before it (merged with the
# step back), or a lead's seal on s2's line that the merge took up with it.
@pytest.mark.parametrize("road, around_the_merge", [
    ("converge_all", {"after_the_merge": ("s0", {"f.txt": two_lines(23, 12)})}),
    ("converge", {"after_the_merge": ("s0", {"f.txt": two_lines(23, 12)})}),
    ("converge_all", {"s0_files": {"s0.py": "y = 1\n", "f.txt": two_lines(23, 14)}}),
    ("converge", {"s0_files": {"s0.py": "y = 1\n", "f.txt": two_lines(23, 14)}}),
    ("converge_all", {"before_the_merge": {"f.txt": "s0: 0\n--\nlead\n--\ns2: 12\n"}})],
    ids=["sealed with it, converge_all", "sealed with it, converge", "merged with it, converge_all",
         "merged with it, converge", "taken up with it"])
def test_a_step_forward_again_goes_to_a_person_where_the_step_back_cannot_be_told_apart(tmp_path, road,
                                                                                      around_the_merge):
    # Beside the merge's step back, other work stands at f.txt that holds
    # it or was merged with it: what to take out with it cannot be told, and
    # a person decides, nothing written.
    day = InTurn(tmp_path, {"f.txt": two_lines(0, 0), "s2.py": "x = 0\n", "s0.py": "y = 0\n"})
    assert step_back_merged_then_forward(day, road, **around_the_merge) == ["f.txt"]
    held = {"f.txt": two_lines(0, 14), "s2.py": "x = 2\n", "s0.py": "y = 0\n"}
    assert {rel: read(tmp_path, rel) for rel in held} == held


def test_a_step_back_holds_where_the_other_specs_line_runs_on_from_it(tmp_path):
    # s0's line reaches s2's first seal, the one s2 steps back to, and holds
    # the seal s2 stepped back from (its deletion of s2.py): the run starts
    # from s2's first seal and merges s0's work into it rather than taking
    # s0's tree whole.
    day = InTurn(tmp_path, {"s0.py": "s0 = 0\n", "s2.py": "s2 = 0\n"})
    first = day.seal("s2", {"s2.py": "s2 = 1\n"})
    day.seal("s0", {"s0.py": "s0 = 1\n"})
    remove(tmp_path, "s2.py")
    day.seal("s2", {})
    day.seal("s0", {"s0.py": "s0 = 2\n", "s0_more.py": "m\n"})
    day.repo.restore(first)
    report = day.repo.converge_all(apply=True)
    assert (report["is_clean"], report["merge_order"]) == (True, ["s0"])
    assert {rel: read(tmp_path, rel) for rel in ("s0.py", "s0_more.py", "s2.py")} == {
        "s0.py": "s0 = 2\n", "s0_more.py": "m\n", "s2.py": "s2 = 1\n"}
    assert day.repo.diverged_branches() == []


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
    assert read(project, "c.txt") == "c\n"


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
