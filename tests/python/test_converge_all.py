"""Converging all specs through `_native`: every eligible spec and spec
branch merged into a base spec's newest tree, one candidate after another,
into a report; applied, the files the run changed are written and the
merged specs' heads move. Applying must never lose work: an unsealed edit,
later main-line work in other files and a run that became stale all stay
as they were."""

import os
import re

import pytest

import _native
import gitrepo
from _native import ZelkError
from project_files import add_spec, edit, events, head, index_entries, read, remove, sha256, snapshot, turn, write, zelk

PY_BASE = "import os\n\n\ndef first():\n    return 1\n\n\ndef second():\n    return 2\n"
JS_BASE = ("import { a } from './a';\n\nexport function one() {\n  return 1;\n}\n\n"
           "export function two() {\n  return 2;\n}\n")


def specs_on_one_base(repo, project, base, work, status="complete"):
    """Seals `base`, then each spec of `work` (id to its edits, in order)
    on that same base, the tree restored in between: the last spec stays on
    the main line, the others are diverged branches. Returns the seal ids by
    name ("base" and each spec id)."""
    edit(project, base)
    ids = {"base": repo.seal("base")["id"]}
    for n, (spec_id, files) in enumerate(work.items()):
        repo.add_spec(id=spec_id, title=spec_id)
        if n:
            repo.restore(ids["base"])
        edit(project, files)
        ids[spec_id] = repo.seal(f"work of {spec_id}", agent_id=f"agent-{spec_id}", agent_type="agent",
                                 spec_id=spec_id, status=status)["id"]
    return ids


def decisions(report):
    return {(d["path"], d["decision"]) for d in report["quality_report"]["file_decisions"]}


# Three specs that touch the same Python and JavaScript files: "c" (sealed
# last, the base) adds an import, "a" changes a function body, "b" adds
# another import and changes a JavaScript function "a" also changed, in
# another place.
THREE = {
    "a": {"app.py": PY_BASE.replace("return 2", "return 20"),
          "web.js": JS_BASE.replace("return 1;", "return 10;")},
    "b": {"app.py": PY_BASE.replace("import os\n", "import os\nimport json\n"),
          "web.js": JS_BASE.replace("return 2;", "return 20;"), "b_only.txt": "b\n"},
    "c": {"app.py": PY_BASE.replace("import os\n", "import os\nimport sys\n")},
}


@pytest.fixture
def three(repo, project):
    return specs_on_one_base(repo, project, {"app.py": PY_BASE, "web.js": JS_BASE, "keep.txt": "k\n"}, THREE)


def test_three_specs_merge_cleanly_and_apply(repo, project, three):
    dry = repo.converge_all()
    assert dry["base_spec"] == "c" and dry["merge_order"] == ["a", "b"]
    assert dry["is_clean"] and not dry["applied"] and not dry["degraded"]
    assert dry["files_changed"] == ["app.py", "b_only.txt", "web.js"]
    assert read(project, "app.py") == THREE["c"]["app.py"]  # the dry run wrote nothing

    steps = {m["right_spec"]: m for m in dry["merges"]}
    assert [steps[s]["left_spec"] for s in ("a", "b")] == ["c", "c"]
    assert steps["a"]["right_only"] == 1 and steps["b"]["right_only"] == 1
    assert ("app.py", "auto-resolved") in decisions(dry)  # both imports kept by a pattern
    assert ("web.js", "auto-merged") in decisions(dry)
    # The pipeline or, when it escalates, the region resolver composed the imports.
    assert [(r["path"], r["strategy"].split(": ")[0]) in {("app.py", "v2-pipeline"), ("app.py", "v1-fallback")}
            for r in steps["b"]["resolutions"]] == [True]
    record = dry["convergence_record"]
    assert record["seal_id"] == "pending"
    assert record["input_seal_hashes"] == [three["a"][:12], three["b"][:12]]

    applied = repo.converge_all(apply=True)
    assert applied["applied"] and applied["files_changed"] == dry["files_changed"]
    app = read(project, "app.py")
    assert "import json\n" in app and "import sys\n" in app and "return 20" in app
    assert read(project, "web.js") == JS_BASE.replace("return 1;", "return 10;").replace("return 2;", "return 20;")
    assert read(project, "b_only.txt") == "b\n" and read(project, "keep.txt") == "k\n"
    # Every written file is in the index, ahead of HEAD's seal until the next seal records it.
    assert [c["path"] for c in repo.state()["changes"]] == ["app.py", "b_only.txt", "web.js"]
    assert head(project, "a") == three["c"] and head(project, "b") == three["c"]
    merged = read(project, ".zelk/workspaces/main/merged-heads").split()
    assert sorted(merged) == sorted([three["a"], three["b"]])
    assert os.path.exists(zelk(project, "convergence_state.json"))
    assert {e["event_type"] for e in events(project)} >= {"convergence_started", "convergence_completed"}


def without_events(files):
    """A snapshot without the security event log, which every run appends to."""
    return {path: data for path, data in files.items() if not path.startswith(".zelk/security")}


