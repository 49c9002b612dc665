// The content-addressed object store: every tracked file's contents and
// every tree live once under .zelk/objects/, named by the SHA-256 of their
// uncompressed bytes, fanned out as <2 hex chars>/<62 hex chars>.
//
// A stored file starts with a format byte: 0x00 raw contents follow, 0x01 one
// zstd frame follows; any other first byte (or an empty file) is an object
// written before the format byte existed and is its own contents. Objects
// are written once and never replaced; reading verifies the contents against
// the id and bounds the decompressed size.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_fwd.hpp"
#include "core/base/staging.hpp"

namespace zelk {
class ZelkError;
}
namespace zelk::fsutil {
struct OpenFile;
}

namespace zelk::object {

inline constexpr std::uint64_t kDefaultDecompressionLimit = 104'857'600;  // 100 MiB
inline constexpr int kDefaultCompressionLevel = 3;

inline constexpr char kRawFormat = '\x00';
inline constexpr char kZstdFormat = '\x01';

// Statistics over the regular files under the objects directory (temporary
// files of interrupted writes left out).
struct CompressionStats {
  std::uint64_t total_objects = 0;
  std::uint64_t compressed_objects = 0;
  std::uint64_t raw_objects = 0;
  std::uint64_t legacy_objects = 0;  // also empty and unreadable files
  std::uint64_t total_disk_bytes = 0;
  std::uint64_t total_content_bytes = 0;
  double compression_ratio = 1.0;  // content / disk bytes; 1.0 when nothing is on disk

  json::Value to_json() const;
};

// The stored form of compressed contents: 0x01, then one zstd frame of
// `data` at `level`. Throws ZelkError::Io if the encoder refuses (it does
// not for any level it accepts).
std::string compress_object(std::string_view data, int level);

// The contents of a stored file's bytes, by the format byte; compressed
// payloads go through decompress_zstd with `limit`.
std::string decompress_object(std::string_view stored, std::uint64_t limit);

// Decodes a zstd stream (one or more frames of zstd's standard format, the
// only one this system writes), streaming through a 64 KiB window and
// counting output as it is produced: output of exactly `limit` bytes is
// accepted, one byte more fails with ZelkError::Other "decompression bomb:
// output exceeds {limit} byte limit" before more is decoded. A damaged or
// truncated stream, and a frame of another kind (an older format's, a
// skippable one), fail with "zstd decompression failed: {reason}".
std::string decompress_zstd(std::string_view payload, std::uint64_t limit);

// The SHA-256 of an object's contents computed from its stored form fed in
// pieces of any size, so that an object is checked without being held: the
// format byte is taken from the first piece, and compressed contents are
// decoded through a 64 KiB window and counted against `limit` as they are
// produced. Fails as decompress_object does: Other "decompression bomb:
// output exceeds {limit} byte limit" once past the limit, "zstd
// decompression failed: {reason}" for a damaged or cut-short stream.
class ContentDigest {
 public:
  explicit ContentDigest(std::uint64_t limit);
  ~ContentDigest();
  ContentDigest(const ContentDigest&) = delete;
  ContentDigest& operator=(const ContentDigest&) = delete;

  void update(std::string_view stored);
  // The digest as 64 lowercase hex characters, once the last piece is in.
  std::string finish();
  // Whether update() failed because the contents passed the limit.
  bool over_limit() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Told of an object that retrieve() refuses as a decompression bomb, with its
// id and the limit, just before the refusal is thrown: the store knows
// nothing of where such an attack is recorded, its owner does. It must not
// throw.
using BombObserver = std::function<void(std::string_view id, std::uint64_t limit)>;

// The store over one objects directory. It keeps no state between calls and
// takes no lock: publishing never replaces an existing file, so concurrent
// writers of one object cannot corrupt it and readers never see a partial
// object.
class ObjectStore {
 public:
  // What the store makes of a link in place of its objects directory or of
  // a fan-out directory: a repository's store refuses it (Io naming it,
  // before any object is read or written), as every directory below `.zelk`
  // is refused; a directory remote's may be reached through links.
  enum class Links { Followed, Refused };

