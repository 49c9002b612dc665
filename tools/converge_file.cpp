// converge_file BASE LEFT RIGHT PATH: merges the three files as the base,
// left and right versions of PATH (whose extension picks the analyzer)
// through the convergence pipeline with the configuration convergence runs
// with (auto-resolve 0.85, suggestion 0.6, spec-aware and model phases off,
// verification on, no trust cap), and prints one JSON object:
//
//   path, analyzer        the path given and the analyzer it picked
//   clean                 true when nothing was escalated
//   merged                the merged text when clean, else null
//   escalations           per escalation: line_start and line_end (1-based,
//                         inclusive; line_end is line_start - 1 for a region
//                         with no lines) in the text the merge would give with
//                         each escalated region showing both sides' lines,
//                         base_start (the region's base line, null for a
//                         whole-file escalation), reason, conflict_type and
//                         recommended_action
//   resolutions           per region the pipeline resolved: its lines as
//                         above, phase, pattern and confidence
//   traceability          "Pass" or "Fail" when the check ran, else null
//   total_ms              the pipeline's run time in whole milliseconds
//
// Exit status 0 whether or not the merge is clean; 2 when a file cannot be
// read or is not UTF-8 text (the message, naming which input and its file,
// goes to standard error); 1 for wrong usage. Other tools read this output: keep its keys.
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/json.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/pipeline.hpp"
#include "core/line/lines.hpp"

namespace {

using namespace zelk;
using namespace zelk::convergence;

// The text the merge gives with each resolved region's resolution and each
// escalated region's fallback (both sides' lines), and where each region
// stands in it.
struct Layout {
  std::size_t lines = 0;
  std::vector<Range> spans;
};

Layout layout(const LineMerge& line_merge, const PipelineResult& result) {
  const MergeResult merged = line_merge.merge();
  const auto* regions = std::get_if<std::vector<ConflictRegion>>(&merged);
  if (regions == nullptr) return {};
  std::vector<RegionResolution> resolutions;
  for (const RegionOutcome& outcome : result.outcomes) {
    RegionResolution resolution;
    if (const auto* resolved = std::get_if<RegionResolved>(&outcome.status)) {
      for (std::string_view line : diff::split_lines(resolved->content)) resolution.content.emplace_back(line);
    }
    resolutions.push_back(std::move(resolution));
  }
  Layout out;
  const std::string text = line_merge.rebuild(resolutions, &out.spans);
  out.lines = diff::split_lines(text).size();
  return out;
}

void put_span(json::Value& out, Range span) {
  out["line_start"] = span.first + 1;
  out["line_end"] = span.second;
}

json::Value report(const PipelineInput& input, const LineMerge& line_merge, const PipelineResult& result) {
  const Layout where = layout(line_merge, result);
  json::Value escalations = json::Value::array();
  json::Value resolutions = json::Value::array();
  for (std::size_t k = 0; k < result.outcomes.size(); ++k) {
    const RegionOutcome& outcome = result.outcomes[k];
    const Range span = k < where.spans.size() ? where.spans[k] : Range{0, 0};
    json::Value entry = json::Value::object();
    put_span(entry, span);
    if (const auto* resolved = std::get_if<RegionResolved>(&outcome.status)) {
      entry["phase"] = resolved->phase;
      entry["pattern"] = resolved->strategy;
      entry["confidence"] = resolved->confidence;
      resolutions.push_back(std::move(entry));
    } else {
      const auto& escalated = std::get<RegionEscalated>(outcome.status);
      entry["base_start"] = outcome.conflict.region.base_range.first;
      entry["reason"] = escalated.reason.to_string();
      entry["conflict_type"] = std::string(to_string(outcome.conflict.conflict_type));
      entry["recommended_action"] = escalated.recommended_action;
      escalations.push_back(std::move(entry));
    }
  }
  // A whole-file escalation (verification or traceability) spans the file.
  if (result.escalations.size() > escalations.size()) {
    const EscalationRecord& whole = result.escalations.back();
    json::Value entry = json::Value::object();
    put_span(entry, Range{0, where.lines});
    entry["base_start"] = nullptr;
    entry["reason"] = whole.reason.to_string();
    entry["conflict_type"] = std::string(to_string(whole.conflict_type));
    entry["recommended_action"] = whole.recommended_action;
    escalations.push_back(std::move(entry));
  }
  json::Value out = json::Value::object();
  out["path"] = input.file_path;
  out["analyzer"] = result.analyzer_name;
  out["clean"] = result.clean;
  out["merged"] = result.merged_content ? json::Value(*result.merged_content) : json::Value(nullptr);
  out["escalations"] = std::move(escalations);
  out["resolutions"] = std::move(resolutions);
  out["traceability"] =
      result.traceability ? json::Value(std::string(to_string(result.traceability->verdict))) : json::Value(nullptr);
  out["total_ms"] = result.total_ms;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: converge_file BASE LEFT RIGHT PATH\n");
    return 1;
  }
  PipelineInput input;
  input.file_path = argv[4];
  const struct {
    const char* role;
    std::string* text;
  } inputs[] = {{"BASE", &input.base}, {"LEFT", &input.left}, {"RIGHT", &input.right}};
  for (int i = 0; i < 3; ++i) {
    try {
      *inputs[i].text = fsutil::read_utf8_file(argv[i + 1]);
    } catch (const ZelkError& err) {
      std::fprintf(stderr, "converge_file: %s file %s: %s\n", inputs[i].role, argv[i + 1], err.what());
      return 2;
    }
  }
  PipelineConfig config;
  const LineMerge line_merge(input.base, input.left, input.right);
  const PipelineResult result = ConvergencePipeline::with_config(config).run(input, line_merge);
  const std::string text = json::write_compact(report(input, line_merge, result)) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
