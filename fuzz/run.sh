#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time and prints how many
# inputs each one executed. Usage: fuzz/run.sh <build dir> <seconds each>
# [target name...]. Targets run side by side, one per processor (FUZZ_JOBS
# sets another count), each on one thread, so the whole run takes about
# targets / processors times the seconds given. New corpus entries stay in
# <build dir>/fuzz-corpus (the seeds in fuzz/corpus/ are only read); a
# failing input is kept in <build dir>/fuzz-artifacts and makes the script
# fail after all targets ran.
set -uo pipefail
shopt -s nullglob

usage="usage: fuzz/run.sh <build dir> <seconds each> [target...]"
build=$(realpath "${1:?$usage}")
seconds=${2:?$usage}
shift 2
cd "$(dirname "$0")/.."
if (($#)); then
  targets=("$@")
else
  targets=()
  for binary in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$binary")"); done
  ((${#targets[@]})) || { echo "no fuzz targets in $build/fuzz"; exit 1; }
fi
jobs_at_once=${FUZZ_JOBS:-$(nproc)}

mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"

# Runs one target; its exit status goes to <log>.status, which the report
# below reads once every target has ended.
fuzz_one() {
  local name=$1 work="$build/fuzz-corpus/$1" log="$build/fuzz-logs/$1.log"
  rm -f "$log.status"
  mkdir -p "$work"
  # -timeout turns a hang into a failure; the RSS limit catches inputs that
  # make a parser allocate without bound.
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name-" \
    "$work" "fuzz/corpus/$name" >"$log" 2>&1
  echo $? >"$log.status"
}

for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs_at_once)); do wait -n; done
  fuzz_one "${target#fuzz_}" &
done
wait

failed=()
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  log="$build/fuzz-logs/$name.log"
  if [[ $(cat "$log.status" 2>/dev/null) == 0 ]]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    printf '%-16s %12s runs\n' "$name" "${runs:-?}"
  else
    printf '%-16s FAILED (log: %s)\n' "$name" "$log"
    tail -n 40 "$log"
    failed+=("$name")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz targets failed: ${failed[*]}"
  exit 1
fi
