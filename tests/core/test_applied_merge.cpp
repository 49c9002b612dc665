#include "core/store/applied_merge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::applied_merge {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using zelk::testing::ScratchDir;

AppliedMerge sample() {
  return {std::string(64, 'a'), {"a.txt", "b/c.txt"}, {{"s1", std::string(64, 'b')}}, std::nullopt,
          {{"s1", std::string(64, 'd'), std::string(64, 'a')}}};
}

TEST(AppliedMerge, FileReadsBackAndGoes) {
  ScratchDir dir;
  EXPECT_EQ(load(dir.path()), std::nullopt);
  applied_merge::remove(dir.path());  // nothing there is fine
  AppliedMerge record = sample();
  save(dir.path(), record);
  EXPECT_EQ(load(dir.path()), record);
  record.head.reset();
  record.sealed_as = std::string(64, 'c');
  record.moved_heads = {{"s2", std::nullopt, std::string(64, 'e')}};
  save(dir.path(), record);
  EXPECT_EQ(load(dir.path()), record);
  // No moves are left out, and a record written before moves were kept
  // reads as one without them.
  record.moved_heads.clear();
  save(dir.path(), record);
  EXPECT_EQ(dir.read("applied-merge.json").find("moved_heads"), std::string::npos);
  EXPECT_EQ(load(dir.path()), record);
  applied_merge::remove(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "applied-merge.json"));
}

// Another apply over the same HEAD adds its paths (each once, in order),
// specs and head moves; a spec merged again takes the newer tip, a head
// moved again keeps where it stood before the first move.
TEST(AppliedMerge, ApplyingAgainAdds) {
  AppliedMerge record = sample();
  record.add({"z.txt", "a.txt", "0.txt"}, {{"s2", "t2"}, {"s1", "t1"}}, {{"s2", "h2", "t1"}, {"s1", "t1", "t2"}});
  EXPECT_EQ(record.paths, (std::vector<std::string>{"0.txt", "a.txt", "b/c.txt", "z.txt"}));
  EXPECT_EQ(record.specs, (std::vector<MergedSpec>{{"s1", "t1"}, {"s2", "t2"}}));
  EXPECT_EQ(record.moved_heads,
            (std::vector<MovedHead>{{"s1", std::string(64, 'd'), "t2"}, {"s2", std::string("h2"), "t1"}}));
}

// A record that is there but cannot be read is damage, never absence: no
// seal may pass over the merge it names.
TEST(AppliedMerge, DamageIsNoAbsence) {
  const struct {
    const char* name;
    std::string text;
    ErrorKind kind;
  } cases[] = {
      {"not JSON", "{", ErrorKind::Json},
      {"a missing key", R"({"head":null,"paths":[],"specs":[]})", ErrorKind::Json},
      {"an unknown key", R"({"head":null,"paths":[],"specs":[],"sealed_as":null,"later":1})", ErrorKind::Json},
      {"a spec without its tip", R"({"head":null,"paths":[],"specs":[{"spec_id":"s"}],"sealed_as":null})",
       ErrorKind::Json},
      {"a moved head without where it stood",
       R"({"head":null,"paths":[],"specs":[],"moved_heads":[{"spec_id":"s","to":"t"}],"sealed_as":null})",
       ErrorKind::Json},
      {"bytes that are not UTF-8", "\xff", ErrorKind::Io},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("applied-merge.json", c.text);
    try {
      load(dir.path());
      ADD_FAILURE() << c.name;
    } catch (const ZelkError& err) {
      EXPECT_EQ(err.kind(), c.kind) << c.name << ": " << err.what();
      // Named, and with the way out, so that one can be rid of it.
      EXPECT_THAT(err.what(), HasSubstr((dir.path() / "applied-merge.json").string()));
      EXPECT_THAT(err.what(), EndsWith("; restoring a seal removes it"));
    }
  }
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "applied-merge.json");
  try {
    load(dir.path());
    ADD_FAILURE() << "a directory";
  } catch (const ZelkError& err) {
    // A restore removes a directory only when it is empty.
    EXPECT_THAT(err.what(), EndsWith("is a directory, not a regular file; restoring a seal removes it once it is empty"));
  }
}

// Removal takes whatever is at the record's path as itself, never what a
// link leads to, and nothing a directory holds.
TEST(AppliedMerge, RemovalTakesWhatIsThereAsItself) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  const fs::path record = dir.path() / "applied-merge.json";
  dir.write("target.json", "{}");
  const std::vector<std::pair<std::string, std::function<void()>>> removable = {
      {"a file", [&] { dir.write("applied-merge.json", "{"); }},
      {"a link", [&] { fs::create_symlink(dir.path() / "target.json", record); }},
      {"a dangling link", [&] { fs::create_symlink("nowhere", record); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); }},
      {"an empty directory", [&] { fs::create_directory(record); }},
  };
  for (const auto& [name, make] : removable) {
    make();
    applied_merge::remove(dir.path());
    EXPECT_EQ(fs::symlink_status(record).type(), fs::file_type::not_found) << name;
    EXPECT_EQ(dir.read("target.json"), "{}") << name;
  }
  dir.write("applied-merge.json/someones.txt", "kept");
  try {
    applied_merge::remove(dir.path());
    ADD_FAILURE() << "a directory holding a file was removed";
  } catch (const ZelkError& err) {
    EXPECT_EQ(err.kind(), ErrorKind::Io);
    EXPECT_THAT(err.what(), HasSubstr(record.string() + ": in place of the applied-merge record is a directory"));
  }
  EXPECT_EQ(dir.read("applied-merge.json/someones.txt"), "kept");
}

}  // namespace
}  // namespace zelk::applied_merge
