"""Kills every write path at each of its crash points in turn. A child
process runs the operation on a fresh copy of a small fixture with
ZELK_CRASH_AT=N, for N = 1, 2, ... until it finishes without reaching point
N. After every kill the repository must open and check whole, the same
operation must then succeed, and its result must be what the operation
promises; the sweep must also have passed the steps its write path has."""

import collections
import concurrent.futures
import contextlib
import dataclasses
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from typing import Callable

import pytest
import tomli

from _native import Repository, ZelkError
import gitrepo
import integrity
import processes
import turned_trees
from project_files import add_spec, head, index_entries, read, sha256, snapshot, turn, work_in, write, zelk, zelk_json

# A sweep that has not ended by then no longer finds its end.
MAX_POINTS = 300
PARALLEL_RUNS = max(1, min(8, os.cpu_count() or 1))
CRASH_LINE = re.compile(r"zelk crash point (\d+): (\S+)(?: (.*))?\n")
# The temporary sibling an atomic replacement writes before its rename.
TEMPORARY_NAME = re.compile(r"(?:.*/)?[^/]+\.[0-9a-f]{16}\.tmp")
# The same in a working tree, where a user's file may be named like the first.
WORKING_TREE_TEMPORARY = re.compile(r"(?:.*/)?\.[^/]+\.zelk-[0-9a-f]{16}\.tmp")

# What a crash point was writing, by its path inside `.zelk`.
SUBJECT_KINDS = [
    (r"objects/[0-9a-f]{2}/[0-9a-f]+", "object"),
    (r"seals/[0-9a-f]+\.json", "seal"),
    (r"specs/.+\.json", "spec"),
    (r"workspaces/main/heads/.+", "spec head"),
    (r"workspaces/main/HEAD", "HEAD"),
    (r"workspaces/main/index\.json", "index"),
    (r"workspaces/main/sealing\.json", "sealing record"),
    (r"objects/[0-9a-f]{2}/[0-9a-f]+\.[0-9a-f]{16}\.tmp", "temporary object"),
]


# What a crash point was writing in the directory remote `remote/` that the
# push and pull fixtures keep inside the project.
REMOTE_KINDS = [
    (r"remote/objects/[0-9a-f]{2}/[0-9a-f]+", "remote object"),
    (r"remote/seals/[0-9a-f]+\.json", "remote seal"),
    (r"remote/specs/.+\.json", "remote spec"),
    (r"remote/heads/.+", "remote spec head"),
    (r"remote/HEAD", "remote HEAD"),
    (r"remote/staging", "remote staging record"),
]


def sha256_text(text):
    return sha256(text.encode())


def write_files(root, files):
    for rel, text in files.items():
        write(root, rel, text)


def working_files(project, skipped=(".zelk", ".git")):
    """Every file of the project outside the `skipped` folders, with its text."""
    out = {}
    for base, dirs, names in os.walk(str(project)):
        dirs[:] = [d for d in dirs if d not in skipped]
        for name in names:
            path = os.path.join(base, name)
            rel = os.path.relpath(path, str(project))
            out[rel] = read(project, rel)
    return out


def subject_kind(project, subject):
    """What a crash point was writing: "worktree" for a working-tree path
    (given relative), the kind of a `.zelk` file, or else the path relative
    to `.zelk` ("." for `.zelk` itself) or to the project."""
    if not subject:
        return ""
    if not os.path.isabs(subject):
        return "worktree"
    inside = os.path.relpath(subject, zelk(project, ""))
    if inside.startswith(".."):
        outside = os.path.relpath(subject, str(project))
        for pattern, kind in REMOTE_KINDS:
            if re.fullmatch(pattern, outside):
                return kind
        return outside
    for pattern, kind in SUBJECT_KINDS:
        if re.fullmatch(pattern, inside):
            return kind
    return inside


# ---- what each operation promises -------------------------------------------


def check_fresh_repository(project, context):
    repo = Repository.open(str(project))
    assert repo.version_info()["schema_version"] == 2
    assert head(project) == ""
    assert index_entries(project) == {}
    assert {".master", "convergence.pub", "convergence.enc"} <= set(os.listdir(zelk(project, "keys")))
    assert repo.log() == []


def check_head_holds(project, files, tracked_changes=()):
    """The head seal's tree holds exactly `files` (path -> text): restoring
    it over a working tree with those contents changes nothing, except the
    listed tracked files whose working copy differs on purpose."""
    repo = Repository.open(str(project))
    restored = repo.restore(head(project))
    assert (restored["created"], restored["modified"], restored["deleted"]) == ([], list(tracked_changes), [])
    assert restored["total_files"] == len(files)
    for path, text in files.items():
        assert read(project, path) == text, path


def check_everything_sealed(project, context):
    assert Repository.open(str(project)).state()["changes"] == []
    check_head_holds(project, context["files"])


def check_spec_sealed(project, context):
    check_everything_sealed(project, context)
    assert head(project, "s1") == head(project)


def check_partly_sealed(project, context):
    # The chosen file is sealed with its new content; the other keeps its
    # sealed content in the head tree and its edit in the working tree.
    index = index_entries(project)
    assert index["a.txt"]["hash"] == sha256_text(context["files"]["a.txt"])
    assert index["b.txt"]["hash"] == sha256_text(context["sealed_b"])
    assert [c["path"] for c in Repository.open(str(project)).state()["changes"]] == ["b.txt"]
    check_head_holds(project, dict(context["files"], **{"b.txt": context["sealed_b"]}), ["b.txt"])


def check_imported(project, context):
    # An import seal lists every file of the commit as added.
    imported = Repository.open(str(project)).get_seal(head(project))
    assert {c["path"]: c["new_hash"] for c in imported["changes"]} == {
        path: sha256_text(text) for path, text in context["files"].items()}
    bridge = zelk_json(project, "bridge.json")
    assert bridge["last_imported_git_commit"] == context["commit"]
    assert bridge["last_imported_seal_id"] == head(project)


def check_restored(project, context):
    assert working_files(project) == context["files"]
    assert head(project) == context["target"]
    assert head(project, "s1") == context["target"]
    assert Repository.open(str(project)).state()["changes"] == []


def check_settings_migrated(project, context):
    with open(zelk(project, "config.toml"), "rb") as f:
        assert tomli.load(f) == {"output": {"format": "toon"}, "security": {"scope_enforcement": False}}
    assert read(project, ".zelk/settings.json") == context["settings"]
    check_spec_sealed(project, context)


def check_schema_migrated(project, context):
    assert Repository.open(str(project)).version_info()["schema_version"] == 2
    assert head(project) == context["head"]
    assert read(project, ".zelk/workspaces/main/index.json") == context["index"]
    assert head(project, "s1") == context["head"]
    assert not any(os.path.exists(zelk(project, name)) for name in ("HEAD", "index.json", "heads"))
    assert read(project, ".zelk/settings.json") == "{}"
    assert read(project, ".zelk/config.toml") == ""
    assert Repository.open(str(project)).state()["changes"] == []


def remote_files(project, folder):
    """name -> bytes of the real (not temporary) files under `remote/<folder>`."""
    root = os.path.join(str(project), "remote", folder)
    out = {}
    for base, _, names in os.walk(root):
        for name in names:
            if not TEMPORARY_NAME.fullmatch(name):
                path = os.path.join(base, name)
                with open(path, "rb") as f:
                    out[os.path.relpath(path, root)] = f.read()
    return out


def local_files(project, folder):
    root = zelk(project, folder)
    out = {}
    for base, _, names in os.walk(root):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, root)] = f.read()
    return out


def check_pushed(project, context):
    # Every file in the remote is whole, and it holds the whole history.
    assert remote_files(project, "objects") == local_files(project, "objects")
    assert remote_files(project, "seals") == local_files(project, "seals")
    assert remote_files(project, "specs") == local_files(project, "specs")
    assert read(project, "remote/HEAD") == head(project)
    assert read(project, "remote/heads/s1") == head(project, "s1")
    assert zelk_json(project, "sync.json")["remote_head"] == head(project)


def check_pulled(project, context):
    # The working tree and the index came with HEAD; the unsealed edit of a
    # file the pull did not change stayed. The remote is a folder of the
    # project. A kill inside a replacement of a working file leaves its
    # temporary sibling, which the pull run again removed.
    assert working_files(project, (".zelk", "remote")) == context["files"]
    changes = Repository.open(str(project)).state()["changes"]
    assert [(c["path"], c["status"]) for c in changes if not c["path"].startswith("remote/")] == [
        ("sub/b.txt", "modified")]
    assert head(project) == read(project, "remote/HEAD") == context["head"]
    assert head(project, "s1") == read(project, "remote/heads/s1")
    assert [s["id"] for s in Repository.open(str(project)).log()][0] == context["head"]
    assert zelk_json(project, "specs/s1.json")["id"] == "s1"
    assert zelk_json(project, "sync.json")["remote_head"] == context["head"]


# ---- fixtures: each returns the context its checks need ---------------------


def initialized(project, files):
    write_files(project, files)
    return Repository.init(str(project))


def prepare_empty_project(project):
    write_files(project, {"a.txt": "alpha\n"})
    return {}


def prepare_abandoned_initialization(project):
    # Everything but the version record, and a temporary file of a write
    # that never finished.
    initialized(project, {"a.txt": "alpha\n"})
    os.remove(zelk(project, "version.toml"))
    write(project, ".zelk/version.toml.0123456789abcdef.tmp", "schema_")
    return {}


def prepare_git_project(project):
    files = {"a.txt": "alpha\n", "src/b.py": "print(1)\n"}
    gitrepo.init(project)
    return {"files": files, "commit": gitrepo.commit(project, files)}


def prepare_first_seal(project):
    files = {"a.txt": "alpha\n", "sub/b.txt": "beta\n", "c.txt": ""}
    initialized(project, files)
    return {"files": files}


# Enough files in enough directories that the scan hands them to several
# hashing threads, and the seal's objects to the file-system-wide barrier.
LARGE_FILES = {f"d{d}/f{f}.txt": f"file {d}.{f}\n" for d in range(6) for f in range(8)}


def prepare_large_seal(project):
    initialized(project, LARGE_FILES)
    return {"files": LARGE_FILES}


def prepare_spec_seal(project):
    repo = initialized(project, {"a.txt": "alpha\n", "b.txt": "beta\n", "c.txt": "gamma\n"})
    repo.seal("first")
    add_spec(project, "s1")
    os.remove(os.path.join(str(project), "b.txt"))
    write_files(project, {"a.txt": "alpha 2\n", "sub/d.txt": "delta\n"})
    return {"files": working_files(project)}


