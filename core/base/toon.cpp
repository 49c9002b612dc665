#include "core/base/toon.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/base/json.hpp"

namespace zelk::toon {
namespace {

using json::Value;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An optional sign, digits, an optional fraction and an optional exponent:
// the texts a reader takes for a number, so a string spelled so is quoted.
bool looks_numeric(std::string_view s) {
  std::size_t i = 0;
  const auto skip_sign = [&] {
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  };
  const auto skip_digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i > start;
  };
  skip_sign();
  if (!skip_digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!skip_digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    skip_sign();
    if (!skip_digits()) return false;
  }
  return i == s.size();
}

// A bare string must read back as the same string: not empty, not a
// keyword or number, no padding a reader would trim, no leading "#"
// (a comment) or "-" (a list item), nothing that delimits or opens
// structure, no control character.
bool needs_quotes(std::string_view s) {
  if (s.empty() || s == "true" || s == "false" || s == "null" || looks_numeric(s)) return true;
  if (s.front() == ' ' || s.back() == ' ' || s.front() == '#' || s.front() == '-') return true;
  for (const char c : s) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
    switch (c) {
      case '"': case '\\': case ',': case ':': case '[': case ']': case '{': case '}':
        return true;
      default:
        break;
    }
  }
  return false;
}

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Keys stay bare only as identifiers (dots allowed); anything else is quoted.
void append_key(std::string& out, std::string_view key) {
  bool bare = !key.empty() && (is_letter(key.front()) || key.front() == '_');
  for (std::size_t i = 1; bare && i < key.size(); ++i) {
    const char c = key[i];
    bare = is_letter(c) || is_digit(c) || c == '_' || c == '.';
  }
  if (bare) {
    out += key;
  } else {
    append_quoted(out, key);
  }
}

// Floats the way JavaScript writes numbers, which is what readers of the
// format expect: the shortest round-trip digits, plain decimal notation for
// decimal exponents from -7 to 20, exponent notation ("1e+21", "1.5e-7")
// outside, and "0" for both zeros.
void append_float(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {
    out += '0';
    return;
  }
  if (d < 0) out += '-';
  char buf[32];
  const char* end = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific).ptr;
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));  // "d[.ddd]e(+|-)xx"
  const std::size_t e_pos = sci.find('e');
  std::string digits(1, sci[0]);
  if (e_pos > 1) digits.append(sci.substr(2, e_pos - 2));
  const char* exponent = sci.data() + e_pos + 1;
  if (*exponent == '+') ++exponent;  // from_chars reads no plus sign
  int exp10 = 0;
  std::from_chars(exponent, end, exp10);
  // The decimal point sits after `point` digits (JavaScript's "n").
  const int point = exp10 + 1;
  const auto count = static_cast<int>(digits.size());
  if (count <= point && point <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else if (0 < point && point <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (-6 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    fmt::format_to(std::back_inserter(out), "e{}{}", point > 0 ? '+' : '-', std::abs(point - 1));
  }
}

void append_primitive(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: out += "null"; break;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_integer: fmt::format_to(std::back_inserter(out), "{}", v.get<std::int64_t>()); break;
    case Value::value_t::number_unsigned: fmt::format_to(std::back_inserter(out), "{}", v.get<std::uint64_t>()); break;
    case Value::value_t::number_float: append_float(out, v.get<double>()); break;
    case Value::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (needs_quotes(s)) {
        append_quoted(out, s);
      } else {
        out += s;
      }
      break;
    }
    default:
      throw std::logic_error("a binary value has no TOON form");
  }
}

// The text under construction. Lines are separated, not terminated, by a
// line feed. A list item's first line carries the item's hyphen where its
// indentation would be.
class Writer {
 public:
  // Starts a line at `depth` and returns the text to append the line to.
  std::string& line(std::size_t depth) {
    if (!out_.empty()) out_ += '\n';
    if (item_depth_) {
      out_.append(*item_depth_ * 2, ' ');
      out_ += "- ";
      item_depth_.reset();
    } else {
      out_.append(depth * 2, ' ');
    }
    return out_;
  }
  // The next line opens a list item at `depth`.
  void mark_list_item(std::size_t depth) { item_depth_ = depth; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::optional<std::size_t> item_depth_;
};

// A column of a table: a key whose values are primitives, or a group of
// columns for a key whose values are objects with one key set.
struct Column {
  std::string key;
  std::vector<Column> group;
};

// The columns shared by `rows`: the first row's keys in its order, when
// every row is a non-empty object with the same key set and each key holds
// primitives in every row or objects that share columns in turn; else none.
std::optional<std::vector<Column>> shared_columns(std::span<const Value* const> rows) {
  if (rows.empty() || !rows.front()->is_object() || rows.front()->empty()) return std::nullopt;
  const Value& first = *rows.front();
  for (const Value* row : rows) {
    if (!row->is_object() || row->size() != first.size()) return std::nullopt;
  }
  std::vector<Column> columns;
  std::vector<const Value*> cells(rows.size());
  for (auto it = first.begin(); it != first.end(); ++it) {
    bool all_primitive = true;
    bool all_objects = true;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto found = rows[i]->find(it.key());
      if (found == rows[i]->end()) return std::nullopt;
      cells[i] = &*found;
      all_primitive = all_primitive && !found->is_structured();
      all_objects = all_objects && found->is_object();
    }
    if (all_primitive) {
      columns.push_back({it.key(), {}});
    } else if (!all_objects) {
      return std::nullopt;
    } else if (auto group = shared_columns(cells)) {
      columns.push_back({it.key(), std::move(*group)});
    } else {
      return std::nullopt;
    }
  }
  return columns;
}

