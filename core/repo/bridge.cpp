// The git bridge. Import records a git commit as one seal on the
// workspace's main line: the baseline agents continue from. The git
// repository is only read. The seal goes through the same writers as every
// seal (core/repo/seal_writer.hpp: object store, seal file, HEAD, index),
// in the same order, under the repository lock, so an import never leaves
// half a seal behind.
//
// Export writes the seals made since as commits on a branch of their own,
// each tree made from the one before it, and never touches what the user
// works on: HEAD, the git index, the work tree, the checked-out branch.
#include "core/repo/bridge.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/ops/bridge.hpp"
#include "core/store/history.hpp"
#include "core/store/object.hpp"
#include "core/base/error.hpp"
#include "core/base/git.hpp"
#include "core/base/git_export.hpp"
#include "core/base/hash.hpp"
#include "core/store/remote_state.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/seal_writer.hpp"
#include "core/repo/tree_export.hpp"
#include "core/repo/write_lock.hpp"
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

// What an import seals: its tree and the changes that tree makes.
struct ImportPlan {
  index::Index index;
  std::vector<FileChange> changes;
};

// HEAD's seal's tree, which an import builds on; none where HEAD names no
// seal, or one whose seal or tree is absent (the import then seals git's
// tree whole, as the first does). A damaged HEAD is refused as a seal
// refuses it, before anything is written.
const index::Entries* head_tree(history::History& view, const seal_writer::ParentHead& parent) {
  seal_writer::check_parent(view, parent);
  if (!parent.id) return nullptr;
  try {
    return &view.seal_tree(*parent.id);
  } catch (const ZelkError& err) {
    if (err.kind() == ErrorKind::ObjectNotFound) return nullptr;
    throw;
  }
}

// The paths git changed from the last imported commit `last` to `commit`
// (added, modified or deleted below the project's directory), read from
// the trees of both; none where nothing was imported yet or that commit
// cannot be read (git's history was rewritten since, or it is gone).
std::optional<std::vector<std::string>> changed_by_git(const GitSource& source, const std::optional<std::string>& last,
                                                       const git_commit* commit) {
  if (!last) return std::nullopt;
  git::BlobIds before;
  try {
    const std::optional<git::CommitPtr> earlier = git::find_commit(source.repo.get(), *last);
    if (!earlier) return std::nullopt;
    before = git::blob_ids(source.repo.get(), earlier->get(), source.subdir);
  } catch (const ZelkError& err) {
    if (err.kind() == ErrorKind::Git) return std::nullopt;
    throw;
  }
  const git::BlobIds after = git::blob_ids(source.repo.get(), commit, source.subdir);
  // Each (path, id) one side holds and the other does not: a path git
  // changed comes twice, side by side.
  std::vector<std::pair<std::string, std::string>> apart;
  std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(apart));
  std::vector<std::string> changed;
  for (auto& [path, id] : apart) {
    if (changed.empty() || changed.back() != path) changed.push_back(std::move(path));
  }
  return changed;
}

// An import onto HEAD's seal's tree `base`: the paths git changed since
// the last import (`changed`) as the new commit holds them, git's version
// winning where HEAD's seal changed them too; where those changes cannot
// be told, only the paths git's tree holds and `base` lacks. Whatever else
// differs stays for the next seal (the working state shows it), so that an
// import never reverts sealed work git does not hold. The changes are what
// the tree changes from `base`, in path order.
ImportPlan plan_onto(const index::Entries& base, const ImportedTree& imported,
                     const std::optional<std::vector<std::string>>& changed) {
  ImportPlan plan{index::Index{base}, {}};
  const auto take = [&](const std::string& path) {
    const auto it = imported.index.entries.find(path);
    if (it == imported.index.entries.end()) {
      plan.index.remove(path);
    } else {
      plan.index.upsert(path, it->second.hash, it->second.size);
    }
  };
  if (changed) {
    for (const std::string& path : *changed) take(path);
  } else {
    for (const auto& [path, entry] : imported.index.entries) {
      if (!base.contains(path)) take(path);
    }
  }
  index::for_each_change(base, plan.index.entries,
                         [&](const std::string& path, const index::IndexEntry* before, const index::IndexEntry* after) {
                           const seal::ChangeType type = !before  ? seal::ChangeType::Added
                                                         : !after ? seal::ChangeType::Deleted
                                                                  : seal::ChangeType::Modified;
                           plan.changes.push_back({path, type, before ? std::optional(before->hash) : std::nullopt,
                                                   after ? std::optional(after->hash) : std::nullopt});
                         });
  return plan;
}

Seal build_seal(history::History& view, object::ObjectBatch& objects, const seal::AgentIdentity& agent,
                std::string_view commit_id, seal_writer::ParentHead parent, ImportPlan& plan, std::size_t skipped) {
  std::string tree = objects.add(plan.index.tree_bytes());
  std::vector<std::string> warnings;
  std::optional<std::string> parent_hash = seal_writer::parent_chain_hash(view, parent, warnings);
  if (skipped > 0) warnings.push_back(bridge::skipped_entries_text(skipped));
  return Seal::create(std::move(parent.id), std::move(tree), agent, std::nullopt, seal::TaskStatus::Complete,
                      std::move(plan.changes), seal::Verification{}, bridge::import_summary(commit_id),
                      std::move(warnings), std::move(parent_hash));
}

