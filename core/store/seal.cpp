/*
 * Serializes seals and their parts to JSON, reads them back, and derives a seal's identifiers from
 * that JSON. Each record's write_json is one template driven either by a text writer or by a value
 * builder, so the text form and the json::Value form come from the same code, and write_seal fixes
 * the member order. A seal's id is the SHA-256 of its compact JSON with the id blanked. secure()
 * adds a BLAKE3 content hash over a canonical subset, then a chain hash and an optional signature,
 * and recomputes the id. WrittenSeal reads text only in write_seal's exact layout and yields
 * nothing on any difference; Seal::from_json takes any key order.
 */
#include "core/store/seal.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <utility>

#include "core/base/hash.hpp"
#include "core/base/json.hpp"
#include "core/base/json_scan.hpp"
#include "core/base/json_text.hpp"

namespace zelk::seal {
namespace {

// Serialized names in enum order: the index of a name is its enum value.
const std::initializer_list<std::string_view> kAgentTypeNames = {"human", "agent"};
const std::initializer_list<std::string_view> kTaskStatusNames = {"in-progress", "complete", "blocked"};
const std::initializer_list<std::string_view> kChangeTypeNames = {"added", "modified", "deleted"};

template <class E>
std::string_view name_of(std::initializer_list<std::string_view> names, E value) {
  // Indexes by the enum's number with no search: ChangeType::Deleted (2) gives "deleted".
  return names.begin()[static_cast<std::size_t>(value)];
}

template <class E>
std::optional<E> parse_name(std::initializer_list<std::string_view> names, std::string_view text) {
  // An exact, case-sensitive match; the position found becomes the enum value, so "modified" at
  // index 1 gives ChangeType 1, and unknown text gives nullopt.
  const auto* it = std::find(names.begin(), names.end(), text);
  if (it == names.end()) return std::nullopt;
  return static_cast<E>(it - names.begin());
}

template <class E>
E decode_enum(const json::Value& value, std::initializer_list<std::string_view> names) {
  // The position json::decode_variant finds among `names` is cast straight to the enum, which
  // holds only because every list is in enum order.
  return static_cast<E>(json::decode_variant(value, names));
}

// An optional field written as null when none.
template <class Out>
void string_or_null(Out& out, const std::optional<std::string>& value) {
  // The key is always written by the caller; only the value becomes null. string_if_present below
  // drops the key as well.
  if (value) {
    out.string(*value);
  } else {
    out.null();
  }
}

// An optional field left out when none.
template <class Out>
void string_if_present(Out& out, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  out.key(key);
  out.string(*value);
}

template <class Out>
void count_or_null(Out& out, const std::optional<std::uint32_t>& value) {
  // Widened to the 64-bit optional that json::number_or_null takes; the value is unchanged.
  json::number_or_null(out, value ? std::optional<std::uint64_t>(*value) : std::nullopt);
}

template <class Out>
void write_strings(Out& out, const std::vector<std::string>& items) {
  out.begin_array();
  for (const std::string& item : items) out.string(item);
  out.end_array();
}

template <class Record>
json::Value value_of(const Record& record) {
  // to_json() runs the same write_json against a ValueBuilder, so the value form cannot differ
  // from the text form in keys or order.
  json::ValueBuilder builder;
  record.write_json(builder);
  return builder.take();
}

// Whether a seal's changes are written in place or left as an empty array
// for a streamed form to fill one at a time.
enum class Changes { Written, Placeholder };

template <class Out>
void write_seal(Out& out, const Seal& seal, Changes changes) {
  // WrittenSeal reads exactly this member order back, so a change here must be matched there.
  out.begin_object();
  out.key("id");
  out.string(seal.id);
  out.key("parent");
  string_or_null(out, seal.parent);
  out.key("timestamp");
  out.string(seal.timestamp.to_rfc3339());
  out.key("tree");
  out.string(seal.tree);
  out.key("agent");
  seal.agent.write_json(out);
  out.key("spec_id");
  string_or_null(out, seal.spec_id);
  out.key("status");
  out.string(to_string(seal.status));
  out.key("changes");
  // The placeholder leaves "changes" as [] so that a streamed form can supply the elements one at
  // a time from the seal.
  if (changes == Changes::Written) {
    json::write_array(out, seal.changes);
  } else {
    out.begin_array();
    out.end_array();
  }
  out.key("verification");
  seal.verification.write_json(out);
  out.key("summary");
  out.string(seal.summary);
  out.key("warnings");
  write_strings(out, seal.warnings);
  // These four come in this order, each left out when absent; hashes_and_workspace accepts them
  // only in this order.
  string_if_present(out, "parent_seal_hash", seal.parent_seal_hash);
  string_if_present(out, "content_hash", seal.content_hash);
  string_if_present(out, "chain_hash", seal.chain_hash);
  string_if_present(out, "signature", seal.signature);
  // Written unconditionally after the optional hashes; WrittenSeal treats it as the end of the
  // optional run.
  out.key("workspace");
  out.string(seal.workspace);
  if (seal.convergence) {
    out.key("convergence");
    seal.convergence->write_json(out);
  }
  out.end_object();
}

}  // namespace

std::string_view to_string(AgentType value) { return name_of(kAgentTypeNames, value); }
std::string_view to_string(TaskStatus value) { return name_of(kTaskStatusNames, value); }
std::string_view to_string(ChangeType value) { return name_of(kChangeTypeNames, value); }

std::optional<TaskStatus> task_status_from_string(std::string_view text) {
  return parse_name<TaskStatus>(kTaskStatusNames, text);
}

// Also the value Seal::from_json gives a seal whose JSON has no "workspace".
std::string default_workspace() { return "main"; }

template <class Out>
void AgentIdentity::write_json(Out& out) const {
  out.begin_object();
  out.key("id");
  out.string(id);
  out.key("agent_type");
  out.string(to_string(agent_type));
  out.end_object();
}

json::Value AgentIdentity::to_json() const { return value_of(*this); }

AgentIdentity AgentIdentity::from_json(const json::Value& value) {
  // Both keys are required and any other key is refused; agent_type must be "human" or "agent".
  const json::ObjectReader r(value, json::UnknownKeys::Refuse, {"id", "agent_type"});
  return {r.get<std::string>("id"), decode_enum<AgentType>(r.require("agent_type"), kAgentTypeNames)};
}

template <class Out>
void FileChange::write_json(Out& out) const {
  out.begin_object();
  out.key("path");
  out.string(path);
  out.key("change_type");
  out.string(to_string(change_type));
  out.key("old_hash");
  string_or_null(out, old_hash);
  out.key("new_hash");
  string_or_null(out, new_hash);
  out.end_object();
}

json::Value FileChange::to_json() const { return value_of(*this); }

FileChange FileChange::from_json(const json::Value& value) {
  // Unknown keys are refused; change_type must be one of the three names, and the two hashes are
  // read as optionals.
  const json::ObjectReader r(value, json::UnknownKeys::Refuse, {"path", "change_type", "old_hash", "new_hash"});
  FileChange change;
  change.path = r.get<std::string>("path");
  change.change_type = decode_enum<ChangeType>(r.require("change_type"), kChangeTypeNames);
  change.old_hash = r.get_optional<std::string>("old_hash");
  change.new_hash = r.get_optional<std::string>("new_hash");
  return change;
}

template <class Out>
void Verification::write_json(Out& out) const {
  out.begin_object();
  out.key("tests_passed");
  count_or_null(out, tests_passed);
  out.key("tests_failed");
  count_or_null(out, tests_failed);
  out.key("linted");
  out.boolean(linted);
  out.end_object();
}

json::Value Verification::to_json() const { return value_of(*this); }

Verification Verification::from_json(const json::Value& value) {
  // The counts are optional 32-bit values and linted is required; any other key is refused.
  const json::ObjectReader r(value, json::UnknownKeys::Refuse, {"tests_passed", "tests_failed", "linted"});
  Verification verification;
  verification.tests_passed = r.get_optional<std::uint32_t>("tests_passed");
  verification.tests_failed = r.get_optional<std::uint32_t>("tests_failed");
  verification.linted = r.get<bool>("linted");
  return verification;
}

template <class Out>
void SealConvergenceResult::write_json(Out& out) const {
  out.begin_object();
  out.key("attempted");
  out.boolean(attempted);
  out.key("succeeded");
  out.boolean(succeeded);
  out.key("files_merged");
  out.number(files_merged);
  out.key("overlaps_detected");
  out.number(overlaps_detected);
  out.key("specs_involved");
  write_strings(out, specs_involved);
  string_if_present(out, "message", message);
  out.end_object();
}

json::Value SealConvergenceResult::to_json() const { return value_of(*this); }

SealConvergenceResult SealConvergenceResult::from_json(const json::Value& value) {
  // Unlike the other parts, unknown keys are ignored here; only message is optional.
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  SealConvergenceResult result;
  result.attempted = r.get<bool>("attempted");
  result.succeeded = r.get<bool>("succeeded");
  result.files_merged = r.get<std::uint64_t>("files_merged");
  result.overlaps_detected = r.get<std::uint64_t>("overlaps_detected");
  result.specs_involved = r.get<std::vector<std::string>>("specs_involved");
  result.message = r.get_optional<std::string>("message");
  return result;
}

// The timestamp is the moment of creation, and the id is computed last, after every member it
// covers is set; the hash and signature members stay empty until secure().
Seal Seal::create(std::optional<std::string> parent, std::string tree, AgentIdentity agent,
                  std::optional<std::string> spec_id, TaskStatus status,
                  std::vector<FileChange> changes, Verification verification, std::string summary,
                  std::vector<std::string> warnings, std::optional<std::string> parent_seal_hash) {
  Seal seal;
  seal.parent = std::move(parent);
  seal.timestamp = Timestamp::now();
  seal.tree = std::move(tree);
  seal.agent = std::move(agent);
  seal.spec_id = std::move(spec_id);
  seal.status = status;
  seal.changes = std::move(changes);
  seal.verification = verification;
  seal.summary = std::move(summary);
  seal.warnings = std::move(warnings);
  seal.parent_seal_hash = std::move(parent_seal_hash);
  seal.id = seal.compute_id();
  return seal;
}

void Seal::secure(const std::optional<crypto::SigningKey>& signing_key) {
  // The canonical form leaves out id, content_hash, chain_hash and signature, so computing it
  // before they are assigned gives the same hash as after.
  std::string content = canonical_hash(*this);
  chain_hash = crypto::compute_chain_hash(parent_seal_hash, content);
  // The signed message is the 64 characters of the hash text, not its bytes.
  if (signing_key) signature = crypto::sign(content, *signing_key);
  content_hash = std::move(content);
  // Recomputed last because the id covers the full JSON, including the content hash, chain hash
  // and signature just set; an id taken earlier would not match compute_id() on the secured seal.
  id = compute_id();
}

std::string Seal::compute_id() const {
  json::StreamedObject v = to_streamed_json();
  // Blanking the id keeps it from depending on itself: the same seal hashes identically whatever
  // id it held before.
  v.shell["id"] = "";
  hash::Sha256 hasher;
  // The compact text is fed to the hasher piece by piece, with the changes streamed, so no full
  // string is built even for a large seal.
  json::write_compact(v, [&](std::string_view piece) { hasher.update(piece); });
  return hasher.hex_digest();
}

template <class Out>
void Seal::write_json(Out& out) const {
  write_seal(out, *this, Changes::Written);
}

// The templates are defined only in this file, so these two writer types are the only ones the
// rest of the program can use.
template void AgentIdentity::write_json(json::TextWriter&) const;
template void AgentIdentity::write_json(json::ValueBuilder&) const;
template void FileChange::write_json(json::TextWriter&) const;
template void FileChange::write_json(json::ValueBuilder&) const;
template void Verification::write_json(json::TextWriter&) const;
template void Verification::write_json(json::ValueBuilder&) const;
template void SealConvergenceResult::write_json(json::TextWriter&) const;
template void SealConvergenceResult::write_json(json::ValueBuilder&) const;
template void Seal::write_json(json::TextWriter&) const;
template void Seal::write_json(json::ValueBuilder&) const;

json::Value Seal::to_json() const { return value_of(*this); }

json::StreamedObject Seal::to_streamed_json() const {
  json::ValueBuilder shell;
  write_seal(shell, *this, Changes::Placeholder);
  // The generator captures `this`, so the seal must outlive the returned object and its changes
  // must not change while it is written.
  return {shell.take(), "changes", changes.size(), [this](std::size_t i) { return changes[i].to_json(); }};
}

Seal Seal::from_json(const json::Value& value) {
  // Keys may come in any order and unknown ones are ignored; warnings default to empty and
  // workspace to "main" when absent.
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  Seal seal;
  seal.id = r.get<std::string>("id");
  seal.parent = r.get_optional<std::string>("parent");
  seal.timestamp = r.get<Timestamp>("timestamp");
  seal.tree = r.get<std::string>("tree");
  seal.agent = r.get<AgentIdentity>("agent");
  seal.spec_id = r.get_optional<std::string>("spec_id");
  seal.status = decode_enum<TaskStatus>(r.require("status"), kTaskStatusNames);
  // "changes" must be an array; each element goes through FileChange::from_json, which refuses
  // unknown keys.
  const json::Value::array_t& change_values = json::decode_array(r.require("changes"));
  seal.changes.reserve(change_values.size());
  for (const json::Value& change : change_values) {
    seal.changes.push_back(FileChange::from_json(change));
  }
  seal.verification = r.get<Verification>("verification");
  seal.summary = r.get<std::string>("summary");
  seal.warnings = r.get_or<std::vector<std::string>>("warnings", {});
  seal.parent_seal_hash = r.get_optional<std::string>("parent_seal_hash");
  seal.content_hash = r.get_optional<std::string>("content_hash");
  seal.chain_hash = r.get_optional<std::string>("chain_hash");
  seal.signature = r.get_optional<std::string>("signature");
  seal.workspace = r.get_or<std::string>("workspace", default_workspace());
  seal.convergence = r.get_optional<SealConvergenceResult>("convergence");
  return seal;
}

namespace {

// Reads a seal file member by member in the order write_seal gives them;
// every step returns false where the text is anything else.
class WrittenSeal {
 public:
  explicit WrittenSeal(std::string_view text) : scan_(text) {}

