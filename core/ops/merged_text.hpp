// Reading and measuring merged files as convergence left them in the
// working tree, for the checks that run after a merge (the quality report
// and the post-convergence validation). These checks only read; a file
// they cannot read as text is passed over, never an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::merged_text {

// The text of the file at `path` under `root`; none when it cannot be read
// as UTF-8 text: missing, not a regular file, reached through a link, a
// path the working-tree guard refuses, or bytes that are not UTF-8.
std::optional<std::string> read(const std::filesystem::path& root, std::string_view path);

// read() of each path at most once per cache: the checks of one report
// look at the same files several times, and the files do not change
// while it is built.
class Reader {
 public:
  explicit Reader(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }
  const std::optional<std::string>& text(const std::string& path);
  // Takes `bytes` (none: no file) for what lies at `path`, as the writer
  // that has just put them there knows, without reading the file; kept as
  // read() keeps a file: only when it is UTF-8.
  void know(std::string path, std::optional<std::string> bytes);

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>, std::less<>> texts_;
};

// The lines of `text` as every line algorithm cuts them (diff::split_lines),
// a last line without a line feed losing a carriage return it ends with as
// a line ended by "\r\n" does: a side's line is looked for in the merged
// text whatever ended it there. Views into `text`.
std::vector<std::string_view> lines(std::string_view text);

// The opening ("(", "{", "[") and closing (")", "}", "]") brackets of a
// whole text, strings and comments included.
struct Brackets {
  std::uint64_t opens = 0;
  std::uint64_t closes = 0;
  bool balanced() const { return opens == closes; }
};
Brackets count_brackets(std::string_view text);

// 100 × `fraction` rounded half away from zero, as a whole percentage (0
// for NaN and anything below zero).
std::uint64_t percent(double fraction);

}  // namespace zelk::merged_text
