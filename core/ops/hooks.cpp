#include "core/ops/hooks.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ignore.hpp"
#include "core/base/json.hpp"
#include "core/base/notice.hpp"
#include "core/base/text.hpp"
#include "core/line/lines.hpp"
#include "core/ops/instructions.hpp"
#include "core/ops/skills.hpp"
#include "core/ops/slash_commands.hpp"
#include "core/store/layout.hpp"
#include "core/worktree/worktree.hpp"

namespace zelk::hooks {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGitignoreEntry = ".zelk/";
constexpr std::string_view kGenericFile = ".zelk/AGENT_INSTRUCTIONS.md";
constexpr std::string_view kSettingsFile = ".claude/settings.json";

// What the settings of Claude Code get: permissions for the tool, one
// standing instruction (recognized by its marker phrase), and a session
// hook on each event (recognized by the context command it runs).
constexpr std::array<std::string_view, 2> kPermissions = {"Bash(zelk *)", "mcp__zelk__*"};
constexpr std::string_view kInstructionPhrase = "zelk for version control";
constexpr std::string_view kInstruction =
    "MANDATORY: This project uses zelk for version control. You MUST follow this workflow \u2014 it is not "
    "optional. 1) BEFORE starting any work, run `zelk context` to check project state. 2) If no spec is assigned "
    "to you, create one: `zelk spec add \"brief description of your task\"`. 3) AFTER each meaningful unit of "
    "work, run `zelk seal -s '<summary>'` to checkpoint (auto-scoped to your spec). 4) When your task is "
    "complete, run `zelk spec done` BEFORE reporting results (auto-scoped to your spec). Your task is NOT "
    "complete until you have sealed your work. NEVER run `git commit`, `git add`, `git push`, or `zelk finish` "
    "\u2014 the user handles git.";
constexpr std::array<std::string_view, 2> kHookEvents = {"SessionStart", "UserPromptSubmit"};
constexpr std::string_view kContextCommand = "zelk context";
constexpr std::string_view kHookGreeting =
    "echo '## Zelk VCS Active' && echo 'This project uses zelk for version control.' && echo 'Your FIRST "
    "action: create or claim a spec for your task.' && echo '  - If unclaimed specs exist below, claim one: zelk "
    "spec claim <id>' && echo '  - If none match your task, create one: zelk spec add \"brief task "
    "description\"' && echo '' && ";
constexpr std::string_view kToolName = "zelk";

// Anything the file system reports metadata for; any failure is absence.
bool has_metadata(const fs::path& path) {
  struct stat metadata {};
  return ::stat(path.c_str(), &metadata) == 0;
}

bool is_dir(const fs::path& path) {
  struct stat metadata {};
  return ::stat(path.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode);
}

// The lines of `text` as every line algorithm cuts them, each without any
// carriage returns it ends with, the last line's too: each line is written
// back ended by a plain "\n", and a kept "\r" would become a "\r\n" that
// the next update drops, so the file would change on every update.
std::vector<std::string_view> lines_without_returns(std::string_view text) {
  std::vector<std::string_view> lines = diff::split_lines(text);
  for (std::string_view& line : lines) {
    while (line.ends_with('\r')) line.remove_suffix(1);
  }
  return lines;
}

bool holds(std::string_view line, std::string_view marker) { return line.find(marker) != std::string_view::npos; }

bool holds_marker(std::string_view line) { return holds(line, kBeginMarker) || holds(line, kEndMarker); }

// For each line, whether it opens a closed marked section: it holds the
// begin marker, and the next line holding a marker holds the end marker.
std::vector<bool> section_openings(const std::vector<std::string_view>& lines) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<bool> opens(lines.size(), false);
  std::size_t open_begin = kNone;  // the last begin line not yet followed by a marker line
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (holds(lines[i], kBeginMarker)) {
      open_begin = i;
    } else if (holds(lines[i], kEndMarker)) {
      if (open_begin != kNone) opens[open_begin] = true;
      open_begin = kNone;
    }
  }
  return opens;
}

bool has_closed_section(std::string_view text) {
  const std::vector<bool> opens = section_openings(lines_without_returns(text));
  return std::find(opens.begin(), opens.end(), true) != opens.end();
}

