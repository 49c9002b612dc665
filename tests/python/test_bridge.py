"""Importing git commits as seals through `_native`: what the import seal
and the index record, the bridge state it leaves, the trees it refuses to
follow out of the project, and the bad input refused before anything is
written."""

import json
import os
import re
import shutil

import pytest

from _native import Repository, ZelkError
import gitrepo
import integrity
from project_files import head, index_entries, remove, seal_path, sha256, stored_seal, write, zelk, zelk_json


def seal_count(project):
    return len(os.listdir(zelk(project, "seals")))


@pytest.fixture
def git_project(project):
    """A git work tree with three files in two directories, one commit."""
    gitrepo.init(project)
    gitrepo.commit(project, {"README.md": "readme\n", "src/app.py": "print(1)\n", "src/lib/util.py": "x = 1\n"})
    return project


@pytest.fixture
def git_repo(git_project):
    return Repository.init(str(git_project))


# ---- the import seal ----------------------------------------------------------


def test_import_records_the_commit_as_one_seal(git_project, git_repo):
    commit_id = gitrepo.git(git_project, "rev-parse", "HEAD")
    result = git_repo.bridge_import()
    assert list(result) == ["git_commit", "git_ref", "seal_id", "files_imported"]
    assert result["git_commit"] == commit_id
    assert result["git_ref"] == "HEAD"
    assert result["files_imported"] == 3
    assert head(git_project) == result["seal_id"]

    sealed = stored_seal(git_project, result["seal_id"])
    assert sealed["agent"] == {"id": "bridge", "agent_type": "agent"}
    assert sealed["parent"] is None and sealed["spec_id"] is None
    assert sealed["status"] == "complete"
    assert sealed["summary"] == f"bridge import from git {commit_id[:12]}"
    assert sealed["warnings"] == []
    assert sealed["verification"] == {"tests_passed": None, "tests_failed": None, "linted": False}
    assert "signature" not in sealed  # the bridge agent has no key
    # git's tree order, every file added
    assert [c["path"] for c in sealed["changes"]] == ["README.md", "src/app.py", "src/lib/util.py"]
    assert all(c["change_type"] == "added" and c["old_hash"] is None for c in sealed["changes"])

    entries = index_entries(git_project)
    assert {p: e["size"] for p, e in entries.items() if p != ".zelkignore"} == {
        "README.md": 7, "src/app.py": 9, "src/lib/util.py": 6}
    assert {c["path"]: c["new_hash"] for c in sealed["changes"]} == {
        p: entries[p]["hash"] for p in ("README.md", "src/app.py", "src/lib/util.py")}


def test_the_seal_holds_the_commit_and_the_index_the_working_tree(git_project, git_repo):
    write(git_project, "notes.txt", "uncommitted\n")
    write(git_project, "README.md", "edited, not committed\n")
    remove(git_project, "src/app.py")
    result = git_repo.bridge_import()
    sealed = stored_seal(git_project, result["seal_id"])
    assert sorted(c["path"] for c in sealed["changes"]) == ["README.md", "src/app.py", "src/lib/util.py"]

    entries = index_entries(git_project)
    assert "notes.txt" in entries and "src/app.py" not in entries
    assert entries["README.md"]["size"] == len("edited, not committed\n")
    assert git_repo.state()["changes"] == []


def test_many_working_tree_changes_all_reach_the_index(git_project, git_repo):
    # Enough changed files that several threads store them at once.
    files = {f"gen/{n:03}.txt": f"uncommitted {n}\n" for n in range(64)}
    files["README.md"] = "edited, not committed\n"
    for rel, text in files.items():
        write(git_project, rel, text)
    remove(git_project, "src/app.py")
    git_repo.bridge_import()

    entries = index_entries(git_project)
    for rel, text in files.items():
        assert entries[rel] == {"hash": sha256(text.encode()), "size": len(text)}, rel
    assert "src/app.py" not in entries
    assert integrity.check_repository(git_project).state()["changes"] == []


