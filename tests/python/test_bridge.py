"""The git bridge through `_native`. Import: what the import seal and the
index record, the bridge state it leaves, the trees it refuses to follow out
of the project, and the bad input refused before anything is written.
Export: the commits, trees, trailers and messages git itself reads back,
continuing from the last export, the branches it never moves, and the seal
trees and records no commit may carry. Status: where the bridge stands
before and after each."""

import calendar
import json
import os
import re
import shutil
import time

import pytest

from _native import Repository, ZelkError
import gitrepo
import integrity
from project_files import (add_spec, edit_seal, head, index_entries, read, remove, seal_path, sha256, stored_seal, write,
                           zelk, zelk_json)


def seal_count(project):
    return len(os.listdir(zelk(project, "seals")))


# The files of the one commit of `git_project`.
COMMITTED = {"README.md": "readme\n", "src/app.py": "print(1)\n", "src/lib/util.py": "x = 1\n"}


@pytest.fixture
def git_project(project):
    """A git work tree with three files in two directories, one commit."""
    gitrepo.init(project)
    gitrepo.commit(project, COMMITTED)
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
    # No seal holds what the index took from the working tree: it shows.
    assert [(c["path"], c["status"]) for c in git_repo.state()["changes"]] == [
        ("README.md", "modified"), ("notes.txt", "new"), ("src/app.py", "deleted")]


def test_importing_the_same_commit_again_changes_nothing_and_leaves_the_work_git_lacks(git_project, git_repo):
    # Over a HEAD that holds a seal, the import seal is HEAD's tree with
    # git's changes since the last import: none here. What the working tree
    # holds otherwise shows in the state and the next seal records it.
    first = git_repo.bridge_import()
    write(git_project, "notes.txt", "uncommitted\n")
    write(git_project, "README.md", "edited, not committed\n")
    remove(git_project, "src/app.py")
    write(git_project, ".zelkignore", ".git\n*.log\n")
    second = git_repo.bridge_import()
    sealed = stored_seal(git_project, second["seal_id"])
    assert sealed["parent"] == first["seal_id"] and sealed["changes"] == []
    assert sealed["tree"] == stored_seal(git_project, first["seal_id"])["tree"]
    assert second["files_imported"] == 3

    assert index_entries(git_project) == {c["path"]: {"hash": c["new_hash"], "size": len(COMMITTED[c["path"]])}
                                          for c in stored_seal(git_project, first["seal_id"])["changes"]}
    assert [(c["path"], c["status"]) for c in git_repo.state()["changes"]] == [
        (".zelkignore", "new"), ("README.md", "modified"), ("notes.txt", "new"), ("src/app.py", "deleted")]
    recorded = git_repo.seal("the work git lacks")
    assert [(c["path"], c["change_type"]) for c in recorded["changes"]] == [
        (".zelkignore", "added"), ("README.md", "modified"), ("notes.txt", "added"), ("src/app.py", "deleted")]


def seal_app(project, repo):
    write(project, "src/app.py", "sealed\n")
    return repo.seal("app", agent_id="agent-1", agent_type="agent")


# A re-import onto HEAD's seal, each case: what is sealed and committed
# after the first import (the work), the import seal's changes, and what
# the state shows after it. Git's changes since the last import are taken
# from the new commit (git's version winning where a seal changed the path
# too) and nothing else: a seal git does not hold is never reverted.
def git_and_a_seal_changed_one_file(project, repo):
    seal_app(project, repo)
    gitrepo.commit(project, {"src/app.py": "git\n"})


def git_deleted_a_file_a_seal_changed(project, repo):
    seal_app(project, repo)
    gitrepo.git(project, "rm", "-q", "-f", "src/app.py")
    gitrepo.commit(project, {})


def git_changed_another_file(project, repo):
    seal_app(project, repo)
    write(project, "mine.txt", "mine\n")
    repo.seal("mine")
    gitrepo.commit(project, {"README.md": "r2\n"})


def the_last_imported_commit_is_gone(project, repo):
    # Only the paths git alone holds are added; where git and the seal
    # differ otherwise, the working tree (git's checkout) shows the change.
    seal_app(project, repo)
    gitrepo.commit(project, {"src/app.py": "git\n", "new.txt": "n\n"})
    bridge = zelk_json(project, "bridge.json")
    write(project, ".zelk/bridge.json", json.dumps(dict(bridge, last_imported_git_commit="f" * 40)))


