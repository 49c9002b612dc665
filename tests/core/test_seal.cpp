/*
 * Exercises seal records. It covers their enum strings and their JSON writing in a fixed key
 * order, in compact, pretty and streamed forms that must give the same bytes. On the reading side
 * it covers the strict reader, with its defaults and refusals, and the direct scanner, which
 * accepts only text exactly as sealing writes it and returns nothing for anything else. It also
 * covers create, whose id is the hash of the compact JSON with an empty id. Finally it covers
 * secure, which hashes the canonical bytes into content_hash, chains that into chain_hash,
 * optionally signs the content hash text and then recomputes the id.
 */
#include "core/store/seal.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/error.hpp"
#include "core/base/hash.hpp"
#include "core/base/json.hpp"

namespace zelk {
namespace {

using seal::AgentIdentity;
using seal::AgentType;
using seal::ChangeType;
using seal::FileChange;
using seal::Seal;
using seal::TaskStatus;
using seal::Verification;

// 2023-11-14T22:13:20Z
const Timestamp kWhen = Timestamp::from_unix_seconds(1'700'000'000);

// A seal without parent, spec, changes or hashes.
Seal bare_seal() {
  // id stays empty and status, workspace and the hashes keep their defaults; kBareCompact shows
  // these as in-progress, main and omitted keys.
  Seal s;
  s.timestamp = kWhen;
  s.tree = "tree1";
  s.agent = {"agent-1", AgentType::Agent};
  s.summary = "s";
  return s;
}

// A seal with every field present, texts that need escaping included.
Seal full_seal() {
  Seal s = bare_seal();
  s.id = std::string(64, 'e');
  s.parent = std::string(64, 'p');
  // The added nanoseconds make the timestamp carry a fraction.
  s.timestamp = kWhen.plus_nanos(123'456'789);
  s.agent = {"human", AgentType::Human};
  s.spec_id = "spec-7";
  s.status = TaskStatus::Blocked;
  s.changes = {{"a/new.txt", ChangeType::Added, std::nullopt, "h2"},
               {"b.txt", ChangeType::Modified, "h1", "h3"},
               {"gone", ChangeType::Deleted, "h4", std::nullopt}};
  s.verification = {3, 0, true};
  // Mixes a quote, a backslash, a newline, a tab, a control byte, a slash, DEL and non-ASCII
  // bytes, so the expected text shows which of them the writer escapes.
  s.summary = "say \"hi\"\\ \n\t\x01/\x7f \xc3\xa9";
  s.warnings = {"CHAIN_BREAK: parent missing"};
  s.parent_seal_hash = std::string(64, '1');
  s.content_hash = std::string(64, '2');
  s.chain_hash = std::string(64, '3');
  s.signature = std::string(128, '4');
  s.workspace = "ws";
  // Present only in memory; stored_seal clears it because stored seals never carry it.
  s.convergence = seal::SealConvergenceResult{true, false, 2, 1, {"spec-7", "spec-8"}, "overlap"};
  return s;
}

// The compact bare seal writes id as an empty string and nulls for parent, spec and the counts,
// omits every hash key, and puts workspace last.
const char kBareCompact[] =
    R"({"id":"","parent":null,"timestamp":"2023-11-14T22:13:20Z","tree":"tree1",)"
    R"("agent":{"id":"agent-1","agent_type":"agent"},"spec_id":null,"status":"in-progress",)"
    R"("changes":[],"verification":{"tests_passed":null,"tests_failed":null,"linted":false},)"
    R"("summary":"s","warnings":[],"workspace":"main"})";

// The canonical bytes of bare_seal(): always every member, nulls included.
const char kBareCanonical[] =
    R"({"parent":null,"timestamp":"2023-11-14T22:13:20Z","tree":"tree1",)"
    R"("agent":{"id":"agent-1","agent_type":"agent"},"spec_id":null,"status":"in-progress",)"
    R"("changes":[],"verification":{"tests_passed":null,"tests_failed":null,"linted":false},)"
    R"("summary":"s","warnings":[],"parent_seal_hash":null})";

TEST(SealEnums, WriteAndReadTheirStrings) {
  // Checks the written word for each enum value; only TaskStatus also has a parser, checked in the
  // next loop.
  for (auto [value, text] : {std::pair{AgentType::Human, "human"}, {AgentType::Agent, "agent"}}) {
    EXPECT_EQ(seal::to_string(value), text);
  }
  for (auto [value, text] : {std::pair{TaskStatus::InProgress, "in-progress"},
                             {TaskStatus::Complete, "complete"},
                             {TaskStatus::Blocked, "blocked"}}) {
    EXPECT_EQ(seal::to_string(value), text);
    EXPECT_EQ(seal::task_status_from_string(text), value);
  }
  for (auto [value, text] : {std::pair{ChangeType::Added, "added"},
                             {ChangeType::Modified, "modified"},
                             {ChangeType::Deleted, "deleted"}}) {
    EXPECT_EQ(seal::to_string(value), text);
  }
  // Parsing is exact: case changes, an underscore for the hyphen, the empty string and unknown
  // words all give an empty optional.
  for (const char* text : {"", "Human", "in_progress", "Complete", "Added", "renamed"}) {
    EXPECT_FALSE(seal::task_status_from_string(text)) << text;
  }
}

TEST(SealJson, BareSealWritesNullsAndOmitsAbsentHashes) {
  EXPECT_EQ(json::write_compact(bare_seal().to_json()), kBareCompact);
}

TEST(SealJson, FullSealWritesEveryKeyInOrderWithEscapes) {
  const std::string expected =
      R"({"id":")" + std::string(64, 'e') + R"(","parent":")" + std::string(64, 'p') +
      R"(","timestamp":"2023-11-14T22:13:20.123456789Z","tree":"tree1",)"
      R"("agent":{"id":"human","agent_type":"human"},"spec_id":"spec-7","status":"blocked",)"
      R"("changes":[{"path":"a/new.txt","change_type":"added","old_hash":null,"new_hash":"h2"},)"
      R"({"path":"b.txt","change_type":"modified","old_hash":"h1","new_hash":"h3"},)"
      R"({"path":"gone","change_type":"deleted","old_hash":"h4","new_hash":null}],)"
      R"("verification":{"tests_passed":3,"tests_failed":0,"linted":true},)"
      R"("summary":"say \"hi\"\\ \n\t\u0001/)" "\x7f \xc3\xa9" R"(",)"
      R"("warnings":["CHAIN_BREAK: parent missing"],)"
      R"("parent_seal_hash":")" + std::string(64, '1') + R"(","content_hash":")" + std::string(64, '2') +
      R"(","chain_hash":")" + std::string(64, '3') + R"(","signature":")" + std::string(128, '4') +
      R"(","workspace":"ws","convergence":{"attempted":true,"succeeded":false,"files_merged":2,)"
      R"("overlaps_detected":1,"specs_involved":["spec-7","spec-8"],"message":"overlap"}})";
  EXPECT_EQ(json::write_compact(full_seal().to_json()), expected);
}

