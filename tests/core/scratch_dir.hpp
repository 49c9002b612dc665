// A fresh temporary directory for one test, removed with everything in it
// when the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelk::testing {

// Each instance creates its own uniquely named directory under the system temporary directory and
// deletes it, with all contents, in its destructor.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp rewrites the trailing XXXXXX in place through the string's buffer, so path_ takes
    // the rewritten name; on failure the constructor throws and no object exists.
    std::string pattern = (std::filesystem::temp_directory_path() / "zelk-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Copying is deleted so two objects never remove the same directory.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` at `relative`, creating the parent directories.
  void write(const std::filesystem::path& relative, std::string_view bytes) const {
    const std::filesystem::path target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are on disk when write
    // returns; binary mode keeps them unchanged and an existing file is truncated.
    std::ofstream(target, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  std::string read(const std::filesystem::path& relative) const {
    std::ifstream in(path_ / relative, std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, not
    // an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  bool exists(const std::filesystem::path& relative) const { return std::filesystem::exists(path_ / relative); }

 private:
  std::filesystem::path path_;
};

}  // namespace zelk::testing
