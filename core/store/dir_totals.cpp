#include "core/store/dir_totals.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <exception>
#include <utility>

#include "core/base/crypto.hpp"
#include "core/base/fsutil.hpp"
#include "core/store/layout.hpp"
#include "core/store/transfer.hpp"

namespace zelk::dir_totals {
namespace {

namespace fs = std::filesystem;

// The file: a header line, one line per directory ("<dir> <bytes>" and the
// seven fields of its stamp, separated by single spaces), then the BLAKE3
// digest of everything before it as hex on a line of its own. Directory
// names are only those of holds_unchanging_files, which hold no space.
constexpr std::string_view kHeader = "zelk dir totals 1\n";
constexpr std::size_t kChecksumLine = 65;
constexpr std::size_t kNumbers = 8;
// A few hundred directories; anything far larger is not this file.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{64} << 20;

// Cuts `line` at its next space (or end).
std::string_view next_token(std::string_view& line) {
  const std::size_t space = line.find(' ');
  const std::string_view token = line.substr(0, space);
  line = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
  return token;
}

std::optional<std::int64_t> number(std::string_view token) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc() || end != token.data() + token.size() || token.empty()) return std::nullopt;
  return value;
}

std::optional<std::pair<std::string, DirTotals::Total>> parse_line(std::string_view line) {
  const std::string_view dir = next_token(line);
  if (!holds_unchanging_files(dir)) return std::nullopt;
  std::array<std::int64_t, kNumbers> n{};
  for (std::int64_t& value : n) {
    const std::optional<std::int64_t> parsed = number(next_token(line));
    if (!parsed) return std::nullopt;
    value = *parsed;
  }
  if (!line.empty()) return std::nullopt;
  const stat_cache::Stamp stamp{static_cast<std::uint64_t>(n[1]), static_cast<std::uint64_t>(n[2]),
                                static_cast<std::uint64_t>(n[3]), n[4], n[5], n[6], n[7]};
  return std::pair{std::string(dir), DirTotals::Total{stamp, static_cast<std::uint64_t>(n[0])}};
}

// The totals of a whole, intact file; none for anything else.
std::optional<DirTotals::Totals> parse(std::string_view file) {
  if (file.size() < kHeader.size() + kChecksumLine || file.back() != '\n') return std::nullopt;
  const std::string_view body = file.substr(0, file.size() - kChecksumLine);
  if (crypto::blake3_hex(body) != file.substr(body.size(), kChecksumLine - 1)) return std::nullopt;
  if (!body.starts_with(kHeader)) return std::nullopt;
  DirTotals::Totals totals;
  for (std::string_view rest = body.substr(kHeader.size()); !rest.empty();) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::optional<std::pair<std::string, DirTotals::Total>> entry = parse_line(rest.substr(0, end));
    if (!entry || !totals.insert(std::move(*entry)).second) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
  return totals;
}

std::string file_bytes(const DirTotals::Totals& totals) {
  std::string out(kHeader);
  for (const auto& [dir, total] : totals) {
    const stat_cache::Stamp& s = total.stamp;
    fmt::format_to(std::back_inserter(out), "{} {} {} {} {} {} {} {} {}\n", dir, total.bytes, s.device, s.inode,
                   s.size, s.mtime_sec, s.mtime_nsec, s.ctime_sec, s.ctime_nsec);
  }
  out += crypto::blake3_hex(out);
  out += '\n';
  return out;
}

}  // namespace

bool holds_unchanging_files(std::string_view relative) {
  if (relative == layout::kSealsDir) return true;
  const std::string_view objects = layout::kObjectsDir;
  return relative.size() == objects.size() + 3 && relative.starts_with(objects) && relative[objects.size()] == '/' &&
         transfer::is_fanout_name(relative.substr(objects.size() + 1));
}

DirTotals::DirTotals(fs::path path) : path_(std::move(path)), walk_start_sec_(stat_cache::clock_second()) {
  try {
    const std::optional<fsutil::RegularFile> file = fsutil::read_if_present(path_, {.max_bytes = kMaxFileBytes});
    if (!file) return;
    loaded_size_ = file->bytes.size();
    if (std::optional<Totals> totals = parse(file->bytes)) loaded_ = std::move(*totals);
  } catch (const std::exception&) {
    // Unreadable: nothing known.
  }
}

std::optional<std::uint64_t> DirTotals::known(std::string_view relative, const stat_cache::Stamp& stamp) const {
  const auto it = loaded_.find(relative);
  if (it == loaded_.end() || it->second.stamp != stamp) return std::nullopt;
  return it->second.bytes;
}

void DirTotals::record(std::string_view relative, const stat_cache::Stamp& stamp, std::uint64_t bytes) {
  if (!holds_unchanging_files(relative) || stat_cache::is_racy(stamp, walk_start_sec_)) return;
  const std::lock_guard lock(mutex_);
  recorded_.insert_or_assign(std::string(relative), Total{stamp, bytes});
}

std::uint64_t DirTotals::save() const {
  const std::lock_guard lock(mutex_);
  if (recorded_ == loaded_) return loaded_size_;
  return stat_cache::write_cache_file(path_, file_bytes(recorded_));
}

}  // namespace zelk::dir_totals
