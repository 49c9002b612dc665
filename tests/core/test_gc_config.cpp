/*
 * Tests the GC configuration: its built-in development values, loading gc/config.json from a zelk
 * directory, strict parsing of every field and its numeric range, and the rule that turns
 * compression off. kFull and full_config describe one configuration, once as JSON text and once in
 * code. Each parse case starts from that pair and changes both the same way. The parsed result
 * must then equal the changed config, or parsing must fail with a Json error whose text contains
 * the expected part.
 */
#include "core/store/gc_config.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::gc {
namespace {

using zelk::testing::ScratchDir;
using Days = security::SecurityEventGcConfig::Days;

// Every key set away from its default, in an order unlike the record's, with
// keys the record does not know at each level.
constexpr const char* kFull = R"({
  "profile": "ci",
  "storage": {"max_object_size_bytes": 1024, "compression": "none", "compression_level": 19, "note": 1},
  "warning_threshold_pct": 95,
  "allocation": {"headroom_pct": 90, "security_event_pct": 90, "working_state_pct": 90, "seal_pct": 90, "x": []},
  "security_events": {"retention_info": -1, "retention_warning": 0, "retention_critical": 3650, "x": null},
  "specs": {"grace_period_secs": 4, "retention_period_secs": 3, "expiry_timeout_secs": 2, "stale_timeout_secs": 1,
            "x": {}},
  "budget_bytes": 18446744073709551615,
  "mode": "daemon"
})";

// Must match kFull field for field: the largest u64 budget, day counts of -1, 0 and 3650, and
// every other value away from its default.
GcConfig full_config() {
  GcConfig c;
  c.mode = GcMode::Daemon;
  // 18446744073709551615 is 2^64 - 1, so loading kFull also shows that the reader keeps the full
  // u64 range exact.
  c.budget_bytes = 18446744073709551615u;
  c.specs = SpecGcConfig{1, 2, 3, 4};
  c.security_events.retention_critical = Days(3650);
  c.security_events.retention_warning = Days(0);
  c.security_events.retention_info = Days(-1);
  c.allocation = StorageAllocation{90, 90, 90, 90};
  c.warning_threshold_pct = 95;
  c.storage = StorageConfig{"none", 19, 1024};
  return c;
}

TEST(GcConfigDefaults, DevelopmentHoldsTheBuiltInValues) {
  const GcConfig c = GcConfig::development();
  EXPECT_EQ(c.mode, GcMode::Manual);
  // 5368709120 is 5 × 1024^3 bytes.
  EXPECT_EQ(c.budget_bytes, 5368709120u);
  EXPECT_EQ(c.specs, (SpecGcConfig{7200, 86400, 604800, 3600}));
  // Retentions are day counts held as durations; 730 days is 63,072,000 seconds.
  EXPECT_EQ(c.security_events.retention_critical, std::chrono::seconds(730 * 86400));
  EXPECT_EQ(c.security_events.retention_warning, std::chrono::seconds(180 * 86400));
  EXPECT_EQ(c.security_events.retention_info, std::chrono::seconds(30 * 86400));
  EXPECT_EQ(c.allocation, (StorageAllocation{60, 25, 10, 5}));
  EXPECT_EQ(c.warning_threshold_pct, 80);
  // 104857600 is 100 × 1024^2 bytes, the default object size limit.
  EXPECT_EQ(c.storage, (StorageConfig{"zstd", 3, 104857600}));
  EXPECT_EQ(StorageConfig::defaults(), c.storage);
}

TEST(GcConfigLoad, MissingFileGivesTheBuiltInConfiguration) {
  ScratchDir dir;
  EXPECT_EQ(GcConfig::load(dir.path()), GcConfig::development());
  // Only gc/config.json counts; another file under gc/ still leaves the built-in values in force.
  dir.write("gc/audit.jsonl", "");
  EXPECT_EQ(GcConfig::load(dir.path()), GcConfig::development());
}

TEST(GcConfigLoad, ReadsEveryKeyInAnyOrderIgnoringUnknownOnes) {
  ScratchDir dir;
  dir.write("gc/config.json", kFull);
  // The keys of kFull are out of order and include unknown ones at every level, yet the result
  // must equal full_config.
  EXPECT_EQ(GcConfig::load(dir.path()), full_config());
}

