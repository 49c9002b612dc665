// The storage report's buckets and the pressure event after a seal.
#include "core/base/json.hpp"
#include "core/repo/storage.hpp"
#include "core/store/storage.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/crypto.hpp"
#include "core/store/cache_file.hpp"
#include "core/store/dir_totals.hpp"
#include "core/store/layout.hpp"
#include "core/store/object.hpp"
#include "core/repo/repo.hpp"
#include "core/store/seal.hpp"
#include "core/store/security.hpp"
#include "tests/core/next_second.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using storage::StorageReport;
using zelk::testing::ScratchDir;

// Writes `size` bytes at `relative` below the scratch directory.
void put(const ScratchDir& dir, const fs::path& relative, std::size_t size) {
  dir.write(relative, std::string(size, 'x'));
}

TEST(StorageReportTest, CountsEachFileInTheBucketOfItsFirstComponent) {
  struct Case {
    const char* name;
    const char* index;  // where the main workspace index lives
  };
  for (const Case c : {Case{"workspace index", ".zelk/workspaces/main/index.json"},
                       Case{"schema-1 index", ".zelk/index.json"}}) {
    ScratchDir dir;
    put(dir, ".zelk/seals/s1", 10);
    put(dir, ".zelk/specs/a.json", 20);
    put(dir, ".zelk/heads/a", 3);
    put(dir, ".zelk/security/events.jsonl", 7);
    put(dir, ".zelk/keys/master.key", 5);
    put(dir, ".zelk/agents/alice.json", 6);
    put(dir, ".zelk/gc/audit.jsonl", 4);
    put(dir, ".zelk/Seals/upper", 100);             // names compare exactly
    put(dir, ".zelk/workspaces/main/HEAD", 64);      // only the index is working state
    put(dir, ".zelk/workspaces/main/heads/a", 64);
    put(dir, ".zelk/workspaces/other/index.json", 11);
    put(dir, ".zelk/config.toml", 9);
    put(dir, ".zelk/\xff\xfe", 1);                   // not UTF-8
    put(dir, c.index, 30);
    // Links add nothing, whether they point at a large file or a directory.
    put(dir, "big", 1000);
    fs::create_symlink(dir.path() / "big", dir.path() / ".zelk/seals/link");
    fs::create_symlink(dir.path(), dir.path() / ".zelk/specs/loop");

    const StorageReport r = StorageReport::scan(dir.path() / ".zelk", 1000);
    EXPECT_EQ(r.seal_bytes, 10u) << c.name;
    EXPECT_EQ(r.working_state_bytes, 20u + 3u + 30u) << c.name;
    EXPECT_EQ(r.security_event_bytes, 7u) << c.name;
    EXPECT_EQ(r.key_bytes, 5u) << c.name;
    EXPECT_EQ(r.agent_bytes, 6u) << c.name;
    EXPECT_EQ(r.gc_bytes, 4u) << c.name;
    EXPECT_EQ(r.other_bytes, 100u + 64u + 64u + 11u + 9u + 1u) << c.name;
    EXPECT_EQ(r.total_bytes, 10u + 20u + 3u + 7u + 5u + 6u + 4u + 100u + 64u + 64u + 11u + 9u + 1u + 30u) << c.name;
    EXPECT_EQ(r.budget_bytes, 1000u) << c.name;
    EXPECT_FALSE(r.compression.has_value()) << c.name;
  }
}

// Trees shaped like a long history: a store fanned out over many
// directories and seal directories holding more entries than one thread
// counts at a time, with directories and links among those entries. Every
// file is counted once, in its bucket, whichever thread reads it.
TEST(StorageReportTest, LargeAndFannedOutDirectoriesCountEveryFileOnce) {
  struct Case {
    const char* name;
    int fanout_dirs;
    int objects_per_dir;
    int seals;
  };
  for (const Case c : {Case{"small", 3, 2, 5}, Case{"one run", 16, 10, 256}, Case{"many runs", 256, 4, 2000}}) {
    ScratchDir dir;
    std::uint64_t objects = 0;
    for (int d = 0; d < c.fanout_dirs; ++d) {
      for (int o = 0; o < c.objects_per_dir; ++o) {
        const std::size_t size = static_cast<std::size_t>(d + o + 1);
        put(dir, fmt::format(".zelk/objects/{:02x}/{:062}", d, o), size);
        objects += size;
      }
    }
    std::uint64_t seals = 0;
    for (int i = 0; i < c.seals; ++i) {
      put(dir, fmt::format(".zelk/seals/{:064}.json", i), static_cast<std::size_t>(i % 7 + 1));
      seals += static_cast<std::uint64_t>(i % 7 + 1);
    }
    // Between the seal files: a directory (its files are seal bytes too) and links.
    put(dir, ".zelk/seals/zz/nested/inner", 13);
    put(dir, "big", 1000);
    fs::create_symlink(dir.path() / "big", dir.path() / ".zelk/seals/a-link");
    fs::create_symlink(dir.path(), dir.path() / ".zelk/objects/zz-loop");

    const StorageReport r = StorageReport::scan_sizes(dir.path() / ".zelk", 1);
    EXPECT_EQ(r.seal_bytes, seals + 13) << c.name;
    EXPECT_EQ(r.other_bytes, objects) << c.name;
    EXPECT_EQ(r.total_bytes, objects + seals + 13) << c.name;
  }
}

