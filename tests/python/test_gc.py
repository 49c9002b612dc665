"""Garbage collection as Python sees it: the status, the plan (dry run)
and collection with its tombstones and audit record, on real projects."""

import datetime
import fcntl
import json
import os
import shutil

import pytest

from _native import Repository, ZelkError
from project_files import add_spec, events, read, sha256, snapshot, write, write_gc_config, zelk, zelk_json

STATUS_KEYS = ["storage", "usage_pct", "specs", "stale_candidates", "orphaned_objects", "orphaned_bytes", "mode",
               "budget_bytes"]
SPEC_COUNT_KEYS = ["total", "active", "stale", "completed", "cancelled", "archived"]
PLAN_KEYS = ["generated_at", "storage", "actions", "summary"]
SUMMARY_KEYS = ["total_actions", "transitions", "deletions", "events_to_clean", "objects_to_prune",
                "objects_to_recompress", "temporary_files_to_remove", "summary_line"]
RESULT_KEYS = ["audit", "specs_cleaned", "events_cleaned", "transitions_applied", "objects_pruned", "bytes_freed",
               "objects_recompressed", "recompression_savings"]
AUDIT_KEYS = ["id", "executed_at", "triggered_by", "actions_planned", "actions_executed", "actions_skipped",
              "actions_failed", "space_freed_bytes", "duration_ms"]
TOMBSTONE_KEYS = ["id", "object_type", "final_state", "cleaned_at", "reason"]

def now():
    return datetime.datetime.now(datetime.timezone.utc)


# Ages are taken from the moment a fixture is made, not from the module's
# import: a loaded machine can run a test many minutes after that.
def ago(**delta):
    return (now() - datetime.timedelta(**delta)).strftime("%Y-%m-%dT%H:%M:%SZ")


def add_event(project, severity, when, event_type="test"):
    line = json.dumps({"timestamp": when, "severity": severity, "event_type": event_type, "details": "d"})
    path = zelk(project, "security/events.jsonl")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a") as f:
        f.write(line + "\n")


def put_object(project, content, stored=None):
    """An object file for `content` (bytes), stored as given (default: the
    uncompressed format); returns its id."""
    object_id = sha256(content)
    write(project, f".zelk/objects/{object_id[:2]}/{object_id[2:]}", b"\x00" + content if stored is None else stored)
    return object_id


def object_exists(project, object_id):
    return os.path.exists(zelk(project, f"objects/{object_id[:2]}/{object_id[2:]}"))


def jsonl(project, rel):
    """The records of a line log under `.zelk`."""
    path = zelk(project, rel)
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return [json.loads(line) for line in f.read().split(b"\n") if line]


def test_docstrings():
    assert Repository.gc_status.__doc__ == (
        "Get GC status: storage report, spec lifecycle counts, stale warnings.\n\n"
        "Returns a dict with storage breakdown, per-state spec counts, and\nstale spec candidates.")
    assert Repository.gc_dry_run.__doc__ == (
        "Generate a GC plan without executing it (dry run).\n\n"
        "Returns a dict with: generated_at, storage, actions, summary.")
    assert Repository.gc.__doc__ == (
        "Run garbage collection (generate plan and execute).\n\n"
        "Returns a dict with: audit record, specs_cleaned, events_cleaned,\ntransitions_applied.")


@pytest.mark.parametrize("method", ["gc_status", "gc_dry_run", "gc"])
def test_arguments_are_refused(repo, method):
    with pytest.raises(TypeError):
        getattr(repo, method)(1)


