#include "core/ops/bridge.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/error.hpp"
#include "core/store/seal.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::bridge {
namespace {

namespace fs = std::filesystem;
using zelk::testing::ScratchDir;

TEST(BridgeProjectSubdir, MapsTheProjectIntoTheWorkTree) {
  ScratchDir scratch;
  const fs::path top = scratch.path() / "mono";
  fs::create_directories(top / "apps" / "web");
  fs::create_directory_symlink(top / "apps", scratch.path() / "alias");
  struct Case {
    fs::path project;
    fs::path workdir;
    std::string subdir;
  };
  const Case cases[] = {
      {top, top, ""},
      {top, top / "", ""},  // libgit2 gives the work tree with a final "/"
      {top / "apps" / "web", top / "", "apps/web"},
      {top / "apps" / "web" / "", top, "apps/web"},
      {scratch.path() / "alias" / "web", top, "apps/web"},  // links resolved on both sides
      {top / "apps" / ".." / "apps", top, "apps"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(project_subdir(c.project, c.workdir), c.subdir) << c.project << " in " << c.workdir;
  }
}

TEST(BridgeProjectSubdir, RefusesAProjectOutsideTheWorkTree) {
  ScratchDir scratch;
  fs::create_directories(scratch.path() / "repo");
  fs::create_directories(scratch.path() / "other");
  for (const fs::path& project : {scratch.path() / "other", scratch.path()}) {
    try {
      project_subdir(project, scratch.path() / "repo");
      FAIL() << project;
    } catch (const ZelkError& err) {
      EXPECT_EQ(err.kind(), ErrorKind::Bridge);
    }
  }
}

TEST(BridgeChecks, ReferenceLength) {
  EXPECT_NO_THROW(check_git_ref("a"));
  EXPECT_NO_THROW(check_git_ref(std::string(512, 'r')));
  for (const std::string& ref : {std::string(), std::string(513, 'r')}) {
    try {
      check_git_ref(ref);
      FAIL() << ref.size();
    } catch (const ZelkError& err) {
      EXPECT_EQ(err.kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(err.text(), "git ref must be 1-512 chars, got " + std::to_string(ref.size()));
    }
  }
}

TEST(BridgeChecks, ReservedAgentIsRefused) {
  EXPECT_NO_THROW(check_agent({"zelk-bridge", seal::AgentType::Agent}));
  for (const char* id : {"convergence", "", "a/b"}) {
    EXPECT_THROW(check_agent({id, seal::AgentType::Agent}), ZelkError) << id;
  }
}

TEST(BridgeTexts, SummaryAndSkippedWarning) {
  EXPECT_EQ(import_summary("0123456789abcdef0123456789abcdef01234567"), "bridge import from git 0123456789ab");
  EXPECT_EQ(skipped_entries_text(1),
            "GIT_IMPORT_SKIPPED: 1 git tree entry not imported (a name that is not UTF-8, \".\", \"..\" or \".git\")");
  EXPECT_EQ(ImportResult({"c", "HEAD", "s", 3}).to_json().dump(),
            R"({"git_commit":"c","git_ref":"HEAD","seal_id":"s","files_imported":3})");
}

}  // namespace
}  // namespace zelk::bridge