// A walk that lists only the changed directories of objects and seals
// reports what the full walk reports, whatever changed since the totals it
// remembers were taken.
TEST(StorageReportTest, RememberedTotalsGiveTheFullWalksReport) {
  ScratchDir dir;
  const fs::path zelk = dir.path() / ".zelk";
  const fs::path totals = dir.path() / "totals";
  for (int i = 0; i < 3; ++i) put(dir, fmt::format(".zelk/objects/ab/{:062}", i), 10 + i);
  put(dir, ".zelk/seals/" + std::string(64, 'a') + ".json", 100);
  put(dir, ".zelk/seals/nested/inner", 5);  // a seals directory with a subdirectory is always listed
  put(dir, ".zelk/specs/s.json", 7);
  const auto check = [&](const char* step) {
    dir_totals::DirTotals remembered(totals);
    const json::Value walked = StorageReport::scan_sizes(zelk, 1000, &remembered).to_json();
    remembered.save();
    EXPECT_EQ(walked, StorageReport::scan_sizes(zelk, 1000).to_json()) << step;
  };
  check("nothing remembered");
  testing::wait_for_next_second();
  check("directories settled");
  check("totals taken");
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"object added", [&] { put(dir, fmt::format(".zelk/objects/ab/{:062}", 7), 1000); }},
      {"another object added beside the known ones", [&] { put(dir, fmt::format(".zelk/objects/ab/{:062}", 8), 5); }},
      {"object replaced by a rename",
       [&] {
         put(dir, ".zelk/objects/ab/new.tmp", 333);
         fs::rename(zelk / "objects/ab/new.tmp", zelk / fmt::format("objects/ab/{:062}", 1));
       }},
      {"object removed", [&] { fs::remove(zelk / fmt::format("objects/ab/{:062}", 2)); }},
      {"fan-out added", [&] { put(dir, fmt::format(".zelk/objects/cd/{:062}", 1), 3); }},
      {"seal removed", [&] { fs::remove(zelk / "seals" / (std::string(64, 'a') + ".json")); }},
      {"spec grown in place", [&] { put(dir, ".zelk/specs/s.json", 70); }},
      // A temporary file is written to under its name after the directory
      // last changed: the directory's stamp stays as it was.
      {"temporary file created", [&] { put(dir, ".zelk/objects/ab/x.0123456789abcdef.tmp", 4); }},
      {"temporary file grown in place",
       [&] {
         std::ofstream grow(zelk / "objects/ab/x.0123456789abcdef.tmp", std::ios::app | std::ios::binary);
         grow << std::string(600, 'g');
       }},
      {"totals damaged", [&] { dir.write("totals", "zelk dir totals 1\nseals 1 2 3\n"); }},
  };
  for (const auto& [step, change] : steps) {
    change();
    check(step);
    testing::wait_for_next_second();
    check(step);
    check(step);
  }
}

