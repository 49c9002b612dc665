// The parts of a seal read on their own, so that each one's reader is
// reached without the fuzzer first having to build a whole valid seal. The
// first byte picks the part.
#include "core/store/seal.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  namespace seal = zelk::seal;
  const std::string_view text = zelk::fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: zelk::fuzz::check_json_record<seal::AgentIdentity>(text); break;
    case 1: zelk::fuzz::check_json_record<seal::FileChange>(text); break;
    case 2: zelk::fuzz::check_json_record<seal::Verification>(text); break;
    default: zelk::fuzz::check_json_record<seal::SealConvergenceResult>(text); break;
  }
  return 0;
}
