#include "core/base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "core/base/json_text.hpp"
#include "core/base/text.hpp"

namespace zelk::json {
namespace {

// ---- writing ---------------------------------------------------------------

// The spelling of a float JSON has no number for.
const char* non_finite_text(double d, NonFinite non_finite) {
  if (non_finite == NonFinite::Null) return "null";
  if (std::isnan(d)) return "NaN";
  return d < 0 ? "-Infinity" : "Infinity";
}

// Shortest text that reads back as the same double; a float must still read
// back as a float, so a text without fraction or exponent gets ".0".
void append_float(std::string& out, double d, NonFinite non_finite) {
  if (!std::isfinite(d)) {
    out += non_finite_text(d, non_finite);
    return;
  }
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, d);
  const std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// Appends to a text it is given, so that many values can be joined into
// one text without a copy each.
class Writer {
 public:
  Writer(std::string& out, bool pretty, NonFinite non_finite) : out_(out), pretty_(pretty), non_finite_(non_finite) {}
  // With a sink, a streamed array's text is handed on in pieces of about
  // kPieceSize as its elements are written; the rest stays in `out`.
  Writer(std::string& out, bool pretty, NonFinite non_finite, const TextSink& sink)
      : out_(out), pretty_(pretty), non_finite_(non_finite), sink_(&sink) {}

  void write(const Value& v, std::size_t depth) {
    switch (v.type()) {
      case Value::value_t::null: out_ += "null"; return;
      case Value::value_t::boolean: out_ += v.get_ref<const Value::boolean_t&>() ? "true" : "false"; return;
      case Value::value_t::number_integer: append_integer(out_, v.get_ref<const Value::number_integer_t&>()); return;
      case Value::value_t::number_unsigned: append_integer(out_, v.get_ref<const Value::number_unsigned_t&>()); return;
      case Value::value_t::number_float:
        append_float(out_, v.get_ref<const Value::number_float_t&>(), non_finite_);
        return;
      case Value::value_t::string: append_string(out_, v.get_ref<const Value::string_t&>()); return;
      case Value::value_t::array: {
        const Value::array_t& items = v.get_ref<const Value::array_t&>();
        write_array(items.size(), [&](std::size_t i) -> const Value& { return items[i]; }, depth);
        return;
      }
      case Value::value_t::object: write_object(v.get_ref<const Value::object_t&>(), depth, nullptr); return;
      case Value::value_t::binary:
      case Value::value_t::discarded: break;
    }
    throw std::logic_error("a binary or discarded JSON value has no text");
  }

  void write(const StreamedObject& object) {
    if (!object.shell.is_object() || !object.shell.contains(object.array_key)) {
      throw std::logic_error("a streamed JSON object lacks the member of its array");
    }
    write_object(object.shell.get_ref<const Value::object_t&>(), 0, &object);
  }

 private:
  // `item(i)` gives the i-th element, a reference or a value made for the
  // moment it is written.
  template <class Item>
  void write_array(std::size_t size, const Item& item, std::size_t depth) {
    if (size == 0) {
      out_ += "[]";
      return;
    }
    out_.push_back('[');
    for (std::size_t i = 0; i < size; ++i) {
      if (i > 0) out_.push_back(',');
      line_break(depth + 1);
      write(item(i), depth + 1);
    }
    line_break(depth);
    out_.push_back(']');
  }

  // With `streamed`, its array is written in place of the member it names.
  void write_object(const Value::object_t& members, std::size_t depth, const StreamedObject* streamed) {
    if (members.empty()) {
      out_ += "{}";
      return;
    }
    out_.push_back('{');
    bool first = true;
    for (const auto& [key, value] : members) {
      if (!first) out_.push_back(',');
      first = false;
      line_break(depth + 1);
      append_string(out_, key);
      out_ += pretty_ ? ": " : ":";
      if (streamed != nullptr && key == streamed->array_key) {
        write_array(streamed->array_size, [&](std::size_t i) { return piece_by_piece(streamed->element(i)); },
                    depth + 1);
      } else {
        write(value, depth + 1);
      }
    }
    line_break(depth);
    out_.push_back('}');
  }

