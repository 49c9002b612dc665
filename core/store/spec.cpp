/*
 * Implements the spec record: its enumeration words, its JSON field table, slug making, lifecycle
 * moves, stale detection, id checks, and reading and writing spec files. A write goes through
 * file_bytes, which checks the carried ids with unplain_id, renders pretty JSON and checks its
 * size. A read goes from read_all to read_file to parse_file. parse_file tries the fast
 * scan_written first, falls back to the strict json::parse_record, and then checks the record's id
 * against the file name. The word tables are indexed by enum value, so each must list its words in
 * enum order.
 */
#include "core/store/spec.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"
#include "core/base/json.hpp"
#include "core/base/json_fields.hpp"
#include "core/base/text.hpp"
#include "core/store/layout.hpp"

namespace zelk::spec {
namespace {

// Names in enum order: a value's number is the index of its name.
const std::initializer_list<std::string_view> kStatusWords = {"pending", "in-progress", "complete", "blocked"};
// Display names for messages; they follow the same enum order as the JSON words above.
const std::initializer_list<std::string_view> kStatusNames = {"Pending", "InProgress", "Complete", "Blocked"};
const std::initializer_list<std::string_view> kLifecycleWords = {"active", "stale", "completed", "cancelled",
                                                                     "archived"};
const std::initializer_list<std::string_view> kLifecycleNames = {"Active", "Stale", "Completed", "Cancelled",
                                                                     "Archived"};
const std::initializer_list<std::string_view> kCommitWords = {"uncommitted", "committed", "pushed"};
const std::initializer_list<std::string_view> kCommitNames = {"Uncommitted", "Committed", "Pushed"};

// The members in their stored order, the only keys a spec file may hold. A
// list, the slug and the two states are left out while they hold a fresh
// spec's value.
constexpr json::Stored kOmitWhenDefault = json::Stored::OmitWhenDefault;
constexpr json::Stored kOmitWhenEmpty = json::Stored::OmitWhenEmpty;
// Keys are written in this order, and scan_written reads directly only text laid out in this
// order. Keys in any other layout go to the strict reader.
const auto kFields = json::Fields(
    json::field("id", &Spec::id),
    json::field("slug", &Spec::slug, kOmitWhenDefault),
    json::field("title", &Spec::title),
    json::field("description", &Spec::description),
    json::word_field("status", &Spec::status, kStatusWords),
    json::field("depends_on", &Spec::depends_on, kOmitWhenDefault),
    json::field("file_scope", &Spec::file_scope, kOmitWhenDefault),
    json::field("created_at", &Spec::created_at),
    json::field("updated_at", &Spec::updated_at),
    json::field("sealed_by", &Spec::sealed_by, kOmitWhenDefault),
    json::field("acceptance_criteria", &Spec::acceptance_criteria, kOmitWhenDefault),
    json::field("design_notes", &Spec::design_notes, kOmitWhenDefault),
    json::field("tech_stack", &Spec::tech_stack, kOmitWhenDefault),
    json::word_field("lifecycle_state", &Spec::lifecycle_state, kLifecycleWords, kOmitWhenDefault),
    json::field("last_activity", &Spec::last_activity, json::Stored::DefaultWhenAbsent),
    json::field("completion_summary", &Spec::completion_summary, kOmitWhenEmpty),
    json::word_field("commit_state", &Spec::commit_state, kCommitWords, kOmitWhenDefault),
    json::field("completed_at", &Spec::completed_at, kOmitWhenEmpty),
    json::field("commit_hash", &Spec::commit_hash, kOmitWhenEmpty),
    json::field("committed_at", &Spec::committed_at, kOmitWhenEmpty),
    json::field("workspace", &Spec::workspace, kOmitWhenEmpty),
    json::field("claimed_by", &Spec::claimed_by, kOmitWhenEmpty),
    json::field("genesis_tree", &Spec::genesis_tree, kOmitWhenEmpty),
    json::field("taken_in", &Spec::taken_in, kOmitWhenDefault),
    json::field("made_from", &Spec::made_from, kOmitWhenDefault));

// SealLink::from_json refuses unknown keys with this table, unlike the settings readers.
const auto kLinkFields = json::Fields(json::field("seal", &SealLink::seal), json::field("head", &SealLink::head));

constexpr std::size_t kMaxSlugBytes = 50;

// Indexes the list by the enum's numeric value: LifecycleState::Completed is 2, so it gives
// "completed" from kLifecycleWords.
template <class E>
std::string_view name_of(std::initializer_list<std::string_view> names, E value) {
  return names.begin()[static_cast<std::size_t>(value)];
}

// Cuts `slug` to at most kMaxSlugBytes without splitting a character.
void cut_to_limit(std::string& slug) {
  // Short slugs come back unchanged, so the walk below runs only when a cut is needed.
  if (slug.size() <= kMaxSlugBytes) return;
  // `end` stays on a character boundary: it moves only by whole decoded lengths, and only while
  // the next boundary is at most 50 bytes in.
  std::size_t end = 0;
  while (end < slug.size()) {
    const std::size_t next = end + text::decode_next(slug, end).length;
    if (next > kMaxSlugBytes) break;
    end = next;
  }
  // Example: 49 ASCII bytes and then a 3-byte character give next = 52 > 50, so the slug is cut to
  // 49 bytes. Any hyphen the cut leaves at the end is then dropped.
  slug.resize(end);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
}

}  // namespace

std::string_view to_string(SpecStatus value) { return name_of(kStatusWords, value); }
std::string_view to_string(LifecycleState value) { return name_of(kLifecycleWords, value); }
std::string_view to_string(CommitState value) { return name_of(kCommitWords, value); }
std::string_view display_name(SpecStatus value) { return name_of(kStatusNames, value); }
std::string_view display_name(LifecycleState value) { return name_of(kLifecycleNames, value); }
std::string_view display_name(CommitState value) { return name_of(kCommitNames, value); }

std::variant<SpecStatus, std::string> spec_status_from_str(std::string_view text) {
  // The word is lower-cased first, so "Pending" and "BLOCKED" match. The error text shows the
  // lower-cased form, not what was typed.
  const std::string word = text::to_lower(text);
  if (word == "pending") return SpecStatus::Pending;
  if (word == "in-progress" || word == "in_progress" || word == "inprogress") return SpecStatus::InProgress;
  if (word == "complete" || word == "completed") return SpecStatus::Complete;
  if (word == "blocked") return SpecStatus::Blocked;
  return "unknown spec status: '" + word + "'";
}

// A separator run only marks a hyphen as pending. The hyphen is written just before the next kept
// character, and only when the slug already holds something. Leading and trailing runs therefore
// vanish: "  Hello, World!" gives "hello-world".
std::string slugify_title(std::string_view title) {
  const std::string lower = text::to_lower(title);
  std::string slug;
  bool pending_hyphen = false;  // a run of separators seen since the last kept character
  // The walk runs over the lower-cased text, because lower-casing can change byte lengths.
  for (std::size_t pos = 0; pos < lower.size();) {
    const text::Decoded d = text::decode_next(lower, pos);
    if (text::is_alphanumeric(d.scalar)) {
      if (pending_hyphen && !slug.empty()) slug += '-';
      pending_hyphen = false;
      slug.append(lower, pos, d.length);
    } else {
      pending_hyphen = true;
    }
    pos += d.length;
  }
  cut_to_limit(slug);
  return slug;
}

bool lifecycle_allows(LifecycleState from, LifecycleState to) {
  using L = LifecycleState;
  // Each case lists the states reachable from `from`. None of them lists `from` itself, so staying
  // in place is refused.
  switch (from) {
    case L::Active: return to == L::Stale || to == L::Completed || to == L::Cancelled;
    case L::Stale: return to == L::Active || to == L::Cancelled;
    case L::Completed: return to == L::Active || to == L::Archived;
    case L::Cancelled: return to == L::Archived;
    case L::Archived: return false;
  }
  // Reached only for a value outside the enum's cases.
  return false;
}

// Only Active specs are considered, and the comparison is >=. With a timeout of 3600, a spec whose
// last activity was exactly 3600 whole seconds ago is stale with age 3600.
std::vector<StaleSpec> find_stale(const std::vector<Spec>& specs, std::uint64_t stale_timeout_secs, Timestamp now) {
  std::vector<StaleSpec> stale;
  for (const Spec& record : specs) {
    if (record.lifecycle_state != LifecycleState::Active) continue;
    const std::uint64_t age = whole_seconds_since(record.last_activity, now);
    if (age >= stale_timeout_secs) stale.push_back({record.id, age});
  }
  return stale;
}

Spec Spec::with_slug(std::string id, std::string slug, std::string title, std::string description) {
  // One clock reading serves all three stamps, so a fresh spec has created_at == updated_at ==
  // last_activity.
  const Timestamp now = Timestamp::now();
  Spec spec;
  spec.id = std::move(id);
  spec.slug = std::move(slug);
  spec.title = std::move(title);
  spec.description = std::move(description);
  spec.created_at = now;
  spec.updated_at = now;
  spec.last_activity = now;
  return spec;
}

json::Value SealLink::to_json() const { return kLinkFields.write(*this); }

SealLink SealLink::from_json(const json::Value& value) { return kLinkFields.read(value, json::UnknownKeys::Refuse); }

// Returns what the table's scan_object returns; a false result lets the caller fall back to the
// strict reader.
bool SealLink::scan_from(json::Scan& in, SealLink& link) { return kLinkFields.scan_object(in, link); }

json::Value Spec::to_json() const { return kFields.write(*this); }

Spec Spec::from_json(const json::Value& value) {
  // Unknown keys are refused here, unlike the settings readers.
  Spec spec = kFields.read(value, json::UnknownKeys::Refuse);
  // The one field filled from the clock: older files lack it, and the next
  // save records the moment the record was first read.
  if (!value.contains("last_activity")) spec.last_activity = Timestamp::now();
  return spec;
}

void check_id(std::string_view id) {
  // The path-component check runs first, so an id that is both unsafe and too long reports the
  // path error.
  ids::check_path_component(id);
  // An id of exactly kMaxIdBytes bytes passes.
  if (id.size() > kMaxIdBytes) {
    throw ZelkError(ErrorKind::InvalidInput,
                    fmt::format("spec ID is too long: {} bytes (at most {})", id.size(), kMaxIdBytes));
  }
}

void SpecUpdate::apply_to(Spec& spec) const {
  // A given list replaces the stored one whole; status is set the same way. No timestamp is
  // touched.
  if (status) spec.status = *status;
  if (depends_on) spec.depends_on = *depends_on;
  if (file_scope) spec.file_scope = *file_scope;
  if (acceptance_criteria) spec.acceptance_criteria = *acceptance_criteria;
  if (design_notes) spec.design_notes = *design_notes;
  if (tech_stack) spec.tech_stack = *tech_stack;
}

std::optional<std::string> unplain_id(const Spec& record) {
  // The ids are gathered in a fixed order, so the first bad one reported is always the same for
  // the same record. The id of the record comes first.
  std::vector<std::pair<std::string_view, std::string_view>> carried = {{"id", record.id}};
  if (record.claimed_by) carried.emplace_back("claimed_by", *record.claimed_by);
  if (record.workspace) carried.emplace_back("workspace", *record.workspace);
  for (const std::string& seal_id : record.sealed_by) carried.emplace_back("sealed_by", seal_id);
  for (const std::string& spec_id : record.depends_on) carried.emplace_back("depends_on", spec_id);
  // Both ids of each link are checked, the seal before the head.
  for (const SealLink& link : record.taken_in) {
    carried.emplace_back("taken_in", link.seal);
    carried.emplace_back("taken_in", link.head);
  }
  for (const SealLink& link : record.made_from) {
    carried.emplace_back("made_from", link.seal);
    carried.emplace_back("made_from", link.head);
  }
  for (const auto& [field, id] : carried) {
    // The message looks like `sealed_by "a/b" is not a plain name`; {:?} quotes and escapes the
    // value.
    if (!ids::is_path_component(id)) return fmt::format("{} {:?} is not a plain name", field, id);
  }
  return std::nullopt;
}

std::optional<std::string> non_seal_link(const std::vector<SealLink>& links, std::string_view field) {
  for (const SealLink& link : links) {
    // For each link the seal is tested before the head, so a link with two bad ids reports its
    // seal.
    for (const std::string* id : {&link.seal, &link.head}) {
      if (!ids::is_full_seal_id(*id)) return fmt::format("{} {:?} is not a seal id", field, *id);
    }
  }
  return std::nullopt;
}

std::optional<std::string> non_seal_link(const Spec& record) {
  if (std::optional<std::string> found = non_seal_link(record.taken_in, "taken_in")) return found;
  return non_seal_link(record.made_from, "made_from");
}

void check_file_size(std::string_view shown, std::uint64_t size) {
  // A size exactly at the cap passes.
  if (size <= kMaxFileBytes) return;
  throw ZelkError(ErrorKind::InvalidInput,
                  fmt::format("spec file {} would be {} bytes, over the {}-byte cap", shown, size, kMaxFileBytes));
}

std::string file_bytes(const Spec& record) {
  // `shown` only names the file in messages; nothing is opened here.
  const std::string shown = fmt::format("{}/{}{}", layout::kSpecsDir, record.id, layout::kRecordSuffix);
  // What no store that receives the file would read is never written: one
  // such record would stop every push and pull of every clone.
  if (const std::optional<std::string> unplain = unplain_id(record)) {
    throw ZelkError(ErrorKind::InvalidInput, fmt::format("spec file {} would hold {}", shown, *unplain));
  }
  std::string bytes = json::write_pretty(record.to_json());
  // The size is measured on the final pretty bytes, so every field counts toward the cap.
  check_file_size(shown, bytes.size());
  return bytes;
}

std::optional<Spec> scan_written(std::string_view text) { return kFields.scan(text); }

Spec parse_file(const std::filesystem::path& file, std::string_view bytes) {
  Spec record;
  // Both readers sit in one try, so any ZelkError they throw is rethrown as Json with the file's
  // name in front.
  try {
    std::optional<Spec> scanned = scan_written(bytes);
    // scan_written gives none for text not laid out as records are written; only then does the
    // strict parser run.
    record = scanned ? std::move(*scanned) : json::parse_record<Spec>(bytes);
  } catch (const ZelkError& err) {
    throw ZelkError::json(fmt::format("spec file {}: {}", file.string(), err.text()));
  }
  // The file name must be exactly id + kRecordSuffix: a file named for one spec but holding
  // another fails.
  if (record.id + std::string(layout::kRecordSuffix) != file.filename().string()) {
    throw ZelkError::json(
        fmt::format("spec file {}: holds spec '{}', not the spec it is named after", file.string(), record.id));
  }
  return record;
}

std::optional<Spec> read_file(const std::filesystem::path& path) {
  // Anything but a regular UTF-8 file is refused by read_if_present; no file at all gives none.
  const std::optional<fsutil::RegularFile> file = fsutil::read_if_present(path, {.utf8 = true});
  if (!file) return std::nullopt;
  // Only the file name is passed on, so parse_file's messages name the file, not the full path.
  return parse_file(path.filename(), file->bytes);
}

std::vector<Spec> read_all(const std::filesystem::path& dir) {
  std::vector<Spec> specs;
  const fsutil::Listing listing = fsutil::list_entries(dir);
  // Record-named entries that are no regular file fail the whole call before any file is read.
  fsutil::refuse_irregular_records(dir, listing, layout::is_record_name);
  for (const std::string& name : listing.files) {
    // Entries that are not record names are passed over.
    if (!layout::is_record_name(name)) continue;
    // A file removed since the listing gives none and is simply left out.
    if (std::optional<Spec> record = read_file(dir / name)) specs.push_back(std::move(*record));
  }
  // The sort is by id alone, so the order does not depend on the listing order.
  std::stable_sort(specs.begin(), specs.end(), [](const Spec& a, const Spec& b) { return a.id < b.id; });
  return specs;
}

}  // namespace zelk::spec
