"""Specs and proposals through `_native`: adding, finding, claiming,
updating, completing, cancelling and reopening specs, the orphan scan,
proposals filed, superseded and decided, the methods' defaults and
argument rules, and the bad input that must leave the repository as it
was."""

import fcntl
import json
import os
import re

import pytest

from _native import Repository, ZelkError
import processes
from project_files import (SPOILS, add_spec, read, register_agent, sha256, snapshot, spoil, write, zelk, zelk_json)

HEX12 = re.compile(r"^[0-9a-f]{12}$")
NOT_FOUND = "spec not found: '{}' \u2014 run `zelk context` to see available specs"


def stored(project, spec_id):
    return zelk_json(project, f"specs/{spec_id}.json")


def status_of(project, spec_id):
    return stored(project, spec_id)["status"]


# ---- adding and finding -------------------------------------------------------


def test_add_spec_with_a_title_generates_the_id_and_slug(repo, project):
    added = repo.add_spec(title="Add OAuth2 login!", description="d", tech_stack=["c++"])
    assert HEX12.match(added["id"]) and added["slug"] == "add-oauth2-login"
    assert (added["title"], added["description"], added["tech_stack"], added["status"]) == (
        "Add OAuth2 login!", "d", ["c++"], "pending")
    # The stored record has the genesis tree the caller's dict does not carry.
    assert "genesis_tree" not in added
    record = stored(project, added["id"])
    assert {k: v for k, v in record.items() if k != "genesis_tree"} == added
    assert os.path.exists(zelk(project, "objects/" + record["genesis_tree"][:2] + "/" + record["genesis_tree"][2:]))


def test_genesis_tree_is_the_tree_a_seal_of_the_index_gets(repo, project):
    write(project, "a.txt", "a")
    sealed = repo.seal("base")
    assert stored(project, repo.add_spec(title="Later")["id"])["genesis_tree"] == sealed["tree"]


# Without an index the genesis is the empty tree; an index that is there but
# cannot be read is no empty one, and the spec is not added without it.
@pytest.mark.parametrize("how", SPOILS)
def test_genesis_tree_of_an_absent_or_damaged_index(repo, project, how):
    write(project, "a.txt", "a")
    repo.seal("base")
    spoil(project, ".zelk/workspaces/main/index.json", how)
    if how == "absent":
        assert stored(project, repo.add_spec(title="Later")["id"])["genesis_tree"] == sha256(b"{}")
        return
    with pytest.raises(ZelkError, match="JSON error" if how == "truncated" else "index.json"):
        repo.add_spec("later", "Later")
    assert not os.path.exists(zelk(project, "specs/later.json"))


def test_add_spec_with_an_explicit_id_positionally_or_by_keyword(repo, project):
    assert [repo.add_spec("my-id", "My Title")["id"], repo.add_spec(id="other", title="Other")["id"]] == [
        "my-id", "other"]
    assert repo.get_spec("my-id")["slug"] == "my-title"


ADD_REFUSALS = [
    (dict(id="x"), "add_spec requires a title \u2014 use add_spec(id=\"my-id\", title=\"My Title\") or "
                   "add_spec(title=\"My Title\") for auto-generated ID"),
    (dict(), "add_spec requires at least a title"),
    (dict(id="../x", title="t"), "path rejected (traversal): ../x"),
    (dict(id="a/b", title="t"), "path rejected (traversal): a/b"),
    (dict(id="  ", title="t"), "path rejected (traversal): "),
    (dict(id="taken", title="t"), "spec 'taken' already exists (use 'zelk spec update' to modify)"),
    (dict(id="x" * 300, title="t"), "invalid input: spec ID is too long: 300 bytes (at most 200)"),
    (dict(id="\u00e9" * 101, title="t"), "invalid input: spec ID is too long: 202 bytes (at most 200)"),
]


@pytest.mark.parametrize("kwargs,message", ADD_REFUSALS)
def test_add_spec_refusals_write_nothing(repo, project, kwargs, message):
    repo.add_spec(id="taken", title="Taken")
    before = snapshot(project)
    with pytest.raises(ZelkError) as err:
        repo.add_spec(**kwargs)
    assert str(err.value) == message
    assert snapshot(project) == before


