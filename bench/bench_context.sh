#!/bin/sh
# The reports as a Python caller makes them: `context()` (the whole project,
# ten seals) and `status()` on projects of 1,000 and 10,000 seals with 50
# specs (ten of them with a branch of two seals off the main line) by eight
# agents over a tree of 10,000 files (100 MB, every file tracked and
# unchanged). `context()` is set against one `seal()` of ten changed files
# on the same project, and against itself at the other size; `status()`
# against `git status` on the same tree. Prints a Markdown table of median
# times: the core's own time, the call through PyPy and `_native` with its
# result converted, the peers, and the ratios.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_context.sh
set -eu

. "$(dirname "$0")/pycall.sh"

run_python "$work" <<'PY'
import os, random, sys
from pycall import core_ms, generate_tree, git, git_init, git_ms, python_ms, ratio, timer, wait_for_quiet

build, work = sys.argv[1:]
FILES, SPECS = 10_000, 50

print(f"Files: {FILES}, specs: {SPECS}.\n")
print("| seals | context: core (ms) | context: Python call (ms) | seal, 10 changed: Python call (ms) |"
      " context / seal | status: core (ms) | status: Python call (ms) | git status (ms) | status / git status |"
      " load |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
context_at = {}
for seals in (1_000, 10_000):
    project = os.path.join(work, f"seals{seals}")
    paths = generate_tree(project, FILES, random.Random(FILES))
    timer(build, "reports", project, seals, SPECS)
    git_init(project)
    git(project, "add", "-A")
    git(project, "commit", "-q", "-m", "work")
    git(project, "update-index", "--really-refresh")

    load = wait_for_quiet()
    context_core = core_ms(build, project, "context")
    context = python_ms(project, "repo.context()")
    status_core = core_ms(build, project, "status")
    status = python_ms(project, "repo.status()")
    git_status = git_ms(build, project, "status")
    # Last: each run adds a seal.
    seal = python_ms(project, "repo.seal('work', agent_id='agent-1', agent_type='agent')", touched=paths[:10])
    context_at[seals] = context
    print(f"| {seals} | {context_core:.1f} | {context:.1f} | {seal:.1f} | {ratio(context, seal):.2f} |"
          f" {status_core:.1f} | {status:.1f} | {git_status:.1f} | {ratio(status, git_status):.2f} | {load:.1f} |",
          flush=True)
print(f"\n`context()` at 10,000 seals / at 1,000 seals: {ratio(context_at[10_000], context_at[1_000]):.2f}")
PY
