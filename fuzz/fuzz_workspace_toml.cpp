// Workspace configurations, `.zelk/workspaces/<name>/config.toml`.
#include "core/store/workspace.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zelk::workspace::WorkspaceConfig;
  // As for the version file, reading goes through WorkspaceConfig::from_toml and writing through
  // to_toml, each wrapped in a lambda for check_toml_record.
  zelk::fuzz::check_toml_record(
      zelk::fuzz::as_text(data, size), [](std::string_view text) { return WorkspaceConfig::from_toml(text); },
      [](const WorkspaceConfig& config) { return config.to_toml(); });
  return 0;
}
