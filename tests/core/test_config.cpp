/*
 * Checks `ProjectConfig` in four roles: rendering to TOML text, parsing it back, loading from a
 * directory, and saving into one. `load` reads `config.toml` when it exists. When only
 * `settings.json` exists, `load` migrates it once into a new `config.toml` and sends notices to
 * the sink that `NoticeCapture` installs. Rendering and parsing are tested as a round trip on each
 * config, and failures are checked for an `ErrorKind` and a message prefix. The last test checks
 * `completion_convergence_deferred`, which answers false for any file it cannot read rather than
 * failing.
 */
#include "core/store/config.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/notice.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::config {
namespace {

using zelk::testing::ScratchDir;

// Dereferences the parse result without a check, so each literal passed here must be a valid RFC
// 3339 date-time.
Timestamp at(const char* rfc3339) { return *Timestamp::parse_rfc3339(rfc3339); }

// Collects notice lines for the life of the test.
class NoticeCapture {
 public:
  // The sink captures `this`, so each captured line lands in this object's `lines` for as long as
  // it lives.
  NoticeCapture() {
    set_notice_sink([this](std::string_view line) { lines.emplace_back(line); });
  }
  // An empty sink is installed on destruction so no later notice reaches a destroyed capture; that
  // is why the migration test scopes its first capture in a block before opening `again`.
  ~NoticeCapture() { set_notice_sink({}); }
  std::vector<std::string> lines;
};

// Every table set and every key written, in the order the file keeps.
ProjectConfig full_config() {
  ProjectConfig c;
  c.project = ProjectMeta{"demo", at("2024-05-06T07:08:09.120Z")};
  c.git = GitConfig{true, "main"};
  c.frameworks = FrameworksConfig{true, false, true, {{"team_bot", false}}};
  c.output = OutputConfig{"json"};
  c.security = SecurityConfig{true};
  c.workflow = WorkflowConfig{"propose", "squash", 3600};
  c.auto_mode = AutoModeConfig{"make test", 4, "auto/main", "slack", "https://example.test/hook"};
  c.workspace = WorkspaceSettings{"ws"};
  c.watch = WatchConfig{10, false, false, 7, "watch.log"};
  return c;
}

// Tables come in declaration order, each followed by a blank line except the last, and the
// date-time keeps its milliseconds.
constexpr const char* kFullText =
    "[project]\n"
    "name = \"demo\"\n"
    "initialized = \"2024-05-06T07:08:09.120Z\"\n"
    "\n"
    "[git]\n"
    "enabled = true\n"
    "baseline_ref = \"main\"\n"
    "\n"
    "[frameworks]\n"
    "claude = true\n"
    "codex = false\n"
    "generic = true\n"
    "team_bot = false\n"
    "\n"
    "[output]\n"
    "format = \"json\"\n"
    "\n"
    "[security]\n"
    "scope_enforcement = true\n"
    "\n"
    "[workflow]\n"
    "commit_mode = \"propose\"\n"
    "commit_strategy = \"squash\"\n"
    "stale_timeout = 3600\n"
    "\n"
    "[auto]\n"
    "verify_command = \"make test\"\n"
    "max_specs_per_commit = 4\n"
    "branch = \"auto/main\"\n"
    "notify = \"slack\"\n"
    "webhook_url = \"https://example.test/hook\"\n"
    "\n"
    "[workspace]\n"
    "root = \"ws\"\n"
    "\n"
    "[watch]\n"
    "interval = 10\n"
    "auto_converge = false\n"
    "auto_converge_on_seal = false\n"
    "max_retries = 7\n"
    "log_file = \"watch.log\"\n";

// Checks both directions, so the text and the record must agree exactly.
TEST(ProjectConfigRender, WritesTablesAndKeysInDeclarationOrder) {
  EXPECT_EQ(full_config().render(), kFullText);
  EXPECT_EQ(ProjectConfig::parse(kFullText), full_config());
}

struct RenderCase {
  const char* name;
  ProjectConfig config;
  std::string text;
};

// Tables that are set but empty render as bare headers, and unset ones don't render at all.
// `git.enabled` and the `watch` keys are written even at their defaults. A +02:00 time of 12:00
// renders as "10:00:00Z", without a fraction. An extra key holding a space is quoted.
TEST(ProjectConfigRender, OmitsUnsetTablesAndUnsetKeys) {
  ProjectConfig empty_sections;
  empty_sections.project = ProjectMeta{};
  empty_sections.frameworks = FrameworksConfig{};
  empty_sections.output = OutputConfig{};
  ProjectConfig always_written;
  always_written.git = GitConfig{};
  always_written.watch = WatchConfig{};
  ProjectConfig offset_time;
  offset_time.project = ProjectMeta{std::nullopt, at("2024-01-01T12:00:00+02:00")};
  ProjectConfig quoted_key;
  quoted_key.frameworks = FrameworksConfig{std::nullopt, std::nullopt, false, {{"team bot", true}}};

  const RenderCase cases[] = {
      {"default record", ProjectConfig{}, ""},
      {"sections without keys to write", empty_sections, "[project]\n\n[frameworks]\n\n[output]\n"},
      {"keys written always",
       always_written,
       "[git]\nenabled = false\n\n[watch]\ninterval = 5\nauto_converge = true\nauto_converge_on_seal = true\n"
       "max_retries = 3\nlog_file = \".zelk/watch.log\"\n"},
      {"date-time in UTC without fraction", offset_time, "[project]\ninitialized = \"2024-01-01T10:00:00Z\"\n"},
      {"extra key that is not a bare key", quoted_key, "[frameworks]\ngeneric = false\n\"team bot\" = true\n"},
  };
  // Each rendered text must also parse back into the same record.
  for (const auto& c : cases) {
    EXPECT_EQ(c.config.render(), c.text) << c.name;
    EXPECT_EQ(ProjectConfig::parse(c.text), c.config) << c.name;
  }
}

// `too_big` is 2^63, one past the largest TOML integer, 9223372036854775807; `too_big - 1` is that
// largest value and must round-trip.
TEST(ProjectConfigRender, RefusesCountsBeyondTomlIntegers) {
  const std::uint64_t too_big = std::uint64_t{std::numeric_limits<std::int64_t>::max()} + 1;
  ProjectConfig stale;
  stale.workflow = WorkflowConfig{std::nullopt, std::nullopt, too_big};
  ProjectConfig interval;
  interval.watch = WatchConfig{};
  interval.watch->interval = too_big;
  // One count in `workflow` and one in `watch`, so both tables' counts are held to the same limit.
  for (const ProjectConfig& config : {stale, interval}) {
    try {
      (void)config.render();
      ADD_FAILURE() << "rendered a value TOML cannot hold";
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Other);
      EXPECT_EQ(std::string(e.what()).rfind("failed to serialize project config: ", 0), 0u) << e.what();
    }
  }
  ProjectConfig largest;
  largest.workflow = WorkflowConfig{std::nullopt, std::nullopt, too_big - 1};
  EXPECT_EQ(ProjectConfig::parse(largest.render()), largest);
}

