#include "core/line/lines.hpp"

namespace zelk::diff {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t feed = text.find('\n', pos);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, feed - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = feed + 1;
  }
  return lines;
}

namespace {

template <class Line>
std::string join(std::span<const Line> lines, std::string_view separator) {
  std::size_t size = lines.empty() ? 0 : (lines.size() - 1) * separator.size();
  for (const Line& line : lines) size += line.size();
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += separator;
    text += lines[i];
  }
  return text;
}

}  // namespace

std::string join_lines(std::span<const std::string_view> lines, std::string_view separator) {
  return join(lines, separator);
}
std::string join_lines(std::span<const std::string> lines, std::string_view separator) {
  return join(lines, separator);
}

}  // namespace zelk::diff
