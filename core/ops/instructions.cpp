/*
 * Holds three fixed Markdown texts for the agent integrations: two sections written as level-two
 * headings with level-three subsections, and one standalone document opening with a level-one
 * heading. Each is a raw string literal with the delimiter "md", so quotes, backticks, braces and
 * JSON fences appear exactly as written, and the literal ends at the first ")md" followed by a
 * double quote; text containing that sequence would cut it short. Every line break in the source
 * becomes a newline character in the value. The string_views point at literals with static
 * storage, so they never dangle and cost no allocation.
 */
#include "core/ops/instructions.hpp"

namespace zelk::instructions {

// The first line starts with "## Zelk ", the form has_legacy_zelk_heading recognizes, so this text
// left in a file outside the markers reads as a legacy section. Below it come only "###" headings,
// so no other "## " line falls inside. The newline before the closing delimiter is part of the
// value; managed_block strips trailing white space, so a block built from this text puts the end
// marker right after the last bullet. A line holding either marker string must never be added
// here, because replace_marked_section ends a section at the next marker line.
const std::string_view kClaudeSection = R"md(## Zelk Version Control (MANDATORY)

**FIRST ACTION: Run `zelk context` before doing anything else.**

**EVERY TASK requires these 3 commands — no exceptions, no matter how small the task:**

1. `zelk spec add "brief description of your task"` — registers your task (the id is generated)
2. `zelk seal -s "<summary>"` — after each unit of work (scoped to your spec)
3. `zelk spec done` — before you report results

Your task is NOT complete until you have run all three.
Do NOT run `git commit`, `git add`, `git push`, or `zelk finish`.

### Commands

- `zelk context` — project state, your spec and other agents' work (run it first)
- `zelk seal -s "<summary>"` — checkpoint your work as a signed snapshot
- `zelk spec add "brief task description"` — register a new task as a spec
- `zelk spec status` — list all specs and their states
- `zelk spec done` — mark your spec complete once its work is sealed
- `zelk status` — dashboard of specs, agents and convergence state
- `zelk diff` — working-tree changes since the last seal
- `zelk log` — the seal history, newest seal first

### Rules

- You MUST run `zelk context` before starting any work, to see what is claimed.
- You MUST seal after each meaningful unit of work, not only at the end.
- You MUST run `zelk spec done` before reporting results; unfinished specs block the user's commit.
- You MUST write seal summaries that say what changed and why, in one line.
- Do NOT run `git add`, `git commit` or `git push`: the user brings finished work into git with `zelk finish`.
- Do NOT run `zelk finish` yourself.

### Multi-Agent (Same Directory)

- Several agents may work in this directory at the same time; each one claims its own spec.
- Seals are scoped to the spec you claimed, so `--spec` is not needed.
- `zelk context` shows the other agents' activity and the convergence state of their specs.
)md";

// Unlike the section above, this heading begins "## Version Control", not "## Zelk", so
// has_legacy_zelk_heading does not match it. Those checks see this text only through the marker
// lines around it. Marker strings must stay out of it for the same reason as above, and the em
// dash is stored as the literal's encoded bytes, not as an escape.
const std::string_view kCodexSection = R"md(## Version Control — Zelk (MANDATORY)

This project uses zelk for version control. You MUST follow this workflow.

### Required Workflow

1. Run `zelk context` before any work, to see the project state and your assigned spec.
2. Create a spec for your task: `zelk spec add "brief description of your task"`.
3. After each meaningful unit of work, run `zelk seal -s "<summary>"` (scoped to your spec).
4. When the task is complete, run `zelk spec done` before reporting results.

Your task is NOT complete until you have sealed your work.

### Commands

- `zelk context` — structured project state; run it first
- `zelk seal -s "<summary>"` — checkpoint your work as a signed snapshot
- `zelk spec add "task description"` — register a new task
- `zelk spec done` — mark your spec complete
- `zelk status` — specs, agents, and convergence at a glance
- `zelk log` — seal history, newest first

Do NOT run `git commit` or `zelk finish`: the user handles git.
`zelk restore <seal-id>` overwrites files in the working directory; use it only to go back to a known-good state.
)md";

