// Compact JSON text written value by value, without building values first:
// the same bytes the JSON writer (core/base/json) gives for the same values,
// for a large record that only needs its text. This header stays free of
// the JSON value type, so that the records that write through it do not
// pull it in.
#pragma once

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

// Appends compact JSON to `out` as it is called: begin/end of objects and
// arrays, an object's key before each of its values, scalars. It places
// the commas; the caller gives a well-formed sequence (a key only inside an
// object, before each value there). json::ValueBuilder takes the same
// calls, so a record writes its members once for both.
class TextWriter {
 public:
  explicit TextWriter(std::string& out) : out_(out) {}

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
  void separate();  // the comma before an item that follows another
  void open(char bracket);
  void close(char bracket);

  std::string& out_;
  bool after_item_ = false;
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
