"""Restore through `_native`: the working tree, index and heads brought back
to a seal, and the stored paths and missing objects that must leave the
working tree exactly as it was; and what restore shares with the pull that
moves HEAD, the one writer of a stored tree: a path that turns from a file
into a folder and back."""

import json
import os
import shutil

import pytest

import gitrepo
from _native import Repository, ZelkError
from project_files import (add_spec, edit, head, index_entries, read, remove, sha256, snapshot, store_object, stored_seal,
                           working_files, write, write_gc_config, zelk, zelk_json)
from turned_trees import RESTORE_OVER_A_REMOVED_FILE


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


# ---- stored paths refused on every road that writes them ---------------------

# Read up to its NUL, the system would take this path for "victim", a file
# the path never named.
VICTIM = "victim\x00.txt"
REFUSED = "path rejected (traversal): victim\x00.txt"


def sealed_holding(repo, project, stored=(VICTIM,), spec_id=None):
    """A seal whose tree and changes hold each path of `stored` (with
    "evil <n>\n"), as a damaged or hostile store would hold them: sealed
    with stand-in files, rewritten in place, and the working tree brought
    back to the head it was sealed on."""
    on = head(project)
    stand_ins = {f"stand-in-{n}": path for n, path in enumerate(stored)}
    for n, name in enumerate(stand_ins):
        write(project, name, f"evil {n}\n")
    by = dict(agent_id=f"agent-{spec_id}", agent_type="agent", spec_id=spec_id) if spec_id else {}
    sealed = repo.seal("stored", **by)["id"]
    tree = {stand_ins.get(path, path): entry for path, entry in index_entries(project).items()}
    record = stored_seal(project, sealed)
    record["tree"] = store_object(project, json.dumps(tree, separators=(",", ":")).encode())
    for change in record["changes"]:
        change["path"] = stand_ins.get(change["path"], change["path"])
    write(project, f".zelk/seals/{sealed}.json", json.dumps(record))
    repo.restore(on)
    return sealed


def restore_road(repo, project, stored):
    forged = sealed_holding(repo, project, stored)
    return lambda: repo.restore(forged)


def two_specs(repo, project, stored):
    """Spec left with the seal holding `stored`, spec right with r.txt."""
    for spec_id in ("left", "right"):
        repo.add_spec(id=spec_id, title=spec_id)
    sealed_holding(repo, project, stored, "left")
    write(project, "r.txt", "r\n")
    repo.seal("r", agent_id="agent-right", agent_type="agent", spec_id="right")


def apply_road(repo, project, stored):
    two_specs(repo, project, stored)
    report = repo.converge("left", "right")
    return lambda: repo.apply_convergence(report, [])


def converge_all_road(repo, project, stored):
    two_specs(repo, project, stored)
    return lambda: repo.converge_all(apply=True)


def materialize_road(repo, project, stored):
    for spec_id in ("s1", "s2"):
        repo.add_spec(id=spec_id, title=spec_id)
        sealed_holding(repo, project, stored, spec_id)
    report = repo.converge_from_seal_trees(["s1", "s2"])
    return lambda: repo.materialize_convergence(report)


def workspace_road(repo, project, stored):
    index = zelk_json(project, "workspaces/main/index.json")
    for path in stored:
        index["entries"][path] = index["entries"]["a.txt"]
    write(project, ".zelk/workspaces/main/index.json", json.dumps(index))
    return lambda: repo.create_workspace("w", path="trees/w")


def pull_road(repo, project, stored):
    remote = str(project.parent / "remote")
    Repository.remote_init(remote)
    repo.remote_add("origin", remote)
    repo.push()
    # The remote's HEAD names a seal that a damaged local store holds.
    write(remote, "HEAD", sealed_holding(repo, project, stored))
    return lambda: repo.pull()


def finish_road(repo, project, stored):
    gitrepo.init(project)
    gitrepo.git(project, "config", "user.name", "Finisher")
    gitrepo.git(project, "config", "user.email", "finisher@example.com")
    gitrepo.commit(project, {"a.txt": "a\n"})
    add_spec(project, "s1", status="complete", file_scope=list(stored))
    return lambda: repo.finish("per-spec")


def project_files(project):
    """The project's own files and their bytes, `.zelk` and `.git` aside."""
    return {rel: content for rel, content in snapshot(project).items()
            if content != "dir" and rel.split(os.sep)[0] not in (".zelk", ".git")}


def refused_before_any_write(repo, project, road, stored):
    """What `road` raises (or returns) over a seal holding `stored`, after
    checking that it wrote nothing."""
    write(project, "a.txt", "a\n")
    repo.seal("base")
    call = road(repo, project, stored)
    write(project, "victim", "mine\n")
    files = project_files(project)
    assert files["victim"] == b"mine\n" and not [rel for rel in files if rel.startswith("stand-in")]
    try:
        outcome = call()
    except ZelkError as err:
        outcome = str(err)
    assert project_files(project) == files
    return outcome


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
    assert refused_before_any_write(repo, project, road, (VICTIM,)) == refusal


