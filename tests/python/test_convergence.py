"""Convergence orchestration through `_native`: the spec branches that lie
off the workspace's main line, on histories built by sealing and moving
HEAD by hand; two specs' work analysed into a report, and a reviewed report
applied. A report comes back from the caller and is trusted in nothing:
every refusal must leave the project and `.zelk` exactly as they were."""

import json
import os
import re
import subprocess

import pytest

import _native
import gitrepo
from _native import ZelkError
from integrity import object_path
from project_files import (add_spec, edit, head, index_entries, read, register_agent, remove, sha256, snapshot, work_in,
                           write, zelk, zelk_json)
from turned_trees import TWO_SPEC_TURNS, sealed_apart, working_files


# ---- helpers ----------------------------------------------------------------


def seal(repo, project, name, spec_id=None, agent="human"):
    """Seals one new file named after the seal; returns the seal id."""
    write(project, f"{name}.txt", name)
    return repo.seal(name, agent_id=agent, agent_type="agent", spec_id=spec_id)["id"]


def set_head(project, seal_id):
    write(project, ".zelk/workspaces/main/HEAD", seal_id)


def heads_dir(project):
    return zelk(project, "workspaces/main/heads")


@pytest.fixture
def branches(repo, project):
    """p1 <- x1 (c1, a1) <- x2 (c1, a2) <- y1 (a2, a1) and p1 <- p2 (HEAD);
    b3 sealed twice by one agent off p2; s0 sealed on the main line before
    p2 moved on. Spec ids are named so that the directory order says nothing
    about the sorted one."""
    for spec_id in ("c1", "a2", "b3", "s0"):
        add_spec(project, spec_id)
    ids = {"p1": seal(repo, project, "p1")}
    ids["x1"] = seal(repo, project, "x1", "c1", "a1")
    ids["x2"] = seal(repo, project, "x2", "c1", "a2")
    ids["y1"] = seal(repo, project, "y1", "a2", "a1")
    set_head(project, ids["p1"])
    ids["s0"] = seal(repo, project, "s0", "s0", "a3")
    ids["p2"] = seal(repo, project, "p2")
    ids["z1"] = seal(repo, project, "z1", "b3", "a4")
    ids["z2"] = seal(repo, project, "z2", "b3", "a4")
    set_head(project, ids["p2"])
    return ids


def entry(spec_id, tip, count, agents):
    return {"spec_id": spec_id, "tip_seal": tip[:12], "seal_count": count, "agents": agents}


# ---- what is listed -----------------------------------------------------------


def test_fresh_repository_has_no_branches(repo):
    assert repo.diverged_branches() == []


def test_branches_off_the_main_line(repo, branches):
    # a2's chain runs through c1's seals before it meets the main line: they
    # count as its own. s0's head is an ancestor of HEAD: not diverged.
    assert repo.diverged_branches() == [
        entry("a2", branches["y1"], 3, ["a1", "a2"]),
        entry("b3", branches["z2"], 2, ["a4"]),
        entry("c1", branches["x2"], 2, ["a1", "a2"]),
    ]


def test_empty_head_counts_every_seal_of_each_chain(repo, project, branches):
    set_head(project, "")
    listed = {b["spec_id"]: b["seal_count"] for b in repo.diverged_branches()}
    assert listed == {"a2": 4, "b3": 5, "c1": 3, "s0": 2}


def test_a_branch_merged_into_the_main_line_is_no_longer_listed(repo, project, branches):
    set_head(project, branches["z2"])
    assert [b["spec_id"] for b in repo.diverged_branches()] == ["a2", "c1"]


def test_what_is_not_a_branch_is_skipped(repo, project, branches):
    expected = repo.diverged_branches()
    heads = heads_dir(project)
    off_line = branches["x1"]
    write(heads, "c1.0123456789abcdef.tmp", off_line)  # a writer's leftover
    write(heads, "blank", " \n\t")
    write(heads, "gone", off_line)  # its spec record was collected
    write(heads, "bad\x01name", off_line)  # no spec id can have this name
    os.mkdir(os.path.join(heads, "subdir"))
    os.symlink(os.path.join(heads, "c1"), os.path.join(heads, "link"))
    os.symlink("/nonexistent", os.path.join(heads, "dangling"))
    add_spec(project, "blank")
    assert repo.diverged_branches() == expected

    remove(project, ".zelk/specs/c1.json")
    assert [b["spec_id"] for b in repo.diverged_branches()] == ["a2", "b3"]


def test_no_heads_directory_lists_nothing(repo, project, branches):
    for name in os.listdir(heads_dir(project)):
        os.remove(os.path.join(heads_dir(project), name))
    os.rmdir(heads_dir(project))
    assert repo.diverged_branches() == []


# ---- failures -----------------------------------------------------------------


@pytest.mark.parametrize("damage, message", [
    (lambda p: remove(p, ".zelk/workspaces/main/HEAD"), "I/O error"),
    (lambda p: write(heads_dir(p), "c1", "e" * 64), "object not found: " + "e" * 64),
    # Only a full seal id can name a seal file.
    (lambda p: write(heads_dir(p), "c1", "abcd1234"), "object not found: abcd1234"),
    (lambda p: write(heads_dir(p), "c1", b"\xff\xfe"), "I/O error"),
])
def test_a_damaged_head_fails_the_call(repo, project, branches, damage, message):
    damage(project)
    with pytest.raises(_native.ZelkError, match=message):
        repo.diverged_branches()


def test_a_damaged_head_on_the_main_line_is_never_looked_at(repo, project, branches):
    # The head is on HEAD's chain, so the spec is not looked up at all.
    write(heads_dir(project), "no-such-spec", branches["p1"])
    assert len(repo.diverged_branches()) == 3


# ---- the interface ------------------------------------------------------------


def test_docstring_and_arguments(repo):
    method = _native.Repository.diverged_branches
    assert method.__doc__ == "Get diverged branch information for multi-agent convergence."
    with pytest.raises(TypeError):
        repo.diverged_branches("dict")


# ---- two-spec convergence: analysis -------------------------------------------

REPORT_KEYS = ["left_spec", "right_spec", "base_seal_id", "left_seal_id", "right_seal_id", "auto_merged",
               "conflicts", "left_only", "right_only", "is_clean"]


def seal_spec(repo, spec_id, summary="work", status="complete"):
    return repo.seal(summary, agent_id=f"agent-{spec_id}", agent_type="agent", spec_id=spec_id, status=status)["id"]


def diverge(repo, project, base, left, right, left_status="complete"):
    """A base seal of `base`, then spec "left" sealing `left` on it and spec
    "right" sealing `right` on the same base (the tree restored in between),
    so that the working tree ends as the right spec left it. Returns the
    three seal ids."""
    edit(project, base)
    base_seal = repo.seal("base")["id"]
    repo.add_spec(id="left", title="Left")
    repo.add_spec(id="right", title="Right")
    edit(project, left)
    left_seal = seal_spec(repo, "left", status=left_status)
    repo.restore(base_seal)
    edit(project, right)
    right_seal = seal_spec(repo, "right")
    return base_seal, left_seal, right_seal



def test_disjoint_changes_are_one_sided_and_clean(repo, project):
    base, left, right = diverge(repo, project, {"a.txt": "a\n", "b.txt": "b\n"},
                                {"a.txt": "A\n", "new/l.txt": "l\n"}, {"b.txt": "B\n"})
    report = repo.converge("left", "right")
    assert list(report) == REPORT_KEYS
    assert report == {"left_spec": "left", "right_spec": "right", "base_seal_id": base, "left_seal_id": left,
                      "right_seal_id": right, "auto_merged": [], "conflicts": [],
                      "left_only": ["a.txt", "new/l.txt"], "right_only": ["b.txt"], "is_clean": True}


PY_BASE = "import os\n\n\ndef first():\n    return 1\n\n\ndef second():\n    return 2\n"
JS_BASE = ("import { a } from './a';\n\nexport function one() {\n  return 1;\n}\n\n"
           "export function two() {\n  return 2;\n}\n")
GO_BASE = "package main\n\nimport \"fmt\"\n\nfunc one() int {\n\treturn 1\n}\n\nfunc two() int {\n\treturn 2\n}\n"


@pytest.mark.parametrize("path, base, left, right, merged", [
    ("app.py", PY_BASE, PY_BASE.replace("return 1", "return 10"), PY_BASE.replace("return 2", "return 20"),
     PY_BASE.replace("return 1", "return 10").replace("return 2", "return 20")),
    ("app.js", JS_BASE, JS_BASE.replace("return 1;", "return 10;"), JS_BASE.replace("return 2;", "return 20;"),
     JS_BASE.replace("return 1;", "return 10;").replace("return 2;", "return 20;")),
    ("main.go", GO_BASE, GO_BASE.replace("return 1", "return 10"), GO_BASE.replace("return 2", "return 20"),
     GO_BASE.replace("return 1", "return 10").replace("return 2", "return 20")),
])
def test_changes_in_different_places_merge(repo, project, path, base, left, right, merged):
    diverge(repo, project, {path: base}, {path: left}, {path: right})
    report = repo.converge("left", "right")
    assert report["auto_merged"] == [{"path": path, "content": merged}]
    assert report["conflicts"] == [] and report["left_only"] == [] and report["is_clean"]


@pytest.mark.parametrize("path, base, left, right", [
    # Both add an import in the same place: the language-aware engine can
    # join them when all specs converge; the two-spec analysis shows the
    # region to the person applying it.
    ("app.py", PY_BASE, PY_BASE.replace("import os\n", "import os\nimport re\n"),
     PY_BASE.replace("import os\n", "import os\nimport sys\n")),
    ("app.js", JS_BASE, JS_BASE.replace("return 1;", "return 10;"), JS_BASE.replace("return 1;", "return 11;")),
    ("main.go", GO_BASE, GO_BASE.replace("\"fmt\"", "\"os\""), GO_BASE.replace("\"fmt\"", "\"io\"")),
    # Two insertions at one place, the end: never written one after the other.
    ("app.py", PY_BASE, PY_BASE + "\n\ndef g():\n    return 1\n", PY_BASE + "\n\ndef g():\n    return 2\n"),
])
def test_changes_of_the_same_lines_conflict(repo, project, path, base, left, right):
    diverge(repo, project, {path: base}, {path: left}, {path: right})
    report = repo.converge("left", "right")
    assert not report["is_clean"] and report["auto_merged"] == []
    (conflict,) = report["conflicts"]
    assert list(conflict) == ["path", "base_content", "left_content", "right_content", "regions"]
    assert (conflict["path"], conflict["base_content"], conflict["left_content"], conflict["right_content"]) == (
        path, base, left, right)
    (region,) = conflict["regions"]
    assert list(region) == ["base_start", "base_lines", "left_lines", "right_lines"]
    assert region["left_lines"] != region["right_lines"]


@pytest.mark.parametrize("path, base, left, right", [
    # The line merge joins changes in different places, but the text it
    # gives defines or assigns one name twice: nobody may apply it unread.
    ("app.py", PY_BASE, PY_BASE + "\n\ndef g():\n    return 1\n",
     PY_BASE.replace("import os\n", "import os\n\n\ndef g():\n    return 2\n")),
    ("app.py", PY_BASE, PY_BASE + "\nVALUE = 'a'\n", PY_BASE.replace("import os\n", "import os\nVALUE = 'b'\n")),
    ("main.go", GO_BASE, GO_BASE + "\nfunc B() {}\n", GO_BASE.replace("import \"fmt\"\n", "import \"fmt\"\n\nfunc B() {}\n")),
])
def test_a_line_merge_the_clean_gate_refuses_is_a_whole_file_conflict(repo, project, path, base, left, right):
    diverge(repo, project, {path: base}, {path: left}, {path: right})
    report = repo.converge("left", "right")
    assert not report["is_clean"] and report["auto_merged"] == []
    (conflict,) = report["conflicts"]
    assert conflict["regions"] == [{"base_start": 1, "base_lines": base.splitlines(), "left_lines": left.splitlines(),
                                    "right_lines": right.splitlines()}]


def test_a_file_both_created_has_no_base_content(repo, project):
    diverge(repo, project, {"keep.txt": "k\n"}, {"new.txt": "left\n"}, {"new.txt": "right\n"})
    (conflict,) = repo.converge("left", "right")["conflicts"]
    assert conflict["base_content"] is None
    assert conflict["regions"] == [{"base_start": 1, "base_lines": [], "left_lines": ["left"],
                                    "right_lines": ["right"]}]


def test_the_tips_merge_base_serves_when_the_oldest_seal_has_no_parent(repo, project):
    # The right spec's work started from the left spec's first seal, the
    # repository's first: that seal is the base, not an empty tree. The
    # right tip holds the left's work: nothing is left to merge.
    repo.add_spec(id="left", title="Left")
    repo.add_spec(id="right", title="Right")
    write(project, "a.txt", "left\n")
    left = seal_spec(repo, "left")
    write(project, "b.txt", "right\n")
    seal_spec(repo, "right")
    report = repo.converge("left", "right")
    assert report["base_seal_id"] == left and report["is_clean"]
    assert (report["auto_merged"], report["left_only"], report["right_only"]) == ([], [], [])


def test_specs_sealed_apart_then_restored_merge_over_the_base_they_share(repo, project):
    # Once HEAD is back on the base, no seal of either spec is on its chain:
    # the tips' merge base is the base, not an empty tree over which every
    # line of both files would be an insertion.
    base, _, _ = diverge(repo, project, {"app.py": PY_BASE}, {"app.py": PY_BASE.replace("return 1", "return 10")},
                         {"app.py": PY_BASE.replace("return 2", "return 20")})
    repo.restore(base)
    report = repo.converge("left", "right")
    assert report["base_seal_id"] == base and report["is_clean"]
    assert report["auto_merged"] == [
        {"path": "app.py", "content": PY_BASE.replace("return 1", "return 10").replace("return 2", "return 20")}]


def test_deletions_are_decided_as_deletions(repo, project):
    base = {"gone.txt": "g\n", "both.txt": "b\n", "churn.txt": "c\n", "edited.txt": "e\n"}
    diverge(repo, project, base,
            {"gone.txt": None, "both.txt": None, "churn.txt": None, "edited.txt": None},
            {"both.txt": None, "edited.txt": "E\n", "churn.txt": "C\n"})
    # The right spec changes churn.txt back: it changed the file, to the base.
    write(project, "churn.txt", "c\n")
    seal_spec(repo, "right")
    report = repo.converge("left", "right")
    assert report["left_only"] == ["both.txt", "churn.txt", "gone.txt"]
    assert report["auto_merged"] == []
    (conflict,) = report["conflicts"]
    assert conflict == {"path": "edited.txt", "base_content": "e\n", "left_content": "", "right_content": "E\n",
                        "regions": []}


def test_bytes_that_are_not_text_are_never_merged_as_text(repo, project):
    png = b"\x89PNG\r\n\x1a\n\x00\xff"
    diverge(repo, project, {"both.bin": png, "one.bin": png},
            {"both.bin": png + b"L", "one.bin": png + b"\xfe"}, {"both.bin": png + b"R"})
    report = repo.converge("left", "right")
    assert report["left_only"] == ["one.bin"] and report["auto_merged"] == []
    (conflict,) = report["conflicts"]
    assert conflict["path"] == "both.bin" and conflict["regions"] == []
    assert conflict["left_content"] == (png + b"L").decode("utf-8", "replace")


