"""Repository diffs through `_native`: the working tree against HEAD with
every filter, a seal against its parent, two seals against each other,
binary files, line-end-only changes and the output formats."""

import json
import os

import pytest

from _native import ZelkError
from project_files import add_spec, remove, write, zelk


def summary(diff):
    return [(f["path"], f["change_type"], f["additions"], f["deletions"]) for f in diff["files"]]


def test_clean_tree_without_and_with_seals(repo, project):
    assert repo.diff() == {"description": "working tree vs empty", "files": [], "files_changed": 0,
                           "total_additions": 0, "total_deletions": 0}
    write(project, "a.txt", "one\n")
    repo.seal("first")
    assert repo.diff()["description"] == "working tree vs HEAD"
    assert repo.diff()["files"] == []


def test_new_file_in_empty_repository_is_one_added_hunk(repo, project):
    write(project, "a.txt", "one\ntwo\n")
    diff = repo.diff()
    assert list(diff) == ["description", "files", "files_changed", "total_additions", "total_deletions"]
    [file] = diff["files"]
    assert (file["path"], file["change_type"], file["is_binary"]) == ("a.txt", "added", False)
    [hunk] = file["hunks"]
    assert (hunk["old_start"], hunk["old_count"], hunk["new_start"], hunk["new_count"]) == (1, 0, 1, 2)
    assert [(l["op"], l["content"]) for l in hunk["lines"]] == [("add", "one"), ("add", "two")]
    assert (diff["files_changed"], diff["total_additions"], diff["total_deletions"]) == (1, 2, 0)


def test_modified_and_deleted_files_against_the_head(repo, project):
    write(project, "a.txt", "".join(f"line {i}\n" for i in range(1, 11)))
    write(project, "gone.txt", "bye\n")
    repo.seal("first")
    write(project, "a.txt", "".join(f"line {i}\n" if i != 5 else "five\n" for i in range(1, 11)))
    remove(project, "gone.txt")

    diff = repo.diff()

    assert summary(diff) == [("a.txt", "modified", 1, 1), ("gone.txt", "deleted", 0, 1)]
    [hunk] = diff["files"][0]["hunks"]
    assert (hunk["old_start"], hunk["old_count"], hunk["new_start"], hunk["new_count"]) == (2, 7, 2, 7)
    assert [l["op"] for l in hunk["lines"]] == ["context"] * 3 + ["remove", "add"] + ["context"] * 3


@pytest.mark.parametrize("content, binary", [
    (b"text\x00more", True),
    (b"a" * 8191 + b"\x00", True),
    (b"a" * 8192 + b"\x00tail\n", False),
], ids=["early", "last-probed-byte", "past-the-probe"])
def test_zero_byte_within_the_first_8192_bytes_makes_a_file_binary(repo, project, content, binary):
    write(project, "blob.bin", content)
    [file] = repo.diff()["files"]
    assert file["is_binary"] is binary
    if binary:
        assert (file["hunks"], file["additions"], file["deletions"]) == ([], 0, 0)


def test_binary_on_either_side_of_a_modification(repo, project):
    write(project, "f", "plain text\n")
    repo.seal("text")
    write(project, "f", b"\x00\x01\x02")
    [file] = repo.diff()["files"]
    assert (file["change_type"], file["is_binary"], file["hunks"]) == ("modified", True, [])


def test_line_end_only_change_is_listed_without_hunks(repo, project):
    write(project, "crlf.txt", "a\nb\n")
    repo.seal("lf")
    write(project, "crlf.txt", "a\r\nb\r\n")
    assert summary(repo.diff()) == [("crlf.txt", "modified", 0, 0)]
    assert repo.diff()["files"][0]["hunks"] == []


def test_invalid_utf8_is_shown_with_replacement_characters(repo, project):
    write(project, "latin.txt", b"caf\xe9\n")
    [line] = repo.diff()["files"][0]["hunks"][0]["lines"]
    assert line["content"] == "caf\ufffd"
    with open(os.path.join(str(project), "latin.txt"), "rb") as f:
        assert f.read() == b"caf\xe9\n"  # diffing never rewrites the file


def test_a_file_the_index_holds_and_heads_seal_does_not_is_diffed_from_heads_tree(repo, project):
    write(project, "a.txt", "one\n")
    repo.seal("first")
    write(project, "b.txt", "two\n")
    repo.seal("second", paths=["b.txt"])
    # Point HEAD back at the first seal but keep b.txt in the index: the head tree lacks it.
    first = repo.log()[1]["id"]
    write(project, ".zelk/workspaces/main/HEAD", first)
    assert summary(repo.diff()) == [("b.txt", "added", 1, 0)]
    # Gone from the working tree too, it is what HEAD's seal holds: no change.
    remove(project, "b.txt")
    assert summary(repo.diff()) == [] and repo.state()["changes"] == []


@pytest.fixture
def history(repo, project):
    """Three seals by two agents for two specs, then unsealed edits of every file."""
    add_spec(project, "done-spec", status="complete")
    add_spec(project, "open-spec", status="in-progress")
    write(project, "alice.txt", "a\n")
    repo.seal("alice work", agent_id="alice", spec_id="done-spec")
    write(project, "bob.txt", "b\n")
    repo.seal("bob work", agent_id="bob", spec_id="open-spec", status="in-progress")
    write(project, "plain.txt", "p\n")
    repo.seal("plain work", agent_id="carol")
    for name in ("alice.txt", "bob.txt", "plain.txt"):
        write(project, name, "edited\n")
    write(project, "untouched-by-seals.txt", "new\n")
    return repo


