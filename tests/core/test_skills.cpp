/*
 * Tests the generators that write skill folders and slash-command files into a project, and the
 * remover that deletes generated skills again. The tables kShapes and kCommandShapes pin each
 * generated file's name, opening text, command lines and exact byte size, so any change to the
 * generated text must be mirrored here. generate_skills is run on scratch directories to check the
 * counts it reports on a fresh tree, a rerun and a partly edited tree, and to check that it
 * refuses a symlinked skills directory. remove_skills must delete only table-named skill
 * directories, and generate_slash_commands must report created and updated paths in table order.
 */
#include "core/ops/skills.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/ops/slash_commands.hpp"
#include "tests/core/expect_error.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::skills {
namespace {

namespace fs = std::filesystem;
using testing::expect_error;
using testing::ScratchDir;

// Expected form of one generated skill. name is its folder under the skills directory and title
// follows "# Zelk " in the heading. commands are searched for only after the first bash fence.
struct SkillShape {
  std::string name, title, description;
  std::vector<std::string> commands;  // lines of the bash block
  std::string reference;              // empty: none
  // reference_bytes counts the reference file without its kGeneratedHeader prefix and is 0 when
  // there is no reference. skill_bytes is the exact size of SKILL.md, which carries no such
  // header.
  std::size_t reference_bytes, skill_bytes;
};

// The published shape of every skill, in the order they are written.
const std::vector<SkillShape> kShapes = {
    {"zelk-context", "Context",
     "Understand the current project state, your assigned task, and recent activity. Use when starting a new task, "
     "checking what specs exist, or reviewing recent agent activity.",
     {"zelk context"}, "reading-context.md", 1033, 1503},
    {"zelk-seal", "Seal",
     "Checkpoint your current work as an immutable snapshot. Use after completing a meaningful chunk of work, "
     "implementing a feature, or fixing a bug.",
     {"zelk seal -s \"what you accomplished\""}, "seal-checklist.md", 760, 1257},
    {"zelk-spec-done", "Spec Done",
     "Mark your task as complete when all requirements are met. Use when your task is fully finished, tests pass, "
     "and all changes are sealed.",
     {"zelk spec done"}, "completion-checklist.md", 709, 1141},
    {"zelk-status", "Status", "Show the project dashboard with all specs, agents, and convergence state",
     {"zelk status"}, "", 0, 579},
    {"zelk-diff", "Diff", "Show changes since the last seal or between seals",
     {"zelk diff", "zelk diff --spec <id>", "zelk diff <seal-id>"}, "", 0, 437},
    {"zelk-log", "Log", "Show the seal history for this project",
     {"zelk log", "zelk log --limit 10", "zelk log --spec <id>", "zelk log --all"}, "", 0, 457},
    {"zelk-show", "Show", "Show details of a specific seal including changes and metadata",
     {"zelk show <seal-id>", "zelk show <seal-id> --diff"}, "", 0, 423},
    {"zelk-spec-status", "Spec Status", "List all specs and their current status", {"zelk spec status"}, "", 0, 297},
    {"zelk-spec-show", "Spec Show", "Show detailed information about a specific spec", {"zelk spec show <spec-id>"},
     "", 0, 312},
    {"zelk-spec-reopen", "Spec Reopen", "Reopen a completed spec for additional work",
     {"zelk spec reopen <spec-id>"}, "", 0, 366},
    {"zelk-spec-add", "Spec Add", "Create a new task spec from your task description",
     {"zelk spec add \"brief description of your task\""}, "", 0, 670},
    {"zelk-finish", "Finish", "Converge completed work and commit to git", {"zelk finish"}, "commit-strategies.md",
     392, 737},
    {"zelk-summary", "Summary", "Generate a summary of all work done in this session", {"zelk summary"},
     "format-examples.md", 224, 334},
    {"zelk-restore", "Restore", "Restore working directory to a previous seal's state", {"zelk restore <seal-id>"},
     "rollback-guide.md", 699, 566},
    {"zelk-converge", "Converge", "Preview or apply convergence between specs",
     {"zelk converge-all --dry-run", "zelk converge-all --apply --strategy escalate",
      "zelk converge <left-spec> <right-spec> --apply"},
     "convergence-strategies.md", 718, 672},
    {"zelk-verify", "Verify", "Verify seal chain integrity and cryptographic signatures", {"zelk verify"}, "", 0,
     402},
    {"zelk-doctor", "Doctor", "Diagnose zelk repository health and configuration issues", {"zelk doctor"}, "", 0,
     296},
    {"zelk-task", "Task", "Create a task with workspace isolation for competing rewrites",
     {"zelk task \"description of the task\""}, "task-naming.md", 270, 638},
    {"zelk-workspace-create", "Workspace Create", "Create an isolated workspace for parallel development",
     {"zelk workspace create <name>"}, "", 0, 558},
    {"zelk-workspace-list", "Workspace List", "List all workspaces in the project", {"zelk workspace list"}, "", 0,
     444},
    {"zelk-workspace-status", "Workspace Status", "Show the status of a specific workspace",
     {"zelk workspace status <workspace-path>"}, "", 0, 384},
};

// Expected form of one slash-command file. first_line must directly follow kGeneratedHeader,
// command must appear somewhere as a whole line, and bytes is the exact file size, header
// included.
struct CommandShape {
  std::string name, first_line, command;
  std::size_t bytes;
};

// Every argument reaches the shell as one quoted word.
const std::vector<CommandShape> kCommandShapes = {
    {"zelk-context", "Show the current zelk context for this project.", "zelk context", 368},
    {"zelk-seal", "Seal the current work as a zelk checkpoint.", "zelk seal -s \"$ARGUMENTS\" --spec <spec-id>", 659},
    {"zelk-spec-add", "Create a new task spec.", "zelk spec add --id \"$ARGUMENTS\" --title \"<description>\"", 440},
    {"zelk-spec-done", "Mark a spec as complete.", "zelk spec done \"$ARGUMENTS\"", 434},
    {"zelk-status", "Show fleet overview: agents, specs, and recent activity.", "zelk status", 534},
    {"zelk-diff", "View file changes tracked by zelk.", "zelk diff", 484},
    {"zelk-log", "Show seal history (checkpoints created by agents).", "zelk log", 383},
    {"zelk-show", "Inspect a specific seal (checkpoint) in detail.", "zelk show \"$ARGUMENTS\"", 366},
    {"zelk-spec-status", "List all specs and their current lifecycle state.", "zelk spec status", 293},
    {"zelk-spec-show", "Show detailed information about a specific spec.", "zelk spec show \"$ARGUMENTS\"", 269},
    {"zelk-spec-reopen", "Reopen a completed spec to resume work on it.", "zelk spec reopen \"$ARGUMENTS\"", 326},
    {"zelk-finish", "Promote completed specs to git commits.", "zelk finish", 545},
    {"zelk-summary", "Generate a commit message or PR description from zelk history.", "zelk summary", 522},
    {"zelk-restore", "Rollback the working directory to a previous seal's state.", "zelk restore \"$ARGUMENTS\"", 506},
    {"zelk-converge", "Merge diverged branches from parallel agent work.",
     "zelk converge <left-spec> <right-spec> --apply", 758},
    {"zelk-verify", "Verify seal chain integrity and cryptographic signatures.", "zelk verify", 385},
    {"zelk-doctor", "Run a health check on the zelk repository.", "zelk doctor", 296},
    {"zelk-workspace-create", "Create an isolated parallel workspace.", "zelk workspace create \"$ARGUMENTS\"", 571},
    {"zelk-workspace-list", "List all workspaces with paths and spec counts.", "zelk workspace list", 197},
    {"zelk-workspace-status", "Show detailed status for a specific workspace.", "zelk workspace status \"$ARGUMENTS\"",
     228},
};

// True when line occurs as a complete line of text. The prepended newline lets the first line
// match, but the match still needs a trailing newline, so a last line without one is not found.
// Example: "a\nb\n" becomes "\na\nb\n", which contains "\nb\n", so b matches; in "a\nbc\n" there
// is no "\nb\n", so b fails.
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Every occurrence of the placeholder stands inside double quotes.
bool placeholder_quoted(const std::string& text) {
  // Each search resumes one past the previous hit. The placeholder is ten characters long, so at +
  // 10 is the character just after it. compare with count 1 is nonzero both when that character is
  // not a quote and when the placeholder ends the text.
  for (std::size_t at = text.find("$ARGUMENTS"); at != std::string::npos; at = text.find("$ARGUMENTS", at + 1)) {
    if (at == 0 || text[at - 1] != '"' || text.compare(at + 10, 1, "\"") != 0) return false;
  }
  // Text with no placeholder at all passes.
  return true;
}

TEST(Skills, FreshProjectGetsEveryFileInItsPublishedShape) {
  ScratchDir dir;
  // SkillGenerateResult compares as {created, updated, skipped}, the field order its JSON form
  // confirms at the end of this test.
  EXPECT_EQ(generate_skills(dir.path()), (SkillGenerateResult{21, 0, 0}));
  for (const SkillShape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const std::string skill = dir.read(".claude/skills/" + shape.name + "/SKILL.md");
    EXPECT_EQ(skill.size(), shape.skill_bytes);
    // For zelk-status the expected opening is "---", then name: "zelk-status", then description:
    // "Show the project dashboard…", then "---", a blank line and "# Zelk Status".
    const std::string front = "---\nname: \"" + shape.name + "\"\ndescription: \"" + shape.description +
                              "\"\n---\n\n# Zelk " + shape.title + "\n";
    EXPECT_EQ(skill.substr(0, front.size()), front);
    EXPECT_TRUE(has_line(skill, "## Command") || has_line(skill, "## Commands"));
    // Commands are searched only from the first bash fence on, so the same words in earlier prose
    // do not satisfy the check.
    const std::size_t block = skill.find("```bash\n");
    ASSERT_NE(block, std::string::npos);
    for (const std::string& command : shape.commands) {
      EXPECT_TRUE(has_line(skill.substr(block), command)) << command;
    }
    std::size_t files = 1;
    if (!shape.reference.empty()) {
      const std::string reference = dir.read(".claude/skills/" + shape.name + "/" + shape.reference);
      // Reference files start with kGeneratedHeader, whereas SKILL.md is checked to open with its
      // front matter instead.
      EXPECT_EQ(reference.substr(0, kGeneratedHeader.size()), kGeneratedHeader);
      EXPECT_EQ(reference.size(), kGeneratedHeader.size() + shape.reference_bytes);
      ++files;
    }
    // Counting folder entries catches stray files: 1 for SKILL.md, plus 1 when the table names a
    // reference.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / ".claude/skills" / shape.name),
                            fs::directory_iterator()),
              static_cast<long>(files));
  }
  // Exactly one folder per kShapes entry and nothing else in the skills directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / ".claude/skills"), fs::directory_iterator()), 21);
  // The JSON keys follow the struct's field order, so 1, 2 and 3 land on created, updated and
  // skipped.
  EXPECT_EQ(json::write_compact(SkillGenerateResult{1, 2, 3}.to_json()), R"({"created":1,"updated":2,"skipped":3})");
}

