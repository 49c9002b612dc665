/*
 * Appends TOML text to one buffer in call order. table writes a header, with a blank line before
 * it when text already exists, and each value method writes one "key = value" line under the
 * latest header. Keys pass through key_text, which leaves a key bare when it can be and quotes it
 * otherwise. Strings pass through quote, which replaces invalid UTF-8 and escapes quotes,
 * backslashes and control characters. Callers chain the calls and read str() at the end.
 */
#include "core/base/toml_writer.hpp"

#include "core/base/text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace zelk {

std::string TomlWriter::quote(std::string_view value) {
  // A TOML document must be valid UTF-8: one stray byte would make the whole
  // file unreadable, so invalid sequences are written as U+FFFD instead.
  const std::string valid = text::lossy_utf8(value);
  std::string out = "\"";
  for (unsigned char c : valid) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string TomlWriter::key_text(std::string_view key) {
  // An empty key can never be bare, so it is written as the quoted empty string.
  bool bare = !key.empty();
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-';
    bare = bare && ok;
  }
  return bare ? std::string(key) : quote(key);
}

TomlWriter& TomlWriter::table(std::string_view name) {
  // Only a header that follows earlier text gets the blank line, so output never begins with one.
  if (!out_.empty()) out_ += '\n';
  out_ += '[' + key_text(name) + "]\n";
  return *this;
}

void TomlWriter::begin_key(std::string_view key) { out_ += key_text(key) + " = "; }

TomlWriter& TomlWriter::string(std::string_view key, std::string_view value) {
  begin_key(key);
  out_ += quote(value) + '\n';
  return *this;
}

TomlWriter& TomlWriter::integer(std::string_view key, std::int64_t value) {
  begin_key(key);
  out_ += std::to_string(value) + '\n';
  return *this;
}

TomlWriter& TomlWriter::boolean(std::string_view key, bool value) {
  begin_key(key);
  out_ += value ? "true\n" : "false\n";
  return *this;
}

TomlWriter& TomlWriter::floating(std::string_view key, double value) {
  begin_key(key);
  if (std::isnan(value)) {
    out_ += "nan\n";
  } else if (std::isinf(value)) {
    out_ += value > 0 ? "inf\n" : "-inf\n";
  } else {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, end);
    // TOML floats need a fraction or an exponent.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    out_ += text + '\n';
  }
  return *this;
}

TomlWriter& TomlWriter::string_array(std::string_view key, const std::vector<std::string>& values) {
  begin_key(key);
  out_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out_ += ", ";
    out_ += quote(values[i]);
  }
  out_ += "]\n";
  return *this;
}

}  // namespace zelk
