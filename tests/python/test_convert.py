"""Argument parsing, error mapping and result conversion shared by every
method, exercised through the methods that use them: the agent-type and
seal-status texts through `seal`, the error text through `open`, and
results (types, key order, awkward text) through the seal, list, state,
diff and storage methods."""

import json

import pytest

import _native
import processes
from _native import ZelkError
from project_files import snapshot, stored_seal, write


AGENT_TYPE_MESSAGE = "unknown agent type: '{}' (expected 'human' or 'agent')"
TASK_STATUS_MESSAGE = "unknown task status: '{}' (expected 'in-progress', 'complete', or 'blocked')"


@pytest.mark.parametrize(
    "given, stored",
    [("human", "human"), ("HUMAN", "human"), ("Human", "human"), ("agent", "agent"), ("aGeNt", "agent")],
)
def test_agent_type_accepted_in_any_case(repo, given, stored):
    result = repo.seal("work", agent_type=given, allow_empty=True)
    assert result["agent"]["agent_type"] == stored


@pytest.mark.parametrize(
    "given, shown",
    [
        ("robot", "robot"),
        ("ROBOT", "robot"),  # the message shows the lower-cased text
        (" human", " human"),  # no trimming
        ("human ", "human "),
        ("", ""),
        ("ÀGENT", "àgent"),  # full Unicode lower-casing
        ("HUMAİN", "humai\u0307n"),  # U+0130 lower-cases to two characters
        ("ΟΔΟΣ", "οδος"),  # a final sigma lower-cases to ς
    ],
)
def test_unknown_agent_type_message(repo, given, shown):
    # Nothing to seal: an accepted type would fail later with another message.
    with pytest.raises(ZelkError) as caught:
        repo.seal("work", agent_type=given)
    assert caught.value.args == (AGENT_TYPE_MESSAGE.format(shown),)


@pytest.mark.parametrize(
    "given, stored",
    [
        ("in-progress", "in-progress"),
        ("IN_PROGRESS", "in-progress"),
        ("InProgress", "in-progress"),
        ("Complete", "complete"),
        ("COMPLETED", "complete"),
        ("blocked", "blocked"),
    ],
)
def test_task_status_accepted_spellings(repo, given, stored):
    result = repo.seal("work", status=given, allow_empty=True)
    assert result["status"] == stored


@pytest.mark.parametrize(
    "given, shown",
    [
        ("pending", "pending"),  # a spec status, not a seal status
        ("Done", "done"),
        ("in progress", "in progress"),
        (" complete", " complete"),
        ("ÇOMPLETE", "çomplete"),
    ],
)
def test_unknown_task_status_message(repo, given, shown):
    with pytest.raises(ZelkError) as caught:
        repo.seal("work", status=given)
    assert caught.value.args == (TASK_STATUS_MESSAGE.format(shown),)


def test_agent_type_is_parsed_before_status(repo):
    with pytest.raises(ZelkError, match="unknown agent type"):
        repo.seal("work", agent_type="robot", status="done")


def test_core_error_text_is_raised_unchanged(project):
    with pytest.raises(ZelkError) as caught:
        _native.Repository.open(str(project))
    assert str(caught.value) == "not a zelk repository (missing .zelk/) \u2014 run `zelk init` to initialize"
    assert caught.value.args == (str(caught.value),)


@pytest.mark.parametrize(
    "call",
    [
        lambda project: _native.Repository.init(),
        lambda project: _native.Repository.init(5),
        lambda project: _native.Repository.init(str(project).encode()),
        lambda project: _native.Repository.init(None),
        lambda project: _native.Repository.init(str(project), str(project)),
        lambda project: _native.Repository.init(root=str(project)),
    ],
    ids=["missing", "int", "bytes", "none", "too-many", "unknown-keyword"],
)
def test_wrong_arguments_raise_type_error_before_any_work(project, call):
    with pytest.raises(TypeError):
        call(project)
    assert not (project / ".zelk").exists()


def test_method_without_parameters_refuses_arguments(repo):
    with pytest.raises(TypeError):
        repo.state(1)



# ---- results as Python values ------------------------------------------------


def same_values(got, expected):
    """Equal with the same type at every level and the same key order: in
    Python 1 == 1.0 == True, so == alone would let a wrong type through."""
    if type(got) is not type(expected):
        return False
    if isinstance(got, dict):
        return list(got) == list(expected) and all(same_values(got[k], expected[k]) for k in got)
    if isinstance(got, list):
        return len(got) == len(expected) and all(same_values(g, e) for g, e in zip(got, expected))
    return got == expected


# Texts whose escaping could go wrong on the way into Python.
AWKWARD_TEXTS = [
    'quote " and backslash \\ and slash /',
    "controls \x01\x08\x0b\x1f and delete \x7f",  # every one but NUL, which sealing refuses
    "line\nfeed, tab\t, return\r",
    "separators \u2028\u2029",
    "\ufeffmark first",
    "wide \U0001F600, accented \u00e9, combining e\u0301",
    "null",
    "NaN",
    "[1, 2]",
]


