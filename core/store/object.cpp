#include "core/store/object.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "core/base/error.hpp"
#include "core/base/fsutil.hpp"
#include "core/base/hash.hpp"
#include "core/base/hex.hpp"
#include "core/base/ids.hpp"
#include "core/base/json.hpp"
#include "core/base/parallel.hpp"

namespace zelk::object {
namespace {

namespace fs = std::filesystem;

// Output grows by at least a piece of this size at a time and is counted
// piece by piece, so a hostile object costs at most the limit plus one
// piece of memory.
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kIdLength = 64;

struct DStreamDeleter {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};
using DStream = std::unique_ptr<ZSTD_DStream, DStreamDeleter>;

ZelkError zstd_failure(std::string_view reason) {
  return ZelkError(ErrorKind::Other, fmt::format("zstd decompression failed: {}", reason));
}

DStream open_decoder() {
  DStream stream(ZSTD_createDStream());
  if (!stream) {
    throw ZelkError(ErrorKind::Other, "zstd decoder init failed: allocation failed");
  }
  const std::size_t rc = ZSTD_initDStream(stream.get());
  if (ZSTD_isError(rc)) {
    throw ZelkError(ErrorKind::Other, fmt::format("zstd decoder init failed: {}", ZSTD_getErrorName(rc)));
  }
  return stream;
}

// This thread's decoder, ready for a new stream. Creating a decoder costs
// more than decoding a small object (a tree, a source file), so each thread
// keeps one for every object it decodes whole; one left mid-stream by a
// failure is reset here before its next use.
ZSTD_DStream& thread_decoder() {
  thread_local DStream stream;
  if (!stream) {
    stream = open_decoder();
    return *stream;
  }
  const std::size_t rc = ZSTD_DCtx_reset(stream.get(), ZSTD_reset_session_only);
  if (ZSTD_isError(rc)) {
    throw ZelkError(ErrorKind::Other, fmt::format("zstd decoder init failed: {}", ZSTD_getErrorName(rc)));
  }
  return *stream;
}

// The most memory reserved up front on the word of a frame header.
constexpr std::uint64_t kMaxUpfront = 128 * 1024 * 1024;

// The limit plus one piece, saturated: all a stream within the limit needs.
std::uint64_t capacity_cap(std::uint64_t limit) {
  return limit > UINT64_MAX - kChunk ? UINT64_MAX : limit + kChunk;
}

// The frame header's size is only a hint for the first allocation, capped by
// the limit; the limit itself is enforced on the bytes actually produced.
// One byte more than the size lets the first piece see the frame end.
std::size_t reservation_hint(std::string_view payload, std::uint64_t limit) {
  const unsigned long long declared = ZSTD_getFrameContentSize(payload.data(), payload.size());
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR) return kChunk;
  return static_cast<std::size_t>(std::min({std::uint64_t{declared}, limit, kMaxUpfront}) + 1);
}

// Makes room for the next piece after the `length` bytes decoded and
// returns its size: the room reserved already, or once that is used, the
// capacity doubled (by a piece at least) but never past the limit plus one
// piece, which is all a stream within the limit can need. Only that room
// is zero-filled, so a small object costs its own size and not a piece.
std::size_t room_for_piece(std::string& out, std::size_t length, std::uint64_t limit) {
  if (length == out.capacity()) {
    out.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(length + kChunk, 2 * out.capacity()), capacity_cap(limit))));
  }
  out.resize(out.capacity());
  return out.size() - length;
}

// Gives a decoder a compressed payload piece by piece, frame after frame,
// and refuses a frame that does not begin with the magic number of zstd's
// standard format. The library would also read frames of its older formats
// and skip skippable frames, and it knows a legacy frame only when the
// frame's whole header comes in one piece: a payload read whole and the
// same payload fed in pieces (a received object checked as it is copied)
// would not be read alike. This system writes standard frames alone, so
// those are all it reads, however the payload is cut.
//
// A frame's header goes to the decoder whole, in one piece of its own.
// Once a header is complete, the library tries to decode the whole frame
// in one pass from the start of the piece it was given; were the header
// split over pieces, that start would lie inside the header, and bytes
// there that look like a frame would be decoded in the frame's place.
class FrameReader {
 public:
  explicit FrameReader(ZSTD_DStream& stream) : stream_(stream) {}

