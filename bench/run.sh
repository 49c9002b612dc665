#!/bin/sh
# Runs every benchmark script beside this one (bench/bench_*.sh) in name
# order; each prints its own Markdown table of zelk against its git peer.
# A new benchmark is a new bench_<name>.sh (plus its kernels in
# bench_<name>.cpp, built into zelk_bench).
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/run.sh
# (`make bench` configures a Release build and does this).
set -eu

here=$(dirname "$0")
export BUILD="${BUILD:-build-bench}"
status=0
for script in "$here"/bench_*.sh; do
  [ -e "$script" ] || continue
  name=$(basename "$script" .sh)
  echo "## ${name#bench_}"
  # One failing benchmark does not hide the others' results.
  sh "$script" || { echo "$name failed" >&2; status=1; }
  echo
done
exit $status