  // Hands the text so far to the sink once it has grown past a piece; the
  // element passes through to be written.
  Value piece_by_piece(Value element) {
    if (sink_ != nullptr && out_.size() >= kPieceSize) {
      (*sink_)(out_);
      out_.clear();
    }
    return element;
  }

  static constexpr std::size_t kPieceSize = 64 * 1024;

  // Pretty layout: a new line indented two spaces per level. Compact: nothing.
  void line_break(std::size_t depth) {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(2 * depth, ' ');
  }

  std::string& out_;
  bool pretty_;
  NonFinite non_finite_;
  const TextSink* sink_ = nullptr;
};

// The whole text of `object` in `out` (appended), in one allocation of its
// exact length: a long text grown by doubling would hold nearly twice its
// size at the end and leave the heap scattered.
void append_exactly(std::string& out, const StreamedObject& object, bool pretty, NonFinite non_finite) {
  std::size_t length = 0;
  const TextSink count = [&](std::string_view piece) { length += piece.size(); };
  std::string scratch;
  Writer(scratch, pretty, non_finite, count).write(object);
  out.reserve(out.size() + length + scratch.size());
  Writer(out, pretty, non_finite).write(object);
}

// ---- reading ---------------------------------------------------------------

// "one of `a`, `b`" phrasing shared by unknown fields and unknown variants.
std::string expected_one_of(std::span<const std::string_view> names, std::string_view none) {
  if (names.size() == 0) return std::string(none);
  std::string text = names.size() == 1 ? "expected " : "expected one of ";
  bool first = true;
  for (std::string_view name : names) {
    if (!first) text += ", ";
    first = false;
    text += '`';
    text += name;
    text += '`';
  }
  return text;
}

// Builds the value tree from nlohmann's SAX events. Inserting into an
// ordered map searches it linearly, which makes an index of 100k paths take
// quadratic time; so object members are collected in a plain vector, checked
// for duplicate keys in one sort when the object closes, and moved into a
// map built once at its final size.
class TreeBuilder {
 public:
  explicit TreeBuilder(Value& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  bool number_integer(Value::number_integer_t n) { return put(n); }
  bool number_unsigned(Value::number_unsigned_t n) { return put(n); }
  // An integer literal beyond 64 bits arrives here too: as a float, no
  // integer field accepts it.
  bool number_float(Value::number_float_t d, const Value::string_t&) { return put(d); }
  bool string(Value::string_t& s) { return put(std::move(s)); }
  bool binary(Value::binary_t& b) { return put(Value::binary(std::move(b))); }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool key(Value::string_t& k) {
    frames_.back().members.emplace_back(std::move(k), nullptr);
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool end_object() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    refuse_duplicates(frame.members);
    Value::object_t object;
    object.reserve(frame.members.size());
    for (auto& [k, v] : frame.members) object.Container::emplace_back(std::move(k), std::move(v));
    frame.container->get_ref<Value::object_t&>() = std::move(object);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    throw ZelkError::json(syntax_error_text(error.what()));
  }

 private:
  using Members = std::vector<std::pair<std::string, Value>>;
  struct Frame {
    Value* container;  // the array or object being filled
    Members members;   // an object's members until it closes
  };

  // Stores a value where the parser is: the root, the next array element, or
  // the member whose key came last. The slot stays put while it is open: a
  // parent grows only after its child closes.
  Value& place(Value v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return root_;
    }
    Frame& top = frames_.back();
    if (top.container->is_array()) {
      auto& items = top.container->get_ref<Value::array_t&>();
      items.push_back(std::move(v));
      return items.back();
    }
    Value& slot = top.members.back().second;
    slot = std::move(v);
    return slot;
  }

  bool put(Value v) {
    place(std::move(v));
    return true;
  }

