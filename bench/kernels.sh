# Shared by the bench_<name>.sh scripts that time kernels of the benchmark
# binary (sourced, not run on its own).

BUILD=${BUILD:-build-bench}
BIN="$BUILD/zelk_bench"

# The awk rule every table starts with: the CSV header row names the
# columns, so that later rules can read $column["real_time"] and the like.
csv_columns='NR == 1 { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); column[$i] = i }; next }'

# run_kernels <script name> <arguments for the binary...>: runs the binary
# with CSV output into the temporary file $csv, removed when the script
# exits; stops the script with a hint when the binary has not been built.
run_kernels() {
  script=$1
  shift
  if [ ! -x "$BIN" ]; then
    echo "$script: $BIN is missing; configure with -DZELK_BENCH=ON and build (make bench does)" >&2
    exit 1
  fi
  csv=$(mktemp)
  trap 'rm -f "$csv"' EXIT
  "$BIN" --benchmark_format=csv "$@" >"$csv"
}

# wait_for_quiet: with BENCH_MAX_LOAD set, waits (up to BENCH_WAIT seconds,
# default 1800) until the one-minute load average is below it; prints the
# load average it goes on at, for the table's caption.
wait_for_quiet() {
  waited=0
  while [ -n "${BENCH_MAX_LOAD:-}" ] && [ "$waited" -lt "${BENCH_WAIT:-1800}" ] &&
    awk -v limit="$BENCH_MAX_LOAD" '{ exit !($1 >= limit) }' /proc/loadavg; do
    sleep 10
    waited=$((waited + 10))
  done
  cut -d' ' -f1 /proc/loadavg
}
