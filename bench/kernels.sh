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
