/*
 * Exercises the repository version record: creating a fresh one, rendering it as TOML, parsing
 * that text back, saving and loading it as version.toml, and writing it as JSON. sample() and
 * kSampleText give one record and its exact file text, and the render, parse, save/load and JSON
 * tests all share them. Failures are checked through ZelkError's kind and displayed message, so
 * the message text is part of what these tests fix.
 */
#include "core/store/version.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::version {
namespace {

namespace fs = std::filesystem;
using zelk::testing::ScratchDir;

// The parse result is dereferenced without a check, so callers pass only well-formed RFC 3339
// literals.
Timestamp at(const char* rfc3339) { return *Timestamp::parse_rfc3339(rfc3339); }

RepoVersion sample() {
  // Fields go in declaration order: schema version, creator build, last opener build, creation
  // time, last open time. The half-second fraction exercises how a fraction is rendered.
  return {1, "0.0.9", "0.1.0", at("2024-01-02T03:04:05.5Z"), at("2024-06-07T08:09:10Z")};
}

// This is the exact rendering of sample(). The .5 fraction comes out as .500 with three digits,
// and the whole-second time carries no fraction at all.
constexpr const char* kSampleText =
    "schema_version = 1\n"
    "created_by = \"0.0.9\"\n"
    "last_opened_by = \"0.1.0\"\n"
    "created_at = \"2024-01-02T03:04:05.500Z\"\n"
    "last_opened_at = \"2024-06-07T08:09:10Z\"\n";

// Expects `call` to throw a ZelkError of `kind` whose text is `message`.
template <class Call>
void expect_error(Call call, ErrorKind kind, const std::string& message) {
  // An exception other than ZelkError escapes and fails the test through gtest. what() is attached
  // only as context, while display() is the text compared.
  try {
    call();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), kind) << e.what();
    EXPECT_EQ(e.display(), message);
  }
}

TEST(VersionTest, NewRecordIsCurrentSchemaByThisBuild) {
  // A fresh record stamps schema 2 and build 0.1.1 as both creator and last opener. Both times are
  // one shared instant, no earlier than the moment taken just before.
  const Timestamp before = Timestamp::now();
  const RepoVersion record = RepoVersion::create();
  EXPECT_EQ(record.schema_version, 2u);
  EXPECT_EQ(record.created_by, "0.1.1");
  EXPECT_EQ(record.last_opened_by, "0.1.1");
  ASSERT_TRUE(record.created_at && record.last_opened_at);
  EXPECT_EQ(*record.created_at, *record.last_opened_at);
  EXPECT_GE(*record.created_at, before);
}

TEST(VersionTest, RendersFieldsInOrderWithQuotedTimes) {
  EXPECT_EQ(sample().render(), kSampleText);

  // With both times absent, their keys are dropped entirely rather than written empty.
  RepoVersion without_times = sample();
  without_times.created_at.reset();
  without_times.last_opened_at.reset();
  EXPECT_EQ(without_times.render(), "schema_version = 1\ncreated_by = \"0.0.9\"\nlast_opened_by = \"0.1.0\"\n");
}

// Fraction digits come in groups of three. 120,000,000 ns prints as .120, 1,000 ns needs six
// digits (.000001), 7 ns needs all nine, and zero prints no fraction.
TEST(VersionTest, TimesUseTheFewestExactFractionDigits) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "1970-01-01T00:00:00Z"},
      {120'000'000, "1970-01-01T00:00:00.120Z"},
      {1'000, "1970-01-01T00:00:00.000001Z"},
      {7, "1970-01-01T00:00:00.000000007Z"},
  };
  for (const auto& [nanos, text] : cases) {
    RepoVersion record = sample();
    record.created_at = Timestamp().plus_nanos(nanos);
    record.last_opened_at.reset();
    EXPECT_NE(record.render().find("created_at = \"" + text + "\"\n"), std::string::npos) << text;
    // Each rendering must also parse back to an equal record, so no precision is lost.
    EXPECT_EQ(RepoVersion::parse(record.render()), record) << text;
  }
}

TEST(VersionTest, ParsesWhatItRendersAndIgnoresOtherKeys) {
  EXPECT_EQ(RepoVersion::parse(kSampleText), sample());
  // An unknown top-level key and a whole extra table are both skipped without error.
  EXPECT_EQ(RepoVersion::parse(std::string(kSampleText) + "doctor_note = \"x\"\n[extra]\nk = 1\n"), sample());
}

TEST(VersionTest, TimesWithAnOffsetAreReadAsUtcAndMayBeAbsent) {
  const RepoVersion record = RepoVersion::parse(
      "schema_version = 2\ncreated_by = \"a\"\nlast_opened_by = \"b\"\n"
      "created_at = \"2024-01-02T05:04:05+02:00\"\n");
  // 05:04:05+02:00 becomes 03:04:05Z. The missing last_opened_at stays empty instead of failing
  // the parse.
  EXPECT_EQ(record.created_at, at("2024-01-02T03:04:05Z"));
  EXPECT_FALSE(record.last_opened_at.has_value());
}

