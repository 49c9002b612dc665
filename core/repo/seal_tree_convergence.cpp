#include "core/repo/seal_tree_convergence.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/hash.hpp"
#include "core/base/json.hpp"
#include "core/base/notice.hpp"
#include "core/ops/eligibility.hpp"
#include "core/repo/converge.hpp"
#include "core/repo/converge_apply.hpp"
#include "core/repo/eligibility.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/write_lock.hpp"
#include "core/store/convergence_pending.hpp"
#include "core/store/history.hpp"
#include "core/store/object.hpp"
#include "core/store/spec.hpp"

namespace zelk::seal_tree {
namespace {

using convergence_pending::PendingConvergence;

// One spec taking part: its id and its latest seal's tree.
struct Side {
  std::string spec_id;
  const index::Entries* tree = nullptr;
};

SealTreeConvergenceReport empty_report(std::vector<std::string> spec_ids) {
  SealTreeConvergenceReport report;
  report.specs_converged = std::move(spec_ids);
  return report;
}

// The specs by creation time, equal times by id: the order their versions
// merge in, and whose genesis tree is the base.
std::vector<spec::Spec> load_in_spec_order(const Repository& repo, const std::vector<std::string>& spec_ids) {
  std::vector<spec::Spec> specs;
  specs.reserve(spec_ids.size());
  for (const std::string& id : spec_ids) specs.push_back(specs::load_spec(repo, id));
  std::sort(specs.begin(), specs.end(), [](const spec::Spec& a, const spec::Spec& b) {
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.id < b.id;
  });
  return specs;
}

const index::Entries& genesis_tree(history::History& history, const std::vector<spec::Spec>& specs) {
  for (const spec::Spec& record : specs) {
    if (record.genesis_tree) return history.tree(*record.genesis_tree);
  }
  throw ZelkError(ErrorKind::Other, "No genesis tree found for any spec");
}

// Each path changed by two or more sides, with those sides in spec order.
std::map<std::string, std::vector<std::size_t>> overlapping_paths(history::History& history,
                                                                  const std::vector<spec::Spec>& sealed) {
  std::map<std::string, std::vector<std::size_t>> changed_by;
  for (std::size_t side = 0; side < sealed.size(); ++side) {
    for (const std::string& path : converge::spec_modified_files(history, sealed[side].sealed_by)) {
      changed_by[path].push_back(side);
    }
  }
  std::erase_if(changed_by, [](const auto& entry) { return entry.second.size() < 2; });
  return changed_by;
}

std::string object_id_at(const index::Entries& tree, const std::string& path) {
  const auto entry = tree.find(path);
  return entry == tree.end() ? std::string() : entry->second.hash;
}

// A merged path and the bytes its shadow result holds.
struct MergedPath {
  SealTreeMergeResult result;
  std::optional<std::string> bytes;
};

MergedPath merge_path(const object::ObjectStore& objects, const index::Entries& genesis, const std::vector<Side>& sides,
                      const std::string& path, const std::vector<std::size_t>& changed_by,
                      std::vector<convergence::PipelineEscalation>& escalations) {
  MergedPath out;
  out.result.path = path;
  out.result.base_hash = object_id_at(genesis, path);
  std::vector<SpecVersion> versions;
  for (const std::size_t side : changed_by) {
    const Side& taking_part = sides[side];
    out.result.spec_versions.emplace_back(taking_part.spec_id, object_id_at(*taking_part.tree, path));
    versions.push_back({taking_part.spec_id, converge::file_bytes_at_tree(objects, *taking_part.tree, path)});
  }
  PathMerge merged = merge_versions(path, converge::file_bytes_at_tree(objects, genesis, path), versions);
  out.result.clean = merged.clean;
  out.result.confidence = merged.clean ? 1.0 : 0.0;
  out.result.merged_hash = merged.merged ? hash::hash_bytes(*merged.merged) : std::string();
  std::move(merged.escalations.begin(), merged.escalations.end(), std::back_inserter(escalations));
  out.bytes = std::move(merged.merged);
  return out;
}

// Stores the shadow results and the run record and replaces the pending
// record, under one hold of the lock. Returns the run record's object id.
std::string record_run(const Repository& repo, const std::vector<MergedPath>& merged,
                       const PendingConvergence& record) {
  return repo::with_write_lock(repo, [&] {
    object::ObjectBatch batch(repo.objects());
    for (const MergedPath& path : merged) {
      if (path.bytes) batch.add(path.result.merged_hash, *path.bytes);
    }
    const std::string record_bytes = record.object_bytes();
    std::string record_id = batch.add(record_bytes);
    batch.publish();
    convergence_pending::save(repo.repo_dir(), record);
    return record_id;
  });
}

// The merge of a run, before anything is stored.
struct RunMerge {
  std::vector<std::string> sides;  // the specs with seals, in spec order
  std::vector<MergedPath> merged;  // by path
  std::vector<convergence::PipelineEscalation> escalations;