  // Decodes `piece`, each run of output into the empty buffer `room()`
  // gives, then handed to `took(out)`, which returns false to stop
  // decoding (the output passed a limit): feed then returns false.
  template <class Room, class Took>
  bool feed(std::string_view piece, const Room& room, const Took& took) {
    while (!piece.empty()) {
      if (!in_frame_) {
        // A frame's header may come in several pieces: held back until it
        // is whole.
        ended_ = false;
        if (!hold_header(piece)) return true;
        in_frame_ = true;
        // A header never ends its frame: the decoder takes it all.
        std::string_view header = held_;
        if (!decode(header, room, took)) return false;
        held_.clear();
      }
      if (!decode(piece, room, took)) return false;
    }
    return true;
  }

  // "incomplete frame" unless what was fed ends with a whole frame (an
  // empty payload holds none).
  void finish() const {
    if (!ended_) throw zstd_failure("incomplete frame");
  }

 private:
  static std::uint32_t magic_number(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = sizeof value; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
  }

  // The size of a standard frame's header, read from its descriptor, the
  // byte after the magic number: the window descriptor unless the frame is
  // one segment, then the dictionary id and the content size, each of the
  // length its flag gives.
  static std::size_t header_size(unsigned char descriptor) {
    static constexpr std::size_t kDictionaryIdBytes[] = {0, 1, 2, 4};
    static constexpr std::size_t kContentSizeBytes[] = {0, 2, 4, 8};
    const bool single_segment = (descriptor & 0x20) != 0;
    const unsigned content_size_flag = descriptor >> 6;
    const std::size_t content_size =
        content_size_flag == 0 && single_segment ? 1 : kContentSizeBytes[content_size_flag];
    return sizeof(std::uint32_t) + 1 + (single_segment ? 0 : 1) + kDictionaryIdBytes[descriptor & 0x3] + content_size;
  }

  // Moves bytes of `piece` into the held header until the header is whole
  // (true) or `piece` is used up (false); refuses a frame of another kind
  // as soon as its magic number is whole. A header a piece ended inside is
  // taken up where it stopped: each step only tops the held bytes up to its
  // size, so no byte past the header is ever held.
  bool hold_header(std::string_view& piece) {
    const auto hold_until = [&](std::size_t size) {
      if (held_.size() < size) {
        const std::size_t wanted = std::min(size - held_.size(), piece.size());
        held_.append(piece.substr(0, wanted));
        piece.remove_prefix(wanted);
      }
      return held_.size() >= size;
    };
    if (!hold_until(sizeof(std::uint32_t))) return false;
    if (magic_number(held_) != ZSTD_MAGICNUMBER) throw zstd_failure(ZSTD_getErrorString(ZSTD_error_prefix_unknown));
    if (!hold_until(sizeof(std::uint32_t) + 1)) return false;
    return hold_until(header_size(static_cast<unsigned char>(held_[sizeof(std::uint32_t)])));
  }

  // Gives the decoder `input` until it is used up or the open frame ends,
  // and removes from `input` what the decoder took.
  template <class Room, class Took>
  bool decode(std::string_view& input, const Room& room, const Took& took) {
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    bool within = true;
    for (;;) {
      ZSTD_outBuffer out = room();
      const std::size_t pending = ZSTD_decompressStream(&stream_, &out, &in);
      if (ZSTD_isError(pending)) throw zstd_failure(ZSTD_getErrorName(pending));
      within = took(out);
      if (!within) break;
      if (pending == 0) {
        in_frame_ = false;
        ended_ = true;
        break;
      }
      if (in.pos == in.size && out.pos < out.size) break;  // all out: it needs more input
    }
    input.remove_prefix(in.pos);
    return within;
  }

  ZSTD_DStream& stream_;
  std::string held_;       // a frame's header as far as it came, not yet given to the decoder
  bool in_frame_ = false;  // its magic number given to the decoder, its end not yet reached
  bool ended_ = false;     // what was fed so far ends with a whole frame
};

