/*
 * Checks the store index, a map from path to IndexEntry of hash and size, in two serialised forms:
 * the file form, pretty JSON under an "entries" key, and the tree form, the compact map alone,
 * whose hash is the tree id. Writers must match json::write_pretty and json::write_compact byte
 * for byte, also when written in pieces. Readers must give the same map as json::parse_strict for
 * every spelling, let a repeated path's later entry win, and refuse any other shape with
 * ErrorKind::Json, while loading from disk reports an unreadable path as ErrorKind::Io. The tree
 * scans for_each_tree_id and for_each_tree_path_id are checked against those readers.
 */
#include "core/store/index.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/hash.hpp"
#include "core/base/json.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk::index {
namespace {

namespace fs = std::filesystem;

// Two distinct fixed-length hash strings, each one letter repeated, so a swapped entry shows
// plainly in the expected text.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// "B.txt" sorts before "a.txt" in byte order, since upper case letters come before lower case
// ones, and its size is the largest unsigned 64-bit value, so both writers must print the full
// range.
Index sample() {
  Index index;
  index.upsert("a.txt", kHashA, 3);
  index.upsert("B.txt", kHashB, 18446744073709551615u);
  return index;
}

// Returns the kind of the ZelkError that Index::load throws; a load that succeeds is recorded as a
// failure and answered with ErrorKind::Other so the caller's comparison fails as well.
ErrorKind kind_of_load(const fs::path& path) {
  try {
    Index::load(path);
  } catch (const ZelkError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "loading " << path << " must fail";
  return ErrorKind::Other;
}

TEST(IndexBytes, EmptyIndexFileAndTree) {
  // The empty map still writes its wrapper with the pretty writer's two-space indent, while the
  // empty tree is just "{}".
  EXPECT_EQ(Index{}.file_bytes(), "{\n  \"entries\": {}\n}");
  EXPECT_EQ(Index{}.tree_bytes(), "{}");
}

TEST(IndexBytes, FileIsPrettyJsonInByteOrderOfPaths) {
  EXPECT_EQ(sample().file_bytes(),
            "{\n"
            "  \"entries\": {\n"
            "    \"B.txt\": {\n"
            "      \"hash\": \"" + kHashB + "\",\n"
            "      \"size\": 18446744073709551615\n"
            "    },\n"
            "    \"a.txt\": {\n"
            "      \"hash\": \"" + kHashA + "\",\n"
            "      \"size\": 3\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(IndexBytes, TreeIsCompactJsonOfTheMapAlone) {
  EXPECT_EQ(sample().tree_bytes(),
            "{\"B.txt\":{\"hash\":\"" + kHashB + "\",\"size\":18446744073709551615},"
            "\"a.txt\":{\"hash\":\"" + kHashA + "\",\"size\":3}}");
}

TEST(IndexBytes, PathsAreEscapedOnlyWhereJsonRequires) {
  Index index;
  index.upsert("q\"b\\c\x01\n\x1f/\u00e9\u4e2d.txt", "h", 0);
  EXPECT_EQ(index.tree_bytes(), "{\"q\\\"b\\\\c\\u0001\\n\\u001f/\u00e9\u4e2d.txt\":{\"hash\":\"h\",\"size\":0}}");
}

TEST(IndexBytes, WriterAgreesWithTheCanonicalJsonWriter) {
  Index index = sample();
  index.upsert("dir/\u00fcber \"x\"\t.md", kHashA, 0);
  json::Value map = json::Value::object();
  // Each entry is rebuilt as a JSON object of hash and size, so the index writer is held against
  // the JSON library's own output for the same map.
  for (const auto& [path, entry] : index.entries) map[path] = {{"hash", entry.hash}, {"size", entry.size}};
  EXPECT_EQ(index.tree_bytes(), json::write_compact(map));
  EXPECT_EQ(index.file_bytes(), json::write_pretty(json::Value{{"entries", map}}));
}

// A seal writes the index file in pieces so that a large index is never
// held whole; the pieces must join to the very bytes of the whole text.
TEST(IndexBytes, FileWrittenInPiecesIsTheSameBytes) {
  Index large;
  // 30000 paths spread over 97 directories make a text of several MiB, enough that write_file must
  // call its sink at least three times.
  for (int i = 0; i < 30000; ++i) large.upsert("dir" + std::to_string(i % 97) + "/file" + std::to_string(i), kHashA, 10);
  const struct {
    const char* name;
    Index index;
    std::size_t min_pieces;
  } cases[] = {{"empty", Index{}, 1}, {"small", sample(), 1}, {"several MiB", large, 3}};
  for (const auto& c : cases) {
    std::vector<std::string> pieces;
    c.index.write_file([&pieces](std::string_view piece) { pieces.emplace_back(piece); });
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    EXPECT_EQ(joined, c.index.file_bytes()) << c.name;
    EXPECT_GE(pieces.size(), c.min_pieces) << c.name;
    // The tree's id, hashed in pieces, is that of its whole bytes.
    EXPECT_EQ(c.index.tree_id(), hash::hash_bytes(c.index.tree_bytes())) << c.name;
  }
}

TEST(IndexEdit, UpsertReplacesAndRemoveReportsWhetherItRemoved) {
  Index index = sample();
  // Upsert on an existing path replaces its entry, so the count stays at two; remove reports true
  // only while the path is present.
  index.upsert("a.txt", kHashB, 7);
  EXPECT_EQ(index.entries.at("a.txt"), (IndexEntry{kHashB, 7}));
  EXPECT_EQ(index.entries.size(), 2u);
  EXPECT_TRUE(index.remove("a.txt"));
  EXPECT_FALSE(index.remove("a.txt"));
  EXPECT_FALSE(index.entries.contains("a.txt"));
}

TEST(IndexFile, SaveAndLoadRoundTrip) {
  const testing::ScratchDir dir;
  const fs::path path = dir.path() / "index.json";
  // save writes exactly file_bytes, and load reads that back to an equal Index.
  sample().save(path);
  EXPECT_EQ(dir.read("index.json"), sample().file_bytes());
  EXPECT_EQ(Index::load(path), sample());

  Index{}.save(path);  // replaces the existing file
  EXPECT_EQ(dir.read("index.json"), "{\n  \"entries\": {}\n}");
  EXPECT_EQ(Index::load(path), Index{});
  EXPECT_EQ(fs::directory_iterator(dir.path())->path().filename(), "index.json");  // no temporary left
}

TEST(IndexFile, TreeBytesParseBack) {
  EXPECT_EQ(Index::parse_tree(sample().tree_bytes()), sample());
  EXPECT_EQ(Index::parse_tree("{}"), Index{});
}

TEST(IndexFile, LoadOfNothingIsEmptyAndOfUnreadableIsIo) {
  const testing::ScratchDir dir;
  // A missing file, or even missing directories on the way to it, loads as an empty index rather
  // than failing.
  EXPECT_EQ(Index::load(dir.path() / "missing.json"), Index{});
  EXPECT_EQ(Index::load(dir.path() / "no" / "such" / "dir.json"), Index{});

  // A byte that is no UTF-8 fails the load as Io, not Json, whereas parse_file given the same byte
  // refuses it with a Json "parse error".
  dir.write("latin1.json", "{\"entries\": {\"\xe9.txt\": {\"hash\": \"h\", \"size\": 1}}}");
  EXPECT_EQ(kind_of_load(dir.path() / "latin1.json"), ErrorKind::Io);
  fs::create_directory(dir.path() / "a-directory");
  EXPECT_EQ(kind_of_load(dir.path() / "a-directory"), ErrorKind::Io);
  // A link is never followed, even one that leads nowhere: something is at
  // the path, so it is no missing index.
  fs::create_symlink(dir.path() / "missing.json", dir.path() / "dangling.json");
  EXPECT_EQ(kind_of_load(dir.path() / "dangling.json"), ErrorKind::Io);
  // Text that is read but is no valid JSON fails as Json.
  dir.write("broken.json", "{\"entries\": ");
  EXPECT_EQ(kind_of_load(dir.path() / "broken.json"), ErrorKind::Json);
}

TEST(IndexFile, RepeatedPathLetsTheLaterEntryWin) {
  // The file and tree readers both keep the later of two entries for one path, and the map counts
  // that path once.
  const Index index = Index::parse_file(
      R"({"entries": {"a": {"hash": "1", "size": 1}, "b": {"hash": "x", "size": 0}, "a": {"hash": "2", "size": 2}}})");
  EXPECT_EQ(index.entries.at("a"), (IndexEntry{"2", 2}));
  EXPECT_EQ(index.entries.size(), 2u);
  EXPECT_EQ(Index::parse_tree(R"({"a":{"hash":"1","size":1},"a":{"hash":"2","size":2}})").entries.at("a"),
            (IndexEntry{"2", 2}));
}

// The files this system writes are read by a direct path and everything
// else by the general one: each spelling must give the same map.
TEST(IndexFile, EverySpellingOfOneIndexReadsAlike) {
  Index expected;
  expected.upsert("a b", "h1", 0);
  expected.upsert("q/x.txt", "h2", 18446744073709551615u);
  // The texts are, in turn, the writer's own bytes, compact text, text with extra whitespace and
  // the size before the hash, and text with a repeated path, an escaped solidus and a unicode
  // escape; each must give the expected map.
  const std::string texts[] = {
      expected.file_bytes(),
      R"({"entries":{"a b":{"hash":"h1","size":0},"q/x.txt":{"hash":"h2","size":18446744073709551615}}})",
      " \t\r\n{ \"entries\" : { \"a b\" : { \"hash\" : \"h1\" , \"size\" : 0 } ,"
      " \"q/x.txt\" : { \"size\" : 18446744073709551615 , \"hash\" : \"h2\" } } } \n",
      R"({"entries": {"a b": {"hash": "old", "size": 5}, "a b": {"hash": "h1", "size": 0},)"
      R"( "q\/x.txt": {"hash": "h\u0032", "size": 18446744073709551615}}})",
  };
  for (const std::string& text : texts) EXPECT_EQ(Index::parse_file(text), expected) << text;
  EXPECT_EQ(Index::parse_tree(expected.tree_bytes()), expected);
  Index other;
  // A path outside ASCII passes through the file writer and reader unchanged.
  other.upsert("\u00e9\u4e2d.txt", "h", 1);
  EXPECT_EQ(Index::parse_file(other.file_bytes()), other);
}

// An index file of many entries is read in pieces: the pieces join to the
// same map, a path given in two pieces lets the later entry win, and damage
// in a later piece fails the read as the strict reader words it.
TEST(IndexFile, ALargeIndexReadsAlikeInPieces) {
  Index large;
  // 60000 entries push the file text past 6 MiB (6 << 20 bytes), so the reader must work through
  // several pieces.
  for (int i = 0; i < 60000; ++i) large.upsert("dir" + std::to_string(i % 97) + "/file" + std::to_string(i), kHashA, 10);
  const std::string text = large.file_bytes();
  ASSERT_GT(text.size(), std::size_t{6} << 20);  // several pieces
  EXPECT_EQ(Index::parse_file(text), large);

  // The first path is entered again at the very end, just before the closing "\n  }\n}", with the
  // other hash and size 7; that later entry must win even though the two copies lie in different
  // pieces.
  const std::string first = large.entries.begin()->first;
  const std::string closing = "\n  }\n}";
  std::string repeated = text.substr(0, text.size() - closing.size());
  repeated += ",\n    \"" + first + "\": {\n      \"hash\": \"" + kHashB + "\",\n      \"size\": 7\n    }" + closing;
  Index later = large;
  later.upsert(first, kHashB, 7);
  EXPECT_EQ(Index::parse_file(repeated), later);

  std::string damaged = text;
  // rfind finds the last hash; starting one byte before it and spanning two bytes more covers both
  // quotes, so that hash becomes the bare number 1 in the last piece.
  damaged.replace(damaged.rfind(kHashA) - 1, kHashA.size() + 2, "1");
  try {
    Index::parse_file(damaged);
    ADD_FAILURE() << "a hash given as a number must be refused";
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Json);
    EXPECT_NE(std::string(e.what()).find("invalid type"), std::string::npos) << e.what();
  }
}

TEST(IndexFile, RefusesEverythingButTheExactShape) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  // Each row pairs a refused text with part of its message: a wrong, missing or repeated field; a
  // negative size as "invalid value"; a fraction, an exponent or a size of 2^64 as "invalid type";
  // and text that is no JSON, including a leading zero, a trailing comma, trailing text, a raw
  // control byte and a byte that is no UTF-8, as "parse error".
  const Case cases[] = {
      {R"({"entries": {}, "x": 1})", "JSON error: unknown field `x`, expected `entries`"},
      {R"({"x": {}, "entries": {}})", "unknown field `x`"},
      {R"({})", "JSON error: missing field `entries`"},
      {R"({"entries": {}, "entries": {}})", "duplicate field `entries`"},
      {R"({"entries": {"a": {"hash": "h"}}})", "missing field `size`"},
      {R"({"entries": {"a": {"size": 1}}})", "missing field `hash`"},
      {R"({"entries": {"a": {"hash": "h", "size": 1, "mode": 1}}})",
       "JSON error: unknown field `mode`, expected one of `hash`, `size`"},
      {R"({"entries": {"a": {"hash": "h", "hash": "h", "size": 1}}})", "duplicate field `hash`"},
      {R"({"entries": {"a": {"size": 1, "hash": "h", "size": 1}}})", "duplicate field `size`"},
      {R"({"entries": {"a": {"hash": "h", "size": -1}}})", "invalid value"},
      {R"({"entries": {"a": {"hash": "h", "size": 1.0}}})", "invalid type"},
      {R"({"entries": {"a": {"hash": "h", "size": 18446744073709551616}}})", "invalid type"},
      {R"({"entries": {"a": {"hash": 1, "size": 1}}})", "invalid type"},
      {R"({"entries": {"a": {"hash": null, "size": 1}}})", "invalid type"},
      {R"({"entries": {"a": {"hash": ["h"], "size": 1}}})", "invalid type"},
      {R"({"entries": {"a": {"hash": {"h": 1}, "size": 1}}})", "invalid type"},
      {R"({"entries": {"a": 1}})", "invalid type"},
      {R"({"entries": []})", "invalid type"},
      {R"({"entries": null})", "invalid type"},
      {R"([])", "invalid type"},
      {R"("entries")", "invalid type"},
      {R"({"entries": {})", "parse error"},
      {R"({"entries": {}} {})", "parse error"},
      {R"({"entries": {}}x)", "parse error"},
      {R"({"entries": {"a": {"hash": "h", "size": 1}},}})", "parse error"},
      {R"({"entries": {"a": {"hash": "h", "size": 01}}})", "parse error"},
      {R"({"entries": {"a": {"hash": "h", "size": 1e3}}})", "invalid type"},
      {"{\"entries\": {\"a\": {\"hash\": \"h\x01\", \"size\": 1}}}", "parse error"},
      {"{\"entries\": {\"\xe9\": {\"hash\": \"h\", \"size\": 1}}}", "parse error"},
      {"", "parse error"},
  };
  for (const Case& c : cases) {
    try {
      Index::parse_file(c.text);
      ADD_FAILURE() << c.text << " must be refused";
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Json) << c.text;
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.text << " -> " << e.what();
    }
  }
}