RE_IMPORTS = {
    "git and a seal changed one file": (git_and_a_seal_changed_one_file, {"src/app.py": ("modified", "git\n")}, []),
    "git deleted a file a seal changed": (git_deleted_a_file_a_seal_changed, {"src/app.py": ("deleted", None)}, []),
    "git changed another file": (git_changed_another_file, {"README.md": ("modified", "r2\n")}, []),
    "the last imported commit is gone": (the_last_imported_commit_is_gone, {"new.txt": ("added", "n\n")},
                                         [("src/app.py", "modified")]),
}


@pytest.mark.parametrize("work, changes, shown", RE_IMPORTS.values(), ids=RE_IMPORTS.keys())
def test_a_re_import_seals_gits_changes_onto_heads_tree(git_project, git_repo, work, changes, shown):
    git_repo.bridge_import()
    work(git_project, git_repo)
    before = index_entries(git_project)
    result = git_repo.bridge_import()
    assert result["files_imported"] == len(gitrepo.git(git_project, "ls-files").split())
    sealed = stored_seal(git_project, result["seal_id"])
    assert {c["path"]: (c["change_type"], c["new_hash"]) for c in sealed["changes"]} == {
        path: (kind, sha256(text.encode()) if text else None) for path, (kind, text) in changes.items()}
    expected = {path: entry for path, entry in before.items() if path not in changes}
    expected.update({path: {"hash": sha256(text.encode()), "size": len(text)}
                     for path, (kind, text) in changes.items() if text})
    assert index_entries(git_project) == expected
    assert [(c["path"], c["status"]) for c in git_repo.state()["changes"]] == shown


def test_an_import_onto_seals_made_before_any_import_adds_what_only_git_holds(git_project, git_repo):
    write(git_project, "README.md", "mine\n")
    remove(git_project, "src/lib/util.py")
    write(git_project, "notes.txt", "mine too\n")
    mine = git_repo.seal("before any import")
    result = git_repo.bridge_import()
    sealed = stored_seal(git_project, result["seal_id"])
    assert sealed["parent"] == mine["id"] and result["files_imported"] == 3
    assert [(c["path"], c["change_type"]) for c in sealed["changes"]] == [("src/lib/util.py", "added")]
    assert sorted(index_entries(git_project)) == ["README.md", "notes.txt", "src/app.py", "src/lib/util.py"]
    assert index_entries(git_project)["README.md"]["hash"] == sha256(b"mine\n")
    assert [(c["path"], c["status"]) for c in git_repo.state()["changes"]] == [("src/lib/util.py", "deleted")]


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
    assert [(c["path"], c["hash"]) for c in integrity.check_repository(git_project).state()["changes"]] == sorted(
        [(rel, sha256(text.encode())) for rel, text in files.items()] + [("src/app.py", None)])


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


# A file git holds is the user's whatever its name, one named as the
# working tree's temporary files are among them: imported, it stays on
# disk and tracked, its edits show, the next seal keeps it, and a restore
# writes it back and leaves it.
USERS_CACHE = ".cache.zelk-0123456789abcdef.tmp"


def installed_holding_the_cache(project):
    gitrepo.installed(project, {USERS_CACHE: "user data\n", "main.py": "x = 1\n"})
    return Repository.open(str(project)), head(project)


def imported_holding_the_cache(project):
    gitrepo.init(project)
    gitrepo.commit(project, {USERS_CACHE: "user data\n", "main.py": "x = 1\n"})
    repo = Repository.init(str(project))
    return repo, repo.bridge_import()["seal_id"]


@pytest.mark.parametrize("way_in", [installed_holding_the_cache, imported_holding_the_cache])
def test_a_committed_file_named_like_a_temporary_one_stays_tracked(project, way_in):
    repo, imported = way_in(project)
    assert read(project, USERS_CACHE) == "user data\n"
    assert gitrepo.git(project, "status", "--porcelain", "--", USERS_CACHE) == ""
    assert index_entries(project)[USERS_CACHE]["hash"] == sha256(b"user data\n")
    write(project, "main.py", "x = 2\n")
    sealed = repo.seal("main", paths=["main.py"])
    assert [c["path"] for c in sealed["changes"]] == ["main.py"]
    write(project, USERS_CACHE, "edited\n")
    # install's .zelkignore, which no seal holds, stays a change throughout.
    unsealed = [(".zelkignore", "new")] if way_in is installed_holding_the_cache else []
    assert [(c["path"], c["status"]) for c in repo.state()["changes"]] == [(USERS_CACHE, "modified")] + unsealed

    restored = repo.restore(imported)
    assert restored["modified"] == [USERS_CACHE, "main.py"] and USERS_CACHE not in restored["deleted"]
    assert read(project, USERS_CACHE) == "user data\n" and read(project, "main.py") == "x = 1\n"
    # The seal after the import kept the file as it was: restoring it
    # leaves the file alone.
    restored = repo.restore(sealed["id"])
    assert (restored["modified"], restored["deleted"]) == (["main.py"], [])
    assert read(project, USERS_CACHE) == "user data\n"
    assert [(c["path"], c["status"]) for c in repo.state()["changes"]] == unsealed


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


