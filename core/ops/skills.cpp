/*
 * Writes a fixed set of agent skill documents under `.claude/skills` in a project root, and
 * removes them again. Each kSkills entry pairs a directory name with its SKILL.md text and,
 * optionally, one reference file. generate_skills walks the table in order and writes SKILL.md
 * through worktree::update_file, tallying whether each file was created, updated or already
 * current. It also writes any reference file, with kGeneratedHeader in front, without counting it.
 * remove_skills walks the same table and deletes only directories that a table entry names, then
 * drops the skills directory if nothing else is left in it. The two functions share only the table
 * and the directory constant, so they can run in any order.
 */
#include "core/ops/skills.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>

#include "core/base/fsutil.hpp"
#include "core/base/json.hpp"
#include "core/worktree/worktree.hpp"

namespace zelk::skills {
namespace {

// Relative to the root passed in, and joined with a skill name by skill_dir; for example,
// "zelk-seal" gives ".claude/skills/zelk-seal".
constexpr std::string_view kSkillsDir = ".claude/skills";

// A file beside SKILL.md that the skill points to for detail; written with
// the generated-file header.
struct ReferenceFile {
  // Also the file name inside the skill's directory: "seal-checklist.md" is written to
  // ".claude/skills/zelk-seal/seal-checklist.md".
  std::string_view name;  // empty: the skill has none
  // Carries no front matter of its own; generate_skills writes kGeneratedHeader directly before
  // it.
  std::string_view text;
};

// One table row; `name` is the directory under kSkillsDir, the value remove_skills reports, and
// the `name:` in the front matter of `text`.
struct Skill {
  std::string_view name;
  // Written as it stands, with no header before it, so that the `---` front matter opens the file.
  std::string_view text;  // SKILL.md, front matter first
  ReferenceFile reference;
};

// Front matter name "zelk-context" matches its kSkills row; the last line points to
// reading-context.md, the reference paired with it there, so renaming one means renaming the
// other.
constexpr std::string_view kContextSkill = R"md(---
name: "zelk-context"
description: "Understand the current project state, your assigned task, and recent activity. Use when starting a new task, checking what specs exist, or reviewing recent agent activity."
---

# Zelk Context

Run this before anything else. The context tells you which spec is yours, what the other agents are doing, and whether anything needs attention before you start.

## Command

```bash
zelk context
```

## What You Get

- **Your spec**: the spec claimed by you, with its title, status and acceptance criteria
- **Specs**: every spec in flight, who claimed it and how far it got
- **Recent seals**: the latest checkpoints, their agents and summaries
- **Agents**: who else is working here and what they last touched
- **Integration risk**: files that several specs changed, and how likely a conflict is
- **Recommended action**: the next step the project needs from you

## Options

```bash
zelk context --spec <id>       # the context of one spec
zelk context --format toon     # compact output for tight context windows
zelk context --format json     # structured output
```

## When to Use

- At the start of every task, before changing code
- After a long stretch of work, to see what other agents sealed meanwhile
- Before `zelk spec done`, to check that nothing of yours is left unsealed

## Next Steps

If no spec is assigned to you, create one with `zelk spec add "brief description of your task"`. See `reading-context.md` for how to read each part of the output.
)md";

// Written as reading-context.md beside the zelk-context SKILL.md, with kGeneratedHeader before it.
constexpr std::string_view kReadingContextReference = R"md(# Reading the Context

The context is the shared picture of the project: what is being worked on, by whom, and what changed. Read it from top to bottom before you start.

## Your Spec

If a spec is listed as yours, work on it and nothing else. If none is listed, create one with `zelk spec add` before you change any file.

## Specs in Flight

Each spec shows its status (pending, in-progress, complete or blocked) and the agent that claimed it. Never work on a spec that another agent has already claimed.

## Recent Seals

The newest checkpoints come first. Read their summaries to learn what changed since you last looked, and which files other agents are touching right now.

## Integration Risk

A high risk means several specs changed the same files. Keep your changes to those files small and seal often, so that convergence can merge them cleanly.

## Recommended Action

The last section names the one step the project needs next. When it asks you to seal, seal now; when it asks you to finish a spec, run `zelk spec done`.
)md";

// Front matter name "zelk-seal" matches its kSkills row; its closing line names seal-checklist.md,
// the reference paired with it.
constexpr std::string_view kSealSkill = R"md(---
name: "zelk-seal"
description: "Checkpoint your current work as an immutable snapshot. Use after completing a meaningful chunk of work, implementing a feature, or fixing a bug."
---

