"""Sealing through `_native`: what one seal writes, how spec seals claim
their changes, the warnings and hints, scope enforcement, selective and
checked sealing, sealing from several processes at once, and the bad input
that must leave the repository exactly as it was."""

import fcntl
import json
import os
import random
import time

import pytest

from _native import Repository, ZelkError
import gitrepo
import named_roads
import processes
from integrity import object_path
from project_files import (RECORD_TIME, SPOILS, add_spec, edit_seal, events, head, index_entries, read, register_agent,
                           remove, seal_path, sha256, snapshot, spoil, store_object, stored_seal, wait_for_next_second,
                           write, zelk, zelk_json)

HEX64 = set("0123456789abcdef")
GHOST_HINT = (
    "GHOST_WORK: 0 file changes detected but summary is non-empty. Another agent may have sealed "
    "overlapping files first. Check `zelk context` for file ownership."
)
GHOST_WARNING = (
    "GHOST_WORK: seal has a summary but 0 file changes \u2014 work may have been captured by another agent's seal"
)


# ---- helpers ----------------------------------------------------------------


def load_spec(project, spec_id):
    return zelk_json(project, f"specs/{spec_id}.json")


def chain(project, start=None):
    """The seals from HEAD (or `start`) back to the first, newest first."""
    out, at = [], start or head(project)
    while at:
        seal = stored_seal(project, at)
        out.append(seal)
        at = seal["parent"]
    return out


@pytest.fixture
def run_python():
    """Starts `processes.start_python` children; any still running when the
    test ends is killed."""
    started = []

    def start(script, *args):
        proc = processes.start_python(script, *args)
        started.append(proc)
        return proc

    yield start
    for proc in started:
        processes.kill(proc)


# ---- one seal end to end ------------------------------------------------------


def test_first_seal_writes_objects_tree_seal_head_and_index(repo, project):
    write(project, "a.txt", "alpha\n")
    write(project, "src/b.py", "print(1)\n")
    write(project, "node_modules/dep.js", "ignored\n")
    result = repo.seal("first work", agent_id="bot", agent_type="agent", tests_passed=3, tests_failed=0,
                       linted=True)

    assert set(result["id"]) <= HEX64 and len(result["id"]) == 64
    assert head(project) == result["id"]
    stored = stored_seal(project, result["id"])
    assert stored == result
    assert read(project, f".zelk/seals/{result['id']}.json").endswith("}")
    assert result["parent"] is None and "parent_seal_hash" not in result
    assert result["agent"] == {"id": "bot", "agent_type": "agent"}
    assert result["verification"] == {"tests_passed": 3, "tests_failed": 0, "linted": True}
    assert result["status"] == "complete" and result["warnings"] == [] and "hints" not in result
    assert "signature" not in result  # no key for this agent
    assert result["content_hash"] and result["chain_hash"]

    blobs = {"a.txt": b"alpha\n", "src/b.py": b"print(1)\n"}
    assert result["changes"] == [
        {"path": p, "change_type": "added", "old_hash": None, "new_hash": sha256(b)} for p, b in blobs.items()]
    entries = index_entries(project)
    assert entries == {p: {"hash": sha256(b), "size": len(b)} for p, b in blobs.items()}
    tree_bytes = json.dumps(entries, separators=(",", ":")).encode()
    assert result["tree"] == sha256(tree_bytes)
    for object_id in [result["tree"], *(sha256(b) for b in blobs.values())]:
        assert os.path.isfile(object_path(project, object_id))
    assert repo.state()["changes"] == []


def test_second_seal_records_modified_deleted_and_added_in_path_order(repo, project):
    write(project, "b.txt", "b1")
    write(project, "c.txt", "c1")
    first = repo.seal("base")
    write(project, "a.txt", "a1")
    write(project, "b.txt", "b2")
    remove(project, "c.txt")
    second = repo.seal("edit")

    assert second["parent"] == first["id"]
    assert second["parent_seal_hash"] == first["chain_hash"]
    assert second["changes"] == [
        {"path": "a.txt", "change_type": "added", "old_hash": None, "new_hash": sha256(b"a1")},
        {"path": "b.txt", "change_type": "modified", "old_hash": sha256(b"b1"), "new_hash": sha256(b"b2")},
        {"path": "c.txt", "change_type": "deleted", "old_hash": sha256(b"c1"), "new_hash": None},
    ]
    entries = index_entries(project)
    assert sorted(entries) == ["a.txt", "b.txt"]


@pytest.mark.parametrize("settled", [False, True], ids=["same second", "a second later"])
def test_same_size_rewrite_is_seen_whatever_the_scan_remembers(repo, project, settled):
    # The scan does not read a file again while its size, times and inode
    # match what it recorded; a rewrite to the same size with the old
    # modification time back in place, within the second of the scan that
    # recorded it or later, must still be seen, by state() and by seal().
    write(project, "a.txt", "aaaa")
    write(project, "b.txt", "unchanged")
    repo.seal("base")
    if settled:
        wait_for_next_second()
    assert repo.state()["changes"] == []
    assert repo.state()["changes"] == []
    before = os.stat(project / "a.txt")
    write(project, "a.txt", "bbbb")
    os.utime(project / "a.txt", ns=(before.st_atime_ns, before.st_mtime_ns))
    assert os.stat(project / "a.txt").st_size == before.st_size
    assert repo.state()["changes"] == [{"path": "a.txt", "status": "modified", "hash": sha256(b"bbbb")}]
    sealed = repo.seal("same size")
    assert [(c["path"], c["new_hash"]) for c in sealed["changes"]] == [("a.txt", sha256(b"bbbb"))]
    assert os.path.isfile(object_path(project, sha256(b"bbbb")))
    assert repo.state()["changes"] == []


@pytest.mark.parametrize("damage", [b"", b"zelk stat cache\n" + bytes(200), os.urandom(4096)],
                         ids=["empty", "zeros", "noise"])
def test_a_damaged_scan_cache_changes_no_result(repo, project, damage):
    write(project, "a.txt", "a")
    write(project, "b.txt", "b")
    repo.seal("base")
    wait_for_next_second()
    repo.state()
    write(project, "a.txt", "A")
    write(project, ".zelk/workspaces/main/index.stat", damage)
    assert repo.state()["changes"] == [{"path": "a.txt", "status": "modified", "hash": sha256(b"A")}]


def test_seal_of_many_files_returns_and_stores_one_record(repo, project):
    # More changes than the result converts at once and longer texts than
    # the id is hashed from in one piece: the pieces must join without a
    # loss, a repeat or a change of order.
    names = [f"d{i % 3}/f{i:04d}.txt" for i in range(2600)]
    for name in names:
        write(project, name, name)
    result = repo.seal("many")

    stored = stored_seal(project, result["id"])
    assert list(result) == list(stored) and result == stored
    assert [change["path"] for change in result["changes"]] == sorted(names)
    emptied = json.dumps(dict(stored, id=""), separators=(",", ":"), ensure_ascii=False)
    assert result["id"] == sha256(emptied.encode())
    assert repo.verify_chain()["valid"]


def test_spec_seal_moves_spec_head_and_record(repo, project):
    add_spec(project, "s1")
    write(project, "a.txt", "a")
    result = repo.seal("spec work", agent_id="bot", spec_id="s1", status="in-progress")

    assert result["spec_id"] == "s1"
    assert head(project, "s1") == result["id"]
    assert head(project) == result["id"]
    spec = load_spec(project, "s1")
    assert spec["sealed_by"] == [result["id"]]
    assert spec["status"] == "in-progress" and spec["claimed_by"] == "bot"
    assert spec["updated_at"] == spec["last_activity"] != RECORD_TIME

    write(project, "a.txt", "b")
    done = repo.seal("done", agent_id="other", spec_id="s1")
    spec = load_spec(project, "s1")
    assert done["parent"] == result["id"]
    assert spec["sealed_by"] == [result["id"], done["id"]]
    assert spec["status"] == "complete" and spec["claimed_by"] == "bot"  # claimed once, by the first


