// JSON text written value by value, without building values first: the
// same bytes the JSON writer (core/base/json) gives for the same values, in
// either of its layouts, for a large record that only needs its text. This header stays free of
// the JSON value type, so that the records that write through it do not
// pull it in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::json {

// A JSON string: quoted, with '"', '\\' and bytes below U+0020 escaped
// ("\b \t \n \f \r", others "\u00xx") and every other byte as it stands, so
// text that is not valid UTF-8 passes through.
void append_string(std::string& out, std::string_view s);
// The length of the longest start of `s` that a JSON string holds as it
// stands: no quote, backslash or byte below U+0020.
std::size_t plain_prefix(std::string_view s);
void append_integer(std::string& out, std::uint64_t n);
void append_integer(std::string& out, std::int64_t n);

// Appends JSON to `out` as it is called: begin/end of objects and arrays,
// an object's key before each of its values, scalars. It places the commas
// (and in the pretty layout the line breaks and the two-space indents); the
// caller gives a well-formed sequence (a key only inside an object, before
// each value there). json::ValueBuilder takes the same calls, so a record
// writes its members once for both.
class TextWriter {
 public:
  enum class Layout { Compact, Pretty };

  explicit TextWriter(std::string& out, Layout layout = Layout::Compact)
      : out_(out), pretty_(layout == Layout::Pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);

  void string(std::string_view s);
  void number(std::uint64_t n);
  void number(std::int64_t n);
  void boolean(bool b);
  void null();

 private:
  void separate();  // what goes before an item: a comma after another, a line break
  void line_break();
  void open(char bracket);
  void close(char bracket);

  std::string& out_;
  const bool pretty_;
  std::size_t depth_ = 0;    // containers open
  bool after_item_ = false;  // the open container holds an item already
  bool after_key_ = false;   // the next item is the value of a key just written
};

// Each call is a few appends, written here so that a large record's
// writer (the index of every tracked file) pays no call for each.
inline void TextWriter::key(std::string_view name) {
  separate();
  append_string(out_, name);
  if (pretty_) {
    out_.append(": ", 2);
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
}

inline void TextWriter::string(std::string_view s) {
  separate();
  append_string(out_, s);
}

inline void TextWriter::number(std::uint64_t n) {
  separate();
  append_integer(out_, n);
}

inline void TextWriter::number(std::int64_t n) {
  separate();
  append_integer(out_, n);
}

inline void TextWriter::boolean(bool b) {
  separate();
  out_.append(b ? std::string_view("true") : std::string_view("false"));
}

inline void TextWriter::null() {
  separate();
  out_.append("null", 4);
}

// A key and its value are one item: the value follows the key directly.
// Any other item inside a container follows a comma when another came
// before it, and starts a line of its own in the pretty layout.
inline void TextWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (after_item_) out_.push_back(',');
  after_item_ = true;
  if (depth_ > 0) line_break();
}

inline void TextWriter::line_break() {
  if (!pretty_) return;
  // One append for the common depths; deeper ones add the rest.
  constexpr std::string_view kIndented = "\n                              ";
  const std::size_t width = 2 * depth_;
  const std::size_t first = std::min(width, kIndented.size() - 1);
  out_.append(kIndented.data(), 1 + first);
  if (width > first) out_.append(width - first, ' ');
}

inline void TextWriter::open(char bracket) {
  separate();
  out_.push_back(bracket);
  ++depth_;
  after_item_ = false;
}

// An empty container closes right after it opens ("{}", "[]"); one with
// items closes on a line of its own at its opening's indent.
inline void TextWriter::close(char bracket) {
  --depth_;
  if (after_item_) line_break();
  out_.push_back(bracket);
  after_item_ = true;
}

// An optional number as itself, or null, to either kind of output.
template <class Out>
void number_or_null(Out& out, const std::optional<std::uint64_t>& n) {
  if (n) {
    out.number(*n);
  } else {
    out.null();
  }
}

// The records of a list as one array, each through its own write_json().
template <class Out, class Record>
void write_array(Out& out, const std::vector<Record>& records) {
  out.begin_array();
  for (const Record& record : records) record.write_json(out);
  out.end_array();
}

// The compact text of a record that writes itself through write_json().
template <class Record>
std::string compact_text(const Record& record) {
  std::string out;
  TextWriter writer(out);
  record.write_json(writer);
  return out;
}

}  // namespace zelk::json
