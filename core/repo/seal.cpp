// Sealing the working tree: the main write path. One seal runs its reads and
// writes under the repository lock, from loading the index to moving the
// heads, and writes in an order that never leaves half a seal: objects and
// the tree first, then the seal file, then HEAD, the index, and the spec's
// head and record, each replaced atomically. A failure stops at once;
// anything written before it is complete on its own (an unreferenced
// object, or a stored seal the heads do not name yet).
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/store/agent.hpp"
#include "core/store/config.hpp"
#include "core/base/error.hpp"
#include "core/base/ids.hpp"
#include "core/base/lock.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/seal_writer.hpp"
#include "core/store/seal.hpp"
#include "core/ops/sealing.hpp"
#include "core/store/security.hpp"
#include "core/base/time.hpp"

namespace zelk {
namespace {

using seal::ChangeType;
using seal::FileChange;
using seal::Seal;
using sealing::SealRequest;

// Told to callers whose project asks for convergence after each spec seal.
constexpr std::string_view kConvergenceUnavailable = "post-seal convergence is not available in this build";

// The registration of the sealing agent; none when nothing is registered.
// A registration that exists but cannot be read throws: a damaged record
// must not pass a suspended agent as an unregistered one.
std::optional<agent::RegisteredAgent> registration(const Repository& repo, std::string_view agent_id) {
  return agent::load_registration(repo.repo_dir(), agent_id);
}

// Everything a seal can refuse before it takes the lock; nothing is written.
void check_request(const Repository& repo, const SealRequest& request) {
  agent::validate_agent_id(request.agent.id);
  if (request.spec_id) ids::check_path_component(*request.spec_id);
  const std::optional<agent::RegisteredAgent> registered = registration(repo, request.agent.id);
  if (registered && registered->status != agent::AgentStatus::Active) {
    throw ZelkError(ErrorKind::AgentRevoked, request.agent.id);
  }
}

struct Scan {
  index::Index index;
  state::WorkingState state;
};

Scan scan_work_tree(const Repository& repo) {
  Scan scan{repo.load_index(), {}};
  scan.state = seal_writer::working_state(repo, scan.index);
  return scan;
}

// The plain claim: every given working change, against the index.
std::vector<FileChange> plain_changes(const Repository& repo, index::Index& index,
                                      const std::vector<state::FileState>& entries, bool allow_empty) {
  if (entries.empty() && !allow_empty) throw ZelkError(ErrorKind::NothingToSeal);
  const std::vector<std::optional<std::string>> previous = seal_writer::apply_to_index(repo, index, entries);
  std::vector<FileChange> changes;
  changes.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const state::FileState& entry = entries[i];
    switch (entry.status) {
      case state::FileStatus::Deleted:
        changes.push_back({entry.path, ChangeType::Deleted, previous[i], std::nullopt});
        break;
      case state::FileStatus::New:
      case state::FileStatus::Modified:
        changes.push_back({entry.path, previous[i] ? ChangeType::Modified : ChangeType::Added, previous[i],
                           sealing::hash_in(index.entries, entry.path)});
        break;
    }
  }
  return changes;
}

index::Entries baseline_after(const Repository& repo, const std::optional<Seal>& last_seal, std::string_view spec_id) {
  if (last_seal) return repo.load_tree_index(last_seal->tree);
  std::optional<std::string> genesis;
  try {
    genesis = repo.load_spec(spec_id).genesis_tree;
  } catch (const ZelkError&) {
    // No readable spec: nothing to measure against but the empty tree.
  }
  return genesis ? repo.load_tree_index(*genesis) : index::Entries{};
}

// The spec claim: the working changes update the index, but what the seal
// claims is measured against the spec's baseline, less what other specs
// already claimed once this agent has sealed the spec before.
std::vector<FileChange> spec_changes(const Repository& repo, Scan& scan, const SealRequest& request) {
  const std::string& spec_id = *request.spec_id;
  seal_writer::apply_to_index(repo, scan.index, scan.state.changes);
  const std::optional<Seal> last = repo.find_last_seal_for_spec_and_agent(spec_id, request.agent.id);
  const index::Entries baseline = baseline_after(repo, last, spec_id);
  std::vector<FileChange> changes = sealing::changes_against_baseline(scan.state.changes, scan.index.entries, baseline);
  if (last && !changes.empty()) sealing::drop_claimed(changes, repo.collect_other_spec_file_hashes(spec_id));
  sealing::sort_changes(changes);
  if (changes.empty() && !request.allow_empty) throw ZelkError(ErrorKind::NothingToSeal);
  return changes;
}

std::vector<std::string> paths_of(const std::vector<FileChange>& changes) {
  std::vector<std::string> paths;
  paths.reserve(changes.size());
  for (const FileChange& change : changes) paths.push_back(change.path);
  return paths;
}

// A failed append of these events must not fail the seal they describe.
template <class Emit>
void emit_quietly(Emit emit) {
  try {
    emit();
  } catch (const ZelkError&) {
  }
}

// The warnings of a seal, in the order they are added; may refuse the seal
// when the agent's scope is enforced.
class Warnings {
 public:
  Warnings(const Repository& repo, const SealRequest& request, std::vector<std::string> paths)
      : repo_(repo), request_(request), paths_(std::move(paths)), log_(repo.repo_dir()) {}

