/*
 * Holds the fixed text of each zelk slash command as a compile-time string and writes one Markdown
 * prompt file per command under the project root. A table pairs each command name with its text.
 * generate_slash_commands walks that table in order and builds each file's content from the shared
 * generated-file header followed by the text. It hands that content to the working tree's update
 * routine, which reports whether the file was created, rewritten or left as it was. Only created
 * and rewritten paths are collected, so a rerun over files already holding this content lists
 * nothing.
 */
#include "core/ops/slash_commands.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "core/ops/skills.hpp"
#include "core/worktree/worktree.hpp"

namespace zelk::slash_commands {
namespace {

// One table row. The name becomes the file name `<name>.md`, and the text is the prompt body
// written after the header. Both views refer to string literals with static storage, so the table
// owns nothing.
struct Command {
  std::string_view name;
  std::string_view text;  // after the generated-file header
};

// Takes no arguments. The prompt has the agent read `zelk context` and summarize it, and suggest a
// new spec when nothing is assigned.
constexpr std::string_view kContextCommand = R"md(Show the current zelk context for this project.

Run:

```bash
zelk context
```

Then summarize for the user:
- the spec assigned to you, if any
- specs in flight and the agents working on them
- the latest seals
- the integration risk and the recommended next action

If no spec is assigned to you, suggest creating one.
)md";

// `$ARGUMENTS` is the placeholder Claude Code replaces with the text typed after the command. The
// prompt covers the empty case by having the agent write its own one-line summary, and it requires
// a `zelk diff` check before sealing.
constexpr std::string_view kSealCommand = R"md(Seal the current work as a zelk checkpoint.

Use the arguments as the seal summary. Find your spec id with `zelk context` first, then run:

```bash
zelk seal -s "$ARGUMENTS" --spec <spec-id>
```

If no summary was given, write one line that says what changed and why, and use it as the summary.

Add test results when you have them:

```bash
zelk seal -s "$ARGUMENTS" --spec <spec-id> --tests-passed N --tests-failed M
```

Before sealing, run `zelk diff` and check that every changed file belongs to this unit of work.

After sealing, report the new seal id from the output. Do not run any git command yourself.
)md";

// Two forms. With arguments, the id goes through `--id`; without them, `--id` is dropped so zelk
// generates the id. Either way the agent supplies the title.
constexpr std::string_view kSpecAddCommand = R"md(Create a new task spec.

The arguments are the spec id. Write a one-line description of the task, then run:

```bash
zelk spec add --id "$ARGUMENTS" --title "<description>"
```

If no id was given, leave out `--id` and let zelk make one:

```bash
zelk spec add "<description>"
```

Report the spec id from the output. The new spec is claimed by you: seal on it with `zelk seal -s "<summary>"`.
)md";

// An empty argument runs `zelk spec done` with no spec, relying on the claimed spec. The prompt
// forbids `zelk finish` and git, so marking done stays separate from committing.
constexpr std::string_view kSpecDoneCommand = R"md(Mark a spec as complete.

The arguments name the spec. Run:

```bash
zelk spec done "$ARGUMENTS"
```

If no spec was named, run `zelk spec done` without an argument: it finds the spec you claimed.

Before marking it done, check that every change is sealed (`zelk diff` shows nothing new) and that the tests pass. Afterwards report your results; do not run `zelk finish` or a git command.
)md";

// Read-only report. The four bullet points follow the spec states, and the closing paragraph asks
// the agent to flag blocked, unheld or conflicting specs rather than act on them.
constexpr std::string_view kStatusCommand = R"md(Show fleet overview: agents, specs, and recent activity.

Run:

```bash
zelk status
```

Then summarize for the user:
- specs by state: pending, in progress, complete, blocked
- the agents at work and the spec that each one holds
- the latest seals and their summaries, newest first
- specs that diverged and the files that both of them changed

Point out anything that needs the user's attention, such as a blocked spec, a spec that no agent holds, or a conflict waiting on convergence.
)md";

// Names the three scopes offered for `zelk diff`: no argument for the working tree against the
// last seal, `--spec <id>` for one spec, or a seal id for one seal.
constexpr std::string_view kDiffCommand = R"md(View file changes tracked by zelk.

Run:

```bash
zelk diff
```

This shows the working tree against the last seal: files added, modified and deleted, with the numbers of lines added and removed in each.