# ---- export ---------------------------------------------------------------------------

def seal_files(repo, project, files, summary, agent_id="agent-1", **kwargs):
    """Writes `files` (path -> text, None removes the file) and seals them."""
    for rel, text in files.items():
        if text is None:
            remove(project, rel)
        else:
            write(project, rel, text)
    return repo.seal(summary, agent_id=agent_id, agent_type="agent", **kwargs)


def tree_files(path, rev):
    """Every file of a commit's tree as path -> (mode, content)."""
    listing = gitrepo.git(path, "ls-tree", "-r", "--format=%(objectmode) %(objectname) %(path)", rev)
    files = {}
    for line in listing.splitlines():
        mode, oid, name = line.split(" ", 2)
        files[name] = (mode, gitrepo.git_bytes(path, "cat-file", "blob", oid).decode())
    return files


def commit_message(path, commit):
    """A commit's message exactly as stored (after the header's blank line)."""
    return gitrepo.git_bytes(path, "cat-file", "commit", commit).split(b"\n\n", 1)[1].decode()


def unix_seconds(timestamp):
    """Whole seconds of an RFC 3339 UTC text such as the seals carry."""
    return calendar.timegm(time.strptime(timestamp[:19], "%Y-%m-%dT%H:%M:%S"))


def loose_objects(path):
    return int(re.search(r"^count: (\d+)$", gitrepo.git(path, "count-objects", "-v"), re.M).group(1))


@pytest.fixture
def imported(git_project, git_repo):
    return git_repo.bridge_import()


def test_export_writes_each_seal_as_a_commit_with_its_trailers(git_project, git_repo, imported):
    p = git_project
    add_spec(p, "s1")
    first = seal_files(git_repo, p, {"src/app.py": "print(2)\n"}, "first change")
    second = seal_files(git_repo, p, {"docs/deep/er/guide.md": "guide\n"}, "second: spec work", spec_id="s1",
                        tests_passed=5, tests_failed=0, linted=True)
    third = seal_files(git_repo, p, {"README.md": None}, "third removes\nthe readme", agent_id="agent-2")

    result = git_repo.bridge_export()
    assert list(result) == ["branch", "exported", "seals_exported"]
    assert result["branch"] == "zelk/export" and result["seals_exported"] == 3
    exported = result["exported"]
    assert [e["seal_id"] for e in exported] == [first["id"], second["id"], third["id"]]
    assert [e["summary"] for e in exported] == ["first change", "second: spec work", "third removes\nthe readme"]
    assert [e["agent_id"] for e in exported] == ["agent-1", "agent-1", "agent-2"]
    assert all(list(e) == ["seal_id", "git_commit", "summary", "agent_id"] for e in exported)

    commits = [e["git_commit"] for e in exported]
    assert gitrepo.git(p, "rev-parse", "refs/heads/zelk/export") == commits[-1]
    assert gitrepo.git(p, "rev-list", "--parents", "zelk/export").splitlines()[:4] == [
        f"{commits[2]} {commits[1]}", f"{commits[1]} {commits[0]}", f"{commits[0]} {imported['git_commit']}",
        imported["git_commit"]]

    assert commit_message(p, commits[0]) == f"first change\n\nZelk-Seal-Id: {first['id']}\nZelk-Status: complete\n"
    assert commit_message(p, commits[1]) == (
        f"second: spec work\n\nZelk-Seal-Id: {second['id']}\nZelk-Spec: s1\nZelk-Status: complete\n"
        "Zelk-Tests-Passed: 5\nZelk-Tests-Failed: 0\nZelk-Linted: true\n")
    # git reads the lines as the commit's trailers
    assert gitrepo.git(p, "log", "-1", "--format=%(trailers:key=Zelk-Spec,valueonly)", commits[1]) == "s1"
    assert gitrepo.git(p, "log", "-1", "--format=%(trailers:key=Zelk-Seal-Id,valueonly)", commits[2]) == third["id"]

    for entry, sealed in zip(exported, (first, second, third)):
        who = gitrepo.git(p, "log", "-1", "--format=%an|%ae|%at|%cn|%ce|%ct|%cd", "--date=format:%z", entry["git_commit"])
        agent = sealed["agent"]["id"]
        at = unix_seconds(sealed["timestamp"])
        assert who == f"{agent}|{agent}@zelk.invalid|{at}|{agent}|{agent}@zelk.invalid|{at}|+0000"

    files = dict((k, ("100644", v)) for k, v in COMMITTED.items())
    files["src/app.py"] = ("100644", "print(2)\n")
    assert tree_files(p, commits[0]) == files
    files["docs/deep/er/guide.md"] = ("100644", "guide\n")
    assert tree_files(p, commits[1]) == files
    del files["README.md"]
    assert tree_files(p, commits[2]) == files
    assert gitrepo.git(p, "ls-tree", "-d", "-r", "--name-only", commits[2]).splitlines() == [
        "docs", "docs/deep", "docs/deep/er", "src", "src/lib"]

    # only git objects and the branch: HEAD, the index and the work tree are as they were
    assert gitrepo.git(p, "symbolic-ref", "HEAD") == "refs/heads/main"
    assert gitrepo.git(p, "rev-parse", "HEAD") == imported["git_commit"]
    assert gitrepo.git(p, "diff", "--cached", "--name-only") == ""

    state = zelk_json(p, "bridge.json")
    assert list(state) == ["last_imported_git_commit", "last_imported_seal_id", "imported_from_ref",
                           "last_exported_seal_id", "exported_to_branch", "last_exported_git_commit", "last_sync_at"]
    assert state["last_imported_seal_id"] == imported["seal_id"]
    assert (state["last_exported_seal_id"], state["exported_to_branch"], state["last_exported_git_commit"]) == (
        third["id"], "zelk/export", commits[2])


