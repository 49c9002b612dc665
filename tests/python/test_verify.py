"""Seal and chain verification through `_native`: untouched chains, every
kind of edited, missing or legacy seal, signatures with and without the
convergence key, forged signatures and cycles, and the security events each
failure leaves."""

import os
import re

import pytest

from _native import ZelkError
from project_files import edit_seal, events, remove, seal_path, stored_seal, write

SEAL_KEYS = ["seal_id", "content_hash_valid", "chain_hash_valid", "signature_present", "signature_valid", "error"]


def verification_events(project):
    """The events verification records (sealing records others)."""
    return [e for e in events(project) if e["event_type"] in ("chain_hash_failure", "authentication_failure")]


def make_chain(repo, project, count, agent_id="human"):
    """`count` seals, oldest first."""
    ids = []
    for i in range(count):
        write(project, f"f{i}.txt", f"content {i}\n")
        ids.append(repo.seal(f"seal {i}", agent_id=agent_id)["id"])
    return ids


def test_repository_without_seals_is_a_valid_empty_chain(repo):
    result = repo.verify_chain()
    assert list(result) == ["total_seals", "verified", "unsecured", "failures", "valid"]
    assert result == {"total_seals": 0, "verified": 0, "unsecured": 0, "failures": [], "valid": True}


def test_untouched_chain_verifies_without_events(repo, project):
    oldest, middle, newest = make_chain(repo, project, 3)
    assert repo.verify_chain() == {"total_seals": 3, "verified": 3, "unsecured": 0, "failures": [], "valid": True}
    result = repo.verify_seal(middle[:8])
    assert list(result) == SEAL_KEYS
    assert result == {"seal_id": middle, "content_hash_valid": True, "chain_hash_valid": True,
                      "signature_present": False, "signature_valid": None, "error": None}
    assert verification_events(project) == []


def test_edited_summary_fails_its_content_hash(repo, project):
    oldest, middle, newest = make_chain(repo, project, 3)
    edit_seal(project, middle, summary="rewritten history")

    result = repo.verify_chain()

    assert (result["total_seals"], result["verified"], result["valid"]) == (3, 2, False)
    [failure] = result["failures"]
    assert failure["seal_id"] == middle
    assert (failure["content_hash_valid"], failure["chain_hash_valid"]) == (False, True)
    expected = re.fullmatch(r"content_hash mismatch: expected ([0-9a-f]{64})", failure["error"]).group(1)
    assert expected != stored_seal(project, middle)["content_hash"]
    assert repo.verify_seal(middle)["error"] == failure["error"]
    assert [(e["event_type"], e["details"]) for e in verification_events(project)] == [
        ("chain_hash_failure", f"Seal '{middle}': {failure['error']}")]


def test_edited_chain_hash_fails_the_seal_and_the_link_above_it(repo, project):
    oldest, middle, newest = make_chain(repo, project, 3)
    original = stored_seal(project, middle)["chain_hash"]
    edit_seal(project, middle, chain_hash="0" * 64)

    result = repo.verify_chain()

    assert (result["verified"], result["valid"]) == (1, False)
    assert [(f["seal_id"], f["error"]) for f in result["failures"]] == [
        (newest, f"parent_seal_hash doesn't match parent's chain_hash (expected {'0' * 64})"),
        (middle, f"chain_hash mismatch: expected {original}"),
    ]
    assert result["failures"][0]["content_hash_valid"] and result["failures"][0]["chain_hash_valid"]
    assert [e["event_type"] for e in verification_events(project)] == ["chain_hash_failure"] * 2


def test_edited_parent_seal_hash_fails_the_content_hash(repo, project):
    oldest, middle, newest = make_chain(repo, project, 3)
    edit_seal(project, middle, parent_seal_hash="1" * 64)
    [failure] = [f for f in repo.verify_chain()["failures"] if f["seal_id"] == middle]
    assert failure["error"].startswith("content_hash mismatch: expected ")


