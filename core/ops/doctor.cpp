#include "core/ops/doctor.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/hex.hpp"
#include "core/base/ids.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/store/applied_merge.hpp"
#include "core/store/seal_links.hpp"
#include "core/store/config.hpp"
#include "core/store/gc_config.hpp"
#include "core/store/history.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/store/object.hpp"
#include "core/store/seal.hpp"
#include "core/store/seal_store.hpp"
#include "core/store/spec.hpp"
#include "core/store/version.hpp"

namespace zelk::doctor {
namespace {

namespace fs = std::filesystem;

DoctorCheck pass(std::string_view name, std::string message) {
  return {std::string(name), std::move(message), CheckStatus::Pass};
}
DoctorCheck fail(std::string_view name, std::string message) {
  return {std::string(name), std::move(message), CheckStatus::Fail};
}
DoctorCheck warn(std::string_view name, std::string message) {
  return {std::string(name), std::move(message), CheckStatus::Warning};
}

// Whatever cannot be examined counts as absent.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Follows links, as a reader of the directory would.
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

DoctorCheck version_file(const fs::path& zelk) {
  constexpr std::string_view kName = "version_file";
  const fs::path file = zelk / layout::kVersionFile;
  if (!present(file)) return warn(kName, "missing .zelk/version.toml (pre-versioning repo)");
  try {
    version::RepoVersion::parse(fsutil::read_utf8_file(file));
  } catch (const ZelkError& err) {
    return fail(kName, fmt::format("version.toml is corrupt: {}", err.what()));
  }
  return pass(kName, "version.toml exists and parses");
}

DoctorCheck schema_version(const fs::path& zelk) {
  constexpr std::string_view kName = "schema_version";
  constexpr std::uint32_t kCurrent = version::kCurrentSchema;
  std::optional<version::RepoVersion> found;
  try {
    found = version::RepoVersion::load(zelk);
  } catch (const ZelkError& err) {
    return fail(kName, fmt::format("failed to read version: {}", err.what()));
  }
  if (!found) return warn(kName, "no version file, cannot determine schema version");
  const std::uint32_t schema = found->schema_version;
  if (schema == kCurrent) return pass(kName, fmt::format("schema version {} is current", schema));
  if (schema < kCurrent) {
    return warn(kName, fmt::format("schema version {} is behind current ({}), migration needed", schema, kCurrent));
  }
  return fail(kName, fmt::format("schema version {} is newer than this binary supports ({})", schema, kCurrent));
}

DoctorCheck directories(const fs::path& zelk) {
  std::vector<std::string_view> missing;
  for (const std::string_view name :
       {layout::kObjectsDir, layout::kSealsDir, layout::kSpecsDir, layout::kKeysDir, layout::kAgentsDir}) {
    if (!is_dir(zelk / name)) missing.push_back(name);
  }
  if (!missing.empty()) return fail("directories", fmt::format("missing directories: {}", fmt::join(missing, ", ")));
  return pass("directories", "all expected directories present");
}

// The main workspace's index, or the one a repository of the first schema
// keeps at the top.
DoctorCheck index_file(const fs::path& zelk) {
  constexpr std::string_view kName = "index";
  fs::path file = layout::workspace_dir(zelk, layout::kMainWorkspace) / layout::kIndexFile;
  if (!present(file)) file = zelk / layout::kIndexFile;
  if (!present(file)) return fail(kName, "missing index.json (checked workspaces/main/ and root)");
  try {
    index::Index::load(file);
  } catch (const ZelkError& err) {
    return fail(kName, fmt::format("index.json is corrupt: {}", err.what()));
  }
  return pass(kName, "index.json exists and deserializes");
}

DoctorCheck workspace_layout(const fs::path& zelk) {
  constexpr std::string_view kName = "workspace_layout";
  if (!is_dir(zelk / layout::kWorkspacesDir)) return fail(kName, "missing .zelk/workspaces/ directory");
  const fs::path main = layout::workspace_dir(zelk, layout::kMainWorkspace);
  if (!is_dir(main)) return fail(kName, "missing .zelk/workspaces/main/ directory");
  std::vector<std::string> missing;
  if (!present(main / layout::kIndexFile)) missing.emplace_back(layout::kIndexFile);
  if (!present(main / layout::kHeadFile)) missing.emplace_back(layout::kHeadFile);
  if (!is_dir(main / layout::kSpecHeadsDir)) missing.push_back(std::string(layout::kSpecHeadsDir) + "/");
  if (!missing.empty()) return fail(kName, fmt::format("main workspace missing: {}", fmt::join(missing, ", ")));
  return pass(kName, "workspace layout is valid (main workspace present)");
}

DoctorCheck project_config(const fs::path& zelk) {
  constexpr std::string_view kName = "config";
  if (!present(zelk / layout::kConfigFile)) return pass(kName, "no config.toml (using defaults)");
  try {
    config::ProjectConfig::load(zelk);
  } catch (const ZelkError& err) {
    return fail(kName, fmt::format("config.toml is corrupt: {}", err.what()));
  }
  return pass(kName, "config.toml exists and parses");
}

DoctorCheck master_key(const fs::path& zelk) {
  if (!present(zelk / layout::kKeysDir / layout::kMasterKeyFile)) return fail("master_key", "missing keys/.master");
  return pass("master_key", "master key present");
}

// How a check of one record directory words its findings; each text is a
// format taking the examined count, or the failed and examined counts.
struct RecordCheck {
  std::string_view name;
  std::string_view dir;
  std::size_t limit;  // how many regular files of the listing are looked at
  std::string_view missing;
  std::string_view unlisted;
  std::string_view all_ok;
  std::string_view some_failed;
};

// The names of a record directory's files (in name order): its regular
// files, and the entries with a record's name that are no regular file (a
// link, a FIFO, a directory), which count as records that cannot be read.
// Temporary files are not records.
std::vector<std::string> record_dir_names(const fs::path& dir) {
  fsutil::Listing listing = fsutil::list_entries(dir);
  std::vector<std::string> names = std::move(listing.files);
  for (const std::vector<std::string>* irregular : {&listing.directories, &listing.others}) {
    for (const std::string& name : *irregular) {
      if (layout::is_record_name(name)) names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What is wrong with a record that parses, none when nothing is.
template <class Record>
using RecordProblem = std::function<std::optional<std::string>(const Record&)>;

// Parses the files with the record extension among the first `limit`
// files of the directory (in listing order; other files use up places too)
// as Record; one that cannot be read as a regular file counts as failed,
// and so does one that parses but has a `problem`, which the message names.
template <class Record>
DoctorCheck check_records(const fs::path& zelk, const RecordCheck& c, const RecordProblem<Record>& problem = {}) {
  const fs::path dir = zelk / c.dir;
  if (!is_dir(dir)) return warn(c.name, std::string(c.missing));
  std::vector<std::string> names;
  try {
    names = record_dir_names(dir);
  } catch (const ZelkError& err) {
    const std::string reason = err.kind() == ErrorKind::Io ? err.io_code().message() : err.what();
    return fail(c.name, fmt::format(fmt::runtime(c.unlisted), reason));
  }
  std::size_t examined = 0;
  std::size_t failed = 0;
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < names.size() && i < c.limit; ++i) {
    if (fs::path(names[i]).extension() != layout::kRecordSuffix) continue;
    ++examined;
    std::optional<Record> record;
    try {
      record = json::parse_record<Record>(fsutil::read_utf8_file(dir / names[i]));
    } catch (const ZelkError&) {
      ++failed;
      continue;
    }
    if (std::optional<std::string> found = problem ? problem(*record) : std::nullopt) {
      problems.push_back(fmt::format("{}/{}: {}", c.dir, names[i], *found));
    }
  }
  if (failed == 0 && problems.empty()) return pass(c.name, fmt::format(fmt::runtime(c.all_ok), examined));
  if (failed != 0) problems.insert(problems.begin(), fmt::format(fmt::runtime(c.some_failed), failed, examined));
  return fail(c.name, fmt::format("{}", fmt::join(problems, "; ")));
}

// Every spec file is parsed, and the ids it carries that name files
// elsewhere (a dependency's id among them) must be plain names.
DoctorCheck specs(const fs::path& zelk) {
  return check_records<spec::Spec>(
      zelk,
      {"specs", layout::kSpecsDir, SIZE_MAX, "specs directory missing", "cannot read specs/: {}",
       "{} spec file(s) OK", "{}/{} spec file(s) failed to deserialize"},
      &spec::unplain_id);
}

// A sample of the seal files: a repository may hold hundreds of thousands.
DoctorCheck seals(const fs::path& zelk) {
  return check_records<seal::Seal>(
      zelk, {"seals", layout::kSealsDir, kSealSample, "seals directory missing", "cannot read seals/: {}",
             "{} seal file(s) sampled, all OK", "{}/{} sampled seal file(s) failed to deserialize"});
}

// ---- what the store's records name, after the nine ------------------------

// The trimmed text of a head file; none when nothing is there. Io (naming
// it) for one that is there but cannot be read as a regular UTF-8 file.
std::optional<std::string> read_head_text(const fs::path& file) {
  const std::optional<fsutil::RegularFile> read = fsutil::read_if_present(file, {.utf8 = true});
  if (!read) return std::nullopt;
  return std::string(text::trim(read->bytes));
}

// A head whose seal loads: how it is shown, its seal and that seal's tree.
struct NamedTree {
  std::string head;
  std::string seal;
  std::string tree;
};

// What is wrong with the seal a head names, empty when its file loads (the
// loaded seal's tree then goes to `trees`).
std::string head_problem(const seal_store::SealStore& seals, std::string_view shown, const std::string& id,
                         std::vector<NamedTree>& trees) {
  if (!ids::is_full_seal_id(id)) return fmt::format("{} holds '{}', which is not a seal id", shown, id);
  try {
    trees.push_back({std::string(shown), id, seals.load(id).tree});
  } catch (const ZelkError& err) {
    if (err.kind() == ErrorKind::ObjectNotFound) return fmt::format("{} names seal {}, which does not exist", shown, id);
    return fmt::format("{} names seal {}, whose file cannot be read: {}", shown, id, err.what());
  }
  return {};
}

std::size_t seal_file_count(const fs::path& zelk) {
  try {
    const fsutil::Listing listing = fsutil::list_entries(zelk / layout::kSealsDir);
    return static_cast<std::size_t>(
        std::count_if(listing.files.begin(), listing.files.end(), seal_store::is_seal_file_name));
  } catch (const ZelkError&) {
    return 0;  // the seals check reports a directory it cannot read
  }
}

// Where the main workspace keeps its HEAD and spec heads: its record
// directory, or `.zelk` itself in a repository of the first schema.
fs::path main_workspace(const fs::path& zelk) {
  const fs::path main = layout::workspace_dir(zelk, layout::kMainWorkspace);
  if (!fsutil::path_occupied(main) && fsutil::path_occupied(zelk / layout::kHeadFile)) return zelk;
  return main;
}

// The checks after the nine share what the heads name: the seals whose
// chains the chain check walks, and the trees whose objects the tree check
// reads within `decompression_limit`.
class StoreChecks {
 public:
  StoreChecks(const fs::path& zelk, std::uint64_t decompression_limit)
      : zelk_(zelk),
        main_(main_workspace(zelk)),
        seals_(zelk / layout::kSealsDir),
        objects_(zelk / layout::kObjectsDir, decompression_limit, 0, {}, object::ObjectStore::Links::Refused) {}

  // HEAD names a seal whose file loads, or is empty while no seal exists.
  DoctorCheck head() {
    constexpr std::string_view kName = "head";
    std::optional<std::string> id;
    try {
      id = read_head_text(main_ / layout::kHeadFile);
    } catch (const ZelkError& err) {
      return fail(kName, fmt::format("HEAD cannot be read: {}", err.what()));
    }
    if (!id) return fail(kName, "HEAD is missing");
    if (id->empty()) {
      const std::size_t seals = seal_file_count(zelk_);
      if (seals > 0) return fail(kName, fmt::format("HEAD is empty, but {} seal file(s) exist", seals));
      return pass(kName, "HEAD is empty (no seals yet)");
    }
    if (std::string problem = head_problem(seals_, layout::kHeadFile, *id, trees_); !problem.empty()) {
      return fail(kName, std::move(problem));
    }
    return pass(kName, fmt::format("HEAD names seal {}", ids::short_id(*id)));
  }

  // Every spec head of the main workspace names a seal whose file loads.
  DoctorCheck spec_heads() {
    constexpr std::string_view kName = "spec_heads";
    const fs::path dir = main_ / layout::kSpecHeadsDir;
    fsutil::Listing listing;
    try {
      listing = fsutil::list_entries(dir);
    } catch (const ZelkError& err) {
      return fail(kName, fmt::format("cannot read heads/: {}", err.what()));
    }
    std::vector<std::string> problems;
    std::size_t heads = 0;
    for (const std::vector<std::string>* irregular : {&listing.directories, &listing.others}) {
      for (const std::string& name : *irregular) {
        ++heads;
        problems.push_back(fmt::format("heads/{} is {}, not a file", name, fsutil::entry_kind(dir / name)));
      }
    }
    for (const std::string& name : listing.files) {
      if (!ids::is_path_component(name)) continue;
      ++heads;
      const std::string shown = fmt::format("heads/{}", name);
      try {
        const std::optional<std::string> id = read_head_text(dir / name);
        if (!id || id->empty()) continue;
        if (std::string problem = head_problem(seals_, shown, *id, trees_); !problem.empty()) {
          problems.push_back(std::move(problem));
        }
      } catch (const ZelkError& err) {
        problems.push_back(fmt::format("{} cannot be read: {}", shown, err.what()));
      }
    }
    if (!problems.empty()) {
      return fail(kName, fmt::format("{} of {} spec head(s) damaged: {}", problems.size(), heads,
                                     fmt::join(problems, "; ")));
    }
    return pass(kName, fmt::format("{} spec head(s) name existing seals", heads));
  }

  // The chains from HEAD and the spec heads end at a first seal: every walk
  // along parent links (the log, verification, merges) trips over one that
  // loops or breaks off. Each seal is passed once, through the seal header
  // cache where it knows the file unchanged, so a long history costs one
  // status query a seal; the cache is not written.
  DoctorCheck seal_chain() {
    constexpr std::string_view kName = "seal_chain";
    if (trees_.empty()) return pass(kName, "no chain to walk: HEAD and the spec heads name no readable seal");
    history::History view(seals_, objects_);
    view.remember_headers(zelk_ / layout::kSealHeaderCacheFile);
    std::vector<std::string> starts;
    for (const NamedTree& named : trees_) starts.push_back(named.seal);
    const std::vector<std::optional<ZelkError>> ends = view.walk_to_ends(starts);
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      if (!ends[i]) continue;
      // A seal store says a seal file is missing as the object store does.
      const std::string what = ends[i]->kind() == ErrorKind::ObjectNotFound
                                   ? fmt::format("seal {} does not exist", ends[i]->text())
                                   : ends[i]->what();
      problems.push_back(fmt::format("from {}: {}", trees_[i].head, what));
    }
    if (!problems.empty()) {
      return fail(kName, fmt::format("{} chain(s) broken: {}", problems.size(), fmt::join(problems, "; ")));
    }
    return pass(kName, fmt::format("the chains of {} end at a first seal", checked_trees(false)));
  }

  // Every object of the trees that HEAD and the spec heads name is there
  // and holds its content. Older seals' trees are not read: a store may
  // hold very many.
  DoctorCheck tree_objects() {
    constexpr std::string_view kName = "tree_objects";
    const std::string which = checked_trees();
    if (trees_.empty()) return pass(kName, "no tree to check: HEAD and the spec heads name no readable seal");
    const object::ObjectStore& store = objects_;
    std::set<std::string> seen;
    std::vector<std::string> problems;
    const auto check = [&](const std::string& id, std::string_view what) {
      if (!seen.insert(id).second) return;
      try {
        store.retrieve(id);
      } catch (const ZelkError& err) {
        problems.push_back(fmt::format("{}: {}", what, err.what()));
      }
    };
    for (const NamedTree& named : trees_) {
      std::string bytes;
      try {
        bytes = store.retrieve(named.tree);
        seen.insert(named.tree);
        for (const auto& [path, entry] : index::Index::parse_tree(bytes).entries) {
          check(entry.hash, fmt::format("{} ({})", path, ids::short_id(entry.hash)));
        }
      } catch (const ZelkError& err) {
        problems.push_back(fmt::format("tree {} of {}: {}", ids::short_id(named.tree), named.head, err.what()));
      }
    }
    if (!problems.empty()) {
      constexpr std::size_t kShown = 10;
      const std::size_t shown = std::min(problems.size(), kShown);
      return fail(kName, fmt::format("{} object(s) missing or damaged in {}: {}{}", problems.size(), which,
                                     fmt::join(problems.begin(), problems.begin() + static_cast<long>(shown), "; "),
                                     problems.size() > shown ? "; ..." : ""));
    }
    return pass(kName, fmt::format("all {} object(s) in {} are present and intact (older seals' trees are not checked)",
                                   seen.size(), which));
  }

 private:
  // "the trees of HEAD and 2 spec head(s)", as far as they could be read;
  // without `trees`, "HEAD and 2 spec head(s)".
  std::string checked_trees(bool trees = true) const {
    const bool with_head = !trees_.empty() && trees_.front().head == layout::kHeadFile;
    const std::size_t spec_heads = trees_.size() - (with_head ? 1 : 0);
    const std::string_view of = !trees ? "" : with_head && spec_heads == 0 ? "the tree of " : "the trees of ";
    if (with_head && spec_heads == 0) return fmt::format("{}HEAD", of);
    if (with_head) return fmt::format("{}HEAD and {} spec head(s)", of, spec_heads);
    return fmt::format("{}{} spec head(s)", of, spec_heads);
  }

  fs::path zelk_;
  fs::path main_;
  seal_store::SealStore seals_;
  object::ObjectStore objects_;
  std::vector<NamedTree> trees_;
};

// Seal, spec and proposal files that are there but are no regular file: a
// reader cannot use them, and must not take them for absent.
DoctorCheck record_files(const fs::path& zelk) {
  constexpr std::string_view kName = "record_files";
  std::vector<std::string> irregular;
  for (const std::string_view dir : {layout::kSealsDir, layout::kSpecsDir, layout::kProposalsDir}) {
    fsutil::Listing listing;
    try {
      listing = fsutil::list_entries(zelk / dir);
    } catch (const ZelkError&) {
      continue;  // the directory's own check reports it
    }
    for (const std::vector<std::string>* names : {&listing.directories, &listing.others}) {
      for (const std::string& name : *names) {
        if (!layout::is_record_name(name)) continue;
        irregular.push_back(fmt::format("{}/{} ({})", dir, name, fsutil::entry_kind(zelk / dir / name)));
      }
    }
  }
  if (!irregular.empty()) {
    return fail(kName, fmt::format("{} record file(s) are no regular file: {}", irregular.size(),
                                   fmt::join(irregular, ", ")));
  }
  return pass(kName, "every seal, spec and proposal file is a regular file");
}

// The record an applied merge leaves beside each workspace's index: one
// that cannot be read fails the state, diff, seal and restore of its
// workspace (a restore removes it).
DoctorCheck applied_merges(const fs::path& zelk) {
  constexpr std::string_view kName = "applied_merge";
  const fs::path workspaces = zelk / layout::kWorkspacesDir;
  fsutil::Listing listing;
  try {
    listing = fsutil::list_entries(workspaces);
  } catch (const ZelkError&) {
    return pass(kName, "no applied-merge record to read");  // the workspace checks report the directory
  }
  std::size_t records = 0;
  std::vector<std::string> problems;
  for (const std::string& name : listing.directories) {
    if (!fsutil::path_occupied(workspaces / name / layout::kAppliedMergeFile)) continue;
    ++records;
    try {
      applied_merge::load(workspaces / name);
    } catch (const ZelkError& err) {
      problems.push_back(err.what());
    }
  }
  if (!problems.empty()) {
    return fail(kName, fmt::format("{} of {} applied-merge record(s) cannot be read: {}", problems.size(), records,
                                   fmt::join(problems, "; ")));
  }
  if (records == 0) return pass(kName, "no applied merge waits for a seal");
  return pass(kName, fmt::format("{} applied-merge record(s) read", records));
}

// Where a link names something that links nothing: no seal id, or a seal
// this store does not hold (`held`). None when it names seals it holds.
std::optional<std::string> dangling_link(const spec::SealLink& link, std::string_view field,
                                         const std::unordered_set<std::string>& held) {
  if (std::optional<std::string> wrong = spec::non_seal_link({link}, field)) return wrong;
  for (const std::string* id : {&link.seal, &link.head}) {
    if (!held.contains(*id)) return fmt::format("{} names seal {}, which this store does not hold", field, *id);
  }
  return std::nullopt;
}

// The seal ids the store holds a file for.
std::unordered_set<std::string> held_seals(const fs::path& zelk) {
  std::unordered_set<std::string> held;
  try {
    for (const std::string& name : fsutil::list_entries(zelk / layout::kSealsDir).files) {
      if (seal_store::is_seal_file_name(name)) held.insert(name.substr(0, name.size() - layout::kRecordSuffix.size()));
    }
  } catch (const ZelkError&) {
    // the seals check reports a directory it cannot read
  }
  return held;
}

// The links between seals, in the store's ledger (core/store/seal_links)
// and in the spec records: a ledger that cannot be read fails every walk of
// ancestry. A link to a seal the store does not hold, or to something that
// is no seal id (a record an older build took in), links nothing: every
// walk passes over it, so it is worth a warning, never a failure.
DoctorCheck seal_links_file(const fs::path& zelk) {
  constexpr std::string_view kName = "seal_links";
  seal_links::Links ledger;
  try {
    ledger = seal_links::load(zelk);
  } catch (const ZelkError& err) {
    return fail(kName, fmt::format("links.json cannot be read: {}", err.what()));
  }
  const std::unordered_set<std::string> held = held_seals(zelk);
  std::vector<std::string> dangling;
  const auto check = [&](const std::vector<spec::SealLink>& links, std::string_view field, std::string_view where) {
    for (const spec::SealLink& link : links) {
      if (std::optional<std::string> found = dangling_link(link, field, held)) {
        dangling.push_back(fmt::format("{}: {}", where, *found));
      }
    }
  };
  check(ledger.merged, "taken_in", layout::kSealLinksFile);
  check(ledger.made_from, "made_from", layout::kSealLinksFile);
  std::size_t count = ledger.merged.size() + ledger.made_from.size();
  std::vector<std::string> names;
  try {
    names = fsutil::list_entries(zelk / layout::kSpecsDir).files;
  } catch (const ZelkError&) {
    // the specs check reports a directory it cannot read
  }
  for (const std::string& name : names) {
    if (fs::path(name).extension() != layout::kRecordSuffix) continue;
    std::optional<spec::Spec> record;
    try {
      record = spec::read_file(zelk / layout::kSpecsDir / name);
    } catch (const ZelkError&) {
      continue;  // the specs check reports it
    }
    if (!record) continue;
    const std::string where = fmt::format("{}/{}", layout::kSpecsDir, name);
    check(record->taken_in, "taken_in", where);
    check(record->made_from, "made_from", where);
    count += record->taken_in.size() + record->made_from.size();
  }
  if (count == 0) return pass(kName, "no links.json (no link outlived its record)");
  if (dangling.empty()) return pass(kName, fmt::format("{} link(s) between seals name seals this store holds", count));
  constexpr std::size_t kShown = 10;
  const std::size_t shown = std::min(dangling.size(), kShown);
  return warn(kName, fmt::format("{} of {} link(s) between seals link nothing (every walk passes over them): {}{}",
                                 dangling.size(), count,
                                 fmt::join(dangling.begin(), dangling.begin() + static_cast<long>(shown), "; "),
                                 dangling.size() > shown ? "; ..." : ""));
}

// The collection configuration that gc, gc_status and storage_report read.
DoctorCheck gc_config(const fs::path& zelk) {
  constexpr std::string_view kName = "gc_config";
  if (!fsutil::path_occupied(zelk / layout::kGcDir / layout::kGcConfigFile)) {
    return pass(kName, "no gc/config.json (using defaults)");
  }
  try {
    gc::GcConfig::load(zelk);
  } catch (const ZelkError& err) {
    return fail(kName, fmt::format("gc/config.json is invalid: {}", err.what()));
  }
  return pass(kName, "gc/config.json exists and parses");
}

// The directories below `.zelk` that readers and writers refuse: a link
// (or anything but a directory) in place of one.
DoctorCheck directory_links(const fs::path& zelk) {
  constexpr std::string_view kName = "directory_links";
  std::vector<std::string> relative = {
      std::string(layout::kObjectsDir),   std::string(layout::kSealsDir),    std::string(layout::kSpecsDir),
      std::string(layout::kKeysDir),      std::string(layout::kAgentsDir),   std::string(layout::kProposalsDir),
      std::string(layout::kSecurityDir),  std::string(layout::kGcDir),       std::string(layout::kWorkspacesDir),
      std::string(layout::kWorkspaceTreesDir)};
  const auto add_entries = [&](std::string_view dir, const std::function<bool(std::string_view)>& wanted) {
    if (!fsutil::is_plain_directory(zelk / dir)) return;
    try {
      const fsutil::Listing listing = fsutil::list_entries(zelk / dir);
      for (const std::vector<std::string>* names : {&listing.directories, &listing.others}) {
        for (const std::string& name : *names) {
          if (wanted(name)) relative.push_back(fmt::format("{}/{}", dir, name));
        }
      }
    } catch (const ZelkError&) {
      // a directory that cannot be listed is no link
    }
  };
  add_entries(layout::kWorkspacesDir, [](std::string_view) { return true; });
  add_entries(layout::kObjectsDir, [](std::string_view name) { return name.size() == 2 && hex::is_lower_hex(name); });
  const std::size_t workspaces = relative.size();
  for (std::size_t i = 0; i < workspaces; ++i) {
    if (relative[i].starts_with(std::string(layout::kWorkspacesDir) + "/")) {
      relative.push_back(relative[i] + "/" + std::string(layout::kSpecHeadsDir));
    }
  }
  std::vector<std::string> links;
  std::vector<std::string> not_directories;
  for (const std::string& rel : relative) {
    const std::string_view kind = fsutil::entry_kind(zelk / rel);
    if (kind == "a symbolic link") links.push_back(rel);
    else if (kind != "a directory" && kind != "nothing") not_directories.push_back(fmt::format("{} ({})", rel, kind));
  }
  std::vector<std::string> parts;
  if (!links.empty()) parts.push_back(fmt::format("symbolic links in place of directories: {}", fmt::join(links, ", ")));
  if (!not_directories.empty()) parts.push_back(fmt::format("not directories: {}", fmt::join(not_directories, ", ")));
  if (!parts.empty()) return fail(kName, fmt::format("{}", fmt::join(parts, "; ")));
  return pass(kName, "no directory below .zelk is a link");
}

}  // namespace

std::string_view status_name(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass: return "pass";
    case CheckStatus::Fail: return "fail";
    case CheckStatus::Warning: return "warning";
  }
  return "fail";
}

json::Value DoctorCheck::to_json() const {
  json::Value out = json::Value::object();
  out["name"] = name;
  out["status"] = status_name(status);
  out["message"] = message;
  return out;
}

DoctorReport DoctorReport::run(const fs::path& zelk_dir, std::uint64_t decompression_limit) {
  DoctorReport report;
  for (auto* check : {&version_file, &schema_version, &directories, &index_file, &workspace_layout, &project_config,
                      &master_key, &specs, &seals}) {
    report.add(check(zelk_dir));
  }
  StoreChecks store(zelk_dir, decompression_limit);
  report.add(store.head());
  report.add(store.spec_heads());
  report.add(store.seal_chain());
  report.add(store.tree_objects());
  report.add(record_files(zelk_dir));
  report.add(applied_merges(zelk_dir));
  report.add(seal_links_file(zelk_dir));
  report.add(gc_config(zelk_dir));
  report.add(directory_links(zelk_dir));
  return report;
}

void DoctorReport::add(DoctorCheck check) {
  switch (check.status) {
    case CheckStatus::Pass: ++passed; break;
    case CheckStatus::Fail: ++failed; break;
    case CheckStatus::Warning: ++warnings; break;
  }
  checks.push_back(std::move(check));
}

json::Value DoctorReport::to_json() const {
  json::Value out = json::Value::object();
  out["checks"] = json::array_of(checks);
  out["passed"] = passed;
  out["failed"] = failed;
  out["warnings"] = warnings;
  out["is_healthy"] = is_healthy();
  return out;
}

}  // namespace zelk::doctor
