// Garbage collection of the open repository: the status, the dry run, and
// collection, which plans and carries the plan out under the repository
// lock.
//
// Under its safety rules collection never deletes a spec that is still
// active or that a proposal still needs, never prunes a critical security
// event, never deletes an object anything references (core/ops/gc_scan.hpp)
// or a temporary file younger than the grace period (nor any file of a
// workspace's working copy), and rewrites a legacy object file only with bytes
// that read back as the same content. Spec files and legacy objects are
// replaced atomically. Every deletion leaves a tombstone, and a completed
// run appends one audit record; a failure ends the run where it is, and
// what it did before stays (every step is safe on its own).
#include "core/repo/gc.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/base/crashpoint.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/hash.hpp"
#include "core/ops/gc.hpp"
#include "core/ops/gc_scan.hpp"
#include "core/repo/proposals.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/write_lock.hpp"
#include "core/store/gc_audit.hpp"
#include "core/store/gc_config.hpp"
#include "core/store/gc_tombstone.hpp"
#include "core/store/layout.hpp"
#include "core/store/object.hpp"
#include "core/store/seal_links.hpp"
#include "core/store/security.hpp"
#include "core/store/spec.hpp"
#include "core/store/storage.hpp"

namespace zelk::gc {
namespace {

namespace fs = std::filesystem;
using gc::GcAction;

// Tombstones of pruned objects are appended in runs of this many, each run
// right after its deletions.
constexpr std::size_t kTombstoneRun = 256;

// What collection knows of the object store at one moment.
struct ObjectFindings {
  std::vector<gc::OrphanedObject> orphaned;
  std::vector<gc::UncompressedObject> legacy;
  std::vector<gc::AbandonedTemporary> abandoned;
};

// The objects are listed before the references are read, so that an object
// published meanwhile is never among the orphans.
ObjectFindings find_objects(const Repository& repo, const std::vector<spec::Spec>& specs, Timestamp now,
                            bool with_legacy) {
  gc::ObjectListing listing = gc::list_objects(repo.objects(), now);
  const gc::ReferencedObjects referenced = gc::find_referenced(repo.repo_dir(), repo.objects(), specs);
  ObjectFindings findings;
  if (with_legacy) {
    gc::ObjectScan scan = gc::scan_objects(repo.objects(), listing, referenced);
    findings.orphaned = std::move(scan.orphaned);
    findings.legacy = std::move(scan.legacy);
  } else {
    findings.orphaned = gc::find_orphaned_objects(repo.objects(), listing, referenced);
  }
  findings.abandoned = std::move(listing.abandoned);
  for (gc::AbandonedTemporary& temporary : gc::find_abandoned_temporaries(repo.repo_dir(), now)) {
    findings.abandoned.push_back(std::move(temporary));
  }
  return findings;
}

// The specs the proposals still need; a proposal that cannot be read
// fails collection, as it might name any spec.
gc::HeldSpecs held_specs(const Repository& repo, const std::vector<spec::Spec>& specs) {
  return gc::specs_held_by_proposals(proposals::load_all_proposals(repo), specs);
}

std::vector<GcAction> plan_from(const gc::GcConfig& config, const std::vector<spec::Spec>& specs,
                                const std::vector<security::SecurityEvent>& events, const ObjectFindings& findings,
                                Timestamp now, gc::HeldSpecs held, std::vector<gc::KeptSpec>* kept) {
  return gc::plan_actions({config, specs, events, findings.orphaned, findings.legacy, now, std::move(held)}, kept);
}

std::optional<spec::LifecycleState> transition_target(std::string_view to) {
  using spec::LifecycleState;
  for (const LifecycleState state :
       {LifecycleState::Stale, LifecycleState::Completed, LifecycleState::Cancelled, LifecycleState::Archived}) {
    if (spec::to_string(state) == to) return state;
  }
  return std::nullopt;
}

// Removes a file; false when it was already gone. Io.
bool remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  throw ZelkError::io_at(path.string(), {errno, std::generic_category()});
}

// The stored form a legacy object is rewritten in: compressed when that is
// smaller and reads back within the store's limit, else raw. None when the
// content no longer matches its id (a damaged object is left as evidence)
// or the new bytes would not read back as the content.
std::optional<std::string> rewritten_form(const object::ObjectStore& store, std::string_view id,
                                          const std::string& content, int level) {
  if (hash::hash_bytes(content) != id) return std::nullopt;
  std::string stored;
  if (content.size() <= store.decompression_limit()) stored = object::compress_object(content, level);
  if (stored.empty() || stored.size() >= content.size()) {
    stored.assign(1, object::kRawFormat);
    stored += content;
  }
  if (object::decompress_object(stored, store.decompression_limit()) != content) return std::nullopt;
  return stored;
}

// One run of a plan. Each action is carried out or skipped with its reason.
class Execution {
 public:
  Execution(const Repository& repo, const gc::GcConfig& config, const std::vector<spec::Spec>& specs,
            gc::HeldSpecs held, ObjectFindings findings, Timestamp now)
      : repo_(repo),
        config_(config),
        specs_(specs),
        held_(std::move(held)),
        findings_(std::move(findings)),
        now_(now),
        gc_dir_(layout::make_store_dir(repo.repo_dir(), layout::kGcDir)) {}

