/*
 * Serializes a diverged branch into a JSON object with one key per field, every key always
 * written.
 */
#include "core/ops/branches.hpp"
#include "core/base/json.hpp"

namespace zelk::branches {

json::Value DivergedBranch::to_json() const {
  json::Value v = json::Value::object();
  v["spec_id"] = spec_id;
  v["tip_seal"] = tip_seal;
  v["seal_count"] = seal_count;
  v["agents"] = agents;
  return v;
}

}  // namespace zelk::branches