TEST(GcConfigLoad, UnreadableFilesAreIoErrors) {
  const char* const layouts[] = {"gc/config.json/inner", "gc/config.json"};
  for (const char* layout : layouts) {
    ScratchDir dir;
    // A directory in the file's place, or a file that is not UTF-8.
    dir.write(layout, std::string(R"({"mode": "manual)") + "\xff\"}");
    try {
      (void)GcConfig::load(dir.path());
      ADD_FAILURE() << layout;
    } catch (const ZelkError& e) {
      // A file that cannot be read and a file that is not UTF-8 must both give Io, not Json.
      EXPECT_EQ(e.kind(), ErrorKind::Io) << layout;
    }
  }
}

// Each case takes a fresh copy, so no change carries over to the next case.
json::Value full_value() { return json::parse_strict(kFull); }

// change edits the JSON text's value, and expect makes the matching edit to full_config.
struct VariantCase {
  const char* name;
  std::function<void(json::Value&)> change;
  std::function<void(GcConfig&)> expect;
};

TEST(GcConfigParse, AcceptsTheRangesOfEachField) {
  // Edge values that must be accepted: u8 limits 255 and 0, the i32 minimum (written -2147483647 -
  // 1 because 2147483648 does not fit in an int), and exactly kMaxDays.
  const VariantCase cases[] = {
      {"storage absent gives the storage defaults", [](json::Value& v) { v.erase("storage"); },
       [](GcConfig& c) { c.storage = StorageConfig::defaults(); }},
      {"scheduled mode", [](json::Value& v) { v["mode"] = "scheduled"; },
       [](GcConfig& c) { c.mode = GcMode::Scheduled; }},
      {"manual mode", [](json::Value& v) { v["mode"] = "manual"; }, [](GcConfig& c) { c.mode = GcMode::Manual; }},
      {"zero budget", [](json::Value& v) { v["budget_bytes"] = 0; }, [](GcConfig& c) { c.budget_bytes = 0; }},
      {"u8 limits", [](json::Value& v) { v["warning_threshold_pct"] = 255; v["allocation"]["seal_pct"] = 0; },
       [](GcConfig& c) { c.warning_threshold_pct = 255; c.allocation.seal_pct = 0; }},
      {"negative compression level", [](json::Value& v) { v["storage"]["compression_level"] = -2147483648LL; },
       [](GcConfig& c) { c.storage.compression_level = -2147483647 - 1; }},
      {"largest day count",
       [](json::Value& v) { v["security_events"]["retention_warning"] = security::SecurityEventGcConfig::kMaxDays; },
       [](GcConfig& c) { c.security_events.retention_warning = Days(security::SecurityEventGcConfig::kMaxDays); }},
  };
  for (const auto& c : cases) {
    json::Value value = full_value();
    c.change(value);
    GcConfig expected = full_config();
    c.expect(expected);
    // Writing the value out and parsing the text again tests the text reader, not only the
    // in-memory value.
    EXPECT_EQ(json::parse_record<GcConfig>(json::write_compact(value)), expected) << c.name;
  }
}

struct ErrorCase {
  const char* name;
  std::function<void(json::Value&)> change;
  const char* message;  // a part of the reader's message
};

