// Push and pull: the same things move in the same order, objects, seals,
// specs, the links between seals that no spec record holds (seal_links),
// spec heads and the main-line HEAD, only in opposite directions. Objects
// and seals are named by their content, so only names are compared and
// nothing present is read or rewritten; specs are merged field by field,
// links joined; heads move only forward.
//
// Everything a pull receives is checked before anything local changes:
// heads must be seal ids of seals that arrive or are already here, object
// and seal files must have their exact names and match their contents,
// every seal must name only objects that arrive or are already here (so
// does every seal a push sends), spec files must be the specs they are
// named after, and every link, a record's or the remote's copy's, must
// name seal ids. The copies of both directions are staged beside their
// targets and published together (a pull's spec files once the working
// tree of a HEAD that moves is checked), so an interrupted run leaves no
// half file under a real name. What a push stages in the remote carries
// the tag it records there first (transfer::RemoteStaging), so that what a
// killed push left goes with the next push or pull.
#include "core/repo/remote.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/digest_set.hpp"
#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"
#include "core/base/json.hpp"
#include "core/base/lock.hpp"
#include "core/base/parallel.hpp"
#include "core/base/time.hpp"
#include "core/ops/remote.hpp"
#include "core/repo/diverged_road.hpp"
#include "core/repo/fast_forward.hpp"
#include "core/repo/remote_dir.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/write_lock.hpp"
#include "core/store/history.hpp"
#include "core/store/layout.hpp"
#include "core/store/object.hpp"
#include "core/store/remote_state.hpp"
#include "core/store/seal.hpp"
#include "core/store/seal_links.hpp"
#include "core/store/seal_store.hpp"
#include "core/store/spec.hpp"
#include "core/store/transfer.hpp"

