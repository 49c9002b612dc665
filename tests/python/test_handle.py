"""Creating and opening repositories: the layout `init` writes, what `open`
accepts, refuses and migrates, the version record, and the working state of
a fresh repository."""

import fcntl
import os
import re
import stat

import pytest

from _native import Repository, ZelkError
from project_files import read, remove, sha256, write

NOT_A_REPOSITORY = "not a zelk repository (missing .zelk/) \u2014 run `zelk init` to initialize"
EMPTY_INDEX = '{\n  "entries": {}\n}'
HEX = re.compile(r"[0-9a-f]+")
RFC3339_UTC = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?Z")
STEP_0_1 = "zelk: migrating .zelk schema v0 \u2192 v1\n"
STEP_1_2 = "zelk: migrating .zelk schema v1 \u2192 v2\n"

# Everything a fresh repository holds ("/" marks directories).
INIT_TREE = {
    "agents/",
    "keys/",
    "keys/.master",
    "keys/convergence.enc",
    "keys/convergence.pub",
    "objects/",
    "seals/",
    "specs/",
    "version.toml",
    "workspaces/",
    "workspaces/main/",
    "workspaces/main/HEAD",
    "workspaces/main/heads/",
    "workspaces/main/index.json",
    "zelk.lock",
}


def tree(root):
    out = set()
    for base, dirs, files in os.walk(root):
        rel = os.path.relpath(base, root)
        prefix = "" if rel == "." else rel + "/"
        out.update(prefix + d + "/" for d in dirs)
        out.update(prefix + f for f in files)
    return out


def version_toml(schema, created_at="2024-01-02T03:04:05Z"):
    return (
        f'schema_version = {schema}\ncreated_by = "0.0.7"\nlast_opened_by = "0.0.8"\n'
        f'created_at = "{created_at}"\nlast_opened_at = "{created_at}"\n'
    )


def lock_is_free(zelk):
    fd = os.open(os.path.join(zelk, "zelk.lock"), os.O_RDWR)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


def parse_time(text):
    # "YYYY-MM-DDTHH:MM:SS[.fraction]Z" to comparable (seconds, nanoseconds).
    whole, _, fraction = text[:-1].partition(".")
    return whole, int(fraction.ljust(9, "0") or 0)


class TestInit:
    def test_lays_out_exactly_the_fresh_repository(self, project):
        Repository.init(str(project))
        zelk = project / ".zelk"
        assert tree(zelk) == INIT_TREE
        assert read(zelk, "workspaces/main/HEAD") == ""
        assert read(zelk, "workspaces/main/index.json") == EMPTY_INDEX
        assert read(zelk, "zelk.lock") == ""

    def test_keys_are_hex_and_secrets_owner_only(self, project):
        Repository.init(str(project))
        keys = project / ".zelk/keys"
        for name, length, secret in [(".master", 64, True), ("convergence.enc", 120, True),
                                     ("convergence.pub", 64, False)]:
            text = read(keys, name)
            assert HEX.fullmatch(text) and len(text) == length, name
            if secret:
                assert stat.S_IMODE(os.stat(keys / name).st_mode) == 0o600, name

    def test_writes_the_version_record_in_field_order(self, project):
        Repository.init(str(project))
        lines = read(project, ".zelk/version.toml").splitlines()
        assert lines[:3] == ["schema_version = 2", 'created_by = "0.1.1"', 'last_opened_by = "0.1.1"']
        assert [line.split(" = ")[0] for line in lines[3:]] == ["created_at", "last_opened_at"]
        for line in lines[3:]:
            assert RFC3339_UTC.fullmatch(line.split(" = ")[1].strip('"')), line

    def test_creates_a_missing_project_directory(self, tmp_path):
        target = tmp_path / "new" / "deeper"
        Repository.init(str(target))
        assert tree(target) == {".zelk/"} | {".zelk/" + p for p in INIT_TREE}

    @pytest.mark.parametrize("occupant", ["repository", "file", "dangling link"])
    def test_refuses_anything_at_zelk(self, project, occupant):
        zelk = project / ".zelk"
        if occupant == "repository":
            Repository.init(str(project))
        elif occupant == "file":
            zelk.write_text("not a directory")
        else:
            zelk.symlink_to(project / "nowhere")
        before = tree(project)
        with pytest.raises(ZelkError, match=r"^\.zelk/ already exists$"):
            Repository.init(str(project))
        assert tree(project) == before

    def test_a_failed_init_removes_what_it_created(self, tmp_path):
        # A project path so long that the directories still fit the system's
        # path limit but the files written later in the layout do not.
        parent = tmp_path / "kept"
        parent.mkdir()
        budget = os.pathconf("/", "PC_PATH_MAX") - 1 - len("/.zelk/workspaces/main/heads")
        project = str(parent)
        while budget - len(project) > 1:
            project = os.path.join(project, "d" * min(200, budget - len(project) - 1))
        with pytest.raises(ZelkError, match="^I/O error: "):
            Repository.init(project)
        assert os.listdir(parent) == []