TEST(Skills, RewritesOnlyWhatDiffers) {
  ScratchDir dir;
  generate_skills(dir.path());
  // On an unchanged tree every SKILL.md matches, so all 21 count as skipped.
  EXPECT_EQ(generate_skills(dir.path()), (SkillGenerateResult{0, 0, 21}));

  const std::string skill = ".claude/skills/zelk-log/SKILL.md";
  const std::string reference = ".claude/skills/zelk-seal/seal-checklist.md";
  const std::string original_skill = dir.read(skill);
  const std::string original_reference = dir.read(reference);
  dir.write(skill, "edited by hand\n");
  dir.write(reference, "edited by hand\n");
  fs::remove_all(dir.path() / ".claude/skills/zelk-doctor");
  // The hand-edited zelk-log counts as updated and the deleted zelk-doctor as created. zelk-seal
  // still counts as skipped because its SKILL.md matches, even though its reference file is
  // rewritten. That gives 21 - 2 = 19 skipped, so counts follow SKILL.md alone.
  EXPECT_EQ(generate_skills(dir.path()), (SkillGenerateResult{1, 1, 19}));
  EXPECT_EQ(dir.read(skill), original_skill);
  EXPECT_EQ(dir.read(reference), original_reference);  // rewritten, never counted

  // Something unreadable in a skill file's place is taken as an empty file
  // to replace; a directory there cannot be replaced and ends the run.
  fs::remove(dir.path() / skill);
  fs::create_directory(dir.path() / skill);
  expect_error([&] { generate_skills(dir.path()); }, ErrorKind::Io, "");
  // The failed run leaves the blocking directory where it was.
  EXPECT_TRUE(fs::is_directory(dir.path() / skill));
}