def test_spec_seal_without_spec_file_still_moves_the_spec_head(repo, project):
    write(project, "a.txt", "a")
    result = repo.seal("work", agent_id="bot", spec_id="nofile")
    assert head(project, "nofile") == result["id"]
    assert not os.path.exists(zelk(project, "specs/nofile.json"))


@pytest.mark.parametrize("before,sealed,after", [
    ("pending", "blocked", "pending"),
    ("blocked", "complete", "blocked"),
    ("complete", "in-progress", "complete"),
])
def test_spec_status_changes_only_forward(repo, project, before, sealed, after):
    add_spec(project, "s1", status=before)
    write(project, "a.txt", "a")
    repo.seal("work", agent_id="bot", spec_id="s1", status=sealed)
    assert load_spec(project, "s1")["status"] == after


def test_gits_own_folder_is_never_sealed_whatever_the_ignore_file_lists(repo, project):
    gitrepo.init(project)
    write(project, ".zelkignore", "*.log\n")
    write(project, "vendor/lib/.git", "gitdir: elsewhere\n")
    write(project, "a.txt", "a\n")
    sealed = repo.seal("first")
    assert [c["path"] for c in sealed["changes"]] == [".zelkignore", "a.txt"]
    assert not any(".git" in path.split("/") for path in index_entries(project))


def test_a_history_holding_gits_folder_seals_it_deleted_and_writes_nothing_there(repo, project):
    gitrepo.init(project)
    write(project, "a.txt", "a\n")
    first = repo.seal("first")
    git_files = snapshot(os.path.join(str(project), ".git"))
    # As an older build sealed a .zelkignore without .git.
    entries = dict(index_entries(project))
    config = read(project, ".git/config").encode()
    entries[".git/config"] = {"hash": store_object(project, config), "size": len(config)}
    tree = {path: entries[path] for path in sorted(entries)}
    edit_seal(project, first["id"], tree=store_object(project, json.dumps(tree, separators=(",", ":")).encode()))
    write(project, ".zelk/workspaces/main/index.json", json.dumps({"entries": tree}))
    assert [(c["path"], c["status"]) for c in repo.state()["changes"]] == [(".git/config", "deleted")]

    sealed = repo.seal("second")
    assert [(c["path"], c["change_type"]) for c in sealed["changes"]] == [(".git/config", "deleted")]
    assert ".git/config" not in index_entries(project) and repo.state()["changes"] == []
    assert snapshot(os.path.join(str(project), ".git")) == git_files


# ---- spec baselines and other specs' claims -----------------------------------


def test_spec_seal_measures_against_genesis_tree(repo, project):
    write(project, "base.txt", "base")
    base = repo.seal("base")
    add_spec(project, "s1", genesis_tree=base["tree"])
    write(project, "new.txt", "new")
    result = repo.seal("spec", agent_id="bot", spec_id="s1")
    assert [c["path"] for c in result["changes"]] == ["new.txt"]


def test_spec_seal_without_baseline_claims_every_tracked_file(repo, project):
    write(project, "a.txt", "a")
    write(project, "b.txt", "b")
    repo.seal("plain")
    add_spec(project, "s1")
    result = repo.seal("claim", agent_id="bot", spec_id="s1")
    assert [(c["path"], c["change_type"]) for c in result["changes"]] == [("a.txt", "added"), ("b.txt", "added")]


def test_change_back_to_baseline_is_nothing_to_seal(repo, project):
    write(project, "a.txt", "one")
    base = repo.seal("base")
    add_spec(project, "s1", genesis_tree=base["tree"])
    write(project, "a.txt", "two")
    repo.seal("plain edit")  # the index now holds "two"
    write(project, "a.txt", "one")
    with pytest.raises(ZelkError, match="no changes to seal"):
        repo.seal("back", agent_id="bot", spec_id="s1")
    assert not os.path.exists(zelk(project, "workspaces/main/heads/s1"))
    empty = repo.seal("back", agent_id="bot", spec_id="s1", allow_empty=True)
    assert empty["changes"] == []


def test_other_specs_claims_are_dropped_after_the_agents_first_seal(repo, project):
    write(project, "base.txt", "base")
    base = repo.seal("base")
    add_spec(project, "mine", genesis_tree=base["tree"])
    add_spec(project, "theirs", genesis_tree=base["tree"])

    write(project, "own.txt", "1")
    first = repo.seal("own work", agent_id="me", spec_id="mine")
    assert [c["path"] for c in first["changes"]] == ["own.txt"]

    write(project, "shared.txt", "theirs")
    repo.seal("their work", agent_id="them", spec_id="theirs")

    # A clean work tree: "mine" measures the index against its last seal,
    # which finds shared.txt, already claimed by "theirs" with this content.
    with pytest.raises(ZelkError, match="no changes to seal"):
        repo.seal("nothing of mine", agent_id="me", spec_id="mine")

    # On an agent's first seal for a spec nothing is dropped.
    add_spec(project, "fresh", genesis_tree=base["tree"])
    fresh = repo.seal("claims all", agent_id="me", spec_id="fresh")
    assert [c["path"] for c in fresh["changes"]] == ["own.txt", "shared.txt"]


# ---- warnings and hints -------------------------------------------------------


def test_file_scope_warning_event_and_hint(repo, project):
    add_spec(project, "s1", file_scope=["src/"])
    outside = [f"docs/d{i}.md" for i in range(7)]
    for path in outside + ["src/a.py", "srcx/b.py"]:
        write(project, path, path)
    result = repo.seal("docs", agent_id="bot", spec_id="s1")

    out_of_scope = outside + ["srcx/b.py"]  # a sibling directory is outside src/
    assert result["warnings"] == [
        f"FILE_SCOPE: 8 file(s) outside declared scope for spec 's1': {', '.join(out_of_scope)}"]
    assert result["file_scope_warning"] == {"spec_id": "s1", "declared_scope": ["src/"],
                                            "out_of_scope_files": out_of_scope, "in_scope_files": ["src/a.py"]}
    assert result["hints"] == [f"SCOPE: 8 file(s) outside spec 's1' scope: {', '.join(outside[:5])}"]
    assert "file_scope_warning" not in stored_seal(project, result["id"])
    violation = [e for e in events(project) if e["event_type"] == "scope_violation"]
    assert len(violation) == 1 and violation[0]["severity"] == "critical" and violation[0]["agent_id"] == "bot"


def test_ghost_work_warning_and_hint_need_a_summary(repo, project):
    ghost = repo.seal("did things", allow_empty=True)
    assert ghost["warnings"] == [GHOST_WARNING]
    assert ghost["hints"] == [GHOST_HINT]
    quiet = repo.seal("", allow_empty=True)
    assert quiet["warnings"] == [] and "hints" not in quiet
    assert quiet["parent"] == ghost["id"] and quiet["tree"] == ghost["tree"]


