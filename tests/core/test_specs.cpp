// The spec store of an open repository: records, heads and lookup.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>

#include <fmt/format.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/store/gc_config.hpp"
#include "core/store/spec.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using spec::LifecycleState;
using spec::Spec;
using spec::SpecStatus;
using zelk::testing::ScratchDir;

// Store locations relative to the repository root. Tests read and write them directly to check the
// on-disk form or to plant damage that the store must meet.
const fs::path kSpecs = ".zelk/specs";
const fs::path kHeads = ".zelk/workspaces/main/heads";

// A fresh repository in its own scratch directory.
struct Fixture {
  ScratchDir dir;
  // Declared after dir, so the scratch directory exists when the repository is created inside it.
  std::unique_ptr<Repository> repo = Repository::init(dir.path());

  // Stores a spec through the store and returns it as stored.
  Spec add(const std::string& id, const std::string& slug, const std::string& title = "Title") const {
    Spec s = Spec::with_slug(id, slug, title, "");
    specs::save_spec(*repo, s);
    return s;
  }
};

// Runs `body` and returns the ZelkError it throws; fails the test if none.
template <class Body>
ZelkError error_of(Body body) {
  // If nothing throws, the failure is recorded and an error of kind Other comes back. The caller's
  // own checks on kind or text then also fail instead of reading an empty value.
  try {
    body();
  } catch (const ZelkError& err) {
    return err;
  }
  ADD_FAILURE() << "no ZelkError was thrown";
  return ZelkError(ErrorKind::Other);
}

std::vector<std::string> ids_of(const std::vector<Spec>& specs) {
  std::vector<std::string> ids;
  for (const Spec& s : specs) ids.push_back(s.id);
  return ids;
}

TEST(SpecStoreTest, SaveWritesPrettyJsonAndLoadReadsItBack) {
  Fixture f;
  Spec s = f.add("a1b2c3d4e5f6", "login", "Login");
  s.file_scope = {"src/"};
  // Saving again after changing file_scope overwrites the same record. The file holds exactly the
  // pretty JSON of to_json, and loading gives an equal Spec.
  specs::save_spec(*f.repo, s);
  EXPECT_EQ(f.dir.read(kSpecs / "a1b2c3d4e5f6.json"), json::write_pretty(s.to_json()));
  EXPECT_EQ(specs::load_spec(*f.repo, "a1b2c3d4e5f6"), s);
}

// A missing id is SpecNotFound with a hint, and cut-off JSON is a Json error. A lone byte that is
// not valid UTF-8 fails as Io.
TEST(SpecStoreTest, LoadFailures) {
  Fixture f;
  f.dir.write(kSpecs / "bad.json", "{\"id\": ");
  f.dir.write(kSpecs / "latin1.json", "{\"id\": \"\xe9\"}");
  const ZelkError missing = error_of([&] { specs::load_spec(*f.repo, "nope"); });
  EXPECT_EQ(missing.kind(), ErrorKind::SpecNotFound);
  EXPECT_EQ(missing.display(), "spec not found: 'nope' \u2014 run `zelk context` to see available specs");
  EXPECT_EQ(error_of([&] { specs::load_spec(*f.repo, "bad"); }).kind(), ErrorKind::Json);
  EXPECT_EQ(error_of([&] { specs::load_spec(*f.repo, "latin1"); }).kind(), ErrorKind::Io);
}

// The title slug lower-cases the title, joins its words with hyphens and drops the '!', so 'Add
// OAuth2 login!' gives 'add-oauth2-login'. Load fills this slug in, while the listing shows the
// stored empty one.
TEST(SpecStoreTest, RecordWithoutSlugLoadsWithTheTitlesSlugButListsEmpty) {
  Fixture f;
  f.add("a1", "", "Add OAuth2 login!");
  EXPECT_EQ(specs::load_spec(*f.repo, "a1").slug, "add-oauth2-login");
  EXPECT_EQ(specs::list_specs(*f.repo).at(0).slug, "");
  // Loading never writes the slug back.
  EXPECT_EQ(f.dir.read(kSpecs / "a1.json").find("\"slug\""), std::string::npos);
}

