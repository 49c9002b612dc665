// The specs family of the repository's operations: records in
// `.zelk/specs/<id>.json`, heads in `<workspace dir>/heads/<spec id>`, both
// replaced atomically, the lookup that turns what a person or an agent
// typed into exactly one spec, and the changes of a spec's states outside
// sealing. Spec ids are checked as one path component before a path is
// built from them (PathTraversal).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/time.hpp"
#include "core/store/spec.hpp"

namespace zelk {

class Repository;
namespace history {
class History;
}
namespace gc {
struct GcConfig;
}

namespace specs {

// Records and heads; no lock.
//
// `specs/<id>.json`, after checking `id` (PathTraversal).
std::filesystem::path spec_file(const Repository& repo, std::string_view id);
// The record of exactly `id`, with an empty slug filled in from the title
// (in memory only). SpecNotFound(id) when the file is missing; Io; Json.
spec::Spec load_spec(const Repository& repo, std::string_view id);
// load_spec for a caller to whom a missing record is an answer: none when
// no file is there (a spec removed, or never made). A record that is there
// but cannot be read is damage and fails as load_spec fails it (Io for a
// link, a directory or an unreadable file, Json for damaged bytes), never
// none; so does an id no file can have.
std::optional<spec::Spec> find_spec(const Repository& repo, std::string_view id);
// load_spec through the call's view of the records (History::specs), as
// stored: the slug is not filled in.
const spec::Spec& view_spec(history::History& view, std::string_view id);
// Pretty JSON over `specs/<id>.json`; the directory must exist. The one
// writer of spec records with add_spec: both refuse a record whose file
// would pass its cap (spec::file_bytes, InvalidInput) before they write.
// Io.
void save_spec(const Repository& repo, const spec::Spec& spec);
// Every `*.json` record in `specs/`, ascending by id bytes, slugs as
// stored; temporary files and non-files are skipped. A missing directory
// lists as empty; one unreadable or unparsable record fails it all.
std::vector<spec::Spec> list_specs(const Repository& repo);
// The trimmed content of the spec's head file; none when missing or
// blank. Io.
std::optional<std::string> read_spec_head(const Repository& repo, std::string_view spec_id);
// Creates `heads/` when missing, then writes `seal_id` without a newline.
void write_spec_head(const Repository& repo, std::string_view spec_id, std::string_view seal_id);
// The one spec a trimmed query names: an exact id, else the first pass
// with a single hit among id prefix, slug equal to the lower-cased query
// and slug prefix. InvalidInput for a blank query, SpecNotFound(query) for
// no hit, AmbiguousSpec listing every hit once; list_specs' errors.
spec::Spec resolve_spec(const Repository& repo, std::string_view query);
// The ids of the pending and in-progress specs `agent_id` claims, by id;
// list_specs' errors.
std::vector<std::string> open_specs_claimed_by(const Repository& repo, std::string_view agent_id);
// The spec of `query` when given (the agent is then not looked at); else
// the single pending or in-progress spec claimed by `agent_id`, after the
// agent passes check_acting_agent (Other when it claims none or several).
std::string resolve_spec_for_agent(const Repository& repo, const std::optional<std::string>& query,
                                   std::string_view agent_id);
// The check every agent id a caller acts under passes: the format rules,
// the reserved convergence agent, a suspended or revoked registration.
void check_acting_agent(const Repository& repo, std::string_view agent_id);

// A fresh 12-hex-character spec id from the title, the clock and secure
// random bytes.
std::string generate_spec_id(std::string_view title);
// A new spec record for a title: the id given, else generate_spec_id of
// the title, and the title's slug.
spec::Spec titled_spec(std::optional<std::string> id, std::string title, std::string description);

// The lifecycle. Every change reads the record after taking the write lock
// and saves it before releasing it, so no change of another process (a
// seal adding itself to `sealed_by` included) is lost; LockTimeout when
// the lock stays taken. Caller-given exact ids are trimmed and checked as
// one path component (PathTraversal).
//
// Stores `record` under its trimmed id, with the genesis tree of the
// current index when it has none (an index that is there but cannot be
// read, or a tree that cannot be stored, fails the addition); the file is
// created exclusively, so of two adders of one id the second gets
// SpecExists. A record whose file would pass its cap is refused
// (spec::file_bytes) before the tree is stored. Returns the record as
// given, with its id trimmed.
spec::Spec add_spec(const Repository& repo, spec::Spec record);
// add_spec of the record a caller describes (titled_spec). A title is
// required (Other, the message depending on whether an id was given).
spec::Spec add_spec(const Repository& repo, spec::NewSpec request);
// Claims the spec for the agent (check_acting_agent first). SpecClaimed
// naming the holder when another agent has it; nothing is written when
// this agent has it already.
void spec_claim(const Repository& repo, std::string_view query, std::string_view agent_id);
// Applies `update` and moves updated_at. When the spec is complete, the
// completion summary files are written after the lock is released
// (summary::check_all_specs_complete).
spec::Spec update_spec(const Repository& repo, std::string_view query, const spec::SpecUpdate& update);
// Lifecycle to completed for a spec whose status is complete.
// InvalidLifecycleTransition for another status or a finished lifecycle.
void complete_spec(const Repository& repo, std::string_view id);
// Lifecycle to cancelled from active or stale; InvalidLifecycleTransition.
void cancel_spec(const Repository& repo, std::string_view query);
// A complete, uncommitted spec back to in-progress and active, its
// completion time and commit cleared; InvalidLifecycleTransition.
void reopen_spec(const Repository& repo, std::string_view query);
// Moves the lifecycle by spec::lifecycle_allows, else
// InvalidLifecycleTransition "spec '<id>': <from> → <to> is not a legal
// transition".
void transition_spec_lifecycle(const Repository& repo, std::string_view id, spec::LifecycleState target);
// Records the git commit on a complete spec (Other when it is not).
spec::Spec mark_spec_committed(const Repository& repo, std::string_view id, std::string_view commit_hash);
// The stored status, except that a pending spec shows what its loadable
// seals say: complete, else in-progress, else pending.
spec::SpecStatus effective_spec_status_from_sealed_by(const Repository& repo, const spec::Spec& record);
// Marks the spec a query names complete with `summary` (none removes an
// earlier one), stamping completed_at; a complete spec only takes a new
// summary. Seal-tree convergence over the specs it overlaps runs after
// the lock is released unless config::completion_convergence_deferred
// (core/repo/completion_convergence); its outcome is an event, never an
// error of this call.
spec::Spec mark_spec_done(const Repository& repo, std::string_view query, const std::optional<std::string>& summary);
// The agent-first form: marks done the one spec `agent_id` (default
// "human") has claimed. A person must name the spec (Other); the agent
// passes check_acting_agent; resolve_spec_for_agent's errors.
spec::Spec mark_claimed_spec_done(const Repository& repo, const std::optional<std::string>& agent_id,
                                  const std::optional<std::string>& summary);
// mark_spec_done when a query is given, else mark_claimed_spec_done.
spec::Spec spec_done(const Repository& repo, const std::optional<std::string>& query,
                     const std::optional<std::string>& summary, const std::optional<std::string>& agent_id);

// Stale and orphaned specs.
//
// The active specs idle (since last_activity, in whole seconds, 0 for a
// future time) for at least the configured stale timeout, by id; writes
// nothing. list_specs' errors.
std::vector<spec::StaleSpec> scan_stale_specs(const Repository& repo, const gc::GcConfig& config);
std::vector<spec::StaleSpec> scan_stale_specs(const Repository& repo, const gc::GcConfig& config, Timestamp now);
// Cancels every pending spec that was never sealed nor claimed, under one
// hold of the lock; returns the ids cancelled. A spec that cannot be
// cancelled is skipped. list_specs' errors, LockTimeout.
std::vector<std::string> archive_orphaned_specs(const Repository& repo);

}  // namespace specs
}  // namespace zelk
