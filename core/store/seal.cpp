#include "core/store/seal.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "core/base/hash.hpp"

namespace zelk::seal {
namespace {

// Serialized names in enum order: the index of a name is its enum value.
const std::initializer_list<std::string_view> kAgentTypeNames = {"human", "agent"};
const std::initializer_list<std::string_view> kTaskStatusNames = {"in-progress", "complete", "blocked"};
const std::initializer_list<std::string_view> kChangeTypeNames = {"added", "modified", "deleted"};
const std::initializer_list<std::string_view> kChangeTypeDebugNames = {"Added", "Modified", "Deleted"};

template <class E>
std::string_view name_of(std::initializer_list<std::string_view> names, E value) {
  return names.begin()[static_cast<std::size_t>(value)];
}

template <class E>
std::optional<E> parse_name(std::initializer_list<std::string_view> names, std::string_view text) {
  const auto* it = std::find(names.begin(), names.end(), text);
  if (it == names.end()) return std::nullopt;
  return static_cast<E>(it - names.begin());
}

template <class E>
E decode_enum(const json::Value& value, std::initializer_list<std::string_view> names) {
  return static_cast<E>(json::decode_variant(value, names));
}

json::Value enum_value(std::string_view name) { return json::Value(std::string(name)); }

// An optional field written as null when none.
template <class T>
json::Value nullable(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

}  // namespace

std::string_view to_string(AgentType value) { return name_of(kAgentTypeNames, value); }
std::string_view to_string(TaskStatus value) { return name_of(kTaskStatusNames, value); }
std::string_view to_string(ChangeType value) { return name_of(kChangeTypeNames, value); }
std::string_view debug_name(ChangeType value) { return name_of(kChangeTypeDebugNames, value); }

std::optional<AgentType> agent_type_from_string(std::string_view text) {
  return parse_name<AgentType>(kAgentTypeNames, text);
}
std::optional<TaskStatus> task_status_from_string(std::string_view text) {
  return parse_name<TaskStatus>(kTaskStatusNames, text);
}
std::optional<ChangeType> change_type_from_string(std::string_view text) {
  return parse_name<ChangeType>(kChangeTypeNames, text);
}

std::string default_workspace() { return "main"; }

json::Value AgentIdentity::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["agent_type"] = enum_value(to_string(agent_type));
  return v;
}

AgentIdentity AgentIdentity::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Refuse, {"id", "agent_type"});
  return {r.get<std::string>("id"), decode_enum<AgentType>(r.require("agent_type"), kAgentTypeNames)};
}

json::Value FileChange::to_json() const {
  json::Value v = json::Value::object();
  v["path"] = path;
  v["change_type"] = enum_value(to_string(change_type));
  v["old_hash"] = nullable(old_hash);
  v["new_hash"] = nullable(new_hash);
  return v;
}

FileChange FileChange::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Refuse, {"path", "change_type", "old_hash", "new_hash"});
  FileChange change;
  change.path = r.get<std::string>("path");
  change.change_type = decode_enum<ChangeType>(r.require("change_type"), kChangeTypeNames);
  change.old_hash = r.get_optional<std::string>("old_hash");
  change.new_hash = r.get_optional<std::string>("new_hash");
  return change;
}

json::Value Verification::to_json() const {
  json::Value v = json::Value::object();
  v["tests_passed"] = nullable(tests_passed);
  v["tests_failed"] = nullable(tests_failed);
  v["linted"] = linted;
  return v;
}

Verification Verification::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Refuse, {"tests_passed", "tests_failed", "linted"});
  Verification verification;
  verification.tests_passed = r.get_optional<std::uint32_t>("tests_passed");
  verification.tests_failed = r.get_optional<std::uint32_t>("tests_failed");
  verification.linted = r.get<bool>("linted");
  return verification;
}

json::Value SealConvergenceResult::to_json() const {
  json::Value v = json::Value::object();
  v["attempted"] = attempted;
  v["succeeded"] = succeeded;
  v["files_merged"] = files_merged;
  v["overlaps_detected"] = overlaps_detected;
  v["specs_involved"] = specs_involved;
  if (message) v["message"] = *message;
  return v;
}

SealConvergenceResult SealConvergenceResult::from_json(const json::Value& value) {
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
  std::string content = canonical_hash(*this);
  chain_hash = crypto::compute_chain_hash(parent_seal_hash, content);
  // The signed message is the 64 characters of the hash text, not its bytes.
  if (signing_key) signature = crypto::sign(content, *signing_key);
  content_hash = std::move(content);
  id = compute_id();
}

std::string Seal::compute_id() const {
  json::StreamedObject v = to_streamed_json();
  v.shell["id"] = "";
  hash::Sha256 hasher;
  json::write_compact(v, [&](std::string_view piece) { hasher.update(piece); });
  return hasher.hex_digest();
}

json::Value Seal::to_json() const { return json::materialize(to_streamed_json()); }

json::StreamedObject Seal::to_streamed_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["parent"] = nullable(parent);
  v["timestamp"] = timestamp.to_rfc3339();
  v["tree"] = tree;
  v["agent"] = agent.to_json();
  v["spec_id"] = nullable(spec_id);
  v["status"] = enum_value(to_string(status));
  v["changes"] = json::Value::array();
  v["verification"] = verification.to_json();
  v["summary"] = summary;
  v["warnings"] = warnings;
  if (parent_seal_hash) v["parent_seal_hash"] = *parent_seal_hash;
  if (content_hash) v["content_hash"] = *content_hash;
  if (chain_hash) v["chain_hash"] = *chain_hash;
  if (signature) v["signature"] = *signature;
  v["workspace"] = workspace;
  if (convergence) v["convergence"] = convergence->to_json();
  return {std::move(v), "changes", changes.size(), [this](std::size_t i) { return changes[i].to_json(); }};
}

Seal Seal::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  Seal seal;
  seal.id = r.get<std::string>("id");
  seal.parent = r.get_optional<std::string>("parent");
  seal.timestamp = r.get<Timestamp>("timestamp");
  seal.tree = r.get<std::string>("tree");
  seal.agent = r.get<AgentIdentity>("agent");
  seal.spec_id = r.get_optional<std::string>("spec_id");
  seal.status = decode_enum<TaskStatus>(r.require("status"), kTaskStatusNames);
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

json::StreamedObject canonical_json(const Seal& seal) {
  // Taken from the seal's own JSON so that both forms encode every value
  // the same way; only the selection of members and parent_seal_hash's null
  // differ.
  json::StreamedObject full = seal.to_streamed_json();
  json::Value canonical = json::Value::object();
  for (const char* key : {"parent", "timestamp", "tree", "agent", "spec_id", "status", "changes",
                          "verification", "summary", "warnings"}) {
    canonical[key] = std::move(full.shell[key]);
  }
  canonical["parent_seal_hash"] =
      full.shell.contains("parent_seal_hash") ? std::move(full.shell["parent_seal_hash"]) : json::Value(nullptr);
  full.shell = std::move(canonical);
  return full;
}

}  // namespace

std::string canonical_bytes(const Seal& seal) { return json::write_compact(canonical_json(seal)); }

std::string canonical_hash(const Seal& seal) {
  crypto::Blake3 hasher;
  json::write_compact(canonical_json(seal), [&](std::string_view piece) { hasher.update(piece); });
  return hasher.hex_digest();
}

}  // namespace zelk::seal