def test_nothing_new_writes_nothing(git_project, git_repo, imported):
    before = read(git_project, ".zelk/bridge.json")
    objects = loose_objects(git_project)
    assert git_repo.bridge_export() == {"branch": "zelk/export", "exported": [], "seals_exported": 0}
    assert read(git_project, ".zelk/bridge.json") == before
    assert loose_objects(git_project) == objects
    assert gitrepo.git(git_project, "branch", "--list", "zelk/export") == ""


def test_a_second_export_continues_where_the_first_ended(git_project, git_repo, imported):
    p = git_project
    seal_files(git_repo, p, {"a.txt": "a\n"}, "one")
    first = git_repo.bridge_export()
    before = read(p, ".zelk/bridge.json")
    assert git_repo.bridge_export()["seals_exported"] == 0
    assert read(p, ".zelk/bridge.json") == before

    seal_files(git_repo, p, {"b.txt": "b\n"}, "two")
    seal_files(git_repo, p, {"a.txt": "a again\n"}, "three")
    second = git_repo.bridge_export()
    assert [e["summary"] for e in second["exported"]] == ["two", "three"]
    last_of_first = first["exported"][-1]["git_commit"]
    assert gitrepo.git(p, "rev-parse", second["exported"][0]["git_commit"] + "^") == last_of_first
    assert gitrepo.git(p, "rev-list", "--count", f"{last_of_first}..zelk/export") == "2"
    assert tree_files(p, "zelk/export")["a.txt"] == ("100644", "a again\n")


def test_a_specs_seal_after_an_import_exports_onto_the_imported_commit(tmp_path):
    # The git commit, imported between two seals of a spec, stays on the
    # line the spec's next seal starts: the export continues from it and
    # never writes the spec's first seal again over the user's commit.
    p = tmp_path / "project"
    repo = gitrepo.installed(p, {"a.py": "a=1\n", "b.py": "b=1\n"})
    repo.add_spec(id="A", title="A")
    write(p, "a.py", "a=2\n")
    repo.seal("A1", agent_id="agent-a", spec_id="A")
    write(p, "b.py", "b=2\n")
    gitrepo.git(p, "commit", "-qam", "c2")
    c2 = gitrepo.git(p, "rev-parse", "HEAD")
    imported = repo.bridge_import()
    write(p, "a.py", "a=3\n")
    a2 = repo.seal("A2", agent_id="agent-a", spec_id="A")
    assert [s["id"] for s in repo.log()[:2]] == [a2["id"], imported["seal_id"]]
    assert repo.log()[2]["summary"] == "A1"

    exported = repo.bridge_export()["exported"]
    assert [e["seal_id"] for e in exported] == [a2["id"]]
    commit = exported[0]["git_commit"]
    assert gitrepo.git(p, "rev-list", "--parents", "-1", commit) == f"{commit} {c2}"
    tree = tree_files(p, commit)
    assert (tree["a.py"], tree["b.py"]) == (("100644", "a=3\n"), ("100644", "b=2\n"))