// A first import's index then follows the working tree, so that what is
// changed but not committed in git is tracked yet unsealed (the working
// state shows it against the import seal, and the next seal records it).
void follow_working_tree(const Repository& repo, index::Index& index) {
  object::ObjectBatch objects(repo.objects());
  seal_writer::StoredScan working = seal_writer::scan_and_store(repo, index, objects);
  if (working.state.changes.empty()) return;
  seal_writer::apply_to_index(index, working.state.changes, working.sizes);
  objects.publish();
  seal_writer::save_index(repo, index);
}

// HEAD's seal where it is the import of `commit_id` as `plan` holds it, by
// `agent`, that the bridge state `state` does not record: an import killed
// after HEAD named its seal and before the state was saved. Planned over
// that seal, the import makes the same tree. None otherwise, and where
// HEAD's seal cannot be read (the import then goes the usual way and meets
// the damage there).
std::optional<Seal> unrecorded_import(const Repository& repo, const remote_state::BridgeState& state,
                                      const seal::AgentIdentity& agent, std::string_view commit_id,
                                      const ImportPlan& plan) {
  const std::optional<std::string> head = repo.read_head();
  if (!head || state.last_imported_seal_id == head) return std::nullopt;
  try {
    Seal sealed = repo.load_seal(*head);
    if (!bridge::is_import(sealed) || sealed.summary != bridge::import_summary(commit_id) ||
        sealed.agent.id != agent.id || sealed.tree != plan.index.tree_id()) {
      return std::nullopt;
    }
    return sealed;
  } catch (const ZelkError&) {
    return std::nullopt;
  }
}

// ---- export -------------------------------------------------------------

// The main-line seals to export, newest first: those above `start` on
// HEAD's parent chain (seals older than it are never read); where `start`
// is not on the chain (a seal of another line was the last exported or
// imported, a git import among them), the seals of the chain that reach it
// through parent and merge links, which it cannot reach in turn, and where
// HEAD does not reach it, HEAD's seal alone: its tree is what the project
// holds now, and exporting the line would undo what the start's commit
// brought. The whole chain without a start, or one whose seal is absent
// (a hand-edited state).
std::vector<const Seal*> seals_since(const Repository& repo, history::History& view,
                                     const std::optional<std::string>& start) {
  std::vector<const Seal*> seals;
  for (history::ParentWalk walk(view, repo.read_head()); walk.pending();) {
    if (walk.pending() == start) return seals;
    seals.push_back(&walk.next());
  }
  if (!start || seals.empty()) return seals;
  try {
    view.seal(*start);
  } catch (const ZelkError& err) {
    if (err.kind() == ErrorKind::ObjectNotFound) return seals;
    throw;
  }
  // What reaches `start` on the chain is the newest part of it: each seal
  // descends from the one below it. Where it ends is asked of a few seals,
  // each answered near where its line meets the start's.
  const auto reaches_start = [&](const Seal* sealed) { return view.reaches({sealed->id}, *start); };
  if (!reaches_start(seals.front())) return {seals.front()};
  seals.erase(std::partition_point(seals.begin(), seals.end(), reaches_start), seals.end());
  return seals;
}

// A seal's commit, everything about it checked before git is written to.
struct PlannedCommit {
  const Seal* sealed;
  std::string message;
  git::Signature who;
};

PlannedCommit plan_commit(const Seal& sealed) {
  bridge::check_author(sealed);
  return {&sealed, bridge::commit_message(sealed),
          {sealed.agent.id, bridge::agent_email(sealed.agent.id), sealed.timestamp.unix_seconds()}};
}

// The tree the start commit was written from. None when the start seal or
// its tree cannot be read (a hand-edited state, a damaged store): the first
// seal's files are then written whole, which is correct, only slower.
std::optional<index::Entries> start_tree(const Repository& repo, history::History& view,
                                         const std::optional<std::string>& start) {
  if (!start) return std::nullopt;
  try {
    return repo.load_tree_index(view.seal(*start).tree);
  } catch (const ZelkError&) {
    return std::nullopt;
  }
}

}  // namespace

