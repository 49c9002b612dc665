#include "core/base/staging.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::staging {
namespace {

namespace fs = std::filesystem;
using zelk::testing::ScratchDir;

// Files keyed by their names in one directory.
struct NamedBatch {
  explicit NamedBatch(const ScratchDir& dir)
      : dir(dir), batch([this](const std::string& name) { return this->dir.path() / name; }, "test_batch") {}

  void stage(const std::string& name, std::string_view bytes, Publish how = Publish::New) {
    batch.add(name, {fsutil::write_temp(dir.path() / name, bytes), how});
  }

  const ScratchDir& dir;
  Batch<std::string> batch;
};

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// On both sides of the size where the barrier changes: a published batch
// names every file (never over one that is there, except a replacement)
// and leaves no temporary file; a dropped one leaves the directory as it
// was.
TEST(StagingBatch, PublishesEverythingOrLeavesNothing) {
  for (const int files : {3, 40}) {
    for (const bool publish : {true, false}) {
      SCOPED_TRACE(::testing::Message() << files << " files, " << (publish ? "published" : "dropped"));
      const ScratchDir dir;
      dir.write("taken", "old");
      dir.write("replaced", "old");
      std::set<std::string> expected{"taken", "replaced"};
      {
        NamedBatch staged(dir);
        for (int i = 0; i < files; ++i) {
          staged.stage("f" + std::to_string(i), "bytes " + std::to_string(i));
          if (publish) expected.insert("f" + std::to_string(i));
        }
        staged.stage("taken", "must not land");
        staged.stage("replaced", "new", Publish::Replacing);
        EXPECT_FALSE(dir.exists("f0"));
        if (publish) staged.batch.publish();
      }
      EXPECT_EQ(entries(dir.path()), expected);
      EXPECT_EQ(dir.read("taken"), "old");
      EXPECT_EQ(dir.read("replaced"), publish ? "new" : "old");
      if (publish) EXPECT_EQ(dir.read("f1"), "bytes 1");
    }
  }
}

TEST(StagingBatch, AKeyIsStagedOnce) {
  const ScratchDir dir;
  {
    NamedBatch staged(dir);
    EXPECT_TRUE(staged.batch.reserve("a"));
    EXPECT_FALSE(staged.batch.reserve("a"));
    staged.batch.release("a");
    staged.stage("a", "first");
    staged.stage("a", "second: its temporary file goes at once");
    EXPECT_EQ(entries(dir.path()).size(), 1u);
    staged.batch.publish();
    EXPECT_TRUE(staged.batch.empty());
  }
  EXPECT_EQ(dir.read("a"), "first");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"a"});
}

// A failure while naming keeps what was named before it and removes the
// temporary files of the rest.
TEST(StagingBatch, AFailedPublishRemovesWhatItDidNotName) {
  const ScratchDir dir;
  dir.write("b/inside", "a directory cannot be replaced by a file");
  {
    NamedBatch staged(dir);
    staged.stage("a", "named");
    staged.stage("b", "refused", Publish::Replacing);
    staged.stage("c", "never named");
    EXPECT_THROW(staged.batch.publish(), ZelkError);
  }
  EXPECT_EQ(dir.read("a"), "named");
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace zelk::staging
