#include "core/git.hpp"

#include <git2.h>
#include <gtest/gtest.h>

#include "core/error.hpp"

namespace zelk {
namespace {

TEST(GitErrors, LibraryFailureBecomesGitErrorWithTheMessageAlone) {
  git::ensure_initialized();
  git_repository* repo = nullptr;
  try {
    git::check(git_repository_open(&repo, "/nonexistent/zelk-test-path"));
    FAIL() << "opening a missing repository must fail";
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Git);
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("git error: ", 0), 0u) << text;
    EXPECT_NE(text.find("/nonexistent/zelk-test-path"), std::string::npos) << text;
    EXPECT_EQ(text.find("class="), std::string::npos) << text;
  }
  EXPECT_EQ(repo, nullptr);
}

TEST(GitErrors, SuccessPassesTheCodeThrough) {
  EXPECT_EQ(git::check(0), 0);
  EXPECT_EQ(git::check(3), 3);
}

}  // namespace
}  // namespace zelk