// Ids sort by bytes, so 'a' precedes 'a1', which precedes 'b'.
TEST(SpecStoreTest, ListingSortsByIdBytesAndSkipsWhatIsNotARecord) {
  Fixture f;
  for (const char* id : {"b", "a1", "a"}) f.add(id, "");
  f.dir.write(kSpecs / "notes.txt", "not a spec");
  f.dir.write(kSpecs / "a.tmp", "not a spec");
  f.dir.write(kSpecs / "c.json.8f3a.tmp", "{");  // left over by an interrupted save
  // Both this file and the leftover temporary one hold broken JSON. The listing passing proves
  // that such names are not parsed at all.
  f.dir.write(kSpecs / "UPPER.JSON", "{");
  // A link whose name does not end in '.json' is skipped like any other non-record, unlike the
  // links in the next test.
  fs::create_symlink(f.dir.path() / kSpecs / "a.json", f.dir.path() / kSpecs / "link.txt");
  EXPECT_EQ(ids_of(specs::list_specs(*f.repo)), (std::vector<std::string>{"a", "a1", "b"}));
}

// A spec file that is there but is no regular file is damage: the listing
// fails naming it rather than leave the spec out as if it were gone.
TEST(SpecStoreTest, ListingRefusesASpecFileThatIsNoRegularFile) {
  // Each maker puts something other than a regular file at b.json; even a link to a valid record
  // counts as damage.
  const struct {
    const char* name;
    std::function<void(const fs::path&, const fs::path&)> make;  // (at, a good spec file)
  } cases[] = {
      {"a link", [](const fs::path& at, const fs::path& good) { fs::create_symlink(good, at); }},
      {"a dangling link", [](const fs::path& at, const fs::path&) { fs::create_symlink("nowhere.json", at); }},
      {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
  };
  for (const auto& c : cases) {
    // A fresh repository per case, so what one case leaves at b.json cannot meet the next.
    Fixture f;
    f.add("a", "");
    const fs::path at = f.dir.path() / kSpecs / "b.json";
    c.make(at, f.dir.path() / kSpecs / "a.json");
    const ZelkError err = error_of([&] { specs::list_specs(*f.repo); });
    EXPECT_EQ(err.kind(), ErrorKind::Io) << c.name;
    // The message starts with the full path of the offending entry.
    EXPECT_TRUE(err.text().starts_with(at.string() + ": not a regular file")) << c.name << ": " << err.text();
  }
}

TEST(SpecStoreTest, ListingFailsAsAWholeOnOneBadRecordAndIsEmptyWithoutTheDirectory) {
  Fixture f;
  f.add("a", "");
  f.dir.write(kSpecs / "broken.json", "[");
  // One unparsable record fails the whole listing with Json rather than being left out.
  EXPECT_EQ(error_of([&] { specs::list_specs(*f.repo); }).kind(), ErrorKind::Json);
  fs::remove_all(f.dir.path() / kSpecs);
  // With the specs directory gone, the listing is empty rather than an error.
  EXPECT_TRUE(specs::list_specs(*f.repo).empty());
}

TEST(SpecStoreTest, ResolvesByIdPrefixSlugAndSlugPrefix) {
  Fixture f;
  f.add("a1b2c3d4e5f6", "login");
  f.add("a1ffffffffff", "logout");
  // This record is both an exact id and a prefix of the two ids above, and it has no stored slug.
  f.add("a1", "", "Add OAuth2 login!");  // exact id, also a prefix of both ids above
  struct Case {
    const char* query;
    const char* id;
  };
  const std::vector<Case> cases = {
      {"a1b", "a1b2c3d4e5f6"},          // unique id prefix
      {"LOGIN", "a1b2c3d4e5f6"},        // slug after lower-casing
      {"logo", "a1ffffffffff"},         // unique slug prefix
      {"  a1ffffffffff\n", "a1ffffffffff"},  // trimmed, exact
      {"a1", "a1"},                     // the exact id wins over its prefix hits
      {"add-oauth2-login", "a1"},       // the slug of the title, for a record without one
      {"add", "a1"},
  };
  // Id matching is case-sensitive, while slug matching lower-cases the query. That is why 'LOGIN'
  // succeeds here and 'A1B' fails in ResolveFailures.
  for (const Case& c : cases) EXPECT_EQ(specs::resolve_spec(*f.repo, c.query).id, c.id) << c.query;
}

// 'abc' prefixes both ids but is the whole slug of one record, and that single slug hit decides.
TEST(SpecStoreTest, SingleSlugHitWinsOverSeveralIdPrefixHits) {
  Fixture f;
  f.add("abc111", "other");
  f.add("abc222", "abc");
  EXPECT_EQ(specs::resolve_spec(*f.repo, "abc").id, "abc222");
}

TEST(SpecStoreTest, AmbiguousQueryListsEveryHitOnceInPassOrder) {
  Fixture f;
  f.add("ab1", "ab-one", "Log \"out\"");
  f.add("ab2", "ab-two", "Two");
  f.add("00", "ab-zero", "Zero");  // hit by the slug prefix pass only
  f.add("a1b2c3d4e5f6", "login");
  f.add("a1ffffffffff", "logout");
  // «ab» prefixes two ids and three slugs: no pass has a single hit.
  const ZelkError err = error_of([&] { specs::resolve_spec(*f.repo, " ab "); });
  EXPECT_EQ(err.kind(), ErrorKind::AmbiguousSpec);
  // The query is trimmed before matching and in the message. ab1 and ab2 come from the id-prefix
  // pass and are not repeated for their slug hits. 00 comes only from the slug-prefix pass, so it
  // follows them.
  EXPECT_EQ(err.display(),
            "multiple specs match 'ab':\n"
            "  ab1  ab-one  \"Log \"out\"\"\n"
            "  ab2  ab-two  \"Two\"\n"
            "  00  ab-zero  \"Zero\"\n"
            "hint: use the full spec ID to disambiguate");

  // This fixture has no exact 'a1' record, so 'a1' hits two ids and 'log' hits two slugs. Both
  // errors carry the same two matches in id order.
  for (const char* query : {"a1", "log"}) {
    const ZelkError two = error_of([&] { specs::resolve_spec(*f.repo, query); });
    ASSERT_EQ(two.matches().size(), 2u) << query;
    EXPECT_EQ(two.matches()[0].id, "a1b2c3d4e5f6") << query;
    EXPECT_EQ(two.matches()[1].id, "a1ffffffffff") << query;
  }
}

// Empty or whitespace-only queries are invalid input; otherwise the message echoes the trimmed
// query.
TEST(SpecStoreTest, ResolveFailures) {
  Fixture f;
  f.add("a1b2c3d4e5f6", "login");
  struct Case {
    const char* query;
    ErrorKind kind;
    const char* display;
  };
  // 'A1B' misses because id prefixes compare case-sensitively, and its lower-cased form prefixes
  // no slug.
  const std::vector<Case> cases = {
      {"", ErrorKind::InvalidInput, "invalid input: spec ID cannot be empty"},
      {" \t\n ", ErrorKind::InvalidInput, "invalid input: spec ID cannot be empty"},
      {"  zzz ", ErrorKind::SpecNotFound, "spec not found: 'zzz' \u2014 run `zelk context` to see available specs"},
      {"A1B", ErrorKind::SpecNotFound, "spec not found: 'A1B' \u2014 run `zelk context` to see available specs"},
  };
  for (const Case& c : cases) {
    const ZelkError err = error_of([&] { specs::resolve_spec(*f.repo, c.query); });
    EXPECT_EQ(err.kind(), c.kind) << c.query;
    EXPECT_EQ(err.display(), c.display) << c.query;
  }
}

TEST(SpecStoreTest, HeadsReadTrimmedAndWriteWithoutNewline) {
  Fixture f;
  // A head that was never written reads as nullopt, not as an error.
  EXPECT_EQ(specs::read_spec_head(*f.repo, "s1"), std::nullopt);
  const std::string seal(64, 'a');
  fs::remove_all(f.dir.path() / kHeads);  // the write creates the directory again
  specs::write_spec_head(*f.repo, "s1", seal);
  EXPECT_EQ(f.dir.read(kHeads / "s1"), seal);
  EXPECT_EQ(specs::read_spec_head(*f.repo, "s1"), seal);
  EXPECT_EQ(specs::read_spec_head(*f.repo, "s1"), seal);

  // Reads trim surrounding whitespace, and a file that is empty after trimming reads as no head.
  const std::vector<std::pair<std::string, std::optional<std::string>>> contents = {
      {"abc\n", "abc"},
      {"  \r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [content, expected] : contents) {
    f.dir.write(kHeads / "s2", content);
    EXPECT_EQ(specs::read_spec_head(*f.repo, "s2"), expected) << content;
  }
  // Bytes that are not valid UTF-8 fail as Io rather than reading as a head.
  f.dir.write(kHeads / "s3", "\xff\xfe");
  EXPECT_EQ(error_of([&] { specs::read_spec_head(*f.repo, "s3"); }).kind(), ErrorKind::Io);
}

TEST(SpecStoreTest, IdsThatAreNotOnePathComponentNameNoFile) {
  Fixture f;
  // A record outside `specs/` that a traversing id would reach.
  const std::string outside = json::write_pretty(Spec::with_slug("x", "x", "X", "").to_json());
  // A valid record one level up, so a traversing id that reached a file would find something to
  // read or overwrite.
  f.dir.write(".zelk/x.json", outside);
  // Separators of either kind, the dot names, an embedded NUL and a tab are each refused as
  // PathTraversal by all four calls.
  const std::vector<std::string> bad_ids = {"../x", "a/b", "a\\b", ".", "..", std::string("a\0b", 3), "tab\there"};
  for (const std::string& id : bad_ids) {
    EXPECT_EQ(error_of([&] { specs::load_spec(*f.repo, id); }).kind(), ErrorKind::PathTraversal) << id;
    EXPECT_EQ(error_of([&] { specs::save_spec(*f.repo, Spec::with_slug(id, "", "T", "")); }).kind(),
              ErrorKind::PathTraversal)
        << id;
    EXPECT_EQ(error_of([&] { specs::read_spec_head(*f.repo, id); }).kind(), ErrorKind::PathTraversal) << id;
    EXPECT_EQ(error_of([&] { specs::write_spec_head(*f.repo, id, std::string(64, 'a')); }).kind(),
              ErrorKind::PathTraversal)
        << id;
  }
  // A query is not an exact id then, and nothing else matches it.
  EXPECT_EQ(error_of([&] { specs::resolve_spec(*f.repo, "../x"); }).kind(), ErrorKind::SpecNotFound);
  // resolve_spec reports the bad id as not found rather than as traversal, and the record outside
  // is left unchanged.
  EXPECT_EQ(f.dir.read(".zelk/x.json"), outside);
}

TEST(SpecStoreTest, AgentsSpecIsItsOnlyOpenClaim) {
  Fixture f;
  // Saves a spec claimed by agent with the given status, with the slug equal to the id.
  const auto claim = [&](const std::string& id, const std::string& agent, SpecStatus status) {
    Spec s = Spec::with_slug(id, id, "T", "");
    s.claimed_by = agent;
    s.status = status;
    specs::save_spec(*f.repo, s);
  };
  // Complete and Blocked claims, and another agent's Pending claim, do not count. Alice is
  // therefore left with no open claim.
  claim("c-done", "alice", SpecStatus::Complete);
  claim("c-blocked", "alice", SpecStatus::Blocked);
  claim("d-bob", "bob", SpecStatus::Pending);
  EXPECT_EQ(error_of([&] { specs::resolve_spec_for_agent(*f.repo, std::nullopt, "alice"); }).display(),
            "no spec claimed \u2014 create one with `zelk spec add \"your task\"`");

  claim("b-pending", "alice", SpecStatus::Pending);
  EXPECT_EQ(specs::resolve_spec_for_agent(*f.repo, std::nullopt, "alice"), "b-pending");

  claim("a-working", "alice", SpecStatus::InProgress);
  // With two open claims, the error lists their ids sorted, and the agent must pass a query.
  EXPECT_EQ(error_of([&] { specs::resolve_spec_for_agent(*f.repo, std::nullopt, "alice"); }).display(),
            "2 specs claimed by 'alice' \u2014 use --spec to specify: a-working, b-pending");

  // A query names the spec whoever holds it.
  EXPECT_EQ(specs::resolve_spec_for_agent(*f.repo, "d-b", "alice"), "d-bob");
  EXPECT_EQ(error_of([&] { specs::resolve_spec_for_agent(*f.repo, "zz", "alice"); }).kind(), ErrorKind::SpecNotFound);
}

// Every move of the lifecycle table, from each state to each state.
TEST(SpecLifecycleTest, TransitionTable) {
  using L = LifecycleState;
  const std::vector<L> states = {L::Active, L::Stale, L::Completed, L::Cancelled, L::Archived};
  // Eight of the 25 ordered pairs are legal; no state may move to itself.
  const std::set<std::pair<L, L>> allowed = {
      {L::Active, L::Stale},      {L::Active, L::Completed},  {L::Active, L::Cancelled}, {L::Stale, L::Active},
      {L::Stale, L::Cancelled},   {L::Completed, L::Active},  {L::Completed, L::Archived},
      {L::Cancelled, L::Archived},
  };
  Fixture f;
  for (L from : states) {
    for (L to : states) {
      // Re-added each round, so every pair starts from a record in the from state.
      Spec s = f.add("s1", "s1");
      s.lifecycle_state = from;
      specs::save_spec(*f.repo, s);
      const std::string label = fmt::format("{} -> {}", spec::display_name(from), spec::display_name(to));
      if (allowed.contains({from, to})) {
        specs::transition_spec_lifecycle(*f.repo, "s1", to);
        const Spec moved = specs::load_spec(*f.repo, "s1");
        EXPECT_EQ(moved.lifecycle_state, to) << label;
        // A legal move advances updated_at but leaves last_activity unchanged.
        EXPECT_GT(moved.updated_at, s.updated_at) << label;
        EXPECT_EQ(moved.last_activity, s.last_activity) << label;
        continue;
      }
      const ZelkError err = error_of([&] { specs::transition_spec_lifecycle(*f.repo, "s1", to); });
      EXPECT_EQ(err.kind(), ErrorKind::InvalidLifecycleTransition) << label;
      EXPECT_EQ(err.display(), fmt::format("invalid lifecycle transition: spec 's1': {} \u2192 {} is not a legal "
                                           "transition",
                                           spec::display_name(from), spec::display_name(to)))
          << label;
      // A refused move leaves the stored record equal to what was saved.
      EXPECT_EQ(specs::load_spec(*f.repo, "s1"), s) << label;
    }
  }
}

TEST(SpecLifecycleTest, AddingCreatesTheRecordOnceWithItsGenesisTree) {
  Fixture f;
  Spec s = Spec::with_slug(" new ", "new", "New", "");
  // add_spec trims the id. The returned spec has no genesis tree, while the stored record carries
  // the object id of the current index's tree bytes.
  const Spec added = specs::add_spec(*f.repo, s);
  EXPECT_EQ(added.id, "new");
  EXPECT_EQ(added.genesis_tree, std::nullopt);
  const Spec stored = specs::load_spec(*f.repo, "new");
  ASSERT_TRUE(stored.genesis_tree.has_value());
  EXPECT_EQ(*stored.genesis_tree, f.repo->objects().store(f.repo->load_index().tree_bytes()));

  // A second adder of the id, and a file put there by hand, both find it taken.
  s.title = "Other";
  // A second add of the same id fails, and the first record keeps its title.
  const ZelkError again = error_of([&] { specs::add_spec(*f.repo, s); });
  EXPECT_EQ(again.display(), "spec 'new' already exists (use 'zelk spec update' to modify)");
  EXPECT_EQ(specs::load_spec(*f.repo, "new").title, "New");

  // An index that is there but cannot be read is no empty index: the spec
  // is not added without its genesis tree.
  f.dir.write(".zelk/workspaces/main/index.json", "{");
  // A corrupt index makes add_spec fail with Json, and no record file is written.
  EXPECT_EQ(error_of([&] { specs::add_spec(*f.repo, Spec::with_slug("later", "later", "Later", "")); }).kind(),
            ErrorKind::Json);
  EXPECT_FALSE(f.dir.exists(".zelk/specs/later.json"));
}

TEST(SpecLifecycleTest, MarkingCommittedNeedsACompleteSpecAndOverwritesAnEarlierCommit) {
  Fixture f;
  Spec s = f.add("s1", "s1");
  // An incomplete spec cannot be marked. On a complete one, a later mark replaces the hash and
  // sets committed_at equal to updated_at.
  EXPECT_EQ(error_of([&] { specs::mark_spec_committed(*f.repo, "s1", "abc"); }).display(),
            "spec 's1' is not complete, cannot mark as committed");
  s.status = SpecStatus::Complete;
  specs::save_spec(*f.repo, s);
  specs::mark_spec_committed(*f.repo, "s1", "first");
  const Spec second = specs::mark_spec_committed(*f.repo, "s1", "second");
  EXPECT_EQ(second.commit_state, spec::CommitState::Committed);
  EXPECT_EQ(second.commit_hash, "second");
  EXPECT_EQ(second.committed_at, second.updated_at);
  EXPECT_EQ(specs::load_spec(*f.repo, "s1"), second);
}

TEST(SpecLifecycleTest, StatusShownFromSeals) {
  Fixture f;
  Spec s = f.add("s1", "s1");
  EXPECT_EQ(specs::effective_spec_status_from_sealed_by(*f.repo, s), SpecStatus::Pending);
  // A seal id with no stored seal leaves the stored status deciding: Pending here, and Blocked
  // after the change.
  s.sealed_by = {std::string(64, 'a')};  // no such seal: it says nothing
  EXPECT_EQ(specs::effective_spec_status_from_sealed_by(*f.repo, s), SpecStatus::Pending);
  s.status = SpecStatus::Blocked;
  EXPECT_EQ(specs::effective_spec_status_from_sealed_by(*f.repo, s), SpecStatus::Blocked);
}

TEST(SpecStaleTest, AgesAtTheirBoundaries) {
  Fixture f;
  // Ages are measured from this fixed instant, not the clock, so the boundaries are exact.
  const Timestamp now = Timestamp::from_unix_seconds(1'800'000'000);
  const auto idle = [&](const std::string& id, std::int64_t nanos_ago, LifecycleState state) {
    Spec s = f.add(id, id);
    s.last_activity = now.plus_nanos(-nanos_ago);
    s.lifecycle_state = state;
    specs::save_spec(*f.repo, s);
  };
  constexpr std::int64_t kSecond = 1'000'000'000;
  idle("at-limit", 7200 * kSecond, LifecycleState::Active);
  idle("just-under", 7200 * kSecond - kSecond / 10, LifecycleState::Active);
  idle("future", -5 * kSecond, LifecycleState::Active);
  idle("old-stale", 9000 * kSecond, LifecycleState::Stale);
  idle("old-done", 9000 * kSecond, LifecycleState::Completed);
  // 7201.5 seconds idle is reported as 7201, so ages round down to whole seconds.
  idle("older", 7201 * kSecond + kSecond / 2, LifecycleState::Active);

  gc::GcConfig config = gc::GcConfig::development();
  // Under the development config, a spec idle exactly 7200 seconds is stale, and one a tenth of a
  // second less is not. Stale and Completed specs are left out even when older, and results come
  // sorted by id.
  EXPECT_EQ(specs::scan_stale_specs(*f.repo, config, now),
            (std::vector<spec::StaleSpec>{{"at-limit", 7200}, {"older", 7201}}));
  // With a zero timeout every Active spec qualifies. This includes one whose last activity lies in
  // the future, which is reported as age 0.
  config.specs.stale_timeout_secs = 0;
  EXPECT_EQ(specs::scan_stale_specs(*f.repo, config, now),
            (std::vector<spec::StaleSpec>{{"at-limit", 7200}, {"future", 0}, {"just-under", 7199}, {"older", 7201}}));
  // The scan writes nothing.
  EXPECT_EQ(specs::load_spec(*f.repo, "at-limit").lifecycle_state, LifecycleState::Active);
}

TEST(SpecIdTest, GeneratedIdsAreFreshTwelveHexCharacters) {
  std::set<std::string> seen;
  // Even a repeated title and an empty one give distinct ids.
  for (const char* title : {"Add login", "Add login", ""}) {
    const std::string id = specs::generate_spec_id(title);
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

}  // namespace
}  // namespace zelk
