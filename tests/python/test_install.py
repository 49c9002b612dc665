"""One-call installation through `_native`: a fresh or existing project,
with or without git, the git HEAD imported once and again when it moves,
a project inside a larger git work tree, and the git states that must be
reported rather than raised."""

import os

import pytest

from _native import Repository, ZelkError
import gitrepo
from project_files import edit, index_entries, read, remove, sha256, stored_seal, write, zelk, zelk_json

OPERATIONS = ["zelk context", "zelk state", "zelk seal --summary '...'", "zelk log", "zelk diff"]
NO_FRAMEWORKS = [
    {"framework": "claude-code", "detected": False, "indicators": []},
    {"framework": "codex", "detected": False, "indicators": []},
]


def seal_ids(project):
    return sorted(name[:-5] for name in os.listdir(zelk(project, "seals")))


def install(project):
    return Repository.install(str(project))


# ---- without git --------------------------------------------------------------


def test_empty_directory(project):
    result = install(project)
    assert result == {
        "initialized": True,
        "git_detected": False,
        "git_imported": False,
        "repo_root": os.path.realpath(str(project)),
        "zelkignore_created": True,
        "already_imported": False,
        "reimported": False,
        "tracked_files": 0,
        "available_operations": OPERATIONS,
        "frameworks_detected": NO_FRAMEWORKS,
    }
    assert os.path.isfile(os.path.join(str(project), ".zelkignore"))
    Repository.open(str(project))


def test_existing_project_is_opened_not_initialized(project):
    Repository.init(str(project))
    write(project, ".zelkignore", "mine\n")
    write(project, "CLAUDE.md", "# notes\n")
    result = install(project)
    assert result["initialized"] is False
    assert result["zelkignore_created"] is False
    assert result["frameworks_detected"][0] == {"framework": "claude-code", "detected": True,
                                                "indicators": ["CLAUDE.md"]}
    assert read(project, ".zelkignore") == "mine\n"


@pytest.mark.parametrize("link_to", ["elsewhere/.zelkignore", "../outside-ignore"])
def test_zelkignore_that_is_a_link_is_the_users_file(project, link_to):
    # Dangling or not, a link at the path is left alone: never replaced by
    # a plain file, never written through.
    os.symlink(link_to, os.path.join(str(project), ".zelkignore"))
    assert install(project)["zelkignore_created"] is False
    assert os.readlink(os.path.join(str(project), ".zelkignore")) == link_to
    assert not os.path.exists(os.path.join(str(project), ".zelkignore"))
    assert sorted(os.listdir(str(project))) == [".zelk", ".zelkignore"]


def test_install_after_an_unfinished_one_initializes_again(project):
    # What a kill in the middle of the first install's initialization
    # leaves: everything but the version record.
    Repository.init(str(project))
    remove(project, ".zelk/version.toml")
    result = install(project)
    assert (result["initialized"], result["zelkignore_created"]) == (True, True)
    assert Repository.open(str(project)).version_info()["schema_version"] == 2


def test_install_migrates_an_old_layout_instead_of_initializing(project, capsys):
    write(project, ".zelk/objects/ab/cdef", "kept")
    result = install(project)
    assert result["initialized"] is False
    assert "migrating .zelk schema v0" in capsys.readouterr().err
    assert read(project, ".zelk/objects/ab/cdef") == "kept"


def test_a_path_that_is_not_a_directory_raises(project):
    target = os.path.join(str(project), "file")
    write(project, "file", "x")
    with pytest.raises(ZelkError):
        Repository.install(target)
    with pytest.raises(TypeError):
        Repository.install(b"/tmp")


