"""The repository doctor as Python sees it: the nine checks of `.zelk`'s
shape and the nine of what its records name, each passing, warning or
failing with its message, and the totals."""

import json
import os
import re
import shutil

import pytest

from _native import Repository, ZelkError
from project_files import add_spec, edit_seal, read, remove, sha256, write, write_gc_config, zelk

CHECKS = ["version_file", "schema_version", "directories", "index", "workspace_layout", "config", "master_key",
          "specs", "seals", "head", "spec_heads", "seal_chain", "tree_objects", "record_files", "applied_merge",
          "seal_links", "gc_config", "directory_links"]


def checks(repo):
    report = repo.doctor()
    assert list(report) == ["checks", "passed", "failed", "warnings", "is_healthy"]
    assert [c["name"] for c in report["checks"]] == CHECKS
    assert all(list(c) == ["name", "status", "message"] for c in report["checks"])
    statuses = [c["status"] for c in report["checks"]]
    assert (report["passed"], report["failed"], report["warnings"]) == (
        statuses.count("pass"), statuses.count("fail"), statuses.count("warning"))
    assert report["is_healthy"] == (report["failed"] == 0)
    return {c["name"]: (c["status"], c["message"]) for c in report["checks"]}


def test_docstring():
    assert Repository.doctor.__doc__.startswith("Run health checks on the repository.")


def test_a_fresh_repository_passes_every_check(repo):
    assert checks(repo) == {
        "version_file": ("pass", "version.toml exists and parses"),
        "schema_version": ("pass", "schema version 2 is current"),
        "directories": ("pass", "all expected directories present"),
        "index": ("pass", "index.json exists and deserializes"),
        "workspace_layout": ("pass", "workspace layout is valid (main workspace present)"),
        "config": ("pass", "no config.toml (using defaults)"),
        "master_key": ("pass", "master key present"),
        "specs": ("pass", "0 spec file(s) OK"),
        "seals": ("pass", "0 seal file(s) sampled, all OK"),
        "head": ("pass", "HEAD is empty (no seals yet)"),
        "spec_heads": ("pass", "0 spec head(s) name existing seals"),
        "seal_chain": ("pass", "no chain to walk: HEAD and the spec heads name no readable seal"),
        "tree_objects": ("pass", "no tree to check: HEAD and the spec heads name no readable seal"),
        "record_files": ("pass", "every seal, spec and proposal file is a regular file"),
        "applied_merge": ("pass", "no applied merge waits for a seal"),
        "seal_links": ("pass", "no links.json (no link outlived its record)"),
        "gc_config": ("pass", "no gc/config.json (using defaults)"),
        "directory_links": ("pass", "no directory below .zelk is a link"),
    }


def set_schema(project, version):
    text = read(project, ".zelk/version.toml")
    write(project, ".zelk/version.toml", re.sub(r"schema_version = \d+", f"schema_version = {version}", text))


def to_schema_one(project):
    workspace = zelk(project, "workspaces/main")
    for name in ("HEAD", "index.json", "heads"):
        shutil.move(os.path.join(workspace, name), zelk(project, name))
    shutil.rmtree(zelk(project, "workspaces"))
    set_schema(project, 1)


def many_seals(project, count, other_file=None):
    repo = Repository.open(str(project))
    write(project, "a.txt", "a\n")
    sealed = repo.seal("one")["id"]
    text = read(project, f".zelk/seals/{sealed}.json")
    remove(project, f".zelk/seals/{sealed}.json")
    write(project, ".zelk/workspaces/main/HEAD", "")  # names no seal; the copies below have no seal's name
    for n in range(count):
        write(project, f".zelk/seals/{n:04}.json", text)
    if other_file:
        write(project, f".zelk/seals/{other_file}", "not a seal")


def broken_spec(project):
    add_spec(project, "good")
    write(project, ".zelk/specs/bad.json", "{")


