/*
 * Tests for the hooks module, which wires agent frameworks into a project. It detects Claude Code
 * and Codex, adds the store directory to .gitignore, and keeps a managed section between begin and
 * end markers in instruction files, dropping legacy "## Zelk" sections. It follows symbolic links
 * only when they stay inside the project, builds the shell command for the session hooks, and
 * merges entries into .claude/settings.json. Each test builds a ScratchDir, runs the function,
 * checks file contents and the HookResult lists, and usually runs it again to prove a second run
 * changes and reports nothing.
 */
#include "core/ops/hooks.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/ops/instructions.hpp"
#include "tests/core/expect_error.hpp"
#include "tests/core/notice_capture.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::hooks {
namespace {

namespace fs = std::filesystem;
using zelk::testing::expect_error;
using zelk::testing::NoticeCapture;
using zelk::testing::ScratchDir;

// Copied into std::string so the cases below can join the markers to literals and other strings
// with +.
const std::string kBegin(kBeginMarker);
const std::string kEnd(kEndMarker);

// A text as it stands between the quotes of a JSON string.
std::string json_escaped(const std::string& text) {
  // Writing a string value as compact JSON yields it quoted and escaped, so dropping the first and
  // last character leaves only the escaped body: a"b becomes "a\"b" and then a\"b.
  const std::string quoted = json::write_compact(json::Value(text));
  return quoted.substr(1, quoted.size() - 2);
}

// Each case names the files and directories to create and the indicators expected per framework.
// Directory indicators carry a trailing slash, and a framework counts as detected exactly when its
// list is non-empty.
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
  // A fresh directory per case keeps one case's indicators from leaking into the next.
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const auto& f : c.files) dir.write(f, "x");
    for (const auto& d : c.dirs) std::filesystem::create_directory(dir.path() / d);
    const auto found = detect_frameworks(dir.path());
    // Both frameworks are always reported, Claude Code first and Codex second, even when nothing
    // is found.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (FrameworkDetection{AgentFramework::ClaudeCode, !c.claude.empty(), c.claude}));
    EXPECT_EQ(found[1], (FrameworkDetection{AgentFramework::Codex, !c.codex.empty(), c.codex}));
  }
  // A root that does not exist is not an error: Codex comes back undetected with an empty
  // indicator list, in this fixed JSON shape.
  EXPECT_EQ(json::write_compact(detect_frameworks("/nonexistent/zelk")[1].to_json()),
            R"({"framework":"codex","detected":false,"indicators":[]})");
}

// Existing text gets a newline of its own if it lacks one, then an empty line and the commented
// entry, so "node_modules" and "node_modules\n" end alike. A line that is ".zelk/" after trimming,
// even with CRLF endings, counts as present and nothing is written. ".zelk" without the slash does
// not count.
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
      {"a\r\n.zelk/\r\n", "a\r\n.zelk/\r\n", false},
      {".zelk\n", ".zelk\n\n# Zelk version control state\n.zelk/\n", true},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.before != nullptr) dir.write(".gitignore", c.before);
    // The return value says whether the file was written; the file is read back in either case to
    // check its exact content.
    EXPECT_EQ(append_gitignore(dir.path()), c.written);
    EXPECT_EQ(dir.read(".gitignore"), c.after);
  }
}

