// One-call project setup: the repository, its ignore file, the agent tools
// in use, and the git HEAD imported as the baseline. Git never fails an
// installation: whatever happened with it is reported in the result.
#include "core/repo/install.hpp"

#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/ops/bridge.hpp"
#include "core/repo/bridge.hpp"
#include "core/store/agent.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/git.hpp"
#include "core/ops/hooks.hpp"
#include "core/base/ids.hpp"
#include "core/ops/install.hpp"
#include "core/store/layout.hpp"
#include "core/store/remote_state.hpp"
#include "core/repo/repo.hpp"
#include "core/store/agent.hpp"
#include "core/store/seal.hpp"
#include "core/base/text.hpp"
#include "core/worktree/ignore_file.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;

std::string shown_root(const fs::path& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  return text::lossy_utf8((ec ? path : canonical).native());
}

// What git says about the repository at or above `path`; none when there
// is none or it cannot be opened.
std::optional<install::GitStateSnapshot> read_snapshot(const fs::path& path) {
  const std::optional<git::RepoPtr> found = git::discover(path);
  if (!found) return std::nullopt;
  git_repository* repo = found->get();
  install::GitStateSnapshot snapshot;
  snapshot.branch = git::head_branch(repo);
  snapshot.head = git::head_commit_id(repo);
  if (snapshot.head) snapshot.head_short = ids::short_id(*snapshot.head);
  snapshot.dirty_count = git::dirty_count(repo);
  snapshot.dirty = snapshot.dirty_count != 0;
  return snapshot;
}

// Imports HEAD as the bridge agent; a failure is reported, not raised.
// `previous` is the commit imported last, when the head moved from it.
void import_head(const Repository& repo, install::InitResult& result, const std::optional<std::string>& previous) {
  try {
    const bridge::ImportResult imported =
        bridge::bridge_import(repo, std::nullopt,
                              seal::AgentIdentity{std::string(agent::kBridgeAgent), seal::AgentType::Agent});
    result.git_imported = true;
    result.reimported = previous.has_value();
    result.imported_seal_id = imported.seal_id;
    result.imported_files = imported.files_imported;
  } catch (const ZelkError& err) {
    result.import_error = err.display();
    result.import_skipped_reason =
        previous ? fmt::format("re-import failed (prev: {}): {}", ids::short_id(*previous), err.display())
                 : fmt::format("import failed: {}", err.display());
  }
}

// Imports unless the bridge already holds the current head.
void sync_with_git(const Repository& repo, const install::GitStateSnapshot& snapshot, install::InitResult& result) {
  const remote_state::BridgeState state = remote_state::load_bridge_state(repo.repo_dir());
  const std::optional<std::string>& last = state.last_imported_git_commit;
  if (!last) return import_head(repo, result, std::nullopt);
  if (!snapshot.head) {
    result.import_skipped_reason =
        fmt::format("previous import from {} but cannot resolve current HEAD", ids::short_id(*last));
    return;
  }
  if (*last == *snapshot.head) {
    result.already_imported = true;
    result.import_skipped_reason = fmt::format("already synced at {}", ids::short_id(*last));
    result.imported_seal_id = state.last_imported_seal_id;
    return;
  }
  import_head(repo, result, last);
}

std::uint64_t tracked_files(const Repository& repo) {
  try {
    return repo.load_index().entries.size();
  } catch (const ZelkError&) {
    return 0;  // a count for the report: an unreadable index tracks nothing it could name
  }
}

}  // namespace

namespace install {

InitResult init_project(const fs::path& given) {
  // Every step reads "" as the current directory, as opening does, or the
  // ignore file and the import would look for a directory named "".
  const fs::path path = layout::project_dir(given);
  install::InitResult result;
  result.repo_root = shown_root(path);
  // Without a version record `.zelk` is missing, an initialization that a
  // killed install left unfinished (init takes it over), or an old layout
  // (init refuses it and opening migrates it).
  if (!fsutil::path_occupied(path / layout::kRepoDir / layout::kVersionFile)) {
    try {
      Repository::init(path);
      result.initialized = true;
    } catch (const ZelkError& e) {
      if (e.kind() != ErrorKind::AlreadyInitialized) throw;
    }
  }
  const std::unique_ptr<Repository> repo = Repository::open(path);
  result.zelkignore_created = ignore_file::create_zelkignore(path);
  result.frameworks_detected = hooks::detect_frameworks(path);

  result.git = read_snapshot(path);
  if (result.git) {
    result.git_detected = true;
    sync_with_git(*repo, *result.git, result);
  }
  result.tracked_files = tracked_files(*repo);
  return result;
}

}  // namespace install
}  // namespace zelk