  // `compression_level` 0 stores objects uncompressed.
  ObjectStore(std::filesystem::path objects_dir, std::uint64_t decompression_limit = kDefaultDecompressionLimit,
              int compression_level = kDefaultCompressionLevel, BombObserver on_bomb = {},
              Links links = Links::Followed);

  const std::filesystem::path& objects_dir() const { return objects_dir_; }
  std::uint64_t decompression_limit() const { return decompression_limit_; }
  int compression_level() const { return compression_level_; }

  // <objects>/<first 2 chars>/<remaining chars>; `id` has at least two characters.
  std::filesystem::path object_path(std::string_view id) const;

  // Stores `content` unless an object of that id exists already (then
  // nothing is read or written) and returns its id. Content larger than
  // the decompression limit is stored uncompressed, so that retrieve never
  // refuses what store wrote. Throws ZelkError::Io.
  std::string store(std::string_view content) const;

  // The contents of object `id`. Throws InvalidObjectHash for an id that is
  // not 64 hex characters, ObjectNotFound, Io, DecompressionBomb (after
  // telling the observer) or Other
  // (undecodable payload; "object corrupted: expected {id:12}, got {digest}").
  std::string retrieve(std::string_view id) const;
  // Checks object `id` as retrieve() does, with retrieve()'s errors (the
  // observer told of a bomb likewise), without returning or holding its
  // contents: a large object is decoded and hashed in pieces. For a caller
  // that must know every object it will need is sound before it starts.
  void verify(std::string_view id) const;

  // Counts and sizes of the stored files under the objects directory; never
  // fails (an unreadable directory counts as empty).
  CompressionStats compression_stats() const;

  // The stored form of `content`: compressed at the store's level, or raw
  // when the level is 0 or the content is larger than the decompression
  // limit (raw objects are read back whatever their size).
  std::string stored_form(std::string_view content) const;
  // The fan-out directory of `id`, checked by the store's rule for links
  // (and made, when `make`) before an object in it is read or written.
  std::filesystem::path fanout_dir(std::string_view id, bool make) const;

 private:
  // The stored file of `id`, open for reading: InvalidObjectHash,
  // ObjectNotFound, Io.
  fsutil::OpenFile open_stored(std::string_view id) const;
  // DecompressionBomb for `id`, once the observer was told.
  ZelkError bomb(std::string_view id) const;
  // The contents of `id` read whole from its open `file`, checked.
  std::string checked_contents(std::string_view id, const fsutil::OpenFile& file) const;
  std::filesystem::path objects_dir_;
  std::uint64_t decompression_limit_;
  int compression_level_;
  BombObserver on_bomb_;
  Links links_;
};

// The objects of one seal, written together and made durable together.
//
// add() writes each object's stored form to a temporary file beside its
// path, from any thread and without waiting for the disk. publish() then
// makes all of them durable behind one barrier, gives each its name (in id
// order, never replacing an object that exists) and makes the names durable
// too (staging::Batch), so a seal written after publish() never names an
// object that a crash could lose, and no object is ever named before its
// bytes are safe. A batch dropped unpublished (a refused seal) removes its
// temporary files: it leaves no object behind.
class ObjectBatch {
 public:
  explicit ObjectBatch(const ObjectStore& store);

  // Adds `content`, whose SHA-256 is `id` (as the scan computed it: 64
  // lowercase hex digits, else InvalidObjectHash), unless the object exists
  // already or this batch holds it. Safe to call from several threads at
  // once. Io.
  void add(const std::string& id, std::string_view content);
  // add() with the id computed here; returns it.
  std::string add(std::string_view content);

  // Publishes every added object as described above; crash points
  // "object_batch.synced" (once) and "object_batch.published" (per object,
  // in id order, so that their numbering is the same on every run however
  // many threads added). Io. A second call publishes what was added since.
  void publish();

 private:
  // An object's SHA-256 as its 32 bytes: a first seal of many files holds
  // one for every object until it publishes them, under 100 bytes an object
  // with the tag of its temporary file. Ordered as the hex ids are.
  using Digest = std::array<std::uint8_t, 32>;

  const ObjectStore& store_;
  staging::Batch<Digest> staged_;
};

}  // namespace zelk::object