def test_caller_ids_are_trimmed_on_every_path(repo, project):
    assert repo.add_spec(id=" padded\n", title="Padded")["id"] == "padded"
    assert os.listdir(zelk(project, "specs")) == ["padded.json"]
    for spec_id in ["padded", " padded ", "padded\t"]:
        assert repo.get_spec(spec_id)["id"] == "padded"
        assert repo.resolve_spec(spec_id)["id"] == "padded"
    repo.update_spec(" padded ", status="complete")
    repo.complete_spec("padded \n")
    assert stored(project, "padded")["lifecycle_state"] == "completed"


RESOLVE_CASES = [
    ("a1b", "a1b2c3d4e5f6"),
    ("LOGIN", "a1b2c3d4e5f6"),
    ("logo", "a1ffffffffff"),
    ("  a1ffffffffff ", "a1ffffffffff"),
    ("fix-issue", "fix"),
]


@pytest.mark.parametrize("query,expected", RESOLVE_CASES)
def test_resolve_spec(repo, project, query, expected):
    add_spec(project, "a1b2c3d4e5f6", slug="login")
    add_spec(project, "a1ffffffffff", slug="logout")
    add_spec(project, "fix", title="  --Fix   issue #12--  ")
    assert repo.resolve_spec(query)["id"] == expected


RESOLVE_FAILURES = [
    ("a1", "multiple specs match 'a1':\n  a1b2c3d4e5f6  login  \"a1b2c3d4e5f6\"\n"
           "  a1ffffffffff  logout  \"a1ffffffffff\"\nhint: use the full spec ID to disambiguate"),
    ("nothing", NOT_FOUND.format("nothing")),
    (" \t", "invalid input: spec ID cannot be empty"),
]


@pytest.mark.parametrize("query,message", RESOLVE_FAILURES)
def test_resolve_spec_failures(repo, project, query, message):
    add_spec(project, "a1b2c3d4e5f6", slug="login")
    add_spec(project, "a1ffffffffff", slug="logout")
    with pytest.raises(ZelkError) as err:
        repo.resolve_spec(query)
    assert str(err.value) == message


def test_get_spec_takes_exact_ids_only(repo, project):
    add_spec(project, "a1b2c3d4e5f6", slug="login")
    assert repo.get_spec("a1b2c3d4e5f6")["slug"] == "login"
    for query in ["a1b", "login"]:
        with pytest.raises(ZelkError, match=re.escape(NOT_FOUND.format(query))):
            repo.get_spec(query)


# What is in `specs/broken.json` beside a good spec, and how every read names it.
BROKEN_SPEC_FILES = {
    "malformed": (lambda project: '{"id": "broken"}', r"^JSON error: spec file broken\.json: missing field `title`"),
    "a copy of another spec": (lambda project: read(project, ".zelk/specs/good.json"),
                               r"^JSON error: spec file broken\.json: holds spec 'good', not the spec it is named after$"),
    "not UTF-8": (lambda project: b'{"id": "broken\xff"}', r"^I/O error: .*/\.zelk/specs/broken\.json: not valid UTF-8$"),
    "a time after 2262": (lambda project: json.dumps({**json.loads(read(project, ".zelk/specs/good.json")),
                                                      "id": "broken", "created_at": "2999-01-01T00:00:00Z"}),
                          r"^JSON error: spec file broken\.json: invalid value: string \"2999-01-01T00:00:00Z\", "
                          r"expected a time the store can hold: times after 2262 cannot be stored"),
}


@pytest.mark.parametrize("case", sorted(BROKEN_SPEC_FILES))
def test_a_broken_spec_file_is_named(repo, project, case):
    add_spec(project, "good")
    content, message = BROKEN_SPEC_FILES[case]
    write(project, ".zelk/specs/broken.json", content(project))
    before = snapshot(project)
    calls = (repo.list_specs, lambda: repo.resolve_spec("go"), lambda: repo.get_spec("broken"),
             lambda: repo.update_spec("broken", status="blocked"))
    for call in calls:
        with pytest.raises(ZelkError, match=message):
            call()
    assert snapshot(project) == before


def test_list_specs_in_every_format(repo, project):
    add_spec(project, "b")
    add_spec(project, "a", slug="")
    listed = repo.list_specs()
    assert [s["id"] for s in listed] == ["a", "b"] and "slug" not in listed[0]
    assert json.loads(repo.list_specs("json")) == listed == json.loads(repo.list_specs(format="json-compact"))
    assert repo.list_specs("toon").startswith("# zelk spec-list | ")
    with pytest.raises(ZelkError, match=re.escape(
            "unknown format: 'yaml' (expected 'dict', 'json', 'json-compact', or 'toon')")):
        repo.list_specs("yaml")


