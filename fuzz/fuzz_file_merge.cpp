// The door every convergence merges a stored file through, on both roads
// (the line merge alone; the pipeline with the region resolver and tidying),
// under each language's path and each data file's, with either side's
// trust and any version
// absent. Whatever the input: the outcome follows the verdict of the stored
// bytes (a side taken whole exactly where it says so, a merge only of three
// texts); the door reports the pipeline's result exactly on its road and
// the region resolver's only after a pipeline that did not merge; a
// conflict of texts is one the road could not join or one the gate
// refused; and whatever it calls merged is text, keeps line endings line by
// line as the road joined it (before tidying), is the line merge's own text
// on that road, is not stacked beyond both sides' length, and passes the
// clean gate, judged here anew over the texts as the line merge reads them.
#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/text.hpp"
#include "core/convergence/clean_gate.hpp"
#include "core/convergence/diff3.hpp"
#include "core/ops/file_merge.hpp"
#include "fuzz/check.hpp"
#include "fuzz/line_endings.hpp"

namespace {

namespace cv = zelk::convergence;
namespace fm = zelk::file_merge;
namespace fuzz = zelk::fuzz;
using Kind = fm::FileMergeOutcome::Kind;
using Version = std::optional<std::string>;

std::optional<zelk::TrustLevel> trust_of(FuzzedDataProvider& provider) {
  const auto level = provider.ConsumeIntegralInRange<std::uint8_t>(0, 4);
  if (level == 4) return std::nullopt;
  return static_cast<zelk::TrustLevel>(level);
}

// A version, absent when the input says so (seldom: most inputs merge texts).
Version version_of(FuzzedDataProvider& provider, bool absent, std::size_t most) {
  std::string text = provider.ConsumeRandomLengthString(most);
  if (absent) return std::nullopt;
  return text;
}

void check_verdict(const fm::FileVersions& versions, const fm::FileMergeOutcome& outcome) {
  const fm::Verdict verdict = fm::decide(versions);
  fuzz::check(outcome.verdict == verdict, "the outcome carries another verdict than the stored bytes'");
  switch (verdict) {
    case fm::Verdict::TakeLeft:
      fuzz::check(outcome.kind == Kind::TakeLeft, "a verdict for the left side did not take it");
      return;
    case fm::Verdict::TakeRight:
      fuzz::check(outcome.kind == Kind::TakeRight, "a verdict for the right side did not take it");
      return;
    case fm::Verdict::Deleted:
    case fm::Verdict::NotText:
    case fm::Verdict::CreatedApart:
      fuzz::check(outcome.kind == Kind::Conflict, "a file decided whole was merged");
      return;
    case fm::Verdict::Texts:
      fuzz::check(outcome.kind == Kind::Merged || outcome.kind == Kind::Conflict, "three texts taken whole");
      return;
  }
}

void check_accounts(const fm::MergeRequest& request, const fm::FileMergeOutcome& outcome) {
  const bool merged_texts = outcome.verdict == fm::Verdict::Texts;
  fuzz::check(outcome.pipeline.has_value() == (request.road == fm::Road::Pipeline && merged_texts),
              "the pipeline's result is reported off its road");
  fuzz::check(!outcome.resolver || (outcome.pipeline && !outcome.pipeline->clean),
              "the region resolver ran where the pipeline merged");
  fuzz::check(outcome.refusal.empty() || outcome.kind == Kind::Conflict, "a merge the gate refused was taken");
  fuzz::check(!outcome.stacked || !outcome.refusal.empty(), "a text refused as stacked without a reason");
  if (outcome.kind != Kind::Conflict || !merged_texts) return;
  const bool unjoined = outcome.pipeline ? !outcome.pipeline->clean && (!outcome.resolver ||
                                                                         !outcome.resolver->fully_resolved)
                                         : !outcome.regions.empty();
  fuzz::check(unjoined != !outcome.refusal.empty(),
              "a conflict of texts is neither one the road could not join nor one the gate refused");
}

// The text the road joined, before tidying (whose blank lines end as the
// line above them: fuzz_cleanup holds it to that).
const std::string& joined(const fm::FileMergeOutcome& outcome) {
  if (outcome.resolver) return outcome.resolver->merged_content;
  if (outcome.pipeline) return *outcome.pipeline->merged_content;
  return outcome.merged;
}

void check_merged(const fm::FileVersions& versions, const fm::MergeRequest& request,
                  const fm::FileMergeOutcome& outcome) {
  if (outcome.kind != Kind::Merged) return;
  const std::string& merged = outcome.merged;
  fuzz::check(zelk::text::is_valid_utf8(merged), "a merged text is not UTF-8");
  if (const auto broken = fuzz::ending_not_kept(*versions.base, *versions.left, *versions.right, joined(outcome))) {
    fuzz::fail("a merged text did not keep line endings line by line", *broken);
  }
  const cv::LineMerge texts(*versions.base, *versions.left, *versions.right);
  if (request.road == fm::Road::LineMerge) {
    const cv::MergeResult line_merged = texts.merge();
    const auto* text = std::get_if<std::string>(&line_merged);
    fuzz::check(text != nullptr && *text == merged, "the line merge's road wrote another text than the line merge");
  }
  fuzz::check(!cv::clean_gate::stacking_refusal(texts.left(), texts.right(), merged), "a stacked text was merged");
  const cv::clean_gate::Verdict verdict =
      cv::clean_gate::judge(request.path, texts,
                            fuzz::without_merged_mark(merged, *versions.base, *versions.left, *versions.right));
  if (!verdict.passed()) {
    fuzz::fail("a merge the clean gate refuses was called clean",
               verdict.refusal + "\n" + std::string(request.path) + "\n--- base\n" + *versions.base +
                   "\n--- left\n" + *versions.left + "\n--- right\n" + *versions.right + "\n--- merged\n" + merged);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kPaths[] = {"m.py", "m.go", "m.rs", "m.js", "m.ts", "m.txt", "m.json", "m.yaml", "m.toml"};
  FuzzedDataProvider provider(data, size);
  fm::MergeRequest request{kPaths[provider.ConsumeIntegralInRange<std::size_t>(0, std::size(kPaths) - 1)],
                           provider.ConsumeBool() ? fm::Road::Pipeline : fm::Road::LineMerge,
                           "left",
                           "right",
                           trust_of(provider),
                           trust_of(provider)};
  // One in eight inputs lacks each version.
  const auto absent = provider.ConsumeIntegral<std::uint8_t>();
  fm::FileVersions versions;
  versions.base = version_of(provider, (absent & 7) == 1, 4096);
  versions.left = version_of(provider, (absent >> 3 & 7) == 1, 4096);
  versions.right = provider.ConsumeRemainingBytesAsString();
  if ((absent >> 6) == 1) versions.right.reset();

  const fm::FileMergeOutcome outcome = fm::merge_file(versions, request);
  check_verdict(versions, outcome);
  check_accounts(request, outcome);
  check_merged(versions, request, outcome);
  return 0;
}