  bool read(Seal& seal) {
    // The && chain stops at the first mismatch; anything after the closing brace fails the read
    // too.
    return scan_.consume('{') && scan_.key("id") && text(seal.id) && next("parent") && text_or_null(seal.parent) &&
           next("timestamp") && timestamp(seal.timestamp) && next("tree") && text(seal.tree) && next("agent") &&
           agent(seal.agent) && next("spec_id") && text_or_null(seal.spec_id) && next("status") &&
           variant(seal.status, kTaskStatusNames) && next("changes") && changes(seal.changes) &&
           next("verification") && verification(seal.verification) && next("summary") && text(seal.summary) &&
           next("warnings") && texts(seal.warnings) && hashes_and_workspace(seal) && scan_.consume('}') &&
           scan_.at_end();
  }

 private:
  bool next(std::string_view key) { return scan_.consume(',') && scan_.key(key); }

  bool text(std::string& out) {
    json::Scan::Text found;
    // found.bytes is copied as it stands, which is done only for strings the scan reports plain;
    // any other string fails the fast read.
    if (!scan_.string(found) || !found.plain()) return false;
    out.assign(found.bytes);
    return true;
  }

  bool text_or_null(std::optional<std::string>& out) {
    // On null the field is left as the caller's empty optional; otherwise it is emplaced and
    // filled.
    if (scan_.literal("null")) return true;
    return text(out.emplace());
  }