# ---- claims -------------------------------------------------------------------


def test_claim_is_idempotent_for_the_holder_and_refused_to_others(repo, project):
    add_spec(project, "s1", slug="login")
    assert repo.spec_claim("login", "agent-a") is None
    first = stored(project, "s1")
    assert first["claimed_by"] == "agent-a" and first["updated_at"] != first["created_at"]
    repo.spec_claim("s1", "agent-a")
    assert stored(project, "s1") == first
    with pytest.raises(ZelkError) as err:
        repo.spec_claim("log", "agent-b")
    assert str(err.value) == ("spec 'log' is already claimed by agent 'agent-a'. "
                              "Use `zelk context` to find unclaimed specs.")
    assert stored(project, "s1") == first


AGENT_REFUSALS = [
    ("", "invalid input: agent ID must be 1-128 chars, got 0"),
    ("a b", "invalid input: agent ID contains invalid characters: a b"),
    ("..", "path rejected (traversal): .."),
    ("convergence", "invalid input: agent ID 'convergence' is reserved for the system's own convergence seals"),
    ("gone", "agent 'gone' is revoked or suspended"),
    ("paused", "agent 'paused' is revoked or suspended"),
]
AGENT_CALLS = {
    "spec_claim": lambda repo, agent: repo.spec_claim("s1", agent),
    "spec_done": lambda repo, agent: repo.spec_done(agent_id=agent),
    "resolve_spec_for_agent": lambda repo, agent: repo.resolve_spec_for_agent(agent),
}


@pytest.mark.parametrize("call", list(AGENT_CALLS))
@pytest.mark.parametrize("agent,message", AGENT_REFUSALS)
def test_agent_ids_pass_the_sealing_checks(repo, project, call, agent, message):
    register_agent(project, "gone", status="revoked")
    register_agent(project, "paused", status="suspended")
    add_spec(project, "s1", claimed_by=agent)
    before = snapshot(project)
    with pytest.raises(ZelkError) as err:
        AGENT_CALLS[call](repo, agent)
    assert str(err.value) == message
    assert snapshot(project) == before


def test_an_explicit_spec_makes_the_agent_unused_and_unchecked(repo, project):
    add_spec(project, "s1")
    assert repo.resolve_spec_for_agent("convergence", spec_id="s1") == "s1"
    assert repo.spec_done(spec_id="s1", agent_id="a b")["status"] == "complete"


def test_resolve_spec_for_agent(repo, project):
    add_spec(project, "done", claimed_by="a1", status="complete")
    add_spec(project, "open", claimed_by="a1")
    add_spec(project, "other", claimed_by="a2", status="in-progress")
    add_spec(project, "second", claimed_by="a2", status="in-progress")
    assert repo.resolve_spec_for_agent("a1") == "open"
    with pytest.raises(ZelkError) as err:
        repo.resolve_spec_for_agent("a2")
    assert str(err.value) == "2 specs claimed by 'a2' \u2014 use --spec to specify: other, second"
    with pytest.raises(ZelkError) as err:
        repo.resolve_spec_for_agent("a3")
    assert str(err.value) == "no spec claimed \u2014 create one with `zelk spec add \"your task\"`"


# ---- updates ------------------------------------------------------------------


def test_update_replaces_given_lists_only(repo, project):
    add_spec(project, "s1", depends_on=["x"], file_scope=["src/"], tech_stack=["go"])
    updated = repo.update_spec("s1", depends_on=[], design_notes=("n1", "n2"))
    assert "depends_on" not in updated and updated["design_notes"] == ["n1", "n2"]
    assert (updated["file_scope"], updated["tech_stack"]) == (["src/"], ["go"])
    assert updated == stored(project, "s1")
    assert updated["last_activity"] == "2025-01-01T00:00:00Z" != updated["updated_at"]


@pytest.mark.parametrize("entry, message", [
    ("../y", "path rejected (traversal): ../y"),
    ("a\x00b", "path rejected (traversal): a\x00b"),
    ("", "path rejected (traversal): "),
    ("x" * 201, "invalid input: spec ID is too long: 201 bytes (at most 200)"),
])
def test_update_refuses_dependencies_that_are_no_spec_ids(repo, project, entry, message):
    add_spec(project, "s")
    before = snapshot(project)
    with pytest.raises(ZelkError) as err:
        repo.update_spec("s", depends_on=["fine", entry])
    assert str(err.value) == message
    assert snapshot(project) == before


