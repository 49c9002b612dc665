#include "core/store/transfer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/base/hash.hpp"
#include "core/base/json.hpp"
#include "core/store/object.hpp"
#include "core/store/seal.hpp"
#include "tests/core/expect_error.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::transfer {
namespace {

using zelk::testing::expect_error;
using zelk::testing::ScratchDir;

const std::string kId(64, 'a');

TEST(TransferNames, ExactForms) {
  const struct {
    std::string name;
    bool fanout, object, seal;
  } cases[] = {
      {"ab", true, false, false},
      {"AB", false, false, false},
      {"a", false, false, false},
      {"abc", false, false, false},
      {std::string(62, 'f'), false, true, false},
      {std::string(62, 'F'), false, false, false},
      {std::string(63, 'f'), false, false, false},
      {kId + ".json", false, false, true},
      {kId, false, false, false},
      {std::string(63, 'a') + "g.json", false, false, false},
      {kId + ".json.tmp", false, false, false},
      {"../" + kId + ".json", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_fanout_name(c.name), c.fanout) << c.name;
    EXPECT_EQ(is_object_file_name(c.name), c.object) << c.name;
    EXPECT_EQ(is_seal_file_name(c.name), c.seal) << c.name;
  }
}

TEST(TransferListing, OnlyDirectoriesAndRegularFiles) {
  ScratchDir dir;
  dir.write("b.json", "b");
  dir.write("a.json", "a");
  dir.write("a.json.0123456789abcdef.tmp", "half");
  dir.write("sub/x", "x");
  ASSERT_EQ(::symlink("a.json", (dir.path() / "link.json").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (dir.path() / "linked-dir").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  const Listing listing = list_entries(dir.path());
  EXPECT_EQ(listing.files, (std::vector<std::string>{"a.json", "b.json"}));
  EXPECT_EQ(listing.directories, (std::vector<std::string>{"sub"}));
  EXPECT_TRUE(list_entries(dir.path() / "missing").files.empty());
}

TEST(TransferChecks, ObjectsMustMatchTheirIds) {
  const std::string contents = "hello\n";
  const std::string id = hash::hash_bytes(contents);
  check_object(id, object::compress_object(contents, 3), 1024);
  check_object(id, std::string(1, object::kRawFormat) + contents, 1024);
  expect_error([&] { check_object(id, object::compress_object("other\n", 3), 1024); }, ErrorKind::InvalidRemote,
               "object " + id + " does not match");
  expect_error([&] { check_object(id, "\x01garbage", 1024); }, ErrorKind::InvalidRemote,
               "object " + id + " cannot be decoded");
  expect_error([&] { check_object(id, object::compress_object(contents, 3), 2); }, ErrorKind::InvalidRemote,
               "object " + id + " cannot be decoded");
}

seal::Seal secured_seal() {
  seal::Seal s = seal::Seal::create(std::nullopt, kId, {"agent-1", seal::AgentType::Agent}, std::nullopt,
                                    seal::TaskStatus::Complete, {}, {}, "work", {}, std::nullopt);
  s.secure(std::nullopt);
  return s;
}

TEST(TransferChecks, SealsMustMatchTheirIdsAndVerify) {
  const seal::Seal good = secured_seal();
  EXPECT_EQ(check_seal(good.id, json::write_pretty(good.to_json())), good);

  expect_error([&] { check_seal(std::string(64, 'b'), json::write_pretty(good.to_json())); },
               ErrorKind::InvalidRemote, "seal " + std::string(64, 'b') + " does not match");

  seal::Seal edited = good;
  edited.summary = "forged";  // the id no longer covers it
  expect_error([&] { check_seal(good.id, json::write_pretty(edited.to_json())); }, ErrorKind::InvalidRemote,
               "seal " + good.id + " does not match");

  // Rehashed under a new id, but with a content hash that no longer fits.
  edited.id = edited.compute_id();
  expect_error([&] { check_seal(edited.id, json::write_pretty(edited.to_json())); }, ErrorKind::InvalidRemote,
               "seal " + edited.id + " fails verification: content_hash mismatch");

  seal::Seal unsecured = good;
  unsecured.content_hash.reset();
  unsecured.chain_hash.reset();
  unsecured.id = unsecured.compute_id();
  expect_error([&] { check_seal(unsecured.id, json::write_pretty(unsecured.to_json())); },
               ErrorKind::InvalidRemote, "seal " + unsecured.id + " fails verification: seal missing crypto fields");

  expect_error([&] { check_seal(good.id, "not json"); }, ErrorKind::InvalidRemote, "seal " + good.id + " is not a seal");
}

TEST(TransferBatch, NothingAppearsUntilPublishedAndNothingIsReplaced) {
  ScratchDir dir;
  dir.write("kept", "old");
  {
    Batch batch;
    batch.stage_new(dir.path() / "new", "fresh", 0640);
    batch.stage_new(dir.path() / "kept", "must not land", 0644);
    batch.stage_replacement(dir.path() / "spec", "replaced", 0600);
    EXPECT_FALSE(dir.exists("new"));
    EXPECT_EQ(list_entries(dir.path()).files, (std::vector<std::string>{"kept"}));  // only temporary files besides
    batch.publish();
  }
  EXPECT_EQ(dir.read("new"), "fresh");
  EXPECT_EQ(dir.read("kept"), "old");
  EXPECT_EQ(dir.read("spec"), "replaced");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);  // no temporary file left
}

TEST(TransferBatch, AnUnpublishedBatchLeavesNoTrace) {
  ScratchDir dir;
  {
    Batch batch;
    batch.make_directory(dir.path() / "objects" / "ab");
    batch.stage_new(dir.path() / "objects" / "ab" / "cd", "x", 0644);
  }
  EXPECT_FALSE(dir.exists("objects"));
}

}  // namespace
}  // namespace zelk::transfer