def prepare_selective_seal(project):
    repo = initialized(project, {"a.txt": "alpha\n", "b.txt": "beta\n"})
    repo.seal("first")
    write_files(project, {"a.txt": "alpha 2\n", "b.txt": "beta 2\n"})
    return {"files": working_files(project), "sealed_b": "beta\n"}


def prepare_restore(project):
    files = {"a.txt": "alpha\n", "b.txt": "beta\n", "sub/c.txt": "gamma\n"}
    repo = initialized(project, files)
    target = repo.seal("target", agent_id="bot", spec_id="s1")["id"]
    os.remove(os.path.join(str(project), "b.txt"))
    write_files(project, {"a.txt": "alpha 2\n", "d.txt": "delta\n", "sub/e/f.txt": "phi\n"})
    repo.seal("later")
    return {"files": files, "target": target}


RESTORE = "Repository.open(project).restore(context['target'])"

# What killed writers left where the restore writes (beside a.txt, which it
# overwrites) and where it removes (beside sub/e/f.txt, whose folder it then
# prunes), and a file of the user's named like a temporary file of the
# store, which is an ordinary file.
LEFTOVERS = {".a.txt.zelk-0123456789abcdef.tmp": "a", "sub/e/.f.txt.zelk-fedcba9876543210.tmp": "f"}
USERS_NOTES = {"notes.0123456789abcdef.tmp": "mine\n"}


def prepare_restore_over_leftovers(project):
    context = prepare_restore(project)
    write_files(project, {**LEFTOVERS, **USERS_NOTES})
    return context


def check_restored_without_leftovers(project, context):
    assert working_files(project) == {**context["files"], **USERS_NOTES}
    assert head(project) == context["target"]
    assert [(c["path"], c["status"]) for c in Repository.open(str(project)).state()["changes"]] == [
        ("notes.0123456789abcdef.tmp", "new")]
APPLIED_MERGE = "workspaces/main/applied-merge.json"

# What a restore finds in place of the applied-merge record, which it
# removes as it is; a FIFO is left out, as a copy of the fixture cannot
# hold one.
DAMAGED_RECORDS = [
    ("garbage", lambda project: write(project, f".zelk/{APPLIED_MERGE}", "{x")),
    ("a dangling link", lambda project: os.symlink("nowhere", zelk(project, APPLIED_MERGE))),
    ("an empty directory", lambda project: os.mkdir(zelk(project, APPLIED_MERGE))),
]


def prepare_restore_over(damage):
    def prepare(project):
        context = prepare_restore(project)
        damage(project)
        return context
    return prepare


def check_restored_without_the_record(project, context):
    check_restored(project, context)
    assert not os.path.lexists(zelk(project, APPLIED_MERGE))


def prepare_settings_migration(project):
    settings = '{"default_format": "toon", "enforce_scope": false}'
    initialized(project, {"a.txt": "alpha\n"})
    write(project, ".zelk/settings.json", settings)
    add_spec(project, "s1")
    return {"files": working_files(project), "settings": settings}


def prepare_schema_zero(project):
    # A repository with a spec seal, taken back to the layout from before
    # the version record: one working state at the top of `.zelk`.
    repo = initialized(project, {"a.txt": "alpha\n", "sub/b.txt": "beta\n"})
    sealed = repo.seal("work", agent_id="bot", spec_id="s1")["id"]
    workspace = zelk(project, "workspaces/main")
    context = {"head": sealed, "index": read(project, ".zelk/workspaces/main/index.json")}
    for name in ("HEAD", "index.json", "heads"):
        shutil.move(os.path.join(workspace, name), zelk(project, name))
    shutil.rmtree(zelk(project, "workspaces"))
    os.remove(zelk(project, "version.toml"))
    write(project, ".zelk/settings.json", "{}")
    return context


def sealed_with_a_spec(project):
    repo = initialized(project, {"a.txt": "alpha\n", "sub/b.txt": "beta\n"})
    repo.seal("first")
    add_spec(project, "s1")
    write_files(project, {"c.txt": "gamma\n"})
    repo.seal("spec work", agent_id="bot", spec_id="s1")
    return repo


def prepare_materialize(project):
    # Two specs changed different lines of f.txt, one deleted g.txt: a
    # clean seal-tree run whose shadow results replace one file and remove
    # another.
    repo = initialized(project, {"f.txt": "a\nb\nc\n", "g.txt": "gamma\n", "sub/h.txt": "eta\n"})
    repo.seal("first")
    for spec_id in ("s1", "s2"):
        repo.add_spec(id=spec_id, title=spec_id)
    write_files(project, {"f.txt": "A\nb\nc\n"})
    os.remove(os.path.join(str(project), "g.txt"))
    repo.seal("one", agent_id="bot", spec_id="s1")
    write_files(project, {"f.txt": "a\nb\nC\n", "g.txt": "gamma\n"})
    repo.seal("two", agent_id="bot", spec_id="s2", status="in-progress")
    write_files(project, {"g.txt": "gamma 2\n"})
    repo.seal("three", agent_id="bot", spec_id="s2", status="in-progress")
    write_files(project, {"g.txt": "gamma\n"})
    repo.seal("four", agent_id="bot", spec_id="s2")
    return {"report": repo.converge_from_seal_trees(["s1", "s2"])}


def check_materialized(project, context):
    # A kill inside a replacement leaves its temporary sibling, which the
    # run made again removed.
    assert working_files(project) == {"f.txt": "A\nb\nC\n", "sub/h.txt": "eta\n"}
    # In the index, ahead of HEAD's seal until a seal records them.
    assert [c["path"] for c in Repository.open(str(project)).state()["changes"]] == ["f.txt", "g.txt"]
    assert not os.path.exists(zelk(project, "convergence_v3_pending.json"))


def prepare_push(project):
    # The remote lives inside the project, so that each run's copy has its own.
    repo = sealed_with_a_spec(project)
    Repository.remote_init(os.path.join(str(project), "remote"))
    repo.remote_add("origin", "remote")
    return {}


def prepare_remote_init(project):
    sealed_with_a_spec(project).remote_add("origin", "remote")
    return {}


def check_remote_made(project, context):
    # An empty remote that takes a whole push; a kill before HEAD was
    # published leaves its temporary sibling, which nothing reads.
    names = [n for n in os.listdir(os.path.join(str(project), "remote")) if not TEMPORARY_NAME.fullmatch(n)]
    assert sorted(names) == ["HEAD", "heads", "objects", "seals", "specs"]
    assert read(project, "remote/HEAD") == ""
    assert Repository.open(str(project)).push()["head_updated"] is True
    check_pushed(project, context)


def pulled_from_a_source(project, files):
    """A source project sealing `files` and pushing them to the remote
    inside the project, which then pulled them; returns the source's path
    and handle."""
    source = project.parent / f"{project.name}-source"
    repo = initialized(source, files)
    repo.seal("first")
    Repository.remote_init(os.path.join(str(project), "remote"))
    repo.remote_add("origin", os.path.join(str(project), "remote"))
    repo.push()
    local = Repository.init(str(project))
    local.remote_add("origin", "remote")
    local.pull()
    return source, repo


def prepare_pull(project):
    # The project pulled the source's first seal; the source then changed,
    # removed and added a file for spec s1, and pushed again.
    source, repo = pulled_from_a_source(project, {"a.txt": "alpha\n", "sub/b.txt": "beta\n", "gone.txt": "gone\n"})
    write_files(project, {"sub/b.txt": "beta, edited here\n"})
    add_spec(source, "s1")
    os.remove(os.path.join(str(source), "gone.txt"))
    write_files(source, {"a.txt": "alpha 2\n", "c.txt": "gamma\n"})
    repo.seal("spec work", agent_id="bot", spec_id="s1")
    repo.push()
    return {"head": head(source), "files": {"a.txt": "alpha 2\n", "sub/b.txt": "beta, edited here\n", "c.txt": "gamma\n"}}


# Collection with every kind of action due: timeouts of 0 where a spec should
# move or go, a day's retention for events.
GC_CONFIG = {
    "mode": "manual", "budget_bytes": 5368709120, "warning_threshold_pct": 80,
    "specs": {"stale_timeout_secs": 0, "expiry_timeout_secs": 10**9, "retention_period_secs": 0,
              "grace_period_secs": 10**9},
    "security_events": {"retention_critical": 1, "retention_warning": 1, "retention_info": 1},
    "allocation": {"seal_pct": 60, "working_state_pct": 25, "security_event_pct": 10, "headroom_pct": 5},
}
OLD_EVENT = '{{"timestamp":"2025-01-01T00:00:00Z","severity":"{}","event_type":"test","details":"old"}}\n'


def object_file(project, object_id):
    return zelk(project, f"objects/{object_id[:2]}/{object_id[2:]}")


def prepare_gc(project):
    sealed_with_a_spec(project)
    write(project, ".zelk/gc/config.json", json.dumps(GC_CONFIG))
    add_spec(project, "idle")
    add_spec(project, "done", lifecycle_state="completed")
    write(project, ".zelk/security/events.jsonl", "".join(OLD_EVENT.format(s) for s in ("info", "critical", "info")))
    orphans = []
    for content in (b"orphan one", b"orphan two"):
        orphans.append(sha256(content))
        write(project, os.path.relpath(object_file(project, orphans[-1]), str(project)), b"\x00" + content)
    # A file sealed before objects had a format byte: its bytes alone.
    legacy = sha256_text("alpha\n")
    os.chmod(object_file(project, legacy), 0o644)
    write(project, os.path.relpath(object_file(project, legacy), str(project)), "alpha\n")
    temporary = f".zelk/objects/ab/{'c' * 62}.0123456789abcdef.tmp"
    write(project, temporary, "left by a writer that died")
    two_days_ago = time.time() - 2 * 86400
    os.utime(os.path.join(str(project), temporary), (two_days_ago, two_days_ago))
    return {"orphans": orphans, "legacy": legacy, "temporary": temporary}


def check_collected(project, context):
    assert not any(os.path.exists(object_file(project, o)) for o in context["orphans"])
    assert not os.path.exists(os.path.join(str(project), context["temporary"]))
    with open(object_file(project, context["legacy"]), "rb") as f:
        assert f.read() == b"\x00alpha\n"  # not smaller compressed: the raw format
    specs = [name for name in os.listdir(zelk(project, "specs")) if not TEMPORARY_NAME.fullmatch(name)]
    assert sorted(specs) == ["idle.json", "s1.json"]
    assert {zelk_json(project, f"specs/{s}.json")["lifecycle_state"] for s in ("idle", "s1")} == {"stale"}
    assert [json.loads(line)["severity"] for line in read(project, ".zelk/security/events.jsonl").splitlines()] \
        == ["critical"]
    with open(zelk(project, "gc/tombstones.jsonl"), "rb") as f:
        tombstones = [json.loads(line) for line in f.read().rpartition(b"\n")[0].split(b"\n") if line]
    assert {("done", "spec")} <= {(t["id"], t["object_type"]) for t in tombstones}
    with open(zelk(project, "gc/audit.jsonl"), "rb") as f:
        assert json.loads(f.read().rpartition(b"\n")[0].split(b"\n")[-1])["actions_failed"] == 0


