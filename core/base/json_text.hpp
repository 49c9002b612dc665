// JSON text written value by value, without building values first: the
// same bytes the JSON writer (core/base/json) gives for the same values, in
// either of its layouts, for a large record that only needs its text. This header stays free of
// the JSON value type, so that the records that write through it do not
// pull it in.
#pragma once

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