struct ParseCase {
  const char* text;
  ProjectConfig expected;
};

// A table that is present, even empty, gets its defaults, while an absent one stays unset. Inline
// and dotted-key tables count as present. `max_specs_per_commit` accepts 4294967295, while
// 4294967296 fails in the next test.
TEST(ProjectConfigParse, PresentTablesTakeDefaultsAbsentTablesStayUnset) {
  ProjectConfig watch_only;
  watch_only.watch = WatchConfig{};
  ProjectConfig git_only;
  git_only.git = GitConfig{};
  ProjectConfig security_only;
  security_only.security = SecurityConfig{};
  ProjectConfig frameworks;
  frameworks.frameworks = FrameworksConfig{true, std::nullopt, std::nullopt, {{"team_bot", false}}};
  ProjectConfig watch_interval;
  watch_interval.watch = WatchConfig{};
  watch_interval.watch->interval = 10;
  ProjectConfig auto_inline;
  auto_inline.auto_mode = AutoModeConfig{};
  auto_inline.auto_mode->branch = "main";
  auto_inline.auto_mode->max_specs_per_commit = 4294967295u;
  ProjectConfig workflow_dotted;
  workflow_dotted.workflow = WorkflowConfig{"propose", std::nullopt, 60};
  ProjectConfig offset_time;
  offset_time.project = ProjectMeta{std::nullopt, at("2024-01-01T10:00:00Z")};

  const ParseCase cases[] = {
      {"", ProjectConfig{}},
      {"# only a comment\n", ProjectConfig{}},
      {"[watch]\n", watch_only},
      {"[git]\n", git_only},
      {"[security]\n", security_only},
      {"[frameworks]\nclaude = true\nteam_bot = false\n", frameworks},
      // Unknown tables, unknown keys and unknown top-level values are ignored.
      {"[convergence]\ntrigger = \"deferred\"\n", ProjectConfig{}},
      {"version = 3\n[watch]\nspeed = \"fast\"\ninterval = 10\n", watch_interval},
      // Any TOML form that yields a table.
      {"auto = { branch = \"main\", max_specs_per_commit = 4294967295 }\n", auto_inline},
      {"workflow.commit_mode = \"propose\"\nworkflow.stale_timeout = 60\n", workflow_dotted},
      {"[project]\ninitialized = \"2024-01-01T12:00:00+02:00\"\n", offset_time},
  };
  for (const auto& c : cases) EXPECT_EQ(ProjectConfig::parse(c.text), c.expected) << c.text;
}

