/*
 * Tests ZelkSettings::load, which reads settings.json from a directory and falls back to default
 * settings when the file is missing, unreadable or not parseable as a whole. It also tests the
 * to_json/from_json round trip, in which unset fields are written as null.
 */
#include "core/store/settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::settings {
namespace {

using zelk::testing::ScratchDir;

// Default settings with only enforce_scope set.
ZelkSettings with_scope(bool enforce) {
  ZelkSettings s;
  s.enforce_scope = enforce;
  return s;
}

// Null values count as absent, unknown keys are ignored at both levels, and the integer 1 reads as
// confidence 1.0. A wrong type, a null or string convergence, a duplicate key, trailing text, an
// array at the top level, an empty file or bytes that are not UTF-8 throw away the whole file,
// including a valid enforce_scope true.
TEST(SettingsLoad, ReadsTheFileOrFallsBackToDefaults) {
  ZelkSettings full;
  full.default_agent = "claude";
  full.default_format = "toon";
  full.enforce_scope = false;
  full.convergence = {"escalate", true, 0.75};
  full.auto_seal_on_exit = true;
  ZelkSettings extras = with_scope(true);
  extras.convergence.strategy = "auto";
  ZelkSettings integer_confidence;
  integer_confidence.convergence.auto_resolve_min_confidence = 1.0;

  const struct {
    std::optional<std::string> file;  // nullopt: no settings.json at all
    ZelkSettings expected;
  } cases[] = {
      {std::nullopt, {}},
      {"{}", {}},
      {"  {\"enforce_scope\": true}\n", with_scope(true)},
      {R"({"enforce_scope": false})", with_scope(false)},
      {R"({"enforce_scope": null, "default_agent": null, "convergence": {"strategy": null}})", {}},
      {R"({"default_agent":"claude","default_format":"toon","enforce_scope":false,)"
       R"("convergence":{"strategy":"escalate","auto_resolve":true,"auto_resolve_min_confidence":0.75},)"
       R"("auto_seal_on_exit":true})",
       full},
      {R"({"enforce_scope": true, "theme": "dark", "convergence": {"strategy": "auto", "x": 1}})", extras},
      {R"({"convergence": {"auto_resolve_min_confidence": 1}})", integer_confidence},
      // Unparsable as a whole: every value falls back, scope enforcement off.
      {R"({"enforce_scope": "true"})", {}},
      {R"({"enforce_scope": true, "convergence": null})", {}},
      {R"({"enforce_scope": true, "convergence": "fast"})", {}},
      {R"({"enforce_scope": true, "enforce_scope": true})", {}},
      {R"({"enforce_scope": true, "default_format": 3})", {}},
      {R"({"enforce_scope": true} trailing)", {}},
      {R"([{"enforce_scope": true}])", {}},
      {"", {}},
      {"\xff\xfe", {}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.file) dir.write("settings.json", *c.file);
    EXPECT_EQ(ZelkSettings::load(dir.path()), c.expected) << c.file.value_or("<missing>");
  }
}

// settings.json is a directory, so it cannot be read as a file, and load returns the defaults
// instead of failing.
TEST(SettingsLoad, UnreadableFileGivesDefaults) {
  ScratchDir dir;
  dir.write("settings.json/inner", "a directory where the file should be");
  EXPECT_EQ(ZelkSettings::load(dir.path()), ZelkSettings{});
}

TEST(SettingsJson, RoundTripsEveryField) {
  ZelkSettings full;
  full.default_agent = "a";
  full.default_format = "json";
  full.enforce_scope = true;
  full.convergence = {"escalate", false, 0.5};
  full.auto_seal_on_exit = false;
  for (const ZelkSettings& s : {ZelkSettings{}, full}) {
    EXPECT_EQ(ZelkSettings::from_json(s.to_json()), s);
  }
  // Every field of the default settings, the nested ones included, is written as null, so the
  // defaults stay unset rather than taking concrete values.
  EXPECT_EQ(json::write_compact(ZelkSettings{}.to_json()),
            "{\"default_agent\":null,\"default_format\":null,\"enforce_scope\":null,\"convergence\":"
            "{\"strategy\":null,\"auto_resolve\":null,\"auto_resolve_min_confidence\":null},"
            "\"auto_seal_on_exit\":null}");
}

}  // namespace
}  // namespace zelk::settings
