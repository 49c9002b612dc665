/*
 * Builds a commit-style summary of a session from its seals, specs, diverged branch count and
 * files to stage. build_summary drops bridge-agent seals and keeps the rest newest first. From
 * those it derives per-spec entries, per-agent tallies, the non-main workspaces with their specs,
 * and the distinct changed paths into a Facts record. headline picks one of several one-line forms
 * from those facts, body writes only the sections that have content, and the commit message joins
 * the two. truncate_list keeps the headline's lists short.
 */
#include "core/ops/summary.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/base/json.hpp"
#include "core/ops/sealing.hpp"
#include "core/store/agent.hpp"
#include "core/store/layout.hpp"

namespace zelk::summary {
namespace {

using seal::Seal;
using Seals = std::vector<const Seal*>;

// Length limits passed to truncate_list: spec titles are cut at 60 characters and seal summaries
// at 80.
constexpr std::size_t kTitleLimit = 60;
constexpr std::size_t kSummaryLimit = 80;
// Seal summaries listed under each spec in the body; the rest are counted.
constexpr std::size_t kListedSummaries = 5;

// Each workspace other than the main one, with the specs its seals name in
// the order first met, newest seal first.
using WorkspaceSpecs = std::map<std::string, std::vector<std::string>>;

// What the headline and the body are written from.
struct Facts {
  // Pointers into the caller's seal vector, which must outlive the Facts.
  Seals counted;  // newest first
  std::vector<SpecSummaryEntry> specs;
  std::vector<AgentSummaryEntry> agents;
  WorkspaceSpecs workspaces;
  std::vector<std::string> files_changed;
  std::uint64_t diverged = 0;
};

// Seals by the bridge agent are excluded from every count, list and headline that follows.
Seals counted_seals(const std::vector<Seal>& seals) {
  Seals counted;
  for (const Seal& s : seals) {
    if (s.agent.id != agent::kBridgeAgent) counted.push_back(&s);
  }
  return counted;
}

template <class Set>
std::vector<std::string> as_list(const Set& set) {
  return {set.begin(), set.end()};
}

// `own` newest first; the entry lists the summaries oldest first, a run of
// equal neighbours once.
SpecSummaryEntry spec_entry(const spec::Spec& record, const Seals& own) {
  // seal_count counts every seal, including repeated summaries that are collapsed below.
  SpecSummaryEntry entry{record.id, record.title, "", own.size(), {}, {}};
  std::set<std::string> agents;
  std::vector<seal::TaskStatus> statuses;
  // Walking backwards turns newest-first into oldest-first. Example: newest-first summaries "c",
  // "b", "b", "a" become "a", "b", "c". Only adjacent repeats collapse, so "a", "b", "a" stays
  // whole.
  for (auto it = own.rbegin(); it != own.rend(); ++it) {
    const Seal& s = **it;
    agents.insert(s.agent.id);
    statuses.push_back(s.status);
    if (entry.seal_summaries.empty() || entry.seal_summaries.back() != s.summary) {
      entry.seal_summaries.push_back(s.summary);
    }
  }
  // Agents come out sorted and distinct through the set.
  entry.agents = as_list(agents);
  // The shown status combines the spec's own status with the statuses of its seals through
  // sealing::shown_spec_status.
  entry.status = std::string(spec::to_string(sealing::shown_spec_status(record.status, statuses)));
  return entry;
}

std::vector<SpecSummaryEntry> spec_entries(const std::vector<spec::Spec>& specs, const Seals& counted) {
  // An ordered map keyed by views into the seals' spec ids. Each spec's list stays newest first
  // because `counted` is.
  std::map<std::string_view, Seals> by_spec;
  for (const Seal* s : counted) {
    if (s->spec_id) by_spec[*s->spec_id].push_back(s);
  }
  std::vector<SpecSummaryEntry> entries;
  for (const spec::Spec& record : specs) {
    const auto own = by_spec.find(record.id);
    // Specs with no counted seal are left out, and entries follow the order of `specs`.
    if (own != by_spec.end()) entries.push_back(spec_entry(record, own->second));
  }
  return entries;
}

std::vector<AgentSummaryEntry> agent_entries(const Seals& counted) {
  struct Tally {
    std::uint64_t seals = 0;
    std::set<std::string> specs;
    std::optional<std::string> latest;
  };
  std::map<std::string, Tally> by_agent;
  for (const Seal* s : counted) {
    Tally& tally = by_agent[s->agent.id];
    ++tally.seals;
    if (s->spec_id) tally.specs.insert(*s->spec_id);
    // Set only by the first seal met, which is the newest because `counted` is newest first.
    if (!tally.latest) tally.latest = s->summary;
  }
  std::vector<AgentSummaryEntry> entries;
  // Entries come out ordered by agent id through the map.
  for (auto& [id, tally] : by_agent) entries.push_back({id, tally.seals, as_list(tally.specs), tally.latest});
  return entries;
}

std::vector<std::string> changed_paths(const Seals& counted) {
  std::set<std::string> paths;
  for (const Seal* s : counted) {
    for (const seal::FileChange& change : s->changes) paths.insert(change.path);
  }
  return as_list(paths);
}

WorkspaceSpecs workspace_specs(const Seals& counted) {
  WorkspaceSpecs workspaces;
  for (const Seal* s : counted) {
    // Main-workspace seals are skipped. A workspace whose seals name no spec still appears, with
    // an empty list.
    if (s->workspace == layout::kMainWorkspace) continue;
    std::vector<std::string>& specs = workspaces[s->workspace];
    if (s->spec_id && std::find(specs.begin(), specs.end(), *s->spec_id) == specs.end()) {
      specs.push_back(*s->spec_id);
    }
  }
  return workspaces;
}

// "a", "a and b", "a, b, and c".
std::string join_names(const std::vector<std::string>& names) {
  // Up to two names join with " and ", and an empty list gives an empty string. Example: a, b, c
  // gives "a, b, and c".
  if (names.size() <= 2) return fmt::format("{}", fmt::join(names, " and "));
  const std::vector<std::string> leading(names.begin(), names.end() - 1);
  return fmt::format("{}, and {}", fmt::join(leading, ", "), names.back());
}

std::vector<std::string> titles(const std::vector<const SpecSummaryEntry*>& entries) {
  std::vector<std::string> out;
  for (const SpecSummaryEntry* e : entries) out.push_back(e->title);
  return out;
}

std::string headline(const Facts& facts) {
  std::vector<const SpecSummaryEntry*> all;
  std::vector<const SpecSummaryEntry*> complete;
  for (const SpecSummaryEntry& e : facts.specs) {
    all.push_back(&e);
    if (e.status == spec::to_string(spec::SpecStatus::Complete)) complete.push_back(&e);
  }
  const std::size_t seals = facts.counted.size();
  const std::size_t agents = facts.agents.size();
  // Needs at least one non-main workspace and two or more complete specs. The workspace names come
  // sorted from the map.
  if (!facts.workspaces.empty() && complete.size() >= 2) {
    std::vector<std::string> names;
    for (const auto& [name, specs] : facts.workspaces) names.push_back(name);
    return fmt::format("zelk: converge {} \u2014 {} specs completed", join_names(names), complete.size());
  }
  // A single spec that is complete is shown by its full, untruncated title.
  if (all.size() == 1 && complete.size() == 1) {
    return fmt::format("zelk: {} \u2014 {} seal(s) by {} agent(s)", complete.front()->title, seals, agents);
  }
  // Some specs but fewer than two complete, including a single incomplete spec: all titles are
  // listed, cut to the limit.
  if (!all.empty() && complete.size() < 2) {
    return fmt::format("zelk: {} \u2014 {} seal(s) by {} agent(s)", truncate_list(titles(all), kTitleLimit), seals,
                       agents);
  }
  // Two or more complete specs with no other workspace: only the complete titles are listed.
  if (!all.empty()) {
    return fmt::format("zelk: {} features complete \u2014 {}", complete.size(),
                       truncate_list(titles(complete), kTitleLimit));
  }
  // No spec entries but some counted seals: their summaries are listed oldest first, cut to the
  // limit.
  if (seals > 0) {
    std::vector<std::string> summaries;
    for (auto it = facts.counted.rbegin(); it != facts.counted.rend(); ++it) summaries.push_back((*it)->summary);
    return fmt::format("zelk: {}", truncate_list(summaries, kSummaryLimit));
  }
  return "zelk: no changes";
}

using Lines = std::vector<std::string>;

void spec_lines(const std::vector<SpecSummaryEntry>& specs, Lines& lines) {
  lines.emplace_back("Specs:");
  for (const SpecSummaryEntry& e : specs) {
    lines.push_back(fmt::format("  - {} [{}]: {} ({} seal(s) by {})", e.id, e.status, e.title, e.seal_count,
                                fmt::join(e.agents, ", ")));
    // At most five summaries are listed. Example: seven give five bullets and "... and 2 more".
    const std::size_t listed = std::min(e.seal_summaries.size(), kListedSummaries);
    for (std::size_t i = 0; i < listed; ++i) lines.push_back(fmt::format("    \u2022 {}", e.seal_summaries[i]));
    if (e.seal_summaries.size() > listed) {
      lines.push_back(fmt::format("    \u2022 ... and {} more", e.seal_summaries.size() - listed));
    }
  }
  lines.emplace_back();
}

void work_lines(const Seals& counted, Lines& lines) {
  lines.emplace_back("Work:");
  // Used only when there are no spec entries. It lists every counted seal oldest first.
  for (auto it = counted.rbegin(); it != counted.rend(); ++it) {
    lines.push_back(fmt::format("  - {} ({})", (*it)->summary, (*it)->agent.id));
  }
  lines.emplace_back();
}

void agent_lines(const std::vector<AgentSummaryEntry>& agents, Lines& lines) {
  lines.emplace_back("Agents:");
  for (const AgentSummaryEntry& e : agents) {
    lines.push_back(fmt::format("  - {}: {} seal(s) on {}", e.id, e.seal_count, fmt::join(e.specs_touched, ", ")));
  }
  lines.emplace_back();
}

// Returns an empty suffix only for exactly one, so zero reads as plural.
const char* plural(std::size_t count) { return count == 1 ? "" : "s"; }

void workspace_lines(const WorkspaceSpecs& workspaces, std::size_t files, Lines& lines) {
  lines.emplace_back("Workspaces:");
  // Sums the spec ids listed per workspace, so a spec named in two workspaces counts twice.
  std::size_t specs = 0;
  for (const auto& [name, ids] : workspaces) {
    const std::string listed = ids.empty() ? "" : fmt::format(" ({})", fmt::join(ids, ", "));
    lines.push_back(fmt::format("  - {}: {} spec{}{}", name, ids.size(), plural(ids.size()), listed));
    specs += ids.size();
  }
  lines.emplace_back();
  // `files` is the number of distinct paths over all counted seals, not only those from
  // workspaces.
  lines.push_back(fmt::format("{} specs completed \u00b7 {} files merged \u00b7 {} workspace{}", specs, files,
                              workspaces.size(), plural(workspaces.size())));
  lines.emplace_back();
}

std::string body(const Facts& facts) {
  Lines lines;
  // Spec lines replace the work list whenever any spec entry exists.
  if (!facts.specs.empty()) {
    spec_lines(facts.specs, lines);
  } else if (!facts.counted.empty()) {
    work_lines(facts.counted, lines);
  }
  if (!facts.agents.empty()) agent_lines(facts.agents, lines);
  if (!facts.workspaces.empty()) workspace_lines(facts.workspaces, facts.files_changed.size(), lines);
  lines.push_back(fmt::format("Files changed: {}", facts.files_changed.size()));
  lines.push_back(fmt::format("Total seals: {}", facts.counted.size()));
  if (facts.diverged > 0) {
    lines.emplace_back();
    lines.push_back(fmt::format(
        "Note: {} diverged branch(es) \u2014 consider running `zelk converge` before committing.", facts.diverged));
  }
  // Each section ends with an empty line, so joining with newlines leaves a blank line between
  // sections and no trailing newline.
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

json::Value SpecSummaryEntry::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["title"] = title;
  v["status"] = status;
  v["seal_count"] = seal_count;
  v["agents"] = agents;
  // The key is omitted when there are no summaries.
  if (!seal_summaries.empty()) v["seal_summaries"] = seal_summaries;
  return v;
}

json::Value AgentSummaryEntry::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["seal_count"] = seal_count;
  v["specs_touched"] = specs_touched;
  // Written as JSON null when the agent has no summary.
  v["latest_summary"] = latest_summary ? json::Value(*latest_summary) : json::Value(nullptr);
  return v;
}

json::Value SummaryOutput::to_json() const {
  json::Value v = json::Value::object();
  v["headline"] = headline;
  v["body"] = body;
  v["commit_message"] = commit_message;
  v["specs_summary"] = json::Value::array();
  for (const SpecSummaryEntry& e : specs_summary) v["specs_summary"].push_back(e.to_json());
  v["agents"] = json::Value::array();
  for (const AgentSummaryEntry& e : agents) v["agents"].push_back(e.to_json());
  v["total_seals"] = total_seals;
  v["files_changed"] = files_changed;
  v["files_to_stage"] = files_to_stage;
  v["convergence_recommended"] = convergence_recommended;
  v["diverged_branch_count"] = diverged_branch_count;
  return v;
}

SummaryOutput build_summary(const SummarySources& sources) {
  Facts facts;
  facts.counted = counted_seals(sources.seals);
  facts.specs = spec_entries(sources.specs, facts.counted);
  facts.agents = agent_entries(facts.counted);
  facts.workspaces = workspace_specs(facts.counted);
  facts.files_changed = changed_paths(facts.counted);
  facts.diverged = sources.diverged_branch_count;

  SummaryOutput out;
  out.headline = headline(facts);
  out.body = body(facts);
  // The commit message is exactly the headline, an empty line, then the body.
  out.commit_message = out.headline + "\n\n" + out.body;
  out.total_seals = facts.counted.size();
  out.specs_summary = std::move(facts.specs);
  out.agents = std::move(facts.agents);
  out.files_changed = std::move(facts.files_changed);
  out.files_to_stage = sources.files_to_stage;
  out.diverged_branch_count = sources.diverged_branch_count;
  // Derived solely from the diverged count passed in the sources.
  out.convergence_recommended = out.diverged_branch_count > 0;
  return out;
}

std::string truncate_list(const std::vector<std::string>& items, std::size_t limit) {
  if (items.empty()) return "";
  // The first item is always kept whole, even if it alone passes the limit.
  std::string out = items.front();
  for (std::size_t i = 1; i < items.size(); ++i) {
    const std::string piece = ", " + items[i];
    // Example: alpha, beta, gamma with limit 12. "alpha, beta" is 11 characters; adding ", gamma"
    // would make 18, so the result is "alpha, beta, +1 more". The suffix itself may carry the
    // result past the limit.
    if (!out.empty() && out.size() + piece.size() > limit) {
      return out + fmt::format(", +{} more", items.size() - i);
    }
    out += piece;
  }
  return out;
}

}  // namespace zelk::summary
