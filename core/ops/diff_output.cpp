#include "core/ops/diff_output.hpp"

namespace zelk::diff {

json::Value FileDiff::to_json() const {
  return {{"path", path},
          {"change_type", std::string(seal::to_string(change_type))},
          {"hunks", json::array_of(hunks)},
          {"is_binary", is_binary},
          {"additions", additions},
          {"deletions", deletions}};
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
  return {{"description", description},
          {"files", json::array_of(files)},
          {"files_changed", files_changed},
          {"total_additions", total_additions},
          {"total_deletions", total_deletions}};
}

}  // namespace zelk::diff
