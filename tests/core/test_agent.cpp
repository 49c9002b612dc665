/*
 * Tests the agent store: canonicalising paths, matching paths against scope rules, reading a
 * RegisteredAgent record from JSON, validating agent ids, and loading a registration from
 * ".zelk/agents/<id>.json" under a scratch directory. Record tests start from the minimal valid
 * registration built by the helper and add or remove members to reach each case. Failures are
 * checked for their error kind and the start of their message, or for the exact text. The registry
 * tests make sure a damaged or unreadable file is an error naming the file, never "not
 * registered", and that ids are checked before any file is read.
 */
#include "core/store/agent.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "tests/core/expect_error.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

using agent::AgentStatus;
using agent::RegisteredAgent;
using agent::TrustLevel;

// 2023-11-14T22:13:20Z
const Timestamp kWhen = Timestamp::from_unix_seconds(1'700'000'000);

// A registration with the required keys only; `extra` is spliced in before
// the closing brace.
std::string registration(const std::string& status = "active", const std::string& extra = "") {
  // status goes into the JSON string unescaped, and a non-empty extra must begin with a comma to
  // form a valid member; the registered_at text is the same instant as kWhen.
  return R"({"agent_id":"agent-1","public_key":"ab12","registered_at":"2023-11-14T22:13:20Z",)"
         R"("registered_by":"admin","trust_level":"standard","status":")" +
         status + "\"" + extra + "}";
}

using testing::expect_error;

// Canonicalisation drops leading "./", collapses repeated slashes and drops a trailing slash. It
// keeps case, interior "." and a final ".." that climbs nothing. It refuses absolute paths, paths
// that climb out through "/" or "\\", and the colon-bearing forms listed.
TEST(AgentPath, Canonicalization) {
  struct Case {
    std::string path;
    std::optional<std::string> canonical;
  };
  const std::vector<Case> cases = {
      {"src/a.py", "src/a.py"},
      {"./src//a.py/", "src/a.py"},
      {"././a", "a"},
      {"a///b", "a/b"},
      {"./", ""},
      {"", ""},
      {".", "."},
      {"...", "..."},
      {"a/./b", "a/./b"},
      {"a/..", "a/.."},  // no "../" in it: only a following component would climb
      {"a\\b", "a\\b"},
      {"Src/A.py", "Src/A.py"},
      {"/", std::nullopt},
      {"//", std::nullopt},
      {"/abs", std::nullopt},
      {".//a", std::nullopt},  // "./" goes first, leaving an absolute path
      {"\\x", std::nullopt},
      {"..", std::nullopt},
      {"./..", std::nullopt},  // the parent must not appear once "./" is gone
      {"././..", std::nullopt},
      {"../a", std::nullopt},
      {"a/../b", std::nullopt},
      {"a\\..\\b", std::nullopt},
      {"C:/x", std::nullopt},
      {"C:", std::nullopt},
      {"x:y", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agent::canonicalize_path(c.path), c.canonical) << c.path;
  }
}

