"""Convergence orchestration through `_native`: the spec branches that lie
off the workspace's main line, on histories built by sealing and moving
HEAD by hand."""

import os

import pytest

import _native
from project_files import add_spec, remove, write, zelk


# ---- helpers ----------------------------------------------------------------


def seal(repo, project, name, spec_id=None, agent="human"):
    """Seals one new file named after the seal; returns the seal id."""
    write(project, f"{name}.txt", name)
    return repo.seal(name, agent_id=agent, agent_type="agent", spec_id=spec_id)["id"]


def set_head(project, seal_id):
    write(project, ".zelk/workspaces/main/HEAD", seal_id)


def heads_dir(project):
    return zelk(project, "workspaces/main/heads")


@pytest.fixture
def branches(repo, project):
    """p1 <- x1 (c1, a1) <- x2 (c1, a2) <- y1 (a2, a1) and p1 <- p2 (HEAD);
    b3 sealed twice by one agent off p2; s0 sealed on the main line before
    p2 moved on. Spec ids are named so that the directory order says nothing
    about the sorted one."""
    for spec_id in ("c1", "a2", "b3", "s0"):
        add_spec(project, spec_id)
    ids = {"p1": seal(repo, project, "p1")}
    ids["x1"] = seal(repo, project, "x1", "c1", "a1")
    ids["x2"] = seal(repo, project, "x2", "c1", "a2")
    ids["y1"] = seal(repo, project, "y1", "a2", "a1")
    set_head(project, ids["p1"])
    ids["s0"] = seal(repo, project, "s0", "s0", "a3")
    ids["p2"] = seal(repo, project, "p2")
    ids["z1"] = seal(repo, project, "z1", "b3", "a4")
    ids["z2"] = seal(repo, project, "z2", "b3", "a4")
    set_head(project, ids["p2"])
    return ids


def entry(spec_id, tip, count, agents):
    return {"spec_id": spec_id, "tip_seal": tip[:12], "seal_count": count, "agents": agents}


# ---- what is listed -----------------------------------------------------------


def test_fresh_repository_has_no_branches(repo):
    assert repo.diverged_branches() == []


def test_branches_off_the_main_line(repo, branches):
    # a2's chain runs through c1's seals before it meets the main line: they
    # count as its own. s0's head is an ancestor of HEAD: not diverged.
    assert repo.diverged_branches() == [
        entry("a2", branches["y1"], 3, ["a1", "a2"]),
        entry("b3", branches["z2"], 2, ["a4"]),
        entry("c1", branches["x2"], 2, ["a1", "a2"]),
    ]


def test_empty_head_counts_every_seal_of_each_chain(repo, project, branches):
    set_head(project, "")
    listed = {b["spec_id"]: b["seal_count"] for b in repo.diverged_branches()}
    assert listed == {"a2": 4, "b3": 5, "c1": 3, "s0": 2}


def test_a_branch_merged_into_the_main_line_is_no_longer_listed(repo, project, branches):
    set_head(project, branches["z2"])
    assert [b["spec_id"] for b in repo.diverged_branches()] == ["a2", "c1"]


def test_what_is_not_a_branch_is_skipped(repo, project, branches):
    expected = repo.diverged_branches()
    heads = heads_dir(project)
    off_line = branches["x1"]
    write(heads, "c1.0123456789abcdef.tmp", off_line)  # a writer's leftover
    write(heads, "blank", " \n\t")
    write(heads, "gone", off_line)  # its spec record was collected
    write(heads, "bad\x01name", off_line)  # no spec id can have this name
    os.mkdir(os.path.join(heads, "subdir"))
    os.symlink(os.path.join(heads, "c1"), os.path.join(heads, "link"))
    os.symlink("/nonexistent", os.path.join(heads, "dangling"))
    add_spec(project, "blank")
    assert repo.diverged_branches() == expected

    remove(project, ".zelk/specs/c1.json")
    assert [b["spec_id"] for b in repo.diverged_branches()] == ["a2", "b3"]


def test_no_heads_directory_lists_nothing(repo, project, branches):
    for name in os.listdir(heads_dir(project)):
        os.remove(os.path.join(heads_dir(project), name))
    os.rmdir(heads_dir(project))
    assert repo.diverged_branches() == []


# ---- failures -----------------------------------------------------------------


@pytest.mark.parametrize("damage, message", [
    (lambda p: remove(p, ".zelk/workspaces/main/HEAD"), "I/O error"),
    (lambda p: write(heads_dir(p), "c1", "e" * 64), "object not found: " + "e" * 64),
    # Only a full seal id can name a seal file.
    (lambda p: write(heads_dir(p), "c1", "abcd1234"), "object not found: abcd1234"),
    (lambda p: write(heads_dir(p), "c1", b"\xff\xfe"), "I/O error"),
])
def test_a_damaged_head_fails_the_call(repo, project, branches, damage, message):
    damage(project)
    with pytest.raises(_native.ZelkError, match=message):
        repo.diverged_branches()


def test_a_damaged_head_on_the_main_line_is_never_looked_at(repo, project, branches):
    # The head is on HEAD's chain, so the spec is not looked up at all.
    write(heads_dir(project), "no-such-spec", branches["p1"])
    assert len(repo.diverged_branches()) == 3


# ---- the interface ------------------------------------------------------------


def test_docstring_and_arguments(repo):
    method = _native.Repository.diverged_branches
    assert method.__doc__ == "Get diverged branch information for multi-agent convergence."
    with pytest.raises(TypeError):
        repo.diverged_branches("dict")
