"""Argument parsing and error mapping shared by every method, exercised
through the methods that use them: the agent-type and seal-status texts
through `seal`, the error text through `open`."""

import pytest

import _native
from _native import ZelkError


def require(method):
    if not hasattr(_native.Repository, method):
        pytest.skip(f"Repository.{method} is not registered yet")


AGENT_TYPE_MESSAGE = "unknown agent type: '{}' (expected 'human' or 'agent')"
TASK_STATUS_MESSAGE = "unknown task status: '{}' (expected 'in-progress', 'complete', or 'blocked')"


@pytest.mark.parametrize(
    "given, stored",
    [("human", "human"), ("HUMAN", "human"), ("Human", "human"), ("agent", "agent"), ("aGeNt", "agent")],
)
def test_agent_type_accepted_in_any_case(repo, given, stored):
    require("seal")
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
    require("seal")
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
    require("seal")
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
    require("seal")
    with pytest.raises(ZelkError) as caught:
        repo.seal("work", status=given)
    assert caught.value.args == (TASK_STATUS_MESSAGE.format(shown),)


def test_agent_type_is_parsed_before_status(repo):
    require("seal")
    with pytest.raises(ZelkError, match="unknown agent type"):
        repo.seal("work", agent_type="robot", status="done")


def test_core_error_text_is_raised_unchanged(project):
    require("open")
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
    require("init")
    with pytest.raises(TypeError):
        call(project)
    assert not (project / ".zelk").exists()


def test_method_without_parameters_refuses_arguments(repo):
    require("state")
    with pytest.raises(TypeError):
        repo.state(1)

