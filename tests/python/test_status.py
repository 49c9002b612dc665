"""The project status: specs under way, completed and committed, agents by
what their specs do, stale specs, the commit mode and the changed files no
spec's seal covered, as a dict or in the three text formats."""

import fcntl
import json
import os
import re
import threading
import time

import pytest

import _native
from processes import DEADLINE_SECONDS
from project_files import add_spec, read, write, zelk

KEYS = ["project_name", "timestamp", "agents", "specs_in_progress", "specs_completed", "specs_committed",
        "total_files_changed", "stale_specs", "commit_mode"]
BRIEF_KEYS = ["id", "title", "agent", "seal_count", "files_changed", "last_activity", "status"]


def briefs(report, key):
    return [(brief["id"], brief["agent"], brief["seal_count"], brief["files_changed"]) for brief in report[key]]


def test_a_new_project_reports_nothing(repo):
    report = repo.status()
    assert list(report) == KEYS
    assert report["project_name"] == "unknown"
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?Z", report["timestamp"])
    assert report["agents"] == {"active": 0, "done": 0, "idle": 0, "total": 0}
    assert report["commit_mode"] == "user"
    assert [report[key] for key in KEYS[3:8]] == [[], [], [], 0, []]


def test_specs_are_sorted_into_the_report_from_their_seals_on_the_main_line(repo, project):
    add_spec(project, "s-open")
    add_spec(project, "s-done", status="complete", completion_summary="shipped")
    add_spec(project, "s-gone", lifecycle_state="cancelled")
    write(project, "a.py", "a")
    write(project, "b.py", "b")
    repo.seal("a and b", agent_id="alice", agent_type="agent", spec_id="s-done")
    write(project, "a.py", "a2")
    repo.seal("a again", agent_id="bob", agent_type="agent", spec_id="s-done")
    write(project, "loose.py", "no spec")
    write(project, "a.py", "a3")

    report = repo.status()
    assert briefs(report, "specs_in_progress") == [("s-open", "unknown", 0, 0)]
    assert briefs(report, "specs_completed") == [("s-done", "bob", 2, 2)]
    assert list(report["specs_completed"][0]) == BRIEF_KEYS + ["completion_summary"]
    assert report["specs_completed"][0]["completion_summary"] == "shipped"
    assert list(report["specs_in_progress"][0]) == BRIEF_KEYS
    assert report["total_files_changed"] == 2
    # "unknown" (the open spec's) is active, bob done; alice's seal is older.
    assert report["agents"] == {"active": 1, "done": 1, "idle": 0, "total": 2}
    assert report["untracked_changes"] == ["loose.py"]
    assert list(report)[-1] == "untracked_changes"


def test_the_configured_timeout_and_commit_mode(repo, project, home):
    add_spec(project, "quiet", status="in-progress")
    write(project, "q.py", "q")
    repo.seal("quiet work", agent_id="alice", agent_type="agent", spec_id="quiet", status="in-progress")
    spec = json.loads(read(project, ".zelk/specs/quiet.json"))
    spec["last_activity"] = "2025-01-01T00:00:00Z"
    write(project, ".zelk/specs/quiet.json", json.dumps(spec))

    write(home, ".zelk/config", '[workflow]\ncommit_mode = "propose"\n')
    report = repo.status()
    assert [brief["id"] for brief in report["stale_specs"]] == ["quiet"]
    assert report["commit_mode"] == "propose"

    write(project, ".zelk/config.toml", '[project]\nname = "demo"\n[workflow]\nstale_timeout = 0\n'
                                        'commit_mode = "whenever"\n')
    report = repo.status()
    assert report["project_name"] == "demo"
    assert report["stale_specs"] == []
    assert report["commit_mode"] == "user"


def test_every_format_carries_the_same_report(repo, project):
    add_spec(project, "s1", title="Login")
    as_dict = repo.status()
    for name, text in (("json", repo.status("json")), ("json-compact", repo.status(format="json-compact"))):
        value = json.loads(text)
        assert list(value) == list(as_dict), name
        value["timestamp"] = as_dict["timestamp"]
        assert value == as_dict, name
    assert "\n" not in repo.status("json-compact")
    header, body = repo.status("toon").split("\n", 1)
    assert re.fullmatch(r"# zelk status \| project: unknown \| format: toon \| timestamp: "
                        r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", header)
    assert body.startswith("project_name: unknown\ntimestamp: ")


@pytest.mark.parametrize("name", ["yaml", "JSON", ""])
def test_an_unknown_format_is_refused_once_the_report_is_made(repo, name):
    with pytest.raises(_native.ZelkError) as err:
        repo.status(name)
    assert str(err.value) == f"unknown format: '{name}' (expected 'dict', 'json', 'json-compact', or 'toon')"


@pytest.mark.parametrize("value", [b"json", None, 1])
def test_format_must_be_a_str(repo, value):
    with pytest.raises(TypeError):
        repo.status(format=value)


def test_a_damaged_index_fails_the_report(repo, project):
    write(project, ".zelk/workspaces/main/index.json", "{not json")
    with pytest.raises(_native.ZelkError, match="JSON error"):
        repo.status()


def test_the_settings_migration_waits_for_the_repository_lock(repo, project):
    """A project still holding only `settings.json` gets its `config.toml`
    when the report loads the configuration, under the repository lock."""
    write(project, ".zelk/settings.json", json.dumps({"default_format": "toon"}))
    outcome = {}

    def report():
        outcome["status"] = repo.status()

    with open(zelk(project, "zelk.lock"), "a+") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        reporter = threading.Thread(target=report)
        reporter.start()
        time.sleep(0.5)
        migrated_while_held = os.path.exists(zelk(project, "config.toml"))
        fcntl.flock(held, fcntl.LOCK_UN)
    reporter.join(DEADLINE_SECONDS)
    assert not migrated_while_held
    assert outcome["status"]["project_name"] == "unknown"
    assert 'format = "toon"' in read(project, ".zelk/config.toml")


def test_the_docstring(repo):
    assert _native.Repository.status.__doc__ == (
        "Get high-level project status: agent activity, spec progress,\n"
        "commit readiness. Complements `state()` (low-level plumbing)\n"
        "with fleet-aware, progress-oriented porcelain.\n\n"
        '`format` controls the return type: "dict" (default), "json",\n"json-compact", or "toon".')
