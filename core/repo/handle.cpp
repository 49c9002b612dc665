// Opening and initialization of a repository, and the working state.
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/crashpoint.hpp"
#include "core/store/agent.hpp"
#include "core/base/crypto.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/store/errors.hpp"
#include "core/store/gc_config.hpp"
#include "core/store/history.hpp"
#include "core/store/keystore.hpp"
#include "core/store/layout.hpp"
#include "core/base/lock.hpp"
#include "core/store/migrate.hpp"
#include "core/store/security.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/write_lock.hpp"
#include "core/repo/seal_writer.hpp"
#include "core/base/time.hpp"
#include "core/store/version.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using version::RepoVersion;

// True when `.zelk` holds nothing but (at most) the lock file.
bool holds_only_the_lock(const fs::path& repo_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(repo_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != lock::kRepoLockName) return false;
  }
  return !ec;
}

// Initialization takes the lock before its first write, lays out
// `workspaces/` first and writes `version.toml` last; no layout older than
// the version file had workspaces. So a `.zelk` without `version.toml` that
// has `workspaces/`, or nothing but the lock file, is an initialization
// that never finished, while an old schema-0 layout has neither.
bool abandoned_initialization(const fs::path& repo_dir) {
  if (fsutil::path_occupied(repo_dir / layout::kVersionFile)) return false;
  return fsutil::path_occupied(repo_dir / layout::kWorkspacesDir) || holds_only_the_lock(repo_dir);
}

void refuse_unfinished_init(const fs::path& repo_dir) {
  if (!abandoned_initialization(repo_dir)) return;
  throw ZelkError(ErrorKind::Other,
                  "incomplete repository: .zelk/ has no version.toml because `zelk init` did not finish "
                  "\u2014 run `zelk init` again");
}

// Brings the layout to the current schema and records this opening; the
// caller holds the write lock.
void settle_version_held(const fs::path& repo_dir) {
  const std::optional<RepoVersion> recorded = RepoVersion::load(repo_dir);
  if (!recorded) refuse_unfinished_init(repo_dir);
  const std::uint32_t schema = recorded ? recorded->schema_version : 0;
  if (schema > version::kCurrentSchema) {
    throw ZelkError(ErrorKind::Other,
                    fmt::format("this repo uses schema version {}, but this binary only supports up to {} "
                                "\u2014 please update zelk",
                                schema, version::kCurrentSchema));
  }
  migrate::migrate(repo_dir, schema, version::kCurrentSchema);
  RepoVersion record = RepoVersion::load(repo_dir).value_or(RepoVersion::create());
  record.last_opened_by = version::kToolVersion;
  record.last_opened_at = Timestamp::now();
  RepoVersion::save(record, repo_dir);
}

// Under the write lock, so that two openers never interleave.
void settle_version(const fs::path& repo_dir) {
  repo::with_write_lock(repo_dir, [&] { settle_version_held(repo_dir); });
}

// An unreadable or invalid configuration must not keep a repository from
// opening: the built-in storage settings apply then, the doctor's gc_config
// check names the fault, and collection, which loads it again, fails on it.
gc::StorageConfig storage_config(const fs::path& repo_dir) {
  try {
    return gc::GcConfig::load(repo_dir).storage;
  } catch (const ZelkError&) {
    return gc::StorageConfig::defaults();
  }
}

void remove_entry(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) throw ZelkError::io(ec);
  crashpoint::reach("init.removed", path.native());
}

// Empties `.zelk` except for the lock file its caller holds. `workspaces/`
// goes last: as long as anything else is left it still marks the directory
// as abandoned, so a kill in the middle leaves one the next init takes over.
void clear_repo_dir(const fs::path& repo_dir) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(repo_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (name != lock::kRepoLockName && name != layout::kWorkspacesDir) entries.push_back(it->path());
  }
  if (ec) throw ZelkError::io(ec);
  for (const fs::path& entry : entries) remove_entry(entry);
  if (fsutil::path_occupied(repo_dir / layout::kWorkspacesDir)) remove_entry(repo_dir / layout::kWorkspacesDir);
}