class TestOpen:
    def test_refuses_a_directory_without_zelk(self, project):
        with pytest.raises(ZelkError) as err:
            Repository.open(str(project))
        assert str(err.value) == NOT_A_REPOSITORY
        assert os.listdir(project) == []

    def test_refuses_a_newer_schema_unchanged_and_unlocked(self, repo, project):
        zelk = project / ".zelk"
        write(zelk, "version.toml", version_toml(3))
        with pytest.raises(ZelkError) as err:
            Repository.open(str(project))
        assert str(err.value) == (
            "this repo uses schema version 3, but this binary only supports up to 2 \u2014 please update zelk"
        )
        assert read(zelk, "version.toml") == version_toml(3)
        assert lock_is_free(zelk)

    def test_reopening_keeps_the_creation_and_moves_the_opening(self, repo, project):
        first = repo.version_info()
        second = Repository.open(str(project)).version_info()
        assert second["created_by"] == first["created_by"] == "0.1.1"
        assert second["created_at"] == first["created_at"]
        assert parse_time(second["last_opened_at"]) > parse_time(first["last_opened_at"])

    @pytest.mark.parametrize("settings", ["{not json", '{"enforce_scope": "yes"}', "\xff"])
    def test_malformed_settings_do_not_prevent_opening(self, repo, project, settings):
        with open(project / ".zelk/settings.json", "w", encoding="latin-1") as f:
            f.write(settings)
        Repository.open(str(project)).state()

    def test_unusable_gc_configuration_does_not_prevent_opening(self, repo, project):
        write(project, ".zelk/gc/config.json", '{"storage": ')
        Repository.open(str(project)).state()

    def test_refuses_what_an_unfinished_init_left_until_init_runs_again(self, repo, project, capsys):
        zelk = project / ".zelk"
        os.remove(zelk / "version.toml")
        before = tree(zelk)
        with pytest.raises(ZelkError, match="^incomplete repository: .*run `zelk init` again$"):
            Repository.open(str(project))
        assert tree(zelk) == before
        assert capsys.readouterr().err == ""
        Repository.init(str(project))
        assert tree(zelk) == INIT_TREE
        Repository.open(str(project)).state()


class TestMigrationOnOpen:
    def test_schema_zero_is_migrated_with_two_notices(self, project, capsys):
        zelk = project / ".zelk"
        (zelk / "objects").mkdir(parents=True)
        write(zelk, "settings.json", "{}")
        Repository.open(str(project))
        assert capsys.readouterr().err == STEP_0_1 + STEP_1_2
        assert tree(zelk) == {
            "agents/", "config.toml", "keys/", "objects/", "proposals/", "seals/", "security/",
            "security/events/", "settings.json", "specs/", "version.toml", "workspaces/", "workspaces/main/",
            "workspaces/main/HEAD", "workspaces/main/heads/", "workspaces/main/index.json", "zelk.lock",
        }
        assert read(zelk, "config.toml") == ""
        assert read(zelk, "workspaces/main/index.json") == EMPTY_INDEX
        info = Repository.open(str(project)).version_info()
        assert (info["schema_version"], info["created_by"], info["last_opened_by"]) == (2, "0.1.1", "0.1.1")

    def test_schema_one_state_moves_into_the_main_workspace(self, project, capsys):
        zelk = project / ".zelk"
        write(zelk, "version.toml", version_toml(1))
        write(zelk, "HEAD", "a" * 64)
        write(zelk, "index.json", EMPTY_INDEX)
        write(zelk, "heads/s1", "b" * 64)
        write(zelk, "heads/s2", "c" * 64)
        repo = Repository.open(str(project))
        assert capsys.readouterr().err == STEP_1_2
        assert read(zelk, "workspaces/main/HEAD") == "a" * 64
        assert read(zelk, "workspaces/main/heads/s1") == "b" * 64
        assert read(zelk, "workspaces/main/heads/s2") == "c" * 64
        assert not any(os.path.exists(zelk / name) for name in ["HEAD", "index.json", "heads"])
        assert read(zelk, "version.toml.bak") == version_toml(1)
        info = repo.version_info()
        assert (info["schema_version"], info["created_by"], info["created_at"]) == (2, "0.0.7", "2024-01-02T03:04:05Z")

    def test_an_interrupted_migration_finishes_on_the_next_open(self, project, capsys):
        # Stopped after the index moved: the head and a spec head still wait.
        zelk = project / ".zelk"
        write(zelk, "version.toml", version_toml(1))
        write(zelk, "workspaces/main/index.json", EMPTY_INDEX)
        os.makedirs(zelk / "workspaces/main/heads")
        write(zelk, "HEAD", "a" * 64)
        write(zelk, "heads/s1", "b" * 64)
        Repository.open(str(project))
        assert read(zelk, "workspaces/main/HEAD") == "a" * 64
        assert read(zelk, "workspaces/main/heads/s1") == "b" * 64
        assert not os.path.exists(zelk / "HEAD")


