/*
 * Implements the finish rules declared in the header: the strategy parser, the JSON forms of
 * commits and results, which specs are committable and their messages, and the StagingScope built
 * from a spec's file_scope. staging_scope passes each entry through agent::canonicalize_path and
 * refusal, turning a refused entry into a warning and a usable one into a rule. It then restores a
 * trailing "/" so that admits and literal_paths can tell directory rules from glob rules and
 * single-path rules.
 */
#include "core/ops/finish.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/ignore.hpp"
#include "core/base/json.hpp"
#include "core/store/agent.hpp"
#include "core/store/layout.hpp"

namespace zelk::finish {
namespace {

// Only "*" and "?" make a rule a glob; any other character, brackets included, leaves the rule to
// is_at_or_below.
bool is_glob(std::string_view rule) { return rule.find_first_of("*?") != std::string_view::npos; }

// Why an entry stages nothing; none for a usable entry.
std::optional<std::string_view> refusal(std::string_view entry, const std::optional<std::string>& canonical) {
  // The order of checks picks the one warning an entry gets: an empty entry, or one that
  // canonicalizes to an empty string, reports "is empty" before any other check runs.
  if (entry.empty() || (canonical && canonical->empty())) return "is empty";
  // Git reads a path only up to its NUL: "victim\0.txt" would stage
  // "victim", a file the scope never named.
  if (entry.find('\0') != std::string_view::npos) return "holds a NUL character";
  // A nullopt from canonicalize_path gets the same wording as a path that leaves the project.
  if (!canonical || layout::leaves_project(*canonical)) return "is not a project-relative path";
  if (layout::reserved_dir(*canonical)) return "lies in .zelk/ or .git/";
  return std::nullopt;
}

}  // namespace

Strategy parse_strategy(std::string_view text) {
  if (text == "single") return Strategy::Single;
  if (text == "per-spec") return Strategy::PerSpec;
  throw ZelkError(ErrorKind::Other, fmt::format("unknown strategy: '{}' (expected 'single' or 'per-spec')", text));
}

json::Value FinishCommit::to_json() const {
  json::Value v = json::Value::object();
  v["hash"] = hash;
  v["message"] = message;
  v["specs"] = specs;
  return v;
}

json::Value FinishResult::to_json() const {
  json::Value v = json::Value::object();
  json::Value list = json::Value::array();
  // Commits keep their order in the vector, so the JSON lists them in the order they were made.
  for (const FinishCommit& commit : commits) list.push_back(commit.to_json());
  v["commits"] = std::move(list);
  v["strategy"] = strategy;
  v["dry_run"] = dry_run;
  v["specs_finished"] = specs_finished;
  if (!warnings.empty()) v["warnings"] = warnings;
  return v;
}

bool is_committable(const spec::Spec& spec, const std::optional<std::vector<std::string>>& wanted) {
  // Both conditions must hold; a spec that is complete but already committed is never committable
  // again.
  if (spec.status != spec::SpecStatus::Complete || spec.commit_state != spec::CommitState::Uncommitted) return false;
  // A wanted list that is present but empty admits no spec, while nullopt admits every complete,
  // uncommitted spec.
  return !wanted || std::find(wanted->begin(), wanted->end(), spec.id) != wanted->end();
}

// value_or falls back only on an absent summary; a present but empty summary gives an empty
// message, not the title.
std::string message_text(const spec::Spec& spec) { return spec.completion_summary.value_or(spec.title); }

std::string spec_commit_message(const spec::Spec& spec) { return fmt::format("{}: {}", spec.id, message_text(spec)); }

bool StagingScope::admits(std::string_view path) const {
  if (!limited) return true;
  return std::any_of(rules.begin(), rules.end(), [&](const std::string& rule) {
    // For the rule "src/", the "/" is dropped and is_at_or_below is asked about "src", so
    // "src/a.cc" is admitted.
    if (rule.ends_with('/')) return layout::is_at_or_below(path, std::string_view(rule).substr(0, rule.size() - 1));
    if (is_glob(rule)) return ignore::glob_match(rule, path);
    return layout::is_at_or_below(path, rule);
  });
}

std::vector<std::string> StagingScope::literal_paths() const {
  std::vector<std::string> out;
  for (const std::string& rule : rules) {
    if (!rule.ends_with('/') && !is_glob(rule)) out.push_back(rule);
  }
  return out;
}

StagingScope staging_scope(const spec::Spec& spec) {
  StagingScope scope;
  // limited is taken from the raw entries, not from the accepted rules: when every entry is
  // refused, the scope stays limited with no rules, so admits takes no path.
  scope.limited = !spec.file_scope.empty();
  for (const std::string& entry : spec.file_scope) {
    const std::optional<std::string> canonical = agent::canonicalize_path(entry);
    if (const auto why = refusal(entry, canonical)) {
      scope.warnings.push_back(
          fmt::format("FILE_SCOPE: spec '{}' scope entry '{}' {}; nothing staged for it", spec.id, entry, *why));
      continue;
    }
    // canonicalize_path drops a final "/", which marks a directory rule here.
    scope.rules.push_back(entry.ends_with('/') ? *canonical + "/" : *canonical);
  }
  return scope;
}

}  // namespace zelk::finish