TEST(HooksSections, ReplaceMarkedSection) {
  // managed_block trims trailing newlines from the body and puts it between the marker lines, each
  // line ended by a newline: "new\n\n" becomes begin, "new", end.
  const std::string block = managed_block("new\n\n");
  EXPECT_EQ(block, kBegin + "\nnew\n" + kEnd + "\n");
  const struct {
    std::string text, expected;
  } cases[] = {
      {"intro\r\n" + kBegin + "\r\nold\r\n" + kEnd + "\r\noutro", "intro\n" + block + "outro\n"},
      {"a\n" + kBegin + "\nx\n" + kEnd + "\nb\n" + kBegin + "\ny\n" + kEnd + "\nc", "a\n" + block + "b\nc\n"},
      // A section never closed, and an end marker outside any section, are
      // a person's text: kept, never taken for a section.
      {"a\n" + kBegin + "\nkept\nkept too", "a\n" + kBegin + "\nkept\nkept too\n"},
      {"a\n" + kEnd + "\nb", "a\n" + kEnd + "\nb\n"},
      {kBegin + "\nkept\n" + kBegin + "\nold\n" + kEnd + "\ntail", kBegin + "\nkept\n" + block + "tail\n"},
      // After the block a stray marker line goes: the unclosed begin marker
      // and the stray end marker here would enclose "kept" once the second
      // section between them is removed.
      {kBegin + "\nx\n" + kEnd + "\n" + kBegin + "\nkept\n" + kBegin + "\ny\n" + kEnd + "\nkept too\n" + kEnd + "\nz",
       block + "kept\nkept too\nz\n"},
      {"x " + kBegin + " y\nold\nz " + kEnd + "\n", block},  // markers inside longer lines count
      {"plain", "plain\n"},
      // A last line ended by a lone "\r" must not come back as "\r\n",
      // or a second update would rewrite the file again.
      {kBegin + "\nold\n" + kEnd + "\ntail\r", block + "tail\n"},
      {kBegin + "\nold\n" + kEnd + "\r\r\nmid\r\r\nend", block + "mid\nend\n"},
  };
  // Every case is run twice: the second call on the result must return it unchanged, so repeated
  // updates never keep rewriting a file.
  for (const auto& c : cases) {
    const std::string once = replace_marked_section(c.text, block);
    EXPECT_EQ(once, c.expected) << c.text;
    // Output always uses "\n" line endings and ends with a newline, which is why "plain" comes
    // back as "plain\n".
    EXPECT_EQ(replace_marked_section(once, block), once) << c.text;
  }
}

// A legacy heading is exactly "## Zelk" followed by the end of the line, a space or a tab. Longer
// words, deeper levels and lower case do not count.
TEST(HooksSections, LegacySections) {
  const struct {
    const char* text;
    bool legacy;
  } headings[] = {{"## Zelk", true}, {"x\n## Zelk stuff\n", true}, {"## Zelk\tx", true},
                  {"## Zelkish", false}, {"### Zelk", false}, {"## zelk", false}};
  for (const auto& c : headings) EXPECT_EQ(has_legacy_zelk_heading(c.text), c.legacy) << c.text;

  // The legacy section runs from its heading up to the next level-two heading, so "### Sub" and
  // its text go with it while "## Other" stays.
  EXPECT_EQ(remove_zelk_section("# Title\n## Zelk\nold\n### Sub\nmore\n## Other\nx\n"), "# Title\n## Other\nx\n");
  // When the legacy section is all there is, nothing is left, trailing empty lines included.
  EXPECT_EQ(remove_zelk_section("## Zelk\nonly\n\n"), "");
}

TEST(HooksSections, UpdateManagedSection) {
  // The callback joins old text and block with a visible "---\n", so the expected files show where
  // it was used. A missing file gets the bare block instead.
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
    // The fields are framework, files created, files updated and warnings, in that order, as the
    // JSON checks further down show.
    HookResult result{AgentFramework::Codex, {}, {}, {}};
    update_managed_section(dir.path(), "AGENTS.md", "T", append, result);
    EXPECT_EQ(dir.read("AGENTS.md"), c.after);
    EXPECT_EQ(result.files_created.size(), c.created ? 1u : 0u);
    EXPECT_EQ(result.files_updated.size(), c.updated ? 1u : 0u);
    // A second run finds its own block and changes nothing.
    HookResult again{AgentFramework::Codex, {}, {}, {}};
    // The same result object type is reused fresh so the second run's lists can be checked for
    // emptiness on their own.
    update_managed_section(dir.path(), "AGENTS.md", "T", append, again);
    EXPECT_EQ(dir.read("AGENTS.md"), c.after);
    EXPECT_TRUE(again.files_created.empty() && again.files_updated.empty());
  }
}

