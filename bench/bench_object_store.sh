#!/bin/sh
# The object store against git's loose-object writing on the same 10,000
# generated files (1 KiB to 1 MiB, about 570 MB): storing them (read, SHA-256,
# zstd at the default level 3, publish) beside `git hash-object -w
# --stdin-paths` in a fresh repository, and retrieving them (read,
# decompress, verify). Git runs with its defaults, which leave loose objects
# unsynced, while zelk syncs each object before publishing it. The corpus and the contenders are in
# bench_object_store.cpp; this script runs them and prints a Markdown table
# of the rates in content MB/s and the ratio zelk / git (above 1: zelk is
# faster). The corpus lives under $TMPDIR (default /tmp); TMPDIR=/dev/shm
# leaves the disk out and compares the CPU work alone.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_object_store.sh
# Extra arguments go to the benchmark binary (e.g. --benchmark_repetitions=9).
set -eu

. "$(dirname "$0")/kernels.sh"
run_kernels bench_object_store --benchmark_filter='^BM_(ObjectStore|GitHashObject)' --benchmark_repetitions=5 "$@"

awk -F, "$csv_columns"'
  # Rows are named "BM_ObjectStoreStore/iterations:1/real_time" and so on,
  # with "_median" added when repetitions are asked for; the median wins.
  {
    split($1, part, "/"); kernel = substr(part[1], 2)
    median = ($1 ~ /_median"$/)
    if ($1 ~ /_(mean|stddev|cv)"$/ || (kernel in seen_median && !median)) next
    if (median) seen_median[kernel] = 1
    rate[kernel] = $column["bytes_per_second"] / 1e6
  }
  END {
    store = rate["BM_ObjectStoreStore"]; git = rate["BM_GitHashObject"]
    print "| benchmark | zelk MB/s | git MB/s | zelk / git |"
    print "|---|---:|---:|---:|"
    printf "| store (git: hash-object -w --stdin-paths) | %.1f | %.1f | %.2f |\n", store, git, (git > 0 ? store / git : 0)
    printf "| retrieve (no git peer) | %.1f | | |\n", rate["BM_ObjectStoreRetrieve"]
  }' "$csv"
