// Shared by the fuzz targets. A broken property aborts with a message so
// that libFuzzer keeps the input as a crash; inputs that a parser refuses
// with ZelkError are the normal case, while any other exception escaping a
// parser is a fault (the Python layer would report it as an internal
// failure) and reaches libFuzzer as an uncaught exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace zelk::fuzz {

// Writes a detail whole: control bytes other than line feeds and tabs are
// shown as \xNN, so that a NUL does not end it and a carriage return does
// not hide what came before it.
inline void print_detail(std::string_view detail) {
  std::fputs("  ", stderr);
  for (const char c : detail) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\n' && c != '\t') {
      std::fprintf(stderr, "\\x%02x", byte);
    } else {
      std::fputc(c, stderr);
    }
  }
  std::fputc('\n', stderr);
}

[[noreturn]] inline void fail(std::string_view property, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()), property.data());
  if (!detail.empty()) print_detail(detail);
  std::abort();
}

inline void check(bool holds, std::string_view property, std::string_view detail = {}) {
  if (!holds) fail(property, detail);
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The result of `parse`, or nothing when it refuses the input with ZelkError.
template <class Parse>
auto parsed_or_nothing(Parse&& parse) -> std::optional<decltype(parse())> {
  try {
    return parse();
  } catch (const ZelkError&) {
    return std::nullopt;
  }
}

// What our own writers produce must always read back: a refusal here is a
// broken property, reported with the output that was refused.
template <class Parse>
auto must_reparse(std::string_view written, Parse&& parse) -> decltype(parse()) {
  try {
    return parse();
  } catch (const ZelkError& error) {
    fail(std::string("our own output does not read back: ") + error.what(), written);
  }
}

// A JSON record that reads from `text` writes compact JSON that reads back
// to an equal record writing the very same bytes.
template <class Record>
void check_json_record(std::string_view text) {
  const auto first = parsed_or_nothing([&] { return json::parse_record<Record>(text); });
  if (!first) return;
  const std::string once = json::write_compact(first->to_json());
  const Record second = must_reparse(once, [&] { return json::parse_record<Record>(once); });
  check(second == *first, "record read back differs", once);
  check(json::write_compact(second.to_json()) == once, "record writes differently the second time", once);
}

// The same for a TOML record, given how it writes and how it reads.
template <class Read, class Write>
void check_toml_record(std::string_view text, Read&& read, Write&& write) {
  const auto first = parsed_or_nothing([&] { return read(text); });
  if (!first) return;
  const std::string once = write(*first);
  const auto second = must_reparse(once, [&] { return read(once); });
  check(second == *first, "record read back differs", once);
  check(write(second) == once, "record writes differently the second time", once);
}

}  // namespace zelk::fuzz