def test_missing_oldest_seal_breaks_the_chain(repo, project):
    oldest, middle, newest = make_chain(repo, project, 3)
    os.remove(seal_path(project, oldest))

    result = repo.verify_chain()

    assert (result["total_seals"], result["verified"], result["valid"]) == (2, 2, False)
    assert result["failures"] == [{
        "seal_id": oldest, "content_hash_valid": False, "chain_hash_valid": False, "signature_present": False,
        "signature_valid": None,
        "error": f"chain broken: seal not found: {oldest} (object not found: {oldest})"}]
    assert verification_events(project)[-1]["details"] == f"Seal '{oldest}': {result['failures'][0]['error']}"


def test_legacy_seal_is_unsecured_and_the_seal_above_is_not_link_checked(repo, project):
    oldest, middle, newest = make_chain(repo, project, 3)
    edit_seal(project, oldest, content_hash=None, chain_hash=None)

    assert repo.verify_chain() == {"total_seals": 3, "verified": 2, "unsecured": 1, "failures": [], "valid": True}
    assert repo.verify_seal(oldest) == {
        "seal_id": oldest, "content_hash_valid": False, "chain_hash_valid": False, "signature_present": False,
        "signature_valid": None, "error": "seal missing crypto fields"}
    assert verification_events(project) == []


def test_cycle_ends_the_walk_as_a_failure(repo, project):
    oldest, middle, newest = make_chain(repo, project, 3)
    edit_seal(project, oldest, parent=newest)

    result = repo.verify_chain()

    assert result["total_seals"] == 3 and not result["valid"]
    assert result["failures"][-1]["seal_id"] == newest
    assert "cycle" in result["failures"][-1]["error"]


# Signed convergence seals (good and forged) are made by the core tests:
# sealing refuses the convergence agent's id to callers.


def test_unsigned_seal_with_the_key_has_no_signature_result(repo, project):
    [plain] = make_chain(repo, project, 1)
    result = repo.verify_seal(plain, use_convergence_key=True)
    assert (result["signature_present"], result["signature_valid"]) == (False, None)


@pytest.mark.parametrize("use_key", [False, True])
def test_signed_seal_of_another_agent_is_not_checked(repo, project, use_key):
    # The signature is not part of the content hash, so adding one keeps the
    # hashes valid; the convergence key does not speak for this agent.
    first, second = make_chain(repo, project, 2, agent_id="bot")
    edit_seal(project, second, signature="ab" * 64)

    result = repo.verify_seal(second, use_convergence_key=use_key)
    assert (result["signature_present"], result["signature_valid"], result["error"]) == (True, None, None)
    assert repo.verify_chain(use_convergence_key=use_key)["valid"] is True
    assert verification_events(project) == []


@pytest.mark.parametrize("damage", [remove, lambda project, path: write(project, path, "not a key\n")])
def test_unloadable_convergence_key_is_an_error_only_when_asked_for(repo, project, damage):
    [plain] = make_chain(repo, project, 1)
    damage(project, ".zelk/keys/convergence.pub")
    message = "the convergence verifying key could not be loaded"
    with pytest.raises(ZelkError, match=message):
        repo.verify_chain(use_convergence_key=True)
    with pytest.raises(ZelkError, match=message):
        repo.verify_seal(plain, use_convergence_key=True)
    assert repo.verify_chain()["valid"] is True
    assert repo.verify_seal(plain)["error"] is None


@pytest.mark.parametrize("query, message", [("ffffffff", "seal not found"), ("xyz", "seal not found")])
def test_unknown_seal_query_raises(repo, project, query, message):
    make_chain(repo, project, 1)
    with pytest.raises(ZelkError, match=message):
        repo.verify_seal(query)


def test_unreadable_head_raises(repo, project):
    remove(project, ".zelk/workspaces/main/HEAD")
    with pytest.raises(ZelkError):
        repo.verify_chain()


def test_argument_types_are_checked(repo):
    with pytest.raises(TypeError):
        repo.verify_chain(use_convergence_key=None)
    with pytest.raises(TypeError):
        repo.verify_seal(b"ab")
