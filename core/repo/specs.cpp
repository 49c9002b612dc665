// The spec store: one record per file in `.zelk/specs/`, one head file per
// spec in the workspace's `heads/`, and the lookup that turns what a person
// or an agent typed into exactly one spec. Nothing is cached: every call
// reads the disk again, and every write replaces a whole file atomically, so
// readers see the old or the new record, never a mix.
#include "core/repo/specs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/base/crypto.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"
#include "core/ops/sealing.hpp"
#include "core/store/agent.hpp"
#include "core/store/config.hpp"
#include "core/store/errors.hpp"
#include "core/store/gc_config.hpp"
#include "core/store/history.hpp"
#include "core/store/layout.hpp"
#include "core/store/object.hpp"
#include "core/repo/completion_convergence.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/summary.hpp"
#include "core/repo/write_lock.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"
#include "core/store/workspace.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"

namespace zelk::specs {

namespace fs = std::filesystem;
using spec::LifecycleState;
using spec::Spec;
using spec::SpecStatus;

namespace {

bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The slug a record answers to: its own, or the one made from its title
// when it was stored without one.
std::string effective_slug(const Spec& record) {
  return record.slug.empty() ? spec::slugify_title(record.title) : record.slug;
}

// A listed record with the slug it answers to, computed once per lookup.
struct Candidate {
  const Spec* spec;
  std::string slug;
};
using Pass = std::vector<const Candidate*>;

// The candidates one lookup pass hits, in list order.
template <class Pred>
Pass hits(const std::vector<Candidate>& candidates, Pred pred) {
  Pass out;
  for (const Candidate& c : candidates) {
    if (pred(c)) out.push_back(&c);
  }
  return out;
}

// Every candidate some pass hit, each once, in pass order: what an
// ambiguous query shows the user to choose from.
std::vector<SpecMatch> distinct_matches(const std::array<Pass, 3>& passes) {
  std::vector<SpecMatch> matches;
  std::set<std::string_view> seen;
  for (const Pass& pass : passes) {
    for (const Candidate* c : pass) {
      if (seen.insert(c->spec->id).second) matches.push_back({c->spec->id, c->slug, c->spec->title});
    }
  }
  return matches;
}

fs::path spec_head_file(const Repository& repo, std::string_view spec_id) {
  spec::check_id(spec_id);
  return layout::store_dir(repo.workspace_dir(), layout::kSpecHeadsDir) / spec_id;
}

// An exact id as a caller gives it: trimmed the way every lookup trims a
// query, so "x " and "x" never name two different files.
std::string exact_id(std::string_view given) {
  std::string id(text::trim(given));
  spec::check_id(id);
  return id;
}

fs::path specs_dir(const Repository& repo) { return layout::store_dir(repo.repo_dir(), layout::kSpecsDir); }

bool is_finished(LifecycleState state) {
  return state == LifecycleState::Completed || state == LifecycleState::Cancelled ||
         state == LifecycleState::Archived;
}

[[noreturn]] void refuse_transition(std::string message) {
  throw ZelkError(ErrorKind::InvalidLifecycleTransition, std::move(message));
}

// The id of the tree a seal of the current index would get (of the empty
// tree when there is no index yet), added to `objects`. An index that is
// there but cannot be read fails the addition: a spec without its genesis
// tree would have its first seal claim every tracked file, long after the
// index is mended.
std::string genesis_tree_of_index(const Repository& repo, object::ObjectBatch& objects) {
  return objects.add(repo.load_index().tree_bytes());
}

// The steps below run with the write lock already held by the caller.

void transition_held(const Repository& repo, std::string_view id, LifecycleState target) {
  Spec record = load_spec(repo, id);
  if (!spec::lifecycle_allows(record.lifecycle_state, target)) {
    refuse_transition(fmt::format("spec '{}': {} \u2192 {} is not a legal transition", id,
                                  spec::display_name(record.lifecycle_state), spec::display_name(target)));
  }
  record.lifecycle_state = target;
  record.updated_at = Timestamp::now();
  save_spec(repo, record);
}

void cancel_held(const Repository& repo, std::string_view query) {
  const Spec record = resolve_spec(repo, query);
  if (is_finished(record.lifecycle_state)) {
    refuse_transition(fmt::format("spec '{}': cannot cancel from {} (already terminal)", query,
                                  spec::display_name(record.lifecycle_state)));
  }
  transition_held(repo, record.id, LifecycleState::Cancelled);
}

bool is_orphan(const Spec& record) {
  return record.status == SpecStatus::Pending && record.sealed_by.empty() && !record.claimed_by;
}

}  // namespace

// Ids name files, so each is checked as one plain path component before a
// path is built from it.
fs::path spec_file(const Repository& repo, std::string_view id) {
  spec::check_id(id);
  return layout::record_file(specs_dir(repo), id);
}

const Spec& view_spec(history::History& view, std::string_view given) {
  const std::string id = exact_id(given);
  const Spec* record = view.find_spec(id);
  if (record == nullptr) throw errors::spec_not_found(id);
  return *record;
}

std::optional<Spec> find_spec(const Repository& repo, std::string_view id) {
  std::optional<Spec> record = spec::read_file(spec_file(repo, exact_id(id)));
  // Filled in memory only; the next save of this record stores it.
  if (record && record->slug.empty()) record->slug = spec::slugify_title(record->title);
  return record;
}

Spec load_spec(const Repository& repo, std::string_view given) {
  const std::string id = exact_id(given);
  std::optional<Spec> record = find_spec(repo, id);
  if (!record) throw errors::spec_not_found(id);
  return std::move(*record);
}

void save_spec(const Repository& repo, const Spec& record) {
  // The id is checked as the name of a file before the record it names.
  const fs::path file = spec_file(repo, record.id);
  fsutil::atomic_write(file, spec::file_bytes(record));
}

std::vector<Spec> list_specs(const Repository& repo) { return spec::read_all(specs_dir(repo)); }

std::optional<std::string> read_spec_head(const Repository& repo, std::string_view spec_id) {
  return workspace::read_head_file(spec_head_file(repo, spec_id));
}

void write_spec_head(const Repository& repo, std::string_view spec_id, std::string_view seal_id) {
  const fs::path path = spec_head_file(repo, spec_id);
  if (!metadata_readable(path.parent_path())) layout::make_store_dir(repo.workspace_dir(), layout::kSpecHeadsDir);
  fsutil::atomic_write(path, seal_id);
}

Spec resolve_spec(const Repository& repo, std::string_view query) {
  const std::string trimmed(text::trim(query));
  if (trimmed.empty()) throw ZelkError(ErrorKind::InvalidInput, "spec ID cannot be empty");

  // The exact id comes first and reads one file. Whatever stops it (no such
  // file, a damaged record, an id no file can have) only means the query is
  // not an exact id, and the search goes on: the listing below reads every
  // record, and fails on a damaged one as loading it would have.
  try {
    return load_spec(repo, trimmed);
  } catch (const ZelkError&) {
  }

  const std::vector<Spec> specs = list_specs(repo);
  std::vector<Candidate> candidates;
  candidates.reserve(specs.size());
  for (const Spec& s : specs) candidates.push_back({&s, effective_slug(s)});

  const std::string lowered = text::to_lower(trimmed);
  const std::array<Pass, 3> passes = {
      hits(candidates, [&](const Candidate& c) { return c.spec->id.starts_with(trimmed); }),
      hits(candidates, [&](const Candidate& c) { return c.slug == lowered; }),
      hits(candidates, [&](const Candidate& c) { return c.slug.starts_with(lowered); }),
  };
  // A later pass with one hit wins over an earlier pass with several: a
  // query that prefixes two ids but is the whole slug of one names that one.
  for (const Pass& pass : passes) {
    if (pass.size() == 1) return *pass.front()->spec;
  }

  std::vector<SpecMatch> matches = distinct_matches(passes);
  if (matches.empty()) throw errors::spec_not_found(trimmed);
  throw ZelkError::ambiguous_spec(trimmed, std::move(matches));
}

std::vector<std::string> open_specs_claimed_by(const Repository& repo, std::string_view agent_id) {
  std::vector<std::string> claimed;
  for (const Spec& s : list_specs(repo)) {
    const bool open = s.status == SpecStatus::Pending || s.status == SpecStatus::InProgress;
    if (open && s.claimed_by == agent_id) claimed.push_back(s.id);
  }
  return claimed;
}

std::string resolve_spec_for_agent(const Repository& repo, const std::optional<std::string>& query,
                                   std::string_view agent_id) {
  if (query) return resolve_spec(repo, *query).id;

  check_acting_agent(repo, agent_id);
  const std::vector<std::string> claimed = open_specs_claimed_by(repo, agent_id);
  if (claimed.empty()) {
    throw ZelkError(ErrorKind::Other, "no spec claimed \u2014 create one with `zelk spec add \"your task\"`");
  }
  if (claimed.size() > 1) {
    throw ZelkError(ErrorKind::Other, fmt::format("{} specs claimed by '{}' \u2014 use --spec to specify: {}",
                                                  claimed.size(), agent_id, fmt::join(claimed, ", ")));
  }
  return claimed.front();
}

Spec add_spec(const Repository& repo, Spec record) {
  record.id = exact_id(record.id);
  const fs::path path = spec_file(repo, record.id);
  repo::with_write_lock(repo, [&] {
    if (metadata_readable(path)) throw errors::spec_exists(record.id);
    Spec stored = record;
    // The genesis tree is stored only once the record it goes into is
    // known to be one that can be written.
    object::ObjectBatch objects(repo.objects());
    if (!stored.genesis_tree) stored.genesis_tree = genesis_tree_of_index(repo, objects);
    const std::string bytes = spec::file_bytes(stored);
    objects.publish();
    try {
      fsutil::write_new_file(path, bytes, 0666);
    } catch (const ZelkError&) {
      // Whoever got there first (a writer that does not take the lock) keeps it.
      if (fsutil::path_occupied(path)) throw errors::spec_exists(record.id);
      throw;
    }
  });
  return record;
}

Spec add_spec(const Repository& repo, spec::NewSpec request) {
  if (request.title.empty()) {
    throw ZelkError(ErrorKind::Other,
                    request.id ? "add_spec requires a title \u2014 use add_spec(id=\"my-id\", title=\"My Title\") or "
                                 "add_spec(title=\"My Title\") for auto-generated ID"
                               : "add_spec requires at least a title");
  }
  Spec record = titled_spec(std::move(request.id), std::move(request.title), std::move(request.description));
  if (request.acceptance_criteria) record.acceptance_criteria = std::move(*request.acceptance_criteria);
  if (request.design_notes) record.design_notes = std::move(*request.design_notes);
  if (request.tech_stack) record.tech_stack = std::move(*request.tech_stack);
  return add_spec(repo, std::move(record));
}

void spec_claim(const Repository& repo, std::string_view query, std::string_view agent_id) {
  check_acting_agent(repo, agent_id);
  repo::with_write_lock(repo, [&] {
    Spec record = resolve_spec(repo, query);
    if (record.claimed_by == agent_id) return;
    if (record.claimed_by) throw errors::spec_claimed(std::string(query), *record.claimed_by);
    record.claimed_by = std::string(agent_id);
    record.updated_at = Timestamp::now();
    save_spec(repo, record);
  });
}

Spec update_spec(const Repository& repo, std::string_view query, const spec::SpecUpdate& update) {
  // What a spec depends on are spec ids, and are held to their rule.
  if (update.depends_on) {
    for (const std::string& id : *update.depends_on) spec::check_id(id);
  }
  const Spec record = repo::with_write_lock(repo, [&] {
    Spec changed = resolve_spec(repo, query);
    update.apply_to(changed);
    changed.updated_at = Timestamp::now();
    save_spec(repo, changed);
    return changed;
  });
  // Outside the lock: it reads the whole history and scans the tree.
  if (record.status == SpecStatus::Complete) summary::check_all_specs_complete(repo);
  return record;
}

void complete_spec(const Repository& repo, std::string_view given) {
  const std::string id = exact_id(given);
  repo::with_write_lock(repo, [&] {
    const Spec record = load_spec(repo, id);
    if (record.status != SpecStatus::Complete) {
      refuse_transition(fmt::format("spec '{}': status must be 'complete' before lifecycle completion (current: {})",
                                    id, spec::display_name(record.status)));
    }
    if (is_finished(record.lifecycle_state)) {
      refuse_transition(
          fmt::format("spec '{}': cannot complete from {}", id, spec::display_name(record.lifecycle_state)));
    }
    transition_held(repo, id, LifecycleState::Completed);
  });
}

void cancel_spec(const Repository& repo, std::string_view query) {
  repo::with_write_lock(repo, [&] { cancel_held(repo, query); });
}

void reopen_spec(const Repository& repo, std::string_view query) {
  repo::with_write_lock(repo, [&] {
    Spec record = resolve_spec(repo, query);
    if (record.status != SpecStatus::Complete) {
      refuse_transition(fmt::format("spec '{}': can only reopen completed specs (current status: {})", query,
                                    spec::display_name(record.status)));
    }
    if (record.commit_state != spec::CommitState::Uncommitted) {
      refuse_transition(fmt::format("spec '{}': cannot reopen a committed spec (commit_state: {})", query,
                                    spec::display_name(record.commit_state)));
    }
    record.status = SpecStatus::InProgress;
    record.lifecycle_state = LifecycleState::Active;
    record.completed_at.reset();
    record.commit_hash.reset();
    record.committed_at.reset();
    record.updated_at = Timestamp::now();
    save_spec(repo, record);
  });
}

void transition_spec_lifecycle(const Repository& repo, std::string_view given, LifecycleState target) {
  const std::string id = exact_id(given);
  repo::with_write_lock(repo, [&] { transition_held(repo, id, target); });
}

Spec mark_spec_committed(const Repository& repo, std::string_view given, std::string_view commit_hash) {
  const std::string id = exact_id(given);
  return repo::with_write_lock(repo, [&] {
    Spec record = load_spec(repo, id);
    if (record.status != SpecStatus::Complete) {
      throw ZelkError(ErrorKind::Other, fmt::format("spec '{}' is not complete, cannot mark as committed", id));
    }
    const Timestamp now = Timestamp::now();
    record.commit_state = spec::CommitState::Committed;
    record.commit_hash = std::string(commit_hash);
    record.committed_at = now;
    record.updated_at = now;
    save_spec(repo, record);
    return record;
  });
}

SpecStatus effective_spec_status_from_sealed_by(const Repository& repo, const Spec& record) {
  if (record.status != SpecStatus::Pending) return record.status;
  std::vector<seal::TaskStatus> statuses;
  for (const std::string& seal_id : record.sealed_by) {
    try {
      statuses.push_back(repo.load_seal(seal_id).status);
    } catch (const ZelkError&) {
      // a seal that cannot be read says nothing
    }
  }
  return sealing::shown_spec_status(record.status, statuses);
}

Spec mark_spec_done(const Repository& repo, std::string_view query, const std::optional<std::string>& summary) {
  bool was_done = false;
  const Spec record = repo::with_write_lock(repo, [&] {
    Spec changed = resolve_spec(repo, query);
    was_done = changed.status == SpecStatus::Complete;
    if (was_done) {
      // Done already: only a new summary is taken, and nothing converges again.
      if (summary) {
        changed.completion_summary = summary;
        changed.updated_at = Timestamp::now();
        save_spec(repo, changed);
      }
      return changed;
    }
    const Timestamp now = Timestamp::now();
    changed.status = SpecStatus::Complete;
    changed.completion_summary = summary;
    changed.completed_at = now;
    changed.updated_at = now;
    save_spec(repo, changed);
    return changed;
  });
  if (was_done) return record;
  // Convergence reads every spec and seal involved: after the lock, like the seal's.
  if (!config::completion_convergence_deferred(repo.repo_dir())) {
    completion_convergence::converge_after_done(repo, record);
  }
  return record;
}

Spec mark_claimed_spec_done(const Repository& repo, const std::optional<std::string>& agent_id,
                            const std::optional<std::string>& summary) {
  const std::string agent = agent_id.value_or(std::string(agent::kHumanAgent));
  if (agent == agent::kHumanAgent) {
    throw ZelkError(ErrorKind::Other,
                    "spec_id required for human agents \u2014 pass the spec ID or use agent_id for auto-scoping");
  }
  return mark_spec_done(repo, resolve_spec_for_agent(repo, std::nullopt, agent), summary);
}

Spec spec_done(const Repository& repo, const std::optional<std::string>& query,
               const std::optional<std::string>& summary, const std::optional<std::string>& agent_id) {
  return query ? mark_spec_done(repo, *query, summary) : mark_claimed_spec_done(repo, agent_id, summary);
}

void check_acting_agent(const Repository& repo, std::string_view agent_id) {
  agent::check_acting_agent(repo.repo_dir(), agent_id);
}

std::vector<spec::StaleSpec> scan_stale_specs(const Repository& repo, const gc::GcConfig& config) {
  return scan_stale_specs(repo, config, Timestamp::now());
}

std::vector<spec::StaleSpec> scan_stale_specs(const Repository& repo, const gc::GcConfig& config, Timestamp now) {
  return spec::find_stale(list_specs(repo), config.specs.stale_timeout_secs, now);
}

std::vector<std::string> archive_orphaned_specs(const Repository& repo) {
  return repo::with_write_lock(repo, [&] {
    std::vector<std::string> cancelled;
    for (const Spec& record : list_specs(repo)) {
      if (!is_orphan(record)) continue;
      try {
        cancel_held(repo, record.id);
        cancelled.push_back(record.id);
      } catch (const ZelkError&) {
        // Already finished, or its save failed: the scan goes on without it.
      }
    }
    return cancelled;
  });
}

std::string generate_spec_id(std::string_view title) {
  // Title, clock and randomness: two specs with the same title, even made in
  // the same instant, get different ids.
  std::string input(title);
  const std::uint64_t nanos = static_cast<std::uint64_t>(Timestamp::now().unix_nanos());
  for (int i = 0; i < 8; ++i) input.push_back(static_cast<char>((nanos >> (8 * i)) & 0xff));
  std::array<std::uint8_t, 8> random{};
  crypto::fill_random(random);
  input.append(reinterpret_cast<const char*>(random.data()), random.size());
  // Six bytes of the digest, two hex digits each.
  return crypto::blake3_hex(input).substr(0, 12);
}

Spec titled_spec(std::optional<std::string> id, std::string title, std::string description) {
  std::string spec_id = id ? std::move(*id) : generate_spec_id(title);
  std::string slug = spec::slugify_title(title);
  return Spec::with_slug(std::move(spec_id), std::move(slug), std::move(title), std::move(description));
}

}  // namespace zelk::specs