TEST(SealJson, ConvergenceMessageIsOmittedWhenNone) {
  // A none message drops its key entirely, yet an empty specs_involved is still written as [].
  const seal::SealConvergenceResult result{false, false, 0, 0, {}, std::nullopt};
  EXPECT_EQ(json::write_compact(result.to_json()),
            R"({"attempted":false,"succeeded":false,"files_merged":0,"overlaps_detected":0,"specs_involved":[]})");
}

TEST(SealJson, PrettyFormIsTheSealFileLayout) {
  // Two-space indent, a space after each colon, and empty arrays kept on one line as [].
  const std::string expected = R"({
  "id": "",
  "parent": null,
  "timestamp": "2023-11-14T22:13:20Z",
  "tree": "tree1",
  "agent": {
    "id": "agent-1",
    "agent_type": "agent"
  },
  "spec_id": null,
  "status": "in-progress",
  "changes": [],
  "verification": {
    "tests_passed": null,
    "tests_failed": null,
    "linted": false
  },
  "summary": "s",
  "warnings": [],
  "workspace": "main"
})";
  EXPECT_EQ(json::write_pretty(bare_seal().to_json()), expected);
}

TEST(SealJson, WrittenSealReadsBackToTheSameBytes) {
  using Write = std::string (*)(const json::Value&);
  // Both seals go through both writers; the read must equal the original, and rewriting it must
  // reproduce the text exactly.
  for (const Seal& original : {bare_seal(), full_seal()}) {
    for (const Write write : {Write{&json::write_compact}, Write{&json::write_pretty}}) {
      const std::string text = write(original.to_json());
      const Seal read = json::parse_record<Seal>(text);
      EXPECT_EQ(read, original);
      EXPECT_EQ(write(read.to_json()), text);
    }
  }
}

