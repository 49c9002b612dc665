#include "core/store/convergence_state.hpp"

#include "core/base/error.hpp"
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

std::optional<Timestamp> load_last_converged_at(const std::filesystem::path& repo_dir) {
  try {
    const std::optional<fsutil::RegularFile> file =
        fsutil::read_if_present(repo_dir / layout::kConvergenceStateFile, {.utf8 = true});
    if (!file) return std::nullopt;
    const json::Value value = json::parse_strict(file->bytes);
    if (!value.is_object()) return std::nullopt;
    const auto at = value.find("last_converged_at");
    if (at == value.end() || !at->is_string()) return std::nullopt;
    return Timestamp::parse_rfc3339(at->get<std::string>());
  } catch (const ZelkError&) {
    // No time known, as after a torn write of the file: overlap detection
    // then considers every spec, which at worst converges work again.
    return std::nullopt;
  }
}

}  // namespace zelk::convergence_state
