#!/bin/sh
# Git export against git making the same commits: 1,000 seals that each
# change 10 files of a 1,000- and a 10,000-file tree, exported in one
# `bridge::bridge_export` call, against a loop of `git add` and `git
# commit` making the same 1,000 commits. The histories and the contenders
# are in bench_export.cpp; this script runs them and prints a Markdown table
# of the median times and the ratio zelk / git (below 1: zelk is faster).
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_export.sh
# Extra arguments go to the benchmark binary (e.g. --benchmark_repetitions=1).
set -eu

. "$(dirname "$0")/kernels.sh"
run_kernels bench_export --benchmark_filter='^BM_Export' --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true "$@"

awk -F, "$csv_columns"'
  # Rows are named "BM_ExportZelk/files_10k/iterations:1/real_time_median"
  # (".../real_time" alone when the run has a single repetition).
  /real_time(_median)?"/ {
    split(substr($1, 2), part, "/")
    if (part[1] == "BM_ExportGit") git[part[2]] = $column["real_time"]
    else { zelk[part[2]] = $column["real_time"]; order[++n] = part[2] }
  }
  END {
    print "| tree | commits | zelk export (ms) | git add + git commit loop (ms) | zelk / git |"
    print "|---|---:|---:|---:|---:|"
    for (i = 1; i <= n; i++) {
      t = order[i]
      printf "| %s | 1000 | %.0f | %.0f | %.2f |\n", t, zelk[t], git[t], (git[t] > 0 ? zelk[t] / git[t] : 0)
    }
  }' "$csv"