ALL = ["alice.txt", "bob.txt", "plain.txt", "untouched-by-seals.txt"]


@pytest.mark.parametrize("kwargs, paths", [
    ({}, ALL),
    ({"include_all": True}, ALL),
    ({"file": "bob.txt"}, ["bob.txt"]),
    ({"file": "nothing-changed-here.txt"}, []),
    ({"file": "bob.txt", "spec": "done-spec", "agent": "alice"}, ["bob.txt"]),
    ({"spec": "done-spec"}, ["alice.txt"]),
    ({"spec": "open-spec"}, ["alice.txt", "bob.txt"]),  # the spec's chain reaches the seal before it
    ({"spec": "no-such-spec"}, []),
    ({"spec": "done-spec", "agent": "bob"}, ["alice.txt"]),
    ({"agent": "bob"}, ["bob.txt"]),
    ({"agent": "nobody"}, []),
    ({"completed": True}, ["alice.txt"]),
    ({"completed": True, "include_all": True}, ["alice.txt", "bob.txt", "plain.txt"]),
    ({"completed": True, "agent": "bob"}, []),
    ({"completed": True, "include_all": True, "agent": "carol"}, ["plain.txt"]),
])
def test_filters(history, kwargs, paths):
    diff = history.diff(**kwargs)
    assert [f["path"] for f in diff["files"]] == paths
    assert diff["files_changed"] == len(paths)
    assert diff["total_additions"] == sum(f["additions"] for f in diff["files"])
    assert diff["total_deletions"] == sum(f["deletions"] for f in diff["files"])
    assert diff["description"] == "working tree vs HEAD"


def test_diff_seal_against_parent_and_against_empty(repo, project):
    write(project, "a.txt", "one\n")
    write(project, "b.txt", "bee\n")
    first = repo.seal("first")["id"]
    write(project, "a.txt", "two\n")
    remove(project, "b.txt")
    write(project, "c.txt", "sea\n")
    second = repo.seal("second")["id"]

    old = repo.diff_seal(first[:8])
    assert old["description"] == f"seal {first[:12]} vs empty"
    assert summary(old) == [("a.txt", "added", 1, 0), ("b.txt", "added", 1, 0)]

    new = repo.diff_seal(second)
    assert new["description"] == f"seal {second[:12]} vs parent"
    assert summary(new) == [("a.txt", "modified", 1, 1), ("b.txt", "deleted", 0, 1), ("c.txt", "added", 1, 0)]


def test_diff_seals_both_ways_and_with_itself(repo, project):
    write(project, "a.txt", "one\n")
    first = repo.seal("first")["id"]
    write(project, "a.txt", "one\ntwo\nthree\n")
    write(project, "b.txt", "bee\n")
    second = repo.seal("second")["id"]

    forward = repo.diff_seals(first[:6], second[:6])
    assert forward["description"] == f"seal {first[:12]}..{second[:12]}"
    assert summary(forward) == [("a.txt", "modified", 2, 0), ("b.txt", "added", 1, 0)]
    assert summary(repo.diff_seals(second, first)) == [("a.txt", "modified", 0, 2), ("b.txt", "deleted", 0, 1)]
    assert repo.diff_seals(first, first)["files"] == []


@pytest.mark.parametrize("call", [
    lambda r: r.diff_seal("ffffffffffff"),
    lambda r: r.diff_seals("ffffffffffff", "eeeeeeee"),
    lambda r: r.diff_seal("../x"),
])
def test_unknown_seal_queries_raise(repo, project, call):
    write(project, "a.txt", "one\n")
    repo.seal("first")
    with pytest.raises(ZelkError, match="seal not found"):
        call(repo)


def test_missing_object_fails_the_whole_diff(repo, project):
    write(project, "a.txt", "one\n")
    sealed = repo.seal("first")["id"]
    objects = zelk(project, "objects")
    for base, _, files in os.walk(objects):
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                data = f.read()
            if b"one" in data:
                os.remove(path)
    with pytest.raises(ZelkError, match="object not found"):
        repo.diff_seal(sealed)


@pytest.mark.parametrize("fmt", ["json", "json-compact", "toon"])
def test_text_formats(repo, project, fmt):
    write(project, "a.txt", "one\n")
    text = repo.diff(format=fmt)
    assert isinstance(text, str) and "a.txt" in text
    if fmt.startswith("json"):
        assert json.loads(text) == repo.diff()
    sealed = repo.seal("first")["id"]
    assert "a.txt" in repo.diff_seal(sealed, format=fmt)
    assert "a.txt" not in repo.diff_seals(sealed, sealed, format=fmt)


def test_unknown_format_and_bad_argument_types(repo):
    with pytest.raises(ZelkError, match="unknown format: 'JSON'"):
        repo.diff(format="JSON")
    for kwargs in ({"completed": None}, {"include_all": 1}, {"spec": b"x"}, {"file": 3}):
        with pytest.raises(TypeError):
            repo.diff(**kwargs)


def test_docstrings(repo):
    from _native import Repository
    assert Repository.diff.__doc__.startswith("Diff working tree against HEAD with optional filtering.\n\n")
    assert Repository.diff.__doc__.endswith(
        '`format` controls the return type: "dict" (default), "json",\n"json-compact", or "toon".')
    assert Repository.diff_seal.__doc__.startswith("Diff a single seal vs its parent (or vs empty for first seal).")
    assert Repository.diff_seals.__doc__.startswith("Diff between two seals (supports short ID prefixes).")
    assert Repository.restore.__doc__ == "Restore working directory to a specific seal's state."
