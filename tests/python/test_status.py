"""The project status: specs under way, completed and committed, agents by
what their specs do, stale specs, the commit mode and the changed files no
spec's seal covered, as a dict or in the three text formats."""

import fcntl
import json
import os
import random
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


# ---- the current history: every seal HEAD reaches ------------------------------------


class InTurn:
    """Specs s0, s1, s2 over a base seal of their files, each sealing its
    own file in turn in the one working tree, as agent-<spec>, in progress."""

    SPECS = ("s0", "s1", "s2")

    def __init__(self, project):
        self.project = project
        self.repo = _native.Repository.init(str(project))
        for spec_id in self.SPECS:
            write(project, f"{spec_id}.py", "v = 0\n")
        self.base = self.repo.seal("base")["id"]
        for spec_id in self.SPECS:
            self.repo.add_spec(id=spec_id, title=spec_id)
        self.made = {spec_id: 0 for spec_id in self.SPECS}

    def seal(self, spec_id, step):
        write(self.project, f"{spec_id}.py", f"v = {step}\n")
        self.made[spec_id] += 1
        return self.repo.seal(spec_id, agent_id=f"agent-{spec_id}", agent_type="agent", spec_id=spec_id,
                              status="in-progress")["id"]

    def counts(self):
        """Each spec's agent and seal count in the status report, and the
        seal counts of context's agent activity and of the summary."""
        status = {b["id"]: (b["agent"], b["seal_count"]) for b in self.repo.status()["specs_in_progress"]}
        activity = {a["agent_id"]: a["seal_count"] for a in self.repo.context()["agent_activity"]}
        summary = {s["id"]: s["seal_count"] for s in self.repo.summary()["specs_summary"]}
        return status, activity, summary


def test_specs_sealing_in_turn_count_every_seal_they_made(project):
    # Each spec's later seal has its own earlier seal as parent and links
    # the HEAD seal it was made from: the parent chain alone would pass
    # over s0's first seal and all of s2's.
    day = InTurn(project)
    for step, spec_id in enumerate(["s0", "s1", "s2", "s0", "s1"], start=1):
        day.seal(spec_id, step)
    assert day.repo.diverged_branches() == []
    status, activity, summary = day.counts()
    assert status == {"s0": ("agent-s0", 2), "s1": ("agent-s1", 2), "s2": ("agent-s2", 1)}
    assert {a: n for a, n in activity.items() if a != "human"} == {"agent-s0": 2, "agent-s1": 2, "agent-s2": 1}
    assert summary == {"s0": 2, "s1": 2, "s2": 1}
    # s2's file is sealed by s2, reached only through a made-from link.
    write(project, "s2.py", "unsealed\n")
    write(project, "loose.py", "no spec\n")
    assert day.repo.status()["untracked_changes"] == ["loose.py"]
    # log() keeps the parent chain.
    assert [s["spec_id"] for s in day.repo.log()] == ["s1", "s1", "s0", None]


@pytest.mark.parametrize("seed", range(8))
def test_seeded_turns_count_each_specs_seals(project, seed):
    # Now and then a lead seals a file of its own for no spec.
    rnd = random.Random(seed)
    day = InTurn(project)
    for step in range(1, 16):
        spec_id = rnd.choice(InTurn.SPECS + (None,))
        if spec_id is None:
            write(project, "lead.txt", f"{step}\n")
            day.repo.seal("lead")
        else:
            day.seal(spec_id, step)
        status, activity, summary = day.counts()
        assert status == {s: (f"agent-{s}" if n else "unknown", n) for s, n in day.made.items()}
        sealed = {s: n for s, n in day.made.items() if n}
        assert summary == sealed
        assert {a: n for a, n in activity.items() if a != "human"} == {f"agent-{s}": n for s, n in sealed.items()}
    assert day.repo.diverged_branches() == []


def test_a_diverged_branch_counts_once_it_is_merged_and_sealed(project):
    # s0's seal left the line by a restore: it does not count until a
    # convergence brings it back and a seal records the merge.
    day = InTurn(project)
    day.seal("s0", 1)
    day.repo.restore(day.base)
    day.seal("s1", 2)
    assert [b["spec_id"] for b in day.repo.diverged_branches()] == ["s0"]
    status, _, _ = day.counts()
    assert status["s0"] == ("unknown", 0) and status["s1"] == ("agent-s1", 1)
    assert day.repo.converge_all(apply=True)["applied"]
    day.repo.seal("merge")
    status, _, _ = day.counts()
    assert status["s0"] == ("agent-s0", 1) and status["s1"] == ("agent-s1", 1)
