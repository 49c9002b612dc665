"""The repository doctor as Python sees it: nine checks of `.zelk`, each
passing, warning or failing with its message, and the totals."""

import os
import re
import shutil

import pytest

from _native import Repository
from project_files import add_spec, read, remove, write, zelk

CHECKS = ["version_file", "schema_version", "directories", "index", "workspace_layout", "config", "master_key",
          "specs", "seals"]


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
        "workspace_layout": ("fail", "main workspace missing: HEAD, heads/")}),
    ("no index anywhere", lambda p: remove(p, ".zelk/workspaces/main/index.json"), {
        "index": ("fail", "missing index.json (checked workspaces/main/ and root)"),
        "workspace_layout": ("fail", "main workspace missing: index.json")}),
    ("two specs, one broken", broken_spec, {"specs": ("fail", "1/2 spec file(s) failed to deserialize")}),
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
