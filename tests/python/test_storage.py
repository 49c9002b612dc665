"""The storage report as Python sees it: keys and their order, the budget
from the garbage-collection configuration, and its errors; and the
storage-pressure event that a full seal records against that report."""

import fcntl
import json
import os
import shutil
import stat
import threading
import time

import pytest

from _native import Repository, ZelkError

REPORT_KEYS = [
    "total_bytes",
    "seal_bytes",
    "working_state_bytes",
    "security_event_bytes",
    "key_bytes",
    "agent_bytes",
    "gc_bytes",
    "other_bytes",
    "budget_bytes",
]
COMPRESSION_KEYS = [
    "total_objects",
    "compressed_objects",
    "raw_objects",
    "legacy_objects",
    "total_disk_bytes",
    "total_content_bytes",
    "compression_ratio",
]


def regular_bytes(root):
    """Sum of the sizes of the regular files under `root`, links not followed."""
    total = 0
    for base, _dirs, files in os.walk(root):
        for name in files:
            st = os.lstat(os.path.join(base, name))
            if stat.S_ISREG(st.st_mode):
                total += st.st_size
    return total


def gc_config(budget, threshold=80):
    return {
        "mode": "manual",
        "budget_bytes": budget,
        "warning_threshold_pct": threshold,
        "specs": {
            "stale_timeout_secs": 1,
            "expiry_timeout_secs": 2,
            "retention_period_secs": 3,
            "grace_period_secs": 4,
        },
        "security_events": {"retention_critical": 1, "retention_warning": 1, "retention_info": 1},
        "allocation": {"seal_pct": 60, "working_state_pct": 25, "security_event_pct": 10, "headroom_pct": 5},
    }


def test_docstring():
    assert Repository.storage_report.__doc__ == (
        "Get a storage report for this repository.\n\n"
        "Returns a dict with: total_bytes, seal_bytes, working_state_bytes,\n"
        "security_event_bytes, key_bytes, agent_bytes, gc_bytes, other_bytes,\n"
        "budget_bytes."
    )


def test_fresh_repository_report(repo, project):
    zelk = project / ".zelk"
    report = repo.storage_report()
    assert list(report) == REPORT_KEYS + ["compression"]
    assert list(report["compression"]) == COMPRESSION_KEYS
    assert report["budget_bytes"] == 5368709120
    assert report["total_bytes"] == regular_bytes(zelk)
    assert report["key_bytes"] == regular_bytes(zelk / "keys")
    # The main index is working state, though it lives under workspaces/.
    assert report["working_state_bytes"] == (zelk / "workspaces/main/index.json").stat().st_size
    assert report["total_bytes"] == sum(report[k] for k in REPORT_KEYS[1:8])


def test_files_move_the_buckets_and_the_budget_comes_from_the_configuration(repo, project):
    zelk = project / ".zelk"
    before = repo.storage_report()
    (zelk / "seals" / ("a" * 64 + ".json")).write_bytes(b"x" * 100)
    (zelk / "gc").mkdir()
    config = json.dumps(gc_config(1000)).encode()
    (zelk / "gc" / "config.json").write_bytes(config)
    after = repo.storage_report()
    assert after["seal_bytes"] == before["seal_bytes"] + 100
    assert after["gc_bytes"] == before["gc_bytes"] + len(config)
    assert after["total_bytes"] == before["total_bytes"] + 100 + len(config)
    assert after["budget_bytes"] == 1000


def test_without_objects_directory_the_report_has_nine_keys(repo, project):
    shutil.rmtree(project / ".zelk" / "objects")
    assert list(repo.storage_report()) == REPORT_KEYS


@pytest.mark.parametrize(
    "content, message",
    [
        (b'{"mode": ', "JSON error"),
        (b"\xff", "I/O error"),
    ],
)
def test_unreadable_configuration_raises(repo, project, content, message):
    (project / ".zelk" / "gc").mkdir()
    (project / ".zelk" / "gc" / "config.json").write_bytes(content)
    with pytest.raises(ZelkError) as err:
        repo.storage_report()
    assert str(err.value).startswith(message)


def test_takes_no_argument(repo):
    with pytest.raises(TypeError):
        repo.storage_report(1)


def pressure_events(project):
    """The storage-pressure events of the security log, each with the length
    in bytes of its line."""
    path = project / ".zelk" / "security" / "events.jsonl"
    if not path.exists():
        return []
    lines = path.read_bytes().splitlines(keepends=True)
    return [(json.loads(line), len(line)) for line in lines if json.loads(line)["event_type"] == "storage_pressure"]


@pytest.mark.parametrize(
    "config, selective, recorded",
    [
        (None, False, False),  # 5 GiB budget: far below 80 %
        (gc_config(1), False, True),
        (gc_config(0, threshold=1), False, False),  # no budget: 0 %
        (gc_config(1), True, False),  # a selective seal never checks
    ],
)
def test_full_seal_records_pressure_on_the_reports_total(repo, project, config, selective, recorded):
    if config is not None:
        (project / ".zelk" / "gc").mkdir()
        (project / ".zelk" / "gc" / "config.json").write_text(json.dumps(config))
    for round_no in range(2):
        (project / f"f{round_no}.txt").write_text("work %d" % round_no)
        paths = [f"f{round_no}.txt"] if selective else None
        sealed = repo.seal("work", agent_id="alice", agent_type="agent", paths=paths)
        events = pressure_events(project)
        if not recorded:
            assert events == []
            continue
        # One event per seal; the check ran just before its own event was
        # appended, so it saw the report's total less that line.
        assert len(events) == round_no + 1
        event, line_bytes = events[-1]
        total = repo.storage_report()["total_bytes"] - line_bytes
        assert (event["severity"], event["agent_id"]) == ("warning", "alice")
        assert event["details"] == (
            f"Storage at {total * 100:.1f}% of budget ({total}/1 bytes) after seal {sealed['id'][:12]}"
        )


def test_pressure_check_runs_after_the_lock_is_released(repo, project):
    """The check walks all of `.zelk`: while it runs (here: while its event
    waits for the log), the repository lock is already free for the next
    writer."""
    (project / ".zelk" / "gc").mkdir()
    (project / ".zelk" / "gc" / "config.json").write_text(json.dumps(gc_config(1)))
    # A registered agent: its seal appends no event of its own under the lock.
    (project / ".zelk" / "agents" / "alice.json").write_text(json.dumps({
        "agent_id": "alice", "public_key": "", "registered_at": "2024-01-01T00:00:00Z", "registered_by": "admin",
        "trust_level": "standard", "scope_constraints": [], "status": "active"}))
    (project / "f.txt").write_text("work")
    log = project / ".zelk" / "security" / "events.jsonl"
    log.parent.mkdir(exist_ok=True)
    log.touch()
    seals = project / ".zelk" / "seals"
    thread = threading.Thread(target=lambda: repo.seal("work", agent_id="alice", agent_type="agent"))

    lock_free_after_seal = False
    with open(log, "a") as held_log, open(project / ".zelk" / "zelk.lock", "a+") as repo_lock:
        fcntl.flock(held_log, fcntl.LOCK_EX)
        thread.start()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not lock_free_after_seal:
            if any(seals.iterdir()):
                try:
                    fcntl.flock(repo_lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    fcntl.flock(repo_lock, fcntl.LOCK_UN)
                    lock_free_after_seal = thread.is_alive()
                except BlockingIOError:
                    pass
            time.sleep(0.01)
        fcntl.flock(held_log, fcntl.LOCK_UN)
    thread.join(30)
    assert lock_free_after_seal
    [(event, _)] = pressure_events(project)
    assert event["agent_id"] == "alice"