  gc::GcExecutionResult run(const std::vector<GcAction>& actions) {
    const auto started = std::chrono::steady_clock::now();
    for (const GcAction& action : actions) {
      const bool done = std::visit([this](const auto& a) { return carry_out(a); }, action);
      ++(done ? executed_ : skipped_);
    }
    remove_abandoned_temporaries();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    result_.audit =
        gc_audit::GcAuditRecord::create(gc_audit::GcTrigger::Manual, actions.size(), executed_, skipped_, 0,
                                        result_.bytes_freed + result_.recompression_savings,
                                        static_cast<std::uint64_t>(elapsed.count()), std::move(skipped_details_));
    gc_audit::GcAuditLogger::in_zelk_dir(repo_.repo_dir()).write_record(result_.audit);
    return std::move(result_);
  }

 private:
  bool skip(std::string action, std::string reason) {
    skipped_details_.push_back({std::move(action), std::move(reason)});
    return false;
  }

  gc::Tombstone tombstone(std::string id, std::string_view type, std::string final_state, std::string reason) const {
    return {std::move(id), std::string(type), std::move(final_state), now_, std::move(reason)};
  }

  bool carry_out(const gc::TransitionSpec& a) {
    const std::string action = fmt::format("TransitionSpec '{}'", a.spec_id);
    spec::Spec record;
    try {
      record = specs::load_spec(repo_, a.spec_id);
    } catch (const ZelkError& err) {
      if (err.kind() != ErrorKind::SpecNotFound) throw;
      return skip(action, "spec file not found");
    }
    const std::optional<spec::LifecycleState> target = transition_target(a.to);
    if (!target) return skip(action, fmt::format("unknown target state '{}'", a.to));
    record.lifecycle_state = *target;
    record.updated_at = now_;
    specs::save_spec(repo_, record);
    result_.transitions_applied.push_back({a.spec_id, a.from, a.to});
    return true;
  }

  bool carry_out(const gc::CleanSpec& a) {
    const auto listed =
        std::find_if(specs_.begin(), specs_.end(), [&](const spec::Spec& s) { return s.id == a.spec_id; });
    if (listed != specs_.end() && listed->lifecycle_state == spec::LifecycleState::Active) {
      return skip(fmt::format("CleanSpec '{}'", a.spec_id), "still Active (safety rule)");
    }
    if (const auto held = held_.find(a.spec_id); held != held_.end()) {
      return skip(fmt::format("CleanSpec '{}'", a.spec_id), fmt::format("{} (safety rule)", held->second));
    }
    const fs::path file = specs::spec_file(repo_, a.spec_id);
    // The links between seals the record keeps outlive it: without them
    // the lines its seals joined would read as diverged again.
    if (listed != specs_.end()) seal_links::add(repo_.repo_dir(), seal_links::of_record(*listed));
    gc::write_tombstones(gc_dir_, {tombstone(a.spec_id, gc::kSpecTombstone, a.lifecycle_state, a.reason)});
    remove_file(file);
    crashpoint::reach("gc.spec_removed", file.native());
    result_.specs_cleaned.push_back(a.spec_id);
    return true;
  }

  // Critical events are never cleaned. The first other event action prunes
  // the log once, as of the plan's moment, which removes exactly the
  // planned events of every severity but critical.
  bool carry_out(const gc::CleanSecurityEvents& a) {
    if (a.severity == security::severity_name(security::Severity::Critical)) {
      return skip("CleanSecurityEvents (Critical)", "Critical events are never cleaned (safety rule)");
    }
    if (!events_pruned_) {
      result_.events_cleaned =
          security::SecurityEventLogger(repo_.repo_dir()).clean_events(config_.security_events, now_);
      events_pruned_ = true;
    }
    return true;
  }

  // The orphans of the scan this run made under the lock; each run of
  // deletions is followed by its tombstones.
  bool carry_out(const gc::PruneObjects& a) {
    std::set<fs::path> fanouts;
    std::vector<gc::Tombstone> tombstones;
    for (const gc::OrphanedObject& orphan : findings_.orphaned) {
      const fs::path file = repo_.objects().object_path(orphan.hash);
      if (!remove_file(file)) continue;
      crashpoint::reach("gc.object_removed", file.native());
      fanouts.insert(file.parent_path());
      ++result_.objects_pruned;
      result_.bytes_freed += orphan.size;
      tombstones.push_back(tombstone(orphan.hash, gc::kObjectTombstone, "orphaned", a.reason));
      if (tombstones.size() == kTombstoneRun) gc::write_tombstones(gc_dir_, std::exchange(tombstones, {}));
    }
    gc::write_tombstones(gc_dir_, tombstones);
    // rmdir removes only an empty directory; one still in use stays.
    for (const fs::path& dir : fanouts) ::rmdir(dir.c_str());
    return true;
  }