TEST(HooksSections, UpdateSectionText) {
  // update_section_text returns nullopt when the text would not change, and the new text
  // otherwise.
  const AppendFn append = [](std::string_view old_text, std::string_view block) {
    return std::string(old_text) + "---\n" + std::string(block);
  };
  const std::string block = managed_block("## Zelk Tool\nT");
  const struct {
    std::string before;
    std::optional<std::string> after;  // none: unchanged
  } cases[] = {
      {block, std::nullopt},
      {"a\n" + block + "b\n", std::nullopt},
      {"a\r\n" + block, "a\n" + block},
      // A lost end marker: the section stays as the person left it, its
      // heading included, and a fresh one follows.
      {kBegin + "\n## Zelk Tool\nold\n", kBegin + "\n## Zelk Tool\nold\n---\n" + block},
      {"## Zelk\nlegacy\n" + kBegin + "\nx", "## Zelk\nlegacy\n" + kBegin + "\nx---\n" + block},
      {"# Doc\n## Zelk\nold\n## Next\n", "# Doc\n## Next\n\n" + block},
      {"mine", "mine---\n" + block},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    const std::optional<std::string> once = update_section_text(c.before, block, append);
    EXPECT_EQ(once, c.after);
    // Checked only when a change happened: the changed text must be settled, giving nullopt on the
    // next run.
    if (once) EXPECT_EQ(update_section_text(*once, block, append), std::nullopt);  // a second run settles
  }
}

// A scratch directory holding `project/` (with a file of its own, one in
// `.zelk/` and one in `.git/`) and a file outside it, for link cases.
struct LinkFixture {
  ScratchDir dir;
  // Initialised from dir, which is declared first, so dir's path exists when root is set.
  fs::path root = dir.path() / "project";
  LinkFixture() {
    dir.write("outside.md", "outside\n");
    dir.write("project/docs/notes.md", "mine\n");
    dir.write("project/.zelk/x.md", "store\n");
    dir.write("project/.git/x.md", "git\n");
    // A relative link target resolves against the link's own directory, so hop.md inside project/
    // points at project/docs/notes.md.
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

// AGENTS.md is made a link to each target in turn. Targets that resolve to an existing file inside
// the project, even through another link or "..", are written through. Targets outside the
// project, into .zelk/ or .git/, or to a missing file are refused with a warning.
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
    // Two runs: the first writes through the link, the second finds the block already in place.
    for (int run = 0; run < 2; ++run) {
      HookResult result{AgentFramework::Codex, {}, {}, {}};
      update_managed_section(fixture.root, "AGENTS.md", "T", append, result);
      // An update is expected only on the first run and only for targets that are followed.
      const bool updates = !c.changed.empty() && run == 0;
      EXPECT_EQ(result.files_updated, updates ? std::vector<std::string>{"AGENTS.md"} : std::vector<std::string>{});
      EXPECT_TRUE(result.files_created.empty());
      // A refused link gives its warning on every run, since it is still there the second time.
      EXPECT_EQ(result.warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    }
    // The link must survive, pointing where it did, whether or not its target was written.
    EXPECT_TRUE(fs::is_symlink(fixture.root / "AGENTS.md"));  // never replaced by a plain file
    EXPECT_EQ(fs::read_symlink(fixture.root / "AGENTS.md"), c.link_to);
    if (!c.changed.empty()) EXPECT_EQ(fixture.dir.read(c.changed), "mine\n---\n" + block);
    fixture.expect_untouched_but(c.changed);
  }
  // An absolute link into the project is followed as well.
  LinkFixture fixture;
  // An absolute target that lies inside the project is followed like a relative one.
  fs::create_symlink(fixture.root / "docs/notes.md", fixture.root / "AGENTS.md");
  HookResult result{AgentFramework::Codex, {}, {}, {}};
  update_managed_section(fixture.root, "AGENTS.md", "T", append, result);
  EXPECT_EQ(fixture.dir.read("project/docs/notes.md"), "mine\n---\n" + block);
  // The warnings key appears when warnings exist, and the next check shows it left out when the
  // list is empty.
  EXPECT_EQ(json::write_compact(HookResult{AgentFramework::Codex, {}, {"AGENTS.md"}, {"w"}}.to_json()),
            R"({"framework":"codex","files_created":[],"files_updated":["AGENTS.md"],"warnings":["w"]})");
  EXPECT_EQ(json::write_compact(result.to_json()),
            R"({"framework":"codex","files_created":[],"files_updated":["AGENTS.md"]})");
}

// .gitignore follows the same link rule: inside the project the target file is written and the
// link kept; outside it nothing is written.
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
  // The refusal returns false and goes out as a notice prefixed "warning: " rather than as an
  // exception.
  EXPECT_FALSE(append_gitignore(fixture.root));
  EXPECT_EQ(notices.lines, std::vector<std::string>{
                               "warning: .gitignore is a symbolic link leading outside the project; left unchanged"});
  EXPECT_TRUE(fs::is_symlink(fixture.root / ".gitignore"));
  fixture.expect_untouched_but("");
}

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  // Records the current value, if any, before setting the new one, or unsetting the variable when
  // the value is nullopt.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts the old value back, or unsets the variable if it was not set before, so later tests see
  // the environment they started with.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Copies are deleted so that only one object restores the variable.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept; the string it names must outlive the object, as the literals used
  // here do.
  const char* name_;
  // Empty when the variable was unset at construction.
  std::optional<std::string> old_;
};

