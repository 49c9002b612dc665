// Convergence eligibility: the test a spec passes, the bridge epoch of a
// HEAD chain, the strategy names, and what the repository side reads (the
// latest agent of a spec, the trust pair of a merge, the soft genesis
// check's event).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/ops/eligibility.hpp"
#include "core/repo/eligibility.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/store/history.hpp"
#include "core/store/seal.hpp"
#include "core/store/security.hpp"
#include "core/store/spec.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using eligibility::BridgeEpoch;
using eligibility::ConflictStrategy;
using spec::CommitState;
using spec::SpecStatus;

// A fixed creation time, so seal and spec timestamps in these tests can be compared and offset by
// a few nanoseconds.
const Timestamp kCreated = Timestamp::from_unix_seconds(1'700'000'000);

// Builds a 64-character string of one character, e.g. id_of('a') is 64 'a's. It serves as both a
// seal id and a tree id.
std::string id_of(char c) { return std::string(64, c); }

// Makes a complete agent seal by `agent` over `tree`, then overwrites its timestamp so the test
// controls ordering; the id is whatever Seal::create gives.
seal::Seal seal_by(std::string agent, Timestamp at, std::string tree) {
  seal::Seal s = seal::Seal::create(std::nullopt, std::move(tree), {std::move(agent), seal::AgentType::Agent},
                                    std::nullopt, seal::TaskStatus::Complete, {}, {}, "s", {}, {});
  s.timestamp = at;
  return s;
}

// sealed_by gets `seals` distinct ids 'a', 'b', … so spec_with(2, …) holds the ids of 'a' and 'b'.
spec::Spec spec_with(std::size_t seals, SpecStatus status, CommitState commit) {
  spec::Spec s = spec::Spec::with_slug("s1", "s1", "Title", "");
  s.created_at = kCreated;
  s.status = status;
  s.commit_state = commit;
  for (std::size_t i = 0; i < seals; ++i) s.sealed_by.push_back(id_of(static_cast<char>('a' + i)));
  return s;
}

// The cases fix the order of refusals. "No seals" wins even when completion is required. Committed
// or pushed wins over the baseline check. The baseline check refuses an uncommitted spec. An
// in-progress spec passes unless completion is required.
TEST(Eligibility, RulesInOrder) {
  struct Case {
    const char* name;
    std::size_t seals;
    SpecStatus status;
    CommitState commit;
    bool in_baseline;
    bool require_complete;
    // nullopt means eligible; otherwise this is the exact refusal text.
    std::optional<std::string_view> refused;  // none: eligible
  };
  const Case cases[] = {
      {"no seals", 0, SpecStatus::Complete, CommitState::Uncommitted, false, false, "no seals"},
      {"no seals, complete required", 0, SpecStatus::Complete, CommitState::Uncommitted, false, true, "no seals"},
      {"in progress", 1, SpecStatus::InProgress, CommitState::Uncommitted, false, false, std::nullopt},
      {"in progress, complete required", 1, SpecStatus::InProgress, CommitState::Uncommitted, false, true,
       "not complete"},
      {"complete, complete required", 2, SpecStatus::Complete, CommitState::Uncommitted, false, true, std::nullopt},
      {"committed", 1, SpecStatus::Complete, CommitState::Committed, false, false, "finished into git"},
      {"pushed", 1, SpecStatus::Complete, CommitState::Pushed, false, false, "finished into git"},
      {"committed, its work in the import", 1, SpecStatus::Complete, CommitState::Committed, true, false,
       "finished into git"},
      {"its work in the import", 1, SpecStatus::Complete, CommitState::Uncommitted, true, true,
       "its work is in the last git import"},
  };
  for (const Case& c : cases) {
    const spec::Spec spec = spec_with(c.seals, c.status, c.commit);
    EXPECT_EQ(eligibility::ineligible_because(spec, c.require_complete, c.in_baseline), c.refused) << c.name;
  }
}

// chain[1] and chain[2] are exact "zelk-bridge" seals at the newest bridge time t. chain[2] is
// nearer the root, so it gives the epoch with tree '3'. "Zelk-Bridge" at t+9 is later but not
// taken, so the name match is case-sensitive.
TEST(Eligibility, EpochIsTheNewestBridgeSealNearestTheRootOnTies) {
  const Timestamp t = kCreated;
  // Newest first, as the HEAD chain is read.
  const std::vector<seal::Seal> chain = {
      seal_by("agent", t.plus_nanos(50), id_of('1')),    seal_by("zelk-bridge", t, id_of('2')),
      seal_by("zelk-bridge", t, id_of('3')),             seal_by("Zelk-Bridge", t.plus_nanos(9), id_of('4')),
      seal_by("zelk-bridge", t.plus_nanos(-5), id_of('5')),
  };
  std::vector<const seal::Seal*> whole;
  for (const seal::Seal& s : chain) whole.push_back(&s);
  EXPECT_EQ(eligibility::bridge_epoch(whole), (BridgeEpoch{chain[2].id, id_of('3')}));
  // A list with no "zelk-bridge" seal, or an empty list, has no epoch.
  EXPECT_EQ(eligibility::bridge_epoch({&chain[0], &chain[3]}), std::nullopt);
  EXPECT_EQ(eligibility::bridge_epoch({}), std::nullopt);
}

// Values 0 to 2 have their own names, and every other value tried, 3, 7 and 255, gives "escalate".
TEST(Eligibility, StrategyNames) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0, "manual"}, {1, "most-recent"}, {2, "orchestrator"}, {3, "escalate"}, {7, "escalate"}, {255, "escalate"}};
  for (const auto& [value, word] : cases) {
    EXPECT_EQ(eligibility::strategy_name(static_cast<ConflictStrategy>(value)), word) << int(value);
  }
}