// The file of a long history is written in many pieces: what a walk
// recorded across them reads back whole, and save() gives the size on disk.
TEST(StorageReportTest, RememberedTotalsLargerThanOnePieceReadBackWhole) {
  ScratchDir dir;
  const fs::path totals = dir.path() / "totals";
  const cache_file::Stamp old_stamp{1, 2, 3, 1000, 0, 1000, 0};  // long settled
  std::vector<dir_totals::DirTotals::File> seals;
  for (std::uint64_t i = 0; i < 20000; ++i) seals.push_back({dir_totals::DirTotals::file_key(std::to_string(i), i), i});
  const std::vector<dir_totals::DirTotals::File> objects = {{7, 70}, {8, 80}};
  std::uint64_t saved = 0;
  {
    dir_totals::DirTotals remembered(totals);
    remembered.record("seals", old_stamp, 999, seals);
    remembered.record("objects/ab", old_stamp, 150, objects);
    saved = remembered.save();
  }
  EXPECT_EQ(saved, fs::file_size(totals));
  EXPECT_GT(saved, std::uint64_t{20000} * sizeof(dir_totals::DirTotals::File));
  dir_totals::DirTotals loaded(totals);
  EXPECT_EQ(loaded.loaded_size(), saved);
  EXPECT_EQ(loaded.known("seals", old_stamp), std::optional<std::uint64_t>(999));
  EXPECT_EQ(loaded.known("objects/ab", old_stamp), std::optional<std::uint64_t>(150));
  std::sort(seals.begin(), seals.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  ASSERT_NE(loaded.remembered("seals"), nullptr);
  EXPECT_EQ(loaded.remembered("seals")->files, seals);
  EXPECT_EQ(loaded.remembered("objects/ab")->files, objects);
}

// Remembers, in `totals`, the seals directory as it stands with a total of
// 12345 bytes and its file `known` at 77 bytes: figures no walk would give,
// so a later walk shows which of them it took.
void remember_seals(const fs::path& zelk, const fs::path& totals, const std::string& known, bool settled = true) {
  dir_totals::DirTotals remembered(totals);
  struct stat dir_st {};
  struct stat file_st {};
  ASSERT_EQ(::stat((zelk / "seals").c_str(), &dir_st), 0);
  ASSERT_EQ(::stat((zelk / "seals" / known).c_str(), &file_st), 0);
  remembered.record("seals", cache_file::Stamp::of(dir_st), 12345,
                    {{dir_totals::DirTotals::file_key(known, file_st.st_ino), 77}}, settled);
  remembered.save();
}

// The remembered total of an unchanged directory is taken as it is, and in
// a changed one the remembered size of each file of a known name and
// inode: those files are not read again.
TEST(StorageReportTest, RememberedTotalsAndSizesAreTakenAsTheyAre) {
  ScratchDir dir;
  const fs::path zelk = dir.path() / ".zelk";
  const fs::path totals = dir.path() / "totals";
  const std::string known = std::string(64, 'a') + ".json";
  put(dir, ".zelk/seals/" + known, 100);
  testing::wait_for_next_second();
  remember_seals(zelk, totals, known);
  dir_totals::DirTotals remembered(totals);
  EXPECT_EQ(StorageReport::scan_sizes(zelk, 1, &remembered).seal_bytes, 12345u);
  put(dir, ".zelk/seals/" + std::string(64, 'b') + ".json", 1);
  EXPECT_EQ(StorageReport::scan_sizes(zelk, 1, &remembered).seal_bytes, 78u);
}

// A directory changed within the second its walk started in keeps the
// sizes of its files but not its total, and so does one that is recorded
// as unsettled: the next walk lists it and takes those sizes.
TEST(StorageReportTest, ARecentOrUnsettledDirectoryKeepsOnlyItsFilesSizes) {
  for (const bool settled : {true, false}) {
    ScratchDir dir;
    const fs::path zelk = dir.path() / ".zelk";
    const fs::path totals = dir.path() / "totals";
    const std::string known = std::string(64, 'a') + ".json";
    if (!settled) put(dir, ".zelk/seals/" + known, 100);
    testing::wait_for_next_second();
    if (settled) put(dir, ".zelk/seals/" + known, 100);  // within the walk's second
    remember_seals(zelk, totals, known, settled);
    testing::wait_for_next_second();
    dir_totals::DirTotals remembered(totals);
    EXPECT_EQ(StorageReport::scan_sizes(zelk, 1, &remembered).seal_bytes, 77u) << settled;
  }
}

// A remembered file of another format version, even one whose checksum
// holds, is not taken: the walk reads every file again.
TEST(StorageReportTest, RememberedTotalsOfAnotherVersionAreNotTaken) {
  struct Case {
    std::uint32_t version;  // 0: as written
    std::uint64_t seal_bytes;
  };
  for (const Case c : {Case{0, 12345}, Case{2, 100}, Case{4, 100}}) {
    ScratchDir dir;
    const fs::path zelk = dir.path() / ".zelk";
    const fs::path totals = dir.path() / "totals";
    put(dir, ".zelk/seals/" + std::string(64, 'a') + ".json", 100);
    testing::wait_for_next_second();
    {
      dir_totals::DirTotals remembered(totals);
      struct stat dir_st {};
      ASSERT_EQ(::stat((zelk / "seals").c_str(), &dir_st), 0);
      remembered.record("seals", cache_file::Stamp::of(dir_st), 12345);
      remembered.save();
    }
    if (c.version != 0) {
      std::ifstream in(totals, std::ios::binary);
      std::string body(std::istreambuf_iterator<char>(in), {});
      body.resize(body.size() - 64);  // the checksum
      const std::size_t at = std::string_view("zelk dir totals\n").size();
      std::memcpy(body.data() + at, &c.version, sizeof c.version);
      std::ofstream(totals, std::ios::binary | std::ios::trunc) << body << crypto::blake3_hex(body);
    }
    dir_totals::DirTotals remembered(totals);
    EXPECT_EQ(StorageReport::scan_sizes(zelk, 1, &remembered).seal_bytes, c.seal_bytes) << c.version;
  }
}

TEST(StorageReportTest, MissingDirectoryGivesZerosWithTheBudget) {
  ScratchDir dir;
  const StorageReport r = StorageReport::scan(dir.path() / "absent", 42);
  EXPECT_EQ(r.to_json(), (json::Value{{"total_bytes", 0}, {"seal_bytes", 0}, {"working_state_bytes", 0},
                                      {"security_event_bytes", 0}, {"key_bytes", 0}, {"agent_bytes", 0},
                                      {"gc_bytes", 0}, {"other_bytes", 0}, {"budget_bytes", 42}}));
}

TEST(StorageReportTest, CompressionStatisticsOnlyWithAnObjectsDirectory) {
  ScratchDir dir;
  fs::create_directories(dir.path() / ".zelk/objects");
  const StorageReport r = StorageReport::scan(dir.path() / ".zelk", 1);
  ASSERT_TRUE(r.compression.has_value());
  EXPECT_EQ(r.compression->total_objects, 0u);
  const json::Value v = r.to_json();
  ASSERT_TRUE(v.contains("compression"));
  EXPECT_EQ(std::prev(v.end()).key(), "compression");  // after budget_bytes
  EXPECT_EQ(v["compression"]["compression_ratio"], 1.0);
}

// A repository whose object store holds two objects.
std::unique_ptr<Repository> repository_with_objects(const ScratchDir& dir) {
  auto repo = Repository::init(dir.path());
  const object::ObjectStore objects(repo->repo_dir() / layout::kObjectsDir);
  objects.store(std::string(4096, 'z'));
  objects.store("x");
  return repo;
}

TEST(StorageReportTest, SizesOnlyScanIsTheReportWithoutCompression) {
  ScratchDir dir;
  const auto repo = repository_with_objects(dir);
  json::Value full = StorageReport::scan(repo->repo_dir(), 77).to_json();
  ASSERT_EQ(full["compression"]["total_objects"], 2u);
  full.erase("compression");
  const StorageReport sizes = StorageReport::scan_sizes(repo->repo_dir(), 77);
  EXPECT_FALSE(sizes.compression.has_value());
  EXPECT_EQ(sizes.to_json(), full);
}

TEST(StorageReportTest, UsagePercentage) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t total;
    std::uint64_t budget;
    double pct;
  };
  for (const Case c : {Case{50, 200, 25.0}, Case{0, 200, 0.0}, Case{300, 200, 150.0}, Case{50, 0, 0.0},
                       Case{kMax, kMax, 0.0}}) {
    StorageReport r;
    r.total_bytes = c.total;
    r.budget_bytes = c.budget;
    EXPECT_EQ(r.usage_pct(), c.pct) << c.total << "/" << c.budget;
  }
}