bool is_legacy_heading(std::string_view line) {
  return line == "## Zelk" || line.starts_with("## Zelk ") || line.starts_with("## Zelk\t");
}

// The path, relative to the root, at which the hand-edited project file
// `name` is read and written: the name itself, or the target of a link at
// it when that target is a file of the project outside `.zelk/` and
// `.git/`. Otherwise none, with `warning` telling why the file stays as it
// is: a link is never replaced by a plain file, nor written through to a
// place outside the project.
std::optional<std::string> followed_path(const fs::path& root, const std::string& name, std::string& warning) {
  struct stat metadata {};
  if (::lstat((root / name).c_str(), &metadata) != 0 || !S_ISLNK(metadata.st_mode)) return name;
  const auto left_unchanged = [&](std::string_view why) {
    warning = fmt::format("{} is a symbolic link {}; left unchanged", name, why);
    return std::nullopt;
  };
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return left_unchanged("whose project cannot be resolved");
  const fs::path target = fs::canonical(root / name, ec);
  if (ec) return left_unchanged("to a missing file");
  const std::optional<fs::path> relative = fsutil::relative_within(target, base);
  if (!relative || *relative == ".") return left_unchanged("leading outside the project");
  if (const std::optional<std::string_view> reserved = layout::reserved_dir(relative->native())) {
    return left_unchanged(fmt::format("leading into {}/", *reserved));
  }
  return relative->native();
}

