"""Reports through `_native`: the session summary over real projects (what
it gathers from which heads and workspaces) and the completion summary
files written when the last spec completes. The headline and body rules
themselves are tabled in tests/core/test_summary.cpp."""

import json
import os

import pytest

import _native
from project_files import add_spec, read, remove, write, zelk

SUMMARY_KEYS = ["headline", "body", "commit_message", "specs_summary", "agents", "total_seals", "files_changed",
                "files_to_stage", "convergence_recommended", "diverged_branch_count"]


def seal(repo, project, name, spec_id=None, agent="human", status="complete"):
    """Seals one new file named after the seal; returns the seal id."""
    write(project, f"{name}.py", name)
    return repo.seal(name, agent_id=agent, agent_type="agent", spec_id=spec_id, status=status)["id"]


def set_head(project, seal_id):
    write(project, ".zelk/workspaces/main/HEAD", seal_id)


def summary_files(project):
    """The two completion files as stored, or None when neither exists."""
    paths = [zelk(project, "summary.json"), zelk(project, "summary.txt")]
    present = [os.path.exists(p) for p in paths]
    assert present[0] == present[1], "the completion files are written as a pair"
    if not present[0]:
        return None
    return read(project, ".zelk/summary.json"), read(project, ".zelk/summary.txt")


# ---- the session summary --------------------------------------------------------


def test_empty_project(repo):
    report = repo.summary()
    assert list(report) == SUMMARY_KEYS
    assert report == {
        "headline": "zelk: no changes", "body": "Files changed: 0\nTotal seals: 0",
        "commit_message": "zelk: no changes\n\nFiles changed: 0\nTotal seals: 0", "specs_summary": [], "agents": [],
        "total_seals": 0, "files_changed": [], "files_to_stage": [], "convergence_recommended": False,
        "diverged_branch_count": 0}


def test_a_session_with_a_diverged_branch_and_unsealed_files(repo, project):
    add_spec(project, "login", title="Login")
    add_spec(project, "search", title="Search")
    base = seal(repo, project, "base")
    seal(repo, project, "form", "login", "ann", status="in-progress")
    seal(repo, project, "check", "login", "bob")
    set_head(project, base)  # login's branch now lies off the main line
    write(project, "draft.py", "unsealed")
    remove(project, "base.py")

    report = repo.summary()
    # Search has no seal, so Login is the one spec of the session.
    assert report["headline"] == "zelk: Login \u2014 3 seal(s) by 3 agent(s)"
    assert report["specs_summary"] == [{"id": "login", "title": "Login", "status": "complete", "seal_count": 2,
                                        "agents": ["ann", "bob"], "seal_summaries": ["form", "check"]}]
    assert [(a["id"], a["seal_count"], a["specs_touched"], a["latest_summary"]) for a in report["agents"]] == [
        ("ann", 1, ["login"], "form"), ("bob", 1, ["login"], "check"), ("human", 1, [], "base")]
    assert report["total_seals"] == 3
    assert report["files_changed"] == ["base.py", "check.py", "form.py"]
    # The working tree still holds login's files, which HEAD's seal does not.
    assert report["files_to_stage"] == ["base.py", "check.py", "draft.py", "form.py"]
    assert (report["diverged_branch_count"], report["convergence_recommended"]) == (1, True)
    assert report["body"].endswith(
        "\n\nNote: 1 diverged branch(es) \u2014 consider running `zelk converge` before committing.")


def test_a_spec_record_that_is_a_directory_is_damage_not_absence(repo, project):
    add_spec(project, "s1")
    base = seal(repo, project, "base")
    seal(repo, project, "one", "s1", "ann")
    set_head(project, base)
    # A directory where the record should be: no listing passes it over as
    # if the spec were gone.
    remove(project, ".zelk/specs/s1.json")
    os.mkdir(zelk(project, "specs/s1.json"))
    for call in [repo.diverged_branches, repo.summary, repo.list_specs]:
        with pytest.raises(_native.ZelkError, match=r"specs/s1\.json: not a regular file"):
            call()


def test_other_workspaces_seals_are_gathered_once(repo, project):
    first = seal(repo, project, "first")
    side = seal(repo, project, "side work")  # reached from the side workspace only, below
    set_head(project, first)
    seal(repo, project, "main work")
    ws = ".zelk/workspaces/side/"
    write(project, ws + "HEAD", side + "\n")
    write(project, ws + "heads/s1", side)  # shares the HEAD's chain: counted once
    write(project, ws + "heads/s2", "f" * 64)  # no such seal: ends that walk only
    write(project, ws + "heads/s3.0123456789abcdef.tmp", "not read")
    os.mkdir(zelk(project, "workspaces/side/heads/subdir"))
    os.symlink(zelk(project, "workspaces/main"), zelk(project, "workspaces/linked"))

    report = repo.summary()
    assert report["total_seals"] == 3
    assert report["agents"][0]["latest_summary"] == "main work"


def test_imported_git_history_counts_nowhere(repo, project):
    seal(repo, project, "imported", agent="zelk-bridge")
    report = repo.summary()
    assert (report["headline"], report["total_seals"], report["agents"]) == ("zelk: no changes", 0, [])


def test_a_seal_that_cannot_be_read_fails_the_summary(repo, project):
    write(project, ".zelk/workspaces/main/heads/s9", "e" * 64)
    with pytest.raises(_native.ZelkError, match="object not found"):
        repo.summary()


def test_docstring_and_arguments(repo):
    assert _native.Repository.summary.__doc__ == "Human-readable summary of all work done in this zelk session."
    with pytest.raises(TypeError):
        repo.summary("dict")


# ---- the completion summary files --------------------------------------------------


def complete_by_seal(repo, project, spec_id):
    seal(repo, project, f"work on {spec_id}", spec_id, "ann")


def complete_by_update(repo, project, spec_id):
    repo.update_spec(spec_id, status="complete")


@pytest.mark.parametrize("complete", [complete_by_seal, complete_by_update])
def test_files_appear_when_the_last_spec_completes(repo, project, complete):
    add_spec(project, "s1", title="One")
    add_spec(project, "s2", title="Two")
    complete(repo, project, "s1")
    assert summary_files(project) is None

    complete(repo, project, "s2")
    stored, message = summary_files(project)
    report = repo.summary()
    assert json.loads(stored) == report
    assert stored.startswith('{\n  "headline": ') and not stored.endswith("\n")
    assert message == report["commit_message"]


def test_files_are_rewritten_while_every_spec_stays_complete(repo, project):
    add_spec(project, "s1", status="complete")
    repo.update_spec("s1", status="complete")
    write(project, ".zelk/summary.json", "old")
    write(project, ".zelk/summary.txt", "old")
    repo.update_spec("s1", tech_stack=["python"])
    assert summary_files(project)[1] == "zelk: no changes\n\nFiles changed: 0\nTotal seals: 0"


@pytest.mark.parametrize("finish", [
    lambda repo, project: seal(repo, project, "partial", "s1", "ann", status="in-progress"),
    lambda repo, project: repo.update_spec("s1", status="blocked"),
    lambda repo, project: seal(repo, project, "no spec"),
])
def test_no_files_while_a_spec_is_open(repo, project, finish):
    add_spec(project, "s1")
    finish(repo, project)
    assert summary_files(project) is None


def test_a_summary_that_fails_writes_nothing_and_fails_nothing(repo, project):
    add_spec(project, "s1")
    write(project, ".zelk/workspaces/main/heads/s9", "e" * 64)
    assert repo.update_spec("s1", status="complete")["status"] == "complete"
    assert summary_files(project) is None
