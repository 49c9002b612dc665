/*
 * Covers the ignore rules end to end: glob matching, parsing .zelkignore text into exact names and
 * glob patterns, loading the file from a directory with a fallback to defaults, and creating the
 * file from a template plus entries imported from .gitignore. Every parsed or loaded name list in
 * these cases starts with .zelk, and a file's own lines replace the default list instead of adding
 * to it. Tests that touch the filesystem build a fresh ScratchDir per case, so one case's setup
 * never reaches the next.
 */
#include "core/base/ignore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/worktree/ignore_file.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::ignore {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Names = std::vector<std::string>;
using ignore_file::create_zelkignore;

// The list load is expected to return when no usable .zelkignore exists, with .zelk first as in
// parsed rules.
const Names kDefaultNames = {".zelk", ".git", "target", "node_modules", ".venv", "__pycache__", ".pytest_cache"};

TEST(IgnoreGlob, MatchesWholeTextCharacterByCharacter) {
  struct Case {
    const char* pattern;
    const char* text;
    bool expected;
  };
  // A star matches any run, including '/' and nothing, and '?' matches exactly one decoded
  // character. Trace of 'a*bc' on 'abXbc': the star first takes nothing, 'b' matches, 'c' fails
  // against 'X', so the star grows until it covers 'bX' and 'bc' matches the rest.
  const Case cases[] = {
      {"*", "", true},
      {"?", "", false},
      {"*.rs", "main.rs", true},
      {"*.rs", "main.rsx", false},
      {"a*b*c", "aXbYc", true},
      {"src/*.rs", "src/lib/x.rs", true},  // the star runs over "/"
      {"*.RS", "main.rs", false},          // case-sensitive
      {"*x", "*x", true},
      {"*a", "*ba", false},  // the text's star consumes the pattern's star as a plain character
      {"", "", true},
      {"", "a", false},
      {"**", "", true},
      {"a*", "a", true},
      {"?*", "", false},
      {"a*b", "ab", true},
      {"a*bc", "abXbc", true},  // backtracks to the last star
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"[ab].txt", "a.txt", false},  // no character classes
      {"[ab].txt", "[ab].txt", true},
      {"?ber", "\u00fcber", true},     // "?" is one character, not one byte
      {"\u00fc*", "\u00fcber", true},  // non-ASCII literal
      {"??", "\u00fc", false},
      // Invalid UTF-8 counts as U+FFFD per maximal invalid sequence.
      {"a?c", "a\xff" "c", true},
      {"a?c", "a\xe2\x82" "c", true},  // a truncated sequence is one character
      {"?.log", "\xfe\xff.log", false},  // two stray bytes are two characters
      {"??.log", "\xfe\xff.log", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.expected) << "pattern '" << c.pattern << "' text '" << c.text << "'";
  }
}

TEST(IgnoreParse, SortsRulesIntoNamesAndPatterns) {
  struct Case {
    const char* label;
    std::string text;
    Names names;
    Names patterns;
  };
  // Lines are trimmed, CR included, comments are skipped only after trimming, names lose trailing
  // slashes, and a line is a pattern only when it holds '*' or '?'; brackets, '!' and slashes
  // elsewhere stay literal name text.
  const Case cases[] = {
      {"empty text", "", {".zelk"}, {}},
      {"trailing slashes and blanks", "node_modules/\n  node_modules  \n", {".zelk", "node_modules", "node_modules"}, {}},
      {"patterns by * or ?", "*.pyc\n?x\n[ab].txt\nsrc/*.rs\n", {".zelk", "[ab].txt"}, {"*.pyc", "?x", "src/*.rs"}},
      {"comments, blanks, CRLF", "# c\n\n   \n\tbuild\r\nlogs/\r\n  # indented comment\n", {".zelk", "build", "logs"}, {}},
      {"last line without line end", "a\nb", {".zelk", "a", "b"}, {}},
      {"only slashes give the empty name", "/\n///\n", {".zelk", "", ""}, {}},
      {"no negation or anchoring", "!x\na/b\n/root\n", {".zelk", "!x", "a/b", "/root"}, {}},
      {"unicode whitespace is trimmed", "\u00a0 dist \u2003\n", {".zelk", "dist"}, {}},
      {"a file replaces the defaults", ".git\n", {".zelk", ".git"}, {}},
      {"pattern keeps its trailing slash", "*.d/\n", {".zelk"}, {"*.d/"}},
  };
  for (const Case& c : cases) {
    const IgnoreRules rules = IgnoreRules::parse(c.text);
    EXPECT_EQ(rules.names, c.names) << c.label;
    EXPECT_EQ(rules.patterns, c.patterns) << c.label;
  }
}