struct ParseErrorCase {
  const char* text;
  const char* mentions;  // a part of the reader's message
};

// Every failure is `ErrorKind::Other` with a fixed prefix, and names either the line or the dotted
// key, or the struct when a table has the wrong kind. Negative counts, fractions, strings for
// booleans and unquoted TOML date-times all fail.
TEST(ProjectConfigParse, WrongKindsAndRangesFailTheWholeLoad) {
  const ParseErrorCase cases[] = {
      {"[watch", "line 1"},
      {"[git]\nenabled = true\nenabled = false\n", "line 3"},
      {"[workflow]\nstale_timeout = -1\n", "workflow.stale_timeout"},
      {"[auto]\nmax_specs_per_commit = 4294967296\n", "auto.max_specs_per_commit"},
      {"[watch]\nmax_retries = -3\n", "watch.max_retries"},
      {"[watch]\ninterval = 1.5\n", "watch.interval"},
      {"watch = \"x\"\n", "struct WatchConfig"},
      {"[[watch]]\ninterval = 1\n", "struct WatchConfig"},
      {"project = 1\n", "struct ProjectMeta"},
      {"[frameworks]\nclaude = true\nteam_bot = \"yes\"\n", "frameworks.team_bot"},
      {"[frameworks]\ncodex = 1\n", "frameworks.codex"},
      {"[git]\nenabled = \"true\"\n", "git.enabled"},
      {"[output]\nformat = true\n", "output.format"},
      {"[project]\ninitialized = 2024-01-01T00:00:00Z\n", "project.initialized"},
      {"[project]\ninitialized = \"yesterday\"\n", "project.initialized"},
  };
  for (const auto& c : cases) {
    try {
      (void)ProjectConfig::parse(c.text);
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const ZelkError& e) {
      const std::string message = e.what();
      EXPECT_EQ(e.kind(), ErrorKind::Other) << c.text;
      EXPECT_EQ(message.rfind("failed to parse project config: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
    }
  }
}

// With `config.toml` present, `settings.json` is ignored, nothing is rewritten and no notice is
// sent.
TEST(ProjectConfigLoad, ReadsAnExistingFileWithoutWritingOrPrinting) {
  ScratchDir dir;
  dir.write("config.toml", kFullText);
  dir.write("settings.json", R"({"default_format":"text"})");
  NoticeCapture notices;
  EXPECT_EQ(ProjectConfig::load(dir.path()), full_config());
  EXPECT_EQ(dir.read("config.toml"), kFullText);
  EXPECT_TRUE(notices.lines.empty());
}

// A directory with neither file, or a directory that doesn't exist, yields the default record
// without creating a file.
TEST(ProjectConfigLoad, NeitherFileGivesTheDefaultAndCreatesNothing) {
  ScratchDir dir;
  NoticeCapture notices;
  EXPECT_EQ(ProjectConfig::load(dir.path()), ProjectConfig{});
  EXPECT_EQ(ProjectConfig::load(dir.path() / "missing"), ProjectConfig{});
  EXPECT_FALSE(dir.exists("config.toml"));
  EXPECT_TRUE(notices.lines.empty());
}

// Bad bytes, or a directory in place of either file, give `ErrorKind::Io`, and `config.toml` is
// neither created nor removed.
TEST(ProjectConfigLoad, UnreadableOrNonUtf8FilesAreIoErrors) {
  struct Case {
    const char* name;
    void (*prepare)(const ScratchDir&);
  };
  const Case cases[] = {
      {"config.toml not UTF-8", [](const ScratchDir& d) { d.write("config.toml", "[output]\nformat = \"\xff\"\n"); }},
      {"config.toml a directory", [](const ScratchDir& d) { d.write("config.toml/x", ""); }},
      {"settings.json not UTF-8", [](const ScratchDir& d) { d.write("settings.json", "{\"default_format\":\"\xfe\"}"); }},
      {"settings.json a directory", [](const ScratchDir& d) { d.write("settings.json/x", ""); }},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    c.prepare(dir);
    const bool had_config = dir.exists("config.toml");
    NoticeCapture notices;
    try {
      (void)ProjectConfig::load(dir.path());
      ADD_FAILURE() << c.name;
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Io) << c.name;
    }
    EXPECT_TRUE(notices.lines.empty()) << c.name;
    EXPECT_EQ(dir.exists("config.toml"), had_config) << c.name;
  }
}

// The last notice of every migration, whether or not a warning comes before it.
constexpr const char* kMigrated = "notice: migrated settings.json to config.toml (settings.json preserved)";

struct MigrationCase {
  const char* settings;
  std::string written;
  bool warns;
};

// Only `default_format` and `enforce_scope` carry over; other keys and a null format add nothing.
// Settings that fail to parse, including a duplicated key or an empty file, migrate as an empty
// config after one warning. `settings.json` stays as it was, and a second load reads the written
// file without any notice.
TEST(ProjectConfigMigration, CarriesFormatAndScopeIntoANewFileOnce) {
  const MigrationCase cases[] = {
      {R"({"default_format":"json","enforce_scope":false})",
       "[output]\nformat = \"json\"\n\n[security]\nscope_enforcement = false\n", false},
      {R"({"enforce_scope":true,"default_agent":"bot","auto_seal_on_exit":true,"convergence":{"strategy":"x"}})",
       "[security]\nscope_enforcement = true\n", false},
      {R"({"default_format":null})", "", false},
      {"{}", "", false},
      // Unparsable settings migrate as empty, after a warning.
      {"not json", "", true},
      {R"({"enforce_scope":"true"})", "", true},
      {R"({"enforce_scope":true,"enforce_scope":true})", "", true},
      {"", "", true},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("settings.json", c.settings);
    {
      NoticeCapture notices;
      const ProjectConfig loaded = ProjectConfig::load(dir.path());
      EXPECT_EQ(dir.read("config.toml"), c.written) << c.settings;
      EXPECT_EQ(loaded, ProjectConfig::parse(c.written)) << c.settings;
      // Two lines on a warning, the warning first, otherwise only the migration notice.
      ASSERT_EQ(notices.lines.size(), c.warns ? 2u : 1u) << c.settings;
      EXPECT_EQ(notices.lines.back(), kMigrated);
      if (c.warns) {
        const std::string& warning = notices.lines.front();
        EXPECT_EQ(warning.rfind("warning: settings.json is malformed (", 0), 0u) << warning;
        EXPECT_NE(warning.find("), migrating with defaults"), std::string::npos) << warning;
        EXPECT_EQ(warning.find("JSON error"), std::string::npos) << "the reader's own text only: " << warning;
      }
    }
    EXPECT_EQ(dir.read("settings.json"), c.settings);
    NoticeCapture again;
    EXPECT_EQ(ProjectConfig::load(dir.path()), ProjectConfig::parse(c.written)) << c.settings;
    EXPECT_TRUE(again.lines.empty()) << c.settings;
  }
}

// Even an empty `config.toml` counts as present, so `settings.json` is neither read nor migrated.
TEST(ProjectConfigMigration, AnExistingConfigFileStopsIt) {
  ScratchDir dir;
  dir.write("config.toml", "");
  dir.write("settings.json", R"({"default_format":"json"})");
  NoticeCapture notices;
  EXPECT_EQ(ProjectConfig::load(dir.path()), ProjectConfig{});
  EXPECT_EQ(dir.read("config.toml"), "");
  EXPECT_TRUE(notices.lines.empty());
}

// A 4096-byte file is replaced whole, not overwritten in place, and an empty record writes an
// empty file. Listing the directory afterwards shows no other file left beside `config.toml`.
TEST(ProjectConfigSave, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  dir.write("config.toml", std::string(4096, '#'));
  ProjectConfig::save(full_config(), dir.path());
  EXPECT_EQ(dir.read("config.toml"), kFullText);
  ProjectConfig::save(ProjectConfig{}, dir.path());
  EXPECT_EQ(dir.read("config.toml"), "");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"config.toml"});
}