// The index an entries map holds as the strict JSON reader reads it, value
// by value, as tree text; "refused" where that reader refuses the text.
std::string strictly_read(std::string_view text, bool wrapped) {
  try {
    const json::Value value = json::parse_strict(text);
    Index index;
    // value.at("entries") picks the map out of the file form, and upsert keeps the later entry of
    // a repeated path, as the index readers must.
    for (const auto& [path, entry] : (wrapped ? value.at("entries") : value).items()) {
      index.upsert(path, json::decode_string(entry.at("hash")), json::decode_u64(entry.at("size")));
    }
    return index.tree_bytes();
  } catch (const ZelkError& e) {
    // Any other error kind fails the check, while the text still reads as "refused".
    EXPECT_EQ(e.kind(), ErrorKind::Json) << text;
    return "refused";
  }
}

// The same from the index's own reader.
std::string read(std::string_view text, bool wrapped) {
  try {
    // Both readers answer with tree bytes, so their maps are compared as exact text.
    return (wrapped ? Index::parse_file(text) : Index::parse_tree(text)).tree_bytes();
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Json) << text;
    return "refused";
  }
}

// The index file and trees are scanned directly where they are in the form
// this system writes, token by token: a token the scan would misread (an
// escape, a byte the strict reader decodes or refuses, a size it would not
// take) must leave the text to the strict reader, so each spelling reads
// as the strict reader reads it, in the writer's punctuation of each form.
TEST(IndexFile, EveryTokenReadsAsTheStrictReaderReadsIt) {
  // Each row gives the path, hash and size spelling of one entry, set into both the writer's
  // pretty file layout and its compact tree layout. Rows cover escapes, bytes outside ASCII, text
  // that is no UTF-8 or holds control or delete bytes, sizes at and past the 64-bit range,
  // malformed numbers, and whitespace around each token.
  const struct {
    const char* name;
    std::string path, hash, size;
  } tokens[] = {
      {"as written", R"("a.txt")", R"("h1")", "7"},
      {"an escaped quote in the path", R"("q\"x")", R"("h1")", "7"},
      {"an escaped solidus in the path", R"("a\/b")", R"("h1")", "7"},
      {"an escaped backslash ending a word", R"("abcdefg\\")", R"("h1")", "7"},
      {"a unicode escape in the hash", R"("a")", R"("h\u0031")", "7"},
      {"an escape of no meaning", R"("a\x")", R"("h1")", "7"},
      {"a path outside ASCII", "\"\xc3\xa9t\xc3\xa9 \xe4\xb8\xad.txt\"", R"("h1")", "7"},
      {"a delete byte in a short path", "\"a\x7f\"", R"("h1")", "7"},
      {"a delete byte in a path's second word", "\"abcdefgh\x7fijklmnop\"", R"("h1")", "7"},
      {"a path that is no UTF-8, in a word", "\"abcdefgh\xe9ijklmnop\"", R"("h1")", "7"},
      {"a hash that is no UTF-8, at its end", R"("a")", "\"h\xe9\"", "7"},
      {"a control character in the path", "\"a\x01z\"", R"("h1")", "7"},
      {"a tab as it stands in the hash", R"("a")", "\"h\t1\"", "7"},
      {"the size zero", R"("a")", R"("h1")", "0"},
      {"the largest size", R"("a")", R"("h1")", "18446744073709551615"},
      {"a size one too large", R"("a")", R"("h1")", "18446744073709551616"},
      {"a size of twenty nines", R"("a")", R"("h1")", "99999999999999999999"},
      {"a size with a leading zero", R"("a")", R"("h1")", "07"},
      {"a size of two zeros", R"("a")", R"("h1")", "00"},
      {"a negative size", R"("a")", R"("h1")", "-7"},
      {"a size with a fraction", R"("a")", R"("h1")", "7.0"},
      {"a size with an exponent", R"("a")", R"("h1")", "7e0"},
      {"spaces around the path", " \"a\" ", R"("h1")", "7"},
      {"line breaks and tabs around the hash", R"("a")", "\r\n\"h1\"\t", "7"},
      {"spaces around the size", R"("a")", R"("h1")", " 7 "},
  };
  for (const auto& t : tokens) {
    // Mirrors file_bytes' layout, line breaks and indents included, so only the token under test
    // differs from the writer's own form.
    const std::string file = "{\n  \"entries\": {\n    " + t.path + ": {\n      \"hash\": " + t.hash +
                             ",\n      \"size\": " + t.size + "\n    }\n  }\n}";
    const std::string tree = "{" + t.path + ":{\"hash\":" + t.hash + ",\"size\":" + t.size + "}}";
    // Whichever result the strict reader gives, a tree text or "refused", the index reader must
    // give the same; neither outcome is fixed here.
    EXPECT_EQ(read(file, true), strictly_read(file, true)) << t.name << " (file)";
    EXPECT_EQ(read(tree, false), strictly_read(tree, false)) << t.name << " (tree)";
  }

  // Texts cut inside an escape, and keys spelled otherwise.
  const struct {
    const char* name;
    bool wrapped;
    std::string text;
  } texts[] = {
      {"cut after a backslash in a path", false, "{\"a\\"},
      {"cut after a backslash in a hash", true, "{\"entries\": {\"a\": {\"hash\": \"h\\"},
      {"cut after a backslash in a key", true, "{\"entries\": {\"a\": {\"h\\"},
      {"an escaped key", false, R"({"a":{"h\u0061sh":"h1","size":7}})"},
      {"an escaped wrapper key", true, R"({"entri\u0065s":{"a":{"hash":"h1","size":7}}})"},
  };
  // The cut texts end right after a backslash, and the escaped rows spell the field and wrapper
  // keys through a unicode escape; each must be read or refused as the strict reader does.
  for (const auto& t : texts) EXPECT_EQ(read(t.text, t.wrapped), strictly_read(t.text, t.wrapped)) << t.name;
}