// A seal of many files, whose texts are written and hashed in pieces.
Seal many_files_seal() {
  Seal s = full_seal();
  // i % 7 picks the directory and i % 6 the hash letter; for example, i = 8 gives
  // src/dir1/file8.py with a new hash of 64 'c' characters.
  for (int i = 0; i < 3000; ++i) {
    s.changes.push_back({"src/dir" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".py", ChangeType::Added,
                         std::nullopt, std::string(64, 'a' + static_cast<char>(i % 6))});
  }
  return s;
}

// The seal file, the id and the content hash are written from the streamed
// form: its texts must be those of the seal's value, byte for byte.
TEST(SealJson, StreamedFormWritesTheSameBytes) {
  for (const Seal& original : {bare_seal(), full_seal(), many_files_seal()}) {
    const json::Value value = original.to_json();
    // The streamed value must serialise to the same text as the ordinary value under both writers.
    EXPECT_EQ(json::write_compact(original.to_streamed_json()), json::write_compact(value));
    EXPECT_EQ(json::write_pretty(original.to_streamed_json()), json::write_pretty(value));
    json::Value emptied = value;
    emptied["id"] = "";
    // The id is the hash of the compact text with id emptied, even for full_seal, whose id field
    // already holds a value.
    EXPECT_EQ(original.compute_id(), hash::hash_bytes(json::write_compact(emptied)));
    // canonical_hash must equal the BLAKE3 hex of canonical_bytes.
    EXPECT_EQ(seal::canonical_hash(original), crypto::blake3_hex(seal::canonical_bytes(original)));
  }
}

// The fraction is written with 0, 3, 6 or 9 digits: 120 ms gives .120 rather than .12, and 123456
// µs gives .123456.
TEST(SealJson, TimestampsUseTheFewestExactFractionDigits) {
  const struct {
    std::int64_t nanos;
    std::string text;
  } cases[] = {
      {0, "2023-11-14T22:13:20Z"},
      {120'000'000, "2023-11-14T22:13:20.120Z"},
      {123'456'000, "2023-11-14T22:13:20.123456Z"},
      {123'456'789, "2023-11-14T22:13:20.123456789Z"},
  };
  for (const auto& c : cases) {
    Seal s = bare_seal();
    s.timestamp = kWhen.plus_nanos(c.nanos);
    const json::Value written = s.to_json();
    EXPECT_EQ(written["timestamp"], c.text);
    const Seal read = Seal::from_json(written);
    // Reading back must restore the exact nanosecond instant.
    EXPECT_EQ(read.timestamp, s.timestamp) << c.text;
  }
}

TEST(SealJson, OffsetTimestampReadsAsUtc) {
  json::Value v = bare_seal().to_json();
  // The same instant written with a +02:00 offset must read as kWhen and be written back in Z
  // form.
  v["timestamp"] = "2023-11-15T00:13:20+02:00";
  const Seal read = Seal::from_json(v);
  EXPECT_EQ(read.timestamp, kWhen);
  EXPECT_EQ(read.to_json()["timestamp"], "2023-11-14T22:13:20Z");
}

