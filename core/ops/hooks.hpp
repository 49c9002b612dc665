// Integration with the agent tools a project is worked on with: which tools
// a project is set up for, the `.zelk/` entry of `.gitignore`, and the one
// section of a hand-edited instruction file (CLAUDE.md, AGENTS.md) that this
// system owns, kept between two marker lines so that updating it never
// touches what people wrote around it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.hpp"

namespace zelk::hooks {

enum class AgentFramework { ClaudeCode, Codex, Custom };

std::string_view to_string(AgentFramework framework);  // "claude-code", "codex", "custom"

struct FrameworkDetection {
  AgentFramework framework = AgentFramework::Custom;
  bool detected = false;
  std::vector<std::string> indicators;  // in the fixed order of detection
  bool operator==(const FrameworkDetection&) const = default;
  json::Value to_json() const;
};

// What one integration wrote; paths relative to the project root. The
// warnings (left out of the serialized form when empty) name instruction
// files left unchanged because they are links leading out of the project.
struct HookResult {
  AgentFramework framework = AgentFramework::Custom;
  std::vector<std::string> files_created;
  std::vector<std::string> files_updated;
  std::vector<std::string> warnings;
  bool operator==(const HookResult&) const = default;
  json::Value to_json() const;
};

inline constexpr std::string_view kBeginMarker = "<!-- BEGIN ZELK CONFIGURATION \u2014 managed by zelk init -->";
inline constexpr std::string_view kEndMarker = "<!-- END ZELK CONFIGURATION -->";

// Two records, Claude Code ("CLAUDE.md" exists, ".claude" is a directory)
// then Codex (".codex" is a directory, "AGENTS.md" exists). A path whose
// metadata cannot be read is absent; it writes nothing and fails only for a
// root holding a NUL (fsutil::check_no_nul).
std::vector<FrameworkDetection> detect_frameworks(const std::filesystem::path& root);

// Adds ".zelk/" to `<root>/.gitignore` unless a line already holds it
// (white space around it ignored); true when the file was written. A
// `.gitignore` that is a link is followed like an instruction file (see
// update_managed_section); one leading out of the project is left
// unchanged with a notice.
bool append_gitignore(const std::filesystem::path& root);

// The marker lines around `section_text` with its trailing white space
// removed, each line ended by "\n".
std::string managed_block(std::string_view section_text);

// `text` with its first marked section replaced by `block`, later marked
// sections removed, lines ended by "\n" (the "\r" characters ending a
// line dropped, the last line's included). A marked section runs from a
// line holding the begin marker to the next line holding a marker, which
// must be the end marker. Before the block, a begin marker whose section is
// never closed and an end marker outside a section are ordinary lines and
// stay; after it such a stray marker line goes (its text outside sections
// stays), so that no two of them can come to enclose kept text. A second
// replacement therefore changes nothing, and no text outside a closed
// section is lost but those marker lines.
std::string replace_marked_section(std::string_view text, std::string_view block);

// A line "## Zelk", or one starting "## Zelk " or "## Zelk\t".
bool has_legacy_zelk_heading(std::string_view text);

// `text` without its legacy sections (the heading up to the next "## "
// line), trailing white space removed, ending with one "\n" unless empty.
std::string remove_zelk_section(std::string_view text);

// How an integration joins an instruction file without a marked section or
// legacy heading to its block; each tool's file has its own layout.
using AppendFn = std::function<std::string(std::string_view old_text, std::string_view block)>;

// The new content of an instruction file holding `old_text` whose managed
// section is to be `block`: its marked section replaced when it has a
// closed one; else, when it holds no begin marker at all, its legacy
// section replaced (the rest, an empty line, the block); else the block
// added through `append` (an unclosed section stays as it was). None when
// the content would not change.
std::optional<std::string> update_section_text(std::string_view old_text, std::string_view block,
                                               const AppendFn& append);

// Keeps the managed section of `<root>/<name>` at `section_text`: creates
// the file, or rewrites it as update_section_text says; records `name` as
// created or updated in `result` when the file changed. Every read and
// write goes through the working tree's guard. A file that is a symbolic
// link (one instruction file linking to another is a common set-up) is
// updated at its target when that is a file of the project outside
// `.zelk/` and `.git/`; a link leading elsewhere, or nowhere, is left as it
// is with a warning in `result`. Read and write errors are ZelkError::Io.
void update_managed_section(const std::filesystem::path& root, const std::string& name,
                            std::string_view section_text, const AppendFn& append, HookResult& result);

// Claude Code: the managed section of CLAUDE.md, the slash commands and the
// skills, then three additions to `.claude/settings.json`, each made only
// when missing and never removing anything: permissions for the tool, a
// standing instruction, and session hooks that print a reminder and the
// project context. An error of the first three ends the hook; a settings
// step that fails (an unreadable or unparsable file, a member of another
// type) prints its warning on standard error, leaves the file untouched,
// and the next step runs.
HookResult hook_claude_code(const std::filesystem::path& root);

// Codex: the managed section of AGENTS.md.
HookResult hook_codex(const std::filesystem::path& root);

// Any other agent: `.zelk/AGENT_INSTRUCTIONS.md` written whole when it
// differs from the document (local edits are overwritten); nothing when
// the project has no `.zelk` directory.
HookResult hook_generic(const std::filesystem::path& root);

// Every integration for the tools detected (Claude Code, then Codex), the
// generic one (its result kept only when it wrote a file or carries a
// warning), then the `.gitignore` entry. A root holding a NUL is refused
// before anything is written (fsutil::check_no_nul); after that the first
// error ends it, and what was written stays.
std::vector<HookResult> install_hooks(const std::filesystem::path& root);

// How a session hook names the tool: the first executable regular file
// "zelk" in the directories of `search_path` (the syntax of PATH: entries
// separated by ":", an empty one the current directory), as one word for a
// POSIX shell: as it is when made of letters, digits and "/._+-" only,
// single-quoted otherwise. "zelk" when nothing is found or when the path
// holds a control character or is not valid UTF-8.
std::string tool_path(std::optional<std::string_view> search_path);

// The command of the session hooks, running the tool at `tool` (a shell word).
std::string hook_command(std::string_view tool);

}  // namespace zelk::hooks
