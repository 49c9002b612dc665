// glob_match over the inputs its callers give it: patterns no longer than
// an ignore rule, texts no longer than a path. It must stay polynomial (a
// hang is reported as a timeout) and agree with a plain dynamic-programming
// matcher wherever the text holds no "*" (a text "*" facing a pattern "*"
// is deliberately matched as an ordinary character, which the plain
// matcher does not model).
#include <fuzzer/FuzzedDataProvider.h>

#include <limits.h>

#include <vector>

#include "core/base/ignore.hpp"
#include "core/base/text.hpp"
#include "fuzz/check.hpp"

namespace {

// Whole-text glob match by the textbook table: cell (i, j) says whether the
// first i pattern characters match the first j text characters.
bool reference_match(std::u32string_view p, std::u32string_view t) {
  std::vector<std::vector<bool>> m(p.size() + 1, std::vector<bool>(t.size() + 1, false));
  m[0][0] = true;
  for (std::size_t i = 1; i <= p.size(); ++i) {
    for (std::size_t j = 0; j <= t.size(); ++j) {
      if (p[i - 1] == U'*') {
        m[i][j] = m[i - 1][j] || (j > 0 && m[i][j - 1]);
      } else {
        m[i][j] = j > 0 && m[i - 1][j - 1] && (p[i - 1] == U'?' || p[i - 1] == t[j - 1]);
      }
    }
  }
  return m[p.size()][t.size()];
}

constexpr std::size_t kMaxReferenceCells = std::size_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fuzz = zelk::fuzz;
  using zelk::ignore::glob_match;
  FuzzedDataProvider input(data, size);
  const std::string pattern = input.ConsumeRandomLengthString(zelk::ignore::kMaxRuleBytes);
  const std::string text = input.ConsumeRandomLengthString(PATH_MAX);

  const bool matched = glob_match(pattern, text);
  fuzz::check(glob_match(pattern, pattern), "a pattern does not match its own text", pattern);

  const std::u32string p = zelk::text::to_scalars(pattern);
  const std::u32string t = zelk::text::to_scalars(text);
  if (t.find(U'*') == std::u32string::npos && (p.size() + 1) * (t.size() + 1) <= kMaxReferenceCells) {
    fuzz::check(matched == reference_match(p, t), "glob_match disagrees with the reference matcher",
                pattern + " | " + text);
  }
  return 0;
}
