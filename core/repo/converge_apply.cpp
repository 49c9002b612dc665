#include "core/repo/converge_apply.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/hash.hpp"
#include "core/base/ids.hpp"
#include "core/repo/converge.hpp"
#include "core/repo/applied_merge.hpp"
#include "core/repo/diverged_road.hpp"
#include "core/repo/leftovers.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/summary.hpp"
#include "core/repo/tree_writer.hpp"
#include "core/repo/write_lock.hpp"
#include "core/store/history.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/store/object.hpp"
#include "core/store/seal.hpp"
#include "core/worktree/worktree.hpp"

namespace zelk::converge {
namespace {

using convergence::ConvergenceReport;
using convergence::MergedFile;

// One file of a run on its way to the disk.
struct PlannedFile {
  const FileWrite* file;    // its bytes: none, the file is deleted
  std::string object_id;    // of the bytes, once stored
  bool write = true;        // false when the file holds the bytes already
  bool in_the_way = false;  // a deletion that makes room for a written file: done before the first write
  bool directory_here = false;  // a written file's place holds a directory, cleared before the write
  // Something other than a directory stands at the path: a file of the
  // run's, unless it is no regular file. Where nothing does (a directory
  // there, or a file in place of one on the way), the file is gone.
  bool file_there = false;
};
using Plan = std::map<std::string, PlannedFile, std::less<>>;

Plan plan_of(const std::vector<FileWrite>& files) {
  Plan plan;
  for (const FileWrite& file : files) plan.insert_or_assign(file.path, PlannedFile{&file, {}, true});
  return plan;
}

void check_unchanged(const Repository& repo, const RunWrite& run) {
  if (!run.read) return;
  std::vector<std::string> specs;
  for (const auto& [spec_id, head] : run.read->spec_heads) specs.push_back(spec_id);
  if (ReadState::capture(repo, specs) != *run.read) {
    throw ZelkError(ErrorKind::Other, "the repository changed while convergence ran; run it again");
  }
}

// A result holding a file and a path below it (one side added each) is no
// tree a working tree can hold.
void check_tree_shape(const index::Index& index, const Plan& plan) {
  const auto stays = [&](std::string_view path) {
    const auto planned = plan.find(path);
    if (planned != plan.end()) return planned->second.file->bytes.has_value();
    return index.entries.find(path) != index.entries.end();
  };
  const auto refuse = [](std::string_view file, std::string_view below) {
    return ZelkError(ErrorKind::Other,
                     fmt::format("convergence would leave the file '{}' and '{}' below it in one tree, which no "
                                 "working tree can hold; nothing was written — rename one of them on its spec's "
                                 "line, seal, and converge again",
                                 file, below));
  };
  for (const auto& [path, planned] : plan) {
    if (!planned.file->bytes) continue;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string_view above = std::string_view(path).substr(0, slash);
      if (stays(above)) throw refuse(above, path);
    }
    // A tracked file below it that the run leaves in place; one it writes
    // is found from that path, above.
    const std::string directory = path + '/';
    for (auto it = index.entries.lower_bound(directory); it != index.entries.end() && it->first.starts_with(directory);
         ++it) {
      if (stays(it->first)) throw refuse(path, it->first);
    }
  }
}

// Every path passes the working-tree guard, looked at in path order by one
// walk. A path can turn from a file into a directory or back in a merge (a
// side removed the file "a" and added "a/b.txt"): whatever stands in the
// place of a written file must go first. A deletion of the run is marked to
// go before the first write, and what killed writers left there (which
// `sweep` takes) is returned, to be swept before; anything else there
// (untracked or ignored: no seal holds it) refuses the run, named.
std::vector<std::string> check_paths(const Repository& repo, const worktree::LeftoverSweep& sweep, Plan& plan) {
  for (const auto& [path, planned] : plan) worktree::check_stored_path(path);
  std::set<std::string> others;
  std::vector<std::string> left;
  const auto make_room = [&](const std::string& path) {
    const auto planned = plan.find(path);
    if (planned != plan.end() && !planned->second.file->bytes) {
      planned->second.in_the_way = true;
    } else if (sweep.takes(path)) {
      left.push_back(path);
    } else {
      others.insert(path);
    }
  };
  worktree::TargetWalk walk(repo.root());
  for (auto& [path, planned] : plan) {
    const worktree::TargetWalk::Target found = walk.examine(path);
    planned.file_there = found.metadata && !S_ISDIR(found.metadata->st_mode);
    if (!planned.file->bytes) continue;
    if (found.blocked_by) make_room(*found.blocked_by);
    if (!found.metadata || !S_ISDIR(found.metadata->st_mode)) continue;
    planned.directory_here = true;
    for (const std::string& file : worktree::files_below(repo.root(), path)) make_room(file);
  }
  if (!others.empty()) {
    throw ZelkError(ErrorKind::Other,
                    tree_writer::in_the_way_reason("convergence", std::vector<std::string>(others.begin(), others.end())));
  }
  return left;
}

// A file holding a version the merge did not read, which the working tree
// and the index agree on.
struct Unread {
  std::string path;
  std::optional<std::string> version;  // its object id; none: no file
};

// "seal <short id> of spec '<id>'", or "made for no spec".
std::string seal_named(const seal::Seal& sealed) {
  if (sealed.spec_id) return fmt::format("seal {} of spec '{}'", ids::short_id(sealed.id), *sealed.spec_id);
  return fmt::format("seal {}, made for no spec,", ids::short_id(sealed.id));
}

// Why versions the merge did not read stop the write, and what to do. The
// newer work HEAD's seal holds is named with that seal: where the seal
// holds the work of every side the merge joins as well, what the merge
// would bring is in it already; otherwise (or where the sides are not
// known) a convergence of all specs merges it with theirs (converging the
// same sides again reads the same seals and is refused again). Work the index records that no seal holds yet (a merge applied
// since) is sealed first.
std::vector<std::string> unread_reasons(const Repository& repo, history::History& history,
                                        const std::vector<Unread>& unread,
                                        const std::vector<applied_merge::MergedSpec>& sides) {
  const std::optional<std::string> head = repo.read_head();
  const index::Entries* head_tree = head ? &history.seal_tree(*head) : nullptr;
  std::vector<std::string> sealed;
  std::vector<std::string> unsealed;
  for (const Unread& file : unread) {
    const bool in_head = head_tree != nullptr && index::hash_in(*head_tree, file.path) == file.version;
    (in_head ? sealed : unsealed).push_back(file.path);
  }
  std::vector<std::string> reasons;
  if (!sealed.empty()) {
    const bool holds_every_side =
        !sides.empty() && std::all_of(sides.begin(), sides.end(), [&](const applied_merge::MergedSpec& side) {
          return history.reaches({*head}, side.tip);
        });
    reasons.push_back(fmt::format(
        "convergence would overwrite work sealed after the merge read {} — {} holds it{}", fmt::join(sealed, ", "),
        seal_named(history.seal(*head)),
        holds_every_side ? " and the work of both sides: nothing is left to apply"
                         : "; converge_all merges it with the work of both sides"));
  }
  if (!unsealed.empty()) {
    reasons.push_back(fmt::format(
        "convergence would overwrite work the index recorded after the merge read {}, which no seal holds yet — "
        "seal it, then converge again",
        fmt::join(unsealed, ", ")));
  }
  return reasons;
}

// Marks the files that hold their planned content already, and refuses the
// whole run when any other planned file holds work the merge did not read:
// an unsealed edit (the file differs from its index entry: tracked with
// other contents or missing, or untracked and present), or a version that
// is none of those the merge read there (sealed after the merge read the
// trees: unread_reasons). A missing file is the version without the file.
void check_overwritten_work(const Repository& repo, history::History& history, const index::Index& index,
                            const std::vector<applied_merge::MergedSpec>& sides, Plan& plan) {
  std::vector<std::string> unsealed;
  std::vector<Unread> unread;
  for (auto& [path, planned] : plan) {
    // A directory in its place, or a file in place of one on its way, is no
    // version of this file: it is gone already, or goes before the writes.
    const std::optional<std::string> current =
        planned.file_there ? worktree::read_file(repo.root(), path) : std::nullopt;
    if (current == planned.file->bytes) {
      planned.write = false;
      continue;
    }
    const std::optional<std::string> current_id = current ? std::optional(hash::hash_bytes(*current)) : std::nullopt;
    const std::optional<std::string> index_id = index::hash_in(index.entries, path);
    const std::vector<std::optional<std::string>>& read = planned.file->read_versions;
    if (current_id != index_id) {
      unsealed.push_back(path);
    } else if (std::find(read.begin(), read.end(), current_id) == read.end()) {
      unread.push_back({path, current_id});
    }
  }
  std::vector<std::string> reasons;
  if (!unsealed.empty()) {
    // Sealing them first may be what was refused (a spec seal over a tree
    // that lacks its line), and a restore destroys them: they are carried.
    reasons.push_back(fmt::format("convergence would overwrite unsealed changes in {} — {}", fmt::join(unsealed, ", "),
                                  diverged_road::carrying("converge again")));
  }
  const std::vector<std::string> newer = unread_reasons(repo, history, unread, sides);
  reasons.insert(reasons.end(), newer.begin(), newer.end());
  if (!reasons.empty()) throw ZelkError(ErrorKind::Other, fmt::format("{}", fmt::join(reasons, "; ")));
}

void store_objects(const Repository& repo, Plan& plan) {
  object::ObjectBatch batch(repo.objects());
  for (auto& [path, planned] : plan) {
    if (planned.file->bytes) planned.object_id = batch.add(*planned.file->bytes);
  }
  batch.publish();
}

void remove_with_parents(const Repository& repo, const std::string& path) {
  worktree::remove_file(repo.root(), path);
  worktree::prune_empty_parents(repo.root(), path);
}

// The deletions that make room for a written file go first, and the
// directories that stood where files go. Then every new content is staged
// and its bytes made durable before the first file is replaced or removed,
// in path order, and the new names after the last: a run of many files
// waits for two barriers, not two a file.
void write_files(const Repository& repo, worktree::LeftoverSweep& sweep, std::vector<std::string> left,
                 const Plan& plan) {
  for (const auto& [path, planned] : plan) {
    if (planned.write && !planned.file->bytes) left.push_back(path);
  }
  std::sort(left.begin(), left.end());
  // What killed writers left where files go and in the directories that
  // must go, before anything is staged beside it, so that the directories
  // they empty can go too; where files are written the replacements see
  // to it.
  sweep.beside(repo.root(), left);
  // What stands where a file goes, before anything is staged there.
  for (const auto& [path, planned] : plan) {
    if (planned.write && planned.in_the_way) remove_with_parents(repo, path);
  }
  for (const auto& [path, planned] : plan) {
    if (planned.directory_here) worktree::remove_empty_directories(repo.root(), path);
  }
  const auto replaces = [](const auto& entry) { return entry.second.write && entry.second.file->bytes; };
  worktree::Replacements replacements(
      repo.root(), static_cast<std::size_t>(std::count_if(plan.begin(), plan.end(), replaces)), &sweep);
  for (const auto& entry : plan) {
    if (replaces(entry)) replacements.stage(entry.first, *entry.second.file->bytes);
  }
  replacements.sync_staged();
  for (const auto& [path, planned] : plan) {
    if (planned.file->bytes) {
      if (planned.write) replacements.place(path);
    } else if (!planned.write) {
      // Gone already (a run cut short after removing it): the directories
      // it leaves empty go as they would after its removal.
      worktree::prune_empty_parents(repo.root(), path);
    } else if (!planned.in_the_way) {
      remove_with_parents(repo, path);
    }
  }
  replacements.sync_names();
}

std::vector<std::string> paths_of(const Plan& plan) {
  std::vector<std::string> paths;
  paths.reserve(plan.size());
  for (const auto& [path, planned] : plan) paths.push_back(path);
  return paths;
}

void record_in_index(index::Index& index, const Plan& plan) {
  for (const auto& [path, planned] : plan) {
    if (planned.file->bytes) {
      index.upsert(path, planned.object_id, planned.file->bytes->size());
    } else {
      index.remove(path);
    }
  }
}

// The moves with the heads they move from, read before the record of the
// apply notes them.
std::vector<applied_merge::MovedHead> heads_to_move(const Repository& repo, const std::vector<HeadMove>& moves) {
  std::vector<applied_merge::MovedHead> out;
  for (const HeadMove& move : moves) {
    out.push_back({move.spec_id, specs::read_spec_head(repo, move.spec_id), move.seal_id});
  }
  return out;
}

// A head that no longer stands where it was read has joined the seal of
// HEAD that records the merge (applied_merge::join_held): it stays there.
void move_heads(const Repository& repo, const std::vector<applied_merge::MovedHead>& moves) {
  for (const applied_merge::MovedHead& move : moves) {
    if (specs::read_spec_head(repo, move.spec_id) != move.from) continue;
    if (move.from) archive_merged_head(repo, *move.from);
    specs::write_spec_head(repo, move.spec_id, move.to);
  }
}

// Two-spec reports come back from a caller and are trusted in nothing.

ZelkError invalid(std::string what) { return ZelkError(ErrorKind::InvalidInput, std::move(what)); }

std::size_t count_unresolved(const ConvergenceReport& report, const std::vector<MergedFile>& resolutions) {
  std::set<std::string_view> resolved;
  for (const MergedFile& r : resolutions) resolved.insert(r.path);
  return static_cast<std::size_t>(std::count_if(report.conflicts.begin(), report.conflicts.end(),
                                                [&](const auto& c) { return !resolved.contains(c.path); }));
}

// A resolution settles one of the report's conflicts; content for any
// other path would replace a file the merge decided, or one it never read.
void check_resolutions_settle_conflicts(const ConvergenceReport& report, const std::vector<MergedFile>& resolutions) {
  std::set<std::string_view> conflicts;
  for (const auto& c : report.conflicts) conflicts.insert(c.path);
  for (const MergedFile& r : resolutions) {
    if (!conflicts.contains(r.path)) {
      throw invalid(fmt::format("resolution for '{}', which is not a conflict of the report", r.path));
    }
  }
}

void check_spec(const Repository& repo, const std::string& id) {
  try {
    specs::load_spec(repo, id);
  } catch (const ZelkError& err) {
    if (err.kind() != ErrorKind::SpecNotFound) throw;
    throw invalid(fmt::format("report names spec '{}', which does not exist", id));
  }
}

void check_seal(history::History& history, const std::string& id) {
  if (!ids::is_full_seal_id(id)) throw invalid(fmt::format("report seal id '{}' is not a full seal id", id));
  try {
    history.seal(id);
  } catch (const ZelkError& err) {
    throw invalid(fmt::format("report names seal '{}', which cannot be loaded: {}", id, err.display()));
  }
}

void check_path(const Repository& repo, const std::string& path) {
  // The file system reads a name up to its first NUL: such a path would
  // be checked, and written, as another one.
  if (path.find('\0') != std::string::npos) throw invalid(fmt::format("report path {:?} holds a NUL byte", path));
  try {
    // The guard's checks, where a file may stand on the way: a path can
    // turn from a file into a directory in a merge.
    (void)worktree::TargetWalk(repo.root()).examine(path);
  } catch (const ZelkError& err) {
    throw invalid(fmt::format("report path '{}' is refused: {}", path, err.display()));
  }
}

// Every value of the report and the resolutions, in the report's field
// order, so that the error names the first bad one.
void check_report(const Repository& repo, history::History& history, const ConvergenceReport& report,
                  const std::vector<MergedFile>& resolutions) {
  check_spec(repo, report.left_spec);
  check_spec(repo, report.right_spec);
  if (report.base_seal_id) check_seal(history, *report.base_seal_id);
  check_seal(history, report.left_seal_id);
  check_seal(history, report.right_seal_id);
  for (const MergedFile& m : report.auto_merged) check_path(repo, m.path);
  for (const auto& c : report.conflicts) check_path(repo, c.path);
  for (const std::string& p : report.left_only) check_path(repo, p);
  for (const std::string& p : report.right_only) check_path(repo, p);
  for (const MergedFile& r : resolutions) check_path(repo, r.path);
}

// The first path (by bytes) at which two lists differ, each entry ordered
// by its path first and named by `path_of`; none when they hold the same
// entries.
template <class T, class PathOf>
std::optional<std::string> first_difference(std::vector<T> given, std::vector<T> computed, PathOf path_of) {
  std::sort(given.begin(), given.end());
  std::sort(computed.begin(), computed.end());
  const auto [g, c] = std::mismatch(given.begin(), given.end(), computed.begin(), computed.end());
  if (g == given.end() && c == computed.end()) return std::nullopt;
  if (g == given.end()) return path_of(*c);
  if (c == computed.end()) return path_of(*g);
  return std::min(path_of(*g), path_of(*c));
}

// The report must be what the merge of its seals gives: every path it
// writes, with what it writes there, is recomputed, never taken from it.
void check_matches(const ConvergenceReport& report, const ConvergenceReport& computed) {
  const auto mismatch = [](std::string_view what) {
    return invalid(fmt::format("report does not match the merge of its seals: {}", what));
  };
  if (report.base_seal_id != computed.base_seal_id) throw mismatch("its base seal differs");
  const auto path = [](const std::string& p) { return p; };
  const auto merged_path = [](const std::pair<std::string, std::string>& m) { return m.first; };
  const auto pairs = [](const std::vector<MergedFile>& files) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const MergedFile& m : files) out.emplace_back(m.path, m.content);
    return out;
  };
  const auto paths = [](const auto& conflicts) {
    std::vector<std::string> out;
    for (const auto& c : conflicts) out.push_back(c.path);
    return out;
  };
  const std::pair<std::string_view, std::optional<std::string>> differences[] = {
      {"auto_merged", first_difference(pairs(report.auto_merged), pairs(computed.auto_merged), merged_path)},
      {"conflicts", first_difference(paths(report.conflicts), paths(computed.conflicts), path)},
      {"left_only", first_difference(report.left_only, computed.left_only, path)},
      {"right_only", first_difference(report.right_only, computed.right_only, path)},
  };
  for (const auto& [list, at] : differences) {
    if (at) throw mismatch(fmt::format("{} differs at '{}'", list, *at));
  }
}