namespace bridge {

ImportResult bridge_import(const Repository& repo, const std::optional<std::string>& git_ref,
                           const seal::AgentIdentity& agent) {
  if (git_ref) check_git_ref(*git_ref);
  const std::string ref = git_ref.value_or(std::string(kDefaultRef));
  check_agent(agent);

  const GitSource source = find_source(repo.root());
  const git::CommitPtr commit = git::resolve_commit(source.repo.get(), ref);
  const std::string commit_id = git::commit_id(commit.get());

  return repo::with_write_lock(repo, [&] {
    object::ObjectBatch batch(repo.objects());
    ImportedTree imported = store_tree(batch, source, commit.get());
    const std::size_t files = imported.index.entries.size();
    const remote_state::BridgeState state = remote_state::load_bridge_state(repo.repo_dir());
    history::History view = repo.history();
    seal_writer::ParentHead parent = seal_writer::parent_head(repo, view, std::nullopt);
    const index::Entries* base = head_tree(view, parent);
    ImportPlan plan = base ? plan_onto(*base, imported, changed_by_git(source, state.last_imported_git_commit,
                                                                       commit.get()))
                           : ImportPlan{std::move(imported.index), std::move(imported.changes)};
    // An import of this commit killed once HEAD named its seal is finished,
    // not made again: a second seal would take the first for an earlier
    // import.
    std::optional<Seal> sealed = unrecorded_import(repo, state, agent, commit_id, plan);
    if (sealed) {
      seal_writer::save_index(repo, plan.index);
    } else {
      sealed = build_seal(view, batch, agent, commit_id, std::move(parent), plan, imported.skipped);
      seal_writer::record(repo, *sealed, plan.index, batch);
    }
    if (!sealed->parent) follow_working_tree(repo, plan.index);

    remote_state::BridgeState recorded;
    recorded.last_imported_git_commit = commit_id;
    recorded.last_imported_seal_id = sealed->id;
    recorded.imported_from_ref = ref;
    recorded.last_sync_at = Timestamp::now();
    remote_state::save_bridge_state(repo.repo_dir(), recorded);
    return ImportResult{commit_id, ref, sealed->id, files};
  });
}

namespace {

// Export's read-decide-write, with the write lock held: the bridge state
// it starts from, the commits and the state it leaves.
ExportResult export_held(const Repository& repo, const std::string& branch) {
  remote_state::BridgeState state = remote_state::load_bridge_state(repo.repo_dir());
  const std::optional<bridge::ExportStart> start = bridge::export_start(state);
  if (!start) throw ZelkError(ErrorKind::Bridge, "import required before export — run bridge_import first");
  const GitSource source = find_source(repo.root());

  history::History view = repo.history();
  std::vector<const Seal*> seals = seals_since(repo, view, start->seal_id);
  bridge::ExportResult result{branch, {}, 0, {}};
  if (seals.empty()) return result;
  std::reverse(seals.begin(), seals.end());
  std::vector<PlannedCommit> planned;
  for (const Seal* sealed : seals) planned.push_back(plan_commit(*sealed));

  const git::CommitWriter writer(source.repo.get());
  if (writer.branch_checked_out(branch)) {
    throw ZelkError(ErrorKind::Bridge,
                    fmt::format("branch '{}' is checked out in a git work tree; export never moves the branch "
                                "being worked on: name another branch",
                                branch));
  }
  std::string parent = start->git_commit;
  std::string parent_tree = writer.commit_tree(parent);
  TreeExport trees(repo, writer, source.subdir, start_tree(repo, view, start->seal_id));
  for (const PlannedCommit& commit : planned) {
    std::string tree = trees.write(*commit.sealed, parent_tree);
    parent = writer.create_commit(tree, parent, commit.message, commit.who);
    parent_tree = std::move(tree);
    result.exported.push_back({commit.sealed->id, parent, commit.sealed->summary, commit.sealed->agent.id});
  }
  writer.move_branch(branch, parent, std::string(bridge::kExportReflog));

  state.last_exported_seal_id = result.exported.back().seal_id;
  state.exported_to_branch = branch;
  state.last_exported_git_commit = parent;
  state.last_sync_at = Timestamp::now();
  remote_state::save_bridge_state(repo.repo_dir(), state);

  result.seals_exported = result.exported.size();
  if (trees.skipped() > 0) result.warnings.push_back(bridge::skipped_export_text(trees.skipped()));
  return result;
}

}  // namespace

// The write lock covers this repository's side: the bridge state is read,
// the seals after it are exported and the state is rewritten by one export
// at a time, so two exports never export the same seals nor write over
// each other's state, and an import waits. The branch itself is guarded by
// git's own reference lock, which covers other writers of the git
// repository as well.
ExportResult bridge_export(const Repository& repo, const std::optional<std::string>& branch_name) {
  const std::string branch = branch_name.value_or(std::string(bridge::kDefaultBranch));
  bridge::check_branch_name(branch);
  return repo::with_write_lock(repo, [&] { return export_held(repo, branch); });
}

BridgeStatus bridge_status(const Repository& repo) {
  const remote_state::BridgeState state = remote_state::load_bridge_state(repo.repo_dir());
  bridge::BridgeStatus status = bridge::status_of(state);
  const std::optional<bridge::ExportStart> start = bridge::export_start(state);
  if (!start) return status;
  history::History view = repo.history();
  status.pending_export_count = seals_since(repo, view, start->seal_id).size();
  return status;
}

}  // namespace bridge
}  // namespace zelk
