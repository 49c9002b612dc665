// A git history written in one `git fast-import` run: the git side of the
// benchmarks that need thousands of commits made in seconds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zelk::bench {

class FastImport {
 public:
  // Starts the import into the (initialized) repository at `repo`.
  explicit FastImport(const std::string& repo)
      : pipe_(::popen(fmt::format("git -C '{}' fast-import --quiet", repo).c_str(), "w")) {}
  ~FastImport() { finish(); }
  FastImport(const FastImport&) = delete;
  FastImport& operator=(const FastImport&) = delete;

  // Commits `files` (path and content) on `main`, on top of the commit
  // before, with `message` at `seconds` after the epoch.
  void commit(const std::string& message, std::int64_t seconds,
              const std::vector<std::pair<std::string, std::string>>& files) {
    if (pipe_ == nullptr) return;
    ++commits_;
    std::string block = fmt::format("commit refs/heads/main\nmark :{}\ncommitter Bench <b@example.com> {} +0000\n"
                                    "data {}\n{}\n",
                                    commits_, seconds, message.size(), message);
    if (commits_ > 1) block += fmt::format("from :{}\n", commits_ - 1);
    for (const auto& [path, content] : files) {
      block += fmt::format("M 644 inline {}\ndata {}\n{}\n", path, content.size(), content);
    }
    std::fwrite(block.data(), 1, block.size(), pipe_);
  }

  // Ends the import; true when git started and reported success.
  bool finish() {
    if (pipe_ == nullptr) return false;
    const bool ok = ::pclose(pipe_) == 0;
    pipe_ = nullptr;
    return ok;
  }

 private:
  FILE* pipe_;
  std::int64_t commits_ = 0;
};

}  // namespace zelk::bench