class TestVersionInfo:
    def test_fresh_repository(self, repo):
        info = repo.version_info()
        assert list(info) == ["schema_version", "created_by", "last_opened_by", "created_at", "last_opened_at"]
        assert (info["schema_version"], info["created_by"], info["last_opened_by"]) == (2, "0.1.1", "0.1.1")
        assert RFC3339_UTC.fullmatch(info["created_at"]) and RFC3339_UTC.fullmatch(info["last_opened_at"])

    @pytest.mark.parametrize(
        "content, expected",
        [
            (None, {"schema_version": 0, "created_by": None, "last_opened_by": None, "created_at": None,
                    "last_opened_at": None}),
            ('schema_version = 2\ncreated_by = "a"\nlast_opened_by = "b"\n',
             {"schema_version": 2, "created_by": "a", "last_opened_by": "b"}),
            ('schema_version = 2\ncreated_by = "a"\nlast_opened_by = "b"\nnote = 1\n'
             'last_opened_at = "2024-01-02T05:04:05.5+02:00"\n',
             {"schema_version": 2, "created_by": "a", "last_opened_by": "b",
              "last_opened_at": "2024-01-02T03:04:05.500Z"}),
        ],
    )
    def test_reads_the_record_as_it_is_now(self, repo, project, content, expected):
        if content is None:
            remove(project, ".zelk/version.toml")
        else:
            write(project, ".zelk/version.toml", content)
        info = repo.version_info()
        assert info == expected and list(info) == list(expected)

    def test_unparsable_record_raises(self, repo, project):
        write(project, ".zelk/version.toml", 'schema_version = 2\nlast_opened_by = "b"\n')
        with pytest.raises(ZelkError, match=r"^failed to parse version.toml: missing field `created_by`$"):
            repo.version_info()


class TestState:
    def test_fresh_repository_lists_every_kept_file_as_new(self, repo, project):
        files = {"b.txt": b"bee\n", "A.txt": b"", "src/main.py": b"print(1)\n"}
        for name, content in files.items():
            write(project, name, content)
        write(project, ".git/config", "ignored")
        write(project, "node_modules/x.js", "ignored")
        state = repo.state()
        assert list(state) == ["changes", "tracked_count"]
        assert state["tracked_count"] == 0
        assert state["changes"] == [
            {"path": name, "status": "new", "hash": sha256(files[name])}
            for name in sorted(files)
        ]
        assert all(list(change) == ["path", "status", "hash"] for change in state["changes"])

    def test_empty_project_has_no_changes(self, repo):
        assert repo.state() == {"changes": [], "tracked_count": 0}

    # "" is the current directory, as install reads it: a root of "" saw no
    # file, so a.txt read as deleted and a seal recorded its deletion.
    def test_an_empty_path_is_the_current_directory(self, project, monkeypatch):
        write(project, "a.txt", "alpha\n")
        monkeypatch.chdir(project)
        created = Repository.init("")
        assert os.path.isdir(os.path.join(str(project), ".zelk"))
        assert created.state()["changes"] == [{"path": "a.txt", "status": "new", "hash": sha256(b"alpha\n")}]
        Repository.open(".").seal("one")
        opened = Repository.open("")
        assert opened.state() == {"changes": [], "tracked_count": 1}
        with pytest.raises(ZelkError, match="^no changes to seal"):
            opened.seal("two")
        assert read(project, "a.txt") == "alpha\n"


