"""The context report through `_native`: what each scope (the whole
project, one spec, one agent's world) puts into the document, the head it
records for the next seal, the chain's verdict, and the argument checks and
output formats of `context()`. The records' own forms, the risk score and
the action rules are tabled in tests/core/test_context.cpp."""

import json

import pytest

import _native
from processes import finish, start_python
from project_files import SPOILS, add_spec, edit_seal, events, head, spoil, write

ALWAYS = ["zelk_version", "working_state", "recent_seals", "file_scope", "tracked_files", "available_operations"]


def seal(repo, project, path, agent="alice", spec_id=None, status="complete", text=None):
    """Writes `path` and seals it; returns the seal id."""
    write(project, path, text if text is not None else f"{path} by {agent}")
    return repo.seal(f"{path} by {agent}", agent_id=agent, agent_type="agent", spec_id=spec_id,
                     status=status)["id"]


# ---- keys and order of each scope ---------------------------------------------


def test_an_empty_project_has_only_the_keys_always_written(repo):
    document = repo.context()
    assert list(document) == ALWAYS
    assert document["zelk_version"] == "0.1.0"
    assert document["working_state"] == {"clean": True, "tracked_count": 0}
    assert document["recent_seals"] == [] and document["file_scope"] == [] and document["tracked_files"] == 0
    assert len(document["available_operations"]) == 24


def test_the_whole_project_report(repo, project):
    add_spec(project, "s1", file_scope=["src/"])
    add_spec(project, "s2", status="in-progress", claimed_by="bob")
    add_spec(project, "s3")
    seal(repo, project, "src/a.py", "alice", "s1", status="in-progress")
    seal(repo, project, "src/a.py", "bob", "s2", status="in-progress")
    write(project, "src/new.py", "new")

    document = repo.context()
    assert list(document) == [
        "zelk_version", "all_specs", "working_state", "recent_seals", "pending_changes", "seal_nudge", "file_scope",
        "tracked_files", "agent_activity", "file_contention", "recommended_action", "chain_integrity",
        "stale_specs", "unclaimed_specs", "available_operations"]
    assert [s["id"] for s in document["all_specs"]] == ["s1", "s2", "s3"]
    assert document["file_scope"] == ["src/a.py"] and document["tracked_files"] == 1
    assert document["seal_nudge"] == {
        "unsealed_file_count": 1, "message": "1 file(s) changed since last seal — consider checkpointing with seal()"}
    assert [s["agent"] for s in document["recent_seals"]] == ["bob", "alice"]
    assert all("changed_paths" in s for s in document["recent_seals"])
    assert document["file_contention"] == [{"path": "src/a.py", "agents": ["alice", "bob"], "total_seals": 2}]
    # Sealing claims a spec for its agent: only the spec nobody touched is open.
    assert document["unclaimed_specs"] == [{"id": "s3", "title": "s3"}]
    assert len(document["stale_specs"]) == 1 and document["stale_specs"][0].startswith("spec 's3' inactive for ")
    assert document["recommended_action"] == {
        "action": "seal", "message": "1 file(s) changed since last seal — checkpoint your work with seal()",
        "priority": "medium"}
    assert document["chain_integrity"] == {"valid": True, "total_seals": 2, "verified": 2, "unsecured": 0,
                                           "failures": 0}


def test_only_the_first_three_recent_seals_carry_their_paths(repo, project):
    for n in range(5):
        seal(repo, project, f"f{n}.py", status="complete" if n % 2 == 0 else "blocked")
    recent = repo.context(status="complete", seal_limit=10)["recent_seals"]
    assert [s["summary"] for s in recent] == ["f4.py by alice", "f2.py by alice", "f0.py by alice"]
    assert [("changed_paths" in s) for s in recent] == [True, True, True]
    recent = repo.context()["recent_seals"]
    assert [("changed_paths" in s) for s in recent] == [True, True, True, False, False]
    assert repo.context(seal_limit=0)["recent_seals"] == []
    assert repo.context(agent="nobody")["recent_seals"] == []