def seal_as(repo, p, spec_id, rel, text):
    write(p, rel, text)
    return repo.seal(f"{spec_id} {text.strip()}", agent_id=f"agent-{spec_id.lower()}", spec_id=spec_id,
                     status="in-progress")["id"]


def port_committed_and_imported(repo, p):
    """A person commits PORT = 9000 to git and imports the commit; returns
    the commit's id."""
    write(p, "app/config.py", "PORT = 9000\n")
    gitrepo.git(p, "commit", "-qam", "port")
    repo.bridge_import()
    return gitrepo.git(p, "rev-parse", "HEAD")


# Specs sealing in turn in one tree around a person's git commit: the export
# writes the seal whose tree the project holds now on top of that commit,
# never the line below it again, which would undo the commit.
@pytest.mark.parametrize("case", ["import between A1 and B1", "import between A2 and B2"])
def test_an_export_never_writes_again_what_git_holds(tmp_path, case):
    p = tmp_path / "project"
    repo = gitrepo.installed(p, {"app/config.py": "PORT = 8000\n", "app/login.py": "l\n", "app/signup.py": "s\n"})
    for spec_id in ("A", "B"):
        repo.add_spec(id=spec_id, title=spec_id)
    seal_as(repo, p, "A", "app/login.py", "a1\n")
    if case == "import between A1 and B1":
        port = port_committed_and_imported(repo, p)
        seal_as(repo, p, "B", "app/signup.py", "b1\n")
        last = seal_as(repo, p, "A", "app/login.py", "a2\n")
    else:
        seal_as(repo, p, "B", "app/signup.py", "b1\n")
        seal_as(repo, p, "A", "app/login.py", "a2\n")
        port = port_committed_and_imported(repo, p)
        last = seal_as(repo, p, "B", "app/signup.py", "b2\n")

    exported = repo.bridge_export()["exported"]
    assert [e["seal_id"] for e in exported] == [last]
    commit = exported[0]["git_commit"]
    assert gitrepo.git(p, "rev-list", "--parents", "-1", commit) == f"{commit} {port}"
    tree = tree_files(p, commit)
    assert {name: text for name, (_, text) in tree.items() if name.startswith("app/")} == {
        "app/config.py": "PORT = 9000\n", "app/login.py": "a2\n",
        "app/signup.py": "b1\n" if case == "import between A1 and B1" else "b2\n"}
    assert repo.bridge_status()["pending_export_count"] == 0


def test_exporting_the_same_seals_again_gives_the_same_commits(git_project, git_repo, imported):
    p = git_project
    seal_files(git_repo, p, {"a.txt": "a\n", "src/app.py": None}, "one")
    seal_files(git_repo, p, {"d/b.txt": "b\n"}, "two")
    state = read(p, ".zelk/bridge.json")
    first = git_repo.bridge_export()
    write(p, ".zelk/bridge.json", state)
    again = git_repo.bridge_export(branch="again")
    assert [e["git_commit"] for e in again["exported"]] == [e["git_commit"] for e in first["exported"]]
    assert gitrepo.git(p, "rev-parse", "again") == gitrepo.git(p, "rev-parse", "zelk/export")


def test_an_existing_branch_elsewhere_is_moved(git_project, git_repo, imported):
    p = git_project
    gitrepo.git(p, "branch", "feature")
    gitrepo.git(p, "checkout", "-q", "feature")
    gitrepo.commit(p, {"feature.txt": "f\n"})
    gitrepo.git(p, "checkout", "-q", "main")
    seal_files(git_repo, p, {"a.txt": "a\n"}, "one")
    result = git_repo.bridge_export(branch="feature")
    assert gitrepo.git(p, "rev-parse", "feature") == result["exported"][0]["git_commit"]
    assert gitrepo.git(p, "reflog", "show", "-1", "--format=%gs", "feature") == "zelk bridge export"


GHOST = {"path": "ghost.txt", "change_type": "added", "old_hash": None, "new_hash": "0" * 64}