// ---- the repository side --------------------------------------------------

struct Fixture {
  // dir is declared before repo, and members initialize in declaration order, so the scratch
  // directory exists when Repository::init runs.
  testing::ScratchDir dir;
  std::unique_ptr<Repository> repo = Repository::init(dir.path());

  // A spec whose one seal, `id_of(seal_char)`, was made by `agent`.
  void add_spec(const std::string& id, std::optional<std::string> agent, char seal_char = '0') const {
    spec::Spec s = spec::Spec::with_slug(id, id, "Title", "");
    if (agent) {
      seal::Seal sealed = seal_by(*agent, kCreated, id_of('e'));
      sealed.id = id_of(seal_char);
      Repository::save_seal(repo->repo_dir(), sealed);
      s.sealed_by.push_back(sealed.id);
    }
    specs::save_spec(*repo, s);
  }

  void register_agent(const std::string& id, const std::string& trust) const {
    // Writes an agent record as raw JSON under .zelk/agents; only the id and trust level vary. The
    // doubled braces are fmt escapes for literal braces.
    dir.write(fs::path(".zelk/agents") / (id + ".json"),
              fmt::format(R"({{"agent_id":"{}","public_key":"","registered_at":"2025-01-01T00:00:00Z",)"
                          R"("registered_by":"admin","trust_level":"{}","scope_constraints":[],"status":"active"}})",
                          id, trust));
  }

  // Rereads the whole security log on each call, so counts accumulate over a test.
  std::size_t events(std::string_view type) const {
    std::size_t n = 0;
    for (const auto& e : security::SecurityEventLogger(repo->repo_dir()).read_events()) n += e.event_type == type;
    return n;
  }
};

// Each side's trust comes from the agent that sealed its spec. "full" and "standard" records give
// Full and Standard. An agent with no record ("nobody") or an unreadable record ("{") gives
// Untrusted, not an error. An unsealed or missing spec on either side gives no pair.
TEST(EligibilityRepo, TrustPairOfAMerge) {
  Fixture f;
  f.register_agent("full-agent", "full");
  f.register_agent("std-agent", "standard");
  f.dir.write(".zelk/agents/broken.json", "{");
  f.add_spec("left", "full-agent", '1');
  f.add_spec("right", "std-agent", '2');
  f.add_spec("rogue", "nobody", '3');
  f.add_spec("rusty", "broken", '4');
  f.add_spec("unsealed", std::nullopt);
  using eligibility::TrustPair;
  history::History view = f.repo->history();
  const auto pair = [&](const char* l, const char* r) { return eligibility::merge_trust(*f.repo, view, l, r); };
  ASSERT_TRUE(pair("left", "right"));
  EXPECT_EQ(pair("left", "right")->left, TrustLevel::Full);
  EXPECT_EQ(pair("left", "right")->right, TrustLevel::Standard);
  EXPECT_EQ(pair("left", "rogue")->right, TrustLevel::Untrusted);
  EXPECT_EQ(pair("left", "rusty")->right, TrustLevel::Untrusted);
  EXPECT_FALSE(pair("unsealed", "right"));
  EXPECT_FALSE(pair("left", "unsealed"));
  EXPECT_FALSE(pair("missing", "right"));
  EXPECT_EQ(eligibility::spec_latest_agent(view, "right"), "std-agent");
  // A spec id holding a path component such as "../x" gives nullopt.
  EXPECT_EQ(eligibility::spec_latest_agent(view, "../x"), std::nullopt);
}