// Paths are canonicalised before matching, so "./src//deep/a.py" is admitted by "src/". A trailing
// slash makes a directory rule, in which "*" is literal; a rule without glob characters admits
// itself and what lies below it; a glob's "*" spans "/". The rule "/" admits any canonical path,
// and the empty rule only the empty canonical path.
TEST(AgentScope, RulesAdmitPathsOnWholeComponents) {
  struct Case {
    std::vector<std::string> rules;
    std::string path;
    bool in_scope;
  };
  const std::vector<Case> cases = {
      // No constraints admit everything, even paths canonicalisation refuses.
      {{}, "../x", true},
      {{}, "/etc/passwd", true},
      // Directory rules: the directory and what lies below it, not a sibling
      // whose name merely starts the same way.
      {{"src/"}, "src", true},
      {{"src/"}, "src/a.py", true},
      {{"src/"}, "./src//deep/a.py", true},
      {{"src/"}, "srcx/a.py", false},
      {{"src/"}, "srcx", false},
      {{"src/"}, "lib/src/a.py", false},
      {{"src//"}, "src/a.py", true},
      {{"/"}, "any/where.txt", true},
      {{"/"}, "./", true},
      {{"src/*/"}, "src/*/x", true},  // a directory rule: its star is literal
      {{"src/*/"}, "src/a/x", false},
      // Literal rules.
      {{"src"}, "src", true},
      {{"src"}, "src/a.py", true},
      {{"src"}, "srcx", false},
      {{"a?c"}, "a?c", true},
      {{"a?c"}, "a?c/x", true},
      {{"a?c"}, "abc", false},
      {{""}, "./", true},
      {{""}, "a", false},
      // Glob rules: "*" runs over "/".
      {{"*.py"}, "lib/deep/x.py", true},
      {{"*.py"}, "x.pyc", false},
      {{"src/*.rs"}, "src/a/b.rs", true},
      // The first rule that admits wins; none admitting is out of scope.
      {{"docs/", "*.md"}, "README.md", true},
      {{"docs/", "*.md"}, "main.c", false},
      // Refused paths are never in scope under a non-empty list.
      {{"/"}, "../a", false},
      {{"/"}, "a/../b", false},
      {{"/"}, "a\\..\\b", false},
      {{"/"}, "..", false},
      {{"/"}, "/etc/passwd", false},
      {{"/"}, "\\x", false},
      {{"/"}, "C:/x", false},
      {{"/"}, "x:y", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agent::is_in_scope(c.rules, c.path), c.in_scope)
        << "rules[0]=" << (c.rules.empty() ? "<none>" : c.rules[0]) << " path=" << c.path;
  }
}

TEST(AgentScope, RuleAdmitsRawPathsAsGiven) {
  // Spec file scopes apply the rules to paths without canonicalising them.
  struct Case {
    std::string rule;
    std::string path;
    bool admitted;
  };
  // Without canonicalising, "./src/a.py" is not under "src/", the empty rule admits "/x" but not
  // "x", and "*.py" still matches "./a.py" because its star spans "./".
  const std::vector<Case> cases = {
      {"src/", "src/a.py", true},
      {"src/", "srcx/a.py", false},
      {"src/", "./src/a.py", false},
      {"", "/x", true},
      {"", "x", false},
      {"*.py", "./a.py", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agent::rule_admits(c.rule, c.path), c.admitted) << c.rule << " " << c.path;
  }
}

TEST(AgentRecord, ReadsEveryFieldAndIgnoresUnknownKeys) {
  // revoked_at is written with a +02:00 offset yet equals kWhen, so times compare as instants; the
  // unknown "note" member with a nested value is skipped.
  const RegisteredAgent a = json::parse_record<RegisteredAgent>(registration(
      "revoked", R"(,"scope_constraints":["src/","*.md"],"revoked_at":"2023-11-15T00:13:20+02:00",)"
                 R"("revocation_reason":"key leaked","note":{"any":[1,2]})"));
  EXPECT_EQ(a.agent_id, "agent-1");
  EXPECT_EQ(a.public_key, "ab12");
  EXPECT_EQ(a.registered_at, kWhen);
  EXPECT_EQ(a.registered_by, "admin");
  EXPECT_EQ(a.trust_level, TrustLevel::Standard);
  EXPECT_EQ(a.scope_constraints, (std::vector<std::string>{"src/", "*.md"}));
  EXPECT_EQ(a.status, AgentStatus::Revoked);
  EXPECT_EQ(a.revoked_at, kWhen);
  EXPECT_EQ(a.revocation_reason, "key leaked");
}

TEST(AgentRecord, OptionalKeysDefault) {
  // Omitted optional keys and an explicit empty list or nulls read the same, and the resulting
  // empty scope admits any path.
  const std::vector<std::string> files = {
      registration(),
      registration("active", R"(,"scope_constraints":[],"revoked_at":null,"revocation_reason":null)"),
  };
  for (const std::string& file : files) {
    const RegisteredAgent a = json::parse_record<RegisteredAgent>(file);
    EXPECT_TRUE(a.scope_constraints.empty());
    EXPECT_FALSE(a.revoked_at);
    EXPECT_FALSE(a.revocation_reason);
    EXPECT_TRUE(agent::is_in_scope(a.scope_constraints, "any/path"));
  }
}

