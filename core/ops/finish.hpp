// The records and rules of finishing completed specs into git commits:
// the strategies, which specs are committable and with what message, what a
// spec's file scope stages, and the result returned to the caller. The
// repository operation (core/repo/finish.cpp) does the git work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/store/spec.hpp"

namespace zelk::finish {

enum class Strategy : std::uint8_t { Single, PerSpec };

// "single" or "per-spec", exactly; anything else throws Other "unknown
// strategy: '<text>' (expected 'single' or 'per-spec')".
Strategy parse_strategy(std::string_view text);

// The hash a dry run shows for the commits it would make.
inline constexpr std::string_view kDryRunHash = "(dry-run)";
// The message of a single commit when the caller gives none and the
// session summary, whose headline it takes then, cannot be built.
inline constexpr std::string_view kDefaultMessage = "zelk: commit completed specs";

struct FinishCommit {
  std::string hash;
  std::string message;
  std::vector<std::string> specs;

  bool operator==(const FinishCommit&) const = default;
  json::Value to_json() const;
};

struct FinishResult {
  std::vector<FinishCommit> commits;
  std::string strategy;
  bool dry_run = false;
  std::uint64_t specs_finished = 0;
  // File-scope entries that staged nothing, and complete specs left
  // uncommitted because the working tree lacks their work; left out of the
  // JSON when empty.
  std::vector<std::string> warnings;

  json::Value to_json() const;
};

// Complete and uncommitted, and among `wanted` (exact ids) when given.
bool is_committable(const spec::Spec& spec, const std::optional<std::vector<std::string>>& wanted);

// The spec's completion summary, else its title.
std::string message_text(const spec::Spec& spec);

// The message of a spec's own commit: "<id>: <message text>".
std::string spec_commit_message(const spec::Spec& spec);

// What a spec's file scope stages: its project-relative entries as rules,
// and the warnings for the entries that stage nothing (an absolute path, a
// ".." component, an entry in `.zelk/` or `.git/`, an empty entry, an
// entry holding a NUL).
struct StagingScope {
  std::vector<std::string> rules;
  std::vector<std::string> warnings;
  // Whether the scope limits what is staged: false only for an empty file_scope.
  bool limited = false;

  // Whether a changed path belongs to the scope: a rule ending in "/"
  // takes the directory's paths, a rule with "*" or "?" matches by
  // ignore::glob_match, any other rule is the path itself (or a directory
  // above it). An unlimited scope takes every path.
  bool admits(std::string_view path) const;
  // The rules that name one path as given (no "/" at the end, no wildcard).
  std::vector<std::string> literal_paths() const;
};
StagingScope staging_scope(const spec::Spec& spec);

}  // namespace zelk::finish