// Removes what a failed initialization created: the `.zelk` it laid out
// and the project directories it had to make (only while they are empty,
// so nothing anyone else put there is lost).
class InitRollback {
 public:
  explicit InitRollback(const fs::path& repo_dir) : repo_dir_(repo_dir) {
    for (fs::path dir = repo_dir.parent_path(); !dir.empty() && !fsutil::path_occupied(dir); dir = dir.parent_path()) {
      created_parents_.push_back(dir);
      if (dir == dir.parent_path()) break;
    }
  }
  InitRollback(const InitRollback&) = delete;
  InitRollback& operator=(const InitRollback&) = delete;

  ~InitRollback() { undo(); }

  // Removes what was made, once, unless dismissed.
  void undo() noexcept {
    if (!armed_) return;
    armed_ = false;
    if (claimed_) remove_claimed();
    std::error_code ignored;
    for (const fs::path& dir : created_parents_) fs::remove(dir, ignored);
  }

  // From here on `.zelk` is this initialization's: the caller holds the
  // lock and found it fresh or abandoned.
  void claimed() { claimed_ = true; }
  void dismiss() { armed_ = false; }

 private:
  // In the order a takeover clears, so that a kill on the way leaves a
  // directory the next init recognizes; the lock file and `.zelk` last.
  void remove_claimed() const {
    try {
      clear_repo_dir(repo_dir_);
    } catch (...) {
      // Nothing may escape a rollback: what cannot be cleared in order goes
      // below, or stays.
    }
    std::error_code ignored;
    fs::remove_all(repo_dir_, ignored);
  }

  fs::path repo_dir_;
  std::vector<fs::path> created_parents_;  // deepest first
  bool claimed_ = false;
  bool armed_ = true;
};

// Creates `.zelk` with an exclusive mkdir, or finds the directory that is
// there. Returns whether this call created it; anything but a directory at
// the path is AlreadyInitialized.
bool claim_repo_dir(const fs::path& repo_dir) {
  if (const fs::path project = repo_dir.parent_path(); !project.empty()) layout::create_directories(project);
  if (::mkdir(repo_dir.c_str(), 0777) == 0) {
    crashpoint::reach("init.created", repo_dir.native());
    return true;
  }
  if (errno != EEXIST) throw ZelkError::from_errno(errno);
  if (!fsutil::is_plain_directory(repo_dir)) throw ZelkError(ErrorKind::AlreadyInitialized);
  return false;
}

// The repository lock, waited for without a timeout: a live initializer
// holds it until `version.toml` is written. Empty when `.zelk` vanished
// meanwhile (a failed initialization removed it), so the caller starts over.
fsutil::UniqueFd lock_for_init(const fs::path& repo_dir) {
  try {
    return fsutil::open_locked(repo_dir / lock::kRepoLockName, O_WRONLY | O_CREAT, LOCK_EX);
  } catch (const ZelkError& e) {
    if (e.io_code() == std::errc::no_such_file_or_directory && !fsutil::path_occupied(repo_dir)) return {};
    throw;
  }
}

// Everything a new repository starts with: `workspaces/` first, so that an
// unfinished initialization is recognizable from its first write on, and
// `version.toml` last, which makes the repository complete.
void lay_out(const fs::path& repo_dir) {
  const fs::path main = layout::workspace_dir(repo_dir, layout::kMainWorkspace);
  layout::create_directories(main / layout::kSpecHeadsDir);
  for (const std::string_view dir :
       {layout::kObjectsDir, layout::kSealsDir, layout::kSpecsDir, layout::kKeysDir, layout::kAgentsDir}) {
    layout::create_directories(repo_dir / dir);
  }
  fsutil::write_new_file(main / layout::kHeadFile, "", 0666);

  const keystore::KeyStore keys(repo_dir / layout::kKeysDir);
  keys.ensure_master_key();
  const crypto::SigningKey convergence_key = crypto::generate_keypair();
  keys.store_agent_key(agent::kConvergenceAgent, convergence_key, convergence_key.verifying_key());

  index::Index{}.save(main / layout::kIndexFile);
  RepoVersion::save(RepoVersion::create(), repo_dir);
}