TEST(IndexFile, TreeAndFileFormsAreNotInterchangeable) {
  // A tree holds no wrapper, so the file form reads as a path "entries"
  // whose entry lacks its fields; the tree form lacks the wrapper.
  EXPECT_THROW(Index::parse_tree(sample().file_bytes()), ZelkError);
  EXPECT_THROW(Index::parse_file(sample().tree_bytes()), ZelkError);
}

// Collects each id that for_each_tree_id hands to its callback, in call order.
std::vector<std::string> tree_ids(std::string_view tree) {
  std::vector<std::string> ids;
  for_each_tree_id(tree, [&](std::string_view id) { ids.emplace_back(id); });
  return ids;
}

// A tree's text and the ids a walk of it must visit.
struct TreeCase {
  const char* name;
  std::string tree;
  std::vector<std::string> ids;
};

TEST(TreeIds, EveryEntrysIdInOrderWhateverTheTextsForm) {
  // The scan visits the hash of each entry in text order, whatever the whitespace, escapes or key
  // order inside an entry, and a repeated path yields each of its ids rather than only the later
  // one.
  const TreeCase cases[] = {
      {"written by the tree writer", sample().tree_bytes(), {kHashB, kHashA}},
      {"empty", "{}", {}},
      {"escaped paths", R"({"q\"\\x":{"hash":"h1","size":1},"t\u0009":{"hash":"h2","size":22}})", {"h1", "h2"}},
      {"pretty", "{\n  \"a\": {\"hash\": \"h1\", \"size\": 1}\n}", {"h1"}},
      {"keys in the other order", R"({"a":{"size":1,"hash":"h1"}})", {"h1"}},
      // Scanned, a repeated path names both ids: what collection keeps can
      // only grow.
      {"a repeated path", R"({"a":{"hash":"h1","size":1},"a":{"hash":"h2","size":1}})", {"h1", "h2"}},
      {"repeated paths outside ASCII, escaped, spaced",
       "{ \"\u00e9\" : {\"hash\":\"h1\",\"size\":1}, \"\u00e9\": { \"hash\": \"h2\", \"size\": 1 },\n"
       R"( "q\"":{"hash":"h3","size":2},"q\"":{"hash":"h4","size":2}})",
       {"h1", "h2", "h3", "h4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tree_ids(c.tree), c.ids) << c.name;
}

