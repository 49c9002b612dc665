"""Restore through `_native`: the working tree, index and heads brought back
to a seal, and the stored paths and missing objects that must leave the
working tree exactly as it was."""

import json
import os

import pytest

import gitrepo
from _native import Repository, ZelkError
from project_files import (add_spec, head, index_entries, read, remove, sha256, snapshot, stored_seal, write,
                           write_gc_config, zelk, zelk_json)


def store_object(project, content):
    """Puts raw `content` into the object store the way the store keeps
    uncompressed objects, and returns its id."""
    oid = sha256(content)
    write(project, f".zelk/objects/{oid[:2]}/{oid[2:]}", b"\x00" + content)
    return oid


def forge_seal(project, base_id, entries):
    """A copy of seal `base_id` whose tree maps each path to its content
    (bytes, or None for an object that is not in the store)."""
    tree = {}
    for path, content in entries.items():
        if content is None:
            oid = sha256(b"never stored " + path.encode())
            tree[path] = {"hash": oid, "size": 1}
        else:
            tree[path] = {"hash": store_object(project, content), "size": len(content)}
    tree_id = store_object(project, json.dumps(tree, separators=(",", ":")).encode())
    seal = stored_seal(project, base_id)
    seal["tree"] = tree_id
    seal_id = sha256(("forged" + tree_id).encode())
    seal["id"] = seal_id
    write(project, f".zelk/seals/{seal_id}.json", json.dumps(seal))
    return seal_id


def test_round_trip_leaves_a_clean_state(repo, project):
    write(project, "a.txt", "one\n")
    write(project, "dir/b.txt", "two\n")
    first = repo.seal("first")["id"]
    write(project, "a.txt", "changed\n")
    write(project, "dir/sub/c.txt", "added later\n")
    remove(project, "dir/b.txt")
    second = repo.seal("second")["id"]
    write(project, "a.txt", "unsealed edit\n")
    write(project, "untracked.txt", "mine\n")

    result = repo.restore(first[:10])

    assert list(result) == ["seal_id", "created", "modified", "deleted", "total_files"]
    assert result == {"seal_id": first, "created": ["dir/b.txt"], "modified": ["a.txt"],
                      "deleted": ["dir/sub/c.txt"], "total_files": 2}
    assert read(project, "a.txt") == "one\n" and read(project, "dir/b.txt") == "two\n"
    assert not os.path.exists(os.path.join(str(project), "dir/sub"))  # emptied directory pruned
    assert read(project, "untracked.txt") == "mine\n"
    assert head(project) == first
    assert sorted(index_entries(project)) == ["a.txt", "dir/b.txt"]
    assert repo.state()["changes"] == [{"path": "untracked.txt", "status": "new", "hash":
                                        sha256(b"mine\n")}]

    again = repo.restore(second)
    assert again["created"] == ["dir/sub/c.txt"] and again["deleted"] == ["dir/b.txt"]
    assert head(project) == second


def test_restore_of_the_head_on_a_clean_tree_changes_nothing(repo, project):
    write(project, "a.txt", "one\n")
    sealed = repo.seal("first")["id"]
    assert repo.restore(sealed) == {"seal_id": sealed, "created": [], "modified": [], "deleted": [],
                                    "total_files": 1}


def test_tracked_file_already_gone_is_not_listed_as_deleted(repo, project):
    write(project, "a.txt", "one\n")
    first = repo.seal("first")["id"]
    write(project, "b.txt", "two\n")
    repo.seal("second")
    remove(project, "b.txt")
    assert repo.restore(first)["deleted"] == []


def test_spec_seal_moves_the_spec_head_and_plain_seal_leaves_it(repo, project):
    write(project, "a.txt", "one\n")
    spec_seal = repo.seal("spec work", agent_id="bot", spec_id="s1")["id"]
    write(project, "a.txt", "two\n")
    later = repo.seal("spec later", agent_id="bot", spec_id="s1")["id"]
    assert head(project, "s1") == later
    repo.restore(spec_seal)
    assert head(project, "s1") == spec_seal

    write(project, "c.txt", "plain\n")
    plain = repo.seal("plain")["id"]
    repo.restore(later)
    repo.restore(plain)
    assert head(project, "s1") == later


def test_dot_component_between_names_is_accepted(repo, project):
    write(project, "a.txt", "one\n")
    base = repo.seal("first")["id"]
    forged = forge_seal(project, base, {"dir/./x.txt": b"x\n"})
    assert repo.restore(forged)["created"] == ["dir/./x.txt"]
    assert read(project, "dir/x.txt") == "x\n"


