// The line diff past the LCS line limit, where the greedy alignment takes
// over: the same replay property on texts given a long common tail of
// one-character lines (shared, so the hunks and the cost of a run stay
// small; still, each run handles over 10,000 lines).
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/hunks.hpp"

namespace {

// One-character lines cycling over the bytes of `text`, one more than the
// LCS takes.
std::string long_tail(std::string_view text) {
  std::string out;
  for (std::size_t k = 0; k <= zelk::diff::kMaxLcsLines; ++k) (out += text[k % text.size()]) += '\n';
  return out;
}

}  // namespace

// Input: the old text (ended the way FuzzedDataProvider ends a random-length
// string), then the new text; the last byte's bits 0-2 are the context width.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::uint64_t context = input.ConsumeIntegral<std::uint8_t>() & 0x07;
  const std::string old_text = input.ConsumeRandomLengthString();
  const std::string new_text = input.ConsumeRemainingBytesAsString();
  if (old_text.empty()) return 0;
  const std::string tail = long_tail(old_text);
  zelk::fuzz::check_hunks(old_text + '\n' + tail, new_text + '\n' + tail, context);
  return 0;
}
