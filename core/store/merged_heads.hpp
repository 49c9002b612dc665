// The merged-heads list of a workspace (`<workspace dir>/merged-heads`):
// the former heads of spec branches that convergence merged away, so that
// the whole history still reaches their chains once the spec's head has
// moved. UTF-8 text, one seal id per line, each line ended by a line feed;
// ids are appended, never removed or reordered, and stand at most once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::merged_heads {

// The ids listed in the file at `path`, in file order: each line trimmed
// (a carriage return before its line feed included), blank lines skipped.
// A missing file lists nothing; Io naming the file when it cannot be read,
// is not a regular file (a link is never followed) or is not UTF-8.
std::vector<std::string> read(const std::filesystem::path& path);

// Appends `seal_id` unless a line already holds it, adding the line feed a
// last line lacks, and replaces the file atomically. Returns whether the id
// was added. read's errors; Io when the file cannot be written. The caller
// holds the repository lock, so no append of another writer is lost.
bool append(const std::filesystem::path& path, std::string_view seal_id);

}  // namespace zelk::merged_heads
