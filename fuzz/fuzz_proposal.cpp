// Proposal files, `.zelk/proposals/<id>.json`.
#include "core/store/proposal.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The whole input is one proposal text; no leading byte picks a record type here.
  zelk::fuzz::check_json_record<zelk::proposal::Proposal>(zelk::fuzz::as_text(data, size));
  return 0;
}
