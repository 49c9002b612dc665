#include "core/store/applied_merge.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/crashpoint.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/json_fields.hpp"
#include "core/store/layout.hpp"

namespace zelk::applied_merge {
namespace {

namespace fs = std::filesystem;

fs::path file_path(const fs::path& workspace_dir) { return workspace_dir / layout::kAppliedMergeFile; }

// How to be rid of a record that cannot be read, said by its errors. A
// restore removes a directory only when it holds nothing.
constexpr std::string_view kWayOut = "; restoring a seal removes it";
constexpr std::string_view kWayOutOfADirectory = "; restoring a seal removes it once it is empty";

// The error of a record that is there but cannot be read: the file, what
// is wrong with it, and the way out.
ZelkError damaged(const fs::path& path, const ZelkError& err) {
  if (err.kind() == ErrorKind::Json) {
    return ZelkError::json(fmt::format("applied-merge record {} is damaged: {}{}", path.string(), err.text(), kWayOut));
  }
  const std::string_view kind = fsutil::entry_kind(path);
  const std::string what = kind == "a regular file" || kind == "nothing"
                               ? fmt::format("cannot be read: {}", err.io_code().message())
                               : fmt::format("is {}, not a regular file", kind);
  const std::string_view way_out = kind == "a directory" ? kWayOutOfADirectory : kWayOut;
  return ZelkError::io_at(path.string(), err.io_code(), fmt::format("the applied-merge record {}{}", what, way_out));
}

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
  paths.insert(paths.end(), more_paths.begin(), more_paths.end());
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  add_by_spec(specs, more_specs, [](MergedSpec& known, const MergedSpec& newer) { known.tip = newer.tip; });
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
  const fs::path path = file_path(workspace_dir);
  try {
    const std::optional<fsutil::RegularFile> file = fsutil::read_if_present(path, {.utf8 = true});
    if (!file) return std::nullopt;
    return json::parse_record<AppliedMerge>(file->bytes);
  } catch (const ZelkError& err) {
    throw damaged(path, err);
  }
}

void save(const fs::path& workspace_dir, const AppliedMerge& record) {
  fsutil::atomic_write(file_path(workspace_dir), json::write_pretty(record.to_json()));
}

void remove(const fs::path& workspace_dir) {
  const fs::path path = file_path(workspace_dir);
  // unlink never follows a link; a directory is refused by it and goes
  // only when empty, as what it holds is nobody's record.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    if (errno != EISDIR && errno != EPERM) throw ZelkError::io_at(path.string(), {errno, std::generic_category()});
    if (::rmdir(path.c_str()) != 0) {
      const std::error_code code(errno, std::generic_category());
      const bool full = code == std::errc::directory_not_empty || code == std::errc::file_exists;
      throw ZelkError::io_at(path.string(), code,
                             full ? "in place of the applied-merge record is a directory that is not empty; "
                                    "nothing in it is removed: move it away by hand"
                                  : code.message());
    }
  }
  crashpoint::reach("applied_merge.removed", path.native());
}

}  // namespace zelk::applied_merge
