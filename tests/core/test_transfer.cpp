/*
 * Tests for the store transfer helpers. They cover the name checks for fanout directories and
 * object files, and ObjectCheck, which checks a stored object against its id as its bytes arrive
 * in pieces. They also cover Batch, which stages new files, replacements and links and makes them
 * appear only on publish(). Last come the remote staging records, which let clear_staging and
 * RemoteStaging remove an interrupted push's temporary files by tag.
 */
#include "core/store/transfer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/fsutil.hpp"
#include "core/base/hash.hpp"
#include "core/store/object.hpp"
#include "tests/core/expect_error.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::transfer {
namespace {

using zelk::testing::expect_error;
using zelk::testing::ScratchDir;

// A full 64-character id. An object file name is the 62 characters left after the two-character
// fanout directory.
const std::string kId(64, 'a');

// A fanout name is exactly two lower-case hex characters, and an object file name is exactly 62.
// Upper case, other lengths and path pieces are refused.
TEST(TransferNames, ExactForms) {
  const struct {
    std::string name;
    bool fanout, object;
  } cases[] = {
      {"ab", true, false},
      {"AB", false, false},
      {"a", false, false},
      {"abc", false, false},
      {std::string(62, 'f'), false, true},
      {std::string(62, 'F'), false, false},
      {std::string(63, 'f'), false, false},
      {kId, false, false},
      {"../" + std::string(62, 'f'), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_fanout_name(c.name), c.fanout) << c.name;
    EXPECT_EQ(is_object_file_name(c.name), c.object) << c.name;
  }
}

// Runs the check over `stored` cut into pieces of `piece` bytes.
void check_in_pieces(const std::string& id, std::string_view stored, std::size_t piece, std::uint64_t limit) {
  ObjectCheck check(id, limit);
  // substr at the end gives a shorter last piece, and an empty stored text calls update no times.
  for (std::size_t at = 0; at < stored.size(); at += piece) check.update(stored.substr(at, piece));
  // finish ends the stream, so a truncated object and the comparison with the id can only be
  // settled here.
  check.finish();
}

// Three stored forms are accepted: compressed, raw (format byte then contents) and legacy
// (contents alone).
TEST(TransferChecks, ObjectsMustMatchTheirIdsHoweverTheyArrive) {
  const std::string contents = "hello\n";
  const std::string id = hash::hash_bytes(contents);
  // Past the 64 KiB window the decoder works through.
  const std::string large(200'000, 'x');
  const std::string compressed = object::compress_object(contents, 3);
  const struct {
    const char* label;
    std::string id;
    std::string stored;
    std::uint64_t limit;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"compressed", id, compressed, 1024, nullptr},
      {"raw", id, std::string(1, object::kRawFormat) + contents, 1024, nullptr},
      {"legacy", id, contents, 1024, nullptr},
      {"empty legacy", hash::hash_bytes(""), "", 1024, nullptr},
      {"large compressed", hash::hash_bytes(large), object::compress_object(large, 3), large.size(), nullptr},
      {"other contents", id, object::compress_object("other\n", 3), 1024, " does not match its contents"},
      {"garbage after the format byte", id, "\x01garbage", 1024, " cannot be decoded"},
      {"format byte alone", id, "\x01", 1024, " cannot be decoded"},
      {"cut short", id, compressed.substr(0, compressed.size() - 2), 1024, " cannot be decoded"},
      {"past the limit", id, compressed, 2, " cannot be decoded"},
      {"large past the limit", hash::hash_bytes(large), object::compress_object(large, 3), large.size() - 1,
       " cannot be decoded"},
  };
  for (const auto& c : cases) {
    // Pieces of one byte, 1000 bytes, and the whole text at once, since size + 1 is always larger
    // than the text.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{1000}, c.stored.size() + 1}) {
      const auto check = [&] { check_in_pieces(c.id, c.stored, piece, c.limit); };
      if (c.refusal == nullptr) {
        EXPECT_NO_THROW(check()) << c.label << ", pieces of " << piece;
      } else {
        // Each refusal is an InvalidRemote error whose text is "object " plus the id plus the
        // reason.
        expect_error(check, ErrorKind::InvalidRemote, "object " + c.id + c.refusal);
      }
    }
  }
}