  bool timestamp(Timestamp& out) {
    std::string written;
    if (!text(written)) return false;
    // The string must parse as RFC 3339, or the read fails and `out` is left unchanged.
    const std::optional<Timestamp> parsed = Timestamp::parse_rfc3339(written);
    if (parsed) out = *parsed;
    return parsed.has_value();
  }

  template <class E>
  bool variant(E& out, std::initializer_list<std::string_view> names) {
    json::Scan::Text found;
    if (!scan_.string(found) || !found.plain()) return false;
    const std::optional<E> parsed = parse_name<E>(names, found.bytes);
    if (parsed) out = *parsed;
    return parsed.has_value();
  }

  bool count_or_null(std::optional<std::uint32_t>& out) {
    if (scan_.literal("null")) return true;
    std::uint64_t n = 0;
    // A value above UINT32_MAX, such as 4294967296, fails instead of being truncated into the
    // 32-bit field.
    if (!scan_.number(n) || n > UINT32_MAX) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
  }

  bool boolean(bool& out) {
    // `out` records whether "true" was consumed; if "false" is consumed instead, it is already
    // false.
    out = scan_.literal("true");
    return out || scan_.literal("false");
  }

  // An array, each element read by `element`.
  template <class Element>
  bool array(const Element& element) {
    if (!scan_.consume('[')) return false;
    // An empty array is accepted at once; otherwise elements are separated by commas, and "[x,]"
    // fails because the element read meets ']'.
    if (scan_.consume(']')) return true;
    do {
      if (!element()) return false;
    } while (scan_.consume(','));
    return scan_.consume(']');
  }