// A value that cannot render fails before any file is created. Saving into a missing directory is
// an Io error and doesn't create that directory.
TEST(ProjectConfigSave, FailuresWriteNothing) {
  ScratchDir dir;
  ProjectConfig unwritable;
  unwritable.workflow = WorkflowConfig{std::nullopt, std::nullopt, std::numeric_limits<std::uint64_t>::max()};
  EXPECT_THROW(ProjectConfig::save(unwritable, dir.path()), ZelkError);
  EXPECT_FALSE(dir.exists("config.toml"));
  try {
    ProjectConfig::save(full_config(), dir.path() / "missing");
    ADD_FAILURE() << "saved into a missing directory";
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Io);
  }
  EXPECT_FALSE(dir.exists("missing"));
}

}  // namespace
}  // namespace zelk::config

namespace zelk::config {
namespace {

// True only for the exact string "deferred", in either quote style, under `[convergence]`. Any
// other case, including no file, broken TOML or non-UTF-8 bytes, gives false rather than throwing.
TEST(CompletionConvergenceTrigger, OnlyTheExactStringDeferredDefersIt) {
  struct Case {
    const char* label;
    const char* content;  // nullptr: no file
    bool deferred;
  };
  const std::vector<Case> cases = {
      {"deferred", "[convergence]\ntrigger = \"deferred\"\n", true},
      {"beside other keys", "[convergence]\nmode = 1\ntrigger = 'deferred'\n[watch]\n", true},
      {"capitalised", "[convergence]\ntrigger = \"Deferred\"\n", false},
      {"padded", "[convergence]\ntrigger = \"deferred \"\n", false},
      {"other word", "[convergence]\ntrigger = \"immediate\"\n", false},
      {"not a string", "[convergence]\ntrigger = true\n", false},
      {"top-level key", "trigger = \"deferred\"\n", false},
      {"other table", "[watch]\ntrigger = \"deferred\"\n", false},
      {"not TOML", "[convergence\ntrigger = \"deferred\"\n", false},
      {"not UTF-8", "[convergence]\ntrigger = \"deferred\"\n# \xff\n", false},
      {"no file", nullptr, false},
  };
  for (const Case& c : cases) {
    zelk::testing::ScratchDir dir;
    if (c.content != nullptr) dir.write("config.toml", c.content);
    EXPECT_EQ(completion_convergence_deferred(dir.path()), c.deferred) << c.label;
  }
}

}  // namespace
}  // namespace zelk::config
