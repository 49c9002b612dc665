/*
 * Tests of the stat cache, which remembers a stamp and digest per file: tracked files by their
 * position in the index's entries, untracked ones by path. A cache is built from a file path and
 * those entries. It is fed records through record_tracked and record_untracked and written back by
 * save. A fresh cache over the same file then shows what was kept. File inodes reveal whether save
 * rewrote the file.
 */
#include "core/store/stat_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "core/base/crypto.hpp"
#include "core/base/fsutil.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::stat_cache {
namespace {

namespace fs = std::filesystem;

using cache_file::Stamp;

// a.txt at slot 0 and b.txt at slot 1.
index::Index two_tracked() {
  index::Index index;
  index.upsert("a.txt", std::string(64, 'a'), 1);
  index.upsert("b.txt", std::string(64, 'b'), 2);
  return index;
}

// A stamp from long before any scan, so it is never racy.
Known old_known(std::uint64_t inode, char digit) {
  // Only the inode and the digest character vary between callers, so records differ exactly where
  // a case needs them to.
  Known known{Stamp{1, inode, 10, 1000, 5, 1000, 7}, {}};
  known.digest.fill(digit);
  return known;
}

// Saves a cache holding tracked "b.txt" and untracked "c.txt".
void save_sample(const fs::path& path, const index::Index& index) {
  // Loads whatever the file holds, which is nothing the first time, before recording slot 1 and
  // c.txt.
  StatCache cache(path, index.entries);
  cache.record_tracked(1, old_known(11, 'b'));
  cache.record_untracked("c.txt", old_known(12, 'c'));
  cache.save(path);
}

// The file's inode: a file the cache wrote again is a new file.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

bool knows_nothing(const StatCache& cache) {
  return cache.tracked(0) == nullptr && cache.tracked(1) == nullptr && cache.untracked("c.txt") == nullptr;
}

TEST(StatCache, SavedRecordsComeBackByIndexPositionAndByPath) {
  const testing::ScratchDir dir;
  const fs::path path = dir.path() / "index.stat";
  const index::Index index = two_tracked();
  save_sample(path, index);

  const StatCache loaded(path, index.entries);
  // Slot 0 was never recorded, so it has no record.
  EXPECT_EQ(loaded.tracked(0), nullptr);
  ASSERT_NE(loaded.tracked(1), nullptr);
  EXPECT_EQ(*loaded.tracked(1), old_known(11, 'b'));
  ASSERT_NE(loaded.untracked("c.txt"), nullptr);
  EXPECT_EQ(*loaded.untracked("c.txt"), old_known(12, 'c'));

  // Against an index that now tracks c.txt, its record moves to its slot.
  index::Index grown = index;
  // c.txt is appended as entry 2. Loading against these entries finds its saved record at that
  // slot and no longer by path.
  grown.upsert("c.txt", std::string(64, 'c'), 3);
  const StatCache regrown(path, grown.entries);
  ASSERT_NE(regrown.tracked(2), nullptr);
  EXPECT_EQ(*regrown.tracked(2), old_known(12, 'c'));
  EXPECT_EQ(regrown.untracked("c.txt"), nullptr);
}

TEST(StatCache, StampsFromTheScansOwnSecondAreNotKept) {
  const testing::ScratchDir dir;
  const fs::path path = dir.path() / "index.stat";
  const index::Index index = two_tracked();
  {
    StatCache cache(path, index.entries);
    struct stat st {};
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);  // changed just now
    // A stamp from the directory's own stat falls in the same second as the save. Both records
    // made from it are dropped, while the old b.txt stamp survives.
    Known racy{Stamp::of(st), {}};
    racy.digest.fill('a');
    cache.record_tracked(0, racy);
    cache.record_untracked("c.txt", racy);
    cache.record_tracked(1, old_known(11, 'b'));
    cache.save(path);
  }
  const StatCache loaded(path, index.entries);
  EXPECT_EQ(loaded.tracked(0), nullptr);
  EXPECT_EQ(loaded.untracked("c.txt"), nullptr);
  EXPECT_NE(loaded.tracked(1), nullptr);
}

