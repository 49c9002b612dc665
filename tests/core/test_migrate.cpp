/*
 * Drives migrate(dir, from, to), which lifts a .zelk directory one schema step at a time and
 * prints one notice per step. Step 0→1 creates the store's directories, an empty HEAD and index,
 * and the version record; it writes an empty config.toml only beside settings.json. Step 1→2 moves
 * HEAD, index.json and the regular spec-head files into workspaces/main, leaves any source whose
 * target exists, never follows links, and keeps a byte copy of version.toml as version.toml.bak.
 * Each completed step is saved to the record, so a failure leaves the schema at the last finished
 * step and a later run resumes from there.
 */
#include "core/store/migrate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/store/index.hpp"
#include "core/store/version.hpp"
#include "tests/core/notice_capture.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::migrate {
namespace {

namespace fs = std::filesystem;
using version::RepoVersion;
using zelk::testing::NoticeCapture;
using zelk::testing::ScratchDir;

// The exact notice lines expected, one per step, in step order.
constexpr const char* kStep01 = "zelk: migrating .zelk schema v0 → v1";
constexpr const char* kStep12 = "zelk: migrating .zelk schema v1 → v2";
// 64-character ids that stand for seal ids in HEAD and the spec heads.
const std::string kSealA(64, 'a');
const std::string kSealB(64, 'b');
constexpr const char* kIndexText =
    "{\n  \"entries\": {\n    \"a.txt\": {\n      \"hash\": \"x\",\n      \"size\": 1\n    }\n  }\n}";

// The bytes a default index writes, which is what a workspace gets when there is no index to move.
std::string empty_index() { return index::Index{}.file_bytes(); }

// A fixed schema-1 record, so the tests can check that migration keeps created_by and created_at
// but renews last_opened_at.
RepoVersion schema_1_record() {
  return {1, "0.0.5", "0.0.6", Timestamp::from_unix_seconds(1'700'000'000),
          Timestamp::from_unix_seconds(1'700'000'100)};
}

// Every path below `dir`, relative, "/" after directories; links are listed
// as themselves.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).generic_string();
    // is_directory follows links, so the symlink check keeps a link to a directory listed without
    // a trailing "/".
    out.insert(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
  }
  return out;
}

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  // Lists only the direct entries, to show which names moved and which stayed.
  for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename());
  return out;
}

// A schema-1 `.zelk`: the single working state at the top level.
void write_schema_1(const ScratchDir& dir) {
  // "security/events" also creates "security/", which kSchema2Tree lists on its own.
  for (const char* name : {"objects", "seals", "specs", "keys", "agents", "proposals", "security/events"}) {
    fs::create_directories(dir.path() / name);
  }
  dir.write("HEAD", kSealA);
  dir.write("index.json", kIndexText);
  dir.write("heads/spec-one", kSealA);
  dir.write("heads/spec-two", kSealB);
  // The record is saved last, so the tree holds every schema-1 file that step 2 moves.
  RepoVersion::save(schema_1_record(), dir.path());
}

// The directories of step 1 (but the top-level `heads/`, which step 2
// empties and removes) and the workspace layout of step 2.
const std::set<std::string> kSchema2Tree = {
    "agents/", "keys/", "objects/", "proposals/", "seals/", "security/", "security/events/", "specs/",
    "version.toml", "workspaces/", "workspaces/main/", "workspaces/main/HEAD", "workspaces/main/heads/",
    "workspaces/main/index.json"};

// When from is not below to, nothing happens at all. There are no notices, and version.toml is
// neither parsed nor touched, even though it is not valid TOML.
TEST(MigrateTest, NothingHappensUnlessTheStartIsBelowTheTarget) {
  for (const auto& [from, to] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 2}, {3, 2}, {0, 0}}) {
    ScratchDir dir;
    dir.write("version.toml", "not even toml");
    NoticeCapture notices;
    migrate(dir.path(), from, to);
    EXPECT_TRUE(notices.lines.empty());
    EXPECT_EQ(tree(dir.path()), std::set<std::string>{"version.toml"});
    EXPECT_EQ(dir.read("version.toml"), "not even toml");
  }
}