// A whole document rather than a section: it opens with a single "#" heading and uses "##"
// headings for its parts, so it is never run through the marked-section logic as given here. The
// fenced JSON blocks are illustrative tool definitions, held as plain text and never parsed. The
// seal example's "--agent claude-code" uses the same spelling that to_string gives for
// AgentFramework::ClaudeCode. The "20-33% fewer bytes" figure is fixed wording in the text and is
// not derived from anything here.
const std::string_view kGenericDocument = R"md(# Zelk — Agent Workflow Instructions (MANDATORY)

Include these instructions in your agent's system prompt or configuration.
They are requirements, not suggestions.

---

## Setup

This project uses zelk for version control. The `zelk` command-line program is on your search path (`PATH`).

## Required Workflow

1. **Context first.** Run `zelk context` before doing anything else. It shows the project state, your spec and other agents' work.
2. **Create a spec.** If no spec is assigned to you, create one: `zelk spec add "brief description of your task"`.
3. **Work in small increments.** Change a few related files at a time.
4. **Seal after each meaningful unit.** Run `zelk seal -s "<summary>"` after each unit of work. The seal is scoped to your spec automatically.
5. **Check the context now and then.** Run `zelk context` again during long tasks to see other agents' work.
6. **Mark the spec done.** When the task is complete and sealed, run `zelk spec done` BEFORE reporting results.

## Spec Lifecycle

Specs move through three states: active → completed → committed.

- **active**: the spec is claimed and work is in progress; seals accumulate on it.
- **completed**: the agent ran `zelk spec done`; the work is sealed and waiting for the user.
- **committed**: the user ran `zelk finish`, which converges completed specs and turns them into git commits.

Only the user runs `zelk finish`. An agent's job ends at `zelk spec done`.

## Token-Efficient Context

Run `zelk context --format toon` when your context window is tight. TOON carries the same data as JSON in 20-33% fewer bytes.

Formats: `toon` (smallest), `json` (pretty-printed), `json-compact` (one line).

## Key Commands

- `zelk context` — project state, specs, agents and recent seals
- `zelk context --spec <id>` — the context of one spec only
- `zelk seal -s "<summary>"` — checkpoint your work
- `zelk spec add "brief task description"` — register a new task
- `zelk spec status` — all specs and their states
- `zelk spec done` — mark your spec complete
- `zelk status` — dashboard of specs, agents and convergence state
- `zelk diff` — changes since the last seal
- `zelk log` — seal history, newest first
- `zelk restore <seal-id>` — go back to a seal's state (overwrites working files)

## Rules

- Run `zelk context` before starting any work.
- Seal after each meaningful unit of work: `zelk seal -s "<summary>" --agent claude-code` (use your own agent name).
- Add test results to a seal when you have them: `--tests-passed N --tests-failed M`.
- Write summaries that say what changed and why.
- Keep each seal to one concern.
- Run `zelk spec done` before reporting results.
- Use `zelk restore` only to return to a known-good state; it overwrites files.
- Do NOT run `git add`, `git commit`, `git push` or `zelk finish`: the user handles git.

## Integration Examples

### System Prompt Snippet

> This project uses zelk for version control. Before any work, run `zelk context`.
> If no spec is assigned to you, create one with `zelk spec add "brief description"`.
> After each meaningful unit of work, run `zelk seal -s "<summary>"`.
> When the task is complete, run `zelk spec done` before reporting results.
> Never run `git add`, `git commit`, `git push` or `zelk finish`.

### Tool Definition (for function-calling agents)

```json
{
  "name": "zelk_seal",
  "description": "Checkpoint the current work as a zelk seal.",
  "parameters": {
    "type": "object",
    "properties": {
      "summary": {"type": "string", "description": "What changed and why"},
      "spec_id": {"type": "string", "description": "Spec to seal on (optional)"}
    },
    "required": ["summary"]
  }
}
```

```json
{
  "name": "zelk_spec_done",
  "description": "Mark a zelk spec as complete.",
  "parameters": {
    "type": "object",
    "properties": {
      "spec_id": {"type": "string", "description": "Spec to complete (optional)"},
      "summary": {"type": "string", "description": "What was delivered"}
    },
    "required": []
  }
}
```
)md";

}  // namespace zelk::instructions
