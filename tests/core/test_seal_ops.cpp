// Sealing at the core: the pure rules of a seal's claim and warnings, seal
// files and heads, parent resolution, walks along damaged chains, trees and
// signatures.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/store/agent.hpp"
#include "core/base/crypto.hpp"
#include "core/base/error.hpp"
#include "core/store/keystore.hpp"
#include "core/repo/repo.hpp"
#include "core/store/seal.hpp"
#include "core/ops/sealing.hpp"
#include "core/store/spec.hpp"
#include "tests/core/expect_error.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using seal::ChangeType;
using seal::FileChange;
using seal::Seal;
using seal::TaskStatus;
using spec::SpecStatus;
using zelk::testing::kind_of;
using zelk::testing::ScratchDir;

// The workspace's HEAD file, relative to the scratch directory. Tests read it back as "" to show
// that a refused operation moved nothing, since a fresh repository reads as having no head.
const fs::path kHead = ".zelk/workspaces/main/HEAD";
// One file per spec id under this directory holds that spec's head. resolve_parent and the spec
// walks read it.
const fs::path kSpecHeads = ".zelk/workspaces/main/heads";

// A full-length id made of one repeated character. load_seal accepts only exact full ids, so tests
// build ids this way.
std::string id_of(char c) { return std::string(64, c); }

// Each test gets its own scratch directory with a freshly initialized repository. Nothing is
// shared between tests.
struct Fixture {
  ScratchDir dir;
  // Members initialize in declaration order, so dir exists before init runs on its path. Swapping
  // the two members would initialize the repository on a directory not yet made.
  std::unique_ptr<Repository> repo = Repository::init(dir.path());

  // The fields are positional: the agent as a plain agent, a fixed summary, the optional spec,
  // status Complete, an empty collection and false.
  sealing::SealRequest request(std::string agent, std::optional<std::string> spec_id = std::nullopt) const {
    return {{std::move(agent), seal::AgentType::Agent}, "work", std::move(spec_id), TaskStatus::Complete, {}, false};
  }

  // A seal file written by hand, as a damaged or foreign repository may
  // hold one: the id is whatever the file is named.
  void plant_seal(const std::string& id, std::optional<std::string> parent, std::string agent = "a",
                  std::optional<std::string> spec_id = std::nullopt) const {
    // Every planted seal claims an Added f.txt under a fixed tree id. The loop test below reports
    // f.txt as the intervening file for this reason.
    Seal s = Seal::create(std::move(parent), id_of('e'), {std::move(agent), seal::AgentType::Agent},
                          std::move(spec_id), TaskStatus::Complete, {{"f.txt", ChangeType::Added, {}, id_of('f')}},
                          {}, "planted", {}, {});
    // Overwriting the id after create means the file name no longer matches the content. This is
    // how loops like a -> b -> a are built, which hashing alone could not produce.
    s.id = id;
    Repository::save_seal(repo->repo_dir(), s);
  }

  // The slug, id and name are all the given id. An empty scope means the spec declares no file
  // scope.
  void add_spec(const std::string& id, std::vector<std::string> scope = {}) const {
    spec::Spec s = spec::Spec::with_slug(id, id, "Title", "");
    s.file_scope = std::move(scope);
    specs::save_spec(*repo, s);
  }
};

// ---- pure rules -----------------------------------------------------------

TEST(SealRules, FileScopeClassifiesByComponent) {
  // A scope entry matches whole path components. "src/" covers "src" and anything below it but not
  // "srcx". A file name also covers paths below it, and a glob like "*.py" matches within its
  // directory.
  struct Case {
    std::vector<std::string> scope;
    std::string path;
    bool in_scope;
  };
  const std::vector<Case> cases = {
      {{"src/"}, "src/a.py", true},
      {{"src/"}, "src", true},
      {{"src/"}, "srcx/b.py", false},  // a sibling directory is not inside the scope
      {{"src/"}, "docs/c.md", false},
      {{"src/*.py"}, "src/a.py", true},
      {{"src/*.py"}, "src/a.txt", false},
      {{"README.md"}, "README.md", true},
      {{"README.md"}, "README.md/x", true},
      {{"README.md"}, "README.md.bak", false},
      {{"docs/", "src/"}, "src/a.py", true},
  };
  // Each case checks a single path, so a warning is present exactly when that path falls outside
  // the scope.
  for (const Case& c : cases) {
    const auto warning = sealing::classify_file_scope("s1", c.scope, {c.path});
    EXPECT_EQ(!warning, c.in_scope) << c.scope.front() << " vs " << c.path;
  }
}

