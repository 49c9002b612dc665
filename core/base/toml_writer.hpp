// Writes TOML with tables and keys in the order they are added (toml++'s
// own tables are sorted maps, and our files keep field order). Date-times
// are written by callers as quoted strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

class TomlWriter {
 public:
  // Starts "[name]", the name being one key (a blank line separates it from
  // what came before). Keys written before any table are top-level keys.
  TomlWriter& table(std::string_view name);
  TomlWriter& string(std::string_view key, std::string_view value);
  TomlWriter& integer(std::string_view key, std::int64_t value);
  TomlWriter& boolean(std::string_view key, bool value);
  TomlWriter& floating(std::string_view key, double value);
  TomlWriter& string_array(std::string_view key, const std::vector<std::string>& values);

  const std::string& str() const { return out_; }

  // A basic TOML string literal with the required escapes; invalid UTF-8
  // is written as U+FFFD so the document always parses.
  static std::string quote(std::string_view value);
  // A bare key when it is one, else a quoted key.
  static std::string key_text(std::string_view key);

 private:
  void begin_key(std::string_view key);
  std::string out_;
};

}  // namespace zelk