def test_the_empty_path_is_the_current_directory_in_every_step(tmp_path, monkeypatch):
    # As for init: "" is where the call runs. Both directories hold a git
    # checkout with a .gitignore, so every step has something to read there.
    here, twin = tmp_path / "here", tmp_path / "twin"
    for path in (here, twin):
        gitrepo.init(path)
        gitrepo.commit(path, {"app.py": "print(1)\n", ".gitignore": "*.log\n"})
    monkeypatch.chdir(here)
    result = Repository.install("")
    expected = install(twin)
    expected["repo_root"] = os.path.realpath(str(here))
    assert result.pop("git_head_short") == gitrepo.git(here, "rev-parse", "HEAD")[:12]
    expected.pop("git_head_short")
    del result["imported_seal_id"], expected["imported_seal_id"]  # commits and seals of two projects
    assert result == expected and result["git_imported"] and result["initialized"]
    assert read(here, ".zelkignore") == read(twin, ".zelkignore")
    assert sorted(index_entries(here)) == sorted(index_entries(twin))
    assert Repository.install("")["already_imported"] is True


@pytest.mark.parametrize("make_gitignore, imported", [
    (lambda p: write(p, ".gitignore", "build/\n*.log\n"), True),
    (lambda p: os.makedirs(os.path.join(str(p), ".gitignore")), False),   # cannot be read as a file
    (lambda p: write(p, ".gitignore", b"\xff\xfe not text\n"), False),
])
def test_zelkignore_from_the_template_and_gitignore(project, make_gitignore, imported):
    make_gitignore(project)
    assert install(project)["zelkignore_created"] is True
    text = read(project, ".zelkignore")
    assert "# --- zelk defaults ---" in text
    assert ("*.log" in text) is imported


# ---- with git -------------------------------------------------------------------


@pytest.fixture
def git_project(project):
    gitrepo.init(project)
    gitrepo.commit(project, {"README.md": "readme\n", "src/app.py": "print(1)\n"})
    return project


def test_git_repository_is_imported(git_project):
    commit_id = gitrepo.git(git_project, "rev-parse", "HEAD")
    result = install(git_project)
    assert list(result) == [
        "initialized", "git_detected", "git_imported", "imported_seal_id", "imported_files", "repo_root",
        "git_branch", "git_head_short", "git_dirty", "git_dirty_count", "zelkignore_created",
        "already_imported", "reimported", "tracked_files", "available_operations", "frameworks_detected"]
    assert result["git_detected"] and result["git_imported"] and not result["reimported"]
    assert result["imported_files"] == 2
    assert result["git_branch"] == "main"
    assert result["git_head_short"] == commit_id[:12]
    # `.zelk/` and `.zelkignore` are new to git
    assert result["git_dirty"] is True and result["git_dirty_count"] > 0
    assert result["tracked_files"] == 3  # the two files and .zelkignore

    sealed = stored_seal(git_project, result["imported_seal_id"])
    assert sealed["agent"] == {"id": "zelk-bridge", "agent_type": "agent"}
    assert [c["path"] for c in sealed["changes"]] == ["README.md", "src/app.py"]
    state = zelk_json(git_project, "bridge.json")
    assert state["last_imported_git_commit"] == commit_id
    assert state["last_imported_seal_id"] == result["imported_seal_id"]
    assert state["imported_from_ref"] == "HEAD"


def test_same_head_is_not_imported_twice(git_project):
    first = install(git_project)
    again = install(git_project)
    assert again["initialized"] is False
    assert again["git_imported"] is False and again["already_imported"] is True
    assert again["import_skipped_reason"] == f"already synced at {first['git_head_short']}"
    assert again["imported_seal_id"] == first["imported_seal_id"]
    assert "imported_files" not in again
    assert seal_ids(git_project) == [first["imported_seal_id"]]


def test_a_new_commit_is_imported_again(git_project):
    first = install(git_project)
    gitrepo.commit(git_project, {"src/new.py": "new\n"})
    again = install(git_project)
    assert again["git_imported"] and again["reimported"] and not again["already_imported"]
    assert again["imported_files"] == 3
    assert "import_skipped_reason" not in again
    sealed = stored_seal(git_project, again["imported_seal_id"])
    assert sealed["parent"] == first["imported_seal_id"]