// stage_new never overwrites: "kept" keeps "old", while stage_replacement overwrites "spec".
// Before publish no target exists, and the staged bytes sit in temporary files.
TEST(TransferBatch, NothingAppearsUntilPublishedAndNothingIsReplaced) {
  ScratchDir dir;
  dir.write("kept", "old");
  {
    Batch batch;
    batch.stage_new(dir.path() / "new", "fresh", 0640);
    batch.stage_new(dir.path() / "kept", "must not land", 0644);
    batch.stage_replacement(dir.path() / "spec", "replaced", 0600);
    EXPECT_FALSE(dir.exists("new"));
    EXPECT_EQ(fsutil::list_regular_files(dir.path()), (std::vector<std::string>{"kept"}));  // only temporary files besides
    batch.publish();
  }
  EXPECT_EQ(dir.read("new"), "fresh");
  EXPECT_EQ(dir.read("kept"), "old");
  EXPECT_EQ(dir.read("spec"), "replaced");
  // publish applies the requested mode, 0640 here.
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Exactly the three targets remain.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);  // no temporary file left
}

// Destroying an unpublished batch removes both its staged file and the directories it made.
TEST(TransferBatch, AnUnpublishedBatchLeavesNoTrace) {
  ScratchDir dir;
  {
    Batch batch;
    batch.make_directory(dir.path() / "objects" / "ab");
    batch.stage_new(dir.path() / "objects" / "ab" / "cd", "x", 0644);
  }
  EXPECT_FALSE(dir.exists("objects"));
}

// lstat reports the entry itself rather than what a symlink points at, and a missing path gives 0.
ino_t inode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Sorted so comparisons do not depend on directory order.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Staged links are hard links to the store, so they share its inodes. The existing "c" is not
// replaced, and before publish the remote still lists only "c".
TEST(TransferBatch, LinkedFilesAppearOnlyWhenPublishedAndReplaceNothing) {
  ScratchDir dir;
  for (const char* name : {"a", "b", "c"}) dir.write(std::filesystem::path("store") / name, name);
  dir.write("remote/c", "old");
  const std::filesystem::path store = dir.path() / "store";
  const std::filesystem::path remote = dir.path() / "remote";
  {
    Batch batch;
    for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(batch.stage_link(store / name, remote / name)) << name;
    batch.stage_new(remote / "seal", "names a", 0644);
    EXPECT_EQ(fsutil::list_entries(remote).files, (std::vector<std::string>{"c"}));
    batch.publish();
  }
  EXPECT_EQ(names_in(remote), (std::vector<std::string>{"a", "b", "c", "seal"}));  // no temporary file left
  EXPECT_EQ(inode_of(remote / "a"), inode_of(store / "a"));
  EXPECT_EQ(inode_of(remote / "b"), inode_of(store / "b"));
  EXPECT_EQ(dir.read("remote/c"), "old");
  EXPECT_EQ(dir.read("remote/seal"), "names a");

  {
    // This batch is never published, so the objects directory it made must go too.
    Batch batch;
    batch.make_directory(remote / "objects" / "ab");
    EXPECT_TRUE(batch.stage_link(store / "a", remote / "objects" / "ab" / "a"));
    EXPECT_TRUE(batch.stage_link(store / "b", remote / "objects" / "ab" / "b"));
  }
  EXPECT_EQ(names_in(remote), (std::vector<std::string>{"a", "b", "c", "seal"}));  // an unpublished batch left nothing
}