def test_seals_outside_their_specs_scope_raise_the_risk(repo, project):
    add_spec(project, "s1", file_scope=["src/*.py"])
    first = seal(repo, project, "docs/x.md", "alice", "s1")
    document = repo.context()
    assert document["file_scope_violations"] == [{
        "seal_id": first[:12], "agent_id": "alice", "spec_id": "s1", "out_of_scope_files": ["docs/x.md"],
        "declared_scope": ["src/*.py"]}]
    assert document["integration_risk"] == {"level": "medium", "factors": ["1 scope violation(s)"], "score": 5}
    assert "file_scope_violations" not in repo.context(seal_limit=0)
    # The spec's own report checks with the glob, but narrows by plain paths
    # and prefixes only: the glob covers nothing there.
    spec_report = repo.context(spec="s1")
    assert len(spec_report["file_scope_violations"]) == 1
    assert spec_report["file_scope"] == ["src/*.py"] and spec_report["tracked_files"] == 1


def test_a_finished_session(repo, project):
    add_spec(project, "s1", status="complete")
    seal(repo, project, "a.py", "alice", "s1")
    seal(repo, project, "b.py", "zelk-bridge")
    document = repo.context()
    assert document["session_complete"] is True
    assert document["session_summary"]["headline"] == "1 spec(s) complete — 1 seal(s) by 1 agent(s)"
    assert document["recommended_action"]["action"] == "finish"
    assert [s["agent"] for s in document["recent_seals"]] == ["zelk-bridge", "alice"]


def test_the_spec_report(repo, project):
    add_spec(project, "s1", file_scope=["src/"], depends_on=["s0", "gone"])
    add_spec(project, "s0", status="complete")
    first = seal(repo, project, "src/a.py", "alice", "s1", status="in-progress")
    seal(repo, project, "docs/b.md", "bob")
    write(project, "src/a.py", "changed")
    write(project, "docs/b.md", "changed")

    document = repo.context(spec="s1", for_agent="bob")
    assert list(document) == [
        "zelk_version", "active_spec", "working_state", "recent_seals", "pending_changes", "seal_nudge",
        "file_scope", "tracked_files", "dependency_status", "spec_progress", "agent_activity",
        "recommended_action", "chain_integrity", "stale_specs", "available_operations"]
    assert document["active_spec"]["id"] == "s1"
    assert document["working_state"] == {"clean": False, "modified_files": ["src/a.py"], "tracked_count": 2}
    assert [f["path"] for f in document["pending_changes"]["files"]] == ["src/a.py"]
    assert document["seal_nudge"]["message"] == (
        "1 spec-relevant file(s) changed since last seal — consider checkpointing")
    assert document["file_scope"] == ["src/"] and document["tracked_files"] == 1
    assert document["dependency_status"] == [
        {"spec_id": "s0", "status": "complete", "resolved": True},
        {"spec_id": "gone", "status": "not-found", "resolved": False}]
    assert document["recommended_action"]["action"] == "wait_for_dependency"
    assert document["spec_progress"]["agents_involved"] == ["alice"]
    assert [s["id"] for s in document["recent_seals"]] == [first[:12]]
    assert [a["agent_id"] for a in document["agent_activity"]] == ["bob", "alice"]
    assert document["agent_activity"][0]["files_owned"] == []


# A dependency without a record is "not-found"; one whose record is there
# but cannot be read has a status nobody knows, and the report says so.
@pytest.mark.parametrize("how", SPOILS)
def test_a_damaged_dependency_is_not_reported_as_not_found(repo, project, how):
    add_spec(project, "s1", depends_on=["dep"])
    add_spec(project, "dep", status="complete")
    spoil(project, ".zelk/specs/dep.json", how)
    if how == "absent":
        assert repo.context(spec="s1")["dependency_status"] == [
            {"spec_id": "dep", "status": "not-found", "resolved": False}]
        return
    with pytest.raises(_native.ZelkError, match="dep.json"):
        repo.context(spec="s1")


def test_a_spec_without_scope_or_seals_covers_every_tracked_path(repo, project):
    add_spec(project, "s1")
    seal(repo, project, "a.py")
    seal(repo, project, "b.py")
    write(project, "a.py", "edited")
    document = repo.context(spec="s1")
    assert document["file_scope"] == ["a.py", "b.py"] and document["tracked_files"] == 2
    assert document["seal_nudge"]["message"].endswith("consider checkpointing with seal()")
    assert "spec_progress" not in document and "dependency_status" not in document