// A symlink in place of the skills directory must fail with PathTraversal, naming that path. Its
// target must stay empty, so nothing is written through the link.
TEST(Skills, LinkOnTheWayIsRefusedAndNothingWrittenThroughIt) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directories(dir.path() / "project/.claude");
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "project/.claude/skills");
  expect_error([&] { generate_skills(dir.path() / "project"); }, ErrorKind::PathTraversal, ".claude/skills/");
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

TEST(Skills, RemovesExactlyTheGeneratedSkillsInTableOrder) {
  ScratchDir dir;
  const fs::path skills = dir.path() / ".claude/skills";
  EXPECT_TRUE(remove_skills(dir.path()).empty());  // no skills directory
  dir.write(".claude/skills/zelk-status/SKILL.md", "x");
  dir.write(".claude/skills/zelk-status/nested/deep.md", "x");
  dir.write(".claude/skills/zelk-context/SKILL.md", "x");
  dir.write(".claude/skills/zelk-custom/SKILL.md", "a person's own");
  dir.write(".claude/skills/my-skill/SKILL.md", "mine");
  // A plain file bearing a table name is not a skill folder and must survive.
  dir.write(".claude/skills/zelk-log", "a file, not a skill");
  dir.write("shared/zelk-seal/SKILL.md", "shared");
  // zelk-seal is a link to a directory outside the skills directory.
  fs::create_symlink(dir.path() / "shared/zelk-seal", skills / "zelk-seal");
  fs::create_symlink(dir.path() / "shared/zelk-seal/SKILL.md", dir.path() / "shared/file");
  fs::create_symlink(dir.path() / "shared/file", skills / "zelk-diff");  // a link to a file is not a skill

  // Only table names that are directories, or links to directories, are removed. zelk-custom and
  // my-skill are not in the table, zelk-log is a file, and zelk-diff links to a file. The nested
  // file under zelk-status goes with its folder.
  EXPECT_EQ(remove_skills(dir.path()), (std::vector<std::string>{"zelk-context", "zelk-seal", "zelk-status"}));
  EXPECT_FALSE(fs::exists(skills / "zelk-context"));
  EXPECT_FALSE(fs::exists(skills / "zelk-status"));
  EXPECT_FALSE(fs::is_symlink(skills / "zelk-seal"));
  EXPECT_EQ(dir.read("shared/zelk-seal/SKILL.md"), "shared");  // the link went, not what it led to
  EXPECT_EQ(dir.read(".claude/skills/zelk-custom/SKILL.md"), "a person's own");
  EXPECT_EQ(dir.read(".claude/skills/my-skill/SKILL.md"), "mine");
  EXPECT_EQ(dir.read(".claude/skills/zelk-log"), "a file, not a skill");
  EXPECT_TRUE(fs::is_symlink(skills / "zelk-diff"));

  // Only generated skills left: the directory goes with them.
  ScratchDir only_ours;
  generate_skills(only_ours.path());
  // One returned name per kShapes entry.
  EXPECT_EQ(remove_skills(only_ours.path()).size(), 21u);
  EXPECT_FALSE(fs::exists(only_ours.path() / ".claude/skills"));
  // Only the emptied skills directory is removed; its parent stays.
  EXPECT_TRUE(fs::is_directory(only_ours.path() / ".claude"));
}

