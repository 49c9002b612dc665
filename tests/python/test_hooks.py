"""The agent-tool module functions: detection, installation of every
detected integration, and the skills."""

import json
import os

import pytest

import _native
from _native import ZelkError
from project_files import read, snapshot, write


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


# ---- install_hooks, generate_skills, remove_skills -----------------------------

RESULT_KEYS = ["framework", "files_created", "files_updated"]


@pytest.fixture
def no_tool_on_path(monkeypatch):
    monkeypatch.setenv("PATH", "/nonexistent")


def test_install_hooks_sets_up_every_detected_tool_once(project, no_tool_on_path):
    write(project, "CLAUDE.md", "# Notes\n")
    write(project, "AGENTS.md", "# Agents\n")
    _native.Repository.init(str(project))
    first = _native.install_hooks(str(project))
    assert [r["framework"] for r in first] == ["claude-code", "codex", "custom"]
    assert [list(r) for r in first] == [RESULT_KEYS] * 3
    assert first[0]["files_updated"] == ["CLAUDE.md"]
    assert first[0]["files_created"][-2:] == [".claude/skills/zelk-*/ (21 skills, auto-invoke enabled)",
                                              ".claude/settings.json"]
    assert first[1] == {"framework": "codex", "files_created": [], "files_updated": ["AGENTS.md"]}
    assert first[2] == {"framework": "custom", "files_created": [".zelk/AGENT_INSTRUCTIONS.md"],
                        "files_updated": []}
    assert read(project, ".gitignore") == "# Zelk version control state\n.zelk/\n"

    before = snapshot(project)
    again = _native.install_hooks(str(project))
    assert again == [{"framework": f, "files_created": [], "files_updated": []} for f in ("claude-code", "codex")]
    assert snapshot(project) == before


def test_install_hooks_without_tools_or_store(project, monkeypatch):
    monkeypatch.chdir(project.parent)
    assert _native.install_hooks(project.name) == []
    assert sorted(os.listdir(str(project))) == [".gitignore"]
    for bad in (b"path", None, 3):
        with pytest.raises(TypeError):
            _native.install_hooks(bad)
    assert _native.install_hooks.__doc__ == "Install zelk hooks for all detected agent frameworks."


def test_settings_warnings_reach_python_stderr_and_leave_the_file(project, capsys, no_tool_on_path):
    write(project, ".claude/settings.json", "{broken")
    result = _native.install_hooks(str(project))
    assert ".claude/settings.json" not in result[0]["files_created"] + result[0]["files_updated"]
    assert read(project, ".claude/settings.json") == "{broken"
    err = capsys.readouterr().err.splitlines()
    assert [line.split(": JSON error")[0] for line in err] == [
        "warning: could not configure Claude Code permissions",
        "warning: could not add Claude Code instruction",
        "warning: could not add Claude Code hook",
    ]


def test_hook_command_names_the_tool_found_on_path(project, monkeypatch, tmp_path):
    tools = tmp_path / "my tools"
    tools.mkdir()
    write(tools, "zelk", "#!/bin/sh\n")
    os.chmod(str(tools / "zelk"), 0o755)
    monkeypatch.setenv("PATH", "/nonexistent:" + str(tools))
    (project / ".claude").mkdir()
    _native.install_hooks(str(project))
    settings = json.loads(read(project, ".claude/settings.json"))
    command = settings["hooks"]["SessionStart"][0]["hooks"][0]["command"]
    assert command.endswith("&& '%s/zelk' context 2>/dev/null || true" % tools)


def test_instruction_file_linked_out_of_the_project_is_reported(project, tmp_path, no_tool_on_path):
    outside = tmp_path / "shared-agents.md"
    outside.write_text("shared\n")
    os.symlink(str(outside), str(project / "AGENTS.md"))
    result = _native.install_hooks(str(project))
    assert result == [{
        "framework": "codex", "files_created": [], "files_updated": [],
        "warnings": ["AGENTS.md is a symbolic link leading outside the project; left unchanged"],
    }]
    assert outside.read_text() == "shared\n"
    assert os.path.islink(str(project / "AGENTS.md"))


def test_linked_claude_directory_raises_path_traversal(project, tmp_path, no_tool_on_path):
    shared = tmp_path / "shared"
    shared.mkdir()
    os.symlink(str(shared), str(project / ".claude"))
    with pytest.raises(ZelkError, match=r"^path rejected \(traversal\): \.claude/"):
        _native.install_hooks(str(project))
    assert os.listdir(str(shared)) == []


@pytest.mark.parametrize("in_the_way, message", [
    ("CLAUDE.md/", r"CLAUDE\.md: not a regular file"),
    (".gitignore/", r"\.gitignore: not a regular file"),
    (".claude/commands", r"\.claude/commands/[a-z-]+\.md: Not a directory"),
    (".claude/skills/zelk-seal", r"\.claude/skills/zelk-seal/SKILL\.md: Not a directory"),
])
def test_install_hooks_errors_name_the_file(project, no_tool_on_path, in_the_way, message):
    (project / ".claude").mkdir()
    if in_the_way.endswith("/"):
        (project / in_the_way).mkdir()
    else:
        write(project, in_the_way, "")
    with pytest.raises(ZelkError, match="^I/O error: " + message + "$"):
        _native.install_hooks(str(project))


def test_generate_and_remove_skills(project):
    assert _native.generate_skills(str(project)) == {"created": 21, "updated": 0, "skipped": 0}
    assert list(_native.generate_skills(str(project))) == ["created", "updated", "skipped"]
    write(project, ".claude/skills/zelk-custom/SKILL.md", "a person's own\n")
    write(project, ".claude/skills/my-skill/SKILL.md", "mine\n")
    removed = _native.remove_skills(str(project))
    assert removed[:3] == ["zelk-context", "zelk-seal", "zelk-spec-done"]
    assert len(removed) == 21 and "zelk-custom" not in removed
    assert sorted(os.listdir(str(project / ".claude/skills"))) == ["my-skill", "zelk-custom"]
    assert _native.remove_skills(str(project)) == []
    assert _native.remove_skills(str(project / "missing")) == []
    assert _native.generate_skills.__doc__ == "Generate zelk skill directories in `.claude/skills/`."
    assert _native.remove_skills.__doc__ == (
        "Remove zelk skill directories from `.claude/skills/`.\nReturns a list of removed skill directory names.")
    for function in (_native.generate_skills, _native.remove_skills):
        with pytest.raises(TypeError):
            function(b"path")


def test_generate_skills_failure_raises_zelk_error(project):
    write(project, ".claude", "a file where the directory belongs")
    with pytest.raises(ZelkError, match="^I/O error: "):
        _native.generate_skills(str(project))
