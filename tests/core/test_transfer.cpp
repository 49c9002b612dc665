#include "core/store/transfer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/base/hash.hpp"
#include "core/store/object.hpp"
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