@pytest.mark.parametrize("left, right, message", [
    ("nope", "right", "spec not found: 'nope'"),
    ("left", "nope", "spec not found: 'nope'"),
    ("idle", "right", "spec 'idle' has no seals — seal some work first with `zelk seal --spec idle`"),
    ("left", "idle", "spec 'idle' has no seals"),
    ("../left", "right", r"path rejected \(traversal\): \.\./left"),
    ("left", "left", "invalid input: cannot converge spec 'left' with itself — name two different specs"),
])
def test_converge_refusals(repo, project, left, right, message):
    diverge(repo, project, {"a.txt": "a\n"}, {"a.txt": "l\n"}, {"a.txt": "r\n"})
    repo.add_spec(id="idle", title="Idle")
    with pytest.raises(ZelkError, match=message):
        repo.converge(left, right)


def test_arguments_and_docstrings(repo):
    with pytest.raises(TypeError, match="left_spec"):
        repo.converge(b"left", "right")
    with pytest.raises(TypeError, match="right_spec"):
        repo.converge("left", None)
    assert _native.Repository.converge.__doc__ == (
        "Analyze convergence between two specs (three-way merge).\n\nReturns a ConvergenceReport dict with "
        "auto_merged, conflicts,\nleft_only, right_only, and is_clean fields.")
    assert _native.Repository.apply_convergence.__doc__.startswith(
        "Apply a convergence result to the working directory.\n\nWrites merged files and resolved conflicts to "
        "disk.\nDoes NOT create a seal — call `seal()` after to capture the result.\n")


# ---- two-spec convergence: applying -------------------------------------------


def seal_count(project):
    return len(os.listdir(zelk(project, "seals")))


def merged_heads(project):
    path = zelk(project, "workspaces/main/merged-heads")
    return read(project, ".zelk/workspaces/main/merged-heads") if os.path.exists(path) else ""


def test_apply_writes_the_merge_and_moves_the_right_head(repo, project):
    base, left, right = diverge(
        repo, project, {"app.py": PY_BASE, "gone.txt": "g\n", "dir/old.txt": "o\n"},
        {"app.py": PY_BASE.replace("return 1", "return 10"), "lib/l.py": "L = 1\n", "gone.txt": None,
         "dir/old.txt": None},
        {"app.py": PY_BASE.replace("return 2", "return 20"), "r.txt": "r\n"})
    seals = seal_count(project)
    report = repo.converge("left", "right")
    assert repo.apply_convergence(report) is None

    merged = PY_BASE.replace("return 1", "return 10").replace("return 2", "return 20")
    assert read(project, "app.py") == merged and read(project, "lib/l.py") == "L = 1\n"
    assert read(project, "r.txt") == "r\n"
    assert not os.path.exists(os.path.join(project, "gone.txt"))
    assert not os.path.exists(os.path.join(project, "dir"))  # emptied by the deletion
    entries = index_entries(project)
    assert sorted(entries) == ["app.py", "lib/l.py", "r.txt"]
    assert entries["app.py"] == {"hash": sha256(merged.encode()), "size": len(merged)}
    assert os.path.exists(zelk(project, f"objects/{sha256(merged.encode())[:2]}"))
    # What the right spec's seal, HEAD, lacks until the next seal records it.
    assert [(c["path"], c["status"]) for c in repo.state()["changes"]] == [
        ("app.py", "modified"), ("dir/old.txt", "deleted"), ("gone.txt", "deleted"), ("lib/l.py", "new")]
    assert head(project, "right") == left and head(project, "left") == left
    assert merged_heads(project) == right + "\n"
    assert seal_count(project) == seals and head(project) == right  # no seal made
    assert {s["id"] for s in repo.log_all()} >= {base, left, right}


def test_applying_twice_lists_each_head_once(repo, project):
    _, left, right = diverge(repo, project, {"a.txt": "a\n"}, {"a.txt": "A\n"}, {"b.txt": "b\n"})
    report = repo.converge("left", "right")
    repo.apply_convergence(report)
    repo.apply_convergence(report)
    assert merged_heads(project) == f"{right}\n{left}\n"


def test_bytes_are_applied_exactly(repo, project):
    png = b"\x89PNG\r\n\x1a\n\x00\xff"
    diverge(repo, project, {"img.bin": png}, {"img.bin": png + b"\xfe", "keep.txt": "k\n"}, {"r.txt": "r\n"})
    repo.apply_convergence(repo.converge("left", "right"))
    with open(os.path.join(project, "img.bin"), "rb") as f:
        assert f.read() == png + b"\xfe"


@pytest.mark.parametrize("left_status, written", [("complete", True), ("in-progress", False)])
def test_apply_writes_the_completion_summary_once_every_spec_is_complete(repo, project, left_status, written):
    diverge(repo, project, {"a.txt": "a\n"}, {"a.txt": "A\n"}, {"b.txt": "b\n"}, left_status=left_status)
    summary_files = [zelk(project, "summary.json"), zelk(project, "summary.txt")]
    for path in summary_files:
        if os.path.exists(path):
            os.remove(path)
    repo.apply_convergence(repo.converge("left", "right"))
    assert [os.path.exists(path) for path in summary_files] == [written, written]
    if written:
        assert read(project, ".zelk/summary.txt") == repo.summary()["commit_message"]


# The working tree holds Y's side of a turn that the merge writes: the
# file Y removed is gone already, the folder it made stands, or the other
# way round. The apply writes X's side and removes nothing twice.
@pytest.mark.parametrize("turned", sorted(TWO_SPEC_TURNS))
def test_an_apply_over_a_turn_the_working_tree_holds_completes(repo, project, turned):
    base, x_work, y_work, merged = TWO_SPEC_TURNS[turned]
    sealed_apart(repo, project, base, x_work, y_work)
    report = repo.converge("X", "Y")
    assert report["is_clean"] and report["left_only"] == ["shared.py"]
    assert report["right_only"] == sorted(y_work)
    repo.apply_convergence(report)
    assert working_files(project) == merged
    assert index_entries(project) == {path: {"hash": sha256(text.encode()), "size": len(text)}
                                      for path, text in merged.items()}


def conflicted(repo, project):
    """Specs that both changed c1.txt and c2.txt on the same line."""
    diverge(repo, project, {"c1.txt": "x\n", "c2.txt": "y\n"}, {"c1.txt": "l1\n", "c2.txt": "l2\n"},
            {"c1.txt": "r1\n", "c2.txt": "r2\n"})
    return repo.converge("left", "right")


@pytest.mark.parametrize("resolutions, count", [
    (None, 2),
    ([], 2),
    ([{"path": "c1.txt", "content": "both\n"}], 1),
    ([{"path": "C1.txt", "content": "both\n"}, {"path": "c2.txt", "content": "two\n"}], 1),
])
def test_unresolved_conflicts_are_refused_before_anything(repo, project, resolutions, count):
    report = conflicted(repo, project)
    before = snapshot(project)
    message = f"^{count} unresolved conflict\\(s\\) — provide resolutions before applying$"
    with pytest.raises(ZelkError, match=message):
        repo.apply_convergence(report, resolutions)
    assert snapshot(project) == before


def test_resolutions_are_written_and_recorded(repo, project):
    report = conflicted(repo, project)
    # Several for one conflict: the later wins.
    repo.apply_convergence(report, [{"path": "c1.txt", "content": "first try\n"},
                                    {"path": "c1.txt", "content": "both 1\n", "note": "ignored"},
                                    {"path": "c2.txt", "content": "both 2\n"}])
    assert [read(project, p) for p in ("c1.txt", "c2.txt")] == ["both 1\n", "both 2\n"]
    assert index_entries(project)["c1.txt"]["hash"] == sha256(b"both 1\n")


MISMATCH = "invalid input: report does not match the merge of its seals: "


@pytest.mark.parametrize("change, resolutions, message", [
    # A resolution only ever settles one of the report's conflicts.
    (lambda r, ids: None, [{"path": "c.txt", "content": "both\n"}, {"path": "keep.txt", "content": "HIJACKED\n"}],
     "invalid input: resolution for 'keep.txt', which is not a conflict of the report"),
    # Every entry must be what the merge of the report's seals gives.
    (lambda r, ids: r["auto_merged"][0].update(content="HIJACKED\n"), None, MISMATCH + "auto_merged differs at 'm.txt'"),
    (lambda r, ids: r["auto_merged"].append({"path": "invented.txt", "content": "x\n"}), None,
     MISMATCH + "auto_merged differs at 'invented.txt'"),
    (lambda r, ids: r["auto_merged"].append(dict(r["auto_merged"][0])), None, MISMATCH + "auto_merged differs at 'm.txt'"),
    (lambda r, ids: r["left_only"].append("keep.txt"), None, MISMATCH + "left_only differs at 'keep.txt'"),
    (lambda r, ids: r["right_only"].clear(), None, MISMATCH + "right_only differs at 'r.txt'"),
    (lambda r, ids: r["conflicts"].clear(), [], MISMATCH + "conflicts differs at 'c.txt'"),
    (lambda r, ids: r.update(base_seal_id=ids[1]), None, MISMATCH + "its base seal differs"),
    (lambda r, ids: r.update(left_seal_id=ids[0]), None, f"invalid input: seal '{{base}}' is not a seal of spec 'left'"),
])
def test_reports_are_checked_against_the_merge_of_their_seals(repo, project, change, resolutions, message):
    ids = diverge(repo, project, {"c.txt": "x\n", "keep.txt": "k\n", "m.txt": "1\n2\n3\n"},
                  {"c.txt": "l\n", "m.txt": "L\n2\n3\n", "l.txt": "l\n"},
                  {"c.txt": "r\n", "m.txt": "1\n2\nR\n", "r.txt": "r\n"})
    report = repo.converge("left", "right")
    assert ([c["path"] for c in report["conflicts"]], [m["path"] for m in report["auto_merged"]]) == (
        ["c.txt"], ["m.txt"])
    change(report, ids)
    before = snapshot(project)
    with pytest.raises(ZelkError) as err:
        repo.apply_convergence(report, [{"path": "c.txt", "content": "both\n"}] if resolutions is None else resolutions)
    assert str(err.value) == message.format(base=ids[0])
    assert snapshot(project) == before


FULL_ID = "f" * 64


@pytest.mark.parametrize("change, message", [
    (dict(left_spec="nope"), "invalid input: report names spec 'nope', which does not exist"),
    (dict(right_spec="../specs/x"), r"path rejected \(traversal\): \.\./specs/x"),
    (dict(left_seal_id="../../etc/passwd"), "invalid input: report seal id '../../etc/passwd' is not a full seal id"),
    (dict(right_seal_id=FULL_ID.upper()), "is not a full seal id"),
    (dict(base_seal_id="abc"), "invalid input: report seal id 'abc' is not a full seal id"),
    (dict(left_seal_id=FULL_ID), f"invalid input: report names seal '{FULL_ID}', which cannot be loaded"),
    (dict(auto_merged=[{"path": "../outside.txt", "content": "x"}]), "invalid input: report path '../outside.txt'"),
    (dict(auto_merged=[{"path": "/etc/passwd", "content": "x"}]), "invalid input: report path '/etc/passwd'"),
    (dict(left_only=[".zelk/config.toml"]), "invalid input: report path '.zelk/config.toml'"),
    (dict(right_only=[".git/config"]), "invalid input: report path '.git/config'"),
    (dict(right_only=["link/inside.txt"]), "invalid input: report path 'link/inside.txt'"),
    (dict(left_only=["l.txt\x00evil"]), r'^invalid input: report path "l\.txt\\x00evil" holds a NUL byte$'),
    (dict(conflicts=[{"path": "../c.txt", "base_content": None, "left_content": "", "right_content": "",
                      "regions": []}]), "invalid input: report path '../c.txt'"),
])
def test_forged_reports_are_refused_with_nothing_written(repo, project, tmp_path, change, message):
    diverge(repo, project, {"a.txt": "a\n"}, {"a.txt": "A\n", "l.txt": "l\n"}, {"r.txt": "r\n"})
    outside = tmp_path / "outside"
    outside.mkdir()
    os.symlink(outside, os.path.join(project, "link"))
    report = repo.converge("left", "right")
    report.update(change)
    resolutions = [{"path": c["path"], "content": "x"} for c in report["conflicts"]]
    before = snapshot(project)
    with pytest.raises(ZelkError, match=message):
        repo.apply_convergence(report, resolutions)
    assert snapshot(project) == before
    assert os.listdir(outside) == []


@pytest.mark.parametrize("report_change, resolutions, message", [
    (lambda r: r.pop("left_seal_id"), None, "missing field `left_seal_id`"),
    (lambda r: r.update(auto_merged=[{"path": 1, "content": "x"}]), None, "invalid type"),
    (lambda r: r.update(left_only="a.txt"), None, "invalid type"),
    (lambda r: r.update(right_only=[object()]), None, "not JSON serializable"),
    (lambda r: None, "a.txt", "invalid type"),
    (lambda r: None, [{"path": "a.txt"}], "missing field `content`"),
    (lambda r: None, [{"path": "a.txt", "content": b"bytes"}], "not JSON serializable"),
    (lambda r: None, [{"path": "a.txt", "content": float("nan")}], "Out of range float"),
])
def test_unreadable_reports_and_resolutions_are_refused(repo, project, report_change, resolutions, message):
    diverge(repo, project, {"a.txt": "a\n"}, {"a.txt": "A\n"}, {"r.txt": "r\n"})
    report = repo.converge("left", "right")
    report_change(report)
    before = snapshot(project)
    with pytest.raises(ZelkError, match=message):
        repo.apply_convergence(report, resolutions)
    assert snapshot(project) == before


def apply_refused(repo, project, report, message):
    """Applying `report` is refused with `message` and writes nothing."""
    before = snapshot(project)
    with pytest.raises(ZelkError, match=message):
        repo.apply_convergence(report)
    assert snapshot(project) == before


@pytest.mark.parametrize("later, listed", [
    # Spec bbb resolved f.txt by hand and sealed it after the analysis.
    ({"f.txt": "ONE\ntwo\nthree resolved by hand\n"}, "f.txt"),
    ({"f.txt": None}, "f.txt"),                          # a deletion sealed since
    ({"new.txt": "someone else's\n"}, "new.txt"),        # where the merge creates a file
    ({"f.txt": "one\ntwo\nTHREE\n"}, None),              # the merged text itself: not rewritten
    ({"other.txt": "unrelated\n"}, None),                # in a file the merge does not write
])
def test_work_sealed_after_the_analysis_is_never_overwritten(repo, project, later, listed):
    edit(project, {"f.txt": "one\ntwo\nthree\n", "g.txt": "g\n"})
    base = repo.seal("base")["id"]
    for spec_id in ("aaa", "bbb", "ccc"):
        repo.add_spec(id=spec_id, title=spec_id)
    edit(project, {"g.txt": "G\n", "new.txt": "new\n"})
    seal_spec(repo, "aaa")
    repo.restore(base)
    edit(project, {"f.txt": "one\ntwo\nTHREE\n"})
    seal_spec(repo, "ccc")
    report = repo.converge("aaa", "ccc")
    assert report["is_clean"]
    edit(project, later)
    newer = seal_spec(repo, "bbb")
    if listed:
        # bbb's seal holds the newer work, and not aaa's: converging all
        # specs brings them together.
        apply_refused(repo, project, report,
                      f"^convergence would overwrite work sealed after the merge read {listed} — seal {newer[:12]} of "
                      "spec 'bbb' holds it; converge_all merges it with the work of both sides$")
        return
    repo.apply_convergence(report)
    assert [read(project, p) for p in ("f.txt", "g.txt", "new.txt")] == ["one\ntwo\nTHREE\n", "G\n", "new\n"]


