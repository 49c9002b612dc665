"""Histories in which a path turns from a file into a folder or back on one
spec's line while the working tree holds the other spec's side, or holds
part of the turn already: the shapes the writers of the working tree are
tried on, each with the working tree a finished write leaves."""

import os

from project_files import edit, turn

SHARED = {"shared.py": "x = 1\n"}
FILE_A = {"a": "file a\n"}
FOLDER_A = {"a/b": "bee\n"}


def sealed_apart(repo, project, base, x_work, y_work):
    """Seals `base` as S0, adds specs X and Y, then seals X's work (agent
    "ax"), restores S0 and seals Y's work (agent "ay"): the working tree
    holds Y's side. Each work is a `turn` of the tree. Returns S0's id."""
    edit(project, base)
    s0 = repo.seal("S0")["id"]
    for spec_id in ("X", "Y"):
        repo.add_spec(id=spec_id, title=spec_id)
    turn(project, x_work)
    repo.seal("X's work", agent_id="ax", agent_type="agent", spec_id="X")
    repo.restore(s0)
    turn(project, y_work)
    repo.seal("Y's work", agent_id="ay", agent_type="agent", spec_id="Y")
    return s0


# (base, X's work, Y's work, the tree after the merge) of a two-spec merge:
# X changes shared.py, Y turns a file into a folder or back.
TWO_SPEC_TURNS = {
    "a file becomes a folder": ({**FILE_A, **SHARED}, {"shared.py": "x = 2\n"}, {"a": None, **FOLDER_A},
                                {"shared.py": "x = 2\n", **FOLDER_A}),
    "a folder becomes a file": ({**FOLDER_A, **SHARED}, {"shared.py": "x = 2\n"}, {"a/b": None, **FILE_A},
                                {"shared.py": "x = 2\n", **FILE_A}),
}

# The same for a seal-tree merge, where both specs turn the path: only
# the paths both changed are written, and the working tree holds Y's.
SEAL_TREE_TURNS = {
    "a file becomes a folder": ({**FILE_A, **SHARED}, {"a": None, **FOLDER_A}, {"a": None, "a/c": "cee\n"},
                                {"a/c": "cee\n", **SHARED}),
    "a folder becomes a file": ({**FOLDER_A, **SHARED}, {"a/b": None, **FILE_A}, {"a/b": None, **FILE_A},
                                {**FILE_A, **SHARED}),
}

# A restore from S2 to S1 over a file S2 tracks that the user removed by
# hand: (S1, S2, the file removed).
RESTORE_OVER_A_REMOVED_FILE = ({**FOLDER_A, "keep": "k\n"}, {**FILE_A, "keep": "k\n"}, "a")


def working_files(project, skipped=(".zelk", ".git", "remote")):
    """Every file of the project outside the `skipped` folders, with its
    text: temporary files included."""
    out = {}
    for base, dirs, names in os.walk(str(project)):
        dirs[:] = [d for d in dirs if d not in skipped]
        for name in names:
            rel = os.path.relpath(os.path.join(base, name), str(project))
            with open(os.path.join(base, name), "rb") as f:
                out[rel] = f.read().decode()
    return out


def working_folders(project, skipped=(".zelk", ".git", "remote")):
    """Every folder of the project outside the `skipped` ones."""
    out = set()
    for base, dirs, _ in os.walk(str(project)):
        dirs[:] = [d for d in dirs if d not in skipped]
        out.update(os.path.relpath(os.path.join(base, d), str(project)) for d in dirs)
    return out
