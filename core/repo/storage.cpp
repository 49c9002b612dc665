// The storage report of the open repository and the pressure check that
// follows every full seal. The check runs after the seal has released the
// repository lock (it walks all of `.zelk`, and other writers need not wait
// for it): it may only add a warning to the security log, which appends
// under a lock of its own, and must never affect the seal.
#include "core/repo/storage.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "core/store/dir_totals.hpp"
#include "core/store/gc_config.hpp"
#include "core/store/layout.hpp"
#include "core/base/ids.hpp"
#include "core/repo/repo.hpp"
#include "core/store/seal.hpp"
#include "core/base/error.hpp"
#include "core/store/security.hpp"
#include "core/store/storage.hpp"
#include "core/base/time.hpp"

namespace zelk::storage {

StorageReport storage_report(const Repository& repo) {
  const gc::GcConfig config = gc::GcConfig::load(repo.repo_dir());
  return StorageReport::scan(repo.repo_dir(), config.budget_bytes);
}

void check_storage_pressure(const Repository& repo, const seal::Seal& seal) {
  try {
    const gc::GcConfig config = gc::GcConfig::load(repo.repo_dir());
    // Sizes only: the decision needs the total, not the compression
    // statistics; and only the changed directories of objects and seals
    // are listed, the others counting what they held before.
    dir_totals::DirTotals remembered(repo.repo_dir() / layout::kStorageCacheFile);
    StorageReport report = StorageReport::scan_sizes(repo.repo_dir(), config.budget_bytes, &remembered);
    // The walk counted the totals file as it was; the total is the one a
    // walk after this check finds, with the file as it is now.
    const std::uint64_t written = remembered.save();
    report.total_bytes = report.total_bytes - std::min(report.total_bytes, remembered.loaded_size()) + written;
    const double pct = report.usage_pct();
    if (pct < static_cast<double>(config.warning_threshold_pct)) return;
    security::SecurityEvent event;
    event.timestamp = Timestamp::now();
    event.severity = security::Severity::Warning;
    event.event_type = "storage_pressure";
    event.agent_id = seal.agent.id;
    event.details = fmt::format("Storage at {:.1f}% of budget ({}/{} bytes) after seal {}", pct, report.total_bytes,
                                config.budget_bytes, ids::short_id(seal.id));
    security::SecurityEventLogger(repo.repo_dir()).emit_event(event);
  } catch (const ZelkError&) {
    // The seal is already complete; a configuration or log failure here
    // must not turn it into a failure. The check only warns, and the
    // doctor and the storage report name a damaged configuration.
  }
}

}  // namespace zelk::storage