// The link across file systems fails at publish, and the batch copies the file instead with its
// 0640 mode. The test is skipped unless /dev/shm is on another device.
TEST(TransferBatch, AFileThatCannotBeLinkedWhenPublishedIsCopied) {
  // Linking works for the first file; the second lives on another file
  // system, so its link fails only when the batch is published.
  const std::filesystem::path shm = "/dev/shm";
  ScratchDir dir;
  struct stat shm_st {}, dir_st {};
  if (::stat(shm.c_str(), &shm_st) != 0 || ::stat(dir.path().c_str(), &dir_st) != 0 || shm_st.st_dev == dir_st.st_dev) {
    GTEST_SKIP() << "needs a second file system at /dev/shm";
  }
  std::string pattern = (shm / "zelk-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of pattern in place.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path elsewhere = pattern;
  std::ofstream(elsewhere / "b", std::ios::binary) << "far";
  ::chmod((elsewhere / "b").c_str(), 0640);
  dir.write("store/a", "near");
  {
    Batch batch;
    EXPECT_TRUE(batch.stage_link(dir.path() / "store" / "a", dir.path() / "remote-a"));
    EXPECT_TRUE(batch.stage_link(elsewhere / "b", dir.path() / "remote-b"));
    batch.publish();
  }
  // Removing the source first proves remote-b is an independent copy.
  std::filesystem::remove_all(elsewhere);
  EXPECT_EQ(dir.read("remote-b"), "far");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "remote-b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(inode_of(dir.path() / "remote-a"), inode_of(dir.path() / "store" / "a"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"remote-a", "remote-b", "store"}));
}

// A push killed while it staged files leaves them under the tag its record
// names: those go with the record, in every directory a push stages in,
// and nothing else does (another tag's file, a published file).
TEST(TransferRemoteStaging, WhatARecordedTagStagedGoesWithTheRecordAndNothingElse) {
  // Each target gets a temporary file under tag aa and one under tag bb. A published seal sits at
  // its real path, and a half-written record sits under bb.
  ScratchDir dir;
  const std::filesystem::path remote = dir.path();
  const fsutil::TempTag tag = 0x00000000000000aa, other = 0x00000000000000bb;
  const std::vector<std::filesystem::path> staged = {"HEAD", "links.json", "heads/s1", "seals/" + kId + ".json",
                                                     "specs/s1.json", "objects/ab/" + std::string(62, 'c')};
  for (const std::filesystem::path& target : staged) {
    dir.write(fsutil::temp_path(target, tag), "staged");
    dir.write(fsutil::temp_path(target, other), "another push's");
  }
  dir.write("seals/" + kId + ".json", "published");
  dir.write(fsutil::temp_path("staging", other), "a record half written");
  const auto everything = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(remote)) {
      if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(remote).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = everything();

  clear_staging(remote);  // no record: only the record's own half-written sibling goes
  std::vector<std::string> expected = before;
  std::erase(expected, fsutil::temp_path("staging", other).string());
  EXPECT_EQ(everything(), expected);

  // The record names tag aa as 16 lower-case hex digits. Clearing removes aa's files in every
  // directory and the record itself, and leaves bb's files and the published seal.
  dir.write("staging", "00000000000000aa");
  clear_staging(remote);
  for (const std::filesystem::path& target : staged) std::erase(expected, fsutil::temp_path(target, tag).string());
  EXPECT_EQ(everything(), expected);

  // A record that is not exactly 16 lower-case hex digits is refused as InvalidRemote and left as
  // it was.
  for (const char* damaged : {"not a tag", "00000000000000AA", "00000000000000aa\n"}) {
    dir.write("staging", damaged);
    expect_error([&] { clear_staging(remote); }, ErrorKind::InvalidRemote, "staging ");
    EXPECT_EQ(dir.read("staging"), damaged);
  }
}

// A push that fails before it ends its staging takes what is left of its
// tag with it (here a file its own clean-up missed); one that ends leaves
// what it published. Neither leaves its record.
TEST(TransferRemoteStaging, AStagingLeavesItsPublishedFilesAndNoRecordWhetherItEndsOrFails) {
  // Constructing RemoteStaging writes its tag as the record. Whether end() runs or the scope is
  // left without it, only the published file remains.
  for (const bool ends : {false, true}) {
    ScratchDir dir;
    {
      RemoteStaging staging(dir.path());
      EXPECT_EQ(dir.read("staging"), fmt::format("{:016x}", staging.tag()));
      // The batch's temporary files carry the record's tag, so clearing by that tag can find them.
      Batch batch(staging.tag());
      batch.stage_new(dir.path() / "published", "bytes", 0644);
      batch.publish();
      if (ends) {
        staging.end();
      } else {
        // A temporary file under the tag that the batch's own clean-up never saw; the
        // RemoteStaging destructor must still remove it.
        fsutil::write_temp(dir.path() / "missed", "staged", std::nullopt, staging.tag());
      }
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"published"}) << ends;
  }
}

}  // namespace
}  // namespace zelk::transfer
