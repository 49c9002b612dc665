// A record's stored members declared once, in their stored order, for both
// directions: to_json writes them in that order, from_json reads them in it
// (so a damaged record reports the first bad member, as a reader written by
// hand would), and a record that refuses unknown keys refuses every key the
// declaration does not name. A record whose form has more to it than its
// members (a list made one element at a time, a map, a constant, a member
// checked against more than its type) writes and reads it by hand instead.
//
//   const auto kFields = json::Fields(json::field("path", &Moved::path),
//                                     json::field("to", &Moved::to, json::Stored::OmitWhenEmpty));
//   json::Value Moved::to_json() const { return kFields.write(*this); }
//   Moved Moved::from_json(const json::Value& v) { return kFields.read(v, json::UnknownKeys::Ignore); }
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/json_scan.hpp"
#include "core/base/time.hpp"

namespace zelk::json {

// How a member stands in the stored form. An optional is written as null
// when empty unless it is left out, and reads as empty from null (under
// Always its key is required all the same); any other member's null is a
// type error.
enum class Stored : std::uint8_t {
  Always,             // written always; a record without the key is refused
  NullWhenEmpty,      // an optional, written always; a record without the key reads it empty
  OmitWhenEmpty,      // an optional, left out when empty; a record without the key reads it empty
  OmitWhenDefault,    // left out while it holds a default-made record's value, which the absent key reads as
  DefaultWhenAbsent,  // written always; a record without the key reads a default-made record's value
};

template <class Record, class T>
struct Field {
  std::string_view key;
  T Record::*member;
  Stored stored = Stored::Always;
  // An enumeration's stored words, in the order of its values.
  std::span<const std::string_view> words = {};
  // How the member is read where its type does not say; none where it does.
  T (*decode)(const Value&) = nullptr;
};

template <class Record, class T>
constexpr Field<Record, T> field(std::string_view key, T Record::*member, Stored stored = Stored::Always) {
  static_assert(!std::is_enum_v<T>, "an enumeration is stored by its words: word_field");
  return {key, member, stored};
}

// An enumeration member stored as one of `words`, indexed by its value.
template <class Record, class T>
constexpr Field<Record, T> word_field(std::string_view key, T Record::*member, std::span<const std::string_view> words,
                                      Stored stored = Stored::Always) {
  static_assert(std::is_enum_v<T>);
  return {key, member, stored, words};
}

// The same with the words a record keeps as a list; the list must outlive
// the field, so a list made for the call is refused.
template <class Record, class T>
constexpr Field<Record, T> word_field(std::string_view key, T Record::*member,
                                      const std::initializer_list<std::string_view>& words,
                                      Stored stored = Stored::Always) {
  return word_field(key, member, std::span<const std::string_view>(words.begin(), words.size()), stored);
}
template <class Record, class T>
Field<Record, T> word_field(std::string_view, T Record::*, std::initializer_list<std::string_view>&&,
                            Stored = Stored::Always) = delete;

// A member read by `decode` (a value read more leniently than its type
// says, say), written by its type.
template <class Record, class T>
constexpr Field<Record, T> decoded_field(std::string_view key, T Record::*member, T (*decode)(const Value&)) {
  return {key, member, Stored::Always, {}, decode};
}

namespace fields_detail {

template <class T>
struct Optional : std::false_type {};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
  using type = T;
};

template <class T>
struct RecordList : std::false_type {};
template <class R>
  requires requires(const R& r, const Value& v) {
    r.to_json();
    R::from_json(v);
  }
struct RecordList<std::vector<R>> : std::true_type {};

template <class T>
Value encode(const T& value, std::span<const std::string_view> words) {
  if constexpr (std::is_enum_v<T>) {
    return Value(words[static_cast<std::size_t>(value)]);
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return Value(value.to_rfc3339());
  } else if constexpr (RecordList<T>::value) {
    return array_of(value);
  } else if constexpr (requires { value.to_json(); }) {
    return value.to_json();
  } else {
    return Value(value);
  }
}

// The types ObjectReader::decode reads.
template <class T>
concept ReadByType = std::is_arithmetic_v<T> || std::is_same_v<T, std::string> || std::is_same_v<T, Timestamp> ||
                     std::is_same_v<T, std::vector<std::string>> || requires(const Value& v) { T::from_json(v); };

template <class T>
T decode(const Value& value, std::string_view key, std::span<const std::string_view> words,
         T (*custom)(const Value&)) {
  if constexpr (!std::is_enum_v<T> && !RecordList<T>::value && !ReadByType<T>) {
    return custom(value);  // a member its type does not read is declared with its decode
  } else {
    if (custom != nullptr) return custom(value);
    if constexpr (std::is_enum_v<T>) {
      return static_cast<T>(decode_variant(value, words));
    } else if constexpr (RecordList<T>::value) {
      T records;
      for (const Value& element : decode_array(value)) records.push_back(T::value_type::from_json(element));
      return records;
    } else {
      return ObjectReader::decode<T>(value, key);
    }
  }
}

// A plain string's bytes from `in`.
inline bool scan_plain(Scan& in, std::string& out) {
  Scan::Text text;
  if (!in.string(text) || !text.plain()) return false;
  out.assign(text.bytes);
  return true;
}

// A record type that scans its own object (R::scan_from(in, record), as
// Fields::scan_object reads one).
template <class R>
concept ScansItself = requires(Scan& in, R& record) {
  { R::scan_from(in, record) } -> std::same_as<bool>;
};
template <class T>
struct ScannedList : std::false_type {};
template <ScansItself R>
struct ScannedList<std::vector<R>> : std::true_type {};

// A list from `in`, each item read by `item`.
template <class T, class Item>
bool scan_list(Scan& in, std::vector<T>& out, Item item) {
  if (!in.consume('[')) return false;
  Scan closed = in;
  if (closed.consume(']')) {
    in = closed;
    return true;
  }
  do {
    if (!item(in, out.emplace_back())) return false;
  } while (in.consume(','));
  return in.consume(']');
}

// A value of the types Fields::scan reads; false for any other type.
template <class T>
bool scan_value(Scan& in, std::span<const std::string_view> words, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return scan_plain(in, out);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return scan_list(in, out, scan_plain);
  } else if constexpr (ScannedList<T>::value) {
    return scan_list(in, out, [](Scan& at, typename T::value_type& record) {
      return T::value_type::scan_from(at, record);
    });
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    std::string text;
    if (!scan_plain(in, text)) return false;
    std::optional<Timestamp> parsed = Timestamp::parse_rfc3339(text);
    if (!parsed) return false;
    out = *parsed;
    return true;
  } else if constexpr (std::is_enum_v<T>) {
    std::string word;
    if (!scan_plain(in, word)) return false;
    const auto found = std::find(words.begin(), words.end(), word);
    if (found == words.end()) return false;
    out = static_cast<T>(found - words.begin());
    return true;
  } else {
    return false;
  }
}

}  // namespace fields_detail