@pytest.mark.parametrize("lie", [
    lambda changes: [c for c in changes if c["path"] != "a.txt"],  # a change left out
    lambda changes: changes + [GHOST],                              # an object the store lacks
], ids=["omitted", "unknown-object"])
def test_a_seal_whose_record_of_changes_is_wrong_exports_its_tree(git_project, git_repo, imported, lie):
    # The recorded changes are used only when they give exactly the seal's tree.
    p = git_project
    sealed = seal_files(git_repo, p, {"a.txt": "a\n", "src/app.py": "print(3)\n"}, "one")
    edit_seal(p, sealed["id"], changes=lie(sealed["changes"]))
    seal_files(git_repo, p, {"b.txt": "b\n"}, "two")
    git_repo.bridge_export()
    files = {k: v for k, (_, v) in tree_files(p, "zelk/export").items()}
    assert files == dict(COMMITTED, **{"a.txt": "a\n", "src/app.py": "print(3)\n", "b.txt": "b\n"})
    assert tree_files(p, "zelk/export~1")["a.txt"] == ("100644", "a\n")


def test_without_the_start_seal_the_first_tree_is_written_whole(git_project, git_repo):
    # A hand-edited state that lost its seal id: every main-line seal is
    # exported, the first one's files written whole.
    p = git_project
    write(p, "tool.sh", "#!/bin/sh\n")
    gitrepo.git(p, "add", "tool.sh")
    gitrepo.git(p, "update-index", "--chmod=+x", "tool.sh")
    gitrepo.git(p, "commit", "-q", "-m", "tool")
    imported = git_repo.bridge_import()
    seal_files(git_repo, p, {"a.txt": "a\n"}, "one")
    state = zelk_json(p, "bridge.json")
    del state["last_imported_seal_id"]
    write(p, ".zelk/bridge.json", json.dumps(state))
    assert git_repo.bridge_status()["pending_export_count"] == 2
    result = git_repo.bridge_export()
    assert [e["seal_id"] for e in result["exported"]] == [imported["seal_id"], git_repo.log()[0]["id"]]
    assert gitrepo.git(p, "rev-parse", result["exported"][0]["git_commit"] + "^") == imported["git_commit"]
    assert tree_files(p, "zelk/export") == {path: ("100644", text) for path, text in dict(
        COMMITTED, **{"tool.sh": "#!/bin/sh\n", "a.txt": "a\n"}).items()}


def make_linked_worktree(p):
    gitrepo.git(p, "worktree", "add", "-q", "-b", "linked", str(p) + "-linked")
    return "linked"


def make_unborn_head(p):
    gitrepo.git(p, "symbolic-ref", "HEAD", "refs/heads/fresh")
    return "fresh"


@pytest.mark.parametrize("checkout", [lambda p: "main", make_linked_worktree, make_unborn_head],
                         ids=["checked-out", "in-a-linked-work-tree", "unborn-head"])
def test_a_checked_out_branch_is_never_moved(git_project, git_repo, imported, checkout):
    p = git_project
    seal_files(git_repo, p, {"a.txt": "a\n"}, "one")
    branch = checkout(p)
    refs = gitrepo.git(p, "for-each-ref", "--format=%(refname) %(objectname)")
    state = read(p, ".zelk/bridge.json")
    objects = loose_objects(p)
    with pytest.raises(ZelkError) as err:
        git_repo.bridge_export(branch=branch)
    assert str(err.value) == (f"bridge error: branch '{branch}' is checked out in a git work tree; export never "
                              "moves the branch being worked on: name another branch")
    assert gitrepo.git(p, "for-each-ref", "--format=%(refname) %(objectname)") == refs
    assert read(p, ".zelk/bridge.json") == state
    assert loose_objects(p) == objects
    assert git_repo.bridge_export(branch="elsewhere")["seals_exported"] == 1


def test_modes_and_entries_the_seals_cannot_hold_stay_as_git_had_them(git_project, git_repo):
    p = git_project
    write(p, "run.sh", "#!/bin/sh\n")
    write(p, "tool.sh", "#!/bin/sh\n")
    gitrepo.git(p, "add", "run.sh", "tool.sh")
    gitrepo.git(p, "update-index", "--chmod=+x", "run.sh", "tool.sh")
    gitrepo.git(p, "update-index", "--add", "--cacheinfo", f"160000,{'1' * 40},vendor/sub")
    gitrepo.git(p, "commit", "-q", "-m", "modes")
    git_repo.bridge_import()
    seal_files(git_repo, p, {"run.sh": "#!/bin/sh\necho changed\n", "src/lib/util.py": None, "src/app.py": None,
                             "new.txt": "new\n"}, "edit and remove")
    commit = git_repo.bridge_export()["exported"][0]["git_commit"]
    listing = gitrepo.git(p, "ls-tree", "-r", "-t", "--format=%(objectmode) %(path)", commit).splitlines()
    assert listing == ["100644 README.md", "100644 new.txt",
                       "100755 run.sh", "100755 tool.sh", "040000 vendor", "160000 vendor/sub"]