def test_a_re_import_keeps_a_spec_seals_change_git_lacks(project):
    # git changed README.md alone since the first import: the import seal
    # is the spec's tree with git's README.md, so the spec's "a = 1" stays
    # sealed and nothing is left to show.
    gitrepo.init(project)
    gitrepo.commit(project, {"a.py": "a = 0\n", "README.md": "v0\n"})
    install(project)
    repo = Repository.open(str(project))
    repo.add_spec(id="a", title="a")
    write(project, "a.py", "a = 1\n")
    repo.seal("a", agent_id="agent-a", agent_type="agent", spec_id="a")
    gitrepo.commit(project, {"README.md": "v1\n"}, "lead")
    again = install(project)
    assert again["reimported"] is True and again["imported_files"] == 2

    sealed = stored_seal(project, again["imported_seal_id"])
    assert [(c["path"], c["change_type"]) for c in sealed["changes"]] == [("README.md", "modified")]
    assert repo.state()["changes"] == [] and repo.diff()["files"] == []
    assert index_entries(project)["a.py"]["size"] == len("a = 1\n")
    write(project, "README.md", "scratch\n")
    assert repo.restore(again["imported_seal_id"])["modified"] == ["README.md"]
    assert (read(project, "a.py"), read(project, "README.md")) == ("a = 1\n", "v1\n")


def test_detached_head_imports_without_a_branch(git_project):
    gitrepo.commit(git_project, {"b.txt": "b\n"})
    gitrepo.git(git_project, "checkout", "-q", "--detach", "HEAD~1")
    result = install(git_project)
    assert "git_branch" not in result
    assert result["git_imported"] and result["imported_files"] == 2


def test_subproject_imports_only_its_own_files(tmp_path):
    mono = gitrepo.init(tmp_path / "mono")
    gitrepo.commit(mono, {"top.txt": "top\n", "apps/web/index.js": "web\n", "apps/web/lib/a.js": "a\n",
                          "apps/webby/other.js": "sibling\n", "apps/api/main.go": "api\n"})
    project = mono / "apps" / "web"
    result = install(project)
    assert result["git_detected"] and result["git_imported"]
    assert result["imported_files"] == 2
    sealed = stored_seal(project, result["imported_seal_id"])
    assert [c["path"] for c in sealed["changes"]] == ["index.js", "lib/a.js"]
    entries = index_entries(project)
    assert sorted(entries) == [".zelkignore", "index.js", "lib/a.js"]


# ---- git states reported, not raised ---------------------------------------------------


def test_empty_repository_reports_the_failed_import(project):
    gitrepo.init(project)
    result = install(project)
    assert result["git_detected"] is True and result["git_imported"] is False
    assert "git_branch" not in result and "git_head_short" not in result
    assert result["import_error"].startswith("git error: cannot resolve 'HEAD': ")
    assert result["import_skipped_reason"] == "import failed: " + result["import_error"]
    assert not os.path.exists(zelk(project, "bridge.json"))


def test_unresolvable_head_after_an_import(git_project):
    first = install(git_project)
    gitrepo.git(git_project, "symbolic-ref", "HEAD", "refs/heads/unborn")
    result = install(git_project)
    assert result["git_imported"] is False and result["already_imported"] is False
    assert result["import_skipped_reason"] == (
        f"previous import from {first['git_head_short']} but cannot resolve current HEAD")
    assert "import_error" not in result


def test_bare_repository_is_reported_not_imported(tmp_path):
    source = gitrepo.init(tmp_path / "source")
    gitrepo.commit(source, {"a.txt": "a\n"})
    project = tmp_path / "bare"
    gitrepo.git(tmp_path, "clone", "-q", "--bare", str(source), str(project))
    result = install(project)
    assert result["git_detected"] is True and result["git_imported"] is False
    assert result["import_error"] == "bridge error: the git repository is bare: it has no work tree to import from"
    assert result["git_dirty_count"] == 0


