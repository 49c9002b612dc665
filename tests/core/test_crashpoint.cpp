#include "core/base/crashpoint.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace zelk::crashpoint {
namespace {

// The armed point is read once per process, so each case runs in a child
// started afresh with ZELK_CRASH_AT in its environment; this process never
// reaches a point while the variable is set.
class CrashPointDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override {
    ::unsetenv("ZELK_CRASH_AT");
    GTEST_FLAG_SET(death_test_style, saved_style_);
  }
  static void arm(const char* point) { ::setenv("ZELK_CRASH_AT", point, 1); }

 private:
  std::string saved_style_;
};

TEST_F(CrashPointDeathTest, TheArmedPointKillsWithItsNumberNameAndSubject) {
  arm("3");
  EXPECT_EXIT(
      {
        reach("first.step");
        reach("second.step", "/some/file");
        reach("third.step", "/the/target");
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "^zelk crash point 3: third.step /the/target\n$");
}

// The torn bytes go to standard error here, where the death test sees them
// just before the crash line.
TEST_F(CrashPointDeathTest, ATornWriteLeavesHalfTheBytesBeforeDying) {
  arm("2");
  EXPECT_EXIT(
      {
        reach_torn("append.torn", "", STDERR_FILENO, "not this one\n");
        reach_torn("append.torn", "", STDERR_FILENO, "0123456789");
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "^01234zelk crash point 2: append.torn\n$");
}

}  // namespace
}  // namespace zelk::crashpoint
