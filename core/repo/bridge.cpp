// Importing a git commit as one seal on the workspace's main line: the
// baseline agents continue from. The git repository is only read. The seal
// goes through the same writers as every seal (core/repo/seal_writer.hpp:
// object store, seal file, HEAD, index), in the same order, under the
// repository lock, so an import never leaves half a seal behind.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ops/bridge.hpp"
#include "core/store/history.hpp"
#include "core/store/object.hpp"
#include "core/base/error.hpp"
#include "core/base/git.hpp"
#include "core/base/lock.hpp"
#include "core/store/remote_state.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/seal_writer.hpp"
#include "core/store/seal.hpp"
#include "core/worktree/state.hpp"
#include "core/base/time.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;

using seal::FileChange;
using seal::Seal;

// The repository a project's files come from, and where the project sits
// in its work tree.
struct GitSource {
  git::RepoPtr repo;
  std::string subdir;
};

// A bare repository has no work tree, so nothing maps its files onto the
// project's: importing one would record a tree the project does not hold.
GitSource find_source(const fs::path& root) {
  std::optional<git::RepoPtr> found = git::discover(root);
  if (!found) throw ZelkError(ErrorKind::NoGitRepository);
  const std::optional<fs::path> workdir = git::workdir(found->get());
  if (!workdir) throw ZelkError(ErrorKind::Bridge, "the git repository is bare: it has no work tree to import from");
  std::string subdir = bridge::project_subdir(root, *workdir);
  return {std::move(*found), std::move(subdir)};
}

// The commit's files below the project's directory, stored as objects.
struct ImportedTree {
  index::Index index;
  std::vector<FileChange> changes;  // git's tree order
  std::size_t skipped = 0;
};

ImportedTree store_tree(object::ObjectBatch& objects, const GitSource& source, const git_commit* commit) {
  ImportedTree tree;
  tree.skipped = git::walk_files(source.repo.get(), commit, source.subdir,
                                 [&](const std::string& path, std::string_view content) {
                                   std::string id = objects.add(content);
                                   tree.changes.push_back({path, seal::ChangeType::Added, std::nullopt, id});
                                   tree.index.upsert(path, std::move(id), content.size());
                                 });
  return tree;
}

Seal build_seal(const Repository& repo, object::ObjectBatch& objects, const seal::AgentIdentity& agent,
                std::string_view commit_id, ImportedTree& imported) {
  // The tree id is that of the index as imported, before it follows the
  // working tree.
  std::string tree = objects.add(imported.index.tree_bytes());
  std::optional<std::string> parent = repo.read_head();
  std::vector<std::string> warnings;
  history::History view = repo.history();
  std::optional<std::string> parent_hash = seal_writer::parent_chain_hash(view, parent, warnings);
  if (imported.skipped > 0) warnings.push_back(bridge::skipped_entries_text(imported.skipped));
  return Seal::create(std::move(parent), std::move(tree), agent, std::nullopt, seal::TaskStatus::Complete,
                      std::move(imported.changes), seal::Verification{}, bridge::import_summary(commit_id),
                      std::move(warnings), std::move(parent_hash));
}

// The seal records the commit; the index then follows the working tree, so
// what is changed but not committed in git is tracked yet unsealed.
void align_index(const Repository& repo, index::Index& index) {
  object::ObjectBatch objects(repo.objects());
  const seal_writer::StoredScan working = seal_writer::scan_and_store(repo, index, objects);
  if (working.state.changes.empty()) return;
  seal_writer::apply_to_index(index, working.state.changes, working.sizes);
  objects.publish();
  seal_writer::save_index(repo, index);
}

}  // namespace

remote_state::BridgeState Repository::load_bridge_state(const fs::path& repo_dir) {
  return remote_state::load_bridge_state(repo_dir);
}

bridge::ImportResult Repository::bridge_import(const std::optional<std::string>& git_ref,
                                               const seal::AgentIdentity& agent) const {
  if (git_ref) bridge::check_git_ref(*git_ref);
  const std::string ref = git_ref.value_or(std::string(bridge::kDefaultRef));
  bridge::check_agent(agent);

  const GitSource source = find_source(root());
  const git::CommitPtr commit = git::resolve_commit(source.repo.get(), ref);
  const std::string commit_id = git::commit_id(commit.get());

  const lock::RepoLock held = lock::RepoLock::acquire_repository(repo_dir());
  object::ObjectBatch batch(objects());
  ImportedTree imported = store_tree(batch, source, commit.get());
  Seal sealed = build_seal(*this, batch, agent, commit_id, imported);
  seal_writer::record(*this, sealed, imported.index, batch);
  align_index(*this, imported.index);

  remote_state::BridgeState state;
  state.last_imported_git_commit = commit_id;
  state.last_imported_seal_id = sealed.id;
  state.imported_from_ref = ref;
  state.last_sync_at = Timestamp::now();
  remote_state::save_bridge_state(repo_dir(), state);

  return {commit_id, ref, sealed.id, sealed.changes.size()};
}

}  // namespace zelk