// Decodes every frame of `payload`, each piece into the room `room(length)`
// gives (an empty output buffer) for the piece after the `length` bytes
// decoded before it; the decoded length, or nullopt as soon as it would
// pass `limit`.
template <class Room>
std::optional<std::size_t> decode_frames(std::string_view payload, std::uint64_t limit, const Room& room) {
  FrameReader frames(thread_decoder());
  std::size_t length = 0;
  const bool within = frames.feed(
      payload, [&] { return room(length); },
      [&](const ZSTD_outBuffer& out) {
        if (length + out.pos > limit) return false;
        length += out.pos;
        return true;
      });
  if (!within) return std::nullopt;
  frames.finish();
  return length;
}

// Decodes every frame of `payload`; nullopt as soon as the output would pass
// `limit`. Output is decoded straight into the result, one piece at a time.
std::optional<std::string> zstd_within_limit(std::string_view payload, std::uint64_t limit) {
  std::string out;
  out.reserve(reservation_hint(payload, limit));
  const std::optional<std::size_t> length = decode_frames(payload, limit, [&](std::size_t decoded) {
    const std::size_t room = room_for_piece(out, decoded, limit);
    return ZSTD_outBuffer{out.data() + decoded, room, 0};
  });
  if (!length) return std::nullopt;
  out.resize(*length);
  return out;
}

// The contents of a stored file; nullopt when a compressed payload would
// decode past `limit`. Raw and legacy contents reuse the file's buffer.
std::optional<std::string> stored_within_limit(std::string stored, std::uint64_t limit) {
  if (stored.empty()) return stored;
  switch (stored.front()) {
    case kRawFormat: return std::move(stored.erase(0, 1));
    case kZstdFormat: return zstd_within_limit(std::string_view(stored).substr(1), limit);
    default: return stored;
  }
}

ZelkError limit_exceeded(std::uint64_t limit) {
  return ZelkError(ErrorKind::Other, fmt::format("decompression bomb: output exceeds {} byte limit", limit));
}

bool is_object_id(std::string_view id) {
  return id.size() == kIdLength && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Objects below this size are verified by reading them whole.
constexpr std::uint64_t kVerifyWholeBytes = std::uint64_t{4} << 20;

// "object corrupted" unless `digest`, of the contents read, is `id`.
void check_digest(std::string_view id, std::string_view digest) {
  if (digest != id) {
    throw ZelkError(ErrorKind::Other, fmt::format("object corrupted: expected {}, got {}", ids::short_id(id), digest));
  }
}

// True when a status query of `path` (following links) succeeds.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Adds one stored file to the statistics; unreadable files count as legacy.
// A compressed payload is decoded only to be counted, each piece over the
// last in `piece`: the contents are never held, so counting a store of
// large trees does not make and free a buffer of each.
void count_file(const fs::path& path, std::uint64_t disk_size, std::uint64_t limit, std::string& piece,
                CompressionStats& stats) {
  std::optional<std::string> bytes;
  try {
    bytes = fsutil::read_file(path);
  } catch (const ZelkError&) {
    // Counted as legacy: the statistics decide nothing, and reading the
    // object (retrieval, the doctor's tree check) names the fault.
  }
  ++stats.total_objects;
  stats.total_disk_bytes += disk_size;
  if (!bytes || bytes->empty() || (bytes->front() != kRawFormat && bytes->front() != kZstdFormat)) {
    ++stats.legacy_objects;
    stats.total_content_bytes += disk_size;
  } else if (bytes->front() == kRawFormat) {
    ++stats.raw_objects;
    stats.total_content_bytes += disk_size > 0 ? disk_size - 1 : 0;
  } else {
    ++stats.compressed_objects;
    piece.resize(kChunk);
    std::optional<std::size_t> decoded;
    try {
      decoded = decode_frames(std::string_view(*bytes).substr(1), limit,
                              [&](std::size_t) { return ZSTD_outBuffer{piece.data(), piece.size(), 0}; });
    } catch (const ZelkError&) {
      // statistics only, as above: counted by its disk size below
    }
    stats.total_content_bytes += decoded ? *decoded : disk_size;
  }
}

void add_stats(CompressionStats& into, const CompressionStats& part) {
  into.total_objects += part.total_objects;
  into.compressed_objects += part.compressed_objects;
  into.raw_objects += part.raw_objects;
  into.legacy_objects += part.legacy_objects;
  into.total_disk_bytes += part.total_disk_bytes;
  into.total_content_bytes += part.total_content_bytes;
}

}  // namespace