TEST(TreeIds, TextThatIsNoTreeIsAJsonError) {
  // A missing size, a negative size, a leading zero, a missing closing brace and text after the
  // tree are all refused with ErrorKind::Json, even though only ids are wanted.
  for (const std::string_view text : {"", "[]", R"({"a":{"hash":"h1"}})", R"({"a":{"hash":"h1","size":1})",
                                      R"({"a":{"hash":"h1","size":-1}})", R"({"a":{"hash":"h1","size":01}})",
                                      R"({"a":{"hash":"h1","size":1}} x)"}) {
    try {
      tree_ids(text);
      ADD_FAILURE() << text << " must be refused";
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Json) << text;
    }
  }
}

// What for_each_tree_path_id must visit: the hash of each of parse_tree's
// entries, in its order; a parse error as the text.
std::vector<std::string> parsed_ids(std::string_view tree) {
  std::vector<std::string> ids;
  try {
    // parse_tree's map is ordered by path, so ids come out in path order, with each repeated
    // path's later hash.
    for (const auto& [path, entry] : Index::parse_tree(tree).entries) ids.push_back(entry.hash);
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Json);
    return {"error"};
  }
  return ids;
}

std::vector<std::string> path_ids(std::string_view tree) {
  std::vector<std::string> ids;
  try {
    // Any Json error turns into the single entry "error", so it compares with what parsed_ids
    // gives.
    for_each_tree_path_id(tree, [&](std::string_view id) { ids.emplace_back(id); });
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Json);
    return {"error"};
  }
  return ids;
}

