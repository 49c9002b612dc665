// Seal files: one pretty JSON file per seal, `<seals dir>/<id>.json`,
// written once and never replaced. The store reads, writes and resolves
// them for any seals directory (a repository's `.zelk/seals`, or a
// remote's `seals/`); it keeps no state and takes no lock, which is safe
// because a seal file appears whole and never changes.
//
// A remote's seal files could have been written by anyone who can reach
// the remote, so a store of received seals loads a seal only from a regular
// file within the received-seal cap (transfer::read_received) and only when
// it is the seal its name says (check_received). Its ids are digests over the parent id,
// so a walk through such a store cannot loop either.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/fsutil.hpp"

namespace zelk::seal {
struct Seal;
}

namespace zelk::seal_store {

// Who wrote a seals directory's files: this repository, or a remote.
enum class Origin { Own, Received };

// Whether `name` is exactly a seal file's name: a full seal id and ".json".
bool is_seal_file_name(std::string_view name);

// The checks a seal file received from a remote passes before it is kept or
// followed: the bytes parse as a seal whose stated and recomputed ids are
// `id` and whose content and chain hashes verify. Returns the seal;
// InvalidRemote saying what is wrong with it.
seal::Seal check_received(std::string_view id, std::string_view bytes);

// The seal in a file this repository wrote, `bytes` of seal `id`: Json
// naming the seal ("seal <id>: ...") so that one damaged file among
// thousands is found.
seal::Seal parse_stored(std::string_view id, std::string_view bytes);

class SealStore {
 public:
  explicit SealStore(std::filesystem::path seals_dir, Origin origin = Origin::Own);
  // The store of a repository: `<repo_dir>/seals`, refused (Io naming it)
  // when a link or anything but a directory is in its place.
  static SealStore of_repository(const std::filesystem::path& repo_dir);
  // The received seals of a directory remote: `<remote_dir>/seals`.
  static SealStore of_remote(const std::filesystem::path& remote_dir);

  const std::filesystem::path& dir() const { return dir_; }
  // `<dir>/<id>.json`; `id` must be a full seal id (checked by callers).
  std::filesystem::path file(std::string_view id) const;

  // The seal of exactly `id`. ObjectNotFound(id) when `id` is not a full
  // seal id or no file is there; Io; Json naming the seal ("seal <id>: ...")
  // so that one damaged file among thousands is found. A received store
  // finds no file where a regular one is not, and fails with check_received's
  // InvalidRemote for a seal that is not what its name says. With
  // `metadata`, a seal of this repository's own store also gives the
  // metadata of the file it was read from, taken on the open file.
  seal::Seal load(std::string_view id, struct stat* metadata = nullptr) const;
  // For loading many seals: the store's directory opened once (without
  // following a link; an invalid descriptor when it cannot be opened), and
  // load() of a seal by its file's name in that directory, which spares
  // the system resolving the whole path again for each file. The results
  // and errors are load()'s; a store of received seals loads as load().
  fsutil::UniqueFd open_dir() const;
  seal::Seal load_in(int dir_fd, std::string_view id, struct stat* metadata = nullptr) const;
  // Writes the seal's pretty JSON once. InvalidInput for a malformed id;
  // SealExists when anything is at its path; atomic_write's Io.
  void save(const seal::Seal& seal) const;
  // The full id a query names: a full id whose file exists, else the one
  // seal whose id starts with the (hex) query. SealNotFound(query); Other
  // "ambiguous seal ID '<query>' matches <n> seals"; Io.
  std::string resolve(std::string_view query) const;
  // The ids of the seal files starting with `prefix`, sorted; temporary
  // files and names that are not full ids are passed over. A seal file that
  // is no regular file (a link, a FIFO) is Io naming it: it is there, so no
  // caller may decide as if it were not. A missing directory lists as
  // empty.
  std::vector<std::string> ids(std::string_view prefix = {}) const;

 private:
  std::filesystem::path dir_;
  Origin origin_;
};

}  // namespace zelk::seal_store
