// Canonical JSON writing and strict JSON reading for every record.
//
// Writing: one writer whose bytes decide ids and hashes. It escapes only '"',
// '\\' and characters below U+0020, passes every other byte through (invalid
// UTF-8 included, never throwing), writes floats in shortest round-trip form
// with ".0" kept on whole values (NaN and infinities as null), and has a
// compact and a pretty (two-space) layout with "[]"/"{}" for empty containers
// and no final line feed.
//
// Reading: parse_strict() refuses a key given twice ("duplicate field `k`")
// and keeps integers apart from floats; ObjectReader then reads one record's
// fields with range-checked integers and "missing field `k`"-style messages.
// Every failure is thrown as ZelkError::Json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.hpp"
#include "core/base/json_fwd.hpp"
#include "core/base/time.hpp"

namespace zelk::json {

// A binary value has no JSON text; writing one is a programming error
// (std::logic_error). Every other value writes.
std::string write_compact(const Value& value);
std::string write_pretty(const Value& value);

// How the writer spells a float that JSON has no number for: the canonical
// text writes null; a reader that also takes NaN, Infinity and -Infinity
// (Python's json module does) can be given the value itself.
enum class NonFinite { Null, Literals };

// Appends the compact text of `value` to `out`, so that many values can be
// joined into one text without a copy each.
void append_compact(std::string& out, const Value& value, NonFinite non_finite = NonFinite::Null);

// An object one of whose members is an array made one element at a time:
// `shell` holds every member in its place, the member `array_key` with a
// placeholder, and the text gives that member the `array_size` values that
// `element(i)` makes, each written and dropped before the next is made. A
// record with a list that can be long (a seal's changes) is written this
// way, so that the list is never held whole as values. `element` may refer
// to the record, which must then outlive the object.
struct StreamedObject {
  Value shell;
  std::string array_key;
  std::size_t array_size = 0;
  std::function<Value(std::size_t)> element;
};

// The same texts as write_compact, write_pretty and append_compact give for
// materialize(object), each made in one allocation of its exact length (the
// elements are made twice: once to measure, once to write). A shell that is
// not an object or lacks the array's member is a programming error
// (std::logic_error).
std::string write_compact(const StreamedObject& object);
std::string write_pretty(const StreamedObject& object);
void append_compact(std::string& out, const StreamedObject& object, NonFinite non_finite = NonFinite::Null);
// The compact text handed to `sink` in consecutive pieces of about 64 KiB,
// for a digest of a text that is never needed whole.
using TextSink = std::function<void(std::string_view piece)>;
void write_compact(const StreamedObject& object, const TextSink& sink);
// The object as one value, its array made whole.
Value materialize(StreamedObject object);

// Builds one value from the calls json::TextWriter takes (core/base/
// json_text), so that a record writing its members through either gets the
// same keys, order and nulls as value and as text. The calls must form one
// well-formed value; take() then hands it over.
class ValueBuilder {
 public:
  void begin_object() { open(Value::object()); }
  void end_object() { open_.pop_back(); }
  void begin_array() { open(Value::array()); }
  void end_array() { open_.pop_back(); }
  void key(std::string_view name) { key_ = name; }

  void string(std::string_view s) { place(Value(s)); }
  void number(std::uint64_t n) { place(Value(n)); }
  void number(std::int64_t n) { place(Value(n)); }
  void boolean(bool b) { place(Value(b)); }
  void null() { place(Value(nullptr)); }

  Value take() { return std::move(root_); }

 private:
  Value& place(Value v);
  void open(Value container) { open_.push_back(&place(std::move(container))); }

  Value root_;
  std::vector<Value*> open_;  // the containers being filled, innermost last
  std::string key_;           // the key of an open object's next member
};

// Containers nested deeper than this are refused by parse_strict, so that a
// hostile file cannot exhaust the stack of the recursive code that walks
// values (the writer, record readers, the Python converter).
inline constexpr std::size_t kMaxDepth = 128;

// Parses one JSON text (UTF-8, nothing but whitespace after the value).
// Throws ZelkError::Json on a syntax error, a repeated key in any object, or
// nesting deeper than kMaxDepth. Integer literals stay integers (signed when
// negative, else unsigned); one too large for 64 bits becomes a float, which
// no integer field accepts.
Value parse_strict(std::string_view text);

// The text of a syntax error from nlohmann's parser (`what()` of its
// exception) without its "[json.exception...]" prefix, as valid UTF-8; for
// readers that drive nlohmann's SAX interface themselves.
std::string syntax_error_text(const std::string& what);

enum class UnknownKeys { Refuse, Ignore };

// Typed access to the fields of one JSON object. Construction checks that
// the value is an object ("invalid type: ..., expected a map") and, with
// UnknownKeys::Refuse, that every key is one of `known` ("unknown field `k`,
// expected one of `a`, `b`"). The reader refers to `value`, which must
// outlive it.
class ObjectReader {
 public:
  ObjectReader(const Value& value, UnknownKeys policy, std::span<const std::string_view> known);
  ObjectReader(const Value& value, UnknownKeys policy, std::initializer_list<std::string_view> known)
      : ObjectReader(value, policy, std::span<const std::string_view>(known.begin(), known.size())) {}
  ObjectReader(Value&&, UnknownKeys, std::span<const std::string_view>) = delete;
  ObjectReader(Value&&, UnknownKeys, std::initializer_list<std::string_view>) = delete;

