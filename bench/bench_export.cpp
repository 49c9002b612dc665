// Git export against git making the same commits: 1,000 seals that each
// change 10 files of a generated tree (1,000 or 10,000 files, 100 to a
// directory two levels down), exported by `bridge::bridge_export` in
// one call, against a loop of `git add <the 10 files>` and `git commit -q`
// that makes the same 1,000 commits in a clone of the same repository.
//
// zelk's time is the export call: reading the seals and their trees,
// storing the changed files as blobs, writing the trees above them and the
// commits, moving the branch and saving the bridge state. git's is the
// whole loop: writing the 10 files and running its two processes per
// commit. Before each run both start again from the imported commit with a
// git object database holding only it, so neither finds objects written
// by an earlier run; that reset is not timed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/history_writer.hpp"
#include "bench/measure.hpp"
#include "core/base/fsutil.hpp"
#include "core/ops/bridge.hpp"
#include "core/repo/bridge.hpp"
#include "core/repo/repo.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/store/seal.hpp"
#include "tests/core/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using zelk::testing::ScratchDir;

constexpr int kSeals = 1'000;
constexpr int kFilesPerSeal = 10;

std::string file_path(int i) { return fmt::format("d{:02}/s{}/f{:03}.txt", i / 500, (i / 100) % 5, i % 100); }

std::string file_content(int i, int version) {
  return fmt::format("file {} version {}\n{}\n", i, version, std::string(96, static_cast<char>('a' + i % 26)));
}

// The files seal `s` changes: spread over the tree, one in every tenth.
std::vector<int> changed_by(int seal, int files) {
  std::vector<int> out;
  const int start = (seal * 7'919) % files;
  for (int k = 0; k < kFilesPerSeal; ++k) out.push_back((start + k * (files / kFilesPerSeal)) % files);
  return out;
}

bool git_ok(const std::vector<std::string>& args) { return zelk::bench::run_git(args).exit_status == 0; }

void write_file(const fs::path& root, int i, int version) {
  const fs::path path = root / file_path(i);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << file_content(i, version);
}

// A generated tree committed once in `dir`/origin, a zelk project imported
// from a clone of it, and kSeals seals on top. The seals are written with
// the seal's own records (bench/history_writer.hpp), without scanning the
// working tree each time, so the history is made in seconds.
class ExportHistory {
 public:
  static ExportHistory& get(int files) {
    static std::map<int, std::unique_ptr<ExportHistory>> made;
    std::unique_ptr<ExportHistory>& slot = made[files];
    if (!slot) slot.reset(new ExportHistory(files));
    return *slot;
  }

  bool ok() const { return ok_; }
  int files() const { return files_; }
  const zelk::Repository& repo() const { return *repo_; }
  fs::path origin() const { return dir_.path() / "origin"; }

  // The project's git repository back to the imported commit alone, and
  // the bridge state back to the import's.
  bool reset_zelk() const {
    const fs::path project = dir_.path() / "project";
    fs::remove_all(project / ".git");
    if (!git_ok({"clone", "-q", "--bare", "--no-local", origin().string(), (project / ".git").string()})) return false;
    if (!git_ok({"-C", project.string(), "config", "core.bare", "false"})) return false;
    zelk::fsutil::atomic_write(repo_->repo_dir() / zelk::layout::kBridgeFile, bridge_after_import_);
    return true;
  }

 private:
  explicit ExportHistory(int files) : files_(files) {
    const fs::path project = dir_.path() / "project";
    ok_ = make_origin() && git_ok({"clone", "-q", "--no-local", origin().string(), project.string()});
    if (!ok_) return;
    repo_ = zelk::Repository::init(project);
    zelk::bridge::bridge_import(*repo_, std::nullopt, {"zelk-bridge", zelk::seal::AgentType::Agent});
    bridge_after_import_ = zelk::fsutil::read_file(repo_->repo_dir() / zelk::layout::kBridgeFile);
    make_seals();
  }

  bool make_origin() {
    const fs::path root = origin();
    for (int i = 0; i < files_; ++i) write_file(root, i, 0);
    return git_ok({"init", "-q", "-b", "main", root.string()}) && git_ok({"-C", root.string(), "add", "-A"}) &&
           git_ok({"-C", root.string(), "-c", "user.name=bench", "-c", "user.email=bench@example.invalid", "commit",
                   "-q", "-m", "generated tree"});
  }

  void make_seals() {
    const std::optional<std::string> head = repo_->read_head();
    zelk::index::Index tree{repo_->load_tree_index(repo_->load_seal(*head).tree)};
    zelk::bench::HistoryWriter history(*repo_, head);
    for (int s = 1; s <= kSeals; ++s) {
      std::vector<zelk::seal::FileChange> changes;
      for (const int i : changed_by(s, files_)) {
        const std::string content = file_content(i, s);
        const std::string id = history.object(content);
        changes.push_back({file_path(i), zelk::seal::ChangeType::Modified, tree.entries.at(file_path(i)).hash, id});
        tree.upsert(file_path(i), id, content.size());
      }
      history.seal(tree, std::move(changes), fmt::format("seal {}", s));
    }
  }

  int files_;
  ScratchDir dir_;
  bool ok_ = false;
  std::unique_ptr<zelk::Repository> repo_;
  std::string bridge_after_import_;
};

void BM_ExportZelk(benchmark::State& state, int files) {
  const ExportHistory& history = ExportHistory::get(files);
  if (!history.ok()) {
    state.SkipWithError("could not build the history");
    return;
  }
  std::uint64_t exported = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool reset = history.reset_zelk();
    state.ResumeTiming();
    if (!reset) {
      state.SkipWithError("could not reset the git repository");
      return;
    }
    exported = zelk::bridge::bridge_export(history.repo(), std::nullopt).seals_exported;
  }
  state.counters["commits"] = static_cast<double>(exported);
}

void BM_ExportGit(benchmark::State& state, int files) {
  const ExportHistory& history = ExportHistory::get(files);
  if (!history.ok()) {
    state.SkipWithError("could not build the history");
    return;
  }
  const ScratchDir scratch;
  const std::string loop = (scratch.path() / "loop").string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(loop);
    const bool cloned = git_ok({"clone", "-q", "--no-local", history.origin().string(), loop});
    state.ResumeTiming();
    if (!cloned) {
      state.SkipWithError("could not clone");
      return;
    }
    for (int s = 1; s <= kSeals; ++s) {
      std::vector<std::string> add = {"-C", loop, "add", "--"};
      for (const int i : changed_by(s, files)) {
        write_file(loop, i, s);
        add.push_back(file_path(i));
      }
      if (!git_ok(add) || !git_ok({"-C", loop, "-c", "user.name=bench-agent", "-c",
                                   "user.email=bench-agent@example.invalid", "commit", "-q", "-m",
                                   fmt::format("seal {}", s)})) {
        state.SkipWithError("git add or commit failed");
        return;
      }
    }
  }
  state.counters["commits"] = kSeals;
}

}  // namespace

BENCHMARK_CAPTURE(BM_ExportZelk, files_1k, 1'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_ExportGit, files_1k, 1'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_ExportZelk, files_10k, 10'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_ExportGit, files_10k, 10'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
