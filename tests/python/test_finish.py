"""Finishing completed specs into git commits through `_native`: dry runs,
one commit or one per spec, what each spec's file scope takes, what stays
out of every commit, and the user's own staging left as it was. Checked
against the repository with the git command line."""

import pytest

import gitrepo
import named_roads
from _native import Repository, ZelkError
from gitrepo import git
from project_files import add_spec, read, remove, write, zelk_json

DEFAULT_MESSAGE = "zelk: commit completed specs"


@pytest.fixture
def project_git(project):
    """A git repository with a local identity and one commit, initialized
    for zelk; returns the open handle."""
    gitrepo.init(project)
    git(project, "config", "user.name", "Finisher")
    git(project, "config", "user.email", "finisher@example.com")
    gitrepo.commit(project, {"keep.txt": "keep\n", "old/gone.txt": "gone\n", "src/a.py": "a\n"}, "base")
    return Repository.init(str(project))


def complete(project, spec_id, **fields):
    add_spec(project, spec_id, status="complete", **fields)


def files_of(project, rev):
    return sorted(git(project, "show", "--name-status", "--format=", rev).splitlines())


def tracked(project):
    return git(project, "ls-tree", "-r", "--name-only", "HEAD").splitlines()


def committed(project, spec_id):
    record = zelk_json(project, f"specs/{spec_id}.json")
    return record.get("commit_state", "uncommitted"), record.get("commit_hash")


# ---- without git --------------------------------------------------------------


def test_nothing_committable_needs_no_git(repo, project):
    add_spec(project, "open")
    complete(project, "done", commit_state="committed")
    for dry in (False, True):
        assert repo.finish(dry_run=dry) == {"commits": [], "strategy": "single", "dry_run": dry, "specs_finished": 0}
    assert repo.finish("per-spec", specs=["nope"])["commits"] == []


@pytest.mark.parametrize("strategy", ["Single", "per_spec", ""])
def test_unknown_strategy(repo, strategy):
    with pytest.raises(ZelkError) as err:
        repo.finish(strategy)
    assert str(err.value) == f"unknown strategy: '{strategy}' (expected 'single' or 'per-spec')"


def test_dry_runs_outside_git(repo, project):
    complete(project, "b", title="Bee", completed_at="2025-01-01T00:00:00Z")
    complete(project, "a", title="Ay", completion_summary="Did a", completed_at="2025-02-01T00:00:00Z")
    complete(project, "c", title="Sea", lifecycle_state="archived")
    single = repo.finish(dry_run=True)
    assert single == {"commits": [{"hash": "(dry-run)", "message": "Did a; Bee; Sea", "specs": ["a", "b", "c"]}],
                      "strategy": "single", "dry_run": True, "specs_finished": 3}
    assert repo.finish(message="m", dry_run=True, specs=["c", "a"])["commits"][0] == {
        "hash": "(dry-run)", "message": "m", "specs": ["a", "c"]}
    per_spec = repo.finish("per-spec", message="ignored", dry_run=True)
    assert [c["message"] for c in per_spec["commits"]] == ["a: Did a", "b: Bee", "c: Sea"]
    with pytest.raises(ZelkError, match="^not a git repository: "):
        repo.finish()


# ---- with git ------------------------------------------------------------------

# Each spec's file scope, the files changed in the working tree, and what its
# own commit must hold (git's name-status lines).
SCOPES = [
    pytest.param(["src/"], ["A\tsrc/new.py", "M\tsrc/a.py"], id="directory"),
    pytest.param(["src/*.py"], ["A\tsrc/new.py", "M\tsrc/a.py"], id="glob"),
    pytest.param(["src/a.py", "nothing/here.txt"], ["M\tsrc/a.py"], id="literal"),
    pytest.param(["old/"], ["D\told/gone.txt"], id="deletion"),
    pytest.param(["old/gone.txt"], ["D\told/gone.txt"], id="literal-deletion"),
    pytest.param([], ["A\tsrc/new.py", "A\ttop.txt", "D\told/gone.txt", "M\tsrc/a.py"], id="no-scope"),
]


def change_tree(project):
    write(project, "src/a.py", "a2\n")
    write(project, "src/new.py", "new\n")
    write(project, "top.txt", "top\n")
    remove(project, "old/gone.txt")


@pytest.mark.parametrize("scope,expected", SCOPES)
def test_per_spec_commit_takes_its_scope(project_git, project, scope, expected):
    change_tree(project)
    complete(project, "s1", file_scope=scope)
    result = project_git.finish("per-spec")
    [commit] = result["commits"]
    assert (commit["message"], commit["specs"], result["specs_finished"]) == ("s1: s1", ["s1"], 1)
    assert git(project, "rev-parse", "HEAD") == commit["hash"]
    assert files_of(project, "HEAD") == expected
    assert committed(project, "s1") == ("committed", commit["hash"])


