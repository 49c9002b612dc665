#include "core/store/dir_totals.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "core/base/fsutil.hpp"
#include "core/store/layout.hpp"
#include "core/store/transfer.hpp"

namespace zelk::dir_totals {
namespace {

namespace fs = std::filesystem;

// The file: the tag, the format's version and a zero (32 bits each), the
// number of directories (64 bits), then for each directory in name order
// its name's length (32 bits) and name, the seven fields of its stamp, its
// bytes and its number of files (64 bits each), and its files (key and
// size, 64 bits each) in key order; then the BLAKE3 digest of everything
// before it as hex. Numbers are in the machine's own byte order: a file
// from another order fails the version check. Directory names are only
// those of holds_unchanging_files.
constexpr std::string_view kTag = "zelk dir totals\n";
// Version 3: files keyed by the word-wise digest. Version 2 keyed them by
// a byte-wise one: such a file reads as nothing known.
constexpr std::uint32_t kVersion = 3;
// Some 25 million files; a larger file is damage.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{400} << 20;

std::optional<DirTotals::Total> parse_total(cache_file::CacheFileReader& in) {
  const std::optional<cache_file::Stamp> stamp = in.stamp();
  const std::optional<std::uint64_t> bytes = stamp ? in.raw<std::uint64_t>() : std::nullopt;
  const std::optional<std::uint64_t> count = bytes ? in.raw<std::uint64_t>() : std::nullopt;
  if (!count || *count > in.left() / sizeof(DirTotals::File)) return std::nullopt;
  DirTotals::Total total{*stamp, *bytes, std::vector<DirTotals::File>(static_cast<std::size_t>(*count))};
  const std::optional<std::string_view> files = in.bytes(*count * sizeof(DirTotals::File));
  if (!files) return std::nullopt;
  if (!files->empty()) std::memcpy(total.files.data(), files->data(), files->size());
  for (std::size_t i = 1; i < total.files.size(); ++i) {
    if (!(total.files[i - 1].key < total.files[i].key)) return std::nullopt;
  }
  return total;
}

// The totals of a whole, intact file; none for anything else.
std::optional<DirTotals::Totals> parse(std::string_view file) {
  std::optional<cache_file::CacheFileReader> in = cache_file::CacheFileReader::open(file, kTag, kVersion);
  const std::optional<std::uint64_t> dirs = in ? in->raw<std::uint64_t>() : std::nullopt;
  if (!dirs) return std::nullopt;
  DirTotals::Totals totals;
  for (std::uint64_t i = 0; i < *dirs; ++i) {
    const std::optional<std::uint32_t> length = in->raw<std::uint32_t>();
    const std::optional<std::string_view> dir = length ? in->bytes(*length) : std::nullopt;
    if (!dir || !holds_unchanging_files(*dir)) return std::nullopt;
    std::optional<DirTotals::Total> total = parse_total(*in);
    if (!total || !totals.emplace(std::string(*dir), std::move(*total)).second) return std::nullopt;
  }
  if (in->left() != 0) return std::nullopt;
  return totals;
}

// Writes the file for the directories' totals, in name order.
void write_file(const std::map<std::string_view, const DirTotals::Total*>& totals, cache_file::CacheFileWriter& out) {
  out.begin(kTag, kVersion);
  out.append_raw(static_cast<std::uint64_t>(totals.size()));
  for (const auto& [dir, total_of_dir] : totals) {
    const DirTotals::Total& total = *total_of_dir;
    out.append_raw(static_cast<std::uint32_t>(dir.size()));
    out.append(dir);
    for (const std::int64_t field : total.stamp.fields()) out.append_raw(field);
    out.append_raw(total.bytes);
    out.append_raw(static_cast<std::uint64_t>(total.files.size()));
    out.append({reinterpret_cast<const char*>(total.files.data()), total.files.size() * sizeof(DirTotals::File)});
  }
}

bool key_less(const DirTotals::File& f, std::uint64_t key) { return f.key < key; }

// A bijection of 64-bit words whose every output bit depends on every
// input bit.
std::uint64_t mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

bool holds_unchanging_files(std::string_view relative) {
  if (relative == layout::kSealsDir) return true;
  const std::string_view objects = layout::kObjectsDir;
  return relative.size() == objects.size() + 3 && relative.starts_with(objects) && relative[objects.size()] == '/' &&
         transfer::is_fanout_name(relative.substr(objects.size() + 1));
}

DirTotals::DirTotals(fs::path path) : path_(std::move(path)), walk_start_sec_(cache_file::clock_second()) {
  try {
    const std::optional<fsutil::RegularFile> file = fsutil::read_if_present(path_, {.max_bytes = kMaxFileBytes});
    if (!file) return;
    loaded_size_ = file->bytes.size();
    if (std::optional<Totals> totals = parse(file->bytes)) loaded_ = std::move(*totals);
  } catch (const std::exception&) {
    // Unreadable: nothing known.
  }
}

std::uint64_t DirTotals::file_key(std::string_view name, std::uint64_t inode) {
  // The name eight bytes at a time, each word folded into the state by a
  // bijective mix (names of one length that differ in one word never meet),
  // then the inode: two files of one directory meet on a key with odds of
  // about one in 2^64 per pair. A walk computes one per listed name.
  std::uint64_t h = mix(name.size());
  std::size_t at = 0;
  for (; at + 8 <= name.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, name.data() + at, 8);
    h = mix(h ^ word);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, name.data() + at, name.size() - at);
  return mix(mix(h ^ tail) ^ inode);
}

std::optional<std::uint64_t> DirTotals::known(std::string_view relative, const cache_file::Stamp& stamp) {
  const auto it = loaded_.find(relative);
  if (it == loaded_.end() || it->second.stamp == kUnsettled || it->second.stamp != stamp) return std::nullopt;
  const std::lock_guard lock(mutex_);
  kept_.push_back(&it->first);
  return it->second.bytes;
}

const DirTotals::Total* DirTotals::remembered(std::string_view relative) const {
  const auto it = loaded_.find(relative);
  return it == loaded_.end() ? nullptr : &it->second;
}

std::optional<std::uint64_t> DirTotals::size_of(const Total& total, std::uint64_t key) {
  const auto at = std::lower_bound(total.files.begin(), total.files.end(), key, key_less);
  if (at == total.files.end() || at->key != key) return std::nullopt;
  return at->size;
}

void DirTotals::record(std::string_view relative, const cache_file::Stamp& stamp, std::uint64_t bytes,
                       std::vector<File> files, bool settled) {
  if (!holds_unchanging_files(relative)) return;
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  // Two files on one key (odds of one in 2^64): neither is remembered.
  const auto same_key = [](const File& a, const File& b) { return a.key == b.key; };
  if (std::adjacent_find(files.begin(), files.end(), same_key) != files.end()) files.clear();
  const cache_file::Stamp& kept = settled && !cache_file::is_racy(stamp, walk_start_sec_) ? stamp : kUnsettled;
  const std::lock_guard lock(mutex_);
  recorded_.insert_or_assign(std::string(relative), Total{kept, bytes, std::move(files)});
}

// Whether this walk kept or recorded exactly what was loaded: a directory
// is either kept or listed, and a listed one may be recorded as before.
bool DirTotals::unchanged() const {
  std::size_t same = kept_.size();
  for (const auto& [dir, total] : recorded_) {
    const auto it = loaded_.find(dir);
    if (it == loaded_.end() || it->second != total) return false;
    ++same;
  }
  return same == loaded_.size();
}

std::uint64_t DirTotals::save() const {
  const std::lock_guard lock(mutex_);
  if (unchanged()) return loaded_size_;
  std::map<std::string_view, const Total*> now;
  for (const std::string* dir : kept_) now.emplace(*dir, &loaded_.find(*dir)->second);
  for (const auto& [dir, total] : recorded_) now.insert_or_assign(dir, &total);
  return cache_file::write_cache_file(path_, [&now](cache_file::CacheFileWriter& out) { write_file(now, out); });
}

}  // namespace zelk::dir_totals