def test_unreadable_bridge_state_raises(git_project):
    install(git_project)
    write(git_project, ".zelk/bridge.json", '{"unknown_key": 1}')
    with pytest.raises(ZelkError) as err:
        install(git_project)
    assert str(err.value).startswith("JSON error: ")


def test_failed_re_import_is_reported_and_keeps_the_previous_state(git_project):
    first = install(git_project)
    gitrepo.commit(git_project, {"later.txt": "later\n"})
    seals = zelk(git_project, "seals")
    for name in os.listdir(seals):
        os.remove(os.path.join(seals, name))
    os.rmdir(seals)
    write(git_project, ".zelk/seals", "")  # the seal file can no longer be written
    result = install(git_project)
    assert result["git_imported"] is False and result["reimported"] is False
    assert result["import_error"].startswith("I/O error: ")
    assert result["import_skipped_reason"] == (
        f"re-import failed (prev: {first['git_head_short']}): {result['import_error']}")
    assert zelk_json(git_project, "bridge.json")["last_imported_seal_id"] == first["imported_seal_id"]


# ---- what no seal holds is a change ----------------------------------------------


def changes_of(sealed):
    return {c["path"]: (c["change_type"], c["new_hash"]) for c in sealed["changes"]}


@pytest.mark.parametrize("spec_id", [None, "a"], ids=["plain seal", "spec seal"])
def test_files_the_first_import_indexed_are_changes_until_a_seal_records_them(project, spec_id):
    gitrepo.init(project)
    gitrepo.commit(project, {"README.md": "readme\n"})
    write(project, "notes.txt", "my notes\n")
    install(project)
    repo = Repository.open(str(project))
    assert [(c["path"], c["status"], c["hash"]) for c in repo.state()["changes"]] == [
        (".zelkignore", "new", sha256(read(project, ".zelkignore").encode())),
        ("notes.txt", "new", sha256(b"my notes\n"))]
    assert [(f["path"], f["change_type"]) for f in repo.diff()["files"]] == [
        (".zelkignore", "added"), ("notes.txt", "added")]

    if spec_id:
        repo.add_spec(id=spec_id, title=spec_id)
    write(project, "a.txt", "a\n")
    sealed = repo.seal("a", agent_id="agent-a", agent_type="agent", spec_id=spec_id)
    assert changes_of(sealed) == {".zelkignore": ("added", sha256(read(project, ".zelkignore").encode())),
                                  "a.txt": ("added", sha256(b"a\n")),
                                  "notes.txt": ("added", sha256(b"my notes\n"))}
    assert repo.state()["changes"] == []


# After an install over uncommitted work (README.md edited, notes.txt new),
# what the working tree then holds at a path the index holds and the import
# seal does not, or holds otherwise: the state counts it from the seal's
# tree, with the working tree's hash, and the seal records just that.
EDITED = ("README.md", "modified", sha256(b"edited, not committed\n"))
NOTES = ("notes.txt", "new", sha256(b"my notes\n"))
WORK_ON_UNSEALED_PATHS = {
    "nothing more": ({}, [EDITED, NOTES]),
    "notes edited again": ({"notes.txt": "edited\n"}, [EDITED, ("notes.txt", "new", sha256(b"edited\n"))]),
    "notes removed": ({"notes.txt": None}, [EDITED]),
    "README back at git's version": ({"README.md": "readme\n"}, [NOTES]),
    "README edited once more": ({"README.md": "third\n"}, [("README.md", "modified", sha256(b"third\n")), NOTES]),
}
CHANGE_TYPE = {"new": "added", "modified": "modified", "deleted": "deleted"}


