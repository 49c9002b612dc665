// Seal files: a seal that reads writes the same bytes again, which matters
// because its id is the hash of exactly those bytes.
#include "core/store/seal.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zelk::fuzz::as_text(data, size);
  zelk::fuzz::check_json_record<zelk::seal::Seal>(text);
  return 0;
}
