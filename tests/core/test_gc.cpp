// Garbage collection: the plan's rules (core/ops/gc), the reachability of
// every object the repository still names (core/ops/gc_scan), and the
// execution's safety rules (core/repo/gc.cpp) on real repositories.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/base/hash.hpp"
#include "core/base/json.hpp"
#include "core/ops/bridge.hpp"
#include "core/ops/diff_output.hpp"
#include "core/ops/gc.hpp"
#include "core/ops/gc_scan.hpp"
#include "core/ops/restore.hpp"
#include "core/repo/bridge.hpp"
#include "core/repo/diff.hpp"
#include "core/repo/gc.hpp"
#include "core/repo/history.hpp"
#include "core/repo/proposals.hpp"
#include "core/repo/repo.hpp"
#include "core/repo/restore.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/verify.hpp"
#include "core/repo/workspaces.hpp"
#include "core/store/convergence_pending.hpp"
#include "core/store/gc_config.hpp"
#include "core/store/history.hpp"
#include "core/store/index.hpp"
#include "core/store/layout.hpp"
#include "core/store/object.hpp"
#include "core/store/seal.hpp"
#include "core/store/security.hpp"
#include "core/store/spec.hpp"
#include "core/store/verification.hpp"
#include "core/store/workspace.hpp"
#include "tests/core/git_cli.hpp"
#include "tests/core/scratch_dir.hpp"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using gc::GcAction;
using spec::LifecycleState;
using zelk::testing::run_git;
using zelk::testing::ScratchDir;

