// The three-way merge of one file as stored bytes, before any text merge:
// the rules that keep a file's bytes and its deletion intact. A version
// that is absent (the side has no such file) is a deletion, never an empty
// text; a version that is not valid UTF-8 is never merged as text. Only
// three present, valid UTF-8 versions reach the line merge.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/convergence/conflict_region.hpp"

namespace zelk::file_merge {

// One file on the three sides of a merge: its bytes, none where that
// side's tree has no such file.
struct FileVersions {
  std::optional<std::string> base;
  std::optional<std::string> left;
  std::optional<std::string> right;
};

struct FileMergeOutcome {
  enum class Kind {
    TakeLeft,   // the result is the left version as stored (a deletion when it is absent)
    TakeRight,  // likewise the right version
    Merged,     // the line merge joined both changes: `merged`
    Conflict,   // both changed it and the changes cannot be joined here
  };
  Kind kind = Kind::Conflict;
  std::string merged;
  // The line merge's conflict regions; empty when the file is decided whole
  // (a deletion against a change, bytes that are not text, or two files
  // created apart that the line merge would have joined).
  std::vector<convergence::ConflictRegion> regions;
};

// Equal sides, or one side equal to the base, take the other side whole,
// bytes or deletion as they are. Otherwise a deletion against a change, or
// any version that is not valid UTF-8, is a conflict of the whole file; and
// the texts go through the line merge (an absent base counting as empty),
// whose result is a conflict too where the base has no such file: two
// files created apart share no line that says how their lines interleave.
FileMergeOutcome merge_file(const FileVersions& versions);

// A version as a person reads it in a conflict: a deletion has no text,
// bytes that are not UTF-8 show as their lossy decoding (never written back).
std::optional<std::string> shown(const std::optional<std::string>& version);

}  // namespace zelk::file_merge
