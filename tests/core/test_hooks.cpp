#include "core/ops/hooks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/core/notice_capture.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::hooks {
namespace {

namespace fs = std::filesystem;
using zelk::testing::NoticeCapture;
using zelk::testing::ScratchDir;

const std::string kBegin(kBeginMarker);
const std::string kEnd(kEndMarker);

TEST(HooksDetect, EachIndicator) {
  struct Case {
    std::vector<std::string> files, dirs;
    std::vector<std::string> claude, codex;
  };
  const Case cases[] = {
      {{}, {}, {}, {}},
      {{"CLAUDE.md"}, {}, {"CLAUDE.md"}, {}},
      {{}, {"CLAUDE.md"}, {"CLAUDE.md"}, {}},  // a directory counts as existing
      {{}, {".claude"}, {".claude/"}, {}},
      {{".claude"}, {}, {}, {}},  // a file is not the settings directory
      {{}, {".codex"}, {}, {".codex/"}},
      {{".codex"}, {}, {}, {}},
      {{"AGENTS.md"}, {}, {}, {"AGENTS.md"}},
      {{"AGENTS.md", "CLAUDE.md"}, {".claude", ".codex"}, {"CLAUDE.md", ".claude/"}, {".codex/", "AGENTS.md"}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const auto& f : c.files) dir.write(f, "x");
    for (const auto& d : c.dirs) std::filesystem::create_directory(dir.path() / d);
    const auto found = detect_frameworks(dir.path());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (FrameworkDetection{AgentFramework::ClaudeCode, !c.claude.empty(), c.claude}));
    EXPECT_EQ(found[1], (FrameworkDetection{AgentFramework::Codex, !c.codex.empty(), c.codex}));
  }
  EXPECT_EQ(json::write_compact(detect_frameworks("/nonexistent/zelk")[1].to_json()),
            R"({"framework":"codex","detected":false,"indicators":[]})");
}

TEST(HooksGitignore, Table) {
  const struct {
    const char* before;  // nullptr: no file
    const char* after;
    bool written;
  } cases[] = {
      {nullptr, "# Zelk version control state\n.zelk/\n", true},
      {"node_modules", "node_modules\n\n# Zelk version control state\n.zelk/\n", true},
      {"node_modules\n", "node_modules\n\n# Zelk version control state\n.zelk/\n", true},
      {"", "\n\n# Zelk version control state\n.zelk/\n", true},
      {"a\n  .zelk/  \nb", "a\n  .zelk/  \nb", false},
      {".zelk\n", ".zelk\n\n# Zelk version control state\n.zelk/\n", true},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.before != nullptr) dir.write(".gitignore", c.before);
    EXPECT_EQ(append_gitignore(dir.path()), c.written);
    EXPECT_EQ(dir.read(".gitignore"), c.after);
  }
}

TEST(HooksSections, ReplaceMarkedSection) {
  const std::string block = managed_block("new\n\n");
  EXPECT_EQ(block, kBegin + "\nnew\n" + kEnd + "\n");
  const struct {
    std::string text, expected;
  } cases[] = {
      {"intro\r\n" + kBegin + "\r\nold\r\n" + kEnd + "\r\noutro", "intro\n" + block + "outro\n"},
      {"a\n" + kBegin + "\nx\n" + kEnd + "\nb\n" + kBegin + "\ny\n" + kEnd + "\nc", "a\n" + block + "b\nc\n"},
      {"a\n" + kBegin + "\nlost\nlost too", "a\n" + block},
      {"plain", "plain\n"},
      // A last line ended by a lone "\r" must not come back as "\r\n",
      // or a second update would rewrite the file again.
      {kBegin + "\nold\n" + kEnd + "\ntail\r", block + "tail\n"},
      {kBegin + "\nold\n" + kEnd + "\r\r\nmid\r\r\nend", block + "mid\nend\n"},
  };
  for (const auto& c : cases) {
    const std::string once = replace_marked_section(c.text, block);
    EXPECT_EQ(once, c.expected) << c.text;
    EXPECT_EQ(replace_marked_section(once, block), once) << c.text;
  }
}

TEST(HooksSections, LegacySections) {
  const struct {
    const char* text;
    bool legacy;
  } headings[] = {{"## Zelk", true}, {"x\n## Zelk stuff\n", true}, {"## Zelk\tx", true},
                  {"## Zelkish", false}, {"### Zelk", false}, {"## zelk", false}};
  for (const auto& c : headings) EXPECT_EQ(has_legacy_zelk_heading(c.text), c.legacy) << c.text;

  EXPECT_EQ(remove_zelk_section("# Title\n## Zelk\nold\n### Sub\nmore\n## Other\nx\n"), "# Title\n## Other\nx\n");
  EXPECT_EQ(remove_zelk_section("## Zelk\nonly\n\n"), "");
}

TEST(HooksSections, UpdateManagedSection) {
  const AppendFn append = [](std::string_view old_text, std::string_view block) {
    return std::string(old_text) + "---\n" + std::string(block);
  };
  const std::string block = managed_block("T");
  const struct {
    const char* before;  // nullptr: no file
    std::string after;
    bool created, updated;
  } cases[] = {
      {nullptr, block, true, false},
      {"mine\n", "mine\n---\n" + block, false, true},
      {"# Doc\n## Zelk\nold\n", "# Doc\n\n" + block, false, true},
      {"## Zelk\nold\n", block, false, true},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.before != nullptr) dir.write("AGENTS.md", c.before);
    HookResult result{AgentFramework::Codex, {}, {}, {}};
    update_managed_section(dir.path(), "AGENTS.md", "T", append, result);
    EXPECT_EQ(dir.read("AGENTS.md"), c.after);
    EXPECT_EQ(result.files_created.size(), c.created ? 1u : 0u);
    EXPECT_EQ(result.files_updated.size(), c.updated ? 1u : 0u);
    // A second run finds its own block and changes nothing.
    HookResult again{AgentFramework::Codex, {}, {}, {}};
    update_managed_section(dir.path(), "AGENTS.md", "T", append, again);
    EXPECT_EQ(dir.read("AGENTS.md"), c.after);
    EXPECT_TRUE(again.files_created.empty() && again.files_updated.empty());
  }
}