@pytest.mark.parametrize("strategy, decision, clean", [
    ("escalate", "escalated", False),
    ("ESCALATE", "escalated", False),  # an unknown word runs as escalate
    ("manual", "conflict-unresolved", False),
    ("orchestrator", "conflict-unresolved", False),
    ("most-recent", "most-recent", True),
])
def test_a_true_conflict_follows_the_strategy(repo, project, capfd, strategy, decision, clean):
    specs_on_one_base(repo, project, {"app.py": PY_BASE},
                      {"a": {"app.py": PY_BASE.replace("return 1", "return 10")},
                       "c": {"app.py": PY_BASE.replace("return 1", "return 11")}})
    before = snapshot(project)
    report = repo.converge_all(strategy=strategy, apply=True)
    assert ("app.py", decision) in decisions(report)
    assert report["is_clean"] == clean and report["applied"] == clean
    deprecated = "zelk warning: 'most-recent' strategy is deprecated; use 'escalate' instead"
    assert (deprecated in capfd.readouterr().err) == (strategy == "most-recent")
    if clean:
        # c sealed last: its side is the newer one and wins; a's lines are lost, and the report says so.
        assert read(project, "app.py") == PY_BASE.replace("return 1", "return 11")
        assert "app.py: Discarded 9 line(s) from 'a' in favor of 'c'" in report["warnings"]
        return
    assert [(e["file_path"], e["left_spec"], e["right_spec"]) for e in report["escalations"]] == [("app.py", "c", "a")]
    assert without_events(snapshot(project)) == without_events(before)
    escalation_events = [e for e in events(project) if e["event_type"] == "convergence_escalation"]
    assert [e["agent_id"] for e in escalation_events] == ["c,a"]


GO_BASE = "package main\n\nimport \"fmt\"\n\nfunc one() int {\n\treturn 1\n}\n"


@pytest.mark.parametrize("path, base, a_work, c_work, strategy", [
    # The line merge joins changes in different places, but its text defines
    # or assigns one name twice: the clean gate refuses it, and nothing after
    # the pipeline may take it all the same.
    ("app.py", PY_BASE, PY_BASE + "\n\ndef g():\n    return 1\n",
     PY_BASE.replace("import os\n", "import os\n\n\ndef g():\n    return 2\n"), "escalate"),
    ("app.py", PY_BASE, PY_BASE + "\nVALUE = 'a'\n", PY_BASE.replace("import os\n", "import os\nVALUE = 'b'\n"),
     "escalate"),
    ("main.go", GO_BASE, GO_BASE + "\nfunc B() {}\n",
     GO_BASE.replace("import \"fmt\"\n", "import \"fmt\"\n\nfunc B() {}\n"), "escalate"),
    ("app.py", PY_BASE, PY_BASE + "\nVALUE = 'a'\n", PY_BASE.replace("import os\n", "import os\nVALUE = 'b'\n"),
     "most-recent"),
])
def test_a_line_merge_the_clean_gate_refuses_follows_the_strategy(repo, project, path, base, a_work, c_work,
                                                                     strategy):
    specs_on_one_base(repo, project, {path: base}, {"a": {path: a_work}, "c": {path: c_work}})
    before = snapshot(project)
    report = repo.converge_all(strategy=strategy, apply=True)
    assert [(e["file_path"], e["reason"]) for e in report["escalations"]] == [(path, "VerificationFailed")]
    if strategy == "most-recent":
        # c sealed last: its side wins whole, as for any conflict.
        assert (path, "most-recent") in decisions(report) and report["applied"]
        assert read(project, path) == c_work
        return
    assert (path, "escalated") in decisions(report)
    assert not report["is_clean"] and not report["applied"]
    assert without_events(snapshot(project)) == without_events(before)


@pytest.mark.parametrize("path, base, a_work, c_work, refused", [
    # Both sides insert at one place, the end of the file: the region
    # resolver would write one after the other, which only stands where the
    # two insertions do not define or assign one name.
    ("app.py", PY_BASE, PY_BASE + "\n\ndef g():\n    return 1\n", PY_BASE + "\n\ndef g():\n    return 2\n",
     "both insertions define or assign g"),
    ("app.py", PY_BASE, PY_BASE + "\nVALUE = 'a'\n", PY_BASE + "\nVALUE = 'b'\n", "both insertions define or assign VALUE"),
    ("main.go", GO_BASE, GO_BASE + "\nfunc B() {}\n", GO_BASE + "\nfunc B() { return }\n",
     "both insertions define or assign B"),
    # No analyzer reads the file: the two insertions may be one change.
    ("notes.txt", "a\nb\n", "a\nb\nleft\n", "a\nb\nright\n", "no analyzer reads the file"),
    ("app.py", PY_BASE, PY_BASE + "\n\ndef g():\n    return 1\n", PY_BASE + "\n\ndef h():\n    return 2\n", None),
])
def test_two_insertions_at_one_place_are_joined_only_past_the_clean_gate(repo, project, path, base, a_work, c_work,
                                                                         refused):
    specs_on_one_base(repo, project, {path: base}, {"a": {path: a_work}, "c": {path: c_work}})
    before = snapshot(project)
    report = repo.converge_all(apply=True)
    if refused is None:
        assert report["is_clean"] and report["applied"] and "escalations" not in report
        assert [r["strategy"] for r in report["merges"][0]["resolutions"]] == ["v1-fallback: concatenated"]
        assert read(project, path) == a_work + c_work[len(base):]  # the smaller spec id first
        return
    assert [(e["file_path"], e["reason"].startswith("Concatenation refused: " + refused)) for e in
            report["escalations"]][0] == (path, True)
    assert (path, "escalated") in decisions(report)
    assert not report["is_clean"] and not report["applied"]
    assert without_events(snapshot(project)) == without_events(before)


def test_a_deletion_against_a_change_is_a_conflict(repo, project):
    specs_on_one_base(repo, project, {"both.txt": "x\n"},
                      {"a": {"both.txt": None}, "c": {"both.txt": "changed\n"}})
    before = snapshot(project)
    report = repo.converge_all(apply=True)
    assert not report["is_clean"] and not report["applied"]
    assert [(e["file_path"], e["reason"], e["conflict_class"]) for e in report["escalations"]] == [
        ("both.txt", "DeleteVsModify", "DeleteVsModify")]
    assert without_events(snapshot(project)) == without_events(before)


