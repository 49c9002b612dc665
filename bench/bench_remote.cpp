// Push to a directory remote against `git push` to a local bare repository
// holding nothing yet, on the same history: 1,000 seals (commits), each
// writing 10 files of 1 KB over a set of 2,000 paths, so 10,000 file
// objects (blobs) besides the trees. Then a push with nothing new, which
// must copy and rewrite nothing, against git's push with nothing new.
//
// zelk's time is `remote::push` (listing, copying, the one durable
// barrier, the head); git's is its whole `git push` (pack-objects on one
// side, index-pack on the other). Making the empty remote is not timed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench/fast_import.hpp"
#include "bench/history_writer.hpp"
#include "bench/measure.hpp"
#include "core/ops/remote.hpp"
#include "core/repo/remote.hpp"
#include "core/repo/repo.hpp"
#include "tests/core/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using zelk::testing::ScratchDir;

constexpr int kSeals = 1'000;
constexpr int kFilesPerSeal = 10;
constexpr int kPaths = 2'000;
constexpr std::size_t kFileBytes = 1'000;

std::string path_of(int seal, int file) { return fmt::format("d{}/f{}.txt", (seal * kFilesPerSeal + file) % kPaths / 100,
                                                             (seal * kFilesPerSeal + file) % kPaths); }

std::string content_of(int seal, int file) {
  std::string line = fmt::format("seal {} file {} value = compute(index, {});\n", seal, file, seal * file);
  std::string out;
  while (out.size() < kFileBytes) out += line;
  out.resize(kFileBytes);
  return out;
}

// The zelk side: the history, and a remote that already holds it.
class ZelkSide {
 public:
  static ZelkSide& get() {
    static ZelkSide side;
    return side;
  }
  const zelk::Repository& repo() const { return *repo_; }
  const fs::path& remotes() const { return remotes_.path(); }

 private:
  ZelkSide() : repo_(zelk::Repository::init(project_.path())) {
    zelk::bench::HistoryWriter writer(*repo_);
    zelk::index::Index index;
    for (int s = 0; s < kSeals; ++s) {
      std::vector<zelk::seal::FileChange> changes;
      for (int f = 0; f < kFilesPerSeal; ++f) {
        const std::string content = content_of(s, f);
        const std::string id = writer.object(content);
        index.upsert(path_of(s, f), id, content.size());
        changes.push_back({path_of(s, f), zelk::seal::ChangeType::Modified, std::nullopt, id});
      }
      writer.seal(index, std::move(changes), fmt::format("seal {}", s));
    }
    zelk::remote::remote_init(remotes_.path() / "full");
    zelk::remote::remote_add(*repo_, "full", (remotes_.path() / "full").string());
    zelk::remote::push(*repo_, "full");
  }

  ScratchDir project_;
  ScratchDir remotes_;
  std::unique_ptr<zelk::Repository> repo_;
};

// The git side: the same commits in one `git fast-import` run, and a bare
// repository that already holds them.
class GitSide {
 public:
  static const GitSide& get() {
    static GitSide side;
    return side;
  }
  std::string path() const { return (dir_.path() / "work").string(); }
  std::string full() const { return (dir_.path() / "full.git").string(); }
  bool ok() const { return ok_; }

 private:
  GitSide() {
    ok_ = zelk::bench::run_git({"init", "-q", "-b", "main", path()}).exit_status == 0 &&
          zelk::bench::run_git({"-C", path(), "config", "gc.auto", "0"}).exit_status == 0;
    zelk::bench::FastImport import(path());
    for (int s = 0; s < kSeals; ++s) {
      std::vector<std::pair<std::string, std::string>> files;
      for (int f = 0; f < kFilesPerSeal; ++f) files.emplace_back(path_of(s, f), content_of(s, f));
      import.commit(fmt::format("seal {}", s), 1'700'000'000 + s, files);
    }
    ok_ = ok_ && import.finish() && init_bare(full()) && push_to(full());
  }

 public:
  static bool init_bare(const std::string& dir) {
    return zelk::bench::run_git({"init", "-q", "--bare", dir}).exit_status == 0;
  }
  bool push_to(const std::string& dir) const {
    return zelk::bench::run_git({"-C", path(), "push", "-q", dir, "main"}).exit_status == 0;
  }

 private:
  ScratchDir dir_;
  bool ok_ = false;
};

void BM_PushZelk(benchmark::State& state, bool empty_remote) {
  const ZelkSide& side = ZelkSide::get();
  int round = 0;
  zelk::remote::PushResult result;
  for (auto _ : state) {
    std::string name = "full";
    if (empty_remote) {
      state.PauseTiming();
      name = fmt::format("empty{}", round++);
      const fs::path dir = side.remotes() / name;
      zelk::remote::remote_init(dir);
      zelk::remote::remote_add(side.repo(), name, dir.string());
      state.ResumeTiming();
    }
    result = zelk::remote::push(side.repo(), name);
    if (empty_remote) {
      state.PauseTiming();
      fs::remove_all(side.remotes() / name);
      zelk::remote::remote_remove(side.repo(), name);
      state.ResumeTiming();
    }
  }
  state.counters["objects"] = static_cast<double>(result.objects_pushed);
  state.counters["seals"] = static_cast<double>(result.seals_pushed);
}

void BM_PushGit(benchmark::State& state, bool empty_remote) {
  const GitSide& side = GitSide::get();
  if (!side.ok()) {
    state.SkipWithError("could not build the git history");
    return;
  }
  int round = 0;
  for (auto _ : state) {
    std::string target = side.full();
    if (empty_remote) {
      state.PauseTiming();
      target = fmt::format("{}/../empty{}.git", side.path(), round++);
      if (!GitSide::init_bare(target)) state.SkipWithError("git init --bare failed");
      state.ResumeTiming();
    }
    if (!side.push_to(target)) {
      state.SkipWithError("git push failed");
      return;
    }
    if (empty_remote) {
      state.PauseTiming();
      fs::remove_all(target);
      state.ResumeTiming();
    }
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_PushZelk, empty, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_PushGit, empty, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_PushZelk, noop, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PushGit, noop, false)->Unit(benchmark::kMillisecond)->UseRealTime();