# (what is done to a fresh repository, the checks whose outcome changes)
CASES = [
    ("no version file", lambda p: remove(p, ".zelk/version.toml"), {
        "version_file": ("warning", "missing .zelk/version.toml (pre-versioning repo)"),
        "schema_version": ("warning", "no version file, cannot determine schema version")}),
    ("schema 1 layout", to_schema_one, {
        "schema_version": ("warning", "schema version 1 is behind current (2), migration needed"),
        "workspace_layout": ("fail", "missing .zelk/workspaces/ directory")}),
    ("newer schema", lambda p: set_schema(p, 3), {
        "schema_version": ("fail", "schema version 3 is newer than this binary supports (2)")}),
    ("no objects and keys", lambda p: [shutil.rmtree(zelk(p, d)) for d in ("objects", "keys")], {
        "directories": ("fail", "missing directories: objects, keys"),
        "master_key": ("fail", "missing keys/.master")}),
    ("no main HEAD and heads", lambda p: [remove(p, ".zelk/workspaces/main/HEAD"),
                                          shutil.rmtree(zelk(p, "workspaces/main/heads"))], {
        "workspace_layout": ("fail", "main workspace missing: HEAD, heads/"),
        "head": ("fail", "HEAD is missing")}),
    ("no index anywhere", lambda p: remove(p, ".zelk/workspaces/main/index.json"), {
        "index": ("fail", "missing index.json (checked workspaces/main/ and root)"),
        "workspace_layout": ("fail", "main workspace missing: index.json")}),
    ("two specs, one broken", broken_spec, {"specs": ("fail", "1/2 spec file(s) failed to deserialize")}),
    # Its dependency's id would name a file outside the store.
    ("a spec depending on a path", lambda p: add_spec(p, "evil", depends_on=["ok", "../../etc"]),
     {"specs": ("fail", 'specs/evil.json: depends_on "../../etc" is not a plain name')}),
    ("a spec whose left head is a path",
     lambda p: add_spec(p, "evil", taken_in=[{"seal": "a" * 64, "head": "../seals/x"}]),
     {"specs": ("fail", 'specs/evil.json: taken_in "../seals/x" is not a plain name'),
      "seal_links": ("warning", '1 of 1 link(s) between seals link nothing (every walk passes over them): '
                                'specs/evil.json: taken_in "../seals/x" is not a seal id')}),
    ("no specs directory", lambda p: shutil.rmtree(zelk(p, "specs")), {
        "directories": ("fail", "missing directories: specs"),
        "specs": ("warning", "specs directory missing")}),
    ("80 seals", lambda p: many_seals(p, 80), {"seals": ("pass", "50 seal file(s) sampled, all OK")}),
    ("a non-JSON file among the first 50", lambda p: many_seals(p, 80, "0000.txt"),
     {"seals": ("pass", "49 seal file(s) sampled, all OK")}),
    ("a broken seal", lambda p: many_seals(p, 2, "broken.json"),
     {"seals": ("fail", "1/3 sampled seal file(s) failed to deserialize")}),
]


@pytest.mark.parametrize("name, damage, changed", CASES, ids=[c[0] for c in CASES])
def test_each_check_reports_what_it_finds(repo, project, name, damage, changed):
    healthy = checks(repo)
    damage(project)
    found = checks(repo)
    assert {k: v for k, v in found.items() if v != healthy[k]} == changed


@pytest.mark.parametrize("rel, text, check, start", [
    (".zelk/version.toml", "not toml = = =", "version_file", "version.toml is corrupt: "),
    (".zelk/version.toml", "not toml = = =", "schema_version", "failed to read version: "),
    (".zelk/workspaces/main/index.json", "{", "index", "index.json is corrupt: JSON error: "),
    (".zelk/config.toml", "[[[", "config", "config.toml is corrupt: "),
])
def test_corrupt_files_fail_their_check(repo, project, rel, text, check, start):
    write(project, rel, text)
    status, message = checks(repo)[check]
    assert status == "fail" and message.startswith(start), message
    assert repo.doctor()["is_healthy"] is False


def test_warnings_alone_leave_the_repository_healthy(repo, project):
    remove(project, ".zelk/version.toml")
    report = repo.doctor()
    assert (report["failed"], report["warnings"], report["is_healthy"]) == (0, 2, True)


# ---- what the store's records name ---------------------------------------------


def sealed_project(repo, project):
    """Two seals: a plain one, then one for spec s1 (HEAD and heads/s1 name
    it); returns their ids and the id of a.txt's object."""
    write(project, "a.txt", "a\n")
    first = repo.seal("first")["id"]
    repo.add_spec(id="s1", title="S")
    write(project, "b.txt", "b\n")
    second = repo.seal("second", spec_id="s1")["id"]
    return {"first": first, "second": second, "a": sha256(b"a\n")}


def object_file(project, object_id):
    return zelk(project, f"objects/{object_id[:2]}/{object_id[2:]}")


def replace_with_fifo(path):
    os.remove(path)
    os.mkfifo(path)


def link_seals_away(project):
    outside = os.path.join(os.path.dirname(str(project)), "seals-elsewhere")
    os.rename(zelk(project, "seals"), outside)
    os.symlink(outside, zelk(project, "seals"))


