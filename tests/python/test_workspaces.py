"""Workspaces, tasks and plans through `_native`: workspaces created with
their files, listed and deleted; the targets refused before anything is
written; specs assigned to them; tasks with their workspace, `.gitignore`
block and prompt; plans of many specs."""

import os
import shutil
import threading

import pytest
import tomli

from _native import Repository, ZelkError
from project_files import add_spec, read, snapshot, write, zelk, zelk_json


def seal_files(repo, project, files):
    for rel, text in files.items():
        write(project, rel, text)
    return repo.seal("files")


def lay_out(root, files):
    """Writes each file; None makes only the folder that would hold it."""
    for rel, text in files.items():
        if text is None:
            os.makedirs(os.path.join(str(root), os.path.dirname(rel)))
        else:
            write(root, rel, text)


# ---- creating, listing, deleting ----------------------------------------------


def test_create_writes_record_files_and_pointer(repo, project):
    sealed = seal_files(repo, project, {"a.txt": "a", "src/b.py": "b"})
    add_spec(project, "s1")
    write(project, ".zelk/workspaces/main/heads/s1", sealed["id"])
    info = repo.create_workspace("feature")
    target = zelk(project, "ws/feature")
    assert info == {"name": "feature", "path": os.path.realpath(target), "head_seal": sealed["id"], "spec_count": 0,
                    "is_main": False}
    assert (read(target, "a.txt"), read(target, "src/b.py")) == ("a", "b")
    assert read(target, ".zelk-workspace") == (f'parent = "{os.path.realpath(zelk(project))}"\n'
                                               'workspace = "feature"\n')
    record = zelk(project, "workspaces/feature")
    assert read(record, "HEAD") == sealed["id"] and read(record, "heads/s1") == sealed["id"]
    assert zelk_json(project, "workspaces/feature/index.json") == zelk_json(project, "workspaces/main/index.json")
    assert read(record, "config.toml") == (f'name = "feature"\npath = "{target}"\nancestor_seal = "{sealed["id"]}"\n'
                                           'created_from = "main"\n')


def test_relative_path_and_empty_source_head(repo, project):
    info = repo.create_workspace("rel", path="trees/rel")
    assert info["path"] == os.path.realpath(os.path.join(str(project), "trees/rel")) and info["head_seal"] is None
    assert os.path.isfile(os.path.join(str(project), "trees/rel/.zelk-workspace"))
    assert "ancestor_seal" not in read(zelk(project), "workspaces/rel/config.toml")
    second = repo.create_workspace("second", from_workspace="rel", path=None)
    assert read(zelk(project), "workspaces/second/config.toml").endswith('created_from = "rel"\n')
    assert second["path"] == os.path.realpath(zelk(project, "ws/second"))


@pytest.mark.parametrize("before", [
    {},
    {"a.txt": "same", "mine.txt": "mine", "lib/.keep": None},
])
def test_an_existing_target_gets_back_exactly_what_it_held(repo, project, tmp_path, before):
    seal_files(repo, project, {"a.txt": "same", "src/b.txt": "b", "lib/c.txt": "c"})
    target = tmp_path / "existing"
    target.mkdir()
    lay_out(target, before)
    held = snapshot(target)
    repo.create_workspace("reuse", path=str(target))
    assert (read(target, "a.txt"), read(target, "src/b.txt"), read(target, "lib/c.txt")) == ("same", "b", "c")
    write(target, "src/b.txt", "edited in the workspace")
    with pytest.raises(ZelkError, match=r"holds work no seal captured, in .*: src/b\.txt; nothing was deleted"):
        repo.delete_workspace("reuse")
    write(target, "src/b.txt", "b")
    repo.delete_workspace("reuse")
    assert os.path.isdir(str(target)) and snapshot(target) == held


@pytest.mark.parametrize("rel,occupant", [("a.txt", "theirs"), ("src/b.txt", "theirs"), ("a.txt", None)])
def test_an_existing_target_holding_other_bytes_is_refused(repo, project, tmp_path, rel, occupant):
    seal_files(repo, project, {"a.txt": "ours", "src/b.txt": "b"})
    target = tmp_path / "existing"
    if occupant is None:
        os.makedirs(os.path.join(str(target), rel))
    else:
        write(target, rel, occupant)
    before = snapshot(tmp_path)
    with pytest.raises(ZelkError) as err:
        repo.create_workspace("reuse", path=str(target))
    assert str(err.value) == (f"target directory '{target}' already holds '{rel}' with other content than the "
                              "workspace's")
    assert snapshot(tmp_path) == before and not os.path.exists(zelk(project, "workspaces/reuse"))