// A scratch directory holding `project/` (with a file of its own, one in
// `.zelk/` and one in `.git/`) and a file outside it, for link cases.
struct LinkFixture {
  ScratchDir dir;
  fs::path root = dir.path() / "project";
  LinkFixture() {
    dir.write("outside.md", "outside\n");
    dir.write("project/docs/notes.md", "mine\n");
    dir.write("project/.zelk/x.md", "store\n");
    dir.write("project/.git/x.md", "git\n");
    fs::create_symlink("docs/notes.md", root / "hop.md");
  }
  // Every file's content but the one expected to change.
  void expect_untouched_but(const std::string& changed) const {
    const std::pair<const char*, const char*> files[] = {{"outside.md", "outside\n"},
                                                          {"project/docs/notes.md", "mine\n"},
                                                          {"project/.zelk/x.md", "store\n"},
                                                          {"project/.git/x.md", "git\n"}};
    for (const auto& [path, content] : files) {
      if (path != changed) EXPECT_EQ(dir.read(path), content) << path;
    }
  }
};

TEST(HooksSections, InstructionFileThatIsALink) {
  const AppendFn append = [](std::string_view old_text, std::string_view block) {
    return std::string(old_text) + "---\n" + std::string(block);
  };
  const std::string block = managed_block("T");
  const std::string warned = "AGENTS.md is a symbolic link ";
  const struct {
    std::string link_to;
    std::string changed;  // the file that receives the section; empty: none
    std::string warning;
  } cases[] = {
      {"docs/notes.md", "project/docs/notes.md", ""},
      {"hop.md", "project/docs/notes.md", ""},  // a chain of links inside the project
      {"./docs/../docs/notes.md", "project/docs/notes.md", ""},
      {"../outside.md", "", warned + "leading outside the project; left unchanged"},
      {".zelk/x.md", "", warned + "leading into .zelk/; left unchanged"},
      {".git/x.md", "", warned + "leading into .git/; left unchanged"},
      {"missing.md", "", warned + "to a missing file; left unchanged"},
      {".", "", warned + "leading outside the project; left unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link_to);
    LinkFixture fixture;
    fs::create_symlink(c.link_to, fixture.root / "AGENTS.md");
    for (int run = 0; run < 2; ++run) {
      HookResult result{AgentFramework::Codex, {}, {}, {}};
      update_managed_section(fixture.root, "AGENTS.md", "T", append, result);
      const bool updates = !c.changed.empty() && run == 0;
      EXPECT_EQ(result.files_updated, updates ? std::vector<std::string>{"AGENTS.md"} : std::vector<std::string>{});
      EXPECT_TRUE(result.files_created.empty());
      EXPECT_EQ(result.warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    }
    EXPECT_TRUE(fs::is_symlink(fixture.root / "AGENTS.md"));  // never replaced by a plain file
    EXPECT_EQ(fs::read_symlink(fixture.root / "AGENTS.md"), c.link_to);
    if (!c.changed.empty()) EXPECT_EQ(fixture.dir.read(c.changed), "mine\n---\n" + block);
    fixture.expect_untouched_but(c.changed);
  }
  // An absolute link into the project is followed as well.
  LinkFixture fixture;
  fs::create_symlink(fixture.root / "docs/notes.md", fixture.root / "AGENTS.md");
  HookResult result{AgentFramework::Codex, {}, {}, {}};
  update_managed_section(fixture.root, "AGENTS.md", "T", append, result);
  EXPECT_EQ(fixture.dir.read("project/docs/notes.md"), "mine\n---\n" + block);
  EXPECT_EQ(json::write_compact(HookResult{AgentFramework::Codex, {}, {"AGENTS.md"}, {"w"}}.to_json()),
            R"({"framework":"codex","files_created":[],"files_updated":["AGENTS.md"],"warnings":["w"]})");
  EXPECT_EQ(json::write_compact(result.to_json()),
            R"({"framework":"codex","files_created":[],"files_updated":["AGENTS.md"]})");
}

TEST(HooksGitignore, LinkFollowedInsideTheProjectOnly) {
  {
    LinkFixture fixture;
    fs::create_symlink("docs/notes.md", fixture.root / ".gitignore");
    EXPECT_TRUE(append_gitignore(fixture.root));
    EXPECT_EQ(fixture.dir.read("project/docs/notes.md"), "mine\n\n# Zelk version control state\n.zelk/\n");
    EXPECT_TRUE(fs::is_symlink(fixture.root / ".gitignore"));
  }
  LinkFixture fixture;
  fs::create_symlink("../outside.md", fixture.root / ".gitignore");
  NoticeCapture notices;
  EXPECT_FALSE(append_gitignore(fixture.root));
  EXPECT_EQ(notices.lines, std::vector<std::string>{
                               "warning: .gitignore is a symbolic link leading outside the project; left unchanged"});
  EXPECT_TRUE(fs::is_symlink(fixture.root / ".gitignore"));
  fixture.expect_untouched_but("");
}

}  // namespace
}  // namespace zelk::hooks