def test_fresh_repository_has_nothing_to_collect(repo, project):
    status = repo.gc_status()
    assert list(status) == STATUS_KEYS
    assert list(status["specs"]) == SPEC_COUNT_KEYS and set(status["specs"].values()) == {0}
    assert (status["stale_candidates"], status["orphaned_objects"], status["orphaned_bytes"]) == ([], 0, 0)
    assert (status["mode"], status["budget_bytes"]) == ("manual", 5368709120)
    assert 0 < status["usage_pct"] < 0.01

    plan = repo.gc_dry_run()
    assert list(plan) == PLAN_KEYS
    assert plan["actions"] == []
    assert list(plan["summary"]) == SUMMARY_KEYS
    assert plan["summary"]["summary_line"] == "Nothing to clean"

    result = repo.gc()
    assert list(result) == RESULT_KEYS
    assert list(result["audit"]) == AUDIT_KEYS  # no skipped_details without a skip
    assert result["audit"]["actions_planned"] == 0 and result["audit"]["triggered_by"] == "manual"
    assert result["specs_cleaned"] == result["transitions_applied"] == []
    assert jsonl(project, "gc/audit.jsonl") == [result["audit"]]


def prepare_collectable(project):
    """One spec per lifecycle rule, old and new events, an orphan, a legacy
    object and an object only the index names."""
    add_spec(project, "active-idle", last_activity=ago(hours=3))
    add_spec(project, "active-busy", last_activity=ago(minutes=5))
    add_spec(project, "stale-old", lifecycle_state="stale", updated_at=ago(hours=25))
    add_spec(project, "done-old", lifecycle_state="completed", updated_at=ago(days=8))
    add_spec(project, "cancelled-old", lifecycle_state="cancelled", updated_at=ago(hours=2))
    add_spec(project, "archived", lifecycle_state="archived", updated_at=ago(minutes=1))
    for severity, days in [("info", 31), ("info", 40), ("info", 1), ("warning", 181), ("critical", 731)]:
        add_event(project, severity, ago(days=days))
    orphan = put_object(project, b"x" * 3145727)
    legacy_content = b"legacy " * 100
    legacy = put_object(project, legacy_content, stored=legacy_content)
    indexed = put_object(project, b"only the index names me\n")
    index = zelk_json(project, "workspaces/main/index.json")
    index["entries"].update({
        "legacy.txt": {"hash": legacy, "size": len(legacy_content)},
        "indexed.txt": {"hash": indexed, "size": 24},
    })
    write(project, ".zelk/workspaces/main/index.json", json.dumps(index))
    return {"orphan": orphan, "legacy": legacy, "indexed": indexed, "legacy_content": legacy_content}


EXPECTED_ACTIONS = [
    {"action": "TransitionSpec", "spec_id": "active-idle", "from": "active", "to": "stale",
     "reason": "No activity for 3h (threshold: 2h)"},
    {"action": "CleanSpec", "spec_id": "archived", "lifecycle_state": "archived",
     "reason": "Archived spec eligible for cleanup"},
    {"action": "CleanSpec", "spec_id": "cancelled-old", "lifecycle_state": "cancelled",
     "reason": "Cancelled 2h ago, past grace period of 1h"},
    {"action": "CleanSpec", "spec_id": "done-old", "lifecycle_state": "completed",
     "reason": "Completed 8d ago, past retention of 7d"},
    {"action": "TransitionSpec", "spec_id": "stale-old", "from": "stale", "to": "cancelled",
     "reason": "Stale for 25h, past expiry timeout of 24h"},
    {"action": "CleanSecurityEvents", "count": 2, "severity": "info", "reason": "2 Info events older than 30d"},
    {"action": "CleanSecurityEvents", "count": 1, "severity": "warning", "reason": "1 Warning events older than 180d"},
    {"action": "CleanSecurityEvents", "count": 1, "severity": "critical",
     "reason": "1 Critical events older than 730d"},
    {"action": "PruneObjects", "count": 1, "total_bytes": 3145728, "reason": "1 orphaned object(s), 3.0 MB reclaimable"},
    {"action": "RecompressObjects", "count": 1, "estimated_savings_bytes": 233,
     "reason": "1 legacy uncompressed object(s)"},
]