  std::vector<ShadowResult> shadow_results() const {
    std::vector<ShadowResult> out;
    for (const MergedPath& path : merged) out.push_back({path.result.path, path.result.merged_hash});
    return out;
  }
};

// The same spec twice would merge its version with itself and count as
// two sides: a mistake, never a merge.
void check_distinct(const std::vector<std::string>& spec_ids) {
  std::set<std::string_view> seen;
  for (const std::string& id : spec_ids) {
    if (!seen.insert(id).second) {
      throw ZelkError(ErrorKind::InvalidInput, fmt::format("spec '{}' is listed twice \u2014 name each spec once", id));
    }
  }
}

// Merges the paths two or more of the specs changed; none when fewer than
// two of them have seals or no path overlaps.
std::optional<RunMerge> merge_run(const Repository& repo, history::History& history,
                                  const std::vector<std::string>& spec_ids) {
  const std::vector<spec::Spec> specs = load_in_spec_order(repo, spec_ids);
  const index::Entries& genesis = genesis_tree(history, specs);
  std::vector<spec::Spec> sealed;
  std::vector<Side> sides;
  for (const spec::Spec& record : specs) {
    if (record.sealed_by.empty()) continue;
    sealed.push_back(record);
    sides.push_back({record.id, &history.seal_tree(record.sealed_by.back())});
  }
  if (sides.size() < 2) return std::nullopt;
  const std::map<std::string, std::vector<std::size_t>> overlaps = overlapping_paths(history, sealed);
  if (overlaps.empty()) return std::nullopt;

  RunMerge run;
  for (const Side& side : sides) run.sides.push_back(side.spec_id);
  for (const auto& [path, changed_by] : overlaps) {
    run.merged.push_back(merge_path(repo.objects(), genesis, sides, path, changed_by, run.escalations));
  }
  return run;
}

// The run record `report` names: the object its convergence_seal_id is
// the id of.
PendingConvergence run_record(const Repository& repo, const SealTreeConvergenceReport& report) {
  if (!report.convergence_seal_id) {
    throw ZelkError(ErrorKind::InvalidInput, "report names no convergence run: its convergence_seal_id is absent");
  }
  const std::string& id = *report.convergence_seal_id;
  const std::string bytes = repo.objects().retrieve(id);
  try {
    return json::parse_record<PendingConvergence>(bytes);
  } catch (const ZelkError& err) {
    throw ZelkError(ErrorKind::InvalidInput,
                    fmt::format("convergence_seal_id '{}' names no convergence run record: {}", id, err.display()));
  }
}

// The object ids of the versions a path's merge read, an empty id (the
// version without the file) as none.
std::vector<std::optional<std::string>> versions_read(const SealTreeMergeResult& result) {
  const auto version = [](const std::string& id) { return id.empty() ? std::nullopt : std::optional(id); };
  std::vector<std::optional<std::string>> read{version(result.base_hash)};
  for (const auto& [spec_id, object_id] : result.spec_versions) read.push_back(version(object_id));
  return read;
}

// The run's merge done again from the specs its record names: it must
// give the record's results, and the report must hold exactly those.
RunMerge verified_run(const Repository& repo, history::History& history, const SealTreeConvergenceReport& report) {
  const PendingConvergence record = run_record(repo, report);
  const std::string& id = *report.convergence_seal_id;
  const auto mismatch = [&](std::string_view what) {
    return ZelkError(ErrorKind::InvalidInput,
                     fmt::format("report does not match its convergence run '{}': {} differ", id, what));
  };
  if (report.shadow_results != record.shadow_results) throw mismatch("shadow_results");
  std::optional<RunMerge> run = merge_run(repo, history, record.specs);
  if (!run || run->shadow_results() != record.shadow_results) {
    throw ZelkError(ErrorKind::Other,
                    fmt::format("the specs of convergence run '{}' changed since it ran \u2014 converge again", id));
  }
  std::vector<SealTreeMergeResult> results;
  for (const MergedPath& path : run->merged) results.push_back(path.result);
  if (report.merged_files != results) throw mismatch("merged_files");
  return std::move(*run);
}

// The clean results that change the genesis version, with their bytes;
// the paths of those that are not clean go to `left_out`.
std::vector<converge::FileWrite> materialized_files(RunMerge& run, std::vector<std::string>& left_out) {
  std::vector<converge::FileWrite> files;
  for (MergedPath& path : run.merged) {
    const SealTreeMergeResult& result = path.result;
    if (!result.clean) {
      left_out.push_back(result.path);
    } else if (result.merged_hash != result.base_hash) {
      files.push_back({result.path, std::move(path.bytes), versions_read(result)});
    }
  }
  return files;
}

}  // namespace

SealTreeConvergenceReport converge_from_seal_trees(const Repository& repo, const std::vector<std::string>& spec_ids) {
  if (spec_ids.size() < 2) return empty_report(spec_ids);
  check_distinct(spec_ids);
  history::History history = repo.history();
  std::optional<RunMerge> run = merge_run(repo, history, spec_ids);
  if (!run) return empty_report(spec_ids);

  PendingConvergence record;
  record.specs = spec_ids;
  record.is_clean = run->escalations.empty();
  record.timestamp = Timestamp::now();
  for (const MergedPath& path : run->merged) record.merged_files.push_back(path.result.path);
  record.shadow_results = run->shadow_results();

  SealTreeConvergenceReport report;
  report.convergence_seal_id = record_run(repo, run->merged, record);
  report.shadow_results = std::move(record.shadow_results);
  report.is_clean = record.is_clean;
  report.escalations = std::move(run->escalations);
  for (MergedPath& path : run->merged) report.merged_files.push_back(std::move(path.result));
  report.specs_converged = std::move(run->sides);
  return report;
}

SealTreeConvergenceReport finalize_convergence(const Repository& repo) {
  std::vector<std::string> eligible;
  for (const spec::Spec& record : eligibility::eligible_specs(repo, true)) eligible.push_back(record.id);
  if (eligible.size() < 2) return empty_report(std::move(eligible));
  return converge_from_seal_trees(repo, eligible);
}

void materialize_convergence(const Repository& repo, const SealTreeConvergenceReport& report) {
  std::vector<std::string> left_out;
  converge::RunWrite write;
  history::History history = repo.history();
  if (!report.shadow_results.empty()) {
    RunMerge run = verified_run(repo, history, report);
    write.files = materialized_files(run, left_out);
  }
  converge::write_run(repo, history, write);
  convergence_pending::remove(repo.repo_dir());
  if (!left_out.empty()) {
    notice(fmt::format("zelk: not materialized, their conflicts wait for a person: {}", fmt::join(left_out, ", ")));
  }
}

}  // namespace zelk::seal_tree
