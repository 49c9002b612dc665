/*
 * Reads, writes, resolves and lists the seal files of one directory. load and load_in first check
 * the id. A received store then reads the file capped through transfer::read_received and accepts
 * it only through check_received. An own store opens the file by full path or relative to an open
 * directory descriptor, and parse_stored tries seal::scan_written before the strict parser. save
 * refuses any occupied path. resolve checks one file for a 64-character query and lists ids by
 * prefix otherwise.
 */
#include "core/store/seal_store.hpp"

#include <fcntl.h>

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/ids.hpp"
#include "core/base/json.hpp"
#include "core/store/errors.hpp"
#include "core/store/layout.hpp"
#include "core/store/seal.hpp"
#include "core/store/transfer.hpp"
#include "core/store/verification.hpp"

namespace zelk::seal_store {

namespace fs = std::filesystem;

namespace {

// Every refusal of a remote's seal is InvalidRemote, phrased as "seal <id> <what>".
ZelkError refused(std::string_view id, std::string_view what) {
  return ZelkError(ErrorKind::InvalidRemote, fmt::format("seal {} {}", id, what));
}

}  // namespace

bool is_seal_file_name(std::string_view name) {
  return name.ends_with(layout::kRecordSuffix) &&
         ids::is_full_seal_id(name.substr(0, name.size() - layout::kRecordSuffix.size()));
}

seal::Seal check_received(std::string_view id, std::string_view bytes) {
  seal::Seal sealed;
  try {
    sealed = json::parse_record<seal::Seal>(bytes);
  } catch (const ZelkError& err) {
    // A parse failure of any kind is reported as this seal being refused, keeping the parser's
    // message.
    throw refused(id, fmt::format("is not a seal: {}", err.display()));
  }
  // Both checks are needed: a file renamed to another seal's name fails the recomputed id, and one
  // whose stated id was edited fails the stated one.
  if (sealed.id != id || sealed.compute_id() != id) throw refused(id, "does not match its contents");
  const verification::SealVerification verdict = verification::verify_seal(sealed, std::nullopt);
  if (!verdict.content_hash_valid || !verdict.chain_hash_valid) {
    // With no error text from verification, "hash mismatch" is shown.
    throw refused(id, fmt::format("fails verification: {}", verdict.error.value_or("hash mismatch")));
  }
  return sealed;
}

seal::Seal parse_stored(std::string_view id, std::string_view bytes) {
  // The fast reader handles the form save writes; anything else goes to the strict parser.
  if (std::optional<seal::Seal> written = seal::scan_written(bytes)) return std::move(*written);
  try {
    return json::parse_record<seal::Seal>(bytes);
  } catch (const ZelkError& err) {
    // Non-Json errors such as Io pass through unchanged; only Json errors gain the seal's id.
    if (err.kind() != ErrorKind::Json) throw;
    throw ZelkError::json(fmt::format("seal {}: {}", id, err.text()));
  }
}

SealStore::SealStore(fs::path seals_dir, Origin origin) : dir_(std::move(seals_dir)), origin_(origin) {}

SealStore SealStore::of_repository(const fs::path& repo_dir) {
  return SealStore(layout::store_dir(repo_dir, layout::kSealsDir));
}

SealStore SealStore::of_remote(const fs::path& remote_dir) {
  return SealStore(remote_dir / layout::kSealsDir, Origin::Received);
}

fs::path SealStore::file(std::string_view id) const { return layout::record_file(dir_, id); }

seal::Seal SealStore::load(std::string_view id, struct stat* metadata) const {
  // AT_FDCWD makes load_in open the file by its whole path rather than relative to a directory
  // descriptor.
  return load_in(AT_FDCWD, id, metadata);
}

fsutil::UniqueFd SealStore::open_dir() const {
  return fsutil::UniqueFd(::open(dir_.c_str(), fsutil::kDirectoryRuleFlags));
}

seal::Seal SealStore::load_in(int dir_fd, std::string_view id, struct stat* metadata) const {
  // Only a full id can name a seal file; any other text (a path, a prefix)
  // is simply not found.
  if (!ids::is_full_seal_id(id)) throw ZelkError(ErrorKind::ObjectNotFound, std::string(id));
  // This branch ignores `dir_fd` and never fills `metadata`. The path relative to the remote is
  // passed as well.
  if (origin_ == Origin::Received) {
    const std::optional<fsutil::RegularFile> stored =
        transfer::read_received(file(id), fmt::format("{}/{}{}", layout::kSealsDir, id, layout::kRecordSuffix),
                                transfer::kMaxReceivedSealBytes);
    if (!stored) throw ZelkError(ErrorKind::ObjectNotFound, std::string(id));
    return check_received(id, stored->bytes);
  }
  // Messages show the whole path either way; it is joined as text, which
  // costs a fraction of building a path for each of thousands of seals.
  std::string name(id);
  name += layout::kRecordSuffix;
  std::string shown = dir_.native();
  // The separator is added only when the directory text lacks one, so "x/seals" and "x/seals/"
  // both give "x/seals/<id>.json".
  if (!shown.empty() && shown.back() != '/') shown += '/';
  shown += name;
  const std::optional<fsutil::OpenFile> stored =
      dir_fd == AT_FDCWD ? fsutil::open_regular(AT_FDCWD, shown, shown) : fsutil::open_regular(dir_fd, name, shown);
  if (!stored) throw ZelkError(ErrorKind::ObjectNotFound, std::string(id));
  // The metadata comes from the descriptor that was read, not from a second lookup by path.
  if (metadata != nullptr) *metadata = stored->metadata;
  return parse_stored(id, fsutil::read_open(*stored, {.utf8 = true}));
}

void SealStore::save(const seal::Seal& seal) const {
  // The id is checked before it is joined into a path, so no other text becomes a file name.
  if (!ids::is_full_seal_id(seal.id)) throw ZelkError(ErrorKind::InvalidInput, "malformed seal id: " + seal.id);
  const fs::path path = file(seal.id);
  if (fsutil::path_occupied(path)) throw ZelkError(ErrorKind::SealExists, seal.id);
  // The file holds seal.to_streamed_json's output, written pretty.
  fsutil::atomic_write(path, json::write_pretty(seal.to_streamed_json()));
}

std::string SealStore::resolve(std::string_view query) const {
  if (!ids::is_seal_query(query)) throw errors::seal_not_found(std::string(query));
  // A 64-character query is looked up directly and needs no listing; any entry at its path counts
  // as found.
  if (query.size() == 64) {
    if (fsutil::path_occupied(file(query))) return std::string(query);
    throw errors::seal_not_found(std::string(query));
  }
  // Shorter queries list the directory. Example: a prefix matching two files fails as ambiguous,
  // counting 2.
  std::vector<std::string> candidates = ids(query);
  if (candidates.empty()) throw errors::seal_not_found(std::string(query));
  if (candidates.size() > 1) {
    throw ZelkError(ErrorKind::Other,
                    fmt::format("ambiguous seal ID '{}' matches {} seals", query, candidates.size()));
  }
  return std::move(candidates.front());
}

std::vector<std::string> SealStore::ids(std::string_view prefix) const {
  const fsutil::Listing listing = fsutil::list_entries(dir_);
  // A seal file that is there but no regular file (a link, a FIFO) cannot
  // be read, and must not be taken for absent either.
  fsutil::refuse_irregular_records(dir_, listing, [&](std::string_view name) {
    return is_seal_file_name(name) && name.starts_with(prefix);
  });
  std::vector<std::string> out;
  for (const std::string& name : listing.files) {
    if (!is_seal_file_name(name)) continue;
    // The stem is the name without its record suffix, already known to be a full seal id.
    const std::string_view stem = std::string_view(name).substr(0, name.size() - layout::kRecordSuffix.size());
    if (stem.starts_with(prefix)) out.emplace_back(stem);
  }
  return out;
}

}  // namespace zelk::seal_store
