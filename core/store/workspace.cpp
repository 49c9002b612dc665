/*
 * Reads and writes the TOML records of workspaces and checks workspace names. Both record kinds go
 * through parse_document, which turns a syntax error into a ZelkError, and then read keys through
 * string_key, string_list_key and required_key, each of which throws a ZelkError Other naming the
 * key. Writers emit keys through TomlWriter in field order. Head files and the spec heads
 * directory are read through fsutil, whose errors pass through unchanged.
 */
#include "core/store/workspace.hpp"

#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/base/toml_writer.hpp"
#include "core/store/layout.hpp"

namespace zelk::workspace {
namespace {

// A top-level string of the document: none when absent, an error when the
// key holds anything but a string.
std::optional<std::string> string_key(const toml::table& doc, std::string_view key) {
  const toml::node* node = doc.get(key);
  if (node == nullptr) return std::nullopt;
  if (const auto* value = node->as_string()) return value->get();
  // Any other kind, even an integer or a table, is an error rather than absence, so a required key
  // of the wrong type reports its type instead of claiming it is missing.
  throw ZelkError(ErrorKind::Other, fmt::format("invalid type for key `{}`, expected a string", key));
}

// A top-level list of strings: none when absent, an error for anything else.
std::optional<std::vector<std::string>> string_list_key(const toml::table& doc, std::string_view key) {
  const toml::node* node = doc.get(key);
  if (node == nullptr) return std::nullopt;
  const auto* array = node->as_array();
  std::vector<std::string> out;
  // Copies strings until the first element that is not one; the size check below catches that
  // early stop. For ["a", 1] the copy holds one string against two elements and throws. An empty
  // array gives an empty list, and a key holding no array at all throws the same message.
  for (std::size_t i = 0; array != nullptr && i < array->size(); ++i) {
    const auto* value = array->get(i)->as_string();
    if (value == nullptr) break;
    out.push_back(value->get());
  }
  if (array == nullptr || out.size() != array->size()) {
    throw ZelkError(ErrorKind::Other, fmt::format("invalid type for key `{}`, expected a list of strings", key));
  }
  return out;
}

std::string required_key(const toml::table& doc, std::string_view key) {
  std::optional<std::string> value = string_key(doc, key);
  if (!value) throw ZelkError(ErrorKind::Other, fmt::format("missing field `{}`", key));
  return *std::move(value);
}

WorkspaceConfig read_config(const toml::table& doc) {
  WorkspaceConfig config;
  // Keys are read in this order, so when several are wrong the first of name, path, ancestor_seal,
  // created_from and created_in_existing_target is the one reported.
  config.name = required_key(doc, "name");
  config.path = required_key(doc, "path");
  config.ancestor_seal = string_key(doc, "ancestor_seal");
  config.created_from = required_key(doc, "created_from");
  config.created_in_existing_target = string_list_key(doc, "created_in_existing_target");
  return config;
}

// Only ASCII lowercase letters, digits and the hyphen pass; uppercase letters and every non-ASCII
// scalar fail.
bool is_name_character(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'-'; }

[[noreturn]] void invalid_name(std::string message) { throw ZelkError(ErrorKind::InvalidInput, std::move(message)); }

// The TOML document of `text`; a syntax error throws Other with the
// parser's message and its position.
toml::table parse_document(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    throw ZelkError(ErrorKind::Other,
                    fmt::format("{} at line {}, column {}", e.description(), at.line, at.column));
  }
}

}  // namespace

std::string WorkspaceConfig::to_toml() const {
  TomlWriter w;
  w.string("name", name).string("path", path);
  // Optional keys are written only when set, so from_toml reads them back as none rather than as
  // empty text.
  if (ancestor_seal) w.string("ancestor_seal", *ancestor_seal);
  w.string("created_from", created_from);
  if (created_in_existing_target) w.string_array("created_in_existing_target", *created_in_existing_target);
  return w.str();
}

WorkspaceConfig WorkspaceConfig::from_toml(std::string_view text) { return read_config(parse_document(text)); }

WorkspacePointer WorkspacePointer::from_toml(std::string_view text) {
  const toml::table doc = parse_document(text);
  // Braced initialisation evaluates left to right, so when both keys are missing the error names
  // parent.
  return {required_key(doc, "parent"), required_key(doc, "workspace")};
}

json::Value WorkspaceInfo::to_json() const {
  json::Value v = json::Value::object();
  v["name"] = name;
  v["path"] = path.string();
  v["head_seal"] = head_seal ? json::Value(*head_seal) : json::Value(nullptr);
  v["spec_count"] = spec_count;
  v["is_main"] = is_main;
  return v;
}

std::string WorkspacePointer::to_toml() const {
  TomlWriter w;
  w.string("parent", parent).string("workspace", workspace);
  return w.str();
}

void validate_workspace_name(std::string_view name) {
  if (name.empty()) invalid_name("workspace name cannot be empty");
  // The whole-name rules run before the character scan, so "-A" is reported for its hyphen, not
  // for its capital letter.
  if (name.front() == '-' || name.back() == '-') {
    invalid_name(fmt::format("workspace name '{}' cannot start or end with a hyphen", name));
  }
  if (name.find("--") != std::string_view::npos) {
    invalid_name(fmt::format("workspace name '{}' cannot contain consecutive hyphens", name));
  }
  // Walks scalar by scalar, so a multibyte character is reported whole: in "café" the scan stops
  // at 'é', which is re-encoded as UTF-8 for the message.
  for (std::size_t pos = 0; pos < name.size();) {
    const text::Decoded d = text::decode_next(name, pos);
    if (!is_name_character(d.scalar)) {
      std::string character;
      text::append_utf8(character, d.scalar);
      invalid_name(fmt::format(
          "workspace name '{}' contains invalid character '{}' (only lowercase letters, digits, and hyphens allowed)",
          name, character));
    }
    pos += d.length;
  }
}

void write_workspace_pointer(const std::filesystem::path& file, const WorkspacePointer& pointer) {
  fsutil::atomic_write(file, pointer.to_toml(), fsutil::TempPlace::WorkingTree);
}

std::vector<std::string> spec_head_names(const std::filesystem::path& workspace_dir) {
  std::vector<std::string> names =
      fsutil::list_regular_files(layout::store_dir(workspace_dir, layout::kSpecHeadsDir));
  // erase_if keeps the listing's order, so the result stays ascending; names that cannot be spec
  // ids are dropped silently.
  std::erase_if(names, [](const std::string& name) { return !ids::is_path_component(name); });
  return names;
}

std::optional<std::string> read_head_file(const std::filesystem::path& path) {
  const std::optional<fsutil::RegularFile> file = fsutil::read_if_present(path, {.utf8 = true});
  if (!file) return std::nullopt;
  // Trimming removes white space such as a trailing newline, so "abc\n" reads as "abc"; a file of
  // only white space trims to empty and counts as no head.
  const std::string_view head = text::trim(file->bytes);
  if (head.empty()) return std::nullopt;
  return std::string(head);
}

}  // namespace zelk::workspace