def test_bytes_that_are_not_text_are_never_merged_as_text(repo, project):
    blob = b"\x89PNG\r\n\x1a\n\x00\xff"
    specs_on_one_base(repo, project, {"img.bin": blob},
                      {"a": {"img.bin": blob + b"\xfe"}, "c": {"img.bin": b"\xfd" + blob}})
    report = repo.converge_all()
    assert not report["is_clean"] and report["total_auto_merged"] == 0
    assert [(e["file_path"], e["reason"]) for e in report["escalations"]] == [("img.bin", "NoPatternMatch")]


def test_only_what_the_run_changed_is_written(repo, project):
    specs_on_one_base(repo, project, {"a.txt": "a\n", "main.txt": "m\n", "gone.txt": "g\n", "dir/old.txt": "o\n"},
                      {"a": {"a.txt": "A\n", "gone.txt": None, "dir/old.txt": None}, "c": {"c.txt": "c\n"}})
    # Main-line work after the specs' seals, in a file no spec touched.
    edit(project, {"main.txt": "later main-line work\n"})
    repo.seal("later")
    report = repo.converge_all(apply=True)
    assert report["applied"] and report["files_changed"] == ["a.txt", "dir/old.txt", "gone.txt"]
    assert report["convergence_record"]["files_changed"] == report["files_changed"]
    assert read(project, "main.txt") == "later main-line work\n"
    assert read(project, "a.txt") == "A\n"
    assert not os.path.exists(os.path.join(project, "gone.txt")) and not os.path.exists(os.path.join(project, "dir"))
    entries = index_entries(project)
    assert "gone.txt" not in entries and "dir/old.txt" not in entries and "main.txt" in entries
    assert [c["path"] for c in repo.state()["changes"]] == ["a.txt", "dir/old.txt", "gone.txt"]


@pytest.mark.parametrize("s1_work, s2_work, files_changed, expected", [
    # The base spec s1 (complete, but off the HEAD chain once the base was
    # restored) changed a.txt; s2, sealed last, changed b.txt. HEAD, s2's
    # seal, lacks s1's work: the run starts from HEAD, which holds b.txt
    # already and is named by s2, whose head it is, and brings s1's change.
    ({"a.txt": "a2\n"}, {"b.txt": "b2\n"}, ["a.txt"], {"a.txt": "a2\n", "b.txt": "b2\n"}),
    # A deletion of the base spec that s2 did not touch is applied.
    ({"a.txt": None}, {"b.txt": "b2\n"}, ["a.txt"], {"a.txt": None, "b.txt": "b2\n"}),
    # A deletion of s2's stands.
    ({"a.txt": "a2\n"}, {"b.txt": None}, ["a.txt"], {"a.txt": "a2\n", "b.txt": None}),
])
def test_the_whole_merge_is_written(repo, project, s1_work, s2_work, files_changed, expected):
    edit(project, {"a.txt": "a\n", "b.txt": "b\n"})
    base = repo.seal("base")["id"]
    repo.add_spec(id="s1", title="s1")
    repo.add_spec(id="s2", title="s2")
    edit(project, s1_work)
    repo.seal("s1", agent_id="agent-1", spec_id="s1", status="complete")
    repo.restore(base)
    edit(project, s2_work)
    repo.seal("s2", agent_id="agent-2", spec_id="s2", status="in-progress")

    report = repo.converge_all(apply=True)
    assert report["base_spec"] == "s2" and report["applied"] and report["is_clean"]
    assert report["merge_order"] == ["s1"] and report["merges"][0]["left_spec"] == "s2"
    assert report["files_changed"] == files_changed
    entries = index_entries(project)
    for path, text in expected.items():
        if text is None:
            assert not os.path.exists(os.path.join(project, path)) and path not in entries
        else:
            assert read(project, path) == text and entries[path]["hash"] == sha256(text.encode())
    # The next seal records what s1 brought, against HEAD's tree (s2's seal).
    sealed = repo.seal("the merge")
    assert [c["path"] for c in sealed["changes"]] == list(s1_work)
    assert repo.state()["changes"] == [] and repo.diverged_branches() == []


@pytest.mark.parametrize("apply, checked", [(False, False), (True, True)])
def test_quality_checks_follow_the_apply_flag(repo, project, apply, checked):
    # The run is not clean, so nothing is applied; the flag alone decides.
    specs_on_one_base(repo, project, {"app.py": PY_BASE},
                      {"a": {"app.py": PY_BASE.replace("return 1", "return 10")},
                       "c": {"app.py": PY_BASE.replace("return 1", "return 11")}})
    report = repo.converge_all(apply=apply)
    assert not report["applied"]
    assert ("consistency_checks" in report["quality_report"]) == checked


def test_specs_restored_off_the_head_chain_merge_over_their_tips_base(repo, project):
    """Both specs sealed side by side from one base, then HEAD restored to
    it: no seal of theirs is on the HEAD chain, so the step merges over the
    newest seal both tips' chains share, instead of an empty tree over which
    the two whole files came out one after the other."""
    ids = specs_on_one_base(repo, project, {"app.py": PY_BASE},
                            {"a": {"app.py": PY_BASE.replace("return 1", "return 10")},
                             "c": {"app.py": PY_BASE.replace("return 2", "return 20")}})
    repo.restore(ids["base"])
    report = repo.converge_all(apply=True)
    assert report["is_clean"] and report["applied"] and "escalations" not in report
    assert read(project, "app.py") == PY_BASE.replace("return 1", "return 10").replace("return 2", "return 20")