WORKSPACE_FILES = {"a.txt": "alpha\n", "src/b.txt": "beta\n", "src/deep/c.txt": "gamma\n"}
# What the workspace's directory holds before creation, when it is there
# already: a file of its own, and one the workspace's would be, same bytes.
HELD_BEFORE = {"own.txt": "the directory's own\n", "a.txt": "alpha\n"}


def prepare_create_workspace(project):
    initialized(project, WORKSPACE_FILES).seal("base")
    return {"held": {}}


def prepare_create_workspace_in_a_directory(project):
    prepare_create_workspace(project)
    write_files(zelk(project, "ws/side"), HELD_BEFORE)
    return {"held": HELD_BEFORE}


def check_workspace_made(project, context):
    target = zelk(project, "ws/side")
    files = working_files(target)
    assert files.pop(".zelk-workspace").startswith("parent = ")
    assert files == {**WORKSPACE_FILES, **context["held"]}
    assert [w["name"] for w in Repository.open(str(project)).list_workspaces()] == ["main", "side"]


def create_workspace_again(project, context):
    # Deleting what a killed creation left takes away all it made and
    # nothing else, so the name can be created again.
    repo = Repository.open(str(project))
    if os.path.exists(zelk(project, "workspaces/side")):
        repo.delete_workspace("side")
    target = zelk(project, "ws/side")
    assert (working_files(target) if os.path.exists(target) else None) == (context["held"] or None)
    assert not os.path.exists(zelk(project, "workspaces/side"))
    repo.create_workspace("side")


# ---- repeating an operation in this process ----------------------------------


def init_again(project, context):
    # A kill after the version record was written left a finished
    # repository, which init then refuses like any other.
    if os.path.exists(zelk(project, "version.toml")):
        with pytest.raises(ZelkError, match="already exists"):
            Repository.init(str(project))
    else:
        Repository.init(str(project))


def remote_init_again(project, context):
    # A kill after seals/ was made, the last step, left a finished remote.
    remote = os.path.join(str(project), "remote")
    if os.path.isdir(os.path.join(remote, "seals")):
        with pytest.raises(ZelkError, match="already exists"):
            Repository.remote_init(remote)
    else:
        Repository.remote_init(remote)


def install_again(project, context):
    result = Repository.install(str(project))
    assert "import_error" not in result, result
    assert result["git_imported"] or result["already_imported"], result
    # A kill before `.zelkignore` was published in place leaves its
    # temporary sibling in the project: never tracked, and removed by the
    # next writer there that holds the repository lock (install takes
    # none).
    index = index_entries(project)
    assert not [path for path in index if WORKING_TREE_TEMPORARY.fullmatch(path)], sorted(index)


def child_statement(statement):
    """A repeat running the child's own statement in this process."""
    def repeat(project, context):
        exec(statement, {"Repository": Repository, "project": str(project), "context": context})
    return repeat


APP = "def one():\n    return 1\n\n\ndef two():\n    return 2\n"


def prepare_converge_all(project):
    """Spec c (sealed last: the base) and spec a, each sealed on the same
    base. Applied, the run writes a's a.txt, joins both specs' changes of
    app.py, deletes gone.txt, and moves a's head to c's seal."""
    repo = initialized(project, {"a.txt": "alpha\n", "app.py": APP, "gone.txt": "gone\n"})
    base = repo.seal("base")["id"]
    repo.add_spec(id="a", title="A")
    repo.add_spec(id="c", title="C")
    os.remove(os.path.join(str(project), "gone.txt"))
    write_files(project, {"a.txt": "alpha 2\n", "app.py": APP.replace("return 1", "return 10")})
    repo.seal("a", agent_id="bot-a", spec_id="a")
    repo.restore(base)
    write_files(project, {"app.py": APP.replace("return 2", "return 20"), "c.txt": "gamma\n"})
    tip = repo.seal("c", agent_id="bot-c", spec_id="c")["id"]
    files = {"a.txt": "alpha 2\n", "app.py": APP.replace("return 1", "return 10").replace("return 2", "return 20"),
             "c.txt": "gamma\n"}
    return {"files": files, "base_tip": tip}


def check_converged(project, context):
    # A kill between a replacement's write and its rename leaves the
    # temporary sibling behind, which the run made again removed.
    assert working_files(project) == context["files"]
    assert [c["path"] for c in Repository.open(str(project)).state()["changes"]] == ["a.txt", "app.py", "gone.txt"]
    assert head(project, "a") == context["base_tip"]


def converge_again(project, context):
    # Before a's head moved, the run writes the same files again. Once it
    # has moved onto c's seal, that seal is a's tip, which HEAD holds: the
    # run has nothing left to bring, and the files stay as written.
    report = Repository.open(str(project)).converge_all(apply=True)
    assert report["is_clean"], report


def diverged_for_apply(project):
    """Specs aaa (g.txt) and ccc (f.txt, sealed last: HEAD) on one base,
    analysed clean; returns the repository and the report."""
    repo = initialized(project, {"f.txt": "one\ntwo\nthree\n", "g.txt": "g\n"})
    base = repo.seal("base")["id"]
    for spec_id in ("aaa", "bbb", "ccc"):
        repo.add_spec(id=spec_id, title=spec_id)
    write_files(project, {"g.txt": "G\n"})
    repo.seal("aaa", agent_id="bot", spec_id="aaa")
    repo.restore(base)
    write_files(project, {"f.txt": "one\ntwo\nTHREE\n"})
    repo.seal("ccc", agent_id="bot", spec_id="ccc")
    return repo, repo.converge("aaa", "ccc")


MERGED = {"f.txt": "one\ntwo\nTHREE\n", "g.txt": "G\n"}


def prepare_apply(project):
    _, report = diverged_for_apply(project)
    return {"report": report, "tips": {s: head(project, s) for s in ("aaa", "ccc")}}


def check_applied(project, context):
    assert working_files(project) == MERGED
    # g.txt is in the index, ahead of HEAD (ccc's seal) until a seal records it.
    assert [c["path"] for c in Repository.open(str(project)).state()["changes"]] == ["g.txt"]
    assert head(project, "ccc") == context["tips"]["aaa"]


def prepare_seal_of_a_merge(project):
    repo, report = diverged_for_apply(project)
    repo.apply_convergence(report)
    return {"tips": {s: zelk_json(project, f"specs/{s}.json")["sealed_by"][-1] for s in ("aaa", "ccc")}}


def check_merge_sealed(project, context):
    """The seal that recorded the merge (HEAD, or HEAD's parent when a
    repeat after a kill past HEAD found nothing more to seal) holds it, and
    both specs joined it."""
    repo = Repository.open(str(project))
    sealed = repo.get_seal(head(project))
    if not sealed["changes"]:
        sealed = repo.get_seal(sealed["parent"])
    assert [c["path"] for c in sealed["changes"]] == ["g.txt"]
    check_everything_sealed(project, {"files": MERGED})
    check_joined(project, repo, context["tips"], sealed["id"])


def check_joined(project, repo, tips, seal_id):
    """Each spec, whose tip the merge held, joined the seal that recorded
    it; neither the record nor a branch is left."""
    for spec_id, tip in tips.items():
        assert zelk_json(project, f"specs/{spec_id}.json")["sealed_by"][-2:] == [tip, seal_id]
        assert head(project, spec_id) == seal_id
    assert not os.path.exists(zelk(project, APPLIED_MERGE))
    assert repo.diverged_branches() == []


def merge_of_nothing_new(project):
    """Specs a and b sealed apart from the base, then both changes made by
    hand on it and sealed for no spec: their merge writes no file."""
    repo = initialized(project, {"a.txt": "a\n", "b.txt": "b\n"})
    base = repo.seal("base")["id"]
    for spec_id in ("a", "b"):
        repo.add_spec(id=spec_id, title=spec_id)
    for spec_id in ("a", "b"):
        repo.restore(base)
        write_files(project, {f"{spec_id}.txt": f"{spec_id}1\n"})
        repo.seal(f"{spec_id}1", agent_id=f"bot-{spec_id}", spec_id=spec_id)
    repo.restore(base)
    write_files(project, NOTHING_NEW)
    repo.seal("both by hand")
    return repo


NOTHING_NEW = {"a.txt": "a1\n", "b.txt": "b1\n"}


def prepare_apply_of_nothing_new(project):
    merge_of_nothing_new(project)
    return {"tips": {s: zelk_json(project, f"specs/{s}.json")["sealed_by"][-1] for s in ("a", "b")},
            "head": head(project)}


def check_nothing_new_applied(project, context):
    """HEAD's seal holds the merge and records it: both specs join it,
    their seals stay on their lines, and no seal is made."""
    assert working_files(project) == NOTHING_NEW
    repo = Repository.open(str(project))
    assert repo.state()["changes"] == [] and head(project) == context["head"]
    check_joined(project, repo, context["tips"], context["head"])
    for spec_id, tip in context["tips"].items():
        assert zelk_json(project, f"specs/{spec_id}.json")["taken_in"] == [{"seal": context["head"], "head": tip}]
        assert tip in [s["id"] for s in repo.spec_log(spec_id)]


def prepare_seal_of_nothing_new(project):
    """The record an earlier build's apply left for a merge whose files HEAD
    held, for the next seal to take up (as one whose merged tip HEAD lies
    below still waits for it)."""
    merge_of_nothing_new(project)
    tips = {s: zelk_json(project, f"specs/{s}.json")["sealed_by"][-1] for s in ("a", "b")}
    write(project, f".zelk/{APPLIED_MERGE}", json.dumps({
        "head": head(project), "paths": [], "specs": [{"spec_id": s, "tip": t} for s, t in tips.items()],
        "sealed_as": None}))
    return {"tips": tips}


def seal_the_merge_again(project, context):
    """A kill once HEAD named the merge seal leaves only its specs to join,
    which the next seal does before it finds nothing more to seal."""
    repo = Repository.open(str(project))
    try:
        repo.seal("the merge")
    except ZelkError as err:
        assert "no changes to seal" in str(err)
        assert repo.get_seal(head(project))["summary"] == "the merge"