TEST(SealRules, FileScopeWarningKeepsInputOrderAndScope) {
  // Two of the four paths lie outside "src/". The warning keeps both lists in the order the paths
  // were given, not sorted.
  const auto warning = sealing::classify_file_scope("s1", {"src/"}, {"z.txt", "src/a", "b.txt", "src/b"});
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->declared_scope, std::vector<std::string>{"src/"});
  EXPECT_EQ(warning->out_of_scope_files, (std::vector<std::string>{"z.txt", "b.txt"}));
  EXPECT_EQ(warning->in_scope_files, (std::vector<std::string>{"src/a", "src/b"}));
  // Only the out-of-scope files are counted and named, joined by ", ".
  EXPECT_EQ(sealing::file_scope_warning_text(*warning),
            "FILE_SCOPE: 2 file(s) outside declared scope for spec 's1': z.txt, b.txt");
  // No declared scope and no files are both silent: neither yields a warning.
  EXPECT_FALSE(sealing::classify_file_scope("s1", {}, {"x"}));
  EXPECT_FALSE(sealing::classify_file_scope("s1", {"src/"}, {}));
}

TEST(SealRules, SelectionTakesPathsAtOrBelowChosenOnes) {
  struct Case {
    std::string path;
    std::vector<std::string> selection;
    bool taken;
  };
  // A path is taken when it equals a chosen path or lies below one as a path component. "src/"
  // with a trailing slash takes nothing under src, and an empty selection takes nothing at all.
  const std::vector<Case> cases = {
      {"src/a.py", {"src"}, true},   {"src/b/c.py", {"src"}, true},  {"srcx/d.py", {"src"}, false},
      {"src.txt", {"src"}, false},   {"src/a.py", {"src/a.py"}, true}, {"src/b.py", {"src/a.py"}, false},
      {"src/a.py", {"src/"}, false},  // chosen paths are not normalized
      {"src/a.py", {}, false},       {"a", {"b", "a"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(sealing::is_selected(c.path, c.selection), c.taken) << c.path;
}

TEST(SealRules, SpecStatusFollowsTheSealsStatus) {
  using TS = TaskStatus;
  struct Case {
    SpecStatus before;
    TS sealed;
    SpecStatus after;
  };
  // A Complete seal moves Pending or InProgress to Complete. An InProgress seal moves Pending to
  // InProgress. A Blocked seal never changes the status, and Complete or Blocked specs stay as
  // they are whatever is sealed.
  const std::vector<Case> cases = {
      {SpecStatus::Pending, TS::InProgress, SpecStatus::InProgress},
      {SpecStatus::Pending, TS::Complete, SpecStatus::Complete},
      {SpecStatus::Pending, TS::Blocked, SpecStatus::Pending},
      {SpecStatus::InProgress, TS::InProgress, SpecStatus::InProgress},
      {SpecStatus::InProgress, TS::Complete, SpecStatus::Complete},
      {SpecStatus::InProgress, TS::Blocked, SpecStatus::InProgress},
      {SpecStatus::Complete, TS::InProgress, SpecStatus::Complete},
      {SpecStatus::Complete, TS::Blocked, SpecStatus::Complete},
      {SpecStatus::Blocked, TS::InProgress, SpecStatus::Blocked},
      {SpecStatus::Blocked, TS::Complete, SpecStatus::Blocked},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sealing::next_spec_status(c.before, c.sealed), c.after)
        << spec::to_string(c.before) << " + " << seal::to_string(c.sealed);
  }
}

TEST(SealRules, ClaimAgainstBaseline) {
  // Against the baseline, a is new, b is unchanged at h2, c moved from h3 to h9, and gone was
  // dropped from the index.
  const index::Entries index = {{"a", {"h1", 1}}, {"b", {"h2", 1}}, {"c", {"h9", 1}}};
  const index::Entries baseline = {{"b", {"h2", 1}}, {"c", {"h3", 1}}, {"gone", {"h4", 1}}};
  const index::Entries head = {{"gone", {"h5", 1}}, {"theirs", {"h6", 1}}};
  // The lambda returns a reference to the local head, so head must outlive head_tree.
  const sealing::HeadTree head_tree = [&]() -> const index::Entries& { return head; };
  using state::FileStatus;

  // Working changes: a back-to-baseline file claims nothing; a deletion is
  // counted from the baseline's content, else from HEAD's seal's (a file
  // another line brought in since the baseline), and claims nothing where
  // neither ever held the path.
  const std::vector<state::FileState> working = {
      {"a", FileStatus::New, "h1"},       {"b", FileStatus::Modified, "h2"},
      {"c", FileStatus::Modified, "h9"},  {"gone", FileStatus::Deleted, {}},
      {"never", FileStatus::Deleted, {}}, {"theirs", FileStatus::Deleted, {}},
  };
  // Trace: b is back at its baseline h2 and is dropped. c is counted from the baseline's h3, not
  // the index's. "never" is in neither tree and is dropped. "theirs" is missing from the baseline,
  // so its deletion is counted from HEAD's h6. Only working changes are measured here.
  EXPECT_EQ(sealing::changes_against_baseline(working, index, baseline, head_tree),
            (std::vector<FileChange>{{"a", ChangeType::Added, {}, "h1"},
                                     {"c", ChangeType::Modified, "h3", "h9"},
                                     {"gone", ChangeType::Deleted, "h4", {}},
                                     {"theirs", ChangeType::Deleted, "h6", {}}}));

  // A clean work tree: the whole index against the baseline, deletions last.
  EXPECT_EQ(sealing::changes_against_baseline({}, index, baseline, head_tree),
            (std::vector<FileChange>{{"a", ChangeType::Added, {}, "h1"},
                                     {"c", ChangeType::Modified, "h3", "h9"},
                                     {"gone", ChangeType::Deleted, "h4", {}}}));
}

// Where the index parted from HEAD's tree (a merge applied, files no seal
// holds) the change is counted from HEAD's tree: a path back at HEAD's
// version claims nothing, and a working change at such a path is counted
// from HEAD's version, not the index's.
TEST(SealRules, PathsApartFromHeadCountFromHeadsTree) {
  // Against head: merged differs, created is absent, back matches, edited differs, gone is only in
  // head, and own is only in the index.
  const index::Entries head = {{"merged", {"h0", 1}}, {"gone", {"h4", 1}}, {"back", {"h5", 1}}, {"edited", {"h6", 1}}};
  const index::Entries index = {{"merged", {"m1", 1}}, {"created", {"m2", 1}}, {"back", {"h5", 1}},
                                {"edited", {"w1", 1}}, {"own", {"w2", 1}}};
  std::vector<FileChange> changes = {{"edited", ChangeType::Modified, "m3", "w1"}, {"own", ChangeType::Added, {}, "w2"}};
  // Only the listed paths are recounted. back matches head's h5 and is dropped. edited keeps its
  // new w1 but takes h6 as its old hash in place of m3. gone becomes a deletion of h4, and created
  // becomes Added. own is not listed and is left untouched.
  sealing::count_against_head(changes, index, head, {"back", "created", "edited", "gone", "merged"});
  // The expected list is in path order, which is what sort_changes leaves.
  sealing::sort_changes(changes);
  EXPECT_EQ(changes, (std::vector<FileChange>{{"created", ChangeType::Added, {}, "m2"},
                                              {"edited", ChangeType::Modified, "h6", "w1"},
                                              {"gone", ChangeType::Deleted, "h4", {}},
                                              {"merged", ChangeType::Modified, "h0", "m1"},
                                              {"own", ChangeType::Added, {}, "w2"}}));
}

// A spec seal claims the applied paths like working changes against its
// baseline; with no working change the whole index is measured already.
TEST(SealRules, AppliedPathsAreClaimedAgainstTheBaseline) {
  const index::Entries baseline = {{"same", {"b1", 1}}, {"gone", {"b2", 1}}, {"merged", {"b3", 1}}};
  const index::Entries index = {{"same", {"b1", 1}}, {"merged", {"m1", 1}}, {"w", {"w1", 1}}};
  const index::Entries head = {{"dropped", {"d1", 1}}, {"gone", {"b2", 1}}};
  const sealing::HeadTree head_tree = [&]() -> const index::Entries& { return head; };
  const std::vector<state::FileState> working = {{"w", state::FileStatus::New, "w1"}};
  // With a working change present, only w is measured: an Added w1.
  std::vector<FileChange> out = sealing::changes_against_baseline(working, index, baseline, head_tree);
  // Applied paths are appended after the working changes. dropped exists only in head, so it is
  // deleted from d1. gone is deleted from the baseline's b2, and merged moves b3 to m1. same is
  // unchanged and w is already claimed, so neither is added twice.
  sealing::claim_applied(out, {"dropped", "gone", "merged", "same", "w"}, working, index, baseline, head_tree);
  EXPECT_EQ(out, (std::vector<FileChange>{{"w", ChangeType::Added, {}, "w1"},
                                          {"dropped", ChangeType::Deleted, "d1", {}},
                                          {"gone", ChangeType::Deleted, "b2", {}},
                                          {"merged", ChangeType::Modified, "b3", "m1"}}));
  std::vector<FileChange> clean = sealing::changes_against_baseline({}, index, baseline, head_tree);
  const std::vector<FileChange> measured = clean;
  // With no working changes the clean measure already covered every index path and baseline
  // deletion, so claiming gone and merged adds nothing.
  sealing::claim_applied(clean, {"gone", "merged"}, {}, index, baseline, head_tree);
  EXPECT_EQ(clean, measured);
}

TEST(SealRules, DropClaimedKeepsDeletionsAndOtherContent) {
  std::vector<FileChange> changes = {{"a", ChangeType::Added, {}, "h1"},
                                     {"b", ChangeType::Modified, "h0", "h2"},
                                     {"c", ChangeType::Deleted, "h3", {}}};
  // A change is dropped only when its new hash equals the claim for its path. a (h1) goes. b's
  // claim "other" differs from h2, so b stays. c is a deletion with no new hash, so it stays even
  // though its claim equals its old h3.
  sealing::drop_claimed(changes, {{"a", "h1"}, {"b", "other"}, {"c", "h3"}});
  EXPECT_EQ(changes, (std::vector<FileChange>{{"b", ChangeType::Modified, "h0", "h2"},
                                              {"c", ChangeType::Deleted, "h3", {}}}));
}

TEST(SealRules, WarningTexts) {
  // The seal id is cut to its first 12 characters, and an em dash separates the cause from the
  // closing clause.
  EXPECT_EQ(sealing::chain_break_text(id_of('a'), "object not found: x"),
            "CHAIN_BREAK: failed to load parent seal aaaaaaaaaaaa: object not found: x \u2014 chain integrity may "
            "be compromised");
  // Each text states the count, then the names in the given order joined by ", ".
  EXPECT_EQ(sealing::agent_scope_text("bot", {"a", "b"}), "AGENT_SCOPE: 2 file(s) outside agent 'bot' scope: a, b");
  EXPECT_EQ(sealing::agent_inactive_text("bot", "Suspended"), "AGENT_INACTIVE: agent 'bot' status is Suspended");
  EXPECT_EQ(sealing::scope_violation_message("bot", {"x"}), "agent 'bot' modified 1 file(s) outside scope: x");
}

// ---- seal files, heads, parents -------------------------------------------

TEST(SealFiles, SaveOnceAndPretty) {
  Fixture f;
  f.plant_seal(id_of('1'), std::nullopt);
  const fs::path file = fs::path(".zelk/seals") / (id_of('1') + ".json");
  // The file ends at the closing brace with no trailing newline and is pretty-printed with
  // two-space indents. The exact bytes are kept to compare after the refused save.
  const std::string before = f.dir.read(file);
  EXPECT_EQ(before.back(), '}');
  EXPECT_NE(before.find("\n  \"agent\": {\n    \"id\": \"a\""), std::string::npos);

  Seal other = f.repo->load_seal(id_of('1'));
  other.summary = "replacement";
  // Saving a second seal under an existing id is refused with SealExists, and the first file stays
  // byte for byte.
  EXPECT_EQ(kind_of([&] { Repository::save_seal(f.repo->repo_dir(), other); }), ErrorKind::SealExists);
  EXPECT_EQ(f.dir.read(file), before);
}

TEST(SealFiles, LoadNeedsAnExactFullId) {
  Fixture f;
  f.plant_seal(id_of('1'), std::nullopt);
  // A different full id, a prefix, a path climbing out of the seals directory and the empty string
  // all fail as ObjectNotFound. The error text is the id exactly as asked.
  for (const std::string& id : {id_of('2'), std::string("1111"), std::string("../../version.toml"), std::string()}) {
    try {
      f.repo->load_seal(id);
      ADD_FAILURE() << id << " loaded";
    } catch (const ZelkError& err) {
      EXPECT_EQ(err.kind(), ErrorKind::ObjectNotFound);
      EXPECT_EQ(err.text(), id);
    }
  }
  // A file that exists under a valid name but holds no JSON is a Json error, kept apart from not
  // found.
  f.dir.write(fs::path(".zelk/seals") / (id_of('3') + ".json"), "{not json");
  EXPECT_EQ(kind_of([&] { f.repo->load_seal(id_of('3')); }), ErrorKind::Json);
}

TEST(SealFiles, ResolveSealId) {
  Fixture f;
  const std::string a = "ab" + std::string(62, '0');
  const std::string b = "ac" + std::string(62, '0');
  f.plant_seal(a, std::nullopt);
  f.plant_seal(b, std::nullopt);
  // The temporary file starts with "ad" but is not named id.json, so it must not count as a seal.
  f.dir.write(fs::path(".zelk/seals") / ("ad" + std::string(62, '0') + ".json.123.tmp"), "{}");
  // A unique prefix resolves to the full id, and a full id resolves to itself.
  EXPECT_EQ(f.repo->resolve_seal_id("ab"), a);
  EXPECT_EQ(f.repo->resolve_seal_id(b), b);
  // "a" is a prefix of both planted ids and is refused as ambiguous with kind Other, not as not
  // found.
  EXPECT_EQ(kind_of([&] { f.repo->resolve_seal_id("a"); }), ErrorKind::Other);  // ambiguous
  // These fail as not found: "ad" matches only the temporary file, matching is case-sensitive,
  // "../" is no id form, and an absent full id has no file.
  for (const std::string& query : {std::string("ad"), std::string("AB"), std::string("../"), id_of('9')}) {
    EXPECT_EQ(kind_of([&] { f.repo->resolve_seal_id(query); }), ErrorKind::SealNotFound) << query;
  }
}

TEST(SealFiles, HeadIsTrimmedAndMustExist) {
  Fixture f;
  // A freshly initialized repository has a HEAD file that reads as no head.
  EXPECT_EQ(f.repo->read_head(), std::nullopt);
  // Surrounding whitespace and newlines are trimmed, and whitespace alone means no head. A missing
  // HEAD file, by contrast, is an Io error rather than an empty chain.
  f.dir.write(kHead, "  " + id_of('1') + "\n");
  EXPECT_EQ(f.repo->read_head(), id_of('1'));
  f.dir.write(kHead, " \n\n ");
  EXPECT_EQ(f.repo->read_head(), std::nullopt);
  fs::remove(f.dir.path() / kHead);
  EXPECT_EQ(kind_of([&] { f.repo->read_head(); }), ErrorKind::Io);
}

TEST(SealFiles, ParentIsTheSpecHeadElseTheWorkspaceHead) {
  Fixture f;
  // Trace: with no s1 head file, or an empty one, the parent is the workspace head 1. Once s1's
  // head names 2, the spec's head wins.
  f.dir.write(kHead, id_of('1'));
  EXPECT_EQ(f.repo->resolve_parent(std::nullopt), id_of('1'));
  EXPECT_EQ(f.repo->resolve_parent("s1"), id_of('1'));  // no head file
  f.dir.write(kSpecHeads / "s1", "");
  EXPECT_EQ(f.repo->resolve_parent("s1"), id_of('1'));  // empty head file
  f.dir.write(kSpecHeads / "s1", id_of('2'));
  EXPECT_EQ(f.repo->resolve_parent("s1"), id_of('2'));
}

TEST(SealFiles, AgentRegistrations) {
  Fixture f;
  try {
    // An unregistered agent fails as AgentNotFound, with the agent id as the error text.
    f.repo->load_agent("bot");
    ADD_FAILURE() << "unregistered agent loaded";
  } catch (const ZelkError& err) {
    EXPECT_EQ(err.kind(), ErrorKind::AgentNotFound);
    EXPECT_EQ(err.text(), "bot");
  }
  // A registration that exists but is malformed fails as Other, with a message beginning "agent
  // JSON:". This keeps it apart from a missing agent.
  f.dir.write(".zelk/agents/bot.json", "{broken");
  try {
    f.repo->load_agent("bot");
    ADD_FAILURE() << "broken registration loaded";
  } catch (const ZelkError& err) {
    EXPECT_EQ(err.kind(), ErrorKind::Other);
    EXPECT_TRUE(err.display().starts_with("agent JSON:")) << err.display();
  }
}

// ---- walks along parent links ---------------------------------------------

TEST(SealChain, LoopingChainIsAnErrorNotAHang) {
  Fixture f;
  f.add_spec("s1");
  // a -> b -> a, neither made by the agent asked about.
  f.plant_seal(id_of('a'), id_of('b'));
  f.plant_seal(id_of('b'), id_of('a'));
  f.dir.write(kSpecHeads / "s1", id_of('a'));
  try {
    sealing::find_last_seal_for_spec_and_agent(*f.repo, "s1", "someone");
    FAIL() << "walk ended without error";
  } catch (const ZelkError& err) {
    EXPECT_EQ(err.kind(), ErrorKind::Other);
    EXPECT_NE(err.display().find(id_of('a')), std::string::npos) << err.display();
  }
  // A seal for that spec under the lock refuses rather than hang.
  f.dir.write("x.txt", "x");
  // Sealing for s1 walks the same loop and is refused. HEAD stays empty, so no seal was committed.
  EXPECT_EQ(kind_of([&] { sealing::seal(*f.repo, f.request("someone", "s1")); }), ErrorKind::Other);
  EXPECT_EQ(f.dir.read(kHead), "");
}

TEST(SealChain, CheckedSealOverALoopReportsWhatItWalked) {
  Fixture f;
  f.plant_seal(id_of('a'), id_of('b'));
  f.plant_seal(id_of('b'), id_of('a'));
  f.plant_seal(id_of('c'), std::nullopt);
  f.dir.write(kHead, id_of('a'));
  f.dir.write("x.txt", "x");
  // HEAD is a and the caller expects c, which the chain from a never reaches. The walk stops on
  // returning to a and lists a and b once each. Their planted f.txt changes are the intervening
  // files.
  const sealing::CheckedSeal checked = sealing::seal_with_check(*f.repo, f.request("bot"), id_of('c'));
  ASSERT_TRUE(checked.conflict);
  EXPECT_EQ(checked.conflict->actual_head, id_of('a'));
  EXPECT_EQ(checked.conflict->intervening_seals, (std::vector<std::string>{id_of('a'), id_of('b')}));
  EXPECT_EQ(checked.conflict->intervening_files, std::vector<std::string>{"f.txt"});
  EXPECT_TRUE(checked.conflict->is_clean);
}

TEST(SealChain, LastSealOfAgentSkipsOthers) {
  Fixture f;
  f.add_spec("s1");
  // Chain from s1's head: 3 (other, s1) -> 2 (bot, s2) -> 1 (bot, s1). The walk skips 3 for its
  // agent and 2 for its spec, then returns 1.
  f.plant_seal(id_of('1'), std::nullopt, "bot", "s1");
  f.plant_seal(id_of('2'), id_of('1'), "bot", "s2");
  f.plant_seal(id_of('3'), id_of('2'), "other", "s1");
  f.dir.write(kSpecHeads / "s1", id_of('3'));
  const std::optional<Seal> found = sealing::find_last_seal_for_spec_and_agent(*f.repo, "s1", "bot");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, id_of('1'));
  // Seal 2 is bot's s2 seal, yet without an s2 head file there is nothing to walk from.
  EXPECT_FALSE(sealing::find_last_seal_for_spec_and_agent(*f.repo, "s2", "bot"));  // no head for s2
}

// ---- trees, baselines, claims, signatures ---------------------------------

TEST(SealTrees, TreeIsTheIndexAtSealTime) {
  Fixture f;
  f.dir.write("a.txt", "one");
  f.dir.write("d/b.txt", "two");
  const Seal first = sealing::seal(*f.repo, f.request("bot"));
  // The seal's tree holds exactly the index entries at sealing time, so the nested d/b.txt counts
  // as one of two entries.
  EXPECT_EQ(f.repo->load_tree_index(first.tree), f.repo->load_index().entries);
  EXPECT_EQ(f.repo->load_tree_index(first.tree).size(), 2U);
  // An all-zero id is well formed but absent and fails as ObjectNotFound. "../x" is refused as a
  // malformed hash before any lookup.
  EXPECT_EQ(kind_of([&] { f.repo->load_tree_index(id_of('0')); }), ErrorKind::ObjectNotFound);
  EXPECT_EQ(kind_of([&] { f.repo->load_tree_index("../x"); }), ErrorKind::InvalidObjectHash);
}

TEST(SealTrees, BaselineIsLastSealElseGenesisElseEmpty) {
  Fixture f;
  f.dir.write("a.txt", "one");
  const Seal plain = sealing::seal(*f.repo, f.request("bot"));
  f.add_spec("s1");
  // s1 has no seal and no genesis tree, so the baseline is empty.
  EXPECT_TRUE(sealing::load_spec_baseline(*f.repo, "s1", "bot").empty());

  spec::Spec with_genesis = specs::load_spec(*f.repo, "s1");
  with_genesis.genesis_tree = plain.tree;
  specs::save_spec(*f.repo, with_genesis);
  // With only a genesis tree set, that tree is the baseline for any agent.
  EXPECT_EQ(sealing::load_spec_baseline(*f.repo, "s1", "bot"), f.repo->load_tree_index(plain.tree));

  f.dir.write("b.txt", "two");
  const Seal mine = sealing::seal(*f.repo, f.request("bot", "s1"));
  // a.txt is already in the genesis baseline, so bot's first s1 seal claims only the new b.txt.
  EXPECT_EQ(mine.changes, (std::vector<FileChange>{{"b.txt", ChangeType::Added, {}, mine.changes[0].new_hash}}));
  EXPECT_EQ(sealing::load_spec_baseline(*f.repo, "s1", "bot"), f.repo->load_tree_index(mine.tree));
  // bot's baseline is now its own last s1 seal. "other" has none and still falls back to the
  // genesis tree.
  EXPECT_EQ(sealing::load_spec_baseline(*f.repo, "s1", "other"), f.repo->load_tree_index(plain.tree));

  // A seal for no spec that took up a merge of s1 joined its record and
  // holds its head: what s1 holds since is measured from the merge, for
  // every agent, rather than from a seal below it.
  f.dir.write("c.txt", "three");
  const Seal merge = sealing::seal(*f.repo, f.request("lead"));
  spec::Spec joined = specs::load_spec(*f.repo, "s1");
  joined.sealed_by.push_back(merge.id);
  // The lead's seal is recorded as taking in bot's seal, and it becomes s1's head. From then on
  // every agent's baseline is the merge's tree.
  joined.taken_in.push_back({merge.id, mine.id});
  specs::save_spec(*f.repo, joined);
  specs::write_spec_head(*f.repo, "s1", merge.id);
  for (const char* agent : {"bot", "other"}) {
    EXPECT_EQ(sealing::load_spec_baseline(*f.repo, "s1", agent), f.repo->load_tree_index(merge.tree)) << agent;
  }
}

TEST(SealTrees, OtherSpecClaimsComeFromEachNewestSeal) {
  Fixture f;
  f.add_spec("s1");
  f.add_spec("s2");
  f.add_spec("s3");
  f.dir.write("a.txt", "one");
  sealing::seal(*f.repo, f.request("bot", "s2"));
  f.dir.write("a.txt", "two");
  f.dir.write("b.txt", "b");
  const Seal newest = sealing::seal(*f.repo, f.request("bot", "s2"));
  // Claims for s1 gather every other spec's files. s2's two seals give a.txt and b.txt, and a.txt
  // maps to the newest seal's hash for "two", not the earlier "one".
  const sealing::Claims claims = sealing::collect_other_spec_file_hashes(*f.repo, "s1");
  ASSERT_EQ(claims.size(), 2U);
  EXPECT_EQ(claims.at("a.txt"), *newest.changes[0].new_hash);
  // Only s2 has seals, so measured from s2 no other spec claims anything.
  EXPECT_TRUE(sealing::collect_other_spec_file_hashes(*f.repo, "s2").empty());
}

TEST(SealSigning, KeyedAgentSignsUnkeyedDoesNot) {
  Fixture f;
  // The agent key is stored in the repository's keys directory. A seal by bot is signed with it,
  // and an agent with no stored key is not.
  const keystore::KeyStore keys(f.repo->repo_dir() / "keys");
  const crypto::SigningKey key = crypto::generate_keypair();
  keys.store_agent_key("bot", key, key.verifying_key());

  f.dir.write("a.txt", "one");
  const Seal signed_seal = sealing::seal(*f.repo, f.request("bot"));
  ASSERT_TRUE(signed_seal.signature && signed_seal.content_hash);
  // The signature covers the content hash and checks against bot's public key. The seal reloads
  // equal to what was returned, and its id still equals its computed id.
  EXPECT_TRUE(crypto::verify_signature(*signed_seal.content_hash, *signed_seal.signature, key.verifying_key()));
  EXPECT_EQ(f.repo->load_seal(signed_seal.id), signed_seal);
  EXPECT_EQ(signed_seal.compute_id(), signed_seal.id);

  f.dir.write("a.txt", "two");
  const Seal unsigned_seal = sealing::seal(*f.repo, f.request("nokey"));
  EXPECT_FALSE(unsigned_seal.signature);
  // An unsigned seal still links to the signed one through its chain hash, so signing does not
  // break the chain.
  EXPECT_EQ(unsigned_seal.parent_seal_hash, signed_seal.chain_hash);
}

TEST(SealAgents, DamagedRegistrationRefusesBeforeAnythingIsWritten) {
  Fixture f;
  f.dir.write("a.txt", "one");
  // The registration is cut off mid-value and cannot be parsed.
  f.dir.write(".zelk/agents/bot.json", "{\"agent_id\": ");
  // Sealing fails as Other. HEAD is still empty and no object was stored, so the registration is
  // checked before anything is written.
  EXPECT_EQ(kind_of([&] { sealing::seal(*f.repo, f.request("bot")); }), ErrorKind::Other);
  EXPECT_EQ(f.dir.read(kHead), "");
  EXPECT_TRUE(fs::is_empty(f.dir.path() / ".zelk/objects"));
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// ---- seal policy, whoever calls -------------------------------------------

TEST(SealPolicy, ReservedAgentIsRefusedByEverySealingOperation) {
  Fixture f;
  f.dir.write("x.txt", "x");
  // The agent id the system keeps for its own convergence seals, passed through as an ordinary
  // request.
  const sealing::SealRequest reserved = f.request(std::string(agent::kConvergenceAgent));
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"seal", [&] { sealing::seal(*f.repo, reserved); }},
      {"seal_paths", [&] { sealing::seal_paths(*f.repo, reserved, {"x.txt"}); }},
      {"seal_with_check", [&] { sealing::seal_with_check(*f.repo, reserved, std::nullopt); }},
      {"seal_session", [&] { sealing::seal_session(*f.repo, reserved, std::nullopt); }},
      {"seal_checked", [&] { sealing::seal_checked(*f.repo, reserved, std::nullopt); }},
  };
  // All five entry points must refuse with the same message. HEAD staying empty afterwards shows
  // none of them sealed before refusing.
  for (const auto& [name, call] : calls) {
    try {
      call();
      ADD_FAILURE() << name << " sealed as the reserved agent";
    } catch (const ZelkError& err) {
      EXPECT_EQ(err.display(), "invalid input: agent ID 'convergence' is reserved for the system's own convergence seals")
          << name;
    }
  }
  EXPECT_EQ(f.dir.read(kHead), "");
}

