#include "core/store/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/fsutil.hpp"
#include "core/store/layout.hpp"

namespace zelk::storage {

namespace fs = std::filesystem;

namespace {

using Counter = std::uint64_t StorageReport::*;

// The bucket of everything below a top-level entry of `.zelk`, by its exact
// name; names that are not valid UTF-8 never equal these, so they land in
// other_bytes like every unknown name.
Counter bucket_of(std::string_view top_level_name) {
  static constexpr std::array<std::pair<std::string_view, Counter>, 7> kBuckets = {{
      {layout::kSealsDir, &StorageReport::seal_bytes},
      {layout::kSpecsDir, &StorageReport::working_state_bytes},
      {layout::kSpecHeadsDir, &StorageReport::working_state_bytes},
      {layout::kSecurityDir, &StorageReport::security_event_bytes},
      {layout::kKeysDir, &StorageReport::key_bytes},
      {layout::kAgentsDir, &StorageReport::agent_bytes},
      {layout::kGcDir, &StorageReport::gc_bytes},
  }};
  for (const auto& [bucket_name, counter] : kBuckets) {
    if (top_level_name == bucket_name) return counter;
  }
  return &StorageReport::other_bytes;
}

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

// Opens `dir` for listing; a directory below the top was listed as one, so
// a link put in its place since is refused rather than followed. Null when
// it cannot be opened.
DirHandle open_dir(const fs::path& dir, bool top_level) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top_level ? 0 : O_NOFOLLOW);
  fsutil::UniqueFd fd(::open(dir.c_str(), flags));
  if (!fd) return {nullptr, &::closedir};
  DIR* handle = ::fdopendir(fd.get());
  if (handle != nullptr) fd.release();  // the handle owns it now
  return {handle, &::closedir};
}

// The entry's own type (a link is a link) and, for a regular file, its size
// (0 when its metadata cannot be read). The listing's type saves a metadata
// read for everything but regular files on file systems that report it.
struct EntryMetadata {
  unsigned char type = DT_UNKNOWN;
  std::uint64_t size = 0;
};

EntryMetadata metadata_of(DIR* dir, const dirent& entry) {
  EntryMetadata meta{entry.d_type, 0};
  if (meta.type != DT_REG && meta.type != DT_UNKNOWN) return meta;
  struct stat st {};
  // Relative to the open directory: no path is resolved again per file,
  // which is most of the cost on a store of many objects.
  if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return meta;
  if (S_ISDIR(st.st_mode)) meta.type = DT_DIR;
  if (S_ISREG(st.st_mode)) meta = {DT_REG, static_cast<std::uint64_t>(st.st_size)};
  return meta;
}

// Counts every regular file below `zelk_dir` into `report`, reading only
// file metadata. Symbolic links are never followed or counted, so nothing
// outside `.zelk` is measured; a directory that cannot be read is skipped
// with what it holds. One directory is open at a time, however deep the
// tree.
void count_files(const fs::path& zelk_dir, StorageReport& report) {
  struct Pending {
    fs::path dir;
    Counter bucket;  // null at the top level, where each entry picks its own
  };
  std::vector<Pending> pending{{zelk_dir, nullptr}};
  while (!pending.empty()) {
    const Pending current = std::move(pending.back());
    pending.pop_back();
    const DirHandle dir = open_dir(current.dir, current.bucket == nullptr);
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const Counter bucket = current.bucket != nullptr ? current.bucket : bucket_of(name);
      const EntryMetadata meta = metadata_of(dir.get(), *entry);
      if (meta.type == DT_DIR) {
        pending.push_back({current.dir / name, bucket});
      } else if (meta.type == DT_REG) {
        report.total_bytes += meta.size;
        report.*bucket += meta.size;
      }
    }
  }
}

// The main workspace's index is working state although it lives under
// `workspaces/`; older layouts keep it directly in `.zelk`. Only a regular
// file is moved, as only regular files were counted.
void move_index_to_working_state(const fs::path& zelk_dir, StorageReport& report) {
  std::error_code ec;
  fs::path index = layout::workspace_dir(zelk_dir, layout::kMainWorkspace) / layout::kIndexFile;
  if (!fs::exists(index, ec)) index = zelk_dir / layout::kIndexFile;
  if (fs::symlink_status(index, ec).type() != fs::file_type::regular) return;
  const std::uintmax_t size = fs::file_size(index, ec);
  if (ec) return;
  report.working_state_bytes += size;
  report.other_bytes -= std::min<std::uint64_t>(report.other_bytes, size);
}

}  // namespace

StorageReport StorageReport::scan_sizes(const fs::path& zelk_dir, std::uint64_t budget_bytes) {
  StorageReport report;
  report.budget_bytes = budget_bytes;
  std::error_code ec;
  if (!fs::exists(zelk_dir, ec) || ec) return report;  // missing or unreadable

  count_files(zelk_dir, report);
  move_index_to_working_state(zelk_dir, report);
  return report;
}

StorageReport StorageReport::scan(const fs::path& zelk_dir, std::uint64_t budget_bytes) {
  StorageReport report = scan_sizes(zelk_dir, budget_bytes);
  std::error_code ec;
  const fs::path objects = zelk_dir / layout::kObjectsDir;
  if (fs::exists(objects, ec)) {
    // Limit and level do not matter for counting.
    report.compression = object::ObjectStore(objects).compression_stats();
  }
  return report;
}

double StorageReport::usage_pct() const {
  if (budget_bytes == 0 || budget_bytes == std::numeric_limits<std::uint64_t>::max()) return 0.0;
  return static_cast<double>(total_bytes) / static_cast<double>(budget_bytes) * 100.0;
}

json::Value StorageReport::to_json() const {
  json::Value v = json::Value::object();
  v["total_bytes"] = total_bytes;
  v["seal_bytes"] = seal_bytes;
  v["working_state_bytes"] = working_state_bytes;
  v["security_event_bytes"] = security_event_bytes;
  v["key_bytes"] = key_bytes;
  v["agent_bytes"] = agent_bytes;
  v["gc_bytes"] = gc_bytes;
  v["other_bytes"] = other_bytes;
  v["budget_bytes"] = budget_bytes;
  if (compression) v["compression"] = compression->to_json();
  return v;
}

}  // namespace zelk::storage