def test_a_file_two_specs_created_apart_escalates_whole(repo, project):
    # Nothing in common says how the two files' lines interleave.
    specs_on_one_base(repo, project, {"keep.txt": "k\n"},
                      {"a": {"new.py": "def f():\n    return 1\n"}, "c": {"new.py": "def g():\n    return 2\n"}})
    before = snapshot(project)
    report = repo.converge_all(apply=True)
    assert not report["is_clean"] and not report["applied"]
    assert [(e["file_path"], e["conflict_class"]) for e in report["escalations"]] == [("new.py", "BothInserted")]
    assert ("new.py", "escalated") in decisions(report)
    assert without_events(snapshot(project)) == without_events(before)


LINES = "one\ntwo\nthree\nfour\nfive\nsix\n"


@pytest.mark.parametrize("work, warned", [
    # Each spec rewrites its own line of shared.txt; with the base seal's
    # agent, three specs make four agents on it, one spec makes two.
    ({"a": {"shared.txt": LINES.replace("one", "ONE")}, "b": {"shared.txt": LINES.replace("three", "THREE")},
      "c": {"shared.txt": LINES.replace("six", "SIX"), "own.txt": "c\n"}}, {"shared.txt": ["a", "b", "c"]}),
    ({"a": {"shared.txt": LINES.replace("one", "ONE")}, "c": {"own.txt": "c\n"}}, {}),
])
def test_a_path_three_agents_changed_is_warned_about(repo, project, work, warned):
    ids = specs_on_one_base(repo, project, {"shared.txt": LINES}, work)
    base_agent = repo.get_seal(ids["base"])["agent"]["id"]
    expected = []
    for path, specs in warned.items():
        agents = sorted([base_agent] + [f"agent-{s}" for s in specs])
        expected.append(f"{path}: touched by {len(agents)} agents ({', '.join(agents)}) — review for semantic consistency")
    for apply in (False, True):
        report = repo.converge_all(apply=apply)
        assert report["is_clean"]
        assert [w for w in report.get("warnings", []) if "touched by" in w] == expected


def test_an_unsealed_edit_is_never_overwritten(repo, project, three):
    write(project, "app.py", "my unsealed edit\n")
    write(project, "elsewhere.txt", "untouched edit\n")
    before = snapshot(project)
    with pytest.raises(ZelkError, match="convergence would overwrite unsealed changes in app.py — set each aside"):
        repo.converge_all(apply=True)
    assert without_events(snapshot(project)) == without_events(before)


def test_main_line_work_sealed_after_the_specs_is_never_overwritten(repo, project):
    # Spec a changed x.txt off the main line; the main line then sealed its
    # own x.txt after c's seal. The run starts from HEAD, which holds that
    # seal: both lines changed x.txt, a conflict, and nothing is written.
    specs_on_one_base(repo, project, {"x.txt": "x\n", "y.txt": "y\n"},
                      {"a": {"x.txt": "a's x\n"}, "c": {"y.txt": "c's y\n"}})
    edit(project, {"x.txt": "later main-line x\n"})
    repo.seal("later")
    before = snapshot(project)
    report = repo.converge_all(apply=True)
    assert not report["is_clean"] and not report["applied"] and report["merge_order"] == ["a"]
    assert [(e["file_path"], e["conflict_class"]) for e in report["escalations"]][:1] == [("x.txt", "BothModified")]
    assert without_events(snapshot(project)) == without_events(before)


def converge_both_roads(repo, road):
    """Converges specs "a" and "c" and applies the result on `road`."""
    if road == "converge_all":
        return repo.converge_all(apply=True)
    report = repo.converge("a", "c")
    repo.apply_convergence(report)
    return report


# A path turns from a file into a folder or back on spec "a", off the main
# line, while "c" seals elsewhere on it: the merge writes the turned path
# wherever the working tree holds its old shape, and what a killed write
# left in a folder that must go goes with it.
@pytest.mark.parametrize("road", ["converge_all", "converge"])
@pytest.mark.parametrize("before, a_work, after, left", [
    ({"p": "file p\n"}, {"p": None, "p/q.txt": "now inside\n"}, {"p/q.txt": "now inside\n"}, {}),
    ({"p/q.txt": "inside\n", "p/r/s.txt": "deeper\n"}, {"p/q.txt": None, "p/r/s.txt": None, "p": "now a file\n"},
     {"p": "now a file\n"}, {}),
    ({"p/q.txt": "inside\n"}, {"p/q.txt": None, "p": "now a file\n"}, {"p": "now a file\n"},
     {"p/.q.txt.zelk-0123456789abcdef.tmp": "half\n", "p/r/.s.zelk-0123456789abcdef.tmp": "half\n"}),
])
def test_a_path_that_turns_between_file_and_folder_is_written(repo, project, road, before, a_work, after, left):
    edit(project, {"k.txt": "k\n", **before})
    base = repo.seal("base")["id"]
    repo.add_spec(id="a", title="a")
    turn(project, a_work)
    repo.seal("a's turn", agent_id="agent-a", agent_type="agent", spec_id="a", status="complete")
    repo.restore(base)
    repo.add_spec(id="c", title="c")
    edit(project, {"c.txt": "c\n"})
    repo.seal("c's work", agent_id="agent-c", agent_type="agent", spec_id="c", status="complete")
    edit(project, left)
    converge_both_roads(repo, road)
    files = {path: data for path, data in snapshot(project).items() if not path.startswith(".zelk") and data != "dir"}
    assert files == {"k.txt": b"k\n", "c.txt": b"c\n", **{path: data.encode() for path, data in after.items()}}
    assert set(index_entries(project)) == {"k.txt", "c.txt", *after}
    repo.seal("merged")
    assert repo.state()["changes"] == []