template <class Record, class... T>
class Fields {
 public:
  constexpr explicit Fields(Field<Record, T>... fields) : fields_(fields...), keys_{fields.key...} {}

  Value write(const Record& record) const {
    Value out = Value::object();
    std::apply([&](const auto&... field) { (put(out, record, field), ...); }, fields_);
    return out;
  }

  Record read(const Value& value, UnknownKeys unknown) const {
    const ObjectReader reader(value, unknown, std::span<const std::string_view>(keys_));
    Record record{};
    std::apply([&](const auto&... field) { (take(reader, record, field), ...); }, fields_);
    return record;
  }

  // The record in `text` read directly (json_scan.hpp) when the text is a
  // record as write() lays it out: its members in their order, each string
  // plain, no null, every member a string, a list of strings, a time, an
  // enumeration's word or a list of records that scan themselves; none for
  // anything else, which the strict reader then reads and judges. What it
  // gives is what the strict reader gives.
  std::optional<Record> scan(std::string_view text) const {
    Scan in(text);
    Record record{};
    if (!scan_object(in, record) || !in.at_end()) return std::nullopt;
    return record;
  }

  // The same for the object that comes next in `in`, which moves past it.
  bool scan_object(Scan& in, Record& record) const {
    bool first = true;
    if (!in.consume('{')) return false;
    const bool read = std::apply([&](const auto&... field) { return (scan_member(in, first, record, field) && ...); },
                                 fields_);
    return read && in.consume('}');
  }

 private:
  static const Record& made() {
    static const Record record{};
    return record;
  }

  template <class M>
  static void put(Value& out, const Record& record, const Field<Record, M>& field) {
    const M& value = record.*field.member;
    if constexpr (fields_detail::Optional<M>::value) {
      if (value) {
        out[std::string(field.key)] = fields_detail::encode(*value, field.words);
      } else if (field.stored != Stored::OmitWhenEmpty) {
        out[std::string(field.key)] = nullptr;
      }
    } else if (field.stored != Stored::OmitWhenDefault || !(value == made().*field.member)) {
      out[std::string(field.key)] = fields_detail::encode(value, field.words);
    }
  }

  template <class M>
  static void take(const ObjectReader& reader, Record& record, const Field<Record, M>& field) {
    M& member = record.*field.member;
    if constexpr (fields_detail::Optional<M>::value) {
      using Inner = typename fields_detail::Optional<M>::type;
      const Value* value = field.stored == Stored::Always ? &reader.require(field.key) : reader.find(field.key);
      if (value == nullptr || value->is_null()) {
        member.reset();
      } else {
        member = fields_detail::decode<Inner>(*value, field.key, field.words, nullptr);
      }
    } else if (field.stored == Stored::Always) {
      member = fields_detail::decode<M>(reader.require(field.key), field.key, field.words, field.decode);
    } else if (const Value* value = reader.find(field.key)) {
      member = fields_detail::decode<M>(*value, field.key, field.words, field.decode);
    }
  }

  // The member `field` from `in` when its key comes next; a member left
  // out reads as the strict reader reads it, where the key may be absent.
  template <class M>
  static bool scan_member(Scan& in, bool& first, Record& record, const Field<Record, M>& field) {
    Scan at = in;
    if ((first || at.consume(',')) && at.key(field.key)) {
      in = at;
      first = false;
      if constexpr (fields_detail::Optional<M>::value) {
        typename fields_detail::Optional<M>::type value{};
        if (!fields_detail::scan_value(in, field.words, value)) return false;
        record.*field.member = std::move(value);
        return true;
      } else {
        return field.decode == nullptr && fields_detail::scan_value(in, field.words, record.*field.member);
      }
    }
    // Absent: an optional or a default-made record's value; a member the
    // record fills some other way when absent is left to the strict reader.
    return field.stored == Stored::OmitWhenEmpty || field.stored == Stored::NullWhenEmpty ||
           field.stored == Stored::OmitWhenDefault;
  }

  std::tuple<Field<Record, T>...> fields_;
  std::array<std::string_view, sizeof...(T)> keys_;
};

template <class Record, class... T>
Fields(Field<Record, T>...) -> Fields<Record, T...>;

}  // namespace zelk::json