namespace zelk::remote {
namespace {

namespace fs = std::filesystem;
using remote::HeadRelation;
using remote::SpecMergeConflict;
using remote_dir::Located;
using remote_dir::Source;

using SpecHeads = std::map<std::string, std::optional<std::string>>;

// The remote's lock; RemoteLockTimeout when another holds it too long. A
// lock file that cannot be opened is its own error (Io naming it), never a
// wait that timed out.
lock::RepoLock lock_remote(const fs::path& remote) {
  try {
    return lock::RepoLock::acquire_named(remote, lock::kRemoteLockName, lock::kRemoteLockTimeout);
  } catch (const ZelkError& err) {
    if (err.kind() != ErrorKind::LockTimeout) throw;
    throw ZelkError(ErrorKind::RemoteLockTimeout);
  }
}

// Passes over a name a local store should not hold; refuses it from a remote.
bool admit(bool well_formed, Source source, const std::string& what) {
  if (well_formed) return true;
  if (source == Source::Remote) throw ZelkError(ErrorKind::InvalidRemote, fmt::format("unexpected {}", what));
  return false;
}

// Every name `dir` holds, whatever it names, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  fsutil::Listing there = fsutil::list_entries(dir);
  std::vector<std::string> present = std::move(there.files);
  for (std::vector<std::string>* names : {&there.directories, &there.others}) {
    present.insert(present.end(), std::make_move_iterator(names->begin()), std::make_move_iterator(names->end()));
  }
  std::sort(present.begin(), present.end());
  return present;
}

// The names of `from`'s files, in order, that `to` does not hold. Both
// directories are listed once and no name is looked up on its own, so a
// copy reads two listings whatever it has to do. A name taken in `to` by
// anything (a link, a directory) is never replaced either; one taken after
// the listing keeps what it holds when the batch is published.
std::vector<std::string> missing_files(const fs::path& from, const fs::path& to) {
  const std::vector<std::string> present = names_in(to);
  std::vector<std::string> missing;
  for (std::string& name : fsutil::list_entries(from).files) {
    if (!std::binary_search(present.begin(), present.end(), name)) missing.push_back(std::move(name));
  }
  return missing;
}

// Makes the fan-out directory `dir` that staged objects go into. One that
// is there but is no directory of its own (a link) is never written
// through: a remote's refuses the push, this repository's fails the pull.
void make_fanout(const fs::path& dir, Source source, transfer::Batch& batch) {
  if (!fsutil::path_occupied(dir)) return batch.make_directory(dir);
  if (fsutil::is_plain_directory(dir)) return;
  if (source == Source::Local) {
    throw ZelkError(ErrorKind::InvalidRemote, fmt::format("objects/{} is not a directory", dir.filename().string()));
  }
  throw ZelkError::from_errno(ENOTDIR);
}

// Stages every object file of `from` that `to` lacks, copied in pieces and
// a remote's checked as it is copied; returns their ids. An object never
// changes once written, so a push on one file system links this
// repository's files into the remote instead of copying their bytes. A
// pull copies: what arrives is checked, and the checked bytes are what is
// kept, never a file the remote can still change.
hash::DigestSet stage_objects(const fs::path& from, const fs::path& to, Source source, std::uint64_t limit,
                              transfer::Batch& batch) {
  hash::DigestSet staged;
  for (const std::string& fanout : fsutil::list_entries(from).directories) {
    if (!admit(transfer::is_fanout_name(fanout), source, "objects/" + fanout)) continue;
    bool fanout_made = false;
    const auto make_fanout_once = [&] {
      if (!fanout_made) make_fanout(to / fanout, source, batch);
      fanout_made = true;
    };
    for (const std::string& name : missing_files(from / fanout, to / fanout)) {
      if (!admit(transfer::is_object_file_name(name), source, fmt::format("objects/{}/{}", fanout, name))) continue;
      const fs::path origin = from / fanout / name;
      const fs::path target = to / fanout / name;
      const std::string id = fanout + name;
      if (source == Source::Local) {
        make_fanout_once();
        if (batch.stage_link(origin, target)) {
          staged.insert(std::string_view(id));
          continue;
        }
      }
      const std::optional<fsutil::OpenFile> file = fsutil::open_regular(AT_FDCWD, origin);
      if (!file) continue;  // gone since the listing
      make_fanout_once();
      if (source == Source::Remote) {
        transfer::ObjectCheck check(id, limit);
        batch.stage_copy(target, *file, [&](std::string_view piece) { check.update(piece); });
        check.finish();
      } else {
        batch.stage_copy(target, *file);
      }
      staged.insert(std::string_view(id));
    }
  }
  return staged;
}

// A seal that crosses naming an object its destination will not hold.
ZelkError missing_object(Source source, const std::string& seal_id, const std::string& object_id) {
  if (source == Source::Local) return ZelkError(ErrorKind::ObjectNotFound, object_id);
  return ZelkError(ErrorKind::InvalidRemote,
                   fmt::format("seal {} names object {}, which the remote does not hold", seal_id, object_id));
}

// A seal file about to cross, read and parsed.
struct Crossing {
  std::string id;
  fsutil::RegularFile file;
  seal::Seal sealed;
};

// The seal file `name` of `from`, read and parsed (a remote's checked);
// none when it is gone since the listing or, from this repository, not
// the name of a seal file.
std::optional<Crossing> read_crossing(const fs::path& from, const std::string& name, Source source) {
  if (!admit(seal_store::is_seal_file_name(name), source, "seals/" + name)) return std::nullopt;
  std::optional<fsutil::RegularFile> file =
      source == Source::Remote ? transfer::read_received(from / name, fmt::format("{}/{}", layout::kSealsDir, name),
                                                         transfer::kMaxReceivedSealBytes)
                               : fsutil::read_if_present(from / name);
  if (!file) return std::nullopt;
  std::string id = name.substr(0, name.size() - layout::kRecordSuffix.size());
  seal::Seal sealed =
      source == Source::Remote ? seal_store::check_received(id, file->bytes) : seal_store::parse_stored(id, file->bytes);
  return Crossing{std::move(id), std::move(*file), std::move(sealed)};
}

// Seals read, and their trees checked, together: enough for every thread
// to have work, few enough that their records need not all be held.
constexpr std::size_t kSealsPerRound = 256;

// Stages every seal file of `from` that `to` lacks, each only when every
// object it names is covered; adds the ids to `staged`. The seals of a
// round are read, and their trees checked, on several threads; what fails
// fails as it would one seal at a time, for the first seal in the
// listing's order that shows a fault.
void stage_seals(const fs::path& from, const fs::path& to, Source source, transfer::ObjectCoverage& coverage,
                 transfer::Batch& batch, std::set<std::string>& staged) {
  const std::vector<std::string> names = missing_files(from, to);
  for (std::size_t start = 0; start < names.size(); start += kSealsPerRound) {
    const std::size_t count = std::min(kSealsPerRound, names.size() - start);
    std::vector<std::optional<Crossing>> read(count);
    std::vector<std::exception_ptr> failed(count);
    parallel::for_each_index(count, [&](std::size_t i, unsigned) {
      try {
        read[i] = read_crossing(from, names[start + i], source);
      } catch (...) {
        failed[i] = std::current_exception();
      }
    });
    // Up to the first seal that cannot be read, which fails the copy once
    // the seals before it are checked.
    const std::size_t readable = static_cast<std::size_t>(
        std::find_if(failed.begin(), failed.end(), [](const std::exception_ptr& e) { return e != nullptr; }) -
        failed.begin());
    std::vector<const seal::Seal*> seals;
    for (std::size_t i = 0; i < readable; ++i) {
      if (read[i]) seals.push_back(&read[i]->sealed);
    }
    coverage.read_ahead(seals);
    for (std::size_t i = 0; i < readable; ++i) {
      if (!read[i]) continue;
      Crossing& crossing = *read[i];
      if (const std::optional<std::string> missing = coverage.first_missing(crossing.sealed)) {
        throw missing_object(source, crossing.id, *missing);
      }
      // A received seal is kept as the verified record, as this repository
      // writes seals: nothing the seal's id does not cover travels with it.
      batch.stage_new(layout::record_file(to, crossing.id),
                      source == Source::Remote ? json::write_pretty(crossing.sealed.to_streamed_json())
                                               : crossing.file.bytes,
                      crossing.file.mode);
      staged.insert(std::move(crossing.id));
    }
    if (readable < count) std::rethrow_exception(failed[readable]);
  }
}

// One spec file of either side, with its record once it is parsed.
struct SpecFile {
  fsutil::RegularFile file;
  std::optional<spec::Spec> record;
};

// The spec file `name` in `dir`; none when nothing is there. A remote's is
// read within the cap and checked whole (transfer::check_spec); this
// repository's is parsed only when it is merged.
std::optional<SpecFile> read_spec_file(const fs::path& dir, const std::string& name, bool remote) {
  if (!remote) {
    std::optional<fsutil::RegularFile> file = fsutil::read_if_present(dir / name);
    if (!file) return std::nullopt;
    return SpecFile{std::move(*file), std::nullopt};
  }
  std::optional<fsutil::RegularFile> file = transfer::read_received(
      dir / name, fmt::format("{}/{}", layout::kSpecsDir, name), spec::kMaxFileBytes);
  if (!file) return std::nullopt;
  spec::Spec record = transfer::check_spec(name, file->bytes);
  return SpecFile{std::move(*file), std::move(record)};
}

spec::Spec record_of(const SpecFile& spec_file, const std::string& name) {
  return spec_file.record ? *spec_file.record : spec::parse_file(name, spec_file.file.bytes);
}

// Spec records by id.
using SpecRecords = std::map<std::string, spec::Spec>;

void record_standing(SpecRecords& standing, spec::Spec record) {
  std::string id = record.id;
  standing.insert_or_assign(std::move(id), std::move(record));
}

// Stages each spec file of `from` into `to`: copied when `to` lacks it,
// else merged, the merge staged only when it changes the file; the record
// each file will hold goes to `standing` when given. Returns the number of
// spec files handled.
std::size_t stage_specs(const fs::path& from, const fs::path& to, Source source, transfer::Batch& batch,
                        SpecRecords* standing = nullptr,
                        const std::function<void(const spec::Spec&)>& check_incoming = {}) {
  const bool from_remote = source == Source::Remote;
  std::size_t handled = 0;
  for (const std::string& name : fsutil::list_entries(from).files) {
    const std::optional<SpecFile> incoming = read_spec_file(from, name, from_remote);
    if (!incoming) continue;
    if (check_incoming) check_incoming(record_of(*incoming, name));
    const fs::path target = to / name;
    const std::optional<SpecFile> existing =
        fsutil::path_occupied(target) ? read_spec_file(to, name, !from_remote) : std::nullopt;
    if (!existing) {
      spec::check_file_size(fmt::format("{}/{}", layout::kSpecsDir, name), incoming->file.bytes.size());
      batch.stage_new(target, incoming->file.bytes, incoming->file.mode);
      if (standing) record_standing(*standing, record_of(*incoming, name));
    } else {
      spec::Spec merged = remote::merge_spec(record_of(*incoming, name), record_of(*existing, name));
      std::string bytes = spec::file_bytes(merged);
      if (bytes != existing->file.bytes) batch.stage_replacement(target, bytes, existing->file.mode);
      if (standing) record_standing(*standing, std::move(merged));
    }
    ++handled;
  }
  return handled;
}

// The local spec heads: blank files, and anything that is not a seal id
// under a spec id, count as no head.
SpecHeads read_local_spec_heads(const fs::path& heads_dir) {
  SpecHeads heads;
  for (const std::string& name : fsutil::list_entries(heads_dir).files) {
    try {
      ids::check_path_component(name);
      heads.emplace(name, remote_dir::read_head_file(heads_dir / name));
    } catch (const ZelkError&) {
      // Not a head this repository wrote: a pull puts the remote's in its
      // place, as it does with every spec head it brings.
    }
  }
  return heads;
}

// Both heads of every spec the source has a head for, and where each side
// keeps its seals.
struct SpecHeadMove {
  const SpecHeads& source;
  const SpecHeads& destination;
  fs::path destination_dir;
  remote::ChainHas in_source_store;
  remote::ChainHas in_destination_store;
  bool source_is_local;
  // A push's staging tag, which names the temporary sibling of each head
  // it replaces in the remote (transfer::RemoteStaging).
  std::optional<fsutil::TempTag> tag;
};

// Moves each destination head forward to its source head. A head that is
// ahead of the source stays; one that diverged stays too and is reported.
std::vector<SpecMergeConflict> move_spec_heads(const SpecHeadMove& move) {
  std::vector<SpecMergeConflict> conflicts;
  for (const auto& [spec_id, source] : move.source) {
    const auto found = move.destination.find(spec_id);
    const std::optional<std::string> destination = found == move.destination.end() ? std::nullopt : found->second;
    switch (remote::relate_heads(source, destination, move.in_source_store, move.in_destination_store)) {
      case HeadRelation::DestinationEmpty:
      case HeadRelation::SourceAhead:
        layout::create_directories(move.destination_dir);
        fsutil::atomic_write(move.destination_dir / spec_id, *source, fsutil::TempPlace::Store, move.tag);
        break;
      case HeadRelation::Diverged:
        conflicts.push_back({spec_id, "head", move.source_is_local ? *source : *destination,
                             move.source_is_local ? *destination : *source,
                             std::string(remote::kDivergedHeadResolution)});
        break;
      case HeadRelation::SourceEmpty:
      case HeadRelation::Same:
      case HeadRelation::DestinationAhead:
        break;
    }
  }
  return conflicts;
}

// What a remote says its heads are, checked before anything is copied.
struct RemoteHeads {
  std::optional<std::string> head;
  SpecHeads spec_heads;
};

RemoteHeads read_remote_heads(const fs::path& remote) {
  return {remote_dir::read_head_file(remote / layout::kHeadFile),
          remote_dir::read_spec_heads(remote / layout::kSpecHeadsDir)};
}

// The links the remote keeps beside its records (seal_links), read as the
// ledger's reader reads them: a link that names no seal is refused where it
// arrives. None where it keeps none.
seal_links::Links read_remote_links(const fs::path& remote) {
  const std::optional<fsutil::RegularFile> file = transfer::read_received(
      remote / layout::kSealLinksFile, std::string(layout::kSealLinksFile), transfer::kMaxReceivedLinksBytes);
  return file ? transfer::check_links(file->bytes) : seal_links::Links{};
}

// A head a pull is about to take must name a seal that arrives with it or
// is here already.
void require_seal(const fs::path& local_seals, const std::set<std::string>& arriving, const std::string& id,
                  std::string_view head_name) {
  if (arriving.contains(id) || fsutil::path_occupied(layout::record_file(local_seals, id))) return;
  throw ZelkError(ErrorKind::InvalidRemote, fmt::format("{} names seal {}, which the remote does not hold", head_name, id));
}

void require_head_seals(const fs::path& local_seals, const std::set<std::string>& arriving, const RemoteHeads& heads) {
  if (heads.head) require_seal(local_seals, arriving, *heads.head, layout::kHeadFile);
  for (const auto& [spec_id, head] : heads.spec_heads) {
    if (head) require_seal(local_seals, arriving, *head, fmt::format("heads/{}", spec_id));
  }
}

// Ancestry asked of one history, through every parent its records give a
// seal (History::parents): a seal that recorded a merge descends from the
// tips it merged, one made from a working tree from the seal the tree came
// from. A chain cut short ends where its seal is absent; a damaged seal or
// a loop fails the run (History::reaches).
remote::ChainHas chain_in(history::History& history) {
  return [&history](std::string_view from, std::string_view wanted) {
    return history.reaches({std::string(from)}, wanted);
  };
}

bool never(std::string_view, std::string_view) { return false; }

// Refuses a push whose heads reach a seal this repository cannot read as
// its log reads it (a link, a FIFO or a directory in its place, damaged
// bytes, no file at all), with that read's error, which names it: the
// remote would take the heads without the seal, and every clone's history
// would break there. The lines stop at the seals the remote holds.
void check_sent_chains(history::History& local, const std::optional<std::string>& head,
                       const SpecHeads& spec_heads, const fs::path& remote_seals) {
  std::vector<history::WalkStart> starts;
  if (head) starts.push_back({*head});
  for (const auto& [spec_id, spec_head] : spec_heads) {
    if (spec_head) starts.push_back({*spec_head});
  }
  history::SealIds held;
  for (const std::string& name : names_in(remote_seals)) {
    if (seal_store::is_seal_file_name(name)) held.insert(name.substr(0, name.size() - layout::kRecordSuffix.size()));
  }
  local.walk(starts, [&](const history::Entered& entered) {
    return held.contains(entered.id) ? history::Next::Here : history::Next::Past;
  });
}

// Each seal id `record` names, with the field that names it.
std::vector<std::pair<std::string_view, const std::string*>> named_seal_ids(const spec::Spec& record) {
  std::vector<std::pair<std::string_view, const std::string*>> named;
  for (const std::string& id : record.sealed_by) named.emplace_back("sealed_by", &id);
  for (const auto& [field, links] : {std::pair{"taken_in", &record.taken_in}, {"made_from", &record.made_from}}) {
    for (const spec::SealLink& link : *links) {
      named.emplace_back(field, &link.seal);
      named.emplace_back(field, &link.head);
    }
  }
  return named;
}

bool holds_seal(const std::vector<std::string>& names, const std::string& id) {
  return std::binary_search(names.begin(), names.end(), id + std::string(layout::kRecordSuffix));
}

// Refuses a remote's spec record that names a seal neither the remote
// (`arriving`, with what this repository holds, `held`) nor this
// repository holds, before anything is published: a clone that took it in
// could push no more (check_named_seals), and each pull would bring it
// back however often the clone took the id out of its own copy.
void check_seals_held(const spec::Spec& record, const std::vector<std::string>& held,
                      const std::set<std::string>& arriving) {
  for (const auto& [field, id] : named_seal_ids(record)) {
    if (arriving.contains(*id) || holds_seal(held, *id)) continue;
    throw ZelkError(ErrorKind::InvalidRemote,
                    fmt::format("{}/{}{} names seal {} ({}), which neither the remote nor this repository holds "
                                "\u2014 copy {}/{}{} into the remote from a clone that has it; where none has it, "
                                "take the id out of {} in the remote's record by hand",
                                layout::kSpecsDir, record.id, layout::kRecordSuffix, *id, field, layout::kSealsDir,
                                *id, layout::kRecordSuffix, field));
  }
}

// Refuses a push whose spec records name a seal this repository lacks,
// before anything is copied: every clone would take the record and could
// never read the seal, and every later push would fail on it unnamed.
// Whatever stands in a seal's place is left to check_sent_chains, which
// tells what it is where a line reaches it.
void check_named_seals(history::History& local) {
  const std::vector<std::string> held = names_in(local.seals().dir());
  for (const spec::Spec& record : local.specs()) {
    // Every store that receives the record refuses it (an older build let
    // one in): no clone could follow the link.
    if (const std::optional<std::string> wrong = spec::non_seal_link(record)) {
      throw ZelkError(ErrorKind::Other,
                      fmt::format("{}/{}{} holds a link that names no seal: {} \u2014 take that link out of the "
                                  "record by hand",
                                  layout::kSpecsDir, record.id, layout::kRecordSuffix, *wrong));
    }
    for (const auto& [field, id] : named_seal_ids(record)) {
      if (holds_seal(held, *id)) continue;
      throw ZelkError(ErrorKind::Other,
                      fmt::format("seal {} named by {}/{}{} ({}) is missing \u2014 copy {}/{}{} from a clone that has "
                                  "it; where none has it, take the id out of {} in that record by hand",
                                  *id, layout::kSpecsDir, record.id, layout::kRecordSuffix, field, layout::kSealsDir,
                                  *id, layout::kRecordSuffix, field));
    }
  }
}

// The refusal of a pull whose histories diverged, naming the unsealed
// changes the road would lose and the road that reconciles them
// (core/repo/diverged_road).
ZelkError diverged(const Repository& repo, history::History& local, const fs::path& heads_dir,
                   const std::string& local_head, const std::string& remote_head) {
  const SpecHeads heads = read_local_spec_heads(heads_dir);
  return diverged_road::refusal(local, {heads.begin(), heads.end()}, local_head, remote_head,
                                diverged_road::unsealed_changes(repo));
}

// The remote's objects, read with this repository's decompression limit.
object::ObjectStore objects_of(const Located& remote, const object::ObjectStore& own) {
  return object::ObjectStore(remote.path / layout::kObjectsDir, own.decompression_limit());
}

// Every file a push stages or replaces in the remote is named with its
// staging tag `tag`.
PushResult push_held(const Repository& repo, const Located& remote, fsutil::TempTag tag) {
  const RemoteHeads remote_heads = remote_dir::guarded(repo, remote, [&] { return read_remote_heads(remote.path); });
  const std::optional<std::string> local_head = repo.read_head();
  history::History local = repo.history();
  const SpecHeads local_spec_heads = read_local_spec_heads(repo.workspace_dir() / layout::kSpecHeadsDir);
  check_named_seals(local);
  check_sent_chains(local, local_head, local_spec_heads, remote.path / layout::kSealsDir);

  remote::PushResult result;
  result.remote = remote.name;
  transfer::Batch batch(tag);
  const object::ObjectStore remote_objects = objects_of(remote, repo.objects());
  // A link travels with its seal: the ones no record holds go to the
  // remote's copy of the links, which every clone's pull takes in.
  seal_links::Links links;
  bool links_added = false;
  remote_dir::guarded(repo, remote, [&] {
    links = read_remote_links(remote.path);
    links_added = seal_links::merge_into(links, seal_links::load(repo.repo_dir()));
    hash::DigestSet arriving =
        stage_objects(repo.objects().objects_dir(), remote_objects.objects_dir(), Source::Local,
                      repo.objects().decompression_limit(), batch);
    result.objects_pushed = arriving.size();
    transfer::ObjectCoverage coverage(repo.objects(), remote_objects, remote_objects, std::move(arriving));
    std::set<std::string> seals;
    stage_seals(repo.repo_dir() / layout::kSealsDir, remote.path / layout::kSealsDir, Source::Local, coverage, batch,
                seals);
    result.seals_pushed = seals.size();
    batch.make_directory(remote.path / layout::kSpecsDir);
    result.specs_pushed =
        stage_specs(repo.repo_dir() / layout::kSpecsDir, remote.path / layout::kSpecsDir, Source::Local, batch);
  });
  batch.publish();
  if (links_added) {
    fsutil::atomic_write(remote.path / layout::kSealLinksFile, seal_links::file_bytes(links), fsutil::TempPlace::Store,
                         tag);
  }

  history::History received = remote_dir::remote_history(remote.path, repo.objects());
  layout::create_directories(remote.path / layout::kSpecHeadsDir);
  // The remote's chains and records are read here: a seal or spec it serves
  // that fails its checks is refused like any other content.
  result.spec_conflicts = remote_dir::guarded(repo, remote, [&] {
    return move_spec_heads({local_spec_heads, remote_heads.spec_heads, remote.path / layout::kSpecHeadsDir,
                            chain_in(local), chain_in(received), true, tag});
  });

  // A remote HEAD that is ahead of this one or off its line both mean: pull first.
  switch (remote::relate_heads(local_head, remote_heads.head, chain_in(local), &never)) {
    case HeadRelation::SourceEmpty:
    case HeadRelation::Same:
      break;
    case HeadRelation::DestinationEmpty:
    case HeadRelation::SourceAhead:
      fsutil::atomic_write(remote.path / layout::kHeadFile, *local_head, fsutil::TempPlace::Store, tag);
      result.head_updated = true;
      break;
    case HeadRelation::DestinationAhead:
    case HeadRelation::Diverged:
      throw ZelkError(ErrorKind::PushRejected);
  }

  remote_state::SyncState state = remote_state::load_sync_state(repo.repo_dir());
  state.last_push_at = Timestamp::now();
  state.last_push_seal_id = local_head;
  state.remote_head = local_head;
  remote_state::save_sync_state(repo.repo_dir(), state);
  return result;
}

// The spec records of `specs_dir` as a spec merge that leaves `standing`
// (the records of the files it copies or merges) will leave them,
// ascending by id.
std::vector<spec::Spec> records_once_merged(const fs::path& specs_dir, SpecRecords standing) {
  for (spec::Spec& record : spec::read_all(specs_dir)) standing.try_emplace(record.id, std::move(record));
  std::vector<spec::Spec> records;
  for (auto& [id, record] : standing) records.push_back(std::move(record));
  return records;
}

PullResult pull_held(const Repository& repo, const Located& remote) {
  const std::optional<std::string> local_head = repo.read_head();
  const fs::path local_seals = repo.repo_dir() / layout::kSealsDir;

  remote::PullResult result;
  result.remote = remote.name;
  transfer::Batch batch;
  // Published only once a HEAD that moves has its working tree checked.
  transfer::Batch spec_batch;
  SpecRecords standing;
  const object::ObjectStore remote_objects = objects_of(remote, repo.objects());
  seal_links::Links remote_links;
  const RemoteHeads remote_heads = remote_dir::guarded(repo, remote, [&] {
    RemoteHeads heads = read_remote_heads(remote.path);
    remote_links = read_remote_links(remote.path);
    hash::DigestSet arriving =
        stage_objects(remote_objects.objects_dir(), repo.objects().objects_dir(), Source::Remote,
                      repo.objects().decompression_limit(), batch);
    result.objects_pulled = arriving.size();
    transfer::ObjectCoverage coverage(remote_objects, repo.objects(), remote_objects, std::move(arriving));
    std::set<std::string> seals;
    stage_seals(remote.path / layout::kSealsDir, local_seals, Source::Remote, coverage, batch, seals);
    result.seals_pulled = seals.size();
    require_head_seals(local_seals, seals, heads);
    const std::vector<std::string> held = names_in(local_seals);
    result.specs_pulled =
        stage_specs(remote.path / layout::kSpecsDir, repo.repo_dir() / layout::kSpecsDir, Source::Remote, spec_batch,
                    &standing, [&](const spec::Spec& record) { check_seals_held(record, held, seals); });
    return heads;
  });
  batch.publish();

  // The remote's chains are here now, each of their seals checked, and the
  // links are those of the spec records as the spec merge leaves them and
  // of both stores' ledgers.
  seal_links::Links links = seal_links::load(repo.repo_dir());
  const bool links_added = seal_links::merge_into(links, remote_links);
  history::History local = repo.history();
  local.read_specs_with([&] { return records_once_merged(repo.repo_dir() / layout::kSpecsDir, std::move(standing)); },
                        [&] { return links; });
  const HeadRelation relation =
      remote::relate_heads(remote_heads.head, local_head, chain_in(local), chain_in(local));
  // A HEAD that moves takes the working tree with it, checked whole before
  // any spec record or head changes.
  std::optional<fast_forward::FastForward> forward;
  if (relation == HeadRelation::DestinationEmpty || relation == HeadRelation::SourceAhead) {
    forward.emplace(repo, *remote_heads.head);
  }
  spec_batch.publish();
  if (links_added) seal_links::add(repo.repo_dir(), remote_links);

  const fs::path heads_dir = repo.workspace_dir() / layout::kSpecHeadsDir;
  const SpecHeads local_spec_heads = read_local_spec_heads(heads_dir);
  result.spec_conflicts = move_spec_heads(
      {remote_heads.spec_heads, local_spec_heads, heads_dir, chain_in(local), chain_in(local), false, std::nullopt});
  if (relation == HeadRelation::Diverged) throw diverged(repo, local, heads_dir, *local_head, *remote_heads.head);
  if (forward) {
    forward->complete();
    result.head_updated = true;
  }

  remote_state::SyncState state = remote_state::load_sync_state(repo.repo_dir());
  state.last_pull_at = Timestamp::now();
  state.last_pull_seal_id = remote_heads.head;
  state.remote_head = remote_heads.head;
  remote_state::save_sync_state(repo.repo_dir(), state);
  return result;
}

// Runs `work` holding this repository's write lock and then the remote's.
// The local lock spans the first read of HEAD, the spec heads and the spec
// files to the last write of them and of the sync state, so a seal made
// here meanwhile is never moved off HEAD and no sync state written beside
// ours is lost. The order is the same for push and pull: no run ever holds
// a remote's lock while it waits for a repository lock, so two
// repositories that are each other's remotes, syncing at once, never wait
// on each other in a circle.
template <class Work>
auto with_both_locks(const Repository& repo, const Located& remote, Work work) {
  return repo::with_write_lock(repo, [&] {
    const lock::RepoLock held = lock_remote(remote.path);
    // What a push killed while it staged files in the remote left goes
    // first, as its record says.
    remote_dir::guarded(repo, remote, [&] { transfer::clear_staging(remote.path); });
    return work();
  });
}

}  // namespace

PushResult push(const Repository& repo, std::string_view name) {
  const Located remote = remote_dir::locate(repo, name);
  return with_both_locks(repo, remote, [&] {
    transfer::RemoteStaging staging(remote.path);
    PushResult result = push_held(repo, remote, staging.tag());
    staging.end();
    return result;
  });
}

PullResult pull(const Repository& repo, std::string_view name) {
  const Located remote = remote_dir::locate(repo, name);
  return with_both_locks(repo, remote, [&] { return pull_held(repo, remote); });
}

}  // namespace zelk::remote

namespace zelk::remote_dir {

history::History remote_history(const std::filesystem::path& remote, const object::ObjectStore& objects) {
  history::History view(seal_store::SealStore::of_remote(remote), objects);
  view.read_specs_with(
      [specs_dir = remote / layout::kSpecsDir] {
        std::vector<spec::Spec> records;
        for (const std::string& name : fsutil::list_entries(specs_dir).files) {
          if (std::optional<remote::SpecFile> spec_file = remote::read_spec_file(specs_dir, name, true)) {
            records.push_back(std::move(*spec_file->record));
          }
        }
        return records;
      },
      [remote] { return remote::read_remote_links(remote); });
  return view;
}

}  // namespace zelk::remote_dir