// Starting from schema 0 with only objects/, both steps run. There is no backup, because there was
// no record to copy. The new record is stamped "0.1.1" for both creator and last opener, with
// created_at no earlier than the start of the test.
TEST(MigrateTest, SchemaZeroBecomesTheWorkspaceLayoutWithTwoNotices) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "objects");
  NoticeCapture notices;
  const Timestamp before = Timestamp::now();
  migrate(dir.path(), 0, 2);

  EXPECT_EQ(notices.lines, (std::vector<std::string>{kStep01, kStep12}));
  EXPECT_EQ(tree(dir.path()), kSchema2Tree) << "no backup without a record";
  EXPECT_EQ(dir.read("workspaces/main/HEAD"), "");
  EXPECT_EQ(dir.read("workspaces/main/index.json"), empty_index());

  const RepoVersion record = RepoVersion::load(dir.path()).value();
  EXPECT_EQ(record.schema_version, 2u);
  EXPECT_EQ(record.created_by, "0.1.1");
  EXPECT_EQ(record.last_opened_by, "0.1.1");
  ASSERT_TRUE(record.created_at && record.last_opened_at);
  EXPECT_GE(*record.created_at, before);
}

// config.toml appears after the run only if settings.json or config.toml was there before, and an
// existing config.toml keeps its text. The step still saves schema 1 and creates an empty HEAD.
TEST(MigrateTest, StepOneWritesAnEmptyConfigOnlyBesideSettingsAndNeverOverwrites) {
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no settings.json
    const char* config;    // nullptr: no config.toml before
    const char* expected;  // nullptr: no config.toml after
  };
  const std::vector<Case> cases = {
      {"settings without config", R"({"default_format":"json"})", nullptr, ""},
      {"neither file", nullptr, nullptr, nullptr},
      {"config kept", R"({})", "[output]\nformat = \"toon\"\n", "[output]\nformat = \"toon\"\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    if (c.settings) dir.write("settings.json", c.settings);
    if (c.config) dir.write("config.toml", c.config);
    NoticeCapture notices;
    migrate(dir.path(), 0, 1);
    EXPECT_EQ(notices.lines, std::vector<std::string>{kStep01}) << c.name;
    EXPECT_EQ(dir.exists("config.toml"), c.expected != nullptr) << c.name;
    if (c.expected) EXPECT_EQ(dir.read("config.toml"), c.expected) << c.name;
    EXPECT_EQ(RepoVersion::load(dir.path())->schema_version, 1u) << c.name;
    EXPECT_EQ(dir.read("HEAD"), "") << c.name;
  }
}

// Step 1 fills in only what is missing, so an existing HEAD and stored objects keep their content.
TEST(MigrateTest, StepOneKeepsWhatExists) {
  ScratchDir dir;
  dir.write("HEAD", kSealA);
  dir.write("objects/ab/cdef", "stored");
  NoticeCapture notices;
  migrate(dir.path(), 0, 1);
  EXPECT_EQ(dir.read("HEAD"), kSealA);
  EXPECT_EQ(dir.read("objects/ab/cdef"), "stored");
}

// Every schema-1 state file lands in workspaces/main with the same bytes. version.toml.bak equals
// the old record text, and the new record keeps created_by and created_at while renewing
// last_opened_by and last_opened_at.
TEST(MigrateTest, SchemaOneMovesTheStateIntoTheMainWorkspace) {
  ScratchDir dir;
  write_schema_1(dir);
  const std::string schema_1_text = dir.read("version.toml");
  NoticeCapture notices;
  migrate(dir.path(), 1, 2);

  EXPECT_EQ(notices.lines, std::vector<std::string>{kStep12});
  std::set<std::string> expected = kSchema2Tree;
  expected.insert({"version.toml.bak", "workspaces/main/heads/spec-one", "workspaces/main/heads/spec-two"});
  EXPECT_EQ(tree(dir.path()), expected);
  EXPECT_EQ(dir.read("workspaces/main/HEAD"), kSealA);
  EXPECT_EQ(dir.read("workspaces/main/index.json"), kIndexText);
  EXPECT_EQ(dir.read("workspaces/main/heads/spec-one"), kSealA);
  EXPECT_EQ(dir.read("workspaces/main/heads/spec-two"), kSealB);
  EXPECT_EQ(dir.read("version.toml.bak"), schema_1_text);

  const RepoVersion record = RepoVersion::load(dir.path()).value();
  EXPECT_EQ(record.schema_version, 2u);
  EXPECT_EQ(record.created_by, "0.0.5");
  EXPECT_EQ(record.created_at, schema_1_record().created_at);
  EXPECT_EQ(record.last_opened_by, "0.1.1");
  EXPECT_GT(record.last_opened_at, schema_1_record().last_opened_at);
}