json::Value CompressionStats::to_json() const {
  json::Value v = json::Value::object();
  v["total_objects"] = total_objects;
  v["compressed_objects"] = compressed_objects;
  v["raw_objects"] = raw_objects;
  v["legacy_objects"] = legacy_objects;
  v["total_disk_bytes"] = total_disk_bytes;
  v["total_content_bytes"] = total_content_bytes;
  v["compression_ratio"] = compression_ratio;
  return v;
}

namespace {

struct CCtxDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
using CCtx = std::unique_ptr<ZSTD_CCtx, CCtxDeleter>;

// Contents from this size on (a tree of many files, a large file) are
// compressed by up to kEncoderThreads threads of the encoder's own, each
// taking pieces of kEncoderJobBytes: still one frame at the same level,
// read by any decoder as before. Below it, starting the threads would cost
// more than they save.
constexpr std::size_t kParallelFrom = 4u << 20;
constexpr std::size_t kEncoderJobBytes = 1u << 20;
constexpr unsigned kEncoderThreads = 4;

unsigned encoder_threads(std::size_t size) {
  if (size < kParallelFrom) return 0;
  return std::min(std::thread::hardware_concurrency(), kEncoderThreads);
}

// One frame of `data` at `level` into `room` (at least ZSTD_compressBound
// of it); its size, or a zstd error code.
std::size_t encode(char* room, std::size_t capacity, std::string_view data, int level) {
  const unsigned threads = encoder_threads(data.size());
  if (threads < 2) return ZSTD_compress(room, capacity, data.data(), data.size(), level);
  const CCtx context(ZSTD_createCCtx());
  if (!context) return ZSTD_compress(room, capacity, data.data(), data.size(), level);
  // A library built without threads refuses the worker count: the
  // context then compresses on this thread alone, as ZSTD_compress does.
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
  if (!ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers, static_cast<int>(threads)))) {
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_jobSize, static_cast<int>(kEncoderJobBytes));
  }
  return ZSTD_compress2(context.get(), room, capacity, data.data(), data.size());
}

}  // namespace

std::string compress_object(std::string_view data, int level) {
  // The encoder writes into room for its worst case, left uninitialized:
  // only the pages it fills are touched (a tree of many files compresses
  // to a fraction of that bound), and the result is copied out at its size.
  const std::size_t bound = 1 + ZSTD_compressBound(data.size());
  const std::unique_ptr<char[]> room = std::make_unique_for_overwrite<char[]>(bound);
  room[0] = kZstdFormat;
  const std::size_t written = encode(room.get() + 1, bound - 1, data, level);
  if (ZSTD_isError(written)) {
    // Only an allocation failure inside the encoder gets here; callers of
    // store() handle I/O-class failures.
    throw ZelkError::io(std::make_error_code(std::errc::not_enough_memory));
  }
  return std::string(room.get(), 1 + written);
}

std::string decompress_zstd(std::string_view payload, std::uint64_t limit) {
  std::optional<std::string> out = zstd_within_limit(payload, limit);
  if (!out) throw limit_exceeded(limit);
  return std::move(*out);
}

std::string decompress_object(std::string_view stored, std::uint64_t limit) {
  std::optional<std::string> out = stored_within_limit(std::string(stored), limit);
  if (!out) throw limit_exceeded(limit);
  return std::move(*out);
}

struct ContentDigest::State {
  enum class Format { Unknown, Plain, Zstd };

  // Decodes one piece of a compressed payload into the window, hashing and
  // counting what comes out.
  void decode(std::string_view payload) {
    frames->feed(
        payload, [&] { return ZSTD_outBuffer{window.data(), window.size(), 0}; },
        [&](const ZSTD_outBuffer& out) {
          produced += out.pos;
          if (produced > limit) throw limit_exceeded(limit);
          sha.update(std::string_view(window.data(), out.pos));
          return true;
        });
  }

