/*
 * Writes a restore result as a JSON object with one key per field, the path lists as arrays.
 */
#include "core/ops/restore.hpp"
#include "core/base/json.hpp"

namespace zelk::restore {

json::Value RestoreResult::to_json() const {
  json::Value v = json::Value::object();
  v["seal_id"] = seal_id;
  v["created"] = created;
  v["modified"] = modified;
  v["deleted"] = deleted;
  v["total_files"] = total_files;
  return v;
}

}  // namespace zelk::restore