using Contents = std::map<std::string, std::optional<std::string>, std::less<>>;

void take_tip_versions(const object::ObjectStore& objects, const index::Entries& tree,
                       const std::vector<std::string>& paths, Contents& contents) {
  for (const std::string& path : paths) contents.insert_or_assign(path, file_bytes_at_tree(objects, tree, path));
}

// Every content in hand (one-sided versions read from the tip trees), a
// later source replacing an earlier one for the same path.
std::vector<FileWrite> report_files(const Repository& repo, history::History& history,
                                    const ConvergenceReport& report, const std::vector<MergedFile>& resolutions) {
  Contents contents;
  for (const MergedFile& m : report.auto_merged) contents.insert_or_assign(m.path, m.content);
  take_tip_versions(repo.objects(), history.seal_tree(report.left_seal_id), report.left_only, contents);
  take_tip_versions(repo.objects(), history.seal_tree(report.right_seal_id), report.right_only, contents);
  for (const MergedFile& r : resolutions) contents.insert_or_assign(r.path, r.content);

  static const index::Entries kNoBase;
  const std::vector<const index::Entries*> read = {
      report.base_seal_id ? &history.seal_tree(*report.base_seal_id) : &kNoBase,
      &history.seal_tree(report.left_seal_id), &history.seal_tree(report.right_seal_id)};
  std::vector<FileWrite> files;
  for (auto& [path, bytes] : contents) files.push_back({path, std::move(bytes), versions_in(read, path)});
  return files;
}

}  // namespace