// The echoed lines that run before the context command. hook_command adds "<tool> context
// 2>/dev/null || true" after them, so a failing tool never fails the hook.
const std::string kHookGreeting =
    "echo '## Zelk VCS Active' && echo 'This project uses zelk for version control.' && echo 'Your FIRST action: "
    "create or claim a spec for your task.' && echo '  - If unclaimed specs exist below, claim one: zelk spec claim "
    "<id>' && echo '  - If none match your task, create one: zelk spec add \"brief task description\"' && echo '' "
    "&& ";

TEST(HooksClaude, ToolPathSearchedInProcessAndQuotedForTheShell) {
  ScratchDir dir;
  // Writes a small script named zelk into the folder with the given mode and returns the folder's
  // path, ready to join into a search path.
  const auto tool = [&](const std::string& folder, mode_t mode) {
    dir.write(folder + "/zelk", "#!/bin/sh\n");
    ::chmod((dir.path() / folder / "zelk").c_str(), mode);
    return (dir.path() / folder).string();
  };
  const std::string plain = tool("bin", 0755);
  const std::string not_executable = tool("noexec", 0644);
  const std::string spaced = tool("my tools", 0755);
  const std::string quoted = tool("it's", 0755);
  const std::string control = tool("tab\there", 0755);
  const std::string not_utf8 = tool("bad\xff", 0755);
  fs::create_directories(dir.path() / "dirs/zelk");  // a directory named like the tool
  const std::string dirs = (dir.path() / "dirs").string();
  const struct {
    std::optional<std::string> search_path;
    std::string expected;
  } cases[] = {
      {std::nullopt, "zelk"},
      {"", "zelk"},
      {"/nonexistent:" + not_executable + ":" + dirs, "zelk"},
      {not_executable + ":" + plain + ":" + spaced, plain + "/zelk"},
      {spaced, "'" + spaced + "/zelk'"},
      {quoted, "'" + dir.path().string() + "/it'\\''s/zelk'"},
      {control, "zelk"},
      {not_utf8 + ":" + plain, "zelk"},  // the first found is the one the shell would run
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search_path.value_or("(unset)"));
    EXPECT_EQ(tool_path(c.search_path), c.expected);
  }
  // An empty entry is the current directory.
  const fs::path before = fs::current_path();
  // The working directory is changed so the empty entry between "::" finds the tool in plain/, and
  // then restored for the tests that follow.
  fs::current_path(plain);
  EXPECT_EQ(tool_path("/nonexistent::/also-not"), "./zelk");
  fs::current_path(before);

  EXPECT_EQ(hook_command("zelk"), kHookGreeting + "zelk context 2>/dev/null || true");
}