# What the merge cannot write refuses it before anything is written: an
# untracked file inside a folder that must become a file, and a file and
# a path below it that each side added.
@pytest.mark.parametrize("road", ["converge_all", "converge"])
@pytest.mark.parametrize("before, a_work, c_work, untracked, refused", [
    ({"p/q.txt": "inside\n"}, {"p/q.txt": None, "p": "now a file\n"}, {"c.txt": "c\n"},
     {"p/__pycache__/q.pyc": "cached\n"},
     "convergence would remove untracked files in p/__pycache__/q.pyc — move them away first"),
    ({}, {"x": "file x\n"}, {"x/y": "below x\n"}, {},
     "convergence would leave the file 'x' and 'x/y' below it in one tree, which no working tree can hold; "
     "nothing was written"),
])
def test_a_merge_that_cannot_be_written_writes_nothing(repo, project, road, before, a_work, c_work, untracked,
                                                        refused):
    edit(project, {"k.txt": "k\n", **before})
    base = repo.seal("base")["id"]
    repo.add_spec(id="a", title="a")
    turn(project, a_work)
    repo.seal("a's work", agent_id="agent-a", agent_type="agent", spec_id="a", status="complete")
    repo.restore(base)
    repo.add_spec(id="c", title="c")
    edit(project, c_work)
    repo.seal("c's work", agent_id="agent-c", agent_type="agent", spec_id="c", status="complete")
    edit(project, untracked)
    before_run = snapshot(project)
    with pytest.raises(ZelkError, match=re.escape(refused)):
        converge_both_roads(repo, road)
    assert without_events(snapshot(project)) == without_events(before_run)


def spec_work_netting_to_nothing(repo, project):
    """b.py sealed R0 by a person; spec A adds a_tmp.py and seals A1, removes
    it and seals A2; R0 restored, spec B sets b.py and seals B1. Returns
    the seal ids by name."""
    write(project, "b.py", "b = 0\n")
    ids = {"R0": repo.seal("R0")["id"]}
    repo.add_spec(id="A", title="A")
    repo.add_spec(id="B", title="B")
    write(project, "a_tmp.py", "tmp = 1\n")
    ids["A1"] = repo.seal("A1", agent_id="ag-a", agent_type="agent", spec_id="A")["id"]
    remove(project, "a_tmp.py")
    ids["A2"] = repo.seal("A2", agent_id="ag-a", agent_type="agent", spec_id="A")["id"]
    repo.restore(ids["R0"])
    write(project, "b.py", "b = 1\n")
    ids["B1"] = repo.seal("B1", agent_id="ag-b", agent_type="agent", spec_id="B")["id"]
    return ids


def test_a_merge_that_seals_nothing_keeps_the_specs_seals_on_its_log(repo, project):
    # A's line nets to no change: the apply leaves nothing to seal, and B's
    # seal, HEAD, holds the merge. It records it: A's head joins it with
    # A's seals below, and nothing is left to merge.
    ids = spec_work_netting_to_nothing(repo, project)
    seals = {s["id"] for s in repo.log_all()}
    report = repo.converge_all(apply=True)
    assert report["applied"] and report["merge_order"] == ["A"] and "files_changed" not in report
    assert {ids["A1"], ids["A2"]} <= {s["id"] for s in repo.spec_log("A")}
    assert head(project) == ids["B1"] and {s["id"] for s in repo.log_all()} == seals
    assert repo.state()["changes"] == [] and repo.diverged_branches() == []
    again = repo.converge_all(apply=True)
    assert again["merge_order"] == [] and "files_changed" not in again
    with pytest.raises(ZelkError, match="no changes to seal"):
        repo.seal("nothing to record")
    assert read(project, "b.py") == "b = 1\n" and not os.path.exists(os.path.join(project, "a_tmp.py"))


def ahead_of_head_netting_to_nothing(repo, project):
    """Spec A adds and removes a file over B's seal, which is then restored:
    A's line runs ahead of HEAD and holds no change against it."""
    write(project, "b.py", "b = 0\n")
    repo.add_spec(id="A", title="A")
    repo.add_spec(id="B", title="B")
    b1 = repo.seal("B1", agent_id="ag-b", agent_type="agent", spec_id="B")["id"]
    write(project, "a_tmp.py", "tmp = 1\n")
    a1 = repo.seal("A1", agent_id="ag-a", agent_type="agent", spec_id="A")["id"]
    remove(project, "a_tmp.py")
    a2 = repo.seal("A2", agent_id="ag-a", agent_type="agent", spec_id="A")["id"]
    repo.restore(b1)
    return [a1, a2]


def apart_with_work(repo, project):
    """Spec A sets a.py apart from B's seal, which HEAD stays on."""
    edit(project, {"a.py": "a = 0\n", "b.py": "b = 0\n"})
    base = repo.seal("base")["id"]
    repo.add_spec(id="A", title="A")
    repo.add_spec(id="B", title="B")
    write(project, "a.py", "a = 1\n")
    a1 = repo.seal("A1", agent_id="ag-a", agent_type="agent", spec_id="A")["id"]
    repo.restore(base)
    write(project, "b.py", "b = 1\n")
    repo.seal("B1", agent_id="ag-b", agent_type="agent", spec_id="B")
    return [a1]


