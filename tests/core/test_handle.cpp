#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/hash.hpp"
#include "core/repo/repo.hpp"
#include "core/store/object.hpp"
#include "core/store/security.hpp"
#include "core/store/version.hpp"
#include "tests/core/notice_capture.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using zelk::testing::NoticeCapture;
using zelk::testing::ScratchDir;

// A complete garbage-collection configuration around the given storage part.
std::string gc_config_with(const std::string& storage) {
  return R"({"mode": "manual", "budget_bytes": 1000, "warning_threshold_pct": 80,
    "specs": {"stale_timeout_secs": 1, "expiry_timeout_secs": 2, "retention_period_secs": 3, "grace_period_secs": 4},
    "security_events": {"retention_critical": 1, "retention_warning": 1, "retention_info": 1},
    "allocation": {"seal_pct": 60, "working_state_pct": 25, "security_event_pct": 10, "headroom_pct": 5},
    "storage": )" + storage + "}";
}

TEST(HandleTest, StorageConfigurationSetsTheObjectStore) {
  struct Case {
    const char* name;
    std::string config;  // empty: no file
    int level;
    std::uint64_t limit;
  };
  const std::vector<Case> cases = {
      {"no configuration", "", 3, 104857600},
      {"none stores uncompressed",
       gc_config_with(R"({"compression": "none", "compression_level": 9, "max_object_size_bytes": 2048})"), 0, 2048},
      {"NONE is not none",
       gc_config_with(R"({"compression": "NONE", "compression_level": 9, "max_object_size_bytes": 2048})"), 9, 2048},
      {"zstd keeps its level",
       gc_config_with(R"({"compression": "zstd", "compression_level": 19, "max_object_size_bytes": 1})"), 19, 1},
      {"unparsable gives the defaults", "{\"mode\": ", 3, 104857600},
      {"invalid gives the defaults", gc_config_with(R"({"compression": 1})"), 3, 104857600},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    Repository::init(dir.path());
    if (!c.config.empty()) dir.write(".zelk/gc/config.json", c.config);
    const auto repo = Repository::open(dir.path());
    EXPECT_EQ(repo->objects().compression_level(), c.level) << c.name;
    EXPECT_EQ(repo->objects().decompression_limit(), c.limit) << c.name;
    EXPECT_EQ(repo->objects().objects_dir(), dir.path() / ".zelk/objects") << c.name;
  }
}

// The object store refuses a bomb; the repository records it, and a log
// that cannot take the record does not change the refusal.
TEST(HandleTest, DecompressionBombIsRecordedAsACriticalEvent) {
  for (const bool log_blocked : {false, true}) {
    SCOPED_TRACE(log_blocked ? "log blocked" : "log writable");
    ScratchDir dir;
    Repository::init(dir.path());
    dir.write(".zelk/gc/config.json", gc_config_with(R"({"compression": "zstd", "compression_level": 3,
                                                          "max_object_size_bytes": 9999})"));
    const auto repo = Repository::open(dir.path());
    // Written as another store with a higher limit wrote it: this store
    // would keep content over its limit uncompressed.
    const std::string content(10'000, 'x');
    const std::string id = hash::hash_bytes(content);
    dir.write(fs::relative(repo->objects().object_path(id), dir.path()), object::compress_object(content, 3));
    if (log_blocked) {
      fs::remove_all(dir.path() / ".zelk/security");
      dir.write(".zelk/security", "a file where the log directory should be");
    }
    try {
      repo->objects().retrieve(id);
      FAIL() << "a bomb was decoded";
    } catch (const ZelkError& err) {
      EXPECT_EQ(err.kind(), ErrorKind::DecompressionBomb);
    }
    if (log_blocked) continue;
    const std::vector<security::SecurityEvent> events = security::SecurityEventLogger(repo->repo_dir()).read_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].severity, security::Severity::Critical);
    EXPECT_EQ(events[0].event_type, "decompression_bomb_detected");
    EXPECT_EQ(events[0].details, "object " + id + " exceeds 9999 byte decompression limit");
    EXPECT_EQ(events[0].agent_id, std::nullopt);
  }
}

