// The working-state scan on generated trees of 1k, 10k and 100k files
// (10 MB, 100 MB and 200 MB of text-like contents, fixed seed), every file
// tracked and unchanged, against git doing the same kind of work in the same
// tree: `git add -A` into an empty index (reads and hashes every file; once
// with the objects already stored, once in a fresh repository that must
// also write them) and `git status` with a fresh index (the stat-only check
// a user feels). The page cache is warm for every contender. Peak memory:
// for zelk, how far the resident set of a forked child rises while it scans
// once (it should follow the read buffers, not the tree); for git, the
// maximum resident set of its process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/measure.hpp"
#include "core/base/ignore.hpp"
#include "core/store/index.hpp"
#include "core/store/stat_cache.hpp"
#include "core/worktree/state.hpp"
#include "tests/core/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using zelk::testing::ScratchDir;

constexpr std::uint64_t kSeed = 0x57a7'e5ca;
constexpr std::size_t kFilesPerDir = 20;
constexpr std::size_t kTopDirs = 50;

std::uint64_t total_bytes_for(std::size_t files) {
  // 100 MB at 10k files as the reference; 100k files stay at 200 MB so that
  // a fresh `git add -A` finishes in seconds.
  return files <= 10'000 ? files * 10'000 : 200'000'000;
}

// Runs `git -C <dir> <args...>`; its peak in MiB, negative when it failed.
double git(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", dir.string()});
  const zelk::bench::ProcessRun run = zelk::bench::run_git(std::move(args));
  return run.exit_status == 0 ? run.peak_mib : -1;
}

// Lines of code-like words; files are slices of it behind a unique first line.
std::string text_pool(std::mt19937_64& rng, std::size_t size) {
  static const char* const kWords[] = {"return", "const", "struct", "if", "else", "for", "auto", "value",
                                       "index", "result", "error", "path", "file", "size", "data", "=",
                                       "{", "}", "(", ")", ";", "0", "1", "self", "def", "import"};
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> words_per_line(2, 12);
  std::string out;
  while (out.size() < size) {
    for (int w = words_per_line(rng); w > 0; --w) (out += kWords[word(rng)]) += ' ';
    out += '\n';
  }
  return out;
}

// A generated project with `files` files, a git repository over it and the
// zelk index of it, built once per size and shared by every benchmark.
class Tree {
 public:
  static const Tree& get(std::size_t files) {
    static std::map<std::size_t, std::unique_ptr<Tree>> trees;
    auto& tree = trees[files];
    if (!tree) tree.reset(new Tree(files));
    return *tree;
  }

  const fs::path& root() const { return root_; }
  const zelk::index::Index& index() const { return index_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  explicit Tree(std::size_t files) : root_(dir_.path() / "project") {
    std::mt19937_64 rng(kSeed + files);
    const std::string pool = text_pool(rng, 4 << 20);
    // Log-uniform sizes from avg/16 to avg*4: many small files, a few large.
    const double average = static_cast<double>(total_bytes_for(files)) / static_cast<double>(files);
    std::uniform_real_distribution<double> log_size(std::log(average / 16), std::log(average * 4));
    for (std::size_t i = 0; i < files; ++i) {
      const std::size_t dir = i / kFilesPerDir;
      const fs::path relative = fs::path("src") / std::to_string(dir % kTopDirs) / std::to_string(dir / kTopDirs) /
                                ("f" + std::to_string(i) + ".txt");
      std::string contents = "file " + std::to_string(i) + "\n";
      const auto size = static_cast<std::size_t>(std::exp(log_size(rng)));
      std::uniform_int_distribution<std::size_t> offset(0, pool.size() - size - 1);
      contents.append(pool, offset(rng), size);
      dir_.write(fs::path("project") / relative, contents);
      bytes_ += contents.size();
    }
    const auto found = zelk::state::compute_state(root_, {}, zelk::ignore::IgnoreRules::load(root_));
    for (const auto& change : found.changes) {
      const auto size = fs::file_size(root_ / change.path);
      index_.upsert(change.path, *change.hash, size);
    }
    git(root_, {"init", "-q"});
  }

  ScratchDir dir_;
  fs::path root_;
  zelk::index::Index index_;
  std::uint64_t bytes_ = 0;
};

std::size_t files_of(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

void count(benchmark::State& state, const Tree& tree) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree.bytes()));
  state.counters["files"] = static_cast<double>(files_of(state));
  state.counters["bytes"] = static_cast<double>(tree.bytes());
}