def check_nothing_new_sealed(project, context):
    repo = Repository.open(str(project))
    sealed = repo.get_seal(head(project))
    assert (sealed["summary"], sealed["changes"]) == ("the merge", [])
    check_everything_sealed(project, {"files": NOTHING_NEW})
    check_joined(project, repo, context["tips"], sealed["id"])


# ---- the operations -----------------------------------------------------------


@dataclasses.dataclass
class Operation:
    name: str
    prepare: Callable
    statement: str  # run with `project` (str), `context` and `Repository`
    check: Callable
    # (crash point, subject kind) pairs the sweep must have killed at
    must_cover: set
    repeat: Callable = None  # the statement itself unless given
    repeat_before_check: bool = False  # init and install: the repeat comes first

    def run_repeat(self, project, context):
        (self.repeat or child_statement(self.statement))(project, context)


INIT_POINTS = {
    ("write_new_file.published", "HEAD"),
    ("write_new_file.published", "keys/.master"),
    ("write_new_file.published", "keys/convergence.enc"),
    ("atomic_create.published", "keys/convergence.pub"),
    ("atomic_write.renamed", "index"),
    ("atomic_write.renamed", "version.toml"),
}
SEAL_POINTS = {
    ("object_batch.synced", "objects"),
    ("object_batch.published", "object"),
    ("atomic_write.renamed", "seal"),
    ("atomic_write.renamed", "HEAD"),
    ("atomic_write.renamed", "index"),
}
# A seal of the working tree writes its sealing record before its seal file
# and removes it after its last write.
SEALING_RECORD_POINTS = {("atomic_write.renamed", "sealing record"), ("sealing_record.removed", "sealing record")}
WORKING_TREE_SEAL_POINTS = SEAL_POINTS | SEALING_RECORD_POINTS

OPERATIONS = [
    Operation("init", prepare_empty_project, "Repository.init(project)", check_fresh_repository,
              INIT_POINTS | {("init.created", ".")}, repeat=init_again, repeat_before_check=True),
    Operation("init over an abandoned one", prepare_abandoned_initialization, "Repository.init(project)",
              check_fresh_repository, INIT_POINTS | {("init.removed", "objects"), ("init.removed", "workspaces")},
              repeat=init_again, repeat_before_check=True),
    Operation("install", prepare_git_project, "Repository.install(project)", check_imported,
              INIT_POINTS | SEAL_POINTS | {("write_new_file.published", "worktree"),
                                           ("atomic_write.renamed", "bridge.json")},
              repeat=install_again, repeat_before_check=True),
    Operation("first seal", prepare_first_seal, "Repository.open(project).seal('first', allow_empty=True)",
              check_everything_sealed, WORKING_TREE_SEAL_POINTS),
    Operation("seal past the helper threads", prepare_large_seal,
              "Repository.open(project).seal('many', allow_empty=True)", check_everything_sealed,
              WORKING_TREE_SEAL_POINTS),
    Operation("spec seal", prepare_spec_seal,
              "Repository.open(project).seal('later', agent_id='bot', spec_id='s1', allow_empty=True)",
              check_spec_sealed,
              WORKING_TREE_SEAL_POINTS | {("atomic_write.renamed", "spec head"), ("atomic_write.renamed", "spec"),
                                          ("append_locked.torn", "security/events.jsonl")}),
    Operation("selective seal", prepare_selective_seal,
              "Repository.open(project).seal('part', paths=['a.txt'], allow_empty=True)",
              check_partly_sealed, WORKING_TREE_SEAL_POINTS),
    Operation("restore", prepare_restore, RESTORE, check_restored,
              {("write_file.torn", "worktree"), ("remove_file.removed", "worktree"), ("atomic_write.renamed", "index"),
               ("atomic_write.renamed", "HEAD"), ("atomic_write.renamed", "spec head")}),
    Operation("restore over what killed writers left", prepare_restore_over_leftovers, RESTORE,
              check_restored_without_leftovers,
              {("write_file.torn", "worktree"), ("remove_file.removed", "worktree"), ("atomic_write.renamed", "index"),
               ("atomic_write.renamed", "HEAD")}),
    *(Operation(f"restore over {name} in place of the applied-merge record", prepare_restore_over(damage),
                RESTORE, check_restored_without_the_record,
                {("applied_merge.removed", APPLIED_MERGE), ("write_file.torn", "worktree"),
                 ("remove_file.removed", "worktree"), ("atomic_write.renamed", "index"),
                 ("atomic_write.renamed", "HEAD")},
                repeat_before_check=True)  # the record stays damaged until a restore removes it
      for name, damage in DAMAGED_RECORDS),
    Operation("settings migration", prepare_settings_migration,
              "Repository.open(project).seal('s', spec_id='s1', allow_empty=True)", check_settings_migrated,
              WORKING_TREE_SEAL_POINTS | {("atomic_write.synced", "config.toml"),
                                          ("atomic_write.renamed", "config.toml")}),
    Operation("schema migration", prepare_schema_zero, "Repository.open(project)", check_schema_migrated,
              {("migrate.directory_made", "proposals"), ("migrate.directory_made", "workspaces/main/heads"),
               ("migrate.moved", "index"), ("migrate.moved", "HEAD"), ("migrate.moved", "spec head"),
               ("atomic_write.renamed", "config.toml"), ("atomic_write.renamed", "version.toml")}),
    Operation("remote init", prepare_remote_init, "Repository.remote_init(project + '/remote')", check_remote_made,
              {("write_new_file.synced", "remote HEAD"), ("write_new_file.published", "remote HEAD")},
              repeat=remote_init_again),
    Operation("push", prepare_push, "Repository.open(project).push()", check_pushed,
              {("atomic_write.renamed", "remote staging record"), ("staged_file.published", "remote object"),
               ("staged_file.published", "remote seal"), ("staged_file.published", "remote spec"),
               ("atomic_write.renamed", "remote spec head"), ("atomic_write.renamed", "remote HEAD"),
               ("atomic_write.renamed", "sync.json"), ("remote_staging.ended", "remote staging record")}),
    Operation("materialize", prepare_materialize,
              "Repository.open(project).materialize_convergence(context['report'])", check_materialized,
              {("atomic_write.renamed", "worktree"), ("remove_file.removed", "worktree"),
               ("atomic_write.renamed", "index")}),
    Operation("gc", prepare_gc, "Repository.open(project).gc()", check_collected,
              {("atomic_write.renamed", "spec"), ("gc.spec_removed", "spec"),
               ("atomic_write.renamed", "security/events.jsonl"), ("gc.object_removed", "object"),
               ("append_locked.torn", "gc/tombstones.jsonl"), ("atomic_write.renamed", "object"),
               ("gc.temporary_removed", "temporary object"), ("append_locked.torn", "gc/audit.jsonl")}),
    Operation("pull", prepare_pull, "Repository.open(project).pull()", check_pulled,
              {("staged_file.published", "object"), ("staged_file.published", "seal"),
               ("staged_file.published", "spec"), ("atomic_write.renamed", "spec head"),
               ("atomic_write.renamed", "worktree"), ("remove_file.removed", "worktree"),
               ("atomic_write.renamed", "index"), ("atomic_write.renamed", "HEAD"),
               ("atomic_write.renamed", "sync.json")}),
    Operation("apply", prepare_apply, "Repository.open(project).apply_convergence(context['report'])",
              check_applied,
              {("atomic_write.renamed", "worktree"),
               ("atomic_write.renamed", "index"), ("atomic_write.renamed", APPLIED_MERGE),
               ("atomic_write.renamed", "workspaces/main/merged-heads"), ("atomic_write.renamed", "spec head")}),
    Operation("seal of an applied merge", prepare_seal_of_a_merge,
              "Repository.open(project).seal('the merge', allow_empty=True)", check_merge_sealed,
              WORKING_TREE_SEAL_POINTS | {("atomic_write.renamed", "spec"), ("atomic_write.renamed", "spec head"),
                                          ("atomic_write.renamed", "workspaces/main/merged-heads"),
                                          ("applied_merge.removed", APPLIED_MERGE)}),
    *(Operation(name, prepare, "Repository.open(project).create_workspace('side')", check_workspace_made,
                {("atomic_write.renamed", "workspaces/side/config.toml"),
                 ("atomic_write.renamed", "workspaces/side/HEAD"), ("atomic_write.renamed", "workspaces/side/index.json"),
                 ("write_file.torn", "worktree"), ("atomic_write.synced", "ws/side/.zelk-workspace"),
                 ("atomic_write.renamed", "ws/side/.zelk-workspace")},
                repeat=create_workspace_again)
      for name, prepare in [("create workspace", prepare_create_workspace),
                            ("create workspace in a directory", prepare_create_workspace_in_a_directory)]),
    Operation("converge all writing no file", prepare_apply_of_nothing_new,
              "Repository.open(project).converge_all(apply=True)", check_nothing_new_applied,
              {("atomic_write.renamed", "index"), ("atomic_write.renamed", APPLIED_MERGE),
               ("atomic_write.renamed", "spec"), ("atomic_write.renamed", "spec head"),
               ("atomic_write.renamed", "workspaces/main/merged-heads"), ("applied_merge.removed", APPLIED_MERGE)}),
    Operation("seal of a merge that changed no file", prepare_seal_of_nothing_new,
              "Repository.open(project).seal('the merge')", check_nothing_new_sealed,
              # No new object: the seal's tree is HEAD's.
              SEALING_RECORD_POINTS |
              {("atomic_write.renamed", "seal"), ("atomic_write.renamed", "HEAD"), ("atomic_write.renamed", "index"),
               ("atomic_write.renamed", "spec"), ("atomic_write.renamed", "spec head"),
               ("atomic_write.renamed", "workspaces/main/merged-heads"), ("applied_merge.removed", APPLIED_MERGE)},
              repeat=seal_the_merge_again),
    Operation("converge all", prepare_converge_all, "Repository.open(project).converge_all(apply=True)",
              check_converged,
              {("object_batch.published", "object"), ("atomic_write.renamed", "worktree"),
               ("remove_file.removed", "worktree"), ("atomic_write.renamed", "index"),
               ("atomic_write.renamed", "workspaces/main/merged-heads"), ("atomic_write.renamed", "spec head")},
              repeat=converge_again),
]

CHILD = """
import json, sys
from _native import Repository
project, context = sys.argv[1], json.loads(sys.argv[2])
{statement}
"""


def run_child(statement, project, context, crash_at):
    env = processes.child_env(ZELK_CRASH_AT=str(crash_at))
    return subprocess.run([sys.executable, "-c", CHILD.format(statement=statement), str(project),
                           json.dumps(context)], env=env, capture_output=True, text=True, timeout=300)