TEST(HooksClaude, FreshProjectFilesExactly) {
  ScratchDir dir;
  fs::create_directory(dir.path() / ".claude");
  // With PATH pointing nowhere the tool resolves to the bare name, so the hook command in the
  // expected settings stays fixed.
  const ScopedEnv path("PATH", "/nonexistent");
  const HookResult result = hook_claude_code(dir.path());
  EXPECT_EQ(result.framework, AgentFramework::ClaudeCode);
  // Index 1 is the first command file and index 21 stands for all skill directories in one entry;
  // settings.json comes last.
  ASSERT_EQ(result.files_created.size(), 23u);
  EXPECT_EQ(result.files_created.front(), "CLAUDE.md");
  EXPECT_EQ(result.files_created[1], ".claude/commands/zelk-context.md");
  EXPECT_EQ(result.files_created[21], ".claude/skills/zelk-*/ (21 skills, auto-invoke enabled)");
  EXPECT_EQ(result.files_created[22], ".claude/settings.json");
  EXPECT_TRUE(result.files_updated.empty());
  EXPECT_TRUE(result.warnings.empty());

  // Length and opening line are pinned so any edit to the section text shows up here as well as in
  // the file checks.
  EXPECT_EQ(instructions::kClaudeSection.size(), 1884u);
  EXPECT_TRUE(instructions::kClaudeSection.starts_with(
      "## Zelk Version Control (MANDATORY)\n\n**FIRST ACTION: Run `zelk context` before doing anything else.**\n"));
  // CLAUDE.md is the section with its trailing whitespace trimmed, between the two marker lines.
  EXPECT_EQ(dir.read("CLAUDE.md"), kBegin + "\n" + std::string(text::trim_end(instructions::kClaudeSection)) +
                                       "\n" + kEnd + "\n");

  const std::string instruction =
      "MANDATORY: This project uses zelk for version control. You MUST follow this workflow \u2014 it is not "
      "optional. 1) BEFORE starting any work, run `zelk context` to check project state. 2) If no spec is "
      "assigned to you, create one: `zelk spec add \"brief description of your task\"`. 3) AFTER each meaningful "
      "unit of work, run `zelk seal -s '<summary>'` to checkpoint (auto-scoped to your spec). 4) When your task is "
      "complete, run `zelk spec done` BEFORE reporting results (auto-scoped to your spec). Your task is NOT "
      "complete until you have sealed your work. NEVER run `git commit`, `git add`, `git push`, or `zelk finish` "
      "\u2014 the user handles git.";
  EXPECT_EQ(instruction.size(), 642u);  // bytes: each dash takes three
  // The same hook entry, with a 10 second timeout, is expected under both SessionStart and
  // UserPromptSubmit.
  const std::string hook = R"j({
        "hooks": [
          {
            "type": "command",
            "command": ")j" + json_escaped(kHookGreeting) + R"j(zelk context 2>/dev/null || true",
            "timeout": 10
          }
        ]
      })j";
  // The settings file is compared byte for byte: two-space indentation, keys in this order, and a
  // final newline.
  EXPECT_EQ(dir.read(".claude/settings.json"), R"j({
  "permissions": {
    "allow": [
      "Bash(zelk *)",
      "mcp__zelk__*"
    ]
  },
  "instructions": [
    ")j" + json_escaped(instruction) + R"j("
  ],
  "hooks": {
    "SessionStart": [
      )j" + hook + R"j(
    ],
    "UserPromptSubmit": [
      )j" + hook + R"j(
    ]
  }
}
)j");

  // A second run changes and reports nothing.
  const std::string settings = dir.read(".claude/settings.json");
  // The second run must leave the file byte-identical and report neither a created nor an updated
  // file.
  const HookResult again = hook_claude_code(dir.path());
  EXPECT_TRUE(again.files_created.empty() && again.files_updated.empty());
  EXPECT_EQ(dir.read(".claude/settings.json"), settings);
}