@pytest.mark.parametrize("bad_path", [
    ".zelk/HEAD",
    ".zelk/workspaces/main/HEAD",
    ".git/config",
    "../escaped.txt",
    "a/../../escaped.txt",
    "/tmp/zelk-absolute-escape.txt",
    "link/evil.txt",
    "link",
])
def test_refused_tree_path_writes_nothing(repo, project, tmp_path, bad_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    os.symlink(str(outside), os.path.join(str(project), "link"))
    write(project, "a.txt", "one\n")
    base = repo.seal("first")["id"]
    write(project, "a.txt", "local edit\n")
    # "aaa.txt" sorts before every bad path, so a restore that checked paths
    # one at a time would already have written it.
    forged = forge_seal(project, base, {"aaa.txt": b"early\n", bad_path: b"evil\n", "zzz.txt": b"late\n"})
    before = snapshot(tmp_path)

    with pytest.raises(ZelkError, match=r"path rejected \(traversal\)"):
        repo.restore(forged)

    assert snapshot(tmp_path) == before
    assert not os.path.exists("/tmp/zelk-absolute-escape.txt")


# ---- a stored path holding a NUL, on every road that writes stored paths ----

# Read up to its NUL, the system would take this path for "victim", a file
# the path never named.
VICTIM = "victim\x00.txt"
REFUSED = "path rejected (traversal): victim\x00.txt"


def sealed_holding_victim(repo, project, spec_id=None):
    """A seal whose tree and changes hold VICTIM ("evil\n"), as a damaged or
    hostile store would hold it: sealed with a stand-in file, rewritten in
    place, and the working tree brought back to the head it was sealed on."""
    on = head(project)
    write(project, "stand-in", "evil\n")
    by = dict(agent_id=f"agent-{spec_id}", agent_type="agent", spec_id=spec_id) if spec_id else {}
    sealed = repo.seal("victim", **by)["id"]
    tree = {VICTIM if path == "stand-in" else path: entry for path, entry in index_entries(project).items()}
    record = stored_seal(project, sealed)
    record["tree"] = store_object(project, json.dumps(tree, separators=(",", ":")).encode())
    for change in record["changes"]:
        change["path"] = VICTIM if change["path"] == "stand-in" else change["path"]
    write(project, f".zelk/seals/{sealed}.json", json.dumps(record))
    repo.restore(on)
    return sealed


def restore_road(repo, project):
    forged = sealed_holding_victim(repo, project)
    return lambda: repo.restore(forged)


def two_specs(repo, project):
    """Spec left with the seal holding VICTIM, spec right with r.txt."""
    for spec_id in ("left", "right"):
        repo.add_spec(id=spec_id, title=spec_id)
    sealed_holding_victim(repo, project, "left")
    write(project, "r.txt", "r\n")
    repo.seal("r", agent_id="agent-right", agent_type="agent", spec_id="right")


def apply_road(repo, project):
    two_specs(repo, project)
    report = repo.converge("left", "right")
    return lambda: repo.apply_convergence(report, [])


def converge_all_road(repo, project):
    two_specs(repo, project)
    return lambda: repo.converge_all(apply=True)


def materialize_road(repo, project):
    for spec_id in ("s1", "s2"):
        repo.add_spec(id=spec_id, title=spec_id)
        sealed_holding_victim(repo, project, spec_id)
    report = repo.converge_from_seal_trees(["s1", "s2"])
    return lambda: repo.materialize_convergence(report)


def workspace_road(repo, project):
    index = zelk_json(project, "workspaces/main/index.json")
    index["entries"][VICTIM] = index["entries"]["a.txt"]
    write(project, ".zelk/workspaces/main/index.json", json.dumps(index))
    return lambda: repo.create_workspace("w", path="trees/w")


def pull_road(repo, project):
    remote = str(project.parent / "remote")
    Repository.remote_init(remote)
    repo.remote_add("origin", remote)
    repo.push()
    # The remote's HEAD names a seal that a damaged local store holds.
    write(remote, "HEAD", sealed_holding_victim(repo, project))
    return lambda: repo.pull()


def finish_road(repo, project):
    gitrepo.init(project)
    gitrepo.git(project, "config", "user.name", "Finisher")
    gitrepo.git(project, "config", "user.email", "finisher@example.com")
    gitrepo.commit(project, {"a.txt": "a\n"})
    add_spec(project, "s1", status="complete", file_scope=[VICTIM])
    return lambda: repo.finish("per-spec")


def project_files(project):
    """The project's own files and their bytes, `.zelk` and `.git` aside."""
    return {rel: content for rel, content in snapshot(project).items()
            if content != "dir" and rel.split(os.sep)[0] not in (".zelk", ".git")}


@pytest.mark.parametrize("road, refusal", [
    (restore_road, REFUSED),
    (apply_road, 'invalid input: report path "victim\\x00.txt" holds a NUL byte'),
    (converge_all_road, REFUSED),
    (materialize_road, REFUSED),
    (workspace_road, REFUSED),
    (pull_road, REFUSED),
    (finish_road, {"commits": [], "strategy": "per-spec", "dry_run": False, "specs_finished": 0, "warnings": [
        "FILE_SCOPE: spec 's1' scope entry 'victim\x00.txt' holds a NUL character; nothing staged for it"]}),
], ids=["restore", "apply_convergence", "converge_all", "materialize_convergence", "create_workspace", "pull",
        "finish"])
def test_a_stored_path_holding_a_nul_is_refused_before_any_write(repo, project, road, refusal):
    write(project, "a.txt", "a\n")
    repo.seal("base")
    call = road(repo, project)
    write(project, "victim", "mine\n")
    files = project_files(project)
    assert files["victim"] == b"mine\n" and "stand-in" not in files
    try:
        outcome = call()
    except ZelkError as err:
        outcome = str(err)
    assert outcome == refusal
    assert project_files(project) == files


def test_refused_index_path_writes_nothing(repo, project, tmp_path):
    write(project, "a.txt", "one\n")
    base = repo.seal("first")["id"]
    index_path = zelk(project, "workspaces/main/index.json")
    index = zelk_json(project, "workspaces/main/index.json")
    index["entries"]["../victim.txt"] = {"hash": "0" * 64, "size": 1}
    write(project, ".zelk/workspaces/main/index.json", json.dumps(index))
    write(tmp_path, "victim.txt", "keep\n")
    forged = forge_seal(project, base, {"new.txt": b"new\n"})
    before = snapshot(tmp_path)

    with pytest.raises(ZelkError, match=r"path rejected \(traversal\): \.\./victim\.txt"):
        repo.restore(forged)
    assert snapshot(tmp_path) == before
    assert os.path.exists(index_path)


def test_missing_object_is_a_clear_error_and_nothing_is_written(repo, project):
    write(project, "a.txt", "one\n")
    base = repo.seal("first")["id"]
    write(project, "a.txt", "local edit\n")
    forged = forge_seal(project, base, {"aaa.txt": b"early\n", "b.txt": None})
    before = snapshot(project)
    with pytest.raises(ZelkError, match="object not found"):
        repo.restore(forged)
    assert snapshot(project) == before


def object_file(project, content):
    oid = sha256(content)
    return zelk(project, f"objects/{oid[:2]}/{oid[2:]}")


def replace_object(project, content, stored):
    path = object_file(project, content)
    os.chmod(path, 0o644)
    with open(path, "wb") as f:
        f.write(stored)


@pytest.mark.parametrize("damage, message", [
    (lambda p: replace_object(p, b"d v1\n", b"\x00other bytes\n"), "object corrupted"),
    (lambda p: os.remove(object_file(p, b"d v1\n")), "object not found"),
], ids=["replaced by other bytes", "removed"])
def test_a_damaged_object_of_the_target_fails_the_restore_before_any_write(repo, project, damage, message):
    for name in "abcdef":
        write(project, f"{name}.txt", f"{name} v1\n")
    s1 = repo.seal("s1")["id"]
    for name in "abcdef":
        write(project, f"{name}.txt", f"{name} v2\n")
    write(project, "g_new_in_s2.txt", "new in s2\n")
    s2 = repo.seal("s2")["id"]
    write(project, "a.txt", "unsealed edit\n")
    damage(project)
    before = snapshot(project)

    with pytest.raises(ZelkError, match=rf"{message}.*\(the content of d\.txt; nothing was written\)"):
        repo.restore(s1)

    assert snapshot(project) == before
    assert head(project) == s2
    assert read(project, "a.txt") == "unsealed edit\n"


@pytest.mark.parametrize("query, message", [
    ("ffffffffffff", "seal not found"),
    ("not-hex", "seal not found"),
])
def test_unknown_seal_query_fails(repo, project, query, message):
    write(project, "a.txt", "one\n")
    repo.seal("first")
    before = snapshot(project)
    with pytest.raises(ZelkError, match=message):
        repo.restore(query)
    assert snapshot(project) == before


def test_restore_waits_for_the_lock_and_gives_up(repo, project):
    import fcntl
    write(project, "a.txt", "one\n")
    sealed = repo.seal("first")["id"]
    with open(zelk(project, "zelk.lock"), "a") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        with pytest.raises(ZelkError, match="could not acquire repository lock within timeout"):
            repo.restore(sealed)


def test_argument_types_are_checked(repo):
    with pytest.raises(TypeError):
        repo.restore(b"abc")
    with pytest.raises(TypeError):
        repo.restore(None)


@pytest.mark.parametrize("compression", ["zstd", "none"])
def test_restore_reads_back_what_a_seal_stored_over_the_object_size_limit(project, compression):
    Repository.init(str(project))
    write_gc_config(project, storage={"compression": compression, "compression_level": 3, "max_object_size_bytes": 10})
    repo = Repository.open(str(project))
    write(project, "big.txt", "x" * 100 + "\n")
    first = repo.seal("over the limit")
    write(project, "big.txt", "changed\n")
    repo.restore(first["id"])
    assert read(project, "big.txt") == "x" * 100 + "\n"
    oid = sha256(("x" * 100 + "\n").encode())
    with open(zelk(project, f"objects/{oid[:2]}/{oid[2:]}"), "rb") as f:
        assert f.read(1) == b"\x00"