def test_dry_run_plans_every_action_in_order_and_changes_nothing(repo, project):
    prepare_collectable(project)
    planned_from = now().strftime("%Y-%m-%dT%H:%M:%S")
    before = snapshot(zelk(project))
    plan = repo.gc_dry_run()
    assert snapshot(zelk(project)) == before
    assert plan["actions"] == EXPECTED_ACTIONS
    assert plan["summary"] == {
        "total_actions": 10, "transitions": 2, "deletions": 3, "events_to_clean": 4, "objects_to_prune": 1,
        "objects_to_recompress": 1, "temporary_files_to_remove": 0,
        "summary_line": "Clean: 3 spec(s), 4 event(s), 2 transition(s), 1 object(s) to prune, "
                        "1 object(s) to recompress"}
    assert plan["generated_at"].endswith("Z") and plan["generated_at"][:19] >= planned_from

    status = repo.gc_status()
    assert status["specs"] == {"total": 6, "active": 2, "stale": 1, "completed": 1, "cancelled": 1, "archived": 1}
    # Only active specs are candidates; a stale one is counted, not listed.
    assert [c["spec_id"] for c in status["stale_candidates"]] == ["active-idle"]
    assert 3 * 3600 <= status["stale_candidates"][0]["inactive_seconds"] < 3 * 3600 + 600
    assert (status["orphaned_objects"], status["orphaned_bytes"]) == (1, 3145728)


def test_gc_carries_out_the_plan_with_tombstones_and_an_audit_record(repo, project):
    fixture = prepare_collectable(project)
    result = repo.gc()

    assert result["specs_cleaned"] == ["archived", "cancelled-old", "done-old"]
    assert result["transitions_applied"] == [
        {"spec_id": "active-idle", "from": "active", "to": "stale"},
        {"spec_id": "stale-old", "from": "stale", "to": "cancelled"}]
    assert sorted(os.listdir(zelk(project, "specs"))) == ["active-busy.json", "active-idle.json", "stale-old.json"]
    assert zelk_json(project, "specs/active-idle.json")["lifecycle_state"] == "stale"
    assert zelk_json(project, "specs/stale-old.json")["lifecycle_state"] == "cancelled"

    # Info and warning events past their retention go; critical ones never do.
    assert result["events_cleaned"] == 3
    assert sorted(e["severity"] for e in events(project)) == ["critical", "info"]

    assert (result["objects_pruned"], result["bytes_freed"]) == (1, 3145728)
    assert not object_exists(project, fixture["orphan"])
    assert object_exists(project, fixture["indexed"])
    legacy_file = zelk(project, f"objects/{fixture['legacy'][:2]}/{fixture['legacy'][2:]}")
    with open(legacy_file, "rb") as f:
        assert f.read(1) == b"\x01"
    assert result["objects_recompressed"] == 1
    assert result["recompression_savings"] == len(fixture["legacy_content"]) - os.path.getsize(legacy_file)

    audit = result["audit"]
    assert (audit["actions_planned"], audit["actions_executed"], audit["actions_skipped"], audit["actions_failed"]) \
        == (10, 9, 1, 0)
    assert audit["skipped_details"] == [
        {"action": "CleanSecurityEvents (Critical)", "reason": "Critical events are never cleaned (safety rule)"}]
    assert audit["space_freed_bytes"] == result["bytes_freed"] + result["recompression_savings"]
    assert jsonl(project, "gc/audit.jsonl") == [audit]

    tombstones = jsonl(project, "gc/tombstones.jsonl")
    assert all(list(t) == TOMBSTONE_KEYS for t in tombstones)
    assert [(t["id"], t["object_type"], t["final_state"], t["reason"]) for t in tombstones] == [
        ("archived", "spec", "archived", "Archived spec eligible for cleanup"),
        ("cancelled-old", "spec", "cancelled", "Cancelled 2h ago, past grace period of 1h"),
        ("done-old", "spec", "completed", "Completed 8d ago, past retention of 7d"),
        (fixture["orphan"], "object", "orphaned", "1 orphaned object(s), 3.0 MB reclaimable"),
    ]