# A stored path names its file one way, the scan's: written through another
# spelling, the file would stand on disk under one name while the index
# keeps the other, so the state showed a deletion and a new file; and a
# pointer file would hide its folder from every scan, so the next seal
# recorded its files deleted while they stand on disk.
ANOTHER_FORM = ["a/./b.txt", "a//b.txt", "./b.txt", "trail/", "sub/.zelk-workspace"]


@pytest.mark.parametrize("road", [restore_road, pull_road, workspace_road, apply_road, converge_all_road,
                                  materialize_road],
                         ids=["restore", "pull", "create_workspace", "apply_convergence", "converge_all",
                              "materialize_convergence"])
@pytest.mark.parametrize("stored", ANOTHER_FORM)
def test_a_stored_path_in_another_form_is_refused_before_any_write(repo, project, road, stored):
    write(project, "sub/code.py", "print(1)\n")
    assert refused_before_any_write(repo, project, road, (stored,)) == f"path rejected (traversal): {stored}"


@pytest.mark.parametrize("road", [restore_road, pull_road, workspace_road], ids=["restore", "pull", "create_workspace"])
def test_a_tree_holding_a_file_and_a_path_below_it_is_refused_before_any_write(repo, project, road):
    # "a" before "a/b.txt": a writer going in order wrote the file, made no
    # folder of that name, and stopped half way.
    assert refused_before_any_write(repo, project, road, ("a", "a/b.txt", "c.txt")) == (
        "damaged tree: it holds the file 'a' and 'a/b.txt' below it; nothing was written")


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


# ---- a path that turns from a file into a folder and back ---------------------
#
# Restore and the pull that moves HEAD write a stored tree through one
# writer: where the new tree puts a file at a tracked folder (or a folder
# where a tracked file stands), the tracked entries in the way go first.

FOLDER = {"k.txt": "k\n", "a/b.txt": "inner\n"}
FILE = {"k.txt": "k\n", "a": "now a file\n"}
FILE_OTHER_SIDE = {"k.txt": "k\n", "a": "file a\n"}
FOLDER_OTHER_SIDE = {"k.txt": "k\n", "a/b": "inside\n"}


def become(path, files):
    """Leaves exactly `files` in the project, `.zelk` aside."""
    for name in os.listdir(str(path)):
        if name != ".zelk":
            full = os.path.join(str(path), name)
            shutil.rmtree(full) if os.path.isdir(full) else os.remove(full)
    edit(path, files)


def restoring(tmp_path, start, target):
    """A project that sealed `target`, then `start`; a move restores the
    seal of the tree it is given. Returns (project, handle, move)."""
    project = tmp_path / "project"
    project.mkdir()
    repo = Repository.init(str(project))
    seals = {}
    for files in (target, start):
        become(project, files)
        seals[json.dumps(files)] = repo.seal("tree")["id"]

    def move(files):
        return repo.restore(seals[json.dumps(files)])["seal_id"]
    return project, repo, move


def pulling(tmp_path, start, target):
    """A second clone set up as the README says (init, then pull) from a lead
    that sealed `start`; a move is the lead sealing the tree it is given and
    pushing it, then the clone's pull. Returns (clone, handle, move)."""
    origin, lead, clone = (str(tmp_path / name) for name in ("origin", "lead", "clone"))
    Repository.remote_init(origin)
    os.makedirs(lead)
    os.makedirs(clone)
    lead_repo = Repository.init(lead)
    lead_repo.remote_add("origin", origin)
    become(lead, start)
    lead_repo.seal("start")
    lead_repo.push()
    repo = Repository.init(clone)
    repo.remote_add("origin", origin)
    repo.pull()

    def move(files):
        become(lead, files)
        lead_repo.seal("tree")
        lead_repo.push()
        assert repo.pull()["head_updated"] is True
        return head(lead)
    return clone, repo, move


ROADS = {"restore": restoring, "pull": pulling}

# (start, target): the listing before the move, and after it; the move
# back is the other way.
TURNS = {
    "a file becomes a folder": (FILE, FOLDER),
    "a folder becomes a file": (FOLDER_OTHER_SIDE, FILE_OTHER_SIDE),
}


@pytest.mark.parametrize("road", sorted(ROADS))
@pytest.mark.parametrize("turn", sorted(TURNS))
def test_a_path_turns_from_a_file_into_a_folder_and_back(tmp_path, road, turn):
    start, target = TURNS[turn]
    project, repo, move = ROADS[road](tmp_path, start, target)
    assert working_files(project) == start
    for files in (target, start):
        moved_to = move(files)
        assert working_files(project) == files
        assert sorted(index_entries(project)) == sorted(files)
        assert head(project) == moved_to
        assert repo.state()["changes"] == []


def test_restore_lists_what_it_removed_in_the_way(repo, project):
    become(project, FOLDER)
    s1 = repo.seal("S1")["id"]
    become(project, FILE)
    s2 = repo.seal("S2")["id"]
    assert repo.restore(s1) == {"seal_id": s1, "created": ["a/b.txt"], "modified": [], "deleted": ["a"],
                                "total_files": 2}
    assert repo.restore(s2) == {"seal_id": s2, "created": ["a"], "modified": [], "deleted": ["a/b.txt"],
                                "total_files": 2}


