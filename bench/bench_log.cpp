// History walks against `git log --format=%H`: a chain of 10,000 seals (one
// changed file each, the way agents seal) and a git repository of 10,000
// commits with one changed file each. `log()` walks the workspace head's
// chain; `log_all()` also walks ten spec heads spread along the same chain
// and deduplicates, the common case where spec branches were sealed on top
// of the workspace history.
//
// zelk's time covers listing the heads, reading and parsing every seal file
// and sorting; git's covers its whole process, printing the ids to
// /dev/null.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/fast_import.hpp"
#include "bench/measure.hpp"
#include "core/base/hash.hpp"
#include "core/base/json.hpp"
#include "core/store/layout.hpp"
#include "core/repo/repo.hpp"
#include "core/store/seal.hpp"
#include "tests/core/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using zelk::testing::ScratchDir;

constexpr int kSeals = 10'000;
constexpr int kSpecHeads = 10;

// The chain is generated once and shared by every zelk benchmark. Seal
// files are written with the seal's own serialization but without the
// per-file sync of the sealing path, so generation takes seconds.
class SealHistory {
 public:
  static SealHistory& get() {
    static SealHistory history;
    return history;
  }
  const zelk::Repository& repo() const { return *repo_; }

 private:
  SealHistory() : repo_(zelk::Repository::init(dir_.path())) {
    std::optional<std::string> parent;
    std::vector<std::string> ids;
    for (int i = 0; i < kSeals; ++i) {
      const std::string path = fmt::format("src/file{}.txt", i % 500);
      const std::string blob = zelk::hash::hash_bytes(path + std::to_string(i));
      zelk::seal::Seal s = zelk::seal::Seal::create(
          parent, zelk::hash::hash_bytes(std::to_string(i)), {"bench-agent", zelk::seal::AgentType::Agent},
          std::nullopt, zelk::seal::TaskStatus::Complete,
          {{path, zelk::seal::ChangeType::Modified, blob, blob}}, {}, fmt::format("seal {}", i), {}, std::nullopt);
      s.secure(std::nullopt);
      std::ofstream(repo_->repo_dir() / zelk::layout::kSealsDir / (s.id + ".json"), std::ios::binary)
          << zelk::json::write_pretty(s.to_json());
      parent = s.id;
      ids.push_back(s.id);
    }
    std::ofstream(repo_->workspace_dir() / zelk::layout::kHeadFile, std::ios::binary) << *parent;
    for (int h = 0; h < kSpecHeads; ++h) {
      repo_->write_spec_head(fmt::format("spec{}", h), ids[static_cast<std::size_t>((h + 1) * kSeals / kSpecHeads - 1)]);
    }
  }

  ScratchDir dir_;
  std::unique_ptr<zelk::Repository> repo_;
};

// A git repository of kSeals commits, each changing one file, made in one
// `git fast-import` run.
class GitHistory {
 public:
  static const GitHistory& get() {
    static GitHistory history;
    return history;
  }
  std::string path() const { return dir_.path().string(); }
  bool ok() const { return ok_; }

 private:
  GitHistory() {
    ok_ = zelk::bench::run_git({"init", "-q", "-b", "main", path()}).exit_status == 0;
    zelk::bench::FastImport import(path());
    for (int i = 1; i <= kSeals; ++i) {
      import.commit(fmt::format("seal {}", i), 1'700'000'000 + i,
                    {{fmt::format("src/file{}.txt", i % 500), fmt::format("content {}\n", i)}});
    }
    ok_ = ok_ && import.finish();
  }

  ScratchDir dir_;
  bool ok_ = false;
};

void BM_LogZelk(benchmark::State& state, bool all) {
  const zelk::Repository& repo = SealHistory::get().repo();
  std::size_t listed = 0;
  for (auto _ : state) {
    const std::vector<zelk::seal::Seal> seals = all ? repo.log_all() : repo.log();
    listed = seals.size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["seals"] = static_cast<double>(listed);
}

void BM_LogGit(benchmark::State& state) {
  const GitHistory& history = GitHistory::get();
  if (!history.ok()) {
    state.SkipWithError("could not build the git history");
    return;
  }
  for (auto _ : state) {
    if (zelk::bench::run_git({"-C", history.path(), "log", "--format=%H"}).exit_status != 0) {
      state.SkipWithError("git log failed");
      return;
    }
  }
  state.counters["seals"] = kSeals;
}

}  // namespace

BENCHMARK_CAPTURE(BM_LogZelk, log, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LogZelk, log_all, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LogGit)->Unit(benchmark::kMillisecond)->UseRealTime();
