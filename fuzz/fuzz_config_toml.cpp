// The project configuration, `.zelk/config.toml`: a configuration that
// reads renders to a file that reads back to the same record.
#include "core/store/config.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zelk::config::ProjectConfig;
  zelk::fuzz::check_toml_record(
      zelk::fuzz::as_text(data, size), [](std::string_view text) { return ProjectConfig::parse(text); },
      [](const ProjectConfig& config) { return config.render(); });
  return 0;
}