def killed_at(point, project, done):
    """The (name, subject kind) of the crash point that killed the child."""
    assert done.returncode == -signal.SIGKILL, f"point {point}: exit {done.returncode}\n{done.stderr}"
    lines = CRASH_LINE.findall(done.stderr)
    assert len(lines) == 1 and int(lines[0][0]) == point, done.stderr
    return lines[0][1], subject_kind(project, lines[0][2])


def recover_and_check(operation, project, context):
    if operation.repeat_before_check:
        operation.run_repeat(project, context)
        integrity.check_repository(project)
    else:
        integrity.check_repository(project)
        operation.run_repeat(project, context)
    integrity.check_repository(project)
    operation.check(project, context)


def killed_runs(operation, fixture, context, tmp_path):
    """Runs the operation on copies of the fixture for points 1, 2, ...,
    several children ahead of the caller, and yields (point, project,
    finished child) in order."""
    def run(point):
        project = tmp_path / f"run-{point}"
        shutil.copytree(fixture, project, symlinks=True)
        return point, project, run_child(operation.statement, project, context, point)

    with concurrent.futures.ThreadPoolExecutor(PARALLEL_RUNS) as pool:
        ahead = collections.deque(pool.submit(run, point) for point in range(1, PARALLEL_RUNS + 1))
        try:
            for point in range(PARALLEL_RUNS + 1, MAX_POINTS + PARALLEL_RUNS + 1):
                yield ahead.popleft().result()
                ahead.append(pool.submit(run, point))
        finally:
            for future in ahead:
                future.cancel()


def sweep(operation, tmp_path):
    """Kills the operation at points 1, 2, ... until one run finishes;
    returns the points covered and the number of kills."""
    fixture = tmp_path / "fixture"
    fixture.mkdir()
    context = operation.prepare(fixture)
    covered = set()
    with contextlib.closing(killed_runs(operation, fixture, context, tmp_path)) as runs:
        for point, project, done in runs:
            if done.returncode == 0:
                assert "zelk crash point" not in done.stderr, done.stderr
                integrity.check_repository(project)
                operation.check(project, context)
                return covered, point - 1
            assert point <= MAX_POINTS, f"{operation.name}: still reaching crash points after {MAX_POINTS}"
            where = killed_at(point, project, done)
            covered.add(where)
            try:
                recover_and_check(operation, project, context)
            except Exception as err:
                raise AssertionError(f"{operation.name}, killed at point {point} {where}: {err!r}") from err
            shutil.rmtree(project)


@pytest.mark.parametrize("operation", OPERATIONS, ids=[op.name for op in OPERATIONS])
def test_killed_at_every_point_the_repository_recovers(operation, tmp_path):
    covered, kills = sweep(operation, tmp_path)
    assert kills > 0
    missing = operation.must_cover - covered
    assert not missing, f"never killed at {sorted(missing)}; covered {sorted(covered)}"


def test_crash_points_are_numbered_alike_on_every_run_of_a_threaded_seal(tmp_path):
    """However the scan's threads interleave, the point killed at a number is
    the same point, writing the same file, on every run."""
    fixture = tmp_path / "fixture"
    fixture.mkdir()
    prepare_large_seal(fixture)
    statement = "Repository.open(project).seal('many', allow_empty=True)"
    for point in (1, 2, 10, 30, len(LARGE_FILES) + 2):
        seen = set()
        for run in range(3):
            project = tmp_path / f"run-{point}-{run}"
            shutil.copytree(fixture, project, symlinks=True)
            done = run_child(statement, project, {}, point)
            [line] = CRASH_LINE.findall(done.stderr)
            seen.add((line[0], line[1], os.path.relpath(line[2], str(project)) if line[2] else ""))
            shutil.rmtree(project)
        assert len(seen) == 1, seen


# ---- a pull killed with its files staged -----------------------------------------


def prepare_pull_of(project, count):
    """The project (remote inside it) pulled the source's first seal, then
    the source changed f.txt and `count - 1` more files and pushed."""
    names = ["f.txt"] + [f"more/m{n}.txt" for n in range(count - 1)]
    source, repo = pulled_from_a_source(project, {name: f"{name} one\n" for name in names})
    files = {name: f"{name} two\n" for name in names}
    write_files(source, files)
    repo.seal("second")
    repo.push()
    return {"files": files}


# Two files are staged and synced one by one; forty past the batch's limit,
# all staged before the first takes its name.
@pytest.mark.parametrize("count", [2, 40])
def test_a_pull_killed_once_a_files_bytes_are_staged_leaves_no_temporary_file(tmp_path, count):
    fixture = tmp_path / "fixture"
    fixture.mkdir()
    context = prepare_pull_of(fixture, count)
    for point in range(1, MAX_POINTS):
        project = tmp_path / f"run-{point}"
        shutil.copytree(fixture, project, symlinks=True)
        done = run_child("Repository.open(project).pull()", project, context, point)
        assert done.returncode == -signal.SIGKILL, done.stderr
        [(_, name, subject)] = CRASH_LINE.findall(done.stderr)
        if (name, subject) == ("atomic_write.synced", "f.txt"):
            break
        shutil.rmtree(project)
    left = [path for path in working_files(project, (".zelk", "remote")) if WORKING_TREE_TEMPORARY.fullmatch(path)]
    assert left and all(os.path.basename(path).startswith(".f.txt.zelk-") or path.startswith("more/") for path in left)
    write_files(project, USERS_NOTES)

    repo = Repository.open(str(project))
    assert repo.pull()["head_updated"] is True
    assert working_files(project, (".zelk", "remote")) == {**context["files"], **USERS_NOTES}
    assert [(c["path"], c["status"]) for c in repo.state()["changes"] if not c["path"].startswith("remote/")] == [
        ("notes.0123456789abcdef.tmp", "new")]
    assert [c["path"] for c in repo.seal("notes", paths=["notes.0123456789abcdef.tmp"])["changes"]] == [
        "notes.0123456789abcdef.tmp"]


# ---- a push killed with its files staged ------------------------------------------


def prepare_push_of_three_seals(project):
    """Three seals, the last two for spec s1, to push to an empty remote."""
    repo = initialized(project, {"a.txt": "a0\n", "b.txt": "b0\n"})
    repo.seal("base")
    repo.add_spec(id="s1", title="s1")
    for n in (1, 2):
        write_files(project, {"a.txt": f"a{n}\n", f"new{n}.txt": f"{n}\n"})
        repo.seal(f"s1 {n}", agent_id="bot", agent_type="agent", spec_id="s1", status="in-progress")
    Repository.remote_init(os.path.join(str(project), "remote"))
    repo.remote_add("origin", "remote")
    return {}


def remote_leftovers(project):
    """Whatever in the remote is no file a push publishes: temporary files
    anywhere, and the record of a push's staging."""
    root = os.path.join(str(project), "remote")
    left = []
    for base, _, names in os.walk(root):
        for name in names:
            rel = os.path.relpath(os.path.join(base, name), root)
            if TEMPORARY_NAME.fullmatch(name) or rel == "staging":
                left.append(rel)
    return sorted(left)


@pytest.mark.parametrize("call", ["push", "pull"])
def test_what_a_killed_push_staged_goes_with_the_next_push_or_pull(call, tmp_path):
    """Killed at each point in turn, a push leaves staged files of its tag
    in the remote's objects/, seals/, specs/, heads/ and root, with the
    record of that tag; the next push or pull removes them all, and a push
    then leaves the remote whole."""
    case = Rerun("push", prepare_push_of_three_seals, "Repository.open(project).push()")
    fixture = tmp_path / "fixture"
    fixture.mkdir()
    context = case.prepare(fixture)
    staged = set()
    for point, where, project in each_kill(case, fixture, context, tmp_path):
        staged.update(path.split("/")[0] if "/" in path else "." for path in remote_leftovers(project)
                      if path != "staging")
        getattr(Repository.open(str(project)), call)()
        assert remote_leftovers(project) == [], f"killed at point {point} {where}"
        if call == "pull":
            Repository.open(str(project)).push()
        check_pushed(project, context)
    assert {"seals", "specs", "heads", "."} <= staged


# ---- deleting a workspace -------------------------------------------------------


def prepare_delete_workspace(project):
    """Workspace "side" in `.zelk/ws/side`, with an ignored file of its
    agent's (which goes with the directory) and a spec assigned to it."""
    prepare_create_workspace(project)
    Repository.open(str(project)).create_workspace("side")
    write_files(zelk(project, "ws/side"), {"node_modules/dep.js": "a dependency\n"})
    add_spec(project, "s1", workspace="side")
    return {"left": None, "fixture": str(project)}


def prepare_delete_workspace_in_a_directory(project):
    prepare_create_workspace_in_a_directory(project)
    Repository.open(str(project)).create_workspace("side")
    add_spec(project, "s1", workspace="side")
    return {"left": HELD_BEFORE, "fixture": str(project)}


def prepare_delete_workspace_without_its_pointer(project):
    """The pointer removed by hand over an edit and a new file: those stay."""
    context = prepare_delete_workspace(project)
    target = zelk(project, "ws/side")
    os.remove(os.path.join(target, ".zelk-workspace"))
    edits = {"src/b.txt": "beta, edited\n", "new.txt": "new\n"}
    write_files(target, edits)
    return dict(context, left={**edits, "node_modules/dep.js": "a dependency\n"})


def check_workspace_deleted(project, context):
    target = zelk(project, "ws/side")
    assert (working_files(target) if os.path.exists(target) else None) == context["left"]
    assert not os.path.exists(zelk(project, "workspaces/side"))
    assert "workspace" not in zelk_json(project, "specs/s1.json")
    assert working_files(project) == WORKSPACE_FILES


def delete_workspace_again(project, context):
    # A kill after the record went left nothing of the workspace to delete.
    if os.path.exists(zelk(project, "workspaces/side")):
        Repository.open(str(project)).delete_workspace("side")


