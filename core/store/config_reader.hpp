// Lenient typed reading of TOML tables, shared by the project and the
// per-user configuration so that both files follow one set of rules: a
// missing key is unset, a present key must hold its kind, and a wrong kind
// or an out-of-range number fails with a ReadError naming the key. The
// caller wraps the ReadError's text in the message of the file it reads.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "core/store/config.hpp"
#include "core/base/time.hpp"

namespace zelk::config {

class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The TOML kind of a node as messages name it ("table", "string", ...).
std::string_view kind_name(const toml::node& node);

// Typed access to the keys of one table named `name` (used in messages).
class TableReader {
 public:
  TableReader(const toml::table& table, std::string_view name) : table_(table), name_(name) {}

  std::optional<std::string> text(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::uint64_t> u64(std::string_view key) const;
  std::optional<std::uint32_t> u32(std::string_view key) const;
  // A list whose every element is a string.
  std::optional<std::vector<std::string>> text_list(std::string_view key) const;
  // Date-times are quoted RFC 3339 texts; a bare TOML date-time is refused
  // so that every reader sees one form.
  std::optional<Timestamp> date_time(std::string_view key) const;

  const toml::table& table() const { return table_; }
  std::string path(std::string_view key) const;
  [[noreturn]] void wrong_type(std::string_view key, const toml::node& node, std::string_view expected) const;

 private:
  std::optional<std::uint64_t> unsigned_int(std::string_view key, std::uint64_t max, std::string_view width) const;

  const toml::table& table_;
  std::string_view name_;
};

// The member `key` of `root`: unset when absent, a ReadError naming the
// expected record ("struct <record>") when it is not a table.
template <class Record, class ReadFn>
std::optional<Record> read_table(const toml::table& root, std::string_view key, std::string_view record,
                                 ReadFn read) {
  const toml::node* node = root.get(key);
  if (node == nullptr) return std::nullopt;
  const toml::table* table = node->as_table();
  if (table == nullptr) {
    throw ReadError(std::string("invalid type: ") + std::string(kind_name(*node)) + ", expected struct " +
                    std::string(record) + " for key `" + std::string(key) + "`");
  }
  return read(TableReader(*table, key));
}

// The tables both configuration files share.
OutputConfig read_output(const TableReader& r);
WorkflowConfig read_workflow(const TableReader& r);
WatchConfig read_watch(const TableReader& r);

// The text of a TOML syntax error with its position.
std::string describe(const toml::parse_error& error);

}  // namespace zelk::config