TEST(StatCache, AnythingButAnIntactFileOfThisFormatIsAnEmptyCache) {
  const index::Index index = two_tracked();
  using Damage = std::function<void(const fs::path&)>;
  const auto edit = [](std::function<void(std::string&)> change) -> Damage {
    return [change](const fs::path& p) {
      std::string bytes = fsutil::read_file(p);
      change(bytes);
      fsutil::atomic_write(p, bytes);
    };
  };
  // The file ends in a 64-character hex checksum over everything before it. Recomputing it means
  // only the changed field, not the checksum, can reject the file.
  const auto reseal = [](std::string& bytes) {  // a valid checksum over the changed bytes
    bytes.resize(bytes.size() - 64);
    bytes += crypto::blake3_hex(bytes);
  };
  const std::pair<const char*, Damage> cases[] = {
      {"empty file", edit([](std::string& b) { b.clear(); })},
      {"cut short", edit([](std::string& b) { b.resize(b.size() - 10); })},
      {"one byte of a record changed", edit([](std::string& b) { b[40] ^= 1; })},
      {"other version, checksum valid", edit([&](std::string& b) { b[16] = 2; reseal(b); })},
      {"other tag, checksum valid", edit([&](std::string& b) { b[0] = 'Z'; reseal(b); })},
      // The last byte of the last record's digest.
      {"digest not hex, checksum valid", edit([&](std::string& b) { b[b.size() - 65] = 'G'; reseal(b); })},
      {"a directory at the path", [](const fs::path& p) { fs::remove(p); fs::create_directory(p); }},
      {"a link to a valid cache", [](const fs::path& p) {
         fs::rename(p, p.string() + ".real");
         fs::create_symlink(p.filename().string() + ".real", p);
       }},
  };
  for (const auto& [label, damage] : cases) {
    const testing::ScratchDir dir;
    const fs::path path = dir.path() / "index.stat";
    save_sample(path, index);
    damage(path);
    // Each damage, including a link to an intact cache, loads as a cache holding none of the three
    // sample records.
    EXPECT_TRUE(knows_nothing(StatCache(path, index.entries))) << label;
  }
}

TEST(StatCache, NothingNewLeavesTheFileAlone) {
  const testing::ScratchDir dir;
  const fs::path path = dir.path() / "index.stat";
  const index::Index index = two_tracked();
  save_sample(path, index);
  const ino_t before = inode_of(path);
  {
    StatCache cache(path, index.entries);
    // Recording exactly what was loaded counts as nothing new, so save keeps the same inode.
    cache.record_tracked(1, *cache.tracked(1));
    cache.record_untracked("c.txt", *cache.untracked("c.txt"));
    cache.save(path);
  }
  EXPECT_EQ(inode_of(path), before);
  {
    // A file no longer seen is dropped: the file is written again.
    StatCache cache(path, index.entries);
    // c.txt is not recorded this time, so its record is dropped and the file is rewritten.
    cache.record_tracked(1, *cache.tracked(1));
    cache.save(path);
  }
  const StatCache loaded(path, index.entries);
  EXPECT_NE(loaded.tracked(1), nullptr);
  EXPECT_EQ(loaded.untracked("c.txt"), nullptr);
}

// A tracked record that differs from the one loaded, or that fills a slot
// nothing was loaded for, is what the next load finds; a record equal to
// the one loaded leaves the file alone.
TEST(StatCache, RecordsOfTrackedFilesComeBackAsRecorded) {
  struct Case {
    const char* name;
    std::size_t slot;
    Known recorded;
    bool rewrites;
  };
  const Case cases[] = {
      {"as loaded", 1, old_known(11, 'b'), false},
      {"another stamp", 1, old_known(21, 'b'), true},
      {"another digest", 1, old_known(11, 'e'), true},
      {"a slot nothing was loaded for", 0, old_known(20, 'a'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::ScratchDir dir;
    const fs::path path = dir.path() / "index.stat";
    const index::Index index = two_tracked();
    save_sample(path, index);
    const ino_t before = inode_of(path);
    {
      StatCache cache(path, index.entries);
      // Slot 1 is recorded as loaded when another slot is under test, so only c.slot can differ.
      if (c.slot != 1) cache.record_tracked(1, *cache.tracked(1));
      cache.record_tracked(c.slot, c.recorded);
      cache.record_untracked("c.txt", *cache.untracked("c.txt"));
      cache.save(path);
    }
    // Only a record that differs from the loaded one, or one that fills an empty slot, gives the
    // path a new inode.
    EXPECT_EQ(inode_of(path) != before, c.rewrites);
    const StatCache loaded(path, index.entries);
    ASSERT_NE(loaded.tracked(c.slot), nullptr);
    EXPECT_EQ(*loaded.tracked(c.slot), c.recorded);
    ASSERT_NE(loaded.tracked(1), nullptr);
    if (c.slot != 1) EXPECT_EQ(*loaded.tracked(1), old_known(11, 'b'));
    ASSERT_NE(loaded.untracked("c.txt"), nullptr);
  }
}

}  // namespace
}  // namespace zelk::stat_cache
