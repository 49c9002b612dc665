#include "core/store/spec.hpp"

#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/ids.hpp"
#include "core/base/text.hpp"
#include "core/store/layout.hpp"

namespace zelk::spec {
namespace {

// Names in enum order: a value's number is the index of its name.
const std::initializer_list<std::string_view> kStatusWords = {"pending", "in-progress", "complete", "blocked"};
const std::initializer_list<std::string_view> kStatusNames = {"Pending", "InProgress", "Complete", "Blocked"};
const std::initializer_list<std::string_view> kLifecycleWords = {"active", "stale", "completed", "cancelled",
                                                                     "archived"};
const std::initializer_list<std::string_view> kLifecycleNames = {"Active", "Stale", "Completed", "Cancelled",
                                                                     "Archived"};
const std::initializer_list<std::string_view> kCommitWords = {"uncommitted", "committed", "pushed"};
const std::initializer_list<std::string_view> kCommitNames = {"Uncommitted", "Committed", "Pushed"};

// The keys in field order: the order of every serialized form, and the
// only keys a spec file may hold.
const std::initializer_list<std::string_view> kKeys = {
    "id", "slug", "title", "description", "status", "depends_on", "file_scope", "created_at",
    "updated_at", "sealed_by", "acceptance_criteria", "design_notes", "tech_stack", "lifecycle_state",
    "last_activity", "completion_summary", "commit_state", "completed_at", "commit_hash", "committed_at",
    "workspace", "claimed_by", "genesis_tree"};

constexpr std::size_t kMaxSlugBytes = 50;

template <class E>
std::string_view name_of(std::initializer_list<std::string_view> names, E value) {
  return names.begin()[static_cast<std::size_t>(value)];
}

template <class E>
E decode_enum(const json::Value& value, std::initializer_list<std::string_view> words) {
  return static_cast<E>(json::decode_variant(value, words));
}

void put_list(json::Value& out, const char* key, const std::vector<std::string>& list) {
  if (!list.empty()) out[key] = list;
}

std::vector<std::string> list_or_empty(const json::ObjectReader& r, std::string_view key) {
  return r.get_or<std::vector<std::string>>(key, {});
}

// Cuts `slug` to at most kMaxSlugBytes without splitting a character.
void cut_to_limit(std::string& slug) {
  if (slug.size() <= kMaxSlugBytes) return;
  std::size_t end = 0;
  while (end < slug.size()) {
    const std::size_t next = end + text::decode_next(slug, end).length;
    if (next > kMaxSlugBytes) break;
    end = next;
  }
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
  const std::string word = text::to_lower(text);
  if (word == "pending") return SpecStatus::Pending;
  if (word == "in-progress" || word == "in_progress" || word == "inprogress") return SpecStatus::InProgress;
  if (word == "complete" || word == "completed") return SpecStatus::Complete;
  if (word == "blocked") return SpecStatus::Blocked;
  return "unknown spec status: '" + word + "'";
}

std::string slugify_title(std::string_view title) {
  const std::string lower = text::to_lower(title);
  std::string slug;
  bool pending_hyphen = false;  // a run of separators seen since the last kept character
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
  switch (from) {
    case L::Active: return to == L::Stale || to == L::Completed || to == L::Cancelled;
    case L::Stale: return to == L::Active || to == L::Cancelled;
    case L::Completed: return to == L::Active || to == L::Archived;
    case L::Cancelled: return to == L::Archived;
    case L::Archived: return false;
  }
  return false;
}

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

json::Value Spec::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  if (!slug.empty()) v["slug"] = slug;
  v["title"] = title;
  v["description"] = description;
  v["status"] = to_string(status);
  put_list(v, "depends_on", depends_on);
  put_list(v, "file_scope", file_scope);
  v["created_at"] = created_at.to_rfc3339();
  v["updated_at"] = updated_at.to_rfc3339();
  put_list(v, "sealed_by", sealed_by);
  put_list(v, "acceptance_criteria", acceptance_criteria);
  put_list(v, "design_notes", design_notes);
  put_list(v, "tech_stack", tech_stack);
  if (lifecycle_state != LifecycleState::Active) v["lifecycle_state"] = to_string(lifecycle_state);
  v["last_activity"] = last_activity.to_rfc3339();
  json::put_if_present(v, "completion_summary", completion_summary);
  if (commit_state != CommitState::Uncommitted) v["commit_state"] = to_string(commit_state);
  json::put_if_present(v, "completed_at", completed_at);
  json::put_if_present(v, "commit_hash", commit_hash);
  json::put_if_present(v, "committed_at", committed_at);
  json::put_if_present(v, "workspace", workspace);
  json::put_if_present(v, "claimed_by", claimed_by);
  json::put_if_present(v, "genesis_tree", genesis_tree);
  return v;
}

Spec Spec::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Refuse, kKeys);
  Spec spec;
  spec.id = r.get<std::string>("id");
  spec.slug = r.get_or<std::string>("slug", {});
  spec.title = r.get<std::string>("title");
  spec.description = r.get<std::string>("description");
  spec.status = decode_enum<SpecStatus>(r.require("status"), kStatusWords);
  spec.depends_on = list_or_empty(r, "depends_on");
  spec.file_scope = list_or_empty(r, "file_scope");
  spec.created_at = r.get<Timestamp>("created_at");
  spec.updated_at = r.get<Timestamp>("updated_at");
  spec.sealed_by = list_or_empty(r, "sealed_by");
  spec.acceptance_criteria = list_or_empty(r, "acceptance_criteria");
  spec.design_notes = list_or_empty(r, "design_notes");
  spec.tech_stack = list_or_empty(r, "tech_stack");
  if (const json::Value* state = r.find("lifecycle_state")) {
    spec.lifecycle_state = decode_enum<LifecycleState>(*state, kLifecycleWords);
  }
  // The one field filled from the clock: older files lack it, and the next
  // save records the moment the record was first read.
  spec.last_activity = r.has("last_activity") ? r.get<Timestamp>("last_activity") : Timestamp::now();
  spec.completion_summary = r.get_optional<std::string>("completion_summary");
  if (const json::Value* state = r.find("commit_state")) {
    spec.commit_state = decode_enum<CommitState>(*state, kCommitWords);
  }
  spec.completed_at = r.get_optional<Timestamp>("completed_at");
  spec.commit_hash = r.get_optional<std::string>("commit_hash");
  spec.committed_at = r.get_optional<Timestamp>("committed_at");
  spec.workspace = r.get_optional<std::string>("workspace");
  spec.claimed_by = r.get_optional<std::string>("claimed_by");
  spec.genesis_tree = r.get_optional<std::string>("genesis_tree");
  return spec;
}

