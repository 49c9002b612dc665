/*
 * Tests the Spec record's JSON file form and the helpers around it. full_spec sets every field
 * away from its default and pins the pretty output byte for byte. kMinimalFile holds only the
 * required keys and shows how defaults and a clock-filled last_activity are read. Other tests
 * cover when lifecycle_state and commit_state are written, dropped nulls and empty lists, time
 * offsets, the file-size cap, refused link ids and the strict reader's messages. They also cover
 * scan_written, which yields nullopt for anything it declines, plus the status parser, enum words
 * and numbers, and slug making.
 */
#include "core/store/spec.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "tests/core/expect_error.hpp"

namespace zelk {
namespace {

using spec::CommitState;
using spec::LifecycleState;
using spec::Spec;
using spec::SpecStatus;

// 2023-11-14T22:13:20Z
const Timestamp kWhen = Timestamp::from_unix_seconds(1'700'000'000);

// Keys of a JSON object in iteration order. Tests compare the result with the expected written
// field order.
std::vector<std::string> keys_of(const json::Value& value) {
  std::vector<std::string> keys;
  for (const auto& item : value.items()) keys.push_back(item.key());
  return keys;
}

// The strict reader; refused input throws ZelkError.
Spec parse(const std::string& text) { return json::parse_record<Spec>(text); }

// The smallest file a reader accepts: the six required keys.
const std::string kMinimalFile = R"({"id":"a1b2c3d4e5f6","title":"T","description":"","status":"pending",)"
                                 R"("created_at":"2023-11-14T22:13:20Z","updated_at":"2023-11-14T22:13:20Z"})";

// Every field away from its default, with texts that need escaping.
Spec full_spec() {
  Spec s;
  s.id = "a1b2c3d4e5f6";
  s.slug = "login";
  // The quote and the newline must come out escaped in the written text.
  s.title = "Login \"v2\"\n";
  s.description = "d";
  s.status = SpecStatus::Blocked;
  s.depends_on = {"dep1"};
  s.file_scope = {"src/", "*.py"};
  s.created_at = kWhen;
  // 5'000'000 ns is 5 ms, written as .005Z, while whole seconds such as created_at are written
  // with no fraction.
  s.updated_at = kWhen.plus_nanos(5'000'000);
  s.sealed_by = {std::string(64, 'a')};
  s.acceptance_criteria = {"ac"};
  s.design_notes = {"dn"};
  s.tech_stack = {"c++"};
  s.lifecycle_state = LifecycleState::Cancelled;
  // 1'500 ns needs nine fraction digits: .000001500Z.
  s.last_activity = kWhen.plus_nanos(1'500);
  s.completion_summary = "done";
  s.commit_state = CommitState::Pushed;
  s.completed_at = kWhen;
  s.commit_hash = std::string(40, 'c');
  s.committed_at = kWhen;
  s.workspace = "ws-1";
  s.claimed_by = "agent-1";
  s.genesis_tree = std::string(64, 'f');
  // Each link is written as an object with seal first, then head.
  s.taken_in = {{std::string(64, 'a'), std::string(64, 'b')}};
  s.made_from = {{std::string(64, 'c'), std::string(64, 'd')}, {std::string(64, 'e'), std::string(64, 'f')}};
  return s;
}

TEST(SpecRecord, FullSpecWritesEveryKeyInFieldOrderByteForByte) {
  const std::string expected = R"({
  "id": "a1b2c3d4e5f6",
  "slug": "login",
  "title": "Login \"v2\"\n",
  "description": "d",
  "status": "blocked",
  "depends_on": [
    "dep1"
  ],
  "file_scope": [
    "src/",
    "*.py"
  ],
  "created_at": "2023-11-14T22:13:20Z",
  "updated_at": "2023-11-14T22:13:20.005Z",
  "sealed_by": [
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
  ],
  "acceptance_criteria": [
    "ac"
  ],
  "design_notes": [
    "dn"
  ],
  "tech_stack": [
    "c++"
  ],
  "lifecycle_state": "cancelled",
  "last_activity": "2023-11-14T22:13:20.000001500Z",
  "completion_summary": "done",
  "commit_state": "pushed",
  "completed_at": "2023-11-14T22:13:20Z",
  "commit_hash": "cccccccccccccccccccccccccccccccccccccccc",
  "committed_at": "2023-11-14T22:13:20Z",
  "workspace": "ws-1",
  "claimed_by": "agent-1",
  "genesis_tree": "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
  "taken_in": [
    {
      "seal": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "head": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
    }
  ],
  "made_from": [
    {
      "seal": "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
      "head": "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
    },
    {
      "seal": "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",
      "head": "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    }
  ]
})";
  // Pretty output uses two-space indents, one element per line and no newline after the final
  // brace.
  EXPECT_EQ(json::write_pretty(full_spec().to_json()), expected);
  // Reading the exact text back yields an equal Spec, so the round trip loses no field.
  EXPECT_EQ(parse(expected), full_spec());
}

TEST(SpecRecord, AFileAsWrittenIsReadDirectlyAndAnyOtherByTheStrictReader) {
  Spec plain = full_spec();
  // The title is made plain because scan_written declines escaped strings, as the first case below
  // shows.
  plain.title = "Login v2";
  const std::string written = json::write_pretty(plain.to_json());
  // scan_written takes both the pretty and the compact output of to_json.
  EXPECT_EQ(spec::scan_written(written), plain);
  EXPECT_EQ(spec::scan_written(json::write_compact(plain.to_json())), plain);
  Spec lean = parse(kMinimalFile);
  // last_activity is set explicitly, since a file without it is left to the strict reader.
  lean.last_activity = kWhen;
  EXPECT_EQ(spec::scan_written(json::write_pretty(lean.to_json())), lean);

  // Each of these is left to the strict reader, which reads or refuses it.
  const std::string id = R"({"id":"a1b2c3d4e5f6",)";
  const std::string rest = R"("description":"","status":"pending","created_at":"2023-11-14T22:13:20Z",)"
                           R"("updated_at":"2023-11-14T22:13:20Z","last_activity":"2023-11-14T22:13:20Z"})";
  // Each text departs from to_json's exact output, so scan_written declines it whether or not the
  // record itself is valid. strict_reads records which of the texts parse_file then accepts.
  const struct {
    const char* name;
    std::string text;
    bool strict_reads;
  } left_to_the_strict_reader[] = {
      {"an escaped string", id + R"("title":"a\nb",)" + rest, true},
      {"a string beyond ASCII", id + "\"title\":\"caf\xC3\xA9\"," + rest, true},
      {"keys in another order", R"({"title":"T",)" + id.substr(1) + rest, true},
      {"an unknown key", id + R"("title":"T","color":"red",)" + rest, false},
      {"a key twice", id + R"("title":"T","title":"U",)" + rest, false},
      {"a null optional", id + R"("title":"T",)" + rest.substr(0, rest.size() - 1) + R"(,"workspace":null})", true},
      {"no last activity", kMinimalFile, true},
      {"a link's keys in another order", id + R"("title":"T",)" + rest.substr(0, rest.size() - 1) +
                                             R"(,"made_from":[{"head":"h","seal":"s"}]})",
       true},
      {"a link with an unknown key", id + R"("title":"T",)" + rest.substr(0, rest.size() - 1) +
                                         R"(,"taken_in":[{"seal":"s","head":"h","by":"x"}]})",
       false},
      {"a link without its head", id + R"("title":"T",)" + rest.substr(0, rest.size() - 1) +
                                      R"(,"taken_in":[{"seal":"s"}]})",
       false},
      {"an unknown status", id + R"("title":"T",)" + std::string(rest).replace(rest.find("pending"), 7, "Pending"),
       false},
      {"a bad time", id + R"("title":"T",)" + std::string(rest).replace(rest.find("2023"), 4, "20x3"), false},
      {"text after the record", id + R"("title":"T",)" + rest + "x", false},
  };
  for (const auto& c : left_to_the_strict_reader) {
    SCOPED_TRACE(c.name);
    // nullopt means the fast scan declined; it never throws here, even for invalid records.
    EXPECT_EQ(spec::scan_written(c.text), std::nullopt);
    if (c.strict_reads) {
      EXPECT_NO_THROW(spec::parse_file("a1b2c3d4e5f6.json", c.text));
    } else {
      EXPECT_THROW(spec::parse_file("a1b2c3d4e5f6.json", c.text), ZelkError);
    }
  }
}

TEST(SpecRecord, WithSlugGivesAFreshPendingSpecWithOneClockReading) {
  struct Case {
    std::string slug;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"add-login", {"id", "slug", "title", "description", "status", "created_at", "updated_at", "last_activity"}},
      {"", {"id", "title", "description", "status", "created_at", "updated_at", "last_activity"}},
  };
  for (const Case& c : cases) {
    const Spec s = Spec::with_slug("id1", c.slug, "Add login", "");
    const json::Value v = s.to_json();
    EXPECT_EQ(keys_of(v), c.keys) << c.slug;
    EXPECT_EQ(v["id"], "id1");
    EXPECT_EQ(v["title"], "Add login");
    EXPECT_EQ(v["description"], "");
    EXPECT_EQ(v["status"], "pending");
    // created_at, updated_at and last_activity come from a single clock reading, so all three are
    // equal.
    EXPECT_EQ(v["created_at"], v["updated_at"]);
    EXPECT_EQ(v["created_at"], v["last_activity"]);
    // Default states are not written, so they are checked on the object.
    EXPECT_EQ(s.lifecycle_state, LifecycleState::Active);
    EXPECT_EQ(s.commit_state, CommitState::Uncommitted);
  }
}

TEST(SpecRecord, LifecycleAndCommitStateAppearOnlyAwayFromTheirDefaultsAtTheirPlace) {
  struct Case {
    LifecycleState lifecycle;
    CommitState commit;
    std::vector<std::string> keys;
  };
  // Keys every case writes, for a spec with an empty slug.
  const std::vector<std::string> base = {"id", "title", "description", "status", "created_at", "updated_at"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> keys = base;
    keys.insert(keys.end(), tail.begin(), tail.end());
    return keys;
  };
  // Each state is written only away from Active or Uncommitted. lifecycle_state goes just before
  // last_activity and commit_state just after it.
  const std::vector<Case> cases = {
      {LifecycleState::Active, CommitState::Uncommitted, with({"last_activity"})},
      {LifecycleState::Stale, CommitState::Uncommitted, with({"lifecycle_state", "last_activity"})},
      {LifecycleState::Archived, CommitState::Uncommitted, with({"lifecycle_state", "last_activity"})},
      {LifecycleState::Active, CommitState::Committed, with({"last_activity", "commit_state"})},
      {LifecycleState::Completed, CommitState::Pushed,
       with({"lifecycle_state", "last_activity", "commit_state"})},
  };
  for (const Case& c : cases) {
    Spec s = Spec::with_slug("id1", "", "t", "d");
    s.lifecycle_state = c.lifecycle;
    s.commit_state = c.commit;
    const json::Value v = s.to_json();
    EXPECT_EQ(keys_of(v), c.keys);
    // Each combination survives a compact round trip.
    EXPECT_EQ(parse(json::write_compact(v)), s);
  }
}

TEST(SpecRecord, MinimalFileReadsWithDefaultsAndGainsLastActivityFromTheClock) {
  // A file without last_activity gets one from the clock during the read, so it must fall between
  // the two surrounding readings.
  const Timestamp before = Timestamp::now();
  const Spec s = parse(kMinimalFile);
  const Timestamp after = Timestamp::now();

  EXPECT_EQ(s.slug, "");
  EXPECT_TRUE(s.depends_on.empty() && s.file_scope.empty() && s.sealed_by.empty());
  EXPECT_TRUE(s.acceptance_criteria.empty() && s.design_notes.empty() && s.tech_stack.empty());
  EXPECT_EQ(s.lifecycle_state, LifecycleState::Active);
  EXPECT_EQ(s.commit_state, CommitState::Uncommitted);
  EXPECT_FALSE(s.completion_summary || s.completed_at || s.commit_hash || s.committed_at);
  EXPECT_FALSE(s.workspace || s.claimed_by || s.genesis_tree);
  EXPECT_GE(s.last_activity, before);
  EXPECT_LE(s.last_activity, after);

  // Rewriting keeps the file's keys and adds the time of the read; reading
  // that back no longer consults the clock.
  const std::string rewritten = json::write_compact(s.to_json());
  // Defaults read in stay unwritten, so the rewrite is the original text with only last_activity
  // appended at the end.
  EXPECT_EQ(rewritten, kMinimalFile.substr(0, kMinimalFile.size() - 1) + ",\"last_activity\":\"" +
                           s.last_activity.to_rfc3339() + "\"}");
  // With last_activity now in the text, the read takes it from there and the result equals s
  // exactly.
  EXPECT_EQ(parse(rewritten), s);
}

TEST(SpecRecord, NullOptionalsAndEmptyListsAreLeftOutWhenWritten) {
  const std::string file = R"({"id":"x","title":"T","description":"","status":"complete",)"
                           R"("created_at":"2023-11-14T22:13:20Z","updated_at":"2023-11-14T22:13:20Z",)"
                           R"("depends_on":[],"last_activity":"2023-11-14T22:13:20Z","completion_summary":null,)"
                           R"("completed_at":null,"commit_hash":null,"committed_at":null,"workspace":null,)"
                           R"("claimed_by":null,"genesis_tree":null})";
  // Nulls and the empty depends_on are accepted on read.
  const Spec s = parse(file);
  EXPECT_FALSE(s.completion_summary);
  // Every null and the empty list disappear on writing; status complete is kept as read.
  EXPECT_EQ(json::write_compact(s.to_json()),
            R"({"id":"x","title":"T","description":"","status":"complete",)"
            R"("created_at":"2023-11-14T22:13:20Z","updated_at":"2023-11-14T22:13:20Z",)"
            R"("last_activity":"2023-11-14T22:13:20Z"})");
}

TEST(SpecRecord, DateTimesWithAnOffsetReadAsUtc) {
  std::string file = kMinimalFile;
  // 00:13:20.5 at +02:00 is 22:13:20.5 UTC the day before, which is kWhen plus 500'000'000 ns.
  file.replace(file.find("2023-11-14T22:13:20Z"), 20, "2023-11-15T00:13:20.5+02:00");
  const Spec s = parse(file);
  EXPECT_EQ(s.created_at, kWhen.plus_nanos(500'000'000));
  // Written back in UTC with milliseconds: .500Z.
  EXPECT_EQ(s.to_json()["created_at"], "2023-11-14T22:13:20.500Z");
}

TEST(SpecRecord, AFileOfAtMostTheCapIsWrittenAndOneByteMoreRefusedWhateverFieldGrows) {
  Spec s = parse(kMinimalFile);
  // file_bytes is the pretty JSON text, whose length also appears in the error below. room is the
  // slack the minimal record leaves under kMaxFileBytes. Each plain 'x' costs one byte, so filling
  // description with room of them lands exactly on the cap.
  const std::size_t room = spec::kMaxFileBytes - spec::file_bytes(s).size();
  s.description.assign(room, 'x');
  EXPECT_EQ(spec::file_bytes(s).size(), spec::kMaxFileBytes);
  // Each field counts, the lists' entries as much as the texts.
  for (auto grow : {+[](Spec& r) { r.description += 'x'; }, +[](Spec& r) { r.sealed_by.push_back("x"); }}) {
    Spec larger = s;
    grow(larger);
    // The message names the spec's file under specs/, the size it would have and the cap.
    testing::expect_error([&] { spec::file_bytes(larger); }, ErrorKind::InvalidInput,
                          fmt::format("spec file specs/a1b2c3d4e5f6.json would be {} bytes, over the 16777216-byte cap",
                                      json::write_pretty(larger.to_json()).size()));
  }
}

TEST(SpecRecord, AnIdNoReaderAcceptsIsNeverWritten) {
  // A 64-character seal, as full_spec uses; the other id in each link is the one no reader takes.
  const std::string seal(64, 'a');
  // One case puts a path-like head into taken_in, the other a seal containing a slash into
  // made_from; either must stop file_bytes.
  for (auto spoil : {+[](Spec& r, const std::string& id) { r.taken_in = {{id, "../../x"}}; },
                     +[](Spec& r, const std::string& id) { r.made_from = {{"a/b", id}}; }}) {
    Spec record = parse(kMinimalFile);
    spoil(record, seal);
    // The message quotes the id that unplain_id reports for the record.
    testing::expect_error([&] { spec::file_bytes(record); }, ErrorKind::InvalidInput,
                          fmt::format("spec file specs/a1b2c3d4e5f6.json would hold {}", *spec::unplain_id(record)));
  }
}

TEST(SpecRecord, RefusesMalformedFilesWithTheReadersMessage) {
  // Replaces the first `from` of the minimal file by `to`.
  auto edit = [](const std::string& from, const std::string& to) {
    std::string text = kMinimalFile;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Appends a member just before the closing brace of the minimal file.
  auto add = [](const std::string& member) {
    return kMinimalFile.substr(0, kMinimalFile.size() - 1) + "," + member + "}";
  };
  struct Case {
    std::string text;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {add(R"("extra":1)"),
       "unknown field `extra`, expected one of `id`, `slug`, `title`, `description`, `status`, `depends_on`, "
       "`file_scope`, `created_at`, `updated_at`, `sealed_by`, `acceptance_criteria`, `design_notes`, "
       "`tech_stack`, `lifecycle_state`, `last_activity`, `completion_summary`, `commit_state`, "
       "`completed_at`, `commit_hash`, `committed_at`, `workspace`, `claimed_by`, `genesis_tree`"},
      {add(R"("title":"again")"), "duplicate field `title`"},
      {edit(R"("id":"a1b2c3d4e5f6",)", ""), "missing field `id`"},
      {edit(R"("title":"T",)", ""), "missing field `title`"},
      {edit(R"("description":"",)", ""), "missing field `description`"},
      {edit(R"("status":"pending",)", ""), "missing field `status`"},
      {edit(R"("created_at":"2023-11-14T22:13:20Z",)", ""), "missing field `created_at`"},
      {edit(R"(,"updated_at":"2023-11-14T22:13:20Z")", ""), "missing field `updated_at`"},
      // The lenient parser's aliases and letter cases are not file forms.
      {edit("pending", "in_progress"), "unknown variant `in_progress`, expected one of `pending`, `in-progress`"},
      {edit("pending", "Complete"), "unknown variant `Complete`"},
      {add(R"("lifecycle_state":"Active")"), "unknown variant `Active`"},
      {add(R"("commit_state":"merged")"), "unknown variant `merged`"},
      // Null is refused wherever a field is not optional, defaulted ones included.
      {edit(R"("title":"T")", R"("title":null)"), "invalid type: null"},
      {add(R"("slug":null)"), "invalid type: null"},
      {add(R"("depends_on":null)"), "invalid type: null"},
      {add(R"("lifecycle_state":null)"), "invalid type: null"},
      {add(R"("last_activity":null)"), "invalid type: null"},
      {add(R"("tech_stack":["a",1])"), "invalid type: integer"},
      {add(R"("completion_summary":7)"), "invalid type: integer"},
      {edit("2023-11-14T22:13:20Z", "2023-11-14 22:13"), "invalid value"},
      {"[]", "invalid type"},
      {"not json", ""},
  };
  // Every refusal must be a ZelkError of kind Json whose text starts with the expected message.
  // The empty prefix given for non-JSON input accepts any message.
  for (const Case& c : cases) {
    try {
      parse(c.text);
      // Reaching this line means the malformed text was accepted.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Json) << c.text;
      EXPECT_TRUE(e.text().starts_with(c.message_start)) << e.text();
    }
  }
}

TEST(SpecStatusParser, AcceptsItsWordsInAnyCaseAndTrimsNothing) {
  struct Case {
    std::string text;
    std::variant<SpecStatus, std::string> result;
  };
  // Matching ignores letter case, and either a hyphen or an underscore separates the words.
  // Aliases such as Completed also map to Complete.
  const std::vector<Case> cases = {
      {"pending", SpecStatus::Pending},
      {"PENDING", SpecStatus::Pending},
      {"in-progress", SpecStatus::InProgress},
      {"IN_PROGRESS", SpecStatus::InProgress},
      {"InProgress", SpecStatus::InProgress},
      {"complete", SpecStatus::Complete},
      {"Completed", SpecStatus::Complete},
      {"Blocked", SpecStatus::Blocked},
      {" pending", std::string("unknown spec status: ' pending'")},
      {"pending\n", std::string("unknown spec status: 'pending\n'")},
      {"DONE", std::string("unknown spec status: 'done'")},
      {"", std::string("unknown spec status: ''")},
      {"in progress", std::string("unknown spec status: 'in progress'")},
      // Unicode lower-casing: the message shows the mapped text.
      {"\xc3\x89TAT" /* ÉTAT */, std::string("unknown spec status: '\xc3\xa9tat'")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spec::spec_status_from_str(c.text), c.result) << c.text;
  }
}

TEST(SpecEnums, WordsAndDisplayNames) {
  struct Case {
    std::string_view word;
    std::string_view name;
    std::string_view expected_word;
    std::string_view expected_name;
  };
  // to_string gives the word written to files and display_name the enum's name. Only InProgress
  // differs in more than case, since its word has a hyphen.
  const std::vector<Case> cases = {
      {to_string(SpecStatus::Pending), display_name(SpecStatus::Pending), "pending", "Pending"},
      {to_string(SpecStatus::InProgress), display_name(SpecStatus::InProgress), "in-progress", "InProgress"},
      {to_string(SpecStatus::Complete), display_name(SpecStatus::Complete), "complete", "Complete"},
      {to_string(SpecStatus::Blocked), display_name(SpecStatus::Blocked), "blocked", "Blocked"},
      {to_string(LifecycleState::Active), display_name(LifecycleState::Active), "active", "Active"},
      {to_string(LifecycleState::Stale), display_name(LifecycleState::Stale), "stale", "Stale"},
      {to_string(LifecycleState::Completed), display_name(LifecycleState::Completed), "completed", "Completed"},
      {to_string(LifecycleState::Cancelled), display_name(LifecycleState::Cancelled), "cancelled", "Cancelled"},
      {to_string(LifecycleState::Archived), display_name(LifecycleState::Archived), "archived", "Archived"},
      {to_string(CommitState::Uncommitted), display_name(CommitState::Uncommitted), "uncommitted", "Uncommitted"},
      {to_string(CommitState::Committed), display_name(CommitState::Committed), "committed", "Committed"},
      {to_string(CommitState::Pushed), display_name(CommitState::Pushed), "pushed", "Pushed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.word, c.expected_word);
    EXPECT_EQ(c.name, c.expected_name);
  }
  // The numbers are part of the interface (the Python enum class shares them).
  EXPECT_EQ(static_cast<int>(SpecStatus::Blocked), 3);
  EXPECT_EQ(static_cast<int>(LifecycleState::Archived), 4);
  EXPECT_EQ(static_cast<int>(CommitState::Pushed), 2);
}

TEST(SpecSlug, MadeFromTheTitle) {
  const std::string letters60(60, 'x');
  const std::string a49(49, 'a');
  struct Case {
    std::string title;
    std::string slug;
  };
  // Runs of characters that are not letters or numbers become one hyphen. Leading and trailing
  // hyphens are dropped, and letters are lower-cased.
  const std::vector<Case> cases = {
      {"Add OAuth2 login!", "add-oauth2-login"},
      {"  --Fix   issue #12--  ", "fix-issue-12"},
      {"\xc3\x9c" "berpr\xc3\xbc" "fe Gr\xc3\xb6\xc3\x9f" "e", "\xc3\xbc" "berpr\xc3\xbc" "fe-gr\xc3\xb6\xc3\x9f" "e"},
      {"???", ""},
      {"", ""},
      {"snake_case name", "snake-case-name"},
      // Final sigma is context-sensitive: "ΟΔΟΣ ΟΔΟΣ" -> "οδος-οδος" with final ς.
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3 \xce\x9f\xce\x94\xce\x9f\xce\xa3",
       "\xce\xbf\xce\xb4\xce\xbf\xcf\x82-\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},
      // Numbers of every numeric category count: ① (No) and ٣ (Nd).
      {"Step \xe2\x91\xa0 of \xd9\xa3", "step-\xe2\x91\xa0-of-\xd9\xa3"},
      {"\xf0\x9f\x9a\x80 launch \xf0\x9f\x9a\x80", "launch"},
      {letters60, std::string(50, 'x')},
      // The 50-byte cut would split "é": the slug ends before it.
      {a49 + "\xc3\xa9", a49},
      // A cut that ends on a hyphen drops it.
      {a49 + " b", a49},
  };
  // a49 plus a two-byte letter would be 51 bytes, so the cut lands inside the letter. a49 plus "
  // b" would cut right after the hyphen. Both cases come out as just a49.
  for (const Case& c : cases) {
    EXPECT_EQ(spec::slugify_title(c.title), c.slug) << c.title;
  }
}

}  // namespace
}  // namespace zelk