  std::uint64_t limit;
  Format format = Format::Unknown;
  hash::Sha256 sha;
  DStream stream;
  std::optional<FrameReader> frames;  // over `stream`
  std::string window;
  std::uint64_t produced = 0;
};

ContentDigest::ContentDigest(std::uint64_t limit) : state_(std::make_unique<State>()) { state_->limit = limit; }

ContentDigest::~ContentDigest() = default;

bool ContentDigest::over_limit() const { return state_->produced > state_->limit; }

void ContentDigest::update(std::string_view stored) {
  State& s = *state_;
  if (stored.empty()) return;
  if (s.format == State::Format::Unknown) {
    // Raw and compressed contents follow their format byte; any other first
    // byte is a legacy object, its own contents.
    s.format = stored.front() == kZstdFormat ? State::Format::Zstd : State::Format::Plain;
    if (stored.front() == kRawFormat || stored.front() == kZstdFormat) stored.remove_prefix(1);
    if (s.format == State::Format::Zstd) {
      s.stream = open_decoder();
      s.frames.emplace(*s.stream);
      s.window.resize(kChunk);
    }
  }
  if (s.format == State::Format::Zstd) {
    s.decode(stored);
  } else {
    s.sha.update(stored);
  }
}

std::string ContentDigest::finish() {
  if (state_->format == State::Format::Zstd) state_->frames->finish();
  return state_->sha.hex_digest();
}

ObjectStore::ObjectStore(fs::path objects_dir, std::uint64_t decompression_limit, int compression_level,
                         BombObserver on_bomb, Links links)
    : objects_dir_(std::move(objects_dir)),
      decompression_limit_(decompression_limit),
      compression_level_(compression_level),
      on_bomb_(std::move(on_bomb)),
      links_(links) {}

fs::path ObjectStore::object_path(std::string_view id) const {
  const std::size_t split = std::min<std::size_t>(2, id.size());
  return objects_dir_ / id.substr(0, split) / id.substr(split);
}

fs::path ObjectStore::fanout_dir(std::string_view id, bool make) const {
  const std::string_view fanout = id.substr(0, std::min<std::size_t>(2, id.size()));
  if (links_ == Links::Followed) {
    const fs::path dir = objects_dir_ / fanout;
    if (make) {
      std::error_code ec;
      fs::create_directories(dir, ec);
      if (ec) throw ZelkError::io(ec);
    }
    return dir;
  }
  // Checked from the directory that holds the objects directory, so that
  // the objects directory itself is held to the rule too.
  const fs::path relative = objects_dir_.filename() / fanout;
  if (make) fsutil::create_directories_below(objects_dir_.parent_path(), relative);
  else fsutil::check_directories_below(objects_dir_.parent_path(), relative);
  return objects_dir_ / fanout;
}

std::string ObjectStore::stored_form(std::string_view content) const {
  if (compression_level_ != 0 && content.size() <= decompression_limit_) {
    return compress_object(content, compression_level_);
  }
  std::string out;
  out.reserve(content.size() + 1);
  out.push_back(kRawFormat);
  out.append(content);
  return out;
}

std::string ObjectStore::store(std::string_view content) const {
  std::string id = hash::hash_bytes(content);
  fanout_dir(id, true);
  const fs::path path = object_path(id);
  // Re-storing unchanged contents is the common case: it costs one status
  // query, and an existing file is never read, verified or replaced.
  if (present(path)) return id;
  // A concurrent writer may publish the same object first; its bytes are
  // identical, so losing that race is success.
  fsutil::atomic_create(path, stored_form(content));
  return id;
}

fsutil::OpenFile ObjectStore::open_stored(std::string_view id) const {
  if (!is_object_id(id)) throw ZelkError(ErrorKind::InvalidObjectHash, std::string(id));
  fanout_dir(id, false);
  std::optional<fsutil::OpenFile> file = fsutil::open_regular(AT_FDCWD, object_path(id));
  if (!file) throw ZelkError(ErrorKind::ObjectNotFound, std::string(id));
  return std::move(*file);
}