TEST(HooksClaude, SettingsEntriesAddedOnlyWhereMissing) {
  // An existing SessionStart hook whose command runs "zelk context" by an absolute path counts as
  // present, so only UserPromptSubmit gets an entry.
  const std::string ours_only = R"j("SessionStart": [{"hooks": [{"command": "/usr/local/bin/zelk context"}]}])j";
  const struct {
    const char* label;
    std::string before;
    std::vector<std::string> has_after;     // fragments of the compact form afterwards
    std::vector<std::string> warnings;      // steps that could not run
    bool reported;                          // settings.json in files_updated
  } cases[] = {
      {"second permission only", R"j({"permissions": {"allow": ["Bash(zelk *)", "Read"]}, "other": 1})j",
       {R"j({"permissions":{"allow":["Bash(zelk *)","Read","mcp__zelk__*"]},"other":1,"instructions":[)j"},
       {},
       true},
      {"instruction present in other words",
       R"j({"instructions": ["we use zelk for version control here"]})j",
       {R"j({"instructions":["we use zelk for version control here"],"permissions":)j", R"j(,"hooks":{)j"},
       {},
       true},
      {"one event already runs the context", "{\"hooks\": {" + ours_only + "}}",
       {R"j("SessionStart":[{"hooks":[{"command":"/usr/local/bin/zelk context"}]}],"UserPromptSubmit":[{"hooks")j"},
       {},
       true},
      {"hooks of a person's own layout", R"j({"hooks": [1], "permissions": {"allow": []}})j",
       {R"j("hooks":[1],"permissions":{"allow":["Bash(zelk *)","mcp__zelk__*"]})j"},
       {},
       true},
      {"an event that is not a list", R"j({"hooks": {"SessionStart": "mine"}})j",
       {R"j("SessionStart":"mine","UserPromptSubmit":[{)j"},
       {},
       true},
      {"permissions of another type", R"j({"permissions": ["x"]})j",
       {R"j({"permissions":["x"],"instructions":)j"},
       {"warning: could not configure Claude Code permissions: `permissions` in .claude/settings.json is not an "
        "object"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    dir.write("CLAUDE.md", "x");
    dir.write(".claude/settings.json", c.before);
    NoticeCapture notices;
    const HookResult result = hook_claude_code(dir.path());
    // The file is parsed strictly and rewritten compactly so fragments can be matched without
    // regard to layout.
    const std::string after = json::write_compact(json::parse_strict(dir.read(".claude/settings.json")));
    for (const std::string& fragment : c.has_after) EXPECT_NE(after.find(fragment), std::string::npos) << after;
    EXPECT_EQ(notices.lines, c.warnings);
    const bool reported =
        std::find(result.files_updated.begin(), result.files_updated.end(), ".claude/settings.json") !=
        result.files_updated.end();
    EXPECT_EQ(reported, c.reported);
  }
}

// A settings file that is not valid JSON, repeats a key, or is not an object is never rewritten.
// Each of the three settings steps warns on its own, in a fixed order, with the same reason.
TEST(HooksClaude, UnusableSettingsFileIsLeftUntouchedWithEachStepsWarning) {
  const struct {
    std::string before;
    std::string reason;
  } cases[] = {
      {"{not json", "JSON error: "},
      {R"j({"a": 1, "a": 2})j", "JSON error: duplicate field `a`"},
      {"[1, 2]", ".claude/settings.json does not hold a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    ScratchDir dir;
    dir.write(".claude/settings.json", c.before);
    NoticeCapture notices;
    const HookResult result = hook_claude_code(dir.path());
    EXPECT_EQ(dir.read(".claude/settings.json"), c.before);
    // ASSERT rather than EXPECT, so the loop below never indexes past the captured lines.
    ASSERT_EQ(notices.lines.size(), 3u);
    const char* steps[] = {"configure Claude Code permissions", "add Claude Code instruction", "add Claude Code hook"};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(notices.lines[i].starts_with(std::string("warning: could not ") + steps[i] + ": " + c.reason))
          << notices.lines[i];
    }
    // The settings failures do not stop the instruction file from being created.
    EXPECT_EQ(result.files_created.front(), "CLAUDE.md");  // the other steps ran
  }
}

TEST(HooksClaude, ClaudeFileLayoutsAndLegacySection) {
  const std::string block = managed_block(instructions::kClaudeSection);
  const struct {
    std::string before, after;
  } cases[] = {
      {"\n  # My notes\n\n", "# My notes\n\n---\n\n" + block},
      // The markers deleted by hand, the heading kept: the old section goes
      // and a fresh block follows the rest after an empty line.
      {"# Mine\n## Zelk Version Control (MANDATORY)\nold text\n## Other\nkept\n",
       "# Mine\n## Other\nkept\n\n" + block},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("CLAUDE.md", c.before);
    const ScopedEnv path("PATH", "/nonexistent");
    EXPECT_EQ(hook_claude_code(dir.path()).files_updated.front(), "CLAUDE.md");
    EXPECT_EQ(dir.read("CLAUDE.md"), c.after);
  }
}

// A .claude directory that is itself a link is refused with a PathTraversal error naming
// ".claude/", and nothing is written into the directory it points to.
TEST(HooksClaude, LinkedClaudeDirectoryIsRefused) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "shared");
  fs::create_directories(dir.path() / "project");
  fs::create_symlink(dir.path() / "shared", dir.path() / "project/.claude");
  expect_error([&] { hook_claude_code(dir.path() / "project"); }, ErrorKind::PathTraversal, ".claude/");
  EXPECT_TRUE(fs::is_empty(dir.path() / "shared"));
}

