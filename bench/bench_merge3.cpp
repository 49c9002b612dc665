// The three-way merge over a corpus of real file triples (made by
// bench/make_merge_corpus.py; its folder is named by ZELK_MERGE_CORPUS)
// against libgit2's git_merge_file doing the same work in the same process,
// with `git merge-file -p` as a reference, and the whole convergence
// pipeline over the same triples (bench_pipeline.sh). One iteration merges every triple
// once; the files are read into memory before timing starts. The pipeline
// and libgit2 also merge single large generated files (25,000 to 200,000
// lines) with one line added on each side.
//
// Counters: the merges each contender finished without conflicts, how many
// of the merges clean on both sides gave byte-identical texts (zelk against
// libgit2, and git merge-file against libgit2), and the peak: how far the
// resident set of a forked child rises while it merges the whole corpus
// once, each result dropped before the next merge (for git merge-file, the
// largest resident set of one git process).
#include <benchmark/benchmark.h>
#include <git2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "bench/measure.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/pipeline.hpp"

namespace {

struct Triple {
  std::string dir;
  std::string ext;
  std::string base;
  std::string left;
  std::string right;
};

// A merge's outcome: the text when clean.
struct Outcome {
  bool clean = false;
  std::string text;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> tab_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

// Every triple of the manifest (id, language, source path, ...), read whole.
std::vector<Triple> load_corpus() {
  const char* dir = std::getenv("ZELK_MERGE_CORPUS");
  std::vector<Triple> triples;
  if (dir == nullptr) return triples;
  std::ifstream manifest(std::string(dir) + "/manifest.tsv");
  std::string line;
  std::getline(manifest, line);  // header
  while (std::getline(manifest, line)) {
    const std::vector<std::string> fields = tab_fields(line);
    if (fields.size() < 3) continue;
    Triple triple;
    triple.dir = std::string(dir) + "/" + fields[0];
    triple.ext = fields[2].substr(fields[2].rfind('.') + 1);
    triple.base = read_file(triple.dir + "/base." + triple.ext);
    triple.left = read_file(triple.dir + "/left." + triple.ext);
    triple.right = read_file(triple.dir + "/right." + triple.ext);
    triples.push_back(std::move(triple));
  }
  return triples;
}

const std::vector<Triple>& corpus() {
  static const std::vector<Triple> triples = load_corpus();
  return triples;
}

Outcome merge_zelk(const Triple& t) {
  zelk::convergence::MergeResult result = zelk::convergence::three_way_merge(t.base, t.left, t.right);
  if (auto* text = std::get_if<std::string>(&result)) return {true, std::move(*text)};
  return {};
}

// The whole convergence pipeline (merge, classification, patterns,
// verification and tracing) with the configuration convergence runs with;
// clean when it escalated nothing.
Outcome merge_pipeline_input(const zelk::convergence::PipelineInput& input) {
  static const zelk::convergence::ConvergencePipeline pipeline =
      zelk::convergence::ConvergencePipeline::with_config({});
  zelk::convergence::PipelineResult result = pipeline.run(input);
  if (!result.clean) return {};
  return {true, std::move(*result.merged_content)};
}

zelk::convergence::PipelineInput pipeline_input(const Triple& t) {
  zelk::convergence::PipelineInput input;
  input.file_path = "file." + t.ext;
  input.base = t.base;
  input.left = t.left;
  input.right = t.right;
  return input;
}

Outcome merge_pipeline(const Triple& t) { return merge_pipeline_input(pipeline_input(t)); }

git_merge_file_input input_of(const std::string& text) {
  git_merge_file_input input = GIT_MERGE_FILE_INPUT_INIT;
  input.ptr = text.data();
  input.size = text.size();
  return input;
}

Outcome merge_libgit2(const Triple& t) {
  const git_merge_file_input base = input_of(t.base);
  const git_merge_file_input left = input_of(t.left);
  const git_merge_file_input right = input_of(t.right);
  git_merge_file_result result{};
  Outcome outcome;
  if (git_merge_file(&result, &base, &left, &right, nullptr) == 0 && result.automergeable) {
    outcome = {true, std::string(result.ptr, result.len)};
  }
  git_merge_file_result_free(&result);
  return outcome;
}

// `git merge-file -p left base right`, its output read back from a file.
Outcome merge_git_cli(const Triple& t, double& peak_mib) {
  const std::string out = t.dir + "/git-merge-file.out";
  const zelk::bench::ProcessRun run = zelk::bench::run_git(
      {"merge-file", "-p", t.dir + "/left." + t.ext, t.dir + "/base." + t.ext, t.dir + "/right." + t.ext}, out);
  peak_mib = std::max(peak_mib, run.peak_mib);
  Outcome outcome;
  if (run.exit_status == 0) outcome = {true, read_file(out)};
  std::remove(out.c_str());
  return outcome;
}

std::vector<Outcome> merge_all(Outcome (*merge)(const Triple&)) {
  std::vector<Outcome> outcomes;
  outcomes.reserve(corpus().size());
  for (const Triple& t : corpus()) outcomes.push_back(merge(t));
  return outcomes;
}

const std::vector<Outcome>& libgit2_outcomes() {
  static const std::vector<Outcome> outcomes = merge_all(&merge_libgit2);
  return outcomes;
}

// Counters every contender reports: clean merges, and identical texts
// where both it and libgit2 merged cleanly.
void report(benchmark::State& state, const std::vector<Outcome>& outcomes, double peak_mib) {
  const std::vector<Outcome>& reference = libgit2_outcomes();
  std::size_t clean = 0;
  std::size_t both = 0;
  std::size_t identical = 0;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    clean += outcomes[i].clean;
    if (outcomes[i].clean && reference[i].clean) {
      ++both;
      identical += outcomes[i].text == reference[i].text;
    }
  }
  state.counters["triples"] = static_cast<double>(outcomes.size());
  state.counters["clean"] = static_cast<double>(clean);
  state.counters["both_clean"] = static_cast<double>(both);
  state.counters["identical"] = static_cast<double>(identical);
  state.counters["peak_MiB"] = peak_mib;
}

bool have_corpus(benchmark::State& state) {
  if (!corpus().empty()) return true;
  state.SkipWithError("no corpus: set ZELK_MERGE_CORPUS to the output of bench/make_merge_corpus.py");
  return false;
}

template <Outcome (*Merge)(const Triple&)>
void BM_Merge3InProcess(benchmark::State& state) {
  if (!have_corpus(state)) return;
  git_libgit2_init();
  std::vector<Outcome> outcomes;
  for (auto _ : state) {
    outcomes = merge_all(Merge);
    benchmark::DoNotOptimize(outcomes.data());
  }
  // The peak of the merging alone: each result is dropped before the next.
  report(state, outcomes, zelk::bench::peak_rise_mib([] {
    for (const Triple& t : corpus()) benchmark::DoNotOptimize(Merge(t));
  }));
}

void BM_Merge3Zelk(benchmark::State& state) { BM_Merge3InProcess<&merge_zelk>(state); }
void BM_Merge3Libgit2(benchmark::State& state) { BM_Merge3InProcess<&merge_libgit2>(state); }
void BM_Merge3Pipeline(benchmark::State& state) { BM_Merge3InProcess<&merge_pipeline>(state); }

void BM_Merge3GitCli(benchmark::State& state) {
  if (!have_corpus(state)) return;
  git_libgit2_init();
  std::vector<Outcome> outcomes;
  double peak = 0;
  for (auto _ : state) {
    outcomes.clear();
    for (const Triple& t : corpus()) outcomes.push_back(merge_git_cli(t, peak));
  }
  report(state, outcomes, peak);
}

// One large generated Python file (distinct assignments, `lines` of them),
// edited one of two ways: `ends`, one line added on each side (at the top on
// the left, at the end on the right); `scattered`, every 50th line changed,
// on the left and the right in turn. Merge time should follow the file and
// its differences, not the file's square.
enum class LargeEdit { kEnds = 0, kScattered = 1 };

Triple large_triple(std::size_t lines, LargeEdit edit) {
  Triple t;
  t.ext = "py";
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string line = "VALUE_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    t.base += line;
    if (edit == LargeEdit::kScattered) {
      const bool changed = i % 50 == 0;
      const std::string edited = "VALUE_" + std::to_string(i) + " = " + std::to_string(i * 7) + "  # edited\n";
      t.left += changed && (i / 50) % 2 == 0 ? edited : line;
      t.right += changed && (i / 50) % 2 == 1 ? edited : line;
    }
  }
  if (edit == LargeEdit::kEnds) {
    t.left = "TIMEOUT = 30\n" + t.base;
    t.right = t.base + "RETRIES = 3\n";
  }
  return t;
}

