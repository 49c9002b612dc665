/*
 * Implements TableReader's typed getters and the per-table readers shared by both configuration
 * files. Each getter looks the key up in the wrapped table and returns nullopt when it is absent.
 * Otherwise it either converts the node or throws a ReadError, through wrong_type or a range
 * check, naming the key by its dotted path.
 */
#include "core/store/config_reader.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/base/error.hpp"

namespace zelk::config {

std::string_view kind_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    case toml::node_type::none: break;
  }
  // node_type::none and any value outside the listed cases both fall through to this name.
  return "nothing";
}

std::optional<std::string> TableReader::text(std::string_view key) const {
  const toml::node* node = table_.get(key);
  if (node == nullptr) return std::nullopt;
  if (const auto* value = node->as_string()) return value->get();
  // wrong_type never returns, so control cannot reach the end of the function.
  wrong_type(key, *node, "a string");
}

std::optional<bool> TableReader::boolean(std::string_view key) const {
  const toml::node* node = table_.get(key);
  if (node == nullptr) return std::nullopt;
  if (const auto* value = node->as_boolean()) return value->get();
  wrong_type(key, *node, "a boolean");
}

std::optional<std::uint64_t> TableReader::unsigned_int(std::string_view key, std::uint64_t max,
                                                       std::string_view width) const {
  const toml::node* node = table_.get(key);
  if (node == nullptr) return std::nullopt;
  const auto* value = node->as_integer();
  // width doubles as the expected kind in the message, e.g. "expected u32".
  if (value == nullptr) wrong_type(key, *node, width);
  const std::int64_t number = value->get();
  // The sign is checked before the cast, since casting a negative int64 would wrap to a huge
  // unsigned value. Example: for u32, -1 and 4294967296 both fail, while 4294967295 passes.
  if (number < 0 || static_cast<std::uint64_t>(number) > max) {
    throw ReadError(
        fmt::format("invalid value: integer `{}`, expected {} for key `{}`", number, width, path(key)));
  }
  return static_cast<std::uint64_t>(number);
}

std::optional<std::uint64_t> TableReader::u64(std::string_view key) const {
  return unsigned_int(key, std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::optional<std::uint32_t> TableReader::u32(std::string_view key) const {
  const auto value = unsigned_int(key, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!value) return std::nullopt;
  // unsigned_int already capped the value at the uint32 maximum, so the narrowing keeps every bit.
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::vector<std::string>> TableReader::text_list(std::string_view key) const {
  const toml::node* node = table_.get(key);
  if (node == nullptr) return std::nullopt;
  const auto* array = node->as_array();
  if (array == nullptr) wrong_type(key, *node, "a sequence");
  std::vector<std::string> out;
  for (const toml::node& element : *array) {
    const auto* value = element.as_string();
    // The message names the list's key and the offending element's own kind.
    if (value == nullptr) wrong_type(key, element, "a string");
    out.push_back(value->get());
  }
  return out;
}

std::optional<Timestamp> TableReader::date_time(std::string_view key) const {
  // Reading via text means a bare TOML date-time fails as a wrong type, expecting a string.
  const std::optional<std::string> value = text(key);
  if (!value) return std::nullopt;
  if (auto stamp = Timestamp::parse_rfc3339(*value)) return stamp;
  throw ReadError(fmt::format("invalid value: string \"{}\", expected {} for key `{}`", *value,
                              Timestamp::expected_rfc3339(*value), path(key)));
}

// Example: a reader for table watch gives watch.interval for key interval.
std::string TableReader::path(std::string_view key) const { return fmt::format("{}.{}", name_, key); }

void TableReader::wrong_type(std::string_view key, const toml::node& node, std::string_view expected) const {
  throw ReadError(fmt::format("invalid type: {}, expected {} for key `{}`", kind_name(node), expected, path(key)));
}

OutputConfig read_output(const TableReader& r) { return {r.text("format")}; }

WorkflowConfig read_workflow(const TableReader& r) {
  return {r.text("commit_mode"), r.text("commit_strategy"), r.u64("stale_timeout")};
}

WatchConfig read_watch(const TableReader& r) {
  // Defaults come from a default-constructed WatchConfig, so a missing key takes the same value as
  // the struct's initializer.
  const WatchConfig defaults;
  return {r.u64("interval").value_or(defaults.interval),
          r.boolean("auto_converge").value_or(defaults.auto_converge),
          r.boolean("auto_converge_on_seal").value_or(defaults.auto_converge_on_seal),
          r.u32("max_retries").value_or(defaults.max_retries), r.text("log_file").value_or(defaults.log_file)};
}

std::string describe(const toml::parse_error& error) {
  // The start of the error's source range gives the reported line and column.
  const toml::source_position& at = error.source().begin;
  return fmt::format("{} at line {}, column {}", error.description(), at.line, at.column);
}

}  // namespace zelk::config