# Zelk Seal

A seal records the state of every tracked file as a signed, hash-chained snapshot. Seals are cheap: make one after each meaningful unit of work, not just at the end of the task.

## Command

```bash
zelk seal -s "what you accomplished"
```

The seal is scoped to the spec you claimed; you do not need `--spec`.

## Useful Flags

```bash
zelk seal -s "add login form" --tests-passed 12 --tests-failed 0
zelk seal -s "half-way: parser done" --status in-progress
zelk seal -s "fix path check" --spec <id>     # seal on another spec of yours
```

## Writing the Summary

- Say what changed and why, all in one line: "add retry to upload client (timeouts on slow links)"
- Name the behaviour, not the files: the seal already lists the files
- Avoid "wip", "changes" or "update": they tell the next agent nothing

## When to Seal

- A feature, fix or refactoring step works
- Tests pass after a change
- Before you try something risky, so that you can go back with `zelk restore`
- Right before you run `zelk spec done`

See `seal-checklist.md` before each seal.
)md";

// Written as seal-checklist.md beside the zelk-seal SKILL.md; kSealSkill's last line refers to it
// by that name.
constexpr std::string_view kSealChecklistReference = R"md(# Seal Checklist

Go through this list before every `zelk seal`.

## Before Sealing

- [ ] The change does one thing, and you can say what in one line
- [ ] The code builds and the tests you ran pass
- [ ] No debugging output, temporary files or secrets are left behind
- [ ] You ran `zelk diff` and every changed file belongs to this step

## The Summary

- [ ] It says what changed and why
- [ ] It makes sense to someone who never saw this session
- [ ] It is one line, under about 72 characters

## Test Results

If you ran tests, add their counts: `--tests-passed N --tests-failed M`. Counts let other agents trust this checkpoint.

## After Sealing

- [ ] `zelk log` shows the new seal at the top
- [ ] If the task is finished, run `zelk spec done` next
)md";

// Front matter name "zelk-spec-done"; the closing line names completion-checklist.md, which
// kSkills pairs with this skill.
constexpr std::string_view kSpecDoneSkill = R"md(---
name: "zelk-spec-done"
description: "Mark your task as complete when all requirements are met. Use when your task is fully finished, tests pass, and all changes are sealed."
---

# Zelk Spec Done

Marking your spec done tells the user and the other agents that the task is finished and its work is ready to be brought into git. Do it before you report results.

## Command

```bash
zelk spec done
```

The command finds the spec you claimed. If you claimed several, name one: `zelk spec done <spec-id>`.

## Before You Run It

1. Every change is sealed: `zelk diff` shows nothing new
2. The acceptance criteria of the spec are met
3. Tests pass, and your last seal carries their counts
4. `zelk context` shows no conflict waiting for you

## What Happens

- The spec's status is complete
- It appears as completed in `zelk status`
- When every spec of the project is complete, a summary and a suggested commit message are written

## Afterwards

Report your results: what you did, what you tested, and anything left open. Do not run `zelk finish` or any git command: the user does that.

See `completion-checklist.md` for the full list.
)md";

// Written as completion-checklist.md in the zelk-spec-done directory, with the generated-file
// header in front.
constexpr std::string_view kCompletionChecklistReference = R"md(# Completion Checklist

Run through this before `zelk spec done`.

## The Work

- [ ] Every acceptance criterion of the spec is met
- [ ] The code still builds
- [ ] New behaviour has tests, and all tests pass
- [ ] No debugging code or stray files remain

## The Seals

- [ ] `zelk diff` shows no unsealed change
- [ ] The last seal's summary describes the finished state
- [ ] Test counts are recorded with `--tests-passed` and `--tests-failed`

## The Project

- [ ] `zelk context` shows no conflict involving your files
- [ ] Your files stay in the spec's scope

## Then

Run `zelk spec done`, then report your results to the user. Never run `zelk finish`, `git add`, `git commit` or `git push` yourself.
)md";

// Its kSkills row has an empty reference, so only SKILL.md is written for it; the text points to
// no companion file.
constexpr std::string_view kStatusSkill = R"md(---
name: "zelk-status"
description: "Show the project dashboard with all specs, agents, and convergence state"
---

# Zelk Status

The dashboard of the whole project: where every spec stands, and who works on what.

## Command

```bash
zelk status
```

## What It Shows

- Specs by state: pending, in progress, complete, blocked
- Agents and the spec each one works on
- The latest seals
- Convergence state: specs that diverged and files they both changed