@pytest.mark.parametrize("edit_at, listed", [
    ({"a.txt": "my unsealed edit\n"}, "a.txt"),            # a tracked file changed
    ({"r2.txt": "mine\n"}, "r2.txt"),                     # an untracked file where one is written
    ({"gone.txt": None}, None),                           # deleted already, as the merge deletes it
    ({"a.txt": "A\n"}, None),                             # holding what the merge writes
])
def test_unsealed_edits_are_never_overwritten(repo, project, edit_at, listed):
    diverge(repo, project, {"a.txt": "a\n", "gone.txt": "g\n"}, {"a.txt": "A\n", "r2.txt": "left\n", "gone.txt": None},
            {"r.txt": "r\n"})
    report = repo.converge("left", "right")
    edit(project, edit_at)
    write(project, "elsewhere.txt", "untouched edit\n")
    if listed:
        apply_refused(repo, project, report, re.escape(
                      f"convergence would overwrite unsealed changes in {listed} — set each aside and put it back "
                      "as HEAD's seal holds it (deleting it where that seal lacks it); then converge again; then make "
                      "each edit again on the result (merging it where the file changed meanwhile)"))
    else:
        repo.apply_convergence(report)
        assert read(project, "a.txt") == "A\n" and not os.path.exists(os.path.join(project, "gone.txt"))
    assert read(project, "elsewhere.txt") == "untouched edit\n"


# ---- the seal after an apply ----------------------------------------------------


F_BASE, F_LEFT, F_RIGHT, F_MERGED = "a\nb\nc\n", "A\nb\nc\n", "a\nb\nC\n", "A\nb\nC\n"


def apply_two_spec(repo):
    repo.apply_convergence(repo.converge("left", "right"))


def apply_all(repo):
    assert repo.converge_all(apply=True)["applied"]


def materialize(repo):
    repo.materialize_convergence(repo.converge_from_seal_trees(["left", "right"]))


# Each writer applies the merge of f.txt, whose working copy and index held
# the right spec's sealed version.
WRITERS = [apply_two_spec, apply_all, materialize]
SEALS = {
    "plain": lambda repo: repo.seal("the merge"),
    "spec": lambda repo: repo.seal("the merge", agent_id="agent-s3", agent_type="agent", spec_id="s3"),
    "selective": lambda repo: repo.seal("the merge", paths=["other.txt"]),
}


@pytest.mark.parametrize("seal_kind", SEALS)
@pytest.mark.parametrize("writer", WRITERS, ids=lambda w: w.__name__)
def test_the_next_seal_records_an_applied_merge(repo, project, writer, seal_kind):
    _, _, right = diverge(repo, project, {"f.txt": F_BASE}, {"f.txt": F_LEFT}, {"f.txt": F_RIGHT})
    repo.add_spec(id="s3", title="s3")  # its baseline: the right spec's tree
    writer(repo)
    assert read(project, "f.txt") == F_MERGED
    # The index holds the merge and the working tree matches it, yet the
    # working state and the diff count it: HEAD's seal lacks it.
    assert repo.state()["changes"] == [{"path": "f.txt", "status": "modified", "hash": sha256(F_MERGED.encode())}]
    (shown,) = repo.diff()["files"]
    assert (shown["path"], shown["additions"], shown["deletions"]) == ("f.txt", 1, 1)
    # Until a seal records it, collection keeps what only the index names.
    repo.gc()
    assert os.path.exists(object_path(project, sha256(F_MERGED.encode())))

    write(project, "other.txt", "other\n")
    sealed = SEALS[seal_kind](repo)
    changes = {c["path"]: (c["change_type"], c["old_hash"], c["new_hash"]) for c in sealed["changes"]}
    assert changes == {"f.txt": ("modified", sha256(F_RIGHT.encode()), sha256(F_MERGED.encode())),
                       "other.txt": ("added", None, sha256(b"other\n"))}
    assert not [w for w in sealed.get("warnings", []) if w.startswith("GHOST_WORK")]
    assert repo.state()["changes"] == [] and repo.diff()["files"] == []
    assert not os.path.exists(zelk(project, "workspaces/main/applied-merge.json"))
    assert head(project) == sealed["id"] != right


def test_a_seal_of_nothing_but_an_applied_merge_is_no_empty_seal(repo, project):
    diverge(repo, project, {"f.txt": F_BASE}, {"f.txt": F_LEFT}, {"f.txt": F_RIGHT})
    apply_two_spec(repo)
    sealed = repo.seal("the merge", allow_empty=True)
    assert [c["path"] for c in sealed["changes"]] == ["f.txt"]
    assert "warnings" not in sealed or not any(w.startswith("GHOST_WORK") for w in sealed["warnings"])


def spec_record(project, spec_id):
    return zelk_json(project, f"specs/{spec_id}.json")


@pytest.mark.parametrize("writer", [apply_two_spec, apply_all], ids=lambda w: w.__name__)
def test_the_seal_of_a_merge_joins_both_specs(repo, project, writer):
    _, left, right = diverge(repo, project, {"f.txt": F_BASE}, {"f.txt": F_LEFT}, {"f.txt": F_RIGHT})
    writer(repo)
    sealed = repo.seal("the merge")["id"]
    for spec_id, tip in (("left", left), ("right", right)):
        assert spec_record(project, spec_id)["sealed_by"] == [tip, sealed]
        # Named, so that it holds wherever a union of clones' records lists it.
        assert spec_record(project, spec_id)["taken_in"] == [{"seal": sealed, "head": tip}]
        assert head(project, spec_id) == sealed
    assert set(merged_heads(project).split()) >= {left, right}
    assert repo.diverged_branches() == []
    assert "convergence_recommended" not in repo.context()
    # Nothing is left to merge between them.
    again = repo.converge_all(apply=True)
    assert again["is_clean"] and "files_changed" not in again and "escalations" not in again
    assert repo.state()["changes"] == []


@pytest.mark.parametrize("seal_kind", ["plain", "selective"])
@pytest.mark.parametrize("writer", [apply_two_spec, apply_all], ids=lambda w: w.__name__)
def test_a_merge_that_changed_no_file_is_recorded_by_heads_seal(repo, project, writer, seal_kind):
    # The specs sealed apart; a person then made both changes by hand over
    # the base and sealed them for no spec: applying the merge finds every
    # file as it is. HEAD's seal holds the merge: both specs join it at
    # once, keeping their seals on their lines, and nothing is left to seal.
    edit(project, {"a.txt": "a\n", "b.txt": "b\n"})
    base = repo.seal("base")["id"]
    for spec_id in ("left", "right"):
        repo.add_spec(id=spec_id, title=spec_id)
    edit(project, {"a.txt": "A\n"})
    left = seal_spec(repo, "left")
    repo.restore(base)
    edit(project, {"b.txt": "B\n"})
    right = seal_spec(repo, "right")
    repo.restore(base)
    edit(project, {"a.txt": "A\n", "b.txt": "B\n"})
    by_hand = repo.seal("both by hand")["id"]
    writer(repo)
    assert repo.state()["changes"] == [] and head(project) == by_hand

    for spec_id, tip in (("left", left), ("right", right)):
        assert spec_record(project, spec_id)["sealed_by"][-2:] == [tip, by_hand]
        assert spec_record(project, spec_id)["taken_in"] == [{"seal": by_hand, "head": tip}]
        assert head(project, spec_id) == by_hand
        assert tip in [s["id"] for s in repo.spec_log(spec_id)]
    assert repo.diverged_branches() == []
    assert not os.path.exists(zelk(project, "workspaces/main/applied-merge.json"))
    with pytest.raises(ZelkError, match="no changes to seal"):
        SEALS[seal_kind](repo)
    again = repo.converge_all(apply=True)
    assert again["merge_order"] == [] and "files_changed" not in again and head(project) == by_hand


def test_a_conflict_resolved_and_sealed_stays_merged(repo, project):
    """The user resolves a conflict with apply_convergence and seals: no
    spec is diverged any more, and converging all finds nothing to merge,
    where it raised the same conflict again."""
    diverge(repo, project, {"f.txt": F_BASE}, {"f.txt": "L\nb\nc\n"}, {"f.txt": "R\nb\nc\n"})
    report = repo.converge("left", "right")
    repo.apply_convergence(report, [{"path": "f.txt", "content": "LR\nb\nc\n"}])
    repo.seal("resolved by hand")
    assert repo.diverged_branches() == []
    again = repo.converge_all()
    assert again["is_clean"] and "escalations" not in again and "files_changed" not in again
    assert read(project, "f.txt") == "LR\nb\nc\n"


def test_three_specs_resolved_by_hand_and_sealed_stay_merged(repo, project):
    """Spec c (the main line) and spec a changed one line of f.txt, spec b
    another file: converging all escalates f.txt; the user resolves it with
    a two-spec apply and seals, after which converging all merges b alone,
    and once that is applied and sealed no spec is diverged."""
    edit(project, {"f.txt": F_BASE, "g.txt": "g\n"})
    base = repo.seal("base")["id"]
    for spec_id, files in (("a", {"f.txt": "A\nb\nc\n"}), ("b", {"g.txt": "G\n"}), ("c", {"f.txt": "C\nb\nc\n"})):
        repo.add_spec(id=spec_id, title=spec_id)
        repo.restore(base)
        edit(project, files)
        seal_spec(repo, spec_id)
    assert [e["file_path"] for e in repo.converge_all()["escalations"]] == ["f.txt"]
    repo.apply_convergence(repo.converge("c", "a"), [{"path": "f.txt", "content": "AC\nb\nc\n"}])
    repo.seal("resolved by hand")
    assert [b["spec_id"] for b in repo.diverged_branches()] == ["b"]

    report = repo.converge_all(apply=True)
    assert report["applied"] and "escalations" not in report and report["files_changed"] == ["g.txt"]
    repo.seal("b merged")
    assert repo.diverged_branches() == [] and "convergence_recommended" not in repo.context()
    assert [read(project, p) for p in ("f.txt", "g.txt")] == ["AC\nb\nc\n", "G\n"]


@pytest.mark.parametrize("writer", WRITERS, ids=lambda w: w.__name__)
def test_a_restore_before_the_seal_drops_the_merge(repo, project, writer):
    _, left, right = diverge(repo, project, {"f.txt": F_BASE}, {"f.txt": F_LEFT}, {"f.txt": F_RIGHT})
    writer(repo)
    assert [(c["status"], c["message"]) for c in repo.doctor()["checks"] if c["name"] == "applied_merge"] == [
        ("pass", "1 applied-merge record(s) read")]
    repo.restore(head(project))
    assert read(project, "f.txt") == F_RIGHT and repo.state()["changes"] == []
    assert not os.path.exists(zelk(project, "workspaces/main/applied-merge.json"))
    sealed = repo.seal("nothing merged", allow_empty=True)
    assert sealed["changes"] == []
    assert spec_record(project, "left")["sealed_by"] == [left]
    assert spec_record(project, "right")["sealed_by"] == [right]


def elsewhere(project):
    """A file outside `.zelk` that a link in place of the record leads to."""
    write(project, "../elsewhere.json", '{"head":null,"paths":[],"specs":[],"sealed_as":null}')
    return os.path.join(os.path.dirname(str(project)), "elsewhere.json")


# (damage in place of the record, what the errors say it is)
DAMAGED_RECORDS = [
    ("garbage", lambda p, path: write(p, path, "{x"), "is damaged: parse error at line 1, column 2"),
    ("a FIFO", lambda p, path: os.mkfifo(zelk(p, path[len(".zelk/"):])), "is a FIFO, not a regular file"),
    ("a link", lambda p, path: os.symlink(elsewhere(p), zelk(p, path[len(".zelk/"):])),
     "is a symbolic link, not a regular file"),
    ("a dangling link", lambda p, path: os.symlink("nowhere", zelk(p, path[len(".zelk/"):])),
     "is a symbolic link, not a regular file"),
    ("a directory", lambda p, path: os.mkdir(zelk(p, path[len(".zelk/"):])), "is a directory, not a regular file"),
]
APPLIED_MERGE = ".zelk/workspaces/main/applied-merge.json"


@pytest.mark.parametrize("name, damage, said", DAMAGED_RECORDS, ids=[d[0] for d in DAMAGED_RECORDS])
def test_a_damaged_applied_merge_record_is_named_and_a_restore_removes_it(repo, project, name, damage, said):
    write(project, "f.txt", "sealed\n")
    sealed = repo.seal("base")["id"]
    write(project, "f.txt", "edited\n")
    damage(project, APPLIED_MERGE)
    message = rf"{re.escape(zelk(project, 'workspaces/main/applied-merge.json'))}.*{said}.*restoring a seal removes it"
    # The state and the diff need nothing of the record: the seal that
    # would take it up names it.
    assert [(c["path"], c["status"]) for c in repo.state()["changes"]] == [("f.txt", "modified")]
    assert [f["path"] for f in repo.diff()["files"]] == ["f.txt"]
    with pytest.raises(ZelkError, match=message):
        repo.seal("refused")
    report = repo.doctor()
    (check,) = [c for c in report["checks"] if c["name"] == "applied_merge"]
    assert check["status"] == "fail" and re.search(message, check["message"]), check
    assert report["is_healthy"] is False

    assert repo.restore(sealed)["modified"] == ["f.txt"]
    assert not os.path.lexists(zelk(project, "workspaces/main/applied-merge.json"))
    if name == "a link":
        assert os.path.exists(elsewhere(project))  # the link went, not what it leads to
    assert repo.state()["changes"] == []
    assert [c["status"] for c in repo.doctor()["checks"] if c["name"] == "applied_merge"] == ["pass"]


def test_a_directory_holding_files_in_place_of_the_record_fails_the_restore(repo, project):
    write(project, "f.txt", "sealed\n")
    sealed = repo.seal("base")["id"]
    write(project, "f.txt", "edited\n")
    write(project, f"{APPLIED_MERGE}/someones.txt", "kept\n")
    before = snapshot(project)
    with pytest.raises(ZelkError, match=r"applied-merge\.json: in place of the applied-merge record is a directory "
                                        "that is not empty"):
        repo.restore(sealed)
    assert snapshot(project) == before
    with pytest.raises(ZelkError, match="is a directory, not a regular file; restoring a seal removes it once it is empty"):
        repo.seal("refused")
    # Emptied by hand, the directory goes with the restore.
    os.remove(zelk(project, "workspaces/main/applied-merge.json/someones.txt"))
    assert repo.restore(sealed)["modified"] == ["f.txt"]
    assert not os.path.lexists(zelk(project, "workspaces/main/applied-merge.json"))


def test_edits_after_an_apply_are_sealed_with_the_merge(repo, project):
    diverge(repo, project, {"f.txt": F_BASE, "g.txt": "g\n"}, {"f.txt": F_LEFT}, {"f.txt": F_RIGHT})
    apply_two_spec(repo)
    write(project, "f.txt", "edited after\n")
    write(project, "g.txt", "G\n")
    sealed = repo.seal("merge and edits")
    changes = {c["path"]: (c["old_hash"], c["new_hash"]) for c in sealed["changes"]}
    # f.txt is counted from HEAD's version, not from the merged one in between.
    assert changes == {"f.txt": (sha256(F_RIGHT.encode()), sha256(b"edited after\n")),
                       "g.txt": (sha256(b"g\n"), sha256(b"G\n"))}


