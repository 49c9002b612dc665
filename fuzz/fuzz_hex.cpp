// Hex text, as in object ids and key files: what decodes encodes back to
// the lowercased input, what is refused really is odd or not hex, and an
// accepted public key writes the text it came from.
#include <algorithm>
#include <cctype>

#include "core/base/crypto.hpp"
#include "core/base/hex.hpp"
#include "fuzz/check.hpp"

namespace {

namespace fuzz = zelk::fuzz;

bool all_hex_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto bytes = zelk::hex::decode(text);
  const bool valid = text.size() % 2 == 0 && all_hex_digits(text);
  fuzz::check(bytes.has_value() == valid, "decode accepts or refuses the wrong texts", text);
  if (bytes) {
    fuzz::check(zelk::hex::encode(*bytes) == lowercase(text), "encode(decode(x)) is not lowercase x", text);
    fuzz::check(zelk::hex::is_lower_hex(zelk::hex::encode(*bytes)), "encode writes upper case");
  }

  if (const auto key = zelk::crypto::verifying_key_from_hex(text)) {
    fuzz::check(key->to_hex() == lowercase(text), "a verifying key writes another text", text);
  }
  return 0;
}
