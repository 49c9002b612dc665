// The line diff of two files against `git diff --no-index` on the same
// files: 10,000-line pairs with 1% and 20% of the lines changed (both sides
// within the LCS limit) and a 50,000-line pair with 1% changed (the greedy
// alignment). Changes are half replacements, a quarter removals and a
// quarter insertions, so both sides keep the same number of lines.
//
// zelk's time covers reading both files and computing the hunks with three
// lines of context; git's covers its whole process, writing the patch to
// /dev/null. Peak memory: for zelk, how far the resident set of a forked
// child rises while it does the same work once; for git, the maximum
// resident set of its process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/measure.hpp"
#include "core/line/diff.hpp"
#include "tests/core/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using zelk::testing::ScratchDir;

constexpr std::uint64_t kSeed = 0xd1ff'5eed;

struct Case {
  std::size_t lines;
  double changed;  // fraction of the lines
};
constexpr Case kCases[] = {{10'000, 0.01}, {10'000, 0.20}, {50'000, 0.01}};

// A code-like line: indentation and a few words, now and then a lone brace
// or an empty line (the repeated lines real files have).
std::string code_line(std::mt19937_64& rng) {
  static const char* const kWords[] = {"return", "const", "auto", "if", "else", "for", "value", "index",
                                       "result", "error", "path", "size", "data", "=", "+", "(", ")",
                                       ";", "0", "1", "self", "next", "count", "name"};
  std::uniform_int_distribution<int> kind(0, 19);
  switch (kind(rng)) {
    case 0:
      return "}";
    case 1:
      return "";
    default:
      break;
  }
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> indent(0, 4);
  std::uniform_int_distribution<int> words(2, 10);
  std::string line(static_cast<std::size_t>(indent(rng)) * 2, ' ');
  for (int w = words(rng); w > 0; --w) (line += kWords[word(rng)]) += ' ';
  return line;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) (out += line) += '\n';
  return out;
}

enum class Edit { Replace, Remove, InsertBefore };

// The two files of one case, generated once and shared by both contenders.
class FilePair {
 public:
  static const FilePair& get(std::size_t case_index) {
    static std::map<std::size_t, std::unique_ptr<FilePair>> pairs;
    auto& pair = pairs[case_index];
    if (!pair) pair.reset(new FilePair(kCases[case_index]));
    return *pair;
  }

  fs::path old_path() const { return dir_.path() / "old.txt"; }
  fs::path new_path() const { return dir_.path() / "new.txt"; }

 private:
  explicit FilePair(const Case& c) {
    std::mt19937_64 rng(kSeed + c.lines + static_cast<std::uint64_t>(c.changed * 100));
    std::vector<std::string> old_lines(c.lines);
    for (std::string& line : old_lines) line = code_line(rng);

    std::vector<std::size_t> positions(c.lines);
    std::iota(positions.begin(), positions.end(), 0);
    std::shuffle(positions.begin(), positions.end(), rng);
    positions.resize(static_cast<std::size_t>(static_cast<double>(c.lines) * c.changed) / 4 * 4);
    // Half of the changed positions replaced, a quarter removed, a quarter
    // with a line inserted before them.
    std::map<std::size_t, Edit> edits;
    for (std::size_t k = 0; k < positions.size(); ++k) {
      edits[positions[k]] = k % 4 < 2 ? Edit::Replace : k % 4 == 2 ? Edit::Remove : Edit::InsertBefore;
    }

    std::vector<std::string> new_lines;
    for (std::size_t i = 0; i < c.lines; ++i) {
      const auto edit = edits.find(i);
      if (edit == edits.end()) {
        new_lines.push_back(old_lines[i]);
      } else if (edit->second == Edit::Replace) {
        new_lines.push_back("changed " + code_line(rng));
      } else if (edit->second == Edit::InsertBefore) {
        new_lines.push_back("inserted " + code_line(rng));
        new_lines.push_back(old_lines[i]);
      }
    }
    dir_.write("old.txt", join(old_lines));
    dir_.write("new.txt", join(new_lines));
  }

  ScratchDir dir_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

std::size_t zelk_diff(const FilePair& pair) {
  const std::string old_text = read_file(pair.old_path());
  const std::string new_text = read_file(pair.new_path());
  return zelk::diff::compute_line_diff(old_text, new_text, 3).size();
}

// `git diff --no-index` of the pair; the peak resident set of the process
// in MiB, or a negative value when git did not report a difference (its
// exit status 1).
double git_diff(const FilePair& pair) {
  const zelk::bench::ProcessRun run = zelk::bench::run_git(
      {"diff", "--no-index", "--no-color", "--no-ext-diff", pair.old_path().string(), pair.new_path().string()});
  return run.exit_status == 1 ? run.peak_mib : -1;
}

void BM_DiffZelk(benchmark::State& state, std::size_t case_index) {
  const FilePair& pair = FilePair::get(case_index);
  std::size_t hunks = 0;
  state.counters["peak_MiB"] = zelk::bench::peak_rise_mib([&] { hunks = zelk_diff(pair); });
  for (auto _ : state) {
    hunks = zelk_diff(pair);
    benchmark::DoNotOptimize(hunks);
  }
  state.counters["hunks"] = static_cast<double>(hunks);
  state.counters["lines"] = static_cast<double>(kCases[case_index].lines);
}

void BM_DiffGit(benchmark::State& state, std::size_t case_index) {
  const FilePair& pair = FilePair::get(case_index);
  double peak = 0;
  for (auto _ : state) {
    peak = git_diff(pair);
    if (peak < 0) state.SkipWithError("git diff --no-index failed");
  }
  state.counters["peak_MiB"] = peak;
  state.counters["lines"] = static_cast<double>(kCases[case_index].lines);
}

BENCHMARK_CAPTURE(BM_DiffZelk, 10k_1pct, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DiffGit, 10k_1pct, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DiffZelk, 10k_20pct, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DiffGit, 10k_20pct, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DiffZelk, 50k_1pct, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DiffGit, 50k_1pct, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
