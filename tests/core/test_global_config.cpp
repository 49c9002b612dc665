/*
 * Tests global configuration loading, parsing and commit-mode resolution. HomeOverride repoints
 * HOME for one test's lifetime so that load() reads a config file under a scratch directory.
 * parse() is exercised directly on TOML text, with error_text capturing the message of a thrown
 * ZelkError. resolve_commit_mode is checked against a table of explicit, project and global
 * settings.
 */
#include "core/store/global_config.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::config {
namespace {

using zelk::testing::ScratchDir;

// Points HOME somewhere for the life of the test and restores it after.
class HomeOverride {
 public:
  // An unset HOME is remembered as an empty optional, so the destructor can unset it again rather
  // than set it to empty.
  explicit HomeOverride(const std::string& value) {
    if (const char* old = ::getenv("HOME")) saved_ = old;
    ::setenv("HOME", value.c_str(), 1);
  }
  ~HomeOverride() {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// Returns the message of the ZelkError that fn throws, or the marker text when it throws none;
// other exceptions propagate.
std::string error_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ZelkError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(GlobalConfigHome, EmptyHomeFallsBackToPasswordDatabase) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  // An empty HOME, not an unset one, is enough for home_directory to fall back to the password
  // entry of the current user.
  HomeOverride home("");
  EXPECT_EQ(home_directory(), std::filesystem::path(entry->pw_dir));
}

TEST(GlobalConfigLoad, ReadsTheFileUnderHome) {
  ScratchDir dir;
  dir.write(".zelk/config", "[workflow]\ncommit_mode = \"propose\"\nstale_timeout = 60\n");
  HomeOverride home(dir.path().string());
  const GlobalConfig config = GlobalConfig::load();
  ASSERT_TRUE(config.workflow.has_value());
  EXPECT_EQ(config.workflow->commit_mode, "propose");
  EXPECT_EQ(config.workflow->stale_timeout, 60u);
  EXPECT_FALSE(config.user.has_value());
}

TEST(GlobalConfigLoad, MissingFileIsTheDefaultAndCreatesNothing) {
  ScratchDir dir;
  HomeOverride home(dir.path().string());
  EXPECT_EQ(GlobalConfig::load(), GlobalConfig{});
  // Loading must not create the .zelk directory as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".zelk"));
}

TEST(GlobalConfigLoad, FileThatIsNotUtf8IsIo) {
  ScratchDir dir;
  // The byte 0xff cannot appear in UTF-8 text; the failure is expected as an Io error rather than
  // a parse error.
  dir.write(".zelk/config", "[user]\nname = \"\xff\"\n");
  HomeOverride home(dir.path().string());
  try {
    GlobalConfig::load();
    FAIL() << "expected Io";
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Io);
  }
}

// Tables that are present but empty give default values, [unknown] and its key are ignored, and a
// table left out stays unset.
TEST(GlobalConfigParse, TablesAndDefaults) {
  const GlobalConfig config = GlobalConfig::parse(
      "[user]\nname = \"ada\"\n[init.defaults]\n[output]\nformat = \"toon\"\n[watch]\n[unknown]\nx = 1\n");
  EXPECT_EQ(config.user, UserConfig{"ada"});
  ASSERT_TRUE(config.init && config.init->defaults);
  EXPECT_TRUE(config.init->defaults->frameworks.empty());
  EXPECT_EQ(config.output, OutputConfig{"toon"});
  EXPECT_EQ(config.watch, WatchConfig{});
  EXPECT_FALSE(config.workflow.has_value());

  const GlobalConfig lists = GlobalConfig::parse("[init.defaults]\nframeworks = [\"claude\", \"codex\"]\n");
  EXPECT_EQ(lists.init->defaults->frameworks, (std::vector<std::string>{"claude", "codex"}));
  // [init] alone sets init but leaves its defaults unset.
  EXPECT_FALSE(GlobalConfig::parse("[init]\n").init->defaults.has_value());
}

TEST(GlobalConfigParse, BadValuesFailWithTheGlobalMessage) {
  const char* cases[] = {
      "[init.defaults]\nframeworks = \"claude\"\n",
      "[init.defaults]\nframeworks = [1]\n",
      "init = 3\n",
      "[workflow]\nstale_timeout = -1\n",
      "[user\n",
  };
  for (const char* text : cases) {
    const std::string message = error_text([&] { GlobalConfig::parse(text); });
    // rfind from position 0 can only match at the start, so this checks that the message begins
    // with the prefix.
    EXPECT_EQ(message.rfind("failed to parse global config: ", 0), 0u) << text << " -> " << message;
  }
  EXPECT_NE(error_text([] { GlobalConfig::parse("init = 3\n"); }).find("struct InitDefaults"), std::string::npos);
}

// Precedence traced by the table: the explicit mode comes first, then project, then global, then
// user, and a workflow without a mode falls through. The chosen value is checked exactly, so Auto
// or a leading space fails even when a lower level holds a valid mode. An explicit empty string is
// an error rather than being treated as absent.
TEST(ResolveCommitMode, Table) {
  const std::optional<WorkflowConfig> none;
  const auto with = [](const char* mode) { return std::optional<WorkflowConfig>(WorkflowConfig{mode, {}, {}}); };
  const std::optional<WorkflowConfig> unset_mode = WorkflowConfig{};
  struct Case {
    std::optional<std::string> explicit_mode;
    std::optional<WorkflowConfig> project, global;
    std::string expected;  // a mode, or the error text
  };
  const std::string expected_list = "' \u2014 expected one of: user, propose, auto";
  const Case cases[] = {
      {{}, none, none, "user"},
      {{}, unset_mode, unset_mode, "user"},
      {{}, none, with("propose"), "propose"},
      {{}, with("auto"), with("propose"), "auto"},
      {"propose", with("auto"), with("user"), "propose"},
      {{}, with("Auto"), with("propose"), "invalid commit mode 'Auto" + expected_list},
      {"", none, none, "invalid commit mode '" + expected_list},
      {{}, none, with(" user"), "invalid commit mode ' user" + expected_list},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      got = resolve_commit_mode(c.explicit_mode, c.project, c.global);
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Other);
      got = e.what();
    }
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace zelk::config
