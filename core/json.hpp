// Canonical JSON writing and strict JSON reading for every record.
//
// Writing: one writer whose bytes decide ids and hashes. It escapes only '"',
// '\\' and characters below U+0020, passes every other byte through (invalid
// UTF-8 included, never throwing), writes floats in shortest round-trip form
// with ".0" kept on whole values, and has a compact and a pretty (two-space)
// layout with "[]"/"{}" for empty containers and no final line feed.
//
// Reading: parse_strict() refuses a key given twice ("duplicate field `k`")
// and keeps integers apart from floats; ObjectReader then reads one record's
// fields with range-checked integers and "missing field `k`"-style messages.
// Every failure is thrown as ZelkError::Json.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time.hpp"

namespace zelk::json {

using Value = nlohmann::ordered_json;

std::string write_compact(const Value& value);
std::string write_pretty(const Value& value);

// Parses JSON text; throws ZelkError::Json on a syntax error or a repeated key.
Value parse_strict(std::string_view text);

enum class UnknownKeys { Refuse, Ignore };

// Typed access to the fields of one JSON object. Construction checks that
// the value is an object and, with UnknownKeys::Refuse, that every key is one
// of `known` ("unknown field `k`, expected one of `a`, `b`").
class ObjectReader {
 public:
  ObjectReader(const Value& value, UnknownKeys policy, std::initializer_list<std::string_view> known);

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

  template <class T>
  static T decode(const Value& value, std::string_view key);

 private:
  const Value& value_;
};

// Decoders used by ObjectReader::get and for list elements. Each throws
// ZelkError::Json ("invalid type: ..., expected ...", "invalid value: ...").
std::string decode_string(const Value& v);
bool decode_bool(const Value& v);
std::uint64_t decode_u64(const Value& v);
std::uint32_t decode_u32(const Value& v);
std::int64_t decode_i64(const Value& v);
std::int32_t decode_i32(const Value& v);
double decode_f64(const Value& v);
Timestamp decode_timestamp(const Value& v);
std::vector<std::string> decode_string_list(const Value& v);
// An array's elements, or a type error.
const Value::array_t& decode_array(const Value& v);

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

// Reads a whole record from JSON text: T::from_json(parse_strict(text)).
template <class T>
T parse_record(std::string_view text) {
  return T::from_json(parse_strict(text));
}

}  // namespace zelk::json
