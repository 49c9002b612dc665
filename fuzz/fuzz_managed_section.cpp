// The managed sections of agent instruction files (CLAUDE.md, AGENTS.md):
// whatever a user left in such a file, updating its section must give a
// file that a second update leaves byte for byte as it is, holding our
// block once, with every line ended by a plain "\n"; removing a legacy
// section only drops and trims.
#include <string>

#include "core/ops/hooks.hpp"
#include "fuzz/check.hpp"

namespace {

namespace fuzz = zelk::fuzz;
namespace hooks = zelk::hooks;

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

void check_replace(std::string_view text, const std::string& block) {
  const std::string once = hooks::replace_marked_section(text, block);
  fuzz::check(hooks::replace_marked_section(once, block) == once, "a second update changes the file", once);
  fuzz::check(once.find("\r\n") == std::string::npos, "a line is left ended by \"\\r\\n\"", once);
  fuzz::check(count(once, hooks::kBeginMarker) == 1 && count(once, hooks::kEndMarker) == 1,
              "the updated file does not hold the block exactly once", once);
}

// Removal only drops and trims: it never grows the text beyond the final
// line end it adds, and leaves plain "\n" line ends.
void check_remove(std::string_view text) {
  const std::string out = hooks::remove_zelk_section(text);
  fuzz::check(out.size() <= text.size() + 1, "removing a legacy section grows the text", out);
  fuzz::check(out.empty() || out.back() == '\n', "the text left does not end with a line end", out);
  fuzz::check(out.find("\r\n") == std::string::npos, "a line is left ended by \"\\r\\n\"", out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  static const std::string block = hooks::managed_block("## Zelk\n\nSeal your work with `zelk seal`.\n");
  if (text.find(hooks::kBeginMarker) != std::string_view::npos) check_replace(text, block);
  check_remove(text);
  return 0;
}