TEST(VersionTest, UnparsableTextsFailWithTheFileMessage) {
  const std::string base = "created_by = \"a\"\nlast_opened_by = \"b\"\n";
  struct Case {
    const char* name;
    std::string text;
    std::string reason;  // after "failed to parse version.toml: "; empty: only the prefix is checked
  };
  // 4294967296 is 2^32, one past the largest u32. A bare TOML date-time is refused because times
  // must be quoted strings.
  const std::vector<Case> cases = {
      {"missing created_by", "schema_version = 2\nlast_opened_by = \"b\"\n", "missing field `created_by`"},
      {"missing last_opened_by", "schema_version = 2\ncreated_by = \"a\"\n", "missing field `last_opened_by`"},
      {"missing schema", base, "missing field `schema_version`"},
      {"schema as text", "schema_version = \"2\"\n" + base,
       "invalid type: string, expected u32 for key `schema_version`"},
      {"negative schema", "schema_version = -1\n" + base,
       "invalid value: integer `-1`, expected u32 for key `schema_version`"},
      {"schema past u32", "schema_version = 4294967296\n" + base,
       "invalid value: integer `4294967296`, expected u32 for key `schema_version`"},
      {"version as number", "schema_version = 2\ncreated_by = 1\nlast_opened_by = \"b\"\n",
       "invalid type: integer, expected a string for key `created_by`"},
      {"bare TOML date-time", "schema_version = 2\n" + base + "created_at = 2024-01-02T03:04:05Z\n",
       "invalid type: date-time, expected a string for key `created_at`"},
      {"time text not RFC 3339", "schema_version = 2\n" + base + "last_opened_at = \"yesterday\"\n",
       "invalid value: string \"yesterday\", expected an RFC 3339 date-time for key `last_opened_at`"},
      {"repeated key", "schema_version = 2\nschema_version = 2\n" + base, ""},
      {"not TOML", "schema_version = \n", ""},
      {"not UTF-8", "schema_version = 2\n" + base + "x = \"\xff\"\n", ""},
  };
  for (const Case& c : cases) {
    try {
      RepoVersion::parse(c.text);
      ADD_FAILURE() << c.name << ": parsed";
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Other) << c.name;
      const std::string prefix = "failed to parse version.toml: ";
      EXPECT_EQ(e.display().substr(0, prefix.size()), prefix) << c.name << ": " << e.display();
      if (!c.reason.empty()) EXPECT_EQ(e.display(), prefix + c.reason) << c.name;
    }
  }
}

TEST(VersionTest, SaveReplacesTheFileWholeAndLoadReadsItBack) {
  ScratchDir dir;
  // A stale, shorter record is written first, so the test shows that save replaces the file rather
  // than merging keys into it.
  dir.write("version.toml", "schema_version = 0\n");
  RepoVersion::save(sample(), dir.path());
  EXPECT_EQ(dir.read("version.toml"), kSampleText);
  EXPECT_EQ(RepoVersion::load(dir.path()), sample());
  // Nothing but the record is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"version.toml"});
}

TEST(VersionTest, LoadTellsAbsentFromUnreadableFromUnparsable) {
  ScratchDir dir;
  // An empty directory means there is no record, so load returns nullopt instead of throwing.
  EXPECT_EQ(RepoVersion::load(dir.path()), std::nullopt);

  // A link is never followed, dangling or not, and a directory is no
  // record: each is an error naming the file, never an absent record.
  const fs::path file = dir.path() / "version.toml";
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { fs::create_symlink(dir.path() / "nowhere", file); }, "a symbolic link, which is never followed"},
      {[&] { fs::create_directory(file); }, "not a regular file"},
  };
  for (const auto& [make, reason] : cases) {
    make();
    expect_error([&] { RepoVersion::load(dir.path()); }, ErrorKind::Io, "I/O error: " + file.string() + ": " + reason);
    // Removing the entry lets the next case create its own kind of object at the same path.
    fs::remove(file);
  }

  // A regular file with bad content is a parse error of kind Other, unlike the Io errors above.
  dir.write("version.toml", "schema_version = 2\n");
  expect_error([&] { RepoVersion::load(dir.path()); }, ErrorKind::Other,
               "failed to parse version.toml: missing field `created_by`");
}

TEST(VersionTest, JsonFormKeepsFileOrderAndOmissions) {
  // JSON keys follow the file's order, and times use the same text as the TOML rendering.
  EXPECT_EQ(json::write_compact(sample().to_json()),
            R"({"schema_version":1,"created_by":"0.0.9","last_opened_by":"0.1.0",)"
            R"("created_at":"2024-01-02T03:04:05.500Z","last_opened_at":"2024-06-07T08:09:10Z"})");
  RepoVersion partial = sample();
  // An absent time is left out of the JSON object rather than written as null.
  partial.created_at.reset();
  EXPECT_EQ(json::write_compact(partial.to_json()),
            R"({"schema_version":1,"created_by":"0.0.9","last_opened_by":"0.1.0",)"
            R"("last_opened_at":"2024-06-07T08:09:10Z"})");
}

}  // namespace
}  // namespace zelk::version