# ---- one file on every road -------------------------------------------------------

DEFS = "def a():\n    return 1\n\n\ndef m():\n    return 13\n\n\ndef z():\n    return 26\n"


def two_specs_road(repo, project, tmp_path, path, texts):
    diverge(repo, project, *({path: text} for text in texts))
    report = repo.converge("left", "right")
    if report["is_clean"]:
        repo.apply_convergence(report)
        repo.seal("the merge")
    return report["is_clean"], read(project, path)


def all_specs_road(repo, project, tmp_path, path, texts):
    # The spec on the main line is the text the others merge into, the
    # left one: diverge seals the right spec last, on the main line.
    base, left, right = texts
    diverge(repo, project, {path: base}, {path: right}, {path: left})
    # Trusted fully, as the tool's default takes both sides.
    for spec_id in ("left", "right"):
        register_agent(project, f"agent-{spec_id}", trust="full")
    report = repo.converge_all(apply=True)
    assert report["applied"] == report["is_clean"]
    return report["is_clean"], read(project, path)


def seal_trees_road(repo, project, tmp_path, path, texts):
    diverge(repo, project, *({path: text} for text in texts))
    report = repo.converge_from_seal_trees(["left", "right"])
    repo.materialize_convergence(report)
    return report["is_clean"], read(project, path)


def workspaces_road(repo, project, tmp_path, path, texts):
    base, left, right = texts
    write(project, path, base)
    repo.seal("base")
    for name in ("w1", "w2"):
        repo.create_workspace(name)
    work_in(project, "w1", {path: left})
    work_in(project, "w2", {path: right})
    report = repo.converge_workspaces(["w1", "w2"], "escalate")
    return report["is_clean"], read(project, path)


def tool_road(repo, project, tmp_path, path, texts):
    """The converge_file tool the build puts beside the module."""
    tool = os.path.join(os.path.dirname(_native.__file__), os.pardir, "bench", "converge_file")
    files = []
    for name, text in zip(("base", "left", "right"), texts):
        (tmp_path / name).write_bytes(text.encode())
        files.append(str(tmp_path / name))
    # The sanitizer run preloads its runtime into the interpreter for the
    # module's sake; the tool, built with the sanitizers, links its own.
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    shown = json.loads(subprocess.run([tool, *files, path], check=True, stdout=subprocess.PIPE, env=env).stdout)
    return shown["clean"], shown["merged"]


ROADS = [two_specs_road, all_specs_road, seal_trees_road, workspaces_road, tool_road]
# The roads that hand what the line merge leaves to the region resolver and
# tidy what they composed; the others take the line merge alone.
PIPELINE_ROADS = [all_specs_road, tool_road]

GET = "import functools\n\n\ndef get(url, timeout):\n    return (url, timeout)\n"
NET = "from net import fetch\n\n\ndef main():\n    return fetch(1)\n"
SCRIPT = "export const a = 1;\n"
EXPORTS = "function f () {\n  return 1\n}\n"
LOAD = "from util import load\n\n\ndef run():\n    return load()\n"
OLD = "def a():\n    return 1\n\n\ndef old():\n    return 0\n\n\ndef z():\n    return 26\n"
GO_SWITCH = ("package p\n\nfunc f(s string) int {\n\tswitch s {\n\tcase \"a\":\n\t\treturn 1\n\tcase \"b\":\n\t\treturn 2\n"
             "\t}\n\treturn 0\n}\n")
JSON_ABC = '{\n  "a": 1,\n  "b": 2,\n  "c": 3\n}\n'
STORE = ("export function createStore(reducer, initial) {\n  let state = initial;\n  const listeners = new Set();\n\n"
         "  function getState() {\n    return state;\n  }\n\n  function subscribe(fn) {\n    listeners.add(fn);\n"
         "    return () => listeners.delete(fn);\n  }\n\n  function dispatch(action) {\n"
         "    state = reducer(state, action);\n    listeners.forEach((fn) => fn(state));\n  }\n\n")


def both_append(base, left, right):
    return base, base + left, base + right


@pytest.mark.parametrize("road", ROADS, ids=lambda road: road.__name__)
@pytest.mark.parametrize("path, texts, merged, line_merged", [
    # Each side adds its own b, in two places: the line merge joins them
    # into a file that defines b twice, which no road may write.
    ("m.py", (DEFS, DEFS.replace("def m", "def b():\n    return 2\n\n\ndef m"),
              DEFS.replace("def z", "def b():\n    return 3\n\n\ndef z")), None, None),
    ("m.py", (DEFS, DEFS.replace("return 1\n", "return 10\n"), DEFS.replace("return 26", "return 260")),
     DEFS.replace("return 1\n", "return 10\n").replace("return 26", "return 260"),
     DEFS.replace("return 1\n", "return 10\n").replace("return 26", "return 260")),
    # Each side binds one new name in another form: whichever binding came
    # second would silently replace the first.
    ("m.py", both_append(GET, "\n\ndef fetch(url):\n    return get(url, timeout=10)\n",
                         "\n\nfetch = functools.partial(get, timeout=30)\n"), None, None),
    ("m.py", both_append("from collections import namedtuple\n", "\n\nclass Point:\n    pass\n",
                         "\n\nPoint = namedtuple(\"Point\", \"x y\")\n"), None, None),
    ("m.py", both_append("import os\n", "\n\ndef fetch(u):\n    return u\n",
                         "\n\nif FAST:\n    def fetch(u):\n        return 1\nelse:\n    def fetch(u):\n"
                         "        return 2\n"), None, None),
    ("m.py", (NET, NET.replace("fetch(1)", "fetch(2)"),
              NET.replace("fetch\n", "fetch\n\n\ndef fetch(u):\n    return u\n", 1)), None, None),
    ("m.ts", both_append(SCRIPT, "\nexport default function one() {\n  return 1;\n}\n",
                         "\nexport default function two() {\n  return 2;\n}\n"), None, None),
    ("m.js", both_append(SCRIPT, "\nexport default class A {\n}\n", "\nexport default class B {\n}\n"), None, None),
    ("m.ts", both_append(SCRIPT, "\nexport default function () {\n  return 1;\n}\n",
                         "\nexport default function () {\n  return 2;\n}\n"), None, None),
    ("m.js", both_append(SCRIPT, "\nexport default {\n  a: 1,\n};\n", "\nexport default {\n  b: 2,\n};\n"),
     None, None),
    ("m.js", (EXPORTS + "module.exports = { f }\n", EXPORTS + "function g () {}\nmodule.exports = { f, g }\n",
              EXPORTS + "function h () {}\nmodule.exports = { f, h }\n"), None, None),
    # Each side extends one import and uses its new name: the pipeline
    # composes one statement that carries both sides' import lines; the
    # line merge alone cannot join two changes of one line.
    ("m.py", (LOAD, LOAD.replace("load\n", "load, save\nsaved = save\n", 1),
              LOAD.replace("load\n", "load, dump\ndumped = dump\n", 1)),
     LOAD.replace("load\n", "dump, load, save\nsaved = save\ndumped = dump\n", 1), None),
    # A decorator added above a function the other side deleted belongs to
    # that function: no road may hand it to the function below.
    ("m.py", (OLD, OLD.replace("def old():\n    return 0\n\n\n", ""), OLD.replace("def old", "@deprecated\ndef old")),
     None, None),
    # One side turned the file to LF and edited a line, the other edited
    # another: every line takes the new ending.
    ("m.txt", ("a\r\nb\r\nc\r\n", "a\nB\nc\n", "a\r\nb\r\nC\r\n"), "a\nB\nC\n", "a\nB\nC\n"),
    # Two agents' edits that each side holds sound and their merge breaks:
    # a function twice in a module, a value twice in a switch, a key twice
    # in a data file, a return kept in both sides' versions.
    ("f.rs", ("mod m {\n    fn a() {}\n\n    fn b() {}\n}\n", "mod m {\n    fn x() -> u8 { 1 }\n\n    fn a() {}\n\n    fn b() {}\n}\n",
              "mod m {\n    fn a() {}\n\n    fn b() {}\n\n    fn x() -> u8 { 2 }\n}\n"), None, None),
    ("f.go", (GO_SWITCH, GO_SWITCH.replace("\tcase \"a\"", "\tcase \"x\", \"y\":\n\t\treturn 9\n\tcase \"a\""),
              GO_SWITCH.replace("\t}\n\treturn 0", "\tcase \"x\":\n\t\treturn 8\n\t}\n\treturn 0")), None, None),
    ("f.yaml", ("a: 1\nb: 2\nc: 3\n", "x: 1\na: 1\nb: 2\nc: 3\n", "a: 1\nb: 2\nc: 3\nx: 2\n"), None, None),
    ("f.json", (JSON_ABC, JSON_ABC.replace('  "a"', '  "x": 1,\n  "a"'), JSON_ABC.replace('  "c"', '  "x": 2,\n  "c"')),
     None, None),
    ("f.toml", ("[a]\nk = 1\n\n[b]\nk = 2\n", "[x]\nk = 1\n\n[a]\nk = 1\n\n[b]\nk = 2\n",
                "[a]\nk = 1\n\n[b]\nk = 2\n\n[x]\nk = 2\n"), None, None),
    ("store.js", (STORE + "  return { getState, subscribe, dispatch };\n}\n",
                  STORE + "  function clearListeners() {\n    listeners.clear();\n  }\n\n"
                          "  return { getState, subscribe, dispatch, clearListeners };\n}\n",
                  STORE + "  function replaceReducer(next) {\n    reducer = next;\n    dispatch({ type: \"@@REPLACE\" });\n"
                          "  }\n\n  return { getState, subscribe, dispatch, replaceReducer };\n}\n"), None, None),
], ids=["one name defined twice", "changes apart", "a function and a partial", "a class and a named tuple",
        "a function and the branches of an if", "an import bound again below it", "two default export functions",
        "two default export classes", "two anonymous default exports", "two default export objects",
        "two exports objects", "imports extended by both sides", "a decorator over a deleted function",
        "endings changed by one side, lines by both", "a function twice in a Rust module",
        "a value twice in a Go switch", "a YAML key twice", "a JSON key twice", "a TOML table twice",
        "a return kept in both versions"])
def test_every_road_writes_only_what_the_clean_gate_passes(repo, project, tmp_path, road, path, texts, merged,
                                                            line_merged):
    expected = merged if road in PIPELINE_ROADS else line_merged
    clean, written = road(repo, project, tmp_path, path, texts)
    assert clean == (expected is not None)
    if expected is not None:
        assert written == expected
    else:
        # Nothing merged is written: the file holds one of the texts.
        assert written is None or written in texts


# ---- one name once in every scope, converging all specs ------------------------

def inserted(base, anchor, text):
    """`text` inserted before the last `anchor` of `base`, at its end for an
    empty anchor."""
    at = base.rindex(anchor) if anchor else len(base)
    return base[:at] + text + base[at:]


def sides(base, left, right):
    """The three texts, each side one insertion (anchor, text) into the base."""
    return base, inserted(base, *left), inserted(base, *right)


QUEUE = "export class Queue {\n  items: number[] = [];\n\n  push(x: number): void {\n    this.items.push(x);\n  }\n}\n"
CONFIG = "package srv\n\ntype Config struct {\n\tAddr string\n}\n"
STACK = ("pub struct Stack {\n    items: Vec<i32>,\n}\n\nimpl Stack {\n    pub fn push(&mut self, x: i32) {\n"
         "        self.items.push(x);\n    }\n}\n")
LEN = "\n    pub fn len(&self) -> usize {\n        self.items.len()\n    }\n"
BOX = "class Box:\n    def __init__(self):\n        self.items = []\n\n    def put(self, x):\n        self.items.append(x)\n"
TS_BASE = "export const a = 1;\n\nexport function f() {\n  return a;\n}\n"
RS_BASE = "pub fn a() -> u8 {\n    1\n}\n"
JS_FN = "function a() {\n  return 1;\n}\n"
PY_OS = "import os\n\n\ndef base():\n    return os.sep\n"


# One function, its parameters one a line, in each language.
GO_BODY = "package p\n\nfunc f(\n\ta int,\n) int {\n\tb := a\n\treturn b\n}\n"
JS_BODY = "function f(\n  a,\n) {\n  const b = a;\n  return b;\n}\n"
TS_BODY = "export const f = (\n  a: number,\n): number => {\n  const b = a;\n  return b;\n};\n"
PY_SIGNATURE = "def f(\n    a,\n    # options\n):\n    b = a\n    return b\n"
RS_BODY = "fn f(\n    a: u8,\n) -> u8 {\n    let b = a;\n    b\n}\n"


RS_TESTS = ("pub fn add(a: u8, b: u8) -> u8 {\n    a + b\n}\n\n#[cfg(test)]\nmod tests {\n    use super::*;\n\n"
            "    #[test]\n    fn adds() {\n        assert_eq!(add(1, 2), 3);\n    }\n}\n")
TS_NS = "namespace N {\n  export function a() {\n    return 1;\n  }\n}\n"
PY_OUTER = "def outer():\n    def a():\n        return 1\n\n    return a()\n"
JS_OUTER = "function outer() {\n  function a() {\n    return 1;\n  }\n\n  return a();\n}\n"
TS_DEEP = ("export class S {\n  run(): number {\n    function level1() {\n      const level2 = () => {\n"
           "        function a() {\n          return 1;\n        }\n\n        return a();\n      };\n"
           "      return level2();\n    }\n    return level1();\n  }\n}\n")
JS_SWITCH = ("function f(s) {\n  switch (s) {\n    case \"a\":\n      return 1;\n    case \"b\":\n      return 2;\n  }\n"
             "  return 0;\n}\n")
RS_MATCH = "fn f(s: &str) -> u8 {\n    match s {\n        \"a\" => 1,\n        _ => 0,\n    }\n}\n"
PY_MATCH = "def f(s):\n    match s:\n        case \"a\":\n            return 1\n    return 0\n"


