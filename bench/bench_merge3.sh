#!/bin/sh
# The three-way merge against libgit2's git_merge_file (same process, same
# texts) and `git merge-file -p` (one process per triple, for reference)
# over a corpus of 1,000 triples cut from real source files with edits on
# both sides (bench/make_merge_corpus.py, fixed seed; made once per build
# directory in $BUILD/merge-corpus). Prints a Markdown table of the medians
# of 3 runs over the whole corpus, the ratio to libgit2's time (below 1:
# faster), the peak memory, the clean merges, and how many of the merges
# clean on both sides gave the same bytes as libgit2.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_merge3.sh
# Extra arguments go to the benchmark binary.
set -eu

. "$(dirname "$0")/kernels.sh"
corpus="$BUILD/merge-corpus"
if [ ! -f "$corpus/manifest.tsv" ]; then
  pypy3 "$(dirname "$0")/make_merge_corpus.py" "$corpus" >&2
fi
export ZELK_MERGE_CORPUS="$corpus"
run_kernels bench_merge3 --benchmark_filter='^BM_Merge3(Zelk|Libgit2|GitCli)/' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true "$@"

awk -F, "$csv_columns"'
  # Rows are named "BM_Merge3Zelk/real_time_median" and so on; the name
  # is what stands before the first "/".
  /_median"/ {
    name = $1; gsub(/"/, "", name); sub(/^BM_Merge3/, "", name); sub(/\/.*$/, "", name)
    if (name in time) next
    time[name] = $column["real_time"]; peak[name] = $column["peak_MiB"]; clean[name] = $column["clean"]
    both[name] = $column["both_clean"]; same[name] = $column["identical"]; triples = $column["triples"]
  }
  END {
    label["Zelk"] = "zelk three_way_merge"; label["Libgit2"] = "libgit2 git_merge_file"
    label["GitCli"] = "git merge-file -p (a process each)"
    printf "%d triples\n\n", triples
    print "| contender | time (ms) | / libgit2 | peak (MiB) | clean merges | clean on both with libgit2 | identical to libgit2 |"
    print "|---|---:|---:|---:|---:|---:|---:|"
    split("Zelk Libgit2 GitCli", order, " ")
    for (i = 1; i <= 3; i++) {
      c = order[i]
      printf "| %s | %.1f | %.2f | %.1f | %d | %d | %d |\n", label[c], time[c], time[c] / time["Libgit2"], peak[c], clean[c], both[c], same[c]
    }
  }' "$csv"