TEST(SealPolicy, SessionSealsForTheOneClaimedSpecOfAnAgentOnly) {
  struct Case {
    const char* name;
    std::string agent;
    std::vector<std::string> claimed;  // pending specs claimed by the agent
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"one claim", "bot", {"s1"}, "s1"},
      {"no claim", "bot", {}, std::nullopt},
      {"two claims", "bot", {"s1", "s2"}, std::nullopt},
      {"a person never", std::string(agent::kHumanAgent), {"s1"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh repository per case, so one case's claimed specs cannot be seen by the next.
    Fixture f;
    for (const std::string& id : c.claimed) {
      spec::Spec s = spec::Spec::with_slug(id, id, "Title", "");
      s.claimed_by = c.agent;
      specs::save_spec(*f.repo, s);
    }
    // Writing the case name gives every case a change to seal.
    f.dir.write("x.txt", c.name);
    // With no spec in the request, the session takes the agent's spec only when exactly one is
    // claimed. Two claims give no spec, and the human agent never gets one.
    const sealing::SealResult result = sealing::seal_session(*f.repo, f.request(c.agent), std::nullopt);
    EXPECT_EQ(result.seal.spec_id, c.expected) << c.name;
  }
}

TEST(SealPolicy, SessionChecksTheContextHeadOnceAndForgetsIt) {
  Fixture f;
  f.dir.write("a.txt", "1");
  const Seal first = sealing::seal(*f.repo, f.request("bot"));
  // The caller last saw first. The seal by "other" then moves HEAD past it and changes a.txt.
  f.repo->record_context_head(first.id);
  f.dir.write("a.txt", "2");
  sealing::seal(*f.repo, f.request("other"));  // lands after the caller's report

  // A refused seal keeps the head for the next call.
  EXPECT_EQ(kind_of([&] { sealing::seal_session(*f.repo, f.request("bot"), std::vector<std::string>{"none"}); }),
            ErrorKind::NothingToSeal);
  EXPECT_EQ(f.repo->last_context_head(), first.id);

  f.dir.write("a.txt", "3");
  // This session compares against first. "other" touched a.txt after it, so the warning names
  // first and the overlap a.txt, and the recorded head is then cleared.
  const sealing::SealResult checked = sealing::seal_session(*f.repo, f.request("bot"), std::nullopt);
  ASSERT_TRUE(checked.conflict_warning);
  EXPECT_EQ(checked.conflict_warning->expected_head, first.id);
  EXPECT_EQ(checked.conflict_warning->overlapping_files, std::vector<std::string>{"a.txt"});
  EXPECT_FALSE(f.repo->last_context_head());

  f.dir.write("a.txt", "4");
  // With the head forgotten there is nothing to compare against, so no warning follows.
  EXPECT_FALSE(sealing::seal_session(*f.repo, f.request("bot"), std::nullopt).conflict_warning);
}

}  // namespace
}  // namespace zelk
