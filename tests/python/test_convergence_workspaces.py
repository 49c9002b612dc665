"""Workspace convergence through `_native`: the work recorded in other
workspaces' indexes merged back into main one workspace after another, and
written into the working tree and main's index when the run is clean. A
workspace's own files are written here by hand, as an agent working in it
leaves them (objects and its index)."""

import os

import pytest

from _native import ZelkError
from project_files import events, index_entries, read, sha256, snapshot, work_in, write, zelk

BASE = "a\nb\nc\n"


@pytest.fixture
def ws(repo, project):
    """main with a.txt and keep.txt sealed, then workspaces w1, w2 and w3
    created from it."""
    write(project, "a.txt", BASE)
    write(project, "keep.txt", "keep\n")
    repo.seal("base")
    for name in ("w1", "w2", "w3"):
        repo.create_workspace(name)
    return repo


def workspace_events(project):
    return [e for e in events(project) if e["event_type"].startswith("workspace_convergence")]


def test_no_names_gives_the_empty_clean_report(ws, project):
    before = snapshot(project)
    assert ws.converge_workspaces([], "theirs") == {
        "base_spec": "main", "merge_order": [], "merges": [], "strategy": "theirs", "total_auto_merged": 0,
        "total_conflicts": 0, "total_resolutions": 0, "is_clean": True, "degraded": False, "applied": False}
    assert snapshot(project) == before


@pytest.mark.parametrize("names,message", [
    (["w1", "nope"], "invalid input: workspace 'nope' does not exist"),
    (["w1", "main", "nope"], "invalid input: cannot converge 'main' into itself \u2014 specify non-main workspaces "
                             "to merge"),
    (["../main"], "invalid input: workspace name '../main' contains invalid character '.'"),
    (["W1"], "invalid input: workspace name 'W1' contains invalid character 'W'"),
])
def test_bad_names_fail_before_anything_is_read(ws, project, names, message):
    before = snapshot(project)
    with pytest.raises(ZelkError) as err:
        ws.converge_workspaces(names)
    assert str(err.value).startswith(message)
    assert snapshot(project) == before


def test_a_workspace_change_replaces_mains_version_and_only_changes_are_written(ws, project):
    write(project, "a.txt", "main's own\n")
    ws.seal("main moves on")
    write(project, "keep.txt", "later main work\n")
    ws.seal("later work in another file")
    work_in(project, "w1", {"a.txt": "A\nb\nc\n", "new.txt": "n\n"})
    report = ws.converge_workspaces(["w1"])
    assert (report["is_clean"], report["applied"]) == (True, True)
    assert report["merges"][0]["right_only"] == 2 and report["total_auto_merged"] == 2
    assert report["files_changed"] == ["a.txt", "new.txt"]
    assert read(project, "a.txt") == "A\nb\nc\n"
    assert read(project, "new.txt") == "n\n"
    # A file the workspace did not change keeps main's later work.
    assert read(project, "keep.txt") == "later main work\n"
    assert index_entries(project)["new.txt"] == {"hash": sha256(b"n\n"), "size": 2}
    assert [e["event_type"] for e in workspace_events(project)] == [
        "workspace_convergence_started", "workspace_convergence_completed"]
    assert workspace_events(project)[1]["details"] == \
        "Workspace convergence completed: 1 workspaces, 2 auto-merged, 0 conflicts, clean=true"


def test_two_workspaces_on_different_lines_merge(ws, project):
    work_in(project, "w1", {"a.txt": "A\nb\nc\n"})
    work_in(project, "w2", {"a.txt": "a\nb\nC\n"})
    report = ws.converge_workspaces(["w1", "w2"])
    assert (report["total_auto_merged"], report["files_changed"]) == (2, ["a.txt"])
    assert report["merges"][1]["right_only"] == 0
    assert read(project, "a.txt") == "A\nb\nC\n"


