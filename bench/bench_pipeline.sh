#!/bin/sh
# The convergence pipeline against git on two corpora of file triples: the
# merge corpus of random edits (bench/make_merge_corpus.py) and a corpus of
# edits of known intent per language (bench/make_intent_corpus.py: both
# sides add imports, add definitions in different places, append
# definitions, change different definitions, add an import and a
# definition; and true conflicts), each made once per build directory.
#
# First table: per kind and language, the share git merge-file and the
# pipeline (build/bench/converge_file, one process a triple) merge clean,
# the share the pipeline escalates, its clean merges that lost a line a side
# added, and true conflicts it merged (both must be 0; judged by
# bench/judge_merges.py, which exits 1 on any). Second table: the pipeline's
# time over each whole corpus against libgit2's git_merge_file in the same
# process (medians of 3 runs), with the ratio per file. Third table: one large
# generated Python file (25,000 lines to about 50 MB) with one line added on
# each side ("ends"), and files of 100,000 and 200,000 lines with every 50th
# line changed on the left and the right in turn ("scattered"): the line
# merge alone and the pipeline against git_merge_file, time and peak memory.
# With BENCH_MAX_LOAD set, each timing table waits for the load to fall
# below it (bench/kernels.sh) and gives the load it was taken at.
#
# Usage: BUILD=<build dir configured with -DZELK_BENCH=ON> bench/bench_pipeline.sh
set -eu

. "$(dirname "$0")/kernels.sh"
here=$(dirname "$0")
merge_corpus="$BUILD/merge-corpus"
intent_corpus="$BUILD/intent-corpus"
[ -f "$merge_corpus/manifest.tsv" ] || pypy3 "$here/make_merge_corpus.py" "$merge_corpus" >&2
[ -f "$intent_corpus/manifest.tsv" ] || pypy3 "$here/make_intent_corpus.py" "$intent_corpus" >&2

status=0
python3 "$here/judge_merges.py" "$BUILD/bench/converge_file" "$intent_corpus" "$merge_corpus" || status=$?
echo

echo "Timed at load $(wait_for_quiet):"
echo
echo "| corpus | triples | pipeline (ms) | libgit2 git_merge_file (ms) | pipeline / libgit2 | pipeline per file (ms) | pipeline peak (MiB) |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for corpus in "$intent_corpus" "$merge_corpus"; do
  ZELK_MERGE_CORPUS="$corpus" run_kernels bench_pipeline --benchmark_filter='^BM_Merge3(Pipeline|Libgit2)/' \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
  awk -F, -v corpus="$(basename "$corpus")" "$csv_columns"'
    /_median"/ {
      name = $1; gsub(/"/, "", name); sub(/^BM_Merge3/, "", name); sub(/\/.*$/, "", name)
      time[name] = $column["real_time"]; peak[name] = $column["peak_MiB"]; triples = $column["triples"]
    }
    END {
      printf "| %s | %d | %.1f | %.1f | %.2f | %.3f | %.1f |\n", corpus, triples, time["Pipeline"], time["Libgit2"],
        time["Pipeline"] / time["Libgit2"], time["Pipeline"] / triples, peak["Pipeline"]
    }' "$csv"
  rm -f "$csv"
done
echo
echo "Timed at load $(wait_for_quiet):"
echo
echo "| lines | edit | MiB | line merge (ms) | pipeline (ms) | libgit2 (ms) | line merge / libgit2 | pipeline / libgit2 | pipeline clean | line merge peak (MiB) | pipeline peak (MiB) | libgit2 peak (MiB) | pipeline peak / libgit2 |"
echo "|---:|---|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|"
run_kernels bench_pipeline --benchmark_filter='^BM_Merge3(Zelk|Pipeline|Libgit2)Large/' --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true
awk -F, "$csv_columns"'
  /_median"/ {
    name = $1; gsub(/"/, "", name); split(name, part, "/"); size = part[2] "/" part[3]
    name = part[1]; sub(/^BM_Merge3/, "", name); sub(/Large$/, "", name)
    time[name, size] = $column["real_time"]; peak[name, size] = $column["peak_MiB"]
    if (name == "Pipeline") { clean[size] = $column["clean"]; mib[size] = $column["base_MiB"] }
    if (!(size in seen)) { seen[size] = 1; order[++n] = size }
  }
  END {
    for (i = 1; i <= n; i++) {
      s = order[i]; split(s, part, "/")
      printf "| %d | %s | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f | %s | %.1f | %.1f | %.1f | %.2f |\n", part[1],
        part[2] == 1 ? "scattered" : "ends", mib[s], time["Zelk", s], time["Pipeline", s], time["Libgit2", s],
        time["Zelk", s] / time["Libgit2", s], time["Pipeline", s] / time["Libgit2", s], clean[s] == 1 ? "yes" : "no",
        peak["Zelk", s], peak["Pipeline", s], peak["Libgit2", s], peak["Pipeline", s] / peak["Libgit2", s]
    }
  }' "$csv"
exit $status