@pytest.mark.parametrize("path, base, left, right", [
    ("m.ts", QUEUE, ("}\n", "\n  size(): number {\n    return this.items.length;\n  }\n"),
     ("}\n", "\n  size(): number {\n    return this.items.filter((x) => x > 0).length;\n  }\n")),
    ("m.py", "DEFAULTS = {\n    \"host\": \"localhost\",\n}\n", ("}\n", "    \"timeout\": 5,\n"),
     ("}\n", "    \"timeout\": 30,\n")),
    ("m.js", "const opts = {\n  url: \"/api\",\n};\n", ("};\n", "  retries: 3,\n"), ("};\n", "  retries: 0,\n")),
    ("m.go", CONFIG, ("}\n", "\tLimit int\n"), ("}\n", "\tLimit int64\n")),
    ("m.rs", "fn kind(c: char) -> u8 {\n    match c {\n        'a' => 1,\n        _ => 0,\n    }\n}\n",
     ("        _ =>", "        'b' => 2,\n"), ("        _ =>", "        'b' => 3,\n")),
    ("m.py", "def kind(c):\n    match c:\n        case 'a':\n            return 1\n        case _:\n            return 0\n",
     ("        case _:", "        case 'b':\n            return 2\n"),
     ("        case _:", "        case 'b':\n            return 3\n")),
    ("m.rs", STACK, ("}\n", LEN), ("", "\nimpl Stack {" + LEN + "}\n")),
    ("m.py", BOX, ("\n    def put", "\n    def size(self):\n        return len(self.items)\n"),
     ("", "\n    def size(self):\n        return 0\n")),
    ("m.go", CONFIG, ("}\n", "\tLimit int\n"), ("", "\nfunc (c *Config) Limit() int {\n\treturn 10\n}\n")),
    ("m.ts", TS_BASE, ("\nexport function", "\nexport type Shape = { w: number };\n"),
     ("", "\nexport interface Shape {\n  h: number;\n}\n")),
    ("m.rs", RS_BASE, ("pub fn", "pub struct Mode {\n    on: bool,\n}\n\n"), ("", "\npub enum Mode {\n    On,\n    Off,\n}\n")),
    ("m.rs", RS_BASE, ("pub fn", "mod util;\n\n"), ("", "\nmod util {\n    pub fn b() {}\n}\n")),
    ("m.js", JS_FN, ("function a", "import { draw } from './draw';\n\nexport { draw as render };\n\n"),
     ("", "\nexport function render() {\n  return a();\n}\n")),
    ("m.js", JS_FN, ("", "\nexport { a as default };\n"),
     ("function a", "export default function main() {\n  return a();\n}\n\n")),
    ("m.py", PY_OS, ("", "\n\ndef item():\n    return 1\n"), ("\n\ndef base", "\n\nfor item in range(3):\n    print(item)\n")),
    ("m.py", PY_OS, ("", "\n\nclass Config:\n    pass\n"),
     ("\n\ndef base", "\n\nwith open('cfg') as Config:\n    print(Config.read())\n")),
    ("m.py", PY_OS, ("\n\ndef base", "from re import match\n"),
     ("", "\n\nif (match := os.environ.get('M')):\n    print(match)\n")),
    ("m.py", PY_OS, ("", "\n\ndef counter():\n    return 0\n"),
     ("\n\ndef base", "\n\ndef reset():\n    global counter\n    counter = 0\n")),
    # Scopes nested in modules and functions, however deep.
    ("m.rs", "mod m {\n    fn a() {}\n\n    fn b() {}\n}\n", ("    fn a", "    fn x() -> u8 { 1 }\n\n"),
     ("}\n", "\n    fn x() -> u8 { 2 }\n")),
    ("m.rs", RS_TESTS, ("    #[test]\n    fn adds", "    #[test]\n    fn parses() {\n        assert!(true);\n    }\n\n"),
     ("}\n", "\n    #[test]\n    fn parses() {\n        assert!(false);\n    }\n")),
    ("m.ts", TS_NS, ("  export function a", "  export function x() {\n    return 8;\n  }\n\n"),
     ("}\n", "\n  export function x() {\n    return 9;\n  }\n")),
    ("m.py", "class A:\n    class B:\n        def a(self):\n            return 1\n",
     ("        def a", "        def x(self):\n            return 8\n\n"), ("", "\n        def x(self):\n            return 9\n")),
    ("m.py", PY_OUTER, ("    def a", "    def x():\n        return 8\n\n"),
     ("\n    return a()", "\n    def x():\n        return 9\n")),
    ("m.js", JS_OUTER, ("  function a", "  function x() {\n    return 8;\n  }\n\n"),
     ("\n  return a()", "\n  function x() {\n    return 9;\n  }\n")),
    ("m.ts", TS_DEEP, ("        function a", "        function x() {\n          return 8;\n        }\n\n"),
     ("\n        return a();", "\n        function x() {\n          return 9;\n        }\n")),
    # Every value of a case list.
    ("m.go", GO_SWITCH, ("\tcase \"a\"", "\tcase \"x\", \"y\":\n\t\treturn 9\n"),
     ("\t}\n\treturn 0", "\tcase \"x\":\n\t\treturn 8\n")),
    ("m.js", JS_SWITCH, ("    case \"a\"", "    case \"x\":\n    case \"y\":\n      return 9;\n"),
     ("  }\n  return 0", "    case \"x\":\n      return 8;\n")),
    ("m.rs", RS_MATCH, ("        \"a\"", "        \"x\" | \"y\" => 9,\n"), ("        _ =>", "        \"x\" => 8,\n")),
    ("m.py", PY_MATCH, ("        case \"a\"", "        case \"x\" | \"y\":\n            return 9\n"),
     ("    return 0", "        case \"x\":\n            return 8\n")),
    # A key of one mapping of a data file.
    ("m.json", '{\n  "a": {\n    "k": 1\n  }\n}\n', ('    "k"', '    "x": 1,\n'), ("  }\n}", ',\n    "x": 2\n')),
    ("m.yaml", "a:\n  k: 1\nb: 2\n", ("  k: 1", "  x: 1\n"), ("b: 2", "  x: 2\n")),
    ("m.toml", "[a]\nk = 1\n\n[b]\nm = 2\n", ("k = 1", "x = 1\n"), ("\n[b]", "x = 2\n")),
], ids=["a TypeScript class's method", "a Python dict's key", "a JavaScript object's key", "a Go struct's field",
        "a Rust match's arm", "a Python match's case", "a Rust type's method across impl blocks",
        "a Python method added at two places", "a Go field and a method of its type",
        "a TypeScript type alias and an interface", "a Rust struct and an enum", "a Rust module declared and defined",
        "an export list's name and an exported function", "an export list's default and a default export",
        "a Python function and a for target", "a Python class and a with target",
        "a Python import and an assignment expression", "a Python function and an assignment after global",
        "a Rust module's function", "a Rust test module's test", "a TypeScript namespace's function",
        "a Python class's nested class's method", "a Python function's nested function",
        "a JavaScript function's nested function", "a function four scopes deep", "a Go case list's value",
        "a JavaScript switch's case list", "a Rust arm's alternative", "a Python case's alternative",
        "a JSON object's key", "a YAML mapping's key", "a TOML table's key"])
def test_converging_all_never_writes_one_name_twice_in_a_scope(repo, project, tmp_path, path, base, left, right):
    # Each side adds one name to one scope: the file stays as it was.
    texts = sides(base, left, right)
    clean, written = all_specs_road(repo, project, tmp_path, path, texts)
    assert not clean and written in texts


@pytest.mark.parametrize("path, base, left, right", [
    ("m.py", "class T:\n    @property\n    def x(self):\n        return self._x\n\n    def m(self):\n        return 1\n",
     ("\n    def m", "\n    @x.setter\n    def x(self, v):\n        self._x = v\n"),
     ("", "\n    @x.deleter\n    def x(self):\n        del self._x\n")),
    ("m.py", "from typing import overload\n\n\n@overload\ndef f(x: int) -> int: ...\ndef f(x):\n    return x\n",
     ("@overload", "@overload\ndef f(x: str) -> str: ...\n"), ("def f(x):", "@overload\ndef f(x: bytes) -> bytes: ...\n")),
    ("m.ts", "export function f(a: string): string;\nexport function f(a: any) {\n  return a;\n}\n",
     ("export function f(a: string)", "export function f(a: number): number;\n"),
     ("export function f(a: any)", "export function f(a: boolean): boolean;\n")),
    ("m.ts", "export interface Opts {\n  a: string;\n}\n\nexport const x = 1;\n",
     ("export interface", "export interface Opts {\n  c: boolean;\n}\n\n"), ("", "\nexport interface Opts {\n  b: number;\n}\n")),
    ("m.rs", "fn main() {\n    run();\n}\n", ("fn main", "#[cfg(unix)]\nfn run() {}\n\n"),
     ("", "\n#[cfg(not(unix))]\nfn run() {}\n")),
    ("m.py", "import os\n\n\ndef main():\n    return 1\n",
     ("", "\n\nif os.name == 'nt':\n    def sep():\n        return 'nt'\nelse:\n    def sep():\n        return 'posix'\n"),
     ("\n\ndef main", "\ntry:\n    import json\nexcept ImportError:\n    json = None\n")),
    ("m.go", "package p\n\ntype A struct{}\n\ntype B struct{}\n", ("\ntype B", "\nfunc (A) String() string { return \"a\" }\n"),
     ("", "\nfunc (B) String() string { return \"b\" }\n")),
    ("m.rs", "pub struct A;\n\npub struct B;\n", ("\npub struct B", "\nimpl A {\n    pub fn new() -> A {\n        A\n    }\n}\n"),
     ("", "\nimpl B {\n    pub fn new() -> B {\n        B\n    }\n}\n")),
    ("m.go", "package p\n\nimport \"fmt\"\n\nfunc main() {\n\tfmt.Println()\n}\n",
     ("\nfunc main", "\nvar _ = fmt.Sprint\n\nfunc init() {}\n"), ("", "\nvar _ = fmt.Sprintf\n\nfunc init() {}\n")),
    # One name in sibling scopes; overloads, alternatives and accessors in
    # nested ones; a key in two mappings, arrays of tables, documents apart.
    ("m.rs", "mod a {\n    fn p() {}\n}\n\nmod b {\n    fn q() {}\n}\n", ("}\n\nmod b", "\n    fn x() {}\n"),
     ("}\n", "\n    fn x() {}\n")),
    ("m.py", "def one():\n    return 1\n\n\ndef two():\n    return 2\n", ("    return 1", "    def helper():\n        return 1\n\n"),
     ("    return 2", "    def helper():\n        return 2\n\n")),
    ("m.ts", "namespace A {\n  export const p = 1;\n}\n\nnamespace B {\n  export const q = 2;\n}\n",
     ("}\n\nnamespace B", "  export const x = 1;\n"), ("}\n", "  export const x = 2;\n")),
    ("m.ts", "namespace N {\n  export function f(a: string): string;\n  export function f(a: any) {\n    return a;\n  }\n}\n",
     ("  export function f(a: string)", "  export function f(a: number): number;\n"),
     ("  export function f(a: any)", "  export function f(a: boolean): boolean;\n")),
    ("m.rs", "mod m {\n    fn main() {\n        run();\n    }\n}\n", ("    fn main", "    #[cfg(unix)]\n    fn run() {}\n\n"),
     ("}\n", "\n    #[cfg(not(unix))]\n    fn run() {}\n")),
    ("m.py", "from functools import singledispatch\n\n\n@singledispatch\ndef f(x):\n    return x\n\n\ndef g():\n    return 1\n",
     ("\n\ndef g", "\n\n@f.register\ndef _(x: int):\n    return 1\n"), ("", "\n\n@f.register\ndef _(x: str):\n    return 2\n")),
    ("m.json", '{\n  "a": {\n    "k": 1\n  },\n  "b": {\n    "m": 2\n  }\n}\n', ('    "k"', '    "x": 1,\n'),
     ('    "m"', '    "x": 2,\n')),
    ("m.toml", "[[x]]\nk = 1\n\n[y]\nz = 1\n", ("\n[y]", "\n[[x]]\nk = 2\n"), ("", "\n[[x]]\nk = 3\n")),
    ("m.yaml", "a: 1\n---\nb: 2\n", ("a: 1", "x: 1\n"), ("b: 2", "x: 2\n")),
    # A function's names: a script's "var" and "function" declaring a
    # parameter again, a Go ":=" reusing a name beside a new one, parameters
    # where the language accepts them.
    ("m.js", JS_BODY, (") {", "  x,\n"), ("  return b", "  var x = 2;\n")),
    ("m.js", JS_BODY, (") {", "  x,\n"), ("  return b", "  function x() {}\n")),
    ("m.go", "package p\n\nfunc f() error {\n\terr := g()\n\tuse(err)\n\treturn err\n}\n",
     ("\tuse(err)", "\tx, err := h(1)\n"), ("\treturn err", "\ty, err := h(2)\n")),
    ("m.py", PY_SIGNATURE, ("    # options", "    x=1,\n"), ("):", "    *,\n    y,\n")),
    ("m.js", "function f(\n  a,\n) {\n  return a;\n}\n", ("  a,", "  x = 1,\n"), (") {", "  y,\n")),
], ids=["a property's setter and deleter", "Python overloads", "TypeScript overloads", "TypeScript interfaces merged",
        "Rust alternatives under cfg", "Python alternatives under if and try", "Go methods of one name on two types",
        "Rust methods of one name on two types", "Go init and the blank name", "Rust functions in two modules",
        "Python helpers in two functions", "TypeScript constants in two namespaces", "TypeScript overloads in a namespace",
        "Rust alternatives under cfg in a module", "Python implementations registered as _", "a JSON key in two objects",
        "TOML arrays of tables", "a YAML key in two documents", "a JavaScript var declaring a parameter again",
        "a JavaScript function declaring a parameter again", "Go's := reusing a name beside a new one",
        "a Python keyword-only parameter without a default",
        "a JavaScript parameter without a default after one with it"])
def test_converging_all_writes_legitimate_repeats(repo, project, tmp_path, path, base, left, right):
    texts = sides(base, left, right)
    assert all_specs_road(repo, project, tmp_path, path, texts) == (True, inserted(texts[1], *right))


@pytest.mark.parametrize("path, base, left, right", [
    ("m.go", GO_BODY, ("\tb := a", "\tx := 1\n"), ("\treturn b", "\tx := 2\n")),
    ("m.go", GO_BODY, ("\tb := a", "\tvar x = 1\n"), ("\treturn b", "\tvar x = 2\n")),
    ("m.go", GO_BODY, ("\tb := a", "\tconst x = 1\n"), ("\treturn b", "\tvar x = 2\n")),
    ("m.go", GO_BODY, (") int", "\tx int,\n"), ("\treturn b", "\tvar x = 2\n")),
    ("m.go", GO_BODY, (") int", "\tx int,\n"), ("\treturn b", "\tx := 2\n")),
    ("m.js", JS_BODY, ("  const b", "  let x = 1;\n"), ("  return b", "  const x = 2;\n")),
    ("m.js", JS_BODY, (") {", "  x,\n"), ("  return b", "  const x = 2;\n")),
    ("m.js", JS_BODY, (") {", "  x,\n"), ("  return b", "  let x = 2;\n")),
    ("m.js", JS_BODY, (") {", "  x,\n"), ("  return b", "  class x {}\n")),
    ("m.ts", TS_BODY, ("): number", "  x: string,\n"), ("  return b", "  const x = 2;\n")),
    ("m.go", GO_BODY, ("\ta int", "\tx int,\n"), (") int", "\tx string,\n")),
    ("m.js", JS_BODY, ("  a,", "  x,\n"), (") {", "  x = 1,\n")),
    ("m.ts", TS_BODY, ("  a: number", "  x: string,\n"), ("): number", "  x: number,\n")),
    ("m.py", PY_SIGNATURE, ("    a,", "    x,\n"), ("):", "    x=1,\n")),
    ("m.rs", RS_BODY, ("    a: u8", "    x: u8,\n"), (") -> u8", "    x: u16,\n")),
    ("m.py", PY_SIGNATURE, ("    # options", "    x=1,\n"), ("):", "    y,\n")),
], ids=["Go's := twice", "Go's var twice", "Go's const and var", "a Go parameter and a var", "a Go parameter and a :=",
        "JavaScript's let and const", "a JavaScript parameter and a const", "a JavaScript parameter and a let",
        "a JavaScript parameter and a class", "a TypeScript parameter and a const", "a Go parameter named twice",
        "a JavaScript parameter named twice", "a TypeScript parameter named twice", "a Python parameter named twice",
        "a Rust parameter named twice", "a Python parameter without a default after one with it"])