  bool open(Value container) {
    if (frames_.size() >= kMaxDepth) {
      throw ZelkError::json("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    Value& slot = place(std::move(container));
    frames_.push_back(Frame{&slot, {}});
    return true;
  }

  // Names the key whose second occurrence comes first in the text.
  static void refuse_duplicates(const Members& members) {
    if (members.size() < 2) return;
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].first < members[b].first; });
    std::size_t repeat = members.size();
    for (std::size_t i = 1; i < order.size(); ++i) {
      if (members[order[i]].first == members[order[i - 1]].first) repeat = std::min(repeat, order[i]);
    }
    if (repeat < members.size()) throw ZelkError::json("duplicate field `" + members[repeat].first + "`");
  }

  Value& root_;
  std::vector<Frame> frames_;
};

// How a found value is named in "invalid type/value" messages.
std::string describe(const Value& v) {
  std::string text;
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
      text = "integer `";
      append_integer(text, v.get_ref<const Value::number_integer_t&>());
      break;
    case Value::value_t::number_unsigned:
      text = "integer `";
      append_integer(text, v.get_ref<const Value::number_unsigned_t&>());
      break;
    case Value::value_t::number_float:
      text = "floating point `";
      append_float(text, v.get_ref<const Value::number_float_t&>(), NonFinite::Null);
      break;
    case Value::value_t::string:
      text = "string ";
      append_string(text, v.get_ref<const Value::string_t&>());
      return text;
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
    case Value::value_t::discarded: return "discarded value";
  }
  text += '`';
  return text;
}

template <class Int>
Int decode_integer(const Value& v, std::string_view expected) {
  if (v.is_number_unsigned()) {
    const auto n = v.get_ref<const Value::number_unsigned_t&>();
    if (std::in_range<Int>(n)) return static_cast<Int>(n);
  } else if (v.is_number_integer()) {
    const auto n = v.get_ref<const Value::number_integer_t&>();
    if (std::in_range<Int>(n)) return static_cast<Int>(n);
  } else {
    throw invalid_type(v, expected);
  }
  throw invalid_value(v, expected);
}

constexpr std::string_view kDateTime = "an RFC 3339 date-time";

}  // namespace

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// rest ("parse error at line 1, column 5: ...") is what a reader needs. The
// last token it quotes may hold invalid UTF-8, and error texts must be text.
std::string syntax_error_text(const std::string& what) {
  std::string_view text = what;
  if (!text.empty() && text.front() == '[') {
    const std::size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return text::lossy_utf8(text);
}

std::string write_compact(const Value& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  Writer(out, true, NonFinite::Null).write(value, 0);
  return out;
}

void append_compact(std::string& out, const Value& value, NonFinite non_finite) {
  Writer(out, false, non_finite).write(value, 0);
}

std::string write_compact(const StreamedObject& object) {
  std::string out;
  append_exactly(out, object, false, NonFinite::Null);
  return out;
}

std::string write_pretty(const StreamedObject& object) {
  std::string out;
  append_exactly(out, object, true, NonFinite::Null);
  return out;
}

void append_compact(std::string& out, const StreamedObject& object, NonFinite non_finite) {
  append_exactly(out, object, false, non_finite);
}

void write_compact(const StreamedObject& object, const TextSink& sink) {
  std::string rest;
  Writer(rest, false, NonFinite::Null, sink).write(object);
  if (!rest.empty()) sink(rest);
}

// A slot stays put while its container is open: a parent grows only after
// its child closes.
Value& ValueBuilder::place(Value v) {
  if (open_.empty()) {
    root_ = std::move(v);
    return root_;
  }
  Value& top = *open_.back();
  if (top.is_array()) {
    auto& items = top.get_ref<Value::array_t&>();
    items.push_back(std::move(v));
    return items.back();
  }
  Value& slot = top[key_];
  slot = std::move(v);
  return slot;
}

Value materialize(StreamedObject object) {
  Value array = Value::array();
  for (std::size_t i = 0; i < object.array_size; ++i) array.push_back(object.element(i));
  object.shell[object.array_key] = std::move(array);
  return std::move(object.shell);
}

Value parse_strict(std::string_view text) {
  Value root;
  TreeBuilder builder(root);
  Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true, false);
  return root;
}