def same_fanout(object_id, taken=()):
    """Bytes whose id shares its fan-out directory with `object_id`, or
    (with `taken`) whose fan-out is none of those."""
    for n in range(100000):
        content = b"content %d" % n
        fanout = sha256(content)[:2]
        if (fanout not in taken) if taken else (fanout == object_id[:2]):
            return content


def test_pruning_the_last_object_of_a_fanout_directory_removes_it(repo, project):
    kept = put_object(project, b"kept")
    beside = put_object(project, same_fanout(kept))
    lone = put_object(project, same_fanout(None, taken=set(os.listdir(zelk(project, "objects")))))
    write(project, ".zelk/workspaces/main/index.json",
          json.dumps({"entries": {"kept.txt": {"hash": kept, "size": 4}}}))
    assert repo.gc()["objects_pruned"] == 2
    assert object_exists(project, kept) and not object_exists(project, beside)
    assert not os.path.exists(zelk(project, f"objects/{lone[:2]}"))


def test_only_old_critical_events_leave_the_log_untouched(repo, project):
    add_event(project, "critical", ago(days=800))
    add_event(project, "info", ago(days=1))
    before = read(project, ".zelk/security/events.jsonl")
    assert [a["severity"] for a in repo.gc_dry_run()["actions"]] == ["critical"]
    result = repo.gc()
    assert result["events_cleaned"] == 0
    assert result["audit"]["skipped_details"] == [
        {"action": "CleanSecurityEvents (Critical)", "reason": "Critical events are never cleaned (safety rule)"}]
    assert read(project, ".zelk/security/events.jsonl") == before


def test_objects_named_only_by_the_index_or_a_tree_are_kept(repo, project):
    write(project, "a.txt", "sealed\n")
    repo.seal("first")
    sealed = put_object(project, b"sealed\n")
    index = zelk_json(project, "workspaces/main/index.json")
    unsealed = put_object(project, b"unsealed\n")
    index["entries"]["b.txt"] = {"hash": unsealed, "size": 9}
    write(project, ".zelk/workspaces/main/index.json", json.dumps(index))
    assert repo.gc_status()["orphaned_objects"] == 0
    assert repo.gc()["objects_pruned"] == 0
    assert object_exists(project, sealed) and object_exists(project, unsealed)


@pytest.mark.parametrize("damage, fails", [
    ("events", {"gc", "gc_dry_run"}),
    ("config", {"gc_status", "gc", "gc_dry_run"}),
    ("seal", {"gc_status", "gc", "gc_dry_run"}),
])
def test_unreadable_inputs_fail_before_anything_is_deleted(repo, project, damage, fails):
    orphan = put_object(project, b"orphan")
    if damage == "events":
        write(project, ".zelk/security/events.jsonl", "not json\n")
    elif damage == "config":
        write(project, ".zelk/gc/config.json", "{}")
    else:
        write(project, f".zelk/seals/{'a' * 64}.json", "{")
    for method in ["gc_status", "gc_dry_run", "gc"]:
        if method in fails:
            with pytest.raises(ZelkError):
                getattr(repo, method)()
        else:
            getattr(repo, method)()
    assert object_exists(project, orphan)


def test_gc_waits_for_the_repository_lock(repo, project):
    orphan = put_object(project, b"orphan")
    with open(zelk(project, "zelk.lock"), "a") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        with pytest.raises(ZelkError, match="lock"):
            repo.gc()
    assert object_exists(project, orphan)


# ---- records collection must read -------------------------------------------