## When to Use

- To get an overview before choosing a task
- To check whether other agents finished what you depend on
)md";

// Also written alone: its row in kSkills has no reference file.
constexpr std::string_view kDiffSkill = R"md(---
name: "zelk-diff"
description: "Show changes since the last seal or between seals"
---

# Zelk Diff

See what changed before you seal, or compare two points of the history.

## Commands

```bash
zelk diff
zelk diff --spec <id>
zelk diff <seal-id>
```

The first shows your unsealed changes against the last seal, the second the changes made by one spec, and the third what a single seal changed. Read it carefully before every seal.
)md";

// No reference file in its kSkills row; the flags it lists are part of the text only.
constexpr std::string_view kLogSkill = R"md(---
name: "zelk-log"
description: "Show the seal history for this project"
---

# Zelk Log

The history of seals, newest first, with each seal's agent, spec and summary.

## Commands

```bash
zelk log
zelk log --limit 10
zelk log --spec <id>
zelk log --all
```

`--limit` caps the number of seals listed, `--spec` shows the seals of one spec, and `--all` adds the seals of every spec branch to those of the main line. Use it to learn what happened earlier.
)md";

// Single-file skill; its kSkills row leaves the reference empty.
constexpr std::string_view kShowSkill = R"md(---
name: "zelk-show"
description: "Show details of a specific seal including changes and metadata"
---

# Zelk Show

Inspect one seal: its summary, agent, spec, time, test counts and the files it changed.

## Commands

```bash
zelk show <seal-id>
zelk show <seal-id> --diff
```

Any unique prefix of a seal id will work. `--diff` adds the changed lines of every file. Use it to understand a change before you build on it.
)md";

// Single-file skill, written only as SKILL.md.
constexpr std::string_view kSpecStatusSkill = R"md(---
name: "zelk-spec-status"
description: "List all specs and their current status"
---

# Zelk Spec Status

Every spec with its id, title, state and the agent that claimed it. Use it to find unclaimed work, or to see if a spec you depend on is complete.

## Command

```bash
zelk spec status
```
)md";

// Single-file skill, written only as SKILL.md.
constexpr std::string_view kSpecShowSkill = R"md(---
name: "zelk-spec-show"
description: "Show detailed information about a specific spec"
---

# Zelk Spec Show

The whole spec: title, description, acceptance criteria, file scope and seals. Read its acceptance criteria first and again before `zelk spec done`.

## Command

```bash
zelk spec show <spec-id>
```
)md";

// Single-file skill, written only as SKILL.md.
constexpr std::string_view kSpecReopenSkill = R"md(---
name: "zelk-spec-reopen"
description: "Reopen a completed spec for additional work"
---

# Zelk Spec Reopen

Use this when a completed spec needs more work, for example after review feedback.

## Command

```bash
zelk spec reopen <spec-id>
```

Reopening claims the spec again. Seal the new work on it as usual, then run `zelk spec done` again after you finish.
)md";

// Single-file skill; zelk-context's text sends agents here when they have no spec.
constexpr std::string_view kSpecAddSkill = R"md(---
name: "zelk-spec-add"
description: "Create a new task spec from your task description"
---

# Zelk Spec Add

Every task needs a spec. Create one when `zelk context` shows no spec assigned to you; its id is generated and it is claimed by you.

## Command

```bash
zelk spec add "brief description of your task"
```

## Examples

```bash
zelk spec add "add password reset to the login page"
zelk spec add "fix crash when the config file is empty"
zelk spec add "move database access into a repository layer"
```

## Tips

- Name the outcome, not the steps
- One task, one spec: split unrelated work
- Seal with `zelk seal -s "<summary>"`, finish with `zelk spec done`
)md";

// Front matter name "zelk-finish"; the closing line names commit-strategies.md, its paired
// reference.
constexpr std::string_view kFinishSkill = R"md(---
name: "zelk-finish"
description: "Converge completed work and commit to git"
---

# Zelk Finish

Finishing brings completed specs into git: it converges their work into one tree and writes git commits for them. It is the user's step. An agent runs it only when asked to.

## Command

```bash
zelk finish
```

## What It Does

1. Collects the specs marked complete
2. Converges their seals, merging files that several specs changed
3. Writes one or more git commits with messages built from the seal summaries
4. Marks the specs as committed

## Before Finishing

- Every spec meant to ship is complete (`zelk spec status`)
- `zelk context` reports no unresolved conflict

See `commit-strategies.md` for how the commits are laid out.
)md";

