// The spec: a work item that agents claim, seal work against, mark done and
// finally commit into git. One record per file, `.zelk/specs/<id>.json`; the
// store that loads, saves and resolves specs builds on this record.
//
// The serialized form is binding: keys in field order, empty lists, empty
// slug, Active lifecycle, Uncommitted commit state and absent optionals left
// out. Every other serialized form (Python dict, formatter output, context
// document) is made from to_json(), so they cannot drift apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/base/time.hpp"

namespace zelk::spec {

enum class SpecStatus : std::uint8_t { Pending, InProgress, Complete, Blocked };
enum class LifecycleState : std::uint8_t { Active, Stale, Completed, Cancelled, Archived };
enum class CommitState : std::uint8_t { Uncommitted, Committed, Pushed };

// The JSON words ("pending", "in-progress", ...; "active", ...; "uncommitted",
// ...), the only forms a spec file holds.
std::string_view to_string(SpecStatus value);
std::string_view to_string(LifecycleState value);
std::string_view to_string(CommitState value);
// The names messages and reports show ("Pending", "InProgress", ...).
std::string_view display_name(SpecStatus value);
std::string_view display_name(LifecycleState value);
std::string_view display_name(CommitState value);

// The lenient status parser for words typed by people: the whole text is
// lower-cased (Unicode) and nothing is trimmed; "pending", "in-progress",
// "in_progress", "inprogress", "complete", "completed" and "blocked" are
// accepted. Anything else gives the error text
// "unknown spec status: '<lower-cased text>'" (the caller decides how to
// raise it). Spec files never go through this parser.
std::variant<SpecStatus, std::string> spec_status_from_str(std::string_view text);

// The short name of a title: lower-cased, every run of characters that are
// not alphanumeric (Unicode Alphabetic or a numeric category) turned into one
// "-", no "-" at either end, at most 50 bytes cut on a character boundary.
// May be empty ("???", "").
std::string slugify_title(std::string_view title);

// Whether the lifecycle may move from `from` to `to`: active to stale,
// completed or cancelled; stale to active or cancelled; completed to active
// or archived; cancelled to archived; nothing out of archived. Staying in
// the same state is never a move.
bool lifecycle_allows(LifecycleState from, LifecycleState to);

// The longest spec id, in bytes: with ".json" and a temporary name's
// suffix its file's name stays within a file system's 255 bytes.
inline constexpr std::size_t kMaxIdBytes = 200;

// A spec id as every store and check takes it, whether a caller gives it, a
// record holds it (`depends_on` entries too) or a remote sends it: one plain
// path component (ids::check_path_component's PathTraversal), then at most
// kMaxIdBytes (InvalidInput "spec ID is too long: <n> bytes (at most 200)").
void check_id(std::string_view id);

// A link from one seal to another that the seal record itself does not
// name (it names one parent, and is hashed, signed and read by peers): kept
// in spec records, so that every walk of ancestry (history::History::parents)
// reads it wherever the record travels. Two kinds, by the field that holds
// them:
// - taken_in: the seal that took up an applied merge, with the tip of the
//   spec the merge held. The merge seal also enters the spec's sealed_by
//   right after that tip, but an order does not survive the union of two
//   clones' records. An entry whose head is not in the record's sealed_by
//   was written by earlier builds for what made_from now holds.
// - made_from: a seal of the spec whose parent (the spec's head) does not
//   reach the HEAD seal its working tree came from, with that seal: the new
//   seal carries its work, so it descends from it.
struct SealLink {
  std::string seal;  // the seal that took the other in
  std::string head;  // the tip it merged, or the HEAD seal it was made from

  bool operator==(const SealLink&) const = default;
  json::Value to_json() const;
  static SealLink from_json(const json::Value& value);
  // The link written as to_json() lays it out, read directly from `in`
  // (json::Fields::scan_object); false for anything else.
  static bool scan_from(json::Scan& in, SealLink& link);
};

struct Spec {
  std::string id;     // not validated here; the store checks it before naming a file
  std::string slug;   // empty when the record has none
  std::string title;
  std::string description;
  SpecStatus status = SpecStatus::Pending;
  std::vector<std::string> depends_on;
  std::vector<std::string> file_scope;  // scope rules, see agent::rule_admits
  Timestamp created_at;
  Timestamp updated_at;
  std::vector<std::string> sealed_by;   // seal ids, oldest first
  std::vector<std::string> acceptance_criteria;
  std::vector<std::string> design_notes;
  std::vector<std::string> tech_stack;
  LifecycleState lifecycle_state = LifecycleState::Active;
  Timestamp last_activity;  // creation or last seal; stale detection counts from it
  std::optional<std::string> completion_summary;
  CommitState commit_state = CommitState::Uncommitted;
  std::optional<Timestamp> completed_at;
  std::optional<std::string> commit_hash;
  std::optional<Timestamp> committed_at;
  std::optional<std::string> workspace;
  std::optional<std::string> claimed_by;
  std::optional<std::string> genesis_tree;
  std::vector<SealLink> taken_in;   // oldest first
  std::vector<SealLink> made_from;  // oldest first