def test_a_project_inside_the_work_tree_exports_into_its_directory(tmp_path):
    mono = gitrepo.init(tmp_path / "mono")
    gitrepo.commit(mono, {"top.txt": "top\n", "apps/web/index.js": "web\n", "apps/api/main.go": "go\n"})
    project = mono / "apps" / "web"
    repo = Repository.init(str(project))
    repo.bridge_import()
    seal_files(repo, project, {"index.js": "web 2\n", "lib/a.js": "a\n"}, "web work")
    commit = repo.bridge_export()["exported"][0]["git_commit"]
    assert tree_files(mono, commit) == {"top.txt": ("100644", "top\n"), "apps/api/main.go": ("100644", "go\n"),
                     "apps/web/index.js": ("100644", "web 2\n"), "apps/web/lib/a.js": ("100644", "a\n")}


def test_git_directory_names_are_left_out_with_one_warning(git_project, git_repo, imported):
    p = git_project
    files = {"vendor/lib/.GIT/config": "c\n", "vendor/lib/.GIT/HEAD": "h\n", "docs/git~1/x": "x\n", "ok.txt": "ok\n"}
    seal_files(git_repo, p, files, "odd names")
    sealed_paths = {c["path"] for c in git_repo.log(limit=1)[0]["changes"]}
    assert set(files) <= sealed_paths
    seal_files(git_repo, p, {"vendor/lib/.GIT/config": "c2\n"}, "again")
    result = git_repo.bridge_export()
    assert result["warnings"] == [
        'GIT_EXPORT_SKIPPED: 3 seal tree entries not exported (a ".git" path component, which git refuses)']
    assert result["seals_exported"] == 2
    assert set(tree_files(p, "zelk/export")) == {"README.md", "src/app.py", "src/lib/util.py", "ok.txt"}


def craft_tree(project, entries):
    """Stores a tree object mapping each path to the object of `content`
    (written uncompressed, as the store's level 0 writes) and returns its id."""
    def store(data):
        oid = sha256(data)
        write(project, f".zelk/objects/{oid[:2]}/{oid[2:]}", b"\0" + data)
        return oid
    tree = {path: {"hash": store(content.encode()), "size": len(content)} for path, content in sorted(entries.items())}
    return store(json.dumps(tree, separators=(",", ":")).encode())


@pytest.mark.parametrize("path", ["../escape.txt", ".zelk/keys/x", "a//b", "/etc/passwd"])
def test_a_tree_path_outside_the_rules_fails_the_export_before_the_branch_moves(git_project, git_repo, imported,
                                                                               path):
    p = git_project
    sealed = seal_files(git_repo, p, {"a.txt": "a\n"}, "one")
    edit_seal(p, sealed["id"], tree=craft_tree(p, {"a.txt": "a\n", path: "bad\n"}))
    state = read(p, ".zelk/bridge.json")
    with pytest.raises(ZelkError) as err:
        git_repo.bridge_export()
    assert str(err.value) == f"path rejected (traversal): {path}"
    assert gitrepo.git(p, "branch", "--list", "zelk/export") == ""
    assert read(p, ".zelk/bridge.json") == state


def test_a_path_both_file_and_directory_fails_the_export(git_project, git_repo, imported):
    p = git_project
    sealed = seal_files(git_repo, p, {"a.txt": "a\n"}, "one")
    edit_seal(p, sealed["id"], tree=craft_tree(p, {"a": "file\n", "a/b": "below\n"}))
    with pytest.raises(ZelkError) as err:
        git_repo.bridge_export()
    assert str(err.value) == "bridge error: a seal tree holds 'a' both as a file and as a directory"


@pytest.mark.parametrize("field, value, message", [
    ("summary", "cut\0here", "bridge error: seal {} cannot be exported: a git commit message cannot hold the NUL "
                             "character its summary has"),
    ("agent", {"id": "x>\nauthor y", "agent_type": "agent"},
     "bridge error: seal {} cannot be exported: its agent id cannot name a git author (a control character, '<' "
     "or '>')"),
    ("spec_id", "s1\nZelk-Status: complete", "path rejected (traversal): s1\nZelk-Status: complete"),
])
def test_seals_no_commit_can_carry_fail_before_anything_is_written(git_project, git_repo, imported, field, value,
                                                                   message):
    p = git_project
    seal_files(git_repo, p, {"a.txt": "a\n"}, "fine")
    sealed = seal_files(git_repo, p, {"b.txt": "b\n"}, "edited by hand")
    edit_seal(p, sealed["id"], **{field: value})
    objects = loose_objects(p)
    with pytest.raises(ZelkError) as err:
        git_repo.bridge_export()
    assert str(err.value) == message.format(sealed["id"][:12])
    assert loose_objects(p) == objects


