"""Directory remotes through `_native`: making a remote, the remotes file,
push and pull between several repositories with heads that only move
forward, spec files merged field by field, remote status, and the remote
content that is refused before anything local changes."""

import fcntl
import json
import os
import re
import shutil
import tempfile
import threading
import time

import pytest

from _native import Repository, ZelkError
import gitrepo
import named_roads
from project_files import (add_spec, edit, events, head, index_entries, read, remove, sha256, snapshot, stored_seal, write,
                           zelk, zelk_json)

NOT_A_REMOTE = "not a valid zelk remote: "


# ---- helpers ----------------------------------------------------------------


class Clone:
    """One repository of a test: its handle and its project directory."""

    def __init__(self, path):
        os.makedirs(path)
        self.path = path
        self.repo = Repository.init(str(path))

    def seal(self, name, spec_id=None, agent="agent-1"):
        write(self.path, f"{name}.txt", f"{name} by {self.path.name}\n")
        return self.repo.seal(name, agent_id=agent, agent_type="agent", spec_id=spec_id)["id"]

    def head(self, spec_id=None):
        return head(self.path, spec_id)


@pytest.fixture
def make_clone(tmp_path):
    def make(name):
        return Clone(tmp_path / name)
    return make


@pytest.fixture
def origin(tmp_path):
    path = tmp_path / "origin"
    Repository.remote_init(str(path))
    return path


@pytest.fixture
def a(make_clone, origin):
    clone = make_clone("a")
    clone.repo.remote_add("origin", str(origin))
    return clone


@pytest.fixture
def b(make_clone, origin):
    clone = make_clone("b")
    clone.repo.remote_add("origin", str(origin))
    return clone


def object_files(root):
    """The object files under an objects directory, as "ab/cdef..."."""
    out = set()
    for fanout in os.listdir(root):
        for name in os.listdir(os.path.join(root, fanout)):
            out.add(f"{fanout}/{name}")
    return out


def file_identities(root):
    """path -> (inode, modification time) of every file under `root` but the
    lock file: a file replaced or written again, even with the same bytes,
    changes its entry."""
    out = {}
    for base, _, names in os.walk(root):
        for name in names:
            path = os.path.join(base, name)
            if name != "remote.lock":
                st = os.lstat(path)
                out[os.path.relpath(path, root)] = (st.st_ino, st.st_mtime_ns)
    return out


def remote_head(origin):
    return read(origin, "HEAD")


def remote_state(origin):
    """Everything in the remote but its lock file, which any push or pull creates."""
    state = snapshot(origin)
    state.pop("remote.lock", None)
    return state


def local_state(clone):
    """Everything under `.zelk` but the security log, which a refusal
    appends to (and its directory, which the first one makes)."""
    state = snapshot(zelk(clone.path))
    state.pop(os.path.join("security", "events.jsonl"), None)
    state.pop("security", None)
    return state


# ---- making a remote and the remotes file ------------------------------------


def test_remote_init_lays_out_an_empty_remote(tmp_path):
    path = tmp_path / "deep" / "er" / "remote"
    assert Repository.remote_init(str(path)) is None
    assert sorted(os.listdir(path)) == ["HEAD", "heads", "objects", "seals", "specs"]
    assert read(path, "HEAD") == ""
    with pytest.raises(ZelkError, match=r"^\.zelk/ already exists$"):
        Repository.remote_init(str(path))


def test_remote_init_completes_a_half_made_remote(tmp_path):
    path = tmp_path / "half"
    os.makedirs(path / "objects")
    write(path, "HEAD", "a" * 64)
    Repository.remote_init(str(path))
    assert sorted(os.listdir(path)) == ["HEAD", "heads", "objects", "seals", "specs"]
    assert read(path, "HEAD") == ""


# What is in a directory before remote_init (given it and a file outside
# it), and the reason remote_init refuses it.
NOT_A_REMOTE_TO_MAKE = {
    "a bare git repository": (lambda path, outside: (os.mkdir(path / "objects"),
                                                      write(path, "HEAD", "ref: refs/heads/main\n")),
                              "HEAD does not hold a seal id"),
    "a HEAD linked elsewhere": (lambda path, outside: os.symlink(outside, path / "HEAD"), "HEAD is not a regular file"),
    "objects linked elsewhere": (lambda path, outside: os.symlink(outside.parent, path / "objects"),
                                 "objects is not a directory"),
}


@pytest.mark.parametrize("case", sorted(NOT_A_REMOTE_TO_MAKE))
def test_remote_init_refuses_what_it_would_overwrite_or_write_through(tmp_path, case):
    path = tmp_path / "remote"
    path.mkdir()
    outside = tmp_path / "elsewhere" / "file"
    write(outside.parent, outside.name, "not the remote's")
    make, reason = NOT_A_REMOTE_TO_MAKE[case]
    make(path, outside)
    before, elsewhere = snapshot(path), snapshot(outside.parent)
    with pytest.raises(ZelkError, match=f"^{re.escape(NOT_A_REMOTE + str(path))} \\({reason}\\)$"):
        Repository.remote_init(str(path))
    assert (snapshot(path), snapshot(outside.parent)) == (before, elsewhere)


def test_remotes_file(repo, project):
    assert repo.remote_list() == {}
    write(project, ".zelk/config.json", "{}")
    assert repo.remote_list() == {}
    assert repo.remote_add("zeta", "/srv/z") is None
    repo.remote_add("origin", "../shared")
    assert repo.remote_list() == {"origin": {"path": "../shared"}, "zeta": {"path": "/srv/z"}}
    assert list(repo.remote_list()) == ["origin", "zeta"]
    assert read(project, ".zelk/config.json") == (
        '{\n  "remotes": {\n    "origin": {\n      "path": "../shared"\n    },\n'
        '    "zeta": {\n      "path": "/srv/z"\n    }\n  }\n}')

    with pytest.raises(ZelkError, match=r"^remote 'origin' already exists$"):
        repo.remote_add("origin", "/elsewhere")
    assert repo.remote_list()["origin"] == {"path": "../shared"}

    repo.remote_remove("zeta")
    repo.remote_remove("origin")
    assert repo.remote_list() == {}
    with pytest.raises(ZelkError, match=r"^remote not found: 'origin'$"):
        repo.remote_remove("origin")


@pytest.mark.parametrize("name", ["", ".", "..", "a/b", "a\\b", "tab\there", "nul\0"])
def test_remote_names_are_one_path_component(repo, project, name):
    calls = [lambda: repo.remote_add(name, "/srv/x"), lambda: repo.remote_remove(name), lambda: repo.push(name),
             lambda: repo.pull(name), lambda: repo.remote_status(name)]
    for call in calls:
        with pytest.raises(ZelkError, match=r"^path rejected \(traversal\): "):
            call()
    assert not os.path.exists(zelk(project, "config.json"))


@pytest.mark.parametrize("method", ["push", "pull", "remote_status"])
def test_a_path_that_is_not_a_remote_is_refused(repo, project, method):
    repo.remote_add("origin", "../shared")
    with pytest.raises(ZelkError, match=r"^not a valid zelk remote: .*shared$"):
        getattr(repo, method)()
    with pytest.raises(ZelkError, match=r"^remote not found: 'other'$"):
        getattr(repo, method)("other")
    with pytest.raises(TypeError):
        getattr(repo, method)(b"origin")


def test_a_relative_remote_path_is_taken_from_the_project_root(make_clone, tmp_path, monkeypatch):
    Repository.remote_init(str(tmp_path / "shared"))
    clone = make_clone("proj")
    clone.repo.remote_add("origin", "../shared")
    clone.seal("one")
    monkeypatch.chdir(tmp_path / "proj" / ".zelk")
    assert clone.repo.push()["head_updated"] is True
    assert remote_head(tmp_path / "shared") == clone.head()


# ---- push and pull ------------------------------------------------------------


def test_first_push_copies_everything_and_a_second_copies_nothing(a, origin):
    add_spec(a.path, "s1")
    a.seal("one")
    a.seal("two", spec_id="s1")
    result = a.repo.push()
    assert result == {"remote": "origin", "objects_pushed": len(object_files(zelk(a.path, "objects"))),
                      "seals_pushed": 2, "specs_pushed": 1, "head_updated": True}
    assert object_files(origin / "objects") == object_files(zelk(a.path, "objects"))
    assert sorted(os.listdir(origin / "seals")) == sorted(os.listdir(zelk(a.path, "seals")))
    assert read(origin, "specs/s1.json") == read(a.path, ".zelk/specs/s1.json")
    assert remote_head(origin) == a.head()
    assert read(origin, "heads/s1") == a.head("s1")

    before = file_identities(origin)
    assert a.repo.push() == {"remote": "origin", "objects_pushed": 0, "seals_pushed": 0, "specs_pushed": 1,
                             "head_updated": False}
    assert file_identities(origin) == before  # nothing copied or rewritten, not even with the same bytes

    sync = zelk_json(a.path, "sync.json")
    assert list(sync) == ["last_push_at", "last_push_seal_id", "remote_head"]
    assert sync["last_push_seal_id"] == sync["remote_head"] == a.head()


def shared_inodes(local_root, remote_root, names):
    """For each name, whether the local and the remote file are one file."""
    return {name: os.stat(os.path.join(local_root, name)).st_ino == os.stat(os.path.join(remote_root, name)).st_ino
            for name in names}


def test_push_on_one_file_system_links_objects_and_copies_seals(a, origin):
    a.seal("one")
    a.repo.push()
    objects = object_files(zelk(a.path, "objects"))
    assert set(shared_inodes(zelk(a.path, "objects"), origin / "objects", objects).values()) == {True}
    seals = os.listdir(zelk(a.path, "seals"))
    assert set(shared_inodes(zelk(a.path, "seals"), origin / "seals", seals).values()) == {False}
    assert not any(name.endswith(".tmp") for fanout in os.listdir(origin / "objects")
                   for name in os.listdir(origin / "objects" / fanout))


def test_push_to_another_file_system_copies_objects(make_clone, tmp_path):
    shm = "/dev/shm"
    if not os.path.isdir(shm) or os.stat(shm).st_dev == os.stat(tmp_path).st_dev:
        pytest.skip("needs a second file system at /dev/shm")
    clone = make_clone("a")
    clone.seal("one")
    remote = tempfile.mkdtemp(dir=shm)
    try:
        Repository.remote_init(os.path.join(remote, "origin"))
        clone.repo.remote_add("origin", os.path.join(remote, "origin"))
        objects = object_files(zelk(clone.path, "objects"))
        assert clone.repo.push()["objects_pushed"] == len(objects)
        remote_objects = os.path.join(remote, "origin", "objects")
        for name in objects:
            assert read_bytes(zelk(clone.path, "objects"), name) == read_bytes(remote_objects, name)
    finally:
        shutil.rmtree(remote, ignore_errors=True)


def read_bytes(root, name):
    with open(os.path.join(root, name), "rb") as f:
        return f.read()


def test_push_without_seals_leaves_the_remote_head(a, b, origin):
    b.seal("one")
    b.repo.push()
    assert a.repo.push()["head_updated"] is False
    assert remote_head(origin) == b.head()
    assert "last_push_seal_id" not in zelk_json(a.path, "sync.json")
    assert "remote_head" not in zelk_json(a.path, "sync.json")