def test_warnings_come_in_their_fixed_order(repo, project):
    add_spec(project, "s1", file_scope=["src/"])
    register_agent(project, "bot", scope=["src/"])
    write(project, ".zelk/security", "a file where the log directory should be")
    write(project, ".zelk/workspaces/main/HEAD", "ab" * 32)
    write(project, "docs/x.md", "x")
    result = repo.seal("work", agent_id="bot", spec_id="s1")
    tags = [w.split(":")[0] for w in result["warnings"]]
    assert tags == ["FILE_SCOPE", "SECURITY_LOG_FAILURE", "AGENT_SCOPE", "CHAIN_BREAK"]
    assert result["warnings"][1].startswith("SECURITY_LOG_FAILURE: I/O error: ")
    assert result["warnings"][2] == "AGENT_SCOPE: 1 file(s) outside agent 'bot' scope: docs/x.md"
    assert result["warnings"][3] == (
        "CHAIN_BREAK: failed to load parent seal abababababab: object not found: " + "ab" * 32
        + " \u2014 chain integrity may be compromised")
    assert result["parent"] == "ab" * 32 and "parent_seal_hash" not in result


def test_unregistered_agent_is_logged_without_warning(repo, project):
    write(project, "a.txt", "a")
    result = repo.seal("work", agent_id="stranger")
    assert result["warnings"] == []
    assert [(e["event_type"], e["agent_id"]) for e in events(project)] == [("unrecognized_agent", "stranger")]


def test_agent_suspended_while_waiting_for_the_lock_gets_agent_inactive(repo, project, run_python):
    register_agent(project, "bot")
    write(project, "a.txt", "a")
    proc = run_python("""
        import json, sys, _native
        repo = _native.Repository.open(sys.argv[1])
        print("ready", flush=True)
        sys.stdin.readline()
        print(json.dumps(repo.seal("work", agent_id="bot")["warnings"]))
    """, str(project))
    assert proc.stdout.readline().strip() == "ready"
    lock = open(zelk(project, "zelk.lock"), "a")
    fcntl.flock(lock, fcntl.LOCK_EX)
    proc.stdin.write("go\n")
    proc.stdin.flush()
    wait_until_lock_opened(proc.pid, zelk(project, "zelk.lock"))  # past the check before the lock
    register_agent(project, "bot", status="suspended")
    lock.close()
    assert json.loads(processes.finish(proc)) == ["AGENT_INACTIVE: agent 'bot' status is Suspended"]


def wait_until_lock_opened(pid, lock_path):
    """Waits for process `pid` to hold the lock file open. The deadline only
    keeps a broken run from hanging; it is far beyond any real wait."""
    target = os.path.realpath(lock_path)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        fd_dir = f"/proc/{pid}/fd"
        for fd in os.listdir(fd_dir):
            try:
                if os.readlink(os.path.join(fd_dir, fd)) == target:
                    return
            except OSError:
                pass
        time.sleep(0.01)
    raise AssertionError("the sealing process never opened the lock file")


def test_agent_scope_warning_without_enforcement(repo, project):
    register_agent(project, "bot", scope=["src/"])
    write(project, "src/a.py", "a")
    write(project, "other.txt", "o")
    result = repo.seal("work", agent_id="bot")
    assert result["warnings"] == ["AGENT_SCOPE: 1 file(s) outside agent 'bot' scope: other.txt"]
    assert [e["event_type"] for e in events(project)] == ["agent_scope_violation"]


def test_enforced_scope_refuses_and_writes_no_seal(project):
    Repository.init(str(project))
    write(project, ".zelk/settings.json", '{"enforce_scope": true}')
    repo = Repository.open(str(project))
    register_agent(project, "bot", scope=["src/"])
    write(project, "src/a.py", "a")
    write(project, "other.txt", "o")
    with pytest.raises(ZelkError) as err:
        repo.seal("work", agent_id="bot")
    assert str(err.value) == "scope violation: agent 'bot' modified 1 file(s) outside scope: other.txt"
    assert os.listdir(zelk(project, "seals")) == []
    assert head(project) == ""
    assert zelk_json(project, "workspaces/main/index.json") == {"entries": {}}
    assert [e["event_type"] for e in events(project)] == ["agent_scope_violation"]
    remove(project, "other.txt")
    assert repo.seal("in scope", agent_id="bot")["warnings"] == []


# ---- selective sealing --------------------------------------------------------


def test_selective_seal_leaves_other_changes_unsealed(repo, project):
    for path in ["src/a.py", "src/b/c.py", "srcx/d.py", "src.txt", "gone.txt"]:
        write(project, path, path)
    repo.seal("base", paths=["gone.txt"])
    remove(project, "gone.txt")

    first = repo.seal("src only", paths=["src", "gone.txt"])
    assert [(c["path"], c["change_type"]) for c in first["changes"]] == [
        ("gone.txt", "deleted"), ("src/a.py", "added"), ("src/b/c.py", "added")]
    assert [c["path"] for c in repo.state()["changes"]] == ["src.txt", "srcx/d.py"]

    second = repo.seal("the rest", paths=["src.txt", "srcx/d.py"])
    assert second["parent"] == first["id"]
    assert repo.state()["changes"] == []
    assert sorted(index_entries(project)) == ["src.txt", "src/a.py", "src/b/c.py", "srcx/d.py"]


def test_selective_seal_of_nothing(repo, project):
    write(project, "a.txt", "a")
    for paths in ([], ["b.txt"], ["a.txt/"]):
        with pytest.raises(ZelkError, match="no changes to seal"):
            repo.seal("none", paths=paths)
    empty = repo.seal("nothing chosen", paths=[], allow_empty=True)
    assert empty["changes"] == [] and empty["hints"] == [GHOST_HINT]
    assert empty["tree"] == sha256(b"{}")
    assert [c["path"] for c in repo.state()["changes"]] == ["a.txt"]


def test_selective_seal_for_a_spec_keeps_its_status_and_claim(repo, project):
    add_spec(project, "s1")
    write(project, "a.txt", "a")
    result = repo.seal("part", agent_id="bot", spec_id="s1", paths=["a.txt"])
    spec = load_spec(project, "s1")
    assert spec["sealed_by"] == [result["id"]]
    assert spec["status"] == "pending" and "claimed_by" not in spec
    assert head(project, "s1") == result["id"]


# ---- sealing against an expected head -----------------------------------------

SEAL_IN_OTHER_PROCESS = """
    import sys, _native
    root, path, text = sys.argv[1:4]
    with open(root + "/" + path, "w") as f:
        f.write(text)
    print(_native.Repository.open(root).seal("other process", agent_id="other")["id"])
"""


def test_seal_with_check_reports_a_seal_made_by_another_process(repo, project, run_python):
    write(project, "shared.txt", "0")
    expected = repo.seal("base")["id"]
    between = processes.finish(run_python(SEAL_IN_OTHER_PROCESS, str(project), "shared.txt", "theirs")).strip()
    write(project, "shared.txt", "mine")
    write(project, "own.txt", "own")

    result = repo.seal_with_check("mine", agent_id="me", expected_head=expected[:10])
    assert result["parent"] == between
    assert result["conflict_warning"] == {
        "expected_head": expected, "actual_head": between, "intervening_seals": [between],
        "intervening_files": ["shared.txt"], "overlapping_files": ["shared.txt"], "is_clean": False}
    assert "conflict_warning" not in stored_seal(project, result["id"])


@pytest.mark.parametrize("expected_of", [
    lambda current: None,
    lambda current: current,
    lambda current: current[:8],
    lambda current: "f" * 64,
    lambda current: "0123456789abcdef0123",
    lambda current: "",  # a prefix of every seal: ambiguous
    lambda current: "not hex",
])
def test_seal_with_check_without_news_or_with_unknown_expectation(repo, project, expected_of):
    write(project, "a.txt", "1")
    repo.seal("first")
    write(project, "a.txt", "2")
    current = repo.seal("second")["id"]
    write(project, "a.txt", "3")
    result = repo.seal_with_check("third", expected_head=expected_of(current))
    assert result["parent"] == current
    assert "conflict_warning" not in result