@pytest.mark.parametrize("strategy", ["single", "per-spec"])
def test_dry_run_touches_nothing(project_git, project, strategy):
    change_tree(project)
    complete(project, "s1", file_scope=["src/"])
    head = git(project, "rev-parse", "HEAD")
    status = git(project, "status", "--porcelain")
    assert project_git.finish(strategy, dry_run=True)["commits"][0]["hash"] == "(dry-run)"
    assert (git(project, "rev-parse", "HEAD"), git(project, "status", "--porcelain")) == (head, status)
    assert committed(project, "s1") == ("uncommitted", None)


def test_single_commit_takes_everything_but_zelk_state_and_workspaces(project_git, project):
    change_tree(project)
    project_git.create_workspace("side", path="side")
    write(project, "nested/.zelk-workspace", "parent = 'x'\nworkspace = 'y'\n")
    write(project, "nested/inside.txt", "inside\n")
    # Left by a replacement killed before its rename; the user's file named
    # like a temporary file of the store is an ordinary file.
    write(project, "src/.new.py.zelk-0123456789abcdef.tmp", "half")
    write(project, "notes.0123456789abcdef.tmp", "mine\n")
    complete(project, "a")
    complete(project, "b")
    result = project_git.finish()
    [commit] = result["commits"]
    # No seal names the specs, so the summary's headline has nothing to name.
    assert (commit["message"], commit["specs"], result["specs_finished"]) == ("zelk: no changes", ["a", "b"], 2)
    names = tracked(project)
    assert "top.txt" in names and "src/new.py" in names and "old/gone.txt" not in names
    assert "src/.new.py.zelk-0123456789abcdef.tmp" not in names and "notes.0123456789abcdef.tmp" in names
    assert [n for n in names if n.startswith((".zelk", "side", "nested"))] == []
    assert committed(project, "a") == committed(project, "b") == ("committed", commit["hash"])
    # Committed specs are not offered again.
    assert project_git.finish(dry_run=True)["commits"] == []


# A file git holds is the user's whatever its name, one named as the
# working tree's temporary files are among them: finish commits its edit,
# while a leftover of that form that nothing tracks stays out.
@pytest.mark.parametrize("strategy", ["single", "per-spec"])
def test_a_tracked_file_named_like_a_temporary_one_is_committed(project, strategy):
    cache = ".cache.zelk-0123456789abcdef.tmp"
    repo = gitrepo.installed(project, {cache: "user data\n", "main.py": "x = 1\n"})
    write(project, cache, "edited\n")
    write(project, ".main.py.zelk-fedcba9876543210.tmp", "half")
    complete(project, "s1")
    [commit] = repo.finish(strategy)["commits"]
    assert git(project, "show", f"{commit['hash']}:{cache}") == "edited"
    assert ".main.py.zelk-fedcba9876543210.tmp" not in tracked(project)


def test_single_commit_message_is_the_summary_headline(project_git, project):
    for spec_id, title in (("a", "Ay"), ("b", "Bee")):
        add_spec(project, spec_id, title=title)
        write(project, f"src/{spec_id}.py", spec_id)
        project_git.seal(f"work on {spec_id}", agent_id="ann", agent_type="agent", spec_id=spec_id)
    [commit] = project_git.finish()["commits"]
    assert commit["message"] == "zelk: 2 features complete \u2014 Ay, Bee"
    assert git(project, "log", "-1", "--format=%B", "HEAD") == commit["message"]


def test_single_commit_message_when_the_summary_fails(project_git, project):
    change_tree(project)
    complete(project, "a")
    write(project, ".zelk/workspaces/main/heads/gone", "e" * 64)  # no such seal: the summary fails
    [commit] = project_git.finish()["commits"]
    assert commit["message"] == DEFAULT_MESSAGE


def test_zelk_state_stays_out_even_when_gitignore_lets_it_in(project_git, project):
    write(project, ".gitignore", "!.zelk/\n")
    complete(project, "s1")
    project_git.finish("single", message="exact message")
    assert git(project, "log", "-1", "--format=%B", "HEAD") == "exact message"
    assert [n for n in tracked(project) if n.startswith(".zelk")] == []
    complete(project, "s2")
    write(project, "more.txt", "more\n")
    project_git.finish("per-spec")
    assert [n for n in tracked(project) if n.startswith(".zelk")] == []