// Written as commit-strategies.md beside the zelk-finish SKILL.md.
constexpr std::string_view kCommitStrategiesReference = R"md(# Commit Strategies

How finished specs become git commits.

## One Commit per Spec

Each completed spec becomes one commit whose message is the spec's title, followed by the summaries of all its seals. This keeps the git history close to the tasks.

## One Squashed Commit

All completed specs become a single commit. Use it for small changes that belong together and read best as one step.
)md";

// Front matter name "zelk-summary"; it points to format-examples.md, the reference paired with it
// in kSkills.
constexpr std::string_view kSummarySkill = R"md(---
name: "zelk-summary"
description: "Generate a summary of all work done in this session"
---

# Zelk Summary

A summary of the session's work: specs, seals, changed files, and a suggested commit message. Run it before you report results to the user.

## Command

```bash
zelk summary
```

See `format-examples.md` for its formats.
)md";

// Written as format-examples.md in the zelk-summary directory.
constexpr std::string_view kFormatExamplesReference = R"md(# Format Examples

```bash
zelk summary                  # readable text
zelk summary --format json    # for scripts
zelk summary --format toon    # compact
```

The suggested commit message can be pasted into git as it is.
)md";

// Front matter name "zelk-restore"; its last line names rollback-guide.md, which kSkills pairs
// with it.
constexpr std::string_view kRestoreSkill = R"md(---
name: "zelk-restore"
description: "Restore working directory to a previous seal's state"
---

# Zelk Restore

Restore puts the working directory back to an earlier seal.

## Command

```bash
zelk restore <seal-id>
```

## Warning

Restore overwrites files in the working directory. Changes that are not sealed are lost; seal first if you may want them.

## When to Use

- An experiment failed and you want the last known-good state
- A change broke the build and the cause is unclear

Find the seal with `zelk log`. See `rollback-guide.md` for a safe procedure.
)md";

// Written as rollback-guide.md beside the zelk-restore SKILL.md, with the generated-file header in
// front.
constexpr std::string_view kRollbackGuideReference = R"md(# Rollback Guide

A safe way to go back to a known-good state.

## 1. Save What You Have

Seal the current state, even if it is broken:

```bash
zelk seal -s "broken attempt at X, rolling back" --status blocked
```

Now nothing gets lost: you can return to it later.

## 2. Find the Good Seal

```bash
zelk log --limit 10
zelk show <seal-id>
```

Pick the newest seal whose tests all passed.

## 3. Restore

```bash
zelk restore <seal-id>
```

## 4. Check

Build and run the tests. Then seal again with a summary that says you rolled back and why.

## Notes

- Restore changes the files of the whole project, also files other agents work on
- Tell the user when and why you restored an earlier seal
)md";

// Front matter name "zelk-converge"; it points to convergence-strategies.md, its paired reference.
constexpr std::string_view kConvergeSkill = R"md(---
name: "zelk-converge"
description: "Preview or apply convergence between specs"
---

# Zelk Converge

Convergence merges the work of specs that changed the same files in parallel.

## Commands

```bash
zelk converge-all --dry-run
zelk converge-all --apply --strategy escalate
zelk converge <left-spec> <right-spec> --apply
```

The first shows what would merge and what conflicts. The second merges every eligible spec and hands conflicts it cannot resolve to a person. The third one merges two specs.

## When to Use

- `zelk context` reports high integration risk
- Two specs you depend on touched the same files

See `convergence-strategies.md` for the strategies.
)md";

// Written as convergence-strategies.md in the zelk-converge directory.
constexpr std::string_view kConvergenceStrategiesReference = R"md(# Convergence Strategies

What convergence does with a file it cannot merge line by line.

## escalate

The conflict is reported with both versions and, where one exists, a suggested merge. Nothing is decided for you. This is the safe default for all agents.

## manual

Conflicts are left for a person to resolve; the merge stops at them.

## most-recent

The version of the spec that sealed last wins. Fast, but the other side's change is lost: use it only when you know the older change is obsolete.

## orchestrator

The conflict is handed to an orchestrating agent that sees both specs and decides.

## Tips

- Preview with `--dry-run` before applying
- Small and frequent seals merge better than large rare ones
)md";

// Single-file skill: its kSkills row has no reference.
constexpr std::string_view kVerifySkill = R"md(---
name: "zelk-verify"
description: "Verify seal chain integrity and cryptographic signatures"
---

# Zelk Verify

Checks that the history has never been altered: every seal's content hash, its link to the previous seal, and its signature.

## Command

