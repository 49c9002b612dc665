// Stored objects are read from disk, where anything may have been written:
// decompression never yields more than its limit, contents that are
// compressed read back whole within a limit of their size and are refused
// one byte below it, and the digest of an object fed in pieces (as a
// received one is checked while it is copied) accepts exactly what reading
// it whole accepts, with the same hash.
#include "core/base/hash.hpp"
#include "core/store/object.hpp"
#include "fuzz/check.hpp"

namespace {

namespace fuzz = zelk::fuzz;
namespace object = zelk::object;

// Small enough that a hostile frame would pass it long before memory runs out.
constexpr std::uint64_t kMaxLimit = 1 << 20;

void check_stored(std::string_view stored, std::uint64_t limit) {
  const auto contents = fuzz::parsed_or_nothing([&] { return object::decompress_object(stored, limit); });
  if (contents && !stored.empty() && stored.front() == object::kZstdFormat) {
    fuzz::check(contents->size() <= limit, "decompressed object passes the limit");
  }
  const auto payload = fuzz::parsed_or_nothing([&] { return object::decompress_zstd(stored, limit); });
  if (payload) fuzz::check(payload->size() <= limit, "zstd stream decodes past the limit");
}

void check_streamed(std::string_view stored, std::uint64_t limit, std::size_t piece) {
  const auto whole =
      fuzz::parsed_or_nothing([&] { return zelk::hash::hash_bytes(object::decompress_object(stored, limit)); });
  const auto streamed = fuzz::parsed_or_nothing([&] {
    object::ContentDigest digest(limit);
    for (std::size_t at = 0; at < stored.size(); at += piece) digest.update(stored.substr(at, piece));
    return digest.finish();
  });
  fuzz::check(whole == streamed, "an object's digest fed in pieces differs from its whole contents' hash");
}

void check_round_trip(std::string_view contents, int level) {
  const std::string stored = object::compress_object(contents, level);
  const std::string back = fuzz::must_reparse(stored, [&] { return object::decompress_object(stored, contents.size()); });
  fuzz::check(back == contents, "compressed contents read back differently");
  if (contents.empty()) return;
  const auto over = fuzz::parsed_or_nothing([&] { return object::decompress_object(stored, contents.size() - 1); });
  fuzz::check(!over.has_value(), "contents one byte over the limit were accepted");
}

}  // namespace

// Input: the limit in three little-endian bytes, a byte choosing the
// compression level and the size of the pieces a digest is fed, then the
// bytes under test.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint64_t limit =
      (std::uint64_t{data[0]} | std::uint64_t{data[1]} << 8 | std::uint64_t{data[2]} << 16) % (kMaxLimit + 1);
  const int level = 1 + data[3] % 3;
  const std::string_view rest = fuzz::as_text(data + 4, size - 4);
  check_stored(rest, limit);
  check_streamed(rest, limit, 1 + data[3] / 3);
  check_round_trip(rest, level);
  return 0;
}
