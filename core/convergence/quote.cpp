#include "core/convergence/quote.hpp"

#include <fmt/format.h>

#include <iterator>

#include "core/base/text.hpp"

namespace zelk::convergence {

std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Decoded d = text::decode_next(text, pos);
    pos += d.length;
    switch (d.scalar) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      default:
        if (text::is_printable(d.scalar)) {
          text::append_utf8(out, d.scalar);
        } else {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(d.scalar));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace zelk::convergence