  bool has(std::string_view key) const;  // present, also when null
  const Value* find(std::string_view key) const;
  // Throws "missing field `key`" when absent.
  const Value& require(std::string_view key) const;

  // Required field of type T; null is a type error.
  template <class T>
  T get(std::string_view key) const {
    return decode<T>(require(key), key);
  }
  // Absent or null gives nullopt.
  template <class T>
  std::optional<T> get_optional(std::string_view key) const {
    const Value* v = find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return decode<T>(*v, key);
  }
  // Absent gives the fallback; null is a type error like any other.
  template <class T>
  T get_or(std::string_view key, T fallback) const {
    const Value* v = find(key);
    return v == nullptr ? std::move(fallback) : decode<T>(*v, key);
  }

  // Decodes one value as T (the key is the field's name; messages do not
  // repeat it).
  template <class T>
  static T decode(const Value& value, std::string_view key);

 private:
  const Value& value_;
};

// Decoders used by ObjectReader::get and for list elements. Each throws
// ZelkError::Json ("invalid type: ..., expected ...", "invalid value: ...").
// Integer decoders refuse floats; decode_f64 accepts integers too.
std::string decode_string(const Value& v);
bool decode_bool(const Value& v);
std::uint64_t decode_u64(const Value& v);
std::uint32_t decode_u32(const Value& v);
std::int64_t decode_i64(const Value& v);
std::int32_t decode_i32(const Value& v);
double decode_f64(const Value& v);
Timestamp decode_timestamp(const Value& v);
std::vector<std::string> decode_string_list(const Value& v);
// A two-element list of strings, such as a [path, object id] pair.
std::pair<std::string, std::string> decode_string_pair(const Value& v);
// An array's elements, or a type error.
const Value::array_t& decode_array(const Value& v);
// The index of v's string in `variants`, for enumerations written as
// strings (a record casts it to its enum); anything else fails with
// "unknown variant `x`, expected one of `a`, `b`".
std::size_t decode_variant(const Value& v, std::span<const std::string_view> variants);
inline std::size_t decode_variant(const Value& v, std::initializer_list<std::string_view> variants) {
  return decode_variant(v, std::span<const std::string_view>(variants.begin(), variants.size()));
}

// The errors of the decoders, for records that check more than a type:
// "invalid type: <v described>, expected <expected>" and
// "invalid value: <v described>, expected <expected>".
ZelkError invalid_type(const Value& found, std::string_view expected);
ZelkError invalid_value(const Value& found, std::string_view expected);

template <class T>
T ObjectReader::decode(const Value& value, std::string_view) {
  if constexpr (std::is_same_v<T, std::string>) return decode_string(value);
  else if constexpr (std::is_same_v<T, bool>) return decode_bool(value);
  else if constexpr (std::is_same_v<T, std::uint64_t>) return decode_u64(value);
  else if constexpr (std::is_same_v<T, std::uint32_t>) return decode_u32(value);
  else if constexpr (std::is_same_v<T, std::int64_t>) return decode_i64(value);
  else if constexpr (std::is_same_v<T, std::int32_t>) return decode_i32(value);
  else if constexpr (std::is_same_v<T, double>) return decode_f64(value);
  else if constexpr (std::is_same_v<T, Timestamp>) return decode_timestamp(value);
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) return decode_string_list(value);
  else return T::from_json(value);  // a nested record
}

// Writes `key` only when the optional holds a value: records leave absent
// optional fields out of their serialized form.
template <class T>
void put_if_present(Value& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}
inline void put_if_present(Value& out, const char* key, const std::optional<Timestamp>& value) {
  if (value) out[key] = value->to_rfc3339();
}

// The records of a list as one array, each through its own to_json().
template <class Record>
Value array_of(const std::vector<Record>& records) {
  Value out = Value::array();
  for (const Record& record : records) out.push_back(record.to_json());
  return out;
}

// Reads a whole record from JSON text: T::from_json(parse_strict(text)).
template <class T>
T parse_record(std::string_view text) {
  return T::from_json(parse_strict(text));
}

}  // namespace zelk::json
