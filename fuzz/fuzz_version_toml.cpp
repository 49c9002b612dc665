// The repository version file, `.zelk/version.toml`.
#include "core/store/version.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zelk::version::RepoVersion;
  // Reader and writer go in as lambdas: RepoVersion::parse reads the text, and render turns a
  // parsed record back into text.
  zelk::fuzz::check_toml_record(
      zelk::fuzz::as_text(data, size), [](std::string_view text) { return RepoVersion::parse(text); },
      [](const RepoVersion& record) { return record.render(); });
  return 0;
}