# Each run works on a copy of the fixture: before anything of zelk runs,
# the workspace's record and pointer are made to name the copy, as creating
# the workspace there would have made them.
ADOPT_THE_COPY = """
import os
for rel in ('.zelk/workspaces/side/config.toml', '.zelk/ws/side/.zelk-workspace'):
    path = os.path.join(project, rel)
    if os.path.exists(path):
        with open(path) as f:
            text = f.read()
        with open(path, 'w') as f:
            f.write(text.replace(os.path.realpath(context['fixture']), os.path.realpath(project))
                    .replace(context['fixture'], project))
"""
SPEC_AND_CONFIG = {("atomic_write.renamed", "spec"), ("delete_workspace.config_removed", "workspaces/side/config.toml")}
DELETIONS = [
    Operation(name, prepare, ADOPT_THE_COPY + "Repository.open(project).delete_workspace('side')",
              check_workspace_deleted,
              SPEC_AND_CONFIG | {removal}, repeat=delete_workspace_again)
    for name, prepare, removal in [
        ("delete workspace", prepare_delete_workspace, ("remove_tree.removed", "worktree")),
        ("delete workspace in a directory", prepare_delete_workspace_in_a_directory,
         ("remove_file.removed", "worktree")),
        ("delete workspace without its pointer", prepare_delete_workspace_without_its_pointer,
         ("remove_file.removed", "worktree")),
    ]
]


@pytest.mark.parametrize("operation", DELETIONS, ids=[op.name for op in DELETIONS])
def test_killed_deleting_a_workspace_nothing_of_the_users_goes(operation, tmp_path):
    """Whatever point a deletion is killed at, taking it up again removes
    the workspace and leaves every file that is not creation's own."""
    covered, kills = sweep(operation, tmp_path)
    assert kills > 0
    missing = operation.must_cover - covered
    assert not missing, f"never killed at {sorted(missing)}; covered {sorted(covered)}"


# ---- a killed restore touches only what a finished one changes -----------------


def prepare_restore_over_user_files(project):
    """prepare_restore, with an unsealed edit of a file the target holds
    otherwise, and the user's files no restore touches: an untracked file, a
    tracked one already as the target holds it (sub/c.txt), and an untracked
    one in a folder the restore empties of tracked files."""
    context = prepare_restore(project)
    write_files(project, {"a.txt": "unsealed edit\n", "mine.txt": "untracked\n", "sub/e/notes.txt": "mine too\n"})
    return context


def test_a_killed_restore_touches_only_what_a_finished_one_changes(tmp_path):
    fixture = tmp_path / "fixture"
    fixture.mkdir()
    context = prepare_restore_over_user_files(fixture)
    before = working_files(fixture)
    finished = tmp_path / "finished"
    shutil.copytree(fixture, finished, symlinks=True)
    result = Repository.open(str(finished)).restore(context["target"])
    changed = set(result["created"] + result["modified"] + result["deleted"])
    assert changed == {"a.txt", "b.txt", "d.txt", "sub/e/f.txt"}
    restore = Operation("restore", None, RESTORE, None, set())
    with contextlib.closing(killed_runs(restore, fixture, context, tmp_path)) as runs:
        for point, project, done in runs:
            if done.returncode == 0:
                break
            where = killed_at(point, project, done)
            after = working_files(project)
            touched = {path for path in before.keys() | after.keys() if before.get(path) != after.get(path)}
            assert touched <= changed, f"killed at point {point} {where}"
            shutil.rmtree(project)
    assert point > 1
    assert working_files(project) == dict(context["files"], **{"mine.txt": "untracked\n",
                                                                "sub/e/notes.txt": "mine too\n"})


# ---- one run after any kill ends where an unkilled run ends ----------------------


def outcome(project):
    """What a run leaves that the run made again after a kill must leave
    alike: the working tree (temporary files and the folders a removal
    leaves empty included), the index, HEAD, the spec heads, and what the
    working state shows still to seal (a merge the index holds is shown
    until a seal records it)."""
    heads = zelk(project, "workspaces/main/heads")
    return {"files": turned_trees.working_files(project), "folders": turned_trees.working_folders(project),
            "index": index_entries(project), "HEAD": head(project),
            "spec heads": {name: read(heads, name) for name in sorted(os.listdir(heads))
                           if not TEMPORARY_NAME.fullmatch(name)},
            "to seal": [(c["path"], c["status"]) for c in Repository.open(str(project)).state()["changes"]]}


BIG = "".join(f"line {n}\n" for n in range(1, 21))


def prepare_converge_all_over_a_turn(project):
    """X turns the file a into a/b and changes line 2 of big.txt; Y, sealed
    last (the working tree holds its side), writes shared.py and changes
    line 17."""
    repo = Repository.init(str(project))
    turned_trees.sealed_apart(repo, project, {**turned_trees.FILE_A, **turned_trees.SHARED, "big.txt": BIG},
                              {"a": None, **turned_trees.FOLDER_A, "big.txt": BIG.replace("line 2\n", "line two\n")},
                              {"shared.py": "x = 2\n", "big.txt": BIG.replace("line 17\n", "line seventeen\n")})
    return {}


S1 = {"x": "x\n", "y/z": "z\n", "keep": "k\n", "mod": "v1\n", "deep/a/b": "b\n"}
S2 = {"x/w": "w\n", "y": "y\n", "keep": "k\n", "mod": "v2\n", "extra/new": "new\n", "deep/a": "a\n"}


def prepare_restore_of_turns(project):
    """S1, then S2 turning each of its folders into a file and back, then an
    untracked file: the restore of S1 turns them back."""
    repo = initialized(project, S1)
    s1 = repo.seal("S1")["id"]
    for path in S1:
        os.remove(os.path.join(str(project), path))
    for folder in ("y", "deep/a"):
        os.rmdir(os.path.join(str(project), folder))
    write_files(project, S2)
    repo.seal("S2")
    write_files(project, {"untracked.txt": "mine\n"})
    return {"target": s1}


def prepare_pull_of_a_turn(start, work):
    def prepare(project):
        source, repo = pulled_from_a_source(project, start)
        turn(source, work)
        repo.seal("the turn")
        repo.push()
        return {}
    return prepare


def prepare_merge_over_a_turn(shape, converge):
    """Specs X and Y sealed apart on a turned_trees shape, the working tree
    holding Y's side; the report is what `converge` gives."""
    def prepare(project):
        repo = Repository.init(str(project))
        base, x_work, y_work, _ = shape
        turned_trees.sealed_apart(repo, project, base, x_work, y_work)
        return {"report": converge(repo)}
    return prepare


# A file two folders deep that a run removes: the folders go with it.
DEEP_GONE = {"old/er/gone": "g\n"}


def prepare_workspace_merge_of_a_turn(project):
    """Workspace w1, made from S0, turns the file a into a/b, changes
    shared.py and removes old/er/gone in its index: converging it writes
    all three into main."""
    repo = Repository.init(str(project))
    write_files(project, {**turned_trees.FILE_A, **turned_trees.SHARED, **DEEP_GONE})
    repo.seal("S0")
    repo.create_workspace("w1")
    work_in(project, "w1", {"a": None, **turned_trees.FOLDER_A, "shared.py": "x = 2\n", "old/er/gone": None})
    return {}


@dataclasses.dataclass
class Rerun:
    name: str
    prepare: Callable
    statement: str  # run with `project` (str), `context` and `Repository`


PULL_TURNS = {"a file becomes a folder": ({**turned_trees.FILE_A, "keep": "k\n", **DEEP_GONE},
                                          {"a": None, **turned_trees.FOLDER_A, "old/er/gone": None}),
              "a folder becomes a file": ({**turned_trees.FOLDER_A, "keep": "k\n"}, {"a/b": None, **turned_trees.FILE_A})}
RERUNS = [
    Rerun("converge all over a turn", prepare_converge_all_over_a_turn,
          "Repository.open(project).converge_all(apply=True)"),
    Rerun("restore of turns", prepare_restore_of_turns, RESTORE),
    *(Rerun(f"pull: {name}", prepare_pull_of_a_turn(*shapes), "Repository.open(project).pull()")
      for name, shapes in PULL_TURNS.items()),
    *(Rerun(f"apply: {name}", prepare_merge_over_a_turn(shape, lambda repo: repo.converge("X", "Y")),
            "Repository.open(project).apply_convergence(context['report'])")
      for name, shape in turned_trees.TWO_SPEC_TURNS.items()),
    *(Rerun(f"materialize: {name}",
            prepare_merge_over_a_turn(shape, lambda repo: repo.converge_from_seal_trees(["X", "Y"])),
            "Repository.open(project).materialize_convergence(context['report'])")
      for name, shape in turned_trees.SEAL_TREE_TURNS.items()),
    Rerun("workspace merge of a turn", prepare_workspace_merge_of_a_turn,
          "Repository.open(project).converge_workspaces(['w1'])"),
]


@pytest.mark.parametrize("case", RERUNS, ids=[case.name for case in RERUNS])
def test_one_run_after_a_kill_at_any_point_ends_where_an_unkilled_run_ends(case, tmp_path):
    fixture = tmp_path / "fixture"
    fixture.mkdir()
    context = case.prepare(fixture)
    unkilled = tmp_path / "unkilled"
    shutil.copytree(fixture, unkilled, symlinks=True)
    child_statement(case.statement)(unkilled, context)
    expected = outcome(unkilled)
    assert not [path for path in expected["files"] if WORKING_TREE_TEMPORARY.fullmatch(path)]
    with contextlib.closing(killed_runs(case, fixture, context, tmp_path)) as runs:
        for point, project, done in runs:
            if done.returncode == 0:
                break
            where = killed_at(point, project, done)
            try:
                child_statement(case.statement)(project, context)
            except Exception as err:
                raise AssertionError(f"{case.name}, killed at point {point} {where}: {err!r}") from err
            assert outcome(project) == expected, f"killed at point {point} {where}"
            shutil.rmtree(project)
    assert point > 1 and outcome(project) == expected


def each_kill(case, fixture, context, tmp_path):
    """(point, crash point, project) of each run of `case` killed in turn,
    the project removed once the caller is done with it, until a run
    finishes, which is not the first."""
    with contextlib.closing(killed_runs(case, fixture, context, tmp_path)) as runs:
        for point, project, done in runs:
            if done.returncode == 0:
                break
            yield point, killed_at(point, project, done), project
            shutil.rmtree(project)
    assert point > 1


# ---- an import killed at any point, made again ------------------------------------


def prepare_first_import(project):
    """A git commit, and a file git does not hold yet, which a first import
    tracks (unsealed)."""
    context = prepare_git_project(project)
    write_files(project, {"notes.txt": "not committed\n"})
    return context


def prepare_re_import(project):
    """An installed project whose git HEAD moved on by a commit that turns
    src/b.py into a folder."""
    prepare_git_project(project)
    Repository.install(str(project))
    os.remove(os.path.join(str(project), "src/b.py"))
    write_files(project, {"src/b.py/c.py": "print(2)\n"})
    gitrepo.git(project, "add", "-A", "src")
    gitrepo.git(project, "commit", "-q", "-m", "turn")
    return {}