@pytest.mark.parametrize("word,expected", [("In_Progress", "in-progress"), ("COMPLETED", "complete"),
                                           ("blocked", "blocked"), ("inprogress", "in-progress")])
def test_update_status_words(repo, project, word, expected):
    add_spec(project, "s1")
    assert repo.update_spec("s1", status=word)["status"] == expected


def test_unknown_status_word_changes_nothing(repo, project):
    add_spec(project, "s1")
    before = snapshot(project)
    with pytest.raises(ZelkError) as err:
        repo.update_spec("s1", status="Done")
    assert str(err.value) == "unknown spec status: 'done'"
    assert snapshot(project) == before


# ---- records too large for any store to read ----------------------------------

# The most bytes a spec file may hold: a remote refuses a larger one unread,
# and with it every push and pull of every clone.
CAP = 16 << 20
OVER_THE_CAP = r"^invalid input: spec file specs/{}\.json would be (\d+) bytes, over the 16777216-byte cap$"


def pad_to_the_cap(project, spec_id, room):
    """Pads the description of spec `spec_id`'s record so that its file, as
    this system writes it, is `room` bytes short of the cap; returns the
    file's text before."""
    rel = f".zelk/specs/{spec_id}.json"
    before = read(project, rel)
    record = json.loads(before)
    record["description"] += "x" * (CAP - room - len(json.dumps(record, indent=2).encode()))
    write(project, rel, json.dumps(record, indent=2))
    return before


def files_under(root):
    """snapshot() without its folders and the security log: a refused seal
    may leave an empty object fan-out folder behind, which holds nothing,
    and records what it noticed before it was refused."""
    return {rel: content for rel, content in snapshot(root).items()
            if content != "dir" and rel != os.path.join(".zelk", "security", "events.jsonl")}


def a_spec_near_the_cap(repo, project):
    repo.add_spec(id="s", title="s")
    pad_to_the_cap(project, "s", 40)
    write(project, "a.py", "a=1\n")


def merged_specs_near_the_cap(repo, project):
    """Specs A and B seal apart and converge_all applies their merge, which
    the next seal joins B to; B's record is 40 bytes short of the cap."""
    write(project, "a.py", "a=1\n")
    write(project, "b.py", "b=1\n")
    base = repo.seal("base")["id"]
    for spec_id in ("A", "B"):
        repo.add_spec(id=spec_id, title=spec_id)
    for spec_id, path, text in (("B", "b.py", "b=2\n"), ("A", "a.py", "a=2\n")):
        repo.restore(base)
        write(project, path, text)
        repo.seal(f"{spec_id} {text}", agent_id=f"agent-{spec_id.lower()}", agent_type="agent", spec_id=spec_id)
    assert repo.converge_all(apply=True)["is_clean"] is True
    pad_to_the_cap(project, "B", 40)


# Each write of a spec record a call would make past the cap: what is there
# before, the call, and the spec whose file it would be.
WRITES_PAST_THE_CAP = {
    "add_spec": (lambda repo, project: None,
                 lambda repo: repo.add_spec(id="big", title="t", description="x" * 20 * 2 ** 20), "big"),
    "update_spec": (lambda repo, project: repo.add_spec(id="s", title="s"),
                    lambda repo: repo.update_spec("s", design_notes=["x" * 17 * 2 ** 20]), "s"),
    "a seal entering sealed_by": (a_spec_near_the_cap,
                                  lambda repo: repo.seal("one", agent_id="agent-1", agent_type="agent", spec_id="s"),
                                  "s"),
    "a selective seal entering sealed_by": (a_spec_near_the_cap,
                                            lambda repo: repo.seal("one", spec_id="s", paths=["a.py"]), "s"),
    "a seal joining an applied merge": (merged_specs_near_the_cap, lambda repo: repo.seal("merge A and B"), "B"),
}


@pytest.mark.parametrize("case", sorted(WRITES_PAST_THE_CAP))
def test_a_record_past_the_cap_is_refused_before_anything_is_written(repo, project, case):
    before_the_call, call, spec_id = WRITES_PAST_THE_CAP[case]
    before_the_call(repo, project)
    before = files_under(project)
    with pytest.raises(ZelkError, match=OVER_THE_CAP.format(spec_id)) as err:
        call(repo)
    assert int(re.match(OVER_THE_CAP.format(spec_id), str(err.value)).group(1)) > CAP
    assert files_under(project) == before