TEST(SealJson, ReadingFillsDefaultsAndDropsUnknownTopLevelKeys) {
  json::Value v = full_seal().to_json();
  v.erase("warnings");
  v.erase("workspace");
  // Unknown keys are dropped at the top level and also inside convergence, but the next test shows
  // they are refused inside verification, a change and the agent.
  v["extra"] = {{"nested", 1}};
  v["convergence"]["later_field"] = true;
  // A null optional hash reads as absent and is then omitted on writing, as checked below.
  v["parent_seal_hash"] = nullptr;
  // A missing count reads as absent, while the other count keeps its value 3.
  v["verification"].erase("tests_failed");

  const Seal read = Seal::from_json(v);
  EXPECT_TRUE(read.warnings.empty());
  EXPECT_EQ(read.workspace, "main");
  EXPECT_FALSE(read.parent_seal_hash.has_value());
  EXPECT_EQ(read.verification.tests_passed, 3u);
  EXPECT_FALSE(read.verification.tests_failed.has_value());
  EXPECT_EQ(read.convergence, full_seal().convergence);
  const json::Value rewritten = read.to_json();
  EXPECT_FALSE(rewritten.contains("extra"));
  EXPECT_FALSE(rewritten.contains("parent_seal_hash"));
}

TEST(SealJson, ReadingRefusesMalformedSeals) {
  using Edit = std::function<void(json::Value&)>;
  const struct {
    const char* what;
    Edit edit;
    std::string message;
  } cases[] = {
      {"no id", [](json::Value& v) { v.erase("id"); }, "missing field `id`"},
      {"first missing key is named",
       [](json::Value& v) {
         v.erase("summary");
         v.erase("agent");
         v.erase("tree");
       },
       "missing field `tree`"},
      {"no verification", [](json::Value& v) { v.erase("verification"); }, "missing field `verification`"},
      {"verification without linted", [](json::Value& v) { v["verification"].erase("linted"); },
       "missing field `linted`"},
      {"extra key in verification", [](json::Value& v) { v["verification"]["coverage"] = 1; },
       "unknown field `coverage`"},
      {"extra key in a change", [](json::Value& v) { v["changes"][0]["mode"] = "x"; }, "unknown field `mode`"},
      {"extra key in agent", [](json::Value& v) { v["agent"]["name"] = "x"; }, "unknown field `name`"},
      {"unknown status", [](json::Value& v) { v["status"] = "done"; }, "unknown variant `done`"},
      {"unknown change type", [](json::Value& v) { v["changes"][0]["change_type"] = "renamed"; },
       "unknown variant `renamed`"},
      {"unknown agent type", [](json::Value& v) { v["agent"]["agent_type"] = "Human"; },
       "unknown variant `Human`"},
      {"null summary", [](json::Value& v) { v["summary"] = nullptr; }, "invalid type"},
      {"null warnings", [](json::Value& v) { v["warnings"] = nullptr; }, "invalid type"},
      {"null workspace", [](json::Value& v) { v["workspace"] = nullptr; }, "invalid type"},
      {"count above 32 bits", [](json::Value& v) { v["verification"]["tests_passed"] = 4294967296ull; },
       "invalid value"},
      {"negative count", [](json::Value& v) { v["verification"]["tests_failed"] = -1; }, "invalid value"},
      {"timestamp not RFC 3339", [](json::Value& v) { v["timestamp"] = "2023-11-14 22:13"; }, "invalid value"},
      {"changes not a list", [](json::Value& v) { v["changes"] = json::Value::object(); }, "invalid type"},
      {"convergence lacks a field", [](json::Value& v) { v["convergence"].erase("succeeded"); },
       "missing field `succeeded`"},
  };
  // Each case starts from a fresh full seal, and the message only has to occur somewhere in the
  // error text.
  for (const auto& c : cases) {
    json::Value v = full_seal().to_json();
    c.edit(v);
    try {
      Seal::from_json(v);
      ADD_FAILURE() << c.what << ": read without error";
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Json) << c.what;
      EXPECT_NE(e.text().find(c.message), std::string::npos) << c.what << ": " << e.text();
    }
  }
}

TEST(SealJson, ReadingRefusesAKeyGivenTwice) {
  std::string text = kBareCompact;
  // Putting tree at the front repeats a key that the text already holds; here the error text must
  // match exactly.
  text.insert(1, R"("tree":"other",)");
  try {
    json::parse_record<Seal>(text);
    ADD_FAILURE() << "read without error";
  } catch (const ZelkError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Json);
    EXPECT_EQ(e.text(), "duplicate field `tree`");
  }
}

