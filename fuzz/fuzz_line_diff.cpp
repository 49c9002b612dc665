// The line diff on pairs of short texts, aligned by the LCS: its hunks must
// turn the old text's lines into the new text's lines, with consistent
// numbers and counts.
#include <fuzzer/FuzzedDataProvider.h>

#include <limits>

#include "fuzz/hunks.hpp"

// Input: the old text (ended the way FuzzedDataProvider ends a random-length
// string), then the new text; the last byte holds options: bits 0-2 the
// context width, bit 3 an unbounded context.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::uint8_t options = input.ConsumeIntegral<std::uint8_t>();
  const std::string old_text = input.ConsumeRandomLengthString();
  const std::string new_text = input.ConsumeRemainingBytesAsString();
  const std::uint64_t context = (options & 0x08) != 0 ? std::numeric_limits<std::uint64_t>::max() : options & 0x07;
  zelk::fuzz::check_hunks(old_text, new_text, context);
  return 0;
}