def test_seal_with_check_lists_what_head_holds_that_expected_does_not(repo, project):
    # The tree parted: s1 sealed on `plain`, which was then restored for s2;
    # s1's line is converged back in before s1 seals again. The seal is
    # built on HEAD (s2's seal), and the warning lists what HEAD holds that
    # the expected head does not, whatever spec sealed it.
    add_spec(project, "s1")
    add_spec(project, "s2")
    write(project, "a.txt", "a")
    plain = repo.seal("plain")
    write(project, "s.txt", "s")
    on_spec = repo.seal("spec", agent_id="bot", spec_id="s1")
    repo.restore(plain["id"])
    write(project, "b.txt", "b")
    other = repo.seal("other spec", agent_id="bot-2", spec_id="s2")
    assert repo.converge_all(apply=True)["is_clean"] is True
    write(project, "b.txt", "b2")
    result = repo.seal_with_check("spec again", agent_id="bot", spec_id="s1", expected_head=on_spec["id"])
    warning = result["conflict_warning"]
    assert warning["actual_head"] == other["id"]
    assert warning["intervening_seals"] == [other["id"]]
    assert warning["intervening_files"] == ["b.txt"]
    assert warning["overlapping_files"] == ["b.txt"]
    assert warning["is_clean"] is False


def test_concurrent_sealing_processes_keep_one_linear_chain(repo, project, run_python):
    rounds = 12
    script = """
        import sys, _native
        root, name, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
        repo = _native.Repository.open(root)
        for i in range(rounds):
            with open(f"{root}/{name}-{i}.txt", "w") as f:
                f.write(f"{name} {i}")
            print(repo.seal(f"{name} {i}", agent_id=name, allow_empty=True)["id"], flush=True)
    """
    procs = [run_python(script, str(project), name, str(rounds)) for name in ("left", "right")]
    made = set()
    for proc in procs:
        made.update(processes.finish(proc).split())
    assert len(made) == 2 * rounds

    seals = chain(project)
    assert {s["id"] for s in seals} == made
    for newer, older in zip(seals, seals[1:]):
        assert newer["parent"] == older["id"]
        assert newer["parent_seal_hash"] == older["chain_hash"]
    # A seal may sweep up the other process's file: each path lands in
    # some seal, and nothing is left unsealed.
    sealed_paths = {c["path"] for s in seals for c in s["changes"]}
    assert sealed_paths == {f"{n}-{i}.txt" for n in ("left", "right") for i in range(rounds)}
    assert repo.state()["changes"] == []


def test_seal_killed_at_any_point_leaves_a_head_naming_a_whole_seal(project, run_python):
    Repository.init(str(project))
    script = """
        import sys, _native
        root = sys.argv[1]
        repo = _native.Repository.open(root)
        print("ready", flush=True)
        for i in range(1_000_000):
            for j in range(20):
                with open(f"{root}/f{j}.txt", "w") as f:
                    f.write(f"{i} {j} " * 200)
            repo.seal(f"round {i}", agent_id="worker")
    """
    rng = random.Random(5)
    for _ in range(8):
        proc = run_python(script, str(project))
        assert proc.stdout.readline().strip() == "ready"
        time.sleep(rng.uniform(0, 0.3))  # lets the kill land somewhere in a seal
        processes.kill(proc)

        repo = Repository.open(str(project))
        current = head(project)
        if current:
            sealed = stored_seal(project, current)
            assert sealed["id"] == current
            tree = sealed["tree"]
            assert os.path.isfile(object_path(project, tree))
            for s in chain(project):
                for c in s["changes"]:
                    if c["new_hash"]:
                        assert os.path.isfile(object_path(project, c["new_hash"]))
        zelk_json(project, "workspaces/main/index.json")
        repo.state()
    # A kill once a seal's file was written leaves its sealing record, and
    # the next seal finishes that seal first, then seals on top of it.
    record = zelk(project, "workspaces/main/sealing.json")
    killed = zelk_json(project, "workspaces/main/sealing.json")["seal"] if os.path.exists(record) else None
    before = killed if killed and os.path.exists(seal_path(project, killed)) else head(project) or None
    write(project, "after.txt", "after")
    assert Repository.open(str(project)).seal("after the kills")["parent"] == before


# ---- the Python method's own rules --------------------------------------------


def test_defaults_seal_as_human_without_spec_lookup(repo, project):
    add_spec(project, "s1", claimed_by="human")
    write(project, "a.txt", "a")
    result = repo.seal("by hand")
    assert result["agent"] == {"id": "human", "agent_type": "human"}
    assert result["status"] == "complete" and result["spec_id"] is None


@pytest.mark.parametrize("agent,claims,expected_spec", [
    ("bot", [("s1", "pending")], "s1"),
    ("bot", [("s1", "in-progress"), ("s2", "complete")], "s1"),
    ("bot", [("s1", "pending"), ("s2", "in-progress")], None),
    ("bot", [], None),
    ("Human", [("s1", "pending")], "s1"),
])
def test_agent_seals_for_its_one_claimed_spec(repo, project, agent, claims, expected_spec):
    for spec_id, status in claims:
        add_spec(project, spec_id, status=status, claimed_by=agent)
    write(project, "a.txt", "a")
    assert repo.seal("work", agent_id=agent)["spec_id"] == expected_spec


# A spec without a record seals as before (no baseline, no scope, no record
# to update); one whose record is there but cannot be read stops the seal
# before anything names it, rather than sealing as if it had no record.
@pytest.mark.parametrize("how", SPOILS)
@pytest.mark.parametrize("paths", [None, ["a.txt"]])
def test_a_damaged_spec_record_is_not_taken_for_a_missing_one(repo, project, how, paths):
    write(project, "a.txt", "a")
    add_spec(project, "s1", file_scope=["src/"])
    spoil(project, ".zelk/specs/s1.json", how)
    before = head(project)
    if how == "absent":
        result = repo.seal("work", agent_id="bot", spec_id="s1", paths=paths)
        assert result["spec_id"] == "s1" and [c["path"] for c in result["changes"]] == ["a.txt"]
        assert head(project, "s1") == result["id"]
        assert not os.path.exists(zelk(project, "specs/s1.json"))
        return
    with pytest.raises(ZelkError, match="s1.json"):
        repo.seal("work", agent_id="bot", spec_id="s1", paths=paths)
    assert head(project) == before and not os.path.exists(zelk(project, "workspaces/main/heads/s1"))


@pytest.mark.parametrize("how", SPOILS)
def test_the_spec_lookup_of_a_seal_does_not_pass_over_a_damaged_record(repo, project, how):
    add_spec(project, "s1", claimed_by="bot")
    add_spec(project, "s2")
    spoil(project, ".zelk/specs/s2.json", how)
    write(project, "a.txt", "a")
    if how == "absent":
        assert repo.seal("work", agent_id="bot")["spec_id"] == "s1"
        return
    with pytest.raises(ZelkError, match="s2.json"):
        repo.seal("work", agent_id="bot")
    assert head(project) == ""


def test_status_words_are_case_insensitive(repo, project):
    write(project, "a.txt", "a")
    assert repo.seal("x", status="Complete", agent_type="AGENT")["status"] == "complete"


def spec_seal(repo, project, spec_id, text, on=None):
    """Seals `text` as f.txt for `spec_id`, from seal `on` when given."""
    if on is not None:
        repo.restore(on)
    write(project, "f.txt", text)
    return repo.seal(spec_id, agent_id=f"agent-{spec_id}", agent_type="agent", spec_id=spec_id, status="in-progress")


