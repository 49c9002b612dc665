#include "core/store/object.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/hash.hpp"
#include "core/base/json.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::object {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kEmptyId = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Text-like bytes that compress well but not trivially.
std::string compressible(std::size_t size) {
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; out.size() < size; ++i) out += "line " + std::to_string(i % 97) + " of the file\n";
  out.resize(size);
  return out;
}

std::string random_bytes(std::size_t size) {
  std::mt19937 gen(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// One zstd frame without the content size in its header, so only counting
// the decoded bytes can tell how large it is.
std::string frame_without_size(std::string_view data) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  std::string out(ZSTD_compressBound(data.size()) + 64, '\0');
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  ZSTD_inBuffer ib{data.data(), data.size(), 0};
  const std::size_t rc = ZSTD_compressStream2(cctx, &ob, &ib, ZSTD_e_end);
  ZSTD_freeCCtx(cctx);
  EXPECT_EQ(rc, 0u);
  out.resize(ob.pos);
  return out;
}

std::string zstd_frame(std::string_view data) { return compress_object(data, 3).substr(1); }

// One zstd frame ending with the checksum of its contents.
std::string checksummed_frame(std::string_view data) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t size = ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(cctx);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

ZelkError error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const ZelkError& e) {
    return e;
  }
  ADD_FAILURE() << "no ZelkError thrown";
  return ZelkError(ErrorKind::Other, "<none>");
}

class ObjectStoreTest : public ::testing::Test {
 protected:
  fs::path zelk_dir() const { return scratch_.path() / ".zelk"; }
  fs::path objects_dir() const { return zelk_dir() / "objects"; }
  ObjectStore store_with(std::uint64_t limit = kDefaultDecompressionLimit, int level = 3) const {
    return ObjectStore(objects_dir(), limit, level);
  }
  std::string file_bytes(const fs::path& path) const {
    return scratch_.read(fs::relative(path, scratch_.path()));
  }
  void put_file(const fs::path& path, std::string_view bytes) const {
    scratch_.write(fs::relative(path, scratch_.path()), bytes);
  }

  testing::ScratchDir scratch_;
};