// A fixed instant, passed to plan_actions as "now", so every age in the plan tests is exact.
const Timestamp kNow = Timestamp::from_unix_seconds(1'700'000'000);

// Counts back from kNow. A negative argument gives a time after kNow; for example,
// seconds_before(-500) is 500 s later.
Timestamp seconds_before(std::int64_t seconds) { return kNow.plus_nanos(-seconds * Timestamp::kNanosPerSecond); }

// Only the lifecycle state and the two timestamps vary. The other with_slug arguments are the same
// for every spec.
spec::Spec spec_in(std::string id, LifecycleState state, Timestamp updated, Timestamp last_activity) {
  spec::Spec s = spec::Spec::with_slug(std::move(id), "", "t", "");
  s.lifecycle_state = state;
  s.updated_at = updated;
  s.last_activity = last_activity;
  return s;
}

// Only the time and severity vary; the other fields are fixed.
security::SecurityEvent event_at(Timestamp at, security::Severity severity) {
  return {at, severity, "test", std::nullopt, "d"};
}

// Converting the actions to JSON lets a whole plan compare against literals, with readable
// differences on failure.
std::vector<json::Value> as_json(const std::vector<GcAction>& actions) {
  std::vector<json::Value> out;
  for (const GcAction& action : actions) out.push_back(gc::action_to_json(action));
  return out;
}

// ---- the plan's rules ----------------------------------------------------

TEST(GcPlanRules, EachLifecycleStateMovesOrGoesPastItsTimeout) {
  gc::GcConfig config = gc::GcConfig::development();  // 2 h, 24 h, 7 d, 1 h
  const struct {
    const char* name;
    spec::Spec spec;
    std::optional<json::Value> action;
  } cases[] = {
      {"active idle exactly the stale timeout", spec_in("a1", LifecycleState::Active, kNow, seconds_before(7200)),
       json::Value{{"action", "TransitionSpec"},
                   {"spec_id", "a1"},
                   {"from", "active"},
                   {"to", "stale"},
                   {"reason", "No activity for 2h (threshold: 2h)"}}},
      {"active idle one second less", spec_in("a2", LifecycleState::Active, kNow, seconds_before(7199)), std::nullopt},
      {"active stamped in the future", spec_in("a3", LifecycleState::Active, kNow, seconds_before(-500)), std::nullopt},
      {"stale past expiry, counted from its update", spec_in("s1", LifecycleState::Stale, seconds_before(90000), kNow),
       json::Value{{"action", "TransitionSpec"},
                   {"spec_id", "s1"},
                   {"from", "stale"},
                   {"to", "cancelled"},
                   {"reason", "Stale for 25h, past expiry timeout of 24h"}}},
      {"completed past retention", spec_in("c1", LifecycleState::Completed, seconds_before(8 * 86400), kNow),
       json::Value{{"action", "CleanSpec"},
                   {"spec_id", "c1"},
                   {"lifecycle_state", "completed"},
                   {"reason", "Completed 8d ago, past retention of 7d"}}},
      {"completed within retention", spec_in("c2", LifecycleState::Completed, seconds_before(86400), kNow),
       std::nullopt},
      {"cancelled past grace", spec_in("x1", LifecycleState::Cancelled, seconds_before(3600), kNow),
       json::Value{{"action", "CleanSpec"},
                   {"spec_id", "x1"},
                   {"lifecycle_state", "cancelled"},
                   {"reason", "Cancelled 1h ago, past grace period of 1h"}}},
      {"archived, whatever its age", spec_in("r1", LifecycleState::Archived, kNow, kNow),
       json::Value{{"action", "CleanSpec"},
                   {"spec_id", "r1"},
                   {"lifecycle_state", "archived"},
                   {"reason", "Archived spec eligible for cleanup"}}},
  };
  for (const auto& c : cases) {
    // The plan input is the config, specs, events, orphaned objects, legacy objects and "now".
    const std::vector<GcAction> actions = gc::plan_actions({config, {c.spec}, {}, {}, {}, kNow});
    if (!c.action) {
      EXPECT_TRUE(actions.empty()) << c.name;
      continue;
    }
    // Each matching case yields exactly one action.
    ASSERT_EQ(actions.size(), 1u) << c.name;
    EXPECT_EQ(gc::action_to_json(actions[0]), *c.action) << c.name;
  }
  // A timeout of 0 makes even a spec active in the future idle.
  config.specs.stale_timeout_secs = 0;
  // With a threshold of 0, the spec whose activity is 500 s in the future (a3) still gets its
  // transition.
  EXPECT_EQ(gc::plan_actions({config, {cases[2].spec}, {}, {}, {}, kNow}).size(), 1u);
}

TEST(GcPlanRules, ActionsComeInOrderAndTheSummaryNamesEachKind) {
  using security::Severity;
  const gc::GcConfig config = gc::GcConfig::development();
  const std::vector<spec::Spec> specs = {spec_in("r1", LifecycleState::Archived, kNow, kNow)};
  // Info events are dropped only when strictly older than 30 d, so the 31 d and 40 d events count
  // and the 30 d one stays: a count of 2.
  const std::vector<security::SecurityEvent> events = {
      event_at(seconds_before(31 * 86400), Severity::Info),
      event_at(seconds_before(30 * 86400), Severity::Info),  // exactly at the retention: kept
      event_at(seconds_before(40 * 86400), Severity::Info),
      event_at(seconds_before(731 * 86400), Severity::Critical),
      event_at(seconds_before(181 * 86400), Severity::Warning),
  };
  const std::vector<gc::OrphanedObject> orphaned = {{std::string(64, 'a'), 3145728}};
  const std::vector<gc::UncompressedObject> legacy = {{std::string(64, 'b'), 10}, {std::string(64, 'c'), 11}};
  // The order is fixed: specs first, then events by severity (info, warning, critical), then
  // prune, then recompress.
  const std::vector<GcAction> actions = gc::plan_actions({config, specs, events, orphaned, legacy, kNow});
  EXPECT_EQ(as_json(actions), (std::vector<json::Value>{
                                  json::Value{{"action", "CleanSpec"},
                                              {"spec_id", "r1"},
                                              {"lifecycle_state", "archived"},
                                              {"reason", "Archived spec eligible for cleanup"}},
                                  json::Value{{"action", "CleanSecurityEvents"},
                                              {"count", 2},
                                              {"severity", "info"},
                                              {"reason", "2 Info events older than 30d"}},
                                  json::Value{{"action", "CleanSecurityEvents"},
                                              {"count", 1},
                                              {"severity", "warning"},
                                              {"reason", "1 Warning events older than 180d"}},
                                  json::Value{{"action", "CleanSecurityEvents"},
                                              {"count", 1},
                                              {"severity", "critical"},
                                              {"reason", "1 Critical events older than 730d"}},
                                  json::Value{{"action", "PruneObjects"},
                                              {"count", 1},
                                              {"total_bytes", 3145728},
                                              {"reason", "1 orphaned object(s), 3.0 MB reclaimable"}},
                                  json::Value{{"action", "RecompressObjects"},
                                              {"count", 2},
                                              {"estimated_savings_bytes", 7},
                                              {"reason", "2 legacy uncompressed object(s)"}},
                              }));
  // Without a temporary-file count the summary reports 0 of them. events_to_clean adds 2 + 1 + 1.
  const gc::GcSummary summary = gc::GcSummary::of(actions);
  EXPECT_EQ(summary.to_json(), (json::Value{{"total_actions", 6},
                                            {"transitions", 0},
                                            {"deletions", 1},
                                            {"events_to_clean", 4},
                                            {"objects_to_prune", 1},
                                            {"objects_to_recompress", 2},
                                            {"temporary_files_to_remove", 0},
                                            {"summary_line",
                                             "Clean: 1 spec(s), 4 event(s), 1 object(s) to prune, "
                                             "2 object(s) to recompress"}}));
}

TEST(GcPlanRules, SummaryLineNamesOnlyWhatIsThere) {
  const struct {
    std::vector<GcAction> actions;
    const char* line;
    std::uint64_t temporary_files = 0;
  } cases[] = {
      {{}, "Nothing to clean"},
      {{}, "Clean: 3 temporary file(s) to remove", 3},
      {{gc::PruneObjects{2, 10, "r"}}, "Clean: 2 object(s) to prune, 1 temporary file(s) to remove", 1},
      {{gc::TransitionSpec{"a", "active", "stale", "r"}}, "Clean: 1 transition(s)"},
      {{gc::CleanSpec{"a", "archived", "r"}, gc::TransitionSpec{"b", "stale", "cancelled", "r"},
        gc::CleanSecurityEvents{3, "info", "r"}},
       "Clean: 1 spec(s), 3 event(s), 1 transition(s)"},
      {{gc::RecompressObjects{4, 1, "r"}}, "Clean: 4 object(s) to recompress"},
  };
  // The second argument to GcSummary::of is the count of temporary files to remove.
  for (const auto& c : cases) EXPECT_EQ(gc::GcSummary::of(c.actions, c.temporary_files).summary_line, c.line);
}

TEST(GcPlanRules, NegativeRetentionCountsEveryEventOfItsSeverity) {
  gc::GcConfig config = gc::GcConfig::development();
  // A retention of -1 d makes every info event, even one stamped at "now", count as older, and the
  // reason prints "-1d".
  config.security_events.retention_info = -security::SecurityEventGcConfig::Days(1);
  const std::vector<GcAction> actions =
      gc::plan_actions({config, {}, {event_at(kNow, security::Severity::Info)}, {}, {}, kNow});
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(gc::action_to_json(actions[0])["reason"], "1 Info events older than -1d");
}

// ---- on a repository -----------------------------------------------------

std::string store_raw(const Repository& repo, std::string_view bytes, const std::string& id) {
  // Writes the bytes straight to the object's path under the given id, skipping store(). This lets
  // tests plant raw legacy objects, or objects whose content does not match their id.
  const fs::path path = repo.objects().object_path(id);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return id;
}

// A stored object nothing names.
std::string orphan(const Repository& repo, std::string_view content) { return repo.objects().store(content); }

// Presence of the object's file is all that is checked, not its content.
bool stored(const Repository& repo, const std::string& id) { return fs::exists(repo.objects().object_path(id)); }

seal::AgentIdentity human() { return {"human", seal::AgentType::Human}; }

// A project imported from git, sealed on and off a spec, with two more
// workspaces, an applied convergence, a pending seal-tree convergence and
// two objects nothing names.
struct Project {
  // ScratchDir is both the project's working tree and its git work tree.
  ScratchDir dir;
  std::unique_ptr<Repository> repo;
  // Tests read each id back after collection and require it to hash to itself.
  std::vector<std::string> kept;  // objects only indexes, trees and records name
  std::vector<std::string> orphans;

  Project() {
    dir.write("a.txt", "alpha\n");
    dir.write("src/b.py", "print('b')\n");
    // A git history is needed because the repository is built from an import.
    run_git(dir.path(), "init -q");
    run_git(dir.path(), "add -A");
    run_git(dir.path(), "commit -q -m import");
    repo = Repository::init(dir.path());
    bridge::bridge_import(*repo, std::nullopt, {"zelk-bridge", seal::AgentType::Agent});

    dir.write("a.txt", "alpha 2\n");
    // One seal is outside any spec and the next is on s1, so both kinds of seal are present.
    sealing::seal(*repo, {human(), "edit", std::nullopt});
    specs::add_spec(*repo, spec::Spec::with_slug("s1", "", "Spec one", ""));
    dir.write("c.txt", "gamma\n");
    sealing::seal(*repo, {human(), "spec work", std::string("s1")});

    workspaces::create_workspace(*repo, "one", std::nullopt, std::nullopt);
    workspaces::create_workspace(*repo, "two", std::nullopt, std::nullopt);
    // Work recorded only in workspace two's index.
    index_only(layout::workspace_dir(repo->repo_dir(), "two") / layout::kIndexFile, "two-only.txt", "two\n");
    // A convergence applied to main: the merged text stored, written and
    // indexed, no seal made yet.
    dir.write("merged.txt", "merged\n");
    // The merged object is named only by main's index, with no seal yet.
    index_only(repo->workspace_dir() / layout::kIndexFile, "merged.txt", "merged\n");
    pending_convergence();
    // Stored last, these two objects are named by nothing at all.
    orphans = {orphan(*repo, "nobody names me\n"), orphan(*repo, "nor me\n")};
  }

  // Stores the content, adds it to the given index file and records its id in kept, so that index
  // is the only place naming the object.
  void index_only(const fs::path& index_file, const std::string& path, const std::string& content) {
    index::Index index = index::Index::load(index_file);
    const std::string id = repo->objects().store(content);
    index.upsert(path, id, content.size());
    index.save(index_file);
    kept.push_back(id);
  }

  // Stores a shadow merge result and the record's own bytes as objects, saves the record as
  // pending, and keeps both ids.
  void pending_convergence() {
    convergence_pending::PendingConvergence record;
    record.specs = {"s1", "s2"};
    record.merged_files = {"shared.txt"};
    record.timestamp = Timestamp::now();
    record.shadow_results = {{"shared.txt", repo->objects().store("shadow merge\n")}};
    const std::string record_id = repo->objects().store(record.object_bytes());
    convergence_pending::save(repo->repo_dir(), record);
    kept.push_back(record.shadow_results[0].object_id);
    kept.push_back(record_id);
  }
};

TEST(GcCollection, KeepsEveryObjectTheRepositoryStillNames) {
  Project p;
  // The status counts exactly the two objects stored by orphan().
  const gc::GcStatus status = gc::gc_status(*p.repo);
  EXPECT_EQ(status.orphaned_objects, 2u);
  const gc::GcExecutionResult result = gc::collect_garbage(*p.repo);
  EXPECT_EQ(result.objects_pruned, 2u);
  for (const std::string& id : p.orphans) EXPECT_FALSE(stored(*p.repo, id)) << id;
  // Each kept object must still read back and hash to its id, not merely exist.
  for (const std::string& id : p.kept) EXPECT_EQ(hash::hash_bytes(p.repo->objects().retrieve(id)), id);

  // Every seal restores, the chain verifies, and every workspace's index
  // and head tree read back whole.
  EXPECT_TRUE(verify::verify_chain(*p.repo, false).valid);
  // Diff, the comparisons of each workspace index with its head tree, the entry reads and the
  // restores of every seal all read objects after collection.
  diff::diff(*p.repo);
  for (const std::string& name : {"main", "one", "two"}) {
    const fs::path ws = layout::workspace_dir(p.repo->repo_dir(), name);
    const index::Index index = index::Index::load(ws / layout::kIndexFile);
    // HEAD is read through a path relative to the scratch directory, since ScratchDir::read takes
    // one.
    const std::string head = p.dir.read(fs::relative(ws / layout::kHeadFile, p.dir.path()));
    const index::Entries tree = p.repo->load_tree_index(p.repo->load_seal(head).tree);
    diff::diff_indices(*p.repo, tree, index.entries);
    for (const auto& [path, entry] : index.entries) p.repo->objects().retrieve(entry.hash);
  }
  for (const seal::Seal& sealed : history::log_all(*p.repo)) restore::restore(*p.repo, sealed.id);
}

TEST(GcCollection, AnUnreadableTreeStopsCollectionBeforeAnyDeletion) {
  Project p;
  const seal::Seal head = p.repo->load_seal(*p.repo->read_head());
  // The head seal's tree object is removed, so the reachability scan cannot read it.
  fs::remove(p.repo->objects().object_path(head.tree));
  try {
    gc::collect_garbage(*p.repo);
    ADD_FAILURE() << "collection ran without the head's tree";
  } catch (const ZelkError& err) {
    // The error must name the seal whose tree could not be read.
    EXPECT_NE(std::string(err.what()).find("seal " + head.id), std::string::npos) << err.what();
  }
  // The orphans are still stored, so the scan failed before anything was deleted.
  for (const std::string& id : p.orphans) EXPECT_TRUE(stored(*p.repo, id)) << id;
}

TEST(GcCollection, SpecGenesisTreesAndTheirEntriesAreKept) {
  ScratchDir dir;
  const std::unique_ptr<Repository> repo = Repository::init(dir.path());
  index::Index index;
  const std::string only_here = repo->objects().store("in the genesis tree only\n");
  // The genesis tree is the only thing naming this object.
  index.upsert("g.txt", only_here, 25);
  spec::Spec record = spec::Spec::with_slug("s1", "", "t", "");
  // Neither the tree nor its entry belongs to any seal or index. Collection must still prune
  // nothing.
  record.genesis_tree = repo->objects().store(index.tree_bytes());
  specs::save_spec(*repo, record);
  EXPECT_EQ(gc::collect_garbage(*repo).objects_pruned, 0u);
  EXPECT_TRUE(stored(*repo, only_here));
  EXPECT_TRUE(stored(*repo, *record.genesis_tree));
}

// A plan written by hand, as an older plan or a caller's would be.
// The first action of the kind `Action` in a plan.
template <typename Action>
std::optional<Action> action_of(const std::vector<GcAction>& actions) {
  for (const GcAction& action : actions) {
    // get_if returns null for every other alternative, so the first action of the requested type
    // is returned.
    if (const auto* found = std::get_if<Action>(&action)) return *found;
  }
  return std::nullopt;
}

// Each object is opened once for both object actions: an orphan written
// in the legacy form is counted by both, with the size its file has, and
// an empty one is an orphan but not legacy.
TEST(GcCollection, TheObjectActionsCountEveryOrphanAndLegacyObjectAtItsFileSize) {
  ScratchDir dir;
  const std::unique_ptr<Repository> repo = Repository::init(dir.path());
  const std::string text(3000, 'L');
  // Planted raw, so the file holds the plain 3000 bytes.
  const std::string legacy = store_raw(*repo, text, hash::hash_bytes(text));
  const std::string compressed = orphan(*repo, "nobody names me\n");
  // An empty raw object is an orphan but is not counted as legacy.
  store_raw(*repo, "", hash::hash_bytes(""));
  const std::uint64_t compressed_size = fs::file_size(repo->objects().object_path(compressed));
  const std::vector<GcAction> actions = gc::gc_dry_run(*repo).actions;
  const std::optional<gc::PruneObjects> prune = action_of<gc::PruneObjects>(actions);
  ASSERT_TRUE(prune.has_value());
  // There are three orphans: the legacy one, the compressed one and the empty one.
  EXPECT_EQ(prune->count, 3u);
  // Sizes are file sizes: 3000 for the legacy object, the compressed file's size, and 0 for the
  // empty one.
  EXPECT_EQ(prune->total_bytes, text.size() + compressed_size);
  const std::optional<gc::RecompressObjects> recompress = action_of<gc::RecompressObjects>(actions);
  ASSERT_TRUE(recompress.has_value());
  EXPECT_EQ(recompress->count, 1u);
  // The estimate is a third of the legacy size: 3000 / 3 = 1000.
  EXPECT_EQ(recompress->estimated_savings_bytes, text.size() / 3);
  EXPECT_TRUE(stored(*repo, legacy));  // the dry run removes nothing
}

// A plan holding exactly the given actions, stamped with the current time.
gc::GcPlan plan_of(std::vector<GcAction> actions) {
  gc::GcPlan plan;
  plan.generated_at = Timestamp::now();
  plan.actions = std::move(actions);
  return plan;
}

TEST(GcExecution, SafetyRulesRefuseWhatTheyDoNotAllow) {
  ScratchDir dir;
  const std::unique_ptr<Repository> repo = Repository::init(dir.path());
  specs::save_spec(*repo, spec::Spec::with_slug("live", "", "t", ""));  // active
  // Six actions: four must be refused by safety rules, and two must run.
  const gc::GcExecutionResult result = gc::execute_gc_plan(*repo, plan_of({
      gc::CleanSpec{"live", "archived", "the plan says archived"},
      gc::TransitionSpec{"gone", "active", "stale", "r"},
      gc::TransitionSpec{"live", "stale", "active", "r"},
      gc::CleanSecurityEvents{4, "critical", "r"},
      gc::CleanSecurityEvents{2, "info", "r"},
      gc::CleanSpec{"never-existed", "cancelled", "r"},
  }));
  std::vector<json::Value> skipped;
  for (const gc_audit::SkippedAction& s : result.audit.skipped_details) skipped.push_back(s.to_json());
  EXPECT_EQ(
      skipped,
      (std::vector<json::Value>{
          {{"action", "CleanSpec 'live'"}, {"reason", "still Active (safety rule)"}},
          {{"action", "TransitionSpec 'gone'"}, {"reason", "spec file not found"}},
          {{"action", "TransitionSpec 'live'"}, {"reason", "unknown target state 'active'"}},
          {{"action", "CleanSecurityEvents (Critical)"}, {"reason", "Critical events are never cleaned (safety rule)"}},
      }));
  EXPECT_EQ(result.audit.actions_planned, 6u);
  // The two that run are the info event cleanup and the CleanSpec for "never-existed". The latter
  // runs even though no file exists for it.
  EXPECT_EQ(result.audit.actions_executed, 2u);
  EXPECT_EQ(result.audit.actions_skipped, 4u);
  EXPECT_EQ(result.specs_cleaned, std::vector<std::string>{"never-existed"});
  // The plan claimed "archived", but the spec on disk is Active, and it is the disk state that
  // decides.
  EXPECT_EQ(specs::load_spec(*repo, "live").lifecycle_state, LifecycleState::Active);
  // The log holds no event, so the info action removed none.
  EXPECT_EQ(result.events_cleaned, 0u);
}

// A plan made before a proposal named the spec: the execution reads the
// proposals again under the lock and keeps what they still need.
TEST(GcExecution, ASpecAProposalNamesSinceThePlanIsKept) {
  ScratchDir dir;
  const std::unique_ptr<Repository> repo = Repository::init(dir.path());
  spec::Spec done = spec::Spec::with_slug("done", "", "t", "");
  done.status = spec::SpecStatus::Complete;
  done.lifecycle_state = LifecycleState::Completed;
  specs::save_spec(*repo, done);
  // The plan is made before the proposal exists, so only a fresh reading of proposals at execution
  // can keep the spec.
  const gc::GcPlan plan = plan_of({gc::CleanSpec{"done", "completed", "r"}});
  const proposal::Proposal filed = proposals::create_proposal(*repo, {"done"}, "finish", "cli", "single");
  const gc::GcExecutionResult result = gc::execute_gc_plan(*repo, plan);
  ASSERT_EQ(result.audit.skipped_details.size(), 1u);
  EXPECT_EQ(result.audit.skipped_details[0].to_json(),
            (json::Value{{"action", "CleanSpec 'done'"},
                         {"reason", fmt::format("named by pending proposal '{}' (safety rule)", filed.id)}}));
  EXPECT_TRUE(result.specs_cleaned.empty());
  // The spec still loads, so nothing was removed.
  EXPECT_EQ(specs::load_spec(*repo, "done").id, "done");
}

TEST(GcExecution, ASpecIdThatIsNoPlainNameIsRefused) {
  ScratchDir dir;
  const std::unique_ptr<Repository> repo = Repository::init(dir.path());
  dir.write("victim.json", "{}");
  try {
    // The id climbs out of the spec directory with "..", so it is refused as PathTraversal.
    gc::execute_gc_plan(*repo, plan_of({gc::CleanSpec{"../../victim", "archived", "r"}}));
    ADD_FAILURE() << "a path was built from the id";
  } catch (const ZelkError& err) {
    EXPECT_EQ(err.kind(), ErrorKind::PathTraversal);
  }
  // victim.json survived, so no file was removed through the id.
  EXPECT_TRUE(dir.exists("victim.json"));
}

TEST(GcExecution, LegacyObjectsAreRewrittenOnlyAsTheSameContent) {
  ScratchDir dir;
  const std::unique_ptr<Repository> repo = Repository::init(dir.path());
  const std::string text(4000, 'L');  // compresses well; first byte 'L' marks it legacy
  const std::string good = store_raw(*repo, text, hash::hash_bytes(text));
  // A single byte does not get smaller when compressed.
  const std::string tiny = store_raw(*repo, "\x05", hash::hash_bytes("\x05"));
  // The content does not hash to the id it is stored under.
  const std::string damaged = store_raw(*repo, "Lnot the content of its id", hash::hash_bytes("something else"));
  for (const std::string& id : {good, tiny, damaged}) {
    index::Index index = index::Index::load(repo->workspace_dir() / layout::kIndexFile);
    // Each object is named in main's index under the first 8 characters of its id, so none of them
    // is an orphan.
    index.upsert(id.substr(0, 8), id, 1);
    index.save(repo->workspace_dir() / layout::kIndexFile);
  }
  const gc::GcExecutionResult result = gc::collect_garbage(*repo);
  // Only "good" is rewritten. "tiny" gains nothing, and "damaged" fails the content check.
  EXPECT_EQ(result.objects_recompressed, 1u);
  // Savings are the 4000 raw bytes minus the rewritten file's size.
  EXPECT_EQ(result.recompression_savings, text.size() - fs::file_size(repo->objects().object_path(good)));
  EXPECT_EQ(repo->objects().retrieve(good), text);
  EXPECT_EQ(repo->objects().retrieve(tiny), "\x05");
  // Not smaller compressed: the raw form, format byte first.
  EXPECT_EQ(fs::file_size(repo->objects().object_path(tiny)), 2u);
  // A damaged object is left exactly as it was.
  std::ifstream in(repo->objects().object_path(damaged), std::ios::binary);
  // The damaged file is byte for byte as it was planted.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Lnot the content of its id");
}

TEST(GcExecution, AbandonedTemporaryFilesGoOnlyAfterTheGracePeriod) {
  ScratchDir dir;
  const std::unique_ptr<Repository> repo = Repository::init(dir.path());
  // Each temporary name is 62 characters plus a tag inside the two-character fan-out "ab", in the
  // replacement form.
  const fs::path fanout = repo->objects().objects_dir() / "ab";
  fs::create_directories(fanout);
  const fs::path young = fanout / (std::string(62, 'c') + ".0123456789abcdef.tmp");
  const fs::path old = fanout / (std::string(62, 'd') + ".0123456789abcdef.tmp");
  std::ofstream(young) << "being written";
  std::ofstream(old) << "left by a writer that died";
  struct utimbuf two_days_ago {};
  // The older file's times are set two days back, past the grace period; the young file keeps its
  // fresh times.
  two_days_ago.actime = two_days_ago.modtime = Timestamp::now().unix_seconds() - 2 * 86400;
  ASSERT_EQ(::utime(old.c_str(), &two_days_ago), 0);
  const gc::GcExecutionResult result = gc::collect_garbage(*repo);
  EXPECT_TRUE(fs::exists(young));
  EXPECT_FALSE(fs::exists(old));
  // 26 bytes is the length of the old file's content, "left by a writer that died"; the young file
  // was not counted.
  EXPECT_EQ(result.bytes_freed, 26u);
  EXPECT_EQ(result.audit.space_freed_bytes, 26u);
}

}  // namespace
}  // namespace zelk
