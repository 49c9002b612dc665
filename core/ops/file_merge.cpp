#include "core/ops/file_merge.hpp"

#include <utility>
#include <variant>

#include "core/base/text.hpp"
#include "core/convergence/clean_gate.hpp"
#include "core/convergence/cleanup.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/language.hpp"

namespace zelk::file_merge {
namespace {

namespace cv = convergence;
using Kind = FileMergeOutcome::Kind;

bool is_text(const std::optional<std::string>& version) { return !version || text::is_valid_utf8(*version); }

FileMergeOutcome conflict(Verdict verdict) { return {Kind::Conflict, verdict, {}, {}, {}, false, {}, {}}; }

// A text a road joined, the lines of it a pattern or the region resolver
// composed (for tidying), and whether the clean gate already judged these
// very bytes (the pipeline judges its own).
struct Joined {
  std::string text;
  std::vector<cv::Range> composed;
  bool judged = false;
};

// The joined text becomes the merge when the clean gate passes it; the
// sides are read as the line merge reads them, the text likewise without
// its byte-order mark. A text judged already is still asked whether it is
// stacked, which no road that joins texts asks itself.
FileMergeOutcome gated(FileMergeOutcome out, const MergeRequest& request, const cv::LineMerge& texts, Joined joined) {
  if (std::optional<std::string> stacked = cv::clean_gate::stacking_refusal(texts.left(), texts.right(), joined.text)) {
    out.refusal = std::move(*stacked);
    out.stacked = true;
    return out;
  }
  if (!joined.judged) {
    const std::string_view unmarked = texts.without_byte_order_mark(joined.text);
    out.refusal = cv::clean_gate::judge(request.path, texts, unmarked).refusal;
    if (!out.refusal.empty()) return out;
  }
  out.kind = Kind::Merged;
  out.merged = std::move(joined.text);
  return out;
}

FileMergeOutcome merge_lines(const cv::LineMerge& texts, const MergeRequest& request, Verdict verdict) {
  FileMergeOutcome out = conflict(verdict);
  cv::MergeResult result = texts.merge();
  if (auto* regions = std::get_if<std::vector<cv::ConflictRegion>>(&result)) {
    out.regions = std::move(*regions);
    return out;
  }
  if (verdict == Verdict::CreatedApart) return out;
  return gated(std::move(out), request, texts, {std::move(std::get<std::string>(result)), {}, false});
}

// The pipeline's text, else the region resolver's over the line merge's
// regions; none where neither joins the file.
std::optional<Joined> join_by_pipeline(const cv::PipelineInput& input, const cv::LineMerge& texts,
                                       FileMergeOutcome& out) {
  out.pipeline = cv::ConvergencePipeline::with_config(kPipelineConfig).run(input, texts);
  const cv::PipelineResult& piped = *out.pipeline;
  if (piped.clean) return Joined{*piped.merged_content, piped.composed, piped.verification.has_value()};
  cv::MergeResult result = texts.merge();
  auto* regions = std::get_if<std::vector<cv::ConflictRegion>>(&result);
  // A clean line merge is left unmerged only where the pipeline's gate
  // refused it: no region is left to resolve.
  if (regions == nullptr) return std::nullopt;
  out.resolver = cv::region_resolver::resolve_conflict_regions(input.file_path, texts, *regions, input.left_spec,
                                                                input.right_spec);
  out.regions = std::move(*regions);
  if (!out.resolver->fully_resolved) return std::nullopt;
  return Joined{out.resolver->merged_content, out.resolver->composed, false};
}

FileMergeOutcome merge_by_pipeline(const FileVersions& versions, const MergeRequest& request) {
  FileMergeOutcome out = conflict(Verdict::Texts);
  const cv::PipelineInput input{std::string(request.path),       *versions.base,       *versions.left,
                                *versions.right,                 std::string(request.left_spec),
                                std::string(request.right_spec), std::nullopt,         request.left_trust,
                                request.right_trust};
  const cv::LineMerge texts(input.base, input.left, input.right);
  std::optional<Joined> joined = join_by_pipeline(input, texts, out);
  if (!joined) return out;
  if (!joined->composed.empty()) {
    std::string tidied = cv::cleanup::post_merge_cleanup({request.path, cv::language(out.pipeline->language),
                                                          input.base, input.left, input.right, joined->text,
                                                          std::move(joined->composed)});
    if (tidied != joined->text) *joined = {std::move(tidied), {}, false};
  }
  return gated(std::move(out), request, texts, std::move(*joined));
}

}  // namespace

Verdict decide(const FileVersions& versions) {
  const auto& [base, left, right] = versions;
  if (left == right || base == right) return Verdict::TakeLeft;
  if (base == left) return Verdict::TakeRight;
  if (!left || !right) return Verdict::Deleted;
  if (!is_text(base) || !is_text(left) || !is_text(right)) return Verdict::NotText;
  return base ? Verdict::Texts : Verdict::CreatedApart;
}

FileMergeOutcome merge_file(const FileVersions& versions, const MergeRequest& request) {
  const Verdict verdict = decide(versions);
  switch (verdict) {
    case Verdict::TakeLeft:
      return {Kind::TakeLeft, verdict, {}, {}, {}, false, {}, {}};
    case Verdict::TakeRight:
      return {Kind::TakeRight, verdict, {}, {}, {}, false, {}, {}};
    case Verdict::Deleted:
    case Verdict::NotText:
      return conflict(verdict);
    case Verdict::CreatedApart:
      return merge_lines(cv::LineMerge("", *versions.left, *versions.right), request, verdict);
    case Verdict::Texts:
      break;
  }
  if (request.road == Road::Pipeline) return merge_by_pipeline(versions, request);
  return merge_lines(cv::LineMerge(*versions.base, *versions.left, *versions.right), request, verdict);
}

std::optional<std::string> shown(const std::optional<std::string>& version) {
  if (!version) return std::nullopt;
  return text::lossy_utf8(*version);
}

}  // namespace zelk::file_merge
