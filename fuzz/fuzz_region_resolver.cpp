// The conflict-region resolver on the regions of three texts built from
// imports, decorators and code lines. One resolution per region; every
// confidence in [0, 1]; the file is fully resolved exactly when no region
// was left without lines; one escalation per region a side deleted while
// the other changed it, or whose rule was refused. No work is lost: a
// resolved region's lines hold every line either side added there, as many
// copies as the side that added more, byte for byte, except the lines of a
// side's imports that merged statements carry whole. Results are stable: the
// same call gives the same result, and a region resolves the same alone as
// among the others, or is handed over in one of the two files. Every line
// of the rebuilt text ends as it did where it was taken from
// (fuzz/line_endings.hpp). A resolved region holds each run of lines a side
// added there unbroken, and what the resolutions composed keeps literals
// byte for byte (fuzz/composed_work.hpp).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/base/text.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/import_merge.hpp"
#include "core/convergence/region_resolver.hpp"
#include "fuzz/check.hpp"
#include "fuzz/composed_work.hpp"
#include "fuzz/line_endings.hpp"

namespace {

namespace cv = zelk::convergence;
namespace im = cv::import_merge;
namespace rr = cv::region_resolver;
namespace fuzz = zelk::fuzz;

using Counts = std::unordered_map<std::string_view, std::size_t>;

constexpr std::string_view kPaths[] = {"m.py", "app.ts", "main.go", "lib.rs", "notes", "a.c"};

constexpr std::string_view kLines[] = {
    "import os", "from m import a", "from m import b", "from m import a  # noqa", "import { a } from './a';",
    "import { b } from './a';", "import A from './a';", "import B from './a';", "import \"fmt\"", "import (",
    "\t\"os\"", ")", "use std::io;", "  use std::io;", "use a::{", "    b,", "};", "#include <a.h>", "@dec",
    "@other", "#[derive(Debug)]", "#[derive(Clone)]", "#[derive(Debug, Clone)]", "def f():", "def f(x):",
    "    return 1", "x = 1", "  x = 1", "", "struct A;", "export const a = 1;", "    import os", "}",
    // Literals that run across lines, in each language's form.
    "s = \"\"\"a", "b\"\"\"", "\"\"\"", "const s = `a", "b`", "let s = \"a", "b\";",
};

// Lines of kLines, each ended with "\n" or "\r\n".
std::string text(FuzzedDataProvider& input) {
  std::string out;
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 12);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t pick = input.ConsumeIntegralInRange<std::size_t>(0, 2 * std::size(kLines) - 1);
    out += kLines[pick % std::size(kLines)];
    out += pick < std::size(kLines) ? "\n" : "\r\n";
  }
  return out;
}

// Lines counted here, apart from the engine's own rule of lost work, so the
// target judges that rule rather than repeating it.
Counts count(const std::vector<std::string>& lines) {
  Counts counts;
  for (const std::string& line : lines) ++counts[line];
  return counts;
}

std::size_t count_of(const Counts& counts, std::string_view line) {
  const auto it = counts.find(line);
  return it == counts.end() ? 0 : it->second;
}

// The import language of the region's lines, as the resolver reads them.
cv::Lang syntax_of(std::string_view path, const cv::ConflictRegion& region) {
  std::vector<std::string_view> both = im::views(region.left_lines);
  for (const std::string& line : region.right_lines) both.push_back(line);
  return im::detect_import_language(cv::language_of_path(path), both);
}

// Whether every import of `side` stands in `content`, carried by merged
// statements.
bool imports_carried(cv::Lang syntax, const std::vector<std::string>& side,
                     const std::vector<std::string>& content) {
  return im::is_import_region(im::views(side)) && im::carries_all(syntax, im::views(side), im::views(content));
}

// Whether `line` is an import statement on one line that `content` carries,
// as written or merged into a statement binding the same names.
bool import_line_carried(cv::Lang syntax, const std::string& line, const std::vector<std::string>& content) {
  const std::vector<std::string_view> one{line};
  const auto statements = im::import_statements(one);
  return statements && statements->size() == 1 && im::carries_all(syntax, one, im::views(content));
}

