// Cutting a text into lines, the one way every line algorithm reads a text.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::diff {

// The lines of `text`: cut after each line feed, dropping the line feed and
// one carriage return directly before it; a final line feed starts no empty
// line, an empty text has no lines, and a last piece without a line feed is
// a line (keeping a carriage return it ends with). The views point into
// `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// The lines joined with `separator` ("\n" unless given), without a final
// one.
std::string join_lines(std::span<const std::string_view> lines, std::string_view separator = "\n");
std::string join_lines(std::span<const std::string> lines, std::string_view separator = "\n");

}  // namespace zelk::diff