```bash
zelk verify
```

A failure names the seal that does not check out. Report it to the user at once; never try to repair the history yourself.
)md";

// Single-file skill: its kSkills row has no reference.
constexpr std::string_view kDoctorSkill = R"md(---
name: "zelk-doctor"
description: "Diagnose zelk repository health and configuration issues"
---

# Zelk Doctor

A health check of the repository: layout, configuration, keys and storage.

## Command

```bash
zelk doctor
```

Run it when a command fails unexpectedly, and report its findings.
)md";

// Front matter name "zelk-task"; its text names task-naming.md, the reference paired with it in
// kSkills.
constexpr std::string_view kTaskSkill = R"md(---
name: "zelk-task"
description: "Create a task with workspace isolation for competing rewrites"
---

# Zelk Task

A task is a spec with a workspace of its own. Use it when several agents attempt competing rewrites of the same code, so that each one works in isolation and the best result is converged afterwards.

## Command

```bash
zelk task "description of the task"
```

## When to Use

- Two approaches to one problem should be tried side by side
- A rewrite would collide with other agents' work in the shared directory

For ordinary work in the shared directory, `zelk spec add` is enough. See `task-naming.md` on naming tasks.
)md";

// Written as task-naming.md beside the zelk-task SKILL.md.
constexpr std::string_view kTaskNamingReference = R"md(# Task Naming

The description becomes the task's id and its workspace name.

- Start with a verb: "rewrite parser with a table"
- Name what sets competing tasks apart
- Keep it short: a few words, all lower case
- Avoid names that differ only in a number, such as "v2"
)md";

// Single-file skill, written only as SKILL.md.
constexpr std::string_view kWorkspaceCreateSkill = R"md(---
name: "zelk-workspace-create"
description: "Create an isolated workspace for parallel development"
---

# Zelk Workspace Create

A workspace is a separate working directory with its own seal history, sharing the project's store. Work in it cannot disturb the main directory until it is converged.

## Command

```bash
zelk workspace create <name>
```

## When to Use

- An experiment that may be discarded
- Parallel work that would otherwise collide with other agents in the shared folder

Converge it back with `zelk converge-all` when it is finished.
)md";

// Single-file skill, written only as SKILL.md.
constexpr std::string_view kWorkspaceListSkill = R"md(---
name: "zelk-workspace-list"
description: "List all workspaces in the project"
---

# Zelk Workspace List

Every workspace of the project, with its path and the number of specs assigned to it.

## Command

```bash
zelk workspace list
```

Use `zelk workspace status <workspace-path>` for details on one workspace, and `zelk workspace create <name>` to add another. Look at the list before you create one: an existing workspace may well fit.
)md";

// Single-file skill, written only as SKILL.md.
constexpr std::string_view kWorkspaceStatusSkill = R"md(---
name: "zelk-workspace-status"
description: "Show the status of a specific workspace"
---

# Zelk Workspace Status

The specs, seals and changes of one workspace: the specs assigned to it, its latest seal, and files it changed that the main directory does not have yet. Check it before converging the workspace back.

## Command

```bash
zelk workspace status <workspace-path>
```
)md";

// The declared size must match the rows: more than 21 rows fails to compile, while fewer leaves
// value-initialized rows with empty names, which would be written as ".claude/skills//SKILL.md".
// Row order is the order in which files are written and in which remove_skills reports names.
constexpr std::array<Skill, 21> kSkills = {{
    {"zelk-context", kContextSkill, {"reading-context.md", kReadingContextReference}},
    {"zelk-seal", kSealSkill, {"seal-checklist.md", kSealChecklistReference}},
    {"zelk-spec-done", kSpecDoneSkill, {"completion-checklist.md", kCompletionChecklistReference}},
    {"zelk-status", kStatusSkill, {}},
    {"zelk-diff", kDiffSkill, {}},
    {"zelk-log", kLogSkill, {}},
    {"zelk-show", kShowSkill, {}},
    {"zelk-spec-status", kSpecStatusSkill, {}},
    {"zelk-spec-show", kSpecShowSkill, {}},
    {"zelk-spec-reopen", kSpecReopenSkill, {}},
    {"zelk-spec-add", kSpecAddSkill, {}},
    {"zelk-finish", kFinishSkill, {"commit-strategies.md", kCommitStrategiesReference}},
    {"zelk-summary", kSummarySkill, {"format-examples.md", kFormatExamplesReference}},
    {"zelk-restore", kRestoreSkill, {"rollback-guide.md", kRollbackGuideReference}},
    {"zelk-converge", kConvergeSkill, {"convergence-strategies.md", kConvergenceStrategiesReference}},
    {"zelk-verify", kVerifySkill, {}},
    {"zelk-doctor", kDoctorSkill, {}},
    {"zelk-task", kTaskSkill, {"task-naming.md", kTaskNamingReference}},
    {"zelk-workspace-create", kWorkspaceCreateSkill, {}},
    {"zelk-workspace-list", kWorkspaceListSkill, {}},
    {"zelk-workspace-status", kWorkspaceStatusSkill, {}},
}};