TEST_F(ObjectStoreTest, RoundTripsAtEveryLevelWithTheFormatByte) {
  struct Case {
    int level;
    std::string content;
    char format;
  };
  const Case cases[] = {
      {0, "", kRawFormat},
      {0, "hello", kRawFormat},
      {0, std::string("\x01\x02 leading format-like bytes", 28), kRawFormat},
      {3, "", kZstdFormat},
      {3, compressible(300'000), kZstdFormat},
      {3, random_bytes(70'000), kZstdFormat},  // stored compressed even though larger
      {19, compressible(5'000), kZstdFormat},
      {-5, compressible(5'000), kZstdFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level << ", size " << c.content.size());
    const ObjectStore store = store_with(kDefaultDecompressionLimit, c.level);
    const std::string id = store.store(c.content);
    EXPECT_EQ(id, hash::hash_bytes(c.content));
    const fs::path path = store.object_path(id);
    EXPECT_EQ(path, objects_dir() / id.substr(0, 2) / id.substr(2));
    const std::string stored = file_bytes(path);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored[0], c.format);
    EXPECT_EQ(store.retrieve(id), c.content);
    fs::remove(path);
  }
}

TEST_F(ObjectStoreTest, EmptyContentAtLevelZeroIsOneFormatByte) {
  const ObjectStore store = store_with(kDefaultDecompressionLimit, 0);
  ASSERT_EQ(store.store(""), kEmptyId);
  EXPECT_EQ(file_bytes(store.object_path(kEmptyId)), std::string(1, '\0'));
  // No temporary file is left beside the object.
  EXPECT_EQ(std::distance(fs::directory_iterator(objects_dir() / "e3"), fs::directory_iterator()), 1);
}

TEST_F(ObjectStoreTest, AnExistingObjectFileIsNeverReadOrReplaced) {
  const ObjectStore store = store_with();
  const std::string content = "contents that are stored twice";
  const std::string id = hash::hash_bytes(content);
  const fs::path path = store.object_path(id);
  // A damaged file at the path stands: store does not check or repair it.
  put_file(path, "damaged");
  const auto before = fs::last_write_time(path);
  EXPECT_EQ(store.store(content), id);
  EXPECT_EQ(file_bytes(path), "damaged");
  EXPECT_EQ(fs::last_write_time(path), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ObjectStoreTest, ConcurrentWritersOfOneObjectLeaveOneWholeFile) {
  const std::string content = compressible(2'000'000);
  std::vector<std::thread> writers;
  std::vector<std::string> ids(8);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    writers.emplace_back([&, i] { ids[i] = store_with().store(content); });
  }
  for (std::thread& t : writers) t.join();
  const std::string id = hash::hash_bytes(content);
  for (const std::string& written : ids) EXPECT_EQ(written, id);
  EXPECT_EQ(store_with().retrieve(id), content);
  EXPECT_EQ(std::distance(fs::directory_iterator(store_with().object_path(id).parent_path()),
                          fs::directory_iterator()),
            1);
}

TEST_F(ObjectStoreTest, DecompressionLimitIsInclusiveAndCountedWhileStreaming) {
  struct Case {
    std::string name;
    std::string payload;  // what follows the format byte
    std::string content;  // what it decodes to
  };
  const std::string small = compressible(1'000);
  const std::string large = compressible(200'000);  // several 64 KiB pieces
  const Case cases[] = {
      {"small", zstd_frame(small), small},
      {"large", zstd_frame(large), large},
      {"no size in header", frame_without_size(large), large},
      {"two frames", zstd_frame(small) + zstd_frame(large), small + large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t size = c.content.size();
    const std::string id = hash::hash_bytes(c.content);
    fs::remove_all(zelk_dir());
    put_file(store_with().object_path(id), kZstdFormat + c.payload);

    std::vector<std::pair<std::string, std::uint64_t>> told;
    const auto observed = [&](std::uint64_t limit) {
      return ObjectStore(objects_dir(), limit, 3,
                         [&](std::string_view bomb, std::uint64_t at) { told.emplace_back(bomb, at); });
    };
    EXPECT_EQ(observed(size).retrieve(id), c.content);
    EXPECT_TRUE(told.empty());

    const ZelkError e = error_of([&] { observed(size - 1).retrieve(id); });
    EXPECT_EQ(e.kind(), ErrorKind::DecompressionBomb);
    EXPECT_EQ(e.display(), "decompression bomb: object " + id.substr(0, 12) + " exceeds " +
                               std::to_string(size - 1) + " byte limit");
    EXPECT_EQ(told, (std::vector<std::pair<std::string, std::uint64_t>>{{id, size - 1}}));
    // The store only tells: where an attack is recorded is its owner's business.
    EXPECT_FALSE(fs::exists(zelk_dir() / "security"));
    EXPECT_EQ(error_of([&] { store_with(size - 1).retrieve(id); }).kind(), ErrorKind::DecompressionBomb);
  }
}

// The objects of a batch appear only at publish(), each once, whole, and a
// batch dropped unpublished leaves nothing, neither object nor temporary
// file, on both sides of the size where the barrier changes.
TEST_F(ObjectStoreTest, BatchPublishesEverythingOrLeavesNothing) {
  for (const std::size_t distinct : {std::size_t{3}, std::size_t{40}}) {
    for (const bool publish : {true, false}) {
      SCOPED_TRACE(::testing::Message() << distinct << " objects, " << (publish ? "published" : "dropped"));
      fs::remove_all(zelk_dir());
      const ObjectStore store = store_with();
      const std::string existing = store.store("stored before the batch");
      std::vector<std::string> contents{"stored before the batch"};
      for (std::size_t i = 0; i < distinct; ++i) contents.push_back(compressible(100 + i));
      std::vector<std::string> ids;
      for (const std::string& c : contents) ids.push_back(hash::hash_bytes(c));
      {
        ObjectBatch batch(store);
        std::vector<std::thread> adders;
        for (int t = 0; t < 4; ++t) {  // every thread adds every object: repeats cost nothing
          adders.emplace_back([&] {
            for (std::size_t i = 0; i < contents.size(); ++i) EXPECT_EQ(batch.add(contents[i]), ids[i]);
          });
        }
        for (std::thread& t : adders) t.join();
        for (std::size_t i = 1; i < contents.size(); ++i) EXPECT_FALSE(fs::exists(store.object_path(ids[i])));
        if (publish) batch.publish();
      }
      std::size_t files = 0;
      for (const auto& entry : fs::recursive_directory_iterator(objects_dir())) {
        if (entry.is_regular_file()) ++files;
      }
      EXPECT_EQ(files, publish ? contents.size() : 1u);
      EXPECT_EQ(store.retrieve(existing), contents[0]);
      for (std::size_t i = 1; publish && i < contents.size(); ++i) EXPECT_EQ(store.retrieve(ids[i]), contents[i]);
    }
  }
}

TEST_F(ObjectStoreTest, BatchNeverReplacesAnObjectPublishedMeanwhile) {
  const ObjectStore store = store_with();
  const std::string content = "raced";
  ObjectBatch batch(store);
  const std::string id = batch.add(content);
  put_file(store.object_path(id), "published by another writer first");
  batch.publish();
  EXPECT_EQ(file_bytes(store.object_path(id)), "published by another writer first");
  EXPECT_EQ(std::distance(fs::directory_iterator(store.object_path(id).parent_path()), fs::directory_iterator()), 1);
}

// The batch keeps each id as its 32 bytes: an id that is not a SHA-256 in
// lowercase hex could not be named again at publish(), so it is refused.
TEST_F(ObjectStoreTest, BatchRefusesAnIdThatIsNoLowercaseDigest) {
  const ObjectStore store = store_with();
  const std::string id = hash::hash_bytes("contents");
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const std::string& bad : {upper, id.substr(1), id + "0", std::string(64, 'g'), std::string()}) {
    ObjectBatch batch(store);
    EXPECT_EQ(error_of([&] { batch.add(bad, "contents"); }).kind(), ErrorKind::InvalidObjectHash) << bad;
    batch.publish();
  }
  EXPECT_FALSE(fs::exists(store.object_path(id)));
  EXPECT_TRUE(!fs::exists(objects_dir()) || fs::is_empty(objects_dir()));
}

TEST_F(ObjectStoreTest, RawAndLegacyObjectsIgnoreTheLimit) {
  const std::string content = compressible(5'000);
  const std::string raw_id = store_with(kDefaultDecompressionLimit, 0).store(content);
  EXPECT_EQ(store_with(10).retrieve(raw_id), content);

  const std::string legacy = "legacy contents: first byte is neither format byte";
  const std::string legacy_id = hash::hash_bytes(legacy);
  put_file(store_with().object_path(legacy_id), legacy);
  EXPECT_EQ(store_with(10).retrieve(legacy_id), legacy);
}

// What a store writes it reads back, whatever its limit: content over the
// limit is kept uncompressed, through store() and a batch alike.
TEST_F(ObjectStoreTest, ContentOverTheLimitIsStoredUncompressed) {
  const struct {
    std::size_t size;
    char format;
  } cases[] = {{9, kZstdFormat}, {10, kZstdFormat}, {11, kRawFormat}, {5'000, kRawFormat}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    fs::remove_all(zelk_dir());
    const ObjectStore store = store_with(10, 3);
    const std::string content = compressible(c.size);
    const std::string id = store.store(content);
    EXPECT_EQ(file_bytes(store.object_path(id)).at(0), c.format);
    EXPECT_EQ(store.retrieve(id), content);

    fs::remove_all(zelk_dir());
    ObjectBatch batch(store);
    batch.add(content);
    batch.publish();
    EXPECT_EQ(file_bytes(store.object_path(id)).at(0), c.format);
    EXPECT_EQ(store.retrieve(id), content);
  }
}

// A repository's store reaches its objects only through directories that
// are no links; a remote's may be reached through one.
TEST_F(ObjectStoreTest, ARepositorysStoreRefusesALinkInPlaceOfItsDirectories) {
  const std::string content = "linked away";
  const std::string id = hash::hash_bytes(content);
  const fs::path outside = scratch_.path() / "outside";
  const struct {
    const char* name;
    fs::path linked;  // replaced by a link to `outside`
  } cases[] = {{"objects directory", objects_dir()}, {"fan-out directory", objects_dir() / id.substr(0, 2)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(zelk_dir());
    fs::remove_all(outside);
    fs::create_directories(outside);
    fs::create_directories(c.linked.parent_path());
    fs::create_directory_symlink(outside, c.linked);
    const ObjectStore refusing(objects_dir(), kDefaultDecompressionLimit, 3, {}, ObjectStore::Links::Refused);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { refusing.store(content); },
             [&] { refusing.retrieve(id); },
             [&] {
               ObjectBatch batch(refusing);
               batch.add(content);
             },
         }) {
      const ZelkError e = error_of(call);
      EXPECT_EQ(e.kind(), ErrorKind::Io);
      EXPECT_THAT(e.text(), HasSubstr(c.linked.string() + ": a symbolic link in place of a directory"));
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(store_with().retrieve(store_with().store(content)), content);  // a remote's store follows it
  }
}

TEST_F(ObjectStoreTest, CorruptedContentsNameTheShortIdAndTheFullDigest) {
  struct Case {
    std::string name;
    std::string stored;  // file bytes
    std::string decoded;
  };
  const Case cases[] = {
      {"raw object changed", std::string(1, kRawFormat) + "tampered", "tampered"},
      {"legacy contents that start with the raw byte", std::string("\0legacy", 7), "legacy"},
      {"compressed object changed", kZstdFormat + zstd_frame("other"), "other"},
  };
  const std::string id = hash::hash_bytes("original");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(store_with().object_path(id), c.stored);
    const ZelkError e = error_of([&] { store_with().retrieve(id); });
    EXPECT_EQ(e.kind(), ErrorKind::Other);
    EXPECT_EQ(e.display(), "object corrupted: expected " + id.substr(0, 12) + ", got " + hash::hash_bytes(c.decoded));
  }
}

// verify() gives retrieve()'s answer on every kind of stored file, on both
// sides of the size from which it reads in pieces, telling the observer of
// a bomb as retrieve() does.
TEST_F(ObjectStoreTest, VerifyAnswersAsRetrieveDoes) {
  const std::string small = compressible(1'000);
  const std::string large = compressible(5u << 20);
  const std::uint64_t limit = 2u << 20;
  struct Case {
    std::string name;
    std::string id;
    std::optional<std::string> stored;  // none: no file
    std::optional<ErrorKind> kind;      // none: sound
  };
  const Case cases[] = {
      {"small raw", hash::hash_bytes(small), kRawFormat + small, std::nullopt},
      {"large raw, past the limit", hash::hash_bytes(large), kRawFormat + large, std::nullopt},
      {"small compressed", hash::hash_bytes(small), kZstdFormat + zstd_frame(small), std::nullopt},
      {"large compressed past the limit", hash::hash_bytes(large), kZstdFormat + frame_without_size(large),
       ErrorKind::DecompressionBomb},
      {"small raw changed", hash::hash_bytes(small), kRawFormat + small + "x", ErrorKind::Other},
      {"large raw changed", hash::hash_bytes(large), kRawFormat + large + "x", ErrorKind::Other},
      {"large legacy changed", hash::hash_bytes(large), "legacy " + large, ErrorKind::Other},
      {"compressed cut short", hash::hash_bytes(small), kZstdFormat + zstd_frame(small).substr(0, 20),
       ErrorKind::Other},
      {"missing", hash::hash_bytes("never stored"), std::nullopt, ErrorKind::ObjectNotFound},
      {"no id", "not an id", std::nullopt, ErrorKind::InvalidObjectHash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(zelk_dir());
    if (c.stored) put_file(store_with().object_path(c.id), *c.stored);
    std::vector<std::string> told;
    const ObjectStore store(objects_dir(), limit, 3, [&](std::string_view id, std::uint64_t) { told.emplace_back(id); });
    std::optional<ZelkError> retrieved;
    try {
      store.retrieve(c.id);
    } catch (const ZelkError& e) {
      retrieved = e;
    }
    const std::vector<std::string> told_by_retrieve = std::exchange(told, {});
    EXPECT_EQ(retrieved ? std::optional(retrieved->kind()) : std::nullopt, c.kind);
    if (!retrieved) {
      EXPECT_NO_THROW(store.verify(c.id));
    } else {
      const ZelkError verified = error_of([&] { store.verify(c.id); });
      EXPECT_EQ(verified.kind(), retrieved->kind());
      EXPECT_EQ(verified.display(), retrieved->display());
    }
    EXPECT_EQ(told, told_by_retrieve);
  }
}

TEST_F(ObjectStoreTest, IdsAreCheckedBeforeAnyPathIsBuilt) {
  const std::string id = store_with().store("present");
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string id;
    ErrorKind kind;
    std::string display;
  };
  const Case cases[] = {
      {id.substr(0, 63), ErrorKind::InvalidObjectHash, "invalid object hash: " + id.substr(0, 63)},
      {id + "0", ErrorKind::InvalidObjectHash, "invalid object hash: " + id + "0"},
      {"g" + id.substr(1), ErrorKind::InvalidObjectHash, "invalid object hash: g" + id.substr(1)},
      {"", ErrorKind::InvalidObjectHash, "invalid object hash: "},
      {"../../" + id.substr(6), ErrorKind::InvalidObjectHash, "invalid object hash: ../../" + id.substr(6)},
      {std::string(64, '0'), ErrorKind::ObjectNotFound, "object not found: " + std::string(64, '0')},
      // Hex in either case passes the check; only the stored lowercase name exists.
      {upper, ErrorKind::ObjectNotFound, "object not found: " + upper},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const ZelkError e = error_of([&] { store_with().retrieve(c.id); });
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.display(), c.display);
  }
}

TEST(ObjectDecoding, StoredFormsDecodeByTheirFirstByte) {
  struct Case {
    std::string stored;
    std::string contents;
  };
  const Case cases[] = {
      {"", ""},
      {std::string(1, kRawFormat), ""},
      {std::string("\0raw", 4), "raw"},
      {kZstdFormat + zstd_frame("packed"), "packed"},
      {kZstdFormat + zstd_frame(""), ""},
      {"\x02legacy", "\x02legacy"},
      {"plain text", "plain text"},
  };
  for (const Case& c : cases) EXPECT_EQ(decompress_object(c.stored, 100), c.contents);
}

TEST(ObjectDecoding, ZstdFailuresAreReportedNotCrashed) {
  const std::string frame = zstd_frame(compressible(100'000));
  struct Case {
    std::string name;
    std::string payload;
    std::uint64_t limit;
    std::string message_prefix;
  };
  const Case cases[] = {
      {"over the limit", frame, 99'999, "decompression bomb: output exceeds 99999 byte limit"},
      {"zero limit", frame, 0, "decompression bomb: output exceeds 0 byte limit"},
      {"not zstd", "this is not a zstd frame", 1'000'000, "zstd decompression failed: "},
      {"truncated", frame.substr(0, frame.size() / 2), 1'000'000, "zstd decompression failed: "},
      {"empty", "", 1'000'000, "zstd decompression failed: "},
      {"trailing garbage", frame + "xyz", 1'000'000, "zstd decompression failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZelkError e = error_of([&] { decompress_zstd(c.payload, c.limit); });
    EXPECT_EQ(e.kind(), ErrorKind::Other);
    EXPECT_THAT(e.display(), StartsWith(c.message_prefix));
  }
  EXPECT_EQ(decompress_zstd(frame, 100'000), compressible(100'000));
}

// What reading `stored` gives: the hash of its contents, or the refusal.
std::string outcome(const std::function<std::string()>& read) {
  try {
    return read();
  } catch (const ZelkError& e) {
    return "refused: " + e.display();
  }
}

// Reads `stored` whole and, through the digest, in pieces of every size
// from one byte to its length; each read must give `expected`: the hash of
// the contents, or "refused: " and the refusal.
void expect_read_alike(const std::string& stored, std::uint64_t limit, const std::string& expected) {
  EXPECT_EQ(outcome([&] { return hash::hash_bytes(decompress_object(stored, limit)); }), expected);
  for (std::size_t piece = 1; piece <= stored.size(); ++piece) {
    SCOPED_TRACE(::testing::Message() << "pieces of " << piece);
    const std::string streamed = outcome([&] {
      ContentDigest digest(limit);
      for (std::size_t at = 0; at < stored.size(); at += piece) digest.update(stored.substr(at, piece));
      return digest.finish();
    });
    EXPECT_EQ(streamed, expected);
  }
}

// The digest fed in pieces (a restore's check before it writes) and the
// object read whole take the same payloads: the library reads a frame of
// an older format only when its header comes in one piece, so only
// standard frames are read, however the payload is cut.
TEST(ObjectDecoding, OnlyStandardFramesAreReadWholeOrInPieces) {
  // A frame of an older format (its magic number 0xFD2FB526), as a fuzzer found it.
  const std::string legacy("\x26\xb5\x2f\xfd\x40\xff\xff\xff\x23", 9);
  const std::string skippable(std::string("\x50\x2a\x4d\x18\x03\x00\x00\x00", 8) + "abc");
  static const std::string kRefused = "refused: zstd decompression failed: Unknown frame descriptor";
  // A standard frame's header (one segment, a dictionary id, no contents)
  // whose bytes after the magic number read as a frame of an older format,
  // then a damaged block: read from where its header was cut, as a fuzzer
  // found it, those bytes were taken for the frame.
  const std::string cut_header("\x28\xb5\x2f\xfd\x27\xb5\x2f\xfd\x10\x00\xdf\x00\xe0", 13);
  struct Case {
    std::string name;
    std::string payload;
    std::string expected;
  };
  const Case cases[] = {
      {"older format", legacy, kRefused},
      {"older format after a frame", zstd_frame("first") + legacy, kRefused},
      {"skippable frame", skippable + zstd_frame("after"), kRefused},
      {"two frames", zstd_frame("one ") + zstd_frame("two"), hash::hash_bytes("one two")},
      {"a frame in a header's bytes", cut_header, "refused: zstd decompression failed: Dictionary mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_read_alike(kZstdFormat + c.payload, 100, c.expected);
  }
}

// A frame ends where the decoder says it ends, never where a piece does: a
// header that one piece ends inside is taken up where it stopped, what
// follows its frame in the next piece is read as the whole payload reads
// it, and a frame still open when the pieces end is refused.
TEST(ObjectDecoding, AHeaderCutByAPieceEndIsReadAsTheWholeIs) {
  // Fed in pieces of six, the first piece ends inside the header: a frame
  // of one block, then the first byte of a frame that never comes.
  const std::string cut_short("\x01\x28\xb5\x2f\xfd\x00\x00\x2b\x10\x00\x00\x00", 12);
  // Three frames: ten "x", one "A", eleven "B"; pieces of 25 end inside the
  // second frame's header.
  const std::string three_small(
      "\x01\x28\xb5\x2f\xfd\x20\x0a\x51\x00\x00xxxxxxxxxx"
      "\x28\xb5\x2f\xfd\x20\x01\x09\x00\x00\x41"
      "\x28\xb5\x2f\xfd\x20\x0b\x59\x00\x00\x42\x42\x42\x42\x42\x42\x42\x42\x42\x42\x42",
      50);
  // Headers with and without the contents' size (of one byte and of two),
  // an empty frame, a checksum after a frame's last block.
  const std::string several = frame_without_size(compressible(3'000)) + zstd_frame("one segment") +
                              zstd_frame(compressible(700)) + zstd_frame("") + checksummed_frame("checked") +
                              zstd_frame("last");
  struct Case {
    std::string name;
    std::string stored;
    std::string expected;
  };
  const Case cases[] = {
      {"a frame cut short", cut_short, "refused: zstd decompression failed: incomplete frame"},
      {"three small frames", three_small, hash::hash_bytes("xxxxxxxxxxABBBBBBBBBBB")},
      {"several frames", kZstdFormat + several,
       hash::hash_bytes(compressible(3'000) + "one segment" + compressible(700) + "checked" + "last")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_read_alike(c.stored, kDefaultDecompressionLimit, c.expected);
  }
}

TEST(ObjectDecoding, CompressedFormIsTheFormatByteAndOneFrame) {
  const std::string data = compressible(10'000);
  const std::string stored = compress_object(data, 3);
  ASSERT_EQ(stored[0], kZstdFormat);
  EXPECT_EQ(ZSTD_findFrameCompressedSize(stored.data() + 1, stored.size() - 1), stored.size() - 1);
  EXPECT_LT(stored.size(), data.size());
  EXPECT_EQ(decompress_object(stored, data.size()), data);
}

TEST_F(ObjectStoreTest, CompressionStatsCountStoredFilesOnly) {
  EXPECT_EQ(store_with().compression_stats().to_json().dump(),
            R"({"total_objects":0,"compressed_objects":0,"raw_objects":0,"legacy_objects":0,)"
            R"("total_disk_bytes":0,"total_content_bytes":0,"compression_ratio":1.0})");

  const std::string raw_id = store_with(kDefaultDecompressionLimit, 0).store("0123456789");
  CompressionStats one = store_with().compression_stats();
  EXPECT_EQ(one.raw_objects, 1u);
  EXPECT_EQ(one.total_disk_bytes, 11u);
  EXPECT_EQ(one.total_content_bytes, 10u);

  const std::string big = compressible(50'000);
  const fs::path compressed = store_with().object_path(store_with().store(big));
  put_file(objects_dir() / "ab" / "legacy", "legacy!");
  put_file(objects_dir() / "ab" / "leftover.1234.tmp", std::string("\0tmp", 4));
  put_file(objects_dir() / "cd" / "undecodable", "\x01not zstd");
  fs::create_symlink(store_with().object_path(raw_id), objects_dir() / "ab" / "link");

  const CompressionStats s = store_with().compression_stats();
  const std::uint64_t compressed_size = fs::file_size(compressed);
  EXPECT_EQ(s.total_objects, 4u);
  EXPECT_EQ(s.compressed_objects, 2u);
  EXPECT_EQ(s.raw_objects, 1u);
  EXPECT_EQ(s.legacy_objects, 1u);
  EXPECT_EQ(s.total_disk_bytes, 11 + compressed_size + 7 + 9);
  // The undecodable payload counts its disk size as content.
  EXPECT_EQ(s.total_content_bytes, 10 + big.size() + 7 + 9);
  EXPECT_DOUBLE_EQ(s.compression_ratio,
                   static_cast<double>(s.total_content_bytes) / static_cast<double>(s.total_disk_bytes));
  // So does a payload that decodes past the store's limit.
  const CompressionStats limited = store_with(1'000).compression_stats();
  EXPECT_EQ(limited.compressed_objects, 2u);
  EXPECT_EQ(limited.total_content_bytes, 10 + compressed_size + 7 + 9);
}

TEST_F(ObjectStoreTest, StoreFailsWithIoWhenTheFanOutCannotBeMade) {
  put_file(objects_dir(), "a file where the objects directory should be");
  const ZelkError e = error_of([&] { store_with().store("anything"); });
  EXPECT_EQ(e.kind(), ErrorKind::Io);
  EXPECT_THAT(e.display(), HasSubstr("I/O error: "));
}

}  // namespace
}  // namespace zelk::object