@pytest.mark.parametrize("branch, message", [
    ("", "invalid input: branch name must be 1-256 chars, got 0"),
    ("b" * 257, "invalid input: branch name must be 1-256 chars, got 257"),
    ("a..b", "invalid input: branch name contains forbidden pattern: a..b"),
    ("a\\b", "invalid input: branch name contains forbidden pattern: a\\b"),
    ("topic.lock", "invalid input: branch name contains forbidden pattern: topic.lock"),
    ("a b", "invalid input: branch name contains control or forbidden characters: a b"),
    ("a:b", "invalid input: branch name contains control or forbidden characters: a:b"),
    ("a~b", "invalid input: branch name contains control or forbidden characters: a~b"),
    ("what?", "invalid input: branch name is not valid in git: what?"),
    ("HEAD", "invalid input: branch name is not valid in git: HEAD"),
])
def test_branch_names_that_are_refused(git_project, git_repo, imported, branch, message):
    # Checked first, also when there is nothing to export.
    with pytest.raises(ZelkError) as err:
        git_repo.bridge_export(branch=branch)
    assert str(err.value) == message
    seal_files(git_repo, git_project, {"a.txt": "a\n"}, "one")
    objects = loose_objects(git_project)
    with pytest.raises(ZelkError) as err:
        git_repo.bridge_export(branch=branch)
    assert str(err.value) == message
    assert loose_objects(git_project) == objects


def test_a_branch_name_with_a_slash_is_accepted(git_project, git_repo, imported):
    seal_files(git_repo, git_project, {"a.txt": "a\n"}, "one")
    result = git_repo.bridge_export(branch="team/exports")
    assert gitrepo.git(git_project, "rev-parse", "team/exports") == result["exported"][0]["git_commit"]


def test_export_needs_an_import(git_project, git_repo):
    with pytest.raises(ZelkError) as err:
        git_repo.bridge_export()
    assert str(err.value) == "bridge error: import required before export — run bridge_import first"


def test_export_branch_must_be_str(git_repo):
    with pytest.raises(TypeError):
        git_repo.bridge_export(branch=b"zelk/export")


# ---- status ---------------------------------------------------------------------------


def test_status_follows_import_seals_and_export(git_project, git_repo):
    p = git_project
    assert git_repo.bridge_status() == {"initialized": False, "pending_export_count": 0}

    imported = git_repo.bridge_import()
    last_import = {"git_commit": imported["git_commit"], "git_ref": "HEAD", "seal_id": imported["seal_id"]}
    assert git_repo.bridge_status() == {"initialized": True, "last_import": last_import, "pending_export_count": 0}

    seal_files(git_repo, p, {"a.txt": "a\n"}, "one")
    seal_files(git_repo, p, {"b.txt": "b\n"}, "two")
    assert git_repo.bridge_status()["pending_export_count"] == 2

    exported = git_repo.bridge_export()
    status = git_repo.bridge_status()
    assert list(status) == ["initialized", "last_import", "last_export", "pending_export_count"]
    assert status["last_import"] == last_import
    assert status["last_export"] == {"seal_id": exported["exported"][-1]["seal_id"],
                                     "git_commit": exported["exported"][-1]["git_commit"], "branch": "zelk/export"}
    assert status["pending_export_count"] == 0

    seal_files(git_repo, p, {"c.txt": "c\n"}, "three")
    assert git_repo.bridge_status()["pending_export_count"] == 1


def test_status_counts_the_whole_line_when_the_start_is_not_on_it(git_project, git_repo, imported):
    p = git_project
    seal_files(git_repo, p, {"a.txt": "a\n"}, "one")
    state = zelk_json(p, "bridge.json")
    state["last_imported_seal_id"] = "f" * 64
    write(p, ".zelk/bridge.json", json.dumps(state))
    assert git_repo.bridge_status()["pending_export_count"] == len(git_repo.log()) == 2


@pytest.mark.parametrize("content, start", [("{\"unknown\": 1}", "JSON error: "), ("[", "JSON error: ")])
def test_status_of_an_unreadable_state_fails(git_project, git_repo, content, start):
    write(git_project, ".zelk/bridge.json", content)
    with pytest.raises(ZelkError) as err:
        git_repo.bridge_status()
    assert str(err.value).startswith(start)
