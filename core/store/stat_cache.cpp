#include "core/store/stat_cache.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "core/base/fsutil.hpp"
#include "core/base/hex.hpp"

namespace zelk::stat_cache {
namespace {

namespace fs = std::filesystem;

using cache_file::CacheFileReader;
using cache_file::CacheFileWriter;
using cache_file::Stamp;
using RecordVisitor = std::function<void(const StatCache::Entry&)>;

// The file: a header (the tag, the format's version and the number of
// records), the records sorted by path, each the path's length (32 bits),
// the path, the seven fields of its stamp (64 bits each) and its digest,
// then the BLAKE3 digest of everything before it as hex. Numbers are in
// the machine's own byte order: a file from another order fails the
// version check.
constexpr std::string_view kTag = "zelk stat cache\n";
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kFixedRecordBytes = sizeof(std::uint32_t) + Stamp::kFields * sizeof(std::uint64_t) + 64;
// Far above any real tree; a length field beyond it is damage.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{4} << 30;

// One record: the path's length and the path, the stamp and the digest.
std::optional<StatCache::Entry> read_record(CacheFileReader& in) {
  const std::optional<std::uint32_t> length = in.raw<std::uint32_t>();
  const std::optional<std::string_view> path = length ? in.bytes(*length) : std::nullopt;
  const std::optional<Stamp> stamp = path ? in.stamp() : std::nullopt;
  const std::optional<std::string_view> digest = stamp ? in.bytes(64) : std::nullopt;
  if (!digest || !hex::is_lower_hex(*digest)) return std::nullopt;
  StatCache::Entry entry{*path, Known{*stamp, {}}};
  std::copy(digest->begin(), digest->end(), entry.known.digest.begin());
  return entry;
}

// Hands each record of a whole, intact file of this format to `take`, in
// path order; false as soon as anything is wrong with the file (some
// records may have been handed on by then).
bool parse(std::string_view file, const std::function<void(const StatCache::Entry&)>& take) {
  std::optional<CacheFileReader> in = CacheFileReader::open(file, kTag, kVersion);
  const std::optional<std::uint64_t> count = in ? in->raw<std::uint64_t>() : std::nullopt;
  if (!count || *count > in->left() / kFixedRecordBytes) return false;
  std::string_view previous;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::optional<StatCache::Entry> entry = read_record(*in);
    if (!entry || (i > 0 && !(previous < entry->path))) return false;
    previous = entry->path;
    take(*entry);
  }
  return in->left() == 0;
}

// Writes the file of the records `for_each` gives in path order (twice:
// once to count them for the header, once to write them).
void write_records(const std::function<void(const RecordVisitor&)>& for_each, CacheFileWriter& out) {
  std::uint64_t count = 0;
  for_each([&](const StatCache::Entry&) { ++count; });
  out.begin(kTag, kVersion);
  out.append_raw(count);
  for_each([&](const StatCache::Entry& r) {
    out.append_raw(static_cast<std::uint32_t>(r.path.size()));
    out.append(r.path);
    for (const std::int64_t field : r.known.stamp.fields()) out.append_raw(field);
    out.append({r.known.digest.data(), r.known.digest.size()});
  });
}

bool path_less(const StatCache::Entry& e, std::string_view path) { return e.path < path; }

// What the scan recorded of a tracked slot.
enum Found : char { kNotFound = 0, kFoundAsLoaded = 1, kFoundOther = 2 };

}  // namespace

StatCache::StatCache(const fs::path& path, const index::Entries& entries)
    : entries_(entries),
      scan_start_sec_(cache_file::clock_second()),
      known_(entries.size()),
      has_loaded_(entries.size(), 0),
      found_(entries.size(), kNotFound) {
  read_file(path);
}

// Tracked records go to their slots (one merge pass over two sorted
// lists); the others stay in order for lookups by path. A file found
// damaged part way leaves nothing known.
void StatCache::read_file(const fs::path& path) {
  try {
    std::optional<huge_pages::Text> file = fsutil::read_large_if_present(path, {.max_bytes = kMaxFileBytes});
    if (!file) return;
    file_ = std::move(*file);
  } catch (const std::exception&) {
    return;  // unreadable: nothing known
  }
  auto tracked = entries_.begin();
  std::size_t slot = 0;
  const bool whole = parse(file_, [&](const Entry& record) {
    while (tracked != entries_.end() && std::string_view(tracked->first) < record.path) {
      ++tracked;
      ++slot;
    }
    if (tracked != entries_.end() && tracked->first == record.path) {
      known_[slot] = record.known;
      has_loaded_[slot] = 1;
    } else {
      others_.push_back(record);
    }
  });
  if (whole) return;
  std::fill(has_loaded_.begin(), has_loaded_.end(), 0);
  others_.clear();
}

const Known* StatCache::tracked(std::size_t slot) const { return has_loaded_[slot] ? &known_[slot] : nullptr; }

const Known* StatCache::untracked(std::string_view path) const {
  const auto it = std::lower_bound(others_.begin(), others_.end(), path, path_less);
  return it != others_.end() && it->path == path ? &it->known : nullptr;
}

void StatCache::record_tracked(std::size_t slot, const Known& found) {
  if (cache_file::is_racy(found.stamp, scan_start_sec_)) return;
  if (has_loaded_[slot] && found_[slot] != kFoundOther && known_[slot] == found) {
    found_[slot] = kFoundAsLoaded;
    return;
  }
  known_[slot] = found;
  found_[slot] = kFoundOther;
}

void StatCache::record_untracked(std::string_view path, const Known& found) {
  if (cache_file::is_racy(found.stamp, scan_start_sec_)) return;
  const std::lock_guard lock(untracked_mutex_);
  found_untracked_.emplace_back(std::string(path), found);
}

bool StatCache::unchanged() const {
  for (std::size_t slot = 0; slot < found_.size(); ++slot) {
    if (found_[slot] != (has_loaded_[slot] ? kFoundAsLoaded : kNotFound)) return false;
  }
  const std::lock_guard lock(untracked_mutex_);
  if (found_untracked_.size() != others_.size()) return false;
  return std::all_of(found_untracked_.begin(), found_untracked_.end(), [&](const auto& found) {
    const Known* known = untracked(found.first);
    return known != nullptr && *known == found.second;
  });
}

// Tracked records in index order and untracked ones sorted, merged by path
// as they are visited: a tree of many files is not copied into a list first.
void StatCache::for_each_found(const RecordVisitor& visit) const {
  std::vector<Entry> others;
  {
    const std::lock_guard lock(untracked_mutex_);
    others.reserve(found_untracked_.size());
    for (const auto& [path, known] : found_untracked_) others.push_back(Entry{path, known});
  }
  std::sort(others.begin(), others.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  auto other = others.begin();
  std::size_t slot = 0;
  for (const auto& entry : entries_) {
    if (found_[slot] != kNotFound) {
      for (; other != others.end() && other->path < entry.first; ++other) visit(*other);
      visit(Entry{entry.first, known_[slot]});
    }
    ++slot;
  }
  for (; other != others.end(); ++other) visit(*other);
}

void StatCache::save(const fs::path& path) const {
  if (unchanged()) return;
  cache_file::write_cache_file(path, [this](CacheFileWriter& out) {
    write_records([this](const RecordVisitor& visit) { for_each_found(visit); }, out);
  });
}

}  // namespace zelk::stat_cache