def test_a_scope_entry_without_a_slash_covers_only_itself(repo, project):
    add_spec(project, "s1", file_scope=["src"])
    seal(repo, project, "src/a.py")
    write(project, "src/a.py", "edited")
    document = repo.context(spec="s1")
    assert document["working_state"] == {"clean": True, "tracked_count": 1}
    assert document["pending_changes"]["files_changed"] == 0
    assert "seal_nudge" not in document


def test_the_agent_report(repo, project):
    add_spec(project, "mine", depends_on=["theirs"])
    add_spec(project, "theirs")
    add_spec(project, "other")
    seal(repo, project, "m.py", "alice", "mine", status="in-progress")
    seal(repo, project, "n.py", "bob", "mine", status="in-progress")
    seal(repo, project, "o.py", "bob", "other", status="in-progress")
    seal(repo, project, "loose.py", "alice")

    document = repo.context(for_agent="alice")
    assert list(document) == [
        "zelk_version", "all_specs", "working_state", "recent_seals", "file_scope", "tracked_files",
        "dependency_status", "agent_activity", "recommended_action", "chain_integrity", "stale_specs",
        "unclaimed_specs", "available_operations"]
    assert [s["id"] for s in document["all_specs"]] == ["mine"]
    # bob's seal on alice's spec is hers to see, his other spec's is not; her
    # seal without a spec went to the one spec she had claimed.
    assert [s["summary"] for s in document["recent_seals"]] == ["loose.py by alice", "n.py by bob", "m.py by alice"]
    assert document["file_scope"] == ["loose.py", "m.py"] and document["tracked_files"] == 2
    assert document["dependency_status"] == [{"spec_id": "theirs", "status": "pending", "resolved": False}]
    owned = {a["agent_id"]: a["files_owned"] for a in document["agent_activity"]}
    assert owned == {"alice": ["loose.py", "m.py"], "bob": []}


def test_an_agent_without_seals_gets_the_unscoped_tree(repo, project):
    seal(repo, project, "a.py")
    write(project, "b.py", "new")
    document = repo.context(for_agent="nobody")
    assert document["recent_seals"] == [] and "all_specs" not in document
    assert document["file_scope"] == [] and document["tracked_files"] == 0
    assert document["seal_nudge"]["unsealed_file_count"] == 1


def test_diverged_branches_are_reported_and_recommend_converging(repo, project):
    add_spec(project, "s1")
    base = seal(repo, project, "a.py")
    seal(repo, project, "b.py", "bob", "s1")
    write(project, ".zelk/workspaces/main/HEAD", base)
    document = repo.context()
    assert document["diverged_branches"][0]["spec_id"] == "s1"
    assert document["diverged_branches"][0]["recommendation"] == (
        "Run converge() to merge spec 's1' (1 seal(s) by bob) into the main branch")
    assert document["convergence_recommended"] is True
    assert document["recommended_action"]["action"] == "converge"
    assert "diverged_branches" not in repo.context(for_agent="alice")


# ---- the recorded head and the next seal --------------------------------------

SEAL_IN_OTHER_PROCESS = """
    import sys, _native
    root = sys.argv[1]
    with open(root + "/theirs.txt", "w") as f:
        f.write("theirs")
    print(_native.Repository.open(root).seal("other agent", agent_id="bob")["id"])
"""


def test_a_seal_after_another_agents_seal_reports_the_conflict(repo, project):
    base = seal(repo, project, "shared.txt")
    repo.context()
    between = finish(start_python(SEAL_IN_OTHER_PROCESS, str(project))).strip()
    write(project, "mine.txt", "mine")
    result = repo.seal("mine", agent_id="alice")
    warning = result["conflict_warning"]
    assert (warning["expected_head"], warning["actual_head"], warning["intervening_seals"]) == (
        base, between, [between])
    # The head was forgotten: the next seal is not checked again.
    write(project, "more.txt", "more")
    assert "conflict_warning" not in repo.seal("more", agent_id="alice")


