// Overlaps between specs in flight, the rules that decide whether a seal
// sets convergence going: which specs count, which paths overlap, and the
// record the seal carries back to its caller.
//
// A path overlaps when two or more specs changed it and their latest trees
// hold it with different contents: a spec that deleted the path by its
// latest seal has no version of it, and equal versions need no merge.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/time.hpp"
#include "core/convergence/report.hpp"
#include "core/store/seal.hpp"

namespace zelk::spec {
struct Spec;
}

namespace zelk::overlaps {

// (spec id, object id of the path in that spec's latest tree).
using Version = std::pair<std::string, std::string>;

struct OverlapDetail {
  std::string path;
  std::vector<Version> versions;  // in candidate order
};

struct OverlapSet {
  std::vector<std::string> paths;           // ascending by bytes
  std::vector<std::string> involved_specs;  // each once, ascending
  std::vector<OverlapDetail> details;       // one per path, same order
};

// Whether a spec's work is still in flight: it has seals and is not
// complete, or it completed (completed_at set) strictly after the last
// convergence of all specs, or there was none.
bool is_candidate(const spec::Spec& spec, const std::optional<Timestamp>& last_converged_at);

// The paths whose versions, gathered in candidate order, are two or more
// and not all equal; none, or one set holding them all.
std::vector<OverlapSet> find_overlaps(const std::map<std::string, std::vector<Version>>& versions_by_path);

// The record a seal carries when nothing overlapped or detection failed.
seal::SealConvergenceResult not_attempted();
// The record of a convergence that ran over `found`: the report's outcome,
// or the error's text when it failed.
seal::SealConvergenceResult attempted(const std::vector<OverlapSet>& found,
                                      const convergence::ConvergeAllReport& report);
seal::SealConvergenceResult attempted(const std::vector<OverlapSet>& found, std::string_view error);

}  // namespace zelk::overlaps