def test_per_spec_keeps_what_the_user_staged(project_git, project):
    write(project, "mine.txt", "staged by me\n")
    git(project, "add", "mine.txt")
    change_tree(project)
    complete(project, "s1", file_scope=["src/a.py"])
    [commit] = project_git.finish("per-spec")["commits"]
    assert files_of(project, commit["hash"]) == ["M\tsrc/a.py"]
    assert git(project, "diff", "--cached", "--name-only").splitlines() == ["mine.txt"]
    assert "src/a.py" not in git(project, "status", "--porcelain")


def test_per_spec_order_and_skipping(project_git, project):
    change_tree(project)
    complete(project, "a-late", file_scope=["top.txt"], completed_at="2025-03-01T00:00:00Z")
    complete(project, "b-all", completed_at="2025-02-01T00:00:00Z")
    complete(project, "c-never")
    result = project_git.finish("per-spec")
    # c-never (no completion time) first takes everything; the others find nothing left.
    assert [c["specs"] for c in result["commits"]] == [["c-never"]]
    assert committed(project, "a-late") == committed(project, "b-all") == ("uncommitted", None)


def test_refused_scope_entries_stage_nothing_and_are_warned(project_git, project):
    change_tree(project)
    write(project, ".zelk/notes.txt", "private\n")
    complete(project, "s1", file_scope=["/etc/passwd", "../outside", ".zelk/", ".git/config", "src/a.py"])
    result = project_git.finish("per-spec")
    assert files_of(project, result["commits"][0]["hash"]) == ["M\tsrc/a.py"]
    assert len(result["warnings"]) == 4 and all(w.startswith("FILE_SCOPE: spec 's1' scope entry '") for w in
                                                  result["warnings"])


def test_nothing_to_commit_leaves_specs_uncommitted(project_git, project):
    complete(project, "s1")
    head = git(project, "rev-parse", "HEAD")
    for strategy in ("single", "per-spec"):
        assert project_git.finish(strategy) == {"commits": [], "strategy": strategy, "dry_run": False,
                                                "specs_finished": 0}
    assert git(project, "rev-parse", "HEAD") == head and committed(project, "s1") == ("uncommitted", None)


def test_first_commit_on_an_unborn_branch(project):
    gitrepo.init(project)
    git(project, "config", "user.name", "Finisher")
    git(project, "config", "user.email", "finisher@example.com")
    repo = Repository.init(str(project))
    write(project, "first.txt", "first\n")
    complete(project, "s1")
    [commit] = repo.finish()["commits"]
    assert git(project, "rev-list", "--count", "HEAD") == "1" and tracked(project) == ["first.txt"]
    assert commit["hash"] == git(project, "rev-parse", "HEAD")


def test_an_unborn_branch_with_nothing_to_commit_stays_unborn(project):
    gitrepo.init(project)
    git(project, "config", "user.name", "Finisher")
    git(project, "config", "user.email", "finisher@example.com")
    repo = Repository.init(str(project))  # only .zelk, which never goes into git
    complete(project, "s1")
    assert repo.finish("single")["commits"] == []
    assert git(project, "rev-list", "--all") == "" and committed(project, "s1") == ("uncommitted", None)


def test_missing_identity_fails_before_committing(project):
    gitrepo.init(project)
    repo = Repository.init(str(project))
    write(project, "a.txt", "a\n")
    complete(project, "s1")
    with pytest.raises(ZelkError, match=r"^git user not configured \(set user.name and user.email\): "):
        repo.finish("per-spec")
    assert committed(project, "s1") == ("uncommitted", None)


@pytest.mark.parametrize("kwargs", [dict(specs="s1"), dict(dry_run=None), dict(strategy=None), dict(message=3)])
def test_argument_types(repo, kwargs):
    with pytest.raises(TypeError):
        repo.finish(**kwargs)


# ---- only work the working tree holds is committed ----------------------------------


def spec_seal(repo, project, spec_id, files, status="complete"):
    for rel, text in files.items():
        write(project, rel, text)
    return repo.seal(spec_id, agent_id=f"ag-{spec_id}", agent_type="agent", spec_id=spec_id, status=status)["id"]


@pytest.fixture
def apart(tmp_path):
    """A restore set complete spec A's line apart: a.py = "a = 1" is in A's
    seal only, while the tree holds B's complete work over the import."""
    project = tmp_path / "apart"
    repo = gitrepo.installed(project, {"a.py": "a = 0\n", "b.py": "b = 0\n"})
    imported = repo.log()[0]["id"]
    repo.add_spec(id="A", title="A")
    repo.add_spec(id="B", title="B")
    a1 = spec_seal(repo, project, "A", {"a.py": "a = 1\n"})
    repo.restore(imported)
    spec_seal(repo, project, "B", {"b.py": "b = 1\n"})
    return repo, project, a1


def not_in_tree(a1):
    return (f"NOT_IN_TREE: spec 'A' stays uncommitted: its work up to seal {a1[:12]} is not in the working tree "
            f"(HEAD's seal ")