// A seal as sealing writes it: every member present, printable ASCII
// texts, no convergence (which is never stored).
Seal stored_seal() {
  // The summary is replaced with printable ASCII needing no escapes, which the scanner requires.
  Seal s = full_seal();
  s.summary = "add the login form";
  s.convergence.reset();
  return s;
}

TEST(SealScan, ReadsSealFilesAsWrittenAsTheStrictReaderDoes) {
  // Taking both hashes away checks that the scanner accepts those keys being absent.
  Seal no_hashes = stored_seal();
  no_hashes.parent_seal_hash.reset();
  no_hashes.signature.reset();
  Seal many = many_files_seal();
  many.summary = "many";
  many.convergence.reset();
  // For every seal and both layouts, the scanner must accept the text and agree with the original
  // and with the strict reader.
  for (const Seal& original : {bare_seal(), stored_seal(), no_hashes, many}) {
    for (const std::string& text : {json::write_pretty(original.to_json()), json::write_compact(original.to_json())}) {
      const std::optional<Seal> scanned = seal::scan_written(text);
      ASSERT_TRUE(scanned.has_value()) << text;
      EXPECT_EQ(*scanned, original);
      EXPECT_EQ(*scanned, json::parse_record<Seal>(text));
    }
  }
}

// Whatever the direct reader cannot take as it stands, valid or not, it
// leaves to the strict reader.
TEST(SealScan, DeclinesEveryOtherText) {
  using Edit = std::function<void(json::Value&)>;
  // Replaces the first occurrence of from, flagging a test failure when from is missing.
  const auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::string written = json::write_pretty(stored_seal().to_json());
  const struct {
    const char* what;
    Edit edit;
  } edits[] = {
      {"an escape in a text", [](json::Value& v) { v["summary"] = "say \"hi\""; }},
      {"a text beyond ASCII", [](json::Value& v) { v["changes"][0]["path"] = "caf\xc3\xa9"; }},
      {"DEL in a text", [](json::Value& v) { v["agent"]["id"] = "a\x7f"; }},
      {"an unknown member", [](json::Value& v) { v["extra"] = 1; }},
      {"the convergence", [](json::Value& v) { v["convergence"] = full_seal().convergence->to_json(); }},
      {"no workspace", [](json::Value& v) { v.erase("workspace"); }},
      {"no warnings", [](json::Value& v) { v.erase("warnings"); }},
      {"a null hash", [](json::Value& v) { v["content_hash"] = nullptr; }},
      {"a hash after the workspace",
       [](json::Value& v) {
         v.erase("chain_hash");
         v["chain_hash"] = std::string(64, '3');
       }},
      {"hashes out of order",
       [](json::Value& v) {
         // Moving these three keys to the end in turn puts signature before parent_seal_hash.
         for (const char* key : {"parent_seal_hash", "signature", "workspace"}) {
           json::Value kept = v[key];
           v.erase(key);
           v[key] = kept;
         }
       }},
      {"agent members out of order",
       [](json::Value& v) { v["agent"] = {{"agent_type", "agent"}, {"id", "a"}}; }},
      {"an unknown status", [](json::Value& v) { v["status"] = "done"; }},
      {"a timestamp not RFC 3339", [](json::Value& v) { v["timestamp"] = "2023-11-14 22:13"; }},
      {"a count above 32 bits", [](json::Value& v) { v["verification"]["tests_passed"] = 4294967296ull; }},
      {"a negative count", [](json::Value& v) { v["verification"]["tests_failed"] = -1; }},
      {"a null summary", [](json::Value& v) { v["summary"] = nullptr; }},
  };
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& e : edits) {
    json::Value v = stored_seal().to_json();
    e.edit(v);
    texts.emplace_back(e.what, json::write_pretty(v));
  }
  // Inserting an id member at the start gives a second id.
  texts.emplace_back("a member given twice", replaced(written, "{", R"({"id": "x",)"));
  // Number forms that JSON forbids or that the writer never produces, a literal with trailing
  // letters, trailing text after the object, and a truncated document.
  texts.emplace_back("a count with a leading zero", replaced(written, "\"tests_passed\": 3", "\"tests_passed\": 03"));
  texts.emplace_back("a count written as a float", replaced(written, "\"tests_passed\": 3", "\"tests_passed\": 3.0"));
  texts.emplace_back("a word that only starts as a literal", replaced(written, "\"linted\": true", "\"linted\": truex"));
  texts.emplace_back("text after the seal", written + " x");
  texts.emplace_back("a cut text", written.substr(0, written.size() - 1));
  for (const auto& [what, text] : texts) {
    // Declining gives an empty optional rather than an error, leaving the verdict to the strict
    // reader.
    EXPECT_FALSE(seal::scan_written(text).has_value()) << what;
  }
}

