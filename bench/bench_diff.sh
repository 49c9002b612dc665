#!/bin/sh
# The line diff against `git diff --no-index` on the same files: two
# 10,000-line files with 1% and with 20% of the lines changed, and two
# 50,000-line files with 1% changed. The files and both contenders are in
# bench_diff.cpp; this script runs them and prints a Markdown table of the
# median times, the ratio zelk / git (below 1: zelk is faster) and the peak
# memory of each.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_diff.sh
# Extra arguments go to the benchmark binary (e.g. --benchmark_repetitions=9).
set -eu

. "$(dirname "$0")/kernels.sh"
run_kernels bench_diff --benchmark_filter='^BM_Diff' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  "$@"

awk -F, "$csv_columns"'
  # Rows are named "BM_DiffZelk/10k_1pct/real_time_median" and so on.
  /_median"/ {
    split($1, part, "/"); who = substr(part[1], 2); name = part[2]
    time[who, name] = $column["real_time"]; peak[who, name] = $column["peak_MiB"]
    if (who == "BM_DiffZelk") { hunks[name] = $column["hunks"]; order[++n] = name }
  }
  END {
    print "| files | zelk (ms) | git diff --no-index (ms) | zelk / git | zelk peak (MiB) | git peak (MiB) | hunks |"
    print "|---|---:|---:|---:|---:|---:|---:|"
    for (i = 1; i <= n; i++) {
      c = order[i]; z = time["BM_DiffZelk", c]; g = time["BM_DiffGit", c]
      printf "| %s | %.2f | %.2f | %.2f | %.1f | %.1f | %d |\n", c, z, g, (g > 0 ? z / g : 0), peak["BM_DiffZelk", c], peak["BM_DiffGit", c], hunks[c]
    }
  }' "$csv"

# The call as a Python caller makes it: `diff()` of the working tree against
# HEAD, where the file holds the new side of a generated pair and HEAD the
# old, against `git diff` in a git repository holding the same two states.
. "$(dirname "$0")/pycall.sh"
echo
run_python "$work" <<'EOF'
import os, random, sys
import _native
from pycall import core_ms, git, git_init, git_ms, python_ms, ratio, wait_for_quiet

build, work = sys.argv[1:]
WORDS = ["return", "const", "auto", "if", "else", "for", "value", "index", "result", "error", "path", "size",
         "data", "=", "+", "(", ")", ";", "0", "1", "self", "next", "count", "name"]


def code_line(rng):
    # As bench_diff.cpp: one line in 20 a lone brace, one in 20 empty.
    kind = rng.randrange(20)
    if kind == 0:
        return "}"
    if kind == 1:
        return ""
    return " " * (2 * rng.randrange(5)) + "".join(rng.choice(WORDS) + " " for _ in range(rng.randint(2, 10)))


def pair(lines, changed, rng):
    """Old and new text: half of the changed lines replaced, a quarter
    removed, a quarter with a line inserted before them."""
    old = [code_line(rng) for _ in range(lines)]
    positions = rng.sample(range(lines), int(lines * changed) // 4 * 4)
    edits = {p: ("replace", "replace", "remove", "insert")[k % 4] for k, p in enumerate(positions)}
    new = []
    for i, line in enumerate(old):
        edit = edits.get(i)
        if edit == "replace":
            new.append("changed " + code_line(rng))
        elif edit == "insert":
            new += ["inserted " + code_line(rng), line]
        elif edit is None:
            new.append(line)
    return "".join(l + "\n" for l in old), "".join(l + "\n" for l in new)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


print("| files | core (ms) | Python call (ms) | conversion / core | git diff (ms) | core / git | Python / git | load |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
for name, lines, changed in (("10k_1pct", 10_000, 0.01), ("10k_20pct", 10_000, 0.20), ("50k_1pct", 50_000, 0.01)):
    project = os.path.join(work, name)
    os.makedirs(project)
    old, new = pair(lines, changed, random.Random(name))
    write(os.path.join(project, "file.txt"), old)
    git_init(project)
    git(project, "add", "-A")
    git(project, "commit", "-q", "-m", "old")
    repo = _native.Repository.init(project)
    repo.seal("old")
    write(os.path.join(project, "file.txt"), new)
    load = wait_for_quiet()
    core = core_ms(build, project, "diff")
    python = python_ms(project, "repo.diff()")
    g = git_ms(build, project, "diff", "--no-color", "--no-ext-diff")
    print(f"| {name} | {core:.2f} | {python:.2f} | {(python - core) / core:.2f} | {g:.2f} | {ratio(core, g):.2f} |"
          f" {ratio(python, g):.2f} | {load:.1f} |", flush=True)
EOF
