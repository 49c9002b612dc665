// Ignore rules: which entries of the project tree the working-state scan
// leaves out, read from `.zelkignore` at the project root.
//
// Names exclude files and whole directories wherever they occur; patterns
// exclude regular files by their own name (never directories, never a whole
// relative path). There is no negation, escaping or anchoring. glob_match is
// the one glob matcher of the system: agent scopes and spec file scopes use
// it on whole paths, where "*" runs over "/".
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::ignore {

inline constexpr std::size_t kMaxRuleBytes = 1024;  // longer rule lines are dropped
inline constexpr std::size_t kMaxRules = 1000;      // rules past this many are dropped
inline constexpr std::string_view kFileName = ".zelkignore";

struct IgnoreRules {
  std::vector<std::string> names;     // ".zelk" first, then the file's names in order
  std::vector<std::string> patterns;  // glob patterns in the file's order

  // ".zelk", ".git", "target", "node_modules", ".venv", "__pycache__",
  // ".pytest_cache"; no patterns.
  static IgnoreRules defaults();
  // The rules of <root>/.zelkignore; the defaults when it is absent, not a
  // regular file, unreadable or not UTF-8. Never fails.
  static IgnoreRules load(const std::filesystem::path& root);
  // One rule per line (LF or CRLF), trimmed; blank lines, "#" comments and
  // lines over kMaxRuleBytes are skipped; at most kMaxRules rules are taken.
  // A rule with "*" or "?" is a pattern, anything else a name without its
  // trailing "/". Never fails.
  static IgnoreRules parse(std::string_view text);

  // True when an entry with this own name (file or directory) is left out.
  bool excludes_name(std::string_view name) const;
  // True when a regular file with this own name matches a pattern.
  bool excludes_file_name(std::string_view name) const;
};

// Whether the whole text matches the pattern, compared as Unicode scalar
// values (invalid UTF-8 counts as U+FFFD): "?" is one character, "*" any run
// including none and including "/"; everything else matches itself. A "*"
// in the pattern facing a "*" in the text is consumed as a plain character.
bool glob_match(std::string_view pattern, std::string_view text);

// The lines of a readable UTF-8 <root>/.gitignore that a new .zelkignore
// takes over: trimmed, in the file's order, without comments, blank lines
// and the default names. Nothing when the file is absent or unreadable.
std::optional<std::vector<std::string>> gitignore_rules_to_import(const std::filesystem::path& root);

// The text of a `.gitignore` (`existing`; none when there is no file yet)
// with `entry` added on a line of its own below the line `comment`, after a
// blank line when appended to a text that a line feed ends (one is added
// where it is missing, an empty text included); none when a line of the
// text, trimmed of white space, already is the entry. Every entry the system
// adds to a project's `.gitignore` is added this way.
std::optional<std::string> gitignore_with_entry(const std::optional<std::string>& existing, std::string_view comment,
                                                std::string_view entry);

}  // namespace zelk::ignore