@pytest.mark.parametrize("selective", [False, True])
def test_a_seal_refused_for_its_specs_record_is_made_once_the_record_has_room(repo, project, selective):
    """The refusal leaves nothing half done: with the record as it was, the
    same seal goes through and enters it."""
    a_spec_near_the_cap(repo, project)
    original = json.loads(read(project, ".zelk/specs/s.json"))
    original["description"] = ""
    with pytest.raises(ZelkError, match=OVER_THE_CAP.format("s")):
        repo.seal("one", spec_id="s", paths=["a.py"] if selective else None)
    write(project, ".zelk/specs/s.json", json.dumps(original))
    sealed = repo.seal("one", spec_id="s", paths=["a.py"] if selective else None)
    assert stored(project, "s")["sealed_by"] == [sealed["id"]]
    assert [s["id"] for s in repo.log()] == [sealed["id"]]


def test_a_merge_seal_refused_for_a_joined_record_joins_it_once_it_has_room(repo, project):
    merged_specs_near_the_cap(repo, project)
    record = json.loads(read(project, ".zelk/specs/B.json"))
    record["description"] = ""
    with pytest.raises(ZelkError, match=OVER_THE_CAP.format("B")):
        repo.seal("merge A and B")
    write(project, ".zelk/specs/B.json", json.dumps(record))
    merge = repo.seal("merge A and B")
    assert stored(project, "B")["sealed_by"][-1] == merge["id"]
    assert read(project, ".zelk/workspaces/main/heads/B") == merge["id"]


# ---- completion, cancelling, reopening ----------------------------------------


def test_spec_done_marks_complete_and_keeps_lifecycle_and_activity(repo, project):
    add_spec(project, "s1", status="in-progress", completion_summary="old", lifecycle_state="stale")
    done = repo.spec_done("s1", summary="Implemented")
    assert (done["status"], done["completion_summary"], done["lifecycle_state"]) == (
        "complete", "Implemented", "stale")
    assert done["completed_at"] == done["updated_at"] and done["last_activity"] == "2025-01-01T00:00:00Z"
    assert done == stored(project, "s1")


def test_spec_done_without_summary_removes_an_earlier_one(repo, project):
    add_spec(project, "s1", status="in-progress", completion_summary="old")
    assert "completion_summary" not in repo.spec_done("s1")


def test_spec_done_on_a_complete_spec_only_takes_a_new_summary(repo, project):
    add_spec(project, "s1", status="complete", completed_at="2025-01-02T00:00:00Z")
    before = snapshot(project)
    repo.spec_done("s1")
    assert snapshot(project) == before
    again = repo.spec_done("s1", summary="new")
    assert (again["completion_summary"], again["completed_at"]) == ("new", "2025-01-02T00:00:00Z")


def test_spec_done_for_an_agent(repo, project):
    add_spec(project, "s1", claimed_by="a1", status="in-progress")
    with pytest.raises(ZelkError) as err:
        repo.spec_done()
    assert str(err.value) == ("spec_id required for human agents \u2014 pass the spec ID or use agent_id for "
                              "auto-scoping")
    assert repo.spec_done(agent_id="a1", summary="ok")["status"] == "complete"
    with pytest.raises(ZelkError, match="^no spec claimed"):
        repo.spec_done(agent_id="a1")


COMPLETE_CASES = [
    (dict(status="in-progress"), "invalid lifecycle transition: spec 's1': status must be 'complete' before "
                                 "lifecycle completion (current: InProgress)"),
    (dict(status="complete", lifecycle_state="stale"),
     "invalid lifecycle transition: spec 's1': Stale \u2192 Completed is not a legal transition"),
    (dict(status="complete", lifecycle_state="cancelled"),
     "invalid lifecycle transition: spec 's1': cannot complete from Cancelled"),
    (dict(status="complete"), None),
]


@pytest.mark.parametrize("fields,message", COMPLETE_CASES)
def test_complete_spec(repo, project, fields, message):
    add_spec(project, "s1", **fields)
    if message is None:
        assert repo.complete_spec("s1") is None
        assert stored(project, "s1")["lifecycle_state"] == "completed"
        return
    before = snapshot(project)
    with pytest.raises(ZelkError) as err:
        repo.complete_spec("s1")
    assert str(err.value) == message
    assert snapshot(project) == before


def test_complete_spec_takes_an_exact_id(repo, project):
    add_spec(project, "s1", slug="login", status="complete")
    with pytest.raises(ZelkError, match=re.escape(NOT_FOUND.format("login"))):
        repo.complete_spec("login")