// Lays out `.zelk` under the repository lock when it is fresh or an
// abandoned initialization. Returns false when `.zelk` vanished before the
// lock was had.
bool initialize_locked(const fs::path& repo_dir, bool created, InitRollback& rollback) {
  // A finished repository stays finished: no need to wait for its lock.
  const fs::path version_file = repo_dir / layout::kVersionFile;
  if (fsutil::path_occupied(version_file)) throw ZelkError(ErrorKind::AlreadyInitialized);
  const fsutil::UniqueFd lock = lock_for_init(repo_dir);
  if (!lock) return false;
  if (fsutil::path_occupied(version_file) || (!created && !abandoned_initialization(repo_dir))) {
    throw ZelkError(ErrorKind::AlreadyInitialized);
  }
  rollback.claimed();
  try {
    clear_repo_dir(repo_dir);
    lay_out(repo_dir);
  } catch (...) {
    // Undone while the lock is still held, so that no other initializer
    // sees the layout half removed.
    rollback.undo();
    throw;
  }
  rollback.dismiss();
  return true;
}

// Records every object the store refuses as a decompression bomb as a
// critical security event. The refusal matters more than its record: a log
// that cannot be written must not turn a detected attack into a different
// failure.
object::BombObserver bomb_recorder(const fs::path& repo_dir) {
  return [repo_dir](std::string_view id, std::uint64_t limit) {
    security::record_quietly([&] { security::SecurityEventLogger(repo_dir).emit_decompression_bomb(id, limit); });
  };
}

}  // namespace

Repository::Repository(fs::path root, object::ObjectStore objects, settings::ZelkSettings settings)
    : root_(std::move(root)),
      repo_dir_(layout::repo_dir(root_)),
      objects_(std::move(objects)),
      settings_(std::move(settings)),
      workspace_(layout::kMainWorkspace),
      enforce_scope_(settings_.enforce_scope.value_or(false)) {}

std::unique_ptr<Repository> Repository::open(const fs::path& given) {
  const fs::path path = layout::project_dir(given);
  fsutil::check_no_nul(path);
  const fs::path repo_dir = layout::repo_dir(path);
  struct stat st {};
  if (::stat(repo_dir.c_str(), &st) != 0) throw errors::not_a_repository();
  settle_version(repo_dir);

  const gc::StorageConfig storage = storage_config(repo_dir);
  object::ObjectStore objects(repo_dir / layout::kObjectsDir, storage.max_object_size_bytes,
                              storage.object_store_level(), bomb_recorder(repo_dir),
                              object::ObjectStore::Links::Refused);
  // The constructor is private: only open() builds a handle.
  return std::unique_ptr<Repository>(
      new Repository(path, std::move(objects), settings::ZelkSettings::load(repo_dir)));
}

std::unique_ptr<Repository> Repository::init(const fs::path& given) {
  const fs::path path = layout::project_dir(given);
  fsutil::check_no_nul(path);
  const fs::path repo_dir = layout::repo_dir(path);
  InitRollback rollback(repo_dir);
  // Starts over when `.zelk` vanished while this call waited for the lock.
  while (!initialize_locked(repo_dir, claim_repo_dir(repo_dir), rollback)) continue;
  return open(path);
}

fs::path Repository::workspace_dir() const {
  return layout::store_dir(repo_dir_, fs::path(layout::kWorkspacesDir) / workspace_);
}

index::Index Repository::load_index() const { return index::Index::load(workspace_dir() / layout::kIndexFile); }

state::WorkingState Repository::state() const {
  const index::Index index = load_index();
  history::History view = history();
  std::future<seal_writer::ApartFromHead> apart = seal_writer::apart_from_head_beside(view, index, read_head());
  state::WorkingState found = seal_writer::working_state(*this, index);
  seal_writer::count_from_head(found.changes, index.entries, apart.get());
  return found;
}

std::optional<std::string> Repository::last_context_head() const {
  const std::lock_guard guard(context_head_mutex_);
  return context_head_;
}

void Repository::record_context_head(std::optional<std::string> seal_id) const {
  const std::lock_guard guard(context_head_mutex_);
  context_head_ = std::move(seal_id);
}

void Repository::clear_context_head() const {
  const std::lock_guard guard(context_head_mutex_);
  context_head_.reset();
}

}  // namespace zelk