  // A fresh Pending spec: one clock reading for created_at, updated_at and
  // last_activity; every list empty and every optional field none.
  static Spec with_slug(std::string id, std::string slug, std::string title, std::string description);

  bool operator==(const Spec&) const = default;
  // Never fails. Date-times are RFC 3339 UTC with "Z".
  json::Value to_json() const;
  // Refuses unknown keys, null for a non-optional field and enumeration
  // words other than the JSON words; throws ZelkError::Json. A missing
  // last_activity reads as the time of reading, so the next save stores it.
  static Spec from_json(const json::Value& value);
};

// The most bytes a spec file may hold. Every store that receives spec files
// reads each whole and refuses a larger one unread
// (transfer::read_received), so no record is ever written larger: one that
// is would make every push and pull of every clone fail on it. Far above
// what real ones hold: a spec sealed thousands of times.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{16} << 20;

// Refuses the `size` bytes that the spec file `shown` (as messages name it,
// "specs/<id>.json") would hold past kMaxFileBytes: InvalidInput "spec file
// <shown> would be <size> bytes, over the <cap>-byte cap". The one check
// that every write of a spec file, a copy between stores included, passes
// before it writes anything.
void check_file_size(std::string_view shown, std::uint64_t size);

// The bytes of `record`'s spec file, its pretty JSON, checked by
// check_file_size (every field, present and future, counts) after
// unplain_id, as every store that receives the file reads it: InvalidInput
// "spec file <shown> would hold <what unplain_id says>".
std::string file_bytes(const Spec& record);

// The record in the spec file `file` (named "<id>.json"), whose bytes are
// `bytes`: Json "spec file <file as given>: ..." when they are no spec
// record, or hold a spec other than the one the file is named after (a
// copied file would list twice and be saved over the other's).
Spec parse_file(const std::filesystem::path& file, std::string_view bytes);

// The record in `text` read directly where the text is laid out as records
// are written (json::Fields::scan): what the strict reader reads from it;
// none for any other text, which parse_file leaves to the strict reader.
// Most files are so, and a call that lists many specs reads them this way.
std::optional<Spec> scan_written(std::string_view text);

// The record in the spec file at `path`, none when no file is there
// (parse_file's errors, Io for anything but a regular UTF-8 file).
std::optional<Spec> read_file(const std::filesystem::path& path);

// Every record of the spec directory `dir`, ascending by id (a file
// removed since the listing is simply no longer there). A record file
// that is there but no regular file fails it, as do read_file's errors:
// the list never passes over a record as if it were not there.
std::vector<Spec> read_all(const std::filesystem::path& dir);

// What is wrong with the ids `record` carries that name files elsewhere
// (its id, claimed_by, workspace, each of sealed_by, depends_on and the
// seals of taken_in and made_from, in this order): the first that is no plain path component, as `<field> "<value>"
// is not a plain name`; none when all are. What a record read from a file
// holds is checked with it (a spec record is no caller's argument).
std::optional<std::string> unplain_id(const Spec& record);

// The first id of `links` (the record field `field`) that is no full seal
// id, as `<field> "<value>" is not a seal id`; none when all are. A link
// that names no seal could never be followed, and the store's ledger of
// links refuses one: a store that receives a record (a push, a pull)
// refuses one holding such a link, so that nothing it keeps ever does.
std::optional<std::string> non_seal_link(const std::vector<SealLink>& links, std::string_view field);
// The same over the record's taken_in, then its made_from.
std::optional<std::string> non_seal_link(const Spec& record);

// An active spec nobody has sealed on for the stale timeout: its id and
// whole seconds since its last activity.
struct StaleSpec {
  std::string id;
  std::uint64_t age_secs = 0;
  bool operator==(const StaleSpec&) const = default;
};

// The active specs among `specs`, in their order, whose last activity is at
// least `stale_timeout_secs` whole seconds before `now`.
std::vector<StaleSpec> find_stale(const std::vector<Spec>& specs, std::uint64_t stale_timeout_secs, Timestamp now);

// What a caller gives to add a spec: the id is generated from the title
// when none is given; absent lists stay empty.
struct NewSpec {
  std::optional<std::string> id;
  std::string title;
  std::string description;
  std::optional<std::vector<std::string>> acceptance_criteria;
  std::optional<std::vector<std::string>> design_notes;
  std::optional<std::vector<std::string>> tech_stack;
};

// The fields a spec update may set; each absent one stays as stored, and a
// given list replaces the stored one whole (an empty list clears it).
struct SpecUpdate {
  std::optional<std::vector<std::string>> depends_on;
  std::optional<std::vector<std::string>> file_scope;
  std::optional<std::vector<std::string>> acceptance_criteria;
  std::optional<std::vector<std::string>> design_notes;
  std::optional<std::vector<std::string>> tech_stack;
  std::optional<SpecStatus> status;

  // Sets what is given on `spec`; timestamps are the caller's business.
  void apply_to(Spec& spec) const;
};

}  // namespace zelk::spec
