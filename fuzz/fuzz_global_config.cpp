// The per-user configuration file. It has no writer; the tables it shares
// with the project configuration are read by the same rules, so a text that
// both readers accept must give both the same tables.
#include "core/store/config.hpp"
#include "core/store/global_config.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace config = zelk::config;
  namespace fuzz = zelk::fuzz;
  const std::string_view text = fuzz::as_text(data, size);
  const auto global = fuzz::parsed_or_nothing([&] { return config::GlobalConfig::parse(text); });
  const auto project = fuzz::parsed_or_nothing([&] { return config::ProjectConfig::parse(text); });
  if (global && project) {
    fuzz::check(global->output == project->output && global->workflow == project->workflow &&
                    global->watch == project->watch,
                "a shared table reads differently in the two configurations", text);
  }
  return 0;
}
