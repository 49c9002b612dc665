// The open repository every operation runs on. Opening and initialization
// build it; each family of operations lives in its own source file here.
#pragma once

#include <filesystem>

namespace zelk {

class Repository {
 public:
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& repo_dir() const { return repo_dir_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path repo_dir_;
};

}  // namespace zelk