@pytest.fixture
def two_specs(repo, project):
    """f.txt sealed on the main line, then specs s1 and s2."""
    write(project, "f.txt", "a\nb\nc\nd\n")
    repo.seal("base")
    for spec_id in ("s1", "s2"):
        repo.add_spec(id=spec_id, title=spec_id)
    return repo


def test_convergence_on_seal_merges_specs_that_overlap(two_specs, project):
    write(project, ".zelk/config.toml", "[watch]\n")
    alone = spec_seal(two_specs, project, "s1", "A\nb\nc\nd\n")
    assert alone["convergence"] == {"attempted": False, "succeeded": False, "files_merged": 0,
                                    "overlaps_detected": 0, "specs_involved": []}
    # s2 works from the base: sealed over s1's seal, its f.txt would take s1's line back.
    overlapping = spec_seal(two_specs, project, "s2", "a\nb\nc\nD\n", on=two_specs.log()[-1]["id"])
    convergence = overlapping["convergence"]
    assert convergence["attempted"] is True
    assert (convergence["overlaps_detected"], sorted(convergence["specs_involved"])) == (1, ["s1", "s2"])
    assert convergence["succeeded"] is True and "message" not in convergence
    assert convergence["files_merged"] >= 1
    # Applied: both specs' lines are in the working tree and the index.
    assert read(project, "f.txt") == "A\nb\nc\nD\n"
    assert index_entries(project)["f.txt"]["hash"] == sha256(b"A\nb\nc\nD\n")
    # The stored seal never holds the record.
    assert "convergence" not in stored_seal(project, overlapping["id"])


def test_convergence_on_seal_reports_what_it_could_not_settle(two_specs, project):
    write(project, ".zelk/config.toml", "[watch]\nauto_converge_on_seal = true\n")
    spec_seal(two_specs, project, "s1", "a\nL\nc\nd\n")
    convergence = spec_seal(two_specs, project, "s2", "a\nR\nc\nd\n", on=two_specs.log()[-1]["id"])["convergence"]
    assert (convergence["attempted"], convergence["succeeded"]) == (True, False)
    assert convergence["message"].endswith("escalations") or convergence["message"] == \
        "convergence completed with warnings"
    assert read(project, "f.txt") == "a\nR\nc\nd\n"  # nothing applied


@pytest.mark.parametrize("config", [None, "[watch]\nauto_converge_on_seal = false\n", "[project]\n", "not toml ["])
def test_no_convergence_on_seal_unless_the_configuration_asks(two_specs, project, config):
    if config is not None:
        write(project, ".zelk/config.toml", config)
    spec_seal(two_specs, project, "s1", "A\nb\nc\nd\n")
    assert "convergence" not in spec_seal(two_specs, project, "s2", "a\nb\nc\nD\n")
    assert read(project, "f.txt") == "a\nb\nc\nD\n"


def test_only_spec_seals_converge(two_specs, project):
    write(project, ".zelk/config.toml", "[watch]\n")
    write(project, "g.txt", "g")
    assert "convergence" not in two_specs.seal("plain")


# ---- a seal descends from the seal its working tree came from --------------------


@pytest.mark.parametrize("with_record", [True, False], ids=["a spec with a record", "a spec without one"])
def test_a_specs_seal_over_another_specs_seal_is_made_from_it(repo, project, with_record):
    # s1's second seal chains onto its own head and is made from HEAD, b's
    # seal: the spec's record keeps the link, or the store's ledger where the
    # spec has no record. Nothing is diverged; s1's own line is its own.
    if with_record:
        repo.add_spec(id="s1", title="s1")
    repo.add_spec(id="b", title="b")
    first = spec_seal(repo, project, "s1", "one\n")["id"]
    other = spec_seal(repo, project, "b", "two\n")["id"]
    second = spec_seal(repo, project, "s1", "three\n")
    assert second["parent"] == first
    link = [{"seal": second["id"], "head": other}]
    if with_record:
        assert load_spec(project, "s1")["made_from"] == link
        assert not os.path.exists(zelk(project, "links.json"))
    else:
        assert zelk_json(project, "links.json") == {"made_from": link}
    assert repo.diverged_branches() == []
    assert other in [s["id"] for s in repo.log_all()]
    if with_record:
        assert other not in [s["id"] for s in repo.spec_log("s1")]


def test_no_link_names_a_head_whose_seal_is_absent(repo, project):
    repo.add_spec(id="s1", title="s1")
    spec_seal(repo, project, "s1", "one\n")
    write(project, ".zelk/workspaces/main/HEAD", "ab" * 32)
    spec_seal(repo, project, "s1", "two\n")
    assert "made_from" not in load_spec(project, "s1")
    assert not os.path.exists(zelk(project, "links.json"))


def test_a_spec_reverting_its_own_change_to_another_specs_version_seals_it(project):
    # s1 changed its line of shared.ts and changed it back: the file equals
    # s0's newest version, but the change is in the working tree, s1's own.
    shared = 'const A = "{}";\n\n\n\nconst B = "{}";\n\n\n\nconst C = "0";\n'.format
    repo = gitrepo.installed(project, {"a1.py": "y = 0\n", "shared.ts": shared(0, 0)})
    for spec_id in ("s0", "s1"):
        repo.add_spec(id=spec_id, title=spec_id)

    def seal_for(spec_id, rel, text):
        write(project, rel, text)
        return repo.seal(spec_id, agent_id=f"agent-{spec_id}", agent_type="agent", spec_id=spec_id,
                         status="in-progress")

    s0 = seal_for("s0", "shared.ts", shared(1, 0))["id"]
    seal_for("s1", "a1.py", "y = 1\n")
    seal_for("s1", "shared.ts", shared(1, 2))
    reverted = seal_for("s1", "shared.ts", shared(1, 0))
    assert [c["path"] for c in reverted["changes"]] == ["shared.ts"]
    repo.restore(s0)
    assert repo.converge_all(apply=True)["is_clean"]
    assert (read(project, "shared.ts"), read(project, "a1.py")) == (shared(1, 0), "y = 1\n")


def parted_from_a_specs_line(repo, project):
    """a.py "a=0" and b.py "b=0" sealed; B seals B1 "b=1", A adds n.py and
    seals A1; B1 is restored (the person works on B), B seals B2 "b=2", and
    A writes a.py "a=1". Returns the seal ids by name."""
    edit_files(project, {"a.py": "a=0\n", "b.py": "b=0\n"})
    ids = {"base": repo.seal("base")["id"]}
    for spec_id in ("A", "B"):
        repo.add_spec(id=spec_id, title=spec_id)

    def seal_for(name, files):
        edit_files(project, files)
        ids[name] = repo.seal(name, agent_id=f"agent-{name[0].lower()}", agent_type="agent", spec_id=name[0],
                              status="in-progress")["id"]

    seal_for("B1", {"b.py": "b=1\n"})
    seal_for("A1", {"n.py": "n=1\n"})
    repo.restore(ids["B1"])
    assert [b["spec_id"] for b in repo.diverged_branches()] == ["A"]
    seal_for("B2", {"b.py": "b=2\n"})
    write(project, "a.py", "a=1\n")
    return ids


def edit_files(project, files):
    for rel, text in files.items():
        write(project, rel, text)