  void check_file_scope() {
    if (!request_.spec_id) return;
    const auto warning = repo_.check_file_scope(*request_.spec_id, paths_);
    if (!warning) return;
    texts_.push_back(sealing::file_scope_warning_text(*warning));
    try {
      log_.emit_scope_violation(request_.agent.id, *request_.spec_id, warning->out_of_scope_files);
    } catch (const ZelkError& err) {
      texts_.push_back(sealing::security_log_failure_text(err.display()));
    }
  }

  void check_ghost_work() {
    if (paths_.empty() && !request_.summary.empty()) texts_.push_back(sealing::ghost_work_text());
  }

  // The registration is read again under the lock: a change since the
  // check before the lock decides here.
  void check_agent() {
    const std::string& id = request_.agent.id;
    const std::optional<agent::RegisteredAgent> registered = registration(repo_, id);
    if (!registered) {
      emit_quietly([&] { log_.emit_unrecognized_agent(id); });
      return;
    }
    if (registered->status != agent::AgentStatus::Active) {
      texts_.push_back(sealing::agent_inactive_text(id, agent::display_name(registered->status)));
    }
    std::vector<std::string> outside;
    for (const std::string& path : paths_) {
      if (!agent::is_in_scope(registered->scope_constraints, path)) outside.push_back(path);
    }
    if (outside.empty()) return;
    emit_quietly([&] { log_.emit_agent_scope_violation(id, outside); });
    if (repo_.enforce_scope()) {
      throw ZelkError(ErrorKind::ScopeViolation, sealing::scope_violation_message(id, outside));
    }
    texts_.push_back(sealing::agent_scope_text(id, outside));
  }

  std::vector<std::string> take() { return std::move(texts_); }

 private:
  const Repository& repo_;
  const SealRequest& request_;
  std::vector<std::string> paths_;
  security::SecurityEventLogger log_;
  std::vector<std::string> texts_;
};

// From the tree to the index: builds, secures and stores the seal, then
// moves HEAD and saves the index.
Seal record_seal(const Repository& repo, const SealRequest& request, const index::Index& index,
                 std::vector<FileChange> changes) {
  std::string tree = repo.objects().store(index.tree_bytes());
  std::optional<std::string> parent = repo.resolve_parent(request.spec_id);

  Warnings warnings(repo, request, paths_of(changes));
  warnings.check_file_scope();
  warnings.check_ghost_work();
  warnings.check_agent();
  std::vector<std::string> texts = warnings.take();
  std::optional<std::string> parent_hash = seal_writer::parent_chain_hash(repo, parent, texts);

  Seal sealed = Seal::create(std::move(parent), std::move(tree), request.agent, request.spec_id, request.status,
                             std::move(changes), request.verification, request.summary, std::move(texts),
                             std::move(parent_hash));
  seal_writer::record(repo, sealed, index);
  return sealed;
}

enum class SpecUpdate { Full, Selective };

// Moves the spec's head to the seal and records it in the spec. Only a
// full seal claims the spec and moves its status. A spec record that cannot
// be loaded is left alone; the head still moves.
void update_sealed_spec(const Repository& repo, const Seal& sealed, SpecUpdate kind) {
  const std::string& spec_id = *sealed.spec_id;
  repo.write_spec_head(spec_id, sealed.id);
  spec::Spec record;
  try {
    record = repo.load_spec(spec_id);
  } catch (const ZelkError&) {
    return;
  }
  record.sealed_by.push_back(sealed.id);
  const Timestamp now = Timestamp::now();
  record.updated_at = now;
  record.last_activity = now;
  if (kind == SpecUpdate::Full) {
    if (!record.claimed_by) record.claimed_by = sealed.agent.id;
    record.status = sealing::next_spec_status(record.status, sealed.status);
  }
  repo.save_spec(record);
}

// A project that converges after each spec seal is told honestly that
// nothing was attempted: this build has no convergence to run.
std::optional<seal::SealConvergenceResult> post_seal_convergence(const Repository& repo) {
  std::optional<config::ProjectConfig> config;
  try {
    config = config::ProjectConfig::load(repo.repo_dir());
  } catch (const ZelkError&) {
    return std::nullopt;
  }
  if (!config->watch || !config->watch->auto_converge_on_seal) return std::nullopt;
  seal::SealConvergenceResult result;
  result.message = std::string(kConvergenceUnavailable);
  return result;
}

}  // namespace

