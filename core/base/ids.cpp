#include "core/base/ids.hpp"

#include <string>

#include "core/base/error.hpp"
#include "core/base/hex.hpp"
#include "core/base/text.hpp"

namespace zelk::ids {
namespace {

constexpr std::size_t kSealIdLength = 64;
constexpr std::size_t kShortIdLength = 12;

// Unicode general category Cc: C0 controls, DEL and the C1 controls.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

bool has_forbidden_character(std::string_view id) {
  for (std::size_t pos = 0; pos < id.size();) {
    const text::Decoded d = text::decode_next(id, pos);
    // An invalid byte decodes as U+FFFD, which is harmless in a file name.
    if (d.scalar == U'/' || d.scalar == U'\\' || is_control(d.scalar)) return true;
    pos += d.length;
  }
  return false;
}

}  // namespace

bool is_path_component(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && !has_forbidden_character(id);
}

void check_path_component(std::string_view id) {
  if (!is_path_component(id)) throw ZelkError(ErrorKind::PathTraversal, std::string(id));
}

bool is_full_seal_id(std::string_view id) { return id.size() == kSealIdLength && hex::is_lower_hex(id); }

bool is_seal_query(std::string_view query) { return hex::is_lower_hex(query); }

std::string short_id(std::string_view id) { return std::string(id.substr(0, kShortIdLength)); }

}  // namespace zelk::ids