TEST(HandleTest, ScopeEnforcementComesOnlyFromATrueSetting) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {R"({"enforce_scope": true})", true},
      {R"({"enforce_scope": false})", false},
      {R"({"enforce_scope": null})", false},
      {R"({"default_agent": "a"})", false},
      {R"({"enforce_scope": "yes"})", false},
      {"not json", false},
  };
  for (const auto& [settings, expected] : cases) {
    ScratchDir dir;
    Repository::init(dir.path());
    dir.write(".zelk/settings.json", settings);
    EXPECT_EQ(Repository::open(dir.path())->enforce_scope(), expected) << settings;
  }
}

TEST(HandleTest, KeepsTheRootAsGivenAndWorksInTheMainWorkspace) {
  ScratchDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const auto repo = Repository::init("project");
  fs::current_path(previous);

  EXPECT_EQ(repo->root(), fs::path("project"));
  EXPECT_EQ(repo->repo_dir(), fs::path("project/.zelk"));
  EXPECT_EQ(repo->workspace(), "main");
  EXPECT_EQ(repo->workspace_dir(), fs::path("project/.zelk/workspaces/main"));
}

TEST(HandleTest, ContextHeadSlotStartsEmptyAndIsPerHandle) {
  ScratchDir dir;
  const auto first = Repository::init(dir.path());
  const auto second = Repository::open(dir.path());
  EXPECT_EQ(first->last_context_head(), std::nullopt);

  first->record_context_head(std::string(64, 'a'));
  EXPECT_EQ(first->last_context_head(), std::string(64, 'a'));
  EXPECT_EQ(second->last_context_head(), std::nullopt);

  first->clear_context_head();
  EXPECT_EQ(first->last_context_head(), std::nullopt);
}

TEST(HandleTest, LoadIndexReadsTheWorkspaceIndex) {
  ScratchDir dir;
  const auto repo = Repository::init(dir.path());
  EXPECT_TRUE(repo->load_index().entries.empty());

  fs::remove(dir.path() / ".zelk/workspaces/main/index.json");
  EXPECT_TRUE(repo->load_index().entries.empty()) << "a missing index is empty";

  dir.write(".zelk/workspaces/main/index.json", "{\"entries\": []}");
  try {
    repo->load_index();
    ADD_FAILURE() << "loaded a malformed index";
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Json) << e.what();
  }
  EXPECT_THROW(repo->state(), ZelkError);
}

