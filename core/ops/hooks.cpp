#include "core/ops/hooks.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <optional>
#include <system_error>

#include "core/base/notice.hpp"
#include "core/base/text.hpp"
#include "core/worktree/worktree.hpp"

namespace zelk::hooks {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGitignoreEntry = ".zelk/";

// Anything the file system reports metadata for; any failure is absence.
bool has_metadata(const fs::path& path) {
  struct stat metadata {};
  return ::stat(path.c_str(), &metadata) == 0;
}

bool is_dir(const fs::path& path) {
  struct stat metadata {};
  return ::stat(path.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode);
}

// Splits into lines: "\n" ends a line, a "\r" before it is dropped, a final
// line without "\n" counts, and a text ending in "\n" has no empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Every "\r" ending a line goes, the last line's too: each line is
    // written back ended by a plain "\n", and a kept "\r" would become a
    // "\r\n" that the next update drops, so the file would change on every
    // update.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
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
  const fs::path relative = target.lexically_relative(base);
  if (relative.empty() || relative == "." || *relative.begin() == "..") {
    return left_unchanged("leading outside the project");
  }
  const fs::path first = *relative.begin();
  if (first == ".zelk" || first == ".git") return left_unchanged(fmt::format("leading into {}/", first.native()));
  return relative.native();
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
  const std::optional<std::string> old_text = worktree::read_file(root, *file);
  if (!old_text) {
    worktree::replace_file(root, *file, fmt::format("# Zelk version control state\n{}\n", kGitignoreEntry));
    return true;
  }
  for (const std::string_view line : split_lines(*old_text)) {
    if (text::trim(line) == kGitignoreEntry) return false;
  }
  const std::string_view separator = (!old_text->empty() && old_text->back() == '\n') ? "" : "\n";
  worktree::replace_file(
      root, *file, fmt::format("{}{}\n# Zelk version control state\n{}\n", *old_text, separator, kGitignoreEntry));
  return true;
}

std::string managed_block(std::string_view section_text) {
  return fmt::format("{}\n{}\n{}\n", kBeginMarker, text::trim_end(section_text), kEndMarker);
}

std::string replace_marked_section(std::string_view text, std::string_view block) {
  std::string out;
  bool inside = false;
  bool inserted = false;
  for (const std::string_view line : split_lines(text)) {
    if (line.find(kBeginMarker) != std::string_view::npos) {
      if (!inserted) {
        out.append(text::trim_end(block)).push_back('\n');
        inserted = true;
      }
      inside = true;
    } else if (line.find(kEndMarker) != std::string_view::npos) {
      inside = false;
    } else if (!inside) {
      out.append(line).push_back('\n');
    }
  }
  return out;
}

bool has_legacy_zelk_heading(std::string_view text) {
  for (const std::string_view line : split_lines(text)) {
    if (is_legacy_heading(line)) return true;
  }
  return false;
}

std::string remove_zelk_section(std::string_view text) {
  std::string out;
  bool inside = false;
  for (const std::string_view line : split_lines(text)) {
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

void update_managed_section(const fs::path& root, const std::string& name, std::string_view section_text,
                            const AppendFn& append, HookResult& result) {
  std::string warning;
  const std::optional<std::string> file = followed_path(root, name, warning);
  if (!file) {
    result.warnings.push_back(warning);
    return;
  }
  const std::string block = managed_block(section_text);
  const std::optional<std::string> old_text = worktree::read_file(root, *file);
  if (!old_text) {
    worktree::replace_file(root, *file, block);
    result.files_created.push_back(name);
    return;
  }
  std::string new_text;
  if (old_text->find(kBeginMarker) != std::string::npos) {
    new_text = replace_marked_section(*old_text, block);
    if (new_text == *old_text) return;
  } else if (has_legacy_zelk_heading(*old_text)) {
    const std::string rest = remove_zelk_section(*old_text);
    new_text = text::trim(rest).empty() ? block : fmt::format("{}\n\n{}", text::trim_end(rest), block);
  } else {
    new_text = append(*old_text, block);
  }
  worktree::replace_file(root, *file, new_text);
  result.files_updated.push_back(name);
}

}  // namespace zelk::hooks
