// The open repository every operation runs on: opening and initialization
// build it (handle.cpp), and it gives every operation the project's root,
// its object store, its settings, the workspace's index and working state,
// and the store's seals, heads, registrations and trees (heads.cpp).
//
// The operations themselves are free functions over the handle, one module
// per family, each with a header of its own in core/repo/: specs,
// proposals, sealing, history, diff, restore, verify, workspaces, tasks,
// finish, remote, bridge, install, storage and gc, beside the convergence
// families (converge, converge_all, converge_apply, ...), context and
// status. A write runs under repo::with_write_lock (write_lock.hpp).
//
// The handle holds no open file and no lock between operations: each
// operation reads again from disk what it needs. Only the settings, the
// scope switch and the object-store configuration are read once, at
// opening. The one value that changes afterwards is the context head, so
// every operation can run on a const (shared) handle.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/index.hpp"
#include "core/store/object.hpp"
#include "core/store/settings.hpp"
#include "core/worktree/state.hpp"

namespace zelk {

namespace seal {
struct Seal;
}
namespace history {
class History;
}
namespace agent {
struct RegisteredAgent;
}

class Repository {
 public:
  // Opens the repository whose `.zelk` is in `path`, kept as given (a
  // relative path stays relative to the current directory; "" is that
  // directory itself, "."). Under the repository lock it checks the
  // schema, refuses a newer one, migrates an older one and records this
  // opening in `version.toml`; then it reads the storage configuration and
  // the settings, using defaults for either when unreadable. InvalidInput for a path holding a NUL character;
  // NotARepository when `.zelk` cannot be examined; LockTimeout; the
  // version record's and migration's errors; Other for a schema past the
  // current one and for a `.zelk` an unfinished initialization left without
  // `version.toml`.
  static std::unique_ptr<Repository> open(const std::filesystem::path& path);

  // Creates `.zelk` in `path` (read as open() reads it, and created as
  // needed) with the object, seal, spec, key and agent directories, the
  // main workspace (empty head and index), the master key and the
  // "convergence" key pair and the version record, then opens it. InvalidInput for a path holding a NUL
  // character; AlreadyInitialized when anything is at `.zelk`. A failure
  // removes what this call created, so it can be run again.
  static std::unique_ptr<Repository> init(const std::filesystem::path& path);

  Repository(const Repository&) = delete;
  Repository& operator=(const Repository&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& repo_dir() const { return repo_dir_; }
  const object::ObjectStore& objects() const { return objects_; }
  const settings::ZelkSettings& settings() const { return settings_; }
  const std::string& workspace() const { return workspace_; }
  bool enforce_scope() const { return enforce_scope_; }

  // `.zelk/workspaces/<workspace>`; Io naming a link (or anything but a
  // directory) in place of it or of `workspaces` (layout::store_dir).
  std::filesystem::path workspace_dir() const;
  // The workspace's index: empty when the file is missing; Io when it
  // cannot be read, Json when it cannot be parsed.
  index::Index load_index() const;
  // The working tree against the workspace's index under the project's
  // ignore rules, and against HEAD's seal's tree wherever the index parts
  // from it (what no seal holds yet: the files a first import indexed, a
  // merge applied over HEAD; seal_writer::apart_from_head): what the next
  // seal records. load_index's errors, and those of reading a damaged
  // HEAD seal.
  state::WorkingState state() const;

  // The context head: the head seal a context report last reported on,
  // which the next seal checks against. Each call takes the slot's mutex.
  std::optional<std::string> last_context_head() const;
  void record_context_head(std::optional<std::string> seal_id) const;
  void clear_context_head() const;

  // The store as every family reads it (heads.cpp): seal files, heads,
  // parents, registrations, trees. Writers hold the write lock around the
  // reads below; the reads themselves take none.
  //
  // Writes `seals/<id>.json` (pretty JSON) once: SealExists when anything
  // is at that path, else atomic_write's Io.
  static void save_seal(const std::filesystem::path& repo_dir, const seal::Seal& seal);
  // The seal of exactly `id`. ObjectNotFound(id) when there is no such
  // file or `id` is not a full seal id; Io; Json naming the seal.
  seal::Seal load_seal(std::string_view id) const;
  // A fresh history view over this repository's seals and objects, for one
  // operation: it loads each seal and tree once and walks parent links
  // under one cycle rule (core/store/history.hpp).
  history::History history() const;
  // The full id a query names: a full id whose file exists, else the one
  // seal whose id starts with the (hex) query. SealNotFound(query);
  // Other "ambiguous seal ID '<query>' matches <n> seals"; Io.
  std::string resolve_seal_id(std::string_view query) const;
  // The trimmed workspace HEAD; none when blank. Io when missing or unreadable.
  std::optional<std::string> read_head() const;
  // The spec's head when it has one, else the workspace head.
  std::optional<std::string> resolve_parent(const std::optional<std::string>& spec_id) const;
  // AgentNotFound when nothing is registered under the id; a registration
  // that exists but cannot be read or parsed throws Other naming the file.
  agent::RegisteredAgent load_agent(std::string_view agent_id) const;
  // The tree object's map of path to entry; the object store's errors, Json.
  index::Entries load_tree_index(std::string_view tree_id) const;

 private:
  Repository(std::filesystem::path root, object::ObjectStore objects, settings::ZelkSettings settings);

  std::filesystem::path root_;
  std::filesystem::path repo_dir_;
  object::ObjectStore objects_;
  mutable std::mutex context_head_mutex_;
  mutable std::optional<std::string> context_head_;
  settings::ZelkSettings settings_;
  std::string workspace_;
  bool enforce_scope_ = false;
};

}  // namespace zelk
