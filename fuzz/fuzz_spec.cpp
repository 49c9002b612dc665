// Spec files, `.zelk/specs/<id>.json`.
#include "core/store/spec.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelk::fuzz::check_json_record<zelk::spec::Spec>(zelk::fuzz::as_text(data, size));
  return 0;
}