TREES = r"the trees of HEAD and 1 spec head\(s\)"
# (damage done to sealed_project, the checks that then fail and a pattern of each message)
STORE_CASES = [
    ("HEAD names a missing seal", lambda p, ids: write(p, ".zelk/workspaces/main/HEAD", "ab" * 32),
     {"head": "HEAD names seal (ab){32}, which does not exist$"}),
    ("HEAD holds no seal id", lambda p, ids: write(p, ".zelk/workspaces/main/HEAD", "../../etc/passwd"),
     {"head": r"HEAD holds '\.\./\.\./etc/passwd', which is not a seal id$"}),
    ("HEAD empty while seals exist", lambda p, ids: write(p, ".zelk/workspaces/main/HEAD", "\n"),
     {"head": r"HEAD is empty, but 2 seal file\(s\) exist$"}),
    ("HEAD a FIFO", lambda p, ids: replace_with_fifo(zelk(p, "workspaces/main/HEAD")),
     {"head": "HEAD cannot be read: I/O error: .*not a regular file"}),
    ("a spec head names a missing seal", lambda p, ids: write(p, ".zelk/workspaces/main/heads/s1", "cd" * 32),
     {"spec_heads": r"1 of 1 spec head\(s\) damaged: heads/s1 names seal (cd){32}, which does not exist$"}),
    ("a spec head that is a link",
     lambda p, ids: [remove(p, ".zelk/workspaces/main/heads/s1"),
                     os.symlink(zelk(p, "workspaces/main/HEAD"), zelk(p, "workspaces/main/heads/s1"))],
     {"spec_heads": r"1 of 1 spec head\(s\) damaged: heads/s1 is a symbolic link, not a file$"}),
    ("a seal of the chain missing", lambda p, ids: remove(p, f".zelk/seals/{ids['first']}.json"),
     {"seal_chain": r"^1 chain\(s\) broken: from HEAD: seal [0-9a-f]{64} does not exist$"}),
    ("an object of HEAD's tree missing", lambda p, ids: os.remove(object_file(p, ids["a"])),
     {"tree_objects": rf"1 object\(s\) missing or damaged in {TREES}: a\.txt \({'[0-9a-f]' * 12}\): object not found"}),
    ("an object of HEAD's tree corrupted",
     lambda p, ids: write(p, os.path.relpath(object_file(p, ids["a"]), str(p)), b"\x00not a\n"),
     {"tree_objects": rf"1 object\(s\) missing or damaged in {TREES}: a\.txt \(.*\): object corrupted"}),
    ("a seal file that is a FIFO", lambda p, ids: replace_with_fifo(zelk(p, f"seals/{ids['first']}.json")),
     {"seals": r"1/2 sampled seal file\(s\) failed to deserialize$",
      "seal_chain": r"^1 chain\(s\) broken: from HEAD: I/O error: .*\.json: not a regular file \(a FIFO\)$",
      "record_files": r"1 record file\(s\) are no regular file: seals/[0-9a-f]{64}\.json \(a FIFO\)$"}),
    ("a spec file that is a link to itself elsewhere",
     lambda p, ids: [os.rename(zelk(p, "specs/s1.json"), os.path.join(str(p), "s1.json")),
                     os.symlink(os.path.join(str(p), "s1.json"), zelk(p, "specs/s1.json"))],
     {"specs": r"1/1 spec file\(s\) failed to deserialize$",
      "record_files": r"1 record file\(s\) are no regular file: specs/s1\.json \(a symbolic link\)$"}),
    ("a spec file that is a dangling link", lambda p, ids: [remove(p, ".zelk/specs/s1.json"),
                                                           os.symlink("nowhere", zelk(p, "specs/s1.json"))],
     {"specs": r"1/1 spec file\(s\) failed to deserialize$",
      "record_files": r"specs/s1\.json \(a symbolic link\)$"}),
    # Every workspace's record is read, not the main one's alone.
    ("another workspace's applied-merge record damaged",
     lambda p, ids: write(p, ".zelk/workspaces/side/applied-merge.json", "{x"),
     {"applied_merge": r"^1 of 1 applied-merge record\(s\) cannot be read: JSON error: applied-merge record "
                       r".*/workspaces/side/applied-merge\.json is damaged"}),
    ("a damaged ledger of links", lambda p, ids: write(p, ".zelk/links.json", '{"made_from": [{"seal": "x"}]}'),
     {"seal_links": r"^links\.json cannot be read: JSON error: the seal links .*/links\.json are damaged: "}),
    ("a ledger of links that is a directory", lambda p, ids: os.mkdir(zelk(p, "links.json")),
     {"seal_links": r"^links\.json cannot be read: I/O error: "}),
    ("an invalid collection configuration", lambda p, ids: write(p, ".zelk/gc/config.json", "{}"),
     {"gc_config": "gc/config.json is invalid: JSON error: missing field `mode`"}),
    ("seals/ replaced by a link", lambda p, ids: link_seals_away(p),
     {"directory_links": "symbolic links in place of directories: seals$"}),
]


