// Hexadecimal text: written lowercase, two digits a byte, no prefix or
// separator; read in either case.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::hex {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);
// nullopt for an odd length or a character that is not a hex digit.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);
// True when every character is a lowercase hex digit (the empty text included).
bool is_lower_hex(std::string_view text);

}  // namespace zelk::hex
