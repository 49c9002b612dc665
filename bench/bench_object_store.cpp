// The object store on a generated corpus of 10,000 files of mixed sizes
// (1 KiB to 1 MiB, mostly small, text-like with some binary stretches, fixed
// seed): storing them (read, SHA-256, zstd at the default level, publish),
// retrieving them, and git writing the same files as loose objects
// (`git hash-object -w --stdin-paths` in a fresh repository) as the peer.
// Throughput is counted in content bytes, so the rates compare directly.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/fsutil.hpp"
#include "core/base/hash.hpp"
#include "core/store/object.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileCount = 10'000;
constexpr double kMinSize = 1024;
constexpr double kMaxSize = 1024 * 1024;
constexpr std::uint64_t kSeed = 0x5eed'0b1e;
constexpr std::size_t kPoolSize = 8 * 1024 * 1024;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zelk-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Source-code-like lines of common words: compresses a few times over, the
// way tracked text does.
std::string text_pool(std::mt19937_64& rng) {
  static const char* const kWords[] = {
      "return", "const", "struct", "if", "else", "for", "while", "auto", "std::string", "value", "index",
      "result", "error", "path", "file", "size", "data", "the", "and", "of", "to", "in", "is", "with",
      "agent", "seal", "spec", "object", "hash", "tree", "=", "==", "{", "}", "(", ")", ";", "0", "1",
      "nullptr", "true", "false", "self", "def", "import", "package", "func", "let", "mut", "impl"};
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> indent(0, 4), words_per_line(2, 12), number(0, 99'999);
  std::string out;
  out.reserve(kPoolSize + 256);
  while (out.size() < kPoolSize) {
    out.append(2 * static_cast<std::size_t>(indent(rng)), ' ');
    for (int w = words_per_line(rng); w > 0; --w) {
      out += kWords[word(rng)];
      out += w % 5 == 0 ? std::to_string(number(rng)) + " " : " ";
    }
    out += '\n';
  }
  out.resize(kPoolSize);
  return out;
}

std::string binary_pool(std::mt19937_64& rng) {
  std::string out(kPoolSize, '\0');
  for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

// One file: a line naming it (so no two files are the same object), then
// stretches copied from the pools, mostly text.
std::string file_contents(std::size_t index, std::size_t size, const std::string& text, const std::string& binary,
                          std::mt19937_64& rng) {
  std::uniform_int_distribution<std::size_t> stretch(256, 32 * 1024), offset(0, kPoolSize - 32 * 1024);
  std::bernoulli_distribution is_binary(0.15);
  std::string out = "file " + std::to_string(index) + "\n";
  while (out.size() < size) {
    const std::string& pool = is_binary(rng) ? binary : text;
    out.append(pool, offset(rng), std::min(stretch(rng), size - out.size()));
  }
  out.resize(size);
  return out;
}

// The corpus, written once per process and shared by every benchmark.
class Corpus {
 public:
  static const Corpus& get() {
    static const Corpus corpus;
    return corpus;
  }

  const std::vector<fs::path>& files() const { return files_; }
  std::int64_t total_bytes() const { return total_bytes_; }
  // One path per line, for git's --stdin-paths.
  const fs::path& path_list() const { return path_list_; }

 private:
  Corpus() {
    std::mt19937_64 rng(kSeed);
    const std::string text = text_pool(rng);
    const std::string binary = binary_pool(rng);
    // Most tracked files are small and a few are large: the size's
    // logarithm is skewed towards the low end (median about 2.4 KiB, mean
    // about 56 KiB).
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::ofstream list(path_list_ = dir_.path() / "paths.txt");
    for (std::size_t i = 0; i < kFileCount; ++i) {
      const auto size = static_cast<std::size_t>(kMinSize * std::pow(kMaxSize / kMinSize, std::pow(unit(rng), 3)));
      const fs::path dir = dir_.path() / "files" / std::to_string(i % 100);
      fs::create_directories(dir);
      files_.push_back(dir / ("f" + std::to_string(i)));
      std::ofstream(files_.back(), std::ios::binary) << file_contents(i, size, text, binary, rng);
      list << files_.back().string() << '\n';
      total_bytes_ += static_cast<std::int64_t>(size);
    }
    // Write-back of the corpus must not run during the measurements.
    ::sync();
  }

  TempDir dir_;
  fs::path path_list_;
  std::vector<fs::path> files_;
  std::int64_t total_bytes_ = 0;
};

// A directory emptied (and prepared) before each iteration, outside the
// timing.
class FreshDir {
 public:
  const fs::path& renew(benchmark::State& state, const std::function<void(const fs::path&)>& prepare = {}) {
    state.PauseTiming();
    fs::remove_all(path_);
    fs::create_directory(path_);
    if (prepare) prepare(path_);
    ::sync();
    state.ResumeTiming();
    return path_;
  }

 private:
  TempDir root_;
  fs::path path_ = root_.path() / "d";
};

void BM_ObjectStoreStore(benchmark::State& state) {
  const Corpus& corpus = Corpus::get();
  FreshDir objects;
  for (auto _ : state) {
    const zelk::object::ObjectStore store(objects.renew(state));
    for (const fs::path& file : corpus.files()) benchmark::DoNotOptimize(store.store(zelk::fsutil::read_file(file)));
  }
  state.SetBytesProcessed(state.iterations() * corpus.total_bytes());
}

void BM_ObjectStoreRetrieve(benchmark::State& state) {
  const Corpus& corpus = Corpus::get();
  TempDir objects;
  const zelk::object::ObjectStore store(objects.path());
  // The same files store() writes, laid down without its per-object sync:
  // only reading is measured here.
  std::vector<std::string> ids;
  for (const fs::path& file : corpus.files()) {
    const std::string content = zelk::fsutil::read_file(file);
    ids.push_back(zelk::hash::hash_bytes(content));
    const fs::path path = store.object_path(ids.back());
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << zelk::object::compress_object(content, store.compression_level());
  }
  ::sync();
  for (auto _ : state) {
    for (const std::string& id : ids) benchmark::DoNotOptimize(store.retrieve(id));
  }
  state.SetBytesProcessed(state.iterations() * corpus.total_bytes());
}

// `git hash-object -w --stdin-paths` into a fresh repository with git's
// defaults, which leave loose objects unsynced (zelk syncs every object
// before publishing it, so this comparison leans towards git).
void BM_GitHashObject(benchmark::State& state) {
  const Corpus& corpus = Corpus::get();
  FreshDir repo;
  // Git's defaults, whatever the machine's configuration says.
  const std::string git = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git";
  const auto init = [&](const fs::path& dir) {
    if (std::system((git + " init -q '" + dir.string() + "'").c_str()) != 0) state.SkipWithError("git init failed");
  };
  for (auto _ : state) {
    const fs::path& dir = repo.renew(state, init);
    const std::string command = git + " -C '" + dir.string() + "' hash-object -w --stdin-paths < '" +
                                corpus.path_list().string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) state.SkipWithError("git hash-object failed");
  }
  state.SetBytesProcessed(state.iterations() * corpus.total_bytes());
}

// Each iteration handles the whole corpus (about 570 MB).
BENCHMARK(BM_ObjectStoreStore)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectStoreRetrieve)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitHashObject)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
