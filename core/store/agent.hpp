// The agent registry: one JSON file per registered agent,
// `.zelk/agents/<agent id>.json`, written by people or tools outside this
// system and only read here. Sealing refuses suspended and revoked agents
// and reports paths outside an agent's scope; convergence weighs each side
// of a merge by its agent's trust level.
//
// Scope rules come in three forms, told apart in this order: a rule ending
// in "/" is a directory rule, else a rule containing "*" is a glob rule
// (ignore::glob_match over the whole path, "*" crossing "/"), else it is a
// literal rule (the empty rule included). Directory and literal rules match
// whole path components: "src/" and "src" admit "src" and "src/a.py", never
// "srcx/a.py", so an access right never leaks to a sibling directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/base/time.hpp"
#include "core/base/trust.hpp"

namespace zelk::agent {

using zelk::TrustLevel;
enum class AgentStatus : std::uint8_t { Active, Suspended, Revoked };

// The name messages show: "Active", "Suspended", "Revoked".
std::string_view display_name(AgentStatus value);

// One registration. Only status, scope_constraints and trust_level are
// acted on; the rest is carried as read.
struct RegisteredAgent {
  std::string agent_id;  // need not equal the file name
  std::string public_key;
  Timestamp registered_at;
  std::string registered_by;
  TrustLevel trust_level = TrustLevel::Untrusted;
  std::vector<std::string> scope_constraints;  // empty admits every path
  AgentStatus status = AgentStatus::Active;
  std::optional<Timestamp> revoked_at;
  std::optional<std::string> revocation_reason;

  // Unknown keys are ignored; a repeated key, a missing required key, an
  // unknown enumeration word or a malformed date-time fails the whole
  // record (ZelkError::Json). There is no writer: the system never writes
  // a registration.
  static RegisteredAgent from_json(const json::Value& value);
};

// The id check for agent ids given by callers: 1 to 128 bytes
// (ZelkError::InvalidInput "agent ID must be 1-128 chars, got <n>"), only
// ASCII letters, digits, ".", "_" and "-" ("agent ID contains invalid
// characters: <id>"), and then not "." or ".." (ZelkError::PathTraversal),
// since the id names the agent's files.
void validate_agent_id(std::string_view agent_id);

// The agent the system's own convergence seals are made by and signed for.
inline constexpr std::string_view kConvergenceAgent = "convergence";
// The agent id of a person sealing by hand: it never seals for a claimed spec
// by default.
inline constexpr std::string_view kHumanAgent = "human";
// The agent of the seals that import git history: history that was already
// there, left out of the counts of who did what. Its newest seal on the main
// line marks where the git baseline stands (the bridge epoch).
inline constexpr std::string_view kBridgeAgent = "zelk-bridge";

// An agent id a caller acts as: validate_agent_id, then InvalidInput for
// kConvergenceAgent, whose key no caller may have sign their work.
void check_caller_agent_id(std::string_view agent_id);

// check_caller_agent_id, then the registration under `zelk_dir`: a
// suspended or revoked agent throws AgentRevoked carrying the id, a
// damaged registration load_registration's error; an unregistered agent
// passes.
void check_acting_agent(const std::filesystem::path& zelk_dir, std::string_view agent_id);

// Reads the registration of `agent_id` from `<zelk_dir>/agents/`. Returns
// nullopt when nothing exists at that path: the agent is unregistered.
// A file that exists but cannot be read, or does not parse, throws
// ZelkError::Other naming the file ("agent JSON: <file>: <reason>" for a
// parse failure): callers refuse to act for that agent rather than treat a
// damaged registration as no registration. An id that is not one plain path
// component throws ZelkError::PathTraversal before any path is built.
std::optional<RegisteredAgent> load_registration(const std::filesystem::path& zelk_dir, std::string_view agent_id);

// The canonical form of a relative path, or nullopt when it is refused:
// "..", any "../" or "..\\", an absolute path ("/" or "\\" first) or a drive
// letter (":" as second byte). Leading "./" are dropped, runs of "/" become
// one, and one final "/" is dropped; nothing else changes. Never touches the
// file system.
std::optional<std::string> canonicalize_path(std::string_view path);

// Whether one scope rule (see the forms above) admits `path` as given.
// Spec file scopes use it on raw paths; is_in_scope on canonical ones.
bool rule_admits(std::string_view rule, std::string_view path);

// True when `constraints` is empty (whatever the path), else when the
// canonical form of `path` exists and some rule admits it.
bool is_in_scope(const std::vector<std::string>& constraints, std::string_view path);

}  // namespace zelk::agent
