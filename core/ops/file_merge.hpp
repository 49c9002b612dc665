// The three-way merge of one stored file: the one door every road of
// convergence goes through (two specs, all specs, seal trees, workspaces,
// the converge_file tool), so that none can take a merge the clean gate
// refuses.
//
// The stored bytes decide first, and keep a file's bytes and its deletion
// intact: a version that is absent (the side has no such file) is a
// deletion, never an empty text; a version that is not valid UTF-8 is never
// merged as text. Only three present, valid UTF-8 versions are merged as
// text, by one of two roads: the line merge alone, or the convergence
// pipeline with the region resolver for the regions it leaves and the
// tidying of what they composed. Whatever the road joins is judged by the
// clean gate (core/convergence/clean_gate.hpp) as it would be written, a
// text stacked beyond both sides' length included; a text the gate refuses
// is a conflict, never a merge.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/trust.hpp"
#include "core/convergence/conflict_region.hpp"
#include "core/convergence/pipeline.hpp"
#include "core/convergence/region_resolver.hpp"

namespace zelk::file_merge {

// One file on the three sides of a merge: its bytes, none where that
// side's tree has no such file.
struct FileVersions {
  std::optional<std::string> base;
  std::optional<std::string> left;
  std::optional<std::string> right;
};

// What the stored bytes decide about a file before any line is read: the
// first of these that holds.
enum class Verdict {
  TakeLeft,      // the sides are equal, or the right is the base's: the left stands whole
  TakeRight,     // the left is the base's: the right stands whole (bytes or deletion as they are)
  Deleted,       // one side deleted it, the other changed it
  NotText,       // both changed it and a version is not valid UTF-8
  CreatedApart,  // the base has no such file and the sides made two different texts
  Texts,         // both changed three texts: for a text merge
};
Verdict decide(const FileVersions& versions);

// How two changed texts are joined.
enum class Road {
  LineMerge,  // the line merge alone
  // The pipeline with kPipelineConfig, the region resolver over the line
  // merge's regions where the pipeline leaves the file unmerged, and
  // tidying of the lines either composed.
  Pipeline,
};

// The configuration convergence runs the pipeline with: auto 0.85,
// suggest 0.6, spec-aware and model phases off, verification on.
inline constexpr convergence::PipelineConfig kPipelineConfig{};

// How one file is merged: its path (which picks the language), the road,
// and the two sides' names and trust. The names go into the pipeline's and
// the region resolver's escalations; the trust levels cap the pipeline's
// confidence (none for the left side: no cap).
struct MergeRequest {
  std::string_view path;
  Road road = Road::LineMerge;
  std::string_view left_spec;
  std::string_view right_spec;
  std::optional<TrustLevel> left_trust;
  std::optional<TrustLevel> right_trust;
};

// The request of a merge by the line merge alone: no names, no trust.
inline MergeRequest by_line_merge(std::string_view path) {
  return {path, Road::LineMerge, {}, {}, std::nullopt, std::nullopt};
}

struct FileMergeOutcome {
  enum class Kind {
    TakeLeft,   // the result is the left version as stored (a deletion when it is absent)
    TakeRight,  // likewise the right version
    Merged,     // both changes joined into `merged`, which the clean gate passed
    Conflict,   // both changed it and the changes cannot be joined here
  };
  Kind kind = Kind::Conflict;
  Verdict verdict = Verdict::Texts;
  std::string merged;
  // The line merge's conflict regions where it had any, for a person to
  // read; empty when the file is decided whole (a deletion against a
  // change, bytes that are not text) or the line merge was clean.
  std::vector<convergence::ConflictRegion> regions;
  // Why the clean gate refused the text the road joined; empty when it
  // passed it or nothing was joined.
  std::string refusal;
  // Whether it refused the text as stacked (clean_gate::stacking_refusal).
  bool stacked = false;
  // The pipeline road's account: the pipeline's result whenever it ran
  // (its merged text before tidying), and the region resolver's where it
  // ran after it.
  std::optional<convergence::PipelineResult> pipeline;
  std::optional<convergence::region_resolver::ResolvedRegions> resolver;
};

// The merge of `versions` by `request`: taken whole where the verdict says
// so; a conflict of the whole file for a deletion against a change and for
// bytes that are not text; otherwise the texts go by the road (an absent
// base counting as empty), and what it joins is a merge only when the clean
// gate passes it as it would be written. Where the base has no such file
// the result is a conflict all the same: two files created apart share no
// line that says how their lines interleave (the regions still show where
// the two part).
FileMergeOutcome merge_file(const FileVersions& versions, const MergeRequest& request);

// A version as a person reads it in a conflict: a deletion has no text,
// bytes that are not UTF-8 show as their lossy decoding (never written back).
std::optional<std::string> shown(const std::optional<std::string>& version);

}  // namespace zelk::file_merge