@pytest.mark.parametrize("setup", [apart_with_work, ahead_of_head_netting_to_nothing])
def test_a_merge_waiting_for_its_seal_keeps_the_specs_seals_on_its_log(repo, project, setup):
    # The apply moves A's head onto the seal the merge started from; until
    # a seal records the merge, A's log goes on from the tip it took.
    a_seals = setup(repo, project)
    assert repo.converge_all(apply=True)["applied"]
    assert set(a_seals) <= {s["id"] for s in repo.spec_log("A")}
    merge = repo.seal("merge")["id"]
    assert set(a_seals) | {merge} <= {s["id"] for s in repo.spec_log("A")}
    assert repo.diverged_branches() == []


def test_a_merge_head_recorded_travels_to_another_clone(tmp_path):
    project = tmp_path / "lead"
    repo = _native.Repository.init(str(project))
    origin = str(tmp_path / "origin")
    _native.Repository.remote_init(origin)
    repo.remote_add("origin", origin)
    ids = spec_work_netting_to_nothing(repo, project)
    repo.push()
    assert repo.converge_all(apply=True)["applied"]
    assert repo.push()["head_updated"] is False
    other_path = tmp_path / "other"
    other_path.mkdir()
    other = _native.Repository.init(str(other_path))
    other.remote_add("origin", origin)
    other.pull()
    assert head(other_path, "A") == ids["B1"]
    assert {ids["A1"], ids["A2"]} <= {s["id"] for s in other.spec_log("A")}
    assert other.diverged_branches() == [] and other.converge_all()["merge_order"] == []


def test_a_spec_another_specs_line_holds_keeps_its_seals_on_its_log(tmp_path):
    # In one tree s0 sealed over s2's last seal (made from it); a restore
    # set both apart, and s1 sealed on. s2, the base (the most seals), takes
    # no step: merging s0's line brings its work. Its head stays on its own
    # seal, which the merge seal then reaches, rather than moving onto
    # HEAD, whose line has none of its seals.
    shared = "a = 0\n#\n#\n#\n#\nb = 0\n"
    project = tmp_path / "p"
    repo = gitrepo.installed(project, {"s0.py": "# s0\n", "s2.py": "# s2\n", "shared.py": shared})
    for spec_id in ("s0", "s1", "s2"):
        repo.add_spec(id=spec_id, title=spec_id)

    def seal(spec_id, files, status="complete"):
        edit(project, files)
        return repo.seal(spec_id, agent_id=f"agent-{spec_id}", agent_type="agent", spec_id=spec_id,
                         status=status)["id"]

    s1_first = seal("s1", {"shared.py": shared.replace("a = 0", "a = 1")}, "in-progress")
    s2_seals = [seal("s2", {"s2.py": "v = 2\n"}), seal("s2", {"s2.py": "v = 3\n"}),
                seal("s2", {"shared.py": shared.replace("a = 0", "a = 1").replace("b = 0", "b = 4")})]
    seal("s0", {"s0.py": "v = 5\n"})
    repo.restore(s1_first)
    seal("s1", {"shared.py": shared.replace("a = 0", "a = 6")}, "in-progress")
    report = repo.converge_all(apply=True)
    assert report["merge_order"] == ["s0"] and report["files_changed"] == ["s0.py", "s2.py", "shared.py"]
    assert head(project, "s2") == s2_seals[-1]
    repo.seal("merge")
    assert set(s2_seals) <= {s["id"] for s in repo.spec_log("s2")}
    assert repo.diverged_branches() == []
    assert [read(project, p) for p in ("s0.py", "s2.py")] == ["v = 5\n", "v = 3\n"]
    assert read(project, "shared.py") == shared.replace("a = 0", "a = 6").replace("b = 0", "b = 4")


def test_too_few_specs_give_the_empty_report(repo, project):
    specs_on_one_base(repo, project, {"a.txt": "a\n"}, {"only": {"a.txt": "b\n"}})
    assert repo.converge_all(apply=True) == {
        "base_spec": "", "merge_order": [], "merges": [], "strategy": "escalate", "total_auto_merged": 0,
        "total_conflicts": 0, "total_resolutions": 0, "is_clean": True, "degraded": False, "applied": False}
    assert [e for e in events(project) if e["event_type"].startswith("convergence")] == []


def test_branches_none_of_which_may_converge_are_named_with_the_rule(project):
    # "done" and "finished" are committed to git: diverged branches, neither
    # may take part. (A spec made before the git history was imported takes
    # part whenever its head is off HEAD's line, as a branch's is.)
    repo = gitrepo.installed(project, {"m.py": "m\n"})
    base = head(project)
    for spec_id in ("done", "finished"):
        add_spec(project, spec_id, commit_state="committed")
        repo.restore(base)
        write(project, f"{spec_id}.txt", spec_id)
        repo.seal(spec_id, agent_id=f"agent-{spec_id}", agent_type="agent", spec_id=spec_id, status="complete")
    repo.restore(base)
    assert [b["spec_id"] for b in repo.diverged_branches()] == ["done", "finished"]
    with pytest.raises(ZelkError) as failure:
        repo.converge_all()
    assert str(failure.value) == ("No specs available for convergence base — the diverged specs cannot take part: "
                                  "done (finished into git), finished (finished into git)")