@pytest.mark.parametrize("name, damage, failing", STORE_CASES, ids=[c[0] for c in STORE_CASES])
def test_damage_to_what_the_records_name_fails_its_check(repo, project, name, damage, failing):
    ids = sealed_project(repo, project)
    healthy = checks(repo)
    assert all(status == "pass" for status, _ in healthy.values()), healthy
    assert healthy["seal_chain"] == ("pass", "the chains of HEAD and 1 spec head(s) end at a first seal")
    assert healthy["tree_objects"] == (
        "pass", f"all 3 object(s) in {TREES.replace(chr(92), '')} are present and intact "
                "(older seals' trees are not checked)")
    damage(project, ids)
    found = checks(repo)
    assert {k for k, (status, _) in found.items() if status == "fail"} == set(failing)
    for check, pattern in failing.items():
        assert re.search(pattern, found[check][1]), found[check][1]


def link_in_record(project, field, seal_id, other):
    record = json.loads(read(project, ".zelk/specs/s1.json"))
    record[field] = [{"seal": seal_id, "head": other}]
    write(project, ".zelk/specs/s1.json", json.dumps(record, indent=2))


ABSENT = "ab" * 32
# Links that link nothing, each where it is kept, and what the warning says of it.
DANGLING_LINKS = [
    ("the ledger's link to a seal this store lacks",
     lambda p, ids: write(p, ".zelk/links.json", json.dumps({"made_from": [{"seal": ids["second"], "head": ABSENT}]})),
     rf"links\.json: made_from names seal {ABSENT}, which this store does not hold$"),
    ("a record's merge of a seal this store lacks",
     lambda p, ids: link_in_record(p, "taken_in", ABSENT, ids["first"]),
     rf"specs/s1\.json: taken_in names seal {ABSENT}, which this store does not hold$"),
    ("a record's link that names no seal, as an older build took it in",
     lambda p, ids: link_in_record(p, "made_from", ids["second"], "not-a-seal"),
     r'specs/s1\.json: made_from "not-a-seal" is not a seal id$'),
]


@pytest.mark.parametrize("name, damage, message", DANGLING_LINKS, ids=[c[0] for c in DANGLING_LINKS])
def test_a_link_to_no_seal_the_store_holds_is_a_warning(repo, project, name, damage, message):
    """Every walk passes over such a link, so the repository stays healthy."""
    ids = sealed_project(repo, project)
    damage(project, ids)
    found = checks(repo)
    assert {k for k, (status, _) in found.items() if status != "pass"} == {"seal_links"}
    status, text = found["seal_links"]
    assert status == "warning" and re.search(r"^1 of 1 link\(s\) between seals link nothing \(every walk passes "
                                             r"over them\): " + message, text), text
    assert len(repo.log_all()) == 2


def test_a_chain_that_loops_fails_the_chain_check_as_it_fails_the_log(repo, project):
    """The first seal's parent forged to the second, its child: the log and
    verification trip over the loop, and so does the doctor, walking from
    HEAD and from the spec head, which names the first seal, once."""
    ids = sealed_project(repo, project)
    write(project, ".zelk/workspaces/main/heads/s1", ids["first"])
    edit_seal(project, ids["first"], parent=ids["second"])
    with pytest.raises(ZelkError, match="seal chain loops"):
        repo.log()
    assert repo.verify_chain()["valid"] is False
    found = checks(repo)
    assert {k for k, (status, _) in found.items() if status == "fail"} == {"seal_chain"}
    assert found["seal_chain"][1] == (
        f"1 chain(s) broken: from HEAD: seal chain loops: seal {ids['second']} is reached twice")


def test_the_doctor_reads_objects_within_the_limit_restore_reads_them_with(repo, project):
    """An object of HEAD's tree stored compressed, then the limit lowered
    below its size: a handle opened before reads it within the limit it was
    opened with, one opened after refuses it, and the doctor of each says
    of it what that handle's restore does."""
    write(project, "big.txt", "x" * 1000 + "\n")
    big = repo.seal("big")["id"]
    write_gc_config(project, storage={"compression": "zstd", "compression_level": 3, "max_object_size_bytes": 500})
    write(project, "big.txt", "edited\n")  # so that a restore must read the object
    oid = sha256(("x" * 1000 + "\n").encode())
    refusal = f"decompression bomb: object {oid[:12]} exceeds 500 byte limit"

    after = Repository.open(str(project))
    status, message = checks(after)["tree_objects"]
    assert status == "fail" and message.endswith(f"big.txt ({oid[:12]}): {refusal}"), message
    with pytest.raises(ZelkError, match=re.escape(refusal)):
        after.restore(big)

    assert checks(repo)["tree_objects"][0] == "pass"
    repo.restore(big)
    assert read(project, "big.txt") == "x" * 1000 + "\n"
