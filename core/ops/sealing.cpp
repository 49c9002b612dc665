/*
 * Decides what a seal claims and how it reports. It holds the JSON forms of the warnings and the
 * seal result, the file-scope check, selection by path prefix, and the computation of a seal's
 * file changes. changes_against_baseline builds the change list from the working state, the index
 * and the spec's baseline. claim_applied, count_against_head and drop_claimed adjust that list,
 * and sort_changes orders it by path. The spec-status rules and the warning and hint texts are
 * pure functions of their arguments.
 */
#include "core/ops/sealing.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/base/json.hpp"
#include "core/store/agent.hpp"
#include "core/base/error.hpp"
#include "core/base/ids.hpp"

namespace zelk::sealing {

using seal::ChangeType;
using seal::FileChange;

json::Value FileScopeWarning::to_json() const {
  return json::Value{{"spec_id", spec_id},
                     {"declared_scope", declared_scope},
                     {"out_of_scope_files", out_of_scope_files},
                     {"in_scope_files", in_scope_files}};
}

json::Value SealConflictWarning::to_json() const {
  return json::Value{{"expected_head", expected_head},         {"actual_head", actual_head},
                     {"intervening_seals", intervening_seals}, {"intervening_files", intervening_files},
                     {"overlapping_files", overlapping_files}, {"is_clean", is_clean}};
}

json::Value SealResult::to_json() const { return json::materialize(to_streamed_json()); }

json::StreamedObject SealResult::to_streamed_json() const {
  json::StreamedObject out = seal.to_streamed_json();
  // Warnings and hints are added to the seal's streamed shell only when present, so their keys are
  // otherwise absent.
  if (conflict_warning) out.shell["conflict_warning"] = conflict_warning->to_json();
  if (file_scope_warning) out.shell["file_scope_warning"] = file_scope_warning->to_json();
  if (!hints.empty()) out.shell["hints"] = hints;
  return out;
}

std::optional<FileScopeWarning> classify_file_scope(std::string_view spec_id, const std::vector<std::string>& scope,
                                                    const std::vector<std::string>& paths) {
  // An empty declared scope or an empty path list gives no warning at all, not an empty one.
  if (scope.empty() || paths.empty()) return std::nullopt;
  FileScopeWarning warning{std::string(spec_id), scope, {}, {}};
  for (const std::string& path : paths) {
    // A path is in scope when any rule admits it. Paths keep their input order within each of the
    // two lists.
    const bool admitted =
        std::any_of(scope.begin(), scope.end(), [&](const std::string& rule) { return agent::rule_admits(rule, path); });
    (admitted ? warning.in_scope_files : warning.out_of_scope_files).push_back(path);
  }
  // A warning exists only when at least one path falls outside the scope.
  if (warning.out_of_scope_files.empty()) return std::nullopt;
  return warning;
}

bool is_selected(std::string_view path, const std::vector<std::string>& selection) {
  return std::any_of(selection.begin(), selection.end(), [&](std::string_view chosen) {
    // A selection matches the path itself or a directory prefix ending at a '/' boundary. For
    // example, "src" selects "src" and "src/a.cpp" but not "srcx/a.cpp".
    return path == chosen || (path.starts_with(chosen) && path.size() > chosen.size() && path[chosen.size()] == '/');
  });
}

namespace {

// A path present now, claimed unless the baseline holds the same content.
void claim_present(std::vector<FileChange>& out, const std::string& path, const std::string& hash,
                   const index::Entries& baseline) {
  const std::optional<std::string> base = index::hash_in(baseline, path);
  // An unchanged path is not claimed. An absent baseline never equals a present hash, so such a
  // path is Added.
  if (base == hash) return;
  out.push_back({path, base ? ChangeType::Modified : ChangeType::Added, base, hash});
}

// A path gone now, claimed as deleted from the baseline's content, else
// from HEAD's seal's where only that holds it.
void claim_deleted(std::vector<FileChange>& out, const std::string& path, const index::Entries& baseline,
                   const HeadTree& head_tree) {
  std::optional<std::string> before = index::hash_in(baseline, path);
  // HEAD's tree is built only when the baseline lacks the path. A path found in neither produces
  // no change.
  if (!before) before = index::hash_in(head_tree(), path);
  if (before) out.push_back({path, ChangeType::Deleted, std::move(before), {}});
}

}  // namespace

std::vector<FileChange> changes_against_baseline(const std::vector<state::FileState>& working,
                                                 const index::Entries& index, const index::Entries& baseline,
                                                 const HeadTree& head_tree) {
  std::vector<FileChange> out;
  // With a non-empty working state, only the paths it lists are examined.
  if (!working.empty()) {
    for (const state::FileState& entry : working) {
      if (entry.status == state::FileStatus::Deleted) {
        claim_deleted(out, entry.path, baseline, head_tree);
      } else if (auto now = index::hash_in(index, entry.path)) {
        claim_present(out, entry.path, *now, baseline);
      }
    }
    return out;
  }
  // A clean work tree: the spec claims whatever the index holds beyond its
  // baseline.
  for (const auto& [path, entry] : index) claim_present(out, path, entry.hash, baseline);
  // Baseline paths missing from the index are deletions, with the baseline's hash as the old
  // content.
  for (const auto& [path, entry] : baseline) {
    if (!index.contains(path)) out.push_back({path, ChangeType::Deleted, entry.hash, {}});
  }
  return out;
}

void count_against_head(std::vector<FileChange>& changes, const index::Entries& index,
                        const index::Entries& head_tree, const std::vector<std::string>& paths) {
  const std::set<std::string_view> recorded(paths.begin(), paths.end());
  // Any existing change for a recorded path is replaced by the comparison against HEAD's tree, not
  // merged with it.
  std::erase_if(changes, [&](const FileChange& change) { return recorded.contains(change.path); });
  for (const std::string& path : paths) {
    std::optional<std::string> before = index::hash_in(head_tree, path);
    std::optional<std::string> after = index::hash_in(index, path);
    // Equal also covers both absent, so a path in neither tree adds nothing.
    if (before == after) continue;
    // Absent before means Added, absent after means Deleted, and otherwise the change is Modified.
    const ChangeType type = !before ? ChangeType::Added : !after ? ChangeType::Deleted : ChangeType::Modified;
    changes.push_back({path, type, std::move(before), std::move(after)});
  }
}

void claim_applied(std::vector<FileChange>& out, const std::vector<std::string>& applied,
                   const std::vector<state::FileState>& working, const index::Entries& index,
                   const index::Entries& baseline, const HeadTree& head_tree) {
  // With a clean work tree, changes_against_baseline has already compared the whole index, so
  // nothing is added here.
  if (working.empty()) return;
  std::set<std::string_view> changed;
  for (const state::FileState& entry : working) changed.insert(entry.path);
  for (const std::string& path : applied) {
    // Paths the working state lists are already covered by changes_against_baseline, and skipping
    // them avoids a second entry.
    if (changed.contains(path)) continue;
    if (const std::optional<std::string> now = index::hash_in(index, path)) {
      claim_present(out, path, *now, baseline);
    } else {
      claim_deleted(out, path, baseline, head_tree);
    }
  }
}

void drop_claimed(std::vector<FileChange>& changes, const Claims& claims) {
  std::erase_if(changes, [&](const FileChange& change) {
    // Deletions carry no new hash and are never dropped.
    if (!change.new_hash) return false;
    const auto it = claims.find(change.path);
    // Only a claim of the exact same content removes the change. A claim of other content keeps
    // it.
    return it != claims.end() && it->second == *change.new_hash;
  });
}

void sort_changes(std::vector<FileChange>& changes) {
  // stable_sort keeps entries for the same path in their earlier relative order.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const FileChange& a, const FileChange& b) { return a.path < b.path; });
}

spec::SpecStatus next_spec_status(spec::SpecStatus current, seal::TaskStatus sealed) {
  using spec::SpecStatus;
  const bool open = current == SpecStatus::Pending || current == SpecStatus::InProgress;
  // Complete and blocked specs are not moved by any seal.
  if (!open) return current;
  switch (sealed) {
    case seal::TaskStatus::InProgress: return SpecStatus::InProgress;
    case seal::TaskStatus::Complete: return SpecStatus::Complete;
    // A blocked seal leaves an open spec's status unchanged.
    case seal::TaskStatus::Blocked: return current;
  }
  return current;
}

spec::SpecStatus shown_spec_status(spec::SpecStatus stored, const std::vector<seal::TaskStatus>& seal_statuses) {
  using spec::SpecStatus;
  // Only a stored pending status is derived from the seals. Any other stored status is shown as it
  // is.
  if (stored != SpecStatus::Pending) return stored;
  const auto any = [&](seal::TaskStatus wanted) {
    return std::find(seal_statuses.begin(), seal_statuses.end(), wanted) != seal_statuses.end();
  };
  // Complete outranks in-progress whatever the seal order, so [InProgress, Complete] shows
  // Complete.
  if (any(seal::TaskStatus::Complete)) return SpecStatus::Complete;
  if (any(seal::TaskStatus::InProgress)) return SpecStatus::InProgress;
  return SpecStatus::Pending;
}

std::string file_scope_warning_text(const FileScopeWarning& warning) {
  return fmt::format("FILE_SCOPE: {} file(s) outside declared scope for spec '{}': {}",
                     warning.out_of_scope_files.size(), warning.spec_id,
                     fmt::join(warning.out_of_scope_files, ", "));
}

std::string security_log_failure_text(std::string_view error) {
  return fmt::format("SECURITY_LOG_FAILURE: {}", error);
}

std::string ghost_work_text() {
  return "GHOST_WORK: seal has a summary but 0 file changes \u2014 work may have been captured by another "
         "agent's seal";
}

std::vector<std::string> seal_hints(const seal::Seal& sealed, const std::optional<FileScopeWarning>& scope) {
  constexpr std::size_t kScopeHintFiles = 5;
  std::vector<std::string> hints;
  if (scope) {
    const std::vector<std::string>& outside = scope->out_of_scope_files;
    // At most five files are named while the count covers all of them. For example, seven files
    // outside give "7 file(s)" followed by five names.
    const std::vector<std::string> shown(outside.begin(), outside.begin() + std::min(outside.size(), kScopeHintFiles));
    hints.push_back(fmt::format("SCOPE: {} file(s) outside spec '{}' scope: {}", outside.size(), scope->spec_id,
                                fmt::join(shown, ", ")));
  }
  // The ghost-work hint needs both zero changes and a non-empty summary.
  if (sealed.changes.empty() && !sealed.summary.empty()) {
    hints.emplace_back(
        "GHOST_WORK: 0 file changes detected but summary is non-empty. Another agent may have sealed overlapping "
        "files first. Check `zelk context` for file ownership.");
  }
  return hints;
}

std::string agent_inactive_text(std::string_view agent_id, std::string_view status_name) {
  return fmt::format("AGENT_INACTIVE: agent '{}' status is {}", agent_id, status_name);
}

std::string agent_scope_text(std::string_view agent_id, const std::vector<std::string>& paths) {
  return fmt::format("AGENT_SCOPE: {} file(s) outside agent '{}' scope: {}", paths.size(), agent_id,
                     fmt::join(paths, ", "));
}

std::string chain_break_text(std::string_view parent_id, std::string_view error) {
  // The text shows the parent id shortened through ids::short_id.
  return fmt::format("CHAIN_BREAK: failed to load parent seal {}: {} \u2014 chain integrity may be compromised",
                     ids::short_id(parent_id), error);
}

std::string scope_violation_message(std::string_view agent_id, const std::vector<std::string>& paths) {
  return fmt::format("agent '{}' modified {} file(s) outside scope: {}", agent_id, paths.size(),
                     fmt::join(paths, ", "));
}

}  // namespace zelk::sealing