def tree_only_a_seal_names(repo, project):
    """The tree of a seal that nothing else names, and that seal's file."""
    write(project, "a.txt", "one\n")
    first = repo.seal("first")
    write(project, "a.txt", "two\n")
    repo.seal("second")
    return first["tree"], f".zelk/seals/{first['id']}.json"


def tree_only_a_spec_names(repo, project):
    tree = put_object(project, b"{}")
    add_spec(project, "s1", genesis_tree=tree)
    return tree, ".zelk/specs/s1.json"


def object_only_another_index_names(repo, project):
    indexed = put_object(project, b"only the side workspace has me\n")
    write(project, ".zelk/workspaces/side/index.json",
          json.dumps({"entries": {"x.txt": {"hash": indexed, "size": 31}}}))
    return indexed, ".zelk/workspaces/side"


def a_pending_proposal(repo, project):
    add_spec(project, "s1")
    proposal = repo.propose(["s1"], "m")
    return put_object(project, b"orphan"), f".zelk/proposals/{proposal['id']}.json"


def pending_convergence_record(repo, project):
    write(project, ".zelk/convergence_v3_pending.json", "{}")
    return put_object(project, b"orphan"), ".zelk/convergence_v3_pending.json"


def as_fifo(path):
    os.remove(path)
    os.mkfifo(path)


def as_link_to_its_moved_self(path):
    moved = path + ".moved-away"
    os.rename(path, moved)
    os.symlink(moved, path)