// The sorted relative paths below `dir` ("/" after directories).
std::vector<std::string> tree_of(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What a killed initialization can leave behind, at any point (the layout
// starts with `workspaces/` and ends with `version.toml`), including the
// middle of an earlier takeover that was killed while clearing: the next
// init takes each over and lays out a fresh repository.
TEST(HandleTest, InitTakesOverAnAbandonedInitialization) {
  ScratchDir reference;
  Repository::init(reference.path());
  const std::vector<std::string> fresh = tree_of(reference.path() / ".zelk");

  const struct {
    std::string_view label;
    std::vector<std::string_view> files;
  } cases[] = {
      {"an empty .zelk", {}},
      {"nothing but the lock", {"zelk.lock"}},
      {"the first directory", {"zelk.lock", "workspaces/main/heads/"}},
      {"all but the version record",
       {"zelk.lock", "workspaces/main/HEAD", "workspaces/main/index.json", "keys/.master", "objects/",
        "version.toml.0123456789abcdef.tmp"}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    fs::create_directories(dir.path() / ".zelk");
    for (const std::string_view file : c.files) {
      if (file.ends_with('/')) {
        fs::create_directories(dir.path() / ".zelk" / file);
      } else {
        dir.write(fs::path(".zelk") / file, "left over");
      }
    }
    try {
      Repository::open(dir.path());
      ADD_FAILURE() << c.label << ": opened an unfinished repository";
    } catch (const ZelkError& e) {
      EXPECT_NE(e.display().find("run `zelk init` again"), std::string::npos) << c.label << ": " << e.display();
    }
    Repository::init(dir.path())->state();
    EXPECT_EQ(tree_of(dir.path() / ".zelk"), fresh) << c.label;
    EXPECT_EQ(dir.read(".zelk/workspaces/main/HEAD"), "") << c.label;
  }
}

// Only an abandoned initialization is taken over: a finished repository and
// an old layout without a version record (which opening migrates) are not.
TEST(HandleTest, InitLeavesRepositoriesAndOldLayoutsAlone) {
  ScratchDir finished;
  Repository::init(finished.path());
  ScratchDir old_layout;
  old_layout.write(".zelk/objects/ab/cdef", "x");
  old_layout.write(".zelk/settings.json", "{}");
  for (const ScratchDir* dir : {&finished, &old_layout}) {
    const std::vector<std::string> before = tree_of(dir->path());
    try {
      Repository::init(dir->path());
      ADD_FAILURE() << "initialized over " << dir->path();
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::AlreadyInitialized);
    }
    // The lock file is all an attempt may add, and a repository has it.
    std::vector<std::string> after = tree_of(dir->path());
    std::erase(after, ".zelk/zelk.lock");
    std::vector<std::string> expected = before;
    std::erase(expected, ".zelk/zelk.lock");
    EXPECT_EQ(after, expected);
  }
  const NoticeCapture notices;
  Repository::open(old_layout.path());
  EXPECT_EQ(old_layout.read(".zelk/objects/ab/cdef"), "x");
}

// A live initializer holds the lock from before its first write to after
// `version.toml`: a second init waits for it, then finds the repository
// finished instead of taking it over.
TEST(HandleTest, InitWaitsForALiveInitializer) {
  ScratchDir dir;
  fs::create_directories(dir.path() / ".zelk");
  fsutil::UniqueFd held = fsutil::open_locked(dir.path() / ".zelk/zelk.lock", O_WRONLY | O_CREAT, LOCK_EX);
  std::optional<ErrorKind> second;
  std::thread waiter([&] {
    try {
      Repository::init(dir.path());
    } catch (const ZelkError& e) {
      second = e.kind();
    }
  });
  // The live initializer finishes while the second one waits (or before it
  // even looks: the outcome is the same).
  fs::create_directories(dir.path() / ".zelk/workspaces/main/heads");
  version::RepoVersion::save(version::RepoVersion::create(), dir.path() / ".zelk");
  held = fsutil::UniqueFd();  // the live initializer lets go
  waiter.join();
  EXPECT_EQ(second, ErrorKind::AlreadyInitialized);
  EXPECT_EQ(tree_of(dir.path() / ".zelk"),
            (std::vector<std::string>{"version.toml", "workspaces/", "workspaces/main/", "workspaces/main/heads/",
                                      "zelk.lock"}));
}

// A `.zelk` that initialization left without its version record is not
// taken for an old layout: it is refused and left as it is.
TEST(HandleTest, UnfinishedInitializationIsRefusedNotMigrated) {
  ScratchDir dir;
  Repository::init(dir.path());
  fs::remove(dir.path() / ".zelk/version.toml");
  NoticeCapture notices;
  try {
    Repository::open(dir.path());
    ADD_FAILURE() << "opened an unfinished repository";
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Other);
    EXPECT_NE(e.display().find("zelk init"), std::string::npos) << e.display();
  }
  EXPECT_TRUE(notices.lines.empty());
  EXPECT_FALSE(fs::exists(dir.path() / ".zelk/version.toml"));
  EXPECT_FALSE(fs::exists(dir.path() / ".zelk/HEAD"));
}

}  // namespace
}  // namespace zelk
