/*
 * Reads, writes and reports the repository's version record as TOML. load hands the file's bytes
 * to parse, which reads each key through small helpers that throw a local FieldError; parse turns
 * that error, and any TOML syntax error, into one ZelkError that names the file. render writes the
 * form parse reads, save replaces the file with it atomically, and version_info falls back to a
 * schema-0 object when no file exists.
 */
#include "core/store/version.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <limits>
#include <stdexcept>

#include <toml++/toml.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/json.hpp"
#include "core/store/layout.hpp"
#include "core/base/toml_writer.hpp"

namespace zelk::version {
namespace {

namespace fs = std::filesystem;

// A field that is missing or does not hold its kind; parse() wraps the text
// in the file's message.
class FieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Only presence is checked here; the caller checks the kind, so a missing key and a key of the
// wrong type give different messages.
const toml::node& required(const toml::table& doc, std::string_view key) {
  const toml::node* node = doc.get(key);
  if (node == nullptr) throw FieldError(fmt::format("missing field `{}`", key));
  return *node;
}

// The message names the type the node actually holds, then the kind that was expected, then the
// key.
[[noreturn]] void wrong_type(std::string_view key, const toml::node& node, std::string_view expected) {
  throw FieldError(fmt::format("invalid type: {}, expected {} for key `{}`", fmt::streamed(node.type()), expected,
                               key));
}

std::string text_field(const toml::node& node, std::string_view key) {
  if (const auto* value = node.as_string()) return value->get();
  wrong_type(key, node, "a string");
}

std::uint32_t schema_field(const toml::table& doc) {
  constexpr std::string_view key = "schema_version";
  const toml::node& node = required(doc, key);
  const auto* value = node.as_integer();
  if (value == nullptr) wrong_type(key, node, "u32");
  const std::int64_t number = value->get();
  // TOML integers arrive as signed 64-bit values, so the range is checked before narrowing:
  // 4294967295 passes, while -1 or 4294967296 throw "invalid value" instead of wrapping around.
  if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) {
    throw FieldError(fmt::format("invalid value: integer `{}`, expected u32 for key `{}`", number, key));
  }
  return static_cast<std::uint32_t>(number);
}

// Times are quoted texts so that every reader sees one form; a bare TOML
// date-time is a value of the wrong type.
std::optional<Timestamp> time_field(const toml::table& doc, std::string_view key) {
  const toml::node* node = doc.get(key);
  if (node == nullptr) return std::nullopt;
  const std::string text = text_field(*node, key);
  // A string that is not a valid RFC 3339 time is an invalid value, not a missing one; Timestamp
  // supplies the expected form shown in the message for that text.
  if (auto stamp = Timestamp::parse_rfc3339(text)) return stamp;
  throw FieldError(fmt::format("invalid value: string \"{}\", expected {} for key `{}`", text,
                               Timestamp::expected_rfc3339(text), key));
}

}  // namespace

RepoVersion RepoVersion::create() {
  const Timestamp now = Timestamp::now();
  // Both times come from one reading of the clock, so created_at and last_opened_at are the same
  // instant in a fresh record.
  return {kCurrentSchema, std::string(kToolVersion), std::string(kToolVersion), now, now};
}

std::optional<RepoVersion> RepoVersion::load(const fs::path& zelk_dir) {
  const std::optional<fsutil::RegularFile> file = fsutil::read_if_present(zelk_dir / layout::kVersionFile);
  // Only absence becomes nullopt; a file that is there but does not parse throws parse's ZelkError
  // to the caller.
  if (!file) return std::nullopt;
  return parse(file->bytes);
}

void RepoVersion::save(const RepoVersion& record, const fs::path& zelk_dir) {
  // Readers without the lock (version_info, the doctor) see the old or the
  // new file whole, never a torn one.
  fsutil::atomic_write(zelk_dir / layout::kVersionFile, record.render());
}

std::string RepoVersion::render() const {
  TomlWriter w;
  w.integer("schema_version", schema_version)
      .string("created_by", created_by)
      .string("last_opened_by", last_opened_by);
  // Times go out as quoted RFC 3339 strings, the form time_field accepts, so a saved record parses
  // back.
  if (created_at) w.string("created_at", created_at->to_rfc3339());
  if (last_opened_at) w.string("last_opened_at", last_opened_at->to_rfc3339());
  return w.str();
}

RepoVersion RepoVersion::parse(std::string_view toml_text) {
  try {
    const toml::table doc = toml::parse(toml_text);
    RepoVersion out;
    // The order of reads decides which problem is reported when there are several: a file missing
    // both schema_version and created_by reports schema_version.
    out.schema_version = schema_field(doc);
    out.created_by = text_field(required(doc, "created_by"), "created_by");
    out.last_opened_by = text_field(required(doc, "last_opened_by"), "last_opened_by");
    out.created_at = time_field(doc, "created_at");
    out.last_opened_at = time_field(doc, "last_opened_at");
    return out;
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    throw ZelkError(ErrorKind::Other, fmt::format("failed to parse version.toml: {} at line {}, column {}",
                                                  e.description(), at.line, at.column));
  } catch (const FieldError& e) {
    throw ZelkError(ErrorKind::Other, fmt::format("failed to parse version.toml: {}", e.what()));
  }
}

json::Value RepoVersion::to_json() const {
  json::Value out = json::Value::object();
  out["schema_version"] = schema_version;
  out["created_by"] = created_by;
  out["last_opened_by"] = last_opened_by;
  if (created_at) out["created_at"] = created_at->to_rfc3339();
  if (last_opened_at) out["last_opened_at"] = last_opened_at->to_rfc3339();
  return out;
}

json::Value version_info(const std::filesystem::path& zelk_dir) {
  if (const std::optional<RepoVersion> record = RepoVersion::load(zelk_dir)) return record->to_json();
  // Schema 0 stands for a repository with no record; all five keys a full record can have are
  // present, with null in place of text and times.
  return json::Value{{"schema_version", 0},
                     {"created_by", nullptr},
                     {"last_opened_by", nullptr},
                     {"created_at", nullptr},
                     {"last_opened_at", nullptr}};
}

}  // namespace zelk::version