NAME_REFUSALS = [
    ("", "invalid input: workspace name cannot be empty"),
    ("-a", "invalid input: workspace name '-a' cannot start or end with a hyphen"),
    ("a--b", "invalid input: workspace name 'a--b' cannot contain consecutive hyphens"),
    ("Ab", "invalid input: workspace name 'Ab' contains invalid character 'A' (only lowercase letters, digits, "
           "and hyphens allowed)"),
    ("../x", "invalid input: workspace name '../x' contains invalid character '.' (only lowercase letters, digits, "
             "and hyphens allowed)"),
    ("main", "workspace 'main' already exists"),
]


@pytest.mark.parametrize("name,message", NAME_REFUSALS)
def test_bad_names_are_refused_before_anything_is_written(repo, project, name, message):
    before = snapshot(project)
    with pytest.raises(ZelkError) as err:
        repo.create_workspace(name)
    assert str(err.value) == message
    assert snapshot(project) == before


def target_refusals(project, tmp_path):
    other = tmp_path / "other-repo"
    Repository.init(str(other))
    pointer = tmp_path / "pointed"
    write(pointer, ".zelk-workspace", "parent = \"x\"\nworkspace = \"y\"\n")
    root = str(project)
    return [
        (dict(path=""), f"target directory '{root}/' already contains a .zelk/ directory"),
        (dict(path="."), f"target directory '{root}/.' already contains a .zelk/ directory"),
        (dict(path=str(tmp_path)), f"target directory '{tmp_path}' contains the project"),
        (dict(path=".."), f"target directory '{root}/..' contains the project"),
        (dict(path=str(other)), f"target directory '{other}' already contains a .zelk/ directory"),
        (dict(path=str(pointer)), f"target directory '{pointer}' is already a zelk workspace"),
        (dict(path=".zelk/objects"), f"target directory '{root}/.zelk/objects' lies inside the repository's .zelk/ "
                                     "directory"),
        (dict(path=".git"), f"target directory '{root}/.git' lies inside a .git/ directory"),
        (dict(path=".git/hooks"), f"target directory '{root}/.git/hooks' lies inside a .git/ directory"),
        (dict(path="to-git/sub"), f"target directory '{root}/to-git/sub' lies inside a .git/ directory"),
        (dict(path=str(other / ".git")), f"target directory '{other}/.git' lies inside a .git/ directory"),
        (dict(from_workspace="nope"), "source workspace 'nope' does not exist"),
        (dict(from_workspace="No"), "invalid input: workspace name 'No' contains invalid character 'N' (only "
                                    "lowercase letters, digits, and hyphens allowed)"),
    ]


def test_refused_targets_write_nothing(repo, project, tmp_path):
    seal_files(repo, project, {"a.txt": "a"})
    write(project, ".git/config", "[core]\n")
    os.symlink(".git", os.path.join(str(project), "to-git"))
    for kwargs, message in target_refusals(project, tmp_path):
        before = snapshot(tmp_path)
        with pytest.raises(ZelkError) as err:
            repo.create_workspace("w", **kwargs)
        assert str(err.value) == message, kwargs
        assert snapshot(tmp_path) == before, kwargs


HIDES = "target directory '{root}/{path}' would hide files the project tracks: "
HOLDS = "target directory '{root}/{path}' already holds files of the project that the workspace would write: "

# (place, what is there before, the refusal) in a project tracking a.txt and sub/b.txt.
PLACES_AMONG_THE_PROJECT_FILES = [
    pytest.param("sub", {}, HIDES + "sub/b.txt", id="over a tracked file"),
    pytest.param("{root}/sub", {}, HIDES + "sub/b.txt", id="over a tracked file, absolute"),
    # Files the workspace would write, whatever they hold, tracked or not.
    pytest.param("other", {"other/a.txt": "a", "other/sub/b.txt": "theirs", "other/notes.txt": "n"},
                 HOLDS + "other/a.txt, other/sub/b.txt", id="files it would write"),
    pytest.param("other", {"other/sub/b.txt": "b", "other/sub/.keep": ""}, HOLDS + "other/sub/b.txt",
                 id="a file it would write, same bytes"),
    pytest.param("sub/deeper", {"sub/deeper/a.txt": "a"}, HOLDS + "sub/deeper/a.txt", id="below a tracked file"),
    pytest.param("new/place", {}, None, id="new"),
    pytest.param("empty", {"empty/.keep": None}, None, id="empty"),
    pytest.param("trees/own", {"trees/own/notes.txt": "n"}, None, id="other files stay where they are"),
]


def tracked_state(repo):
    state = repo.state()
    return state["tracked_count"], [c for c in state["changes"] if c["status"] != "new"]