TEST(AgentRecord, EnumerationWords) {
  struct Case {
    std::string trust;
    TrustLevel level;
  };
  const std::vector<Case> cases = {{"full", TrustLevel::Full},
                                   {"standard", TrustLevel::Standard},
                                   {"restricted", TrustLevel::Restricted},
                                   {"untrusted", TrustLevel::Untrusted}};
  for (const Case& c : cases) {
    std::string text = registration();
    // Replaces the ten characters of "\"standard\"", quotes included, with the case's quoted word.
    text.replace(text.find("\"standard\""), 10, "\"" + c.trust + "\"");
    EXPECT_EQ(json::parse_record<RegisteredAgent>(text).trust_level, c.level);
  }
  EXPECT_EQ(json::parse_record<RegisteredAgent>(registration("suspended")).status, AgentStatus::Suspended);
  EXPECT_EQ(agent::display_name(AgentStatus::Active), "Active");
  EXPECT_EQ(agent::display_name(AgentStatus::Suspended), "Suspended");
  EXPECT_EQ(agent::display_name(AgentStatus::Revoked), "Revoked");
  // Pins Untrusted's underlying value, so the enumerators cannot be reordered without this test
  // failing.
  EXPECT_EQ(static_cast<int>(TrustLevel::Untrusted), 3);
}

TEST(AgentRecord, MalformedRecordsFailWhole) {
  // Removes a member's exact text, comma included; status is last, so its leading comma is removed
  // instead.
  auto without = [](const std::string& member) {
    std::string text = registration();
    text.erase(text.find(member), member.size());
    return text;
  };
  struct Case {
    std::string text;
    std::string message_start;
  };
  // Enumeration words are case-sensitive ("Active" is unknown), a repeated key is refused, null is
  // not an empty list, an unreadable time is an invalid value, and the top level must be an
  // object.
  const std::vector<Case> cases = {
      {without(R"("agent_id":"agent-1",)"), "missing field `agent_id`"},
      {without(R"("public_key":"ab12",)"), "missing field `public_key`"},
      {without(R"("registered_at":"2023-11-14T22:13:20Z",)"), "missing field `registered_at`"},
      {without(R"("registered_by":"admin",)"), "missing field `registered_by`"},
      {without(R"("trust_level":"standard",)"), "missing field `trust_level`"},
      {without(R"(,"status":"active")"), "missing field `status`"},
      {registration("Active"), "unknown variant `Active`"},
      {registration("active", R"(,"status":"active")"), "duplicate field `status`"},
      {registration("active", R"(,"scope_constraints":null)"), "invalid type: null"},
      {registration("active", R"(,"revoked_at":"yesterday")"), "invalid value"},
      {"[]", "invalid type"},
  };
  for (const Case& c : cases) {
    expect_error([&] { json::parse_record<RegisteredAgent>(c.text); }, ErrorKind::Json, c.message_start);
  }
}

TEST(AgentId, PartRulesFirstThenPlainComponent) {
  struct Case {
    std::string id;
    std::optional<ErrorKind> kind;
    std::string text;
  };
  // Length (1 to 128 bytes) is checked first, then characters, and only then "." and ".." as
  // traversal, so "../x" fails on its slash as invalid input; "..." passes, and the traversal
  // message is the id alone.
  const std::vector<Case> cases = {
      {"agent-1.v2_X", std::nullopt, ""},
      {"...", std::nullopt, ""},
      {std::string(128, 'a'), std::nullopt, ""},
      {"", ErrorKind::InvalidInput, "agent ID must be 1-128 chars, got 0"},
      {std::string(129, 'a'), ErrorKind::InvalidInput, "agent ID must be 1-128 chars, got 129"},
      {"a b", ErrorKind::InvalidInput, "agent ID contains invalid characters: a b"},
      {"../x", ErrorKind::InvalidInput, "agent ID contains invalid characters: ../x"},
      {"caf\xc3\xa9", ErrorKind::InvalidInput, "agent ID contains invalid characters: caf\xc3\xa9"},
      {".", ErrorKind::PathTraversal, "."},
      {"..", ErrorKind::PathTraversal, ".."},
  };
  for (const Case& c : cases) {
    if (!c.kind) {
      EXPECT_NO_THROW(agent::validate_agent_id(c.id)) << c.id;
      continue;
    }
    try {
      agent::validate_agent_id(c.id);
      ADD_FAILURE() << "accepted " << c.id;
    } catch (const ZelkError& e) {
      EXPECT_EQ(e.kind(), *c.kind) << c.id;
      EXPECT_EQ(e.text(), c.text);
    }
  }
}

