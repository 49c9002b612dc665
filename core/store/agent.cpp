/*
 * Reads agent registrations from `.zelk/agents` and checks both the ids callers act as and the
 * paths an agent may touch. check_acting_agent runs the id checks first, validate_agent_id and
 * then the reserved convergence id, and only then calls load_registration. load_registration turns
 * a present file into a RegisteredAgent through from_json, and only an empty path counts as
 * unregistered. is_in_scope canonicalizes the path once, then tries each rule through rule_admits,
 * which picks the directory, glob or literal form. Enums are decoded by position in the word
 * lists, so those lists must keep enum order.
 */
#include "core/store/agent.hpp"

#include <initializer_list>
#include <system_error>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"
#include "core/base/json.hpp"
#include "core/store/layout.hpp"
#include "core/base/ignore.hpp"

namespace zelk::agent {
namespace {

// JSON words in enum order: a value's number is the index of its word.
const std::initializer_list<std::string_view> kTrustWords = {"full", "standard", "restricted", "untrusted"};
// Both lists are indexed by AgentStatus's number, one for JSON and one for display_name, so each
// needs one entry per enumerator in the same order.
const std::initializer_list<std::string_view> kStatusWords = {"active", "suspended", "revoked"};
const std::initializer_list<std::string_view> kStatusNames = {"Active", "Suspended", "Revoked"};

// The message in validate_agent_id spells out 128 itself, so the two must change together.
constexpr std::size_t kMaxAgentIdBytes = 128;

// Each byte is tested on its own, so any byte of a multi-byte UTF-8 sequence is refused.
bool is_agent_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// A directory rule less its final "/". Its empty form (the rule "/") admits
// every path, and one that still ends in "/" already stops at a component
// boundary; any other is compared on whole components like a literal rule.
bool admits_as_directory(std::string_view dir, std::string_view path) {
  // Worked cases: rule "/" gives dir "" and admits everything; rule "src//" gives dir "src/",
  // which admits "src/a.py" by prefix but not "src"; rule "src/" gives dir "src", compared on
  // whole components.
  if (dir.empty() || dir.ends_with('/')) return path.starts_with(dir);
  return layout::is_at_or_below(path, dir);
}

// Replaces every run of "/" by one.
std::string collapse_slashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Comparing with the last byte written, not the last byte read, collapses a run of any length:
    // "a///b" becomes "a/b".
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

// [[noreturn]] lets load_registration's catch block end without a return.
[[noreturn]] void unreadable(const std::filesystem::path& file, std::error_code code) {
  throw ZelkError(ErrorKind::Other,
                  fmt::format("cannot read agent registration {}: {}", file.string(), code.message()));
}

}  // namespace

// The enumerator's number picks the name: Suspended (1) gives "Suspended".
std::string_view display_name(AgentStatus value) { return kStatusNames.begin()[static_cast<std::size_t>(value)]; }

RegisteredAgent RegisteredAgent::from_json(const json::Value& value) {
  const json::ObjectReader r(value, json::UnknownKeys::Ignore, {});
  RegisteredAgent agent;
  agent.agent_id = r.get<std::string>("agent_id");
  agent.public_key = r.get<std::string>("public_key");
  agent.registered_at = r.get<Timestamp>("registered_at");
  agent.registered_by = r.get<std::string>("registered_by");
  // decode_variant gives the index of the matching word, so "restricted" becomes the TrustLevel
  // numbered 2.
  agent.trust_level = static_cast<TrustLevel>(json::decode_variant(r.require("trust_level"), kTrustWords));
  // A registration with no scope_constraints gets the empty list, and is_in_scope treats that as
  // admitting every path.
  agent.scope_constraints = r.get_or<std::vector<std::string>>("scope_constraints", {});
  agent.status = static_cast<AgentStatus>(json::decode_variant(r.require("status"), kStatusWords));
  agent.revoked_at = r.get_optional<Timestamp>("revoked_at");
  agent.revocation_reason = r.get_optional<std::string>("revocation_reason");
  return agent;
}

void validate_agent_id(std::string_view agent_id) {
  // Size counts bytes; since only ASCII passes the loop below, bytes and characters agree for any
  // accepted id.
  if (agent_id.empty() || agent_id.size() > kMaxAgentIdBytes) {
    throw ZelkError(ErrorKind::InvalidInput, fmt::format("agent ID must be 1-128 chars, got {}", agent_id.size()));
  }
  for (char c : agent_id) {
    if (!is_agent_id_byte(c)) {
      throw ZelkError(ErrorKind::InvalidInput, fmt::format("agent ID contains invalid characters: {}", agent_id));
    }
  }
  // "." and ".." are made only of allowed bytes, so this component check is what refuses them.
  ids::check_path_component(agent_id);
}

void check_caller_agent_id(std::string_view agent_id) {
  validate_agent_id(agent_id);
  // The reserved id passes validate_agent_id, so it has to be refused here; load_registration
  // alone does not refuse it.
  if (agent_id == kConvergenceAgent) {
    throw ZelkError(ErrorKind::InvalidInput, fmt::format("agent ID '{}' is reserved for the system's own convergence seals",
                                                         kConvergenceAgent));
  }
}

void check_acting_agent(const std::filesystem::path& zelk_dir, std::string_view agent_id) {
  check_caller_agent_id(agent_id);
  const std::optional<RegisteredAgent> registered = load_registration(zelk_dir, agent_id);
  // An unregistered agent (nullopt) passes; only a registration whose status is not Active is
  // refused.
  if (registered && registered->status != AgentStatus::Active) {
    throw ZelkError(ErrorKind::AgentRevoked, std::string(agent_id));
  }
}

std::optional<RegisteredAgent> load_registration(const std::filesystem::path& zelk_dir, std::string_view agent_id) {
  ids::check_path_component(agent_id);
  const std::filesystem::path file = layout::record_file(layout::store_dir(zelk_dir, layout::kAgentsDir), agent_id);
  // Only a path where nothing exists means "unregistered"; a link, a
  // directory or an unreadable file is a damaged registration.
  std::optional<fsutil::RegularFile> stored;
  try {
    stored = fsutil::read_if_present(file);
  } catch (const ZelkError& e) {
    // Only the I/O error's message survives, rethrown as ErrorKind::Other naming the file.
    unreadable(file, e.io_code());
  }
  if (!stored) return std::nullopt;
  try {
    return json::parse_record<RegisteredAgent>(stored->bytes);
  } catch (const ZelkError& e) {
    // A parse failure is rewrapped as Other with the file path, so the caller learns which
    // registration is damaged.
    throw ZelkError(ErrorKind::Other, fmt::format("agent JSON: {}: {}", file.string(), e.text()));
  }
}

std::optional<std::string> canonicalize_path(std::string_view path) {
  // These refusals run before any rewriting, so "a/../b" and "a/..\\b" are refused as given.
  if (path == ".." || path.find("../") != std::string_view::npos || path.find("..\\") != std::string_view::npos) {
    return std::nullopt;
  }
  while (path.starts_with("./")) path.remove_prefix(2);
  // "./.." passes the test above and would come out as "..".
  if (path == "..") return std::nullopt;
  // Collapsing comes after the "./" stripping, so ".//a" becomes "/a" and is refused below as
  // absolute.
  std::string canonical = collapse_slashes(path);
  // A path that was empty, or only "./" prefixes, is returned as "" before front() is read.
  if (canonical.empty()) return canonical;
  // The size test keeps a lone "/" so the absolute check refuses it; "src/" becomes "src".
  if (canonical.size() > 1 && canonical.back() == '/') canonical.pop_back();
  if (canonical.front() == '/' || canonical.front() == '\\' || (canonical.size() > 1 && canonical[1] == ':')) {
    return std::nullopt;
  }
  return canonical;
}

bool rule_admits(std::string_view rule, std::string_view path) {
  if (rule.ends_with('/')) return admits_as_directory(rule.substr(0, rule.size() - 1), path);
  if (rule.find('*') != std::string_view::npos) return ignore::glob_match(rule, path);
  return layout::is_at_or_below(path, rule);
}

bool is_in_scope(const std::vector<std::string>& constraints, std::string_view path) {
  // Empty constraints return before canonicalizing, so they admit even a path canonicalize_path
  // would refuse.
  if (constraints.empty()) return true;
  const std::optional<std::string> canonical = canonicalize_path(path);
  // A refused path such as "../x" or "/etc" is in no scope at all.
  if (!canonical) return false;
  for (const std::string& rule : constraints) {
    if (rule_admits(rule, *canonical)) return true;
  }
  return false;
}

}  // namespace zelk::agent
