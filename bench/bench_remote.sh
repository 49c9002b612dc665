#!/bin/sh
# Push to a directory remote against `git push` to a local bare repository:
# 1,000 seals and 10,000 file objects into an empty remote, then a push with
# nothing new. The histories and the contenders are in bench_remote.cpp; this
# script runs them and prints a Markdown table of the median times and the
# ratio zelk / git (below 1: zelk is faster).
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_remote.sh
# Extra arguments go to the benchmark binary (e.g. --benchmark_repetitions=9).
set -eu

. "$(dirname "$0")/kernels.sh"
run_kernels bench_remote --benchmark_filter='^BM_Push' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true "$@"

awk -F, "$csv_columns"'
  # Rows are named "BM_PushZelk/empty/iterations:3/real_time_median" and the like.
  /_median"/ {
    split(substr($1, 2), part, "/")
    if (part[1] == "BM_PushGit") git[part[2]] = $column["real_time"]
    else { zelk[part[2]] = $column["real_time"]; objects[part[2]] = $column["objects"]; seals[part[2]] = $column["seals"] }
  }
  END {
    print "| push | objects copied | seals copied | zelk (ms) | git push (ms) | zelk / git |"
    print "|---|---:|---:|---:|---:|---:|"
    split("empty noop", kinds, " ")
    for (i = 1; i <= 2; i++) {
      k = kinds[i]
      printf "| %s | %d | %d | %.1f | %.1f | %.2f |\n", k, objects[k], seals[k], zelk[k], git[k], (git[k] > 0 ? zelk[k] / git[k] : 0)
    }
  }' "$csv"
