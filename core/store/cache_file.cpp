/*
 * Gives the shared caches their file stamps, the racy-clean test and one checksummed file format.
 * write_cache_file hands a CacheFileWriter to the caller's callback: begin writes the header, and
 * append buffers bytes into 64 KiB pieces, each hashed and passed to put. finish then appends the
 * hex digest. CacheFileReader::open reverses this: it checks the digest against the last 64 bytes,
 * then the header, and raw, bytes and stamp read the rest without ever running past its end.
 */
#include "core/store/cache_file.hpp"

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "core/base/fsutil.hpp"

namespace zelk::cache_file {
namespace {

namespace fs = std::filesystem;

// The BLAKE3 hex digest that ends a file.
constexpr std::size_t kChecksumBytes = 64;
// The pieces a cache file is written in.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

}  // namespace

// Device, inode and size are widened to unsigned 64 bits; both times are taken as separate seconds
// and nanoseconds.
Stamp Stamp::of(const struct stat& st) {
  return Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
               static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
               st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

std::array<std::int64_t, Stamp::kFields> Stamp::fields() const {
  return {static_cast<std::int64_t>(device), static_cast<std::int64_t>(inode), static_cast<std::int64_t>(size),
          mtime_sec, mtime_nsec, ctime_sec, ctime_nsec};
}

// This inverts fields(): the unsigned members go through int64 by cast, so a value above INT64_MAX
// is stored negative and comes back unchanged.
Stamp Stamp::of_fields(const std::array<std::int64_t, kFields>& f) {
  return Stamp{static_cast<std::uint64_t>(f[0]), static_cast<std::uint64_t>(f[1]), static_cast<std::uint64_t>(f[2]),
               f[3], f[4], f[5], f[6]};
}

// File times come from the kernel's coarse clock (or a finer one), which
// never runs ahead of this one.
std::int64_t clock_second() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now.tv_sec;
}

// Worked case: a walk started at second 100 and a stamp with mtime 99 and ctime 100 is racy; with
// both at 99 it may be kept.
bool is_racy(const Stamp& stamp, std::int64_t walk_start_sec) {
  return std::max(stamp.mtime_sec, stamp.ctime_sec) >= walk_start_sec;
}

CacheFileWriter::CacheFileWriter(const std::function<void(std::string_view)>& put) : put_(put) {
  buffer_.reserve(kPieceBytes);
}

void CacheFileWriter::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // With 60 KiB buffered and 10 KiB appended, 4 KiB fill and flush the piece, and the other 6
    // KiB start the next one.
    const std::size_t room = std::min(bytes.size(), kPieceBytes - buffer_.size());
    buffer_.append(bytes.substr(0, room));
    bytes.remove_prefix(room);
    if (buffer_.size() == kPieceBytes) flush();
  }
}

void CacheFileWriter::begin(std::string_view tag, std::uint32_t version) {
  append(tag);
  append_raw(version);
  // open checks this zero as the third header field.
  append_raw(std::uint32_t{0});
}

void CacheFileWriter::finish() {
  // The last piece, which may be short or empty, is flushed first, so the digest covers every byte
  // before it; the digest itself is never hashed.
  flush();
  put_(hasher_.hex_digest());
}

void CacheFileWriter::flush() {
  // Hashing exactly what is put keeps the digest equal to the blake3_hex of the body that open
  // recomputes.
  hasher_.update(buffer_);
  put_(buffer_);
  buffer_.clear();
}

std::optional<CacheFileReader> CacheFileReader::open(std::string_view file, std::string_view tag,
                                                     std::uint32_t version) {
  if (file.size() < kChecksumBytes) return std::nullopt;
  const std::string_view body = file.substr(0, file.size() - kChecksumBytes);
  // The file's last 64 bytes must equal the digest of all before them, so a torn or truncated file
  // stops here.
  if (crypto::blake3_hex(body) != file.substr(body.size())) return std::nullopt;
  CacheFileReader in(body);
  // A body too short for the header makes bytes or raw return none, which compares unequal and
  // refuses the file.
  if (in.bytes(tag.size()) != tag || in.raw<std::uint32_t>() != version || in.raw<std::uint32_t>() != 0u) {
    return std::nullopt;
  }
  return in;
}

std::optional<std::string_view> CacheFileReader::bytes(std::uint64_t length) {
  // The bound is checked before the casts, so a length beyond size_t never gets truncated.
  if (rest_.size() < length) return std::nullopt;
  const std::string_view out = rest_.substr(0, static_cast<std::size_t>(length));
  rest_.remove_prefix(static_cast<std::size_t>(length));
  return out;
}

std::optional<Stamp> CacheFileReader::stamp() {
  // All seven fields are read in Stamp::fields order; running short at any one gives none, and the
  // fields read so far are dropped.
  std::array<std::int64_t, Stamp::kFields> fields{};
  for (std::int64_t& field : fields) {
    const std::optional<std::int64_t> value = raw<std::int64_t>();
    if (!value) return std::nullopt;
    field = *value;
  }
  return Stamp::of_fields(fields);
}

std::uint64_t write_cache_file(const fs::path& path, const std::function<void(CacheFileWriter&)>& write) {
  try {
    std::uint64_t written = 0;
    // `written` counts the bytes put into the temporary file and is the result when the rename
    // succeeds.
    const fsutil::TempTag tag = fsutil::write_temp_in_pieces(path, [&](const auto& put) {
      const std::function<void(std::string_view)> counted = [&](std::string_view piece) {
        put(piece);
        written += piece.size();
      };
      CacheFileWriter out(counted);
      write(out);
      out.finish();
    });
    const fs::path temp = fsutil::temp_path(path, tag);
    // If the rename fails, the temporary is unlinked and the size is taken from whatever the path
    // holds below.
    if (::rename(temp.c_str(), path.c_str()) == 0) return written;
    ::unlink(temp.c_str());
  } catch (const std::exception&) {
    // Only an optimization is lost: the next walk reads the files again.
  }
  struct stat st {};
  // After a failure this reports the old cache's size, or 0 when nothing, or no regular file, is
  // at the path.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace zelk::cache_file