CANCEL_CASES = [("active", None), ("stale", None),
                ("cancelled", "cannot cancel from Cancelled (already terminal)"),
                ("completed", "cannot cancel from Completed (already terminal)"),
                ("archived", "cannot cancel from Archived (already terminal)")]


@pytest.mark.parametrize("state,message", CANCEL_CASES)
def test_cancel_by_slug(repo, project, state, message):
    add_spec(project, "s1", slug="login", lifecycle_state=state)
    if message is None:
        assert repo.cancel_spec("login") is None
        assert stored(project, "s1")["lifecycle_state"] == "cancelled"
        return
    with pytest.raises(ZelkError) as err:
        repo.cancel_spec("logi")
    assert str(err.value) == f"invalid lifecycle transition: spec 'logi': {message}"


REOPEN_CASES = [
    (dict(status="complete", lifecycle_state="archived", completed_at="2025-01-02T00:00:00Z",
          completion_summary="kept", claimed_by="a1"), None),
    (dict(status="pending"), "can only reopen completed specs (current status: Pending)"),
    (dict(status="complete", commit_state="committed", commit_hash="c" * 40),
     "cannot reopen a committed spec (commit_state: Committed)"),
    (dict(status="complete", commit_state="pushed"), "cannot reopen a committed spec (commit_state: Pushed)"),
]


@pytest.mark.parametrize("fields,message", REOPEN_CASES)
def test_reopen_spec(repo, project, fields, message):
    add_spec(project, "s1", **fields)
    if message is None:
        assert repo.reopen_spec("s1") is None
        record = stored(project, "s1")
        assert (record["status"], record.get("lifecycle_state", "active"), "completed_at" in record) == (
            "in-progress", "active", False)
        assert (record["completion_summary"], record["claimed_by"]) == ("kept", "a1")
        return
    with pytest.raises(ZelkError) as err:
        repo.reopen_spec("s1")
    assert str(err.value) == f"invalid lifecycle transition: spec 's1': {message}"


# ---- orphans ------------------------------------------------------------------


def test_orphans_are_cancelled_once(repo, project):
    add_spec(project, "orphan-a")
    add_spec(project, "orphan-b", lifecycle_state="stale")
    add_spec(project, "claimed", claimed_by="a1")
    add_spec(project, "sealed", sealed_by=["f" * 64])
    add_spec(project, "started", status="in-progress")
    add_spec(project, "finished-orphan", lifecycle_state="completed")
    assert repo.archive_orphaned_specs() == ["orphan-a", "orphan-b"]
    assert [stored(project, s).get("lifecycle_state") for s in ["orphan-a", "orphan-b", "claimed"]] == [
        "cancelled", "cancelled", None]
    assert repo.archive_orphaned_specs() == []


# ---- proposals ----------------------------------------------------------------


def test_proposal_defaults_and_superseding(repo, project):
    first = repo.propose(["a", "b"], "first")
    assert (first["status"], first["proposed_by"], first["strategy"], first["spec_ids"]) == (
        "pending", "cli", "single", ["a", "b"])
    assert re.match(r"^prop-\d{8}-\d{6}$", first["id"])
    decided = repo.propose(["x"], "decided", proposed_by="orchestrator", strategy="per-spec")
    add_spec(project, "x")
    repo.accept_proposal(decided["id"])
    second = repo.propose(("b", "c", "x"), "second")
    # One second, several proposals: every one keeps its own file.
    assert len({first["id"], decided["id"], second["id"]}) == 3
    assert len(os.listdir(zelk(project, "proposals"))) == 3
    old = zelk_json(project, f"proposals/{first['id']}.json")
    assert (old["status"], old["superseded_by"]) == ("superseded", second["id"]) and "resolved_at" in old
    assert zelk_json(project, f"proposals/{decided['id']}.json")["status"] == "accepted"
    assert [p["id"] for p in repo.list_proposals()] == [second["id"], decided["id"], first["id"]]


def test_accept_and_reject_only_pending_proposals(repo, project):
    add_spec(project, "a")
    accepted = repo.accept_proposal(repo.propose(["a"], "m")["id"])
    assert (accepted["status"], accepted["commit_hash"]) == ("accepted", "") and "resolved_at" in accepted
    rejected = repo.reject_proposal(repo.propose(["b"], "m")["id"])
    assert rejected["status"] == "rejected" and "commit_hash" not in rejected
    for decide in (repo.accept_proposal, repo.reject_proposal):
        with pytest.raises(ZelkError) as err:
            decide(accepted["id"])
        assert str(err.value) == f"proposal '{accepted['id']}' is not pending (status: Accepted)"
    with pytest.raises(ZelkError, match="^proposal 'x' not found$"):
        repo.accept_proposal("x")
    with pytest.raises(ZelkError, match=re.escape("path rejected (traversal): ../x")):
        repo.reject_proposal("../x")