// Builds a root-relative path with '/' separators; update_file and remove_tree take it together
// with root, and leads_to_directory joins it onto root.
std::string skill_dir(const Skill& skill) { return fmt::format("{}/{}", kSkillsDir, skill.name); }

// Whether the entry is a directory, a link to one included: the forms a
// generated skill can take. Anything that cannot be examined is not one.
bool leads_to_directory(const std::filesystem::path& path) {
  // stat follows symbolic links, so a link that points to a directory counts, and a dangling link
  // fails the call.
  struct stat metadata {};
  // Any stat failure (missing entry, no permission) yields false, so remove_skills skips the entry
  // instead of failing.
  return ::stat(path.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode);
}

}  // namespace

// Three counts, each covering SKILL.md files only; reference files appear in none of them.
json::Value SkillGenerateResult::to_json() const {
  json::Value v = json::Value::object();
  // Counts SKILL.md files that did not exist before this run.
  v["created"] = created;
  v["updated"] = updated;
  // Counts SKILL.md files whose content already matched, so nothing was written.
  v["skipped"] = skipped;
  return v;
}

// On an empty root the first run returns created 21, updated 0, skipped 0; a second run with no
// changes returns skipped 21. Editing a single SKILL.md by hand and rerunning gives updated 1,
// skipped 20.
SkillGenerateResult generate_skills(const std::filesystem::path& root) {
  using worktree::Update;
  // Runs before anything is written; remove_skills makes the same call, since a root holding a NUL
  // byte would cut short the c_str() path that stat receives there.
  fsutil::check_no_nul(root);
  SkillGenerateResult result;
  for (const Skill& skill : kSkills) {
    const std::string dir = skill_dir(skill);
    // A skill file that cannot be read is rewritten rather than failing
    // the run: it is ours, and only a fresh copy helps.
    switch (worktree::update_file(root, dir + "/SKILL.md", skill.text, worktree::Unreadable::Rewrite)) {
      // The switch has no default, so an Update value other than these three adds to no count.
      case Update::Created: ++result.created; break;
      case Update::Updated: ++result.updated; break;
      case Update::Unchanged: ++result.skipped; break;
    }
    // Rows with an empty reference name (for example zelk-status) stop after SKILL.md.
    if (skill.reference.name.empty()) continue;
    // The outcome is discarded, so a run that only refreshes a reference file still reports every
    // skill as skipped.
    worktree::update_file(root, fmt::format("{}/{}", dir, skill.reference.name),
                          fmt::format("{}{}", kGeneratedHeader, skill.reference.text), worktree::Unreadable::Rewrite);
  }
  // created + updated + skipped equals 21 whenever every update_file call returns one of the three
  // handled values.
  return result;
}

// Returns the names of the skills whose directories were removed, in table order, not as paths.
std::vector<std::string> remove_skills(const std::filesystem::path& root) {
  fsutil::check_no_nul(root);
  std::vector<std::string> removed;
  // With nothing at `.claude/skills` the function returns an empty list at once, without calling
  // remove_empty_directory.
  if (!fsutil::path_occupied(root / kSkillsDir)) return removed;
  // By name, in table order: a directory that a person named with the
  // prefix is theirs, and directory order would change with the file system.
  for (const Skill& skill : kSkills) {
    const std::string dir = skill_dir(skill);
    // A regular file that carries a skill's name is left in place, and so is anything stat cannot
    // examine.
    if (!leads_to_directory(root / dir)) continue;
    // A name is reported only when remove_tree returns true; an entry it reports as not removed
    // leaves no trace in the result.
    if (worktree::remove_tree(root, dir)) removed.emplace_back(skill.name);
  }
  // The directory goes only when empty, so a skill directory a person added there keeps it, and
  // with it their files.
  worktree::remove_empty_directory(root, kSkillsDir);
  // Empty when the skills directory was absent or none of the 21 directories was present.
  return removed;
}

}  // namespace zelk::skills
