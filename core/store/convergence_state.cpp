#include "core/store/convergence_state.hpp"

#include "core/base/fsutil.hpp"
#include "core/base/json.hpp"
#include "core/store/layout.hpp"

namespace zelk::convergence_state {

std::string file_bytes(Timestamp at) {
  std::string text = at.to_rfc3339();
  text.replace(text.size() - 1, 1, "+00:00");  // to_rfc3339 ends in "Z"
  json::Value value = json::Value::object();
  value["last_converged_at"] = std::move(text);
  return json::write_pretty(value);
}

void save(const std::filesystem::path& repo_dir, Timestamp at) {
  fsutil::atomic_write(repo_dir / layout::kConvergenceStateFile, file_bytes(at));
}

}  // namespace zelk::convergence_state