def test_a_proposal_naming_a_spec_that_is_gone_is_not_accepted(repo, project):
    add_spec(project, "a")
    proposal = repo.propose(["a", "gone"], "m")
    before = read(project, f".zelk/proposals/{proposal['id']}.json")
    with pytest.raises(ZelkError) as err:
        repo.accept_proposal(proposal["id"])
    assert str(err.value) == f"proposal '{proposal['id']}' names spec 'gone', which no longer exists"
    assert read(project, f".zelk/proposals/{proposal['id']}.json") == before
    # Rejecting it stays possible: nothing is finished from a rejection.
    assert repo.reject_proposal(proposal["id"])["status"] == "rejected"


def test_a_damaged_proposal_is_left_out_of_the_list_but_named_when_loaded(repo, project):
    good = repo.propose(["a"], "m")
    write(project, ".zelk/proposals/prop-bad.json", "{")
    assert [p["id"] for p in repo.list_proposals()] == [good["id"]]
    with pytest.raises(ZelkError, match="^failed to parse proposal: "):
        repo.accept_proposal("prop-bad")


@pytest.mark.parametrize("spec_ids,strategy,message", [
    (["../x"], "single", r"^path rejected \(traversal\): \.\./x$"),
    (["ok", "a\x00b"], "single", r"^path rejected \(traversal\): a\x00b$"),
    ([" "], "single", r"^path rejected \(traversal\): $"),
    (["ok"], "squash", r"^unknown strategy: 'squash' \(expected 'single' or 'per-spec'\)$"),
])
def test_propose_refuses_ids_that_are_no_spec_ids_and_unknown_strategies(repo, project, spec_ids, strategy, message):
    pending = repo.propose(["ok"], "m")
    before = snapshot(project)
    with pytest.raises(ZelkError, match=message):
        repo.propose(spec_ids, "m", strategy=strategy)
    assert snapshot(project) == before
    assert repo.list_proposals() == [pending]


def test_proposals_are_written_whole(repo, project):
    created = repo.propose(["a"], "m")
    repo.reject_proposal(created["id"])
    assert os.listdir(zelk(project, "proposals")) == [f"{created['id']}.json"]


# ---- files that are not what they should be -----------------------------------

# A FIFO where a store file belongs, and a call that reads that file.
FIFO_IN_PLACE_OF = {
    "spec file": ("specs/s1.json", "repo.get_spec('s1')"),
    "spec head": ("workspaces/main/heads/s1", "repo.seal('x', spec_id='s1', allow_empty=True)"),
    "proposal": ("proposals/{proposal}.json", "repo.accept_proposal('{proposal}')"),
    "index": ("workspaces/main/index.json", "repo.state()"),
}


@pytest.mark.parametrize("case", sorted(FIFO_IN_PLACE_OF))
def test_a_fifo_in_place_of_a_store_file_fails_at_once_naming_it(repo, project, case):
    add_spec(project, "s1")
    proposal = repo.propose(["s1"], "ship it")["id"]
    rel, call = (text.format(proposal=proposal) for text in FIFO_IN_PLACE_OF[case])
    if os.path.exists(zelk(project, rel)):
        os.remove(zelk(project, rel))
    os.mkfifo(zelk(project, rel))
    # In a child: a read that waited for a writer would hang this process.
    child = processes.start_python(f"""
        import sys
        from _native import Repository, ZelkError
        repo = Repository.open(sys.argv[1])
        try:
            {call}
        except ZelkError as err:
            print(err)
        """, str(project))
    message = processes.finish(child).strip()
    assert message.startswith("I/O error: ") and message.endswith(f"/.zelk/{rel}: not a regular file"), message


# ---- the methods' defaults and argument rules -----------------------------------