// Columns for an array written as a table (every element an object).
std::optional<std::vector<Column>> table_columns(const Value& array) {
  std::vector<const Value*> rows;
  rows.reserve(array.size());
  for (const Value& element : array) rows.push_back(&element);
  return shared_columns(rows);
}

// Columns for an object written as a keyed table: two or more members, all
// objects sharing columns.
std::optional<std::vector<Column>> keyed_columns(const Value& object) {
  if (object.size() < 2) return std::nullopt;
  std::vector<const Value*> rows;
  rows.reserve(object.size());
  for (const Value& member : object) rows.push_back(&member);
  return shared_columns(rows);
}

void append_columns(std::string& out, const std::vector<Column>& columns) {
  out += '{';
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    append_key(out, columns[i].key);
    if (!columns[i].group.empty()) append_columns(out, columns[i].group);
  }
  out += '}';
}

// One row's cells in column order, groups flattened.
void append_cells(std::string& out, const Value& row, const std::vector<Column>& columns, bool& first) {
  for (const Column& column : columns) {
    const Value& cell = *row.find(column.key);
    if (!column.group.empty()) {
      append_cells(out, cell, column.group, first);
      continue;
    }
    if (!first) out += ',';
    first = false;
    append_primitive(out, cell);
  }
}

void append_row(std::string& out, const Value& row, const std::vector<Column>& columns) {
  bool first = true;
  append_cells(out, row, columns, first);
}

void write_value(Writer& w, const std::string& key, const Value& value, std::size_t depth);
void write_list_item(Writer& w, const Value& item, std::size_t depth);

void write_members(Writer& w, const Value& object, std::size_t depth) {
  for (auto it = object.begin(); it != object.end(); ++it) write_value(w, it.key(), it.value(), depth);
}

// `head` is the written key, empty at the root.
void write_keyed_table(Writer& w, std::string_view head, const Value& object,
                       const std::vector<Column>& columns, std::size_t depth) {
  std::string& out = w.line(depth);
  fmt::format_to(std::back_inserter(out), "{}[{}:]", head, object.size());
  append_columns(out, columns);
  out += ':';
  for (auto it = object.begin(); it != object.end(); ++it) {
    std::string& row = w.line(depth + 1);
    append_key(row, it.key());
    row += ": ";
    append_row(row, it.value(), columns);
  }
}

// A non-empty array, or any array as a list item. Arrays nested directly in
// arrays are never tables: their items are listed.
void write_array(Writer& w, std::string_view head, const Value& array, std::size_t depth, bool tables_allowed) {
  std::string& out = w.line(depth);
  fmt::format_to(std::back_inserter(out), "{}[{}]", head, array.size());
  const bool all_primitive =
      std::none_of(array.begin(), array.end(), [](const Value& v) { return v.is_structured(); });
  if (all_primitive) {
    out += ':';
    for (std::size_t i = 0; i < array.size(); ++i) {
      out += i == 0 ? ' ' : ',';
      append_primitive(out, array[i]);
    }
    return;
  }
  if (tables_allowed) {
    if (const auto columns = table_columns(array)) {
      append_columns(out, *columns);
      out += ':';
      for (const Value& row : array) append_row(w.line(depth + 1), row, *columns);
      return;
    }
  }
  out += ':';
  for (const Value& item : array) write_list_item(w, item, depth + 1);
}

void write_list_item(Writer& w, const Value& item, std::size_t depth) {
  if (item.is_array()) {
    w.mark_list_item(depth);
    write_array(w, "", item, depth, false);
  } else if (item.is_object() && item.empty()) {
    w.line(depth) += '-';
  } else if (item.is_object()) {
    // The members sit one level deeper; the first shares the hyphen's line.
    w.mark_list_item(depth);
    write_members(w, item, depth + 1);
  } else {
    std::string& out = w.line(depth);
    out += "- ";
    append_primitive(out, item);
  }
}

// One member of an object.
void write_value(Writer& w, const std::string& key, const Value& value, std::size_t depth) {
  std::string head;
  append_key(head, key);
  if (value.is_array()) {
    if (value.empty()) {
      w.line(depth) += head + ": []";
    } else {
      write_array(w, head, value, depth, true);
    }
  } else if (!value.is_object()) {
    std::string& out = w.line(depth);
    out += head;
    out += ": ";
    append_primitive(out, value);
  } else if (const auto columns = keyed_columns(value)) {
    write_keyed_table(w, head, value, *columns, depth);
  } else {
    w.line(depth) += head + ':';
    write_members(w, value, depth + 1);
  }
}

}  // namespace

std::string encode(const json::Value& value) {
  Writer w;
  if (value.is_array() && value.empty()) {
    w.line(0) += "[]";
  } else if (value.is_array()) {
    write_array(w, "", value, 0, true);
  } else if (!value.is_object()) {
    append_primitive(w.line(0), value);
  } else if (const auto columns = keyed_columns(value)) {
    write_keyed_table(w, "", value, *columns, 0);
  } else {
    write_members(w, value, 0);
  }
  return w.take();
}

}  // namespace zelk::toon