# The road the refusal names, and what A's seal holds after it.
@pytest.mark.parametrize("road, after", [
    ("converge_all", {"a.py": "a=1\n", "b.py": "b=2\n", "n.py": "n=1\n"}),
    ("restore", {"a.py": "a=1\n", "b.py": "b=1\n", "n.py": "n=1\n"}),
])
def test_a_spec_never_seals_on_a_tree_that_lacks_part_of_its_line(repo, project, road, after):
    # A2 would chain onto A1 with a tree that lacks A's own n.py: nothing
    # would be diverged any more, and no merge would bring n.py back.
    ids = parted_from_a_specs_line(repo, project)
    before = snapshot(project)
    with pytest.raises(ZelkError) as refused:
        repo.seal("A2", agent_id="agent-a", agent_type="agent", spec_id="A")
    assert str(refused.value) == (
        f"cannot seal for spec 'A': its head {ids['A1'][:12]} is not in the working tree, which came from HEAD's "
        f"seal {ids['B2'][:12]} \u2014 unsealed changes a.py: set each aside and put it back as HEAD's seal holds it "
        "(deleting it where that seal lacks it); then run converge_all(apply=True) to bring the spec's line into it, "
        f"or restore('{ids['A1'][:12]}') to go on from the spec's head; then make each edit again on the result "
        "(merging it where the file changed meanwhile) and seal again")
    assert snapshot(project) == before

    if road == "converge_all":
        assert repo.converge_all(apply=True)["is_clean"] is True
    else:
        repo.restore(ids["A1"][:12])
        write(project, "a.py", "a=1\n")
    sealed = repo.seal("A2", agent_id="agent-a", agent_type="agent", spec_id="A")
    tree = {path: entry["hash"] for path, entry in index_entries(project).items()}
    assert tree == {path: sha256(text.encode()) for path, text in after.items()}
    assert "a.py" in [c["path"] for c in sealed["changes"]]
    assert repo.spec_head("A") == sealed["id"]
    assert [b["spec_id"] for b in repo.diverged_branches()] == ([] if road == "converge_all" else ["B"])


def parted_by_a_lead(repo, project, spec_id, lead_files):
    """base (a.txt) sealed; spec `spec_id` (given a record where it is "A")
    adds x.txt and seals X1; base is restored and `lead_files` are written
    and sealed for no spec, or, where they are None, spec S seals s.txt;
    then x.txt is written again. Returns the seal ids by name."""
    write(project, "a.txt", "a\n")
    ids = {"base": repo.seal("base")["id"]}
    repo.add_spec(id="S", title="S")
    if spec_id == "A":
        repo.add_spec(id="A", title="A")
    write(project, "x.txt", "x1\n")
    ids["X1"] = repo.seal("X1", agent_id="ag", agent_type="agent", spec_id=spec_id)["id"]
    repo.restore(ids["base"])
    if lead_files is None:
        write(project, "s.txt", "s\n")
        ids["L"] = repo.seal("S1", agent_id="ag-s", agent_type="agent", spec_id="S")["id"]
    else:
        edit_files(project, lead_files)
        ids["L"] = repo.seal("lead")["id"]
    write(project, "x.txt", "x2\n")
    return ids


# Who seals on HEAD's line after the restore, for which spec the refused
# seal is, and the roads the refusal names after its first words.
CARRIED = ("unsealed changes x.txt: set each aside and put it back as HEAD's seal holds it (deleting it where that "
           "seal lacks it); then ")
MADE_AGAIN = "; then make each edit again on the result (merging it where the file changed meanwhile) and seal again"
LINE_ROADS = [
    ("a lead's seal", "A", {"README.md": "notes\n"},
     CARRIED + "run converge_all(apply=True) to bring the spec's line into it, or restore('{X1}') to go on from the "
     "spec's head, then make the changes of seal {L} (README.md) again (diff_seal shows each seal's)" + MADE_AGAIN),
    ("a lead's seal, a spec without a record", "x", {"README.md": "notes\n"},
     "converge_all(apply=True) leaves its line out (it has no record): " + CARRIED + "restore('{X1}') to go on from "
     "the spec's head, then make the changes of seal {L} (README.md) again (diff_seal shows each seal's)"
     + MADE_AGAIN),
    ("another spec's seal, a spec without a record", "x", None,
     "converge_all(apply=True) leaves its line out (it has no record): " + CARRIED + "restore('{X1}') to go on from "
     "the spec's head" + MADE_AGAIN),
]


@pytest.mark.parametrize("case, spec_id, lead_files, roads", LINE_ROADS, ids=[c[0] for c in LINE_ROADS])
def test_every_road_a_refused_spec_seal_names_keeps_the_work_of_heads_line(repo, project, case, spec_id,
                                                                           lead_files, roads):
    # The restore leaves the seals of HEAD's line that no spec head holds:
    # the refusal names them to make again. Converging all specs leaves a
    # spec without a record out: the refusal names that road only where it
    # brings the spec's line back.
    ids = parted_by_a_lead(repo, project, spec_id, lead_files)
    with pytest.raises(ZelkError) as refused:
        repo.seal("X2", agent_id="ag", agent_type="agent", spec_id=spec_id)
    short = {name: seal_id[:12] for name, seal_id in ids.items()}
    assert str(refused.value) == (
        f"cannot seal for spec '{spec_id}': its head {short['X1']} is not in the working tree, which came from "
        f"HEAD's seal {short['L']} \u2014 " + roads.format(**short))

    # The restore road, followed exactly, to its end.
    write(project, "x.txt", "x1\n")
    repo.restore(short["X1"])
    edit_files(project, lead_files or {})
    if lead_files:
        repo.seal("made again")
    write(project, "x.txt", "x2\n")
    repo.seal("X2", agent_id="ag", agent_type="agent", spec_id=spec_id)
    assert repo.converge_all(apply=True)["is_clean"] is True
    kept = lead_files or {"s.txt": "s\n"}
    assert {rel: read(project, rel) for rel in [*kept, "x.txt"]} == {**kept, "x.txt": "x2\n"}
    assert repo.diverged_branches() == []


def test_a_refused_spec_seal_names_both_roads_where_its_line_holds_a_seal_another_spec_stepped_back_from(
        repo, project):
    # s1's line runs on from s2's seal B, which s2 stepped back from by
    # restoring A: a restore is no change, so s1's line brings B's deletion
    # of s2.py back with it on either road.
    edit_files(project, {"s1.py": "s1=0\n", "s2.py": "s2=0\n", "x.py": "x=0\n"})
    repo.seal("base")
    for spec_id in ("s1", "s2"):
        repo.add_spec(id=spec_id, title=spec_id)

    def seal_for(spec_id):
        return repo.seal(spec_id, agent_id=f"ag-{spec_id}", agent_type="agent", spec_id=spec_id)["id"]

    write(project, "x.py", "x=1\n")
    a = seal_for("s2")
    remove(project, "s2.py")
    seal_for("s2")
    write(project, "s1.py", "s1=1\n")
    c = seal_for("s1")
    repo.restore(a)
    write(project, "s1.py", "s1=2\n")
    with pytest.raises(ZelkError) as refused:
        seal_for("s1")
    assert str(refused.value) == (
        f"cannot seal for spec 's1': its head {c[:12]} is not in the working tree, which came from HEAD's seal "
        f"{a[:12]} \u2014 unsealed changes s1.py: set each aside and put it back as HEAD's seal holds it (deleting it "
        "where that seal lacks it); then run converge_all(apply=True) to bring the spec's line into it, or "
        f"restore('{c[:12]}') to go on from the spec's head; then make each edit again on the result (merging it "
        "where the file changed meanwhile) and seal again")
    write(project, "s1.py", "s1=0\n")
    assert repo.converge_all(apply=True)["is_clean"] is True
    write(project, "s1.py", "s1=2\n")
    seal_for("s1")
    assert {rel: read(project, rel) for rel in ("s1.py", "x.py")} == {"s1.py": "s1=2\n", "x.py": "x=1\n"}
    assert not os.path.exists(os.path.join(project, "s2.py"))
    assert repo.diverged_branches() == []