TEST(IgnoreParse, DropsLinesOverTheByteLimitAfterTrimming) {
  const std::string at_limit(kMaxRuleBytes, 'n');
  const std::string over_limit(kMaxRuleBytes + 1, 'o');
  // The limit applies after trimming: the padded at-limit line survives, while both over-limit
  // lines are dropped, including the one that would be a pattern.
  const IgnoreRules rules = IgnoreRules::parse("  " + at_limit + "  \n" + over_limit + "\n*" + over_limit + "\n");
  EXPECT_THAT(rules.names, ElementsAre(".zelk", at_limit));
  EXPECT_TRUE(rules.patterns.empty());
}

TEST(IgnoreParse, TakesAtMostTheRuleLimitNotCountingCommentsOrBlanks) {
  std::string text = "# header\n\n";
  Names expected = {".zelk"};
  // Writes kMaxRules + 1 rules with comments and blanks between them; only the first kMaxRules
  // survive, and the trailing '*.late' is dropped as well, so patterns count toward the same
  // limit.
  for (std::size_t i = 0; i <= kMaxRules; ++i) {
    const std::string rule = "r" + std::to_string(i);
    text += rule + "\n# comment\n\n";
    if (i < kMaxRules) expected.push_back(rule);
  }
  text += "*.late\n";
  const IgnoreRules rules = IgnoreRules::parse(text);
  EXPECT_THAT(rules.names, ElementsAreArray(expected));
  EXPECT_TRUE(rules.patterns.empty());
}

TEST(IgnoreRulesTest, ExcludesByExactNameAndFilesByPattern) {
  // excludes_name is exact equality with .zelk implied; excludes_file_name matches patterns
  // against the whole name, so '*.log' misses 'app.log.gz'.
  const IgnoreRules rules = IgnoreRules::parse("build\n*.log\n");
  EXPECT_TRUE(rules.excludes_name("build"));
  EXPECT_FALSE(rules.excludes_name("build2"));
  EXPECT_TRUE(rules.excludes_name(".zelk"));
  EXPECT_TRUE(rules.excludes_file_name("app.log"));
  EXPECT_FALSE(rules.excludes_file_name("app.log.gz"));
}

TEST(IgnoreLoad, FallsBackToDefaultsUnlessARegularUtf8FileIsThere) {
  struct Case {
    const char* label;
    void (*setup)(const testing::ScratchDir& dir);
    Names names;
  };
  // A file that is not UTF-8, a directory or a FIFO at the path all yield the defaults rather than
  // an error; each setup is a captureless lambda so it fits the function pointer field.
  const Case cases[] = {
      {"missing file", [](const testing::ScratchDir&) {}, kDefaultNames},
      {"readable file", [](const testing::ScratchDir& d) { d.write(".zelkignore", "dist\n*.tmp\n"); }, {".zelk", "dist"}},
      {"not UTF-8", [](const testing::ScratchDir& d) { d.write(".zelkignore", "dist\n\xff\n"); }, kDefaultNames},
      {"a directory", [](const testing::ScratchDir& d) { fs::create_directory(d.path() / ".zelkignore"); },
       kDefaultNames},
      // Reading a FIFO would wait for a writer forever.
      {"a FIFO", [](const testing::ScratchDir& d) { ASSERT_EQ(::mkfifo((d.path() / ".zelkignore").c_str(), 0644), 0); },
       kDefaultNames},
  };
  for (const Case& c : cases) {
    const testing::ScratchDir dir;
    c.setup(dir);
    EXPECT_EQ(IgnoreRules::load(dir.path()).names, c.names) << c.label;
  }
  // Separate check that a loaded file's patterns come through, since the table compares names
  // only.
  const testing::ScratchDir dir;
  dir.write(".zelkignore", "*.tmp\n");
  EXPECT_THAT(IgnoreRules::load(dir.path()).patterns, ElementsAre("*.tmp"));
}

