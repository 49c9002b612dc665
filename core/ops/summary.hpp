// The session summary: what was done, by whom and where, what waits to be
// staged in git, whether diverged branches should be converged first, and a
// suggested commit message (a one-line headline, an empty line, a body).
// The records and the rules that make them from gathered seals and specs;
// the repository (core/repo/summary.hpp) gathers them and writes the
// completion summary files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"

namespace zelk::summary {

// One spec with counted seals.
struct SpecSummaryEntry {
  std::string id;
  std::string title;
  std::string status;  // the spec's status, a pending one as its seals show it
  std::uint64_t seal_count = 0;
  std::vector<std::string> agents;          // distinct, ascending
  std::vector<std::string> seal_summaries;  // oldest first, equal neighbours once; left out of the JSON when empty

  bool operator==(const SpecSummaryEntry&) const = default;
  json::Value to_json() const;
};

// One agent with counted seals.
struct AgentSummaryEntry {
  std::string id;
  std::uint64_t seal_count = 0;
  std::vector<std::string> specs_touched;     // distinct, ascending
  std::optional<std::string> latest_summary;  // its newest seal's; written as null when none

  bool operator==(const AgentSummaryEntry&) const = default;
  json::Value to_json() const;
};

// The report, keys in field order, none left out. `summary.json` holds its
// pretty JSON and `summary.txt` its commit message.
struct SummaryOutput {
  std::string headline;
  std::string body;            // lines joined with "\n", none at the end
  std::string commit_message;  // headline + "\n\n" + body
  std::vector<SpecSummaryEntry> specs_summary;  // in spec list order
  std::vector<AgentSummaryEntry> agents;        // ascending by id
  std::uint64_t total_seals = 0;
  std::vector<std::string> files_changed;   // ascending
  std::vector<std::string> files_to_stage;  // ascending
  bool convergence_recommended = false;     // diverged_branch_count > 0
  std::uint64_t diverged_branch_count = 0;

  bool operator==(const SummaryOutput&) const = default;
  json::Value to_json() const;
};

// What a summary is made of. Seals by agent::kBridgeAgent (history imported
// from git) are counted nowhere.
struct SummarySources {
  std::vector<seal::Seal> seals;            // every gathered seal, newest first
  std::vector<spec::Spec> specs;            // ascending by id
  std::vector<std::string> files_to_stage;  // ascending
  std::uint64_t diverged_branch_count = 0;
};
SummaryOutput build_summary(const SummarySources& sources);

// The items joined with ", " while the text stays within `limit` bytes,
// then ", +<n> more" for the n items left out. The first item is always
// taken whole, and the suffix may pass the limit; no items give "".
std::string truncate_list(const std::vector<std::string>& items, std::size_t limit);

}  // namespace zelk::summary