def test_converging_all_never_writes_a_function_name_twice_or_a_refused_signature(repo, project, tmp_path, path, base,
                                                                                 left, right):
    # The working tree holds the left side's text, and keeps it.
    texts = sides(base, left, right)
    assert all_specs_road(repo, project, tmp_path, path, texts) == (False, texts[1])


FINDINGS = os.path.join(os.path.dirname(__file__), os.pardir, "fixtures", "merge_findings")


def finding(name):
    """A merge found to break, with its exact inputs (tests/fixtures/merge_findings/NAME): the path it is merged at,
    named by its base's extension, the three texts, and every merged text that is right."""
    folder = os.path.join(FINDINGS, name)
    files = sorted(os.listdir(folder))
    extension = next(f for f in files if f.startswith("base.")).split(".", 1)[1]

    def text(file):
        with open(os.path.join(folder, file), encoding="utf-8", newline="") as handle:
            return handle.read()

    texts = tuple(text(f"{side}.{extension}") for side in ("base", "left", "right"))
    return f"m.{extension}", texts, [text(f) for f in files if f.startswith("expected")]


# The merges found to break (every one in tests/fixtures/merge_findings but
# the controls) and the controls found beside them.
FOUND_TO_BREAK = ["go_import_alias_twice", "go_import_same_line_twice_in_group", "go_short_var_twice",
                  "go_var_twice_in_func", "js_param_redeclared", "js_param_redeclared_default", "py_param_after_default",
                  "ts_case_value_quote_styles", "tsx_attribute_twice", "rs_enum_discriminant_twice",
                  "replaced_line_two_versions", "replaced_call_two_versions", "json_array_items_key_twice",
                  "json_array_item_fixed_beside_new_repeat", "yaml_sequence_item_fixed_beside_new_repeat",
                  "go_return_nil_replaced_beside_helper", "js_return_null_changed_beside_helper",
                  "py_return_none_helpers_both", "go_return_nil_helpers_both", "py_method_return_changed_beside_helper",
                  "ts_method_return_changed_beside_helper", "tsx_generic_component_attribute_twice",
                  "go_short_var_twice_in_if_block", "ts_const_twice_in_if_block",
                  "js_lone_return_changed_beside_helper", "go_short_var_twice_in_one_case_clause",
                  "go_short_var_twice_in_for_body", "go_label_twice", "js_destructured_const_vs_const",
                  "ts_param_property_vs_class_field", "py_global_stmt_vs_new_param", "py_closure_nonlocal_vs_new_param",
                  "py_star_args_vs_bare_star", "go_switch_case_rune_escape_vs_int", "rs_match_byte_literal_vs_hex",
                  "go_map_literal_key_hex_vs_decimal", "py_dict_key_hex_vs_decimal",
                  "rs_enum_implicit_discriminant_collision", "rs_discriminant_shift_vs_literal",
                  "py_unicode_nfc_vs_nfd_same_def", "rs_unicode_nfc_vs_nfd_fn",
                  "go_extract_tail_vs_insert_using_local"]
CONTROLS = ["go_err_in_two_funcs_legit", "py_default_param_after_default_legit", "ts_case_two_values_quote_styles_legit",
            "tsx_two_attributes_legit", "go_name_in_sibling_and_nested_blocks_legit",
            "ts_name_in_sibling_and_nested_blocks_legit", "js_var_twice_in_block_legit", "go_label_in_func_literal_legit",
            "go_two_new_names_with_err_legit", "js_destructuring_rename_vs_const_legit",
            "ts_static_field_vs_param_property_legit", "rs_cfg_discriminant_twins_legit", "py_nfc_nfd_string_keys_legit",
            "py_extract_plus_edit_legit", "py_rename_plus_body_edit_legit"]


def test_the_findings_are_every_fixture():
    assert sorted(FOUND_TO_BREAK + CONTROLS) == sorted(os.listdir(FINDINGS))


@pytest.mark.parametrize("name", FOUND_TO_BREAK)
def test_converging_all_writes_no_merge_found_to_break(repo, project, tmp_path, name):
    path, texts, _ = finding(name)
    assert all_specs_road(repo, project, tmp_path, path, texts) == (False, texts[1])


@pytest.mark.parametrize("name", ["go_err_in_two_funcs_legit", "py_default_param_after_default_legit"])
def test_converging_all_writes_the_controls_of_the_merges_found_to_break(repo, project, tmp_path, name):
    path, texts, expected = finding(name)
    clean, written = all_specs_road(repo, project, tmp_path, path, texts)
    assert clean and written in expected


def test_converging_all_keeps_a_deletion_beside_a_superset(repo, project, tmp_path):
    # The left side holds every line of the right and the base line the
    # right deleted: the deletion stands.
    base = "function load(cfg) {\n  check(cfg);\n  return read(cfg);\n}\n"
    left = "function load(cfg) {\n  check(cfg);\n  trace(\"load\");\n  return read(cfg);\n}\n"
    right = "function load(cfg) {\n  trace(\"load\");\n  return read(cfg);\n}\n"
    assert all_specs_road(repo, project, tmp_path, "m.js", (base, left, right)) == (
        True, "function load(cfg) {\n  trace(\"load\");\n  return read(cfg);\n}\n")


# ---- case values, JSX attributes, discriminants, replaced lines, array items ------

JS_STOP = ("function label(c) {\n  switch (c) {\n    case 'go':\n      return 'Going';\n    default:\n"
           "      return '?';\n  }\n}\n")
GO_STOP = "package p\n\nfunc label(c string) string {\n\tswitch c {\n\tcase \"go\":\n\t\treturn \"Going\"\n\t}\n\treturn \"?\"\n}\n"
RS_STOP = "fn label(c: &str) -> u8 {\n    match c {\n        \"go\" => 1,\n        _ => 0,\n    }\n}\n"
PY_STOP = "def label(c):\n    match c:\n        case 'go':\n            return 1\n        case _:\n            return 0\n"
BUTTON = "export const B = () => (\n  <button\n    type=\"submit\"\n    onClick={send}\n  >\n    Send\n  </button>\n);\n"
LEVEL = "#[repr(u8)]\npub enum Level {\n    Off = 0,\n    Warn = 2,\n    Trace = 9,\n}\n"
SERVERS = '[\n  {\n    "name": "web",\n    "port": 80,\n    "port": 8080\n  },\n  {\n    "name": "db"\n  }\n]\n'


@pytest.mark.parametrize("path, base, left, right", [
    # One case value in two forms the language reads as one.
    ("m.js", JS_STOP, ("    default", "    case 'stop':\n      return 'Stopped';\n"),
     ("    default", "    case \"stop\":\n      return \"Halted\";\n")),
    ("m.ts", JS_STOP, ("    case 'go'", "    case `stop`:\n      return 'Stopped';\n"),
     ("    default", "    case 'st\\x6fp':\n      return 'Halted';\n")),
    ("m.go", GO_STOP, ("\tcase \"go\"", "\tcase \"stop\":\n\t\treturn \"Stopped\"\n"),
     ("\t}\n\treturn", "\tcase `stop`:\n\t\treturn \"Halted\"\n")),
    ("m.rs", RS_STOP, ("        \"go\"", "        \"stop\" => 2,\n"), ("        _ =>", "        r#\"stop\"# => 3,\n")),
    ("m.py", PY_STOP, ("        case 'go'", "        case 'stop':\n            return 2\n"),
     ("        case _", "        case \"stop\":\n            return 3\n")),
    # One JSX element's attribute, one enum's discriminant, one array item's key.
    ("m.tsx", BUTTON, ("    onClick", "    disabled={saving}\n"), ("  >\n", "    disabled={!ready}\n")),
    ("m.jsx", BUTTON, ("    type", "    title=\"a\"\n"), ("  >\n", "    title='b'\n")),
    ("m.rs", LEVEL, ("    Trace", "    Info = 3,\n"), ("}\n", "    Debug = 0x3,\n")),
    ("m.json", SERVERS, ('    "name": "db"', '    "port": 5432,\n'), ('    "name": "db"\n', ',\n    "port": 6432\n')),
], ids=["a JavaScript case value in two quotes", "a TypeScript case value as a template and with an escape",
        "a Go case value as a raw string", "a Rust arm's value as a raw string", "a Python case value in two quotes",
        "a TSX element's attribute", "a JSX element's attribute", "a Rust enum's discriminant",
        "a JSON array item's key beside another item's repeat"])
def test_converging_all_never_writes_one_value_twice_in_another_form(repo, project, tmp_path, path, base, left, right):
    # The working tree holds the left side's text, and keeps it.
    texts = sides(base, left, right)
    assert all_specs_road(repo, project, tmp_path, path, texts) == (False, texts[1])


@pytest.mark.parametrize("path, base, left, right", [
    ("m.js", JS_STOP, ("    default", "    case 'stop':\n      return 'Stopped';\n"),
     ("    default", "    case \"Stop\":\n      return \"Halted\";\n")),
    ("m.py", PY_STOP, ("        case 'go'", "        case 'stop':\n            return 2\n"),
     ("        case _", "        case b'stop':\n            return 3\n")),
    ("m.tsx", BUTTON + "export const C = () => <a href=\"/\" />;\n", ("    onClick", "    title={t}\n"),
     ("", "export const D = () => <a href=\"/\" title={t} />;\n")),
    ("m.rs", LEVEL, ("    Trace", "    #[cfg(unix)]\n    Info = 3,\n"), ("}\n", "    #[cfg(not(unix))]\n    Debug = 3,\n")),
    ("m.json", SERVERS, ('    "name": "db"', '    "port": 5432,\n'), ('  {\n    "name": "web"', '  {\n    "name": "cache"\n  },\n')),
], ids=["two case values apart by case", "a string and bytes", "one attribute in two elements",
        "discriminants of cfg alternatives", "a key beside another item's repeat moved by an insertion"])
def test_converging_all_writes_values_apart(repo, project, tmp_path, path, base, left, right):
    texts = sides(base, left, right)
    clean, written = all_specs_road(repo, project, tmp_path, path, texts)
    assert clean
    assert all(line in written.splitlines() for side in texts[1:] for line in side.splitlines())


@pytest.mark.parametrize("road", ROADS, ids=lambda road: road.__name__)
@pytest.mark.parametrize("name", FOUND_TO_BREAK)
def test_no_road_writes_a_merge_found_to_break(repo, project, tmp_path, road, name):
    path, texts, _ = finding(name)
    clean, written = road(repo, project, tmp_path, path, texts)
    assert not clean
    # Nothing merged is written: the file holds one of the texts.
    assert written is None or written in texts


@pytest.mark.parametrize("road", ROADS, ids=lambda road: road.__name__)
@pytest.mark.parametrize("name", CONTROLS)
def test_every_road_writes_the_controls_of_the_merges_found_to_break(repo, project, tmp_path, road, name):
    path, texts, expected = finding(name)
    clean, written = road(repo, project, tmp_path, path, texts)
    assert clean and written in expected


def test_converging_all_writes_two_definitions_in_place_of_one_placeholder(repo, project, tmp_path):
    # A comment is no statement a version could leave dead: each side's
    # definition in its place is an addition.
    base = "import os\n\n# TODO: helpers\n\n\ndef main():\n    return os.sep\n"
    left = base.replace("# TODO: helpers\n", "def a():\n    return 1\n")
    right = base.replace("# TODO: helpers\n", "def b():\n    return 2\n")
    assert all_specs_road(repo, project, tmp_path, "m.py", (base, left, right)) == (
        True, "import os\n\ndef a():\n    return 1\n\n\ndef b():\n    return 2\n\n\ndef main():\n    return os.sep\n")


# ---- after a sealed merge -----------------------------------------------------

M_PY = "def f():\n    return {}\n\n\ndef g():\n    return {}\n\n\ndef h():\n    return {}\n"


def m_py(f, g, h):
    return M_PY.format(f, g, h)


def specs_on_installed_base(project, work):
    """m.py returning 1, 2 and 3, installed from git; then each spec of
    `work` (id to what f, g and h return), in order, restores that base
    and seals its change. Returns the handle and the seal ids by name."""
    repo = gitrepo.installed(project, {"m.py": m_py(1, 2, 3)})
    ids = {"base": head(project)}
    for spec_id, returns in work.items():
        repo.add_spec(id=spec_id, title=spec_id)
        repo.restore(ids["base"])
        write(project, "m.py", m_py(*returns))
        ids[spec_id] = seal_spec(repo, spec_id)
    return repo, ids


@pytest.fixture
def b_and_c_merged(project):
    """Specs a, b and c each change one function of m.py from one base, c
    sealing last (HEAD); then b and c converged, applied and sealed."""
    repo, ids = specs_on_installed_base(project, {"a": (1, 2, 33), "b": (1, 22, 3), "c": (11, 2, 3)})
    report = repo.converge("b", "c")
    assert report["is_clean"]
    repo.apply_convergence(report)
    ids["bc"] = repo.seal("b and c")["id"]
    assert read(project, "m.py") == m_py(11, 22, 3)
    assert head(project, "b") == head(project, "c") == ids["bc"]
    return repo, ids


def test_work_a_sealed_merge_took_in_is_never_taken_back(project, b_and_c_merged):
    # On HEAD's chain the newest seal neither a nor b made is c's: as the
    # base it would read c's change as b taking it back.
    repo, ids = b_and_c_merged
    report = repo.converge("a", "b")
    assert report["base_seal_id"] == ids["base"] and report["is_clean"]
    assert report["auto_merged"] == [{"path": "m.py", "content": m_py(11, 22, 33)}]
    repo.apply_convergence(report)
    repo.seal("a too")
    assert read(project, "m.py") == m_py(11, 22, 33)
    assert repo.diverged_branches() == []
    again = repo.converge_all()
    assert again["is_clean"] and "files_changed" not in again and "escalations" not in again


@pytest.mark.parametrize("finished", [[], ["c"]], ids=["every spec", "c finished into git"])
def test_converging_all_after_a_sealed_merge_keeps_its_work(project, b_and_c_merged, finished):
    # With c finished, a and b alone take part: the oldest of their seals on
    # HEAD's chain is the merge, whose parent is c's seal.
    repo, _ = b_and_c_merged
    if finished:
        repo.finish(specs=finished)
    assert [b["spec_id"] for b in repo.diverged_branches()] == ["a"]
    report = repo.converge_all(apply=True)
    assert report["applied"] and report["files_changed"] == ["m.py"] and "escalations" not in report
    assert read(project, "m.py") == m_py(11, 22, 33)
    repo.seal("all of it")
    assert repo.diverged_branches() == []


@pytest.mark.parametrize("finished", [True, False], ids=["finished", "unfinished"])
def test_a_sealed_merge_stays_merged_when_history_is_browsed(project, finished):
    repo, ids = specs_on_installed_base(project, {"a": (1, 2, 33), "b": (1, 22, 3)})
    for spec_id in ("a", "b"):
        repo.spec_done(spec_id)
    assert repo.converge_all(apply=True)["applied"]
    merge = repo.seal("a and b")["id"]
    if finished:
        assert repo.finish()["specs_finished"] == 2
    assert repo.diverged_branches() == []

    repo.restore(ids["a"])
    assert [b["spec_id"] for b in repo.diverged_branches()] == ["b"]
    repo.restore(merge)
    # A seal made for no spec moves no spec head: a's stays on its own seal,
    # which the merge took in.
    assert head(project, "a") == ids["a"] and head(project, "b") == merge
    assert repo.diverged_branches() == []
    context = repo.context()
    assert "diverged_branches" not in context and "convergence_recommended" not in context
    assert context["recommended_action"]["action"] != "converge"
    again = repo.converge_all()
    assert again["is_clean"] and "files_changed" not in again
    assert read(project, "m.py") == m_py(1, 22, 33)