ZelkError ObjectStore::bomb(std::string_view id) const {
  if (on_bomb_) on_bomb_(id, decompression_limit_);
  return ZelkError::decompression_bomb(std::string(id), decompression_limit_);
}

std::string ObjectStore::checked_contents(std::string_view id, const fsutil::OpenFile& file) const {
  std::optional<std::string> contents = stored_within_limit(fsutil::read_open(file), decompression_limit_);
  if (!contents) throw bomb(id);
  check_digest(id, hash::hash_bytes(*contents));
  return std::move(*contents);
}

std::string ObjectStore::retrieve(std::string_view id) const { return checked_contents(id, open_stored(id)); }

void ObjectStore::verify(std::string_view id) const {
  const fsutil::OpenFile file = open_stored(id);
  // Most objects are small: read whole, they decode on this thread's
  // decoder, which costs less than setting up a streaming one.
  if (file.size < kVerifyWholeBytes) {
    checked_contents(id, file);
    return;
  }
  ContentDigest digest(decompression_limit_);
  try {
    fsutil::read_pieces(file, [&digest](std::string_view piece) { digest.update(piece); });
    check_digest(id, digest.finish());
  } catch (const ZelkError&) {
    if (digest.over_limit()) throw bomb(id);
    throw;
  }
}

CompressionStats ObjectStore::compression_stats() const {
  struct Stored {
    fs::path path;
    std::uint64_t disk_size;
  };
  std::vector<Stored> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(objects_dir_, fs::directory_options::skip_permission_denied, ec);
  // Walk errors end the walk with what was found so far: statistics are
  // for reports and never fail. Links, directories and the leftovers of
  // interrupted writes are not objects.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (fsutil::is_temporary_name(it->path().filename().string())) continue;
    std::error_code entry_ec;
    if (it->symlink_status(entry_ec).type() != fs::file_type::regular) continue;
    const std::uintmax_t size = it->file_size(entry_ec);
    files.push_back({it->path(), entry_ec ? 0 : size});
  }
  // Each file is read and decoded apart: a few threads share them, each
  // counting into totals of its own.
  const unsigned threads = parallel::thread_count(files.size());
  std::vector<CompressionStats> parts(threads);
  std::vector<std::string> pieces(threads);
  parallel::for_each_index(files.size(), [&](std::size_t i, unsigned slot) {
    count_file(files[i].path, files[i].disk_size, decompression_limit_, pieces[slot], parts[slot]);
  });
  CompressionStats stats;
  for (const CompressionStats& part : parts) add_stats(stats, part);
  if (stats.total_disk_bytes > 0) {
    stats.compression_ratio =
        static_cast<double>(stats.total_content_bytes) / static_cast<double>(stats.total_disk_bytes);
  }
  return stats;
}

ObjectBatch::ObjectBatch(const ObjectStore& store)
    : store_(store),
      staged_([&store](const Digest& digest) { return store.object_path(hex::encode(digest)); }, "object_batch",
              store.objects_dir()) {}

void ObjectBatch::add(const std::string& id, std::string_view content) {
  Digest digest;
  const std::optional<std::vector<std::uint8_t>> bytes = hex::is_lower_hex(id) ? hex::decode(id) : std::nullopt;
  if (!bytes || bytes->size() != digest.size()) throw ZelkError(ErrorKind::InvalidObjectHash, id);
  std::copy(bytes->begin(), bytes->end(), digest.begin());
  store_.fanout_dir(id, true);
  const fs::path path = store_.object_path(id);
  if (present(path) || !staged_.reserve(digest)) return;
  try {
    staged_.stage(digest, {fsutil::write_temp(path, store_.stored_form(content))});
  } catch (...) {
    staged_.release(digest);
    throw;
  }
}

std::string ObjectBatch::add(std::string_view content) {
  std::string id = hash::hash_bytes(content);
  add(id, content);
  return id;
}

void ObjectBatch::publish() { staged_.publish(); }

}  // namespace zelk::object
