// Agent registrations (written outside the system, only read here) and the
// path canonicalization that scope checks apply to caller-given paths. The
// first byte picks the parser.
#include "core/base/json.hpp"
#include "core/store/agent.hpp"
#include "fuzz/check.hpp"

namespace {

namespace agent = zelk::agent;
namespace fuzz = zelk::fuzz;

// A canonical path is relative, has no empty component, is not ".." and has
// no "../", and is its own canonical form.
void check_canonical(std::string_view path) {
  const std::optional<std::string> canonical = agent::canonicalize_path(path);
  if (!canonical) return;
  const std::string& c = *canonical;
  fuzz::check(c.empty() || c.front() != '/', "canonical path is absolute", c);
  fuzz::check(c.find("//") == std::string::npos, "canonical path has an empty component", c);
  fuzz::check(c != ".." && c.find("../") == std::string::npos, "canonical path climbs", c);
  fuzz::check(agent::canonicalize_path(c) == canonical, "canonical form is not stable", c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    // No writer to compare with: reading must only refuse or succeed.
    fuzz::parsed_or_nothing([&] { return zelk::json::parse_record<agent::RegisteredAgent>(text); });
  } else {
    check_canonical(text);
  }
  return 0;
}
