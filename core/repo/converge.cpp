#include "core/repo/converge.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/text.hpp"
#include "core/line/lines.hpp"
#include "core/ops/file_merge.hpp"
#include "core/repo/merge_bases.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/store/errors.hpp"
#include "core/store/history.hpp"
#include "core/store/layout.hpp"
#include "core/store/merged_heads.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"

namespace zelk::converge {
namespace {

using convergence::ConvergenceReport;
using file_merge::FileMergeOutcome;

spec::Spec load_sealed_spec(const Repository& repo, std::string_view id) {
  spec::Spec record = specs::load_spec(repo, id);
  if (record.sealed_by.empty()) throw errors::spec_has_no_seals(std::string(id));
  return record;
}

// Merging a spec's work with itself would only ever read one tree three
// times: asking for it is a mistake, never a merge.
void check_two_specs(std::string_view left_spec, std::string_view right_spec) {
  if (left_spec != right_spec) return;
  throw ZelkError(ErrorKind::InvalidInput,
                  fmt::format("cannot converge spec '{}' with itself — name two different specs", left_spec));
}

// Checks that `tip` is one of the spec's seals or its tip now (a merge may
// have moved its head to another spec's seal).
void check_seal_of(history::History& history, const spec::Spec& spec, std::string_view tip) {
  if (std::find(spec.sealed_by.begin(), spec.sealed_by.end(), tip) != spec.sealed_by.end()) return;
  if (merge_bases::spec_tip(history, spec) == tip) return;
  throw ZelkError(ErrorKind::InvalidInput, fmt::format("seal '{}' is not a seal of spec '{}'", tip, spec.id));
}

// A side that deleted the file shows as empty text in the report; an absent
// base stays absent.
void add_conflict(ConvergenceReport& report, const std::string& path, const file_merge::FileVersions& versions,
                  std::vector<convergence::ConflictRegion> regions) {
  report.conflicts.push_back({path, file_merge::shown(versions.base), file_merge::shown(versions.left).value_or(""),
                              file_merge::shown(versions.right).value_or(""), std::move(regions)});
}

// A line merge the clean gate refuses (a name defined twice, a line a side
// added missing, ...) is no merge anybody may apply unread: the whole file
// is the conflict, every line of each version in one region.
convergence::ConflictRegion whole_file_region(const file_merge::FileVersions& versions) {
  const auto lines = [](const std::optional<std::string>& version) {
    std::vector<std::string> out;
    if (!version) return out;
    for (const std::string_view line : diff::split_lines(*version)) out.emplace_back(line);
    return out;
  };
  return {1, lines(versions.base), lines(versions.left), lines(versions.right)};
}

// Where a path both specs changed goes in the report.
void add_common_path(ConvergenceReport& report, const std::string& path, file_merge::FileVersions versions,
                     FileMergeOutcome outcome) {
  switch (outcome.kind) {
    case FileMergeOutcome::Kind::TakeLeft:
    case FileMergeOutcome::Kind::TakeRight: {
      const bool left = outcome.kind == FileMergeOutcome::Kind::TakeLeft;
      std::optional<std::string>& taken = left ? versions.left : versions.right;
      if (taken && text::is_valid_utf8(*taken)) {
        report.auto_merged.push_back({path, std::move(*taken)});
      } else {
        (left ? report.left_only : report.right_only).push_back(path);
      }
      return;
    }
    case FileMergeOutcome::Kind::Merged:
      report.auto_merged.push_back({path, std::move(outcome.merged)});
      return;
    case FileMergeOutcome::Kind::Conflict:
      if (!outcome.refusal.empty()) outcome.regions.push_back(whole_file_region(versions));
      add_conflict(report, path, versions, std::move(outcome.regions));
      return;
  }
}

// How the work of seal `left_tip` merges with that of `right_tip`, over
// their nearest common ancestors (core/repo/merge_bases). Where one tip
// reaches the other, it is the base and nothing is left to merge.
ConvergenceReport merge_tips(const Repository& repo, history::History& history, std::string_view left_spec,
                             std::string_view right_spec, std::string left_tip, std::string right_tip) {
  ConvergenceReport report;
  report.left_spec = left_spec;
  report.right_spec = right_spec;
  report.left_seal_id = std::move(left_tip);
  report.right_seal_id = std::move(right_tip);

  const history::SealIds left_line = history.reached(report.left_seal_id);
  const merge_bases::Bases bases(history, left_line, report.right_seal_id);
  report.base_seal_id = bases.chosen();
  report.is_clean = true;
  if (nothing_to_merge(report)) return report;
  const index::Entries& left_tree = history.seal_tree(report.left_seal_id);
  const index::Entries& right_tree = history.seal_tree(report.right_seal_id);
  const merge_bases::Bases::Side left_side = bases.side(left_line);
  const merge_bases::Bases::Side right_side = bases.side(history.reached(report.right_seal_id));
  const merge_bases::Paths left_paths = bases.changed_on(left_side, left_tree);
  merge_bases::Paths right_paths = bases.changed_on(right_side, right_tree);
  // The right side's work that the left tip's tree only carries in another
  // version, caught from the shared working tree half way.
  for (const auto& [path, left] : bases.carried_by_other(right_side, left_side, left_tree)) right_paths.insert(path);
  merge_bases::Paths paths = left_paths;
  paths.insert(right_paths.begin(), right_paths.end());

  const object::ObjectStore& objects = repo.objects();
  for (const std::string& path : paths) {
    const bool left = left_paths.contains(path);
    const bool right = right_paths.contains(path);
    if (!(left && right)) {
      (left ? report.left_only : report.right_only).push_back(path);
      continue;
    }
    file_merge::FileVersions versions{file_bytes_at_tree(objects, bases.tree(), path),
                                      file_bytes_at_tree(objects, left_tree, path),
                                      file_bytes_at_tree(objects, right_tree, path)};
    FileMergeOutcome outcome = bases.merge(objects, path, versions, file_merge::by_line_merge(path));
    add_common_path(report, path, std::move(versions), std::move(outcome));
  }
  report.is_clean = report.conflicts.empty();
  return report;
}

}  // namespace

bool nothing_to_merge(const ConvergenceReport& report) {
  return report.base_seal_id == report.left_seal_id || report.base_seal_id == report.right_seal_id;
}

std::set<std::string> spec_modified_files(history::History& history, const std::vector<std::string>& seal_ids) {
  std::set<std::string> paths;
  for (const std::string& id : seal_ids) {
    for (const seal::FileChange& change : history.seal(id).changes) paths.insert(change.path);
  }
  return paths;
}

std::optional<std::string> file_bytes_at_tree(const object::ObjectStore& objects, const index::Entries& tree,
                                              std::string_view path) {
  const auto entry = tree.find(path);
  if (entry == tree.end()) return std::nullopt;
  return objects.retrieve(entry->second.hash);
}

std::optional<std::string> file_content_at_tree(const object::ObjectStore& objects, const index::Entries& tree,
                                                std::string_view path) {
  std::optional<std::string> bytes = file_bytes_at_tree(objects, tree, path);
  if (bytes && !text::is_valid_utf8(*bytes)) return text::lossy_utf8(*bytes);
  return bytes;
}

void archive_merged_head(const Repository& repo, std::string_view seal_id) {
  merged_heads::append(repo.workspace_dir() / layout::kMergedHeadsFile, seal_id);
}

ConvergenceReport converge(const Repository& repo, std::string_view left_spec, std::string_view right_spec) {
  check_two_specs(left_spec, right_spec);
  const spec::Spec left = load_sealed_spec(repo, left_spec);
  const spec::Spec right = load_sealed_spec(repo, right_spec);
  history::History history = repo.history();
  return merge_tips(repo, history, left_spec, right_spec, merge_bases::spec_tip(history, left),
                    merge_bases::spec_tip(history, right));
}

ConvergenceReport converge_at(const Repository& repo, history::History& history, std::string_view left_spec,
                              std::string_view right_spec, std::string_view left_tip, std::string_view right_tip) {
  check_two_specs(left_spec, right_spec);
  check_seal_of(history, load_sealed_spec(repo, left_spec), left_tip);
  check_seal_of(history, load_sealed_spec(repo, right_spec), right_tip);
  return merge_tips(repo, history, left_spec, right_spec, std::string(left_tip), std::string(right_tip));
}

}  // namespace zelk::converge
