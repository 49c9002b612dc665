/*
 * Builds two reports from a list of seals, leaving out every seal of the bridge agent: the paths
 * that two or more agents changed, and one activity entry per agent. Both walk the seals in the
 * order given, and the first matching seal decides: owners_of keeps the first non-deleting change
 * seen for each path, and record_seal takes an agent's summary and time from its first counted
 * seal.
 */
#include "core/ops/activity.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "core/base/json.hpp"
#include "core/store/agent.hpp"
#include "core/store/seal.hpp"

namespace zelk::activity {
namespace {

bool counts(const seal::Seal& sealed) { return sealed.agent.id != agent::kBridgeAgent; }

struct PathTouches {
  std::set<std::string> agents;  // ordered: the report lists them ascending
  std::uint64_t entries = 0;
};

// Path to its owner: the agent of the newest non-deleting change.
std::map<std::string, std::string> owners_of(const std::vector<seal::Seal>& seals) {
  std::map<std::string, std::string> owners;
  for (const seal::Seal& sealed : seals) {
    if (!counts(sealed)) continue;
    for (const seal::FileChange& change : sealed.changes) {
      // try_emplace never replaces an owner already set; a deletion skips that change but leaves
      // an earlier owner in place.
      if (change.change_type != seal::ChangeType::Deleted) owners.try_emplace(change.path, sealed.agent.id);
    }
  }
  return owners;
}

void record_seal(AgentActivity& entry, const seal::Seal& sealed) {
  ++entry.seal_count;
  // Set only while latest_summary is still empty.
  if (!entry.latest_summary) {
    entry.latest_summary = sealed.summary;
    entry.latest_at = sealed.timestamp;
  }
  if (sealed.spec_id &&
      std::find(entry.specs_touched.begin(), entry.specs_touched.end(), *sealed.spec_id) == entry.specs_touched.end()) {
    entry.specs_touched.push_back(*sealed.spec_id);
  }
}

}  // namespace

json::Value FileContention::to_json() const {
  return json::Value{{"path", path}, {"agents", agents}, {"total_seals", total_seals}};
}

json::Value AgentActivity::to_json() const {
  json::Value out{{"agent_id", agent_id}, {"files_owned", files_owned}, {"seal_count", seal_count}};
  json::put_if_present(out, "latest_summary", latest_summary);
  if (latest_at) out["latest_at"] = latest_at->to_rfc3339_offset();
  if (!specs_touched.empty()) out["specs_touched"] = specs_touched;
  return out;
}

std::vector<FileContention> build_file_contention(const std::vector<seal::Seal>& seals) {
  std::unordered_map<std::string, PathTouches> touches;
  for (const seal::Seal& sealed : seals) {
    if (!counts(sealed)) continue;
    for (const seal::FileChange& change : sealed.changes) {
      PathTouches& path = touches[change.path];
      path.agents.insert(sealed.agent.id);
      // Counts changes, not distinct seals: a seal changing a path twice adds 2.
      ++path.entries;
    }
  }
  std::vector<FileContention> contended;
  for (auto& [path, touched] : touches) {
    // Two distinct agents at least; one agent sealing a path many times is no contention.
    if (touched.agents.size() < 2) continue;
    contended.push_back({path, {touched.agents.begin(), touched.agents.end()}, touched.entries});
  }
  // More agents first, then path ascending; paths are unique keys, so the order does not depend on
  // the unordered map's iteration.
  std::sort(contended.begin(), contended.end(), [](const FileContention& a, const FileContention& b) {
    if (a.agents.size() != b.agents.size()) return a.agents.size() > b.agents.size();
    return a.path < b.path;
  });
  if (contended.size() > kMaxContendedPaths) contended.resize(kMaxContendedPaths);
  return contended;
}

std::vector<AgentActivity> build_agent_activity(const std::vector<seal::Seal>& seals, const PathFilter& covered) {
  std::vector<AgentActivity> entries;
  std::unordered_map<std::string, std::size_t> position;  // agent id to its entry
  for (const seal::Seal& sealed : seals) {
    if (!counts(sealed)) continue;
    // Entries appear in the order each agent's first counted seal occurs.
    const auto [it, added] = position.try_emplace(sealed.agent.id, entries.size());
    if (added) entries.push_back(AgentActivity{sealed.agent.id, {}, 0, std::nullopt, std::nullopt, {}});
    record_seal(entries[it->second], sealed);
  }
  // The owner map is ordered by path, so each agent's list comes out sorted.
  for (auto& [path, owner] : owners_of(seals)) {
    // at() finds every owner: owners come only from counted seals, whose agents all got an entry
    // above; an empty filter takes every path.
    if (!covered || covered(path)) entries[position.at(owner)].files_owned.push_back(path);
  }
  // Agents with a time come before those without, newest first; the stable sort keeps first-seen
  // order on ties.
  std::stable_sort(entries.begin(), entries.end(), [](const AgentActivity& a, const AgentActivity& b) {
    if (a.latest_at.has_value() != b.latest_at.has_value()) return a.latest_at.has_value();
    return a.latest_at > b.latest_at;
  });
  return entries;
}

}  // namespace zelk::activity
