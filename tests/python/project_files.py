"""A test project's files and the records kept under its `.zelk` folder,
written and read back the way the tests need them. Paths are given as a
root and a path relative to it; bytes are written as they are and text as
UTF-8, so what lands on disk never depends on the machine's locale."""

import hashlib
import json
import os
import shutil
import stat
import time

# The time hand-written records carry: fixed, and before any real seal.
RECORD_TIME = "2025-01-01T00:00:00Z"


def write(root, rel, data):
    """Writes `data` (text or bytes) to `root`/`rel`, creating its folders."""
    path = os.path.join(str(root), rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def read(root, rel):
    """The text of `root`/`rel`: strict UTF-8, line ends as stored."""
    with open(os.path.join(str(root), rel), "rb") as f:
        return f.read().decode()


def remove(root, rel):
    os.remove(os.path.join(str(root), rel))


# How a store record can be gone or damaged: `spoil` leaves it so.
SPOILS = ("absent", "truncated", "a directory")


def spoil(root, rel, how):
    """Leaves the record at `root`/`rel` absent, or there but unreadable:
    cut to its first half ("truncated") or a directory in its place."""
    path = os.path.join(str(root), rel)
    if how == "truncated":
        with open(path, "r+b") as f:
            f.truncate(os.path.getsize(path) // 2)
        return
    if os.path.lexists(path):
        os.remove(path)
    if how == "a directory":
        os.makedirs(path)


def edit(root, files):
    """Writes each path's content; None removes the file."""
    for rel, data in files.items():
        if data is None:
            remove(root, rel)
        else:
            write(root, rel, data)


def turn(project, files):
    """Edits as `edit` does, removals first; a path that must become a file
    loses the folder its removed files left behind."""
    edit(project, {rel: None for rel, data in files.items() if data is None})
    for rel, data in files.items():
        if data is not None and os.path.isdir(os.path.join(str(project), rel)):
            shutil.rmtree(os.path.join(str(project), rel))
    edit(project, {rel: data for rel, data in files.items() if data is not None})


STAT_CACHE = "index.stat"
# Caches that any read may refresh and that record nothing of the project:
# the scan's file metadata, and the seal headers a log walked through.
CACHES = {STAT_CACHE, "seals.stat"}


def wait_for_next_second():
    """Returns once the clock has passed into the next second: files written
    before are no longer of the current second, which the caches refuse to
    remember."""
    start = int(time.time())
    while int(time.time()) == start:
        time.sleep(0.02)


def working_files(root):
    """Every file of the project at `root` outside `.zelk`, with its text."""
    out = {}
    for base, dirs, names in os.walk(str(root)):
        dirs[:] = [d for d in dirs if d != ".zelk"]
        for name in names:
            rel = os.path.relpath(os.path.join(base, name), str(root))
            out[rel] = read(root, rel)
    return out


def snapshot(root):
    """Every folder, file, link and FIFO under `root` (a file with its bytes,
    a link with its target), so equal snapshots mean nothing was written,
    created or removed. The caches are left out: any scan or log may
    refresh them, and they record nothing of the project."""
    out = {}
    for base, dirs, files in os.walk(str(root)):
        for name in dirs:
            out[os.path.relpath(os.path.join(base, name), str(root))] = "dir"
        for name in files:
            if name in CACHES:
                continue
            path = os.path.join(base, name)
            if os.path.islink(path):
                content = os.readlink(path)
            elif stat.S_ISFIFO(os.lstat(path).st_mode):
                content = "fifo"  # opening it would wait for a writer
            else:
                with open(path, "rb") as f:
                    content = f.read()
            out[os.path.relpath(path, str(root))] = content
    return out


def sha256(data):
    """The id under which the object store keeps the bytes `data`."""
    return hashlib.sha256(data).hexdigest()


# ---- records under .zelk ----------------------------------------------------


def write_gc_config(project, retention_period_secs=604800, storage=None):
    """Writes .zelk/gc/config.json with the defaults, the specs' retention
    period and, when given, a storage section in place."""
    config = {"mode": "manual", "budget_bytes": 5368709120, "warning_threshold_pct": 80,
              "specs": {"stale_timeout_secs": 7200, "expiry_timeout_secs": 86400,
                        "retention_period_secs": retention_period_secs, "grace_period_secs": 3600},
              "security_events": {"retention_critical": 730, "retention_warning": 180, "retention_info": 30},
              "allocation": {"seal_pct": 60, "working_state_pct": 25, "security_event_pct": 10, "headroom_pct": 5}}
    if storage is not None:
        config["storage"] = storage
    write(project, ".zelk/gc/config.json", json.dumps(config))


def zelk(project, rel=""):
    return os.path.join(str(project), ".zelk", rel)


def zelk_json(project, rel):
    with open(zelk(project, rel), "rb") as f:
        return json.loads(f.read())


def store_object(project, content):
    """Puts raw `content` into the object store the way the store keeps
    uncompressed objects, and returns its id."""
    oid = sha256(content)
    write(project, f".zelk/objects/{oid[:2]}/{oid[2:]}", b"\x00" + content)
    return oid


def seal_path(project, seal_id):
    return zelk(project, f"seals/{seal_id}.json")


def stored_seal(project, seal_id):
    return zelk_json(project, f"seals/{seal_id}.json")


def edit_seal(project, seal_id, **changes):
    """Rewrites fields of a stored seal by hand (None removes the field) and
    returns the record now stored."""
    record = stored_seal(project, seal_id)
    for key, value in changes.items():
        if value is None:
            record.pop(key, None)
        else:
            record[key] = value
    write(project, f".zelk/seals/{seal_id}.json", json.dumps(record))
    return record


def head(project, spec_id=None):
    """The seal id the workspace HEAD names, or the head of `spec_id`, as
    stored ("" for none)."""
    return read(project, ".zelk/workspaces/main/" + (f"heads/{spec_id}" if spec_id else "HEAD"))


def index_entries(project):
    return zelk_json(project, "workspaces/main/index.json")["entries"]


def add_spec(project, spec_id, **fields):
    """A pending spec record; `fields` add to it or replace its defaults."""
    record = {"id": spec_id, "title": spec_id, "description": "", "status": "pending",
              "created_at": RECORD_TIME, "updated_at": RECORD_TIME, "last_activity": RECORD_TIME}
    record.update(fields)
    write(project, f".zelk/specs/{spec_id}.json", json.dumps(record))


def register_agent(project, agent_id, status="active", scope=(), trust="standard"):
    """A hand-written agent registration, as an administrator's tool makes it."""
    write(project, f".zelk/agents/{agent_id}.json", json.dumps({
        "agent_id": agent_id, "public_key": "", "registered_at": RECORD_TIME, "registered_by": "admin",
        "trust_level": trust, "scope_constraints": list(scope), "status": status}))


def events(project):
    """Every record of the security event log, oldest first."""
    rel = ".zelk/security/events.jsonl"
    if not os.path.exists(os.path.join(str(project), rel)):
        return []
    return [json.loads(line) for line in read(project, rel).split("\n") if line.strip()]


def work_in(project, name, files):
    """Records `files` (path to text, None to delete) in the index of
    workspace `name`, storing their objects uncompressed: what an agent
    working in that workspace leaves behind."""
    path = f"workspaces/{name}/index.json"
    entries = zelk_json(project, path)["entries"]
    for rel, text in files.items():
        if text is None:
            entries.pop(rel)
            continue
        data = text.encode()
        digest = sha256(data)
        write(project, f".zelk/objects/{digest[:2]}/{digest[2:]}", b"\0" + data)
        entries[rel] = {"hash": digest, "size": len(data)}
    write(project, ".zelk/" + path, json.dumps({"entries": entries}))