@pytest.mark.parametrize("strategy,clean,applied,escalations", [
    ("three-way-merge", False, False, 0),
    ("escalate", False, False, 1),
    ("most-recent", True, True, 0),
])
def test_the_same_line_changed_in_two_workspaces(ws, project, strategy, clean, applied, escalations):
    work_in(project, "w1", {"a.txt": "a\nL\nc\n"})
    work_in(project, "w2", {"a.txt": "a\nR\nc\n"})
    report = ws.converge_workspaces(["w1", "w2"], strategy)
    assert (report["is_clean"], report["applied"]) == (clean, applied)
    assert report["merges"][1]["conflict_files"] == ["a.txt"]
    assert len(report.get("escalations", [])) == escalations
    assert read(project, "a.txt") == ("a\nR\nc\n" if applied else BASE)
    if strategy == "most-recent":
        assert report["degraded"] is True and report["total_resolutions"] == 1
        assert report["warnings"][0].startswith("a.txt: Discarded ")
        assert workspace_events(project)[-1]["event_type"] == "workspace_convergence_degraded"


def test_a_deletion_is_applied_as_a_deletion(ws, project):
    work_in(project, "w1", {"keep.txt": None})
    report = ws.converge_workspaces(["w1"])
    assert report["files_changed"] == ["keep.txt"]
    assert not os.path.exists(os.path.join(str(project), "keep.txt"))
    assert "keep.txt" not in index_entries(project)


def test_a_workspace_that_cannot_be_read_is_reported_and_nothing_is_applied(ws, project):
    os.remove(zelk(project, "workspaces/w1/config.toml"))
    work_in(project, "w2", {"a.txt": "A\nb\nc\n"})
    report = ws.converge_workspaces(["w1", "w2"])
    assert report["merges"][0]["error"] == "workspace 'w1' has no config.toml \u2014 cannot determine ancestor"
    assert report["merges"][1]["clean"] is True
    assert (report["is_clean"], report["applied"]) == (False, False)
    assert read(project, "a.txt") == BASE


def test_dry_run_writes_nothing_but_events(ws, project):
    work_in(project, "w1", {"a.txt": "A\nb\nc\n"})
    before = snapshot(project)
    report = ws.converge_workspaces(["w1"], dry_run=True)
    assert (report["is_clean"], report["applied"]) == (True, False)
    after = snapshot(project)
    assert {k: v for k, v in after.items() if "security" not in k} == \
        {k: v for k, v in before.items() if "security" not in k}


@pytest.mark.parametrize("edit_at, listed", [
    ({"a.txt": "my unsealed edit\n"}, "a.txt"),    # a tracked file changed
    ({"new.txt": "mine\n"}, "new.txt"),            # an untracked file where the merge creates one
    ({"new.txt": "n\n"}, None),                    # holding what the merge writes
])
def test_unsealed_edits_refuse_the_apply(ws, project, edit_at, listed):
    work_in(project, "w1", {"a.txt": "A\nb\nc\n", "new.txt": "n\n"})
    for path, text in edit_at.items():
        write(project, path, text)
    before = snapshot(project)
    if listed is None:
        assert ws.converge_workspaces(["w1"])["applied"]
        assert [read(project, p) for p in ("a.txt", "new.txt")] == ["A\nb\nc\n", "n\n"]
        return
    with pytest.raises(ZelkError, match=f"^convergence would overwrite unsealed changes in {listed}"):
        ws.converge_workspaces(["w1"])
    after = snapshot(project)
    assert {k: v for k, v in after.items() if "security" not in k} == \
        {k: v for k, v in before.items() if "security" not in k}


@pytest.mark.parametrize("names,strategy,dry_run", [
    ("w1", "three-way-merge", False), (["w1"], None, False), (["w1"], "escalate", None), ([b"w1"], "escalate", False)])
def test_argument_types_are_checked(ws, names, strategy, dry_run):
    with pytest.raises(TypeError):
        ws.converge_workspaces(names, strategy, dry_run)