def import_outcome(project):
    """What an import leaves that the import run again after a kill must
    leave alike: each seal's summary and tree (an import seal's id holds its
    time), the last import recorded as HEAD's seal, and the index."""
    repo = Repository.open(str(project))
    return {"seals": [(s["summary"], s["tree"]) for s in (repo.get_seal(s["id"]) for s in repo.log())],
            "recorded": zelk_json(project, "bridge.json")["last_imported_seal_id"] == head(project),
            "index": index_entries(project)}


@pytest.mark.parametrize("prepare", [prepare_first_import, prepare_re_import], ids=["first import", "re-import"])
def test_an_import_run_again_after_a_kill_ends_where_an_unkilled_one_ends(prepare, tmp_path):
    """One import seal, whatever point the install was killed at: an import
    killed once HEAD named its seal is finished by the next, which indexes
    the working tree as that import would have."""
    case = Rerun("install", prepare, "Repository.install(project)")
    fixture = tmp_path / "fixture"
    fixture.mkdir()
    context = case.prepare(fixture)
    unkilled = tmp_path / "unkilled"
    shutil.copytree(fixture, unkilled, symlinks=True)
    Repository.install(str(unkilled))
    expected = import_outcome(unkilled)
    for point, where, project in each_kill(case, fixture, context, tmp_path):
        Repository.install(str(project))
        assert import_outcome(project) == expected, f"killed at point {point} {where}"


# ---- a seal killed at any point, made again ---------------------------------------


def prepare_plain_seal(project):
    repo = initialized(project, {"a.txt": "alpha\n", "b.txt": "beta\n", "c.txt": "gamma\n"})
    repo.seal("base")
    os.remove(os.path.join(str(project), "b.txt"))
    write_files(project, {"a.txt": "alpha 2\n", "sub/d.txt": "delta\n"})
    return {}


def prepare_later_spec_seal(project):
    """Spec s1 sealed once by its agent, then worked on again."""
    prepare_spec_seal(project)
    Repository.open(str(project)).seal("first for s1", agent_id="bot", spec_id="s1")
    write_files(project, {"a.txt": "alpha 3\n", "e.txt": "epsilon\n"})
    return {}


def seal_over_another_specs_head(recorded):
    """x1 by spec x, y1 by spec y on top of it (HEAD), then x's agent
    working on: x's next seal chains onto x1, made from y1. With
    `recorded` false, x has no record and the link lives in the ledger."""
    def prepare(project):
        repo = initialized(project, {"a.txt": "a\n"})
        repo.seal("base")
        for spec_id in ("x", "y") if recorded else ("y",):
            repo.add_spec(id=spec_id, title=spec_id)
        write_files(project, {"x.txt": "x1\n"})
        repo.seal("x1", agent_id="ax", agent_type="agent", spec_id="x")
        write_files(project, {"y.txt": "y1\n"})
        repo.seal("y1", agent_id="ay", agent_type="agent", spec_id="y")
        write_files(project, {"x.txt": "x2\n"})
        return {}
    return prepare


def seal_outcome(project):
    """What a seal leaves that the seal run again after a kill must leave
    alike, each seal named by its summary (its id holds its time): the
    working tree, the index, HEAD and the spec heads, every seal the heads
    reach with its parent, tree and changes, each spec record's seals and
    links, the store's ledger of links, the lines left diverged and what is
    still to seal, and every seal file in the store, so that none is left
    that nothing names."""
    repo = Repository.open(str(project))
    seals = repo.log_all()
    names = {s["id"]: s["summary"] for s in seals}
    name = lambda seal_id: names.get(seal_id, seal_id)
    links = lambda found: [(name(link["seal"]), name(link["head"])) for link in found]
    heads = zelk(project, "workspaces/main/heads")
    records = [zelk_json(project, f"specs/{n}") for n in sorted(os.listdir(zelk(project, "specs")))
               if not TEMPORARY_NAME.fullmatch(n)]
    ledger = zelk_json(project, "links.json") if os.path.exists(zelk(project, "links.json")) else {}
    return {"files": working_files(project), "index": index_entries(project), "HEAD": name(head(project)),
            "spec heads": {n: name(read(heads, n)) for n in sorted(os.listdir(heads)) if not TEMPORARY_NAME.fullmatch(n)},
            "seals": [(s["summary"], s["parent"] and name(s["parent"]), s["tree"], s["changes"]) for s in seals],
            "seal files": sorted(name(n[:-len(".json")]) for n in os.listdir(zelk(project, "seals"))
                                 if not TEMPORARY_NAME.fullmatch(n)),
            "specs": {r["id"]: (r["status"], [name(i) for i in r.get("sealed_by", [])], links(r.get("made_from", [])),
                                links(r.get("taken_in", []))) for r in records},
            "ledger": {kind: links(found) for kind, found in ledger.items()},
            "diverged": sorted(b.get("spec_id") or "" for b in repo.diverged_branches()),
            "to seal": [(c["path"], c["status"]) for c in repo.state()["changes"]]}


X2 = "Repository.open(project).seal('x2', agent_id='ax', agent_type='agent', spec_id='x')"
SEAL_RERUNS = [
    Rerun("plain seal", prepare_plain_seal, "Repository.open(project).seal('work')"),
    Rerun("selective seal", prepare_selective_seal, "Repository.open(project).seal('part', paths=['a.txt'])"),
    Rerun("first spec seal", prepare_spec_seal, "Repository.open(project).seal('later', agent_id='bot', spec_id='s1')"),
    Rerun("later spec seal", prepare_later_spec_seal,
          "Repository.open(project).seal('again', agent_id='bot', spec_id='s1', status='in-progress')"),
    Rerun("spec seal over another spec's HEAD", seal_over_another_specs_head(True), X2),
    Rerun("seal for a spec without a record over another spec's HEAD", seal_over_another_specs_head(False), X2),
]


@pytest.mark.parametrize("case", SEAL_RERUNS, ids=[case.name for case in SEAL_RERUNS])
def test_a_seal_run_again_after_a_kill_ends_where_an_unkilled_one_ends(case, tmp_path):
    """One seal for the work, recorded wherever an unkilled seal records it,
    and the same seal returned: a seal killed once its file was written is
    finished, as its sealing record says, by the next call, which has
    nothing more to seal and returns it. Killed past its last write, it
    stands whole, and the run again is a second seal of nothing, refused as
    such."""
    fixture = tmp_path / "fixture"
    fixture.mkdir()
    context = case.prepare(fixture)
    run = lambda project: eval(case.statement, {"Repository": Repository, "project": str(project)})
    unkilled = tmp_path / "unkilled"
    shutil.copytree(fixture, unkilled, symlinks=True)
    made = run(unkilled)
    expected = seal_outcome(unkilled)
    assert expected["diverged"] == []
    returned = lambda sealed: (sealed["summary"], sealed["tree"], sealed["changes"])
    for point, where, project in each_kill(case, fixture, context, tmp_path):
        try:
            again = run(project)
        except ZelkError as err:
            assert "no changes to seal" in str(err), f"killed at point {point} {where}: {err}"
        else:
            assert (again["id"], returned(again)) == (head(project), returned(made)), f"killed at point {point} {where}"
        assert seal_outcome(project) == expected, f"killed at point {point} {where}"


def prepare_edit(kind):
    """a.txt "a0" and b.txt "b0" sealed as "base", then a.txt "a1": for a
    plain seal, for spec s1 (added after the base), or for spec x over
    spec y's HEAD (x sealed x.txt, then y sealed y.txt on top)."""
    def prepare(project):
        repo = initialized(project, {"a.txt": "a0\n", "b.txt": "b0\n"})
        repo.seal("base")
        if kind == "spec":
            repo.add_spec(id="s1", title="s1")
        elif kind == "over":
            for spec_id in ("x", "y"):
                repo.add_spec(id=spec_id, title=spec_id)
                write_files(project, {f"{spec_id}.txt": f"{spec_id}1\n"})
                repo.seal(f"{spec_id}1", agent_id=f"a{spec_id}", agent_type="agent", spec_id=spec_id)
        write_files(project, {"a.txt": "a1\n"})
        return {}
    return prepare


EDITS_SEALED = [
    Rerun("plain seal", prepare_edit("plain"), "Repository.open(project).seal('work')"),
    Rerun("spec seal", prepare_edit("spec"),
          "Repository.open(project).seal('work', agent_id='bot', agent_type='agent', spec_id='s1')"),
    Rerun("seal over another spec's HEAD", prepare_edit("over"),
          "Repository.open(project).seal('work', agent_id='ax', agent_type='agent', spec_id='x')"),
]


def made_from_links(project):
    """seal -> the HEAD seal it was made from, as the spec records and the
    ledger keep the links."""
    links = [link for name in os.listdir(zelk(project, "specs")) if not TEMPORARY_NAME.fullmatch(name)
             for link in zelk_json(project, f"specs/{name}").get("made_from", [])]
    if os.path.exists(zelk(project, "links.json")):
        links += zelk_json(project, "links.json").get("made_from", [])
    return {link["seal"]: link["head"] for link in links}


def check_own_changes(repo, project, seals):
    """Each seal's changes name exactly the paths its tree changed against
    the tree it was made from: its made-from seal's, else its parent's."""
    made_from = made_from_links(project)
    for sealed in seals:
        base = made_from.get(sealed["id"], sealed["parent"])
        changed = repo.diff_seals(base, sealed["id"]) if base else repo.diff_seal(sealed["id"])
        assert [c["path"] for c in sealed["changes"]] == [f["path"] for f in changed["files"]], sealed["summary"]


@pytest.mark.parametrize("case", EDITS_SEALED, ids=[case.name for case in EDITS_SEALED])
def test_a_seal_after_a_killed_one_records_only_its_own_changes(case, tmp_path):
    """The seal of a.txt killed at each point in turn, then b.txt "b1" and
    the same seal again: a.txt and b.txt are each recorded once, by a seal
    whose tree changed them, the tree holds both, nothing is left to seal,
    and no seal file or sealing record is left that nothing names."""
    fixture = tmp_path / "fixture"
    fixture.mkdir()
    context = case.prepare(fixture)
    start = head(fixture)
    before = {s["id"] for s in Repository.open(str(fixture)).log_all()}
    for point, where, project in each_kill(case, fixture, context, tmp_path):
        message = f"killed at point {point} {where}"
        write_files(project, {"b.txt": "b1\n"})
        again = eval(case.statement, {"Repository": Repository, "project": str(project)})
        repo = Repository.open(str(project))
        seals = repo.log_all()
        made = [s for s in seals if s["id"] not in before]
        assert again["id"] == head(project), message
        assert sorted(c["path"] for s in made for c in s["changes"]) == ["a.txt", "b.txt"], message
        check_own_changes(repo, project, made)
        assert [(f["path"], f["change_type"]) for f in repo.diff_seals(start, head(project))["files"]] == [
            ("a.txt", "modified"), ("b.txt", "modified")], message
        assert repo.state()["changes"] == [], message
        assert sorted(n[:-len(".json")] for n in os.listdir(zelk(project, "seals"))
                      if not TEMPORARY_NAME.fullmatch(n)) == sorted(s["id"] for s in seals), message
        assert not os.path.exists(zelk(project, "workspaces/main/sealing.json")), message