// A complete garbage-collection configuration with the given budget and
// warning threshold. The budget is padded to a fixed width so that changing
// it leaves the file's size, and so the store's total, as it was.
std::string gc_config(std::uint64_t budget, int threshold) {
  return fmt::format(R"({{"mode": "manual", "budget_bytes": {:>20}, "warning_threshold_pct": {:>3},
    "specs": {{"stale_timeout_secs": 1, "expiry_timeout_secs": 2, "retention_period_secs": 3, "grace_period_secs": 4}},
    "security_events": {{"retention_critical": 1, "retention_warning": 1, "retention_info": 1}},
    "allocation": {{"seal_pct": 60, "working_state_pct": 25, "security_event_pct": 10, "headroom_pct": 5}}}})",
                     budget, threshold);
}

seal::Seal sealed_by(const std::string& agent, const std::string& id) {
  seal::Seal s;
  s.id = id;
  s.agent.id = agent;
  return s;
}

TEST(StoragePressureTest, RecordsOneWarningPerSealAtTheThreshold) {
  const std::string id(64, 'c');
  struct Case {
    const char* name;
    std::string config;  // empty: no file (5 GiB budget, 80 %)
    std::string seal_id;
    // The expected details given the store's total bytes; empty: no event.
    std::string (*details)(std::uint64_t total);
  };
  const std::vector<Case> cases = {
      {"far below the default budget", "", id, nullptr},
      {"over a one-byte budget", gc_config(1, 80), id,
       [](std::uint64_t total) {
         return fmt::format("Storage at {}.0% of budget ({}/1 bytes) after seal cccccccccccc", total * 100, total);
       }},
      {"no budget, threshold 0", gc_config(0, 0), "abc",
       [](std::uint64_t total) { return fmt::format("Storage at 0.0% of budget ({}/0 bytes) after seal abc", total); }},
      {"no budget, threshold 1", gc_config(0, 1), id, nullptr},
      {"unreadable configuration", "{\"mode\": ", id, nullptr},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const auto repo = Repository::init(dir.path());
    if (!c.config.empty()) dir.write(".zelk/gc/config.json", c.config);
    const std::uint64_t before = StorageReport::scan(repo->repo_dir(), 0).total_bytes;
    storage::check_storage_pressure(*repo, sealed_by("alice", c.seal_id));
    // The check counts the remembered totals it wrote, whose size depends on
    // whether the store's directories were older than the check's second.
    std::error_code absent;
    const std::uintmax_t remembered = fs::file_size(repo->repo_dir() / layout::kStorageCacheFile, absent);
    const std::uint64_t total = before + (absent ? 0 : remembered);

    const auto events = security::SecurityEventLogger(repo->repo_dir()).read_events();
    if (c.details == nullptr) {
      EXPECT_TRUE(events.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].event_type, "storage_pressure") << c.name;
    EXPECT_EQ(events[0].severity, security::Severity::Warning) << c.name;
    EXPECT_EQ(events[0].agent_id, "alice") << c.name;
    EXPECT_EQ(events[0].details, c.details(total)) << c.name;

    // The next seal records its own event.
    storage::check_storage_pressure(*repo, sealed_by("bob", c.seal_id));
    EXPECT_EQ(security::SecurityEventLogger(repo->repo_dir()).read_events().size(), 2u) << c.name;
  }
}

