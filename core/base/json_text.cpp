#include "core/base/json_text.hpp"

#include <charconv>

namespace zelk::json {
namespace {

constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(escape, sizeof escape);
    }
  }
}

template <class Int>
void append_decimal(std::string& out, Int n) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, result.ptr);
}

}  // namespace

// Copies runs of plain bytes in one append; bytes >= 0x80 are plain, so text
// that is not valid UTF-8 passes through as it is.
void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!needs_escape(c)) continue;
    out.append(s.data() + run_start, i - run_start);
    append_escape(out, c);
    run_start = i + 1;
  }
  out.append(s.data() + run_start, s.size() - run_start);
  out.push_back('"');
}

void append_integer(std::string& out, std::uint64_t n) { append_decimal(out, n); }
void append_integer(std::string& out, std::int64_t n) { append_decimal(out, n); }

void TextWriter::key(std::string_view name) {
  separate();
  append_string(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void TextWriter::string(std::string_view s) {
  separate();
  append_string(out_, s);
}

void TextWriter::number(std::uint64_t n) {
  separate();
  append_integer(out_, n);
}

void TextWriter::number(std::int64_t n) {
  separate();
  append_integer(out_, n);
}

void TextWriter::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
}

void TextWriter::null() {
  separate();
  out_ += "null";
}

// A key and its value are one item: the value follows the key directly.
// Any other item inside a container follows a comma when another came
// before it, and starts a line of its own in the pretty layout.
void TextWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (after_item_) out_.push_back(',');
  after_item_ = true;
  if (depth_ > 0) line_break();
}

void TextWriter::line_break() {
  if (!pretty_) return;
  out_.push_back('\n');
  out_.append(2 * depth_, ' ');
}

void TextWriter::open(char bracket) {
  separate();
  out_.push_back(bracket);
  ++depth_;
  after_item_ = false;
}

// An empty container closes right after it opens ("{}", "[]"); one with
// items closes on a line of its own at its opening's indent.
void TextWriter::close(char bracket) {
  --depth_;
  if (after_item_) line_break();
  out_.push_back(bracket);
  after_item_ = true;
}

}  // namespace zelk::json