Seal Repository::seal(const SealRequest& request) const {
  check_request(*this, request);
  Seal sealed;
  {
    const lock::RepoLock held = lock::RepoLock::acquire_repository(repo_dir());
    Scan scan = scan_work_tree(*this);
    std::vector<FileChange> changes = request.spec_id
                                          ? spec_changes(*this, scan, request)
                                          : plain_changes(*this, scan.index, scan.state.changes, request.allow_empty);
    sealed = record_seal(*this, request, scan.index, std::move(changes));
    if (request.spec_id) update_sealed_spec(*this, sealed, SpecUpdate::Full);
    check_storage_pressure(sealed);
  }
  // Convergence takes the lock itself when it applies a result.
  if (request.spec_id) sealed.convergence = post_seal_convergence(*this);
  return sealed;
}

Seal Repository::seal_paths(const SealRequest& request, const std::vector<std::string>& paths) const {
  check_request(*this, request);
  const lock::RepoLock held = lock::RepoLock::acquire_repository(repo_dir());
  Scan scan = scan_work_tree(*this);
  std::vector<state::FileState> selected;
  for (state::FileState& entry : scan.state.changes) {
    if (sealing::is_selected(entry.path, paths)) selected.push_back(std::move(entry));
  }
  std::vector<FileChange> changes = plain_changes(*this, scan.index, selected, request.allow_empty);
  Seal sealed = record_seal(*this, request, scan.index, std::move(changes));
  if (request.spec_id) update_sealed_spec(*this, sealed, SpecUpdate::Selective);
  return sealed;
}

sealing::CheckedSeal Repository::seal_with_check(const SealRequest& request,
                                                 const std::optional<std::string>& expected_head) const {
  sealing::CheckedSeal checked{seal(request), std::nullopt};
  // The head the seal was built on is its parent, read under the lock: a
  // seal that landed after the caller's read is always in the walk.
  const std::optional<std::string>& actual = checked.seal.parent;
  if (!expected_head || !actual) return checked;
  std::string expected;
  try {
    expected = resolve_seal_id(*expected_head);
  } catch (const ZelkError&) {
    return checked;  // an expected head that names no one seal checks nothing
  }
  if (*actual == expected) return checked;

  sealing::SealConflictWarning warning{expected, *actual, {}, {}, {}, true};
  std::set<std::string> files;
  sealing::ChainGuard guard;
  try {
    for (std::optional<std::string> at = actual; at && *at != expected;) {
      guard.enter(*at);
      Seal between = load_seal(*at);
      for (const FileChange& change : between.changes) files.insert(change.path);
      warning.intervening_seals.push_back(std::move(*at));
      at = std::move(between.parent);
    }
  } catch (const ZelkError&) {
    // The warning is advisory: an unreadable or looping chain ends the walk.
  }
  const std::vector<std::string> sealed_paths = paths_of(checked.seal.changes);
  const std::set<std::string, std::less<>> mine(sealed_paths.begin(), sealed_paths.end());
  for (const std::string& path : files) {
    if (mine.contains(path)) warning.overlapping_files.push_back(path);
  }
  warning.intervening_files.assign(files.begin(), files.end());
  warning.is_clean = warning.overlapping_files.empty();
  checked.conflict = std::move(warning);
  return checked;
}

std::optional<sealing::FileScopeWarning> Repository::check_file_scope(std::string_view spec_id,
                                                                      const std::vector<std::string>& paths) const {
  try {
    return sealing::classify_file_scope(spec_id, load_spec(spec_id).file_scope, paths);
  } catch (const ZelkError&) {
    return std::nullopt;
  }
}

index::Entries Repository::load_spec_baseline(std::string_view spec_id, std::string_view agent_id) const {
  return baseline_after(*this, find_last_seal_for_spec_and_agent(spec_id, agent_id), spec_id);
}

std::optional<Seal> Repository::find_last_seal_for_spec_and_agent(std::string_view spec_id,
                                                                  std::string_view agent_id) const {
  sealing::ChainGuard guard;
  for (std::optional<std::string> at = read_spec_head(spec_id); at;) {
    guard.enter(*at);
    Seal candidate = load_seal(*at);
    if (candidate.agent.id == agent_id && candidate.spec_id == spec_id) return candidate;
    at = std::move(candidate.parent);
  }
  return std::nullopt;
}

sealing::Claims Repository::collect_other_spec_file_hashes(std::string_view spec_id) const {
  sealing::Claims claims;
  for (const spec::Spec& other : list_specs()) {
    if (other.id == spec_id) continue;
    const std::optional<std::string> head = read_spec_head(other.id);
    if (!head) continue;
    Seal newest;
    try {
      newest = load_seal(*head);
    } catch (const ZelkError&) {
      continue;
    }
    for (FileChange& change : newest.changes) {
      if (change.new_hash) claims.insert_or_assign(std::move(change.path), std::move(*change.new_hash));
    }
  }
  return claims;
}

}  // namespace zelk