To see what one spec changed, use `zelk diff --spec <id>`; to see what one seal changed, use `zelk diff <seal-id>`.

Summarize the changes for the user, one file at a time, and say whether they look ready to seal or still need work.
)md";

constexpr std::string_view kLogCommand = R"md(Show seal history (checkpoints created by agents).

Run:

```bash
zelk log
```

Each seal in the list shows its id, time, agent, spec and summary, with the newest first. Use `zelk log --limit 10` for only the latest ten, `zelk log --spec <id>` for one spec, and `zelk log --all` for every branch. Summarize the recent work for the user.
)md";

// Accepts a full seal id or a unique prefix. `--diff` is offered as an optional extra for seeing
// the changed lines.
constexpr std::string_view kShowCommand = R"md(Inspect a specific seal (checkpoint) in detail.

The arguments are a seal id or a unique prefix of one. Run:

```bash
zelk show "$ARGUMENTS"
```

Report to the user the seal's summary, agent, spec, time, test counts and changed files. Add `--diff` to see the changed lines, and explain to the user what the change does.
)md";

constexpr std::string_view kSpecStatusCommand = R"md(List all specs and their current lifecycle state.

Run:

```bash
zelk spec status
```

Summarize specs by state (pending, in progress, complete, blocked) and name the agent that claimed each spec in progress. Point out specs no agent has claimed.
)md";

constexpr std::string_view kSpecShowCommand = R"md(Show detailed information about a specific spec.

Run:

```bash
zelk spec show "$ARGUMENTS"
```

The arguments name the spec: its id or a unique prefix.

Report to the user its title, status, acceptance criteria and seals.
)md";

constexpr std::string_view kSpecReopenCommand = R"md(Reopen a completed spec to resume work on it.

The arguments name the spec. Reopening claims it for you again. Run:

```bash
zelk spec reopen "$ARGUMENTS"
```

Then continue the work, seal it, and run `zelk spec done` again when it is finished. Tell the user why it was reopened.
)md";

// The one prompt that leads to git commits. It limits the agent to running it on the user's
// request, after checking spec states and pending conflicts.
constexpr std::string_view kFinishCommand = R"md(Promote completed specs to git commits.

This is the user's step: run it only when the user asked for it.

```bash
zelk finish
```

First check with `zelk spec status` that every spec meant to ship is complete, and with `zelk context` that no conflict is waiting.

It converges the completed specs and writes git commits whose messages come from the seal summaries. Report the commits it made, and any spec it could not finish with the reason. Do not run `git push` afterwards unless the user asks.
)md";

constexpr std::string_view kSummaryCommand = R"md(Generate a commit message or PR description from zelk history.

Run:

```bash
zelk summary
```

The summary lists the specs, seals and changed files of the session and suggests a commit message. Use it to write what the user asked for: a commit message (one subject line, then a blank line and a short body) or a PR description (what changed, why, how it was tested, and what is still left open). Keep the subject line under about 72 characters and written in the imperative.
)md";

// Overwrites working files. The prompt orders sealing first if needed, explicit user confirmation,
// then a build, a full test run and a seal that records which seal was restored.
constexpr std::string_view kRestoreCommand = R"md(Rollback the working directory to a previous seal's state.

The arguments are a seal id or a unique prefix; find the seal with `zelk log`. Restoring overwrites files in the working directory, and unsealed changes are lost. Seal first if they matter, then run:

```bash
zelk restore "$ARGUMENTS"
```

Always confirm with the user before restoring. Afterwards, build and run all the tests, then seal with a summary that says which seal you went back to and why.
)md";

// Sets a preview-then-apply order: `--dry-run` first, then either a pairwise `converge --apply` or
// `converge-all` with the escalate strategy, so unresolved conflicts reach the user instead of
// being decided.
constexpr std::string_view kConvergeCommand = R"md(Merge diverged branches from parallel agent work.

When two specs changed the same files, merge them. First preview:

```bash
zelk converge-all --dry-run
```

The preview lists the files that merge cleanly and the conflicts that need a decision. To merge two specs, name them and apply:

```bash
zelk converge <left-spec> <right-spec> --apply
```

Take the spec ids from `zelk spec status`. For every spec in flight at once, use `zelk converge-all --apply --strategy escalate`: conflicts it cannot resolve are escalated, not decided.

Report what was merged automatically, what was resolved, and every conflict that needs a decision, with both versions. Never discard either side's work without asking the user.
)md";

