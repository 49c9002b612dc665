// The managed sections of agent instruction files (CLAUDE.md, AGENTS.md):
// whatever a user left in such a file, replacing a marked section must give
// a file that a second replacement leaves byte for byte as it is, with every
// line ended by a plain "\n"; a full update settles after at most two runs,
// holds our block, and never loses the text before the first section;
// removing a legacy section only drops and trims.
#include <algorithm>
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
  fuzz::check(hooks::replace_marked_section(once, block) == once, "a second replacement changes the file", once);
  fuzz::check(once.find("\r\n") == std::string::npos, "a line is left ended by \"\\r\\n\"", once);
  fuzz::check(count(once, block) <= 1, "the block is there more than once", once);
}

std::string without_cr(std::string_view text) {
  std::string out(text);
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  return out;
}

void check_update(std::string_view text, const std::string& block) {
  const hooks::AppendFn append = [](std::string_view old_text, std::string_view new_block) {
    return std::string(old_text) + "\n\n---\n\n" + std::string(new_block);
  };
  std::string current(text);
  for (int run = 0; run < 2; ++run) {
    if (const auto next = hooks::update_section_text(current, block, append)) current = *next;
  }
  fuzz::check(!hooks::update_section_text(current, block, append), "the file never settles", current);
  fuzz::check(current.find(block) != std::string::npos, "the settled file lacks the block", current);
  // Everything before the line of the first begin marker is a person's text.
  const std::size_t marker = text.find(hooks::kBeginMarker);
  if (marker == std::string_view::npos) return;
  const std::size_t line_start = text.rfind('\n', marker);
  const std::string before = without_cr(text.substr(0, line_start == std::string_view::npos ? 0 : line_start + 1));
  fuzz::check(without_cr(current).starts_with(before), "text before the first section was lost", current);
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
  check_update(text, block);
  check_remove(text);
  return 0;
}