@pytest.mark.parametrize("place, there, refusal", PLACES_AMONG_THE_PROJECT_FILES)
def test_a_place_among_the_project_files_hides_none_of_them(repo, project, place, there, refusal):
    seal_files(repo, project, {"a.txt": "a", "sub/b.txt": "b"})
    lay_out(project, there)
    tracked = tracked_state(repo)
    before = snapshot(project)
    path = place.format(root=project)
    if refusal is None:
        repo.create_workspace("w", path=path)
        assert (read(project, f"{path}/a.txt"), read(project, f"{path}/sub/b.txt")) == ("a", "b")
    else:
        with pytest.raises(ZelkError) as err:
            repo.create_workspace("w", path=path)
        assert str(err.value) == refusal.format(root=project, path=place.replace("{root}/", ""))
        assert snapshot(project) == before
    assert tracked_state(repo) == tracked


def test_failed_creation_removes_what_it_made(repo, project, tmp_path):
    seal_files(repo, project, {"a.txt": "a", "b.txt": "b"})
    index = zelk_json(project, "workspaces/main/index.json")["entries"]
    missing = index["b.txt"]["hash"]
    os.remove(zelk(project, f"objects/{missing[:2]}/{missing[2:]}"))
    target = tmp_path / "half"
    before = snapshot(tmp_path)
    with pytest.raises(ZelkError, match="object not found"):
        repo.create_workspace("half", path=str(target))
    assert snapshot(tmp_path) == before
    write(project, "b.txt", "b2")
    repo.seal("again")
    # The name is free again, and the objects now present are written out.
    assert repo.create_workspace("half", path=str(target))["name"] == "half"