TEST(TreePathIds, OneIdForEachPathAsTheTreeParses) {
  // Ids follow the order of the decoded paths, not of the text: the escaped "t" path sorts after
  // the escaped "q" path, the empty path comes first, and "é" after "a" because its first byte
  // lies above ASCII. A repeated path gives only its later id, and a path that is no UTF-8 fails
  // just as parse_tree does.
  const TreeCase cases[] = {
      {"written by the tree writer", sample().tree_bytes(), {kHashB, kHashA}},
      {"empty", "{}", {}},
      {"paths out of order", R"({"b":{"hash":"h1","size":1},"a":{"hash":"h2","size":1}})", {"h2", "h1"}},
      {"a repeated path, the later entry wins", R"({"a":{"hash":"h1","size":1},"a":{"hash":"h2","size":1}})",
       {"h2"}},
      {"a repeated path apart", R"({"a":{"hash":"h1","size":1},"b":{"hash":"h2","size":1},"a":{"hash":"h3","size":1}})",
       {"h3", "h2"}},
      {"an empty path first", R"({"":{"hash":"h1","size":1},"a":{"hash":"h2","size":1}})", {"h1", "h2"}},
      {"escaped paths", R"({"t\u0009":{"hash":"h2","size":22},"q\"\\x":{"hash":"h1","size":1}})", {"h1", "h2"}},
      {"an escaped hash", R"({"a":{"hash":"h\u0031","size":1}})", {"h1"}},
      {"paths outside ASCII", "{\"\xc3\xa9\":{\"hash\":\"h1\",\"size\":1},\"a\":{\"hash\":\"h2\",\"size\":1}}",
       {"h2", "h1"}},
      {"a path that is no UTF-8", "{\"a\":{\"hash\":\"h1\",\"size\":1},\"\xe9\":{\"hash\":\"h2\",\"size\":1}}",
       {"error"}},
      {"keys in the other order", R"({"a":{"size":1,"hash":"h1"}})", {"h1"}},
      {"cut short", R"({"a":{"hash":"h1","size":1})", {"error"}},
      {"a size with a leading zero", R"({"a":{"hash":"h1","size":01}})", {"error"}},
      {"text after the tree", R"({"a":{"hash":"h1","size":1}} x)", {"error"}},
  };
  for (const auto& c : cases) {
    // Checking parsed_ids too ties each expected list to parse_tree itself, so the scan is held to
    // the parser and not only to the table.
    EXPECT_EQ(parsed_ids(c.tree), c.ids) << c.name << " (the parse itself)";
    EXPECT_EQ(path_ids(c.tree), c.ids) << c.name;
  }
}

}  // namespace
}  // namespace zelk::index
