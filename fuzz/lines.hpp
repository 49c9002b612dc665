// Line cutting for the diff fuzz targets, kept independent of the code
// under test.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace zelk::fuzz {

using Lines = std::vector<std::string_view>;

// The pieces between line feeds, the last one included (possibly empty).
inline Lines split_on_feeds(std::string_view text) {
  Lines lines;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t feed = std::min(text.find('\n', pos), text.size());
    lines.push_back(text.substr(pos, feed - pos));
    pos = feed + 1;
  }
  return lines;
}

// Lines as the line diff and the analyzers cut them: a line feed ends a
// line and takes one carriage return before it along; a final line feed
// starts no new line.
inline Lines diff_lines(std::string_view text) {
  Lines lines;
  for (std::string_view line : split_on_feeds(text)) {
    if (!line.empty() && line.back() == '\r' && line.end() != text.end()) line.remove_suffix(1);
    lines.push_back(line);
  }
  if (!text.empty() && text.back() == '\n') lines.pop_back();
  if (text.empty()) lines.clear();
  return lines;
}

}  // namespace zelk::fuzz