TEST(HooksCodex, AgentsFileLayouts) {
  const std::string block = managed_block(instructions::kCodexSection);
  EXPECT_EQ(instructions::kCodexSection.size(), 1084u);
  EXPECT_TRUE(instructions::kCodexSection.starts_with(
      "## Version Control \u2014 Zelk (MANDATORY)\n\nThis project uses zelk for version control. You MUST follow "
      "this workflow.\n"));
  // The Codex heading starts "## Version Control", so the legacy test does not match it.
  EXPECT_FALSE(has_legacy_zelk_heading(instructions::kCodexSection));
  const struct {
    const char* before;  // nullptr: no file
    std::string after;
    bool created;
  } cases[] = {
      {nullptr, block, true},
      {"  Notes\n\n", "  Notes\n\n---\n\n" + block, false},
      {"# Doc\n## Zelk\nold\n## Next\nx\n", "# Doc\n## Next\nx\n\n" + block, false},
      {"## Zelk\nonly ours\n", block, false},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.before != nullptr) dir.write("AGENTS.md", c.before);
    const HookResult first = hook_codex(dir.path());
    EXPECT_EQ(first.framework, AgentFramework::Codex);
    EXPECT_EQ(first.files_created, c.created ? std::vector<std::string>{"AGENTS.md"} : std::vector<std::string>{});
    EXPECT_EQ(first.files_updated, c.created ? std::vector<std::string>{} : std::vector<std::string>{"AGENTS.md"});
    EXPECT_EQ(dir.read("AGENTS.md"), c.after);
    // The second run returns an empty result, compared as a whole, so no field can hold a stray
    // entry.
    EXPECT_EQ(hook_codex(dir.path()), (HookResult{AgentFramework::Codex, {}, {}, {}}));
  }
}

