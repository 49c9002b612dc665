/*
 * Gives the settings record and its convergence part a JSON form through two field tables, and
 * loads the settings file from a `.zelk` directory. Both readers ignore unknown keys, and writing
 * puts every absent optional as null. load reads and parses the file inside one try and falls back
 * to the default settings on any ZelkError.
 */
#include "core/store/settings.hpp"

#include "core/store/layout.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/json_fields.hpp"

namespace zelk::settings {

namespace {

constexpr json::Stored kNullWhenEmpty = json::Stored::NullWhenEmpty;

// Keys are written in this order, and all three are optional on reading.
const auto kConvergenceFields = json::Fields(
    json::field("strategy", &ConvergenceSettings::strategy, kNullWhenEmpty),
    json::field("auto_resolve", &ConvergenceSettings::auto_resolve, kNullWhenEmpty),
    json::field("auto_resolve_min_confidence", &ConvergenceSettings::auto_resolve_min_confidence, kNullWhenEmpty));

// A missing "convergence" means every convergence value absent; null there
// is a type error.
const auto kSettingsFields = json::Fields(
    json::field("default_agent", &ZelkSettings::default_agent, kNullWhenEmpty),
    json::field("default_format", &ZelkSettings::default_format, kNullWhenEmpty),
    json::field("enforce_scope", &ZelkSettings::enforce_scope, kNullWhenEmpty),
    json::field("convergence", &ZelkSettings::convergence, json::Stored::DefaultWhenAbsent),
    json::field("auto_seal_on_exit", &ZelkSettings::auto_seal_on_exit, kNullWhenEmpty));

}  // namespace

json::Value ConvergenceSettings::to_json() const { return kConvergenceFields.write(*this); }

ConvergenceSettings ConvergenceSettings::from_json(const json::Value& value) {
  return kConvergenceFields.read(value, json::UnknownKeys::Ignore);
}

json::Value ZelkSettings::to_json() const { return kSettingsFields.write(*this); }

ZelkSettings ZelkSettings::from_json(const json::Value& value) {
  return kSettingsFields.read(value, json::UnknownKeys::Ignore);
}

ZelkSettings ZelkSettings::load(const std::filesystem::path& zelk_dir) {
  // The file is optional and advisory: whatever stops it from being read,
  // the repository opens with the defaults.
  try {
    // A failed read and a failed parse both end in the catch below; an exception that is no
    // ZelkError still passes out of load.
    return json::parse_record<ZelkSettings>(fsutil::read_file(zelk_dir / layout::kSettingsFile));
  } catch (const ZelkError&) {
    // Default-constructed: every optional absent and convergence empty.
    return {};
  }
}

}  // namespace zelk::settings