  bool carry_out(const gc::RecompressObjects&) {
    const object::ObjectStore& store = repo_.objects();
    for (const gc::UncompressedObject& object : findings_.legacy) {
      const fs::path file = store.object_path(object.hash);
      const std::optional<fsutil::RegularFile> old = fsutil::read_if_present(file);
      if (!old) continue;
      const std::optional<std::string> stored =
          rewritten_form(store, object.hash, old->bytes, config_.storage.compression_level);
      if (!stored) continue;
      fsutil::atomic_write(file, *stored);
      if (stored->front() == object::kZstdFormat) {
        ++result_.objects_recompressed;
        result_.recompression_savings += old->bytes.size() - stored->size();
      }
    }
    return true;
  }

  void remove_abandoned_temporaries() {
    std::vector<gc::Tombstone> tombstones;
    for (const gc::AbandonedTemporary& temporary : findings_.abandoned) {
      const fs::path file = repo_.repo_dir() / temporary.path;
      if (!remove_file(file)) continue;
      crashpoint::reach("gc.temporary_removed", file.native());
      result_.bytes_freed += temporary.size;
      tombstones.push_back(tombstone(temporary.path, gc::kTemporaryTombstone, "abandoned",
                                     "temporary file of an unfinished write, older than the grace period"));
    }
    gc::write_tombstones(gc_dir_, tombstones);
  }

  const Repository& repo_;
  const gc::GcConfig& config_;
  const std::vector<spec::Spec>& specs_;
  const gc::HeldSpecs held_;
  const ObjectFindings findings_;
  const Timestamp now_;
  const fs::path gc_dir_;
  gc::GcExecutionResult result_;
  std::uint64_t executed_ = 0;
  std::uint64_t skipped_ = 0;
  std::vector<gc_audit::SkippedAction> skipped_details_;
  bool events_pruned_ = false;
};

}  // namespace

GcStatus gc_status(const Repository& repo) {
  const gc::GcConfig config = gc::GcConfig::load(repo.repo_dir());
  const std::vector<spec::Spec> specs = specs::list_specs(repo);
  const Timestamp now = Timestamp::now();
  gc::GcStatus status;
  status.storage = storage::StorageReport::scan(repo.repo_dir(), config.budget_bytes);
  status.stale_candidates = spec::find_stale(specs, config.specs.stale_timeout_secs, now);
  status.specs = gc::SpecCounts::of(specs);
  for (const gc::OrphanedObject& orphan : find_objects(repo, specs, now, false).orphaned) {
    ++status.orphaned_objects;
    status.orphaned_bytes += orphan.size;
  }
  status.mode = config.mode;
  status.budget_bytes = config.budget_bytes;
  return status;
}

GcPlan gc_dry_run(const Repository& repo) {
  const gc::GcConfig config = gc::GcConfig::load(repo.repo_dir());
  const std::vector<spec::Spec> specs = specs::list_specs(repo);
  const std::vector<security::SecurityEvent> events = security::SecurityEventLogger(repo.repo_dir()).read_events();
  gc::GcPlan result;
  result.generated_at = Timestamp::now();
  result.storage = storage::StorageReport::scan(repo.repo_dir(), config.budget_bytes);
  const ObjectFindings findings = find_objects(repo, specs, result.generated_at, true);
  result.actions = plan_from(config, specs, events, findings, result.generated_at, held_specs(repo, specs),
                             &result.kept_specs);
  result.summary = gc::GcSummary::of(result.actions, findings.abandoned.size());
  return result;
}

GcExecutionResult collect_garbage(const Repository& repo) {
  const gc::GcConfig config = gc::GcConfig::load(repo.repo_dir());
  return repo::with_write_lock(repo, [&] {
    const std::vector<spec::Spec> specs = specs::list_specs(repo);
    const std::vector<security::SecurityEvent> events = security::SecurityEventLogger(repo.repo_dir()).read_events();
    const Timestamp now = Timestamp::now();
    gc::HeldSpecs held = held_specs(repo, specs);
    ObjectFindings findings = find_objects(repo, specs, now, true);
    const std::vector<GcAction> actions = plan_from(config, specs, events, findings, now, held, nullptr);
    return Execution(repo, config, specs, std::move(held), std::move(findings), now).run(actions);
  });
}

GcExecutionResult execute_gc_plan(const Repository& repo, const GcPlan& given) {
  const gc::GcConfig config = gc::GcConfig::load(repo.repo_dir());
  return repo::with_write_lock(repo, [&] {
    const std::vector<spec::Spec> specs = specs::list_specs(repo);
    gc::HeldSpecs held = held_specs(repo, specs);
    return Execution(repo, config, specs, std::move(held), find_objects(repo, specs, given.generated_at, true),
                     given.generated_at)
        .run(given.actions);
  });
}

}  // namespace zelk::gc