def create_in_threads_at_once(handles, name, targets):
    """Each handle creates `name` at its target in a thread of its own, all
    released together; returns per handle its info or its error's text."""
    start = threading.Barrier(len(handles))
    outcomes = [None] * len(handles)

    def create(i):
        start.wait()
        try:
            outcomes[i] = handles[i].create_workspace(name, path=str(targets[i]))
        except ZelkError as err:
            outcomes[i] = str(err)

    threads = [threading.Thread(target=create, args=(i,)) for i in range(len(handles))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return outcomes


def test_two_creations_of_one_name_at_once_leave_one_whole_workspace(repo, project, tmp_path):
    # The core runs without the interpreter lock, so the two threads create
    # at the same time; rounds make the overlap likely.
    sealed = seal_files(repo, project, {"a.txt": "a", "src/b.txt": "b"})
    for round_number in range(10):
        name = f"twin-{round_number}"
        targets = [tmp_path / f"{name}-{side}" for side in ("left", "right")]
        handles = [Repository.open(str(project)) for _ in targets]
        outcomes = create_in_threads_at_once(handles, name, targets)
        winners = [i for i, outcome in enumerate(outcomes) if isinstance(outcome, dict)]
        assert len(winners) == 1, outcomes
        winner = winners[0]
        assert outcomes[1 - winner] == f"workspace '{name}' already exists"
        assert not targets[1 - winner].exists()
        record = zelk(project, f"workspaces/{name}")
        assert read(record, "HEAD") == sealed["id"]
        assert f'path = "{targets[winner]}"' in read(record, "config.toml")
        assert (read(targets[winner], "a.txt"), read(targets[winner], "src/b.txt")) == ("a", "b")


def test_index_paths_that_leave_the_workspace_are_refused(repo, project, tmp_path):
    seal_files(repo, project, {"a.txt": "a"})
    entries = zelk_json(project, "workspaces/main/index.json")
    entries["entries"]["../escape.txt"] = entries["entries"]["a.txt"]
    write(project, ".zelk/workspaces/main/index.json", __import__("json").dumps(entries))
    before = snapshot(tmp_path)
    with pytest.raises(ZelkError, match="path rejected"):
        repo.create_workspace("bad", path=str(tmp_path / "bad"))
    assert snapshot(tmp_path) == before
    assert not os.path.exists(zelk(project, "workspaces/bad"))


def test_list_shows_main_first_with_unassigned_specs(repo, project):
    repo.create_workspace("beta")
    repo.create_workspace("alpha")
    write(project, ".zelk/workspaces/beta/config.toml", "broken")
    add_spec(project, "s1")
    add_spec(project, "s2", workspace="main")
    add_spec(project, "s3", workspace="alpha")
    listed = repo.list_workspaces()
    assert [(w["name"], w["spec_count"], w["is_main"]) for w in listed] == [
        ("main", 2, True), ("alpha", 1, False), ("beta", 0, False)]
    assert listed[0]["path"] == str(project)
    assert listed[1]["path"] == zelk(project, "ws/alpha")
    assert listed[2]["path"] == zelk(project, "ws/beta")


@pytest.mark.parametrize("path", [None, "trees/gone"])  # a directory among the project's files, with its pointer
def test_delete_unassigns_and_removes_record_and_files(repo, project, path):
    seal_files(repo, project, {"a.txt": "a"})
    info = repo.create_workspace("gone", path=path)
    write(info["path"], "node_modules/extra.js", "ignored: goes with the directory")
    add_spec(project, "s1", workspace="gone")
    before = zelk_json(project, "specs/s1.json")
    assert repo.delete_workspace("gone") is None
    after = zelk_json(project, "specs/s1.json")
    assert "workspace" not in after and after["updated_at"] == before["updated_at"]
    assert not os.path.exists(info["path"]) and not os.path.exists(zelk(project, "workspaces/gone"))
    with pytest.raises(ZelkError, match="^workspace 'gone' does not exist$"):
        repo.delete_workspace("gone")


@pytest.mark.parametrize("edit, refused", [
    ({"a.txt": "edited"}, ["a.txt"]),
    ({"new.txt": "never tracked"}, ["new.txt"]),
    ({"a.txt": "edited", "sub/new.txt": "new"}, ["a.txt", "sub/new.txt"]),
    ({"node_modules/x.js": "ignored"}, []),
    ({"a.txt": None}, []),  # a tracked file removed is no work left behind
])
def test_delete_refuses_work_no_call_captured(repo, project, edit, refused):
    seal_files(repo, project, {"a.txt": "a", "b.txt": "b"})
    info = repo.create_workspace("side")
    add_spec(project, "s1", workspace="side")
    for rel, text in edit.items():
        if text is None:
            os.remove(os.path.join(info["path"], rel))
        else:
            write(info["path"], rel, text)
    if not refused:
        repo.delete_workspace("side")
        assert not os.path.exists(info["path"]) and not os.path.exists(zelk(project, "workspaces/side"))
        return
    before = snapshot(os.path.dirname(str(project)))
    with pytest.raises(ZelkError) as err:
        repo.delete_workspace("side")
    assert str(err.value) == (f"workspace 'side' holds work no seal captured, in {info['path']}: "
                              f"{', '.join(refused)}; nothing was deleted (keep_files keeps the directory)")
    assert snapshot(os.path.dirname(str(project))) == before
    repo.delete_workspace("side", keep_files=True)
    assert os.path.isfile(os.path.join(info["path"], refused[0]))
    assert not os.path.exists(zelk(project, "workspaces/side"))


# A creation killed before its pointer leaves the files it wrote, the last
# of them perhaps cut short, and perhaps the pointer's temporary file.
@pytest.mark.parametrize("torn, left", [
    ({"src/b.txt": "be", "..zelk-workspace.zelk-0123456789abcdef.tmp": "parent = "}, []),
    ({"src/b.txt": ""}, []),
    ({"a.txt": "al"}, ["a.txt"]),  # not the last one written: src/b.txt is whole
    ({"src/b.txt": "torn"}, ["src/b.txt"]),  # no beginning of what creation wrote there
])
def test_a_creation_that_never_finished_goes_with_what_it_wrote(repo, project, capsys, torn, left):
    seal_files(repo, project, {"a.txt": "alpha\n", "src/b.txt": "beta\n"})
    info = repo.create_workspace("half")
    os.remove(os.path.join(info["path"], ".zelk-workspace"))
    for rel, text in torn.items():
        write(info["path"], rel, text)
    repo.delete_workspace("half")
    assert not os.path.exists(zelk(project, "workspaces/half"))
    if not left:
        assert not os.path.exists(info["path"]) and capsys.readouterr().err == ""
        assert repo.create_workspace("half")["path"] == info["path"]
        return
    assert sorted(rel for rel, data in snapshot(info["path"]).items() if data != "dir") == left
    assert capsys.readouterr().err == (f"workspace 'half': left in place in {info['path']}: {', '.join(left)} "
                                       "(not written by its creation, or changed since)\n")


CARELESS_FILES = {"a.txt": "alpha\n", "src/b.txt": "beta\n", "src/deep/c.txt": "gamma\n"}
CREATED_TREE = ["a.txt", "src", "src/b.txt", "src/deep", "src/deep/c.txt"]


def rewrite_config(project, name, **changes):
    """Edits workspace `name`'s config.toml by hand, as a careless user would."""
    with open(zelk(project, f"workspaces/{name}/config.toml"), "rb") as f:
        config = dict(tomli.load(f), **changes)
    lines = []
    for key, value in config.items():
        shown = "[" + ", ".join(f'"{v}"' for v in value) + "]" if isinstance(value, list) else f'"{value}"'
        lines.append(f"{key} = {shown}\n")
    write(project, f".zelk/workspaces/{name}/config.toml", "".join(lines))


def left_notice(target, names):
    return f"workspace 'w': left in place in {target}: {names} (not written by its creation, or changed since)"


def among_project_files_notice(target):
    return (f"workspace 'w': left {target} in place: it lies among the project's files and no pointer marks it as "
            "this workspace's directory")


# Each makes workspace "w" and leaves things as a careless user would; it
# returns the directory to watch, what deletion may remove of it (creation's
# own files and folders), and the notice deletion gives.
def directory_replaced(repo, project, tmp_path):
    chosen = tmp_path / "chosen"
    repo.create_workspace("w", path=str(chosen))
    shutil.rmtree(str(chosen))
    write(chosen, "notes.txt", "mine\n")
    write(chosen, "src/b.txt", "my own beta\n")
    return chosen, [], left_notice(chosen, "notes.txt, src/b.txt")


def pointer_removed_over_edits(repo, project, tmp_path):
    target = repo.create_workspace("w")["path"]
    os.remove(os.path.join(target, ".zelk-workspace"))
    write(target, "a.txt", "alpha, edited\n")
    write(target, "new.txt", "new\n")
    return target, CREATED_TREE[1:], left_notice(target, "a.txt, new.txt")


def record_names_outside(repo, project, tmp_path):
    repo.create_workspace("w")
    outside = tmp_path / "outside"
    write(outside, "a.txt", "alpha, edited\n")
    write(outside, "notes.txt", "mine\n")
    rewrite_config(project, "w", path=str(outside))
    return outside, [], left_notice(outside, "a.txt, notes.txt")


def record_names_src(spelling):
    def careless(repo, project, tmp_path):
        repo.create_workspace("w")
        write(project, "src/b.txt", "beta, edited in the project\n")
        write(project, "src/a.txt", "alpha\n")  # the bytes of the workspace's a.txt
        rewrite_config(project, "w", path=spelling.format(project=project))
        return project / "src", [], among_project_files_notice(os.path.join(str(project), "src"))
    return careless


def listed_user_files(keep_pointer, mine):
    def careless(repo, project, tmp_path):
        existing = tmp_path / "existing"
        for rel, text in mine.items():
            write(existing, rel, text)
        repo.create_workspace("w", path=str(existing))
        with open(zelk(project, "workspaces/w/config.toml"), "rb") as f:
            listed = tomli.load(f)["created_in_existing_target"]
        user_folders = sorted({os.path.dirname(rel) + "/" for rel in mine if "/" in rel})
        rewrite_config(project, "w", created_in_existing_target=user_folders + sorted(mine) + listed)
        if not keep_pointer:
            os.remove(os.path.join(str(existing), ".zelk-workspace"))
        return existing, CREATED_TREE + ([".zelk-workspace"] if keep_pointer else []), None
    return careless


CARELESS = [
    ("directory replaced", directory_replaced),
    ("pointer removed over edits", pointer_removed_over_edits),
    ("record names a directory outside", record_names_outside),
    ("record names the project's src", record_names_src("{project}/src")),
    ("record names src relatively", record_names_src("src")),
    ("record lists user files", listed_user_files(False, {"mine.txt": "mine\n", "notes/todo.txt": "todo\n"})),
    ("record lists ignored user files", listed_user_files(True, {"node_modules/lib.js": "lib\n"})),
]


@pytest.mark.parametrize("careless", [c[1] for c in CARELESS], ids=[c[0] for c in CARELESS])
def test_delete_removes_only_what_creation_wrote_and_still_holds(repo, project, tmp_path, capsys, careless):
    seal_files(repo, project, CARELESS_FILES)
    add_spec(project, "s1", workspace="w")
    watched, removable, notice = careless(repo, project, tmp_path)
    before = snapshot(watched)
    repo.delete_workspace("w")
    assert snapshot(watched) == {rel: data for rel, data in before.items() if rel not in removable}
    assert capsys.readouterr().err.splitlines() == ([notice] if notice else [])
    assert not os.path.exists(zelk(project, "workspaces/w")) and "workspace" not in zelk_json(project, "specs/s1.json")


def test_delete_keeping_files(repo, project):
    info = repo.create_workspace("kept")
    repo.delete_workspace("kept", keep_files=True)
    assert os.path.isfile(os.path.join(info["path"], ".zelk-workspace"))
    assert not os.path.exists(zelk(project, "workspaces/kept"))


@pytest.mark.parametrize("config", [
    'name = "w"\npath = "{root}"\ncreated_from = "main"\n',
    'name = "w"\npath = "{parent}"\ncreated_from = "main"\n',
    'name = "w"\npath = "{elsewhere}"\ncreated_from = "main"\n',
    'name = "w"\npath = "/"\ncreated_from = "main"\n',
])
def test_delete_removes_only_a_directory_marked_as_this_workspace(repo, project, tmp_path, config, capsys):
    elsewhere = tmp_path / "elsewhere"
    write(elsewhere, ".zelk-workspace", 'parent = "/other/.zelk"\nworkspace = "w"\n')
    repo.create_workspace("w")
    write(project, ".zelk/workspaces/w/config.toml",
          config.format(root=project, parent=tmp_path, elsewhere=elsewhere))
    repo.delete_workspace("w")
    assert os.path.isdir(zelk(project)) and os.path.isfile(os.path.join(str(elsewhere), ".zelk-workspace"))
    assert "left" in capsys.readouterr().err


@pytest.mark.parametrize("relocated", ["trees", "trees/w"])
def test_delete_follows_no_link_on_the_way_to_the_working_directory(repo, project, tmp_path, relocated):
    seal_files(repo, project, {"a.txt": "a"})
    repo.create_workspace("w", path="trees/w")
    elsewhere = tmp_path / "elsewhere"
    os.rename(os.path.join(str(project), relocated), str(elsewhere))
    os.symlink(str(elsewhere), os.path.join(str(project), relocated))
    before, held = snapshot(tmp_path), snapshot(elsewhere)
    with pytest.raises(ZelkError) as err:
        repo.delete_workspace("w")
    assert str(err.value) == f"path rejected (traversal): {project}/trees/w"
    assert snapshot(tmp_path) == before
    # Keeping the files, the record goes and the directory is not touched.
    repo.delete_workspace("w", keep_files=True)
    assert snapshot(elsewhere) == held and not os.path.exists(zelk(project, "workspaces/w"))


def test_delete_refusals(repo, project):
    with pytest.raises(ZelkError, match="^invalid input: cannot delete the main workspace$"):
        repo.delete_workspace("main")
    with pytest.raises(ZelkError, match="cannot start or end with a hyphen"):
        repo.delete_workspace("-x")
    repo.create_workspace("broken")
    write(project, ".zelk/workspaces/broken/config.toml", "name = ")
    with pytest.raises(ZelkError, match="^failed to parse workspace config for 'broken': "):
        repo.delete_workspace("broken")


# ---- a workspace never inside another -------------------------------------------


INSIDE = "target directory '{target}' lies inside the place of workspace '{other}', {place}"
AROUND = "target directory '{target}' holds the place of workspace '{other}', {place}"
IN_ZELK = "target directory '{target}' lies inside the repository's .zelk/ directory"


def place_of_w1(project, path):
    """Records `path` as the place of workspace w1, as an older build let a
    caller give it."""
    os.makedirs(path, exist_ok=True)
    write(project, ".zelk/workspaces/w1/config.toml", f'name = "w1"\npath = "{path}"\ncreated_from = "main"\n')
    write(path, ".zelk-workspace", f'parent = "{os.path.realpath(zelk(project))}"\nworkspace = "w1"\n')


def nesting_cases(project, tmp_path):
    """(what stands before, the creation, its refusal) for places inside or
    around another workspace's place, or given inside `.zelk`."""
    x = str(tmp_path / "x")
    root = str(project)
    return [
        (lambda repo: repo.create_workspace("w1", path=f"{x}/w1"), dict(path=f"{x}/w1/inner/w2"),
         INSIDE.format(target=f"{x}/w1/inner/w2", other="w1", place=f"{x}/w1")),
        (lambda repo: repo.create_workspace("w1", path=f"{x}/w1/inner/w2"), dict(path=f"{x}/w1"),
         AROUND.format(target=f"{x}/w1", other="w1", place=f"{x}/w1/inner/w2")),
        (lambda repo: repo.create_workspace("w1", path="trees/w1"), dict(path="trees"),
         AROUND.format(target=f"{root}/trees", other="w1", place=f"{root}/trees/w1")),
        (lambda repo: repo.create_workspace("w1"), dict(path=".zelk/ws"), IN_ZELK.format(target=f"{root}/.zelk/ws")),
        (lambda repo: None, dict(path=".zelk/ws/w2"), IN_ZELK.format(target=f"{root}/.zelk/ws/w2")),
        # The default place is checked like any other: an older build let
        # w1 take all of `.zelk/ws`.
        (lambda repo: place_of_w1(project, zelk(project, "ws")), {},
         INSIDE.format(target=zelk(project, "ws/w2"), other="w1", place=zelk(project, "ws"))),
    ]


def test_a_place_inside_or_around_another_workspace_is_refused_before_anything_is_written(repo, project, tmp_path):
    seal_files(repo, project, {"a.txt": "a"})
    for n, (before, kwargs, refusal) in enumerate(nesting_cases(project, tmp_path)):
        before(repo)
        state = snapshot(tmp_path)
        with pytest.raises(ZelkError) as err:
            repo.create_workspace("w2", **kwargs)
        assert str(err.value) == refusal, n
        assert snapshot(tmp_path) == state, n
        for listed in repo.list_workspaces()[1:]:
            shutil.rmtree(listed["path"], ignore_errors=True)
            shutil.rmtree(zelk(project, f"workspaces/{listed['name']}"))


def test_places_beside_each_other_and_among_the_projects_files_are_fine(repo, project, tmp_path):
    seal_files(repo, project, {"a.txt": "a"})
    repo.create_workspace("w1", path=str(tmp_path / "x" / "w1"))
    repo.create_workspace("w2", path=str(tmp_path / "x" / "w1-beside"))
    repo.create_workspace("w3", path="trees/w3")
    repo.create_workspace("w4")
    repo.create_workspace("w5")
    assert [w["name"] for w in repo.list_workspaces()] == ["main", "w1", "w2", "w3", "w4", "w5"]


def nested_by_an_older_build(repo, project, tmp_path):
    """w1 in x/w1, and w2 (made beside it) moved into x/w1/inner/w2 with its
    record, as an older build let it be made there; then an edit and a new
    file in w2."""
    seal_files(repo, project, {"a.txt": "a\n"})
    x = tmp_path / "x"
    repo.create_workspace("w1", path=str(x / "w1"))
    repo.create_workspace("w2", path=str(x / "w2"))
    nested = x / "w1" / "inner" / "w2"
    os.makedirs(nested.parent)
    os.rename(str(x / "w2"), str(nested))
    config = read(zelk(project), "workspaces/w2/config.toml").replace(str(x / "w2"), str(nested))
    write(project, ".zelk/workspaces/w2/config.toml", config)
    write(nested, "a.txt", "edited in w2\n")
    write(nested, "new.txt", "new in w2\n")
    return x / "w1", nested


def test_deleting_a_workspace_that_holds_another_is_refused_naming_it(repo, project, tmp_path):
    outer, nested = nested_by_an_older_build(repo, project, tmp_path)
    before = snapshot(tmp_path)
    with pytest.raises(ZelkError) as err:
        repo.delete_workspace("w1")
    assert str(err.value) == (f"workspace 'w1' in {outer} holds the place of workspace 'w2' in {nested} — delete it "
                              "first; nothing was deleted")
    assert snapshot(tmp_path) == before
    assert [w["name"] for w in repo.list_workspaces()] == ["main", "w1", "w2"]
    # Kept on disk, w2's directory is still marked as a workspace's: w1 goes
    # only once it is moved away (or its marker removed).
    repo.delete_workspace("w2", keep_files=True)
    with pytest.raises(ZelkError) as err:
        repo.delete_workspace("w1")
    assert str(err.value) == (f"workspace 'w1' in {outer} holds {nested}, marked as a workspace's directory by its "
                              ".zelk-workspace — delete that workspace or move the directory away first; nothing "
                              "was deleted")
    assert read(nested, "new.txt") == "new in w2\n"
    shutil.move(str(nested), str(tmp_path / "kept-w2"))
    repo.delete_workspace("w1")
    assert not os.path.exists(outer) and read(tmp_path / "kept-w2", "a.txt") == "edited in w2\n"


def test_a_stray_pointer_file_keeps_its_directory_from_being_deleted_unchecked(repo, project):
    seal_files(repo, project, {"a.txt": "a\n"})
    info = repo.create_workspace("w1")
    write(info["path"], "stray/.zelk-workspace", "")
    write(info["path"], "stray/work.txt", "unsealed work\n")
    before = snapshot(project)
    with pytest.raises(ZelkError, match="holds .*/stray, marked as a workspace's directory"):
        repo.delete_workspace("w1")
    assert snapshot(project) == before


def test_assign_and_unassign(repo, project):
    add_spec(project, "a1b2", slug="login")
    repo.create_workspace("w")
    with pytest.raises(ZelkError, match="^spec not found: 'login'"):
        repo.assign_spec_to_workspace("login", "w")
    assert repo.assign_spec_to_workspace(" a1b2 ", "w") is None
    assert zelk_json(project, "specs/a1b2.json")["workspace"] == "w"
    with pytest.raises(ZelkError, match="^invalid input: workspace 'nope' does not exist$"):
        repo.assign_spec_to_workspace("a1b2", "nope")
    with pytest.raises(ZelkError, match="contains invalid character"):
        repo.assign_spec_to_workspace("a1b2", "../main")
    assert repo.unassign_spec_from_workspace("logi") is None
    assert "workspace" not in zelk_json(project, "specs/a1b2.json")


def test_active_workspace_is_main(repo):
    assert repo.active_workspace() == "main"


# ---- tasks and plans ------------------------------------------------------------


def test_task_without_id_names_its_workspace_after_the_slug(repo, project):
    task = repo.create_task("add a login page")
    assert len(task["spec_id"]) == 12 and task["workspace_name"] == "add-a-login-page"
    assert task["workspace_path"] == os.path.realpath(os.path.join(str(project), "workspaces/add-a-login-page"))
    assert (task["title"], task["suggested_prompt"]) == ("add a login page", "Add a login page.")
    assert list(task) == ["spec_id", "title", "workspace_path", "workspace_name", "suggested_prompt"]
    assert zelk_json(project, f"specs/{task['spec_id']}.json")["workspace"] == "add-a-login-page"
    assert read(project, ".gitignore") == "# zelk workspace directories\nworkspaces/\n"


def test_task_with_id_and_configured_root(repo, project):
    write(project, ".zelk/config.toml", '[workspace]\nroot = "tasks/"\n')
    write(project, ".gitignore", "build")
    task = repo.create_task("Ship it.", id="ship")
    assert (task["spec_id"], task["workspace_name"], task["suggested_prompt"]) == ("ship", "ship", "Ship it.")
    assert os.path.isfile(os.path.join(str(project), "tasks/ship/.zelk-workspace"))
    assert read(project, ".gitignore") == "build\n\n# zelk workspace directories\ntasks/\n"


def test_task_root_outside_the_project_is_not_gitignored(repo, project, tmp_path):
    write(project, ".zelk/config.toml", f'[workspace]\nroot = "{tmp_path}/outside"\n')
    task = repo.create_task("far away")
    assert task["workspace_path"] == os.path.realpath(str(tmp_path / "outside/far-away"))
    assert not os.path.exists(os.path.join(str(project), ".gitignore"))


@pytest.mark.parametrize("existing,expected", [
    ("", "\n\n# zelk workspace directories\nworkspaces/\n"),
    ("a\n", "a\n\n# zelk workspace directories\nworkspaces/\n"),
    ("  workspaces/  \n", None),
    ("workspaces\n", "workspaces\n\n# zelk workspace directories\nworkspaces/\n"),
])
def test_gitignore_block(repo, project, existing, expected):
    write(project, ".gitignore", existing)
    repo.create_task("t")
    assert read(project, ".gitignore") == (existing if expected is None else expected)


@pytest.mark.parametrize("title,name", [
    ("café au lait", "cafe-au-lait"),
    ("Straße", "strasse"),
    ("Привет, мир", "privet-mir"),
    ("日本語", "ri-ben-yu"),
    ("!!!", None),
    ("", None),
])
def test_every_title_that_makes_a_spec_makes_its_workspace(repo, project, title, name):
    task = repo.create_task(title)
    assert task["workspace_name"] == (name or task["spec_id"])
    assert zelk_json(project, f"specs/{task['spec_id']}.json")["workspace"] == task["workspace_name"]
    assert os.path.isfile(os.path.join(task["workspace_path"], ".zelk-workspace"))


@pytest.mark.parametrize("kwargs,message", [
    (dict(title="t", id="Upper"), "invalid input: workspace name 'Upper' contains invalid character 'U'"),
    (dict(title="Taken"), "workspace 'taken' already exists"),
    (dict(title="t", id="taken"), "workspace 'taken' already exists"),
    (dict(title="Clash"), "target directory '{project}/workspaces/clash' already holds files of the project that the "
                          "workspace would write: workspaces/clash/a.txt"),
    (dict(title="t", id="dup"), "spec 'dup' already exists"),
])
def test_a_refused_task_writes_nothing(repo, project, kwargs, message):
    seal_files(repo, project, {"a.txt": "ours"})
    repo.create_workspace("taken")
    write(project, "workspaces/clash/a.txt", "theirs")
    add_spec(project, "dup")
    before = snapshot(project)
    with pytest.raises(ZelkError) as err:
        repo.create_task(**kwargs)
    assert str(err.value).startswith(message.format(project=project))
    assert snapshot(project) == before


@pytest.mark.parametrize("title,prompt", [("ßtest", "SStest."), ("Ship it.", "Ship it.")])
def test_suggested_prompts(repo, title, prompt):
    assert repo.create_task(title, id="t")["suggested_prompt"] == prompt


def test_plan(repo, project):
    assert repo.plan([]) == []
    planned = repo.plan(["Add login", "Add login"])
    assert [(p["slug"], p["title"]) for p in planned] == [("add-login", "Add login")] * 2
    assert planned[0]["spec_id"] != planned[1]["spec_id"] and list(planned[0]) == ["spec_id", "slug", "title"]
    assert sorted(s["id"] for s in repo.list_specs()) == sorted(p["spec_id"] for p in planned)


@pytest.mark.parametrize("method,kwargs", [
    ("plan", dict(tasks="a")),
    ("create_workspace", dict(name=1)),
    ("delete_workspace", dict(name="w", keep_files=None)),
    ("assign_spec_to_workspace", dict(spec_id="s")),
    ("create_task", dict(title="t", id=5)),
])
def test_argument_types(repo, project, method, kwargs):
    before = snapshot(project)
    with pytest.raises(TypeError):
        getattr(repo, method)(**kwargs)
    assert snapshot(project) == before