// A large file's merge by one contender: the triple, and the pipeline's
// input made from it.
using LargeMerge = Outcome (*)(const Triple&, const zelk::convergence::PipelineInput&);

template <LargeMerge Merge>
void BM_Merge3Large(benchmark::State& state) {
  git_libgit2_init();
  const Triple t = large_triple(static_cast<std::size_t>(state.range(0)), static_cast<LargeEdit>(state.range(1)));
  // Made before the clock and the memory count start: a caller's copies of
  // its texts are not the merge's.
  const zelk::convergence::PipelineInput input = pipeline_input(t);
  Outcome outcome;
  for (auto _ : state) {
    outcome = Merge(t, input);
    benchmark::DoNotOptimize(outcome.text.data());
  }
  state.counters["clean"] = outcome.clean;
  state.counters["base_MiB"] = static_cast<double>(t.base.size()) / (1 << 20);
  state.counters["peak_MiB"] = zelk::bench::peak_rise_mib([&] { benchmark::DoNotOptimize(Merge(t, input)); });
}

Outcome large_zelk(const Triple& t, const zelk::convergence::PipelineInput&) { return merge_zelk(t); }
Outcome large_pipeline(const Triple&, const zelk::convergence::PipelineInput& input) {
  return merge_pipeline_input(input);
}
Outcome large_libgit2(const Triple& t, const zelk::convergence::PipelineInput&) { return merge_libgit2(t); }

void BM_Merge3ZelkLarge(benchmark::State& state) { BM_Merge3Large<&large_zelk>(state); }
void BM_Merge3PipelineLarge(benchmark::State& state) { BM_Merge3Large<&large_pipeline>(state); }
void BM_Merge3Libgit2Large(benchmark::State& state) { BM_Merge3Large<&large_libgit2>(state); }

// Lines and edit of each large file: ends at 25,000 to 200,000 lines and
// at about 50 MB, scattered at 100,000 and 200,000 lines.
void large_files(benchmark::internal::Benchmark* b) {
  for (const std::int64_t lines : {25'000, 50'000, 100'000, 200'000, 2'200'000}) b->Args({lines, 0});
  for (const std::int64_t lines : {100'000, 200'000}) b->Args({lines, 1});
}

BENCHMARK(BM_Merge3Zelk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Merge3Libgit2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Merge3Pipeline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Merge3GitCli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Merge3ZelkLarge)->Apply(large_files)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Merge3PipelineLarge)->Apply(large_files)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Merge3Libgit2Large)->Apply(large_files)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