def test_text_in_seals_reaches_python_exactly(repo, project):
    ids = [repo.seal(text, allow_empty=True)["id"] for text in AWKWARD_TEXTS]
    stored = [stored_seal(project, seal_id) for seal_id in reversed(ids)]
    assert [seal["summary"] for seal in stored] == list(reversed(AWKWARD_TEXTS))
    assert same_values(repo.log(), stored)
    assert same_values(repo.log_all(), stored)
    assert same_values(repo.get_seal(ids[0]), stored[-1])


@pytest.mark.parametrize("passed, failed, linted", [(0, None, False), (2 ** 32 - 1, 0, True), (None, None, True)])
def test_numbers_and_literals_keep_their_types(repo, passed, failed, linted):
    sealed = repo.seal("work", tests_passed=passed, tests_failed=failed, linted=linted, allow_empty=True)
    expected = {"tests_passed": passed, "tests_failed": failed, "linted": linted}
    assert same_values(sealed["verification"], expected)
    assert same_values(repo.log()[0]["verification"], expected)
    assert sealed["parent"] is None and sealed["spec_id"] is None


def test_whole_floats_stay_floats(repo, project):
    # An empty store's ratio is exactly 1.0: written as "1" it would come
    # back as an int.
    ratio = repo.storage_report()["compression"]["compression_ratio"]
    assert type(ratio) is float and ratio == 1.0
    write(project, "a.txt", "some text\n" * 50)
    repo.seal("work")
    ratio = repo.storage_report()["compression"]["compression_ratio"]
    assert type(ratio) is float and ratio > 1.0


AWKWARD_NAMES = ["tab\there.txt", 'quote"and\\back.txt', "ctl\x01.txt", "wide\U0001F600.txt", "sp ace.txt",
                 "\u00e9t\u00e9.txt"]


def test_paths_in_state_and_diff_reach_python_exactly(repo, project):
    for name in AWKWARD_NAMES:
        write(project, name, name + "\n")
    assert sorted(change["path"] for change in repo.state()["changes"]) == sorted(AWKWARD_NAMES)
    diff = repo.diff()
    assert sorted(f["path"] for f in diff["files"]) == sorted(AWKWARD_NAMES)
    assert sorted(f["hunks"][0]["lines"][0]["content"] for f in diff["files"]) == sorted(AWKWARD_NAMES)


# ---- paths holding a NUL --------------------------------------------------

# Every argument that names a path, with `P` standing for it. The system
# calls read a path only up to its NUL: cut there, "a\0b" names "a", where
# a call once wrote a workspace and then looped for ever on a temporary
# name the cut path had taken. So each call runs in a process of its own,
# under a time limit.
PATH_CALLS = {
    "init": "Repository.init(P)",
    "open": "Repository.open(P)",
    "install": "Repository.install(P)",
    "remote_init": "Repository.remote_init(P)",
    "remote_add": "repo.remote_add('far', P)",
    "create_workspace": "repo.create_workspace('wn', path=P)",
    "seal": "repo.seal('selected', paths=['x.txt', P])",
    "diff": "repo.diff(file=P)",
    "detect_frameworks": "_native.detect_frameworks(P)",
    "install_hooks": "_native.install_hooks(P)",
    "generate_skills": "_native.generate_skills(P)",
    "remove_skills": "_native.remove_skills(P)",
}

NUL_CALL = """
import json, os, sys
import _native
from _native import Repository
os.chdir(sys.argv[1])
repo = Repository.open(sys.argv[1])  # which records the opening: then the files are listed
print("opened", flush=True)
sys.stdin.readline()
P = json.loads(sys.argv[2])
try:
    {call}
except _native.ZelkError as err:
    print(err)
"""


@pytest.mark.parametrize("place", ["relative", "inside", "outside"])
@pytest.mark.parametrize("method", list(PATH_CALLS))
def test_a_path_holding_a_nul_is_refused_before_any_write(repo, project, tmp_path, method, place):
    # What the cut path would name is there to be written into: "a" in the
    # project (also the process's working directory) and outside it, and
    # the indicators that make the agent-tool calls write.
    outside = tmp_path / "outside"
    for root in (project, outside):
        write(root, "a/kept.txt", "kept\n")
    write(project, "CLAUDE.md", "# notes\n")
    write(project, ".claude/skills/zelk-context/SKILL.md", "skill\n")
    write(project, "x.txt", "unsealed\n")
    repo.seal("first", paths=["a"])
    path = {"relative": "a\0b", "inside": f"{project}/a\0b", "outside": f"{outside}/a\0b"}[place]
    child = processes.start_python(NUL_CALL.format(call=PATH_CALLS[method]), str(project), json.dumps(path))
    assert child.stdout.readline() == "opened\n"
    before = snapshot(tmp_path)
    assert processes.finish(child, method) == "invalid input: path contains a NUL character\n"
    assert snapshot(tmp_path) == before

