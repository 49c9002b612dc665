#include "core/ops/diff_output.hpp"

namespace zelk::diff {

// Members are set one by one: a braced list would copy the hunks.
json::Value FileDiff::to_json() const {
  json::Value v = json::Value::object();
  v["path"] = path;
  v["change_type"] = std::string(seal::to_string(change_type));
  v["hunks"] = json::array_of(hunks);
  v["is_binary"] = is_binary;
  v["additions"] = additions;
  v["deletions"] = deletions;
  return v;
}

void DiffOutput::update_totals() {
  files_changed = files.size();
  total_additions = 0;
  total_deletions = 0;
  for (const FileDiff& file : files) {
    total_additions += file.additions;
    total_deletions += file.deletions;
  }
}

json::Value DiffOutput::to_json() const {
  json::Value v = json::Value::object();
  v["description"] = description;
  v["files"] = json::array_of(files);
  v["files_changed"] = files_changed;
  v["total_additions"] = total_additions;
  v["total_deletions"] = total_deletions;
  return v;
}

}  // namespace zelk::diff