# ---- merge history: the nearest common ancestor is the base ---------------------

NINE = "".join(f"l{n}\n" for n in range(1, 10))


def nine(**lines):
    """The nine lines l1 .. l9 of f.txt, the named ones (l1="A1") replaced."""
    return "".join(lines.get(f"l{n}", f"l{n}") + "\n" for n in range(1, 10))


def converge_with_apply(repo):
    report = repo.converge_all(apply=True)
    assert report["is_clean"], report
    return report


def converge_two_with_apply(repo, left, right):
    report = repo.converge(left, right)
    assert report["is_clean"], report
    repo.apply_convergence(report)
    return report


def test_a_change_sealed_after_a_merge_is_not_read_as_never_made(project):
    repo = gitrepo.installed(project, {"f.txt": NINE})
    installed = head(project)
    repo.add_spec(id="spec-a", title="a")
    repo.add_spec(id="spec-b", title="b")
    write(project, "f.txt", nine(l1="A1"))
    repo.seal("a", agent_id="agent-a", agent_type="agent", spec_id="spec-a")
    repo.restore(installed)
    write(project, "f.txt", nine(l9="B9"))
    repo.seal("b", agent_id="agent-b", agent_type="agent", spec_id="spec-b")
    converge_two_with_apply(repo, "spec-a", "spec-b")
    merge = repo.seal("merge of a and b")["id"]
    assert read(project, "f.txt") == nine(l1="A1", l9="B9")
    write(project, "f.txt", nine(l1="A1"))
    a2 = repo.seal("a takes l9 back", agent_id="agent-a", agent_type="agent", spec_id="spec-a")["id"]

    # b's newest seal is the merge, which a's newest reaches: the merge is the
    # base, nothing is left to merge, and a's seal after it stands as made.
    report = repo.converge("spec-a", "spec-b")
    assert report["base_seal_id"] == merge and report["left_seal_id"] == a2 and report["right_seal_id"] == merge
    assert report["is_clean"] and report["conflicts"] == [] and report["auto_merged"] == []
    assert report["left_only"] == report["right_only"] == []
    before = snapshot(project)
    repo.apply_convergence(report)
    assert read(project, "f.txt") == nine(l1="A1")
    assert {p: d for p, d in snapshot(project).items() if not p.startswith(".zelk")} == \
        {p: d for p, d in before.items() if not p.startswith(".zelk")}

    converge_with_apply(repo)
    assert read(project, "f.txt") == nine(l1="A1")


@pytest.mark.parametrize("left, right", [("old", "new"), ("new", "old")])
def test_a_tip_that_reaches_the_other_leaves_nothing_to_merge(project, left, right):
    # The newer tip holds the work of both, either way round: the report
    # merges nothing, and applying it writes nothing and moves no head (the
    # right spec's head moved to the left's tip would step it back).
    repo = gitrepo.installed(project, {"f.txt": NINE, "g.txt": "g\n"})
    repo.add_spec(id="old", title="old")
    repo.add_spec(id="new", title="new")
    write(project, "f.txt", nine(l1="O1"))
    old = seal_spec(repo, "old")
    write(project, "f.txt", nine(l1="O1", l5="N5"))
    remove(project, "g.txt")
    new = seal_spec(repo, "new")
    report = repo.converge(left, right)
    assert report["base_seal_id"] == old and report["is_clean"]
    assert (report["auto_merged"], report["left_only"], report["right_only"], report["conflicts"]) == ([], [], [], [])
    before = snapshot(project)
    repo.apply_convergence(report)
    assert snapshot(project) == before
    assert (head(project, "old"), head(project, "new")) == (old, new)


@pytest.fixture
def merged_by_hand(project):
    """m.py and o.py installed; spec a deletes the `if r < 0` lines (A1),
    spec b changes o.py and spec c comments on `if r > 1`, each from the
    installed seal; then A1 restored, b and then c converged into a,
    applied and sealed for a."""
    m_py = "def f(r):\n    if r < 0:\n        r = 0\n    if r > 1:\n        r = 1\n    return r\n"
    repo = gitrepo.installed(project, {"m.py": m_py, "o.py": "x = 1\n"})
    installed = head(project)
    for spec_id in ("a", "b", "c"):
        repo.add_spec(id=spec_id, title=spec_id)
    write(project, "m.py", m_py.replace("    if r < 0:\n        r = 0\n", ""))
    a1 = seal_spec(repo, "a", status="in-progress")
    repo.restore(installed)
    write(project, "o.py", "x = 2\n")
    seal_spec(repo, "b")
    repo.restore(installed)
    write(project, "m.py", m_py.replace("    if r > 1:\n", "    if r > 1:  # c\n"))
    seal_spec(repo, "c")
    repo.restore(a1)
    for other in ("b", "c"):
        converge_two_with_apply(repo, "a", other)
        repo.seal(f"a takes in {other}", agent_id="agent-a", agent_type="agent", spec_id="a", status="in-progress")
    expected = {"m.py": "def f(r):\n    if r > 1:  # c\n        r = 1\n    return r\n", "o.py": "x = 2\n"}
    assert {path: read(project, path) for path in expected} == expected
    return repo, expected


@pytest.mark.parametrize("strategy, apply", [("escalate", False), ("most-recent", True)])
def test_a_spec_merged_already_is_not_merged_again(project, merged_by_hand, capfd, strategy, apply):
    repo, expected = merged_by_hand
    assert repo.diverged_branches() == []
    report = repo.converge_all(strategy=strategy, apply=apply)
    assert report["is_clean"] and report["merge_order"] == [] and report["merges"] == []
    assert "escalations" not in report and "warnings" not in report
    assert {path: read(project, path) for path in expected} == expected
    capfd.readouterr()


def on_installed_nine(project):
    repo = gitrepo.installed(project, {"f.txt": NINE})
    return repo, head(project)


def finished_spec_then_another(project, more):
    """s1 changes l1 and is finished into git; s6 changes l5 from the
    installed seal, and each spec of `more` (id to line) likewise; then
    s1's seal is restored."""
    repo, installed = on_installed_nine(project)
    repo.add_spec(id="s1", title="s1")
    write(project, "f.txt", nine(l1="S1"))
    s1 = seal_spec(repo, "s1")
    repo.finish(specs=["s1"])
    for spec_id, line in {"s6": "l5", **more}.items():
        repo.add_spec(id=spec_id, title=spec_id)
        repo.restore(installed)
        write(project, "f.txt", nine(**{line: spec_id.upper()}))
        seal_spec(repo, spec_id)
    repo.restore(s1)
    return repo


def plain_seal_on_top(project):
    """p changes l1; a seal for no spec changes l3 on top; q changes l9 from
    the installed seal; then the plain seal is restored."""
    repo, installed = on_installed_nine(project)
    repo.add_spec(id="p", title="p")
    repo.add_spec(id="q", title="q")
    write(project, "f.txt", nine(l1="P1"))
    seal_spec(repo, "p")
    write(project, "f.txt", nine(l1="P1", l3="H3"))
    plain = repo.seal("by hand")["id"]
    repo.restore(installed)
    write(project, "f.txt", nine(l9="Q9"))
    seal_spec(repo, "q")
    repo.restore(plain)
    return repo


@pytest.mark.parametrize("make, merged", [
    (lambda project: finished_spec_then_another(project, {}), nine(l1="S1", l5="S6")),
    (lambda project: finished_spec_then_another(project, {"s7": "l9"}), nine(l1="S1", l5="S6", l9="S7")),
    (plain_seal_on_top, nine(l1="P1", l3="H3", l9="Q9")),
], ids=["finished spec", "finished spec and two more", "plain seal on top"])
def test_converging_onto_work_head_holds_keeps_that_work(project, make, merged):
    repo = make(project)
    assert repo.diverged_branches() != []
    dry = repo.converge_all()
    assert dry["is_clean"] and dry["merge_order"] != [] and dry["files_changed"] == ["f.txt"]
    report = converge_with_apply(repo)
    assert report["applied"] and read(project, "f.txt") == merged
    repo.seal("the merge")
    assert repo.diverged_branches() == []
    assert repo.context()["recommended_action"]["action"] != "converge"
    again = repo.converge_all(apply=True)
    assert again["is_clean"] and again["merge_order"] == [] and "files_changed" not in again
    assert read(project, "f.txt") == merged


def criss_cross(repo, project, files):
    """Specs x and y each seal once on the seal made now; then each seals a
    merge of the other's seal that neither merge knows of (x2 on x1
    merging y1, y2 on y1 merging x1), recorded as spec records remember
    merges. `files` gives each seal's edits. Returns the seal ids."""
    ids = {"base": repo.seal("base")["id"]}
    for side in ("x", "y"):
        add_spec(project, side)
        repo.restore(ids["base"])
        edit(project, files[f"{side}1"])
        ids[f"{side}1"] = seal_spec(repo, side)
    for side in ("x", "y"):
        repo.restore(ids[f"{side}1"])
        edit(project, files[f"{side}2"])
        ids[f"{side}2"] = seal_spec(repo, side)
    for side, other in (("x", "y"), ("y", "x")):
        add_spec(project, side, status="complete", sealed_by=[ids[f"{side}1"], ids[f"{side}2"]])
        # A seal in the list of a spec it was not made for recorded a merge
        # of the seal before it there.
        add_spec(project, f"took-{other}", sealed_by=[ids[f"{other}1"], ids[f"{side}2"]])
    return ids


@pytest.mark.parametrize("k_x2, k_y2, clean", [
    ("a\nx\n", "a\nx\n", True),  # both merges kept x's line: one result over either base
    ("a\nx\n", "a\n", False),     # one dropped it: over x1 it is gone, over y1 it stays
], ids=["one result", "two results"])
def test_a_path_the_nearest_common_ancestors_hold_apart_merges_only_to_one_result(repo, project, k_x2, k_y2, clean):
    edit(project, {"k.txt": "a\n", "g.txt": NINE})
    ids = criss_cross(repo, project, {
        "x1": {"k.txt": "a\nx\n", "g.txt": nine(l1="X1")},
        "y1": {"g.txt": nine(l9="Y9")},
        "x2": {"k.txt": k_x2, "g.txt": nine(l1="X1", l9="Y9")},
        "y2": {"k.txt": k_y2, "g.txt": nine(l1="X1", l5="Y5", l9="Y9")},
    })
    report = repo.converge("x", "y")
    assert report["base_seal_id"] == ids["y1"]  # the newer of the two
    # g.txt too is held apart by the two, and merges to one text over each.
    merged = [{"path": "g.txt", "content": nine(l1="X1", l5="Y5", l9="Y9")}]
    assert report["auto_merged"] == merged + ([{"path": "k.txt", "content": "a\nx\n"}] if clean else [])
    assert [c["path"] for c in report["conflicts"]] == ([] if clean else ["k.txt"])
    assert report["is_clean"] == clean
    everything = repo.converge_all()
    assert everything["is_clean"] == clean and len(everything["merges"]) == 1
    assert [e["file_path"] for e in everything.get("escalations", [])] == ([] if clean else ["k.txt"])


def test_a_seal_for_no_spec_on_a_specs_line_is_that_sides_change(project):
    # A person's seal for no spec on A's line changed b.py, which B changed
    # too: both lines changed it since the seal they share.
    repo = gitrepo.installed(project, {"a.py": "a=1\n", "b.py": "b=1\n"})
    installed = head(project)
    repo.add_spec(id="A", title="A")
    repo.add_spec(id="B", title="B")
    write(project, "a.py", "a=2\n")
    a1 = seal_spec(repo, "A", status="in-progress")
    repo.restore(installed)
    write(project, "b.py", "b=2\n")
    seal_spec(repo, "B", status="in-progress")
    repo.restore(a1)
    write(project, "b.py", "b=3\n")
    repo.seal("by hand")
    write(project, "a.py", "a=3\n")
    seal_spec(repo, "A", status="in-progress")

    report = repo.converge("A", "B")
    assert report["base_seal_id"] == installed
    assert [c["path"] for c in report["conflicts"]] == ["b.py"] and "a.py" in report["left_only"]
    assert report["right_only"] == [] and not report["is_clean"]
    everything = repo.converge_all(apply=True)
    assert not everything["is_clean"] and not everything["applied"]
    assert [e["file_path"] for e in everything["escalations"]][:1] == ["b.py"]
    assert (read(project, "a.py"), read(project, "b.py")) == ("a=3\n", "b=3\n")


# ---- one working tree, agents sealing in turn -------------------------------------

U_GO = "package u\n"


def sealed_in_turn(project, steps):
    """t.py (the nine lines) and u.go installed from git; then each (spec,
    edits) of `steps` written and sealed for its spec in that order, in the
    one working tree, with no restore between them (status in-progress,
    agent "agent-<spec>"). Returns the handle and the seal ids by name: the
    spec id and its count ("a1", "a2", ...), and "installed"."""
    repo = gitrepo.installed(project, {"t.py": NINE, "u.go": U_GO})
    ids = {"installed": head(project)}
    for spec_id, edits in steps:
        if not os.path.exists(zelk(project, f"specs/{spec_id}.json")):
            repo.add_spec(id=spec_id, title=spec_id)
        edit(project, edits)
        count = 1 + sum(name.startswith(spec_id) and name[len(spec_id):].isdigit() for name in ids)
        ids[f"{spec_id}{count}"] = seal_spec(repo, spec_id, status="in-progress")
    return repo, ids


def shared_files(project):
    """t.py, u.go and n.py as the working tree holds them (None: no file)."""
    return {path: read(project, path) if os.path.exists(os.path.join(project, path)) else None
            for path in ("t.py", "u.go", "n.py")}


B1 = {"u.go": U_GO + "// b1\n"}
B2 = {"u.go": U_GO + "// b1\n// b2\n"}


# Each case: the steps, the seal converge("a", "b") finds the other tip
# reaches (the base), and the files the working tree holds. Each seal is
# made from the tree the seal before it left, so it descends from that
# seal: nothing is diverged, nothing is left to merge, and every spec's last
# word stands as the tree holds it (a's change of b's line included: a saw
# b's line and changed it).
IN_TURN = [
    ("a reverts its own change",
     [("a", {"t.py": nine(l1="A1")}), ("b", B1), ("a", {"t.py": nine(l1="A1", l5="A5")}), ("b", B2),
      ("a", {"t.py": nine(l1="A1")})],
     "b2", {"t.py": nine(l1="A1"), "u.go": B2["u.go"], "n.py": None}),
    ("a deletes the file it made",
     [("a", {"t.py": nine(l1="A1")}), ("b", B1), ("a", {"n.py": "x = 1\n"}), ("b", B2), ("a", {"n.py": None})],
     "b2", {"t.py": nine(l1="A1"), "u.go": B2["u.go"], "n.py": None}),
    ("both change one file apart",
     [("a", {"t.py": nine(l1="A1")}), ("b", {"t.py": nine(l1="A1", l9="B9")}),
      ("a", {"t.py": nine(l1="A1", l3="A3", l9="B9")})],
     "b1", {"t.py": nine(l1="A1", l3="A3", l9="B9"), "u.go": U_GO, "n.py": None}),
    ("both change one line",
     [("a", {"t.py": nine(l1="A1")}), ("b", {"t.py": nine(l1="A1", l5="B5")}), ("a", {"t.py": nine(l1="A1", l5="A5")})],
     "b1", {"t.py": nine(l1="A1", l5="A5"), "u.go": U_GO, "n.py": None}),
]