# The roads that bring A's work into the tree: either leaves the merge for
# the next seal, its files standing in the tree until then.
CONVERGE = {
    "converge_all": lambda repo: repo.converge_all(apply=True)["applied"],
    # B's head moves onto A's seal, which only the applied merge holds.
    "two specs": lambda repo: repo.apply_convergence(repo.converge("A", "B")) is None,
}


@pytest.mark.parametrize("road", CONVERGE)
@pytest.mark.parametrize("strategy", ["single", "per-spec"])
def test_a_spec_whose_work_the_tree_lacks_is_left_out_until_converged(apart, strategy, road):
    repo, project, a1 = apart
    dry = repo.finish(strategy, dry_run=True)
    assert ([c["specs"] for c in dry["commits"]], dry["specs_finished"]) == ([["B"]], 1)
    [warning] = dry["warnings"]
    assert warning.startswith(not_in_tree(a1)) and "converge_all(apply=True)" in warning

    first = repo.finish(strategy)
    assert ([c["specs"] for c in first["commits"]], first["specs_finished"]) == ([["B"]], 1)
    assert first["warnings"] == [warning]
    assert git(project, "show", "HEAD:a.py") == "a = 0" and git(project, "show", "HEAD:b.py") == "b = 1"
    assert committed(project, "A") == ("uncommitted", None)
    assert committed(project, "B") == ("committed", first["commits"][0]["hash"])

    assert CONVERGE[road](repo)
    assert read(project, "a.py") == "a = 1\n"
    second = repo.finish(strategy)
    assert [c["specs"] for c in second["commits"]] == [["A"]] and "warnings" not in second
    assert git(project, "show", "HEAD:a.py") == "a = 1"
    assert committed(project, "A") == ("committed", second["commits"][0]["hash"])


def test_the_warning_names_the_unsealed_changes_and_how_to_carry_them_across(apart):
    # An edit to A's own file, left unsealed: converge_all would refuse to
    # overwrite it, so the warning says to set it aside and make it again.
    repo, project, a1 = apart
    write(project, "a.py", "a = 2\n")
    [warning] = repo.finish("single", dry_run=True)["warnings"]
    assert warning == (
        f"{not_in_tree(a1)}{repo.log()[0]['id'][:12]} does not reach it); unsealed changes a.py: set each aside and "
        "put it back as HEAD's seal holds it (deleting it where that seal lacks it); then converge_all(apply=True) "
        "brings it in; then make each edit again on the result (merging it where the file changed meanwhile), then "
        "finish again")

    aside = named_roads.set_aside(repo, project, warning)
    assert aside == {"a.py": "a = 2\n"} and read(project, "a.py") == "a = 0\n"
    assert repo.converge_all(apply=True)["is_clean"] is True
    named_roads.make_again(project, aside)
    assert read(project, "a.py") == "a = 2\n"
    done = repo.finish("single")
    assert [c["specs"] for c in done["commits"]] == [["A", "B"]] and "warnings" not in done
    assert committed(project, "A") == ("committed", done["commits"][0]["hash"])
    assert git(project, "show", "HEAD:b.py") == "b = 1" and read(project, "a.py") == "a = 2\n"


def test_specs_the_tree_holds_or_that_sealed_nothing_are_committed_as_before(project_git, project):
    # s1 sealed twice, then s2 sealed over it: HEAD reaches both; s3 sealed
    # nothing of its own.
    project_git.add_spec(id="s1", title="s1")
    project_git.add_spec(id="s2", title="s2")
    spec_seal(project_git, project, "s1", {"s1.txt": "1\n"}, status="in-progress")
    spec_seal(project_git, project, "s1", {"s1.txt": "2\n"})
    spec_seal(project_git, project, "s2", {"s2.txt": "2\n"})
    complete(project, "s3")
    result = project_git.finish()
    assert result["commits"][0]["specs"] == ["s1", "s2", "s3"] and "warnings" not in result


def test_without_a_head_seal_a_sealed_spec_is_committed_as_before(project_git, project):
    project_git.add_spec(id="s1", title="s1")
    spec_seal(project_git, project, "s1", {"s1.txt": "1\n"})
    write(project, ".zelk/workspaces/main/HEAD", "")
    result = project_git.finish(dry_run=True)
    assert result["commits"][0]["specs"] == ["s1"] and "warnings" not in result


def test_a_spec_left_out_is_warned_only_when_asked_for(apart):
    repo, project, a1 = apart
    assert "warnings" not in repo.finish(dry_run=True, specs=["B"])
    result = repo.finish(dry_run=True, specs=["A"])
    assert (result["commits"], result["specs_finished"]) == ([], 0)
    assert result["warnings"][0].startswith(not_in_tree(a1))
