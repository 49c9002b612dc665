#include "core/store/seal_headers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "core/base/fsutil.hpp"
#include "core/base/hex.hpp"
#include "core/base/ids.hpp"
#include "core/base/parallel.hpp"
#include "core/store/layout.hpp"
#include "core/store/seal.hpp"

namespace zelk::seal_headers {
namespace {

namespace fs = std::filesystem;
using Entry = HeaderCache::Entry;
using Id = HeaderCache::Id;

// The file: a header (the tag, the format's version, a zero and the number
// of records), the records sorted by id, each the id and the parent id (32
// bytes each, the parent's zero when there is none), whether there is a
// parent (64 bits), the seal's time (nanoseconds since the epoch, 64 bits)
// and the seven fields of the file's stamp (64 bits each),
// then the BLAKE3 digest of everything before it as hex. Numbers are in the
// machine's own byte order: a file from another order fails the version
// check.
constexpr std::string_view kTag = "zelk seal headers\n";
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kRecordBytes = 2 * sizeof(Id) + (2 + cache_file::Stamp::kFields) * sizeof(std::int64_t);
// Far above any real history (some 25 million seals); a larger file is damage.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{4} << 30;

// The 32 bytes of a full seal id; none for any other text.
std::optional<Id> id_bytes(std::string_view text) {
  if (!ids::is_full_seal_id(text)) return std::nullopt;
  Id out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    out[i] = static_cast<std::uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
  }
  return out;
}

std::string id_text(const Id& id) {
  return hex::encode(std::string_view(reinterpret_cast<const char*>(id.data()), id.size()));
}

std::string seal_file_name(const Id& id) {
  std::string name = id_text(id);
  name += layout::kRecordSuffix;
  return name;
}

bool id_less(const Entry& e, const Id& id) { return e.id < id; }

// The records of a whole, intact file of this format, sorted by id without
// repeats; none for anything else.
std::optional<std::vector<Entry>> parse(std::string_view file) {
  std::optional<cache_file::CacheFileReader> in = cache_file::CacheFileReader::open(file, kTag, kVersion);
  const std::optional<std::uint64_t> count = in ? in->raw<std::uint64_t>() : std::nullopt;
  if (!count || in->left() % kRecordBytes != 0 || *count != in->left() / kRecordBytes) return std::nullopt;
  std::vector<Entry> records(static_cast<std::size_t>(*count));
  for (Entry& e : records) {
    // The sizes were checked above: every read below is within the file.
    e.id = *in->raw<Id>();
    e.parent = *in->raw<Id>();
    const auto has_parent = *in->raw<std::int64_t>();
    if (has_parent != 0 && has_parent != 1) return std::nullopt;
    e.has_parent = has_parent == 1;
    e.time_nanos = *in->raw<std::int64_t>();
    e.stamp = *in->stamp();
    if (&e != records.data() && !((&e - 1)->id < e.id)) return std::nullopt;
  }
  return records;
}

void write_records(const std::vector<Entry>& records, cache_file::CacheFileWriter& out) {
  out.begin(kTag, kVersion);
  out.append_raw(static_cast<std::uint64_t>(records.size()));
  for (const Entry& e : records) {
    out.append_raw(e.id);
    out.append_raw(e.parent);
    out.append_raw(std::int64_t{e.has_parent ? 1 : 0});
    out.append_raw(e.time_nanos);
    for (const std::int64_t field : e.stamp.fields()) out.append_raw(field);
  }
}

}  // namespace

HeaderCache::HeaderCache(fs::path path, fs::path seals_dir)
    : path_(std::move(path)), seals_dir_(std::move(seals_dir)), load_sec_(cache_file::clock_second()) {
  try {
    const std::optional<fsutil::RegularFile> file = fsutil::read_if_present(path_, {.max_bytes = kMaxFileBytes});
    if (!file) return;
    if (std::optional<std::vector<Entry>> records = parse(file->bytes)) loaded_ = std::move(*records);
  } catch (const std::exception&) {
    // Unreadable: nothing known.
  }
  checked_.assign(loaded_.size(), kUnchecked);
}

const Entry* HeaderCache::find(const Id& id) const {
  const auto it = std::lower_bound(loaded_.begin(), loaded_.end(), id, id_less);
  return it != loaded_.end() && it->id == id ? &*it : nullptr;
}