def test_a_refused_spec_seal_names_its_own_edit_and_how_to_carry_it_across_the_convergence(project):
    # The lead looks at the installed seal; a's edit on it is refused, and
    # converge_all would refuse to overwrite that very edit: the refusal
    # says to set it aside, converge, and make it again.
    gitrepo.init(project)
    gitrepo.commit(project, {"a.py": "a = 0\n", "b.py": "b = 0\n"})
    installed = Repository.install(str(project))["imported_seal_id"]
    repo = Repository.open(str(project))
    for spec_id in ("a", "b"):
        repo.add_spec(id=spec_id, title=spec_id)

    def seal_for(spec_id):
        return repo.seal(spec_id, agent_id=f"agent-{spec_id}", agent_type="agent", spec_id=spec_id)

    write(project, "a.py", "a = 1\n")
    seal_for("a")
    write(project, "b.py", "b = 1\n")
    seal_for("b")
    repo.restore(installed)
    write(project, "a.py", "a = 2\n")
    with pytest.raises(ZelkError) as refused:
        seal_for("a")
    assert str(refused.value).endswith(
        " \u2014 unsealed changes a.py: set each aside and put it back as HEAD's seal holds it (deleting it where that "
        "seal lacks it); then run converge_all(apply=True) to bring the spec's line into it, or "
        f"restore('{repo.spec_head('a')[:12]}') to go on from the spec's head; then make each edit again on the result "
        "(merging it where the file changed meanwhile) and seal again")

    # converge_all run first, over the edit, names the same carrying.
    with pytest.raises(ZelkError) as overwriting:
        repo.converge_all(apply=True)
    assert str(overwriting.value) == (
        "convergence would overwrite unsealed changes in a.py \u2014 set each aside and put it back as HEAD's seal "
        "holds it (deleting it where that seal lacks it); then converge again; then make each edit again on the "
        "result (merging it where the file changed meanwhile)")

    aside = named_roads.set_aside(repo, project, refused.value)
    assert aside == {"a.py": "a = 2\n"} and read(project, "a.py") == "a = 0\n"
    assert repo.converge_all(apply=True)["is_clean"] is True
    named_roads.make_again(project, aside)
    sealed = seal_for("a")
    assert {rel: read(project, rel) for rel in ("a.py", "b.py")} == {"a.py": "a = 2\n", "b.py": "b = 1\n"}
    assert {rel: entry["hash"] for rel, entry in index_entries(project).items() if rel != ".zelkignore"} == {
        "a.py": sha256(b"a = 2\n"), "b.py": sha256(b"b = 1\n")}
    assert repo.spec_head("a") == sealed["id"] and repo.state()["changes"] == []


def test_a_head_that_is_no_seal_id_stops_every_seal_before_it_writes(tmp_path):
    # A seal whose spec's head is not HEAD would name HEAD in its record;
    # HEAD holding a path must never reach a record a peer reads.
    project, origin, clone = (str(tmp_path / name) for name in ("project", "origin", "clone"))
    os.makedirs(project)
    repo = Repository.init(project)
    Repository.remote_init(origin)
    repo.remote_add("origin", origin)
    repo.add_spec(id="s", title="s")
    write(project, "a.txt", "a\n")
    repo.seal("s1", agent_id="ag", agent_type="agent", spec_id="s")
    repo.push()
    write(project, ".zelk/workspaces/main/HEAD", "../../x")
    write(project, "b.txt", "b\n")
    before = snapshot(zelk(project))
    with pytest.raises(ZelkError, match="^HEAD holds '../../x', which is not a seal id$"):
        repo.seal("s2", agent_id="ag", agent_type="agent", spec_id="s")
    assert snapshot(zelk(project)) == before
    with pytest.raises(ZelkError):
        repo.push()
    os.makedirs(clone)
    second = Repository.init(clone)
    second.remote_add("origin", origin)
    assert second.pull()["head_updated"] is True
    assert [c["name"] for c in second.doctor()["checks"] if c["status"] == "fail"] == []


# ---- a killed seal is taken up only where its record says so --------------------


def test_a_seal_is_a_new_seal_whatever_its_words(repo, project):
    # agent-1's second seal "A" for spec-a carries s1's words over s1's tree,
    # the index differing (b.txt, which the merge wrote, deleted by hand):
    # a seal of its own all the same, which records the merge.
    write(project, "base.txt", "base\n")
    s0 = repo.seal("base")["id"]
    for spec_id in ("spec-a", "spec-b"):
        repo.add_spec(id=spec_id, title=spec_id)
    seal_a = lambda: repo.seal("A", agent_id="agent-1", agent_type="agent", spec_id="spec-a")
    write(project, "a.txt", "a\n")
    s1 = seal_a()
    s1_file = read(project, f".zelk/seals/{s1['id']}.json")
    repo.restore(s0)
    write(project, "b.txt", "b\n")
    repo.seal("B", agent_id="agent-2", agent_type="agent", spec_id="spec-b")
    repo.restore(s1["id"])
    repo.apply_convergence(repo.converge("spec-a", "spec-b"))
    assert read(project, "b.txt") == "b\n"
    remove(project, "b.txt")
    again = seal_a()
    assert again["id"] != s1["id"] and again["parent"] == s1["id"] and head(project) == again["id"]
    assert read(project, f".zelk/seals/{s1['id']}.json") == s1_file
    assert [s["summary"] for s in repo.log()] == ["A", "A", "base"]
    assert repo.spec_log("spec-b")[0]["id"] == again["id"]


def sealing_record(project, **fields):
    write(project, ".zelk/workspaces/main/sealing.json", json.dumps(
        {"seal": None, "head": None, "spec_head": None, "made_from": None, "applied": None, "selective": False,
         **fields}))


def test_a_record_that_no_longer_says_what_stands_is_removed_and_nothing_finished(repo, project):
    # One naming a seal whose file is absent, one whose HEAD moved on since:
    # the next seal removes each and is a seal of its own work alone.
    write(project, "a.txt", "a0\n")
    base = repo.seal("base")["id"]
    write(project, "a.txt", "a1\n")
    later = repo.seal("later")["id"]
    for record in [{"seal": "ab" * 32, "head": later}, {"seal": base, "head": "cd" * 32}]:
        sealing_record(project, **record)
        write(project, "b.txt", record["seal"])
        made = repo.seal("more")
        assert (made["parent"], [c["path"] for c in made["changes"]]) == (later, ["b.txt"])
        assert not os.path.exists(zelk(project, "workspaces/main/sealing.json"))
        repo.restore(later)
    assert [s["id"] for s in repo.log()][-2:] == [later, base]


def test_a_record_of_a_seal_that_stands_whole_finishes_nothing_twice(repo, project):
    # Killed as its last write, a spec seal's record names a seal every file
    # holds: the next seal has nothing more to seal and returns that seal,
    # entered once in its spec's record.
    write(project, "a.txt", "a0\n")
    base = repo.seal("base")["id"]
    repo.add_spec(id="s1", title="s1")
    write(project, "a.txt", "a1\n")
    done = repo.seal("done", agent_id="bot", agent_type="agent", spec_id="s1")["id"]
    record = load_spec(project, "s1")
    sealing_record(project, seal=done, head=base)
    assert repo.seal("again", allow_empty=True)["id"] == done == head(project) == head(project, "s1")
    assert load_spec(project, "s1") == record
    assert not os.path.exists(zelk(project, "workspaces/main/sealing.json"))