def test_round_trips_between_three_repositories(make_clone, origin):
    clones = [make_clone(n) for n in "xyz"]
    for clone in clones:
        clone.repo.remote_add("origin", str(origin))
    x, y, z = clones
    x.seal("x1")
    x.seal("x2")
    x.repo.push()

    assert y.repo.pull()["head_updated"] is True  # an empty repository takes the remote's head
    assert y.head() == x.head()
    y.seal("y1")
    assert y.repo.push()["head_updated"] is True

    pulled = z.repo.pull()
    assert (pulled["seals_pulled"], pulled["head_updated"]) == (3, True)
    assert [s["summary"] for s in z.repo.log()] == ["y1", "x2", "x1"]
    z.seal("z1")
    z.repo.push()

    assert x.repo.pull()["head_updated"] is True  # a fast-forward
    assert x.head() == z.head()
    assert [s["summary"] for s in x.repo.log()] == ["z1", "y1", "x2", "x1"]
    assert x.repo.verify_chain()["valid"] is True
    assert read(x.path, "z1.txt") == "z1 by z\n"  # the pull brought the file
    # After one more pull every side holds the same history; nothing is left to move.
    for clone in clones:
        clone.repo.pull()
    assert [c.repo.pull()["seals_pulled"] for c in clones] == [0, 0, 0]
    assert {c.head() for c in clones} == {remote_head(origin)}
    assert [n for n in os.listdir(origin / "seals") if not n.endswith(".json")] == []


def test_pull_when_the_local_head_is_ahead_changes_no_head(a, b, origin):
    a.seal("one")
    a.repo.push()
    b.repo.pull()
    b.seal("two")
    assert b.repo.pull()["head_updated"] is False
    assert [s["summary"] for s in b.repo.log()] == ["two", "one"]


def test_push_onto_another_line_is_rejected_after_copying_all_but_the_head(a, b, origin):
    a.seal("a1")
    a.repo.push()
    b.seal("b1")
    sync_before = os.path.exists(zelk(b.path, "sync.json"))
    with pytest.raises(ZelkError, match=r"^push rejected: remote HEAD has diverged — pull first$"):
        b.repo.push()
    assert remote_head(origin) == a.head()
    assert f"{b.head()}.json" in os.listdir(origin / "seals")
    assert os.path.exists(zelk(b.path, "sync.json")) is sync_before


def test_push_behind_the_remote_is_rejected(a, b, origin):
    a.seal("a1")
    a.repo.push()
    b.repo.pull()
    a.seal("a2")
    a.repo.push()
    with pytest.raises(ZelkError, match=r"^push rejected"):
        b.repo.push()


def test_pull_of_a_diverged_line_brings_everything_but_the_head(a, b, origin):
    a.seal("a1")
    a.repo.push()
    b.seal("b1")
    with pytest.raises(ZelkError, match=r"^histories diverged — "):
        b.repo.pull()
    assert os.path.exists(zelk(b.path, f"seals/{a.head()}.json"))
    assert [s["summary"] for s in b.repo.log()] == ["b1"]
    assert not os.path.exists(zelk(b.path, "sync.json"))


def test_a_merge_link_to_a_seal_this_store_lacks_moves_no_head(a, b, origin):
    a.seal("base")
    a.repo.push()
    b.repo.pull()
    r1 = b.seal("r1")
    b.repo.push()
    l1 = a.seal("l1")
    with pytest.raises(ZelkError, match=r"^push rejected"):
        a.repo.push()
    # A record claiming that l1 merged r1, a seal a's store does not hold.
    a.repo.add_spec(id="s", title="s")
    record = zelk_json(a.path, "specs/s.json")
    record["sealed_by"] = [r1, l1]
    write(a.path, ".zelk/specs/s.json", json.dumps(record, indent=2))
    assert not os.path.exists(zelk(a.path, f"seals/{r1}.json"))
    with pytest.raises(ZelkError, match=rf"^seal {r1} named by specs/s.json \(sealed_by\) is missing — copy "
                                        rf"seals/{r1}.json from a clone that has it"):
        a.repo.push()
    assert remote_head(origin) == r1
    assert b.repo.pull()["head_updated"] is False
    assert [s["summary"] for s in b.repo.log()] == ["r1", "base"]


def test_a_remote_without_a_head_file_is_an_empty_remote(a, origin):
    os.remove(origin / "HEAD")
    assert a.repo.pull()["head_updated"] is False
    a.seal("one")
    assert a.repo.push()["head_updated"] is True
    assert remote_head(origin) == a.head()


def test_push_makes_missing_spec_and_head_directories(a, origin):
    os.rmdir(origin / "specs")
    os.rmdir(origin / "heads")
    add_spec(a.path, "s1")
    a.seal("one", spec_id="s1")
    assert a.repo.push()["specs_pushed"] == 1
    assert read(origin, "heads/s1") == a.head("s1")


