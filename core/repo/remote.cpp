// Directory remotes: the remotes file, the making and checking of a remote
// directory, and remote status. Push and pull are in remote_sync.cpp.
#include "core/repo/remote.hpp"

#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"
#include "core/base/json.hpp"
#include "core/base/lock.hpp"
#include "core/base/text.hpp"
#include "core/ops/remote.hpp"
#include "core/repo/history.hpp"
#include "core/repo/remote_dir.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/write_lock.hpp"
#include "core/store/layout.hpp"
#include "core/store/remote_state.hpp"
#include "core/store/security.hpp"
#include "core/store/history.hpp"
#include "core/store/seal_store.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using remote_state::RemoteConfig;

// The directories of a remote's layout.
constexpr std::string_view kRemoteDirs[] = {layout::kObjectsDir, layout::kSealsDir, layout::kSpecsDir,
                                            layout::kSpecHeadsDir};

// A directory at `path`, a link to one included.
bool is_directory_followed(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

// The number of seal files the remote holds; 0 when they cannot be listed.
std::uint64_t count_seals_in_dir(const seal_store::SealStore& seals) {
  try {
    return seals.ids().size();
  } catch (const ZelkError&) {
    return 0;
  }
}

}  // namespace

namespace remote_dir {

Located locate(const Repository& repo, std::string_view name) {
  remote_state::check_remote_name(name);
  const RemoteConfig config = remote::load_config(repo);
  const auto found = config.remotes.find(std::string(name));
  if (found == config.remotes.end()) throw ZelkError(ErrorKind::RemoteNotFound, std::string(name));
  const fs::path configured = found->second.path;
  fsutil::check_no_nul(configured);
  // A relative path names a place beside the project, wherever the process runs.
  Located remote{std::string(name), found->second.path,
                 configured.is_absolute() ? configured : repo.root() / configured};
  remote::validate_remote(remote.path);
  guarded(repo, remote, [&] { check_layout(remote.path); });
  return remote;
}

void check_layout(const fs::path& remote) {
  for (const std::string_view dir : kRemoteDirs) {
    if (fsutil::path_occupied(remote / dir) && !fsutil::is_plain_directory(remote / dir)) {
      throw ZelkError(ErrorKind::InvalidRemote, fmt::format("{} is not a directory", dir));
    }
  }
  for (const std::string_view file : {layout::kHeadFile, lock::kRemoteLockName, layout::kSealLinksFile}) {
    if (fsutil::path_occupied(remote / file) && !fsutil::is_plain_file(remote / file)) {
      throw ZelkError(ErrorKind::InvalidRemote, fmt::format("{} is not a regular file", file));
    }
  }
}

ZelkError invalid(const fs::path& remote, std::string_view reason) {
  return ZelkError(ErrorKind::InvalidRemote, fmt::format("{} ({})", remote.string(), reason));
}

std::optional<std::string> read_head_file(const fs::path& file) {
  // A head that is there but cannot be read is no empty one: a push would
  // write over it, and a remote_init take the directory over.
  const std::optional<fsutil::RegularFile> content = fsutil::read_if_present(file);
  if (!content) return std::nullopt;
  const std::string_view head = text::trim(content->bytes);
  if (head.empty()) return std::nullopt;
  if (!ids::is_full_seal_id(head)) {
    throw ZelkError(ErrorKind::InvalidRemote,
                    fmt::format("{} does not hold a seal id", file.filename().string()));
  }
  return std::string(head);
}

std::map<std::string, std::optional<std::string>> read_spec_heads(const fs::path& heads_dir) {
  std::map<std::string, std::optional<std::string>> heads;
  for (const std::string& name : fsutil::list_entries(heads_dir).files) {
    try {
      ids::check_path_component(name);
    } catch (const ZelkError&) {
      throw ZelkError(ErrorKind::InvalidRemote, fmt::format("spec head name {:?} is not a spec id", name));
    }
    heads.emplace(name, read_head_file(heads_dir / name));
  }
  return heads;
}

ZelkError refusal(const Repository& repo, const Located& remote, const ZelkError& reason) {
  // The refusal stands whether or not the log could take it.
  security::record_quietly([&] {
    security::SecurityEventLogger(repo.repo_dir()).emit_remote_content_refused(remote.configured, reason.text());
  });
  return invalid(remote.path, reason.text());
}

}  // namespace remote_dir