// After a fresh run writes every command, a rerun reports nothing. After one file is edited by
// hand and another deleted, only those two are reported.
TEST(SlashCommands, FreshThenUnchangedThenRepaired) {
  ScratchDir dir;
  const slash_commands::GenerateResult fresh = slash_commands::generate_slash_commands(dir.path());
  ASSERT_EQ(fresh.created.size(), kCommandShapes.size());
  EXPECT_TRUE(fresh.updated.empty());
  for (std::size_t i = 0; i < kCommandShapes.size(); ++i) {
    const CommandShape& shape = kCommandShapes[i];
    SCOPED_TRACE(shape.name);
    const std::string path = ".claude/commands/" + shape.name + ".md";
    // created lists paths in kCommandShapes order, so index i matches shape i.
    EXPECT_EQ(fresh.created[i], path);
    const std::string text = dir.read(path);
    EXPECT_EQ(text.size(), shape.bytes);
    // For zelk-context the file must open with kGeneratedHeader, then "Show the current zelk
    // context for this project." and a newline.
    EXPECT_EQ(text.substr(0, kGeneratedHeader.size() + shape.first_line.size() + 1),
              std::string(kGeneratedHeader) + shape.first_line + "\n");
    EXPECT_TRUE(has_line(text, shape.command));
    // Every $ARGUMENTS in the file, not only in the command line, must sit between double quotes.
    EXPECT_TRUE(placeholder_quoted(text));
  }
  const slash_commands::GenerateResult again = slash_commands::generate_slash_commands(dir.path());
  EXPECT_TRUE(again.created.empty() && again.updated.empty());

  dir.write(".claude/commands/zelk-log.md", "mine\n");
  fs::remove(dir.path() / ".claude/commands/zelk-diff.md");
  const slash_commands::GenerateResult repaired = slash_commands::generate_slash_commands(dir.path());
  // The deleted file comes back as created and the hand-edited one as updated; untouched files
  // appear in neither list.
  EXPECT_EQ(repaired.created, std::vector<std::string>{".claude/commands/zelk-diff.md"});
  EXPECT_EQ(repaired.updated, std::vector<std::string>{".claude/commands/zelk-log.md"});
}

}  // namespace
}  // namespace zelk::skills