def assert_nothing_to_merge(repo, project, files):
    """No road merges or writes anything, nothing is diverged, and the
    working tree holds `files`."""
    for apply in (False, True):
        report = repo.converge_all(apply=apply)
        assert report["is_clean"] and report["merge_order"] == [] and "files_changed" not in report
        assert "escalations" not in report
    assert repo.diverged_branches() == []
    context = repo.context()
    assert "diverged_branches" not in context and "convergence_recommended" not in context
    assert shared_files(project) == files


@pytest.mark.parametrize("steps, base, files", [case[1:] for case in IN_TURN], ids=[case[0] for case in IN_TURN])
def test_specs_sealed_in_turn_in_one_tree_leave_nothing_to_merge(project, steps, base, files):
    repo, ids = sealed_in_turn(project, steps)
    report = repo.converge("a", "b")
    assert report["base_seal_id"] == ids[base] and report["is_clean"]
    assert (report["auto_merged"], report["left_only"], report["right_only"], report["conflicts"]) == ([], [], [], [])
    before = snapshot(project)
    repo.apply_convergence(report)
    assert snapshot(project) == before
    assert_nothing_to_merge(repo, project, files)
    with pytest.raises(ZelkError, match="no changes to seal"):
        repo.seal("the merge")


@pytest.mark.parametrize("steps, files", [(case[1], case[3]) for case in IN_TURN],
                         ids=[case[0] for case in IN_TURN])
def test_specs_sealing_on_in_one_tree_keep_each_sides_work(project, steps, files):
    repo, _ = sealed_in_turn(project, steps)
    # The specs seal on: b takes its second line back, a changes l2.
    edit(project, {"u.go": B1["u.go"]})
    seal_spec(repo, "b", status="in-progress")
    edit(project, {"t.py": files["t.py"].replace("l2\n", "A2\n")})
    seal_spec(repo, "a", status="in-progress")
    round_two = dict(files, **{"t.py": files["t.py"].replace("l2\n", "A2\n"), "u.go": B1["u.go"]})
    report = repo.converge("a", "b")
    assert report["is_clean"] and report["auto_merged"] == [] and report["conflicts"] == []
    assert_nothing_to_merge(repo, project, round_two)


def test_a_spec_sealing_after_a_merge_that_left_its_line_out_keeps_its_work(project):
    # a sealed, its tree was restored for b and c, then a's first seal for
    # a again; the merge of a and b is sealed over a's line, which lacks c's
    # v.txt. c's next seal is refused on that tree: the road it names
    # converges c's line back in first, and c's v.txt is then c's change.
    repo, ids = sealed_in_turn(project, [("a", {"t.py": nine(l1="A1")})])
    repo.restore(ids["installed"])
    for spec_id, edits in (("b", B1), ("c", {"v.txt": "v1\n"})):
        repo.add_spec(id=spec_id, title=spec_id)
        edit(project, edits)
        seal_spec(repo, spec_id, status="in-progress")
    repo.restore(ids["a1"])
    edit(project, {"t.py": nine(l1="A1", l5="A5")})
    seal_spec(repo, "a", status="in-progress")
    converge_two_with_apply(repo, "a", "b")
    repo.seal("a and b")
    edit(project, {"v.txt": "v2\n"})
    with pytest.raises(ZelkError, match=r"^cannot seal for spec 'c': .* converge_all\(apply=True\)"):
        seal_spec(repo, "c", status="in-progress")
    edit(project, {"v.txt": None})
    converge_with_apply(repo)
    edit(project, {"v.txt": "v2\n"})
    seal_spec(repo, "c", status="in-progress")
    report = converge_with_apply(repo)
    assert "escalations" not in report
    assert read(project, "v.txt") == "v2\n" and shared_files(project) == {"t.py": nine(l1="A1", l5="A5"),
                                                                         "u.go": B1["u.go"], "n.py": None}


def test_a_spec_seal_after_the_merge_that_took_its_head_claims_nothing_the_merge_brought(project):
    # The lead's merge seal joined b and holds its head; its parent line is
    # a's, where none of b's seals stand. b's next seal on a tree with no
    # change has nothing of its own to claim, not a's work since b began.
    repo, ids = sealed_in_turn(project, [("a", {"t.py": nine(l1="A1")})])
    repo.restore(ids["installed"])
    repo.add_spec(id="b", title="b")
    edit(project, B1)
    seal_spec(repo, "b", status="in-progress")
    repo.restore(ids["a1"])
    edit(project, {"t.py": nine(l1="A1", l9="A9")})
    seal_spec(repo, "a", status="in-progress")
    converge_with_apply(repo)
    merge = repo.seal("the merge")["id"]
    assert head(project, "b") == merge
    with pytest.raises(ZelkError, match="no changes to seal"):
        seal_spec(repo, "b", status="in-progress")
    edit(project, {"u.go": B2["u.go"]})
    assert [c["path"] for c in repo.get_seal(seal_spec(repo, "b", status="in-progress"))["changes"]] == ["u.go"]


def test_a_revert_the_other_sides_tree_caught_half_way_is_kept(project):
    # b's second seal took t.py from the shared tree while a's change stood
    # there; a changed it back since, made from b's seal. Restored to b's
    # seal, the tree holds a's undone line: a's newer seal holds b's, so
    # the two specs have nothing to merge, and converging all brings a's
    # line, where HEAD's work stands.
    repo, ids = sealed_in_turn(project, [("b", {"u.go": U_GO + "// b0\n"}), ("a", {"t.py": nine(l1="A1")}),
                                         ("b", B1), ("a", {"t.py": NINE})])
    repo.restore(ids["b2"])
    report = repo.converge("b", "a")
    assert report["base_seal_id"] == ids["b2"] and report["is_clean"] and report["right_only"] == []
    assert converge_with_apply(repo)["files_changed"] == ["t.py"]
    assert shared_files(project) == {"t.py": NINE, "u.go": B1["u.go"], "n.py": None}


def test_a_spec_seals_its_file_back_to_the_version_a_merge_recorded(project):
    # The merge seal that took b up is a's head too, and its change list
    # holds b's u.go: that is no claim of a's on b's file.
    repo, ids = sealed_in_turn(project, [("b", B1)])
    repo.restore(ids["installed"])
    repo.add_spec(id="a", title="a")
    edit(project, {"t.py": nine(l1="A1")})
    seal_spec(repo, "a", status="in-progress")
    converge_with_apply(repo)
    merge = repo.seal("the merge")
    # b's seal recorded the ignore file the install wrote, as well.
    assert [c["path"] for c in merge["changes"]] == [".zelkignore", "u.go"]
    assert head(project, "a") == head(project, "b") == merge["id"]
    edit(project, B2)
    seal_spec(repo, "b", status="in-progress")
    edit(project, B1)
    back = seal_spec(repo, "b", status="in-progress")
    assert [c["path"] for c in repo.get_seal(back)["changes"]] == ["u.go"]


@pytest.fixture
def a_stepped_back(project):
    """a changes l1 (a1), then l5 (a2); a1 restored; b then adds a line to
    u.go and seals (b1) in that tree."""
    repo, ids = sealed_in_turn(project, [("a", {"t.py": nine(l1="A1")}), ("a", {"t.py": nine(l1="A1", l5="A5")})])
    repo.restore(ids["a1"])
    repo.add_spec(id="b", title="b")
    edit(project, B1)
    ids["b1"] = seal_spec(repo, "b", status="in-progress")
    return repo, ids


STEPPED_BACK = {"t.py": nine(l1="A1"), "u.go": B1["u.go"], "n.py": None}


def test_a_seal_a_restore_stepped_back_from_is_never_merged_back(project, a_stepped_back):
    repo, ids = a_stepped_back
    assert repo.diverged_branches() == []
    report = repo.converge("a", "b")
    # a's tip is a1, where its head stands, which b's seal reaches.
    assert report["left_seal_id"] == ids["a1"] and report["base_seal_id"] == ids["a1"]
    assert report["auto_merged"] == report["right_only"] == report["left_only"] == []
    for apply in (False, True):
        everything = repo.converge_all(apply=apply)
        assert everything["is_clean"] and everything["merge_order"] == [] and "files_changed" not in everything
    assert shared_files(project) == STEPPED_BACK
    assert ids["a2"] not in [s["id"] for s in repo.log_all()]


def test_a_restore_that_drops_an_applied_merge_puts_its_heads_back(project):
    # a stepped back to a1 as above, but b sealed on the installed seal:
    # applying moves the right spec's head to the left spec's tip; dropped
    # unsealed, the merge leaves b's work at b's own seal.
    repo, ids = sealed_in_turn(project, [("a", {"t.py": nine(l1="A1")}), ("a", {"t.py": nine(l1="A1", l5="A5")})])
    repo.restore(ids["installed"])
    repo.add_spec(id="b", title="b")
    edit(project, B1)
    b1 = seal_spec(repo, "b", status="in-progress")
    repo.restore(ids["a1"])
    repo.apply_convergence(repo.converge("a", "b"))
    assert head(project, "b") == ids["a1"]
    repo.restore(ids["a1"])
    assert head(project, "b") == b1 and head(project, "a") == ids["a1"]
    assert [b["spec_id"] for b in repo.diverged_branches()] == ["b"]
    report = converge_with_apply(repo)
    assert report["merge_order"] == ["b"] and shared_files(project) == STEPPED_BACK
    repo.seal("the merge")
    assert repo.diverged_branches() == []


@pytest.mark.parametrize("head_spec", ["c", ""], ids=["HEAD is c's head", "HEAD is no spec's head"])
def test_a_run_from_head_names_the_spec_whose_head_it_is(project, capfd, head_spec):
    # a (complete) and b each seal from the installed seal, restored in
    # between; then c seals l1 on it, or a person does for no spec (HEAD).
    repo = gitrepo.installed(project, {"t.py": NINE, "u.go": U_GO})
    installed = head(project)
    for spec_id, edits in (("a", {"t.py": nine(l1="A1")}), ("b", {"u.go": U_GO + "// b\n"})):
        repo.add_spec(id=spec_id, title=spec_id)
        edit(project, edits)
        seal_spec(repo, spec_id, status="complete" if spec_id == "a" else "in-progress")
        repo.restore(installed)
    edit(project, {"t.py": nine(l1="C1")})
    if head_spec:
        repo.add_spec(id="c", title="c")
        seal_spec(repo, "c", status="in-progress")
    else:
        repo.seal("by hand")
    for apply in (False, True):
        report = repo.converge_all(apply=apply)
        assert report["base_spec"] == head_spec and sorted(report["merge_order"]) == ["a", "b"]
        assert all(m["left_spec"] == head_spec != m["right_spec"] for m in report["merges"])
        assert [(e["file_path"], e["left_spec"], e["right_spec"]) for e in report["escalations"]] == \
            [("t.py", head_spec, "a")]
        assert not report["is_clean"] and not report["applied"] and read(project, "t.py") == nine(l1="C1")
    # Most-recent weighs HEAD's seal, sealed after a's, for the result's side.
    report = repo.converge_all(strategy="most-recent", apply=True)
    assert report["applied"] and report["warnings"] == [f"t.py: Discarded 9 line(s) from 'a' in favor of '{head_spec}'"]
    assert read(project, "t.py") == nine(l1="C1") and read(project, "u.go") == U_GO + "// b\n"
    capfd.readouterr()


@pytest.mark.parametrize("c_holds_a", [True, False], ids=["c's seal holds both sides", "c's seal holds b's side"])
def test_a_refusal_over_sealed_work_names_the_seal_and_what_works(project, c_holds_a):
    # a and b sealed apart; c, sealed on b's seal, wrote t.py after the
    # report was made. Where c's line holds a's work too (a's seal restored
    # under c by hand, as an older clone's heads would stand), nothing is
    # left to apply; else converging all merges c's line with a's.
    repo, ids = sealed_in_turn(project, [("a", {"t.py": nine(l1="A1")})])
    repo.restore(ids["installed"])
    repo.add_spec(id="b", title="b")
    edit(project, {"t.py": nine(l9="B9")})
    ids["b1"] = seal_spec(repo, "b", status="in-progress")
    report = repo.converge("a", "b")
    if c_holds_a:
        repo.apply_convergence(report)
        merge = repo.seal("a and b")["id"]
        for spec_id in ("a", "b"):
            write(project, f".zelk/workspaces/main/heads/{spec_id}", ids[f"{spec_id}1"])
    repo.add_spec(id="c", title="c")
    edit(project, {"t.py": nine(l1="A1", l5="C5", l9="B9")})
    c1 = seal_spec(repo, "c", status="in-progress")
    what_works = ("holds it and the work of both sides: nothing is left to apply" if c_holds_a
                  else "holds it; converge_all merges it with the work of both sides")
    for _ in range(2):  # the same, however often it is asked
        apply_refused(repo, project, repo.converge("a", "b"),
                      f"^convergence would overwrite work sealed after the merge read t.py — seal {c1[:12]} of "
                      f"spec 'c' {what_works}$")
    report = converge_with_apply(repo)
    # t.py is c's already; a's seal recorded the ignore file the install wrote.
    assert report["merge_order"] == ([] if c_holds_a else ["a"])
    assert report.get("files_changed", []) == ([] if c_holds_a else [".zelkignore"])
    assert read(project, "t.py") == nine(l1="A1", l5="C5", l9="B9")


def test_a_lone_spec_ahead_of_head_is_brought_in_and_sealed_onto_it(repo, project):
    # HEAD is an ancestor of aaa's head, and no other spec takes part.
    edit(project, {"a.txt": "a\n"})
    base = repo.seal("base")["id"]
    repo.add_spec(id="aaa", title="aaa")
    edit(project, {"a.txt": "a2\n"})
    aaa = seal_spec(repo, "aaa")
    repo.restore(base)
    assert [b["spec_id"] for b in repo.diverged_branches()] == ["aaa"]
    assert repo.context()["recommended_action"]["action"] == "converge"
    dry = repo.converge_all()
    assert dry["is_clean"] and not dry["applied"] and dry["files_changed"] == ["a.txt"] and dry["base_spec"] == "aaa"
    assert read(project, "a.txt") == "a\n"
    # Dropped unsealed, the merge puts aaa's head back where it was.
    assert converge_with_apply(repo)["applied"] and read(project, "a.txt") == "a2\n"
    repo.restore(base)
    assert head(project, "aaa") == aaa and [b["spec_id"] for b in repo.diverged_branches()] == ["aaa"]
    report = converge_with_apply(repo)
    assert report["applied"] and report["merge_order"] == [] and report["files_changed"] == ["a.txt"]
    assert read(project, "a.txt") == "a2\n"
    repo.seal("lead")
    assert repo.diverged_branches() == [] and head(project, "aaa") == head(project)
    assert repo.context().get("recommended_action", {}).get("action") != "converge"
