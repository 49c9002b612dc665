// Who changed what, read from a list of seals: the paths two or more agents
// changed (file contention) and each agent's share of the work (agent
// activity). The context report shows both; converging all specs warns with
// the contention. Pure: seals in, records out, nothing read or written.
//
// Seals of agent::kBridgeAgent carry imported git history, not an agent's
// work: both builders pass over them as if they were not in the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/base/time.hpp"

namespace zelk::seal {
struct Seal;
}

namespace zelk::activity {

// At most this many contended paths are reported: the most contended.
inline constexpr std::size_t kMaxContendedPaths = 10;

// One path changed by several agents.
struct FileContention {
  std::string path;
  std::vector<std::string> agents;  // distinct, ascending by bytes; at least two
  std::uint64_t total_seals = 0;    // change entries naming the path

  bool operator==(const FileContention&) const = default;
  json::Value to_json() const;
};

// One agent's work in a list of seals.
struct AgentActivity {
  std::string agent_id;
  std::vector<std::string> files_owned;  // ascending by bytes; written even when empty
  std::uint64_t seal_count = 0;
  // From the agent's newest seal in the list; both absent or both present.
  std::optional<std::string> latest_summary;
  std::optional<Timestamp> latest_at;      // written as RFC 3339 with "+00:00"
  std::vector<std::string> specs_touched;  // in the order first met; left out when empty

  bool operator==(const AgentActivity&) const = default;
  json::Value to_json() const;
};

// The paths changed (any change type) by two or more distinct agents, most
// agents first, then by path bytes; the first kMaxContendedPaths of them.
std::vector<FileContention> build_file_contention(const std::vector<seal::Seal>& seals);

// Which paths a report covers; an empty function covers every path.
using PathFilter = std::function<bool(std::string_view path)>;

// One entry per agent in `seals` (newest first): its seal count, the
// summary and time of its newest seal, the specs it sealed for, and the
// paths it owns — those whose newest adding or modifying change was its
// (a deletion neither takes nor gives up ownership) and that `covered`
// accepts. Newest `latest_at` first, compared as times; entries without
// one last.
std::vector<AgentActivity> build_agent_activity(const std::vector<seal::Seal>& seals, const PathFilter& covered = {});

}  // namespace zelk::activity