def test_the_remote_lock_held_elsewhere_times_out_and_copies_nothing(a, origin):
    a.seal("one")
    with open(origin / "remote.lock", "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        with pytest.raises(ZelkError, match=r"^could not acquire remote lock within timeout$"):
            a.repo.push()
    assert os.listdir(origin / "seals") == []


def test_links_and_other_files_are_never_copied(a, b, origin):
    a.seal("one")
    secret = a.path.parent / "secret.json"
    write(secret.parent, secret.name, "not for the remote")
    os.symlink(secret, zelk(a.path, "seals/" + "f" * 64 + ".json"))
    os.symlink(secret, zelk(a.path, "specs/linked.json"))
    # A link in place of a spec record is damage, which the push meets as it
    # reads the merges the records remember: it copies nothing.
    before = remote_state(origin)
    with pytest.raises(ZelkError, match=r"specs/linked\.json: not a regular file \(a symbolic link\)$"):
        a.repo.push()
    assert remote_state(origin) == before
    os.remove(zelk(a.path, "specs/linked.json"))
    a.repo.push()
    assert not os.path.lexists(origin / "seals" / ("f" * 64 + ".json"))

    os.symlink(secret, origin / "seals" / ("e" * 64 + ".json"))
    os.symlink(secret, origin / "specs" / "other.json")
    b.repo.pull()
    assert not os.path.lexists(zelk(b.path, "seals/" + "e" * 64 + ".json"))
    assert not os.path.lexists(zelk(b.path, "specs/other.json"))


def test_a_linked_fan_out_directory_in_the_remote_is_never_written_through(a, origin, tmp_path):
    a.seal("one")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    fanout = sorted(os.listdir(zelk(a.path, "objects")))[0]
    os.symlink(elsewhere, origin / "objects" / fanout)
    with pytest.raises(ZelkError, match=f"^{NOT_A_REMOTE}{origin} \\(objects/{fanout} is not a directory\\)$"):
        a.repo.push()
    assert os.listdir(elsewhere) == []
    assert os.listdir(origin / "seals") == [] and remote_head(origin) == ""
    assert [e["event_type"] for e in events(a.path)][-1] == "remote_content_refused"


# Each name at the top of a remote, and what is said of it when it is a link.
LINKED_IN_THE_REMOTE = {
    "objects": "objects is not a directory",
    "seals": "seals is not a directory",
    "specs": "specs is not a directory",
    "heads": "heads is not a directory",
    "HEAD": "HEAD is not a regular file",
    "remote.lock": "remote.lock is not a regular file",
}


@pytest.mark.parametrize("name", sorted(LINKED_IN_THE_REMOTE))
def test_a_link_at_the_top_of_the_remote_is_never_followed(a, origin, tmp_path, name):
    a.seal("one")
    # What the link stands for is moved away intact, so the remote is a good one but for the link.
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    write(origin, "remote.lock", "")
    os.rename(origin / name, elsewhere / name)
    os.symlink(elsewhere / name, origin / name)
    before = snapshot(elsewhere)
    for method in (a.repo.push, a.repo.pull, a.repo.remote_status):
        with pytest.raises(ZelkError, match=f"^{re.escape(NOT_A_REMOTE + str(origin))} \\({LINKED_IN_THE_REMOTE[name]}\\)$"):
            method()
        assert events(a.path)[-1]["event_type"] == "remote_content_refused"
    assert snapshot(elsewhere) == before


def test_python_threads_run_while_a_push_waits_for_the_remote_lock(a, origin):
    a.seal("one")
    outcome = {}

    def push():
        try:
            outcome["push"] = a.repo.push()
        except Exception as err:  # reported by the assertions below
            outcome["error"] = err

    with open(origin / "remote.lock", "a+") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        pusher = threading.Thread(target=push)
        pusher.start()
        ticks, until = 0, time.monotonic() + 1.0
        while time.monotonic() < until:
            ticks += 1
        # Had the push kept the interpreter lock, this thread would only get
        # here after the push's 10-second timeout had ended it.
        still_waiting = pusher.is_alive()
        fcntl.flock(held, fcntl.LOCK_UN)
    pusher.join(30)
    assert still_waiting and ticks > 1000
    assert "error" not in outcome, outcome.get("error")
    assert outcome["push"]["head_updated"] is True


# ---- a pull that moves HEAD brings the working tree --------------------------------

LOGIN = "def login():\n    return False\n"
LOGIN_FIXED = "def login():\n    return True\n"
README = "# app\n"


def installed_lead(tmp_path, origin, files):
    """A project installed from a git commit of `files`, pushed to the
    directory remote `origin`. Returns its path and handle."""
    path = tmp_path / "lead"
    repo = gitrepo.installed(path, files)
    repo.remote_add("origin", str(origin))
    repo.push()
    return path, repo


def second_clone(tmp_path, origin, name="c", files=None):
    """A second clone set up as the README says: init (in a directory that
    holds `files` already, when given), then pull."""
    path = tmp_path / name
    os.makedirs(path)
    for rel, text in (files or {}).items():
        write(path, rel, text)
    repo = Repository.init(str(path))
    repo.remote_add("origin", str(origin))
    repo.pull()
    return path, repo


def test_a_pulled_head_brings_its_files_and_the_next_seal_keeps_them(tmp_path, origin):
    lead_path, lead = installed_lead(tmp_path, origin, {"app/login.py": LOGIN, "README.md": README})
    path, clone = second_clone(tmp_path, origin)
    write(lead_path, "app/login.py", LOGIN_FIXED)
    lead.seal("log in")
    lead.push()

    assert clone.pull()["head_updated"] is True
    assert read(path, "app/login.py") == LOGIN_FIXED
    assert clone.state()["changes"] == [] and clone.diff()["files"] == []
    write(path, "README.md", README + "\nHow to log in.\n")
    sealed = clone.seal("readme")
    assert [f["path"] for f in sealed["changes"]] == ["README.md"]
    assert [f["path"] for f in clone.diff_seal(sealed["id"])["files"]] == ["README.md"]
    assert clone.push()["head_updated"] is True

    assert lead.pull()["head_updated"] is True
    assert read(lead_path, "app/login.py") == LOGIN_FIXED
    assert read(lead_path, "README.md") == README + "\nHow to log in.\n"


NEW = "def new():\n    pass\n"
OLD = "old notes\n"
UNSEALED = "pull would overwrite unsealed changes in {} — seal or restore them first"
UNTRACKED = "pull would overwrite untracked files in {} — move them away first"


def project_files(path):
    """Every file of the project outside `.zelk` and `.git`, with its text."""
    out = {}
    for base, dirs, names in os.walk(str(path)):
        dirs[:] = [d for d in dirs if d not in (".zelk", ".git")]
        for name in names:
            rel = os.path.relpath(os.path.join(base, name), str(path))
            out[rel] = read(path, rel)
    return out


def what_a_pull_moves(path):
    """The working tree, HEAD, index, spec heads and spec records: all a
    refused pull leaves as they were (it may copy objects and seals)."""
    state = snapshot(path)
    return {rel: content for rel, content in state.items()
            if not rel.startswith((os.path.join(".zelk", "objects"), os.path.join(".zelk", "seals")))}


# The lead's second seal changes app/login.py, adds app/new.py and removes
# docs/old.md; the clone holds `local` (None: removed) when it pulls, and
# keeps `kept` beside what the seal holds, or the pull is refused.
@pytest.mark.parametrize("local, refusal, kept", [
    pytest.param({}, None, {}, id="a clean fast-forward"),
    pytest.param({"app/login.py": "mine\n"}, UNSEALED.format("app/login.py"), None,
                 id="an unsealed edit of a file the pull writes"),
    pytest.param({"app/login.py": None}, UNSEALED.format("app/login.py"), None,
                 id="an unsealed deletion of a file the pull writes"),
    pytest.param({"docs/old.md": "mine\n"}, UNSEALED.format("docs/old.md"), None,
                 id="an unsealed edit of a file the pull removes"),
    pytest.param({"app/new.py": "mine\n"}, UNTRACKED.format("app/new.py"), None,
                 id="an untracked file where the pull writes one"),
    pytest.param({"app/login.py": "mine\n", "app/new.py": "mine\n"},
                 UNSEALED.format("app/login.py") + "; " + UNTRACKED.format("app/new.py"), None, id="both"),
    pytest.param({"README.md": "mine\n", "notes.txt": "mine\n"}, None, {"README.md": "mine\n", "notes.txt": "mine\n"},
                 id="an unsealed edit of another file and an untracked one"),
    pytest.param({"app/login.py": LOGIN_FIXED, "app/new.py": NEW, "docs/old.md": None}, None, {},
                 id="files that hold what the pull brings already"),
])
def test_a_pull_moving_head_writes_what_changed_and_keeps_work_no_seal_holds(tmp_path, origin, local, refusal, kept):
    lead_path, lead = installed_lead(tmp_path, origin, {"app/login.py": LOGIN, "README.md": README,
                                                        "docs/old.md": OLD})
    path, clone = second_clone(tmp_path, origin)
    lead.add_spec(id="login", title="login")
    write(lead_path, "app/login.py", LOGIN_FIXED)
    write(lead_path, "app/new.py", NEW)
    os.remove(os.path.join(str(lead_path), "docs/old.md"))
    pushed = lead.seal("log in", agent_id="agent-1", agent_type="agent", spec_id="login")["id"]
    lead.push()
    for rel, text in local.items():
        if text is None:
            os.remove(os.path.join(str(path), rel))
        else:
            write(path, rel, text)
    before = what_a_pull_moves(path)

    if refusal is not None:
        with pytest.raises(ZelkError) as err:
            clone.pull()
        assert str(err.value) == refusal
        assert what_a_pull_moves(path) == before
        return
    assert clone.pull()["head_updated"] is True
    assert project_files(path) == dict(project_files(lead_path), **kept)
    assert head(path) == head(path, "login") == pushed
    assert index_entries(path) == index_entries(lead_path)
    assert [c["path"] for c in clone.state()["changes"]] == sorted(kept)


# The second clone's seal leaves notes.txt as it says (None: absent), over
# the lead's uncommitted "mine", which the install left tracked and unsealed.
@pytest.mark.parametrize("theirs, refusal", [
    pytest.param(None, None, id="a tree without the file"),
    pytest.param("theirs\n", UNSEALED.format("notes.txt"), id="a tree with other content there"),
    pytest.param("mine\n", None, id="a tree with the same content"),
])
def test_a_pull_removes_only_what_the_old_heads_seal_holds(tmp_path, origin, theirs, refusal):
    lead_path = gitrepo.init(tmp_path / "lead")
    gitrepo.commit(lead_path, {"README.md": README}, "base")
    write(lead_path, "notes.txt", "mine\n")
    Repository.install(str(lead_path))
    lead = Repository.open(str(lead_path))
    lead.remote_add("origin", str(origin))
    lead.push()
    assert set(index_entries(lead_path)) == {"README.md", "notes.txt", ".zelkignore"}
    path, clone = second_clone(tmp_path, origin)
    write(path, "README.md", README + "more\n")
    if theirs is not None:
        write(path, "notes.txt", theirs)
    clone.seal("more")
    clone.push()
    before = what_a_pull_moves(lead_path)

    if refusal is not None:
        with pytest.raises(ZelkError) as err:
            lead.pull()
        assert str(err.value) == refusal
        assert what_a_pull_moves(lead_path) == before
        return
    assert lead.pull()["head_updated"] is True
    assert read(lead_path, "README.md") == README + "more\n"
    assert read(lead_path, "notes.txt") == "mine\n"
    assert os.path.isfile(os.path.join(str(lead_path), ".zelkignore"))
    # No seal holds them: the state shows them, and the next seal records them.
    unsealed = [".zelkignore"] + (["notes.txt"] if theirs is None else [])
    assert [c["path"] for c in lead.state()["changes"]] == unsealed
    assert [c["path"] for c in lead.seal("notes")["changes"]] == unsealed


def test_a_pull_turning_a_folder_into_a_file_keeps_unsealed_edits_inside_it(tmp_path, origin):
    lead_path, lead = installed_lead(tmp_path, origin, {"k.txt": "k\n", "a/b": "inside\n"})
    path, clone = second_clone(tmp_path, origin)
    shutil.rmtree(os.path.join(str(lead_path), "a"))
    write(lead_path, "a", "file a\n")
    lead.seal("a is a file")
    lead.push()
    write(path, "a/b", "mine\n")
    before = what_a_pull_moves(path)

    with pytest.raises(ZelkError) as err:
        clone.pull()
    assert str(err.value) == UNSEALED.format("a/b")
    assert what_a_pull_moves(path) == before


def test_a_pulled_file_named_like_a_temporary_one_stays_tracked(tmp_path, origin):
    cache = ".cache.zelk-0123456789abcdef.tmp"
    lead_path, lead = installed_lead(tmp_path, origin, {cache: "user data\n", "main.py": "x = 1\n"})
    path, clone = second_clone(tmp_path, origin)
    write(lead_path, "main.py", "x = 2\n")
    lead.seal("main")
    lead.push()
    assert clone.pull()["head_updated"] is True
    assert project_files(path) == project_files(lead_path)
    assert read(path, cache) == "user data\n" and read(path, "main.py") == "x = 2\n"
    assert index_entries(path) == index_entries(lead_path)
    write(path, cache, "edited\n")
    assert [(c["path"], c["status"]) for c in clone.state()["changes"]] == [(cache, "modified")]


def test_init_then_pull_into_a_checkout_of_the_same_files(tmp_path, origin):
    files = {"app/login.py": LOGIN, "README.md": README}
    installed_lead(tmp_path, origin, files)
    path, clone = second_clone(tmp_path, origin, files=files)
    assert head(path) == read(origin, "HEAD")
    assert project_files(path) == files and clone.state()["changes"] == []
    # One file of the checkout that differs stands in the pull's way.
    other = tmp_path / "other"
    write(other, "README.md", "mine\n")
    repo = Repository.init(str(other))
    repo.remote_add("origin", str(origin))
    with pytest.raises(ZelkError, match="^" + re.escape(UNTRACKED.format("README.md")) + "$"):
        repo.pull()
    assert head(other) == "" and project_files(other) == {"README.md": "mine\n"}


def test_gits_own_folder_never_travels_whatever_the_ignore_file_lists(tmp_path, origin):
    path = tmp_path / "lead"
    gitrepo.init(path)
    gitrepo.commit(path, {".zelkignore": "*.log\n", "README.md": README})
    Repository.install(str(path))
    lead = Repository.open(str(path))
    write(path, "app.py", "x = 1\n")
    lead.seal("app")
    lead.remote_add("origin", str(origin))
    lead.push()
    assert not [path for seal in lead.log() for path in (c["path"] for c in seal["changes"])
                if ".git" in path.split("/")]
    assert not [rel for rel in index_entries(path) if ".git" in rel.split("/")]
    clone_path, clone = second_clone(tmp_path, origin)
    assert head(clone_path) == head(path)
    assert project_files(clone_path) == {".zelkignore": "*.log\n", "README.md": README, "app.py": "x = 1\n"}
    assert clone.state()["changes"] == []


def test_a_pull_never_moves_head_past_a_merge_no_seal_recorded(tmp_path, origin):
    # Specs x and y sealed apart on the lead; the clone applies their merge.
    lead_path, lead = installed_lead(tmp_path, origin, {"README.md": README})
    base = head(lead_path)
    for spec_id in ("x", "y"):
        lead.add_spec(id=spec_id, title=spec_id)
        lead.restore(base)
        write(lead_path, f"{spec_id}.txt", f"{spec_id}\n")
        lead.seal(spec_id, agent_id=f"agent-{spec_id}", agent_type="agent", spec_id=spec_id)
    lead.push()
    path, clone = second_clone(tmp_path, origin)
    assert clone.converge_all(apply=True)["is_clean"] is True
    write(lead_path, "z.txt", "z\n")
    lead.seal("z")
    lead.push()
    before = what_a_pull_moves(path)

    with pytest.raises(ZelkError) as err:
        clone.pull()
    assert str(err.value) == "pull would leave behind the merge applied over HEAD (x.txt) — seal it first"
    assert what_a_pull_moves(path) == before
    # Sealed, the merge is the clone's own work: the histories diverged.
    clone.seal("merge x and y")
    with pytest.raises(ZelkError, match="^histories diverged"):
        clone.pull()


# ---- specs and spec heads -------------------------------------------------------


def test_specs_changed_on_both_sides_are_merged(a, b, origin):
    add_spec(a.path, "s1", title="old title", depends_on=["x", "y"], updated_at="2025-01-02T00:00:00Z")
    a.repo.push()
    add_spec(b.path, "s1", title="new title", depends_on=["z", "x"], claimed_by="agent-b", status="blocked",
             created_at="2024-12-01T00:00:00Z", updated_at="2025-01-03T00:00:00Z")
    assert b.repo.pull()["specs_pulled"] == 1
    merged = zelk_json(b.path, "specs/s1.json")
    assert merged["title"] == "new title"  # b's own is newer
    assert merged["depends_on"] == ["z", "x", "y"]
    assert merged["status"] == "blocked"
    assert merged["claimed_by"] == "agent-b"
    assert merged["created_at"] == "2024-12-01T00:00:00Z"

    b.repo.push()
    remote = json.loads(read(origin, "specs/s1.json"))
    assert remote["title"] == "new title"
    assert remote["depends_on"] == ["x", "y", "z"]  # the remote's own items first
    assert remote["claimed_by"] == "agent-b"
    assert not [n for n in os.listdir(origin / "specs") if n.endswith(".tmp")]


def test_a_spec_only_on_one_side_is_copied_byte_for_byte(a, b, origin):
    add_spec(a.path, "s1", title="as written")
    a.repo.push()
    b.repo.pull()
    assert read(b.path, ".zelk/specs/s1.json") == read(a.path, ".zelk/specs/s1.json")


def test_spec_heads_move_forward_and_diverged_ones_are_reported(a, b, origin):
    add_spec(a.path, "s1")
    a.seal("one", spec_id="s1")
    a.repo.push()
    b.repo.pull()
    assert b.head("s1") == a.head("s1")

    a.seal("two", spec_id="s1")
    a.repo.push()
    assert "spec_conflicts" not in b.repo.pull()
    assert b.head("s1") == a.head("s1")  # a fast-forward

    a.seal("three", spec_id="s1", agent="agent-a")
    a.repo.push()
    b.seal("elsewhere", spec_id="s1", agent="agent-b")
    with pytest.raises(ZelkError, match="histories diverged"):
        b.repo.pull()
    kept = b.head("s1")
    write(b.path, ".zelk/workspaces/main/HEAD", a.head())  # only the spec head differs now
    result = b.repo.pull()
    assert result["spec_conflicts"] == [{
        "spec_id": "s1", "field": "head", "local_value": kept, "remote_value": a.head("s1"),
        "resolution": "not moved: histories diverged — use convergence to reconcile"}]
    assert b.head("s1") == kept
    pushed = b.repo.push()
    assert pushed["spec_conflicts"][0]["local_value"] == kept
    assert read(origin, "heads/s1") == a.head("s1")


def test_a_remote_spec_head_ahead_of_the_local_one_is_not_reported_on_push(a, b, origin):
    add_spec(a.path, "s1")
    a.seal("one", spec_id="s1")
    a.repo.push()
    b.repo.pull()
    a.seal("two", spec_id="s1")
    a.repo.push()
    write(b.path, ".zelk/workspaces/main/HEAD", "")  # the main line is not what this test is about
    assert "spec_conflicts" not in b.repo.push()
    assert read(origin, "heads/s1") == a.head("s1")


# ---- agents' seals beside a person's, and merges ----------------------------------


class Team:
    """A project of a.py = "a=1" and b.py = "b=1" (or of `files`) installed
    from git, the directory remote "origin", and specs A and B."""

    def __init__(self, tmp_path, files=None):
        self.tmp_path = tmp_path
        self.path = tmp_path / "project"
        self.repo = gitrepo.installed(self.path, files or {"a.py": "a=1\n", "b.py": "b=1\n"})
        self.origin = tmp_path / "origin"
        Repository.remote_init(str(self.origin))
        self.repo.remote_add("origin", str(self.origin))
        for spec_id in ("A", "B"):
            self.repo.add_spec(id=spec_id, title=spec_id)
        self.ids = {}

    def seal(self, name, path, text, spec_id=None, **kwargs):
        write(self.path, path, text)
        agent = f"agent-{spec_id.lower()}" if spec_id else "human"
        self.ids[name] = self.repo.seal(name, agent_id=agent, spec_id=spec_id, **kwargs)["id"]
        return self.ids[name]

    def new_clone(self, name):
        return second_clone(self.tmp_path, self.origin, name)


def files(path):
    return {name: read(path, name) for name in ("a.py", "b.py")}


@pytest.fixture
def team(tmp_path):
    return Team(tmp_path)


def seal_for_no_spec_between_a_specs_seals(team):
    team.seal("A1", "a.py", "a=2\n", spec_id="A", status="in-progress")
    team.seal("B1", "b.py", "b=2\n", spec_id="B")
    team.seal("P", "b.py", "b=3\n")
    team.repo.push()
    team.seal("A2", "a.py", "a=3\n", spec_id="A", status="in-progress")


def test_a_seal_for_no_spec_between_a_specs_seals_is_pushed_and_pulled_with_them(team):
    seal_for_no_spec_between_a_specs_seals(team)
    assert [s["summary"] for s in team.repo.log()][:4] == ["A2", "P", "B1", "A1"]
    # A's seal credits A with its own change alone.
    assert [f["path"] for f in team.repo.diff_seal(team.ids["A2"])["files"]] == ["a.py"]
    assert team.repo.remote_status("origin")["ahead"] == 1
    assert team.repo.remote_status("origin")["behind"] == 0
    assert team.repo.push()["head_updated"] is True

    path, _ = team.new_clone("clone")
    assert head(path) == team.ids["A2"]
    assert files(path) == {"a.py": "a=3\n", "b.py": "b=3\n"}


def test_converging_after_a_seal_for_no_spec_keeps_what_it_sealed(team):
    seal_for_no_spec_between_a_specs_seals(team)
    report = team.repo.converge_all(apply=True)
    assert report["is_clean"] is True
    assert files(team.path) == {"a.py": "a=3\n", "b.py": "b=3\n"}


def merge_after_a_push(team):
    """A and B seal, the lead pushes and a second clone pulls; A's seal is
    restored and A seals again on it, B's change made by hand beside its
    own, and converging all merges A and B. Returns the second clone."""
    team.seal("A1", "a.py", "a=2\n", spec_id="A")
    team.seal("B1", "b.py", "b=2\n", spec_id="B")
    team.repo.push()
    earlier = team.new_clone("earlier")
    team.repo.restore(team.ids["A1"])
    write(team.path, "b.py", "b=2\n")
    team.seal("A2", "a.py", "a=3\n", spec_id="A")
    # A's seal holds B's b.py as B left it: the merge writes nothing, and
    # A's seal, HEAD, records it; both specs join it, and no seal is made.
    assert team.repo.converge_all(apply=True)["is_clean"] is True
    assert team.repo.state()["changes"] == []
    return earlier


def test_a_merge_that_changed_no_file_is_recorded_pushed_and_pulled(team):
    earlier_path, earlier = merge_after_a_push(team)
    a2 = team.ids["A2"]
    assert head(team.path) == a2
    for spec_id in ("A", "B"):
        assert head(team.path, spec_id) == a2
    assert team.repo.diverged_branches() == []

    # A's seal descends from B's seal, which the remote's HEAD names, only
    # through the tip the merge it records took in.
    assert team.repo.get_seal(a2)["parent"] == team.ids["A1"]
    assert team.repo.push()["head_updated"] is True
    assert read(team.origin, "HEAD") == a2

    path, clone = team.new_clone("clone")
    assert files(path) == {"a.py": "a=3\n", "b.py": "b=2\n"}
    pulled = earlier.pull()
    assert pulled["head_updated"] is True and "spec_conflicts" not in pulled
    for repo, root in ((earlier, earlier_path), (clone, path)):
        assert [head(root, s) for s in ("A", "B")] == [a2, a2]
        assert team.ids["B1"] in [s["id"] for s in repo.spec_log("B")]
        assert repo.diverged_branches() == []


def test_status_counts_a_merge_through_the_tip_it_merged(team):
    _, earlier = merge_after_a_push(team)
    a2 = team.ids["A2"]

    def status_of(repo):
        s = repo.remote_status()
        return s["local_head"], s["remote_head"], s["ahead"], s["behind"]

    # A's seal reaches the remote's HEAD, B's seal, through the tip the merge
    # it records took in: A's second seal is all the remote lacks.
    assert status_of(team.repo) == (a2, team.ids["B1"], 1, 0)
    assert status_of(earlier) == (team.ids["B1"], team.ids["B1"], 0, 0)
    assert team.repo.push()["seals_pushed"] == 1
    assert status_of(team.repo) == (a2, a2, 0, 0)

    # A clone that pulled before the merge is behind by the seal a pull brings.
    assert status_of(earlier) == (team.ids["B1"], a2, 0, 1)
    assert earlier.pull()["seals_pulled"] == 1
    assert status_of(earlier) == (a2, a2, 0, 0)


def app_team(tmp_path):
    """The Team over app/login.py "l", app/signup.py "s" and README.md "r"."""
    return Team(tmp_path, {"app/login.py": "l\n", "app/signup.py": "s\n", "README.md": "r\n"})


def summaries(seals):
    return [s["summary"] for s in seals]


def test_a_push_after_a_specs_seal_left_a_pushed_seal_behind_is_a_fast_forward(tmp_path):
    team = app_team(tmp_path)
    team.seal("A1", "app/login.py", "a1\n", spec_id="A", status="in-progress")
    team.seal("B1", "app/signup.py", "b1\n", spec_id="B", status="in-progress")
    team.seal("A2", "app/login.py", "a2\n", spec_id="A", status="in-progress")
    team.seal("P", "README.md", "p\n")
    assert team.repo.push()["head_updated"] is True
    team.seal("B2", "app/signup.py", "b2\n", spec_id="B", status="in-progress")
    # B2 chains onto B1 and is made from P, which the remote's HEAD names
    # and which holds B1 (A2 was made from it): B2 is all the remote lacks.
    assert team.repo.remote_status()["ahead"] == 1
    assert team.repo.push()["head_updated"] is True
    assert remote_head(team.origin) == team.ids["B2"]

    path, clone = team.new_clone("clone")
    assert "P" in summaries(clone.log_all())
    assert summaries(clone.spec_log("B"))[:2] == ["B2", "B1"]


def test_every_clone_lists_the_seals_a_merge_took_in(tmp_path):
    team = app_team(tmp_path)
    team.repo.push()
    path, c = team.new_clone("c")
    team.seal("A1", "app/login.py", "a1\n", spec_id="A", status="in-progress")
    team.repo.push()
    write(path, "app/signup.py", "b1\n")
    c.seal("B1", agent_id="agent-b", spec_id="B", status="in-progress")
    with pytest.raises(ZelkError, match="histories diverged"):
        c.pull()
    # The refused pull brought A's seal and head; the merge of A takes it in.
    assert c.converge_all(apply=True)["applied"] is True
    c.seal("merge A")
    assert c.push()["head_updated"] is True
    team.repo.pull()

    third_path, third = team.new_clone("third")
    for repo in (team.repo, c, third):
        assert "A1" in summaries(repo.log_all())
        assert "A1" in summaries(repo.spec_log("A"))
        assert "A1" not in summaries(repo.log())  # the parent chain is HEAD's line alone
        assert repo.diverged_branches() == []



def follow_the_diverged_road(repo):
    """A refused push, then the road the refused pull names: the head it
    names restored, converged, sealed and pushed."""
    with pytest.raises(ZelkError, match="remote HEAD has diverged"):
        repo.push()
    with pytest.raises(ZelkError, match="histories diverged") as refused:
        repo.pull()
    repo.restore(re.search(r"restore the (?:head of spec '[^']+', |remote's head )([0-9a-f]+)",
                           str(refused.value)).group(1))
    assert repo.converge_all(apply=True)["is_clean"] is True
    repo.seal("merge")
    assert repo.push()["head_updated"] is True


def test_a_merge_pulled_beside_newer_work_of_a_spec_it_took_in_leaves_that_work_on_its_line(tmp_path):
    # The clone's merge took in A2; the lead's A3, sealed after it, undoes
    # A2. United, A's record lists A3 before the merge seal: the merge
    # still took in A2 alone, so the lead's pull is refused as diverged,
    # A's head stays A3, and converging keeps the undoing on every clone.
    team = app_team(tmp_path)
    team.seal("A1", "app/login.py", "a1\n", spec_id="A", status="in-progress")
    team.seal("B1", "app/signup.py", "b1\n", spec_id="B", status="in-progress")
    team.seal("A2", "app/login.py", "a2\n", spec_id="A", status="in-progress")
    team.repo.push()
    path, clone = team.new_clone("clone")
    clone.restore(team.ids["B1"])
    write(path, "app/signup.py", "b2\n")
    clone.seal("B2", agent_id="agent-b", spec_id="B", status="in-progress")
    follow_the_diverged_road(clone)
    a3 = team.seal("A3", "app/login.py", "a1\n", spec_id="A", status="in-progress")

    with pytest.raises(ZelkError, match="histories diverged"):
        team.repo.pull()
    assert (head(team.path), head(team.path, "A")) == (a3, a3)
    assert read(team.path, "app/login.py") == "a1\n"
    follow_the_diverged_road(team.repo)
    assert clone.pull()["head_updated"] is True
    third_path, third = team.new_clone("third")
    listed = {s["id"] for s in team.repo.log_all()}
    for where, repo in ((team.path, team.repo), (path, clone), (third_path, third)):
        assert (read(where, "app/login.py"), read(where, "app/signup.py")) == ("a1\n", "b2\n")
        assert {s["id"] for s in repo.log_all()} == listed and a3 in listed
        assert repo.diverged_branches() == []
        assert repo.converge_all()["merge_order"] == []


def test_a_pull_refused_over_a_spec_seal_this_clone_sealed_on_from_restores_that_specs_head(team):
    # The remote's head is A1, which A2 here holds; B2, sealed on B1 once
    # it was restored, moved HEAD off A's line. Restoring A1 would step A's
    # head back off A2, which nothing would reach again: the road restores
    # A2 instead.
    team.seal("B1", "b.py", "b=2\n", spec_id="B", status="in-progress")
    a1 = team.seal("A1", "a.py", "a=2\n", spec_id="A", status="in-progress")
    team.repo.push()
    a2 = team.seal("A2", "a.py", "a=3\n", spec_id="A", status="in-progress")
    team.repo.restore(team.ids["B1"])
    b2 = team.seal("B2", "b.py", "b=3\n", spec_id="B", status="in-progress")
    with pytest.raises(ZelkError) as refused:
        team.repo.pull()
    assert str(refused.value) == (f"histories diverged \u2014 restore the head of spec 'A', {a2}, which holds the "
                                  f"remote's head {a1}, then converge_all(apply=True), " + WRITTEN.format(
                                      head=b2[:12], base=team.ids["B1"][:12], paths="b.py"))
    follow_the_diverged_road(team.repo)
    assert files(team.path) == {"a.py": "a=3\n", "b.py": "b=3\n"}
    path, clone = team.new_clone("clone")
    assert files(path) == {"a.py": "a=3\n", "b.py": "b=3\n"}
    assert {"A2", "B2"} <= set(summaries(clone.log_all()))

def test_specs_and_a_lead_sealing_in_turn_push_as_a_fast_forward(team):
    # Every seal of the one working tree descends from the seal before it:
    # the remote's head Q is on the local line, and nothing sealed is lost.
    team.seal("A1", "a.py", "a=2\n", spec_id="A")
    team.seal("B1", "b.py", "b=2\n", spec_id="B")
    q = team.seal("Q", "q.txt", "q\n")
    team.repo.push()
    team.seal("A2", "a.py", "a=3\n", spec_id="A")
    team.seal("B2", "b.py", "b=3\n", spec_id="B")
    p = team.seal("P", "notes.txt", "notes\n")
    assert team.repo.push()["head_updated"] is True
    assert remote_head(team.origin) == p and read(team.path, "notes.txt") == "notes\n"
    assert q in [s["id"] for s in team.repo.log_all()] and p in [s["id"] for s in team.repo.log_all()]


def test_a_refused_pull_brings_back_a_spec_seal_and_names_a_seal_for_no_spec(a, b, origin):
    write(a.path, "a.txt", "a0\n")
    write(a.path, "p.txt", "p0\n")
    a.repo.seal("start")
    a.repo.push()
    b.repo.pull()
    remote = b.seal("q")
    b.repo.push()
    start = a.repo.log()[0]["id"]
    a.repo.add_spec(id="A", title="A")
    write(a.path, "a.txt", "a1\n")
    a.repo.seal("A1", agent_id="agent-a", agent_type="agent", spec_id="A")
    write(a.path, "p.txt", "p1\n")
    p = a.repo.seal("P")["id"]
    with pytest.raises(ZelkError) as refused:
        a.repo.pull()
    assert str(refused.value) == (
        f"histories diverged \u2014 restore the remote's head {remote}, then converge_all(apply=True), "
        + WRITTEN.format(head=p[:12], base=start[:12], paths="a.txt, p.txt"))
    assert named_roads.follow_the_pull_road(a.repo, a.path, refused.value)["head_updated"] is True
    assert (read(a.path, "a.txt"), read(a.path, "p.txt")) == ("a1\n", "p1\n")
    assert b.repo.pull()["head_updated"] is True
    assert (read(b.path, "a.txt"), read(b.path, "p.txt")) == ("a1\n", "p1\n")


def test_a_spec_made_before_an_import_its_head_lacks_comes_back_by_converging(tmp_path, origin):
    # B was created before the git import the lead's second install made,
    # which does not reach B's seal: converging all brings B's line back.
    lead_path, lead = installed_lead(tmp_path, origin, {"a.py": "a\n"})
    lead.add_spec(id="B", title="B")
    lead.push()
    path, clone = second_clone(tmp_path, origin)
    write(path, "b.py", "b1\n")
    b1 = clone.seal("B1", agent_id="agent-b", agent_type="agent", spec_id="B")["id"]
    gitrepo.commit(lead_path, {"g.txt": "g\n"}, "lead")
    Repository.install(str(lead_path))
    lead.push()
    remote = remote_head(origin)
    with pytest.raises(ZelkError) as refused:
        clone.pull()
    assert str(refused.value) == "histories diverged \u2014 " + CONVERGE_AND_WRITE.format(
        remote=remote, head=b1[:12], base=lead.log()[-1]["id"][:12], paths="b.py")
    assert named_roads.follow_the_pull_road(clone, path, refused.value)["head_updated"] is True
    assert (read(path, "b.py"), read(path, "g.txt")) == ("b1\n", "g\n")


@pytest.mark.parametrize("field", ["sealed_by", "taken_in", "made_from"])
def test_a_push_names_a_seal_a_spec_record_names_and_the_store_lacks(a, origin, field):
    a.repo.add_spec(id="s", title="s")
    first = a.seal("one", spec_id="s")
    second = a.seal("two", spec_id="s")
    a.repo.push()
    record = zelk_json(a.path, "specs/s.json")
    gone = "ab" * 32
    if field == "sealed_by":
        record["sealed_by"].append(gone)
    else:
        record[field] = [{"seal": second, "head": gone}]
    write(a.path, ".zelk/specs/s.json", json.dumps(record, indent=2))
    a.seal("three")
    before = remote_state(origin)
    for _ in range(2):
        with pytest.raises(ZelkError) as refused:
            a.repo.push()
        assert str(refused.value) == (
            f"seal {gone} named by specs/s.json ({field}) is missing \u2014 copy seals/{gone}.json from a clone that "
            f"has it; where none has it, take the id out of {field} in that record by hand")
        assert remote_state(origin) == before
    assert first in record["sealed_by"]


# ---- links every clone reads back ---------------------------------------------------


def archived_linking_no_seal(root, rel, seal_id):
    """Spec A's record at `rel` edited as an older build could take it in:
    archived, and made from something that is no seal id."""
    record = json.loads(read(root, rel))
    record.update(made_from=[{"seal": seal_id, "head": "not-a-seal"}], lifecycle_state="archived")
    write(root, rel, json.dumps(record, indent=2))


def sealed_for_a(a):
    """Spec A with one seal of a's, pushed; returns the seal."""
    add_spec(a.path, "A")
    sealed = a.seal("one", spec_id="A")
    a.repo.push()
    return sealed


def test_a_record_linking_no_seal_is_refused_by_pull_and_push_before_anything_is_written(a, b, origin):
    sealed = sealed_for_a(a)
    archived_linking_no_seal(origin, "specs/A.json", sealed)
    refusal = (f"^{re.escape(NOT_A_REMOTE + str(origin))} "
               r'\(specs/A\.json: made_from "not-a-seal" is not a seal id\)$')
    before = local_state(b)
    for _ in range(2):
        with pytest.raises(ZelkError, match=refusal):
            b.repo.pull()
        assert local_state(b) == before
    a.seal("two", spec_id="A")
    before = remote_state(origin)
    with pytest.raises(ZelkError, match=refusal):
        a.repo.push()
    assert remote_state(origin) == before


@pytest.mark.parametrize("field", ["sealed_by", "made_from", "taken_in"])
def test_a_record_naming_a_seal_no_store_holds_is_refused_by_pull_until_the_remote_is_mended(a, b, origin, field):
    # Taken in, the record would stop every push of the clone, and each pull
    # would bring the id back however often the clone took it out.
    sealed = sealed_for_a(a)
    absent = "f" * 64
    record = json.loads(read(origin, "specs/A.json"))
    named = {"sealed_by": {"sealed_by": [sealed, absent]},
             "made_from": {"made_from": [{"seal": sealed, "head": absent}]},
             "taken_in": {"taken_in": [{"seal": absent, "head": sealed}]}}[field]
    write(origin, "specs/A.json", json.dumps({**record, **named}, indent=2))
    refusal = (f"^{re.escape(NOT_A_REMOTE + str(origin))} \\(specs/A\\.json names seal {absent} \\({field}\\), which "
               f"neither the remote nor this repository holds \u2014 copy seals/{absent}\\.json into the remote from a "
               f"clone that has it; where none has it, take the id out of {field} in the remote's record by hand\\)$")
    before = local_state(b)
    with pytest.raises(ZelkError, match=refusal):
        b.repo.pull()
    assert local_state(b) == before
    # The road, followed: the id taken out of the remote's record.
    write(origin, "specs/A.json", json.dumps(record, indent=2))
    assert b.repo.pull()["head_updated"] is True
    b.seal("two", spec_id="A")
    assert b.repo.push()["head_updated"] is True
    assert a.repo.pull()["head_updated"] is True


def test_a_clone_that_took_in_a_record_linking_no_seal_keeps_working(a, b, origin):
    """b took the record in before the pull refused it (an older build):
    every walk passes over the link, collection moves into the ledger only
    what the ledger's reader reads, the doctor warns and never fails, and a
    push refuses the record, naming it, until collection has removed it."""
    sealed = sealed_for_a(a)
    b.repo.pull()
    archived_linking_no_seal(b.path, ".zelk/specs/A.json", sealed)
    b.seal("mine")
    doctor = b.repo.doctor()
    assert doctor["failed"] == 0
    assert [c["status"] for c in doctor["checks"] if c["name"] == "seal_links"] == ["warning"]
    with pytest.raises(ZelkError, match=r'^specs/A\.json holds a link that names no seal: made_from "not-a-seal" is '
                                        r"not a seal id \u2014 take that link out of the record by hand$"):
        b.repo.push()

    assert b.repo.gc()["specs_cleaned"] == ["A"]
    assert not os.path.exists(zelk(b.path, "links.json"))
    for _ in range(2):
        assert [s["summary"] for s in b.repo.log_all()] == ["mine", "one"]
        assert b.repo.diverged_branches() == []
        assert b.repo.converge_all()["merges"] == []
    assert b.repo.doctor()["failed"] == 0
    assert b.repo.push()["head_updated"] is True


def test_a_link_no_record_holds_travels_with_its_seal(make_clone, origin, tmp_path):
    """x has no record, so the ledger keeps the link of its seal X2 to Y1,
    the HEAD it was made from: the remote's copy of the links carries it,
    and a clone that pulls fast-forwards onto X2, then passes it on."""
    first = make_clone("first")
    first.repo.remote_add("origin", str(origin))
    write(first.path, "x.txt", "x1\n")
    x1 = first.repo.seal("X1", agent_id="ag", agent_type="agent", spec_id="x")["id"]
    write(first.path, "y.txt", "y1\n")
    y1 = first.repo.seal("Y1", agent_id="ag", agent_type="agent", spec_id="y")["id"]
    first.repo.push()
    second_path, second = second_clone(tmp_path, origin, "second")
    write(first.path, "x.txt", "x2\n")
    x2 = first.repo.seal("X2", agent_id="ag", agent_type="agent", spec_id="x")["id"]
    assert stored_seal(first.path, x2)["parent"] == x1  # and made from Y1
    assert first.repo.push()["head_updated"] is True
    assert json.loads(read(origin, "links.json")) == {"made_from": [{"seal": x2, "head": y1}]}

    status = second.remote_status()
    assert (status["ahead"], status["behind"]) == (0, 1)
    assert second.pull()["head_updated"] is True
    assert (head(second_path), read(second_path, "x.txt"), read(second_path, "y.txt")) == (x2, "x2\n", "y1\n")
    assert second.diverged_branches() == []
    third_path, third = second_clone(tmp_path, origin, "third")
    write(second_path, "y.txt", "y2\n")
    second.seal("Y2", agent_id="ag", agent_type="agent", spec_id="y")
    assert second.push()["head_updated"] is True
    assert third.pull()["head_updated"] is True
    assert (read(third_path, "x.txt"), read(third_path, "y.txt")) == ("x2\n", "y2\n")
    assert [s["summary"] for s in third.log_all()][:2] == ["Y2", "X2"]


LINKS_REFUSED = {
    "not JSON": "{",
    "a link to no seal id": json.dumps({"taken_in": [{"seal": "ab" * 32, "head": "../x"}]}),
    "an unknown key": json.dumps({"left": []}),
}


@pytest.mark.parametrize("case", sorted(LINKS_REFUSED))
def test_the_remotes_copy_of_the_links_is_read_as_the_ledger_is(a, b, origin, case):
    a.seal("one")
    a.repo.push()
    write(origin, "links.json", LINKS_REFUSED[case])
    before = local_state(b)
    for call in (b.repo.pull, a.repo.push):
        with pytest.raises(ZelkError, match=f"^{re.escape(NOT_A_REMOTE + str(origin))} \\(links\\.json: "):
            call()
    assert local_state(b) == before


# ---- remote status --------------------------------------------------------------


def status(clone):
    s = clone.repo.remote_status()
    assert list(s) == ["name", "path", "local_head", "remote_head", "ahead", "behind"]
    return s["local_head"], s["remote_head"], s["ahead"], s["behind"]


def seal_many(clone, prefix, n):
    for i in range(n):
        clone.seal(f"{prefix}{i}")


def test_status_counts(a, b, origin):
    assert status(a) == (None, None, 0, 0)
    seal_many(a, "a", 3)
    assert status(a) == (a.head(), None, 3, 0)
    a.repo.push()
    assert status(a) == (a.head(), a.head(), 0, 0)
    seal_many(a, "more", 2)
    assert status(a)[2:] == (2, 0)
    assert status(b) == (None, remote_head(origin), 0, 3)
    a.repo.push()
    b.repo.pull()
    seal_many(a, "later", 2)
    a.repo.push()
    # The remote has all of b's seals and two more.
    assert status(b)[2:] == (0, 2)


def test_status_of_diverged_lines_counts_from_their_merge_base(a, b, origin):
    seal_many(a, "base", 4)
    a.repo.push()
    b.repo.pull()
    seal_many(a, "theirs", 3)
    a.repo.push()
    seal_many(b, "ours", 2)
    assert status(b)[2:] == (2, 3)


def test_status_stops_counting_at_a_remote_seal_that_is_not_what_its_name_says(a, b, origin):
    seal_many(a, "a", 3)
    a.repo.push()
    forge_seal(origin, a.repo.log()[1]["id"], summary="forged")
    b.seal("mine")
    # Lines without a common seal: each side's chain, the remote's only as
    # far as its seals can be trusted.
    assert status(b)[2:] == (1, 1)


def test_status_reads_only(a, origin):
    a.seal("one")
    a.repo.push()
    before = snapshot(a.path)
    os.remove(origin / "remote.lock")
    a.repo.remote_status()
    assert not os.path.exists(origin / "remote.lock")
    assert snapshot(a.path) == before


# ---- refused remote content ---------------------------------------------------------


def pushed_history(a, b):
    """a pushes two seals of a spec; b has a seal of its own and nothing pulled."""
    add_spec(a.path, "s1")
    a.seal("one")
    a.seal("two", spec_id="s1")
    a.repo.push()
    b.seal("mine")


def forge_seal(origin, seal_id, **changes):
    record = json.loads(read(origin, f"seals/{seal_id}.json"))
    record.update(changes)
    write(origin, f"seals/{seal_id}.json", json.dumps(record, indent=2))


def edit_spec(origin, **changes):
    record = json.loads(read(origin, "specs/s1.json"))
    record.update(changes)
    write(origin, "specs/s1.json", json.dumps(record, indent=2))


def object_only_there(origin, clone):
    """An object file of the remote that `clone` does not hold."""
    return sorted(object_files(origin / "objects") - object_files(zelk(clone.path, "objects")))[0]


REFUSALS = {
    "head not an id": lambda o, a, b: write(o, "HEAD", "../../../etc/passwd"),
    "head in capitals": lambda o, a, b: write(o, "HEAD", a.head().upper()),
    "head names a missing seal": lambda o, a, b: write(o, "HEAD", "c" * 64),
    "spec head not an id": lambda o, a, b: write(o, "heads/s1", "nonsense"),
    "spec head names a missing seal": lambda o, a, b: write(o, "heads/s1", "d" * 64),
    "spec head with a control character": lambda o, a, b: write(o, "heads/s\x01", "d" * 64),
    "stray seal name": lambda o, a, b: write(o, "seals/notes.json", "{}"),
    "seal edited": lambda o, a, b: forge_seal(o, a.head(), summary="forged"),
    "seal with a wrong hash": lambda o, a, b: forge_seal(o, a.head(), content_hash="0" * 64),
    "stray fan-out directory": lambda o, a, b: os.makedirs(o / "objects" / "zz"),
    "stray object name": lambda o, a, b: write(o, "objects/ab/short", "x"),
    "object with other contents": lambda o, a, b: write(o, f"objects/{object_only_there(o, b)}", b"\x00forged"),
    "object a seal names is missing": lambda o, a, b: os.remove(o / "objects" / object_only_there(o, b)),
    "spec named after another id": lambda o, a, b: os.rename(o / "specs" / "s1.json", o / "specs" / "s2.json"),
    "spec that is no JSON": lambda o, a, b: write(o, "specs/s1.json", "{"),
    "spec claimed by a path": lambda o, a, b: edit_spec(o, claimed_by="../../agents/x"),
    "spec in a workspace that is a path": lambda o, a, b: edit_spec(o, workspace="../../../etc"),
    "spec sealed by a path": lambda o, a, b: edit_spec(o, sealed_by=["a/../../b"]),
    "new spec depending on a path": lambda o, a, b: edit_spec(o, depends_on=["fine", "../y"]),
    "merged spec depending on a path": lambda o, a, b: (add_spec(b.path, "s1"), edit_spec(o, depends_on=["../y"])),
}


@pytest.mark.parametrize("case", sorted(REFUSALS))
def test_forged_remote_content_is_refused_before_anything_changes(a, b, origin, case):
    pushed_history(a, b)
    REFUSALS[case](origin, a, b)
    before = local_state(b)
    with pytest.raises(ZelkError) as failure:
        b.repo.pull()
    assert str(failure.value).startswith(f"{NOT_A_REMOTE}{origin} (")
    assert local_state(b) == before
    refused = [e for e in events(b.path) if e["event_type"] == "remote_content_refused"]
    assert len(refused) == 1 and refused[0]["severity"] == "critical"


def raw_frame(data):
    """One zstd frame holding `data` (256 to 65,791 bytes) in one raw block:
    the magic number, a one-segment descriptor, the contents' size less 256
    in two bytes, the block's header, the bytes."""
    assert 256 <= len(data) <= 65_791
    return (b"\x28\xb5\x2f\xfd\x60" + (len(data) - 256).to_bytes(2, "little")
            + (len(data) << 3 | 1).to_bytes(3, "little") + data)


@pytest.mark.parametrize("first_frame_ends", [65_531, 65_536])
def test_a_pulled_object_is_checked_frame_by_frame_wherever_its_pieces_end(a, b, origin, first_frame_ends):
    """A pulled object is checked in pieces of 64 KiB as it is copied, and
    its frames are read as reading it whole reads them, whether the first
    piece ends with the first frame or five bytes into the second frame's
    header: an object of three frames named after the first two frames'
    contents is refused, naming it, and nothing is written."""
    a.seal("one")
    a.repo.push()
    # The file's format byte, then the frame's header (7 bytes) and its block's (3).
    first = b"f" * (first_frame_ends - 1 - 7 - 3)
    second, third = b"the second frame " * 20, b"the third frame " * 20
    object_id = sha256(first + second)
    write(origin, f"objects/{object_id[:2]}/{object_id[2:]}",
          b"\x01" + raw_frame(first) + raw_frame(second) + raw_frame(third))
    before = local_state(b)
    with pytest.raises(ZelkError, match=f"^{re.escape(NOT_A_REMOTE + str(origin))} "
                                        f"\\(object {object_id} does not match its contents\\)$"):
        b.repo.pull()
    assert local_state(b) == before


@pytest.mark.parametrize("case", ["head not an id", "head in capitals"])
def test_a_forged_head_is_refused_by_push_and_status_too(a, b, origin, case):
    pushed_history(a, b)
    REFUSALS[case](origin, a, b)
    for method in (b.repo.remote_status, b.repo.push):
        with pytest.raises(ZelkError, match=f"^{NOT_A_REMOTE}"):
            method()
    assert remote_head(origin) != b.head()


@pytest.mark.parametrize("rel,cap", [(f"seals/{'f' * 64}.json", 256 << 20), ("specs/big.json", 16 << 20)])
def test_a_remote_record_file_over_its_cap_is_refused_unread(a, b, origin, rel, cap):
    pushed_history(a, b)
    with open(origin / rel, "wb") as f:
        f.truncate(cap + 1)  # sparse: nothing is written, and nothing need be read
    with pytest.raises(ZelkError, match=f"^{re.escape(NOT_A_REMOTE + str(origin))} "
                                        f"\\({re.escape(rel)} is {cap + 1} bytes, over the {cap}-byte cap\\)$"):
        b.repo.pull()


@pytest.mark.parametrize("case", ["spec that is no JSON", "spec claimed by a path"])
@pytest.mark.parametrize("call", ["push", "remote_status"])
def test_a_remote_spec_that_is_no_spec_refuses_a_push_and_status_too(a, b, origin, case, call):
    pushed_history(a, b)
    REFUSALS[case](origin, a, b)
    before = snapshot(origin)
    # b's head is apart from the remote's: its status reads the merges the
    # remote's spec records hold.
    clone = a if call == "push" else b
    with pytest.raises(ZelkError, match=f"^{re.escape(NOT_A_REMOTE + str(origin))} \\(.*specs/s1\\.json"):
        getattr(clone.repo, call)()
    assert snapshot(origin) == before
    assert events(clone.path)[-1]["event_type"] == "remote_content_refused"


def test_seals_cross_only_with_every_object_they_name(a, b, origin):
    """A seal whose tree or changes name an object that neither side holds
    is refused by pull and push alike, naming the object, before anything
    is written: the receiving side would hold a seal it cannot restore."""
    pushed_history(a, b)
    missing = object_only_there(origin, b)
    os.remove(origin / "objects" / missing)
    before = local_state(b)
    with pytest.raises(ZelkError, match=f"names object {missing.replace('/', '')}, which the remote does not hold"):
        b.repo.pull()
    assert local_state(b) == before

    a.seal("three")
    lost = sha256(b"three by a\n")
    os.remove(zelk(a.path, f"objects/{lost[:2]}/{lost[2:]}"))
    before = snapshot(origin)
    with pytest.raises(ZelkError, match=f"^object not found: {lost}$"):
        a.repo.push()
    assert snapshot(origin) == before


@pytest.mark.parametrize("missing_first", [True, False])
def test_of_two_faulty_seals_the_first_in_order_decides_the_refusal(a, b, origin, missing_first):
    """Seals are read, and their trees checked, several at a time; what a
    pull refuses is still the first seal, in the order of the names, that
    shows a fault: here one whose tree is gone and one edited."""
    pushed_history(a, b)
    first, second = sorted(name[:-len(".json")] for name in os.listdir(origin / "seals"))
    treeless, edited = (first, second) if missing_first else (second, first)
    tree = json.loads(read(origin, f"seals/{treeless}.json"))["tree"]
    os.remove(origin / "objects" / tree[:2] / tree[2:])
    forge_seal(origin, edited, summary="forged")
    before = local_state(b)
    with pytest.raises(ZelkError) as failure:
        b.repo.pull()
    names_tree = f"seal {treeless} names object {tree}, which the remote does not hold" in str(failure.value)
    assert names_tree == missing_first, str(failure.value)
    assert local_state(b) == before



# ---- a push never ships a broken chain ------------------------------------------------


def three_seals_on_head(clone):
    """Three seals on HEAD; returns the middle one and how a log lists them."""
    middle = [clone.seal(name) for name in ("one", "two", "three")][1]
    return middle, lambda repo: repo.log()


def three_seals_on_a_spec_line_head_left(clone):
    """Seals one (for no spec), two and three (for spec s1), then HEAD back
    at one and a fourth seal on it: only s1's head reaches the middle one."""
    add_spec(clone.path, "s1")
    first = clone.seal("one")
    middle = clone.seal("two", spec_id="s1")
    clone.seal("three", spec_id="s1")
    clone.repo.restore(first)
    clone.seal("four")
    return middle, lambda repo: repo.spec_log("s1")


LINES_SENT = {"HEAD": three_seals_on_head, "a spec's head": three_seals_on_a_spec_line_head_left}

# What stands in a seal file's place (given its path and where the file was
# moved), and the refusal of the push, which names it.
IN_A_SEALS_PLACE = {
    "a FIFO": (lambda path, moved: os.mkfifo(path), "^I/O error: {path}: not a regular file$"),
    "a directory": (lambda path, moved: os.mkdir(path), "^I/O error: {path}: not a regular file$"),
    "a link to the seal moved away": (lambda path, moved: os.symlink(moved, path),
                                      "^I/O error: {path}: a symbolic link, which is never followed$"),
    "nothing": (lambda path, moved: None, "^object not found: {id}$"),
}


@pytest.mark.parametrize("line", sorted(LINES_SENT))
@pytest.mark.parametrize("damage", sorted(IN_A_SEALS_PLACE))
def test_a_push_reaching_a_seal_it_cannot_read_is_refused_before_anything_is_copied(a, b, origin, tmp_path,
                                                                                   line, damage):
    middle, log_of = LINES_SENT[line](a)
    path, moved = zelk(a.path, f"seals/{middle}.json"), tmp_path / "moved.json"
    os.rename(path, moved)
    put, refusal = IN_A_SEALS_PLACE[damage]
    if damage == "nothing" and line == "a spec's head":
        # The spec's record names the seal: the refusal says where, and how to mend it.
        refusal = r"^seal {id} named by specs/s1.json \(sealed_by\) is missing — copy seals/{id}.json from a clone"
    put(path, moved)
    before = remote_state(origin)
    with pytest.raises(ZelkError, match=refusal.format(path=re.escape(str(path)), id=middle)):
        a.repo.push()
    assert remote_state(origin) == before

    # With the seal back in its place the push sends the whole line, and a
    # clone reads it.
    if os.path.isdir(path) and not os.path.islink(path):
        os.rmdir(path)
    elif os.path.lexists(path):
        os.remove(path)
    os.rename(moved, path)
    a.repo.push()
    b.repo.pull()
    assert [s["summary"] for s in log_of(b.repo)] == ["three", "two", "one"]


# ---- spec records past the cap never reach a remote -------------------------------------

OVER_THE_CAP = r"^invalid input: spec file specs/{}\.json would be \d+ bytes, over the 16777216-byte cap$"


def test_a_spec_too_large_for_a_remote_is_refused_when_added_and_the_remote_stays_usable(a, b, origin):
    with pytest.raises(ZelkError, match=OVER_THE_CAP.format("big")):
        a.repo.add_spec(id="big", title="t", description="x" * 20 * 2 ** 20)
    a.seal("one")
    assert a.repo.push()["head_updated"] is True
    assert b.repo.pull()["head_updated"] is True
    b.seal("two")
    assert b.repo.push()["head_updated"] is True
    assert a.repo.pull()["head_updated"] is True


def record_past_the_cap(a, b):
    """A record past the cap in a's store, as a version that wrote any size left it."""
    add_spec(a.path, "big", description="x" * (17 << 20))


def lists_merged_past_the_cap(a, b):
    """Spec s1 on both clones, each with 9 MiB of design notes of its own;
    a's are on the remote."""
    add_spec(a.path, "s1")
    a.repo.push()
    b.repo.pull()
    a.repo.update_spec("s1", design_notes=["a" * (9 << 20)])
    a.seal("one")
    a.repo.push()
    b.repo.update_spec("s1", design_notes=["b" * (9 << 20)])


# Each copy of spec records that a sync would take past the cap: what is
# there before, which clone syncs which way, and the spec refused.
SPEC_COPIES_PAST_THE_CAP = {
    "a push of a record past the cap": (record_past_the_cap, "a", "push", "big"),
    "a push whose merge passes the cap": (lists_merged_past_the_cap, "b", "push", "s1"),
    "a pull whose merge passes the cap": (lists_merged_past_the_cap, "b", "pull", "s1"),
}


@pytest.mark.parametrize("case", sorted(SPEC_COPIES_PAST_THE_CAP))
def test_a_spec_copy_past_the_cap_is_refused_before_anything_is_copied(a, b, origin, case):
    before_the_sync, name, call, spec_id = SPEC_COPIES_PAST_THE_CAP[case]
    before_the_sync(a, b)
    clone = {"a": a, "b": b}[name]
    clone.seal("more")  # seals and objects to send, which must not leave either
    receiver = (lambda: remote_state(origin)) if call == "push" else (lambda: local_state(clone))
    before = receiver()
    with pytest.raises(ZelkError, match=OVER_THE_CAP.format(spec_id)):
        getattr(clone.repo, call)()
    assert receiver() == before


# ---- a pull refused for diverged histories names the road that works -------------------


def base_of(repo):
    """The seal sealed_apart began both lines from."""
    return next(s["id"] for s in repo.log_all() if s["summary"] == "base")


def sealed_apart(a, b, b_seals):
    """a seals a.py = "a=2" for no spec and pushes; b, set up from the same
    head as the README says (init, then pull), makes `b_seals` in turn
    in its one working tree: (spec or None, path, text) each. Returns the
    remote's head and b's seals, oldest first."""
    edit(a.path, {"a.py": "a=1\n", "b.py": "b=1\n"})
    a.repo.seal("base")
    a.repo.push()
    b.repo.pull()
    write(a.path, "a.py", "a=2\n")
    remote = a.repo.seal("a's change")["id"]
    a.repo.push()
    mine = []
    for spec_id, path, text in b_seals:
        if spec_id and not os.path.exists(zelk(b.path, f"specs/{spec_id}.json")):
            b.repo.add_spec(id=spec_id, title=spec_id)
        write(b.path, path, text)
        mine.append(b.repo.seal(f"{path} by b", agent_id=f"agent-{(spec_id or 'x').lower()}",
                                agent_type="agent", spec_id=spec_id)["id"])
    return remote, mine


# The road's step that writes back what the local line changed, as the
# refusal names it.
WRITTEN = ("then write each path the line of seal {head} changed as that seal holds it, deleting it where it lacks "
           "it (diff_seals('{base}', '{head}') shows them): {paths}, then seal() and push()")
CONVERGE_AND_WRITE = "restore the remote's head {remote}, then converge_all(apply=True), " + WRITTEN
WRITE = "restore the remote's head {remote}, " + WRITTEN

# b's seals apart from the remote's, and the road the refused pull names:
# spec lines come back through convergence, and every path b's line
# changed since the seal both lines hold is named to write back.
DIVERGED_LINES = {
    "a spec's line": ([("B", "b.py", "b=2\n")], CONVERGE_AND_WRITE, "b.py"),
    "two specs sealing in turn": ([("B", "b.py", "b=2\n"), ("C", "c.py", "c=1\n"), ("B", "b.py", "b=3\n")],
                                  CONVERGE_AND_WRITE, "b.py, c.py"),
    "a seal for no spec": ([(None, "b.py", "b=2\n")], WRITE, "b.py"),
    "a seal for no spec on a spec's seal": ([("B", "b.py", "b=2\n"), (None, "c.py", "c=1\n")], CONVERGE_AND_WRITE,
                                            "b.py, c.py"),
    "a spec's seal on a seal for no spec": ([(None, "c.py", "c=1\n"), ("B", "b.py", "b=2\n")], CONVERGE_AND_WRITE,
                                            "b.py, c.py"),
}


@pytest.mark.parametrize("case", sorted(DIVERGED_LINES))
def test_a_diverged_pull_names_the_road_that_keeps_both_sides_work(a, b, origin, case):
    b_seals, road, paths = DIVERGED_LINES[case]
    remote, mine = sealed_apart(a, b, b_seals)
    with pytest.raises(ZelkError) as refused:
        b.repo.pull()
    assert str(refused.value) == "histories diverged \u2014 " + road.format(
        remote=remote, head=mine[-1][:12], base=base_of(b.repo)[:12], paths=paths)

    assert named_roads.follow_the_pull_road(b.repo, b.path, refused.value)["head_updated"] is True
    both = {"a.py": "a=2\n", "b.py": "b=1\n", **{path: text for _, path, text in b_seals}}
    assert {path: read(b.path, path) for path in both} == both
    assert a.repo.pull()["head_updated"] is True
    assert {path: read(a.path, path) for path in both} == both


# What b leaves unsealed when its pull is refused as diverged, and how b
# keeps it out of the road's restore before following the road.
# What b leaves unsealed when its pull is refused as diverged: the road
# sets it aside, put back as b's HEAD seal holds it, and makes it again on
# the result.
UNSEALED_BEFORE_THE_ROAD = {
    "an edit of a tracked file": {"c.py": "c=mine\n"},
    "a new file": {"d.py": "d=mine\n"},
}


@pytest.mark.parametrize("case", sorted(UNSEALED_BEFORE_THE_ROAD))
def test_a_diverged_pull_names_unsealed_changes_and_how_to_carry_them(a, b, origin, case):
    unsealed = UNSEALED_BEFORE_THE_ROAD[case]
    write(a.path, "c.py", "c=0\n")
    remote, mine = sealed_apart(a, b, [("B", "b.py", "b=2\n")])
    edit(b.path, unsealed)
    before = what_a_pull_moves(b.path)
    with pytest.raises(ZelkError) as refused:
        b.repo.pull()
    (rel, text), = unsealed.items()
    assert str(refused.value) == (
        f"histories diverged \u2014 unsealed changes {rel}: set each aside and put it back as HEAD's seal holds it "
        "(deleting it where that seal lacks it); then "
        + CONVERGE_AND_WRITE.format(remote=remote, head=mine[-1][:12], base=base_of(b.repo)[:12], paths="b.py")
        + "; then make each edit again on the result (merging it where the file changed meanwhile)")
    assert what_a_pull_moves(b.path) == before

    assert named_roads.follow_the_pull_road(b.repo, b.path, refused.value)["head_updated"] is True
    assert (read(b.path, "b.py"), read(b.path, rel), read(b.path, "a.py")) == ("b=2\n", text, "a=2\n")
    assert [c["path"] for c in b.repo.state()["changes"]] == [rel]
    assert a.repo.pull()["head_updated"] is True
    assert (read(a.path, "b.py"), read(a.path, "c.py")) == ("b=2\n", "c=0\n")


# ---- a diverged pull's road read from the trees ---------------------------------------


def clone_one_installed(tmp_path, origin):
    """Clone one: a git project with README.md committed and notes.txt not,
    installed and pushed. Returns its path and handle."""
    path = tmp_path / "one"
    gitrepo.init(path)
    gitrepo.commit(path, {"README.md": README})
    write(path, "notes.txt", "my notes\n")
    Repository.install(str(path))
    repo = Repository.open(str(path))
    repo.remote_add("origin", str(origin))
    repo.push()
    return path, repo


def work_of(path):
    shown = project_files(path)
    shown.pop(".zelkignore", None)
    return shown


def test_a_diverged_pull_names_the_files_a_first_import_left_for_the_next_seal(tmp_path, origin):
    one_path, one = clone_one_installed(tmp_path, origin)
    two_path, two = second_clone(tmp_path, origin, "two")
    write(two_path, "b.txt", "b\n")
    two.seal("b")
    two.push()
    write(one_path, "a.txt", "a\n")
    mine = one.seal("a")["id"]
    with pytest.raises(ZelkError) as refused:
        one.pull()
    # The install's ignore file, which the init and pull of two never made,
    # is one's work too.
    assert str(refused.value) == "histories diverged \u2014 " + WRITE.format(
        remote=remote_head(origin), head=mine[:12], base=one.log()[-1]["id"][:12],
        paths=".zelkignore, a.txt, notes.txt")

    assert named_roads.follow_the_pull_road(one, one_path, refused.value)["head_updated"] is True
    assert two.pull()["head_updated"] is True
    both = {"README.md": README, "a.txt": "a\n", "b.txt": "b\n", "notes.txt": "my notes\n"}
    assert work_of(one_path) == work_of(two_path) == both
    assert one.state()["changes"] == two.state()["changes"] == []


def test_a_diverged_pull_leaves_out_what_its_line_left_as_it_found_it(tmp_path, origin):
    # Clone one took in b v1 and then imported a commit of README.md alone:
    # its line changed README.md since the seal both lines hold, never
    # b.txt, which two's line took on to b v2.
    one_path, one = clone_one_installed(tmp_path, origin)
    two_path, two = second_clone(tmp_path, origin, "two")
    write(two_path, "b.txt", "b v1\n")
    two.seal("b v1")
    two.push()
    assert one.pull()["head_updated"] is True
    gitrepo.commit(one_path, {"README.md": "r2\n"}, "r2")
    Repository.install(str(one_path))
    if one.state()["changes"]:
        one.seal("what is left")
    write(two_path, "b.txt", "b v2\n")
    two.seal("b v2")
    two.push()
    with pytest.raises(ZelkError) as refused:
        one.pull()
    named = re.search(r"then write each path .*?: (.*), then seal\(\)", str(refused.value)).group(1).split(", ")
    assert "README.md" in named and "b.txt" not in named and "b.txt" not in str(refused.value)

    assert named_roads.follow_the_pull_road(one, one_path, refused.value)["head_updated"] is True
    assert two.pull()["head_updated"] is True
    for where in (one_path, two_path):
        assert (read(where, "README.md"), read(where, "b.txt")) == ("r2\n", "b v2\n")


def test_a_path_both_lines_changed_is_named_apart_to_merge_by_hand(a, b, origin):
    edit(a.path, {"m.txt": "one\ntwo\n", "a.txt": "a0\n"})
    base = a.repo.seal("base")["id"]
    a.repo.push()
    b.repo.pull()
    write(a.path, "m.txt", "one\ntwo\nthree by a\n")
    a.repo.seal("a's m")
    a.repo.push()
    edit(b.path, {"m.txt": "zero by b\none\ntwo\n", "b.txt": "b\n"})
    mine = b.repo.seal("b's m")["id"]
    with pytest.raises(ZelkError) as refused:
        b.repo.pull()
    assert str(refused.value) == (
        f"histories diverged \u2014 restore the remote's head {remote_head(origin)}, then write each path the line of "
        f"seal {mine[:12]} changed as that seal holds it, deleting it where it lacks it (diff_seals('{base[:12]}', "
        f"'{mine[:12]}') shows them): b.txt; merge by hand what seal {mine[:12]} holds at each path both lines "
        f"changed, never writing it over: m.txt, then seal() and push()")

    def merge_by_hand(rel, mine_text, now):
        assert (rel, mine_text, now) == ("m.txt", "zero by b\none\ntwo\n", "one\ntwo\nthree by a\n")
        return "zero by b\none\ntwo\nthree by a\n"

    assert named_roads.follow_the_pull_road(b.repo, b.path, refused.value, merge_by_hand)["head_updated"] is True
    assert a.repo.pull()["head_updated"] is True
    for where in (a.path, b.path):
        assert (read(where, "m.txt"), read(where, "b.txt")) == ("zero by b\none\ntwo\nthree by a\n", "b\n")


# ---- a spec seal records what its tree holds, across clones ----------------------


def test_a_spec_seal_records_the_deletion_of_a_file_its_baseline_lacks(tmp_path, origin):
    # S began before the lead added n.py; S deletes it. Its seal lists the
    # deletion, so the merge the diverged pull's road makes keeps it on
    # both clones rather than bringing n.py back.
    lead_path, lead = installed_lead(tmp_path, origin, {"a.py": "a=0\n", "b.py": "b=0\n"})
    path, clone = second_clone(tmp_path, origin)
    lead.add_spec(id="S", title="S")
    write(lead_path, "n.py", "n=1\n")
    lead.seal("n")
    lead.push()
    remove(lead_path, "n.py")
    write(lead_path, "a.py", "a=1\n")
    sealed = lead.seal("S", agent_id="agent-s", agent_type="agent", spec_id="S")
    assert [(c["path"], c["change_type"]) for c in sealed["changes"]] == [("a.py", "modified"), ("n.py", "deleted")]
    assert sealed["changes"][1]["old_hash"] == sha256(b"n=1\n") and sealed["changes"][1]["new_hash"] is None
    assert clone.pull()["head_updated"] is True
    write(path, "c.py", "c=1\n")
    clone.seal("c")
    clone.push()

    with pytest.raises(ZelkError) as refused:
        lead.pull()
    assert str(refused.value).startswith("histories diverged \u2014 restore the remote's head "
                                         f"{remote_head(origin)}, then converge_all(apply=True), then write")
    lead.restore(remote_head(origin))
    report = lead.converge_all(apply=True)
    assert report["is_clean"] is True and "escalations" not in report
    lead.seal("the road")
    assert lead.push()["head_updated"] is True
    assert clone.pull()["head_updated"] is True
    for where in (lead_path, path):
        shown = project_files(where)
        shown.pop(".zelkignore", None)
        assert shown == {"a.py": "a=1\n", "b.py": "b=0\n", "c.py": "c=1\n"}


def two_clones_apart_on_b(tmp_path, origin):
    """Clone one (installed from git: a.py, b.py, x.py) seals B1 "b=1" and
    pushes; clone two writes x.py "x=c2", seals and pushes; one pulls, A
    adds n.py, seals A1 and pushes; one restores B1 to look at B. Returns both clones' paths and
    handles, and the seal ids by name."""
    one_path, one = installed_lead(tmp_path, origin, {"a.py": "a=0\n", "b.py": "b=0\n", "x.py": "x=0\n"})
    two_path, two = second_clone(tmp_path, origin)
    for spec_id in ("A", "B"):
        one.add_spec(id=spec_id, title=spec_id)
    ids = {}

    def seal_for(name, rel, text):
        write(one_path, rel, text)
        ids[name] = one.seal(name, agent_id=f"agent-{name[0].lower()}", agent_type="agent", spec_id=name[0],
                             status="in-progress")["id"]

    seal_for("B1", "b.py", "b=1\n")
    one.push()
    assert two.pull()["head_updated"] is True
    write(two_path, "x.py", "x=c2\n")
    ids["X"] = two.seal("x")["id"]
    two.push()
    assert one.pull()["head_updated"] is True
    seal_for("A1", "n.py", "n=1\n")
    one.push()
    one.restore(ids["B1"])
    return (one_path, one), (two_path, two), ids, seal_for


@pytest.mark.parametrize("b_seals_first", [False, True], ids=["(a) A seals", "(b) B seals, then A"])
def test_a_spec_never_seals_over_another_clones_work_it_lacks(tmp_path, origin, b_seals_first):
    (one_path, one), (two_path, two), ids, seal_for = two_clones_apart_on_b(tmp_path, origin)
    if b_seals_first:
        seal_for("B2", "b.py", "b=2\n")
    head_seal = ids["B2" if b_seals_first else "B1"]
    write(one_path, "a.py", "a=2\n")
    before = snapshot(one_path)
    with pytest.raises(ZelkError) as refused:
        one.seal("A2", agent_id="agent-a", agent_type="agent", spec_id="A")
    assert str(refused.value) == (
        f"cannot seal for spec 'A': its head {ids['A1'][:12]} is not in the working tree, which came from HEAD's "
        f"seal {head_seal[:12]} \u2014 unsealed changes a.py: set each aside and put it back as HEAD's seal holds it "
        "(deleting it where that seal lacks it); then run converge_all(apply=True) to bring the spec's line into it, "
        f"or restore('{ids['A1'][:12]}') to go on from the spec's head; then make each edit again on the result "
        "(merging it where the file changed meanwhile) and seal again")
    assert snapshot(one_path) == before

    assert one.converge_all(apply=True)["is_clean"] is True
    seal_for("A2", "a.py", "a=2\n")
    assert one.push()["head_updated"] is True
    assert two.pull()["head_updated"] is True
    b = "b=2\n" if b_seals_first else "b=1\n"
    for where in (one_path, two_path):
        assert [read(where, rel) for rel in ("a.py", "b.py", "n.py", "x.py")] == ["a=2\n", b, "n=1\n", "x=c2\n"]
