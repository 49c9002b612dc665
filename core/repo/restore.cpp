// Restore: the working tree, index and heads brought back to one seal,
// through the one writer of a stored tree (core/repo/tree_writer), which
// checks every path and object before the first write.
#include "core/repo/restore.hpp"

#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/repo/applied_merge.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/sealing_record.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/tree_writer.hpp"
#include "core/repo/write_lock.hpp"
#include "core/store/layout.hpp"
#include "core/store/seal.hpp"

namespace zelk::restore {

RestoreResult restore(const Repository& repo, std::string_view query) {
  // A sealing record that cannot be read fails every other call; a
  // restore, which sets HEAD, the index and the heads anew, removes it.
  return repo::with_write_lock(repo.repo_dir(), [&] {
    sealing_record::finish_killed(repo, sealing_record::Unreadable::Remove);
    const std::string id = repo.resolve_seal_id(query);
    const seal::Seal target = repo.load_seal(id);
    tree_writer::TreeWrite tree_write(repo, target.tree, tree_writer::Keep::Nothing);
    // Tracked files are the restore's to replace; no other file is.
    if (const std::vector<std::string>& others = tree_write.lost_work().in_the_way; !others.empty()) {
      throw ZelkError(ErrorKind::Other, tree_writer::in_the_way_reason("restore", others));
    }
    tree_write.check_objects();
    // The index is about to lose what an applied convergence wrote into it.
    applied_merge::drop(repo);

    RestoreResult result;
    result.seal_id = target.id;
    result.total_files = tree_write.tree_size();
    tree_write.write(result);
    fsutil::atomic_write(repo.workspace_dir() / layout::kHeadFile, target.id);
    if (target.spec_id) specs::write_spec_head(repo, *target.spec_id, target.id);
    return result;
  });
}

}  // namespace zelk::restore