def test_an_agent_holding_a_key_signs_the_import(git_project, git_repo):
    keys = zelk(git_project, "keys")
    for suffix in (".enc", ".pub"):
        shutil.copyfile(os.path.join(keys, "convergence" + suffix), os.path.join(keys, "bridge" + suffix))
    sealed = stored_seal(git_project, git_repo.bridge_import()["seal_id"])
    assert re.fullmatch("[0-9a-f]{128}", sealed["signature"])


def test_importing_twice_chains_the_seals(git_project, git_repo):
    first = git_repo.bridge_import()
    second = git_repo.bridge_import()
    assert second["seal_id"] != first["seal_id"]
    sealed = stored_seal(git_project, second["seal_id"])
    assert sealed["parent"] == first["seal_id"]
    assert sealed["parent_seal_hash"] == stored_seal(git_project, first["seal_id"])["chain_hash"]


def test_a_missing_parent_seal_is_a_chain_break_not_a_failure(git_project, git_repo):
    first = git_repo.bridge_import()
    os.remove(seal_path(git_project, first["seal_id"]))
    sealed = stored_seal(git_project, git_repo.bridge_import()["seal_id"])
    assert sealed["parent"] == first["seal_id"]
    assert "parent_seal_hash" not in sealed
    assert len(sealed["warnings"]) == 1
    assert sealed["warnings"][0].startswith(f"CHAIN_BREAK: failed to load parent seal {first['seal_id'][:12]}: ")


@pytest.mark.parametrize("ref", ["main", "v1", "HEAD~1", "FULL"])
def test_any_revision_naming_a_commit_imports(git_project, git_repo, ref):
    first = gitrepo.git(git_project, "rev-parse", "HEAD")
    gitrepo.git(git_project, "tag", "-a", "v1", "-m", "annotated tag peels to its commit")
    gitrepo.commit(git_project, {"later.txt": "later\n"})
    wanted = {"main": gitrepo.git(git_project, "rev-parse", "HEAD"), "v1": first, "HEAD~1": first, "FULL": first}
    ref = first if ref == "FULL" else ref
    result = git_repo.bridge_import(git_ref=ref, agent_id="importer.1", agent_type="HUMAN")
    assert result["git_ref"] == ref
    assert result["git_commit"] == wanted.get(ref, first)
    assert stored_seal(git_project, result["seal_id"])["agent"] == {"id": "importer.1", "agent_type": "human"}


def test_bridge_state_records_the_import_and_drops_export_fields(git_project, git_repo):
    write(git_project, ".zelk/bridge.json", json.dumps({
        "last_exported_seal_id": "a" * 64, "exported_to_branch": "zelk/export", "last_exported_git_commit": "b" * 40}))
    result = git_repo.bridge_import(git_ref="main")
    state = zelk_json(git_project, "bridge.json")
    assert list(state) == ["last_imported_git_commit", "last_imported_seal_id", "imported_from_ref", "last_sync_at"]
    assert state["last_imported_git_commit"] == result["git_commit"]
    assert state["last_imported_seal_id"] == result["seal_id"]
    assert state["imported_from_ref"] == "main"
    assert state["last_sync_at"].endswith("Z")


# ---- trees that must not reach outside the project --------------------------------


def test_unsafe_tree_entries_are_skipped_and_counted(git_project, git_repo):
    p = git_project
    data = gitrepo.blob(p, "payload\n")
    inner = gitrepo.tree(p, [("100644", "blob", data, "config"), ("100644", "blob", data, "kept.txt")])
    docs = gitrepo.tree(p, [("100644", "blob", data, ".git"), ("100644", "blob", data, "guide.md"),
                            ("040000", "tree", inner, ".git")])
    top = gitrepo.tree(p, [
        ("100644", "blob", data, ".gitignore"),
        ("040000", "tree", inner, ".zelk"),          # the project's own state: silently left out
        ("040000", "tree", inner, ".."),
        ("100644", "blob", data, b"bad\xffname"),
        ("040000", "tree", docs, "docs"),
        ("100644", "blob", data, "ok.txt"),
    ])
    gitrepo.commit_tree(p, top)
    result = git_repo.bridge_import()
    sealed = stored_seal(p, result["seal_id"])
    assert [c["path"] for c in sealed["changes"]] == [".gitignore", "docs/guide.md", "ok.txt"]
    assert result["files_imported"] == 3
    assert sealed["warnings"] == [
        'GIT_IMPORT_SKIPPED: 4 git tree entries not imported (a name that is not UTF-8, ".", ".." or ".git")']
    # nothing was written outside the project or into its state
    assert not os.path.exists(os.path.join(str(p), "..", "config"))
    assert not os.path.exists(zelk(p, "kept.txt"))