// Registrations live at ".zelk/agents/<id>.json" inside a scratch directory that each test gets
// fresh.
class AgentRegistry : public ::testing::Test {
 protected:
  std::filesystem::path zelk_dir() const { return scratch_.path() / ".zelk"; }
  std::filesystem::path file_of(const std::string& id) const { return zelk_dir() / "agents" / (id + ".json"); }
  void write(const std::string& id, const std::string& bytes) const {
    scratch_.write(std::filesystem::path(".zelk") / "agents" / (id + ".json"), bytes);
  }

  testing::ScratchDir scratch_;
};

TEST_F(AgentRegistry, NoFileMeansUnregistered) {
  // A missing agents directory and a missing file both mean the agent is not registered.
  EXPECT_EQ(agent::load_registration(zelk_dir(), "agent-1"), std::nullopt);  // no agents directory either
  std::filesystem::create_directories(zelk_dir() / "agents");
  EXPECT_EQ(agent::load_registration(zelk_dir(), "agent-1"), std::nullopt);
}

TEST_F(AgentRegistry, ReadsTheAgentsFile) {
  write("agent-1", registration("suspended", R"(,"scope_constraints":["src/"])"));
  const std::optional<RegisteredAgent> a = agent::load_registration(zelk_dir(), "agent-1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, AgentStatus::Suspended);
  EXPECT_EQ(a->scope_constraints, std::vector<std::string>{"src/"});
}

TEST_F(AgentRegistry, DamagedRegistrationIsAnErrorNamingTheFileNeverUnregistered) {
  // A suspended agent must not escape its suspension because one field of
  // its file is broken: reading fails instead of reporting no registration.
  struct Case {
    std::string bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"{not json", ""},
      {registration("suspended", R"(,"registered_at":"tomorrow")"), "duplicate field `registered_at`"},
      {[] {
         std::string text = registration("suspended");
         // Twenty characters is the whole "2023-11-14T22:13:20Z" value, replaced by a date that
         // cannot exist.
         text.replace(text.find("2023-11-14T22:13:20Z"), 20, "2023-13-45");
         return text;
       }(),
       "invalid value"},
      {"\xff\xfe", ""},
  };
  for (const Case& c : cases) {
    write("agent-1", c.bytes);
    // Each failure is ErrorKind::Other with a message that starts with "agent JSON: ", the file
    // path and the parser's reason; an empty reason checks only that prefix.
    expect_error([&] { agent::load_registration(zelk_dir(), "agent-1"); }, ErrorKind::Other,
                 "agent JSON: " + file_of("agent-1").string() + ": " + c.reason);
  }
}

TEST_F(AgentRegistry, UnreadablePathIsAnErrorNamingTheFile) {
  const std::string prefix = "cannot read agent registration " + file_of("agent-1").string() + ": ";
  // A directory at the file's path exists but cannot be read as a file, so loading errs instead of
  // returning no registration.
  std::filesystem::create_directories(file_of("agent-1"));  // a directory where the file belongs
  expect_error([&] { agent::load_registration(zelk_dir(), "agent-1"); }, ErrorKind::Other, prefix);

  // The empty directory must go before a symlink can take its name.
  std::filesystem::remove(file_of("agent-1"));
  std::filesystem::create_symlink("missing-target.json", file_of("agent-1"));  // dangling link
  expect_error([&] { agent::load_registration(zelk_dir(), "agent-1"); }, ErrorKind::Other, prefix);
}

TEST_F(AgentRegistry, IdsThatLeaveTheDirectoryAreRefusedBeforeReading) {
  // A real registration one level up means that reading "../outside" would succeed, so the
  // PathTraversal error shows the id is refused before any file is opened.
  scratch_.write(".zelk/outside.json", registration("active"));
  for (const std::string id : {"../outside", "..", "", "a/b", "a\\b"}) {
    expect_error([&] { agent::load_registration(zelk_dir(), id); }, ErrorKind::PathTraversal, id);
  }
}

}  // namespace
}  // namespace zelk
