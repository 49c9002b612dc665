// The storage family of the repository's operations: how much `.zelk`
// holds against the garbage-collection budget, and the pressure check
// that follows every full seal.
#pragma once

#include "core/store/storage.hpp"

namespace zelk {

class Repository;
namespace seal {
struct Seal;
}

namespace storage {

// The storage report of `.zelk` against the garbage-collection budget;
// the configuration's Io and Json errors.
StorageReport storage_report(const Repository& repo);
// After a full seal, once the lock is released: records a
// "storage_pressure" warning event when the usage reaches the configured
// threshold. Never fails.
void check_storage_pressure(const Repository& repo, const seal::Seal& seal);

}  // namespace storage
}  // namespace zelk
