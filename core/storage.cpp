#include "core/storage.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/layout.hpp"

namespace zelk::storage {

namespace fs = std::filesystem;

namespace {

using Counter = std::uint64_t StorageReport::*;

// The bucket of everything below a top-level entry of `.zelk`, by its exact
// name; names that are not valid UTF-8 never equal these, so they land in
// other_bytes like every unknown name.
Counter bucket_of(const fs::path& top_level_name) {
  static constexpr std::array<std::pair<std::string_view, Counter>, 7> kBuckets = {{
      {layout::kSealsDir, &StorageReport::seal_bytes},
      {layout::kSpecsDir, &StorageReport::working_state_bytes},
      {layout::kSpecHeadsDir, &StorageReport::working_state_bytes},
      {layout::kSecurityDir, &StorageReport::security_event_bytes},
      {layout::kKeysDir, &StorageReport::key_bytes},
      {layout::kAgentsDir, &StorageReport::agent_bytes},
      {"gc", &StorageReport::gc_bytes},
  }};
  const std::string& name = top_level_name.native();
  for (const auto& [bucket_name, counter] : kBuckets) {
    if (name == bucket_name) return counter;
  }
  return &StorageReport::other_bytes;
}

// Counts every regular file below `zelk_dir` into `report`. Symbolic links
// are never followed or counted, so nothing outside `.zelk` is measured; a
// directory that cannot be read is skipped with what it holds.
void count_files(const fs::path& zelk_dir, StorageReport& report) {
  struct Pending {
    fs::path dir;
    Counter bucket;  // null at the top level, where each entry picks its own
  };
  std::vector<Pending> pending{{zelk_dir, nullptr}};
  while (!pending.empty()) {
    const Pending current = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(current.dir, ec), end; !ec && it != end; it.increment(ec)) {
      const Counter bucket = current.bucket != nullptr ? current.bucket : bucket_of(it->path().filename());
      std::error_code entry_ec;
      const fs::file_type type = it->symlink_status(entry_ec).type();
      if (type == fs::file_type::directory) {
        pending.push_back({it->path(), bucket});
      } else if (type == fs::file_type::regular) {
        const std::uintmax_t size = it->file_size(entry_ec);
        const std::uint64_t counted = entry_ec ? 0 : size;
        report.total_bytes += counted;
        report.*bucket += counted;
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

StorageReport StorageReport::scan(const fs::path& zelk_dir, std::uint64_t budget_bytes) {
  StorageReport report;
  report.budget_bytes = budget_bytes;
  std::error_code ec;
  if (!fs::exists(zelk_dir, ec) || ec) return report;  // missing or unreadable

  count_files(zelk_dir, report);
  move_index_to_working_state(zelk_dir, report);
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
