#!/bin/sh
# History walks against `git log --format=%H`: `log()` and `log_all()` over a
# chain of 10,000 seals, git over 10,000 commits. The histories and the
# contenders are in bench_log.cpp; this script runs them and prints a
# Markdown table of the median times and the ratio zelk / git (below 1: zelk
# is faster).
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_log.sh
# Extra arguments go to the benchmark binary (e.g. --benchmark_repetitions=5).
set -eu

. "$(dirname "$0")/kernels.sh"
run_kernels bench_log --benchmark_filter='^BM_Log' --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  "$@"

awk -F, "$csv_columns"'
  # Rows are named "BM_LogZelk/log/real_time_median", "BM_LogGit/real_time_median".
  /_median"/ {
    split(substr($1, 2), part, "/")
    if (part[1] == "BM_LogGit") git = $column["real_time"]
    else { time[part[2]] = $column["real_time"]; seals[part[2]] = $column["seals"]; order[++n] = part[2] }
  }
  END {
    print "| walk | seals | zelk (ms) | git log --format=%H (ms) | zelk / git |"
    print "|---|---:|---:|---:|---:|"
    for (i = 1; i <= n; i++) {
      w = order[i]
      printf "| %s() | %d | %.1f | %.1f | %.2f |\n", w, seals[w], time[w], git, (git > 0 ? time[w] / git : 0)
    }
  }' "$csv"
