"""The agent-tool detection module function."""

import pytest

import _native


@pytest.mark.parametrize(
    "files, dirs, expected",
    [
        ([], [], [("claude-code", False, []), ("codex", False, [])]),
        (["CLAUDE.md", "AGENTS.md"], [".claude", ".codex"],
         [("claude-code", True, ["CLAUDE.md", ".claude/"]), ("codex", True, [".codex/", "AGENTS.md"])]),
        ([".claude"], ["AGENTS.md"], [("claude-code", False, []), ("codex", True, ["AGENTS.md"])]),
    ],
)
def test_detect_frameworks(project, files, dirs, expected):
    for name in files:
        (project / name).write_text("x")
    for name in dirs:
        (project / name).mkdir()
    found = _native.detect_frameworks(str(project))
    assert found == [
        {"framework": f, "detected": d, "indicators": i} for f, d, i in expected
    ]
    assert [list(record) for record in found] == [["framework", "detected", "indicators"]] * 2


def test_detect_frameworks_relative_path_and_argument_checks(project, monkeypatch):
    (project / "CLAUDE.md").write_text("x")
    monkeypatch.chdir(project.parent)
    assert _native.detect_frameworks(project.name)[0]["indicators"] == ["CLAUDE.md"]
    for bad in (b"path", None, 3):
        with pytest.raises(TypeError):
            _native.detect_frameworks(bad)
    assert _native.detect_frameworks.__doc__ == "Detect agent frameworks in a project directory."
