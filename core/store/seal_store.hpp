// Seal files: one pretty JSON file per seal, `<seals dir>/<id>.json`,
// written once and never replaced. The store reads, writes and resolves
// them for any seals directory (a repository's `.zelk/seals`, or a
// remote's `seals/`); it keeps no state and takes no lock, which is safe
// because a seal file appears whole and never changes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::seal {
struct Seal;
}

namespace zelk::seal_store {

class SealStore {
 public:
  explicit SealStore(std::filesystem::path seals_dir);
  // The store of a repository: `<repo_dir>/seals`.
  static SealStore of_repository(const std::filesystem::path& repo_dir);

  const std::filesystem::path& dir() const { return dir_; }
  // `<dir>/<id>.json`; `id` must be a full seal id (checked by callers).
  std::filesystem::path file(std::string_view id) const;

  // The seal of exactly `id`. ObjectNotFound(id) when `id` is not a full
  // seal id or no file is there; Io; Json naming the seal ("seal <id>: ...")
  // so that one damaged file among thousands is found.
  seal::Seal load(std::string_view id) const;
  // Writes the seal's pretty JSON once. InvalidInput for a malformed id;
  // SealExists when anything is at its path; atomic_write's Io.
  void save(const seal::Seal& seal) const;
  // The full id a query names: a full id whose file exists, else the one
  // seal whose id starts with the (hex) query. SealNotFound(query); Other
  // "ambiguous seal ID '<query>' matches <n> seals"; Io.
  std::string resolve(std::string_view query) const;
  // The ids of the seal files starting with `prefix`, sorted;
  // temporary files, links and names that are not full ids are passed over.
  // A missing directory lists as empty.
  std::vector<std::string> ids(std::string_view prefix = {}) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace zelk::seal_store
