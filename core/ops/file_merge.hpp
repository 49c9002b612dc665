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

// What the stored bytes decide about a file before any line is read: the
// first of these that holds.
enum class Verdict {
  TakeLeft,      // the sides are equal, or the right is the base's: the left stands whole
  TakeRight,     // the left is the base's: the right stands whole (bytes or deletion as they are)
  Deleted,       // one side deleted it, the other changed it
  NotText,       // both changed it and a version is not valid UTF-8
  CreatedApart,  // the base has no such file and the sides made two different texts
  Texts,         // both changed three texts: for a text merge
};
Verdict decide(const FileVersions& versions);

// The verdict carried out: taken whole where it says so, a conflict of the
// whole file for a deletion against a change and for bytes that are not
// text; otherwise the texts go through the line merge (an absent base
// counting as empty), whose result is a conflict too where the base has no
// such file: two files created apart share no line that says how their
// lines interleave.
FileMergeOutcome merge_file(const FileVersions& versions);

// A version as a person reads it in a conflict: a deletion has no text,
// bytes that are not UTF-8 show as their lossy decoding (never written back).
std::optional<std::string> shown(const std::optional<std::string>& version);

}  // namespace zelk::file_merge