# Each method called with its required arguments only, and what its defaults did.
DEFAULTS = [
    ("add_spec", dict(title="T"), lambda r: (r["description"], "acceptance_criteria" in r) == ("", False)),
    ("update_spec", dict(id="s1"), lambda r: r["status"] == "pending"),
    ("list_specs", dict(), lambda r: isinstance(r, list)),
    ("resolve_spec_for_agent", dict(agent_id="a1"), lambda r: r == "s1"),
    ("spec_done", dict(spec_id="s1"), lambda r: "completion_summary" not in r),
    ("propose", dict(spec_ids=["s1"], message="m"), lambda r: (r["proposed_by"], r["strategy"]) == ("cli", "single")),
    ("list_proposals", dict(), lambda r: r == []),
    ("archive_orphaned_specs", dict(), lambda r: r == []),
    ("spec_claim", dict(spec_id="s1", agent_id="a1"), lambda r: r is None),
    ("get_spec", dict(id="s1"), lambda r: r["id"] == "s1"),
    ("resolve_spec", dict(input="s1"), lambda r: r["id"] == "s1"),
]


@pytest.mark.parametrize("method,kwargs,check", DEFAULTS, ids=[row[0] for row in DEFAULTS])
def test_defaults(repo, project, method, kwargs, check):
    add_spec(project, "s1", claimed_by="a1")
    assert check(getattr(repo, method)(**kwargs))


ARGUMENT_ERRORS = [
    ("add_spec", dict(title="T", tech_stack="python")),
    ("add_spec", dict(title=None)),
    ("add_spec", dict(title=b"T")),
    ("add_spec", dict(title="T", design_notes=[1])),
    ("update_spec", dict(id="s1", file_scope="src/")),
    ("update_spec", dict(id=1)),
    ("list_specs", dict(format=None)),
    ("propose", dict(spec_ids="s1", message="m")),
    ("propose", dict(spec_ids=["s1"], message="m", proposed_by=None)),
    ("spec_claim", dict(spec_id="s1")),
    ("spec_done", dict(spec_id=3)),
    ("get_spec", dict(id="s1", extra=1)),
    ("cancel_spec", dict()),
]


@pytest.mark.parametrize("method,kwargs", ARGUMENT_ERRORS)
def test_argument_types_are_checked_before_anything_is_done(repo, project, method, kwargs):
    add_spec(project, "s1")
    before = snapshot(project)
    with pytest.raises(TypeError):
        getattr(repo, method)(**kwargs)
    assert snapshot(project) == before


DOC_FIRST_LINES = {
    "add_spec": "Register a new spec. Returns the created spec as a dict.",
    "get_spec": "Load a spec by exact ID.",
    "resolve_spec": "Resolve a spec by ID, ID prefix, slug, or slug prefix.",
    "update_spec": "Update a spec's mutable fields.",
    "list_specs": "List all specs.",
    "archive_orphaned_specs": "Archive orphaned specs (Pending, no seals, no agent).",
    "cancel_spec": "Cancel a spec (transition lifecycle to Cancelled).",
    "complete_spec": "Complete a spec's lifecycle (transition to Completed).",
    "reopen_spec": "Reopen a completed spec, returning it to active/in-progress state.",
    "spec_claim": "Claim a spec for an agent, preventing duplicate work.",
    "resolve_spec_for_agent": "Resolve the spec for an agent when spec_id is omitted.",
    "spec_done": "Mark a spec as done: sets status to Complete, stores the optional",
    "propose": "Create a commit proposal for review (propose mode).",
    "list_proposals": "List all proposals, sorted by creation time (newest first).",
    "accept_proposal": "Accept a pending proposal: marks it accepted.",
    "reject_proposal": "Reject a pending proposal. Specs remain completed for future proposals.",
}


def test_docstrings_begin_with_their_summary_lines():
    for name, line in DOC_FIRST_LINES.items():
        assert getattr(Repository, name).__doc__.split("\n")[0] == line, name
    assert Repository.list_specs.__doc__ == (
        'List all specs.\n\n`format` controls the return type: "dict" (default), "json",\n"json-compact", or "toon".')


def test_lock_held_elsewhere_fails_spec_changes_and_changes_nothing(repo, project):
    add_spec(project, "s1", status="complete")
    proposal = repo.propose(["s1"], "m")
    before = snapshot(project)
    # One of each kind: a new record, a change of one, a decision on a proposal.
    changes = [lambda: repo.add_spec(title="new"), lambda: repo.spec_claim("s1", "a1"),
               lambda: repo.accept_proposal(proposal["id"])]
    with open(zelk(project, "zelk.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for change in changes:
            with pytest.raises(ZelkError, match="could not acquire repository lock within timeout"):
                change()
    assert snapshot(project) == before