// Report-only. The agent names a failing seal to the user and must not attempt to repair the
// history.
constexpr std::string_view kVerifyCommand = R"md(Verify seal chain integrity and cryptographic signatures.

Run:

```bash
zelk verify
```

Report how many seals were checked and whether the chain is valid. If a seal fails, name it, and tell the user; do not try to repair the history. A failure can mean a damaged store or altered history: both need attention before more work is sealed.
)md";

constexpr std::string_view kDoctorCommand = R"md(Run a health check on the zelk repository.

Run:

```bash
zelk doctor
```

Report each finding to the user: what is wrong and how serious it is. Run this first when a zelk command fails for no clear reason. Never edit any files in `.zelk/` yourself.
)md";

// Takes the workspace name as its single quoted argument. The prompt treats the workspace as
// separate until it is converged back with `zelk converge-all`.
constexpr std::string_view kWorkspaceCreateCommand = R"md(Create an isolated parallel workspace.

The arguments are the workspace name. Run:

```bash
zelk workspace create "$ARGUMENTS"
```

A workspace is a separate working directory with its own seal history, sharing the store of the project. Work there does not touch the main directory until it is converged back. Report the workspace path shown in the output.

Use a workspace for an experiment that may be thrown away, or for a rewrite that would collide with other agents. Converge it back with `zelk converge-all` when done.
)md";

constexpr std::string_view kWorkspaceListCommand = R"md(List all workspaces with paths and spec counts.

Run:

```bash
zelk workspace list
```

Show the user each workspace with its path and its spec count.
)md";

// Unlike create, its argument is a workspace path rather than a name.
constexpr std::string_view kWorkspaceStatusCommand = R"md(Show detailed status for a specific workspace.

The arguments are the workspace path. Then run:

```bash
zelk workspace status "$ARGUMENTS"
```

Report its specs, seals and changes.
)md";

// The declared size 20 must equal the number of rows. Extra slots would be value-initialized with
// empty name and text and still be written as `.md`. Row order is both the write order and the
// order of the result lists. Names must be distinct, or a later row rewrites the earlier file and
// may be reported twice.
constexpr std::array<Command, 20> kCommands = {{
    {"zelk-context", kContextCommand},
    {"zelk-seal", kSealCommand},
    {"zelk-spec-add", kSpecAddCommand},
    {"zelk-spec-done", kSpecDoneCommand},
    {"zelk-status", kStatusCommand},
    {"zelk-diff", kDiffCommand},
    {"zelk-log", kLogCommand},
    {"zelk-show", kShowCommand},
    {"zelk-spec-status", kSpecStatusCommand},
    {"zelk-spec-show", kSpecShowCommand},
    {"zelk-spec-reopen", kSpecReopenCommand},
    {"zelk-finish", kFinishCommand},
    {"zelk-summary", kSummaryCommand},
    {"zelk-restore", kRestoreCommand},
    {"zelk-converge", kConvergeCommand},
    {"zelk-verify", kVerifyCommand},
    {"zelk-doctor", kDoctorCommand},
    {"zelk-workspace-create", kWorkspaceCreateCommand},
    {"zelk-workspace-list", kWorkspaceListCommand},
    {"zelk-workspace-status", kWorkspaceStatusCommand},
}};

}  // namespace

// Nothing here catches an exception from update_file. An error therefore leaves this function with
// no result, and files written before it stay as they are.
GenerateResult generate_slash_commands(const std::filesystem::path& root) {
  GenerateResult result;
  for (const Command& command : kCommands) {
    // A relative path with forward slashes, joined to `root` by update_file. The name must stay a
    // plain file name for the file to land directly in `.claude/commands/`.
    std::string path = fmt::format(".claude/commands/{}.md", command.name);
    // The content is the header immediately followed by the text, with nothing inserted between
    // them, so any line break separating the two must come from the header.
    switch (worktree::update_file(root, path, fmt::format("{}{}", skills::kGeneratedHeader, command.text))) {
      // `path` is moved only into the list that records it. Each iteration declares a fresh
      // string, so the move never leaves a later use empty.
      case worktree::Update::Created: result.created.push_back(std::move(path)); break;
      case worktree::Update::Updated: result.updated.push_back(std::move(path)); break;
      // Files that already hold exactly this content are not listed.
      case worktree::Update::Unchanged: break;
    }
  }
  return result;
}

}  // namespace zelk::slash_commands