zelk::state::WorkingState scan(const Tree& tree) {
  return zelk::state::compute_state(tree.root(), tree.index(), zelk::ignore::IgnoreRules::load(tree.root()));
}

void BM_StateScan(benchmark::State& state) {
  const Tree& tree = Tree::get(files_of(state));
  for (auto _ : state) {
    if (!scan(tree).changes.empty()) state.SkipWithError("the generated tree must scan clean");
  }
  count(state, tree);
  state.counters["peak_MiB"] = zelk::bench::peak_rise_mib([&] { benchmark::DoNotOptimize(scan(tree)); });
}

// The scan as every state() and seal makes it: the stat cache beside the
// index loaded, the scan, the cache saved when it learned something. The
// cache is filled once, a second after the tree was last written, so that
// no file is racily clean: a file whose metadata matches is not read.
zelk::state::WorkingState scan_cached(const Tree& tree) {
  const fs::path cache_path = tree.root().parent_path() / "index.stat";
  zelk::stat_cache::StatCache cache(cache_path, tree.index().entries);
  zelk::state::WorkingState found = zelk::state::compute_state(
      tree.root(), tree.index(), zelk::ignore::IgnoreRules::load(tree.root()), {}, &cache);
  cache.save(cache_path);
  return found;
}

void BM_StateScanCached(benchmark::State& state) {
  const Tree& tree = Tree::get(files_of(state));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  scan_cached(tree);
  for (auto _ : state) {
    if (!scan_cached(tree).changes.empty()) state.SkipWithError("the generated tree must scan clean");
  }
  count(state, tree);
  state.counters["peak_MiB"] = zelk::bench::peak_rise_mib([&] { benchmark::DoNotOptimize(scan_cached(tree)); });
}

// Loading the tree's index file, which every seal and state() does first.
void BM_IndexLoad(benchmark::State& state) {
  const Tree& tree = Tree::get(files_of(state));
  const fs::path path = tree.root().parent_path() / "index.json";
  tree.index().save(path);
  for (auto _ : state) {
    if (zelk::index::Index::load(path).entries.size() != files_of(state)) state.SkipWithError("index lost entries");
  }
  count(state, tree);
  state.counters["peak_MiB"] = 0;
}

// Runs git in the timed region and keeps its largest peak.
void timed_git(benchmark::State& state, const Tree& tree, const std::vector<std::string>& args, double& peak) {
  const double mib = git(tree.root(), args);
  if (mib < 0) state.SkipWithError("git failed");
  peak = std::max(peak, mib);
}

// `git add -A` into an empty index with every object already stored: git
// reads and hashes each file and finds its object present.
void BM_StateGitAddAll(benchmark::State& state) {
  const Tree& tree = Tree::get(files_of(state));
  double peak = 0;
  if (git(tree.root(), {"add", "-A"}) < 0) state.SkipWithError("git add failed");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(tree.root() / ".git" / "index");
    state.ResumeTiming();
    timed_git(state, tree, {"add", "-A"}, peak);
  }
  count(state, tree);
  state.counters["peak_MiB"] = peak;
}

// The same into a fresh repository: git also compresses and writes every object.
void BM_StateGitAddAllFresh(benchmark::State& state) {
  const Tree& tree = Tree::get(files_of(state));
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(tree.root() / ".git");
    if (git(tree.root(), {"init", "-q"}) < 0) state.SkipWithError("git init failed");
    state.ResumeTiming();
    timed_git(state, tree, {"add", "-A"}, peak);
  }
  count(state, tree);
  state.counters["peak_MiB"] = peak;
}

// `git status` with an index that holds every file with current stat data.
void BM_StateGitStatus(benchmark::State& state) {
  const Tree& tree = Tree::get(files_of(state));
  double peak = 0;
  if (git(tree.root(), {"add", "-A"}) < 0 || git(tree.root(), {"update-index", "--really-refresh"}) < 0 ||
      git(tree.root(), {"status"}) < 0) {
    state.SkipWithError("git setup failed");
  }
  for (auto _ : state) timed_git(state, tree, {"status"}, peak);
  count(state, tree);
  state.counters["peak_MiB"] = peak;
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_StateScan)->Apply(sizes);
BENCHMARK(BM_StateScanCached)->Apply(sizes);
BENCHMARK(BM_IndexLoad)->Apply(sizes);
BENCHMARK(BM_StateGitAddAll)->Apply(sizes);
BENCHMARK(BM_StateGitAddAllFresh)->Apply(sizes);
BENCHMARK(BM_StateGitStatus)->Apply(sizes);

}  // namespace