std::vector<std::optional<std::string>> versions_in(const std::vector<const index::Entries*>& trees,
                                                    std::string_view path) {
  std::vector<std::optional<std::string>> versions;
  for (const index::Entries* tree : trees) {
    std::optional<std::string> version = index::hash_in(*tree, path);
    if (std::find(versions.begin(), versions.end(), version) == versions.end()) versions.push_back(std::move(version));
  }
  return versions;
}

ReadState ReadState::read_through(const Repository& repo, history::History& view,
                                  const std::vector<std::string>& spec_ids) {
  ReadState state{repo.read_head(), {}};
  for (const std::string& id : spec_ids) state.spec_heads.emplace_back(id, view.spec_head(id));
  return state;
}

ReadState ReadState::capture(const Repository& repo, const std::vector<std::string>& spec_ids) {
  ReadState state{repo.read_head(), {}};
  for (const std::string& id : spec_ids) state.spec_heads.emplace_back(id, specs::read_spec_head(repo, id));
  return state;
}

void finish_held_merge(const Repository& repo) {
  repo::with_write_lock(repo, [&] { applied_merge::join_held(repo); });
}

void write_run(const Repository& repo, history::History& history, const RunWrite& run) {
  repo::with_write_lock(repo, [&] {
    check_unchanged(repo, run);
    Plan plan = plan_of(run.files);
    index::Index index = repo.load_index();
    check_tree_shape(index, plan);
    // A path the index, the run or HEAD's tree holds is never a leftover.
    worktree::LeftoverSweep sweep(leftovers::kept_by_sweep(repo, [&](std::string_view path) {
      return plan.find(path) != plan.end() || index.entries.find(path) != index.entries.end();
    }));
    const std::vector<std::string> left = check_paths(repo, sweep, plan);
    check_overwritten_work(repo, history, index, run.merged_specs, plan);
    store_objects(repo, plan);

    write_files(repo, sweep, left, plan);
    record_in_index(index, plan);
    const std::vector<applied_merge::MovedHead> moves = heads_to_move(repo, run.head_moves);
    // The record goes first: an index holding the merge with no record
    // beside it would show nothing to seal while HEAD's tree lacks the
    // merge, and a run again that merges against the index (workspaces)
    // finds nothing left to write or record. A record standing over the
    // index before it is harmless: the merged files differ from that index
    // until it is saved, and the next seal or run takes them up.
    applied_merge::record_apply(repo, history, index, paths_of(plan), run.merged_specs, moves);
    index.save(repo.workspace_dir() / layout::kIndexFile);
    applied_merge::join_held(repo);
    move_heads(repo, moves);
  });
  history.forget_spec_heads();
  // It reads the whole history and tree: other writers need not wait for it.
  summary::check_all_specs_complete(repo, history);
}

void apply_convergence(const Repository& repo, const ConvergenceReport& report,
                       const std::vector<MergedFile>& resolutions) {
  if (const std::size_t unresolved = count_unresolved(report, resolutions); unresolved > 0) {
    throw ZelkError::unresolved_conflicts(unresolved);
  }
  check_resolutions_settle_conflicts(report, resolutions);
  finish_held_merge(repo);
  history::History history = repo.history();
  check_report(repo, history, report, resolutions);
  const ConvergenceReport computed =
      converge_at(repo, history, report.left_spec, report.right_spec, report.left_seal_id, report.right_seal_id);
  check_matches(report, computed);
  // The newer tip holds the work of both: moving a head to the other would
  // step it back.
  if (nothing_to_merge(computed)) return;
  RunWrite run{report_files(repo, history, computed, resolutions),
               {{report.right_spec, report.left_seal_id}},
               ReadState::capture(repo, {report.left_spec, report.right_spec}),
               {{report.left_spec, report.left_seal_id}, {report.right_spec, report.right_seal_id}}};
  write_run(repo, history, run);
}

}  // namespace zelk::converge