// The independent id recipe: SHA-256 of the compact JSON with an empty id.
std::string id_of(json::Value value) {
  // The value is taken by copy, so the caller's value keeps its id.
  value["id"] = "";
  return hash::hash_bytes(json::write_compact(value));
}

Seal created() {
  // No parent, spec or hashes and empty lists; the timestamp is taken at the call.
  return Seal::create(std::nullopt, "tree1", {"agent-1", AgentType::Agent}, std::nullopt,
                      TaskStatus::InProgress, {}, {}, "s", {}, std::nullopt);
}

TEST(SealCreate, StampsTheTimeAndDerivesTheId) {
  const Seal s = created();
  // Mirrors to_json's key order with an empty id and workspace main, so the id must be the hash of
  // exactly this compact text.
  const json::Value hand_built = {
      {"id", ""},
      {"parent", nullptr},
      {"timestamp", s.timestamp.to_rfc3339()},
      {"tree", "tree1"},
      {"agent", {{"id", "agent-1"}, {"agent_type", "agent"}}},
      {"spec_id", nullptr},
      {"status", "in-progress"},
      {"changes", json::Value::array()},
      {"verification", {{"tests_passed", nullptr}, {"tests_failed", nullptr}, {"linted", false}}},
      {"summary", "s"},
      {"warnings", json::Value::array()},
      {"workspace", "main"},
  };
  EXPECT_EQ(s.id, hash::hash_bytes(json::write_compact(hand_built)));
  EXPECT_EQ(s.workspace, "main");
  // create leaves every hash, the signature and the convergence empty.
  EXPECT_FALSE(s.content_hash || s.chain_hash || s.signature || s.convergence);
  const json::Value written = s.to_json();
  for (const char* key : {"parent_seal_hash", "content_hash", "chain_hash", "signature", "convergence"}) {
    EXPECT_FALSE(written.contains(key)) << key;
  }
}

TEST(SealCreate, DifferentInstantsGiveDifferentIds) {
  const Seal first = created();
  Seal second = created();
  while (second.timestamp == first.timestamp) second = created();
  EXPECT_NE(second.id, first.id);
}

TEST(SealCanonical, WritesEveryMemberWithNulls) {
  EXPECT_EQ(seal::canonical_bytes(bare_seal()), kBareCanonical);
  Seal with_hash = bare_seal();
  with_hash.parent_seal_hash = "ph";
  std::string expected = kBareCanonical;
  // The only "null}" in the canonical text is parent_seal_hash's value at the end, so replacing
  // those four characters writes the hash as a string.
  expected.replace(expected.find("null}"), 4, R"("ph")");
  EXPECT_EQ(seal::canonical_bytes(with_hash), expected);
}

TEST(SealCanonical, IgnoresIdHashesSignatureWorkspaceAndConvergence) {
  const std::string base = seal::canonical_bytes(bare_seal());
  // Each edit changes a field that the canonical bytes leave out, so the bytes must stay the same.
  const std::function<void(Seal&)> edits[] = {
      [](Seal& s) { s.id = "x"; },
      [](Seal& s) { s.content_hash = "x"; },
      [](Seal& s) { s.chain_hash = "x"; },
      [](Seal& s) { s.signature = "x"; },
      [](Seal& s) { s.workspace = "x"; },
      [](Seal& s) { s.convergence = seal::SealConvergenceResult{}; },
  };
  for (const auto& edit : edits) {
    Seal s = bare_seal();
    edit(s);
    EXPECT_EQ(seal::canonical_bytes(s), base);
  }
}

