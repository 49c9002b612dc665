// The status report: the project's progress for the people and agents that
// direct the work. Which specs are under way, finished or committed, which
// have gone quiet, how many agents are busy, how the commit step is
// configured, and which changed files no spec's seal ever covered.
// core/repo/status gathers the inputs; the rules that make the report from
// them are here, pure.
//
// Serialized in field order; date-times as RFC 3339 UTC with "Z".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/base/time.hpp"

namespace zelk::seal {
struct Seal;
}
namespace zelk::spec {
struct Spec;
}
namespace zelk::config {
struct ProjectConfig;
struct GlobalConfig;
}  // namespace zelk::config

namespace zelk::status {

// One spec, as seen on the current history (every seal the workspace head
// reaches).
struct SpecBrief {
  std::string id;
  std::string title;
  std::string agent;  // of the spec's newest seal on the history, else "unknown"
  std::uint64_t seal_count = 0;
  std::uint64_t files_changed = 0;  // distinct paths of those seals' changes
  Timestamp last_activity;
  std::string status;                             // the spec status word ("in-progress", ...)
  std::optional<std::string> completion_summary;  // left out when absent

  bool operator==(const SpecBrief&) const = default;
  json::Value to_json() const;
};

// Agents by what their specs are doing. An agent with a spec under way is
// active; else one with a complete spec is done; anyone else is idle. The
// agent "unknown" of never-sealed specs counts like any other.
struct AgentSummary {
  std::uint64_t active = 0;
  std::uint64_t done = 0;
  std::uint64_t idle = 0;
  std::uint64_t total = 0;

  bool operator==(const AgentSummary&) const = default;
  json::Value to_json() const;
};

struct StatusOutput {
  std::string project_name;
  Timestamp timestamp;
  AgentSummary agents;
  std::vector<SpecBrief> specs_in_progress;  // pending, in progress, blocked; newest activity first
  std::vector<SpecBrief> specs_completed;    // complete, uncommitted; newest activity first
  std::vector<SpecBrief> specs_committed;    // complete, committed or pushed; by id
  std::uint64_t total_files_changed = 0;     // over specs_completed
  std::vector<SpecBrief> stale_specs;        // by id
  std::string commit_mode;
  std::vector<std::string> untracked_changes;  // ascending; left out when empty

  bool operator==(const StatusOutput&) const = default;
  json::Value to_json() const;
};

// What the configuration decides for the report.
struct StatusSettings {
  std::string project_name = "unknown";
  std::uint64_t stale_timeout_secs = 3600;  // 0: nothing is ever stale
  std::string commit_mode = "user";
};

// The settings from the project's and the user's configuration, either
// absent when it could not be loaded: the project's name, the first stale
// timeout set (project, then user), the resolved commit mode (an invalid
// configured value gives "user"). Never fails.
StatusSettings settings_from(const config::ProjectConfig* project, const config::GlobalConfig* user);

// The report at `now` over the specs (by id), the current history (newest
// first) and the paths of the working tree's changes against the index.
// Cancelled specs are left out. A pending or in-progress spec with a seal on
// the history is stale once its last activity is the stale timeout old.
StatusOutput build_status(const std::vector<spec::Spec>& specs, const std::vector<seal::Seal>& history,
                          const std::vector<std::string>& changed_paths, const StatusSettings& settings, Timestamp now);

}  // namespace zelk::status
