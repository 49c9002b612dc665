// The record every diff operation returns: per file, its change and the
// hunks of its line diff, with totals over all files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_fwd.hpp"
#include "core/line/diff.hpp"
#include "core/store/seal.hpp"

namespace zelk::diff {

// The diff of one file; a binary file has no hunks and zero counts.
struct FileDiff {
  std::string path;
  seal::ChangeType change_type = seal::ChangeType::Modified;
  std::vector<DiffHunk> hunks;
  bool is_binary = false;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;

  bool operator==(const FileDiff&) const = default;
  // Writes the file's diff as a JSON object to a json::TextWriter or a
  // json::ValueBuilder.
  template <class Out>
  void write_json(Out& out) const;
};

// The result of every diff operation. The totals follow `files`; set them
// with update_totals() after filling or filtering the list.
struct DiffOutput {
  std::string description;
  std::vector<FileDiff> files;
  std::uint64_t files_changed = 0;
  std::uint64_t total_additions = 0;
  std::uint64_t total_deletions = 0;

  void update_totals();
  bool operator==(const DiffOutput&) const = default;
  // The serialized form, written once for both destinations: write_json()
  // to a json::TextWriter gives the compact text that write_compact gives
  // for to_json(), without building the values.
  json::Value to_json() const;
  template <class Out>
  void write_json(Out& out) const;
};

// Which files of the working-tree diff a caller keeps. A file keeps only
// itself; else a spec keeps the paths its chain changed (a spec without a
// chain, none); else the paths changed by the seals of the unified log that
// pass the agent test and, with `completed` (unless `include_all`), belong
// to a complete spec. A filter that narrows nothing keeps every file.
struct DiffFilter {
  std::optional<std::string> spec;
  std::optional<std::string> agent;
  bool completed = false;
  bool include_all = false;
  std::optional<std::string> file;

  bool narrows() const { return spec || agent || file || completed; }
};

}  // namespace zelk::diff
