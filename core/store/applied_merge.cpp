/*
 * Stores and reads a workspace's applied-merge record as pretty JSON and folds later applies into
 * an existing record through AppliedMerge::add. The three field tables tie each JSON key to its
 * member, and reading refuses unknown keys. load and remove go through workspace_record, with
 * kWhat naming the record in errors, while save replaces the file atomically.
 */
#include "core/store/applied_merge.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/json_fields.hpp"
#include "core/store/layout.hpp"
#include "core/store/workspace_record.hpp"

namespace zelk::applied_merge {
namespace {

namespace fs = std::filesystem;

fs::path file_path(const fs::path& workspace_dir) { return workspace_dir / layout::kAppliedMergeFile; }

// The name load and remove put in their error messages for this file.
constexpr std::string_view kWhat = "applied-merge record";

const auto kSpecFields = json::Fields(
    json::field("spec_id", &MergedSpec::spec_id),
    json::field("tip", &MergedSpec::tip));

const auto kMoveFields = json::Fields(
    json::field("spec_id", &MovedHead::spec_id),
    json::field("from", &MovedHead::from),
    json::field("to", &MovedHead::to));

// head and sealed_as are written as null when absent, and required all the
// same.
const auto kFields = json::Fields(
    json::field("head", &AppliedMerge::head),
    json::field("paths", &AppliedMerge::paths),
    json::field("specs", &AppliedMerge::specs),
    json::field("moved_heads", &AppliedMerge::moved_heads, json::Stored::OmitWhenDefault),
    json::field("sealed_as", &AppliedMerge::sealed_as));

// Adds each of `more` whose spec `list` does not name yet; for one it
// names, `update` takes the newer entry into the one there.
template <class T, class Update>
void add_by_spec(std::vector<T>& list, const std::vector<T>& more, Update update) {
  // Each entry of `more` is matched against `list` as it grows, so two entries for one spec in
  // `more` add the first and then update it with the second.
  for (const T& entry : more) {
    const auto known =
        std::find_if(list.begin(), list.end(), [&](const T& e) { return e.spec_id == entry.spec_id; });
    if (known == list.end()) {
      list.push_back(entry);
    } else {
      update(*known, entry);
    }
  }
}

}  // namespace

void AppliedMerge::add(const std::vector<std::string>& more_paths, const std::vector<MergedSpec>& more_specs,
                       const std::vector<MovedHead>& more_moves) {
  // Appending, sorting and dropping repeats keeps paths ascending and unique: ["a","b"] plus
  // ["c","a"] gives ["a","b","c"].
  paths.insert(paths.end(), more_paths.begin(), more_paths.end());
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  // A spec merged again keeps its position and takes only the newer tip.
  add_by_spec(specs, more_specs, [](MergedSpec& known, const MergedSpec& newer) { known.tip = newer.tip; });
  // Only `to` changes, so moves X to Y and then Y to Z are recorded as X to Z.
  add_by_spec(moved_heads, more_moves, [](MovedHead& known, const MovedHead& newer) { known.to = newer.to; });
}

json::Value MergedSpec::to_json() const { return kSpecFields.write(*this); }

MergedSpec MergedSpec::from_json(const json::Value& value) { return kSpecFields.read(value, json::UnknownKeys::Refuse); }

json::Value MovedHead::to_json() const { return kMoveFields.write(*this); }

MovedHead MovedHead::from_json(const json::Value& value) { return kMoveFields.read(value, json::UnknownKeys::Refuse); }

json::Value AppliedMerge::to_json() const { return kFields.write(*this); }

AppliedMerge AppliedMerge::from_json(const json::Value& value) {
  return kFields.read(value, json::UnknownKeys::Refuse);
}

std::optional<AppliedMerge> load(const fs::path& workspace_dir) {
  return workspace_record::load<AppliedMerge>(file_path(workspace_dir), kWhat);
}

void save(const fs::path& workspace_dir, const AppliedMerge& record) {
  // atomic_write means a reader sees either the old whole record or the new one.
  fsutil::atomic_write(file_path(workspace_dir), json::write_pretty(record.to_json()));
}

void remove(const fs::path& workspace_dir) {
  workspace_record::remove(file_path(workspace_dir), kWhat, "applied_merge.removed");
}

}  // namespace zelk::applied_merge