// With the check on (last argument true), a genesis tree that differs from the epoch's tree logs
// one genesis_tree_mismatch event per call, yet the spec stays eligible. A matching tree, no
// genesis tree, or no epoch logs nothing.
TEST(EligibilityRepo, GenesisMismatchIsRecordedAndAllowed) {
  Fixture f;
  spec::Spec s = spec_with(1, SpecStatus::Complete, CommitState::Uncommitted);
  const std::optional<std::string> bridge_tree = id_of('b');
  history::History view = f.repo->history();
  const auto check = [&](const std::optional<std::string>& genesis, const std::optional<std::string>& tree) {
    s.genesis_tree = genesis;
    // A given tree becomes a bridge epoch under seal id id_of('9'); no tree gives a baseline
    // without a bridge.
    const eligibility::Baseline baseline{tree ? std::optional(BridgeEpoch{id_of('9'), *tree}) : std::nullopt, {}};
    return eligibility::spec_eligible(*f.repo, view, s, baseline, true);
  };
  EXPECT_TRUE(check(id_of('c'), bridge_tree));
  EXPECT_TRUE(check(id_of('c'), bridge_tree));
  // Two identical mismatching calls give exactly 2 events, so repeats are not merged.
  EXPECT_EQ(f.events("genesis_tree_mismatch"), 2u);
  EXPECT_TRUE(check(bridge_tree, bridge_tree));
  EXPECT_TRUE(check(std::nullopt, bridge_tree));
  EXPECT_TRUE(check(id_of('c'), std::nullopt));
  EXPECT_EQ(f.events("genesis_tree_mismatch"), 2u);
  // An ineligible spec is not checked at all.
  s.sealed_by.clear();
  EXPECT_FALSE(check(id_of('c'), bridge_tree));
  EXPECT_EQ(f.events("genesis_tree_mismatch"), 2u);
}

// Takes a fresh history on each call, because the test rewrites HEAD between calls.
eligibility::Baseline baseline_of(const Repository& repo) {
  history::History view = repo.history();
  return eligibility::baseline_of(repo, view);
}

// An empty HEAD has no epoch, and a HEAD naming a saved bridge seal gives its id and tree '7'. A
// HEAD naming an id with no saved seal gives no epoch rather than an error.
TEST(EligibilityRepo, BridgeEpochOfTheHeadChain) {
  Fixture f;
  EXPECT_EQ(baseline_of(*f.repo).bridge, std::nullopt);  // empty HEAD
  seal::Seal bridge = seal_by("zelk-bridge", kCreated, id_of('7'));
  bridge.id = id_of('1');
  Repository::save_seal(f.repo->repo_dir(), bridge);
  f.dir.write(".zelk/workspaces/main/HEAD", bridge.id);
  EXPECT_EQ(baseline_of(*f.repo).bridge, (BridgeEpoch{bridge.id, id_of('7')}));
  f.dir.write(".zelk/workspaces/main/HEAD", id_of('2'));  // a HEAD that cannot be loaded
  EXPECT_EQ(baseline_of(*f.repo).bridge, std::nullopt);
}

// A spec made before the import stays out only where the import reaches
// its head; one whose head is past it, or off HEAD's line, takes part.
TEST(EligibilityRepo, TheBaselineIsWhatTheImportReaches) {
  // The seals form a tree: 1 is the root, bridge 2 is a child of 1, 3 is a child of 2 and is HEAD,
  // and 4 is a child of 1 off HEAD's line.
  Fixture f;
  const auto save = [&](char id, std::string agent, std::optional<std::string> parent) {
    seal::Seal sealed = seal_by(std::move(agent), kCreated, id_of('e'));
    sealed.id = id_of(id);
    sealed.parent = std::move(parent);
    Repository::save_seal(f.repo->repo_dir(), sealed);
  };
  save('1', "agent", std::nullopt);
  save('2', "zelk-bridge", id_of('1'));
  save('3', "agent", id_of('2'));
  save('4', "agent", id_of('1'));
  f.dir.write(".zelk/workspaces/main/HEAD", id_of('3'));
  // "before" heads at seal 1, an ancestor of bridge 2. "past" heads at 3, after the bridge.
  // "aside" heads at 4, a branch the bridge does not reach.
  for (const auto& [spec_id, head] : {std::pair{"before", '1'}, {"past", '3'}, {"aside", '4'}}) {
    spec::Spec s = spec::Spec::with_slug(spec_id, spec_id, "Title", "");
    s.created_at = kCreated;
    s.sealed_by.push_back(id_of(head));
    specs::save_spec(*f.repo, s);
  }
  history::History view = f.repo->history();
  const eligibility::Baseline baseline = eligibility::baseline_of(*f.repo, view);
  const auto reason = [&](const char* id) {
    // This overload takes the view and baseline in place of a bool and refuses only the spec whose
    // head seal the import reaches, here "before".
    return eligibility::ineligible_because(view, *view.find_spec(id), baseline, false);
  };
  EXPECT_EQ(reason("before"), "its work is in the last git import");
  EXPECT_EQ(reason("past"), std::nullopt);
  EXPECT_EQ(reason("aside"), std::nullopt);
  std::vector<std::string> eligible;
  // eligible_specs with false (completion not required) must give exactly "aside" then "past", in
  // that order.
  for (const spec::Spec& s : eligibility::eligible_specs(*f.repo, false)) eligible.push_back(s.id);
  EXPECT_EQ(eligible, (std::vector<std::string>{"aside", "past"}));
}

}  // namespace
}  // namespace zelk