void check_id(std::string_view id) {
  ids::check_path_component(id);
  if (id.size() > kMaxIdBytes) {
    throw ZelkError(ErrorKind::InvalidInput,
                    fmt::format("spec ID is too long: {} bytes (at most {})", id.size(), kMaxIdBytes));
  }
}

void SpecUpdate::apply_to(Spec& spec) const {
  if (status) spec.status = *status;
  if (depends_on) spec.depends_on = *depends_on;
  if (file_scope) spec.file_scope = *file_scope;
  if (acceptance_criteria) spec.acceptance_criteria = *acceptance_criteria;
  if (design_notes) spec.design_notes = *design_notes;
  if (tech_stack) spec.tech_stack = *tech_stack;
}

Spec parse_file(const std::filesystem::path& file, std::string_view bytes) {
  Spec record;
  try {
    record = json::parse_record<Spec>(bytes);
  } catch (const ZelkError& err) {
    throw ZelkError::json(fmt::format("spec file {}: {}", file.string(), err.text()));
  }
  if (record.id + std::string(layout::kRecordSuffix) != file.filename().string()) {
    throw ZelkError::json(
        fmt::format("spec file {}: holds spec '{}', not the spec it is named after", file.string(), record.id));
  }
  return record;
}

}  // namespace zelk::spec