def test_an_unreadable_object_fails_the_candidates_step(repo, project, three):
    digest = sha256(b"b\n")  # b_only.txt, which only spec b holds
    remove(project, f".zelk/objects/{digest[:2]}/{digest[2:]}")
    report = repo.converge_all(apply=True)
    failed = [m for m in report["merges"] if "error" in m]
    assert [m["right_spec"] for m in failed] == ["b"] and digest in failed[0]["error"]
    assert not report["is_clean"] and not report["applied"]
    assert read(project, "app.py") == THREE["c"]["app.py"]


def test_arguments_and_docstring(repo):
    method = _native.Repository.converge_all
    assert method.__doc__.startswith("Converge all eligible specs and diverged branches into one result.")
    assert all(word in method.__doc__ for word in ('"escalate"', '"manual"', '"orchestrator"', '"most-recent"',
                                                   "`apply=True`"))
    with pytest.raises(TypeError):
        repo.converge_all(strategy=3)
    with pytest.raises(TypeError):
        repo.converge_all(apply=1)


# ---- tidying what the merge composed ------------------------------------------

def py_file(imports, body):
    return imports + "\n\ndef first():\n    return " + body[0] + "\n\n\ndef second():\n    return " + body[1] + "\n"


@pytest.mark.parametrize("base, a_work, c_work, merged", [
    # The line merge is clean: the file is written as it merged, its
    # definitions as close together as every side has them.
    ("import os\nx = 1\ndef first():\n    return 1\ndef second():\n    return 2\n",
     "import os\nx = 1\ndef first():\n    return 10\ndef second():\n    return 2\n",
     "import os\nx = 1\ndef first():\n    return 1\ndef second():\n    return 20\n",
     "import os\nx = 1\ndef first():\n    return 10\ndef second():\n    return 20\n"),
    # Both sides add an import at one place, which a pattern composes; the
    # imports the base and the sides hold stay as they are, used or not.
    (py_file("from symtable import DEF_GLOBAL, DEF_LOCAL", ["DEF_LOCAL", "2"]),
     py_file("from symtable import DEF_GLOBAL, DEF_LOCAL\nimport os", ["DEF_LOCAL", "os.sep"]),
     py_file("from symtable import DEF_GLOBAL, DEF_LOCAL\nimport re", ["DEF_LOCAL | re.I", "2"]),
     py_file("from symtable import DEF_GLOBAL, DEF_LOCAL\nimport os\nimport re", ["DEF_LOCAL | re.I", "os.sep"])),
    (py_file("from email import message\nfrom email import parser\nfrom email import policy",
             ["message, parser", "policy"]),
     py_file("from email import message\nfrom email import parser\nfrom email import policy\nimport os",
             ["message, parser", "policy, os"]),
     py_file("from email import message\nfrom email import parser\nfrom email import policy\nimport re",
             ["message, parser, re", "policy"]),
     py_file("from email import message\nfrom email import parser\nfrom email import policy\nimport os\nimport re",
             ["message, parser, re", "policy, os"])),
    (py_file("import os", ["os.sep", "2"]),
     py_file("import os\nfrom json import dumps", ["os.sep", "2"]),
     py_file("import os\nimport re", ["os.sep", "re.I"]),
     py_file("import os\nfrom json import dumps\nimport re", ["os.sep", "re.I"])),
    (py_file("from typing import List", ["1", "2"]),
     py_file("from typing import List\nimport os", ["os.sep", "2"]),
     py_file("from typing import List\nimport re", ["1", "re.I"]),
     py_file("from typing import List\nimport os\nimport re", ["os.sep", "re.I"])),
])
def test_tidying_leaves_the_work_of_the_base_and_the_sides(repo, project, base, a_work, c_work, merged):
    specs_on_one_base(repo, project, {"app.py": base}, {"a": {"app.py": a_work}, "c": {"app.py": c_work}})
    report = repo.converge_all(apply=True)
    assert report["applied"]
    assert read(project, "app.py") == merged


@pytest.mark.parametrize("ending", ["\n", "\r\n"])
def test_an_import_whose_last_use_the_merge_removed_is_tidied(repo, project, ending):
    # Each side removes one use of `a`; each still uses it, the merge does
    # not. The imports both sides added are composed; every line keeps its
    # ending.
    def lines(text):
        return text.replace("\n", ending)
    base = py_file("from m import a", ["a(1)", "a(2)"])
    specs_on_one_base(repo, project, {"app.py": lines(base)},
                      {"a": {"app.py": lines(py_file("from m import a\nimport os", ["os.sep", "a(2)"]))},
                       "c": {"app.py": lines(py_file("from m import a\nimport re", ["a(1)", "re.I"]))}})
    assert repo.converge_all(apply=True)["applied"]
    assert read(project, "app.py") == lines(py_file("import os\nimport re", ["os.sep", "re.I"]))


@pytest.mark.parametrize("a_added, c_added, merged", [
    ("def p():\n    return 2\n", "def q():\n    return 3\n",
     "def a():\n    return 1\ndef p():\n    return 2\n\n\ndef q():\n    return 3\n"),
    ("\ndef p():\n    return 2\n", "\ndef q():\n    return 3\n",
     "def a():\n    return 1\n\ndef p():\n    return 2\n\n\ndef q():\n    return 3\n"),
])
def test_definitions_the_merge_put_together_are_spaced_apart(repo, project, a_added, c_added, merged):
    # Each side's spacing under the base's function stays as that side wrote
    # it; only the two sides' definitions, which the merge composed one under
    # the other, get the two blank lines between them.
    base = "def a():\n    return 1\n"
    specs_on_one_base(repo, project, {"app.py": base}, {"a": {"app.py": base + a_added}, "c": {"app.py": base + c_added}})
    assert repo.converge_all(apply=True)["applied"]
    assert read(project, "app.py") == merged