// Only regular spec-head files move. A nested directory, a link and a file with a
// temporary-looking name stay under heads/, which is then kept because it is not empty. The link's
// target outside is never written.
TEST(MigrateTest, SpecHeadsMoveOnlyWhenTheyAreRegularFiles) {
  ScratchDir outside;
  outside.write("secret", "not a seal id");
  ScratchDir dir;
  write_schema_1(dir);
  fs::create_directories(dir.path() / "heads/nested");
  dir.write("heads/spec-one.1a2b.tmp", "half");
  fs::create_symlink(outside.path() / "secret", dir.path() / "heads/linked");

  NoticeCapture notices;
  migrate(dir.path(), 1, 2);
  EXPECT_EQ(names(dir.path() / "workspaces/main/heads"), (std::set<std::string>{"spec-one", "spec-two"}));
  EXPECT_EQ(names(dir.path() / "heads"), (std::set<std::string>{"nested", "spec-one.1a2b.tmp", "linked"}));
  EXPECT_EQ(outside.read("secret"), "not a seal id");
}

// A HEAD or index.json that is a link is neither read nor moved. The workspace gets a fresh empty
// HEAD and index, the links stay in place, and their targets are untouched.
TEST(MigrateTest, LinkedStateFilesAreNeverFollowed) {
  ScratchDir outside;
  outside.write("elsewhere.json", kIndexText);
  outside.write("elsewhere-head", kSealB);
  ScratchDir dir;
  fs::create_symlink(outside.path() / "elsewhere.json", dir.path() / "index.json");
  fs::create_symlink(outside.path() / "elsewhere-head", dir.path() / "HEAD");
  RepoVersion::save(schema_1_record(), dir.path());

  NoticeCapture notices;
  migrate(dir.path(), 1, 2);
  EXPECT_EQ(dir.read("workspaces/main/index.json"), empty_index());
  EXPECT_EQ(dir.read("workspaces/main/HEAD"), "");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "index.json"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "HEAD"));
  EXPECT_EQ(outside.read("elsewhere.json"), kIndexText);
}

// A source whose target already exists stays at the top level, and the target is not overwritten.
// Other names still move, and the record still reaches schema 2.
TEST(MigrateTest, StepTwoLeavesSourcesWhoseTargetsExist) {
  ScratchDir dir;
  write_schema_1(dir);
  dir.write("workspaces/main/index.json", empty_index());
  dir.write("workspaces/main/HEAD", kSealB);
  dir.write("workspaces/main/heads/spec-one", kSealB);
  NoticeCapture notices;
  migrate(dir.path(), 1, 2);

  EXPECT_EQ(dir.read("index.json"), kIndexText);
  EXPECT_EQ(dir.read("HEAD"), kSealA);
  EXPECT_EQ(dir.read("heads/spec-one"), kSealA);
  EXPECT_EQ(dir.read("workspaces/main/index.json"), empty_index());
  EXPECT_EQ(dir.read("workspaces/main/HEAD"), kSealB);
  EXPECT_EQ(dir.read("workspaces/main/heads/spec-one"), kSealB);
  EXPECT_EQ(dir.read("workspaces/main/heads/spec-two"), kSealB) << "the free name still moves";
  EXPECT_EQ(RepoVersion::load(dir.path())->schema_version, 2u);
}