namespace remote {

void remote_init(const fs::path& path) {
  fsutil::check_no_nul(path);
  if (fsutil::path_occupied(path / layout::kObjectsDir) && fsutil::path_occupied(path / layout::kSealsDir)) {
    throw ZelkError(ErrorKind::AlreadyInitialized);
  }
  const fs::path head = path / layout::kHeadFile;
  // Taken over only from a half-made remote: a HEAD that is empty or holds
  // a seal id. Another's (a bare git repository's) is never emptied.
  try {
    remote_dir::check_layout(path);
    remote_dir::read_head_file(head);
  } catch (const ZelkError& err) {
    if (err.kind() != ErrorKind::InvalidRemote) throw;
    throw remote_dir::invalid(path, err.text());
  }
  // seals/ comes last: with objects/ it marks a made remote, so a run cut
  // short before it leaves a directory that the next run completes.
  for (const std::string_view dir : {layout::kObjectsDir, layout::kSpecsDir, layout::kSpecHeadsDir}) {
    layout::create_directories(path / dir);
  }
  if (!fsutil::path_occupied(head)) {
    fsutil::write_new_file(head, "", 0666);
  } else if (!fsutil::read_file(head).empty()) {
    fsutil::atomic_write(head, "");
  }
  layout::create_directories(path / layout::kSealsDir);
}

RemoteConfig load_config(const Repository& repo) { return remote_state::load_remote_config(repo.repo_dir()); }

void save_config(const Repository& repo, const RemoteConfig& config) {
  remote_state::save_remote_config(repo.repo_dir(), config);
}

// The remotes file is read, changed and rewritten whole: under the write
// lock, so that two processes adding or removing remotes at once keep both
// edits.
void remote_add(const Repository& repo, std::string_view name, std::string_view path) {
  remote_state::check_remote_name(name);
  fsutil::check_no_nul(path);
  repo::with_write_lock(repo, [&] {
    RemoteConfig config = load_config(repo);
    if (config.remotes.contains(std::string(name))) throw ZelkError(ErrorKind::RemoteExists, std::string(name));
    config.remotes.emplace(std::string(name), remote_state::RemoteEntry{std::string(path)});
    save_config(repo, config);
  });
}

void remote_remove(const Repository& repo, std::string_view name) {
  remote_state::check_remote_name(name);
  repo::with_write_lock(repo, [&] {
    RemoteConfig config = load_config(repo);
    if (config.remotes.erase(std::string(name)) == 0) throw ZelkError(ErrorKind::RemoteNotFound, std::string(name));
    save_config(repo, config);
  });
}

RemoteConfig remote_list(const Repository& repo) { return load_config(repo); }

RemoteStatus remote_status(const Repository& repo, std::string_view name) {
  const remote_dir::Located remote = remote_dir::locate(repo, name);
  RemoteStatus status{remote.name, remote.configured, repo.read_head(), std::nullopt, 0, 0};
  status.remote_head = remote_dir::guarded(
      repo, remote, [&] { return remote_dir::read_head_file(remote.path / layout::kHeadFile); });
  const seal_store::SealStore remote_seals = seal_store::SealStore::of_remote(remote.path);
  if (status.local_head && !status.remote_head) {
    try {
      status.ahead = history::log(repo).size();
    } catch (const ZelkError&) {
      // A local chain that cannot be read counts nothing ahead; the heads
      // in the status still show where each side is.
      status.ahead = 0;
    }
  } else if (!status.local_head && status.remote_head) {
    status.behind = count_seals_in_dir(remote_seals);
  } else if (status.local_head && status.remote_head && *status.local_head != *status.remote_head) {
    // Each side's links from its own spec records, as a push or pull reads
    // them; the remote's read first, so that a damaged remote is named as such.
    history::History local = repo.history();
    history::History received = remote_dir::remote_history(remote.path, repo.objects());
    remote_dir::guarded(repo, remote, [&] { return received.specs().size(); });
    // The remote's copy of the links is read as the walk first asks.
    const history::Apart apart = remote_dir::guarded(
        repo, remote, [&] { return history::count_apart({local, *status.local_head}, {received, *status.remote_head}); });
    status.ahead = apart.first_only;
    status.behind = apart.second_only;
  }
  return status;
}

void validate_remote(const fs::path& path) {
  if (!is_directory_followed(path / layout::kObjectsDir) || !is_directory_followed(path / layout::kSealsDir)) {
    throw ZelkError(ErrorKind::InvalidRemote, path.string());
  }
}

}  // namespace remote
}  // namespace zelk
