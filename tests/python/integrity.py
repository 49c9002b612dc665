"""The whole-repository check the crash and concurrency tests run after
their workload: the repository opens, its chain verifies, every head and
index entry names something complete, and its logs and keys are whole."""

import json
import os
import re

import _native
from project_files import head, index_entries, read, zelk


def object_path(project, object_id):
    return zelk(project, f"objects/{object_id[:2]}/{object_id[2:]}")


def head_files(project):
    """(name, seal id) of the workspace HEAD and of every spec head."""
    heads = [("HEAD", head(project).strip())]
    heads_dir = zelk(project, "workspaces/main/heads")
    for name in sorted(os.listdir(heads_dir)) if os.path.isdir(heads_dir) else []:
        if not name.endswith(".tmp"):
            heads.append((f"heads/{name}", head(project, name).strip()))
    return [(name, seal_id) for name, seal_id in heads if seal_id]


def check_chain_objects(repo, project, head):
    """Every seal from `head` down: its record loads, its tree and the new
    content of each change are stored, and the diff against its parent
    reads them all back (a damaged object fails that read)."""
    at = head
    while at:
        sealed = repo.get_seal(at)
        assert sealed["id"] == at
        assert os.path.isfile(object_path(project, sealed["tree"])), f"seal {at}: tree missing"
        for change in sealed["changes"]:
            if change["new_hash"]:
                assert os.path.isfile(object_path(project, change["new_hash"])), f"seal {at}: {change['path']} missing"
        repo.diff_seal(at)
        at = sealed["parent"]


LINE_LOGS = [("security", "events.jsonl"), ("gc", "audit.jsonl")]
KEY_HEX_LENGTHS = {".master": 64, ".pub": 64, ".enc": 120}


def check_line_logs(project):
    """Every line of the security event and gc audit logs is a whole JSON
    record. A last line without its line feed is an append that a killed
    process never finished: readers skip it and the next append cuts it."""
    for parts in LINE_LOGS:
        path = zelk(project, os.path.join(*parts))
        if not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            complete = f.read().rpartition(b"\n")[0]
        for line in complete.decode("utf-8").split("\n"):
            if line.strip():
                json.loads(line)


def check_keys(project):
    """The master key and every key file are whole hex texts: a short key
    would break every later key operation."""
    keys = zelk(project, "keys")
    for name in os.listdir(keys) if os.path.isdir(keys) else []:
        length = KEY_HEX_LENGTHS.get(name if name == ".master" else os.path.splitext(name)[1])
        if length:
            text = read(keys, name)
            assert re.fullmatch(f"[0-9a-f]{{{length}}}", text), f"keys/{name} holds {text!r}"


def check_repository(project):
    """Opens the repository in `project`, checks it whole and returns it."""
    repo = _native.Repository.open(str(project))
    verdict = repo.verify_chain()
    assert verdict["valid"], verdict
    for name, seal_id in head_files(project):
        assert len(seal_id) == 64, f"{name} holds {seal_id!r}"
        check_chain_objects(repo, project, seal_id)
    for path, entry in index_entries(project).items():
        assert os.path.isfile(object_path(project, entry["hash"])), f"index entry {path}: object missing"
    check_line_logs(project)
    check_keys(project)
    repo.state()
    repo.log()
    return repo