bool HeaderCache::check_chain(std::string_view start) {
  std::vector<std::size_t> chain;
  bool reached_first = false;
  for (std::optional<Id> id = id_bytes(start); id;) {
    const Entry* entry = find(*id);
    if (entry == nullptr) break;
    const auto at = static_cast<std::size_t>(entry - loaded_.data());
    // Compared already, by this call (a loop: the walk finds it) or an
    // earlier one, as is what lies beyond.
    if (checked_[at] != kUnchecked) break;
    checked_[at] = kChanged;  // until its file is found unchanged
    chain.push_back(at);
    reached_first = !entry->has_parent;
    id = entry->has_parent ? std::optional<Id>(entry->parent) : std::nullopt;
  }
  // Most starts of a walk over many links lead onto a chain checked already.
  if (chain.empty()) return false;
  const fsutil::UniqueFd dir(::open(seals_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return false;
  // One metadata query per seal, each waiting on the file system more than
  // computing: a few threads take a long chain in a fraction of the time.
  parallel::for_each_index(chain.size(), [&](std::size_t i, unsigned) {
    const Entry& entry = loaded_[chain[i]];
    struct stat st {};
    if (::fstatat(dir.get(), seal_file_name(entry.id).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        cache_file::Stamp::of(st) == entry.stamp) {
      checked_[chain[i]] = kUnchanged;
    }
  });
  return reached_first &&
         std::all_of(chain.begin(), chain.end(), [&](std::size_t at) { return checked_[at] == kUnchanged; });
}

const Entry* HeaderCache::find_unchanged(std::string_view id) const {
  const std::optional<Id> key = id_bytes(id);
  const Entry* entry = key ? find(*key) : nullptr;
  if (entry == nullptr || checked_[static_cast<std::size_t>(entry - loaded_.data())] != kUnchanged) return nullptr;
  return entry;
}

std::optional<std::optional<std::string>> HeaderCache::unchanged_parent(std::string_view id) const {
  const Entry* entry = find_unchanged(id);
  if (entry == nullptr) return std::nullopt;
  return entry->has_parent ? std::optional<std::string>(id_text(entry->parent)) : std::nullopt;
}

std::optional<HeaderCache::Known> HeaderCache::unchanged(std::string_view id) const {
  const Entry* entry = find_unchanged(id);
  if (entry == nullptr) return std::nullopt;
  return Known{entry->has_parent ? std::optional<std::string>(id_text(entry->parent)) : std::nullopt,
               Timestamp().plus_nanos(entry->time_nanos)};
}

void HeaderCache::record(const seal::Seal& sealed, const struct stat& metadata) {
  const cache_file::Stamp stamp = cache_file::Stamp::of(metadata);
  if (cache_file::is_racy(stamp, load_sec_)) return;
  const std::optional<Id> id = id_bytes(sealed.id);
  const std::optional<Id> parent = sealed.parent ? id_bytes(*sealed.parent) : std::optional<Id>(Id{});
  if (!id || !parent) return;
  recorded_.push_back(Entry{*id, *parent, sealed.parent.has_value(), sealed.timestamp.unix_nanos(), stamp});
}

void HeaderCache::save() const {
  if (recorded_.empty()) return;
  std::vector<Entry> fresh = recorded_;
  // The latest record of an id wins: stable, then the last of each run.
  std::stable_sort(fresh.begin(), fresh.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
  std::vector<Entry> merged;
  merged.reserve(loaded_.size() + fresh.size());
  auto old = loaded_.begin();
  for (auto it = fresh.begin(); it != fresh.end(); ++it) {
    if (std::next(it) != fresh.end() && std::next(it)->id == it->id) continue;
    while (old != loaded_.end() && old->id < it->id) merged.push_back(*old++);
    if (old != loaded_.end() && old->id == it->id) ++old;
    merged.push_back(*it);
  }
  merged.insert(merged.end(), old, loaded_.end());
  if (merged == loaded_) return;
  cache_file::write_cache_file(path_, [&merged](cache_file::CacheFileWriter& out) { write_records(merged, out); });
}

}  // namespace zelk::seal_headers