// A run stopped after the index moved: the head and spec heads still wait
// at the top level, and the next run moves them.
TEST(MigrateTest, AnInterruptedStepTwoIsFinishedByTheNextRun) {
  ScratchDir dir;
  write_schema_1(dir);
  fs::create_directories(dir.path() / "workspaces/main/heads");
  // The half-finished layout is built by hand: the index has moved already, while HEAD and heads/
  // have not.
  fs::rename(dir.path() / "index.json", dir.path() / "workspaces/main/index.json");

  NoticeCapture notices;
  migrate(dir.path(), 1, 2);
  EXPECT_EQ(dir.read("workspaces/main/index.json"), kIndexText);
  EXPECT_EQ(dir.read("workspaces/main/HEAD"), kSealA);
  EXPECT_EQ(dir.read("workspaces/main/heads/spec-two"), kSealB);
  EXPECT_FALSE(dir.exists("HEAD"));
  // Once every spec head has moved out, the emptied top-level heads/ is removed.
  EXPECT_FALSE(dir.exists("heads"));
}

// A failing step keeps the record at the last completed step; once the
// cause is gone, a run from the recorded schema completes the layout.
TEST(MigrateTest, AFailedRunResumesFromTheLastCompletedStep) {
  // A file named "workspaces" blocks step 2 with an Io error after step 1 has been saved, so the
  // record reads schema 1.
  ScratchDir dir;
  dir.write("workspaces", "a file where a directory belongs");
  NoticeCapture notices;
  try {
    migrate(dir.path(), 0, 2);
    ADD_FAILURE() << "step 2 succeeded over a file";
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Io) << e.what();
  }
  EXPECT_EQ(RepoVersion::load(dir.path())->schema_version, 1u);

  fs::remove(dir.path() / "workspaces");
  // The retry starts from the recorded schema, so only step 2 runs again.
  migrate(dir.path(), RepoVersion::load(dir.path())->schema_version, 2);
  // The notices collect across both runs: step 1, the failed step 2, then the retried step 2.
  EXPECT_EQ(notices.lines, (std::vector<std::string>{kStep01, kStep12, kStep12}));
  // The backup is taken by the retried step, so it holds the schema-1 record that step 1 wrote.
  EXPECT_EQ(dir.read("version.toml.bak").find("schema_version = 1\n"), 0u);
  std::set<std::string> expected = kSchema2Tree;
  expected.insert("version.toml.bak");
  EXPECT_EQ(tree(dir.path()), expected);
}

// Step 2 is saved first. The unknown step 2→3 still prints its notice before it throws an Other
// error, and the record stays at 2.
TEST(MigrateTest, AStepPastTheCurrentSchemaFailsAfterTheKnownStepsAreSaved) {
  ScratchDir dir;
  write_schema_1(dir);
  NoticeCapture notices;
  try {
    migrate(dir.path(), 1, 3);
    ADD_FAILURE() << "migrated to schema 3";
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Other);
    EXPECT_EQ(e.display(), "unknown migration step: v2 → v3");
  }
  EXPECT_EQ(notices.lines, (std::vector<std::string>{kStep12, "zelk: migrating .zelk schema v2 → v3"}));
  EXPECT_EQ(RepoVersion::load(dir.path())->schema_version, 2u);
}

// A record with only schema_version cannot be parsed, so step 1 fails after its notice.
// version.toml.bak already holds the original text, which shows the copy is made before the record
// is parsed.
TEST(MigrateTest, AnUnparsableRecordEndsTheStep) {
  ScratchDir dir;
  dir.write("version.toml", "schema_version = 0\n");
  NoticeCapture notices;
  try {
    migrate(dir.path(), 0, 2);
    ADD_FAILURE() << "migrated past an unparsable record";
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.display(), "failed to parse version.toml: missing field `created_by`");
  }
  EXPECT_EQ(notices.lines, std::vector<std::string>{kStep01});
  EXPECT_EQ(dir.read("version.toml.bak"), "schema_version = 0\n");
}

}  // namespace
}  // namespace zelk::migrate
