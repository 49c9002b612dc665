// converge_file [OPTIONS] BASE LEFT RIGHT PATH: merges the three files as the
// base, left and right versions of PATH (whose extension picks the
// analyzer) through the door every convergence goes through
// (core/ops/file_merge.hpp), and prints one JSON object. By default it
// shows what converging all specs writes where both sides' agents have full
// trust: the pipeline with the configuration convergence runs with, the
// region resolver where it leaves the file unmerged, tidying, and the clean
// gate over the result.
//
//   --road pipeline|line-merge   the road (pipeline by default); line-merge
//                                is the line merge alone, as two-spec,
//                                seal-tree and workspace convergence merge
//   --left-trust LEVEL, --right-trust LEVEL
//                                full (default), standard, restricted or
//                                untrusted: caps the pipeline's confidence
//   --no-base                    the base has no such file: no BASE is given
//
// The object:
//   path, analyzer, road  the path given, the analyzer it picked, the road
//   clean                 true when the file merged (or one side stands whole)
//   merged                the text that would be written when clean, else null
//   escalations           per escalation: line_start and line_end (1-based,
//                         inclusive; line_end is line_start - 1 for a region
//                         with no lines) in the text the merge would give with
//                         each escalated region showing both sides' lines,
//                         base_start (the region's base line, null for a
//                         whole-file escalation), reason, conflict_type (null
//                         for a region of the line merge alone) and
//                         recommended_action
//   resolutions           per region resolved: its lines in the text as
//                         composed (before tidying), phase (3 to 5 for the
//                         pipeline, null for the region resolver), pattern
//                         and confidence
//   traceability          "Pass" or "Fail" when the pipeline's check ran, else null
//   total_ms              the merge's run time in whole milliseconds
//
// Exit status 0 whether or not the merge is clean; 2 when a file cannot be
// read or is not UTF-8 text (the message, naming which input and its file,
// goes to standard error); 1 for wrong usage. Other tools read this output: keep its keys.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/json.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/language.hpp"
#include "core/line/lines.hpp"
#include "core/ops/file_merge.hpp"
#include "core/ops/merge_decisions.hpp"

