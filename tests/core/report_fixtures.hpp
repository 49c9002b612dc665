// Small seals for the report rules, and one document of each report kind
// with every optional part present, whose JSON is kept in the TOON corpus
// (tests/toon/corpus) so that our encoder's rendering of it is compared
// with the format's reference encoder.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/time.hpp"
#include "core/ops/context.hpp"
#include "core/ops/status.hpp"
#include "core/store/seal.hpp"
#include "core/store/spec.hpp"

namespace zelk::testing {

// The text of a file of the TOON corpus.
inline std::string corpus_file(const std::string& name) {
  // ZELK_TOON_CORPUS is a directory path. The file is read in binary mode, so its bytes come back
  // unchanged.
  std::ifstream in(std::string(ZELK_TOON_CORPUS) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// 2025-03-01T10:00:00Z plus `seconds`.
inline Timestamp report_time(std::int64_t seconds) { return Timestamp::from_unix_seconds(1'740'823'200 + seconds); }

// The type defaults to Modified, so a brace entry such as {"a.py"} records a modification.
struct Touch {
  std::string path;
  seal::ChangeType type = seal::ChangeType::Modified;
};

// A seal by `agent` at report_time(`at`) changing `touches`; its id is the
// agent and time spelled out, enough for the rules, which never load it.
inline seal::Seal report_seal(std::string agent, std::vector<Touch> touches, std::optional<std::string> spec_id = {},
                              std::int64_t at = 0, std::string summary = "work") {
  seal::Seal sealed;
  // For agent "a" at 0 this gives "a-0" followed by 64 '0' characters, a 67-character id.
  sealed.id = agent + "-" + std::to_string(at) + std::string(64, '0');
  sealed.timestamp = report_time(at);
  sealed.agent = {std::move(agent), seal::AgentType::Agent};
  sealed.spec_id = std::move(spec_id);
  sealed.summary = std::move(summary);
  // The touches were taken by value, so their paths are moved; the two trailing fields of each
  // change are left empty.
  for (Touch& touch : touches) sealed.changes.push_back({std::move(touch.path), touch.type, {}, {}});
  return sealed;
}

inline spec::Spec report_spec(std::string id, std::string title, spec::SpecStatus status) {
  spec::Spec record = spec::Spec::with_slug(id, id, std::move(title), "");
  record.status = status;
  // The chained assignment sets all three times to report_time(-3600), one hour before the base
  // time.
  record.created_at = record.updated_at = record.last_activity = report_time(-3600);
  return record;
}

// A spec-scope document with every optional part (and so every record) in it.
inline context::ContextOutput full_context_document() {
  using namespace context;
  spec::Spec active = report_spec("auth-login", "Auth: login flow", spec::SpecStatus::InProgress);
  // "gone" names no spec in the document, which is what DepStatus::not_found("gone") records
  // below.
  active.depends_on = {"db-schema", "gone"};
  active.file_scope = {"src/auth/", "tests/auth/*.py"};
  active.claimed_by = "agent-beta";
  active.workspace = "main";
  spec::Spec schema = report_spec("db-schema", "DB schema", spec::SpecStatus::Complete);
  schema.completion_summary = "tables: users";

  // The first touch takes the default Modified type; the summary carries double quotes, so the
  // document holds a quoted string.
  seal::Seal latest = report_seal("agent-beta", {{"src/auth/login.py"}, {"README.md", seal::ChangeType::Added}},
                                  "auth-login", 330, "login: \"remember me\"");
  // This fixed id replaces the generated one; its first 12 characters, "41242b9fae56", reappear as
  // the seal id in file_scope_violations.
  latest.id = "41242b9fae56c1063c704b8c57999e51da9f908290a7a4ad328846aa18b32a33";
  latest.verification = {42, 0, true};
  seal::Seal older = report_seal("alice", {}, std::nullopt, 0, "");
  older.id = "000000123e45aa18b32a335816374511cac1063c704b8c57999e51da9f908290";
  older.status = seal::TaskStatus::Blocked;
  // Adding 250,000,000 ns gives this seal's timestamp a quarter-second fraction that the other
  // timestamps lack.
  older.timestamp = older.timestamp.plus_nanos(250'000'000);

  ContextOutput doc;
  doc.task = TaskContext::from_spec(active);
  doc.workspace = "main";
  doc.active_spec = active;
  doc.all_specs = {active, schema};
  doc.working_state = {false, {"src/new.py"}, {"src/app.py"}, {"old.txt"}, 17};
  doc.recent_seals = {SealSummary::from_seal_with_paths(latest, true), SealSummary::from_seal_with_paths(older, false)};
  // The totals agree with the entries: three paths, second numbers 0+4+1 = 5 and third numbers
  // 0+1+0 = 1.
  doc.pending_changes = DiffSummary{3,
                                    5,
                                    1,
                                    {{"old.txt", seal::ChangeType::Deleted, 0, 0},
                                     {"src/app.py", seal::ChangeType::Modified, 4, 1},
                                     {"src/new.py", seal::ChangeType::Added, 1, 0}}};
  doc.seal_nudge = SealNudge::for_spec(3);
  doc.file_scope = active.file_scope;
  // Derived from file_scope, so it is 2 here.
  doc.tracked_files = doc.file_scope.size();
  doc.dependency_status = {DepStatus::from_spec("db-schema", spec::SpecStatus::Complete), DepStatus::not_found("gone")};
  doc.spec_progress = SpecProgress{1, spec::SpecStatus::InProgress, {"agent-beta"}, latest.timestamp};
  doc.agent_activity = {{"agent-beta", {"src/auth/login.py"}, 1, latest.summary, latest.timestamp, {"auth-login"}},
                        {"alice", {}, 1, "", older.timestamp, {}}};
  doc.diverged_branches = {DivergedBranchWarning::for_branch("billing", "7dc96f776c84", 2, {"agent-gamma", "bob"})};
  doc.convergence_recommended = true;
  doc.file_scope_violations = {{"41242b9fae56", "agent-beta", "auth-login", {"README.md"}, active.file_scope}};
  doc.file_contention = {{"src/shared.py", {"agent-beta", "agent-gamma"}, 3}};
  doc.integration_risk = IntegrationRisk::compute(1, 2, 1, 1);
  // The action is computed from the dependency status and risk already set on the document, so it
  // cannot disagree with them.
  doc.recommended_action =
      compute_recommended_action(doc.dependency_status, 1, doc.integration_risk, doc.seal_nudge, false);
  doc.chain_integrity = ChainIntegritySummary{false, 3, 1, 1, 1};
  doc.stale_specs = {stale_spec_text("ui", 9000)};
  doc.unclaimed_specs = {{"ui", "UI, first pass"}};
  doc.dependencies = {DependencyContext::from_spec(schema)};
  doc.available_operations = available_operations();
  return doc;
}

// A whole-project document of a finished session: the keys a spec
// document never has.
inline context::ContextOutput session_context_document() {
  using namespace context;
  ContextOutput doc;
  doc.all_specs = {report_spec("db-schema", "DB schema", spec::SpecStatus::Complete)};
  doc.working_state = {true, {}, {}, {}, 2};
  doc.file_scope = {"a.py", "b.py"};
  doc.tracked_files = 2;
  // Two seals by different agents, each touching a single file, both at report_time(0) with
  // summary "work".
  const std::vector<seal::Seal> seals = {report_seal("a", {{"a.py"}}), report_seal("b", {{"b.py"}})};
  doc.session_complete = true;
  doc.session_summary = SessionSummary::of(seals, 1);
  // No dependencies and no nudge, with true as the last flag, where the spec document passes
  // false.
  doc.recommended_action = compute_recommended_action({}, 0, {}, std::nullopt, true);
  doc.available_operations = available_operations();
  return doc;
}

inline status::StatusOutput full_status_report() {
  using status::SpecBrief;
  status::StatusOutput report;
  report.project_name = "unknown";
  report.timestamp = report_time(7200);
  report.agents = {2, 1, 0, 3};
  // The brief's time, report_time(330), is the time of the latest seal in full_context_document.
  const SpecBrief login{"auth-login", "Auth: login flow", "agent-beta", 1, 3, report_time(330), "in-progress", {}};
  // Same id and title as the unclaimed spec in full_context_document.
  const SpecBrief ui{"ui", "UI, first pass", "unknown", 0, 0, report_time(0), "pending", {}};
  report.specs_in_progress = {login, ui};
  report.specs_completed = {
      {"db-schema", "DB schema", "agent-alpha", 2, 4, report_time(-60), "complete", "tables: users"}};
  report.specs_committed = {{"cli", "CLI", "agent-alpha", 1, 1, report_time(-3600), "complete", {}}};
  report.total_files_changed = 4;
  // The in-progress login brief is also the one stale spec, so one record appears in two lists.
  report.stale_specs = {login};
  report.commit_mode = "user";
  // The second path contains a space.
  report.untracked_changes = {"README.md", "src/new file.py"};
  return report;
}

}  // namespace zelk::testing
