// The record an applied convergence leaves beside the workspace index:
// `workspaces/<ws>/applied-merge.json`. Applying a merge writes the merged
// files into the working tree and the index, so the index runs ahead of the
// HEAD seal's tree without any file differing from it; this record says
// which paths the applies wrote, over which HEAD, which specs' whole work
// they merged and which spec heads they moved, so that the next seal
// records the merge (the record's life: core/repo/applied_merge). The seal
// that records it takes it up and removes it; a restore drops it and puts
// the heads back.
//
// Writers hold the repository lock. The objects of the merged files are
// named by the index, which collection keeps, so the record names none.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_fwd.hpp"

namespace zelk::applied_merge {

// A spec whose work up to and including seal `tip` the merge holds.
struct MergedSpec {
  std::string spec_id;
  std::string tip;

  bool operator==(const MergedSpec&) const = default;

  // {"spec_id", "tip"}; both required, unknown keys refused. ZelkError::Json.
  json::Value to_json() const;
  static MergedSpec from_json(const json::Value& value);
};

// A spec head an apply moved: from the seal it named before the first apply
// that moved it (none: the spec had no head) to the seal it names now.
struct MovedHead {
  std::string spec_id;
  std::optional<std::string> from;
  std::string to;

  bool operator==(const MovedHead&) const = default;

  // {"spec_id", "from", "to"}, from null when absent; every key required,
  // unknown keys refused. ZelkError::Json.
  json::Value to_json() const;
  static MovedHead from_json(const json::Value& value);
};

struct AppliedMerge {
  std::optional<std::string> head;  // the workspace HEAD the merges were applied over
  std::vector<std::string> paths;   // ascending, each once
  std::vector<MergedSpec> specs;    // each spec once
  // `head` itself, where HEAD's seal holds the whole merge already (an
  // earlier build also set it to the id of the seal about to record the
  // merge): once HEAD names that seal, only the specs' joining is left to
  // finish.
  std::optional<std::string> sealed_as;
  std::vector<MovedHead> moved_heads;  // in the order first moved, each spec once

  bool operator==(const AppliedMerge&) const = default;

  // Adds another apply's paths, specs and head moves; a spec named again
  // takes the newer tip, a head moved again keeps where it first stood.
  void add(const std::vector<std::string>& more_paths, const std::vector<MergedSpec>& more_specs,
           const std::vector<MovedHead>& more_moves);

  // {"head", "paths", "specs": [{"spec_id", "tip"}], "moved_heads":
  // [{"spec_id", "from", "to"}], "sealed_as"}, head and sealed_as null when
  // absent, moved_heads left out when empty.
  json::Value to_json() const;
  // Every key required but moved_heads (records of applies that kept no
  // moves have none); unknown keys refused. ZelkError::Json.
  static AppliedMerge from_json(const json::Value& value);
};

// The record of the workspace in `workspace_dir`; none when nothing is at
// its path. A record that is there but cannot be read is damage, never
// absence: Io (a link, a FIFO, a directory, not UTF-8) or Json, each
// naming the file, saying what is wrong with it and that restoring a seal
// removes it (a directory once it is empty).
std::optional<AppliedMerge> load(const std::filesystem::path& workspace_dir);
// Replaces the record atomically. Io.
void save(const std::filesystem::path& workspace_dir, const AppliedMerge& record);
// Removes whatever is at the record's path as itself: a file, a link (never
// what it leads to) or a FIFO is unlinked, a directory removed only when
// empty. Nothing there is fine. Io naming the path when it stays (a
// directory that holds anything).
void remove(const std::filesystem::path& workspace_dir);

}  // namespace zelk::applied_merge