// Storage is the only key that may be missing. Types are never converted: a string, a fraction,
// null or a bool where a number belongs gives "invalid type". A negative value for an unsigned
// field or one past the i32 range gives "invalid value", and 256 gives "expected u8".
TEST(GcConfigParse, RefusesWhatDoesNotFitExactly) {
  const ErrorCase cases[] = {
      {"empty object", [](json::Value& v) { v = json::Value::object(); }, "missing field `mode`"},
      {"not an object", [](json::Value& v) { v = json::Value::array(); }, "invalid type"},
      {"each top-level key but storage is required",
       [](json::Value& v) { v.erase("warning_threshold_pct"); }, "missing field `warning_threshold_pct`"},
      {"section key required", [](json::Value& v) { v["specs"].erase("grace_period_secs"); },
       "missing field `grace_period_secs`"},
      {"storage keys required", [](json::Value& v) { v["storage"].erase("max_object_size_bytes"); },
       "missing field `max_object_size_bytes`"},
      {"retention required", [](json::Value& v) { v["security_events"].erase("retention_info"); },
       "missing field `retention_info`"},
      {"capitalised mode", [](json::Value& v) { v["mode"] = "Manual"; }, "unknown variant `Manual`"},
      {"mode as number", [](json::Value& v) { v["mode"] = 0; }, "invalid type"},
      {"negative budget", [](json::Value& v) { v["budget_bytes"] = -1; }, "invalid value"},
      {"fractional budget", [](json::Value& v) { v["budget_bytes"] = 1.5; }, "invalid type"},
      {"budget as text", [](json::Value& v) { v["budget_bytes"] = "5"; }, "invalid type"},
      {"null budget", [](json::Value& v) { v["budget_bytes"] = nullptr; }, "invalid type"},
      {"null storage", [](json::Value& v) { v["storage"] = nullptr; }, "invalid type"},
      {"allocation over u8", [](json::Value& v) { v["allocation"]["headroom_pct"] = 256; }, "expected u8"},
      {"threshold over u8", [](json::Value& v) { v["warning_threshold_pct"] = 256; }, "expected u8"},
      {"negative percentage", [](json::Value& v) { v["allocation"]["seal_pct"] = -1; }, "invalid value"},
      {"level over i32", [](json::Value& v) { v["storage"]["compression_level"] = 2147483648LL; }, "invalid value"},
      {"fractional days", [](json::Value& v) { v["security_events"]["retention_info"] = 1.5; }, "invalid type"},
      {"day count beyond a duration",
       [](json::Value& v) {
         // One more than the largest day count; the error must name the field instead of only
         // using a generic wording.
         v["security_events"]["retention_critical"] = security::SecurityEventGcConfig::kMaxDays + 1;
       },
       "retention_critical"},
      {"compression as bool", [](json::Value& v) { v["storage"]["compression"] = true; }, "invalid type"},
  };
  for (const auto& c : cases) {
    json::Value value = full_value();
    c.change(value);
    try {
      (void)json::parse_record<GcConfig>(json::write_compact(value));
      ADD_FAILURE() << c.name;
    } catch (const ZelkError& e) {
      // Every field mistake must give the Json kind, unlike the Io failures above.
      EXPECT_EQ(e.kind(), ErrorKind::Json) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

// Empty text, a document cut short, a repeated key and text after the object are all refused by
// the loader as Json errors.
TEST(GcConfigLoad, SyntaxErrorsAndRepeatedKeysAreJsonErrors) {
  const char* const texts[] = {
      "",
      "{\"mode\": ",
      R"({"mode": "manual", "mode": "manual"})",
      R"({"mode": "manual"} [])",
  };
  for (const char* text : texts) {
    ScratchDir dir;
    dir.write("gc/config.json", text);
    try {
      (void)GcConfig::load(dir.path());
      ADD_FAILURE() << text;
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Json) << text;
    }
  }
}

// object_store_level gives 0 only when compression is exactly "none". The match is case-sensitive
// and ignores no spaces. Any other name, known or not, keeps the level unchanged, including 0 and
// -1.
TEST(StorageConfigLevel, OnlyTheExactWordNoneTurnsCompressionOff) {
  struct Case {
    const char* compression;
    std::int32_t level;
    std::int32_t store_level;
  };
  const Case cases[] = {
      {"none", 5, 0}, {"None", 5, 5}, {"none ", 5, 5}, {"zstd", 3, 3}, {"lz4", 7, 7}, {"zstd", 0, 0}, {"", -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((StorageConfig{c.compression, c.level, 1}.object_store_level()), c.store_level) << c.compression;
  }
}

// These names are the same words the config file uses for mode.
TEST(GcModeNames, NamesAreTheWordsOfTheFile) {
  EXPECT_EQ(mode_name(GcMode::Manual), "manual");
  EXPECT_EQ(mode_name(GcMode::Scheduled), "scheduled");
  EXPECT_EQ(mode_name(GcMode::Daemon), "daemon");
}

}  // namespace
}  // namespace zelk::gc