  bool texts(std::vector<std::string>& out) {
    return array([&] { return text(out.emplace_back()); });
  }

  bool agent(AgentIdentity& out) {
    return scan_.consume('{') && scan_.key("id") && text(out.id) && next("agent_type") &&
           variant(out.agent_type, kAgentTypeNames) && scan_.consume('}');
  }

  bool changes(std::vector<FileChange>& out) {
    return array([&] {
      // The element is added before it is read; on failure the whole read fails and scan_written
      // discards the seal.
      FileChange& change = out.emplace_back();
      return scan_.consume('{') && scan_.key("path") && text(change.path) && next("change_type") &&
             variant(change.change_type, kChangeTypeNames) && next("old_hash") && text_or_null(change.old_hash) &&
             next("new_hash") && text_or_null(change.new_hash) && scan_.consume('}');
    });
  }

  bool verification(Verification& out) {
    return scan_.consume('{') && scan_.key("tests_passed") && count_or_null(out.tests_passed) &&
           next("tests_failed") && count_or_null(out.tests_failed) && next("linted") && boolean(out.linted) &&
           scan_.consume('}');
  }

  // The hashes and the signature, each present or left out, in their order,
  // then the workspace, which this system always writes.
  bool hashes_and_workspace(Seal& seal) {
    // The optional members in write_seal's order, each paired with the field it fills.
    const std::pair<std::string_view, std::optional<std::string>*> optional[] = {
        {"parent_seal_hash", &seal.parent_seal_hash},
        {"content_hash", &seal.content_hash},
        {"chain_hash", &seal.chain_hash},
        {"signature", &seal.signature}};
    std::size_t at = 0;
    for (;;) {
      json::Scan::Text key;
      // Each member after warnings must be a comma, a plain string key and a colon.
      if (!scan_.consume(',') || !scan_.string(key) || !key.plain() || !scan_.consume(':')) return false;
      // Reaching workspace ends the run, so a seal without it fails. A seal with convergence after
      // workspace then fails the '}' that read() expects.
      if (key.bytes == "workspace") return text(seal.workspace);
      while (at < std::size(optional) && optional[at].first != key.bytes) ++at;
      if (at == std::size(optional) || !text(optional[at++].second->emplace())) return false;
    }
  }