def as_dangling_link(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    else:
        os.remove(path)
    os.symlink(path + ".nowhere", path)


@pytest.mark.parametrize("record", [tree_only_a_seal_names, tree_only_a_spec_names, object_only_another_index_names,
                                    a_pending_proposal, pending_convergence_record])
@pytest.mark.parametrize("damage", [as_fifo, as_link_to_its_moved_self, as_dangling_link])
def test_a_record_that_is_there_but_cannot_be_read_stops_collection(repo, project, record, damage):
    needed, rel = record(repo, project)
    if damage is as_fifo and os.path.isdir(os.path.join(str(project), rel)):
        pytest.skip("a directory's damage is a link in its place")
    damage(os.path.join(str(project), rel))
    for method in [repo.gc_dry_run, repo.gc]:
        with pytest.raises(ZelkError) as err:
            method()
        assert rel in str(err.value)
    assert object_exists(project, needed)


# ---- specs a record still names -------------------------------------------------


def completed_with_zero_retention(project, spec_id, commit_state="uncommitted"):
    add_spec(project, spec_id, status="complete", lifecycle_state="completed", updated_at=ago(days=1),
             commit_state=commit_state)


def zero_retention(project):
    write_gc_config(project, retention_period_secs=0)


@pytest.mark.parametrize("decision, commit_state, kept_because", [
    ("pending", "uncommitted", "named by pending proposal '{}'"),
    ("accepted", "uncommitted", "named by accepted proposal '{}', not yet finished into git"),
    ("accepted", "committed", None),
    ("rejected", "uncommitted", None),
])
def test_a_spec_a_proposal_still_needs_is_kept_with_its_reason(repo, project, decision, commit_state, kept_because):
    zero_retention(project)
    completed_with_zero_retention(project, "done", commit_state)
    proposal = repo.propose(["done"], "finish it")
    if decision == "accepted":
        repo.accept_proposal(proposal["id"])
    elif decision == "rejected":
        repo.reject_proposal(proposal["id"])
    plan = repo.gc_dry_run()
    cleaned = [a["spec_id"] for a in plan["actions"] if a["action"] == "CleanSpec"]
    if kept_because is None:
        assert cleaned == ["done"] and "kept_specs" not in plan
        assert repo.gc()["specs_cleaned"] == ["done"]
        return
    assert cleaned == []
    assert plan["kept_specs"] == [
        {"spec_id": "done", "lifecycle_state": "completed", "reason": kept_because.format(proposal["id"])}]
    assert repo.gc()["specs_cleaned"] == []
    assert os.path.exists(zelk(project, "specs/done.json"))


def test_a_proposal_collection_cannot_read_stops_it(repo, project):
    zero_retention(project)
    completed_with_zero_retention(project, "done")
    write(project, ".zelk/proposals/prop-broken.json", "{")
    for method in [repo.gc_dry_run, repo.gc]:
        with pytest.raises(ZelkError, match="prop-broken.json"):
            method()
    assert os.path.exists(zelk(project, "specs/done.json"))


# ---- temporary files of writes that never finished -----------------------------


TEMPORARY = "{}.0123456789abcdef.tmp"


@pytest.mark.parametrize("rel, collected", [
    (".zelk/seals/" + TEMPORARY.format("a" * 64 + ".json"), True),
    (".zelk/specs/" + TEMPORARY.format("s1.json"), True),
    (".zelk/workspaces/main/" + TEMPORARY.format("HEAD"), True),
    (".zelk/workspaces/main/heads/" + TEMPORARY.format("s1"), True),
    (".zelk/gc/" + TEMPORARY.format("config.json"), True),
    (".zelk/" + TEMPORARY.format("sync.json"), True),
    (".zelk/objects/ab/" + TEMPORARY.format("c" * 62), True),
    # A workspace's working copy holds people's files, whatever their names.
    (".zelk/ws/side/" + TEMPORARY.format("notes.txt"), False),
    # Only the names atomic writes give their temporary files.
    (".zelk/specs/draft.tmp", False),
])
def test_old_temporary_files_of_the_store_are_removed(repo, project, rel, collected):
    write(project, rel, "left by a writer that died")
    path = os.path.join(str(project), rel)
    two_hours_ago = now().timestamp() - 2 * 3600
    os.utime(path, (two_hours_ago, two_hours_ago))
    young = rel.replace("0123456789abcdef", "fedcba9876543210")
    write(project, young, "being written")
    # The dry run counts what collection then removes.
    summary = repo.gc_dry_run()["summary"]
    assert (summary["temporary_files_to_remove"], summary["summary_line"]) == (
        (1, "Clean: 1 temporary file(s) to remove") if collected else (0, "Nothing to clean"))
    result = repo.gc()
    assert os.path.exists(path) != collected
    assert os.path.exists(os.path.join(str(project), young))
    freed = len("left by a writer that died") if collected else 0
    assert result["bytes_freed"] == freed
    tombstones = [t for t in jsonl(project, "gc/tombstones.jsonl") if t["object_type"] == "temporary"]
    assert [t["id"] for t in tombstones] == ([rel[len(".zelk/"):]] if collected else [])


def test_the_links_of_a_collected_spec_record_outlive_it(repo, project):
    # A's second seal was made from B's seal in the one working tree: once
    # A's cancelled record is collected, the store keeps the link, and B's
    # line stays joined to HEAD's.
    ids = {}
    for spec_id in ("A", "B"):
        repo.add_spec(id=spec_id, title=spec_id)
    for name, spec_id in (("a1", "A"), ("b1", "B"), ("a2", "A")):
        write(project, f"{spec_id}.txt", name)
        ids[name] = repo.seal(name, agent_id=f"agent-{spec_id}", agent_type="agent", spec_id=spec_id,
                              status="in-progress")["id"]
    record = zelk_json(project, "specs/A.json")
    assert record["made_from"] == [{"seal": ids["a2"], "head": ids["b1"]}]
    record.update(lifecycle_state="cancelled", updated_at=ago(hours=2))
    write(project, ".zelk/specs/A.json", json.dumps(record))
    assert repo.gc()["specs_cleaned"] == ["A"]
    assert zelk_json(project, "links.json") == {"made_from": [{"seal": ids["a2"], "head": ids["b1"]}]}
    assert repo.diverged_branches() == []
    assert {ids["b1"], ids["a1"]} <= {s["id"] for s in repo.log_all()}