// The exact bytes create_zelkignore must write; its rule lines are .zelk followed by the defaults,
// so loading it lists .zelk twice.
const std::string kTemplate =
    "# .zelkignore \u2014 controls which files zelk tracks.\n"
    "# Generated by `zelk init`. Edit freely.\n"
    "#\n"
    "# Syntax: directory names, glob patterns (*.ext), or # comments.\n"
    "# .zelk is always ignored regardless of this file.\n"
    "\n"
    "# --- zelk defaults ---\n"
    ".zelk\n.git\ntarget\nnode_modules\n.venv\n__pycache__\n.pytest_cache\n";

TEST(IgnoreCreate, WritesTheTemplateWhoseRulesAreTheDefaults) {
  const testing::ScratchDir dir;
  EXPECT_TRUE(create_zelkignore(dir.path()));
  EXPECT_EQ(dir.read(".zelkignore"), kTemplate);
  // ".zelk" is implied and listed again; duplicates stay.
  Names expected = {".zelk"};
  expected.insert(expected.end(), kDefaultNames.begin(), kDefaultNames.end());
  EXPECT_EQ(IgnoreRules::load(dir.path()).names, expected);
}

TEST(IgnoreCreate, ImportsGitignoreEntriesThatAreNotDefaults) {
  struct Case {
    const char* label;
    std::string gitignore;
    std::string expected;
  };
  const std::string header = kTemplate + "\n# --- imported from .gitignore ---\n";
  // .gitignore lines are trimmed, CR and comments dropped, and a line whose name without trailing
  // slashes is a default is skipped, though kept lines keep their slashes; the 2000-character line
  // shows no import limit, and a non-UTF-8 .gitignore drops the whole import section.
  const Case cases[] = {
      {"defaults and comments dropped", "target/\ndist/\n# build output\n*.log\n", header + "dist/\n*.log\n"},
      {"trimmed, CRLF, slashes kept", "  out//  \r\nnode_modules///\r\n///\n\n", header + "out//\n///\n"},
      {"no limits on import", std::string(2000, 'x') + "\n", header + std::string(2000, 'x') + "\n"},
      {"nothing to import keeps the header", "# only a comment\n", header},
      {"not UTF-8: no import section", "dist/\n\xff\n", kTemplate},
  };
  for (const Case& c : cases) {
    const testing::ScratchDir dir;
    dir.write(".gitignore", c.gitignore);
    EXPECT_TRUE(create_zelkignore(dir.path())) << c.label;
    EXPECT_EQ(dir.read(".zelkignore"), c.expected) << c.label;
  }
}

TEST(IgnoreCreate, LeavesAnythingAlreadyAtThePathAlone) {
  const testing::ScratchDir dir;
  dir.write(".zelkignore", "mine\n");
  // false means nothing was written, and the existing content must be unchanged.
  EXPECT_FALSE(create_zelkignore(dir.path()));
  EXPECT_EQ(dir.read(".zelkignore"), "mine\n");

  // A dangling link is somebody's file too; replacing it would lose it.
  const testing::ScratchDir linked;
  fs::create_symlink("elsewhere", linked.path() / ".zelkignore");
  EXPECT_FALSE(create_zelkignore(linked.path()));
  EXPECT_TRUE(fs::is_symlink(linked.path() / ".zelkignore"));
}

TEST(IgnoreCreate, FailsWithIoWhenTheFileCannotBeWritten) {
  const testing::ScratchDir dir;
  try {
    // The target directory does not exist, so the write fails and must throw ErrorKind::Io rather
    // than return false.
    create_zelkignore(dir.path() / "missing");
    FAIL() << "writing into a missing directory must fail";
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Io);
  }
}

}  // namespace
}  // namespace zelk::ignore
