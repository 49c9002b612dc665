// The record a restore returns: which working-tree files it created,
// overwrote and deleted to bring the tree back to one seal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/json_fwd.hpp"

namespace zelk::restore {

struct RestoreResult {
  std::string seal_id;
  std::vector<std::string> created;   // ascending path order, as are the two below
  std::vector<std::string> modified;
  std::vector<std::string> deleted;
  std::uint64_t total_files = 0;      // entries of the restored tree
  bool operator==(const RestoreResult&) const = default;
  json::Value to_json() const;
};

}  // namespace zelk::restore