TEST(SealSecure, UnsignedSealGetsHashesAndFinalId) {
  Seal s = created();
  const std::string provisional = s.id;
  // secure replaces the provisional id from create, so the id is computed again afterwards.
  s.secure(std::nullopt);

  std::string canonical = kBareCanonical;
  // 20 is the length of the kWhen timestamp text, which is swapped for the created seal's own
  // time.
  canonical.replace(canonical.find("2023-11-14T22:13:20Z"), 20, s.timestamp.to_rfc3339());
  const std::string content = crypto::blake3_hex(canonical);
  EXPECT_EQ(s.content_hash, content);
  // With no parent seal hash, the chain hash is the BLAKE3 of the content hash text alone.
  EXPECT_EQ(s.chain_hash, crypto::blake3_hex(content));
  EXPECT_FALSE(s.signature.has_value());
  EXPECT_FALSE(s.to_json().contains("signature"));
  EXPECT_NE(s.id, provisional);

  json::Value hand_built = json::parse_strict(kBareCompact);
  hand_built["timestamp"] = s.timestamp.to_rfc3339();
  // Erasing and re-adding workspace moves it after the two new hashes, matching to_json's order,
  // before the final id is computed.
  hand_built.erase("workspace");
  hand_built["content_hash"] = content;
  hand_built["chain_hash"] = crypto::blake3_hex(content);
  hand_built["workspace"] = "main";
  EXPECT_EQ(s.id, hash::hash_bytes(json::write_compact(hand_built)));
}

TEST(SealSecure, ChainsToTheParentSealHash) {
  Seal s = bare_seal();
  s.parent_seal_hash = std::string(64, 'a');
  s.secure(std::nullopt);
  // With a parent seal hash, the chain hash covers that text followed directly by the content
  // hash.
  EXPECT_EQ(s.chain_hash, crypto::blake3_hex(std::string(64, 'a') + *s.content_hash));
  EXPECT_EQ(s.id, id_of(s.to_json()));
}

TEST(SealSecure, SignatureCoversTheContentHashText) {
  const auto key = crypto::generate_keypair();
  const auto other = crypto::generate_keypair();
  Seal s = bare_seal();
  s.secure(key);
  ASSERT_TRUE(s.signature.has_value());
  // The signature is written as 128 characters and verifies only against the signing key's
  // verifying key.
  EXPECT_EQ(s.signature->size(), 128u);
  EXPECT_TRUE(crypto::verify_signature(*s.content_hash, *s.signature, key.verifying_key()));
  EXPECT_FALSE(crypto::verify_signature(*s.content_hash, *s.signature, other.verifying_key()));

  Seal changed = s;
  changed.summary = "changed";
  const std::string changed_content = crypto::blake3_hex(seal::canonical_bytes(changed));
  EXPECT_NE(changed_content, *s.content_hash);
  // Changing the summary changes the canonical bytes and so the content hash, and the old
  // signature no longer verifies against it.
  EXPECT_FALSE(crypto::verify_signature(changed_content, *s.signature, key.verifying_key()));
  EXPECT_EQ(s.id, id_of(s.to_json()));
}

TEST(SealSecure, WithoutKeyKeepsAnEarlierSignature) {
  Seal s = bare_seal();
  s.signature = std::string(128, '4');
  // Without a key, secure leaves an existing signature in place.
  s.secure(std::nullopt);
  EXPECT_EQ(s.signature, std::string(128, '4'));
}

TEST(SealSecure, FinalIdCoversTheWorkspace) {
  Seal main_seal = bare_seal();
  Seal other = bare_seal();
  other.workspace = "feature";
  main_seal.secure(std::nullopt);
  other.secure(std::nullopt);
  // workspace is outside the canonical bytes, so the content hash is the same for both seals, yet
  // the final id still differs.
  EXPECT_EQ(other.content_hash, main_seal.content_hash);
  EXPECT_NE(other.id, main_seal.id);
  EXPECT_EQ(other.id, id_of(other.to_json()));
}

}  // namespace
}  // namespace zelk