def test_a_damaged_record_fails_every_call_but_a_restore_which_removes_it(repo, project):
    write(project, "a.txt", "a0\n")
    base = repo.seal("base")["id"]
    write(project, ".zelk/workspaces/main/sealing.json", "{")
    write(project, "a.txt", "a1\n")
    for call in (lambda: repo.seal("work"), lambda: repo.gc()):
        with pytest.raises(ZelkError, match=r"sealing record .*sealing\.json is damaged: .*; restoring a seal "
                                            r"removes it$"):
            call()
    repo.restore(base)
    assert not os.path.exists(zelk(project, "workspaces/main/sealing.json"))
    write(project, "a.txt", "a1\n")
    assert repo.seal("work")["parent"] == base


# ---- refusals that leave the repository as it was ------------------------------

BAD_CALLS = [
    (dict(agent_id=""), "invalid input: agent ID must be 1-128 chars, got 0"),
    (dict(agent_id="a" * 129), "invalid input: agent ID must be 1-128 chars, got 129"),
    (dict(agent_id="a b"), "invalid input: agent ID contains invalid characters: a b"),
    (dict(agent_id="a/b"), "invalid input: agent ID contains invalid characters: a/b"),
    (dict(agent_id=".."), "path rejected (traversal): .."),
    (dict(agent_id="convergence"), "invalid input: agent ID 'convergence' is reserved"),
    (dict(agent_type="robot"), "unknown agent type: 'robot' (expected 'human' or 'agent')"),
    (dict(status="done"), "unknown task status: 'done' (expected 'in-progress', 'complete', or 'blocked')"),
    (dict(spec_id="../escape"), "path rejected (traversal): ../escape"),
    (dict(agent_id="gone"), "agent 'gone' is revoked or suspended"),
    (dict(agent_id="paused"), "agent 'paused' is revoked or suspended"),
    (dict(agent_id="broken"), "agent JSON: "),
    # A git commit message cannot hold a NUL: such a seal could never be exported.
    (dict(summary="a\x00b"), "invalid input: seal summary cannot contain a NUL character"),
]


@pytest.mark.parametrize("method", ["seal", "seal_with_check"])
@pytest.mark.parametrize("kwargs,message", BAD_CALLS)
def test_bad_input_changes_nothing(repo, project, method, kwargs, message):
    register_agent(project, "gone", status="revoked")
    register_agent(project, "paused", status="suspended")
    write(project, ".zelk/agents/broken.json", '{"agent_id": "broken"')
    write(project, "a.txt", "a")
    before = snapshot(project)
    with pytest.raises(ZelkError) as err:
        getattr(repo, method)(**{"summary": "work", **kwargs})
    assert message in str(err.value)
    assert snapshot(project) == before


def test_nothing_to_seal_changes_nothing(repo, project):
    write(project, "a.txt", "a")
    repo.seal("base")
    before = snapshot(project)
    for call in (lambda: repo.seal("again"), lambda: repo.seal_with_check("again", expected_head=head(project))):
        with pytest.raises(ZelkError, match="^no changes to seal \u2014 working directory matches last seal$"):
            call()
    assert snapshot(project) == before


def test_lock_held_elsewhere_times_out_and_changes_nothing(repo, project):
    write(project, "a.txt", "a")
    before = snapshot(project)
    with open(zelk(project, "zelk.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        with pytest.raises(ZelkError, match="could not acquire repository lock within timeout"):
            repo.seal("blocked")
    assert snapshot(project) == before


@pytest.mark.parametrize("kwargs,error", [
    (dict(summary=b"bytes"), TypeError),
    (dict(summary="s", paths="a.txt"), TypeError),
    (dict(summary="s", linted=None), TypeError),
    (dict(summary="s", allow_empty=1), TypeError),
    (dict(summary="s", spec_id=3), TypeError),
    (dict(summary="s", tests_passed=-1), OverflowError),
    (dict(summary="s", tests_failed=2 ** 32), OverflowError),
])
def test_argument_types_are_checked_before_sealing(repo, project, kwargs, error):
    write(project, "a.txt", "a")
    before = snapshot(project)
    with pytest.raises(error):
        repo.seal(**kwargs)
    with pytest.raises(TypeError):
        repo.seal()
    assert snapshot(project) == before


def test_docstrings_and_signatures(repo):
    assert Repository.seal.__doc__ == (
        "Create a seal from current changes.\n\nIf `paths` is provided, only seal matching files (selective seal)."
        "\nOtherwise seals all changes.\n\nAutomatic conflict detection: if `context()` was called before this\n"
        "seal, the HEAD recorded at that time is used to check whether another\nagent sealed in between. If so, "
        "the returned dict includes a\n`conflict_warning` field with details.")
    assert Repository.seal_with_check.__doc__ == (
        "Seal with optimistic conflict detection.\n\nReturns a dict with `seal` and optional `conflict_warning`.")


# ---- a damaged head --------------------------------------------------------------


def damage_head(project, rel, first_id, damage):
    """Puts `damage` into the head file `rel` (of .zelk/workspaces/main):
    a text, or a seal file made unreadable."""
    if damage == "fifo":
        os.remove(zelk(project, f"seals/{first_id}.json"))
        os.mkfifo(zelk(project, f"seals/{first_id}.json"))
        write(project, ".zelk/workspaces/main/" + rel, first_id)
    elif damage == "damaged bytes":
        write(project, f".zelk/seals/{first_id}.json", "{")
        write(project, ".zelk/workspaces/main/" + rel, first_id)
    else:
        write(project, ".zelk/workspaces/main/" + rel, damage)


@pytest.mark.parametrize("spec_id, rel, named_by", [
    (None, "HEAD", "HEAD"),
    ("s1", "heads/s1", "the head of spec 's1'"),
])
@pytest.mark.parametrize("damage, refusal", [
    ("../../etc/passwd", "{} holds '../../etc/passwd', which is not a seal id"),
    ("abc123", "{} holds 'abc123', which is not a seal id"),
    ("A" * 64, "{} holds '" + "A" * 64 + "', which is not a seal id"),
    ("fifo", "{} names seal {}, whose file cannot be read: I/O error: "),
    ("damaged bytes", "{} names seal {}, whose file cannot be read: JSON error: "),
])
def test_a_damaged_head_stops_the_seal_naming_it(repo, project, spec_id, rel, named_by, damage, refusal):
    write(project, "a.txt", "a\n")
    first = repo.seal("first", spec_id=spec_id) if spec_id is None else None
    if spec_id:
        repo.add_spec(id=spec_id, title="S")
        first = repo.seal("first", spec_id=spec_id)
    damage_head(project, rel, first["id"], damage)
    write(project, "a.txt", "b\n")
    before = snapshot(zelk(project))
    with pytest.raises(ZelkError) as err:
        repo.seal("onto a damaged head", spec_id=spec_id)
    assert str(err.value).startswith(refusal.format(named_by, first["id"]))
    assert snapshot(zelk(project)) == before


@pytest.mark.parametrize("spec_id, rel", [(None, "HEAD"), ("s1", "heads/s1")])
def test_a_head_naming_an_absent_seal_is_a_chain_break(repo, project, spec_id, rel):
    if spec_id:
        repo.add_spec(id=spec_id, title="S")
    missing = "ab" * 32
    write(project, ".zelk/workspaces/main/" + rel, missing)
    write(project, "a.txt", "a\n")
    result = repo.seal("onto a missing seal", spec_id=spec_id)
    assert result["parent"] == missing
    assert [w.split(":")[0] for w in result["warnings"]] == ["CHAIN_BREAK"]