namespace {

using namespace zelk;
using namespace zelk::convergence;
using file_merge::FileMergeOutcome;

constexpr const char* kUsage =
    "usage: converge_file [--road pipeline|line-merge] [--left-trust LEVEL] [--right-trust LEVEL]\n"
    "                     [--no-base] BASE LEFT RIGHT PATH   (no BASE with --no-base)\n"
    "       LEVEL: full, standard, restricted or untrusted\n";

struct Options {
  file_merge::Road road = file_merge::Road::Pipeline;
  TrustLevel left_trust = TrustLevel::Full;
  TrustLevel right_trust = TrustLevel::Full;
  bool has_base = true;
  std::vector<const char*> files;  // BASE (unless --no-base), LEFT, RIGHT
  std::string path;
};

std::optional<TrustLevel> trust_named(std::string_view word) {
  const std::pair<std::string_view, TrustLevel> levels[] = {{"full", TrustLevel::Full},
                                                            {"standard", TrustLevel::Standard},
                                                            {"restricted", TrustLevel::Restricted},
                                                            {"untrusted", TrustLevel::Untrusted}};
  for (const auto& [name, level] : levels) {
    if (word == name) return level;
  }
  return std::nullopt;
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool valued = arg == "--road" || arg == "--left-trust" || arg == "--right-trust";
    if (valued && i + 1 == argc) return std::nullopt;
    if (arg == "--road") {
      const std::string_view road = argv[++i];
      if (road != "pipeline" && road != "line-merge") return std::nullopt;
      options.road = road == "pipeline" ? file_merge::Road::Pipeline : file_merge::Road::LineMerge;
    } else if (arg == "--left-trust" || arg == "--right-trust") {
      const std::optional<TrustLevel> level = trust_named(argv[++i]);
      if (!level) return std::nullopt;
      (arg == "--left-trust" ? options.left_trust : options.right_trust) = *level;
    } else if (arg == "--no-base") {
      options.has_base = false;
    } else if (arg.starts_with("--")) {
      return std::nullopt;
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() != (options.has_base ? 4U : 3U)) return std::nullopt;
  options.path = positional.back();
  positional.pop_back();
  options.files = std::move(positional);
  return options;
}

// Where each region stands in the text the merge gives with `resolutions`
// in the regions' places (an empty one showing both sides' lines), and how
// many lines that text has.
struct Layout {
  std::size_t lines = 0;
  std::vector<Range> spans;
};

Layout layout(const LineMerge& texts, const std::vector<RegionResolution>& resolutions) {
  Layout out;
  out.lines = diff::split_lines(texts.rebuild(resolutions, &out.spans)).size();
  return out;
}

// The pipeline's resolved regions' lines, none for an escalated one.
std::vector<RegionResolution> pipeline_resolutions(const PipelineResult& result) {
  std::vector<RegionResolution> out;
  for (const RegionOutcome& outcome : result.outcomes) {
    RegionResolution resolution;
    if (const auto* resolved = std::get_if<RegionResolved>(&outcome.status)) {
      for (std::string_view line : diff::split_lines(resolved->content)) resolution.content.emplace_back(line);
    }
    out.push_back(std::move(resolution));
  }
  return out;
}

json::Value spanned(Range span) {
  json::Value entry = json::Value::object();
  entry["line_start"] = span.first + 1;
  entry["line_end"] = span.second;
  return entry;
}

json::Value whole_file(const Layout& where, std::string_view reason, json::Value conflict_type,
                       std::string_view action) {
  json::Value entry = spanned(Range{0, where.lines});
  entry["base_start"] = nullptr;
  entry["reason"] = reason;
  entry["conflict_type"] = std::move(conflict_type);
  entry["recommended_action"] = action;
  return entry;
}

// The pipeline's escalated regions and its whole-file escalation.
void add_pipeline_escalations(json::Value& out, const LineMerge& texts, const PipelineResult& result) {
  const Layout where = layout(texts, pipeline_resolutions(result));
  std::size_t regions = 0;
  for (std::size_t k = 0; k < result.outcomes.size(); ++k) {
    const auto* escalated = std::get_if<RegionEscalated>(&result.outcomes[k].status);
    if (escalated == nullptr) continue;
    ++regions;
    json::Value entry = spanned(k < where.spans.size() ? where.spans[k] : Range{0, 0});
    entry["base_start"] = result.outcomes[k].conflict.region.base_range.first;
    entry["reason"] = escalated->reason.to_string();
    entry["conflict_type"] = std::string(to_string(result.outcomes[k].conflict.conflict_type));
    entry["recommended_action"] = escalated->recommended_action;
    out.push_back(std::move(entry));
  }
  // A whole-file escalation (verification or traceability) spans the file.
  if (result.escalations.size() > regions) {
    const EscalationRecord& whole = result.escalations.back();
    out.push_back(whole_file(where, whole.reason.to_string(), std::string(to_string(whole.conflict_type)),
                             whole.recommended_action));
  }
}

// The line merge's own conflict regions.
void add_line_regions(json::Value& out, const LineMerge& texts, const std::vector<ConflictRegion>& regions) {
  const Layout where = layout(texts, std::vector<RegionResolution>(regions.size()));
  for (std::size_t k = 0; k < regions.size(); ++k) {
    json::Value entry = spanned(k < where.spans.size() ? where.spans[k] : Range{0, 0});
    entry["base_start"] = regions[k].base_start;
    entry["reason"] = "LineConflict";
    entry["conflict_type"] = nullptr;
    entry["recommended_action"] = "Manual resolution required \u2014 both sides changed the same region";
    out.push_back(std::move(entry));
  }
}

json::Value escalations(const LineMerge& texts, const file_merge::FileVersions& versions, std::string_view path,
                        const FileMergeOutcome& outcome) {
  json::Value out = json::Value::array();
  if (outcome.kind != FileMergeOutcome::Kind::Conflict) return out;
  if (outcome.verdict == file_merge::Verdict::CreatedApart) {
    // Recorded whole, as converging all specs records it.
    const PipelineEscalation whole = merge_decisions::whole_file_escalation(
        path, ConflictType::BothInserted, "left", "right", versions.left, versions.right);
    out.push_back(whole_file(layout(texts, std::vector<RegionResolution>(outcome.regions.size())), whole.reason,
                             whole.conflict_class, whole.recommended_action));
    return out;
  }
  if (outcome.pipeline) {
    add_pipeline_escalations(out, texts, *outcome.pipeline);
  } else {
    add_line_regions(out, texts, outcome.regions);
  }
  if (!outcome.refusal.empty()) {
    out.push_back(whole_file(layout(texts, {}), EscalationReason(EscalationReason::Kind::VerificationFailed).to_string(),
                             std::string(to_string(ConflictType::BothModified)), outcome.refusal));
  }
  return out;
}

json::Value resolution(Range span, json::Value phase, std::string_view pattern, double confidence) {
  json::Value entry = spanned(span);
  entry["phase"] = std::move(phase);
  entry["pattern"] = pattern;
  entry["confidence"] = confidence;
  return entry;
}

json::Value resolutions(const LineMerge& texts, const FileMergeOutcome& outcome) {
  json::Value out = json::Value::array();
  if (outcome.kind != FileMergeOutcome::Kind::Merged) return out;
  if (outcome.resolver) {
    const auto& resolved = *outcome.resolver;
    for (std::size_t k = 0; k < resolved.resolutions.size(); ++k) {
      const Range span = k < resolved.composed.size() ? resolved.composed[k] : Range{0, 0};
      out.push_back(resolution(span, nullptr, resolved.resolutions[k].strategy, resolved.resolutions[k].confidence));
    }
  } else if (outcome.pipeline) {
    const Layout where = layout(texts, pipeline_resolutions(*outcome.pipeline));
    for (std::size_t k = 0; k < outcome.pipeline->outcomes.size(); ++k) {
      const auto& resolved = std::get<RegionResolved>(outcome.pipeline->outcomes[k].status);
      const Range span = k < where.spans.size() ? where.spans[k] : Range{0, 0};
      out.push_back(resolution(span, resolved.phase, resolved.strategy, resolved.confidence));
    }
  }
  return out;
}

// The text the outcome writes; none for a conflict.
json::Value written(const file_merge::FileVersions& versions, const FileMergeOutcome& outcome) {
  switch (outcome.kind) {
    case FileMergeOutcome::Kind::TakeLeft:
      return *versions.left;
    case FileMergeOutcome::Kind::TakeRight:
      return *versions.right;
    case FileMergeOutcome::Kind::Merged:
      return outcome.merged;
    case FileMergeOutcome::Kind::Conflict:
      break;
  }
  return nullptr;
}

json::Value report(const Options& options, const file_merge::FileVersions& versions, const FileMergeOutcome& outcome,
                   std::uint64_t total_ms) {
  const std::string_view base = versions.base ? std::string_view(*versions.base) : std::string_view();
  const LineMerge texts(base, *versions.left, *versions.right);
  json::Value out = json::Value::object();
  out["path"] = options.path;
  out["analyzer"] = language_of_path(options.path).name();
  out["road"] = options.road == file_merge::Road::Pipeline ? "pipeline" : "line-merge";
  out["clean"] = outcome.kind != FileMergeOutcome::Kind::Conflict;
  out["merged"] = written(versions, outcome);
  out["escalations"] = escalations(texts, versions, options.path, outcome);
  out["resolutions"] = resolutions(texts, outcome);
  const PipelineResult* piped = outcome.pipeline ? &*outcome.pipeline : nullptr;
  out["traceability"] = piped != nullptr && piped->traceability
                            ? json::Value(std::string(to_string(piped->traceability->verdict)))
                            : json::Value(nullptr);
  out["total_ms"] = total_ms;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  file_merge::FileVersions versions;
  std::vector<std::pair<const char*, std::optional<std::string>*>> inputs;
  if (options->has_base) inputs.emplace_back("BASE", &versions.base);
  inputs.emplace_back("LEFT", &versions.left);
  inputs.emplace_back("RIGHT", &versions.right);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    try {
      *inputs[i].second = fsutil::read_utf8_file(options->files[i]);
    } catch (const ZelkError& err) {
      std::fprintf(stderr, "converge_file: %s file %s: %s\n", inputs[i].first, options->files[i], err.what());
      return 2;
    }
  }
  const file_merge::MergeRequest request{options->path,       options->road,      "left", "right",
                                         options->left_trust, options->right_trust};
  const auto start = std::chrono::steady_clock::now();
  const FileMergeOutcome outcome = file_merge::merge_file(versions, request);
  const auto total_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  const std::string text = json::write_compact(report(*options, versions, outcome, total_ms)) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