class TestArguments:
    @pytest.mark.parametrize("method", ["init", "open"])
    @pytest.mark.parametrize("args", [(), (b"/tmp",), (1,), (None,), ("a", "b")])
    def test_path_must_be_one_str(self, method, args):
        with pytest.raises(TypeError):
            getattr(Repository, method)(*args)

    @pytest.mark.parametrize("method", ["init", "open"])
    def test_a_nul_in_the_path_is_refused_before_touching_disk(self, method, project):
        # Cut at the NUL, the path would name the project directory itself.
        with pytest.raises(ZelkError, match="^invalid input: path contains a NUL character$"):
            getattr(Repository, method)(str(project) + "\0/elsewhere")
        assert os.listdir(project) == []

    def test_state_and_version_info_take_no_argument(self, repo):
        for method in (repo.state, repo.version_info):
            with pytest.raises(TypeError):
                method(1)

    @pytest.mark.parametrize(
        "method, description",
        [
            ("init", "Initialize a new zelk repository."),
            ("open", "Open an existing zelk repository."),
            ("state", "Get working directory state as a dict."),
            ("version_info", "Return version metadata for this repository. Returns a dict with:\n"
             "  schema_version: int\n  created_by: str\n  last_opened_by: str\n  created_at: str or None\n"
             "  last_opened_at: str or None"),
        ],
    )
    def test_descriptions(self, method, description):
        assert getattr(Repository, method).__doc__ == description


# ---- the store's directories are never reached through a link ------------------


def move_out_and_link(project, rel):
    """Moves `.zelk/<rel>` out of the project and leaves a link to it in its
    place; returns the outside directory."""
    inside = os.path.join(str(project), ".zelk", rel)
    outside = os.path.join(os.path.dirname(str(project)), "outside-" + rel.replace("/", "-"))
    os.makedirs(inside, exist_ok=True)
    os.rename(inside, outside)
    os.symlink(outside, inside)
    return outside


def tree_of(path):
    out = {}
    for base, dirs, files in os.walk(path):
        for name in files:
            with open(os.path.join(base, name), "rb") as f:
                out[os.path.relpath(os.path.join(base, name), path)] = f.read()
        for name in dirs:
            out[os.path.relpath(os.path.join(base, name), path)] = "dir"
    return out


def seal_a_change(repo, project):
    write(project, "new.txt", "new\n")
    repo.seal("through a link?")


def seal_a_spec(repo, project):
    repo.add_spec(id="s1", title="S")
    write(project, "new.txt", "new\n")
    repo.seal("spec work", spec_id="s1")


def restore_first(repo, project):
    repo.restore(repo.log()[-1]["id"])


# Each directory below `.zelk`, and calls that read or write in it.
LINKED_DIRECTORIES = [
    ("seals", [seal_a_change, lambda repo, project: repo.log()]),
    ("objects", [seal_a_change, restore_first]),
    ("specs", [lambda repo, project: repo.add_spec(id="s2", title="S"), lambda repo, project: repo.list_specs()]),
    ("workspaces/main", [seal_a_change, lambda repo, project: repo.state()]),
    ("workspaces/main/heads", [seal_a_spec]),
    ("gc", [lambda repo, project: repo.gc(), lambda repo, project: repo.gc_status()]),
    ("proposals", [lambda repo, project: repo.propose(["s1"], "m"), lambda repo, project: repo.list_proposals()]),
    ("security", [lambda repo, project: repo.gc_dry_run()]),
    ("keys", [seal_a_change]),
    ("agents", [lambda repo, project: repo.spec_claim("s0", "agent-1")]),
]


@pytest.mark.parametrize("rel, calls", LINKED_DIRECTORIES, ids=[rel for rel, _ in LINKED_DIRECTORIES])
def test_a_link_in_place_of_a_store_directory_is_refused_naming_it(repo, project, rel, calls):
    write(project, "a.txt", "a\n")
    repo.seal("first")
    repo.add_spec(id="s0", title="S")
    write(project, ".zelk/gc/tombstones.jsonl", "")
    outside = move_out_and_link(project, rel)
    before = tree_of(outside)
    for call in calls:
        with pytest.raises(ZelkError) as err:
            call(repo, project)
        assert f".zelk/{rel}: a symbolic link in place of a directory, which is never followed" in str(err.value)
    assert tree_of(outside) == before
