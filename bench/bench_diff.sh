#!/bin/sh
# The line diff against `git diff --no-index` on the same files: two
# 10,000-line files with 1% and with 20% of the lines changed, and two
# 50,000-line files with 1% changed. The files and both contenders are in
# bench_diff.cpp; this script runs them and prints a Markdown table of the
# median times, the ratio zelk / git (below 1: zelk is faster) and the peak
# memory of each.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_diff.sh
# Extra arguments go to the benchmark binary (e.g. --benchmark_repetitions=5).
set -eu

. "$(dirname "$0")/kernels.sh"
run_kernels bench_diff --benchmark_filter='^BM_Diff' --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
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
