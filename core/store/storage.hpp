// The storage report: how many bytes `.zelk/` occupies, split by the kind of
// data, next to the storage budget. The garbage-collection status and plan
// show it, and every full seal measures its usage against the warning
// threshold. Reporting only measures; it never changes stored data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/base/json_fwd.hpp"
#include "core/store/object.hpp"

namespace zelk::dir_totals {
class DirTotals;
}

namespace zelk::storage {

struct StorageReport {
  std::uint64_t total_bytes = 0;          // every regular file under `.zelk/`
  std::uint64_t seal_bytes = 0;           // under `seals/`
  std::uint64_t working_state_bytes = 0;  // `specs/`, a top-level `heads/`, the main workspace index
  std::uint64_t security_event_bytes = 0;  // `security/`
  std::uint64_t key_bytes = 0;            // `keys/`
  std::uint64_t agent_bytes = 0;          // `agents/`
  std::uint64_t gc_bytes = 0;             // `gc/`
  std::uint64_t other_bytes = 0;          // everything else (objects, workspaces, top-level files)
  std::uint64_t budget_bytes = 0;         // the budget the scan was given
  std::optional<object::CompressionStats> compression;  // absent without `objects/`

  // Walks `zelk_dir` on several threads without following symbolic links
  // and counts the regular files by the first component of their path
  // below it, then adds the object store's compression statistics, which
  // read every object file. Never fails: a missing `.zelk` gives zeros,
  // unreadable entries are skipped and unreadable sizes count 0.
  static StorageReport scan(const std::filesystem::path& zelk_dir, std::uint64_t budget_bytes);

  // The same report without `compression`: the same walk and counts, from
  // file metadata alone; no file's content is read. The pressure check
  // after every seal needs only the total, and must not pay for reading
  // the whole object store. With `remembered`, the directories of files
  // that never change are listed only when they changed since it was
  // taken (dir_totals), and what the walk counts in them is recorded there.
  static StorageReport scan_sizes(const std::filesystem::path& zelk_dir, std::uint64_t budget_bytes,
                                  dir_totals::DirTotals* remembered = nullptr);

  // total / budget * 100; 0.0 for a budget of 0 or of the largest value
  // (which stands for "no budget").
  double usage_pct() const;

  // Keys in field order; `compression` left out when absent.
  json::Value to_json() const;
};

}  // namespace zelk::storage