  json::Scan scan_;
};

}  // namespace

std::optional<Seal> scan_written(std::string_view text) {
  Seal seal;
  // Yields nothing whenever the text departs from write_seal's layout; a seal is returned only
  // when the whole text was read.
  if (!WrittenSeal(text).read(seal)) return std::nullopt;
  return seal;
}

namespace {

json::StreamedObject canonical_json(const Seal& seal) {
  // Taken from the seal's own JSON so that both forms encode every value
  // the same way; only the selection of members and parent_seal_hash's null
  // differ.
  json::StreamedObject full = seal.to_streamed_json();
  json::Value canonical = json::Value::object();
  // Only these members enter the content hash; id, content_hash, chain_hash, signature, workspace
  // and convergence do not, so setting those never changes it.
  for (const char* key : {"parent", "timestamp", "tree", "agent", "spec_id", "status", "changes",
                          "verification", "summary", "warnings"}) {
    // Moved out of the full shell, which is then replaced; "changes" stays the placeholder [], and
    // its entries still come from full's generator.
    canonical[key] = std::move(full.shell[key]);
  }
  // Written as null when absent, whereas the full JSON leaves the key out.
  canonical["parent_seal_hash"] =
      full.shell.contains("parent_seal_hash") ? std::move(full.shell["parent_seal_hash"]) : json::Value(nullptr);
  full.shell = std::move(canonical);
  return full;
}

}  // namespace

// The same bytes that canonical_hash digests, built whole as a string.
std::string canonical_bytes(const Seal& seal) { return json::write_compact(canonical_json(seal)); }

std::string canonical_hash(const Seal& seal) {
  // Hashed with BLAKE3 over the streamed compact text, as hex text, unlike the SHA-256 of
  // compute_id.
  crypto::Blake3 hasher;
  json::write_compact(canonical_json(seal), [&](std::string_view piece) { hasher.update(piece); });
  return hasher.hex_digest();
}

}  // namespace zelk::seal