TEST(HooksGeneric, WrittenOnlyIntoAnExistingStoreAndKeptCurrent) {
  EXPECT_EQ(instructions::kGenericDocument.size(), 4042u);
  EXPECT_TRUE(instructions::kGenericDocument.starts_with("# Zelk \u2014 Agent Workflow Instructions (MANDATORY)\n"));
  ScratchDir dir;
  // Without a .zelk directory nothing is written, and the store directory is not created either.
  EXPECT_EQ(hook_generic(dir.path()), (HookResult{AgentFramework::Custom, {}, {}, {}}));
  EXPECT_FALSE(dir.exists(".zelk"));

  fs::create_directory(dir.path() / ".zelk");
  const std::string file = ".zelk/AGENT_INSTRUCTIONS.md";
  EXPECT_EQ(hook_generic(dir.path()).files_created, std::vector<std::string>{file});
  EXPECT_EQ(dir.read(file), instructions::kGenericDocument);
  EXPECT_EQ(hook_generic(dir.path()), (HookResult{AgentFramework::Custom, {}, {}, {}}));
  // A hand-edited document is replaced whole by the current text and reported as updated, not
  // merged.
  dir.write(file, "my own edits\n");
  EXPECT_EQ(hook_generic(dir.path()).files_updated, std::vector<std::string>{file});
  EXPECT_EQ(dir.read(file), instructions::kGenericDocument);
}

TEST(HooksInstall, RunsTheDetectedIntegrationsInOrder) {
  const ScopedEnv path("PATH", "/nonexistent");
  {
    // With nothing detected and no store, no results come back, but .gitignore is still written.
    ScratchDir dir;  // nothing detected, no store: nothing but .gitignore
    EXPECT_TRUE(install_hooks(dir.path()).empty());
    EXPECT_EQ(dir.read(".gitignore"), "# Zelk version control state\n.zelk/\n");
  }
  ScratchDir dir;
  dir.write("CLAUDE.md", "# Notes\n");
  dir.write("AGENTS.md", "# Agents\n");
  fs::create_directory(dir.path() / ".zelk");
  const std::vector<HookResult> first = install_hooks(dir.path());
  // Results come in the order Claude Code, Codex, generic. CLAUDE.md and AGENTS.md already existed
  // and so count as updated; the generic document is new.
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].framework, AgentFramework::ClaudeCode);
  EXPECT_EQ(first[0].files_updated, std::vector<std::string>{"CLAUDE.md"});
  EXPECT_EQ(first[1], (HookResult{AgentFramework::Codex, {}, {"AGENTS.md"}, {}}));
  EXPECT_EQ(first[2], (HookResult{AgentFramework::Custom, {".zelk/AGENT_INSTRUCTIONS.md"}, {}, {}}));

  const std::string claude = dir.read("CLAUDE.md");
  const std::string agents = dir.read("AGENTS.md");
  const std::vector<HookResult> second = install_hooks(dir.path());
  // Detected frameworks are reported even when nothing changed, while the generic result is left
  // out once it has nothing to report.
  EXPECT_EQ(second, (std::vector<HookResult>{{AgentFramework::ClaudeCode, {}, {}, {}},
                                             {AgentFramework::Codex, {}, {}, {}}}));
  EXPECT_EQ(dir.read("CLAUDE.md"), claude);
  EXPECT_EQ(dir.read("AGENTS.md"), agents);
  EXPECT_EQ(dir.read(".gitignore"), "# Zelk version control state\n.zelk/\n");

  // A generic document left behind a link leading out of the project is
  // reported by its warning, even though nothing was written.
  fs::remove(dir.path() / ".zelk/AGENT_INSTRUCTIONS.md");
  dir.write("outside.md", "x");
  // The link points at a missing file, so the generic step writes nothing and reports only its
  // warning, which makes its result the third entry again.
  fs::create_symlink("/nonexistent/elsewhere.md", dir.path() / ".zelk/AGENT_INSTRUCTIONS.md");
  const std::vector<HookResult> third = install_hooks(dir.path());
  ASSERT_EQ(third.size(), 3u);
  EXPECT_EQ(third[2].warnings, std::vector<std::string>{".zelk/AGENT_INSTRUCTIONS.md is a symbolic link to a "
                                                        "missing file; left unchanged"});
}

}  // namespace
}  // namespace zelk::hooks