def killed_where(statement, fixture, tmp_path, wanted):
    """A copy of `fixture` where `statement` was killed at the crash point
    `wanted` ((name, subject kind))."""
    with contextlib.closing(killed_runs(Rerun("", None, statement), fixture, {}, tmp_path)) as runs:
        for point, project, done in runs:
            if killed_at(point, project, done) == wanted:
                return project
            shutil.rmtree(project)


def new_seal_files(project, fixture):
    """The ids of the seal files `project` holds that `fixture` did not."""
    new = set(os.listdir(zelk(project, "seals"))) - set(os.listdir(zelk(fixture, "seals")))
    return sorted(name[:-len(".json")] for name in new)


def copies(project, tmp_path, count):
    """`count` copies of `project`, each of its own."""
    for n in range(count):
        copy = tmp_path / f"copy-{n}"
        shutil.copytree(project, copy, symlinks=True)
        yield copy


OTHER_SEALS = ["seal('other')", "seal('work', agent_id='someone-else', allow_empty=True)",
               "seal('part', paths=['a.txt'], allow_empty=True)"]


@pytest.mark.parametrize("killed_once", [("atomic_write.renamed", "seal"), ("atomic_write.renamed", "HEAD")],
                         ids=["its file written", "HEAD moved"])
def test_any_seal_after_a_kill_finishes_the_killed_one_and_returns_it_where_nothing_more_changed(
        killed_once, tmp_path):
    """Killed once its file was written, the seal "work" is finished by the
    next seal, whatever its words; with nothing more to seal, empty seals
    allowed or not, that one returns it rather than seal its changes again
    or nothing at all."""
    fixture = tmp_path / "fixture"
    fixture.mkdir()
    prepare_plain_seal(fixture)
    killed = killed_where("Repository.open(project).seal('work')", fixture, tmp_path, killed_once)
    for other, project in zip(OTHER_SEALS, copies(killed, tmp_path, len(OTHER_SEALS))):
        [sealed] = new_seal_files(project, fixture)
        repo = Repository.open(str(project))
        made = eval(f"repo.{other}")
        assert made["id"] == sealed == head(project) and made["summary"] == "work", other
        assert repo.state()["changes"] == [] and len(repo.log()) == 2, other


CALLS_UNDER_THE_LOCK = ["repo.gc()", "repo.restore(base)", "repo.push()"]


def test_every_call_under_the_lock_finishes_a_killed_seal_first(tmp_path):
    """A spec seal killed once its file was written is finished, its spec
    head and record with it, by whatever call takes the lock next."""
    fixture = tmp_path / "fixture"
    fixture.mkdir()
    prepare_spec_seal(fixture)
    Repository.remote_init(os.path.join(str(fixture), "remote"))
    Repository.open(str(fixture)).remote_add("origin", "remote")
    base = head(fixture)
    killed = killed_where("Repository.open(project).seal('later', agent_id='bot', spec_id='s1')", fixture,
                          tmp_path, ("atomic_write.renamed", "seal"))
    for call, project in zip(CALLS_UNDER_THE_LOCK, copies(killed, tmp_path, len(CALLS_UNDER_THE_LOCK))):
        [sealed] = new_seal_files(project, fixture)
        repo = Repository.open(str(project))
        eval(call)
        assert zelk_json(project, "specs/s1.json")["sealed_by"] == [sealed], call
        assert head(project, "s1") == sealed, call
        assert head(project) == (base if "restore" in call else sealed), call
        assert not os.path.exists(zelk(project, "workspaces/main/sealing.json")), call


# ---- refusals: nothing is written before them --------------------------------


def prepare_apply_over_newer_work(project):
    repo, report = diverged_for_apply(project)
    write_files(project, {"f.txt": "ONE\ntwo\nthree resolved by hand\n"})
    repo.seal("bbb", agent_id="bot", spec_id="bbb")
    return {"report": report, "resolutions": []}


def prepare_apply_of_a_changed_report(project):
    _, report = diverged_for_apply(project)
    report["right_only"].append("g.txt")
    return {"report": report, "resolutions": []}


def prepare_apply_with_a_stray_resolution(project):
    _, report = diverged_for_apply(project)
    return {"report": report, "resolutions": [{"path": "g.txt", "content": "HIJACKED\n"}]}


def prepare_materialize_of_a_changed_report(project):
    context = prepare_materialize(project)
    context["report"]["shadow_results"][0][1] = sha256_text("forged\n")
    return context


def prepare_materialize_over_newer_work(project):
    context = prepare_materialize(project)
    write_files(project, {"f.txt": "resolved by hand\n"})
    Repository.open(str(project)).seal("by hand")
    return context


def prepare_workspace_convergence_over_an_unsealed_edit(project):
    repo = initialized(project, {"a.txt": "a\nb\nc\n"})
    repo.seal("base")
    repo.create_workspace("w1")
    work_in(project, "w1", {"a.txt": "A\nb\nc\n", "new.txt": "n\n"})
    write_files(project, {"new.txt": "mine\n"})
    return {}


def prepare_converge_all_over_an_unsealed_edit(project):
    context = prepare_converge_all(project)
    write_files(project, {"a.txt": "unsealed work\n"})
    return context


def prepare_restore_of_a_damaged_object(project):
    """Six files sealed, changed and sealed again with a new one, an
    unsealed edit of the first, then the object of the fourth's first
    content replaced by other bytes: the restore of the first seal would
    rewrite three files before it reached it."""
    repo = initialized(project, {f"{name}.txt": f"{name} v1\n" for name in "abcdef"})
    target = repo.seal("s1")["id"]
    write_files(project, {f"{name}.txt": f"{name} v2\n" for name in "abcdef"})
    write_files(project, {"g_new_in_s2.txt": "new in s2\n"})
    repo.seal("s2")
    write_files(project, {"a.txt": "unsealed edit\n"})
    damaged = object_file(project, sha256_text("d v1\n"))
    os.chmod(damaged, 0o644)
    with open(damaged, "wb") as f:
        f.write(b"\x00other bytes\n")
    return {"target": target}


def prepare_restore_over_a_directory_of_files(project):
    context = prepare_restore(project)
    write(project, f".zelk/{APPLIED_MERGE}/someones.txt", "kept\n")
    return context


APPLY = "Repository.open(project).apply_convergence(context['report'], context['resolutions'])"
REFUSALS = [
    ("apply over newer work", prepare_apply_over_newer_work, APPLY, "work sealed after the merge read f.txt"),
    ("apply of a changed report", prepare_apply_of_a_changed_report, APPLY, "right_only differs at 'g.txt'"),
    ("apply with a stray resolution", prepare_apply_with_a_stray_resolution, APPLY,
     "resolution for 'g.txt', which is not a conflict of the report"),
    ("materialize of a changed report", prepare_materialize_of_a_changed_report,
     "Repository.open(project).materialize_convergence(context['report'])", "shadow_results differ"),
    ("materialize over newer work", prepare_materialize_over_newer_work,
     "Repository.open(project).materialize_convergence(context['report'])", "work sealed after the merge read f.txt"),
    ("seal-tree run of one spec twice", prepare_materialize,
     "Repository.open(project).converge_from_seal_trees(['s1', 's1'])", "spec 's1' is listed twice"),
    ("workspace convergence over an unsealed edit", prepare_workspace_convergence_over_an_unsealed_edit,
     "Repository.open(project).converge_workspaces(['w1'])", "would overwrite unsealed changes in new.txt"),
    ("converge all over an unsealed edit", prepare_converge_all_over_an_unsealed_edit,
     "Repository.open(project).converge_all(apply=True)", "would overwrite unsealed changes in a.txt"),
    ("restore of a damaged object", prepare_restore_of_a_damaged_object, RESTORE,
     "object corrupted: expected"),
    ("restore over a directory of files in place of the applied-merge record",
     prepare_restore_over_a_directory_of_files, RESTORE,
     "in place of the applied-merge record is a directory that is not empty"),
]


def refused(statement):
    """A child statement that reports its refusal and fails without one."""
    return (f"from _native import ZelkError\ntry:\n    {statement}\nexcept ZelkError as err:\n"
            f"    print('refused:', err)\nelse:\n    raise SystemExit('not refused')")


def points_of(statement, project, context):
    """The number of crash points `statement` passes when nothing kills it."""
    for point in range(1, MAX_POINTS):
        if run_child(statement, project, context, point).returncode == 0:
            return point - 1
    raise AssertionError(f"{statement}: still reaching crash points after {MAX_POINTS}")


def unrecorded(project):
    """The project and `.zelk` but what every opening or run rewrites: the
    version record and the event log."""
    return {path: data for path, data in snapshot(project).items()
            if path != ".zelk/version.toml" and not path.startswith(".zelk/security")}


@pytest.mark.parametrize("name, prepare, statement, reason", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_a_refusal_comes_before_the_first_write(name, prepare, statement, reason, tmp_path):
    """Killed at every crash point after opening, the writer reaches none
    but the event log's appends before it refuses: every write passes a
    crash point, so the refusal came before any write."""
    project = tmp_path / "project"
    project.mkdir()
    context = prepare(project)
    opening = points_of("Repository.open(project)", project, context)
    before = unrecorded(project)
    for point in range(opening + 1, MAX_POINTS):
        done = run_child(refused(statement), project, context, point)
        if done.returncode == 0:
            break
        assert killed_at(point, project, done) == ("append_locked.torn", "security/events.jsonl")
    assert "zelk crash point" not in done.stderr
    assert done.stdout.startswith("refused:") and reason in done.stdout, done.stdout
    assert unrecorded(project) == before


@pytest.mark.parametrize("value", ["0", "-1", "", "one", "2x", " 3", "18446744073709551616"])
def test_crash_points_stay_unarmed_without_a_positive_number(value, tmp_path):
    env = dict(os.environ, ZELK_CRASH_AT=value)
    code = "import sys\nfrom _native import Repository\nRepository.init(sys.argv[1]).seal('all', allow_empty=True)"
    done = subprocess.run([sys.executable, "-c", code, str(tmp_path)], env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert "zelk crash point" not in done.stderr
    integrity.check_repository(tmp_path)