def escalated_unwritten(repo, project, path, base, a_work, c_work, said):
    """Converges two specs that changed `path` from `base`, applied: the
    file escalates with `said` in its reason, and nothing is written."""
    specs_on_one_base(repo, project, {path: base}, {"a": {path: a_work}, "c": {path: c_work}})
    before = snapshot(project)
    report = repo.converge_all(apply=True)
    assert not report["is_clean"] and not report["applied"]
    assert (path, "escalated") in decisions(report)
    assert any(said in e["reason"] + e["recommended_action"] for e in report["escalations"] if e["file_path"] == path)
    assert without_events(snapshot(project)) == without_events(before)


RUST_STACK = ("pub struct Stack {\n    items: Vec<char>,\n}\n\nimpl Stack {\n    pub fn open(&self) -> char {\n"
              "        {}\n    }\n}\n")
RUST_LEN = "    pub fn len(&self) -> usize {\n        self.items.len()\n    }\n"
TS_QUEUE = "export class Q {\n  re = /[{]/;\n\n  push(): void {}\n}\n"


def js_keys(regex):
    base = "const o = {\n  re: " + regex + ",\n  a: 1,\n};\n"
    return base, base.replace("};\n", "  t: 1,\n};\n"), base.replace("};\n", "  t: 2,\n};\n")


def ts_size(returned):
    return TS_QUEUE[:-2] + "\n  size(): number {\n    return " + returned + ";\n  }\n}\n"


def rust_len(literal):
    base = RUST_STACK.replace("{}\n    }", literal + "\n    }")
    return base, base[:-2] + "\n" + RUST_LEN + "}\n", base + "\nimpl Stack {\n" + RUST_LEN + "}\n"


@pytest.mark.parametrize("path, texts, said", [
    # A brace inside a literal, read as the language reads it, ends no
    # scope: the key, the method, the inherent function each side adds is
    # one name bound twice in one scope.
    *[("m.js", js_keys(regex), "Name 't' bound 2 times in literal o") for regex in
      ["/}/", "/\\}/", "/[}]/", "/[{]/", "/a}b/g"]],
    ("m.ts", (TS_QUEUE, ts_size("1"), ts_size("2")), "Name 'size' bound 2 times in class Q"),
    *[("m.rs", rust_len(literal), "Name 'len' bound 2 times in impl Stack") for literal in ["'{'", "'}'", "b'{'"]],
])
def test_a_brace_inside_a_literal_ends_no_scope(repo, project, path, texts, said):
    escalated_unwritten(repo, project, path, *texts, said)


FINDING_BASE = (
    "import functools\nimport json\nfrom pathlib import Path\n\nSCHEMA_DIR = Path(__file__).parent / \"schemas\"\n\n\n"
    "def load_schema(name: str) -> dict:\n    with open(SCHEMA_DIR / f\"{name}.json\", encoding=\"utf-8\") as fh:\n"
    "        return json.load(fh)\n\n\ndef validate(payload: dict, schema_name: str) -> list[str]:\n"
    "    schema = load_schema(schema_name)\n    errors = []\n    for field in schema.get(\"required\", []):\n"
    "        if field not in payload:\n            errors.append(f\"missing field: {field}\")\n    return errors\n\n\n"
    "def reset_caches() -> None:\n    pass\n")
# Left deletes load_schema and reads a registry instead; right caches it.
FINDING_LEFT = (FINDING_BASE.replace(FINDING_BASE[FINDING_BASE.index("def load_schema"):FINDING_BASE.index("def validate")], "")
                .replace("SCHEMA_DIR =", "from .registry import SCHEMAS\n\nSCHEMA_DIR =")
                .replace("load_schema(schema_name)", "SCHEMAS[schema_name]"))
FINDING_RIGHT = FINDING_BASE.replace("def load_schema", "@functools.lru_cache(maxsize=None)\ndef load_schema")
LABEL = "label = f\"{\n    name\n}\"\n"
BLOCK = LABEL + "if ready:\n    warm()\n    start()\nstop()\n"


def moved_into_setup(top, open_, close, init, call):
    """Left moves `call` into setup's block, right replaces setup by `init`."""
    return (top + open_ + close + call + "start()\n", top + open_ + call + close + "start()\n",
            top + init + call + "start()\n")


@pytest.mark.parametrize("path, texts, said", [
    # Each side is sound as its language reads it; the merge of the two is
    # not, and no road may call it clean.
    ("schema.py", (FINDING_BASE, FINDING_LEFT, FINDING_RIGHT),
     "the decorator at line 7 stands over no def, async def or class"),
    ("m.py", (BLOCK, BLOCK.replace("    warm()\n", ""), BLOCK.replace("    start()\n", "")),
     "expected an indented block after line 4"),
    ("m.js", moved_into_setup("const re = /[{]/;\n", "function setup() {\n", "}\n", "init();\n", "register(a);\n"),
     "unexpected '}' at line 4"),
    ("m.ts", moved_into_setup("const t = `${a}\n}`;\n", "function setup() {\n", "}\n", "init();\n", "register(a);\n"),
     "unexpected '}' at line 5"),
    ("m.py", moved_into_setup("def run():\n    \"\"\"Steps:\n    1) read\n    2) write\n    \"\"\"\n    return 1\n\n\n",
                              "setup = dict(\n", ")\n", "init()\n", "register(a)\n"),
     "unexpected ')' at line 11"),
])
def test_a_merge_that_breaks_what_every_side_keeps_is_not_clean(repo, project, path, texts, said):
    escalated_unwritten(repo, project, path, *texts, said)
