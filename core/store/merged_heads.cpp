/*
 * Reads and extends a text list of ids, one per line: read keeps trimmed, non-blank lines, and
 * append rereads the whole file, skips an id already listed, then rewrites it atomically with the
 * id added last.
 */
#include "core/store/merged_heads.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/base/fsutil.hpp"
#include "core/base/text.hpp"

namespace zelk::merged_heads {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::optional<fsutil::RegularFile> file = fsutil::read_if_present(path, {.utf8 = true});
  // A missing file reads as empty text, so it lists nothing and append starts the file fresh.
  return file ? std::move(file->bytes) : std::string();
}

std::vector<std::string> ids_of(std::string_view text) {
  std::vector<std::string> ids;
  text::for_each_line(text, [&ids](std::string_view line, std::string_view) {
    if (const std::string_view id = text::trim(line); !id.empty()) ids.emplace_back(id);
  });
  return ids;
}

}  // namespace

std::vector<std::string> read(const std::filesystem::path& path) { return ids_of(read_text(path)); }

bool append(const std::filesystem::path& path, std::string_view seal_id) {
  std::string text = read_text(path);
  const std::vector<std::string> listed = ids_of(text);
  // Compared against trimmed ids, so a line "x\r" already holds "x".
  if (std::find(listed.begin(), listed.end(), seal_id) != listed.end()) return false;
  // A last line "a" without its line feed becomes "a\nb\n", not "ab\n".
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += seal_id;
  text += '\n';
  fsutil::atomic_write(path, text);
  return true;
}

}  // namespace zelk::merged_heads