ZelkError invalid_type(const Value& found, std::string_view expected) {
  return ZelkError::json("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

ZelkError invalid_value(const Value& found, std::string_view expected) {
  return ZelkError::json("invalid value: " + describe(found) + ", expected " + std::string(expected));
}

ObjectReader::ObjectReader(const Value& value, UnknownKeys policy, std::span<const std::string_view> known)
    : value_(value) {
  if (!value.is_object()) throw invalid_type(value, "a map");
  if (policy == UnknownKeys::Ignore) return;
  for (const auto& [key, member] : value.get_ref<const Value::object_t&>()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      throw ZelkError::json("unknown field `" + key + "`, " + expected_one_of(known, "there are no fields"));
    }
  }
}

const Value* ObjectReader::find(std::string_view key) const {
  for (const auto& [k, member] : value_.get_ref<const Value::object_t&>()) {
    if (k == key) return &member;
  }
  return nullptr;
}

bool ObjectReader::has(std::string_view key) const { return find(key) != nullptr; }

const Value& ObjectReader::require(std::string_view key) const {
  const Value* v = find(key);
  if (v == nullptr) throw ZelkError::json("missing field `" + std::string(key) + "`");
  return *v;
}

std::string decode_string(const Value& v) {
  if (!v.is_string()) throw invalid_type(v, "a string");
  return v.get_ref<const Value::string_t&>();
}

bool decode_bool(const Value& v) {
  if (!v.is_boolean()) throw invalid_type(v, "a boolean");
  return v.get_ref<const Value::boolean_t&>();
}

std::uint64_t decode_u64(const Value& v) { return decode_integer<std::uint64_t>(v, "u64"); }
std::uint32_t decode_u32(const Value& v) { return decode_integer<std::uint32_t>(v, "u32"); }
std::int64_t decode_i64(const Value& v) { return decode_integer<std::int64_t>(v, "i64"); }
std::int32_t decode_i32(const Value& v) { return decode_integer<std::int32_t>(v, "i32"); }

double decode_f64(const Value& v) {
  if (v.is_number_float()) return v.get_ref<const Value::number_float_t&>();
  if (v.is_number_unsigned()) return static_cast<double>(v.get_ref<const Value::number_unsigned_t&>());
  if (v.is_number_integer()) return static_cast<double>(v.get_ref<const Value::number_integer_t&>());
  throw invalid_type(v, "f64");
}

Timestamp decode_timestamp(const Value& v) {
  if (!v.is_string()) throw invalid_type(v, kDateTime);
  const std::string& text = v.get_ref<const Value::string_t&>();
  const auto parsed = Timestamp::parse_rfc3339(text);
  if (!parsed) throw invalid_value(v, Timestamp::expected_rfc3339(text));
  return *parsed;
}

const Value::array_t& decode_array(const Value& v) {
  if (!v.is_array()) throw invalid_type(v, "a sequence");
  return v.get_ref<const Value::array_t&>();
}

std::vector<std::string> decode_string_list(const Value& v) {
  const auto& items = decode_array(v);
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const Value& item : items) out.push_back(decode_string(item));
  return out;
}

std::pair<std::string, std::string> decode_string_pair(const Value& v) {
  const auto& items = decode_array(v);
  if (items.size() != 2) throw invalid_value(v, "a list of two strings");
  return {decode_string(items[0]), decode_string(items[1])};
}

std::size_t decode_variant(const Value& v, std::span<const std::string_view> variants) {
  if (!v.is_string()) throw invalid_type(v, "a string");
  const std::string& s = v.get_ref<const Value::string_t&>();
  const auto it = std::find(variants.begin(), variants.end(), s);
  if (it == variants.end()) {
    throw ZelkError::json("unknown variant `" + s + "`, " + expected_one_of(variants, "there are no variants"));
  }
  return static_cast<std::size_t>(it - variants.begin());
}

}  // namespace zelk::json