def test_symlinks_import_as_files_and_submodules_are_skipped(git_project, git_repo):
    p = git_project
    os.symlink("src/app.py", os.path.join(str(p), "link"))
    gitrepo.git(p, "add", "link")
    gitrepo.git(p, "update-index", "--add", "--cacheinfo", f"160000,{'1' * 40},vendor/sub")
    gitrepo.git(p, "commit", "-q", "-m", "link and submodule")
    result = git_repo.bridge_import()
    sealed = stored_seal(p, result["seal_id"])
    paths = [c["path"] for c in sealed["changes"]]
    assert "link" in paths and not any(path.startswith("vendor") for path in paths)
    assert sealed["warnings"] == []
    link_hash = next(c["new_hash"] for c in sealed["changes"] if c["path"] == "link")
    assert link_hash == sha256(b"src/app.py")


# ---- refusals -----------------------------------------------------------------------


@pytest.mark.parametrize("ref, message", [
    ("", "invalid input: git ref must be 1-512 chars, got 0"),
    ("r" * 513, "invalid input: git ref must be 1-512 chars, got 513"),
])
def test_reference_length_is_checked(git_repo, ref, message):
    with pytest.raises(ZelkError) as err:
        git_repo.bridge_import(git_ref=ref)
    assert str(err.value) == message


@pytest.mark.parametrize("ref, start", [
    ("no-such-branch", "git error: cannot resolve 'no-such-branch': "),
    ("HEAD^{tree}", "git error: not a commit: "),
    ("HEAD:README.md", "git error: not a commit: "),
])
def test_references_that_name_no_commit(git_project, git_repo, ref, start):
    before = head(git_project)
    with pytest.raises(ZelkError) as err:
        git_repo.bridge_import(git_ref=ref)
    assert str(err.value).startswith(start)
    assert head(git_project) == before
    assert not os.path.exists(zelk(git_project, "bridge.json"))


@pytest.mark.parametrize("agent_id, message", [
    ("", "invalid input: agent ID must be 1-128 chars, got 0"),
    ("a" * 129, "invalid input: agent ID must be 1-128 chars, got 129"),
    ("has space", "invalid input: agent ID contains invalid characters: has space"),
    ("convergence", "invalid input: agent ID 'convergence' is reserved for the system's own convergence seals"),
])
def test_agent_ids_that_are_refused(git_project, git_repo, agent_id, message):
    with pytest.raises(ZelkError) as err:
        git_repo.bridge_import(agent_id=agent_id)
    assert str(err.value) == message
    assert seal_count(git_project) == 0


def test_unknown_agent_type_fails_before_git_is_looked_for(repo):
    # `repo` has no git repository: the type is refused first.
    with pytest.raises(ZelkError) as err:
        repo.bridge_import(agent_type="Robot")
    assert str(err.value) == "unknown agent type: 'robot' (expected 'human' or 'agent')"
    with pytest.raises(ZelkError) as err:
        repo.bridge_import()
    assert str(err.value) == "no git repository found"


@pytest.mark.parametrize("kwargs", [{"git_ref": b"HEAD"}, {"agent_id": None}, {"agent_type": 1}])
def test_arguments_must_be_str(repo, kwargs):
    with pytest.raises(TypeError):
        repo.bridge_import(**kwargs)


def test_an_empty_git_repository_has_nothing_to_import(project):
    gitrepo.init(project)
    repo = Repository.init(str(project))
    with pytest.raises(ZelkError) as err:
        repo.bridge_import()
    assert str(err.value).startswith("git error: cannot resolve 'HEAD': ")