def test_the_head_is_recorded_even_when_the_report_then_fails(repo, project):
    base = seal(repo, project, "a.txt")
    with pytest.raises(_native.ZelkError) as err:
        repo.context(spec="missing")
    assert "missing" in str(err.value)
    with pytest.raises(_native.ZelkError, match="unknown format: 'yaml' \\(expected"):
        repo.context(format="yaml")
    between = finish(start_python(SEAL_IN_OTHER_PROCESS, str(project))).strip()
    write(project, "mine.txt", "mine")
    assert repo.seal("mine")["conflict_warning"]["actual_head"] == between
    assert head(project) != base


# ---- chain integrity ----------------------------------------------------------


def chain_events(project):
    return [e for e in events(project) if e["event_type"] in ("chain_hash_failure", "authentication_failure")]


def test_a_damaged_chain_is_recorded_once_however_often_it_is_reported(repo, project):
    first = seal(repo, project, "a.txt")
    seal(repo, project, "b.txt")
    edit_seal(project, first, summary="rewritten")
    for _ in range(3):
        integrity = repo.context()["chain_integrity"]
    assert integrity == {"valid": False, "total_seals": 2, "verified": 1, "unsecured": 0, "failures": 1}
    assert len(chain_events(project)) == 1
    # A verification asked for records what it finds every time.
    repo.verify_chain()
    assert len(chain_events(project)) == 2
    repo.context()
    assert len(chain_events(project)) == 2


# ---- arguments and formats ----------------------------------------------------


@pytest.mark.parametrize("kwargs, error", [
    ({"status": "Complete"}, ValueError),
    ({"status": "done"}, ValueError),
    ({"status": b"complete"}, TypeError),
    ({"seal_limit": -1}, OverflowError),
    ({"seal_limit": 1.5}, TypeError),
    ({"seal_limit": None}, TypeError),
    ({"spec": b"s1"}, TypeError),
    ({"agent": 3}, TypeError),
    ({"for_agent": ["a"]}, TypeError),
    ({"format": None}, TypeError),
])
def test_bad_arguments_get_the_interpreters_errors(repo, kwargs, error):
    with pytest.raises(error):
        repo.context(**kwargs)


def test_an_unknown_status_is_refused_before_anything_is_read(repo, project):
    write(project, ".zelk/workspaces/main/index.json", "{not json")
    with pytest.raises(ValueError) as err:
        repo.context(status="Complete")
    assert str(err.value) == "unknown status filter: 'Complete' (use in-progress, complete, or blocked)"


@pytest.mark.parametrize("spec_id, message", [
    ("", "invalid input: spec ID cannot be empty"),
    (" ", "invalid input: spec ID cannot be empty"),
    ("../x", "../x"),
    ("a/b", "a/b"),
])
def test_a_spec_id_that_cannot_name_a_file_is_refused(repo, spec_id, message):
    with pytest.raises(_native.ZelkError) as err:
        repo.context(spec=spec_id)
    assert message in str(err.value)


def test_every_format_carries_the_same_document(repo, project):
    add_spec(project, "s1", file_scope=["src/"])
    seal(repo, project, "src/a.py", spec_id="s1")
    as_dict = repo.context()
    assert json.loads(repo.context(format="json")) == as_dict
    compact = repo.context(format="json-compact")
    assert "\n" not in compact and json.loads(compact) == as_dict
    assert list(json.loads(repo.context(format="json"))) == list(as_dict)
    assert repo.context(format="toon").startswith("# zelk context")


def test_the_docstring():
    assert _native.Repository.context.__doc__ == (
        "Get structured context for LLM consumption.\n\n"
        "Optional filters narrow the seal history before `seal_limit` is applied:\n"
        '- `status`: "in-progress", "complete", or "blocked"\n'
        "- `agent`: agent ID string (filters seal history)\n"
        "- `for_agent`: agent ID string (scopes entire context to agent's world)\n\n"
        "`format` controls the return type:\n"
        '- `"dict"` (default): returns a parsed Python dict\n'
        '- `"json"`: returns a pretty-printed JSON string\n'
        '- `"json-compact"`: returns a minified JSON string\n'
        '- `"toon"`: returns a TOON string (20-33% fewer bytes than JSON)')