def installed_over_uncommitted_work(project):
    gitrepo.init(project)
    gitrepo.commit(project, {"README.md": "readme\n"})
    edit(project, {"README.md": "edited, not committed\n", "notes.txt": "my notes\n"})
    install(project)
    remove(project, ".zelkignore")  # indexed, never sealed: no change once gone
    return Repository.open(str(project))


@pytest.mark.parametrize("work", WORK_ON_UNSEALED_PATHS.values(), ids=WORK_ON_UNSEALED_PATHS.keys())
@pytest.mark.parametrize("paths", [None, ["README.md", "notes.txt"]], ids=["full seal", "selective seal"])
def test_a_path_no_seal_holds_is_counted_from_heads_tree(project, work, paths):
    repo = installed_over_uncommitted_work(project)
    files, expected = work
    edit(project, files)
    assert [(c["path"], c["status"], c["hash"]) for c in repo.state()["changes"]] == expected
    assert [f["path"] for f in repo.diff()["files"]] == [path for path, _, _ in expected]
    sealed = repo.seal("the work git lacks", paths=paths)
    assert changes_of(sealed) == {path: (CHANGE_TYPE[status], hash) for path, status, hash in expected}
    assert repo.state()["changes"] == []


def test_a_selective_seal_leaves_an_unselected_path_no_seal_holds_for_later(project):
    repo = installed_over_uncommitted_work(project)
    sealed = repo.seal("the readme", paths=["README.md"])
    assert changes_of(sealed) == {"README.md": ("modified", EDITED[2])}
    assert "notes.txt" not in index_entries(project)
    assert [(c["path"], c["status"], c["hash"]) for c in repo.state()["changes"]] == [NOTES]
    assert changes_of(repo.seal("the notes")) == {"notes.txt": ("added", NOTES[2])}


def test_a_re_import_seals_gits_changes_onto_heads_tree(project):
    gitrepo.init(project)
    gitrepo.commit(project, {"a.py": "a = 0\n", "b.py": "b = 0\n"})
    install(project)
    repo = Repository.open(str(project))
    repo.add_spec(id="a", title="a")
    repo.add_spec(id="b", title="b")
    write(project, "b.py", "b = 1\n")
    b1 = repo.seal("b", agent_id="agent-b", agent_type="agent", spec_id="b")
    b1_tree = index_entries(project)
    write(project, "a.py", "a = 1\n")
    repo.seal("a", agent_id="agent-a", agent_type="agent", spec_id="a")
    repo.restore(b1["id"])  # the lead looks at b's work
    gitrepo.commit(project, {"c.txt": "lead\n"}, "lead")
    again = install(project)
    assert again["reimported"] is True and again["imported_files"] == 3

    sealed = stored_seal(project, again["imported_seal_id"])
    assert changes_of(sealed) == {"c.txt": ("added", sha256(b"lead\n"))}
    # Its tree is b1's with c.txt: b's "b = 1" and the ignore file kept.
    assert [(f["path"], f["change_type"]) for f in repo.diff_seals(b1["id"], sealed["id"])["files"]] == [
        ("c.txt", "added")]
    assert index_entries(project) == dict(b1_tree, **{"c.txt": {"hash": sha256(b"lead\n"), "size": 5}})
    assert ".zelkignore" in b1_tree and read(project, "b.py") == "b = 1\n"
    assert repo.state()["changes"] == []


# ---- the README's example -------------------------------------------------------

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def readme_example():
    """The Python block of the README, as a newcomer would copy it."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    start = text.index("```python\n") + len("```python\n")
    return text[start : text.index("```", start)]


def test_the_readme_example_runs_on_a_git_checkout(project, capsys):
    gitrepo.init(project)
    gitrepo.commit(project, {"app.py": "print(1)\n"})
    code = readme_example().replace("path/to/project", str(project))
    exec(compile(code, README, "exec"), {})
    assert "not a zelk repository" in capsys.readouterr().out
    assert read(project, "login.py") == "def login():\n    return True\n"
    assert read(project, "signup.py") == "def signup():\n    return True\n"