// A regular file, links followed, that this process may execute.
bool is_executable_file(const std::string& path) {
  struct stat metadata {};
  return ::stat(path.c_str(), &metadata) == 0 && S_ISREG(metadata.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool is_plain_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._+-").find(c) != std::string_view::npos;
}

// `path` as one word of a POSIX shell command stored in a settings file; the
// plain tool name when the path cannot be stored safely as text.
std::string shell_word(std::string_view path) {
  const bool has_control = std::any_of(path.begin(), path.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (has_control || !text::is_valid_utf8(path)) return std::string(kToolName);
  if (std::all_of(path.begin(), path.end(), is_plain_word_char)) return std::string(path);
  std::string word = "'";
  for (const char c : path) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

// Reads the instruction file `name` (through a link into the project, see
// followed_path), and writes what `rewrite` makes of its content, or `fresh`
// when it does not exist; records the change in `result`. `area` says
// whether the file may lie in `.zelk/`.
void update_instruction_file(const fs::path& root, const std::string& name, worktree::Area area,
                             std::string_view fresh, HookResult& result,
                             const std::function<std::optional<std::string>(std::string_view)>& rewrite) {
  std::string warning;
  const std::optional<std::string> file = followed_path(root, name, warning);
  if (!file) {
    result.warnings.push_back(warning);
    return;
  }
  const std::optional<std::string> old_text = worktree::read_file(root, *file, area);
  if (!old_text) {
    worktree::replace_file(root, *file, fresh, area);
    result.files_created.push_back(name);
    return;
  }
  const std::optional<std::string> new_text = rewrite(*old_text);
  if (!new_text) return;
  worktree::replace_file(root, *file, *new_text, area);
  result.files_updated.push_back(name);
}

// The settings document of Claude Code as it is on disk now, and whether
// the file was there. A file that does not parse as one JSON object fails
// the step, so that it is never overwritten.
struct Settings {
  json::Value document = json::Value::object();
  bool existed = false;
};

Settings load_settings(const fs::path& root) {
  const std::optional<std::string> text = worktree::read_file(root, kSettingsFile);
  if (!text) return {};
  Settings settings{json::parse_strict(*text), true};
  if (!settings.document.is_object()) {
    throw ZelkError(ErrorKind::Other, fmt::format("{} does not hold a JSON object", kSettingsFile));
  }
  return settings;
}

void save_settings(const fs::path& root, const json::Value& document) {
  worktree::replace_file(root, kSettingsFile, json::write_pretty(document) + "\n");
}

// The member `key` of `object`, added as `empty` when missing; a member of
// another type than `empty` is a person's own and fails the step.
json::Value& member(json::Value& object, const std::string& key, json::Value empty) {
  const auto found = object.find(key);
  if (found == object.end()) return object[key] = std::move(empty);
  if (found->type() != empty.type()) {
    throw ZelkError(ErrorKind::Other, fmt::format("`{}` in {} is not {}", key, kSettingsFile,
                                                  empty.is_object() ? "an object" : "an array"));
  }
  return *found;
}

bool holds_string(const json::Value& list, std::string_view wanted) {
  return std::any_of(list.begin(), list.end(), [&](const json::Value& item) {
    return item.is_string() && item.get_ref<const std::string&>() == wanted;
  });
}

// Runs one settings step; its failure is a warning, never the hook's error.
void settings_step(std::string_view what, const std::function<void()>& step) {
  try {
    step();
  } catch (const ZelkError& err) {
    notice(fmt::format("warning: could not {}: {}", what, err.display()));
  }
}

void add_permissions(const fs::path& root, HookResult& result) {
  Settings settings = load_settings(root);
  json::Value& allow =
      member(member(settings.document, "permissions", json::Value::object()), "allow", json::Value::array());
  bool appended = false;
  for (const std::string_view permission : kPermissions) {
    if (holds_string(allow, permission)) continue;
    allow.push_back(permission);
    appended = true;
  }
  if (!appended) return;
  save_settings(root, settings.document);
  (settings.existed ? result.files_updated : result.files_created).emplace_back(kSettingsFile);
}

void add_instruction(const fs::path& root) {
  Settings settings = load_settings(root);
  json::Value& list = member(settings.document, "instructions", json::Value::array());
  const bool present = std::any_of(list.begin(), list.end(), [](const json::Value& item) {
    return item.is_string() && holds(item.get_ref<const std::string&>(), kInstructionPhrase);
  });
  if (present) return;
  list.push_back(kInstruction);
  save_settings(root, settings.document);
}

// Whether some entry of an event already has a hook whose command runs the
// context command.
bool runs_context(const json::Value& entries) {
  for (const json::Value& entry : entries) {
    if (!entry.is_object()) continue;
    const auto hooks = entry.find("hooks");
    if (hooks == entry.end() || !hooks->is_array()) continue;
    for (const json::Value& hook : *hooks) {
      if (!hook.is_object()) continue;
      const auto command = hook.find("command");
      if (command == hook.end() || !command->is_string()) continue;
      if (holds(command->get_ref<const std::string&>(), kContextCommand)) return true;
    }
  }
  return false;
}

json::Value hook_entry(const std::string& command) {
  json::Value hook = json::Value::object();
  hook["type"] = "command";
  hook["command"] = command;
  hook["timeout"] = 10;
  json::Value entry = json::Value::object();
  entry["hooks"] = json::Value::array({hook});
  return entry;
}

void add_session_hooks(const fs::path& root) {
  Settings settings = load_settings(root);
  json::Value& document = settings.document;
  if (!document.contains("hooks")) document["hooks"] = json::Value::object();
  json::Value& hooks = document["hooks"];
  if (!hooks.is_object()) return;  // a person's own layout: left alone
  const char* search_path = std::getenv("PATH");
  const std::string command =
      hook_command(tool_path(search_path == nullptr ? std::nullopt : std::optional<std::string_view>(search_path)));
  bool appended = false;
  for (const std::string_view event : kHookEvents) {
    const std::string key(event);
    if (!hooks.contains(key)) hooks[key] = json::Value::array();
    json::Value& entries = hooks[key];
    if (!entries.is_array() || runs_context(entries)) continue;
    entries.push_back(hook_entry(command));
    appended = true;
  }
  if (appended) save_settings(root, document);
}

// An instruction file's own text, a separator line "---" between empty
// lines, then the managed block.
std::string after_separator(std::string_view kept, std::string_view block) {
  return fmt::format("{}\n\n---\n\n{}", kept, block);
}

json::Value string_list(const std::vector<std::string>& list) {
  json::Value out = json::Value::array();
  for (const std::string& item : list) out.push_back(item);
  return out;
}

}  // namespace

std::string_view to_string(AgentFramework framework) {
  switch (framework) {
    case AgentFramework::ClaudeCode: return "claude-code";
    case AgentFramework::Codex: return "codex";
    case AgentFramework::Custom: break;
  }
  return "custom";
}

json::Value FrameworkDetection::to_json() const {
  json::Value v = json::Value::object();
  v["framework"] = to_string(framework);
  v["detected"] = detected;
  v["indicators"] = string_list(indicators);
  return v;
}

json::Value HookResult::to_json() const {
  json::Value v = json::Value::object();
  v["framework"] = to_string(framework);
  v["files_created"] = string_list(files_created);
  v["files_updated"] = string_list(files_updated);
  if (!warnings.empty()) v["warnings"] = string_list(warnings);
  return v;
}

std::vector<FrameworkDetection> detect_frameworks(const fs::path& root) {
  fsutil::check_no_nul(root);
  FrameworkDetection claude{AgentFramework::ClaudeCode, false, {}};
  if (has_metadata(root / "CLAUDE.md")) claude.indicators.emplace_back("CLAUDE.md");
  if (is_dir(root / ".claude")) claude.indicators.emplace_back(".claude/");
  FrameworkDetection codex{AgentFramework::Codex, false, {}};
  if (is_dir(root / ".codex")) codex.indicators.emplace_back(".codex/");
  if (has_metadata(root / "AGENTS.md")) codex.indicators.emplace_back("AGENTS.md");
  claude.detected = !claude.indicators.empty();
  codex.detected = !codex.indicators.empty();
  return {claude, codex};
}

bool append_gitignore(const fs::path& root) {
  std::string warning;
  const std::optional<std::string> file = followed_path(root, ".gitignore", warning);
  if (!file) {
    notice(fmt::format("warning: {}", warning));
    return false;
  }
  const std::optional<std::string> text =
      ignore::gitignore_with_entry(worktree::read_file(root, *file), "# Zelk version control state", kGitignoreEntry);
  if (!text) return false;
  worktree::replace_file(root, *file, *text);
  return true;
}

std::string managed_block(std::string_view section_text) {
  return fmt::format("{}\n{}\n{}\n", kBeginMarker, text::trim_end(section_text), kEndMarker);
}

std::string replace_marked_section(std::string_view text, std::string_view block) {
  const std::vector<std::string_view> lines = lines_without_returns(text);
  const std::vector<bool> opens = section_openings(lines);
  std::string out;
  bool inside = false;
  bool inserted = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (opens[i]) {
      if (!inserted) {
        out.append(text::trim_end(block)).push_back('\n');
        inserted = true;
      }
      inside = true;
    } else if (inside) {
      inside = !holds(lines[i], kEndMarker);  // the end marker line goes with its section
    } else if (!inserted || !holds_marker(lines[i])) {
      out.append(lines[i]).push_back('\n');
    }
    // A stray marker line after the block goes: with the sections between
    // them removed, an unclosed begin marker and a later stray end marker
    // would close a section of kept text, which the next update would take.
  }
  return out;
}

bool has_legacy_zelk_heading(std::string_view text) {
  for (const std::string_view line : lines_without_returns(text)) {
    if (is_legacy_heading(line)) return true;
  }
  return false;
}

std::string remove_zelk_section(std::string_view text) {
  std::string out;
  bool inside = false;
  for (const std::string_view line : lines_without_returns(text)) {
    if (is_legacy_heading(line)) {
      inside = true;
    } else if (inside && !line.starts_with("## ")) {
      continue;
    } else {
      out.append(line).push_back('\n');
      inside = false;
    }
  }
  std::string trimmed(text::trim_end(out));
  if (!trimmed.empty()) trimmed.push_back('\n');
  return trimmed;
}

std::optional<std::string> update_section_text(std::string_view old_text, std::string_view block,
                                               const AppendFn& append) {
  std::string new_text;
  if (has_closed_section(old_text)) {
    new_text = replace_marked_section(old_text, block);
  } else if (old_text.find(kBeginMarker) == std::string_view::npos && has_legacy_zelk_heading(old_text)) {
    const std::string rest = remove_zelk_section(old_text);
    new_text = text::trim(rest).empty() ? std::string(block) : fmt::format("{}\n\n{}", text::trim_end(rest), block);
  } else {
    // A section whose end marker was lost stays as the person left it.
    new_text = append(old_text, block);
  }
  if (new_text == old_text) return std::nullopt;
  return new_text;
}

void update_managed_section(const fs::path& root, const std::string& name, std::string_view section_text,
                            const AppendFn& append, HookResult& result) {
  const std::string block = managed_block(section_text);
  update_instruction_file(root, name, worktree::Area::WorkingTree, block, result,
                          [&](std::string_view old_text) { return update_section_text(old_text, block, append); });
}

HookResult hook_claude_code(const fs::path& root) {
  HookResult result{AgentFramework::ClaudeCode, {}, {}, {}};
  const AppendFn append = [](std::string_view old_text, std::string_view block) {
    return after_separator(text::trim(old_text), block);
  };
  update_managed_section(root, "CLAUDE.md", instructions::kClaudeSection, append, result);
  slash_commands::GenerateResult commands = slash_commands::generate_slash_commands(root);
  std::move(commands.created.begin(), commands.created.end(), std::back_inserter(result.files_created));
  std::move(commands.updated.begin(), commands.updated.end(), std::back_inserter(result.files_updated));
  const skills::SkillGenerateResult skills = skills::generate_skills(root);
  if (skills.created > 0) {
    result.files_created.push_back(
        fmt::format(".claude/skills/zelk-*/ ({} skills, auto-invoke enabled)", skills.created));
  }
  if (skills.updated > 0) {
    result.files_updated.push_back(fmt::format(".claude/skills/zelk-*/ ({} updated)", skills.updated));
  }
  settings_step("configure Claude Code permissions", [&] { add_permissions(root, result); });
  settings_step("add Claude Code instruction", [&] { add_instruction(root); });
  settings_step("add Claude Code hook", [&] { add_session_hooks(root); });
  return result;
}

HookResult hook_codex(const fs::path& root) {
  HookResult result{AgentFramework::Codex, {}, {}, {}};
  // Unlike CLAUDE.md, leading white space of the person's text stays.
  const AppendFn append = [](std::string_view old_text, std::string_view block) {
    return after_separator(text::trim_end(old_text), block);
  };
  update_managed_section(root, "AGENTS.md", instructions::kCodexSection, append, result);
  return result;
}

HookResult hook_generic(const fs::path& root) {
  HookResult result{AgentFramework::Custom, {}, {}, {}};
  // Only a project that uses the system gets the document: the directory
  // is never created for it.
  if (!has_metadata(layout::repo_dir(root))) return result;
  update_instruction_file(root, std::string(kGenericFile), worktree::Area::WithRepoDir, instructions::kGenericDocument,
                          result,
                          [](std::string_view old_text) -> std::optional<std::string> {
                            if (old_text == instructions::kGenericDocument) return std::nullopt;
                            return std::string(instructions::kGenericDocument);
                          });
  return result;
}

std::vector<HookResult> install_hooks(const fs::path& root) {
  fsutil::check_no_nul(root);
  std::vector<HookResult> results;
  for (const FrameworkDetection& found : detect_frameworks(root)) {
    if (!found.detected) continue;
    results.push_back(found.framework == AgentFramework::ClaudeCode ? hook_claude_code(root) : hook_codex(root));
  }
  HookResult generic = hook_generic(root);
  if (!generic.files_created.empty() || !generic.files_updated.empty() || !generic.warnings.empty()) {
    results.push_back(std::move(generic));
  }
  append_gitignore(root);
  return results;
}

std::string tool_path(std::optional<std::string_view> search_path) {
  if (!search_path) return std::string(kToolName);
  std::string_view rest = *search_path;
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    const std::string candidate = fmt::format("{}/{}", entry.empty() ? "." : entry, kToolName);
    if (is_executable_file(candidate)) return shell_word(candidate);
    if (colon == std::string_view::npos) return std::string(kToolName);
    rest.remove_prefix(colon + 1);
  }
}

std::string hook_command(std::string_view tool) {
  return fmt::format("{}{} context 2>/dev/null || true", kHookGreeting, tool);
}

}  // namespace zelk::hooks