// The check decides on the storage report's own total and percentage:
// exactly at the threshold it records an event carrying the report's total,
// one byte of budget more and it records none.
TEST(StoragePressureTest, DecidesOnTheStorageReportsNumbers) {
  struct Case {
    int threshold;
    std::uint64_t (*budget)(std::uint64_t total);
    bool crossed;
  };
  const Case cases[] = {
      {50, [](std::uint64_t total) { return 2 * total; }, true},
      {50, [](std::uint64_t total) { return 2 * total + 1; }, false},
      {100, [](std::uint64_t total) { return total; }, true},
      {100, [](std::uint64_t total) { return total + 1; }, false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const auto repo = repository_with_objects(dir);
    dir.write(".zelk/gc/config.json", gc_config(0, c.threshold));
    // The check counts the totals file it leaves behind, which a settled
    // store has from an earlier check: with it in place the report's total
    // is the check's, however long the test has run.
    testing::wait_for_next_second();
    storage::check_storage_pressure(*repo, sealed_by("alice", std::string(64, 'c')));
    const std::uint64_t total = storage::storage_report(*repo).total_bytes;
    const std::uint64_t budget = c.budget(total);
    dir.write(".zelk/gc/config.json", gc_config(budget, c.threshold));
    const StorageReport report = storage::storage_report(*repo);
    ASSERT_EQ(report.total_bytes, total);
    ASSERT_EQ(report.usage_pct() >= c.threshold, c.crossed) << total << "/" << budget;

    storage::check_storage_pressure(*repo, sealed_by("alice", std::string(64, 'c')));
    const auto events = security::SecurityEventLogger(repo->repo_dir()).read_events();
    const std::string label = fmt::format("threshold {}, {}/{} bytes", c.threshold, total, budget);
    if (!c.crossed) {
      EXPECT_TRUE(events.empty()) << label;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << label;
    EXPECT_EQ(events[0].details, fmt::format("Storage at {:.1f}% of budget ({}/{} bytes) after seal cccccccccccc",
                                             report.usage_pct(), total, budget))
        << label;
  }
}

TEST(StoragePressureTest, AnUnwritableEventLogNeverFailsTheCheck) {
  ScratchDir dir;
  const auto repo = Repository::init(dir.path());
  dir.write(".zelk/gc/config.json", gc_config(1, 0));
  fs::remove_all(repo->repo_dir() / "security");
  dir.write(".zelk/security", "a file where the log's directory belongs");
  EXPECT_NO_THROW(storage::check_storage_pressure(*repo, sealed_by("alice", std::string(64, 'c'))));
}

}  // namespace
}  // namespace zelk
