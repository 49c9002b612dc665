/*
 * Turns an InitResult into a JSON object and supplies the fixed list of follow-up commands. Plain
 * fields map to keys of the same name, optional ones go through json::put_if_present, and the git
 * snapshot is spread into flat git_* keys rather than a nested object. Each serialized result also
 * carries the current operations list and one object per framework detection.
 */
#include "core/ops/install.hpp"
#include "core/base/json.hpp"

namespace zelk::install {

const std::vector<std::string>& available_operations() {
  // A function-local static is built once on first use, with initialization that is thread-safe
  // under C++11, so the returned reference stays valid for the rest of the program.
  static const std::vector<std::string> operations = {"zelk context", "zelk state", "zelk seal --summary '...'",
                                                      "zelk log", "zelk diff"};
  return operations;
}

json::Value InitResult::to_json() const {
  json::Value v = json::Value::object();
  v["initialized"] = initialized;
  v["git_detected"] = git_detected;
  v["git_imported"] = git_imported;
  json::put_if_present(v, "imported_seal_id", imported_seal_id);
  json::put_if_present(v, "imported_files", imported_files);
  v["repo_root"] = repo_root;
  // The git_* keys depend on the snapshot being present, so git_dirty and git_dirty_count are
  // missing entirely, not false or zero, when no repository was found.
  if (git) {
    json::put_if_present(v, "git_branch", git->branch);
    json::put_if_present(v, "git_head_short", git->head_short);
    v["git_dirty"] = git->dirty;
    v["git_dirty_count"] = git->dirty_count;
  }
  json::put_if_present(v, "import_skipped_reason", import_skipped_reason);
  json::put_if_present(v, "import_error", import_error);
  v["zelkignore_created"] = zelkignore_created;
  v["already_imported"] = already_imported;
  v["reimported"] = reimported;
  v["tracked_files"] = tracked_files;
  json::Value operations = json::Value::array();
  // The same command list is copied into every result in its fixed order, independent of what this
  // installation did.
  for (const std::string& op : available_operations()) operations.push_back(op);
  v["available_operations"] = std::move(operations);
  json::Value frameworks = json::Value::array();
  // Detections keep the order of frameworks_detected, each serialized through its own to_json.
  for (const hooks::FrameworkDetection& detection : frameworks_detected) frameworks.push_back(detection.to_json());
  v["frameworks_detected"] = std::move(frameworks);
  return v;
}

}  // namespace zelk::install
