/*
 * Tests loading and saving of remote config, sync state and bridge state in a directory. A missing
 * file loads as a default record, remotes are written in name order, and records survive a round
 * trip. Unknown keys are ignored in config and sync files but rejected as Json errors in the
 * bridge file. Remote names that could escape the directory are refused with PathTraversal on both
 * load and save, and an unreadable file reports Io rather than an empty record.
 */
#include "core/store/remote_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/base/error.hpp"
#include "tests/core/expect_error.hpp"
#include "tests/core/scratch_dir.hpp"
#include "tests/core/unprivileged.hpp"

namespace zelk::remote_state {
namespace {

using zelk::testing::kind_of;
using zelk::testing::run_unprivileged;
using zelk::testing::ScratchDir;

Timestamp at(const char* rfc3339) { return *Timestamp::parse_rfc3339(rfc3339); }

TEST(RemoteState, MissingFilesAreEmptyRecords) {
  ScratchDir dir;
  // Each loader returns a default-constructed record when its file is absent.
  EXPECT_EQ(load_remote_config(dir.path()), RemoteConfig{});
  EXPECT_EQ(load_sync_state(dir.path()), SyncState{});
  EXPECT_EQ(load_bridge_state(dir.path()), BridgeState{});
}

TEST(RemoteState, RemotesAreWrittenInNameOrder) {
  ScratchDir dir;
  RemoteConfig config;
  // Inserted as zeta then alpha, yet the file lists alpha first.
  config.remotes.emplace("zeta", RemoteEntry{"/z"});
  config.remotes.emplace("alpha", RemoteEntry{"../a"});
  save_remote_config(dir.path(), config);
  EXPECT_EQ(dir.read("config.json"),
            "{\n  \"remotes\": {\n    \"alpha\": {\n      \"path\": \"../a\"\n    },\n"
            "    \"zeta\": {\n      \"path\": \"/z\"\n    }\n  }\n}");
  EXPECT_EQ(load_remote_config(dir.path()), config);
  save_remote_config(dir.path(), RemoteConfig{});
  // An empty config still writes a "remotes" key with an empty object.
  EXPECT_EQ(dir.read("config.json"), "{\n  \"remotes\": {}\n}");
}

TEST(RemoteState, ReadingRules) {
  ScratchDir dir;
  // An unknown top-level key is ignored, and a missing "remotes" key loads as no remotes.
  dir.write("config.json", R"({"other":1})");
  EXPECT_EQ(load_remote_config(dir.path()), RemoteConfig{});
  // A null time reads as unset and the unknown "x" is ignored; only the fifth member, the remote
  // head, is filled.
  dir.write("sync.json", R"({"last_push_at":null,"remote_head":"abc","x":true})");
  EXPECT_EQ(load_sync_state(dir.path()), (SyncState{{}, {}, {}, {}, "abc"}));
  dir.write("bridge.json", "{}");
  EXPECT_EQ(load_bridge_state(dir.path()), BridgeState{});

  const struct {
    const char* file;
    const char* text;
    ErrorKind kind;
  } bad[] = {
      {"config.json", R"({"remotes":null})", ErrorKind::Json},
      {"config.json", R"({"remotes":{"r":{}}})", ErrorKind::Json},
      {"config.json", R"({"remotes":{"..":{"path":"/x"}}})", ErrorKind::PathTraversal},
      {"config.json", R"({"remotes":{"a/b":{"path":"/x"}}})", ErrorKind::PathTraversal},
      {"sync.json", R"({"last_pull_at":"yesterday"})", ErrorKind::Json},
      {"bridge.json", R"({"last_imported_git_commit":"c","extra":1})", ErrorKind::Json},
      {"bridge.json", "not json", ErrorKind::Json},
  };
  for (const auto& c : bad) {
    dir.write(c.file, c.text);
    // All three loaders run each time, but the earlier cases' files have been removed, so only the
    // file under test can throw and the others load defaults.
    EXPECT_EQ(kind_of([&] {
                load_remote_config(dir.path());
                load_sync_state(dir.path());
                load_bridge_state(dir.path());
              }),
              c.kind)
        << c.file << " " << c.text;
    // Removed so the next case's loaders see every other file missing.
    std::filesystem::remove(dir.path() / c.file);
  }
}

TEST(RemoteState, SavingRefusesBadRemoteNames) {
  ScratchDir dir;
  RemoteConfig config;
  // The save throws before anything is written, so no config.json is left behind.
  config.remotes.emplace("a/../../b", RemoteEntry{"/x"});
  EXPECT_EQ(kind_of([&] { save_remote_config(dir.path(), config); }), ErrorKind::PathTraversal);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json"));
}

TEST(RemoteState, UnreadableFileIsIo) {
  ScratchDir dir;
  dir.write("sync.json", "{}");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir.path() / "sync.json").c_str(), 0);
  const std::string kind = run_unprivileged([&] {
    return std::to_string(static_cast<int>(kind_of([&] { load_sync_state(dir.path()); })));
  });
  EXPECT_EQ(kind, std::to_string(static_cast<int>(ErrorKind::Io)));
}

TEST(RemoteState, StatesRoundTripAndImportFieldsKeepTheirOrder) {
  ScratchDir dir;
  // The quarter second checks that fractional seconds survive the round trip.
  const SyncState sync{at("2024-01-01T00:00:00Z"), "s1", at("2024-01-02T00:00:00.25Z"), "s2", "s3"};
  save_sync_state(dir.path(), sync);
  EXPECT_EQ(load_sync_state(dir.path()), sync);

  BridgeState bridge;
  bridge.last_sync_at = at("2024-01-01T00:00:00Z");
  bridge.imported_from_ref = "HEAD";
  bridge.last_imported_seal_id = "seal";
  bridge.last_imported_git_commit = "commit";
  save_bridge_state(dir.path(), bridge);
  // Bridge keys are written in a fixed order that is not alphabetical: commit, seal, ref, then
  // sync time.
  EXPECT_EQ(dir.read("bridge.json"),
            "{\n  \"last_imported_git_commit\": \"commit\",\n  \"last_imported_seal_id\": \"seal\",\n"
            "  \"imported_from_ref\": \"HEAD\",\n  \"last_sync_at\": \"2024-01-01T00:00:00Z\"\n}");
  EXPECT_EQ(load_bridge_state(dir.path()), bridge);
}

}  // namespace
}  // namespace zelk::remote_state