def test_a_restore_after_the_folder_was_removed_by_hand(repo, project):
    # At S2 the user runs `rm -r a`: the tracked a/b is already gone, and
    # nothing stands in the way of the file a.
    become(project, FILE_OTHER_SIDE)
    s1 = repo.seal("S1")["id"]
    become(project, FOLDER_OTHER_SIDE)
    repo.seal("S2")
    shutil.rmtree(os.path.join(str(project), "a"))
    assert repo.restore(s1) == {"seal_id": s1, "created": ["a"], "modified": [], "deleted": [], "total_files": 2}
    assert working_files(project) == FILE_OTHER_SIDE
    assert head(project) == s1 and sorted(index_entries(project)) == ["a", "k.txt"]
    assert repo.restore(s1) == {"seal_id": s1, "created": [], "modified": [], "deleted": [], "total_files": 2}


def test_a_restore_after_a_tracked_file_was_removed_by_hand(repo, project):
    # At S2 the user removes the file a: gone already, it is not removed
    # again, nor listed as deleted, once a/b has made a folder of it.
    s1_files, s2_files, removed = RESTORE_OVER_A_REMOVED_FILE
    become(project, s1_files)
    s1 = repo.seal("S1")["id"]
    become(project, s2_files)
    repo.seal("S2")
    remove(project, removed)
    assert repo.state()["changes"] == [{"path": removed, "status": "deleted", "hash": None}]
    assert repo.restore(s1) == {"seal_id": s1, "created": ["a/b"], "modified": [], "deleted": [], "total_files": 2}
    assert working_files(project) == s1_files
    assert head(project) == s1 and sorted(index_entries(project)) == sorted(s1_files)
    assert repo.state()["changes"] == []


def restore_refusal(paths):
    return f"restore would remove untracked files in {', '.join(paths)} — move them away first"


def pull_refusal(paths):
    return f"pull would remove untracked files in {', '.join(paths)} — move them away first"


# (start, what the user left, target, the files named): files no seal holds
# where the target tree needs room, an ignored one among them, are refused.
IN_THE_WAY = {
    "an ignored file in a folder that must become a file": (
        FOLDER_OTHER_SIDE, {"a/__pycache__/b.cpython-311.pyc": "compiled\n"}, FILE_OTHER_SIDE,
        ["a/__pycache__/b.cpython-311.pyc"]),
    "untracked files in a folder that must become a file": (
        FOLDER_OTHER_SIDE, {"a/notes.txt": "mine\n", "a/deeper/more.txt": "mine\n"}, FILE_OTHER_SIDE,
        ["a/deeper/more.txt", "a/notes.txt"]),
    "an untracked file where a folder goes": ({"k.txt": "k\n"}, {"a": "mine\n"}, FOLDER, ["a"]),
}


@pytest.mark.parametrize("road, refusal", [("restore", restore_refusal), ("pull", pull_refusal)])
@pytest.mark.parametrize("case", sorted(IN_THE_WAY))
def test_files_no_seal_holds_in_the_way_are_refused_before_any_write(tmp_path, road, refusal, case):
    start, left, target, named = IN_THE_WAY[case]
    project, repo, move = ROADS[road](tmp_path, start, target)
    edit(project, left)
    before = snapshot(project)
    with pytest.raises(ZelkError) as err:
        move(target)
    assert str(err.value) == refusal(named)
    # A pull copies objects and seals before it looks at the working tree.
    assert {rel: data for rel, data in snapshot(project).items()
            if not rel.startswith((".zelk/objects", ".zelk/seals"))} == {
        rel: data for rel, data in before.items() if not rel.startswith((".zelk/objects", ".zelk/seals"))}
    # Moved away, they no longer stand in the way.
    for rel in left:
        remove(project, rel)
    if road == "pull":
        assert repo.pull()["head_updated"] is True
    else:
        move(target)
    assert working_files(project) == target


# What a killed write left in a folder that must become a file is no one's
# file: it goes with the folder, and nothing refuses.
LEFT_BY_KILLED_WRITES = {
    "beside the tracked file": {"a/.b.zelk-0123456789abcdef.tmp": "half\n"},
    "in a folder below": {"a/c/.d.zelk-0123456789abcdef.tmp": "half\n"},
}


@pytest.mark.parametrize("road", sorted(ROADS))
@pytest.mark.parametrize("case", sorted(LEFT_BY_KILLED_WRITES))
def test_what_killed_writes_left_in_a_folder_that_becomes_a_file_goes(tmp_path, road, case):
    project, repo, move = ROADS[road](tmp_path, FOLDER_OTHER_SIDE, FILE_OTHER_SIDE)
    edit(project, LEFT_BY_KILLED_WRITES[case])
    move(FILE_OTHER_SIDE)
    assert working_files(project) == FILE_OTHER_SIDE