void check_nothing_lost(std::string_view path, const cv::ConflictRegion& region, const cv::RegionResolution& r,
                        const std::string& shown) {
  if (r.content.empty()) return;  // handed on: the rebuild keeps both sides
  const Counts base = count(region.base_lines), kept = count(r.content);
  const Counts left = count(region.left_lines), right = count(region.right_lines);
  const cv::Lang syntax = syntax_of(path, region);
  for (const std::vector<std::string>* side : {&region.left_lines, &region.right_lines}) {
    for (const std::string& line : *side) {
      const auto added = [&](const Counts& s) {
        const std::size_t n = count_of(s, line), b = count_of(base, line);
        return n > b ? n - b : 0;
      };
      if (count_of(kept, line) >= std::max(added(left), added(right))) continue;
      const bool carried =
          r.strategy == "import-accumulation" && !zelk::text::trim(line).empty() &&
          (imports_carried(syntax, *side, r.content) || import_line_carried(syntax, line, r.content));
      fuzz::check(carried, "a resolved region lost a line a side added", shown + "\nlost: " + line);
    }
  }
  if (const auto run = fuzz::broken_added_run(region, r.content)) {
    fuzz::fail("a resolved region broke a run of lines a side added", shown + "\nby " + r.strategy + ", run:\n" + *run);
  }
}

// What the whole rebuilt file decides (joined insertions stand only in a
// file the clean gate passes; a moved resolution only where the lines it
// passed were kept) can only hand a region over, never change how it is
// resolved: one of the two is handed over, or both are alike.
bool judged_in_its_file(const cv::RegionResolution& a, const cv::RegionResolution& b) {
  const auto handed_over = [](const cv::RegionResolution& r) { return r.strategy == "unresolved"; };
  return handed_over(a) || handed_over(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string path(kPaths[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kPaths) - 1)]);
  const std::string left_spec = input.ConsumeBool() ? "s1" : "s2";
  const std::string base = text(input);
  const std::string left = text(input);
  const std::string right = text(input);
  const cv::MergeResult merged = cv::three_way_merge(base, left, right);
  if (!std::holds_alternative<std::vector<cv::ConflictRegion>>(merged)) return 0;
  const auto& regions = std::get<std::vector<cv::ConflictRegion>>(merged);
  const auto resolve = [&](const std::vector<cv::ConflictRegion>& some) {
    return rr::resolve_conflict_regions(path, base, left, right, some, left_spec, "s1");
  };
  const rr::ResolvedRegions result = resolve(regions);
  const std::string shown = path + "\n--- base\n" + base + "--- left\n" + left + "--- right\n" + right +
                            "--- merged\n" + result.merged_content;

  fuzz::check(result.resolutions.size() == regions.size(), "not one resolution per region", shown);
  std::size_t refused = 0;
  std::size_t deletes = 0;
  bool all_resolved = true;
  for (std::size_t k = 0; k < regions.size(); ++k) {
    const cv::RegionResolution& r = result.resolutions[k];
    fuzz::check(r.confidence >= 0 && r.confidence <= 1, "confidence out of range", shown);
    all_resolved = all_resolved && !r.content.empty();
    const bool one_side_deleted = !regions[k].base_lines.empty() &&
                                  regions[k].left_lines.empty() != regions[k].right_lines.empty();
    fuzz::check(one_side_deleted == (r.strategy == "escalated-delete-vs-modify"),
                "a delete against a change was not escalated, or something else was", shown);
    if (one_side_deleted) ++deletes;
    if (one_side_deleted || r.strategy == "unresolved") ++refused;
    check_nothing_lost(path, regions[k], r, shown);
    const rr::ResolvedRegions alone = resolve({regions[k]});
    fuzz::check(alone.resolutions.size() == 1 &&
                    (alone.resolutions[0] == r || judged_in_its_file(alone.resolutions[0], r)),
                "a region resolved otherwise alone than among the others", shown);
  }
  fuzz::check(result.fully_resolved == all_resolved, "fully resolved disagrees with the resolutions", shown);
  fuzz::check(result.escalations.size() >= deletes && result.escalations.size() <= refused,
              "escalations do not match the regions handed on", shown);
  fuzz::check(resolve(regions) == result, "the same call gave another result", shown);
  if (const auto broken = fuzz::ending_not_kept(base, left, right, result.merged_content)) {
    fuzz::fail("the rebuilt text did not keep line endings line by line", *broken + "\n" + shown);
  }
  // Judged where a resolution stands: a region handed over keeps both
  // sides for a person to read.
  std::vector<cv::Range> composed;
  for (std::size_t k = 0; k < result.composed.size() && k < regions.size(); ++k) {
    if (!result.resolutions[k].content.empty()) composed.push_back(result.composed[k]);
  }
  if (const auto literal = fuzz::literal_not_kept(path, base, left, right, result.merged_content, composed)) {
    fuzz::fail("a resolution composed inside a string literal", *literal + "\n" + shown);
  }
  return 0;
}
