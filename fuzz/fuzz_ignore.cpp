// `.zelkignore` parsing: never fails, and whatever it keeps obeys the rule
// limits and the split between names and patterns.
#include "core/base/ignore.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ignore = zelk::ignore;
  namespace fuzz = zelk::fuzz;
  const ignore::IgnoreRules rules = ignore::IgnoreRules::parse(fuzz::as_text(data, size));

  // Parsing always puts ".zelk" at the front of the names, even on empty text, so the subtraction
  // on the next line cannot wrap.
  fuzz::check(!rules.names.empty() && rules.names.front() == ".zelk", "\".zelk\" is not the first name");
  // That leading name is not counted against kMaxRules, hence the minus one.
  fuzz::check(rules.names.size() - 1 + rules.patterns.size() <= ignore::kMaxRules, "more rules than the limit");
  for (const std::string& pattern : rules.patterns) {
    fuzz::check(pattern.size() <= ignore::kMaxRuleBytes, "pattern over the length limit", pattern);
    // Rules are split by wildcard: one holding "*" or "?" is kept as a pattern, any other as a
    // name.
    fuzz::check(pattern.find_first_of("*?") != std::string::npos, "pattern without a wildcard", pattern);
    fuzz::check(rules.excludes_file_name(pattern), "a pattern does not exclude its own text", pattern);
  }
  for (const std::string& name : rules.names) {
    fuzz::check(name.size() <= ignore::kMaxRuleBytes, "name over the length limit", name);
    fuzz::check(name.find_first_of("*?") == std::string::npos, "name with a wildcard", name);
    // An empty name passes here; any kept name must have lost its trailing slash.
    fuzz::check(name.empty() || name.back() != '/', "name keeps its trailing slash", name);
    fuzz::check(rules.excludes_name(name), "a name does not exclude itself", name);
  }
  return 0;
}
